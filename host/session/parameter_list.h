// The parameter list of a rigidity element as the host passes it: the list text given
// in a scenario, or settings by name placed at their catalogue positions.
#ifndef TEVRAK_HOST_SESSION_PARAMETER_LIST_H
#define TEVRAK_HOST_SESSION_PARAMETER_LIST_H

#include <string>
#include <vector>

#include "names/nearest_names.h"
#include "scenario/scenario.h"
#include "session/plugin_session.h"

namespace tevrak_host {

// The parameter list of a rigidity element: its text as given, or its settings by name
// placed at their catalogue positions. An unknown name is refused with the nearest
// names the element has.
bool ParameterListOf(const ElementDef& def, const PluginSession& session, std::string& list, ScenarioError& error);

// "the element has no parameter 'c' (did you mean 'C'? tevrak-host catalogue lists them)".
std::string UnknownParameterText(const std::string& name, const PluginSession& session);

// The message for a reference the services could not resolve: what it names and why
// it is no match, with the nearest names of `names` (the scenario's signals and
// characteristics); an item that is no plausible name is said not to have been read as
// a number. Without a scenario (`scenario` false) there is nothing it could name.
std::string UnresolvedReferenceText(const UnresolvedReference& bad, const std::vector<std::string>& names,
                                    bool scenario = true);

}  // namespace tevrak_host

#endif
