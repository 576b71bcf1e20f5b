// The floor of an idle device's processor time on this host: one thread that wakes at a fixed
// period (absolute times of the monotonic clock) and does nothing else, for a given time; prints
// the process's processor time as a share of one processor. tools/bench_sim_speed.py sets it
// next to the idle simulator, whose GUI thread wakes every 8 ms by design.
//
//     bench_periodic_wake <period in microseconds> <seconds>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <period in microseconds> <seconds>\n", argv[0]);
        return 2;
    }
    const long period_us = atol(argv[1]);
    const double seconds = atof(argv[2]);
    if (period_us <= 0 || seconds <= 0) return 2;
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    const long wakes = static_cast<long>(seconds * 1e6 / static_cast<double>(period_us));
    for (long i = 0; i < wakes; ++i) {
        at.tv_nsec += period_us * 1000;
        while (at.tv_nsec >= 1000000000) {
            at.tv_nsec -= 1000000000;
            ++at.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    printf("%.6f\n", cpu / seconds);
    return 0;
}
