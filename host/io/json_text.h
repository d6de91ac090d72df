// Texts for JSON that programs read (explain --json, fit --json): strings quoted and
// escaped, numbers as the shortest text that reads back to the same double, and null for
// a number JSON cannot carry (NaN, infinity).
#ifndef TEVRAK_HOST_IO_JSON_TEXT_H
#define TEVRAK_HOST_IO_JSON_TEXT_H

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "io/number_text.h"

namespace tevrak_host {

// `text` as a JSON string, quotes included; control characters as \uXXXX, other bytes as
// they are (the host's texts are UTF-8).
inline std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(u));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

inline std::string JsonNumber(double value) { return std::isfinite(value) ? NumberText(value) : std::string("null"); }

inline std::string JsonBool(bool value) { return value ? "true" : "false"; }

// ["a", "b"]
inline std::string JsonStrings(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i == 0 ? "" : ", ") + JsonString(texts[i]);
    return out + "]";
}

}  // namespace tevrak_host

#endif
