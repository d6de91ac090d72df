#include "session/parameter_list.h"

#include <algorithm>
#include <cctype>

namespace tevrak_host {

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Edits (insert, delete, change, swap of neighbours) from a to b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

// A list item the element takes for a name that no one would write as one ("5x", "1..5").
bool LooksLikeNumber(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    const unsigned char c = static_cast<unsigned char>(text[first]);
    return std::isdigit(c) != 0 || c == '.' || c == '+' || c == '-';
}

}  // namespace

std::vector<std::string> NearestNames(const std::string& name, const std::vector<std::string>& known) {
    std::vector<std::string> nearest;
    for (const std::string& k : known) {
        if (Lower(k) == Lower(name)) nearest.push_back(k);
    }
    if (!nearest.empty() || name.empty()) return nearest;
    // Within one edit for short names, two for longer ones.
    const std::size_t limit = name.size() <= 3 ? 1 : 2;
    std::size_t best = limit + 1;
    for (const std::string& k : known) {
        const std::size_t distance = EditDistance(Lower(name), Lower(k));
        if (distance < best) {
            best = distance;
            nearest.clear();
        }
        if (distance == best) nearest.push_back(k);
    }
    if (nearest.size() > 3) nearest.resize(3);
    return nearest;
}

std::string DidYouMean(const std::vector<std::string>& names) {
    if (names.empty()) return "";
    std::string text = " (did you mean ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += Quoted(names[i]);
    }
    return text + "?)";
}

std::string UnknownParameterText(const std::string& name, const PluginSession& session) {
    std::string hint = DidYouMean(NearestNames(name, session.parameter_names()));
    hint = hint.empty() ? " (tevrak-host catalogue lists them)"
                        : hint.substr(0, hint.size() - 1) + " tevrak-host catalogue lists them)";
    return "the element has no parameter " + Quoted(name) + hint;
}

std::string UnresolvedReferenceText(const UnresolvedReference& bad, const std::vector<std::string>& names,
                                    bool scenario) {
    const std::string parameter = bad.parameter.empty() ? std::string("?") : bad.parameter;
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
        if (items.size() <= position) items.resize(position + 1);
        items[position] = setting.text;
    }
    list.clear();
    for (std::size_t i = 0; i < items.size(); ++i) list += (i > 0 ? "," : "") + items[i];
    return true;
}

}  // namespace tevrak_host
