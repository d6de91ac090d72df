// Writing a parameter list: settings by name placed at their positions in the
// element's catalogue, over an existing list or none, and numbers written in the
// shortest text the element reads back exactly.
#ifndef TEVRAK_HOST_DESIGN_LIST_BUILDER_H
#define TEVRAK_HOST_DESIGN_LIST_BUILDER_H

#include <string>
#include <utility>
#include <vector>

#include "session/plugin_session.h"

namespace tevrak_host::design {

struct Setting {
    std::string parameter;
    std::string text;  // the item exactly as it goes into the list ("" = the default)
};

// "NAME=VALUE" as one command-line argument; false with `error` when it is not one.
bool ParseSetting(const std::string& argument, Setting& setting, std::string& error);

// `base` with each setting placed at its parameter's position (the list grows as
// needed), and the empty items at its end dropped. Refuses an unknown name (naming the
// nearest), a name set twice, and an item the list cannot carry (a comma, which would
// cut it in two, or a control character). `what` names the list in messages.
bool BuildList(const PluginSession& session, const std::string& base, const std::vector<Setting>& settings,
               const std::string& what, std::string& list, std::string& error);

// The list of `values` by name, each number in the shortest text that the element
// reads back as exactly that value, or as the nearest it can (through the plug-in).
bool ListFromValues(PluginSession& session, const std::vector<std::pair<std::string, double>>& values,
                    std::string& list, std::string& error);

// `list` without the empty items at its end.
std::string WithoutTrailingEmptyItems(const std::string& list);

// The settings that give `list` again: one per non-empty item, in list order (items
// beyond the parameters are left out).
std::vector<Setting> SettingsOf(const PluginSession& session, const std::string& list);

}  // namespace tevrak_host::design

#endif
