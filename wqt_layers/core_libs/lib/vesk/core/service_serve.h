// The serve helper: THE way a service serves its queue (service_call.h is its callers' side).
// A service names one handler per request of its list; the table built from them takes each
// request off the queue, runs its handler in the service's thread and answers the caller.
//
//     int32_t foo_get(Foo* foo, FooGet& request);  // one handler per request, in list order
//     void foo_set(Foo* foo, FooSet& request);
//     constexpr auto kFooHandlers = vesk_service_handlers<FooRequests, foo_get, foo_set>();
//
//     // A service with an event loop (most of them), once, in its thread:
//     vesk_service_serve_on_loop<kFooHandlers>(foo->event_loop, foo->queue, foo);
//     // A thread that only serves its queue:
//     vesk_service_serve(foo->queue, kFooHandlers, foo);
//     // A loop of its own that waits for something else between requests (storage):
//     vesk_service_serve_one(foo->queue, kFooHandlers, foo, VeskWaitForever);
//
// The rules, checked at compile time:
// - A handler is `Reply (*)(Context*, Request&)`, or, for a request answered later,
//   `void (*)(Context*, Request&, VeskServiceReply<Reply>)`: that one keeps the reply (with a
//   copy of what it needs of the request) and sends it exactly once with vesk_service_reply_send,
//   now or later; the service thread never waits for it. A handler at another position than its
//   request, or with another reply, does not compile; every handler takes the same context.
//
// A wake-up of the event loop drains the queue: every request queued by then, and any that
// arrives while they are handled, is handled before the loop turns to its next source. A caller
// waits on its reply, so the earliest answer releases it soonest; the queue is short (a service
// has room for one to eight requests) and each handler does a short piece of work, so the turn
// stays short, and the loop still serves its timers and other objects between two wake-ups of
// the queue. Handlers run in the service's thread, one at a time, in arrival order.
#pragma once

#include <stddef.h>

#include <tuple>
#include <type_traits>
#include <utility>

#include "check.h"
#include "event_loop.h"
#include "message_queue.h"
#include "service_call.h"
#include "status.h"

namespace vesk_service_detail {

// What a handler's type says: its context, its request, its reply and whether it defers.
template <typename Handler>
struct HandlerOf {
    static constexpr bool kValid = false;
};
template <typename Reply, typename Context, typename Request>
struct HandlerOf<Reply (*)(Context*, Request&)> {
    static constexpr bool kValid = true;
    static constexpr bool kDeferring = false;
    using ContextType = Context;
    using RequestType = Request;
    using ReplyType = Reply;
};
template <typename Context, typename Request, typename Reply>
struct HandlerOf<void (*)(Context*, Request&, VeskServiceReply<Reply>)> {
    static constexpr bool kValid = true;
    static constexpr bool kDeferring = true;
    using ContextType = Context;
    using RequestType = Request;
    using ReplyType = Reply;
};

template <auto kHandler>
using ContextOf = typename HandlerOf<decltype(kHandler)>::ContextType;

// The checks of the handler at one position of the table, one message per mistake.
template <typename List, size_t kPosition, auto kHandler>
constexpr bool handler_fits() {
    using Handler = HandlerOf<decltype(kHandler)>;
    static_assert(Handler::kValid,
                  "a handler is Reply (*)(Context*, Request&) or "
                  "void (*)(Context*, Request&, VeskServiceReply<Reply>)");
    if constexpr (Handler::kValid) {
        using Request = typename List::template At<kPosition>;
        constexpr bool kSameRequest = std::is_same_v<typename Handler::RequestType, Request>;
        static_assert(kSameRequest,
                      "this handler takes another request: handlers follow the request list");
        if constexpr (kSameRequest) {
            constexpr bool kSameReply =
                std::is_same_v<typename Handler::ReplyType, ReplyOf<Request>>;
            static_assert(kSameReply, "this handler's reply is not its request's Reply");
            return kSameReply;
        }
    }
    return false;
}

// Runs the handler of one position on a message taken from the queue, and answers.
template <typename List, size_t kPosition, auto kHandler>
void run(ContextOf<kHandler>* context, VeskServiceMessage<List>& message) {
    using Request = typename List::template At<kPosition>;
    using Reply = ReplyOf<Request>;
    auto& request = *std::launder(reinterpret_cast<Request*>(message.request));
    const VeskServiceReply<Reply> reply = {message.api_lock};
    if constexpr (HandlerOf<decltype(kHandler)>::kDeferring) {
        kHandler(context, request, reply);
    } else if constexpr (std::is_void_v<Reply>) {
        kHandler(context, request);
        vesk_service_reply_send(reply);
    } else {
        vesk_service_reply_send(reply, kHandler(context, request));
    }
}

}  // namespace vesk_service_detail

// The handler table of a service, built by vesk_service_handlers.
template <typename Context, typename List>
struct VeskServiceHandlers {
    using ContextType = Context;
    using RequestList = List;
    using Run = void (*)(Context*, VeskServiceMessage<List>&);
    Run run[List::kCount];
};

namespace vesk_service_detail {

template <typename List, typename Context, auto... kHandlers, size_t... kPositions>
constexpr VeskServiceHandlers<Context, List> table(std::index_sequence<kPositions...>) {
    if constexpr ((handler_fits<List, kPositions, kHandlers>() && ...)) {
        return {{&run<List, kPositions, kHandlers>...}};
    } else {
        return {};
    }
}

// Handles one request (a type outside the list is a crash) and answers it, unless its handler
// kept the reply. False once the request was a VeskServiceStop.
template <typename Context, typename List>
bool dispatch(const VeskServiceHandlers<Context, List>& handlers, Context* context,
              VeskServiceMessage<List>& message) {
    vesk_check(message.type < List::kCount);
    handlers.run[message.type](context, message);
    return message.type != List::template kPositionOf<VeskServiceStop>;
}

// The loop's callback for a queue served by `kHandlers`: drains it (see the top of this file).
template <auto& kHandlers>
void on_requests(void* object, void* context) {
    using Handlers = std::remove_cvref_t<decltype(kHandlers)>;
    using List = typename Handlers::RequestList;
    auto* messages = static_cast<VeskMessageQueue*>(object);
    auto* service = static_cast<typename Handlers::ContextType*>(context);
    VeskServiceMessage<List> message;
    while (vesk_message_queue_get(messages, &message, 0) == VeskStatusOk) {
        dispatch(kHandlers, service, message);
    }
}

template <typename List>
constexpr bool kAnswersNothing = [] {
    return []<size_t... kPositions>(std::index_sequence<kPositions...>) {
        return (std::is_void_v<ReplyOf<typename List::template At<kPositions>>> && ...);
    }
    (std::make_index_sequence<List::kCount>());
}();

// A request left unhandled: its caller, if one waits, is released.
template <typename List>
void release_caller(void* message, void*) {
    const VeskApiLock api_lock = static_cast<VeskServiceMessage<List>*>(message)->api_lock;
    if (api_lock) vesk_api_lock_done(api_lock);
}

}  // namespace vesk_service_detail

// The table: one handler per request of `List`, in its order, all on one context.
template <typename List, auto... kHandlers>
constexpr auto vesk_service_handlers() {
    static_assert(sizeof...(kHandlers) == List::kCount,
                  "one handler per request, in the order of the request list");
    using Context =
        std::tuple_element_t<0, std::tuple<vesk_service_detail::ContextOf<kHandlers>...>>;
    static_assert((std::is_same_v<vesk_service_detail::ContextOf<kHandlers>, Context> && ...),
                  "every handler of a service takes the same context");
    return vesk_service_detail::table<List, Context, kHandlers...>(
        std::make_index_sequence<sizeof...(kHandlers)>());
}

// Serves `queue` on `loop`, the service's own event loop, with the table `kHandlers` (a
// constant of the service) and its context; from the loop's thread. Each wake-up drains the
// queue; requests already queued are served at the loop's first turn.
template <auto& kHandlers, typename List>
void vesk_service_serve_on_loop(
    VeskEventLoop* loop, VeskServiceQueue<List> queue,
    typename std::remove_cvref_t<decltype(kHandlers)>::ContextType* context) {
    static_assert(
        std::is_same_v<typename std::remove_cvref_t<decltype(kHandlers)>::RequestList, List>,
        "the table serves another request list than this queue's");
    vesk_check(queue.messages != nullptr);
    vesk_event_loop_subscribe_message_queue(loop, queue.messages, VeskEventLoopEventIn,
                                            vesk_service_detail::on_requests<kHandlers>, context);
}

// Stops serving `queue` on `loop` (from the loop's thread, not from one of its handlers). The
// requests still queued are not handled: each caller that waits is released, so a list whose
// requests answer nothing may leave its loop while others still call it.
template <typename List>
void vesk_service_leave_loop(VeskEventLoop* loop, VeskServiceQueue<List> queue) {
    static_assert(vesk_service_detail::kAnswersNothing<List>,
                  "a service that leaves its loop with requests queued answers nothing to them");
    vesk_event_loop_unsubscribe(loop, queue.messages);
    vesk_message_queue_drain(queue.messages, vesk_service_detail::release_caller<List>, nullptr);
}

// Takes one request, waiting at most `timeout` ticks for it, and handles it: VeskStatusOk, or the
// queue's status when none came. For a service thread whose loop waits for something else
// between requests.
template <typename Context, typename List>
VeskStatus vesk_service_serve_one(VeskServiceQueue<List> queue,
                                  const VeskServiceHandlers<Context, List>& handlers,
                                  Context* context, uint32_t timeout) {
    VeskServiceMessage<List> message;
    const VeskStatus status = vesk_message_queue_get(queue.messages, &message, timeout);
    if (status == VeskStatusOk) vesk_service_detail::dispatch(handlers, context, message);
    return status;
}

// The thread loop of a service that only serves its queue: takes each request (waiting without
// limit; a failure is a crash) and handles it, until a VeskServiceStop was handled and the queue
// is empty.
template <typename Context, typename List>
void vesk_service_serve(VeskServiceQueue<List> queue,
                        const VeskServiceHandlers<Context, List>& handlers, Context* context) {
    bool running = true;
    while (running || vesk_message_queue_get_count(queue.messages) > 0) {
        VeskServiceMessage<List> message;
        vesk_check(vesk_message_queue_get(queue.messages, &message, VeskWaitForever) ==
                   VeskStatusOk);
        if (!vesk_service_detail::dispatch(handlers, context, message)) running = false;
    }
}
