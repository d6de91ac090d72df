/*
 * Builds the matrices of a prepared network by probing each element instance and stamping the
 * measured slopes beside the host's own springs and dampers. Linearise sorts the nodes into free
 * and imposed, takes the state from a run or a start, lets StaticEquilibrium move it if asked,
 * then calls InstanceSlopes before Assemble, which reads the slopes just stored in the model.
 * StaticEquilibrium repeats that pair in its Newton loop, with NodeForces giving the imbalance.
 * Instances are evaluated for these probes through ElementForce, on the same session and element
 * objects the simulation uses.
 */
#include "frequency/linear_model.h"

#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "io/number_text.h"

namespace tevrak_host::frequency {

namespace {

// The step (and hmin) of a probe: no longer than hmin, so the element refuses nothing.
constexpr double kProbeStep = 1e-9;
// The relative size of a probe, against the scale of DS or of the velocities.
constexpr double kProbeSize = 1e-6;
// A DS moved into contact by --region contact lies this share of the gap beyond its limit.
constexpr double kContactDepth = 1e-3;
// Reaching this cap is no error in itself: StaticEquilibrium judges the imbalance that is left
// once its loop ends.
constexpr int kStaticIterations = 60;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The element's force DF at (ds, v1, v2): the stamped spring and damper and the
// right-hand side, from an evaluation that starts from the committed regions.
bool ElementForce(Network& network, NetworkInstance& instance, double time, double ds, double v1, double v2,
                  double& force, std::string& error) {
    // The element restores its committed regions only at a time after 0.
    const double t = time > 0.0 ? time : 1e-300;
    // The session gets the caller's time, 0 included; only evaluate sees the substitute 1e-300.
    network.session().set_time(time);
    const std::array<double, kElementVariables> values = {v1, v2, v1, 0.0, ds, ds};
    instance.element->SetVariables(values, {});
    const EvaluateResult r = instance.element->Evaluate(t, kProbeStep, 1.0, 0.0, kProbeStep);
    // A step request is a failure here, like an error code: the probe already runs at hmin, so
    // there is no shorter step to retry with.
    if (r.result != UDM_OK || r.step_request) {
        error = "instance " + Quoted(instance.element->name()) + ": evaluate " +
                (r.step_request ? std::string("refused a probe at hmin") : "returned " + std::to_string(r.result));
        return false;
    }
    const auto& e = instance.element->entries();
    // The stamp is linear in DS and DV, and the right-hand side carries the rest. With 1000 N/m at
    // DS = 0.002 m, 50 Ns/m at DV = 0.1 m/s and a right-hand side of -1 N, the force is 2 + 5 - 1
    // = 6 N.
    force = e[4].coefficient * ds + e[9].coefficient * (v1 - v2) + instance.element->rhs()[1];
    // Stopping a NaN or an infinity here keeps it out of the slopes and the residual, where it
    // could no longer be traced to an instance.
    if (!std::isfinite(force)) {
        error = "instance " + Quoted(instance.element->name()) + " returned a force that is not finite at DS = " +
                ShortNumberText(ds) + " m";
        return false;
    }
    return true;
}

// The slope of f at x by two probes of ±h: their mean where they agree within a tenth,
// the smaller where they do not (a kink between them).
template <typename F>
bool TwoSidedSlope(F f, double x, double h, double& slope, std::string& error) {
    // The slope is written only when all three evaluations succeed; on a failure f has filled the
    // error.
    double up = 0.0, down = 0.0, base = 0.0;
    if (!f(x, base, error) || !f(x + h, up, error) || !f(x - h, down, error)) return false;
    const double a = (up - base) / h;
    const double b = (base - down) / h;
    // Slopes of 100 and 95 differ by 5, within the 10 allowed, and give 97.5; slopes of 1000 and 0
    // do not agree and give 0. Smaller means smaller in magnitude, and the chosen slope keeps its
    // sign. Two zeros agree, as the comparison includes equality.
    const bool agree = std::fabs(a - b) <= 0.1 * std::fmax(std::fabs(a), std::fabs(b));
    slope = agree ? 0.5 * (a + b) : (std::fabs(a) < std::fabs(b) ? a : b);
    return true;
}

std::string RegionText(const InstanceReport& report, double ds) {
    if (!report.backlash && !report.second_step) return "no ranges";
    // The second step is tested first, so a DS beyond DSSTPU is reported as such even where it
    // also lies above DSBKLU.
    if (report.second_step) {
        const int step = RangeRegion(ds, report.stpl, report.stpu);
        if (step > 0) return "beyond the second step above DSSTPU";
        if (step < 0) return "beyond the second step below DSSTPL";
    }
    if (!report.backlash) return "inside the second-step range";
    const int region = RangeRegion(ds, report.bkll, report.bklu);
    if (region > 0) return "in contact above DSBKLU";
    if (region < 0) return "in contact below DSBKLL";
    return "in the backlash gap";
}

}  // namespace

// Leaves the request unchanged when it returns false, and does not touch its contact flag in any
// case.
bool ParseOperatingPoint(const std::string& text, OperatingPointRequest& request) {
    if (text == "start") {
        request.kind = OperatingKind::Start;
        return true;
    }
    if (text == "static") {
        request.kind = OperatingKind::Static;
        return true;
    }
    char* end = nullptr;
    const double t = std::strtod(text.c_str(), &end);
    // The check on the end pointer rejects trailing text, so "0.5s" fails where "0.5" passes.
    // strtod also parses infinities and NaN, which the finite test turns away.
    if (text.empty() || *end != '\0' || !std::isfinite(t) || !(t > 0.0)) return false;
    request.kind = OperatingKind::Time;
    request.time = t;
    return true;
}

// The position in the list is the coupling column, so the order in which Linearise fills it fixes
// the columns.
long LinearModel::Imposed(std::size_t node) const {
    for (std::size_t i = 0; i < imposed.size(); ++i) {
        if (imposed[i] == node) return static_cast<long>(i);
    }
    return -1;
}

// The position in the list is the row and column in the matrices. Callers must test for -1 before
// indexing with it.
long LinearModel::Dof(std::size_t node) const {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i] == node) return static_cast<long>(i);
    }
    return -1;
}

namespace {

// Slopes of every instance at the state x (DV from the velocities unless `at_rest`).
bool InstanceSlopes(Simulation& simulation, double time, const std::vector<double>& x, bool at_rest, bool contact,
                    std::vector<InstanceLinearisation>& out, std::string& error) {
    Network& network = simulation.network();
    out.clear();
    for (std::size_t i = 0; i < network.instances().size(); ++i) {
        NetworkInstance& instance = network.instances()[i];
        // Reports and instances are matched by position, so both lists must keep the same order.
        const InstanceReport& report = simulation.result().instances[i];
        InstanceLinearisation lin;
        lin.name = instance.element->name();
        lin.ds = x[instance.unknown[4]];
        const double v1 = at_rest ? 0.0 : x[instance.unknown[0]];
        const double v2 = at_rest ? 0.0 : x[instance.unknown[1]];
        lin.dv = v1 - v2;
        // Only the linearisation point moves; x keeps the real DS. With limits of ±0.005 m and DS
        // = 0.001 m, the depth is 1e-3 · 0.01 = 1e-5 m, and as DS lies in the upper half of the
        // gap the probes centre on 0.00501 m.
        if (contact && report.backlash && RangeRegion(lin.ds, report.bkll, report.bklu) == 0) {
            const double depth = kContactDepth * (report.bklu - report.bkll);
            lin.moved_from = lin.ds;
            lin.moved_to_contact = true;
            lin.ds = lin.ds >= 0.5 * (report.bklu + report.bkll) ? report.bklu + depth : report.bkll - depth;
        }
        lin.region = RegionText(report, lin.ds);
        // The floor of 1e-3 m keeps the probe from vanishing when DS and the limits are all 0: h
        // is then 1e-9 m.
        double scale = std::fmax(std::fabs(lin.ds), 1e-3);
        for (double limit : {report.bklu, report.bkll, report.stpu, report.stpl}) scale = std::fmax(scale, std::fabs(limit));
        double h = kProbeSize * scale;
        // At most a tenth of the contact depth, so that the probe on the gap's side still lies
        // beyond the limit and both sides measure the contact.
        if (lin.moved_to_contact) h = std::fmin(h, 0.1 * kContactDepth * (report.bklu - report.bkll));
        // The floor of 1e-2 m/s gives a network at rest a velocity probe of 1e-8 m/s.
        const double hv = kProbeSize * std::fmax(std::fmax(std::fabs(v1), std::fabs(v2)), 1e-2);
        auto over_ds = [&](double ds, double& f, std::string& e) {
            return ElementForce(network, instance, time, ds, v1, v2, f, e);
        };
        // Moving v1 with v2 held changes DV by the same amount. DS is lin.ds, so an instance moved
        // into contact has its damping measured there too.
        auto over_dv = [&](double v, double& f, std::string& e) {
            return ElementForce(network, instance, time, lin.ds, v, v2, f, e);
        };
        if (!TwoSidedSlope(over_ds, lin.ds, h, lin.stiffness, error) ||
            !TwoSidedSlope(over_dv, v1, hv, lin.damping, error)) {
            return false;
        }
        out.push_back(lin);
    }
    return true;
}

// The internal forces at the free nodes (host springs and dampers, the elements) at the
// state x, and the sources' forces at `time`.
bool NodeForces(Simulation& simulation, const Scenario& scenario, const LinearModel& model, double time,
                const std::vector<double>& x, bool at_rest, Eigen::VectorXd& internal, Eigen::VectorXd& sources,
                std::string& error) {
    Network& network = simulation.network();
    const std::vector<NetworkNode>& nodes = network.nodes();
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < nodes.size(); ++i) index.emplace(nodes[i].name, i);
    const long n = static_cast<long>(model.nodes.size());
    internal = Eigen::VectorXd::Zero(n);
    sources = Eigen::VectorXd::Zero(n);
    for (long k = 0; k < n; ++k) {
        for (const TimeFunction* f : nodes[model.nodes[static_cast<std::size_t>(k)]].forces) sources(k) += f->Evaluate(time);
    }
    for (const ElementDef& def : scenario.elements) {
        if (def.kind != ElementKind::Spring && def.kind != ElementKind::Damper) continue;
        const std::size_t a = index.at(def.node);
        const bool has_b = !def.other.empty();
        // The 0 is a filler: b is used only where has_b holds.
        const std::size_t b = has_b ? index.at(def.other) : 0;
        double force = 0.0;
        if (def.kind == ElementKind::Spring) {
            // Without a second node the spring ends at position 0. With 1000 N/m, positions 0.3
            // and 0.1 m and a length of 0.15 m, the force is 1000 · 0.05 = 50 N, added at a and
            // subtracted at b.
            force = def.value * (x[nodes[a].position] - (has_b ? x[nodes[b].position] : 0.0) - def.length);
        } else if (!at_rest) {
            force = def.value * (x[nodes[a].velocity] - (has_b ? x[nodes[b].velocity] : 0.0));
        }
        if (model.Dof(a) >= 0) internal(model.Dof(a)) += force;
        if (has_b && model.Dof(b) >= 0) internal(model.Dof(b)) -= force;
    }
    for (NetworkInstance& instance : network.instances()) {
        double force = 0.0;
        const double v1 = at_rest ? 0.0 : x[instance.unknown[0]];
        const double v2 = at_rest ? 0.0 : x[instance.unknown[1]];
        if (!ElementForce(network, instance, time, x[instance.unknown[4]], v1, v2, force, error)) return false;
        if (model.Dof(instance.tr1) >= 0) internal(model.Dof(instance.tr1)) += force;
        if (model.Dof(instance.tr2) >= 0) internal(model.Dof(instance.tr2)) -= force;
    }
    return true;
}

void Assemble(Simulation& simulation, const Scenario& scenario, LinearModel& model) {
    Network& network = simulation.network();
    const std::vector<NetworkNode>& nodes = network.nodes();
    const long all = static_cast<long>(nodes.size());
    // Over every node first, then split into the degrees of freedom and the couplings.
    Eigen::MatrixXd k = Eigen::MatrixXd::Zero(all, all);
    Eigen::MatrixXd c = Eigen::MatrixXd::Zero(all, all);
    auto link = [](Eigen::MatrixXd& m, long a, long b, double value) {
        // A link to ground stamps only its own diagonal term; a link of 1000 between two nodes
        // puts 1000 on both diagonals and -1000 on both off-diagonals.
        m(a, a) += value;
        if (b < 0) return;
        m(b, b) += value;
        m(a, b) -= value;
        m(b, a) -= value;
    };
    std::unordered_map<std::string, long> index;
    for (std::size_t i = 0; i < nodes.size(); ++i) index.emplace(nodes[i].name, static_cast<long>(i));
    for (const ElementDef& def : scenario.elements) {
        if (def.kind != ElementKind::Spring && def.kind != ElementKind::Damper) continue;
        link(def.kind == ElementKind::Spring ? k : c, index.at(def.node), def.other.empty() ? -1 : index.at(def.other),
             def.value);
    }
    for (std::size_t i = 0; i < network.instances().size(); ++i) {
        const NetworkInstance& instance = network.instances()[i];
        // With both pins on one node the four stamps would cancel.
        if (instance.tr1 == instance.tr2) continue;
        const long a = static_cast<long>(instance.tr1);
        const long b = static_cast<long>(instance.tr2);
        link(k, a, b, model.instances[i].stiffness);
        link(c, a, b, model.instances[i].damping);
    }
    const long n = static_cast<long>(model.nodes.size());
    const long w = static_cast<long>(model.imposed.size());
    model.mass = Eigen::MatrixXd::Zero(n, n);
    model.damping.resize(n, n);
    model.stiffness.resize(n, n);
    model.damping_coupling.resize(n, w);
    model.stiffness_coupling.resize(n, w);
    // Imposed nodes get no row, since their motion is given. A spring of 1000 N/m from a free to
    // an imposed node thus leaves 1000 on the stiffness diagonal and -1000 in the coupling.
    for (long i = 0; i < n; ++i) {
        const long row = static_cast<long>(model.nodes[static_cast<std::size_t>(i)]);
        model.mass(i, i) = nodes[static_cast<std::size_t>(row)].mass;
        for (long j = 0; j < n; ++j) {
            const long column = static_cast<long>(model.nodes[static_cast<std::size_t>(j)]);
            model.stiffness(i, j) = k(row, column);
            model.damping(i, j) = c(row, column);
        }
        for (long j = 0; j < w; ++j) {
            const long column = static_cast<long>(model.imposed[static_cast<std::size_t>(j)]);
            model.stiffness_coupling(i, j) = k(row, column);
            model.damping_coupling(i, j) = c(row, column);
        }
    }
}

// Moves the free nodes (at rest) until the forces balance the sources at t = 0, by
// Newton's method with the probed stiffness; a free motion that the sources push has no
// equilibrium.
bool StaticEquilibrium(Simulation& simulation, const Scenario& scenario, LinearModel& model, std::string& error) {
    Network& network = simulation.network();
    const std::vector<NetworkNode>& nodes = network.nodes();
    std::vector<double>& x = model.x;
    // DS is an unknown of its own, held in slots 4 and 5, so it must follow the pins' positions or
    // the springs and the elements would see different displacements. An imposed pin contributes
    // no move.
    auto shift = [&](const Eigen::VectorXd& du, std::vector<double>& state) {
        for (std::size_t k = 0; k < model.nodes.size(); ++k) state[nodes[model.nodes[k]].position] += du(static_cast<long>(k));
        for (NetworkInstance& instance : network.instances()) {
            const long a = model.Dof(instance.tr1);
            const long b = model.Dof(instance.tr2);
            const double d = (a >= 0 ? du(a) : 0.0) - (b >= 0 ? du(b) : 0.0);
            state[instance.unknown[4]] += d;
            state[instance.unknown[5]] += d;
        }
    };
    for (NetworkNode const& node : nodes) {
        if (node.imposed == nullptr) x[node.velocity] = 0.0;
    }
    Eigen::VectorXd internal, sources;
    if (!NodeForces(simulation, scenario, model, 0.0, x, true, internal, sources, error)) return false;
    Eigen::VectorXd residual = internal - sources;
    // The floor of 1 N keeps the tolerance above 0 when no source pushes. The maximum needs at
    // least one free node, which Linearise checks beforehand.
    const double scale = std::fmax(sources.cwiseAbs().maxCoeff(), 1.0);
    for (int iteration = 0; iteration < kStaticIterations && residual.cwiseAbs().maxCoeff() > 1e-10 * scale; ++iteration) {
        // Contact is off here whatever the request says, because the Newton step needs the slopes
        // at the real DS.
        if (!InstanceSlopes(simulation, 0.0, x, true, false, model.instances, error)) return false;
        Assemble(simulation, scenario, model);
        // The stiffness may be singular, for instance with an instance idle in its gap. This
        // decomposition still yields a least-squares move of minimum norm, where a plain inverse
        // would not exist.
        Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> solver(model.stiffness);
        solver.setThreshold(1e-12);
        Eigen::VectorXd du = -solver.solve(residual);
        // Halve the move while it makes the imbalance larger (a contact overshot).
        for (int halving = 0; halving < 30; ++halving) {
            std::vector<double> trial = x;
            shift(du, trial);
            Eigen::VectorXd trial_internal;
            if (!NodeForces(simulation, scenario, model, 0.0, trial, true, trial_internal, sources, error)) return false;
            const Eigen::VectorXd trial_residual = trial_internal - sources;
            // The last trial, 2^-29 of the full move, is taken even if it does not help, so the
            // outer loop goes on with fresh slopes from there.
            if (trial_residual.norm() < residual.norm() || halving == 29) {
                x = trial;
                residual = trial_residual;
                break;
            }
            du *= 0.5;
        }
    }
    // Looser than the loop's own target: with a largest source of 500 N the loop aims at 5e-8 N,
    // but only an imbalance above 5e-4 N is an error.
    if (residual.cwiseAbs().maxCoeff() > 1e-6 * scale) {
        long worst = 0;
        residual.cwiseAbs().maxCoeff(&worst);
        error = "no static equilibrium under the sources' values at t = 0: the forces at node " +
                Quoted(model.names[static_cast<std::size_t>(worst)]) + " stay " +
                ShortNumberText(residual(worst)) +
                " N out of balance (a free motion, such as a rigid-body mode or a gap, that the sources push); "
                "linearise at the start or at a time instead";
        return false;
    }
    return true;
}

}  // namespace

bool Linearise(Simulation& simulation, const Scenario& scenario, const OperatingPointRequest& request,
               LinearModel& model, std::string& error) {
    Network& network = simulation.network();
    model = LinearModel{};
    for (std::size_t i = 0; i < network.nodes().size(); ++i) {
        if (network.nodes()[i].imposed != nullptr) {
            model.imposed.push_back(i);
            continue;
        }
        model.nodes.push_back(i);
        model.names.push_back(network.nodes()[i].name);
    }
    // Taken before the run or the start, so the difference at the end covers all messages the
    // session gains from here on.
    const std::size_t messages_before = network.session().messages().size();
    if (request.kind == OperatingKind::Time) {
        // The requested time is not passed on and serves only the error text, so the simulation
        // must already be prepared to end there. The model's time is read back from the
        // integrator.
        if (!simulation.Run()) {
            error = "the run to t = " + ShortNumberText(request.time) + " s failed: " + simulation.result().failure;
            return false;
        }
        model.x = simulation.integrator().current().x;
        model.time = simulation.integrator().current().time;
        model.at = "the state of the run at t = " + ShortNumberText(model.time) + " s";
    } else {
        if (!simulation.integrator().Start(error)) return false;
        model.x = simulation.integrator().current().x;
        model.at = "the start";
    }
    if (model.nodes.empty()) {
        error = "every node's velocity is imposed: the network has no free node to move";
        return false;
    }
    const bool at_rest = request.kind == OperatingKind::Static;
    if (at_rest) {
        if (!StaticEquilibrium(simulation, scenario, model, error)) return false;
        model.at = "the static equilibrium under the sources at t = 0";
    }
    // Needed after a static search too: its last slopes belong to the state before the final move,
    // or were not taken at all if the start was balanced. The request's contact option takes
    // effect only here.
    if (!InstanceSlopes(simulation, model.time, model.x, at_rest, request.contact, model.instances, error)) return false;
    Assemble(simulation, scenario, model);
    model.element_messages = static_cast<long>(network.session().messages().size() - messages_before);
    return true;
}

}  // namespace tevrak_host::frequency
