// The points of a frequency or amplitude axis, written MIN:MAX:N[:log]: N points from MIN
// to MAX, evenly or (with :log) in equal ratios.
#ifndef TEVRAK_HOST_FREQUENCY_RANGE_H
#define TEVRAK_HOST_FREQUENCY_RANGE_H

#include <string>
#include <utility>
#include <vector>

namespace tevrak_host::frequency {

inline constexpr double kPi = 3.14159265358979323846;

struct PointRange {
    double min = 0.0;
    double max = 0.0;
    int count = 0;
    bool log = false;
    std::vector<double> Values() const;
};

// Ticks at 1, 2 and 5 of each decade within a log range of less than two decades (a
// plot's automatic ticks show at most one there), as (label, value); none otherwise.
std::vector<std::pair<std::string, double>> LogTicks(const PointRange& range);

// Reads MIN:MAX:N[:log] with numbers as the other options read them (1e3, 0.5); refuses
// an empty range (MIN above MAX, N below 1, N = 1 with MIN below MAX), more than 100000
// points and a log range that does not start above 0 (`positive`: MIN must be above 0).
bool ParseRange(const std::string& text, bool positive, PointRange& range, std::string& error);

}  // namespace tevrak_host::frequency

#endif
