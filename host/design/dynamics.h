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
// The step bound. Each side of the element is stamped on its own: C goes into the
// solver's matrix while no other rigidity law is in force, KVSC while no other friction
// law is, and a side that is not stamped hands its whole force to the right-hand side.
// The host's Newton matrix then lacks that side's slope, and its iteration (a modified
// Newton, BDF1) contracts per iteration by about, with x = omega*h,
//     both sides on the right-hand side    rho = 2*zeta*x + x^2
//     only the rigidity                    rho = x^2 / (1 + 2*zeta*x)
//     only the friction                    rho = 2*zeta*x / (1 + x^2)
// One BDF1 attempt with the host's 30 iterations converges while rho stays below about
//     rho*(zeta) = 0.49 - 0.05*min(zeta, 1),
// measured at omega*h = 0.70 undamped (rho = 0.49) and 0.20 critically damped (rho =
// 0.44) with both sides on the right-hand side (docs/host.md, "What the solver sees");
// tests/host/design_test.cpp checks the bound of each case against single attempts.
// Friction alone never reaches rho = zeta (its largest, at x = 1), so below zeta = rho*
// it sets no bound. Without stiffness, rho = h*c/m. A constant-size BDF2 step may be 1.5
// times longer. With both sides stamped Newton is exact: no bound.
#ifndef TEVRAK_HOST_DESIGN_DYNAMICS_H
#define TEVRAK_HOST_DESIGN_DYNAMICS_H

#include <string>
#include <unordered_map>
#include <vector>

#include "design/decoded_list.h"
#include "design/sweep.h"
#include "scenario/scenario.h"

namespace tevrak_host::design {

inline constexpr double kUndampedStepBound = 0.70;   // omega*h, one BDF1 attempt, zeta = 0
inline constexpr double kCriticalStepBound = 0.20;   // omega*h, zeta = 1

// m1*m2/(m1 + m2); an infinite mass (a held pin) gives the other one.
double ReducedMass(double m1, double m2);
// Which of the element's forces reach the solver through the right-hand side only.
enum class OnTheRightHandSide { Both, Rigidity, Friction, Neither };

// The largest BDF1 step [s] that converges at omega [rad/s] and zeta when `side` is
// handed to the right-hand side; 0 where there is none.
double StepBound(double omega, double zeta, OnTheRightHandSide side = OnTheRightHandSide::Both);
// exp(-zeta*pi/sqrt(1 - zeta^2)) below critical damping, 0 from it on.
double Restitution(double zeta);

struct RangeDynamics {
    std::string name;          // "contact beyond DSBKLU", "gap inside the backlash range", ...
    double from = 0.0;         // [m] the range of DS (infinite where it is open)
    double to = 0.0;
    double at = 0.0;           // [m] where stiffness and damping were taken
    double stiffness = 0.0;    // [N/m] dFSTF/dDS there; negative where the force falls
    double stiffest = 0.0;     // [N/m] the steepest |slope| in the swept part of the range
    double damping = 0.0;      // [Ns/m]
    double omega = 0.0;        // [rad/s] sqrt(stiffness / m), 0 without a positive stiffness
    double zeta = 0.0;         // damping / (2 sqrt(stiffness m)); 0 without a positive stiffness
    bool unstable = false;     // the stiffness is negative: a deflection grows, it does not ring
    double restitution = -1;   // a linear contact's e, or -1 where it does not apply
    double step_bound = 0.0;   // [s] at the steepest slope; 0 where there is none
};

struct Dynamics {
    double reduced_mass = 0.0;   // [kg]
    bool stamped = false;        // purely linear: the solver's matrix carries C and KVSC
    OnTheRightHandSide rhs = OnTheRightHandSide::Both;
    std::vector<RangeDynamics> ranges;
    double step_bound = 0.0;     // [s] the smallest over the ranges; 0 = none
    std::string bound_range;     // where it is set
};

// The figures of `decoded`, whose sweep is `sweep`, between masses of `reduced_mass`.
Dynamics ContactDynamics(const DecodedList& decoded, const SweepResult& sweep, double reduced_mass);

// The masses at the pins of the scenario's rigidity element `def` [kg]: the mass
// elements at the node, infinite where the node's velocity is imposed.
void PinMasses(const Scenario& scenario, const ElementDef& def, double& m1, double& m2);
// The same for many elements of one scenario: the masses at every node, summed once.
class NodeMasses {
public:
    explicit NodeMasses(const Scenario& scenario);
    void PinMasses(const ElementDef& def, double& m1, double& m2) const;

private:
    std::unordered_map<std::string, double> masses_;  // infinite where the velocity is imposed
};

// The figures as lines of text, with the advice on the host's step bounds; `max_step`
// (> 0) is the scenario's, compared with the bound.
std::string DynamicsText(const Dynamics& dynamics, double max_step = 0.0);

}  // namespace tevrak_host::design

#endif
