// The cut manager of a search: its row and nonzero limits, the insertion
// path (refusals, duplicates, the full stored pool, the batched rebuild of
// the column index, rows parallel to the objective, lazy rows under
// strengthening), the pool maintenance (merging lazy cuts, trimming,
// removal of outer-approximation cuts and of cuts over dropped columns,
// re-adding another pool, purging basic cuts from the root LP) and the
// validity of local and buffered cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/relaxation/relaxation_solve.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "relaxation_fixture.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

struct Row {
    std::vector<int32_t> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

// A handle and record of a node over the search's columns, with bounds of
// its own; parent links make subtrees.
struct Node {
    MipNode node{};
    MipNodeRecord record{};
    std::vector<double> lower, upper;
    NodeLpData lp{};
    std::vector<double> x;

    Node(MipSearch *search, double number, MipNode *parent, int32_t depth) {
        const ModelData *d = search->header.model->data;
        lower.assign(d->lin.lb, d->lin.lb + d->num_vars);
        upper.assign(d->lin.ub, d->lin.ub + d->num_vars);
        node.number = number;
        node.parent = parent;
        node.record = &record;
        record.search = search;
        record.depth = depth;
        record.lower = lower.data();
        record.upper = upper.data();
    }
    // The node's LP point.
    void point(const std::vector<double> &values) {
        x = values;
        lp.x = x.data();
        record.lp_data = &lp;
    }
};

class CutManagerTest : public QuietEnvTest {
  protected:
    // One thread: the search has a single worker, whose nodes may take
    // local cuts into the LP.
    CutManagerTest() : QuietEnvTest(1) {}
    void TearDown() override {
        // Nodes of a test are its own.
        if (search != nullptr) search->root.root_node = nullptr;
        mip_free_search(env, &search);
        QuietEnvTest::TearDown();
    }

    // n columns of the given types, bounds and objective, and the rows;
    // then the search over a copy, with the strengthening and the
    // propagation of new rows off unless a test turns them on.
    void load(const std::vector<double> &obj, const std::vector<double> &lb,
              const std::vector<double> &ub, const std::string &types,
              const std::vector<Row> &rows = {}) {
        const int n = int(obj.size());
        ASSERT_EQ(KSMnewmodel(env, &model, "cuts", n, const_cast<double *>(obj.data()),
                              const_cast<double *>(lb.data()), const_cast<double *>(ub.data()),
                              const_cast<char *>(types.data()), nullptr),
                  0);
        for (const Row &r : rows)
            ASSERT_EQ(KSMaddconstr(model, int(r.ind.size()), const_cast<int *>(r.ind.data()),
                                   const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr),
                      0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        Env *senv = search->header.env;
        senv->pv.KEST_PAR_MIPCOESTRENGTH = 0;
        senv->pv.KEST_PAR_MIPBDSTRENGTH = 0;
    }
    // Ten continuous columns in [0, 10] without objective.
    void load_plain() {
        load(std::vector<double>(10, 0.0), std::vector<double>(10, 0.0),
             std::vector<double>(10, 10.0), std::string(10, 'C'));
    }
    CutManager *manager() { return search->parts.cut_manager; }
    int offer(const Row &r, int32_t type = 0, int32_t readd = 0, int32_t lazy = 0,
              int32_t direct = 0) {
        const CutOffer offer{.len = int32_t(r.ind.size()), .ind = r.ind.data(),
                             .val = r.val.data(), .sense = r.sense, .rhs = r.rhs, .type = type,
                             .readd = readd, .lazy = lazy, .direct = direct};
        return add_cut_with_strengthening(search, &offer, nullptr, &work);
    }
    int offer_local(MipNode *node, const Row &r) {
        const CutOffer offer{.len = int32_t(r.ind.size()), .ind = r.ind.data(),
                             .val = r.val.data(), .sense = r.sense, .rhs = r.rhs};
        return add_local_cut_with_strengthening(search, node, &offer, nullptr, &work);
    }
    // The stored cut at p multiplied back to the row as offered.
    Row stored_row(const CutPool &pool, int32_t p) {
        const PoolCut *c = pool.list.cuts[p];
        Row r{{}, {}, c->sense, c->rhs * c->scale};
        for (int32_t k = 0; k < c->len; k++) {
            r.ind.push_back(c->ind[k]);
            r.val.push_back(c->val[k] * c->scale);
        }
        return r;
    }

    static double offered_rhs(const PoolCut *c) { return c->rhs * c->scale; }

    MipSearch *search = nullptr;
    WorkCounter work{};
};

// The limits follow the model's rows and nonzeros, the growth parameters
// and whether the root search restarted after exploring tree nodes.
TEST_F(CutManagerTest, LimitsFollowTheModelTheParametersAndTreeRestarts) {
    // Three rows, five nonzeros.
    load({0, 0, 0}, {0, 0, 0}, {1, 1, 1}, "CCC",
         {{{0, 1}, {1, 1}, '<', 1}, {{1, 2}, {1, 1}, '<', 1}, {{0}, {1}, '<', 1}});
    struct Case {
        double growth, nz_growth;
        int32_t tree_restarts;
        int32_t rows;
        int64_t nonzeros;
    };
    const Case cases[] = {
        {0, 0, 0, 4 * 3 + 500, 3 * 5 + 5000},
        {0, 0, 1, 8 * 3 + 1000, 6 * 5 + 20000},
        {2.5, 0, 0, 7, 3 * 5 + 5000},            // floor(2.5 * 3)
        {0, 1.5, 2, 8 * 3 + 1000, 7},            // floor(1.5 * 5)
        {10, 10, 1, 30, 50},
    };
    Env *senv = search->header.env;
    for (const Case &c : cases) {
        senv->pv.KEST_PAR_CUTGROWTH = c.growth;
        senv->pv.KEST_PAR_CUTNZGROWTH = c.nz_growth;
        search->restarts.tree_restarts = c.tree_restarts;
        int32_t rows = -1;
        int64_t nonzeros = -1;
        cut_pool_limits(search, &rows, &nonzeros);
        EXPECT_EQ(rows, c.rows) << c.growth << " " << c.tree_restarts;
        EXPECT_EQ(nonzeros, c.nonzeros) << c.nz_growth << " " << c.tree_restarts;
    }
    // The manager made with the search took the defaults of its time.
    EXPECT_EQ(manager()->row_limit, 4 * 3 + 500);
    EXPECT_EQ(manager()->nnz_limit, 3 * 5 + 5000);
    EXPECT_EQ(manager()->ncols, 3);
}

// Rows are refused without a trace, filed in the pool their flags name,
// and a repeat (also scaled, also of another sense) is stored once; a
// repeat with readd flags the stored copy while it is outside the LP.
TEST_F(CutManagerTest, RowsAreFiledOnceInThePoolTheirFlagsName) {
    load_plain();
    CutManager *m = manager();
    const Row r{{0, 1}, {1, 1}, '<', 3};
    ASSERT_EQ(offer(r), 0);
    ASSERT_EQ(m->stored.list.count, 1);
    // The same row scaled.
    ASSERT_EQ(offer({{1, 0}, {2, 2}, '<', 6}), 0);
    EXPECT_EQ(m->stored.list.count, 1);
    EXPECT_EQ(m->stored.list.cuts[0]->readd, 0);
    // A repeat with readd: the copy outside the LP is flagged; in the LP it
    // is not.
    ASSERT_EQ(offer(r, 0, 1), 0);
    EXPECT_EQ(m->stored.list.cuts[0]->readd, 1);
    m->stored.list.cuts[0]->readd = 0;
    m->stored.list.cuts[0]->lp_row = 0;
    ASSERT_EQ(offer(r, 0, 1), 0);
    EXPECT_EQ(m->stored.list.cuts[0]->readd, 0);
    m->stored.list.cuts[0]->lp_row = -1;
    // The stored cut is in normal form and is the row as offered.
    const Row back = stored_row(m->stored, 0);
    ASSERT_EQ(back.ind.size(), 2u);
    EXPECT_NEAR(back.val[0], 1.0, 1e-12);
    EXPECT_NEAR(back.rhs, 3.0, 1e-12);
    EXPECT_NEAR(m->stored.list.cuts[0]->scale, std::sqrt(2.0), 1e-12);
    EXPECT_EQ(m->stored.list.cuts[0]->valid_node, -1.0);

    // Lazy rows (by flag or by type) go to the lazy pool, once.
    const Row l{{2, 3}, {1, 1}, '<', 4};
    ASSERT_EQ(offer(l, 0, 0, 1), 0);
    ASSERT_EQ(offer(l, CUT_LAZY), 0);
    ASSERT_EQ(m->lazy.list.count, 1);
    EXPECT_EQ(m->lazy.list.cuts[0]->lazy, 1);
    ASSERT_EQ(offer(l, CUT_LAZY, 1), 0);
    EXPECT_EQ(m->lazy.list.count, 1);
    EXPECT_EQ(m->lazy.list.cuts[0]->readd, 1);
    // Model-lazy rows have a pool of their own; direct rows skip the
    // duplicate test.
    ASSERT_EQ(offer(l, CUT_MODEL_LAZY), 0);
    EXPECT_EQ(m->model_lazy.list.count, 1);
    ASSERT_EQ(offer(r, 0, 0, 0, 1), 0);
    ASSERT_EQ(offer(r, 0, 0, 0, 1), 0);
    EXPECT_EQ(m->stored.list.count, 3);
    EXPECT_EQ(m->stored.list.cuts[2]->direct, 1);
    // A row of another sense is a row of its own.
    ASSERT_EQ(offer({{0, 1}, {1, 1}, '=', 3}), 0);
    ASSERT_EQ(offer({{0, 1}, {1, 1}, '=', 3}), 0);
    EXPECT_EQ(m->stored.list.count, 4);

    // Empty rows: a trivially satisfied one is not kept, an infeasible one
    // is (it proves the search infeasible).
    const int32_t before = m->stored.list.count;
    ASSERT_EQ(offer({{}, {}, '<', 0.5}), 0);
    ASSERT_EQ(offer({{4}, {1e-9}, '<', 1.0}), 0);  // normalised away
    EXPECT_EQ(m->stored.list.count, before);
    ASSERT_EQ(offer({{}, {}, '<', -0.5}), 0);
    EXPECT_EQ(m->stored.list.count, before + 1);
    // A column outside the model is an error, and nothing is stored.
    const Row bad{{10}, {1}, '<', 1};
    EXPECT_NE(offer(bad), 0);
    EXPECT_EQ(m->stored.list.count, before + 1);
}

// A full stored pool (a quarter of its cuts beyond row_limit + 10000)
// refuses ordinary rows and still takes direct ones; every 10000 stored
// cuts beyond the indexed ones the column index is rebuilt and the hash
// index dropped.
TEST_F(CutManagerTest, FullPoolRefusesOrdinaryRowsAndTheIndexIsRebuiltInBatches) {
    load_plain();
    CutManager *m = manager();
    m->row_limit = 1000;
    int32_t offered = 0;
    // Distinct rows x_a + c x_b <= 5 with a varying coefficient.
    auto row = [&](int32_t i) {
        return Row{{i % 10, (i + 1) % 10}, {1.0, 1.0 + 1e-3 * (i / 10 + 1)}, '<', 5.0};
    };
    for (; offered < 10000; offered++) ASSERT_EQ(offer(row(offered)), 0);
    ASSERT_EQ(m->stored.list.count, 10000);
    EXPECT_EQ(m->stored.index.indexed_count, 10000);
    EXPECT_EQ(m->stored.index.dup_hash, nullptr);
    // Below the next batch the index stays; duplicates are still found,
    // in the indexed part and in the new part.
    for (; offered < 10005; offered++) ASSERT_EQ(offer(row(offered)), 0);
    EXPECT_EQ(m->stored.index.indexed_count, 10000);
    ASSERT_EQ(offer(row(3)), 0);
    ASSERT_EQ(offer(row(10002)), 0);
    EXPECT_EQ(m->stored.list.count, 10005);
    // Fill to 44 004 cuts: 44 004 / 4 = 11 001 > 11 000.
    for (; offered < 44004; offered++) ASSERT_EQ(offer(row(offered)), 0);
    ASSERT_EQ(m->stored.list.count, 44004);
    EXPECT_EQ(m->stored.index.indexed_count, 40000);
    EXPECT_EQ(cut_manager_stored_over_limit(m), 1);
    ASSERT_EQ(offer(row(offered)), 0);
    EXPECT_EQ(m->stored.list.count, 44004);
    ASSERT_EQ(offer(row(offered), 0, 0, 0, 1), 0);
    EXPECT_EQ(m->stored.list.count, 44005);
}

// A row proportional to the objective bounds it from below: a direct one
// raises the best bound and is still stored, an ordinary one raises it and
// goes.
TEST_F(CutManagerTest, RowsParallelToTheObjectiveRaiseTheBound) {
    // Objective -2 x1 - 2 x2 with constant 0.
    load({0, -2, -2, 0}, {0, 0, 0, 0}, {10, 10, 10, 10}, "CCCC");
    static NodeQueueNodeOps ops{};
    ops.release = [](void *, MipNode *) {};
    // A fresh queue in place of the search's own, which is freed first.
    node_queue_free(&search->parts.node_queue);
    ASSERT_EQ(node_queue_create(env, -1e100, 1, &ops, &search->parts.node_queue), 0);
    NodeQueue *queue = search->parts.node_queue;
    const Row r{{1, 2}, {1, 1}, '<', 3};
    ASSERT_EQ(offer(r, 0, 0, 0, 1), 0);
    EXPECT_NEAR(queue->best_bound, -6.0, 1e-12);
    EXPECT_EQ(manager()->stored.list.count, 1);
    queue->best_bound = -1e100;
    ASSERT_EQ(offer({{1, 2}, {1, 1}, '<', 2}), 0);
    EXPECT_NEAR(queue->best_bound, -4.0, 1e-12);
    EXPECT_EQ(manager()->stored.list.count, 1);
    // Not proportional (another column), or of the wrong sign: no bound.
    queue->best_bound = -1e100;
    ASSERT_EQ(offer({{1, 3}, {1, 1}, '<', 2}), 0);
    ASSERT_EQ(offer({{1, 2}, {-1, -1}, '<', -2}), 0);
    EXPECT_EQ(queue->best_bound, -1e100);
    EXPECT_EQ(manager()->stored.list.count, 3);
}

// A lazy row of twelve binaries whose every weight exceeds its right-hand
// side goes through the strengthening and still excludes every binary
// point it excluded (all but the zero point).
TEST_F(CutManagerTest, StrengthenedLazyRowKeepsExcludingItsPoints) {
    const int n = 12;
    load(std::vector<double>(n, -1.0), std::vector<double>(n, 0.0), std::vector<double>(n, 1.0),
         std::string(n, 'B'));
    Env *senv = search->header.env;
    senv->pv.KEST_PAR_MIPCOESTRENGTH = 1;
    senv->pv.KEST_PAR_MIPBDSTRENGTH = 1;
    Row r{{}, {}, '<', 3.0};
    for (int j = 0; j < n; j++) {
        r.ind.push_back(j);
        r.val.push_back(4.0 + 0.5 * j);
    }
    ASSERT_EQ(offer(r, CUT_LAZY), 0);
    ASSERT_EQ(manager()->lazy.list.count, 1);
    EXPECT_EQ(manager()->stored.list.count, 0);
    const Row back = stored_row(manager()->lazy, 0);
    int32_t excluded = 0;
    for (uint32_t bits = 0; bits < (1u << n); bits++) {
        std::vector<double> x(n);
        double before = 0.0, after = 0.0;
        for (int j = 0; j < n; j++) {
            x[j] = (bits >> j) & 1u;
            before += r.val[j] * x[j];
        }
        for (size_t k = 0; k < back.ind.size(); k++) after += back.val[k] * x[back.ind[k]];
        if (before > r.rhs + 1e-9) {
            excluded++;
            ASSERT_GT(after, back.rhs + 1e-9) << "point " << bits;
        }
    }
    EXPECT_EQ(excluded, (1 << n) - 1);
    // A lazy row leaves the search domain alone.
    for (int j = 0; j < n; j++) EXPECT_EQ(mip_domain_ub(search)[j], 1.0);
}

// Sparsification by an equality row would let a candidate that breaks the
// equality within its tolerance hide a violation of the lazy row many times
// larger: lazy rows are stored without it, and keep excluding every point
// they excluded (the equality makes 2 x0 + 2 x1 + 2 x2 + x3 <= 3 read
// x3 <= 1 over the model's points).
TEST_F(CutManagerTest, LazyRowsAreNotSparsifiedByEqualities) {
    load({-1, -1, -1, -1}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
         {{{0, 1, 2}, {1, 1, 1}, '=', 1.0}});
    search->header.env->pv.KEST_PAR_CUTSPARSIFY = 1;
    const Row r{{0, 1, 2, 3}, {2, 2, 2, 1}, '<', 3.0};
    ASSERT_EQ(offer(r, CUT_LAZY), 0);
    ASSERT_EQ(manager()->lazy.list.count, 1);
    const Row back = stored_row(manager()->lazy, 0);
    for (int32_t j = 0; j < 3; j++)
        EXPECT_NE(std::find(back.ind.begin(), back.ind.end(), j), back.ind.end())
            << "column " << j << " left the lazy row";
    for (uint32_t bits = 0; bits < 16u; bits++) {
        double before = 0.0, after = 0.0;
        for (size_t k = 0; k < r.ind.size(); k++) before += r.val[k] * ((bits >> r.ind[k]) & 1u);
        for (size_t k = 0; k < back.ind.size(); k++)
            after += back.val[k] * ((bits >> back.ind[k]) & 1u);
        if (before > r.rhs + 1e-9) {
            EXPECT_GT(after, back.rhs + 1e-9) << "point " << bits;
        }
    }
    // An ordinary cut over the same columns is still sparsified.
    ASSERT_EQ(offer(r), 0);
    ASSERT_EQ(manager()->stored.list.count, 1);
    EXPECT_LT(manager()->stored.list.cuts[0]->len, int32_t(r.ind.size()));
}

// Lifting leaves the tiny coefficients of a lazy row in place: moving
// 1e-11 y over y in [0, 1e6] into the right-hand side would let the point
// x0 = 1, y = 1e6 through, which the row excludes.
TEST_F(CutManagerTest, LiftingKeepsTheTinyEntriesOfLazyRows) {
    load({-1, -1, -1, 0}, {0, 0, 0, 0}, {1, 1, 1, 1e6}, "BBBC",
         {{{0, 1, 2}, {1, 1, 1}, '<', 1.0}});
    search->header.env->pv.KEST_PAR_CUTLIFT = 1;
    search->header.env->pv.KEST_PAR_CUTSPARSIFY = 0;
    const Row r{{0, 1, 3}, {1, 1, 1e-11}, '<', 1.0};
    ASSERT_EQ(offer(r, CUT_LAZY), 0);
    ASSERT_EQ(manager()->lazy.list.count, 1);
    const Row back = stored_row(manager()->lazy, 0);
    const std::vector<double> x = {1, 0, 0, 1e6};
    double after = 0.0;
    for (size_t k = 0; k < back.ind.size(); k++) after += back.val[k] * x[size_t(back.ind[k])];
    EXPECT_GT(after, back.rhs) << "the lazy row lets x0 = 1, y = 1e6 through";
}

// Merging moves the lazy cuts not yet offered into the active pool with
// their LP rows; with nothing new it only moves the mark.
TEST_F(CutManagerTest, MergeMovesNewLazyCutsIntoTheActivePool) {
    load_plain();
    CutManager *m = manager();
    int32_t moved = -1;
    ASSERT_EQ(cut_manager_merge_new_cuts(search, &moved, &work), 0);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(m->lazy.list.first_unmerged, 0);
    ASSERT_EQ(offer({{0, 1}, {1, 1}, '<', 3}, CUT_LAZY), 0);
    ASSERT_EQ(offer({{2, 3}, {1, 1}, '<', 3}, CUT_LAZY), 0);
    ASSERT_EQ(offer({{4, 5}, {1, 1}, '<', 3}), 0);
    ASSERT_EQ(cut_manager_merge_new_cuts(search, &moved, &work), 0);
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(m->lazy.list.first_unmerged, 2);
    ASSERT_EQ(m->active.list.count, 2);
    for (int32_t p = 0; p < 2; p++) {
        EXPECT_EQ(m->active.list.cuts[p], m->lazy.list.cuts[p]);
        EXPECT_EQ(m->active.list.cuts[p]->lp_row, p);
    }
    EXPECT_EQ(m->stored.list.cuts[0]->lp_row, -1);
    // The search's row senses cover the active cuts.
    const int32_t rows = search->header.model->data->num_constrs;
    EXPECT_EQ(search->copies.row_senses[rows + 1], '<');
    ASSERT_EQ(offer({{6, 7}, {1, 1}, '<', 3}, CUT_LAZY), 0);
    ASSERT_EQ(cut_manager_merge_new_cuts(search, &moved, &work), 0);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(m->lazy.list.first_unmerged, 3);
    EXPECT_EQ(m->active.list.cuts[2]->lp_row, 2);
    // Stored cuts enter from a position on, flagged ones only with readd.
    ASSERT_EQ(offer({{8, 9}, {1, 1}, '<', 3}), 0);
    m->stored.list.cuts[1]->readd = 1;
    ASSERT_EQ(cut_manager_activate_flagged(env, m, 0), 0);
    ASSERT_EQ(m->active.list.count, 4);
    EXPECT_EQ(m->active.list.cuts[3], m->stored.list.cuts[1]);
    ASSERT_EQ(cut_manager_activate_stored_from(env, m, 0), 0);
    ASSERT_EQ(m->active.list.count, 5);
    EXPECT_EQ(m->active.list.cuts[4], m->stored.list.cuts[0]);
    EXPECT_EQ(m->stored.list.cuts[0]->lp_row, 4);
}

// Trimming: nothing while the stored pool is within twice its limits;
// beyond, the cuts outside the LP go longest first, those selected before
// last, until the pool is within the limits.
TEST_F(CutManagerTest, TrimRemovesTheLongestUnselectedCutsOutsideTheLp) {
    load_plain();
    CutManager *m = manager();
    m->row_limit = 10;
    m->nnz_limit = 1000000;
    // 25 cuts: cut i has 1 + i % 9 entries (distinct by its rhs).
    for (int32_t i = 0; i < 25; i++) {
        Row r{{}, {}, '<', 1.0 + 0.01 * i};
        for (int32_t k = 0; k <= i % 9; k++) {
            r.ind.push_back(k);
            r.val.push_back(1.0);
        }
        ASSERT_EQ(offer(r), 0);
    }
    ASSERT_EQ(m->stored.list.count, 25);
    // One long cut is in the LP, one was selected: both stay.
    PoolCut *in_lp = m->stored.list.cuts[8];     // 9 entries
    PoolCut *selected = m->stored.list.cuts[17];  // 9 entries
    in_lp->lp_row = 0;
    selected->select_count = 1;
    m->stored.list.first_unmerged = 20;
    const double marked = offered_rhs(m->stored.list.cuts[20]);
    ASSERT_EQ(cut_pool_trim(env, search, &work), 0);
    ASSERT_EQ(m->stored.list.count, 10);
    int64_t nonzeros = 0;
    bool kept_in_lp = false, kept_selected = false;
    int32_t longest_other = 0;
    for (int32_t p = 0; p < 10; p++) {
        const PoolCut *c = m->stored.list.cuts[p];
        nonzeros += c->len;
        if (c == in_lp) {
            kept_in_lp = true;
        } else if (c == selected) {
            kept_selected = true;
        } else {
            longest_other = std::max(longest_other, c->len);
        }
        // Order kept.
        if (p > 0) {
            EXPECT_LT(offered_rhs(m->stored.list.cuts[p - 1]), offered_rhs(c));
        }
    }
    EXPECT_TRUE(kept_in_lp);
    EXPECT_TRUE(kept_selected);
    EXPECT_EQ(nonzeros, m->stored.list.nonzeros);
    // Fifteen go, longest first: every cut of 4 to 8 entries and one of
    // 3; the eight others kept have at most 3.
    EXPECT_EQ(longest_other, 3);
    // The mark follows its cut, or the cut after it that stayed.
    const int32_t mark = m->stored.list.first_unmerged;
    ASSERT_LE(mark, m->stored.list.count);
    if (mark < m->stored.list.count) {
        EXPECT_GE(offered_rhs(m->stored.list.cuts[mark]), marked - 1e-9);
    }
    // Within twice the limits nothing happens.
    m->row_limit = 5;
    ASSERT_EQ(cut_pool_trim(env, search, &work), 0);
    EXPECT_EQ(m->stored.list.count, 10);
}

// Outer-approximation cuts leave every pool; cuts over dropped columns
// leave every pool, the active one renumbered.
TEST_F(CutManagerTest, OuterApproximationAndDroppedColumnCutsLeaveEveryPool) {
    load_plain();
    CutManager *m = manager();
    ASSERT_EQ(offer({{0, 1}, {1, 1}, '<', 3}, CUT_OA), 0);
    ASSERT_EQ(offer({{1, 2}, {1, 1}, '<', 3}), 0);
    ASSERT_EQ(offer({{2, 9}, {1, 1}, '<', 3}), 0);
    ASSERT_EQ(offer({{3, 4}, {1, 1}, '<', 3}, CUT_OA, 0, 1), 0);
    ASSERT_EQ(cut_manager_activate_stored_from(env, m, 0), 0);
    ASSERT_EQ(cut_manager_merge_new_cuts(search, nullptr, &work), 0);
    ASSERT_EQ(m->active.list.count, 4);
    PoolCut *second = m->stored.list.cuts[1];
    ASSERT_EQ(cut_manager_drop_oa_cuts(search, &work), 0);
    EXPECT_EQ(m->stored.list.count, 2);
    EXPECT_EQ(m->lazy.list.count, 0);
    ASSERT_EQ(m->active.list.count, 2);
    EXPECT_EQ(m->active.list.cuts[0], second);
    EXPECT_EQ(second->lp_row, 0);
    EXPECT_EQ(m->active.list.cuts[1]->lp_row, 1);
    // Column 9 goes: the cut over it leaves the active and stored pools.
    cut_manager_drop_columns(env, m, 9, -1);
    ASSERT_EQ(m->stored.list.count, 1);
    ASSERT_EQ(m->active.list.count, 1);
    EXPECT_EQ(m->active.list.cuts[0], second);
    // So does a named column.
    cut_manager_drop_columns(env, m, 10, 2);
    EXPECT_EQ(m->stored.list.count, 0);
    EXPECT_EQ(m->active.list.count, 0);
}

// The cleaning of tiny coefficients keeps the row valid.
TEST_F(CutManagerTest, TinyCoefficientsMoveIntoTheRightHandSide) {
    const double lb[] = {0.0, -2.0, 1.0, -1e30};
    const double ub[] = {5.0, 3.0, 4.0, 1e30};
    struct Case {
        Row row;
        Row expected;
    };
    const Case cases[] = {
        {{{0, 1, 2}, {1.0, 1e-11, 2.0}, '<', 4.0}, {{0, 2}, {1.0, 2.0}, '<', 4.0 + 2e-11}},
        {{{0, 1, 2}, {1.0, -1e-11, 2.0}, '<', 4.0}, {{0, 2}, {1.0, 2.0}, '<', 4.0 + 3e-11}},
        {{{0, 2}, {1.0, 5e-11}, '<', 4.0}, {{0}, {1.0}, '<', 4.0 - 5e-11}},
        {{{0, 3}, {1.0, 1e-11}, '<', 4.0}, {{}, {}, '<', 0.0}},
        {{{0, 1}, {1e-10, 1.0}, '<', 4.0}, {{0, 1}, {1e-10, 1.0}, '<', 4.0}},
    };
    for (const Case &c : cases) {
        Row r = c.row;
        int32_t len = int32_t(r.ind.size());
        double rhs = r.rhs;
        drop_tiny_coefficients(lb, ub, &len, &rhs, r.ind.data(), r.val.data(), 1e-10);
        ASSERT_EQ(len, int32_t(c.expected.ind.size()));
        for (int32_t k = 0; k < len; k++) {
            EXPECT_EQ(r.ind[k], c.expected.ind[k]);
            EXPECT_EQ(r.val[k], c.expected.val[k]);
        }
        EXPECT_NEAR(rhs, c.expected.rhs, 1e-15);
    }
}

// The search domain's bounds may be tighter than the bounds valid in the
// whole tree: a global row whose lifting or sparsification relied on such
// a bound is stored without that step, so that it holds at every point of
// the global box the model and the row allow.
TEST_F(CutManagerTest, AGlobalRowKeepsNoStepOverBoundsTighterThanTheGlobalOnes) {
    const std::vector<Row> model_rows = {{{0, 1}, {1, 1}, '<', 1.0},
                                         {{0, 1, 3, 4}, {1, 1, 1, 1}, '=', 1.0}};
    struct Case {
        const char *name;
        int32_t column;
        bool raise_lower;
        Row row;
    };
    const Case cases[] = {
        {"lifting", 2, true, {{0, 2, 5}, {2, 1, 1}, '<', 3}},
        {"sparsification", 2, true, {{0, 1, 2, 3, 4, 5}, {2, 2, 1, 2, 2, 1}, '<', 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load(std::vector<double>(6, 0.0), std::vector<double>(6, 0.0),
             std::vector<double>(6, 1.0), "BBBBBB", model_rows);
        Env *senv = search->header.env;
        senv->pv.KEST_PAR_CUTLIFT = 1;
        senv->pv.KEST_PAR_CUTSPARSIFY = 1;
        ImplicationStore *store = search->parts.implications->store;
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(store->global_lower[c.column], 0.0);
        mip_domain_lb(search)[c.column] = 1.0;
        ASSERT_EQ(offer(c.row), 0);
        mip_domain_lb(search)[c.column] = 0.0;
        CutManager *m = manager();
        for (int32_t p = 0; p < m->stored.list.count; p++) {
            if (m->stored.list.cuts[p]->valid_node >= 0.0) continue;
            const Row back = stored_row(m->stored, p);
            for (uint32_t bits = 0; bits < 64u; bits++) {
                std::vector<double> x(6);
                for (int j = 0; j < 6; j++) x[j] = (bits >> j) & 1u;
                auto act = [&](const Row &r) {
                    double sum = 0.0;
                    for (size_t k = 0; k < r.ind.size(); k++) sum += r.val[k] * x[r.ind[k]];
                    return sum;
                };
                bool feasible = act(c.row) <= c.row.rhs + 1e-9;
                for (const Row &mr : model_rows) {
                    const double a = act(mr);
                    if (a > mr.rhs + 1e-9 || (mr.sense == '=' && a < mr.rhs - 1e-9))
                        feasible = false;
                }
                if (feasible) {
                    EXPECT_LE(act(back), back.rhs + 1e-9) << "point " << bits;
                }
            }
        }
        mip_free_search(env, &search);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// A lazy row is a constraint every accepted solution must satisfy, in the
// whole tree: a row that holds only below a node cannot be one.  The
// combination is refused with an invalid-argument code and nothing is
// stored; at the root node (a global row) it is taken.
TEST_F(CutManagerTest, ALazyRowCannotBeLocal) {
    load({0, 0}, {0, 0}, {10, 10}, "CC");
    CutManager *m = manager();
    Node root(search, 0, nullptr, 0);
    search->root.root_node = &root.node;
    Node a(search, 1, &root.node, 1);
    const Row r{{0, 1}, {1, 1}, '<', 4};
    struct Case {
        const char *name;
        int32_t type, lazy;
    };
    const Case cases[] = {
        {"lazy flag", 0, 1}, {"lazy type", CUT_LAZY, 0}, {"model-lazy type", CUT_MODEL_LAZY, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CutOffer offer{.len = 2, .ind = r.ind.data(), .val = r.val.data(), .sense = '<',
                             .rhs = 4.0, .type = c.type, .lazy = c.lazy};
        EXPECT_EQ(add_local_cut_with_strengthening(search, &a.node, &offer, nullptr, &work),
                  ERR_INVALID_ARGUMENT);
        EXPECT_EQ(m->lazy.list.count + m->model_lazy.list.count + m->stored.list.count, 0);
    }
    const CutOffer lazy_offer{.len = 2, .ind = r.ind.data(), .val = r.val.data(), .sense = '<',
                              .rhs = 4.0, .type = CUT_LAZY};
    ASSERT_EQ(add_local_cut_with_strengthening(search, &root.node, &lazy_offer, nullptr, &work),
              0);
    ASSERT_EQ(m->lazy.list.count, 1);
    EXPECT_EQ(m->lazy.list.cuts[0]->valid_node, -1.0);
}

// During a parallel phase the workers share the active pool over nodes of
// every subtree, and local cuts do not leave it until the phase ends: a
// local cut enters the LP only outside a phase, also in a search that has
// no worker slots of its own (a nested search runs with none).
TEST_F(CutManagerTest, LocalCutsStayOutOfTheLpDuringAParallelPhase) {
    load({0, 0, 0, 0}, {0, 0, 0, 0}, {10, 10, 10, 10}, "CCCC");
    CutManager *m = manager();
    Node root(search, 0, nullptr, 0);
    search->root.root_node = &root.node;
    Node a(search, 1, &root.node, 1);
    Node a_child(search, 3, &a.node, 2);
    const Row r{{0, 1}, {1, 1}, '<', 1};
    ASSERT_EQ(offer_local(&a.node, r), 0);
    ASSERT_EQ(m->stored.list.count, 1);
    a_child.point({1, 1, 0, 0});
    const int32_t slots = search->header.worker_slots;
    search->header.worker_slots = 0;
    search->header.in_parallel_phase = 1;
    for (int k = 0; k < 3; k++) {
        int32_t added = -1;
        ASSERT_EQ(cut_manager_activate_violated(&a_child.node, 0, nullptr, &added, nullptr, &work),
                  0);
        EXPECT_EQ(added, 0) << "call " << k;
    }
    EXPECT_EQ(m->active.list.count, 0);
    search->header.in_parallel_phase = 0;
    int32_t total = 0;
    for (int k = 0; k < 2; k++) {
        int32_t added = -1;
        ASSERT_EQ(cut_manager_activate_violated(&a_child.node, 0, nullptr, &added, nullptr, &work),
                  0);
        total += added;
    }
    EXPECT_EQ(total, 1);
    EXPECT_EQ(m->active.list.count, 1);
    search->header.worker_slots = slots;
}

// A cut local to a node: the search domain keeps its bounds (a global cut
// tightens them), its bound test is skipped, it enters the LP only at
// nodes of the node's subtree, leaves it when the search processes a node
// elsewhere, and is never handed to another search.
TEST_F(CutManagerTest, LocalCutStaysInItsSubtree) {
    load({0, 0, 0, 0}, {0, 0, 0, 0}, {10, 10, 10, 10}, "CCCC");
    search->header.env->pv.KEST_PAR_MIPBDSTRENGTH = 1;
    CutManager *m = manager();
    Node root(search, 0, nullptr, 0);
    search->root.root_node = &root.node;
    Node a(search, 1, &root.node, 1);
    Node a_child(search, 3, &a.node, 2);
    Node b(search, 2, &root.node, 1);
    a.upper[0] = 2.0;
    a.upper[1] = 2.0;
    // x0 + x1 <= 1 at node a: over a's bounds its propagation would cut
    // the search domain's columns to [0, 1].
    const Row r{{0, 1}, {1, 1}, '<', 1};
    int32_t changed = -1;
    const CutOffer local_offer{.len = 2, .ind = r.ind.data(), .val = r.val.data(), .sense = '<',
                               .rhs = 1.0};
    ASSERT_EQ(add_local_cut_with_strengthening(search, &a.node, &local_offer, &changed, &work),
              0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(mip_domain_ub(search)[0], 10.0);
    EXPECT_EQ(mip_domain_ub(search)[1], 10.0);
    ASSERT_EQ(m->stored.list.count, 1);
    PoolCut *local = m->stored.list.cuts[0];
    EXPECT_EQ(local->valid_node, 1.0);
    EXPECT_EQ(cut_pool_min_activity_violated(search, a.lower.data(), a.upper.data(), &work), 0);
    // A repeat below a adds nothing.
    ASSERT_EQ(offer_local(&a_child.node, r), 0);
    EXPECT_EQ(m->stored.list.count, 1);
    // A repeat at node b is a cut of b's subtree: kept beside the first.
    ASSERT_EQ(offer_local(&b.node, r), 0);
    ASSERT_EQ(m->stored.list.count, 2);
    EXPECT_EQ(m->stored.list.cuts[1]->valid_node, 2.0);
    // At the root node a row is global.
    ASSERT_EQ(offer_local(&root.node, {{2, 3}, {1, 1}, '<', 3}), 0);
    ASSERT_EQ(m->stored.list.count, 3);
    EXPECT_EQ(m->stored.list.cuts[2]->valid_node, -1.0);
    m->stored.list.cuts[2]->lp_row = 99;  // kept out of the activations below
    m->stored.list.cuts[1]->lp_row = 98;

    // Activation at b passes over a's cut; at a's child it takes it.
    b.point({1, 1, 0, 0});
    a_child.point({1, 1, 0, 0});
    int32_t added = -1;
    ASSERT_EQ(cut_manager_activate_violated(&b.node, 0, nullptr, &added, nullptr, &work), 0);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(m->active.list.count, 0);
    // Below the root a cut needs a second violated finding.
    ASSERT_EQ(cut_manager_activate_violated(&a_child.node, 0, nullptr, &added, nullptr, &work),
              0);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(local->select_count, 1);
    ASSERT_EQ(cut_manager_activate_violated(&a_child.node, 0, nullptr, &added, nullptr, &work),
              0);
    EXPECT_EQ(added, 1);
    ASSERT_EQ(m->active.list.count, 1);
    EXPECT_EQ(m->active.list.cuts[0], local);
    EXPECT_EQ(local->lp_row, 0);
    // Processing a node of the subtree keeps it; one outside takes it out.
    int32_t removed = -1;
    ASSERT_EQ(cut_manager_leave_subtrees(&a.node, nullptr, &removed, &work), 0);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(m->active.list.count, 1);
    ASSERT_EQ(cut_manager_leave_subtrees(&b.node, nullptr, &removed, &work), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(m->active.list.count, 0);
    EXPECT_EQ(local->lp_row, -1);
    EXPECT_EQ(m->stored.list.count, 3);

    // Another search takes over the global cuts of this one's pool only.
    KSMmodel *other_model = nullptr;
    MipSearch *other = nullptr;
    WorkCounter other_work{};
    other_model = KSMcopymodel(model);
    ASSERT_NE(other_model, nullptr);
    ASSERT_EQ(create_search_over_copy(other_model, &other_work, &other), 0);
    m->stored.list.cuts[1]->lp_row = -1;
    m->stored.list.cuts[2]->lp_row = -1;
    ASSERT_EQ(cut_pool_readd_all(other, &m->stored, &other_work), 0);
    const CutManager *om = other->parts.cut_manager;
    ASSERT_EQ(om->stored.list.count, 1);
    EXPECT_EQ(om->stored.list.cuts[0]->valid_node, -1.0);
    EXPECT_NEAR(om->stored.list.cuts[0]->rhs * om->stored.list.cuts[0]->scale, 3.0, 1e-12);
    EXPECT_EQ(om->active.list.count + om->lazy.list.count, 0);
    mip_free_search(env, &other);
    KSMfreemodel(other_model);

    // The same row offered as a global one tightens the search domain, and
    // a global repeat of a local cut makes the stored copy global.
    ASSERT_EQ(offer(r), 0);
    EXPECT_LE(mip_domain_ub(search)[0], 1.0 + 1e-9);
    EXPECT_TRUE(local->valid_node == -1.0 || m->stored.list.cuts[1]->valid_node == -1.0);
    EXPECT_EQ(m->stored.list.count, 3);
}

// A node buffer's cut goes in with the validity it carries: global, local
// to the node or to an ancestor on its path; a cut naming a node off the
// path is dropped.
TEST_F(CutManagerTest, BufferedCutsKeepTheirValidity) {
    load_plain();
    CutManager *m = manager();
    Node root(search, 0, nullptr, 0);
    search->root.root_node = &root.node;
    Node a(search, 1, &root.node, 1);
    Node leaf(search, 4, &a.node, 2);
    struct Case {
        double valid_node;  // carried by the buffered cut
        int32_t stored;     // 1 when it reaches the stored pool
        double stored_as;
    };
    const Case cases[] = {{-1.0, 1, -1.0}, {4.0, 1, 4.0}, {1.0, 1, 1.0}, {0.0, 1, -1.0},
                          {7.0, 0, 0.0}};
    int32_t i = 0;
    for (const Case &c : cases) {
        const int32_t ind[] = {i % 10, (i + 3) % 10};
        const double val[] = {1.0, 2.0 + i};
        PoolCut *cut = nullptr;
        ASSERT_EQ(pool_cut_build(env, 2, ind, val, '<', 4.0, 0, &cut), 0);
        cut->valid_node = c.valid_node;
        const int32_t before = m->stored.list.count;
        EXPECT_EQ(add_buffered_cut(search, &leaf.node, cut, &work), 0);
        pool_cut_free(env, &cut);
        ASSERT_EQ(m->stored.list.count, before + c.stored) << c.valid_node;
        if (c.stored) {
            EXPECT_EQ(m->stored.list.cuts[before]->valid_node, c.stored_as) << c.valid_node;
        }
        i++;
    }
}

using CutPurge = RelaxationTest;

// Purging the optimal root LP: the active cuts whose rows are basic with
// room go, from the pool and from the LP, and the root is solved again to
// the same optimum; binding cuts and lazy ones stay.  The growth of the
// relaxation follows its rows and nonzeros.
TEST_F(CutPurge, BasicCutsWithRoomLeaveTheRootLp) {
    // max x + y s.t. x + 2y <= 4, 3x + y <= 6: x = 1.6, y = 1.2, 2.8.
    load(-1, {1, 1}, {0, 0}, {1e100, 1e100}, "CC", {{1, 2}, {3, 1}}, "<<", {4, 6});
    WorkCounter work;
    work_counter_init(&work, 0);
    ASSERT_EQ(cut_manager_create(search), 0);
    CutManager *m = search->parts.cut_manager;
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    EXPECT_EQ(relaxation_growth(search, relaxation), 0.0);
    const Row rows[] = {
        {{0, 1}, {1, 1}, '<', 10.0},  // slack 7.2: goes
        {{0, 1}, {1, 1}, '<', 2.8},   // binding: stays
        {{0}, {1}, '<', 100.0},       // slack, but lazy: stays
    };
    for (int32_t k = 0; k < 3; k++) {
        const Row &r = rows[k];
        const CutOffer offer{.len = int32_t(r.ind.size()), .ind = r.ind.data(), .val = r.val.data(),
                             .sense = r.sense, .rhs = r.rhs, .type = 0, .rank = 1,
                             .lazy = k == 2 ? 1 : 0};
        ASSERT_EQ(cut_pool_add_new(search, &offer, 1.0, k == 2 ? &m->lazy : &m->stored, nullptr),
                  0);
        PoolCut *cut = k == 2 ? m->lazy.list.cuts[0] : m->stored.list.cuts[k];
        int dup = 0;
        cut->lp_row = k;
        ASSERT_EQ(cut_pool_add(env, &m->active, cut, 0, &dup), 0);
        ASSERT_EQ(KSMaddconstr(relaxation->lp_model, int(r.ind.size()),
                               const_cast<int *>(r.ind.data()), const_cast<double *>(r.val.data()),
                               '<', r.rhs, nullptr),
                  0);
    }
    ASSERT_EQ(KSMupdatemodel(relaxation->lp_model), 0);
    // 5 rows against 2, 9 nonzeros against 4.
    EXPECT_NEAR(relaxation_growth(search, relaxation), 1009.0 / 1004.0 + 105.0 / 102.0 - 2.0,
                1e-15);
    TestNode root(search, model, 0);
    search->root.root_node = &root.node;
    MipNode *handle = &root.node;
    const NodeLpSolve node_lp{.node_ref = &handle, .relaxation = relaxation};
    ASSERT_EQ(mip_solve_relaxation(&node_lp, &work), 0);
    ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
    PoolCut *loose = m->stored.list.cuts[0];
    PoolCut *binding = m->stored.list.cuts[1];
    PoolCut *lazy = m->lazy.list.cuts[0];
    ASSERT_EQ(cut_manager_purge_basic_cuts(&root.node, relaxation, &work), 0);
    ASSERT_EQ(m->active.list.count, 2);
    EXPECT_EQ(m->active.list.cuts[0], binding);
    EXPECT_EQ(m->active.list.cuts[1], lazy);
    EXPECT_EQ(binding->lp_row, 0);
    EXPECT_EQ(lazy->lp_row, 1);
    EXPECT_EQ(loose->lp_row, -1);
    EXPECT_EQ(m->stored.list.count, 2);
    EXPECT_EQ(relaxation->lp_model->data->num_constrs, 4);
    ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
    EXPECT_NEAR(root.record.lp_objective, -2.8, 1e-9);
    // Nothing more to purge.
    ASSERT_EQ(cut_manager_purge_basic_cuts(&root.node, relaxation, &work), 0);
    EXPECT_EQ(m->active.list.count, 2);
    search->root.root_node = nullptr;
}

}  // namespace
