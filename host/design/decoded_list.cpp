/*
 * Works out what a parameter list means by letting the element itself interpret it. DecodeList
 * lays out one slot per catalogue parameter, probes the bounds, runs a short-lived instance to
 * learn the references and the values in force, reads the remaining items as numbers and hands the
 * slot values to DecideLaws. The order matters: an item counts as a literal only after the
 * references are marked, and the laws need the finished values. When a step fails, DecodeList
 * returns false and leaves the result partly filled.
 */
#include "design/decoded_list.h"

#include <cmath>
#include <cstdlib>

#include "design/number_reader.h"
#include "io/number_text.h"
#include "session/catalogue_doc.h"
#include "session/element_instance.h"

namespace tevrak_host::design {

namespace {

struct Prefix {
    double factor;
    const char* name;
};
// Decimal prefixes by factor; the element's unit letters are found by reading them.
constexpr Prefix kPrefixes[] = {{1e15, "peta"}, {1e12, "tera"}, {1e9, "giga"},  {1e6, "mega"},  {1e3, "kilo"},
                                {1e-3, "milli"}, {1e-6, "micro"}, {1e-9, "nano"}, {1e-12, "pico"}, {1e-15, "femto"}};

}  // namespace

// The comparison is exact, so it holds only if the number reader and the element's output yield
// the same double for an item that the bounds leave alone.
bool SlotReading::Clamped() const {
    return reported && !reference && read.has_value() && *read != in_force;
}

// The order of trust: the element's own report first, then the literal as read, and last the
// catalogue's default.
double SlotReading::Value() const {
    if (reported) return in_force;
    if (read.has_value()) return *read;
    return std::strtod(default_text.c_str(), nullptr);
}

const SlotReading& DecodedList::operator[](const std::string& name) const {
    for (const SlotReading& slot : slots) {
        if (slot.name == name) return slot;
    }
    // An unknown name yields one shared blank slot instead of a failure, so a caller can chain a
    // lookup with Value() without a check; a misspelt name goes unnoticed.
    static const SlotReading kNone;
    return kNone;
}

// The pointers lead into slots, so they are valid only while this DecodedList lives and its slots
// are not changed.
std::vector<const SlotReading*> DecodedList::Given() const {
    std::vector<const SlotReading*> given;
    for (const SlotReading& slot : slots) {
        if (slot.given) given.push_back(&slot);
    }
    return given;
}

std::string Trimmed(const std::string& text) {
    // Only the space character counts as a blank here; a tab or line break stays.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string WithUnit(double value, const std::string& unit) {
    const std::string text = ShortNumberText(value);
    return unit.empty() ? text : text + " " + unit;
}

std::string PrefixName(double factor) {
    for (const Prefix& p : kPrefixes) {
        // A relative comparison, so that rounding in a factor does not matter equally little at
        // 1e15 and 1e-15.
        if (std::fabs(factor / p.factor - 1.0) < 1e-12) return p.name;
    }
    return "";
}

std::string DescriptionWithoutUnit(const std::string& description) {
    const std::size_t open = description.find(" [");
    if (open == std::string::npos) return description;
    const std::size_t close = description.find(']', open);
    if (close == std::string::npos) return description;
    // "Stiffness [N/m] of contact" becomes "Stiffness of contact": the blank before the bracket
    // goes with the unit, the text after it stays.
    return description.substr(0, open) + description.substr(close + 1);
}

bool DecodeList(PluginSession& session, const std::string& name, const std::string& list, DecodedList& decoded,
                std::string& error) {
    decoded = DecodedList{};
    decoded.list = list;
    decoded.items = SplitParameterList(list);
    const std::vector<std::string>& names = session.parameter_names();
    for (std::size_t i = names.size(); i < decoded.items.size(); ++i) decoded.ignored.push_back(decoded.items[i]);

    std::size_t position = 0;
    for (const CatalogueRow& row : session.catalogue()) {
        // The position counts parameter rows only. It indexes the items, the bounds and the names
        // alike, so the catalogue must list its parameters in the order of parameter_names().
        if (row.kind != ENTRY_PARAMETER) continue;
        SlotReading slot;
        slot.position = position;
        slot.name = row.name;
        slot.description = DescriptionWithoutUnit(row.description);
        slot.unit = UnitOfDescription(row.description);
        slot.default_text = row.default_text;
        if (position < decoded.items.size() && !decoded.items[position].empty()) {
            slot.given = true;
            slot.item = decoded.items[position];
        }
        decoded.slots.push_back(std::move(slot));
        ++position;
    }

    std::vector<double> lower;
    std::vector<double> upper;
    if (!ProbeParameterBounds(session, lower, upper, error)) return false;

    // The instance as a host creates and initialises it.
    const std::size_t messages_before = session.messages().size();
    // The session's lists keep growing, so the sizes from before the instance mark where its own
    // entries start.
    const std::size_t unresolved_before = session.unresolved().size();
    {
        // The instance lives only in this block, so its outputs have to be read before the block
        // ends.
        ElementInstance element(session, name, list);
        session.set_time(0.0);
        if (!element.Create(error) || !element.Initialise(error)) return false;
        for (const std::string& parameter : session.ResolvedParameters(element.instance_handle())) {
            for (SlotReading& slot : decoded.slots) {
                if (slot.name == parameter) slot.reference = slot.resolved = true;
            }
        }
        for (std::size_t i = unresolved_before; i < session.unresolved().size(); ++i) {
            const UnresolvedReference& bad = session.unresolved()[i];
            for (SlotReading& slot : decoded.slots) {
                if (slot.name == bad.parameter) {
                    slot.reference = true;
                    slot.unresolved = bad.reason;
                }
            }
        }
        for (SlotReading& slot : decoded.slots) {
            // An index of zero or less means that no output has the parameter's name; the slot
            // then stays unreported and Value() falls back on the text.
            const int index = element.OutputIndex(slot.name);
            double value = 0.0;
            if (index > 0 && element.OutputValue(index, value)) {
                slot.reported = true;
                slot.in_force = value;
                slot.lower = lower[slot.position];
                slot.upper = upper[slot.position];
            }
        }
    }
    for (std::size_t i = messages_before; i < session.messages().size(); ++i) {
        decoded.messages.push_back(session.messages()[i].text);
    }

    NumberReader reader(session);
    if (!reader.UnitLetters(decoded.unit_letters, error)) return false;
    std::vector<std::string> texts;
    std::vector<SlotReading*> literals;
    // References are left out because their text is no number; texts and literals grow together,
    // so values[i] belongs to literals[i].
    for (SlotReading& slot : decoded.slots) {
        if (!slot.given || slot.reference) continue;
        texts.push_back(slot.item);
        literals.push_back(&slot);
    }
    std::vector<std::optional<double>> values;
    if (!reader.Read(texts, values, error)) return false;
    for (std::size_t i = 0; i < literals.size(); ++i) {
        literals[i]->read = values[i];
        literals[i]->letter = UnitLetterOf(literals[i]->item, decoded.unit_letters);
    }

    std::vector<SlotState> states;
    // One state per slot in list order, to match names.
    for (const SlotReading& slot : decoded.slots) states.push_back(SlotState{slot.reference, slot.Value()});
    decoded.laws = DecideLaws(names, states);
    return true;
}

}  // namespace tevrak_host::design
