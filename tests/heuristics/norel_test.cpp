// The NoRel heuristic: its solution lists and operator figures on a small
// search, and whole runs with its limits set: the log lines it writes, a
// proceed request from the user's callback, repeated runs and the known
// optima of the MIPLIB models with every point seen feasible.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "heuristic_search.h"
#include "heuristics/norel_driver.h"
#include "heuristics/norel_jobs.h"
#include "heuristics/norel_lists.h"
#include "heuristics/norel_lp_fixing.h"
#include "heuristics/norel_state.h"
#include "kestrum_c.h"
#include "log_times.h"
#include "mip/counted_env.h"
#include "mip/mip_answer_check.h"
#include "mip/mip_run_figures.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_parallel_loop.h"
#include "mip/search/mip_worker.h"
#include "mip/search/mip_queries.h"
#include "param_names.h"
#include "runtime/env.h"
#include "runtime/threads.h"
#include "test_env.h"

namespace {

// Three integer columns in [0, 10] with x0 + x1 + x2 >= 10 (stored as a
// '<' row) and objective x0 + 2 x1 + 3 x2: the violation of a point is the
// row's shortfall, so the tests choose the phase-1 values they offer.
TestMip cover_row_mip() {
    TestMip m = blank_mip({0, 0, 0}, {10, 10, 10}, {'I', 'I', 'I'});
    m.obj = {1, 2, 3};
    m.rows.push_back({{0, 1, 2}, {-1, -1, -1}, '<', -10});
    m.expected = 10;
    return m;
}

class NoRelLists : public QuietEnvTest {};

// The values of list m, in order.
std::vector<double> list_values(const NoRelState *s, int m) {
    return std::vector<double>(s->lists.value[m], s->lists.value[m] + s->lists.count[m]);
}

// Offers in mode 1 (violation) to list 0 in order; what each offer stored.
std::vector<int> offer_all(HeuristicSearch &h, NoRelState *s,
                           const std::vector<std::vector<double>> &points) {
    std::vector<int> stored;
    for (const auto &x : points) {
        int32_t st = -1;
        const NoRelOffer offer{.mode = 1, .tag = 7, .list = 0, .x = x.data()};
        EXPECT_EQ(norel_offer_solution(h.search()->header.model, h.search(), SOL_SRC_NOREL, &offer,
                                       &s->lists, nullptr, &st, 0, h.work()),
                  0);
        stored.push_back(st);
    }
    return stored;
}

// Sorted insertion, duplicates and the capacity of a list.
TEST_F(NoRelLists, KeepsTheBestPointsSortedWithoutDuplicates) {
    struct Case {
        const char *what;
        int lazy;  // LazyConstraints: capacity 1
        std::vector<std::vector<double>> points;
        std::vector<int> stored;
        std::vector<double> values;
    } cases[] = {
        {"ascending whatever the order", 0,
         {{2, 0, 0}, {5, 0, 0}, {0, 3, 0}}, {1, 1, 1}, {5, 7, 8}},
        {"the same assignment twice", 0, {{5, 0, 0}, {5, 0, 0}}, {1, 0}, {5}},
        // Fingerprints 1.5 and 1.5, violations 7 and 8: both kept.
        {"equal fingerprints, other points", 0, {{3, 0, 0}, {0, 0, 2}}, {1, 1}, {7, 8}},
        {"worse than a full list, and equal to its worst", 0,
         {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {0, 0, 0}, {0, 1, 0}},
         {1, 1, 1, 1, 1, 0, 0}, {5, 6, 7, 8, 9}},
        {"a better point drops the worst of a full list", 0,
         {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}},
         {1, 1, 1, 1, 1, 1}, {4, 5, 6, 7, 8}},
        {"capacity 1 with lazy constraints", 1,
         {{2, 0, 0}, {5, 0, 0}, {1, 0, 0}}, {1, 1, 0}, {5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(KSMsetintparam(env, "LazyConstraints", c.lazy), 0);
        HeuristicSearch h(env, cover_row_mip());
        ASSERT_TRUE(h.ok());
        NoRelState *s = nullptr;
        ASSERT_EQ(norel_state_create(h.search_env(), h.search(), &s), 0);
        EXPECT_EQ(offer_all(h, s, c.points), c.stored);
        EXPECT_EQ(list_values(s, 0), c.values);
        EXPECT_EQ(s->lists.last_tag[0], 7);
        for (int i = 0; i < s->lists.count[0]; i++) {
            double v = 0.0;
            ASSERT_EQ(norel_phase_value(h.search(), 1, s->lists.point[0][i], &v), 0);
            EXPECT_EQ(v, s->lists.value[0][i]);
        }
        norel_state_free(h.search_env(), &s);
        EXPECT_EQ(s, nullptr);
    }
}

// A phase-1 point with violation 0 goes to the candidate check and becomes
// the incumbent; the switch to phase 2 then starts all three lists from
// it with its objective and resets the bandit.
TEST_F(NoRelLists, FeasiblePointBecomesTheIncumbentAndStartsPhaseTwo) {
    HeuristicSearch h(env, cover_row_mip());
    ASSERT_TRUE(h.ok());
    Env *e = h.search_env();
    NoRelState *s = nullptr;
    ASSERT_EQ(norel_state_create(e, h.search(), &s), 0);
    ASSERT_EQ(offer_all(h, s, {{4, 0, 0}}), std::vector<int>({1}));
    int32_t solutions = 0;
    const std::vector<double> feasible = {8, 1, 1};
    const NoRelOffer offer{.mode = 1, .tag = 3, .list = 0, .x = feasible.data()};
    ASSERT_EQ(norel_offer_solution(h.search()->header.model, h.search(), SOL_SRC_NOREL, &offer,
                                   &s->lists, &solutions, nullptr, 0, h.work()),
              0);
    EXPECT_EQ(solutions, 1);
    EXPECT_EQ(list_values(s, 0), std::vector<double>({0, 6}));
    ASSERT_NE(mip_incumbent_x(h.search()), nullptr);
    EXPECT_EQ(mip_pool_best_obj(h.search()), 13.0);

    s->ops.tries[2] = 4;
    s->ops.work[2] = 1e9;
    s->ops.successes[2] = 1;
    s->ops.weight[2] = 0.3;
    std::vector<double> buffer(3);
    ASSERT_EQ(norel_enter_phase_two(e, h.search(), s, SOL_SRC_NOREL, buffer.data(), &solutions,
                                    0, h.work()),
              0);
    EXPECT_EQ(s->phase, 2);
    for (int m = 0; m < NOREL_LISTS; m++) {
        EXPECT_EQ(list_values(s, m), std::vector<double>({13}));
        EXPECT_EQ(std::vector<double>(s->lists.point[m][0], s->lists.point[m][0] + 3), feasible);
    }
    EXPECT_EQ(s->ops.tries[2], 0.0);
    EXPECT_EQ(s->ops.work[2], 0.0);
    EXPECT_EQ(s->ops.successes[2], 0.0);
    EXPECT_EQ(s->ops.weight[2], 0.9);
    norel_state_free(e, &s);
}

// The operator slots a model's shape enables.
TEST_F(NoRelLists, EnablesOperatorsByTheModelsShape) {
    // A continuous column with a fractional coefficient, which no
    // detection can type integer.
    TestMip mixed = blank_mip({0, 0, 0, 0}, {10, 10, 10, 2.5}, {'I', 'I', 'I', 'C'});
    mixed.obj = {1, 2, 3, 0.3};
    mixed.rows.push_back({{0, 1, 2, 3}, {-1, -1, -1, -0.37}, '<', -10.5});
    struct Case {
        const char *what;
        TestMip mip;
        std::vector<int> enabled;
    } cases[] = {
        // 3 columns, 1 row: the ball needs columns below 10 per row.
        {"integer columns only", cover_row_mip(), {1, 0, 1, 0, 1, 0, 1, 0}},
        {"a continuous column", mixed, {1, 1, 1, 0, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeuristicSearch h(env, c.mip);
        ASSERT_TRUE(h.ok());
        NoRelState *s = nullptr;
        ASSERT_EQ(norel_state_create(h.search_env(), h.search(), &s), 0);
        EXPECT_EQ(std::vector<int>(s->ops.enabled, s->ops.enabled + NOREL_OPERATORS), c.enabled);
        norel_state_free(h.search_env(), &s);
    }
}

// The bandit: untried enabled slots first, then the upper confidence
// bound; special slots without tries score 1e100.
TEST(NoRelOperatorsTest, ChoosesByExplorationThenConfidenceBound) {
    struct Case {
        const char *what;
        std::vector<int> enabled;
        std::vector<double> tries, work, successes;
        int choice;
    } cases[] = {
        {"first untried enabled slot", {1, 0, 1, 0, 1, 0, 1, 0},
         {3, 0, 0, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}, 2},
        {"best reward per work", {1, 1, 1, 0, 1, 1, 1, 1},
         {4, 4, 4, 0, 0, 0, 0, 0}, {10, 10, 10, 0, 0, 0, 0, 0}, {1, 5, 2, 0, 0, 0, 0, 0}, 1},
        {"less played slot on equal rewards", {1, 1, 0, 0, 1, 0, 1, 0},
         {4, 4, 0, 0, 0, 0, 0, 0}, {20, 5, 0, 0, 0, 0, 0, 0}, {2, 0.5, 0, 0, 0, 0, 0, 0}, 1},
        {"ties to the lowest slot", {1, 1, 1, 0, 1, 1, 1, 1},
         {2, 2, 2, 0, 0, 0, 0, 0}, {7, 7, 7, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NoRelOperators ops;
        for (int k = 0; k < NOREL_OPERATORS; k++) {
            ops.enabled[k] = c.enabled[k];
            ops.tries[k] = c.tries[k];
            ops.work[k] = c.work[k];
            ops.successes[k] = c.successes[k];
        }
        double score[NOREL_OPERATORS];
        EXPECT_EQ(norel_choose_operator(&ops, score), c.choice);
        for (int k = 4; k < NOREL_OPERATORS; k++)
            if (c.tries[k] == 0.0) {
                EXPECT_EQ(score[k], 1e100);
            }
        if (c.tries[c.choice] > 0.0) {
            for (int k = 0; k < 4; k++)
                if (c.enabled[k]) {
                    EXPECT_LE(score[k], score[c.choice]);
                }
        }
    }
}

// The factor a job's sub-model status gives its operator's share, the
// fix count and the LP-point share's clipping.
TEST(NoRelOperatorsTest, AdaptsSharesFromJobOutcomes) {
    struct FactorCase {
        int status, improved, presolved;
        double factor;
    } factors[] = {
        {KSM_OPTIMAL, 1, 1, 1.0},     {KSM_OPTIMAL, 1, 0, 0.8},      {KSM_CUTOFF, 1, 0, 0.8},
        {KSM_NODE_LIMIT, 1, 0, 0.98}, {KSM_TIME_LIMIT, 1, 0, 1.02},  {KSM_WORK_LIMIT, 1, 1, 1.02},
        {KSM_NUMERIC, 1, 0, 1.0},     {KSM_OPTIMAL, 0, 1, 0.9},      {KSM_NODE_LIMIT, 0, 0, 0.95},
        {KSM_WORK_LIMIT, 0, 0, 1.2},  {KSM_INFEASIBLE, 0, 0, 0.9},   {KSM_INF_OR_UNBD, 0, 0, 0.9},
        {KSM_NUMERIC, 0, 0, 1.02},
    };
    for (const FactorCase &f : factors) {
        SCOPED_TRACE(testing::Message() << f.status << " " << f.improved << f.presolved);
        EXPECT_EQ(norel_job_factor(f.status, f.improved, f.presolved), f.factor);
    }
    EXPECT_EQ(norel_fix_count(7, 0.9), 7);    // below 10: all
    EXPECT_EQ(norel_fix_count(50, 0.1), 10);  // at least 10
    EXPECT_EQ(norel_fix_count(100, 0.9), 90);
    EXPECT_EQ(norel_fix_count(0, 0.9), 0);
    double share = 0.95;
    for (int k = 0; k < 50; k++) share = norel_adapt_share(share, 0.0, 1.0, 1.0);
    EXPECT_EQ(share, 0.99);
    for (int k = 0; k < 50; k++) share = norel_adapt_share(share, 10.0, 0.0, 1.0);
    EXPECT_EQ(share, 0.5);
}

class NoRelDriver : public QuietEnvTest {};

// Calls on a small search: without limits nothing runs; a given
// relaxation that is infeasible ends the call at once; a solution limit
// of 1 stops at the first solution, which is in the pool; NoRelTreeHeur
// decides whether the state stays for the next call, which continues its
// iteration count.
TEST_F(NoRelDriver, RunsUnderItsLimitsAndKeepsItsStateAsAsked) {
    ASSERT_EQ(KSMsetintparam(env, "Threads", 2), 0);
    {
        HeuristicSearch h(env, cover_row_mip());
        ASSERT_TRUE(h.ok());
        double best = 0.0;
        ASSERT_EQ(run_norel_heuristic(h.search(), nullptr, 0, 1e100, 0, &best, h.work()), 0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(norel_iteration_count(h.search()->heuristics.norel), 0);
        EXPECT_EQ(mip_incumbent_x(h.search()), nullptr);
    }
    {
        HeuristicSearch h(env, cover_row_mip());
        ASSERT_TRUE(h.ok());
        h.search_env()->pv.NoRelHeurSolutions = 1;
        KSMmodel *lp = nullptr;
        const double lb = 0.0, ub = 1.0, one = 1.0;
        int col = 0;
        ASSERT_EQ(KSMnewmodel(env, &lp, "lp", 1, nullptr, &lb, &ub, nullptr, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(lp, 1, &col, &one, '<', -1.0, nullptr), 0);
        ASSERT_EQ(KSMoptimize(lp), 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(lp, "Status", &status), 0);
        ASSERT_EQ(status, KSM_INFEASIBLE);
        double best = 0.0;
        ASSERT_EQ(run_norel_heuristic(h.search(), lp, 0, 1e100, 0, &best, h.work()), 0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(norel_iteration_count(h.search()->heuristics.norel), 0);
        KSMfreemodel(lp);
    }
    {
        // An SOS1 over the three columns: the relaxation leaves it out,
        // the jobs keep it, and the solution found has one nonzero.
        HeuristicSearch h(env, cover_row_mip(), [](KSMmodel *m) {
            const int type = 1, beg = 0, ind[3] = {0, 1, 2};
            const double weight[3] = {1, 2, 3};
            return KSMaddsos(m, 1, 3, &type, &beg, ind, weight);
        });
        ASSERT_TRUE(h.ok());
        h.search_env()->pv.NoRelHeurSolutions = 1;
        double best = 0.0;
        ASSERT_EQ(run_norel_heuristic(h.search(), nullptr, 0, 1e100, 0, &best, h.work()), 0);
        const double *x = mip_incumbent_x(h.search());
        ASSERT_NE(x, nullptr);
        EXPECT_GE(x[0] + x[1] + x[2], 10.0 - 1e-9);
        EXPECT_LE((x[0] != 0.0) + (x[1] != 0.0) + (x[2] != 0.0), 1);
    }
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        HeuristicSearch h(env, cover_row_mip());
        ASSERT_TRUE(h.ok());
        h.search_env()->pv.NoRelHeurSolutions = 1;
        h.search_env()->pv.NoRelTreeHeur = keep;
        double best = 0.0;
        ASSERT_EQ(run_norel_heuristic(h.search(), nullptr, 0, 1e100, 0, &best, h.work()), 0);
        const double *x = mip_incumbent_x(h.search());
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(best, mip_pool_best_obj(h.search()));
        EXPECT_GE(x[0] + x[1] + x[2], 10.0 - 1e-9);
        for (int j = 0; j < 3; j++) EXPECT_EQ(x[j], std::floor(x[j]));
        EXPECT_EQ(h.search()->heuristics.norel != nullptr, keep == 1);
        if (keep == 1) {
            const int32_t first = norel_iteration_count(h.search()->heuristics.norel);
            EXPECT_EQ(h.search()->heuristics.norel->phase, 2);
            // One more iteration at the tree level continues the count.
            ASSERT_EQ(run_norel_heuristic(h.search(), nullptr, 3, 0.0, 1, &best, h.work()), 0);
            EXPECT_EQ(norel_iteration_count(h.search()->heuristics.norel), first + 1);
        }
    }
}

// A worker thread of the search that waits for work takes NoRel's second
// job thread through its task slot, and is left waiting for work again:
// the next call finds it idle, and so does the quit at the end.  The
// calls find the same solution as without the worker thread.
TEST_F(NoRelDriver, JobsRunOnTheSearchsIdleWorkerThread) {
    ASSERT_EQ(KSMsetintparam(env, "Threads", 2), 0);
    double found[2] = {0.0, 0.0};
    for (int with_thread : {0, 1}) {
        SCOPED_TRACE(with_thread);
        HeuristicSearch h(env, cover_row_mip());
        ASSERT_TRUE(h.ok());
        Env *senv = h.search_env();
        senv->pv.NoRelHeurSolutions = 1;
        senv->pv.NoRelTreeHeur = 1;
        MipSearch *search = h.search();
        ASSERT_GE(search->header.workers.count(), 2);
        MipWorker *worker = &search->header.workers[1];
        PoolTask *thread = nullptr;
        if (with_thread == 1) {
            worker->thread.state = 2;  // done: the thread waits for work
            thread = thread_create(senv, mip_worker_thread, worker);
            ASSERT_NE(thread, nullptr);
            for (int64_t passes = 0; mip_worker_alive(worker) == 0;) spin_backoff(&passes, 1);
        }
        double best = 0.0;
        const int first = run_norel_heuristic(search, nullptr, 0, 1e100, 0, &best, h.work());
        const int tree = run_norel_heuristic(search, nullptr, 3, 0.0, 3, &best, h.work());
        int32_t used = 0;
        if (search->heuristics.norel != nullptr)
            used = search->heuristics.norel->totals.worker_threads_used;
        if (thread != nullptr) {
            EXPECT_EQ(mip_worker_state(worker), 2);
            EXPECT_EQ(worker->thread.task, nullptr);
            // Quit, and wake the thread if it blocks waiting for work.
            std::atomic_ref<int32_t> state(worker->thread.state);
            state.store(3);
            state.notify_all();
            thread_join(senv, thread);
        }
        ASSERT_EQ(first, 0);
        ASSERT_EQ(tree, 0);
        ASSERT_NE(mip_incumbent_x(search), nullptr);
        found[with_thread] = mip_pool_best_obj(search);
        if (with_thread == 1) {
            EXPECT_GT(used, 0);
        } else {
            EXPECT_EQ(used, 0);
        }
    }
    EXPECT_EQ(found[0], found[1]);
}

// The in-tree calls measure their sub-model limits from the work of the
// root processing after its relaxation: a search whose root was processed
// (an odd cycle of pair rows: the relaxation is fractional, so cuts and
// heuristics follow it) gives a positive base, below the search's work.
TEST_F(NoRelDriver, TreeBaseWorkIsTheRootProcessingAfterItsRelaxation) {
    KSMmodel *mip = nullptr;
    ASSERT_EQ(load_small_mip(env, "cycle", 7, 7, &mip), 0);
    KSMmodel *presolved = KSMcopymodel(mip);
    ASSERT_NE(presolved, nullptr);
    mip->presolve_link.presolved = presolved;
    WorkCounter work;
    work_counter_init(&work, 0);
    MipSearch *search = nullptr;
    MipCreateOptions options;
    ASSERT_EQ(mip_create_search_with(mip, nullptr, 0, 0, &options, &search, &work), 0);
    ASSERT_NE(search, nullptr);
    const double base = norel_tree_base_work(search, &work);
    EXPECT_GT(base, 0.0);
    EXPECT_LT(base, mip_timer_sum(search, -1, &work));
    mip_free_search(search->header.env, &search);
    KSMfreemodel(mip);
}

// A solved relaxation handed to the call raises the search's bound in the
// search's own (minimisation) form: for a maximised model the LP's value
// changes sign.  Integers x0, x1 in [0, 5] with 3 x0 + 5 x1 = 15 have the
// points (5, 0) and (0, 3); the objective 10 x1 + x0 + 5 (maximised, or
// its negative plus 5 minimised) is best at (0, 3), where the LP optimum
// lies too.  The call starts from the incumbent (5, 0), which no unit
// step improves, and runs no jobs: the bound it leaves never passes the
// optimum.
TEST_F(NoRelDriver, SolvedRelaxationBoundsInTheSearchsSense) {
    for (int sense : {1, -1}) {
        SCOPED_TRACE(sense);
        TestMip m = blank_mip({0, 0}, {5, 5}, {'I', 'I'});
        m.sense = sense;
        m.obj = {sense * -1.0, sense * -10.0};
        m.constant = 5.0;
        m.rows.push_back({{0, 1}, {3, 5}, '=', 15});
        m.expected = 5.0 - sense * 30.0;
        HeuristicSearch h(env, m);
        ASSERT_TRUE(h.ok());
        h.set_incumbent({5, 0});
        h.search()->header.thread_count = 0;
        h.search_env()->pv.NoRelHeurSolutions = 1;
        KSMmodel *lp = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &lp), 0);
        const char cont[2] = {'C', 'C'};
        ASSERT_EQ(KSMsetcharattrarray(lp, "VType", 0, 2, cont), 0);
        ASSERT_EQ(KSMoptimize(lp), 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(lp, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
        ASSERT_EQ(run_norel_heuristic(h.search(), lp, 0, 0.0, 1, nullptr, h.work()), 0);
        KSMfreemodel(lp);
        // The search's values are the objective times the sense.
        const double optimum = sense * m.expected;
        EXPECT_LE(mip_objective_bound(h.search(), 0), optimum + 1e-6);
        EXPECT_LE(mip_objective_bound(h.search(), 0), mip_pool_best_obj(h.search()) + 1e-9);
        const double *x = mip_incumbent_x(h.search());
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(3 * x[0] + 5 * x[1], 15.0);
        for (int j = 0; j < 2; j++) {
            EXPECT_EQ(x[j], std::floor(x[j]));
            EXPECT_GE(x[j], 0.0);
            EXPECT_LE(x[j], 5.0);
        }
    }
}

// Only an optimal LP slice raises the search's bound: one stopped at its
// iteration limit, with numerical trouble or short of the tolerances
// does not, and neither does a QP.
TEST(NoRelOperatorsTest, OnlyOptimalSlicesProveABound) {
    const struct {
        int status, qp, proves;
    } cases[] = {{KSM_OPTIMAL, 0, 1},        {KSM_OPTIMAL, 1, 0},  {KSM_ITERATION_LIMIT, 0, 0},
                 {KSM_NUMERIC, 0, 0},        {KSM_SUBOPTIMAL, 0, 0}, {KSM_INFEASIBLE, 0, 0},
                 {KSM_TIME_LIMIT, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(norel_slice_proves_bound(c.status, c.qp), c.proves);
    }
}

using NoRelMemory = StartedCountedEnvTest;

// Every failing allocation of a call, on one thread, returns 10001 and
// gives back every block; a call without failures after them completes.
TEST_F(NoRelMemory, FailedAllocationsReturnAnErrorAndLeakNothing) {
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    for (const int warm : {0, 1}) {
        SCOPED_TRACE(warm);
        HeuristicSearch h(env, cover_row_mip());
        ASSERT_TRUE(h.ok());
        Env *e = h.search_env();
        e->pv.NoRelHeurWork = 2e-5;
        e->pv.NoRelTreeHeur = 0;
        double best = 0.0;
        // With warm set a first call leaves the incumbent every later call
        // starts from (phase 2); otherwise each call searches from scratch.
        if (warm != 0) {
            ASSERT_EQ(run_norel_heuristic(h.search(), nullptr, 0, 1e100, 0, &best, h.work()), 0);
            ASSERT_NE(mip_incumbent_x(h.search()), nullptr);
        }
        bool completed = false;
        int errors = 0;
        for (int fail = 0; fail < 100000 && !completed; fail++) {
            const int before = blocks.live;
            blocks.fail_after = fail;
            const int rc =
                run_norel_heuristic(h.search(), nullptr, 0, 1e100, 0, &best, h.work());
            completed = blocks.fail_after > 0;
            blocks.fail_after = -1;
            ASSERT_TRUE(rc == 0 || rc == KSM_ERROR_OUT_OF_MEMORY) << rc << " at " << fail;
            if (rc != 0) errors++;
            EXPECT_EQ(h.search()->heuristics.norel, nullptr);
            if (warm != 0) {
                EXPECT_EQ(blocks.live, before) << "after failing allocation " << fail;
            }
        }
        EXPECT_TRUE(completed);
        EXPECT_GT(errors, 0);
    }
}

// ---- Whole runs ----------------------------------------------------------

struct LogLines {
    std::vector<std::string> lines;
    std::string pending;
};

void collect_log(const char *message, void *data) {
    auto *log = static_cast<LogLines *>(data);
    log->pending += message;
    size_t nl;
    while ((nl = log->pending.find('\n')) != std::string::npos) {
        log->lines.push_back(log->pending.substr(0, nl));
        log->pending.erase(0, nl + 1);
    }
}

bool contains(const std::string &line, const char *text) {
    return line.find(text) != std::string::npos;
}

// The first worker of a concurrent run leaves its log to the concurrent
// optimizer: a call there writes neither its opening nor its closing line,
// and still finds its solution.  Outside a concurrent run both are written.
TEST_F(NoRelDriver, FirstConcurrentWorkerWritesNoOpeningOrClosingLine) {
    for (int role : {0, 1}) {
        SCOPED_TRACE(role);
        HeuristicSearch h(env, cover_row_mip());
        ASSERT_TRUE(h.ok());
        Env *senv = h.search_env();
        LogLines log;
        senv->pv.OutputFlag = 1;
        senv->pv.LogToConsole = 0;
        senv->callbacks.log_callback = collect_log;
        senv->callbacks.log_callback_data = &log;
        senv->context.concurrent_role = role;
        senv->pv.NoRelHeurSolutions = 1;
        double best = 0.0;
        const int rc = run_norel_heuristic(h.search(), nullptr, 0, 1e100, 0, &best, h.work());
        senv->context.concurrent_role = 0;
        senv->callbacks.log_callback = nullptr;
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(best, mip_pool_best_obj(h.search()));
        EXPECT_NE(mip_incumbent_x(h.search()), nullptr);
        int start = 0, end = 0;
        for (const std::string &l : log.lines) {
            start += contains(l, "Starting NoRel heuristic");
            end += contains(l, "NoRel heuristic complete");
        }
        EXPECT_EQ(start, role == 1 ? 0 : 1);
        EXPECT_EQ(end, role == 1 ? 0 : 1);
    }
}

// The lines a heuristic wrote: NoRel's and the solutions found, without
// their times.
std::vector<std::string> heuristic_lines(const LogLines &log) {
    std::vector<std::string> out;
    for (const std::string &l : log.lines)
        if (contains(l, "NoRel") || contains(l, "phase") || contains(l, "heuristic solution"))
            if (!contains(l, "Elapsed time")) out.push_back(log_line_without_times(l));
    return out;
}

struct SeenPoints {
    int columns = 0;
    std::vector<std::vector<double>> points;
    int failures = 0;
    // Proceed request: at the first MIP call while NoRel runs.
    int proceed = 0;
    const LogLines *log = nullptr;
    int proceeded = 0;
};

bool norel_running(const LogLines &log) {
    bool running = false;
    for (const std::string &l : log.lines) {
        if (contains(l, "Starting NoRel heuristic")) running = true;
        if (contains(l, "NoRel heuristic complete")) running = false;
    }
    return running;
}

int record_points(KSMmodel *, void *cbdata, int where, void *usrdata) {
    auto *seen = static_cast<SeenPoints *>(usrdata);
    if (where == CB_WHERE_MIP && seen->proceed != 0 && seen->proceeded == 0 &&
        norel_running(*seen->log)) {
        seen->proceeded = 1;
        return KSMcbproceed(cbdata);
    }
    if (where != CB_WHERE_MIPSOL) return 0;
    std::vector<double> x(seen->columns);
    if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, x.data()) != 0) {
        seen->failures++;
        return 0;
    }
    seen->points.push_back(x);
    return 0;
}

struct Setting {
    const char *name;
    double value;
    bool integer;
};

struct NoRelRun {
    MipRunFigures figures;
    LogLines log;
    SeenPoints seen;
};

// One run of MIPLIB model name with the settings; checks the optimum,
// the bound, the point and every point seen at MIPSOL in the model read.
void run_miplib(const std::string &name, const std::vector<Setting> &settings, int proceed,
                NoRelRun *run, bool check_optimum = true) {
    const double opt = miplib_optimum(miplib_folder(), name);
    ASSERT_FALSE(std::isnan(opt)) << "no model or optimum for " << name;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
    if (name == "bell5" || name == "dcmulti") {
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
    }
    // Two threads unless a setting says otherwise: the runs must not
    // depend on the machine's cores, and NoRel's jobs take every thread.
    ASSERT_EQ(KSMsetintparam(env, "Threads", 2), 0);
    for (const Setting &s : settings) {
        if (s.integer) {
            ASSERT_EQ(KSMsetintparam(env, s.name, static_cast<int>(s.value)), 0) << s.name;
        } else {
            ASSERT_EQ(KSMsetdblparam(env, s.name, s.value), 0) << s.name;
        }
    }
    ASSERT_EQ(KSMstartenv(env), 0);
    const std::string file = (miplib_folder() / (name + ".mps.gz")).string();
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
    ASSERT_EQ(KSMsetlogcallbackfunc(model, collect_log, &run->log), 0);
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &run->seen.columns), 0);
    run->seen.proceed = proceed;
    run->seen.log = &run->log;
    ASSERT_EQ(KSMsetcallbackfunc(model, record_points, &run->seen), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &run->figures));
    if (check_optimum) {
        EXPECT_EQ(run->figures.status, KSM_OPTIMAL);
        EXPECT_NEAR(run->figures.obj_val, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
        expect_feasible_incumbent(model);
    }
    EXPECT_LE(run->figures.obj_bound,
              run->figures.obj_val + 1e-6 * std::max(1.0, std::fabs(run->figures.obj_val)));
    EXPECT_EQ(run->seen.failures, 0);
    double feas_tol = 0.0, int_tol = 0.0;
    EXPECT_EQ(KSMgetdblparam(KSMgetenv(model), "FeasibilityTol", &feas_tol), 0);
    EXPECT_EQ(KSMgetdblparam(KSMgetenv(model), "IntFeasTol", &int_tol), 0);
    for (size_t i = 0; i < run->seen.points.size(); i++) {
        SCOPED_TRACE(i);
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(model, run->seen.points[i], &v), 0);
        EXPECT_LE(v.bound, feas_tol);
        EXPECT_LE(v.row, feas_tol);
        EXPECT_LE(v.integrality, int_tol);
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// The phase-1 values of the log, in order.
std::vector<double> phase_one_values(const LogLines &log) {
    std::vector<double> values;
    const std::string key = "Found phase-1 solution: relaxation ";
    for (const std::string &l : log.lines) {
        const size_t at = l.find(key);
        if (at != std::string::npos) values.push_back(std::stod(l.substr(at + key.size())));
    }
    return values;
}

// Without any of its limits NoRel does not run and writes nothing; with a
// time limit it writes its opening and closing lines around its phase-1
// lines, whose values never increase.
TEST(NoRelRuns, WritesItsLinesOnlyWhenALimitAsksForIt) {
    {
        NoRelRun run;
        ASSERT_NO_FATAL_FAILURE(run_miplib("p0033", {}, 0, &run));
        for (const std::string &l : run.log.lines) EXPECT_FALSE(contains(l, "NoRel")) << l;
    }
    for (const char *model : {"p0033", "enigma"}) {
        SCOPED_TRACE(model);
        NoRelRun run;
        ASSERT_NO_FATAL_FAILURE(run_miplib(model, {{"NoRelHeurTime", 2, false}}, 0, &run));
        int start = -1, end = -1, transition = -1;
        for (int i = 0; i < static_cast<int>(run.log.lines.size()); i++) {
            const std::string &l = run.log.lines[i];
            if (contains(l, "Starting NoRel heuristic")) start = start < 0 ? i : start;
            if (contains(l, "NoRel heuristic complete")) end = i;
            if (contains(l, "Transition to phase 2")) transition = i;
        }
        ASSERT_GE(start, 0);
        EXPECT_GT(end, start);
        if (transition >= 0) {
            EXPECT_GT(transition, start);
            EXPECT_LT(transition, end);
        }
        const std::vector<double> values = phase_one_values(run.log);
        for (size_t i = 1; i < values.size(); i++) EXPECT_LE(values[i], values[i - 1]);
    }
}

// A proceed request at the first MIP call during NoRel ends it long
// before its limit of 100 seconds; the search goes on to the optimum.
TEST(NoRelRuns, ProceedRequestEndsTheHeuristic) {
    NoRelRun run;
    ASSERT_NO_FATAL_FAILURE(run_miplib("p0033", {{"NoRelHeurTime", 100, false}}, 1, &run));
    EXPECT_EQ(run.seen.proceeded, 1);
    int start = -1, end = -1;
    for (int i = 0; i < static_cast<int>(run.log.lines.size()); i++) {
        if (contains(run.log.lines[i], "Starting NoRel heuristic")) start = i;
        if (contains(run.log.lines[i], "NoRel heuristic complete")) end = i;
    }
    ASSERT_GE(start, 0);
    EXPECT_GT(end, start);
}

// NoRel's work limit is deterministic: two runs with four threads repeat
// the figures and the heuristic lines.  Each model is an entry of its own.
class NoRelWorkRepeat : public ::testing::TestWithParam<const char *> {};

TEST_P(NoRelWorkRepeat, WorkLimitRepeatsWithThreads) {
    const char *model = GetParam();
    const std::vector<Setting> settings = {{"NoRelHeurWork", 1, false}, {"Threads", 4, true}};
    NoRelRun a, b;
    ASSERT_NO_FATAL_FAILURE(run_miplib(model, settings, 0, &a));
    ASSERT_NO_FATAL_FAILURE(run_miplib(model, settings, 0, &b));
    expect_same_run(a.figures, b.figures);
    EXPECT_EQ(heuristic_lines(a.log), heuristic_lines(b.log));
    EXPECT_FALSE(heuristic_lines(a.log).empty());
}

INSTANTIATE_TEST_SUITE_P(Models, NoRelWorkRepeat, ::testing::Values("p0201", "misc03"),
                         CaseName());

// The rows a callback holds back and adds as lazy constraints at MIPSOL
// when the candidate violates them.
struct HeldRows {
    int columns = 0;
    std::vector<int> beg, ind;
    std::vector<double> val, rhs;
    std::vector<char> sense;
};

int add_violated_held_rows(KSMmodel *, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_MIPSOL) return 0;
    const auto *held = static_cast<const HeldRows *>(usrdata);
    std::vector<double> x(held->columns);
    int rc = KSMcbget(cbdata, where, CB_MIPSOL_SOL, x.data());
    for (size_t r = 0; rc == 0 && r + 1 < held->beg.size(); r++) {
        double a = 0.0;
        for (int k = held->beg[r]; k < held->beg[r + 1]; k++) a += held->val[k] * x[held->ind[k]];
        const char s = held->sense[r];
        const bool violated = (s != '>' && a > held->rhs[r] + 1e-6) ||
                              (s != '<' && a < held->rhs[r] - 1e-6);
        if (violated)
            rc = KSMcblazy(cbdata, held->beg[r + 1] - held->beg[r], &held->ind[held->beg[r]],
                           &held->val[held->beg[r]], s, held->rhs[r]);
    }
    return rc;
}

// Moves every third row of model into held (deleted from the model).
void hold_back_every_third_row(KSMmodel *model, HeldRows *held) {
    int rows = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &held->columns), 0);
    ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &rows), 0);
    std::vector<int> gone;
    held->beg.push_back(0);
    for (int i = 0; i < rows; i += 3) {
        int nnz = 0, start = 0;
        ASSERT_EQ(KSMgetconstrs(model, &nnz, nullptr, nullptr, nullptr, i, 1), 0);
        const size_t at = held->ind.size();
        held->ind.resize(at + nnz);
        held->val.resize(at + nnz);
        ASSERT_EQ(KSMgetconstrs(model, &nnz, &start, &held->ind[at], &held->val[at], i, 1), 0);
        held->beg.push_back(static_cast<int>(at) + nnz);
        double rhs = 0.0;
        char sense = 0;
        ASSERT_EQ(KSMgetdblattrelement(model, "RHS", i, &rhs), 0);
        ASSERT_EQ(KSMgetcharattrelement(model, "Sense", i, &sense), 0);
        held->rhs.push_back(rhs);
        held->sense.push_back(sense);
        gone.push_back(i);
    }
    ASSERT_EQ(KSMdelconstrs(model, static_cast<int>(gone.size()), gone.data()), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
}

// NoRel with lazy constraints on several threads, in both forms: rows of
// the model marked lazy, and rows a callback adds at MIPSOL.  Its jobs
// then start from the best point of one list and stop once a result
// breaks a lazy row not yet active, and its sub-models take the active
// lazy rows.  Two runs with the same Threads and Seed repeat the figures;
// each reaches the optimum at a point feasible in the whole model.
enum LazyForm { MARKED, CALLBACK };
struct LazyCase {
    const char *name;
    const char *model;
    LazyForm form;
    int threads;
};

class NoRelLazyRuns : public ::testing::TestWithParam<LazyCase> {};

TEST_P(NoRelLazyRuns, LazyConstraintsRepeatWithThreads) {
    const LazyCase &c = GetParam();
    const double opt = miplib_optimum(miplib_folder(), c.model);
    ASSERT_FALSE(std::isnan(opt)) << "no model or optimum for " << c.model;
    const std::string file = (miplib_folder() / (std::string(c.model) + ".mps.gz")).string();
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", c.threads), 0);
    ASSERT_EQ(KSMsetdblparam(env, "NoRelHeurWork", 0.3), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    KSMmodel *whole = nullptr;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &whole), 0);
    MipRunFigures figures[2];
    for (MipRunFigures &f : figures) {
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        LogLines log;
        ASSERT_EQ(KSMsetlogcallbackfunc(model, collect_log, &log), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "LogToConsole", 0), 0);
        HeldRows held;
        if (c.form == MARKED) {
            int rows = 0;
            ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &rows), 0);
            for (int i = 0; i < rows; i += 3)
                ASSERT_EQ(KSMsetintattrelement(model, "Lazy", i, 1 + i % 3), 0);
        } else {
            ASSERT_NO_FATAL_FAILURE(hold_back_every_third_row(model, &held));
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "LazyConstraints", 1), 0);
            ASSERT_EQ(KSMsetcallbackfunc(model, add_violated_held_rows, &held), 0);
        }
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
        EXPECT_EQ(f.status, KSM_OPTIMAL);
        EXPECT_NEAR(f.obj_val, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
        EXPECT_LE(f.obj_bound, f.obj_val + 1e-6 * std::max(1.0, std::fabs(f.obj_val)));
        const bool ran = std::any_of(log.lines.begin(), log.lines.end(), [](const auto &l) {
            return contains(l, "Starting NoRel heuristic");
        });
        EXPECT_TRUE(ran);
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<double> x(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(whole, x, &v), 0);
        EXPECT_LE(v.bound, 1e-6);
        EXPECT_LE(v.row, 1e-6);
        EXPECT_LE(v.integrality, 1e-5);
        KSMfreemodel(model);
    }
    expect_same_run(figures[0], figures[1]);
    KSMfreemodel(whole);
    KSMfreeenv(env);
}

// Each case is an entry of its own.
const LazyCase kLazyCases[] = {
    {"marked rows on two threads", "p0201", MARKED, 2},
    {"marked rows on four threads", "p0201", MARKED, 4},
    {"marked rows on eight threads", "misc03", MARKED, 8},
    {"callback rows on two threads", "p0201", CALLBACK, 2},
    {"callback rows on four threads", "misc03", CALLBACK, 4},
    {"callback rows on eight threads", "p0201", CALLBACK, 8},
};

INSTANTIATE_TEST_SUITE_P(Cases, NoRelLazyRuns, ::testing::ValuesIn(kLazyCases), CaseName());

// A NoRel time limit beyond the run's TimeLimit: the run stops at its
// time limit.
TEST(NoRelRunsLong, TimeLimitStopsTheRun) {
    NoRelRun run;
    ASSERT_NO_FATAL_FAILURE(run_miplib(
        "fiber", {{"NoRelHeurTime", 100, false}, {"TimeLimit", 2, false}}, 0, &run, false));
    EXPECT_EQ(run.figures.status, KSM_TIME_LIMIT);
}

struct NoRelCase {
    std::string name;
    std::string model;
    std::vector<Setting> settings;
};

class NoRelMiplib : public ::testing::TestWithParam<NoRelCase> {};

TEST_P(NoRelMiplib, ReachesTheKnownOptimumWithFeasiblePoints) {
    const NoRelCase &c = GetParam();
    NoRelRun run;
    ASSERT_NO_FATAL_FAILURE(run_miplib(c.model, c.settings, 0, &run));
}

std::vector<NoRelCase> norel_cases() {
    const char *const models[] = {"bell3a", "bell5",    "dcmulti", "egout", "enigma", "fiber",
                                  "flugpl", "gt2",      "khb05250", "lseu", "misc03", "mod008",
                                  "p0033",  "p0201",    "p0548",   "rgn",  "stein27", "vpm2"};
    const struct {
        const char *name;
        std::vector<Setting> settings;
    } settings[] = {
        {"time2", {{"NoRelHeurTime", 2, false}}},
        {"work1", {{"NoRelHeurWork", 1, false}}},
        // A state freed after the run before the tree, and one that the
        // tree's runs continue.
        {"tree0", {{"NoRelHeurTime", 1, false}, {"NoRelTreeHeur", 0, true}}},
        {"tree3", {{"NoRelTreeHeur", 3, true}}},
    };
    std::vector<NoRelCase> cases;
    for (const auto &s : settings)
        for (const char *m : models)
            cases.push_back({std::string(s.name) + "_" + m, m, s.settings});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, NoRelMiplib, ::testing::ValuesIn(norel_cases()), CaseName());

}  // namespace
