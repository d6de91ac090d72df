// Reading of a parameter item as a number. The accepted syntax is tolerant in its own way
// and decides which items become literals, so the rules below are kept to the letter.
#include "pure/numeric_text.h"

#include <cmath>
#include <cstring>

namespace tevrak {
namespace {

// Past this exponent magnitude every text fails the +-PARSE_EXPONENT_BOUND test whatever
// its digits (|e| <= PARSE_SCAN_LIMIT), so the exponent part is not accumulated beyond it.
constexpr int EXPONENT_SATURATION = 100000;

bool IsBlank(char c) noexcept { return c == ' '; }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
int DigitValue(char c) noexcept { return c - '0'; }

bool IsUnitLetter(char c) noexcept {
    switch (c) {
        case 'E': case 'P': case 'N': case 'U': case 'M': case 'K':
        case 'e': case 'p': case 'n': case 'u': case 'm': case 'k':
            return true;
        default:
            return false;
    }
}

// Power of ten of a unit letter other than the exponent letter.
int UnitPower(char c) noexcept {
    switch (c) {
        case 'K': case 'k': return 3;
        case 'M': case 'm': return -3;
        case 'U': case 'u': return -6;
        case 'N': case 'n': return -9;
        default: return -12;  // 'P', 'p'
    }
}

// Every character of `rest` up to its NUL is a blank.
bool OnlyBlanks(const char* rest) noexcept {
    for (; *rest != '\0'; ++rest) {
        if (!IsBlank(*rest)) return false;
    }
    return true;
}

// The exponent part after the letter, read from the last character back to the first:
// blanks are skipped, the rightmost digit is the units digit, and one sign may stand left
// of at least one digit. Fails when a character is neither, when no digit was read, or on
// a sign with no digit to its right.
bool ReadExponentPart(const char* rest, int& power) noexcept {
    const std::size_t length = std::strlen(rest);
    if (length == 0) return false;
    int exponent = 0;
    int place = 1;  // 10^(digits read so far), held at 10 * EXPONENT_SATURATION
    bool any_digit = false;
    bool sign_read = false;
    bool negative = false;
    for (std::size_t j = length; j > 0; --j) {
        const char c = rest[j - 1];
        if (IsBlank(c)) continue;
        if (IsDigit(c)) {
            const int d = DigitValue(c);
            if (d != 0) {
                if (place > EXPONENT_SATURATION) {
                    exponent = EXPONENT_SATURATION;
                } else {
                    exponent += d * place;
                    if (exponent > EXPONENT_SATURATION) exponent = EXPONENT_SATURATION;
                }
            }
            if (place <= EXPONENT_SATURATION) place *= 10;
            any_digit = true;
        } else if ((c == '+' || c == '-') && any_digit && !sign_read) {
            sign_read = true;
            negative = c == '-';
        } else {
            return false;
        }
    }
    if (!any_digit) return false;
    power = negative ? -exponent : exponent;
    return true;
}

constexpr NumericText FAILED{false, 0.0};

}  // namespace

// Main scan over at most PARSE_SCAN_LIMIT characters; the mantissa 0.d1d2... is formed from
// the significant digits, one addition of d / 10^n per digit, and e places the point:
// value = 10^(e + power) * mantissa.
NumericText ParseNumericText(const char* text) noexcept {
    if (text == nullptr) return FAILED;

    bool seen = false;
    bool digit_seen = false;
    int n = 0;
    double mantissa = 0.0;
    bool separator_seen = false;
    bool separator_first = false;
    int e = 0;
    bool sign_seen = false;
    bool negative = false;
    int power = 0;

    for (int i = 0; i < PARSE_SCAN_LIMIT; ++i) {
        const char c = text[i];
        if (IsBlank(c)) continue;
        if (c == '\0') break;
        seen = true;

        if (IsUnitLetter(c) && digit_seen) {
            // The rest of the text, also beyond the main scan's limit, belongs to the letter.
            const char* rest = text + i + 1;
            if (c == 'E' || c == 'e') {
                if (!ReadExponentPart(rest, power)) return FAILED;
            } else {
                if (!OnlyBlanks(rest)) return FAILED;
                power = UnitPower(c);
            }
            break;
        }

        if (IsDigit(c)) {
            digit_seen = true;
            const int d = DigitValue(c);
            if (d == 0 && n == 0) {
                // A leading zero: only after the separator does it move the point.
                if (separator_first) --e;
            } else {
                ++n;
                if (d != 0) mantissa += static_cast<double>(d) / std::pow(10.0, n);
            }
        } else if (c == '.' || c == ',') {
            if (separator_seen) return FAILED;
            separator_seen = true;
            if (n > 0) {
                e = n;
            } else {
                separator_first = true;
            }
        } else if (c == '+' || c == '-') {
            if (sign_seen) return FAILED;
            sign_seen = true;
            if (c == '-') negative = true;
        } else {
            return FAILED;
        }
    }

    if (!seen) return FAILED;
    if (e == 0 && !separator_first) e = n;
    const int exponent = e + power;
    if (exponent < -PARSE_EXPONENT_BOUND || exponent > PARSE_EXPONENT_BOUND) return FAILED;
    double value = std::pow(10.0, exponent) * mantissa;
    if (negative) value = -value;
    return NumericText{true, value};
}

}  // namespace tevrak
