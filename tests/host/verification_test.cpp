// Whole simulations through the host and the built plug-in, compared with closed-form
// solutions (not with another tool). Each scenario is small and short, so the whole file
// runs in about a second.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "solver/lagrange.h"

namespace {

using tevrak_host_test::HermiteAt;
using tevrak_host_test::Num;
using tevrak_host_test::SignChanges;

using tevrak_host_test::RunScenario;
using tevrak_host_test::ScenarioRun;

// A mass `m` (TR1) tied to the fixed node `ground` (TR2) through the element `e` with the
// parameters `set` (a TOML inline table body), from velocity `v0`; `extra` adds lines.
std::string Oscillator(double end_time, double max_step, double min_step, double tolerance, double mass, double v0,
                       const std::string& set, const std::string& extra = "") {
    return "[solver]\nend_time = " + Num(end_time) + "\nmax_step = " + Num(max_step) + "\nmin_step = " + Num(min_step) +
           "\ntolerance = " + Num(tolerance) + "\n" +
           "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\nvelocity = " + Num(v0) + "\n" +
           "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n" +
           "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = " + Num(mass) + "\n" +
           "[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"m\"\ntr2 = \"ground\"\nset = { " + set + " }\n" + extra +
           "[output]\nrecord = [\"m.v\", \"m.EKIN\", \"e.DS\", \"e.DV\", \"e.DF\", \"e.FSTF\", \"e.FFRC\", \"e.ESTF\", \"e.WFRC\"]\n";
}

// The maxima of `values` with their times, from the parabola through the three points
// around each sampled maximum.
std::vector<std::pair<double, double>> Maxima(const std::vector<double>& t, const std::vector<double>& y) {
    std::vector<std::pair<double, double>> peaks;
    for (std::size_t i = 1; i + 1 < y.size(); ++i) {
        if (!(y[i] > y[i - 1] && y[i] >= y[i + 1])) continue;
        const double d = (t[i - 1] - t[i]) * (t[i - 1] - t[i + 1]) * (t[i] - t[i + 1]);
        const double a = (t[i + 1] * (y[i] - y[i - 1]) + t[i] * (y[i - 1] - y[i + 1]) + t[i - 1] * (y[i + 1] - y[i])) / d;
        const double b = (t[i + 1] * t[i + 1] * (y[i - 1] - y[i]) + t[i] * t[i] * (y[i + 1] - y[i - 1]) +
                          t[i - 1] * t[i - 1] * (y[i] - y[i + 1])) / d;
        const double c = y[i - 1] - a * t[i - 1] * t[i - 1] - b * t[i - 1];
        const double tp = -b / (2.0 * a);
        peaks.emplace_back(tp, a * tp * tp + b * tp + c);
    }
    return peaks;
}

// ---- Linear element ------------------------------------------------------------------

constexpr double kVibrationTolerance = 0.005;  // frequency and decay, over ten periods

TEST(Verification, FreeVibrationMatchesFrequencyAndDecay) {
    // m = 1 kg, C = 1e4 N/m, KVSC = 4 Ns/m: omega0 = 100 rad/s, zeta = 0.02.
    const double m = 1.0, c = 1e4, k = 4.0, ds0 = 1e-3;
    const double omega0 = std::sqrt(c / m);
    const double zeta = k / (2.0 * std::sqrt(c * m));
    const double omega_d = omega0 * std::sqrt(1.0 - zeta * zeta);
    const double period = 2.0 * std::numbers::pi / omega_d;
    auto run = RunScenario(Oscillator(11.0 * period, 1e-3, 1e-9, 1e-6, m, 0.0,
                                      "C = " + Num(c) + ", KVSC = " + Num(k) + ", DS0 = " + Num(ds0)));
    const std::vector<double> t = run->Column("time");
    const std::vector<double> ds = run->Column("e.DS");
    const std::vector<double> zeros = SignChanges(t, ds);
    ASSERT_GE(zeros.size(), 21u);
    const double measured_period = (zeros[20] - zeros[0]) / 10.0;
    EXPECT_NEAR(measured_period / period, 1.0, kVibrationTolerance);
    // Successive maxima of exp(-zeta omega0 t) cos(omega_d t + phi) keep the ratio
    // exp(-zeta omega0 T); the first is DS0 at t = 0.
    const auto peaks = Maxima(t, ds);
    ASSERT_GE(peaks.size(), 10u);
    const double decay = std::log(ds0 / peaks[9].second) / (peaks[9].first);
    EXPECT_NEAR(decay / (zeta * omega0), 1.0, kVibrationTolerance);
    EXPECT_EQ(run->result().stats.step_requests, 0) << "the linear element never refuses a step";
}

// With an interval the rows lie on the grid, between the accepted points: the state from
// the integrator's own polynomial, the element's outputs interpolated over the same points.
// Against the closed form of the free vibration they are as accurate as the accepted
// points, and what the interpolation adds (a row's error less the run's global error there,
// a smooth curve taken through the errors of the four accepted points around the row) stays
// within a step's own error, tolerance times the amplitude: 0.21 to 0.28 of it at
// tolerances 1e-3 to 1e-8 with BDF2, 0.02 to 0.17 with orders up to 5 (a straight line
// between the accepted points, at order 2: 3 to 126 of it).
TEST(Verification, RowsOnTheGridAddNoErrorBeyondTheSteps) {
    const double c = 1e4, k = 4.0, ds0 = 1e-3, end = 0.7, interval = 7.7e-5;
    const double omega0 = std::sqrt(c), zeta = k / (2.0 * omega0), omega_d = omega0 * std::sqrt(1.0 - zeta * zeta);
    auto exact_ds = [&](double t) {
        return ds0 * std::exp(-zeta * omega0 * t) * (std::cos(omega_d * t) + zeta * omega0 / omega_d * std::sin(omega_d * t));
    };
    auto exact_v = [&](double t) { return -ds0 * std::exp(-zeta * omega0 * t) * omega0 * omega0 / omega_d * std::sin(omega_d * t); };
    for (const auto& [order, tolerance] : {std::pair<int, double>{2, 1e-3}, {2, 1e-5}, {2, 1e-8}, {5, 1e-3}, {5, 1e-5}, {5, 1e-8}}) {
        std::string text = Oscillator(end, 1e-2, 1e-9, tolerance, 1.0, 0.0, "C = 1e4, KVSC = 4, DS0 = 1e-3");
        text.insert(text.find("[[node]]"), "absolute_tolerance = 1e-16\norder = " + std::to_string(order) + "\n");
        auto steps = RunScenario(text);
        auto grid = RunScenario(text + "interval = " + Num(interval) + "\n");
        const std::vector<double> t = grid->Column("time");
        ASSERT_EQ(t.size(), static_cast<std::size_t>(std::floor(end / interval)) + 2) << "tolerance " << tolerance;
        for (std::size_t i = 0; i + 1 < t.size(); ++i) {
            EXPECT_NEAR(t[i], static_cast<double>(i) * interval, 1e-15) << "row " << i << " off the grid";
        }
        EXPECT_EQ(t.back(), end);
        const std::vector<double> ts = steps->Column("time");
        // DS (an output of the element) and the velocity (the state), with their amplitudes.
        for (const auto& [name, amplitude] : {std::pair<std::string, double>{"e.DS", ds0}, {"m.v", omega0 * ds0}}) {
            auto exact = [&](double at) { return name == "m.v" ? exact_v(at) : exact_ds(at); };
            const std::vector<double> xs = steps->Column(name), xg = grid->Column(name);
            double on_steps = 0.0, on_grid = 0.0, added = 0.0;
            for (std::size_t i = 0; i < ts.size(); ++i) on_steps = std::fmax(on_steps, std::fabs(xs[i] - exact(ts[i])));
            for (std::size_t i = 0; i < t.size(); ++i) {
                const double error = xg[i] - exact(t[i]);
                on_grid = std::fmax(on_grid, std::fabs(error));
                const std::size_t after = static_cast<std::size_t>(std::lower_bound(ts.begin(), ts.end(), t[i]) - ts.begin());
                if (after < 2 || after + 1 >= ts.size()) continue;
                double times[4], weights[4], global = 0.0;
                for (std::size_t p = 0; p < 4; ++p) times[p] = ts[after - 2 + p];
                tevrak_host::LagrangeWeights(times, 4, t[i], weights, nullptr);
                for (std::size_t p = 0; p < 4; ++p) global += weights[p] * (xs[after - 2 + p] - exact(times[p]));
                added = std::fmax(added, std::fabs(error - global));
            }
            EXPECT_LE(on_grid, 1.01 * on_steps) << name << " at order " << order << ", tolerance " << tolerance;
            EXPECT_LE(added, tolerance * amplitude) << name << " at order " << order << ", tolerance " << tolerance;
        }
    }
}

// A force that jumps by 10 N at 0.05 s on a mass at rest: the host lands on the jump and
// restarts from the derivatives that belong to the new force, so the first step after it
// costs a few refusals by the error test, not a fall to min_step. DS is the step response
//   DS = F/C (1 - exp(-zeta w0 s) (cos(wd s) + zeta w0 / wd sin(wd s))),  s = t - 0.05.
TEST(Verification, AForceStepRestartsWithFewRefusalsAndFollowsTheStepResponse) {
    const double c = 1e4, kvsc = 4.0, f = 10.0, jump = 0.05;
    auto run = RunScenario(Oscillator(0.2, 1e-3, 1e-9, 1e-6, 1.0, 0.0, "C = " + Num(c) + ", KVSC = " + Num(kvsc),
                                      "[[element]]\nkind = \"force\"\nnode = \"m\"\n"
                                      "force = { kind = \"step\", time = 0.05, before = 0, after = 10 }\n"));
    const tevrak_host::IntegratorStats& stats = run->result().stats;
    EXPECT_LE(stats.rejected_error, 4);
    EXPECT_GT(stats.smallest_step, 1e-6);
    const double omega0 = std::sqrt(c), zeta = kvsc / (2.0 * omega0), omega_d = omega0 * std::sqrt(1.0 - zeta * zeta);
    const std::vector<double> t = run->Column("time");
    const std::vector<double> ds = run->Column("e.DS");
    ASSERT_GT(t.size(), 100u);
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double s = t[i] - jump;
        const double exact = s <= 0.0 ? 0.0
                                       : f / c * (1.0 - std::exp(-zeta * omega0 * s) *
                                                            (std::cos(omega_d * s) + zeta * omega0 / omega_d * std::sin(omega_d * s)));
        EXPECT_NEAR(ds[i], exact, 2e-6) << "t = " << t[i];
    }
}

// At tolerance 1e-10 the absolute tolerance (1e-9) lies above tolerance times the free
// vibration's DS (1 mm) and velocity (0.1 m/s): the host names them, and not once the
// absolute tolerance is lowered to match, as one number or per kind of unknown.
TEST(Verification, UnknownsWhoseAccuracyTheAbsoluteToleranceSetsAreNamed) {
    for (const char* absolute : {"1e-9", "1e-16", "{ position = 1e-13, velocity = 1e-12 }", "{ position = 1e-13 }"}) {
        std::string text = Oscillator(0.02, 1e-3, 1e-9, 1e-10, 1.0, 0.0, "C = 1e4, KVSC = 4, DS0 = 1e-3");
        const std::size_t at = text.find("[[node]]");
        text.insert(at, std::string("absolute_tolerance = ") + absolute + "\n");
        auto run = RunScenario(text);
        std::vector<std::string> names;
        for (std::size_t i : run->simulation.integrator().FlooredUnknowns()) {
            names.push_back(run->simulation.network().unknown_name(i));
        }
        const bool has_ds = std::find(names.begin(), names.end(), "e.DS") != names.end();
        const bool has_v = std::find(names.begin(), names.end(), "m.v") != names.end();
        const std::string given = absolute;
        if (given == "1e-9") {
            EXPECT_TRUE(has_ds && has_v);
        } else if (given == "{ position = 1e-13 }") {
            EXPECT_TRUE(!has_ds && has_v) << "the velocity keeps the default 1e-9";
        } else {
            EXPECT_TRUE(names.empty()) << given << ": " << names.front();
        }
    }
}

// An absolute tolerance per kind of unknown, scaled to the free vibration (1 mm, 0.1 m/s):
// at tolerance 1e-10 DS ends as close to the closed form as with one floor of 1e-16 for all
// (measured 7.7e-9 m against 4.8e-9 m; 2.0e-7 m with the default 1e-9), and at 1e-11 the
// energy balance is back within the bound of its tolerance (0.53 of it; 18 times it with the
// default).
TEST(Verification, AnAbsoluteTolerancePerKindHandsTheAccuracyBackToTheTolerance) {
    const double c = 1e4, k = 4.0, ds0 = 1e-3, end = 0.7;
    const double omega0 = std::sqrt(c), zeta = k / (2.0 * omega0), omega_d = omega0 * std::sqrt(1.0 - zeta * zeta);
    const char* const per_kind = "absolute_tolerance = { position = 1e-13, velocity = 1e-11, force = 1e-7 }\n";
    for (const double tolerance : {1e-10, 1e-11}) {
        std::string text = Oscillator(end, 1e-3, 1e-9, tolerance, 1.0, 0.0, "C = 1e4, KVSC = 4, DS0 = 1e-3");
        text.insert(text.find("[[node]]"), per_kind);
        auto run = RunScenario(text);
        const std::vector<double> t = run->Column("time"), ds = run->Column("e.DS");
        double largest = 0.0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const double exact = ds0 * std::exp(-zeta * omega0 * t[i]) *
                                 (std::cos(omega_d * t[i]) + zeta * omega0 / omega_d * std::sin(omega_d * t[i]));
            largest = std::fmax(largest, std::fabs(ds[i] - exact));
        }
        EXPECT_LT(largest, 1.5e-8) << "tolerance " << tolerance;
        const tevrak_host::EnergyTerms& e = run->result().energy;
        EXPECT_LE(std::fabs(e.Residual()), 2.0 / 3.0 * std::pow(4.5 * tolerance, 2.0 / 3.0) * e.exchanged)
            << "tolerance " << tolerance;
    }
}

TEST(Verification, StaticDeflectionUnderConstantForceIsForceOverRigidity) {
    // Critically damped, run for about 30 / omega0: the transient is far below 1e-6.
    const double f = 100.0, c = 1e4, m = 1.0;
    const double k = 2.0 * std::sqrt(c * m);
    auto run = RunScenario(Oscillator(0.3, 1e-2, 1e-9, 1e-6, m, 0.0, "C = " + Num(c) + ", KVSC = " + Num(k),
                                      "[[element]]\nkind = \"force\"\nnode = \"m\"\nforce = " + Num(f) + "\n"));
    const double ds = run->Column("e.DS").back();
    EXPECT_NEAR(ds / (f / c), 1.0, 1e-6);
    EXPECT_NEAR(run->Column("e.DF").back() / f, 1.0, 1e-6);
}

// ---- Backlash and contacts -------------------------------------------------------------

// A free flight at v0 through the backlash range [-gap, gap] into a linear contact C
// with damping k outside the range, none inside.
std::string Impact(double end_time, double v0, double gap, double c, double k) {
    return Oscillator(end_time, 1e-4, 1e-9, 1e-6, 1.0, v0,
                      "C = " + Num(c) + ", KVSC = " + Num(k) + ", DSBKLU = " + Num(gap) + ", DSBKLL = " + Num(-gap));
}

TEST(Verification, ConstantSpeedMeetsTheBacklashLimitWithinHmin) {
    const double v0 = 0.5, gap = 1e-3, hmin = 1e-9;
    auto run = RunScenario(Impact(0.004, v0, gap, 1e5, 0.0));
    const tevrak_host::InstanceReport& e = run->result().instances.at(0);
    ASSERT_FALSE(e.changes.empty());
    const double analytic = gap / v0;
    const double met = e.changes.front().time;
    EXPECT_EQ(e.changes.front().to, 1);
    // The accepted step that crossed is at most hmin long and ends past the limit.
    EXPECT_GE(met, analytic - 1e-15);
    EXPECT_LE(met, analytic + hmin * (1.0 + 1e-6));
    EXPECT_GT(e.crossing_requests, 0);
}

TEST(Verification, UndampedImpactReturnsTheKineticEnergy) {
    // Contact from 2 ms on for half a period of sqrt(C / m) = 316 rad/s, about 9.9 ms.
    const double v0 = 0.5;
    auto run = RunScenario(Impact(0.016, v0, 1e-3, 1e5, 0.0));
    const tevrak_host::InstanceReport& e = run->result().instances.at(0);
    ASSERT_GE(e.changes.size(), 2u);
    EXPECT_EQ(e.changes[1].to, 0) << "the mass has left the contact";
    const double v_after = run->Column("m.v").back();
    const double returned = (v_after * v_after) / (v0 * v0);
    EXPECT_NEAR(returned, 1.0, 0.01);
    EXPECT_LT(v_after, 0.0);
}

TEST(Verification, DampedContactReboundsWithTheRestitutionOfTheLinearLaw) {
    const double v0 = 0.5, c = 1e5, m = 1.0, zeta = 0.1;
    const double k = 2.0 * zeta * std::sqrt(c * m);
    auto run = RunScenario(Impact(0.016, v0, 1e-3, c, k));
    const tevrak_host::InstanceReport& e = run->result().instances.at(0);
    ASSERT_GE(e.changes.size(), 2u);
    const double restitution = -run->Column("m.v").back() / v0;
    const double analytic = std::exp(-zeta * std::numbers::pi / std::sqrt(1.0 - zeta * zeta));
    EXPECT_NEAR(restitution / analytic, 1.0, 0.02) << "e = " << restitution << ", analytic " << analytic;
    // The damping force is not bounded by the spring force: the contact pulls as it opens.
    EXPECT_GT(e.largest_pull, 0.5 * k * analytic * v0);
}

// ---- Energy bookkeeping ----------------------------------------------------------------

TEST(Verification, WithoutDampingKineticPlusStoredEnergyStaysConstantAcrossRanges) {
    // Backlash with its own rigidity, a contact and a stiffer second step, no damping.
    auto run = RunScenario(Oscillator(0.03, 1e-4, 1e-9, 1e-6, 1.0, 1.0,
                                      "C = 1e5, CBKL = 1e3, DSBKLU = 1e-3, DSBKLL = -1e-3, "
                                      "DSSTPU = 2e-3, DSSTPL = -2e-3, CSTP = 1e6"));
    const tevrak_host::InstanceReport& e = run->result().instances.at(0);
    bool second_step = false;
    for (const tevrak_host::RegionChange& change : e.changes) second_step = second_step || change.second_step;
    ASSERT_TRUE(second_step) << "the run never reached the second step";
    const std::vector<double> kinetic = run->Column("m.EKIN");
    const std::vector<double> stored = run->Column("e.ESTF");
    const double e0 = kinetic.front() + stored.front();
    double worst = 0.0;
    for (std::size_t i = 0; i < kinetic.size(); ++i) worst = std::max(worst, std::fabs(kinetic[i] + stored[i] - e0));
    EXPECT_LT(worst / e0, 0.01);
    EXPECT_DOUBLE_EQ(run->Column("e.WFRC").back(), 0.0);
}

TEST(Verification, WithDampingTheDissipatedWorkNeverDecreases) {
    auto run = RunScenario(Oscillator(0.03, 1e-4, 1e-9, 1e-6, 1.0, 1.0,
                                      "C = 1e5, KVSC = 30, CBKL = 1e3, KBKL = 2, DSBKLU = 1e-3, DSBKLL = -1e-3"));
    const std::vector<double> work = run->Column("e.WFRC");
    for (std::size_t i = 1; i < work.size(); ++i) ASSERT_GE(work[i], work[i - 1]) << "at row " << i;
    EXPECT_GT(work.back(), 0.0);
    // What the damping took is what the motion lost.
    const double lost = run->Column("m.EKIN").front() - run->Column("m.EKIN").back() - run->Column("e.ESTF").back();
    EXPECT_NEAR(work.back() / lost, 1.0, 0.01);
}

struct StoredEnergyCase {
    const char* name;
    const char* law;  // the parameter of the law
    double (*energy)(double c, double p, double x);
};

double ProgressiveEnergy(double c, double p, double x) { return c / (p * p) * (std::cosh(p * x) - 1.0); }
double DegressiveEnergy(double c, double p, double x) {
    return c / (p * p) * (p * x * std::asinh(p * x) - std::sqrt(1.0 + p * p * x * x) + 1.0);
}

class StoredEnergy : public ::testing::TestWithParam<StoredEnergyCase> {};

TEST_P(StoredEnergy, MatchesTheIntegralOfTheLaw) {
    // C = 1e4 N/m, p = 1000 1/m: p x reaches about 2, well into the nonlinear range.
    const double c = 1e4, p = 1e3;
    auto run = RunScenario(Oscillator(0.08, 1e-4, 1e-9, 1e-6, 1.0, 0.3,
                                      "C = " + Num(c) + ", " + GetParam().law + " = " + Num(p)));
    const std::vector<double> ds = run->Column("e.DS");
    const std::vector<double> stored = run->Column("e.ESTF");
    double peak = 0.0;
    double worst = 0.0;
    for (std::size_t i = 0; i < ds.size(); ++i) {
        const double analytic = GetParam().energy(c, p, ds[i]);
        peak = std::max(peak, analytic);
        worst = std::max(worst, std::fabs(stored[i] - analytic));
    }
    const double top = *std::max_element(ds.begin(), ds.end());
    EXPECT_GT(p * top, 1.0) << "the run stayed in the nearly linear range";
    EXPECT_LT(worst / peak, 0.005);
}

INSTANTIATE_TEST_SUITE_P(Laws, StoredEnergy,
                         ::testing::Values(StoredEnergyCase{"Progressive", "CPGR", ProgressiveEnergy},
                                           StoredEnergyCase{"Degressive", "CDGR", DegressiveEnergy}),
                         [](const ::testing::TestParamInfo<StoredEnergyCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- The host's services and the call protocol -----------------------------------------

TEST(Verification, StraightCharacteristicMovesLikeTheLinearSpringOfItsSlope) {
    const double c = 1e4;
    auto spring = RunScenario(Oscillator(0.1, 1e-3, 1e-9, 1e-7, 1.0, 0.0, "C = " + Num(c) + ", KVSC = 2, DS0 = 1e-3"));
    auto curve = RunScenario(Oscillator(0.1, 1e-3, 1e-9, 1e-7, 1.0, 0.0, "KVSC = 2, DS0 = 1e-3, FSTFCH = \"line\"",
                                        "[[characteristic]]\nname = \"line\"\nx = [-0.01, 0.01]\ny = [" + Num(-0.01 * c) +
                                            ", " + Num(0.01 * c) + "]\n"));
    const std::vector<double> t1 = spring->Column("time");
    const std::vector<double> d1 = spring->Column("e.DS");
    const std::vector<double> v1 = spring->Column("e.DV");
    const std::vector<double> t2 = curve->Column("time");
    const std::vector<double> d2 = curve->Column("e.DS");
    const std::vector<double> v2 = curve->Column("e.DV");
    double worst = 0.0;
    for (double t = 0.0; t <= 0.1; t += 1e-4) {
        worst = std::max(worst, std::fabs(HermiteAt(t1, d1, v1, t) - HermiteAt(t2, d2, v2, t)));
    }
    EXPECT_LT(worst / 1e-3, 1e-3);
    EXPECT_NE(curve->Column("e.FSTF").back(), 0.0);
}

// The element adds FEXT_VAL into its right-hand side, the host adds a source into the node
// balance: the same equations, rounded in another order.
constexpr double kSameEquations = 1e-9;

TEST(Verification, ExternalForceFromASignalMovesLikeAForceSource) {
    // The element pushes TR2 with +FEXT_VAL; here TR2 is the mass.
    const std::string base =
        "[solver]\nend_time = 0.05\nmax_step = 1e-3\nmin_step = 1e-9\ntolerance = 1e-6\n"
        "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\n"
        "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
        "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n";
    const std::string push = "{ kind = \"ramp\", start = 0.005, duration = 0.01, from = 0, to = 50 }";
    auto by_signal = RunScenario(base + "[[signal]]\nname = \"push\"\nvalue = " + push +
                                 "\n[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"ground\"\ntr2 = \"m\"\n"
                                 "set = { C = 1e4, KVSC = 20, FEXT = \"push\" }\n");
    auto by_source = RunScenario(base + "[[element]]\nkind = \"force\"\nnode = \"m\"\nforce = " + push +
                                 "\n[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"ground\"\ntr2 = \"m\"\n"
                                 "set = { C = 1e4, KVSC = 20 }\n");
    const std::vector<double> v1 = by_signal->Column("m.v");
    const std::vector<double> v2 = by_source->Column("m.v");
    ASSERT_EQ(v1.size(), v2.size()) << "the same equations take the same steps";
    double worst = 0.0;
    double peak = 0.0;
    for (std::size_t i = 0; i < v1.size(); ++i) {
        worst = std::max(worst, std::fabs(v1[i] - v2[i]));
        peak = std::max(peak, std::fabs(v2[i]));
    }
    EXPECT_GT(peak, 0.0);
    EXPECT_LT(worst, kSameEquations * peak);
}

}  // namespace
