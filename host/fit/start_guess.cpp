#include "fit/start_guess.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tevrak_host::fit {

namespace {

// With `ok` false the slope and intercept must not be used: there were fewer than two points, no
// spread in x, or a result that is not finite.
struct Line {
    double slope = 0.0;
    double intercept = 0.0;
    bool ok = false;
};

// Least-squares line through the points.
Line FitLine(const std::vector<double>& x, const std::vector<double>& y) {
    Line line;
    const std::size_t n = x.size();
    if (n < 2) return line;
    double mx = 0.0;
    double my = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    double sxx = 0.0;
    double sxy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    // Equal x values give no slope. Written as a negated test so that a NaN sum is turned away
    // too.
    if (!(sxx > 0.0)) return line;
    line.slope = sxy / sxx;
    line.intercept = my - line.slope * mx;
    line.ok = std::isfinite(line.slope) && std::isfinite(line.intercept);
    return line;
}

// Where two straight lines fit the points best (the points sorted by x), and the slope
// of the second; `ok` false with fewer than six points.
struct Break {
    // Midway between the last point of the first line and the first point of the second.
    double at = 0.0;
    double slope_after = 0.0;
    bool ok = false;
};

// Tries each split that leaves at least three points on both sides and keeps the one with the
// smallest summed squared error. The two lines are fitted independently, so they need not meet at
// the break.
Break FindBreak(const std::vector<double>& x, const std::vector<double>& y) {
    Break best;
    const std::size_t n = x.size();
    if (n < 6) return best;
    // Prefix sums give every prefix's and suffix's line in constant time.
    std::vector<double> sx(n + 1, 0.0), sy(n + 1, 0.0), sxx(n + 1, 0.0), sxy(n + 1, 0.0), syy(n + 1, 0.0);
    // Sums are taken relative to the first point, which keeps them small and loses fewer digits in
    // the differences below; a shift changes neither slopes nor errors.
    const double x0 = x[0];
    const double y0 = y[0];
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = x[i] - x0;
        const double dy = y[i] - y0;
        sx[i + 1] = sx[i] + dx;
        sy[i + 1] = sy[i] + dy;
        sxx[i + 1] = sxx[i] + dx * dx;
        sxy[i + 1] = sxy[i] + dx * dy;
        syy[i + 1] = syy[i] + dy * dy;
    }
    // Squared error left by the best line through the range, from its centred sums: vyy - vxy^2 /
    // vxx. The slope is written only when the x values differ.
    auto sse = [&](std::size_t a, std::size_t b, double* slope) {  // points [a, b)
        const double m = static_cast<double>(b - a);
        const double mx = (sx[b] - sx[a]) / m;
        const double my = (sy[b] - sy[a]) / m;
        const double vxx = (sxx[b] - sxx[a]) - m * mx * mx;
        const double vxy = (sxy[b] - sxy[a]) - m * mx * my;
        const double vyy = (syy[b] - syy[a]) - m * my * my;
        if (!(vxx > 0.0)) return vyy;
        if (slope != nullptr) *slope = vxy / vxx;
        return vyy - vxy * vxy / vxx;
    };
    double lowest = std::numeric_limits<double>::infinity();
    // k is the number of points on the first line: eight points give the splits 3+5, 4+4 and 5+3.
    for (std::size_t k = 3; k + 3 <= n; ++k) {
        double slope = 0.0;
        const double total = sse(0, k, nullptr) + sse(k, n, &slope);
        // On a tie the earlier split stays. A NaN total never passes, so `ok` can remain false
        // even with enough points.
        if (total < lowest) {
            lowest = total;
            best.at = 0.5 * (x[k - 1] + x[k]);
            best.slope_after = slope;
            best.ok = true;
        }
    }
    return best;
}

// One side of a spring curve: the rows beyond zero with their force pointing outward.
struct Side {
    std::vector<double> x;  // |DS|, increasing
    std::vector<double> f;  // force along x (positive when it resists)
    double contact_slope = 0.0;
    double limit = 0.0;      // where the force leaves zero
    // When false, `contact_slope` and `limit` are still 0, though `x` and `f` may hold rows.
    bool has_contact = false;
};

// `sign` is 1 or -1. Multiplying both columns by it makes the lower side read like the upper one:
// DS -0.002 with force -50 becomes the point (0.002, 50). Rows at exactly zero DS belong to
// neither side.
Side ReadSide(const FitData& data, double sign) {
    Side side;
    std::vector<std::pair<double, double>> points;
    for (const DataRow& row : data.rows) {
        if (sign * row.ds > 0.0) points.push_back({sign * row.ds, sign * row.force});
    }
    std::sort(points.begin(), points.end());
    for (const auto& p : points) {
        side.x.push_back(p.first);
        side.f.push_back(p.second);
    }
    if (points.size() < 3) return side;
    const double top = *std::max_element(side.f.begin(), side.f.end());
    if (!(top > 0.0)) return side;
    std::vector<double> cx;
    std::vector<double> cf;
    for (std::size_t i = 0; i < side.x.size(); ++i) {
        // Leaves the weak rows of a backlash range out of the contact line, which they would
        // flatten: with a largest force of 1000 only rows above 300 count.
        if (side.f[i] > 0.3 * top) {
            cx.push_back(side.x[i]);
            cf.push_back(side.f[i]);
        }
    }
    const Line contact = FitLine(cx, cf);
    if (!contact.ok || !(contact.slope > 0.0)) return side;
    side.contact_slope = contact.slope;
    // Where the line of the contact meets zero, and where the force first exceeds a
    // twentieth of its largest value: the limit lies at the smaller of the two.
    double limit = -contact.intercept / contact.slope;
    // For example, a slope of 1e5 and an intercept of -200 meet zero at 0.002; if the first row
    // above the twentieth lies at 0.0018, the limit becomes 0.0018.
    for (std::size_t i = 0; i < side.x.size(); ++i) {
        if (side.f[i] > 0.05 * top) {
            limit = std::min(limit, side.x[i]);
            break;
        }
    }
    // A line that meets zero at negative x, as a curve without backlash can give, yields a limit
    // of 0.
    side.limit = std::clamp(limit, 0.0, side.x.back());
    side.has_contact = true;
    return side;
}

double LargestAbs(const FitData& data, double DataRow::*member) {
    double largest = 0.0;
    for (const DataRow& row : data.rows) largest = std::fmax(largest, std::fabs(row.*member));
    return largest;
}

// Least squares of force = a * DS + b * DV (through zero) on the rows where `use` holds.
template <class Use>
bool FitSpringDamper(const FitData& data, Use use, double& a, double& b) {
    // Sums of the normal equations. When the function returns false, `a` and `b` keep the caller's
    // values.
    double s11 = 0.0, s12 = 0.0, s22 = 0.0, r1 = 0.0, r2 = 0.0;
    for (const DataRow& row : data.rows) {
        if (!use(row)) continue;
        // A column that does not vary is taken as zero, so its sum stays 0 and one of the
        // single-coefficient cases below applies.
        const double x1 = data.ds_varies ? row.ds : 0.0;
        const double x2 = data.dv_varies ? row.dv : 0.0;
        s11 += x1 * x1;
        s12 += x1 * x2;
        s22 += x2 * x2;
        r1 += x1 * row.force;
        r2 += x2 * row.force;
    }
    const double det = s11 * s22 - s12 * s12;
    // The determinant is compared with s11 * s22 so that the test does not depend on units. It
    // vanishes when DS and DV are proportional over the rows; the two effects cannot then be told
    // apart, and the case below gives the whole force to `a`.
    if (s11 > 0.0 && s22 > 0.0 && std::fabs(det) > 1e-12 * s11 * s22) {
        a = (r1 * s22 - r2 * s12) / det;
        b = (r2 * s11 - r1 * s12) / det;
        return true;
    }
    if (s11 > 0.0) {
        a = r1 / s11;
        b = 0.0;
        return true;
    }
    if (s22 > 0.0) {
        a = 0.0;
        b = r2 / s22;
        return true;
    }
    return false;
}

// Drops values that are not finite or lie within a thousandth of one already kept, so 2.001 goes
// after 2.0. The order is preserved because the first start also sets the parameter's scale.
void Unique(std::vector<double>& values) {
    std::vector<double> out;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        bool near = false;
        for (double o : out) near = near || std::fabs(v - o) <= 1e-3 * std::fmax(std::fabs(v), std::fabs(o));
        if (!near) out.push_back(v);
    }
    values = out;
}

}  // namespace

bool IsShapeParameter(const std::string& name) {
    static const char* const kShape[] = {"CEXP",   "KEXP",   "KVSCEXP", "CPGR",    "KPGR",    "CDGR",
                                         "KDGR",   "DSBKLU", "DSBKLL",  "KBKLEXP", "KBKLCND", "DSSTPU",
                                         "DSSTPL", "KSTPEXP", "KSTPCND"};
    for (const char* s : kShape) {
        if (name == s) return true;
    }
    return false;
}

namespace {

// The held values and the free names, by parameter name.
struct Known {
    const std::vector<ParameterInfo>& info;
    const std::vector<double>& held;
    const std::vector<FreeParameter>& free;

    double Held(const char* name) const {
        for (std::size_t i = 0; i < info.size() && i < held.size(); ++i) {
            if (info[i].name == name) return held[i];
        }
        return std::nan("");
    }
    bool IsFree(const char* name) const {
        return std::any_of(free.begin(), free.end(), [name](const FreeParameter& p) { return p.name == name; });
    }
    // The held exponent, or 2 where it is free or has no value.
    double Exponent(const char* name) const {
        return std::isfinite(Held(name)) && !IsFree(name) ? Held(name) : 2.0;
    }
};

// Candidate limits of a second step on one side, beyond its backlash limit `bkl`: where
// two lines fit the side best, or part of the way out.
struct StepGuess {
    std::vector<double> limits;
    Break line_break;
};

// What the curve tells, from which every start is taken.
struct CurveGuess {
    double ds_max = 0.0;
    double dv_max = 0.0;
    double f_max = 0.0;
    Side upper;
    Side lower;
    double c0 = 0.0;     // the slope in contact, C's start
    double k0 = 0.0;     // the damping, KVSC's start
    double reach = 0.0;  // how far the contact reaches beyond the backlash limits
    StepGuess step_upper;
    StepGuess step_lower;
};

// C and KVSC: the slope in contact with backlash, else near zero deflection, where every
// law has the slope C.
void GuessSpringAndDamper(const FitData& data, bool backlash, CurveGuess& g) {
    const Side& upper = g.upper;
    const Side& lower = g.lower;
    if (backlash && (upper.has_contact || lower.has_contact)) {
        g.c0 = upper.has_contact && lower.has_contact ? 0.5 * (upper.contact_slope + lower.contact_slope)
               : upper.has_contact                    ? upper.contact_slope
                                                      : lower.contact_slope;
        double ignored = 0.0;
        if (data.dv_varies) FitSpringDamper(data, [](const DataRow&) { return true; }, ignored, g.k0);
    } else {
        // The rows near zero deflection and velocity, or all when they are few.
        auto near_zero = [&](const DataRow& row) {
            return (!data.ds_varies || std::fabs(row.ds) <= 0.3 * g.ds_max) &&
                   (!data.dv_varies || std::fabs(row.dv) <= 0.3 * g.dv_max);
        };
        const long count = static_cast<long>(std::count_if(data.rows.begin(), data.rows.end(), near_zero));
        const bool few = count < 5;
        FitSpringDamper(data, [&](const DataRow& row) { return few || near_zero(row); }, g.c0, g.k0);
    }
    if (!(g.c0 > 0.0)) g.c0 = g.f_max / g.ds_max;
    if (!(g.k0 > 0.0)) g.k0 = data.dv_varies ? 0.1 * g.f_max / g.dv_max : 1e-3 * g.c0;
}

StepGuess GuessStep(const Side& side, double bkl, double ds_max) {
    StepGuess guess;
    std::vector<double> x;
    std::vector<double> f;
    for (std::size_t i = 0; i < side.x.size(); ++i) {
        if (side.x[i] > bkl) {
            x.push_back(side.x[i]);
            f.push_back(side.f[i]);
        }
    }
    guess.line_break = FindBreak(x, f);
    if (guess.line_break.ok) guess.limits.push_back(guess.line_break.at);
    const double end = side.x.empty() ? ds_max : side.x.back();
    guess.limits.push_back(bkl + 0.5 * (end - bkl));
    guess.limits.push_back(bkl + 0.8 * (end - bkl));
    return guess;
}

CurveGuess ReadCurve(const FitData& data, const Known& known) {
    CurveGuess g;
    g.ds_max = std::fmax(LargestAbs(data, &DataRow::ds), 1e-12);
    g.dv_max = data.dv_varies ? std::fmax(LargestAbs(data, &DataRow::dv), 1e-12) : 1.0;
    g.f_max = std::fmax(LargestAbs(data, &DataRow::force), 1e-12);
    const bool spring_data = data.quantity != ForceQuantity::FFRC && data.ds_varies;
    // Backlash: from the curve when its limits are free, else as held.
    if (spring_data) {
        g.upper = ReadSide(data, 1.0);
        g.lower = ReadSide(data, -1.0);
    }
    const bool backlash = known.IsFree("DSBKLU") || known.IsFree("DSBKLL") || known.Held("DSBKLU") > 0.0 ||
                          known.Held("DSBKLL") < 0.0;
    const double bkl_upper = known.IsFree("DSBKLU") ? g.upper.limit : std::fmax(known.Held("DSBKLU"), 0.0);
    const double bkl_lower = known.IsFree("DSBKLL") ? -g.lower.limit : std::fmin(known.Held("DSBKLL"), 0.0);
    GuessSpringAndDamper(data, backlash, g);
    g.reach = std::fmax(g.ds_max - std::fmax(bkl_upper, -bkl_lower), 0.25 * g.ds_max);
    g.step_upper = GuessStep(g.upper, bkl_upper, g.ds_max);
    g.step_lower = GuessStep(g.lower, -bkl_lower, g.ds_max);
    return g;
}

// The start candidates of one parameter, the best guess first, and the scale of a range
// limit (`scale` is left as it is for the others).
std::vector<double> StartsOf(const FreeParameter& p, const CurveGuess& g, const Known& known, double& scale) {
    const std::string& n = p.name;
    if (n == "C") return {g.c0};
    if (n == "KVSC") return {g.k0};
    if (n == "CMUL") return {0.5 * g.f_max / std::pow(g.reach, known.Exponent("CEXP"))};
    if (n == "CEXP") return {2.0, 3.0, 1.5};
    if (n == "KMUL") return {0.5 * g.f_max / std::pow(g.dv_max, known.Exponent("KEXP"))};
    if (n == "KEXP") return {2.0, 0.5, 1.5};
    if (n == "KVSCMUL") return {g.k0 / std::pow(g.ds_max, known.Exponent("KVSCEXP"))};
    if (n == "KVSCEXP") return {2.0, 1.0};
    if (n == "CPGR") return {1.0 / g.reach, 3.0 / g.reach, 0.3 / g.reach};
    if (n == "CDGR") return {1.0 / g.reach, 5.0 / g.reach, 20.0 / g.reach};
    if (n == "KPGR") return {1.0 / g.dv_max, 3.0 / g.dv_max, 0.3 / g.dv_max};
    if (n == "KDGR") return {1.0 / g.dv_max, 5.0 / g.dv_max, 20.0 / g.dv_max};
    if (n == "DSBKLU") {
        scale = std::fmax(g.upper.limit, 0.05 * g.ds_max);
        return {g.upper.limit, 0.5 * g.upper.limit};
    }
    if (n == "DSBKLL") {
        scale = std::fmax(g.lower.limit, 0.05 * g.ds_max);
        return {-g.lower.limit, -0.5 * g.lower.limit};
    }
    if (n == "CBKL") return {0.01 * g.c0};
    if (n == "KBKL") return {0.1 * g.k0};
    if (n == "DSSTPU") {
        scale = 0.5 * g.ds_max;
        return g.step_upper.limits;
    }
    if (n == "DSSTPL") {
        scale = 0.5 * g.ds_max;
        std::vector<double> starts = g.step_lower.limits;
        for (double& s : starts) s = -s;
        return starts;
    }
    if (n == "CSTP") {
        const double after = g.step_upper.line_break.ok ? g.step_upper.line_break.slope_after : 0.0;
        return {after > 0.0 ? after : 2.0 * g.c0};
    }
    if (n == "KSTP") return {g.k0};
    if (n == "KBKLEXP" || n == "KSTPEXP") return {2.0, 4.0};
    if (n == "KBKLCND" || n == "KSTPCND") return {1.0, 4.0};
    // A parameter of no law above: by its unit.
    if (p.unit == "N/m") return {g.c0};
    if (p.unit == "Ns/m") return {g.k0};
    if (p.unit == "m") return {0.5 * g.ds_max};
    if (p.unit == "N") return {0.1 * g.f_max};
    return {1.0};
}

// The candidates (the user's start in place of the guesses), their scale, each strictly
// inside the bounds: the transformation that keeps a parameter inside has no slope at
// the bound itself.
void PlaceStarts(std::vector<double> starts, double limit_scale, FreeParameter& p) {
    const std::string& n = p.name;
    const bool limit = n == "DSBKLU" || n == "DSBKLL" || n == "DSSTPU" || n == "DSSTPL";
    const double guessed = starts.empty() ? 0.0 : std::fabs(starts.front());
    if (p.user_start && !p.starts.empty()) starts = p.starts;
    Unique(starts);
    if (starts.empty()) starts = {1.0};
    // The scale of a start on a bound (a --set 0, say) is the guess's.
    const double typical = std::fabs(starts.front()) > 0.0 ? std::fabs(starts.front()) : guessed;
    p.scale = limit || !(typical > 0.0) ? limit_scale : typical;
    if (!(p.scale > 0.0) || !std::isfinite(p.scale)) p.scale = 1.0;
    for (double& s : starts) {
        if (!(s - p.lower > 1e-6 * p.scale)) s = p.lower + 0.1 * p.scale;
        if (!(p.upper - s > 1e-6 * p.scale)) s = p.upper - 0.1 * p.scale;
    }
    Unique(starts);
    p.starts = starts;
}

}  // namespace

void GuessStarts(const FitData& data, const std::vector<ParameterInfo>& info, const std::vector<double>& held,
                 std::vector<FreeParameter>& free) {
    const Known known{info, held, free};
    const CurveGuess curve = ReadCurve(data, known);
    for (FreeParameter& p : free) {
        p.shape = IsShapeParameter(p.name);
        double limit_scale = 1.0;
        std::vector<double> starts = StartsOf(p, curve, known, limit_scale);
        PlaceStarts(std::move(starts), limit_scale, p);
    }
}

}  // namespace tevrak_host::fit
