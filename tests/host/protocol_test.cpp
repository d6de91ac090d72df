// The host side of the call protocol, observed through the trace of every call into the
// plug-in: restart_mark 0 on the first evaluation of every step attempt and 1 after; a
// refused attempt retried from the last accepted point with the requested step; accept
// step for every instance after every accepted step and only then. Also the two promises
// that follow from it: a refused and retried step gives the accepted results of the same
// step taken directly, and two instances share nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "scenario/default_scenario.h"

namespace {

using tevrak_host_test::HermiteAt;
using tevrak_host_test::Num;

using tevrak_host::CallTrace;
using tevrak_host::Integrator;
using tevrak_host_test::RunScenario;
using tevrak_host_test::ScenarioRun;

// The default drivetrain plus a second, independent instance on its own mass.
std::string TwoInstanceDrivetrain() {
    return std::string(tevrak_host::kDefaultScenarioText).substr(0, std::string(tevrak_host::kDefaultScenarioText).find("[output]")) +
           "[[node]]\nname = \"bob\"\nvelocity = 0.3\n"
           "[[element]]\nkind = \"mass\"\nnode = \"bob\"\nmass = 0.5\n"
           "[[element]]\nkind = \"rigidity\"\nname = \"stop\"\ntr1 = \"bob\"\ntr2 = \"ground\"\n"
           "parameters = \"1e5,10,,,,,,,,,,,0.5m,-0.5m\"\n";
}

TEST(Protocol, RestartMarksStepRequestsAndAcceptsFollowTheContract) {
    std::vector<CallTrace> calls;  // outlives the run, whose instances are released last
    ScenarioRun run;
    run.session.on_call = [&calls](const CallTrace& c) { calls.push_back(c); };
    ASSERT_TRUE(run.Prepare(TwoInstanceDrivetrain())) << run.error.Text();
    ASSERT_TRUE(run.simulation.Run()) << run.result().failure;
    const double hmin = run.scenario.solver.min_step;
    const std::size_t instances = run.simulation.network().instances().size();
    ASSERT_EQ(instances, 2u);

    long accept_groups = 0;
    long requests = 0;
    const CallTrace* previous_evaluate = nullptr;
    double last_accepted = -1.0;
    bool expect_retry = false;
    double retry_step = 0.0;
    struct Seen {
        double time = -1.0;
        bool attempt_over = true;
    };
    std::map<std::string, Seen> per_instance;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const CallTrace& c = calls[i];
        if (c.action == UDM_ACCEPT_STEP) {
            // One accept per instance, together, right after a converged evaluation.
            ASSERT_NE(previous_evaluate, nullptr);
            EXPECT_FALSE(previous_evaluate->step_request) << "accept after a refused attempt, call " << i;
            std::size_t group = 1;
            while (i + 1 < calls.size() && calls[i + 1].action == UDM_ACCEPT_STEP) {
                ++i;
                ++group;
            }
            EXPECT_EQ(group, instances) << "call " << i;
            EXPECT_GT(previous_evaluate->time, last_accepted);
            last_accepted = previous_evaluate->time;
            ++accept_groups;
            previous_evaluate = nullptr;
            for (auto& entry : per_instance) entry.second.attempt_over = true;
            continue;
        }
        if (c.action != UDM_EVALUATE) continue;
        EXPECT_EQ(c.hmin, hmin);
        EXPECT_GT(c.step, 0.0);
        // An attempt ends with a refusal by any instance, an accept, or a retry at another time.
        Seen& seen = per_instance[c.instance];
        const bool first_of_attempt = seen.attempt_over || seen.time != c.time;
        EXPECT_EQ(c.restart_mark, first_of_attempt ? 0.0 : 1.0) << "call " << i << " " << c.instance << " t = " << c.time;
        seen.attempt_over = false;
        seen.time = c.time;
        if (expect_retry) {
            // The retry starts from the last accepted point with the requested step.
            EXPECT_DOUBLE_EQ(c.step, std::max(retry_step, hmin)) << "call " << i;
            if (last_accepted >= 0.0) {
                EXPECT_NEAR(c.time, last_accepted + c.step, 1e-12 * (1.0 + c.time)) << "call " << i;
            }
            expect_retry = false;
        }
        if (c.step_request) {
            for (auto& entry : per_instance) entry.second.attempt_over = true;
            ++requests;
            EXPECT_DOUBLE_EQ(c.requested_step, 0.5 * c.step);
            expect_retry = true;
            retry_step = c.requested_step;
        }
        previous_evaluate = &c;
    }
    EXPECT_EQ(accept_groups, run.result().stats.accepted + 1) << "every accepted step and the initial point";
    EXPECT_EQ(requests, run.result().stats.step_requests);
    EXPECT_GT(requests, 0);
}

// A mass in free flight through the backlash range towards its upper limit, with a spring
// inside the range so that the state is not trivial.
const char* const kApproach =
    "[solver]\nend_time = 0.01\nmax_step = 1e-4\nmin_step = 1e-9\nfixed_step = true\n"
    "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\nvelocity = 1.0\n"
    "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
    "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n"
    "[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"m\"\ntr2 = \"ground\"\n"
    "set = { C = 1e5, CBKL = 1e3, KBKL = 1, DSBKLU = 1e-3, DSBKLL = -1e-3 }\n";

// A refused attempt leaves nothing behind in the element, up to rounding.
constexpr double kRoundOff = 1e-12;

TEST(Protocol, RefusedAndRetriedStepEqualsTheSmallerStepTakenDirectly) {
    ScenarioRun refused;
    ScenarioRun direct;
    ASSERT_TRUE(refused.Prepare(kApproach)) << refused.error.Text();
    ASSERT_TRUE(direct.Prepare(kApproach)) << direct.error.Text();
    std::string error;
    Integrator& a = refused.simulation.integrator();
    Integrator& b = direct.simulation.integrator();
    ASSERT_TRUE(a.Start(error)) << error;
    ASSERT_TRUE(b.Start(error)) << error;
    // `a` follows the protocol: a refused attempt is retried with the requested step. `b`
    // takes every step that `a` accepted directly, at its accepted size.
    tevrak_host::ElementInstance& ea = *refused.simulation.network().instances()[0].element;
    tevrak_host::ElementInstance& eb = *direct.simulation.network().instances()[0].element;
    const double largest = 1e-4;
    double h = largest;
    int refusals = 0;
    int compared = 0;
    bool crossing_compared = false;
    while (a.current().time < 2e-3) {
        const Integrator::Attempt attempt = a.TryStep(h);
        if (attempt.outcome == Integrator::Outcome::StepRequest) {
            ASSERT_DOUBLE_EQ(attempt.request.requested_step, 0.5 * h);
            h = attempt.request.requested_step;
            ++refusals;
            continue;
        }
        ASSERT_EQ(attempt.outcome, Integrator::Outcome::Accepted) << attempt.message;
        ASSERT_EQ(b.TryStep(h).outcome, Integrator::Outcome::Accepted) << "at t = " << b.current().time;
        const tevrak_host::SolutionPoint& pa = a.current();
        const tevrak_host::SolutionPoint& pb = b.current();
        ASSERT_EQ(pa.time, pb.time);
        if (refusals > 0) {
            ++compared;
            for (std::size_t i = 0; i < pa.x.size(); ++i) {
                EXPECT_NEAR(pa.x[i], pb.x[i], kRoundOff * (std::fabs(pb.x[i]) + 1e-9))
                    << refused.simulation.network().unknown_name(i) << " at t = " << pa.time;
            }
            // What the element reports after the accepted step is the same too.
            for (const char* name : {"DS", "DV", "DF", "FSTF", "FFRC", "KVSCRES", "FSTFBKL", "dDACC"}) {
                double va = 0.0;
                double vb = 0.0;
                ASSERT_TRUE(ea.OutputValue(ea.OutputIndex(name), va));
                ASSERT_TRUE(eb.OutputValue(eb.OutputIndex(name), vb));
                EXPECT_NEAR(va, vb, kRoundOff * (std::fabs(vb) + 1e-9)) << name << " at t = " << pa.time;
            }
            double ds = 0.0;
            ASSERT_TRUE(ea.OutputValue(ea.OutputIndex("DS"), ds));
            crossing_compared = crossing_compared || ds >= 1e-3;
        }
        refusals = 0;
        h = std::min(2.0 * h, largest);
    }
    EXPECT_GT(compared, 1);
    EXPECT_TRUE(crossing_compared) << "no refused step at the backlash limit was compared";
}

// One mass against a backlash contact; `name` the instance and the mass, `list` its parameters.
std::string Stop(const std::string& name, double v0, const std::string& list) {
    return "[[node]]\nname = \"" + name + "_m\"\nvelocity = " + Num(v0) + "\n" + "[[element]]\nkind = \"mass\"\nnode = \"" +
           name + "_m\"\nmass = 1.0\n" + "[[element]]\nkind = \"rigidity\"\nname = \"" + name + "\"\ntr1 = \"" + name +
           "_m\"\ntr2 = \"ground\"\nparameters = \"" + list + "\"\n";
}

TEST(Protocol, TwoInstancesWithDifferentListsShareNothing) {
    const std::string head =
        "[solver]\nend_time = 0.03\nmax_step = 1e-4\nmin_step = 1e-9\ntolerance = 1e-7\n"
        "[[node]]\nname = \"ground\"\n[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n";
    // Different gaps, rigidities, dampings and a second step on one of them only.
    const std::string a = Stop("a", 1.0, "1e5,20,,,,,,,,,,,1m,-1m,1e3,1,,,2m,-2m,1e6");
    const std::string b = Stop("b", -0.7, "3e5,5,,,,,,,,,,,0.5m,-0.25m");
    auto both = RunScenario(head + a + b);
    auto only_a = RunScenario(head + a);
    auto only_b = RunScenario(head + b);
    const tevrak_host::SimulationResult& r = both->result();
    ASSERT_EQ(r.instances.size(), 2u);
    EXPECT_EQ(r.instances[0].changes.size(), only_a->result().instances[0].changes.size());
    EXPECT_EQ(r.instances[1].changes.size(), only_b->result().instances[0].changes.size());
    EXPECT_TRUE(r.instances[0].second_step);
    EXPECT_FALSE(r.instances[1].second_step);
    // Each trajectory is its own alone, within the solver's tolerance.
    for (const auto& [together, alone, name] :
         {std::tuple{both.get(), only_a.get(), std::string("a")}, std::tuple{both.get(), only_b.get(), std::string("b")}}) {
        const std::vector<double> t1 = together->Column("time");
        const std::vector<double> d1 = together->Column(name + ".DS");
        const std::vector<double> v1 = together->Column(name + ".DV");
        const std::vector<double> t2 = alone->Column("time");
        const std::vector<double> d2 = alone->Column(name + ".DS");
        const std::vector<double> v2 = alone->Column(name + ".DV");
        double worst = 0.0;
        for (double t = 0.0; t <= 0.03; t += 1e-5) {
            worst = std::max(worst, std::fabs(HermiteAt(t1, d1, v1, t) - HermiteAt(t2, d2, v2, t)));
        }
        EXPECT_LT(worst, 1e-6) << name << ": the position difference moved by another instance";
    }
    // The parameters each reports are its own.
    tevrak_host::ElementInstance& ea = *both->simulation.network().instances()[0].element;
    tevrak_host::ElementInstance& eb = *both->simulation.network().instances()[1].element;
    double ca = 0.0, cb = 0.0;
    ASSERT_TRUE(ea.OutputValue(ea.OutputIndex("C"), ca));
    ASSERT_TRUE(eb.OutputValue(eb.OutputIndex("C"), cb));
    EXPECT_EQ(ca, 1e5);
    EXPECT_EQ(cb, 3e5);
}

// ---- The step bound of the right-hand-side force -----------------------------------------

// The contact's force reaches the solver through the element's right-hand side only, so
// its Newton matrix lacks the contact's stiffness C and damping k: the iteration is a
// modified Newton with the contraction rate  rho = (h/alpha0) k/m + (h/alpha0)^2 C/m,
// alpha0 = 1 for BDF1 and 3/2 for BDF2. One attempt from the initial point (BDF1) of a
// mass pressed into a stiff contact, at omega h = r with omega = sqrt(C/m).
struct BoundCase {
    const char* name;
    double zeta;  // damping ratio of the contact
    double r;     // omega h
    bool converges;
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class StepBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(StepBound, OneAttemptInAStiffContact) {
    const double m = 1.0, c = 1e6, preload = 5000.0;
    const double omega = std::sqrt(c / m);
    const double k = 2.0 * GetParam().zeta * std::sqrt(c * m);
    // Pressed by the preload, moving at 1 m/s through the contact's equilibrium.
    const std::string text =
        "[solver]\nend_time = 1\nmax_step = 1\nmin_step = 1e-9\nfixed_step = true\n"
        "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\nvelocity = -1.0\n"
        "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
        "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = " + Num(m) + "\n"
        "[[element]]\nkind = \"force\"\nnode = \"m\"\nforce = " + Num(-preload) + "\n"
        "[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"ground\"\ntr2 = \"m\"\n"
        "set = { C = " + Num(c) + ", KVSC = " + Num(k) + ", DSBKLU = 1e-6, DSBKLL = -1e-6, DS0 = " +
        Num(1e-6 + preload / c) + " }\n";
    ScenarioRun run;
    ASSERT_TRUE(run.Prepare(text)) << run.error.Text();
    std::string error;
    Integrator& integrator = run.simulation.integrator();
    ASSERT_TRUE(integrator.Start(error)) << error;
    const Integrator::Attempt attempt = integrator.TryStep(GetParam().r / omega);
    ASSERT_NE(attempt.outcome, Integrator::Outcome::StepRequest) << "the element refused: no bound measured";
    EXPECT_EQ(attempt.outcome == Integrator::Outcome::Accepted, GetParam().converges)
        << attempt.message << " after " << attempt.iterations << " iterations";
}

// rho = r^2 undamped, 2 r + r^2 critically damped. Within the host's 30 iterations to a
// thousandth of the local error tolerance, the attempt converges up to r = 0.70 undamped
// and r = 0.20 critically damped (found by stepping r by 0.05); the cases stand on
// either side of these bounds. A BDF2 step of constant size may be 1.5 times longer.
INSTANTIATE_TEST_SUITE_P(Contacts, StepBound,
                         ::testing::Values(BoundCase{"Undamped_0_60", 0.0, 0.60, true},
                                           BoundCase{"Undamped_0_90", 0.0, 0.90, false},
                                           BoundCase{"CriticallyDamped_0_15", 1.0, 0.15, true},
                                           BoundCase{"CriticallyDamped_0_30", 1.0, 0.30, false}),
                         [](const ::testing::TestParamInfo<BoundCase>& param) { return std::string(param.param.name); });

}  // namespace
