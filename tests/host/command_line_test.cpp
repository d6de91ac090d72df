// The command line as a user meets it: one table of command lines, each with the exit code
// it gives and a phrase of what it prints (standard output and standard error together).
// Each case runs tevrak-host in a folder of its own, which holds the example drivetrain
// (drivetrain.toml), measured data (data.csv) and, when the case edits the drivetrain,
// the edited copy (case.toml).
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "io/atomic_file.h"

namespace {

namespace fs = std::filesystem;

// One row of the table. It is an aggregate filled by position, so the field order is also the
// column order of kCases. The edit pair stands last and has defaults, which lets a row without an
// edited drivetrain stop after its phrase.
struct CommandLineCase {
    // Serves both as the end of the test's name and as the end of its folder's name. It must
    // therefore be unique in the table and hold only letters, digits or underscores; GoogleTest
    // refuses duplicate or otherwise spelt parameter names when it registers the tests.
    const char* name;
    // What follows the program name, one entry per argument and without shell quoting: "1e5, 5"
    // with its blank is a single entry. File names are relative to the case's folder.
    std::vector<std::string> arguments;
    // The rows use three codes: 0 for a run that completes, 64 (EX_USAGE of sysexits.h) for
    // command lines refused as such, for example an unknown option, and 1 for other failures, for
    // example a run stopped after 1000 steps or an unknown node in the scenario.
    int status;
    // Looked for as an exact piece of the output, case and punctuation included, so it may start
    // and end in mid-sentence. A newline in it pins the end of a line: "no option '-s'\n" passes
    // only if no suggestion follows on that line.
    std::string phrase;
    // case.toml: the drivetrain with `from` replaced by `to` (nothing when `from` is empty).
    std::string from = {};
    // Read only when `from` is not empty. It may be longer than the text it replaces:
    // ExplainWhichElement puts a whole second element in front of "[output]" and repeats
    // "[output]" at its end, so that the rest of the scenario keeps its heading.
    std::string to = {};
};

// Each row becomes a test of its own, so rows don't depend on each other's order. Some are tied to
// the example drivetrain: the Node row expects the message at case.toml:50, so a line added above
// that element in the example shifts the number and fails the row. TheAdvisedList runs the very
// command that SetWithList expects as advice; change the two together.
const CommandLineCase kCases[] = {
    // Misspelt names: the nearest ones the program has.
    {"UnknownCommand", {"simulat"}, 64, "unknown command 'simulat' (did you mean 'simulate'?)"},
    {"UnknownCommandWithOptions", {"simulat", "--interval", "1ms"}, 64, "unknown command 'simulat' (did you mean"},
    {"UnknownOption", {"simulate", "--intervall", "1ms"}, 64,
     "simulate has no option '--intervall' (did you mean '--interval'?)\nRun 'tevrak-host simulate --help'"},
    {"UnknownOptionWithItsValue", {"simulate", "--intervall=1ms"}, 64, "no option '--intervall' (did you mean"},
    {"OptionOfAnotherCommand", {"sweep", "--interval", "1ms"}, 64, "sweep has no option '--interval' (simulate takes it)"},
    {"NearAnOptionOfAnotherCommand", {"modes", "--instnce", "gear"}, 64,
     "modes has no option '--instnce' (list, explain, sweep and describe take '--instance')"},
    {"MisspeltRequiredOption", {"fit", "data.csv", "--fitt", "C"}, 64, "fit has no option '--fitt' (did you mean '--fit'?)"},
    {"OneDashTooFew", {"simulate", "-interval", "1ms"}, 64, "no option '-interval' (did you mean '--interval'?)"},
    {"ShortOptionsAreNotNear", {"list", "-s", "C=1"}, 64, "list has no option '-s'\n"},
    {"OptionBeforeTheCommand", {"--intervall", "1ms"}, 64, "'--intervall' comes before any command"},
    {"NoCommand", {}, 64, "a command is needed: catalogue, list, explain, simulate, sweep, fit, modes, frf, describe or study"},
    {"ArgumentTooMany", {"simulate", "drivetrain.toml", "more.toml"}, 64,
     "simulate takes SCENARIO and options; 'more.toml' is an argument too many"},
    {"ArgumentToACommandWithoutArguments", {"catalogue", "x"}, 64, "catalogue takes only options; 'x' is an argument"},
    {"MissingData", {"fit", "--fit", "C"}, 64, "fit needs DATA.csv (the measured data"},
    {"UnknownOptionOfASubcommand", {"study", "merge", "a", "--no-plots"}, 64,
     "study merge has no option '--no-plots' (did you mean '--no-plot'?)\nRun 'tevrak-host study merge --help'"},
    {"ParameterInTheWrongCase", {"list", "--set", "c=5e6"}, 1, "no parameter 'c' (did you mean 'C'?"},
    {"ParameterByName", {"list", "--set", "C=5e6", "--set", "DSBKLU=0.15m"}, 0, "5e6,,,,,,,,,,,,0.15m"},
    {"FittedParameter", {"fit", "data.csv", "--fit", "c"}, 1, "--fit: the element has no parameter 'c' (did you mean 'C'?"},
    {"FittedForce", {"fit", "data.csv", "--fit", "C", "--force", "FSTFF"}, 64, "takes DF, FSTF or FFRC (did you mean 'FSTF'?)"},
    {"Node", {"simulate", "case.toml", "--no-plot"}, 1,
     "case.toml:50: element of kind 'rigidity' 'gear' refers to node 'lod', which the scenario does not define (did you "
     "mean 'load'?)",
     "tr2 = \"load\"", "tr2 = \"lod\""},
    {"ElementKind", {"simulate", "case.toml", "--no-plot"}, 1, "unknown element kind 'mas' (did you mean 'mass'?)",
     "kind = \"mass\"", "kind = \"mas\""},
    {"RecordedOutput", {"simulate", "case.toml", "--no-plot"}, 1,
     "unknown quantity 'gear.ds': the element has no output 'ds' (did you mean 'DS'?", "\"motor.x\"", "\"gear.ds\""},
    {"RecordedOwner", {"simulate", "case.toml", "--no-plot"}, 1,
     "unknown quantity 'mesh.ds': the scenario has no node, rigidity element or named source 'mesh' (known: ground, "
     "motor, load, gear, drive, network)",
     "\"motor.x\"", "\"mesh.ds\""},
    {"PlottedOwner", {"simulate", "case.toml", "--no-plot"}, 1, "named source 'gaer' (did you mean 'gear'?)",
     "[\"gear.DS\"]", "[\"gaer.DS\"]"},
    {"Instance", {"sweep", "drivetrain.toml", "--instance", "ger"}, 1,
     "drivetrain.toml: the scenario has no rigidity element 'ger' (did you mean 'gear'?)"},
    {"InstanceNotNear", {"describe", "drivetrain.toml", "--instance", "lnk", "--amplitude", "1e-3:1e-2:3"}, 1,
     "the scenario has no rigidity element 'lnk' (known: gear)"},
    {"InstanceOfList", {"list", "--from", "drivetrain.toml", "--instance", "Gear"}, 1, "(did you mean 'gear'?)"},
    {"ValueToSet", {"simulate", "drivetrain.toml", "--set", "motr.mass=2"}, 1, "'motr' (did you mean 'motor'?"},
    {"Design", {"study", "drivetrain.toml", "--vary", "gear.C=1e5:2e5:3", "--design", "sobl"}, 64,
     "--design 'sobl' is none of grid, lhs, sobol, mc (did you mean 'sobol'?)"},

    // Options that do not go together: what to do instead.
    {"SetWithList", {"sweep", "--list", "1e5", "--set", "KVSC=2"}, 64,
     "--set and --list do not go together: put the settings into the list (tevrak-host list --list 1e5 --set KVSC=2 "
     "prints it), or drop --list and give every parameter with --set"},
    {"TheAdvisedList", {"list", "--list", "1e5", "--set", "KVSC=2"}, 0, "1e5,2\n"},
    {"SetWithListQuoted", {"sweep", "--list", "1e5, 5", "--set", "KVSC=2"}, 64, "tevrak-host list --list '1e5, 5' --set"},
    {"SetWithScenario", {"sweep", "drivetrain.toml", "--set", "KVSC=2", "--set", "C=1e5"}, 64,
     "--set and 'drivetrain.toml' do not go together: --set makes a list of its own; tevrak-host list --from "
     "drivetrain.toml --set KVSC=2 --set C=1e5 prints the scenario element's list"},
    {"ListWithScenario", {"sweep", "drivetrain.toml", "--list", "1e5"}, 64,
     "draw both in one plot with tevrak-host sweep drivetrain.toml --compare 1e5"},
    {"InstanceWithoutScenario", {"sweep", "--instance", "gear"}, 64,
     "--instance needs a SCENARIO, whose rigidity element it picks: tevrak-host sweep SCENARIO --instance gear"},
    {"DescribeSetWithList", {"describe", "1e5", "--set", "C=1", "--amplitude", "1e-3:1e-2:3"}, 64,
     "--set and '1e5' do not go together: put the settings into the list"},
    {"DescribeSetWithScenario",
     {"describe", "drivetrain.toml", "--instance", "gear", "--set", "C=1", "--amplitude", "1e-3:1e-2:3"}, 64,
     "tevrak-host list --from drivetrain.toml --instance gear --set C=1 prints"},
    {"DescribeInstanceOfAList", {"describe", "1e5", "--instance", "gear", "--amplitude", "1e-3:1e-2:3"}, 64,
     "'1e5' is a list: give the scenario in its place, or drop --instance"},
    {"ExplainListWithScenario", {"explain", "1e5", "--from", "drivetrain.toml"}, 64,
     "--from and '1e5' do not go together: explain reads one list"},
    {"ExplainInstanceWithoutScenario", {"explain", "1e5", "--instance", "gear"}, 64,
     "--instance needs --from, the scenario whose rigidity element it picks"},
    {"ListFromAndList", {"list", "--list", "1e5", "--from", "drivetrain.toml"}, 64,
     "--from and --list do not go together: both give the list to start from"},
    {"ExplainWithoutAList", {"explain"}, 64, "explain needs a LIST (tevrak-host explain 1e5,50) or --from SCENARIO"},
    {"ExplainWhichElement", {"explain", "--from", "case.toml"}, 1,
     "case.toml has 2 rigidity elements ('gear', 'mount'): name one with --instance",
     "[output]", "[[element]]\nkind = \"rigidity\"\nname = \"mount\"\ntr1 = \"load\"\ntr2 = \"ground\"\n"
     "parameters = \"1e5\"\n\n[output]"},
    {"CasesOfAGrid", {"study", "drivetrain.toml", "--vary", "gear.C=1e5:2e5:3", "--cases", "5"}, 1,
     "a grid has the product of its levels as cases; drop --cases, or give --design lhs, sobol or mc"},
    {"CatalogueUpdateWithoutMarkdown", {"catalogue", "--update", "parameters.md"}, 64,
     "--update needs --markdown, which writes the block it replaces: tevrak-host catalogue --markdown --update "
     "parameters.md"},

    // Numbers in options: the element's letters and the option's unit; refusals in words.
    {"StepsZero", {"simulate", "--max-steps", "0"}, 64,
     "tevrak-host: --max-steps: must be a whole number of at least 1, not '0'"},
    {"StepsNotWhole", {"simulate", "--max-steps", "2.5"}, 64, "must be a whole number of at least 1, not '2.5'"},
    {"StepsWithAnExponent", {"simulate", "--max-steps", "1e3", "--no-plot"}, 1, "stopped after 1000 steps"},
    {"IntervalOfAForce", {"simulate", "--interval", "3N"}, 64,
     "--interval: '3N' is a force (N); this option takes a time in s (2.5, 2ms, 10us); for nano write n"},
    {"IntervalWithADecimalComma", {"simulate", "--interval", "0,5"}, 64,
     "'0,5' holds a comma: the decimal separator is a point"},
    {"IntervalNegative", {"simulate", "--interval", "-1ms"}, 64, "--interval: '-1ms' must be 0 or more (a time in s)"},
    {"IntervalInMilliseconds", {"simulate", "--interval", "100ms", "--no-plot", "--record", "load.v"}, 0,
     "simulated to t = 0.6 s"},
    {"SpanWithALoneMilli", {"sweep", "--ds", "-0.3m:0.3m", "--no-plot"}, 0,
     "tevrak-host: --ds -0.3m:0.3m reads as -0.0003:0.0003 m\n"},
    {"SpansInMillimetres", {"sweep", "--ds", "-0.3mm:0.3mm", "--dv", "-10mm/s:10mm/s", "--no-plot"}, 0,
     "DS from -0.0003 to 0.0003 m at DV = 0: 802 points; DV from -0.01 to 0.01 m/s"},
    {"SpanTheWrongWayRound", {"sweep", "--ds", "0.3mm:-0.3mm"}, 64,
     "--ds: '0.3mm:-0.3mm' is no span: MIN must be below MAX"},
    {"PointsTooFew", {"sweep", "--points", "3"}, 64, "--points: must be a whole number from 4 to 1000000, not '3'"},
    {"NoiseNegative", {"fit", "data.csv", "--fit", "C", "--noise", "-1"}, 64,
     "--noise: '-1' must be above 0 (a force in N)"},
    {"DescribeInKilohertz", {"describe", "--amplitude", "1um:1mm:3", "--frequency", "2kHz", "--no-plot"}, 0,
     "A sin(2 pi 2000 Hz t)"},
    {"AmplitudeOfATime", {"describe", "--amplitude", "1um:1ms:3"}, 64,
     "--amplitude: '1ms' is a time (s); this option takes a length"},
    {"MegaBeforeAUnit", {"frf", "--input", "motor", "--output", "load.v", "--f", "1:1MHz:5"}, 64,
     "'1MHz' has an upper-case M before the unit"},
    {"EmptyRangeInKilohertz", {"frf", "--input", "motor", "--output", "load.v", "--f", "2kHz:1k:5"}, 64,
     "'2kHz:1k:5' is an empty range"},
    {"AmplitudeInTheOtherUnit", {"frf", "--input", "motor", "--output", "load.v", "--f", "1:10:2", "--amplitude", "10mm/s"},
     64, "--amplitude is in m/s, but the input 'motor' is in N: give the amplitude in N or without a unit"},
    {"AmplitudeOfNeitherUnit", {"frf", "--input", "motor", "--output", "load.v", "--f", "1:10:2", "--amplitude", "3s"},
     64, "--amplitude: '3s' is no number in N or m/s"},
    {"OperatingPointInMilliseconds", {"modes", "--at", "10ms", "--no-plot"}, 0,
     "linearised at the state of the run at t = 0.01 s"},
    {"MassesInGrams", {"explain", "1e5", "--mass", "2kg,500g"}, 0, "TR1 2 kg, TR2 0.5 kg"},
    {"CasesNotWhole", {"study", "--cases", "1e2.5"}, 64, "--cases: must be a whole number of at least 1, not '1e2.5'"},
};

// A failure names the case.
void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

// Gives each row a fresh folder before the test body and removes it afterwards, so no case sees
// files another one wrote, such as a case.toml or a run's results.
class CommandLine : public ::testing::TestWithParam<CommandLineCase> {
protected:
    // Clears first and creates second; the test body relies on finding the folder present and
    // empty.
    void SetUp() override {
        // The process id keeps apart test processes that run at the same time, and the case name
        // keeps apart the rows within one process, giving for example
        // tevrak-command-line-4711-Node.
        folder_ = fs::temp_directory_path() / ("tevrak-command-line-" + std::to_string(getpid()) + "-" + GetParam().name);
        // A run that was killed leaves its folder behind, and process ids come round again.
        // Removing a path that does not exist is no error, so the usual first run passes here too.
        fs::remove_all(folder_);
        // This overload throws when the folder cannot be made, so the case fails here and not
        // later with a misleading message about a missing file.
        fs::create_directories(folder_);
    }
    // Runs after a failed assertion as well, so a failed case leaves no files to look at; its
    // failure message carries the program's output instead.
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

// Returns a value, which rules out the ASSERT macros, since they return without one. A failed read
// is recorded as a test failure, and the caller carries on with whatever `text` holds.
std::string Read(const fs::path& path) {
    std::string text, error;
    // The message is streamed only after the call has returned false, so `error` already holds the
    // reason when it is printed.
    EXPECT_TRUE(tevrak_host::ReadWholeFile(path.string(), text, error)) << error;
    return text;
}

// Returns void because ASSERT_TRUE needs it. A failed write ends this helper alone: the failure is
// recorded, but the calling test continues with its next statement.
void Write(const fs::path& path, const std::string& text) {
    std::string error;
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(path.string(), text, error)) << error;
}

// Fills the folder, makes the edited copy if the row asks for one, runs the program once and then
// compares exit code and output.
TEST_P(CommandLine, ExitsWithItsCodeAndSaysThePhrase) {
    const CommandLineCase& c = GetParam();
    // The build supplies the source folder, so the test does not depend on where it is started.
    // The examples are the ones in the source tree: an edit to them reaches these cases directly.
    const fs::path examples = fs::path(TEVRAK_SOURCE_DIR) / "examples";
    // Kept in memory because it is used twice, for the plain copy and as the text the row's edit
    // starts from.
    const std::string drivetrain = Read(examples / "drivetrain.toml");
    Write(folder_ / "drivetrain.toml", drivetrain);
    Write(folder_ / "data.csv", Read(examples / "fit" / "mesh_quasistatic.csv"));
    // Rows without an edit get no case.toml, so a row that names case.toml in its arguments must
    // also fill `from` and `to`.
    if (!c.from.empty()) {
        // Finds the first occurrence only. Where the text appears several times, the later ones
        // stay as they are, so `from` has to be long enough to hit the intended place first.
        const std::size_t at = drivetrain.find(c.from);
        // Stops the case when the example no longer contains the text, and names that text.
        // Without the check, replace would throw out_of_range for the position npos.
        ASSERT_NE(at, std::string::npos) << "the drivetrain has no '" << c.from << "'";
        std::string edited = drivetrain;
        // replace changes `edited` in place and returns a reference to it, so the edited text goes
        // straight into the file.
        Write(folder_ / "case.toml", edited.replace(at, c.from.size(), c.to));
    }
    const tevrak_host_test::Exit e = tevrak_host_test::RunHost(c.arguments, folder_.string(), {}, true);
    // EXPECT rather than ASSERT, so a wrong exit code does not hide a missing phrase. Both checks
    // print the whole output, which usually shows why the run went another way.
    EXPECT_EQ(e.status, c.status) << e.output;
    EXPECT_NE(e.output.find(c.phrase), std::string::npos) << e.output;
}

// Names each test after its row instead of a running number, as in
// Table/CommandLine.ExitsWithItsCodeAndSaysThePhrase/Node, so a single row can be picked with
// --gtest_filter and keeps its name when rows are inserted above it.
INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommandLineCase>& param) { return param.param.name; });

}  // namespace
