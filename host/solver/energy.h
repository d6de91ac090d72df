// The energy balance of the whole network over a run, kept from the accepted points: the
// network's unknowns (velocities and positions of the nodes) and what every instance of
// the element reports there. Whatever drives the solution calls Accept once per accepted
// point, the initial point first; nothing here knows the solver.
//
// Per unit of time, summed over the nodes (the force balance m dv/dt = sources + reaction
// - contributions, times v):
//
//   P(force sources) + P(reactions of imposed velocities) + P(the element's external force)
//     = d/dt (sum 1/2 m v^2) + d/dt (host springs 1/2 k (xa - xb - length)^2)
//       + P(host dampers c (va - vb)^2) + FSTF DV + FFRC DV
//
// with the element's force DF = FSTF + FFRC + FEXT_VAL acting with -DF on TR1 and +DF on
// TR2 (so its external force delivers -FEXT_VAL DV). The kinetic and host-spring energies
// are read from the state. The works over each interval between accepted points: after a
// step of order 3 or more, integrals along the interpolating polynomial of the solution,
// the polynomial through the latest points (as many as the step's order + 1, the
// integrator's own, while the steps between them change by at most a factor 5) of each
// power, and for the element of its forces and its DV, by five-point Gauss-Legendre, the
// element's spring work as the integral of FSTF times the derivative of the polynomial of
// DS (exact for a linear spring at any order). After a step of order 1 or 2, and over an
// interval in which a range limit was crossed, the trapezoid, the element's spring work in
// DS (1/2 (F0 + F1) (DS1 - DS0), exact for a linear spring); the polynomials start afresh
// after a crossing and after a change of a source. What is left over is the residual: the
// integration error of the run as the balance sees it.
//
// What an element's spring holds at the start is not a work of the run: the simulation
// hands it in (SetStoredAtStart), the integral of FSTF dDS from DS = 0 to DS at the start
// taken by a fresh instance walked alone, and the balance adds it to the spring work for
// the element's stored energy and the mechanical energy. A constant, it leaves the
// residual as it is.
#ifndef TEVRAK_HOST_SOLVER_ENERGY_H
#define TEVRAK_HOST_SOLVER_ENERGY_H

#include <cstddef>
#include <vector>

#include "scenario/scenario.h"
#include "solver/network.h"

namespace tevrak_host {

// What one instance reports at an accepted point.
struct ElementReading {
    double ds = 0.0;    // DS [m]
    double dv = 0.0;    // DV [m/s]
    double df = 0.0;    // DF [N]
    double fstf = 0.0;  // FSTF [N]
    double ffrc = 0.0;  // FFRC [N]
    double fext = 0.0;  // FEXT_VAL [N]
};

// The works of one instance from the start [J].
struct ElementEnergy {
    double spring_work = 0.0;      // integral of FSTF dDS: negative while a spring preloaded by DS0 gives back
    double dissipated_work = 0.0;  // integral of FFRC DV dt
    double external_work = 0.0;    // integral of -FEXT_VAL DV dt: what its external force delivers
    double stored_at_start = 0.0;  // what its spring held at the start, counted from DS = 0
    // Its spring's energy now, counted from DS = 0.
    double Stored() const { return stored_at_start + spring_work; }
};

// The balance's terms [J]: works from the start, energies now and at the start.
struct EnergyTerms {
    double source_work = 0.0;    // force sources, imposed velocities and the element's external forces
    double kinetic = 0.0;        // sum of 1/2 m v^2
    double kinetic_start = 0.0;
    double spring_energy = 0.0;  // the host's springs
    double spring_energy_start = 0.0;
    double damper_work = 0.0;    // dissipated by the host's dampers
    double element_spring_work = 0.0;  // all instances
    double element_stored_start = 0.0;  // what their springs held at the start, counted from DS = 0
    double element_dissipated = 0.0;
    double exchanged = 0.0;      // the energy passed between the terms: half the sum of |change| of every term, step by step

    // Work in minus what it went into; zero for an exact solution.
    double Residual() const {
        return source_work - (kinetic - kinetic_start) - (spring_energy - spring_energy_start) - damper_work -
               element_spring_work - element_dissipated;
    }
    // The residual as a share of the energy exchanged (0 when nothing was exchanged).
    double RelativeResidual() const;
    // The mechanical energy now: the kinetic energy of the masses, the energy of the host's
    // springs, and what the elements' springs hold, counted from DS = 0 (what they held at
    // the start and their work since).
    double Mechanical() const { return kinetic + spring_energy + element_stored_start + element_spring_work; }
};

// How an accepted point joins the ones before it in the balance's integrals.
struct EnergyJoin {
    std::size_t points = 2;  // the polynomials of the interval ending here take up to this many latest points
    bool kink = false;       // a range limit was crossed in that interval: the straight lines, afresh from here
    bool fresh = false;      // a source changes here: the next interval starts afresh from its values just after
};

class EnergyBalance {
public:
    // The nodes, sources and instances from the network, the host's springs and dampers
    // from the scenario it was built from. Clears what was accumulated.
    void Prepare(const Network& network, const Scenario& scenario);

    // One accepted point at `time`: the network's unknowns, their time derivatives, and one
    // reading per instance in the network's order.
    void Accept(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                const std::vector<ElementReading>& elements, const EnergyJoin& join = EnergyJoin{});

    // What instance `instance`'s spring holds at the start [J], counted from DS = 0; after
    // Prepare, which sets it to 0.
    void SetStoredAtStart(std::size_t instance, double energy);

    const EnergyTerms& terms() const { return terms_; }
    const std::vector<ElementEnergy>& elements() const { return elements_; }
    // The force that holds node `node`'s imposed velocity at the last accepted point [N]
    // (0 for a free node).
    double reaction(std::size_t node) const { return node < reactions_.size() ? reactions_[node] : 0.0; }
    bool has_springs() const { return has_springs_; }
    bool has_dampers() const { return has_dampers_; }

private:
    struct Link {
        bool spring = true;
        std::size_t a = 0;
        long b = -1;  // -1: ground
        double value = 0.0;
        double length = 0.0;
    };
    // What the point gives the trapezoidal sums.
    struct Powers {
        double sources = 0.0;  // force sources at the point's time
        double sources_after = 0.0;  // the same just after it (a step's start, past a jump of a source)
        double reactions = 0.0;
        double dampers = 0.0;
        double kinetic = 0.0;
        double springs = 0.0;
    };
    std::vector<double> reactions_;  // per node, at the last point PowersAt looked at
    Powers PowersAt(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                    const std::vector<ElementReading>& elements);
    // An accepted point as the polynomials take it.
    struct Sample {
        double time = 0.0;
        double host = 0.0;     // the power of the sources and reactions
        double dampers = 0.0;  // the host dampers' power
        std::vector<ElementReading> elements;
    };
    // The works over the interval from the previous sample to the newest one.
    struct Works {
        double sources = 0.0, dampers = 0.0;
        std::vector<ElementEnergy> elements;
    };
    void Integrate(std::size_t points, Works& works) const;

    const Network* network_ = nullptr;
    std::vector<Link> links_;
    bool has_springs_ = false;
    bool has_dampers_ = false;
    EnergyTerms terms_;
    std::vector<ElementEnergy> elements_;
    bool started_ = false;
    double time_ = 0.0;
    Powers last_;
    std::vector<Sample> samples_;  // the accepted points since the polynomials started afresh, newest last
    Works works_;
    std::vector<double> taken_;  // per node, reused from point to point
};

}  // namespace tevrak_host

#endif
