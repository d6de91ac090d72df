// The reference host's time per step against the size of the network: a chain of N masses
// of 1 kg, each tied to the one before it (the first to the fixed node) by 1e6 N/m and
// 10 Ns/m, as the host's own spring and damper or as an instance of the element, pushed at
// its far end by a force that rises to 100 N in 5 ms. Each iteration is one step attempt
// of the host's integrator with the step its error control proposes, with everything a
// run does around it (the element's calls, the accept of every instance, reading what the
// summary reports); one quantity is recorded. Every size takes the same first 40 attempts
// from the start (the same steps: the wave has not reached the far end of any chain), five
// times over. Reported besides the time: the unknowns, the
// entries of the Newton matrix and of its sparse LU factors (both proportional to N), and
// how many attempts needed a new factorisation. And the time to read and prepare such a
// chain, against its size.
#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>

#include "scenario/scenario.h"
#include "session/plugin_session.h"
#include "solver/integrator.h"
#include "solver/simulation.h"

namespace {

std::string Chain(int nodes, bool elements) {
    std::string text =
        "[solver]\nend_time = 1\nmax_step = 1e-4\nmin_step = 1e-9\ntolerance = 1e-4\n"
        "[[node]]\nname = \"ground\"\n[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n";
    for (int i = 0; i < nodes; ++i) {
        const std::string node = "n" + std::to_string(i);
        const std::string before = i == 0 ? "ground" : "n" + std::to_string(i - 1);
        text += "[[node]]\nname = \"" + node + "\"\n[[element]]\nkind = \"mass\"\nnode = \"" + node + "\"\nmass = 1\n";
        if (elements) {
            text += "[[element]]\nkind = \"rigidity\"\nname = \"k" + std::to_string(i) + "\"\ntr1 = \"" + node +
                    "\"\ntr2 = \"" + before + "\"\nparameters = \"1e6,10\"\n";
        } else {
            text += "[[element]]\nkind = \"spring\"\na = \"" + node + "\"\nb = \"" + before + "\"\nstiffness = 1e6\n" +
                    "[[element]]\nkind = \"damper\"\na = \"" + node + "\"\nb = \"" + before + "\"\ncoefficient = 10\n";
        }
    }
    const std::string last = "n" + std::to_string(nodes - 1);
    text += "[[element]]\nkind = \"force\"\nnode = \"" + last +
            "\"\nforce = { kind = \"ramp\", start = 0, duration = 0.005, from = 0, to = 100 }\n"
            "[output]\nrecord = [\"" + last + ".x\"]\nplot = [[\"" + last + ".x\"]]\n";
    return text;
}

void BM_ChainStep(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const bool elements = state.range(1) != 0;
    tevrak_host::PluginSession session;
    tevrak_host::Scenario scenario;
    tevrak_host::ScenarioError problem;
    tevrak_host::Simulation simulation;
    std::string error;
    if (!session.Open(TEVRAK_PLUGIN_PATH, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (!tevrak_host::ParseScenario(Chain(nodes, elements), "chain", scenario, problem) ||
        !simulation.Prepare(scenario, session, problem)) {
        state.SkipWithError(problem.Text().c_str());
        return;
    }
    tevrak_host::Integrator& integrator = simulation.integrator();
    if (!integrator.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const tevrak_host::SolverSettings& settings = integrator.settings();
    double h = 1e-5;
    long attempts = 0;
    for (auto _ : state) {
        const tevrak_host::Integrator::Attempt attempt = integrator.TryStep(h);
        ++attempts;
        switch (attempt.outcome) {
            case tevrak_host::Integrator::Outcome::Accepted:
            case tevrak_host::Integrator::Outcome::ErrorTest: h = attempt.proposal; break;
            case tevrak_host::Integrator::Outcome::StepRequest: h = attempt.request.requested_step; break;
            case tevrak_host::Integrator::Outcome::NoConvergence: h *= 0.5; break;
            case tevrak_host::Integrator::Outcome::Failed: state.SkipWithError(attempt.message.c_str()); return;
        }
        h = std::clamp(h, settings.min_step, settings.max_step);
    }
    const tevrak_host::Network& network = simulation.network();
    state.counters["unknowns"] = static_cast<double>(network.size());
    state.counters["matrix_entries"] = static_cast<double>(network.pattern().entries());
    state.counters["factor_entries"] = static_cast<double>(integrator.solver().factor_entries());
    const double per_attempt = 1.0 / static_cast<double>(std::max(1L, attempts));
    state.counters["refactorised"] = static_cast<double>(integrator.stats().factorisations) * per_attempt;
    state.counters["iterations"] = static_cast<double>(integrator.stats().iterations) * per_attempt;
}
BENCHMARK(BM_ChainStep)
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}})
    ->ArgNames({"nodes", "elements"})
    ->Iterations(40)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Reading a scenario and preparing its network against its size, the same chain of the
// element: names are indexed once, so the time grows about linearly with the nodes.
void BM_ChainRead(benchmark::State& state) {
    const std::string text = Chain(static_cast<int>(state.range(0)), true);
    tevrak_host::PluginSession session;
    std::string error;
    if (!session.Open(TEVRAK_PLUGIN_PATH, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        tevrak_host::Scenario scenario;
        tevrak_host::ScenarioError problem;
        tevrak_host::Simulation simulation;
        if (!tevrak_host::ParseScenario(text, "chain", scenario, problem) ||
            !simulation.Prepare(scenario, session, problem)) {
            state.SkipWithError(problem.Text().c_str());
            return;
        }
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_ChainRead)
    ->RangeMultiplier(4)
    ->Range(3125, 200000)
    ->ArgName("nodes")
    ->Iterations(1)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
