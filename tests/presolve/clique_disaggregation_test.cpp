// Disaggregation of switch rows whose switches are bound together by a
// clique row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "presolve/cliques/clique_disaggregation.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

// Whether the point x satisfies every live row of the working model
// (columns beyond x's size are not looked at: the pass adds none).
bool feasible(const PresolveModel *pm, const std::vector<double> &x) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0) continue;
        double act = 0.0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) act += e->value * x[size_t(e->column)];
        const double gap = act - pm->row_rhs[r];
        if (pm->row_sense[r] == '<' ? gap > 1e-9 : std::fabs(gap) > 1e-9) return false;
    }
    return true;
}

// The points of the box of m that the tests compare: binary and integer
// columns at each integer value, continuous ones at their bounds, the
// midpoint and a quarter of the way up.
std::vector<std::vector<double>> grid(const Model &m) {
    std::vector<std::vector<double>> points{{}};
    for (size_t j = 0; j < m.lb.size(); j++) {
        std::vector<double> values;
        if (m.types[j] == 'C') {
            const double lb = m.lb[j], ub = m.ub[j];
            values = {lb, lb + 0.25 * (ub - lb), 0.5 * (lb + ub), ub};
        } else {
            for (double v = m.lb[j]; v <= m.ub[j]; v += 1.0) values.push_back(v);
        }
        std::vector<std::vector<double>> next;
        for (const std::vector<double> &p : points)
            for (double v : values) {
                next.push_back(p);
                next.back().push_back(v);
            }
        points = next;
    }
    return points;
}

// The pass must leave the set of points of the box unchanged: a point is
// feasible after it exactly when it was before.
void expect_same_points(const Model &m, const PresolveModel *after, Env *env) {
    PresolveModel *before = small_mip::build(env, m);
    ASSERT_NE(before, nullptr);
    int64_t feasible_points = 0;
    for (const std::vector<double> &x : grid(m)) {
        const bool was = feasible(before, x);
        feasible_points += was ? 1 : 0;
        ASSERT_EQ(was, feasible(after, x)) << "point " << ::testing::PrintToString(x);
    }
    EXPECT_GT(feasible_points, 0);
    presolve_model_free(env, &before);
}

// k switch rows over binaries b_1 .. b_k (columns 2 .. k + 1) and two
// continuous columns x in [0, 4] (column 0) and y in [0, 3] (column 1),
// with a clique row over the binaries (row k, sense clique_sense).
// positive: row i reads x + y + 7 b_i <= 7 (b_i = 1 forces x = y = 0);
// otherwise x + y - 7 b_i <= 0 (b_i = 0 forces them), and the clique row
// is written over the complements, -sum b_i <= 1 - k.
Model switch_group(int32_t k, bool positive, char clique_sense = '<') {
    Model m{{0, 0}, {4, 3}, {0, 0}, "CC", "", {}, {}};
    for (int32_t i = 0; i < k; i++) {
        const int32_t b = 2 + i;
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.obj.push_back(0);
        m.types += "B";
        m.sense += "<";
        m.rhs.push_back(positive ? 7 : 0);
        m.entries.push_back({i, 0, 1});
        m.entries.push_back({i, 1, 1});
        m.entries.push_back({i, b, positive ? 7.0 : -7.0});
    }
    m.sense += clique_sense;
    m.rhs.push_back(positive ? 1 : 1 - k);
    for (int32_t i = 0; i < k; i++) m.entries.push_back({k, 2 + i, positive ? 1.0 : -1.0});
    return m;
}

// The live entries of row r as (column, value), in column order.
std::vector<std::pair<int32_t, double>> row_entries(const PresolveModel *pm, int32_t r) {
    std::vector<std::pair<int32_t, double>> out;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) out.push_back({e->column, e->value});
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CliqueDisaggregation, Cases) {
    struct Case {
        const char *what;
        Model model;
        int32_t threshold;
        // The rows the pass adds, in order, with their entries by column.
        std::vector<std::pair<std::vector<std::pair<int32_t, double>>, double>> added;
    };
    // Equality clique b1 + b2 = 1 (columns 2 and 3): b_i = 1 forces x = 0
    // (rows 0, 1), b_i = 0 forces y = 0 (rows 2, 3).  Both sides of the
    // equality are cliques, one over the binaries and one over their
    // complements.
    const Model both_sides{{0, 0, 0, 0},
                           {4, 3, 1, 1},
                           {0, 0, 0, 0},
                           "CCBB",
                           "<<<<=",
                           {4, 4, 0, 0, 1},
                           {{0, 0, 1},
                            {0, 2, 4},
                            {1, 0, 1},
                            {1, 3, 4},
                            {2, 1, 1},
                            {2, 2, -3},
                            {3, 1, 1},
                            {3, 3, -3},
                            {4, 2, 1},
                            {4, 3, 1}}};
    Model one_side = both_sides;  // b1 + b2 <= 1: only the binaries form a clique
    one_side.sense[4] = '<';
    // -x + 4 b_i <= 0: b_i = 1 forces x to its upper bound 4.
    Model at_upper{{0, 0, 0}, {4, 1, 1}, {0, 0, 0}, "CBB", "<<<", {0, 0, 1},
                   {{0, 0, -1}, {0, 1, 4}, {1, 0, -1}, {1, 2, 4}, {2, 1, 1}, {2, 2, 1}}};
    Model no_clique = switch_group(2, true);  // b1 + b2 <= 2 lets both force
    no_clique.rhs[2] = 2;
    Model weak_switch = switch_group(2, true);  // 6 b_i leaves x + y room to move
    weak_switch.entries[2].value = 6;
    weak_switch.entries[5].value = 6;
    weak_switch.rhs[0] = weak_switch.rhs[1] = 6;
    Model fixed_switch = switch_group(2, true);  // b2 fixed at 0 is no binary
    fixed_switch.ub[3] = 0;
    // b_i = 1 forces the binary x to 1 (rows 0, 1); rows 2 and 3 hold x with
    // a stored zero where their slack is 0, and the clique row x + b1 + b2
    // <= 1 holds x and both switches.  A zero entry is no entry: it makes
    // x no switch of rows 2 and 3 and gives it no sign there, so x gets one
    // row over b1 and b2 and keeps its zero entries.
    const Model zero_switch{{0, 0, 0, 0},
                            {1, 1, 1, 1e-7},
                            {0, 0, 0, 0},
                            "BBBC",
                            "<<<<<",
                            {1, 1, 0, 0, 1},
                            {{0, 0, -1},
                             {0, 1, 2},
                             {1, 0, -1},
                             {1, 2, 2},
                             {2, 0, 0.0},
                             {2, 3, 1},
                             {3, 0, 0.0},
                             {3, 3, 1},
                             {4, 0, 1},
                             {4, 1, 1},
                             {4, 2, 1}}};
    // w in [0, 5] (column 4) with stored zeros in both switch rows: the
    // switches do not hold it, so it must not be tied to them.
    Model zero_column = switch_group(2, true);
    zero_column.lb.push_back(0);
    zero_column.ub.push_back(5);
    zero_column.obj.push_back(0);
    zero_column.types += "C";
    zero_column.entries.push_back({0, 4, 0.0});
    zero_column.entries.push_back({1, 4, 0.0});
    const Case cases[] = {
        {"switches forcing at 1",
         switch_group(2, true),
         2,
         {{{{0, 1}, {2, 4}, {3, 4}}, 4}, {{{1, 1}, {2, 3}, {3, 3}}, 3}}},
        {"switches forcing at 0",
         switch_group(2, false),
         2,
         {{{{0, 1}, {2, -4}, {3, -4}}, -4}, {{{1, 1}, {2, -3}, {3, -3}}, -3}}},
        {"a column pushed to its upper bound", at_upper, 2, {{{{0, -1}, {1, 4}, {2, 4}}, 0}}},
        {"an equality clique row is read from both sides",
         both_sides,
         2,
         {{{{1, 1}, {2, -3}, {3, -3}}, -3}, {{{0, 1}, {2, 4}, {3, 4}}, 4}}},
        {"an inequality clique row from its minimum side only",
         one_side,
         2,
         {{{{0, 1}, {2, 4}, {3, 4}}, 4}}},
        {"four shared rows stay below a threshold of five", switch_group(4, true), 5, {}},
        {"five shared rows meet it",
         switch_group(5, true),
         5,
         {{{{0, 1}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}}, 4},
          {{{1, 1}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}, 3}}},
        {"no clique between the switches", no_clique, 2, {}},
        {"a switch short of the slack", weak_switch, 2, {}},
        {"a fixed binary is no switch", fixed_switch, 2, {}},
        {"a column held by stored zeros stays out",
         zero_column,
         2,
         {{{{0, 1}, {2, 4}, {3, 4}}, 4}, {{{1, 1}, {2, 3}, {3, 3}}, 3}}},
        {"a stored zero is no entry",
         zero_switch,
         2,
         {{{{0, -1}, {1, 1}, {2, 1}}, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        env.get()->pv.KEST_PAR_PRESMARTDISAGG = c.threshold;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        const int32_t rows = pm->num_rows;
        ASSERT_EQ(presolve_clique_disaggregate(pm, env.get()), 0);
        ASSERT_EQ(pm->num_rows - rows, int32_t(c.added.size()));
        for (size_t k = 0; k < c.added.size(); k++) {
            const int32_t r = rows + int32_t(k);
            EXPECT_EQ(pm->row_sense[r], '<');
            EXPECT_DOUBLE_EQ(pm->row_rhs[r], c.added[k].second) << "new row " << k;
            EXPECT_EQ(row_entries(pm, r), c.added[k].first) << "new row " << k;
            // The new rows' activities are current.
            EXPECT_EQ(pm->row_min_inf[r], 0);
            EXPECT_EQ(pm->row_max_inf[r], 0);
        }
        if (c.added.empty()) {
            for (int32_t r = 0; r < rows; r++)
                EXPECT_EQ(pm->row_len[r], int32_t(row_entries(pm, r).size()));
        }
        expect_same_points(c.model, pm, env.get());
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// x leaves the switch rows it was taken from, their right-hand sides
// take its bound's share, and their activities follow.
TEST(CliqueDisaggregation, SwitchRowsLoseTheColumn) {
    presolve_test::BudgetEnv env;
    env.get()->pv.KEST_PAR_PRESMARTDISAGG = 2;
    // x in [1, 4]: x + y + 6 b_q <= 7 still forces x and y down.
    Model m = switch_group(2, true);
    m.lb[0] = 1;
    m.entries[2].value = m.entries[5].value = 6;
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(presolve_clique_disaggregate(pm, env.get()), 0);
    ASSERT_EQ(pm->num_rows, 5);
    // x + 3 b1 + 3 b2 <= 4 and y + 3 b1 + 3 b2 <= 3.
    EXPECT_EQ(row_entries(pm, 3), (std::vector<std::pair<int32_t, double>>{{0, 1}, {2, 3}, {3, 3}}));
    for (int32_t q = 0; q < 2; q++) {
        SCOPED_TRACE(q);
        EXPECT_EQ(small_mip::coef(pm, q, 0), 0.0);
        EXPECT_EQ(small_mip::coef(pm, q, 1), 0.0);
        EXPECT_DOUBLE_EQ(pm->row_rhs[q], 6.0);  // 6 b_q <= 7 - 1
        // Minimum 0 and maximum 6 less the right-hand side.
        EXPECT_DOUBLE_EQ(pm->row_min_gap[q], -6.0);
        EXPECT_DOUBLE_EQ(pm->row_max_gap[q], 0.0);
    }
    expect_same_points(m, pm, env.get());
    small_mip::expect_consistent(pm);
    presolve_model_free(env.get(), &pm);
}

// Leaves only the first `keep` nodes in the free list, so that the pass
// must allocate a node block after that many insertions (the nodes cut off
// stay in their blocks, which the model frees).
void shorten_free_list(PresolveModel *pm, int64_t keep) {
    if (keep >= pm->nodes.free_count) return;
    if (keep == 0) {
        pm->nodes.free_head = nullptr;
    } else {
        PresolveNode *last = pm->nodes.free_head;
        for (int64_t k = 1; k < keep; k++) last = last->next_in_col;
        last->next_in_col = nullptr;
    }
    pm->nodes.free_count = keep;
}

// Allocation k fails for k = 0, 1, ... until the pass succeeds, with the
// free list cut short so that the failure can also fall on a node block
// while a new row is being filled: every failure is 10001 and leaves the
// linked form consistent and the points of the box as they were.
TEST(CliqueDisaggregation, AllocationFailures) {
    struct Sweep {
        const char *what;
        Model model;
        int32_t added;  // rows the pass adds when nothing fails
    };
    // -x + 3 b_i <= -1 with x in [1, 4]: b_i = 1 forces x up to 4, and the
    // new row -x + 3 b1 + 3 b2 <= -1 has a right-hand side of its own.
    const Model raised{{1, 0, 0}, {4, 1, 1}, {0, 0, 0}, "CBB", "<<<", {-1, -1, 1},
                       {{0, 0, -1}, {0, 1, 3}, {1, 0, -1}, {1, 2, 3}, {2, 1, 1}, {2, 2, 1}}};
    const Sweep sweeps[] = {{"at one", switch_group(3, true), 2},
                            {"at zero", switch_group(3, false), 2},
                            {"raised lower bound", raised, 1}};
    for (const Sweep &sw : sweeps)
        for (int64_t free_nodes : {-1, 0, 1, 2, 3, 5}) {
            SCOPED_TRACE(std::string(sw.what) + ", free nodes " + std::to_string(free_nodes));
            const Model &m = sw.model;
            for (long k = 0;; k++) {
                presolve_test::BudgetEnv env;
                env.get()->pv.KEST_PAR_PRESMARTDISAGG = 2;
                PresolveModel *pm = small_mip::build(env.get(), m);
                ASSERT_NE(pm, nullptr);
                if (free_nodes >= 0) shorten_free_list(pm, free_nodes);
                env.fail_after(k);
                const int rc = presolve_clique_disaggregate(pm, env.get());
                env.never_fail();
                expect_same_points(m, pm, env.get());
                small_mip::expect_consistent(pm);
                const int32_t rows = pm->num_rows;
                presolve_model_free(env.get(), &pm);
                if (rc == 0) {
                    EXPECT_EQ(rows, int32_t(m.rhs.size()) + sw.added);
                    break;
                }
                ASSERT_EQ(rc, 10001) << "allocation " << k;
                ASSERT_LT(k, 10000) << "the pass never succeeds";
            }
        }
}

}  // namespace
