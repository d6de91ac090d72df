// Values of a scenario set from the command line (simulate --set, study --vary): by a
// name INSTANCE.PARAM for a rigidity element's parameter, NODE.mass for the mass at a
// node, SOURCE.KEY for a key of a named source's or signal's time function, and
// solver.KEY for a key of [solver]. Names are checked against the scenario and the
// element's catalogue, and an unknown one is refused with the nearest names there are.
#ifndef TEVRAK_HOST_STUDY_OVERRIDES_H
#define TEVRAK_HOST_STUDY_OVERRIDES_H

#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "session/plugin_session.h"

namespace tevrak_host::study {

// One NAME.KEY=VALUE, as given.
struct Setting {
    std::string name;   // "gear.C"
    std::string value;  // "5e6", "1.5m"
};

// "NAME.KEY=VALUE" as one argument; false with `error` when it is not one.
bool ParseSetting(const std::string& argument, Setting& setting, std::string& error);

enum class Target { Parameter, Solver, Mass, Source };

// A name found in a scenario: what it sets.
struct ResolvedName {
    Target target = Target::Parameter;
    std::string owner;  // the instance, node, source or signal; "solver"
    std::string key;    // the parameter or key
};

// What NAME.KEY sets in `scenario` (read without overrides); false with `error` naming
// the nearest names when the scenario or the element has no such value.
bool ResolveName(const std::string& name, const Scenario& scenario, const PluginSession& session,
                 ResolvedName& resolved, std::string& error);

// A number of the host's (a mass, a solver key, a time function's value): the text as the
// element reads numbers, a unit letter of the element's included ("2m" is 0.002).
bool ReadHostNumber(PluginSession& session, const std::string& text, double& value, std::string& error);

// The scenario text `text` (of `file`) read with `settings` applied. `base` is the same
// text read without them, for the names. A host number is read as ReadHostNumber does;
// a parameter's text goes into the list as given. False with `error` (one line).
bool ReadWithSettings(const std::string& text, const std::string& file, const Scenario& base,
                      const std::vector<Setting>& settings, PluginSession& session, Scenario& scenario,
                      std::string& error);

}  // namespace tevrak_host::study

#endif
