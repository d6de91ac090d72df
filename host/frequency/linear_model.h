// The network linearised at an operating point: the mass, damping and stiffness matrices
// over its free nodes (the nodes whose velocity is not imposed), so that small motions u
// about the point obey
//
//     M u'' + C u' + K u = b · (the input)
//
// The host's masses, springs and dampers enter as the scenario states them. Each
// instance of the element enters as a spring and a damper between its pins, of the
// slopes of its force DF over DS and over DV at the point: the stamped coefficients plus
// the slopes of its right-hand side, found by two-sided probes through evaluate. A probe
// is an evaluation at a step no longer than hmin and with restart mark 0, so the element
// refuses nothing, starts from its committed regions and places DS in the region it lies
// in; nothing is accepted. Where the two sides disagree (a kink of the force within the
// probe, at a range limit) the smaller slope is taken.
//
// The operating point is the start of the run, the static equilibrium under the
// sources' values at t = 0, or the state a simulation reaches at a time.
#ifndef TEVRAK_HOST_FREQUENCY_LINEAR_MODEL_H
#define TEVRAK_HOST_FREQUENCY_LINEAR_MODEL_H

#include <string>
#include <vector>

#include <Eigen/Dense>

#include "scenario/scenario.h"
#include "solver/simulation.h"

namespace tevrak_host::frequency {

enum class OperatingKind { Start, Static, Time };

struct OperatingPointRequest {
    OperatingKind kind = OperatingKind::Start;
    double time = 0.0;      // [s], for OperatingKind::Time
    bool contact = false;   // linearise an instance inside its backlash gap in contact instead
};

// "start", "static" or a time in seconds; false when the text is none of them.
bool ParseOperatingPoint(const std::string& text, OperatingPointRequest& request);

// One instance as it was linearised.
struct InstanceLinearisation {
    std::string name;
    double ds = 0.0;         // [m] where it was linearised
    double dv = 0.0;         // [m/s]
    double stiffness = 0.0;  // dDF/dDS [N/m]
    double damping = 0.0;    // dDF/dDV [Ns/m]
    std::string region;      // "in the backlash gap", "in contact above DSBKLU", ...
    bool moved_to_contact = false;
    double moved_from = 0.0; // [m] its DS at the point, when moved
};

struct LinearModel {
    std::string at;                    // the operating point in words
    double time = 0.0;                 // [s]
    std::vector<std::size_t> nodes;    // network node of each degree of freedom
    std::vector<std::string> names;    // their names
    Eigen::MatrixXd mass, damping, stiffness;
    // The nodes whose velocity is imposed, and the forces their motion puts on the
    // degrees of freedom: M u'' + C u' + K u + Cc w' + Kc w = sources, w their positions.
    std::vector<std::size_t> imposed;
    Eigen::MatrixXd damping_coupling, stiffness_coupling;
    std::vector<InstanceLinearisation> instances;
    // The state of every unknown of the network at the point.
    std::vector<double> x;
    long element_messages = 0;         // sent by the element during the probes

    // The degree of freedom of a network node, or -1 when its velocity is imposed.
    long Dof(std::size_t node) const;
    // The column of an imposed node in the couplings, or -1.
    long Imposed(std::size_t node) const;
};

// Linearises the prepared simulation's network (Simulation::Prepare done, not run) at
// the requested point; runs the simulation up to the time for OperatingKind::Time.
bool Linearise(Simulation& simulation, const Scenario& scenario, const OperatingPointRequest& request,
               LinearModel& model, std::string& error);

}  // namespace tevrak_host::frequency

#endif
