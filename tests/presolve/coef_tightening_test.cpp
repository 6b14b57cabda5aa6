// Coefficient tightening and row strengthening of the main presolve loop:
// known rewrites of small rows, the activity data and the linked form
// after them, random small models whose rows must keep their integral
// points, and an allocation-failure sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "presolve/kernel/row_activity.h"
#include "presolve/mip/coef_tightening.h"
#include "small_mip_model.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

constexpr double INF = 1e30;

// Has to run before the pass: one case below sets its excess to 5e-7, which is left alone only
// because the tolerance here is 1e-6.
void defaults(Env *env) {
    env->pv.FeasibilityTol = 1e-6;
    env->pv.KEST_PAR_PREPOWER = 0;
}

// The activity data match a recomputation from scratch.
void expect_activity_current(Env *env, PresolveModel *pm) {
    // The recomputation writes into the same arrays the passes maintain, so the maintained values
    // are copied out first. Afterwards pm holds the fresh values, and a second call would no
    // longer see what the pass had left behind.
    const int32_t m = pm->num_rows;
    const std::vector<double> max_gap(pm->row_max_gap, pm->row_max_gap + m),
        min_gap(pm->row_min_gap, pm->row_min_gap + m);
    const std::vector<int32_t> max_inf(pm->row_max_inf, pm->row_max_inf + m),
        min_inf(pm->row_min_inf, pm->row_min_inf + m);
    presolve_compute_row_activity(pm, env, 0, nullptr);
    for (int32_t r = 0; r < m; r++) {
        // A negative length marks a removed row, whose activity data no longer matter. A row of
        // length 0 is still live and is compared.
        if (pm->row_len[r] < 0) continue;
        EXPECT_EQ(max_inf[size_t(r)], pm->row_max_inf[r]) << "row " << r;
        EXPECT_EQ(min_inf[size_t(r)], pm->row_min_inf[r]) << "row " << r;
        // With an infinite contribution the gap is not compared, only the count of infinite
        // contributions.
        if (pm->row_max_inf[r] == 0) {
            EXPECT_NEAR(max_gap[size_t(r)], pm->row_max_gap[r], 1e-9) << "row " << r;
        }
        if (pm->row_min_inf[r] == 0) {
            EXPECT_NEAR(min_gap[size_t(r)], pm->row_min_gap[r], 1e-9) << "row " << r;
        }
    }
}

struct Coef {
    int32_t col;
    double value;
};

// Row 0 of the model after the pass: coefficients (0 for an entry that is
// gone) and right-hand side.
struct Want {
    // Columns not listed in coefs go unchecked, so a case names each column it cares about,
    // unchanged ones included.
    std::vector<Coef> coefs;
    double rhs;
    int32_t coef_changes;
};

void expect_row0(const PresolveModel *pm, const Want &w) {
    for (const Coef &c : w.coefs)
        EXPECT_NEAR(small_mip::coef(pm, 0, c.col), c.value, 1e-9) << "column " << c.col;
    EXPECT_NEAR(pm->row_rhs[0], w.rhs, 1e-9);
    // This is not a count of changed coefficients: the strengthening cases expect 1 even where all
    // three entries of the row change.
    EXPECT_EQ(pm->counts.coef_changes, w.coef_changes);
}

TEST(TightenCoefs, KnownRows) {
    struct Case {
        const char *what;
        Model model;
        Want want;
    };
    // For x + 5y <= 5 with x <= 3 the largest activity is 3 + 5 = 8, an excess of 3 over the
    // right-hand side. The coefficient 5 drops to 3 and the right-hand side falls by (5 - 3) * 1
    // to 3: y = 1 still forces x <= 0, and y = 0 leaves x <= 3, which its bound gives anyway. A
    // negative coefficient uses the lower bound instead: x - 1000y <= -995 with y >= 1 peaks at 10
    // - 1000 = -990, excess 5, so the coefficient becomes -5 and the right-hand side -995 + 995 *
    // 1 = 0. In the 2e10 cases a zero bound means the right-hand side does not move at all.
    const Case cases[] = {
        {"x + 5y <= 5 with y binary: y's coefficient becomes the excess 3",
         {{0, 0}, {3, 1}, {0, 0}, "CB", "<", {5}, {{0, 0, 1}, {0, 1, 5}}},
         {{{0, 1}, {1, 3}}, 3, 1}},
        {"x + 5y <= 10 with y integer in [0, 2]",
         {{0, 0}, {3, 2}, {0, 0}, "CI", "<", {10}, {{0, 0, 1}, {0, 1, 5}}},
         {{{0, 1}, {1, 3}}, 6, 1}},
        {"with y in [0, 3] the excess 8 exceeds the coefficient",
         {{0, 0}, {3, 3}, {0, 0}, "CI", "<", {10}, {{0, 0, 1}, {0, 1, 5}}},
         {{{0, 1}, {1, 5}}, 10, 0}},
        {"a big-M row: x - 1000 z <= 0 with x in [0, 10]",
         {{0, 0}, {10, 1}, {0, 0}, "CB", "<", {0}, {{0, 0, 1}, {0, 1, -1000}}},
         {{{0, 1}, {1, -10}}, 0, 1}},
        {"a negative coefficient on a column with lower bound 1",
         {{0, 1}, {10, 2}, {0, 0}, "CI", "<", {-995}, {{0, 0, 1}, {0, 1, -1000}}},
         {{{0, 1}, {1, -5}}, 0, 1}},
        {"an infinite largest activity leaves the row alone",
         {{0, 0}, {INF, 1}, {0, 0}, "CB", "<", {5}, {{0, 0, 1}, {0, 1, 5}}},
         {{{0, 1}, {1, 5}}, 5, 0}},
        {"an excess below the feasibility tolerance leaves the row alone",
         {{0, 0}, {3, 1}, {0, 0}, "CB", "<", {8 - 5e-7}, {{0, 0, 1}, {0, 1, 5}}},
         {{{0, 1}, {1, 5}}, 8 - 5e-7, 0}},
        {"continuous columns are left alone",
         {{0, 0}, {3, 1}, {0, 0}, "CC", "<", {5}, {{0, 0, 1}, {0, 1, 5}}},
         {{{0, 1}, {1, 5}}, 5, 0}},
        {"equality rows are left alone",
         {{0, 0}, {3, 1}, {0, 0}, "CB", "=", {5}, {{0, 0, 1}, {0, 1, 5}}},
         {{{0, 1}, {1, 5}}, 5, 0}},
        {"an integer column with a fractional upper bound is left alone",
         {{0, 0}, {3, 1.5}, {0, 0}, "CI", "<", {5}, {{0, 0, 1}, {0, 1, 5}}},
         {{{0, 1}, {1, 5}}, 5, 0}},
        {"a coefficient of 2e10 on a column with upper bound 0 is tightened",
         {{0, -1}, {3, 0}, {0, 0}, "CI", "<", {1}, {{0, 0, 1}, {0, 1, 2e10}}},
         {{{0, 1}, {1, 2}}, 1, 1}},
        {"with a nonzero upper bound it is left alone",
         {{0, 0}, {3, 1}, {0, 0}, "CB", "<", {2e10 + 1}, {{0, 0, 1}, {0, 1, 2e10}}},
         {{{0, 1}, {1, 2e10}}, 2e10 + 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        // The result is at least 1 even for rows left alone, so it does not tell whether something
        // changed; counts.coef_changes does.
        EXPECT_GE(presolve_tighten_coefs(pm, env.get()), 1);
        expect_row0(pm, c.want);
        expect_activity_current(env.get(), pm);
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(StrengthenRows, KnownRows) {
    struct Case {
        const char *what;
        Model model;
        Want want;
        int32_t row_len;
    };
    // Over binaries, x1 + x2 + 5 x3 <= 5 and x1 + x2 + 2 x3 <= 2 admit the same points: x3 = 1
    // excludes the others, x3 = 0 allows both. In 2 x1 + 2 x2 + 0.1 x3 <= 3 only x1 = x2 = 1 is
    // cut off, since 2 + 0.1 still fits, so x3 plays no part and x1 + x2 <= 1 remains. The row
    // emptied by the third case keeps length 0 and right-hand side 0; it is not marked as removed.
    const Case cases[] = {
        {"x1 + x2 + 5 x3 <= 5 over binaries",
         {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, "BBB", "<", {5}, {{0, 0, 1}, {0, 1, 1}, {0, 2, 5}}},
         {{{0, 1}, {1, 1}, {2, 2}}, 2, 1},
         3},
        {"a continuous entry that the rounding drops leaves the row",
         {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, "BBC", "<", {3}, {{0, 0, 2}, {0, 1, 2}, {0, 2, 0.1}}},
         {{{0, 1}, {1, 1}, {2, 0}}, 1, 1},
         2},
        {"a row that can never be violated is left empty",
         {{0, 0}, {1, 1}, {0, 0}, "BB", "<", {2}, {{0, 0, 1}, {0, 1, 1}}},
         {{{0, 0}, {1, 0}}, 0, 1},
         0},
        {"a row of continuous columns stays",
         {{0, 0}, {1, 1}, {0, 0}, "CC", "<", {3.5}, {{0, 0, 3}, {0, 1, 1}}},
         {{{0, 3}, {1, 1}}, 3.5, 0},
         2},
        {"an equality row stays",
         {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, "BBB", "=", {1}, {{0, 0, 1}, {0, 1, 1}, {0, 2, 5}}},
         {{{0, 1}, {1, 1}, {2, 5}}, 1, 0},
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        // Taken before the pass, because the check on the columns below needs the lengths from
        // before any entry was dropped.
        std::vector<int32_t> col_len(pm->col_len, pm->col_len + pm->num_cols);
        ASSERT_EQ(presolve_strengthen_rows(pm, env.get()), 0);
        expect_row0(pm, c.want);
        EXPECT_EQ(pm->row_len[0], c.row_len);
        // An entry that left the row left its column too.
        for (const Coef &k : c.want.coefs)
            EXPECT_EQ(pm->col_len[k.col], col_len[size_t(k.col)] - (k.value == 0.0 ? 1 : 0))
                << "column " << k.col;
        expect_activity_current(env.get(), pm);
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// ---- Random small models: every row keeps its integral points ----

uint64_t next(uint64_t *state) {
    *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of a generator modulo a power of two repeat after short periods, so only the
    // upper 31 bits are handed out.
    return *state >> 33;
}

// Both ends are included, and hi must not be below lo: hi = lo - 1 would make the modulus zero.
int pick(uint64_t *state, int lo, int hi) { return lo + int(next(state) % uint64_t(hi - lo + 1)); }

Model random_model(uint64_t *state) {
    Model m;
    const int n = pick(state, 2, 4), rows = pick(state, 1, 3);
    for (int j = 0; j < n; j++) {
        // Of five equally likely kinds, one gives a continuous column, two a binary and two a
        // general integer.
        const int kind = pick(state, 0, 4);
        const char type = kind == 0 ? 'C' : kind <= 2 ? 'B' : 'I';
        double lb = 0.0, ub = 1.0;
        if (type == 'I') {
            lb = double(pick(state, -1, 1));
            // The range is at least 1 wide, so for_each_point never divides by zero steps, and
            // finite, so that it can be enumerated.
            ub = lb + double(pick(state, 1, 3));
        } else if (type == 'C') {
            ub = double(pick(state, 1, 2));
        }
        m.lb.push_back(lb);
        m.ub.push_back(ub);
        m.obj.push_back(0.0);
        m.types.push_back(type);
    }
    for (int r = 0; r < rows; r++) {
        // Smallest and largest activity of the row over the column bounds, gathered while the
        // entries are drawn.
        double lo = 0.0, hi = 0.0;
        for (int j = 0; j < n; j++) {
            if (pick(state, 0, 3) == 0) continue;
            double a = double(pick(state, 1, 30)) / double(pick(state, 1, 3));
            if (pick(state, 0, 2) == 0) a = -a;
            m.entries.push_back({r, j, a});
            // A positive coefficient is smallest at the lower bound, a negative one at the upper
            // bound; the largest activity takes the opposite ends.
            lo += a * (a > 0 ? m.lb[size_t(j)] : m.ub[size_t(j)]);
            hi += a * (a > 0 ? m.ub[size_t(j)] : m.lb[size_t(j)]);
        }
        m.sense.push_back('<');
        // The right-hand side lies 1 to 99 percent of the way from lo to hi, so a row with entries
        // is neither redundant nor infeasible on the bounds alone. With lo = -3, hi = 7 and a draw
        // of 50 it is 2. A row that drew no entries gets 0.
        m.rhs.push_back(lo + (hi - lo) * double(pick(state, 1, 99)) / 100.0);
    }
    return m;
}

// Whether x satisfies every live row of pm (tol relative to the row's
// right-hand side).
bool satisfies(const PresolveModel *pm, const std::vector<double> &x, double tol) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0) continue;
        double sum = 0.0;
        // Entries with a negative column may still hang in the row's list and are passed over.
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) sum += e->value * x[size_t(e->column)];
        if (sum > pm->row_rhs[r] + tol * (1.0 + std::fabs(pm->row_rhs[r]))) return false;
    }
    return true;
}

// Recursion over the columns from j on, with x as shared storage: visit reads the full point from
// the caller's vector, which must have one element per column.
void for_each_point(const Model &m, std::vector<double> &x, size_t j,
                    const std::function<void()> &visit) {
    if (j == x.size()) {
        visit();
        return;
    }
    // Integer columns take each value in their range, continuous ones nine evenly spaced values,
    // ends included. Bounds [-1, 2] give three steps: -1, 0, 1, 2.
    const int steps = m.types[j] == 'C' ? 8 : int(m.ub[j] - m.lb[j]);
    for (int k = 0; k <= steps; k++) {
        // Multiplying before dividing keeps integer columns exact, as their width equals steps.
        x[j] = m.lb[j] + (m.ub[j] - m.lb[j]) * double(k) / double(steps);
        for_each_point(m, x, j + 1, visit);
    }
}

TEST(CoefTightening, RandomModelsKeepTheirIntegralPoints) {
    using Pass = std::function<void(PresolveModel *, Env *)>;
    // The lambdas return nothing because ASSERT_EQ may only be used in a void function. A failure
    // there leaves the lambda alone; the checks after the pass still run.
    const Pass passes[] = {
        [](PresolveModel *pm, Env *env) { presolve_tighten_coefs(pm, env); },
        [](PresolveModel *pm, Env *env) { ASSERT_EQ(presolve_strengthen_rows(pm, env), 0); },
    };
    // The state runs on from trial to trial, so a trial's model depends on the draws of those
    // before it and cannot be had by starting at its number.
    uint64_t state = 777;
    for (int trial = 0; trial < 300; trial++) {
        const Model m = random_model(&state);
        for (size_t p = 0; p < 2; p++) {
            SCOPED_TRACE("trial " + std::to_string(trial) + " pass " + std::to_string(p));
            presolve_test::BudgetEnv env_before, env_after;
            defaults(env_before.get());
            defaults(env_after.get());
            // Stays untouched by the pass and serves as the reference for the rewritten rows.
            PresolveModel *before = small_mip::build(env_before.get(), m);
            PresolveModel *after = small_mip::build(env_after.get(), m);
            ASSERT_NE(before, nullptr);
            ASSERT_NE(after, nullptr);
            passes[p](after, env_after.get());
            expect_activity_current(env_after.get(), after);
            std::vector<double> x(m.lb.size(), 0.0);
            for_each_point(m, x, 0, [&] {
                // No point may be lost. This direction alone would accept a pass that simply
                // emptied its rows, which is why the reverse is checked as well.
                if (satisfies(before, x, 1e-9)) {
                    ASSERT_TRUE(satisfies(after, x, 1e-9)) << "a point of the model is cut off";
                }
                // The tolerance for the old rows is wider because a rewrite can scale a row down:
                // halving 2 x1 + 2 x2 to x1 + x2 doubles any small violation when it is measured
                // in the old row.
                if (satisfies(after, x, 1e-9)) {
                    ASSERT_TRUE(satisfies(before, x, 1e-6)) << "the rows allow a new point";
                }
            });
            presolve_model_free(env_before.get(), &before);
            presolve_model_free(env_after.get(), &after);
        }
    }
}

TEST(StrengthenRows, AllocationFailures) {
    // Two rows to strengthen, one of them losing an entry.
    const Model m = {{0, 0, 0, 0},
                     {1, 1, 1, 1},
                     {0, 0, 0, 0},
                     "BBCB",
                     "<<",
                     {3, 5},
                     {{0, 0, 2}, {0, 1, 2}, {0, 2, 0.1}, {1, 0, 1}, {1, 1, 1}, {1, 3, 5}}};
    small_mip::allocation_sweep(m, [](Env *env, PresolveModel *pm) {
        defaults(env);
        // The result is kept until the activity data have been checked, so they are compared after
        // a failed run too, not just after a successful one.
        const int rc = presolve_strengthen_rows(pm, env);
        expect_activity_current(env, pm);
        return rc;
    });
}

}  // namespace
