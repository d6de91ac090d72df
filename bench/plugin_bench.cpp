// Per-call cost of the plug-in as a host meets it: every call goes through the exports of
// the built library, with the platform's movable memory locked and unlocked as a host's
// would be. Two floors to divide by (bench_support.h): StampingFloor, the bare stamping
// kernel, and LawMathFloor, the transcendental calls of the all-laws configuration on the
// same arguments. After the run each configuration's ratio to its floor is printed.
//
// Wall times on a shared machine are noisy; bench/callgrind.sh counts the instructions of
// the same calls (tevrak_bench_calls), which is repeatable.
//
// With the reference host's library, BM_HostDefaultScenario simulates the host's default
// scenario and reports its simulated steps per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_support.h"

#if defined(TEVRAK_BENCH_HOST)
#include "scenario/default_scenario.h"
#include "scenario/scenario.h"
#include "session/plugin_session.h"
#include "solver/simulation.h"
#endif

namespace {

using namespace tevrak_bench;

void BM_EvaluateLinear(benchmark::State& state) {
    BenchInstance& in = Prepared(kLinearList, kLinearDs);
    for (auto _ : state) benchmark::DoNotOptimize(in.Main(UDM_EVALUATE));
}
BENCHMARK(BM_EvaluateLinear);

void BM_EvaluateAllLaws(benchmark::State& state) {
    BenchInstance& in = Prepared(kAllLawsList, kAllLawsDs);
    for (auto _ : state) benchmark::DoNotOptimize(in.Main(UDM_EVALUATE));
}
BENCHMARK(BM_EvaluateAllLaws);

void BM_EvaluateCharacteristics(benchmark::State& state) {
    BenchInstance& in = Prepared(kCharacteristicsList, kLinearDs);
    for (auto _ : state) benchmark::DoNotOptimize(in.Main(UDM_EVALUATE));
}
BENCHMARK(BM_EvaluateCharacteristics);

void BM_AcceptStep(benchmark::State& state) {
    BenchInstance& in = Prepared(kAllLawsList, kAllLawsDs);
    for (auto _ : state) benchmark::DoNotOptimize(in.Main(UDM_ACCEPT_STEP));
}
BENCHMARK(BM_AcceptStep);

void BM_OutputValue(benchmark::State& state) {
    BenchInstance& in = Prepared(kAllLawsList, kAllLawsDs);
    in.call[0] = 8.0;
    for (auto _ : state) benchmark::DoNotOptimize(in.Main(UDM_OUTPUT_VALUE));
}
BENCHMARK(BM_OutputValue);

void OutputIndex(benchmark::State& state, const char* name) {
    BenchInstance& in = Prepared(kAllLawsList, kAllLawsDs);
    char text[16];
    std::snprintf(text, sizeof text, "%s", name);
    for (auto _ : state) benchmark::DoNotOptimize(in.Main(UDM_OUTPUT_INDEX, text));
}
void BM_OutputIndexFirst(benchmark::State& state) { OutputIndex(state, "dDACC"); }
void BM_OutputIndexLast(benchmark::State& state) { OutputIndex(state, "DS0"); }
BENCHMARK(BM_OutputIndexFirst);
BENCHMARK(BM_OutputIndexLast);

void BM_CreateFullList(benchmark::State& state) {
    BenchInstance in;
    const std::string list(kAllLawsList);
    std::vector<char> text(list.size() + 1);
    for (auto _ : state) {
        std::memcpy(text.data(), list.c_str(), list.size() + 1);  // create cuts it at the commas
        benchmark::DoNotOptimize(in.Main(UDM_CREATE, text.data()));
    }
}
BENCHMARK(BM_CreateFullList);

void BM_LifeCycle(benchmark::State& state) {
    BenchInstance in;
    const std::string list(kAllLawsList);
    std::vector<char> text(list.size() + 1);
    for (auto _ : state) {
        std::memcpy(text.data(), list.c_str(), list.size() + 1);
        in.Main(UDM_CREATE, text.data());
        in.Main(UDM_INITIALISE);
        in.SetValue(4, kAllLawsDs);
        in.Main(UDM_EVALUATE);
        in.Main(UDM_ACCEPT_STEP);
        in.call[0] = 8.0;
        in.Main(UDM_OUTPUT_VALUE);
        benchmark::DoNotOptimize(in.Main(UDM_RELEASE));
    }
}
BENCHMARK(BM_LifeCycle);

// The floor of every evaluation: what any element of this shape must do per call.
void BM_StampingFloor(benchmark::State& state) {
    BenchInstance in;
    for (auto _ : state) benchmark::DoNotOptimize(StampingFloor(in));
}
BENCHMARK(BM_StampingFloor);

// The transcendental calls of one all-laws evaluation, on its arguments.
void BM_LawMathFloor(benchmark::State& state) {
    static volatile LawMathArguments arguments;
    for (auto _ : state) benchmark::DoNotOptimize(LawMathFloor(arguments));
}
BENCHMARK(BM_LawMathFloor);

#if defined(TEVRAK_BENCH_HOST)
// The reference host's default scenario, simulated from start to end per iteration:
// simulated (accepted) steps per second of wall time.
void BM_HostDefaultScenario(benchmark::State& state) {
    tevrak_host::Scenario scenario;
    tevrak_host::ScenarioError problem;
    if (!tevrak_host::ParseScenario(tevrak_host::kDefaultScenarioText, "default scenario", scenario, problem)) {
        state.SkipWithError(problem.Text().c_str());
        return;
    }
    tevrak_host::PluginSession session;
    std::string error;
    if (!session.Open(TEVRAK_PLUGIN_PATH, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double steps = 0.0;
    for (auto _ : state) {
        tevrak_host::Simulation simulation;
        if (!simulation.Prepare(scenario, session, problem) || !simulation.Run()) {
            state.SkipWithError("the default scenario did not run to its end");
            break;
        }
        steps += static_cast<double>(simulation.result().stats.accepted);
        state.counters["steps"] = static_cast<double>(simulation.result().stats.accepted);
        state.counters["evaluations"] = static_cast<double>(simulation.result().stats.evaluations);
    }
    state.counters["steps_per_second"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
    UseBenchCallbacks();
}
BENCHMARK(BM_HostDefaultScenario)->Unit(benchmark::kMillisecond);
#endif

// Collects each benchmark's CPU time per iteration (the median when repetitions are run)
// for the ratios printed at the end. CPU time, because a shared machine deschedules.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                ns_[name] = run.GetAdjustedCPUTime();
                medians_[name] = true;
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !medians_[name]) {
                ns_[name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        const double stamping = Get("BM_StampingFloor");
        const double math = Get("BM_LawMathFloor");
        if (stamping <= 0.0) return;
        std::printf("\nratio to floor (target):\n");
        Ratio("BM_EvaluateLinear", stamping, 1.5);
        Ratio("BM_EvaluateAllLaws", stamping + math, 1.25);
        for (const char* name : {"BM_EvaluateCharacteristics", "BM_AcceptStep", "BM_OutputValue",
                                 "BM_OutputIndexFirst", "BM_OutputIndexLast", "BM_CreateFullList",
                                 "BM_LifeCycle"}) {
            Ratio(name, stamping, 0.0);
        }
    }

private:
    double Get(const std::string& name) const {
        const auto it = ns_.find(name);
        return it == ns_.end() ? 0.0 : it->second;
    }
    void Ratio(const char* name, double floor, double target) const {
        const double value = Get(name);
        if (value <= 0.0) return;
        if (target > 0.0) {
            std::printf("  %-28s %6.2f x floor (target %.2f): %s\n", name, value / floor, target,
                        value / floor <= target ? "met" : "MISSED");
        } else {
            std::printf("  %-28s %6.2f x stamping floor\n", name, value / floor);
        }
    }
    std::map<std::string, double> ns_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
