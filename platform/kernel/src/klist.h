// Intrusive doubly linked lists of the kernel: ready lists, the delayed list (ordered by wake
// time), and the wait lists of kernel objects (ordered by priority).
#pragma once

#include <stdint.h>

namespace vk {

struct TCB;
struct List;

struct ListItem {
    ListItem* prev = nullptr;
    ListItem* next = nullptr;
    List* list = nullptr;  // the list holding the item, or null
    uint64_t key = 0;      // sort key (wake tick, or inverted priority)
    TCB* owner = nullptr;
};

struct List {
    ListItem end;  // sentinel of the circular list
    uint32_t count = 0;

    void init() {
        end.prev = end.next = &end;
        end.list = nullptr;
        count = 0;
    }
    bool empty() const { return count == 0; }
    ListItem* front() { return count ? end.next : nullptr; }
    TCB* front_owner() { return count ? end.next->owner : nullptr; }

    void insert_before(ListItem* pos, ListItem* item) {
        item->next = pos;
        item->prev = pos->prev;
        pos->prev->next = item;
        pos->prev = item;
        item->list = this;
        ++count;
    }
    void push_back(ListItem* item) { insert_before(&end, item); }
    // Inserts after every item with a key at or below `item->key`, so equal keys keep their
    // insertion order.
    void insert_sorted(ListItem* item) {
        ListItem* pos = end.next;
        while (pos != &end && pos->key <= item->key) pos = pos->next;
        insert_before(pos, item);
    }
    static void remove(ListItem* item) {
        List* l = item->list;
        if (!l) return;
        item->prev->next = item->next;
        item->next->prev = item->prev;
        item->prev = item->next = nullptr;
        item->list = nullptr;
        --l->count;
    }
};

}  // namespace vk
