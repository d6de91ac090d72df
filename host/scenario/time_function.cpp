#include "scenario/time_function.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tevrak_host {

double InterpolateTable(const std::vector<double>& xs, const std::vector<double>& ys, double x,
                        bool extrapolate) {
    const std::size_t n = std::min(xs.size(), ys.size());
    if (n == 0) return 0.0;
    // A NaN argument lies nowhere on the table: it compares false with every point, so
    // it is answered before the search, with NaN (what came in goes on).
    if (std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
    if (n == 1) return ys[0];
    std::size_t segment = 0;  // the segment [xs[segment], xs[segment + 1]] used for x
    if (x <= xs[0]) {
        if (!extrapolate) return ys[0];
        segment = 0;
    } else if (x >= xs[n - 1]) {
        if (!extrapolate) return ys[n - 1];
        segment = n - 2;
    } else {
        // xs[0] < x < xs[n - 1]: the first point above x is one of xs[1] .. xs[n - 1].
        const auto upper = std::upper_bound(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(n), x);
        segment = static_cast<std::size_t>(upper - xs.begin()) - 1;
    }
    const double x0 = xs[segment];
    const double x1 = xs[segment + 1];
    const double rise = ys[segment + 1] - ys[segment];
    // A flat end segment continues flat, also to +-infinity (where inf * 0 would be NaN);
    // a sloped one goes to +-infinity there.
    if (rise == 0.0) return ys[segment];
    const double w = (x - x0) / (x1 - x0);
    return ys[segment] + w * rise;
}

double TimeFunction::Evaluate(double t) const {
    switch (kind) {
        case TimeFunctionKind::Constant: return value;
        case TimeFunctionKind::Step: return t <= start ? value : final_value;
        case TimeFunctionKind::Ramp:
            if (t <= start) return value;
            if (t >= start + duration) return final_value;
            return value + (final_value - value) * (t - start) / duration;
        case TimeFunctionKind::Sine: {
            const double elapsed = t <= start ? 0.0 : t - start;
            return offset + amplitude * std::sin(2.0 * std::numbers::pi * frequency * elapsed + phase);
        }
        case TimeFunctionKind::Table: return InterpolateTable(times, values, t, false);
    }
    return 0.0;
}

void TimeFunction::AppendBreakpoints(std::vector<double>& out) const {
    switch (kind) {
        case TimeFunctionKind::Constant: break;
        case TimeFunctionKind::Step: out.push_back(start); break;
        case TimeFunctionKind::Ramp:
            out.push_back(start);
            out.push_back(start + duration);
            break;
        case TimeFunctionKind::Sine: out.push_back(start); break;
        case TimeFunctionKind::Table:
            for (double time : times) out.push_back(time);
            break;
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](double b) { return !(b > 0.0); }), out.end());
}

double Table1D::Evaluate(double x) const { return InterpolateTable(xs, ys, x, extrapolate_linearly); }

}  // namespace tevrak_host
