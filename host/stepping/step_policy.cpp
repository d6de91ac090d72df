/*
 * Turns the solver's settings and the outcome of a step attempt into the next step size and order,
 * by plain arithmetic with no stored state. An error norm first becomes a factor (ErrorFactor or
 * VariableOrderFactor), which the Next and Retry rules clamp and apply to h. Of the growing rules
 * only NextFixed heeds max_step, so Bounded has to follow the others.
 */
#include "stepping/step_policy.h"

#include <cmath>

#include "stepping/portable_math.h"

namespace tevrak_host::step {

namespace {

constexpr double kDefaultStepsToEnd = 100.0;       // max_step = end_time / 100
constexpr double kDefaultSmallestRatio = 1e-6;     // min_step = max_step * 1e-6
constexpr double kInitialPointRatio = 1e-4;        // the initial point's step: end_time * 1e-4
constexpr double kSmallestStepRounding = 1e-9;     // h within this fraction of min_step is min_step
constexpr double kEndRounding = 1e-12;             // the end is reached within this fraction of it

}  // namespace

double DefaultMaxStep(double end_time) { return end_time / kDefaultStepsToEnd; }

double DefaultMinStep(double max_step) { return max_step * kDefaultSmallestRatio; }

double MaxStepOf(const SolverSettings& settings) {
    return settings.max_step > 0.0 ? settings.max_step : DefaultMaxStep(settings.end_time);
}

double InitialPointStep(const SolverSettings& settings) {
    // A given initial_step is taken as it is, without the bounds. The derived one reads them
    // directly, so the defaults must be filled in before: max_step 0 would give min_step.
    return settings.initial_step > 0.0
               ? settings.initial_step
               : std::fmax(settings.min_step, std::fmin(settings.max_step, settings.end_time * kInitialPointRatio));
}

double FirstStep(const SolverSettings& settings) {
    return settings.fixed_step ? settings.max_step : InitialPointStep(settings);
}

double Bounded(double h, const SolverSettings& settings) {
    return std::fmax(std::fmin(h, settings.max_step), settings.min_step);
}

bool AtSmallestStep(double h, double min_step) { return h <= min_step * (1.0 + kSmallestStepRounding); }

// Relative to the end time alone: a run shorter than a second still ends at its end time.
double EndMargin(double end_time) { return kEndRounding * end_time; }

StepEnd TowardTarget(double t, double h, double target) {
    StepEnd end{t + h, h, false};
    // Landing copies target, so the end time carries no rounding of t + h. With t = 0, h = 1 and
    // target 1.005, time 1 lies past 0.995: the step becomes 0.5025 without landing, and the other
    // half is left for the next one.
    if (end.time >= target) {
        end.time = target;
        end.h = target - t;
        end.lands = true;
    } else if (end.time > target - kLandingSlack * h) {
        end.h = 0.5 * (target - t);
        end.time = t + end.h;
    }
    return end;
}

double ErrorFactor(double error_norm, int order) {
    // The local error of order k goes as h^(k+1), hence the root: a norm of 8 at order 2 gives 0.9
    // * 0.5 = 0.45.
    return error_norm > 0.0 ? kSafety * InverseRoot(error_norm, order + 1) : kGrowthLimit;
}

double RetryAfterErrorTest(double h, double factor) { return h * std::fmax(kShrinkLimit, std::fmin(factor, kSafety)); }

double NextAfterPassed(double h, double factor) { return h * std::fmin(kGrowthLimit, std::fmax(kShrinkLimit, factor)); }

double NextFixed(double h, double max_step) { return std::fmin(kGrowthLimit * h, max_step); }

double OrderError(double term, int q) {
    // q must be 1 or more, or the divisor is 0; for q = 2 it is 3 * 1.5 = 4.5.
    double harmonic = 0.0;
    for (int j = 1; j <= q; ++j) harmonic += 1.0 / static_cast<double>(j);
    return term / (static_cast<double>(q + 1) * harmonic);
}

int PreferredOrder(int order, const OrderTerms& terms) {
    // A zero T_(k+1): order k is exact here, nothing to gain below it.
    if (order <= 1 || terms.k < 0.0 || !(terms.kp1 > 0.0)) return order;
    if (order == 2) return terms.k <= 0.5 * terms.kp1 ? 1 : 2;
    const double lower = terms.km1 < 0.0 ? terms.k : std::fmax(terms.km1, terms.k);
    return lower <= terms.kp1 ? order - 1 : order;
}

OrderChoice OrderAfterAccepted(int order, int max_order, int constant_steps, bool order_changed, double error,
                               const OrderTerms& terms) {
    if (PreferredOrder(order, terms) < order) return {order - 1, OrderError(terms.k, order - 1)};
    if (order >= max_order || order_changed || constant_steps < order + 2 || terms.kp2 < 0.0) return {order, error};
    if (order == 1) {
        if (terms.kp2 < 0.5 * terms.kp1) return {2, OrderError(terms.kp2, 2)};
        return {1, error};
    }
    // Still reachable after PreferredOrder kept the order: at order 2 when T_2 lies between half
    // of T_3 and T_3, above that when T_(k-1) exceeds T_(k+1).
    if (terms.k <= std::fmin(terms.kp1, terms.kp2)) return {order - 1, OrderError(terms.k, order - 1)};
    if (terms.kp2 < terms.kp1) return {order + 1, OrderError(terms.kp2, order + 1)};
    return {order, error};
}

double VariableOrderFactor(double error, int order) { return InverseRoot(2.0 * error + 1e-4, order + 1); }

double NextAfterPassedVariable(double h, double factor) {
    if (factor >= kGrowthLimit) return kGrowthLimit * h;
    // Keeping h for a factor such as 1.5 lets constant_steps build up, which OrderAfterAccepted
    // needs before it raises the order.
    if (factor > 1.0) return h;
    return h * std::fmax(0.5, std::fmin(kSafety, factor));
}

double RetryAfterErrorTestVariable(double h, double factor, int failures) {
    return failures <= 1 ? h * std::fmax(0.25, std::fmin(kSafety, factor)) : 0.25 * h;
}

int OrderAfterErrorTest(int preferred, int failures) { return failures >= 3 ? 1 : preferred; }

double AfterAccepted(double proposal, double h, bool after_request) {
    return after_request ? std::fmin(proposal, h) : proposal;
}

double AfterRequest(double h, double requested, double min_step) {
    // A request of 0, or one not below h, falls back to half. At h = min_step the result is
    // min_step again, so a retry would gain nothing; AtSmallestStep tells this case.
    return std::fmax(requested > 0.0 && requested < h ? requested : 0.5 * h, min_step);
}

double AfterErrorTest(double proposal, double min_step) { return std::fmax(proposal, min_step); }

double Halved(double h, double min_step) { return std::fmax(0.5 * h, min_step); }

}  // namespace tevrak_host::step
