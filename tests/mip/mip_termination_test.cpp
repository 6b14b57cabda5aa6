// The termination tests of the MIP search: the gap tolerances and the
// cutoff derived from them, the soft limits, the completion mode, the
// special-row test and the product-term test, and the stopping decision
// over a search made on a small model.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "counted_env.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "mip/search/mip_termination.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

using MipTermination = CountedEnvTest;

struct GapCase {
    const char *what;
    double gap;
    double gap_abs;
    double a;
    double b;
    int expected;
};

TEST_F(MipTermination, GapToleranceTable) {
    const GapCase cases[] = {
        {"no tolerance: equal objective and bound do not stop", 0.0, 0.0, 5.0, 5.0, 0},
        {"default absolute tolerance stops at equality", 0.0, 1e-10, 5.0, 5.0, 1},
        {"relative test is strict", 0.1, 0.0, 10.0, 9.0, 0},
        {"relative gap below the tolerance", 0.1, 0.0, 10.0, 9.5, 1},
        {"absolute test is strict", 0.0, 1.0, 10.0, 9.0, 0},
        {"absolute gap below the tolerance", 0.0, 1.0, 10.0, 9.5, 1},
        {"zero objective measured against 1e-6", 0.2, 0.0, 0.0, -1e-7, 1},
        {"zero objective with a wide gap", 0.2, 0.0, 0.0, -1e-6, 0},
        {"negative objective of a maximization uses |a|", 0.1, 0.0, -10.0, -10.5, 1},
        {"negative objective, gap too wide", 0.1, 0.0, -10.0, -12.0, 0},
        {"no incumbent never meets the relative test", 1e-4, 0.0, 1e100, 1e100, 0},
        {"infinite bound never meets the tolerances", 1e-4, 1e-10, 5.0, -1e100, 0},
        {"either test suffices", 1e-6, 1.0, 10.0, 9.5, 1},
    };
    for (const GapCase &c : cases) {
        env->pv.MIPGap = c.gap;
        env->pv.MIPGapAbs = c.gap_abs;
        EXPECT_EQ(mip_gap_reached(env, c.a, c.b), c.expected) << c.what;
    }
}

TEST_F(MipTermination, GapCutoffValues) {
    env->pv.MIPGap = 0.1;
    env->pv.MIPGapAbs = 0.0;
    EXPECT_EQ(mip_gap_cutoff_from(env, 1e100), 1e100);
    EXPECT_DOUBLE_EQ(mip_gap_cutoff_from(env, 100.0), 90.0 + 1e-10 + 9e-5);
    EXPECT_DOUBLE_EQ(mip_gap_cutoff_from(env, -100.0), -110.0 + 1e-10 + 1.1e-4);
    // A zero objective is measured against 1e-6.
    EXPECT_DOUBLE_EQ(mip_gap_cutoff_from(env, 0.0), -1e-7 + 1e-10 + 1e-13);

    env->pv.MIPGap = 0.0;
    env->pv.MIPGapAbs = 1.0;
    EXPECT_DOUBLE_EQ(mip_gap_cutoff_from(env, 100.0), 99.0 + 1e-10 + 99e-6);

    // With both, the lower of the two.
    env->pv.MIPGap = 0.1;
    EXPECT_DOUBLE_EQ(mip_gap_cutoff_from(env, 100.0), 90.0 + 1e-10 + 9e-5);
    env->pv.MIPGap = 1e-4;
    EXPECT_DOUBLE_EQ(mip_gap_cutoff_from(env, 100.0), 99.0 + 1e-10 + 99e-6);

    // Without a tolerance every node matters.
    env->pv.MIPGap = 0.0;
    env->pv.MIPGapAbs = 0.0;
    EXPECT_EQ(mip_gap_cutoff_from(env, 100.0), 1e100);
}

// Pruning at the cutoff is safe: a node whose bound reaches it meets the
// gap tolerances against the incumbent, while a node well below it does
// not; for minimization and maximization signs alike.
TEST_F(MipTermination, GapCutoffAgreesWithGapTest) {
    const double tolerances[][2] = {{1e-4, 1e-10}, {0.05, 0.0}, {0.0, 0.5}, {0.01, 2.0}};
    const double objectives[] = {1234.5, -1234.5, 3.0, -0.25, 0.0};
    for (const auto &t : tolerances) {
        env->pv.MIPGap = t[0];
        env->pv.MIPGapAbs = t[1];
        for (double x : objectives) {
            const double cut = mip_gap_cutoff_from(env, x);
            EXPECT_EQ(mip_gap_reached(env, x, cut), 1) << t[0] << " " << t[1] << " " << x;
            const double far_below = x - 2.0 * (x - cut) - 1e-6;
            EXPECT_EQ(mip_gap_reached(env, x, far_below), 0) << t[0] << " " << t[1] << " " << x;
        }
    }
}

TEST_F(MipTermination, SoftLimits) {
    SearchBuilder search(env);
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    counter.work = 500.0;

    // Defaults: no soft limit.
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), 1);

    env->pv.KEST_PAR_VTIMESOFTLIMIT = 1000.0;
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), 1);
    counter.work = 1000.0;  // reaching the limit is not exceeding it
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), 1);
    counter.work = 1000.5;
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), KSM_TIME_LIMIT);

    // A status already set wins over the limits.
    search.status(KSM_NODE_LIMIT);
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), KSM_NODE_LIMIT);
    search.status(1);

    // The time limit counts from the counter's clock start; a counter
    // without one has used no time.
    env->pv.KEST_PAR_VTIMESOFTLIMIT = 1e100;
    env->pv.KEST_PAR_TIMESOFTLIMIT = 10.0;
    counter.start_time = -1.0;
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), 1);
    counter.start_time = wall_clock() - 1e6;
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), KSM_TIME_LIMIT);
}

TEST_F(MipTermination, CompletionMode) {
    SearchBuilder search(env);
    EXPECT_EQ(mip_completion_mode(search.get()), 0);
    search.scenarios(1);
    EXPECT_EQ(mip_completion_mode(search.get()), 0);
    search.pool_search_mode(2);
    EXPECT_EQ(mip_completion_mode(search.get()), 1);
    search.scenarios(3);
    EXPECT_EQ(mip_completion_mode(search.get()), 3);
    search.pool_search_mode(0);
    EXPECT_EQ(mip_completion_mode(search.get()), 2);
}

TEST_F(MipTermination, SpecialRowsByClass) {
    const int32_t special[] = {0, 2, 3, 6, 8, 9, 11, 12, 13, 14};
    for (int32_t k = 0; k < MIP_ROW_CLASS_COUNTS; k++) {
        SearchBuilder search(env);
        EXPECT_EQ(mip_has_special_rows(search.get()), 0);
        search.row_class_count(k, 4);
        int expected = 0;
        for (int32_t s : special) expected |= (s == k);
        EXPECT_EQ(mip_has_special_rows(search.get()), expected) << "class " << k;
    }
}

struct ProductCase {
    const char *what;
    std::vector<int32_t> linear;
    std::vector<int32_t> first;
    std::vector<int32_t> second;
    int32_t expected;
};

TEST_F(MipTermination, ProductsDisjoint) {
    const ProductCase cases[] = {
        {"disjoint terms and a square", {0, 1}, {2, 4}, {3, 4}, 1},
        {"no terms", {0, 1}, {}, {}, 1},
        {"term on a linear column", {0, 1}, {2, 1}, {3, 5}, 0},
        {"two terms share a column", {0}, {2, 3}, {3, 5}, 0},
        {"repeated term", {}, {2, 2}, {3, 3}, 0},
    };
    std::vector<int32_t> marks(8, 0);
    for (const ProductCase &c : cases) {
        int32_t flags = -7;
        products_disjoint(static_cast<int32_t>(c.linear.size()), c.linear.data(),
                          static_cast<int32_t>(c.first.size()), c.first.data(), c.second.data(),
                          marks.data(), &flags, nullptr);
        EXPECT_EQ(flags, c.expected) << c.what;
        for (int32_t m : marks) EXPECT_EQ(m, 0) << c.what;
    }

    // Work: 2 units per linear column and 3 per term looked at, twice.
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    const double before = counter.work;
    const int32_t linear[] = {0, 1};
    const int32_t first[] = {2, 1, 6};
    const int32_t second[] = {3, 5, 7};
    int32_t flags = 0;
    products_disjoint(2, linear, 3, first, second, marks.data(), &flags, &counter);
    EXPECT_EQ(flags, 0);
    EXPECT_DOUBLE_EQ((counter.work - before) / counter.rate, 2.0 * (2 * 2 + 3 * 2));
}

}  // namespace

namespace {

using MipStatusDecision = CountedEnvTest;

MipStatusFigures figures_with(double best, double bound, double cutoff) {
    MipStatusFigures f;
    f.best = best;
    f.cutoff_objective = best;
    f.bound = bound;
    f.cutoff = cutoff;
    return f;
}

// The tolerances and limits off, so that a case turns on only what it names.
void no_limits(Env *env) {
    env->pv.MIPGap = 0.0;
    env->pv.MIPGapAbs = 0.0;
    env->pv.NodeLimit = 1e100;
    env->pv.IterationLimit = 1e100;
    env->pv.SolutionLimit = 2000000000;
    env->pv.BestObjStop = -1e100;
    env->pv.BestBdStop = 1e100;
    env->pv.ImproveStartGap = 0.0;
    env->pv.ImproveStartNodes = 1e100;
}

TEST_F(MipStatusDecision, OrderOfTheTests) {
    SearchBuilder search(env);
    no_limits(env);
    MipStatusFigures f = figures_with(10.0, 5.0, 10.0);
    EXPECT_EQ(mip_status_decide(search.get(), &f), 1);

    // With no tolerance only the cutoff, the domain or a limit end it.
    f = figures_with(10.0, 10.0 - 1e-9, 10.0);
    EXPECT_EQ(mip_status_decide(search.get(), &f), 1);
    f.bound = 10.0;
    EXPECT_EQ(mip_status_decide(search.get(), &f), KSM_OPTIMAL);

    // The default absolute tolerance stops an incumbent equal to the bound
    // even when the cutoff lies above it.
    env->pv.MIPGapAbs = 1e-10;
    f = figures_with(10.0, 10.0, 11.0);
    EXPECT_EQ(mip_status_decide(search.get(), &f), KSM_OPTIMAL);
    // ... but not without an incumbent.
    f = figures_with(1e100, 10.0, 11.0);
    f.cutoff_objective = 10.0;
    EXPECT_EQ(mip_status_decide(search.get(), &f), 1);
    env->pv.MIPGapAbs = 0.0;

    // Infeasible domain: optimal with an incumbent, infeasible without.
    f = figures_with(10.0, 5.0, 10.0);
    f.domain_infeasible = 1;
    EXPECT_EQ(mip_status_decide(search.get(), &f), KSM_OPTIMAL);
    f = figures_with(1e100, 5.0, 1e100);
    f.domain_infeasible = 1;
    EXPECT_EQ(mip_status_decide(search.get(), &f), KSM_INFEASIBLE);
    // An infinite bound after an infeasible root.
    f = figures_with(1e100, 1e100, 1e100);
    EXPECT_EQ(mip_status_decide(search.get(), &f), KSM_INFEASIBLE);

    // A status already set wins over everything.
    search.status(KSM_TIME_LIMIT);
    EXPECT_EQ(mip_status_decide(search.get(), &f), KSM_TIME_LIMIT);
    search.status(1);

    // Optimality comes before the limits.
    env->pv.NodeLimit = 0.0;
    search.get()->root.root_lp_status = 0;
    f = figures_with(10.0, 10.0, 10.0);
    EXPECT_EQ(mip_status_decide(search.get(), &f), KSM_OPTIMAL);
    f = figures_with(10.0, 5.0, 10.0);
    EXPECT_EQ(mip_status_decide(search.get(), &f), KSM_NODE_LIMIT);
}

// The objective stops have a slack of 1e-10: an incumbent exactly at
// BestObjStop, or a bound exactly at BestBdStop, stops with 15.
TEST_F(MipStatusDecision, ObjectiveStopsWithSlack) {
    SearchBuilder search(env);
    no_limits(env);
    struct Case {
        double obj_stop, bd_stop, best, bound;
        int expected;
    } cases[] = {
        {7.0, 1e100, 7.0, 1.0, KSM_USER_OBJ_LIMIT},
        {7.0, 1e100, 7.0 + 2e-10, 1.0, 1},
        {-7.0, 1e100, -7.0, -20.0, KSM_USER_OBJ_LIMIT},  // a maximization's sign
        {-1e100, 3.0, 10.0, 3.0, KSM_USER_OBJ_LIMIT},
        {-1e100, 3.0, 10.0, 3.0 - 2e-10, 1},
        {-1e100, -3.0, 10.0, -3.0, KSM_USER_OBJ_LIMIT},
        {-1e100, 3.0, 1e100, 3.0, KSM_USER_OBJ_LIMIT},  // no incumbent needed for the bound
    };
    for (const Case &c : cases) {
        env->pv.BestObjStop = c.obj_stop;
        env->pv.BestBdStop = c.bd_stop;
        MipStatusFigures f = figures_with(c.best, c.bound, 1e100);
        EXPECT_EQ(mip_status_decide(search.get(), &f), c.expected)
            << c.obj_stop << " " << c.bd_stop << " " << c.best << " " << c.bound;
    }
}

TEST_F(MipStatusDecision, NodeIterationAndSolutionLimits) {
    SearchBuilder root(env);
    MipSearch *nested = root.add_nested();
    ASSERT_NE(nested, nullptr);
    root.get()->links.active = nested;
    nested->links.active = nested;
    no_limits(env);
    const MipStatusFigures f = figures_with(10.0, 5.0, 10.0);

    // NodeLimit 0: stops once the active search's root relaxation is solved.
    env->pv.NodeLimit = 0.0;
    EXPECT_EQ(mip_status_decide(nested, &f), 1);
    root.get()->root.root_lp_status = 0;  // the root's, not the active one's
    EXPECT_EQ(mip_status_decide(nested, &f), 1);
    nested->root.root_lp_status = 0;
    EXPECT_EQ(mip_status_decide(nested, &f), KSM_NODE_LIMIT);
    nested->root.root_lp_status = -1;
    root.explored(1.0);
    EXPECT_EQ(mip_status_decide(nested, &f), KSM_NODE_LIMIT);

    // NodeLimit 0.5 behaves like 1, and the chain's count is the root's.
    env->pv.NodeLimit = 0.5;
    nested->root.root_lp_status = 0;
    root.explored(0.0);
    nested->nodes.explored_nodes = 5.0;
    EXPECT_EQ(mip_status_decide(nested, &f), 1);
    root.explored(1.0);
    EXPECT_EQ(mip_status_decide(nested, &f), KSM_NODE_LIMIT);
    env->pv.NodeLimit = 3.0;
    EXPECT_EQ(mip_status_decide(nested, &f), 1);
    root.explored(3.0);
    EXPECT_EQ(mip_status_decide(nested, &f), KSM_NODE_LIMIT);
    env->pv.NodeLimit = 1e100;

    // Iterations of the whole chain.
    env->pv.IterationLimit = 100.0;
    root.iterations(60.0, 0.0, 0.0);
    EXPECT_EQ(mip_status_decide(nested, &f), 1);
    nested->nodes.node_lp_iterations[0] = 40.0;
    EXPECT_EQ(mip_status_decide(nested, &f), KSM_ITERATION_LIMIT);
    env->pv.IterationLimit = 1e100;

    env->pv.SolutionLimit = 2;
    MipStatusFigures g = f;
    g.solutions_found = 1.0;
    EXPECT_EQ(mip_status_decide(nested, &g), 1);
    g.solutions_found = 2.0;
    EXPECT_EQ(mip_status_decide(nested, &g), KSM_SOLUTION_LIMIT);
}

TEST_F(MipStatusDecision, ImprovementStart) {
    SearchBuilder search(env);
    no_limits(env);
    MipStatusFigures f = figures_with(100.0, 80.0, 100.0);  // gap 0.2
    env->pv.ImproveStartGap = 0.2;
    EXPECT_EQ(mip_status_decide(search.get(), &f), 1);  // strict
    env->pv.ImproveStartGap = 0.25;
    EXPECT_EQ(mip_status_decide(search.get(), &f), MIP_IMPROVE_START);
    MipStatusFigures none = figures_with(1e100, 80.0, 1e100);
    EXPECT_EQ(mip_status_decide(search.get(), &none), 1);
    env->pv.ImproveStartGap = 0.0;

    env->pv.ImproveStartNodes = 10.0;
    search.explored(10.0);
    EXPECT_EQ(mip_status_decide(search.get(), &f), 1);
    search.explored(11.0);
    EXPECT_EQ(mip_status_decide(search.get(), &f), MIP_IMPROVE_START);
    // A search in its improvement phase is past the start: it goes on.
    search.get()->header.mode = 2;
    EXPECT_EQ(mip_status_decide(search.get(), &f), 1);
    env->pv.ImproveStartGap = 0.25;
    EXPECT_EQ(mip_status_decide(search.get(), &f), 1);
    env->pv.ImproveStartGap = 0.0;
    search.get()->header.mode = 1;
    EXPECT_EQ(mip_status_decide(search.get(), &none), 1);
}

void append_line(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

class MipCompletion : public QuietEnvTest {};

TEST_F(MipCompletion, AnnouncedOnce) {
    std::string log;
    env->pv.OutputFlag = 1;
    env->pv.LogToConsole = 0;
    env->callbacks.log_callback = &append_line;
    env->callbacks.log_callback_data = &log;
    const struct {
        int32_t pool_mode, scenarios;
        const char *text;
    } cases[] = {
        {1, 0, "\nOptimal solution found at node 17 - now completing solution pool...\n"},
        {0, 4, "\nOptimal solution found at node 17 - now completing multiple scenarios...\n"},
        {2, 4,
         "\nOptimal solution found at node 17 - now completing solution pool and multiple "
         "scenarios...\n"},
    };
    for (const auto &c : cases) {
        SearchBuilder search(env);
        search.pool_search_mode(c.pool_mode).scenarios(c.scenarios).explored(17.0);
        search.get()->log.header_printed = 1;
        search.get()->log.last_log_time = 3.0;
        search.get()->log.force_next_line = 1;
        log.clear();
        mip_announce_completion_at(search.get(), 5.0, 4.0);  // not proven yet
        EXPECT_EQ(log, "");
        EXPECT_EQ(search.get()->log.completing, 0);
        mip_announce_completion_at(search.get(), 5.0, 5.0 - 1e-11);
        EXPECT_EQ(log, c.text);
        EXPECT_EQ(search.get()->log.completing, 1);
        EXPECT_EQ(search.get()->log.header_printed, 0);
        EXPECT_EQ(search.get()->log.last_log_time, -1.0);
        EXPECT_EQ(search.get()->log.force_next_line, 0);
        mip_announce_completion_at(search.get(), 5.0, 5.0);
        EXPECT_EQ(log, c.text);  // once only
    }
    // Nothing to complete, or a search that already stopped.
    SearchBuilder plain(env);
    log.clear();
    mip_announce_completion_at(plain.get(), 5.0, 5.0);
    SearchBuilder stopped(env);
    stopped.pool_search_mode(1).status(KSM_NODE_LIMIT);
    mip_announce_completion_at(stopped.get(), 5.0, 5.0);
    EXPECT_EQ(log, "");
    EXPECT_EQ(plain.get()->log.completing, 0);
    EXPECT_EQ(stopped.get()->log.completing, 0);
}

}  // namespace

namespace {

using MipPhaseLimits = CountedEnvTest;

TEST_F(MipPhaseLimits, ImprovementStartByTimeAndWork) {
    SearchBuilder search(env);
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    counter.start_time = -1.0;
    counter.work = 5e9;
    EXPECT_EQ(mip_check_improve_start_at(search.get(), 10.0, &counter), 1);  // defaults

    env->pv.ImproveStartWork = 4.0;
    EXPECT_EQ(mip_check_improve_start_at(search.get(), 10.0, &counter), MIP_IMPROVE_START);
    EXPECT_EQ(mip_check_improve_start_at(search.get(), -10.0, &counter), MIP_IMPROVE_START);
    EXPECT_EQ(mip_check_improve_start_at(search.get(), 1e100, &counter), 1);  // no incumbent
    env->pv.ImproveStartWork = 5.0;  // reaching is not exceeding
    EXPECT_EQ(mip_check_improve_start_at(search.get(), 10.0, &counter), 1);
    env->pv.ImproveStartWork = 1e100;

    env->pv.ImproveStartTime = 30.0;
    EXPECT_EQ(mip_check_improve_start_at(search.get(), 10.0, &counter), 1);  // no clock start
    counter.start_time = wall_clock() - 1e6;
    EXPECT_EQ(mip_check_improve_start_at(search.get(), 10.0, &counter), MIP_IMPROVE_START);
    EXPECT_EQ(mip_check_improve_start_at(search.get(), 1e100, &counter), 1);
    search.get()->header.mode = 2;  // the improvement phase runs on
    EXPECT_EQ(mip_check_improve_start_at(search.get(), 10.0, &counter), 1);
    search.get()->header.mode = 1;
    search.status(KSM_INTERRUPTED);
    EXPECT_EQ(mip_check_improve_start_at(search.get(), 10.0, &counter), KSM_INTERRUPTED);
}

TEST_F(MipPhaseLimits, RampUpStop) {
    SearchBuilder search(env);
    env->pv.KEST_PAR_DISTRIBUTED = 1;
    env->pv.KEST_PAR_RAMPUPNODES = -1;
    search.explored(5000.0);
    EXPECT_EQ(mip_check_rampup_stop(search.get()), 1);  // no restart in the tree
    search.get()->restarts.tree_restarts = 1;
    search.get()->restarts.nodes_at_restart = 3000.0;
    EXPECT_EQ(mip_check_rampup_stop(search.get()), 1);  // exactly 2000 past it
    search.explored(5001.0);
    EXPECT_EQ(mip_check_rampup_stop(search.get()), KSM_NODE_LIMIT);

    env->pv.KEST_PAR_RAMPUPNODES = 5001;
    EXPECT_EQ(mip_check_rampup_stop(search.get()), 1);
    env->pv.KEST_PAR_RAMPUPNODES = 5000;
    EXPECT_EQ(mip_check_rampup_stop(search.get()), KSM_NODE_LIMIT);
    env->pv.KEST_PAR_RAMPUPNODES = 0;
    EXPECT_EQ(mip_check_rampup_stop(search.get()), 1);
    env->pv.KEST_PAR_RAMPUPNODES = 5000;

    // Not distributed, or in a sub-MIP: go on.
    env->pv.KEST_PAR_DISTRIBUTED = 0;
    EXPECT_EQ(mip_check_rampup_stop(search.get()), 1);
    env->pv.KEST_PAR_DISTRIBUTED = 1;
    env->context.sub_solve_level = 1;
    EXPECT_EQ(mip_check_rampup_stop(search.get()), 1);
    env->context.sub_solve_level = 0;
    search.status(KSM_TIME_LIMIT);
    EXPECT_EQ(mip_check_rampup_stop(search.get()), KSM_TIME_LIMIT);
}

TEST_F(MipPhaseLimits, RemainingThreads) {
    Env *sub = nullptr;
    ASSERT_EQ(env_copy(env, &sub, 1), 0);
    SearchBuilder search(env);
    MipBackgroundJob *job = reinterpret_cast<MipBackgroundJob *>(&search);  // only tested for null
    struct Case {
        int32_t threads, jobs, helpers, expected;
    } cases[] = {
        {8, 0, 0, 8}, {8, 2, 3, 3}, {4, 2, 0, 2}, {4, 2, 1, 1}, {3, 2, 5, 1}, {1, 0, 0, -7},
    };
    for (const Case &c : cases) {
        sub->pv.Threads = -7;
        search.get()->header.thread_count = c.threads;
        search.get()->parts.background_jobs[0] = c.jobs > 0 ? job : nullptr;
        search.get()->parts.background_jobs[1] = c.jobs > 1 ? job : nullptr;
        search.get()->parts.helper_count = c.helpers;
        mip_remaining_threads(sub, search.get());
        EXPECT_EQ(sub->pv.Threads, c.expected) << c.threads << " " << c.jobs << " " << c.helpers;
    }
    // A sub-MIP's environment is left alone.
    env->context.sub_solve_level = 1;
    search.get()->header.thread_count = 8;
    sub->pv.Threads = -7;
    mip_remaining_threads(sub, search.get());
    EXPECT_EQ(sub->pv.Threads, -7);
    env->context.sub_solve_level = 0;
    search.get()->parts.background_jobs[0] = nullptr;
    search.get()->parts.background_jobs[1] = nullptr;
    env_release(&sub);
}

}  // namespace

namespace {

using MipGapQueries = CountedEnvTest;

TEST_F(MipGapQueries, TargetGapCutoff) {
    EXPECT_EQ(mip_target_gap_cutoff_from(env, 10.0), 1e100);  // no target by default
    env->pv.KEST_PAR_TARGETMIPGAP = 0.1;
    EXPECT_DOUBLE_EQ(mip_target_gap_cutoff_from(env, 10.0), 11.1);
    EXPECT_DOUBLE_EQ(mip_target_gap_cutoff_from(env, -10.0), -8.9);
    EXPECT_DOUBLE_EQ(mip_target_gap_cutoff_from(env, 0.0), 0.1);
    EXPECT_EQ(mip_target_gap_cutoff_from(env, -1e100), 1e100);
}

TEST_F(MipGapQueries, HeldNodesOutsideTheGap) {
    env->pv.MIPGap = 0.0;
    env->pv.MIPGapAbs = 1.0;
    SearchBuilder search(env);
    int64_t count = -1;
    EXPECT_EQ(mip_count_open_outside_gap_at(search.get(), 10.0, 10.0, &count), 1);
    EXPECT_EQ(count, 0);  // no queue

    NodeQueue *queue = nullptr;
    NodeQueueNodeOps ops{};
    ops.release = [](void *, MipNode *) {};
    ASSERT_EQ(node_queue_create(env, -1e100, 0, &ops, &queue), 0);
    search.get()->parts.node_queue = queue;
    MipNodeRecord records[3];
    MipNode nodes[3];
    const double bounds[] = {9.5, 8.0, 9.0};  // within, outside, at the tolerance
    ASSERT_EQ(queue->held_heap.nodes.reserve(env, 3), 0);
    for (int k = 0; k < 3; k++) {
        records[k].lower_bound = bounds[k];
        records[k].state = NODE_HELD;
        nodes[k].record = &records[k];
        queue->held_heap.nodes[k] = &nodes[k];
    }
    queue->held_heap.count = 3;
    EXPECT_EQ(mip_count_open_outside_gap_at(search.get(), 10.0, 10.0, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(mip_count_open_outside_gap_at(search.get(), 1e100, 1e100, &count), 0);
    EXPECT_EQ(count, 3);  // without an incumbent every held node

    queue->held_heap.count = 0;
    search.get()->parts.node_queue = nullptr;
    node_queue_free(&queue);
}

}  // namespace

// The stopping decision over a search made on a small model (minimum of
// the column bounds -12), with the figures read from its own pool, queue
// and domain.
namespace {

class MipCheckStatus : public QuietEnvTest {
  protected:
    void make(int cols = 4, int rows = 3) {
        mip = std::make_unique<PresolvedMip>(env, cols, rows);
        created = std::make_unique<CreatedSearch>(*mip);
        ASSERT_EQ(created->rc(), 0);
        search = created->get();
        pv = &search->header.env->pv;
    }
    // Stores a point of objective obj and applies the cutoff it implies.
    void incumbent(double obj) {
        int stored = 0;
        ASSERT_EQ(store_pool_point(search, {0.0, 1.0, 0.0, 0.0}, obj, &stored, created->work()), 0);
        ASSERT_EQ(stored, 1);
        ASSERT_EQ(mip_apply_pool_cutoff(search, created->work()), 0);
    }
    int check() { return mip_check_status(search, created->work()); }

    std::unique_ptr<PresolvedMip> mip;
    std::unique_ptr<CreatedSearch> created;
    MipSearch *search = nullptr;
    ParamValues *pv = nullptr;
};

TEST_F(MipCheckStatus, GoesOnWithoutSolutionOrLimit) {
    make();
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(mip_check_improve_start(search, created->work()), 1);
    EXPECT_EQ(mip_check_soft_limits(search, created->work()), 1);
}

// NodeLimit 0 stops once the root relaxation was solved; 0.5 acts as 1.
TEST_F(MipCheckStatus, NodeLimitZeroAndAHalf) {
    make();
    pv->NodeLimit = 0.0;
    EXPECT_EQ(check(), 1);
    search->root.root_lp_status = KSM_OPTIMAL;
    EXPECT_EQ(check(), KSM_NODE_LIMIT);
    search->root.root_lp_status = -1;
    search->nodes.explored_nodes = 1.0;
    EXPECT_EQ(check(), KSM_NODE_LIMIT);
    pv->NodeLimit = 0.5;
    search->nodes.explored_nodes = 0.0;
    EXPECT_EQ(check(), 1);
    search->nodes.explored_nodes = 1.0;
    EXPECT_EQ(check(), KSM_NODE_LIMIT);
}

// An incumbent exactly at BestObjStop, or a bound exactly at BestBdStop,
// stops the search.
TEST_F(MipCheckStatus, ObjectiveStopsWithTheirSlack) {
    make();
    pv->MIPGap = 0.0;
    pv->MIPGapAbs = 0.0;
    pv->BestBdStop = -12.0;
    EXPECT_EQ(check(), KSM_USER_OBJ_LIMIT);
    pv->BestBdStop = -12.0 + 1e-9;
    EXPECT_EQ(check(), 1);
    pv->BestBdStop = 1e100;
    incumbent(-4.0);
    pv->BestObjStop = -4.0;
    EXPECT_EQ(check(), KSM_USER_OBJ_LIMIT);
    pv->BestObjStop = -4.0 - 1e-9;
    EXPECT_EQ(check(), 1);
}

// With an incumbent at -4 and the bound at -4.5: the absolute or the
// relative tolerance ends the search when it is wide enough, and with
// both at 0 only the bound reaching the cutoff does.
TEST_F(MipCheckStatus, GapTolerances) {
    make();
    // The tolerances alone: an objective without a step (the analyses give
    // this model's integer objective the step that would round the bound).
    search->objective.objective_step = 0.0;
    search->parts.solution_pool->settings.objective_step = 0.0;
    incumbent(-4.0);
    mip_raise_best_bound(search, -4.5);
    struct Case {
        double gap, gap_abs;
        int status;
    };
    const Case cases[] = {
        {0.0, 0.0, 1},
        {0.0, 0.6, KSM_OPTIMAL},
        {0.0, 0.5, 1},  // strict
        {0.2, 0.0, KSM_OPTIMAL},
        {0.1, 0.0, 1},
        {1e-4, 1e-10, 1},
    };
    for (const Case &c : cases) {
        pv->MIPGap = c.gap;
        pv->MIPGapAbs = c.gap_abs;
        EXPECT_EQ(check(), c.status) << c.gap << " " << c.gap_abs;
    }
    pv->MIPGap = 0.0;
    pv->MIPGapAbs = 0.0;
    mip_raise_best_bound(search, -4.0);
    EXPECT_EQ(check(), KSM_OPTIMAL);
}

// An infeasible search domain ends the search: optimal with an incumbent,
// infeasible without.
TEST_F(MipCheckStatus, InfeasibleDomain) {
    make();
    ASSERT_EQ(change_node_bound(search, 1, '>', 2.0, created->work()), 0);
    EXPECT_EQ(check(), KSM_INFEASIBLE);
    incumbent(-4.0);
    EXPECT_EQ(check(), KSM_OPTIMAL);
}

TEST_F(MipCheckStatus, SolutionLimitAndASettledStatus) {
    make();
    pv->SolutionLimit = 1;
    EXPECT_EQ(check(), 1);
    incumbent(-4.0);
    EXPECT_EQ(check(), KSM_SOLUTION_LIMIT);
    search->header.status = KSM_TIME_LIMIT;
    EXPECT_EQ(check(), KSM_TIME_LIMIT);
    EXPECT_EQ(mip_check_improve_start(search, created->work()), KSM_TIME_LIMIT);
}

// The improvement start by work counts only once there is an incumbent.
TEST_F(MipCheckStatus, ImprovementStartNeedsAnIncumbent) {
    make();
    pv->ImproveStartWork = 1e-9;
    created->work()->work = 10.0;
    EXPECT_EQ(mip_check_improve_start(search, created->work()), 1);
    incumbent(-4.0);
    EXPECT_EQ(mip_check_improve_start(search, created->work()), MIP_IMPROVE_START);
}

// Node relaxations go to OptimalityTol 1e-9 once the gap is within the
// given tolerance, for the workers taking part that have one.
TEST_F(MipCheckStatus, TighteningTheNodeRelaxationTolerance) {
    make();
    KSMmodel *lp = nullptr;
    ASSERT_EQ(load_small_mip(KSMgetenv(mip->model()), "relaxation", 4, 3, &lp), 0);
    NodeRelaxation relaxation;
    relaxation.lp_model = lp;
    ASSERT_GE(search->header.worker_slots, 1);
    MipWorker &worker = search->header.workers[0];
    worker.parts.relaxation = &relaxation;
    worker.thread.active = 1;
    const double tol = lp->env->pv.OptimalityTol;
    const Env *env = search->header.env;
    // No incumbent: nothing to close.
    mip_tighten_node_lp_tolerance(env, search, 0.5);
    EXPECT_EQ(lp->env->pv.OptimalityTol, tol);
    incumbent(-4.0);
    mip_raise_best_bound(search, -4.5);  // gap 0.5 absolute, 0.125 relative
    const double not_enough[] = {0.1, 1e-9, 1e-10};
    for (double t : not_enough) {
        mip_tighten_node_lp_tolerance(env, search, t);
        EXPECT_EQ(lp->env->pv.OptimalityTol, tol) << t;
    }
    worker.thread.active = 0;
    mip_tighten_node_lp_tolerance(env, search, 0.2);
    EXPECT_EQ(lp->env->pv.OptimalityTol, tol);
    worker.thread.active = 1;
    mip_tighten_node_lp_tolerance(env, search, 0.2);
    EXPECT_EQ(lp->env->pv.OptimalityTol, 1e-9);
    // The absolute gap alone suffices too.
    lp->env->pv.OptimalityTol = tol;
    search->header.env->pv.MIPGap = 0.9;
    mip_tighten_node_lp_tolerance(env, search, 0.5);
    EXPECT_EQ(lp->env->pv.OptimalityTol, 1e-9);
    worker.parts.relaxation = nullptr;
    KSMfreemodel(lp);
}

}  // namespace
