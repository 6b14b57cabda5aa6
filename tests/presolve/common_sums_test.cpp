// Common signed sums replaced by new columns: which runs become patterns
// (long rows only, three or more entries of one magnitude, finite bounds,
// magnitudes not tiny), the new column's row and bounds, the extension to
// short rows that hold the whole pattern, the hand-over of rows left with
// one entry (which may prove infeasibility) and of equality rows left with
// two, and allocation failures.  Every rewritten model must give each old
// row the activity it had, with the new column at the value of its sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "presolve/sparsify/common_sums.h"
#include "runtime/work.h"
#include "small_mip_model.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

void defaults(Env *env) {
    env->pv.FeasibilityTol = 1e-6;
    env->pv.KEST_PAR_AGGMULTLIMIT = 1e14;
    env->pv.KEST_PAR_PREQSUBST = 1;
}

// num_rows rows, each the signed sum (signs over members 0 .. L-1) times
// the row's scale, plus `fillers` continuous columns with the distinct
// magnitudes 100 + k (no runs); members are integers in [0, 5], the rows
// '<' with right-hand side 1000.
Model long_rows(int num_rows, const std::vector<int> &signs, int fillers,
                const std::vector<double> &scales) {
    const int L = int(signs.size());
    Model m;
    for (int k = 0; k < L; k++) {
        m.lb.push_back(0.0);
        m.ub.push_back(5.0);
        m.obj.push_back(1.0);
        m.types += 'I';
    }
    for (int k = 0; k < fillers; k++) {
        m.lb.push_back(0.0);
        m.ub.push_back(10.0);
        m.obj.push_back(-1.0);
        m.types += 'C';
    }
    for (int i = 0; i < num_rows; i++) {
        const double scale = scales[size_t(i) % scales.size()];
        for (int k = 0; k < L; k++) m.entries.push_back({i, k, scale * signs[size_t(k)]});
        for (int k = 0; k < fillers; k++) m.entries.push_back({i, L + k, 100.0 + k});
        m.sense += '<';
        m.rhs.push_back(1000.0);
    }
    return m;
}

// Appends a row over the given (column, value) terms.
void add_row(Model &m, std::vector<std::pair<int, double>> terms, char sense, double rhs) {
    const int r = int(m.rhs.size());
    for (auto [c, v] : terms) m.entries.push_back({r, c, v});
    m.sense += sense;
    m.rhs.push_back(rhs);
}

const std::vector<int> kSigns{1, -1, 1, 1, -1, 1};

struct Working {
    presolve_test::BudgetEnv env;
    PresolveModel *pm = nullptr;
    explicit Working(const Model &m) {
        defaults(env.get());
        pm = small_mip::build(env.get(), m);
    }
    ~Working() { presolve_model_free(env.get(), &pm); }
};

// The activity of row r at the point x (one value per column of pm).
double activity(const PresolveModel *pm, int32_t r, const std::vector<double> &x) {
    double a = 0.0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) a += e->value * x[size_t(e->column)];
    return a;
}

// At a few points of the original box, with every new column at the value
// its defining row gives it, each original row keeps its activity and
// right-hand side, and every new row holds.
void expect_equivalent(const Model &m, const PresolveModel *pm) {
    const int32_t n0 = int32_t(m.lb.size()), m0 = int32_t(m.rhs.size());
    for (int point = 0; point < 4; point++) {
        SCOPED_TRACE("point " + std::to_string(point));
        std::vector<double> x(size_t(pm->num_cols), 0.0);
        for (int32_t j = 0; j < n0; j++)
            x[size_t(j)] = m.lb[size_t(j)] +
                           (m.ub[size_t(j)] - m.lb[size_t(j)]) * double((j * 7 + point * 3) % 5) / 4.0;
        // New row r defines its column y (coefficient -1) by the others.
        for (int32_t r = m0; r < pm->num_rows; r++) {
            int32_t y = -1;
            double sum = 0.0;
            for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
                if (e->column < 0) continue;
                if (e->column >= n0) {
                    EXPECT_EQ(e->value, -1.0);
                    y = e->column;
                } else {
                    sum += e->value * x[size_t(e->column)];
                }
            }
            if (y < 0) continue;
            x[size_t(y)] = sum;
            EXPECT_GE(sum, pm->col_lb[y] - 1e-9);
            EXPECT_LE(sum, pm->col_ub[y] + 1e-9);
        }
        for (int32_t r = 0; r < m0; r++) {
            if (pm->row_len[r] < 0) continue;
            double a = 0.0;
            for (const Entry &e : m.entries)
                if (e.row == r) a += e.value * x[size_t(e.col)];
            EXPECT_NEAR(activity(pm, r, x), a, 1e-9) << "row " << r;
            EXPECT_EQ(pm->row_rhs[r], m.rhs[size_t(r)]) << "row " << r;
        }
        for (int32_t r = m0; r < pm->num_rows; r++) {
            if (pm->row_len[r] <= 0) continue;
            EXPECT_EQ(pm->row_sense[r], '=');
            EXPECT_NEAR(activity(pm, r, x), pm->row_rhs[r], 1e-9);
        }
    }
}

// The members of the new row m0 + p with their coefficients.
std::vector<std::pair<int32_t, double>> new_row(const PresolveModel *pm, int32_t row,
                                                int32_t n0) {
    std::vector<std::pair<int32_t, double>> out;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0 && e->column < n0) out.push_back({e->column, e->value});
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CommonSums, PatternsFoundAndReplaced) {
    struct Case {
        const char *what;
        Model model;
        int new_cols;                 // columns (and rows) the pass adds
        std::vector<int32_t> members;  // of the first new row
        double y_lb, y_ub;
    };
    Model inf_member = long_rows(30, kSigns, 30, {2.0, -5.0});
    inf_member.ub[5] = 1e30;
    const Case cases[] = {
        {"scales 2 and -5 make one pattern", long_rows(30, kSigns, 30, {2.0, -5.0}), 1,
         {0, 1, 2, 3, 4, 5}, -10.0, 20.0},
        {"rows of 32 entries leave the core empty", long_rows(30, kSigns, 26, {2.0}), 0, {}, 0, 0},
        {"too few rows for a saving of 48", long_rows(10, kSigns, 30, {2.0}), 0, {}, 0, 0},
        {"a member with an infinite bound is left out", inf_member, 1, {0, 1, 2, 3, 4}, -10.0,
         15.0},
        {"magnitudes below 1e-7 are not looked at", long_rows(30, kSigns, 30, {1e-8}), 0, {}, 0,
         0},
        {"runs of two are not recorded", long_rows(60, {1, 1}, 40, {3.0}), 0, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Working run(c.model);
        ASSERT_NE(run.pm, nullptr);
        const int32_t n0 = run.pm->num_cols, m0 = run.pm->num_rows;
        ASSERT_EQ(0, presolve_extract_common_sums(run.env.get(), run.pm, nullptr));
        EXPECT_EQ(run.pm->num_cols, n0 + c.new_cols);
        EXPECT_EQ(run.pm->num_rows, m0 + c.new_cols);
        small_mip::expect_consistent(run.pm);
        expect_equivalent(c.model, run.pm);
        if (c.new_cols == 0) continue;
        std::vector<int32_t> members;
        for (auto [col, v] : new_row(run.pm, m0, n0)) members.push_back(col);
        EXPECT_EQ(members, c.members);
        EXPECT_EQ(run.pm->col_lb[n0], c.y_lb);
        EXPECT_EQ(run.pm->col_ub[n0], c.y_ub);
        EXPECT_EQ(run.pm->col_type[n0], 'C');
        // Every long row now holds y in place of the members.
        for (int32_t r = 0; r < m0; r++) {
            EXPECT_EQ(small_mip::coef(run.pm, r, 0), 0.0) << "row " << r;
            const double scale = c.model.entries[size_t(r) * 36].value;
            EXPECT_EQ(small_mip::coef(run.pm, r, n0), scale) << "row " << r;
        }
    }
}

TEST(CommonSums, ShortRowsHoldingThePattern) {
    // Rows 30 and 31 hold all six members at scale 3 and -1 (with two
    // fillers), row 32 only five of them, row 33 the members with one
    // magnitude off by 1e-6.
    Model m = long_rows(30, kSigns, 30, {2.0});
    add_row(m, {{0, 3}, {1, -3}, {2, 3}, {3, 3}, {4, -3}, {5, 3}, {6, 1}, {7, 2}}, '<', 40);
    add_row(m, {{0, -1}, {1, 1}, {2, -1}, {3, -1}, {4, 1}, {5, -1}, {8, 1}}, '<', 7);
    add_row(m, {{0, 1}, {1, -1}, {2, 1}, {3, 1}, {4, -1}, {9, 1}}, '<', 9);
    add_row(m, {{0, 1}, {1, -1}, {2, 1}, {3, 1}, {4, -1}, {5, 1.000001}, {9, 1}}, '<', 9);
    Working run(m);
    ASSERT_NE(run.pm, nullptr);
    const int32_t n0 = run.pm->num_cols;
    ASSERT_EQ(0, presolve_extract_common_sums(run.env.get(), run.pm, nullptr));
    ASSERT_EQ(run.pm->num_cols, n0 + 1);
    EXPECT_EQ(small_mip::coef(run.pm, 30, n0), 3.0);
    EXPECT_EQ(small_mip::coef(run.pm, 30, 0), 0.0);
    EXPECT_EQ(small_mip::coef(run.pm, 31, n0), -1.0);
    EXPECT_EQ(small_mip::coef(run.pm, 32, n0), 0.0);
    EXPECT_EQ(small_mip::coef(run.pm, 32, 0), 1.0);
    EXPECT_EQ(small_mip::coef(run.pm, 33, n0), 0.0);
    small_mip::expect_consistent(run.pm);
    expect_equivalent(m, run.pm);
}

TEST(CommonSums, RowsLeftShortAreHandedOn) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, double>> terms;
        char sense;
        double rhs;
        int result;
    };
    // The sum ranges over [-10, 20].
    const Case cases[] = {
        {"one entry left: a bound of y", {{0, 1}, {1, -1}, {2, 1}, {3, 1}, {4, -1}, {5, 1}}, '<',
         12, 0},
        {"one entry left: beyond y's range",
         {{0, 1}, {1, -1}, {2, 1}, {3, 1}, {4, -1}, {5, 1}}, '<', -11, 3},
        {"equality left with two entries",
         {{0, 2}, {1, -2}, {2, 2}, {3, 2}, {4, -2}, {5, 2}, {6, 1}}, '=', 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Model m = long_rows(30, kSigns, 30, {2.0});
        add_row(m, c.terms, c.sense, c.rhs);
        Working run(m);
        ASSERT_NE(run.pm, nullptr);
        const int32_t n0 = run.pm->num_cols;
        EXPECT_EQ(c.result, presolve_extract_common_sums(run.env.get(), run.pm, nullptr));
        ASSERT_EQ(run.pm->num_cols, n0 + 1);
        small_mip::expect_consistent(run.pm);
        if (c.result != 0) continue;
        // The short row is gone: a bound of y, or y aggregated with the filler.
        EXPECT_LT(run.pm->row_len[30], 0);
        if (c.sense == '<') {
            EXPECT_EQ(run.pm->col_ub[n0], 12.0);
        }
    }
}

TEST(CommonSums, SpentTimerEndsThePassQuietly) {
    Working run(long_rows(30, kSigns, 30, {2.0}));
    ASSERT_NE(run.pm, nullptr);
    const int32_t n0 = run.pm->num_cols;
    const int64_t nnz = run.pm->num_nonzeros;
    Timer timer;
    timer_init(&timer, 0);
    timer_set_limit(&timer, -1.0);  // reached at once
    EXPECT_EQ(0, presolve_extract_common_sums(run.env.get(), run.pm, &timer));
    EXPECT_EQ(run.pm->num_cols, n0);
    EXPECT_EQ(run.pm->num_nonzeros, nnz);
}

TEST(CommonSums, AllocationFailures) {
    Model m = long_rows(30, kSigns, 30, {2.0, -5.0});
    add_row(m, {{0, 1}, {1, -1}, {2, 1}, {3, 1}, {4, -1}, {5, 1}}, '<', 12);
    add_row(m, {{0, 2}, {1, -2}, {2, 2}, {3, 2}, {4, -2}, {5, 2}, {6, 1}}, '=', 4);
    small_mip::allocation_sweep(m, [](Env *env, PresolveModel *pm) {
        defaults(env);
        const int32_t n0 = pm->num_cols;
        const int rc = presolve_extract_common_sums(env, pm, nullptr);
        // A failure leaves every pattern applied in full or not at all.
        for (int32_t y = n0; y < pm->num_cols; y++)
            if (pm->col_len[y] > 0) {
                EXPECT_EQ(pm->row_len[pm->num_rows - pm->num_cols + y], 7);
            }
        return rc;
    });
}

}  // namespace
