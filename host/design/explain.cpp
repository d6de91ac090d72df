/*
 * Turns a decoded list into the table, text and JSON that explain a parameter set, and into a
 * command that writes the list by name. ExplainText builds on SlotTable, which asks ReadAs and
 * SwitchesOn about each shown slot and lets Columns align the cells. ExplainJson walks the same
 * slots and also calls SwitchesOn, so both outputs give the same reason for a slot. The functions
 * keep no state between calls, and the dynamics figures enter only through the JSON path.
 */
#include "design/explain.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "design/number_reader.h"
#include "io/json_text.h"

namespace tevrak_host::design {

namespace {

// The item as shown in the table: quoted where blanks at its ends matter.
std::string Shown(const std::string& item) {
    if (item.empty()) return "";
    if (Trimmed(item) != item) return "'" + item + "'";
    return item;
}

// Compares whole blank-separated words, so C does not match CMUL, and DSBKLL is found in the entry
// that lists both backlash limits.
bool Names(const LawInfo& law, const std::string& parameter) {
    std::istringstream words(law.switched_by);
    std::string word;
    while (words >> word) {
        if (word == parameter) return true;
    }
    return false;
}

// The characters of a UTF-8 text (its bytes but continuation bytes).
std::size_t Width(const std::string& text) {
    // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. The dash "—"
    // takes three bytes but counts as 1; counting bytes would shift the columns after it.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Columns padded to their widest cell; the last one is not padded.
std::string Columns(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length; the widths grow to the longest one.
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line = " ";
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += " " + row[i];
            // The widest cell sets widths[i], so this unsigned difference cannot wrap below zero.
            if (i + 1 < row.size()) line += std::string(widths[i] - Width(row[i]), ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

// Works from a list of harmless characters, so anything else, blanks and shell signs included,
// leads to quotes. Empty text needs them too, or the argument would vanish from the command.
bool NeedsQuotes(const std::string& text) {
    if (text.empty()) return true;
    return std::any_of(text.begin(), text.end(), [](char c) {
        // isalnum is undefined for negative values other than EOF, and a plain char holding a
        // UTF-8 byte may be negative.
        const unsigned char u = static_cast<unsigned char>(c);
        return !(std::isalnum(u) != 0 || c == '=' || c == '.' || c == ',' || c == '-' || c == '+' || c == '_' ||
                 c == ':' || c == '/');
    });
}

std::string ShellQuoted(const std::string& text) {
    if (!NeedsQuotes(text)) return text;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: a'b becomes 'a'\''b'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

// The order of the tests matters: a reference is named before the number is looked at, and "?" is
// left for a given item that is neither a reference nor a readable number.
std::string ReadAs(const SlotReading& slot, const std::map<char, double>& letters) {
    if (!slot.given) return "—";
    if (slot.reference) return "the host's '" + slot.item + "'";
    if (!slot.read.has_value()) return "?";
    std::string text = WithUnit(*slot.read, slot.unit);
    // A reading at the widest bound may stand for a larger number in the item, so the text does
    // not claim it as exact.
    if (std::fabs(*slot.read) >= kWidestBound) text += " or beyond";
    if (slot.letter != 0) {
        // A letter missing from the map adds nothing; one whose factor has no prefix name is shown
        // by the factor itself.
        const auto found = letters.find(slot.letter);
        if (found != letters.end()) {
            const std::string prefix = PrefixName(found->second);
            text += " (" + std::string(1, slot.letter) + ": " + (prefix.empty() ? WithUnit(found->second, "") : prefix) +
                    ")";
        }
    }
    return text;
}

std::string SwitchesOn(const DecodedList& decoded, const SlotReading& slot) {
    const LawsInForce& laws = decoded.laws;
    // C and KVSC are answered before the loop because they still act when their linear law is off.
    // The loop would then report that they do nothing.
    if (slot.name == "C") {
        return laws[Law::LinearSpring] ? InfoOf(Law::LinearSpring).name : "the slope of every rigidity law";
    }
    if (slot.name == "KVSC") {
        return laws[Law::LinearDamper] ? InfoOf(Law::LinearDamper).name : "the viscous coefficient of the friction";
    }
    std::string on;
    bool switches = false;
    for (const LawInfo& law : Laws()) {
        if (!Names(law, slot.name)) continue;
        switches = true;
        // One parameter may switch on several laws, and a law may be on through another parameter:
        // with only DSBKLU given, DSBKLL also shows the backlash range.
        if (laws[law.law]) on += (on.empty() ? "" : ", ") + std::string(law.name);
    }
    if (!switches) return "—";
    // A slot left at its default gets no reason for being off; the reasons below are for items the
    // user wrote.
    if (!slot.given && !slot.reference) return on.empty() ? "—" : on;
    if (!on.empty()) {
        // For the two characteristics a plain number switches the law on but does not act as a
        // curve, so the law's name alone would mislead.
        if (slot.name == "FFRCCH" && !slot.reference) on += ", but a number adds no force";
        if (slot.name == "FSTFCH" && !slot.reference) on += ": a constant force KSTFCH·FSTFCH";
        return on;
    }
    // Tested before the general answer, because the limits may have good values of their own and
    // fail only against the backlash limits.
    if (laws.step_dropped && (slot.name == "DSSTPU" || slot.name == "DSSTPL")) {
        return "nothing: the second step does not enclose the backlash range";
    }
    // The blending exponents work only inside a range that is on, so with the range off no value
    // of theirs helps.
    if ((slot.name == "KBKLEXP" && !laws[Law::Backlash]) || (slot.name == "KSTPEXP" && !laws[Law::SecondStep])) {
        return "nothing: its range is off";
    }
    return slot.given ? "nothing at this value" : "—";
}

std::string SlotTable(const DecodedList& decoded, bool all) {
    std::vector<std::vector<std::string>> rows = {
        {"pos", "name", "description", "unit", "item", "read as", "kind", "in force", "switches on"}};
    for (const SlotReading& slot : decoded.slots) {
        if (!slot.given && !all) continue;
        std::string kind = !slot.given ? "default" : slot.reference ? "reference" : "number";
        std::string in_force;
        if (slot.reference) {
            // A reference has no fixed number. Its value is shown only when it was both resolved
            // and reported, and then marked as that of t = 0, since the host may change it later.
            if (slot.resolved && slot.reported) {
                in_force = WithUnit(slot.in_force, slot.unit) + " at t = 0";
            } else if (slot.resolved) {
                in_force = "the host's curve";
            } else {
                in_force = "the host's value";
            }
        } else if (slot.reported) {
            in_force = WithUnit(slot.in_force, slot.unit);
            if (slot.Clamped()) in_force += " (held at its bound)";
        } else {
            // Without a report from the element, the best figure is the number read from the item,
            // or else the default text; the suffix tells it from a confirmed value.
            in_force = slot.given && slot.read.has_value() ? WithUnit(*slot.read, slot.unit) : slot.default_text;
            in_force += " (not reported)";
        }
        rows.push_back({std::to_string(slot.position), slot.name, slot.description, slot.unit.empty() ? "—" : slot.unit,
                        Shown(slot.item), ReadAs(slot, decoded.unit_letters), kind, in_force,
                        SwitchesOn(decoded, slot)});
    }
    return Columns(rows);
}

std::string ExplainText(const DecodedList& decoded, const std::vector<Warning>& warnings, bool all) {
    std::string out;
    const std::size_t given = decoded.Given().size();
    out += "The list \"" + decoded.list + "\" as the element reads it: " + std::to_string(decoded.items.size()) +
           (decoded.items.size() == 1 ? " item, " : " items, ") + std::to_string(given) + " of the " +
           std::to_string(decoded.slots.size()) + " parameters given" + (all ? "" : " (explain --all shows every one)") +
           "\n\n";
    // With no parameter given and all unset, the table would be a bare header, so it is left out.
    if (given > 0 || all) out += SlotTable(decoded, all) + "\n";
    std::string laws;
    for (const LawInfo& law : Laws()) {
        if (decoded.laws[law.law]) laws += (laws.empty() ? "" : ", ") + std::string(law.name);
    }
    out += "In force: " + (laws.empty() ? std::string("nothing") : laws) + "\n";
    for (const std::string& message : decoded.messages) out += "The element says: " + message + "\n";
    if (warnings.empty()) {
        out += "No warnings.\n";
    } else {
        out += "Warnings:\n";
        for (const Warning& w : warnings) out += Wrapped(w.text, "  - ", "    ");
    }
    return out;
}

// These strings are keys for programs reading the JSON, so renaming one breaks its readers. The
// switch has no default, which lets a compiler warn about an enumerator without a case.
const char* CheckName(Check check) {
    switch (check) {
        case Check::Clamped: return "clamped";
        case Check::UnitLetter: return "unit_letter";
        case Check::NotANumber: return "not_a_number";
        case Check::Unresolved: return "unresolved";
        case Check::Limits: return "limits";
        case Check::NoEffect: return "no_effect";
        case Check::Missing: return "missing";
        case Check::ConstantTerm: return "constant_term";
        case Check::Jump: return "jump";
        case Check::TooMany: return "too_many";
        case Check::Shifted: return "shifted";
    }
    return "";
}

namespace {

const char* SideName(OnTheRightHandSide side) {
    switch (side) {
        case OnTheRightHandSide::Both: return "rigidity and friction";
        case OnTheRightHandSide::Rigidity: return "rigidity";
        case OnTheRightHandSide::Friction: return "friction";
        case OnTheRightHandSide::Neither: return "none";
    }
    return "";
}

// Sentinels of RangeDynamics become null here, so that a program does not take them for measured
// figures.
std::string RangeJson(const RangeDynamics& r) {
    std::string out = "{\"range\": " + JsonString(r.name) + ", \"from\": " + JsonNumber(r.from) +
                      ", \"to\": " + JsonNumber(r.to) + ", \"at\": " + JsonNumber(r.at) +
                      ", \"k\": " + JsonNumber(r.stiffness) + ", \"k_steepest\": " + JsonNumber(r.stiffest) +
                      ", \"c\": " + JsonNumber(r.damping);
    // omega is 0 where the stiffness is not positive, and zeta is then 0 as well without meaning
    // undamped; both are given as null. Otherwise omega is turned into hertz: 628.3 rad/s gives
    // about 100.
    const bool rings = r.omega > 0.0;
    out += ", \"f\": " + (rings ? JsonNumber(r.omega / (2.0 * 3.14159265358979323846)) : std::string("null"));
    out += ", \"zeta\": " + (rings ? JsonNumber(r.zeta) : std::string("null"));
    // Zero is a real result, a contact at or above critical damping that does not rebound, so only
    // the negative marker becomes null. For the step bound, 0 itself means none.
    out += ", \"e\": " + (r.restitution >= 0.0 ? JsonNumber(r.restitution) : std::string("null"));
    out += ", \"step\": " + (r.step_bound > 0.0 ? JsonNumber(r.step_bound) : std::string("null"));
    out += ", \"unstable\": " + JsonBool(r.unstable) + "}";
    return out;
}

}  // namespace

std::string ExplainJson(const DecodedList& decoded, const std::vector<Warning>& warnings, bool all,
                        const DynamicsJson* dynamics, const std::string& by_name) {
    std::string out = "{\n  \"list\": " + JsonString(decoded.list) +
                      ",\n  \"items\": " + std::to_string(decoded.items.size()) + ",\n  \"slots\": [";
    // Skipped slots make the index useless for placing commas, so a flag marks the first slot
    // written.
    bool first = true;
    for (const SlotReading& slot : decoded.slots) {
        if (!slot.given && !all) continue;
        const std::string kind = !slot.given ? "default" : slot.reference ? "reference" : "number";
        out += std::string(first ? "" : ",") + "\n    {\"position\": " + std::to_string(slot.position) +
               ", \"name\": " + JsonString(slot.name) + ", \"description\": " + JsonString(slot.description) +
               ", \"unit\": " + JsonString(slot.unit) + ", \"item\": " + JsonString(slot.item) +
               ", \"kind\": " + JsonString(kind);
        // A given item without a readable number yields null, while a slot not given shows the
        // value it falls back to. Hence null here means that something was written but no number
        // was read.
        out += ", \"value\": " + (slot.read.has_value() ? JsonNumber(*slot.read)
                                   : slot.given        ? std::string("null")
                                                       : JsonNumber(slot.Value()));
        out += ", \"letter\": " + (slot.letter != 0 ? JsonString(std::string(1, slot.letter)) : std::string("null"));
        out += ", \"in_force\": " + (slot.reported ? JsonNumber(slot.in_force) : std::string("null"));
        out += ", \"clamped\": " + JsonBool(slot.Clamped());
        if (slot.reference) {
            out += ", \"resolved\": " + JsonBool(slot.resolved);
        }
        out += ", \"switches_on\": " + JsonString(SwitchesOn(decoded, slot)) + "}";
        first = false;
    }
    std::vector<std::string> laws;
    for (const LawInfo& law : Laws()) {
        if (decoded.laws[law.law]) laws.push_back(law.name);
    }
    out += "\n  ],\n  \"laws\": " + JsonStrings(laws) + ",\n  \"messages\": " + JsonStrings(decoded.messages) +
           ",\n  \"warnings\": [";
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        out += std::string(i == 0 ? "" : ",") + "\n    {\"check\": " + JsonString(CheckName(warnings[i].check)) +
               ", \"parameter\": " + JsonString(warnings[i].parameter) + ", \"text\": " +
               JsonString(warnings[i].text) + "}";
    }
    out += std::string(warnings.empty() ? "" : "\n  ") + "],\n  \"dynamics\": ";
    // There are two levels of absence: a null pointer means no dynamics object at all, while an
    // object without figures still carries both masses and a note saying why.
    if (dynamics == nullptr) {
        out += "null";
    } else {
        out += "{\"m1\": " + JsonNumber(dynamics->m1) + ", \"m2\": " + JsonNumber(dynamics->m2);
        if (dynamics->dynamics == nullptr) {
            out += ", \"note\": " + JsonString(dynamics->note) + "}";
        } else {
            const Dynamics& d = *dynamics->dynamics;
            out += ", \"reduced_mass\": " + JsonNumber(d.reduced_mass) + ", \"on_the_right_hand_side\": " +
                   JsonString(SideName(d.rhs)) + ",\n    \"step_bound\": " +
                   (d.step_bound > 0.0 ? JsonNumber(d.step_bound) : std::string("null")) + ", \"bound_range\": " +
                   JsonString(d.bound_range) + ",\n    \"ranges\": [";
            for (std::size_t i = 0; i < d.ranges.size(); ++i) {
                out += std::string(i == 0 ? "" : ",") + "\n      " + RangeJson(d.ranges[i]);
            }
            out += "]}";
        }
    }
    out += ",\n  \"by_name\": " + JsonString(by_name) + "\n}\n";
    return out;
}

std::string Wrapped(const std::string& text, const std::string& first, const std::string& rest, std::size_t width) {
    std::string out;
    std::string line = first;
    std::size_t line_width = Width(first);
    bool empty = true;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // The 1 is the blank before the word. At width 100, a line of 95 takes a word of 4 (95 + 1
        // + 4 = 100) but not one of 5. The test on empty lets a word longer than the width stand
        // alone on its line instead of leaving a bare prefix before it.
        if (!empty && line_width + 1 + Width(word) > width) {
            out += line + "\n";
            line = rest;
            line_width = Width(rest);
            empty = true;
        }
        if (!empty) {
            line += ' ';
            ++line_width;
        }
        line += word;
        line_width += Width(word);
        empty = false;
    }
    // The last line is still pending when the words run out. Empty text therefore gives the first
    // prefix and a newline, and runs of blanks in the text shrink to one.
    return out + line + "\n";
}

std::string ListCommandFor(const std::vector<Setting>& settings) {
    std::string command = "tevrak-host list";
    // Name, equals sign and value are quoted together as one argument, so a value with a blank, as
    // in 'FEXT=a b', stays whole. The settings keep their order.
    for (const Setting& s : settings) command += " --set " + ShellQuoted(s.parameter + "=" + s.text);
    return command;
}

}  // namespace tevrak_host::design
