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
#ifndef TEVRAK_HOST_NETWORK_H
#define TEVRAK_HOST_NETWORK_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "dense_lu.h"
#include "element_instance.h"
#include "parameter_list.h"
#include "scenario.h"

namespace tevrak_host {

struct NetworkNode {
    std::string name;
    std::size_t velocity = 0;  // unknown index of v
    std::size_t position = 0;  // unknown index of x
    double mass = 0.0;         // [kg], summed over the mass elements at the node
    const TimeFunction* imposed = nullptr;  // fixed or velocity source; null = free node
    std::vector<const TimeFunction*> forces;
};

struct NetworkInstance {
    std::unique_ptr<ElementInstance> element;
    std::array<std::size_t, kElementVariables> unknown{};  // element variable j -> unknown
    std::array<long, kElementVariables> equation{};       // element row r -> equation, -1 dropped
    std::size_t tr1 = 0;  // node index
    std::size_t tr2 = 0;
    SourceLine at;
};

// What an evaluation of every instance came to.
struct ElementPass {
    bool ok = true;                 // false: a call failed (see error)
    bool step_request = false;
    std::size_t instance = 0;       // the requesting instance
    double requested_step = 0.0;
    std::string error;
};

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
    // Times at which a source or a signal changes abruptly, increasing.
    const std::vector<double>& breakpoints() const { return breakpoints_; }

    const std::vector<NetworkNode>& nodes() const { return nodes_; }
    std::vector<NetworkInstance>& instances() { return instances_; }
    const std::vector<NetworkInstance>& instances() const { return instances_; }
    PluginSession& session() { return *session_; }

    // Evaluates every instance at (x, dx/dt); stops at the first step request.
    ElementPass EvaluateElements(double time, double step, double restart_mark, double hmin,
                                 const std::vector<double>& x, const std::vector<double>& xdot);
    // The residual and the two matrices the solver sees: a = dR/dx and d = dR/d(dx/dt),
    // both as stamped (the element's forces in the right-hand side have no entries).
    void Assemble(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                  std::vector<double>& residual, DenseMatrix& a, DenseMatrix& d) const;
    // The residual alone, as Assemble forms it (for solvers that form their own Jacobian).
    void Residual(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                  std::vector<double>& residual) const;
    // UDM_ACCEPT_STEP for every instance.
    bool AcceptStep(std::string& error);

private:

    PluginSession* session_ = nullptr;
    std::vector<NetworkNode> nodes_;
    std::vector<NetworkInstance> instances_;
    struct Link {
        ElementKind kind;
        std::size_t a;
        long b;  // -1 ground
        double value;
        double length;
    };
    std::vector<Link> links_;  // springs and dampers
    std::vector<std::string> names_;
    std::vector<double> initial_;
    std::vector<bool> differential_;
    std::vector<double> breakpoints_;
    std::vector<TimeFunction> functions_;  // owned copies the nodes point into
};

}  // namespace tevrak_host

#endif
