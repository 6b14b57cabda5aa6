// Columns eliminated with their rows by projection, and columns whose rows
// over binary columns become no-good rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presolve/mip/column_projection.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "small_mip_model.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

constexpr double INF = 1e30;

int64_t record_count(const PresolveModel *pm) {
    int64_t n = 0;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) n++;
    return n;
}

void defaults(Env *env) {
    env->pv.DualReductions = 1;
    env->pv.IntFeasTol = 1e-5;
}

// Only column 0 is looked at: the others carry a flag (as if their
// branching priority kept them), so that the rows left by one elimination
// do not let the pass go on to the next column.
PresolveModel *build_for_column_0(Env *env, const Model &m) {
    PresolveModel *pm = small_mip::build(env, m);
    if (pm != nullptr)
        for (size_t j = 1; j < m.lb.size(); j++) pm->col_flags[j] = COLFLAG_KEEP;
    return pm;
}

// x in [0, 10] and y in [0, 5], both continuous, no objective:
// r0: x - y <= 0, r1: x + y <= 12.  At y = 0 the rows leave x <= 0, at
// y = 5 x <= 5: both meet x's bounds, so the rows never restrict y.
Model two_rows() {
    return Model{{0, 0}, {10, 5}, {0, 0}, "CC", "<<", {0, 12},
                 {{0, 0, 1}, {0, 1, -1}, {1, 0, 1}, {1, 1, 1}}};
}

// x = y / 2 (r0: 2x - y <= 0, r1: -2x + y <= 0) with y in [0, 3] integer.
Model halves(char x_type, double shift) {
    return Model{{0, 0}, {10, 3}, {0, 0}, std::string(1, x_type) + "I", "<<", {shift, 0},
                 {{0, 0, 2}, {0, 1, -1}, {1, 0, -2}, {1, 1, 1}}};
}

// x with one row x + sum y_k <= 100 over `others` columns y_k in [0, 1].
Model wide_row(int32_t others) {
    Model m{{0}, {10}, {0}, "C", "<<", {100, 10}, {{0, 0, 1}, {1, 0, 1}}};
    for (int32_t k = 0; k < others; k++) {
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.obj.push_back(0);
        m.types += "C";
        m.entries.push_back({0, 1 + k, 1});
    }
    return m;
}

// Column 0 in `rows` rows x + y_k <= 10 over columns y_k in [0, 1], the
// first `distinct` of them different (the others repeat the last).
Model many_rows(int32_t rows, int32_t distinct) {
    Model m{{0}, {5}, {0}, "C", "", {}, {}};
    for (int32_t k = 0; k < distinct; k++) {
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.obj.push_back(0);
        m.types += "C";
    }
    for (int32_t r = 0; r < rows; r++) {
        m.sense += "<";
        m.rhs.push_back(10);
        m.entries.push_back({r, 0, 1});
        m.entries.push_back({r, 1 + (r < distinct ? r : distinct - 1), 1});
    }
    return m;
}

TEST(ProjectOutCols, Cases) {
    struct Case {
        const char *what;
        Model model;
        bool eliminated;  // column 0 with all its rows
    };
    Model y_too_high = two_rows();  // r0: x - y <= -1 leaves x nothing at y = 0
    y_too_high.rhs[0] = -1;
    Model with_cost = two_rows();
    with_cost.obj[0] = 1;
    // x - y = 0 instead of r0: x = y in [0, 5] fits, and the cost moves.
    Model through_equality = with_cost;
    through_equality.sense = "=<";
    // The same with x's coefficients 0.0009 (y in [0, 0.009] keeps x = y /
    // 0.0009 in its bounds): too small to move the cost through.
    Model tiny_pivot = through_equality;
    tiny_pivot.entries[0].value = 0.0009;
    tiny_pivot.entries[2].value = 0.0009;
    tiny_pivot.ub[1] = 0.009;
    Model integer_x_continuous_y = two_rows();
    integer_x_continuous_y.types = "IC";
    // A two-sided integer neighbour far below: too many values to list.
    Model far_two_sided = halves('C', 0);
    far_two_sided.lb[1] = -2e6;
    far_two_sided.ub[1] = 0;
    // The same bounds on a one-sided neighbour (r0: x - y <= 2e6, r1:
    // x <= 10): it only enters at its lower bound, where x <= 0.
    const Model far_one_sided{{0, -2e6}, {10, 0}, {0, 0}, "CI", "<<", {2e6, 10},
                              {{0, 0, 1}, {0, 1, -1}, {1, 0, 1}}};
    Model one_sided_infinite = far_one_sided;  // y unbounded below: x <= -inf
    one_sided_infinite.lb[1] = -INF;
    // Cost 1 on x with r0: x + y = 5 and r1: x <= 10: x = 5 - y fits, and
    // the cost moves through r0; unless r0 is a range 4 <= x + y <= 5
    // (marked below), through which the cost cannot move.
    const Model equality{{0, 0}, {10, 5}, {1, 0}, "CC", "=<", {5, 10},
                         {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}}};
    const Case cases[] = {
        {"rows never restrict the neighbour", two_rows(), true},
        {"an assignment leaves x no value", y_too_high, false},
        {"a cost without an equality row", with_cost, false},
        {"a cost moved through an equality row", through_equality, true},
        {"a cost and an equality row with a tiny coefficient", tiny_pivot, false},
        {"integer x with a continuous two-sided neighbour", integer_x_continuous_y, false},
        {"integer x = y / 2 misses odd y", halves('I', 0), false},
        {"continuous x = y / 2 always fits", halves('C', 0), true},
        {"integer x in [y / 2, (y + 1) / 2] always fits", halves('I', 1), true},
        {"two-sided neighbour with a bound beyond 1e6", far_two_sided, false},
        {"one-sided neighbour with a bound beyond 1e6", far_one_sided, true},
        {"one-sided neighbour with an infinite worst bound", one_sided_infinite, false},
        {"eight neighbours", many_rows(8, 8), true},
        {"nine neighbours", many_rows(9, 9), false},
        {"19 entries", many_rows(19, 8), true},
        {"20 entries", many_rows(20, 8), false},
        {"a row with nine entries", wide_row(8), true},
        {"a row with ten entries", wide_row(9), false},
        {"an equality row", equality, true},
        {"a ranged row", equality, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = build_for_column_0(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        if (std::string(c.what) == "a ranged row") {
            ASSERT_EQ(0, env_array_resize(env.get(), pm->ranges.rows, 1));
            ASSERT_EQ(0, env_array_resize(env.get(), pm->ranges.other, 1));
            pm->ranges.capacity = 1;
            pm->ranges.rows[0] = 0;
            pm->ranges.other[0] = 4;
            pm->ranges.slots = 1;
        }
        const int64_t records = record_count(pm);
        const double obj_y = pm->col_obj[1];
        ASSERT_EQ(presolve_project_out_cols(pm, env.get()), 0);
        EXPECT_EQ(pm->col_len[0] == -3, c.eliminated);
        for (size_t r = 0; r < c.model.rhs.size(); r++)
            EXPECT_EQ(pm->row_len[r] < 0, c.eliminated) << "row " << r;
        EXPECT_EQ(record_count(pm) - records, c.eliminated ? 1 : 0);
        EXPECT_EQ(pm->counts.cols_removed, c.eliminated ? 1 : 0);
        if (c.eliminated && c.model.obj[0] != 0.0) {
            // x = +-y + const through the equality row: the cost moves
            // onto y with the sign of y's coefficient against x's.
            EXPECT_EQ(pm->col_obj[0], 0.0);
            const double ratio = c.model.entries[1].value / c.model.entries[0].value;
            EXPECT_NEAR(pm->col_obj[1], obj_y - ratio * c.model.obj[0], 1e-12);
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// The cost moved through an equality row keeps the objective's value at
// every point of the row: x = (7 - 2y - z) / 4 with cost 3 on x.
TEST(ProjectOutCols, ObjectiveMovedThroughRow) {
    presolve_test::BudgetEnv env;
    defaults(env.get());
    const Model m{{0, 0, 0}, {10, 1, 1}, {3, 1, -1}, "CCC", "=", {7},
                  {{0, 0, 4}, {0, 1, 2}, {0, 2, 1}}};
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    pm->obj_constant = 0.5;
    presolve_move_obj_to_row(pm, 0, 0);
    EXPECT_EQ(pm->col_obj[0], 0.0);
    for (const double y : {0.0, 1.0})
        for (const double z : {0.0, 1.0}) {
            const double x = (7 - 2 * y - z) / 4;
            EXPECT_NEAR(0.5 + 3 * x + y - z,
                        pm->obj_constant + pm->col_obj[1] * y + pm->col_obj[2] * z, 1e-12);
        }
    presolve_model_free(env.get(), &pm);
}

// The live entries of row r as (column, value), in row order.
std::vector<std::pair<int32_t, double>> row_entries(const PresolveModel *pm, int32_t r) {
    std::vector<std::pair<int32_t, double>> out;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) out.push_back({e->column, e->value});
    return out;
}

struct NogoodRow {
    std::vector<std::pair<int32_t, double>> entries;
    double rhs;
};

TEST(ColsToNogoods, Cases) {
    struct Case {
        const char *what;
        Model model;
        bool eliminated;
        std::vector<NogoodRow> rows;  // the rows reused, from row 0 on
    };
    // x in [0, 1] with x - b1 <= 0, x - b2 <= 0 and -x <= -0.5: (b1, b2) =
    // (0, 0), (0, 1) and (1, 0) leave x nothing; the first two merge.
    const Model both_high{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, "CBB", "<<<", {0, 0, -0.5},
                          {{0, 0, 1}, {0, 1, -1}, {1, 0, 1}, {1, 2, -1}, {2, 0, -1}}};
    // x in [0, 1] with x - b1 <= -1 and -x + b1 <= -1: nothing fits.
    Model none_fits{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, "CBB", "<<", {-1, -1},
                    {{0, 0, 1}, {0, 1, -1}, {0, 2, 1}, {1, 0, -1}, {1, 1, 1}, {1, 2, -1}}};
    Model integer_neighbour = both_high;
    integer_neighbour.types = "CIB";
    // 2x = b1 + b2 with x in [0, 1] integer, and x <= 1: b1 = b2, two cubes
    // that do not merge for one row with more than one entry.
    const Model equal_pair{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, "IBB", "=<", {0, 1},
                           {{0, 0, 2}, {0, 1, -1}, {0, 2, -1}, {1, 0, 1}}};
    // The same with a second row 2x - b1 - b2 <= 0 over the binaries.
    Model equal_pair_two_rows = equal_pair;
    equal_pair_two_rows.sense = "=<<";
    equal_pair_two_rows.rhs = {0, 1, 0};
    equal_pair_two_rows.entries.push_back({2, 0, 2});
    equal_pair_two_rows.entries.push_back({2, 1, -1});
    equal_pair_two_rows.entries.push_back({2, 2, -1});
    // x - b1 <= 0.5 and -x + b2 <= 0.5 with x in [0, 1]: always a value.
    const Model always{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, "CBB", "<<", {0.5, 0.5},
                       {{0, 0, 1}, {0, 1, -1}, {1, 0, -1}, {1, 2, 1}}};
    Model with_cost = both_high;
    with_cost.obj[0] = 1;
    const Case cases[] = {
        {"merged cubes replace two rows", both_high, true,
         {{{{1, 1}, {2, -1}}, 0}, {{{1, -1}}, -1}}},
        {"all four assignments forbidden", none_fits, true,
         {{{{1, 1}}, 0}, {{{1, -1}}, -1}}},
        {"a neighbour that is not binary", integer_neighbour, false, {}},
        {"more cubes than rows with neighbours", equal_pair, false, {}},
        {"as many cubes as rows with neighbours", equal_pair_two_rows, true,
         {{{{1, -1}, {2, 1}}, 0}, {{{1, 1}, {2, -1}}, 0}}},
        {"no assignment forbidden", always, true, {}},
        {"a cost without an equality row", with_cost, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = build_for_column_0(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_cols_to_nogoods(pm, env.get()), 0);
        EXPECT_EQ(pm->col_len[0] == -3, c.eliminated);
        const int32_t m = int32_t(c.model.rhs.size());
        int32_t live = 0;
        for (int32_t r = 0; r < m; r++) {
            SCOPED_TRACE("row " + std::to_string(r));
            if (!c.eliminated) {
                EXPECT_GE(pm->row_len[r], 0);
                continue;
            }
            if (r >= int32_t(c.rows.size())) {
                EXPECT_LT(pm->row_len[r], 0);
                continue;
            }
            live++;
            EXPECT_EQ(pm->row_sense[r], '<');
            EXPECT_EQ(pm->row_rhs[r], c.rows[size_t(r)].rhs);
            EXPECT_EQ(row_entries(pm, r), c.rows[size_t(r)].entries);
            EXPECT_EQ(pm->row_len[r], int32_t(c.rows[size_t(r)].entries.size()));
        }
        if (c.eliminated) {
            EXPECT_EQ(pm->counts.rows_removed, m - live);
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// An entry of x deleted earlier but still linked in x's column list (its
// row r0: b1 + b2 <= 5, live) is no row of x: the no-good rows go into x's
// live rows r1 and r2 only, and r0 keeps its entries.
TEST(ColsToNogoods, DeletedEntriesOfTheColumnAreNotItsRows) {
    presolve_test::BudgetEnv env;
    defaults(env.get());
    const Model m{{0, 0, 0},
                  {1, 1, 1},
                  {0, 0, 0},
                  "CBB",
                  "<<<<",
                  {5, 0, 0, -0.5},
                  {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, -1}, {2, 0, 1}, {2, 2, -1},
                   {3, 0, -1}}};
    PresolveModel *pm = build_for_column_0(env.get(), m);
    ASSERT_NE(pm, nullptr);
    PresolveNode *e = pm->col_head[0];
    ASSERT_EQ(e->row, 0);
    e->column = -1;
    pm->row_len[0]--;
    pm->col_len[0]--;
    presolve_compute_row_activity(pm, env.get(), 0, nullptr);
    ASSERT_EQ(presolve_cols_to_nogoods(pm, env.get()), 0);
    EXPECT_EQ(pm->col_len[0], -3);
    const std::vector<std::pair<int32_t, double>> kept{{1, 1}, {2, 1}};
    EXPECT_EQ(row_entries(pm, 0), kept);
    EXPECT_EQ(pm->row_rhs[0], 5);
    const std::vector<std::pair<int32_t, double>> first{{1, 1}, {2, -1}}, second{{1, -1}};
    EXPECT_EQ(row_entries(pm, 1), first);
    EXPECT_EQ(row_entries(pm, 2), second);
    EXPECT_LT(pm->row_len[3], 0);
    small_mip::expect_consistent(pm);
    presolve_model_free(env.get(), &pm);
}

TEST(ColumnProjection, AllocationFailures) {
    small_mip::allocation_sweep(two_rows(), [](Env *env, PresolveModel *pm) {
        defaults(env);
        return presolve_project_out_cols(pm, env);
    });
    const Model both_high{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, "CBB", "<<<", {0, 0, -0.5},
                          {{0, 0, 1}, {0, 1, -1}, {1, 0, 1}, {1, 2, -1}, {2, 0, -1}}};
    // With the free list emptied the no-good rows need a new node block:
    // a failed insertion leaves the column removed and the row it was
    // filling removed again.
    small_mip::allocation_sweep(both_high, [](Env *env, PresolveModel *pm) {
        defaults(env);
        pm->nodes.free_head = nullptr;
        pm->nodes.free_count = 0;
        return presolve_cols_to_nogoods(pm, env);
    });
}

}  // namespace
