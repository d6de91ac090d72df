// Frequency-domain analysis against closed forms: the modes of small networks of the
// element, the linear and the stepped-sine response of a mass on the element, the
// describing function of a dead zone, and the command line's refusals.
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frequency/describe.h"
#include "frequency/linear_model.h"
#include "frequency/modes.h"
#include "frequency/range.h"
#include "frequency/response.h"
#include "host_test_support.h"

namespace {

using namespace tevrak_host;
using tevrak_host_test::Num;

constexpr double kPi = frequency::kPi;

// A scenario linearised at its start.
struct Linearised {
    // Members are destroyed in reverse order of declaration, so the simulation, prepared from the
    // scenario and the session, goes before both of them. Keep the session first and the
    // simulation after the scenario.
    PluginSession session;
    Scenario scenario;
    Simulation simulation;
    frequency::LinearModel model;
    std::vector<frequency::Mode> modes;

    // Takes a scenario text through the whole chain: open the plug-in, parse, prepare, linearise
    // at the requested operating point, then solve for the modes. Each step works on what the one
    // before it filled, so the first failure ends the chain with its own message. A default
    // request linearises at the start.
    bool Run(const std::string& text, frequency::OperatingPointRequest request = {}) {
        std::string error;
        ScenarioError problem;
        if (!session.Open(TEVRAK_PLUGIN_PATH, error)) return Fail(error);
        if (!ParseScenario(text, "test.toml", scenario, problem)) return Fail(problem.Text());
        // The requested time replaces the end time written in the text, and must do so before
        // Prepare is given the scenario.
        if (request.kind == frequency::OperatingKind::Time) scenario.solver.end_time = request.time;
        if (!simulation.Prepare(scenario, session, problem)) return Fail(problem.Text());
        if (!frequency::Linearise(simulation, scenario, request, model, error)) return Fail(error);
        if (!frequency::ComputeModes(model, modes, error)) return Fail(error);
        return true;
    }
    // Records the message as a non-fatal failure and returns false, because the fatal ASSERT
    // macros cannot be used in a function that returns bool. The caller's ASSERT_TRUE then stops
    // the test.
    bool Fail(const std::string& error) {
        ADD_FAILURE() << error;
        return false;
    }
};

// This helper and the three after it each return one complete TOML table ending in a newline, so a
// scenario is built by joining them with +. The nodes are put ahead of the elements that refer to
// them.
std::string Node(const std::string& name) { return "[[node]]\nname = \"" + name + "\"\n"; }
std::string Mass(const std::string& node, double m) {
    return "[[element]]\nkind = \"mass\"\nnode = \"" + node + "\"\nmass = " + Num(m) + "\n";
}
std::string Fixed(const std::string& node) { return "[[element]]\nkind = \"fixed\"\nnode = \"" + node + "\"\n"; }
// The list is positional: items are separated by commas and an empty item leaves its parameter
// unset. DS counts from tr2 to tr1, so it is positive when a has moved further than b.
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
    // Neither mass is held, so both degrees of freedom give a mode, the rigid one first because
    // the modes are in ascending frequency.
    ASSERT_EQ(l.modes.size(), 2u);
    EXPECT_TRUE(l.modes[0].rigid);
    // Compared exactly: a rigid mode has to report 0 itself and not the root of a rounding
    // residue.
    EXPECT_EQ(l.modes[0].frequency, 0.0);
    EXPECT_DOUBLE_EQ(l.modes[0].shape[0], l.modes[0].shape[1]);
    // The reduced mass is 1·4/5 = 0.8 kg, so ω = √(2e5/0.8) = 500 rad/s, or 79.58 Hz. With no
    // outside force the momentum stays 0, which fixes the ratio of the two deflections below.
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
    // Four elements join five nodes: e0 runs from g0 to n1, e1 and e2 between the masses, e3 from
    // n3 to g4. The two end nodes have names of their own because they are fixed.
    for (int i = 0; i < 4; ++i) {
        const std::string a = i == 0 ? "g0" : "n" + std::to_string(i);
        const std::string b = i == 3 ? "g4" : "n" + std::to_string(i + 1);
        text += Rigidity("e" + std::to_string(i), a, b, Num(c));
    }
    Linearised l;
    ASSERT_TRUE(l.Run(text));
    ASSERT_EQ(l.modes.size(), 3u);
    for (int j = 1; j <= 3; ++j) {
        // For N equal masses between fixed ends ω = 2√(c/m)·sin(jπ/(2(N + 1))), here with N = 3.
        // √(c/m) is 70.71 rad/s, so the second mode lies at 141.42·sin(π/4) = 100 rad/s, or 15.92
        // Hz.
        const double f = 2.0 * std::sqrt(c / m) * std::sin(j * kPi / 8.0) / (2.0 * kPi);
        EXPECT_NEAR(l.modes[static_cast<std::size_t>(j - 1)].frequency, f, 1e-9 * f) << "mode " << j;
        EXPECT_FALSE(l.modes[static_cast<std::size_t>(j - 1)].rigid);
    }
    // The first mode bulges with the middle mass furthest: sin(jπ/4) over the nodes.
    EXPECT_NEAR(l.modes[0].shape[0], std::sqrt(0.5), 1e-9);
    // The shape leaves out the fixed nodes, so index 0 is n1 and index 1 is n2, although g0 is
    // declared first. It is scaled to a largest deflection of 1, which makes n1 sin(π/4) = 0.7071.
    EXPECT_NEAR(l.modes[0].shape[1], 1.0, 1e-12);
}

TEST(Modes, DampingRatioOfASingleMass) {
    const double c = 1e4, k = 30.0, m = 1.5;
    Linearised l;
    ASSERT_TRUE(l.Run(kSolver + Node("g") + Node("m") + Fixed("g") + Mass("m", m) +
                      Rigidity("e", "m", "g", Num(c) + "," + Num(k))));
    ASSERT_EQ(l.modes.size(), 1u);
    // 30 / (2·√15000) gives a ratio of 0.1225. The frequency checked next is the undamped one,
    // 81.65 rad/s; the damped one would be about 0.75 % lower, far outside the tolerance.
    EXPECT_NEAR(l.modes[0].damping_ratio, k / (2.0 * std::sqrt(c * m)), 1e-9);
    EXPECT_NEAR(l.modes[0].frequency, std::sqrt(c / m) / (2.0 * kPi), 1e-9);
}

// A node without mass between the element and a host spring follows statically: the mass
// sees the two in series, C1·C2/(C1 + C2).
TEST(Modes, NodeWithoutMassIsCondensed) {
    const double c1 = 1e4, c2 = 3e4, m = 2.0;
    Linearised l;
    ASSERT_TRUE(l.Run(kSolver + Node("g") + Node("p") + Node("m") + Fixed("g") + Mass("m", m) +
                      Rigidity("e", "m", "p", Num(c1)) +
                      "[[element]]\nkind = \"spring\"\na = \"p\"\nstiffness = " + Num(c2) + "\n"));
    // Only the mass brings a mode; node p adds none, yet it keeps its place in the shape, ahead of
    // m as declared.
    ASSERT_EQ(l.modes.size(), 1u);
    // In series 1e4 and 3e4 N/m make 7500 N/m, so ω = √3750 = 61.24 rad/s. The forces balance at p
    // when c1·(xm − xp) = c2·xp, which puts p at 1e4/4e4 = 0.25 of the mass's deflection.
    const double f = std::sqrt(c1 * c2 / (c1 + c2) / m) / (2.0 * kPi);
    EXPECT_NEAR(l.modes[0].frequency, f, 1e-9 * f);
    EXPECT_NEAR(l.modes[0].shape[0], c1 / (c1 + c2), 1e-9);  // node p, a quarter of the way
}

// A mesh with backlash: in its gap the element has the gap's stiffness; in contact (or
// moved there) the contact's; a progressive law linearised at its static deflection.
TEST(Modes, RegionsAndOperatingPoints) {
    // Items 13 and 14 of the list are the backlash limits, ±1 mm, and items 15 and 16 the
    // stiffness and damping inside the gap. Items 1 and 2 hold in contact.
    const std::string mesh = kSolver + Node("a") + Node("b") + Mass("a", 1.0) + Mass("b", 4.0) +
                             Rigidity("gear", "a", "b", "2e5,50,,,,,,,,,,,1m,-1m,1e3,2");
    // No request is given, so the operating point is the start, where DS = 0 lies between the
    // limits.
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
    // Index 1, since the free pair has its rigid mode at index 0. With the contact stiffness the
    // pair is the one of TwoFreeMassesOnOneElement, hence 500 rad/s; the damping of 50 does not
    // shift the undamped frequency.
    EXPECT_NEAR(touching.modes[1].frequency, 500.0 / (2.0 * kPi), 1e-6);

    // A mass hung on a progressive spring (FSTF = (C/p) sinh(p DS)) under a constant force:
    // statically at DS = asinh(p F / C) / p, where the slope is C cosh(p DS).
    const double c = 1e4, p = 500.0, force = 30.0;
    // The force is negative, so the mass is pushed towards negative DS and the expected deflection
    // carries a minus sign. The parameters are given by name through set instead of by position.
    const std::string hung = kSolver + Node("g") + Node("m") + Fixed("g") + Mass("m", 2.0) +
                             "[[element]]\nkind = \"force\"\nnode = \"m\"\nforce = " + Num(-force) + "\n" +
                             "[[element]]\nkind = \"rigidity\"\nname = \"s\"\ntr1 = \"m\"\ntr2 = \"g\"\n"
                             "set = { C = " + Num(c) + ", CPGR = " + Num(p) + " }\n";
    // The static point is what makes the test tell: at DS = 0 the slope would be C itself,
    // whatever CPGR is.
    frequency::OperatingPointRequest at_static;
    at_static.kind = frequency::OperatingKind::Static;
    Linearised l;
    ASSERT_TRUE(l.Run(hung, at_static));
    // p·F/C = 500·30/1e4 = 1.5, so DS = −asinh(1.5)/500 = −2.39 mm. The slope there is 1e4·√(1 +
    // 1.5²) = 18028 N/m.
    const double ds = -std::asinh(p * force / c) / p;
    EXPECT_NEAR(l.model.instances[0].ds, ds, 1e-9 * std::fabs(ds));
    EXPECT_NEAR(l.model.instances[0].stiffness, c * std::cosh(p * ds), 1e-5 * c);
}

}  // namespace

namespace {

// The response of a scenario's linearisation and of its stepped sine.
struct Response {
    Linearised l;
    frequency::InputSource input;
    frequency::OutputQuantity output;

    // Linearises first, because both look-ups search the prepared simulation; the input is
    // resolved before the output, and error holds the message of the first that fails. Pass linear
    // as false when the output is also to be measured by the stepped sine.
    bool Prepare(const std::string& text, const std::string& source, const std::string& quantity, bool linear = true) {
        if (!l.Run(text)) return false;
        std::string error;
        if (!frequency::FindInput(l.scenario, l.simulation, source, input, error) ||
            !frequency::FindOutput(l.simulation, quantity, linear, output, error)) {
            return l.Fail(error);
        }
        return true;
    }
};

const double kC = 1e4, kK = 20.0, kM = 1.0;  // ω = 100 rad/s, ζ = 0.1
// The force named push is 0, so the oscillator is linearised at rest, and the name is what the
// tests give as the input.
const std::string kOscillator = "[solver]\nend_time = 0.1\nmax_step = 1e-3\ntolerance = 1e-6\n" + Node("g") +
                                Node("m") + Fixed("g") + Mass("m", kM) +
                                "[[element]]\nkind = \"force\"\nname = \"push\"\nnode = \"m\"\nforce = 0\n" +
                                Rigidity("e", "m", "g", Num(kC) + "," + Num(kK));

// |H| and the phase of x / F = 1 / (C − mω² + iωk), below, at and above the resonance.
TEST(FrequencyResponse, SingleMassAgainstTheClosedForm) {
    Response r;
    ASSERT_TRUE(r.Prepare(kOscillator, "push", "m.x"));
    // The middle frequency is the resonance, 100 rad/s, where C − mω² vanishes and H = 1/(i·2000),
    // that is 5e-4 m/N at −90°.
    const std::vector<double> f = {5.0, 100.0 / (2.0 * kPi), 40.0};
    const std::vector<std::complex<double>> h = frequency::LinearResponse(r.l.model, r.l.simulation, r.input, r.output, f);
    const std::vector<double> phase = frequency::UnwrappedPhase(h);
    for (std::size_t i = 0; i < f.size(); ++i) {
        const double w = 2.0 * kPi * f[i];
        const std::complex<double> exact = 1.0 / std::complex<double>(kC - kM * w * w, w * kK);
        EXPECT_NEAR(std::abs(h[i]), std::abs(exact), 1e-9 * std::abs(exact)) << f[i] << " Hz";
        // The closed form's phase stays between 0 and −180° (about −174.6° at 40 Hz), so std::arg
        // can be compared with the unwrapped phase without adding turns.
        EXPECT_NEAR(phase[i], std::arg(exact) * 180.0 / kPi, 1e-6) << f[i] << " Hz";
    }
    EXPECT_NEAR(phase[1], -90.0, 1e-6);  // at the undamped natural frequency
}

// A velocity source at the base: the mass follows it with (C + iωk) / (C + iωk − mω²).
TEST(FrequencyResponse, VelocitySourceAtTheBase) {
    const std::string text = "[solver]\nend_time = 0.1\n" + Node("b") + Node("m") + Mass("m", kM) +
                             "[[element]]\nkind = \"velocity\"\nnode = \"b\"\nvelocity = 0\n" +
                             Rigidity("e", "m", "b", Num(kC) + "," + Num(kK));
    Response r;
    // The velocity source has no name of its own and is asked for by its node, b. Input and output
    // are both velocities, so the response is a plain ratio.
    ASSERT_TRUE(r.Prepare(text, "b", "m.v"));
    const std::vector<double> f = {3.0, 20.0};
    const auto h = frequency::LinearResponse(r.l.model, r.l.simulation, r.input, r.output, f);
    for (std::size_t i = 0; i < f.size(); ++i) {
        const double w = 2.0 * kPi * f[i];
        const std::complex<double> z(kC, w * kK);
        const std::complex<double> exact = z / (z - kM * w * w);
        // The size of the complex difference checks magnitude and phase at once. At 20 Hz, above
        // the resonance, the mass still moves about 1.63 times as far as the base.
        EXPECT_NEAR(std::abs(h[i] - exact), 0.0, 1e-9 * std::abs(exact)) << f[i] << " Hz";
    }
}

// The stepped sine of a linear element is its linear response.
TEST(FrequencyResponse, SteppedSineOfALinearElementIsTheLinearResponse) {
    Response r;
    ASSERT_TRUE(r.Prepare(kOscillator, "push", "m.v", false));
    const std::vector<double> f = {8.0, 100.0 / (2.0 * kPi), 25.0};
    const auto linear = frequency::LinearResponse(r.l.model, r.l.simulation, r.input, r.output, f);
    frequency::SteppedSineSettings settings;
    // The response is per unit of input: it is compared with the linear one directly, without
    // dividing by this 3.
    settings.amplitude = 3.0;
    std::vector<frequency::SteppedSinePoint> points;
    std::string error;
    const double settle = frequency::SettlingTime(r.l.model);
    // The transient decays at k/(2m) = 10 per second, and eight time constants make 0.8 s. About
    // e⁻⁸ = 0.03 % of it is then left, well below the 0.2 % allowed for the magnitude.
    EXPECT_NEAR(settle, 8.0 / (kK / (2.0 * kM)), 1e-9);
    PluginSession session;
    ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error;
    ASSERT_TRUE(frequency::SteppedSine(r.l.scenario, session, r.input, r.output, f, settings, settle, points, error))
        << error;
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_NEAR(std::abs(points[i].response) / std::abs(linear[i]), 1.0, 2e-3) << f[i] << " Hz";
        // Taking the angle of the quotient gives the phase error directly, with no jump where
        // either phase alone would pass ±180°.
        EXPECT_NEAR(std::arg(points[i].response / linear[i]) * 180.0 / kPi, 0.0, 0.2) << f[i] << " Hz";
    }
}

using tevrak_host_test::CommandLineTest;
using tevrak_host_test::RunHost;

// Bad input is refused before anything is written, with the nearest name where there is one.
TEST_F(CommandLineTest, FrequencyCommandsRefuseBadInput) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    };
    // Status 1 goes with requests that parse but do not fit the scenario: an unknown name, or an
    // output that needs --amplitude. Status 64 goes with options wrong in themselves, such as a
    // range that runs backwards, has no points, or starts a logarithmic scale at 0.
    const std::vector<Case> cases = {
        {{"frf", "--input", "motr", "--output", "load.v", "--f", "1:100:5"}, 1, "did you mean 'motor'?"},
        {{"frf", "--input", "motor", "--output", "lod.v", "--f", "1:100:5"}, 1, "did you mean 'load'?"},
        {{"frf", "--input", "motor", "--output", "gear.DFF", "--f", "1:100:5"}, 1, "did you mean 'DF'?"},
        {{"frf", "--input", "motor", "--output", "gear.KVSCRES", "--f", "1:100:5"}, 1, "--amplitude simulates"},
        {{"frf", "--input", "motor", "--output", "load.v", "--f", "100:1:5"}, 64, "is an empty range"},
        {{"frf", "--input", "motor", "--output", "load.v", "--f", "1:100:0"}, 64, "is an empty range"},
        {{"frf", "--input", "motor", "--output", "load.v", "--f", "0:100:5:log"}, 64, "must start above 0"},
        {{"modes", "--at", "later"}, 64, "takes start, static or a time"},
        {{"modes", "--at", "static", "--region", "gap"}, 64, "--region"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--out", Path("out")});
        const tevrak_host_test::Exit exit = RunHost(arguments, directory_.string());
        // Index 4 is the output name in the frf rows. The remainder keeps the index inside the
        // shorter modes rows: with three arguments it picks 4 % 3 = 1.
        EXPECT_EQ(exit.status, c.status) << c.arguments[4 % c.arguments.size()] << ": " << exit.output;
        EXPECT_NE(exit.output.find(c.says), std::string::npos) << exit.output;
        EXPECT_TRUE(OutEmpty()) << exit.output;
    }
}

}  // namespace

namespace {

// A dead zone of half-width b (backlash, no stiffness inside): C·[1 − (2/π)(asin(b/A) +
// (b/A)·√(1 − (b/A)²))] beyond it, nothing within.
TEST(DescribingFunction, DeadZoneAgainstTheClosedForm) {
    const double c = 1e5, b = 1e-3;
    PluginSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error;
    frequency::DescribeSettings settings;
    settings.amplitudes = {0.5e-3, 1.5e-3, 4e-3, 20e-3};
    frequency::DescribeResult result;
    ASSERT_TRUE(frequency::Describe(session, "zone", Num(c) + ",,,,,,,,,,,,1e-3,-1e-3", settings, result, error)) << error;
    ASSERT_EQ(result.points.size(), settings.amplitudes.size());
    // An amplitude of 0.5 mm stays inside the 1 mm gap, where the force is 0 throughout, so the
    // result is exactly 0.
    EXPECT_EQ(result.points[0].stiffness, 0.0);
    // Starts at 1 because the closed form needs b/A ≤ 1; for the first amplitude b/A is 2 and asin
    // would give NaN. At 1.5 mm the ratio is 0.667 and the stiffness about 21910 N/m; at 20 mm it
    // has risen to about 93640 N/m.
    for (std::size_t i = 1; i < result.points.size(); ++i) {
        const double r = b / settings.amplitudes[i];
        const double exact = c * (1.0 - 2.0 / kPi * (std::asin(r) + r * std::sqrt(1.0 - r * r)));
        EXPECT_NEAR(result.points[i].stiffness, exact, 1e-5 * c) << settings.amplitudes[i];
        // The force depends on DS alone and is the same going out and coming back, so no part of
        // it is in phase with the velocity.
        EXPECT_NEAR(result.points[i].damping, 0.0, 1e-4);
    }
}

// A linear spring and damper are their own describing function at every amplitude and
// frequency, about any offset.
TEST(DescribingFunction, LinearElementIsItsCoefficients) {
    PluginSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error;
    frequency::DescribeSettings settings;
    // About the offset of 3 mm the small amplitude stays on one side of zero and the large one
    // crosses it. The mean spring force of 600 N must not show in either coefficient.
    settings.amplitudes = {1e-4, 1e-2};
    settings.frequency = 7.0;
    settings.offset_given = true;
    settings.offset = 3e-3;
    frequency::DescribeResult result;
    ASSERT_TRUE(frequency::Describe(session, "lin", "2e5,40", settings, result, error)) << error;
    for (const frequency::DescribePoint& p : result.points) {
        EXPECT_NEAR(p.stiffness, 2e5, 1e-6 * 2e5);
        // The tolerance is wider than the stiffness's because the damper's share is small: at 0.1
        // mm and 7 Hz its peak is about 0.18 N beside 20 N from the spring.
        EXPECT_NEAR(p.damping, 40.0, 1e-4 * 40.0);
    }
}

using tevrak_host_test::CommandLineTest;

// The plot draws the amplitudes in mm (the CSV stays SI): the axis, its ticks, the lines
// where the sine reaches a limit.
TEST_F(CommandLineTest, DescribePlotsAmplitudesBelowAMetreInMillimetres) {
    const tevrak_host_test::Exit exit = tevrak_host_test::RunHost(
        {"describe", "--amplitude", "0.2e-3:5e-3:5:log", "--out", Path("out")}, directory_.string());
    ASSERT_EQ(exit.status, 0) << exit.output;
    std::string csv;
    std::string script;
    std::string error;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(Path("out/gear_describe.csv"), csv, error)) << error;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(Path("out/gear_describe.gp"), script, error)) << error;
    // rfind with position 0 matches only at the very start, so this checks the first column's
    // heading, still in metres.
    EXPECT_EQ(csv.rfind("amplitude [m],", 0), 0u) << csv;
    EXPECT_NE(script.find("set xlabel 'amplitude of DS [mm]'"), std::string::npos) << script;
    // The script scales column 1 of the CSV while drawing, so the limits, ticks and arrow below
    // must be written in millimetres too.
    EXPECT_NE(script.find("using ($1*1000):2"), std::string::npos) << script;
    EXPECT_NE(script.find("set xtics ('0.2' 0.2, '0.5' 0.5, '1' 1, '2' 2, '5' 5)"), std::string::npos) << script;
    EXPECT_NE(script.find("set xrange [0.2:5]"), std::string::npos) << script;
    EXPECT_NE(script.find("set arrow from 1, graph 0 to 1, graph 1"), std::string::npos) << "DSBKLU = 1 mm reached";
}

TEST_F(CommandLineTest, DescribeRefusesBadInput) {
    // Each row pairs the arguments with a piece of the expected message. The second shows that
    // parameter names are case-sensitive: c is refused and C suggested.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"describe", "--instance", "gaer", "--amplitude", "1e-3:2e-3:3"}, "did you mean 'gear'?"},
        {{"describe", "--set", "c=5e6", "--amplitude", "1e-3:2e-3:3"}, "did you mean 'C'?"},
        {{"describe", "--set", "C=5e6", "--amplitude", "2e-3:1e-3:3"}, "is an empty range"},
    };
    for (const auto& [arguments, says] : cases) {
        std::vector<std::string> line = arguments;
        line.insert(line.end(), {"--out", Path("out")});
        const tevrak_host_test::Exit exit = tevrak_host_test::RunHost(line, directory_.string());
        EXPECT_NE(exit.status, 0) << exit.output;
        EXPECT_NE(exit.output.find(says), std::string::npos) << exit.output;
        // The output directory must still be empty, which shows that the refusal came before any
        // file was written.
        EXPECT_TRUE(OutEmpty()) << exit.output;
    }
}

}  // namespace
