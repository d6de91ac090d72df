// tevrak-host explain: a parameter list decoded as the element reads it, with the
// warnings about it; with the masses at its pins (--mass, or a scenario) what it means
// dynamically: frequencies, damping ratios, restitution and the host's step bound.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "design/checks.h"
#include "design/decoded_list.h"
#include "design/dynamics.h"
#include "design/explain.h"
#include "design/list_builder.h"
#include "design/sweep.h"
#include "session/parameter_list.h"
#include "stepping/step_policy.h"

namespace tevrak_host::commands {

namespace {

// Takes the list straight from the command line or from one rigidity element of a scenario; both
// routes end in the same decoding, checking and printing. AddExplainCommand binds the options to a
// shared ExplainOptions, and the callback it returns hands them to RunExplain. One plug-in session
// serves the whole run, and a scenario's signals and characteristics go into its tables before the
// list is decoded or swept. Given masses win over the scenario's; with neither, the dynamics part
// is left out. Failures before the decoding is done end the run with an exit code, while a failed
// sweep only becomes a note.
struct ExplainOptions {
    std::string list;
    std::string from;
    // Empty accepts the scenario's rigidity element only if it has exactly one.
    std::string instance;
    std::string masses;
    bool all = false;
    bool json = false;
};

// "M1" (against a held pin) or "M1,M2", positive finite masses [kg].
bool ParseMasses(const std::string& text, double& m1, double& m2) {
    const std::size_t comma = text.find(',');
    auto number = [](const std::string& t, double& value) {
        char* end = nullptr;
        value = std::strtod(t.c_str(), &end);
        // The whole text must be a number: "1,2,3" fails because its second part "2,3" stops at
        // the comma. strtod also accepts "inf" and "nan", which isfinite turns away, so a held pin
        // can only be expressed by leaving M2 out.
        return !t.empty() && *end == '\0' && std::isfinite(value) && value > 0.0;
    };
    // Infinity stands for a held pin and is set before the single-mass return: "2" gives m1 = 2
    // and m2 infinite, "2,3" gives 2 and 3, and "2," fails on its empty second part.
    m2 = std::numeric_limits<double>::infinity();
    if (comma == std::string::npos) return number(text, m1);
    return number(text.substr(0, comma), m1) && number(text.substr(comma + 1), m2);
}

int RunExplain(const GlobalOptions& global, const ExplainOptions& options) {
    // Equal emptiness means neither source was given or both were; exactly one is needed.
    if (options.list.empty() == options.from.empty()) {
        PrintError("explain needs a LIST (tevrak-host explain 1e5,50) or --from SCENARIO");
        return kExitUsage;
    }
    PluginSession session;
    if (!OpenPlugin(session, global.plugin_path)) return kExitPlugin;
    std::string list = options.list;
    std::string name = "explain";
    double m1 = 0.0;
    double m2 = 0.0;
    bool masses = !options.masses.empty() && ParseMasses(options.masses, m1, m2);
    double max_step = 0.0;
    if (!options.from.empty()) {
        Scenario scenario;
        if (!ReadScenarioOrDefault(options.from, scenario)) return kExitFailure;
        const ElementDef* element = nullptr;
        int count = 0;
        for (const ElementDef& def : scenario.elements) {
            if (def.kind != ElementKind::Rigidity || (!options.instance.empty() && def.name != options.instance)) continue;
            // The first match is kept while the count goes on, so that several candidates can be
            // told from one. With an instance name given, the count is not used and the first
            // element of that name is taken.
            if (element == nullptr) element = &def;
            ++count;
        }
        if (element == nullptr || (count > 1 && options.instance.empty())) {
            PrintError(element == nullptr ? NoRigidityElementText(scenario, options.instance)
                                          : SeveralRigidityElementsText(scenario));
            return kExitFailure;
        }
        ScenarioError problem;
        if (!ParameterListOf(*element, session, list, problem)) {
            PrintError(problem.Text());
            return kExitFailure;
        }
        // Copied, since the element belongs to the scenario, which ends with this block.
        name = element->name;
        for (const SignalDef& s : scenario.signals) session.tables().signals.push_back({s.name, s.function});
        for (const CharacteristicDef& c : scenario.characteristics) {
            session.tables().characteristics.push_back({c.name, c.table});
        }
        // Masses read from the option stay in force; the pins' masses are taken from the scenario
        // only without them.
        if (!masses) {
            design::PinMasses(scenario, *element, m1, m2);
            masses = true;
        }
        // Stays 0 for a list given directly, where there is no solver to take a step bound from.
        max_step = step::MaxStepOf(scenario.solver);
    }
    std::string error;
    design::DecodedList decoded;
    if (!design::DecodeList(session, name, list, decoded, error)) {
        PrintError(error);
        return kExitFailure;
    }
    const std::vector<design::Warning> warnings = design::CheckList(session, decoded, !options.from.empty());
    std::string out = design::ExplainText(decoded, warnings, options.all);
    // Both objects live outside the block below because the JSON part keeps a pointer to the
    // dynamics until the output is built at the end.
    design::DynamicsJson dynamics_json;
    design::Dynamics dynamics;
    if (masses) {
        auto mass = [](double m) { return std::isinf(m) ? std::string("held") : design::WithUnit(m, "kg"); };
        out += "\nDynamics between the masses at the pins: TR1 " + mass(m1) + ", TR2 " + mass(m2) + "\n";
        dynamics_json.m1 = m1;
        dynamics_json.m2 = m2;
        const double reduced = design::ReducedMass(m1, m2);
        SweepResult sweep;
        // Infinite is tested first, as it would also pass for a usable mass. The next test is
        // written as a negation so that NaN lands there along with zero. Masses of 2 and 3 kg
        // reduce to 1.2 kg and go on to the sweep.
        if (std::isinf(reduced)) {
            dynamics_json.note = "both pins are held: the element does not move them";
        } else if (!(reduced > 0.0)) {
            dynamics_json.note = "a pin has no mass: the contact's frequency is set by what lies beyond it";
        } else if (!RunSweep(session, name, list, SweepSettings{}, sweep, error)) {
            dynamics_json.note = "the element's curves could not be swept: " + error;
        } else {
            dynamics = design::ContactDynamics(decoded, sweep, reduced);
            dynamics_json.dynamics = &dynamics;
        }
        // The pointer is set only after a successful sweep; otherwise the note says why there are
        // no dynamics.
        if (dynamics_json.dynamics != nullptr) {
            out += design::DynamicsText(dynamics, max_step);
        } else if (dynamics_json.note.rfind("the element's", 0) == 0) {
            out += "  (" + dynamics_json.note + ")\n";
        } else {
            out += "  " + dynamics_json.note + "\n";
        }
    }
    const std::string by_name = design::ListCommandFor(design::SettingsOf(session, list));
    out += "\nBy name (this prints the list again):\n  " + by_name + "\n";
    // Replaces the text built so far rather than adding to it. The null pointer tells the JSON
    // that no masses were known, as opposed to masses whose dynamics could not be given, which
    // carry a note.
    if (options.json) out = design::ExplainJson(decoded, warnings, options.all, masses ? &dynamics_json : nullptr, by_name);
    std::fputs(out.c_str(), stdout);
    return 0;
}

}  // namespace

Command AddExplainCommand(CLI::App& app, const GlobalOptions& global) {
    // On the heap and shared, because the parser writes into these fields after this function has
    // returned; the callback's copy of the pointer keeps them alive.
    auto options = std::make_shared<ExplainOptions>();
    CLI::App* command = app.add_subcommand(
        "explain",
        "a parameter list decoded as the element reads it: each item's parameter, what it reads as, literal or "
        "reference, the value in force and the laws it switches on, with warnings; --mass adds the contact's "
        "frequencies, damping, restitution and the host's step bound");
    CLI::Option* list =
        command->add_option("list", options->list, "the parameter list, as a host passes it")->type_name("LIST");
    CLI::Option* from = command->add_option("--from", options->from, "the list of a scenario's element (and its masses)")
                            ->type_name("SCENARIO");
    Excludes(from, list, [] { return ": explain reads one list, given or from a scenario's element: drop one"; });
    CLI::Option* instance =
        command->add_option("--instance", options->instance, "the scenario's rigidity element (needed when it has several)")
            ->type_name("NAME");
    Needs(instance, from, [instance] {
        return ", the scenario whose rigidity element it picks: tevrak-host explain --from SCENARIO " + AsGiven(instance);
    });
    TakesOneOrTwo(command->add_option("--mass", options->masses, "the masses at TR1 and TR2; one mass: TR2 is held")
                      ->type_name("M1[,M2]"),
                  UnitKind::Mass);
    command->add_flag("--all", options->all, "show every parameter, also those left at their defaults");
    command->add_flag("--json", options->json,
                      "print the same as one JSON object, for programs: slots, laws, warnings, dynamics");
    AddNumbersNote(*command, false);
    // The global options are held by reference and must outlive the returned command; they are
    // read when it runs, not here.
    return {command, [&global, options] { return RunExplain(global, *options); }};
}

}  // namespace tevrak_host::commands
