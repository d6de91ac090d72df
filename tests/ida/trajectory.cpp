/*
 * Turns runs into tables of named columns and compares them, whichever solver they came from. CSV
 * text is parsed into a Trajectory whose column 0 is the time, and it can be written back without
 * loss of digits. Two analyses work on such tables by column name: one follows DS against the
 * limits of each tracked range and lists where the region changes, the other interpolates one run
 * at the times of another and finds the largest gap. Both report a missing column through `error`
 * and a false return. The interpolation needs rows in ascending time.
 */
#include "trajectory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "csv_table.h"

namespace tevrak_ida {

namespace {

std::string Shortest(double value) {
    char text[40];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

// The result is signed so that -1 can mean "no such column"; callers must test for it before
// casting to an index. If a name occurs twice, the first column wins.
long Trajectory::Column(const std::string& name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<long>(i);
    }
    return -1;
}

// The column index is not checked, so it must be valid for every row.
std::vector<double> Trajectory::Values(std::size_t column) const {
    std::vector<double> values;
    values.reserve(rows.size());
    for (const std::vector<double>& row : rows) values.push_back(row[column]);
    return values;
}

// The target is emptied first and filled only after the checks, so a failed parse leaves an empty
// trajectory and not the previous one. The time is required in front because the rest of the code
// reads it as row[0].
bool ParseCsv(const std::string& text, Trajectory& trajectory, std::string& error) {
    trajectory = Trajectory{};
    tevrak_csv::CsvTable table;
    if (!tevrak_csv::ParseCsv(text, table, error)) return false;
    if (table.names.empty() || table.names[0] != "time") {
        error = "the first column is not the time";
        return false;
    }
    trajectory.names = std::move(table.names);
    trajectory.units = std::move(table.units);
    trajectory.rows = std::move(table.rows);
    return true;
}

bool ReadCsv(const std::string& path, Trajectory& trajectory, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read '" + path + "'";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!ParseCsv(text.str(), trajectory, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// The header has the form "name [unit]", as in "shaft.v [m/s]". The list of units may be shorter
// than the names, and a column without a unit gets no brackets.
std::string CsvText(const Trajectory& trajectory) {
    std::string out;
    for (std::size_t i = 0; i < trajectory.names.size(); ++i) {
        if (i > 0) out += ',';
        out += trajectory.names[i];
        if (i < trajectory.units.size() && !trajectory.units[i].empty()) out += " [" + trajectory.units[i] + "]";
    }
    out += '\n';
    for (const std::vector<double>& row : trajectory.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += ',';
            out += Shortest(row[i]);
        }
        out += '\n';
    }
    return out;
}

bool RegionChanges(const Trajectory& trajectory, const std::vector<TrackedRanges>& ranges,
                   std::vector<RegionChange>& changes, std::string& error) {
    changes.clear();
    // One watch follows one range of one instance. The column numbers are looked up once, before
    // the rows are walked, and `region` carries the region at the previous point.
    struct Watch {
        const TrackedRanges* ranges;
        bool second_step;
        long ds, dv, lower, upper;
        int region;
    };
    std::vector<Watch> watches;
    for (const TrackedRanges& r : ranges) {
        for (const bool second_step : {false, true}) {
            if (!(second_step ? r.second_step : r.backlash)) continue;
            const std::string prefix = r.instance + ".";
            Watch w{&r, second_step, trajectory.Column(prefix + "DS"), trajectory.Column(prefix + "DV"),
                    trajectory.Column(prefix + (second_step ? "DSSTPL" : "DSBKLL")),
                    trajectory.Column(prefix + (second_step ? "DSSTPU" : "DSBKLU")), 0};
            // The names must stay in the same order as `columns` below, since the index of a
            // missing column picks the name for the message.
            const std::string needed[] = {"DS", "DV", second_step ? "DSSTPL" : "DSBKLL", second_step ? "DSSTPU" : "DSBKLU"};
            const long columns[] = {w.ds, w.dv, w.lower, w.upper};
            for (std::size_t c = 0; c < 4; ++c) {
                if (columns[c] < 0) {
                    error = "no column " + prefix + needed[c] + " (record " + prefix + "DS, DV and the limits of " +
                            "the ranges to compare the region changes)";
                    return false;
                }
            }
            watches.push_back(w);
        }
    }
    // A region change is noted where it first shows; changes of different ranges at one
    // point are listed backlash first, instance by instance.
    for (std::size_t k = 0; k < trajectory.rows.size(); ++k) {
        const std::vector<double>& row = trajectory.rows[k];
        for (Watch& w : watches) {
            const int region = RangeRegion(row[static_cast<std::size_t>(w.ds)], row[static_cast<std::size_t>(w.lower)],
                                           row[static_cast<std::size_t>(w.upper)]);
            // The first point only sets the starting region. With regions 0, 0, 1, 1, 0 at
            // successive points, changes are noted at the third and the fifth. The time is that of
            // the point where the new region shows, not an interpolated crossing.
            if (k > 0 && region != w.region) {
                changes.push_back(RegionChange{row[0], w.ranges->instance, w.second_step, w.region, region,
                                               row[static_cast<std::size_t>(w.dv)]});
            }
            w.region = region;
        }
    }
    return true;
}

// "backlash" is padded to the width of "second step" so that the listed changes line up.
std::string RegionChangeText(const RegionChange& change) {
    char text[160];
    std::snprintf(text, sizeof text, "t = %.9f s  %s %s %s -> %s", change.time, change.instance.c_str(),
                  change.second_step ? "second step" : "backlash   ", RegionName(change.from), RegionName(change.to));
    return text;
}

bool LargestDifference(const Trajectory& points, const Trajectory& dense, const std::string& value,
                       const std::string& derivative, Difference& difference, std::string& error) {
    difference = Difference{};
    const long pv = points.Column(value);
    const long dvalue = dense.Column(value);
    // -1 selects linear interpolation. Only `dense` needs the derivative column, as `points` is
    // never interpolated.
    const long dderivative = derivative.empty() ? -1 : dense.Column(derivative);
    if (pv < 0 || dvalue < 0 || (!derivative.empty() && dderivative < 0)) {
        error = "no column '" + (pv < 0 || dvalue < 0 ? value : derivative) + "' to compare";
        return false;
    }
    const std::size_t c = static_cast<std::size_t>(dvalue);
    const std::vector<double> times = dense.Values(0);
    for (const std::vector<double>& row : dense.rows) difference.peak = std::fmax(difference.peak, std::fabs(row[c]));
    // A single row spans no interval, so nothing is compared; the peak is already set.
    if (times.size() < 2) return true;
    for (const std::vector<double>& row : points.rows) {
        const double t = row[0];
        // Nothing is extrapolated: points outside the time span of `dense` do not count.
        if (t < times.front() || t > times.back()) continue;
        // The interval [t0, t1] of `dense` that holds t.
        std::size_t i1 = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
        // The search gives the first row not earlier than t. With times 0, 1, 2, a point at 1.5
        // gives 2 and uses rows 1 and 2, while a point at 0 gives 0 and is moved to 1 so that row
        // i0 exists.
        if (i1 == 0) i1 = 1;
        const std::size_t i0 = i1 - 1;
        const std::vector<double>& a = dense.rows[i0];
        const std::vector<double>& b = dense.rows[i1];
        const double h = b[0] - a[0];
        double interpolated = 0.0;
        // This happens when `dense` begins with two rows at one time and t is that time; dividing
        // by h would fail, so the later row is taken.
        if (!(h > 0.0)) {
            interpolated = b[c];
        } else {
            const double s = (t - a[0]) / h;
            if (dderivative >= 0) {
                const std::size_t d = static_cast<std::size_t>(dderivative);
                // Cubic Hermite weights: the curve meets both values and both slopes. The slopes
                // are per second while s runs from 0 to 1, hence the factor h. For values 0 and 4
                // with slopes 0 and 4 over h = 2, the middle gives 0.5 * 4 - 0.125 * 2 * 4 = 1,
                // where a straight line would give 2.
                const double h00 = (1.0 + 2.0 * s) * (1.0 - s) * (1.0 - s);
                const double h10 = s * (1.0 - s) * (1.0 - s);
                const double h01 = s * s * (3.0 - 2.0 * s);
                const double h11 = s * s * (s - 1.0);
                interpolated = h00 * a[c] + h10 * h * a[d] + h01 * b[c] + h11 * h * b[d];
            } else {
                interpolated = a[c] + s * (b[c] - a[c]);
            }
        }
        const double gap = std::fabs(row[static_cast<std::size_t>(pv)] - interpolated);
        // An equal gap does not replace the earlier one, so the time reported is that of its first
        // occurrence.
        if (!(gap <= difference.largest)) {
            difference.largest = gap;
            difference.time = t;
        }
    }
    return true;
}

}  // namespace tevrak_ida
