// The cover separator: lifted cover cuts of hand-made knapsack rows at
// given points, the rows that give none, both readings of an equality,
// bound and variable-bound substitution, the scope of a cut found with a
// node bound, and every integer point of small random models kept
// feasible by every cut.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cover_cut_fixture.h"
#include "cuts/cover_cuts.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/search/mip_worker.h"
#include "random_mip.h"
#include "runtime/env.h"

namespace {

int cover_sep(CutRound *round, WorkCounter *work) { return separate_cover_cuts(round, work); }

class CoverCuts : public CoverCutFixture {};

struct RowCase {
    const char *what;
    std::vector<double> ub;  // binaries have [0, 1]
    std::string types;
    std::vector<TestRow> rows;
    std::vector<double> x;
    // The cuts expected, dense over the columns with the right-hand side
    // last, in the order the separator finds them.
    std::vector<std::vector<double>> cuts;
};

// Single rows at points with known lifted covers, and rows that give none.
TEST_F(CoverCuts, KnownRowsGiveTheirLiftedCovers) {
    const std::vector<RowCase> cases = {
        {"knapsack at its LP point (max 6x1 + 8x2 + 4x3 + 2x4): x3 covers the residual, the ones "
         "are lifted down",
         {1, 1, 1, 1}, "BBBB", {{{0, 1, 2, 3}, {5, 7, 4, 3}, '<', 14}}, {1, 1, 0.5, 0},
         {{1, 1, 1, 0, 2}}},
        {"a zero lifted with coefficient 2", {1, 1, 1, 1}, "BBBB",
         {{{0, 1, 2, 3}, {4, 4, 4, 6}, '<', 9}}, {0.75, 0.75, 0.75, 0}, {{1, 1, 1, 2, 2}}},
        {"a complemented one lifted with 3 lowers the right-hand side", {1, 1, 1, 1}, "BBBB",
         {{{0, 1, 2, 3}, {4, 4, 4, -6}, '<', 3}}, {0.75, 0.75, 0.75, 1}, {{1, 1, 1, -2, 0}}},
        {"a cardinality row gives none", {1, 1, 1}, "BBB", {{{0, 1, 2}, {1, 1, 1}, '<', 1}},
         {0.5, 0.5, 0.5}, {}},
        {"a point violating the row itself gives none", {1, 1, 1}, "BBB",
         {{{0, 1, 2}, {2, 2, 3}, '<', 4}}, {1, 1, 0.5}, {}},
        {"a cover violated by less than 0.01 gives none", {1, 1, 1, 1}, "BBBB",
         {{{0, 1, 2, 3}, {3, 3, 3, 4}, '<', 12}}, {0.5, 0.5, 0.5, 0.5}, {}},
        {"an equality is read negated, then as it stands", {1, 1, 1, 1}, "BBBB",
         {{{0, 1, 2, 3}, {2, 2, 2, 3}, '=', 5}}, {5.0 / 6, 5.0 / 6, 5.0 / 6, 0},
         {{-1, -1, -1, -2, -3}, {1, 1, 1, 1, 2}}},
        {"a '>' row is read negated", {1, 1, 1, 1}, "BBBB",
         {{{0, 1, 2, 3}, {-5, -7, -4, -3}, '>', -14}}, {1, 1, 0.5, 0}, {{1, 1, 1, 0, 2}}},
        {"a continuous column at its lower bound is replaced by it", {1, 1, 1, 5}, "BBBC",
         {{{0, 1, 2, 3}, {3, 3, 4, 1}, '<', 6}}, {0.6, 0.1, 0.6, 0}, {{1, 0, 1, 0, 1}}},
        {"an integer column at its upper bound with a negative coefficient", {1, 1, 1, 2}, "BBBI",
         {{{0, 1, 2, 3}, {5, 7, 4, -2}, '<', 10}}, {1, 1, 0.5, 2}, {{1, 1, 1, 0, 2}}},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> lb(c.ub.size(), 0.0);
        ASSERT_NO_FATAL_FAILURE(make(lb, c.ub, c.types, c.rows));
        int found = -1;
        const std::vector<FoundCut> cuts = run(cover_sep, c.x, 0, &found);
        ASSERT_EQ(cuts.size(), c.cuts.size());
        EXPECT_EQ(found, static_cast<int>(c.cuts.size()));
        for (size_t k = 0; k < cuts.size(); k++) {
            EXPECT_EQ(dense_cut(cuts[k], n), c.cuts[k]) << "cut " << k;
            EXPECT_GT(cut_violation(cuts[k], c.x), 0.0) << "cut " << k;
            EXPECT_FALSE(cuts[k].local);
        }
    }
}

// The knapsack's cut keeps every integer point of the row and cuts off
// the LP point; without the ones at the point the same row gives no cut.
TEST_F(CoverCuts, TheKnapsackCoverHoldsAtEveryPointOfTheRow) {
    TestMip mip;
    mip.lb = {0, 0, 0, 0};
    mip.ub = {1, 1, 1, 1};
    mip.obj = {0, 0, 0, 0};
    mip.types = {'B', 'B', 'B', 'B'};
    mip.rows = {{{0, 1, 2, 3}, {5, 7, 4, 3}, '<', 14}};
    ASSERT_NO_FATAL_FAILURE(make(mip.lb, mip.ub, "BBBB", mip.rows));
    const std::vector<FoundCut> cuts = run(cover_sep, {1, 1, 0.5, 0}, 0);
    ASSERT_EQ(cuts.size(), 1u);
    for (const std::vector<double> &p : test_mip_feasible_points(mip))
        EXPECT_TRUE(cut_holds(cuts[0], p));
    EXPECT_TRUE(run(cover_sep, {0, 0, 0, 0}, 0).empty());
}

// A cut that needs a node bound holds only below that node; at the root
// the same row gives the global cover, and a node whose bounds are the
// global ones adds it globally too.
TEST_F(CoverCuts, ACutFromANodeBoundIsLocal) {
    const std::vector<TestRow> rows = {{{0, 1, 2}, {5, 4, 3}, '<', 9}};
    ASSERT_NO_FATAL_FAILURE(make({0, 0, 0}, {1, 1, 1}, "BBB", rows));
    const std::vector<double> x = {1, 0.4, 0.8};
    const std::vector<double> global_cut = {1, 1, 1, 2};
    std::vector<FoundCut> cuts = run(cover_sep, x, 0);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(dense_cut(cuts[0], n), global_cut);
    EXPECT_FALSE(cuts[0].local);
    cuts = run(cover_sep, x, 1);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(dense_cut(cuts[0], n), global_cut);
    EXPECT_FALSE(cuts[0].local);
    // The node fixes y1 = 1: y2 + y3 <= 1, which y = (0, 1, 1) violates.
    node_lb()[0] = 1.0;
    cuts = run(cover_sep, x, 1);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(dense_cut(cuts[0], n), (std::vector<double>{0, 1, 1, 1}));
    EXPECT_TRUE(cuts[0].local);
    EXPECT_FALSE(cut_holds(cuts[0], {0, 1, 1}));
}

// A variable-bound expression replaces a column away from its bound
// unless this row produced it; a column at its bound takes the bound.
TEST_F(CoverCuts, VariableBoundExpressionsReplaceColumnsAwayFromTheirBound) {
    // z >= 1 + 4 y2 (z is column 3 in [1, 5]).
    int32_t lower_entry[4] = {-1, -1, -1, 0}, upper_entry[4] = {-1, -1, -1, -1};
    int32_t lower_source[4] = {-1, -1, -1, 5}, upper_source[4] = {-1, -1, -1, -1};
    int32_t packed_int[2] = {1, 1};
    double packed_val[2] = {1.0, 4.0};
    VarBoundTables tables;
    tables.lower_entry = lower_entry;
    tables.upper_entry = upper_entry;
    tables.lower_source = lower_source;
    tables.upper_source = upper_source;
    tables.packed_int = packed_int;
    tables.packed_val = packed_val;
    prepare = [&](CutRound *r) { r->bound_tables = &tables; };
    ASSERT_NO_FATAL_FAILURE(
        make({0, 0, 0, 1}, {1, 1, 1, 5}, "BBBC", {{{0, 1, 2, 3}, {3, 3, 4, 1}, '<', 7}}));
    struct Case {
        const char *what;
        double z;
        int32_t source;
        std::vector<double> cut;
        bool local;
    };
    const std::vector<Case> cases = {
        {"z at its bound: the bound", 1.0, 5, {1, 0, 1, 0, 1}, false},
        {"z above it: the expression", 3.0, 5, {1, 2, 1, 0, 1}, false},
        {"the expression of this row is not used", 3.0, 0, {1, 0, 1, 0, 1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lower_source[3] = c.source;
        const std::vector<FoundCut> cuts = run(cover_sep, {0.6, 0.1, 0.6, c.z}, 0);
        ASSERT_EQ(cuts.size(), 1u);
        EXPECT_EQ(dense_cut(cuts[0], n), c.cut);
        EXPECT_EQ(cuts[0].local, c.local);
    }
    // Below the root an expression counts as resting on node bounds.
    lower_source[3] = 5;
    const std::vector<FoundCut> cuts = run(cover_sep, {0.6, 0.1, 0.6, 3.0}, 1);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_TRUE(cuts[0].local);
}

// The worker's learned rows are read only when the round asks for them
// and the rows belong to this search.
TEST_F(CoverCuts, LearnedRowsOfTheWorkerAreSources) {
    ASSERT_NO_FATAL_FAILURE(make({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
                                 {{{0, 1}, {1, 1}, '<', 2}}));
    MipWorker worker;
    LearnedRowContext &context = worker.parts.learned_rows;
    ASSERT_EQ(learned_rows_create(model->env, &context.store, n, 0, 0), 0);
    const int32_t ind[4] = {0, 1, 2, 3};
    const double val[4] = {4, 4, 4, 6};
    ASSERT_EQ(learned_rows_stage(model->env, context.store, 4, 9.0, ind, val, 0, -1, &work), 0);
    ASSERT_EQ(learned_rows_merge(model->env, context.store, &work), 0);
    const std::vector<double> x = {0.75, 0.75, 0.75, 0};
    struct Case {
        const char *what;
        int32_t ask;
        MipSearch *owner;
        size_t cuts;
    };
    const std::vector<Case> cases = {
        {"asked, own rows", 1, search(), 1},
        {"not asked", 0, search(), 0},
        {"rows of another search", 1, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        context.owner = c.owner;
        prepare = [&](CutRound *r) {
            r->worker = &worker;
            r->inf_proof_rows = c.ask;
        };
        const std::vector<FoundCut> cuts = run(cover_sep, x, 1);
        ASSERT_EQ(cuts.size(), c.cuts);
        if (c.cuts > 0) {
            EXPECT_EQ(dense_cut(cuts[0], n), (std::vector<double>{1, 1, 1, 2, 2}));
            EXPECT_FALSE(cuts[0].local);
        }
    }
    learned_row_context_free(model->env, &context);
}

// Tight cuts of the active pool are sources at the root only, and not of
// the classes that are covers or cliques already; a pool cut slack by
// more than 0.0001 or violated by more than 0.001 is not used.
TEST_F(CoverCuts, TightPoolCutsAreSourcesAtTheRoot) {
    ASSERT_NO_FATAL_FAILURE(make({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
                                 {{{0, 1}, {1, 1}, '<', 1}}));
    ASSERT_EQ(cut_manager_create(search()), 0);
    CutManager *manager = search()->parts.cut_manager;
    struct Case {
        const char *what;
        int32_t type;
        double rhs;
        std::vector<double> x;
        int32_t depth;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"a tight cut at the root", CUT_MIR, 9, {0.75, 0.75, 0.75, 0}, 0, true},
        {"the same below the root", CUT_MIR, 9, {0.75, 0.75, 0.75, 0}, 1, false},
        {"a clique cut", CUT_CLIQUE, 9, {0.75, 0.75, 0.75, 0}, 0, false},
        {"a cover cut", CUT_COVER, 9, {0.75, 0.75, 0.75, 0}, 0, false},
        {"slack by 0.2", CUT_MIR, 9, {0.7, 0.75, 0.75, 0}, 0, false},
        {"slack by 0.00005", CUT_MIR, 9, {0.75, 0.75, 0.75 - 0.0000125, 0}, 0, true},
        {"violated by 0.01", CUT_MIR, 8.99, {0.75, 0.75, 0.75, 0}, 0, false},
    };
    const int32_t ind[4] = {0, 1, 2, 3};
    const double val[4] = {4, 4, 4, 6};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cut_pool_clear(model->env, &manager->stored);
        cut_pool_free_arrays(model->env, &manager->active);
        PoolCut *cut = nullptr;
        const CutOffer offer{.len = 4, .ind = ind, .val = val, .sense = '<', .rhs = c.rhs,
                             .type = c.type, .rank = 1};
        ASSERT_EQ(pool_cut_create(search(), &offer, 1.0, &cut, &work), 0);
        int dup = 0;
        ASSERT_EQ(cut_pool_add(model->env, &manager->stored, cut, 0, &dup), 0);
        ASSERT_EQ(cut_manager_activate_stored_from(model->env, manager, 0), 0);
        ASSERT_EQ(manager->active.list.count, 1);
        std::vector<int32_t> marks(size_t(n + m + 1), 0);
        prepare = [&](CutRound *r) { r->row_marks = marks.data(); };
        const std::vector<FoundCut> cuts = run(cover_sep, c.x, c.depth);
        ASSERT_EQ(cuts.size(), c.cut ? 1u : 0u);
        EXPECT_EQ(marks[size_t(m + manager->active.list.cuts[0]->lp_row)], c.cut ? 1 : 0);
        if (c.cut) {
            EXPECT_EQ(dense_cut(cuts[0], n), (std::vector<double>{1, 1, 1, 2, 2}));
        }
    }
}

// Row marks are set for the model rows that gave a cut.
TEST_F(CoverCuts, RowsThatGaveACutAreMarked) {
    ASSERT_NO_FATAL_FAILURE(make({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
                                 {{{0, 1, 2}, {1, 1, 1}, '<', 1},
                                  {{0, 1, 2, 3}, {4, 4, 4, 6}, '<', 9}}));
    std::vector<int32_t> marks(size_t(n + m), 0);
    prepare = [&](CutRound *r) { r->row_marks = marks.data(); };
    EXPECT_EQ(run(cover_sep, {0.75, 0.75, 0.75, 0}, 0).size(), 1u);
    EXPECT_EQ(marks, (std::vector<int32_t>{0, 1, 0, 0, 0, 0}));
}

// An aggregated row handed in by its dense coefficients gives its cover
// back without adding it; a row the point violates by more than 0.001,
// or one of equal weights, gives none.
TEST_F(CoverCuts, AnAggregatedRowGivesItsCoverBack) {
    ASSERT_NO_FATAL_FAILURE(make({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {}));
    std::vector<double> point = {1, 1, 0.5, 0};
    CutRound round;
    round.search = search();
    round.point = point.data();
    CoverRelaxContext ctx;
    ASSERT_EQ(cover_context_for_round(&round, &ctx), 0);
    CoverWork w;
    ASSERT_EQ(cover_work_alloc(model->env, n, m, &w), 0);
    const int32_t cols[4] = {0, 1, 2, 3};
    struct Case {
        const char *what;
        std::vector<double> dense;
        double rhs;
        std::vector<double> cut;  // dense with the right-hand side last; empty: none
    };
    const std::vector<Case> cases = {
        {"the knapsack", {5, 7, 4, 3}, 14, {1, 1, 1, 0, 2}},
        {"violated by more than 0.001", {5, 7, 4, 3}, 13.99, {}},
        {"equal weights", {2, 2, 2, 2}, 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t count = -1, local = -1;
        double rhs = 0.0;
        ASSERT_EQ(cover_cut_from_row(&ctx, &w, 4, cols, c.dense.data(), c.rhs, &count, &rhs,
                                     &local, &work),
                  0);
        if (c.cut.empty()) {
            EXPECT_EQ(count, 0);
            continue;
        }
        FoundCut f;
        f.ind.assign(w.cut_ind, w.cut_ind + count);
        f.val.assign(w.cut_val, w.cut_val + count);
        f.rhs = rhs;
        EXPECT_EQ(dense_cut(f, n), c.cut);
        EXPECT_EQ(local, 0);
    }
    cover_work_free(&w);
}

// Random knapsack models over 6 to 10 binaries and an integer column, at
// random points, at the root and at a node that fixes one binary: every
// global cut holds at every integer point of the model, every local cut
// at every such point within the node's bounds; equal inputs give equal
// cuts.
TEST_F(CoverCuts, EveryIntegerPointOfRandomModelsSatisfiesEveryCut) {
    int total = 0, local_total = 0;
    for (uint64_t seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(seed);
        Lcg g{seed * 7919};
        const int nb = g.range(6, 10);
        TestMip mip;
        for (int j = 0; j < nb; j++) {
            mip.lb.push_back(0);
            mip.ub.push_back(1);
            mip.types.push_back('B');
        }
        mip.lb.push_back(0);
        mip.ub.push_back(2);
        mip.types.push_back('I');
        const int nc = nb + 1;
        mip.obj.assign(nc, 0.0);
        const int nrows = g.range(1, 3);
        for (int r = 0; r < nrows; r++) {
            TestRow row;
            double sum = 0.0;
            for (int j = 0; j < nc; j++) {
                if (g.range(0, 3) == 0) continue;
                const double a = g.range(-3, 9);
                if (a == 0) continue;
                row.ind.push_back(j);
                row.val.push_back(a);
                sum += std::fabs(a);
            }
            const int kind = g.range(0, 5);
            row.sense = kind == 0 ? '>' : '<';
            row.rhs = std::floor(sum * (0.3 + 0.1 * g.range(0, 3)));
            if (row.sense == '>') {
                for (double &v : row.val) v = -v;
                row.rhs = -row.rhs;
            }
            if (!row.ind.empty()) mip.rows.push_back(row);
        }
        if (mip.rows.empty()) continue;
        const std::vector<std::vector<double>> feasible = test_mip_feasible_points(mip);
        ASSERT_NO_FATAL_FAILURE(make(mip.lb, mip.ub, std::string(mip.types.begin(), mip.types.end()),
                                     mip.rows));
        for (int trial = 0; trial < 40; trial++) {
            std::vector<double> x(nc);
            for (int j = 0; j < nb; j++) x[j] = g.range(0, 8) / 8.0;
            x[nb] = g.range(0, 4) / 2.0;
            const int depth = trial % 2;
            int fixed = -1;
            double fixed_value = 0.0;
            if (depth == 1) {
                fixed = g.range(0, nb - 1);
                fixed_value = g.range(0, 1);
                node_lb()[fixed] = node_ub()[fixed] = fixed_value;
                x[fixed] = fixed_value;
            }
            const std::vector<FoundCut> cuts = run(cover_sep, x, depth);
            const std::vector<FoundCut> again = run(cover_sep, x, depth);
            ASSERT_EQ(cuts.size(), again.size());
            for (size_t k = 0; k < cuts.size(); k++) {
                EXPECT_EQ(dense_cut(cuts[k], n), dense_cut(again[k], n));
                EXPECT_GT(cut_violation(cuts[k], x), 0.0);
                if (depth == 0) {
                    EXPECT_FALSE(cuts[k].local);
                }
                for (const std::vector<double> &p : feasible) {
                    if (cuts[k].local && p[fixed] != fixed_value) continue;
                    EXPECT_TRUE(cut_holds(cuts[k], p)) << "cut " << k << " trial " << trial;
                }
                total++;
                local_total += cuts[k].local;
            }
            if (fixed >= 0) {
                node_lb()[fixed] = 0.0;
                node_ub()[fixed] = 1.0;
            }
        }
    }
    // The models are built so that covers are found, some of them local.
    EXPECT_GT(total, 0);
    EXPECT_GT(local_total, 0);
}

}  // namespace
