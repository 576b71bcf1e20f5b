// The service call: THE way every service of the system is called.
//
// A service owns a thread and a queue; everything it does for others runs in its thread, one
// request at a time. Each request is a struct that names its reply type (void for none); the
// service's request list gives each request its message type, its position in the list. A call
// copies the request into the queue's message, and the service answers into the reply slot of
// the request's API lock, never into the caller's frame; the lock's block is freed by whichever
// side lets go of it last. This header is the callers' side; service_serve.h is the service's
// (its handler table and the loops that serve the queue).
//
//     struct FooGet { using Reply = int32_t; uint32_t key; };
//     struct FooSet { using Reply = void; uint32_t key; int32_t value;
//                     static constexpr bool kBorrowsNothing = true; };
//     using FooRequests = VeskServiceRequests<FooGet, FooSet>;
//
//     foo->queue = vesk_service_queue_alloc<FooRequests>(8);             // the service's start
//     const int32_t value = vesk_service_call(foo->queue, FooGet{7});    // a caller
//     if (vesk_service_call_bounded(foo->queue, FooSet{7, 1}, 100).status != VeskStatusOk) ...
//
// A list may also be a type of its own, so that a header can name the queue before the
// requests are known (the service object in an internal header, the requests in one source):
//
//     struct FooRequests;  // foo_i.h, whose service object holds a VeskServiceQueue<FooRequests>
//     struct FooRequests : VeskServiceRequests<FooGet, FooSet> {};  // foo.cpp
//
// The rules, checked at compile time where nothing else is said:
// - Requests and replies are plain data (trivially copyable); a request is at most
//   kVeskServiceRequestMaxSize bytes, since the queue's messages carry it.
// - vesk_service_call waits without limit, so it is for callers that serve nobody, or for calls
//   into a service that never waits on its callers. Its request may point into the caller's
//   frame, which the wait keeps alive.
// - vesk_service_call_bounded gives up after `timeout` ticks (VeskStatusErrorTimeout, or
//   VeskStatusErrorResource for 0); the service still handles the request and its reply is
//   dropped. It and vesk_service_post (nobody waits) send only requests that declare
//   kBorrowsNothing: they hold no pointer into memory the caller may free or reuse once the call
//   returns. A thread that serves others calls other services only with these two.
// - A request VeskServiceStop in the list ends vesk_service_serve once its queue is empty.
// - Replies run in thread context; posting works from interrupts too (timeout 0).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "api_lock.h"
#include "check.h"
#include "kernel.h"
#include "message_queue.h"
#include "status.h"

// The largest request: sixteen pointers' worth, 64 bytes on the device.
constexpr size_t kVeskServiceRequestMaxSize = 16 * sizeof(void*);

// The request that stops vesk_service_serve (its handler still runs first).
struct VeskServiceStop {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};

namespace vesk_service_detail {

// The position of `Request` among `Requests`; their count when it is not one of them.
template <typename Request, typename... Requests>
constexpr size_t position_of() {
    constexpr bool kMatches[] = {std::is_same_v<Request, Requests>...};
    for (size_t i = 0; i < sizeof...(Requests); ++i) {
        if (kMatches[i]) return i;
    }
    return sizeof...(Requests);
}

template <typename... Requests>
constexpr bool each_once() {
    size_t position = 0;
    return ((position_of<Requests, Requests...>() == position++) && ...);
}

constexpr size_t largest(std::initializer_list<size_t> sizes) {
    size_t most = 0;
    for (size_t size : sizes) most = size > most ? size : most;
    return most;
}

}  // namespace vesk_service_detail

// The requests of a service; a request's position is its message type.
template <typename... Requests>
struct VeskServiceRequests {
    static constexpr size_t kCount = sizeof...(Requests);
    template <size_t kPosition>
    using At = std::tuple_element_t<kPosition, std::tuple<Requests...>>;
    // The position of `Request`; kCount when it is not in the list.
    template <typename Request>
    static constexpr size_t kPositionOf = vesk_service_detail::position_of<Request, Requests...>();

    static_assert(kCount > 0 && kCount <= UINT8_MAX, "a service has 1 to 255 requests");
    static_assert(vesk_service_detail::each_once<Requests...>(),
                  "each request appears once in the list");
    static_assert((std::is_trivially_copyable_v<Requests> && ...),
                  "a request is plain data: it is copied into the queue's message");
    static_assert(((sizeof(Requests) <= kVeskServiceRequestMaxSize) && ...),
                  "a request is at most kVeskServiceRequestMaxSize bytes");

    // One message of the queue: the request, copied in, and its API lock (null for a request
    // nobody waits for).
    struct Message {
        VeskApiLock api_lock;
        uint8_t type;
        alignas(
            Requests...) unsigned char request[vesk_service_detail::largest({sizeof(Requests)...})];
    };
};

// The message of a list's queue (only the service call and the serve helper touch it).
template <typename List>
using VeskServiceMessage = typename List::Message;

// A service's request queue: its messages are of its request list, so a request of another
// service does not compile. `messages` is the helpers' own: a service serves it through
// service_serve.h and never takes a message itself.
template <typename List>
struct VeskServiceQueue {
    VeskMessageQueue* messages;
};

template <typename List>
VeskServiceQueue<List> vesk_service_queue_alloc(uint32_t length) {
    return {vesk_message_queue_alloc(length, sizeof(VeskServiceMessage<List>))};
}

template <typename List>
void vesk_service_queue_free(VeskServiceQueue<List> queue) {
    vesk_message_queue_free(queue.messages);
}

// The answer to one request, as a deferring handler keeps it: it releases the caller.
template <typename Reply>
struct VeskServiceReply {
    VeskApiLock api_lock;  // null for a request nobody waits for
};

template <typename Reply>
void vesk_service_reply_send(VeskServiceReply<Reply> reply, const Reply& value) {
    if (!reply.api_lock) return;
    static_assert(alignof(Reply) <= kVeskApiLockReplyAlignment);
    new (vesk_api_lock_reply(reply.api_lock, sizeof(Reply))) Reply(value);
    vesk_api_lock_done(reply.api_lock);
}

inline void vesk_service_reply_send(VeskServiceReply<void> reply) {
    if (reply.api_lock) vesk_api_lock_done(reply.api_lock);
}

// What a bounded call brings back: the status, and with VeskStatusOk the reply.
template <typename Reply>
struct VeskServiceResult {
    VeskStatus status;
    Reply reply;
};
template <>
struct VeskServiceResult<void> {
    VeskStatus status;
};

namespace vesk_service_detail {

template <typename Request>
concept BorrowsNothing = Request::kBorrowsNothing;

template <typename Request>
using ReplyOf = typename Request::Reply;

template <typename Reply>
constexpr size_t kSlotSize = [] {
    if constexpr (std::is_void_v<Reply>) {
        return size_t{0};
    } else {
        static_assert(std::is_trivially_copyable_v<Reply> && std::is_default_constructible_v<Reply>,
                      "a reply is plain data: it is copied out of the API lock's slot");
        static_assert(alignof(Reply) <= kVeskApiLockReplyAlignment);
        return sizeof(Reply);
    }
}();

template <typename Reply>
VeskServiceResult<Reply> result_of(VeskStatus status) {
    VeskServiceResult<Reply> result = {};
    result.status = status;
    return result;
}

template <typename List, typename Request>
VeskServiceMessage<List> message_of(const Request& request, VeskApiLock api_lock) {
    constexpr size_t kPosition = List::template kPositionOf<Request>;
    static_assert(kPosition < List::kCount, "this request is not one of the service's");
    VeskServiceMessage<List> message = {};
    static_assert(sizeof(Request) <= sizeof(message.request));
    message.api_lock = api_lock;
    message.type = static_cast<uint8_t>(kPosition);
    memcpy(message.request, &request, sizeof(Request));
    return message;
}

// Sends the request and waits for its reply for at most `timeout` ticks in all.
template <typename List, typename Request>
VeskServiceResult<ReplyOf<Request>> call(VeskServiceQueue<List> queue, const Request& request,
                                         uint32_t timeout) {
    using Reply = ReplyOf<Request>;
    vesk_check(queue.messages != nullptr);
    const VeskServiceMessage<List> message =
        message_of<List>(request, vesk_api_lock_alloc(kSlotSize<Reply>));
    const uint32_t start = vesk_get_tick();
    VeskStatus status = vesk_message_queue_put(queue.messages, &message, timeout);
    if (status != VeskStatusOk) {
        // Nobody got the request: the caller lets go for the service too.
        vesk_api_lock_release(message.api_lock);
        vesk_api_lock_release(message.api_lock);
        return result_of<Reply>(status);
    }
    uint32_t remaining = timeout;
    if (timeout != VeskWaitForever) {
        const uint32_t spent = vesk_get_tick() - start;
        remaining = spent < timeout ? timeout - spent : 0;
    }
    if (!vesk_api_lock_wait(message.api_lock, remaining)) {
        vesk_api_lock_release(message.api_lock);
        return result_of<Reply>(timeout == 0 ? VeskStatusErrorResource : VeskStatusErrorTimeout);
    }
    VeskServiceResult<Reply> result = result_of<Reply>(VeskStatusOk);
    if constexpr (!std::is_void_v<Reply>) {
        result.reply = *std::launder(
            static_cast<Reply*>(vesk_api_lock_reply(message.api_lock, sizeof(Reply))));
    }
    vesk_api_lock_release(message.api_lock);
    return result;
}

}  // namespace vesk_service_detail

// The caller: sends the request and returns its reply, waiting without limit.
template <typename List, typename Request>
vesk_service_detail::ReplyOf<Request> vesk_service_call(VeskServiceQueue<List> queue,
                                                        const Request& request) {
    if constexpr (std::is_void_v<vesk_service_detail::ReplyOf<Request>>) {
        vesk_check(vesk_service_detail::call(queue, request, VeskWaitForever).status ==
                   VeskStatusOk);
    } else {
        const auto result = vesk_service_detail::call(queue, request, VeskWaitForever);
        vesk_check(result.status == VeskStatusOk);
        return result.reply;
    }
}

// The caller, with a limit of `timeout` ticks for room in the queue and the answer together.
template <typename List, typename Request>
VeskServiceResult<vesk_service_detail::ReplyOf<Request>> vesk_service_call_bounded(
    VeskServiceQueue<List> queue, const Request& request, uint32_t timeout) {
    static_assert(vesk_service_detail::BorrowsNothing<Request>,
                  "a request sent with a limit declares kBorrowsNothing: its caller may be gone "
                  "when the service handles it");
    return vesk_service_detail::call(queue, request, timeout);
}

// The same for a request with a reply, the reply written into `out`: true when it came within
// the limit, false (with `out` untouched) when it did not.
template <typename List, typename Request>
bool vesk_service_call_bounded(VeskServiceQueue<List> queue, const Request& request,
                               vesk_service_detail::ReplyOf<Request>* out, uint32_t timeout) {
    const auto result = vesk_service_call_bounded(queue, request, timeout);
    if (result.status != VeskStatusOk) return false;
    *out = result.reply;
    return true;
}

// A request nobody waits for: the status of putting it on the queue.
template <typename List, typename Request>
VeskStatus vesk_service_post(VeskServiceQueue<List> queue, const Request& request,
                             uint32_t timeout) {
    static_assert(vesk_service_detail::BorrowsNothing<Request>,
                  "a request nobody waits for declares kBorrowsNothing");
    vesk_check(queue.messages != nullptr);
    const VeskServiceMessage<List> message =
        vesk_service_detail::message_of<List>(request, nullptr);
    return vesk_message_queue_put(queue.messages, &message, timeout);
}
