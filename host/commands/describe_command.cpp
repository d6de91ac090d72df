// tevrak-host describe: the element's describing function, its equivalent stiffness and
// damping over the amplitude of a sine of DS, driven through its exports; with its CSV
// and plot.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "design/list_builder.h"
#include "design/sweep.h"
#include "frequency/describe.h"
#include "frequency/range.h"
#include "io/atomic_file.h"
#include "io/number_text.h"
#include "os/os.h"
#include "output/plot.h"
#include "session/parameter_list.h"

namespace tevrak_host::commands {

namespace {

// Filled by CLI11 through references. After parsing, `amplitudes` holds the SI text written by
// TakesPointRange. An `offset` of 0 doesn't tell whether the user gave one, so that is passed on
// separately.
struct DescribeOptions {
    std::string source;  // a list, or a scenario file
    std::string instance;
    std::vector<std::string> settings;
    std::string amplitudes;
    double frequency = 1.0;
    double offset = 0.0;
    OutputOptions output;
};

// A scenario is a file that exists or a name ending in .toml; anything else is a list.
bool IsScenario(const std::string& text) {
    std::error_code error;
    // The ending counts even if no such file exists, so a mistyped scenario name leads to a
    // message about the file instead of being read as a list. The size test needs at least one
    // character before .toml.
    const bool toml = text.size() > 5 && text.compare(text.size() - 5, 5, ".toml") == 0;
    // The overload with an error code doesn't throw, which matters because a parameter list is
    // tried here as if it were a path. An empty text gives false, so the caller deals with that
    // case first.
    return toml || std::filesystem::is_regular_file(os::PathFromUtf8(text), error);
}

// The list and the instance name from a scenario's rigidity element (the first one when
// none is named), with its signals and characteristics in the session's tables.
bool ListFromScenario(const std::string& path, const std::string& instance, PluginSession& session, std::string& name,
                      std::string& list) {
    Scenario scenario;
    // An empty path selects the built-in scenario. A failure has been printed by then.
    if (!ReadScenarioOrDefault(path, scenario)) return false;
    std::vector<std::string> names;
    for (const ElementDef& def : scenario.elements) {
        if (def.kind == ElementKind::Rigidity) names.push_back(def.name);
    }
    std::string error;
    // The names are gathered for this check, so that an unknown instance gets a message about the
    // scenario's elements. An empty instance skips it.
    if (!instance.empty() && std::find(names.begin(), names.end(), instance) == names.end()) {
        PrintError(NoRigidityElementText(scenario, instance));
        return false;
    }
    if (!SweepListFromScenario(scenario, instance, session, name, list, error)) {
        PrintError(error);
        return false;
    }
    return true;
}

// Works on the finished result and touches no file itself: it names the CSV and the three plot
// files and lets DrawPlot do the rest.
PlotLayout DescribePlot(const frequency::DescribeResult& result, const frequency::PointRange& range,
                        const std::string& title, const std::string& csv, const std::string& base) {
    PlotLayout layout;
    layout.title = title;
    layout.csv = csv;
    layout.script = base + ".gp";
    layout.png = base + ".png";
    layout.svg = base + ".svg";
    // The amplitudes in the unit a reader would choose (mm below a metre); the CSV stays SI.
    const ShownUnit length = ReaderUnit("m", std::fmax(std::fabs(range.min), std::fabs(range.max)));
    layout.xlabel = "amplitude of DS [" + length.unit + "]";
    layout.legend_above = true;
    PlotPanel stiffness;
    stiffness.ylabel = "stiffness [N/m]";
    stiffness.series.push_back(LineSeries(2, "equivalent stiffness (in phase with DS)"));
    PlotPanel damping;
    damping.ylabel = "damping [Ns/m]";
    damping.series.push_back(LineSeries(3, "equivalent damping (in quadrature)"));
    // Both panels get the same axis, ticks and marks. The pointers make the changes reach the two
    // local panels, which are copied into the layout after the loop.
    for (PlotPanel* panel : {&stiffness, &damping}) {
        panel->series.front().x_scale = length.factor;
        panel->log_x = range.log;
        for (const auto& [label, x] : frequency::LogTicks(range)) {
            // The tick's own label is passed over and written anew from the scaled position, since
            // the axis is not in metres.
            panel->xtics.emplace_back(ShortNumberText(x * length.factor), x * length.factor);
        }
        // A range with a single amplitude has no width, so the axis limits are left at their
        // defaults.
        if (range.max > range.min) {
            panel->x_from = range.min * length.factor;
            panel->x_to = range.max * length.factor;
        }
        // Where the sine starts to reach a limit: its distance from the offset.
        const struct {
            double limit;
            const char* name;
        } limits[] = {{result.dsbklu, "DSBKLU"}, {result.dsbkll, "DSBKLL"}, {result.dsstpu, "DSSTPU"}, {result.dsstpl, "DSSTPL"}};
        for (const auto& l : limits) {
            // With an offset of 0.0005 and a limit of 0.0015 the sine touches the limit at an
            // amplitude of 0.001, so the mark stands at 1 on an axis in mm.
            const double reach = std::fabs(l.limit - result.offset);
            // A limit of exactly 0 gets no mark, nor does one reached at or beyond the ends of the
            // range.
            if (l.limit == 0.0 || !(reach > range.min && reach < range.max)) continue;
            bool shown = false;
            // Limits that lie symmetrically about the offset are reached at the same amplitude:
            // 0.002 and -0.002 about 0 give one mark, labelled with the first name in the table.
            // The values are compared exactly, after the same scaling.
            for (const PlotMark& m : panel->marks) shown = shown || m.value == reach * length.factor;
            if (shown) continue;
            PlotMark mark;
            mark.value = reach * length.factor;
            mark.label = std::string("reaches ") + l.name;
            panel->marks.push_back(mark);
        }
    }
    layout.panels = {stiffness, damping};
    return layout;
}

// `options` is a copy because the stem in it is rewritten below. Each early return has printed its
// reason and picks the exit code: plugin, usage or general failure.
int RunDescribeCommand(const GlobalOptions& global, DescribeOptions options, bool offset_given) {
    frequency::PointRange range;
    std::string error;
    // The result isn't tested because TakesPointRange has already put this same text through
    // ParseRange, also with positive bounds required.
    frequency::ParseRange(options.amplitudes, true, range, error);
    PluginSession session;
    if (!OpenPlugin(session, global.plugin_path)) return kExitPlugin;
    // Set before a list is built or the element is driven, so messages from those steps appear at
    // once. They go to stderr and leave the table on stdout clean.
    session.on_message = [](const ElementMessage& m) {
        std::fprintf(stderr, "tevrak-host: element message (severity %d): %s\n", m.severity, m.text.c_str());
    };
    std::string name = "describe";
    std::string list;
    bool from_scenario = false;
    // The list has three sources, tried in this order: --set, a list given as text, a scenario.
    // The option rules keep --set from being combined with the other two, so no source silently
    // overrides another.
    if (!options.settings.empty()) {
        std::vector<design::Setting> settings;
        for (const std::string& text : options.settings) {
            design::Setting s;
            design::ParseSetting(text, s, error);
            settings.push_back(s);
        }
        if (!design::BuildList(session, "", settings, "--set", list, error)) {
            PrintError(error);
            return kExitFailure;
        }
    } else if (!options.source.empty() && !IsScenario(options.source)) {
        // Can't be caught by the option rules, because whether `source` is a list or a scenario
        // depends on its text and on the files present.
        if (!options.instance.empty()) {
            PrintError("--instance names an element of a scenario, and '" + options.source +
                       "' is a list: give the scenario in its place, or drop --instance");
            return kExitUsage;
        }
        list = options.source;
    } else {
        from_scenario = true;
        // Also the way for an empty source, which means the built-in drivetrain. `name` is
        // replaced by the element's name.
        if (!ListFromScenario(options.source, options.instance, session, name, list)) return kExitFailure;
    }

    frequency::DescribeSettings settings;
    settings.amplitudes = range.Values();
    settings.frequency = options.frequency;
    // Tells an offset typed as 0 from one left out, for which the option's help names DS0 as the
    // default.
    settings.offset_given = offset_given;
    settings.offset = options.offset;
    frequency::DescribeResult result;
    if (!frequency::Describe(session, name, list, settings, result, error)) {
        PrintError("describing function of the list \"" + list + "\": " + error);
        return kExitFailure;
    }

    OutputOptions& output = options.output;
    // For an element named shaft the stem is shaft_describe, with --name run1 it is run1_describe,
    // and for a bare list it is describe.
    const std::string stem = output.stem.empty() ? (from_scenario ? name + "_describe" : "describe") : output.stem + "_describe";
    if (!MakeOutputDirectory(output.out_dir)) return kExitFailure;
    // OutputBase reads the stem from the options, so the derived one has to be stored before the
    // call.
    output.stem = stem;
    const std::string base = OutputBase(output);
    std::vector<std::string> written;
    // Written ahead of the plot, whose layout refers to this file. If the plot fails later, the
    // CSV stays and is still listed.
    if (!WriteFileAtomically(base + ".csv", frequency::DescribeCsv(result), error)) {
        PrintError(error);
        return kExitFailure;
    }
    written.push_back(base + ".csv");
    std::string plot_note;
    bool ok = true;
    const std::string about = "DS = " + ShortNumberText(result.offset) + " m + A sin(2 pi " +
                              ShortNumberText(options.frequency) + " Hz t)";
    if (output.plot) {
        const std::string title = "Describing function of " + (from_scenario ? "'" + name + "'" : "\"" + list + "\"") +
                                  ": " + about;
        // A failed plot doesn't end the command: the table and the list of files are still
        // printed, and `ok` turns into the exit code at the end.
        ok = DrawPlot(DescribePlot(result, range, title, base + ".csv", base), written, plot_note);
    }
    if (from_scenario) {
        std::printf("tevrak-host: describing function of '%s' with the list \"%s\"\n", name.c_str(), list.c_str());
    } else {
        std::printf("tevrak-host: describing function of the list \"%s\"\n", list.c_str());
    }
    std::printf("  %s, the force's first harmonic over the second period\n", about.c_str());
    std::printf("  %14s  %16s  %16s\n", "amplitude [m]", "stiffness [N/m]", "damping [Ns/m]");
    long requests = 0;
    // At most about a dozen rows printed, evenly spread; the CSV has them all.
    const std::size_t count = result.points.size();
    // Rounds count / 12 up. 100 amplitudes give a step of 9 and 12 rows, from 0 to 99; 24 give a
    // step of 2, 12 rows and the last one added, so 13 is the most.
    const std::size_t every = count > 13 ? (count + 11) / 12 : 1;
    for (std::size_t i = 0; i < count; ++i) {
        const frequency::DescribePoint& p = result.points[i];
        // Added before the row may be skipped, so the total covers the amplitudes that aren't
        // printed too.
        requests += p.step_requests;
        // The last amplitude is printed even when it falls between two steps, so the table shows
        // both ends of the range.
        if (i % every != 0 && i + 1 != count) continue;
        std::printf("  %14s  %16s  %16s\n", ShortNumberText(p.amplitude).c_str(), ShortNumberText(p.stiffness).c_str(),
                    ShortNumberText(p.damping).c_str());
    }
    if (every > 1) std::printf("  (every %zu-th of the %zu amplitudes; the CSV has them all)\n", every, count);
    std::printf("  step requests by the element %ld; messages from the element: %d\n", requests,
                static_cast<int>(session.messages().size()));
    PrintWrittenFiles(written, plot_note);
    return ok ? 0 : kExitFailure;
}

}  // namespace

Command AddDescribeCommand(CLI::App& app, const GlobalOptions& global) {
    // CLI11 stores references to these fields, and they are read when the command runs, long after
    // this function has returned. The shared pointer held by the returned callback keeps them
    // alive.
    auto options = std::make_shared<DescribeOptions>();
    CLI::App* command = app.add_subcommand(
        "describe",
        "the element's describing function: DS = offset + A sin(2 pi F t) driven through evaluate and accept step, "
        "the force's first harmonic as an equivalent stiffness (in phase) and damping (in quadrature) per amplitude; "
        "writes describe.csv (or STEM_describe.csv) and a plot");
    CLI::Option* source =
        command
            ->add_option("source", options->source,
                         "a parameter list as a host passes it, or a scenario (default: the built-in drivetrain)")
            ->type_name("LIST|SCENARIO");
    CLI::Option* instance =
        command->add_option("--instance", options->instance, "the scenario's rigidity element (default: the first)")
            ->type_name("NAME");
    CLI::Option* set =
        command->add_option("--set", options->settings, "a parameter by name (repeatable): --set C=1e5 --set DSBKLU=1m")
            ->type_name("NAME=VALUE")
            ->check(kSettingValidator);
    // The message comes from a callable because it quotes what the user typed, which isn't known
    // while the options are being set up. It depends on whether the source is a list or a
    // scenario, as each has its own way to combine settings.
    Excludes(set, source, [set, source, instance] {
        if (!IsScenario(AsGiven(source))) {
            return ": put the settings into the list (tevrak-host list --list " + AsGiven(source) + " " + AsGiven(set) +
                   " prints it), or drop the list and give every parameter with --set";
        }
        return ": --set makes a list of its own; tevrak-host list --from " + AsGiven(source) +
               (instance->count() > 0 ? " " + AsGiven(instance) : std::string()) + " " + AsGiven(set) +
               " prints the scenario element's list with the settings, to describe in its place";
    });
    Excludes(set, instance, [set, instance] {
        return ": --set makes a list of its own; tevrak-host list --from SCENARIO " + AsGiven(instance) + " " +
               AsGiven(set) + " prints the list of that element with the settings, to describe in its place";
    });
    // A lone m is milli here as well: 0.1m:10m:5:log asks for five amplitudes from 0.0001 to 0.01
    // m in equal ratios. The final argument requires bounds above 0.
    TakesPointRange(command
                        ->add_option("--amplitude", options->amplitudes,
                                     "the amplitudes of DS: N from MIN to MAX, :log in equal ratios")
                        ->type_name("MIN:MAX:N[:log]")
                        ->required(),
                    UnitKind::Length, true);
    TakesQuantity(command->add_option("--frequency", options->frequency, "the frequency F of the sine")
                      ->type_name("F")
                      ->capture_default_str(),
                  UnitKind::Frequency, Allowed::Positive);
    // The option pointer is kept so that the callback can ask whether it was given.
    // Allowed::Finite lets 0 and negative offsets through.
    CLI::Option* offset =
        TakesQuantity(command->add_option("--offset", options->offset, "the DS the sine swings about (default: DS0)")
                          ->type_name("DS"),
                      UnitKind::Length, Allowed::Finite);
    AddOutputOptions(*command, options->output, "describe, or INSTANCE_describe from a scenario");
    AddNumbersNote(*command, true);
    // offset->count() is evaluated when the callback runs, after parsing; taken here it would
    // still be 0. `global` is captured by reference and must outlive the returned command.
    return {command, [&global, options, offset] { return RunDescribeCommand(global, *options, offset->count() > 0); }};
}

}  // namespace tevrak_host::commands
