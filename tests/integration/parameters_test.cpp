// The parameter list as a host meets it: the comma-separated text handed to create, the
// slots it fills (seen through the parameter outputs 29..56), the references that
// initialise resolves and every evaluate refreshes (seen through the service calls), the
// bounds of every slot, the reference numbers of the host's replies, release, and list
// texts of every shape a host might pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_host.h"

namespace tevrak_test {
namespace {

constexpr double kLimit = 1e16;     // bound of every unbounded parameter
constexpr double kEpsilon = 1e-16;  // lower bound of the two conditioners
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const char* const kTooManyText = "Tevrak: Too many parameters in model definition!";

// Default and bounds of each list position.
struct SlotBounds {
    double value;
    double lower;
    double upper;
};

constexpr SlotBounds kSlots[kParameterCount] = {
    {0, 0, kLimit},        {0, 0, kLimit},        {0, 0, kLimit},        {0, 0, kLimit},
    {0, 0, kLimit},        {0, 0, kLimit},        {0, 0, kLimit},        {0, 0, kLimit},
    {0, 0, kLimit},        {0, 0, kLimit},        {0, 0, kLimit},        {0, 0, kLimit},
    {0, 0, kLimit},        {0, -kLimit, 0},       {0, 0, kLimit},        {0, 0, kLimit},
    {0, -kLimit, kLimit},  {1, kEpsilon, kLimit}, {0, 0, kLimit},        {0, -kLimit, 0},
    {0, 0, kLimit},        {0, 0, kLimit},        {0, -kLimit, kLimit},  {1, kEpsilon, kLimit},
    {0, -kLimit, kLimit},  {1, -kLimit, kLimit},  {0, -kLimit, kLimit},  {1, -kLimit, kLimit},
    {0, -kLimit, kLimit},  {1, -kLimit, kLimit},  {0, -kLimit, kLimit},
};

constexpr int kFSTFCH = 24;
constexpr int kFFRCCH = 26;

bool IsCharacteristic(int position) { return position == kFSTFCH || position == kFFRCCH; }

// The slot's bounds, the lower one tested first; NaN passes.
double Clamp(int position, double v) {
    if (v < kSlots[position].lower) return kSlots[position].lower;
    if (v > kSlots[position].upper) return kSlots[position].upper;
    return v;
}

// A number as the list reads it: the significant digits accumulated one at a time as
// d / 10^n, the sum then scaled by 10^E, where E counts the digits before the point plus
// any unit or exponent power ("12.5" is Read("125", 2), "3m" is Read("3", 1 - 3)).
double Read(const std::string& significant, int exponent, bool negative = false) {
    double mantissa = 0.0;
    int n = 0;
    for (const char digit : significant) {
        ++n;
        if (digit != '0') mantissa += (digit - '0') / std::pow(10.0, n);
    }
    const double v = std::pow(10.0, exponent) * mantissa;
    return negative ? -v : v;
}

std::string Format(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The reference numbers the host gives the text at `position`, and the value it then
// reports for them (ref_a = position + 1).
std::pair<double, double> RefPair(int position) { return {position + 1.0, 100.0 + position}; }
double ValueOfRef(double ref_a, double) { return 0.25 * ref_a; }

// The service calls in order, as readable lines (the instance-name query left out).
std::vector<std::string> Trace(const std::vector<ServiceRecord>& services) {
    std::vector<std::string> lines;
    for (const ServiceRecord& s : services) {
        switch (s.code) {
        case SVC_RESOLVE:
            lines.push_back(s.text_null ? "resolve(null text)" : "resolve \"" + s.text + "\"");
            break;
        case SVC_VALUE:
            lines.push_back(s.request.size() == 2 ? "value " + Format(s.request[0]) + " " +
                                                        Format(s.request[1])
                                                  : "value (no request)");
            break;
        case SVC_CHARACTERISTIC:
            lines.push_back(s.request.size() == 3 ? "characteristic " + Format(s.request[0]) +
                                                        " " + Format(s.request[1])
                                                  : "characteristic (no request)");
            break;
        case SVC_QUERY:
            break;
        default:
            lines.push_back("service " + std::to_string(s.code));
        }
    }
    return lines;
}

std::string ValueLine(std::pair<double, double> refs) {
    return "value " + Format(refs.first) + " " + Format(refs.second);
}

using References = std::vector<std::pair<int, std::string>>;  // position, exact text

// What initialise asks: per reference in slot order its resolve, then (but for the two
// characteristics) its value, each slot completed before the next.
std::vector<std::string> ResolveTrace(const References& references) {
    std::vector<std::string> lines;
    for (const auto& [position, text] : references) {
        lines.push_back("resolve \"" + text + "\"");
        if (!IsCharacteristic(position)) lines.push_back(ValueLine(RefPair(position)));
    }
    return lines;
}

// What the refresh of an evaluate asks, before anything else: a value per reference in
// slot order, none for the two characteristics.
std::vector<std::string> RefreshTrace(const References& references) {
    std::vector<std::string> lines;
    for (const auto& [position, text] : references) {
        if (!IsCharacteristic(position)) lines.push_back(ValueLine(RefPair(position)));
    }
    return lines;
}

std::vector<std::string> Head(const std::vector<std::string>& lines, std::size_t n) {
    return std::vector<std::string>(lines.begin(), lines.begin() + std::min(n, lines.size()));
}

std::vector<std::string> Codes(const std::vector<std::string>& lines, const char* prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Every parameter output (all but FSTFCH, FFRCCH and FEXT, which are none) against
// `values`, defaults where `values` has no entry.
void ExpectParameterOutputs(TestHost& host, const std::map<int, double>& values,
                            const std::string& when) {
    for (int position = 0; position < kParameterCount; ++position) {
        const int index = OutputIndexOf(ParameterName(position));
        if (index == 0) continue;
        const auto it = values.find(position);
        const double expected = it != values.end() ? it->second : kSlots[position].value;
        const CallResult r = host.OutputValue(index);
        EXPECT_EQ(r.rc, UDM_OK) << when << ": output " << index;
        EXPECT_TRUE(Same(r.reply[0], expected))
            << when << ": " << ParameterName(position) << " (output " << index << ") reads "
            << Format(r.reply[0]) << ", expected " << Format(expected);
    }
}

std::vector<std::pair<int32_t, std::string>> Messages(const TestHost& host) {
    std::vector<std::pair<int32_t, std::string>> found;
    for (const MessageRecord& m : host.messages) found.emplace_back(m.severity, m.text);
    return found;
}

std::string Items(const std::vector<std::string>& items) {
    std::string list;
    for (std::size_t k = 0; k < items.size(); ++k) list += (k == 0 ? "" : ",") + items[k];
    return list;
}

// `count` items "<prefix><k>" (k from 0), or `count` times `prefix` when numbered is false.
std::string Numbered(const std::string& prefix, int count, bool numbered = true) {
    std::vector<std::string> items;
    for (int k = 0; k < count; ++k) items.push_back(numbered ? prefix + std::to_string(k) : prefix);
    return Items(items);
}

// A host that releases every instance it created at the end of the test, so that each
// test leaves no text behind (the leak checkers see every one).
template <class Base>
class WithRelease : public Base {
protected:
    void TearDown() override {
        if (created_) {
            EXPECT_EQ(this->host.Release(), UDM_OK) << "release at the end of the test";
        }
    }

    // Create with the list (null: none), checked for what every create does: result
    // UDM_OK, the three counts, the host's text cut at its first comma.
    void CreateChecked(const char* list) {
        created_ = true;
        ASSERT_EQ(this->host.Create(list), UDM_OK);
        Instance& in = this->host.instance();
        EXPECT_EQ(in.ExchangeWord(TEVRAK_XB_INTERNAL_COUNT), 4);
        EXPECT_EQ(in.ExchangeWord(TEVRAK_XB_ENTRY_COUNT), 16);
        EXPECT_EQ(in.ExchangeWord(TEVRAK_XB_AUX_COUNT), 0);
        if (list != nullptr) {
            const std::string text(list);
            EXPECT_TRUE(in.list_after_create() == text.substr(0, text.find(',')))
                << "the host's list text must end at its first comma after create";
        }
    }
    void CreateChecked(const std::string& list) { CreateChecked(list.c_str()); }

    // One evaluate at rest, then its acceptance.
    void Evaluate(int step_number) {
        const double t = 1e-3 * step_number;
        ASSERT_EQ(
            this->host
                .Evaluate(
                    {.time = t, .step = 1e-3, .derivative_coefficient = 1000.0, .restart_mark = 0.0, .hmin = 1e-9})
                .rc,
            UDM_OK);
        ASSERT_EQ(this->host.Accept(), UDM_OK);
    }

    bool created_ = false;
};

using ParametersTest = WithRelease<HostTest>;
template <class Param>
using ParametersTestWithParam = WithRelease<HostTestWithParam<Param>>;

// ---- Lists: which items become literals, which references -------------------------------

struct ListCase {
    std::string label;
    std::string list;
    std::vector<std::pair<int, double>> literals;  // position, value in force
    References references;                         // in slot order, exact texts
    bool too_many = false;                         // more than 31 items
    friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }
};

class ListReading : public ParametersTestWithParam<ListCase> {};

// After create the literals are in force and the references hold their defaults; after
// initialise every reference, resolved by its exact text, holds the host's value clamped.
TEST_P(ListReading, FillsTheSlotsAndResolvesTheReferences) {
    const ListCase& c = GetParam();
    for (const auto& [position, text] : c.references) host.resolve_replies[text] = RefPair(position);
    host.value_reply = ValueOfRef;

    CreateChecked(c.list);
    std::vector<std::pair<int32_t, std::string>> expected_messages;
    if (c.too_many) expected_messages.emplace_back(TEVRAK_SEVERITY_ERROR, kTooManyText);
    EXPECT_EQ(Messages(host), expected_messages);
    EXPECT_TRUE(host.services.empty()) << "create asks the host for nothing";
    std::map<int, double> values(c.literals.begin(), c.literals.end());
    ExpectParameterOutputs(host, values, "after create");

    host.ClearRecords();
    ASSERT_EQ(host.Initialise(), UDM_OK);
    EXPECT_EQ(Trace(host.services), ResolveTrace(c.references));
    for (const auto& [position, text] : c.references) {
        if (!IsCharacteristic(position)) values[position] = Clamp(position, 0.25 * (position + 1));
    }
    ExpectParameterOutputs(host, values, "after initialise");
    EXPECT_TRUE(host.messages.empty());
}

// "1,2,...,31" and the values it gives, clamped.
std::string OneToThirtyOne() {
    std::vector<std::string> items;
    for (int k = 1; k <= kParameterCount; ++k) items.push_back(std::to_string(k));
    return Items(items);
}

std::vector<std::pair<int, double>> EveryPositionSeven() {
    std::vector<std::pair<int, double>> values;
    for (int k = 0; k < kParameterCount; ++k) values.emplace_back(k, Clamp(k, Read("7", 1)));
    return values;
}

std::vector<std::pair<int, double>> EveryPositionNumbered() {
    std::vector<std::pair<int, double>> values;
    for (int k = 0; k < kParameterCount; ++k) {
        const std::string digits = std::to_string(k + 1);
        values.emplace_back(k, Clamp(k, Read(digits, static_cast<int>(digits.size()))));
    }
    return values;
}

References EveryPositionReferenced(const std::string& prefix) {
    References references;
    for (int k = 0; k < kParameterCount; ++k) references.emplace_back(k, prefix + std::to_string(k));
    return references;
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, ListReading,
    ::testing::Values(
        ListCase{"KiloAndDecimal", "1k,0.5", {{0, Read("1", 4)}, {1, Read("5", 0)}}, {}},
        ListCase{"BlanksAroundAndInside",
                 " 1 000 , 2 K ,3m, .005,0001",
                 {{0, Read("1000", 4)}, {1, Read("2", 4)}, {2, Read("3", 1 - 3)},
                  {3, Read("5", -2)}, {4, Read("1", 1)}},
                 {}},
        // A comma always separates items, so it cannot stand for a decimal point here.
        ListCase{"CommaAlwaysSeparates", "1,5", {{0, Read("1", 1)}, {1, Read("5", 1)}}, {}},
        ListCase{"SignsAndExponents",
                 ParameterList({{"KBKLEXP", "5-"}, {"KEXT", "2.5E+3"}, {"DS0", "1.5e-3"}}),
                 {{16, Read("5", 1, true)}, {29, Read("25", 4)}, {30, Read("15", 1 - 3)}},
                 {}},
        // A lone sign or separator is the number 0, a literal, clamped like any other.
        ListCase{"LoneSignsAreZero",
                 ParameterList({{"KBKLEXP", "-"}, {"KBKLCND", "+"}, {"DS0", "."}}),
                 {{16, -0.0}, {17, kEpsilon}, {30, 0.0}},
                 {}},
        ListCase{"EmptyItemsKeepDefaults",
                 ParameterList({{"CMUL", "2.5"}, {"KEXT", "7"}}) + ",",
                 {{2, Read("25", 1)}, {29, Read("7", 1)}},
                 {}},
        ListCase{"NotNumbersAreReferences",
                 "abc,1kx,x1,e5,1E308,1..2,+-1,1E5-,\t5,k,1E",
                 {},
                 {{0, "abc"}, {1, "1kx"}, {2, "x1"}, {3, "e5"}, {4, "1E308"}, {5, "1..2"},
                  {6, "+-1"}, {7, "1E5-"}, {8, "\t5"}, {9, "k"}, {10, "1E"}}},
        ListCase{"ReferenceTextKeptExactly",
                 "  speed.signal  ,12.5,a b",
                 {{1, Read("125", 2)}},
                 {{0, "  speed.signal  "}, {2, "a b"}}},
        ListCase{"BlankItemIsAReference", " ,  ,3", {{2, Read("3", 1)}}, {{0, " "}, {1, "  "}}},
        ListCase{"BytesAbove127", "\xE9t\xE9,5\xB0,\xFF", {}, {{0, "\xE9t\xE9"}, {1, "5\xB0"}, {2, "\xFF"}}},
        ListCase{"MixedAcrossTheList",
                 ParameterList({{"C", "1k"}, {"KVSC", "damper.k"}, {"DSBKLU", "2m"},
                                {"DSBKLL", "-2m"}, {"FSTFCH", "curve"}, {"FFRCCH", "friction"},
                                {"KEXT", "w"}, {"DS0", "0.5m"}}),
                 {{0, Read("1", 4)}, {12, Read("2", -2)}, {13, Read("2", -2, true)},
                  {30, Read("5", 0 - 3)}},
                 {{1, "damper.k"}, {24, "curve"}, {26, "friction"}, {29, "w"}}},
        ListCase{"AllThirtyOneLiterals", OneToThirtyOne(), EveryPositionNumbered(), {}},
        ListCase{"AllThirtyOneReferences", Numbered("r", kParameterCount), {},
                 EveryPositionReferenced("r")}),
    CaseLabel());

INSTANTIATE_TEST_SUITE_P(
    ListLength, ListReading,
    ::testing::Values(
        ListCase{"Exactly31Items", Numbered("r", kParameterCount), {}, EveryPositionReferenced("r")},
        ListCase{"ThirtyEmptyCommasAre31Items", std::string(30, ','), {}, {}},
        ListCase{"ThirtyTwoItems", Numbered("r", 32), {}, EveryPositionReferenced("r"), true},
        ListCase{"ThirtyOneAndAFinalComma", Numbered("r", kParameterCount) + ",", {},
                 EveryPositionReferenced("r"), true},
        ListCase{"ThirtyOneEmptyCommasAre32Items", std::string(31, ','), {}, {}, true},
        // 33 empty items, then a reference at position 33: counted, never resolved.
        ListCase{"ReferenceAtPosition33Ignored", std::string(33, ',') + "sig33", {}, {}, true},
        ListCase{"TenThousandNumbers", Numbered("7", 10000, false), EveryPositionSeven(), {}, true},
        ListCase{"TenThousandReferences", Numbered("r", 10000), {}, EveryPositionReferenced("r"),
                 true}),
    CaseLabel());

const std::string kMegabyte(1u << 20, 'a');
const std::string kMegabyteOfOnes(1u << 20, '1');

// The scan of an item looks at its first 127 characters; a unit letter within them makes
// the whole rest count.
INSTANTIATE_TEST_SUITE_P(
    BadInput, ListReading,
    ::testing::Values(
        ListCase{"OneMegabyteReference", kMegabyte + ",5", {{1, Read("5", 1)}}, {{0, kMegabyte}}},
        ListCase{"OneMegabyteOfDigitsReadsItsFirst127", kMegabyteOfOnes + ",5",
                 {{0, kLimit}, {1, Read("5", 1)}}, {}},
        ListCase{"OneMegabyteOfDigitsThenAUnitLetter", kMegabyteOfOnes + "k", {{0, kLimit}}, {}},
        ListCase{"UnitLetterThenAMegabyteOfBlanks", "2k" + std::string(1u << 20, ' '),
                 {{0, Read("2", 4)}}, {}},
        ListCase{"UnitLetterThenBlanksThenText", "2k" + std::string(1u << 20, ' ') + "x", {},
                 {{0, "2k" + std::string(1u << 20, ' ') + "x"}}},
        ListCase{"ExponentAfterAMegabyteOfBlanks", "1e" + std::string(1u << 20, ' ') + "5",
                 {{0, Read("1", 1 + 5)}}, {}},
        ListCase{"NonDigitAtPosition126", std::string(126, '1') + "x", {},
                 {{0, std::string(126, '1') + "x"}}},
        ListCase{"NonDigitAtPosition127NotLookedAt", std::string(127, '1') + "x", {{0, kLimit}}, {}},
        ListCase{"DigitAfter126Blanks", std::string(126, ' ') + "5", {{0, Read("5", 1)}}, {}},
        // The scan ends before the digit: nothing but blanks was seen, so no number.
        ListCase{"DigitAfter127Blanks", std::string(127, ' ') + "5", {},
                 {{0, std::string(127, ' ') + "5"}}},
        ListCase{"TwoHundredLetters", std::string(200, 'x') + ",1", {{1, Read("1", 1)}},
                 {{0, std::string(200, 'x')}}}),
    CaseLabel());

TEST_F(ParametersTest, NullListLeavesEveryDefaultAndSendsNothing) {
    CreateChecked(nullptr);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(host.services.empty());
    ExpectParameterOutputs(host, {}, "after create");
    ASSERT_EQ(host.Initialise(), UDM_OK);
    EXPECT_TRUE(Trace(host.services).empty()) << "no reference to resolve";
    host.ClearRecords();
    Evaluate(1);
    EXPECT_TRUE(Codes(Trace(host.services), "value").empty()) << "no reference to refresh";
    ExpectParameterOutputs(host, {}, "after evaluate");
}

TEST_F(ParametersTest, ReferencesKeepTheirOwnCopyOfTheText) {
    // The host's list buffer is gone once create returns; the texts resolved later are
    // the plug-in's copies.
    CreateChecked("abc,def");
    ASSERT_EQ(host.Initialise(), UDM_OK);
    EXPECT_EQ(Codes(Trace(host.services), "resolve"),
              (std::vector<std::string>{"resolve \"abc\"", "resolve \"def\""}));
}

// ---- Bounds -----------------------------------------------------------------------------

struct BoundCase {
    const char* label;
    int position;
    const char* text;  // as a literal item
    double host_value;  // as the host's value of a reference
    double expected;
    friend void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.label; }
};

class SlotBoundsTest : public ParametersTestWithParam<BoundCase> {};

const BoundCase kBoundCases[] = {
    {"NegativeC", 0, "-5", -5.0, 0.0},
    {"HugeC", 0, "1e20", 1e20, kLimit},
    {"LimitC", 0, "1e16", 1e16, kLimit},
    {"PositiveDSBKLL", 13, "3", 3.0, 0.0},
    {"HugeNegativeDSBKLL", 13, "-1e20", -1e20, -kLimit},
    {"ZeroKBKLCND", 17, "0", 0.0, kEpsilon},
    {"TinyKSTPCND", 23, "1e-20", 1e-20, kEpsilon},
    {"NegativeKBKLEXPStays", 16, "-2", -2.0, -2.0},
    {"NegativeKSTPEXPStays", 22, "-0.5", -0.5, -0.5},
    {"PositiveDSSTPL", 19, "1m", 1e-3, 0.0},
    {"HugeNegativeKEXT", 29, "-1e17", -1e17, -kLimit},
    {"HugeDS0", 30, "9.99E307", 9.99e307, kLimit},
    {"NegativeKSTFCHStays", 25, "-3k", -3000.0, -3000.0},
};

// As a literal: clamped at create, and never changed by initialise or evaluate.
TEST_P(SlotBoundsTest, ClampsALiteral) {
    const BoundCase& c = GetParam();
    CreateChecked(ParameterList({{ParameterName(c.position), c.text}}));
    ExpectParameterOutputs(host, {{c.position, c.expected}}, "after create");
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Evaluate(1);
    EXPECT_TRUE(Trace(host.services).empty()) << "a literal is never resolved nor refreshed";
    ExpectParameterOutputs(host, {{c.position, c.expected}}, "after evaluate");
}

// As a reference: the host's value clamped at initialise and again at every evaluate.
TEST_P(SlotBoundsTest, ClampsTheHostsValue) {
    const BoundCase& c = GetParam();
    host.resolve_replies["q"] = RefPair(c.position);
    const double value = c.host_value;
    host.value_reply = [value](double, double) { return value; };
    CreateChecked(ParameterList({{ParameterName(c.position), "q"}}));
    ASSERT_EQ(host.Initialise(), UDM_OK);
    ExpectParameterOutputs(host, {{c.position, c.expected}}, "after initialise");
    host.ClearRecords();
    Evaluate(1);
    ExpectParameterOutputs(host, {{c.position, c.expected}}, "after evaluate");
}

INSTANTIATE_TEST_SUITE_P(Slots, SlotBoundsTest, ::testing::ValuesIn(kBoundCases), CaseLabel());

struct HostValueCase {
    const char* label;
    int position;
    double host_value;
    double expected;
    friend void PrintTo(const HostValueCase& c, std::ostream* os) { *os << c.label; }
};

class HostValueBounds : public ParametersTestWithParam<HostValueCase> {};

// Values a host can report that no literal can be: NaN passes the bounds unchanged.
TEST_P(HostValueBounds, ClampsWhatNoLiteralCanBe) {
    const HostValueCase& c = GetParam();
    host.resolve_replies["q"] = RefPair(c.position);
    const double value = c.host_value;
    host.value_reply = [value](double, double) { return value; };
    CreateChecked(ParameterList({{ParameterName(c.position), "q"}}));
    ASSERT_EQ(host.Initialise(), UDM_OK);
    ExpectParameterOutputs(host, {{c.position, c.expected}}, "after initialise");
}

INSTANTIATE_TEST_SUITE_P(
    Slots, HostValueBounds,
    ::testing::Values(HostValueCase{"NaNPasses", 1, kNaN, kNaN},
                      HostValueCase{"PlusInfinity", 1, kInf, kLimit},
                      HostValueCase{"MinusInfinityAtZeroBound", 1, -kInf, 0.0},
                      HostValueCase{"MinusInfinity", 30, -kInf, -kLimit},
                      HostValueCase{"MinusZeroConditioner", 17, -0.0, kEpsilon},
                      HostValueCase{"SmallestNormalConditioner", 17, 2.2250738585072014e-308,
                                    kEpsilon}),
    CaseLabel());

// ---- Resolve and refresh ----------------------------------------------------------------

// Every evaluate first refreshes each reference but the two characteristics, in slot
// order, with the host's latest value clamped.
TEST_F(ParametersTest, EvaluateRefreshesEveryReferenceInSlotOrder) {
    const References all = EveryPositionReferenced("r");
    for (const auto& [position, text] : all) host.resolve_replies[text] = RefPair(position);
    double level = 1.0;
    host.value_reply = [&level](double ref_a, double) { return level * 0.25 * ref_a; };
    CreateChecked(Numbered("r", kParameterCount));
    ASSERT_EQ(host.Initialise(), UDM_OK);
    ASSERT_EQ(Trace(host.services), ResolveTrace(all));

    const std::vector<std::string> refresh = RefreshTrace(all);
    ASSERT_EQ(refresh.size(), 29u);
    for (int step = 1; step <= 3; ++step) {
        level = 2.0 * step;
        host.ClearRecords();
        Evaluate(step);
        const std::vector<std::string> trace = Trace(host.services);
        EXPECT_EQ(Head(trace, refresh.size()), refresh) << "evaluate " << step;
        EXPECT_EQ(Codes(trace, "value").size(), refresh.size()) << "evaluate " << step;
        EXPECT_TRUE(Codes(trace, "resolve").empty()) << "evaluate " << step;
        std::map<int, double> values;
        for (int k = 0; k < kParameterCount; ++k) values[k] = Clamp(k, level * 0.25 * (k + 1));
        ExpectParameterOutputs(host, values, "after evaluate " + std::to_string(step));
    }
}

TEST_F(ParametersTest, ReferencesFollowTheHostAndLiteralsStay) {
    const References refs = {{0, "c"}, {1, "kv"}, {17, "cnd"}, {29, "w"}, {30, "ds0"}};
    for (const auto& [position, text] : refs) host.resolve_replies[text] = RefPair(position);
    double reply = 0.0;
    host.value_reply = [&reply](double, double) { return reply; };
    CreateChecked(ParameterList({{"C", "c"}, {"KVSC", "kv"}, {"CMUL", "3"}, {"KBKLCND", "cnd"},
                                 {"FSTFCH", "5"}, {"KEXT", "w"}, {"DS0", "ds0"}}));
    ASSERT_EQ(host.Initialise(), UDM_OK);
    const double replies[] = {2.5, -4.0, 1e20, 0.0, -1e20, 7.0};
    int step = 0;
    for (const double r : replies) {
        reply = r;
        host.ClearRecords();
        Evaluate(++step);
        const std::vector<std::string> trace = Trace(host.services);
        EXPECT_EQ(Head(trace, refs.size()), RefreshTrace(refs)) << "evaluate " << step;
        EXPECT_TRUE(Codes(trace, "characteristic").empty()) << "a literal FSTFCH asks nothing";
        std::map<int, double> values{{2, Read("3", 1)}};
        for (const auto& [position, text] : refs) values[position] = Clamp(position, r);
        ExpectParameterOutputs(host, values, "after evaluate " + std::to_string(step));
        EXPECT_EQ(host.Output("FSTFCH_VAL"), Read("5", 1)) << "the literal FSTFCH of 5 times KSTFCH = 1";
    }
}

struct RefNumberCase {
    const char* label;
    double reply_a;
    double reply_b;
    double ref_a;  // the integer the request carries, as a double
    double ref_b;
    friend void PrintTo(const RefNumberCase& c, std::ostream* os) { *os << c.label; }
};

class ReferenceNumbers : public ParametersTestWithParam<RefNumberCase> {};

// The host's two reply doubles become 32-bit integers, truncated toward zero; NaN and
// values outside the 32-bit range become the most negative integer. The requests of
// every later value and characteristic call carry them.
TEST_P(ReferenceNumbers, AreTruncatedTowardZero) {
    const RefNumberCase& c = GetParam();
    host.resolve_replies["kv"] = {c.reply_a, c.reply_b};
    host.resolve_replies["curve"] = {c.reply_a, c.reply_b};
    CreateChecked(ParameterList({{"KVSC", "kv"}, {"FSTFCH", "curve"}}));
    ASSERT_EQ(host.Initialise(), UDM_OK);
    const std::string value = "value " + Format(c.ref_a) + " " + Format(c.ref_b);
    const std::string characteristic = "characteristic " + Format(c.ref_a) + " " + Format(c.ref_b);
    EXPECT_EQ(Trace(host.services),
              (std::vector<std::string>{"resolve \"kv\"", value, "resolve \"curve\""}));
    host.ClearRecords();
    Evaluate(1);
    EXPECT_EQ(Trace(host.services), (std::vector<std::string>{value, characteristic}));
}

constexpr double kInt32Min = -2147483648.0;

INSTANTIATE_TEST_SUITE_P(
    Replies, ReferenceNumbers,
    ::testing::Values(
        RefNumberCase{"PositiveFractions", 2.9, 7.99, 2.0, 7.0},
        RefNumberCase{"NegativeFractions", -2.9, -0.5, -2.0, 0.0},
        RefNumberCase{"Whole", 12.0, -3.0, 12.0, -3.0},
        RefNumberCase{"NaN", kNaN, 1.0, kInt32Min, 1.0},
        RefNumberCase{"BeyondTheRange", 3e9, -3e9, kInt32Min, kInt32Min},
        RefNumberCase{"JustInside", 2147483647.9, -2147483648.9, 2147483647.0, kInt32Min},
        RefNumberCase{"JustOutside", 2147483648.0, -2147483649.0, kInt32Min, kInt32Min},
        RefNumberCase{"Infinities", kInf, -kInf, kInt32Min, kInt32Min}),
    CaseLabel());

// ---- Blocks that held zeros: every slot not given in the list is a literal --------------

enum class Fill { Zeros, ZeroEvenBytes, ZeroOddBytes };

struct GarbageCase {
    std::string label;
    Fill fill;
    bool null_list;
    std::string list;
    std::vector<std::pair<int, double>> literals;
    References references;
    friend void PrintTo(const GarbageCase& c, std::ostream* os) { *os << c.label; }
};

class ZeroedBlock : public ParametersTestWithParam<GarbageCase> {};

// Overwrites the instance block, as the host left it before create, with the pattern.
void FillInstanceBlock(Instance& in, Fill fill) {
    unsigned char* bytes = HostMemory::Get().Bytes(in.instance_handle());
    for (std::size_t i = 0; i < TEVRAK_INSTANCE_SIZE; ++i) {
        const bool zero = fill == Fill::Zeros || (fill == Fill::ZeroEvenBytes) == (i % 2 == 0);
        bytes[i] = zero ? 0x00 : kGarbageByte;
    }
}

// A block that held zeros would read as "given = 0" for every slot the list leaves
// out: create makes every slot a literal holding its default first, so none of them is
// ever resolved, no null text reaches the host, and release frees none of them.
TEST_P(ZeroedBlock, SlotsTheListLeavesOutAreLiterals) {
    const GarbageCase& c = GetParam();
    for (const auto& [position, text] : c.references) host.resolve_replies[text] = RefPair(position);
    host.value_reply = ValueOfRef;
    FillInstanceBlock(host.instance(), c.fill);
    CreateChecked(c.null_list ? nullptr : c.list.c_str());
    EXPECT_TRUE(host.messages.empty());
    ASSERT_EQ(host.Initialise(), UDM_OK);
    for (const ServiceRecord& s : host.services) {
        EXPECT_FALSE(s.code == SVC_RESOLVE && s.text_null) << "a null text was passed to resolve";
    }
    EXPECT_EQ(Trace(host.services), ResolveTrace(c.references));
    std::map<int, double> values(c.literals.begin(), c.literals.end());
    for (const auto& [position, text] : c.references) values[position] = Clamp(position, 0.25 * (position + 1));
    host.ClearRecords();
    Evaluate(1);
    EXPECT_EQ(Codes(Trace(host.services), "value"), RefreshTrace(c.references));
    ExpectParameterOutputs(host, values, "after evaluate");
    EXPECT_EQ(host.Release(), UDM_OK);
    EXPECT_EQ(host.Release(), UDM_OK);
}

std::vector<GarbageCase> GarbageCases() {
    const std::pair<const char*, Fill> fills[] = {
        {"Zeros", Fill::Zeros}, {"ZeroEvenBytes", Fill::ZeroEvenBytes}, {"ZeroOddBytes", Fill::ZeroOddBytes}};
    std::vector<GarbageCase> cases;
    for (const auto& [name, fill] : fills) {
        const std::string f = name;
        cases.push_back({f + "_NullList", fill, true, "", {}, {}});
        cases.push_back({f + "_EmptyList", fill, false, "", {}, {}});
        cases.push_back({f + "_OneNumber", fill, false, "5", {{0, Read("5", 1)}}, {}});
        cases.push_back({f + "_EmptyItemsAroundAReference", fill, false, ",,,sig,,", {}, {{3, "sig"}}});
        cases.push_back({f + "_OnlyTheLastPosition", fill, false, ParameterList({{"DS0", "0.5"}}),
                         {{30, Read("5", 0)}}, {}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Blocks, ZeroedBlock, ::testing::ValuesIn(GarbageCases()),
                         CaseLabel());

// ---- Release ----------------------------------------------------------------------------

// A second release frees nothing (a double free stops the test under the sanitizers,
// valgrind and the C library's own checks).
TEST_F(ParametersTest, ReleaseTwiceFreesTheTextsOnce) {
    host.resolve_replies["a"] = RefPair(0);
    CreateChecked("a, b ,3,c");
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Evaluate(1);
    EXPECT_EQ(host.Release(), UDM_OK);
    EXPECT_EQ(host.Release(), UDM_OK);
}

TEST_F(ParametersTest, ReleaseAfterAnAllNumbersCreateFreesNothing) {
    // The block held 0xCD garbage before create: every text pointer must have been cleared.
    CreateChecked("1,2,3k,4m");
    EXPECT_EQ(host.Release(), UDM_OK);
    EXPECT_EQ(host.Release(), UDM_OK);
}

TEST_F(ParametersTest, ReleaseAfterANullCreateFreesNothing) {
    CreateChecked(nullptr);
    EXPECT_EQ(host.Release(), UDM_OK);
}

}  // namespace
}  // namespace tevrak_test
