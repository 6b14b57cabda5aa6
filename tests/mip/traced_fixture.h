// Small models for the tests of the traced propagation: a model built
// through the interface with its row-wise copy, a search record over it,
// the worker's propagation record, the queues and the working bounds.
// Every feasible integer point of a small box can be enumerated.
#pragma once

#include <random>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "domain_case.h"
#include "kestrum_c.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/implications.h"
#include "mip/propagation/search_domain.h"
#include "mip/propagation/node_propagation.h"
#include "mip/propagation/propagation_work.h"
#include "mip/propagation/quadratic_propagation.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/index_set.h"
#include "runtime/work.h"
#include "test_env.h"

constexpr double TRACED_INF = 1e30;

using TracedRow = TestRow;

using TracedQuadRow = TestQuadRow;

struct TracedCase {
    std::vector<double> lb, ub;
    std::vector<char> types;
    std::vector<TracedRow> rows;
    std::vector<TracedQuadRow> quad_rows;
};

class TracedTest : public QuietEnvTest {
  protected:
    void TearDown() override {
        Env *e = menv();
        if (e != nullptr) {
            if (search != nullptr) {
                clique_table_free(e, &search->parts.cliques[0]);
                learned_rows_free(e, &search->parts.learned_rows[0]);
            }
            learned_rows_free(e, &worker_rows);
            learned_row_context_free(e, &worker_ctx);
            propagation_work_free(e, &pw);
            index_set_free(e, &row_queue);
            index_set_free(e, &worker_queue);
            index_set_free(e, &search_queue);
            index_set_free(e, &nonlinear_queue);
            scratch = QuadRowScratch{};
            mip_free_search(e, &search);
        }
        QuietEnvTest::TearDown();
    }
    // A fresh environment for the next case of a table.
    void restart() {
        TearDown();
        model = nullptr;
        env = nullptr;
        search = nullptr;
        pw = nullptr;
        worker_rows = nullptr;
        row_queue = worker_queue = search_queue = nonlinear_queue = nullptr;
        SetUp();
    }
    Env *menv() { return model != nullptr ? model->env : nullptr; }

    // The model of c with an SOS of sos_type over sos_members (0: none).
    void build(const TracedCase &c, int sos_type = 0, std::vector<int> sos_members = {}) {
        cur = c;
        const int n = static_cast<int>(c.lb.size());
        ASSERT_NO_FATAL_FAILURE(
            new_test_model(env, "traced", nullptr, c.lb, c.ub, c.types, c.rows, &model));
        ASSERT_NO_FATAL_FAILURE(add_test_quad_rows(model, c.quad_rows));
        if (sos_type != 0) {
            ASSERT_NO_FATAL_FAILURE(add_test_sos(model, sos_type, sos_members));
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(build_row_matrix(model), 0);
        work_counter_init(&work, 0);
        ASSERT_EQ(mip_search_new(menv(), &search), 0);
        search->header.model = model;
        ASSERT_EQ(propagation_work_create(menv(), &pw, search), 0);
        const ModelData *d = model->data;
        const int m = d->num_constrs;
        ASSERT_EQ(index_set_create(menv(), -m, m + d->num_sos + d->num_nlfunc + 1, &row_queue,
                                   &work),
                  0);
        ASSERT_EQ(index_set_create(menv(), 0, 64, &worker_queue, &work), 0);
        ASSERT_EQ(index_set_create(menv(), 0, 64, &search_queue, &work), 0);
        ASSERT_EQ(index_set_create(menv(), 0, d->num_qconstrs + d->num_bilinear + 1,
                                   &nonlinear_queue, &work),
                  0);
        ASSERT_EQ(propagation_scratch_reserve(menv(), &scratch, model), 0);
        lb.assign(d->lin.lb, d->lin.lb + n);
        ub.assign(d->lin.ub, d->lin.ub + n);
        global_lb = lb;
        global_ub = ub;
        target = PropagationTarget{};
        target.model = model;
        target.search = search;
        target.trail = pw;
        target.lb = lb.data();
        target.ub = ub.data();
        target.queues.rows = row_queue;
        target.queues.worker_rows = worker_queue;
        target.queues.search_rows = search_queue;
        target.queues.nonlinear_rows = nonlinear_queue;
        target.scratch = &scratch;
        globals.env = menv();
        globals.lb = global_lb.data();
        globals.ub = global_ub.data();
        globals.types = d->lin.vtype;
    }

    // Both sides of every row into the row queue.
    void queue_all_rows() {
        const ModelData *d = model->data;
        for (int r = 0; r < d->num_constrs; r++) {
            index_set_add(row_queue, r);
            if (d->lin.sense[r] == '=') index_set_add(row_queue, r - d->num_constrs);
        }
    }

    // A clique table with the cliques given as literal lists, the reason
    // table of the traced propagation.  The cliques join the rows that the
    // enumeration of feasible points checks.
    void add_cliques(const std::vector<std::vector<int32_t>> &cliques) {
        ASSERT_EQ(clique_table_create(&search->parts.cliques[0], search, 16, 1000), 0);
        for (const auto &q : cliques) {
            ASSERT_EQ(add_clique(menv(), search->parts.cliques[0], search,
                                 static_cast<int32_t>(q.size()), q.data(), 0),
                      0);
            TracedRow row{{}, {}, '<', 1.0};
            for (int32_t lit : q) {
                row.ind.push_back(lit >= 0 ? lit : ~lit);
                row.val.push_back(lit >= 0 ? 1.0 : -1.0);
                if (lit < 0) row.rhs -= 1.0;
            }
            cur.rows.push_back(row);
        }
    }

    // The search's implication store, over the model's bounds as global
    // bounds, made on first use.
    ImplicationStore *implication_store() {
        if (search->parts.implications == nullptr) {
            EXPECT_EQ(implication_table_create(search, &work), 0);
        }
        return search->parts.implications != nullptr ? search->parts.implications->store
                                                     : nullptr;
    }
    // Adds "binary at value implies column (sense) bound" to the store
    // and returns its entry, -1 when the store refused it.  With
    // as_row, the implication joins the rows that the enumeration of
    // feasible points checks, as the variable bound over the model's
    // bounds.
    int32_t add_implication_entry(int32_t binary, int value, int32_t column, char sense,
                                  double bound, bool as_row = true) {
        ImplicationStore *store = implication_store();
        if (store == nullptr) return -1;
        const int32_t before = store->count;
        EXPECT_EQ(add_implication(search, binary, static_cast<char>(value), column, sense, bound),
                  0);
        EXPECT_EQ(implication_store_sort_chains(store, &work), 0);
        if (store->count == before) return -1;
        if (as_row) {
            // Trigger t (1 when the binary is at value): x <= bound + (U -
            // bound)(1 - t) for '<', x >= bound + (L - bound)(1 - t) for '>'.
            const double far = sense == '<' ? cur.ub[column] : cur.lb[column];
            const double m = far - bound;
            TracedRow row{{column, binary}, {1.0, 0.0}, sense, 0.0};
            if (value == 0) {  // t = 1 - y
                row.val[1] = -m;
                row.rhs = bound;
            } else {  // t = y
                row.val[1] = m;
                row.rhs = far;
            }
            cur.rows.push_back(row);
        }
        return before;
    }
    // Every implication "binary at value bounds a non-binary column" that
    // the feasible points of the case's box show, added to the store: the
    // largest and smallest value of the column over the points with the
    // binary at value (the column's far bound when there is none, so that
    // the value is ruled out).
    int32_t derive_implications() {
        const size_t n = cur.lb.size();
        int32_t added = 0;
        for (size_t y = 0; y < n; y++) {
            if (cur.types[y] != 'B') continue;
            for (int v = 0; v <= 1; v++) {
                std::vector<double> lo(cur.lb), hi(cur.ub);
                lo[y] = hi[y] = v;
                std::vector<double> most(n, -1e100), least(n, 1e100);
                for_each_feasible(lo, hi, [&](const std::vector<double> &x) {
                    for (size_t j = 0; j < n; j++) {
                        most[j] = std::max(most[j], x[j]);
                        least[j] = std::min(least[j], x[j]);
                    }
                });
                for (size_t x = 0; x < n; x++) {
                    if (cur.types[x] == 'B') continue;
                    const double upper = most[x] < -1e99 ? cur.lb[x] : most[x];
                    const double lower = least[x] > 1e99 ? cur.ub[x] : least[x];
                    if (upper < cur.ub[x] &&
                        add_implication_entry(static_cast<int32_t>(y), v, static_cast<int32_t>(x),
                                              '<', upper, false) >= 0)
                        added++;
                    if (lower > cur.lb[x] &&
                        add_implication_entry(static_cast<int32_t>(y), v, static_cast<int32_t>(x),
                                              '>', lower, false) >= 0)
                        added++;
                }
            }
        }
        return added;
    }
    // The number of trail entries whose reason is an implication entry.
    int32_t implication_reasons_on_trail() const {
        const int32_t m = model->data->num_constrs;
        const ImplicationStore *store = propagation_implication_store(search);
        const int32_t count = store != nullptr ? store->count : 0;
        int32_t found = 0;
        for (int32_t i = 0; i < pw->trail_length; i++) {
            const int32_t r = pw->entry_reason[i] < 0 ? ~pw->entry_reason[i] : pw->entry_reason[i];
            if (r >= m && r < m + count) found++;
        }
        return found;
    }

    // The fixture's worker rows become the rows of a learned-row context
    // of the search, each with the given stamp and score (0 when the lists
    // are short).
    void adopt_worker_rows(const std::vector<double> &stamps = {},
                           const std::vector<double> &scores = {}) {
        Env *e = menv();
        learned_row_context_follow(e, &worker_ctx, search);
        ASSERT_EQ(worker_ctx.stamp.reserve(e, LEARNED_ROWS_NODE_LIMIT), 0);
        ASSERT_EQ(worker_ctx.score.reserve(e, LEARNED_ROWS_NODE_LIMIT), 0);
        for (int32_t i = 0; i < LEARNED_ROWS_NODE_LIMIT; i++) {
            worker_ctx.stamp[i] = i < static_cast<int32_t>(stamps.size()) ? stamps[i] : 0.0;
            worker_ctx.score[i] = i < static_cast<int32_t>(scores.size()) ? scores[i] : 0.0;
        }
        worker_ctx.store = worker_rows;
        worker_rows = nullptr;
    }

    int apply(int32_t col, char sense, double value, int32_t reason = -1,
              double multiplier = 1.0, int32_t mode = APPLY_QUEUE, int32_t depth = 0) {
        int infeasible = -1;
        EXPECT_EQ(propagation_apply_bound(&target, col, sense, value, reason, multiplier, mode,
                                          depth, &infeasible, &work),
                  0);
        return infeasible;
    }

    int run(int *conflict_row = nullptr) {
        int infeasible = -1;
        EXPECT_EQ(propagation_run(&target, &globals, nullptr, &infeasible, conflict_row, &work), 0);
        return infeasible;
    }

    // Calls visit on every integer point of the box [lo, hi] that
    // satisfies every row of the current case.
    void for_each_feasible(const std::vector<double> &lo, const std::vector<double> &hi,
                           const std::function<void(const std::vector<double> &)> &visit) {
        const size_t n = lo.size();
        std::vector<double> x(lo);
        for (;;) {
            if (test_rows_hold(cur.rows, x)) visit(x);
            size_t k = 0;
            while (k < n && x[k] >= hi[k]) {
                x[k] = lo[k];
                k++;
            }
            if (k == n) return;
            x[k] += 1.0;
        }
    }

    TracedCase cur;
    MipSearch *search = nullptr;
    PropagationWork *pw = nullptr;
    LearnedRowStore *worker_rows = nullptr;
    LearnedRowContext worker_ctx;
    IndexSet *row_queue = nullptr;
    IndexSet *worker_queue = nullptr;
    IndexSet *search_queue = nullptr;
    IndexSet *nonlinear_queue = nullptr;
    QuadRowScratch scratch;
    std::vector<double> lb, ub, global_lb, global_ub;
    PropagationTarget target;
    ConflictGlobals globals;
    WorkCounter work;
};

// A random case over five integer and binary columns in small boxes, with
// three to five rows of small coefficients and senses drawn at random.
inline TracedCase random_traced_case(std::mt19937 &rng) {
    const double coef_pool[] = {-3, -2, -1, 1, 2, 3, 1.5, -2.5, 4};
    TracedCase tc;
    const int n = 5;
    for (int j = 0; j < n; j++) {
        const bool binary = rng() % 2 == 0;
        tc.types.push_back(binary ? 'B' : 'I');
        tc.lb.push_back(binary ? 0.0 : -1.0);
        tc.ub.push_back(binary ? 1.0 : 2.0);
    }
    const int rows = 3 + static_cast<int>(rng() % 3);
    for (int r = 0; r < rows; r++) {
        TracedRow row;
        for (int j = 0; j < n; j++) {
            if (rng() % 2 == 0) continue;
            row.ind.push_back(j);
            row.val.push_back(coef_pool[rng() % 9]);
        }
        if (row.ind.size() < 2) {
            row.ind = {0, 1};
            row.val = {1.0, -1.0};
        }
        const char senses[] = {'=', '<', '<', '>'};
        row.sense = senses[rng() % 4];
        row.rhs = static_cast<double>(static_cast<int>(rng() % 5)) - 1.0 +
                  (rng() % 2 ? 0.5 : 0.0);
        tc.rows.push_back(row);
    }
    return tc;
}
