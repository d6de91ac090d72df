#include "frequency/describe.h"

#include <array>
#include <cmath>
#include <functional>

#include "frequency/range.h"
#include "io/number_text.h"
#include "session/element_instance.h"

namespace tevrak_host::frequency {

namespace {

constexpr int kApproachSteps = 200;   // from DS0 to the offset, at DV = 0
constexpr int kHalvings = 64;         // attempts per step; halvings reach hmin long before
constexpr double kSmallestShare = 1e-9;  // hmin as a share of the period

// One instance moved along a path in time, accepting every step it takes.
class PathDriver {
public:
    PathDriver(PluginSession& session, const std::string& name, const std::string& list)
        : session_(session), element_(session, name, list) {}

    bool Start(std::string& error) {
        if (!StartAlone(session_, element_, 0.0, error)) return false;
        ds_ = element_.initial_values()[4];
        return true;
    }
    double ds() const { return ds_; }
    double Output(const char* name) {
        double value = 0.0;
        element_.OutputValue(element_.OutputIndex(name), value);
        return value;
    }

    // Where the path is at time t: DS, DV and the acceleration difference.
    using Path = std::function<void(double t, double& ds, double& dv, double& acceleration)>;

    // From the current time to `to` in one step, or in the shorter ones the element asks
    // for; each accepted point (t, force) goes to `samples` when given.
    bool Advance(double to, const Path& path, double hmin, std::vector<std::pair<double, double>>* samples,
                 long& requests, std::string& error) {
        double h = to - time_;
        while (time_ < to) {
            h = std::fmin(h, to - time_);
            bool accepted = false;
            for (int attempt = 0; attempt < kHalvings && !accepted; ++attempt) {
                const bool last = h >= to - time_;
                const double t = last ? to : time_ + h;
                // The step handed over is the one chosen, so that a step of hmin is one.
                const double taken = last ? to - time_ : h;
                double ds = 0.0, dv = 0.0, acceleration = 0.0;
                path(t, ds, dv, acceleration);
                element_.SetVariables({dv, 0.0, dv, force_, ds, ds}, {acceleration, 0.0, acceleration, 0.0, dv, dv});
                const EvaluateResult r = element_.Evaluate(t, std::fmax(taken, 0.0) == 0.0 ? hmin : taken, 1.0, 0.0, hmin);
                if (r.result != UDM_OK) {
                    error = "evaluate returned " + std::to_string(r.result);
                    return false;
                }
                if (r.step_request) {
                    ++requests;
                    h = std::fmax(std::fmin(r.requested_step, 0.5 * h), hmin);
                    continue;
                }
                const auto& e = element_.entries();
                force_ = e[4].coefficient * ds + e[9].coefficient * dv + element_.rhs()[1];
                if (element_.AcceptStep() != UDM_OK) {
                    error = "accept step failed";
                    return false;
                }
                time_ = t;
                ds_ = ds;
                accepted = true;
                if (samples != nullptr) samples->emplace_back(t, force_);
            }
            if (!accepted) {
                error = "the element kept refusing the step at DS = " + ShortNumberText(ds_) + " m";
                return false;
            }
            h *= 2.0;  // grow back after a refusal
        }
        return true;
    }
    double time() const { return time_; }
    double force() const { return force_; }

private:
    PluginSession& session_;
    ElementInstance element_;
    double time_ = 0.0;
    double ds_ = 0.0;
    double force_ = 0.0;
};

}  // namespace

bool Describe(PluginSession& session, const std::string& name, const std::string& list,
              const DescribeSettings& settings, DescribeResult& result, std::string& error) {
    result = DescribeResult{};
    const double period = 1.0 / settings.frequency;
    const double omega = 2.0 * kPi * settings.frequency;
    const double step = period / settings.steps_per_period;
    const double hmin = kSmallestShare * period;
    for (const double amplitude : settings.amplitudes) {
        PathDriver driver(session, name, list);
        if (!driver.Start(error)) return false;
        result.dsbklu = driver.Output("DSBKLU");
        result.dsbkll = driver.Output("DSBKLL");
        result.dsstpu = driver.Output("DSSTPU");
        result.dsstpl = driver.Output("DSSTPL");
        const double start = driver.ds();
        const double offset = settings.offset_given ? settings.offset : start;
        result.offset = offset;
        DescribePoint point;
        point.amplitude = amplitude;
        // The approach: quasi-static, in pseudo-time steps of one sample.
        const double approach = kApproachSteps * step;
        const PathDriver::Path to_offset = [&](double t, double& ds, double& dv, double& a) {
            ds = start + (offset - start) * std::fmin(t / approach, 1.0);
            dv = 0.0;
            a = 0.0;
        };
        for (int k = 1; k <= kApproachSteps; ++k) {
            if (!driver.Advance(k * step, to_offset, hmin, nullptr, point.step_requests, error)) return false;
        }
        const double t0 = driver.time();
        const PathDriver::Path sine = [&](double t, double& ds, double& dv, double& a) {
            const double phase = omega * (t - t0);
            ds = offset + amplitude * std::sin(phase);
            dv = amplitude * omega * std::cos(phase);
            a = -amplitude * omega * omega * std::sin(phase);
        };
        // One period to settle, one measured, from the point that ends the first.
        for (int k = 1; k <= settings.steps_per_period; ++k) {
            if (!driver.Advance(t0 + k * step, sine, hmin, nullptr, point.step_requests, error)) return false;
        }
        std::vector<std::pair<double, double>> samples = {{driver.time(), driver.force()}};
        for (int k = settings.steps_per_period + 1; k <= 2 * settings.steps_per_period; ++k) {
            if (!driver.Advance(t0 + k * step, sine, hmin, &samples, point.step_requests, error)) return false;
        }
        // Trapezoidal Fourier integrals over the measured period.
        double in_phase = 0.0, quadrature = 0.0;
        for (std::size_t i = 1; i < samples.size(); ++i) {
            const auto& [ta, fa] = samples[i - 1];
            const auto& [tb, fb] = samples[i];
            const double pa = omega * (ta - t0), pb = omega * (tb - t0);
            in_phase += 0.5 * (tb - ta) * (fa * std::sin(pa) + fb * std::sin(pb));
            quadrature += 0.5 * (tb - ta) * (fa * std::cos(pa) + fb * std::cos(pb));
        }
        const double covered = samples.back().first - samples.front().first;
        // A component below 1e-10 of the other is the quadrature's rounding: 0.
        const double larger = std::fmax(std::fabs(in_phase), std::fabs(quadrature));
        if (std::fabs(in_phase) < 1e-10 * larger) in_phase = 0.0;
        if (std::fabs(quadrature) < 1e-10 * larger) quadrature = 0.0;
        point.stiffness = 2.0 / covered * in_phase / amplitude;
        point.damping = 2.0 / covered * quadrature / (amplitude * omega);
        result.points.push_back(point);
    }
    return true;
}

std::string DescribeCsv(const DescribeResult& result) {
    std::string out = "amplitude [m],stiffness [N/m],damping [Ns/m]\n";
    for (const DescribePoint& p : result.points) {
        AppendNumber(out, p.amplitude);
        out += ",";
        AppendNumber(out, p.stiffness);
        out += ",";
        AppendNumber(out, p.damping);
        out += "\n";
    }
    return out;
}

}  // namespace tevrak_host::frequency
