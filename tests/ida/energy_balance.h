// The energy balance of a whole network along the accepted points of a run:
//
//   kinetic energy of the free nodes + energy of the host's springs + the element's spring
//   work  (integral of FSTF dDS)  + the work dissipated in the host's dampers + the
//   element's dissipated work  (integral of FFRC DV dt)
//     =  their values at the start + the work of the force sources and of the imposed
//        velocities + the work of the element's external force  (integral of -FEXT_VAL DV dt)
//
// The element pushes TR1 with -DF and TR2 with +DF, DF = FSTF + FFRC + FEXT_VAL. An imposed
// velocity does the work of the reaction that holds it: minus the power of the element
// and link forces on its node (its own mass and sources cancel against its kinetic energy).
// The work integrals are taken over each interval between accepted points as the integral
// of the polynomial through the power at up to six of the latest points (a quintic, as high
// as the solver's own order: its error falls with the sixth power of the step);
// fewer points after a restart, where the steps change by more than a factor 5 from one
// to the next, and after an interval over which the forces are not smooth (a range limit
// crossed: that interval takes the trapezoid). At the start of an interval the sources take their
// values just after its start, so a change at a landing point counts from the interval it
// begins, and the polynomial starts afresh there.
#ifndef TEVRAK_TESTS_IDA_ENERGY_BALANCE_H
#define TEVRAK_TESTS_IDA_ENERGY_BALANCE_H

#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "solver/network.h"

namespace tevrak_ida {

// What the balance reads of one instance at a point, through its outputs.
struct ElementForces {
    double ds = 0.0, dv = 0.0, df = 0.0, fstf = 0.0, ffrc = 0.0, fext = 0.0;
};

struct EnergySample {
    double time = 0.0;
    bool after = false;  // the sources at their values just after `time`
    std::vector<double> x;
    std::vector<ElementForces> elements;  // per instance, in the network's order
};

struct EnergyTerms {
    double kinetic = 0.0;
    double host_springs = 0.0;
    double element_spring_work = 0.0;
    double host_damper_work = 0.0;
    double element_dissipated_work = 0.0;
    double source_work = 0.0;
    double external_work = 0.0;
    double initial = 0.0;  // kinetic energy and host springs at the start

    // What the balance leaves open: 0 for an exact solution.
    double Residual() const {
        return kinetic + host_springs + element_spring_work + host_damper_work + element_dissipated_work - initial -
               source_work - external_work;
    }
};

class EnergyBalance {
public:
    // The springs and dampers come from the scenario, the nodes and instances from the
    // network built from it. False with `error` for a link whose node the network lacks.
    bool Prepare(const tevrak_host::Network& network, const tevrak_host::Scenario& scenario, std::string& error);
    void Start(const EnergySample& sample);
    // The next interval starts from `sample` (at the last accepted point, just after a
    // change of a source or signal there) instead of the accepted point itself.
    void Restart(const EnergySample& sample);
    // The interval from the previous accepted point (or restart) to the accepted point `to`;
    // `kink`: the forces are not smooth within it.
    void Interval(const EnergySample& to, bool kink);

    const EnergyTerms& terms() const { return terms_; }
    // The largest magnitude any term has reached: the scale of the balance.
    double scale() const { return scale_; }
    // The estimated error of the work integrals themselves: for each interval, the difference
    // to the rule one degree lower (half the jump times the step over a crossing), summed in
    // magnitude over the run.
    double quadrature_error() const;
    // The largest |residual| over the run and where it was.
    double largest_residual() const { return largest_residual_; }
    double largest_residual_time() const { return largest_residual_time_; }

    // The integral over the last interval of the polynomial through the latest samples of
    // one power.
    class WorkIntegral {
    public:
        void Restart(double time, double power);
        double Add(double time, double power, bool kink);  // the work over [previous time, time]
        double error() const { return error_; }

    private:
        static constexpr int kPoints = 6;
        double times_[kPoints] = {};
        double powers_[kPoints] = {};
        int count_ = 0;
        double error_ = 0.0;  // the estimated error of the integrals so far, summed in magnitude
    };

private:
    struct Link {
        bool spring = true;
        std::size_t a = 0;
        long b = -1;  // -1: ground
        double value = 0.0;
        double length = 0.0;
    };
    double Stored(const EnergySample& s, double& kinetic) const;
    double SourcePower(const EnergySample& s) const;
    double DamperPower(const EnergySample& s) const;
    double LinkForce(const Link& link, const std::vector<double>& x) const;
    void Track(double time);
    // The powers integrated: sources, host dampers, then per instance its spring power
    // FSTF DV, its dissipated power FFRC DV and its external power -FEXT_VAL DV.
    std::vector<double> Powers(const EnergySample& s) const;

    const tevrak_host::Network* network_ = nullptr;
    std::vector<Link> links_;
    std::vector<WorkIntegral> integrals_;
    EnergyTerms terms_;
    double scale_ = 0.0;
    double largest_residual_ = 0.0;
    double largest_residual_time_ = 0.0;
};

}  // namespace tevrak_ida

#endif
