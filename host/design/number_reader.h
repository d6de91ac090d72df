// The element's own reading of numeric texts, asked of the plug-in: a text is placed in
// parameter slots whose bounds are wide (+-1e16), an instance is created with it, and
// the slots' values are read back from the outputs that report the parameters in
// force. Each text goes into two such slots whose defaults differ (0 and 1): a text the
// element does not read as a number leaves both at their defaults, which no number can.
//
// Everything a design tool says about numbers (what a unit letter means, which text
// reads back to a given value) comes from here, so that it is what the element does.
#ifndef TEVRAK_HOST_DESIGN_NUMBER_READER_H
#define TEVRAK_HOST_DESIGN_NUMBER_READER_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "session/plugin_session.h"

namespace tevrak_host::design {

// What the element holds at most in any slot; a reading at this size may stand for a
// larger number that was held there.
inline constexpr double kWidestBound = 1e16;

// How close a text's reading must come to a value for it to stand for the value.
inline constexpr double kCloseUlps = 4.0;

class NumberReader {
public:
    explicit NumberReader(PluginSession& session) : session_(session) {}

    // The element's value of each text, or nothing where it does not read a number. A
    // text with a comma is cut by the list, so it is never a number here. False (with
    // `error`) only when the plug-in cannot be driven.
    bool Read(const std::vector<std::string>& texts, std::vector<std::optional<double>>& values, std::string& error);

    // The factor of each letter that the element accepts as a unit letter after a
    // number ("1k" read as 1000 gives 'k' -> 1000), found by reading "1" followed by
    // each ASCII letter; computed once per reader.
    bool UnitLetters(std::map<char, double>& letters, std::string& error);

    // The shortest "%.Ng" text (N = 1..17) that the element reads back as `value` to
    // within kCloseUlps units in the last place (the element sums the digits one by
    // one, so few doubles are the exact reading of any text: "1.5" reads as the double
    // above 1.5), else the text whose reading is nearest; "" when the element reads
    // none of them (beyond its range of numbers).
    bool ShortestText(double value, std::string& text, std::string& error);
    bool ShortestTexts(const std::vector<double>& values, std::vector<std::string>& texts, std::string& error);

    // Two slots that hold any number up to the widest bound and start from different
    // defaults, with their output indices.
    struct SlotPair {
        std::size_t a = 0;
        std::size_t b = 0;
        int output_a = 0;
        int output_b = 0;
        double default_a = 0.0;
        double default_b = 0.0;
    };

private:
    PluginSession& session_;
    std::vector<SlotPair> pairs_;
    std::map<char, double> letters_;
    bool letters_known_ = false;
};

// The unit letter that ends a number text ("5M" gives 'M', "2 k " gives 'k'), or 0.
// Only a letter that `letters` holds counts.
char UnitLetterOf(const std::string& text, const std::map<char, double>& letters);

}  // namespace tevrak_host::design

#endif
