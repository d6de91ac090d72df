/*
 * Turns the TOML text of a scenario into a Scenario and stops at the first problem with a message
 * and a source line. ParseScenario works in stages: toml++ parses the text, overrides are written
 * into the parsed tree, then a Reader walks that tree. Overrides come before reading, so an
 * overridden value meets the same checks as one from the file. The Reader takes each section by
 * itself, and CheckNetwork runs last because it compares sections with one another. A reading
 * method that returns false has filled the error, and its callers pass the false straight up.
 * After a failure the Scenario may be partly filled.
 */
#include "scenario/scenario.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>
#include <string_view>

#include <toml++/toml.h>

#include "io/atomic_file.h"
#include "io/number_text.h"
#include "names/nearest_names.h"

namespace tevrak_host {

namespace {

// Reads one scenario; the first problem found stops it with a message.
class Reader {
public:
    // The error is held by reference and must outlive the reader. Only Fail writes to it, so a
    // successful read leaves it as it was.
    Reader(std::string file, ScenarioError& error) : file_(std::move(file)), error_(error) {}

    bool Read(const toml::table& root, Scenario& scenario);

private:
    SourceLine At(const toml::node& node) const {
        return SourceLine{file_, static_cast<int>(node.source().begin.line)};
    }
    // The result is always false, so that a check can record its message and give up in one return
    // statement.
    bool Fail(const SourceLine& at, std::string message) {
        error_.at = at;
        error_.message = std::move(message);
        return false;
    }
    bool Fail(const toml::node& node, std::string message) { return Fail(At(node), std::move(message)); }

    bool OnlyKeys(const toml::table& table, const std::string& what, std::initializer_list<std::string_view> keys);
    bool Number(const toml::table& table, std::string_view key, const std::string& what, double& out, bool required);
    bool Integer(const toml::table& table, std::string_view key, const std::string& what, int& out);
    bool Boolean(const toml::table& table, std::string_view key, const std::string& what, bool& out);
    bool Text(const toml::table& table, std::string_view key, const std::string& what, std::string& out, bool required);
    bool Printable(const toml::node& node, const std::string& what, const std::string& text);
    bool Name(const toml::table& table, std::string_view key, const std::string& what, std::string& out, bool required);
    bool NumberList(const toml::node& node, const std::string& what, std::vector<double>& out);
    bool Function(const toml::node& node, const std::string& what, TimeFunction& out);
    bool Tables(const toml::table& root, std::string_view key, std::vector<const toml::table*>& out);

    bool ReadSolver(const toml::table& table, SolverSettings& solver);
    bool AbsoluteTolerance(const toml::table& table, SolverSettings& solver);
    bool ReadNode(const toml::table& table, NodeDef& node);
    bool ReadElement(const toml::table& table, ElementDef& element);
    bool ReadSignal(const toml::table& table, SignalDef& signal);
    bool ReadCharacteristic(const toml::table& table, CharacteristicDef& characteristic);
    bool ReadOutput(const toml::table& table, OutputDef& output);
    bool Quantities(const toml::node& node, const std::string& what, std::vector<QuantityRef>& out);
    bool CheckNetwork(const Scenario& scenario);

    std::string file_;
    ScenarioError& error_;
};

// The length counts bytes. A digit or '-' may not come first, so "a-1" is a name and "1a" is not.
bool IsIdentifier(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (!(std::isalpha(first) || first == '_')) return false;
    for (char c : name) {
        // The character functions of <cctype> are undefined for negative values, which a plain
        // char can have for bytes of 0x80 and above.
        const unsigned char u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || u == '_' || u == '-')) return false;
    }
    return true;
}

// The position of the first control character of a UTF-8 text (U+0000 to U+001F, U+007F,
// and U+0080 to U+009F, which UTF-8 writes as 0xC2 0x80 to 0xC2 0x9F), or npos; its code
// goes to `code`. Such a character would cut the text where the element or a C string
// reads it (NUL), or rewrite the terminal and break the one-line records of the output.
std::size_t ControlCharacter(std::string_view text, unsigned& code) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            code = c;
            return i;
        }
        // 0xC2 is never a continuation byte in UTF-8, so looking at single bytes cannot mistake
        // the middle of another character for this lead byte. A 0xC2 at the very end has no second
        // byte and is passed over.
        if (c == 0xC2 && i + 1 < text.size()) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                // After 0xC2 the second byte equals the code itself: 0xC2 0x85 decodes to 2 * 64 +
                // 5 = 133, which is 0x85.
                code = next;
                return i;
            }
        }
    }
    return std::string_view::npos;
}

std::string CodeText(unsigned code) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", code);
    return text;
}

// A text quoted for a message, control characters written as <U+XXXX>.
std::string Quoted(std::string_view text) {
    // Works through the text piece by piece: what precedes a control character is copied, the
    // character is replaced, and the search goes on behind it. A tab between a and b gives
    // 'a<U+0009>b'.
    std::string out = "'";
    while (!text.empty()) {
        unsigned code = 0;
        const std::size_t at = ControlCharacter(text, code);
        if (at == std::string_view::npos) {
            out += text;
            break;
        }
        out += text.substr(0, at);
        out += "<" + CodeText(code) + ">";
        // Codes from 0x80 take two bytes in UTF-8, the others one. Removing only one would leave a
        // stray second byte in the message.
        text.remove_prefix(at + (code >= 0x80 ? 2 : 1));
    }
    return out + "'";
}

std::string FormatNumber(double value) { return NumberText(value); }

// What a parameter list can carry as a number: the element reads 0.d1d2... x 10^E with
// -308 <= E <= 308, so 0 or a magnitude from 1e-309 up to (not including) 1e308.
bool FitsParameterList(double value) {
    // The limits follow from the leading 0.d1: 1e-309 is 0.1 x 10^-308, the smallest exponent
    // allowed, while 1e308 is 0.1 x 10^309 and already one too large. The sign plays no part.
    const double magnitude = std::fabs(value);
    return magnitude == 0.0 || (magnitude >= 1e-309 && magnitude < 1e308);
}

bool Reader::Printable(const toml::node& node, const std::string& what, const std::string& text) {
    unsigned code = 0;
    const std::size_t at = ControlCharacter(text, code);
    if (at == std::string_view::npos) return true;
    // The position is counted from 1, so a tab right after the first letter is reported at byte 2.
    // The text is quoted with the character spelled out, so the message itself stays printable.
    return Fail(node, what + " holds the control character " + CodeText(code) + " at byte " + std::to_string(at + 1) +
                          " (" + Quoted(text) + "); texts must not hold control characters");
}

// Refuses keys that no reader would look at, so a misspelt optional key is reported instead of
// silently leaving its default. The callers test it before or together with the values, and the
// message suggests names from `keys`.
bool Reader::OnlyKeys(const toml::table& table, const std::string& what,
                      std::initializer_list<std::string_view> keys) {
    for (auto&& [key, value] : table) {
        bool known = false;
        for (std::string_view k : keys) known = known || key.str() == k;
        if (!known) {
            // The list of names is built only once a key has failed, since it serves the message
            // alone.
            std::vector<std::string> names;
            for (std::string_view k : keys) names.emplace_back(k);
            return Fail(value, "unknown key " + Quoted(key.str()) + " in " + what +
                                   NearestOrKnown(std::string(key.str()), names));
        }
    }
    return true;
}

// A missing optional key leaves `out` untouched, so the default must be in place before the call.
// Callers that have to know whether the key was written ask the table themselves.
bool Reader::Number(const toml::table& table, std::string_view key, const std::string& what, double& out,
                    bool required) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        if (required) return Fail(table, what + " needs " + Quoted(key));
        return true;
    }
    if (const auto* f = node->as_floating_point()) {
        out = f->get();
    } else if (const auto* i = node->as_integer()) {
        // Integers are accepted too, so that "mass = 2" works as well as "mass = 2.0". A text such
        // as "2" is refused.
        out = static_cast<double>(i->get());
    } else {
        return Fail(*node, what + ": " + Quoted(key) + " must be a number");
    }
    // TOML has inf and nan as literals, so a value that parsed well may still not be finite. Later
    // range checks can rely on that being settled here.
    if (!std::isfinite(out)) return Fail(*node, what + ": " + Quoted(key) + " must be a finite number");
    return true;
}

// Always optional: a missing key keeps the value already in `out`. A floating-point value is
// refused even when it is whole, which is why Override stores whole numbers as integers.
bool Reader::Integer(const toml::table& table, std::string_view key, const std::string& what, int& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return true;
    const auto* i = node->as_integer();
    // The bound keeps the cast from 64 bits to int free of overflow. Narrower limits, such as that
    // of the order, are left to the caller.
    if (i == nullptr || i->get() < -1000000 || i->get() > 1000000) {
        return Fail(*node, what + ": " + Quoted(key) + " must be a whole number");
    }
    out = static_cast<int>(i->get());
    return true;
}

// Only true and false count, not 0 and 1, so Override has to store fixed_step as a truth value. A
// missing key keeps the value in `out`.
bool Reader::Boolean(const toml::table& table, std::string_view key, const std::string& what, bool& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return true;
    const auto* b = node->as_boolean();
    if (b == nullptr) return Fail(*node, what + ": " + Quoted(key) + " must be true or false");
    out = b->get();
    return true;
}

// `required` asks only that the key be present; an empty text passes. Callers that need more, as
// Name does, check the content themselves.
bool Reader::Text(const toml::table& table, std::string_view key, const std::string& what, std::string& out,
                  bool required) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        if (required) return Fail(table, what + " needs " + Quoted(key));
        return true;
    }
    const auto* s = node->as_string();
    if (s == nullptr) return Fail(*node, what + ": " + Quoted(key) + " must be a text");
    out = s->get();
    // `out` is already set when this check fails, so it must not be used after a false.
    return Printable(*node, what + ": " + Quoted(key), out);
}

// A required name must be a valid identifier, so an empty one is refused. An optional one may be
// missing or empty, and both leave an empty name that later code reads as "not given".
bool Reader::Name(const toml::table& table, std::string_view key, const std::string& what, std::string& out,
                  bool required) {
    if (!Text(table, key, what, out, required)) return false;
    if (out.empty() && !required) return true;
    if (!IsIdentifier(out)) {
        // The key is looked up again for its line. That lookup needs the key to exist, so for an
        // optional name `out` must come in empty; otherwise a missing key could get this far.
        return Fail(*table.get(key), what + ": " + Quoted(out) +
                                         " is no name (a letter or _ first, then letters, digits, _ or -; "
                                         "at most 64 characters)");
    }
    return true;
}

// Replaces the content of `out`, and an empty list is accepted here. The callers check the
// lengths, since a time table needs one point and a characteristic two.
bool Reader::NumberList(const toml::node& node, const std::string& what, std::vector<double>& out) {
    const toml::array* array = node.as_array();
    if (array == nullptr) return Fail(node, what + " must be a list of numbers");
    out.clear();
    for (const toml::node& item : *array) {
        double value = 0.0;
        if (const auto* f = item.as_floating_point()) {
            value = f->get();
        } else if (const auto* i = item.as_integer()) {
            value = static_cast<double>(i->get());
        } else {
            return Fail(item, what + " must hold numbers only");
        }
        if (!std::isfinite(value)) return Fail(item, what + " must hold finite numbers only");
        // Values read before a bad item stay in `out` when the method fails.
        out.push_back(value);
    }
    return true;
}

bool StrictlyIncreasing(const std::vector<double>& values) {
    for (std::size_t i = 1; i < values.size(); ++i) {
        // Written as a negated comparison, so equal neighbours fail as well: 0, 1, 1 is refused.
        // Lists of no or one value pass.
        if (!(values[i] > values[i - 1])) return false;
    }
    return true;
}

// A number is a constant; otherwise an inline table with `kind` and that kind's keys.
bool Reader::Function(const toml::node& node, const std::string& what, TimeFunction& out) {
    // Starting from a fresh TimeFunction lets every optional key below fall back to its default,
    // whatever `out` held before.
    out = TimeFunction{};
    if (node.is_number()) {
        out.kind = TimeFunctionKind::Constant;
        out.value = node.value<double>().value_or(0.0);
        if (!std::isfinite(out.value)) return Fail(node, what + " must be a finite number");
        return true;
    }
    const toml::table* table = node.as_table();
    if (table == nullptr) return Fail(node, what + " must be a number or a table with a kind");
    std::string kind;
    if (!Text(*table, "kind", what, kind, true)) return false;
    if (kind == "constant") {
        out.kind = TimeFunctionKind::Constant;
        // The chain runs from left to right and stops at the first false, so an unknown key is
        // reported before a missing value. The other kinds keep the same order.
        return OnlyKeys(*table, what, {"kind", "value"}) && Number(*table, "value", what, out.value, true);
    }
    if (kind == "step") {
        out.kind = TimeFunctionKind::Step;
        // The fields of TimeFunction are shared between the kinds: a step puts its time in `start`
        // and its levels in `value` and `final_value`. Only `before` may be left out.
        return OnlyKeys(*table, what, {"kind", "time", "before", "after"}) &&
               Number(*table, "time", what, out.start, true) && Number(*table, "before", what, out.value, false) &&
               Number(*table, "after", what, out.final_value, true);
    }
    if (kind == "ramp") {
        out.kind = TimeFunctionKind::Ramp;
        // Start and first level are optional, so { kind = "ramp", duration = 2, to = 10 } is
        // complete and takes both from the defaults of TimeFunction.
        if (!OnlyKeys(*table, what, {"kind", "start", "duration", "from", "to"}) ||
            !Number(*table, "start", what, out.start, false) || !Number(*table, "duration", what, out.duration, true) ||
            !Number(*table, "from", what, out.value, false) || !Number(*table, "to", what, out.final_value, true)) {
            return false;
        }
        // A duration of 0 is refused, as that is a step and has its own kind. The lookup cannot
        // give null here, because Number has already required the key.
        if (!(out.duration > 0.0)) return Fail(*table->get("duration"), what + ": the duration must be positive");
        return true;
    }
    if (kind == "sine") {
        out.kind = TimeFunctionKind::Sine;
        if (!OnlyKeys(*table, what, {"kind", "amplitude", "frequency", "phase", "offset", "start"}) ||
            !Number(*table, "amplitude", what, out.amplitude, true) ||
            !Number(*table, "frequency", what, out.frequency, true) || !Number(*table, "phase", what, out.phase, false) ||
            !Number(*table, "offset", what, out.offset, false) || !Number(*table, "start", what, out.start, false)) {
            return false;
        }
        // A frequency of 0 is allowed; only negative ones are refused.
        if (out.frequency < 0.0) return Fail(*table->get("frequency"), what + ": the frequency must not be negative");
        return true;
    }
    if (kind == "table") {
        out.kind = TimeFunctionKind::Table;
        if (!OnlyKeys(*table, what, {"kind", "time", "value"})) return false;
        const toml::node* times = table->get("time");
        const toml::node* values = table->get("value");
        // Both keys are looked up by hand because NumberList takes a node and cannot report a
        // missing one.
        if (times == nullptr || values == nullptr) return Fail(*table, what + ": a table needs 'time' and 'value'");
        if (!NumberList(*times, what + ": 'time'", out.times) || !NumberList(*values, what + ": 'value'", out.values)) {
            return false;
        }
        // Checked before the order of the times, so that every time has its value once the table
        // is accepted. A single point is enough.
        if (out.times.empty() || out.times.size() != out.values.size()) {
            return Fail(*table, what + ": 'time' and 'value' must be lists of the same length, at least one point");
        }
        if (!StrictlyIncreasing(out.times)) return Fail(*times, what + ": the times must increase strictly");
        return true;
    }
    return Fail(*table->get("kind"), what + ": unknown kind " + Quoted(kind) +
                                         " (constant, step, ramp, sine, table)");
}

// Collects pointers into the parsed tree, which stay valid only as long as that tree does and is
// not changed. A missing key gives an empty list and counts as success, so a section without
// entries is no error.
bool Reader::Tables(const toml::table& root, std::string_view key, std::vector<const toml::table*>& out) {
    out.clear();
    const toml::node* node = root.get(key);
    if (node == nullptr) return true;
    const toml::array* array = node->as_array();
    // A single [node] in place of [[node]] parses as a table and not as an array of tables, and
    // ends up here.
    if (array == nullptr) return Fail(*node, Quoted(key) + " must be written as [[" + std::string(key) + "]] tables");
    for (const toml::node& item : *array) {
        const toml::table* table = item.as_table();
        if (table == nullptr) return Fail(item, Quoted(key) + " must be written as [[" + std::string(key) + "]] tables");
        out.push_back(table);
    }
    return true;
}

// `absolute_tolerance` = a number for every kind of unknown, or a table of one per kind
// ({ position = 1e-12, velocity = 1e-10, force = 1e-6 }; a kind left out keeps the default).
bool Reader::AbsoluteTolerance(const toml::table& table, SolverSettings& solver) {
    const toml::node* node = table.get("absolute_tolerance");
    const toml::table* kinds = node != nullptr ? node->as_table() : nullptr;
    // Covers a missing key too: Number is told that it is optional and keeps the default. A value
    // that is neither number nor table gets Number's message.
    if (kinds == nullptr) return Number(table, "absolute_tolerance", "[solver]", solver.absolute_tolerance, false);
    const std::string what = "[solver] absolute_tolerance";
    if (!OnlyKeys(*kinds, what, {"position", "velocity", "force"})) return false;
    // Each key is paired with the address of its field, so one loop body reads and checks all
    // three.
    for (const auto& [key, out] : {std::pair<const char*, double*>{"position", &solver.absolute_position},
                                   {"velocity", &solver.absolute_velocity},
                                   {"force", &solver.absolute_force}}) {
        if (!Number(*kinds, key, what, *out, false)) return false;
        const toml::node* value = kinds->get(key);
        // The sign is tested only for a key that was written. A field left at its default may be
        // 0, and ReadSolver lets that pass.
        if (value != nullptr && !(*out > 0.0)) return Fail(*value, what + ": the absolute tolerance must be positive");
    }
    return true;
}

bool Reader::ReadSolver(const toml::table& table, SolverSettings& solver) {
    const std::string what = "[solver]";
    // Every value is read before any is judged, because the checks below compare the values and
    // derive missing ones from others.
    if (!OnlyKeys(table, what, {"end_time", "max_step", "min_step", "initial_step", "tolerance", "absolute_tolerance",
                                "order", "fixed_step", "max_iterations"}) ||
        !Number(table, "end_time", what, solver.end_time, true) || !Number(table, "max_step", what, solver.max_step, false) ||
        !Number(table, "min_step", what, solver.min_step, false) ||
        !Number(table, "initial_step", what, solver.initial_step, false) ||
        !Number(table, "tolerance", what, solver.tolerance, false) ||
        !AbsoluteTolerance(table, solver) ||
        !Integer(table, "order", what, solver.max_order) || !Boolean(table, "fixed_step", what, solver.fixed_step) ||
        !Integer(table, "max_iterations", what, solver.max_iterations)) {
        return false;
    }
    // A message at the key's line, or at the table's when the key was left to its default.
    auto bad = [&](std::string_view key, const std::string& message) {
        const toml::node* node = table.get(key);
        return Fail(node != nullptr ? *node : static_cast<const toml::node&>(table), what + ": " + message);
    };
    auto given = [&](std::string_view key, double value) { return std::string(key) + " = " + FormatNumber(value) + " s"; };
    // Comes first, since the default largest step is derived from the end time.
    if (!(solver.end_time > 0.0)) return bad("end_time", "the end time must be positive");
    // The defaults (also for a 0 given) are checked as given values are: a tiny end time or
    // largest step leaves a default that rounds to 0.
    const bool max_given = solver.max_step != 0.0;
    // A step of 0 counts as not given, whether the key is missing or written as 0. With an end
    // time of 2 s the default is a hundredth of it, 0.02 s.
    if (!max_given) {
        solver.max_step = step::DefaultMaxStep(solver.end_time);
        // Happens only near the limit of double: a hundredth of 1e-322 is below the smallest value
        // a double can hold and becomes 0. The message points at end_time, the only value the user
        // wrote.
        if (!(solver.max_step > 0.0)) {
            return bad("end_time", given("end_time", solver.end_time) +
                                       " is too short for the default largest step (a hundredth of it rounds to 0 s); "
                                       "give a longer end_time");
        }
    }
    // The default has been dealt with above, so what is refused here is a negative max_step.
    if (!(solver.max_step > 0.0)) return bad("max_step", "the largest step must be positive");
    if (solver.min_step == 0.0) {
        // Must follow the largest step, from which it is derived: 0.02 s gives a millionth of it,
        // 2e-8 s.
        solver.min_step = step::DefaultMinStep(solver.max_step);
        if (!(solver.min_step > 0.0)) {
            // Names the value that caused the trouble. With max_step written that is max_step;
            // otherwise it is end_time, from which the largest step came, and the message shows
            // both numbers.
            return bad(max_given ? "max_step" : "end_time",
                       (max_given ? given("max_step", solver.max_step)
                                  : given("end_time", solver.end_time) + ", with the default largest step of " +
                                        FormatNumber(solver.max_step) + " s,") +
                           " is too small for the default smallest step (a millionth of max_step rounds to 0 s); "
                           "give min_step, or a larger " + (max_given ? "max_step" : "end_time"));
        }
    }
    if (!(solver.min_step > 0.0)) return bad("min_step", "the smallest step must be positive");
    // Compares the final values, so a given min_step may clash with a default it never mentions:
    // end_time = 10 and min_step = 1 fail against a largest step of 0.1 s. The message then adds
    // where that number comes from.
    if (solver.min_step > solver.max_step) {
        return bad(table.contains("min_step") ? "min_step" : "max_step",
                   "the smallest step " + FormatNumber(solver.min_step) + " s exceeds the largest " +
                       FormatNumber(solver.max_step) + " s" + (max_given ? "" : " (end_time/100 by default)"));
    }
    // Only a written initial_step is checked, because its default need not lie in the range. Both
    // bounds are settled by now, and a value equal to either is accepted.
    if (table.contains("initial_step") &&
        !(solver.initial_step >= solver.min_step && solver.initial_step <= solver.max_step)) {
        return bad("initial_step", "the initial step must lie between the smallest and the largest step");
    }
    // Even if every step were the largest one, the run would need this many, so the ratio is a
    // lower bound. An end time of 10 s with steps of 1e-9 s gives 1e10 and is refused.
    if (solver.end_time / solver.max_step > 1e9) {
        return bad(table.contains("max_step") ? "max_step" : "end_time", "more than 1e9 steps of the largest step to the end time");
    }
    // Both ends are excluded, so neither 0 nor 1 is accepted.
    if (!(solver.tolerance > 0.0 && solver.tolerance < 1.0)) return bad("tolerance", "the tolerance must lie in (0, 1)");
    // The common tolerance must be above 0, while a tolerance of one kind may be 0 here, the state
    // of a kind that was not written. AbsoluteTolerance has already refused a written 0.
    if (!(solver.absolute_tolerance > 0.0) || solver.absolute_position < 0.0 || solver.absolute_velocity < 0.0 ||
        solver.absolute_force < 0.0) {
        return bad("absolute_tolerance", "the absolute tolerance must be positive");
    }
    if (solver.max_order < 1 || solver.max_order > kLargestOrder) {
        return bad("order", "the order must be a whole number from 1 to " + std::to_string(kLargestOrder));
    }
    if (solver.max_iterations < 2 || solver.max_iterations > 1000) {
        return bad("max_iterations", "the iteration limit must lie between 2 and 1000");
    }
    return true;
}

// The name is read before the numbers, and the && order guarantees it, so their messages can say
// which node they concern.
bool Reader::ReadNode(const toml::table& table, NodeDef& node) {
    node.at = At(table);
    const std::string what = "[[node]]";
    return OnlyKeys(table, what, {"name", "velocity", "position"}) && Name(table, "name", what, node.name, true) &&
           Number(table, "velocity", "node " + Quoted(node.name), node.velocity, false) &&
           Number(table, "position", "node " + Quoted(node.name), node.position, false);
}

bool Reader::ReadElement(const toml::table& table, ElementDef& element) {
    element.at = At(table);
    std::string kind;
    // The kind is read before the keys are checked, because it decides which keys are allowed. An
    // unknown kind falls through all branches to the message at the end.
    if (!Text(table, "kind", "[[element]]", kind, true)) return false;
    const std::string what = "element of kind " + Quoted(kind);
    if (kind == "mass") {
        element.kind = ElementKind::Mass;
        if (!OnlyKeys(table, what, {"kind", "name", "node", "mass"}) || !Name(table, "name", what, element.name, false) ||
            !Name(table, "node", what, element.node, true) || !Number(table, "mass", what, element.value, true)) {
            return false;
        }
        // A mass of 0 is accepted, but CheckNetwork does not count it as holding the node.
        if (element.value < 0.0) {
            return Fail(*table.get("mass"), what + " at node " + Quoted(element.node) + ": the mass " +
                                                FormatNumber(element.value) + " kg is negative");
        }
        return true;
    }
    if (kind == "fixed") {
        element.kind = ElementKind::Fixed;
        return OnlyKeys(table, what, {"kind", "name", "node"}) && Name(table, "name", what, element.name, false) &&
               Name(table, "node", what, element.node, true);
    }
    if (kind == "force" || kind == "velocity") {
        element.kind = kind == "force" ? ElementKind::Force : ElementKind::Velocity;
        // The function stands under a key named like the kind, as in kind = "force" with force =
        // 10, so `kind` serves as an allowed key and for the lookup.
        if (!OnlyKeys(table, what, {"kind", "name", "node", kind}) || !Name(table, "name", what, element.name, false) ||
            !Name(table, "node", what, element.node, true)) {
            return false;
        }
        const toml::node* f = table.get(kind);
        if (f == nullptr) return Fail(table, what + " needs " + Quoted(kind));
        return Function(*f, what + ": " + Quoted(kind), element.function);
    }
    if (kind == "spring" || kind == "damper") {
        element.kind = kind == "spring" ? ElementKind::Spring : ElementKind::Damper;
        const char* coefficient = kind == "spring" ? "stiffness" : "coefficient";
        // "length" is allowed for both kinds at first, so that a damper with a length gets the
        // message below rather than one about an unknown key. The end 'b' is optional and stays
        // empty when it is missing.
        if (!OnlyKeys(table, what, {"kind", "name", "a", "b", coefficient, "length"}) ||
            !Name(table, "name", what, element.name, false) || !Name(table, "a", what, element.node, true) ||
            !Name(table, "b", what, element.other, false) || !Number(table, coefficient, what, element.value, true) ||
            !Number(table, "length", what, element.length, false)) {
            return false;
        }
        if (element.kind == ElementKind::Damper && table.contains("length")) {
            return Fail(*table.get("length"), what + ": a damper has no length");
        }
        if (element.value < 0.0) return Fail(*table.get(coefficient), what + ": " + Quoted(coefficient) + " is negative");
        // 'a' is required and not empty, so a missing 'b' never equals it.
        if (element.node == element.other) return Fail(table, what + ": 'a' and 'b' are the same node");
        return true;
    }
    if (kind == "rigidity") {
        element.kind = ElementKind::Rigidity;
        // The name is required for this kind alone, since the messages and the recorded quantities
        // refer to the element by it.
        if (!OnlyKeys(table, what, {"kind", "name", "tr1", "tr2", "parameters", "set"}) ||
            !Name(table, "name", what, element.name, true) || !Name(table, "tr1", what, element.node, true) ||
            !Name(table, "tr2", what, element.other, true)) {
            return false;
        }
        const std::string instance = "rigidity element " + Quoted(element.name);
        if (element.node == element.other) return Fail(table, instance + ": tr1 and tr2 are the same node");
        const toml::node* list = table.get("parameters");
        const toml::node* set = table.get("set");
        // True when both are missing and when both are given, so exactly one of the two gets past
        // this point.
        if ((list == nullptr) == (set == nullptr)) {
            return Fail(table, instance + " needs either 'parameters' (the list as a host passes it) or 'set'");
        }
        if (list != nullptr) {
            // The position of the list is kept apart from that of the element, so that later
            // messages about parameters can point at it.
            element.list_at = At(*list);
            if (!Text(table, "parameters", instance, element.list, true)) return false;
            return true;
        }
        element.list_at = At(*set);
        const toml::table* items = set->as_table();
        if (items == nullptr) return Fail(*set, instance + ": 'set' must be a table of parameter = value");
        // Tells users of the element that the values are in `settings` and not in `list`.
        element.by_name = true;
        for (auto&& [key, value] : *items) {
            std::string item;
            // The parameter names are free here and not compared with a list of known ones, so at
            // least their characters are checked before they are stored or printed.
            if (!Printable(value, instance + ": the parameter name", std::string(key.str()))) return false;
            if (value.is_number()) {
                const double number = value.value<double>().value_or(0.0);
                if (!std::isfinite(number)) return Fail(value, instance + ": " + Quoted(key.str()) + " must be finite");
                // A finite double may still not fit: 5e308 is too large for double anyway, but
                // 1.5e308 is finite and lies above the limit of the list. Refusing it here gives
                // the line of the value.
                if (!FitsParameterList(number)) {
                    return Fail(value, instance + ": " + std::string(key.str()) + " = " + FormatNumber(number) +
                                           " is out of the range a parameter list carries (0, or a magnitude from "
                                           "1e-309 up to below 1e308)");
                }
                // Numbers are stored as text like the text values, so `settings` has one form for
                // both.
                item = FormatNumber(number);
            } else if (const auto* s = value.as_string()) {
                item = s->get();
                if (!Printable(value, instance + ": " + Quoted(key.str()), item)) return false;
                if (item.find(',') != std::string::npos) {
                    return Fail(value, instance + ": " + Quoted(key.str()) + " must not contain ','");
                }
            } else {
                return Fail(value, instance + ": " + Quoted(key.str()) + " must be a number or a text");
            }
            // Each setting keeps its own line, so a later complaint can point at that value
            // instead of the whole table.
            element.settings.push_back({std::string(key.str()), item, At(value)});
        }
        return true;
    }
    return Fail(*table.get("kind"), "unknown element kind " + Quoted(kind) +
                                        NearestOrKnown(kind, {"mass", "fixed", "force", "velocity", "spring", "damper",
                                                              "rigidity"}));
}

bool Reader::ReadSignal(const toml::table& table, SignalDef& signal) {
    signal.at = At(table);
    const std::string what = "[[signal]]";
    if (!OnlyKeys(table, what, {"name", "value"}) || !Name(table, "name", what, signal.name, true)) return false;
    const toml::node* value = table.get("value");
    if (value == nullptr) return Fail(table, "signal " + Quoted(signal.name) + " needs 'value'");
    // The value may be a bare number or a table with a kind, just like that of a force element,
    // because both go through Function.
    return Function(*value, "signal " + Quoted(signal.name), signal.function);
}

bool Reader::ReadCharacteristic(const toml::table& table, CharacteristicDef& characteristic) {
    characteristic.at = At(table);
    const std::string what = "[[characteristic]]";
    if (!OnlyKeys(table, what, {"name", "x", "y", "extrapolate"}) ||
        !Name(table, "name", what, characteristic.name, true)) {
        return false;
    }
    const std::string named = "characteristic " + Quoted(characteristic.name);
    const toml::node* x = table.get("x");
    const toml::node* y = table.get("y");
    if (x == nullptr || y == nullptr) return Fail(table, named + " needs 'x' and 'y'");
    if (!NumberList(*x, named + ": 'x'", characteristic.table.xs) || !NumberList(*y, named + ": 'y'", characteristic.table.ys)) {
        return false;
    }
    // Two points are the least that define a slope, which linear extrapolation needs. This check
    // comes before the one on the order, so the lists are known to match.
    if (characteristic.table.xs.size() < 2 || characteristic.table.xs.size() != characteristic.table.ys.size()) {
        return Fail(table, named + ": 'x' and 'y' must be lists of the same length, at least two points");
    }
    if (!StrictlyIncreasing(characteristic.table.xs)) return Fail(*x, named + ": 'x' must increase strictly");
    // The default is set before the optional read and is itself a valid choice. A refused value
    // therefore means that the key was written, and the lookup for its line finds it.
    std::string extrapolate = "linear";
    if (!Text(table, "extrapolate", named, extrapolate, false)) return false;
    if (extrapolate != "linear" && extrapolate != "hold") {
        return Fail(*table.get("extrapolate"), named + ": 'extrapolate' is \"linear\" or \"hold\"");
    }
    characteristic.table.extrapolate_linearly = extrapolate == "linear";
    return true;
}

// Adds to `out` without clearing it. The names are checked for control characters only, not for
// whether such a quantity exists, and each keeps its line for later messages.
bool Reader::Quantities(const toml::node& node, const std::string& what, std::vector<QuantityRef>& out) {
    const toml::array* array = node.as_array();
    if (array == nullptr) return Fail(node, what + " must be a list of quantity names");
    for (const toml::node& item : *array) {
        const auto* s = item.as_string();
        if (s == nullptr) return Fail(item, what + " must hold quantity names (texts) only");
        if (!Printable(item, what + ": a quantity name", s->get())) return false;
        out.push_back(QuantityRef{s->get(), At(item)});
    }
    return true;
}

bool Reader::ReadOutput(const toml::table& table, OutputDef& output) {
    if (!OnlyKeys(table, "[output]", {"record", "plot", "interval"})) return false;
    // All three keys are optional. A missing one leaves its part of `output` at the default.
    if (const toml::node* record = table.get("record")) {
        if (!Quantities(*record, "[output] record", output.record)) return false;
    }
    if (const toml::node* interval = table.get("interval")) {
        output.interval_at = At(*interval);
        // Number is told that the key is required, though it is known to be there; what counts is
        // its check for a finite number.
        if (!Number(table, "interval", "[output]", output.interval, true)) return false;
        if (!(output.interval > 0.0)) return Fail(*interval, "[output]: the interval must be positive");
    }
    if (const toml::node* plot = table.get("plot")) {
        const char* form =
            "[output] plot must be a list of panels, each a list of quantity names or { x = NAME, y = [NAMES] }";
        const toml::array* panels = plot->as_array();
        if (panels == nullptr) return Fail(*plot, form);
        for (const toml::node& panel : *panels) {
            // The panel is added first and then filled in place. `def` stays valid because the
            // list does not grow again within this round of the loop.
            output.plot.emplace_back();
            PanelDef& def = output.plot.back();
            def.at = At(panel);
            if (const toml::table* xy = panel.as_table()) {
                // A panel over another quantity: { x = "gear.DS", y = ["gear.DF"] }.
                if (!OnlyKeys(*xy, "[output] plot: a panel", {"x", "y"})) return false;
                const toml::node* x = xy->get("x");
                const toml::node* y = xy->get("y");
                if (x == nullptr || y == nullptr) return Fail(panel, "[output] plot: a panel table needs 'x' and 'y'");
                // For a table the x quantity is required, while a panel written as a plain list
                // leaves def.x empty.
                if (!Text(*xy, "x", "[output] plot: a panel", def.x.name, true)) return false;
                def.x.at = At(*x);
                if (!Quantities(*y, "[output] plot: a panel's y", def.y)) return false;
            } else if (panel.is_array()) {
                if (!Quantities(panel, "[output] plot: a panel", def.y)) return false;
            } else {
                return Fail(panel, form);
            }
            // Quantities accepts an empty list, so both forms of a panel are checked for it here.
            if (def.y.empty()) return Fail(panel, "[output] plot: a panel is empty");
        }
    }
    return true;
}

bool Reader::CheckNetwork(const Scenario& scenario) {
    // The names are indexed once: a network of many nodes is checked in linear time.
    std::unordered_map<std::string_view, std::size_t> node_index;
    node_index.reserve(scenario.nodes.size());
    for (std::size_t i = 0; i < scenario.nodes.size(); ++i) {
        const NodeDef& node = scenario.nodes[i];
        // emplace does not replace an entry that exists, so its second result tells whether the
        // name was new. The keys are views into the scenario's own strings, which must not change
        // while the index is in use.
        if (!node_index.emplace(node.name, i).second) {
            return Fail(node.at, "node " + Quoted(node.name) + " is defined twice");
        }
    }
    std::unordered_set<std::string_view> element_names;
    std::unordered_set<std::string_view> prescribed;
    // A node's equation needs something to hold it: a mass, an imposed velocity or a link.
    std::vector<bool> held(scenario.nodes.size(), false);
    for (const ElementDef& element : scenario.elements) {
        const std::string what = std::string("element of kind '") + ElementKindName(element.kind) + "'";
        // `node` and `other` are handled alike. An empty name means an end that was not given, as
        // with a spring without 'b', and is skipped.
        for (const std::string* node : {&element.node, &element.other}) {
            if (node->empty()) continue;
            const auto found = node_index.find(*node);
            if (found == node_index.end()) {
                // The names are copied only for the suggestion in the message, so valid scenarios
                // do not pay for it.
                std::vector<std::string> names;
                for (const NodeDef& n : scenario.nodes) names.push_back(n.name);
                return Fail(element.at, what + (element.name.empty() ? "" : " " + Quoted(element.name)) +
                                            " refers to node " + Quoted(*node) + ", which the scenario does not define" +
                                            NearestOrKnown(*node, names));
            }
            // A force alone does not hold a node, and neither does a mass of 0. Every other kind
            // marks each node it names, so a spring between two nodes holds both.
            if (element.kind != ElementKind::Force && (element.kind != ElementKind::Mass || element.value > 0.0)) {
                held[found->second] = true;
            }
        }
        if (element.kind == ElementKind::Fixed || element.kind == ElementKind::Velocity) {
            // Two imposed velocities at one node could contradict each other. The second is
            // refused even if both have the same value, and a fixed element counts as one.
            if (!prescribed.insert(element.node).second) {
                return Fail(element.at, "node " + Quoted(element.node) +
                                            " already has its velocity imposed (fixed or velocity source)");
            }
        }
        // Named sources are recorded by name (drive.F) as nodes and instances are.
        const bool named = element.kind == ElementKind::Rigidity ||
                           ((element.kind == ElementKind::Force || element.kind == ElementKind::Velocity) &&
                            !element.name.empty());
        // The names of masses, springs, dampers and fixed elements are not compared, so these may
        // repeat. A name that belongs to a node is refused before it reaches the set of element
        // names.
        if (named && (node_index.count(element.name) != 0 || !element_names.insert(element.name).second)) {
            return Fail(element.at, "the name " + Quoted(element.name) +
                                        " is used twice (nodes, rigidity elements and sources share names)");
        }
    }
    // Signals and characteristics share a set of names apart from that of nodes and elements, so a
    // signal may be called like a node.
    std::unordered_set<std::string_view> references;
    for (const SignalDef& signal : scenario.signals) {
        if (!references.insert(signal.name).second) return Fail(signal.at, "signal " + Quoted(signal.name) + " is defined twice");
    }
    for (const CharacteristicDef& c : scenario.characteristics) {
        if (!references.insert(c.name).second) {
            return Fail(c.at, "the name " + Quoted(c.name) + " is used twice (signals and characteristics share names)");
        }
    }
    if (scenario.nodes.empty()) return Fail(SourceLine{file_, 1}, "the scenario defines no [[node]]");
    // Goes through the nodes in the order of the file, so the first one left without support is
    // reported.
    for (std::size_t i = 0; i < scenario.nodes.size(); ++i) {
        if (held[i]) continue;
        const NodeDef& node = scenario.nodes[i];
        return Fail(node.at, "node " + Quoted(node.name) +
                                 " has no mass and nothing ties it (a mass, a fixed or velocity element, a spring, "
                                 "a damper or a rigidity element)");
    }
    return true;
}

bool Reader::Read(const toml::table& root, Scenario& scenario) {
    if (!OnlyKeys(root, "the scenario", {"title", "solver", "node", "element", "signal", "characteristic", "output"})) {
        return false;
    }
    if (!Text(root, "title", "the scenario", scenario.title, false)) return false;
    const toml::node* solver = root.get("solver");
    if (solver == nullptr || !solver->is_table()) {
        // Covers both a missing solver and one that is not a table; only the second has a line of
        // its own.
        return Fail(solver != nullptr ? At(*solver) : SourceLine{file_, 1}, "the scenario needs a [solver] table with end_time");
    }
    if (!ReadSolver(*solver->as_table(), scenario.solver)) return false;
    std::vector<const toml::table*> tables;
    if (!Tables(root, "node", tables)) return false;
    for (const toml::table* t : tables) {
        // Each entry is created in the scenario and read in place, so on failure the last one may
        // be incomplete. The other sections do the same.
        scenario.nodes.emplace_back();
        if (!ReadNode(*t, scenario.nodes.back())) return false;
    }
    if (!Tables(root, "element", tables)) return false;
    for (const toml::table* t : tables) {
        scenario.elements.emplace_back();
        if (!ReadElement(*t, scenario.elements.back())) return false;
    }
    if (!Tables(root, "signal", tables)) return false;
    for (const toml::table* t : tables) {
        scenario.signals.emplace_back();
        if (!ReadSignal(*t, scenario.signals.back())) return false;
    }
    if (!Tables(root, "characteristic", tables)) return false;
    for (const toml::table* t : tables) {
        scenario.characteristics.emplace_back();
        if (!ReadCharacteristic(*t, scenario.characteristics.back())) return false;
    }
    if (const toml::node* output = root.get("output")) {
        if (!output->is_table()) return Fail(*output, "[output] must be a table");
        if (!ReadOutput(*output->as_table(), scenario.output)) return false;
    }
    // Needs all nodes, elements, signals and characteristics, so it cannot run earlier.
    return CheckNetwork(scenario);
}

// The table of the overridden value, or null: [solver], the mass element at a node, the
// time function of a named source or signal (a constant written as a bare number is
// made a table of kind "constant" first).
toml::table* OverrideTable(toml::table& root, const ScenarioOverride& o) {
    // Gives null when there is no [solver] table. The tree has not been checked at this stage, so
    // every lookup here must cope with missing or wrongly typed values.
    if (o.target == "solver") return root["solver"].as_table();
    auto function_of = [&](toml::table& holder, std::string_view key) -> toml::table* {
        toml::node* f = holder.get(key);
        if (f == nullptr) return nullptr;
        if (f->is_number()) {
            const double value = f->value<double>().value_or(0.0);
            // With force = 10 and an override of "value" to 25, the 10 first becomes { kind =
            // "constant", value = 10 }, and Override then replaces the 10.
            holder.insert_or_assign(key, toml::table{{"kind", "constant"}, {"value", value}});
            // The old node is gone after the assignment, so the pointer must be fetched again.
            f = holder.get(key);
        }
        return f->as_table();
    };
    toml::table* found = nullptr;
    int matches = 0;
    // Applies `pick` to every table of an array and counts the hits. A missing array or an entry
    // that is no table is passed over, and the Reader reports it later where it is an error.
    auto visit = [&](std::string_view array, auto&& pick) {
        if (toml::array* items = root[array].as_array()) {
            for (toml::node& item : *items) {
                toml::table* table = item.as_table();
                if (table == nullptr) continue;
                if (toml::table* t = pick(*table)) {
                    found = t;
                    ++matches;
                }
            }
        }
    };
    // For the key "mass" the target is the name of a node, not of an element. For other keys it is
    // the name of a source or signal.
    if (o.key == "mass") {
        visit("element", [&](toml::table& e) -> toml::table* {
            return e["kind"].value<std::string>() == "mass" && e["node"].value<std::string>() == o.target ? &e : nullptr;
        });
    } else {
        visit("element", [&](toml::table& e) -> toml::table* {
            const std::string kind = e["kind"].value<std::string>().value_or("");
            if ((kind != "force" && kind != "velocity") || e["name"].value<std::string>() != o.target) return nullptr;
            return function_of(e, kind);
        });
        visit("signal", [&](toml::table& s) -> toml::table* {
            return s["name"].value<std::string>() == o.target ? function_of(s, "value") : nullptr;
        });
    }
    // A target must be unique. Two masses at one node, or a source and a signal of the same name,
    // give two matches, and neither is changed.
    return matches == 1 ? found : nullptr;
}

// The key is written whether or not the table had it. A key that does not belong there is refused
// afterwards by the Reader's OnlyKeys.
bool Override(toml::table& root, const ScenarioOverride& o) {
    toml::table* table = OverrideTable(root, o);
    if (table == nullptr) return false;
    // Whole numbers stay integers where the reader wants them; fixed_step is a truth value.
    if (o.target == "solver" && o.key == "fixed_step") {
        table->insert_or_assign(o.key, o.value != 0.0);
    } else if (o.target == "solver" && (o.key == "order" || o.key == "max_iterations") &&
               o.value == std::floor(o.value) && std::fabs(o.value) < 1e9) {
        // An order of 2 arrives as the double 2.0, which Integer would refuse. A value like 2.5 is
        // stored as it is, so that Integer reports it.
        table->insert_or_assign(o.key, static_cast<int64_t>(o.value));
    } else {
        table->insert_or_assign(o.key, o.value);
    }
    return true;
}

}  // namespace

std::string ScenarioError::Text() const {
    std::string text = at.file;
    if (at.line > 0) text += ":" + std::to_string(at.line);
    return text + ": " + message;
}

// Searches the list from the start and returns null for an unknown name. The pointer leads into
// `nodes` and is lost when that list changes.
const NodeDef* Scenario::FindNode(const std::string& name) const {
    for (const NodeDef& node : nodes) {
        if (node.name == name) return &node;
    }
    return nullptr;
}

std::string NoRigidityElementText(const Scenario& scenario, const std::string& instance) {
    const std::string text = scenario.file + ": the scenario has no rigidity element";
    // Without an instance the text says that there is no rigidity element at all. With one it adds
    // the name and a hint built from the rigidity elements that do exist.
    if (instance.empty()) return text;
    std::vector<std::string> names;
    for (const ElementDef& def : scenario.elements) {
        if (def.kind == ElementKind::Rigidity) names.push_back(def.name);
    }
    return text + " " + Quoted(instance) + NearestOrKnown(instance, names);
}

std::string SeveralRigidityElementsText(const Scenario& scenario) {
    std::size_t count = 0;
    std::string names;
    for (const ElementDef& def : scenario.elements) {
        if (def.kind != ElementKind::Rigidity) continue;
        // The counter also decides on the separator, so the first name has none before it: two
        // elements g1 and g2 give "'g1', 'g2'".
        names += (count++ == 0 ? "" : ", ") + Quoted(def.name);
    }
    return scenario.file + " has " + std::to_string(count) + " rigidity elements (" + names + "): name one with --instance";
}

const char* ElementKindName(ElementKind kind) {
    switch (kind) {
        case ElementKind::Mass: return "mass";
        case ElementKind::Fixed: return "fixed";
        case ElementKind::Force: return "force";
        case ElementKind::Velocity: return "velocity";
        case ElementKind::Spring: return "spring";
        case ElementKind::Damper: return "damper";
        case ElementKind::Rigidity: return "rigidity";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

bool ParseScenario(const std::string& text, const std::string& file, Scenario& scenario, ScenarioError& error) {
    return ParseScenario(text, file, {}, scenario, error);
}

bool ParseScenario(const std::string& text, const std::string& file, const std::vector<ScenarioOverride>& overrides,
                   Scenario& scenario, ScenarioError& error) {
    // Whatever the caller's scenario held is dropped, so results of two files cannot mix. The file
    // name is set at once and is there even when parsing fails.
    scenario = Scenario{};
    scenario.file = file;
    toml::parse_result parsed = toml::parse(text, file);
    // Testing the result relies on toml++ being built without exceptions; otherwise parse would
    // throw and return a plain table.
    if (!parsed) {
        const toml::parse_error& e = parsed.error();
        error.at = SourceLine{file, static_cast<int>(e.source().begin.line)};
        error.message = "syntax error: " + std::string(e.description());
        return false;
    }
    for (const ScenarioOverride& o : overrides) {
        // Overrides are applied in their order, so the last one for a value wins. The first that
        // finds no target ends the parse, before the Reader has looked at the scenario.
        if (!Override(parsed.table(), o)) {
            error.at = SourceLine{file, 0};
            error.message = "--set " + o.target + "." + o.key + ": the scenario has no such value to set";
            return false;
        }
    }
    Reader reader(file, error);
    return reader.Read(parsed.table(), scenario);
}

bool ReadScenarioFile(const std::string& path, Scenario& scenario, ScenarioError& error) {
    std::string text;
    std::string reason;
    if (!ReadWholeFile(path, text, reason)) {
        // Nothing has been parsed yet, so the error has no line. The path also serves as the file
        // name in every message that follows.
        error.at = SourceLine{path, 0};
        error.message = reason;
        return false;
    }
    return ParseScenario(text, path, scenario, error);
}

}  // namespace tevrak_host
