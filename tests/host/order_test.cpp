// The integrator's order: variable order up to 5 converges at its order on a closed form,
// starts again at order 1 where the solution has a jump or a corner (a source step, a
// region change of the element), and the largest orders 1 and 2 run as they always did.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "scenario/default_scenario.h"

namespace {

using tevrak_host_test::Num;
using tevrak_host_test::ScenarioRun;

// A mass of 1 kg (TR1) on the element to the fixed node, from velocity v0; `solver` and
// `extra` add lines to the [solver] table and after the elements.
std::string MassOnElement(const std::string& solver, double v0, const std::string& set, const std::string& extra = "") {
    return "[solver]\n" + solver +
           "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\nvelocity = " + Num(v0) + "\n" +
           "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n" +
           "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n" +
           "[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"m\"\ntr2 = \"ground\"\nset = { " + set + " }\n" +
           extra + "[output]\nrecord = [\"e.DS\"]\n";
}

// A run with the order and the end time of every accepted step.
struct OrderedRun {
    std::unique_ptr<ScenarioRun> run = std::make_unique<ScenarioRun>();
    std::vector<std::pair<double, int>> steps;  // (end time, order)
};

std::unique_ptr<OrderedRun> RunWithOrders(const std::string& text) {
    auto ordered = std::make_unique<OrderedRun>();
    ScenarioRun& run = *ordered->run;
    if (!run.Prepare(text)) {
        ADD_FAILURE() << (run.open_error.empty() ? run.error.Text() : run.open_error);
        return ordered;
    }
    tevrak_host::Integrator& integrator = run.simulation.integrator();
    auto simulation_sees = integrator.on_accepted;
    std::vector<std::pair<double, int>>& steps = ordered->steps;
    integrator.on_accepted = [simulation_sees, &steps](const tevrak_host::SolutionPoint& p,
                                                        const tevrak_host::StepRecord& s) {
        if (s.step > 0.0) steps.emplace_back(s.time, s.order);
        simulation_sees(p, s);
    };
    EXPECT_TRUE(run.simulation.Run()) << run.result().failure;
    return ordered;
}

int HighestOrder(const OrderedRun& r) {
    int highest = 0;
    for (const auto& [time, order] : r.steps) highest = std::max(highest, order);
    return highest;
}

// The order of the first step after `time` (which a step ends on).
int OrderAfter(const OrderedRun& r, double time) {
    for (std::size_t i = 0; i + 1 < r.steps.size(); ++i) {
        if (r.steps[i].first == time) return r.steps[i + 1].second;
    }
    ADD_FAILURE() << "no step ends at t = " << time;
    return 0;
}

// The free vibration of 1 kg on C = 1e4 N/m, KVSC = 4 Ns/m from DS0 = 1 mm:
//   DS = DS0 exp(-zeta w0 t) (cos(wd t) + zeta w0 / wd sin(wd t)).
struct Accuracy {
    double error = 0.0;  // largest |DS - closed form| over the rows [m]
    long steps = 0;
    int highest_order = 0;
};

Accuracy FreeVibration(int order, double tolerance) {
    const std::string solver = "end_time = 0.5\nmax_step = 1e-2\nmin_step = 1e-12\ntolerance = " + Num(tolerance) +
                               "\nabsolute_tolerance = 1e-15\norder = " + std::to_string(order) + "\n";
    auto r = RunWithOrders(MassOnElement(solver, 0.0, "C = 1e4, KVSC = 4, DS0 = 1e-3"));
    const double omega0 = 100.0, zeta = 0.02, omega_d = omega0 * std::sqrt(1.0 - zeta * zeta);
    const std::vector<double> t = r->run->Column("time");
    const std::vector<double> ds = r->run->Column("e.DS");
    Accuracy a;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double exact = 1e-3 * std::exp(-zeta * omega0 * t[i]) *
                             (std::cos(omega_d * t[i]) + zeta * omega0 / omega_d * std::sin(omega_d * t[i]));
        a.error = std::fmax(a.error, std::fabs(ds[i] - exact));
    }
    a.steps = r->run->result().stats.accepted;
    a.highest_order = HighestOrder(*r);
    return a;
}

TEST(Order, VariableOrderConvergesFasterThanOrderTwo) {
    const double tolerances[] = {1e-5, 1e-7, 1e-9};
    Accuracy a[3];
    for (int i = 0; i < 3; ++i) a[i] = FreeVibration(5, tolerances[i]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i].highest_order, 5) << "tolerance " << tolerances[i];
    for (int i = 0; i + 1 < 3; ++i) {
        // BDF2 with per-step control: error ~ tol^(2/3) and ~ steps^-2 (measured 0.67 and
        // 2.0); here 0.75 and 5.3.
        const double in_tolerance = std::log(a[i].error / a[i + 1].error) / std::log(tolerances[i] / tolerances[i + 1]);
        const double in_steps = std::log(a[i].error / a[i + 1].error) /
                                std::log(static_cast<double>(a[i + 1].steps) / static_cast<double>(a[i].steps));
        EXPECT_GT(in_tolerance, 0.72) << "from tolerance " << tolerances[i];
        EXPECT_GT(in_steps, 4.0) << "from tolerance " << tolerances[i];
    }
    // Against order 2 at 1e-9: a fifteenth of the steps and a smaller error (measured
    // 1,309 steps for 3.1e-10 m against 28,421 for 2.0e-8 m).
    const Accuracy two = FreeVibration(2, 1e-9);
    EXPECT_EQ(two.highest_order, 2);
    EXPECT_LT(15 * a[2].steps, two.steps);
    EXPECT_LT(a[2].error, two.error);
}

TEST(Order, StartsAgainAtOrderOneAfterASourceStep) {
    // At rest until a 10 N step at 0.05 s: nothing moves, so the order climbs to 5 before it.
    const std::string solver = "end_time = 0.1\nmax_step = 1e-3\nmin_step = 1e-9\ntolerance = 1e-6\norder = 5\n";
    auto r = RunWithOrders(MassOnElement(solver, 0.0, "C = 1e4, KVSC = 4",
                                         "[[element]]\nkind = \"force\"\nnode = \"m\"\n"
                                         "force = { kind = \"step\", time = 0.05, before = 0, after = 10 }\n"));
    int before = 0;
    for (const auto& [time, order] : r->steps) {
        if (time <= 0.05) before = std::max(before, order);
    }
    EXPECT_EQ(before, 5);
    EXPECT_EQ(OrderAfter(*r, 0.05), 1);
    EXPECT_GE(HighestOrder(*r), 4) << "and climbs again after it";
}

TEST(Order, StartsAgainAtOrderOneAfterARegionChange) {
    // 0.5 m/s through a 2 mm gap into a damped contact, back out and to the other flank.
    // In the gap the motion is a straight line, which order 1 integrates exactly.
    const std::string solver = "end_time = 0.02\nmax_step = 1e-3\nmin_step = 1e-9\ntolerance = 1e-6\norder = 5\n";
    auto r = RunWithOrders(MassOnElement(solver, 0.5, "C = 1e5, KVSC = 20, DSBKLU = 1e-3, DSBKLL = -1e-3"));
    const std::vector<tevrak_host::RegionChange>& changes = r->run->result().instances.at(0).changes;
    ASSERT_EQ(changes.size(), 3u);
    int in_contact = 0;
    for (const auto& [time, order] : r->steps) {
        if (time > changes[0].time && time <= changes[1].time) in_contact = std::max(in_contact, order);
    }
    EXPECT_GE(in_contact, 4);
    for (const tevrak_host::RegionChange& change : changes) {
        EXPECT_EQ(OrderAfter(*r, change.time), 1) << "at t = " << change.time;
    }
}

// The default run with the largest orders 1 and 2 takes the steps it took before variable
// order (its figures as measured then; order 2 is the documented summary of that time).
TEST(Order, OrdersOneAndTwoRunTheDrivetrainAsBefore) {
    struct Expected {
        int order;
        long accepted, rejected_error, step_requests;
    };
    for (const Expected& e : {Expected{1, 7316, 2, 1734}, Expected{2, 6043, 3, 2678}}) {
        std::string text = tevrak_host::kDefaultScenarioText;
        const std::size_t at = text.find("[solver]\n");
        ASSERT_NE(at, std::string::npos);
        text.insert(at + 9, "order = " + std::to_string(e.order) + "\n");
        auto r = RunWithOrders(text);
        const tevrak_host::IntegratorStats& stats = r->run->result().stats;
        EXPECT_EQ(stats.accepted, e.accepted) << "order " << e.order;
        EXPECT_EQ(stats.rejected_error, e.rejected_error) << "order " << e.order;
        EXPECT_EQ(stats.step_requests, e.step_requests) << "order " << e.order;
        EXPECT_EQ(HighestOrder(*r), e.order);
    }
}

}  // namespace
