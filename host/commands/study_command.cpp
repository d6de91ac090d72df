// tevrak-host study: many runs of a scenario over varied values, each a run of
// `tevrak-host simulate --set ... --summary ...` in a child process, at most -j at once;
// their table in case order, its statistics and sensitivities, and the plots. A study
// split with --shard K/N runs cases K, K+N, ...; `study merge` joins the shards' tables
// into the whole study's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "io/atomic_file.h"
#include "commands/commands.h"
#include "io/number_text.h"
#include "names/nearest_names.h"
#include "os/os.h"
#include "study/design.h"
#include "study/overrides.h"
#include "study/runner.h"
#include "study/summary.h"
#include "study/table.h"

namespace tevrak_host::commands {

namespace {

// Stands in when --cases was not given. BuildCases gets it for a grid too, whose number of cases
// follows from its levels.
constexpr long kDefaultCases = 64;

// The unit of a varied value, for the plots: an element's parameter by the catalogue, a
// mass in kg; "" for what the name does not tell (a source's key).
std::string FactorUnit(const PluginSession& session, const std::string& name) {
    // In a name without a dot rfind gives npos, and npos + 1 wraps to 0: the whole name is then
    // the key.
    const std::string key = name.substr(name.rfind('.') + 1);
    if (key == "mass") return "kg";
    // Only parameter rows count, and the first one with this name decides. A key that no parameter
    // row has falls through to "".
    for (const CatalogueRow& row : session.catalogue()) {
        if (row.kind == ENTRY_PARAMETER && row.name == key) return UnitOfDescription(row.description);
    }
    return "";
}
constexpr unsigned long long kMostJobs = 100000;  // runs at once, far beyond any machine's processors

// One set of options for both `study` and `study merge`; RunStudy and RunMerge each read their own
// part, and both read plot. The texts (vary, design, shard) are kept as given and parsed in
// RunStudy, where a bad one gets a message of its own.
struct StudyOptions {
    std::string scenario_path;
    std::vector<std::string> vary;
    std::string design = "grid";
    long cases = 0;  // 0: the design's default
    unsigned long long seed = 1;
    int jobs = 0;    // 0: every processor
    std::string shard;
    std::string out_dir = ".";
    bool plot = true;
    // study merge
    std::vector<std::string> merge_dirs;
    std::string merge_out = ".";
};

// Leaves kind untouched and returns false for a name it does not know. The match is exact, so
// "LHS" is refused.
bool DesignOf(const std::string& name, study::DesignKind& kind) {
    if (name == "grid") kind = study::DesignKind::Grid;
    else if (name == "lhs") kind = study::DesignKind::Lhs;
    else if (name == "sobol") kind = study::DesignKind::Sobol;
    else if (name == "mc") kind = study::DesignKind::Mc;
    else return false;
    return true;
}

// "K/N" with 1 <= K <= N.
bool ParseShard(const std::string& text, long& shard, long& shards, std::string& error) {
    // Without a slash n stays empty, which fails n_ok below: "3" alone is refused as not K/N
    // instead of being read as a count.
    const std::size_t slash = text.find('/');
    char* end = nullptr;
    const std::string k = slash == std::string::npos ? text : text.substr(0, slash);
    const std::string n = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    shard = std::strtol(k.c_str(), &end, 10);
    // The number must reach to the end of its part, so "2x/4" is refused. The test has to come
    // before the next strtol, which moves end into the other string.
    const bool k_ok = !k.empty() && *end == '\0';
    shards = std::strtol(n.c_str(), &end, 10);
    const bool n_ok = !n.empty() && *end == '\0';
    if (!k_ok || !n_ok || shards < 1) {
        error = "--shard '" + text + "' is not K/N (the K-th of N shards, 1/4 to 4/4)";
        return false;
    }
    // K counts from 1, so 0/4 and 5/4 are refused and 4/4 is the last shard. Shards of at least 1
    // is settled above, and RunStudy relies on it when it takes a remainder by this number.
    if (shard < 1 || shard > shards) {
        error = "--shard " + text + ": K must lie between 1 and N = " + std::to_string(shards);
        return false;
    }
    return true;
}

// The line a failed child left last ("tevrak-host: ..."), for a case without a summary.
std::string LastLine(const std::string& output) {
    std::string last;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        if (!line.empty()) last = line;
        start = end + 1;
    }
    const std::string prefix = "tevrak-host: ";
    return last.compare(0, prefix.size(), prefix) == 0 ? last.substr(prefix.size()) : last;
}

// Makes a message fit a single line of the table: line breaks and tabs become spaces, and the
// spaces left at the end go, so "a\tb\n" becomes "a b".
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Progress on standard error: redrawn in place on a terminal, else a line every 5 s.
class StudyProgress {
public:
    explicit StudyProgress(std::size_t total) : total_(total), terminal_(os::IsTerminal(stderr)) {}
    void Show(std::size_t done, std::size_t failed) {
        const auto now = std::chrono::steady_clock::now();
        const bool last = done == total_;
        const auto every = terminal_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
        // The last case is drawn whatever the time since the line before, so the final count does
        // not stay short of the total.
        if (!last && now - shown_ < every) return;
        if (!terminal_ && last && !shown_any_) return;  // a short study on a file or pipe: no progress lines
        shown_ = now;
        const double elapsed = std::chrono::duration<double>(now - started_).count();
        // Assumes that the cases still to come take as long on average as those done: 10 of 40
        // done after 30 s gives 30 * 30 / 10 = 90 s left. With none done the estimate is 0, which
        // avoids a division by zero.
        const double left = done > 0 ? elapsed * static_cast<double>(total_ - done) / static_cast<double>(done) : 0.0;
        char text[160];
        std::snprintf(text, sizeof text, "study: %zu of %zu cases done, %zu failed, %.0f s so far, about %.0f s left",
                      done, total_, failed, elapsed, left);
        if (terminal_) {
            std::fprintf(stderr, "\r  %-90s", text);
            // The last drawing ends its own line, so nothing is left open and a later EndLine
            // prints nothing.
            visible_ = !last;
            if (last) std::fprintf(stderr, "\n");
        } else if (elapsed >= 5.0 || last) {
            std::fprintf(stderr, "tevrak-host: %s\n", text);
            shown_any_ = true;
        }
        std::fflush(stderr);
    }
    // Ends a progress line left open on a terminal (before a message of its own).
    void EndLine() {
        if (terminal_ && visible_) std::fprintf(stderr, "\n");
        visible_ = false;
    }

private:
    std::size_t total_;
    bool terminal_;
    bool visible_ = false;
    bool shown_any_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    // Starts at the present time, not at zero, so the first line waits for a full interval as the
    // later ones do.
    std::chrono::steady_clock::time_point shown_ = std::chrono::steady_clock::now();
};

// study.csv, study-plan.txt and study.txt in `directory`, and the plots; the text goes
// to standard output with the files written.
bool WriteStudy(const study::StudyPlan& plan, const std::vector<study::Factor>& factors,
                const study::StudyTable& table, const std::string& directory, bool plot) {
    const std::string csv = os::PathToUtf8(os::PathFromUtf8(directory) / "study.csv");
    const std::string plan_path = os::PathToUtf8(os::PathFromUtf8(directory) / "study-plan.txt");
    const std::string text_path = os::PathToUtf8(os::PathFromUtf8(directory) / "study.txt");
    const std::string text = study::StudyText(plan, factors, table);
    std::string error;
    std::vector<std::string> written;
    // The first element spells out its pair type, and the type of the whole list follows from it;
    // the two braced ones after it could not give it alone. The first failed write ends the
    // function, with the files before it already in place.
    for (const auto& [path, content] : {std::pair<std::string, std::string>{csv, study::TableCsv(table)},
                                        {plan_path, study::PlanText(plan)},
                                        {text_path, text}}) {
        if (!WriteFileAtomically(path, content, error)) {
            PrintError(error);
            return false;
        }
        written.push_back(path);
    }
    bool ok = true;
    std::string note;
    if (plot) {
        for (const PlotLayout& layout : study::StudyPlots(plan, factors, table, directory, csv)) {
            if (!DrawPlot(layout, written, note)) ok = false;
            if (!note.empty()) break;  // skipped (no gnuplot) or failed: said once
        }
    }
    // Printed only after the writing and drawing, so that the list names just the files that
    // exist.
    std::string out = text;
    out += "\n";
    for (const std::string& file : written) out += "  wrote " + file + "\n";
    if (!note.empty()) out += "  " + note + "\n";
    std::fputs(out.c_str(), stdout);
    return ok;
}

// Everything that can be refused is refused before the first child starts: the options, the
// scenario, the names, and each value at its extremes. Then the cases of this shard run in a
// scratch folder, each filling its row of the table, and WriteStudy puts the result into the
// output folder.
int RunStudy(const GlobalOptions& global, const StudyOptions& options) {
    study::StudyPlan plan;
    if (!DesignOf(options.design, plan.design)) {
        PrintError("--design '" + options.design + "' is none of grid, lhs, sobol, mc" +
                   DidYouMean(NearestNames(options.design, {"grid", "lhs", "sobol", "mc"})));
        return kExitUsage;
    }
    if (options.vary.empty()) {
        PrintError("a study needs at least one --vary NAME.KEY=SPEC (tevrak-host study --help)");
        return kExitUsage;
    }
    std::string error;
    // options.cases is above 0 only when --cases was given, as the option takes no number below 1.
    if (plan.design == study::DesignKind::Grid && options.cases > 0) {
        PrintError("--cases is for lhs, sobol and mc: a grid has the product of its levels as cases; drop --cases, or "
                   "give --design lhs, sobol or mc");
        return kExitFailure;
    }
    if (!options.shard.empty() && !ParseShard(options.shard, plan.shard, plan.shards, error)) {
        PrintError(error);
        return kExitFailure;
    }
    if (options.jobs < 0) {
        PrintError("-j must be 1 or more");
        return kExitFailure;
    }

    std::string text, file;
    if (!ScenarioText(options.scenario_path, text, file, error)) {
        PrintError(error);
        return kExitFailure;
    }
    // The scenario as it stands, without any varied value. It serves to check names and values and
    // to list the rigidity instances; the children read the scenario file again themselves.
    Scenario base;
    ScenarioError problem;
    if (!ParseScenario(text, file, base, problem)) {
        PrintError(problem.Text());
        return kExitFailure;
    }
    PluginSession session;
    if (!OpenPlugin(session, global.plugin_path)) return kExitPlugin;
    // The numbers of the --vary values as the element reads them, unit letters included.
    std::string number_error;
    // Holds session and number_error by reference, so both must live as long as it is used.
    const study::NumberReading number = [&](const std::string& t, double& value) {
        return study::ReadHostNumber(session, t, value, number_error);
    };
    std::vector<study::Factor> factors;
    std::set<std::string> names;
    for (const std::string& v : options.vary) {
        study::Factor factor;
        if (!study::ParseFactor(v, plan.design, factor, error, number)) {
            PrintError(error);
            return kExitFailure;
        }
        // A name given twice would set the same value twice in each run, with two columns of the
        // table claiming it.
        if (!names.insert(factor.name).second) {
            PrintError("--vary " + factor.name + " is given twice");
            return kExitFailure;
        }
        factor.unit = FactorUnit(session, factor.name);
        factors.push_back(factor);
    }
    // The names are looked up before any case is built, so a misspelt one is reported as such and
    // not as a value that the scenario refuses.
    for (const study::Factor& f : factors) {
        study::ResolvedName resolved;
        if (!study::ResolveName(f.name, base, session, resolved, error)) {
            PrintError("--vary " + error);
            return kExitFailure;
        }
    }
    std::vector<std::vector<double>> values;
    const long cases = options.cases > 0 ? options.cases : kDefaultCases;
    // Builds the cases of the whole study even when only a shard is run. Case c then means the
    // same values in every shard, provided that the design, the seed and the --vary values are the
    // same; RunMerge compares the plans for this.
    if (!study::BuildCases(plan.design, factors, cases, options.seed, values, error)) {
        PrintError(error);
        return kExitFailure;
    }
    // Each number is turned into text once, and this text is what the check below reads, what the
    // child gets by --set and what the table shows.
    std::vector<std::vector<std::string>> texts(values.size());
    for (std::size_t c = 0; c < values.size(); ++c) {
        for (double v : values[c]) texts[c].push_back(NumberText(v));
    }
    // Each value at its smallest and largest, the others as the scenario has them: what
    // the scenario cannot take (a negative mass, a step beyond the end) is refused now.
    for (std::size_t j = 0; j < factors.size(); ++j) {
        // The indices of the cases with the smallest and largest value: 3, 1, 2 gives lo = 1 and
        // hi = 0. Cases are kept, not values, so that the message can name the case and its text.
        // Only one value is changed at a time; a combination that the scenario refuses shows up
        // later as a failed row.
        std::size_t lo = 0, hi = 0;
        for (std::size_t c = 0; c < values.size(); ++c) {
            if (values[c][j] < values[lo][j]) lo = c;
            if (values[c][j] > values[hi][j]) hi = c;
        }
        for (std::size_t c : {lo, hi}) {
            Scenario checked;
            if (!study::ReadWithSettings(text, file, base, {{factors[j].name, texts[c][j]}}, session, checked, error)) {
                PrintError("--vary " + factors[j].name + "=" + factors[j].given + " gives " + texts[c][j] + " in case " +
                           std::to_string(c + 1) + ": " + error);
                return kExitFailure;
            }
        }
    }
    plan.title = base.title.empty() ? StemOf(options.scenario_path) : base.title;
    plan.scenario = options.scenario_path.empty() ? std::string("the built-in drivetrain") : options.scenario_path;
    // The count of the whole study, not of this shard: RunMerge needs it to tell which cases are
    // missing.
    plan.cases = static_cast<long>(values.size());
    plan.seed = options.seed;
    plan.vary = options.vary;

    // The cases of this shard.
    std::vector<std::size_t> selected;
    for (std::size_t c = 0; c < values.size(); ++c) {
        // c counts from 0 and K from 1, hence the K - 1: shard 2/4 of 10 cases takes c = 1, 5, 9,
        // which are cases 2, 6 and 10. Shards of 0 means a study that is not split, and testing it
        // first keeps the remainder from dividing by zero.
        if (plan.shards == 0 || static_cast<long>(c) % plan.shards == plan.shard - 1) selected.push_back(c);
    }
    // Happens when there are more shards than cases, as for shard 5/8 of 4 cases.
    if (selected.empty()) {
        PrintError("--shard " + options.shard + ": the study has only " + std::to_string(values.size()) +
                   " cases, none of them in this shard");
        return kExitFailure;
    }

    namespace fs = std::filesystem;
    std::error_code exists_error;
    // Must be asked before the folder is made: after an interrupt, only a folder that this study
    // created is taken away again.
    const bool out_existed = fs::exists(os::PathFromUtf8(options.out_dir), exists_error);
    if (!MakeOutputDirectory(options.out_dir)) return kExitFailure;
    // The process number in the name keeps apart the scratch files of shards that run at the same
    // time into one output folder.
    const fs::path work = os::PathFromUtf8(options.out_dir) / (".study-" + std::to_string(os::ProcessId()));
    std::error_code fs_error;
    fs::create_directories(work, fs_error);
    if (fs_error) {
        PrintError("cannot create '" + os::PathToUtf8(work) + "': " + fs_error.message());
        return kExitFailure;
    }

    std::vector<std::string> instances;
    for (const ElementDef& e : base.elements) {
        if (e.kind == ElementKind::Rigidity) instances.push_back(e.name);
    }
    study::StudyTable table;
    for (const study::Factor& f : factors) table.factors.push_back(f.name);
    table.kpis = study::KpiColumns(instances);
    // Sized before the runs start: a case writes to the row of its own index, so the table is in
    // case order whatever order the children end in.
    table.rows.resize(selected.size());

    // In spite of its name this is the value of --interval.
    const std::string end_time = "1e300";  // rows only at the start, the events and the end: the table needs none
    // Gives the command line of the i-th selected case. The file names use the case number in the
    // whole study, and `ended` builds the same stem to find them again.
    auto job = [&](std::size_t i) {
        const std::size_t c = selected[i];
        const std::string stem = "case-" + std::to_string(c + 1);
        study::Job j;
        // --plugin is an option of the program, not of simulate, so it stands before the
        // subcommand. Each child opens the plug-in for itself.
        j.arguments = {"--plugin", global.plugin_path, "simulate"};
        if (!options.scenario_path.empty()) j.arguments.push_back(options.scenario_path);
        for (std::size_t k = 0; k < factors.size(); ++k) {
            j.arguments.push_back("--set");
            j.arguments.push_back(factors[k].name + "=" + texts[c][k]);
        }
        j.arguments.insert(j.arguments.end(), {"--summary", os::PathToUtf8(work / (stem + ".json")), "--out",
                                               os::PathToUtf8(work), "--name", stem, "--no-plot", "--quiet",
                                               "--interval", end_time});
        j.output_path = os::PathToUtf8(work / (stem + ".out"));
        return j;
    };
    StudyProgress progress(selected.size());
    std::size_t done = 0, failed = 0;
    // Turns one ended child into its row: from the summary if there is one, otherwise from what
    // the child printed or how it ended.
    auto ended = [&](std::size_t i, const os::ProgramRun& run) {
        const std::size_t c = selected[i];
        const std::string stem = "case-" + std::to_string(c + 1);
        study::StudyRow& row = table.rows[i];
        row.case_number = static_cast<long>(c + 1);
        row.values = texts[c];
        // A quantity that the summary does not give stays NaN, as do all of them for a case
        // without a summary, so that it cannot be taken for a result of 0.
        row.kpis.assign(table.kpis.size(), std::nan(""));
        std::string json, output, ignored;
        const std::string json_path = os::PathToUtf8(work / (stem + ".json"));
        const std::string out_path = os::PathToUtf8(work / (stem + ".out"));
        study::Summary summary;
        std::string parse_error;
        // The exit code is not asked here: a simulate that fails still tries to write a summary
        // with its status and message, which say more. A child that did not exit by itself is not
        // asked for one, since its summary may be missing.
        if (run.status == os::ProgramRun::Status::Exited && ReadWholeFile(json_path, json, ignored) &&
            study::ParseSummaryJson(json, summary, parse_error)) {
            row.status = summary.status;
            row.message = OneLine(summary.message);
            for (const auto& [name, value] : summary.values) {
                // Values are placed by name, not by position, and a name without a column is
                // passed over.
                const auto at = std::find(table.kpis.begin(), table.kpis.end(), name);
                if (at != table.kpis.end()) row.kpis[static_cast<std::size_t>(at - table.kpis.begin())] = value;
            }
        } else {
            ReadWholeFile(out_path, output, ignored);
            if (run.status == os::ProgramRun::Status::Exited) {
                row.status = "failed";
                row.message = OneLine(LastLine(output));
                if (row.message.empty()) row.message = "exit code " + std::to_string(run.exit_code) + " without a summary";
            } else {
                // rfind with position 0 tests only the start of the text, so a reason that begins
                // with "ended by" counts as a crash and other ends without an exit as failed.
                row.status = run.status == os::ProgramRun::Status::Failed && run.reason.rfind("ended by", 0) == 0
                                 ? "crashed"
                                 : "failed";
                row.message = OneLine(run.reason.empty() ? std::string("the run did not start") : run.reason);
            }
        }
        // Removed case by case, so the scratch folder holds files only for cases still running and
        // does not grow with the study.
        for (const char* suffix : {".json", ".out", ".csv"}) os::RemoveFile(os::PathToUtf8(work / (stem + suffix)));
        ++done;
        if (row.status != "completed") ++failed;
        progress.Show(done, failed);
    };
    const int jobs = options.jobs > 0 ? options.jobs : os::ProcessorCount();
    // An interrupt ends the running cases and starts no more; the scratch folder goes with
    // them and nothing is written. A second interrupt ends the study at once.
    os::DeferInterrupts(true);
    // From here `job` is asked for the command line of a case and `ended` gets its outcome; both
    // use the locals above by reference.
    study::RunJobs(global.host_program, selected.size(), jobs, job, ended);
    os::DeferInterrupts(false);
    // Before the interrupt is looked at, so the scratch folder goes in either case. The output
    // folder could not be removed below while it still held this one.
    fs::remove_all(work, fs_error);
    if (const int interrupt = os::InterruptReceived(); interrupt != 0) {
        progress.EndLine();
        // fs::remove does not delete a folder that has something in it, so files put there
        // meanwhile by others are kept.
        if (!out_existed) fs::remove(os::PathFromUtf8(options.out_dir), fs_error);  // only while empty
        std::fprintf(stderr,
                     "tevrak-host: the study was interrupted by %s with %zu of its %zu cases completed; "
                     "nothing written\n",
                     os::InterruptName(interrupt), done - failed, selected.size());
        return os::InterruptExitCode(interrupt);
    }

    // Failed cases do not change the exit code: they are rows of the table with their status and
    // message. Only files or plots that could not be made do.
    return WriteStudy(plan, factors, table, options.out_dir, options.plot) ? 0 : kExitFailure;
}

// Reads the plan and the table of each folder, makes sure that they are parts of one study and
// hold each case exactly once, and writes the whole through WriteStudy. No simulation runs here.
// Nothing is written until all the folders have passed.
int RunMerge(const GlobalOptions& global, const StudyOptions& options) {
    if (options.merge_dirs.empty()) {
        PrintError("study merge needs the folders of the shards");
        return kExitUsage;
    }
    study::StudyPlan whole;
    study::StudyTable table;
    std::map<long, std::string> seen;  // case -> folder
    std::vector<std::string> shards_seen;
    for (std::size_t d = 0; d < options.merge_dirs.size(); ++d) {
        const std::string& dir = options.merge_dirs[d];
        const std::string plan_path = os::PathToUtf8(os::PathFromUtf8(dir) / "study-plan.txt");
        const std::string csv_path = os::PathToUtf8(os::PathFromUtf8(dir) / "study.csv");
        std::string plan_text, csv_text, error;
        study::StudyPlan plan;
        study::StudyTable part;
        if (!ReadWholeFile(plan_path, plan_text, error) || !ReadWholeFile(csv_path, csv_text, error)) {
            PrintError(error + " (study merge joins folders that tevrak-host study wrote)");
            return kExitFailure;
        }
        if (!study::ParsePlanText(plan_text, plan, error)) {
            PrintError(plan_path + ": " + error);
            return kExitFailure;
        }
        if (!study::ParseTableCsv(csv_text, part, error)) {
            PrintError(csv_path + ": " + error);
            return kExitFailure;
        }
        study::StudyPlan bare = plan;
        // The shard is the one thing in which the plans of one study may differ. With it set to 0
        // their texts can be compared, and the merged plan reads as that of a study that was not
        // split.
        bare.shard = bare.shards = 0;
        if (d == 0) {
            whole = bare;
            table.factors = part.factors;
            table.kpis = part.kpis;
        } else if (study::PlanText(bare) != study::PlanText(whole) || part.factors != table.factors ||
                   part.kpis != table.kpis) {
            PrintError(dir + " holds another study than " + options.merge_dirs[0] +
                       " (the scenario, design, cases, seed or varied values differ)");
            return kExitFailure;
        }
        for (study::StudyRow& row : part.rows) {
            // emplace leaves an entry that is already there alone, so at->second is the folder
            // that brought the case first. The same folder given twice is caught here too.
            const auto [at, inserted] = seen.emplace(row.case_number, dir);
            if (!inserted) {
                PrintError("case " + std::to_string(row.case_number) + " is in both " + at->second + " and " + dir);
                return kExitFailure;
            }
            table.rows.push_back(std::move(row));
        }
    }
    std::string missing;
    long missing_count = 0;
    for (long c = 1; c <= whole.cases; ++c) {
        if (seen.count(c) != 0) continue;
        // Counts all the missing cases but names the first ten: with 12 missing the message lists
        // ten and ends in ", ...".
        if (++missing_count <= 10) missing += (missing.empty() ? "" : ", ") + std::to_string(c);
    }
    // The second test catches rows whose number lies outside the study: with 4 cases and rows 1,
    // 2, 3, 4 and 9 none is missing, but 5 were seen.
    if (missing_count > 0 || static_cast<long>(seen.size()) != whole.cases) {
        PrintError("the shards do not make the whole study of " + std::to_string(whole.cases) + " cases: " +
                   std::to_string(missing_count) + " missing (" + missing + (missing_count > 10 ? ", ..." : "") +
                   "); merge the folders of every shard");
        return kExitFailure;
    }
    // Shards hold interleaved cases (1, 5, 9 and then 2, 6, 10), so the joined rows are out of
    // order until here. No number occurs twice, so the order is fully determined.
    std::sort(table.rows.begin(), table.rows.end(),
              [](const study::StudyRow& a, const study::StudyRow& b) { return a.case_number < b.case_number; });
    // The --vary values read again as the study read them, unit letters included.
    PluginSession session;
    // The plug-in is needed only to read numbers and to find the units, so it is opened after the
    // folders have been checked.
    if (!OpenPlugin(session, global.plugin_path)) return kExitPlugin;
    std::string number_error;
    const study::NumberReading number = [&](const std::string& t, double& value) {
        return study::ReadHostNumber(session, t, value, number_error);
    };
    std::vector<study::Factor> factors;
    std::string error;
    for (const std::string& v : whole.vary) {
        study::Factor factor;
        if (!study::ParseFactor(v, whole.design, factor, error, number)) {
            PrintError(error);
            return kExitFailure;
        }
        factor.unit = FactorUnit(session, factor.name);
        factors.push_back(factor);
    }
    if (!MakeOutputDirectory(options.merge_out)) return kExitFailure;
    return WriteStudy(whole, factors, table, options.merge_out, options.plot) ? 0 : kExitFailure;
}

}  // namespace

Command AddStudyCommand(CLI::App& app, const GlobalOptions& global) {
    // Shared, because the parser writes into these fields after this function has returned and the
    // action reads them later still; each lambda below holds its own share.
    auto options = std::make_shared<StudyOptions>();
    CLI::App* command = app.add_subcommand(
        "study",
        "many runs of SCENARIO (or the built-in drivetrain) over varied values, in parallel: writes study.csv (a row "
        "per case), study.txt (statistics and sensitivities), study-plan.txt and plots; `study merge` joins shards");
    command->add_option("scenario", options->scenario_path, "the scenario file (default: the built-in drivetrain)")
        ->type_name("SCENARIO");
    // Not marked as required, as `study merge` comes through this command too and gives none;
    // RunStudy refuses a study without it.
    command
        ->add_option("--vary", options->vary,
                     "a varied value (repeatable), named as for simulate --set: for grid A:B:N (N levels from A to B) "
                     "or A:B:N:log; for lhs, sobol and mc A:B, A:B:log, normal(MEAN,SD), uniform(A,B) or "
                     "lognormal(MU,SIGMA)")
        ->type_name("NAME.KEY=SPEC");
    command
        ->add_option("--design", options->design,
                     "grid: every combination of the levels; lhs: a Latin hypercube; sobol: a Sobol sequence (up to "
                     "8 values); mc: Monte-Carlo sampling")
        ->type_name("DESIGN")
        ->capture_default_str();
    // The least value of 1 leaves 0 free to mean that the option was not given.
    TakesWholeNumber(
        command->add_option("--cases", options->cases, "the number of cases of lhs, sobol and mc (default 64)")
            ->type_name("N"),
        1, kAnyCount);
    TakesWholeNumber(
        command->add_option("--seed", options->seed, "the seed of lhs and mc: the same seed gives the same cases")
            ->type_name("S")
            ->capture_default_str(),
        0, std::numeric_limits<unsigned long long>::max());
    // The upper limit also keeps the number within the int that holds it.
    TakesWholeNumber(
        command->add_option("-j,--jobs", options->jobs, "runs at once (default: one per processor)")->type_name("N"), 1,
        kMostJobs);
    command->add_option("--shard", options->shard, "run only cases K, K+N, K+2N, ... of the study (K from 1 to N)")
        ->type_name("K/N");
    command->add_option("--out", options->out_dir, "the folder the files are written into (created when missing)")
        ->type_name("DIR")
        ->capture_default_str();
    command->add_flag_callback("--no-plot", [options] { options->plot = false; }, "write no plots");
    AddNumbersNote(*command, true);

    CLI::App* merge = command->add_subcommand(
        "merge", "join the folders of a study's shards into the whole study's study.csv, study.txt and plots");
    merge->add_option("dirs", options->merge_dirs, "the shards' folders")->type_name("DIR...")->required();
    merge->add_option("--out", options->merge_out, "the folder of the whole study (created when missing)")
        ->type_name("DIR")
        ->capture_default_str();
    // Sets the same field as the --no-plot of study, so the flag works on either side of the word
    // merge.
    merge->add_flag_callback("--no-plot", [options] { options->plot = false; }, "write no plots");
    // merge->parsed() is known only once the command line has been read, so the choice is made
    // inside the action. global and merge are held without ownership: the options and the app must
    // outlive the returned command.
    return {command, [&global, options, merge] {
                return merge->parsed() ? RunMerge(global, *options) : RunStudy(global, *options);
            }};
}

}  // namespace tevrak_host::commands
