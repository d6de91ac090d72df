/*
 * Turns a rigidity element's definition into the comma-separated text handed to the element: text
 * given whole passes through unchecked, while named settings are looked up in the session's names.
 */
#include "parameter_list.h"

#include <algorithm>

namespace tevrak_host {

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

bool ParameterListOf(const ElementDef& def, const PluginSession& session, std::string& list, ScenarioError& error) {
    if (!def.by_name) {
        list = def.list;
        return true;
    }
    const std::vector<std::string>& names = session.parameter_names();
    std::vector<std::string> items;
    for (const ElementDef::Setting& setting : def.settings) {
        const auto found = std::find(names.begin(), names.end(), setting.parameter);
        if (found == names.end()) {
            error.at = setting.at;
            error.message = "rigidity element " + Quoted(def.name) + ": the element has no parameter " +
                            Quoted(setting.parameter) + " (tevrak-host catalogue lists them)";
            return false;
        }
        const std::size_t position = static_cast<std::size_t>(found - names.begin());
        // Settings may come in any order, so the list grows to the furthest position named. With
        // names a, b, c and only c set to 5, the text becomes ",,5"; a name set twice keeps its
        // later text.
        if (items.size() <= position) items.resize(position + 1);
        items[position] = setting.text;
    }
    list.clear();
    for (std::size_t i = 0; i < items.size(); ++i) list += (i > 0 ? "," : "") + items[i];
    return true;
}

}  // namespace tevrak_host
