// A malformed scenario gives one message naming the file and the line of the fault, and
// nothing is simulated; the command line turns it into a non-zero exit without writing
// a file. A plug-in that does not load, or lacks an export, says which.
#include <filesystem>
#include <ostream>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "io/atomic_file.h"

namespace {

// Nineteen lines; each case below changes one of them.
const char* const kValid =
    "[solver]\n"                       // 1
    "end_time = 0.01\n"                // 2
    "[[node]]\n"                       // 3
    "name = \"ground\"\n"              // 4
    "[[node]]\n"                       // 5
    "name = \"m\"\n"                   // 6
    "[[element]]\n"                    // 7
    "kind = \"fixed\"\n"               // 8
    "node = \"ground\"\n"              // 9
    "[[element]]\n"                    // 10
    "kind = \"mass\"\n"                // 11
    "node = \"m\"\n"                   // 12
    "mass = 1.0\n"                     // 13
    "[[element]]\n"                    // 14
    "kind = \"rigidity\"\n"            // 15
    "name = \"spring\"\n"              // 16
    "tr1 = \"m\"\n"                    // 17
    "tr2 = \"ground\"\n"               // 18
    "parameters = \"1000,1\"\n";       // 19

// One fault made by one edit of kValid. Apply makes the edit, NameFileAndLine compares the refusal
// with line and fragment, and name only labels the case in the test's name and printed output.
struct BadScenario {
    const char* name;
    // Must occur in kValid, and only its first occurrence is replaced. A text that ends in a
    // newline takes the line's end with it, so the replacement has to bring its own or the next
    // line joins on.
    const char* find;     // text of the valid scenario to replace
    const char* replace;
    int line;             // the line the message must name
    // Matched anywhere in the message, so the wording around it may change without touching the
    // case.
    const char* fragment; // a part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadScenario. Without it a failing case would be printed as the raw bytes of the struct, pointers
// included.
void PrintTo(const BadScenario& c, std::ostream* out) { *out << c.name; }

// Returns the scenario of one case. A find text that is not in kValid fails the test here and
// gives kValid back unedited, which the caller's check for a refusal then rejects too.
std::string Apply(const BadScenario& c) {
    std::string text = kValid;
    const std::size_t at = text.find(c.find);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only in a
    // function returning void. The test goes on, hence the second check of the position before
    // replace, which would throw on npos.
    EXPECT_NE(at, std::string::npos) << c.find;
    if (at != std::string::npos) text.replace(at, std::string(c.find).size(), c.replace);
    return text;
}

using tevrak_host_test::CommandLineTest;
using tevrak_host_test::RunHost;

// Carries no state; it exists so that TEST_P can run its body once for each row of kBadScenarios.
class ScenarioErrors : public ::testing::TestWithParam<BadScenario> {};

// The control for the table: since the unedited text prepares, a refusal in a case below comes
// from that case's edit and not from a fault the cases share.
TEST(ScenarioErrorsBase, TheValidScenarioPrepares) {
    tevrak_host_test::ScenarioRun run;
    ASSERT_TRUE(run.Prepare(kValid)) << run.error.Text() << run.open_error;
}

// Prepare has to fail, and for the scenario's sake. The file name handed to it must come back in
// the error's position, the line must match exactly and the message only in part.
TEST_P(ScenarioErrors, NameFileAndLine) {
    const BadScenario& c = GetParam();
    tevrak_host_test::ScenarioRun run;
    // ASSERT, since the fields of the error are worth comparing only when Prepare has refused the
    // text.
    ASSERT_FALSE(run.Prepare(Apply(c), "bad.toml"));
    // A false from Prepare can also come with open_error set, which is a different failure from a
    // fault in the scenario; it must not pass for the expected refusal.
    ASSERT_TRUE(run.open_error.empty()) << run.open_error;
    EXPECT_EQ(run.error.at.file, "bad.toml");
    EXPECT_EQ(run.error.at.line, c.line) << run.error.Text();
    EXPECT_NE(run.error.message.find(c.fragment), std::string::npos) << run.error.Text();
}

const BadScenario kBadScenarios[] = {
    {"SyntaxError", "name = \"m\"\n", "name = \"m\n", 6, "syntax error"},
    {"UnknownElementKind", "kind = \"mass\"", "kind = \"weight\"", 11, "unknown element kind 'weight'"},
    {"MissingNode", "node = \"m\"\n", "node = \"m2\"\n", 10, "refers to node 'm2', which the scenario does not define"},
    {"NegativeMass", "mass = 1.0", "mass = -2.5", 13, "the mass -2.5 kg is negative"},
    {"MassNotANumber", "mass = 1.0", "mass = \"heavy\"", 13, "'mass' must be a number"},
    {"MassNotFinite", "mass = 1.0", "mass = nan", 13, "must be a finite number"},
    {"NegativeEndTime", "end_time = 0.01", "end_time = -1", 2, "the end time must be positive"},
    {"SmallestStepAboveLargest", "end_time = 0.01", "end_time = 0.01\nmax_step = 1e-4\nmin_step = 1e-3", 4,
     "exceeds the largest"},
    {"UnknownKey", "mass = 1.0", "mas = 1.0", 13, "unknown key 'mas'"},
    {"UnknownReference", "\"1000,1\"", "\"1000,1,,,,,,,,,,,,,,,,,,,,,,,,,,,lod\"", 19,
     "parameter FEXT refers to 'lod', which names no signal or characteristic"},
    {"CharacteristicInASignalSlot", "\"1000,1\"", "\"1000,curve\"\n[[characteristic]]\nname = \"curve\"\nx = [0, 1]\ny = [0, 1]",
     19, "parameter KVSC refers to 'curve', which is a characteristic, but KVSC needs a signal"},
    {"UnknownParameterByName", "parameters = \"1000,1\"", "set = { C = 1000, CC = 1 }", 19,
     "the element has no parameter 'CC'"},
    {"UnknownRecordedQuantity", "parameters = \"1000,1\"\n", "parameters = \"1000,1\"\n[output]\nrecord = [\"m.v\", \"spring.FOO\"]\n",
     21, "the element has no output 'FOO'"},
    {"DuplicateNode", "name = \"m\"\n", "name = \"ground\"\n", 5, "node 'ground' is defined twice"},
    {"RigidityNamedAsANode", "name = \"spring\"", "name = \"m\"", 14, "the name 'm' is used twice"},
    {"TwoRigidityElementsOfOneName", "parameters = \"1000,1\"\n",
     "parameters = \"1000,1\"\n[[element]]\nkind = \"rigidity\"\nname = \"spring\"\ntr1 = \"m\"\ntr2 = \"ground\"\n"
     "parameters = \"1\"\n",
     20, "the name 'spring' is used twice"},
    {"TwoImposedVelocities", "kind = \"mass\"\nnode = \"m\"\nmass = 1.0", "kind = \"fixed\"\nnode = \"ground\"", 10,
     "already has its velocity imposed"},
    {"TableTimesNotIncreasing", "mass = 1.0\n",
     "mass = 1.0\n[[element]]\nkind = \"force\"\nnode = \"m\"\nforce = { kind = \"table\", time = [0, 2, 1], value = [0, 1, 2] }\n",
     17, "the times must increase strictly"},
    {"UnknownTimeFunction", "mass = 1.0\n", "mass = 1.0\n[[element]]\nkind = \"force\"\nnode = \"m\"\nforce = { kind = \"pulse\" }\n",
     17, "unknown kind 'pulse'"},
    {"NoSolver", "[solver]\nend_time = 0.01\n", "", 1, "needs a [solver] table"},
    {"NodeHeldByNothing", "name = \"m\"\n", "name = \"m\"\n[[node]]\nname = \"loose\"\n", 7,
     "node 'loose' has no mass and nothing ties it"},
    {"TooManySteps", "end_time = 0.01", "end_time = 10\nmax_step = 1e-9", 3, "more than 1e9 steps"},
    // Defaults derived from tiny values round to 0: named by what the file says.
    {"EndTimeTooShortForTheDefaultLargestStep", "end_time = 0.01", "end_time = 1e-322", 2,
     "end_time = 1e-322 s is too short for the default largest step"},
    {"EndTimeTooShortForTheDefaultSmallestStep", "end_time = 0.01", "end_time = 1e-318", 2,
     "end_time = 1e-318 s, with the default largest step of 1e-320 s, is too small for the default smallest step"},
    {"LargestStepTooSmallForTheDefaultSmallestStep", "end_time = 0.01", "end_time = 1\nmax_step = 1e-320", 3,
     "max_step = 1e-320 s is too small for the default smallest step (a millionth of max_step rounds to 0 s); give "
     "min_step"},
    {"SmallestStepAboveTheDefaultLargest", "end_time = 0.01", "end_time = 0.01\nmin_step = 1e-3", 3,
     "the smallest step 0.001 s exceeds the largest 1e-04 s (end_time/100 by default)"},
    // Control characters would cut a text where the element reads it, or rewrite the terminal.
    {"NulInTheParameterList", "\"1000,1\"", "\"1000\\u0000,5\"", 19, "holds the control character U+0000"},
    {"NulInTheTitle", "[solver]\n", "title = \"drive\\u0000train\"\n[solver]\n", 1,
     "'title' holds the control character U+0000"},
    {"EscapeInAQuantityName", "parameters = \"1000,1\"\n",
     "parameters = \"1000,1\"\n[output]\nrecord = [\"m.v\\u001b[2J\"]\n", 21, "the control character U+001B"},
    {"C1ControlInATextByName", "parameters = \"1000,1\"", "set = { C = 1000, FEXT = \"push\\u0085\" }", 19,
     "'FEXT' holds the control character U+0085"},
    {"TabInAParameterName", "parameters = \"1000,1\"", "set = { \"C\\t\" = 1000 }", 19, "control character U+0009"},
    // Numbers a parameter list cannot carry: the element would read them as names.
    {"NumberByNameTooLarge", "parameters = \"1000,1\"", "set = { C = 1e308 }", 19,
     "C = 1e+308 is out of the range a parameter list carries"},
    {"NumberByNameSubnormal", "parameters = \"1000,1\"", "set = { C = 1000, KVSC = 5e-324 }", 19,
     "KVSC = 5e-324 is out of the range a parameter list carries"},
    {"AbsoluteToleranceOfAnUnknownKind", "end_time = 0.01\n", "end_time = 0.01\nabsolute_tolerance = { length = 1e-12 }\n", 3,
     "unknown key 'length' in [solver] absolute_tolerance (known: position, velocity, force)"},
    {"AbsoluteToleranceOfAKindNotPositive", "end_time = 0.01\n",
     "end_time = 0.01\nabsolute_tolerance = { position = 1e-12, velocity = -1e-10 }\n", 3,
     "[solver] absolute_tolerance: the absolute tolerance must be positive"},
    {"IntervalNotPositive", "parameters = \"1000,1\"\n", "parameters = \"1000,1\"\n[output]\ninterval = 0\n", 21,
     "the interval must be positive"},
    {"PanelTableWithoutY", "parameters = \"1000,1\"\n", "parameters = \"1000,1\"\n[output]\nplot = [{ x = \"spring.DS\" }]\n",
     21, "a panel table needs 'x' and 'y'"},
    {"UnknownNetworkQuantity", "parameters = \"1000,1\"\n", "parameters = \"1000,1\"\n[output]\nrecord = [\"network.EPOT\"]\n",
     21, "the network has WSRC, EKIN, ESPR, WDMP, WSTF, WFRC, EBAL and EMEC"},
};

// Names each case by its row instead of its index, as in
// Table/ScenarioErrors.NameFileAndLine/NegativeMass. GoogleTest demands that these names be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ScenarioErrors, ::testing::ValuesIn(kBadScenarios),
                         [](const ::testing::TestParamInfo<BadScenario>& param) { return std::string(param.param.name); });

// The accepting side of NumberByNameTooLarge and NumberByNameSubnormal: 9.999999999999999e307
// passes where 1e308 is refused, and 1e-309 passes, though subnormal, where 5e-324 is refused.
TEST(ScenarioNumbers, TheExtremesAParameterListCarriesAreNumbers) {
    // 0.1e-308 and 0.9...e308 are the smallest and the largest numbers the element reads.
    std::string text = kValid;
    // 21 is the length of parameters = "1000,1" with its quotes and without the newline, which
    // stays to end the new line. It must follow any change of the searched text, or a remnant of
    // the old value is left behind.
    text.replace(text.find("parameters = \"1000,1\""), 21, "set = { C = 9.999999999999999e307, KVSC = 1e-309 }");
    tevrak_host_test::ScenarioRun run;
    ASSERT_TRUE(run.Prepare(text)) << run.error.Text() << run.open_error;
}

// The same fault as the table's NegativeMass, now through the command line: the position has to
// reach the output as path:line and the status has to be 1.
TEST_F(CommandLineTest, BadScenarioExitsWithFileAndLineAndWritesNothing) {
    std::string error;
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(Path("bad.toml"), Apply(kBadScenarios[3]), error)) << error;
    const tevrak_host_test::Exit e = RunHost({"simulate", Path("bad.toml"), "--out", Path("out")}, directory_.string());
    EXPECT_EQ(e.status, 1) << e.output;
    // The colons on both sides pin the number, so that a line such as 130 would not match.
    EXPECT_NE(e.output.find(Path("bad.toml") + ":13: "), std::string::npos) << e.output;
    EXPECT_TRUE(OutEmpty());
}

// Every command that reads a scenario refuses the tiny end time with the message, and
// none crashes on it.
TEST_F(CommandLineTest, TinyEndTimeIsRefusedByEveryCommandThatReadsAScenario) {
    std::string error;
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(Path("tiny.toml"),
                                                 "[solver]\nend_time = 1e-322\n[[node]]\nname = \"m\"\n[[element]]\n"
                                                 "kind = \"mass\"\nnode = \"m\"\nmass = 1\n",
                                                 error))
        << error;
    // explain takes its scenario through --from and is given no output directory; the other two
    // take the path directly and share one.
    const std::vector<std::vector<std::string>> commands = {
        {"simulate", Path("tiny.toml"), "--out", Path("out")},
        {"sweep", Path("tiny.toml"), "--out", Path("out")},
        {"explain", "--from", Path("tiny.toml")},
    };
    // The checks inside are EXPECTs, so a command that fails does not keep the next from being
    // tried; command[0] tells which one it was.
    for (const std::vector<std::string>& command : commands) {
        const tevrak_host_test::Exit e = RunHost(command, directory_.string());
        EXPECT_EQ(e.status, 1) << command[0] << ": " << e.output;
        EXPECT_NE(e.output.find("tiny.toml:2: [solver]: end_time = 1e-322 s is too short"), std::string::npos)
            << e.output;
    }
    // Checked once for all the commands, so a failure here does not say which of them wrote.
    EXPECT_TRUE(OutEmpty());
}

// The test never creates none.toml. An unreadable scenario gives the same status 1 as a malformed
// one, and only the file's name is required of the message.
TEST_F(CommandLineTest, MissingScenarioFileIsNamed) {
    const tevrak_host_test::Exit e = RunHost({"simulate", Path("none.toml"), "--out", Path("out")}, directory_.string());
    EXPECT_EQ(e.status, 1) << e.output;
    EXPECT_NE(e.output.find("none.toml"), std::string::npos) << e.output;
    EXPECT_TRUE(OutEmpty());
}

// A plug-in failure has its own status, 2, apart from the 1 of a refused scenario. The catalogue
// command is run without a scenario, so none can be the cause.
TEST_F(CommandLineTest, PluginThatDoesNotLoadIsNamed) {
    const tevrak_host_test::Exit e = RunHost({"--plugin", Path("missing.so"), "catalogue"}, directory_.string());
    EXPECT_EQ(e.status, 2) << e.output;
    EXPECT_NE(e.output.find("cannot load plug-in '" + Path("missing.so") + "'"), std::string::npos) << e.output;
}

// A bare library name is looked up by the dynamic loader on its search path, so this needs a
// system whose C library is called libc.so.6. Elsewhere the load itself would fail, with the
// message of the test above.
TEST_F(CommandLineTest, PluginWithoutTheExportsSaysWhichIsMissing) {
    // Any shared library that is not the plug-in: the host's own C library.
    const tevrak_host_test::Exit e = RunHost({"--plugin", "libc.so.6", "catalogue"}, directory_.string());
    // The same status as for a plug-in that does not load; only the text below tells the two
    // apart.
    EXPECT_EQ(e.status, 2) << e.output;
    EXPECT_NE(e.output.find("lacks the export UDMInit"), std::string::npos) << e.output;
}

// The counterpart of the refusals: with a valid scenario the same command line exits with 0 and
// does write. The CSV takes its name from the scenario file, ok.toml giving ok.csv, and the time
// in the output is the end_time of kValid, so the two change together.
TEST_F(CommandLineTest, SimulateWritesCsvAndSummary) {
    std::string error;
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(Path("ok.toml"), kValid, error)) << error;
    const tevrak_host_test::Exit e = RunHost({"simulate", Path("ok.toml"), "--out", Path("out"), "--no-plot"}, directory_.string());
    EXPECT_EQ(e.status, 0) << e.output;
    EXPECT_NE(e.output.find("simulated to t = 0.01 s"), std::string::npos) << e.output;
    EXPECT_TRUE(std::filesystem::exists(directory_ / "out" / "ok.csv"));
}

}  // namespace
