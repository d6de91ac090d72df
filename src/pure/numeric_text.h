// Reading of a parameter item as a number: blanks anywhere, point or comma as the
// decimal separator, one sign anywhere among the digits, an exponent part or one unit
// letter (k, m, u, n, p in either case) after the digits.
#ifndef TEVRAK_PURE_NUMERIC_TEXT_H
#define TEVRAK_PURE_NUMERIC_TEXT_H

namespace tevrak {

inline constexpr int PARSE_SCAN_LIMIT = 127; // characters the main scan looks at
inline constexpr int PARSE_EXPONENT_BOUND = 308; // |E| of 0.d1d2... x 10^E

struct NumericText {
    bool ok;      // the text is a number
    double value; // the number; 0.0 when !ok
};

// Accepts or rejects `text` (may be null); never reads past its NUL.
[[nodiscard]] NumericText ParseNumericText(const char* text) noexcept;

}  // namespace tevrak

#endif
