// The aggregated-row cut generator over a small search: rows that vanish,
// the cuts it hands to the node's buffer (valid over every point of the
// model's box, rewritten over model columns, local where they rest on node
// bounds), the forms its levels allow, the cleaned rows it stores for the
// mixing cuts, and the list of aggregated rows itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/aggregated_row_cuts.h"
#include "cuts/aggregation_context.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_search.h"
#include "runtime/work.h"

namespace {

// The context of one separator call over the fixture's search: extended
// columns n + m (no pool cuts), store rows the model's rows with a slack
// entry on every inequality, bounds and types from the search.
struct ContextArrays {
    std::vector<uint32_t> flags;
    std::vector<int32_t> defining_row, vub, row_class;
    std::vector<double> defining_coef, lb, ub, point;
    std::vector<char> types;
    std::vector<double> rhs, coefs;
    std::vector<int64_t> start;
    std::vector<int32_t> length, columns;
    AggregationContext ctx;
};

class AggregatedRowCutsTest : public CutSeparatorTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CutSeparatorTest::SetUp());
        // The cases read the model's bounds in the search domain: its rows
        // propagated at creation would already tighten what the generator is
        // to tighten.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    }
    // Fills a of the fixture's current search at point x (columns only).
    void make_context(ContextArrays *a, const std::vector<double> &x) {
        const int32_t nn = n(), mm = m(), N = nn + mm;
        a->point = point(x);
        const double *dlb = mip_domain_lb(search);
        const double *dub = mip_domain_ub(search);
        const char *wt = mip_working_types(search);
        a->lb.assign(dlb, dlb + N);
        a->ub.assign(dub, dub + N);
        for (int32_t j = 0; j < N; j++) {
            if (a->lb[j] < -1e6) a->lb[j] = -1e30;
            if (a->ub[j] > 1e6) a->ub[j] = 1e30;
        }
        a->types.assign(wt, wt + N);
        a->flags.assign(N, 0);
        for (int32_t j = 0; j < N; j++) {
            const bool eq_slack = j >= nn && rows_[j - nn].sense == '=';
            if (a->ub[j] - a->lb[j] < 1e-10 || eq_slack) {
                a->flags[j] = AGGCOL_FIXED;
                continue;
            }
            a->flags[j] = a->types[j] == 'B'   ? AGGCOL_BINARY
                          : a->types[j] == 'I' ? AGGCOL_INTEGER
                                               : AGGCOL_CONTINUOUS;
            const double v = a->point[j];
            if (v > a->ub[j] - 1e-5) a->flags[j] |= AGGCOL_AT_UB;
            else if (v < a->lb[j] + 1e-5) a->flags[j] |= AGGCOL_AT_LB;
            else a->flags[j] |= AGGCOL_INSIDE;
        }
        a->defining_row.assign(N, -1);
        a->defining_coef.assign(N, 0.0);
        a->vub.assign(N, -1);
        a->row_class.assign(mm, AGGROW_MIXED);
        a->start.clear();
        a->length.clear();
        a->columns.clear();
        a->coefs.clear();
        a->rhs.clear();
        for (int32_t i = 0; i < mm; i++) {
            const SepRow &r = rows_[i];
            a->start.push_back(int64_t(a->columns.size()));
            for (size_t k = 0; k < r.ind.size(); k++) {
                a->columns.push_back(r.ind[k]);
                a->coefs.push_back(r.val[k]);
            }
            if (r.sense != '=') {
                a->columns.push_back(nn + i);
                a->coefs.push_back(1.0);
            }
            a->length.push_back(int32_t(a->columns.size() - a->start.back()));
            a->rhs.push_back(r.rhs);
        }
        AggregationContext &c = a->ctx;
        c.node = node();
        c.search = search;
        c.point = a->point.data();
        c.size = {nn, mm, N, mm};
        c.levels = {};
        c.cols.flags = a->flags.data();
        c.cols.defining_row = a->defining_row.data();
        c.cols.defining_coef = a->defining_coef.data();
        c.cols.lb = a->lb.data();
        c.cols.ub = a->ub.data();
        c.cols.types = a->types.data();
        c.cols.vub_binary = a->vub.data();
        c.row_class = a->row_class.data();
        c.rows.rhs = a->rhs.data();
        c.rows.start = a->start.data();
        c.rows.length = a->length.data();
        c.rows.columns = a->columns.data();
        c.rows.coefs = a->coefs.data();
        c.store_local = 0;
    }

    // One generator call on the sparse row (cols, vals) <= rhs.
    int generate(AggregationContext *c, const std::vector<int32_t> &cols,
                 const std::vector<double> &vals, char sense, double rhs, int32_t level,
                 int32_t store, int32_t *count) {
        std::vector<double> dense(size_t(c->size.N) + 1, AGG_ABSENT);
        for (size_t k = 0; k < cols.size(); k++) dense[cols[k]] = vals[k];
        const AggFormRow source{int32_t(cols.size()), sense, rhs, cols.data(), dense.data()};
        const AggregatedRowUse use{0, level, 0, store};
        return aggregated_row_cuts(c, &source, &use, count, &work);
    }

    // Every cut held is valid at every point of the box that satisfies
    // the model's rows (continuous columns at bounds and at the extras).
    void expect_cuts_valid(const std::vector<std::vector<double>> &extra = {}) {
        const std::vector<HeldCut> held = cuts();
        for_each_point(extra, [&](const std::vector<double> &x) {
            if (!feasible(x)) return;
            for (const HeldCut &c : held)
                EXPECT_LE(c.activity(x), c.rhs + 1e-6) << "type " << c.type;
        });
        for (const HeldCut &c : held)
            for (int32_t j : c.ind) EXPECT_LT(j, n()) << "a slack reached the pool";
    }

    // The generator's scratch is clean between calls.
    void expect_scratch_clean(const AggregationContext &c) {
        const AggregationScratch &s = c.scratch;
        for (int32_t j = 0; j < s.size; j++) {
            EXPECT_EQ(s.dense[j], AGG_ABSENT) << j;
            EXPECT_EQ(s.cut_dense[j], AGG_ABSENT) << j;
        }
    }

    // 2 x0 + 3 x1 - x2 <= 4.5 over integers x0, x1 in [0, 3] and x2 in
    // [0, 10]: at (0.75, 1, 0) the MIR form has a cut.
    void load_knapsack_with_continuous() {
        load({0, 0, 0}, {3, 3, 10}, "IIC", {{{0, 1, 2}, {2.0, 3.0, -1.0}, '<', 4.5}});
    }
};

}  // namespace

// A row with no entry, one whose entries cancel, and one whose columns
// the node fixes: no cut, and the count says the row is empty.
TEST_F(AggregatedRowCutsTest, EmptyRowsReportMinusOne) {
    load_knapsack_with_continuous();
    node_bound(0, '<', 1.0);
    node_bound(0, '>', 1.0);
    node_bound(1, '<', 2.0);
    node_bound(1, '>', 2.0);
    ContextArrays a;
    make_context(&a, {1.0, 2.0, 0.0});
    a.ctx.levels.mir = 2;
    a.ctx.levels.strong_cg = 2;
    struct Case {
        const char *name;
        std::vector<int32_t> cols;
        std::vector<double> vals;
    };
    const Case cases[] = {
        {"no entry", {}, {}},
        {"entries below the zero tolerance", {0, 2}, {1e-11, -5e-11}},
        {"columns fixed by the node", {0, 1}, {2.0, 3.0}},
    };
    for (const Case &k : cases) {
        int32_t count = 7;
        ASSERT_EQ(generate(&a.ctx, k.cols, k.vals, '<', 4.5, 1, 0, &count), 0) << k.name;
        EXPECT_EQ(count, -1) << k.name;
        expect_scratch_clean(a.ctx);
    }
    EXPECT_TRUE(cuts().empty());
}

// The MIR cut of a start row reaches the buffer as a valid global CUT_MIR
// row at the root, violated at the point.
TEST_F(AggregatedRowCutsTest, MirCutOfAStartRow) {
    load_knapsack_with_continuous();
    const std::vector<double> x = {0.75, 1.0, 0.0};
    ContextArrays a;
    make_context(&a, x);
    a.ctx.levels.mir = 1;
    int32_t count = 0;
    ASSERT_EQ(generate(&a.ctx, {0, 1, 2}, {2.0, 3.0, -1.0}, '<', 4.5, 0, 0, &count), 0);
    EXPECT_EQ(count, 1);
    const std::vector<HeldCut> held = cuts();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].type, CUT_MIR);
    EXPECT_EQ(held[0].valid_node, -1.0);
    EXPECT_GT(held[0].activity(x) - held[0].rhs, 1e-6);
    expect_cuts_valid();
    expect_scratch_clean(a.ctx);
}

// A cut over a row slack is written over the row's columns: for the row
// 2 x0 + 3 x1 - x2 + s = 4.5 the cut x0 + s <= 3 becomes
// -x0 - 3 x1 + x2 <= -1.5.
TEST_F(AggregatedRowCutsTest, SlackIsRewrittenOverItsRow) {
    load_knapsack_with_continuous();
    ContextArrays a;
    make_context(&a, {0.75, 1.0, 0.0});
    std::vector<int32_t> ind(8, -1);
    std::vector<double> dense(8, AGG_ABSENT), out(8, 0.0);
    ind[0] = 0;
    ind[1] = 3;  // the slack of row 0
    dense[0] = 1.0;
    dense[3] = 1.0;
    int32_t added = 0;
    const AggregatedCut cut{.count = 2,
                            .rhs = 3.0,
                            .ind = ind.data(),
                            .dense = dense.data(),
                            .out_values = out.data(),
                            .type = CUT_MIR,
                            .rank = 1};
    ASSERT_EQ(aggregated_row_add_cut(node(), search, a.point.data(), &a.ctx.rows, &cut, &added,
                                     &work),
              0);
    EXPECT_EQ(added, 1);
    for (double v : dense) EXPECT_EQ(v, AGG_ABSENT);
    const std::vector<HeldCut> held = cuts();
    ASSERT_EQ(held.size(), 1u);
    const HeldCut &c = held[0];
    // The pool may scale the row; compare against x1's coefficient.
    const double s = -3.0 / c.coef(1);
    EXPECT_NEAR(c.coef(0) * s, -1.0, 1e-9);
    EXPECT_NEAR(c.coef(2) * s, 1.0, 1e-9);
    EXPECT_NEAR(c.rhs * s, -1.5, 1e-9);
    for (int32_t j : c.ind) EXPECT_LT(j, n());
}

// The coefficient range a cut may keep depends on its rank: a ratio of
// 1e7 stays in a cut of rank 1 and is trimmed in a cut of rank 2, the
// dropped entry's bound moving to the right-hand side.
TEST_F(AggregatedRowCutsTest, CoefficientRangeDependsOnRank) {
    struct Case {
        int32_t rank;
        bool kept;
    };
    for (const Case &k : {Case{1, true}, Case{2, false}}) {
        load_knapsack_with_continuous();
        ContextArrays a;
        make_context(&a, {0.75, 1.0, 0.0});
        std::vector<int32_t> ind(8, -1);
        std::vector<double> dense(8, AGG_ABSENT), out(8, 0.0);
        // x0 - 1e-7 x2 <= 3: dropping the x2 entry takes its upper bound 10.
        ind[0] = 0;
        ind[1] = 2;
        dense[0] = 1.0;
        dense[2] = -1e-7;
        int32_t added = 0;
        const AggregatedCut cut{.count = 2,
                                .rhs = 3.0,
                                .ind = ind.data(),
                                .dense = dense.data(),
                                .out_values = out.data(),
                                .type = CUT_MIR,
                                .rank = k.rank};
        ASSERT_EQ(aggregated_row_add_cut(node(), search, a.point.data(), &a.ctx.rows, &cut, &added,
                                         &work),
                  0);
        ASSERT_EQ(added, 1);
        const std::vector<HeldCut> held = cuts();
        ASSERT_EQ(held.size(), 1u);
        const double s = 1.0 / held[0].coef(0);
        if (k.kept) {
            EXPECT_NEAR(held[0].coef(2) * s, -1e-7, 1e-15) << "rank " << k.rank;
            EXPECT_NEAR(held[0].rhs * s, 3.0, 1e-12) << "rank " << k.rank;
        } else {
            EXPECT_EQ(held[0].coef(2), 0.0) << "rank " << k.rank;
            EXPECT_NEAR(held[0].rhs * s, 3.0 + 1e-6, 1e-12) << "rank " << k.rank;
        }
    }
}

// A substitution makes the generator tighten the node's bounds with the
// cleaned row: 2 x0 + 3 x1 - x2 <= 4.5 with x2 = x3 and x3 <= 0.5 leaves
// x1 <= 1.  Without a substitution (level 0) the bounds stay.
TEST_F(AggregatedRowCutsTest, SubstitutedRowTightensNodeBounds) {
    const std::vector<SepRow> rows = {{{0, 1, 2}, {2.0, 3.0, -1.0}, '<', 4.5},
                                      {{2, 3}, {1.0, -1.0}, '=', 0.0}};
    // Below the root, a row read over a node bound holds only in the
    // node's subtree and leaves the search domain, which holds in the
    // whole tree, as it is.
    struct Case {
        int32_t level;
        int32_t depth;
        bool node_bound;
        double x1_ub;
    };
    for (const Case &k : {Case{0, 0, false, 3.0}, Case{1, 0, false, 1.0},
                          Case{1, 2, false, 1.0}, Case{1, 2, true, 3.0}}) {
        load({0, 0, 0, 0}, {3, 3, 10, 0.5}, "IICC", rows);
        node_->record()->depth = k.depth;
        ContextArrays a;
        make_context(&a, {0.75, 1.0, 0.5, 0.5});
        if (k.node_bound) a.ub[0] = 2.0;
        a.flags[2] |= AGGCOL_ROW_DEFINED;
        a.defining_row[2] = 1;
        a.defining_coef[2] = 1.0;
        int32_t count = 0;
        ASSERT_EQ(generate(&a.ctx, {0, 1, 2}, {2.0, 3.0, -1.0}, '<', 4.5, k.level, 0, &count), 0);
        EXPECT_EQ(mip_domain_ub(search)[1], k.x1_ub)
            << "level " << k.level << " depth " << k.depth << " node bound " << k.node_bound;
        expect_scratch_clean(a.ctx);
    }
}

// A cut refused by the violation test is dropped and not counted.
TEST_F(AggregatedRowCutsTest, CutFailingTheViolationTestIsDropped) {
    load_knapsack_with_continuous();
    ContextArrays a;
    make_context(&a, {0.75, 1.0, 0.0});
    std::vector<int32_t> ind(8, -1);
    std::vector<double> dense(8, AGG_ABSENT), out(8, 0.0);
    ind[0] = 0;
    dense[0] = 1.0;
    int32_t added = 0;
    // x0 <= 3 holds at the point with room.
    const AggregatedCut cut{.count = 1,
                            .rhs = 3.0,
                            .ind = ind.data(),
                            .dense = dense.data(),
                            .out_values = out.data(),
                            .type = CUT_MIR,
                            .rank = 1,
                            .threshold_b = 1e-6};
    ASSERT_EQ(aggregated_row_add_cut(node(), search, a.point.data(), &a.ctx.rows, &cut, &added,
                                     &work),
              0);
    EXPECT_EQ(added, 0);
    EXPECT_TRUE(cuts().empty());
    for (double v : dense) EXPECT_EQ(v, AGG_ABSENT);
}

// Below the root a cut is local to the node's subtree when its row met a
// column with node bounds, or when the separator does not vouch for its
// store rows; at the root, and below it under global bounds only, it is
// global.
TEST_F(AggregatedRowCutsTest, CutsOnNodeBoundsAreLocal) {
    struct Case {
        const char *name;
        int32_t depth;
        bool node_bound;
        int32_t store_local;
        bool local;
    };
    const Case cases[] = {
        {"node bound at depth 2", 2, true, 0, true},
        {"global bounds at depth 2", 2, false, 0, false},
        {"store rows on node bounds at depth 2", 2, false, 1, true},
        {"node bound at the root", 0, true, 1, false},
    };
    for (const Case &k : cases) {
        load_knapsack_with_continuous();
        node_->record()->depth = k.depth;
        // x1 <= 2 at the node: the MIR cut complements x1 against it.
        if (k.node_bound) node_bound(1, '<', 2.0);
        const std::vector<double> x = {0.75, 1.0, 0.0};
        ContextArrays a;
        make_context(&a, x);
        a.ctx.levels.mir = 1;
        a.ctx.store_local = k.store_local;
        int32_t count = 0;
        ASSERT_EQ(generate(&a.ctx, {0, 1, 2}, {2.0, 3.0, -1.0}, '<', 4.5, 0, 0, &count), 0)
            << k.name;
        const std::vector<HeldCut> held = cuts();
        ASSERT_FALSE(held.empty()) << k.name;
        for (const HeldCut &c : held)
            EXPECT_EQ(c.valid_node, k.local ? node()->number : -1.0) << k.name;
    }
}

// The cover and knapsack forms run from aggregation level 1 on: with
// their level 1 only at level 1, with level 2 at every level from 1;
// never at level 0.
TEST_F(AggregatedRowCutsTest, CoverAndKnapsackFormsFollowTheirLevels) {
    // 3 y0 + 4 y1 + 5 y2 <= 8 at (1, 1, 0.2): the cover {y1, y2} is violated.
    const std::vector<SepRow> rows = {{{0, 1, 2}, {3.0, 4.0, 5.0}, '<', 8.0}};
    struct Case {
        int32_t AggregationLevels::*form;
        int32_t type;
        int32_t form_level;
        int32_t agg_level;
        bool found;
    };
    const Case cases[] = {
        {&AggregationLevels::cover, CUT_COVER, 1, 0, false},
        {&AggregationLevels::cover, CUT_COVER, 1, 1, true},
        {&AggregationLevels::cover, CUT_COVER, 1, 2, false},
        {&AggregationLevels::cover, CUT_COVER, 2, 2, true},
        {&AggregationLevels::cover, CUT_COVER, 2, 0, false},
        {&AggregationLevels::cover, CUT_COVER, 0, 1, false},
        {&AggregationLevels::knapsack, CUT_KNAPSACK, 1, 0, false},
        {&AggregationLevels::knapsack, CUT_KNAPSACK, 1, 1, true},
        {&AggregationLevels::knapsack, CUT_KNAPSACK, 1, 2, false},
        {&AggregationLevels::knapsack, CUT_KNAPSACK, 2, 3, true},
    };
    for (const Case &k : cases) {
        load({0, 0, 0}, {1, 1, 1}, "BBB", rows);
        ContextArrays a;
        make_context(&a, {1.0, 1.0, 0.2});
        a.ctx.levels.*k.form = k.form_level;
        int32_t count = 0;
        ASSERT_EQ(generate(&a.ctx, {0, 1, 2}, {3.0, 4.0, 5.0}, '<', 8.0, k.agg_level, 0, &count),
                  0);
        bool found = false;
        for (const HeldCut &c : cuts()) found = found || c.type == k.type;
        EXPECT_EQ(found, k.found) << "cut type " << k.type << ", form level " << k.form_level
                                  << ", aggregation level " << k.agg_level;
        EXPECT_EQ(count, int32_t(cuts().size()));
        expect_cuts_valid();
        expect_scratch_clean(a.ctx);
    }
}

// The row stored for the mixing cuts is the cleaned row: a column the node
// fixes leaves it with c (lb + ub) / 2 moved to the right-hand side, and a
// continuous column with a defining row is substituted from level 1 on
// when the multiplier lies within the limit.
TEST_F(AggregatedRowCutsTest, StoredRowIsTheCleanedRow) {
    // Row 0: 2 x0 + 3 x1 - x2 + 4 x3 <= 9.5; row 1: x2 - x4 = 0 defines x2.
    const std::vector<SepRow> rows = {{{0, 1, 2, 3}, {2.0, 3.0, -1.0, 4.0}, '<', 9.5},
                                      {{2, 4}, {1.0, -1.0}, '=', 0.0}};
    struct Case {
        const char *name;
        int32_t level;
        double defining_coef;  // of x2 in row 1 as the context states it
        double max_multiplier;
        bool substituted;
    };
    const Case cases[] = {
        {"level 0", 0, 1.0, 100.0, false},
        {"level 1", 1, 1.0, 100.0, true},
        {"multiplier above the limit", 1, 1.0, 0.5, false},
    };
    for (const Case &k : cases) {
        load({0, 0, 0, 0, 0}, {3, 3, 10, 1, 10}, "IICIC", rows);
        node_bound(3, '>', 1.0);  // x3 fixed at 1 by the node
        ContextArrays a;
        make_context(&a, {0.75, 1.0, 0.5, 1.0, 0.5});
        a.flags[2] |= AGGCOL_ROW_DEFINED;
        a.defining_row[2] = 1;
        a.defining_coef[2] = k.defining_coef;
        a.ctx.max_multiplier = k.max_multiplier;
        AggregatedRowList *list = nullptr;
        ASSERT_EQ(agg_rows_create_pair(env_of_model(), search, &list, 3, 2, 0), 0);
        a.ctx.mixing = list;
        std::vector<double> dense(16, AGG_ABSENT);
        const std::vector<int32_t> cols = {0, 1, 2, 3};
        const std::vector<double> vals = {2.0, 3.0, -1.0, 4.0};
        for (size_t q = 0; q < cols.size(); q++) dense[cols[q]] = vals[q];
        int32_t count = 0;
        const AggFormRow source{4, '<', 9.5, cols.data(), dense.data()};
        const AggregatedRowUse use{2, k.level, 0, 1};
        ASSERT_EQ(aggregated_row_cuts(&a.ctx, &source, &use, &count, &work),
                  0)
            << k.name;
        ASSERT_EQ(list->row_count, 1) << k.name;
        EXPECT_EQ(list->rank[0], 2) << k.name;
        std::vector<double> coef(16, 0.0);
        for (int32_t e = 0; e < list->row_length[0]; e++)
            coef[list->columns[e]] = list->values[e];
        EXPECT_EQ(coef[3], 0.0) << k.name;
        EXPECT_DOUBLE_EQ(list->rhs[0], 9.5 - 4.0) << k.name;
        EXPECT_EQ(coef[0], 2.0) << k.name;
        if (k.substituted) {
            EXPECT_EQ(coef[2], 0.0) << k.name;
            EXPECT_DOUBLE_EQ(coef[4], -1.0) << k.name;
        } else {
            EXPECT_DOUBLE_EQ(coef[2], -1.0) << k.name;
            EXPECT_EQ(coef[4], 0.0) << k.name;
        }
        expect_scratch_clean(a.ctx);
        agg_rows_free(env_of_model(), &list);
        EXPECT_EQ(list, nullptr);
    }
}

// The second pass substitutes a column defined by a zero-rhs equality
// when another column of the definition is in the row already, or, when
// none is, the column is not binary, the others all are and the
// definition does not have exactly two entries.
TEST_F(AggregatedRowCutsTest, SecondPassFollowsZeroRhsDefinitions) {
    struct Case {
        const char *name;
        std::string types;              // x0 .. x4
        std::vector<SepRow> rows;       // row 1 defines x2
        std::vector<int32_t> row_cols;  // the row handed in, coefficients below
        std::vector<double> row_vals;
        bool substituted;
    };
    const Case cases[] = {
        {"another column present", "IICCC",
         {{{0, 1, 2, 3}, {2.0, 3.0, -1.0, 1.0}, '<', 4.5}, {{2, 3}, {1.0, -1.0}, '=', 0.0}},
         {0, 1, 2, 3}, {2.0, 3.0, -1.0, 1.0}, true},
        {"two entries over a binary", "IICBC",
         {{{0, 1, 2}, {2.0, 3.0, -1.0}, '<', 4.5}, {{2, 3}, {1.0, -1.0}, '=', 0.0}},
         {0, 1, 2}, {2.0, 3.0, -1.0}, false},
        {"three entries over binaries", "IICBB",
         {{{0, 1, 2}, {2.0, 3.0, -1.0}, '<', 4.5}, {{2, 3, 4}, {1.0, -1.0, -1.0}, '=', 0.0}},
         {0, 1, 2}, {2.0, 3.0, -1.0}, true},
        {"over a general integer", "IICIC",
         {{{0, 1, 2}, {2.0, 3.0, -1.0}, '<', 4.5}, {{2, 3, 4}, {1.0, -1.0, -1.0}, '=', 0.0}},
         {0, 1, 2}, {2.0, 3.0, -1.0}, false},
    };
    for (const Case &k : cases) {
        std::vector<double> ub = {3, 3, 10, 10, 10};
        for (int j = 0; j < 5; j++)
            if (k.types[j] == 'B') ub[j] = 1;
        load({0, 0, 0, 0, 0}, ub, k.types, k.rows);
        ContextArrays a;
        make_context(&a, {0.75, 1.0, 0.5, 0.25, 0.25});
        a.flags[2] |= AGGCOL_EQ_DEFINED;
        a.defining_row[2] = 1;
        a.defining_coef[2] = 1.0;
        AggregatedRowList *list = nullptr;
        ASSERT_EQ(agg_rows_create(env_of_model(), search, &list, 2, 8, 0), 0);
        a.ctx.mixing = list;
        std::vector<double> dense(16, AGG_ABSENT);
        for (size_t q = 0; q < k.row_cols.size(); q++) dense[k.row_cols[q]] = k.row_vals[q];
        int32_t count = 0;
        const AggFormRow source{int32_t(k.row_cols.size()), '<', 4.5, k.row_cols.data(),
                                dense.data()};
        const AggregatedRowUse use{0, 1, 1, 1};
        ASSERT_EQ(aggregated_row_cuts(&a.ctx, &source, &use, &count, &work),
                  0)
            << k.name;
        ASSERT_EQ(list->row_count, 1) << k.name;
        std::vector<double> coef(16, 0.0);
        for (int32_t e = 0; e < list->row_length[0]; e++) coef[list->columns[e]] = list->values[e];
        if (k.substituted)
            EXPECT_EQ(coef[2], 0.0) << k.name;
        else
            EXPECT_DOUBLE_EQ(coef[2], -1.0) << k.name;
        // The entries over x0 and x1 stay as they were.
        EXPECT_EQ(coef[0], 2.0) << k.name;
        EXPECT_EQ(coef[1], 3.0) << k.name;
        expect_scratch_clean(a.ctx);
        agg_rows_free(env_of_model(), &list);
    }
}

// The list of aggregated rows: rows keep their entries while the entry
// arrays grow, clearing starts it over, a row beyond the fixed row
// capacity or beyond the entry limit is not stored, and a pair carries its
// second list.
TEST_F(AggregatedRowCutsTest, ListAppendGrowClearAndLimits) {
    load_knapsack_with_continuous();
    Env *env = env_of_model();
    AggregatedRowList *list = nullptr;
    ASSERT_EQ(agg_rows_create_pair(env, nullptr, &list, 3, 2, 0), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->second, nullptr);
    EXPECT_EQ(list->second->second, nullptr);
    EXPECT_EQ(list->map_size, 0);
    WorkCounter work{};
    std::vector<double> dense(10, AGG_ABSENT);
    const int32_t first[] = {4, 1, 7};
    dense[4] = 1.5;
    dense[1] = -2.0;
    dense[7] = 3.0;
    int32_t stored = -1;
    ASSERT_EQ(agg_rows_append(env, list, 3, 1, 6.0, first, dense.data(), &stored, &work), 0);
    EXPECT_EQ(stored, 1);
    const int32_t second[] = {2, 9, 0, 5, 3};
    for (int32_t j : second) dense[j] = double(j) + 0.25;
    ASSERT_EQ(agg_rows_append(env, list, 5, 2, -1.0, second, dense.data(), &stored, &work), 0);
    EXPECT_EQ(stored, 1);
    ASSERT_EQ(list->row_count, 2);
    EXPECT_GE(list->entry_capacity, 8);
    // Both rows read back whole after the growth.
    EXPECT_EQ(list->row_start[0], 0);
    EXPECT_EQ(list->row_start[1], 3);
    EXPECT_EQ(list->row_start[2], 8);
    for (int e = 0; e < 3; e++) {
        EXPECT_EQ(list->columns[e], first[e]);
        EXPECT_EQ(list->values[e], dense[first[e]]);
    }
    for (int e = 0; e < 5; e++) {
        EXPECT_EQ(list->columns[3 + e], second[e]);
        EXPECT_EQ(list->values[3 + e], dense[second[e]]);
    }
    EXPECT_EQ(list->rank[1], 2);
    EXPECT_EQ(list->rhs[0], 6.0);
    EXPECT_EQ(list->row_length[1], 5);
    // An empty row is a row.
    ASSERT_EQ(agg_rows_append(env, list, 0, 0, 0.0, first, dense.data(), &stored, &work), 0);
    EXPECT_EQ(stored, 1);
    // The row capacity is full: nothing more is stored.
    ASSERT_EQ(agg_rows_append(env, list, 1, 0, 0.0, first, dense.data(), &stored, &work), 0);
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(list->row_count, 3);
    // Clearing starts over in the same arrays.
    list->listed_count = 4;
    agg_rows_clear(list);
    EXPECT_EQ(list->row_count, 0);
    EXPECT_EQ(list->listed_count, 0);
    ASSERT_EQ(agg_rows_append(env, list, 3, 0, 1.0, first, dense.data(), &stored, &work), 0);
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(list->row_start[1], 3);
    // A row past the entry limit is refused before anything is read.
    ASSERT_EQ(agg_rows_append(env, list, int32_t(AGG_ROWS_MAX_ENTRIES), 0, 0.0, nullptr, nullptr,
                              &stored, &work),
              0);
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(list->row_count, 1);
    agg_rows_clear(nullptr);
    agg_rows_free(env, &list);
    EXPECT_EQ(list, nullptr);
    agg_rows_free(env, &list);
}

// Over a search the column maps of the lists cover columns and row
// slacks; the second list of a pair never counts pool columns.
TEST_F(AggregatedRowCutsTest, ListColumnMapsCoverColumnsAndSlacks) {
    load_knapsack_with_continuous();
    AggregatedRowList *list = nullptr;
    ASSERT_EQ(agg_rows_create_pair(env_of_model(), search, &list, 2, 0, 1), 0);
    EXPECT_EQ(list->map_size, n() + m());
    EXPECT_EQ(list->second->map_size, n() + m());
    for (int32_t j = 0; j < list->map_size; j++) EXPECT_EQ(list->column_marks[j], 0);
    EXPECT_EQ(list->entry_capacity, 0);
    agg_rows_free(env_of_model(), &list);
}
