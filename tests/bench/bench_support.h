// Benchmark helpers: a reporter that, after the console output, prints the ratio of each
// measured case to its reference measured in the same run.
//
// Unless the command line says otherwise, every case is measured in 5 repetitions, interleaved
// at random with those of the other cases (so that a change of load on the machine falls on the
// measured case and its reference alike), and the figures compared are the medians.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk_bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Each pair is {measured, reference}, by benchmark name.
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
        : pairs_(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                medians_[name] = r.GetAdjustedRealTime();
            } else if (r.run_type == Run::RT_Iteration) {
                singles_[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [measured, reference] : pairs_) {
            double m = time_of(measured), r = time_of(reference);
            if (m <= 0 || r <= 0) continue;
            std::printf("ratio %s / %s = %.2f (%.1f ns / %.1f ns)\n", measured.c_str(),
                        reference.c_str(), m / r, m, r);
        }
    }

  private:
    double time_of(const std::string& name) const {
        auto median = medians_.find(name);
        if (median != medians_.end()) return median->second;
        auto single = singles_.find(name);
        return single != singles_.end() ? single->second : 0;
    }

    std::vector<std::pair<std::string, std::string>> pairs_;
    std::map<std::string, double> medians_;
    std::map<std::string, double> singles_;
};

inline int run(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs) {
    std::vector<char*> args(argv, argv + argc);
    bool repetitions_given = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitions_given = true;
    }
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (!repetitions_given) {
        args.insert(args.begin() + 1, {repetitions, interleaving, aggregates});
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace vesk_bench
