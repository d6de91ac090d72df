// Option values that are physical numbers (a time, a frequency, a length, ...), read as the
// element reads the numbers of a parameter list, with the option's own unit allowed after
// the element's letter:
//
//   NUMBER [LETTER] [UNIT]        blanks anywhere are dropped, as the element drops them
//
//   NUMBER  digits with at most one point ("2.5", ".5", "5."), a sign before them, and
//           an optional exponent part ("1e-3", "2.5E+3");
//   LETTER  one of the element's letters k 1e3, m 1e-3, u 1e-6, n 1e-9, p 1e-12, in either
//           case ("1k", "2M" is 2e-3); never beside an exponent part, as in the element;
//   UNIT    the option's unit: s, Hz, m, m/s, N, g (kg is k and g). Before a unit the
//           letter is lower case (or K), as SI writes it: "1ms", "2kHz", "0.3mm", "5kN",
//           "10mm/s", "500g".
//
// So that no text is misread:
//   - a lone m is milli, also where the unit is the metre ("0.3m" is 0.3 mm), exactly as
//     in a list; the metre is written out only after a letter or as no unit at all;
//   - N is the newton: "5N" is 5 N where the option takes a force and refused elsewhere
//     (a list reads N as nano; for nano write n);
//   - M, U and P stand alone as milli, micro and pico, as in a list, but are refused before
//     a unit, where SI reads M and P as mega and peta;
//   - a unit of another kind is refused with its kind named ("3N" for a time);
//   - a decimal comma and a sign after the digits, which the element's reader takes, are
//     refused: on a command line "1,000" is more likely a thousand than one.
// The value is the double nearest to the decimal number the text writes (the element
// reads its lists digit by digit, a few units in the last place apart).
#ifndef TEVRAK_HOST_IO_QUANTITY_TEXT_H
#define TEVRAK_HOST_IO_QUANTITY_TEXT_H

#include <string>
#include <vector>

namespace tevrak_host {

// What an option's number measures; Plain is a number without a unit (a count, a ratio,
// or a value in another option's unit).
enum class UnitKind { Plain, Time, Frequency, Length, Velocity, Force, Mass };

// The unit's name ("s", "Hz", "m", "m/s", "N", "kg"; "" for Plain) and the kind in words
// ("a time").
const char* UnitName(UnitKind kind);
const char* KindName(UnitKind kind);

struct QuantityText {
    bool ok = false;
    double value = 0.0;        // in the kind's SI unit
    bool lone_letter = false;  // a letter with no unit after it ("0.3m"), worth echoing
    std::string unit;          // the unit written after the number ("s" of "2ms"), or ""
    std::string error;         // why the text is refused, with the text quoted
};

// Reads `text` as a number of `kind`'s unit.
QuantityText ReadQuantity(const std::string& text, UnitKind kind);

// The parts of `text` between the separators, empty ones kept ("1::2" has three); one
// part when there is no separator.
std::vector<std::string> SplitAt(const std::string& text, char separator);

}  // namespace tevrak_host

#endif
