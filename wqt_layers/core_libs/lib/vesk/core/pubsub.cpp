/*
 * Keeps each hub as a list of heap-allocated subscriptions guarded by a plain mutex. Subscribe
 * adds at the front, publish walks the whole list under the lock calling each callback in turn,
 * and unsubscribe checks membership and unlinks under the lock, then frees the subscription.
 * Because publish holds the lock throughout, a subscription removed by another thread is never
 * called after unsubscribe returns.
 */
#include "pubsub.h"

#include <stdlib.h>

#include "check.h"
#include "list.h"
#include "mutex.h"
#include "thread.h"

struct VeskPubSubSubscription {
    VeskPubSubCallback callback;
    void* callback_context;
    VeskListLink<VeskPubSubSubscription> link;
};

struct VeskPubSub {
    VeskList<VeskPubSubSubscription, &VeskPubSubSubscription::link> items;  // newest first
    VeskMutex* mutex;
};

namespace {

// The hub's lock. A subscriber that re-enters its own hub (publishes or unsubscribes from inside
// the call) is a crash with a message rather than a silent deadlock.
VeskMutex* hub_mutex(VeskPubSub* pubsub) {
    // The mutex is not recursive, so a second lock by its holder would block for ever; this
    // catches only the holding thread and lets others wait normally.
    if (vesk_mutex_get_owner(pubsub->mutex) == vesk_thread_get_current_id()) {
        vesk_crash("vesk_pubsub re-entered from its own subscriber");
    }
    return pubsub->mutex;
}

}  // namespace

VeskPubSub* vesk_pubsub_alloc(void) {
    auto* pubsub = static_cast<VeskPubSub*>(calloc(1, sizeof(VeskPubSub)));
    pubsub->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    return pubsub;
}

VeskPubSubSubscription* vesk_pubsub_subscribe(VeskPubSub* pubsub, VeskPubSubCallback callback,
                                              void* context) {
    vesk_check(pubsub != nullptr && callback != nullptr);
    auto* sub = static_cast<VeskPubSubSubscription*>(malloc(sizeof(VeskPubSubSubscription)));
    *sub = {callback, context, {}};
    VeskMutexLock lock(hub_mutex(pubsub));
    // Pushing at the front is what makes publish call the newest subscriber first.
    pubsub->items.push_front(sub);
    return sub;
}

void vesk_pubsub_unsubscribe(VeskPubSub* pubsub, VeskPubSubSubscription* subscription) {
    vesk_assert(pubsub != nullptr);
    vesk_assert(subscription != nullptr);
    {
        VeskMutexLock lock(hub_mutex(pubsub));
        // An unknown or already removed subscription is a crash before anything is unlinked.
        vesk_check(pubsub->items.find_if(
            [subscription](VeskPubSubSubscription* s) { return s == subscription; }));
        pubsub->items.remove(subscription);
    }
    // Freed after the lock is released: it is already unlinked, so no publish can reach it.
    free(subscription);
}

void vesk_pubsub_publish(VeskPubSub* pubsub, const void* message) {
    vesk_check(pubsub != nullptr);
    VeskMutexLock lock(hub_mutex(pubsub));
    pubsub->items.for_each(
        [message](VeskPubSubSubscription* sub) { sub->callback(message, sub->callback_context); });
}
