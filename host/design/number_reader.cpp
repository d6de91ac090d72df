/*
 * Finds out how the element reads number texts by creating probe instances and reading their
 * outputs. NumberReader::Read does this work; UnitLetters and ShortestTexts build candidate texts,
 * pass them to Read in one batch and interpret the readings. The slot pairs that Read needs are
 * searched for on first use and kept in the reader, as are the unit letters, so repeated questions
 * to one reader cost fewer creates.
 */
#include "design/number_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "session/element_instance.h"

namespace tevrak_host::design {

namespace {

using SlotPair = NumberReader::SlotPair;

// The values of every slot after a create with `list`, NaN where no output reports it.
bool ValuesAfterCreate(PluginSession& session, const std::string& list, std::vector<double>& values,
                       std::vector<int>* indices, std::string& error) {
    // The probe lives for this call; what outlasts it are the values and, where asked for, the
    // output indices. An index of 0 or less counts as no output and leaves NaN in `values`.
    ElementInstance probe(session, "NUMBER_PROBE", list);
    if (!probe.Create(error)) return false;
    const std::vector<std::string>& names = session.parameter_names();
    values.assign(names.size(), std::nan(""));
    if (indices != nullptr) indices->assign(names.size(), 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int index = probe.OutputIndex(names[i]);
        double value = 0.0;
        if (index > 0 && probe.OutputValue(index, value)) values[i] = value;
        if (indices != nullptr) (*indices)[i] = index;
    }
    return true;
}

std::string Repeated(const std::string& item, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += (i > 0 ? "," : "") + item;
    return list;
}

// The pairs of wide slots, found by handing the element numbers far beyond any bound.
bool WidePairs(PluginSession& session, std::vector<SlotPair>& pairs, std::string& error) {
    // Three creates tell the slots apart: an empty list shows the defaults, and the two extreme
    // lists show how far down and up a slot lets a number go.
    const std::size_t count = session.parameter_names().size();
    std::vector<double> defaults;
    std::vector<double> lower;
    std::vector<double> upper;
    std::vector<int> indices;
    if (!ValuesAfterCreate(session, "", defaults, &indices, error) ||
        !ValuesAfterCreate(session, Repeated("-1e300", count), lower, nullptr, error) ||
        !ValuesAfterCreate(session, Repeated("1e300", count), upper, nullptr, error)) {
        return false;
    }
    std::vector<std::size_t> zeros;
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < count; ++i) {
        // The condition is written as a negation so that NaN, from a slot without an output, fails
        // the comparisons and is skipped.
        if (!(lower[i] <= -kWidestBound && upper[i] >= kWidestBound)) continue;
        (defaults[i] == 0.0 ? zeros : others).push_back(i);
    }
    // Each pair joins a slot whose default is 0 with one whose default is not, so no single number
    // can equal both. Five of the first kind and three of the second give three pairs.
    pairs.clear();
    for (std::size_t k = 0; k < zeros.size() && k < others.size(); ++k) {
        const std::size_t a = zeros[k];
        const std::size_t b = others[k];
        pairs.push_back(SlotPair{a, b, indices[a], indices[b], defaults[a], defaults[b]});
    }
    if (pairs.empty()) {
        error = "the plug-in has no two wide parameter slots with different defaults to read numbers in";
        return false;
    }
    return true;
}

// An empty item would mean the default, a comma would start a new item and shift those after it,
// and a NUL ends a C string.
bool Readable(const std::string& text) {
    return !text.empty() && text.find(',') == std::string::npos && text.find('\0') == std::string::npos;
}

// %g drops trailing zeros, so 1.5 gives "1.5" for 2 to 17 digits alike, while 1000 gives "1e+03"
// at one digit and "1000" at four. The longest result, with 17 digits and an exponent, is well
// under 48 characters.
std::string Formatted(double value, int digits) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

}  // namespace

bool NumberReader::Read(const std::vector<std::string>& texts, std::vector<std::optional<double>>& values,
                        std::string& error) {
    values.assign(texts.size(), std::nullopt);
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (Readable(texts[i])) pending.push_back(i);
    }
    if (pending.empty()) return true;
    if (pairs_.empty() && !WidePairs(session_, pairs_, error)) return false;
    const std::vector<SlotPair>& pairs = pairs_;
    const std::size_t count = session_.parameter_names().size();
    // Each create tests as many texts as there are pairs: 34 pending texts over 3 pairs take 12
    // creates, the last with a single text. Slots outside the pairs stay empty and keep their
    // defaults.
    for (std::size_t start = 0; start < pending.size(); start += pairs.size()) {
        std::vector<std::string> items(count);
        const std::size_t chunk = std::min(pairs.size(), pending.size() - start);
        for (std::size_t k = 0; k < chunk; ++k) {
            items[pairs[k].a] = texts[pending[start + k]];
            items[pairs[k].b] = texts[pending[start + k]];
        }
        std::string list;
        for (std::size_t i = 0; i < items.size(); ++i) list += (i > 0 ? "," : "") + items[i];
        ElementInstance probe(session_, "NUMBER_PROBE", list);
        if (!probe.Create(error)) return false;
        for (std::size_t k = 0; k < chunk; ++k) {
            double a = 0.0;
            double b = 0.0;
            if (!probe.OutputValue(pairs[k].output_a, a) || !probe.OutputValue(pairs[k].output_b, b)) {
                error = "the plug-in does not report the values of its parameters";
                return false;
            }
            // Both defaults: the text is no number (no number reads as two values).
            if (a == pairs[k].default_a && b == pairs[k].default_b) continue;
            // A text that reads as one of the defaults still gets here: with defaults 0 and 1, "0"
            // gives 0 in both slots, and the second differs from its default.
            values[pending[start + k]] = a;
        }
    }
    return true;
}

bool NumberReader::UnitLetters(std::map<char, double>& letters, std::string& error) {
    if (!letters_known_) {
        std::vector<std::string> texts;
        std::vector<char> candidates;
        // Staying below 128 keeps the argument valid for isalpha and the candidate a plain ASCII
        // char.
        for (int c = 0; c < 128; ++c) {
            if (std::isalpha(c) == 0) continue;
            candidates.push_back(static_cast<char>(c));
            texts.push_back(std::string("1") + static_cast<char>(c));
        }
        std::vector<std::optional<double>> values;
        if (!Read(texts, values, error)) return false;
        letters_.clear();
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (values[i].has_value()) letters_[candidates[i]] = *values[i];
        }
        // Set after a successful Read, so a failed attempt is repeated on the next call instead of
        // leaving an empty map as the answer.
        letters_known_ = true;
    }
    letters = letters_;
    return true;
}

bool NumberReader::ShortestTexts(const std::vector<double>& values, std::vector<std::string>& texts,
                                 std::string& error) {
    texts.assign(values.size(), std::string());
    std::vector<std::string> candidates;
    for (double value : values) {
        // Each value owns 17 consecutive candidates, with N digits at index i * 17 + N - 1: for i
        // = 2 they are 34 to 50. The loop below relies on this layout.
        for (int digits = 1; digits <= 17; ++digits) candidates.push_back(Formatted(value, digits));
    }
    std::vector<std::optional<double>> read;
    if (!Read(candidates, read, error)) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        // The gap to the next larger double, times kCloseUlps. For 1.5 the gap is about 2.2e-16,
        // so a reading within about 8.9e-16 stands for the value.
        const double close = kCloseUlps * (std::nextafter(std::fabs(v), INFINITY) - std::fabs(v));
        double nearest = INFINITY;
        std::string nearest_text;
        for (std::size_t k = 0; k < 17; ++k) {
            const std::optional<double>& r = read[i * 17 + k];
            // The sign bit is compared as well because 0.0 and -0.0 are equal in distance: -0.0
            // needs a reading that is itself negative zero.
            if (!r.has_value() || std::signbit(*r) != std::signbit(v)) continue;
            const double distance = std::fabs(*r - v);
            const bool stands = v == 0.0 ? distance == 0.0 : distance <= close;
            // Candidates run from few digits to many, so the first that stands is the one with the
            // fewest digits.
            if (stands) {
                texts[i] = candidates[i * 17 + k];
                break;
            }
            if (distance < nearest) {
                nearest = distance;
                nearest_text = candidates[i * 17 + k];
            }
        }
        // No candidate came close enough: the nearest reading is used, the one with fewer digits
        // on a tie. With no usable reading nearest_text is empty, which callers take as "not
        // readable".
        if (texts[i].empty()) texts[i] = nearest_text;
    }
    return true;
}

bool NumberReader::ShortestText(double value, std::string& text, std::string& error) {
    std::vector<std::string> texts;
    if (!ShortestTexts({value}, texts, error)) return false;
    text = texts.front();
    return true;
}

char UnitLetterOf(const std::string& text, const std::map<char, double>& letters) {
    // Trailing spaces are skipped; a text that is empty or all spaces has no last character and
    // gives 0.
    std::size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos) return 0;
    const char last = text[end];
    return letters.count(last) > 0 ? last : 0;
}

}  // namespace tevrak_host::design
