/*
 * Turns NAME=VALUE settings and plain numbers into an element's comma-separated parameter list,
 * and a list back into settings. ParseSetting yields the Setting that BuildList places by where
 * its name stands in session.parameter_names(). ListFromValues first has a NumberReader choose the
 * texts and then goes through BuildList too, so both routes meet the same checks.
 */
#include "design/list_builder.h"

#include <algorithm>
#include <cctype>

#include "design/number_reader.h"
#include "session/parameter_list.h"

namespace tevrak_host::design {

namespace {

// Empty items stay as bare commas, which keeps later items at their positions: {"1", "", "3"}
// gives "1,,3".
std::string Joined(const std::vector<std::string>& items) {
    std::string list;
    for (std::size_t i = 0; i < items.size(); ++i) list += (i > 0 ? "," : "") + items[i];
    return list;
}

bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return std::iscntrl(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

bool ParseSetting(const std::string& argument, Setting& setting, std::string& error) {
    // Splitting at the first '=' lets the value hold more of them: "A=b=c" gives A and "b=c". "A="
    // passes with an empty text, which stands for the default.
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) {
        error = "'" + argument + "' is not NAME=VALUE";
        return false;
    }
    setting.parameter = argument.substr(0, equals);
    setting.text = argument.substr(equals + 1);
    return true;
}

std::string WithoutTrailingEmptyItems(const std::string& list) {
    std::vector<std::string> items = SplitParameterList(list);
    while (!items.empty() && items.back().empty()) items.pop_back();
    return Joined(items);
}

bool BuildList(const PluginSession& session, const std::string& base, const std::vector<Setting>& settings,
               const std::string& what, std::string& list, std::string& error) {
    const std::vector<std::string>& names = session.parameter_names();
    // `list` is assigned after the last check, so a refused setting leaves the caller's list as it
    // was.
    std::vector<std::string> items = base.empty() ? std::vector<std::string>{} : SplitParameterList(base);
    std::vector<std::string> seen;
    for (const Setting& setting : settings) {
        const auto found = std::find(names.begin(), names.end(), setting.parameter);
        const std::string where = what + " " + setting.parameter + "=" + setting.text + ": ";
        if (found == names.end()) {
            error = where + UnknownParameterText(setting.parameter, session);
            return false;
        }
        // Compares the settings of this call with each other; replacing an item that `base`
        // already holds is no duplicate.
        if (std::find(seen.begin(), seen.end(), setting.parameter) != seen.end()) {
            error = where + setting.parameter + " is set twice";
            return false;
        }
        seen.push_back(setting.parameter);
        if (setting.text.find(',') != std::string::npos) {
            error = where + "a value must not hold a comma, which separates the items of the list (write a point: 1.5)";
            return false;
        }
        if (HasControl(setting.text)) {
            error = what + " " + setting.parameter + "=...: the value holds a control character";
            return false;
        }
        const std::size_t position = static_cast<std::size_t>(found - names.begin());
        // Slots skipped by growing are empty and mean the default: base "1" with 5 set at position
        // 3 gives "1,,,5".
        if (items.size() <= position) items.resize(position + 1);
        items[position] = setting.text;
    }
    list = WithoutTrailingEmptyItems(Joined(items));
    return true;
}

bool ListFromValues(PluginSession& session, const std::vector<std::pair<std::string, double>>& values,
                    std::string& list, std::string& error) {
    std::vector<double> numbers;
    for (const auto& [name, value] : values) numbers.push_back(value);
    NumberReader reader(session);
    std::vector<std::string> texts;
    // One call for the whole set lets the reader share its probe instances among the numbers.
    if (!reader.ShortestTexts(numbers, texts, error)) return false;
    std::vector<Setting> settings;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // BuildList would take an empty text as the default and lose the number without a word, so
        // it has to be caught here.
        if (texts[i].empty()) {
            error = values[i].first + ": the element reads no number near " + std::to_string(values[i].second) +
                    " (beyond the range of its numbers)";
            return false;
        }
        settings.push_back(Setting{values[i].first, texts[i]});
    }
    return BuildList(session, "", settings, "the value", list, error);
}

std::vector<Setting> SettingsOf(const PluginSession& session, const std::string& list) {
    const std::vector<std::string>& names = session.parameter_names();
    const std::vector<std::string> items = SplitParameterList(list);
    std::vector<Setting> settings;
    for (std::size_t i = 0; i < items.size() && i < names.size(); ++i) {
        if (!items[i].empty()) settings.push_back(Setting{names[i], items[i]});
    }
    return settings;
}

}  // namespace tevrak_host::design
