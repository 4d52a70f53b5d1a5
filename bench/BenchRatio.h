/*
 * Gathers one time per benchmark name while the library reports its runs, then prints the ratio
 * table once all have finished. Times are taken as the library scales them to each benchmark's
 * unit, so both sides of a pair need the same unit. runWithRatios ties this together for a bench's
 * main, which must have registered its benchmarks before the call.
 */
#pragma once
// A console reporter that also prints, for every benchmark named "<op>/uia",
// its time divided by that of "<op>/<reference>" from the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qzbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // One run per benchmark, or the median of its repetitions.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // Without a median, the last repetition reported wins; once a median is in, m_medians keeps
      // single runs from replacing it.
      if (r.run_type == Run::RT_Iteration && !m_medians.count(r.run_name.str()))
        m_times[r.run_name.str()] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        m_times[r.run_name.str()] = r.GetAdjustedRealTime();
        m_medians.insert(r.run_name.str());
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-40s %-12s %s\n", "operation", "reference", "uia time / reference time");
    for (const auto& [name, time] : m_times) {
      const auto slash = name.rfind("/uia");
      if (slash == std::string::npos || slash + 4 != name.size()) continue;
      const std::string op = name.substr(0, slash);
      for (const auto& [other, otherTime] : m_times) {
        // avx2/FillOpaque/uia has the operation avx2/FillOpaque and pairs with
        // avx2/FillOpaque/pixman. A remainder with a further slash belongs to a longer operation
        // name and is passed over.
        if (other.compare(0, op.size() + 1, op + "/") != 0 || other == name) continue;
        const std::string ref = other.substr(op.size() + 1);
        if (ref.find('/') != std::string::npos) continue;
        std::printf("%-40s %-12s %.2f\n", op.c_str(), ref.c_str(), otherTime > 0 ? time / otherTime : 0.0);
      }
    }
  }

private:
  std::map<std::string, double> m_times;
  std::set<std::string> m_medians;
};

inline int runWithRatios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

} // namespace qzbench
