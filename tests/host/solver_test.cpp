// The host's solver: the sparse Newton systems and what they say when they cannot be
// solved, nodes without mass between springs (the element's, the host's, mixed, in long
// chains) against closed forms, and the message for a value that is not finite.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "io/atomic_file.h"
#include "solver/lagrange.h"
#include "solver/sparse_solver.h"

namespace {

using tevrak_host_test::Num;
using tevrak_host_test::SignChanges;

using tevrak_host::SingularPlace;
using tevrak_host::SparsePattern;
using tevrak_host::SparseSolver;
using tevrak_host_test::RunScenario;
using tevrak_host_test::ScenarioRun;

// ---- The sparse solver ------------------------------------------------------------------

// The values of a dense row-major matrix in the slot order of its pattern of non-zeros.
struct Dense {
    std::size_t n;
    std::vector<double> a;
    SparsePattern Pattern() const {
        std::vector<std::pair<int, int>> positions;
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t c = 0; c < n; ++c) {
                if (a[r * n + c] != 0.0) positions.emplace_back(static_cast<int>(r), static_cast<int>(c));
            }
        }
        return SparsePattern::FromPositions(n, positions);
    }
    // The same matrix with identity rows and columns after it, up to `size`: beyond
    // SparseSolver::kDenseLimit it goes through the sparse factorisation.
    Dense Padded(std::size_t size) const {
        Dense big{size, std::vector<double>(size * size, 0.0)};
        for (std::size_t r = 0; r < size; ++r) {
            for (std::size_t c = 0; c < size; ++c) {
                big.a[r * size + c] = r < n && c < n ? a[r * n + c] : (r == c ? 1.0 : 0.0);
            }
        }
        return big;
    }
    std::vector<double> Values(const SparsePattern& p) const {
        std::vector<double> v(p.entries());
        for (std::size_t c = 0; c < n; ++c) {
            for (int k = p.start[c]; k < p.start[c + 1]; ++k) {
                v[static_cast<std::size_t>(k)] = a[static_cast<std::size_t>(p.row[static_cast<std::size_t>(k)]) * n + c];
            }
        }
        return v;
    }
};

constexpr std::size_t kSparseSize = 40;  // above SparseSolver::kDenseLimit
static_assert(kSparseSize > SparseSolver::kDenseLimit);

TEST(SparseSolver, SolvesRowsOfVeryDifferentScaleAndKeepsTheFactorsOfTheSameMatrix) {
    // A mass row (1), a stiffness row (1e9) and a position row (1e-6): row scaling keeps
    // the pivots honest. As it is (the dense factorisation) and padded (the sparse one).
    const Dense small{3, {1.0, 2.0, 0.0, 3e9, 0.0, 1e9, 0.0, 1e-6, 4e-6}};
    for (const Dense& m : {small, small.Padded(kSparseSize)}) {
        SCOPED_TRACE(m.n);
        const SparsePattern p = m.Pattern();
        EXPECT_EQ(p.Slot(2, 2), p.start[2] + 1u);  // column 2 holds rows 1 and 2
        EXPECT_EQ(p.Slot(2, 0), SparsePattern::kNoSlot);
        SparseSolver solver;
        solver.Analyse(p);
        const std::vector<double> values = m.Values(p);
        ASSERT_TRUE(solver.Factor(values));
        // x = (1, 2, 3, 0, ...): b = A x.
        std::vector<double> b(m.n, 0.0);
        b[0] = 5.0;
        b[1] = 6e9;
        b[2] = 1.4e-5;
        solver.Solve(b);
        EXPECT_NEAR(b[0], 1.0, 1e-12);
        EXPECT_NEAR(b[1], 2.0, 1e-12);
        EXPECT_NEAR(b[2], 3.0, 1e-12);
        for (std::size_t i = 3; i < m.n; ++i) EXPECT_EQ(b[i], 0.0);
        ASSERT_TRUE(solver.Factor(values));
        EXPECT_EQ(solver.factorisations(), 1);
        EXPECT_EQ(solver.reuses(), 1);
    }
}

struct SingularCase {
    const char* name;
    Dense matrix;
    SingularPlace::Kind kind;
    std::size_t index;
};

void PrintTo(const SingularCase& c, std::ostream* out) { *out << c.name; }

class Singular : public ::testing::TestWithParam<SingularCase> {};

TEST_P(Singular, NamesThePlace) {
    const SingularCase& c = GetParam();
    for (const Dense& m : {c.matrix, c.matrix.Padded(kSparseSize)}) {
        SCOPED_TRACE(m.n);
        // The pattern holds the zero entries too, as the network's holds every possible entry.
        std::vector<std::pair<int, int>> all;
        for (std::size_t r = 0; r < m.n; ++r) {
            for (std::size_t k = 0; k < m.n; ++k) all.emplace_back(static_cast<int>(r), static_cast<int>(k));
        }
        const SparsePattern p = SparsePattern::FromPositions(m.n, all);
        SparseSolver solver;
        solver.Analyse(p);
        EXPECT_FALSE(solver.Factor(m.Values(p)));
        EXPECT_EQ(solver.failure().kind, c.kind);
        EXPECT_EQ(solver.failure().index, c.index);
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Matrices, Singular,
    ::testing::Values(
        SingularCase{"EmptyColumn", {3, {1, 0, 2, 0, 0, 3, 4, 0, 5}}, SingularPlace::Kind::EmptyColumn, 1},
        SingularCase{"EmptyRow", {3, {1, 2, 3, 0, 0, 0, 4, 5, 7}}, SingularPlace::Kind::EmptyRow, 1},
        // Rows 0 and 1 say the same of unknowns 1 and 2; unknown 0 is held by row 2 alone,
        // so 1 and 2 are left undetermined, the first named.
        SingularCase{"DependentRows", {3, {0, 1, 1, 0, 2, 2, 3, 0, 1}}, SingularPlace::Kind::Dependent, 1},
        // Equal up to rounding: a pivot of 1e-16 of its row's scale.
        SingularCase{"NearlyDependent", {2, {1, 1, 1, 1 + 1e-16 * 4}}, SingularPlace::Kind::Dependent, 0},
        SingularCase{"NotFinite", {2, {1, 0, kNaN, 1}}, SingularPlace::Kind::NotFinite, 0}),
    [](const ::testing::TestParamInfo<SingularCase>& param) { return std::string(param.param.name); });

// ---- Nodes without mass ---------------------------------------------------------------------

double Period(const std::vector<double>& time, const std::vector<double>& values) {
    const std::vector<double> zeros = SignChanges(time, values);
    EXPECT_GE(zeros.size(), 4u);
    if (zeros.size() < 2) return 0.0;
    return 2.0 * (zeros.back() - zeros.front()) / static_cast<double>(zeros.size() - 1);
}

// A link from node `a` to node `b` ("" = the fixed node "ground"): the element with only
// `C` (name k<i>, and DS0) or the host's spring.
std::string Link(bool element, int i, const std::string& a, const std::string& b, double c, double ds0 = 0.0) {
    if (element) {
        return "[[element]]\nkind = \"rigidity\"\nname = \"k" + std::to_string(i) + "\"\ntr1 = \"" + a + "\"\ntr2 = \"" +
               (b.empty() ? "ground" : b) + "\"\nset = { C = " + Num(c) + (ds0 != 0.0 ? ", DS0 = " + Num(ds0) : "") + " }\n";
    }
    return "[[element]]\nkind = \"spring\"\na = \"" + a + "\"\n" + (b.empty() ? "" : "b = \"" + b + "\"\n") +
           "stiffness = " + Num(c) + "\n";
}

// One link of a chain: the element (with DS0) or the host's spring.
struct LinkDef {
    bool element;
    double c;
    double ds0 = 0.0;
};

// A mass `m` at velocity v0 on the links in series to ground, with the nodes b1 .. b(n-1)
// between them without mass. The scenario records the velocity and position of every
// node, and DS and DF of every element.
std::string Chain(const std::vector<LinkDef>& links, double mass, double v0, double end_time, double tolerance) {
    std::string text = "[solver]\nend_time = " + Num(end_time) + "\nmax_step = " + Num(end_time / 100) +
                       "\nmin_step = 1e-10\ntolerance = " + Num(tolerance) + "\n" +
                       "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\nvelocity = " + Num(v0) + "\n";
    std::string record = "\"m.v\", \"m.x\"";
    for (std::size_t i = 1; i < links.size(); ++i) {
        text += "[[node]]\nname = \"b" + std::to_string(i) + "\"\n";
        record += ", \"b" + std::to_string(i) + ".v\", \"b" + std::to_string(i) + ".x\"";
    }
    text += "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = " +
            Num(mass) + "\n";
    for (std::size_t i = 0; i < links.size(); ++i) {
        const std::string a = i == 0 ? "m" : "b" + std::to_string(i);
        const std::string b = i + 1 == links.size() ? "" : "b" + std::to_string(i + 1);
        text += Link(links[i].element, static_cast<int>(i + 1), a, b, links[i].c, links[i].ds0);
        if (links[i].element) {
            const std::string k = "\"k" + std::to_string(i + 1);
            record += ", " + k + ".DS\", " + k + ".DF\"";
        }
    }
    return text + "[output]\nrecord = [" + record + "]\n";
}

// Over three to ten periods at tolerance 1e-7 to 1e-6, BDF2's phase error stays below
// 3e-5 of the period.
constexpr double kPeriodTolerance = 2e-4;

struct SeriesCase {
    const char* name;
    bool first_element;   // the link from the mass to b
    bool second_element;  // the link from b to ground
};

void PrintTo(const SeriesCase& c, std::ostream* out) { *out << c.name; }

class MasslessNode : public ::testing::TestWithParam<SeriesCase> {};

// m -- C1 -- b -- C2 -- ground, b without mass: the period of the series stiffness, the
// consistent start (b moves at C1/(C1 + C2) of the mass's speed), the balance at b at
// every step, and the energy.
TEST_P(MasslessNode, BetweenTwoSpringsMovesWithTheSeriesStiffness) {
    const double m = 1.0, c1 = 1e5, c2 = 3e5, v0 = 1.0;
    const double period = 2.0 * std::numbers::pi * std::sqrt(m * (c1 + c2) / (c1 * c2));
    std::string text = "[solver]\nend_time = " + Num(10 * period) + "\nmax_step = 1e-4\nmin_step = 1e-10\ntolerance = 1e-7\n"
                       "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\nvelocity = " + Num(v0) + "\n"
                       "[[node]]\nname = \"b\"\n"
                       "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
                       "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = " + Num(m) + "\n" +
                       Link(GetParam().first_element, 1, "m", "b", c1) + Link(GetParam().second_element, 2, "b", "", c2) +
                       "[output]\nrecord = [\"m.v\", \"m.x\", \"b.v\", \"b.x\"]\n";
    auto run = RunScenario(text);
    const std::vector<double> t = run->Column("time");
    const std::vector<double> v = run->Column("m.v");
    const std::vector<double> xm = run->Column("m.x");
    const std::vector<double> vb = run->Column("b.v");
    const std::vector<double> xb = run->Column("b.x");
    ASSERT_GT(t.size(), 100u);
    EXPECT_NEAR(Period(t, v) / period, 1.0, kPeriodTolerance);
    EXPECT_NEAR(vb[0], c1 / (c1 + c2) * v0, 1e-12);
    const double e0 = 0.5 * m * v0 * v0;
    double worst_balance = 0.0, worst_energy = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // The node's position follows from the balance c1 (xm - xb) = c2 xb.
        worst_balance = std::max(worst_balance, std::fabs(c1 * (xm[i] - xb[i]) - c2 * xb[i]));
        const double energy = 0.5 * m * v[i] * v[i] + 0.5 * c1 * (xm[i] - xb[i]) * (xm[i] - xb[i]) + 0.5 * c2 * xb[i] * xb[i];
        worst_energy = std::max(worst_energy, std::fabs(energy - e0));
    }
    const double peak_force = v0 * std::sqrt(m * c1 * c2 / (c1 + c2));
    EXPECT_LT(worst_balance, 1e-9 * peak_force);  // 3e-14 found
    EXPECT_LT(worst_energy, 2e-4 * e0);           // 2e-5 found
}

INSTANTIATE_TEST_SUITE_P(Springs, MasslessNode,
                         ::testing::Values(SeriesCase{"TwoElements", true, true}, SeriesCase{"TwoHostSprings", false, false},
                                           SeriesCase{"ElementThenHostSpring", true, false},
                                           SeriesCase{"HostSpringThenElement", false, true}),
                         [](const ::testing::TestParamInfo<SeriesCase>& param) { return std::string(param.param.name); });

TEST(MasslessNode, UnbalancedPreloadIsSharedAtTheStart) {
    // k1 is preloaded by 1 mm, k2 not: the node moves until both carry the same force,
    // keeping the 1 mm between the mass and ground, and the mass then swings about the
    // unstretched position with twice the amplitude.
    const double c1 = 1e5, c2 = 3e5, ds0 = 1e-3;
    auto run = RunScenario(Chain({{true, c1, ds0}, {true, c2}}, 1.0, 0.0, 0.05, 1e-7));
    const std::vector<double> ds1 = run->Column("k1.DS");
    const std::vector<double> ds2 = run->Column("k2.DS");
    const std::vector<double> f1 = run->Column("k1.DF");
    const std::vector<double> f2 = run->Column("k2.DF");
    const std::vector<double> xb = run->Column("b1.x");
    const std::vector<double> xm = run->Column("m.x");
    ASSERT_FALSE(ds1.empty());
    EXPECT_NEAR(ds1[0], c2 / (c1 + c2) * ds0, 1e-15);
    EXPECT_NEAR(ds2[0], c1 / (c1 + c2) * ds0, 1e-15);
    EXPECT_NEAR(f1[0], f2[0], 1e-9);
    EXPECT_NEAR(xb[0], ds2[0], 1e-15) << "the node moved by what k2 took up";
    EXPECT_NEAR(*std::min_element(xm.begin(), xm.end()) / (-2.0 * ds0), 1.0, 1e-3);
}

TEST(MasslessNode, WrongStartPositionBetweenHostSpringsIsCorrected) {
    std::string text = Chain({{false, 1e5}, {false, 1e5}}, 1.0, 0.0, 0.01, 1e-6);
    const std::string b1 = "[[node]]\nname = \"b1\"\n";
    text.insert(text.find(b1) + b1.size(), "position = 0.002\n");
    auto run = RunScenario(text);
    const std::vector<double> xb = run->Column("b1.x");
    const std::vector<double> xm = run->Column("m.x");
    ASSERT_FALSE(xb.empty());
    EXPECT_EQ(xb[0], 0.0);
    for (const double x : xm) EXPECT_NEAR(x, 0.0, 1e-15) << "nothing moves";
}

// Long chains of nodes without mass: N equal springs in series are one spring of c / N, and
// at the start the velocity falls off linearly along the chain.
struct ChainCase {
    const char* name;
    std::size_t links;
    bool elements;
};

void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

class MasslessChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(MasslessChain, MovesAsOneSpringOfTheSeriesStiffness) {
    const double m = 1.0, c = 1e7, v0 = 1.0;
    const std::size_t n = GetParam().links;
    const double period = 2.0 * std::numbers::pi * std::sqrt(m * static_cast<double>(n) / c);
    auto run = RunScenario(Chain(std::vector<LinkDef>(n, LinkDef{GetParam().elements, c}), m, v0, 3 * period, 1e-6));
    const std::vector<double> t = run->Column("time");
    ASSERT_GT(t.size(), 10u);
    EXPECT_NEAR(Period(t, run->Column("m.v")) / period, 1.0, kPeriodTolerance);
    for (const std::size_t i : {std::size_t{1}, n / 2, n - 1}) {
        EXPECT_NEAR(run->Column("b" + std::to_string(i) + ".v")[0], v0 * static_cast<double>(n - i) / static_cast<double>(n), 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, MasslessChain,
                         ::testing::Values(ChainCase{"HundredHostSprings", 100, false},
                                           ChainCase{"ThirtyElements", 30, true}),
                         [](const ::testing::TestParamInfo<ChainCase>& param) { return std::string(param.param.name); });

// A long chain of masses m tied by springs k to a fixed end, pushed at its free end by a
// constant force F: until the wave returns from the fixed end, the pushed end moves at
// F / sqrt(k m), the chain's wave impedance. A wave runs sqrt(k / m) = 1000 masses per
// second, so 200 masses reflect after 0.4 s; the run lasts 10 ms.
TEST(LongChain, PushedEndMovesAtTheForceOverTheWaveImpedance) {
    for (const bool elements : {false, true}) {
        SCOPED_TRACE(elements ? "instances of the element" : "host springs");
        const int n = 200;
        std::string text = "[solver]\nend_time = 0.01\nmax_step = 1e-4\nmin_step = 1e-9\ntolerance = 1e-4\n"
                           "[[node]]\nname = \"ground\"\n[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n";
        for (int i = 0; i < n; ++i) {
            const std::string node = "n" + std::to_string(i);
            text += "[[node]]\nname = \"" + node + "\"\n[[element]]\nkind = \"mass\"\nnode = \"" + node + "\"\nmass = 1\n" +
                    Link(elements, i, i == 0 ? "ground" : "n" + std::to_string(i - 1), node, 1e6);
        }
        text += "[[element]]\nkind = \"force\"\nnode = \"n199\"\nforce = 100\n[output]\nrecord = [\"n199.v\"]\n";
        auto run = RunScenario(text);
        EXPECT_EQ(run->simulation.network().size() > SparseSolver::kDenseDiagnosisLimit, elements);
        const std::vector<double> t = run->Column("time");
        const std::vector<double> v = run->Column("n199.v");
        ASSERT_FALSE(v.empty());
        // The end of a chain of point masses rings about F / sqrt(k m) at the chain's
        // highest frequency, the ringing decaying with time.
        double worst = 0.0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i] >= 0.005) worst = std::max(worst, std::fabs(v[i] / 0.1 - 1.0));
        }
        EXPECT_LT(worst, 0.05);  // 2.4 % at 5 ms
    }
}

// The element's own nonlinear law at a node without mass reaches the solver only through
// its right-hand side; the host linearises it there. Undamped, the energy stays.
TEST(MasslessNode, NonlinearElementLawBesideALinearSpringKeepsTheEnergy) {
    for (const bool host_spring : {false, true}) {
        SCOPED_TRACE(host_spring ? "with a host spring" : "with a linear element");
        const std::string text =
            "[solver]\nend_time = 0.05\nmax_step = 1e-4\nmin_step = 1e-10\ntolerance = 1e-6\n"
            "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\nvelocity = 1.0\n[[node]]\nname = \"b\"\n"
            "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
            "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n"
            "[[element]]\nkind = \"rigidity\"\nname = \"p\"\ntr1 = \"m\"\ntr2 = \"b\"\nset = { C = 1e5, CPGR = 500 }\n" +
            Link(!host_spring, 2, "b", "", 3e5) +
            "[output]\nrecord = [\"m.v\", \"b.x\", \"p.DS\", \"p.FSTF\", \"p.ESTF\"]\n";
        auto run = RunScenario(text);
        const std::vector<double> v = run->Column("m.v");
        const std::vector<double> xb = run->Column("b.x");
        const std::vector<double> ds = run->Column("p.DS");
        const std::vector<double> force = run->Column("p.FSTF");
        const std::vector<double> stored = run->Column("p.ESTF");
        ASSERT_GT(v.size(), 100u);
        // Without the slopes the iteration would not converge at b; with probes the element's
        // change checks notice, the run would crawl at the smallest step (a million steps).
        EXPECT_LT(run->result().stats.accepted, 5000);
        double worst_energy = 0.0, worst_balance = 0.0, peak = 0.0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            // The progressive law's force (C / p) sinh(p DS) equals the linear spring's 3e5 xb.
            worst_balance = std::max(worst_balance, std::fabs(force[i] - 3e5 * xb[i]));
            peak = std::max(peak, std::fabs(force[i]));
            const double energy = 0.5 * v[i] * v[i] + stored[i] + 0.5 * 3e5 * xb[i] * xb[i];
            worst_energy = std::max(worst_energy, std::fabs(energy - 0.5));
        }
        EXPECT_NEAR(ds[0], 0.0, 1e-15);
        EXPECT_LT(worst_balance, 1e-9 * peak);       // 6e-12 found
        EXPECT_LT(worst_energy, 1e-3 * 0.5);         // 5e-5 found; ESTF is a trapezoidal sum over the steps
    }
}

TEST(MasslessNode, AJumpOfTheDampingAtABacklashLimitIsExplained) {
    // The node p between a shaft and a gear mesh has no mass; the mesh's damping jumps from
    // KBKL to KVSC at the limit, and so does p's velocity. With the orders 1 and 2 no step
    // of hmin follows it, and the run stops with the reason; variable order starts again
    // at order 1 from the point on the limit (with its own derivative) and goes on.
    const std::string model =
        "end_time = 0.02\nmax_step = 1e-4\nmin_step = 1e-9\ntolerance = 1e-5\n"
        "[[node]]\nname = \"ground\"\n[[node]]\nname = \"motor\"\n[[node]]\nname = \"p\"\n[[node]]\nname = \"q\"\n"
        "[[node]]\nname = \"load\"\n"
        "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
        "[[element]]\nkind = \"mass\"\nnode = \"motor\"\nmass = 1.0\n"
        "[[element]]\nkind = \"mass\"\nnode = \"q\"\nmass = 0.1\n"
        "[[element]]\nkind = \"mass\"\nnode = \"load\"\nmass = 4.0\n"
        "[[element]]\nkind = \"force\"\nnode = \"motor\"\nforce = { kind = \"ramp\", start = 0, duration = 0.02, from = 0, to = 40 }\n"
        "[[element]]\nkind = \"rigidity\"\nname = \"shaft\"\ntr1 = \"motor\"\ntr2 = \"p\"\nset = { C = 5e5, KVSC = 20 }\n"
        "[[element]]\nkind = \"rigidity\"\nname = \"mesh\"\ntr1 = \"p\"\ntr2 = \"q\"\n"
        "set = { C = 2e6, KVSC = 50, DSBKLU = 1e-3, DSBKLL = -1e-3, KBKL = 2 }\n"
        "[[element]]\nkind = \"spring\"\na = \"q\"\nb = \"load\"\nstiffness = 3e5\n";
    ScenarioRun two;
    ASSERT_TRUE(two.Prepare("[solver]\norder = 2\n" + model)) << two.error.Text();
    EXPECT_FALSE(two.simulation.Run());
    EXPECT_NE(two.result().failure.find("with the smallest step 1e-09 s: the Newton iteration diverges (instance 'mesh' "
                                        "sits on its limit DSBKLU next to node 'p' without mass"),
              std::string::npos)
        << two.result().failure;
    ScenarioRun variable;
    ASSERT_TRUE(variable.Prepare("[solver]\n" + model)) << variable.error.Text();
    EXPECT_TRUE(variable.simulation.Run()) << variable.result().failure;
    EXPECT_GT(variable.result().instances.at(1).change_count, 0);
}

// A node without mass that nothing holds: inside a backlash range without rigidity and
// damping, pushed by a force. With a few unknowns the null vector names it; among more
// than the dense limit the failed pivot names one of its unknowns.
TEST(MasslessNode, NothingHoldingItIsNamed) {
    for (const std::size_t extra_masses : {std::size_t{0}, std::size_t{600}}) {
        std::string text =
            "[solver]\nend_time = 0.01\n"
            "[[node]]\nname = \"ground\"\n[[node]]\nname = \"b\"\n"
            "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
            "[[element]]\nkind = \"force\"\nnode = \"b\"\nforce = 1\n"
            "[[element]]\nkind = \"rigidity\"\nname = \"gap\"\ntr1 = \"b\"\ntr2 = \"ground\"\n"
            "set = { C = 1e5, DSBKLU = 1e-3, DSBKLL = -1e-3 }\n";
        for (std::size_t i = 0; i < extra_masses; ++i) {
            const std::string name = "m" + std::to_string(i);
            text += "[[node]]\nname = \"" + name + "\"\n[[element]]\nkind = \"mass\"\nnode = \"" + name +
                    "\"\nmass = 1\n[[element]]\nkind = \"spring\"\na = \"" + name + "\"\nstiffness = 1e4\n";
        }
        ScenarioRun run;
        ASSERT_TRUE(run.Prepare(text)) << run.error.Text();
        EXPECT_EQ(run.simulation.network().size() > SparseSolver::kDenseDiagnosisLimit, extra_masses > 0);
        EXPECT_FALSE(run.simulation.Run());
        const std::string& failure = run.result().failure;
        EXPECT_NE(failure.find("the initial point cannot be solved: the equations are singular at the unknown "),
                  std::string::npos) << failure;
        if (extra_masses == 0) {
            EXPECT_NE(failure.find("unknown b.v (node 'b' has no mass and nothing at it resists its motion"), std::string::npos)
                << failure;
        } else {
            EXPECT_TRUE(failure.find("unknown b.") != std::string::npos || failure.find("unknown gap.") != std::string::npos)
                << failure;
        }
    }
}

// ---- Values that are not finite -----------------------------------------------------------

TEST(NonFinite, AnElementForceThatIsNotANumberIsNamedWithItsInstanceAndEquation) {
    // sin(2 pi f t) with f = 1e308 is not a number (infinity times 0 at t = 0); the
    // external force follows it.
    const std::string text =
        "[solver]\nend_time = 0.01\n"
        "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\n[[node]]\nname = \"n\"\n"
        "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
        "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n"
        "[[element]]\nkind = \"mass\"\nnode = \"n\"\nmass = 1.0\n"
        "[[signal]]\nname = \"push\"\nvalue = { kind = \"sine\", amplitude = 1, frequency = 1e308 }\n"
        "[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"m\"\ntr2 = \"n\"\nset = { C = 1e4, FEXT = \"push\" }\n"
        "[[element]]\nkind = \"spring\"\na = \"n\"\nstiffness = 1e4\n";
    ScenarioRun run;
    ASSERT_TRUE(run.Prepare(text)) << run.error.Text();
    EXPECT_FALSE(run.simulation.Run());
    EXPECT_EQ(run.result().failure, "the initial point cannot be solved: instance 'e' returned nan as its force (its "
                                    "right-hand side, row 1, in the force balance of node 'n' at TR2)");
}

// A matrix that overflows names its entry: a mass of 1e308 kg times the step's factor,
// and two such masses at one node, whose sum is already infinite at the initial point.
TEST(NonFinite, AMatrixEntryThatOverflowsIsNamedWithItsEquationAndUnknown) {
    struct Case {
        const char* masses;
        const char* failure;
    };
    const Case cases[] = {
        {"[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1e308\n",
         "at t = 1e-09 s, with the smallest step 1e-09 s: the Newton matrix is not finite: the matrix entry of the time "
         "derivative of m.v in the force balance of node 'm' is 1e+308, which times the step's factor 1e+09 1/s is inf"},
        {"[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1e308\n"
         "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1e308\n",
         "the initial point cannot be solved: the matrix entry of the time derivative of m.v in the force balance of "
         "node 'm' is inf"},
    };
    for (const Case& c : cases) {
        ScenarioRun run;
        ASSERT_TRUE(run.Prepare(std::string("[solver]\nend_time = 0.1\n[[node]]\nname = \"ground\"\n[[node]]\n"
                                            "name = \"m\"\n[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n") +
                                c.masses +
                                "[[element]]\nkind = \"rigidity\"\nname = \"s\"\ntr1 = \"m\"\ntr2 = \"ground\"\n"
                                "parameters = \"1000,1\"\n"))
            << run.error.Text();
        EXPECT_FALSE(run.simulation.Run());
        EXPECT_EQ(run.result().failure, c.failure);
    }
}

// ---- Memory ------------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define TEVRAK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEVRAK_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef TEVRAK_ADDRESS_SANITIZER
// tevrak-host with its address space limited to `bytes`; the exit status and what it printed.
tevrak_host_test::Exit RunHostWithin(std::size_t bytes, const std::vector<std::string>& arguments, const std::string& log) {
    std::vector<std::string> args = {TEVRAK_HOST_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    tevrak_host_test::Exit exit;
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{bytes, bytes};
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || setrlimit(RLIMIT_AS, &limit) != 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::string ignored;
    tevrak_host::ReadWholeFile(log, exit.output, ignored);
    return exit;
}
#endif

using OutOfMemory = tevrak_host_test::CommandLineTest;

TEST_F(OutOfMemory, IsAMessageAndExitCodeOneWithNothingWritten) {
#ifdef TEVRAK_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
#else
    // The host starts in less than 10 MB of address space; a chain of 10,000 nodes needs
    // more than 40 MB.
    std::string text = "[solver]\nend_time = 0.001\n[[node]]\nname = \"ground\"\n[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n";
    for (int i = 0; i < 10000; ++i) {
        const std::string node = "n" + std::to_string(i);
        text += "[[node]]\nname = \"" + node + "\"\n[[element]]\nkind = \"mass\"\nnode = \"" + node + "\"\nmass = 1\n" +
                "[[element]]\nkind = \"spring\"\na = \"" + node + "\"\nb = \"" + (i == 0 ? "ground" : "n" + std::to_string(i - 1)) +
                "\"\nstiffness = 1e6\n";
    }
    std::string error;
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(Path("chain.toml"), text, error)) << error;
    constexpr std::size_t kLimit = 40u << 20;
    const tevrak_host_test::Exit fits = RunHostWithin(kLimit, {"catalogue"}, Path("catalogue.txt"));
    ASSERT_EQ(fits.status, 0) << "the host does not start within the limit: " << fits.output;
    const tevrak_host_test::Exit run =
        RunHostWithin(kLimit, {"simulate", Path("chain.toml"), "--out", Path("out")}, Path("simulate.txt"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("tevrak-host: out of memory: the network or the run needs more memory than this machine gives"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(OutEmpty());
#endif
}

// The weights of the polynomial through up to six points reproduce every polynomial of
// one degree less than the points, and its derivative, at uneven spacing; at a point
// the weights pick that point's value exactly.
TEST(Lagrange, WeightsReproduceThePolynomialsOfTheirDegreeAndTheirDerivatives) {
    const double times[tevrak_host::kLagrangePoints] = {0.1, 0.13, 0.2, 0.21, 0.35, 0.36};
    for (std::size_t count = 1; count <= tevrak_host::kLagrangePoints; ++count) {
        auto poly = [&](double t) {
            double value = 0.0;
            for (std::size_t p = 0; p < count; ++p) value += (1.0 + static_cast<double>(p)) * std::pow(t, static_cast<double>(p));
            return value;
        };
        auto slope = [&](double t) {
            double value = 0.0;
            for (std::size_t p = 1; p < count; ++p) value += (1.0 + static_cast<double>(p)) * static_cast<double>(p) * std::pow(t, static_cast<double>(p) - 1.0);
            return value;
        };
        for (const double t : {0.05, 0.1, 0.17, 0.355, 0.4}) {
            double w[tevrak_host::kLagrangePoints], d[tevrak_host::kLagrangePoints];
            tevrak_host::LagrangeWeights(times, count, t, w, d);
            double value = 0.0, derivative = 0.0;
            for (std::size_t p = 0; p < count; ++p) {
                value += w[p] * poly(times[p]);
                derivative += d[p] * poly(times[p]);
            }
            EXPECT_NEAR(value, poly(t), 1e-9 * std::fabs(poly(t))) << count << " points at " << t;
            EXPECT_NEAR(derivative, slope(t), 1e-7 * (1.0 + std::fabs(slope(t)))) << count << " points at " << t;
        }
        double w[tevrak_host::kLagrangePoints];
        tevrak_host::LagrangeWeights(times, count, times[count - 1], w, nullptr);
        for (std::size_t p = 0; p < count; ++p) EXPECT_EQ(w[p], p + 1 == count ? 1.0 : 0.0);
    }
}

}  // namespace
