// The whole network's energy balance: the work of the sources equals the change of the
// kinetic and spring energies plus what the dampers and the element dissipate, up to a
// residual that the tolerance bounds.
//
// The bound. After steps of order 1 and 2 the works are trapezoidal sums over the accepted
// steps (from order 3 on integrals along the integrator's polynomial, which err by less); over a step of h the
// trapezoid misses h^3/12 |P''|. Where the error test sets the step, BDF2's local error
// (2/9) h^3 |x'''| is kept below tol |x| (relative to the peaks), which for a motion of
// frequency w gives (h w)^3 <= 4.5 tol. The powers oscillate at up to 2 w, so
// |P''| <= 4 w^2 |P| and the trapezoid misses at most h |P| (h w)^2 / 3 per step: summed
// over the run, (4.5 tol)^(2/3) / 3 of the integral of the |P| of all terms, which is
// twice the energy exchanged. Steps that the element, max_step or BDF1 (whose error test
// gives (h w)^2 <= 2 tol) keep shorter miss less.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "io/atomic_file.h"

namespace {

using tevrak_host_test::RunScenario;
using tevrak_host_test::ScenarioRun;

double ResidualBound(double tolerance, double exchanged) {
    return 2.0 / 3.0 * std::pow(4.5 * tolerance, 2.0 / 3.0) * exchanged;
}

TEST(EnergyBalance, EveryExampleBalancesWithinTheBoundOfItsTolerance) {
    std::size_t examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(TEVRAK_SOURCE_DIR) + "/examples")) {
        if (entry.path().extension() != ".toml") continue;
        std::string text;
        std::string error;
        ASSERT_TRUE(tevrak_host::ReadWholeFile(entry.path().string(), text, error)) << error;
        ScenarioRun run;
        ASSERT_TRUE(run.Prepare(text, entry.path().string())) << run.error.Text() << run.open_error;
        ASSERT_TRUE(run.simulation.Run()) << run.result().failure;
        const tevrak_host::EnergyTerms& e = run.result().energy;
        const double bound = ResidualBound(run.scenario.solver.tolerance, e.exchanged);
        EXPECT_GT(e.exchanged, 0.0) << entry.path();
        EXPECT_LE(std::fabs(e.Residual()), bound)
            << entry.path() << ": residual " << e.Residual() << " J of " << e.exchanged << " J exchanged";
        ++examples;
    }
    EXPECT_GE(examples, 5u);
}

// Every kind of term at once: a velocity source shakes node a, a host spring ties a to b,
// the element (with an external force from a signal) ties b to c, a host damper holds c,
// and a force source pushes it.
const char* const kEveryTerm = R"(
[solver]
end_time = 0.2
max_step = 1e-4
tolerance = 1e-5
[[node]]
name = "a"
[[node]]
name = "b"
[[node]]
name = "c"
[[element]]
kind = "velocity"
node = "a"
velocity = { kind = "sine", amplitude = 0.2, frequency = 15 }
[[element]]
kind = "mass"
node = "a"
mass = 0.5
[[element]]
kind = "spring"
a = "a"
b = "b"
stiffness = 4e3
[[element]]
kind = "mass"
node = "b"
mass = 1.0
[[element]]
kind = "mass"
node = "c"
mass = 2.0
[[element]]
kind = "damper"
a = "c"
coefficient = 8
[[element]]
kind = "force"
node = "c"
force = { kind = "ramp", start = 0.05, duration = 0.05, to = 3 }
[[signal]]
name = "push"
value = { kind = "step", time = 0.1, after = 2 }
[[element]]
kind = "rigidity"
name = "link"
tr1 = "b"
tr2 = "c"
set = { C = 2e4, KVSC = 3, FEXT = "push" }
[output]
record = ["network.WSRC", "network.EKIN", "network.ESPR", "network.WDMP", "network.WSTF", "network.WFRC",
          "network.EBAL", "network.EMEC", "link.WEXT"]
)";

TEST(EnergyBalance, EveryKindOfTermTakesPartAndTheBalanceCloses) {
    auto run = RunScenario(kEveryTerm);
    const tevrak_host::SimulationResult& r = run->result();
    const tevrak_host::EnergyTerms& e = r.energy;
    EXPECT_NE(e.source_work, 0.0);
    EXPECT_NE(e.kinetic - e.kinetic_start, 0.0);
    EXPECT_NE(e.spring_energy - e.spring_energy_start, 0.0);
    EXPECT_GT(e.damper_work, 0.0);
    EXPECT_NE(e.element_spring_work, 0.0);
    EXPECT_GT(e.element_dissipated, 0.0);
    ASSERT_EQ(r.element_energy.size(), 1u);
    EXPECT_NE(r.element_energy[0].external_work, 0.0);
    EXPECT_LE(std::fabs(e.Residual()), ResidualBound(run->scenario.solver.tolerance, e.exchanged))
        << "residual " << e.Residual() << " J of " << e.exchanged << " J exchanged";
    // The recorded quantities are the balance's terms as it went.
    EXPECT_DOUBLE_EQ(run->Column("network.WSRC").back(), e.source_work);
    EXPECT_DOUBLE_EQ(run->Column("network.EKIN").back(), e.kinetic);
    EXPECT_DOUBLE_EQ(run->Column("network.ESPR").back(), e.spring_energy);
    EXPECT_DOUBLE_EQ(run->Column("network.WDMP").back(), e.damper_work);
    EXPECT_DOUBLE_EQ(run->Column("network.WSTF").back(), e.element_spring_work);
    EXPECT_DOUBLE_EQ(run->Column("network.WFRC").back(), e.element_dissipated);
    EXPECT_DOUBLE_EQ(run->Column("network.EBAL").back(), e.Residual());
    EXPECT_DOUBLE_EQ(run->Column("link.WEXT").back(), r.element_energy[0].external_work);
    EXPECT_EQ(run->Column("network.EBAL").front(), 0.0);
    // The mechanical energy changes, row by row, by the work put in less what was dissipated
    // and the residual: kinetic, host springs and the element's spring all in it.
    const std::vector<double> mechanical = run->Column("network.EMEC");
    const std::vector<double> in = run->Column("network.WSRC");
    const std::vector<double> dampers = run->Column("network.WDMP");
    const std::vector<double> friction = run->Column("network.WFRC");
    const std::vector<double> residual = run->Column("network.EBAL");
    ASSERT_GT(mechanical.size(), 10u);
    EXPECT_DOUBLE_EQ(mechanical.front(), e.kinetic_start + e.spring_energy_start);
    for (std::size_t k = 0; k < mechanical.size(); ++k) {
        EXPECT_NEAR(mechanical[k] - mechanical.front(), in[k] - dampers[k] - friction[k] - residual[k],
                    1e-12 * e.exchanged)
            << "row " << k;
    }
}

TEST(EnergyBalance, TheFreeVibrationsMechanicalEnergyFallsByWhatItsDamperDissipates) {
    const std::string path = std::string(TEVRAK_SOURCE_DIR) + "/examples/free_vibration.toml";
    std::string text;
    std::string error;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(path, text, error)) << error;
    auto run = RunScenario(text);
    const std::vector<double> kinetic = run->Column("m.EKIN");
    const std::vector<double> stored = run->Column("spring.ESTO");
    const std::vector<double> mechanical = run->Column("network.EMEC");
    const std::vector<double> dissipated = run->Column("spring.WFRC");
    ASSERT_GT(mechanical.size(), 100u);
    // 1/2 C DS0^2 = 5 mJ held at the start, nearly all of it dissipated by the end.
    const double start = 0.5 * 1e4 * 1e-3 * 1e-3;
    EXPECT_NEAR(mechanical.front(), start, 1e-15);
    EXPECT_NEAR(stored.front(), start, 1e-15);
    EXPECT_GT(dissipated.back(), 4e-3);
    const tevrak_host::ElementEnergy& element = run->result().element_energy.at(0);
    EXPECT_DOUBLE_EQ(stored.back(), element.stored_at_start + element.spring_work);
    const double bound = ResidualBound(run->scenario.solver.tolerance, run->result().energy.exchanged);
    for (std::size_t k = 0; k < mechanical.size(); ++k) {
        EXPECT_NEAR(mechanical[k], kinetic[k] + stored[k], 1e-15) << "row " << k;
        EXPECT_LE(std::fabs(mechanical[k] + dissipated[k] - start), bound) << "row " << k;
    }
}

// What a spring holds at the start, counted from DS = 0, against the integral of its law in
// closed form: smooth, and with the kinks of a backlash range on the way on either side.
TEST(EnergyBalance, TheEnergyStoredAtTheStartIsTheIntegralOfTheSpringForceFromZero) {
    const double l = 0.5e-3;  // the backlash limits +-l; inside CBKL = 100 N/m, outside C = 1e4 N/m
    const double backlash = 0.5 * 100 * l * l + 100 * l * 1e-3 + 0.5 * 1e4 * 1e-3 * 1e-3;
    struct Case {
        const char* set;
        double expected;
    } const kCases[] = {
        {"C = 1e4, KVSC = 4, DS0 = 1e-3", 0.5 * 1e4 * 1e-6},
        {"C = 1e4, DS0 = 0", 0.0},
        // (C / CPGR) sinh(CPGR DS): (C / CPGR^2) (cosh(CPGR DS0) - 1).
        {"C = 1e4, CPGR = 500, DS0 = 2e-3", 1e4 / (500.0 * 500.0) * (std::cosh(1.0) - 1.0)},
        {"C = 1e4, CPGR = 500, DS0 = -2e-3", 1e4 / (500.0 * 500.0) * (std::cosh(1.0) - 1.0)},
        {"C = 1e4, CBKL = 100, DSBKLU = 0.5e-3, DSBKLL = -0.5e-3, DS0 = 1.5e-3", backlash},
        {"C = 1e4, CBKL = 100, DSBKLU = 0.5e-3, DSBKLL = -0.5e-3, DS0 = -1.5e-3", backlash},
    };
    for (const Case& c : kCases) {
        const std::string text = std::string("[solver]\nend_time = 1e-3\nmax_step = 1e-4\n"
                                             "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\n"
                                             "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
                                             "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n"
                                             "[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"m\"\n"
                                             "tr2 = \"ground\"\nset = { ") +
                                 c.set + " }\n[output]\nrecord = [\"e.ESTO\", \"network.EMEC\", \"e.WSTF\"]\n";
        auto run = RunScenario(text);
        const tevrak_host::SimulationResult& r = run->result();
        ASSERT_EQ(r.instances.size(), 1u) << c.set;
        EXPECT_EQ(r.instances[0].stored_at_start_unknown, "") << c.set;
        EXPECT_NEAR(r.instances[0].stored_at_start, c.expected, 1e-12 * c.expected) << c.set;
        EXPECT_NEAR(run->Column("network.EMEC").front(), c.expected, 1e-12 * c.expected) << c.set;
        EXPECT_NEAR(run->Column("e.ESTO").front(), c.expected, 1e-12 * c.expected) << c.set;
        EXPECT_EQ(run->Column("e.WSTF").front(), 0.0) << c.set;
    }
}

TEST(EnergyBalance, AVelocitySourceDoesTheWorkItsDamperDissipates) {
    // v = 0.5 m/s held against a damper of 4 Ns/m for 0.1 s: c v^2 T = 0.1 J.
    auto run = RunScenario(
        "[solver]\nend_time = 0.1\n[[node]]\nname = \"a\"\n"
        "[[element]]\nkind = \"velocity\"\nnode = \"a\"\nvelocity = 0.5\n"
        "[[element]]\nkind = \"damper\"\na = \"a\"\ncoefficient = 4\n");
    // The velocity is solved to the Newton tolerance, 1e-3 of its error weight.
    const tevrak_host::EnergyTerms& e = run->result().energy;
    EXPECT_NEAR(e.source_work, 0.1, 1e-8);
    EXPECT_NEAR(e.damper_work, 0.1, 1e-8);
    EXPECT_NEAR(e.Residual(), 0.0, 1e-15);
}

// The damped free vibration (1 kg on C = 1e4 N/m, KVSC = 4 Ns/m, from DS0 = 1 mm) handed
// to the balance as its closed form at uneven points, 1 and 1.5 ms apart (omega h = 0.1 and
// 0.15), with the number of points the polynomials take after steps of order 1 to 5: the
// dissipated work is the energy lost, E0 - (C DS^2 + m v^2) / 2, and the spring work the
// energy stored, C (DS^2 - DS0^2) / 2, the changes of both from the fifth point on (the
// first intervals have fewer points). The trapezoid errs by about (omega h)^2 / 12 of the
// work; the polynomial through order + 1 points by far less from order 3 on, and the spring
// work of a linear spring is exact at every order.
TEST(EnergyBalance, AlongThePolynomialOfHigherOrdersTheWorksAreThoseOfTheMotion) {
    const double c = 1e4, k = 4.0, ds0 = 1e-3;
    const double omega0 = std::sqrt(c), zeta = k / (2.0 * omega0), omega_d = omega0 * std::sqrt(1.0 - zeta * zeta);
    auto ds = [&](double t) {
        return ds0 * std::exp(-zeta * omega0 * t) * (std::cos(omega_d * t) + zeta * omega0 / omega_d * std::sin(omega_d * t));
    };
    auto dv = [&](double t) { return -ds0 * std::exp(-zeta * omega0 * t) * omega0 * omega0 / omega_d * std::sin(omega_d * t); };
    ScenarioRun run;
    ASSERT_TRUE(run.Prepare("[solver]\nend_time = 0.3\n[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\n"
                            "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
                            "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1\n"
                            "[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"m\"\ntr2 = \"ground\"\n"
                            "set = { C = 1e4, KVSC = 4, DS0 = 1e-3 }\n"))
        << run.error.Text() << run.open_error;
    const tevrak_host::Network& network = run.simulation.network();
    const tevrak_host::NetworkNode* m = nullptr;
    for (const tevrak_host::NetworkNode& node : network.nodes()) {
        if (node.name == "m") m = &node;
    }
    ASSERT_NE(m, nullptr);
    // The largest errors of the dissipated work over the run, in units of the initial energy,
    // per order: measured 2.1e-4 (the trapezoid, orders 1 and 2), 9.9e-6, 7.5e-8, 8.3e-8.
    const double bounds[6] = {0.0, 4e-4, 4e-4, 2e-5, 2e-7, 2e-7};
    double trapezoid = 0.0;
    for (int order = 1; order <= 5; ++order) {
        tevrak_host::EnergyBalance balance;
        balance.Prepare(network, run.scenario);
        std::vector<double> x(network.size(), 0.0), xdot(network.size(), 0.0);
        double t = 0.0, worst_dissipated = 0.0, worst_spring = 0.0, base_lost = 0.0, base_stored = 0.0;
        tevrak_host::ElementEnergy base;
        for (int i = 0; t < 0.3; ++i) {
            x[m->velocity] = dv(t);
            x[m->position] = ds(t) - ds0;
            const double f = c * ds(t), r = k * dv(t);
            const std::vector<tevrak_host::ElementReading> readings = {{ds(t), dv(t), f + r, f, r, 0.0}};
            tevrak_host::EnergyJoin join;
            join.points = static_cast<std::size_t>(order) + 1;
            balance.Accept(t, x, xdot, readings, join);
            const double lost = 0.5 * c * ds0 * ds0 - 0.5 * c * ds(t) * ds(t) - 0.5 * dv(t) * dv(t);
            const double stored = 0.5 * c * (ds(t) * ds(t) - ds0 * ds0);
            const tevrak_host::ElementEnergy& w = balance.elements()[0];
            // From the fifth point on (the first intervals take fewer points), by the change since.
            if (i == 4) {
                base = w;
                base_lost = lost;
                base_stored = stored;
            } else if (i > 4) {
                worst_dissipated = std::fmax(worst_dissipated, std::fabs(w.dissipated_work - base.dissipated_work -
                                                                         (lost - base_lost)) / (0.5 * c * ds0 * ds0));
                worst_spring = std::fmax(worst_spring, std::fabs(w.spring_work - base.spring_work - (stored - base_stored)) /
                                                           (0.5 * c * ds0 * ds0));
            }
            t += i % 2 == 0 ? 1e-3 : 1.5e-3;
        }
        EXPECT_LE(worst_dissipated, bounds[order]) << "order " << order;
        if (order == 1) trapezoid = worst_dissipated;
        if (order >= 3) {
            EXPECT_LE(worst_dissipated, trapezoid / 20.0) << "order " << order;
        }
        EXPECT_LE(worst_spring, 1e-13) << "order " << order << ": the spring work of a linear spring is exact";
    }
}

// The damped free vibration run by the host (1 kg on C = 1e4 N/m, KVSC = 4 Ns/m, from
// DS0 = 1 mm, for 0.7 s): the element's dissipated work against what its closed form has
// lost, E0 - (C DS(T)^2 + m v(T)^2) / 2. Measured 1.8e-4 and 1.0e-5 of it at tolerances 1e-6
// and 1e-8 with BDF2, 6.5e-5 and 3.6e-6 with orders up to 5; and within the balance's
// residual, which the summary gives against the element's works for that reason (0.76 to
// 0.81 of it).
TEST(EnergyBalance, TheDissipatedWorkOfAFreeVibrationIsTheEnergyLost) {
    const double c = 1e4, k = 4.0, ds0 = 1e-3, end = 0.7;
    const double omega0 = std::sqrt(c), zeta = k / (2.0 * omega0), omega_d = omega0 * std::sqrt(1.0 - zeta * zeta);
    const double decay = std::exp(-zeta * omega0 * end);
    const double ds = ds0 * decay * (std::cos(omega_d * end) + zeta * omega0 / omega_d * std::sin(omega_d * end));
    const double v = -ds0 * decay * omega0 * omega0 / omega_d * std::sin(omega_d * end);
    const double lost = 0.5 * c * ds0 * ds0 - 0.5 * c * ds * ds - 0.5 * v * v;
    struct Case {
        int order;
        double tolerance, bound;
    };
    for (const Case& run_case : {Case{2, 1e-6, 4e-4}, Case{2, 1e-8, 2e-5}, Case{5, 1e-6, 1.3e-4}, Case{5, 1e-8, 8e-6}}) {
        const double tolerance = run_case.tolerance, bound = run_case.bound;
        auto run = RunScenario("[solver]\nend_time = 0.7\nmax_step = 1e-3\nmin_step = 1e-9\ntolerance = " +
                               tevrak_host_test::Num(tolerance) + "\nabsolute_tolerance = 1e-16\norder = " +
                               std::to_string(run_case.order) + "\n"
                               "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\n"
                               "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
                               "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1\n"
                               "[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"m\"\ntr2 = \"ground\"\n"
                               "set = { C = 1e4, KVSC = 4, DS0 = 1e-3 }\n");
        ASSERT_EQ(run->result().element_energy.size(), 1u);
        const double dissipated = run->result().element_energy[0].dissipated_work;
        EXPECT_NEAR(dissipated / lost, 1.0, bound) << "order " << run_case.order << ", tolerance " << tolerance;
        EXPECT_LE(std::fabs(dissipated - lost), std::fabs(run->result().energy.Residual()))
            << "order " << run_case.order << ", tolerance " << tolerance;
    }
}

}  // namespace
