// LP sub-problems and the parked sub-problems of a worker: the soft work
// deadline, the free-column gate of a worker that holds a parked LP, the
// resumption rules and the discard.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "heuristic_search.h"
#include "heuristics/pending_subproblems.h"
#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/counted_env.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "model/model.h"
#include "runtime/method_values.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// An LP sub-problem over lower/upper under the heuristic source the
// tests use, unrestricted and without a budget.
int solve_lp_box(MipNode *node, MipWorker *worker, const double *lower, const double *upper,
                 int32_t retry, double *best_out, int32_t *status_out, WorkCounter *work) {
    SubmipBox box;
    box.source = SOL_SRC_LP_ROUND_FIX;
    box.node = node;
    box.worker = worker;
    box.lower = lower;
    box.upper = upper;
    box.restricted = 0;
    return solve_lp_subproblem(&box, retry, best_out, status_out, work);
}

// n continuous columns in [0, 1] of objective -1 under sum x <= n.
TestMip continuous_mip(int n) {
    TestMip m = blank_mip(std::vector<double>(n, 0.0), std::vector<double>(n, 1.0),
                          std::vector<char>(n, 'C'));
    m.obj.assign(n, -1.0);
    TestRow sum;
    for (int j = 0; j < n; j++) {
        sum.ind.push_back(j);
        sum.val.push_back(1.0);
    }
    sum.sense = '<';
    sum.rhs = n;
    m.rows.push_back(sum);
    return m;
}

MipWorker *first_worker(HeuristicSearch &s) { return &s.search()->header.workers[0]; }

// Parks an LP in the worker: a relaxation of the search and a temporary
// node, with the given best known objective.
void park_lp(HeuristicSearch &s, MipWorker *worker, double best_known, int32_t resume) {
    PendingLp &pl = worker->parts.pending_lp;
    ASSERT_EQ(node_relaxation_create(s.search(), 1, &pl.relaxation, 1, s.work()), 0);
    ASSERT_EQ(mip_node_create(nullptr, s.search(), &pl.node), 0);
    pl.source = SOL_SRC_LP_ROUND_FIX;
    pl.best_known = best_known;
    pl.resume = resume;
}

// Parks a sub-MIP in the worker: a copy of the search's model with a
// column map and fixed values.
void park_submip(HeuristicSearch &s, MipWorker *worker, double best_known, int32_t resume) {
    PendingSubMip &ps = worker->parts.pending_submip;
    ps.model = KSMcopymodel(s.search()->header.model);
    ASSERT_NE(ps.model, nullptr);
    Env *env = s.search_env();
    ASSERT_EQ(ps.column_map.reserve(env, s.cols()), 0);
    ASSERT_EQ(ps.fixed.reserve(env, s.cols()), 0);
    for (int32_t j = 0; j < s.cols(); j++) {
        ps.column_map[j] = j;
        ps.fixed[j] = 0.0;
    }
    ps.source = SOL_SRC_RINS;
    ps.best_known = best_known;
    ps.resume = resume;
}

class PendingSubproblems : public QuietEnvTest {};

// ---------------------------------------------------------------------
// The soft work deadline.

TEST_F(PendingSubproblems, TheSoftDeadlineIsTheWorkersShareOfItsPhaseBudget) {
    HeuristicSearch s(env, continuous_mip(3));
    ASSERT_TRUE(s.ok());
    MipSearch *search = s.search();
    MipWorker *worker = first_worker(s);
    ASSERT_EQ(worker->thread.search, search);
    struct Case {
        const char *name;
        double share;   // KEST_PAR_PREEMPTSUBMIP
        double budget;  // the worker's phase budget
        double done;    // work the worker did in the phase
        int32_t half;
        double hard;
        double expected;  // beyond the counter's work; 1e100 none
    };
    const double W = 5e8;  // the counter's work
    const Case cases[] = {
        {"share 0 counts as 1", 0, 1e9, 2e8, 0, 1e100, 8e8},
        {"half the share for the halved source", 0, 1e9, 2e8, 1, 1e100, 4e8},
        {"share 0.5", 0.5, 1e9, 2e8, 0, 1e100, 3e8},
        {"never below 1e7", 0, 1e8, 9.5e7, 0, 1e100, 1e7},
        {"the halving comes before the floor", 0, 1e8, 7e7, 1, 1e100, 1.5e7},
        {"the floor after the halving", 0, 1e8, 8.5e7, 1, 1e100, 1e7},
        {"a budget already spent", 0, 1e8, 3e8, 0, 1e100, 1e7},
        {"at the hard deadline: none", 0, 1e9, 2e8, 0, W + 8e8, 1e100},
        {"beyond the hard deadline: none", 0, 1e9, 2e8, 0, W + 7e8, 1e100},
        {"just before the hard deadline", 0, 1e9, 2e8, 0, W + 8e8 + 1, 8e8},
        {"share 1e100: none", 1e100, 1e9, 2e8, 0, 1e100, 1e100},
    };
    const MipSearchTimerGroup start = worker->work.timers;
    search->header.in_parallel_phase = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        search->header.env->pv.KEST_PAR_PREEMPTSUBMIP = c.share;
        worker->phase.work_budget = c.budget;
        worker->work.timers = search->timing.timers;
        worker->work.timers.phase[3].value += c.done;
        WorkCounter work;
        work_counter_init(&work, 0);
        work.work = W;
        const double got = submip_soft_deadline(search, worker, s.node(), c.half, c.hard, &work);
        if (c.expected >= 1e100) EXPECT_EQ(got, 1e100);
        else EXPECT_DOUBLE_EQ(got, W + c.expected);
    }
    worker->work.timers = start;

    // No soft deadline outside the parallel phase, without a worker or at
    // the search's root node.
    search->header.env->pv.KEST_PAR_PREEMPTSUBMIP = 0;
    worker->phase.work_budget = 1e9;
    WorkCounter work;
    work_counter_init(&work, 0);
    EXPECT_LT(submip_soft_deadline(search, worker, s.node(), 0, 1e100, &work), 1e100);
    EXPECT_EQ(submip_soft_deadline(search, nullptr, s.node(), 0, 1e100, &work), 1e100);
    MipNode *root = search->root.root_node;
    search->root.root_node = s.node();
    EXPECT_EQ(submip_soft_deadline(search, worker, s.node(), 0, 1e100, &work), 1e100);
    search->root.root_node = root;
    search->header.in_parallel_phase = 0;
    EXPECT_EQ(submip_soft_deadline(search, worker, s.node(), 0, 1e100, &work), 1e100);
}

// ---------------------------------------------------------------------
// LP sub-problems.

TEST_F(PendingSubproblems, AWorkerHoldingAParkedLpTakesOnlySmallBoxes) {
    // 500 columns: a worker that holds a parked LP solves a box that frees
    // 0.2 * 500 + 100 = 200 columns and skips one that frees 201.
    const int n = 500;
    HeuristicSearch s(env, continuous_mip(n));
    ASSERT_TRUE(s.ok());
    MipWorker *worker = first_worker(s);
    ASSERT_NO_FATAL_FAILURE(park_lp(s, worker, 1e100, 0));
    struct Case {
        int free_count;
        bool solved;
    };
    for (const Case &c : {Case{201, false}, Case{200, true}}) {
        SCOPED_TRACE(c.free_count);
        std::vector<double> lower(n, 0.0), upper(n, 0.0);
        for (int j = 0; j < c.free_count; j++) upper[j] = 1.0;
        double best = 0;
        int32_t status = -1;
        ASSERT_EQ(solve_lp_box(s.node(), worker, lower.data(), upper.data(), 0, &best, &status,
                               s.work()),
                  0);
        if (!c.solved) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(best, 1e100);
            EXPECT_EQ(mip_incumbent_x(s.search()), nullptr);
            continue;
        }
        EXPECT_EQ(status, KSM_OPTIMAL);
        EXPECT_NEAR(best, -200.0, 1e-9);
        // The LP optimum went to the pool: every free column at 1, and the
        // point satisfies the model.
        const double *x = mip_incumbent_x(s.search());
        ASSERT_NE(x, nullptr);
        std::vector<double> point(x, x + n);
        for (int j = 0; j < n; j++) EXPECT_NEAR(point[j], j < 200 ? 1.0 : 0.0, 1e-9) << j;
        EXPECT_TRUE(test_rows_hold(s.mip().rows, point));
    }
    // The parked LP is still there, untouched.
    EXPECT_NE(worker->parts.pending_lp.relaxation, nullptr);
    discard_pending_lp(s.search_env(), worker);
    EXPECT_EQ(worker->parts.pending_lp.relaxation, nullptr);
    EXPECT_EQ(worker->parts.pending_lp.node, nullptr);
}

TEST_F(PendingSubproblems, TheSecondAttemptAfterNumericalTroubleSolvesAlike) {
    HeuristicSearch s(env, continuous_mip(4));
    ASSERT_TRUE(s.ok());
    const std::vector<double> lower = {1, 0, 0, 0}, upper = {1, 1, 1, 0};
    double best = 0;
    int32_t status = -1;
    ASSERT_EQ(solve_lp_box(s.node(), nullptr, lower.data(), upper.data(), 1, &best, &status,
                           s.work()),
              0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_NEAR(best, -3.0, 1e-9);
    const double *x = mip_incumbent_x(s.search());
    ASSERT_NE(x, nullptr);
    const std::vector<double> point(x, x + 4);
    EXPECT_EQ(point, (std::vector<double>{1, 1, 1, 0}));
}

TEST_F(PendingSubproblems, AnLpSubproblemWithoutWorkerSolvesAndSubmits) {
    const int n = 4;
    HeuristicSearch s(env, continuous_mip(n));
    ASSERT_TRUE(s.ok());
    // Column 0 fixed at 1, the others free: all at 1 at the optimum.
    const std::vector<double> lower = {1, 0, 0, 0}, upper = {1, 1, 1, 1};
    double best = 0;
    int32_t status = -1;
    ASSERT_EQ(solve_lp_box(s.node(), nullptr, lower.data(), upper.data(), 0, &best, &status,
                           s.work()),
              0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_NEAR(best, -4.0, 1e-9);
    ASSERT_NE(mip_incumbent_x(s.search()), nullptr);
    EXPECT_EQ(mip_incumbent_source(s.search()), SOL_SRC_LP_ROUND_FIX);
    // A box whose optimum (-3) cannot beat the incumbent is cut off:
    // nothing is submitted.
    const std::vector<double> lo3 = {1, 0, 0, 0}, up3 = {1, 1, 1, 0};
    status = -1;
    ASSERT_EQ(solve_lp_box(s.node(), nullptr, lo3.data(), up3.data(), 0, &best, &status, s.work()),
              0);
    EXPECT_EQ(status, KSM_INFEASIBLE);
    EXPECT_EQ(best, 1e100);
    EXPECT_NEAR(mip_pool_best_obj(s.search()), -4.0, 1e-9);
    // An infeasible box (against sum x <= n it is not; against its own
    // bounds it is) reports infeasibility and submits nothing new.
    const std::vector<double> lo2 = {1, 0, 0, 0}, up2 = {0, 1, 1, 1};
    status = -1;
    ASSERT_EQ(solve_lp_box(s.node(), nullptr, lo2.data(), up2.data(), 0, &best, &status, s.work()),
              0);
    EXPECT_EQ(best, 1e100);
    EXPECT_EQ(status, KSM_INFEASIBLE);
}

// ---------------------------------------------------------------------
// How an LP sub-problem starts.

TEST(LpSubproblemStart, TheNodeBasisAConcurrentSolveOrAPlainSolveForLargeModels) {
    struct Case {
        int32_t has_basis, fixed, columns, first_method, rows, kind;
    };
    const Case cases[] = {
        // A node basis is used while fewer than 3/4 of the columns are fixed.
        {1, 0, 100, METHOD_DUAL, 10, LP_START_NODE_BASIS},
        {1, 74, 100, METHOD_DUAL, 10, LP_START_NODE_BASIS},
        {1, 74, 100, METHOD_BARRIER, 20000, LP_START_NODE_BASIS},
        {1, 75, 100, METHOD_DUAL, 10, LP_START_COLD},
        // With a basis (even one not used) the barrier root method asks
        // for no concurrent solve.
        {1, 75, 100, METHOD_BARRIER, 10, LP_START_COLD},
        {1, 75, 100, METHOD_DUAL, 10001, LP_START_PLAIN_SOLVE},
        {0, 0, 100, METHOD_BARRIER, 10, LP_START_CONCURRENT_SOLVE},
        {0, 0, 100, METHOD_DET_CONCURRENT, 10001, LP_START_CONCURRENT_SOLVE},
        {0, 0, 100, METHOD_PRIMAL, 10, LP_START_COLD},
        {0, 0, 100, METHOD_DUAL, 10000, LP_START_COLD},
        {0, 0, 100, METHOD_DUAL, 10001, LP_START_PLAIN_SOLVE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.has_basis << " " << c.fixed << " "
                                        << c.first_method << " " << c.rows);
        EXPECT_EQ(lp_subproblem_start_kind(c.has_basis, c.fixed, c.columns, c.first_method,
                                           c.rows),
                  c.kind);
    }
}

// The methods and the parameters a relaxation of the search has when it
// is made, for comparison.
struct FreshRelaxation {
    int32_t root_method, node_method, lp_method, threads;
};
FreshRelaxation fresh_relaxation(HeuristicSearch &s) {
    NodeRelaxation *r = nullptr;
    FreshRelaxation f{-9, -9, -9, -9};
    EXPECT_EQ(node_relaxation_create(s.search(), 1, &r, 1, s.work()), 0);
    if (r == nullptr) return f;
    f = {r->root_method, r->node_method, r->lp_model->env->pv.Method,
         r->lp_model->env->pv.Threads};
    node_relaxation_free(s.search_env(), &r);
    return f;
}

int lp_status(NodeRelaxation *r) {
    int status = -1;
    EXPECT_EQ(KSMgetintattr(r->lp_model, "Status", &status), 0);
    return status;
}

TEST_F(PendingSubproblems, ARetryTakesTheBarrierAfterOneConcurrentSolve) {
    HeuristicSearch s(env, continuous_mip(4));
    ASSERT_TRUE(s.ok());
    const FreshRelaxation fresh = fresh_relaxation(s);
    ASSERT_NE(fresh.root_method, METHOD_BARRIER);
    const std::vector<double> lower = {1, 0, 0, 0}, upper = {1, 1, 1, 0};
    // The retry first: it finds the optimum; the plain solve after it is
    // then cut off by that incumbent.
    for (int32_t retry : {1, 0}) {
        SCOPED_TRACE(retry);
        NodeRelaxation *r = nullptr;
        MipNode *temp = nullptr;
        ASSERT_EQ(prepare_lp_subproblem(s.node(), lower.data(), upper.data(), 0, 1e100, retry,
                                        &r, &temp, s.work()),
                  0);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(temp, nullptr);
        if (retry != 0) {
            EXPECT_EQ(r->root_method, METHOD_BARRIER);
            EXPECT_EQ(r->node_method, METHOD_BARRIER);
            // Solved once already, with the LP's own method restored.
            EXPECT_EQ(lp_status(r), KSM_OPTIMAL);
        } else {
            EXPECT_EQ(r->root_method, fresh.root_method);
            EXPECT_EQ(r->node_method, fresh.node_method);
            EXPECT_NE(lp_status(r), KSM_OPTIMAL);
        }
        EXPECT_EQ(r->lp_model->env->pv.Method, fresh.lp_method);
        EXPECT_EQ(r->loaded_marks[1], -1.0);
        // The node solve finds the box's optimum: columns 0..2 at 1.
        double best = 0;
        int32_t status = -1;
        ASSERT_EQ(run_lp_subproblem(SOL_SRC_LP_ROUND_FIX, s.node(), nullptr, &temp, r, &best,
                                    &status, nullptr, s.work()),
                  0);
        EXPECT_EQ(status, retry != 0 ? KSM_OPTIMAL : KSM_INFEASIBLE);
        EXPECT_NEAR(best, retry != 0 ? -3.0 : 1e100, 1e-9);
        node_relaxation_free(s.search_env(), &r);
        (void)mip_node_set_lifecycle(s.search_env(), temp, nullptr, NODE_LEVEL_DISCARDED);
        const double *x = mip_incumbent_x(s.search());
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(std::vector<double>(x, x + 4), (std::vector<double>{1, 1, 1, 0}));
    }
    // Against the incumbent of -3 the same box is cut off: with a retry the
    // first solve does not end optimal, so nothing is solved further and
    // nothing is left behind.
    NodeRelaxation *r = nullptr;
    MipNode *temp = nullptr;
    ASSERT_EQ(prepare_lp_subproblem(s.node(), lower.data(), upper.data(), 0, 1e100, 1, &r, &temp,
                                    s.work()),
              0);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(temp, nullptr);
    double best = 0;
    int32_t status = -1;
    ASSERT_EQ(solve_lp_box(s.node(), nullptr, lower.data(), upper.data(), 1, &best, &status,
                           s.work()),
              0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(best, 1e100);
    EXPECT_NEAR(mip_pool_best_obj(s.search()), -3.0, 1e-9);
}

TEST_F(PendingSubproblems, PdhgGivesWayToTheDualSimplex) {
    HeuristicSearch s(env, continuous_mip(4));
    ASSERT_TRUE(s.ok());
    // The relaxation takes its methods from the search model's environment.
    Env *menv = s.search()->header.model->env;
    menv->pv.Method = METHOD_PDHG;
    menv->pv.NodeMethod = METHOD_PDHG;
    const FreshRelaxation fresh = fresh_relaxation(s);
    ASSERT_EQ(fresh.root_method, METHOD_PDHG);
    const std::vector<double> lower = {0, 0, 0, 0}, upper = {1, 1, 0, 1};
    NodeRelaxation *r = nullptr;
    MipNode *temp = nullptr;
    ASSERT_EQ(prepare_lp_subproblem(s.node(), lower.data(), upper.data(), 0, 1e100, 0, &r, &temp,
                                    s.work()),
              0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->root_method, METHOD_DUAL);
    ASSERT_EQ(fresh.node_method, METHOD_PDHG);
    EXPECT_EQ(r->node_method, METHOD_DUAL);
    double best = 0;
    int32_t status = -1;
    ASSERT_EQ(run_lp_subproblem(SOL_SRC_LP_ROUND_FIX, s.node(), nullptr, &temp, r, &best, &status,
                                nullptr, s.work()),
              0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_NEAR(best, -3.0, 1e-9);
    node_relaxation_free(s.search_env(), &r);
    (void)mip_node_set_lifecycle(s.search_env(), temp, nullptr, NODE_LEVEL_DISCARDED);
    const double *x = mip_incumbent_x(s.search());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(std::vector<double>(x, x + 4), (std::vector<double>{1, 1, 0, 1}));
}

TEST_F(PendingSubproblems, AtTheRootOutsideTheParallelPhaseTheLpTakesTheSearchsThreads) {
    HeuristicSearch s(env, continuous_mip(4));
    ASSERT_TRUE(s.ok());
    MipSearch *search = s.search();
    Env *menv = s.search()->header.model->env;
    menv->pv.Threads = 2;
    const FreshRelaxation fresh = fresh_relaxation(s);
    const std::vector<double> lower(4, 0.0), upper(4, 1.0);
    MipNode *const saved_root = search->root.root_node;
    struct Case {
        bool at_root;
        int32_t parallel;
        int threads;
    };
    const Case cases[] = {
        {true, 0, get_thread_count(menv)},
        {true, 1, fresh.threads},
        {false, 0, fresh.threads},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.at_root << " " << c.parallel);
        search->root.root_node = c.at_root ? s.node() : saved_root;
        search->header.in_parallel_phase = c.parallel;
        NodeRelaxation *r = nullptr;
        MipNode *temp = nullptr;
        const int rc = prepare_lp_subproblem(s.node(), lower.data(), upper.data(), 0, 1e100, 0, &r,
                                             &temp, s.work());
        search->root.root_node = saved_root;
        search->header.in_parallel_phase = 0;
        ASSERT_EQ(rc, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->lp_model->env->pv.Threads, c.threads);
        node_relaxation_free(s.search_env(), &r);
        (void)mip_node_set_lifecycle(s.search_env(), temp, nullptr, NODE_LEVEL_DISCARDED);
    }
    // The search's own parameter is as it was.
    EXPECT_EQ(menv->pv.Threads, 2);
}

// Three columns in [0, 1] of objective -1 under 10001 rows x_{r mod 3} <=
// 1 + r, which bind only the first three.
TestMip many_rows_lp() {
    TestMip t = blank_mip({0, 0, 0}, {1, 1, 1}, {'C', 'C', 'C'});
    t.obj = {-1, -1, -1};
    for (int r = 0; r < 10001; r++) {
        TestRow row;
        row.ind = {r % 3};
        row.val = {1.0};
        row.sense = '<';
        row.rhs = 0.5 + r;
        t.rows.push_back(row);
    }
    return t;
}

TEST_F(PendingSubproblems, AModelWithManyRowsIsSolvedOnceBeforeTheNodeSolve) {
    HeuristicSearch s(env, many_rows_lp());
    ASSERT_TRUE(s.ok());
    s.node()->number = 17;
    const std::vector<double> lower(3, 0.0), upper(3, 1.0);
    NodeRelaxation *r = nullptr;
    MipNode *temp = nullptr;
    ASSERT_EQ(prepare_lp_subproblem(s.node(), lower.data(), upper.data(), 0, 1e100, 0, &r, &temp,
                                    s.work()),
              0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(lp_status(r), KSM_OPTIMAL);
    EXPECT_EQ(r->loaded_marks[1], 17.0);
    double best = 0;
    int32_t status = -1;
    ASSERT_EQ(run_lp_subproblem(SOL_SRC_LP_ROUND_FIX, s.node(), nullptr, &temp, r, &best, &status,
                                nullptr, s.work()),
              0);
    node_relaxation_free(s.search_env(), &r);
    (void)mip_node_set_lifecycle(s.search_env(), temp, nullptr, NODE_LEVEL_DISCARDED);
    EXPECT_EQ(status, KSM_OPTIMAL);
    // x0 <= 0.5 binds; x1, x2 at 1.
    EXPECT_NEAR(best, -2.5, 1e-9);
    const double *x = mip_incumbent_x(s.search());
    ASSERT_NE(x, nullptr);
    const std::vector<double> point(x, x + 3);
    EXPECT_NEAR(point[0], 0.5, 1e-9);
    EXPECT_NEAR(point[1], 1.0, 1e-9);
    EXPECT_NEAR(point[2], 1.0, 1e-9);
    EXPECT_TRUE(test_rows_hold(s.mip().rows, point));
    // Cut off by that incumbent, the first solve ends without an optimum:
    // nothing is solved further or submitted.
    status = -1;
    ASSERT_EQ(solve_lp_box(s.node(), nullptr, lower.data(), upper.data(), 0, &best, &status,
                           s.work()),
              0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(best, 1e100);
}

// ---------------------------------------------------------------------
// Parking at the soft deadline.

// n continuous columns in [0, 10] under m rows with mixed coefficients, so
// that the simplex needs a number of pivots.
TestMip pivoting_lp(int n, int m) {
    TestMip t = blank_mip(std::vector<double>(n, 0.0), std::vector<double>(n, 10.0),
                          std::vector<char>(n, 'C'));
    for (int j = 0; j < n; j++) t.obj[j] = -(1.0 + j % 3);
    for (int r = 0; r < m; r++) {
        TestRow row;
        for (int j = 0; j < n; j++) {
            row.ind.push_back(j);
            row.val.push_back(1.0 + (r * 7 + j * 3) % 5);
        }
        row.sense = '<';
        row.rhs = 200.0 + 5.0 * r;
        t.rows.push_back(row);
    }
    return t;
}

TEST_F(PendingSubproblems, AnLpStoppedAtItsSoftDeadlineIsParkedAndFinishedLater) {
    const int n = 120;
    HeuristicSearch s(env, pivoting_lp(n, 60));
    ASSERT_TRUE(s.ok());
    MipSearch *search = s.search();
    MipWorker *worker = first_worker(s);
    // A parallel phase with no budget left: the soft deadline is 1e7
    // beyond the counter, which the solve passes at once with every
    // operation charged a million times.
    search->header.in_parallel_phase = 1;
    worker->phase.work_budget = 0;
    WorkCounter work;
    work_counter_init(&work, 0);
    double saved_scale = 0;
    work_counter_push_scale(&work, 1e6, &saved_scale);
    const std::vector<double> lower(n, 0.0), upper(n, 10.0);
    double best = 0;
    int32_t status = -1;
    ASSERT_EQ(solve_lp_box(s.node(), worker, lower.data(), upper.data(), 0, &best, &status, &work),
              0);
    PendingLp &pl = worker->parts.pending_lp;
    ASSERT_NE(pl.relaxation, nullptr) << "status " << status;
    EXPECT_EQ(status, KSM_TIME_LIMIT);
    EXPECT_EQ(best, 1e100);
    EXPECT_NE(pl.node, nullptr);
    EXPECT_EQ(pl.source, SOL_SRC_LP_ROUND_FIX);
    EXPECT_EQ(pl.resume, 0);
    EXPECT_EQ(pl.best_known, 1e100);
    EXPECT_EQ(pl.work_at_park, work.work);
    EXPECT_EQ(pl.relaxation->lp_model->env->pv.KEST_PAR_VTIMESOFTLIMIT, 1e100);
    EXPECT_EQ(mip_incumbent_x(search), nullptr);
    // Not resumed in the phase that parked it.
    ASSERT_EQ(resume_pending_lp(s.search_env(), s.node(), worker, &work), 0);
    EXPECT_NE(pl.relaxation, nullptr);
    // The next phase, outside the parallel part: resumed, finished, its
    // optimum submitted and the record emptied.
    search->header.in_parallel_phase = 0;
    pl.resume = 1;
    double *stats = worker->phase.stats.empty() ? search->stats : worker->phase.stats.data();
    const double successes = stats[MIP_STAT_HEUR_SUCCESSES + int32_t{SOL_SRC_LP_ROUND_FIX}];
    ASSERT_EQ(resume_pending_lp(s.search_env(), s.node(), worker, &work), 0);
    EXPECT_EQ(pl.relaxation, nullptr);
    EXPECT_EQ(pl.node, nullptr);
    EXPECT_EQ(stats[MIP_STAT_HEUR_SUCCESSES + int32_t{SOL_SRC_LP_ROUND_FIX}], successes + 1);
    EXPECT_GT(worker->work.timers.heuristic[SOL_SRC_LP_ROUND_FIX].value, 0.0);
    const double *x = mip_incumbent_x(search);
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(test_rows_hold(s.mip().rows, std::vector<double>(x, x + n)));
    EXPECT_LT(mip_pool_best_obj(search), 0.0);
}

TEST_F(PendingSubproblems, OnlyASimplexSolveStopsAtTheSoftDeadline) {
    const int n = 120;
    HeuristicSearch s(env, pivoting_lp(n, 60));
    ASSERT_TRUE(s.ok());
    MipSearch *search = s.search();
    MipWorker *worker = first_worker(s);
    search->header.in_parallel_phase = 1;
    worker->phase.work_budget = 0;
    const std::vector<double> lower(n, 0.0), upper(n, 10.0);
    // The LP's optimum, from a solve that cannot be parked on a search of
    // its own (so that no incumbent cuts the solves below off).
    double optimum = 0;
    {
        HeuristicSearch ref(env, pivoting_lp(n, 60));
        ASSERT_TRUE(ref.ok());
        ASSERT_EQ(solve_lp_box(ref.node(), nullptr, lower.data(), upper.data(), 0, &optimum,
                               nullptr, ref.work()),
                  0);
    }
    ASSERT_LT(optimum, 0.0);
    struct Case {
        int32_t method;
        int32_t parked;
    };
    for (const Case &c : {Case{METHOD_DUAL, 1}, Case{METHOD_BARRIER, 0}}) {
        SCOPED_TRACE(c.method);
        WorkCounter work;
        work_counter_init(&work, 0);
        double saved_scale = 0;
        work_counter_push_scale(&work, 1e6, &saved_scale);
        NodeRelaxation *r = nullptr;
        MipNode *temp = nullptr;
        ASSERT_EQ(prepare_lp_subproblem(s.node(), lower.data(), upper.data(), 0, 1e100, 0, &r,
                                        &temp, &work),
                  0);
        ASSERT_NE(r, nullptr);
        r->root_method = c.method;
        r->node_method = c.method;
        double best = 0;
        int32_t status = -1, park = -1;
        ASSERT_EQ(run_lp_subproblem(SOL_SRC_LP_ROUND_FIX, s.node(), worker, &temp, r, &best,
                                    &status, &park, &work),
                  0);
        EXPECT_EQ(park, c.parked);
        EXPECT_EQ(status, c.parked != 0 ? KSM_TIME_LIMIT : KSM_OPTIMAL);
        EXPECT_EQ(r->lp_model->env->pv.KEST_PAR_VTIMESOFTLIMIT, 1e100);
        node_relaxation_free(s.search_env(), &r);
        (void)mip_node_set_lifecycle(s.search_env(), temp, nullptr, NODE_LEVEL_DISCARDED);
        // The barrier runs to the optimum (its point is deferred to the
        // node's buffer in the phase).
        EXPECT_NEAR(best, c.parked != 0 ? 1e100 : optimum, 1e-6 * (1.0 + std::fabs(optimum)));
    }
    search->header.in_parallel_phase = 0;
    // The phase's deferred point waits in the node's buffer, which no
    // retirement of this hand-made phase takes over.
    node_deferred_buffer_free(s.search_env(), &s.node()->record->deferred);
}

// ---------------------------------------------------------------------
// Resuming parked sub-problems.

TEST_F(PendingSubproblems, AParkedLpIsDroppedOnlyWhenABetterObjectiveIsKnown) {
    const int n = 3;
    struct Case {
        const char *name;
        double gain;   // how much the pool's best lies below the parked best
        bool resumed;  // solved again (and then finished) rather than dropped
    };
    const Case cases[] = {
        {"1e-5 better: dropped", 1e-5, false},
        {"1e-7 better: resumed", 1e-7, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicSearch s(env, continuous_mip(n));
        ASSERT_TRUE(s.ok());
        MipWorker *worker = first_worker(s);
        // A pool point of objective 0; the parked LP knew 0 + gain.
        ASSERT_NO_FATAL_FAILURE(s.set_incumbent({0, 0, 0}));
        ASSERT_NO_FATAL_FAILURE(park_lp(s, worker, c.gain, 1));
        PendingLp &pl = worker->parts.pending_lp;
        // The parked node holds the box x0 = 1, the others free.
        MipNodeRecord *rec = pl.node->record;
        ASSERT_EQ(rec->bound_block.reserve(s.search_env(), 2 * n), 0);
        rec->lower = rec->bound_block.data();
        rec->upper = rec->bound_block.data() + n;
        for (int j = 0; j < n; j++) {
            rec->lower[j] = j == 0 ? 1.0 : 0.0;
            rec->upper[j] = 1.0;
        }
        ASSERT_EQ(mip_load_node_lp(pl.node, pl.relaxation, s.work()), 0);
        ASSERT_EQ(resume_pending_lp(s.search_env(), s.node(), worker, s.work()), 0);
        // Either way the record is empty afterwards: dropped, or finished
        // outside a parallel phase.
        EXPECT_EQ(pl.relaxation, nullptr);
        EXPECT_EQ(pl.node, nullptr);
        // A resumed LP found the point of objective -3.
        EXPECT_EQ(mip_incumbent_source(s.search()) == SOL_SRC_LP_ROUND_FIX, c.resumed);
        EXPECT_EQ(mip_pool_best_obj(s.search()) < -2.5, c.resumed);
    }
}

TEST_F(PendingSubproblems, AParkedLpWaitsForItsResumeFlag) {
    HeuristicSearch s(env, continuous_mip(3));
    ASSERT_TRUE(s.ok());
    MipWorker *worker = first_worker(s);
    ASSERT_NO_FATAL_FAILURE(park_lp(s, worker, 1e100, 0));
    ASSERT_EQ(resume_pending_lp(s.search_env(), s.node(), worker, s.work()), 0);
    EXPECT_NE(worker->parts.pending_lp.relaxation, nullptr);
    // No worker: nothing to resume.
    EXPECT_EQ(resume_pending_lp(s.search_env(), s.node(), nullptr, s.work()), 0);
    EXPECT_EQ(resume_pending_submip(s.search_env(), s.node(), nullptr, s.work()), 0);
    // The search frees the worker's parked LP with the worker.
}

TEST_F(PendingSubproblems, AParkedSubmipIsResumedOnlyAwayFromTheRootAndWithItsFlag) {
    struct Case {
        const char *name;
        int32_t resume;
        bool at_root;
        double best_known;  // the pool's best is 0
        bool kept;
    };
    const Case cases[] = {
        {"resume flag 0", 0, false, 0.0, true},
        {"at the root node", 1, true, 0.0, true},
        {"a better objective is known", 1, false, 1.0, false},
        {"resumed and finished", 1, false, 0.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicSearch s(env, continuous_mip(3));
        ASSERT_TRUE(s.ok());
        ASSERT_NO_FATAL_FAILURE(s.set_incumbent({0, 0, 0}));
        MipWorker *worker = first_worker(s);
        ASSERT_NO_FATAL_FAILURE(park_submip(s, worker, c.best_known, c.resume));
        MipNode *root = s.search()->root.root_node;
        if (c.at_root) s.search()->root.root_node = s.node();
        ASSERT_EQ(resume_pending_submip(s.search_env(), s.node(), worker, s.work()), 0);
        s.search()->root.root_node = root;
        const PendingSubMip &ps = worker->parts.pending_submip;
        EXPECT_EQ(ps.model != nullptr, c.kept);
        if (!c.kept) {
            EXPECT_TRUE(ps.column_map.empty());
            EXPECT_TRUE(ps.fixed.empty());
            EXPECT_EQ(ps.best_known, 1e100);
        }
    }
}

// ---------------------------------------------------------------------
// Discarding.

class PendingSubproblemsMemory : public StartedCountedEnvTest {};

TEST_F(PendingSubproblemsMemory, DiscardFreesEverythingAndAcceptsANullWorker) {
    discard_pending_lp(env, nullptr);
    discard_pending_submip(env, nullptr);
    HeuristicSearch s(env, continuous_mip(3));
    ASSERT_TRUE(s.ok());
    MipWorker *worker = first_worker(s);
    const int before = blocks.live;
    ASSERT_NO_FATAL_FAILURE(park_lp(s, worker, 0.0, 1));
    ASSERT_NO_FATAL_FAILURE(park_submip(s, worker, 0.0, 1));
    EXPECT_GT(blocks.live, before);
    discard_pending_lp(s.search_env(), worker);
    discard_pending_submip(s.search_env(), worker);
    EXPECT_EQ(blocks.live, before);
    EXPECT_EQ(worker->parts.pending_lp.relaxation, nullptr);
    EXPECT_EQ(worker->parts.pending_submip.model, nullptr);
    // Twice is harmless.
    discard_pending_lp(s.search_env(), worker);
    discard_pending_submip(s.search_env(), worker);
    EXPECT_EQ(blocks.live, before);
    // Records still parked when the search ends go with its workers.
    ASSERT_NO_FATAL_FAILURE(park_lp(s, worker, 0.0, 1));
    ASSERT_NO_FATAL_FAILURE(park_submip(s, worker, 0.0, 1));
}

TEST_F(PendingSubproblemsMemory, AnLpSubproblemOutOfMemoryReturns10001AndLeavesNothingBehind) {
    HeuristicSearch s(env, continuous_mip(4));
    ASSERT_TRUE(s.ok());
    const std::vector<double> lower = {1, 0, 0, 0}, upper = {1, 1, 1, 1};
    double best = 0;
    // A first solve puts the point into the pool and makes what the search
    // keeps between solves; the solves after it leave the pool as it is.
    ASSERT_EQ(solve_lp_box(s.node(), nullptr, lower.data(), upper.data(), 0, &best, nullptr,
                           s.work()),
              0);
    ASSERT_NEAR(best, -4.0, 1e-9);
    bool failed = false;
    int rc = -1;
    for (int k = 0; k < 20000 && rc != 0; k++) {
        const int before = blocks.live;
        blocks.fail_after = k;
        rc = solve_lp_box(s.node(), nullptr, lower.data(), upper.data(), 0, &best, nullptr,
                          s.work());
        blocks.fail_after = -1;
        ASSERT_TRUE(rc == 0 || rc == 10001) << k << " " << rc;
        EXPECT_EQ(blocks.live, before) << k;
        if (rc != 0) failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(rc, 0);
}

}  // namespace
