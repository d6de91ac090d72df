// The parameter list of a rigidity element as the host passes it: the list text given
// in a scenario, or settings by name placed at their catalogue positions.
#ifndef TEVRAK_HOST_PARAMETER_LIST_H
#define TEVRAK_HOST_PARAMETER_LIST_H

#include <string>

#include "plugin_session.h"
#include "scenario.h"

namespace tevrak_host {

// The parameter list of a rigidity element: its text as given, or its settings by name
// placed at their catalogue positions.
bool ParameterListOf(const ElementDef& def, const PluginSession& session, std::string& list, ScenarioError& error);

}  // namespace tevrak_host

#endif
