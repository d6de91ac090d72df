// tevrak-host sweep: the element's quasi-static force curves, its rigidity over DS and
// its friction over DV, with their tables, plot and the jumps of the rigidity force.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "commands/commands.h"
#include "parameter_list.h"
#include "plot.h"
#include "report.h"
#include "sweep.h"

namespace tevrak_host::commands {

namespace {

struct SweepOptions {
    std::string scenario_path;
    std::string instance;
    std::string list;
    std::vector<std::string> settings;
    std::string ds_range;
    std::string dv_range;
    int points = 400;
    OutputOptions output;
};

// MIN:MAX with both finite and MIN < MAX.
bool ParseRange(const std::string& text, double& low, double& high) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string a = text.substr(0, colon);
    const std::string b = text.substr(colon + 1);
    char* end = nullptr;
    low = std::strtod(a.c_str(), &end);
    if (a.empty() || *end != '\0') return false;
    high = std::strtod(b.c_str(), &end);
    if (b.empty() || *end != '\0') return false;
    return std::isfinite(low) && std::isfinite(high) && low < high;
}

const CLI::Validator kRange(
    [](std::string& text) {
        double low = 0.0;
        double high = 0.0;
        return ParseRange(text, low, high) ? std::string() : std::string("takes MIN:MAX, both finite, MIN < MAX");
    },
    "");

const CLI::Validator kSetting(
    [](std::string& text) {
        const std::size_t equals = text.find('=');
        return equals == std::string::npos || equals == 0 ? std::string("takes NAME=VALUE") : std::string();
    },
    "");

int RunSweepCommand(const GlobalOptions& global, SweepOptions options, bool list_given) {
    SweepSettings sweep;
    sweep.points = options.points;
    if (!options.ds_range.empty()) {
        sweep.ds_given = ParseRange(options.ds_range, sweep.ds_min, sweep.ds_max);
    }
    if (!options.dv_range.empty()) {
        sweep.dv_given = ParseRange(options.dv_range, sweep.dv_min, sweep.dv_max);
    }

    PluginSession session;
    if (!OpenPlugin(session, global.plugin_path)) return kExitPlugin;
    session.on_message = [](const ElementMessage& m) {
        std::fprintf(stderr, "tevrak-host: element message (severity %d): %s\n", m.severity, m.text.c_str());
    };
    std::string name = "sweep";
    std::string list = options.list;
    std::string error;
    if (!options.settings.empty()) {
        ElementDef def;
        def.kind = ElementKind::Rigidity;
        def.by_name = true;
        for (const std::string& setting : options.settings) {
            const std::size_t equals = setting.find('=');
            def.settings.push_back({setting.substr(0, equals), setting.substr(equals + 1), {"--set", 0}});
        }
        ScenarioError problem;
        if (!ParameterListOf(def, session, list, problem)) {
            PrintError(problem.message);
            return kExitFailure;
        }
    } else if (!list_given) {
        Scenario scenario;
        if (!ReadScenarioOrDefault(options.scenario_path, scenario)) return kExitFailure;
        if (!SweepListFromScenario(scenario, options.instance, session, name, list, error)) {
            PrintError(error);
            return kExitFailure;
        }
    }
    OutputOptions& output = options.output;
    if (output.stem.empty()) output.stem = name == "sweep" ? name : name + "_sweep";

    SweepResult result;
    if (!RunSweep(session, name, list, sweep, result, error)) {
        PrintError("sweep of '" + name + "' with the list \"" + list + "\": " + error);
        return kExitFailure;
    }
    if (!MakeOutputDirectory(output.out_dir)) return kExitFailure;
    const std::string base = OutputBase(output);
    const std::string rigidity_csv = base + "_rigidity.csv";
    const std::string friction_csv = base + "_friction.csv";
    std::vector<std::string> written;
    for (const auto& [path, table] :
         {std::pair{rigidity_csv, &result.rigidity}, std::pair{friction_csv, &result.friction}}) {
        if (!WriteFileAtomically(path, SweepCsv(*table), error)) {
            PrintError(error);
            return kExitFailure;
        }
        written.push_back(path);
    }
    std::string plot_note;
    bool ok = true;
    if (output.plot) {
        PlotLayout layout;
        layout.title = "Quasi-static characteristic of '" + name + "': " + list;
        layout.script = base + ".gp";
        layout.png = base + ".png";
        layout.svg = base + ".svg";
        const std::size_t branch_rigidity = result.rigidity.columns.size();
        const std::size_t branch_friction = result.friction.columns.size();
        const std::string rising_r = "$" + std::to_string(branch_rigidity) + " > 0";
        const std::string falling_r = "$" + std::to_string(branch_rigidity) + " < 0";
        const std::string rising_f = "$" + std::to_string(branch_friction) + " > 0";
        const std::string falling_f = "$" + std::to_string(branch_friction) + " < 0";
        PlotPanel rigidity_panel;
        rigidity_panel.ylabel = "FSTF [N]";
        rigidity_panel.series = {LineSeries(2, "FSTF, DS rising", rising_r), LineSeries(2, "FSTF, DS falling", falling_r)};
        rigidity_panel.csv = rigidity_csv;
        rigidity_panel.x_column = 1;
        rigidity_panel.xlabel = "DS [m] (DV = 0)";
        PlotPanel friction_panel;
        friction_panel.ylabel = "FFRC [N]";
        friction_panel.series = {LineSeries(2, "FFRC, DV rising", rising_f), LineSeries(2, "FFRC, DV falling", falling_f)};
        friction_panel.csv = friction_csv;
        friction_panel.x_column = 1;
        friction_panel.xlabel = "DV [m/s] (DS = DS0)";
        layout.panels = {rigidity_panel, friction_panel};
        std::string message;
        switch (RenderPlot(layout, message)) {
            case PlotOutcome::Written:
                written.push_back(layout.png);
                written.push_back(layout.svg);
                break;
            case PlotOutcome::Skipped: plot_note = message; break;
            case PlotOutcome::Failed:
                plot_note = message;
                ok = false;
                break;
        }
    }
    std::printf("tevrak-host: sweep of '%s' with the list \"%s\"\n", name.c_str(), list.c_str());
    std::printf("  DS from %s to %s m at DV = 0: %zu points; DV from %s to %s m/s at DS = DS0: %zu points\n",
                FormatShort(result.ds_min).c_str(), FormatShort(result.ds_max).c_str(), result.rigidity.rows.size(),
                FormatShort(result.dv_min).c_str(), FormatShort(result.dv_max).c_str(), result.friction.rows.size());
    std::printf("  step requests by the element %ld\n", result.step_requests);
    for (const SweepJump& jump : result.jumps) {
        std::printf("  FSTF jumps from %s N to %s N (by %s N) at DS = %s m\n", FormatShort(jump.before).c_str(),
                    FormatShort(jump.after).c_str(), FormatShort(jump.after - jump.before).c_str(),
                    FormatShort(jump.ds).c_str());
    }
    std::printf("  messages from the element: %d\n", static_cast<int>(session.messages().size()));
    for (const std::string& file : written) std::printf("  wrote %s\n", file.c_str());
    if (!plot_note.empty()) std::printf("  %s\n", plot_note.c_str());
    return ok ? 0 : kExitFailure;
}

}  // namespace

Command AddSweepCommand(CLI::App& app, const GlobalOptions& global) {
    auto options = std::make_shared<SweepOptions>();
    CLI::App* command = app.add_subcommand(
        "sweep",
        "the element's quasi-static force curves: FSTF over DS at DV = 0 and FFRC over DV at DS = DS0, driven "
        "through evaluate and accept step; writes STEM_rigidity.csv, STEM_friction.csv and their plot");
    CLI::Option* scenario =
        command->add_option("scenario", options->scenario_path, "take the element's list from this scenario")
            ->type_name("SCENARIO");
    command->add_option("--instance", options->instance, "the scenario's rigidity element (default: the first)")
        ->type_name("NAME")
        ->needs(scenario);
    CLI::Option* list = command->add_option("--list", options->list, "the parameter list exactly as a host passes it")
                            ->type_name("TEXT")
                            ->excludes(scenario);
    command->add_option("--set", options->settings, "a parameter by name (repeatable): --set C=1e5 --set KVSC=20")
        ->type_name("NAME=VALUE")
        ->check(kSetting)
        ->excludes(scenario)
        ->excludes(list);
    command->add_option("--ds", options->ds_range, "the span of DS [m] (default: twice the widest range limit)")
        ->type_name("MIN:MAX")
        ->check(kRange);
    command->add_option("--dv", options->dv_range, "the span of DV [m/s]")
        ->type_name("MIN:MAX")
        ->check(kRange)
        ->default_str("-1:1");
    command->add_option("--points", options->points, "nominal points per branch, from 4 to 1000000")
        ->type_name("N")
        ->check(CLI::Range(4, 1000000).description(""))
        ->capture_default_str();
    AddOutputOptions(*command, options->output, "sweep, or INSTANCE_sweep");
    return {command, [&global, options, list] { return RunSweepCommand(global, *options, list->count() > 0); }};
}

}  // namespace tevrak_host::commands
