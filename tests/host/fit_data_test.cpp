// Measured data for a fit: every fault of a table gives one message with the file and
// the line, and nothing hangs or crashes; the usual variants of CSV are read.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fit/fit_data.h"

namespace {

using tevrak_host::fit::ColumnChoice;
using tevrak_host::fit::FitData;
using tevrak_host::fit::ForceQuantity;

// Runs the parser on a string under the fixed name data.csv, which is why every expected message
// starts with that name. The DF passed here stands only when the force column's name says nothing
// about the quantity: a column 'F' leaves data.quantity at DF, while 'FSTF [N]' turns it into
// FSTF.
bool Parse(const std::string& text, FitData& data, std::string& error, const ColumnChoice& columns = {}) {
    return tevrak_host::fit::ParseFitData(text, "data.csv", columns, false, ForceQuantity::DF, data, error);
}

// One faulty table and the exact message it must give. The text is a std::string, not a C string,
// so that it can carry a NUL byte in its middle.
struct BadCase {
    const char* name;
    std::string text;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be dumped as raw bytes; the name is enough, as one of the tables is over a million
// characters long.
void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

class BadData : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadData, GivesOneMessageWithFileAndLine) {
    FitData data;
    std::string error;
    EXPECT_FALSE(Parse(GetParam().text, data, error));
    // The whole message is compared, so a second fault appended to the first, or a shifted line
    // number, fails the case.
    EXPECT_EQ(error, GetParam().message);
}

const BadCase kBad[] = {
    {"NotANumber", "DS,DF\n0.001,1\n0.002,abc\n", "data.csv:3: column 'DF' holds 'abc', which is not a number"},
    {"NaN", "DS,DF\n0.001,1\nnan,2\n", "data.csv:3: column 'DS' holds 'nan', which is not a finite number"},
    {"Infinite", "DS,DF\n0.001,inf\n", "data.csv:2: column 'DF' holds 'inf', which is not a finite number"},
    {"Overflow", "DS,DF\n0.001,1e999\n", "data.csv:2: column 'DF' holds '1e999', which is not a finite number"},
    {"EmptyCell", "DS,DF\n0.001,1\n,2\n", "data.csv:3: column 'DS' is empty"},
    {"ShortRow", "DS,DV,DF\n0.001,0,1\n0.002,0\n", "data.csv:3: 2 cells, but column 3 is read"},
    {"NoForceColumn", "DS,F\n0.001,1\n",
     "data.csv:1: no force column: the header has none of DF, FSTF, FFRC (it has: DS, F); choose one with --columns "
     "force=NAME"},
    {"NoArgumentColumn", "x,DF\n0.001,1\n",
     "data.csv:1: no column DS or DV (the header has: x, DF); choose one with --columns ds=NAME or dv=NAME"},
    {"ConstantForce", "DS,DF\n0.001,5\n0.002,5\n", "data.csv:1: column 'DF' holds 5 in every row: there is no curve to fit"},
    {"ConstantDeflection", "DS [m],DF [N]\n0.001,1\n0.001,2\n",
     "data.csv:1: column 'DS [m]' holds 0.001 in every row: the force cannot be fitted against it"},
    {"Empty", "", "data.csv: the file is empty: it holds no header line and no data"},
    {"OnlyComments", "# a rig\n\n  \n", "data.csv: the file is empty: it holds no header line and no data"},
    {"OnlyHeader", "DS,DF\r\n", "data.csv:1: a header line and no data rows"},
    {"NumbersWithoutHeader", "0.001,1\n0.002,2\n",
     "data.csv:1: the first line holds numbers, not column names; name the columns (DS, DV and DF, FSTF or FFRC) in "
     "a header line, or choose them by number, as in --columns ds=1,force=2"},
    {"NulByte", std::string("DS,DF\n0.001,1\0\n", 15), "data.csv:2: a NUL byte: this is not a text table"},
    {"Utf16", "\xFF\xFE" "D\0S\0", "data.csv:1: the file is UTF-16 text; save it as UTF-8 (or plain ASCII) text"},
    {"UnclosedQuote", "DS,DF\n0.001,\"1\n", "data.csv:2: the quote that opens cell 2 is not closed on its line"},
    // A header must name each column it is read by once.
    {"TwoDsColumns", "DS [m],t,ds [m],DF\n0.001,0,0.001,1\n0.002,1,0.002,2\n",
     "data.csv:1: columns 'DS [m]' (1) and 'ds [m]' (3) could each be the ds column; choose one with --columns "
     "ds=NAME (or a column number)"},
    {"TwoForceColumns", "DS,DF,FSTF\n0.001,1,1\n0.002,2,2\n",
     "data.csv:1: columns 'DF' (2) and 'FSTF' (3) could each be the force column; choose one with --columns "
     "force=NAME (or a column number)"},
    {"UnknownUnit", "DS [furlong],DF\n1,2\n2,3\n",
     "data.csv:1: column 'DS [furlong]' is in 'furlong', which fit does not know as a unit of length (it reads m, cm, "
     "mm, \xC2\xB5m, um, nm, in; no unit is m); convert the column to one of them"},
    {"ForceInAStiffnessUnit", "DV (m/s),DF (N/m)\n1,2\n2,3\n",
     "data.csv:1: column 'DF (N/m)' is in 'N/m', which fit does not know as a unit of force (it reads N, mN, daN, kN, "
     "KN, MN, lbf, kgf; no unit is N); convert the column to one of them"},
    {"VeryLongLine", "DS,DF\n" + std::string(tevrak_host::fit::kMaxLineLength + 10, '1'),
     "data.csv:2: the line is longer than 1048576 characters"},
};

// The name becomes the last part of the test's name, so each one in the table must be unique and
// made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Tables, BadData, ::testing::ValuesIn(kBad),
                         [](const ::testing::TestParamInfo<BadCase>& c) { return std::string(c.param.name); });

TEST(FitData, TooManyRowsStopAtTheLimit) {
    std::string text = "DS,DF\n";
    for (std::size_t i = 0; i <= tevrak_host::fit::kMaxDataRows; ++i) text += "1,2\n";
    FitData data;
    std::string error;
    EXPECT_FALSE(Parse(text, data, error));
    EXPECT_EQ(error, "data.csv:50002: more than 50000 data rows; fit a thinned record (every n-th row)");
}

// An input of any size is read a block at a time, and the reading ends at the first
// fault or at the row limit: a table of endless short lines costs one block.
TEST(FitData, ReadsRowByRowAndStopsAtTheFirstFaultOrTheRowLimit) {
    struct Case {
        const char* row;
        const char* message;
    };
    for (const Case& c : {Case{"1\n", "data.csv:2: 1 cell, but column 2 is read"},
                          Case{"0.001,1\n", "data.csv:50002: more than 50000 data rows; fit a thinned record (every "
                                            "n-th row)"}}) {
        // Counts the bytes handed out over all calls; it is both the position in the endless text
        // and the measure of how far the parser read.
        std::size_t given = 0;
        const std::string header = "DS,DF\n";
        // The source fills the buffer completely each time and so never signals an end of input:
        // only the parser's own stop ends this test.
        const tevrak_host::fit::ByteSource endless = [&](char* buffer, std::size_t size) {
            for (std::size_t i = 0; i < size; ++i, ++given) {
                const std::size_t row = std::strlen(c.row);
                // Past the header's 6 bytes the row repeats for ever: byte 6 is its first
                // character, and with the 2-byte row "1\n" byte 8 is its first again.
                buffer[i] = given < header.size() ? header[given] : c.row[(given - header.size()) % row];
            }
            return size;
        };
        FitData data;
        std::string error;
        EXPECT_FALSE(tevrak_host::fit::ParseFitStream(endless, "data.csv", {}, false, ForceQuantity::DF, data, error));
        EXPECT_EQ(error, c.message);
        // The bound is 1048576 bytes. Reaching the row limit takes 6 + 50001 * 8 = 400014 bytes,
        // which leaves room for reading in blocks but not for reading on after the fault.
        EXPECT_LE(given, std::size_t{1} << 20) << "read ahead of the fault";
    }
}

// A quoted cell may hold the separator, in the header as in the rows; the columns stay
// in their places.
TEST(FitData, QuotedCellsHoldTheSeparator) {
    FitData data;
    std::string error;
    // The comma in "time, s" must not split the header, or DS would move from column 2 to column
    // 3. The quoted "0,5" is likewise one cell, and the quoted "2" still reads as a number.
    ASSERT_TRUE(Parse("\"time, s\",\"DS [m]\",DF\n\"0,5\",0.001,1\n1,0.002,\"2\"\n", data, error)) << error;
    ASSERT_EQ(data.rows.size(), 2u);
    EXPECT_EQ(data.ds_column, "DS [m]");
    EXPECT_EQ(data.rows[0].ds, 0.001);
    EXPECT_EQ(data.rows[1].force, 2.0);
    // A doubled quote inside a quoted cell is a literal quote and does not close it, so the
    // semicolon after it still belongs to the cell.
    ASSERT_TRUE(Parse("\"say \"\"hi\"\"; s\";DS;DF\n0;0,001;1\n1;0,002;2\n", data, error)) << error;
    EXPECT_EQ(data.rows[1].ds, 0.002);
    // A chosen name that fits two columns is a fault, not a silent pick of the first; only a
    // number can tell them apart.
    EXPECT_FALSE(Parse("DS,F,F\n1,2,3\n2,3,4\n", data, error, ColumnChoice{"", "", "F"}));
    EXPECT_EQ(error, "data.csv:1: --columns force=F names columns 'F' (2) and 'F' (3); choose one by number, as in "
                     "--columns force=2");
}

TEST(FitData, ReadsBomCrlfUnitsQuotesAndComments) {
    FitData data;
    std::string error;
    ASSERT_TRUE(Parse("\xEF\xBB\xBF# rig 3, run 7\r\n\"DS [m]\",\"DV [m/s]\",\"FSTF [N]\"\r\n-1e-3, 0 ,-100\r\n"
                      "\r\n+2.5E-3,0.5,250\r\n",
                      data, error))
        << error;
    ASSERT_EQ(data.rows.size(), 2u);
    EXPECT_EQ(data.quantity, ForceQuantity::FSTF) << "the force column's name says what it measures";
    EXPECT_EQ(data.rows[1].ds, 2.5e-3);
    EXPECT_EQ(data.rows[1].dv, 0.5);
    EXPECT_EQ(data.rows[1].force, 250.0);
    EXPECT_EQ(data.rows[1].line, 5);
    EXPECT_TRUE(data.ds_varies && data.dv_varies);
}

TEST(FitData, ReadsSemicolonsWithDecimalCommasAndColumnsByNumber) {
    FitData data;
    std::string error;
    ColumnChoice columns;
    columns.dv = "2";
    columns.force = "3";
    // With semicolons between the cells a comma is the decimal sign, so 0,5 reads as 0.5. The
    // column numbers count from 1.
    ASSERT_TRUE(Parse("t;v;F\n0,0;0,5;1,5\n0,1;-0,5;-1,5\n", data, error, columns)) << error;
    EXPECT_FALSE(data.has_ds) << "without a DS column the rows are at DS0";
    EXPECT_EQ(data.rows[0].dv, 0.5);
    EXPECT_EQ(data.rows[1].force, -1.5);
    EXPECT_EQ(data.quantity, ForceQuantity::DF);
    ASSERT_TRUE(Parse("0.001\t2\n0.002\t4\n", data, error, ColumnChoice{"1", "", "2"})) << error;
    EXPECT_EQ(data.header_line, 0);
    EXPECT_EQ(data.rows.size(), 2u);
}

// A header's unit, in brackets or parentheses, is converted to SI and said; no unit is SI.
TEST(FitData, ReadsTheUnitsOfTheHeader) {
    // The expected conversions text keeps the unit as the header spells it and leaves out columns
    // already in SI; it is empty when nothing was converted.
    struct Case {
        const char* header;
        double ds, dv, force;  // the SI values of a row "2,3,5"
        const char* conversions;
    };
    const Case cases[] = {
        {"DS,DV,DF", 2.0, 3.0, 5.0, ""},
        {"DS [m],DV [m/s],DF [N]", 2.0, 3.0, 5.0, ""},
        {"DS [mm],DV [mm/s],DF [kN]", 2e-3, 3e-3, 5e3, "DS from mm to m, DV from mm/s to m/s, the force from kN to N"},
        {"ds (um),dv (\xC2\xB5m/s),FSTF (mN)", 2e-6, 3e-6, 5e-3,
         "DS from um to m, DV from \xC2\xB5m/s to m/s, the force from mN to N"},
        {"DS [cm],DV [m/min],DF [MN]", 2e-2, 3.0 / 60.0, 5e6,
         "DS from cm to m, DV from m/min to m/s, the force from MN to N"},
        {"DS (\xCE\xBCm),DV,DF [daN]", 2e-6, 3.0, 50.0, "DS from \xCE\xBCm to m, the force from daN to N"},
    };
    for (const Case& c : cases) {
        FitData data;
        std::string error;
        // The second row is there only to make each column vary, since a constant column would be
        // refused as having no curve to fit.
        ASSERT_TRUE(Parse(std::string(c.header) + "\n2,3,5\n1,1,1\n", data, error)) << c.header << ": " << error;
        // The comparisons are exact, so the conversion must round to the same double as the
        // expected value: 3 m/min has to equal 3.0 / 60.0 to the last bit.
        EXPECT_EQ(data.rows[0].ds, c.ds) << c.header;
        EXPECT_EQ(data.rows[0].dv, c.dv) << c.header;
        EXPECT_EQ(data.rows[0].force, c.force) << c.header;
        EXPECT_EQ(data.conversions, c.conversions) << c.header;
    }
}

TEST(FitData, ColumnChoices) {
    ColumnChoice choice;
    std::string error;
    // The choice is split at commas and not at spaces, so a column name such as 'F meas' comes
    // through whole.
    ASSERT_TRUE(tevrak_host::fit::ParseColumnChoice("ds=x,force=F meas", choice, error)) << error;
    EXPECT_EQ(choice.ds, "x");
    EXPECT_EQ(choice.force, "F meas");
    EXPECT_FALSE(tevrak_host::fit::ParseColumnChoice("speed=2", choice, error));
    EXPECT_EQ(error, "--columns: 'speed' is none of ds, dv, force");
    FitData data;
    EXPECT_FALSE(Parse("DS,DF\n1,2\n2,3\n", data, error, ColumnChoice{"", "speed", ""}));
    EXPECT_EQ(error, "data.csv:1: no column 'speed' for --columns dv (the header has: DS, DF)");
    // A choice made of digits is taken as a column number, so the fault gives the table's column
    // count instead of a missing name.
    EXPECT_FALSE(Parse("DS,DF\n1,2\n2,3\n", data, error, ColumnChoice{"", "", "7"}));
    EXPECT_EQ(error, "data.csv:1: --columns force=7: the table has 2 columns");
    EXPECT_FALSE(Parse("DS,DF\n1,2\n2,3\n", data, error, ColumnChoice{"DS", "", "DS"}));
    EXPECT_EQ(error, "data.csv:1: the same column is chosen twice (ds, dv and force must be different columns)");
}

}  // namespace
