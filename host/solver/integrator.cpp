#include "solver/integrator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "solver/lagrange.h"

namespace tevrak_host {

namespace {

constexpr int kAttemptsPerPoint = 400;   // failed attempts in a row before the run gives up
constexpr double kSlowContraction = 0.25;  // an update above this fraction of the last one: linearise again
constexpr double kRoundingUpdate = 4.0 * std::numeric_limits<double>::epsilon();  // of |x|: an update at rounding

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

bool AllFinite(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}


}  // namespace

Integrator::Integrator(Network& network, const SolverSettings& settings) : network_(network), settings_(settings) {}

void Integrator::Weights(const std::vector<double>& x, std::vector<double>& w) const {
    w.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double scale = std::fmax(std::fabs(x[i]), i < peak_.size() ? peak_[i] : 0.0);
        w[i] = settings_.tolerance * scale + AbsoluteTolerance(i);
    }
}

double Integrator::AbsoluteTolerance(std::size_t i) const {
    double given = 0.0;
    switch (network_.unknown_kind(i)) {
        case UnknownKind::Position: given = settings_.absolute_position; break;
        case UnknownKind::Velocity: given = settings_.absolute_velocity; break;
        case UnknownKind::Force: given = settings_.absolute_force; break;
    }
    return given > 0.0 ? given : settings_.absolute_tolerance;
}

std::vector<std::size_t> Integrator::FlooredUnknowns() const {
    std::vector<std::size_t> floored;
    const std::vector<bool>& differential = network_.differential();
    for (std::size_t i = 0; i < peak_.size(); ++i) {
        const double absolute = AbsoluteTolerance(i);
        if (differential[i] && peak_[i] > absolute && settings_.tolerance * peak_[i] < absolute) {
            floored.push_back(i);
        }
    }
    return floored;
}

double Integrator::WeightedNorm(const std::vector<double>& v, const std::vector<double>& w, bool controlled_only) const {
    double norm = 0.0;
    const std::vector<bool>& differential = network_.differential();
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (controlled_only && !differential[i]) continue;
        const double r = std::fabs(v[i]) / w[i];
        if (!(r <= norm)) norm = r;  // also takes up a NaN
    }
    return norm;
}

// The Newton update in units of the error weights. The velocity of a node without mass
// (and the internal velocity of an instance whose TR1 is such a node) reaches the other
// unknowns only through the positions it moves over the step, dx = dv / c0; the equations
// fix it only to about rounding / (stiffness * h), which at small steps is more than any
// weight of a velocity. Its update is therefore also measured by the position it moves,
// and the smaller of the two measures counts. An update within a few roundings of its
// unknown is as converged as the arithmetic allows, whatever its weight: a force that
// has just jumped from 0 to newtons at a contact, weighed by the absolute tolerance alone,
// or any unknown at a tolerance near 1e-12.
double Integrator::NewtonNorm(const std::vector<double>& delta, const std::vector<double>& x,
                              const std::vector<double>& w, double c0) const {
    double norm = 0.0;
    for (std::size_t i = 0; i < delta.size(); ++i) {
        double r = std::fabs(delta[i]) / w[i];
        if (moves_[i] != SparsePattern::kNoSlot) r = std::fmin(r, std::fabs(delta[i]) / (c0 * w[moves_[i]]));
        if (std::fabs(delta[i]) <= kRoundingUpdate * std::fabs(x[i])) r = std::fmin(r, settings_.newton_tolerance);
        if (!(r <= norm)) norm = r;  // also takes up a NaN
    }
    return norm;
}

// The predictor extrapolates the accepted points; `kappa` turns corrector minus predictor
// into the local error of the corrector (both errors are proportional to the same
// derivative of the solution):
//   one point:   x_n + h x'_n                 BDF1 error / predictor error = 1
//   order 1:     line through n-1, n           h / (h + h1)
//   order 2:     parabola through n-2, n-1, n  h / (alpha0 (h + h1 + h2))
void Integrator::Predict(double h, int order, std::vector<double>& predicted, double& kappa) const {
    const SolutionPoint& n0 = history_.back();
    const std::size_t size = n0.x.size();
    predicted.resize(size);
    if (points_since_restart_ <= 1 || history_.size() < 2) {
        for (std::size_t i = 0; i < size; ++i) predicted[i] = n0.x[i] + h * n0.xdot[i];
        kappa = 1.0;
        return;
    }
    const SolutionPoint& n1 = history_[history_.size() - 2];
    const double h1 = n0.time - n1.time;
    if (order == 1 || history_.size() < 3 || points_since_restart_ < 3) {
        const double r = h / h1;
        for (std::size_t i = 0; i < size; ++i) predicted[i] = n0.x[i] + r * (n0.x[i] - n1.x[i]);
        kappa = h / (h + h1);
        return;
    }
    const SolutionPoint& n2 = history_[history_.size() - 3];
    const double h2 = n1.time - n2.time;
    const double t = n0.time + h;
    // Lagrange weights of the three points at t.
    const double l0 = (t - n1.time) * (t - n2.time) / ((n0.time - n1.time) * (n0.time - n2.time));
    const double l1 = (t - n0.time) * (t - n2.time) / ((n1.time - n0.time) * (n1.time - n2.time));
    const double l2 = (t - n0.time) * (t - n1.time) / ((n2.time - n0.time) * (n2.time - n1.time));
    for (std::size_t i = 0; i < size; ++i) predicted[i] = l0 * n0.x[i] + l1 * n1.x[i] + l2 * n2.x[i];
    const double omega = h / h1;
    const double alpha0 = (1.0 + 2.0 * omega) / (1.0 + omega);
    kappa = h / (alpha0 * (h + h1 + h2));
}

std::string Integrator::SingularText(const SingularPlace& place, const std::vector<ConstrainedNode>& constrained) const {
    const std::size_t n = network_.size();
    if (place.kind == SingularPlace::Kind::EmptyRow && place.index < n) {
        return ": " + network_.EquationName(place.index) + " has no entry";
    }
    // The shift and the velocity equation of a node without mass held by springs alone
    // (the unknowns and equations after the network's in the initial point) stand for
    // the node's velocity.
    std::size_t unknown = place.index;
    if (unknown >= n) unknown = unknown - n < constrained.size() ? network_.nodes()[constrained[unknown - n].node].velocity : 0;
    std::string text = " at the unknown " + network_.unknown_name(unknown);
    // A node without mass that nothing holds is the usual cause.
    for (const NetworkNode& node : network_.nodes()) {
        if (node.algebraic() && (unknown == node.velocity || unknown == node.position)) {
            text += " (node '" + node.name +
                    "' has no mass and nothing at it resists its motion: a force alone, or an element without "
                    "rigidity and damping in force, such as one inside a backlash range with CBKL and KBKL at 0)";
        }
    }
    return text;
}

// At a node without mass the velocity is whatever balances the forces; where the
// element's damping coefficient jumps at a range limit (KBKL inside, KVSC outside), so
// does the node's velocity, and within the smallest step no end point lies on the side
// of the limit whose law it was computed with: the iterates settle on the limit itself.
std::string Integrator::LimitHint(const std::vector<double>& x) const {
    for (const NetworkInstance& instance : network_.instances()) {
        if (!instance.linearised) continue;
        const double ds = x[instance.unknown[4]];
        for (const char* name : {"DSBKLU", "DSBKLL", "DSSTPU", "DSSTPL"}) {
            double limit = 0.0;
            const int index = instance.element->OutputIndex(name);
            if (index <= 0 || !instance.element->OutputValue(index, limit) || limit == 0.0) continue;
            if (!(std::fabs(ds - limit) <= 1e-6 * std::fabs(limit))) continue;
            const NetworkNode& a = network_.nodes()[instance.tr1];
            const NetworkNode& b = network_.nodes()[instance.tr2];
            const std::string nodes = a.algebraic() && b.algebraic() ? "nodes '" + a.name + "' and '" + b.name + "'"
                                                                      : "node '" + (a.algebraic() ? a.name : b.name) + "'";
            return " (instance '" + instance.element->name() + "' sits on its limit " + name + " next to " + nodes +
                   " without mass: a velocity there jumps where the element's force changes its law, which no step "
                   "follows; give " + (a.algebraic() && b.algebraic() ? "them masses" : "it a mass") +
                   ", small ones will do)";
        }
    }
    return std::string();
}

// The equations of the consistent initial point as one sparse system: the network's, with
// the derivative of each differential unknown and the value of each other as unknowns,
// and for each node without mass held by springs alone the shift of its position and the
// derivative of its constraint. Built at the first assembly, when A holds the element's
// stamps and slopes.
struct Integrator::InitialSystem {
    std::vector<std::size_t> column_of;  // network slot -> its column
    bool built = false;
    std::vector<ConstrainedNode> constrained;
    SparseSolver solver;
    std::vector<std::size_t> main_slot;                                         // network slot -> slot
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> shift_slots;  // per node: (network slot, slot), sign beside
    std::vector<std::vector<double>> shift_signs;
    std::vector<std::vector<std::size_t>> term_slots;  // per node: slot of each term
    std::vector<double> values;
    std::vector<double> residual;
    std::vector<double> delta;
    double time = 0.0;  // of the point solved for
};

// The unknowns of the initial point: the derivative of each differential unknown, the
// value of each other, and for each node without mass held by springs alone the shift of
// its position. The equations: the network's, and for each such node the derivative of
// its constraint (the node's balance with the element forces eliminated),
//     sum over its terms  A[r, c] * w_r * dx_c/dt  -  d/dt(sources at the node) = 0.
// The time derivative of the element's right-hand side at a fixed state is taken as 0.
bool Integrator::Start(std::string& error) {
    const std::size_t n = network_.size();
    std::vector<double> x = network_.initial_state();
    std::vector<double> xdot(n, 0.0);
    peak_.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) peak_[i] = std::fabs(x[i]);
    const double h0 = step::InitialPointStep(settings_);
    InitialSystem system;
    int iterations = 0;
    if (!SolveConsistentPoint(system, 0.0, h0, h0, x, xdot, iterations, error)) {
        if (error.empty()) error = "the initial point: the element kept refusing the step";
        return false;
    }
    return AcceptInitialPoint(system, x, xdot, iterations, error);
}

// The consistent point at `time` from (x, xdot): the derivatives (and the unknowns
// without one) solved for with the differential unknowns held, the elements evaluated
// with the step `step` (or the shorter one they ask for); `h0` scales the updates of the
// derivatives. False with `error` (empty when the element kept refusing).
bool Integrator::SolveConsistentPoint(InitialSystem& system, double time, double h0, double step,
                                      std::vector<double>& x, std::vector<double>& xdot, int& iterations,
                                      std::string& error) {
    const std::size_t n = network_.size();
    std::vector<double> w;
    Weights(x, w);
    std::vector<double> scale(n);
    for (std::size_t i = 0; i < n; ++i) scale[i] = w[i] / settings_.tolerance;
    const SparsePattern& main = network_.pattern();
    system.time = time;
    system.column_of.resize(main.entries());
    for (std::size_t c = 0; c < n; ++c) {
        for (int k = main.start[c]; k < main.start[c + 1]; ++k) system.column_of[static_cast<std::size_t>(k)] = c;
    }
    for (int attempt = 0; attempt < kAttemptsPerPoint; ++attempt) {
        switch (InitialAttempt(system, h0, w, scale, step, x, xdot, iterations, error)) {
            case InitialEnd::Converged: return true;
            case InitialEnd::Refused: break;
            case InitialEnd::Failed: return false;
        }
    }
    error.clear();
    return false;
}

// Just after a change of a source or a signal at the last accepted point: the derivatives
// that belong to the new values (the element evaluated just after the change with the
// smallest step, so that it refuses nothing, and nothing accepted: its committed state
// stays that of the accepted point), and the integration restarted from them at order 1.
bool Integrator::RestartAfterChange(double h, std::string& error) {
    SolutionPoint& point = history_.back();
    const double after = std::nextafter(point.time, std::numeric_limits<double>::infinity());
    std::vector<double> x = point.x;
    std::vector<double> xdot = point.xdot;
    InitialSystem system;
    int iterations = 0;
    if (!SolveConsistentPoint(system, after, h, settings_.min_step, x, xdot, iterations, error)) {
        error = "at the change at t = " + Number(point.time) + " s: " +
                (error.empty() ? std::string("the element kept refusing the step") : error);
        return false;
    }
    stats_.iterations += iterations;
    stats_.factorisations += system.solver.factorisations();
    point.x = std::move(x);
    point.xdot = std::move(xdot);
    history_.erase(history_.begin(), history_.end() - 1);
    points_since_restart_ = 1;
    RestartOrder();
    return true;
}

void Integrator::RestartOrder() {
    if (!VariableOrder()) return;
    points_since_restart_ = std::min<std::size_t>(points_since_restart_, 1);
    order_ = 1;
    initial_phase_ = true;
    constant_steps_ = 0;
    previous_order_ = 0;
    error_failures_ = 0;
}

// Newton's iteration on the initial system with the elements evaluated at `step`; a
// refusal leaves the step the element asked for in `step`.
Integrator::InitialEnd Integrator::InitialAttempt(InitialSystem& system, double h0, const std::vector<double>& w,
                                                  const std::vector<double>& scale, double& step,
                                                  std::vector<double>& x, std::vector<double>& xdot, int& iterations,
                                                  std::string& error) {
    for (int it = 0; it < settings_.max_iterations; ++it) {
        bool linearised = false;
        const ElementPass pass =
            EvaluatePass(system.time, step, it, it == 0 && network_.has_linearised(), x, xdot, scale, linearised);
        if (!pass.ok) {
            error = pass.error;
            return InitialEnd::Failed;
        }
        if (pass.step_request) {
            RecordRequest(system.time, step, pass);
            step = step::AfterRequest(step, pass.requested_step, settings_.min_step);
            return InitialEnd::Refused;
        }
        network_.Assemble(system.time, x, xdot, system.residual, a_, d_);
        if (!AllFinite(system.residual) || !AllFinite(a_) || !AllFinite(d_)) {
            error = "the initial point cannot be solved: " +
                    network_.DescribeNonFinite(x, xdot, system.residual, a_, d_, 0.0);
            return InitialEnd::Failed;
        }
        if (!system.built) BuildInitialSystem(system);
        FillInitialSystem(system, xdot);
        if (!system.solver.Factor(system.values)) {
            error = "the initial point cannot be solved: the equations are singular" +
                    SingularText(system.solver.failure(), system.constrained);
            return InitialEnd::Failed;
        }
        system.delta.assign(system.residual.begin(), system.residual.end());
        for (double& v : system.delta) v = -v;
        system.solver.Solve(system.delta);
        const double norm = InitialUpdateNorm(system, w, h0);
        ++iterations;
        // At least one update applied (see Iterate).
        if (norm <= settings_.newton_tolerance && !linearised && it >= 1) return InitialEnd::Converged;
        ApplyInitialUpdate(system, x, xdot);
    }
    error = "the initial point did not converge in " + std::to_string(settings_.max_iterations) + " iterations";
    return InitialEnd::Failed;
}

// The constrained nodes, found from the values of A, and the pattern of the system with
// their shifts and constraints.
void Integrator::BuildInitialSystem(InitialSystem& system) {
    const std::size_t n = network_.size();
    const SparsePattern& main = network_.pattern();
    const std::vector<std::size_t>& column_of = system.column_of;
    system.constrained = network_.ConstrainedNodes(a_);
    const std::vector<ConstrainedNode>& constrained = system.constrained;
    const std::size_t q = constrained.size();
    std::vector<std::pair<int, int>> positions;
    positions.reserve(main.entries());
    for (std::size_t k = 0; k < main.entries(); ++k) positions.emplace_back(main.row[k], static_cast<int>(column_of[k]));
    for (std::size_t j = 0; j < q; ++j) {
        const int column = static_cast<int>(n + j);
        for (const auto& [s, sign] : constrained[j].shifts) {
            for (int k = main.start[s]; k < main.start[s + 1]; ++k) positions.emplace_back(main.row[static_cast<std::size_t>(k)], column);
        }
        for (const auto& [slot, weight] : constrained[j].terms) {
            positions.emplace_back(column, static_cast<int>(column_of[slot]));
        }
    }
    const SparsePattern pattern = SparsePattern::FromPositions(n + q, std::move(positions));
    system.main_slot.resize(main.entries());
    for (std::size_t k = 0; k < main.entries(); ++k) system.main_slot[k] = pattern.Slot(static_cast<std::size_t>(main.row[k]), column_of[k]);
    system.shift_slots.assign(q, {});
    system.shift_signs.assign(q, {});
    system.term_slots.assign(q, {});
    for (std::size_t j = 0; j < q; ++j) {
        for (const auto& [s, sign] : constrained[j].shifts) {
            for (int k = main.start[s]; k < main.start[s + 1]; ++k) {
                const std::size_t slot = static_cast<std::size_t>(k);
                system.shift_slots[j].emplace_back(slot, pattern.Slot(static_cast<std::size_t>(main.row[slot]), n + j));
                system.shift_signs[j].push_back(sign);
            }
        }
        for (const auto& [slot, weight] : constrained[j].terms) system.term_slots[j].push_back(pattern.Slot(n + j, column_of[slot]));
    }
    system.solver.Analyse(pattern);
    system.built = true;
}

// The matrix of the system from the assembled A and D, and the residuals of the
// constraints' derivatives after the network's.
void Integrator::FillInitialSystem(InitialSystem& system, const std::vector<double>& xdot) {
    const std::size_t n = network_.size();
    const SparsePattern& main = network_.pattern();
    const std::vector<bool>& differential = network_.differential();
    const std::vector<std::size_t>& column_of = system.column_of;
    const std::vector<ConstrainedNode>& constrained = system.constrained;
    const std::size_t q = constrained.size();
    system.values.assign(system.solver.pattern().entries(), 0.0);
    for (std::size_t k = 0; k < main.entries(); ++k) {
        system.values[system.main_slot[k]] += differential[column_of[k]] ? d_[k] : a_[k];
    }
    system.residual.resize(n + q);
    for (std::size_t j = 0; j < q; ++j) {
        for (std::size_t s = 0; s < system.shift_slots[j].size(); ++s) {
            system.values[system.shift_slots[j][s].second] += system.shift_signs[j][s] * a_[system.shift_slots[j][s].first];
        }
        double rate = -network_.SourceRate(constrained[j].node, system.time);
        for (std::size_t t = 0; t < constrained[j].terms.size(); ++t) {
            const auto& [slot, weight] = constrained[j].terms[t];
            system.values[system.term_slots[j][t]] += weight * a_[slot];
            rate += weight * a_[slot] * xdot[column_of[slot]];
        }
        system.residual[n + j] = rate;
    }
}

// The update in units of the error weights: a derivative by the change it makes over the
// step h0, a shift by the weight of the position it moves.
double Integrator::InitialUpdateNorm(const InitialSystem& system, const std::vector<double>& w, double h0) const {
    const std::size_t n = network_.size();
    const std::vector<bool>& differential = network_.differential();
    double norm = 0.0;
    for (std::size_t i = 0; i < system.delta.size(); ++i) {
        const double scaled =
            i >= n ? std::fabs(system.delta[i]) / w[network_.nodes()[system.constrained[i - n].node].position]
                   : std::fabs(differential[i] ? system.delta[i] * h0 : system.delta[i]) / w[i];
        if (!(scaled <= norm)) norm = scaled;
    }
    return norm;
}

void Integrator::ApplyInitialUpdate(const InitialSystem& system, std::vector<double>& x, std::vector<double>& xdot) const {
    const std::size_t n = network_.size();
    const std::vector<bool>& differential = network_.differential();
    for (std::size_t i = 0; i < n; ++i) (differential[i] ? xdot[i] : x[i]) += system.delta[i];
    for (std::size_t j = 0; j < system.constrained.size(); ++j) {
        for (const auto& [s, sign] : system.constrained[j].shifts) x[s] += sign * system.delta[n + j];
    }
}

// The solved initial point accepted like a step, with the nodes it moved.
bool Integrator::AcceptInitialPoint(const InitialSystem& system, const std::vector<double>& x,
                                    const std::vector<double>& xdot, int iterations, std::string& error) {
    stats_.iterations += iterations;
    stats_.factorisations += system.solver.factorisations();
    if (!network_.AcceptStep(error)) return false;
    initial_shifts_.clear();
    for (const ConstrainedNode& c : system.constrained) {
        const std::size_t position = network_.nodes()[c.node].position;
        const double moved = x[position] - network_.initial_state()[position];
        if (moved != 0.0) initial_shifts_.emplace_back(c.node, moved);
    }
    history_.clear();
    points_since_restart_ = 0;
    RestartOrder();
    Commit(x, xdot, 0.0, 0.0, 0, iterations);
    return true;
}

// One pass of the elements at (x, xdot), with their slopes added (Network::Linearise)
// when `linearise` asks and the pass gave no refusal; `linearised` says whether it did.
ElementPass Integrator::EvaluatePass(double time, double h, int iteration, bool linearise, const std::vector<double>& x,
                                     const std::vector<double>& xdot, const std::vector<double>& scale,
                                     bool& linearised) {
    ElementPass pass = network_.EvaluateElements(time, h, iteration == 0 ? 0.0 : 1.0, settings_.min_step, x, xdot);
    ++stats_.evaluations;
    linearised = linearise && pass.ok && !pass.step_request;
    if (linearised) {
        pass = network_.Linearise(time, h, settings_.min_step, x, xdot, scale);
        ++stats_.linearisations;
    }
    return pass;
}

// An element refused the attempt of step h ending at `time`: counted and reported.
RequestRecord Integrator::RecordRequest(double time, double h, const ElementPass& pass) {
    ++stats_.step_requests;
    const RequestRecord request{time, h, pass.requested_step, pass.instance};
    if (on_request) on_request(request);
    return request;
}

std::vector<double> Integrator::InterpolationTimes() const {
    const std::size_t order = static_cast<std::size_t>(std::max(last_order_, 1));
    const std::size_t count = std::min({order + 1, history_.size(), kLagrangePoints});
    std::vector<double> times;
    for (std::size_t i = history_.size() - count; i < history_.size(); ++i) times.push_back(history_[i].time);
    return times;
}

void Integrator::Interpolate(double t, std::vector<double>& x, std::vector<double>* xdot) const {
    const std::vector<double> times = InterpolationTimes();
    const std::size_t count = times.size();
    double weights[kLagrangePoints];
    double slopes[kLagrangePoints];
    LagrangeWeights(times.data(), count, t, weights, xdot != nullptr ? slopes : nullptr);
    const std::size_t first = history_.size() - count;
    const std::size_t n = history_.back().x.size();
    x.assign(n, 0.0);
    if (xdot != nullptr) xdot->assign(n, 0.0);
    for (std::size_t p = 0; p < count; ++p) {
        const std::vector<double>& values = history_[first + p].x;
        for (std::size_t i = 0; i < n; ++i) x[i] += weights[p] * values[i];
        if (xdot == nullptr) continue;
        for (std::size_t i = 0; i < n; ++i) (*xdot)[i] += slopes[p] * values[i];
    }
    // A single point: its own derivative.
    if (count == 1 && xdot != nullptr) *xdot = history_.back().xdot;
}

void Integrator::Commit(const std::vector<double>& x, const std::vector<double>& xdot, double time, double h,
                        int order, int iterations) {
    history_.push_back(SolutionPoint{time, x, xdot});
    const std::size_t kept = static_cast<std::size_t>(std::max(3, settings_.max_order + 2));
    if (history_.size() > kept) history_.erase(history_.begin());
    ++points_since_restart_;
    last_order_ = order;
    for (std::size_t i = 0; i < x.size(); ++i) peak_[i] = std::fmax(peak_[i], std::fabs(x[i]));
    if (h > 0.0) {
        ++stats_.accepted;
        if (stats_.smallest_step == 0.0 || h < stats_.smallest_step) {
            stats_.smallest_step = h;
            stats_.smallest_step_time = time;
        }
        stats_.largest_step = std::fmax(stats_.largest_step, h);
    }
    stats_.most_iterations = std::max(stats_.most_iterations, iterations);
    if (on_accepted) on_accepted(history_.back(), StepRecord{time, h, order, iterations});
}

Integrator::Attempt Integrator::TryStep(double h) { return TryStepTo(history_.back().time + h, h); }

Integrator::Attempt Integrator::TryStepTo(double time, double h) {
    const bool variable = VariableOrder();
    const int order = variable ? AttemptOrder()
                               : settings_.max_order >= 2 && points_since_restart_ >= 3 && history_.size() >= 3 ? 2 : 1;
    std::vector<double> predicted;
    double kappa = 1.0;
    if (variable) {
        PredictOnPoints(time, order, predicted, kappa);
    } else {
        Predict(h, order, predicted, kappa);
    }
    const BdfFormula bdf = variable ? BdfOnPoints(time, order) : Bdf(h, order);
    std::vector<double> w;
    Weights(history_.back().x, w);
    AnalyseOnce();

    Attempt result;
    std::vector<double> x = predicted;
    std::vector<double> xdot;
    const NewtonEnd newton = Iterate(time, h, bdf, w, x, xdot, result);
    if (newton != NewtonEnd::Converged) initial_phase_ = false;
    if (newton == NewtonEnd::Ended) return result;
    if (newton == NewtonEnd::NoConvergence) {
        ++stats_.newton_failures;
        result.outcome = Outcome::NoConvergence;
        if (result.message.empty()) {
            result.message = "no convergence in " + std::to_string(settings_.max_iterations) + " iterations";
        }
        if (step::AtSmallestStep(h, settings_.min_step)) result.message += LimitHint(x);
        return result;
    }
    if (variable ? !PassesVariableErrorTest(time, h, order, kappa, x, predicted, w, result)
                 : !PassesErrorTest(h, order, kappa, x, predicted, w, result)) {
        return result;
    }
    std::string error;
    if (!network_.AcceptStep(error)) {
        result.outcome = Outcome::Failed;
        result.message = error;
        return result;
    }
    Commit(x, xdot, time, h, order, result.iterations);
    result.outcome = Outcome::Accepted;
    return result;
}

// The accepted points since the last restart or corner, the newest included.
std::size_t Integrator::PointsInPiece() const { return std::min(points_since_restart_, history_.size()); }

// The order of the next attempt with variable order: the chosen one, within what the
// points of the piece carry (order k extrapolates k + 1 points).
int Integrator::AttemptOrder() const {
    const std::size_t points = PointsInPiece();
    if (points <= 2) return 1;
    return std::max(1, std::min(order_, static_cast<int>(points) - 1));
}

// The predictor of order k: the polynomial through the newest k + 1 points at `time`,
// and kappa = 1 / (c0 (time - t_(n-k))), which turns corrector minus predictor into the
// corrector's local error (both are the same divided difference of the solution times
// the products of the distances to the points). From one point: x_n + h x'_n, kappa 1.
void Integrator::PredictOnPoints(double time, int order, std::vector<double>& predicted, double& kappa) const {
    const SolutionPoint& n0 = history_.back();
    const std::size_t size = n0.x.size();
    predicted.assign(size, 0.0);
    if (PointsInPiece() <= 1) {
        const double h = time - n0.time;
        for (std::size_t i = 0; i < size; ++i) predicted[i] = n0.x[i] + h * n0.xdot[i];
        kappa = 1.0;
        return;
    }
    const std::size_t newest = history_.size() - 1;
    const auto k = static_cast<std::size_t>(order);
    double times[kLagrangePoints];
    double weights[kLagrangePoints];
    for (std::size_t j = 0; j <= k; ++j) times[j] = history_[newest - j].time;
    LagrangeWeights(times, k + 1, time, weights, nullptr);
    for (std::size_t j = 0; j <= k; ++j) {
        const SolutionPoint& p = history_[newest - j];
        for (std::size_t i = 0; i < size; ++i) predicted[i] += weights[j] * p.x[i];
    }
    double c0 = 0.0;
    for (std::size_t j = 0; j < k; ++j) c0 += 1.0 / (time - history_[newest - j].time);
    kappa = 1.0 / (c0 * (time - history_[newest - k].time));
}

// The BDF formula of order k on the newest k points: the derivative at `time` of the
// polynomial through them and the new point, c0 = sum 1/(time - t_j).
Integrator::BdfFormula Integrator::BdfOnPoints(double time, int order) const {
    const std::size_t newest = history_.size() - 1;
    const std::size_t n = history_.back().x.size();
    const auto k = static_cast<std::size_t>(order);
    BdfFormula bdf;
    bdf.past.assign(n, 0.0);
    for (std::size_t j = 0; j < k; ++j) bdf.c0 += 1.0 / (time - history_[newest - j].time);
    for (std::size_t j = 0; j < k; ++j) {
        const SolutionPoint& p = history_[newest - j];
        double weight = 1.0 / (p.time - time);
        for (std::size_t m = 0; m < k; ++m) {
            if (m == j) continue;
            const double tm = history_[newest - m].time;
            weight *= (time - tm) / (p.time - tm);
        }
        for (std::size_t i = 0; i < n; ++i) bdf.past[i] += weight * p.x[i];
    }
    return bdf;
}

// The terms T_q = q! h^q ||x[t, t_n, ..., t_(n-q+1)]|| (divided differences over the
// converged point of the attempt and the newest points of the piece, in the error weights
// of the controlled unknowns) for q = order - 1 .. order + 2, as far as the points reach.
step::OrderTerms Integrator::Terms(double time, double h, int order, const std::vector<double>& x,
                                   const std::vector<double>& w) const {
    const int points = 1 + static_cast<int>(PointsInPiece());
    const int top = std::min(order + 2, points - 1);
    step::OrderTerms terms;
    if (top < 1) return terms;
    const auto q_top = static_cast<std::size_t>(top);
    std::vector<double> times(q_top + 1);
    std::vector<const std::vector<double>*> values(q_top + 1);
    times[0] = time;
    values[0] = &x;
    for (std::size_t j = 1; j <= q_top; ++j) {
        times[j] = history_[history_.size() - j].time;
        values[j] = &history_[history_.size() - j].x;
    }
    std::vector<double> norm(q_top + 1, 0.0);
    std::vector<double> dd(q_top + 1);
    const std::vector<bool>& differential = network_.differential();
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!differential[i]) continue;
        for (std::size_t j = 0; j <= q_top; ++j) dd[j] = (*values[j])[i];
        for (std::size_t q = 1; q <= q_top; ++q) {
            for (std::size_t j = 0; j + q <= q_top; ++j) dd[j] = (dd[j] - dd[j + 1]) / (times[j] - times[j + q]);
            const double r = std::fabs(dd[0]) / w[i];
            if (!(r <= norm[q])) norm[q] = r;  // also takes up a NaN
        }
    }
    double scale = 1.0;
    std::vector<double> term(q_top + 1, -1.0);
    for (std::size_t q = 1; q <= q_top; ++q) {
        scale *= static_cast<double>(q) * h;
        term[q] = scale * norm[q];
    }
    auto at = [&](int q) { return q >= 1 && q <= top ? term[static_cast<std::size_t>(q)] : -1.0; };
    terms.km1 = at(order - 1);
    terms.k = at(order);
    terms.kp1 = at(order + 1);
    terms.kp2 = at(order + 2);
    return terms;
}

// The error test with variable order, and the order and the step that follow: after a
// failure the order the estimates prefer (1 from the third failure in a row) and the
// retry step; after a pass, the order raised each step while the order is still being
// built up, else chosen by OrderAfterAccepted, and the next step. At the smallest step
// every attempt passes.
bool Integrator::PassesVariableErrorTest(double time, double h, int order, double kappa, const std::vector<double>& x,
                                         const std::vector<double>& predicted, const std::vector<double>& w,
                                         Attempt& result) {
    std::vector<double> difference(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) difference[i] = kappa * (x[i] - predicted[i]);
    result.error_norm = WeightedNorm(difference, w, true);
    const step::OrderTerms terms = Terms(time, h, order, x, w);
    const int preferred = step::PreferredOrder(order, terms);
    if (result.error_norm > 1.0 && !step::AtSmallestStep(h, settings_.min_step)) {
        ++stats_.rejected_error;
        ++error_failures_;
        initial_phase_ = false;
        order_ = step::OrderAfterErrorTest(preferred, error_failures_);
        const double error = order_ == order ? result.error_norm : step::OrderError(terms.k, order_);
        result.outcome = Outcome::ErrorTest;
        result.proposal =
            step::RetryAfterErrorTestVariable(h, step::VariableOrderFactor(error, order_), error_failures_);
        return false;
    }
    if (result.error_norm > 1.0) ++stats_.over_tolerance_at_hmin;
    error_failures_ = 0;
    const bool same = h == previous_step_ && order == previous_order_;
    constant_steps_ = same ? std::min(constant_steps_ + 1, order + 2) : 1;
    const bool order_changed = order != previous_order_;
    previous_step_ = h;
    previous_order_ = order;
    if (initial_phase_ && (preferred < order || order >= settings_.max_order)) initial_phase_ = false;
    if (initial_phase_) {
        order_ = order + (static_cast<int>(PointsInPiece()) >= order + 1 ? 1 : 0);
        result.proposal = step::NextAfterPassedVariable(h, step::kGrowthLimit);
        return true;
    }
    const step::OrderChoice choice =
        step::OrderAfterAccepted(order, settings_.max_order, constant_steps_, order_changed, result.error_norm, terms);
    order_ = choice.order;
    result.proposal = step::NextAfterPassedVariable(h, step::VariableOrderFactor(choice.error, choice.order));
    return true;
}

// The BDF formula of the step: dx/dt = c0 x + past.
Integrator::BdfFormula Integrator::Bdf(double h, int order) const {
    const SolutionPoint& last = history_.back();
    const std::size_t n = last.x.size();
    BdfFormula bdf;
    bdf.c0 = 1.0 / h;
    bdf.past.resize(n);
    if (order == 1) {
        for (std::size_t i = 0; i < n; ++i) bdf.past[i] = -last.x[i] / h;
    } else {
        const SolutionPoint& before = history_[history_.size() - 2];
        const double omega = h / (last.time - before.time);
        bdf.c0 = (1.0 + 2.0 * omega) / (1.0 + omega) / h;
        for (std::size_t i = 0; i < n; ++i) {
            bdf.past[i] = (-(1.0 + omega) * last.x[i] + omega * omega / (1.0 + omega) * before.x[i]) / h;
        }
    }
    return bdf;
}

// The Newton matrices' pattern analysed, and the velocities that act only through the
// positions they move (see NewtonNorm) found, at the first step.
void Integrator::AnalyseOnce() {
    if (analysed_) return;
    solver_.Analyse(network_.pattern());
    moves_.assign(network_.size(), SparsePattern::kNoSlot);
    for (const NetworkNode& node : network_.nodes()) {
        if (node.algebraic()) moves_[node.velocity] = node.position;
    }
    for (const NetworkInstance& instance : network_.instances()) {
        if (network_.nodes()[instance.tr1].algebraic()) moves_[instance.unknown[2]] = instance.unknown[4];
    }
    analysed_ = true;
}

// Newton's iteration on the step's equations from the predicted x. Ended: `result` is
// final (an element failed or refused the step); NoConvergence with the reason in
// result.message when there is one.
Integrator::NewtonEnd Integrator::Iterate(double time, double h, const BdfFormula& bdf, const std::vector<double>& w,
                                          std::vector<double>& x, std::vector<double>& xdot, Attempt& result) {
    const std::size_t n = x.size();
    std::vector<double> scale;
    if (network_.has_linearised()) {
        scale.resize(n);
        for (std::size_t i = 0; i < n; ++i) scale[i] = w[i] / settings_.tolerance;
    }
    xdot.resize(n);
    std::vector<double> residual;
    std::vector<double> delta;
    double previous_norm = 0.0;
    bool converged = false;
    bool linearise = network_.has_linearised();  // at the first iteration, and when contracting slowly
    int it = 0;
    for (; it < settings_.max_iterations; ++it) {
        for (std::size_t i = 0; i < n; ++i) xdot[i] = bdf.c0 * x[i] + bdf.past[i];
        bool linearised_now = false;
        const ElementPass pass = EvaluatePass(time, h, it, linearise, x, xdot, scale, linearised_now);
        ++stats_.iterations;
        if (linearised_now) linearise = false;
        if (!pass.ok) {
            result.outcome = Outcome::Failed;
            result.message = pass.error;
            return NewtonEnd::Ended;
        }
        if (pass.step_request) {
            result.outcome = Outcome::StepRequest;
            result.request = RecordRequest(time, h, pass);
            result.iterations = it + 1;
            return NewtonEnd::Ended;
        }
        if (!NewtonUpdate(time, bdf.c0, x, xdot, residual, delta, result.message)) break;
        const double norm = NewtonNorm(delta, x, w, bdf.c0);
        // The last evaluation must be at the point accepted, not at a difference of Linearise.
        // The point accepted has at least one update applied: the update of the last
        // iteration is left out once within the tolerance, and from the predictor that would
        // lose every motion smaller than the tolerance times the error weight per step (at
        // rest the weights are the absolute tolerance, so a mass that starts from rest at
        // tiny steps would never move).
        if (norm <= settings_.newton_tolerance && !linearised_now && it >= 1) {
            converged = true;
            break;
        }
        // Diverging, or converging too slowly to make it. The first update may grow: the
        // forces that reach the solver through the right-hand side follow the positions one
        // iteration late.
        if (!std::isfinite(norm) || (it >= 2 && norm > previous_norm) || (it >= 4 && norm > 0.9 * previous_norm)) {
            result.message = "the Newton iteration diverges";
            break;
        }
        if (network_.has_linearised() && it >= 1 && norm > kSlowContraction * previous_norm) linearise = true;
        previous_norm = norm;
        for (std::size_t i = 0; i < n; ++i) x[i] += delta[i];
    }
    result.iterations = std::min(it + 1, settings_.max_iterations);
    return converged ? NewtonEnd::Converged : NewtonEnd::NoConvergence;
}

// The Newton update at (x, xdot): the residual and the matrix A + c0 D assembled, the
// matrix factorised (or kept), the system solved. False with the reason when the
// residual is not finite or the matrix singular.
bool Integrator::NewtonUpdate(double time, double c0, const std::vector<double>& x, const std::vector<double>& xdot,
                              std::vector<double>& residual, std::vector<double>& delta, std::string& message) {
    network_.Assemble(time, x, xdot, residual, a_, d_);
    j_.resize(a_.size());
    for (std::size_t k = 0; k < a_.size(); ++k) j_[k] = a_[k] + c0 * d_[k];
    if (!AllFinite(residual) || !AllFinite(j_)) {
        message = std::string(AllFinite(residual) ? "the Newton matrix" : "the residual") +
                  " is not finite: " + network_.DescribeNonFinite(x, xdot, residual, a_, d_, c0);
        return false;
    }
    const long factorisations = solver_.factorisations();
    const bool factored = solver_.Factor(j_);
    stats_.factorisations += solver_.factorisations() - factorisations;
    if (!factored) {
        message = "the Newton matrix is singular" + SingularText(solver_.failure(), {});
        return false;
    }
    delta.assign(residual.begin(), residual.end());
    for (double& v : delta) v = -v;
    solver_.Solve(delta);
    return true;
}

// The local error test of a converged step, and the next step it proposes; false (with
// the outcome ErrorTest) when the step is to be retried. At the smallest step, and with
// fixed steps, every step passes.
bool Integrator::PassesErrorTest(double h, int order, double kappa, const std::vector<double>& x,
                                 const std::vector<double>& predicted, const std::vector<double>& w, Attempt& result) {
    if (settings_.fixed_step) {
        result.proposal = step::NextFixed(h, settings_.max_step);
        return true;
    }
    std::vector<double> difference(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) difference[i] = kappa * (x[i] - predicted[i]);
    result.error_norm = WeightedNorm(difference, w, true);
    const double factor = step::ErrorFactor(result.error_norm, order);
    if (result.error_norm > 1.0 && !step::AtSmallestStep(h, settings_.min_step)) {
        ++stats_.rejected_error;
        result.outcome = Outcome::ErrorTest;
        result.proposal = step::RetryAfterErrorTest(h, factor);
        return false;
    }
    if (result.error_norm > 1.0) ++stats_.over_tolerance_at_hmin;
    result.proposal = step::NextAfterPassed(h, factor);
    return true;
}

double Integrator::NextBreakpoint(double after) const {
    const std::vector<double>& b = network_.breakpoints();
    const double margin = 1e-12 * std::fmax(1.0, std::fabs(after));
    const auto next = std::upper_bound(b.begin(), b.end(), after + margin);
    return next == b.end() ? std::numeric_limits<double>::infinity() : *next;
}

bool Integrator::Run(std::string& error) {
    const double end = settings_.end_time;
    double h = step::FirstStep(settings_);
    bool after_request = false;
    int failures = 0;
    const double end_margin = step::EndMargin(end);
    while (end - history_.back().time > end_margin) {
        const double t = history_.back().time;
        h = step::Bounded(h, settings_);
        const double breakpoint = NextBreakpoint(t);
        const double target = std::fmin(end, breakpoint);
        const step::StepEnd next = step::TowardTarget(t, h, target);
        const double time = next.time;
        const bool landing = next.lands;
        h = next.h;
        const Attempt attempt = TryStepTo(time, h);
        switch (attempt.outcome) {
            case Outcome::Accepted: {
                failures = 0;
                h = step::AfterAccepted(attempt.proposal, h, after_request);
                if (landing && target == breakpoint && end - time > end_margin &&
                    !RestartAfterChange(step::Bounded(h, settings_), error)) {
                    return false;
                }
                after_request = false;
                break;
            }
            case Outcome::StepRequest: {
                h = step::AfterRequest(h, attempt.request.requested_step, settings_.min_step);
                after_request = true;
                ++failures;
                break;
            }
            case Outcome::ErrorTest:
                h = step::AfterErrorTest(attempt.proposal, settings_.min_step);
                ++failures;
                break;
            case Outcome::NoConvergence:
                if (step::AtSmallestStep(h, settings_.min_step)) {
                    error = "at t = " + Number(time) + " s, with the smallest step " + Number(settings_.min_step) +
                            " s: " + attempt.message;
                    return false;
                }
                h = step::Halved(h, settings_.min_step);
                ++failures;
                break;
            case Outcome::Failed: error = attempt.message; return false;
        }
        if (failures > kAttemptsPerPoint) {
            error = "no progress at t = " + Number(t) + " s: " + std::to_string(kAttemptsPerPoint) +
                    " attempts in a row failed";
            return false;
        }
    }
    return true;
}

}  // namespace tevrak_host
