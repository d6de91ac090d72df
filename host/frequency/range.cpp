/*
 * Reads the text of an axis range, expands it into its points and picks tick labels for short log
 * axes. ParseRange does the checking; Values and LogTicks then work from the stored limits, count
 * and log flag. A log range needs a minimum above 0 before Values can form its ratios.
 */
#include "frequency/range.h"

#include <cmath>
#include <cstdlib>

#include "io/number_text.h"

namespace tevrak_host::frequency {

namespace {

constexpr int kMostPoints = 100000;

// The whole text must be consumed, so "1e3" passes and "10Hz" does not. Overflow, infinity and NaN
// fail the finite test. The value is overwritten even when the result is false.
bool ReadNumber(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(value);
}

}  // namespace

std::vector<double> PointRange::Values() const {
    std::vector<double> values;
    for (int i = 0; i < count; ++i) {
        const double share = count > 1 ? static_cast<double>(i) / (count - 1) : 0.0;
        // The last point is max itself, so rounding in the power cannot shift it. From 1 to 100 in
        // 3 points this gives 1, 10, 100 with log and 1, 50.5, 100 without.
        values.push_back(i == count - 1 ? max
                         : log         ? min * std::pow(max / min, share)
                                       : min + (max - min) * share);
    }
    return values;
}

std::vector<std::pair<std::string, double>> LogTicks(const PointRange& range) {
    std::vector<std::pair<std::string, double>> tics;
    if (!range.log || !(range.max < 100.0 * range.min) || !(range.min > 0.0)) return tics;
    // Starts at the decade at or below min: for 20 to 500 it starts at 10, skips 10 itself, and
    // yields 20, 50, 100, 200 and 500.
    for (double decade = std::pow(10.0, std::floor(std::log10(range.min))); decade <= range.max; decade *= 10.0) {
        for (const double m : {1.0, 2.0, 5.0}) {
            const double f = m * decade;
            if (f < range.min * (1 - 1e-9) || f > range.max * (1 + 1e-9)) continue;
            tics.emplace_back(ShortNumberText(f), f);
        }
    }
    return tics;
}

bool ParseRange(const std::string& text, bool positive, PointRange& range, std::string& error) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    // Empty pieces are kept, so "1::5" splits into "1", "" and "5" and is refused by ReadNumber.
    for (std::size_t colon = text.find(':'); ; colon = text.find(':', from)) {
        parts.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    double count = 0.0;
    const bool shaped = (parts.size() == 3 || (parts.size() == 4 && parts[3] == "log"));
    if (!shaped || !ReadNumber(parts[0], range.min) || !ReadNumber(parts[1], range.max) ||
        !ReadNumber(parts[2], count) || count != std::floor(count)) {
        error = "takes MIN:MAX:N or MIN:MAX:N:log (numbers like 1e3, N a whole number), not '" + text + "'";
        return false;
    }
    range.log = parts.size() == 4;
    if (count < 1 || range.min > range.max || (count == 1 && range.min < range.max)) {
        error = "'" + text + "' is an empty range: give MIN no larger than MAX and N of 1 or more (1 only when MIN = MAX)";
        return false;
    }
    // Must come before the cast to int below, which a huge count would overflow.
    if (count > kMostPoints) {
        error = "'" + text + "' asks for more than " + std::to_string(kMostPoints) + " points";
        return false;
    }
    if ((positive || range.log) && !(range.min > 0.0)) {
        error = "'" + text + "' must start above 0" + std::string(range.log ? " (a log range)" : "");
        return false;
    }
    range.count = static_cast<int>(count);
    return true;
}

}  // namespace tevrak_host::frequency
