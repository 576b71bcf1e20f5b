// Publish/subscribe: a list of callbacks that a publisher calls synchronously with each event, in
// the publishing thread, newest subscriber first. A subscriber copies what it keeps and hands it
// to its own thread; it must not subscribe, unsubscribe or publish on the same hub.
#pragma once

typedef struct VeskPubSub VeskPubSub;
typedef struct VeskPubSubSubscription VeskPubSubSubscription;
typedef void (*VeskPubSubCallback)(const void* message, void* context);

VeskPubSub* vesk_pubsub_alloc(void);
VeskPubSubSubscription* vesk_pubsub_subscribe(VeskPubSub* pubsub, VeskPubSubCallback callback,
                                              void* context);
// A subscription that is not in the hub is a crash.
void vesk_pubsub_unsubscribe(VeskPubSub* pubsub, VeskPubSubSubscription* subscription);
// Calls every subscriber with the message. A subscriber that re-enters its own hub (publishes or
// unsubscribes from inside the call) is a crash with a message rather than a silent deadlock.
void vesk_pubsub_publish(VeskPubSub* pubsub, const void* message);
