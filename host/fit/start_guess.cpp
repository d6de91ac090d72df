/*
 * Estimates where a fit of the element's parameters should begin, from the measured rows alone and
 * without calling the element. GuessStarts mirrors the rows into an upper and a lower side, reads
 * a contact slope and a zero-force limit from each, and looks for a bend beyond the backlash. From
 * these and the largest deflection, velocity and force it derives a stiffness and a damping level,
 * which the starts of the other parameters are scaled from. Names, units, bounds and user starts
 * must be in the free list before the call, because the last steps read them.
 */
#include "fit/start_guess.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

void GuessStarts(const FitData& data, const std::vector<ParameterInfo>& info, const std::vector<double>& held,
                 std::vector<FreeParameter>& free) {
    // `info` and `held` are matched by index. An absent name gives NaN, which fails the
    // comparisons below and so counts as no backlash.
    auto held_value = [&](const char* name) {
        for (std::size_t i = 0; i < info.size() && i < held.size(); ++i) {
            if (info[i].name == name) return held[i];
        }
        return std::nan("");
    };
    auto is_free = [&](const char* name) {
        return std::any_of(free.begin(), free.end(), [name](const FreeParameter& p) { return p.name == name; });
    };

    // The tiny floors keep the divisions below defined when a column is all zeros.
    const double ds_max = std::fmax(LargestAbs(data, &DataRow::ds), 1e-12);
    const double dv_max = data.dv_varies ? std::fmax(LargestAbs(data, &DataRow::dv), 1e-12) : 1.0;
    const double f_max = std::fmax(LargestAbs(data, &DataRow::force), 1e-12);
    const bool spring_data = data.quantity != ForceQuantity::FFRC && data.ds_varies;

    // Backlash: from the curve when its limits are free, else as held.
    const Side upper = spring_data ? ReadSide(data, 1.0) : Side{};
    const Side lower = spring_data ? ReadSide(data, -1.0) : Side{};
    const bool backlash = is_free("DSBKLU") || is_free("DSBKLL") || held_value("DSBKLU") > 0.0 ||
                          held_value("DSBKLL") < 0.0;
    // fmax and fmin return the other operand for a NaN, so an unreported limit becomes 0.
    const double bkl_upper = is_free("DSBKLU") ? upper.limit : std::fmax(held_value("DSBKLU"), 0.0);
    // The side holds its limit as a positive distance; the parameter is negative.
    const double bkl_lower = is_free("DSBKLL") ? -lower.limit : std::fmin(held_value("DSBKLL"), 0.0);

    // C and KVSC: the slope in contact with backlash, else near zero deflection, where
    // every law has the slope C.
    double c0 = 0.0;
    double k0 = 0.0;
    if (backlash && (upper.has_contact || lower.has_contact)) {
        c0 = upper.has_contact && lower.has_contact ? 0.5 * (upper.contact_slope + lower.contact_slope)
                                                    : upper.has_contact ? upper.contact_slope : lower.contact_slope;
        // Only the damping coefficient is kept here, since a spring line through zero would blend
        // the backlash range into the slope.
        double ignored = 0.0;
        if (data.dv_varies) FitSpringDamper(data, [](const DataRow&) { return true; }, ignored, k0);
    } else {
        // The rows near zero deflection and velocity, or all when they are few.
        auto near_zero = [&](const DataRow& row) {
            return (!data.ds_varies || std::fabs(row.ds) <= 0.3 * ds_max) &&
                   (!data.dv_varies || std::fabs(row.dv) <= 0.3 * dv_max);
        };
        const long count = static_cast<long>(std::count_if(data.rows.begin(), data.rows.end(), near_zero));
        const bool few = count < 5;
        FitSpringDamper(data, [&](const DataRow& row) { return few || near_zero(row); }, c0, k0);
    }
    // Also covers a fit that failed or came out negative: the secant of the largest values
    // replaces the slope.
    if (!(c0 > 0.0)) c0 = f_max / ds_max;
    // A tenth of the largest force at the largest velocity: 1000 N and 0.5 m/s give 200.
    if (!(k0 > 0.0)) k0 = data.dv_varies ? 0.1 * f_max / dv_max : 1e-3 * c0;

    // How far the contact reaches beyond the backlash limits.
    const double reach = std::fmax(ds_max - std::fmax(bkl_upper, -bkl_lower), 0.25 * ds_max);

    // The second step: where two lines fit the side best, or part of the way out.
    auto step_limits = [&](const Side& side, double bkl) {
        std::vector<double> out;
        std::vector<double> x;
        std::vector<double> f;
        for (std::size_t i = 0; i < side.x.size(); ++i) {
            // Rows inside the backlash are left out, or the bend at its limit could be taken for
            // the second step. `bkl` is a positive distance on both sides.
            if (side.x[i] > bkl) {
                x.push_back(side.x[i]);
                f.push_back(side.f[i]);
            }
        }
        const Break b = FindBreak(x, f);
        if (b.ok) out.push_back(b.at);
        const double end = side.x.empty() ? ds_max : side.x.back();
        // With a backlash limit of 0.002 and the last row at 0.010, these two starts are 0.006 and
        // 0.0084.
        out.push_back(bkl + 0.5 * (end - bkl));
        out.push_back(bkl + 0.8 * (end - bkl));
        return std::make_pair(out, b);
    };
    const auto step_upper = step_limits(upper, bkl_upper);
    // Works in mirrored coordinates, so the results are positive and are negated again for DSSTPL.
    const auto step_lower = step_limits(lower, -bkl_lower);

    for (FreeParameter& p : free) {
        p.shape = IsShapeParameter(p.name);
        const std::string& n = p.name;
        std::vector<double> starts;
        double scale = 1.0;
        if (n == "C") {
            starts = {c0};
        } else if (n == "KVSC") {
            starts = {k0};
        } else if (n == "CMUL") {
            // A held exponent is used as it stands; a free one is taken as 2, which is also the
            // first start of CEXP.
            const double e = std::isfinite(held_value("CEXP")) && !is_free("CEXP") ? held_value("CEXP") : 2.0;
            // Makes the coefficient times reach^e half the largest force: 1000 N, a reach of 0.01
            // and e = 2 give 5e6.
            starts = {0.5 * f_max / std::pow(reach, e)};
        } else if (n == "CEXP") {
            starts = {2.0, 3.0, 1.5};
        } else if (n == "KMUL") {
            const double e = std::isfinite(held_value("KEXP")) && !is_free("KEXP") ? held_value("KEXP") : 2.0;
            starts = {0.5 * f_max / std::pow(dv_max, e)};
        } else if (n == "KEXP") {
            starts = {2.0, 0.5, 1.5};
        } else if (n == "KVSCMUL") {
            const double e = std::isfinite(held_value("KVSCEXP")) && !is_free("KVSCEXP") ? held_value("KVSCEXP") : 2.0;
            starts = {k0 / std::pow(ds_max, e)};
        } else if (n == "KVSCEXP") {
            starts = {2.0, 1.0};
        } else if (n == "CPGR") {
            // Set so that the parameter times the reach is 1, 3 and 0.3, whatever the size of the
            // deflections.
            starts = {1.0 / reach, 3.0 / reach, 0.3 / reach};
        } else if (n == "CDGR") {
            starts = {1.0 / reach, 5.0 / reach, 20.0 / reach};
        } else if (n == "KPGR") {
            starts = {1.0 / dv_max, 3.0 / dv_max, 0.3 / dv_max};
        } else if (n == "KDGR") {
            starts = {1.0 / dv_max, 5.0 / dv_max, 20.0 / dv_max};
        } else if (n == "DSBKLU") {
            starts = {upper.limit, 0.5 * upper.limit};
            // The floor keeps the scale above zero when the curve shows no backlash and the limit
            // is 0.
            scale = std::fmax(upper.limit, 0.05 * ds_max);
        } else if (n == "DSBKLL") {
            starts = {-lower.limit, -0.5 * lower.limit};
            scale = std::fmax(lower.limit, 0.05 * ds_max);
        } else if (n == "CBKL") {
            starts = {0.01 * c0};
        } else if (n == "KBKL") {
            starts = {0.1 * k0};
        } else if (n == "DSSTPU") {
            starts = step_upper.first;
            scale = 0.5 * ds_max;
        } else if (n == "DSSTPL") {
            starts = step_lower.first;
            for (double& s : starts) s = -s;
            scale = 0.5 * ds_max;
        } else if (n == "CSTP") {
            // The slope beyond the upper side's bend, or twice the contact stiffness when there is
            // no bend or the slope is not positive.
            const double after = step_upper.second.ok ? step_upper.second.slope_after : 0.0;
            starts = {after > 0.0 ? after : 2.0 * c0};
        } else if (n == "KSTP") {
            starts = {k0};
        } else if (n == "KBKLEXP" || n == "KSTPEXP") {
            starts = {2.0, 4.0};
        } else if (n == "KBKLCND" || n == "KSTPCND") {
            starts = {1.0, 4.0};
        } else if (p.unit == "N/m") {
            // Names not handled above get a start by their unit.
            starts = {c0};
        } else if (p.unit == "Ns/m") {
            starts = {k0};
        } else if (p.unit == "m") {
            starts = {0.5 * ds_max};
        } else if (p.unit == "N") {
            starts = {0.1 * f_max};
        } else {
            starts = {1.0};
        }
        const bool limit = n == "DSBKLU" || n == "DSBKLL" || n == "DSSTPU" || n == "DSSTPL";
        // Taken before user starts replace the guess, because the scale may need it below.
        const double guessed = starts.empty() ? 0.0 : std::fabs(starts.front());
        if (p.user_start && !p.starts.empty()) starts = p.starts;
        Unique(starts);
        if (starts.empty()) starts = {1.0};
        // The scale of a start on a bound (a --set 0, say) is the guess's.
        const double typical = std::fabs(starts.front()) > 0.0 ? std::fabs(starts.front()) : guessed;
        // Range limits keep the scale set in their branch, as their start may be near or at zero.
        // For the others it is the size of the first start: a user start of 0 for C with a guess
        // of 5e4 gives 5e4.
        p.scale = limit || !(typical > 0.0) ? scale : typical;
        if (!(p.scale > 0.0) || !std::isfinite(p.scale)) p.scale = 1.0;
        // Strictly inside the bounds: the transformation that keeps a parameter inside
        // has no slope at the bound itself.
        for (double& s : starts) {
            // With a lower bound of 0 and a scale of 0.002, a start of 0 moves to 0.0002. An
            // infinite bound leaves the start alone.
            if (!(s - p.lower > 1e-6 * p.scale)) s = p.lower + 0.1 * p.scale;
            if (!(p.upper - s > 1e-6 * p.scale)) s = p.upper - 0.1 * p.scale;
        }
        // Needed a second time because several starts beyond one bound are moved to the same
        // value.
        Unique(starts);
        p.starts = starts;
    }
}

}  // namespace tevrak_host::fit
