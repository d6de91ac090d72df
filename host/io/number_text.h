// Numbers the host writes to be read back (the CSV, the log, the trace, the plot script,
// the parameter texts it builds for the element): the shortest text that reads back to
// the same double ("0.1", "2e+05", "0.3333333333333333"), "nan", "inf" and "-inf". And
// numbers for people to read in messages: six significant digits.
#ifndef TEVRAK_HOST_IO_NUMBER_TEXT_H
#define TEVRAK_HOST_IO_NUMBER_TEXT_H

#include <charconv>
#include <cstdio>
#include <string>

namespace tevrak_host {

// Appends the shortest round-trip text of `value` to `out`.
inline void AppendNumber(std::string& out, double value) {
    char text[32];  // the longest shortest form, "-2.2250738585072014e-308", has 24 characters
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    out.append(text, written.ptr);
}

inline std::string NumberText(double value) {
    std::string out;
    AppendNumber(out, value);
    return out;
}

// `value` with six significant digits, as a message shows it ("0.15", "2e+05", "1.23457e-05").
inline std::string ShortNumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace tevrak_host

#endif
