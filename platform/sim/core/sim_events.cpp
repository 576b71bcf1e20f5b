#include "sim_events.h"

#include <pthread.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include <vesk_port.h>

#include "sim_time.h"

namespace {

struct Event {
    SimEventId id;  // 0: free slot
    uint64_t due_ns;
    SimEventHandler handler;
    void* context;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    Event events[kSimEventsCapacity] = {};
    SimEventId next_id = 1;
    bool running_handler = false;
    uint64_t latest_start_ns = 0;              // see sim_events_latest_start_ns
    std::atomic<bool> thread_started = false;  // set under `mutex`, read before it too
};

// Built in static storage and never destroyed: its thread waits on it until the process ends, and
// a condition variable must not be destroyed under a waiter. No allocation, for firmware contexts.
Queue& queue() {
    alignas(Queue) static unsigned char storage[sizeof(Queue)];
    static Queue* q = new (storage) Queue;
    return *q;
}

// The slot of the earliest event (lowest id among equal times), or null.
Event* earliest(Queue& q) {
    Event* best = nullptr;
    for (Event& e : q.events) {
        if (e.id == 0) continue;
        if (!best || e.due_ns < best->due_ns || (e.due_ns == best->due_ns && e.id < best->id))
            best = &e;
    }
    return best;
}

// Holds of board time to real time (SimRealTimeHold).
std::atomic<uint32_t> g_real_time_holds{0};

// The queue's own thread, whose handlers' new events the retry after each handler covers.
thread_local bool tl_queue_thread = false;

void* run_queue(void*) {
    tl_queue_thread = true;
    Queue& q = queue();
    std::unique_lock lk(q.mutex);
    for (;;) {
        Event* e = earliest(q);
        if (!e) {
            q.changed.wait(lk);
            continue;
        }
        const uint64_t now = sim_time_ns();
        if (e->due_ns > now) {
            q.changed.wait_for(lk, std::chrono::nanoseconds(e->due_ns - now));
            continue;
        }
        const Event run = *e;
        e->id = 0;
        q.latest_start_ns = std::max(q.latest_start_ns, now - e->due_ns);
        q.running_handler = true;
        lk.unlock();
        run.handler(run.context);
        lk.lock();
        q.running_handler = false;
        q.changed.notify_all();
        // The jump a running handler held off may be possible now.
        lk.unlock();
        vesk_port_time_retry();
        lk.lock();
    }
}

// `at_ns` of null: the board time now plus `delay_ns`, read under the queue's lock.
SimEventId add(const uint64_t* at_ns, uint64_t delay_ns, SimEventHandler handler, void* context) {
    Queue& q = queue();
    // The queue's thread is started by the first event: a process that never schedules has no
    // such thread. A plain POSIX thread, so that scheduling from a firmware context allocates
    // nothing. It is a host thread: it keeps the machine's processors, not the one a firmware
    // context that starts it runs on. Those come from the kernel under its lock, which the idle
    // firmware holds while it looks at this queue: they are read before the queue's lock.
    pthread_attr_t attr;
    const bool may_start = !q.thread_started;
    if (may_start) {
        pthread_attr_init(&attr);
        vesk_port_host_thread_attr(&attr);
    }
    struct AttrRelease {
        pthread_attr_t* attr;
        ~AttrRelease() {
            if (attr) pthread_attr_destroy(attr);
        }
    } release{may_start ? &attr : nullptr};
    std::lock_guard lk(q.mutex);
    for (Event& e : q.events) {
        if (e.id != 0) continue;
        e = Event{q.next_id++, at_ns ? *at_ns : sim_time_ns() + delay_ns, handler, context};
        // Not started under the lock means not started before it either: `attr` is ready.
        if (!q.thread_started) {
            pthread_t thread;
            const int rc = pthread_create(&thread, &attr, run_queue, nullptr);
            if (rc != 0) {
                fputs("simulator: cannot start the board event queue\n", stderr);
                vesk_host_abort();
            }
            pthread_detach(thread);
            q.thread_started = true;
        }
        q.changed.notify_all();
        return e.id;
    }
    fputs("simulator: the board event queue is full\n", stderr);
    vesk_host_abort();
}

// From outside the firmware (which waits then, or the event could not have come) the event may
// be earlier than the time the idle firmware sleeps for: the idle task tries its jump again (for
// a handler's event, once the handler has ended).
SimEventId scheduled(SimEventId id) {
    if (!tl_queue_thread && !vesk_port_in_firmware_context()) vesk_port_time_retry();
    return id;
}

}  // namespace

SimEventId sim_events_schedule(uint64_t delay_ns, SimEventHandler handler, void* context) {
    return scheduled(add(nullptr, delay_ns, handler, context));
}

SimEventId sim_events_schedule_at(uint64_t at_ns, SimEventHandler handler, void* context) {
    return scheduled(add(&at_ns, 0, handler, context));
}

bool sim_events_cancel(SimEventId id) {
    Queue& q = queue();
    std::lock_guard lk(q.mutex);
    for (Event& e : q.events) {
        if (id != 0 && e.id == id) {
            e.id = 0;
            q.changed.notify_all();
            return true;
        }
    }
    return false;
}

uint64_t sim_events_latest_start_ns(bool restart) {
    Queue& q = queue();
    std::lock_guard lk(q.mutex);
    uint64_t latest = q.latest_start_ns;
    const Event* due = earliest(q);
    const uint64_t now = sim_time_ns();
    if (due != nullptr && due->due_ns < now) latest = std::max(latest, now - due->due_ns);
    if (restart) q.latest_start_ns = 0;
    return latest;
}

void sim_events_wait_idle(uint64_t horizon_ns) {
    Queue& q = queue();
    std::unique_lock lk(q.mutex);
    q.changed.wait(lk, [&] {
        const Event* e = earliest(q);
        return !q.running_handler && (!e || e->due_ns > sim_time_ns() + horizon_ns);
    });
}

// Not while a handler runs: it may be about to raise a line. Under the queue's lock, so that an
// event scheduled meanwhile is placed on one side of the jump or the other, never across it.
void sim_events_jump(uint64_t limit_ns) {
    Queue& q = queue();
    std::lock_guard lk(q.mutex);
    if (q.running_handler || g_real_time_holds.load() != 0) return;
    uint64_t target = sim_time_of_clock(limit_ns);
    if (const Event* e = earliest(q)) target = std::min(target, e->due_ns);
    if (target == UINT64_MAX) return;
    sim_time_jump_to(target);
    q.changed.notify_all();
}

void sim_events_hold_real_time(void) {
    g_real_time_holds.fetch_add(1);
}

void sim_events_release_real_time(void) {
    if (g_real_time_holds.fetch_sub(1) == 1) vesk_port_time_retry();
}

SimRealTimeHold::SimRealTimeHold() {
    sim_events_hold_real_time();
}

SimRealTimeHold::~SimRealTimeHold() {
    sim_events_release_real_time();
}
