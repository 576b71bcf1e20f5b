#include "pubsub.h"

#include <stdlib.h>

#include "check.h"
#include "mutex.h"
#include "thread.h"

struct VeskPubSubSubscription {
    VeskPubSubCallback callback;
    void* callback_context;
    VeskPubSubSubscription* next;
};

struct VeskPubSub {
    VeskPubSubSubscription* items;  // newest first
    VeskMutex* mutex;
};

namespace {

class HubLock {
public:
    explicit HubLock(VeskPubSub* pubsub) : pubsub_(pubsub) {
        if (vesk_mutex_get_owner(pubsub->mutex) == vesk_thread_get_current_id()) {
            vesk_crash("vesk_pubsub re-entered from its own subscriber");
        }
        vesk_check(vesk_mutex_acquire(pubsub->mutex, VeskWaitForever) == VeskStatusOk);
    }
    ~HubLock() { vesk_check(vesk_mutex_release(pubsub_->mutex) == VeskStatusOk); }
    HubLock(const HubLock&) = delete;
    HubLock& operator=(const HubLock&) = delete;

private:
    VeskPubSub* pubsub_;
};

}  // namespace

VeskPubSub* vesk_pubsub_alloc(void) {
    auto* pubsub = static_cast<VeskPubSub*>(calloc(1, sizeof(VeskPubSub)));
    pubsub->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    return pubsub;
}

VeskPubSubSubscription* vesk_pubsub_subscribe(VeskPubSub* pubsub, VeskPubSubCallback callback, void* context) {
    vesk_check(pubsub != nullptr && callback != nullptr);
    auto* sub = static_cast<VeskPubSubSubscription*>(malloc(sizeof(VeskPubSubSubscription)));
    HubLock lock(pubsub);
    *sub = {callback, context, pubsub->items};
    pubsub->items = sub;
    return sub;
}

void vesk_pubsub_unsubscribe(VeskPubSub* pubsub, VeskPubSubSubscription* subscription) {
    vesk_assert(pubsub != nullptr);
    vesk_assert(subscription != nullptr);
    {
        HubLock lock(pubsub);
        VeskPubSubSubscription** link = &pubsub->items;
        while (*link && *link != subscription) link = &(*link)->next;
        vesk_check(*link != nullptr);
        *link = subscription->next;
    }
    free(subscription);
}

void vesk_pubsub_publish(VeskPubSub* pubsub, const void* message) {
    vesk_check(pubsub != nullptr);
    HubLock lock(pubsub);
    for (VeskPubSubSubscription* sub = pubsub->items; sub; sub = sub->next) {
        sub->callback(message, sub->callback_context);
    }
}
