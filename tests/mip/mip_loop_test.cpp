// The main loop's own records and steps: the near-feasible slot of the
// search and of its workers, the final status of a search, the merge of a
// worker's Timers and statistics, the infeasibility-proof level, the way
// out with set-aside nodes, and the start, resume and improvement phase
// of mip_optimize on a small model.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_loop_support.h"
#include "mip/search/mip_optimize.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/search/mip_search_end.h"
#include "mip/search/near_feasible.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

class NearFeasibleSlot : public QuietEnvTest {
  protected:
    void make_model() {
        const double obj[] = {1.0, 2.0, -1.0};
        const double lb[] = {0, 0, 0};
        const double ub[] = {5, 5, 5};
        const char types[] = {'I', 'I', 'C'};
        ASSERT_EQ(KSMnewmodel(env, &model, "slot", 3, obj, lb, ub, types, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
};

// A point of strictly smaller rank stays; an equal or smaller rank
// replaces it; an objective of 1e101 is computed from the point.
TEST_F(NearFeasibleSlot, SmallerRankWinsAndObjectiveIsComputedOnRequest) {
    ASSERT_NO_FATAL_FAILURE(make_model());
    SearchBuilder search(env);
    search.model(model);
    MipSearch *s = search.get();

    int32_t rank = 0;
    const double *point = nullptr;
    mip_near_feasible_slot(s, nullptr, &point, nullptr, &rank);
    EXPECT_EQ(point, nullptr);
    EXPECT_EQ(rank, MIP_NEAR_FEASIBLE_NONE);

    const double a[] = {1, 1, 1};
    const double b[] = {2, 2, 2};
    const double c[] = {3, 3, 3};
    ASSERT_EQ(mip_store_near_feasible_point(env, s, nullptr, a, 10.0, 5), 0);
    ASSERT_EQ(mip_store_near_feasible_point(env, s, nullptr, b, 20.0, 7), 0);
    double objective = 0.0;
    mip_near_feasible_slot(s, nullptr, &point, &objective, &rank);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point[0], 1.0);
    EXPECT_EQ(objective, 10.0);
    EXPECT_EQ(rank, 5);

    ASSERT_EQ(mip_store_near_feasible_point(env, s, nullptr, c, 1e101, 5), 0);
    mip_near_feasible_slot(s, nullptr, &point, &objective, &rank);
    EXPECT_EQ(point[0], 3.0);
    EXPECT_DOUBLE_EQ(objective, 3.0 + 6.0 - 3.0);
    EXPECT_EQ(rank, 5);
}

// During a parallel phase a worker stores into its own slot and the
// search's stays as it was; outside the phase the worker argument is
// ignored.
TEST_F(NearFeasibleSlot, WorkerSlotOnlyDuringAParallelPhase) {
    ASSERT_NO_FATAL_FAILURE(make_model());
    SearchBuilder search(env);
    search.model(model);
    MipSearch *s = search.get();
    MipWorker worker;
    worker.thread.search = s;

    const double a[] = {1, 2, 3};
    s->header.in_parallel_phase = 1;
    ASSERT_EQ(mip_store_near_feasible_point(env, s, &worker, a, 4.0, 2), 0);
    EXPECT_EQ(worker.near_feasible.has_point, 1);
    EXPECT_EQ(worker.near_feasible.rank, 2);
    EXPECT_TRUE(s->near_feasible.near_feasible_point.empty());

    s->header.in_parallel_phase = 0;
    const double b[] = {4, 5, 6};
    ASSERT_EQ(mip_store_near_feasible_point(env, s, &worker, b, 9.0, 8), 0);
    int32_t rank = 0;
    const double *point = nullptr;
    mip_near_feasible_slot(s, &worker, &point, nullptr, &rank);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point[2], 6.0);
    EXPECT_EQ(rank, 8);
    EXPECT_EQ(worker.near_feasible.point[0], 1.0);
}

// The model-side questions go through the presolved model's stored search;
// without one there is no point and the rank is the "none" value.
TEST_F(NearFeasibleSlot, ModelQueriesThroughTheStoredSearch) {
    ASSERT_NO_FATAL_FAILURE(make_model());
    EXPECT_FALSE(mip_has_near_feasible_point(model));
    EXPECT_EQ(mip_near_feasible_rank(model), MIP_NEAR_FEASIBLE_NONE);
    double out[3] = {-1, -1, -1};
    int found = 7;
    ASSERT_EQ(mip_get_near_feasible_point(env, model, out, &found), 0);
    EXPECT_EQ(found, 0);

    // The model stands in for its own presolved model: no reductions.
    SearchBuilder search(env);
    search.model(model);
    model->presolve_link.presolved = model;
    model->mip_search = search.get();
    EXPECT_FALSE(mip_has_near_feasible_point(model));
    const double a[] = {1, 0, 4};
    EXPECT_EQ(mip_store_near_feasible_point(env, search.get(), nullptr, a, 1.0, 3), 0);
    EXPECT_TRUE(mip_has_near_feasible_point(model));
    EXPECT_EQ(mip_near_feasible_rank(model), 3);
    EXPECT_EQ(mip_get_near_feasible_point(env, model, out, &found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[2], 4.0);
    model->mip_search = nullptr;
    model->presolve_link.presolved = nullptr;
}

// The final status from the search's figures.
TEST(MipFinalStatus, SettledFromStatusOpenNodesSolutionsAndCutoff) {
    struct Case {
        int32_t status;
        double open;
        int32_t solutions;
        double best;
        double cutoff;
        int32_t expected;
        int bound_to_infinity;
    } cases[] = {
        {1, 0, 1, 21.0, 1e100, KSM_OPTIMAL, 0},     // tree exhausted with a solution
        {1, 0, 0, 1e100, 1e100, KSM_INFEASIBLE, 0},  // exhausted without one
        {1, 0, 0, 1e100, 5.0, KSM_CUTOFF, 0},        // nothing better than Cutoff
        {1, 3, 1, 21.0, 1e100, 1, 0},                // nodes left: the status stays
        {KSM_INFEASIBLE, 0, 2, 7.0, 1e100, KSM_OPTIMAL, 1},  // proven with a solution
        {KSM_INFEASIBLE, 0, 0, 1e100, 1e100, KSM_INFEASIBLE, 0},
        {KSM_INFEASIBLE, 0, 0, 1e100, 10.0, KSM_CUTOFF, 0},
        {KSM_OPTIMAL, 0, 0, 1e100, 10.0, KSM_CUTOFF, 0},
        // An incumbent beyond Cutoff by more than the slack of 1e-8 absolute
        // and relative is cut off; within the slack it stays optimal.
        {KSM_OPTIMAL, 0, 1, 21.000001, 21.0, KSM_CUTOFF, 0},
        {KSM_OPTIMAL, 0, 1, 21.0000001, 21.0, KSM_OPTIMAL, 0},
        {KSM_OPTIMAL, 0, 1, 21.0, 21.0, KSM_OPTIMAL, 0},
        {KSM_OPTIMAL, 0, 1, 20.0, 21.5, KSM_OPTIMAL, 0},
        {1, 0, 1, 22.0, 21.5, KSM_CUTOFF, 0},
        {KSM_NODE_LIMIT, 4, 1, 22.0, 21.5, KSM_NODE_LIMIT, 0},  // limits stay
        {KSM_TIME_LIMIT, 4, 0, 1e100, 1e100, KSM_TIME_LIMIT, 0},
    };
    for (const Case &c : cases) {
        MipFinalFigures f;
        f.status = c.status;
        f.open_nodes = c.open;
        f.solutions = c.solutions;
        f.best = c.best;
        f.cutoff = c.cutoff;
        int to_infinity = -1;
        EXPECT_EQ(mip_final_status(&f, &to_infinity), c.expected)
            << "status " << c.status << " open " << c.open << " sols " << c.solutions
            << " best " << c.best << " cutoff " << c.cutoff;
        EXPECT_EQ(to_infinity, c.bound_to_infinity) << "status " << c.status;
    }
}

// The worker's gains over the snapshot go to the search: Timers by their
// increase (never negative), the two minima and four maxima of the
// statistics block as such, the sums by their increase.
TEST_F(NearFeasibleSlot, WorkerStatisticsMergeByKind) {
    SearchBuilder search(env);
    MipSearch *s = search.get();
    MipWorker worker;
    worker.thread.search = s;
    ASSERT_EQ(worker.phase.stats.resize(env, MIP_STAT_SLOTS), 0);
    std::vector<double> snapshot(MIP_STAT_SLOTS, 0.0);
    for (int32_t k = 0; k < MIP_STAT_SLOTS; k++) {
        snapshot[k] = s->stats[k];
        worker.phase.stats[k] = s->stats[k];
    }
    s->stats[0] = 5.0;
    worker.phase.stats[0] = 3.0;   // minimum
    s->stats[2] = 1.0;
    worker.phase.stats[2] = 4.0;   // maximum
    s->stats[40] = 10.0;
    snapshot[40] = 2.0;
    worker.phase.stats[40] = 7.0;  // a sum: gains 5
    MipSearchTimerGroup timers = s->timing.timers;
    worker.work.timers = s->timing.timers;
    worker.work.timers.phase[3].value += 2.5;
    worker.work.timers.cut[1].seconds += 1.0;
    worker.work.timers.heuristic[0].value -= 1.0;  // a copy behind its snapshot adds nothing
    mip_merge_worker_stats(s, &worker, &timers, snapshot.data());
    EXPECT_EQ(s->stats[0], 3.0);
    EXPECT_EQ(s->stats[2], 4.0);
    EXPECT_EQ(s->stats[40], 15.0);
    EXPECT_EQ(s->timing.timers.phase[3].value, timers.phase[3].value + 2.5);
    EXPECT_EQ(s->timing.timers.cut[1].seconds, timers.cut[1].seconds + 1.0);
    EXPECT_EQ(s->timing.timers.heuristic[0].value, timers.heuristic[0].value);
}

// A fixed KEST_PAR_INFPROOF sets the level; the automatic level rises
// while proofs have cost nothing, and the answer says whether the level
// was 0 before.
TEST_F(NearFeasibleSlot, InfeasibilityProofLevel) {
    SearchBuilder search(env);
    MipSearch *s = search.get();
    env->pv.KEST_PAR_INFPROOF = 1;
    EXPECT_EQ(mip_update_infproof_level(s, nullptr), 1);
    EXPECT_EQ(s->header.infproof_level, 1);
    EXPECT_EQ(mip_update_infproof_level(s, nullptr), 0);
    env->pv.KEST_PAR_INFPROOF = 0;
    EXPECT_EQ(mip_update_infproof_level(s, nullptr), 0);
    EXPECT_EQ(s->header.infproof_level, 0);
    env->pv.KEST_PAR_INFPROOF = -1;
    EXPECT_EQ(mip_update_infproof_level(s, nullptr), 1);
    EXPECT_EQ(s->header.infproof_level, 2);
}

class MipOptimizeLoop : public QuietEnvTest {
  protected:
    MipOptimizeLoop() : QuietEnvTest(1) {}
    // The log of e (the environment of the model the search runs on).
    void capture_log(Env *e) {
        e->pv.OutputFlag = 1;
        e->pv.LogToConsole = 0;
        e->callbacks.log_callback = &append_text;
        e->callbacks.log_callback_data = &log;
    }
    static void append_text(const char *text, void *data) {
        *static_cast<std::string *>(data) += text;
    }
    std::string log;
};

// With nodes set aside and no regular open node left, a search without
// outer approximation to leave ends suboptimal.
TEST_F(MipOptimizeLoop, SetAsideNodesWithoutOuterApproximationEndSuboptimal) {
    PresolvedMip mip(env, 3, 2);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *s = created.get();
    NodeQueue *queue = s->parts.node_queue;
    ASSERT_NE(queue, nullptr);
    // Open nodes remain and the gap is not met: nothing happens.
    queue->heap_top_bound = -5.0;
    ASSERT_EQ(mip_leave_outer_approximation(env, s, created.work()), 0);
    EXPECT_EQ(s->header.status, 1);
    // None remain: the root node leaves the queue and goes.
    MipNode *root = nullptr;
    ASSERT_EQ(node_queue_take(queue, nullptr, 1, &root), 0);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(mip_node_set_lifecycle(env, root, queue, NODE_LEVEL_DISCARDED), 0);
    EXPECT_EQ(queue->heap_top_bound, 1e100);
    for (int64_t k = 0; k < s->header.workers.count(); k++) {
        s->header.workers[k].nodes.best_bound = 1e100;
        s->header.workers[k].nodes.held_bound = 1e100;
    }
    ASSERT_EQ(mip_leave_outer_approximation(env, s, created.work()), 0);
    EXPECT_EQ(s->header.status, KSM_SUBOPTIMAL);
}

// A first call makes the search and leaves it on the presolved model; the
// next resumes it; the improvement phase reports its settings, changes
// no parameter and puts the search in its improvement mode with every cut
// class off.  BestBdStop below the trivial bound ends every call right
// after the root, so that no node is processed.
TEST_F(MipOptimizeLoop, ResumeAndImprovementKeepTheSearchAndTheParameters) {
    PresolvedMip mip(env, 4, 3);
    capture_log(mip.model()->env);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(mip.model()), "BestBdStop", -1e30), 0);
    WorkCounter work{};
    work_counter_init(&work, 0);
    ASSERT_EQ(mip_optimize(mip.model(), &work), 0);
    MipSearch *search = mip.presolved()->mip_search;
    ASSERT_NE(search, nullptr);
    ASSERT_NE(mip.presolved()->mip_result, nullptr);
    EXPECT_EQ(mip.presolved()->mip_result->status, KSM_USER_OBJ_LIMIT);
    EXPECT_EQ(log.find("Continuing optimization..."), std::string::npos);

    ASSERT_EQ(mip_optimize(mip.model(), &work), 0);
    EXPECT_EQ(mip.presolved()->mip_search, search);
    EXPECT_NE(log.find("\nContinuing optimization...\n\n"), std::string::npos);
    EXPECT_EQ(search->header.mode, 1);

    Env *penv = mip.model()->env;
    const double heuristics = penv->pv.Heuristics;
    const int mip_focus = penv->pv.MIPFocus;
    const int rins = penv->pv.RINS;
    const double start_nodes = penv->pv.ImproveStartNodes;
    log.clear();
    ASSERT_EQ(mip_optimize_improve(mip.model(), &work), 0);
    EXPECT_NE(log.find("Resetting heuristic parameters to focus on improving solution\n"
                       "(using Heuristics=0.5, RINS=10 and disabling cuts)...\n"),
              std::string::npos);
    EXPECT_EQ(log.find("Continuing optimization..."), std::string::npos);
    EXPECT_EQ(penv->pv.Heuristics, heuristics);
    EXPECT_EQ(penv->pv.MIPFocus, mip_focus);
    EXPECT_EQ(penv->pv.RINS, rins);
    EXPECT_EQ(penv->pv.ImproveStartNodes, start_nodes);
    EXPECT_EQ(search->header.mode, 2);
    EXPECT_EQ(search->settings.heuristic.heuristics, 0.5);
    EXPECT_EQ(search->settings.cuts.mir_cuts, 0);
    EXPECT_EQ(search->settings.cuts.gomory_passes, 0);
}

TEST_F(MipOptimizeLoop, WithoutAPresolvedModel) {
    ASSERT_EQ(load_small_mip(env, "bare", 2, 1, &model), 0);
    WorkCounter work{};
    work_counter_init(&work, 0);
    EXPECT_EQ(mip_optimize(nullptr, &work), ERR_NULL_ARGUMENT);
    EXPECT_EQ(mip_optimize(model, &work), ERR_INVALID_ARGUMENT);
}

// The residual block appears only once a primal residual was counted,
// with the averages over the count of evaluations.
TEST_F(MipOptimizeLoop, ResidualStatisticsBlock) {
    capture_log(env);
    double stats[MIP_STAT_SLOTS] = {};
    mip_print_residual_statistics(env, stats);
    EXPECT_EQ(log, "");
    stats[2] = 1e-7;
    stats[31] = 4e-7;  // sum of primal residuals
    stats[32] = 3;
    stats[35] = 1;
    stats[36] = 8e-7;
    stats[37] = 4;
    mip_print_residual_statistics(env, stats);
    EXPECT_NE(log.find("\nNodeLP residual statistics based on 4 evaluations:\n"
                       "  Average primal residual: 1e-07\n"
                       "  Maximum primal residual: 1e-07\n"
                       "  Number of good  primal residuals: 3\n"),
              std::string::npos);
    EXPECT_NE(log.find("  Number of other primal residuals: 1\n"
                       "  Average dual residual: 2e-07\n"),
              std::string::npos);
    EXPECT_NE(log.find("  Number of other dual residuals: 0\n"), std::string::npos);
}

}  // namespace
