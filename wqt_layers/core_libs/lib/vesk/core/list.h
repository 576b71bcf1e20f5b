// The intrusive list of the core runtime: a doubly linked list whose links live in the elements,
// so that putting an element on a list or taking it off never allocates and an element knows
// whether it is on one. The list owns nothing and does no locking; each user guards it as its
// data needs (a mutex, a critical section).
//
// An element type embeds one VeskListLink per list it may be on; the list is named by the type
// and that member:
//
//     struct Subscription {
//         VeskListLink<Subscription> link;
//         ...
//     };
//     VeskList<Subscription, &Subscription::link> subscriptions;
//
// Both the link and the list are all zero when empty, so memory from calloc is a valid empty
// list or unlinked element.
#pragma once

#include <stddef.h>

template <typename T>
struct VeskListLink {
    T* prev = nullptr;
    T* next = nullptr;
    bool linked = false;
};

template <typename T, VeskListLink<T> T::*kLink>
class VeskList {
  public:
    bool empty() const { return head_ == nullptr; }
    T* front() const { return head_; }
    T* back() const { return tail_; }
    static T* next(const T* item) { return (item->*kLink).next; }
    static T* prev(const T* item) { return (item->*kLink).prev; }
    static bool is_linked(const T* item) { return (item->*kLink).linked; }

    void push_front(T* item) { insert_before(head_, item); }
    void push_back(T* item) { insert_after(tail_, item); }

    // Inserts `item` after `position` (null: at the front).
    void insert_after(T* position, T* item) {
        VeskListLink<T>& link = item->*kLink;
        link.prev = position;
        link.next = position ? (position->*kLink).next : head_;
        link.linked = true;
        if (link.next) {
            (link.next->*kLink).prev = item;
        } else {
            tail_ = item;
        }
        if (position) {
            (position->*kLink).next = item;
        } else {
            head_ = item;
        }
    }

    // Inserts `item` before `position` (null: at the back).
    void insert_before(T* position, T* item) {
        insert_after(position ? prev(position) : tail_, item);
    }

    // Takes `item` off the list; an item that is on no list is left alone.
    void remove(T* item) {
        VeskListLink<T>& link = item->*kLink;
        if (!link.linked) return;
        if (link.prev) {
            (link.prev->*kLink).next = link.next;
        } else {
            head_ = link.next;
        }
        if (link.next) {
            (link.next->*kLink).prev = link.prev;
        } else {
            tail_ = link.prev;
        }
        link = {};
    }

    // The front element, taken off the list; null when empty.
    T* pop_front() {
        T* item = head_;
        if (item) remove(item);
        return item;
    }

    // The first element from the front for which `match` is true, or null.
    template <typename F>
    T* find_if(F match) const {
        for (T* item = head_; item; item = next(item)) {
            if (match(item)) return item;
        }
        return nullptr;
    }

    // Calls `visit` with each element from the front; the element being visited may take itself
    // off the list (and be freed) meanwhile.
    template <typename F>
    void for_each(F visit) const {
        for (T* item = head_; item;) {
            T* following = next(item);
            visit(item);
            item = following;
        }
    }

    // The same from the back.
    template <typename F>
    void for_each_reverse(F visit) const {
        for (T* item = tail_; item;) {
            T* preceding = prev(item);
            visit(item);
            item = preceding;
        }
    }

    size_t size() const {
        size_t n = 0;
        for (T* item = head_; item; item = next(item)) ++n;
        return n;
    }

  private:
    T* head_ = nullptr;
    T* tail_ = nullptr;
};
