// What the frequency commands (modes, frf) share: the operating-point options, the
// scenario prepared for a linearisation, and the lines that say how each instance of the
// element was linearised.
#ifndef TEVRAK_HOST_COMMANDS_FREQUENCY_COMMON_H
#define TEVRAK_HOST_COMMANDS_FREQUENCY_COMMON_H

#include <cstdio>
#include <string>

#include "commands/commands.h"
#include "frequency/linear_model.h"
#include "io/number_text.h"
#include "solver/simulation.h"

namespace tevrak_host::commands {

struct OperatingOptions {
    std::string at = "start";
    std::string region = "point";
};

inline void AddOperatingOptions(CLI::App& command, OperatingOptions& options) {
    TakesTimeOrWord(
        command
            .add_option("--at", options.at,
                        "the operating point: the start, the static equilibrium under the sources at t = 0, "
                        "or the state of the run at TIME")
            ->type_name("start|static|TIME")
            ->capture_default_str(),
        {"start", "static"}, "takes start, static or a time above 0");
    command
        .add_option("--region", options.region,
                    "point: each instance linearised where the point puts it; contact: an instance inside its "
                    "backlash gap linearised just beyond the nearer limit, in contact")
        ->type_name("point|contact")
        ->check(CLI::IsMember({"point", "contact"}).description(""))
        ->capture_default_str();
}

// The scenario, session and simulation of one linearisation, kept alive together.
struct LinearisedScenario {
    Scenario scenario;
    PluginSession session;
    Simulation simulation;
    frequency::LinearModel model;
};

// Reads the scenario (the built-in drivetrain for ""), opens the plug-in and linearises;
// prints what went wrong and returns the exit code, or 0.
inline int LineariseScenario(const GlobalOptions& global, const std::string& path, const OperatingOptions& options,
                             LinearisedScenario& run) {
    frequency::OperatingPointRequest request;
    frequency::ParseOperatingPoint(options.at, request);
    request.contact = options.region == "contact";
    if (!ReadScenarioOrDefault(path, run.scenario)) return kExitFailure;
    if (request.kind == frequency::OperatingKind::Time) run.scenario.solver.end_time = request.time;
    if (!OpenPlugin(run.session, global.plugin_path)) return kExitPlugin;
    ScenarioError problem;
    if (!run.simulation.Prepare(run.scenario, run.session, problem)) {
        PrintError(problem.Text());
        return kExitFailure;
    }
    std::string error;
    if (!frequency::Linearise(run.simulation, run.scenario, request, run.model, error)) {
        PrintError(error);
        return kExitFailure;
    }
    return 0;
}

// The operating point in words, with the instances --region contact moved: "the start,
// 'gear' in contact".
inline std::string PointText(const frequency::LinearModel& model) {
    std::string text = model.at;
    for (const frequency::InstanceLinearisation& lin : model.instances) {
        if (lin.moved_to_contact) text += ", '" + lin.name + "' in contact";
    }
    return text;
}

// "  gear: in the backlash gap at DS = 0 m, DV = 0 m/s: 0 N/m, 2 Ns/m", one per instance.
inline void PrintLinearisation(const frequency::LinearModel& model) {
    bool gap = false;
    for (const frequency::InstanceLinearisation& lin : model.instances) {
        std::printf("  %s: %s at DS = %s m, DV = %s m/s: stiffness %s N/m, damping %s Ns/m\n", lin.name.c_str(),
                    lin.region.c_str(), ShortNumberText(lin.ds).c_str(), ShortNumberText(lin.dv).c_str(),
                    ShortNumberText(lin.stiffness).c_str(), ShortNumberText(lin.damping).c_str());
        if (lin.moved_to_contact) {
            std::printf("    (moved there by --region contact from DS = %s m, inside the gap)\n",
                        ShortNumberText(lin.moved_from).c_str());
        }
        gap = gap || lin.region == "in the backlash gap";
    }
    if (gap) {
        std::printf("  an instance in its gap has the gap's stiffness (CBKL); --region contact linearises it in "
                    "contact\n");
    }
    if (model.element_messages > 0) {
        std::printf("  messages from the element while probing: %ld\n", model.element_messages);
    }
}

}  // namespace tevrak_host::commands

#endif
