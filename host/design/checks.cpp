/*
 * Turns one decoded parameter list of a rigidity element into warnings a user can act on, and
 * prints those of a whole scenario. A Checker looks first at the given items one by one, then at
 * rules that tie several parameters together, and hands back its warnings in list order. The
 * CheckList that takes a session goes further: when a serious warning comes out, it builds
 * variants of the list with a comma added, a comma removed or decimal commas joined, decodes and
 * checks each, and puts the best one forward as the explanation. PrintScenarioWarnings fills the
 * session's tables with the scenario's names before it decodes a list, and adds a comparison of
 * the solver's largest step with the element's step bound.
 */
#include "design/checks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "design/dynamics.h"
#include "design/number_reader.h"
#include "session/parameter_list.h"
#include "stepping/step_policy.h"

namespace tevrak_host::design {

namespace {

// "C = 5M"
std::string Named(const SlotReading& slot) { return slot.name + " = " + Trimmed(slot.item); }

// The cast matters: iscntrl has undefined behaviour for a negative char, which a byte above 127 is
// where char is signed. A tab counts as a control character.
bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return std::iscntrl(static_cast<unsigned char>(c)) != 0;
    });
}

// The unit letters as a user reads them: "k, m, u, n, p (either case)".
std::string LetterList(const std::map<char, double>& letters) {
    // Builds the list from the lower-case letters alone. The note about either case stands for the
    // whole list, so a single letter without an equal upper-case twin removes it.
    std::string lower;
    bool either_case = true;
    std::vector<std::pair<double, char>> by_factor;
    for (const auto& [letter, factor] : letters) {
        // The factor is stored negated so that the ascending sort puts the largest first: 1e3
        // sorts as -1e3, ahead of 1e-3 as -1e-3, which gives "k, m".
        if (std::islower(static_cast<unsigned char>(letter)) != 0) by_factor.push_back({-factor, letter});
    }
    std::sort(by_factor.begin(), by_factor.end());
    for (const auto& [factor, letter] : by_factor) {
        lower += (lower.empty() ? "" : ", ") + std::string(1, letter);
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        const auto found = letters.find(upper);
        // The exact comparison holds because negating a double twice gives back the same value.
        either_case = either_case && found != letters.end() && found->second == -factor;
    }
    return lower + (either_case ? " (either case)" : "");
}

// What a letter after a number means in the SI: the letters a writer carries over.
struct SiLetter {
    char letter;
    double factor;
    const char* name;
    // The same power of ten as `factor`: the factor is compared with the element's, the exponent
    // is written into the advice, so the two must agree.
    int exponent;
};
// Case counts here: 'M' and 'm' are entries of their own. 'N' has none, so SiMeaning gives null
// for it and Letter treats it apart.
constexpr SiLetter kSiLetters[] = {{'P', 1e15, "peta", 15}, {'T', 1e12, "tera", 12}, {'G', 1e9, "giga", 9},
                                   {'M', 1e6, "mega", 6},   {'k', 1e3, "kilo", 3},   {'m', 1e-3, "milli", -3},
                                   {'u', 1e-6, "micro", -6}, {'n', 1e-9, "nano", -9}, {'p', 1e-12, "pico", -12}};

// Returns a pointer into the constant table, or null for a letter that has no entry; callers must
// test it before use.
const SiLetter* SiMeaning(char letter) {
    for (const SiLetter& s : kSiLetters) {
        if (s.letter == letter) return &s;
    }
    return nullptr;
}

// The item with its unit letter replaced by an exponent: "5M" and 6 give "5e6".
std::string WithExponent(const std::string& item, char letter, int exponent) {
    std::string number = Trimmed(item);
    // The search runs from the end because the unit letter stands last. The second Trimmed drops
    // blanks between number and letter, so "5 M" also becomes "5e6".
    const std::size_t at = number.rfind(letter);
    if (at != std::string::npos) number = Trimmed(number.substr(0, at));
    return number + "e" + std::to_string(exponent);
}

// The item with its sign turned: "0.15m" gives "-0.15m", "-2" gives "2".
std::string SignTurned(const std::string& item) {
    std::string text = Trimmed(item);
    const std::size_t minus = text.find('-');
    if (minus != std::string::npos) return Trimmed(text.erase(minus, 1));
    const std::size_t plus = text.find('+');
    // The plus goes before the minus is put in front, so "+2" gives "-2" and not "-+2". Dropping
    // the plus of an exponent changes nothing: "2e+3" and "2e3" are the same number.
    if (plus != std::string::npos) text.erase(plus, 1);
    return "-" + Trimmed(text);
}

// Collects the warnings for one list. The methods share warnings_ and said_ and report through
// Add, so a new rule needs just its condition and its text.
class Checker {
public:
    Checker(const DecodedList& d, bool references_known) : d_(d), references_known_(references_known) {}

    std::vector<Warning> Run() {
        TooManyItems();
        // An item is either a name or a number. The name checks make no sense for a number, and
        // the letter and bound checks need a value that was read.
        for (const SlotReading* slot : d_.Given()) {
            if (slot->reference) {
                Reference(*slot);
            } else {
                Letter(*slot);
                Bounds(*slot);
            }
        }
        RangeLimits("DSBKLL", "DSBKLU", "backlash range");
        RangeLimits("DSSTPL", "DSSTPU", "second-step range");
        OneSidedBacklash();
        EnableRules();
        ConstantTerms();
        BacklashJump();
        // The rules add their warnings in their own order, so they are sorted by position here.
        // The sort is stable: two warnings on one parameter stay in the order in which the rules
        // raised them.
        std::stable_sort(warnings_.begin(), warnings_.end(), [this](const Warning& a, const Warning& b) {
            return Position(a.parameter) < Position(b.parameter);
        });
        return warnings_;
    }

private:
    std::size_t Position(const std::string& parameter) const {
        // A warning about the list as a whole names no parameter and sorts as position 0. Any
        // other name passed to Add must be one the list can look up.
        if (parameter.empty()) return 0;
        return d_[parameter].position;
    }

    void Add(Check check, const std::string& parameter, const std::string& text) {
        // The text alone decides what is a repetition: when two rules produce the same sentence,
        // the first one added stays, with its check and parameter.
        if (!said_.insert(text).second) return;
        warnings_.push_back(Warning{check, parameter, text});
    }

    const SlotReading& S(const char* name) const { return d_[name]; }
    bool On(Law law) const { return d_.laws[law]; }
    // Given as a name, or as a number other than its default.
    bool Set(const char* name) const {
        const SlotReading& s = S(name);
        if (!s.given) return false;
        if (s.reference) return true;
        // A number written out with its default value does not count as set, so NoEffect stays
        // silent about it. An item that gave no value does not count either.
        return s.read.has_value() && *s.read != std::strtod(s.default_text.c_str(), nullptr);
    }
    // A literal (or default) zero.
    bool Zero(const char* name) const { return !S(name).reference && S(name).Value() == 0.0; }

    void TooManyItems() {
        if (d_.ignored.empty()) return;
        const std::size_t slots = d_.slots.size();
        std::string shown;
        // At most three ignored items are quoted. Five of them, a to e, give "'a', 'b', 'c' and 2
        // more".
        constexpr std::size_t kShown = 3;
        for (std::size_t i = 0; i < d_.ignored.size() && i < kShown; ++i) {
            shown += (shown.empty() ? "'" : ", '") + d_.ignored[i] + "'";
        }
        if (d_.ignored.size() > kShown) shown += " and " + std::to_string(d_.ignored.size() - kShown) + " more";
        // A comma after the last slot leaves exactly one ignored item, and it is empty. Quoting it
        // would show the user a bare '', so this case gets a sentence of its own.
        if (d_.ignored.size() == 1 && d_.ignored.front().empty()) {
            Add(Check::TooMany, "",
                "the list ends with a comma after all " + std::to_string(slots) +
                    " items, which counts as one item more than the element reads: it says \"Too many parameters\"");
            return;
        }
        Add(Check::TooMany, "",
            "the list has " + std::to_string(d_.items.size()) + " items, the element reads " + std::to_string(slots) +
                " and ignores the rest: " + shown);
    }

    // The tests run from the plainest mistake to the subtlest: blanks alone, then text that can be
    // no name, then blanks around a name, then a name that was not resolved. The first two return,
    // so they give one warning per item.
    void Reference(const SlotReading& slot) {
        if (slot.resolved) return;  // the scenario defines that name, as written
        const std::string text = slot.item;
        const std::string trimmed = Trimmed(text);
        if (trimmed.empty()) {
            Add(Check::NotANumber, slot.name,
                slot.name + ": an item of blanks only is no number, so the element takes it for the name of a host "
                            "quantity; leave the item empty for the default");
            return;
        }
        // The control characters are looked for in the untrimmed item, so one at its edge counts
        // as well as one in the middle.
        if (!PlausibleName(trimmed) || HasControl(text)) {
            std::string why;
            if (HasControl(text)) why = "; it holds a control character (a tab is no blank)";
            Add(Check::NotANumber, slot.name,
                slot.name + " = '" + trimmed + "' was not read as a number, so the element takes it for the name of a "
                "host quantity, and it is no plausible name either" + why +
                ". A number is digits with one decimal point, one sign, and an exponent or one unit letter of " +
                LetterList(d_.unit_letters) + " at its end");
            return;
        }
        // No return here: a name with blanks around it can also be unresolved, and the user then
        // gets both warnings.
        if (trimmed != text) {
            Add(Check::NotANumber, slot.name,
                slot.name + " = '" + text + "': the blanks around '" + trimmed +
                    "' are part of the name the host is asked for");
        }
        // `unresolved` is a clause that must read on after "which". Without references_known_ the
        // caller does not vouch for the names, and the warning is left out.
        if (references_known_ && !slot.resolved && !slot.unresolved.empty()) {
            Add(Check::Unresolved, slot.name, slot.name + " refers to '" + text + "', which " + slot.unresolved);
        }
    }

    void Letter(const SlotReading& slot) {
        // Letter 0 means the number was written without a unit letter.
        if (slot.letter == 0 || !slot.read.has_value()) return;
        // at() throws for a letter that is not in the map, so the slot's letter must come from the
        // same list's unit_letters.
        const double factor = d_.unit_letters.at(slot.letter);
        const std::string prefix = PrefixName(factor);
        const std::string reads = Named(slot) + " reads as " + WithUnit(*slot.read, slot.unit);
        const SiLetter* si = SiMeaning(slot.letter);
        // Compares by ratio, so one tolerance serves from pico to peta and rounding in the last
        // digits is no difference. If the element takes M as 1e-3, 1e6 / 1e-3 is 1e9, far from 1,
        // and "5M" gets the advice "5e6".
        if (si != nullptr && std::fabs(si->factor / factor - 1.0) > 1e-9) {
            Add(Check::UnitLetter, slot.name,
                reads + ": " + std::string(1, slot.letter) + " is " + prefix + " to the element, not " + si->name +
                    "; for " + si->name + " write " + WithExponent(slot.item, slot.letter, si->exponent));
            return;
        }
        // Only a stiffness takes values where a writer reaches for mega (a tooth 5e6 N/m);
        // elsewhere m is most likely meant as the milli it is.
        if (si != nullptr && si->letter == 'm' && slot.unit == "N/m") {
            // Here the element and the SI agree that m is milli, so the value was read as written
            // and the warning is a guess at the intent: "5m" gets the advice "5e6".
            Add(Check::UnitLetter, slot.name,
                reads + ": m is milli; the element has no mega letter, for mega write " +
                    WithExponent(slot.item, slot.letter, 6));
            return;
        }
        // The rfind from position 0 is a test for a prefix: it accepts units such as "N", "N/m"
        // and "Ns/m". The letter N may then have been meant as the start of the unit.
        if (slot.letter == 'N' && slot.unit.rfind("N", 0) == 0) {
            Add(Check::UnitLetter, slot.name,
                reads + ": N is " + prefix + " to the element, not newton; write the number alone, in " + slot.unit);
        }
    }

    // A number beyond the widest bound reads as that bound, which is also where the
    // element holds it: its text tells whether it was larger.
    void BeyondTheWidest(const SlotReading& slot) {
        // Bounds calls this for slots that are not Clamped. A number cut off at the widest bound
        // equals the value in force, so no difference between the two shows that something was
        // lost.
        if (!slot.reported || !slot.read.has_value() || *slot.read != slot.in_force) return;
        const double read = *slot.read;
        // The slot's own bound must be the widest one too; with a narrower bound, the read value
        // would differ from the one in force and Bounds would report it.
        const bool at_upper = read >= kWidestBound && read == slot.upper;
        const bool at_lower = read <= -kWidestBound && read == slot.lower;
        if (!at_upper && !at_lower) return;
        const std::string text = Trimmed(slot.item);
        char* end = nullptr;
        const double written = std::strtod(text.c_str(), &end);
        // When strtod uses up the whole text and the number is within kWidestBound, the user wrote
        // the bound itself and nothing was held back. A number too large for a double comes back
        // as infinity and so goes on to the warning.
        if (!text.empty() && *end == '\0' && std::fabs(written) <= kWidestBound) return;  // the bound itself
        Add(Check::Clamped, slot.name,
            Named(slot) + " is " + (at_upper ? "above its upper" : "below its lower") + " bound " +
                WithUnit(read, slot.unit) + ": the element holds it at " + WithUnit(slot.in_force, slot.unit) +
                " without a message");
    }

    void Bounds(const SlotReading& slot) {
        if (!slot.Clamped()) BeyondTheWidest(slot);
        if (!slot.Clamped() || swapped_.count(slot.name) > 0) return;
        // Relies on Clamped() being true just for slots that have a read value; the optional is
        // not tested again.
        const double read = *slot.read;
        const bool below = read < slot.lower;
        const double bound = below ? slot.lower : slot.upper;
        // A value at the widest bound may stand for any larger number, so the text adds "or
        // beyond" and does not claim an exact reading.
        std::string text = Named(slot) + " reads as " + WithUnit(read, slot.unit) +
                           (std::fabs(read) >= kWidestBound ? " or beyond" : "") + ", " +
                           (below ? "below its lower" : "above its upper") + " bound " + WithUnit(bound, slot.unit) +
                           ": the element holds it at " + WithUnit(slot.in_force, slot.unit) + " without a message";
        // An upper bound of 0 that is exceeded means a positive number where none is allowed, most
        // likely a forgotten minus: "0.15m" gets the question "did you mean -0.15m?". The next
        // branch is the mirror case.
        if (!below && slot.upper == 0.0) {
            text += " (it is never positive: did you mean " + SignTurned(slot.item) + "?)";
        } else if (below && slot.lower == 0.0) {
            text += " (it is never negative: did you mean " + SignTurned(slot.item) + "?)";
        } else if (below && slot.lower > 0.0) {
            // With a lower bound above 0 the item can be 0 as well as negative, so no turned sign
            // is offered.
            text += " (it must be positive)";
        }
        Add(Check::Clamped, slot.name, text);
    }

    // The limits written the wrong way round (the lower positive, the upper negative):
    // both are held at 0 and the range is off.
    void RangeLimits(const char* lower_name, const char* upper_name, const std::string& range) {
        const SlotReading& lower = S(lower_name);
        const SlotReading& upper = S(upper_name);
        if (!lower.given || !upper.given || !lower.read.has_value() || !upper.read.has_value()) return;
        // Both signs must be wrong. A positive lower limit beside a positive upper one is no swap
        // and is left to Bounds.
        if (!(*lower.read > 0.0 && *upper.read < 0.0)) return;
        swapped_.insert(lower.name);
        swapped_.insert(upper.name);
        // The advice exchanges the items as written, so unit letters survive. For DSBKLL = 0.1m
        // and DSBKLU = -0.1m it says to write DSBKLU = 0.1m, DSBKLL = -0.1m. The clause about no
        // range is added just when both values in force are 0.
        Add(Check::Limits, lower.name,
            Named(lower) + " is above " + Named(upper) + ": swapped? The element holds " + lower.name + " at " +
                WithUnit(lower.in_force, lower.unit) + " and " + upper.name + " at " +
                WithUnit(upper.in_force, upper.unit) + (lower.in_force == 0.0 && upper.in_force == 0.0
                                                            ? ", so there is no " + range
                                                            : std::string()) +
                "; write " + upper.name + " = " + Trimmed(lower.item) + ", " + lower.name + " = " +
                Trimmed(upper.item));
    }

    // Only one backlash limit given, and DS0 on the other one (0): the element starts
    // outside the range, in contact.
    void OneSidedBacklash() {
        if (!On(Law::Backlash)) return;
        const SlotReading& upper = S("DSBKLU");
        const SlotReading& lower = S("DSBKLL");
        // A limit or start position given by name has no number here to compare with 0.
        if (upper.reference || lower.reference || S("DS0").reference) return;
        const double ds0 = S("DS0").Value();
        const double u = upper.Value();
        const double l = lower.Value();
        // A limit left out, not one given as 0 (nor one held at 0, which has its own warning).
        if ((l == 0.0 && !lower.given && ds0 == 0.0 && u > 0.0) || (u == 0.0 && !upper.given && ds0 == 0.0 && l < 0.0)) {
            // The test above lets through exactly one limit at 0, so that one is the limit left
            // out. With DSBKLU at 0.0003 m and no DSBKLL, the play is 0.0003 m, and the advice
            // centres it: 0.00015 m above and -0.00015 m below.
            const SlotReading& missing = l == 0.0 ? lower : upper;
            const SlotReading& given = l == 0.0 ? upper : lower;
            Add(Check::Limits, missing.name,
                missing.name + " is 0: the backlash range is one-sided, from " + WithUnit(l, "m") + " to " +
                    WithUnit(u, "m") + ", and DS0 = 0 lies on its limit, so the element starts in contact; for " +
                    WithUnit(std::fabs(u - l), "m") + " of play around 0 give " + given.name + " = " +
                    WithUnit(0.5 * given.Value(), "m") + " and " + missing.name + " = " +
                    WithUnit(-0.5 * given.Value(), "m"));
        }
    }

    // Speaks up only for a parameter that is Set, so the rules can name all the parameters of a
    // law that is off without listing what the user never gave.
    void NoEffect(const char* name, const std::string& because) {
        if (!Set(name)) return;
        Add(Check::NoEffect, name, Named(S(name)) + " has no effect: " + because);
    }

    // The element's enable rules: parameters whose law is off, and laws in force that
    // change nothing.
    void EnableRules() {
        // A dropped step has its own reason, the ranges do not enclose each other, and is reported
        // once for the whole law. The later branch for a range of 0 excludes it, since its limits
        // may well be given.
        if (d_.laws.step_dropped) {
            const SlotReading& sl = S("DSSTPL");
            const SlotReading& su = S("DSSTPU");
            const SlotReading& bl = S("DSBKLL");
            const SlotReading& bu = S("DSBKLU");
            Add(Check::NoEffect, "DSSTPU",
                "the second-step range " + WithUnit(sl.Value(), "") + " .. " + WithUnit(su.Value(), "m") +
                    " does not enclose the backlash range " + WithUnit(bl.Value(), "") + " .. " +
                    WithUnit(bu.Value(), "m") +
                    ": the element switches the second step off without a message (CSTP, KSTP have no effect)");
        }
        if (!On(Law::PolynomialRigidity)) NoEffect("CEXP", "the polynomial rigidity is off (CMUL = 0)");
        if (!On(Law::PolynomialFriction)) NoEffect("KEXP", "the polynomial friction is off (KMUL = 0)");
        if (!On(Law::PositionViscous)) {
            NoEffect("KVSCEXP", "the position-dependent viscous coefficient is off (KVSCMUL = 0)");
        }
        if (!On(Law::Backlash)) {
            const std::string none = "there is no backlash range (DSBKLU and DSBKLL are 0)";
            // Without a backlash range the blending condition falls under this reason too; the
            // next branch gives its own reason for KBKLCND when the range exists but the blending
            // is off.
            for (const char* name : {"CBKL", "KBKL", "KBKLEXP", "KBKLCND"}) NoEffect(name, none);
        } else if (!On(Law::BlendedBacklashDamping)) {
            NoEffect("KBKLCND", "the backlash damping is not blended (KBKLEXP = 0)");
        }
        if (!On(Law::SecondStep) && !d_.laws.step_dropped) {
            const std::string none = "there is no second-step range (DSSTPU and DSSTPL are 0)";
            for (const char* name : {"CSTP", "KSTP", "KSTPEXP", "KSTPCND"}) NoEffect(name, none);
        } else if (On(Law::SecondStep) && !On(Law::BlendedStepDamping)) {
            NoEffect("KSTPCND", "the second-step damping is not blended (KSTPEXP = 0)");
        }
        if (!On(Law::RigidityCharacteristic)) NoEffect("KSTFCH", "there is no rigidity characteristic (FSTFCH = 0)");
        if (!On(Law::ExternalForce)) NoEffect("KEXT", "there is no external force (FEXT = 0)");
        const SlotReading& ffrcch = S("FFRCCH");
        if (!On(Law::FrictionCharacteristic)) {
            NoEffect("KFRCCH", "there is no friction characteristic (FFRCCH = 0)");
        } else if (ffrcch.given && !ffrcch.reference) {
            // A number still switches the friction characteristic on, so the branch for the law
            // being off cannot catch it. KFRCCH, if set, gets a second warning because it has no
            // force to act on.
            Add(Check::NoEffect, "FFRCCH",
                Named(ffrcch) + " is a number, not a characteristic: it takes the damping out of the solver's matrix "
                                "but adds no force (name a characteristic of DV instead)");
            NoEffect("KFRCCH", "FFRCCH is a number, which adds no force");
        }
        // Zero is true for a C left at a default of 0 as well, but not for a C given by name,
        // whose value may be anything during the run.
        if (Zero("C")) {
            if (On(Law::ProgressiveRigidity)) {
                Add(Check::NoEffect, "CPGR", Named(S("CPGR")) + " has no effect: the progressive rigidity "
                                         "(C/CPGR)·sinh(CPGR·DS) is 0 while C = 0");
            }
            if (On(Law::DegressiveRigidity)) {
                Add(Check::NoEffect, "CDGR", Named(S("CDGR")) + " has no effect: the degressive rigidity "
                                         "(C/CDGR)·asinh(CDGR·DS) is 0 while C = 0");
            }
            // Any of the four other rigidity laws can give the contact a slope while C = 0, so the
            // warning needs all of them to be off.
            if (On(Law::Backlash) && !On(Law::PolynomialRigidity) && !On(Law::RigidityCharacteristic) &&
                !On(Law::ProgressiveRigidity) && !On(Law::DegressiveRigidity)) {
                Add(Check::NoEffect, "C",
                    "C = 0 with a backlash range: beyond the limits the rigidity has no slope, the contact is not stiff "
                    "(give C, the stiffness in contact)");
            }
        }
        // Beyond a second step the rigidity continues with CSTP and the damping is KSTP,
        // both 0 unless given.
        if (On(Law::SecondStep) && !S("CSTP").given) {
            // Tests whether CSTP was given, not its value: a written 0 is taken as meant.
            Add(Check::Missing, "CSTP",
                "CSTP is not given: beyond the second-step limits the rigidity continues with the slope CSTP = 0, so "
                "the force stays at its value at the limit");
        }
        // With KVSC = 0 there is no damping to lose beyond the limits, so the absent KSTP is not
        // worth a warning.
        if (On(Law::SecondStep) && !S("KSTP").given && !Zero("KVSC")) {
            Add(Check::Missing, "KSTP",
                "KSTP is not given: beyond the second-step limits the viscous coefficient is KSTP = 0, not KVSC = " +
                    WithUnit(S("KVSC").Value(), "Ns/m") + ", so the contact loses its damping there");
        }
        if (Zero("KVSC")) {
            if (On(Law::ProgressiveFriction)) {
                Add(Check::NoEffect, "KPGR", Named(S("KPGR")) + " has no effect: the progressive friction "
                                         "(KVSC/KPGR)·sinh(KPGR·DV) is 0 while KVSC = 0");
            }
            if (On(Law::DegressiveFriction)) {
                Add(Check::NoEffect, "KDGR", Named(S("KDGR")) + " has no effect: the degressive friction "
                                         "(KVSC/KDGR)·asinh(KDGR·DV) is 0 while KVSC = 0");
            }
        }
        // Gathers the parameters that take no part in the force into one warning. With KBKL set
        // and the position-dependent law on, names becomes "KBKL, KVSCMUL". KVSCMUL needs no Set
        // test, as a value of 0 already turns its law off.
        if (d_.laws.NonlinearFriction()) {
            std::string names;
            auto add = [&names](const char* name) { names += (names.empty() ? "" : ", ") + std::string(name); };
            if (On(Law::Backlash) && Set("KBKL")) add("KBKL");
            if (On(Law::SecondStep) && Set("KSTP")) add("KSTP");
            if (On(Law::PositionViscous)) add("KVSCMUL");
            if (!names.empty()) {
                Add(Check::NoEffect, "",
                    "with a polynomial, progressive or degressive friction law the friction force is their sum: " +
                        names + " enter only the reported KVSCRES, not the force");
            }
        }
    }

    void ConstantTerms() {
        // Anything to the power 0 is 1, so the term no longer depends on the travel: CMUL = 50
        // gives 50 N however small d is. An exponent given by name is not judged.
        if (On(Law::PolynomialRigidity) && Zero("CEXP")) {
            Add(Check::ConstantTerm, "CMUL",
                Named(S("CMUL")) + " with CEXP = 0: the polynomial term CMUL·|d|^0 is a constant " +
                    WithUnit(S("CMUL").Value(), "N") + ", a force step " +
                    (On(Law::Backlash) ? "at each backlash limit" : "where DS passes 0") +
                    "; give CEXP (2 for a quadratic law)");
        }
        if (On(Law::PolynomialFriction) && Zero("KEXP")) {
            Add(Check::ConstantTerm, "KMUL",
                Named(S("KMUL")) + " with KEXP = 0: the polynomial term KMUL·sgn(DV) is a constant " +
                    WithUnit(S("KMUL").Value(), "N") +
                    " that flips where DV passes 0 (dry friction), where the element's change check refuses steps "
                    "down to the smallest; give KEXP for a power law");
        }
    }

    // Outside the range each nonlinear rigidity law continues with its own offset
    // CBKL*limit, so the offsets of n laws add to n*CBKL*limit.
    void BacklashJump() {
        // The force stays continuous with one offset, so n laws overshoot by n - 1 of them. Two
        // laws with CBKL = 1e5 N/m and a limit of 1e-4 m jump by 10 N, three laws by 20 N.
        const int n = d_.laws.NonlinearRigidityLaws();
        if (!On(Law::Backlash) || n < 2) return;
        const SlotReading& cbkl = S("CBKL");
        if (!cbkl.reference && cbkl.Value() == 0.0) return;
        std::string laws;
        for (Law law : {Law::PolynomialRigidity, Law::ProgressiveRigidity, Law::DegressiveRigidity}) {
            if (On(law)) laws += (laws.empty() ? "" : ", ") + std::string(InfoOf(law).name);
        }
        std::string size;
        // When a factor is given by name there is no number to work out, and the formula itself is
        // shown.
        if (cbkl.reference || S("DSBKLU").reference || S("DSBKLL").reference) {
            size = "by (n - 1)·CBKL·limit";
        } else {
            for (const char* limit : {"DSBKLU", "DSBKLL"}) {
                const double at = S(limit).Value();
                // A limit at 0 has no offset and so no jump. The sign of the limit is kept: with
                // the numbers above, a lower limit of -1e-4 m gives -10 N.
                if (at == 0.0) continue;
                size += (size.empty() ? "by " : " and by ") + WithUnit((n - 1) * cbkl.Value() * at, "N") + " at " +
                        limit + " = " + WithUnit(at, "m");
            }
        }
        Add(Check::Jump, "CBKL",
            "with " + std::to_string(n) + " nonlinear rigidity laws (" + laws +
                ") each continues beyond the backlash limits with its own offset CBKL·limit, so FSTF jumps " + size +
                "; with one law the force is continuous");
    }

    // Held by reference: the list must outlive the checker. CheckList keeps the checker as a
    // local, so this holds there.
    const DecodedList& d_;
    bool references_known_;
    std::vector<Warning> warnings_;
    std::set<std::string> said_;
    std::set<std::string> swapped_;
};

}  // namespace

// Expects trimmed text, since a blank at either end makes the answer false. "motor.speed" and
// "_x-1" pass; "5x" fails on its first character, which is how a mistyped number is told from a
// name.
bool PlausibleName(const std::string& text) {
    if (text.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(text.front());
    if (std::isalpha(first) == 0 && first != '_') return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return std::isalnum(u) != 0 || u == '_' || u == '.' || u == ':' || u == '-';
    });
}

// A new Checker for each call, so no message or state carries over from one list to the next.
std::vector<Warning> CheckList(const DecodedList& decoded, bool references_known) {
    Checker checker(decoded, references_known);
    return checker.Run();
}

namespace {

// Puts the items back into list form. Empty items must stay, as they hold the positions: "5M", ""
// and "0" give "5M,,0".
std::string Joined(const std::vector<std::string>& items) {
    std::string list;
    for (std::size_t i = 0; i < items.size(); ++i) list += (i == 0 ? "" : ",") + items[i];
    return list;
}

// The range runs from `from` up to but not including `to`. An empty range is false, so a sign
// alone or an exponent without digits is not taken for a number.
bool AllDigits(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
    }
    return true;
}

// "0", "-0", "+12": what stands before a decimal comma.
bool IntegerPart(const std::string& item) {
    const std::string t = Trimmed(item);
    const std::size_t from = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    return AllDigits(t, from, t.size());
}

// "15m", "5", "25e-3": what stands after one, digits first and no sign or point.
bool FractionPart(const std::string& item, const std::map<char, double>& letters) {
    const std::string t = Trimmed(item);
    // Counts the leading digits, then sorts by what follows: nothing ("15"), one known unit letter
    // ("15m"), or e with an optional sign and more digits ("25e-3"). Anything else is no fraction,
    // and neither is an item without a leading digit.
    std::size_t digits = 0;
    while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits])) != 0) ++digits;
    if (digits == 0) return false;
    if (digits == t.size()) return true;
    if (digits + 1 == t.size()) return letters.count(t[digits]) > 0;
    if (t[digits] != 'e' && t[digits] != 'E') return false;
    std::size_t from = digits + 1;
    if (from < t.size() && (t[from] == '-' || t[from] == '+')) ++from;
    return AllDigits(t, from, t.size());
}

// These warnings start the search for a mended list and are what its candidates are measured by.
// Others, such as Missing or Jump, can come out of a correctly placed list and do not count.
bool Serious(const Warning& w) {
    return w.check == Check::Clamped || w.check == Check::UnitLetter || w.check == Check::Limits ||
           w.check == Check::NoEffect || w.check == Check::NotANumber || w.check == Check::ConstantTerm;
}

// One guess at what the user meant: the rewritten list and the sentence that explains it.
struct Mending {
    std::string list;
    std::string text;  // what it says, without the mended list
    // True when a comma was added or removed. Such a guess must also repair a range; a decimal
    // comma need not.
    bool shift = false;
};

// Upper limit first, lower second, the order in which WellFormedRange takes them.
constexpr const char* kLimitPairs[][2] = {{"DSBKLU", "DSBKLL"}, {"DSSTPU", "DSSTPL"}};

// Both limits of a range written as limits are: the upper positive, the lower negative.
bool WellFormedRange(const DecodedList& d, const char* upper, const char* lower) {
    const SlotReading& u = d[upper];
    const SlotReading& l = d[lower];
    // Strict signs: a limit at 0 is not well formed, so a range with one limit left out fails.
    return u.read.has_value() && l.read.has_value() && *u.read > 0.0 && *l.read < 0.0;
}

// The items given from position `from` on, at their positions moved by `offset`:
// "0.15m at KDGR, -0.15m at DSBKLU".
std::string ItemsAt(const DecodedList& d, std::size_t from, int offset) {
    std::string out;
    std::size_t shown = 0;
    for (std::size_t i = from; i < d.items.size(); ++i) {
        if (d.items[i].empty()) continue;
        if (shown == 3) {
            out += ", ...";
            break;
        }
        // The sum is formed in a signed type so that an offset of -1 works. With that offset
        // `from` must be at least 1, which the caller ensures.
        const std::size_t at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + offset);
        out += (shown == 0 ? "" : ", ") + Trimmed(d.items[i]) + " " +
               (at < d.slots.size() ? "at " + d.slots[at].name : std::string("beyond the last parameter"));
        ++shown;
    }
    return out;
}

std::string PositionName(const DecodedList& d, std::size_t i) {
    return std::to_string(i) + (i < d.slots.size() ? " (" + d.slots[i].name + ")" : std::string());
}

}  // namespace

// The session is needed to decode the rewritten lists; the list already decoded is checked without
// it.
std::vector<Warning> CheckList(PluginSession& session, const DecodedList& decoded, bool references_known) {
    std::vector<Warning> warnings = CheckList(decoded, references_known);
    // The search costs one decoding per candidate tried, so a list without a serious warning skips
    // it.
    if (std::none_of(warnings.begin(), warnings.end(), Serious)) return warnings;
    const std::vector<std::string>& items = decoded.items;

    std::vector<Mending> candidates;
    // Each given item is tried as the place where the shift begins. Empty items need no turn: an
    // empty item added anywhere in the same gap gives the same list.
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (items[k].empty()) continue;
        std::size_t before = k;  // the last item given before k
        while (before > 0 && items[before - 1].empty()) --before;
        // `before` has stopped one past the last given item, so 0 means that none stands ahead of
        // k. For the items "5M", "", "0.1m" and k = 2 it is 1, and the text says after position 0,
        // before position 2.
        std::string between = before == 0 ? "before position " + std::to_string(k)
                                          : "after position " + PositionName(decoded, before - 1);
        if (before > 0 && before < k) between += ", before position " + std::to_string(k);
        std::vector<std::string> more = items;
        more.insert(more.begin() + static_cast<std::ptrdiff_t>(k), std::string());
        candidates.push_back({Joined(more),
                              "the items look shifted by one: " + ItemsAt(decoded, k, 0) +
                                  " read without these warnings as " + ItemsAt(decoded, k, 1) +
                                  ": a comma is missing " + between,
                              true});
        // Takes out an empty item just ahead of k, never a given one, so no value of the user's is
        // lost. The items from k on then move one position back.
        if (k > 0 && items[k - 1].empty()) {
            std::vector<std::string> fewer = items;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(k - 1));
            candidates.push_back({Joined(fewer),
                                  "the items look shifted by one: " + ItemsAt(decoded, k, 0) +
                                      " read without these warnings as " + ItemsAt(decoded, k, -1) +
                                      ": there is a comma too many " + between,
                                  true});
        }
    }
    // Decimal commas: "0,15m" is cut into the items "0" and "15m".
    std::vector<std::string> joined;
    std::string pairs;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Only where the pair hardly stands for two numbers: a whole part 0 ("0,15") or a
        // unit letter after the fraction ("1,5m"); "2,0" may well be 2 and 0.
        const bool decimal_comma =
            i + 1 < items.size() && IntegerPart(items[i]) && FractionPart(items[i + 1], decoded.unit_letters) &&
            (std::strtod(Trimmed(items[i]).c_str(), nullptr) == 0.0 ||
             UnitLetterOf(items[i + 1], decoded.unit_letters) != 0);
        if (decimal_comma) {
            joined.push_back(Trimmed(items[i]) + "." + Trimmed(items[i + 1]));
            // Keeps the pairs as the user typed them, with the comma, to quote in the explanation.
            pairs += (pairs.empty() ? "'" : " and '") + Trimmed(items[i]) + "," + Trimmed(items[i + 1]) + "'";
            // Skips the fraction, which is now part of the number before it; otherwise it could be
            // read as the whole part of the next pair.
            ++i;
        } else {
            joined.push_back(items[i]);
        }
    }
    if (!pairs.empty()) {
        // All the pairs are joined in one candidate, so the decimal commas are judged together.
        // `shift` stays false and the range test below does not apply.
        candidates.push_back({Joined(joined), "the items " + pairs +
                                                  " look like numbers written with a decimal comma, which the list "
                                                  "cuts into two items each; the element's numbers take a decimal "
                                                  "point"});
    }

    // A shift is looked for where range limits went wrong (held at a bound, swapped, one
    // missing) and must give that range both its limits with their signs.
    std::vector<std::size_t> faulty_ranges;
    // The bound is the number of rows in kLimitPairs and must grow with it.
    for (std::size_t r = 0; r < 2; ++r) {
        const bool fault = std::any_of(warnings.begin(), warnings.end(), [&](const Warning& w) {
            return (w.check == Check::Clamped || w.check == Check::Limits) &&
                   (w.parameter == kLimitPairs[r][0] || w.parameter == kLimitPairs[r][1]);
        });
        // A limit that is merely too large still has its right sign. Such a range is well formed
        // and gives no reason to look for a shift.
        if (fault && !WellFormedRange(decoded, kLimitPairs[r][0], kLimitPairs[r][1])) faulty_ranges.push_back(r);
    }
    // A mending explains the list when it leaves fewer serious warnings and none that the
    // list does not have; it may bring out others (a parameter then missing).
    std::set<std::string> said;
    // Warnings are compared by their text, which names parameter and value: the same complaint
    // about another parameter counts as a new one.
    for (const Warning& w : warnings) said.insert(w.text);
    const auto serious = [](const std::vector<Warning>& ws) { return std::count_if(ws.begin(), ws.end(), Serious); };
    // Points into candidates, which must not grow or shrink from here on.
    const Mending* best = nullptr;
    std::vector<Warning> best_warnings;
    for (const Mending& candidate : candidates) {
        if (candidate.shift && faulty_ranges.empty()) continue;
        DecodedList mended;
        std::string error;
        // A list the session cannot decode is no explanation; its error text is dropped with it.
        if (!DecodeList(session, "check", candidate.list, mended, error)) continue;
        // One repaired range is enough, even when both were faulty.
        if (candidate.shift && std::none_of(faulty_ranges.begin(), faulty_ranges.end(), [&](std::size_t r) {
                return WellFormedRange(mended, kLimitPairs[r][0], kLimitPairs[r][1]);
            })) {
            continue;
        }
        // The CheckList without a session, on purpose: a mended list is not mended again, which
        // would recurse.
        std::vector<Warning> left = CheckList(mended, references_known);
        const bool explained =
            serious(left) < serious(warnings) &&
            std::all_of(left.begin(), left.end(), [&](const Warning& w) { return !Serious(w) || said.count(w.text) > 0; });
        // Fewest serious warnings win, then fewest in all. If one candidate leaves 1 serious of 4
        // and another 1 serious of 2, the second wins; on a full tie the earlier candidate stays.
        if (explained && (best == nullptr || serious(left) < serious(best_warnings) ||
                          (serious(left) == serious(best_warnings) && left.size() < best_warnings.size()))) {
            best = &candidate;
            best_warnings = std::move(left);
        }
    }
    if (best == nullptr) return warnings;
    // The original warnings give way to the explanation and to what the mended list still has to
    // say, so the positions and values that follow are those of the mended list.
    std::vector<Warning> result = {Warning{Check::Shifted, "", best->text + "; the list mended: " + best->list}};
    result.insert(result.end(), best_warnings.begin(), best_warnings.end());
    return result;
}

// Returns the number of warning lines written to `out`. A plugin that does not open gives 0 and no
// output.
int PrintScenarioWarnings(const std::string& plugin_path, const Scenario& scenario, std::FILE* out) {
    PluginSession session;
    std::string error;
    if (!session.Open(plugin_path, error)) return 0;
    // The names go in before any list is decoded, which is what lets CheckList be called below
    // with references_known true.
    for (const SignalDef& s : scenario.signals) session.tables().signals.push_back({s.name, s.function});
    for (const CharacteristicDef& c : scenario.characteristics) {
        session.tables().characteristics.push_back({c.name, c.table});
    }
    const double max_step = step::MaxStepOf(scenario.solver);
    // Many instances of a large network share their list: each list is decoded, and each
    // list between each pair of masses swept, once.
    std::map<std::string, DecodedList> decoded_lists;
    // The reduced mass is part of the key because the step bound depends on it as well as on the
    // list. The key never holds NaN, which would break the map's order: the test before the lookup
    // keeps it out.
    std::map<std::pair<std::string, double>, Dynamics> dynamics;
    const NodeMasses node_masses(scenario);
    int count = 0;
    for (const ElementDef& def : scenario.elements) {
        if (def.kind != ElementKind::Rigidity) continue;
        std::string list;
        ScenarioError problem;
        // An element whose list cannot be put together or decoded is passed over here without a
        // line of its own.
        if (!ParameterListOf(def, session, list, problem)) continue;
        auto found = decoded_lists.find(list);
        if (found == decoded_lists.end()) {
            DecodedList decoded;
            if (!DecodeList(session, def.name, list, decoded, error)) continue;
            found = decoded_lists.emplace(list, std::move(decoded)).first;
        }
        // References into a std::map stay valid when later elements add entries.
        const DecodedList& decoded = found->second;
        std::vector<std::string> texts;
        for (const Warning& w : CheckList(session, decoded, true)) texts.push_back(w.text);
        double m1 = 0.0;
        double m2 = 0.0;
        node_masses.PinMasses(def, m1, m2);
        const double reduced = ReducedMass(m1, m2);
        const bool stamped = decoded.laws.stiffness_in_matrix && decoded.laws.damping_in_matrix;
        // The step bound is examined when stiffness or damping is left out of the matrix. The mass
        // must be positive and finite, as ContactDynamics has no moving mass to work with
        // otherwise.
        if (!stamped && reduced > 0.0 && std::isfinite(reduced)) {
            const auto key = std::make_pair(list, reduced);
            auto d = dynamics.find(key);
            if (d == dynamics.end()) {
                SweepSettings settings;
                settings.points = 200;
                SweepResult sweep;
                // After a failed sweep `d` stays at the end of the map, and the step check below
                // is skipped for this element.
                if (RunSweep(session, def.name, list, settings, sweep, error)) {
                    d = dynamics.emplace(key, ContactDynamics(decoded, sweep, reduced)).first;
                }
            }
            if (d != dynamics.end() && d->second.step_bound > 0.0 && max_step > d->second.step_bound) {
                // An infinite mass stands for a pin that cannot move and is named so in the
                // message.
                auto mass = [](double m) { return std::isinf(m) ? std::string("a held pin") : WithUnit(m, "kg"); };
                const std::string& range = d->second.bound_range;
                // bound_range comes in two wordings: one that begins with "the " reads "over the
                // ... of DS", any other "of its ...".
                const std::string where = range.rfind("the ", 0) == 0 ? "over " + range + " of DS" : "of its " + range;
                char text[400];
                // snprintf cuts the text off at the size of the buffer and still ends it with a
                // zero, so a long range name cannot write past the end.
                std::snprintf(text, sizeof text,
                              "max_step = %.3g s is above the step bound %.3g s %s (between %s and %s): a "
                              "longer step fails and is halved; set max_step <= %.3g s (tevrak-host explain --from "
                              "shows the figures)",
                              max_step, d->second.step_bound, where.c_str(), mass(m1).c_str(), mass(m2).c_str(),
                              d->second.step_bound);
                texts.push_back(text);
            }
        }
        // Elements that share a list each get their own lines, as the repetition test in Add works
        // within one list.
        for (const std::string& text : texts) {
            std::fprintf(out, "tevrak-host: warning: rigidity element '%s': %s\n", def.name.c_str(), text.c_str());
            ++count;
        }
    }
    return count;
}

}  // namespace tevrak_host::design
