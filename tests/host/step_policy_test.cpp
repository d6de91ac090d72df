// The step-size policy's rules, each case a situation of the integrator and the step it
// must choose.
#include <gtest/gtest.h>

#include <cmath>

#include "stepping/step_policy.h"

namespace {

using namespace tevrak_host;

// Sets the five fields these tests vary and leaves the rest as SolverSettings initialises them.
// The tables rely on 0 meaning "not given": with initial_step 0 the first step is derived from the
// end time (1e-4 for an end time of 1), while 5e-3 is used as it stands. A max_step of 0 gives way
// to the default in the same way.
SolverSettings Settings(double end_time, double max_step, double min_step, double initial_step = 0.0,
                        bool fixed_step = false) {
    SolverSettings s;
    s.end_time = end_time;
    s.max_step = max_step;
    s.min_step = min_step;
    s.initial_step = initial_step;
    s.fixed_step = fixed_step;
    return s;
}

// The chosen step is computed while the table is being built, so every call has run before the
// first comparison. A situation starting with "..." continues the sentence of the row above it, so
// such rows must stay in place when the table is reordered.
struct Case {
    const char* situation;
    double chosen;
    double expected;
};

TEST(StepPolicy, ChoosesTheStepOfEachSituation) {
    // Some rows pin the order in which limits act. For an end time of 1000 the initial rule gives
    // 1e-4 * 1000 = 0.1, which max_step cuts to 0.01; for an end time of 1 with min_step 1e-3 it
    // gives 1e-4, which is raised to 1e-3. The error factor at order k is the norm to the power
    // -1/(k+1): a norm of 8 at order 2 gives 0.5 before the safety factor. Zero norms need rows of
    // their own, since that power has no finite value there.
    const Case cases[] = {
        {"max_step defaults to a hundredth of the end time", step::DefaultMaxStep(2.0), 0.02},
        {"min_step defaults to a millionth of max_step", step::DefaultMinStep(0.5), 0.5e-6},
        {"an unset max_step is the default", step::MaxStepOf(Settings(3.0, 0.0, 0.0)), 0.03},
        {"a set max_step is kept", step::MaxStepOf(Settings(3.0, 0.25, 0.0)), 0.25},
        {"the initial point's step is 1e-4 of the end time", step::InitialPointStep(Settings(1.0, 1e-2, 1e-8)), 1e-4},
        {"... within max_step", step::InitialPointStep(Settings(1000.0, 1e-2, 1e-8)), 1e-2},
        {"... and min_step", step::InitialPointStep(Settings(1.0, 1e-2, 1e-3)), 1e-3},
        {"a given initial_step is taken as it is", step::InitialPointStep(Settings(1.0, 1e-2, 1e-8, 5e-3)), 5e-3},
        {"fixed steps start at max_step", step::FirstStep(Settings(1.0, 1e-2, 1e-8, 5e-3, true)), 1e-2},
        {"a step is bounded by max_step", step::Bounded(1.0, Settings(1.0, 1e-2, 1e-8)), 1e-2},
        {"... and by min_step", step::Bounded(1e-12, Settings(1.0, 1e-2, 1e-8)), 1e-8},
        {"a zero error norm grows by the growth limit", step::ErrorFactor(0.0, 2), step::kGrowthLimit},
        {"an error norm of 1 keeps the safety factor", step::ErrorFactor(1.0, 1), step::kSafety},
        {"BDF2 takes the cube root of the norm", step::ErrorFactor(8.0, 2), 0.5 * step::kSafety},
        {"growth is limited", step::NextAfterPassed(1.0, 10.0), step::kGrowthLimit},
        {"a passed test shrinks no more than the shrink limit", step::NextAfterPassed(1.0, 0.01), step::kShrinkLimit},
        {"a failed test retries at most at the safety factor", step::RetryAfterErrorTest(1.0, 0.95), step::kSafety},
        {"... and at least at the shrink limit", step::RetryAfterErrorTest(1.0, 0.01), step::kShrinkLimit},
        {"fixed steps grow up to max_step", step::NextFixed(0.4, 0.5), 0.5},
        {"an accepted step takes the proposal", step::AfterAccepted(2.0, 1.0, false), 2.0},
        {"... but does not grow right after a refusal", step::AfterAccepted(2.0, 1.0, true), 1.0},
        {"a shorter requested step is taken", step::AfterRequest(1.0, 0.3, 1e-3), 0.3},
        {"a request not shorter halves the step", step::AfterRequest(1.0, 2.0, 1e-3), 0.5},
        {"a request of no step halves the step", step::AfterRequest(1.0, 0.0, 1e-3), 0.5},
        {"a request never goes below min_step", step::AfterRequest(1.0, 1e-6, 1e-3), 1e-3},
        {"a failed error test retries at the proposal", step::AfterErrorTest(0.3, 1e-3), 0.3},
        {"... never below min_step", step::AfterErrorTest(1e-6, 1e-3), 1e-3},
        {"no convergence halves the step", step::Halved(1.0, 1e-3), 0.5},
        {"... never below min_step", step::Halved(1.5e-3, 1e-3), 1e-3},
        {"order 1's error constant is 1/2", step::OrderError(1.0, 1), 0.5},
        {"order 2's is 2/9", step::OrderError(1.0, 2), 2.0 / 9.0},
        {"the variable-order factor of a zero error", step::VariableOrderFactor(0.0, 1), 100.0},
        {"a factor of 2 or more doubles the step", step::NextAfterPassedVariable(1.0, 2.5), 2.0},
        {"a factor between 1 and 2 keeps it", step::NextAfterPassedVariable(1.0, 1.7), 1.0},
        {"a factor below 1 shortens it, to at most 0.9", step::NextAfterPassedVariable(1.0, 0.95), 0.9},
        {"... and at least 0.5", step::NextAfterPassedVariable(1.0, 0.1), 0.5},
        {"a first failed test retries at the factor within [0.25, 0.9]", step::RetryAfterErrorTestVariable(1.0, 0.6, 1), 0.6},
        {"... not below a quarter", step::RetryAfterErrorTestVariable(1.0, 0.01, 1), 0.25},
        {"a second failure in a row takes a quarter", step::RetryAfterErrorTestVariable(1.0, 0.8, 2), 0.25},
    };
    // The comparison tolerates 4 units in the last place, because products such as 3.0 * 0.01 need
    // not round to the literal 0.03. A row that differs is reported with its situation and the
    // loop goes on, so one run shows each failing rule.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.chosen, c.expected) << c.situation;
}

// A step that arithmetic has left a hair above min_step must still count as the smallest. An
// excess of 1e-12 of the step is taken as rounding, one of 1e-3 as a real difference; an exact
// comparison would miss the former.
TEST(StepPolicy, TheSmallestStepAllowsRounding) {
    EXPECT_TRUE(step::AtSmallestStep(1e-8, 1e-8));
    EXPECT_TRUE(step::AtSmallestStep(1e-8 * (1.0 + 1e-12), 1e-8));
    EXPECT_FALSE(step::AtSmallestStep(1.001e-8, 1e-8));
}

// The first three numbers are the arguments of TowardTarget, and time, step and lands are what it
// must return.
struct LandingCase {
    const char* situation;
    double t, h, target;
    double time, step;
    bool lands;
};

// The order after an attempt of order k, from the scaled derivatives T_(k-1) .. T_(k+2).
TEST(StepPolicy, ChoosesTheOrderFromTheNeighbouringEstimates) {
    // The terms are listed from T_(k-1) up to T_(k+2), and -1 marks one that is not available,
    // such as T_(k-1) at order 1. changed says that the order has just been changed, which holds
    // back a raise even when constant_steps is large enough.
    struct OrderCase {
        const char* situation;
        int order, max_order, constant_steps;
        bool changed;
        step::OrderTerms terms;
        int expected;
    };
    // In the first row k is 3 and five steps make k+2, so raising is open: the terms fall 4, 2, 1
    // and T_5 = 0.5 is below T_4 = 1, which gives order 4. At order 1 the raise needs a clearer
    // drop: with T_2 = 1, a T_3 of 0.4 is below the half and raises, while 0.6 is not and keeps
    // the order.
    const OrderCase cases[] = {
        {"smoother at higher order after k+2 steps at the same step and order: raised", 3, 5, 5, false, {4.0, 2.0, 1.0, 0.5}, 4},
        {"... but not before them", 3, 5, 4, false, {4.0, 2.0, 1.0, 0.5}, 3},
        {"... nor right after a change of order", 3, 5, 5, true, {4.0, 2.0, 1.0, 0.5}, 3},
        {"... nor beyond the largest order", 5, 5, 7, false, {4.0, 2.0, 1.0, 0.5}, 5},
        {"... nor without the term above", 3, 5, 5, false, {4.0, 2.0, 1.0, -1.0}, 3},
        {"the lower terms no larger than T_(k+1): lowered at once", 3, 5, 1, false, {0.5, 0.8, 1.0, -1.0}, 2},
        {"order 2 lowered only when T_2 is at most half of T_3", 2, 5, 1, false, {-1.0, 0.6, 1.0, -1.0}, 2},
        {"... as here", 2, 5, 1, false, {-1.0, 0.5, 1.0, -1.0}, 1},
        {"T_k below both T_(k+1) and T_(k+2): lowered", 3, 5, 5, false, {2.0, 0.9, 1.0, 1.2}, 2},
        {"T_(k+2) no smaller: kept", 3, 5, 5, false, {4.0, 2.0, 1.0, 1.0}, 3},
        {"order 1 raised when T_3 is below half of T_2", 1, 5, 3, false, {-1.0, 2.0, 1.0, 0.4}, 2},
        {"... kept above it", 1, 5, 3, false, {-1.0, 2.0, 1.0, 0.6}, 1},
    };
    for (const OrderCase& c : cases) {
        // 0.3 is the error of the step just taken. It differs from the errors computed out of the
        // terms, so a result that mixes up the two sources shows.
        const step::OrderChoice choice = step::OrderAfterAccepted(c.order, c.max_order, c.constant_steps, c.changed, 0.3, c.terms);
        EXPECT_EQ(choice.order, c.expected) << c.situation;
        // The error of the order kept is the step's own; of another order, from its term.
        const double error = choice.order == c.order     ? 0.3
                             : choice.order < c.order ? step::OrderError(c.terms.k, choice.order)
                                                      : step::OrderError(c.terms.kp2, choice.order);
        // The term belonging to an order q is T_(q+1), hence T_k for the order below and T_(k+2)
        // for the one above. Going from 3 to 2 with T_3 = 0.8, the expected error is
        // OrderError(0.8, 2).
        EXPECT_DOUBLE_EQ(choice.error, error) << c.situation;
    }
    // The second argument counts the failures in a row: the first two leave the order alone.
    EXPECT_EQ(step::OrderAfterErrorTest(3, 1), 3);
    EXPECT_EQ(step::OrderAfterErrorTest(2, 2), 2);
    EXPECT_EQ(step::OrderAfterErrorTest(4, 3), 1) << "the third failure in a row restarts at order 1";
}

TEST(StepPolicy, LandsOnTheEndAndOnBreakpoints) {
    // From 1.0 a step of 0.75 would end at 1.75, past 1.5, so it is cut to 0.5. A step of 0.999
    // would leave 0.001 before 2.0, forcing a tiny step next; the remaining 1.0 is halved instead,
    // and lands is false because the second half does the landing. A step of 0.9 leaves 0.1,
    // enough for an ordinary step.
    const LandingCase cases[] = {
        {"short of the target: the step as it is", 1.0, 0.25, 2.0, 1.25, 0.25, false},
        {"passing the target: shortened to land on it", 1.0, 0.75, 1.5, 1.5, 0.5, true},
        {"exactly on the target: lands", 1.0, 0.5, 1.5, 1.5, 0.5, true},
        {"a sliver short of it: two even steps", 1.0, 0.999, 2.0, 1.5, 0.5, false},
        {"just outside the slack: the step as it is", 1.0, 0.9, 2.0, 1.9, 0.9, false},
    };
    for (const LandingCase& c : cases) {
        const step::StepEnd end = step::TowardTarget(c.t, c.h, c.target);
        EXPECT_DOUBLE_EQ(end.time, c.time) << c.situation;
        EXPECT_DOUBLE_EQ(end.h, c.step) << c.situation;
        EXPECT_EQ(end.lands, c.lands) << c.situation;
    }
    // The margin is 1e-12 of the end time. A fixed margin of 1e-12 s would already be a tenth of a
    // run of 1e-11 s and end it early.
    EXPECT_DOUBLE_EQ(step::EndMargin(0.5), 5e-13);
    EXPECT_DOUBLE_EQ(step::EndMargin(1e-11), 1e-23);  // a short run still ends at its end time
    EXPECT_DOUBLE_EQ(step::EndMargin(100.0), 1e-10);
}

}  // namespace
