// The GUB cover separator: the row classification and the GUB table, a
// grouped cover lifted group by group, the knapsacks that give none, the
// scope of cuts resting on node bounds, the class switch-off at search
// set-up, and every integer point of random multi-knapsack models with
// GUB rows kept feasible by every cut.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cover_cut_fixture.h"
#include "cuts/cover_cuts.h"
#include "cuts/gub_cover_cuts.h"
#include "cuts/separator_rows.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/gub_table.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "random_mip.h"
#include "runtime/env.h"

namespace {

class GubCoverCuts : public CoverCutFixture {
  protected:
    void TearDown() override {
        gub_table_free(model != nullptr ? model->env : nullptr, &table);
        CoverCutFixture::TearDown();
    }
    // The table at the current node bounds, as the cut loop builds it.
    void classify() {
        gub_table_free(model->env, &table);
        ASSERT_EQ(classify_rows_for_cuts(model, nullptr, nullptr, mip_column_types(search()),
                                         node_lb(), node_ub(), model->data->lin.rhs, &table),
                  0);
    }
    std::vector<FoundCut> separate(const std::vector<double> &x, int32_t depth) {
        prepare = [this](CutRound *r) { r->gub_table = table; };
        return run([](CutRound *r, WorkCounter *w) { return separate_gub_cover_cuts(r, w); }, x,
                   depth);
    }
    // The literals of GUB g.
    std::vector<int32_t> literals(int32_t g) const {
        return std::vector<int32_t>(table->literals + table->gub_start[g],
                                    table->literals + table->gub_start[g + 1]);
    }
    // The GUBs of column j.
    std::vector<int32_t> gubs_of(int32_t j) const {
        return std::vector<int32_t>(table->gub_ids + table->col_start[j],
                                    table->gub_ids + table->col_start[j + 1]);
    }
    GubTable *table = nullptr;
};

// Rows of every class: plain and complemented literals, a fixed column,
// '>' and '=' rows, a row with right-hand side 1 that is no GUB, a
// continuous column without implications, crossed bounds.
TEST_F(GubCoverCuts, RowsAreClassifiedAndTheTableListsTheirLiterals) {
    // x5 is fixed at 0, x6 continuous, x7 has crossed bounds.
    const std::vector<TestRow> rows = {
        {{0, 1, 2}, {1, 1, 1}, '<', 1},        // 0: GUB 0
        {{0, 1, 3}, {1, 1, -1}, '<', 0},       // 1: GUB 1, x0 + x1 + (1 - x3) <= 1
        {{0, 1, 3}, {1, 1, -1}, '<', 1},       // 2: not a GUB
        {{0, 2, 3}, {3, 4, 2}, '<', 6},        // 3: mixed
        {{2, 3, 5}, {1, 1, 1}, '<', 1},        // 4: GUB 2 without the fixed x5
        {{1, 2, 6}, {1, 1, 1}, '<', 1},        // 5: continuous column: other
        {{0, 4}, {-1, -1}, '>', -1},           // 6: GUB 3 read from a '>' row
        {{3, 4}, {1, 1}, '=', 1},              // 7: GUB 4
        {{0, 7}, {1, 1}, '<', 1},              // 8: crossed bounds: other
        {{4, 2, 6}, {2, 1, 1}, '<', 3},        // 9: mixed
    };
    ASSERT_NO_FATAL_FAILURE(make({0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 4, 1}, "BBBBBBCB",
                                 rows));
    node_lb()[7] = 1.0;
    node_ub()[7] = 0.0;
    ASSERT_NO_FATAL_FAILURE(classify());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(std::vector<int32_t>(table->row_class, table->row_class + m),
              (std::vector<int32_t>{1, 1, 4, 2, 1, 4, 1, 1, 4, 2}));
    ASSERT_EQ(table->gub_count, 5);
    EXPECT_EQ(std::vector<int32_t>(table->gub_row, table->gub_row + 5),
              (std::vector<int32_t>{0, 1, 4, 6, 7}));
    EXPECT_EQ(literals(0), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(literals(1), (std::vector<int32_t>{0, 1, ~3}));
    EXPECT_EQ(literals(2), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(literals(3), (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(literals(4), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(gubs_of(0), (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(gubs_of(3), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(gubs_of(5), std::vector<int32_t>{});
    EXPECT_EQ(gubs_of(7), std::vector<int32_t>{});
    const int32_t L = table->gub_start[5];
    for (int32_t j = n; j < n + m + 1; j++) EXPECT_EQ(table->col_start[j], L) << j;
    // An implication on the continuous column makes row 5 mixed.
    std::vector<int32_t> best_lower(size_t(n + m), -1), best_upper(size_t(n + m), -1);
    best_upper[6] = 0;
    gub_table_free(model->env, &table);
    ASSERT_EQ(classify_rows_for_cuts(model, best_lower.data(), best_upper.data(),
                                     mip_column_types(search()), node_lb(), node_ub(),
                                     model->data->lin.rhs, &table),
              0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->row_class[5], 2);
}

// Without a GUB row or without a mixed row there is no table.
TEST_F(GubCoverCuts, ModelsWithoutGubOrMixedRowsHaveNoTable) {
    struct Case {
        const char *what;
        std::vector<TestRow> rows;
    };
    const std::vector<Case> cases = {
        {"only GUB rows", {{{0, 1}, {1, 1}, '<', 1}, {{1, 2}, {1, 1}, '<', 1}}},
        {"no GUB row", {{{0, 1, 2}, {3, 2, 2}, '<', 4}}},
        {"a GUB row only with its right-hand side changed", {{{0, 1, 2}, {1, 1, -1}, '<', 1},
                                                              {{0, 1, 2}, {3, 2, 2}, '<', 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(make({0, 0, 0}, {1, 1, 1}, "BBB", c.rows));
        ASSERT_NO_FATAL_FAILURE(classify());
        EXPECT_EQ(table, nullptr);
        EXPECT_TRUE(separate({0.5, 0.5, 0.5}, 0).empty());
    }
}

// Two GUB groups {x0, x1} and {x2, x3} under 3x0 + 3x1 + 2x2 + 2x3 <= 4:
// the cover {x0, x2} lifted group by group gives x0 + x1 + x2 + x3 <= 1.
// Knapsacks that give none: no two columns in one GUB, a point violating
// the row, a point without a fractional entry, a cut violated by less
// than 0.1.
TEST_F(GubCoverCuts, GroupedCoversAreLiftedGroupByGroup) {
    struct Case {
        const char *what;
        std::vector<TestRow> rows;
        std::vector<double> x;
        std::vector<std::vector<double>> cuts;
    };
    const std::vector<TestRow> gubs = {{{0, 1}, {1, 1}, '<', 1}, {{2, 3}, {1, 1}, '<', 1}};
    auto with = [&](std::vector<TestRow> more) {
        std::vector<TestRow> r = gubs;
        r.insert(r.end(), more.begin(), more.end());
        return r;
    };
    const std::vector<Case> cases = {
        {"two groups", with({{{0, 1, 2, 3}, {3, 3, 2, 2}, '<', 4}}), {0.5, 0.5, 0.25, 0.25},
         {{1, 1, 1, 1, 1}}},
        {"an equality read negated (group slacks), then as it stands",
         with({{{0, 1, 2, 3}, {3, 3, 2, 2}, '=', 4}}), {0.5, 0.5, 0.25, 0.25},
         {{-1, -1, -1, -1, -2}, {1, 1, 1, 1, 1}}},
        {"no GUB holds two of its columns", with({{{0, 2}, {3, 2}, '<', 4}}), {0.7, 0, 0.9, 0},
         {}},
        {"a point violating the row", with({{{0, 1, 2, 3}, {3, 3, 2, 2}, '<', 4}}),
         {0.5, 0.5, 0.5, 0.5}, {}},
        {"no fractional entry", with({{{0, 1, 2, 3}, {3, 3, 2, 2}, '<', 4}}), {1, 0, 0, 0}, {}},
        {"violated by less than 0.1", with({{{0, 1, 2, 3}, {3, 3, 2, 2}, '<', 4}}),
         {0.5, 0.05, 0.25, 0.25}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(make({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", c.rows));
        ASSERT_NO_FATAL_FAILURE(classify());
        ASSERT_NE(table, nullptr);
        const std::vector<FoundCut> cuts = separate(c.x, 0);
        ASSERT_EQ(cuts.size(), c.cuts.size());
        for (size_t k = 0; k < cuts.size(); k++) {
            EXPECT_EQ(dense_cut(cuts[k], n), c.cuts[k]);
            EXPECT_GE(cut_violation(cuts[k], c.x), 0.1);
            EXPECT_FALSE(cuts[k].local);
        }
    }
}

// A GUB that holds only while the node fixes x4 = 0 makes the cut local
// below the root; the same cut at a node with global bounds is global.
TEST_F(GubCoverCuts, ACutOnANodeOnlyGubIsLocal) {
    const std::vector<TestRow> rows = {{{0, 1, 4}, {1, 1, -2}, '<', 1},
                                       {{2, 3}, {1, 1}, '<', 1},
                                       {{0, 1, 2, 3}, {3, 3, 2, 2}, '<', 4}};
    ASSERT_NO_FATAL_FAILURE(make({0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "BBBBB", rows));
    const std::vector<double> x = {0.5, 0.5, 0.25, 0.25, 0};
    ASSERT_NO_FATAL_FAILURE(classify());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->gub_count, 1);
    std::vector<FoundCut> cuts = separate(x, 1);
    for (const FoundCut &c : cuts) EXPECT_FALSE(c.local);
    node_ub()[4] = 0.0;
    ASSERT_NO_FATAL_FAILURE(classify());
    ASSERT_EQ(table->gub_count, 2);
    cuts = separate(x, 1);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(dense_cut(cuts[0], n), (std::vector<double>{1, 1, 1, 1, 0, 1}));
    EXPECT_TRUE(cuts[0].local);
    cuts = separate(x, 0);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_FALSE(cuts[0].local);
}

// An aggregated row gives its GUB cover back without adding it; below the
// root a GUB resting on a node fixing makes it local.
TEST_F(GubCoverCuts, AnAggregatedRowGivesItsGubCoverBack) {
    const std::vector<TestRow> rows = {{{0, 1, 4}, {1, 1, -2}, '<', 1},
                                       {{2, 3}, {1, 1}, '<', 1},
                                       {{0, 1, 2, 3}, {3, 3, 2, 2}, '<', 9}};
    ASSERT_NO_FATAL_FAILURE(make({0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "BBBBB", rows));
    node_ub()[4] = 0.0;
    ASSERT_NO_FATAL_FAILURE(classify());
    ASSERT_NE(table, nullptr);
    std::vector<double> point = {0.5, 0.5, 0.25, 0.25, 0};
    CutRound round;
    round.search = search();
    round.point = point.data();
    CoverRelaxContext ctx;
    ASSERT_EQ(cover_context_for_round(&round, &ctx), 0);
    CoverWork cw;
    ASSERT_EQ(cover_work_alloc(model->env, n, m, &cw), 0);
    GubCoverWork gw;
    ASSERT_EQ(gub_cover_work_alloc(model->env, n, table->gub_count, &gw), 0);
    std::vector<int32_t> local_gubs(size_t(table->gub_count), 0);
    gub_local_flags(table, &ctx, model, local_gubs.data());
    EXPECT_EQ(local_gubs, (std::vector<int32_t>{1, 0}));
    const int32_t cols[4] = {0, 1, 2, 3};
    const double dense[5] = {3, 3, 2, 2, 0};
    const AggFormRow source{.n = 4, .b = 4.0, .ind = cols, .dense = dense};
    struct Case {
        const char *what;
        const int32_t *gub_local;
        int32_t local;
    };
    const std::vector<Case> cases = {{"at the root", nullptr, 0},
                                     {"below the root", local_gubs.data(), 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> ind(n);
        std::vector<double> val(n);
        RowCutOut cut{ind.data(), val.data(), -1, 0.0, -1};
        gub_cover_cut_from_row(&ctx, table, c.gub_local, &cw, &gw, &source, &cut, 0.001, 1e-5,
                               &work);
        const int32_t count = cut.count;
        const double rhs = cut.rhs;
        const int32_t local = cut.local;
        ASSERT_GT(count, 0);
        FoundCut f;
        f.ind.assign(ind.begin(), ind.begin() + count);
        f.val.assign(val.begin(), val.begin() + count);
        f.rhs = rhs;
        EXPECT_EQ(dense_cut(f, n), (std::vector<double>{1, 1, 1, 1, 0, 1}));
        EXPECT_EQ(local, c.local);
    }
    // The workspace is back at zero: the same row again gives the same cut.
    std::vector<int32_t> ind(n);
    std::vector<double> val(n);
    RowCutOut cut{ind.data(), val.data(), -1, 0.0, -1};
    gub_cover_cut_from_row(&ctx, table, nullptr, &cw, &gw, &source, &cut, 0.001, 1e-5, &work);
    EXPECT_GT(cut.count, 0);
    for (int32_t g = 0; g < table->gub_count; g++) EXPECT_EQ(gw.gub_count[g], 0);
    for (int32_t j = 0; j < n; j++) EXPECT_EQ(gw.dense[j], 0.0);
    gub_cover_work_free(&gw);
    cover_work_free(&cw);
}

// The separator rows carry both classes; their execs report what they did.
TEST_F(GubCoverCuts, TheSeparatorRowsRunThroughTheirExecs) {
    int32_t count = 0;
    const SeparatorPlugin *rows = cut_separator_rows(&count);
    const SeparatorPlugin *cover = nullptr, *gub = nullptr;
    for (int32_t i = 0; i < count; i++) {
        if (rows[i].cut_type == CUT_COVER) cover = &rows[i];
        if (rows[i].cut_type == CUT_GUB_COVER) gub = &rows[i];
    }
    ASSERT_NE(cover, nullptr);
    ASSERT_NE(gub, nullptr);
    ASSERT_NO_FATAL_FAILURE(make({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
                                 {{{0, 1}, {1, 1}, '<', 1},
                                  {{2, 3}, {1, 1}, '<', 1},
                                  {{0, 1, 2, 3}, {3, 3, 2, 2}, '<', 4}}));
    ASSERT_NO_FATAL_FAILURE(classify());
    struct Case {
        const SeparatorPlugin *row;
        std::vector<double> x;
        PluginOutcome outcome;
    };
    const std::vector<Case> cases = {
        {gub, {0.5, 0.5, 0.25, 0.25}, PLUGIN_SEPARATED},
        {gub, {0, 0, 0, 0}, PLUGIN_FOUND_NOTHING},
        {cover, {1, 0, 0.5, 0}, PLUGIN_SEPARATED},
        {cover, {0, 0, 0, 0}, PLUGIN_FOUND_NOTHING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row->name);
        SeparatorPlugin row = *c.row;
        PluginOutcome outcome = PLUGIN_CUTOFF;
        int found = -1;
        prepare = [&](CutRound *r) { r->gub_table = table; };
        run(
            [&](CutRound *r, WorkCounter *w) {
                SeparatorCall call{};
                call.cut_round = r;
                return row.exec(&row, &call, &outcome, w);
            },
            c.x, 0, &found);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(found > 0, c.outcome == PLUGIN_SEPARATED);
        SeparatorCall outside{};
        EXPECT_EQ(row.exec(&row, &outside, &outcome, &work), 0);
        EXPECT_EQ(outcome, PLUGIN_DID_NOT_RUN);
    }
}

// The class goes off at set-up only with fewer than one row per 1000
// columns and no table; the level is left alone otherwise.
TEST_F(GubCoverCuts, TheClassSwitchOffIsDecidedAtSetUp) {
    struct Case {
        const char *what;
        int ncols;
        bool gub_and_mixed;
        int32_t level;
    };
    const std::vector<Case> cases = {
        {"few rows, no table", 2001, false, 0},
        {"few rows with a table", 2001, true, 1},
        {"enough rows, no table", 1000, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TestRow> rows = {{{0, 1, 2}, {3, 2, 2}, '<', 4}};
        if (c.gub_and_mixed) rows.push_back({{0, 1}, {1, 1}, '<', 1});
        ASSERT_NO_FATAL_FAILURE(make(std::vector<double>(c.ncols, 0.0),
                                     std::vector<double>(c.ncols, 1.0),
                                     std::string(size_t(c.ncols), 'B'), rows));
        search()->settings.cuts.gub_cover_cuts = 1;
        ASSERT_EQ(gub_cover_setup_level(search()), 0);
        EXPECT_EQ(search()->settings.cuts.gub_cover_cuts, c.level);
    }
}

// Random multi-knapsack models over 6 to 12 binaries with GUB rows (some
// with a complemented literal) and knapsacks with negative weights, at
// points within the GUBs, at the root and at a node fixing one binary
// (the table built at the node's bounds): every global cut holds at every
// integer point of the model, every local one at those within the node's
// bounds; equal inputs give equal cuts.
TEST_F(GubCoverCuts, EveryIntegerPointOfRandomModelsSatisfiesEveryCut) {
    int total = 0;
    for (uint64_t seed = 1; seed <= 16; seed++) {
        SCOPED_TRACE(seed);
        Lcg g{seed * 104729};
        const int nb = g.range(6, 12);
        TestMip mip;
        mip.lb.assign(nb, 0.0);
        mip.ub.assign(nb, 1.0);
        mip.types.assign(nb, 'B');
        mip.obj.assign(nb, 0.0);
        // GUB groups over consecutive columns, the last literal of some
        // complemented: x_a + ... - x_c <= 0.
        std::vector<std::vector<int>> groups;
        int j = 0;
        while (j + 1 < nb) {
            const int size = std::min(g.range(2, 4), nb - j);
            std::vector<int> grp;
            for (int t = 0; t < size; t++) grp.push_back(j + t);
            j += size;
            TestRow row;
            row.ind.assign(grp.begin(), grp.end());
            row.val.assign(grp.size(), 1.0);
            row.sense = '<';
            row.rhs = 1.0;
            if (g.range(0, 3) == 0) {
                row.val.back() = -1.0;
                row.rhs = 0.0;
            } else {
                groups.push_back(grp);
            }
            mip.rows.push_back(row);
            if (g.range(0, 2) == 0) j++;  // a column outside every GUB
        }
        const int knapsacks = g.range(1, 3);
        for (int r = 0; r < knapsacks; r++) {
            TestRow row;
            double sum = 0.0;
            for (int c = 0; c < nb; c++) {
                if (g.range(0, 4) == 0) continue;
                const double a = g.range(-3, 9);
                if (a == 0) continue;
                row.ind.push_back(c);
                row.val.push_back(a);
                sum += std::fabs(a);
            }
            row.sense = g.range(0, 5) == 0 ? '=' : '<';
            row.rhs = std::floor(sum * (0.2 + 0.1 * g.range(0, 3)));
            if (row.ind.size() >= 2) mip.rows.push_back(row);
        }
        const std::vector<std::vector<double>> feasible = test_mip_feasible_points(mip);
        ASSERT_NO_FATAL_FAILURE(
            make(mip.lb, mip.ub, std::string(mip.types.begin(), mip.types.end()), mip.rows));
        for (int trial = 0; trial < 30; trial++) {
            std::vector<double> x(nb);
            for (int c = 0; c < nb; c++) x[c] = g.range(0, 8) / 8.0;
            for (const std::vector<int> &grp : groups) {
                double s = 0.0;
                for (int c : grp) s += x[c];
                if (s > 1.0)
                    for (int c : grp) x[c] /= s;
            }
            const int depth = trial % 2;
            int fixed = -1;
            double value = 0.0;
            if (depth == 1) {
                fixed = g.range(0, nb - 1);
                value = g.range(0, 1);
                node_lb()[fixed] = node_ub()[fixed] = value;
                x[fixed] = value;
            }
            ASSERT_NO_FATAL_FAILURE(classify());
            const std::vector<FoundCut> cuts = separate(x, depth);
            const std::vector<FoundCut> again = separate(x, depth);
            ASSERT_EQ(cuts.size(), again.size());
            for (size_t k = 0; k < cuts.size(); k++) {
                EXPECT_EQ(dense_cut(cuts[k], n), dense_cut(again[k], n));
                EXPECT_GE(cut_violation(cuts[k], x), 0.1 - 1e-9);
                for (const std::vector<double> &p : feasible) {
                    if (cuts[k].local && p[fixed] != value) continue;
                    EXPECT_TRUE(cut_holds(cuts[k], p)) << "cut " << k << " trial " << trial;
                }
                total++;
            }
            if (fixed >= 0) {
                node_lb()[fixed] = 0.0;
                node_ub()[fixed] = 1.0;
            }
        }
    }
    EXPECT_GT(total, 0);
}

}  // namespace
