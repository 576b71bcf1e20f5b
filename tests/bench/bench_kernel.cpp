// Costs of the host kernel's task switch through the CPU token and of a notification round
// trip between two tasks, next to a plain pthread condition-variable ping-pong.
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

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

}  // namespace

int main(int argc, char** argv) {
    return vesk_bench::run(argc, argv,
                           {{"BM_TokenSwitchRoundTrip/real_time", "BM_PthreadCondvarPingPong/real_time"},
                            {"BM_NotifyRoundTrip/real_time", "BM_PthreadCondvarPingPong/real_time"}});
}
