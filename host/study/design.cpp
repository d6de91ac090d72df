/*
 * Turns the varied values of a study into a table with one row per case. ParseFactor reads an
 * argument NAME.KEY=SPEC into a Factor; BuildCases then either counts through the levels of a grid
 * or draws points of the unit cube and maps each coordinate through FactorValue. Logarithm,
 * exponential, normal quantile, bounded integers and the shuffle are written out here instead of
 * taken from the runtime, whose results may differ between platforms for the same seed. Failures
 * come back as false with a message in error.
 */
#include "study/design.h"

#include <array>
#include <charconv>
#include <cmath>
#include <random>

#include "io/quantity_text.h"

namespace tevrak_host::study {

namespace {

constexpr long kMostCases = 10000000;  // a study beyond this is surely a mistake

// ln 2 in two parts: the high one has few bits, so k * kLn2High is exact for the k here.
constexpr double kLn2High = 6.93147180369123816490e-01;
constexpr double kLn2Low = 1.90821492927058770002e-10;

bool Number(const std::string& text, double& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && *begin == ' ') ++begin;
    while (end > begin && end[-1] == ' ') --end;
    // The number must fill the whole text between the outer spaces, so "1.5x" fails, as do "inf"
    // and "nan". value may have been overwritten even when the result is false.
    const std::from_chars_result read = std::from_chars(begin, end, value);
    return read.ec == std::errc() && read.ptr == end && std::isfinite(value);
}

// "name(A,B)": the name and the two numbers; false when the text is not of that form.
bool Distribution(const std::string& text, std::string& name, double& a, double& b, const NumberReading& number) {
    const std::size_t open = text.find('(');
    if (open == std::string::npos || text.empty() || text.back() != ')') return false;
    name = text.substr(0, open);
    // The name is not checked here, so that ParseFactor can report an unknown one. A wrong count
    // of arguments or a bad number gives false, and ParseFactor then tries the text as A:B.
    const std::vector<std::string> args = SplitAt(text.substr(open + 1, text.size() - open - 2), ',');
    return args.size() == 2 && number(args[0], a) && number(args[1], b);
}

// Bounded random integers in [0, n) without the bias of a plain modulo.
std::uint64_t Below(std::mt19937_64& random, std::uint64_t n) {
    // Unsigned wrap-around makes this 2^64 mod n. Dropping the draws below it leaves a multiple of
    // n values, so each remainder is equally likely: for n = 3 the threshold is 1 and only x = 0
    // is drawn again. n must not be 0.
    const std::uint64_t threshold = (0 - n) % n;
    for (;;) {
        const std::uint64_t x = random();
        if (x >= threshold) return x % n;
    }
}

// Joe and Kuo's primitive polynomials and initial direction numbers (their set of
// 21201 dimensions), for dimensions 2 to 8: degree s, coefficients a, m_1 .. m_s.
struct SobolPolynomial {
    unsigned s;
    unsigned a;
    // Only the first s entries are read; the zeros after them are padding.
    std::array<std::uint32_t, 5> m;
};
constexpr std::array<SobolPolynomial, kSobolDimensions - 1> kSobolPolynomials = {{
    {1, 0, {1, 0, 0, 0, 0}},
    {2, 1, {1, 3, 0, 0, 0}},
    {3, 1, {1, 3, 1, 0, 0}},
    {3, 2, {1, 1, 1, 0, 0}},
    {4, 1, {1, 1, 3, 3, 0}},
    {4, 4, {1, 3, 5, 13, 0}},
    {5, 2, {1, 1, 5, 5, 17}},
}};
constexpr unsigned kSobolBits = 32;

}  // namespace

const char* DesignName(DesignKind kind) {
    switch (kind) {
        case DesignKind::Grid: return "grid";
        case DesignKind::Lhs: return "lhs";
        case DesignKind::Sobol: return "sobol";
        case DesignKind::Mc: return "mc";
    }
    return "?";
}

double PortableLog(double x) {
    if (!(x > 0.0) || std::isinf(x)) return std::log(x);  // NaN, -inf, inf: the same everywhere
    int exponent = 0;
    double m = std::frexp(x, &exponent);  // m in [0.5, 1)
    // Moves m into [0.707, 1.414), so that x near 1 gets exponent 0 and its small logarithm is not
    // the difference of two large terms: 1.1 comes from frexp as 0.55 * 2^1 and becomes 1.1 * 2^0.
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        --exponent;
    }
    // log m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172.
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double term = s;
    double sum = 0.0;
    // Sums s + s^3/3 + s^5/5 and so on. s2 is below 0.03, so the terms after k = 41 are far below
    // the last bit.
    for (int k = 1; k <= 41; k += 2) {
        sum += term / static_cast<double>(k);
        term *= s2;
    }
    const double e = static_cast<double>(exponent);
    return e * kLn2High + (2.0 * sum + e * kLn2Low);
}

double PortableExp(double x) {
    if (std::isnan(x)) return x;
    // Beyond these limits the result overflows or rounds to 0; leaving early also keeps k small
    // enough for the exact product and the cast to int.
    if (x > 709.8) return HUGE_VAL;
    if (x < -745.2) return 0.0;
    // Splits x into k ln 2 + r with the nearest whole k, so that the series for e^r converges
    // fast. For x = 1, k is 1 and r is 0.307; the sum 1.359 times 2^1 gives 2.718.
    const double k = std::floor(x / (kLn2High + kLn2Low) + 0.5);
    const double r = (x - k * kLn2High) - k * kLn2Low;  // |r| <= 0.35
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n <= 24; ++n) {
        term *= r / static_cast<double>(n);
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

double NormalQuantile(double p) {
    if (!(p > 0.0 && p < 1.0)) return p == 0.0 ? -HUGE_VAL : p == 1.0 ? HUGE_VAL : std::nan("");
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                               1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01,  -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                               -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    constexpr double kLow = 0.02425;
    auto tail = [&](double q) {
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
               ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
    };
    // The tails use a rational function of sqrt(-2 ln p), the middle one that is odd in p - 0.5.
    // The upper tail mirrors the lower: 0.01 gives about -2.326 and 0.99 about +2.326.
    if (p < kLow) return tail(std::sqrt(-2.0 * PortableLog(p)));
    if (p > 1.0 - kLow) return -tail(std::sqrt(-2.0 * PortableLog(1.0 - p)));
    const double q = p - 0.5;
    const double r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
}

double UnitInterval(std::uint64_t bits) {
    // Takes the top 53 bits, as many as a double holds, and scales by 2^-53. The added half turns
    // a draw of 0 into 2^-54, for which NormalQuantile stays finite.
    return (static_cast<double>(bits >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

bool ParseFactor(const std::string& argument, DesignKind design, Factor& factor, std::string& error,
                 const NumberReading& reading) {
    const NumberReading number = reading ? reading : NumberReading(Number);
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) {
        error = "--vary '" + argument + "' is not NAME.KEY=SPEC";
        return false;
    }
    // Filled in step by step from here on, so after a false result the factor may be half set.
    factor = Factor{};
    factor.name = argument.substr(0, equals);
    factor.given = argument.substr(equals + 1);
    const std::string& given = factor.given;
    const std::string where = "--vary " + argument + ": ";
    std::string name;
    if (Distribution(given, name, factor.a, factor.b, number)) {
        if (design == DesignKind::Grid) {
            error = where + "a grid takes levels A:B:N (or A:B:N:log); distributions are for --design mc, lhs or sobol";
            return false;
        }
        if (name == "normal" || name == "lognormal") {
            factor.kind = name == "normal" ? Factor::Kind::Normal : Factor::Kind::Lognormal;
            if (!(factor.b > 0.0)) {
                error = where + "the standard deviation must be positive";
                return false;
            }
            return true;
        }
        if (name == "uniform") {
            factor.kind = Factor::Kind::Uniform;
            if (!(factor.a < factor.b)) {
                error = where + "the range is empty: uniform(A,B) needs A < B";
                return false;
            }
            return true;
        }
        error = where + "unknown distribution '" + name + "' (normal, uniform, lognormal)";
        return false;
    }
    std::vector<std::string> parts = SplitAt(given, ':');
    // With three parts, "1:10:log" is a range on a log scale; for a grid it has only two parts
    // left after the pop and is refused below.
    if (parts.size() >= 3 && parts.back() == "log") {
        factor.log = true;
        parts.pop_back();
    }
    const bool grid = design == DesignKind::Grid;
    const std::string form = grid ? "A:B:N or A:B:N:log (N levels from A to B)"
                                  : "A:B, A:B:log or a distribution normal(MEAN,SD), uniform(A,B), lognormal(MU,SIGMA)";
    if (parts.size() != (grid ? 3u : 2u) || !number(parts[0], factor.a) || !number(parts[1], factor.b)) {
        error = where + "not a way to vary a value with --design " + DesignName(design) + ": write " + form;
        return false;
    }
    if (!(factor.a < factor.b)) {
        error = where + "the range is empty: A:B needs A < B";
        return false;
    }
    if (factor.log && !(factor.a > 0.0)) {
        error = where + "a log scale needs A > 0";
        return false;
    }
    if (!grid) {
        factor.kind = Factor::Kind::Range;
        return true;
    }
    factor.kind = Factor::Kind::Levels;
    double levels = 0.0;
    // N is read by Number even when the caller supplies its own reading, so it is a plain count.
    // The upper limit keeps the cast to long in range.
    if (!Number(parts[2], levels) || levels != std::floor(levels) || levels < 2.0 || levels > kMostCases) {
        error = where + "the number of levels N must be a whole number, 2 or more";
        return false;
    }
    factor.levels = static_cast<long>(levels);
    return true;
}

double FactorValue(const Factor& factor, double u) {
    switch (factor.kind) {
        // Cuts [0, 1) into equal parts, one per level: with 4 levels u = 0.5 gives level 2.
        // LevelValue clamps a level past the end.
        case Factor::Kind::Levels: return LevelValue(factor, static_cast<long>(u * static_cast<double>(factor.levels)));
        case Factor::Kind::Range:
        case Factor::Kind::Uniform:
            if (factor.log) {
                const double la = PortableLog(factor.a);
                return PortableExp(la + u * (PortableLog(factor.b) - la));
            }
            return factor.a + u * (factor.b - factor.a);
        case Factor::Kind::Normal: return factor.a + factor.b * NormalQuantile(u);
        case Factor::Kind::Lognormal: return PortableExp(factor.a + factor.b * NormalQuantile(u));
    }
    return 0.0;
}

double LevelValue(const Factor& factor, long level) {
    // The ends are returned as given, untouched by the rounding of the arithmetic or of the log
    // and exp. This also keeps steps from being 0 below.
    if (level <= 0) return factor.a;
    if (level >= factor.levels - 1) return factor.b;
    const double steps = static_cast<double>(factor.levels - 1);
    const double i = static_cast<double>(level);
    double value = factor.a + (factor.b - factor.a) * i / steps;
    if (factor.log) {
        const double la = PortableLog(factor.a);
        value = PortableExp(la + (PortableLog(factor.b) - la) * i / steps);
    }
    // To 15 digits, so that the levels of 0.5m:1.4m:4 are 0.0008 and 0.0011, not the
    // doubles one ulp beside them that the arithmetic gives.
    char text[40];
    // 15 digits with sign, point and exponent take at most 22 characters, so the buffer suffices.
    // The text has no terminating zero; written.ptr marks its end.
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    double rounded = value;
    std::from_chars(text, written.ptr, rounded);
    return rounded;
}

long GridCases(const std::vector<Factor>& factors) {
    long cases = 1;
    for (const Factor& f : factors) {
        // Dividing before multiplying avoids overflow: 4000 cases times 3000 levels stops here, as
        // 4000 > 3333. The result 0 stands for a refused grid; no factors at all give 1.
        if (f.levels <= 0 || cases > kMostCases / f.levels) return 0;
        cases *= f.levels;
    }
    return cases;
}

std::vector<std::vector<double>> SobolPoints(std::size_t dimensions, long count) {
    std::vector<std::array<std::uint32_t, kSobolBits + 1>> directions(dimensions);
    for (std::size_t j = 0; j < dimensions; ++j) {
        std::array<std::uint32_t, kSobolBits + 1>& v = directions[j];
        if (j == 0) {
            for (unsigned i = 1; i <= kSobolBits; ++i) v[i] = 1u << (kSobolBits - i);
            continue;
        }
        const SobolPolynomial& p = kSobolPolynomials[j - 1];
        for (unsigned i = 1; i <= kSobolBits; ++i) {
            if (i <= p.s) {
                v[i] = p.m[i - 1] << (kSobolBits - i);
                continue;
            }
            // Each further direction follows from the s before it, with the bits of a choosing
            // which of the inner ones join in. For s = 1 and a = 0 the directions, read as
            // fractions, run 0.5, 0.75, 0.625.
            v[i] = v[i - p.s] ^ (v[i - p.s] >> p.s);
            for (unsigned k = 1; k < p.s; ++k) {
                if ((p.a >> (p.s - 1 - k)) & 1u) v[i] ^= v[i - k];
            }
        }
    }
    std::vector<std::vector<double>> points;
    std::vector<std::uint32_t> x(dimensions, 0);
    // Starts at 1 to leave out the origin, which NormalQuantile would map to minus infinity. x
    // carries over from point to point, so none can be computed alone; the first dimension runs
    // 0.5, 0.75, 0.25, 0.375.
    for (long n = 1; n <= count; ++n) {
        // Gray code order: point n differs from n - 1 by the direction of the lowest zero bit of n - 1.
        unsigned c = 1;
        for (unsigned long rest = static_cast<unsigned long>(n - 1); rest & 1ul; rest >>= 1) ++c;
        std::vector<double> point(dimensions);
        for (std::size_t j = 0; j < dimensions; ++j) {
            x[j] ^= directions[j][c];
            point[j] = std::ldexp(static_cast<double>(x[j]), -static_cast<int>(kSobolBits));
        }
        points.push_back(std::move(point));
    }
    return points;
}

bool BuildCases(DesignKind design, const std::vector<Factor>& factors, long cases, std::uint64_t seed,
                std::vector<std::vector<double>>& values, std::string& error) {
    values.clear();
    const std::size_t dims = factors.size();
    if (design == DesignKind::Grid) {
        const long total = GridCases(factors);
        if (total == 0) {
            error = "the grid has more than " + std::to_string(kMostCases) + " cases";
            return false;
        }
        std::vector<long> level(dims, 0);
        for (long c = 0; c < total; ++c) {
            std::vector<double> row(dims);
            for (std::size_t j = 0; j < dims; ++j) row[j] = LevelValue(factors[j], level[j]);
            values.push_back(std::move(row));
            // Counts like an odometer with the last factor fastest: 2 and 3 levels give (0,0),
            // (0,1), (0,2), (1,0) and so on.
            for (std::size_t j = dims; j-- > 0;) {
                if (++level[j] < factors[j].levels) break;
                level[j] = 0;
            }
        }
        return true;
    }
    if (cases < 1 || cases > kMostCases) {
        error = "--cases must lie between 1 and " + std::to_string(kMostCases);
        return false;
    }
    if (design == DesignKind::Sobol && dims > kSobolDimensions) {
        error = "a Sobol design takes at most " + std::to_string(kSobolDimensions) + " varied values";
        return false;
    }
    // Only mc and lhs draw from it, so seed has no effect on a Sobol design. The order of the
    // draws fixes the cases: mc fills row by row, so more cases with the same factors keep the
    // earlier rows.
    std::mt19937_64 random(seed);
    std::vector<std::vector<double>> u(static_cast<std::size_t>(cases), std::vector<double>(dims));
    if (design == DesignKind::Mc) {
        for (auto& row : u) {
            for (double& x : row) x = UnitInterval(random());
        }
    } else if (design == DesignKind::Lhs) {
        // One stratum of 1/cases per case in every dimension, in a random order.
        for (std::size_t j = 0; j < dims; ++j) {
            std::vector<long> strata(static_cast<std::size_t>(cases));
            for (long i = 0; i < cases; ++i) strata[static_cast<std::size_t>(i)] = i;
            // Swaps each place, from the last down, with a random one at or before it, which makes
            // all orders equally likely.
            for (std::size_t i = strata.size(); i > 1; --i) std::swap(strata[i - 1], strata[static_cast<std::size_t>(Below(random, i))]);
            for (std::size_t i = 0; i < strata.size(); ++i) {
                // With 4 cases, stratum 2 and an offset of 0.5 give 2.5 / 4 = 0.625.
                u[i][j] = (static_cast<double>(strata[i]) + UnitInterval(random())) / static_cast<double>(cases);
            }
        }
    } else {
        u = SobolPoints(dims, cases);
    }
    for (const auto& row : u) {
        std::vector<double> v(dims);
        for (std::size_t j = 0; j < dims; ++j) v[j] = FactorValue(factors[j], row[j]);
        values.push_back(std::move(v));
    }
    return true;
}

}  // namespace tevrak_host::study
