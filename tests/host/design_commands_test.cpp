// The design commands as a user runs them: `list` prints the list and nothing else on
// standard output, so that it pipes; `explain` decodes a list and prints the command that
// gives it back; `sweep --compare` draws two sets in one plot from their own tables; and
// `simulate` prints the parameter warnings before its run.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv_table.h"
#include "design/curves.h"
#include "design/decoded_list.h"
#include "design/sweep.h"
#include "host_test_support.h"
#include "io/atomic_file.h"
#include "output/plot.h"

namespace {

using tevrak_host_test::CommandLineTest;

using Output = tevrak_host_test::Streams;
using tevrak_host_test::RunHostApart;

// Arguments leave out the program name, so the first one is the subcommand. The result keeps the
// exit status, standard output and standard error apart, which lets a test require that a warning
// stays out of the text that is piped on.
Output RunApart(const std::vector<std::string>& arguments, const std::string& directory) {
    return RunHostApart(arguments, directory);
}

// The words of a command line as a POSIX shell splits the simple quoting explain prints.
std::vector<std::string> Words(const std::string& line) {
    // Single quotes are the one special character here; a backslash or a double quote is copied as
    // it stands. `--set 'FEXT=my push'` gives two words, `--set` and `FEXT=my push`.
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // Tells an empty quoted word from no word at all: `''` yields one empty word, while a run of
    // blanks yields none.
    bool any = false;
    for (char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    // The last word has no blank after it to push it inside the loop.
    if (any) words.push_back(word);
    return words;
}

TEST_F(CommandLineTest, ListPrintsTheListAloneAndWarnsOnStandardError) {
    // KVSC comes last on the command line but second in the list: an item's place follows from its
    // parameter, not from the order of the settings. DSBKLU is position 12 counted from 0, so
    // positions 2 to 11 stay empty and eleven commas follow the 30.
    const Output clean = RunApart({"list", "--set", "C=5e6", "--set", "DSBKLU=0.15m", "--set", "DSBKLL=-0.15m", "--set",
                              "KVSC=30"},
                             directory_.string());
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, "5e6,30,,,,,,,,,,,0.15m,-0.15m\n");
    EXPECT_EQ(clean.err, "");

    // A questionable value is still a valid list: the status stays 0 and the items are printed
    // exactly as typed, with the complaints on standard error. DSBKLL is a lower limit bounded
    // above by 0, so the missing minus puts 0.00015 m out of range.
    const Output slip = RunApart({"list", "--set", "C=5M", "--set", "DSBKLU=0.15m", "--set", "DSBKLL=0.15m"}, directory_.string());
    EXPECT_EQ(slip.status, 0);
    EXPECT_EQ(slip.out, "5M,,,,,,,,,,,,0.15m,0.15m\n");
    EXPECT_NE(slip.err.find("tevrak-host: warning: C = 5M reads as 0.005 N/m: M is milli"), std::string::npos) << slip.err;
    EXPECT_NE(slip.err.find("DSBKLL = 0.15m reads as 0.00015 m, above its upper bound 0 m"), std::string::npos)
        << slip.err;

    // An unknown name is an error rather than a warning, and case counts: `c` is not `C`. Standard
    // output must stay empty so that a pipe receives no partial list.
    const Output unknown = RunApart({"list", "--set", "c=5e6"}, directory_.string());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("--set c=5e6: the element has no parameter 'c' (did you mean 'C'?"), std::string::npos)
        << unknown.err;

    // `--list` supplies the base and `--set` replaces one slot in it: KVSC goes from 50 to 80 and
    // the other items keep their text and place.
    const Output edited = RunApart({"list", "--list", "2e5,50,,,,,,,,,,,1m,-1m", "--set", "KVSC=80"}, directory_.string());
    EXPECT_EQ(edited.out, "2e5,80,,,,,,,,,,,1m,-1m\n") << edited.err;
}

TEST_F(CommandLineTest, ListFromAScenarioIsWhatSimulateHandsTheElement) {
    // The path is built from the source tree because the command runs in the test's own directory.
    // The expected text below mirrors the rigidity element in that example, so a change to its
    // parameters has to be made here too.
    const Output from = RunApart({"list", "--from", std::string(TEVRAK_SOURCE_DIR) + "/examples/drivetrain.toml"},
                            directory_.string());
    EXPECT_EQ(from.status, 0) << from.err;
    EXPECT_EQ(from.out, "2e5,50,,,,,,,,,,,1m,-1m,0,2,,,1.5m,-1.5m,1e6,50\n");
}

// list -> explain -> the list command explain prints -> the same list.
TEST_F(CommandLineTest, ExplainGivesTheListBack) {
    // The blank in `my push` makes the printed command need quotes, and DS0 is the last of the 31
    // slots, so the round trip covers quoting as well as a list of full length.
    const std::vector<std::string> settings = {"C=5e6", "KVSC=30", "DSBKLU=0.15m", "DSBKLL=-0.15m", "KBKL=2",
                                               "FEXT=my push", "DS0=0.1m"};
    std::vector<std::string> args = {"list"};
    for (const std::string& s : settings) {
        args.push_back("--set");
        args.push_back(s);
    }
    const Output list = RunApart(args, directory_.string());
    ASSERT_EQ(list.status, 0) << list.err;
    std::string text = list.out;
    // Calling `pop_back` on an empty string is undefined, so the test stops here if nothing was
    // printed. `text` is a copy; `list.out` keeps its newline for the final comparison.
    ASSERT_FALSE(text.empty());
    text.pop_back();  // the newline
    const Output explain = RunApart({"explain", text}, directory_.string());
    ASSERT_EQ(explain.status, 0) << explain.err;
    EXPECT_NE(explain.out.find("0.15m"), std::string::npos);
    EXPECT_NE(explain.out.find("0.00015 m (m: milli)"), std::string::npos) << explain.out;
    // FEXT holds a name instead of a number, so explain has to show it as a reference to something
    // of the host's.
    EXPECT_NE(explain.out.find("the host's 'my push'"), std::string::npos) << explain.out;
    const std::size_t at = explain.out.find("tevrak-host list ");
    ASSERT_NE(at, std::string::npos) << explain.out;
    // Takes the command from its first character to the end of its line. If no newline follows,
    // the subtraction still gives a length past the end and `substr` returns the rest.
    const std::string line = explain.out.substr(at, explain.out.find('\n', at) - at);
    std::vector<std::string> again = Words(line);
    // Guards the `erase` below and makes sure that a subcommand is left after the program name has
    // gone.
    ASSERT_GE(again.size(), 2u);
    again.erase(again.begin());  // tevrak-host
    const Output back = RunApart(again, directory_.string());
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, list.out);
}

TEST_F(CommandLineTest, ExplainWithMassesGivesTheContactsFigures) {
    // Masses of 1 and 4 kg give 1 * 4 / (1 + 4) = 0.8 kg, and omega = sqrt(2e5 / 0.8) = 500 rad/s,
    // or 79.6 Hz. With zeta = 50 / (2 sqrt(2e5 * 0.8)) = 0.0625 the step bound is about 1.276e-3
    // s, printed to three digits.
    const Output e = RunApart({"explain", "2e5,50,,,,,,,,,,,1m,-1m", "--mass", "1,4"}, directory_.string());
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_NE(e.out.find("reduced mass 0.8 kg"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("contact beyond DSBKLU"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("79.6"), std::string::npos) << "f = 500 rad/s / 2 pi";
    EXPECT_NE(e.out.find("Set max_step <= 0.00128 s"), std::string::npos) << e.out;
    // A negative mass and a missing list are both usage errors with status 64, unlike the unknown
    // parameter name above, which ends with 1.
    const Output bad = RunApart({"explain", "1e4", "--mass", "-1"}, directory_.string());
    EXPECT_EQ(bad.status, 64) << bad.err;
    const Output none = RunApart({"explain"}, directory_.string());
    EXPECT_EQ(none.status, 64) << none.err;
}

// What explain says of the solver, of shifted items and of numbers past their bounds, as
// a user sees it; and the same in --json.
struct ExplainCase {
    // The second entry must be the list itself: the test looks for it in the JSON and prints it
    // when a case fails.
    std::vector<std::string> arguments;
    // Written with single blanks and no line breaks, because it is searched for in the folded
    // output.
    const char* phrase;
};

TEST_F(CommandLineTest, ExplainSaysWhatTheElementStampsAndWhatLooksShifted) {
    // The third case shows heavy damping: omega = sqrt(1e5 / 1e-3) = 1e4 rad/s and zeta = 1e8 / (2
    // sqrt(1e5 * 1e-3)) = 5e6, so the bound is about 0.44 / (2 zeta omega) = 4.4e-12 s. In the
    // fifth, 0.15m stands at position 11 and -0.15m at 12, one place before the backlash limits at
    // 12 and 13.
    const ExplainCase cases[] = {
        {{"explain", "1e5,5,,,,,,,,,,1", "--mass", "1"},
         "The element stamps C into the solver's matrix and hands its friction force to the right-hand side; with a "
         "damping ratio below about 0.44"},
        {{"explain", "1e5,,,,,,,,1e-6", "--mass", "1"}, "The element stamps KVSC into the solver's matrix"},
        {{"explain", "1e5,1e8,,,,,,,,,,,1m,-1m", "--mass", "1e-3"}, "Set max_step <= 4.4e-12 s"},
        {{"explain", "1e20"}, "C = 1e20 is above its upper bound 1e+16 N/m"},
        {{"explain", "5e6,270,,,,,,,,,,0.15m,-0.15m"}, "a comma is missing after position 1 (KVSC), before position 11"},
        {{"explain", "5e6,270,,,,,,,,,,,0,15m,-0,15m"}, "look like numbers written with a decimal comma"},
    };
    for (const ExplainCase& c : cases) {
        const Output text = RunApart(c.arguments, directory_.string());
        ASSERT_EQ(text.status, 0) << text.err;
        // Wrapped at blanks in the text: compare with the blanks and line breaks folded.
        std::string folded;
        for (char ch : text.out) {
            // The newline has to become a blank before the next test, otherwise a line break
            // followed by an indent would leave two blanks and the phrase would not match.
            if (ch == '\n') ch = ' ';
            if (ch == ' ' && !folded.empty() && folded.back() == ' ') continue;
            folded += ch;
        }
        EXPECT_NE(folded.find(c.phrase), std::string::npos) << c.arguments[1] << ":\n" << text.out;
        std::vector<std::string> json_args = c.arguments;
        json_args.push_back("--json");
        const Output json = RunApart(json_args, directory_.string());
        ASSERT_EQ(json.status, 0) << json.err;
        // Standard output must begin with the object itself, so no heading or warning may come
        // before it.
        EXPECT_EQ(json.out.front(), '{');
        EXPECT_NE(json.out.find("\"list\": \"" + c.arguments[1] + "\""), std::string::npos) << json.out;
    }
    // With KVSC left at 0 the damper has no force, so the text must not list a linear damper among
    // the laws.
    const Output linear = RunApart({"explain", "1e5"}, directory_.string());
    EXPECT_EQ(linear.out.find("linear damper"), std::string::npos) << linear.out;
    const Output warned = RunApart({"explain", "5e6,270,,,,,,,,,,0.15m,-0.15m", "--json"}, directory_.string());
    // The parameter is empty because a shift concerns the list as a whole and not one slot.
    EXPECT_NE(warned.out.find("{\"check\": \"shifted\", \"parameter\": \"\", \"text\": \"the items look shifted by one"),
              std::string::npos)
        << warned.out;
}

TEST_F(CommandLineTest, SimulatePrintsTheWarningsBeforeItsRun) {
    std::string error;
    // A mass of 1 kg hangs on a fixed node through one rigidity element. The variants further down
    // are made by replacing text in this string, so `end_time = 0.01` and `"5M,1"` must keep their
    // spelling: a failed `find` would make `replace` throw.
    const std::string scenario =
        "[solver]\nend_time = 0.01\n[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\n"
        "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n"
        "[[element]]\nkind = \"rigidity\"\nname = \"spring\"\ntr1 = \"m\"\ntr2 = \"ground\"\nparameters = \"5M,1\"\n";
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(Path("slip.toml"), scenario, error)) << error;
    const Output run = RunApart({"simulate", Path("slip.toml"), "--out", Path("out"), "--no-plot"}, directory_.string());
    EXPECT_EQ(run.status, 0) << run.err;
    // A scenario may hold several elements, so the warning carries the instance name. It does not
    // stop the run, which still reaches its end time.
    EXPECT_NE(run.err.find("tevrak-host: warning: rigidity element 'spring': C = 5M reads as 0.005 N/m"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("simulated to t = 0.01 s"), std::string::npos) << run.out;

    // A contact of 1e6 N/m on 1 kg: omega = 1000 rad/s, undamped, so one BDF1 step
    // converges up to 0.7 ms; max_step = 2 ms is above it.
    std::string stiff = scenario;
    // 15 is the length of `end_time = 0.01`, and the 6 on the next line is that of `"5M,1"` with
    // its quotes. The new list leaves KVSC out, which makes the contact undamped.
    stiff.replace(stiff.find("end_time = 0.01"), 15, "end_time = 0.01\nmax_step = 2e-3");
    stiff.replace(stiff.find("\"5M,1\""), 6, "\"1e6,,,,,,,,,,,,1m,-1m\"");
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(Path("stiff.toml"), stiff, error)) << error;
    const Output bound = RunApart({"simulate", Path("stiff.toml"), "--out", Path("out"), "--no-plot"}, directory_.string());
    // With zeta = 0 the bound reduces to sqrt(0.49) / omega = 0.7 / 1000 s. The exit status is
    // left unchecked: this case is about the warning.
    EXPECT_NE(bound.err.find("max_step = 0.002 s is above the step bound 0.0007 s of its contact beyond"),
              std::string::npos)
        << bound.err;

    // Without ranges the bound holds over all of DS: a progressive law takes the rigidity
    // out of the matrix, the damper (KVSC = 0) stays in it.
    std::string whole = stiff;
    const std::string contact = "\"1e6,,,,,,,,,,,,1m,-1m\"";
    // Puts 1e-6 at position 8, CPGR, and drops both backlash limits. The law is tiny, so the
    // stiffness and the 0.7 ms bound are unchanged, but there are no longer separate ranges to
    // name.
    whole.replace(whole.find(contact), contact.size(), "\"1e6,,,,,,,,1e-6\"");
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(Path("whole.toml"), whole, error)) << error;
    const Output over = RunApart({"simulate", Path("whole.toml"), "--out", Path("out"), "--no-plot"}, directory_.string());
    // The other pin is fixed, so the reduced mass is the full 1 kg.
    EXPECT_NE(over.err.find("max_step = 0.002 s is above the step bound 0.0007 s over the whole range of DS (between "
                            "1 kg and a held pin)"),
              std::string::npos)
        << over.err;
}

TEST_F(CommandLineTest, SweepRefusesANonFiniteSpan) {
    // Both ends are finite doubles, but their distance of 2e308 overflows to infinity, so checking
    // the ends one by one would not catch it.
    const Output wide = RunApart({"sweep", "--set", "C=1e5", "--ds", "-1e308:1e308", "--out", Path("out")}, directory_.string());
    EXPECT_EQ(wide.status, 64);
    EXPECT_NE(wide.err.find("finite width"), std::string::npos) << wide.err;
    // The refusal has to come before any output file is written.
    EXPECT_TRUE(OutEmpty());
}

// Two sets in one plot: each series reads its own set's table and the legend names the
// sets by what differs.
TEST_F(CommandLineTest, SweepComparesTwoSets) {
    const Output c = RunApart({"sweep", "--list", "1e4,5", "--compare", "1e5,5", "--points", "40", "--out", Path("out")},
                         directory_.string());
    ASSERT_EQ(c.status, 0) << c.err << c.out;
    // Each table is paired with the stiffness of its own set. The two differ by a factor of ten,
    // so swapped or shared tables fail the force check.
    for (const auto& [file, stiffness] : {std::pair{"out/compare_set1_rigidity.csv", 1e4},
                                          std::pair{"out/compare_set2_rigidity.csv", 1e5}}) {
        std::string csv;
        std::string error;
        ASSERT_TRUE(tevrak_host::ReadWholeFile(Path(file), csv, error)) << error;
        tevrak_csv::CsvTable table;
        ASSERT_TRUE(tevrak_csv::ParseCsv(csv, table, error)) << file << ": " << error;
        // `rfind` with position 0 tests for a prefix. It also fixes the column order that `row[0]`
        // and `row[1]` rely on below.
        EXPECT_EQ(table.header.rfind("DS [m],FSTF [N],", 0), 0u) << table.header;
        for (const std::vector<double>& row : table.rows) {
            // The tolerance is a billionth of the force at 1 cm: 1e-7 N for C = 1e4 and 1e-6 N for
            // C = 1e5.
            EXPECT_NEAR(row[1], stiffness * row[0], 1e-9 * stiffness * 1e-2) << file << ": " << row[0];
        }
        // Also keeps the loop above from passing on a table without rows.
        EXPECT_GT(table.rows.size(), 40u);
    }
    // When the host reports that it skipped the plot, the test ends here; the tables have been
    // checked by then.
    if (c.out.find("plot skipped") != std::string::npos) return;
    std::string script;
    std::string error;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(Path("out/compare.gp"), script, error)) << error;
    EXPECT_NE(script.find("compare_set1_rigidity.csv"), std::string::npos);
    EXPECT_NE(script.find("compare_set2_friction.csv"), std::string::npos);
    // KVSC is 5 in both sets, so it is left out of the legends and given once as a shared value.
    EXPECT_NE(script.find("title 'set1: C=1e4'"), std::string::npos) << script;
    EXPECT_NE(script.find("title 'set2: C=1e5'"), std::string::npos) << script;
    EXPECT_NE(script.find("all with KVSC=5"), std::string::npos) << script;
}

// A comparison names each set by what differs from the first; sets from a scenario's
// instances give their names to the stems and the legends.
TEST_F(CommandLineTest, SweepSetsAreNamedByWhatDiffersAndByTheirInstances) {
    // The second set changes C and the third KVSC. The first is what they are compared with, so
    // its legend gives both values, while each of the others gives just its own change.
    const Output three = RunApart({"sweep", "--list", "1e4,5", "--compare", "1e5,5", "--compare", "1e4,9", "--points",
                                   "20", "--out", Path("out")},
                                  directory_.string());
    ASSERT_EQ(three.status, 0) << three.err << three.out;
    // Writes to the same directory as the run above; `--name pair` gives its files another stem,
    // so `compare.gp` is still there to be read below.
    const Output instances =
        RunApart({"sweep", std::string(TEVRAK_SOURCE_DIR) + "/examples/signals.toml", "--instance", "link", "--instance",
                  "guard", "--points", "20", "--out", Path("out"), "--name", "pair"},
                 directory_.string());
    ASSERT_EQ(instances.status, 0) << instances.err << instances.out;
    EXPECT_TRUE(std::filesystem::exists(Path("out/pair_link_rigidity.csv")));
    EXPECT_TRUE(std::filesystem::exists(Path("out/pair_guard_friction.csv")));
    if (three.out.find("plot skipped") != std::string::npos) return;
    std::string script;
    std::string error;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(Path("out/compare.gp"), script, error)) << error;
    EXPECT_NE(script.find("title 'set1: C=1e4, KVSC=5'"), std::string::npos) << script;
    EXPECT_NE(script.find("title 'set2: C=1e5'"), std::string::npos) << script;
    EXPECT_NE(script.find("title 'set3: KVSC=9'"), std::string::npos) << script;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(Path("out/pair.gp"), script, error)) << error;
    // The closing quote is left out of the search because more text may follow the instance name
    // in the title.
    EXPECT_NE(script.find("title 'link"), std::string::npos) << script;
    EXPECT_NE(script.find("title 'guard"), std::string::npos) << script;
}

// A sweep's plot: the limits with their values, x exactly over the swept span, the legends
// above the panels, and a panel that is 0 throughout (no friction law) left out.
TEST(SweepPlot, LimitsCarryValuesAndEmptyPanelsGo) {
    tevrak_host::PluginSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error;
    tevrak_host::design::DecodedList decoded;
    tevrak_host::SweepResult sweep;
    tevrak_host::SweepSettings settings;
    settings.points = 40;
    const std::string list = "2e5,,,,,,,,,,,,1m,-1m";
    ASSERT_TRUE(tevrak_host::design::DecodeList(session, "s", list, decoded, error)) << error;
    ASSERT_TRUE(tevrak_host::RunSweep(session, "s", list, settings, sweep, error)) << error;
    // The set holds pointers to `decoded` and `sweep`, so both must outlive it. The two file names
    // are labels for the series; the test creates no such files.
    const tevrak_host::design::CurveSet set{"s", &decoded, &sweep, "r.csv", "f.csv"};
    const tevrak_host::PlotLayout layout = tevrak_host::design::CurvePlot(set, "", "p");
    // KVSC is not given, so the friction is 0 and its panel goes, leaving force and stiffness. The
    // title has to say so, or the reader would miss the panel.
    ASSERT_EQ(layout.panels.size(), 2u) << "FFRC is 0 throughout";
    EXPECT_NE(layout.title.find("FFRC 0 throughout: not drawn"), std::string::npos) << layout.title;
    EXPECT_TRUE(layout.legend_above);
    const tevrak_host::PlotPanel& force = layout.panels[0];
    // Compared exactly, so the axis must be the swept end times the factor, without rounding or a
    // margin.
    EXPECT_EQ(force.x_from, sweep.ds_min * 1e3) << "in mm";
    EXPECT_EQ(force.x_to, sweep.ds_max * 1e3);
    ASSERT_EQ(force.marks.size(), 2u);
    // The lower limit comes first; the upper one is 0.001 m * 1e3 = 1 on the millimetre axis.
    EXPECT_EQ(force.marks[0].label, "DSBKLL = -1 mm");
    EXPECT_EQ(force.marks[1].label, "DSBKLU = 1 mm");
    EXPECT_DOUBLE_EQ(force.marks[1].value, 1.0);
}

// The sweep plot in units a reader would choose: lengths below a metre in mm (below 0.1 mm
// in µm), forces from 10 kN in kN, named in the labels; the tables stay in SI.
struct SweepUnitCase {
    // Becomes the suffix of the test's name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    const char* list;
    // The test also cuts the unit out of this label, so it must begin with `DS [` and close the
    // bracket right after the unit.
    const char* ds_label;
    // Multiplies an SI value to give the plotted one: 1e3 for mm, 1e6 for µm. The force factors
    // work the same way, with 1e-3 for kN.
    double length_factor;
    const char* force_label;
    double force_factor;
    const char* friction_label;
    double friction_factor;
    const char* limit;  // the label of the upper backlash limit
};

// `\xC2\xB5` is the micro sign in UTF-8; the `m` after it is no hex digit, so the escape ends
// there. Each list has a nonzero KVSC, which keeps the friction panel the test expects.
const SweepUnitCase kSweepUnitCases[] = {
    {"Millimetres", "2e5,50,,,,,,,,,,,1m,-1m", "DS [mm] (DV = 0)", 1e3, "FSTF [N]", 1.0, "FFRC [N]", 1.0,
     "DSBKLU = 1 mm"},
    {"Micrometres", "2e8,50,,,,,,,,,,,0.01m,-0.01m", "DS [\xC2\xB5m] (DV = 0)", 1e6, "FSTF [N]", 1.0, "FFRC [N]", 1.0,
     "DSBKLU = 10 \xC2\xB5m"},
    {"Kilonewtons", "2e9,3e4,,,,,,,,,,,1m,-1m", "DS [mm] (DV = 0)", 1e3, "FSTF [kN]", 1e-3, "FFRC [kN]", 1e-3,
     "DSBKLU = 1 mm"},
    {"Metres", "2e3,50,,,,,,,,,,,1,-1", "DS [m] (DV = 0)", 1.0, "FSTF [N]", 1.0, "FFRC [N]", 1.0, "DSBKLU = 1 m"},
};

class SweepUnits : public ::testing::TestWithParam<SweepUnitCase> {};

TEST_P(SweepUnits, AreAReadersAndNamedInTheLabels) {
    const SweepUnitCase& c = GetParam();
    tevrak_host::PluginSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error;
    tevrak_host::design::DecodedList decoded;
    tevrak_host::SweepResult sweep;
    tevrak_host::SweepSettings settings;
    settings.points = 40;
    ASSERT_TRUE(tevrak_host::design::DecodeList(session, "s", c.list, decoded, error)) << error;
    ASSERT_TRUE(tevrak_host::RunSweep(session, "s", c.list, settings, sweep, error)) << error;
    EXPECT_EQ(sweep.rigidity.columns.front(), "DS [m]") << "the table stays SI";
    const tevrak_host::design::CurveSet set{"s", &decoded, &sweep, "r.csv", "f.csv"};
    const tevrak_host::PlotLayout layout = tevrak_host::design::CurvePlot(set, "", "p");
    ASSERT_EQ(layout.panels.size(), 3u);
    const tevrak_host::PlotPanel& force = layout.panels[0];
    const tevrak_host::PlotPanel& stiffness = layout.panels[1];
    const tevrak_host::PlotPanel& friction = layout.panels[2];
    EXPECT_EQ(force.xlabel, c.ds_label);
    EXPECT_EQ(stiffness.xlabel, c.ds_label);
    EXPECT_EQ(force.ylabel, c.force_label);
    // The slope stays in N/m in each case, even where the force panel changes to kN or its axis to
    // mm.
    EXPECT_EQ(stiffness.ylabel, "dFSTF/dDS [N/m]");
    EXPECT_EQ(friction.ylabel, c.friction_label);
    EXPECT_DOUBLE_EQ(force.x_to, sweep.ds_max * c.length_factor);
    ASSERT_EQ(force.marks.size(), 2u);
    EXPECT_EQ(force.marks[1].label, c.limit);
    EXPECT_DOUBLE_EQ(force.marks[1].value, sweep.dsbklu * c.length_factor);
    // The shaded band is the backlash range, so its upper edge must fall on the DSBKLU line.
    ASSERT_EQ(force.bands.size(), 1u);
    EXPECT_DOUBLE_EQ(force.bands[0].to, sweep.dsbklu * c.length_factor);
    for (const tevrak_host::PlotSeries& s : force.series) {
        // The tables hold SI values, so the conversion sits in the series. A factor that differs
        // from the label would draw the curve at the wrong size.
        EXPECT_EQ(s.x_scale, c.length_factor) << s.title;
        EXPECT_EQ(s.scale, c.force_factor) << s.title;
    }
    for (const tevrak_host::PlotSeries& s : stiffness.series) EXPECT_EQ(s.scale, 1.0) << s.title;
    for (const tevrak_host::PlotSeries& s : friction.series) {
        // The horizontal axis of the friction panel is DV, so the length factor chosen for DS must
        // not reach it.
        EXPECT_EQ(s.x_scale, 1.0) << "DV stays in m/s";
        EXPECT_EQ(s.scale, c.friction_factor) << s.title;
    }
    EXPECT_NE(friction.xlabel.find("at DS = "), std::string::npos);
    // Cuts the unit from the label: in `DS [mm] (DV = 0)` it starts at index 4 and the bracket
    // closes at 6, giving `mm`, so `mm (` is sought. The DS at which friction was swept is thus
    // shown in the same unit as the other panels.
    EXPECT_NE(friction.xlabel.find(std::string(c.ds_label).substr(4, std::string(c.ds_label).find(']') - 4) + " ("),
              std::string::npos)
        << friction.xlabel;
}

INSTANTIATE_TEST_SUITE_P(Table, SweepUnits, ::testing::ValuesIn(kSweepUnitCases),
                         [](const ::testing::TestParamInfo<SweepUnitCase>& p) { return std::string(p.param.name); });

class Comparison : public ::testing::Test {
protected:
    // A fatal failure in `SetUp` keeps the test body from running, so a test can take the session
    // as open.
    void SetUp() override { ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error; }
    tevrak_host::PluginSession session;
    std::string error;
};

// The layout of a comparison: a series per set on each panel, from that set's file, in
// its own colour; ranges drawn once where the sets share them.
TEST_F(Comparison, EverySetOnEveryPanelFromItsOwnTable) {
    const std::vector<std::string> lists = {"2e5,50,,,,,,,,,,,1m,-1m", "4e5,50,,,,,,,,,,,1m,-1m"};
    // Sized in advance because the sets keep the addresses of these elements; growing either
    // vector later could move them and leave the pointers dangling.
    std::vector<tevrak_host::design::DecodedList> decoded(lists.size());
    std::vector<tevrak_host::SweepResult> sweeps(lists.size());
    std::vector<tevrak_host::design::CurveSet> sets;
    tevrak_host::SweepSettings settings;
    settings.points = 40;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        ASSERT_TRUE(tevrak_host::design::DecodeList(session, "s", lists[i], decoded[i], error)) << error;
        ASSERT_TRUE(tevrak_host::RunSweep(session, "s", lists[i], settings, sweeps[i], error)) << error;
    }
    // Needs all lists decoded, hence the two separate loops: the labels can be written once it is
    // known which parameters differ.
    const std::vector<std::string> differing = tevrak_host::design::DifferingParameters({&decoded[0], &decoded[1]});
    ASSERT_EQ(differing, std::vector<std::string>{"C"});
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const std::string label = tevrak_host::design::NamedValues(decoded[i], differing);
        sets.push_back({label, &decoded[i], &sweeps[i], "r" + std::to_string(i) + ".csv", "f" + std::to_string(i) + ".csv"});
    }
    EXPECT_EQ(sets[0].label, "C=2e5");
    EXPECT_EQ(sets[1].label, "C=4e5");
    const tevrak_host::PlotLayout layout = tevrak_host::design::ComparisonPlot(sets, "cmp");
    ASSERT_EQ(layout.panels.size(), 3u);
    for (std::size_t p = 0; p < layout.panels.size(); ++p) {
        const tevrak_host::PlotPanel& panel = layout.panels[p];
        ASSERT_EQ(panel.series.size(), 2u) << panel.ylabel;  // the falling branches equal the rising ones
        for (std::size_t i = 0; i < 2; ++i) {
            // Panels 0 and 1, force and stiffness, share the rigidity table of a set; panel 2
            // reads its friction table.
            EXPECT_EQ(panel.series[i].csv, (p == 2 ? "f" : "r") + std::to_string(i) + ".csv");
            EXPECT_EQ(panel.series[i].title, sets[i].label);
        }
        EXPECT_NE(panel.series[0].color, panel.series[1].color);
    }
    // The same backlash range: one band and two limit lines on each DS panel.
    EXPECT_EQ(layout.panels[0].bands.size(), 1u);
    EXPECT_EQ(layout.panels[0].marks.size(), 2u);
    EXPECT_NE(layout.title.find("all with KVSC=50, DSBKLU=1m, DSBKLL=-1m"), std::string::npos) << layout.title;
    // The data the series read: FSTF = C * (DS - DSBKLU) beyond the upper limit.
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const double c = i == 0 ? 2e5 : 4e5;
        for (const auto& row : sweeps[i].rigidity.rows) {
            // Starts slightly past the limit, leaving out the points at the corner itself. At DS =
            // 2 mm the first set gives 2e5 * (0.002 - 0.001) = 200 N, the second 400 N.
            if (row[0] > 1.001e-3) {
                EXPECT_NEAR(row[1], c * (row[0] - 1e-3), 1e-6 * c * 1e-3);
            }
        }
    }
}

}  // namespace
