// Frequency-domain analysis against closed forms: the modes of small networks of the
// element, the linear and the stepped-sine response of a mass on the element, the
// describing function of a dead zone, and the command line's refusals.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frequency/linear_model.h"
#include "frequency/modes.h"
#include "frequency/range.h"
#include "host_test_support.h"

namespace {

using namespace tevrak_host;
using tevrak_host_test::Num;

constexpr double kPi = frequency::kPi;

// A scenario linearised at its start.
struct Linearised {
    PluginSession session;
    Scenario scenario;
    Simulation simulation;
    frequency::LinearModel model;
    std::vector<frequency::Mode> modes;

    bool Run(const std::string& text, frequency::OperatingPointRequest request = {}) {
        std::string error;
        ScenarioError problem;
        if (!session.Open(TEVRAK_PLUGIN_PATH, error)) return Fail(error);
        if (!ParseScenario(text, "test.toml", scenario, problem)) return Fail(problem.Text());
        if (request.kind == frequency::OperatingKind::Time) scenario.solver.end_time = request.time;
        if (!simulation.Prepare(scenario, session, problem)) return Fail(problem.Text());
        if (!frequency::Linearise(simulation, scenario, request, model, error)) return Fail(error);
        if (!frequency::ComputeModes(model, modes, error)) return Fail(error);
        return true;
    }
    bool Fail(const std::string& error) {
        ADD_FAILURE() << error;
        return false;
    }
};

std::string Node(const std::string& name) { return "[[node]]\nname = \"" + name + "\"\n"; }
std::string Mass(const std::string& node, double m) {
    return "[[element]]\nkind = \"mass\"\nnode = \"" + node + "\"\nmass = " + Num(m) + "\n";
}
std::string Fixed(const std::string& node) { return "[[element]]\nkind = \"fixed\"\nnode = \"" + node + "\"\n"; }
std::string Rigidity(const std::string& name, const std::string& a, const std::string& b, const std::string& list) {
    return "[[element]]\nkind = \"rigidity\"\nname = \"" + name + "\"\ntr1 = \"" + a + "\"\ntr2 = \"" + b +
           "\"\nparameters = \"" + list + "\"\n";
}
const std::string kSolver = "[solver]\nend_time = 0.1\nmax_step = 1e-4\n";

TEST(Modes, TwoFreeMassesOnOneElement) {
    const double c = 2e5, m1 = 1.0, m2 = 4.0;
    Linearised l;
    ASSERT_TRUE(l.Run(kSolver + Node("a") + Node("b") + Mass("a", m1) + Mass("b", m2) +
                      Rigidity("e", "a", "b", Num(c))));
    ASSERT_EQ(l.modes.size(), 2u);
    EXPECT_TRUE(l.modes[0].rigid);
    EXPECT_EQ(l.modes[0].frequency, 0.0);
    EXPECT_DOUBLE_EQ(l.modes[0].shape[0], l.modes[0].shape[1]);
    const double f = std::sqrt(c * (m1 + m2) / (m1 * m2)) / (2.0 * kPi);
    EXPECT_NEAR(l.modes[1].frequency, f, 1e-9 * f);
    // The masses move against each other, the heavier a quarter as far.
    EXPECT_NEAR(l.modes[1].shape[1] / l.modes[1].shape[0], -m1 / m2, 1e-9);
}

TEST(Modes, ChainOfThreeMassesBetweenFixedEnds) {
    const double c = 1e4, m = 2.0;
    std::string text = kSolver + Node("g0") + Node("n1") + Node("n2") + Node("n3") + Node("g4") + Fixed("g0") +
                       Fixed("g4");
    for (const char* n : {"n1", "n2", "n3"}) text += Mass(n, m);
    for (int i = 0; i < 4; ++i) {
        const std::string a = i == 0 ? "g0" : "n" + std::to_string(i);
        const std::string b = i == 3 ? "g4" : "n" + std::to_string(i + 1);
        text += Rigidity("e" + std::to_string(i), a, b, Num(c));
    }
    Linearised l;
    ASSERT_TRUE(l.Run(text));
    ASSERT_EQ(l.modes.size(), 3u);
    for (int j = 1; j <= 3; ++j) {
        const double f = 2.0 * std::sqrt(c / m) * std::sin(j * kPi / 8.0) / (2.0 * kPi);
        EXPECT_NEAR(l.modes[static_cast<std::size_t>(j - 1)].frequency, f, 1e-9 * f) << "mode " << j;
        EXPECT_FALSE(l.modes[static_cast<std::size_t>(j - 1)].rigid);
    }
    // The first mode bulges with the middle mass furthest: sin(jπ/4) over the nodes.
    EXPECT_NEAR(l.modes[0].shape[0], std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(l.modes[0].shape[1], 1.0, 1e-12);
}

TEST(Modes, DampingRatioOfASingleMass) {
    const double c = 1e4, k = 30.0, m = 1.5;
    Linearised l;
    ASSERT_TRUE(l.Run(kSolver + Node("g") + Node("m") + Fixed("g") + Mass("m", m) +
                      Rigidity("e", "m", "g", Num(c) + "," + Num(k))));
    ASSERT_EQ(l.modes.size(), 1u);
    EXPECT_NEAR(l.modes[0].damping_ratio, k / (2.0 * std::sqrt(c * m)), 1e-9);
    EXPECT_NEAR(l.modes[0].frequency, std::sqrt(c / m) / (2.0 * kPi), 1e-9);
}

// A mesh with backlash: in its gap the element has the gap's stiffness; in contact (or
// moved there) the contact's; a progressive law linearised at its static deflection.
TEST(Modes, RegionsAndOperatingPoints) {
    const std::string mesh = kSolver + Node("a") + Node("b") + Mass("a", 1.0) + Mass("b", 4.0) +
                             Rigidity("gear", "a", "b", "2e5,50,,,,,,,,,,,1m,-1m,1e3,2");
    Linearised gap;
    ASSERT_TRUE(gap.Run(mesh));
    EXPECT_EQ(gap.model.instances[0].region, "in the backlash gap");
    EXPECT_NEAR(gap.model.instances[0].stiffness, 1e3, 1e-6);
    EXPECT_NEAR(gap.model.instances[0].damping, 2.0, 1e-6);
    frequency::OperatingPointRequest contact;
    contact.contact = true;
    Linearised touching;
    ASSERT_TRUE(touching.Run(mesh, contact));
    EXPECT_EQ(touching.model.instances[0].region, "in contact above DSBKLU");
    EXPECT_NEAR(touching.model.instances[0].stiffness, 2e5, 1e-3);
    EXPECT_NEAR(touching.model.instances[0].damping, 50.0, 1e-6);
    EXPECT_NEAR(touching.modes[1].frequency, 500.0 / (2.0 * kPi), 1e-6);

    // A mass hung on a progressive spring (FSTF = (C/p) sinh(p DS)) under a constant force:
    // statically at DS = asinh(p F / C) / p, where the slope is C cosh(p DS).
    const double c = 1e4, p = 500.0, force = 30.0;
    const std::string hung = kSolver + Node("g") + Node("m") + Fixed("g") + Mass("m", 2.0) +
                             "[[element]]\nkind = \"force\"\nnode = \"m\"\nforce = " + Num(-force) + "\n" +
                             "[[element]]\nkind = \"rigidity\"\nname = \"s\"\ntr1 = \"m\"\ntr2 = \"g\"\n"
                             "set = { C = " + Num(c) + ", CPGR = " + Num(p) + " }\n";
    frequency::OperatingPointRequest at_static;
    at_static.kind = frequency::OperatingKind::Static;
    Linearised l;
    ASSERT_TRUE(l.Run(hung, at_static));
    const double ds = -std::asinh(p * force / c) / p;
    EXPECT_NEAR(l.model.instances[0].ds, ds, 1e-9 * std::fabs(ds));
    EXPECT_NEAR(l.model.instances[0].stiffness, c * std::cosh(p * ds), 1e-5 * c);
}

}  // namespace
