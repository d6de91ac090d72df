// Cases per second of `tevrak-host study` against the number of runs at once (-j): a grid
// of 48 cases of the built-in drivetrain, each a child run of the host, for -j 1, 2, 4, ...
// up to the processors of the machine.
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "os/os.h"

namespace {

constexpr int kCases = 48;  // 12 stiffnesses x 4 backlash limits

void BM_StudyCases(benchmark::State& state) {
    const std::string jobs = std::to_string(state.range(0));
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("tevrak-study-bench-" + std::to_string(tevrak_host::os::ProcessId()));
    const std::vector<std::string> arguments = {"study",   "--vary", "gear.C=1e5:4e5:12:log", "--vary",
                                                "gear.DSBKLU=0.5m:1.4m:4", "--no-plot", "-j", jobs, "--out",
                                                out.string()};
    const std::string log = out.string() + ".log";
    for (auto _ : state) {
        const tevrak_host::os::ProgramRun run = tevrak_host::os::RunProgram(TEVRAK_HOST_PATH, arguments, log);
        if (run.status != tevrak_host::os::ProgramRun::Status::Exited || run.exit_code != 0) {
            state.SkipWithError("the study failed");
            break;
        }
    }
    state.counters["cases_per_s"] = benchmark::Counter(static_cast<double>(kCases) * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    std::filesystem::remove_all(out);
    std::filesystem::remove(log);
}

void Jobs(benchmark::internal::Benchmark* b) {
    const int processors = tevrak_host::os::ProcessorCount();
    for (int j = 1; j < processors; j *= 2) b->Arg(j);
    b->Arg(processors);
}

BENCHMARK(BM_StudyCases)->Apply(Jobs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
