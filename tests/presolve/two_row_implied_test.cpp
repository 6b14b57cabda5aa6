// Inequality rows implied by a combination of two other rows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "presolve/mip/two_row_implied.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

// A row over the columns x, y, z, w (0 .. 3).
struct Row {
    std::vector<std::pair<int32_t, double>> terms;
    char sense;
    double rhs;
};

constexpr int32_t MAIN_COLS = 4;

// The rows given, then `fillers` rows f + g <= 1 over columns of their own
// (the last `filler_equalities` of them equalities), so that the model has
// enough inequality rows and nothing else to pair.
Model implied_model(const std::vector<Row> &rows, int32_t fillers = 8,
                    int32_t filler_equalities = 0) {
    Model m{{-5, -5, -5, -5}, {5, 5, 5, 5}, {0, 0, 0, 0}, "CCCC", "", {}, {}};
    int32_t r = 0;
    for (const Row &row : rows) {
        for (auto [j, v] : row.terms) m.entries.push_back({r, j, v});
        m.sense += row.sense;
        m.rhs.push_back(row.rhs);
        r++;
    }
    for (int32_t k = 0; k < fillers; k++, r++) {
        const int32_t f = MAIN_COLS + 2 * k;
        for (int32_t j = f; j < f + 2; j++) {
            m.lb.push_back(0);
            m.ub.push_back(1);
            m.obj.push_back(0);
            m.types += "C";
            m.entries.push_back({r, j, 1});
        }
        m.sense += k >= fillers - filler_equalities ? '=' : '<';
        m.rhs.push_back(1);
    }
    return m;
}

// Whether the point of the main columns satisfies the row.
bool satisfies(const Row &row, const double *x) {
    double act = 0.0;
    for (auto [j, v] : row.terms) act += v * x[j];
    return row.sense == '<' ? act <= row.rhs + 1e-9 : std::fabs(act - row.rhs) <= 1e-9;
}

// Every point of a grid over the main columns that satisfies the rows
// left must satisfy the removed ones.
void expect_removed_rows_implied(const std::vector<Row> &rows, const std::vector<bool> &removed) {
    double x[MAIN_COLS];
    for (x[0] = -5; x[0] <= 5; x[0] += 1)
        for (x[1] = -5; x[1] <= 5; x[1] += 1)
            for (x[2] = -5; x[2] <= 5; x[2] += 1)
                for (x[3] = -5; x[3] <= 5; x[3] += 2.5) {
                    bool kept_hold = true;
                    for (size_t r = 0; r < rows.size(); r++)
                        if (!removed[r]) kept_hold = kept_hold && satisfies(rows[r], x);
                    if (!kept_hold) continue;
                    for (size_t r = 0; r < rows.size(); r++) {
                        if (removed[r]) {
                            ASSERT_TRUE(satisfies(rows[r], x)) << "row " << r;
                        }
                    }
                }
}

const Row kA{{{0, 1}, {1, 1}}, '<', 4};    // x + y <= 4
const Row kB{{{1, -1}, {2, 1}}, '<', 1};   // -y + z <= 1
const Row kU{{{0, 2}, {2, 2}}, '<', 10};  // 2x + 2z <= 10: 2 (a + b)

Row with_rhs(Row row, double rhs) {
    row.rhs = rhs;
    return row;
}
Row with_sense(Row row, char sense) {
    row.sense = sense;
    return row;
}

TEST(TwoRowImpliedRows, Cases) {
    struct Case {
        const char *what;
        std::vector<Row> rows;
        std::vector<bool> removed;  // per row given
        int32_t fillers = 8;
        int32_t filler_equalities = 0;
    };
    const Case cases[] = {
        {"a row equal to the sum of two is removed", {kA, kB, kU}, {false, false, true}},
        {"a looser one too", {kA, kB, with_rhs(kU, 11)}, {false, false, true}},
        {"a tighter one stays", {kA, kB, with_rhs(kU, 9)}, {false, false, false}},
        {"the row first in the model", {kU, kA, kB}, {true, false, false}},
        {"an equality row is never removed", {kA, kB, with_sense(kU, '=')}, {false, false, false}},
        // x - z from x + y <= 3.5 and y + z <= 1 would need -1 on an
        // inequality (and y + z plus x - z leaves x + y <= 4, looser than
        // the first row).
        {"no negative multiplier on an inequality",
         {with_rhs(kA, 3.5), {{{1, 1}, {2, 1}}, '<', 1}, {{{0, 1}, {2, -1}}, '<', 3}},
         {false, false, false}},
        {"an equality takes a negative multiplier",
         {kA, {{{1, 1}, {2, 1}}, '=', 1}, {{{0, 1}, {2, -1}}, '<', 3}},
         {false, false, true}},
        {"an equality paired through the inequality", {with_sense(kA, '='), kB, kU},
         {false, false, true}},
        // (x + y) + (-x - y + z + w): the leading column x cancels.
        {"a leading coefficient that cancels",
         {kA, {{{0, -1}, {1, -1}, {2, 1}, {3, 1}}, '<', 1}, {{{2, 1}, {3, 1}}, '<', 5}},
         {false, false, false}},
        // -1e5 y + z needs the factor 1e-5 on b.
        {"a normalization factor out of range",
         {kA, {{{1, -1e5}, {2, 1}}, '<', 1}, {{{0, 1}, {2, 1e-5}}, '<', 4 + 1e-5}},
         {false, false, false}},
        // 0 w + x <= 1: a stored zero leads the row; it is matched by
        // nothing and does not disturb the others.
        {"a zero leading coefficient",
         {kA, kB, kU, {{{0, 0.0}, {3, 1}}, '<', 1}},
         {false, false, true, false}},
        {"fewer than ten rows", {kA, kB, kU}, {false, false, false}, 6},
        {"fewer than ten inequality rows", {kA, kB, kU}, {false, false, false}, 8, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        PresolveModel *pm =
            small_mip::build(env.get(), implied_model(c.rows, c.fillers, c.filler_equalities));
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_two_row_implied_rows(pm, env.get()), 0);
        bool any = false;
        for (size_t r = 0; r < c.rows.size(); r++) {
            EXPECT_EQ(pm->row_len[r] < 0, c.removed[r]) << "row " << r;
            any = any || c.removed[r];
        }
        for (int32_t r = int32_t(c.rows.size()); r < pm->num_rows; r++)
            EXPECT_EQ(pm->row_len[r], 2) << "filler row " << r;
        EXPECT_EQ(pm->counts.rows_implied_removed, any ? 1 : 0);
        EXPECT_EQ(pm->counts.rows_removed, any ? 1 : 0);
        expect_removed_rows_implied(c.rows, c.removed);
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// Of two copies of the implied row both go: each is implied by the two
// rows that stay.
TEST(TwoRowImpliedRows, EveryMatchingRowGoes) {
    presolve_test::BudgetEnv env;
    const std::vector<Row> rows{kA, kB, kU, with_rhs(kU, 12)};
    PresolveModel *pm = small_mip::build(env.get(), implied_model(rows));
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(presolve_two_row_implied_rows(pm, env.get()), 0);
    EXPECT_GE(pm->row_len[0], 0);
    EXPECT_GE(pm->row_len[1], 0);
    EXPECT_LT(pm->row_len[2], 0);
    EXPECT_LT(pm->row_len[3], 0);
    small_mip::expect_consistent(pm);
    presolve_model_free(env.get(), &pm);
}

TEST(TwoRowImpliedRows, AllocationFailures) {
    small_mip::allocation_sweep(implied_model({kA, kB, kU}), [](Env *env, PresolveModel *pm) {
        const int rc = presolve_two_row_implied_rows(pm, env);
        // Nothing is removed before the arrays are there.
        if (rc != 0) {
            EXPECT_EQ(pm->counts.rows_removed, 0);
        }
        return rc;
    });
}

}  // namespace
