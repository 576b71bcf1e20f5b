// The Matter service's events as a test subscriber keeps them, outside the system heap.
#pragma once

#include <stddef.h>

#include <mutex>
#include <vector>

#include "matter.h"

namespace matter_test {

struct Published {
    std::mutex mutex;
    std::vector<MatterEvent> events;
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<Published*>(context);
        std::lock_guard lk(self->mutex);
        self->events.push_back(*static_cast<const MatterEvent*>(message));
    }
    size_t count() {
        std::lock_guard lk(mutex);
        return events.size();
    }
};

}  // namespace matter_test
