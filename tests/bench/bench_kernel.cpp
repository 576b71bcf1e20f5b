// Costs of the host kernel's task switch through the CPU token and of a notification round
// trip between two tasks, next to a plain pthread condition-variable ping-pong.
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <deque>

#include <queue.h>
#include <semphr.h>

#include "bench_support.h"
#include "kernel_test_support.h"

using namespace vesk_test;

namespace {

// Two tasks of equal priority yielding to each other: one iteration is two switches.
void BM_TokenSwitchRoundTrip(benchmark::State& state) {
    TestTask other;
    auto cfg = port_config(VeskPortClockManual);
    cfg.watchdog_ms = 0;
    vesk_port_test_run(cfg, [&] {
        other.start("other", 16, [] {
            for (;;) taskYIELD();
        });
        for (auto _ : state) taskYIELD();
    });
}
BENCHMARK(BM_TokenSwitchRoundTrip)->UseRealTime();

// A notification to a waiting task of the same priority and one back.
void BM_NotifyRoundTrip(benchmark::State& state) {
    static TaskHandle_t body;
    TestTask echo;
    auto cfg = port_config(VeskPortClockManual);
    cfg.watchdog_ms = 0;
    vesk_port_test_run(cfg, [&] {
        body = xTaskGetCurrentTaskHandle();
        echo.start("echo", 16, [] {
            for (;;) {
                ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
                xTaskNotifyGive(body);
            }
        });
        for (auto _ : state) {
            xTaskNotifyGive(echo.handle);
            ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        }
    });
}
BENCHMARK(BM_NotifyRoundTrip)->UseRealTime();

// Reference: two pthreads handing a turn back and forth through a mutex and condition variable.
void BM_PthreadCondvarPingPong(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;
    bool stop = false;
    std::thread peer([&] {
        std::unique_lock lk(m);
        for (;;) {
            cv.wait(lk, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 0;
            cv.notify_all();
        }
    });
    {
        std::unique_lock lk(m);
        for (auto _ : state) {
            turn = 1;
            cv.notify_all();
            cv.wait(lk, [&] { return turn == 0; });
        }
        stop = true;
        cv.notify_all();
    }
    peer.join();
}
BENCHMARK(BM_PthreadCondvarPingPong)->UseRealTime();

// A queue item to an echo task of the same priority and one back through a second queue.
void BM_QueueRoundTrip(benchmark::State& state) {
    static StaticQueue_t to_buf, from_buf;
    static uint32_t to_storage[4], from_storage[4];
    static QueueHandle_t to, from;
    TestTask echo;
    auto cfg = port_config(VeskPortClockManual);
    cfg.watchdog_ms = 0;
    vesk_port_test_run(cfg, [&] {
        to = xQueueCreateStatic(4, sizeof(uint32_t), reinterpret_cast<uint8_t*>(to_storage),
                                &to_buf);
        from = xQueueCreateStatic(4, sizeof(uint32_t), reinterpret_cast<uint8_t*>(from_storage),
                                  &from_buf);
        echo.start("echo", 16, [] {
            for (;;) {
                uint32_t v;
                xQueueReceive(to, &v, portMAX_DELAY);
                xQueueSend(from, &v, portMAX_DELAY);
            }
        });
        uint32_t v = 0;
        for (auto _ : state) {
            xQueueSend(to, &v, portMAX_DELAY);
            xQueueReceive(from, &v, portMAX_DELAY);
        }
    });
}
BENCHMARK(BM_QueueRoundTrip)->UseRealTime();

// Reference: the same round trip between two pthreads over two mutex/condition-variable queues.
void BM_PthreadQueueRoundTrip(benchmark::State& state) {
    struct Channel {
        std::mutex m;
        std::condition_variable cv;
        std::deque<uint32_t> items;
        void put(uint32_t v) {
            std::lock_guard lk(m);
            items.push_back(v);
            cv.notify_one();
        }
        uint32_t get() {
            std::unique_lock lk(m);
            cv.wait(lk, [&] { return !items.empty(); });
            uint32_t v = items.front();
            items.pop_front();
            return v;
        }
    } to, from;
    std::thread echo([&] {
        for (;;) {
            uint32_t v = to.get();
            if (v == UINT32_MAX) return;
            from.put(v);
        }
    });
    for (auto _ : state) {
        to.put(1);
        from.get();
    }
    to.put(UINT32_MAX);
    echo.join();
}
BENCHMARK(BM_PthreadQueueRoundTrip)->UseRealTime();

// A mutex taken and given by one task, nobody else wanting it: on the manual clock, and on the
// wall clock the simulator runs on (its tick thread raises attention at every tick boundary).
void BM_MutexTakeGive(benchmark::State& state, VeskPortClock clock) {
    auto cfg = port_config(clock);
    cfg.watchdog_ms = 0;
    vesk_port_test_run(cfg, [&] {
        static StaticSemaphore_t buf;
        SemaphoreHandle_t m = xSemaphoreCreateMutexStatic(&buf);
        for (auto _ : state) {
            xSemaphoreTake(m, portMAX_DELAY);
            xSemaphoreGive(m);
        }
    });
}
BENCHMARK_CAPTURE(BM_MutexTakeGive, manual_clock, VeskPortClockManual)->UseRealTime();
BENCHMARK_CAPTURE(BM_MutexTakeGive, wall_clock, VeskPortClockWall)->UseRealTime();

void BM_PthreadMutexLockUnlock(benchmark::State& state) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        benchmark::DoNotOptimize(&m);
        pthread_mutex_unlock(&m);
    }
}
BENCHMARK(BM_PthreadMutexLockUnlock)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vesk_bench::run(
        argc, argv,
        {{"BM_TokenSwitchRoundTrip/real_time", "BM_PthreadCondvarPingPong/real_time"},
         {"BM_NotifyRoundTrip/real_time", "BM_PthreadCondvarPingPong/real_time"},
         {"BM_QueueRoundTrip/real_time", "BM_PthreadQueueRoundTrip/real_time"},
         {"BM_MutexTakeGive/manual_clock/real_time", "BM_PthreadMutexLockUnlock/real_time"},
         {"BM_MutexTakeGive/wall_clock/real_time", "BM_PthreadMutexLockUnlock/real_time"}});
}
