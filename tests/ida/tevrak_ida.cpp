// tevrak-ida: a scenario of the reference host simulated with SUNDIALS IDA driving the
// element through its exports. Prints what the run took (steps, evaluations, refusals,
// time), the region changes and the energy balance; writes the trajectory as CSV; and
// compares the points of other runs' CSV files with this run.
//
//   tevrak-ida [SCENARIO] [--plugin PATH] [--tolerance T] [--csv FILE] [--against CSV ...]
//
// Exit codes: 0 success, 1 bad input or a run that failed, 2 a plug-in that does not load,
// 64 a wrong command line.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "ida_host.h"
#include "io/atomic_file.h"
#include "scenario/default_scenario.h"

namespace {

// Errors go to stderr, so the report on stdout can be redirected without them.
void PrintError(const std::string& text) { std::fprintf(stderr, "tevrak-ida: %s\n", text.c_str()); }

// The largest differences of DS and of the node velocities of `points` from `dense`.
void PrintComparison(const std::string& name, const tevrak_ida::Trajectory& points,
                     const tevrak_ida::Trajectory& dense, tevrak_host::Network& network,
                     const std::vector<tevrak_ida::TrackedRanges>& ranges) {
    // The direction of the comparison matters: `points` is taken only at its own rows, while
    // `dense` is interpolated to those times. So `points` may be sparse, and `dense` should be the
    // run with every accepted point.
    std::printf("  %s against this run (%zu points):\n", name.c_str(), points.rows.size());
    std::string error;
    for (const tevrak_host::NetworkInstance& instance : network.instances()) {
        const std::string prefix = instance.element->name() + ".";
        tevrak_ida::Difference d;
        // DV is the time derivative of DS, so it can serve as the slope for the cubic
        // interpolation. When either run lacks a needed column the call returns false and the line
        // for this instance is left out, which lets a CSV with few recorded quantities still be
        // compared.
        if (tevrak_ida::LargestDifference(points, dense, prefix + "DS", prefix + "DV", d, error)) {
            std::printf("    %-14s largest difference %.3g m at t = %.6g s (peak %.3g m)\n", (prefix + "DS").c_str(),
                        d.largest, d.time, d.peak);
        }
    }
    for (const tevrak_host::NetworkNode& node : network.nodes()) {
        // An imposed velocity is prescribed by the scenario rather than solved for, so its
        // difference would say nothing about the solvers.
        if (node.imposed != nullptr) continue;
        tevrak_ida::Difference d;
        const std::string v = node.name + ".v";
        // Only a node with mass is compared with its acceleration as the slope. For a massless
        // node the empty name selects linear interpolation between the points of `dense`.
        if (tevrak_ida::LargestDifference(points, dense, v, node.mass > 0.0 ? node.name + ".a" : "", d, error)) {
            std::printf("    %-14s largest difference %.3g m/s at t = %.6g s (peak %.3g m/s)\n", v.c_str(), d.largest,
                        d.time, d.peak);
        }
    }
    std::vector<tevrak_ida::RegionChange> mine, theirs;
    // This run is examined first, so if both lack a column the message printed below concerns this
    // run.
    if (tevrak_ida::RegionChanges(dense, ranges, mine, error) &&
        tevrak_ida::RegionChanges(points, ranges, theirs, error)) {
        // The sequences must match in length and then entry by entry; the loop stops at the first
        // mismatch. Times do not decide sameness, they only feed `largest`. For example, changes
        // at 0.100 s and 0.250 s here against 0.101 s and 0.249 s there are the same sequence,
        // 0.001 s apart at most.
        bool same = mine.size() == theirs.size();
        double largest = 0.0;
        for (std::size_t i = 0; same && i < mine.size(); ++i) {
            same = mine[i].instance == theirs[i].instance && mine[i].second_step == theirs[i].second_step &&
                   mine[i].from == theirs[i].from && mine[i].to == theirs[i].to;
            largest = std::max(largest, std::abs(mine[i].time - theirs[i].time));
        }
        if (same) {
            std::printf("    region changes: the same %zu, times within %.3g s\n", mine.size(), largest);
        } else {
            std::printf("    region changes: %zu here, %zu there, not the same sequence\n", mine.size(), theirs.size());
        }
    } else {
        std::printf("    region changes: %s\n", error.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"tevrak-ida: a scenario of the reference host simulated with SUNDIALS IDA, which drives the element "
                 "through its five exports. Prints the steps, evaluations and refusals, the region changes and the "
                 "energy balance of the run."};
    app.name("tevrak-ida");
    std::string scenario_path;
    std::string plugin_path = TEVRAK_PLUGIN_PATH;
    std::string csv_path;
    std::vector<std::string> against;
    // Zero stands for "not given". The PositiveNumber check below refuses a zero from the command
    // line, so the two cases cannot be confused.
    double tolerance = 0.0;
    bool list_changes = false;
    app.add_option("scenario", scenario_path, "the scenario file (default: the built-in drivetrain)")
        ->type_name("SCENARIO");
    app.add_option("--plugin", plugin_path, "the plug-in library")->type_name("PATH")->capture_default_str();
    app.add_option("--tolerance", tolerance, "the relative tolerance instead of the scenario's")
        ->type_name("T")
        ->check(CLI::PositiveNumber);
    app.add_option("--csv", csv_path, "write the trajectory (every accepted point) to FILE")->type_name("FILE");
    // The option fills a vector, so several files can be given, and they are reported in the order
    // of the command line.
    app.add_option("--against", against,
                   "compare the points of another run's CSV (the reference host's, or this program's) with this run")
        ->type_name("CSV");
    app.add_flag("--changes", list_changes, "list every region change");
    // What a host must do, each switched off to show what goes wrong without it.
    tevrak_ida::IdaSettings defaults;
    // The starting values come from IdaSettings itself, so the defaults that the help text
    // captures stay equal to those of the library when someone changes them there.
    int max_convergence_failures = defaults.max_convergence_failures;
    double own_min_step = defaults.own_min_step;
    // These three flags switch something off, so they start false and are negated when copied into
    // the settings. With no flag given, all three settings end up true.
    bool ida_jacobian = false;
    bool plain_weights = false;
    bool unweighted_imposed = false;
    long max_steps = defaults.max_steps;
    app.add_option("--max-steps", max_steps, "stop a run that needs more steps")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--max-convergence-failures", max_convergence_failures,
                   "IDA's convergence failures per step, refusals included")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--own-min-step", own_min_step, "IDA's smallest step as a fraction of the element's hmin")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1e3));
    app.add_flag("--ida-jacobian", ida_jacobian,
                 "let IDA form the Jacobian by its own difference quotients of the whole residual");
    app.add_flag("--plain-weights", plain_weights,
                 "IDA's error weights without the factor sqrt(n) (its root mean square against the host's largest "
                 "error)");
    app.add_flag("--unweighted-imposed", unweighted_imposed,
                 "leave the equations of imposed velocities unweighted in the linear solve");
    app.footer("Exit codes: 0 success, 1 bad input or a run that failed, 2 a plug-in that does not load, 64 a wrong "
               "command line.");
    // CLI11 also throws for --help, and exit() then prints the help and returns 0. Its other codes
    // vary with the kind of error, so they are all mapped to the single documented code 64.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 64;
    }

    tevrak_host::Scenario scenario;
    tevrak_host::ScenarioError problem;
    // Without a path the built-in text is parsed, with a descriptive name in place of a file name.
    // Both branches fill the same `scenario` and `problem`, so what follows does not depend on the
    // source.
    const bool read = scenario_path.empty()
                          ? tevrak_host::ParseScenario(tevrak_host::kDefaultScenarioText, "built-in drivetrain scenario",
                                                       scenario, problem)
                          : tevrak_host::ReadScenarioFile(scenario_path, scenario, problem);
    if (!read) {
        PrintError(problem.Text());
        return 1;
    }
    // The other runs are read before the simulation, so a mistyped path ends the program at once
    // and not after a long run. others[i] belongs to against[i], which the comparison at the end
    // relies on for the names.
    std::vector<tevrak_ida::Trajectory> others(against.size());
    for (std::size_t i = 0; i < against.size(); ++i) {
        std::string error;
        if (!tevrak_ida::ReadCsv(against[i], others[i], error)) {
            PrintError(error);
            return 1;
        }
    }
    tevrak_host::PluginSession session;
    std::string error;
    // This is the one failure with exit code 2, so a script can tell a plug-in that does not load
    // from a bad scenario.
    if (!session.Open(plugin_path, error)) {
        PrintError(error);
        return 2;
    }
    // The scenario's solver table gives the base and the command line is laid over it, so this
    // call must come before the assignments below or it would overwrite them.
    tevrak_ida::IdaSettings settings = tevrak_ida::IdaSettingsFromScenario(scenario.solver);
    if (tolerance > 0.0) settings.tolerance = tolerance;
    settings.max_convergence_failures = max_convergence_failures;
    settings.max_steps = max_steps;
    settings.own_min_step = own_min_step;
    settings.host_jacobian = !ida_jacobian;
    settings.rms_weights = !plain_weights;
    settings.weigh_imposed = !unweighted_imposed;
    // The host is declared after the scenario and the session that Prepare receives. Locals are
    // destroyed in reverse order, so both outlive it; keep this order when moving declarations.
    tevrak_ida::IdaHost host;
    if (!host.Prepare(scenario, session, settings, problem)) {
        PrintError(problem.Text());
        return 1;
    }
    // A failed run does not return here. The statistics, the comparisons and the CSV of the part
    // that was reached are still produced, as they help to find the cause; `completed` is kept for
    // the exit code.
    const bool completed = host.Run(error);
    const tevrak_ida::IdaStats& s = host.stats();
    const tevrak_ida::Trajectory& trajectory = host.trajectory();
    // Column 0 is the time, so the last row tells how far the run came. A run that failed before
    // storing a point has no rows and reports 0.
    const double reached = trajectory.rows.empty() ? 0.0 : trajectory.rows.back()[0];
    std::printf("tevrak-ida: %s (tolerance %g)\n", scenario.title.empty() ? scenario.file.c_str() : scenario.title.c_str(),
                settings.tolerance);
    if (completed) {
        std::printf("simulated to t = %g s in %.3f s of computing\n", reached, s.wall_seconds);
    } else {
        std::printf("FAILED at t = %g s: %s\n", reached, error.c_str());
    }
    std::printf("  steps accepted %ld, failed error tests %ld, convergence failures %ld\n", s.steps,
                s.error_test_failures, s.convergence_failures);
    std::printf("  refusals by the element %ld (of %ld residuals, at most %ld in one step), at an accepted point %ld\n",
                s.refusals, s.residuals, s.most_refusals, s.late_refusals);
    std::printf("  Jacobians %ld with %ld probes, of them %ld refused (%ld columns left to the stamps)\n", s.jacobians,
                s.probes, s.probe_refusals, s.probes_refused);
    std::printf("  evaluations %ld, restarts at changes of the sources %ld\n", s.evaluations, s.restarts);
    std::printf("  smallest step %g s at t = %g s, largest %g s\n", s.smallest_step, s.smallest_step_time,
                s.largest_step);
    std::vector<tevrak_ida::RegionChange> changes;
    // `error` is reused here and below. That is harmless because the reason of a failed run has
    // already been printed, and success is held in `completed`, not in the text.
    if (tevrak_ida::RegionChanges(trajectory, host.ranges(), changes, error)) {
        std::printf("  region changes %zu\n", changes.size());
        if (list_changes) {
            for (const tevrak_ida::RegionChange& c : changes) std::printf("    %s\n", tevrak_ida::RegionChangeText(c).c_str());
        }
    }
    // These are the terms as they stand at the last point, so after a failed run they describe the
    // part up to the failure.
    const tevrak_ida::EnergyTerms& e = host.energy().terms();
    std::printf("  energy: kinetic %.6g J, springs %.6g J, element spring work %.6g J, dampers %.6g J, element "
                "dissipated %.6g J,\n          sources %.6g J, external force %.6g J, at the start %.6g J\n",
                e.kinetic, e.host_springs, e.element_spring_work, e.host_damper_work, e.element_dissipated_work,
                e.source_work, e.external_work, e.initial);
    // Both figures are needed: a balance that opens during the run may close again by the end. The
    // scale gives the size to judge them by, for 0.001 J means little against 1000 J and much
    // against 0.01 J.
    std::printf("  energy balance: open by %.3g J at the end, at most %.3g J (t = %g s), of a scale of %.6g J\n",
                e.Residual(), host.energy().largest_residual(), host.energy().largest_residual_time(),
                host.energy().scale());
    // If this run stopped early, points of the other run beyond its last time are left out of the
    // largest differences. The region changes are compared over the whole of both runs, so they
    // may then differ in number.
    for (std::size_t i = 0; i < others.size(); ++i) {
        PrintComparison(against[i], others[i], trajectory, host.network(), host.ranges());
    }
    // A run without a single point writes no file, so an existing CSV at that path is left as it
    // was. A failed write returns 1 even when the simulation itself succeeded.
    if (!csv_path.empty() && !trajectory.rows.empty()) {
        if (!tevrak_host::WriteFileAtomically(csv_path, tevrak_ida::CsvText(trajectory), error)) {
            PrintError(error);
            return 1;
        }
        std::printf("  wrote %s\n", csv_path.c_str());
    }
    const std::vector<tevrak_host::ElementMessage>& messages = session.messages();
    std::printf("  messages from the element %zu\n", messages.size());
    // An incomplete run ends with 1 even though its report and CSV were written.
    return completed ? 0 : 1;
}
