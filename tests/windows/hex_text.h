// The bytes of a text as lowercase hexadecimal, "-" for an empty text: how the child
// program of the operating-system test reports each argument it received, and how the
// test writes what it expects, so that no byte is lost to a console's code page.
#ifndef TEVRAK_TESTS_WINDOWS_HEX_TEXT_H
#define TEVRAK_TESTS_WINDOWS_HEX_TEXT_H

#include <string>

inline std::string Hex(const std::string& text) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto value = static_cast<unsigned char>(c);
        out += kDigits[value >> 4];
        out += kDigits[value & 15];
    }
    return out.empty() ? "-" : out;
}

#endif
