// Functions of time for the sources and the named signals of a scenario, and tables of
// y over x with linear interpolation for the named characteristics.
#ifndef TEVRAK_HOST_SCENARIO_TIME_FUNCTION_H
#define TEVRAK_HOST_SCENARIO_TIME_FUNCTION_H

#include <vector>

namespace tevrak_host {

enum class TimeFunctionKind { Constant, Step, Ramp, Sine, Table };

// f(t). Every kind is continuous from the left, so that an implicit step that ends
// exactly on a change still integrates the value from before it.
//   constant: value
//   step:     value for t <= start, final_value after
//   ramp:     value up to start, final_value from start + duration on, linear between
//   sine:     offset + amplitude * sin(2 pi frequency (t - start) + phase) from start on,
//             its value at start before it
//   table:    linear between the points (times, values), the end values held outside
struct TimeFunction {
    TimeFunctionKind kind = TimeFunctionKind::Constant;
    double value = 0.0;
    double final_value = 0.0;
    double start = 0.0;     // [s]
    double duration = 0.0;  // [s]
    double amplitude = 0.0;
    double frequency = 0.0; // [Hz]
    double phase = 0.0;     // [rad]
    double offset = 0.0;
    std::vector<double> times;  // [s], strictly increasing
    std::vector<double> values;

    double Evaluate(double t) const;
    // Appends the times after 0 at which the value or its slope changes abruptly: the
    // solver lands on them and restarts its order there.
    void AppendBreakpoints(std::vector<double>& out) const;
};

// y(x) through the points (xs, ys), xs strictly increasing, at least two points.
// Outside the points the end segments are continued (linear) or the end values held.
struct Table1D {
    std::vector<double> xs;
    std::vector<double> ys;
    bool extrapolate_linearly = true;

    double Evaluate(double x) const;
};

// Linear interpolation in (xs, ys) at x; `extrapolate` continues the end segments,
// otherwise the end values are held. xs strictly increasing, at least one point.
// Defined for every x: NaN gives NaN; +-infinity gives the end value where it is held
// or the end segment is flat, and +-infinity along a sloped end segment.
double InterpolateTable(const std::vector<double>& xs, const std::vector<double>& ys, double x,
                        bool extrapolate);

}  // namespace tevrak_host

#endif
