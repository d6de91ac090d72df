/*
 * Builds the parameter list text an element receives and words the errors about parameter names
 * and references. A definition not given by name passes its text through unchanged, while settings
 * by name are looked up in the session's parameter names and placed by position, so the session
 * must have been opened first. An unknown setting stops the work and comes back through the
 * ScenarioError with its place in the scenario.
 */
#include "session/parameter_list.h"

#include <algorithm>
#include <cctype>

namespace tevrak_host {

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A list item the element takes for a name that no one would write as one ("5x", "1..5").
bool LooksLikeNumber(const std::string& text) {
    // Only the first non-blank character decides: "5x", " -3" and ".5" pass, while an empty or
    // all-blank text does not.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    const unsigned char c = static_cast<unsigned char>(text[first]);
    return std::isdigit(c) != 0 || c == '.' || c == '+' || c == '-';
}

}  // namespace

std::string UnknownParameterText(const std::string& name, const PluginSession& session) {
    std::string hint = DidYouMean(NearestNames(name, session.parameter_names()));
    hint = hint.empty() ? " (tevrak-host catalogue lists them)"
                        : hint.substr(0, hint.size() - 1) + " tevrak-host catalogue lists them)";
    return "the element has no parameter " + Quoted(name) + hint;
}

std::string UnresolvedReferenceText(const UnresolvedReference& bad, const std::vector<std::string>& names,
                                    bool scenario) {
    const std::string parameter = bad.parameter.empty() ? std::string("?") : bad.parameter;
    // A text that is a known name skips the misread-number message even if it starts with a digit,
    // so its real reason is reported.
    const bool named = std::find(names.begin(), names.end(), bad.text) != names.end();
    if (LooksLikeNumber(bad.text) && !named) {
        return "parameter " + parameter + " = " + Quoted(bad.text) +
               " was not read as a number, so the element takes it for the name of a signal or characteristic, " +
               (scenario ? "and the scenario has none of that name"
                         : "and a list without a scenario has no signals or characteristics");
    }
    if (!scenario) {
        return "parameter " + parameter + " refers to " + Quoted(bad.text) +
               ", but a list without a scenario has no signals or characteristics to name (sweep the scenario that "
               "defines it, or give a number)";
    }
    return "parameter " + parameter + " refers to " + Quoted(bad.text) + ", which " + bad.reason +
           DidYouMean(NearestNames(bad.text, names));
}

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
            error.message = "rigidity element " + Quoted(def.name) + ": " + UnknownParameterText(setting.parameter, session);
            return false;
        }
        const std::size_t position = static_cast<std::size_t>(found - names.begin());
        // Settings at positions 2 and 0 give three items, joined as "a,,c": skipped positions stay
        // empty and trailing ones are left out. A repeated name overwrites its earlier text.
        if (items.size() <= position) items.resize(position + 1);
        items[position] = setting.text;
    }
    list.clear();
    for (std::size_t i = 0; i < items.size(); ++i) list += (i > 0 ? "," : "") + items[i];
    return true;
}

}  // namespace tevrak_host
