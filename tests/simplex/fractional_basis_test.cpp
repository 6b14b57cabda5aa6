// Fractional basis tracking: the counts on a hand-made workspace, the
// bookkeeping of the modes, and runs of the primal simplex with tracking.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "simplex/basis_factor.h"
#include "simplex/fractional_basis.h"
#include "simplex/primal_fixture.h"
#include "simplex/primal_pricing.h"
#include "simplex/simplex_work.h"

namespace {

// A workspace with just what the counting reads: n columns of the given
// types, m basis positions holding head[k] with basic value xb[k]
// (relative to the lower bound), and an entering column.
struct CountBench {
    std::string types;
    std::vector<double> lb, ub, xb, scale, col_val;
    std::vector<int32_t> head, var_status, col_idx;
    BasisFactorT<double> factor{};
    SparseVectorT<double> col{};
    PrimalPricing pricing{};
    SimplexWork w{};

    CountBench(std::string t, std::vector<int32_t> h, std::vector<double> x)
        : types(std::move(t)), xb(std::move(x)), head(std::move(h)) {
        const int n = static_cast<int>(types.size());
        const int m = static_cast<int>(head.size());
        lb.assign(n + m, 0.0);
        ub.assign(n + m, 1e30);
        var_status.assign(n + m, -1);
        for (int k = 0; k < m; k++) var_status[head[k]] = k;
        factor.head = head.data();
        factor.dim = m;
        col = SparseVectorT<double>{0, nullptr, nullptr};
        w.lp.num_cols = n;
        w.lp.num_rows = m;
        w.lp.col_type = types.data();
        w.lp.lb = lb.data();
        w.lp.ub = ub.data();
        w.arrays_d.xb = xb.data();
        w.arrays_d.lu = &factor;
        w.basis.status = var_status.data();
        w.lp.inf_bound = 1e30;
        w.run.zero_tol = 1e-13;
        w.arrays_d.ftran_col = &col;
        w.pricing.primal_pricing = &pricing;
        w.status = 1;
        w.basis.leave_pos = -1;
        w.basis.leave_var = -1;
        pricing.pricing_stage = 2;
    }
    ~CountBench() {
        std::free(w.basis.int_basis_marks);
        intbasis_solutions_free(&w);
    }

    void set_column(std::vector<int32_t> idx, std::vector<double> val) {
        col_idx = std::move(idx);
        col_val = std::move(val);
        col.count = static_cast<int32_t>(col_idx.size());
        col.idx = col_idx.data();
        col.val = col_val.data();
    }
};

TEST(FractionalBasis, IntegralityTestOfBasicValues) {
    struct Case {
        const char *what;
        char type;
        double lb, scale, xb;
        int fractional;
    };
    const Case cases[] = {
        {"just below an integer", 'I', 0.0, 1.0, 2.999996, 0},
        {"further below", 'I', 0.0, 1.0, 2.99998, 1},
        {"exact", 'I', 0.0, 1.0, 3.0, 0},
        {"half", 'B', 0.0, 1.0, 0.5, 1},
        {"continuous", 'C', 0.0, 1.0, 0.5, 0},
        {"semi-integer", 'N', 0.0, 1.0, 1.25, 1},
        {"shifted by the lower bound", 'I', 2.0, 1.0, 0.5, 1},
        {"shifted to an integer", 'I', 1.5, 1.0, 0.5, 0},
        {"scaled to an integer", 'I', 0.0, 2.0, 1.5, 0},
        {"scaled to a fraction", 'I', 0.0, 2.0, 1.25, 1},
        {"negative fraction", 'I', -5.0, 1.0, 1.5, 1},
    };
    for (const Case &c : cases) {
        CountBench b(std::string(1, c.type), {0}, {c.xb});
        b.lb[0] = c.lb;
        b.scale = {c.scale};
        b.w.lp.col_scale = b.scale.data();
        b.w.basis.int_basis = 2;
        ASSERT_EQ(intbasis_count_all(&b.w), 0);
        EXPECT_EQ(b.w.basis.intbasis_frac, c.fractional) << c.what;
    }
    // A basic slack never counts, and modes 1 and below count nothing.
    CountBench slack("I", {1}, {0.5});
    slack.w.basis.int_basis = 2;
    ASSERT_EQ(intbasis_count_all(&slack.w), 0);
    EXPECT_EQ(slack.w.basis.intbasis_frac, 0);
    CountBench off("I", {0}, {0.5});
    off.w.basis.int_basis = 1;
    ASSERT_EQ(intbasis_count_all(&off.w), 0);
    EXPECT_EQ(off.w.basis.intbasis_ready, 0);
}

// The incremental count agrees with a full recount after a pivot.
TEST(FractionalBasis, IncrementalUpdateMatchesFullCount) {
    // Columns 0..3 integer, 4 continuous; rows 0..3 (slacks 5..8).
    CountBench b("IIIIC", {0, 1, 5, 4}, {0.5, 2.0, 0.3, 0.7});
    b.w.basis.int_basis = 2;
    ASSERT_EQ(intbasis_count_all(&b.w), 0);
    EXPECT_EQ(b.w.basis.intbasis_frac, 1);
    // Column 3 enters at position 2 (the slack leaves); the column touches
    // positions 0 and 1.
    b.set_column({0, 1}, {1.0, -2.0});
    b.head[2] = 3;
    b.w.basis.leave_pos = 2;
    b.w.basis.leave_var = 5;
    const int before = intbasis_count_changed(&b.w);
    EXPECT_EQ(before, 1);  // position 0 at 0.5
    b.xb[2] = 1.5;          // the entering column, fractional
    b.xb[0] = 1.0;          // now integral
    b.xb[1] = 2.25;         // now fractional
    ASSERT_EQ(intbasis_update(&b.w, before), 0);
    const int incremental = b.w.basis.intbasis_frac;
    ASSERT_EQ(intbasis_count_all(&b.w), 0);
    EXPECT_EQ(incremental, 2);
    EXPECT_EQ(b.w.basis.intbasis_frac, incremental);

    // A dense entering column counts the entries above the zero tolerance.
    b.col_val = {1e-14, 0.0, 0.0, 1.0};
    b.col = SparseVectorT<double>{-1, nullptr, b.col_val.data()};
    b.w.basis.leave_pos = -1;
    b.xb[0] = 0.5;
    EXPECT_EQ(intbasis_count_changed(&b.w), 0);  // position 0 is below the tolerance
}

TEST(FractionalBasis, BestBasisAndStopRequests) {
    // Mode 3: a better count stores the live basis as VBasis / CBasis.
    CountBench keep("II", {0, 3}, {0.5, 1.0});
    keep.var_status[1] = NONBASIC_AT_UPPER;
    keep.var_status[2] = NONBASIC_AT_LOWER;
    keep.w.basis.int_basis = 3;
    keep.w.stats.iterations = 7;
    ASSERT_EQ(intbasis_count_all(&keep.w), 0);
    EXPECT_EQ(keep.w.basis.intbasis_best, 1);
    EXPECT_EQ(keep.w.basis.intbasis_best_iter, 7.0);
    ASSERT_NE(keep.w.basis.int_basis_marks, nullptr);
    const int expected[] = {0, -2, -1, 0};
    for (int k = 0; k < 4; k++) EXPECT_EQ(keep.w.basis.int_basis_marks[k], expected[k]) << k;
    EXPECT_EQ(keep.w.status, 1);  // mode 3 never stops

    // Mode 4: an integral basis stops at once.
    CountBench integral("II", {0, 1}, {1.0, 2.0});
    integral.w.basis.int_basis = 4;
    ASSERT_EQ(intbasis_count_all(&integral.w), 0);
    EXPECT_EQ(integral.w.status, SIMPLEX_STATUS_INTBASIS_STOP);

    // Mode 4: a count above the best one stops once the best is older than
    // the margin: 10 + 5 m^0.45 after a full count, m / 5 + 10 after an
    // update.
    CountBench stall("II", {0, 1}, {0.5, 2.0});
    stall.w.basis.int_basis = 4;
    ASSERT_EQ(intbasis_count_all(&stall.w), 0);  // best 1 at iteration 0
    EXPECT_EQ(stall.w.status, 1);
    stall.xb[1] = 2.5;  // two fractional now
    const double full_margin = 10.0 + 5.0 * std::pow(2.0, 0.45);
    stall.w.stats.iterations = std::floor(full_margin);
    ASSERT_EQ(intbasis_count_all(&stall.w), 0);
    EXPECT_EQ(stall.w.status, 1);
    stall.w.stats.iterations = std::floor(full_margin) + 1;
    ASSERT_EQ(intbasis_count_all(&stall.w), 0);
    EXPECT_EQ(stall.w.status, SIMPLEX_STATUS_INTBASIS_STOP);

    stall.w.status = 1;
    stall.w.stats.iterations = 10;  // m / 5 + 10 = 10: not beyond
    stall.w.basis.leave_pos = -1;
    stall.set_column({1}, {1.0});
    ASSERT_EQ(intbasis_update(&stall.w, 1), 0);
    EXPECT_EQ(stall.w.status, 1);
    stall.w.stats.iterations = 11;
    ASSERT_EQ(intbasis_update(&stall.w, 1), 0);
    EXPECT_EQ(stall.w.status, SIMPLEX_STATUS_INTBASIS_STOP);

    // Numerical trouble stops too.
    CountBench trouble("II", {0, 1}, {0.5, 2.0});
    trouble.w.basis.int_basis = 4;
    trouble.w.factor.numeric_trouble = 1;
    ASSERT_EQ(intbasis_count_all(&trouble.w), 0);
    EXPECT_EQ(trouble.w.status, SIMPLEX_STATUS_INTBASIS_STOP);
}

// max x0 + x1 with x0 + x1 <= 4.5 and x0 - x1 <= 1, both integer.
LpCase small_integer_lp() {
    LpCase c;
    c.name = "integer_lp";
    c.a = {{1, 1}, {1, -1}};
    c.row_lo = {-LP_INF, -LP_INF};
    c.row_hi = {4.5, 1};
    c.obj = {-1, -1};
    c.lb = {0, 0};
    c.ub = {LP_INF, LP_INF};
    c.expect_obj = -4.5;
    return c;
}

class FractionalPrimalTest : public ::testing::Test {
protected:
    PrimalBench bench;
    std::string types = "II";
    std::string senses = "<<";
    std::string types8 = "IIIIIIII";
    std::string senses5 = "<<<<<";

    void run(int mode, bool ext = false) {
        free_marks();
        bench.load(small_integer_lp(), -1, ext);
        bench.sw->lp.col_type = types.data();
        bench.sw->lp.sense = senses.data();
        bench.sw->basis.int_basis = mode;
        ASSERT_EQ(bench.solve(), 0);
    }
    // The bench frees the workspace arrays it made; the marks are the
    // tracking's own.
    void free_marks() {
        if (bench.sw == nullptr) return;
        env_free(bench.model->env, bench.sw->basis.int_basis_marks);
        bench.sw->basis.int_basis_marks = nullptr;
    }
    void TearDown() override {
        free_marks();
        bench.close();
    }
};

// The slack start basis of phase two is integral: mode 4 stops before the
// first pivot, while the untracked run goes on to the optimum.
TEST_F(FractionalPrimalTest, IntegralStartStopsAtOnceInModeFour) {
    run(4);
    EXPECT_EQ(bench.sw->status, SIMPLEX_STATUS_INTBASIS_STOP);
    EXPECT_EQ(bench.sw->stats.iterations, 0.0);
    EXPECT_EQ(bench.sw->basis.intbasis_frac, 0);

    run(1);
    EXPECT_EQ(bench.sw->status, KSM_OPTIMAL);
    EXPECT_GT(bench.sw->stats.iterations, 0.0);
    EXPECT_NEAR(bench.objective(), -4.5, 1e-9);
    EXPECT_EQ(bench.sw->basis.intbasis_ready, 0);  // nothing counted
}

// The extended build tracks the same counts on its own basic values: mode
// 4 stops at the integral start, mode 3 keeps that basis and follows the
// pivots to a count that a full recount of the final basis confirms.
TEST_F(FractionalPrimalTest, ExtendedBuildTracksAndStops) {
    run(4, true);
    EXPECT_EQ(bench.sw->status, SIMPLEX_STATUS_INTBASIS_STOP);
    EXPECT_EQ(bench.sw->stats.iterations, 0.0);
    EXPECT_EQ(bench.sw->basis.intbasis_frac, 0);

    run(3, true);
    ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
    EXPECT_NEAR(bench.objective(), -4.5, 1e-9);
    const int tracked = bench.sw->basis.intbasis_frac;
    EXPECT_GE(tracked, 1);
    ASSERT_EQ(intbasis_count_all(bench.sw), 0);
    EXPECT_EQ(bench.sw->basis.intbasis_frac, tracked);
    EXPECT_EQ(bench.sw->basis.intbasis_best, 0);
}

// A packing LP with more pivots than the small one; all columns integer.
LpCase packing_lp() {
    LpCase c;
    c.name = "packing";
    const int n = 8, m = 5;
    c.a.assign(m, std::vector<double>(n));
    for (int i = 0; i < m; i++) {
        for (int j = 0; j < n; j++) c.a[i][j] = (i * 7 + j * 3) % 5 + 1;
        c.row_lo.push_back(-LP_INF);
        c.row_hi.push_back(10.5 + 3.3 * i);
    }
    for (int j = 0; j < n; j++) {
        c.obj.push_back(-(1.0 + (j % 3) * 0.7 + 0.01 * j));
        c.lb.push_back(0.0);
        c.ub.push_back(10.0);
    }
    return c;
}

// Counting alone does not change the run; the count kept through the
// pivots agrees with a full recount of the final basis.
TEST_F(FractionalPrimalTest, TrackedCountFollowsThePivots) {
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        run(mode);
        EXPECT_EQ(bench.sw->status, KSM_OPTIMAL);
        EXPECT_NEAR(bench.objective(), -4.5, 1e-9);
        const int tracked = bench.sw->basis.intbasis_frac;
        EXPECT_GE(tracked, 1);  // x0 = 2.75, x1 = 1.75 at the optimum
        ASSERT_EQ(intbasis_count_all(bench.sw), 0);
        EXPECT_EQ(bench.sw->basis.intbasis_frac, tracked);
        if (mode == 3) {
            // The best basis is the integral slack start.
            EXPECT_EQ(bench.sw->basis.intbasis_best, 0);
            EXPECT_EQ(bench.sw->basis.intbasis_best_iter, 0.0);
            ASSERT_NE(bench.sw->basis.int_basis_marks, nullptr);
            for (int k = 0; k < 2; k++) EXPECT_NE(bench.sw->basis.int_basis_marks[k], 0);  // nonbasic
            for (int k = 2; k < 4; k++) EXPECT_EQ(bench.sw->basis.int_basis_marks[k], 0);  // basic
        } else {
            EXPECT_EQ(bench.sw->basis.int_basis_marks, nullptr);
        }
    }
    // The same on a run with several pivots between factorizations; the
    // tracking leaves the optimum unchanged.
    run(1);
    ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
    free_marks();
    bench.load(packing_lp());
    bench.sw->lp.sense = senses5.data();
    bench.sw->lp.col_type = types8.data();
    ASSERT_EQ(bench.solve(), 0);
    ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
    const double untracked = bench.objective();
    free_marks();
    bench.load(packing_lp());
    bench.sw->lp.sense = senses5.data();
    bench.sw->lp.col_type = types8.data();
    bench.sw->basis.int_basis = 2;
    ASSERT_EQ(bench.solve(), 0);
    ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
    EXPECT_NEAR(bench.objective(), untracked, 1e-9);
    const int tracked = bench.sw->basis.intbasis_frac;
    ASSERT_EQ(intbasis_count_all(bench.sw), 0);
    EXPECT_EQ(bench.sw->basis.intbasis_frac, tracked);
}

// min -x0 - x1 with x0 <= 3 and x1 <= 2.5, x0 integer and x1 continuous:
// the slack start, the point after either column entered and the optimum
// are all integral in x0.
LpCase two_step_lp() {
    LpCase c;
    c.name = "two_step";
    c.a = {{1, 0}, {0, 1}};
    c.row_lo = {-LP_INF, -LP_INF};
    c.row_hi = {3, 2.5};
    c.obj = {-1, -1};
    c.lb = {0, 0};
    c.ub = {LP_INF, LP_INF};
    c.expect_obj = -5.5;
    return c;
}

// The integral points the run passes are kept newest first, in both builds
// and whatever the mode from 2; the get refuses positions outside the list.
TEST_F(FractionalPrimalTest, IntegralPointsAreKeptNewestFirst) {
    std::string mixed = "IC";
    for (bool ext : {false, true}) {
        for (int mode : {2, 3}) {
            SCOPED_TRACE(std::string(ext ? "extended" : "double") + " mode " +
                         std::to_string(mode));
            free_marks();
            bench.load(two_step_lp(), -1, ext);
            bench.sw->lp.col_type = mixed.data();
            bench.sw->lp.sense = senses.data();
            bench.sw->basis.int_basis = mode;
            ASSERT_EQ(bench.solve(), 0);
            ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
            EXPECT_NEAR(bench.objective(), -5.5, 1e-9);
            ASSERT_EQ(intbasis_solution_count(bench.model), 3);
            std::vector<std::vector<double>> points(3, std::vector<double>(2, -7.0));
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(intbasis_solution_get(bench.model, k, points[k].data()), 0);
            EXPECT_NEAR(points[0][0], 3.0, 1e-12);  // the optimum
            EXPECT_NEAR(points[0][1], 2.5, 1e-12);
            EXPECT_NEAR(points[2][0], 0.0, 1e-12);  // the slack start
            EXPECT_NEAR(points[2][1], 0.0, 1e-12);
            // In between: one of the two columns at its row's bound.
            const std::vector<double> &mid = points[1];
            const bool x0_first = std::fabs(mid[0] - 3.0) < 1e-12 && std::fabs(mid[1]) < 1e-12;
            const bool x1_first = std::fabs(mid[0]) < 1e-12 && std::fabs(mid[1] - 2.5) < 1e-12;
            EXPECT_TRUE(x0_first || x1_first) << mid[0] << " " << mid[1];
            double untouched[2] = {-7.0, -7.0};
            for (int k : {-1, 3, 100}) {
                EXPECT_EQ(intbasis_solution_get(bench.model, k, untouched), 1) << k;
                EXPECT_EQ(untouched[0], -7.0);
            }
        }
    }
    // Mode 4 stops at the integral start with that one point.
    free_marks();
    bench.load(two_step_lp());
    bench.sw->lp.col_type = mixed.data();
    bench.sw->lp.sense = senses.data();
    bench.sw->basis.int_basis = 4;
    ASSERT_EQ(bench.solve(), 0);
    EXPECT_EQ(bench.sw->status, SIMPLEX_STATUS_INTBASIS_STOP);
    EXPECT_EQ(intbasis_solution_count(bench.model), 1);
    // Without tracking nothing is kept; without a workspace there is no list.
    free_marks();
    bench.load(two_step_lp());
    bench.sw->lp.col_type = mixed.data();
    bench.sw->lp.sense = senses.data();
    ASSERT_EQ(bench.solve(), 0);
    EXPECT_EQ(intbasis_solution_count(bench.model), 0);
    double x[2];
    EXPECT_EQ(intbasis_solution_get(bench.model, 0, x), 1);
    EXPECT_EQ(intbasis_solution_count(nullptr), 0);
    EXPECT_EQ(intbasis_solution_get(nullptr, 0, x), 1);
}

// A point is kept in user space: unscaled and shifted back from the lower
// bound the primal measures basic values from.
TEST(FractionalBasis, KeptPointIsInUserSpace) {
    CountBench bench("IC", {0, 1}, {1.0, 0.25});
    bench.lb[0] = 2.0;  // x0 = (1 + 2) * 2 = 6
    std::vector<double> scale = {2.0, 4.0};
    bench.w.lp.col_scale = scale.data();
    bench.w.basis.int_basis = 2;
    ASSERT_EQ(intbasis_count_all(&bench.w), 0);
    ASSERT_NE(bench.w.basis.int_solutions, nullptr);
    EXPECT_EQ(bench.w.basis.int_solutions->next, nullptr);
    EXPECT_DOUBLE_EQ(bench.w.basis.int_solutions->x[0], 6.0);
    EXPECT_DOUBLE_EQ(bench.w.basis.int_solutions->x[1], 1.0);
    // A fractional point adds nothing; the next integral one goes in front.
    bench.xb[0] = 1.25;
    ASSERT_EQ(intbasis_count_all(&bench.w), 0);
    bench.xb[0] = 2.0;
    ASSERT_EQ(intbasis_count_all(&bench.w), 0);
    ASSERT_NE(bench.w.basis.int_solutions->next, nullptr);
    EXPECT_DOUBLE_EQ(bench.w.basis.int_solutions->x[0], 8.0);
    EXPECT_EQ(bench.w.basis.int_solutions->next->next, nullptr);
}

}  // namespace
