// The network as the solver sees it: one unknown per node velocity and node position,
// four per plug-in instance, and as many equations. Built-in elements (masses, sources,
// springs, dampers) state their equations here; each plug-in instance contributes its 16
// stamped entries and its right-hand side, read as
//
//     sum over entries k in row r:  coefficient_k * (x or dx/dt)[column_k]  -  rhs_r
//
// with a flagged entry acting on the time derivative of its column's variable (the
// derivative coefficient handed to the element is 1). Rows 0 and 1 are the element's
// contributions to the force balances of the nodes at TR1 and TR2; rows 2 to 5 are its
// own equations, placed on its internal unknowns.
//
// A node's force balance reads   m dv/dt + sum of element contributions - sources = 0;
// a node whose velocity is imposed (fixed, velocity source) has  v - v(t) = 0  instead,
// and the contributions to its balance are dropped. Every node position obeys
// dx/dt - v = 0.
//
// The two matrices the solver sees, A = dR/dx and D = dR/d(dx/dt), share one sparse
// pattern fixed by Build; they are handed over as values in its slot order.
//
// A node without mass (a free node of no mass) has an algebraic force balance. Where an
// instance of the element acts on such a node, the part of its force that comes through
// the right-hand side (every force beyond the plain linear spring and damper) is
// linearised by the host: Linearise differences the element's right-hand side over DS
// and over the velocity difference, and the slopes enter A beside the stamps. Without
// them the balance of such a node would have no entry for what holds it.
#ifndef TEVRAK_HOST_SOLVER_NETWORK_H
#define TEVRAK_HOST_SOLVER_NETWORK_H

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scenario/scenario.h"
#include "session/element_instance.h"
#include "session/parameter_list.h"
#include "solver/sparse_solver.h"

namespace tevrak_host {

struct NetworkNode {
    std::string name;
    std::size_t velocity = 0;  // unknown index of v
    std::size_t position = 0;  // unknown index of x
    double mass = 0.0;         // [kg], summed over the mass elements at the node
    const TimeFunction* imposed = nullptr;  // fixed or velocity source; null = free node
    std::vector<const TimeFunction*> forces;
    std::vector<std::size_t> instances;  // the instances with a pin at the node
    // Slots of the node's entries: (x, x) in D, (x, v) in A, (v, v) in D or (imposed) in A.
    std::size_t slot_xx = 0, slot_xv = 0, slot_vv = 0;

    bool algebraic() const { return imposed == nullptr && !(mass > 0.0); }
};

struct NetworkInstance {
    std::unique_ptr<ElementInstance> element;
    std::array<std::size_t, kElementVariables> unknown{};  // element variable j -> unknown
    std::array<long, kElementVariables> equation{};       // element row r -> equation, -1 dropped
    std::size_t tr1 = 0;  // node index
    std::size_t tr2 = 0;
    SourceLine at;
    // What the last evaluation without a step request stamped and returned.
    std::array<double, kElementEntries> coefficient{};
    std::array<double, kElementVariables> rhs{};
    std::array<std::size_t, kElementEntries> slot{};  // SparsePattern::kNoSlot where dropped
    // At a node without mass: the right-hand side's slopes dS/dDS and dS/dDV (S = rhs[1])
    // from the last Linearise, and their slots (rows 1 and 2 by columns DS, V1, V2).
    bool linearised = false;
    double slope_ds = 0.0;
    double slope_dv = 0.0;
    std::array<std::size_t, 6> slope_slot{};
};

// What an evaluation of every instance came to.
struct ElementPass {
    bool ok = true;                 // false: a call failed (see error)
    bool step_request = false;
    std::size_t instance = 0;       // the requesting instance
    double requested_step = 0.0;
    std::string error;
};

// A node without mass whose force balance involves no velocity once the element forces
// and internal velocities are eliminated: held by springs alone, its balance is a
// constraint on positions, and its velocity follows from the constraint's derivative.
struct ConstrainedNode {
    std::size_t node = 0;
    // The combination of equations that is the constraint: (row, weight), the node's
    // balance with weight 1 first.
    std::vector<std::pair<std::size_t, double>> rows;
    // The constraint's entries in A: (slot, weight), all on unknowns with a derivative.
    std::vector<std::pair<std::size_t, double>> terms;
    // The states a shift of the node's position moves, with the sign of the move: its own
    // position and the DS and auxiliary DS of every instance at it.
    std::vector<std::pair<std::size_t, double>> shifts;
};

// What an unknown measures, which sets its unit and its absolute tolerance.
enum class UnknownKind { Velocity, Position, Force };

class Network {
public:
    // Builds the nodes and elements, creates and initialises every instance. References
    // the services cannot resolve are reported here, before any step, with the line of
    // the element.
    bool Build(const Scenario& scenario, PluginSession& session, ScenarioError& error);

    std::size_t size() const { return names_.size(); }
    const std::vector<double>& initial_state() const { return initial_; }
    // Unknowns whose time derivative appears in an equation.
    const std::vector<bool>& differential() const { return differential_; }
    const std::string& unknown_name(std::size_t i) const { return names_[i]; }
    UnknownKind unknown_kind(std::size_t i) const { return kinds_[i]; }
    // What equation `row` is, in words ("the force balance of node 'm'").
    std::string EquationName(std::size_t row) const;
    // Times at which a source or a signal changes abruptly, increasing.
    const std::vector<double>& breakpoints() const { return breakpoints_; }
    // The pattern of A and D (and of every combination of them).
    const SparsePattern& pattern() const { return pattern_; }
    // Whether any instance acts on a node without mass (see Linearise).
    bool has_linearised() const { return has_linearised_; }

    const std::vector<NetworkNode>& nodes() const { return nodes_; }
    std::vector<NetworkInstance>& instances() { return instances_; }
    const std::vector<NetworkInstance>& instances() const { return instances_; }
    PluginSession& session() { return *session_; }

    // Evaluates every instance at (x, dx/dt); stops at the first step request.
    ElementPass EvaluateElements(double time, double step, double restart_mark, double hmin,
                                 const std::vector<double>& x, const std::vector<double>& xdot);
    // The slopes of the right-hand side of every instance at a node without mass, by
    // forward differences at (x, dx/dt) (`scale`: a typical magnitude of each unknown;
    // `step`: the attempt's), after EvaluateElements at the same point. The probes are
    // repeats of the attempt (restart mark 1); what the instances stamped and returned at
    // the point itself stays what Assemble uses. The pass fails only when a call does.
    ElementPass Linearise(double time, double step, double hmin, const std::vector<double>& x,
                          const std::vector<double>& xdot, const std::vector<double>& scale);
    // The residual and the two matrices as values in the pattern's slot order: a = dR/dx
    // and d = dR/d(dx/dt), as stamped, with the slopes of Linearise.
    void Assemble(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                  std::vector<double>& residual, std::vector<double>& a, std::vector<double>& d) const;
    // The residual alone, as Assemble forms it (for solvers that form their own Jacobian).
    void Residual(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                  std::vector<double>& residual) const;
    // When the residual or the matrix A + c0 D of the stamped values a and d is not all
    // finite: the first value that is not, and where it comes from (an instance's
    // right-hand side or stamp, an unknown, a matrix entry by equation and unknown and the
    // part that overflowed, a source); empty when all are finite.
    std::string DescribeNonFinite(const std::vector<double>& x, const std::vector<double>& xdot,
                                  const std::vector<double>& residual, const std::vector<double>& a,
                                  const std::vector<double>& d, double c0) const;
    // The nodes without mass whose balance is a constraint on positions, found from the
    // values of A (with the slopes of Linearise).
    std::vector<ConstrainedNode> ConstrainedNodes(const std::vector<double>& a) const;
    // d/dt of the sources' force on a node at `time` (from the right), [N/s].
    double SourceRate(std::size_t node, double time) const;
    // UDM_ACCEPT_STEP for every instance.
    bool AcceptStep(std::string& error);

private:
    std::string DescribeNonFiniteMatrix(const std::vector<double>& a, const std::vector<double>& d, double c0) const;
    template <bool kMatrices>
    void AssembleImpl(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                      std::vector<double>& residual, double* a, double* d) const;
    void Reset(PluginSession& session);
    void ShareTables(const Scenario& scenario, PluginSession& session);
    void AddNodes(const Scenario& scenario);
    void AddElements(const Scenario& scenario);
    bool CreateInstances(const Scenario& scenario, PluginSession& session, ScenarioError& error);
    bool InitialiseInstances(const Scenario& scenario, PluginSession& session, ScenarioError& error);
    void MarkDifferential();
    // The node of that name, or nodes_.size().
    std::size_t IndexOf(const std::string& name) const;
    void BuildPattern();

    PluginSession* session_ = nullptr;
    std::vector<NetworkNode> nodes_;
    std::unordered_map<std::string, std::size_t> node_index_;  // by name
    std::vector<NetworkInstance> instances_;
    struct Link {
        ElementKind kind;
        std::size_t a;
        long b;  // -1 ground
        double value;
        double length;
        std::array<std::size_t, 4> slot;  // (row a | row b) x (column a | column b)
    };
    std::vector<Link> links_;  // springs and dampers
    std::vector<std::string> names_;
    std::vector<UnknownKind> kinds_;
    std::vector<double> initial_;
    std::vector<bool> differential_;
    std::vector<double> breakpoints_;
    std::vector<TimeFunction> functions_;  // owned copies the nodes point into
    SparsePattern pattern_;
    bool has_linearised_ = false;
};

}  // namespace tevrak_host

#endif
