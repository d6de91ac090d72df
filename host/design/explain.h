// The explanation of a decoded list as `tevrak-host explain` prints it: a table of the
// slots (name, description, unit, the item, what the element reads, literal or
// reference, the value in force, the laws it switches on), the laws in force, the
// warnings, and the same list written by name.
#ifndef TEVRAK_HOST_DESIGN_EXPLAIN_H
#define TEVRAK_HOST_DESIGN_EXPLAIN_H

#include <string>
#include <vector>

#include "design/checks.h"
#include "design/decoded_list.h"
#include "design/dynamics.h"
#include "design/list_builder.h"

namespace tevrak_host::design {

// What the element reads an item as: "0.005 N/m (milli)", "the host's 'push'".
std::string ReadAs(const SlotReading& slot, const std::map<char, double>& letters);

// The laws a slot switches on, or why it switches nothing ("—" when it never does).
std::string SwitchesOn(const DecodedList& decoded, const SlotReading& slot);

// The slot table; every slot when `all`, else the given ones.
std::string SlotTable(const DecodedList& decoded, bool all);

// The table, the laws in force and the warnings.
std::string ExplainText(const DecodedList& decoded, const std::vector<Warning>& warnings, bool all);

// The figures between the masses at the pins, for the JSON text; `dynamics` is null
// where there are none (no masses, both pins held, a pin without mass).
struct DynamicsJson {
    double m1 = 0.0;
    double m2 = 0.0;
    const Dynamics* dynamics = nullptr;
    std::string note;  // why there are no figures, when masses were given
};

// What ExplainText and DynamicsText say, for programs (explain --json): the list, each
// shown slot (position, name, description, unit, item, the value it reads as, its unit
// letter, kind, the value in force, whether the bounds held it, what it switches on),
// the laws in force, the element's messages, the warnings, the dynamics and the command
// that prints the list by name. A number JSON cannot carry is null.
std::string ExplainJson(const DecodedList& decoded, const std::vector<Warning>& warnings, bool all,
                        const DynamicsJson* dynamics, const std::string& by_name);

// The name of a check as the JSON gives it: "clamped", "unit_letter", ...
const char* CheckName(Check check);

// `text` broken into lines of at most `width` characters at blanks, the first line
// beginning with `first`, the others with `rest`; each ends with a newline.
std::string Wrapped(const std::string& text, const std::string& first, const std::string& rest,
                    std::size_t width = 100);

// `tevrak-host list --set NAME=VALUE ...` that prints the list again, each argument
// quoted for a POSIX shell where it needs it.
std::string ListCommandFor(const std::vector<Setting>& settings);

}  // namespace tevrak_host::design

#endif
