// The IP stack's OS layer on the core runtime, operation by operation: one row per operation of
// its contract (what it returns, what it waits for, what it counts), and the misuses that stop
// the system.
#include <gtest/gtest.h>

#include <lwip/mem.h>
#include <lwip/stats.h>
#include <lwip/sys.h>

#include <string>
#include <vector>

#include <mcu/cortex.h>
#include <vesk/core/kernel.h>
#include <vesk/core/thread.h>

#include "network_test_support.h"

using network_test::Worker;
using vesk_test::Trace;

namespace {

// One row of the OS-layer suite: run_row executes `run` inside the firmware and compares what it
// recorded in the Trace with `expected`, line for line.
struct OsCase {
    // Becomes the GoogleTest name of the row through the instantiation's name lambda, so it must
    // be unique among the rows and made only of letters, digits and underscores.
    const char* name;
    // Stored as a plain function pointer, so each row is a lambda without captures; whatever its
    // worker threads need is passed through globals or function-local statics.
    void (*run)(Trace& t);
    // The whole ordered trace: a missing, extra or reordered line fails the row.
    std::vector<std::string> expected;
    // The row takes memory from the stack's heap, which is set up once per process.
    bool stack_heap = false;
};

// A row's threads report through these (fixed storage: read after the run).
Trace* g_trace;
// Global so that a row's worker lambdas, which capture nothing, can reach the semaphore; each row
// that uses it creates it and frees it before it returns.
sys_sem_t g_sem;
// Shared with worker lambdas in the same way as g_sem; every row that uses it also frees it.
sys_mbox_t g_mbox;

// Rows record differences of these counters between before and after, so a row's result does not
// depend on what earlier rows left in the stack's statistics.
uint16_t sem_used() {
    return lwip_stats.sys.sem.used;
}
uint16_t mutex_used() {
    return lwip_stats.sys.mutex.used;
}
uint16_t mbox_used() {
    return lwip_stats.sys.mbox.used;
}

// A successful wait is expected to return exactly 1, so any other value that is not a time-out
// prints "other" and fails its row.
const char* wait_result(u32_t r) {
    return r == SYS_ARCH_TIMEOUT ? "timeout" : (r == 1 ? "1" : "other");
}

// Rows without stack_heap run one after another in the suite's shared process; the rest each run
// in a process of their own (see the TEST_P below).
const OsCase kCases[] = {
    {"NowIsTheTickInMilliseconds",
     [](Trace& t) {
         const u32_t before = sys_now();
         vesk_delay_ms(249);  // one tick more than asked
         // Asked 249 ms, the delay adds one tick to give 250; since sys_now equals the tick
         // (checked next), a tick is one millisecond and the line reads "250 ms".
         t.addf("%u ms", static_cast<unsigned>(sys_now() - before));
         t.addf("tick %s", sys_now() == vesk_get_tick() ? "same" : "differs");
     },
     {"250 ms", "tick same"}},
    {"MutexNewCountsAndLocks",
     [](Trace& t) {
         const uint16_t used = mutex_used();
         sys_mutex_t m{};
         // A return of 0 is ERR_OK.
         t.addf("new %d", sys_mutex_new(&m));
         t.addf("valid %d used +%d", sys_mutex_valid(&m), mutex_used() - used);
         // Locked before the worker starts, so the worker's lock has to block.
         sys_mutex_lock(&m);
         // Another thread waits for the held mutex without limit.
         static sys_mutex_t* shared;
         // `m` lives on this frame; that is enough because w.join() below returns before the frame
         // ends.
         shared = &m;
         g_trace = &t;
         Worker w;
         w.start(
             "locker",
             [](void*) {
                 sys_mutex_lock(shared);
                 g_trace->add("other has it");
                 sys_mutex_unlock(shared);
             },
             nullptr);
         // Ten seconds of virtual time pass with the worker blocked; "unlocking" coming before
         // "other has it" shows the lock has no time-out.
         vesk_delay_ms(10000);
         t.add("unlocking");
         sys_mutex_unlock(&m);
         w.join();
         // After the free the handle reads invalid and the used counter is back at its baseline.
         sys_mutex_free(&m);
         t.addf("freed valid %d used +%d", sys_mutex_valid(&m), mutex_used() - used);
     },
     {"new 0", "valid 1 used +1", "unlocking", "other has it", "freed valid 0 used +0"}},
    {"SemaphoreNewTakesCountZeroOrOne",
     [](Trace& t) {
         const uint16_t used = sem_used();
         sys_sem_t empty{}, full{};
         t.addf("new 0: %d", sys_sem_new(&empty, 0));
         t.addf("new 1: %d", sys_sem_new(&full, 1));
         t.addf("used +%d", sem_used() - used);
         t.addf("empty waits 10: %s", wait_result(sys_arch_sem_wait(&empty, 10)));
         // Count 1 gives the token at once and leaves the count at 0, so the next wait times out.
         t.addf("full waits 10: %s", wait_result(sys_arch_sem_wait(&full, 10)));
         t.addf("full again: %s", wait_result(sys_arch_sem_wait(&full, 10)));
         sys_sem_free(&empty);
         sys_sem_free(&full);
     },
     {"new 0: 0", "new 1: 0", "used +2", "empty waits 10: timeout", "full waits 10: 1",
      "full again: timeout"}},
    {"SemaphoreSignalReleasesOnceUpToOne",
     [](Trace& t) {
         sys_sem_t s{};
         sys_sem_new(&s, 0);
         sys_sem_signal(&s);
         sys_sem_signal(&s);  // the maximum is 1
         // After two signals only one token exists: the first wait returns 1 and the second times
         // out after 5 ms.
         t.addf("first: %s", wait_result(sys_arch_sem_wait(&s, 5)));
         t.addf("second: %s", wait_result(sys_arch_sem_wait(&s, 5)));
         sys_sem_free(&s);
     },
     {"first: 1", "second: timeout"}},
    {"SemaphoreWaitOfZeroNeverTimesOut",
     [](Trace& t) {
         sys_sem_new(&g_sem, 0);
         g_trace = &t;
         Worker w;
         w.start(
             "waiter",
             [](void*) {
                 // A time-out of 0 means waiting without limit.
                 const u32_t r = sys_arch_sem_wait(&g_sem, 0);
                 g_trace->addf("waiter: %s", wait_result(r));
             },
             nullptr);
         vesk_delay_ms(3600000);  // an hour of virtual time
         t.add("signal after an hour");
         sys_sem_signal(&g_sem);
         // The join makes sure the waiter has recorded its result before the trace is compared.
         w.join();
         sys_sem_free(&g_sem);
     },
     {"signal after an hour", "waiter: 1"}},
    {"SemaphoreWaitTimesOutAfterItsTime",
     [](Trace& t) {
         sys_sem_t s{};
         sys_sem_new(&s, 0);
         const uint32_t start = vesk_get_tick();
         const u32_t r = sys_arch_sem_wait(&s, 40);
         // Only a lower bound is checked; waking up later than 40 ms still passes.
         t.addf("%s after %s40 ms", wait_result(r), vesk_get_tick() - start >= 40 ? ">=" : "<");
         sys_sem_free(&s);
     },
     {"timeout after >=40 ms"}},
    {"SemaphoreFreeEmptiesTheHandle",
     [](Trace& t) {
         const uint16_t used = sem_used();
         sys_sem_t s{};
         sys_sem_new(&s, 1);
         sys_sem_free(&s);
         // Freeing makes the handle invalid and takes the semaphore back off the used counter, so
         // the difference is 0.
         t.addf("valid %d used +%d", sys_sem_valid(&s), sem_used() - used);
     },
     {"valid 0 used +0"}},
    {"MailboxKeepsOrderAndCounts",
     [](Trace& t) {
         const uint16_t used = mbox_used();
         sys_mbox_t b{};
         const err_t made = sys_mbox_new(&b, 3);
         t.addf("new: %d used +%d", made, mbox_used() - used);
         static int items[3] = {1, 2, 3};
         // Three posts into a box of size 3 fill it exactly, so no post waits.
         for (int& item : items) sys_mbox_post(&b, &item);
         for (int i = 0; i < 3; ++i) {
             void* msg = nullptr;
             const u32_t r = sys_arch_mbox_fetch(&b, &msg, 10);
             // The message is dereferenced right away, which relies on each of the three fetches
             // succeeding; the values come back in post order, 1, 2, 3.
             t.addf("fetch %s: %d", wait_result(r), *static_cast<int*>(msg));
         }
         sys_mbox_free(&b);
         t.addf("freed valid %d used +%d", sys_mbox_valid(&b), mbox_used() - used);
     },
     {"new: 0 used +1", "fetch 1: 1", "fetch 1: 2", "fetch 1: 3", "freed valid 0 used +0"}},
    {"MailboxPostWaitsForRoom",
     [](Trace& t) {
         sys_mbox_new(&g_mbox, 1);
         static int first = 1, second = 2;
         // A box of size 1 is now full, so the worker's post has to wait for room.
         sys_mbox_post(&g_mbox, &first);
         g_trace = &t;
         Worker w;
         w.start(
             "poster",
             [](void*) {
                 sys_mbox_post(&g_mbox, &second);
                 g_trace->add("posted");
             },
             nullptr);
         // A minute of virtual time with the poster blocked; "posted" only after "fetching" shows
         // the post waits for room without a time-out.
         vesk_delay_ms(60000);
         t.add("fetching");
         void* msg = nullptr;
         // Returns at once with `first`, which frees the slot the poster is waiting for.
         sys_arch_mbox_fetch(&g_mbox, &msg, 0);
         w.join();
         // The second fetch gets the poster's item, so the line reads "then 2".
         sys_arch_mbox_fetch(&g_mbox, &msg, 0);
         t.addf("then %d", *static_cast<int*>(msg));
         sys_mbox_free(&g_mbox);
     },
     {"fetching", "posted", "then 2"}},
    {"MailboxTryPostOnAFullBoxIsOutOfMemoryAndCountsAnError",
     [](Trace& t) {
         sys_mbox_t b{};
         sys_mbox_new(&b, 2);
         static int item;
         const uint16_t errors = lwip_stats.sys.mbox.err;
         t.addf("1: %d", sys_mbox_trypost(&b, &item));
         t.addf("2: %d", sys_mbox_trypost(&b, &item));
         // On a box of size 2 the third trypost fails at once with ERR_MEM (-1) and raises the
         // mailbox error count by exactly one.
         t.addf("3: %d", sys_mbox_trypost(&b, &item));
         t.addf("ERR_MEM %d errors +%d", ERR_MEM, lwip_stats.sys.mbox.err - errors);
         sys_mbox_free(&b);
     },
     {"1: 0", "2: 0", "3: -1", "ERR_MEM -1 errors +1"}},
    {"MailboxFetchTimesOutWithNull",
     [](Trace& t) {
         sys_mbox_t b{};
         sys_mbox_new(&b, 2);
         static int stale;
         // Set to a non-null value first, so the row can tell that a timed-out fetch writes null
         // into it.
         void* msg = &stale;
         const uint32_t start = vesk_get_tick();
         const u32_t r = sys_arch_mbox_fetch(&b, &msg, 25);
         t.addf("%s null %d after %s25 ms", wait_result(r), msg == nullptr,
                vesk_get_tick() - start >= 25 ? ">=" : "<");
         sys_mbox_free(&b);
     },
     {"timeout null 1 after >=25 ms"}},
    {"MailboxFetchOfZeroWaitsWithoutLimit",
     [](Trace& t) {
         sys_mbox_new(&g_mbox, 2);
         g_trace = &t;
         Worker w;
         w.start(
             "fetcher",
             [](void*) {
                 void* msg = nullptr;
                 // A time-out of 0 waits without limit; the worker blocks for the whole hour of
                 // virtual time.
                 const u32_t r = sys_arch_mbox_fetch(&g_mbox, &msg, 0);
                 g_trace->addf("fetched %s: %d", wait_result(r), *static_cast<int*>(msg));
             },
             nullptr);
         vesk_delay_ms(3600000);
         t.add("post after an hour");
         static int item = 7;
         sys_mbox_post(&g_mbox, &item);
         w.join();
         sys_mbox_free(&g_mbox);
     },
     {"post after an hour", "fetched 1: 7"}},
    {"MailboxFetchIntoNullDiscardsTheMessage",
     [](Trace& t) {
         sys_mbox_t b{};
         sys_mbox_new(&b, 2);
         static int one = 1, two = 2;
         sys_mbox_post(&b, &one);
         sys_mbox_post(&b, &two);
         // A null destination still takes the message off the box; the next fetch returning 2
         // shows that 1 was used up.
         t.addf("discard: %s", wait_result(sys_arch_mbox_fetch(&b, nullptr, 10)));
         void* msg = nullptr;
         sys_arch_mbox_fetch(&b, &msg, 10);
         t.addf("next: %d", *static_cast<int*>(msg));
         sys_mbox_free(&b);
     },
     {"discard: 1", "next: 2"}},
    {"MailboxTryFetch",
     [](Trace& t) {
         sys_mbox_t b{};
         sys_mbox_new(&b, 2);
         static int stale, item = 5;
         // Set to a non-null value so the row can see that an empty tryfetch clears it.
         void* msg = &stale;
         const u32_t empty = sys_arch_mbox_tryfetch(&b, &msg);
         t.addf("empty: %s null %d", empty == SYS_MBOX_EMPTY ? "SYS_MBOX_EMPTY" : "other",
                msg == nullptr);
         // Pins the constant to all bits set.
         t.addf("SYS_MBOX_EMPTY all bits %d", SYS_MBOX_EMPTY == 0xFFFFFFFFu);
         sys_mbox_post(&b, &item);
         // A successful tryfetch returns 0 rather than a wait time.
         const u32_t got = sys_arch_mbox_tryfetch(&b, &msg);
         t.addf("taken: %u, %d", static_cast<unsigned>(got), *static_cast<int*>(msg));
         sys_mbox_free(&b);
     },
     {"empty: SYS_MBOX_EMPTY null 1", "SYS_MBOX_EMPTY all bits 1", "taken: 0, 5"}},
    {"ThreadNewRunsTheFunctionInANamedThread",
     [](Trace& t) {
         g_trace = &t;
         static int arg = 42;
         // The stack size of 2048 and the priority of 99 go into the call unchanged; the wrapper
         // returned keeps the thread and its argument.
         sys_thread_t wrapper = sys_thread_new(
             "StackHelper",
             [](void* a) {
                 g_trace->addf("%s runs with %d",
                               vesk_thread_get_name(vesk_thread_get_current_id()),
                               *static_cast<int*>(a));
             },
             &arg, 2048, 99);
         // The expected order puts this line before the new thread's line, so by this point the
         // new thread has not run yet.
         t.addf("wrapper holds it %d", wrapper->thread != nullptr && wrapper->arg == &arg);
         // The wrapper's thread is joined directly, so "ended" comes after the helper's line.
         vesk_thread_join(wrapper->thread);
         t.add("ended");
     },
     {"wrapper holds it 1", "StackHelper runs with 42", "ended"}},
    {"NetconnSemaphoreLivesInSlotZero",
     [](Trace& t) {
         t.addf("before: %d", sys_arch_netconn_sem_get() == nullptr);
         const uint16_t used = sem_used();
         // Creates the calling thread's semaphore and keeps it in thread-local slot 0, where the
         // next lines look for it.
         sys_arch_netconn_sem_alloc();
         sys_sem_t* sem = sys_arch_netconn_sem_get();
         t.addf("slot 0: %d", sem != nullptr && vesk_thread_local_storage_pointer_get(0) == sem);
         // The new semaphore starts at count 0, so a 1 ms wait times out.
         t.addf("count 0: %s", wait_result(sys_arch_sem_wait(sem, 1)));
         sys_arch_netconn_sem_alloc();  // a prepared thread keeps its semaphore
         // "used +1" after two allocs shows the second one created no semaphore.
         t.addf("kept: %d used +%d", sys_arch_netconn_sem_get() == sem, sem_used() - used);
         sys_arch_netconn_sem_free();
         t.addf("freed: %d used +%d", sys_arch_netconn_sem_get() == nullptr, sem_used() - used);
         sys_arch_netconn_sem_free();  // nothing to free
         t.add("again");
     },
     {"before: 1", "slot 0: 1", "count 0: timeout", "kept: 1 used +1", "freed: 1 used +0", "again"},
     true},
};

// The fixture only carries the OsCase parameter.
class OsLayer : public ::testing::TestWithParam<OsCase> {};

// Runs one row in the firmware and checks its trace once run_firmware has returned, when the row's
// threads have ended.
void run_row(const OsCase& c) {
    static Trace t;
    // The Trace is static because the firmware body below is a lambda without captures; it is
    // reset so that rows run in the same process do not see each other's lines.
    t = Trace{};
    static const OsCase* current;
    // The captureless body reads the row through this static pointer.
    current = &c;
    vesk_test::run_firmware(
        [] {
            // The stack's heap is set up only for rows that use it, and those rows run in a
            // process of their own, so mem_init is called once per process.
            if (current->stack_heap) mem_init();
            current->run(t);
        },
        network_test::board());
    EXPECT_EQ(t.list(), c.expected);
}

TEST_P(OsLayer, Operation) {
    const OsCase& c = GetParam();
    // Rows that set up the stack's heap move into their own process; the rest run in the shared
    // one.
    if (c.stack_heap) {
        RUN_IN_OWN_PROCESS(run_row(c));
    } else {
        run_row(c);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, OsLayer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The protection sections nest, and keep another thread out until the last one ends. sys_init
// makes their mutex once per process.
TEST(OsLayerProtection, NestsAndShutsOthersOut) {
    // sys_init may be called only once per process (see the SecondInit misuse row), so this case
    // runs in its own process.
    RUN_IN_OWN_PROCESS({
        static Trace t;
        vesk_test::run_firmware(
            [] {
                sys_init();
                sys_prot_t outer = sys_arch_protect();
                // A second protect in the same thread nests and does not block.
                sys_prot_t inner = sys_arch_protect();
                g_trace = &t;
                Worker w;
                w.start(
                    "other",
                    [](void*) {
                        // Blocks until the main thread's outermost section has ended.
                        sys_prot_t p = sys_arch_protect();
                        g_trace->add("other inside");
                        sys_arch_unprotect(p);
                    },
                    nullptr);
                // The delays give the other thread time to try; the expected order shows it got in
                // only after "outer ends".
                vesk_delay_ms(100);
                t.add("inner ends");
                // Ending only the inner section still keeps the other thread out.
                sys_arch_unprotect(inner);
                vesk_delay_ms(100);
                t.add("outer ends");
                sys_arch_unprotect(outer);
                w.join();
            },
            network_test::board());
        EXPECT_EQ(t.list(), (std::vector<std::string>{"inner ends", "outer ends", "other inside"}));
    });
}

// Misuse stops the system.
struct MisuseCase {
    const char* name;
    void (*misuse)();
    const char* message;
};

class OsLayerMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(OsLayerMisuse, StopsTheSystem) {
    static const MisuseCase* current;
    current = &GetParam();
    // board(true) sends the log to standard error, the only output the death test matches
    // `message` against; the child has to exit with the crash code.
    EXPECT_EXIT(vesk_test::run_firmware([] { current->misuse(); }, network_test::board(true)),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), current->message);
}

INSTANTIATE_TEST_SUITE_P(Cases, OsLayerMisuse,
                         ::testing::Values(MisuseCase{"SecondInit",
                                                      [] {
                                                          sys_init();
                                                          // The second sys_init trips the check.
                                                          sys_init();
                                                      },
                                                      "vesk_check failed"},
                                           MisuseCase{"UnprotectWithoutProtect",
                                                      [] {
                                                          sys_init();
                                                          // Unprotect with no section open.
                                                          sys_arch_unprotect(1);
                                                      },
                                                      "vesk_check failed"},
                                           MisuseCase{"MutexNewOnNull",
                                                      [] { sys_mutex_new(nullptr); },
                                                      "vesk_check failed"},
                                           MisuseCase{"MutexNewOnAHeldHandle",
                                                      [] {
                                                          // Static storage is zero-initialized, so the first
                                                          // new finds an empty handle and only the second one
                                                          // trips the check.
                                                          static sys_mutex_t m;
                                                          sys_mutex_new(&m);
                                                          sys_mutex_new(&m);
                                                      },
                                                      "vesk_check failed"},
                                           MisuseCase{"MutexUnlockNotHeld",
                                                      [] {
                                                          static sys_mutex_t m;
                                                          sys_mutex_new(&m);
                                                          // Unlocking a mutex that no thread has locked trips
                                                          // the check.
                                                          sys_mutex_unlock(&m);
                                                      },
                                                      "vesk_check failed"},
                                           MisuseCase{"SemaphoreWithCountTwo",
                                                      [] {
                                                          static sys_sem_t s;
                                                          // A semaphore's count is at most 1, so a starting
                                                          // count of 2 is refused.
                                                          sys_sem_new(&s, 2);
                                                      },
                                                      "vesk_check failed"},
                                           MisuseCase{"SemaphoreWaitWithoutLimitInAnInterruptMask",
                                                      [] {
                                                          static sys_sem_t s;
                                                          sys_sem_new(&s, 0);
                                                          // A wait without limit while interrupts are masked
                                                          // trips the check.
                                                          mcu_core_disable_irq();
                                                          sys_arch_sem_wait(&s, 0);
                                                      },
                                                      "vesk_check failed"},
                                           MisuseCase{"MailboxOfSizeZero",
                                                      [] {
                                                          static sys_mbox_t b;
                                                          // A mailbox needs a size of at least 1.
                                                          sys_mbox_new(&b, 0);
                                                      },
                                                      "vesk_check failed"},
                                           MisuseCase{"MailboxOfNegativeSize",
                                                      [] {
                                                          static sys_mbox_t b;
                                                          // A negative size is refused in the same way as
                                                          // zero.
                                                          sys_mbox_new(&b, -1);
                                                      },
                                                      "vesk_check failed"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
