// The cases of a study: each varied value (a factor) by the levels or distribution given, and the designs that
// place the cases: the full factorial grid, a Latin hypercube, a Sobol sequence and
// Monte-Carlo sampling. Every number comes from operations IEEE 754 rounds exactly and a
// seeded std::mt19937_64 with the transforms here (not std::'s distributions, which
// differ between standard libraries), so the cases are the same bits on every platform.
#ifndef TEVRAK_HOST_STUDY_DESIGN_H
#define TEVRAK_HOST_STUDY_DESIGN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tevrak_host::study {

enum class DesignKind { Grid, Lhs, Sobol, Mc };
const char* DesignName(DesignKind kind);

// Sobol sequences are built for up to this many factors.
inline constexpr std::size_t kSobolDimensions = 8;

struct Factor {
    enum class Kind {
        Levels,     // A:B:N, N levels from A to B (grid), evenly or on a log scale
        Range,      // A:B, uniform between A and B, or log-uniform (lhs, sobol, mc)
        Normal,     // normal(MEAN,SD)
        Uniform,    // uniform(A,B)
        Lognormal,  // lognormal(MU,SIGMA): the value's logarithm is normal(MU, SIGMA)
    };
    std::string name;  // NAME.KEY
    std::string given;  // as given after NAME.KEY=
    Kind kind = Kind::Levels;
    double a = 0.0;
    double b = 0.0;
    long levels = 0;
    bool log = false;
    std::string unit;  // the SI unit of the value ("m", "N/m"), "" where it is not known
};

// "NAME.KEY=SPEC" for `design`; false with `error` when SPEC is no way to vary a value with that
// design or is empty (A >= B, fewer than two levels, a log scale through zero, SD <= 0).
// `number` reads the numbers of the levels (unit letters, say); plain numbers without one.
using NumberReading = std::function<bool(const std::string& text, double& value)>;
bool ParseFactor(const std::string& argument, DesignKind design, Factor& factor, std::string& error,
                 const NumberReading& number = {});

// The value of a factor at u in (0, 1) (a range, a distribution) or at a level index.
double FactorValue(const Factor& factor, double u);
double LevelValue(const Factor& factor, long level);

// The cases, values[case][factor], case 1 first: the grid's in nested order (the last
// factor fastest), otherwise `cases` of the design. `seed` drives lhs and mc.
bool BuildCases(DesignKind design, const std::vector<Factor>& factors, long cases, std::uint64_t seed,
                std::vector<std::vector<double>>& values, std::string& error);

// The number of the grid's cases (0 when beyond what a study runs).
long GridCases(const std::vector<Factor>& factors);

// Points 1, 2, ... of the Sobol sequence in `dimensions` dimensions (point 0, the
// origin, is left out), each coordinate in (0, 1).
std::vector<std::vector<double>> SobolPoints(std::size_t dimensions, long count);

// Portable natural logarithm and exponential, and the standard normal quantile
// (Acklam's rational approximation, relative error below 1.2e-9).
double PortableLog(double x);
double PortableExp(double x);
double NormalQuantile(double p);

// The uniform number in (0, 1) of 53 random bits.
double UnitInterval(std::uint64_t bits);

}  // namespace tevrak_host::study

#endif
