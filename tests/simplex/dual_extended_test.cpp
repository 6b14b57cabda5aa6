// The dual simplex run by the same templates in the double and in the
// extended-precision build on hand-loaded workspaces: both builds reach
// the proven optima, take the same path where the arithmetic cannot tell
// them apart (the ratio test with its bound flips, the pivots, the
// reduced-cost refresh), and the extended build's residuals are no worse
// on an ill-conditioned basis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "simplex/dual_fixture.h"

namespace {

const double INF = LP_INF;

struct ExtCase {
    const char *name;
    TestLp lp;
    double optimum;
};

std::vector<ExtCase> path_cases() {
    std::vector<ExtCase> cases;
    // Boxed columns against one row: the ratio test passes breakpoints by
    // bound flips before it pivots.
    cases.push_back({"bound flips",
                     make_lp({-1, -2, -3, -4, -5}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1},
                             {{1, 1, 1, 1, 1}}, {-INF}, {2.5}),
                     -10.5});
    // Two rows of boxed columns: flips and pivots on both rows.
    cases.push_back({"flips on two rows",
                     make_lp({-3, -1, -4, -2}, {0, 0, 0, 0}, {2, 3, 1, 2},
                             {{1, 1, 2, 1}, {2, 1, 1, 3}}, {-INF, -INF}, {4, 6}),
                     -10.0});
    // Three rows of boxed columns: several pivots with flips between them.
    cases.push_back({"three rows of boxed columns",
                     make_lp({-5, -4, -3, -7}, {0, 0, 0, 0}, {2, 2, 2, 2},
                             {{2, 3, 1, 4}, {4, 1, 2, 3}, {3, 4, 2, 1}}, {-INF, -INF, -INF},
                             {12, 10, 8}),
                     -65.0 / 3.0});
    // Equality and greater-equal rows: pivots out of the slack basis.
    cases.push_back({"equality and greater-equal",
                     make_lp({1, 2, 3}, {0, 0, 0}, {INF, INF, INF}, {{1, 1, 1}, {1, -1, 0}},
                             {6, -2}, {6, INF}),
                     6.0});
    // Ranged row with costs pulling both ways.
    cases.push_back({"ranged row", make_lp({1, 1}, {0, 0}, {INF, INF}, {{1, 1}, {1, -1}},
                                           {2, -1}, {5, 1}),
                     2.0});
    // A free column, pushed into the basis before the iterations.
    cases.push_back({"free column", make_lp({1, 0}, {-INF, 0}, {INF, 10}, {{1, 1}, {1, -1}},
                                            {1, -3}, {INF, INF}),
                     -1.0});
    // Degenerate vertex: several rows through the optimum.
    cases.push_back({"degenerate",
                     make_lp({-1, -1}, {0, 0}, {INF, INF}, {{1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}},
                             {-INF, -INF, -INF, -INF, -INF}, {1, 1, 2, 3, 3}),
                     -2.0});
    {
        // max 3x + 2y, x + y <= 4, x + 3y <= 7, 0 <= x <= 3.
        TestLp lp = make_lp({3, 2}, {0, 0}, {3, INF}, {{1, 1}, {1, 3}}, {-INF, -INF}, {4, 7});
        lp.sense = -1.0;
        cases.push_back({"maximisation", lp, 11.0});
    }
    return cases;
}

// H x = b with the scaled Hilbert matrix H_ij = 360360 / (i + j - 1) and
// b = H x* for x* = (1, 2, ..., k); x >= 0, so x* is the only feasible
// point and the error of the returned point measures the accuracy of the
// basis solves.
TestLp hilbert_lp(int k, std::vector<double> *x_star) {
    std::vector<std::vector<double>> a(size_t(k), std::vector<double>(size_t(k), 0.0));
    std::vector<double> b(size_t(k), 0.0), c(size_t(k), 1.0), l(size_t(k), 0.0),
        u(size_t(k), INF);
    x_star->assign(size_t(k), 0.0);
    for (int j = 0; j < k; j++) (*x_star)[size_t(j)] = j + 1;
    for (int i = 0; i < k; i++)
        for (int j = 0; j < k; j++) {
            a[size_t(i)][size_t(j)] = 360360.0 / double(i + j + 1);
            b[size_t(i)] += a[size_t(i)][size_t(j)] * (*x_star)[size_t(j)];
        }
    return make_lp(c, l, u, a, b, b);
}

// What a run leaves behind, for the comparison of the two builds.
struct RunRecord {
    int status = 0;
    double iterations = 0;
    double objective = 0;
    std::vector<int32_t> var_status;
    std::vector<double> point;
    long double residual = 0;  // largest |b - A x - s| over the rows, in long double
};

RunRecord record(const DualBench &bench) {
    RunRecord r;
    const SimplexWork *sw = bench.sw;
    const int m = sw->lp.num_rows, n = sw->lp.num_cols;
    r.status = sw->status;
    r.iterations = sw->stats.iterations;
    r.objective = sw->lp.obj_sense * sw->run.objective;
    r.var_status.assign(sw->basis.status, sw->basis.status + n + m);
    r.point = bench.point();
    // Every value at full precision of its build: basic values as held,
    // nonbasic ones at their bounds.
    std::vector<long double> v(size_t(n + m), 0.0L);
    for (int j = 0; j < n + m; j++) {
        const int s = sw->basis.status[j];
        if (s >= 0)
            v[size_t(j)] = bench.basic_value(s);
        else if (s == NONBASIC_AT_UPPER || s == NONBASIC_WIDE_UPPER)
            v[size_t(j)] = sw->lp.ub[j];
        else if (s == NONBASIC_AT_LOWER || s == NONBASIC_WIDE_LOWER)
            v[size_t(j)] = sw->lp.lb[j];
    }
    std::vector<long double> act(size_t(m), 0.0L);
    for (int j = 0; j < n; j++)
        for (int64_t k = sw->lp.col_start[j]; k < sw->lp.col_start[j] + sw->lp.col_len[j]; k++)
            act[size_t(sw->lp.row_ind[k])] += (long double)sw->lp.values[k] * v[size_t(j)];
    for (int i = 0; i < m; i++) {
        if (sw->lp.rhs[i] >= 1e20) continue;
        const long double e = (long double)sw->lp.rhs[i] - act[size_t(i)] - v[size_t(n + i)];
        r.residual = std::max(r.residual, std::fabs(e));
    }
    return r;
}

// A run of the double build on its own bench, stopped after
// iteration_limit iterations.
void run_double(const TestLp &lp, RunRecord *rec, double iteration_limit = 1e100) {
    DualBench ref;
    ref.open();
    ASSERT_NO_FATAL_FAILURE(ref.load(lp, false));
    ref.sw->run.iteration_limit = iteration_limit;
    ASSERT_EQ(dual_simplex_run<double>(ref.model, &ref.wc, &ref.outcome, &ref.final_status), 0);
    *rec = record(ref);
    ref.close();
}

template <typename Real>
class DualExtendedRun : public ::testing::Test {
protected:
    DualBench b;
    void TearDown() override { b.close(); }

    static constexpr bool extended = std::is_same_v<Real, long double>;

    // Loads lp into a fresh bench in this build and runs the dual simplex.
    void run(const TestLp &lp, RunRecord *rec, double iteration_limit = 1e100) {
        b.close();
        b.open();
        ASSERT_NO_FATAL_FAILURE(b.load(lp, extended));
        b.sw->run.iteration_limit = iteration_limit;
        ASSERT_EQ(dual_simplex_run<Real>(b.model, &b.wc, &b.outcome, &b.final_status), 0);
        EXPECT_EQ(b.outcome, SIMPLEX_RUN_NONE);
        *rec = record(b);
    }

};

using RealTypes = ::testing::Types<double, long double>;
TYPED_TEST_SUITE(DualExtendedRun, RealTypes);

// Each build on its own: the proven optimum, checked on the LP itself.
TYPED_TEST(DualExtendedRun, ReachesProvenOptima) {
    for (const ExtCase &c : path_cases()) {
        SCOPED_TRACE(c.name);
        RunRecord rec;
        ASSERT_NO_FATAL_FAILURE(this->run(c.lp, &rec));
        ASSERT_NO_FATAL_FAILURE(this->b.expect_optimal(c.optimum));
        EXPECT_EQ(this->b.sw->extended, this->extended ? 1 : 0);
    }
}

// On these small well-scaled models every ratio, pivot and reduced cost
// is decided far from any tolerance, so each build must choose the same
// leaving rows, entering columns and bound flips as a double run (for the
// double build: the run repeats itself): the same iteration count and the
// same final statuses, and its rows hold at least as tightly.
TYPED_TEST(DualExtendedRun, TakesTheDoublePathOnWellScaledModels) {
    for (const ExtCase &c : path_cases()) {
        SCOPED_TRACE(c.name);
        RunRecord dbl;
        ASSERT_NO_FATAL_FAILURE(run_double(c.lp, &dbl));
        RunRecord ext;
        ASSERT_NO_FATAL_FAILURE(this->run(c.lp, &ext));
        EXPECT_EQ(ext.status, dbl.status);
        EXPECT_EQ(ext.iterations, dbl.iterations);
        EXPECT_EQ(ext.var_status, dbl.var_status);
        EXPECT_NEAR(ext.objective, dbl.objective, 1e-12 * std::max(1.0, std::fabs(c.optimum)));
        EXPECT_LE(ext.residual, std::max(dbl.residual, 1e-15L));
        // Stopped by an iteration limit after each number of iterations,
        // the builds stand on the same basis: every leaving row, entering
        // column and bound flip on the way agrees, not only the end.
        for (double k = 1; k < dbl.iterations; k++) {
            SCOPED_TRACE(k);
            RunRecord dbl_k;
            ASSERT_NO_FATAL_FAILURE(run_double(c.lp, &dbl_k, k));
            RunRecord mine_k;
            ASSERT_NO_FATAL_FAILURE(this->run(c.lp, &mine_k, k));
            EXPECT_EQ(mine_k.status, dbl_k.status);
            EXPECT_EQ(mine_k.iterations, dbl_k.iterations);
            EXPECT_EQ(mine_k.var_status, dbl_k.var_status);
        }
    }
}

// On the ill-conditioned Hilbert rows both builds find the unique point;
// the extended build's point is at least as close to it and its residual
// is no larger.
TYPED_TEST(DualExtendedRun, ExtendedResidualsNoWorseOnHilbertRows) {
    for (int k : {5, 7}) {
        SCOPED_TRACE(k);
        std::vector<double> x_star;
        const TestLp lp = hilbert_lp(k, &x_star);
        RunRecord dbl, mine;
        ASSERT_NO_FATAL_FAILURE(run_double(lp, &dbl));
        ASSERT_NO_FATAL_FAILURE(this->run(lp, &mine));
        ASSERT_EQ(mine.status, KSM_OPTIMAL);
        ASSERT_EQ(dbl.status, KSM_OPTIMAL);
        double err_dbl = 0, err_mine = 0;
        for (int j = 0; j < k; j++) {
            err_dbl = std::max(err_dbl, std::fabs(dbl.point[size_t(j)] - x_star[size_t(j)]));
            err_mine = std::max(err_mine, std::fabs(mine.point[size_t(j)] - x_star[size_t(j)]));
        }
        EXPECT_LE(err_mine, 1e-6 * k);
        if (this->extended) {
            EXPECT_LE(mine.residual, dbl.residual);
            EXPECT_LE(err_mine, err_dbl);
        }
    }
}

// The free-column push in each build: an '=' row with a right-hand side
// beyond 1e20 is reported once, and the slack bounds relaxed for the push
// are back whether the push finishes or a limit stops it at its first
// column.
TYPED_TEST(DualExtendedRun, FreeColumnPushRestoresRelaxedRowsOnEveryExit) {
    // z free in z + y <= 5; x = 1e20 and x' = 2e20 on two '=' rows.
    const TestLp lp = make_lp({1, -1, 0, 0}, {-INF, 0, 0, 0}, {INF, 10, INF, INF},
                              {{1, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, {-INF, 1e20, 2e20},
                              {5, 1e20, 2e20});
    for (double limit : {1e100, 0.0}) {
        SCOPED_TRACE(limit);
        this->b.log.clear();
        RunRecord rec;
        ASSERT_NO_FATAL_FAILURE(this->run(lp, &rec, limit));
        const SimplexWork *sw = this->b.sw;
        if (limit == 0.0) {
            EXPECT_EQ(rec.status, KSM_ITERATION_LIMIT);
        }
        for (int i = 0; i < sw->lp.num_rows; i++)
            EXPECT_EQ(sw->lp.lb[sw->lp.num_cols + i], 0.0) << "row " << i;
        const std::string line = "Warning: equalities with rhs larger than 1e+20\n";
        const size_t at = this->b.log.find(line);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) {
            EXPECT_EQ(this->b.log.find(line, at + 1), std::string::npos) << this->b.log;
        }
    }
}

}  // namespace
