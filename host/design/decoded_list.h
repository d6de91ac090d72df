// A parameter list as the element reads it, learnt from the element itself: an instance
// is created with the list and initialised, the items it asks the host to resolve are
// its references, the outputs that report the parameters give the values in force, and
// the number reader gives each literal's value before the bounds.
#ifndef TEVRAK_HOST_DESIGN_DECODED_LIST_H
#define TEVRAK_HOST_DESIGN_DECODED_LIST_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "design/element_rules.h"
#include "session/plugin_session.h"

namespace tevrak_host::design {

struct SlotReading {
    std::size_t position = 0;
    std::string name;
    std::string description;  // the catalogue's, without the unit in brackets
    std::string unit;         // "" for a pure number
    std::string default_text;
    bool given = false;       // a non-empty item stands at this position
    std::string item;         // the item as given, blanks kept
    bool reference = false;   // the element asked the host to resolve the item
    bool resolved = false;    // ... and the host's tables knew it
    std::string unresolved;   // why not, as the session says
    std::optional<double> read;  // a literal's value before the bounds (at most +-kWidestBound)
    char letter = 0;          // the unit letter that ends a literal, or 0
    bool reported = false;    // an output reports the value in force
    double in_force = 0.0;    // after the bounds; a reference's value as the host gave it at initialise
    double lower = 0.0;       // the bounds the element holds a number in (when reported)
    double upper = 0.0;

    // A literal whose value the bounds changed.
    bool Clamped() const;
    // The value the laws see: in force where reported, else the literal's or the default.
    double Value() const;
};

struct DecodedList {
    std::string list;
    std::vector<std::string> items;      // cut at every comma, as the element does
    std::vector<SlotReading> slots;      // every parameter, in list order
    std::vector<std::string> ignored;    // items beyond the last slot
    std::vector<std::string> messages;   // what the element said at create and initialise
    std::map<char, double> unit_letters; // the element's unit letters and their factors
    LawsInForce laws;

    const SlotReading& operator[](const std::string& name) const;
    // The given slots, in list order.
    std::vector<const SlotReading*> Given() const;
};

// Decodes `list` with an instance named `name`; the session's tables answer references.
bool DecodeList(PluginSession& session, const std::string& name, const std::string& list, DecodedList& decoded,
                std::string& error);

// The text without its leading and trailing blanks.
std::string Trimmed(const std::string& text);

// "0.005 N/m", "2", "1e+16 N": a value with its unit, six significant digits.
std::string WithUnit(double value, const std::string& unit);

// The name of the decimal prefix of `factor` ("milli" for 1e-3), or "".
std::string PrefixName(double factor);

// The description of a catalogue entry without its unit in brackets.
std::string DescriptionWithoutUnit(const std::string& description);

}  // namespace tevrak_host::design

#endif
