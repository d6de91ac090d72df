/*
 * Applies NAME.KEY=VALUE settings to a scenario text. ParseSetting splits an argument, ResolveName
 * finds what its name stands for in the scenario as read without settings, and ReadWithSettings
 * puts the values in by one of two paths. Solver, mass and source values become numbers through
 * ReadHostNumber and go into the parse of the text; a rigidity element's parameters stay text and
 * are merged into the parsed element afterwards. A failing step returns false with its message in
 * `error`.
 */
#include "study/overrides.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "design/list_builder.h"
#include "design/number_reader.h"
#include "session/parameter_list.h"

namespace tevrak_host::study {

namespace {

// ResolveName looks a solver key up here by exact match, and a refusal prints the keys in this
// order.
const std::vector<std::string> kSolverKeys = {"end_time",           "max_step", "min_step",  "initial_step", "tolerance",
                                              "absolute_tolerance", "order",    "fixed_step", "max_iterations"};

// The keys of a time function of each kind (those the scenario reader takes).
std::vector<std::string> FunctionKeys(TimeFunctionKind kind) {
    switch (kind) {
        case TimeFunctionKind::Constant: return {"value"};
        case TimeFunctionKind::Step: return {"time", "before", "after"};
        case TimeFunctionKind::Ramp: return {"start", "duration", "from", "to"};
        case TimeFunctionKind::Sine: return {"amplitude", "frequency", "phase", "offset", "start"};
        // A table has no single values to set; ResolveName takes the empty list as the sign to
        // refuse the name.
        case TimeFunctionKind::Table: return {};
    }
    return {};
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string Known(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) out += (out.empty() ? "" : ", ") + k;
    return out;
}

// " (did you mean 'x'? it has x, y)" or " (it has x, y)".
std::string WithNames(const std::string& hint, const std::vector<std::string>& names) {
    if (hint.empty()) return " (it has " + Known(names) + ")";
    // Needs a hint that ends in its closing bracket: cutting that one character lets the list of
    // names continue inside the same brackets.
    return hint.substr(0, hint.size() - 1) + " it has " + Known(names) + ")";
}

// `what`'s message for a key it does not have: the nearest, and all it has.
std::string UnknownKey(const std::string& what, const std::string& key, const std::vector<std::string>& keys) {
    return what + " has no " + Quote(key) + WithNames(DidYouMean(NearestNames(key, keys)), keys);
}

}  // namespace

bool ParseSetting(const std::string& argument, Setting& setting, std::string& error) {
    const std::size_t equals = argument.find('=');
    const std::size_t dot = argument.find('.');
    // The first dot needs a name before it and a key between it and the first '='. In gear.C=5e6
    // the dot is at 4 and the '=' at 6, which passes; in gear=5.0 the dot comes after the '=', so
    // it is refused.
    if (equals == std::string::npos || dot == std::string::npos || dot == 0 || dot + 1 >= equals) {
        error = Quote(argument) + " is not NAME.KEY=VALUE (gear.C=5e6, load.mass=4, solver.end_time=0.3)";
        return false;
    }
    setting.name = argument.substr(0, equals);
    // The first '=' alone splits, so a value may itself contain one.
    setting.value = argument.substr(equals + 1);
    if (setting.value.empty()) {
        error = Quote(argument) + " gives no value";
        return false;
    }
    return true;
}

// Tries solver, then rigidity elements, nodes, and last sources and signals; the first group that
// has the owner decides, so a node sharing a rigidity element's name is not reached. `resolved` is
// filled while searching and has meaning only when the result is true.
bool ResolveName(const std::string& name, const Scenario& scenario, const PluginSession& session,
                 ResolvedName& resolved, std::string& error) {
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) {
        error = Quote(name) + " is not NAME.KEY (gear.C, load.mass, drive.to, solver.end_time)";
        return false;
    }
    resolved.owner = name.substr(0, dot);
    resolved.key = name.substr(dot + 1);
    const std::string& owner = resolved.owner;
    const std::string& key = resolved.key;
    if (owner == "solver") {
        resolved.target = Target::Solver;
        if (std::find(kSolverKeys.begin(), kSolverKeys.end(), key) != kSolverKeys.end()) return true;
        error = name + ": " + UnknownKey("[solver]", key, kSolverKeys);
        return false;
    }
    // Gathers the names passed on the way, so that the refusal at the end can suggest the nearest
    // and list them all.
    std::vector<std::string> names = {"solver"};
    for (const ElementDef& e : scenario.elements) {
        if (e.kind == ElementKind::Rigidity && e.name == owner) {
            resolved.target = Target::Parameter;
            const std::vector<std::string>& parameters = session.parameter_names();
            if (std::find(parameters.begin(), parameters.end(), key) != parameters.end()) return true;
            error = name + ": " + UnknownParameterText(key, session);
            return false;
        }
        if (e.kind == ElementKind::Rigidity) names.push_back(e.name);
    }
    for (const NodeDef& node : scenario.nodes) {
        names.push_back(node.name);
        if (node.name != owner) continue;
        resolved.target = Target::Mass;
        if (key != "mass") {
            error = name + ": a node's value to set is its mass (" + owner + ".mass)";
            return false;
        }
        // The name gives a node, not an element, so exactly one mass element must sit there; with
        // none or several there is no single value to set.
        const long masses = std::count_if(scenario.elements.begin(), scenario.elements.end(), [&](const ElementDef& e) {
            return e.kind == ElementKind::Mass && e.node == owner;
        });
        if (masses == 1) return true;
        error = name + ": node " + Quote(owner) + (masses == 0 ? " has no mass element" : " has several mass elements");
        return false;
    }
    // Sources and signals: their time functions.
    std::vector<const TimeFunction*> functions;
    std::string what;
    for (const ElementDef& e : scenario.elements) {
        if (e.kind != ElementKind::Force && e.kind != ElementKind::Velocity) continue;
        // A source may be unnamed. The owner is not empty at this point, so an unnamed one cannot
        // match it.
        if (!e.name.empty()) names.push_back(e.name);
        if (e.name == owner) {
            // The search goes on after a match and through the signals too, so a name shared by
            // two sources, or by a source and a signal, is refused instead of setting the first
            // one found.
            functions.push_back(&e.function);
            what = std::string(ElementKindName(e.kind)) + " source " + Quote(owner);
        }
    }
    for (const SignalDef& s : scenario.signals) {
        names.push_back(s.name);
        if (s.name == owner) {
            functions.push_back(&s.function);
            what = "signal " + Quote(owner);
        }
    }
    if (functions.size() > 1) {
        error = name + ": " + Quote(owner) + " names several sources or signals";
        return false;
    }
    if (functions.size() == 1) {
        resolved.target = Target::Source;
        const std::vector<std::string> keys = FunctionKeys(functions.front()->kind);
        if (keys.empty()) {
            error = name + ": the " + what + " is a table of points, which is not set value by value";
            return false;
        }
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
        error = name + ": " + UnknownKey("the " + what, key, keys);
        return false;
    }
    // Sorting brings equal names together, which std::unique needs to drop repeats: two sources
    // both called drive are listed once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    error = name + ": the scenario has no rigidity element, node, named source or signal " + Quote(owner) +
            WithNames(DidYouMean(NearestNames(owner, names)), names);
    return false;
}

// For "2m" from_chars reads 2 and stops at the m, whose factor 0.001 then gives 0.002. Spaces may
// stand around the number and before the letter.
bool ReadHostNumber(PluginSession& session, const std::string& text, double& value, std::string& error) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    const std::from_chars_result read = std::from_chars(begin, end, value);
    // A number beyond the range of double comes back as an error code, but from_chars accepts the
    // words inf and nan, which the second test refuses.
    if (read.ec != std::errc() || !std::isfinite(value)) {
        error = Quote(text) + " is not a number";
        return false;
    }
    const char* rest = read.ptr;
    while (rest < end && std::isspace(static_cast<unsigned char>(*rest))) ++rest;
    // A plain number is done here, so the unit letters are read only when something follows it.
    if (rest == end) return true;
    std::map<char, double> letters;
    design::NumberReader reader(session);
    // Exactly one character may follow the number. The tests run left to right: "2mm" fails the
    // first, so no letters are read and the message lists none.
    if (rest + 1 != end || !reader.UnitLetters(letters, error) || letters.count(*rest) == 0) {
        std::string known;
        for (const auto& [letter, factor] : letters) known += letter;
        error = Quote(text) + " is not a number" + (known.empty() ? "" : " (a unit letter is one of " + known + ")");
        return false;
    }
    value *= letters[*rest];
    return true;
}

// All settings are resolved against `base` before the text is parsed, so an unknown name is
// refused before `scenario` is touched. A later failure can leave `scenario` parsed and partly
// changed; use it only when the result is true.
bool ReadWithSettings(const std::string& text, const std::string& file, const Scenario& base,
                      const std::vector<Setting>& settings, PluginSession& session, Scenario& scenario,
                      std::string& error) {
    std::vector<ScenarioOverride> host_values;
    std::map<std::string, std::vector<design::Setting>> parameters;  // by instance
    std::set<std::string> seen;
    for (const Setting& setting : settings) {
        // Refusing a repeated name also means that each parameter occurs once per instance in the
        // merge further down.
        if (!seen.insert(setting.name).second) {
            error = setting.name + " is set twice";
            return false;
        }
        ResolvedName resolved;
        if (!ResolveName(setting.name, base, session, resolved, error)) return false;
        if (resolved.target == Target::Parameter) {
            parameters[resolved.owner].push_back({resolved.key, setting.value});
            continue;
        }
        // The kind of target is not passed on; owner and key alone identify the value for
        // ParseScenario.
        ScenarioOverride o{resolved.owner, resolved.key, 0.0};
        if (!ReadHostNumber(session, setting.value, o.value, error)) {
            error = setting.name + "=" + setting.value + ": " + error;
            return false;
        }
        host_values.push_back(o);
    }
    ScenarioError problem;
    if (!ParseScenario(text, file, host_values, scenario, problem)) {
        error = problem.Text();
        return false;
    }
    for (ElementDef& def : scenario.elements) {
        const auto found = parameters.find(def.name);
        if (def.kind != ElementKind::Rigidity || found == parameters.end()) continue;
        std::string list;
        // An element set by name starts from an empty list and its built list is dropped, so there
        // only the success or failure of the call counts.
        if (!design::BuildList(session, def.by_name ? std::string() : def.list, found->second,
                               "--set for " + def.name + ":", list, error)) {
            return false;
        }
        if (def.by_name) {
            // Over the scenario's own settings by name: replaced where it has one.
            for (const design::Setting& s : found->second) {
                // With C=1e6 in the scenario and gear.C=5e6 given, the one entry for C stays in
                // its place and its text becomes 5e6; a parameter without an entry is appended.
                auto same = std::find_if(def.settings.begin(), def.settings.end(),
                                         [&](const ElementDef::Setting& e) { return e.parameter == s.parameter; });
                if (same == def.settings.end()) {
                    def.settings.push_back({s.parameter, s.text, def.list_at});
                } else {
                    same->text = s.text;
                }
            }
            continue;
        }
        def.list = list;
    }
    return true;
}

}  // namespace tevrak_host::study
