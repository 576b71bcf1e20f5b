// The service call: THE way every service of the system is called.
//
// A service owns a thread and a message queue; everything it does for others runs in its
// thread, one request at a time. A caller never touches the service's state: it sends a fixed-size
// message (the request type, an API lock, a pointer to its input and one to where the output goes)
// and waits until the service has handled it. Input and output live in the caller's frame, which
// the wait keeps alive for as long as the service uses them.
//
// The service side is a table of handlers indexed by the request type, one per type in type
// order, checked against the type enum at compile time; a handler returns false to stop the
// service (it then handles what is still queued and ends). A service whose loop is an event loop
// subscribes its queue and hands each message to vesk_service_dispatch; a service that does
// nothing else runs vesk_service_serve.
//
// A request the service cannot answer yet (it waits for something another request will bring) is
// kept rather than waited for: its handler takes the form that also gets the request's reply,
// keeps the reply with vesk_service_reply_keep, and the service sends it with
// vesk_service_reply_send once the answer is ready. The caller's input and output stay valid
// until then, since the caller is still waiting. The service thread itself never waits for it.
//
//     typedef enum : uint8_t { FooMessageTypeGet = 0, FooMessageTypeSet = 1, FooMessageTypeCount }
//     FooMessageType; constexpr auto kFooHandlers = vesk_service_handlers<FooMessageType,
//     FooMessageTypeCount, Foo>(
//         foo_handle_get, foo_handle_set);
//     foo->queue = vesk_service_queue_alloc<FooMessageType>(8);         // in the service's start
//     vesk_service_serve(foo->queue, kFooHandlers, foo);                // the service's thread
//     vesk_service_call(foo->queue, FooMessageTypeGet, &key, &value);   // any other thread
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "api_lock.h"
#include "check.h"
#include "message_queue.h"
#include "status.h"

// One request. `api_lock` is null for a request nobody waits for.
template <typename Type>
struct VeskServiceMessage {
    Type type;
    VeskApiLock api_lock;
    void* input;
    void* output;
};

// The answer to one request: what releases its caller. Empty (a null lock) once sent or kept
// elsewhere, and for a request nobody waits for.
struct VeskServiceReply {
    VeskApiLock api_lock;
};

// Takes the reply out of `reply`, so that the dispatcher leaves the caller waiting; the service
// sends it later.
inline VeskServiceReply vesk_service_reply_keep(VeskServiceReply* reply) {
    const VeskServiceReply kept = *reply;
    reply->api_lock = nullptr;
    return kept;
}

// Releases the caller of a kept reply; an empty reply is left alone.
inline void vesk_service_reply_send(VeskServiceReply reply) {
    if (reply.api_lock) vesk_api_lock_done(reply.api_lock);
}

// The handlers of a service, one per request type, in type order.
template <typename Type, Type kTypeCount, typename Context>
struct VeskServiceHandlers {
    // Handles a request; false stops the service.
    using Handler = bool (*)(Context* context, void* input, void* output);
    // The same, for a request that may be answered later: the handler may keep `reply`.
    using DeferringHandler = bool (*)(Context* context, void* input, void* output,
                                      VeskServiceReply* reply);
    struct Entry {
        Handler handler = nullptr;
        DeferringHandler deferring = nullptr;
        constexpr Entry(Handler h) : handler(h) {}
        constexpr Entry(DeferringHandler h) : deferring(h) {}
    };
    Entry handlers[static_cast<size_t>(kTypeCount)];
};

// The handler table; a table whose size differs from the number of request types is refused at
// compile time.
template <typename Type, Type kTypeCount, typename Context, typename... Handlers>
constexpr VeskServiceHandlers<Type, kTypeCount, Context> vesk_service_handlers(
    Handlers... handlers) {
    static_assert(sizeof...(Handlers) == static_cast<size_t>(kTypeCount),
                  "one handler per request type, in type order");
    return {{handlers...}};
}

// The request queue of a service: `length` messages of the service's message type.
template <typename Type>
VeskMessageQueue* vesk_service_queue_alloc(uint32_t length) {
    return vesk_message_queue_alloc(length, sizeof(VeskServiceMessage<Type>));
}

// The caller: sends the request and waits without limit until the service has handled it.
template <typename Type>
void vesk_service_call(VeskMessageQueue* queue, Type type, void* input, void* output) {
    vesk_check(queue != nullptr);
    vesk_check(vesk_message_queue_get_message_size(queue) == sizeof(VeskServiceMessage<Type>));
    VeskServiceMessage<Type> message = {type, vesk_api_lock_alloc(), input, output};
    vesk_check(vesk_message_queue_put(queue, &message, VeskWaitForever) == VeskStatusOk);
    vesk_api_lock_wait_and_free(message.api_lock);
}

// The service: handles one request (a type outside the table is a crash) and releases its
// caller, unless the handler kept the reply. False when the handler stops the service.
template <typename Type, Type kTypeCount, typename Context>
bool vesk_service_dispatch(const VeskServiceHandlers<Type, kTypeCount, Context>& table,
                           Context* context, const VeskServiceMessage<Type>& message) {
    vesk_check(static_cast<size_t>(message.type) < static_cast<size_t>(kTypeCount));
    const auto& entry = table.handlers[static_cast<size_t>(message.type)];
    VeskServiceReply reply = {message.api_lock};
    const bool keep_running = entry.deferring
                                  ? entry.deferring(context, message.input, message.output, &reply)
                                  : entry.handler(context, message.input, message.output);
    vesk_service_reply_send(reply);
    return keep_running;
}

// The service's thread loop: takes each request (waiting without limit; a failure is a crash) and
// handles it, until a handler stops the service and the queue is empty.
template <typename Type, Type kTypeCount, typename Context>
void vesk_service_serve(VeskMessageQueue* queue,
                        const VeskServiceHandlers<Type, kTypeCount, Context>& table,
                        Context* context) {
    bool running = true;
    while (running || vesk_message_queue_get_count(queue) > 0) {
        VeskServiceMessage<Type> message;
        vesk_check(vesk_message_queue_get(queue, &message, VeskWaitForever) == VeskStatusOk);
        if (!vesk_service_dispatch(table, context, message)) running = false;
    }
}
