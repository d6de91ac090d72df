// Work for accuracy: the global error of a run against its accepted steps, for the
// reference host at its largest orders 5 (the default) and 2, and for SUNDIALS IDA driving
// the element (tests/ida), over a range of tolerances, on three problems:
//
//   free vibration  1 kg on the linear element (C = 1e4 N/m, KVSC = 4 Ns/m, DS0 = 1 mm)
//                   for 0.5 s, against its closed form;
//   contact pull    examples/contact_pull.toml, a mass into a damped contact and out;
//   drivetrain      examples/drivetrain.toml, the default run: backlash, second step,
//                   change checks;
//
// the examples against a reference run of the host at tolerance 1e-12 (the drivetrain at
// 1e-11), two decades below the tightest tolerance compared. The error is the
// largest difference of a node's position from the closed form or the reference over the
// run's accepted points (the reference interpolated by cubic Hermite polynomials on its
// positions and velocities); every run has the absolute tolerance 1e-15.
//
//   tevrak_bench_accuracy [--data FILE] [--quick]
//
// prints a table of every run and the steps each solver needs for 1e-8 and 1e-9 m
// (interpolated in log-log between the tolerances around it); --data writes the points for
// bench/work_precision.gp; --quick runs a few tolerances only.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ida_host.h"
#include "io/atomic_file.h"
#include "scenario/scenario.h"
#include "session/plugin_session.h"
#include "solver/simulation.h"

namespace {

constexpr double kAbsoluteTolerance = 1e-15;
constexpr double kTargets[] = {1e-8, 1e-9};  // [m], the errors the steps are compared at

// The positions and velocities of the nodes with mass at every accepted point.
struct Path {
    std::vector<double> t;
    std::vector<std::vector<double>> x, v;  // per point, per node
};

struct Run {
    bool ok = false;
    long steps = 0;
    double seconds = 0.0;
    Path path;
    std::string error;
};

bool ReadScenario(const std::string& text, const std::string& name, tevrak_host::Scenario& scenario, std::string& error) {
    tevrak_host::ScenarioError problem;
    if (!tevrak_host::ParseScenario(text, name, scenario, problem)) {
        error = problem.Text();
        return false;
    }
    return true;
}

Run RunHost(const std::string& text, double tolerance, int order) {
    Run run;
    tevrak_host::PluginSession session;
    tevrak_host::Scenario scenario;
    if (!session.Open(TEVRAK_PLUGIN_PATH, run.error) || !ReadScenario(text, "case.toml", scenario, run.error)) return run;
    scenario.solver.tolerance = tolerance;
    scenario.solver.absolute_tolerance = kAbsoluteTolerance;
    scenario.solver.max_order = order;
    tevrak_host::Simulation simulation;
    tevrak_host::ScenarioError problem;
    if (!simulation.Prepare(scenario, session, problem)) {
        run.error = problem.Text();
        return run;
    }
    simulation.on_row = [](const std::vector<double>&) {};
    tevrak_host::Integrator& integrator = simulation.integrator();
    const tevrak_host::Network& network = simulation.network();
    auto simulation_sees = integrator.on_accepted;
    Path& path = run.path;
    integrator.on_accepted = [&](const tevrak_host::SolutionPoint& p, const tevrak_host::StepRecord& s) {
        path.t.push_back(p.time);
        path.x.emplace_back();
        path.v.emplace_back();
        for (const tevrak_host::NetworkNode& node : network.nodes()) {
            if (node.mass <= 0.0) continue;
            path.x.back().push_back(p.x[node.position]);
            path.v.back().push_back(p.x[node.velocity]);
        }
        simulation_sees(p, s);
    };
    const auto start = std::chrono::steady_clock::now();
    run.ok = simulation.Run();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!run.ok) run.error = simulation.result().failure;
    run.steps = simulation.result().stats.accepted;
    return run;
}

Run RunIda(const std::string& text, double tolerance) {
    Run run;
    tevrak_host::PluginSession session;
    tevrak_host::Scenario scenario;
    if (!session.Open(TEVRAK_PLUGIN_PATH, run.error) || !ReadScenario(text, "case.toml", scenario, run.error)) return run;
    tevrak_ida::IdaSettings settings = tevrak_ida::IdaSettingsFromScenario(scenario.solver);
    settings.tolerance = tolerance;
    settings.absolute_tolerance = kAbsoluteTolerance;
    settings.max_steps = 10000000;
    tevrak_ida::IdaHost host;
    tevrak_host::ScenarioError problem;
    if (!host.Prepare(scenario, session, settings, problem)) {
        run.error = problem.Text();
        return run;
    }
    const auto start = std::chrono::steady_clock::now();
    run.ok = host.Run(run.error);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.steps = host.stats().steps;
    const tevrak_ida::Trajectory& trajectory = host.trajectory();
    std::vector<std::pair<long, long>> columns;
    for (const tevrak_host::NetworkNode& node : host.network().nodes()) {
        if (node.mass > 0.0) columns.emplace_back(trajectory.Column(node.name + ".x"), trajectory.Column(node.name + ".v"));
    }
    for (const std::vector<double>& row : trajectory.rows) {
        run.path.t.push_back(row[0]);
        run.path.x.emplace_back();
        run.path.v.emplace_back();
        for (const auto& [x, v] : columns) {
            run.path.x.back().push_back(row[static_cast<std::size_t>(x)]);
            run.path.v.back().push_back(row[static_cast<std::size_t>(v)]);
        }
    }
    return run;
}

// The exact positions of a problem at a time, for each node with mass.
struct Exact {
    virtual ~Exact() = default;
    virtual void At(double t, std::vector<double>& x) const = 0;
};

// The free vibration: the mass's position is DS - DS0 (it starts at 0, the fixed node is TR2).
struct FreeVibration : Exact {
    void At(double t, std::vector<double>& x) const override {
        const double omega0 = 100.0, zeta = 0.02, omega_d = omega0 * std::sqrt(1.0 - zeta * zeta);
        x.assign(1, 1e-3 * std::exp(-zeta * omega0 * t) *
                            (std::cos(omega_d * t) + zeta * omega0 / omega_d * std::sin(omega_d * t)) -
                        1e-3);
    }
};

// A reference run, interpolated by the cubic Hermite polynomial on each interval.
struct Reference : Exact {
    Path path;
    void At(double t, std::vector<double>& x) const override {
        const std::vector<double>& ts = path.t;
        std::size_t i = static_cast<std::size_t>(std::upper_bound(ts.begin(), ts.end(), t) - ts.begin());
        i = std::clamp<std::size_t>(i, 1, ts.size() - 1) - 1;
        const double h = ts[i + 1] - ts[i];
        const double s = h > 0.0 ? (t - ts[i]) / h : 0.0;
        const double h00 = (1.0 + 2.0 * s) * (1.0 - s) * (1.0 - s), h10 = s * (1.0 - s) * (1.0 - s);
        const double h01 = s * s * (3.0 - 2.0 * s), h11 = s * s * (s - 1.0);
        x.resize(path.x[i].size());
        for (std::size_t k = 0; k < x.size(); ++k) {
            x[k] = h00 * path.x[i][k] + h10 * h * path.v[i][k] + h01 * path.x[i + 1][k] + h11 * h * path.v[i + 1][k];
        }
    }
};

double LargestError(const Path& path, const Exact& exact) {
    double largest = 0.0;
    std::vector<double> x;
    for (std::size_t i = 0; i < path.t.size(); ++i) {
        exact.At(path.t[i], x);
        for (std::size_t k = 0; k < x.size() && k < path.x[i].size(); ++k) {
            largest = std::fmax(largest, std::fabs(path.x[i][k] - x[k]));
        }
    }
    return largest;
}

struct Point {
    double tolerance = 0.0;
    long steps = 0;
    double error = 0.0;
};

// The steps for the error `target`, in log-log between the first pair of points around it.
double StepsFor(const std::vector<Point>& points, double target) {
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Point& a = points[i];
        const Point& b = points[i + 1];
        if (a.error >= target && b.error <= target && a.error > b.error) {
            const double f = std::log(a.error / target) / std::log(a.error / b.error);
            return std::exp(std::log(static_cast<double>(a.steps)) +
                            f * std::log(static_cast<double>(b.steps) / static_cast<double>(a.steps)));
        }
    }
    return -1.0;
}

std::string FreeVibrationText() {
    return "title = \"free vibration\"\n[solver]\nend_time = 0.5\nmax_step = 1e-2\nmin_step = 1e-12\n"
           "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\n"
           "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
           "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n"
           "[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"m\"\ntr2 = \"ground\"\n"
           "set = { C = 1e4, KVSC = 4, DS0 = 1e-3 }\n"
           "[output]\nrecord = [\"e.DS\"]\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string data_path;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            data_path = argv[++i];
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: tevrak_bench_accuracy [--data FILE] [--quick]\n");
            return 64;
        }
    }
    struct Case {
        const char* name;
        std::string text;
        double loosest, tightest, reference;  // tolerances; the reference run's (0: the closed form)
    };
    std::vector<Case> cases = {{"free vibration", FreeVibrationText(), 1e-3, 1e-12, 0.0}};
    for (const char* example : {"contact_pull", "drivetrain"}) {
        std::string text, error;
        if (!tevrak_host::ReadWholeFile(std::string(TEVRAK_SOURCE_DIR) + "/examples/" + example + ".toml", text, error)) {
            std::fprintf(stderr, "tevrak_bench_accuracy: %s\n", error.c_str());
            return 1;
        }
        // The tightest tolerance at which the host's Newton iteration still converges at every
        // contact (its updates must fall below a thousandth of the error weights).
        const bool drivetrain = std::strcmp(example, "drivetrain") == 0;
        cases.push_back({drivetrain ? "drivetrain" : "contact pull", text, 1e-3, 1e-9, drivetrain ? 1e-11 : 1e-12});
    }
    struct Solver {
        const char* name;
        int order;  // 0: IDA
    };
    const Solver solvers[] = {{"host, order 5", 5}, {"host, order 2", 2}, {"IDA", 0}};
    std::string data = "# tevrak_bench_accuracy: case, solver, tolerance, accepted steps, largest position error [m]\n";
    std::printf("%-15s %-14s %9s %9s %11s %8s\n", "case", "solver", "tolerance", "steps", "error [m]", "time [s]");
    std::vector<std::string> summary;
    for (const Case& c : cases) {
        std::unique_ptr<Exact> exact;
        if (c.reference == 0.0) {
            exact = std::make_unique<FreeVibration>();
        } else {
            Run reference = RunHost(c.text, c.reference, 5);
            if (!reference.ok) {
                std::fprintf(stderr, "tevrak_bench_accuracy: the reference run of %s: %s\n", c.name, reference.error.c_str());
                return 1;
            }
            auto r = std::make_unique<Reference>();
            r->path = std::move(reference.path);
            exact = std::move(r);
        }
        std::vector<std::vector<Point>> runs;
        for (const Solver& s : solvers) {
            std::vector<Point> points;
            for (double tolerance = c.loosest; tolerance >= c.tightest * 0.999; tolerance /= quick ? 100.0 : 10.0) {
                const Run run = s.order > 0 ? RunHost(c.text, tolerance, s.order) : RunIda(c.text, tolerance);
                if (!run.ok) {
                    std::printf("%-15s %-14s %9.0e failed: %s\n", c.name, s.name, tolerance, run.error.c_str());
                    continue;
                }
                const Point p{tolerance, run.steps, LargestError(run.path, *exact)};
                points.push_back(p);
                std::printf("%-15s %-14s %9.0e %9ld %11.3g %8.3f\n", c.name, s.name, tolerance, p.steps, p.error, run.seconds);
                std::fflush(stdout);
            }
            data += "# " + std::string(c.name) + ", " + s.name + "\n";
            for (const Point& p : points) {
                char text[96];
                std::snprintf(text, sizeof text, "%.0e %ld %.6g\n", p.tolerance, p.steps, p.error);
                data += text;
            }
            data += "\n\n";
            runs.push_back(std::move(points));
        }
        std::string line;
        for (const double target : kTargets) {
            char text[96];
            std::snprintf(text, sizeof text, "%s: steps for %.0e m:", c.name, target);
            line += text;
            for (std::size_t k = 0; k < runs.size(); ++k) {
                const double steps = StepsFor(runs[k], target);
                std::snprintf(text, sizeof text, steps > 0.0 ? " %s %.0f," : " %s not reached,", solvers[k].name, steps);
                line += text;
            }
            const double host5 = StepsFor(runs[0], target), ida = StepsFor(runs[2], target);
            if (host5 > 0.0 && ida > 0.0) {
                std::snprintf(text, sizeof text, " host (order 5) / IDA %.2f", host5 / ida);
                line += text;
            }
            line += "\n";
        }
        summary.push_back(line);
    }
    for (const std::string& line : summary) std::printf("%s", line.c_str());
    if (!data_path.empty()) {
        std::string error;
        if (!tevrak_host::WriteFileAtomically(data_path, data, error)) {
            std::fprintf(stderr, "tevrak_bench_accuracy: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
