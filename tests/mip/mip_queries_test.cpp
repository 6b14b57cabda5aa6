// The search-state queries that read counts, Timers and statistics over a
// chain of searches, the objective-step rounding, the rounding of a point
// into its bounds, and the queries that read the root pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "counted_env.h"
#include "kestrum_c.h"
#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/solution.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

using MipQueries = CountedEnvTest;

TEST_F(MipQueries, CountsWithoutASearchOrAChain) {
    EXPECT_EQ(mip_explored_nodes(nullptr), 0.0);
    SearchBuilder root(env);
    EXPECT_EQ(mip_explored_nodes(root.get()), 0.0);
    EXPECT_EQ(mip_in_parallel_phase(root.get()), 0);
    EXPECT_EQ(mip_total_iterations(root.get()), 0.0);
    EXPECT_EQ(mip_timer_sum(root.get(), 0, nullptr), 0.0);
    EXPECT_EQ(mip_timer_sum(root.get(), -1, nullptr), 0.0);
    // Out-of-range indices answer nothing rather than reading past the groups.
    EXPECT_EQ(mip_timer_at(root.get(), MIP_TIMER_COUNT), nullptr);
    EXPECT_EQ(mip_timer_at(root.get(), -2), nullptr);
    EXPECT_EQ(mip_timer_sum(root.get(), MIP_TIMER_COUNT, nullptr), 0.0);
    EXPECT_EQ(mip_statistic_sum(root.get(), MIP_STAT_SLOTS), 0.0);
    EXPECT_EQ(mip_group2_timer_sum(root.get(), MIP_ACTIVITY_TIMERS, nullptr), 0.0);
    EXPECT_EQ(mip_separator_work_sum(root.get(), MIP_CUT_TYPE_SLOTS, nullptr), 0.0);
}

// A nested search reads the root's counts and flags; the sums count the
// root, the listed nested searches and an unlisted asking search, each once.
TEST_F(MipQueries, ChainSumsCountEachSearchOnce) {
    SearchBuilder root(env);
    root.explored(42.0).iterations(100.0, 10.0, 1.0);
    root.get()->header.in_parallel_phase = 1;
    MipSearch *listed = root.add_nested();
    ASSERT_NE(listed, nullptr);
    listed->nodes.explored_nodes = 7.0;  // not the chain's count
    listed->nodes.node_lp_iterations[0] = 20.0;
    listed->nodes.node_lp_iterations[1] = 2.0;
    SearchBuilder loose(env);
    loose.unlisted_under(root).iterations(1000.0, 0.0, 0.0);

    EXPECT_EQ(mip_explored_nodes(listed), 42.0);
    EXPECT_EQ(mip_in_parallel_phase(listed), 1);
    EXPECT_EQ(mip_in_parallel_phase(loose.get()), 1);
    EXPECT_EQ(mip_total_iterations(listed), 120.0);
    EXPECT_EQ(mip_total_iterations(root.get()), 120.0);
    EXPECT_EQ(mip_total_barrier_iterations(listed), 12.0);
    EXPECT_EQ(mip_total_pdhg_iterations(listed), 1.0);

    // Timers and statistics: one index of each group.
    const int32_t indices[] = {0, MIP_PHASE_TIMERS + 1, MIP_PHASE_TIMERS + MIP_ACTIVITY_TIMERS,
                               MIP_TIMER_COUNT - 1};
    for (int32_t index : indices) {
        mip_timer_at(root.get(), index)->value = 1.0;
        mip_timer_at(listed, index)->value = 2.0;
        mip_timer_at(loose.get(), index)->value = 4.0;
        EXPECT_EQ(mip_timer_sum(root.get(), index, nullptr), 3.0) << index;
        EXPECT_EQ(mip_timer_sum(listed, index, nullptr), 3.0) << index;
        EXPECT_EQ(mip_timer_sum(loose.get(), index, nullptr), 7.0) << index;
    }
    EXPECT_EQ(mip_group2_timer_sum(loose.get(), 1, nullptr), 7.0);
    EXPECT_EQ(mip_separator_work_sum(loose.get(), MIP_CUT_TYPE_SLOTS - 1, nullptr), 7.0);
    root.get()->timing.timer_total = 5.0;
    listed->timing.timer_total = 6.0;
    EXPECT_EQ(mip_timer_sum(listed, -1, nullptr), 11.0);

    root.get()->stats[10] = 1.5;
    listed->stats[10] = 2.5;
    loose.get()->stats[10] = 8.0;
    EXPECT_EQ(mip_statistic_sum(listed, 10), 4.0);
    EXPECT_EQ(mip_statistic_sum(loose.get(), 10), 12.0);
}

TEST_F(MipQueries, RunningTimerCountsUpToTheCounter) {
    SearchBuilder root(env);
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    Timer *t = mip_timer_at(root.get(), 3);
    timer_start(t, &counter);
    counter.work += 25.0;
    EXPECT_DOUBLE_EQ(mip_timer_sum(root.get(), 3, &counter), timer_elapsed(t, &counter));
    EXPECT_GT(mip_timer_sum(root.get(), 3, &counter), 0.0);
}

// The open nodes of the queue, its node files and the workers' heaps (held
// nodes too), read from the root; the log adds the nodes the workers are
// about to give back and shows the count of before a restart, decaying by
// one every three explored nodes until the real count is larger.
TEST_F(MipQueries, OpenNodesAndTheLogAllowance) {
    SearchBuilder root(env);
    MipSearch *nested = root.add_nested();
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(mip_open_nodes(nested), 0.0);
    EXPECT_EQ(mip_log_open_nodes(nested), 0.0);

    NodeQueue *queue = nullptr;
    NodeQueueNodeOps ops{};
    ops.release = [](void *, MipNode *) {};
    ASSERT_EQ(node_queue_create(env, -1e100, 0, &ops, &queue), 0);
    root.get()->parts.node_queue = queue;
    queue->main_heap.count = 3;  // counted only; no node is read
    queue->file_node_count = 4;
    ASSERT_EQ(root.get()->header.workers.create(env, 2), 0);
    root.get()->header.workers[0].nodes.node_heap.count = 2;
    root.get()->header.workers[1].nodes.held_count = 1;
    root.get()->header.workers[1].nodes.open_nodes.count = 5;
    EXPECT_EQ(mip_open_nodes(nested), 10.0);
    EXPECT_EQ(mip_log_open_nodes(nested), 15.0);

    struct Case {
        double allowance, at_restart, at_requested, explored, expected;
    } cases[] = {
        {50.0, 100.0, 0.0, 100.0, 65.0},  // right after the restart: the old count
        {50.0, 100.0, 0.0, 130.0, 55.0},  // ten less after thirty nodes
        {50.0, 100.0, 0.0, 131.0, 55.0},  // truncated
        {50.0, 100.0, 0.0, 250.0, 15.0},  // used up: the real count
        {50.0, 100.0, 0.0, 99.0, 15.0},   // not yet past the restart's count
        {50.0, 100.0, 200.0, 130.0, 15.0},  // asked from outside: none until past it
        {0.0, 100.0, 0.0, 130.0, 15.0},   // no allowance
    };
    for (const Case &c : cases) {
        root.get()->log.open_node_allowance = c.allowance;
        root.get()->restarts.nodes_at_restart = c.at_restart;
        root.get()->restarts.nodes_at_requested_restart = c.at_requested;
        root.explored(c.explored);
        EXPECT_EQ(mip_log_open_nodes(nested), c.expected)
            << c.allowance << " " << c.at_restart << " " << c.at_requested << " " << c.explored;
    }
    queue->main_heap.count = 0;
    root.get()->parts.node_queue = nullptr;
    node_queue_free(&queue);
}

TEST_F(MipQueries, RoundToStep) {
    env->pv.IntFeasTol = 1e-5;
    env->pv.OptimalityTol = 1e-6;
    struct Case {
        double value, step, base, expected;
    } cases[] = {
        {2.3, 1.0, 0.0, 3.0},             // up to the next multiple
        {3.0, 1.0, 0.0, 3.0},             // on a multiple: kept
        {3.0000001, 1.0, 0.0, 3.0000001}, // within the tolerance above: never lowered
        {-2.5, 1.0, 0.0, -2.0},           // negative values round up too
        {1.1, 0.5, 0.25, 1.25},           // with a base
        {-7.2, 2.0, 1.0, -7.0},
        {4.2, 0.0, 0.0, 4.2},             // no step
        {4.2, -1e100, 0.0, 4.2},          // no objective
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(mip_round_to_step(env, c.value, c.step, c.base), c.expected)
            << c.value << " step " << c.step << " base " << c.base;
    }
    // The tolerance takes the largest of its three terms.
    EXPECT_DOUBLE_EQ(mip_tolerance(env, 0.0, 1.0), 1e-5);
    EXPECT_DOUBLE_EQ(mip_tolerance(env, 1e3, 1.0), 1e-6 + 1e-3);
    env->pv.OptimalityTol = 1e-2;
    EXPECT_DOUBLE_EQ(mip_tolerance(env, 1e3, 1.0), 1e-2);
}

// The bound by level: capped by the pool's objective, raised to the
// objective lower bounds of the root and the active search from level 1,
// rounded up to the objective steps at level 2.
TEST_F(MipQueries, ObjectiveBoundByLevel) {
    SearchBuilder root(env);
    MipSearch *r = root.get();
    EXPECT_EQ(mip_objective_bound_from(r, 0, 3.2, 10.0), 3.2);
    EXPECT_EQ(mip_objective_bound_from(r, 2, 12.0, 10.0), 10.0);
    EXPECT_EQ(mip_objective_bound_from(r, 2, 3.2, 10.0), 3.2);  // no step
    EXPECT_EQ(mip_objective_bound_from(r, 2, -1e100, 1e100), -1e100);

    MipSearch *active = root.add_nested();
    ASSERT_NE(active, nullptr);
    r->links.active = active;
    r->quad.objective_lower_bound = 4.0;
    EXPECT_EQ(mip_objective_bound_from(r, 0, 3.2, 10.0), 3.2);
    EXPECT_EQ(mip_objective_bound_from(r, 1, 3.2, 10.0), 4.0);
    active->quad.objective_lower_bound = 5.0;
    EXPECT_EQ(mip_objective_bound_from(r, 1, 3.2, 10.0), 5.0);
    EXPECT_EQ(mip_objective_bound_from(r, 1, 3.2, 4.5), 4.5);
    // An infinite bound is not raised.
    EXPECT_EQ(mip_objective_bound_from(r, 2, -1e100, 10.0), -1e100);
    r->quad.objective_lower_bound = -1e100;
    active->quad.objective_lower_bound = -1e100;

    r->objective.objective_step = 1.0;
    EXPECT_EQ(mip_objective_bound_from(r, 1, 3.2, 10.0), 3.2);
    EXPECT_EQ(mip_objective_bound_from(r, 2, 3.2, 10.0), 4.0);
    EXPECT_EQ(mip_objective_bound_from(r, 2, -2.5, 10.0), -2.0);
    EXPECT_EQ(mip_objective_bound_from(r, 2, 3.2, 3.5), 3.5);  // never above the pool's
    // A different step in the active search rounds again.
    active->objective.objective_step = 3.0;
    EXPECT_EQ(mip_objective_bound_from(r, 2, 3.2, 10.0), 6.0);
    // Solving disconnected components: no rounding.
    r->parts.components_active = 1;
    EXPECT_EQ(mip_objective_bound_from(r, 2, 3.2, 10.0), 3.2);
    r->parts.components_active = 0;
}

// Bounds only rise; a nested search's scenario is the root model's one it
// maps to.
TEST_F(MipQueries, RaisingBounds) {
    SearchBuilder root(env);
    mip_raise_best_bound(root.get(), 5.0);  // no queue: nothing
    EXPECT_EQ(mip_scenario_bound_from(root.get(), 0, 0, 1e100), -1e100);

    NodeQueue *queue = nullptr;
    NodeQueueNodeOps ops{};
    ops.release = [](void *, MipNode *) {};
    ASSERT_EQ(node_queue_create(env, -1e100, 3, &ops, &queue), 0);
    root.get()->parts.node_queue = queue;
    mip_raise_best_bound(root.get(), 5.0);
    mip_raise_best_bound(root.get(), 4.0);
    EXPECT_EQ(queue->best_bound, 5.0);

    SearchBuilder nested(env);
    nested.unlisted_under(root);
    MipSearch *n = nested.get();
    ASSERT_EQ(n->scenarios.scenario_map.reserve(env, 2), 0);
    n->scenarios.scenario_map[0] = 2;
    n->scenarios.scenario_map[1] = 0;
    n->scenarios.scenario_count = 2;
    mip_raise_scenario_bound(n, 0, 9.0);   // the root's scenario 2
    mip_raise_scenario_bound(n, 0, 8.0);
    mip_raise_scenario_bound(n, 5, 99.0);  // not a scenario: nothing
    EXPECT_EQ(queue->scenario_bounds[2], 9.0);
    EXPECT_EQ(queue->scenario_bounds[0], -1e100);
    EXPECT_EQ(mip_scenario_bound_from(n, 0, 0, 1e100), 9.0);
    EXPECT_EQ(mip_scenario_bound_from(n, 1, 0, 1e100), 5.0);  // the best bound when larger
    EXPECT_EQ(mip_scenario_bound_from(n, 0, 0, 7.0), 7.0);
    EXPECT_EQ(mip_scenario_bound_from(root.get(), 2, 0, 1e100), 9.0);

    root.get()->parts.node_queue = nullptr;
    node_queue_free(&queue);
}

// A reduction log whose column map sends upper column j to map[j].
ReductionLog *log_with_map(Env *env, const std::vector<int32_t> &map) {
    ReductionLog *log = nullptr;
    EXPECT_EQ(reduction_log_create(env, &log), 0);
    if (log == nullptr) return nullptr;
    log->num_cols = static_cast<int32_t>(map.size());
    log->col_map = static_cast<int32_t *>(env_malloc(env, map.size() * sizeof(int32_t)));
    for (size_t j = 0; j < map.size(); j++) log->col_map[j] = map[j];
    return log;
}

// Columns follow the reduction logs up the chain to the user's model; a
// column presolve made, or one past a log's columns, has none.
TEST_F(MipQueries, ColumnToOriginalThroughTheChain) {
    SearchBuilder root(env);
    SearchBuilder nested(env);
    nested.unlisted_under(root);
    int32_t out = -5;
    ASSERT_EQ(mip_col_to_original(nested.get(), 3, &out), 0);
    EXPECT_EQ(out, 3);  // no presolve anywhere

    // User columns 0..3; the root's model keeps 2, 0 and 3 as its 0, 1, 2.
    ReductionLog *upper = log_with_map(env, {1, -1, 0, 2});
    // The nested model keeps the root's columns 1 and 2 as its 0 and 1.
    ReductionLog *lower = log_with_map(env, {-1, 0, 1});
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    root.get()->header.presolve_link = upper;
    nested.get()->header.presolve_link = lower;

    const int32_t expected_nested[][2] = {{0, 0}, {1, 3}, {2, -1}, {7, -1}};
    for (const auto &c : expected_nested) {
        out = -5;
        ASSERT_EQ(mip_col_to_original(nested.get(), c[0], &out), 0);
        EXPECT_EQ(out, c[1]) << c[0];
    }
    const int32_t expected_root[][2] = {{0, 2}, {1, 0}, {2, 3}, {3, -1}};
    for (const auto &c : expected_root) {
        out = -5;
        ASSERT_EQ(mip_col_to_original(root.get(), c[0], &out), 0);
        EXPECT_EQ(out, c[1]) << c[0];
    }
    root.get()->header.presolve_link = nullptr;
    nested.get()->header.presolve_link = nullptr;
    reduction_log_release(env, lower);
    reduction_log_release(env, upper);
}

class MipModelQueries : public QuietEnvTest {};

TEST_F(MipModelQueries, MovesValuesIntoBoundsAndRoundsIntegers) {
    //                      0     1     2     3     4     5     6     7     8
    const char types[] = {'C', 'C', 'I', 'I', 'B', 'I', 'C', 'I', 'C'};
    const int n = 9;
    std::vector<double> lb = {0, -5, -3, 0, 0, 2, -4, 0, -1e100};
    std::vector<double> ub = {10, 5, 3, 9, 1, 6, -1, 9, 1e100};
    ASSERT_EQ(KSMnewmodel(env, &model, "round", n, nullptr, lb.data(), ub.data(), types, nullptr),
              0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    SearchBuilder search(env);
    search.model(model);

    std::vector<double> x = {
        5.0,      // inside: kept
        5.0000005,  // above by less than 1e-6: kept
        -2.5,     // fractional integer: rounded to -2
        9.000001, // within 1e-5 of an integer: kept
        1e101,    // missing, 0 allowed: 0
        1e101,    // missing, positive lower bound: the lower bound
        1e101,    // missing, negative upper bound: the upper bound
        12.0,     // above its bound: moved to 9
        -1e7,     // free: kept
    };
    int32_t changed = -1;
    ASSERT_EQ(mip_round_point(search.get(), x.data(), lb.data(), ub.data(), &changed), 0);
    const double expected[] = {5.0, 5.0000005, -2.0, 9.000001, 0.0, 2.0, -1.0, 9.0, -1e7};
    for (int j = 0; j < n; j++) EXPECT_DOUBLE_EQ(x[j], expected[j]) << j;
    EXPECT_EQ(changed, 5);

    // A second pass finds nothing to change.
    ASSERT_EQ(mip_round_point(search.get(), x.data(), lb.data(), ub.data(), &changed), 0);
    EXPECT_EQ(changed, 0);

    // A continuous value outside its bounds by more than 1e-6 moves.
    std::vector<double> y(expected, expected + n), ylb = lb, yub = ub;
    y[0] = -2e-6;
    y[1] = 5.1;
    ASSERT_EQ(mip_round_point(search.get(), y.data(), ylb.data(), yub.data(), &changed), 0);
    EXPECT_EQ(y[0], 0.0);
    EXPECT_EQ(y[1], 5.0);
    EXPECT_EQ(changed, 2);
}

// A point of a nested search's model comes back in the root's model: kept
// columns through the log's map, a removed column without a record at 0;
// a root search copies its point.
TEST_F(MipModelQueries, PointUpToTheRoot) {
    const double lb[] = {0, 0, 0, 0};
    const double ub[] = {100, 100, 100, 100};
    ASSERT_EQ(KSMnewmodel(env, &model, "root", 4, nullptr, lb, ub, nullptr, nullptr), 0);
    KSMmodel *inner = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &inner, "inner", 3, nullptr, lb, ub, nullptr, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMupdatemodel(inner), 0);
    SearchBuilder root(env);
    root.model(model);
    SearchBuilder nested(env);
    nested.model(inner).unlisted_under(root);

    ReductionLog *link = nullptr;
    ASSERT_EQ(reduction_log_create(env, &link), 0);
    link->primal_only = 1;
    link->num_cols = 4;
    link->presolved_num_cols = 3;
    link->col_map = static_cast<int32_t *>(env_malloc(env, 4 * sizeof(int32_t)));
    const int32_t map[] = {1, -1, 0, 2};
    for (int j = 0; j < 4; j++) link->col_map[j] = map[j];
    nested.get()->header.presolve_link = link;

    const double point[] = {10.0, 20.0, 30.0};
    double out[4] = {-1, -1, -1, -1};
    ASSERT_EQ(mip_uncrush_to_root(nested.get(), point, out), 0);
    EXPECT_EQ(out[0], 20.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 10.0);
    EXPECT_EQ(out[3], 30.0);

    const double root_point[] = {1.0, 2.0, 3.0, 4.0};
    ASSERT_EQ(mip_uncrush_to_root(root.get(), root_point, out), 0);
    for (int j = 0; j < 4; j++) EXPECT_EQ(out[j], root_point[j]);

    // Bounds: kept columns through the map, then clipped to the root
    // model's bounds, an upper bound never below the lower one.
    const double lo[] = {-5.0, 2.0, 7.0};
    const double up[] = {50.0, 200.0, 8.0};
    double out_lo[4] = {-1, -1, -1, -1};
    double out_up[4] = {-1, -1, -1, -1};
    ASSERT_EQ(mip_uncrush_bounds_to_root(nested.get(), lo, up, out_lo, out_up), 0);
    EXPECT_EQ(out_lo[0], 2.0);
    EXPECT_EQ(out_up[0], 100.0);
    EXPECT_EQ(out_lo[2], 0.0);
    EXPECT_EQ(out_up[2], 50.0);
    EXPECT_EQ(out_lo[3], 7.0);
    EXPECT_EQ(out_up[3], 8.0);
    EXPECT_LE(out_lo[1], out_up[1]);

    // A nested search without a model cannot be mapped.
    nested.model(nullptr);
    EXPECT_EQ(mip_uncrush_to_root(nested.get(), point, out), KSM_ERROR_NULL_ARGUMENT);

    nested.get()->header.presolve_link = nullptr;
    reduction_log_release(env, link);
    KSMfreemodel(inner);
}

TEST_F(MipModelQueries, NoModelIsAnError) {
    SearchBuilder search(env);
    double x = 1.0, lo = 0.0, up = 1.0;
    int32_t changed = -1;
    EXPECT_EQ(mip_round_point(search.get(), &x, &lo, &up, &changed), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(changed, 0);
}

}  // namespace

// The queries that read the root pool of a search made on a small model:
// the sentinels before any solution, and the cutoff once one is stored.
namespace {

class MipPoolQueries : public QuietEnvTest {
  protected:
    // Stores x with objective obj in the search's pool; 1 when kept.
    int store(MipSearch *search, const std::vector<double> &x, double obj) {
        int stored = 0;
        EXPECT_EQ(store_pool_point(search, x, obj, &stored, nullptr), 0);
        return stored;
    }
};

TEST_F(MipPoolQueries, SentinelsWithoutASolution) {
    SearchBuilder bare(env);
    EXPECT_EQ(mip_pool_best_obj(bare.get()), 1e100);
    EXPECT_EQ(mip_incumbent_obj(bare.get()), 1e100);
    EXPECT_EQ(mip_cutoff_objective(bare.get(), 1), 1e100);
    EXPECT_EQ(mip_pool_cutoff(bare.get()), 1e100);
    EXPECT_EQ(mip_solution_count(nullptr), 0);
    EXPECT_EQ(mip_solution_count(bare.get()), 0);
    EXPECT_EQ(mip_has_incumbent(bare.get()), 0);
    // Without a queue the bound is unknown.
    EXPECT_EQ(mip_objective_bound(bare.get(), 2), -1e100);

    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    EXPECT_EQ(mip_pool_best_obj(search), 1e100);
    EXPECT_EQ(mip_incumbent_obj(search), 1e100);
    EXPECT_EQ(mip_cutoff_objective(search, 1), 1e100);
    EXPECT_EQ(mip_pool_cutoff(search), 1e100);
    EXPECT_EQ(mip_has_incumbent(search), 0);
    // The bound of the column bounds alone, at every level.
    for (int32_t level = 0; level <= 2; level++) EXPECT_EQ(mip_objective_bound(search, level), -12.0);
    EXPECT_EQ(mip_apply_pool_cutoff(search, created.work()), 0);
    EXPECT_EQ(mip_incumbent_obj(search), 1e100);
}

// Before any solution the Cutoff parameter stands for the incumbent.
TEST_F(MipPoolQueries, CutoffParameterBeforeAnySolution) {
    PresolvedMip mip(env, 4, 3);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(mip.model()), "Cutoff", -2.5), 0);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    EXPECT_EQ(mip_incumbent_obj(created.get()), -2.5);
    EXPECT_EQ(mip_cutoff_objective(created.get(), 1), -2.5);
    EXPECT_EQ(mip_pool_best_obj(created.get()), 1e100);
    // Bounds never exceed the cutoff objective.
    mip_raise_best_bound(created.get(), 0.0);
    EXPECT_EQ(mip_objective_bound(created.get(), 2), -2.5);
}

// The queue's bound never passes the incumbent's objective: a bound raised
// from a row that only holds for improving points stops there, so the
// bound and the gap stay sound.
TEST_F(MipPoolQueries, TheBestBoundStopsAtTheIncumbent) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    NodeQueue *queue = search->parts.node_queue;
    ASSERT_NE(queue, nullptr);
    // Without a solution nothing caps the bound.
    mip_raise_best_bound(search, -6.0);
    EXPECT_EQ(queue->best_bound, -6.0);
    ASSERT_EQ(store(search, {0.0, 1.0, 0.0, 0.0}, -4.0), 1);
    mip_raise_best_bound(search, -5.0);
    EXPECT_EQ(queue->best_bound, -5.0);
    mip_raise_best_bound(search, 3.0);
    EXPECT_EQ(queue->best_bound, -4.0);
    // A bound at the incumbent stays there and never falls.
    mip_raise_best_bound(search, -4.5);
    EXPECT_EQ(queue->best_bound, -4.0);
}

// A stored solution lowers the root pool's cutoff below its objective,
// drops the open nodes that cannot beat it and limits the search domain's
// objective; a worse solution raises nothing.
TEST_F(MipPoolQueries, ApplyingThePoolCutoff) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    // The search's queue is set aside for one whose nodes the test owns.
    NodeQueue *own = search->parts.node_queue;
    NodeQueueNodeOps ops;
    ops.release = [](void *, MipNode *node) { node->record = nullptr; };
    NodeQueue *queue = nullptr;
    ASSERT_EQ(node_queue_create(search->header.env, -12.0, 0, &ops, &queue), 0);
    search->parts.node_queue = queue;
    MipNodeRecord records[2];
    MipNode nodes[2];
    const double bounds[2] = {-5.0, -3.9};
    for (int k = 0; k < 2; k++) {
        records[k].lower_bound = bounds[k];
        records[k].heap_key = bounds[k];
        nodes[k].record = &records[k];
        ASSERT_EQ(node_queue_push(queue, &nodes[k]), 0);
    }

    ASSERT_EQ(store(search, {0.0, 1.0, 0.0, 0.0}, -4.0), 1);
    EXPECT_EQ(mip_pool_best_obj(search), -4.0);
    EXPECT_EQ(mip_has_incumbent(search), 1);
    EXPECT_EQ(mip_solution_count(search), 1);
    ASSERT_EQ(mip_apply_pool_cutoff(search, created.work()), 0);
    // The objective moves in steps of 1: the cutoff lies just above -5.
    const double cutoff = mip_incumbent_obj(search);
    EXPECT_GT(cutoff, -5.0);
    EXPECT_LT(cutoff, -5.0 + 1e-4);
    EXPECT_EQ(cutoff, mip_pool_cutoff(search));
    EXPECT_EQ(search->parts.implications->domain->objective.obj_upper_limit, cutoff);
    EXPECT_EQ(queue->main_heap.count, 1);
    EXPECT_EQ(nodes[1].record, nullptr);
    EXPECT_NE(nodes[0].record, nullptr);
    EXPECT_EQ(mip_cutoff_objective(search, 1), -4.0);

    ASSERT_EQ(store(search, {1.0, 0.0, 0.0, 0.0}, -1.0), 1);
    ASSERT_EQ(mip_apply_pool_cutoff(search, created.work()), 0);
    EXPECT_EQ(mip_incumbent_obj(search), cutoff);

    node_queue_free(&queue);
    search->parts.node_queue = own;
}

// The search's own incumbent, and the sentinels while it has none.
TEST_F(MipPoolQueries, IncumbentOfTheSearch) {
    EXPECT_EQ(mip_best_solution_node_safe(nullptr), 1e100);
    EXPECT_EQ(mip_solutions_found(nullptr), 0.0);
    EXPECT_EQ(mip_first_solution_node(nullptr), 1e100);
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    EXPECT_EQ(mip_has_any_point(search), 0);
    EXPECT_EQ(mip_incumbent_x(search), nullptr);
    EXPECT_EQ(mip_incumbent_source(search), -1);
    EXPECT_EQ(mip_incumbent_entry_obj(search), 1e101);
    EXPECT_EQ(mip_best_solution_node(search), -1.0);
    EXPECT_EQ(mip_best_solution_node_safe(search), 1e100);
    EXPECT_EQ(mip_solutions_found(search), 0.0);
    EXPECT_EQ(mip_first_solution_node(search), 1e100);
    // A near-feasible point is a point, not an incumbent.
    ASSERT_EQ(search->near_feasible.near_feasible_point.reserve(search->header.env, 4), 0);
    EXPECT_EQ(mip_has_any_point(search), 1);
    search->near_feasible.near_feasible_point.reset();

    const std::vector<double> x = {0.0, 1.0, 0.0, 0.0};
    ASSERT_EQ(store(search, x, -4.0), 1);
    EXPECT_EQ(mip_has_any_point(search), 1);
    const double *got = mip_incumbent_x(search);
    ASSERT_NE(got, nullptr);
    for (int j = 0; j < 4; j++) EXPECT_EQ(got[j], x[j]);
    EXPECT_EQ(mip_incumbent_source(search), SOL_SRC_LP);
    EXPECT_EQ(mip_incumbent_entry_obj(search), -4.0);
    EXPECT_EQ(mip_best_solution_node(search), 0.0);
    EXPECT_EQ(mip_solutions_found(search), 1.0);
    EXPECT_EQ(mip_first_solution_node(search), 0.0);
}

// Idle worker slots are claimed before a restart of a small model: their
// share of the work goes to the claim Timer.
TEST_F(MipPoolQueries, ClaimingIdleWorkers) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    search->header.worker_slots = 3;
    search->header.workers_in_use = 1;
    search->header.thread_count = 1;
    search->timing.timer_total = 5.0;
    mip_claim_idle_workers(search);
    EXPECT_EQ(search->header.workers_in_use, 3);
    EXPECT_EQ(search->header.thread_count, 3);
    EXPECT_EQ(mip_timer_at(search, MIP_TIMER_CLAIMED_WORKERS)->value, 10.0);
    // Nothing left to claim.
    mip_claim_idle_workers(search);
    EXPECT_EQ(search->header.thread_count, 3);
    EXPECT_EQ(mip_timer_at(search, MIP_TIMER_CLAIMED_WORKERS)->value, 10.0);
}

// The best objective of the gap tests only falls.
TEST_F(MipPoolQueries, BestObjectiveOnlyFalls) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    mip_lower_best_cutoff(created.get(), -7.0);
    EXPECT_EQ(mip_cutoff_objective(created.get(), 1), -7.0);
    EXPECT_EQ(mip_lower_best_objective(created.get(), -6.0), 0);
    EXPECT_EQ(mip_cutoff_objective(created.get(), 1), -7.0);
    // No solution is stored, so the pool implies no cutoff.
    EXPECT_EQ(mip_update_cutoff(created.get(), created.work()), 0);
    EXPECT_EQ(mip_incumbent_obj(created.get()), 1e100);
}

// A pool search measures against its PoolSolutions-th solution, and has
// no cutoff until it holds that many.
TEST_F(MipPoolQueries, PoolSearchWaitsForItsSolutions) {
    PresolvedMip mip(env, 4, 3);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(mip.model()), "PoolSearchMode", 2), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(mip.model()), "PoolSolutions", 2), 0);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    ASSERT_EQ(store(search, {0.0, 1.0, 0.0, 0.0}, -4.0), 1);
    EXPECT_EQ(mip_pool_cutoff(search), 1e100);
    EXPECT_EQ(mip_cutoff_objective(search, 1), 1e100);
    ASSERT_EQ(store(search, {1.0, 0.0, 0.0, 0.0}, -1.0), 1);
    EXPECT_EQ(mip_cutoff_objective(search, 1), -1.0);
    EXPECT_GT(mip_pool_cutoff(search), -2.0);
    EXPECT_LT(mip_pool_cutoff(search), -2.0 + 1e-4);
    // Without cutoffs from solutions nothing is derived from them.
    search->header.env->pv.KEST_PAR_NOSOLCUTOFF = 1;
    EXPECT_EQ(mip_pool_cutoff(search), 1e100);
    EXPECT_EQ(mip_cutoff_objective(search, 1), 1e100);
}

// The cutoff objective of a model: through the search kept on its
// presolved model, else from its MIP result, else none.
TEST_F(MipPoolQueries, CutoffObjectiveOfAModel) {
    EXPECT_EQ(model_cutoff_objective(nullptr), 1e100);
    PresolvedMip mip(env, 4, 3);
    EXPECT_EQ(model_cutoff_objective(mip.model()), 1e100);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    ASSERT_EQ(store(search, {0.0, 1.0, 0.0, 0.0}, -4.0), 1);
    mip.presolved()->mip_search = search;
    EXPECT_EQ(model_cutoff_objective(mip.model()), -4.0);
    mip.presolved()->mip_search = nullptr;

    // The result of a finished run, in the minimization form of a
    // maximization model.
    ASSERT_EQ(mip_result_set(mip.model(), nullptr), 0);
    mip.model()->mip_result->obj_val = -7.0;
    EXPECT_EQ(model_cutoff_objective(mip.model()), -7.0);
    mip.model()->data->model_sense = -1;
    EXPECT_EQ(model_cutoff_objective(mip.model()), 7.0);
    mip.model()->data->model_sense = 1;
    // A pool search counts only once it stored PoolSolutions solutions.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(mip.model()), "PoolSearchMode", 2), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(mip.model()), "PoolSolutions", 2), 0);
    EXPECT_EQ(model_cutoff_objective(mip.model()), 1e100);
    mip_result_free(mip.model());
}

// The best objective per scenario: the smaller of the search's own entry
// and the root's entry of the scenario it maps to.
TEST_F(MipPoolQueries, ScenarioIncumbentOfTheSearchAndTheRoot) {
    SearchBuilder bare(env);
    EXPECT_EQ(mip_scenario_incumbent_obj(bare.get(), 0), 1e100);
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    SolutionPool *pool = search->parts.solution_pool;
    ASSERT_NE(pool, nullptr);
    // Two scenario entries set by hand on the root's pool.
    PoolEntry entries[2] = {};
    entries[0].obj = 3.0;
    entries[1].obj = 1e100;
    PoolEntry *saved = pool->scenario_entries;
    const int32_t saved_count = pool->scenario_count;
    pool->scenario_entries = entries;
    pool->scenario_count = 2;
    EXPECT_EQ(mip_scenario_incumbent_obj(search, 0), 3.0);
    EXPECT_EQ(mip_scenario_incumbent_obj(search, 1), 1e100);
    EXPECT_EQ(mip_scenario_incumbent_obj(search, 2), 1e100);
    EXPECT_EQ(mip_scenario_incumbent_obj(search, -1), 1e100);
    pool->scenario_entries = saved;
    pool->scenario_count = saved_count;
}

// The largest violation by a cut of the lazy pool alone, each sense
// measured on its own side, never below 0.
TEST_F(MipPoolQueries, LargestLazyCutViolation) {
    SearchBuilder bare(env);
    const double x[4] = {1.0, 1.0, 0.0, 0.5};
    double v = -1.0;
    EXPECT_EQ(mip_max_cut_violation(bare.get(), x, &v), 0);
    EXPECT_EQ(v, 0.0);

    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    ASSERT_NE(search->parts.cut_manager, nullptr);
    Env *e = search->header.env;
    auto append = [e](CutPool *pool, std::vector<int32_t> ind, std::vector<double> val,
                      char sense, double rhs) {
        PoolCut *cut = env_new<PoolCut>(e);
        ASSERT_NE(cut, nullptr);
        const int32_t len = static_cast<int32_t>(ind.size());
        ASSERT_EQ(cut->ind.reserve(e, len), 0);
        ASSERT_EQ(cut->val.reserve(e, len), 0);
        for (int32_t k = 0; k < len; k++) {
            cut->ind[k] = ind[k];
            cut->val[k] = val[k];
        }
        cut->len = len;
        cut->sense = sense;
        cut->rhs = rhs;
        CutPoolList &list = pool->list;
        if (list.count >= list.capacity) {
            list.capacity = list.capacity == 0 ? 4 : 2 * list.capacity;
            ASSERT_EQ(list.cuts.resize(e, list.capacity + 1), 0);
        }
        list.cuts[list.count++] = cut;
        list.nonzeros += len;
    };
    CutManager *manager = search->parts.cut_manager;
    EXPECT_EQ(mip_max_cut_violation(search, x, &v), 0);
    EXPECT_EQ(v, 0.0);
    // Satisfied cuts of every sense: no violation.
    append(&manager->lazy, {0, 1}, {1.0, 1.0}, '<', 3.0);
    append(&manager->lazy, {3}, {1.0}, '>', 0.0);
    append(&manager->lazy, {2}, {1.0}, '=', 0.0);
    EXPECT_EQ(mip_max_cut_violation(search, x, &v), 0);
    EXPECT_EQ(v, 0.0);
    // A cut of another pool does not count.
    append(&manager->stored, {0}, {1.0}, '<', -5.0);
    EXPECT_EQ(mip_max_cut_violation(search, x, &v), 0);
    EXPECT_EQ(v, 0.0);
    // Nor does a lazy cut local to a subtree.
    append(&manager->lazy, {0}, {1.0}, '<', -5.0);
    manager->lazy.list.cuts[manager->lazy.list.count - 1]->valid_node = 3.0;
    EXPECT_EQ(mip_max_cut_violation(search, x, &v), 0);
    EXPECT_EQ(v, 0.0);
    append(&manager->lazy, {0, 1}, {1.0, 1.0}, '<', 1.5);
    append(&manager->lazy, {3}, {1.0}, '>', 2.0);
    append(&manager->lazy, {3}, {2.0}, '=', 0.25);
    EXPECT_EQ(mip_max_cut_violation(search, x, &v), 0);
    EXPECT_EQ(v, 1.5);
}

}  // namespace

// Points moving down the chain: searches without a reduction log take the
// values as they are; a short root point is partial and stays so while no
// completion finds a solution.
namespace {

class MipCrushQueries : public QuietEnvTest {};

TEST_F(MipCrushQueries, PointsDownTheChain) {
    PresolvedMip mip(env, 3, 1);
    CreatedSearch root(mip);
    ASSERT_EQ(root.rc(), 0);
    CreatedSearch nested(mip, root.get());
    ASSERT_EQ(nested.rc(), 0);
    const double user[3] = {2.0, 1.0, 0.0};
    for (MipSearch *s : {root.get(), nested.get()}) {
        double out[3] = {-1, -1, -1};
        double at_root[3] = {-1, -1, -1};
        int incomplete = -1;
        ASSERT_EQ(mip_crush_from_root(s, user, at_root, out, &incomplete, root.work()), 0);
        EXPECT_EQ(incomplete, 0);
        for (int j = 0; j < 3; j++) {
            EXPECT_EQ(out[j], user[j]);
            EXPECT_EQ(at_root[j], user[j]);
        }
        double whole[3] = {-1, -1, -1};
        ASSERT_EQ(mip_crush_root_point(s, user, 3, whole, &incomplete, root.work()), 0);
        EXPECT_EQ(incomplete, 0);
        for (int j = 0; j < 3; j++) EXPECT_EQ(whole[j], user[j]);
    }
    double partial[3] = {-1, -1, -1};
    int incomplete = 0;
    ASSERT_EQ(mip_crush_root_point(root.get(), user, 2, partial, &incomplete, root.work()), 0);
    EXPECT_EQ(incomplete, 1);
    EXPECT_EQ(partial[0], 2.0);
    EXPECT_EQ(partial[1], 1.0);
    EXPECT_EQ(partial[2], 1e101);
}

}  // namespace
