// The heuristic dispatcher: its budgets, gates and statistics, the
// improvement arm choice, the forced list, the NoRel share and the MinRel
// request, on searches made over a small model without root processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "heuristics/dispatch_context.h"
#include "heuristics/heuristic_dispatch.h"
#include "heuristics/heuristic_rows.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/mip_answer_check.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/solution_pool.h"
#include "mip/search_builder.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

// The caller's side of one dispatcher call: Timers at zero, an empty
// statistics block and fresh outcome values.
struct DispatchCaller {
    Timer search_timers[MIP_PHASE_TIMERS];
    Timer heuristic_timers[MIP_HEURISTIC_TIMERS];
    std::vector<double> counters = std::vector<double>(MIP_STAT_SLOTS, 0.0);
    int32_t rins_adjust = 0;
    int32_t improve_runs = 0;
    double improve_log_sum = 0.0;
    int32_t enable[4] = {1, 1, 1, 1};

    NodeRelaxation *relaxation = nullptr;  // the caller's, lent

    explicit DispatchCaller(NodeRelaxation *lent = nullptr) : relaxation(lent) {
        for (Timer &t : search_timers) timer_init(&t, 0);
        for (Timer &t : heuristic_timers) timer_init(&t, 0);
    }
    int run(MipSearch *, MipNode *node, MipWorker *worker, double nodes, int32_t final_root,
            WorkCounter *work) {
        return run_node_heuristics(node, worker, relaxation, nodes, 0.0, final_root, &rins_adjust,
                                   enable, &improve_runs, &improve_log_sum, search_timers,
                                   heuristic_timers, counters.data(), work);
    }
    double calls(int32_t source) const { return counters[MIP_STAT_HEUR_CALLS + source]; }
    bool untouched() const {
        for (const Timer &t : search_timers)
            if (t.value != 0.0 || t.running != 0) return false;
        for (const Timer &t : heuristic_timers)
            if (t.value != 0.0 || t.running != 0) return false;
        for (double v : counters)
            if (v != 0.0) return false;
        return true;
    }
};

class HeuristicDispatch : public CreatedSearchTest {
protected:
    void SetUp() override {
        CreatedSearchTest::SetUp();
        ASSERT_EQ(node_relaxation_create(search, 1, &relaxation, 0, created->work()), 0);
        // The cases count calls on a model where only the hail-mary
        // heuristic finds a point.  The conditional objective bounds that
        // creation records would lead the lurking-bound heuristic to one
        // too; they are kept aside (see LurkingBoundFollowsTheRecords).
        ImplicationStore *store = search->parts.implications->store;
        const int32_t n = store->ncols + store->nrows;
        recorded.assign(store->cond_bound.data(), store->cond_bound.data() + n);
        for (int32_t e = 0; e < n; e++) store->cond_bound[e] = -1e100;
    }
    void TearDown() override {
        if (search != nullptr) node_relaxation_free(search->header.env, &relaxation);
        CreatedSearchTest::TearDown();
    }
    NodeRelaxation *relaxation = nullptr;
    std::vector<double> recorded;  // the conditional bounds of creation
    Env *search_env() { return search->header.env; }
    MipNode *root_node() { return search->root.root_node; }
};

TEST_F(HeuristicDispatch, HeuristicsZeroReturnsBeforeAnyTimerIsTouched) {
    ASSERT_NE(root_node(), nullptr);
    // The dispatcher reads the search's heuristic level.
    search->settings.heuristic.heuristics = 0.0;
    DispatchCaller zero(relaxation);
    EXPECT_EQ(zero.run(search, root_node(), nullptr, 0.0, 1, created->work()), 0);
    EXPECT_TRUE(zero.untouched());
    // With heuristics on, the same call runs and charges them, and leaves
    // no Timer running.
    search->settings.heuristic.heuristics = 0.05;
    DispatchCaller on(relaxation);
    EXPECT_EQ(on.run(search, root_node(), nullptr, 0.0, 1, created->work()), 0);
    EXPECT_FALSE(on.untouched());
    EXPECT_EQ(on.calls(6), 1.0);
    // Round-and-repair runs as an early step and, at n = 0, in the loop.
    EXPECT_EQ(on.calls(7), 2.0);
    EXPECT_EQ(on.calls(15), 1.0);
    EXPECT_GT(on.search_timers[MIP_TIMER_NO_INCUMBENT_HEUR].value, 0.0);
    for (const Timer &t : on.search_timers) EXPECT_EQ(t.running, 0);
    for (const Timer &t : on.heuristic_timers) EXPECT_EQ(t.running, 0);
}

TEST_F(HeuristicDispatch, EveryChargedCallIsCountedAndNoneSucceedsWithoutASolution) {
    search_env()->pv.KEST_PAR_FORCEHEUR = -1;
    DispatchCaller caller(relaxation);
    ASSERT_EQ(caller.run(search, root_node(), nullptr, 0.0, 1, created->work()), 0);
    double successes = 0.0;
    for (int32_t k = 0; k < MIP_HEURISTIC_TIMERS; k++) {
        SCOPED_TRACE(k);
        // A counted call ran under its Timer (a start and stop adds work),
        // and a success is a counted call that found a solution.
        if (caller.calls(k) > 0.0) {
            EXPECT_GT(caller.heuristic_timers[k].value, 0.0);
        }
        EXPECT_LE(caller.counters[MIP_STAT_HEUR_SUCCESSES + k], caller.calls(k));
        successes += caller.counters[MIP_STAT_HEUR_SUCCESSES + k];
    }
    // The hail-mary heuristic's presolve settles this small model: its
    // point is the one solution found but for those of the local
    // improvement of the incumbent.
    EXPECT_EQ(caller.counters[MIP_STAT_HEUR_SUCCESSES + int32_t{SOL_SRC_HAILMARY}], 1.0);
    const double improved =
        caller.counters[MIP_STAT_HEUR_SUCCESSES + int32_t{SOL_SRC_LOCAL_REPAIR}];
    EXPECT_EQ(successes, 1.0 + improved);
    EXPECT_EQ(mip_solutions_found(search), successes);
    // The forced list ran at the root's last call.
    for (const int32_t k : {8, 9, 10, 12, 14, 15, 16, 19, 20, 21, 22, 37, 38, 55})
        EXPECT_GE(caller.calls(k), 1.0) << k;
}

// With the conditional objective bounds creation records, the forced
// lurking-bound heuristic imposes the sides they name and finds a point of
// the model, which is feasible there.
TEST_F(HeuristicDispatch, LurkingBoundFollowsTheRecords) {
    ImplicationStore *store = search->parts.implications->store;
    int32_t sides = 0;
    for (size_t e = 0; e < recorded.size(); e++) {
        store->cond_bound[e] = recorded[e];
        if (recorded[e] > -1e100) sides++;
    }
    ASSERT_GT(sides, 0);
    Env *e = search_env();
    e->pv.KEST_PAR_FORCEHEUR = -1;
    e->pv.KEST_PAR_HAILMARY = 0;
    DispatchCaller caller(relaxation);
    ASSERT_EQ(caller.run(search, root_node(), nullptr, 0.0, 1, created->work()), 0);
    EXPECT_EQ(caller.counters[MIP_STAT_HEUR_SUCCESSES + int32_t{SOL_SRC_LURKING_BOUND}], 1.0);
    const SolutionPool *pool = search->parts.solution_pool;
    ASSERT_NE(pool, nullptr);
    ASSERT_GT(pool->count, 0);
    const PoolSolution *sol = pool->entries[0].solution;
    ASSERT_NE(sol, nullptr);
    std::vector<double> x(4, 0.0);
    if (sol->x != nullptr) x.assign(sol->x, sol->x + 4);
    else
        for (int32_t k = 0; k < sol->nnz; k++) x[sol->indices[k]] = sol->values[k];
    MipPointViolations v;
    ASSERT_EQ(mip_point_violations(mip->model(), x, &v), 0);
    EXPECT_LE(std::max({v.bound, v.row, v.integrality}), 1e-9);
    e->pv.KEST_PAR_HAILMARY = 1;
}

TEST_F(HeuristicDispatch, QuickDiveAtTheDefaultStopsTheLoopAtItsFirstId) {
    ASSERT_EQ(search_env()->pv.Heuristics, 0.05);
    // The hail-mary heuristic would settle this model at the root's last
    // call, and the cases after it would see a cutoff.
    search_env()->pv.KEST_PAR_HAILMARY = 0;
    struct Case {
        int32_t quick_dive, final_root;
        double shift, rounding, greedy, repair, dives, range;
    };
    // Sources 15, 8, 16, 7 (an early step and the loop's), 19 to 21, 37.
    const Case cases[] = {
        {0, 0, 1, 1, 1, 2, 0, 0},
        {0, 1, 1, 1, 1, 2, 1, 1},
        {1, 0, 0, 0, 0, 1, 0, 0},
        // At the root's last call without a cutoff the dives go on.
        {1, 1, 0, 0, 0, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quick_dive * 10 + c.final_root);
        search->heuristics.quick_dive = c.quick_dive;
        DispatchCaller caller(relaxation);
        ASSERT_EQ(caller.run(search, root_node(), nullptr, 0.0, c.final_root, created->work()), 0);
        EXPECT_EQ(caller.calls(15), c.shift);
        EXPECT_EQ(caller.calls(8), c.rounding);
        EXPECT_EQ(caller.calls(16), c.greedy);
        EXPECT_EQ(caller.calls(7), c.repair);
        for (const int32_t k : {19, 20, 21}) EXPECT_EQ(caller.calls(k), c.dives) << k;
        EXPECT_EQ(caller.calls(37), c.range);
    }
    search->heuristics.quick_dive = 0;
    search_env()->pv.KEST_PAR_HAILMARY = 1;
}

TEST_F(HeuristicDispatch, RootStepsRunOnlyOnTheRootsLastCall) {
    Env *e = search_env();
    e->pv.KEST_PAR_LURKBDHEUR = 1;
    e->pv.KEST_PAR_FEASJUMP = 1;
    ASSERT_NE(e->pv.KEST_PAR_INT2BINNODES, 0);
    ASSERT_NE(e->pv.PumpPasses, 0);
    ASSERT_NE(e->pv.KEST_PAR_HAILMARY, 0);
    const int32_t sources[] = {SOL_SRC_ESTIMATE_FIX, SOL_SRC_HAILMARY, SOL_SRC_LP_INTEGRAL_FIX,
                               SOL_SRC_INT2BIN,      SOL_SRC_LURKING_BOUND, SOL_SRC_FEAS_JUMP,
                               SOL_SRC_PUMP};
    struct Case {
        int32_t final_root;
        double calls, pump, pump_runs;
    };
    // The pump runs once per optimization.  The hail-mary heuristic's
    // presolve settles this model, and its point would give the cases
    // after it a cutoff: it is off for them and checked after them.
    const Case cases[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 0, 1}};
    e->pv.KEST_PAR_HAILMARY = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.final_root);
        DispatchCaller caller(relaxation);
        ASSERT_EQ(caller.run(search, root_node(), nullptr, 0.0, c.final_root, created->work()), 0);
        for (const int32_t k : sources) {
            if (k == SOL_SRC_HAILMARY) {
                EXPECT_EQ(caller.calls(k), 0.0);
            } else if (k != SOL_SRC_PUMP) {
                EXPECT_EQ(caller.calls(k), c.calls) << k;
            }
        }
        EXPECT_EQ(caller.calls(SOL_SRC_PUMP), c.pump);
        EXPECT_EQ(search->heuristics.pump_runs, c.pump_runs);
    }
    // The hail-mary heuristic at the root: only on its last call, and only
    // while there is no cutoff, which its own point then gives.
    e->pv.KEST_PAR_HAILMARY = 1;
    ASSERT_GE(current_cutoff(nullptr, search), 5e99);
    for (const Case &c : {Case{0, 0, 0, 1}, Case{1, 1, 0, 1}, Case{1, 0, 0, 1}}) {
        SCOPED_TRACE(c.final_root);
        DispatchCaller caller(relaxation);
        ASSERT_EQ(caller.run(search, root_node(), nullptr, 0.0, c.final_root, created->work()), 0);
        EXPECT_EQ(caller.calls(SOL_SRC_HAILMARY), c.calls);
    }
    EXPECT_LT(current_cutoff(nullptr, search), 5e99);
}

// The slam heuristic is switched on only in the environment of the
// background feasibility job, whose solve runs at sub-solve level 1: it
// runs there at the root's last call (under the pump's source, with the
// pump off), and not without its switch.
TEST_F(HeuristicDispatch, SlamRunsInTheBackgroundJobsEnvironment) {
    Env *e = search_env();
    e->pv.PumpPasses = 0;
    e->pv.KEST_PAR_HAILMARY = 0;
    const int32_t level = e->context.sub_solve_level;
    struct Case {
        int32_t slam, level;
        double calls;
    };
    for (const Case &c : {Case{1, 1, 1}, Case{1, 0, 1}, Case{-1, 1, 0}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.slam * 10 + c.level);
        e->pv.KEST_PAR_SLAMHEUR = c.slam;
        e->context.sub_solve_level = c.level;
        DispatchCaller caller(relaxation);
        const int rc = caller.run(search, root_node(), nullptr, 0.0, 1, created->work());
        e->context.sub_solve_level = level;
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(caller.calls(SOL_SRC_PUMP), c.calls);
    }
    e->pv.KEST_PAR_SLAMHEUR = -1;
    e->pv.KEST_PAR_HAILMARY = 1;
    e->pv.PumpPasses = -1;
}

TEST_F(HeuristicDispatch, NodeCountSchedulesOfTheLateSteps) {
    Env *e = search_env();
    e->pv.KEST_PAR_GREEDYHEUR = 3;
    e->pv.KEST_PAR_FIXEDCHARGE = 1;
    search->heuristics.fixed_charge = 1;
    MipNode *node = root_node();
    struct Case {
        int32_t at_root;
        double nodes, greedy, fixed_charge;
    };
    const Case cases[] = {
        // The root runs the greedy step (and the loop's greedy run); the
        // fixed-charge step never runs there.
        {1, 0, 2, 0},
        {0, 0, 1, 1},  // n = 0 at a node
        {0, 2, 0, 1},  // even, up to 600 nodes
        {0, 3, 1, 0},  // 3 mod 3 = 0; odd
        {0, 5, 0, 0},
        {0, 6, 1, 1},
        {0, 58, 0, 1},
        {0, 609, 1, 1},  // above 600: every 29th (609 = 21 * 29)
        {0, 610, 0, 0},
        {0, 29 * 22, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nodes);
        SCOPED_TRACE(c.at_root);
        // The loop's own greedy run at nodes with n mod 11 = 7 stays out of
        // the cases.
        ASSERT_NE(static_cast<int64_t>(c.nodes) % 11, 7);
        search->root.root_node = c.at_root ? node : nullptr;
        DispatchCaller caller(relaxation);
        ASSERT_EQ(caller.run(search, node, nullptr, c.nodes, 0, created->work()), 0);
        EXPECT_EQ(caller.calls(SOL_SRC_GREEDY_FIXING), c.greedy);
        EXPECT_EQ(caller.calls(SOL_SRC_FIXED_CHARGE), c.fixed_charge);
    }
    search->root.root_node = node;
}

TEST_F(HeuristicDispatch, StopTestBoundsAWorkersPhaseWork) {
    MipWorker worker;
    worker.thread.search = search;
    struct Case {
        int32_t in_phase;
        double budget, extra_work;
        int expected;
    };
    const Case cases[] = {
        {0, 0.0, 1e9, 0},           // outside a phase the budget does not apply
        {1, 1e100, 1e9, 0},         // no budget
        {1, 0.0, 1e7, 0},           // at the budget plus the allowance
        {1, 0.0, 2e7, 1},
        {1, 5e7, 5e7 + 1e7 + 1.0, 1},
        {1, 5e7, 5e7, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extra_work);
        SCOPED_TRACE(c.budget);
        SCOPED_TRACE(c.in_phase);
        for (int32_t k = 0; k < MIP_PHASE_TIMERS; k++)
            worker.work.timers.phase[k] = search->timing.timers.phase[k];
        worker.work.timers.phase[0].value += c.extra_work;
        worker.phase.work_budget = c.budget;
        search->header.in_parallel_phase = c.in_phase;
        EXPECT_EQ(heuristic_stop_test(search, &worker, created->work()), c.expected);
        search->header.in_parallel_phase = 0;
    }
    EXPECT_EQ(heuristic_stop_test(search, nullptr, created->work()), 0);
    // A search that ended stops the heuristics.
    search->header.status = KSM_INTERRUPTED;
    EXPECT_EQ(heuristic_stop_test(search, nullptr, created->work()), 1);
    search->header.status = 1;
}

TEST_F(HeuristicDispatch, SpentBudgetEndsTheLoopButNotTheSchedule) {
    search_env()->pv.KEST_PAR_GREEDYHEUR = 1;
    MipNode *node = root_node();
    search->root.root_node = nullptr;  // a node that is not the root, n = 0
    struct Case {
        double heuristic_work;  // of main Timer 4 before the call
        double shift, repair;
    };
    // With Timer 4 far beyond the base budget the loop runs none of its
    // ids; the early steps and the late schedule run either way.
    const Case cases[] = {{0.0, 1, 2}, {1e9, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.heuristic_work);
        DispatchCaller caller(relaxation);
        caller.search_timers[MIP_TIMER_NO_INCUMBENT_HEUR].value = c.heuristic_work;
        ASSERT_EQ(caller.run(search, node, nullptr, 0.0, 0, created->work()), 0);
        EXPECT_EQ(caller.calls(15), c.shift);
        EXPECT_EQ(caller.calls(7), c.repair);
        EXPECT_EQ(caller.calls(6), 1.0);
        EXPECT_EQ(caller.calls(SOL_SRC_GREEDY_FIXING), 1.0);
        EXPECT_EQ(caller.search_timers[MIP_TIMER_NO_INCUMBENT_HEUR].running, 0);
    }
    search->root.root_node = node;
}

TEST_F(HeuristicDispatch, ForcedRinsDiveRunsWithAPoint) {
    int stored = 0;
    ASSERT_EQ(store_pool_point(search, {0, 0, 0, 0}, 0.0, &stored, created->work()), 0);
    ASSERT_EQ(stored, 1);
    for (const int32_t selector : {18, -1}) {
        SCOPED_TRACE(selector);
        DispatchCaller caller(relaxation);
        double best = 0.0;
        ASSERT_EQ(run_forced_heuristics(root_node(), nullptr, relaxation, selector,
                                        caller.heuristic_timers, caller.counters.data(), &best,
                                        created->work()),
                  0);
        EXPECT_EQ(caller.calls(18), 1.0);
        double total = 0.0;
        for (int32_t k = 0; k < MIP_HEURISTIC_TIMERS; k++) total += caller.calls(k);
        // The whole list is fifteen heuristics; RINS follows only when one
        // of them found a solution.
        EXPECT_EQ(total, selector == -1 ? 15.0 : 1.0);
        EXPECT_EQ(caller.calls(SOL_SRC_RINS), 0.0);
    }
}

TEST_F(HeuristicDispatch, LpPointFixingChoosesItsSource) {
    ModelData *data = search->header.model->data;
    const int32_t bilinear = data->num_bilinear;
    data->num_bilinear = 1;  // product-term rows make the step eligible
    MipNode *node = root_node();
    MipNodeRecord *rec = node->record;
    MipWorker worker;
    worker.thread.search = search;
    struct Case {
        int32_t nlpheur;
        double state;
        int32_t final_root, depth, mark;
        int32_t source;  // 0: none runs
    };
    const Case cases[] = {
        {-1, 0.0, 0, 0, 0, 47},  // the first run at depth 0
        {-1, 1.0, 1, 0, 0, 48},  // the root's last call
        {-1, 1.0, 0, 2, 0, 50},  // deeper than the mark times the growth factor
        {-1, 1.0, 0, 2, 2, 0},   // 2 is not beyond 2 * 1.1
        {-1, 2e9, 0, 2, 0, 0},   // switched off by its state
        {1, 1.0, 0, 2, 0, 0},    // level 1 runs only the first and the last root call
        {2, 1.0, 0, 2, 0, 0},    // level 2 never runs the deep source
        {3, 1.0, 0, 3, 1, 50},
        {0, 0.0, 0, 0, 0, 0},    // off
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nlpheur * 1000 + c.depth * 10 + c.mark);
        search_env()->pv.NLPHeur = c.nlpheur;
        rec->depth = c.depth;
        rec->heuristic_depth_mark = c.mark;
        DispatchCaller caller(relaxation);
        caller.counters[MIP_STAT_LP_POINT_FIXING_STATE] = c.state;
        // The step alone: the model's product-term count is faked, which
        // the other heuristics would read as rows to work on.
        DispatchCall call{.node = node,
                          .worker = &worker,
                          .relaxation = relaxation,
                          .final_root_call = c.final_root,
                          .rins_adjust = &caller.rins_adjust,
                          .heur_enable = caller.enable,
                          .improve_runs = &caller.improve_runs,
                          .improve_log_sum = &caller.improve_log_sum,
                          .search_timers = caller.search_timers,
                          .heuristic_timers = caller.heuristic_timers,
                          .counters = caller.counters.data(),
                          .work = created->work()};
        dispatch_call_init(&call);
        ASSERT_EQ(lp_point_fixing_step(&call), 0);
        for (const int32_t k : {47, 48, 49, 50}) EXPECT_EQ(caller.calls(k), k == c.source) << k;
        EXPECT_EQ(caller.search_timers[10].value > 0.0, c.source != 0);
    }
    rec->depth = 0;
    rec->heuristic_depth_mark = 0;
    data->num_bilinear = bilinear;
}

TEST_F(HeuristicDispatch, RinsAndImprovementSchedules) {
    MipNode *node = root_node();
    struct Case {
        int point;
        int32_t at_root, root_round, rins;
        double nodes;
        int32_t enable[4];
        double rins_calls, improvement_calls;
    };
    const Case cases[] = {
        // The root: mode 1 at even root rounds, mode 0 on a small model,
        // the improvement heuristic at odd positive rounds.
        {0, 1, 1, -1, 0, {1, 1, 1, 1}, 0, 0},  // no point yet
        {1, 1, 0, -1, 0, {1, 1, 1, 1}, 2, 0},
        {1, 1, 1, -1, 0, {1, 1, 1, 1}, 1, 1},
        {1, 1, 0, -1, 0, {0, 1, 1, 1}, 1, 0},
        {1, 1, 2, -1, 0, {1, 0, 1, 0}, 1, 0},
        {1, 1, 3, -1, 0, {1, 1, 1, 0}, 1, 0},
        {1, 1, 1, 0, 0, {1, 1, 1, 1}, 0, 0},   // RINS 0
        // Nodes: mode 1 once 54 nodes passed its event, the improvement
        // heuristic once 52 did; RINS r at every r-th node.
        {1, 0, 0, -1, 54, {1, 1, 1, 1}, 1, 1},
        {1, 0, 0, -1, 53, {1, 1, 1, 1}, 0, 1},
        {1, 0, 0, -1, 51, {1, 1, 1, 1}, 0, 0},
        {1, 0, 0, 10, 20, {1, 1, 1, 1}, 1, 0},
        {1, 0, 0, 10, 25, {1, 1, 1, 1}, 0, 0},
        {1, 0, 0, 10, 60, {1, 0, 1, 1}, 1, 1},
    };
    int stored = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nodes);
        SCOPED_TRACE(c.root_round);
        SCOPED_TRACE(c.at_root);
        // The point, once stored, stays: the case without one comes first.
        if (c.point && mip_has_any_point(search) == 0) {
            ASSERT_EQ(store_pool_point(search, {0, 0, 0, 0}, 0.0, &stored, created->work()), 0);
            ASSERT_EQ(stored, 1);
        }
        ASSERT_EQ(mip_has_any_point(search), c.point);
        search_env()->pv.RINS = c.rins;
        search->root.root_round = c.root_round;
        search->root.root_node = c.at_root ? node : nullptr;
        DispatchCaller caller(relaxation);
        for (int k = 0; k < 4; k++) caller.enable[k] = c.enable[k];
        ASSERT_EQ(caller.run(search, node, nullptr, c.nodes, 0, created->work()), 0);
        EXPECT_EQ(caller.calls(SOL_SRC_RINS), c.rins_calls);
        EXPECT_EQ(caller.calls(39), c.improvement_calls);
        EXPECT_EQ(caller.search_timers[9].value > 0.0, c.improvement_calls > 0);
    }
    search->root.root_node = node;
    search->root.root_round = 0;
    search_env()->pv.RINS = -1;
}

// The root's last call on a search with (almost) no integer columns,
// where the extended budget is 0: RINS mode 0 runs there for a search with
// a few integer columns, never for one without any (nothing to count its
// share in), which keeps the budget rule of the other searches.
TEST_F(HeuristicDispatch, RootFinalRinsNeedsIntegerColumns) {
    MipNode *node = root_node();
    ASSERT_NE(node, nullptr);
    int stored = 0;
    ASSERT_EQ(store_pool_point(search, {0, 0, 0, 0}, 0.0, &stored, created->work()), 0);
    ASSERT_EQ(stored, 1);
    ModelData *data = search->header.model->data;
    const int32_t ints = data->num_int_vars;
    ASSERT_GT(ints, 0);
    search->root.root_round = 1;  // an odd round: no mode 1 run
    struct Case {
        int32_t num_int_vars;
        double rins_calls;
    };
    // Every column integer: the extended budget holds the row's run.
    const Case cases[] = {{ints, 1}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.num_int_vars);
        data->num_int_vars = c.num_int_vars;
        DispatchCaller caller(relaxation);
        ASSERT_EQ(caller.run(search, node, nullptr, 0.0, 1, created->work()), 0);
        EXPECT_EQ(caller.calls(SOL_SRC_RINS), c.rins_calls);
    }
    data->num_int_vars = ints;
    search->root.root_round = 0;
}

TEST(HeuristicBudgets, RootFactorComesFromTheNearestSizePrototype) {
    struct Case {
        double vars, rows, factor;
    };
    const Case cases[] = {
        {800, 800, 1},          // nearest (783, 796)
        {13205, 6255, 2},       // halfway between (3910, 1810) and (22500, 10700): the later
        {45700, 23250, 3},      // halfway between (22500, 10700) and (68900, 35800)
        {3910, 1810, 1},        {22500, 10700, 2}, {1e7, 1e7, 3}, {0, 0, 1},
        {20000, 9000, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(heuristic_root_size_factor(c.vars, c.rows), c.factor) << c.vars << " " << c.rows;
}

HeuristicBudgetInputs node_inputs(double H) {
    HeuristicBudgetInputs in;
    in.heuristics = H;
    in.t = 1e8;
    in.heur = 1e6;
    in.nodes = 50;
    in.num_vars = 100;
    in.num_int_vars = 100;
    in.num_constrs = 50;
    return in;
}

TEST(HeuristicBudgets, QuickDiveAtTheDefaultSettingGivesNoBudget) {
    for (const int32_t root : {0, 1}) {
        HeuristicBudgetInputs in = node_inputs(0.05);
        in.root = root;
        in.quick_dive = 1;
        double B = -1, E = -1;
        heuristic_work_budgets(&in, nullptr, nullptr, &B, &E);
        EXPECT_EQ(B, 0.0);
        EXPECT_EQ(E, 0.0);
        // The same without quick dive, or with another Heuristics value,
        // has budgets.
        in.quick_dive = 0;
        heuristic_work_budgets(&in, nullptr, nullptr, &B, &E);
        EXPECT_GT(B, 0.0);
        in.quick_dive = 1;
        in.heuristics = 0.06;
        heuristic_work_budgets(&in, nullptr, nullptr, &B, &E);
        EXPECT_GT(B, 0.0);
    }
}

TEST(HeuristicBudgets, FactorsAndBudgetsFollowTheirRules) {
    double low = 0, high = 0, B = 0, E = 0;
    // The root: factor times the multiplier times H, plus the constant.
    HeuristicBudgetInputs root = node_inputs(0.5);
    root.root = 1;
    root.num_vars = 800;
    root.num_constrs = 800;
    root.root_multiplier = 2.0;
    heuristic_work_budgets(&root, &low, &high, &B, &E);
    EXPECT_DOUBLE_EQ(low, 1.0);
    EXPECT_DOUBLE_EQ(high, 1.0);
    EXPECT_DOUBLE_EQ(B, 1e8 + 1e7);
    root.level = 1;  // inside a sub-MIP the constant is smaller
    heuristic_work_budgets(&root, &low, &high, &B, &E);
    EXPECT_DOUBLE_EQ(B, 1e8 + 1e5);
    // H >= 0.25 at a node: low H/2, high H less the heuristic share.
    HeuristicBudgetInputs big = node_inputs(0.5);
    heuristic_work_budgets(&big, &low, &high, &B, &E);
    EXPECT_DOUBLE_EQ(low, 0.25);
    EXPECT_DOUBLE_EQ(high, 0.49);
    EXPECT_DOUBLE_EQ(B, 0.25 * 1e8 + 1e7);
    EXPECT_DOUBLE_EQ(E, 0.49 * 1e8 + 1e7);
    // H < 0.25: by the share of the gap the bound has closed.
    struct GapCase {
        double bound, since, low, high;
    };
    const GapCase gaps[] = {
        {0.5, 1e100, 0.1, 0.4},    // r = 0.005
        {3.0, 1e100, 0.1, 0.2},    // r = 0.03
        {7.0, 1e100, 0.1, 0.1},    // r = 0.07
        {50.0, 1e100, 0.05, 0.05},  // r = 0.5, no recent solution
        {50.0, 100.0, 0.05, 0.1},   // recent solution: + 0.05 min(1, 10000 / 50)
    };
    for (const GapCase &g : gaps) {
        HeuristicBudgetInputs in = node_inputs(0.1);
        in.root_bound = 0.0;
        in.cutoff = 100.0;
        in.bound = g.bound;
        in.since = g.since;
        heuristic_work_budgets(&in, &low, &high, &B, &E);
        EXPECT_DOUBLE_EQ(low, g.low) << g.bound;
        EXPECT_DOUBLE_EQ(high, g.high) << g.bound;
    }
}

TEST(HeuristicBudgets, FewIntegerColumnsCutTheExtendedBudget) {
    HeuristicBudgetInputs in = node_inputs(0.5);
    in.num_vars = 1000;
    in.num_int_vars = 9;  // below 1%
    in.workers = 4;
    double full = 0, B = 0, E = 0;
    in.nodes_dealt = 7;  // fewer than twice the workers
    heuristic_work_budgets(&in, nullptr, nullptr, &B, &E);
    EXPECT_EQ(E, 0.0);
    EXPECT_GT(B, 0.0);
    in.nodes_dealt = 8;
    heuristic_work_budgets(&in, nullptr, nullptr, &B, &E);
    HeuristicBudgetInputs many = in;
    many.num_int_vars = 10;  // exactly 1%: no cut
    heuristic_work_budgets(&many, nullptr, nullptr, nullptr, &full);
    EXPECT_GT(full, 0.0);
    EXPECT_DOUBLE_EQ(E, 0.1 * full);
}

TEST(HeuristicArm, FirstUncalledArmThenTheBestScore) {
    const double s1[3] = {1, 0, 4}, c1[3] = {2, 0, 5};
    EXPECT_EQ(select_improvement_arm(3, s1, c1), 1);
    const double s0[3] = {0, 0, 0}, c0[3] = {0, 0, 0};
    EXPECT_EQ(select_improvement_arm(3, s0, c0), 0);
    // With every arm called, the choice has the largest score, the first
    // of equal ones.
    uint64_t state = 12345;
    for (int trial = 0; trial < 200; trial++) {
        const int32_t m = trial % 2 == 0 ? 3 : 6;
        double s[6], c[6];
        for (int32_t i = 0; i < m; i++) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            c[i] = 1.0 + static_cast<double>((state >> 33) % 20);
            s[i] = static_cast<double>((state >> 20) % static_cast<uint64_t>(c[i] + 1));
        }
        double total = 0;
        for (int32_t i = 0; i < m; i++) total += c[i];
        const int32_t a = select_improvement_arm(m, s, c);
        ASSERT_GE(a, 0);
        ASSERT_LT(a, m);
        auto score = [&](int32_t i) {
            return s[i] / c[i] + std::sqrt(2.0 * std::log(total) / c[i]);
        };
        for (int32_t i = 0; i < m; i++) {
            EXPECT_GE(score(a), score(i)) << trial;
            if (i < a) {
                EXPECT_LT(score(i), score(a)) << trial;
            }
        }
    }
    const double equal_s[2] = {1, 1}, equal_c[2] = {2, 2};
    EXPECT_EQ(select_improvement_arm(2, equal_s, equal_c), 0);
}

// The node-count gates of the cost-ordered rows, read from the installed
// rows of that call point by their sources; cs is the RINS dive's skip (its row not due).
struct HeuristicLoopGates {
    int32_t a = 0, bf = 0, cs = 0, g7 = 0, g8 = 0, g16 = 0, g55 = 0, g15 = 0;
    int32_t g19[3] = {};  // the three fix-and-dive rows
};

int row_due_at(int32_t source, uint64_t n, double nodes, int32_t root, int32_t root_final) {
    int32_t count = 0;
    const HeuristicPlugin *rows = heuristic_rows(&count);
    for (int32_t i = 0; i < count; i++)
        if (rows[i].source == source && (rows[i].call_points & HEUR_POINT_COST_ORDERED) != 0)
            return heuristic_node_schedule_due(&rows[i].node_schedule, n, nodes, root,
                                               root_final);
    ADD_FAILURE() << "no row of source " << source;
    return -1;
}

void heuristic_loop_gates(uint64_t n, double nodes, int32_t root, int32_t root_final,
                          HeuristicLoopGates *g) {
    auto due = [&](int32_t source) { return row_due_at(source, n, nodes, root, root_final); };
    g->a = due(SOL_SRC_CARD_TWO_OPT);
    g->bf = due(SOL_SRC_LP_RANGE_FIX);
    g->cs = !due(SOL_SRC_RINS_DIVE);
    g->g7 = due(SOL_SRC_ROUND_REPAIR);
    g->g8 = due(SOL_SRC_LP_ROUND_FIX);
    g->g16 = due(SOL_SRC_GREEDY_FIXING);
    g->g55 = due(SOL_SRC_UNIFORM_BINARY_FIX);
    g->g15 = due(SOL_SRC_SHIFT_REPAIR);
    g->g19[0] = due(SOL_SRC_FIX_DIVE_SWITCHING);
    g->g19[1] = due(SOL_SRC_FIX_DIVE_REDCOST);
    g->g19[2] = due(SOL_SRC_FIX_DIVE_INTEGRAL);
}

TEST(HeuristicLoop, NodeCountGates) {
    HeuristicLoopGates g;
    // The root (n = 0): the shift sub-MIP's and round-and-repair's gates
    // hold, and so do the root gates.
    heuristic_loop_gates(0, 0.0, 1, 0, &g);
    EXPECT_TRUE(g.g15);
    EXPECT_TRUE(g.g7);
    EXPECT_TRUE(g.a);
    EXPECT_TRUE(g.g8);
    EXPECT_TRUE(g.g16);
    EXPECT_TRUE(g.g55);
    EXPECT_FALSE(g.bf);  // only the last root call
    EXPECT_TRUE(g.cs);   // the RINS dive skips the root's first calls
    EXPECT_FALSE(g.g19[0]);
    heuristic_loop_gates(0, 0.0, 1, 1, &g);
    EXPECT_TRUE(g.bf);
    EXPECT_FALSE(g.cs);
    for (int k = 0; k < 3; k++) EXPECT_TRUE(g.g19[k]);
    // Nodes.
    struct Case {
        uint64_t n;
        int a, bf, cs, g7, g8, g16, g55, g15, g19_0, g19_1;
    };
    const Case cases[] = {
        {3, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1},    // 3 mod 93; 3 mod 8 = 3 (source 20)
        {4, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0},    // 4 mod 11 = 4
        {9, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},    // 9 mod 97 = 9; 9 mod 9 = 0 clears the skip
        {18, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},   // 18 mod 11 = 7; 18 mod 9 = 0
        {91, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1},   // 91 mod 91 = 0; 91 mod 8 = 3
        {97, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1},   // 97 mod 97 = 0; 97 mod 94 = 3
        {16, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0},   // 16 mod 11 = 5; 16 mod 8 = 0 (source 19)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        heuristic_loop_gates(c.n, static_cast<double>(c.n), 0, 0, &g);
        EXPECT_EQ(g.a, c.a);
        EXPECT_EQ(g.bf, c.bf);
        EXPECT_EQ(g.cs, c.cs);
        EXPECT_EQ(g.g7, c.g7);
        EXPECT_EQ(g.g8, c.g8);
        EXPECT_EQ(g.g16, c.g16);
        EXPECT_EQ(g.g55, c.g55);
        EXPECT_EQ(g.g15, c.g15);
        EXPECT_EQ(g.g19[0], c.g19_0);
        EXPECT_EQ(g.g19[1], c.g19_1);
    }
    // Beyond 1000 nodes the long periods apply.
    heuristic_loop_gates(979 * 2 + 3, 979 * 2 + 3, 0, 0, &g);
    EXPECT_TRUE(g.a);
    heuristic_loop_gates(1002 * 2, 1002 * 2, 0, 0, &g);
    EXPECT_FALSE(g.cs);
}

TEST(HeuristicResult, OnlyMemoryAndCallbackErrorsPassUp) {
    EXPECT_EQ(heuristic_result_filter(0), 0);
    EXPECT_EQ(heuristic_result_filter(KSM_ERROR_OUT_OF_MEMORY), KSM_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(heuristic_result_filter(KSM_ERROR_CALLBACK), KSM_ERROR_CALLBACK);
    for (const int code : {10002, 10003, 10005, 10010, 10012, 10020, -1, 1})
        EXPECT_EQ(heuristic_result_filter(code), 0) << code;
}

TEST_F(HeuristicDispatch, ForcedSelectors) {
    ASSERT_EQ(mip_has_any_point(search), 0);
    struct Case {
        int32_t selector;
        std::vector<int32_t> ran;
    };
    const Case cases[] = {
        {18, {}},  // the RINS dive needs a point
        {23, {}},  // not on the list
        {38, {38}},
        {8, {8}},
        {21, {21}},
        // The hail-mary heuristic's presolve settles the model, and RINS
        // then runs around its point.
        {-1, {8, 55, 9, 10, 12, 14, 15, 16, 19, 20, 21, 22, 37, 38, SOL_SRC_RINS}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        DispatchCaller caller(relaxation);
        double best = 0.0;
        ASSERT_EQ(run_forced_heuristics(root_node(), nullptr, relaxation, c.selector,
                                        caller.heuristic_timers, caller.counters.data(), &best,
                                        created->work()),
                  0);
        EXPECT_EQ(best < 1e100, c.selector == -1);
        for (int32_t k = 0; k < MIP_HEURISTIC_TIMERS; k++) {
            bool listed = false;
            for (int32_t r : c.ran) listed = listed || r == k;
            EXPECT_EQ(caller.calls(k), listed ? 1.0 : 0.0) << k;
            EXPECT_EQ(caller.heuristic_timers[k].value > 0.0, listed) << k;
        }
    }
}

TEST_F(HeuristicDispatch, InfeasibilityClaimsNeedNoIncumbentAndNoCutoff) {
    EXPECT_EQ(heuristic_infeasibility_sound(search, nullptr), 1);
    MipWorker worker;
    worker.deferred.deferred_best_obj = 10.0;  // a solution queued in this phase
    EXPECT_EQ(heuristic_infeasibility_sound(search, &worker), 0);
    int stored = 0;
    ASSERT_EQ(store_pool_point(search, {0, 0, 0, 0}, 0.0, &stored, created->work()), 0);
    ASSERT_EQ(stored, 1);
    EXPECT_EQ(heuristic_infeasibility_sound(search, nullptr), 0);
}

TEST_F(HeuristicDispatch, AutomaticMinRelLeavesTheEnvironmentAlone) {
    Env *e = search_env();
    ASSERT_EQ(e->pv.MinRelNodes, -1);
    const int32_t focus = e->pv.MIPFocus;
    search->heuristics.minrel_requests = 50000;
    // Another worker leaves the request to the main thread.
    MipWorker other;
    other.thread.index = 1;
    other.thread.search = search;
    DispatchCaller side(relaxation);
    ASSERT_EQ(side.run(search, root_node(), &other, 0.0, 0, created->work()), 0);
    EXPECT_EQ(side.calls(SOL_SRC_MINREL), 0.0);
    EXPECT_EQ(search->heuristics.minrel_requests, 50000);
    EXPECT_EQ(search->heuristics.minrel_granted, 0);
    // The main thread grants it once: the first call runs MinRel with the
    // requested nodes, the next finds no request.
    for (const double expected_calls : {1.0, 0.0}) {
        DispatchCaller main(relaxation);
        ASSERT_EQ(main.run(search, root_node(), nullptr, 0.0, 0, created->work()), 0);
        EXPECT_EQ(main.calls(6), 1.0);
        EXPECT_EQ(main.calls(SOL_SRC_MINREL), expected_calls);
        EXPECT_EQ(search->heuristics.minrel_granted, 50000);
        EXPECT_EQ(search->heuristics.minrel_requests, 0);
        EXPECT_EQ(e->pv.MinRelNodes, -1);
        EXPECT_EQ(e->pv.MIPFocus, focus);
    }
    // A fresh request is granted on top of the first.
    search->heuristics.minrel_requests = 500000;
    DispatchCaller again(relaxation);
    ASSERT_EQ(again.run(search, root_node(), nullptr, 0.0, 0, created->work()), 0);
    EXPECT_EQ(again.calls(SOL_SRC_MINREL), 1.0);
    EXPECT_EQ(search->heuristics.minrel_granted, 550000);
    EXPECT_EQ(e->pv.MinRelNodes, -1);
    EXPECT_EQ(e->pv.MIPFocus, focus);
}

TEST_F(HeuristicDispatch, ImprovementOnlyModeRunsTheImprovementHeuristicAlone) {
    int stored = 0;
    ASSERT_EQ(store_pool_point(search, {0, 0, 0, 0}, 0.0, &stored, created->work()), 0);
    ASSERT_EQ(stored, 1);
    Env *e = search_env();
    e->pv.KEST_PAR_GREEDYHEUR = 1;  // the late schedule's greedy step runs at every node
    // The call is made for a node that is not the search's root.
    MipNode *node = root_node();
    search->root.root_node = nullptr;
    struct Case {
        int32_t focus;
        double improvement, greedy;
    };
    const Case cases[] = {{4, 1.0, 0.0}, {0, 0.0, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.focus);
        e->pv.MIPFocus = c.focus;  // 4 lies outside the public range
        DispatchCaller caller(relaxation);
        caller.enable[3] = 0;  // the late schedule's own improvement step stays off
        EXPECT_EQ(caller.run(search, node, nullptr, 1.0, 0, created->work()), 0);
        EXPECT_EQ(caller.calls(39), c.improvement);
        EXPECT_EQ(caller.counters[MIP_STAT_ARM_CALLS + 0], c.improvement);
        for (int32_t a = 1; a < 6; a++) EXPECT_EQ(caller.counters[MIP_STAT_ARM_CALLS + a], 0.0);
        EXPECT_EQ(caller.calls(SOL_SRC_GREEDY_FIXING), c.greedy);
        EXPECT_EQ(caller.calls(6), 1.0);  // the early steps run in both modes
    }
    e->pv.MIPFocus = 0;
    search->root.root_node = node;
}

TEST(NoRelShare, UpdateRules) {
    struct Case {
        double o, previous, best, avail, s_in, W, at_change, per_solution;
        double s_out;
        int32_t changed;
    };
    const double a = 0.5, b = 0.05, c = 0.1;
    const Case cases[] = {
        {5.0, 10.0, 10.0, 1.0, 0.1, 100, 0, 0, 0.5, 1},      // found, nobody improved
        {1e100, 10.0, 8.0, 1.0, 0.1, 100, 0, 0, 0.05, 1},    // fruitless, others improved
        {5.0, 10.0, 8.0, 1.0, 0.3, 100, 0, 1e9, 0.95 * 0.3 + 0.05 * 0.1, 1},  // decays
        {1e100, 10.0, 10.0, -1.0, 0.05, 100, 0, 50, 0.95 * 0.05 + 0.05 * 0.1, 1},  // grows
        {1e100, 10.0, 10.0, -1.0, 0.05, 100, 0, 200, 0.05, 0},  // too soon to grow
        {1e100, 10.0, 10.0, 1.0, 0.1, 100, 0, 0, 0.1, 0},       // at the target
    };
    for (const Case &k : cases) {
        double s = k.s_in;
        int32_t changed = -1;
        const NoRelShareFigures f{k.o, k.previous, k.best, k.avail, a, b, c, k.W, k.at_change,
                                  k.per_solution};
        norel_share_update(&f, &s, &changed);
        EXPECT_DOUBLE_EQ(s, k.s_out) << k.o << " " << k.s_in;
        EXPECT_EQ(changed, k.changed) << k.o << " " << k.s_in;
    }
}

TEST_F(HeuristicDispatch, NoRelInTheTreeTakesItsShare) {
    Env *e = search_env();
    for (const int32_t off : {0, -1}) {
        e->pv.NoRelTreeHeur = off;
        ASSERT_EQ(run_norel_node_heuristic(e, search, 0, created->work()), 0);
        EXPECT_EQ(search->stats[MIP_STAT_HEUR_CALLS + SOL_SRC_NOREL_TREE], 0.0);
        EXPECT_EQ(search->heuristics.norel_share, 0.0);
    }
    e->pv.NoRelTreeHeur = 1;
    search->timing.timer_total = 100.0;
    ASSERT_EQ(run_norel_node_heuristic(e, search, 0, created->work()), 0);
    // First call: the share starts at the target 0.1, 10 units are
    // available, and the run is charged to the tree source.  A run that
    // found a solution moves the share to its success value 0.5.
    const double found = search->stats[MIP_STAT_HEUR_SUCCESSES + SOL_SRC_NOREL_TREE];
    EXPECT_DOUBLE_EQ(search->heuristics.norel_share, found > 0.0 ? 0.5 : 0.1);
    EXPECT_EQ(search->stats[MIP_STAT_HEUR_CALLS + SOL_SRC_NOREL_TREE], 1.0);
    EXPECT_GT(search->timing.timers.heuristic[SOL_SRC_NOREL_TREE].value, 0.0);
    EXPECT_EQ(search->heuristics.norel_best_at_update, mip_pool_best_obj(search));
    // The phase gate: 2 runs only with an incumbent.
    e->pv.KEST_PAR_NORELHEURTREEPHASE = 2;
    ASSERT_EQ(run_norel_node_heuristic(e, search, 0, created->work()), 0);
    EXPECT_EQ(search->stats[MIP_STAT_HEUR_CALLS + SOL_SRC_NOREL_TREE], 1.0);
}

TEST_F(HeuristicDispatch, TimedRunsChargeTheirSources) {
    DispatchCaller caller(relaxation);
    double best = 0.0;
    for (const int32_t effort : {0, 2, 3}) {
        // In the tree NoRel runs one iteration under a spent budget; before
        // it, without any of its limits set, it does nothing.
        ASSERT_EQ(run_norel_timed(search, nullptr, caller.heuristic_timers, caller.counters.data(),
                                  effort, effort == 3 ? 0.0 : 1e100, effort == 3 ? 1 : 0, &best,
                                  created->work()),
                  0);
        if (effort < 3) {
            EXPECT_EQ(best, 1e100);
        }
    }
    EXPECT_EQ(caller.calls(SOL_SRC_NOREL), 2.0);
    EXPECT_EQ(caller.calls(SOL_SRC_NOREL_TREE), 1.0);
    ASSERT_EQ(run_restricted_nl_timed(root_node(), nullptr, nullptr, caller.heuristic_timers,
                                      caller.counters.data(), 1e100, nullptr, created->work()),
              0);
    EXPECT_EQ(caller.calls(SOL_SRC_NL_RESTRICTION), 1.0);
    EXPECT_GT(caller.heuristic_timers[SOL_SRC_NL_RESTRICTION].value, 0.0);
}

}  // namespace
