// Designing a parameter set, through the built plug-in: the element's own reading of
// numbers and unit letters, the list round trip (settings by name -> list -> decoded
// slots -> settings -> the same list) for every slot, each warning on a minimal list, the
// enable rules restated by the tools against what the element does, and the dynamic
// figures of a two-mass contact against hand-computed values.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "design/checks.h"
#include "design/decoded_list.h"
#include "design/dynamics.h"
#include "design/element_rules.h"
#include "design/explain.h"
#include "design/list_builder.h"
#include "design/number_reader.h"
#include "design/sweep.h"
#include "host_test_support.h"
#include "session/element_instance.h"
#include "session/plugin_session.h"

namespace {

using namespace tevrak_host;
using namespace tevrak_host::design;

// Checks the design tools against the element itself: what a tool predicts from a list is compared
// with what the plug-in reads, reports or stamps for the same list. The Design fixture opens one
// plug-in session per test and wraps building and decoding. Named signals and curves go into the
// session's tables, and must be there before a list that refers to them is decoded. Warnings and
// enable rules run from tables of cases through suites derived from that fixture. The dynamics
// tests feed a decoded list and its sweep to ContactDynamics, and the last tests go through whole
// scenarios.
TimeFunction Constant(double value) {
    TimeFunction f;
    f.value = value;
    return f;
}

// GoogleTest makes a new fixture object for each test, so signals and curves added to the
// session's tables do not carry over to the next one. The helpers and the tests share `error`,
// which holds the message of a failed call.
class Design : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error; }

    // Uses EXPECT because the ASSERT macros need a function that returns void. After a failure the
    // test goes on with whatever was decoded.
    DecodedList Decode(const std::string& list) {
        DecodedList decoded;
        EXPECT_TRUE(DecodeList(session, "test", list, decoded, error)) << error;
        return decoded;
    }
    // The list of the settings, each "NAME=VALUE".
    std::string List(const std::vector<std::string>& settings) {
        // Parses each text first and then builds over an empty base list, so the result holds
        // these settings and nothing else.
        std::vector<Setting> parsed;
        for (const std::string& text : settings) {
            Setting s;
            EXPECT_TRUE(ParseSetting(text, s, error)) << error;
            parsed.push_back(s);
        }
        std::string list;
        EXPECT_TRUE(BuildList(session, "", parsed, "--set", list, error)) << error;
        return list;
    }

    PluginSession session;
    std::string error;
};

TEST_F(Design, NumbersReadAsTheElementReadsThem) {
    NumberReader reader(session);
    // (A comma never reaches the parser: the list is cut there.)
    const std::vector<std::string> texts = {"12.5", "1.5", "5-", "2 K", "5M", "4u", "1e-309", "5x", "1..5", "1E308", "-", "1,5"};
    std::vector<std::optional<double>> values;
    ASSERT_TRUE(reader.Read(texts, values, error)) << error;
    EXPECT_EQ(values[0], 12.5);
    EXPECT_EQ(values[1], std::nextafter(1.5, 2.0));  // the digits summed: 0.1 + 0.05, times 10
    EXPECT_EQ(values[2], -5.0);
    EXPECT_EQ(values[3], 2000.0);
    EXPECT_DOUBLE_EQ(*values[4], 5e-3);
    EXPECT_DOUBLE_EQ(*values[5], 4e-6);
    EXPECT_DOUBLE_EQ(*values[6], 1e-309);
    // These are "5x", "1..5", "1E308" and "1,5". The third is refused although a double could hold
    // the value, so a text that other parsers accept may still not be a number here.
    for (std::size_t i : {7u, 8u, 9u, 11u}) EXPECT_FALSE(values[i].has_value()) << texts[i];
    ASSERT_TRUE(values[10].has_value()) << "a lone minus is -0";
    // Asks for the sign bit because -0.0 == 0.0 holds, so a comparison of values could not tell
    // the two zeros apart.
    EXPECT_TRUE(std::signbit(*values[10]));
}

TEST_F(Design, UnitLettersAreTheElementsOwn) {
    NumberReader reader(session);
    std::map<char, double> letters;
    ASSERT_TRUE(reader.UnitLetters(letters, error)) << error;
    const std::map<char, double> expected = {{'k', 1e3},  {'K', 1e3},  {'m', 1e-3}, {'M', 1e-3},  {'u', 1e-6},
                                             {'U', 1e-6}, {'n', 1e-9}, {'N', 1e-9}, {'p', 1e-12}, {'P', 1e-12}};
    // Equal sizes, together with every expected letter being found, mean that there are no further
    // letters.
    ASSERT_EQ(letters.size(), expected.size());
    for (const auto& [letter, factor] : expected) {
        // Has to be fatal and come first: operator[] would insert a missing letter with factor 0.
        ASSERT_EQ(letters.count(letter), 1u) << letter;
        // Taking the ratio makes the tolerance relative, so one limit serves both 1e3 and 1e-12.
        EXPECT_NEAR(letters[letter] / factor, 1.0, 1e-15) << letter;
    }
    EXPECT_EQ(PrefixName(letters['M']), "milli");
}

// Within a few units in the last place: the element sums the digits one by one.
::testing::AssertionResult ReadsAs(const std::optional<double>& read, double value) {
    if (!read.has_value()) return ::testing::AssertionFailure() << "not read as a number";
    // The gap between |value| and the next double above it, about 2.2e-16 for 1.5. For 0 it is the
    // smallest subnormal, so a zero has to read back as practically zero.
    const double ulp = std::nextafter(std::fabs(value), INFINITY) - std::fabs(value);
    if (std::fabs(*read - value) <= kCloseUlps * ulp) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "read as " << *read << ", not " << value;
}

TEST_F(Design, ShortestTextsReadBackAsTheValue) {
    NumberReader reader(session);
    const std::vector<double> values = {0.15e-3, 2e5, 1.0 / 3.0, -1e-3, 5e6, 0.0, 1.5, 31.62};
    std::vector<std::string> texts;
    ASSERT_TRUE(reader.ShortestTexts(values, texts, error)) << error;
    std::vector<std::optional<double>> read;
    ASSERT_TRUE(reader.Read(texts, read, error)) << error;
    // Exact equality would be too strict: the text "1.5" reads one unit in the last place above
    // 1.5, as the test of the number reader shows, and yet it is the text wanted for that value.
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(ReadsAs(read[i], values[i])) << texts[i];
    EXPECT_EQ(texts[0], "0.00015");
    EXPECT_EQ(texts[1], "2e+05");
    EXPECT_EQ(texts[5], "0");
    EXPECT_EQ(texts[6], "1.5");
    EXPECT_EQ(texts[7], "31.62");
}

// Every parameter once as a number and once as a name: the list it gives, decoded, has the
// item at that parameter's slot only, and the settings read back from the list give it again.
TEST_F(Design, ListRoundTripForEverySlot) {
    // Both names have to be registered before the loop decodes lists that refer to them. The
    // signal's 0.25 lies above the lower limits' upper bound of 0, which gives the held value
    // checked further down.
    session.tables().signals.push_back({"sig", Constant(0.25)});
    session.tables().characteristics.push_back({"curve", Table1D{{-1.0, 1.0}, {-2.0, 2.0}, true}});
    const std::vector<std::string>& names = session.parameter_names();
    ASSERT_EQ(names.size(), 31u);
    for (std::size_t position = 0; position < names.size(); ++position) {
        const std::string& name = names[position];
        // A number inside every slot's bounds, other than every default: 0.5 (-0.5 for the
        // lower limits).
        const bool lower_limit = name == "DSBKLL" || name == "DSSTPL";
        const std::string number = lower_limit ? "-0.5m" : "0.5m";
        // A slot for a characteristic needs the name of a curve; the other slots take the signal.
        const std::string reference = IsCharacteristicParameter(name) ? "curve" : "sig";
        for (const std::string& item : {number, reference}) {
            SCOPED_TRACE(name + "=" + item);
            const std::string list = List({name + "=" + item});
            // The list ends at its last item that is not empty, so one setting at position 12
            // gives 13 items: twelve empty ones and its own.
            EXPECT_EQ(SplitParameterList(list).size(), position + 1);
            const DecodedList decoded = Decode(list);
            for (const SlotReading& slot : decoded.slots) {
                // Catches an item that slips into a neighbouring slot, and a decoder that marks an
                // empty slot as given.
                EXPECT_EQ(slot.given, slot.position == position) << slot.name;
            }
            const SlotReading& slot = decoded[name];
            EXPECT_EQ(slot.item, item);
            EXPECT_EQ(slot.reference, item == reference);
            if (item == number) {
                ASSERT_TRUE(slot.read.has_value());
                EXPECT_DOUBLE_EQ(*slot.read, lower_limit ? -5e-4 : 5e-4);
                EXPECT_EQ(slot.letter, 'm');
                // The value in force is compared just where the element reports one for the slot.
                if (slot.reported) {
                    EXPECT_EQ(slot.in_force, *slot.read);
                }
            } else {
                EXPECT_TRUE(slot.resolved) << slot.unresolved;
                if (slot.reported) {
                    EXPECT_EQ(slot.in_force, lower_limit ? 0.0 : 0.25);  // held at the lower limits' bound 0
                }
            }
            // decoded -> settings -> list
            std::string again;
            // SettingsOf turns the list back into names and texts, so building from it must give
            // the same characters, not merely equal values.
            ASSERT_TRUE(BuildList(session, "", SettingsOf(session, list), "--set", again, error)) << error;
            EXPECT_EQ(again, list);
        }
    }
}

TEST_F(Design, ListFromValuesReadsBackEveryValue) {
    const std::vector<std::pair<std::string, double>> values = {
        {"C", 5e6}, {"KVSC", 31.62}, {"DSBKLU", 0.15e-3}, {"DSBKLL", -0.15e-3}, {"DS0", 1.0 / 3.0}};
    std::string list;
    ASSERT_TRUE(ListFromValues(session, values, list, error)) << error;
    // The numbers come out in their shortest form, 5e6 as 5e+06. A third needs sixteen digits, and
    // as DS0 it sits in the last slot, which brings in all the empty items before it.
    EXPECT_EQ(list, "5e+06,31.62,,,,,,,,,,,0.00015,-0.00015,,,,,,,,,,,,,,,,,0.3333333333333333");
    const DecodedList decoded = Decode(list);
    for (const auto& [name, value] : values) {
        ASSERT_TRUE(decoded[name].read.has_value()) << name;
        EXPECT_TRUE(ReadsAs(decoded[name].read, value)) << name << " in " << list;
    }
}

TEST_F(Design, BuildingRefusesWhatTheListCannotCarry) {
    std::string list;
    EXPECT_FALSE(BuildList(session, "", {{"c", "5"}}, "--set", list, error));
    EXPECT_NE(error.find("no parameter 'c' (did you mean 'C'?"), std::string::npos) << error;
    // DSBKL is one letter short of two names, so both are offered.
    EXPECT_FALSE(BuildList(session, "", {{"DSBKL", "1m"}}, "--set", list, error));
    EXPECT_NE(error.find("did you mean 'DSBKLU' or 'DSBKLL'?"), std::string::npos) << error;
    // A comma separates items, so "1,5" would put 1 in C and push 5 into KVSC.
    EXPECT_FALSE(BuildList(session, "", {{"C", "1,5"}}, "--set", list, error));
    EXPECT_NE(error.find("must not hold a comma"), std::string::npos) << error;
    // Setting a name twice is an error; the later value does not quietly win.
    EXPECT_FALSE(BuildList(session, "", {{"C", "1"}, {"C", "2"}}, "--set", list, error));
    EXPECT_NE(error.find("C is set twice"), std::string::npos) << error;
    EXPECT_FALSE(BuildList(session, "", {{"C", "1\t"}}, "--set", list, error));
    // Over a base list: items replaced, the list grows, empty items at its end go.
    ASSERT_TRUE(BuildList(session, "1e4,5,,,", {{"KVSC", "7"}, {"DSBKLU", "1m"}}, "--set", list, error)) << error;
    EXPECT_EQ(list, "1e4,7,,,,,,,,,,,1m");
    ASSERT_TRUE(BuildList(session, "1e4,5", {{"KVSC", ""}}, "--set", list, error)) << error;
    EXPECT_EQ(list, "1e4");
}

// ---------------------------------------------------------------- warnings

struct WarningCase {
    // Becomes part of the test's name, so it must be unique and hold letters, digits or
    // underscores only.
    const char* name;
    const char* list;
    Check check;
    // Part of the warning's wording, so a rephrased message has to be changed here as well. Some
    // fragments carry figures: the 20 N of the Jump case is CBKL times the limit, 2e4 * 1e-3.
    const char* fragment;
};

// GoogleTest finds this overload through the namespace of the type. Without it, a failing case
// would be shown as the raw bytes of the struct.
void PrintTo(const WarningCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from Design.
class Warnings : public Design, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(Warnings, OnAMinimalList) {
    const WarningCase& c = GetParam();
    session.tables().signals.push_back({"load", Constant(1.0)});
    const std::vector<Warning> warnings = CheckList(session, Decode(c.list), true);
    bool found = false;
    std::string all;
    for (const Warning& w : warnings) {
        all += "\n  " + w.text;
        found = found || (w.check == c.check && w.text.find(c.fragment) != std::string::npos);
    }
    EXPECT_TRUE(found) << "no such warning in:" << all;
    // Each once.
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        for (std::size_t j = i + 1; j < warnings.size(); ++j) EXPECT_NE(warnings[i].text, warnings[j].text);
    }
}

// Positions: C 0, KVSC 1, CMUL 2, CEXP 3, KMUL 4, KVSCMUL 6, CPGR 8, KPGR 9, DSBKLU 12,
// DSBKLL 13, CBKL 14, KBKL 15, KBKLEXP 16, DSSTPU 18, DSSTPL 19, CSTP 20, KSTP 21,
// FSTFCH 24, KSTFCH 25, FFRCCH 26, FEXT 28, DS0 30.
const WarningCase kWarningCases[] = {
    {"Clamped", "-5", Check::Clamped, "C = -5 reads as -5 N/m, below its lower bound 0 N/m: the element holds it at 0"},
    {"SignSlip", "1e5,,,,,,,,,,,,0.15m,0.15m", Check::Clamped, "(it is never positive: did you mean -0.15m?)"},
    {"ConditionerZero", "1e5,,,,,,,,,,,,1m,-1m,,,2,0", Check::Clamped, "(it must be positive)"},
    {"MegaIsMilli", "5M", Check::UnitLetter, "M is milli to the element, not mega; for mega write 5e6"},
    {"MilliOnAStiffness", "5m", Check::UnitLetter, "m is milli; the element has no mega letter, for mega write 5e6"},
    {"PetaIsPico", "1P", Check::UnitLetter, "P is pico to the element, not peta"},
    {"NewtonIsNano", "1e5,,,,,,,,,,,,,,,,,,,,,,,,,,,,5N", Check::UnitLetter, "not newton"},
    {"NotANumber", "5x", Check::NotANumber, "C = '5x' was not read as a number"},
    {"TwoPoints", "1..5", Check::NotANumber, "C = '1..5' was not read as a number"},
    {"BlanksOnly", "1e5, ", Check::NotANumber, "an item of blanks only"},
    {"BlanksAroundAName", "1e5, load", Check::NotANumber, "the blanks around 'load' are part of the name"},
    {"Unresolved", "1e5,lod", Check::Unresolved, "KVSC refers to 'lod', which names no signal"},
    {"SwappedLimits", "1e5,,,,,,,,,,,,-1m,1m", Check::Limits, "swapped?"},
    {"OneSided", "1e5,,,,,,,,,,,,0.3m", Check::Limits, "the backlash range is one-sided"},
    {"ExponentWithoutLaw", "1e5,,,2", Check::NoEffect, "CEXP = 2 has no effect: the polynomial rigidity is off"},
    {"GapDampingWithoutGap", "1e5,,,,,,,,,,,,,,,2", Check::NoEffect, "KBKL = 2 has no effect: there is no backlash range"},
    {"StepNotEnclosing", "1e5,,,,,,,,,,,,2m,-2m,,,,,1m,-1m,1e6,5", Check::NoEffect,
     "does not enclose the backlash range"},
    {"FrictionCharacteristicNumber", "1e5,5,,,,,,,,,,,,,,,,,,,,,,,,,5", Check::NoEffect,
     "FFRCCH = 5 is a number, not a characteristic"},
    {"ProgressiveWithoutC", ",,,,,,,,500", Check::NoEffect, "CPGR = 500 has no effect"},
    {"BacklashWithoutC", ",,,,,,,,,,,,1m,-1m", Check::NoEffect, "C = 0 with a backlash range"},
    {"GapDampingWithNonlinearFriction", "1e5,5,,,10,2,,,,,,,1m,-1m,,2", Check::NoEffect,
     "KBKL enter only the reported KVSCRES"},
    {"StepWithoutStiffness", "1e5,5,,,,,,,,,,,1m,-1m,,,,,2m,-2m", Check::Missing, "CSTP is not given"},
    {"StepWithoutDamping", "1e5,5,,,,,,,,,,,1m,-1m,,,,,2m,-2m,1e6", Check::Missing,
     "KSTP is not given: beyond the second-step limits the viscous coefficient is KSTP = 0, not KVSC = 5 Ns/m"},
    {"PolynomialWithoutExponent", "1e5,,1e3", Check::ConstantTerm, "CMUL = 1e3 with CEXP = 0"},
    {"Jump", "1e5,,1e8,2,,,,,500,,,,1m,-1m,2e4", Check::Jump,
     "so FSTF jumps by 20 N at DSBKLU = 0.001 m and by -20 N at DSBKLL = -0.001 m"},
    {"TooMany", "1,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,extra", Check::TooMany, "ignores the rest: 'extra'"},
    {"FinalComma", "1,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,0,", Check::TooMany, "ends with a comma after all 31 items"},
    {"AboveTheWidestBound", "1e20", Check::Clamped, "C = 1e20 is above its upper bound 1e+16 N/m: the element holds it"},
    // Items one position over: the limits beside their slots, an upper limit negative with
    // the lower one empty, a positive lower limit with a negative stiffness after it.
    {"CommaMissing", "5e6,270,,,,,,,,,,0.15m,-0.15m", Check::Shifted,
     "the items look shifted by one: 0.15m at KDGR, -0.15m at DSBKLU read without these warnings as 0.15m at "
     "DSBKLU, -0.15m at DSBKLL: a comma is missing after position 1 (KVSC), before position 11; the list mended: "
     "5e6,270,,,,,,,,,,,0.15m,-0.15m"},
    {"CommaTooMany", "5e6,270,,,,,,,,,,,,0.15m,-0.15m", Check::Shifted,
     "there is a comma too many after position 1 (KVSC), before position 13; the list mended: "
     "5e6,270,,,,,,,,,,,0.15m,-0.15m"},
    {"CommaTooManyBeforeTheSecondStep", "5e6,270,,,,,,,,,,,,,,,,,,0.3m,-0.3m,1e7", Check::Shifted,
     "the list mended: 5e6,270,,,,,,,,,,,,,,,,,0.3m,-0.3m,1e7"},
    {"CommaMissingRightAfterAnItem", "2e5,50,,,,,,,,,,1m,-1m", Check::Shifted,
     "a comma is missing after position 1 (KVSC), before position 11; the list mended: 2e5,50,,,,,,,,,,,1m,-1m"},
    {"CommaMissingInTheSecondStep", "2e5,50,,,,,,,,,,,1m,-1m,,,,2m,-2m,1e6,50", Check::Shifted,
     "a comma is missing after position 13 (DSBKLL), before position 17; the list mended: "
     "2e5,50,,,,,,,,,,,1m,-1m,,,,,2m,-2m,1e6,50"},
    {"DecimalCommas", "5e6,270,,,,,,,,,,,0,15m,-0,15m", Check::Shifted,
     "the items '0,15m' and '-0,15m' look like numbers written with a decimal comma, which the list cuts into two "
     "items each; the element's numbers take a decimal point; the list mended: 5e6,270,,,,,,,,,,,0.15m,-0.15m"},
};

// The generator puts the case's name at the end of the test's name in place of an index, so a
// single case can be picked with a filter and keeps its name when rows are added.
INSTANTIATE_TEST_SUITE_P(Table, Warnings, ::testing::ValuesIn(kWarningCases),
                         [](const ::testing::TestParamInfo<WarningCase>& p) { return std::string(p.param.name); });

TEST_F(Design, WellFormedListsGiveNoWarnings) {
    // A milli on a slot where no mega makes sense is read as meant; a number at the widest
    // bound is the bound itself.
    for (const char* list : {"1e4,5", "2e5,50,,,,,,,,,,,1m,-1m,0,2,,,1.5m,-1.5m,1e6,50",
                             "1e5,20,1e8,2,,,,,,,,,1m,-1m,2e4,2", "5e6,30,,,,,,,,,,,0.15m,-0.15m",
                             "1e5,270,,,,,,,,,,0.15m", "1e16", "1,5"}) {
        for (const Warning& w : CheckList(session, Decode(list), false)) ADD_FAILURE() << list << ": " << w.text;
    }
}

// A sign slip, a unit letter or a law without effect that no shift explains keeps its own
// warning and gets no word of a shift.
TEST_F(Design, OnlyAShiftThatExplainsTheWarningsIsOffered) {
    for (const char* list : {"1e5,,,,,,,,,,,,0.15m,0.15m", "-5", "5M", "1e5,,,2", "1e5,,2", "5m", "1e5,,1e3",
                             "1e5,,,,,,,,,,,,1m,-1m,,,2,0", "1e5,5,,,10,2,,,,,,,1m,-1m,,2"}) {
        const std::vector<Warning> warnings = CheckList(session, Decode(list), false);
        EXPECT_FALSE(warnings.empty()) << list;
        for (const Warning& w : warnings) EXPECT_NE(w.check, Check::Shifted) << list << ": " << w.text;
    }
}

TEST_F(Design, ExplainShowsTheReadingAndTheListByName) {
    const DecodedList decoded = Decode("5M,,,,,,,,,,,,0.15m,-0.15m");
    const std::string text = ExplainText(decoded, CheckList(decoded, false), false);
    EXPECT_NE(text.find("0.005 N/m (M: milli)"), std::string::npos) << text;
    EXPECT_NE(text.find("Rigidity (stiffness)"), std::string::npos) << text;
    EXPECT_NE(text.find("backlash range"), std::string::npos) << text;
    // The items come back as typed, 5M rather than 0.005. Quotes appear where a blank calls for
    // them, and then enclose the whole NAME=VALUE, as in the second check.
    EXPECT_EQ(ListCommandFor(SettingsOf(session, decoded.list)),
              "tevrak-host list --set C=5M --set DSBKLU=0.15m --set DSBKLL=-0.15m");
    EXPECT_EQ(ListCommandFor({{"FEXT", "my signal"}}), "tevrak-host list --set 'FEXT=my signal'");
}

// ---------------------------------------------------------------- enable rules

// One evaluation of the element at (DS, DV), with the step at the smallest step so that
// no range crossing is refused; the outputs and the stamped matrix after it.
struct Probe {
    std::map<std::string, double> outputs;
    std::array<StampedEntry, kElementEntries> entries{};
};

Probe Evaluate(PluginSession& session, const std::string& list, double ds, double dv) {
    Probe probe;
    ElementInstance element(session, "probe", list);
    std::string error;
    // Create must succeed before Initialise is tried; && keeps that order and leaves the first
    // failure's message in `error`.
    EXPECT_TRUE(element.Create(error) && element.Initialise(error)) << error;
    // The last two values of the second group are the rate of going from 0 to ds within one step
    // of 1e-3 s, so ds = 3e-3 gives 3. They have to agree with the step passed to Evaluate below.
    element.SetVariables({dv, 0.0, dv, 0.0, ds, ds}, {0.0, 0.0, 0.0, 0.0, ds / 1e-3, ds / 1e-3});
    const EvaluateResult r = element.Evaluate(1e-3, 1e-3, 1.0, 0.0, 1e-3);
    EXPECT_EQ(r.result, UDM_OK);
    // A request for a smaller step would mean that the outputs read next do not belong to an
    // accepted evaluation.
    EXPECT_FALSE(r.step_request);
    for (const CatalogueRow& row : session.catalogue()) {
        // The catalogue lists rows of other kinds too; these have no output value to fetch.
        if (row.kind != ENTRY_OUTPUT) continue;
        double value = 0.0;
        EXPECT_TRUE(element.OutputValue(element.OutputIndex(row.name), value));
        probe.outputs[row.name] = value;
    }
    probe.entries = element.entries();
    return probe;
}

// Each case pairs two lists that differ in what enables one law. For the progressive rigidity,
// CPGR = 500 switches it on, while -500 is held at its lower bound and leaves it off.
struct RuleCase {
    const char* name;
    Law law;
    const char* on;       // a list that switches the law on
    const char* off;      // one that does not (a value clamped, a range missing, ...)
    // Must be spelled as in the catalogue: the lookup uses operator[], which gives 0 for a name it
    // does not hold.
    const char* output;   // what shows it at the probe point
    // The point has to lie where the law acts: 0.5 mm is inside a backlash range of +-1 mm, 2.5 mm
    // is beyond step limits of +-2 mm, and the friction laws need a velocity, 0.5 m/s.
    double ds, dv;        // the probe point [m], [m/s]
    double off_value;     // the output without the law
    // Mostly 0. For the blended backlash damping it is 3, the value of KBKL, so the output must be
    // a true blend and not KBKL itself; for the blended step it is 1, the value of KVSC.
    double plain_value;   // a value the output differs from with the law (its plain counterpart)
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

class EnableRules : public Design, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(EnableRules, AsTheElementDecides) {
    const RuleCase& c = GetParam();
    const DecodedList on = Decode(c.on);
    const DecodedList off = Decode(c.off);
    // First the tools' view of both lists, then the element's below. A rule changed on one side
    // alone makes the two halves disagree.
    EXPECT_TRUE(on.laws[c.law]) << c.on;
    EXPECT_FALSE(off.laws[c.law]) << c.off;
    // Each call creates its own element, so the run with the law leaves no state in the one
    // without it.
    const double with = Evaluate(session, c.on, c.ds, c.dv).outputs[c.output];
    const double without = Evaluate(session, c.off, c.ds, c.dv).outputs[c.output];
    EXPECT_NE(with, c.plain_value) << c.output << " with " << c.on;
    // Exact equality is meant: a law that is off must contribute nothing, not merely something
    // small.
    EXPECT_EQ(without, c.off_value) << c.output << " with " << c.off;
}

// KVSCRES reads 0 while the friction is the plain damper in the matrix; the laws that take
// the friction out of it make the element report KVSCRES = KVSC.
const RuleCase kRuleCases[] = {
    {"Polynomial", Law::PolynomialRigidity, "1e5,,1e8,2", "1e5,,-1e8,2", "FSTFPOL", 3e-3, 0.0, 0.0, 0.0},
    {"Progressive", Law::ProgressiveRigidity, "1e5,,,,,,,,500", "1e5,,,,,,,,-500", "FSTFPGR", 3e-3, 0.0, 0.0, 0.0},
    {"Degressive", Law::DegressiveRigidity, "1e5,,,,,,,,,,300", "1e5,,,,,,,,,,-300", "FSTFDGR", 3e-3, 0.0, 0.0, 0.0},
    {"Backlash", Law::Backlash, "1e5,,,,,,,,,,,,1m,-1m,2e4", "1e5,,,,,,,,,,,,-1m,1m,2e4", "FSTFBKL", 0.5e-3, 0.0, 0.0,
     0.0},
    {"BlendedBacklash", Law::BlendedBacklashDamping, "1e5,1,,,,,,,,,,,1m,-1m,,3,2", "1e5,1,,,,,,,,,,,,,,3,2", "KVSCBKL",
     0.5e-3, 0.0, 0.0, 3.0},
    {"SecondStep", Law::SecondStep, "1e5,,,,,,,,,,,,,,,,,,2m,-2m,1e6", "1e5,,,,,,,,,,,,3m,-3m,,,,,2m,-2m,1e6", "FSTFSTP",
     2.5e-3, 0.0, 0.0, 0.0},
    {"BlendedStep", Law::BlendedStepDamping, "1e5,1,,,,,,,,,,,,,,,,,2m,-2m,,3,2", "1e5,1,,,,,,,,,,,,,,,,,,,,3,2",
     "KVSCSTP", 1e-3, 0.0, 0.0, 1.0},
    {"RigidityCharacteristic", Law::RigidityCharacteristic, "1e5,,,,,,,,,,,,,,,,,,,,,,,,5", "1e5", "FSTFCH_VAL", 1e-3,
     0.0, 0.0, 0.0},
    {"PolynomialFriction", Law::PolynomialFriction, "1e5,1,,,10,2", "1e5,1,,,-10,2", "FFRCPOL", 0.0, 0.5, 0.0, 0.0},
    {"ProgressiveFriction", Law::ProgressiveFriction, "1e5,1,,,,,,,,2", "1e5,1,,,,,,,,-2", "FFRCPGR", 0.0, 0.5, 0.0,
     0.0},
    {"DegressiveFriction", Law::DegressiveFriction, "1e5,1,,,,,,,,,,2", "1e5,1,,,,,,,,,,-2", "FFRCDGR", 0.0, 0.5, 0.0,
     0.0},
    {"PositionViscous", Law::PositionViscous, "1e5,1,,,,,5,1", "1e5,1,,,,,-5,1", "KVSCPOL", 3e-3, 0.0, 0.0, 0.0},
    {"FrictionCharacteristic", Law::FrictionCharacteristic, "1e5,1,,,,,,,,,,,,,,,,,,,,,,,,,5", "1e5,1", "KVSCRES", 0.0,
     0.5, 0.0, 0.0},
    {"ExternalForce", Law::ExternalForce, "1e5,,,,,,,,,,,,,,,,,,,,,,,,,,,,3", "1e5", "FEXT_VAL", 0.0, 0.0, 0.0, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Table, EnableRules, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& p) { return std::string(p.param.name); });

// The plain spring and damper are stamped into the matrix: the entry that carries C (and
// the one that carries KVSC) in a plain list carries 0 once a law takes them out.
TEST_F(Design, PlainSpringAndDamperAreTheStampedOnes) {
    // 12345 and 67 are unlikely to turn up as other coefficients, so an exact comparison finds the
    // entries of the spring and the damper without fixing their indices in the test.
    const Probe plain = Evaluate(session, "12345,67", 1e-3, 0.1);
    int spring = -1;
    int damper = -1;
    for (int k = 0; k < kElementEntries; ++k) {
        if (plain.entries[static_cast<std::size_t>(k)].coefficient == 12345.0) spring = k;
        if (plain.entries[static_cast<std::size_t>(k)].coefficient == 67.0) damper = k;
    }
    // Fatal, because -1 turned into a size_t would index far outside the array.
    ASSERT_GE(spring, 0);
    ASSERT_GE(damper, 0);
    const DecodedList both = Decode("12345,67");
    EXPECT_TRUE(both.laws[Law::LinearSpring] && both.laws[Law::LinearDamper]);
    // Polynomial rigidity: the spring leaves the matrix, the damper stays.
    const DecodedList rigid = Decode("12345,67,1");
    const Probe p = Evaluate(session, "12345,67,1", 1e-3, 0.1);
    EXPECT_FALSE(rigid.laws[Law::LinearSpring]);
    EXPECT_EQ(p.entries[static_cast<std::size_t>(spring)].coefficient, 0.0);
    EXPECT_TRUE(rigid.laws[Law::LinearDamper]);
    EXPECT_EQ(p.entries[static_cast<std::size_t>(damper)].coefficient, 67.0);
    // The external force keeps both in the matrix.
    EXPECT_TRUE(Decode("12345,67,,,,,,,,,,,,,,,,,,,,,,,,,,,3").laws[Law::LinearSpring]);
    // A position-dependent viscous coefficient: the damper leaves, the spring stays.
    const DecodedList viscous = Decode("12345,67,,,,,1");
    const Probe v = Evaluate(session, "12345,67,,,,,1", 1e-3, 0.1);
    EXPECT_TRUE(viscous.laws[Law::LinearSpring]);
    EXPECT_EQ(v.entries[static_cast<std::size_t>(spring)].coefficient, 12345.0);
    EXPECT_FALSE(viscous.laws[Law::LinearDamper]);
    EXPECT_EQ(v.entries[static_cast<std::size_t>(damper)].coefficient, 0.0);
}

// A side left at 0 is still the stamped one, but no law of it is in force.
TEST_F(Design, ASideAtZeroIsStampedButNotInForce) {
    const DecodedList spring = Decode("1e5");
    EXPECT_TRUE(spring.laws[Law::LinearSpring]);
    EXPECT_FALSE(spring.laws[Law::LinearDamper]);
    EXPECT_TRUE(spring.laws.stiffness_in_matrix && spring.laws.damping_in_matrix);
    const DecodedList degressive = Decode("1e5,5,,,,,,,,,,1");
    EXPECT_TRUE(degressive.laws.stiffness_in_matrix);
    EXPECT_FALSE(degressive.laws.damping_in_matrix);
    const std::string text = ExplainText(spring, {}, false);
    EXPECT_EQ(text.find("linear damper"), std::string::npos) << text;
}

TEST_F(Design, AReferenceSwitchesItsLawOnWhateverItsValue) {
    session.tables().signals.push_back({"zero", Constant(0.0)});
    const DecodedList decoded = Decode("1e5,,zero");
    // A number held at 0 leaves the polynomial law off, as in the case with -1e8. A name turns it
    // on even though its signal is 0, and the plain spring gives way to it.
    EXPECT_TRUE(decoded["CMUL"].reference);
    EXPECT_TRUE(decoded.laws[Law::PolynomialRigidity]);
    EXPECT_FALSE(decoded.laws[Law::LinearSpring]);
}

// ---------------------------------------------------------------- dynamics

// A mass of 1 kg against one of 4 kg through C = 2e5 N/m, KVSC = 50 Ns/m beyond +-1 mm:
// m = 0.8 kg, omega = sqrt(2e5 / 0.8) = 500 rad/s, zeta = 50 / (2 sqrt(2e5 * 0.8)) =
// 0.0625, e = exp(-zeta pi / sqrt(1 - zeta^2)) = 0.8214, and the step bound
// (-zeta + sqrt(zeta^2 + 0.49 - 0.05 zeta)) / omega = 1.2761e-3 s.
TEST_F(Design, TwoMassContactFigures) {
    const std::string list = "2e5,50,,,,,,,,,,,1m,-1m";
    const DecodedList decoded = Decode(list);
    SweepResult sweep;
    ASSERT_TRUE(RunSweep(session, "contact", list, SweepSettings{}, sweep, error)) << error;
    const double m = ReducedMass(1.0, 4.0);
    EXPECT_DOUBLE_EQ(m, 0.8);
    const Dynamics d = ContactDynamics(decoded, sweep, m);
    EXPECT_FALSE(d.stamped);
    // The ranges run from one side to the other: a contact, the gap at index 1, and the other
    // contact. The loop below therefore takes indices 0 and 2.
    ASSERT_EQ(d.ranges.size(), 3u);
    const double zeta = 0.0625;
    const double e = std::exp(-zeta * M_PI / std::sqrt(1.0 - zeta * zeta));
    // In numbers: sqrt(0.00390625 + 0.49 - 0.003125) = 0.70056, less 0.0625 is 0.63806, and
    // divided by 500 rad/s this gives 1.2761e-3 s.
    const double bound = (-zeta + std::sqrt(zeta * zeta + 0.49 - 0.05 * zeta)) / 500.0;
    for (const RangeDynamics& r : {d.ranges[0], d.ranges[2]}) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(r.stiffness, 2e5, 1e-6 * 2e5);
        EXPECT_NEAR(r.stiffest, 2e5, 1e-6 * 2e5);
        EXPECT_DOUBLE_EQ(r.damping, 50.0);
        EXPECT_NEAR(r.omega, 500.0, 1e-6 * 500.0);
        EXPECT_NEAR(r.zeta, zeta, 1e-6 * zeta);
        EXPECT_NEAR(r.restitution, e, 1e-6);
        EXPECT_NEAR(r.step_bound, bound, 1e-6 * bound);
    }
    // Ties the two formulas above to figures worked out by hand, so a slip in the test's own
    // arithmetic shows up as well.
    EXPECT_NEAR(e, 0.8214, 1e-4);
    EXPECT_NEAR(bound, 1.2761e-3, 1e-7);
    // In the gap there is nothing: no stiffness, no frequency.
    EXPECT_EQ(d.ranges[1].name, "gap inside the backlash range");
    EXPECT_EQ(d.ranges[1].omega, 0.0);
    // The bound of the whole element is that of its contacts; the gap, with omega = 0, must not
    // pull it down to 0.
    EXPECT_NEAR(d.step_bound, bound, 1e-6 * bound);
}

TEST_F(Design, StepBoundMeetsTheMeasuredPoints) {
    EXPECT_NEAR(StepBound(1000.0, 0.0), 0.70e-3, 1e-12);
    EXPECT_NEAR(StepBound(1000.0, 1.0), 0.20e-3, 1e-12);
    EXPECT_GT(StepBound(1000.0, 0.5), StepBound(1000.0, 1.0));
    EXPECT_LT(StepBound(1000.0, 0.5), StepBound(1000.0, 0.0));
    EXPECT_EQ(StepBound(0.0, 0.0), 0.0);
    // Heavy damping: rho ~ 2 zeta x, so omega h ~ 0.44 / (2 zeta), with no cancellation
    // and no overflow.
    EXPECT_NEAR(StepBound(1.0, 1e8), 0.44 / 2e8, 1e-6 * 0.44 / 2e8);
    EXPECT_NEAR(StepBound(1.0, 1e200), 0.44 / 2e200, 1e-6 * 0.44 / 2e200);
    EXPECT_EQ(StepBound(1e-320, 0.0), 0.0);  // no finite bound: none
    // Friction alone on the right-hand side bounds the step only above zeta = rho*.
    EXPECT_EQ(StepBound(1000.0, 0.3, OnTheRightHandSide::Friction), 0.0);
    EXPECT_GT(StepBound(1000.0, 1.0, OnTheRightHandSide::Friction), 0.0);
    EXPECT_NEAR(StepBound(1000.0, 0.0, OnTheRightHandSide::Rigidity), 0.70e-3, 1e-12);
    EXPECT_EQ(StepBound(1000.0, 1.0, OnTheRightHandSide::Neither), 0.0);
    EXPECT_EQ(Restitution(1.0), 0.0);
    EXPECT_EQ(Restitution(0.0), 1.0);
}

TEST_F(Design, PlainSpringHasNoStepBound) {
    const std::string list = "1e4,5";
    SweepResult sweep;
    ASSERT_TRUE(RunSweep(session, "plain", list, SweepSettings{}, sweep, error)) << error;
    // An infinite second mass stands for a held pin and leaves the 2 kg as they are: omega =
    // sqrt(1e4 / 2) = 70.7 rad/s and zeta = 5 / (2 sqrt(2e4)) = 0.0177.
    const Dynamics d = ContactDynamics(Decode(list), sweep, ReducedMass(2.0, INFINITY));
    EXPECT_TRUE(d.stamped);
    ASSERT_EQ(d.ranges.size(), 1u);
    EXPECT_NEAR(d.ranges[0].omega, std::sqrt(1e4 / 2.0), 1e-6);
    EXPECT_NEAR(d.ranges[0].zeta, 5.0 / (2.0 * std::sqrt(1e4 * 2.0)), 1e-9);
    // A spring and damper stamped into the matrix set no limit on the step; the 0 means none, and
    // the text says so in words.
    EXPECT_EQ(d.step_bound, 0.0);
    EXPECT_NE(DynamicsText(d).find("no stability bound"), std::string::npos);
}

// The bound explain gives, against one BDF1 attempt of a mass of 1 kg pressed into the
// element (omega = 1000 rad/s) and moving at 1 m/s through its equilibrium: the attempt
// at the bound converges, one at 1.5 times it does not; where explain gives no bound an
// attempt at omega h = 3 converges. A progressive law of a tiny CPGR takes the rigidity,
// a position-dependent viscous coefficient of a tiny KVSCMUL the friction out of the
// matrix, each force unchanged; backlash takes both.
struct StampCase {
    const char* name;
    const char* laws;  // the items between KVSC and DS0, from CMUL on
    double zeta;
    OnTheRightHandSide rhs;
    bool bound;
};

void PrintTo(const StampCase& c, std::ostream* out) { *out << c.name; }

class StepBoundAgainstRuns : public Design, public ::testing::WithParamInterface<StampCase> {};

TEST_P(StepBoundAgainstRuns, OneAttempt) {
    const StampCase& c = GetParam();
    const double m = 1.0, stiffness = 1e6, preload = 5000.0, omega = 1000.0;
    const bool backlash = c.rhs == OnTheRightHandSide::Both;
    const double ds0 = preload / stiffness + (backlash ? 1e-6 : 0.0);
    std::string list = "1e6," + tevrak_host_test::Num(2.0 * c.zeta * std::sqrt(stiffness * m)) + "," + c.laws;
    while (std::count(list.begin(), list.end(), ',') < 30) list += ",";
    list += tevrak_host_test::Num(ds0);
    const DecodedList decoded = Decode(list);
    SweepResult sweep;
    ASSERT_TRUE(RunSweep(session, "e", list, SweepSettings{}, sweep, error)) << error;
    const Dynamics d = ContactDynamics(decoded, sweep, m);
    EXPECT_EQ(d.rhs, c.rhs);
    EXPECT_EQ(d.step_bound > 0.0, c.bound) << d.step_bound;
    auto converges = [&](double h) {
        const std::string text =
            "[solver]\nend_time = 100\nmax_step = 100\nmin_step = 1e-9\nfixed_step = true\n"
            "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\nvelocity = -1.0\n"
            "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
            "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n"
            "[[element]]\nkind = \"force\"\nnode = \"m\"\nforce = -5000.0\n"
            "[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"ground\"\ntr2 = \"m\"\nparameters = \"" +
            list + "\"\n";
        tevrak_host_test::ScenarioRun run;
        EXPECT_TRUE(run.Prepare(text)) << run.error.Text();
        Integrator& integrator = run.simulation.integrator();
        EXPECT_TRUE(integrator.Start(error)) << error;
        const Integrator::Attempt attempt = integrator.TryStep(h);
        EXPECT_NE(attempt.outcome, Integrator::Outcome::StepRequest) << "the element refused at h = " << h;
        return attempt.outcome == Integrator::Outcome::Accepted;
    };
    if (c.bound) {
        EXPECT_TRUE(converges(d.step_bound)) << d.step_bound;
        EXPECT_FALSE(converges(1.5 * d.step_bound)) << d.step_bound;
    } else {
        EXPECT_TRUE(converges(3.0 / omega));
    }
}

const StampCase kStampCases[] = {
    {"BothUndamped", ",,,,,,,,,,1u,-1u", 0.0, OnTheRightHandSide::Both, true},
    {"BothCriticallyDamped", ",,,,,,,,,,1u,-1u", 1.0, OnTheRightHandSide::Both, true},
    {"RigidityDamped", ",,,,,,1e-6", 0.5, OnTheRightHandSide::Rigidity, true},
    {"FrictionLightlyDamped", ",,,,1e-300", 0.1, OnTheRightHandSide::Friction, false},
    {"FrictionCriticallyDamped", ",,,,1e-300", 1.0, OnTheRightHandSide::Friction, true},
    {"FrictionOverdamped", ",,,,1e-300", 2.0, OnTheRightHandSide::Friction, true},
};

INSTANTIATE_TEST_SUITE_P(Table, StepBoundAgainstRuns, ::testing::ValuesIn(kStampCases),
                         [](const ::testing::TestParamInfo<StampCase>& p) { return std::string(p.param.name); });

// A falling characteristic is a negative stiffness: shown with its sign, no frequency,
// and the word that the network is unstable there.
TEST_F(Design, FallingCharacteristicIsUnstable) {
    session.tables().characteristics.push_back({"fall", Table1D{{-1.0, 1.0}, {1000.0, -1000.0}, true}});
    const std::string list = ",,,,,,,,,,,,,,,,,,,,,,,,fall";
    SweepResult sweep;
    ASSERT_TRUE(RunSweep(session, "e", list, SweepSettings{}, sweep, error)) << error;
    const Dynamics d = ContactDynamics(Decode(list), sweep, 1.0);
    ASSERT_EQ(d.ranges.size(), 1u);
    EXPECT_NEAR(d.ranges[0].stiffness, -1000.0, 1e-6);
    EXPECT_TRUE(d.ranges[0].unstable);
    EXPECT_EQ(d.ranges[0].omega, 0.0);
    const std::string text = DynamicsText(d);
    EXPECT_NE(text.find("-1e+03"), std::string::npos) << text;
    EXPECT_NE(text.find("The network is unstable there"), std::string::npos) << text;
}

TEST_F(Design, MassesAtThePinsOfAScenarioElement) {
    Scenario scenario;
    ScenarioError problem;
    std::string text;
    ASSERT_TRUE(ReadWholeFile(std::string(TEVRAK_SOURCE_DIR) + "/examples/drivetrain.toml", text, error)) << error;
    ASSERT_TRUE(ParseScenario(text, "drivetrain.toml", scenario, problem)) << problem.Text();
    for (const ElementDef& def : scenario.elements) {
        if (def.kind != ElementKind::Rigidity) continue;
        double m1 = 0.0;
        double m2 = 0.0;
        PinMasses(scenario, def, m1, m2);
        // The masses are those of the example scenario, the same 1 kg and 4 kg as in the contact
        // worked out above, and their order follows the element's pins.
        EXPECT_EQ(m1, 1.0);
        EXPECT_EQ(m2, 4.0);
    }
    // A fixed pin is held: the reduced mass is the other one.
    EXPECT_EQ(ReducedMass(3.0, INFINITY), 3.0);
}

// ---------------------------------------------------------------- scenario messages

TEST(DesignScenario, UnknownParameterNameSuggestsTheNearestAndNamesTheInstance) {
    tevrak_host_test::ScenarioRun run;
    const std::string text =
        "[solver]\nend_time = 0.01\n[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\n"
        "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n"
        "[[element]]\nkind = \"rigidity\"\nname = \"spring\"\ntr1 = \"m\"\ntr2 = \"ground\"\n";
    ASSERT_FALSE(run.Prepare(text + "set = { c = 1000 }\n"));
    EXPECT_EQ(run.error.at.line, 19);
    EXPECT_NE(run.error.message.find("rigidity element 'spring': the element has no parameter 'c' (did you mean 'C'?"),
              std::string::npos)
        << run.error.Text();

    tevrak_host_test::ScenarioRun not_a_number;
    // In a scenario an unreadable item is an error that stops the preparation, while CheckList
    // reports the same text, 5x, as a warning.
    ASSERT_FALSE(not_a_number.Prepare(text + "parameters = \"1000,5x\"\n"));
    EXPECT_NE(not_a_number.error.message.find(
                  "rigidity element 'spring': parameter KVSC = '5x' was not read as a number"),
              std::string::npos)
        << not_a_number.error.Text();

    tevrak_host_test::ScenarioRun near;
    // The signal is declared after the element that misspells it, so the suggestion must draw on
    // the names of the whole scenario and not just on those read so far.
    ASSERT_FALSE(near.Prepare(text + "parameters = \"1000,lod\"\n[[signal]]\nname = \"load\"\nvalue = 1.0\n"));
    EXPECT_NE(near.error.message.find("parameter KVSC refers to 'lod', which names no signal or characteristic of the "
                                      "scenario (did you mean 'load'?)"),
              std::string::npos)
        << near.error.Text();
}

}  // namespace
