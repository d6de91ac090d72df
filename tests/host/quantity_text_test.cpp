// The reading of the options' physical numbers: the texts it takes with their values, the
// texts it refuses with the reason, and its agreement with the element's own reader on
// every text without a unit.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/quantity_text.h"
#include "pure/numeric_text.h"

namespace tevrak_host {
namespace {

struct Accepted {
    const char* text;
    UnitKind kind;
    double value;
};

TEST(QuantityText, ReadsNumbersLettersAndTheOptionsUnit) {
    const Accepted cases[] = {
        {"2.5", UnitKind::Time, 2.5},
        {"-0.3", UnitKind::Length, -0.3},
        {"+4", UnitKind::Plain, 4.0},
        {".5", UnitKind::Plain, 0.5},
        {"5.", UnitKind::Plain, 5.0},
        {"1e3", UnitKind::Plain, 1000.0},
        {"2.5E-3", UnitKind::Time, 0.0025},
        {"1 000", UnitKind::Plain, 1000.0},  // blanks dropped, as the element drops them
        {"1m", UnitKind::Time, 1e-3},
        {"1M", UnitKind::Time, 1e-3},          // M is milli, as in lists
        {"-0.3m", UnitKind::Length, -0.3e-3},  // a lone m is milli also for a length
        {"2k", UnitKind::Frequency, 2000.0},
        {"3u", UnitKind::Plain, 3e-6},
        {"4n", UnitKind::Plain, 4e-9},
        {"5P", UnitKind::Plain, 5e-12},
        {"1ms", UnitKind::Time, 1e-3},
        {"1.5s", UnitKind::Time, 1.5},
        {"10us", UnitKind::Time, 1e-5},
        {"2kHz", UnitKind::Frequency, 2000.0},
        {"2KHz", UnitKind::Frequency, 2000.0},
        {"50Hz", UnitKind::Frequency, 50.0},
        {"0.3mm", UnitKind::Length, 0.3e-3},
        {"5um", UnitKind::Length, 5e-6},
        {"1km", UnitKind::Length, 1000.0},
        {"5kN", UnitKind::Force, 5000.0},
        {"3N", UnitKind::Force, 3.0},  // the newton where a force is taken
        {"10mm/s", UnitKind::Velocity, 0.01},
        {"0.5m/s", UnitKind::Velocity, 0.5},
        {"2kg", UnitKind::Mass, 2.0},
        {"500g", UnitKind::Mass, 0.5},
        {"1e-3s", UnitKind::Time, 1e-3},  // an exponent and a unit
        {" 2 ms ", UnitKind::Time, 2e-3},
        {"0.1", UnitKind::Time, 0.1},  // the nearest double, not a digit-by-digit sum
        {"1.5m", UnitKind::Length, 0.0015},
    };
    for (const Accepted& c : cases) {
        const QuantityText read = ReadQuantity(c.text, c.kind);
        EXPECT_TRUE(read.ok) << c.text << ": " << read.error;
        EXPECT_EQ(read.value, c.value) << c.text;
    }
    EXPECT_TRUE(ReadQuantity("0.3m", UnitKind::Length).lone_letter);
    EXPECT_FALSE(ReadQuantity("0.3mm", UnitKind::Length).lone_letter);
}

struct Refused {
    const char* text;
    UnitKind kind;
    const char* phrase;  // of the message
};

TEST(QuantityText, RefusesWithTheReason) {
    const Refused cases[] = {
        {"", UnitKind::Time, "is no number: give a time in s"},
        {"abc", UnitKind::Plain, "is no number"},
        {"inf", UnitKind::Plain, "is no number"},
        {"nan", UnitKind::Plain, "is no number"},
        {"-", UnitKind::Plain, "is no number"},
        {"3N", UnitKind::Time, "is a force (N); this option takes a time in s (2.5, 2ms, 10us); for nano write n"},
        {"1ms", UnitKind::Length, "is a time (s); this option takes a length in m"},
        {"2kHz", UnitKind::Plain, "is a frequency (Hz); this option takes a number without a unit"},
        {"1MHz", UnitKind::Frequency, "upper-case M before the unit"},
        {"1Ps", UnitKind::Time, "upper-case P before the unit"},
        {"1,5", UnitKind::Plain, "the decimal separator is a point"},
        {"1,000", UnitKind::Plain, "no thousands separator"},
        {"5-", UnitKind::Plain, "one sign before the digits"},
        {"1.2.3", UnitKind::Plain, "at most one point"},
        {"1e", UnitKind::Plain, "an e with no exponent"},
        {"1e3k", UnitKind::Plain, "an exponent and a letter"},
        {"1e3ms", UnitKind::Time, "an exponent and a letter"},
        {"1x", UnitKind::Plain, "ends in 'x', which is no letter or unit here"},
        {"2hz", UnitKind::Frequency, "ends in 'hz'"},
        {"1mss", UnitKind::Time, "ends in 'mss'"},
        {"0x10", UnitKind::Plain, "ends in 'x10'"},
        {"1e400", UnitKind::Plain, "beyond the range of numbers"},
        {"1e-400", UnitKind::Plain, "beyond the range of numbers"},
        {"1e99999999999", UnitKind::Plain, "beyond the range of numbers"},
    };
    for (const Refused& c : cases) {
        const QuantityText read = ReadQuantity(c.text, c.kind);
        EXPECT_FALSE(read.ok) << c.text << " read as " << read.value;
        EXPECT_NE(read.error.find(c.phrase), std::string::npos) << c.text << ": " << read.error;
        EXPECT_EQ(read.error.rfind("'" + std::string(c.text) + "'", 0), 0u) << "the message quotes the text";
    }
}

// A text with no unit that the options read, the element reads to the same number (to a
// few units in the last place: it sums the digits one by one); one it refuses, the
// options refuse too. The deliberate differences are texts the element takes that the
// options refuse: a decimal comma, a sign after the digits, a sign or point with no digit
// (the element reads 0), and N (the newton on the command line).
TEST(QuantityText, AgreesWithTheElementsReader) {
    const std::vector<std::string> texts = {
        "0",     "-0",   "7",      "2.5",    "-0.3",    "+4",    ".5",    "5.",      "0.001", "123456789",
        "1e3",   "1E3",  "2.5e-3", "2.5E+3", "-1e-300", "1e300", "1 000", " 2 ",     "1m",    "1M",
        "2k",    "2K",   "3u",     "3U",     "4n",      "5p",    "5P",    "-0.3m",   "1e",    "1e+",
        "e3",    "1e3k", "1k2",    "1kk",    "1x",      "abc",   "",      " ",       "--1",   "1.2.3",
        "1e3.5", "inf",  "nan",    "0x10",   "1.5e3m",  "2 k",   "1 e 3", "1e-3 00",
    };
    for (const std::string& text : texts) {
        const QuantityText ours = ReadQuantity(text, UnitKind::Plain);
        const tevrak::NumericText element = tevrak::ParseNumericText(text.c_str());
        EXPECT_EQ(ours.ok, element.ok) << "'" << text << "': " << ours.error;
        if (ours.ok && element.ok) {
            EXPECT_LE(std::fabs(ours.value - element.value), 4 * std::fabs(ours.value) * 2.220446049250313e-16)
                << text << ": " << ours.value << " and the element's " << element.value;
        }
    }
    for (const char* different : {"1,5", "5-", "3N", "-", "+", "."}) {
        EXPECT_TRUE(tevrak::ParseNumericText(different).ok) << different;
        EXPECT_FALSE(ReadQuantity(different, UnitKind::Plain).ok) << different;
    }
}

}  // namespace
}  // namespace tevrak_host
