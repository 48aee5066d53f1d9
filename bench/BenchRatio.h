// Shared helper of the benchmark programs: prints the time ratio of paired benchmarks.
//
// Benchmarks named "<pair>/ours..." and "<pair>/base..." (same suffix) are matched, and after
// the usual table one line per pair gives ours / base (below 1: ours is faster).
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

// Gathers times while the library prints its usual table, then joins them once the runs are over.
// ReportRuns files each time in one of two maps, under the benchmark's name with the side marker
// cut out, and Finalize looks up the keys of one map in the other. The macro below supplies main
// and hands this reporter to the library in place of its default one.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            std::string name = run.benchmark_name();
            // The time is in the run's own unit, so both sides of a pair need the same unit for
            // their quotient to hold.
            double ns = run.GetAdjustedRealTime();
            for (const char* side : {"/ours", "/base"}) {
                size_t at = name.find(side);
                if (at != std::string::npos) {
                    // Both markers are five characters long: "Bytes/ours/1000" and
                    // "Bytes/base/1000" both give "Bytes/1000". With repetitions the last run's
                    // time replaces the earlier ones.
                    std::string key = name.substr(0, at) + name.substr(at + 5);
                    (side[1] == 'o' ? ours_ : base_)[key] = ns;
                }
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [key, ns] : ours_) {
            auto it = base_.find(key);
            // A key without a partner prints nothing, and a base time of zero is passed over to
            // avoid dividing by it.
            if (it != base_.end() && it->second > 0)
                std::printf("ratio %-40s ours/base = %.3f\n", key.c_str(), ns / it->second);
        }
    }

private:
    std::map<std::string, double> ours_, base_;
};

#define QV_BENCH_MAIN()                                                                                                \
    int main(int argc, char** argv) {                                                                                  \
        benchmark::Initialize(&argc, argv);                                                                            \
        RatioReporter reporter;                                                                                        \
        benchmark::RunSpecifiedBenchmarks(&reporter);                                                                  \
        benchmark::Shutdown();                                                                                         \
        return 0;                                                                                                      \
    }
