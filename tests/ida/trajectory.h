// A trajectory as a table of named columns over the accepted points of a run, the same
// for both solvers: the IDA driver fills it directly, the reference host's CSV is read
// into it. On it: the backlash and second-step region changes, and the difference of one
// run's points from another run interpolated there.
#ifndef TEVRAK_TESTS_IDA_TRAJECTORY_H
#define TEVRAK_TESTS_IDA_TRAJECTORY_H

#include <string>
#include <vector>

#include "solver/simulation.h"

namespace tevrak_ida {

struct Trajectory {
    std::vector<std::string> names;  // "time", "motor.v", "gear.DS", ... (without units)
    std::vector<std::string> units;  // one per name, "" when none
    std::vector<std::vector<double>> rows;

    // Index of the named column, or -1.
    long Column(const std::string& name) const;
    std::vector<double> Values(std::size_t column) const;
};

// The CSV the reference host writes: a header of names with units in brackets
// ("time [s],motor.v [m/s],..."), then one row of numbers per accepted point.
bool ParseCsv(const std::string& text, Trajectory& trajectory, std::string& error);
bool ReadCsv(const std::string& path, Trajectory& trajectory, std::string& error);
// The same format, every number in its shortest text that reads back to the same value.
std::string CsvText(const Trajectory& trajectory);

// Which ranges of an instance the element tracks (decided at the start of a run).
struct TrackedRanges {
    std::string instance;
    bool backlash = false;
    bool second_step = false;
};

// Regions of a position difference against a range, as the reference host names them.
using tevrak_host::RangeRegion;
using tevrak_host::RegionName;

struct RegionChange {
    double time = 0.0;  // the first accepted point in the new region
    std::string instance;
    bool second_step = false;
    int from = 0;
    int to = 0;
    double dv = 0.0;  // DV at that point
};

// The region changes between consecutive points, from the columns INSTANCE.DS,
// INSTANCE.DV and the limits INSTANCE.DSBKLU, DSBKLL, DSSTPU, DSSTPL. False with `error`
// when a column is missing.
bool RegionChanges(const Trajectory& trajectory, const std::vector<TrackedRanges>& ranges,
                   std::vector<RegionChange>& changes, std::string& error);
std::string RegionChangeText(const RegionChange& change);

// The largest difference of column `value` of `points`, at each of its points, from the same
// column of `dense` interpolated there: cubic Hermite when `derivative` names the column of
// its time derivative in `dense`, linear otherwise. Points outside the time span of `dense`
// are skipped. False with `error` when a column is missing.
struct Difference {
    double largest = 0.0;
    double time = 0.0;       // where it occurs
    double peak = 0.0;       // the largest |value| of `dense`
};
bool LargestDifference(const Trajectory& points, const Trajectory& dense, const std::string& value,
                       const std::string& derivative, Difference& difference, std::string& error);

}  // namespace tevrak_ida

#endif
