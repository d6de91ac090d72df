// What a parameter set means dynamically between two masses: the natural frequency and
// the damping ratio of the contact in each range of DS, the coefficient of restitution
// of a linear contact, and the largest step the reference host's solver can take there
// without its iteration diverging.
//
// Stiffness and damping come from the element's own quasi-static curves (the sweep):
// the slope dFSTF/dDS where a range begins (and the steepest one within the swept
// span), and the viscous coefficient KVSCRES there, or the slope of the friction curve
// at DV = 0 when a nonlinear friction law or a friction characteristic makes the force.
//
// The step bound: outside its purely linear regime the element hands its whole force to
// the solver's right-hand side, so the host's modified Newton contracts by about
//     rho = 2*zeta*(omega*h) + (omega*h)^2      (BDF1)
// per iteration. One BDF1 attempt with the host's 30 iterations was measured to converge
// up to omega*h = 0.70 undamped (rho = 0.49) and 0.20 critically damped (rho = 0.44)
// (docs/host.md, "What the solver sees"); between, rho is taken linear in zeta, so
//     omega*h = -zeta + sqrt(zeta^2 + rho(zeta)),  rho(zeta) = 0.49 - 0.05*min(zeta, 1),
// which gives both measured points. A constant-size BDF2 step may be 1.5 times longer.
// In the purely linear regime C and KVSC are stamped into the matrix and Newton is
// exact: no bound.
#ifndef TEVRAK_HOST_DESIGN_DYNAMICS_H
#define TEVRAK_HOST_DESIGN_DYNAMICS_H

#include <string>
#include <vector>

#include "design/decoded_list.h"
#include "design/sweep.h"
#include "scenario/scenario.h"

namespace tevrak_host::design {

inline constexpr double kUndampedStepBound = 0.70;   // omega*h, one BDF1 attempt, zeta = 0
inline constexpr double kCriticalStepBound = 0.20;   // omega*h, zeta = 1

// m1*m2/(m1 + m2); an infinite mass (a held pin) gives the other one.
double ReducedMass(double m1, double m2);
// The largest BDF1 step [s] that converges at omega [rad/s] and zeta.
double StepBound(double omega, double zeta);
// exp(-zeta*pi/sqrt(1 - zeta^2)) below critical damping, 0 from it on.
double Restitution(double zeta);

struct RangeDynamics {
    std::string name;          // "contact beyond DSBKLU", "gap inside the backlash range", ...
    double from = 0.0;         // [m] the range of DS (infinite where it is open)
    double to = 0.0;
    double at = 0.0;           // [m] where stiffness and damping were taken
    double stiffness = 0.0;    // [N/m] dFSTF/dDS there
    double stiffest = 0.0;     // [N/m] the steepest slope in the swept part of the range
    double damping = 0.0;      // [Ns/m]
    double omega = 0.0;        // [rad/s] sqrt(stiffness / m), 0 without stiffness
    double zeta = 0.0;         // damping / (2 sqrt(stiffness m)); 0 without stiffness
    double restitution = -1;   // a linear contact's e, or -1 where it does not apply
    double step_bound = 0.0;   // [s] at the steepest slope; 0 where there is none
};

struct Dynamics {
    double reduced_mass = 0.0;   // [kg]
    bool stamped = false;        // purely linear: the solver's matrix carries C and KVSC
    std::vector<RangeDynamics> ranges;
    double step_bound = 0.0;     // [s] the smallest over the ranges; 0 = none
    std::string bound_range;     // where it is set
};

// The figures of `decoded`, whose sweep is `sweep`, between masses of `reduced_mass`.
Dynamics ContactDynamics(const DecodedList& decoded, const SweepResult& sweep, double reduced_mass);

// The masses at the pins of the scenario's rigidity element `def` [kg]: the mass
// elements at the node, infinite where the node's velocity is imposed.
void PinMasses(const Scenario& scenario, const ElementDef& def, double& m1, double& m2);

// The figures as lines of text, with the advice on the host's step bounds; `max_step`
// (> 0) is the scenario's, compared with the bound.
std::string DynamicsText(const Dynamics& dynamics, double max_step = 0.0);

}  // namespace tevrak_host::design

#endif
