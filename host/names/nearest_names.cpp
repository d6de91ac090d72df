/*
 * Suggests known names for a mistyped one and words the suggestion for an error message.
 * NearestOrKnown asks NearestNames for candidates, which tries equality without case first and
 * EditDistance on lower-cased texts second, and DidYouMean turns the result into text. An empty
 * result at one stage leads to the next fallback.
 */
#include "names/nearest_names.h"

#include <algorithm>
#include <cctype>

namespace tevrak_host {

namespace {

std::string Lower(std::string text) {
    // The cast to unsigned char is needed: std::tolower is undefined for negative values, which
    // bytes beyond ASCII give where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::size_t EditDistance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    // Three rows of the table: i - 2, i - 1 and i.
    std::vector<std::size_t> before(m + 1), previous(m + 1), row(m + 1);
    // Row 0: reaching the first j letters of b from nothing takes j additions.
    for (std::size_t j = 0; j <= m; ++j) previous[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + change});
            // Swapped neighbours cost one edit on top of the state two rows and two columns back:
            // for "ab" and "ba" at i = j = 2 that is before[0] + 1 = 1, where plain changes give
            // 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // Rotates the rows without copying: `previous` becomes the row just filled, `before` the
        // one above it, and `row` an old buffer to overwrite.
        std::swap(before, previous);
        std::swap(previous, row);
    }
    return previous[m];
}

std::vector<std::string> NearestNames(const std::string& name, const std::vector<std::string>& known) {
    constexpr std::size_t kMost = 3;
    std::vector<std::string> nearest;
    if (name.empty()) return nearest;
    const std::string lower = Lower(name);
    auto add = [&nearest](const std::string& k) {
        if (nearest.size() < kMost && std::find(nearest.begin(), nearest.end(), k) == nearest.end()) {
            nearest.push_back(k);
        }
    };
    for (const std::string& k : known) {
        if (Lower(k) == lower) add(k);
    }
    if (!nearest.empty()) return nearest;
    // A third of the letters may be off, one at least: "lod" finds "load", "load" neither
    // "link" nor "guard". A single letter only differs in case.
    const std::size_t limit = name.size() < 2 ? 0 : std::max<std::size_t>(name.size(), 3) / 3;
    // Indices break no ties here; the stable sort keeps equally distant names in the order of
    // `known`.
    std::vector<std::pair<std::size_t, std::size_t>> candidates;  // (distance, index in known)
    for (std::size_t i = 0; i < known.size(); ++i) {
        const std::size_t distance = EditDistance(lower, Lower(known[i]));
        if (distance <= limit) candidates.emplace_back(distance, i);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& candidate : candidates) add(known[candidate.second]);
    return nearest;
}

std::string DidYouMean(const std::vector<std::string>& names) {
    if (names.empty()) return "";
    std::string text = " (did you mean ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Three names read "'a', 'b' or 'c'".
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += "'" + names[i] + "'";
    }
    return text + "?)";
}

std::string NearestOrKnown(const std::string& name, const std::vector<std::string>& known) {
    const std::string hint = DidYouMean(NearestNames(name, known));
    // An empty `name` has no nearest names, so it also gets the list of known ones.
    if (!hint.empty() || known.empty() || known.size() > 10) return hint;
    std::string list;
    for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
    return " (known: " + list + ")";
}

}  // namespace tevrak_host
