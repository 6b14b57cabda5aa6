// Learned rows in a whole branch-and-bound search, through the public
// interface on small random binary and integer models: every row a worker
// keeps after the search holds at every feasible point of the model (by
// enumeration) and is short; with infeasibility proofs off and on the
// search finds the enumerated optimum with a feasible point and a bound on
// the right side of it, and repeats its run bitwise for the same Threads
// and Seed.  At single nodes: a conflict of node propagation becomes a row
// of the worker, which later nodes propagate, and the figures of each node
// presolve reach the Timers and statistics the proof level is decided by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/node_propagation.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "random_mip.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// Ten to fourteen columns, mostly binary, some integer in [0, 2], and
// four to eight dense rows of mixed signs around a random point, so that
// many branchings leave a node that propagation proves infeasible.
TestMip random_model(uint64_t seed) {
    const RandomColumnShape columns{
        .obj_lo = -9, .obj_hi = 9, .obj_scale = 1.0, .obj_extra = 0.0, .other_draw_hi = 4,
        .ub = 1.0, .type = 'B', .other_ub = 2.0, .other_type = 'I'};
    const RandomRowShape rows{
        .min_count = 4, .max_count = 8, .coef_lo = -5, .coef_hi = 7, .min_len = 2, .less = 4,
        .greater = 2, .equal = 1, .slack_hi = 2};
    Lcg g{seed * 7919 + 17};
    TestMip m;
    m.sense = g.range(0, 1) == 0 ? 1 : -1;
    const int n = g.range(10, 14);
    add_random_columns(&m, &g, columns, n);
    add_random_rows(&m, &g, rows);
    return m;
}

class LearnedRowsSearch : public QuietEnvTest {
  protected:
    void solve(const TestMip &m, int infproof, int threads) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_INFPROOF", infproof), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", threads), 0);
        ASSERT_EQ(KSMsetintparam(env, "Seed", 5), 0);
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    }

    // The answer checked against the enumerated optimum: status, objective
    // (relative 1e-6), the bound on the right side of it, and the point
    // recomputed against the model as built.
    void expect_answer(const TestMip &m, double best) {
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        if (std::isnan(best)) {
            EXPECT_TRUE(status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD) << status;
            return;
        }
        ASSERT_EQ(status, KSM_OPTIMAL);
        double objval = 0.0, objbound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &objbound), 0);
        EXPECT_NEAR(objval, best, 1e-6 * std::max(1.0, std::fabs(best)));
        EXPECT_LE(m.sense * objbound, m.sense * objval + 1e-6 * std::max(1.0, std::fabs(objval)));
        ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
    }
};

// With proofs at level 2 and no presolve (the search runs on the model's
// own columns), the rows the workers keep after the search are checked at
// every feasible point they are meant to keep.  Probing on the LP
// candidates, where the workers learn most of their rows, waits for the
// first restart, so the search restarts once a node was explored (cuts are
// off so that the trees keep some nodes).  The rows learned after it are
// over the columns of the restarted search: every point is mapped there
// and checked when it is feasible in that search's model and inside its
// domain, the bounds valid in the whole tree over which the rows are
// rounded.  The restarted search starts with the first one's incumbent,
// so its presolve and root may drop points that are no better; dual
// reductions are off, so that it drops no others.  Reduced-cost fixing at
// nodes is off: its bounds hold only for solutions better than the
// incumbent, and so do rows learned over them, which may then cut off
// feasible points that are no better.  The heuristics are off for the
// same reason: the early incumbents they find let the objective cutoff
// take part in the node propagations the rows are learned from.
TEST_F(LearnedRowsSearch, RowsKeptByTheWorkersHoldAtEveryFeasiblePoint) {
    int64_t kept = 0;
    ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_MIPLIM", 1), 0);
    ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "DualReductions", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_RCFIX", 0), 0);
    ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
    WorkCounter work{};
    for (uint64_t seed = 1; seed <= 120; seed++) {
        SCOPED_TRACE(seed);
        const TestMip m = random_model(seed);
        const std::vector<std::vector<double>> points = test_mip_feasible_points(m);
        ASSERT_NO_FATAL_FAILURE(solve(m, 2, 1));
        ASSERT_NO_FATAL_FAILURE(expect_answer(m, test_mip_enumerated_optimum(m)));
        const Model *presolved = model->presolve_link.presolved;
        if (presolved == nullptr || presolved->mip_search == nullptr) continue;
        const int32_t n = static_cast<int32_t>(m.obj.size());
        ASSERT_EQ(presolved->data->num_vars, n);
        MipSearch *search = presolved->mip_search;
        for (int64_t w = 0; w < search->header.workers.count(); w++) {
            const LearnedRowContext &ctx = search->header.workers[w].parts.learned_rows;
            const LearnedRowStore *store = ctx.store;
            if (learned_rows_count(store) == 0) continue;
            // The feasible points in the columns of the search the rows
            // belong to.
            MipSearch *owner = ctx.owner != nullptr ? ctx.owner : search;
            ASSERT_NE(owner->header.model, nullptr);
            const int32_t owner_n = owner->header.model->data->num_vars;
            std::vector<std::vector<double>> mapped;
            for (const std::vector<double> &x : points) {
                std::vector<double> y(std::max(owner_n, 1));
                int incomplete = 0;
                ASSERT_EQ(mip_crush_root_point(owner, x.data(), n, y.data(), &incomplete, &work),
                          0);
                ASSERT_EQ(incomplete, 0);
                if (owner != search) {
                    MipPointViolations v;
                    ASSERT_EQ(mip_point_violations(owner->header.model, y, &v), 0);
                    if (v.bound > 1e-9 || v.row > 1e-9 || v.integrality > 1e-9) continue;
                }
                const double *dlo = mip_domain_lb(owner);
                const double *dup = mip_domain_ub(owner);
                bool inside = true;
                for (int32_t j = 0; j < owner_n && dlo != nullptr && dup != nullptr; j++)
                    inside = inside && y[j] >= dlo[j] - 1e-9 && y[j] <= dup[j] + 1e-9;
                if (!inside) continue;
                mapped.push_back(y);
            }
            for (int32_t r = 0; r < learned_rows_count(store); r++) {
                kept++;
                double rhs = 0.0;
                int32_t len = 0;
                const int32_t *ind = nullptr;
                const double *val = nullptr;
                ASSERT_EQ(learned_row_get(store, r, &rhs, &len, &ind, &val, nullptr, nullptr), 0);
                EXPECT_LE(len, owner_n / 5 + 20);
                for (const std::vector<double> &y : mapped) {
                    double a = 0.0;
                    for (int32_t k = 0; k < len; k++) a += val[k] * y[ind[k]];
                    EXPECT_LE(a, rhs + 1e-6) << "worker " << w << " row " << r;
                }
            }
        }
    }
    EXPECT_GT(kept, 0);  // the models make the search learn
}

// Proofs off and at level 2, on one and two threads: the enumerated
// optimum, and the same figures when the run is repeated.
TEST_F(LearnedRowsSearch, ProofLevelsFindTheOptimumAndRepeatTheirRuns) {
    struct Case {
        int infproof, threads;
    };
    const Case cases[] = {{0, 1}, {2, 1}, {0, 2}, {2, 2}};
    for (uint64_t seed = 1; seed <= 60; seed++) {
        const TestMip m = random_model(seed);
        const double best = test_mip_enumerated_optimum(m);
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " proofs " << c.infproof
                                            << " threads " << c.threads);
            MipRunFigures first, again;
            ASSERT_NO_FATAL_FAILURE(solve(m, c.infproof, c.threads));
            ASSERT_NO_FATAL_FAILURE(expect_answer(m, best));
            ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &first));
            ASSERT_NO_FATAL_FAILURE(solve(m, c.infproof, c.threads));
            ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &again));
            expect_same_run(first, again);
        }
    }
}

// Binaries x0, x1, x2 with x0 <= x1, x0 <= x2 and x1 + x2 <= 1, so x0 = 0
// in every solution; the search is made without root processing, and a
// node is a handle over bound arrays of the test.
class LearnedRowsAtNodes : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        m.obj = {-1.0, 0.0, 0.0};
        m.lb = {0.0, 0.0, 0.0};
        m.ub = {1.0, 1.0, 1.0};
        m.types = {'B', 'B', 'B'};
        m.rows = {{{0, 1}, {1.0, -1.0}, '<', 0.0},
                  {{0, 2}, {1.0, -1.0}, '<', 0.0},
                  {{1, 2}, {1.0, 1.0}, '<', 1.0}};
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &presolved), 0);
        model->presolve_link.presolved = presolved;
        work_counter_init(&work, 0);
        MipCreateOptions options;
        options.skip_root_processing = 1;
        ASSERT_EQ(mip_create_search_with(model, nullptr, 0, 0, &options, &search, &work), 0);
        ASSERT_GT(search->header.workers.count(), 0);
        worker = &search->header.workers[0];
        search->header.infproof_level = 2;
    }
    void TearDown() override {
        if (search != nullptr) mip_free_search(model->env, &search);
        QuietEnvTest::TearDown();
    }
    // Node presolve of a node that sets x[col] to 1, by its worker.
    int propagate_at(double number, int32_t col) {
        HandNode hand(model->env, search, number, false);
        MipNode *node = hand.get();
        lower = {0.0, 0.0, 0.0};
        upper = {1.0, 1.0, 1.0};
        lower[col] = 1.0;
        hand.record()->lower = lower.data();
        hand.record()->upper = upper.data();
        hand.record()->branch_column = col;
        hand.record()->branch_sense = '>';
        EXPECT_EQ(node->changes.reserve(model->env, 4), 0);
        node->changes[0] = NodeBoundChange{1.0, col, '>'};
        node->change_count = 1;
        int32_t marks[3] = {-1, -1, -1};
        EXPECT_EQ(node_propagate(node, worker, nullptr, &marks[0], &marks[1], &marks[2], &work),
                  0);
        const int32_t state = hand.record()->state;
        node->changes.reset();
        return state;
    }
    // The proof Timers' work and the statistics' learned-row counts.
    struct Figures {
        double proofs = 0.0, in_propagation = 0.0, tried = 0.0, succeeded = 0.0;
    };
    Figures figures() {
        Figures f;
        f.proofs = timer_elapsed(mip_timer_at(search, MIP_TIMER_INFPROOF), &work);
        f.in_propagation =
            timer_elapsed(mip_timer_at(search, MIP_TIMER_INFPROOF_PROPAGATION), &work);
        f.tried = search->stats[MIP_STAT_PROOFS];
        f.succeeded = search->stats[MIP_STAT_PROOF_FOUND];
        return f;
    }
    // Each of the last call's figures joined the search's.
    void expect_reported(const Figures &before) {
        const LearnedRowContext &ctx = worker->parts.learned_rows;
        const Figures after = figures();
        const double spent = timer_elapsed(&ctx.timer, &work);
        EXPECT_DOUBLE_EQ(after.proofs - before.proofs, spent);
        EXPECT_DOUBLE_EQ(after.in_propagation - before.in_propagation, spent);
        EXPECT_EQ(after.tried - before.tried, static_cast<double>(ctx.uses));
        EXPECT_EQ(after.succeeded - before.succeeded, static_cast<double>(ctx.successes));
    }

    TestMip m;
    WorkCounter work{};
    MipSearch *search = nullptr;
    MipWorker *worker = nullptr;
    std::vector<double> lower, upper;
};

// x0 = 1 fails by propagation; the conflict x0 + x1 <= 1 (x0 <= x2 <=
// 1 - x1) is valid everywhere and becomes the worker's row, after the rows
// of another search the context held are dropped.  A later node x1 = 1
// propagates it.
TEST_F(LearnedRowsAtNodes, ConflictOfOneNodeIsPropagatedAtTheNext) {
    LearnedRowContext &ctx = worker->parts.learned_rows;
    MipSearch *other = nullptr;
    ASSERT_EQ(mip_search_new(model->env, &other), 0);
    ctx.owner = other;
    ASSERT_EQ(learned_rows_create(model->env, &ctx.store, 3, 1, 0), 0);
    const int32_t ind[] = {1, 2};
    const double val[] = {1.0, 1.0};
    ASSERT_EQ(learned_rows_stage(model->env, ctx.store, 2, 0.0, ind, val, 0, -1, &work), 0);
    ASSERT_EQ(learned_rows_merge(model->env, ctx.store, &work), 0);

    Figures before = figures();
    EXPECT_EQ(propagate_at(1.0, 0), NODE_INFEASIBLE);
    EXPECT_EQ(ctx.owner, search);
    ASSERT_NO_FATAL_FAILURE(expect_reported(before));
    EXPECT_GT(timer_elapsed(&ctx.timer, &work), 0.0);  // the conflict was analysed
    EXPECT_EQ(ctx.timer.running, 0);
    ASSERT_GE(learned_rows_count(ctx.store), 1);
    const std::vector<std::vector<double>> points = test_mip_feasible_points(m);
    for (int32_t r = 0; r < learned_rows_count(ctx.store); r++) {
        double rhs = 0.0;
        int32_t len = 0;
        const int32_t *rind = nullptr;
        const double *rval = nullptr;
        ASSERT_EQ(learned_row_get(ctx.store, r, &rhs, &len, &rind, &rval, nullptr, nullptr), 0);
        EXPECT_GE(len, 2);
        for (const std::vector<double> &x : points) {
            double a = 0.0;
            for (int32_t k = 0; k < len; k++) a += rval[k] * x[rind[k]];
            EXPECT_LE(a, rhs + 1e-9) << "row " << r;
        }
    }

    before = figures();
    EXPECT_NE(propagate_at(2.0, 1), NODE_INFEASIBLE);
    EXPECT_EQ(upper[0], 0.0);
    EXPECT_GE(ctx.uses, 1);
    ASSERT_NO_FATAL_FAILURE(expect_reported(before));
    mip_free_search(model->env, &other);
}

// A search made through mip_create_search holds its two stores, empty,
// over the model's columns: the derived row store with column
// coefficients and ids, the cutoff row store with ids only.
TEST_F(CreatedSearchTest, TheSearchMakesItsDerivedAndCutoffRowStores) {
    const int32_t n = search->header.model->data->num_vars;
    struct Case {
        int index;
        int32_t col_values;
    };
    for (const Case c : {Case{0, 1}, Case{1, 0}}) {
        SCOPED_TRACE(c.index);
        const LearnedRowStore *store = search->parts.learned_rows[c.index];
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->ncols, n);
        EXPECT_EQ(store->keep_col_values, c.col_values);
        EXPECT_EQ(store->keep_ids, 1);
        EXPECT_EQ(learned_rows_count(store), 0);
    }
}

}  // namespace
