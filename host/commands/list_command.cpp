// tevrak-host list: the parameter list to paste into a host, written from settings by
// name (over a given list, or a scenario's element), and nothing else on standard
// output; the warnings about it go to standard error.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "design/checks.h"
#include "design/decoded_list.h"
#include "design/list_builder.h"
#include "session/parameter_list.h"

namespace tevrak_host::commands {

namespace {

// The list starts either from base, given as text, or from the scenario named by from; instance
// matters only with the latter. With neither, the settings are applied to an empty base.
struct ListOptions {
    std::vector<std::string> settings;
    std::string base;
    std::string from;
    std::string instance;
};

// The list of the scenario's rigidity element `instance`, or of its only one.
bool ScenarioList(const Scenario& scenario, const std::string& instance, PluginSession& session, std::string& list) {
    // Candidates are gathered first so that none, one and several can be told apart. An empty
    // instance matches each rigidity element, while the name of an element of another kind matches
    // nothing and ends in the first error. The pointers refer into scenario.elements, which must
    // not change while they are used.
    std::vector<const ElementDef*> elements;
    for (const ElementDef& def : scenario.elements) {
        if (def.kind == ElementKind::Rigidity && (instance.empty() || def.name == instance)) elements.push_back(&def);
    }
    if (elements.empty()) {
        PrintError(NoRigidityElementText(scenario, instance));
        return false;
    }
    if (elements.size() > 1) {
        PrintError(SeveralRigidityElementsText(scenario));
        return false;
    }
    ScenarioError problem;
    if (!ParameterListOf(*elements.front(), session, list, problem)) {
        PrintError(problem.Text());
        return false;
    }
    // The scenario's signals and characteristics go into the session's tables, because RunList
    // hands this same session on to the building, decoding and checking of the list.
    for (const SignalDef& s : scenario.signals) session.tables().signals.push_back({s.name, s.function});
    for (const CharacteristicDef& c : scenario.characteristics) {
        session.tables().characteristics.push_back({c.name, c.table});
    }
    return true;
}

// The session is opened first because every later step takes it. The list is printed last, after
// it has been built and decoded again, so a failure returns before any of it is printed.
int RunList(const GlobalOptions& global, const ListOptions& options) {
    PluginSession session;
    if (!OpenPlugin(session, global.plugin_path)) return kExitPlugin;
    std::string base = options.base;
    std::string what = "--set";
    if (!options.from.empty()) {
        Scenario scenario;
        if (!ReadScenarioOrDefault(options.from, scenario)) return kExitFailure;
        if (!ScenarioList(scenario, options.instance, session, base)) return kExitFailure;
    }
    std::vector<design::Setting> settings;
    std::string error;
    // Settings are kept in the order given, repeats included; nothing is merged before BuildList
    // sees them.
    for (const std::string& text : options.settings) {
        design::Setting s;
        design::ParseSetting(text, s, error);
        settings.push_back(s);
    }
    std::string list;
    if (!design::BuildList(session, base, settings, what, list, error)) {
        PrintError(error);
        return kExitFailure;
    }
    design::DecodedList decoded;
    // The finished list is decoded, not the settings, so the checks also cover items that came
    // from the starting list.
    if (!design::DecodeList(session, "list", list, decoded, error)) {
        PrintError(error);
        return kExitFailure;
    }
    // Warnings leave the exit code at 0 and do not hold back the list. The last argument tells
    // CheckList whether the list came from a scenario, the case in which ScenarioList has filled
    // the tables.
    for (const design::Warning& w : design::CheckList(session, decoded, !options.from.empty())) {
        std::fprintf(stderr, "tevrak-host: warning: %s\n", w.text.c_str());
    }
    std::printf("%s\n", list.c_str());
    return 0;
}

}  // namespace

Command AddListCommand(CLI::App& app, const GlobalOptions& global) {
    auto options = std::make_shared<ListOptions>();
    CLI::App* command = app.add_subcommand(
        "list",
        "the parameter list to paste into a host, from parameters by name: prints the list and nothing else on "
        "standard output (the warnings about it go to standard error)");
    command->add_option("--set", options->settings, "a parameter by name (repeatable): --set C=5e6 --set DSBKLU=0.15m")
        ->type_name("NAME=VALUE")
        ->check(kSettingValidator);
    CLI::Option* base =
        command->add_option("--list", options->base, "a list to start from (the settings replace its items)")
            ->type_name("LIST");
    CLI::Option* from = command->add_option("--from", options->from, "start from the list of a scenario's element")
                            ->type_name("SCENARIO");
    // RunList would overwrite a list given with --list by the scenario's, so the two are not
    // accepted together.
    Excludes(from, base, [] { return ": both give the list to start from (--set changes its items): keep one"; });
    CLI::Option* instance =
        command->add_option("--instance", options->instance, "the scenario's rigidity element (needed when it has several)")
            ->type_name("NAME");
    // Without --from, RunList never looks at the instance, so the option would have no effect.
    Needs(instance, from, [instance] {
        return ", the scenario whose rigidity element it picks: tevrak-host list --from SCENARIO " + AsGiven(instance);
    });
    // The existing footer is read and put after the new text, since setting a footer replaces the
    // old one.
    command->footer(
        "The VALUE of --set is an item of the list as the element reads it: 2.5, 1e-3, or a letter after the digits, "
        "k 1e3, m 1e-3, u 1e-6, n 1e-9, p 1e-12\n(either case: M is milli, N nano; 0.15m is 0.15 mm), and no "
        "unit.\n\n" +
        command->get_footer());
    return {command, [&global, options] { return RunList(global, *options); }};
}

}  // namespace tevrak_host::commands
