// Time zones: the offset in force (the zone's rules are unpacked on every call, nothing is
// cached between callers) and the timestamp conversion, each next to the C library doing the
// same work from the same tzdata.
#include <stdlib.h>
#include <time.h>

#include <datetime/datetime.h>
#include <utz/utz.h>

#include "bench_support.h"

namespace {

// Hours spread over two years, so that successive calls fall in different years and seasons.
constexpr int64_t first = 1767225600;  // 2026-01-01T00:00:00Z
constexpr int64_t span = 2 * 365 * 86400;
constexpr int64_t step = 7 * 3600 + 1;

void offsets(benchmark::State& state, const char* name) {
    utz_zone_t zone;
    if (!utz_get_zone_by_name(name, &zone)) {
        state.SkipWithError("no such zone");
        return;
    }
    int64_t t = first;
    for (auto _ : state) {
        DateTime dt;
        datetime_timestamp_to_datetime(&dt, t);
        utz_offset_t offset;
        benchmark::DoNotOptimize(utz_get_current_offset(&zone, &dt, &offset));
        benchmark::DoNotOptimize(offset);
        t = first + (t - first + step) % span;
    }
}

void c_library_offsets(benchmark::State& state, const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
    int64_t t = first;
    for (auto _ : state) {
        const time_t tt = static_cast<time_t>(t);
        struct tm tm;
        benchmark::DoNotOptimize(localtime_r(&tt, &tm));
        benchmark::DoNotOptimize(tm.tm_gmtoff);
        t = first + (t - first + step) % span;
    }
}

void BM_UtzOffsetBerlin(benchmark::State& state) {
    offsets(state, "Berlin");
}
void BM_CLibraryOffsetBerlin(benchmark::State& state) {
    c_library_offsets(state, ":Europe/Berlin");
}
void BM_UtzOffsetTokyo(benchmark::State& state) {
    offsets(state, "Tokyo");
}
void BM_CLibraryOffsetTokyo(benchmark::State& state) {
    c_library_offsets(state, ":Asia/Tokyo");
}

void BM_TimestampToDateTime(benchmark::State& state) {
    int64_t t = first;
    for (auto _ : state) {
        DateTime dt;
        datetime_timestamp_to_datetime(&dt, t);
        benchmark::DoNotOptimize(dt);
        t = first + (t - first + step) % span;
    }
}

void BM_CLibraryGmtime(benchmark::State& state) {
    int64_t t = first;
    for (auto _ : state) {
        const time_t tt = static_cast<time_t>(t);
        struct tm tm;
        benchmark::DoNotOptimize(gmtime_r(&tt, &tm));
        t = first + (t - first + step) % span;
    }
}

BENCHMARK(BM_UtzOffsetBerlin);
BENCHMARK(BM_CLibraryOffsetBerlin);
BENCHMARK(BM_UtzOffsetTokyo);
BENCHMARK(BM_CLibraryOffsetTokyo);
BENCHMARK(BM_TimestampToDateTime);
BENCHMARK(BM_CLibraryGmtime);

}  // namespace

int main(int argc, char** argv) {
    return vesk_bench::run(argc, argv,
                           {{"BM_UtzOffsetBerlin", "BM_CLibraryOffsetBerlin"},
                            {"BM_UtzOffsetTokyo", "BM_CLibraryOffsetTokyo"},
                            {"BM_TimestampToDateTime", "BM_CLibraryGmtime"}});
}
