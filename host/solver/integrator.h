// Implicit variable-step integration of the network: BDF in variable-step coefficients on
// the accepted points, a Newton-type iteration on every step attempt, local error control
// by the difference between the corrector and a predictor that extrapolates the points,
// and the call protocol the element relies on:
//
//  - restart_mark 0 on the first evaluation of every step attempt, 1 on the later ones;
//  - the step and hmin in every evaluation;
//  - a step request from any instance abandons the attempt, which is retried from the
//    last accepted point with the requested step (never below hmin);
//  - UDM_ACCEPT_STEP for every instance after every accepted step, and only then.
//
// The Newton matrix is the stamped one: the element's nonlinear forces come through its
// right-hand side without derivatives, so outside the linear regime the iteration is a
// modified Newton that converges only while the step stays below a bound set by the
// stiffest contact (about 1.5 / omega for BDF2); an attempt that does not converge is
// retried with half the step. At a node without mass no step is short enough for that,
// so there the host adds the slopes of the element's right-hand side (Network::Linearise)
// at the first iteration of every attempt and whenever the iteration contracts slowly.
//
// The order: with a largest order of 1 or 2 (or fixed steps), order 2 from the third point
// of a piece on and the step chosen anew after every step. With a largest order of 3 to 5,
// variable order: from each converged attempt the error estimates of the orders next to
// its own, the order raised or lowered to the one that allows the longest step (the rules
// in stepping/step_policy.h), the step doubled, kept or shortened; order 1 again, raised
// step by step, after a change of a source, after a region change of an element and after
// a third failed error test in a row.
//
// The Newton systems are sparse: one pattern, analysed once, factorised numerically for
// each new matrix and kept while the matrix stays the same (sparse_solver.h).
#ifndef TEVRAK_HOST_SOLVER_INTEGRATOR_H
#define TEVRAK_HOST_SOLVER_INTEGRATOR_H

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "solver/network.h"
#include "solver/sparse_solver.h"
#include "stepping/step_policy.h"

namespace tevrak_host {

// One accepted point of the solution.
struct SolutionPoint {
    double time = 0.0;
    std::vector<double> x;
    std::vector<double> xdot;
};

struct StepRecord {
    double time = 0.0;      // the end of the accepted step
    double step = 0.0;      // its size (0 for the initial point)
    int order = 0;
    int iterations = 0;
};

struct RequestRecord {
    double time = 0.0;            // the end of the abandoned attempt
    double step = 0.0;            // the attempt's step
    double requested_step = 0.0;
    std::size_t instance = 0;
};

struct IntegratorStats {
    long accepted = 0;
    long rejected_error = 0;    // failed the local error test
    long newton_failures = 0;   // did not converge (or a singular matrix)
    long step_requests = 0;     // abandoned on an element's request
    long evaluations = 0;       // evaluation passes over all instances
    long linearisations = 0;    // passes of Network::Linearise (two evaluations per instance at a node without mass)
    long factorisations = 0;    // numeric factorisations of a Newton matrix (the others were kept)
    long iterations = 0;
    int most_iterations = 0;
    long over_tolerance_at_hmin = 0;  // accepted at hmin although the error test failed
    double smallest_step = 0.0;
    double smallest_step_time = 0.0;
    double largest_step = 0.0;
};

class Integrator {
public:
    // The settings as the scenario reader completed them (max_step and min_step set).
    Integrator(Network& network, const SolverSettings& settings);

    // Called after every accepted point (the initial one included).
    std::function<void(const SolutionPoint&, const StepRecord&)> on_accepted;
    // Called when an element refused an attempt.
    std::function<void(const RequestRecord&)> on_request;

    // The consistent initial point at t = 0: the algebraic unknowns and the derivatives
    // are solved for with the differential unknowns held at their start values; it is
    // then accepted like a step. A node without mass held by springs alone (its balance a
    // constraint on positions) is moved until its forces balance, which moves the DS of
    // every instance at it too, and its velocity is the one that keeps them balanced
    // (the constraint's derivative is 0).
    bool Start(std::string& error);
    // The nodes the initial point moved, with the distance [m].
    const std::vector<std::pair<std::size_t, double>>& initial_shifts() const { return initial_shifts_; }

    enum class Outcome { Accepted, StepRequest, ErrorTest, NoConvergence, Failed };
    struct Attempt {
        Outcome outcome = Outcome::Failed;
        double proposal = 0.0;  // the next step the error control suggests
        double error_norm = 0.0;
        int iterations = 0;
        RequestRecord request;
        std::string message;
    };
    // One step attempt of size h from the last accepted point; accepts it when it passes.
    Attempt TryStep(double h);
    // The same, ending exactly at `time` (= last accepted time + h).
    Attempt TryStepTo(double time, double h);

    // Integrates from the last accepted point to the end time.
    bool Run(std::string& error);

    // The solution has a corner at the last accepted point (an element changed its region
    // there): with variable order the next step starts at order 1 from it, the points
    // before it no longer extrapolated. Called from on_accepted as well.
    void RestartOrder();

    // The differential unknowns whose largest magnitude so far lies above the absolute
    // tolerance while the tolerance times it lies below: their accuracy is the absolute
    // tolerance's, not the tolerance's.
    std::vector<std::size_t> FlooredUnknowns() const;
    // The absolute tolerance of unknown i (its kind's, or the common one), and the largest
    // magnitude of each unknown so far.
    double AbsoluteTolerance(std::size_t i) const;
    const std::vector<double>& peaks() const { return peak_; }

    // The solution at time t from the integrator's own polynomial: the Lagrange polynomial
    // through the last k + 1 accepted points, k the order of the last step (fewer points
    // where fewer are kept since the start or a restart at a change of a source). Meant
    // for t between the last two accepted points (dense output); anywhere within the span
    // of its points it is the same polynomial. At an accepted time it gives that point;
    // its derivative at the last point is the BDF derivative there. `xdot` may be null.
    void Interpolate(double t, std::vector<double>& x, std::vector<double>* xdot) const;
    // The times of the points Interpolate goes through, oldest first (at most
    // kLagrangePoints); the host interpolates its other recorded quantities over them.
    std::vector<double> InterpolationTimes() const;

    const SolutionPoint& current() const { return history_.back(); }
    const IntegratorStats& stats() const { return stats_; }
    const SolverSettings& settings() const { return settings_; }
    // The solver of the steps' Newton systems.
    const SparseSolver& solver() const { return solver_; }

private:
    struct InitialSystem;
    enum class InitialEnd { Converged, Refused, Failed };
    InitialEnd InitialAttempt(InitialSystem& system, double h0, const std::vector<double>& w,
                              const std::vector<double>& scale, double& step, std::vector<double>& x,
                              std::vector<double>& xdot, int& iterations, std::string& error);
    bool SolveConsistentPoint(InitialSystem& system, double time, double h0, double step, std::vector<double>& x,
                              std::vector<double>& xdot, int& iterations, std::string& error);
    bool RestartAfterChange(double h, std::string& error);
    void BuildInitialSystem(InitialSystem& system);
    void FillInitialSystem(InitialSystem& system, const std::vector<double>& xdot);
    double InitialUpdateNorm(const InitialSystem& system, const std::vector<double>& w, double h0) const;
    void ApplyInitialUpdate(const InitialSystem& system, std::vector<double>& x, std::vector<double>& xdot) const;
    bool AcceptInitialPoint(const InitialSystem& system, const std::vector<double>& x, const std::vector<double>& xdot,
                            int iterations, std::string& error);

    ElementPass EvaluatePass(double time, double h, int iteration, bool linearise, const std::vector<double>& x,
                             const std::vector<double>& xdot, const std::vector<double>& scale, bool& linearised);
    RequestRecord RecordRequest(double time, double h, const ElementPass& pass);

    struct BdfFormula {
        double c0 = 0.0;           // dx/dt = c0 x + past
        std::vector<double> past;
    };
    enum class NewtonEnd { Converged, NoConvergence, Ended };
    BdfFormula Bdf(double h, int order) const;
    BdfFormula BdfOnPoints(double time, int order) const;
    bool VariableOrder() const { return settings_.max_order > 2 && !settings_.fixed_step; }
    std::size_t PointsInPiece() const;
    int AttemptOrder() const;
    void PredictOnPoints(double time, int order, std::vector<double>& predicted, double& kappa) const;
    step::OrderTerms Terms(double time, double h, int order, const std::vector<double>& x,
                           const std::vector<double>& w) const;
    bool PassesVariableErrorTest(double time, double h, int order, double kappa, const std::vector<double>& x,
                                 const std::vector<double>& predicted, const std::vector<double>& w, Attempt& result);
    void AnalyseOnce();
    NewtonEnd Iterate(double time, double h, const BdfFormula& bdf, const std::vector<double>& w,
                      std::vector<double>& x, std::vector<double>& xdot, Attempt& result);
    bool NewtonUpdate(double time, double c0, const std::vector<double>& x, const std::vector<double>& xdot,
                      std::vector<double>& residual, std::vector<double>& delta, std::string& message);
    bool PassesErrorTest(double h, int order, double kappa, const std::vector<double>& x,
                         const std::vector<double>& predicted, const std::vector<double>& w, Attempt& result);

    void Weights(const std::vector<double>& x, std::vector<double>& w) const;
    double WeightedNorm(const std::vector<double>& v, const std::vector<double>& w, bool controlled_only) const;
    double NewtonNorm(const std::vector<double>& delta, const std::vector<double>& x, const std::vector<double>& w,
                      double c0) const;
    void Predict(double h, int order, std::vector<double>& predicted, double& kappa) const;
    void Commit(const std::vector<double>& x, const std::vector<double>& xdot, double time, double h, int order,
                int iterations);
    double NextBreakpoint(double after) const;
    std::string SingularText(const SingularPlace& place, const std::vector<ConstrainedNode>& constrained) const;
    std::string LimitHint(const std::vector<double>& x) const;

    Network& network_;
    SolverSettings settings_;
    IntegratorStats stats_;
    std::vector<SolutionPoint> history_;  // the last accepted points, newest last (at most max(3, largest order + 2))
    std::vector<double> peak_;            // largest magnitude of each unknown so far
    std::size_t points_since_restart_ = 0;
    // Variable order: the order of the next attempt, whether it is still raised at every
    // step (after a start or a restart, until a refusal or the largest order), the steps
    // accepted at the same step and order (up to order + 2), the last step and its order,
    // and the failed error tests in a row.
    int order_ = 1;
    bool initial_phase_ = true;
    int constant_steps_ = 0;
    double previous_step_ = 0.0;
    int previous_order_ = 0;
    int error_failures_ = 0;
    int last_order_ = 0;  // of the last accepted step (0 for the initial point)
    std::vector<double> a_;  // dR/dx, slot order of the network's pattern
    std::vector<double> d_;  // dR/d(dx/dt)
    std::vector<double> j_;  // the Newton matrix
    SparseSolver solver_;
    bool analysed_ = false;
    std::vector<std::size_t> moves_;  // velocity -> the position it moves, kNoSlot for the others
    std::vector<std::pair<std::size_t, double>> initial_shifts_;
};

}  // namespace tevrak_host

#endif
