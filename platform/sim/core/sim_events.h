// The board event queue: asynchronous model events (a transfer finished, a byte arrived, a pin
// changed) at a board time. One host thread runs the handlers in time order, as model context,
// never two at once; a handler reaches the firmware only by raising an interrupt line.
//
// Extension point: a model schedules its event where the hardware would start something that ends
// later (for example in the port back end that starts a transfer), and does the rest in the
// handler: update its state, trace, raise its line.
//
//     void transfer_done(void* channel) { ...; irq_ctrl_raise(kLine); }
//     sim_events_schedule(bytes * ns_per_byte, transfer_done, channel);
//
// The queue has fixed room (kSimEventsCapacity) and never allocates, so firmware contexts may
// schedule and cancel too. Scheduling into a full queue stops the simulator with a message.
//
// Under the kernel's virtual clock the queue is the board's part in it (sim_events_jump):
// when every firmware context waits, board time and the kernel's tick jump together to the next
// time-out or the queue's next event, whichever comes first, unless a handler is running or
// something outside holds board time to real time (SimRealTimeHold).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint64_t SimEventId;  // 0 is never an event
typedef void (*SimEventHandler)(void* context);

constexpr size_t kSimEventsCapacity = 256;

// Runs `handler(context)` once `delay_ns` of board time have passed (0: as soon as the queue's
// thread gets to it). Events due at the same time run in the order they were scheduled.
SimEventId sim_events_schedule(uint64_t delay_ns, SimEventHandler handler, void* context);
// The same at the board time `at_ns` (sim_time.h; a time that has passed: as soon as the queue's
// thread gets to it), for events whose times must keep their distances however late the
// scheduling calls come.
SimEventId sim_events_schedule_at(uint64_t at_ns, SimEventHandler handler, void* context);
// Removes an event that has not started; false when it has run, is running or never was.
bool sim_events_cancel(SimEventId id);
// From a host thread: waits until no event is due within `horizon_ns` and no handler runs.
void sim_events_wait_idle(uint64_t horizon_ns);
// The latest a handler has started after its event's board time (the queue's thread late), since
// the last call with `restart` (or the start), or an event due now is overdue: microseconds on a
// host that keeps up. Tests tell a firmware's time-out from the host's late service by it.
uint64_t sim_events_latest_start_ns(bool restart);

// The queue's part in the kernel's virtual clock, for vesk_port_set_time_jump (before the kernel
// is set up): moves board time to the time-out at `limit_ns` of the kernel's clock, or to the
// queue's next event when that comes first; not while a handler runs or board time is held.
void sim_events_jump(uint64_t limit_ns);

// While one lives, board time does not jump: held by what brings something from outside that is
// not in the queue yet (bytes read from a peer's descriptor on their way to a model, a control
// request being served) and by models that keep real time for a peer (audio played to a file at
// its real rate). From any thread.
class SimRealTimeHold {
  public:
    SimRealTimeHold();
    ~SimRealTimeHold();
    SimRealTimeHold(const SimRealTimeHold&) = delete;
    SimRealTimeHold& operator=(const SimRealTimeHold&) = delete;
};
// The same as calls, for a hold that outlives a scope.
void sim_events_hold_real_time(void);
void sim_events_release_real_time(void);
