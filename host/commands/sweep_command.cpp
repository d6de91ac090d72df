// tevrak-host sweep: the element's quasi-static force curves, its rigidity over DS and
// its friction over DV, with their tables, plot and the jumps of the rigidity force;
// two or more parameter sets in one plot with --compare (or several --instance).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "design/checks.h"
#include "design/curves.h"
#include "design/decoded_list.h"
#include "design/list_builder.h"
#include "design/sweep.h"
#include "io/atomic_file.h"
#include "io/number_text.h"
#include "output/plot.h"
#include "output/report.h"
#include "session/parameter_list.h"

namespace tevrak_host::commands {

namespace {

// Bound to the command line by AddSweepCommand, which hands the address of each field to the
// parser, so the initial values here are what holds when an option is not given. RunSweepCommand
// works on a copy of the whole struct.
struct SweepOptions {
    std::string scenario_path;
    std::vector<std::string> instances;
    std::string list;
    std::vector<std::string> settings;
    std::vector<std::string> compare;
    // Both ranges stay text until SettingsOf splits them; empty means that the option was not
    // given.
    std::string ds_range;
    std::string dv_range;
    // 0.0 is also a DS that a user may ask for, so the value cannot show whether --at-ds was
    // given; that travels separately as at_ds_given.
    double at_ds = 0.0;
    double at_time = 0.0;
    int points = 400;
    OutputOptions output;
};

// MIN:MAX with both finite, MIN < MAX and a finite width (the option's text, in SI units
// once the command line is read).
bool ParseRange(const std::string& text, double& low, double& high) {
    // The first colon splits the text. With "1:2:3" the upper part is "2:3", where strtod stops at
    // the second colon and the text is refused.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string a = text.substr(0, colon);
    const std::string b = text.substr(colon + 1);
    char* end = nullptr;
    // strtod reads nothing from an empty string and leaves end on the terminator, which looks like
    // a full read; the empty() test catches ":5" and "5:". low and high are written even when the
    // function returns false, so callers must look at the result first.
    low = std::strtod(a.c_str(), &end);
    if (a.empty() || *end != '\0') return false;
    high = std::strtod(b.c_str(), &end);
    if (b.empty() || *end != '\0') return false;
    // strtod also accepts "inf" and "nan", which are refused here. The width needs its own test:
    // -1e308:1e308 has two finite limits, but their difference overflows to infinity.
    return std::isfinite(low) && std::isfinite(high) && low < high && std::isfinite(high - low);
}

// One parameter set to sweep.
struct SweepSet {
    // Empty for a --compare list until the naming loop of GatherSets fills it. The value "sweep"
    // marks a lone list without an instance, and the messages are worded by it.
    std::string name;   // the instance name handed to the element
    std::string label;  // the legend's name
    std::string values; // what differs from the other sets
    std::string list;
    // Filled by CheckSets and read by ShareDsSpan and LabelSets, so those must run after it. The
    // plot's curves point at this member and at result, so the vector of sets must not grow or
    // move once WriteTables has run.
    design::DecodedList decoded;
    SweepResult result;
};

// "from A to B" with as many digits as it takes to tell A from B.
std::string Span(double a, double b) {
    // The longest text that %.17g gives for a double has 24 characters, such as
    // -1.2345678901234567e-308, so 40 leaves room.
    char first[40];
    char second[40];
    // For 0.1 and 0.1000001 six digits print "0.1" twice, and seven digits tell them apart, so the
    // loop stops there. 17 digits separate any two different finite doubles; equal values run
    // through to the end and print alike.
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(first, sizeof first, "%.*g", digits, a);
        std::snprintf(second, sizeof second, "%.*g", digits, b);
        if (std::string(first) != second) break;
    }
    return std::string("from ") + first + " to " + second;
}

void PrintSetSummary(const SweepSet& set) {
    const SweepResult& r = set.result;
    // A set named "sweep" has no instance name worth quoting, so its list alone identifies it.
    if (set.name == "sweep") {
        std::printf("tevrak-host: sweep of the list \"%s\"\n", set.list.c_str());
    } else {
        std::printf("tevrak-host: sweep of '%s' with the list \"%s\"\n", set.name.c_str(), set.list.c_str());
    }
    std::printf("  DS %s m at DV = 0: %zu points; DV %s m/s at DS = %s m (%s): %zu points\n",
                Span(r.ds_min, r.ds_max).c_str(), r.rigidity.rows.size(), Span(r.dv_min, r.dv_max).c_str(),
                ShortNumberText(r.at_ds).c_str(), r.at_ds_where.c_str(), r.friction.rows.size());
    if (!set.values.empty()) std::printf("  differs from the other sets in: %s\n", set.values.c_str());
    for (const SweepSignal& s : r.signals) {
        std::printf("  %s names the signal '%s', taken at t = %s s: %s\n", s.parameter.c_str(), s.signal.c_str(),
                    ShortNumberText(r.at_time).c_str(), ShortNumberText(s.value).c_str());
    }
    std::printf("  step requests by the element %ld\n", r.step_requests);
    for (const SweepJump& jump : r.jumps) {
        // The step is after minus before, so its sign gives the direction: from 100 N to 40 N
        // prints as by -60 N.
        std::printf("  FSTF jumps from %s N to %s N (by %s N) at DS = %s m\n", ShortNumberText(jump.before).c_str(),
                    ShortNumberText(jump.after).c_str(), ShortNumberText(jump.after - jump.before).c_str(),
                    ShortNumberText(jump.ds).c_str());
    }
    for (const std::string& note : r.notes) std::printf("  note: %s\n", note.c_str());
}

SweepSettings SettingsOf(const SweepOptions& options, bool at_ds_given) {
    SweepSettings sweep;
    sweep.points = options.points;
    sweep.at_ds_given = at_ds_given;
    sweep.at_ds = options.at_ds;
    sweep.at_time = options.at_time;
    // The flag is ParseRange's own result, so the limits count as given only when the whole text
    // was accepted. Without the option the flag and the limits keep the defaults of SweepSettings.
    if (!options.ds_range.empty()) sweep.ds_given = ParseRange(options.ds_range, sweep.ds_min, sweep.ds_max);
    if (!options.dv_range.empty()) sweep.dv_given = ParseRange(options.dv_range, sweep.dv_min, sweep.dv_max);
    return sweep;
}

// The parameter sets to sweep: one from --set, --list or the scenario's instances, then
// those of --compare. With a scenario the checks' session gets its signals and
// characteristics, and `from_scenario` says so.
bool GatherSets(const SweepOptions& options, bool list_given, PluginSession& session, PluginSession& checks,
                std::vector<SweepSet>& sets, bool& from_scenario) {
    std::string error;
    // The three sources are tried in this order and only one of them supplies the first sets;
    // --compare then adds to whichever was used.
    if (!options.settings.empty()) {
        std::vector<design::Setting> settings;
        for (const std::string& text : options.settings) {
            design::Setting s;
            // The result is not tested here: a malformed text has to be refused earlier, by
            // kSettingValidator on the --set option.
            design::ParseSetting(text, s, error);
            settings.push_back(s);
        }
        SweepSet set;
        set.name = "sweep";
        if (!design::BuildList(session, "", settings, "--set", set.list, error)) {
            PrintError(error);
            return false;
        }
        sets.push_back(std::move(set));
    } else if (list_given) {
        SweepSet set;
        set.name = "sweep";
        set.list = options.list;
        // Taken when a scenario is named, or when no list came from any option, in which case the
        // path is empty and ReadScenarioOrDefault decides what is read. With --compare alone this
        // branch is skipped, so no scenario set joins the compared lists.
        sets.push_back(std::move(set));
    } else if (!options.scenario_path.empty() || options.compare.empty()) {
        from_scenario = true;
        Scenario scenario;
        if (!ReadScenarioOrDefault(options.scenario_path, scenario)) return false;
        std::vector<std::string> instances = options.instances;
        // One empty name makes the loop run once without --instance and leaves the choice of the
        // element to SweepListFromScenario, which also hands back the set's name.
        if (instances.empty()) instances.push_back("");
        for (const std::string& instance : instances) {
            SweepSet set;
            if (!SweepListFromScenario(scenario, instance, session, set.name, set.list, error)) {
                PrintError(error);
                return false;
            }
            sets.push_back(std::move(set));
        }
        // Done after the loop, since SweepListFromScenario is given session, not checks. CheckSets
        // decodes in checks and would otherwise lack the scenario's signals and characteristics.
        checks.tables() = session.tables();
    }
    // The name stays empty here because it depends on the final number of sets, which is known
    // only after this loop.
    for (const std::string& compared : options.compare) {
        SweepSet set;
        set.list = compared;
        sets.push_back(std::move(set));
    }
    // Lists are named by their place among the sets ("sweep" when it is the only one).
    for (std::size_t i = 0; i < sets.size(); ++i) {
        // --list A --compare B gives "set1" and "set2"; an instance "front" with one compared list
        // gives "front" and "set2"; a single --compare list becomes "sweep".
        if (sets[i].name.empty() || (sets[i].name == "sweep" && sets.size() > 1)) {
            sets[i].name = sets.size() > 1 ? "set" + std::to_string(i + 1) : "sweep";
        }
        // Stems and legends take the names: each once.
        for (std::size_t k = 0; k < i; ++k) {
            // The same instance given twice, "front" and "front", becomes "front" and "front_2".
            // Without this the second set's tables would take the same paths as the first's.
            if (sets[k].name == sets[i].name) sets[i].name += "_" + std::to_string(i + 1);
        }
    }
    return true;
}

// The same checks as before a simulation: each list decoded, its warnings printed.
bool CheckSets(PluginSession& checks, std::vector<SweepSet>& sets, bool from_scenario) {
    std::string error;
    for (SweepSet& set : sets) {
        // A list that cannot be decoded ends the command before any sweep or output, while
        // warnings from CheckList are only printed and the sweep goes on.
        if (!design::DecodeList(checks, set.name, set.list, set.decoded, error)) {
            PrintError("the list \"" + set.list + "\": " + error);
            return false;
        }
        for (const design::Warning& w : design::CheckList(checks, set.decoded, from_scenario)) {
            if (set.name == "sweep") {
                std::fprintf(stderr, "tevrak-host: warning: %s\n", w.text.c_str());
            } else {
                std::fprintf(stderr, "tevrak-host: warning: '%s': %s\n", set.name.c_str(), w.text.c_str());
            }
        }
    }
    return true;
}

// The sets of a comparison share one span of DS, the union of their own.
void ShareDsSpan(const std::vector<SweepSet>& sets, SweepSettings& sweep) {
    // A span from --ds wins over the sets' own, and a single set keeps ds_given false, which
    // leaves the span to RunSweep.
    if (sets.size() <= 1 || sweep.ds_given) return;
    sweep.ds_given = true;
    // Starting from a reversed, infinite span lets the first set replace both limits. At least two
    // sets are present here, so the infinities do not stay.
    sweep.ds_min = INFINITY;
    sweep.ds_max = -INFINITY;
    for (const SweepSet& set : sets) {
        const design::DecodedList& d = set.decoded;
        double low = 0.0;
        double high = 0.0;
        DefaultDsSpan(d["DS0"].in_force, d["DSBKLU"].in_force, d["DSBKLL"].in_force, d["DSSTPU"].in_force,
                      d["DSSTPL"].in_force, low, high);
        // Spans of -0.02 to 0.02 and -0.03 to 0.01 are joined to -0.03 to 0.02, so every curve
        // covers the full width of the shared plot.
        sweep.ds_min = std::fmin(sweep.ds_min, low);
        sweep.ds_max = std::fmax(sweep.ds_max, high);
    }
}

bool SweepSets(PluginSession& session, const SweepSettings& sweep, std::vector<SweepSet>& sets) {
    std::string error;
    for (SweepSet& set : sets) {
        // All sets run one after another in the same session, and the first failure stops the
        // rest. No output directory or table exists yet at this point, so a failed sweep leaves no
        // files from this command.
        if (!RunSweep(session, set.name, set.list, sweep, set.result, error)) {
            // Both alternatives end inside an open quote, which the text after them closes ahead
            // of the error.
            PrintError((set.name == "sweep" ? std::string("sweep of the list \"") + set.list
                                            : "sweep of '" + set.name + "' with the list \"" + set.list) +
                       "\": " + error);
            return false;
        }
    }
    return true;
}

// Legends that name each set by what differs.
void LabelSets(std::vector<SweepSet>& sets) {
    std::vector<const design::DecodedList*> decoded;
    // Pointers into the vector, good only as long as sets is not resized; this function changes
    // members in place.
    for (const SweepSet& set : sets) decoded.push_back(&set.decoded);
    const std::vector<std::string> differing = design::DifferingParameters(decoded);
    auto named = [](const SweepSet& set, const std::string& parameter) {
        const std::string text = design::NamedValues(set.decoded, {parameter});
        // An empty text from NamedValues is replaced by, for example, "KVSC default", so a set
        // that leaves out a parameter still shows how it differs.
        return text.empty() ? parameter + " default" : text;
    };
    for (std::size_t i = 0; i < sets.size(); ++i) {
        SweepSet& set = sets[i];
        std::string values;
        // Holds every differing parameter for this set, including those equal to the first set's;
        // the summary prints it, while the shorter label goes to the legend.
        for (const std::string& parameter : differing) values += (values.empty() ? "" : ", ") + named(set, parameter);
        set.values = values;
        // The legend names each set by what differs from the first: the first by its values of
        // every parameter that differs anywhere, the others by those that differ from it.
        std::string own;
        for (const std::string& parameter : differing) {
            const std::string text = named(set, parameter);
            // With C=1 KVSC=20, C=2 KVSC=20 and C=1 KVSC=30, the first label names both values,
            // the second only its C and the third only its KVSC.
            if (i > 0 && text == named(sets.front(), parameter)) continue;
            own += (own.empty() ? "" : ", ") + text;
        }
        // With a single set, or where nothing is left to name, as for a list equal to the first,
        // the label is the name alone.
        set.label = sets.size() > 1 && !own.empty() ? set.name + ": " + own : set.name;
    }
}

// Each set's two tables, STEM_rigidity.csv and STEM_friction.csv (STEM_NAME_... in a
// comparison, NAME the instance's or setN), with the curves that the plot draws from them; written into their
// temporaries, which the plot reads before they are renamed into place.
bool WriteTables(const std::string& base, std::vector<SweepSet>& sets, std::vector<design::CurveSet>& curves,
                 PendingFiles& tables) {
    const bool comparison = sets.size() > 1;
    std::string error;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const std::string stem = comparison ? base + "_" + sets[i].name : base;
        // The label is copied, so LabelSets must have run before. The decoded list and the result
        // are passed by address and belong to sets, which has to outlive the curves.
        design::CurveSet curve{sets[i].label, &sets[i].decoded, &sets[i].result, stem + "_rigidity.csv",
                               stem + "_friction.csv"};
        for (const auto& [path, table] : {std::pair{curve.rigidity_csv, &sets[i].result.rigidity},
                                          std::pair{curve.friction_csv, &sets[i].result.friction}}) {
            if (!tables.Write(path, SweepCsv(*table), error)) {
                PrintError(error);
                return false;
            }
        }
        curves.push_back(curve);
    }
    return true;
}

// Decode and check come first, then the sweeps, then labels, tables, plot and summary; each step
// reads what the earlier ones stored in the sets. The result is kExitPlugin when the plugin cannot
// be opened, kExitFailure for any later failure and 0 otherwise.
int RunSweepCommand(const GlobalOptions& global, SweepOptions options, bool list_given, bool at_ds_given) {
    SweepSettings sweep = SettingsOf(options, at_ds_given);
    PluginSession session;
    if (!OpenPlugin(session, global.plugin_path)) return kExitPlugin;
    // The checks decode each list in a session of their own, so that the sweep's
    // session holds only the sweep's messages.
    PluginSession checks;
    if (!OpenPlugin(checks, global.plugin_path)) return kExitPlugin;
    // Set before GatherSets, which already uses this session to build lists. The checks' session
    // gets no such handler here.
    session.on_message = [](const ElementMessage& m) {
        std::fprintf(stderr, "tevrak-host: element message (severity %d): %s\n", m.severity, m.text.c_str());
    };
    std::vector<SweepSet> sets;
    bool from_scenario = false;  // references are checked against its signals and characteristics
    if (!GatherSets(options, list_given, session, checks, sets, from_scenario) ||
        !CheckSets(checks, sets, from_scenario)) {
        return kExitFailure;
    }
    // Needs the lists decoded by CheckSets and has to come before SweepSets, which reads the span.
    ShareDsSpan(sets, sweep);
    if (!SweepSets(session, sweep, sets)) return kExitFailure;
    LabelSets(sets);

    OutputOptions& output = options.output;
    const bool comparison = sets.size() > 1;
    // Without a stem from the user, two or more sets write under "compare", a lone list under
    // "sweep" and an instance "front" under "front_sweep".
    if (output.stem.empty()) {
        output.stem = comparison ? "compare" : sets.front().name == "sweep" ? "sweep" : sets.front().name + "_sweep";
    }
    if (!MakeOutputDirectory(output.out_dir)) return kExitFailure;
    const std::string base = OutputBase(output);
    std::vector<std::string> written;
    std::vector<design::CurveSet> curves;
    PendingFiles tables;
    if (!WriteTables(base, sets, curves, tables)) return kExitFailure;
    std::string plot_note;
    bool ok = true;
    std::vector<std::string> pictures;
    if (output.plot) {
        // The instance name goes to the single plot only when the set came from a scenario; a list
        // of its own passes an empty name.
        PlotLayout layout =
            comparison ? design::ComparisonPlot(curves, base)
                       : design::CurvePlot(curves.front(), from_scenario ? sets.front().name : std::string(), base);
        // The tables are not yet under their final names, so the plot is told where their contents
        // can be read now.
        layout.read_from = tables.readable_paths();
        // A failed plot does not end the command: the tables are still committed and the summary
        // printed, and only the exit code reports it.
        if (!DrawPlot(layout, pictures, plot_note)) ok = false;
    }
    std::string error;
    if (!tables.CommitAll(written, error)) {
        PrintError(error);
        ok = false;
    }
    // Appended after the commit, so the tables come before the pictures in the printed list.
    written.insert(written.end(), pictures.begin(), pictures.end());
    for (const SweepSet& set : sets) PrintSetSummary(set);
    // Counts the sweep session only; messages raised while the checks decoded the lists are not
    // included.
    std::printf("  messages from the element: %d\n", static_cast<int>(session.messages().size()));
    PrintWrittenFiles(written, plot_note);
    return ok ? 0 : kExitFailure;
}

}  // namespace

// The parser writes into the options when the command line is read, long after this function has
// returned, so they live in a shared_ptr that the returned function holds. global is captured by
// reference and must outlive that function.
Command AddSweepCommand(CLI::App& app, const GlobalOptions& global) {
    auto options = std::make_shared<SweepOptions>();
    CLI::App* command = app.add_subcommand(
        "sweep",
        "the element's quasi-static force curves: FSTF over DS at DV = 0 with each law's share and the stiffness "
        "dFSTF/dDS, and FFRC over DV at a DS in contact, driven through evaluate and accept step; writes "
        "STEM_rigidity.csv, STEM_friction.csv and their plot. Two or more sets (--compare, or several --instance) "
        "are drawn in one plot");
    CLI::Option* scenario =
        command->add_option("scenario", options->scenario_path, "take the element's list from this scenario")
            ->type_name("SCENARIO");
    CLI::Option* instance =
        command->add_option("--instance", options->instances,
                            "the scenario's rigidity element (default: the first); repeat it to compare instances")
            ->type_name("NAME");
    Needs(instance, scenario, [instance] {
        return ", whose rigidity element it picks: tevrak-host sweep SCENARIO " + AsGiven(instance);
    });
    CLI::Option* list =
        command->add_option("--list", options->list, "the parameter list exactly as a host passes it")->type_name("TEXT");
    // The message turns the user's --list into a --compare by cutting the leading "--list " from
    // AsGiven's text, so that text has to begin with the option name and one space.
    Excludes(list, scenario, [list, scenario] {
        return ": sweep one of them, or draw both in one plot with tevrak-host sweep " + AsGiven(scenario) +
               " --compare " + AsGiven(list).substr(std::string("--list ").size());
    });
    CLI::Option* set = command->add_option("--set", options->settings, "a parameter by name (repeatable): --set C=1e5 --set KVSC=20")
        ->type_name("NAME=VALUE")
        ->check(kSettingValidator);
    Excludes(set, scenario, [set, scenario] {
        return ": --set makes a list of its own; tevrak-host list --from " + AsGiven(scenario) + " " + AsGiven(set) +
               " prints the scenario element's list with the settings, for --list or --compare";
    });
    Excludes(set, list, [set, list] {
        return ": put the settings into the list (tevrak-host list " + AsGiven(list) + " " + AsGiven(set) +
               " prints it), or drop --list and give every parameter with --set";
    });
    // Not excluded against the scenario, --list or --set: it adds sets to any of them.
    command->add_option("--compare", options->compare,
                        "another parameter list to draw in the same plot (repeatable); alone, two or more of them")
        ->type_name("LIST");
    TakesSpan(command->add_option("--ds", options->ds_range, "the span of DS (default: twice the widest range limit)")
                  ->type_name("MIN:MAX"),
              UnitKind::Length);
    // default_str changes only what the help shows. dv_range stays empty without the option, so
    // the span really used is the default of SweepSettings, and the two have to be kept in step.
    TakesSpan(
        command->add_option("--dv", options->dv_range, "the span of DV")->type_name("MIN:MAX")->default_str("-1:1"),
        UnitKind::Velocity);
    // The pointer is kept because its count is the only sign that --at-ds was given.
    CLI::Option* at_ds = TakesQuantity(command
                                           ->add_option("--at-ds", options->at_ds,
                                                        "the DS the friction curve is taken at (default: in contact, "
                                                        "beyond DSBKLU halfway to DSSTPU, or DS0 without backlash)")
                                           ->type_name("DS"),
                                       UnitKind::Length, Allowed::Finite);
    TakesQuantity(
        command->add_option("--at-time", options->at_time, "the time at which parameters that name signals are taken")
            ->type_name("T")
            ->capture_default_str(),
        UnitKind::Time, Allowed::Finite);
    TakesWholeNumber(command->add_option("--points", options->points, "increments per branch, from 4 to 1000000")
                         ->type_name("N")
                         ->capture_default_str(),
                     4, 1000000);
    AddOutputOptions(*command, options->output, "sweep, INSTANCE_sweep, or compare");
    AddNumbersNote(*command, true);
    // The counts are read when the command runs; at registration nothing has been parsed and both
    // would be 0.
    return {command, [&global, options, list, at_ds] {
                return RunSweepCommand(global, *options, list->count() > 0, at_ds->count() > 0);
            }};
}

}  // namespace tevrak_host::commands
