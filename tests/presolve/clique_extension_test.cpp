// Clique extension on small working models whose result is known: rows
// inside other cliques, literals appended from conflicting rows, equality
// cliques fixing columns, knapsack-like rows as conflict sources, long
// clique rows that supply literals but are never extended; the row
// normalization and sort; and an allocation-failure sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "presolve/cliques/clique_extension.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/errors.h"
#include "reduction_mip_fixture.h"

namespace {

using presolve_test::BudgetEnv;
using reduction_mip::Row;
using reduction_mip::Spec;

struct ExtendCase {
    const char *name;
    int32_t cols;
    std::vector<Row> rows;
    std::vector<int32_t> live;  // rows left
    // Rows whose live entries are then known (by column).
    std::map<int32_t, std::map<int32_t, double>> terms;
    std::vector<int32_t> fixed_zero;
    int rc = 0;
    std::vector<int32_t> at_one = {};  // columns whose lower bound is 1
    int mode = 1;
};

Row row(std::vector<reduction_mip::Term> t, char sense, double rhs) {
    return {std::move(t), sense, rhs};
}

std::vector<Row> with_long_rows() {
    // B over x0 .. x32 and C over x33 and x1 .. x32: longer than the seeds
    // of mode 1 may be.  R: x0 + x33 <= 1.
    std::vector<reduction_mip::Term> b, c;
    for (int32_t j = 0; j <= 32; j++) b.push_back({j, 1});
    c.push_back({33, 1});
    for (int32_t j = 1; j <= 32; j++) c.push_back({j, 1});
    return {row(b, '<', 1), row(c, '<', 1), row({{0, 1}, {33, 1}}, '<', 1)};
}

std::map<int32_t, double> ones(int32_t first, int32_t last, std::vector<int32_t> more) {
    std::map<int32_t, double> out;
    for (int32_t j = first; j <= last; j++) out[j] = 1.0;
    for (int32_t j : more) out[j] = 1.0;
    return out;
}

std::vector<ExtendCase> extend_cases() {
    return {
        {"SmallerCliqueInsideGoesWhenSeenFromTheLarger",
         3,
         {row({{0, 1}, {1, 1}, {2, 1}}, '<', 1), row({{0, 1}, {1, 1}}, '<', 1)},
         {0},
         {{0, ones(0, 2, {})}},
         {}},
        {"SmallerCliqueInsideGoesWhenItIsTheSeed",
         3,
         {row({{0, 1}, {1, 1}}, '<', 1), row({{0, 1}, {1, 1}, {2, 1}}, '<', 1)},
         {1},
         {{1, ones(0, 2, {})}},
         {}},
        // x3 conflicts with x0 and x1 (second row) and with x2 (third row):
        // it joins the first row, which then holds the other two.
        {"ConflictingLiteralJoinsAndCoveredRowsGo",
         4,
         {row({{0, 1}, {1, 1}, {2, 1}}, '<', 1), row({{0, 1}, {1, 1}, {3, 1}}, '<', 1),
          row({{2, 1}, {3, 1}}, '<', 1)},
         {0},
         {{0, ones(0, 3, {})}},
         {}},
        {"EqualityCliqueFixesTheConflictingColumn",
         3,
         {row({{0, 1}, {1, 1}}, '=', 1), row({{0, 1}, {2, 1}}, '<', 1),
          row({{1, 1}, {2, 1}}, '<', 1)},
         {0, 1},
         {{0, {{0, 1}, {1, 1}}}},
         {2}},
        // 2x0 + 2x1 + 2x2 <= 3 is no clique row (|a| = 2 against a gap of
        // 3), yet any two of its literals conflict: x2 joins x0 + x1 <= 1.
        {"KnapsackRowGivesConflicts",
         3,
         {row({{0, 1}, {1, 1}}, '<', 1), row({{0, 2}, {1, 2}, {2, 2}}, '<', 3)},
         {0, 1},
         {{0, ones(0, 2, {})}, {1, {{0, 2}, {1, 2}, {2, 2}}}},
         {}},
        // A knapsack row whose two largest entries fit gives nothing.
        {"LooseKnapsackRowGivesNothing",
         3,
         {row({{0, 1}, {1, 1}}, '<', 1), row({{0, 2}, {1, 2}, {2, 2}}, '<', 4)},
         {0, 1},
         {{0, ones(0, 1, {})}},
         {}},
        // Complemented literals: (1 - x0) + (1 - x1) <= 1 and x2 conflicting
        // with both complements joins as x2.
        {"ComplementedMembers",
         3,
         {row({{0, -1}, {1, -1}}, '<', -1), row({{0, -1}, {2, 1}}, '<', 0),
          row({{1, -1}, {2, 1}}, '<', 0)},
         {0},
         {{0, {{0, -1}, {1, -1}, {2, 1}}}},
         {}},
        // A scaled clique row is rewritten with unit coefficients.
        {"ScaledCliqueIsNormalized",
         2,
         {row({{0, 3}, {1, -3}}, '<', 0)},
         {0},
         {{0, {{0, 1}, {1, -1}}}},
         {}},
        {"LongCliqueRowsSupplyButAreNotExtended",
         34,
         with_long_rows(),
         {0, 1, 2},
         {{0, ones(0, 32, {})}, {1, ones(1, 33, {})}, {2, ones(0, 33, {})}},
         {}},
        // Mode 2 takes the long rows as seeds: the first, with two blocks of
        // members, takes x33 in (it conflicts with x0 through R and with
        // x1 .. x32 through C), and the two others then lie inside it.
        {"LongSeedsInModeTwo",
         34,
         with_long_rows(),
         {0},
         {{0, ones(0, 33, {})}},
         {},
         0,
         {},
         2},
        // x3 is fixed at 1 and leaves the knapsack rows before they give
        // conflicts: its entry is no literal that can move.  Taken for one,
        // x3 would conflict with x0 and x1 and join x0 + x1 <= 1, cutting
        // off x0 = 1.
        {"FixedBinaryLeavesTheRowsFirst",
         4,
         {row({{0, 1}, {1, 1}}, '<', 1), row({{0, 1}, {2, 1}, {3, 3}}, '<', 4),
          row({{1, 1}, {3, 3}}, '<', 3)},
         {0, 1, 2},
         {{0, ones(0, 1, {})}},
         {},
         0,
         {3}},
        {"OppositeEqualityFixingsAreInfeasible",
         5,
         {row({{0, 1}, {1, 1}}, '=', 1), row({{0, 1}, {4, 1}}, '<', 1),
          row({{1, 1}, {4, 1}}, '<', 1), row({{2, 1}, {3, 1}}, '=', 1),
          row({{2, 1}, {4, -1}}, '<', 0), row({{3, 1}, {4, -1}}, '<', 0)},
         {},
         {},
         {},
         3},
    };
}

class CliqueExtend : public ::testing::TestWithParam<ExtendCase> {};

TEST_P(CliqueExtend, ExtendsAndRemovesCliqueRows) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    const ExtendCase &c = GetParam();
    Spec s = reduction_mip::binaries(c.cols);
    s.rows = c.rows;
    for (int32_t j : c.at_one) s.lb[size_t(j)] = 1.0;
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_NE(g.pm, nullptr);
    const int rc = presolve_clique_extend(g.pm, env.get(), nullptr, c.mode);
    ASSERT_EQ(c.rc, rc);
    if (rc == 3) {
        EXPECT_EQ(4, g.pm->infeas.col);
        return;
    }
    EXPECT_EQ(c.live, reduction_mip::live_rows(g.pm));
    for (const auto &[r, t] : c.terms) {
        EXPECT_EQ(t, reduction_mip::row_terms(g.pm, r)) << "row " << r;
    }
    for (int32_t j : c.fixed_zero) {
        EXPECT_EQ(0.0, g.pm->col_ub[j]) << "column " << j;
        EXPECT_EQ(0.0, g.pm->col_lb[j]) << "column " << j;
    }
    // The activity data of every live row agree with a fresh computation.
    for (int32_t r : reduction_mip::live_rows(g.pm)) {
        const double min_gap = g.pm->row_min_gap[r], max_gap = g.pm->row_max_gap[r];
        presolve_compute_row_activity(g.pm, env.get(), 1, &r);
        EXPECT_NEAR(g.pm->row_min_gap[r], min_gap, 1e-9) << "row " << r;
        EXPECT_NEAR(g.pm->row_max_gap[r], max_gap, 1e-9) << "row " << r;
    }
    presolve_purge_deleted_nonzeros(g.pm, 1);
    presolve_test::expect_linked_form_consistent(g.pm);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliqueExtend, ::testing::ValuesIn(extend_cases()),
                         [](const ::testing::TestParamInfo<ExtendCase> &i) {
                             return i.param.name;
                         });

// The pass keeps the set of feasible 0/1 points of each case small enough
// to enumerate: a point meets the rows before the pass exactly when it
// meets the rows and bounds after it.
TEST(CliqueExtendPoints, KeepsTheFeasibleBinaryPoints) {
    for (const ExtendCase &c : extend_cases()) {
        if (c.cols > 12 || c.rc != 0) continue;
        SCOPED_TRACE(c.name);
        BudgetEnv env;
        env.get()->pv.FeasibilityTol = 1e-6;
        Spec s = reduction_mip::binaries(c.cols);
        s.rows = c.rows;
        for (int32_t j : c.at_one) s.lb[size_t(j)] = 1.0;
        reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
        ASSERT_NE(g.pm, nullptr);
        ASSERT_EQ(0, presolve_clique_extend(g.pm, env.get(), nullptr, 1));
        for (uint32_t bits = 0; bits < (1u << c.cols); bits++) {
            auto x = [&](int32_t j) { return double((bits >> j) & 1u); };
            auto meets = [](double act, char sense, double rhs) {
                return sense == '=' ? std::fabs(act - rhs) < 1e-9 : act <= rhs + 1e-9;
            };
            bool before = true;
            for (int32_t j : c.at_one) before = before && x(j) == 1.0;
            for (const Row &r : c.rows) {
                double act = 0.0;
                for (const auto &t : r.terms) act += t.value * x(t.col);
                before = before && meets(act, r.sense, r.rhs);
            }
            bool after = true;
            for (int32_t j = 0; j < c.cols; j++)
                after = after && x(j) >= g.pm->col_lb[j] - 1e-9 && x(j) <= g.pm->col_ub[j] + 1e-9;
            for (int32_t r : reduction_mip::live_rows(g.pm)) {
                double act = 0.0;
                for (const auto &[j, a] : reduction_mip::row_terms(g.pm, r)) act += a * x(j);
                after = after && meets(act, g.pm->row_sense[r], g.pm->row_rhs[r]);
            }
            EXPECT_EQ(before, after) << "point " << bits;
        }
    }
}

TEST(CliqueRowNormalize, UnitCoefficientsAndTheRightHandSide) {
    BudgetEnv env;
    Spec s = reduction_mip::binaries(3);
    s.rows = {row({{0, 2.5}, {1, -2.5}, {2, -2.5}}, '<', -2.5)};
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_NE(g.pm, nullptr);
    presolve_clique_row_normalize(g.pm, 0);
    EXPECT_EQ((std::map<int32_t, double>{{0, 1}, {1, -1}, {2, -1}}),
              reduction_mip::row_terms(g.pm, 0));
    EXPECT_EQ(-1.0, g.pm->row_rhs[0]);
    EXPECT_EQ(-1.0, g.pm->row_min_gap[0]);
    EXPECT_EQ(2.0, g.pm->row_max_gap[0]);
}

TEST(SortRowBinaries, BinariesFirstByMagnitudeThenTheOthersInOrder) {
    BudgetEnv env;
    Spec s = reduction_mip::binaries(6);
    s.types[1] = 'C';
    s.types[4] = 'I';
    s.rows = {row({{0, 1}, {1, 9}, {2, -5}, {3, 3}, {4, 7}, {5, 4}}, '<', 10)};
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_NE(g.pm, nullptr);
    // A deleted entry stays in the row, behind the live ones.
    g.pm->row_head[0]->next_in_row->next_in_row->next_in_row->column = -1;  // column 3
    g.pm->row_len[0]--;
    g.pm->col_len[3]--;
    ASSERT_EQ(0, presolve_sort_row_binaries(env.get(), g.pm, 0));
    std::vector<int32_t> order;
    int32_t deleted_seen = 0;
    for (const PresolveNode *e = g.pm->row_head[0]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) {
            deleted_seen++;
            continue;
        }
        EXPECT_EQ(0, deleted_seen) << "a live entry behind a deleted one";
        order.push_back(e->column);
    }
    EXPECT_EQ(1, deleted_seen);
    EXPECT_EQ((std::vector<int32_t>{2, 5, 0, 1, 4}), order);
}

TEST(CliqueExtendAllocation, EveryFailureReportsOutOfMemoryAndKeepsTheRows) {
    const ExtendCase c = extend_cases()[2];
    for (long budget = 0;; budget++) {
        BudgetEnv env;
        env.get()->pv.FeasibilityTol = 1e-6;
        Spec s = reduction_mip::binaries(c.cols);
        s.rows = c.rows;
        reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
        ASSERT_NE(g.pm, nullptr);
        env.fail_after(budget);
        const int rc = presolve_clique_extend(g.pm, env.get(), nullptr, 1);
        env.never_fail();
        if (rc == 0) {
            EXPECT_EQ(c.live, reduction_mip::live_rows(g.pm));
            break;
        }
        ASSERT_EQ(ERR_OUT_OF_MEMORY, rc) << "allocation " << budget;
        presolve_purge_deleted_nonzeros(g.pm, 1);
        presolve_test::expect_linked_form_consistent(g.pm);
        ASSERT_LT(budget, 200);
    }
}

}  // namespace
