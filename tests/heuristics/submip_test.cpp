// The sub-MIP solve of the heuristics: the boxes it refuses before
// building anything, the box it settles by submitting its only point, and
// sub-MIPs whose solutions must be the box's optimum and feasible in the
// search's model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heuristics/submip.h"
#include "heuristics/submip_fixture.h"
#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using submip_fixture::best_in_box;
using submip_fixture::expect_knapsack_point;

struct SubmipResult {
    int rc = -1;
    double best = -7.0;
    int32_t status = -7;
    double nodes = -7.0;
    double bound = -7.0;
};

SubmipResult run_box(KnapsackSearch &k, const std::vector<double> &lower,
                     const std::vector<double> &upper, int32_t source = SOL_SRC_RINS_DIVE) {
    SubmipResult r;
    const SubmipBox box{.source = source, .node = k.node(), .lower = lower.data(),
                        .upper = upper.data(), .cuts_flag = 0, .restricted = 0};
    r.rc = solve_submip(&box, &r.best, &r.status, &r.nodes, &r.bound, k.work());
    return r;
}

// The box of the knapsack with the listed columns fixed at the values and
// the others in [0, 1].
struct Box {
    std::vector<double> lower = std::vector<double>(6, 0.0);
    std::vector<double> upper = std::vector<double>(6, 1.0);
    Box &fix(int j, double v) {
        lower[size_t(j)] = upper[size_t(j)] = v;
        return *this;
    }
};

Box point_box(const std::vector<double> &x) {
    Box b;
    for (size_t j = 0; j < x.size(); j++) b.fix(int(j), x[j]);
    return b;
}

// Every column fixed at 0 but column j.
Box only_free(int j) {
    Box b = point_box({0, 0, 0, 0, 0, 0});
    b.upper[size_t(j)] = 1.0;
    return b;
}

class SubmipSolve : public QuietEnvTest {};

TEST_F(SubmipSolve, SubMipFindsTheOptimumOfTheBoxAndSubmitsAFeasiblePoint) {
    KnapsackSearch k(env);
    ASSERT_NE(k.search(), nullptr);
    ASSERT_NE(k.node(), nullptr);
    ASSERT_EQ(mip_has_incumbent(k.search()), 0);
    // Items 1 and 4 left out.
    Box box;
    box.fix(1, 0.0).fix(4, 0.0);
    const double expected = best_in_box(box.lower, box.upper);
    ASSERT_LT(expected, 1e100);
    // The whole knapsack has a better optimum, so the box matters.
    ASSERT_LT(best_in_box(Box().lower, Box().upper), expected);

    const SubmipResult r = run_box(k, box.lower, box.upper);
    ASSERT_EQ(r.rc, 0);
    EXPECT_NEAR(r.best, expected, 1e-6);
    EXPECT_EQ(r.status, KSM_OPTIMAL);
    EXPECT_GE(r.nodes, 0.0);
    EXPECT_NEAR(r.bound, expected, 1e-6);
    ASSERT_EQ(mip_has_incumbent(k.search()), 1);
    const double *x = mip_incumbent_x(k.search());
    ASSERT_NO_FATAL_FAILURE(expect_knapsack_point(x, expected));
    EXPECT_NEAR(x[1], 0.0, 1e-9);
    EXPECT_NEAR(x[4], 0.0, 1e-9);
}

TEST_F(SubmipSolve, TheSameBoxIsSolvedOnlyOnce) {
    KnapsackSearch k(env);
    ASSERT_NE(k.search(), nullptr);
    Box box;
    box.fix(1, 1.0).fix(2, 0.0);
    const SubmipResult first = run_box(k, box.lower, box.upper);
    ASSERT_EQ(first.rc, 0);
    EXPECT_EQ(first.status, KSM_OPTIMAL);
    const double solutions = mip_solutions_found(k.search());
    const double work_before = k.work()->work;

    const SubmipResult second = run_box(k, box.lower, box.upper);
    ASSERT_EQ(second.rc, 0);
    EXPECT_EQ(second.status, 0) << "a box tried before is not solved again";
    EXPECT_EQ(second.best, 1e100);
    EXPECT_EQ(second.nodes, 0.0);
    EXPECT_EQ(second.bound, -1e100);
    EXPECT_EQ(mip_solutions_found(k.search()), solutions);
    // The second call only scanned the box: far less than a solve.
    EXPECT_LT(k.work()->work - work_before, work_before);

    // Another box is still solved.
    Box other;
    other.fix(1, 0.0).fix(2, 1.0);
    const SubmipResult third = run_box(k, other.lower, other.upper);
    ASSERT_EQ(third.rc, 0);
    EXPECT_NE(third.status, 0);
    EXPECT_GE(third.nodes, 0.0);
}

TEST_F(SubmipSolve, BoxWithEveryColumnFixedSubmitsItsPoint) {
    KnapsackSearch k(env);
    ASSERT_NE(k.search(), nullptr);
    // Items 0, 1 and 5: weight 8, value 17.
    const std::vector<double> x = {1, 1, 0, 0, 0, 1};
    const Box box = point_box(x);
    const SubmipResult r = run_box(k, box.lower, box.upper);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, KSM_OPTIMAL);
    EXPECT_NEAR(r.best, -17.0, 1e-9);
    EXPECT_NEAR(r.bound, -17.0, 1e-9);
    EXPECT_EQ(r.nodes, -1.0) << "nothing was solved";
    ASSERT_EQ(mip_has_incumbent(k.search()), 1);
    const double *inc = mip_incumbent_x(k.search());
    ASSERT_NO_FATAL_FAILURE(expect_knapsack_point(inc, -17.0));
    for (size_t j = 0; j < x.size(); j++) EXPECT_EQ(inc[j], x[j]) << j;
}

TEST_F(SubmipSolve, FixedPointThatViolatesARowIsNotReportedAsSolved) {
    KnapsackSearch k(env);
    ASSERT_NE(k.search(), nullptr);
    // Items 2 and 4 weigh 11 > 10.
    const Box box = point_box({0, 0, 1, 0, 1, 0});
    const SubmipResult r = run_box(k, box.lower, box.upper);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.best, 1e100);
    EXPECT_NE(r.status, KSM_OPTIMAL);
    EXPECT_EQ(mip_has_incumbent(k.search()), 0);
}

// A box whose best point is worse than the incumbent: the sub-MIP runs
// under the incumbent's cutoff, finds nothing and says so as a cutoff,
// never as an infeasible box.
TEST_F(SubmipSolve, BoxWithNothingBetterThanTheIncumbentIsCutOff) {
    KnapsackSearch k(env);
    ASSERT_NE(k.search(), nullptr);
    // The knapsack's optimum: items 0, 1, 3 and 5, objective -20.
    const std::vector<double> best = {1, 1, 0, 1, 0, 1};
    ASSERT_EQ(best_in_box(Box().lower, Box().upper), -20.0);
    const Box start = point_box(best);
    ASSERT_EQ(run_box(k, start.lower, start.upper).status, KSM_OPTIMAL);
    Box box;
    box.fix(1, 0.0).fix(4, 0.0);
    ASSERT_GT(best_in_box(box.lower, box.upper), -20.0);
    const SubmipResult r = run_box(k, box.lower, box.upper);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, KSM_CUTOFF);
    EXPECT_EQ(r.best, 1e100);
    EXPECT_GE(r.nodes, 0.0) << "the sub-MIP was solved";
    EXPECT_EQ(r.bound, 1e100);
    ASSERT_NO_FATAL_FAILURE(expect_knapsack_point(mip_incumbent_x(k.search()), -20.0));
}

// Once the search meets a termination criterion (here its solution
// limit, reached by the sub-MIP's first solution), the solution callback
// ends the sub-MIP through its work limit.
TEST_F(SubmipSolve, SubMipStopsWhenTheSearchMayStop) {
    // A second row (at most three items) keeps the sub-MIP's presolve from
    // solving a model left with the knapsack row alone: the sub-MIP must
    // search to meet the limit.
    KnapsackSearch k(env, [](KSMenv *e, const char *name, KSMmodel **out) {
        int rc = submip_fixture::build_knapsack(e, name, out);
        const int ind[6] = {0, 1, 2, 3, 4, 5};
        const double ones[6] = {1, 1, 1, 1, 1, 1};
        if (rc == 0) rc = KSMaddconstr(*out, 6, ind, ones, '<', 3.0, nullptr);
        if (rc == 0) rc = KSMupdatemodel(*out);
        return rc;
    });
    ASSERT_NE(k.search(), nullptr);
    k.search_env()->pv.SolutionLimit = 1;
    Box box;
    box.fix(5, 0.0);
    const SubmipResult r = run_box(k, box.lower, box.upper);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, KSM_WORK_LIMIT);
    ASSERT_EQ(mip_has_incumbent(k.search()), 1);
    ASSERT_LT(r.best, 1e100);
    ASSERT_NO_FATAL_FAILURE(expect_knapsack_point(mip_incumbent_x(k.search()), r.best));
}

// A box left as a pure LP is solved here only while its free continuous
// columns are at most a quarter of the columns plus 10000 (the node has no
// basis to start from).
TEST_F(SubmipSolve, PureLpBoxTooLargeWithoutABasisIsLeft) {
    constexpr int n = 13336;
    const ModelBuilder build = [](KSMenv *e, const char *name, KSMmodel **out) {
        std::vector<double> obj(n, 1.0), lb(n, 0.0), ub(n, 1.0);
        std::vector<char> types(n, 'C');
        std::vector<int> ind(n);
        std::vector<double> ones(n, 1.0);
        for (int j = 0; j < n; j++) ind[size_t(j)] = j;
        int rc = KSMnewmodel(e, out, name, n, obj.data(), lb.data(), ub.data(), types.data(),
                             nullptr);
        if (rc == 0) rc = KSMaddconstr(*out, n, ind.data(), ones.data(), '>', 1.0, nullptr);
        if (rc == 0) rc = KSMupdatemodel(*out);
        return rc;
    };
    KnapsackSearch k(env, build);
    ASSERT_NE(k.search(), nullptr);
    ASSERT_TRUE(k.node()->record->basis.empty());
    const int limit = n / 4 + 10000;
    for (const int free : {limit + 1, limit}) {
        SCOPED_TRACE(free);
        std::vector<double> lower(size_t(n), 0.0), upper(size_t(n), 1.0);
        for (int j = free; j < n; j++) upper[size_t(j)] = 0.0;
        SubmipResult r;
        const SubmipBox box{.source = SOL_SRC_RINS_DIVE, .node = k.node(), .lower = lower.data(),
                            .upper = upper.data(), .cuts_flag = 0, .restricted = 0};
        r.rc = solve_submip(&box, &r.best, &r.status, &r.nodes, &r.bound, k.work());
        ASSERT_EQ(r.rc, 0);
        if (free > limit) {
            EXPECT_EQ(r.status, KSM_NODE_LIMIT);
            EXPECT_EQ(r.nodes, -1.0);
        } else {
            EXPECT_NE(r.status, KSM_NODE_LIMIT);
            EXPECT_EQ(r.nodes, 0.0) << "the box went on to its LP";
        }
    }
}

// With the cuts flag 1 the active cuts become rows of the sub-MIP; with
// 0 they stay out.  The cut x0 + x2 <= 1 (not implied by the knapsack)
// makes the difference within the box that leaves items 1 and 4 out.
TEST_F(SubmipSolve, ActiveCutsGoIntoTheSubMipOnlyWhenAsked) {
    Box box;
    box.fix(1, 0.0).fix(4, 0.0);
    struct Case {
        int32_t cuts_flag;
        double expected;
    };
    // Without the cut: items 0, 2 and 3 (-19); with it: items 2, 3 and 5.
    for (const Case &c : {Case{0, best_in_box(box.lower, box.upper)}, Case{1, -14.0}}) {
        SCOPED_TRACE(c.cuts_flag);
        KnapsackSearch k(env);
        ASSERT_NE(k.search(), nullptr);
        CutManager *manager = k.search()->parts.cut_manager;
        ASSERT_NE(manager, nullptr);
        const int cols[2] = {0, 2};
        const double ones[2] = {1.0, 1.0};
        const CutOffer offer{.len = 2, .ind = cols, .val = ones, .sense = '<', .rhs = 1.0,
                             .type = 0, .rank = 0};
        ASSERT_EQ(cut_pool_add_new(k.search(), &offer, 1.0, &manager->stored, k.work()), 0);
        ASSERT_EQ(cut_manager_activate_stored_from(k.search_env(), manager, 0), 0);
        ASSERT_EQ(manager->active.list.count, 1);
        SubmipResult r;
        const SubmipBox sub{.source = SOL_SRC_RINS_DIVE, .node = k.node(),
                            .lower = box.lower.data(), .upper = box.upper.data(),
                            .cuts_flag = c.cuts_flag, .restricted = 0};
        r.rc = solve_submip(&sub, &r.best, &r.status, &r.nodes, &r.bound, k.work());
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.status, KSM_OPTIMAL);
        EXPECT_NEAR(r.best, c.expected, 1e-6);
        ASSERT_NO_FATAL_FAILURE(expect_knapsack_point(mip_incumbent_x(k.search()), c.expected));
    }
}

// Boxes refused before anything is built, once the search has an
// incumbent (items 0, 1 and 5, objective -17).
TEST_F(SubmipSolve, BoxesThatCannotPayOffAreRefused) {
    struct Case {
        const char *name;
        Box box;
        int32_t status;
    };
    const std::vector<double> incumbent = {1, 1, 0, 0, 0, 1};
    const std::vector<Case> cases = {
        // Every integer column at the incumbent's value.
        {"at the incumbent", point_box(incumbent), KSM_CUTOFF},
        // Only item 3 may be taken: the objective cannot go below -3.
        {"bound above the cutoff", only_free(3), KSM_CUTOFF},
        // The stored cut x2 + x4 <= 1 rules out items 2 and 4 together.
        {"infeasible for the cuts", Box().fix(2, 1.0).fix(4, 1.0), KSM_INFEASIBLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KnapsackSearch k(env);
        ASSERT_NE(k.search(), nullptr);
        const Box start = point_box(incumbent);
        ASSERT_EQ(run_box(k, start.lower, start.upper).status, KSM_OPTIMAL);
        ASSERT_EQ(mip_has_incumbent(k.search()), 1);
        const int cols[2] = {2, 4};
        const double ones[2] = {1.0, 1.0};
        ASSERT_NE(k.search()->parts.cut_manager, nullptr);
        const CutOffer offer{.len = 2, .ind = cols, .val = ones, .sense = '<', .rhs = 1.0,
                             .type = 0, .rank = 0};
        ASSERT_EQ(cut_pool_add_new(k.search(), &offer, 1.0, &k.search()->parts.cut_manager->stored,
                                   k.work()),
                  0);
        const Box &box = c.box;
        const double solutions = mip_solutions_found(k.search());
        const SubmipResult r = run_box(k, box.lower, box.upper);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bound, 1e100);
        EXPECT_EQ(r.best, 1e100);
        EXPECT_EQ(r.nodes, -1.0) << "nothing was solved";
        EXPECT_EQ(mip_solutions_found(k.search()), solutions);
    }
}

// The lines of text that are not the parent search's own report of a
// solution it took.
std::string foreign_lines(const std::string &text) {
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind("Found heuristic solution", 0) != 0) kept += line + "\n";
        start = end + 1;
    }
    return kept;
}

// The sub-model writes nothing: with the parent's output on, a sub-MIP
// solve adds no line of its own to the console or the log callback.
TEST_F(SubmipSolve, SubModelWritesNoLine) {
    KnapsackSearch k(env);
    ASSERT_NE(k.search(), nullptr);
    Env *senv = k.search_env();
    senv->pv.OutputFlag = 1;
    senv->pv.LogToConsole = 1;
    std::string log;
    senv->callbacks.log_callback = &append_log_line;
    senv->callbacks.log_callback_data = &log;
    Box box;
    box.fix(3, 1.0).fix(5, 0.0);
    testing::internal::CaptureStdout();
    const SubmipResult r = run_box(k, box.lower, box.upper);
    const std::string out = testing::internal::GetCapturedStdout();
    senv->callbacks.log_callback = nullptr;
    senv->pv.OutputFlag = 0;
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, KSM_OPTIMAL) << "the sub-MIP ran";
    EXPECT_GE(r.nodes, 0.0);
    EXPECT_EQ(out.find("Set parameter"), std::string::npos) << out;
    EXPECT_EQ(foreign_lines(out), "") << "a line of the sub-model reached the console";
    EXPECT_EQ(log.find("Set parameter"), std::string::npos) << log;
    EXPECT_EQ(foreign_lines(log), "");
    // The user's parameters of the search's environment are as they were.
    EXPECT_EQ(senv->pv.Threads, 0);
    EXPECT_EQ(senv->pv.NodeLimit, 1e100);
}

// Every failing allocation of a sub-MIP solve ends it with 10001 or 0 and
// leaves nothing behind; the solve without failures finds the box's
// optimum.
using SubmipMemory = StartedCountedEnvTest;

TEST_F(SubmipMemory, FailedAllocationsReturnAnErrorOrNothingAndLeakNothing) {
    {
        KnapsackSearch k(env);
        ASSERT_NE(k.search(), nullptr);
        Box box;
        box.fix(0, 1.0).fix(4, 0.0);
        const double expected = best_in_box(box.lower, box.upper);
        // A first solve finds the box's optimum and makes what a search
        // keeps (its incumbent, the list of boxes tried); every later
        // attempt solves the sub-MIP under that incumbent's cutoff and
        // keeps nothing.
        const SubmipResult warm = run_box(k, box.lower, box.upper);
        ASSERT_EQ(warm.rc, 0);
        ASSERT_NEAR(warm.best, expected, 1e-6);
        const double solutions = mip_solutions_found(k.search());
        bool completed = false;
        int errors = 0;
        for (int fail = 0; fail < 100000 && !completed; fail++) {
            // The box must be new to every attempt.
            k.search()->repair.sig_count[0] = 0;
            const int before = live_blocks();
            blocks.fail_after = fail;
            const SubmipResult r = run_box(k, box.lower, box.upper);
            completed = blocks.fail_after > 0;
            blocks.fail_after = -1;
            ASSERT_TRUE(r.rc == 0 || r.rc == ERR_OUT_OF_MEMORY) << r.rc << " at " << fail;
            if (r.rc == ERR_OUT_OF_MEMORY) errors++;
            EXPECT_EQ(live_blocks(), before) << "after failing allocation " << fail;
            EXPECT_EQ(mip_solutions_found(k.search()), solutions) << fail;
            EXPECT_EQ(r.best, 1e100) << fail;
            if (completed) {
                EXPECT_EQ(r.rc, 0);
                EXPECT_GE(r.nodes, 0.0) << "the sub-MIP was solved";
            }
        }
        EXPECT_TRUE(completed);
        EXPECT_GT(errors, 0);
        ASSERT_EQ(mip_has_incumbent(k.search()), 1);
        ASSERT_NO_FATAL_FAILURE(expect_knapsack_point(mip_incumbent_x(k.search()), expected));
    }
}

// Four binaries and three continuous columns under a '<', a '>' and an
// '=' row: boxes of it reach the sub-MIP, the pure LP and the repair of a
// fixed point by an LP.
int build_mixed(KSMenv *env, const char *name, KSMmodel **out) {
    const double obj[7] = {-3, -4, -2, -5, 1, 2, -1};
    const double lb[7] = {0, 0, 0, 0, 0, 0, 0}, ub[7] = {1, 1, 1, 1, 5, 5, 5};
    const char types[7] = {'B', 'B', 'B', 'B', 'C', 'C', 'C'};
    int rc = KSMnewmodel(env, out, name, 7, obj, lb, ub, types, nullptr);
    const int i1[5] = {0, 1, 2, 3, 6}, i2[3] = {0, 4, 5}, i3[3] = {1, 5, 6};
    const double v1[5] = {2, 3, 1, 4, 1}, v2[3] = {1, 1, 1}, v3[3] = {1, 1, -1};
    if (rc == 0) rc = KSMaddconstr(*out, 5, i1, v1, '<', 7.0, nullptr);
    if (rc == 0) rc = KSMaddconstr(*out, 3, i2, v2, '>', 1.0, nullptr);
    if (rc == 0) rc = KSMaddconstr(*out, 3, i3, v3, '=', 1.0, nullptr);
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

// The node solve of each kind of box, on a fresh search without an
// incumbent (so that the sub-model's solutions are submitted), with each
// allocation failing in turn, alone and from there on: it ends with 0 or
// 10001, the search and the solve give back every block, and the run
// without a failure finds what a run in plenty of memory finds.
TEST_F(SubmipMemory, NodeSolvesOfEveryKindLeakNothingWhenAllocationsFail) {
    struct Case {
        const char *name;
        ModelBuilder build;
        std::vector<double> lower, upper;
        int32_t cuts_flag;  // 1: the active cut x0 + x2 <= 1 is copied
    };
    const std::vector<Case> cases = {
        {"knapsack sub-MIP with the active cut", submip_fixture::build_knapsack,
         {0, 0, 0, 0, 0, 0}, {1, 0, 1, 1, 0, 1}, 1},
        {"mixed sub-MIP", build_mixed, {0, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 1, 5, 5, 5}, 0},
        {"mixed pure LP", build_mixed, {1, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 1, 5, 5, 5}, 0},
        {"mixed fixed point repaired by an LP", build_mixed, {1, 0, 0, 1, 1, 1, 1},
         {1, 0, 0, 1, 1, 1, 1}, 0},
    };
    // One solve of the case on a search of its own; fail_after and
    // fail_once arm the failures for the solve alone.  One thread: the
    // sub-MIP at the root takes the cores the search leaves, and the
    // counted allocator serves one thread.
    auto solve = [&](const Case &c, int fail_after, bool fail_once, SubmipResult *r) {
        KnapsackSearch k(env, c.build);
        ASSERT_NE(k.search(), nullptr);
        k.search_env()->pv.Threads = 1;
        if (c.cuts_flag == 1) {
            CutManager *manager = k.search()->parts.cut_manager;
            ASSERT_NE(manager, nullptr);
            const int cols[2] = {0, 2};
            const double ones[2] = {1.0, 1.0};
            const CutOffer offer{.len = 2, .ind = cols, .val = ones, .sense = '<', .rhs = 1.0,
                                 .type = 0, .rank = 0};
            ASSERT_EQ(cut_pool_add_new(k.search(), &offer, 1.0, &manager->stored, k.work()), 0);
            ASSERT_EQ(cut_manager_activate_stored_from(k.search_env(), manager, 0), 0);
        }
        blocks.fail_once = fail_once;
        blocks.fail_after = fail_after;
        const SubmipBox box{.source = SOL_SRC_RINS_DIVE, .node = k.node(), .lower = c.lower.data(),
                            .upper = c.upper.data(), .cuts_flag = c.cuts_flag, .restricted = 0,
                            .node_limit = 500.0};
        r->rc = solve_submip(&box, &r->best, &r->status, &r->nodes, &r->bound, k.work());
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SubmipResult plenty;
        ASSERT_NO_FATAL_FAILURE(solve(c, -1, false, &plenty));
        ASSERT_EQ(plenty.rc, 0);
        ASSERT_LT(plenty.best, 1e100) << "the box has a solution";
        for (bool once : {true, false}) {
            SCOPED_TRACE(once ? "one failure" : "failures from k on");
            bool completed = false;
            int errors = 0;
            for (int fail = 0; fail < 100000 && !completed; fail++) {
                const int before = live_blocks();
                SubmipResult r;
                ASSERT_NO_FATAL_FAILURE(solve(c, fail, once, &r));
                completed = once ? blocks.fail_after >= 0 : blocks.fail_after > 0;
                blocks.fail_after = -1;
                blocks.fail_once = false;
                ASSERT_TRUE(r.rc == 0 || r.rc == ERR_OUT_OF_MEMORY) << r.rc << " at " << fail;
                if (r.rc != 0) errors++;
                EXPECT_EQ(live_blocks(), before) << "after failing allocation " << fail;
                if (completed) {
                    EXPECT_EQ(r.rc, 0);
                    EXPECT_EQ(r.status, plenty.status);
                    EXPECT_NEAR(r.best, plenty.best, 1e-9);
                }
            }
            EXPECT_TRUE(completed);
            EXPECT_GT(errors, 0);
        }
    }
}

}  // namespace
