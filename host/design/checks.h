// The warnings about a parameter list: what the element will do with it that its writer
// likely did not mean. They run on a decoded list (what the element itself read), and
// on every rigidity element of a scenario before it is simulated or swept.
#ifndef TEVRAK_HOST_DESIGN_CHECKS_H
#define TEVRAK_HOST_DESIGN_CHECKS_H

#include <cstdio>
#include <string>
#include <vector>

#include "design/decoded_list.h"
#include "scenario/scenario.h"

namespace tevrak_host::design {

enum class Check {
    Clamped,        // a number held at a bound of its parameter
    UnitLetter,     // a unit letter that reads as something else than it is likely meant
    NotANumber,     // an item that is neither a number nor a plausible name
    Unresolved,     // a reference the scenario's tables do not know
    Limits,         // a lower limit above its upper one, or a one-sided range that starts on its limit
    NoEffect,       // a parameter or a law in force that changes nothing
    Missing,        // a parameter left at its default where the laws in force make it matter
    ConstantTerm,   // a polynomial law with exponent 0: a force step at zero
    Jump,           // the rigidity force jumps at the backlash limits
    TooMany,        // more items than the element reads
    Shifted,        // items that read well one position over: a comma lost or added, decimal commas
};

struct Warning {
    Check check;
    std::string parameter;  // the parameter it is about, "" for the whole list
    std::string text;
};

// The warnings, each once, in list order. `references_known`: the session's tables
// were the scenario's, so an unresolved reference is a fault of the list.
std::vector<Warning> CheckList(const DecodedList& decoded, bool references_known);

// CheckList, and where items read without their warnings one position over (a comma lost
// or added before them) or joined at a comma (decimal commas), that diagnosis with the
// list mended, in place of the warnings it explains. The candidates are decoded by the
// element in `session`, whose tables answer their references.
std::vector<Warning> CheckList(PluginSession& session, const DecodedList& decoded, bool references_known);

// Checks every rigidity element of `scenario` in a session of its own on the plug-in at
// `plugin_path` and prints each warning on `out` as "tevrak-host: warning: rigidity
// element 'NAME': TEXT"; with the masses at its pins, also a max_step above the step
// bound of its contact. Returns the number of warnings (0 also when the plug-in does
// not open: the run itself reports that).
int PrintScenarioWarnings(const std::string& plugin_path, const Scenario& scenario, std::FILE* out = stderr);

// A text the element would take for a name that a user plausibly meant as one: it
// starts with a letter or '_' and holds letters, digits, '_', '.', ':' or '-' only.
bool PlausibleName(const std::string& text);

}  // namespace tevrak_host::design

#endif
