/*
 * Parses an option's text into a double in SI units, or into a refusal that quotes the text.
 * ReadQuantity scans the number by hand, matches what remains against the letters and the unit
 * table, and adds up the powers of ten as integers. Only then is one decimal text built and
 * converted, so scaling adds no rounding of its own. Each refusal goes through Refused, and
 * UnitHint supplies the examples for the kind that was asked for.
 */
#include "io/quantity_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tevrak_host {

namespace {

struct Unit {
    const char* name;
    UnitKind kind;
    int power;  // of ten, from the unit to the kind's SI unit (the gram is 1e-3 kg)
};

// The kilogram has no row: "2kg" is the letter k (3) before g (-3), which gives power 0 and the
// value 2, while "500g" gives 500e-3 = 0.5.
constexpr Unit kUnits[] = {
    {"s", UnitKind::Time, 0},       {"Hz", UnitKind::Frequency, 0}, {"m", UnitKind::Length, 0},
    {"m/s", UnitKind::Velocity, 0}, {"N", UnitKind::Force, 0},      {"g", UnitKind::Mass, -3},
};

// The match is exact and case-sensitive, so "hz" is not found. The result points into the constant
// table and stays valid.
const Unit* FindUnit(const std::string& name) {
    for (const Unit& unit : kUnits) {
        if (name == unit.name) return &unit;
    }
    return nullptr;
}

// The power of ten of the element's letters (either case); false for any other character.
bool LetterPower(char c, int& power) {
    switch (c) {
        case 'k':
        case 'K': power = 3; return true;
        case 'm':
        case 'M': power = -3; return true;
        case 'u':
        case 'U': power = -6; return true;
        case 'n':
        case 'N': power = -9; return true;
        case 'p':
        case 'P': power = -12; return true;
        default: return false;
    }
}

// Letters written before a unit, as SI writes them (and K, a common kilo).
bool PrefixBeforeUnit(char c) { return c == 'k' || c == 'K' || c == 'm' || c == 'u' || c == 'n' || c == 'p'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// "s (2ms, 0.5s)": the unit and examples, for messages.
std::string UnitHint(UnitKind kind) {
    switch (kind) {
        case UnitKind::Time: return "a time in s (2.5, 2ms, 10us)";
        case UnitKind::Frequency: return "a frequency in Hz (50, 2kHz, 1.5k)";
        case UnitKind::Length: return "a length in m (0.002, 2mm, 2m for milli, 5um)";
        case UnitKind::Velocity: return "a velocity in m/s (0.5, 10mm/s)";
        case UnitKind::Force: return "a force in N (20, 20N, 5kN)";
        case UnitKind::Mass: return "a mass in kg (2, 2kg, 500g)";
        case UnitKind::Plain: break;
    }
    return "a number without a unit (2.5, 1e3, 2k)";
}

// `ok` keeps its default false and `value` its 0, so a caller has to test `ok` before using the
// value.
QuantityText Refused(const std::string& text, const std::string& why) {
    QuantityText result;
    result.error = Quoted(text) + " " + why;
    return result;
}

}  // namespace

const char* UnitName(UnitKind kind) {
    switch (kind) {
        case UnitKind::Time: return "s";
        case UnitKind::Frequency: return "Hz";
        case UnitKind::Length: return "m";
        case UnitKind::Velocity: return "m/s";
        case UnitKind::Force: return "N";
        case UnitKind::Mass: return "kg";
        case UnitKind::Plain: break;
    }
    return "";
}

const char* KindName(UnitKind kind) {
    switch (kind) {
        case UnitKind::Time: return "a time";
        case UnitKind::Frequency: return "a frequency";
        case UnitKind::Length: return "a length";
        case UnitKind::Velocity: return "a velocity";
        case UnitKind::Force: return "a force";
        case UnitKind::Mass: return "a mass";
        case UnitKind::Plain: break;
    }
    return "a number";
}

QuantityText ReadQuantity(const std::string& original, UnitKind kind) {
    std::string text;
    // Only the space character is dropped: "1 000" reads as 1000, while a tab stays in the text
    // and leads to a refusal.
    for (char c : original) {
        if (c != ' ') text += c;
    }
    if (text.empty()) return Refused(original, "is no number: give " + UnitHint(kind));

    // NUMBER: sign, digits with one point, exponent part.
    std::size_t at = 0;
    if (text[at] == '+' || text[at] == '-') ++at;
    bool point = false;
    bool digit = false;
    // Stops at the first character that cannot belong to the mantissa, including a second point:
    // "1.2.3" stops before ".3" and is refused below.
    for (; at < text.size(); ++at) {
        if (IsDigit(text[at])) {
            digit = true;
        } else if (text[at] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Catches a text without digits, such as "." or "-", and also "--5", where the scan ends at
    // the second sign.
    if (!digit) return Refused(original, "is no number: give " + UnitHint(kind));
    if (at < text.size() && text[at] == ',') {
        return Refused(original,
                       "holds a comma: the decimal separator is a point (1.5), and a number has no "
                       "thousands separator");
    }
    if (at < text.size() && (text[at] == '+' || text[at] == '-' || text[at] == '.')) {
        return Refused(original, "is no number: one sign before the digits and at most one point (-1.5)");
    }
    const std::size_t mantissa_end = at;
    // Cannot overflow even a 32-bit long: a digit is added only while the value is below 100000,
    // so the largest result is 99999 * 10 + 9 = 999999.
    long exponent = 0;
    bool exponent_part = false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t e = at + 1;
        bool negative = false;
        // The sign is read and stepped over in one expression; `from` then marks where digits must
        // begin, so "1e" and "1e+" are both refused.
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) negative = text[e++] == '-';
        const std::size_t from = e;
        while (e < text.size() && IsDigit(text[e])) {
            // Held at a size that is out of range however many digits the number has.
            if (exponent < 100000) exponent = exponent * 10 + (text[e] - '0');
            ++e;
        }
        if (e == from) return Refused(original, "has an e with no exponent after it (1e-3)");
        if (negative) exponent = -exponent;
        exponent_part = true;
        // From here `at` marks the end of the whole number. Without an exponent part it is still
        // mantissa_end.
        at = e;
    }
    // from_chars takes no '+'.
    const std::size_t mantissa_from = text[0] == '+' ? 1 : 0;
    const std::string mantissa = text.substr(mantissa_from, mantissa_end - mantissa_from);
    const std::string suffix = text.substr(at);

    // [LETTER] [UNIT]
    QuantityText result;
    int power = 0;
    const Unit* unit = nullptr;
    int letter_power = 0;
    // N is kept out of this branch although LetterPower knows it, so that "5N" reaches the unit
    // table and is read as newtons.
    if (suffix.size() == 1 && suffix != "N" && LetterPower(suffix[0], letter_power)) {
        // A lone letter, the element's reading (a lone m is milli).
        if (exponent_part) {
            return Refused(original, "has an exponent and a letter: write one of them (1e-3 or 1m), as in lists");
        }
        power = letter_power;
        result.lone_letter = true;
    } else if (!suffix.empty()) {
        // The whole suffix is tried as a unit before its first character is split off. Thus "m/s"
        // is a unit itself, and "mm/s", which is not in the table, becomes m (-3) before "m/s".
        unit = FindUnit(suffix);
        if (unit == nullptr && suffix.size() > 1) {
            const Unit* after = FindUnit(suffix.substr(1));
            if (after != nullptr && PrefixBeforeUnit(suffix[0])) {
                if (exponent_part) {
                    return Refused(original, "has an exponent and a letter: write one of them (1e-3" +
                                                 std::string(after->name) + " or 1m" + after->name + ")");
                }
                LetterPower(suffix[0], letter_power);
                unit = after;
                power = letter_power;
            } else if (after != nullptr &&
                       (suffix[0] == 'M' || suffix[0] == 'P' || suffix[0] == 'U' || suffix[0] == 'N')) {
                return Refused(original,
                               "has an upper-case " + suffix.substr(0, 1) +
                                   " before the unit: there it "
                                   "would be mega or peta, in lists M is milli and P pico; write m, u, n or p "
                                   "for milli to pico, an exponent for mega (1e6" +
                                   after->name + ")");
            }
        }
        if (unit == nullptr) {
            return Refused(original, "ends in '" + suffix + "', which is no letter or unit here: give " +
                                         UnitHint(kind) + "; the letters are k, m, u, n, p");
        }
        // No row of the table has the kind Plain, so an option for a plain number refuses every
        // unit here but still takes a lone letter.
        if (unit->kind != kind) {
            return Refused(original, "is " + std::string(KindName(unit->kind)) + " (" + unit->name +
                                         "); this option takes " + UnitHint(kind) +
                                         (suffix == "N" ? "; for nano write n" : ""));
        }
        // Added to the letter's power, not assigned, since both apply when a prefix stands before
        // g.
        power += unit->power;
        result.unit = unit->name;
    }

    // The decimal number, rounded once: MANTISSA e (EXPONENT + POWER).
    const std::string decimal = mantissa + "e" + std::to_string(exponent + power);
    double value = 0.0;
    const std::from_chars_result read =
        std::from_chars(decimal.data(), decimal.data() + decimal.size(), value, std::chars_format::scientific);
    // Covers values too large and too small: "1e999" ends here, and so does "1e-999", which is
    // refused rather than turned into 0.
    if (read.ec == std::errc::result_out_of_range || (read.ec == std::errc() && !std::isfinite(value))) {
        return Refused(original, "is beyond the range of numbers (about 1e-308 to 1e308)");
    }
    // The end pointer is compared as well, because from_chars accepts a valid beginning and
    // ignores what follows it.
    if (read.ec != std::errc() || read.ptr != decimal.data() + decimal.size()) {
        return Refused(original, "is no number: give " + UnitHint(kind));
    }
    result.ok = true;
    result.value = value;
    return result;
}

std::vector<std::string> SplitAt(const std::string& text, char separator) {
    // Starting with one empty part makes the edge cases come out without special code: "" gives
    // one empty part, and "1:" split at ':' gives "1" and "".
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

}  // namespace tevrak_host
