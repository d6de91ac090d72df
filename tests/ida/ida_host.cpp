/*
 * Integrates a network of nodes, links and plug-in elements in time with IDA, the implicit solver
 * of SUNDIALS, and keeps the accepted points and their energy balance. Prepare builds the network,
 * the recorded columns and the probe list; Run may follow it once, finds a consistent starting
 * point and then takes IDA's steps one by one. During a step IDA calls back into OnResidual,
 * OnJacobian and OnWeights, and element evaluations pass through Evaluate, which remembers the
 * point the elements' stamps belong to. An accepted point is committed to the elements, recorded
 * and added to the balance, in that order. The step length shown to the elements is measured from
 * accepted_time_, and the error weights grow with peak_, so both may move only with accepted
 * points.
 */
#include "ida_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

namespace tevrak_ida {

namespace {

constexpr double kNewtonTolerance = 1e-3;  // consistent points: update below 1/1000 of the weights
constexpr int kNewtonIterations = 30;      // ... within so many iterations per step size
constexpr int kStartAttempts = 200;        // ... and step sizes plus iterations in all
constexpr double kImposedRowScale = 1e10;  // the weight of an imposed velocity's equation

// Nine significant digits need at most 16 characters with sign, point and exponent, so the buffer
// cannot cut the text short.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// False for a NaN or an infinity; an empty vector counts as finite.
bool AllFinite(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

}  // namespace

// Takes over what the scenario's solver section gives; the other fields, such as max_order,
// max_steps and rms_weights, keep the defaults of IdaSettings.
IdaSettings IdaSettingsFromScenario(const tevrak_host::SolverSettings& def) {
    IdaSettings s;
    s.end_time = def.end_time;
    s.max_step = def.max_step;
    s.min_step = def.min_step;
    s.tolerance = def.tolerance;
    s.absolute_tolerance = def.absolute_tolerance;
    s.absolute_position = def.absolute_position;
    s.absolute_velocity = def.absolute_velocity;
    s.absolute_force = def.absolute_force;
    return s;
}

// IDA's memory, vectors, matrices and linear solvers: one for IDA, one for the host's own
// consistent points.
struct IdaHost::Solver {
    // Created at the end of Prepare, while the members below stay null until Run. The other
    // SUNDIALS objects are built on this context, so it has to outlive them.
    SUNContext context = nullptr;
    void* ida = nullptr;
    N_Vector y = nullptr;
    N_Vector yp = nullptr;
    N_Vector id = nullptr;
    SUNMatrix matrix = nullptr;
    SUNLinearSolver linear = nullptr;
    SUNMatrix start_matrix = nullptr;
    SUNLinearSolver start_linear = nullptr;
    N_Vector start_rhs = nullptr;
    N_Vector start_update = nullptr;
    std::string message;  // IDA's last message
    // IDA's counters, summed over its restarts.
    long error_test_failures = 0;
    long convergence_failures = 0;

    // IDA's memory goes first because it refers to the linear solver, the matrix and the vectors,
    // and the context goes last. The null checks matter because Run can stop with only some of
    // these created.
    ~Solver() {
        if (ida != nullptr) IDAFree(&ida);
        if (linear != nullptr) SUNLinSolFree(linear);
        if (start_linear != nullptr) SUNLinSolFree(start_linear);
        if (matrix != nullptr) SUNMatDestroy(matrix);
        if (start_matrix != nullptr) SUNMatDestroy(start_matrix);
        for (N_Vector v : {y, yp, id, start_rhs, start_update}) {
            if (v != nullptr) N_VDestroy(v);
        }
        if (context != nullptr) SUNContext_Free(&context);
    }

    // IDAReInit sets IDA's counters back to zero, so this must run before each restart, and once
    // more at the end of the run. Two calls without a restart between them would count the same
    // failures twice.
    void TakeCounters() {
        long value = 0;
        if (IDAGetNumErrTestFails(ida, &value) == IDA_SUCCESS) error_test_failures += value;
        if (IDAGetNumNonlinSolvConvFails(ida, &value) == IDA_SUCCESS) convergence_failures += value;
    }
};

// The C callbacks IDA calls, forwarding to the host.
struct IdaCallbacks {
    // IDA reads the result as 0 for success, a positive value for a failure it may cure with a
    // shorter step, and a negative value for one that ends the run.
    static int Residual(realtype t, N_Vector y, N_Vector yp, N_Vector r, void* user) {
        return static_cast<IdaHost*>(user)->OnResidual(t, N_VGetArrayPointer(y), N_VGetArrayPointer(yp),
                                                        N_VGetArrayPointer(r));
    }
    // SM_DATA_D gives the dense matrix as one block stored column by column, the layout in which
    // OnJacobian writes it.
    static int Jacobian(realtype t, realtype cj, N_Vector y, N_Vector yp, N_Vector, SUNMatrix j, void* user, N_Vector,
                        N_Vector, N_Vector) {
        return static_cast<IdaHost*>(user)->OnJacobian(t, cj, N_VGetArrayPointer(y), N_VGetArrayPointer(yp),
                                                        SM_DATA_D(j));
    }
    static int Weights(N_Vector y, N_Vector ewt, void* user) {
        static_cast<const IdaHost*>(user)->OnWeights(N_VGetArrayPointer(y), N_VGetArrayPointer(ewt));
        return 0;
    }
    // The user pointer here is the Solver, not the IdaHost the other callbacks receive. A new
    // message replaces the previous one, so an error text quotes the latest.
    static void Message(int, const char* module, const char* function, char* text, void* user) {
        static_cast<IdaHost::Solver*>(user)->message =
            std::string(module != nullptr ? module : "") + " " + (function != nullptr ? function : "") + ": " +
            (text != nullptr ? text : "");
    }
};

// Solver is defined in this source file, so the constructor and destructor are compiled here,
// where the pointer that owns it can delete a complete type.
IdaHost::IdaHost() = default;
IdaHost::~IdaHost() = default;

bool IdaHost::Prepare(const tevrak_host::Scenario& scenario, tevrak_host::PluginSession& session,
                      const IdaSettings& settings, tevrak_host::ScenarioError& error) {
    // Dropping the solver first means that a Prepare which fails while building the network or the
    // columns leaves none behind, and Run then refuses to start. The lines below clear what an
    // earlier run left.
    solver_.reset();
    settings_ = settings;
    stats_ = IdaStats{};
    regions_.clear();
    accepted_time_ = 0.0;
    refusals_this_step_ = 0;
    // A run starts at time 0, so this value matches no evaluation time.
    last_time_ = -1.0;
    evaluated_ = false;
    stamped_ = false;
    failure_.clear();
    if (!network_.Build(scenario, session, error)) return false;
    std::string reason;
    if (!energy_.Prepare(network_, scenario, reason)) {
        error.at = tevrak_host::SourceLine{scenario.file, 0};
        error.message = reason;
        return false;
    }

    // The columns recorded at every accepted point, named as the reference host names them.
    trajectory_ = Trajectory{};
    auto column = [this](const std::string& name, const std::string& unit) {
        trajectory_.names.push_back(name);
        trajectory_.units.push_back(unit);
    };
    column("time", "s");
    for (const tevrak_host::NetworkNode& node : network_.nodes()) {
        column(node.name + ".v", "m/s");
        column(node.name + ".x", "m");
        column(node.name + ".a", "m/s^2");
    }
    // Looks the unit up in the session's catalogue by output name; an output without a row there
    // gets an empty unit.
    auto unit_of = [&session](const std::string& output) {
        for (const tevrak_host::CatalogueRow& row : session.catalogue()) {
            if (row.kind == ENTRY_OUTPUT && row.name == output) return tevrak_host::UnitOfDescription(row.description);
        }
        return std::string();
    };
    probes_.clear();
    ranges_.clear();
    element_columns_.clear();
    for (tevrak_host::NetworkInstance& instance : network_.instances()) {
        tevrak_host::ElementInstance& e = *instance.element;
        Probe p;
        // The two arrays pair up by position, and their order is also the order of the columns.
        // Record pushes the values in this same order and finds the limits by their offsets,
        // DSBKLU at 6 to DSSTPL at 9, so a change here must be made there too.
        int* const indices[] = {&p.ds, &p.dv, &p.df, &p.fstf, &p.ffrc, &p.fext, &p.bklu, &p.bkll, &p.stpu, &p.stpl};
        const char* const names[] = {"DS", "DV", "DF", "FSTF", "FFRC", "FEXT_VAL", "DSBKLU", "DSBKLL", "DSSTPU", "DSSTPL"};
        for (std::size_t k = 0; k < std::size(names); ++k) {
            *indices[k] = e.OutputIndex(names[k]);
            if (*indices[k] <= 0) {
                error.at = instance.at;
                error.message = std::string("the element reports no output ") + names[k];
                return false;
            }
            column(e.name() + "." + names[k], unit_of(names[k]));
        }
        probes_.push_back(p);
        // The ranges the element tracks, decided as it decides them at the start: a limit
        // given as a name, or a non-zero limit; the second step only around the backlash.
        const std::vector<std::string> referenced = network_.session().ResolvedParameters(e.instance_handle());
        double bklu = 0.0, bkll = 0.0, stpu = 0.0, stpl = 0.0;
        e.OutputValue(p.bklu, bklu);
        e.OutputValue(p.bkll, bkll);
        e.OutputValue(p.stpu, stpu);
        e.OutputValue(p.stpl, stpl);
        TrackedRanges r;
        r.instance = e.name();
        // With limits of 0.01 and 0 the backlash is tracked; with both at 0 it is tracked only if
        // one of them was given as a name.
        r.backlash = Contains(referenced, "DSBKLU") || Contains(referenced, "DSBKLL") || bklu > 0.0 || bkll < 0.0;
        r.second_step = Contains(referenced, "DSSTPU") || Contains(referenced, "DSSTPL") || stpu > 0.0 || stpl < 0.0;
        // A second step that starts inside the backlash is dropped: with DSBKLU = 0.02 and DSSTPU
        // = 0.01 only the backlash stays tracked. Without a backlash the second step is kept on
        // its own.
        if (r.backlash && r.second_step && (bklu > stpu || bkll < stpl)) r.second_step = false;
        ranges_.push_back(r);
        // The element reads its pin velocities, its internal velocity, its force and DS.
        for (std::size_t j = 0; j < 5; ++j) element_columns_.push_back(instance.unknown[j]);
    }
    // An imposed velocity's equation v - v(t) = 0 is weighted heavily, so that the linear
    // solver pivots on it and its correction comes out exactly: rounding there would leak
    // into every element attached to the node, and a resting element sees the smallest
    // motion as a change beyond its limit (its change checks are relative, without an
    // absolute floor) and refuses every step longer than hmin.
    row_scale_.assign(network_.size(), 1.0);
    for (const tevrak_host::NetworkNode& node : network_.nodes()) {
        // The index of the node's velocity also serves as the row of its equation, so the scale
        // lands on the row that holds v - v(t).
        if (node.imposed != nullptr && settings_.weigh_imposed) row_scale_[node.velocity] = kImposedRowScale;
    }
    // Two elements on one node list the same unknown twice. Jacobian adds the nonlinear part once
    // per listed column, with the changes of all instances in it, so a duplicate would count that
    // part double.
    std::sort(element_columns_.begin(), element_columns_.end());
    element_columns_.erase(std::unique(element_columns_.begin(), element_columns_.end()), element_columns_.end());

    solver_ = std::make_unique<Solver>();
    // The null argument stands for no MPI communicator: the vectors are serial ones.
    if (SUNContext_Create(nullptr, &solver_->context) != 0) {
        error.message = "SUNDIALS: no context";
        return false;
    }
    return true;
}

tevrak_host::ElementPass IdaHost::Evaluate(double time, double step, double restart_mark, const std::vector<double>& x,
                                           const std::vector<double>& xdot) {
    // The elements hold the stamps of their latest evaluation only, so this method notes which
    // point that was. Jacobian compares against the note before it reuses the stamps, and an
    // evaluation that went round this method would make the note wrong.
    ++stats_.evaluations;
    const tevrak_host::ElementPass pass =
        network_.EvaluateElements(time, step, restart_mark, settings_.min_step, x, xdot);
    last_time_ = time;
    evaluated_ = true;
    // A pass that failed or asked for another step leaves no stamps to build on, so the next
    // Jacobian evaluates its point again.
    stamped_ = pass.ok && !pass.step_request;
    if (stamped_) {
        stamped_time_ = time;
        stamped_x_ = x;
        stamped_xdot_ = xdot;
    }
    return pass;
}

// Gives the allowed error of each unknown in its own unit, the reciprocal of what OnWeights hands
// to IDA apart from the sqrt(n). With a tolerance of 1e-4, a peak of 2, a present value of 0.5 and
// an absolute part of 1e-6 it is 2.01e-4. peak_ must already have its full size.
void IdaHost::Weights(const std::vector<double>& x, std::vector<double>& w) const {
    w.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        w[i] = settings_.tolerance * std::fmax(std::fabs(x[i]), peak_[i]) + Absolute(i);
    }
}

double IdaHost::Absolute(std::size_t i) const {
    double given = 0.0;
    switch (network_.unknown_kind(i)) {
        case tevrak_host::UnknownKind::Position: given = settings_.absolute_position; break;
        case tevrak_host::UnknownKind::Velocity: given = settings_.absolute_velocity; break;
        case tevrak_host::UnknownKind::Force: given = settings_.absolute_force; break;
    }
    // A tolerance of zero or less for the kind of unknown means not given, and the general one
    // applies.
    return given > 0.0 ? given : settings_.absolute_tolerance;
}

// The error weights: the reference host's, relative to the largest magnitude so far. IDA
// judges the root mean square of the weighted errors over all n unknowns, the reference
// host the largest one; the factor sqrt(n) keeps any single unknown within the tolerance.
void IdaHost::OnWeights(const double* y, double* ewt) const {
    // With n = 4 the factor is 2: if one unknown is off by exactly its tolerance and the others
    // are exact, the mean of the squares is 2 * 2 / 4 = 1, which is IDA's limit.
    const double root_n = settings_.rms_weights ? std::sqrt(static_cast<double>(peak_.size())) : 1.0;
    for (std::size_t i = 0; i < peak_.size(); ++i) {
        ewt[i] = root_n / (settings_.tolerance * std::fmax(std::fabs(y[i]), peak_[i]) + Absolute(i));
    }
}

int IdaHost::OnResidual(double time, const double* y, const double* yp, double* r) {
    ++stats_.residuals;
    const std::size_t n = network_.size();
    x_.assign(y, y + n);
    xdot_.assign(yp, yp + n);
    // The mark is 1 when the element sees the same time again, as in the further Newton iterations
    // of a step, and 0 when the time is new.
    const double mark = evaluated_ && time == last_time_ ? 1.0 : 0.0;
    // The step given to the element runs from the last accepted point to the trial time, whatever
    // IDA did in between, so it shrinks when IDA retries with a shorter step.
    const tevrak_host::ElementPass pass = Evaluate(time, time - accepted_time_, mark, x_, xdot_);
    if (!pass.ok) {
        // Kept for Run, which adds it to the message when IDASolve gives up.
        failure_ = pass.error;
        return -1;
    }
    if (pass.step_request) {
        ++stats_.refusals;
        stats_.most_refusals = std::max(stats_.most_refusals, ++refusals_this_step_);
        return 1;  // recoverable: IDA retries with a shorter step
    }
    network_.Residual(time, x_, xdot_, residual_);
    // A residual with a NaN or an infinity is handled like a refusal, so that it never enters
    // IDA's Newton iteration.
    if (!AllFinite(residual_)) return 1;
    // Jacobian applies the same row scale to the matrix. The two must agree, or the Newton
    // corrections would belong to different equations.
    for (std::size_t i = 0; i < n; ++i) r[i] = row_scale_[i] * residual_[i];
    return 0;
}

double IdaHost::Increment(std::size_t j, double step, const std::vector<double>& x,
                          const std::vector<double>& xdot) const {
    // The scale is the largest of the value, its change over the step, its peak so far and its
    // absolute tolerance. The last keeps the increment above zero for an unknown that has been at
    // rest: with 1e-6 there it is about 1.5e-14, as the root of the machine epsilon is about
    // 1.5e-8.
    const double scale = std::fmax(std::fmax(std::fabs(x[j]), std::fabs(step * xdot[j])),
                                   std::fmax(peak_[j], Absolute(j)));
    return std::sqrt(std::numeric_limits<double>::epsilon()) * scale;
}

// The matrix of dR/dx * x_coefficient + dR/dxdot * xdot_coefficient, column by column.
// The host's equations and the element's stamps are linear at fixed stamps: their part of
// each column is the residual's change for a unit step. The element's nonlinear part, the
// change of its right-hand side (and of a stamp that moves), comes from small increments
// of the columns it reads, with the element evaluated at each, on both sides: where the
// two agree their mean is taken; where they do not, one side crossed a jump of the force
// (a range limit within the increment) and the smaller one is the slope. A side the
// element refuses is left out; with both refused the increment is tried once more a
// thousand times smaller, and otherwise the column keeps the stamped part only. The
// element's derivatives enter only its acceleration outputs, so a column that moves a
// derivative alone needs no probe. Leaves the residual at the base point in base_.
bool IdaHost::Jacobian(double time, double step, const std::vector<double>& x, const std::vector<double>& xdot,
                       const std::vector<double>& x_coefficient, const std::vector<double>& xdot_coefficient,
                       std::vector<double>& matrix, std::string& error) {
    const std::size_t n = network_.size();
    // The comparison is exact on purpose: the stamps may be reused only for the very point they
    // were made at. When the residual was just taken there, this saves one evaluation of the
    // elements.
    if (!(stamped_ && stamped_time_ == time && stamped_x_ == x && stamped_xdot_ == xdot)) {
        const tevrak_host::ElementPass pass = Evaluate(time, step, time == last_time_ ? 1.0 : 0.0, x, xdot);
        if (!pass.ok || pass.step_request) {
            error = pass.ok ? "the element refused the point of the Jacobian" : pass.error;
            return false;
        }
    }
    // Must come before the probes, which overwrite the stamps this residual is made of.
    // ConsistentPoint uses base_ as the right-hand side of its Newton step.
    network_.Residual(time, x, xdot, base_);
    std::vector<tevrak_host::NetworkInstance>& instances = network_.instances();
    base_stamps_.resize(instances.size());
    for (std::size_t i = 0; i < instances.size(); ++i) {
        // Copies, because the elements' own entries and right-hand sides change with each probe
        // below.
        base_stamps_[i].entries = instances[i].element->entries();
        base_stamps_[i].rhs = instances[i].element->rhs();
    }
    matrix.assign(n * n, 0.0);
    std::vector<double> xp = x;
    std::vector<double> xdp = xdot;
    for (std::size_t j = 0; j < n; ++j) {
        // The stamps stay fixed here, so the residual is linear in the unknowns and a unit step
        // gives the column without rounding from a small divisor. For OnJacobian the coefficients
        // are 1 and cj, for ConsistentPoint one of them is 1 and the other 0.
        xp[j] = x[j] + x_coefficient[j];
        xdp[j] = xdot[j] + xdot_coefficient[j];
        network_.Residual(time, xp, xdp, residual_);
        for (std::size_t i = 0; i < n; ++i) matrix[j * n + i] = residual_[i] - base_[i];
        // Put back so that the next column moves its own unknown alone.
        xp[j] = x[j];
        xdp[j] = xdot[j];
    }
    // The change of the element's part of the residual at a probe, divided by the increment.
    auto element_change = [&](const std::vector<double>& px, const std::vector<double>& pxdot, double increment,
                              std::vector<double>& out) {
        out.assign(n, 0.0);
        for (std::size_t i = 0; i < instances.size(); ++i) {
            const tevrak_host::NetworkInstance& instance = instances[i];
            const tevrak_host::ElementInstance& e = *instance.element;
            for (std::size_t k = 0; k < e.entries().size(); ++k) {
                const tevrak_host::StampedEntry& now = e.entries()[k];
                // Relies on an element stamping its entries in the same order at each evaluation,
                // since they are paired by position.
                const double moved = now.coefficient - base_stamps_[i].entries[k].coefficient;
                const long row = instance.equation[static_cast<std::size_t>(now.row)];
                // A negative row has no equation in the system, so nothing is added for it.
                if (moved == 0.0 || row < 0) continue;
                const std::size_t c = instance.unknown[static_cast<std::size_t>(now.column)];
                // The change c'x' - cx splits into c(x' - x), already counted by the unit step,
                // and (c' - c)x', added here; hence the value at the probe and not at the base
                // point. A coefficient going from 100 to 102 at x' = 0.5 with an increment of 0.01
                // adds 2 * 0.5 / 0.01 = 100.
                out[static_cast<std::size_t>(row)] += moved * (now.derivative ? pxdot[c] : px[c]) / increment;
            }
            for (std::size_t r = 0; r < e.rhs().size(); ++r) {
                const long row = instance.equation[r];
                // The residual is the stamped sum minus the right-hand side, hence the minus sign.
                if (row >= 0) out[static_cast<std::size_t>(row)] -= (e.rhs()[r] - base_stamps_[i].rhs[r]) / increment;
            }
        }
    };
    auto largest = [](const std::vector<double>& v) {
        double m = 0.0;
        for (const double a : v) m = std::fmax(m, std::fabs(a));
        return m;
    };
    std::vector<double> sides[2];
    for (const std::size_t j : element_columns_) {
        if (x_coefficient[j] == 0.0) continue;
        double delta = Increment(j, step, x, xdot);
        bool ok[2] = {false, false};
        // The second round runs only if both sides were refused in the first; one usable side is
        // enough to stop.
        for (int round = 0; round < 2 && !ok[0] && !ok[1]; ++round, delta *= 1e-3) {
            for (int k = 0; k < 2; ++k) {
                const double increment = (k == 0 ? 1.0 : -1.0) * delta;
                xp[j] = x[j] + increment * x_coefficient[j];
                xdp[j] = xdot[j] + increment * xdot_coefficient[j];
                ++stats_.probes;
                // The mark is 1 because the probes stay at the time of the base point.
                const tevrak_host::ElementPass pass = Evaluate(time, step, 1.0, xp, xdp);
                if (!pass.ok) {
                    error = pass.error;
                    return false;
                }
                ok[k] = !pass.step_request;
                if (ok[k]) {
                    // Has to run before the next Evaluate, which replaces the stamps it reads.
                    element_change(xp, xdp, increment, sides[k]);
                } else {
                    ++stats_.probe_refusals;
                }
            }
            xp[j] = x[j];
            xdp[j] = xdot[j];
        }
        const std::vector<double>* chosen = nullptr;
        std::vector<double> mean;
        if (ok[0] && ok[1]) {
            const double a = largest(sides[0]);
            const double b = largest(sides[1]);
            mean.resize(n);
            double apart = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                mean[i] = 0.5 * (sides[0][i] + sides[1][i]);
                apart = std::fmax(apart, std::fabs(sides[0][i] - sides[1][i]));
            }
            // Largest slopes of 100 and 104 that differ by at most 4 stay within a tenth of the
            // larger, 10.4, and give the mean. With 100 against 5000 the side with 100 is taken.
            chosen = apart <= 0.1 * std::fmax(a, b) ? &mean : a <= b ? &sides[0] : &sides[1];
        } else if (ok[0] || ok[1]) {
            chosen = ok[0] ? &sides[0] : &sides[1];
        } else {
            ++stats_.probes_refused;
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) matrix[j * n + i] += (*chosen)[i];
    }
    // From here the elements hold the stamps of the last probe, not of the base point. Run and
    // ConsistentPoint therefore evaluate the elements again at the final point before a step is
    // committed.
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < n; ++i) matrix[j * n + i] *= row_scale_[i];
    }
    // Scaled like the matrix, so that a Newton step built from both solves the same equations.
    for (std::size_t i = 0; i < n; ++i) base_[i] *= row_scale_[i];
    return true;
}

int IdaHost::OnJacobian(double time, double cj, const double* y, const double* yp, double* jacobian) {
    ++stats_.jacobians;
    const std::size_t n = network_.size();
    std::vector<double> x(y, y + n);
    std::vector<double> xdot(yp, yp + n);
    // IDA's Newton matrix is dR/dy + cj * dR/dy', with cj set by the step size and the order of
    // the method.
    const std::vector<double> x_coefficient(n, 1.0);
    const std::vector<double> xdot_coefficient(n, cj);
    std::string error;
    if (!Jacobian(time, time - accepted_time_, x, xdot, x_coefficient, xdot_coefficient, matrix_, error)) {
        failure_ = error;
        return 1;  // recoverable: a shorter step
    }
    std::copy(matrix_.begin(), matrix_.end(), jacobian);
    return 0;
}

// A consistent point at `time`: the differential unknowns held, the algebraic ones and the
// derivatives solved for, as the reference host starts. A step request halves the step
// handed to the element (down to hmin) and the iteration goes on; the element is evaluated
// at the final point last.
bool IdaHost::ConsistentPoint(double time, double step, std::vector<double>& x, std::vector<double>& xdot,
                              std::string& error) {
    const std::size_t n = network_.size();
    const std::vector<bool>& differential = network_.differential();
    std::vector<double> x_coefficient(n), xdot_coefficient(n);
    for (std::size_t j = 0; j < n; ++j) {
        // One column per unknown: its derivative if the unknown is differential, its value if it
        // is algebraic. That makes the system square, n equations for n quantities.
        x_coefficient[j] = differential[j] ? 0.0 : 1.0;
        xdot_coefficient[j] = differential[j] ? 1.0 : 0.0;
    }
    // The first step size stays the measure of the derivatives' corrections. If the measure shrank
    // with the halved step, the convergence test would grow looser with each refusal.
    const double scale_step = step;
    std::vector<double> w;
    Weights(x, w);
    bool small_update = false;
    bool first = true;
    int iterations = 0;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // A new step size starts with mark 0, as a new step does; the iterations after it carry 1.
        const tevrak_host::ElementPass pass = Evaluate(time, step, first ? 0.0 : 1.0, x, xdot);
        first = false;
        if (!pass.ok) {
            error = pass.error;
            return false;
        }
        if (pass.step_request) {
            ++stats_.refusals;
            if (!(step > settings_.min_step)) {
                error = "the element refused the smallest step";
                return false;
            }
            // The element's own request is taken if it is shorter than the present step, otherwise
            // half the step. With a step of 1e-5 and a request for 2e-5 the next one is 5e-6, or
            // hmin if that is larger.
            const double requested = pass.requested_step < step ? pass.requested_step : 0.5 * step;
            step = std::fmax(requested, settings_.min_step);
            // The iteration count and the convergence test start over for the new step, but x and
            // xdot keep the corrections made so far.
            first = true;
            small_update = false;
            iterations = 0;
            continue;
        }
        // Reached only after the elements were evaluated at the corrected point without a refusal,
        // so their state belongs to the x and xdot returned.
        if (small_update) return true;
        if (++iterations > kNewtonIterations) break;
        if (!Jacobian(time, step, x, xdot, x_coefficient, xdot_coefficient, matrix_, error)) return false;
        if (!AllFinite(base_)) {
            error = "the residual is not finite";
            return false;
        }
        double* a = SM_DATA_D(solver_->start_matrix);
        // Copied because the dense solver factors its matrix in place.
        std::copy(matrix_.begin(), matrix_.end(), a);
        double* b = N_VGetArrayPointer(solver_->start_rhs);
        for (std::size_t i = 0; i < n; ++i) b[i] = -base_[i];
        if (SUNLinSolSetup(solver_->start_linear, solver_->start_matrix) != 0) {
            // After a failed factorization the dense solver's flag holds the column of the zero
            // pivot, counted from 1.
            const long column = static_cast<long>(SUNLinSolLastFlag(solver_->start_linear)) - 1;
            error = "the equations are singular at the unknown " +
                    (column >= 0 && static_cast<std::size_t>(column) < n ? network_.unknown_name(static_cast<std::size_t>(column))
                                                                          : std::string("?")) +
                    " (a node without mass that only the element's right-hand side holds, or nothing?)";
            return false;
        }
        SUNLinSolSolve(solver_->start_linear, solver_->start_matrix, solver_->start_update, solver_->start_rhs, 0.0);
        const double* delta = N_VGetArrayPointer(solver_->start_update);
        double norm = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            (differential[j] ? xdot[j] : x[j]) += delta[j];
            // A derivative's correction is turned into a change of its unknown over the step
            // before it is weighted. A correction of 0.2 with a step of 1e-4 and a weight of 1e-3
            // gives 0.02, above the limit of 1e-3, so another iteration follows.
            const double scaled = std::fabs(differential[j] ? delta[j] * scale_step : delta[j]) / w[j];
            if (!(scaled <= norm)) norm = scaled;
        }
        small_update = norm <= kNewtonTolerance;
    }
    error = "no consistent point at t = " + Number(time) + " s in " + std::to_string(kNewtonIterations) + " iterations";
    return false;
}

// The element outputs are those of the latest evaluation, so this must follow an Evaluate at the
// same x.
EnergySample IdaHost::Sample(double time, bool after, const std::vector<double>& x) {
    EnergySample s;
    s.time = time;
    s.after = after;
    s.x = x;
    std::vector<tevrak_host::NetworkInstance>& instances = network_.instances();
    s.elements.resize(instances.size());
    for (std::size_t i = 0; i < instances.size(); ++i) {
        tevrak_host::ElementInstance& e = *instances[i].element;
        const Probe& p = probes_[i];
        ElementForces& f = s.elements[i];
        e.OutputValue(p.ds, f.ds);
        e.OutputValue(p.dv, f.dv);
        e.OutputValue(p.df, f.df);
        e.OutputValue(p.fstf, f.fstf);
        e.OutputValue(p.ffrc, f.ffrc);
        e.OutputValue(p.fext, f.fext);
    }
    return s;
}

// Appends one row in the order of the columns set up by Prepare and returns whether a tracked
// range changed its region since the previous row. Run passes that on to the energy balance as the
// kink of the interval.
bool IdaHost::Record(double time, const std::vector<double>& x, const std::vector<double>& xdot) {
    std::vector<double> row;
    row.reserve(trajectory_.names.size());
    row.push_back(time);
    for (const tevrak_host::NetworkNode& node : network_.nodes()) {
        row.push_back(x[node.velocity]);
        row.push_back(x[node.position]);
        row.push_back(xdot[node.velocity]);
    }
    std::vector<tevrak_host::NetworkInstance>& instances = network_.instances();
    for (std::size_t i = 0; i < instances.size(); ++i) {
        tevrak_host::ElementInstance& e = *instances[i].element;
        const Probe& p = probes_[i];
        for (const int index : {p.ds, p.dv, p.df, p.fstf, p.ffrc, p.fext, p.bklu, p.bkll, p.stpu, p.stpl}) {
            double value = 0.0;
            e.OutputValue(index, value);
            row.push_back(value);
        }
    }
    // The regions of the tracked ranges: did one change since the previous point?
    bool crossed = false;
    // The first row has no region to compare with, so it never counts as a crossing.
    const bool first = regions_.empty();
    regions_.resize(2 * instances.size());
    const std::size_t first_instance_column = 1 + 3 * network_.nodes().size();
    for (std::size_t i = 0; i < instances.size(); ++i) {
        // One column for the time, three per node and ten per instance: with two nodes the second
        // instance starts at 1 + 6 + 10 = 17. The pointer looks into row, so it must be done with
        // before row is moved away below.
        const double* v = &row[first_instance_column + 10 * i];  // DS ... DSSTPL, as recorded above
        const int backlash = ranges_[i].backlash ? RangeRegion(v[0], v[7], v[6]) : 0;
        const int second_step = ranges_[i].second_step ? RangeRegion(v[0], v[9], v[8]) : 0;
        crossed = crossed || (!first && (backlash != regions_[2 * i] || second_step != regions_[2 * i + 1]));
        regions_[2 * i] = backlash;
        regions_[2 * i + 1] = second_step;
    }
    trajectory_.rows.push_back(std::move(row));
    // The peaks grow from accepted points, not from trial iterates, so a wild iterate cannot
    // loosen the tolerances for the rest of the run.
    for (std::size_t i = 0; i < x.size(); ++i) peak_[i] = std::fmax(peak_[i], std::fabs(x[i]));
    return crossed;
}

bool IdaHost::Run(std::string& error) {
    // Run creates the vectors and IDA's memory and does not clear them, so their presence shows
    // that this solver was already used.
    if (solver_ == nullptr || solver_->ida != nullptr || solver_->y != nullptr) {
        error = "the IDA host runs once after each successful Prepare";
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    // The exits after this point go through here, so the statistics are filled in for a failed run
    // as well.
    auto finish = [&](bool ok) {
        if (solver_->ida != nullptr) solver_->TakeCounters();
        stats_.error_test_failures = solver_->error_test_failures;
        stats_.convergence_failures = solver_->convergence_failures;
        stats_.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return ok;
    };
    const std::size_t n = network_.size();
    const sunindextype size = static_cast<sunindextype>(n);
    Solver& s = *solver_;
    s.y = N_VNew_Serial(size, s.context);
    s.yp = N_VNew_Serial(size, s.context);
    s.id = N_VNew_Serial(size, s.context);
    s.start_rhs = N_VNew_Serial(size, s.context);
    s.start_update = N_VNew_Serial(size, s.context);
    s.matrix = SUNDenseMatrix(size, size, s.context);
    s.start_matrix = SUNDenseMatrix(size, size, s.context);
    if (s.y == nullptr || s.yp == nullptr || s.id == nullptr || s.start_rhs == nullptr || s.start_update == nullptr ||
        s.matrix == nullptr || s.start_matrix == nullptr) {
        error = "SUNDIALS: out of memory";
        return finish(false);
    }
    s.linear = SUNLinSol_Dense(s.y, s.matrix, s.context);
    s.start_linear = SUNLinSol_Dense(s.start_rhs, s.start_matrix, s.context);
    // IDA initializes the linear solver attached to it; the host's own one has to be initialized
    // here.
    if (s.linear == nullptr || s.start_linear == nullptr || SUNLinSolInitialize(s.start_linear) != 0) {
        error = "SUNDIALS: no dense linear solver";
        return finish(false);
    }

    // The consistent initial point, accepted like a step.
    std::vector<double> x = network_.initial_state();
    std::vector<double> xdot(n, 0.0);
    // Needed before ConsistentPoint, whose weights read peak_.
    peak_.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) peak_[i] = std::fabs(x[i]);
    const double end = settings_.end_time;
    // A ten-thousandth of the run, held between the smallest and the largest step: an end time of
    // 10 s gives 1e-3 s, and one of 1000 s is cut to a largest step of 0.01 s.
    const double h0 = std::fmax(settings_.min_step, std::fmin(settings_.max_step, end * 1e-4));
    accepted_time_ = 0.0;
    if (!ConsistentPoint(0.0, h0, x, xdot, error)) {
        error = "the initial point: " + error;
        return finish(false);
    }
    if (!network_.AcceptStep(error)) return finish(false);
    Record(0.0, x, xdot);
    energy_.Start(Sample(0.0, true, x));
    // The point to return to when the element refuses a step that IDA has already taken.
    std::vector<double> accepted_x = x;
    std::vector<double> accepted_xdot = xdot;

    // These point into the vectors IDA works on: IDASolve writes its result there, and a restart
    // reads its starting point from there.
    double* y = N_VGetArrayPointer(s.y);
    double* yp = N_VGetArrayPointer(s.yp);
    double* id = N_VGetArrayPointer(s.id);
    std::copy(x.begin(), x.end(), y);
    std::copy(xdot.begin(), xdot.end(), yp);
    // 1 marks a differential unknown and 0 an algebraic one. Together with IDASetSuppressAlg below
    // this keeps the algebraic ones out of IDA's error test.
    for (std::size_t i = 0; i < n; ++i) id[i] = network_.differential()[i] ? 1.0 : 0.0;

    s.ida = IDACreate(s.context);
    // The chain stops at the first call that fails, and IDAInit has to precede the settings that
    // work on the memory it allocates. Without the host's Jacobian IDA forms its own by difference
    // quotients.
    if (s.ida == nullptr || IDAInit(s.ida, IdaCallbacks::Residual, 0.0, s.y, s.yp) != IDA_SUCCESS ||
        IDASetUserData(s.ida, this) != IDA_SUCCESS ||
        IDASetErrHandlerFn(s.ida, IdaCallbacks::Message, &s) != IDA_SUCCESS ||
        IDAWFtolerances(s.ida, IdaCallbacks::Weights) != IDA_SUCCESS ||
        IDASetLinearSolver(s.ida, s.linear, s.matrix) != IDA_SUCCESS ||
        (settings_.host_jacobian && IDASetJacFn(s.ida, IdaCallbacks::Jacobian) != IDA_SUCCESS) ||
        IDASetId(s.ida, s.id) != IDA_SUCCESS ||
        IDASetSuppressAlg(s.ida, SUNTRUE) != IDA_SUCCESS ||
        IDASetMaxStep(s.ida, settings_.max_step) != IDA_SUCCESS ||
        IDASetMinStep(s.ida, settings_.own_min_step * settings_.min_step) != IDA_SUCCESS ||
        IDASetMaxOrd(s.ida, settings_.max_order) != IDA_SUCCESS ||
        IDASetMaxConvFails(s.ida, settings_.max_convergence_failures) != IDA_SUCCESS ||
        IDASetInitStep(s.ida, h0) != IDA_SUCCESS) {
        error = "SUNDIALS: IDA cannot be set up: " + s.message;
        return finish(false);
    }

    const std::vector<double>& breakpoints = network_.breakpoints();
    // The first breakpoint clearly after the given time, or the end. The margin keeps a landing
    // that is off by rounding from choosing the same breakpoint again: with breakpoints at 1 and
    // 2, a call at 1 gives 2.
    auto next_target = [&](double after) {
        const double margin = 1e-12 * std::fmax(1.0, std::fabs(after));
        const auto next = std::upper_bound(breakpoints.begin(), breakpoints.end(), after + margin);
        return next == breakpoints.end() ? end : std::fmin(end, *next);
    };
    double target = next_target(0.0);
    // Without a stop time IDA may step past the target and interpolate back, so a step could reach
    // across a jump of a source.
    IDASetStopTime(s.ida, target);
    const double end_margin = 1e-12 * std::fmax(1.0, end);
    double t = 0.0;
    while (end - t > end_margin) {
        double reached = t;
        // One internal step per call, so that the elements can commit each accepted step before
        // the next one begins.
        const int flag = IDASolve(s.ida, target, &reached, s.y, s.yp, IDA_ONE_STEP);
        if (flag < 0) {
            error = "IDA stopped at t = " + Number(reached) + " s: " + IDAGetReturnFlagName(flag) +
                    (failure_.empty() ? "" : " (" + failure_ + ")") + (s.message.empty() ? "" : ": " + s.message);
            return finish(false);
        }
        // Takes the exact breakpoint, so that no rounding of IDA's time is carried into the
        // recorded times and the next target.
        if (flag == IDA_TSTOP_RETURN) reached = target;
        const double h = reached - accepted_time_;
        x.assign(y, y + n);
        xdot.assign(yp, yp + n);
        // IDA accepted its last iterate plus the correction: the element sees that point
        // before it commits it.
        const tevrak_host::ElementPass pass =
            Evaluate(reached, h, reached == last_time_ ? 1.0 : 0.0, x, xdot);
        if (!pass.ok) {
            error = pass.error;
            return finish(false);
        }
        // IDA has already moved on, so its step is undone: back to the last accepted point, with a
        // quarter of the step as the first one to try. Nothing was committed or recorded yet, and
        // accepted_time_ still holds the old time.
        if (pass.step_request) {
            ++stats_.late_refusals;
            s.TakeCounters();
            std::copy(accepted_x.begin(), accepted_x.end(), y);
            std::copy(accepted_xdot.begin(), accepted_xdot.end(), yp);
            IDASetInitStep(s.ida, 0.25 * h);
            if (IDAReInit(s.ida, accepted_time_, s.y, s.yp) != IDA_SUCCESS) {
                error = "IDA cannot restart at t = " + Number(accepted_time_) + " s: " + s.message;
                return finish(false);
            }
            // Set again because IDA clears its stop time once a step has ended on it, and the
            // refused step may have done so.
            IDASetStopTime(s.ida, target);
            continue;
        }
        if (!network_.AcceptStep(error)) return finish(false);
        // With a limit of 100 steps the 101st ends the run here, uncounted and unrecorded.
        if (stats_.steps == settings_.max_steps) {
            error = "stopped at t = " + Number(reached) + " s after " + std::to_string(settings_.max_steps) +
                    " steps (the smallest so far " + Number(stats_.smallest_step) + " s)";
            return finish(false);
        }
        ++stats_.steps;
        refusals_this_step_ = 0;
        // Zero stands for no step so far.
        if (stats_.smallest_step == 0.0 || h < stats_.smallest_step) {
            stats_.smallest_step = h;
            stats_.smallest_step_time = reached;
        }
        stats_.largest_step = std::fmax(stats_.largest_step, h);
        // Comes before the energy interval, which needs to know whether a range limit was crossed.
        const bool crossed = Record(reached, x, xdot);
        energy_.Interval(Sample(reached, false, x), crossed);
        // Moves only now, after the step is committed; from here on OnResidual measures the next
        // step from this time.
        accepted_time_ = reached;
        t = reached;
        accepted_x = x;
        accepted_xdot = xdot;
        // Goes on to the restart only after landing on a breakpoint before the end.
        if (flag != IDA_TSTOP_RETURN || !(end - t > end_margin)) continue;

        // A change of a source or signal: a consistent point just after it, and IDA starts
        // afresh from there.
        ++stats_.restarts;
        // The next representable time after the landing point, so that sources depending on time
        // already show their values after the change.
        const double after = std::nextafter(t, std::numeric_limits<double>::infinity());
        if (!ConsistentPoint(after, settings_.min_step, x, xdot, error)) {
            error = "at the change at t = " + Number(t) + " s: " + error;
            return finish(false);
        }
        // Labelled with the landing time itself, so that the new interval joins the previous one
        // without a gap.
        energy_.Restart(Sample(t, true, x));
        // A late refusal in the first step after the change must return to the point after it, not
        // to the one before.
        accepted_x = x;
        accepted_xdot = xdot;
        s.TakeCounters();
        std::copy(x.begin(), x.end(), y);
        std::copy(xdot.begin(), xdot.end(), yp);
        // The last step before the change is the first length to try after it.
        IDASetInitStep(s.ida, h);
        // IDA starts from the landing time and not from the one just after it, which keeps it
        // equal to accepted_time_.
        if (IDAReInit(s.ida, t, s.y, s.yp) != IDA_SUCCESS) {
            error = "IDA cannot restart at t = " + Number(t) + " s: " + s.message;
            return finish(false);
        }
        target = next_target(t);
        IDASetStopTime(s.ida, target);
    }
    return finish(true);
}

}  // namespace tevrak_ida
