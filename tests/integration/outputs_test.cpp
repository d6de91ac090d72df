// Output index by name and output value by index, with the conversion of the index
// that the host carries as a double.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "test_host.h"

namespace tevrak_test {
namespace {

// The test parameter is the output index itself. OutputName turns it into the name to ask for, so
// each name must lead back to the index it came from.
class OutputByName : public HostTestWithParam<int> {};

TEST_P(OutputByName, GivesTheOutputsIndex) {
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    const CallResult r = host.OutputIndex(OutputName(GetParam()));
    EXPECT_EQ(r.rc, UDM_OK);
    EXPECT_EQ(r.reply[0], static_cast<double>(GetParam()));
    EXPECT_EQ(r.reply[1], kReplySentinel) << "only the first reply double is written";
}

// Puts the index before the name, as in 28_FEXT_VAL, so a failing case shows both and the index
// alone keeps the test names distinct, which the framework requires.
std::string OutputCaseName(const ::testing::TestParamInfo<int>& p) {
    return std::to_string(p.param) + "_" + OutputName(p.param);
}

// Range leaves out its end value, so the + 1 is what brings in the last output.
INSTANTIATE_TEST_SUITE_P(AllOutputs, OutputByName, ::testing::Range(1, kOutputCount + 1),
                         OutputCaseName);

struct MissCase {
    const char* label;
    std::string name;
    friend void PrintTo(const MissCase& c, std::ostream* os) { *os << c.label; }
};

class OutputByNameMiss : public HostTestWithParam<MissCase> {};

// A miss is told by index 0 with UDM_OK, not by the return code. Index 0 is no valid output:
// passed on to the value call it gives UDM_BAD_OUTPUT_INDEX.
TEST_P(OutputByNameMiss, GivesZeroWithOk) {
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    // Taken after create, so the comparison at the end covers the lookup alone.
    const auto before = host.instance().InstanceBytes();
    const CallResult r = host.OutputIndex(GetParam().name);
    EXPECT_EQ(r.rc, UDM_OK);
    EXPECT_EQ(r.reply[0], 0.0);
    EXPECT_EQ(r.reply[1], kReplySentinel);
    EXPECT_EQ(host.instance().InstanceBytes(), before);
}

// The match is exact: case counts, blanks are not trimmed, and neither a longer name (DS0X,
// although DS and DS0 are outputs) nor a shortened one (FEXT_VA for FEXT_VAL) is accepted. Names
// of parameters and pins miss too unless they are also outputs. The two names of 300 characters
// check that length alone ends in an ordinary miss, even when the name starts with a real output.
INSTANTIATE_TEST_SUITE_P(
    Names, OutputByNameMiss,
    ::testing::Values(MissCase{"LowerCase", "ds"}, MissCase{"TrailingBlank", "DS "},
                      MissCase{"LeadingBlank", " DS"}, MissCase{"Prefix", "DS0X"},
                      MissCase{"Truncated", "FEXT_VA"},
                      MissCase{"ParameterFEXT", "FEXT"}, MissCase{"ParameterFSTFCH", "FSTFCH"},
                      MissCase{"ParameterFFRCCH", "FFRCCH"}, MissCase{"Pin", "TR1"},
                      MissCase{"Empty", ""}, MissCase{"Long300", std::string(300, 'D')},
                      MissCase{"LongWithOutputPrefix", "DS0" + std::string(297, 'x')}),
    CaseLabel());

// A lookup by name needs neither the node nor the matrix block, unlike reading a value, which
// fails with UDM_NULL_HANDLE once the node block field is 0.
TEST_F(HostTest, OutputByNameIgnoresTheInnerHandles) {
    Instance& in = host.instance();
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    in.SetNodeBlockField(0);
    in.SetMatrixBlockField(0);
    const CallResult r = host.OutputIndex("FEXT_VAL");
    EXPECT_EQ(r.rc, UDM_OK);
    EXPECT_EQ(r.reply[0], 28.0);
}

// After create with no list the parameter outputs hold their defaults: outputs 46, 52,
// 53, 54 and 55 read 1, every other output 0. The indices below land on 45 (0) or 46 (1)
// so that truncation and the 16-bit wrap are told apart from rounding and clamping.
struct IndexCase {
    const char* label;
    double index;
    int32_t rc;
    // Expected first reply double. It is 0 for a refused index as well, so only rc tells a refusal
    // from an output that reads 0.
    double value;
    friend void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.label; }
};

class OutputByIndex : public HostTestWithParam<IndexCase> {};

TEST_P(OutputByIndex, ConvertsTheIndexAndReadsTheOutput) {
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    const auto before = host.instance().InstanceBytes();
    const CallResult r = host.OutputValue(GetParam().index);
    EXPECT_EQ(r.rc, GetParam().rc);
    EXPECT_EQ(r.reply[0], GetParam().value);
    EXPECT_EQ(r.reply[1], kReplySentinel) << "only the first reply double is written";
    EXPECT_EQ(host.instance().InstanceBytes(), before) << "reading changes nothing";
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The expected results follow one path: cut the fraction toward zero, convert to a 32-bit integer,
// keep the low 16 bits, then accept 1 to 56. So 45.9 gives 45, and -65490 (-65536 + 46) keeps 46.
// NaN, the infinities and values outside the 32-bit range become the most negative integer, whose
// low 16 bits are 0, and are refused.
INSTANTIATE_TEST_SUITE_P(
    Indices, OutputByIndex,
    ::testing::Values(
        IndexCase{"One", 1.0, UDM_OK, 0.0},
        IndexCase{"OnePointNine", 1.9, UDM_OK, 0.0},
        IndexCase{"FortyFivePointNineTruncates", 45.9, UDM_OK, 0.0},
        IndexCase{"FortySix", 46.0, UDM_OK, 1.0},
        IndexCase{"FortySixPointNine", 46.9, UDM_OK, 1.0},
        IndexCase{"FFRCCLB", 25.0, UDM_OK, 0.0},
        IndexCase{"KEXT", 55.0, UDM_OK, 1.0},
        IndexCase{"DS0", 56.0, UDM_OK, 0.0},
        IndexCase{"PointFive", 0.5, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"Zero", 0.0, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"MinusZero", -0.0, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"MinusPointNine", -0.9, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"FiftySeven", 57.0, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"FiftyEight", 58.0, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"MinusOneIs65535", -1.0, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"Max16Bit", 65535.0, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"WrapsToZero", 65536.0, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"WrapsToOne", 65537.0, UDM_OK, 0.0},
        IndexCase{"WrapsTo46", 65536.0 + 46.0, UDM_OK, 1.0},
        IndexCase{"NegativeWrapsTo46", -65536.0 + 46.0, UDM_OK, 1.0},
        IndexCase{"LargeInRangeKeepsLowBits", 2147418158.0 /* 0x7FFF002E */, UDM_OK, 1.0},
        IndexCase{"NaN", kNaN, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"PlusInf", kInf, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"MinusInf", -kInf, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"OneE10", 1e10, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"BelowInt32", -2147483649.0, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"Int32Min", -2147483648.0, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"Int32Max", 2147483647.0, UDM_BAD_OUTPUT_INDEX, 0.0},
        // Past the 32-bit range the low bits would name output 46 if the value were wrapped
        // instead of becoming the most negative integer.
        IndexCase{"JustAboveInt32", 2147483648.0 + 46.0, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"TwoPow32Plus46", 4294967296.0 + 46.0, UDM_BAD_OUTPUT_INDEX, 0.0},
        IndexCase{"Tiny", 1e-310, UDM_BAD_OUTPUT_INDEX, 0.0}),
    CaseLabel());

// Here the call returns before it writes the reply, so the sentinel stays, whereas a refused index
// writes 0. Output 46 would read 1 with the block in place.
TEST_F(HostTest, OutputValueWithNoNodeBlockLeavesTheReplyUnwritten) {
    Instance& in = host.instance();
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    in.SetNodeBlockField(0);
    const CallResult r = host.OutputValue(46.0);
    EXPECT_EQ(r.rc, UDM_NULL_HANDLE);
    EXPECT_EQ(r.reply[0], kReplySentinel);
    // The count is exact, so one lock or unlock more or less fails; the log is printed to show
    // which.
    EXPECT_TRUE(HostMemory::Get().Log().size() == 4) << DescribeLog(HostMemory::Get().Log());
}

// Two outputs that default to 1 and two that default to 0: a lookup giving the same index for
// every name could not pass.
TEST_F(HostTest, OutputByNameThenByIndexReadsTheSameOutput) {
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    EXPECT_EQ(host.Output("KBKLCND"), 1.0);
    EXPECT_EQ(host.Output("KBKLEXP"), 0.0);
    EXPECT_EQ(host.Output("KFRCCH"), 1.0);
    EXPECT_EQ(host.Output("FFRCCLB"), 0.0);
}

}  // namespace
}  // namespace tevrak_test
