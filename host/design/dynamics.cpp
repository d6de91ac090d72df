/*
 * Reduces a swept contact to a mass, spring and damper for each range of DS and derives the
 * longest BDF1 step whose iteration still converges there. NodeMasses supplies the two masses that
 * ReducedMass joins; ContactDynamics takes the result with the decoded laws and the sweep tables,
 * reads the slopes per range and keeps the smallest step bound; DynamicsText prints it all.
 * Throughout, a step bound of 0 means that there is none, and an infinite mass stands for a node
 * whose motion is prescribed.
 */
#include "design/dynamics.h"

#include "design/explain.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tevrak_host::design {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

std::string G(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// The rising branch of a sweep table: (x, column) pairs in order of x.
struct Branch {
    std::vector<double> x;
    std::vector<double> y;
};

// A missing column gives an empty branch, which Near answers with NaN and Steepest with 0, so
// callers need no check of their own.
Branch Rising(const SweepTable& table, int column) {
    Branch b;
    if (column < 0) return b;
    for (const std::vector<double>& row : table.rows) {
        // The last column of a row tells the direction of the sweep; rows where it is not positive
        // belong to the falling branch.
        if (row.back() <= 0.0) continue;
        b.x.push_back(row[0]);
        b.y.push_back(row[static_cast<std::size_t>(column)]);
    }
    return b;
}

// The row nearest to `x` with a defined value.
double Near(const Branch& b, double x) {
    // Rows without a value are passed over, the first of two equally near rows wins, and NaN comes
    // back when no row qualifies.
    double best = kInfinity;
    double value = std::nan("");
    for (std::size_t i = 0; i < b.x.size(); ++i) {
        if (std::isnan(b.y[i])) continue;
        const double d = std::fabs(b.x[i] - x);
        if (d < best) {
            best = d;
            value = b.y[i];
        }
    }
    return value;
}

// The largest |y| over rows strictly inside (from, to).
double Steepest(const Branch& b, double from, double to) {
    double steepest = 0.0;
    for (std::size_t i = 0; i < b.x.size(); ++i) {
        if (b.x[i] > from && b.x[i] < to && !std::isnan(b.y[i])) steepest = std::fmax(steepest, std::fabs(b.y[i]));
    }
    return steepest;
}

}  // namespace

double ReducedMass(double m1, double m2) {
    // The infinite cases come first because the formula would give infinity over infinity. A mass
    // of 2 against a fixed node stays 2, while 2 against 3 gives 6/5 = 1.2. Two fixed nodes give
    // infinity, which ContactDynamics treats as no usable mass.
    if (std::isinf(m1)) return m2;
    if (std::isinf(m2)) return m1;
    if (m1 + m2 <= 0.0) return 0.0;
    return m1 * m2 / (m1 + m2);
}

namespace {

// rho*(zeta): the contraction below which one attempt converges.
double Contraction(double zeta) {
    // Runs linearly from rho0 without damping to rho1 at critical damping and stays at rho1
    // beyond.
    const double rho0 = kUndampedStepBound * kUndampedStepBound;
    const double rho1 = 2.0 * kCriticalStepBound + kCriticalStepBound * kCriticalStepBound;
    return rho0 + (rho1 - rho0) * std::fmin(zeta, 1.0);
}

}  // namespace

// Solves for the omega*h at which the part of the force left on the right-hand side reaches the
// allowed contraction, then divides by omega. Returns 0 when no finite bound exists.
double StepBound(double omega, double zeta, OnTheRightHandSide side) {
    // Written as a negated comparison so that a NaN omega is turned away too.
    if (!(omega > 0.0) || !std::isfinite(omega) || side == OnTheRightHandSide::Neither) return 0.0;
    const double z = std::fmax(zeta, 0.0);
    const double rho = Contraction(z);
    double x = 0.0;  // omega*h where the contraction reaches rho, in forms that neither cancel nor overflow
    switch (side) {
        case OnTheRightHandSide::Both:  // 2 z x + x^2 = rho
            // The positive root -z + sqrt(z^2 + rho), rearranged so that two nearly equal numbers
            // are not subtracted when z is large. With z = 1 and rho = 3 it gives 3/(1 + 2) = 1,
            // and 2*1 + 1 = 3 as required.
            x = rho / (z + std::hypot(z, std::sqrt(rho)));
            break;
        case OnTheRightHandSide::Rigidity:  // x^2 = rho (1 + 2 z x)
            // The positive root of x^2 - 2 z rho x - rho = 0; both terms are positive, so nothing
            // cancels.
            x = z * rho + std::hypot(z * rho, std::sqrt(rho));
            break;
        case OnTheRightHandSide::Friction:  // 2 z x = rho (1 + x^2), the smaller root
            // 2 z x/(1 + x^2) peaks at z, where x = 1. With z no greater than rho the contraction
            // never passes rho, so no step is too long and there is no bound.
            if (!(z > rho)) return 0.0;
            // The smaller root, with the difference of squares factored so that squaring cannot
            // overflow. For z = 5 and rho = 3 it is 3/(5 + 4) = 1/3, and both sides of the
            // equation come to 10/3.
            x = rho / (z + std::sqrt((z - rho) * (z + rho)));
            break;
        case OnTheRightHandSide::Neither:
            return 0.0;
    }
    const double h = x / omega;
    return std::isfinite(h) && h > 0.0 ? h : 0.0;
}

// The speed left after one half swing of the damped contact. No damping gives 1, zeta = 0.5 gives
// about 0.163, and from critical damping on it is 0, which also keeps the root away from zero and
// negative numbers.
double Restitution(double zeta) {
    if (zeta >= 1.0) return 0.0;
    return std::exp(-zeta * kPi / std::sqrt(1.0 - zeta * zeta));
}

// Splits DS at the limits of the laws in force, lets add() evaluate each range, and takes the
// tightest step bound as that of the whole element.
Dynamics ContactDynamics(const DecodedList& decoded, const SweepResult& sweep, double reduced_mass) {
    Dynamics d;
    d.reduced_mass = reduced_mass;
    const LawsInForce& laws = decoded.laws;
    d.stamped = laws.stiffness_in_matrix && laws.damping_in_matrix;
    // Whatever the matrix does not carry stays on the right-hand side: with the stiffness stamped
    // the friction is left, with the damping stamped the rigidity is left.
    d.rhs = d.stamped                     ? OnTheRightHandSide::Neither
            : laws.stiffness_in_matrix    ? OnTheRightHandSide::Friction
            : laws.damping_in_matrix      ? OnTheRightHandSide::Rigidity
                                          : OnTheRightHandSide::Both;
    const Branch stiffness = Rising(sweep.rigidity, sweep.rigidity.Column(kStiffnessColumn));
    const Branch kvscres = Rising(sweep.rigidity, sweep.rigidity.Column("KVSCRES"));
    const Branch friction_slope = Rising(sweep.friction, sweep.friction.Column(kFrictionSlopeColumn));
    // The approximate spacing of the rising rows; the fmax avoids a division by zero when there
    // are none.
    const double increment = (sweep.ds_max - sweep.ds_min) / std::fmax(1.0, static_cast<double>(stiffness.x.size()));
    // The friction force is KVSCRES*DV unless a nonlinear law or a characteristic makes it.
    const bool friction_curve = laws.NonlinearFriction() || laws[Law::FrictionCharacteristic];
    const double kvsc = decoded["KVSC"].Value();
    const bool linear_rigidity = laws.NonlinearRigidityLaws() == 0 && !laws[Law::RigidityCharacteristic];

    auto add = [&](const std::string& name, double from, double to, double at, bool contact) {
        RangeDynamics r;
        r.name = name;
        r.from = from;
        r.to = to;
        r.at = at;
        r.stiffness = Near(stiffness, at);
        if (std::isnan(r.stiffness)) r.stiffness = 0.0;
        // The slope at the reading point is included because a narrow range may hold no row
        // strictly inside it.
        r.stiffest = std::fmax(std::fabs(r.stiffness), Steepest(stiffness, from, to));
        if (friction_curve) {
            // A friction curve has no single coefficient, so its slope at the row nearest to zero
            // stands for the damping.
            r.damping = Near(friction_slope, 0.0);
        } else if (laws.damping_in_matrix) {
            r.damping = kvsc;
        } else {
            r.damping = Near(kvscres, at);
        }
        if (std::isnan(r.damping)) r.damping = 0.0;
        const bool mass = reduced_mass > 0.0 && std::isfinite(reduced_mass);
        r.unstable = r.stiffness < 0.0;
        if (r.stiffness > 0.0 && mass) {
            r.omega = std::sqrt(r.stiffness / reduced_mass);
            // With k = 1e6, m = 1 and c = 100, omega is 1000 and zeta is 100/(2*1000) = 0.05.
            r.zeta = r.damping / (2.0 * std::sqrt(r.stiffness * reduced_mass));
            // The restitution formula assumes a constant stiffness and damping, hence the
            // conditions; other ranges keep the field's initial value.
            if (contact && linear_rigidity && decoded["CBKL"].Value() == 0.0) r.restitution = Restitution(r.zeta);
        }
        // The Newton iteration sees the size of the slopes, whatever their sign.
        if (mass && r.stiffest > 0.0) {
            // The bound uses the steepest slope in the range, not the one at the reading point, so
            // that it holds throughout the swept part of the range.
            const double omega_max = std::sqrt(r.stiffest / reduced_mass);
            r.step_bound = StepBound(omega_max, std::fabs(r.damping) / (2.0 * std::sqrt(r.stiffest * reduced_mass)),
                                     d.rhs);
        } else if (mass && r.damping != 0.0 &&
                   (d.rhs == OnTheRightHandSide::Both || d.rhs == OnTheRightHandSide::Friction)) {
            // No stiffness: rho = h c / m.
            const double h = Contraction(1.0) * reduced_mass / std::fabs(r.damping);
            r.step_bound = std::isfinite(h) ? h : 0.0;
        }
        d.ranges.push_back(r);
    };

    // Where a range is read: an increment and a half in from its limit (the slope there
    // spans no limit), or its middle when it is narrower.
    const double step_in = 1.5 * std::fabs(increment);
    // With a limit of 1, an end of 2 and step_in = 0.3 the reading point is 1.3; with step_in =
    // 0.8 it is the middle, 1.5. An infinite end leaves step_in as the smaller term.
    auto above = [step_in](double limit, double end) { return limit + std::fmin(step_in, 0.5 * (end - limit)); };
    auto below = [step_in](double limit, double end) { return limit - std::fmin(step_in, 0.5 * (limit - end)); };
    // Ranges are added from the lowest DS to the highest, and the printed table keeps that order.
    // With both laws in force, the second-step limits end the contact ranges.
    if (laws[Law::Backlash]) {
        const double u = sweep.dsbklu;
        const double l = sweep.dsbkll;
        if (laws[Law::SecondStep]) {
            add("second step beyond DSSTPL", -kInfinity, sweep.dsstpl, below(sweep.dsstpl, -kInfinity), false);
            add("contact beyond DSBKLL", sweep.dsstpl, l, below(l, sweep.dsstpl), true);
        } else {
            add("contact beyond DSBKLL", -kInfinity, l, below(l, -kInfinity), true);
        }
        add("gap inside the backlash range", l, u, 0.5 * (l + u), false);
        if (laws[Law::SecondStep]) {
            add("contact beyond DSBKLU", u, sweep.dsstpu, above(u, sweep.dsstpu), true);
            add("second step beyond DSSTPU", sweep.dsstpu, kInfinity, above(sweep.dsstpu, kInfinity), false);
        } else {
            add("contact beyond DSBKLU", u, kInfinity, above(u, kInfinity), true);
        }
    } else if (laws[Law::SecondStep]) {
        add("second step beyond DSSTPL", -kInfinity, sweep.dsstpl, below(sweep.dsstpl, -kInfinity), false);
        add("inside the second-step range", sweep.dsstpl, sweep.dsstpu, 0.5 * (sweep.dsstpl + sweep.dsstpu), false);
        add("second step beyond DSSTPU", sweep.dsstpu, kInfinity, above(sweep.dsstpu, kInfinity), false);
    } else {
        add("the whole range", -kInfinity, kInfinity, 0.5 * (sweep.ds_min + sweep.ds_max), false);
    }
    for (const RangeDynamics& r : d.ranges) {
        // Ranges without a bound must not win as the smallest, so zeros are skipped; of equal
        // bounds the first range gives its name.
        if (r.step_bound > 0.0 && (d.step_bound == 0.0 || r.step_bound < d.step_bound)) {
            d.step_bound = r.step_bound;
            d.bound_range = r.name;
        }
    }
    return d;
}

void PinMasses(const Scenario& scenario, const ElementDef& def, double& m1, double& m2) {
    // Builds the node table anew on each call; for several elements of one scenario, keep one
    // NodeMasses and ask it instead.
    NodeMasses(scenario).PinMasses(def, m1, m2);
}

NodeMasses::NodeMasses(const Scenario& scenario) {
    for (const ElementDef& e : scenario.elements) {
        if (e.kind == ElementKind::Fixed || e.kind == ElementKind::Velocity) {
            // Assigned, while masses are added, so the order of the elements does not matter:
            // infinity replaces an earlier sum, and a mass added later leaves it infinite.
            masses_[e.node] = kInfinity;
        } else if (e.kind == ElementKind::Mass) {
            masses_[e.node] += e.value;
        }
    }
}

// A node without an entry counts as massless. If either end is massless and the other finite,
// ReducedMass gives 0 and the ranges get no frequency or step bound.
void NodeMasses::PinMasses(const ElementDef& def, double& m1, double& m2) const {
    auto mass_at = [this](const std::string& node) {
        const auto found = masses_.find(node);
        return found == masses_.end() ? 0.0 : found->second;
    };
    m1 = mass_at(def.node);
    m2 = mass_at(def.other);
}

// Prints the table of ranges, then a warning for each unstable one, then the advice on the step. A
// max_step of 0 or less leaves out the comparison with the scenario.
std::string DynamicsText(const Dynamics& d, double max_step) {
    std::string out;
    out += "  reduced mass " + G(d.reduced_mass) + " kg\n";
    char line[512];
    std::snprintf(line, sizeof line, "  %-32s %11s %11s %9s %7s %6s %12s\n", "range of DS", "k [N/m]", "c [Ns/m]",
                  "f [Hz]", "zeta", "e", "step [s]");
    out += line;
    for (const RangeDynamics& r : d.ranges) {
        const std::string f = r.omega > 0.0 ? G(r.omega / (2.0 * kPi)) : std::string("-");
        const std::string zeta = r.omega > 0.0 ? G(r.zeta) : std::string("-");
        const std::string e = r.restitution >= 0.0 ? G(r.restitution) : std::string("-");
        const std::string bound = r.step_bound > 0.0 ? G(r.step_bound) : std::string("-");
        std::string stiffness = G(r.stiffness);
        // The steepest slope is shown only when it exceeds the one read by more than one percent,
        // so sweep noise does not clutter the table. For a negative stiffness it is marked as a
        // magnitude, since stiffest has lost its sign.
        if (r.stiffest > 1.01 * std::fabs(r.stiffness)) stiffness += r.stiffness < 0.0 ? " (|k| to " + G(r.stiffest) + ")" : " to " + G(r.stiffest);
        std::snprintf(line, sizeof line, "  %-32s %11s %11s %9s %7s %6s %12s\n", r.name.c_str(), stiffness.c_str(),
                      G(r.damping).c_str(), f.c_str(), zeta.c_str(), e.c_str(), bound.c_str());
        out += line;
    }
    out += Wrapped("k: the stiffness dFSTF/dDS where the range begins (to the steepest in the swept span), c: the "
                   "damping there, f = sqrt(k/m)/2pi, zeta = c/(2 sqrt(k m)), e: the coefficient of restitution of a "
                   "linear contact (while it stays short of a second step); step: the largest BDF1 step that converges "
                   "there.",
                   "  ", "  ");
    for (const RangeDynamics& r : d.ranges) {
        if (!r.unstable) continue;
        // Without damping the deflection obeys x'' = (|k|/m) x. For k = -400 and m = 1 the growth
        // rate is 20 per second, so the text names a time of 0.05 s.
        const double growth = std::sqrt(-r.stiffness / d.reduced_mass);
        out += Wrapped("The stiffness is negative (" + r.name + ": k = " + G(r.stiffness) +
                           " N/m): the force falls as DS grows, so it pushes a deflection further instead of back. "
                           "The network is unstable there: without other springs holding it, a deflection grows as "
                           "exp(t/" + G(1.0 / growth) + " s) and never rings.",
                       "  ", "  ");
    }
    if (d.stamped) {
        out += Wrapped("The element is purely linear: the host's matrix carries C and KVSC, Newton is exact and the "
                       "step has no stability bound; the error control sets it.",
                       "  ", "  ");
        // Leaves early because the rest speaks of forces on the right-hand side, and a stamped
        // element has none there.
        return out;
    }
    std::string how;
    switch (d.rhs) {
        case OnTheRightHandSide::Friction:
            how = "The element stamps C into the solver's matrix and hands its friction force to the right-hand side";
            break;
        case OnTheRightHandSide::Rigidity:
            how = "The element stamps KVSC into the solver's matrix and hands its rigidity force to the right-hand side";
            break;
        // Stands for Both: ContactDynamics sets Neither only together with stamped, which has
        // already returned.
        default:
            how = "The element hands its rigidity and its friction force to the solver's right-hand side";
            break;
    }
    if (d.step_bound > 0.0) {
        out += Wrapped(how + ": one BDF1 attempt converges up to h = " + G(d.step_bound) + " s (" + d.bound_range +
                           "). Set max_step <= " + G(d.step_bound) +
                           " s in the host's [solver]; a longer step fails and is halved, at the cost of the failed "
                           "attempts.",
                       "  ", "  ");
        if (max_step > d.step_bound) {
            out += "  The scenario's max_step = " + G(max_step) + " s is above it.\n";
        } else if (max_step > 0.0) {
            out += "  The scenario's max_step = " + G(max_step) + " s is within it.\n";
        }
    } else if (d.rhs == OnTheRightHandSide::Friction) {
        out += Wrapped(how + "; with a damping ratio below about 0.44 its iteration converges at any step: there is "
                             "no stability bound, the error control and the element's change checks set the step.",
                       "  ", "  ");
    }
    return out;
}

}  // namespace tevrak_host::design
