// Shared helpers of the host tests: a scenario run from a TOML text through the host's
// own session, network and integrator, and access to its recorded columns.
#ifndef TEVRAK_TESTS_HOST_HOST_TEST_SUPPORT_H
#define TEVRAK_TESTS_HOST_HOST_TEST_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_session.h"
#include "scenario.h"
#include "simulation.h"

namespace tevrak_host_test {

// One scenario, prepared and (by Run) simulated. The members stay alive together because
// the simulation refers to the scenario and the session.
struct ScenarioRun {
    tevrak_host::PluginSession session;
    tevrak_host::Scenario scenario;
    tevrak_host::Simulation simulation;
    tevrak_host::ScenarioError error;
    std::string open_error;

    // Reads the text and prepares the simulation; false with `error` (or `open_error`).
    bool Prepare(const std::string& text, const std::string& name = "test.toml") {
        if (!session.Open(TEVRAK_PLUGIN_PATH, open_error)) return false;
        if (!tevrak_host::ParseScenario(text, name, scenario, error)) return false;
        return simulation.Prepare(scenario, session, error);
    }

    const tevrak_host::SimulationResult& result() const { return simulation.result(); }

    // The recorded column of that name (time is "time"); fails the test when it is missing.
    std::vector<double> Column(const std::string& name) const {
        const tevrak_host::SimulationResult& r = result();
        std::size_t index = 0;
        bool found = name == "time";
        for (std::size_t i = 0; i < r.columns.size() && !found; ++i) {
            if (r.columns[i].name == name) {
                index = i + 1;
                found = true;
            }
        }
        EXPECT_TRUE(found) << "no recorded column " << name;
        std::vector<double> values;
        if (!found) return values;
        for (const std::vector<double>& row : r.rows) values.push_back(row[index]);
        return values;
    }
};

// Prepares and runs; a failure to prepare or to complete fails the test.
inline std::unique_ptr<ScenarioRun> RunScenario(const std::string& text) {
    auto run = std::make_unique<ScenarioRun>();
    if (!run->Prepare(text)) {
        ADD_FAILURE() << (run->open_error.empty() ? run->error.Text() : run->open_error);
        return run;
    }
    EXPECT_TRUE(run->simulation.Run()) << run->result().failure;
    return run;
}

}  // namespace tevrak_host_test

#endif
