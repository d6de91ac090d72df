// The element driven through its exports by an independent solver, SUNDIALS IDA
// (variable-order, variable-step BDF for F(t, y, y') = 0), on a scenario of the reference
// host: the host's scenario reader, its network of nodes, sources, springs and dampers, and
// its plug-in session. Only the solver differs. What such a host has to do for the element,
// and this one does:
//
//  - It forms the Jacobian of the element's columns itself, from small increments of the
//    residual: outside the plain linear regime the element hands its whole force through
//    the right-hand side, so its stamps carry no stiffness and no damping. A probe the
//    element refuses (a step request at a perturbed point) is tried on the other side and
//    otherwise left to the stamped part. The other columns are the stamped and the host's
//    own coefficients, exactly. The derivative coefficient handed to the element is 1;
//    the host forms A + cj D.
//  - Every evaluation carries the step of the attempt (its time minus the last accepted
//    time), restart_mark 0 on its first evaluation and 1 on the later ones, and hmin.
//  - A refused evaluation makes the residual report a recoverable failure; IDA answers it
//    with a quarter of the step. The number of such failures per step is raised well above
//    IDA's default, so that the cuts reach hmin, and IDA's own smallest step lies below
//    the element's hmin, so that a step at hmin can still fail the error test and be cut.
//  - IDA accepts its last Newton iterate plus the correction, a point the element has not
//    seen: the element is evaluated there again, then UDM_ACCEPT_STEP follows, once per
//    accepted step. Should that evaluation be refused, the step is taken back and tried
//    again from the last accepted point with a quarter of the step.
//  - It lands on every change of a source or signal and restarts there from a consistent
//    point just after the change.
#ifndef TEVRAK_TESTS_IDA_IDA_HOST_H
#define TEVRAK_TESTS_IDA_IDA_HOST_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "energy_balance.h"
#include "scenario/scenario.h"
#include "session/plugin_session.h"
#include "solver/network.h"
#include "trajectory.h"

namespace tevrak_ida {

struct IdaSettings {
    double end_time = 1.0;
    double max_step = 1e-2;
    double min_step = 1e-8;            // the element's hmin
    double tolerance = 1e-4;           // relative
    double absolute_tolerance = 1e-9;  // floor of the error weights
    // The floor per kind of unknown where the scenario gives one (0: absolute_tolerance).
    double absolute_position = 0.0, absolute_velocity = 0.0, absolute_force = 0.0;
    int max_order = 5;
    int max_convergence_failures = 100;  // per step; IDA's default is 10
    double own_min_step = 1e-4;          // IDA's smallest step, as a fraction of hmin
    long max_steps = 1000000;            // a run that needs more is stopped (every point is kept)
    // What a host must do, switched off one at a time to show what goes wrong without it:
    bool host_jacobian = true;     // false: IDA's own difference quotients of the residual
    bool rms_weights = true;       // false: the weights without the factor sqrt(n)
    bool weigh_imposed = true;     // false: imposed velocities' equations unweighted
};

// The scenario's solver settings; the BDF order is IDA's own (up to 5).
IdaSettings IdaSettingsFromScenario(const tevrak_host::SolverSettings& def);

struct IdaStats {
    long steps = 0;                 // accepted
    long residuals = 0;             // residual calls by IDA
    long refusals = 0;              // of those, refused by a step request
    long most_refusals = 0;         // the most in one step
    long jacobians = 0;
    long probes = 0;                // evaluations for the Jacobian
    long probe_refusals = 0;        // of those, refused by a step request
    long probes_refused = 0;        // columns whose probes were all refused (left to the stamps)
    long late_refusals = 0;         // the evaluation at an accepted point refused
    long evaluations = 0;           // evaluation passes over all instances, of every kind
    long error_test_failures = 0;
    long convergence_failures = 0;  // IDA's, refusals included
    long restarts = 0;              // at changes of a source or signal
    double smallest_step = 0.0;
    double smallest_step_time = 0.0;
    double largest_step = 0.0;
    double wall_seconds = 0.0;
};

class IdaHost {
public:
    IdaHost();
    ~IdaHost();
    IdaHost(const IdaHost&) = delete;
    IdaHost& operator=(const IdaHost&) = delete;

    // Builds the network (creating and initialising every instance) and the solver.
    bool Prepare(const tevrak_host::Scenario& scenario, tevrak_host::PluginSession& session,
                 const IdaSettings& settings, tevrak_host::ScenarioError& error);
    // From the consistent initial point to the end time, once after each Prepare. On
    // failure what was reached stays.
    bool Run(std::string& error);

    // Every accepted point: time, each node's v, x and a, each instance's DS, DV, DF,
    // FSTF, FFRC, FEXT_VAL and range limits (the names of the reference host's columns).
    const Trajectory& trajectory() const { return trajectory_; }
    const std::vector<TrackedRanges>& ranges() const { return ranges_; }
    const IdaStats& stats() const { return stats_; }
    const EnergyBalance& energy() const { return energy_; }
    const IdaSettings& settings() const { return settings_; }
    tevrak_host::Network& network() { return network_; }
    const tevrak_host::Network& network() const { return network_; }

private:
    struct Solver;
    friend struct IdaCallbacks;

    tevrak_host::ElementPass Evaluate(double time, double step, double restart_mark, const std::vector<double>& x,
                                      const std::vector<double>& xdot);
    int OnResidual(double time, const double* y, const double* yp, double* r);
    int OnJacobian(double time, double cj, const double* y, const double* yp, double* jacobian_column_major);
    void OnWeights(const double* y, double* ewt) const;
    bool Jacobian(double time, double step, const std::vector<double>& x, const std::vector<double>& xdot,
                  const std::vector<double>& x_coefficient, const std::vector<double>& xdot_coefficient,
                  std::vector<double>& matrix, std::string& error);
    bool ConsistentPoint(double time, double step, std::vector<double>& x, std::vector<double>& xdot,
                         std::string& error);
    // Records an accepted point; true when a tracked range changed its region since the last.
    bool Record(double time, const std::vector<double>& x, const std::vector<double>& xdot);
    EnergySample Sample(double time, bool after, const std::vector<double>& x);
    double Increment(std::size_t j, double step, const std::vector<double>& x, const std::vector<double>& xdot) const;
    void Weights(const std::vector<double>& x, std::vector<double>& w) const;
    // The absolute tolerance of unknown i: its kind's, or the common one.
    double Absolute(std::size_t i) const;

    tevrak_host::Network network_;
    IdaSettings settings_;
    IdaStats stats_;
    Trajectory trajectory_;
    std::vector<TrackedRanges> ranges_;
    EnergyBalance energy_;
    std::unique_ptr<Solver> solver_;

    struct Probe {  // output indices
        int ds = 0, dv = 0, df = 0, fstf = 0, ffrc = 0, fext = 0, bklu = 0, bkll = 0, stpu = 0, stpl = 0;
    };
    std::vector<Probe> probes_;
    std::vector<std::size_t> element_columns_;  // unknowns the instances read
    std::vector<double> peak_;                  // largest |x| so far, per unknown
    std::vector<int> regions_;                  // per instance: backlash and second-step region
    std::vector<double> row_scale_;             // per equation: its weight in the solver's system
    double accepted_time_ = 0.0;
    long refusals_this_step_ = 0;
    double last_time_ = -1.0;  // time of the latest evaluation (restart marks)
    bool evaluated_ = false;
    // The point of the latest evaluation that stamped (the Jacobian's base must be it).
    bool stamped_ = false;
    double stamped_time_ = 0.0;
    std::vector<double> stamped_x_, stamped_xdot_;
    std::string failure_;
    // The element's stamps at the base point of a Jacobian.
    struct Stamps {
        std::array<tevrak_host::StampedEntry, tevrak_host::kElementEntries> entries{};
        std::array<double, tevrak_host::kElementVariables> rhs{};
    };
    std::vector<Stamps> base_stamps_;
    // Scratch.
    std::vector<double> x_, xdot_, residual_, base_, matrix_;
};

}  // namespace tevrak_ida

#endif
