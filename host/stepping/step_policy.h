// How the reference host chooses its steps, in one place: the solver's settings with
// their defaults, and the rules that pick the first step, the next one after each
// outcome of an attempt, and the landing on the end time or on a breakpoint of a source.
// Pure functions of numbers; the integrator calls them (solver/integrator.cpp), the
// scenario reader fills in the defaults, the design tools and the reports quote them.
#ifndef TEVRAK_HOST_STEPPING_STEP_POLICY_H
#define TEVRAK_HOST_STEPPING_STEP_POLICY_H

namespace tevrak_host {

constexpr int kLargestOrder = 5;  // the highest BDF order the host runs

// The [solver] table of a scenario, as the integrator runs it.
struct SolverSettings {
    double end_time = 1.0;             // [s]
    double max_step = 0.0;             // [s]; 0 = DefaultMaxStep(end_time)
    double min_step = 0.0;             // [s], hmin; 0 = DefaultMinStep(max_step)
    double initial_step = 0.0;         // [s]; 0 = chosen by InitialPointStep
    double tolerance = 1e-4;           // relative local error per step
    double absolute_tolerance = 1e-9;  // floor of the error weights, in the variables' units
    // The floor per kind of unknown, in its unit, where the scenario gives one (0: the
    // common absolute_tolerance): positions and position differences [m], velocities
    // [m/s], the element's force [N].
    double absolute_position = 0.0;
    double absolute_velocity = 0.0;
    double absolute_force = 0.0;
    int max_order = 5;                 // the largest BDF order, 1 to kLargestOrder
    bool fixed_step = false;           // steps of max_step without error control
    int max_iterations = 30;           // Newton iterations per attempt
    double newton_tolerance = 1e-3;    // Newton update, in units of the error weights
};

namespace step {

constexpr double kGrowthLimit = 2.0;     // largest ratio of one step to the previous
constexpr double kShrinkLimit = 0.2;     // smallest ratio after a failed error test
constexpr double kSafety = 0.9;          // margin on the error-based step proposal
constexpr double kLandingSlack = 0.01;   // a step ending this close before a target is split in two

// The defaults of the largest and the smallest step: a hundredth of the end time, and a
// millionth of the largest step.
double DefaultMaxStep(double end_time);
double DefaultMinStep(double max_step);
// The largest step of settings that may not have been completed by the scenario reader.
double MaxStepOf(const SolverSettings& settings);

// The step of the consistent initial point's evaluations: initial_step, or else a
// ten-thousandth of the end time within the step bounds.
double InitialPointStep(const SolverSettings& settings);
// The first step of the run: max_step with fixed steps, else InitialPointStep.
double FirstStep(const SolverSettings& settings);
// h within [min_step, max_step].
double Bounded(double h, const SolverSettings& settings);
// Whether h is the smallest step (to rounding).
bool AtSmallestStep(double h, double min_step);
// How close to the end time the run counts as ended: a 1e-12 part of it.
double EndMargin(double end_time);

// A step from `t` toward `target` (the end time or the next breakpoint): the step that
// reaches or passes it lands on it exactly; one that would end within kLandingSlack of a
// step before it is halved into two even steps rather than one and a sliver.
struct StepEnd {
    double time = 0.0;
    double h = 0.0;
    bool lands = false;  // ends on the target
};
StepEnd TowardTarget(double t, double h, double target);

// The error control's factor on the step for the local error norm of an attempt of this
// BDF order: the safety factor times norm^(-1/(order+1)), the growth limit at a zero norm.
double ErrorFactor(double error_norm, int order);
// The step to retry with after a failed error test, and the next step after a passed one.
double RetryAfterErrorTest(double h, double factor);
double NextAfterPassed(double h, double factor);
// The next step with fixed steps (the run bounds it again).
double NextFixed(double h, double max_step);

// Variable order (a largest order of 3 or more). The integrator estimates, after every
// converged attempt of order k, the norms T_q = ||h^q x^(q)|| of the scaled derivatives
// for q = k-1 .. k+2 (from the divided differences of the newest points, the attempt's
// own included); T_(k+1) measures the error of order k, T_k that of order k-1 and so on.
// A term that the points do not give is negative.
struct OrderTerms {
    double km1 = -1.0;  // T_(k-1)
    double k = -1.0;    // T_k
    double kp1 = -1.0;  // T_(k+1)
    double kp2 = -1.0;  // T_(k+2), only after k+1 steps at the same step and order
};
// The local error of order q at a constant step from the term T_(q+1):
// T_(q+1) / ((q+1) (1 + 1/2 + ... + 1/q)).
double OrderError(double term, int q);
// The order an attempt of order k would rather have used: k-1 when the lower terms are no
// larger than T_(k+1) (for k = 2, when T_2 is at most half of T_3), else k.
int PreferredOrder(int order, const OrderTerms& terms);
struct OrderChoice {
    int order = 1;
    double error = 0.0;  // the local error the next step's size is chosen from
};
// After an accepted step of order k with the local error `error` (its error test's norm):
// lowered to the preferred order; else kept at the largest order, right after a change of
// order, or until k+2 steps in a row had the same step and order (`constant_steps` counts
// them, the step just taken included, up to k+2); else raised when T_(k+2) is smaller than T_(k+1) (for k = 1, below half of
// it), lowered when T_k is no larger than both, kept otherwise.
OrderChoice OrderAfterAccepted(int order, int max_order, int constant_steps, bool order_changed, double error,
                               const OrderTerms& terms);
// The step factor for the local error of an order: (2 error + 1e-4)^(-1/(order+1)).
double VariableOrderFactor(double error, int order);
// The next step after an accepted one: doubled when the factor allows it, kept when it
// lies between 1 and 2, else shortened by the factor within [0.5, 0.9].
double NextAfterPassedVariable(double h, double factor);
// The retry after the n-th failed error test in a row: the factor within [0.25, 0.9] the
// first time, a quarter of the step after; the order the preferred one, and 1 from the
// third failure on.
double RetryAfterErrorTestVariable(double h, double factor, int failures);
int OrderAfterErrorTest(int preferred, int failures);

// The next step after each outcome of an attempt of step h.
// Accepted: the proposal, but no growth right after a refused attempt.
double AfterAccepted(double proposal, double h, bool after_request);
// Refused by an element: the step it requested when that is shorter, else half the step.
double AfterRequest(double h, double requested, double min_step);
// A failed error test: the error control's retry step.
double AfterErrorTest(double proposal, double min_step);
// Newton's iteration did not converge: half the step.
double Halved(double h, double min_step);

}  // namespace step

}  // namespace tevrak_host

#endif
