// A command line that CLI11 refused, said for a person: a misspelt command or option with
// the nearest names the program has, options that do not go together with what to do
// instead. The names come from the command-line definition itself.
#include <algorithm>
#include <cstdio>

#include "commands/commands.h"
#include "names/nearest_names.h"

namespace tevrak_host::commands {

namespace {

// What to do instead, for a pair of options that exclude each other, or for an option
// given without the one it needs.
struct Advice {
    const CLI::Option* option = nullptr;
    const CLI::Option* other = nullptr;
    bool excludes = true;  // else `option` needs `other`
    std::function<std::string()> text;
};

std::vector<Advice>& Advices() {
    static std::vector<Advice> advices;
    return advices;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// "--list"; a positional argument by its value ("'drivetrain.toml'"), or when not given
// by its kind ("a SCENARIO", "a LIST or SCENARIO").
std::string NameOf(const CLI::Option* option) {
    if (option->nonpositional()) return option->get_name();
    if (option->count() > 0) return Quoted(option->results().front());
    std::string type = option->get_type_name();
    for (std::size_t bar = type.find('|'); bar != std::string::npos; bar = type.find('|')) type.replace(bar, 1, " or ");
    return "a " + type;
}

// The command the line is for (the innermost parsed: "merge" of "study merge"), or null.
const CLI::App* ParsedCommand(const CLI::App& app) {
    const CLI::App* command = nullptr;
    for (const CLI::App* a = &app; !a->get_subcommands().empty();) {
        a = a->get_subcommands().back();
        command = a;
    }
    return command;
}

// "simulate", "study merge".
std::string CommandPath(const CLI::App& command) {
    std::string path = command.get_name();
    for (const CLI::App* a = command.get_parent(); a != nullptr && a->get_parent() != nullptr; a = a->get_parent()) {
        path = a->get_name() + " " + path;
    }
    return path;
}

// "a", "a and b", "a, b and c" (or "a, b or c").
std::string Joined(const std::vector<std::string>& items, const std::string& last = "and") {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " " + last + " " : ", ";
        text += items[i];
    }
    return text;
}

// The option names `command` takes: its own and those that fall through to the program.
std::vector<std::string> OptionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::App* app = &command; app != nullptr; app = app->get_parent()) {
        for (const CLI::Option* option : app->get_options()) {
            for (const std::string& n : option->get_lnames()) names.push_back("--" + n);
            for (const std::string& n : option->get_snames()) names.push_back("-" + n);
        }
        if (!app->get_fallthrough()) break;
    }
    return names;
}

// The nearest of the option names `known` to `given`, the dashes left out of the
// comparison: "-s" is not near "-h", "-interval" is "--interval".
std::vector<std::string> NearestOptions(const std::string& given, const std::vector<std::string>& known) {
    auto bare = [](const std::string& name) { return name.substr(std::min(name.find_first_not_of('-'), name.size())); };
    std::vector<std::string> bare_known;
    for (const std::string& k : known) bare_known.push_back(bare(k));
    std::vector<std::string> nearest;
    for (const std::string& n : NearestNames(bare(given), bare_known)) {
        nearest.push_back(known[static_cast<std::size_t>(std::find(bare_known.begin(), bare_known.end(), n) -
                                                         bare_known.begin())]);
    }
    return nearest;
}

std::vector<std::string> CommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(command->get_name());
    }
    return names;
}

// The problem with an argument left over: an unknown command or option, or one argument
// too many.
std::string LeftOverText(const CLI::App& app, const CLI::App* command, const std::vector<std::string>& rest) {
    const auto option = std::find_if(rest.begin(), rest.end(), [](const std::string& r) {
        return r.size() > 1 && r[0] == '-';
    });
    if (command == nullptr) {
        if (option != rest.begin()) {
            return "unknown command " + Quoted(rest.front()) + DidYouMean(NearestNames(rest.front(), CommandNames(app)));
        }
        return Quoted(option->substr(0, option->find('='))) +
               " comes before any command: write the command first, its options after it";
    }
    const std::string name = CommandPath(*command);
    if (option == rest.end()) {
        std::vector<std::string> takes;
        for (const CLI::Option* o : command->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
            takes.push_back(o->get_type_name());
        }
        return name + " takes " + (takes.empty() ? std::string("only options") : Joined(takes) + " and options") +
               "; " + Quoted(rest.front()) + " is an argument too many";
    }
    const std::string given = option->substr(0, option->find('='));
    const std::vector<std::string> nearest = NearestOptions(given, OptionNames(*command));
    if (!nearest.empty()) return name + " has no option " + Quoted(given) + DidYouMean(nearest);
    // Other commands that take the option, or else one near it.
    std::string other_option;
    std::vector<std::string> others;
    auto collect = [&](bool exact) {
        for (const CLI::App* other : app.get_subcommands([](const CLI::App*) { return true; })) {
            if (other == command) continue;
            const std::vector<std::string> names = OptionNames(*other);
            std::string match;
            if (exact && std::find(names.begin(), names.end(), given) != names.end()) match = given;
            if (!exact) {
                const std::vector<std::string> near = NearestOptions(given, names);
                if (!near.empty()) match = near.front();
            }
            if (match.empty()) continue;
            if (other_option.empty()) other_option = match;
            if (match == other_option) others.push_back(other->get_name());
        }
    };
    collect(true);
    if (others.empty()) collect(false);
    if (others.empty()) return name + " has no option " + Quoted(given);
    return name + " has no option " + Quoted(given) + " (" + Joined(others) + (others.size() == 1 ? " takes " : " take ") +
           (other_option == given ? std::string("it") : Quoted(other_option)) + ")";
}

// The advice for the pair of options that CLI11 refused, or "" when none was given.
std::string AdviceText(const CLI::App& command, const CLI::ParseError& error) {
    const bool excludes = dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr;
    const std::vector<const CLI::Option*> options = command.get_options();
    auto belongs = [&options](const CLI::Option* o) { return std::find(options.begin(), options.end(), o) != options.end(); };
    for (const Advice& advice : Advices()) {
        if (advice.excludes != excludes || !belongs(advice.option)) continue;
        if (advice.option->count() == 0) continue;
        if (excludes && advice.other->count() > 0) {
            return NameOf(advice.option) + " and " + NameOf(advice.other) + " do not go together" + advice.text();
        }
        if (!excludes && advice.other->count() == 0) {
            return NameOf(advice.option) + " needs " + NameOf(advice.other) + advice.text();
        }
    }
    return "";
}

}  // namespace

void Excludes(CLI::Option* option, CLI::Option* other, std::function<std::string()> advice) {
    option->excludes(other);
    Advices().push_back({option, other, true, std::move(advice)});
}

void Needs(CLI::Option* option, CLI::Option* needed, std::function<std::string()> advice) {
    option->needs(needed);
    Advices().push_back({option, needed, false, std::move(advice)});
}

std::string AsGiven(const CLI::Option* option) {
    auto word = [](const std::string& value) {
        const bool plain = !value.empty() && value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                     "0123456789_.,:=+-/") == std::string::npos;
        if (plain) return value;
        std::string quoted = "'";
        for (char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    };
    std::string text;
    for (const std::string& result : option->results()) {
        if (!text.empty()) text += " ";
        text += option->nonpositional() ? option->get_name() + " " + word(result) : word(result);
    }
    return text;
}

int ReportUsageError(const CLI::App& app, const CLI::ParseError& error) {
    const CLI::App* command = ParsedCommand(app);
    std::string problem = error.what();
    const std::vector<std::string> rest = app.remaining(true);
    // An unknown option is the first thing to mend, whatever else CLI11 found wrong: a
    // misspelt required option is otherwise reported as missing.
    const bool unknown_option = std::any_of(rest.begin(), rest.end(), [](const std::string& r) {
        return r.size() > 1 && r[0] == '-';
    });
    const bool left_over =
        dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr || command == nullptr || unknown_option;
    if (left_over && !rest.empty()) {
        problem = LeftOverText(app, command, rest);
    } else if (command == nullptr) {
        problem = "a command is needed: " + Joined(CommandNames(app), "or");
    } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        // CLI11 names a missing argument by its variable ("data is required"): say what it is.
        for (const CLI::Option* o : command->get_options()) {
            if (o->get_required() && o->count() == 0 && o->get_positional()) {
                problem = CommandPath(*command) + " needs " + o->get_type_name() + " (" + o->get_description() + ")";
                break;
            }
        }
    } else if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr ||
               dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
        const std::string advice = AdviceText(*command, error);
        if (!advice.empty()) problem = advice;
    }
    if (command == nullptr) {
        std::fprintf(stderr, "tevrak-host: %s\nRun 'tevrak-host --help' for the commands.\n", problem.c_str());
    } else {
        std::fprintf(stderr, "tevrak-host: %s\nRun 'tevrak-host %s --help' for its options.\n", problem.c_str(),
                     CommandPath(*command).c_str());
    }
    return kExitUsage;
}

}  // namespace tevrak_host::commands
