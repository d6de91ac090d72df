// The element driven by IDA against the reference host, on every example, both at the
// example's tolerance and at a hundredth of it: the same sequence of backlash and second-step
// region changes; DS and the node velocities within twice the sum of the two runs' global
// errors, each estimated by the same solver at the tighter tolerance; the whole-network energy
// balance of the IDA runs closed within a bound derived from the tolerance. The reference host
// runs as the built tevrak-host, on the example with the quantities the comparison needs
// recorded; its CSV is read back by column names.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ida_host.h"
#include "io/atomic_file.h"
#include "os/os.h"

namespace {

using tevrak_ida::Difference;
using tevrak_ida::IdaHost;
using tevrak_ida::RegionChange;
using tevrak_ida::Trajectory;

// The tighter tolerance at which each solver's global error is estimated.
constexpr double kTighter = 0.01;
// The energy balance of an exact solution closes. The solver's local errors, each within the
// tolerance, open it: BDF methods lose energy where they damp an oscillation numerically, and
// that adds up over the run. The bound allows 100 tolerances of the energy scale (measured on
// the examples: at most 35), plus the estimated error of the work integrals.
constexpr double kEnergyAllowance = 100.0;

std::string ExamplePath(const std::string& name) { return std::string(TEVRAK_SOURCE_DIR) + "/examples/" + name + ".toml"; }

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("tevrak-ida-test-" + std::to_string(tevrak_host::os::ProcessId()) + "-" + name)) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// One IDA run of a scenario, with what it refers to kept alive.
struct IdaRun {
    tevrak_host::PluginSession session;
    tevrak_host::Scenario scenario;
    IdaHost host;
    tevrak_ida::IdaSettings settings;
    bool completed = false;
    std::string error;

    bool Run(const std::string& path, double tolerance) {
        tevrak_host::ScenarioError problem;
        if (!session.Open(TEVRAK_PLUGIN_PATH, error)) return false;
        if (!tevrak_host::ReadScenarioFile(path, scenario, problem)) {
            error = problem.Text();
            return false;
        }
        settings = tevrak_ida::IdaSettingsFromScenario(scenario.solver);
        if (tolerance > 0.0) settings.tolerance = tolerance;
        if (!host.Prepare(scenario, session, settings, problem)) {
            error = problem.Text();
            return false;
        }
        completed = host.Run(error);
        return completed;
    }
};

// The example for the reference host: the same text, its [output] table replaced by one that
// records what the comparison reads (node velocities and accelerations, DS, DV and the
// range limits), and its tolerance replaced when one is given. The result is read back
// with the host's scenario reader to make sure it is the same model.
bool WriteReferenceScenario(const std::string& example, IdaRun& run, double tolerance, const std::string& path,
                            std::string& error) {
    std::string text;
    if (!tevrak_host::ReadWholeFile(example, text, error)) return false;
    // Table headers of the examples stand at the start of a line with bare keys.
    const std::regex header(R"(^\[\[?[A-Za-z0-9_.-]+\]\]?\s*(#.*)?$)");
    const std::regex tolerance_key(R"(^\s*tolerance\s*=)");
    std::istringstream in(text);
    std::string out;
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        if (std::regex_search(line, header)) section = line.substr(0, line.find(']') + 1);
        if (section == "[output]") continue;
        if (tolerance > 0.0 && section == "[solver]" && std::regex_search(line, tolerance_key)) continue;
        out += line + "\n";
        if (tolerance > 0.0 && std::regex_search(line, header) && section == "[solver]") {
            char value[40];
            std::snprintf(value, sizeof value, "tolerance = %.17g\n", tolerance);
            out += value;
        }
    }
    out += "\n[output]\nrecord = [";
    std::string separator;
    auto add = [&](const std::string& quantity) {
        out += separator + "\"" + quantity + "\"";
        separator = ", ";
    };
    for (const tevrak_host::NetworkNode& node : run.host.network().nodes()) {
        add(node.name + ".v");
        add(node.name + ".a");
    }
    for (const tevrak_host::NetworkInstance& instance : run.host.network().instances()) {
        for (const char* what : {"DS", "DV", "DSBKLU", "DSBKLL", "DSSTPU", "DSSTPL"}) {
            add(instance.element->name() + "." + what);
        }
    }
    out += "]\n";
    tevrak_host::Scenario check;
    tevrak_host::ScenarioError problem;
    if (!tevrak_host::ParseScenario(out, path, check, problem)) {
        error = "the scenario for the reference host does not read: " + problem.Text();
        return false;
    }
    if (check.elements.size() != run.scenario.elements.size() || check.nodes.size() != run.scenario.nodes.size() ||
        (tolerance > 0.0 && check.solver.tolerance != tolerance)) {
        error = "the scenario for the reference host is not the example's model";
        return false;
    }
    return tevrak_host::WriteFileAtomically(path, out, error);
}

bool RunReferenceHost(const std::string& scenario, const ScratchFolder& folder, Trajectory& trajectory,
                      std::string& error) {
    const std::string output = folder.Path("host-output.txt");
    const tevrak_host::os::ProgramRun run = tevrak_host::os::RunProgram(
        TEVRAK_HOST_PATH,
        {"--plugin", TEVRAK_PLUGIN_PATH, "simulate", scenario, "--out", folder.Path(""), "--name", "reference",
         "--no-plot", "--quiet"},
        output);
    if (run.status != tevrak_host::os::ProgramRun::Status::Exited || run.exit_code != 0) {
        std::string text;
        std::string ignored;
        tevrak_host::ReadWholeFile(output, text, ignored);
        error = "tevrak-host " + (run.reason.empty() ? "exited with " + std::to_string(run.exit_code) : run.reason) +
                ":\n" + text;
        return false;
    }
    return tevrak_ida::ReadCsv(folder.Path("reference.csv"), trajectory, error);
}

// What one comparison found, printed at the end of each test.
struct Figures {
    std::string text;
    template <typename... Args>
    void Add(const char* format, Args... args) {
        char line[200];
        std::snprintf(line, sizeof line, format, args...);
        text += line;
    }
};

// Both solvers on one scenario, each at its tolerance and at a hundredth of it.
struct Runs {
    Trajectory reference;        // the reference host at the tolerance
    Trajectory reference_tight;  // ... and at a hundredth of it
    IdaRun ida;
    IdaRun ida_tight;
};

// The region changes of two runs: the same sequence, each change at times that differ by no
// more than the time DS takes, at the speed it crosses the limit, to cover `ds_apart`, plus
// hmin for each solver's landing.
void ExpectSameChanges(const Trajectory& a, const char* a_name, const Trajectory& b, const char* b_name,
                       const IdaRun& ida, double ds_apart, Figures& figures) {
    std::vector<RegionChange> first, second;
    std::string error;
    ASSERT_TRUE(tevrak_ida::RegionChanges(a, ida.host.ranges(), first, error)) << error;
    ASSERT_TRUE(tevrak_ida::RegionChanges(b, ida.host.ranges(), second, error)) << error;
    ASSERT_EQ(first.size(), second.size()) << "region changes: " << first.size() << " " << a_name << ", "
                                           << second.size() << " " << b_name;
    double largest = 0.0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        const RegionChange& x = first[i];
        const RegionChange& y = second[i];
        EXPECT_TRUE(x.instance == y.instance && x.second_step == y.second_step && x.from == y.from && x.to == y.to)
            << "change " << i << ": " << tevrak_ida::RegionChangeText(x) << " " << a_name << ", "
            << tevrak_ida::RegionChangeText(y) << " " << b_name;
        const double speed = std::fmax(std::fabs(x.dv), std::fabs(y.dv));
        const double bound = ds_apart / speed + 2.0 * ida.settings.min_step;
        EXPECT_LE(std::fabs(x.time - y.time), bound)
            << "change " << i << ": " << tevrak_ida::RegionChangeText(x) << " " << a_name << ", at " << y.time << " s "
            << b_name;
        largest = std::fmax(largest, std::fabs(x.time - y.time));
    }
    figures.Add("  %zu region changes in the same order %s and %s, %.2g s apart at most\n", first.size(), a_name,
                b_name, largest);
}

// The reference host and IDA at the scenario's tolerance: DS and the node velocities apart by
// no more than twice the sum of the two runs' global errors, each estimated by the same solver
// at a hundredth of the tolerance (plus the absolute tolerance of the variables). That holds
// when both converge to one solution; two solvers that converged to different ones would be
// apart by more than their errors. The same region changes, at both tolerances.
void ExpectAgreement(const Runs& runs, Figures& figures) {
    const IdaRun& ida = runs.ida;
    const double floor = ida.settings.absolute_tolerance;
    std::string error;
    struct Quantity {
        std::string value, derivative, unit;
        bool ds;
    };
    std::vector<Quantity> quantities;
    for (const tevrak_host::NetworkInstance& instance : ida.host.network().instances()) {
        const std::string name = instance.element->name();
        quantities.push_back({name + ".DS", name + ".DV", "m", true});
    }
    for (const tevrak_host::NetworkNode& node : ida.host.network().nodes()) {
        if (node.imposed == nullptr) quantities.push_back({node.name + ".v", node.mass > 0.0 ? node.name + ".a" : "", "m/s", false});
    }
    double ds_apart = 0.0;
    double ds_apart_tight = 0.0;
    for (const Quantity& q : quantities) {
        Difference reference_error, ida_error, apart, apart_tight;
        ASSERT_TRUE(tevrak_ida::LargestDifference(runs.reference, runs.reference_tight, q.value, q.derivative,
                                                  reference_error, error))
            << error;
        ASSERT_TRUE(tevrak_ida::LargestDifference(ida.host.trajectory(), runs.ida_tight.host.trajectory(), q.value,
                                                  q.derivative, ida_error, error))
            << error;
        ASSERT_TRUE(tevrak_ida::LargestDifference(runs.reference, ida.host.trajectory(), q.value, q.derivative, apart,
                                                  error))
            << error;
        ASSERT_TRUE(tevrak_ida::LargestDifference(runs.reference_tight, runs.ida_tight.host.trajectory(), q.value,
                                                  q.derivative, apart_tight, error))
            << error;
        const double bound = 2.0 * (reference_error.largest + ida_error.largest) + floor;
        EXPECT_LE(apart.largest, bound) << q.value << " apart by " << apart.largest << " " << q.unit << " at t = "
                                        << apart.time << " s; the estimated errors: " << reference_error.largest
                                        << " (reference host), " << ida_error.largest << " (IDA)";
        figures.Add("  %-10s errors %.2g (reference host), %.2g (IDA), apart %.2g (bound %.2g), at the tighter "
                    "tolerance %.2g %s\n",
                    q.value.c_str(), reference_error.largest, ida_error.largest, apart.largest, bound,
                    apart_tight.largest, q.unit.c_str());
        if (q.ds) {
            ds_apart = std::fmax(ds_apart, bound);
            ds_apart_tight = std::fmax(ds_apart_tight, apart_tight.largest + floor);
        }
    }
    ExpectSameChanges(runs.reference, "with the reference host", ida.host.trajectory(), "with IDA", ida, ds_apart,
                      figures);
    ExpectSameChanges(runs.reference_tight, "with the reference host", runs.ida_tight.host.trajectory(), "with IDA",
                      ida, 2.0 * ds_apart_tight, figures);
}

void ExpectBalanceClosed(const IdaRun& ida, Figures& figures) {
    const tevrak_ida::EnergyBalance& energy = ida.host.energy();
    const double allowance = kEnergyAllowance * ida.settings.tolerance * energy.scale();
    const double bound = allowance + energy.quadrature_error();
    EXPECT_LE(energy.largest_residual(), bound) << "the energy balance at the tolerance " << ida.settings.tolerance
                                                << " is open by " << energy.largest_residual() << " J at t = "
                                                << energy.largest_residual_time() << " s";
    figures.Add("  energy balance at the tolerance %.2g open by %.2g J at most (bound %.2g J, of it %.2g J for the "
                "integrals; %.2g tolerances of the scale %.3g J)\n",
                ida.settings.tolerance, energy.largest_residual(), bound, energy.quadrature_error(),
                energy.largest_residual() / (ida.settings.tolerance * energy.scale()), energy.scale());
}

class IdaCrossCheck : public ::testing::TestWithParam<std::string> {};

TEST_P(IdaCrossCheck, AgreesWithTheReferenceHost) {
    const std::string& name = GetParam();
    ScratchFolder folder(name);
    Runs runs;
    ASSERT_TRUE(runs.ida.Run(ExamplePath(name), 0.0)) << runs.ida.error;
    const double tolerance = runs.ida.settings.tolerance;
    ASSERT_TRUE(runs.ida_tight.Run(ExamplePath(name), kTighter * tolerance)) << runs.ida_tight.error;
    std::string error;
    for (Trajectory* reference : {&runs.reference, &runs.reference_tight}) {
        const std::string scenario = folder.Path(name + ".toml");
        const double t = reference == &runs.reference ? 0.0 : kTighter * tolerance;
        ASSERT_TRUE(WriteReferenceScenario(ExamplePath(name), runs.ida, t, scenario, error)) << error;
        ASSERT_TRUE(RunReferenceHost(scenario, folder, *reference, error)) << error;
    }
    Figures figures;
    ExpectAgreement(runs, figures);
    ExpectBalanceClosed(runs.ida, figures);
    ExpectBalanceClosed(runs.ida_tight, figures);
    std::printf("%s at the tolerance %g (and %g):\n%s", name.c_str(), tolerance, kTighter * tolerance,
                figures.text.c_str());
}

// Every scenario in examples/, by its name.
std::vector<std::string> ExampleNames() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(TEVRAK_SOURCE_DIR) + "/examples", error)) {
        if (entry.path().extension() == ".toml") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Examples, IdaCrossCheck, ::testing::ValuesIn(ExampleNames()),
                         [](const ::testing::TestParamInfo<std::string>& example) { return example.param; });

}  // namespace
