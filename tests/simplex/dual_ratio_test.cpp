// Tests of the dual ratio test: small hand-built pivot rows whose entering
// variable, flips and outcome are known, run in both precision builds where
// the outcome matters most.
#include "simplex/dual_ratio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <type_traits>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/dual_pricing.h"
#include "simplex/pivot_row.h"
#include "simplex/refactor_control.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

struct Entry {
    int var;
    double alpha;
};

class DualRatioTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        owner.env = env;
        owner.run.seed = 7;
    }
    void TearDown() override {
        pivot_row_slices_free(env, &rows);
        pivot_row_slices_free(env, &rows_ext);
        KSMfreeenv(env);
    }

    // n structural columns (the last one is basic and leaves: bounds
    // [0, 10]) and m rows; the other columns are at their lower bound with
    // bounds [0, 1], the slacks basic with bounds [0, inf).
    void setup(int n_, int m_) {
        n = n_;
        m = m_;
        const int nm = n + m;
        lb.assign(nm, 0.0);
        ub.assign(nm, 1.0);
        dj.assign(nm, 0.0);
        status.assign(nm, -1);
        col_len.assign(n, 1);
        for (int i = 0; i < m; i++) {
            ub[n + i] = INF;
            status[n + i] = i;
        }
        leave = n - 1;
        ub[leave] = 10.0;
        status[leave] = m;  // basic (the position does not matter here)
        cost_shift.assign(nm, 0.0);
        cost_shift_ext.assign(nm, 0.0L);
        dj_ext.assign(nm, 0.0L);
        ratio_vals.assign(nm, 0.0);
        ratio_vals_ext.assign(nm, 0.0L);
        dense_b.assign(nm, 0.0);
        dense_b_ext.assign(nm, 0.0L);
        ratio_list.assign(2 * n + m, 0);
        work_list.assign(2 * (nm + 1), 0);
        work_list_ext.assign(2 * (nm + 1), 0);

        pivot_row_slices_free(env, &rows);
        pivot_row_slices_free(env, &rows_ext);
        ASSERT_EQ(pivot_row_slices_create(env, &rows, nm), 0);
        ASSERT_EQ(pivot_row_slices_create(env, &rows_ext, nm), 0);

        work = SimplexWork{};
        work.model = &owner;
        work.lp.num_rows = m;
        work.lp.num_cols = n;
        work.lp.lb = lb.data();
        work.lp.ub = ub.data();
        work.basis.status = status.data();
        work.lp.col_len = col_len.data();
        work.run.opt_tol = 1e-6;
        work.run.feas_tol = 1e-6;
        work.ratio.pivot_tol = 3e-8;
        work.lp.inf_bound = INF;
        work.factor.markowitz_tol = 0.0078125;
        work.ratio.pw_ratio = 1;
        work.factor.endfac = 1;
        work.status = 1;
        work.lp.orig_rows = m;
        work.arrays_d.dense_b = dense_b.data();
        work.arrays_x.dense_b = dense_b_ext.data();
        work.arrays_d.dj = dj.data();
        work.arrays_x.dj = dj_ext.data();
        work.arrays_d.pivot_row_slices = rows;
        work.arrays_x.pivot_row_slices = rows_ext;

        dp = DualPricingT<double>{};
        dp.cost_shift = cost_shift.data();
        dp.ratio_vals = ratio_vals.data();
        dp.ratio_list = ratio_list.data();
        dp.mode = DUAL_PRICING_FULL;
        dp_ext = DualPricingT<long double>{};
        dp_ext.cost_shift = cost_shift_ext.data();
        dp_ext.ratio_vals = ratio_vals_ext.data();
        dp_ext.ratio_list = ratio_list.data();
        dp_ext.mode = DUAL_PRICING_FULL;
        work.arrays_d.dual_pricing = &dp;
        work.arrays_x.dual_pricing = &dp_ext;

        lu = BasisFactorT<double>{};
        lu.work_list = work_list.data();
        lu_ext = BasisFactorT<long double>{};
        lu_ext.work_list = work_list_ext.data();
        work.arrays_d.lu = &lu;
        work.arrays_x.lu = &lu_ext;
        counter = WorkCounter{};
        counter.rate = 1.0;
        row.clear();
    }

    // Variable j at status st with bounds [lo, up] and reduced cost d.
    void var(int j, int st, double lo, double up, double d) {
        status[j] = st;
        lb[j] = lo;
        ub[j] = up;
        dj[j] = d;
    }
    void set_updates(int k) {
        lu.updates = k;
        lu_ext.updates = k;
    }

    // Loads the pivot row (structural entries first, then slacks, each in
    // the given order) into the build Real and runs the test with the
    // leaving column leaving at its lower bound from value x (or at its
    // upper bound with up).
    template <typename Real>
    int run(double x, int up = 0, bool load = true) {
        PivotRowSlicesT<Real> *r;
        Real *d;
        Real *cs;
        if constexpr (std::is_same_v<Real, double>) {
            r = rows;
            d = dj.data();
            cs = cost_shift.data();
            work.extended = 0;
        } else {
            r = rows_ext;
            d = dj_ext.data();
            cs = cost_shift_ext.data();
            for (int j = 0; j < n + m; j++) d[j] = dj[j];
            work.extended = 1;
        }
        if (load) load_row(r);
        const int rc = dual_ratio_test<Real>(&work, leave, static_cast<Real>(x), up, &res, &counter);
        pos_var.assign(r->vec->idx, r->vec->idx + r->vec->count);
        pos_alpha.clear();
        for (int p = 0; p < r->vec->count; p++) pos_alpha.push_back(static_cast<double>(r->vec->val[p]));
        if constexpr (!std::is_same_v<Real, double>) {
            for (int j = 0; j < n + m; j++) {
                dj[j] = static_cast<double>(d[j]);
                cost_shift[j] = static_cast<double>(cs[j]);
            }
        }
        return rc;
    }

    template <typename Real>
    void load_row(PivotRowSlicesT<Real> *r) {
        int k = 0;
        for (int pass = 0; pass < 2; pass++) {
            for (const Entry &e : row) {
                if ((e.var >= n) != (pass == 1)) continue;
                r->vec->idx[k] = e.var;
                r->vec->val[k] = static_cast<Real>(e.alpha);
                k++;
            }
            if (pass == 0) work.ratio.pivot_row_head = k;
        }
        r->vec->count = k;
        r->segments = 0;
    }

    std::set<int> flipped() const {
        std::set<int> out;
        for (int i = 0; i < res.flip_count; i++) out.insert(pos_var[res.flips[i]]);
        return out;
    }

    Env *env = nullptr;
    Model owner{};
    SimplexWork work{};
    DualPricingT<double> dp{};
    DualPricingT<long double> dp_ext{};
    BasisFactorT<double> lu{};
    BasisFactorT<long double> lu_ext{};
    PivotRowSlicesT<double> *rows = nullptr;
    PivotRowSlicesT<long double> *rows_ext = nullptr;
    WorkCounter counter{};
    DualRatioResult res{};
    int n = 0;
    int m = 0;
    int leave = 0;
    std::vector<double> lb, ub, dj, cost_shift, ratio_vals, dense_b;
    std::vector<long double> dj_ext, cost_shift_ext, ratio_vals_ext, dense_b_ext;
    std::vector<int32_t> status, col_len, ratio_list, work_list, work_list_ext;
    std::vector<Entry> row;
    std::vector<int> pos_var;
    std::vector<double> pos_alpha;
};

// ---------------------------------------------------------------------------
// Plain two-pass variant.

// Harris bound W = max (dj + tol) / alpha over the running candidates =
// -0.109; among the entries with dj / alpha > W (x0 at -0.100 and x1 at
// -0.104) the largest |alpha| (x1) enters although x0 has the nearer
// breakpoint.  The basic slack with a negative entry is not eligible.
template <typename Real>
void plain_case(DualRatioTest *t) {
    t->setup(6, 2);
    t->work.ratio.pw_ratio = 0;
    t->work.run.opt_tol = 0.01;
    t->var(0, -1, 0, 1, 0.100);
    t->var(1, -1, 0, 1, 0.208);
    t->var(2, -1, 0, 1, 0.5);
    t->var(3, -1, 0, 1, 0.3);
    t->row = {{0, -1.0}, {1, -2.0}, {2, -1.0}, {3, -0.5}, {6, -5.0}};
    ASSERT_EQ(t->template run<Real>(-2.0), 0);
    EXPECT_EQ(t->res.outcome, DUAL_RATIO_PIVOT);
    EXPECT_EQ(t->work.basis.enter_var, 1);
    EXPECT_DOUBLE_EQ(t->work.ratio.pivot_elem, -2.0);
    EXPECT_EQ(t->res.flip_count, 0);
    EXPECT_DOUBLE_EQ(t->res.slope, -2.0);
    EXPECT_EQ(t->work.run.shift_state, 0);
    EXPECT_GT(t->counter.work, 0.0);
    for (int v : t->work_list) EXPECT_EQ(v, 0);  // the factor's work list is left zero
}
TEST_F(DualRatioTest, PlainPicksLargestAlphaAmongHarrisCandidates) { plain_case<double>(this); }
TEST_F(DualRatioTest, PlainPicksLargestAlphaExtended) { plain_case<long double>(this); }

// An entering variable with a clear dual infeasibility gets a shift larger
// than |dj|, so its reduced cost ends non-negative.
TEST_F(DualRatioTest, PlainShiftsNegativeEnteringReducedCost) {
    setup(3, 1);
    work.ratio.pw_ratio = 0;
    var(0, -2, 0, 5, -0.01);
    row = {{0, -1.0}};
    ASSERT_EQ(run<double>(-1.0), 0);
    ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
    EXPECT_EQ(work.basis.enter_var, 0);
    EXPECT_GE(dj[0], 0.0);
    EXPECT_NEAR(cost_shift[0], -(dj[0] + 0.01), 1e-15);  // at its upper bound: cost lowered
    EXPECT_EQ(work.run.shift_state, 2);
    EXPECT_EQ(work.ratio.degenerate_run, 1);
}

// No eligible entry: the dual ray handling.
TEST_F(DualRatioTest, PlainDualRayOutcomes) {
    struct Case {
        int updates, endfac, phase;
        double markowitz;
        int status, request, clean;
    } cases[] = {
        {0, 1, 0, 0.0078125, KSM_INFEASIBLE, 0, 0},
        {0, 1, 1, 0.0078125, 1, 0, 1},
        {3, 1, 0, 0.0078125, 1, REFACTOR_RAY, 0},
        {3, 0, 0, 0.0078125, KSM_INFEASIBLE, 0, 0},
        {3, 0, 0, 0.5, 1, REFACTOR_RAY, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "updates " << c.updates << " endfac " << c.endfac
                                        << " phase " << c.phase << " markowitz " << c.markowitz);
        setup(4, 1);
        work.ratio.pw_ratio = 0;
        work.factor.endfac = c.endfac;
        work.pricing.dual_infeas_count = c.phase;
        work.factor.markowitz_tol = c.markowitz;
        set_updates(c.updates);
        var(0, -1, 0, 1, 0.5);
        var(1, -1, 0, 1, 0.5);
        row = {{0, 2.0}, {1, 1.0}, {4, -1.0}};  // positive entries; the slack is basic
        ASSERT_EQ(run<double>(-3.0), 0);
        EXPECT_EQ(res.outcome, DUAL_RATIO_NO_PIVOT);
        EXPECT_EQ(work.basis.enter_var, -1);
        EXPECT_EQ(work.status, c.status);
        EXPECT_EQ(work.factor.refactor_request, c.request);
        EXPECT_EQ(work.run.clean_pass, c.clean);
    }
}

// A tiny pivot whose row is no ray is rejected; under full pricing a
// retried rejected row takes it.
TEST_F(DualRatioTest, PlainTinyPivotRejectsRow) {
    for (int retried = 0; retried < 2; retried++) {
        setup(3, 1);
        work.ratio.pw_ratio = 0;
        work.ratio.rejected_count = retried ? -1 : 0;
        var(0, -1, 0, INF, 0.5);
        row = {{0, -1e-9}};
        ASSERT_EQ(run<double>(-1.0), 0);
        if (retried) {
            EXPECT_EQ(res.outcome, DUAL_RATIO_PIVOT);
            EXPECT_EQ(work.basis.enter_var, 0);
        } else {
            EXPECT_EQ(res.outcome, DUAL_RATIO_REJECT);
            EXPECT_EQ(work.basis.enter_var, -1);
            EXPECT_DOUBLE_EQ(work.ratio.pivot_elem, -1e-9);
        }
    }
}

// ---------------------------------------------------------------------------
// Long-step variant.

// s0 = -2, R = 4.  Breakpoints by ratio: x0 (-0.1, flip 0.5), x2 (-0.15,
// flip 1.0), x1 (-0.2, flip 1.0), x3 (-0.4, unbounded: blocks, flip R).
// Flipping x0 and x2 leaves the slope at -0.5; x1 turns it and enters.  x4
// (-0.5) lies beyond the Harris bound of x3 and is no candidate.
template <typename Real>
void long_step_case(DualRatioTest *t) {
    t->setup(6, 1);
    t->var(0, -1, 0, 0.5, 0.1);
    t->var(1, -1, 0, 1.0, 0.2);
    t->var(2, -1, 0, 0.5, 0.3);
    t->var(3, -1, 0, INF, 0.4);
    t->var(4, -1, 0, 1.0, 0.5);
    t->row = {{0, -1.0}, {1, -1.0}, {2, -2.0}, {3, -1.0}, {4, -1.0}};
    ASSERT_EQ(t->template run<Real>(-2.0), 0);
    ASSERT_EQ(t->res.outcome, DUAL_RATIO_PIVOT);
    EXPECT_EQ(t->work.basis.enter_var, 1);
    EXPECT_DOUBLE_EQ(t->work.ratio.pivot_elem, -1.0);
    EXPECT_EQ(t->flipped(), (std::set<int>{0, 2}));
    EXPECT_EQ(t->work.run.shift_state, 0);
    EXPECT_EQ(t->work.status, 1);
}
TEST_F(DualRatioTest, LongStepFlipsBoxedUntilSlopeTurns) { long_step_case<double>(this); }
TEST_F(DualRatioTest, LongStepFlipsBoxedExtended) { long_step_case<long double>(this); }

// Flipping every boxed candidate (ranges 1 and 2) still leaves the slope at
// -7: the unboxed x2 (flip R = 20) turns it and enters, both boxed flip.
TEST_F(DualRatioTest, LongStepUnboxedEntersAfterAllBoxedFlip) {
    setup(5, 1);
    var(0, -1, 0, 1, 0.1);
    var(1, -1, 0, 2, 0.2);
    var(2, -1, 0, INF, 0.3);
    row = {{2, -1.0}, {0, -1.0}, {1, -1.0}};
    ASSERT_EQ(run<double>(-10.0), 0);
    ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
    EXPECT_EQ(work.basis.enter_var, 2);
    EXPECT_EQ(flipped(), (std::set<int>{0, 1}));
}

// A free nonbasic column (dj 0) has the nearest breakpoint and covers the
// slope alone: it enters without flips and without a cost shift.
TEST_F(DualRatioTest, LongStepFreeColumnEntersFirst) {
    setup(5, 2);
    var(0, -1, 0, 1, 0.1);
    var(1, -3, -INF, INF, 0.0);
    var(2, -1, 0, 1, 0.2);
    work.basis.free_nonbasic = 1;
    row = {{0, -1.0}, {1, -0.5}, {2, -1.0}};
    ASSERT_EQ(run<double>(-3.0), 0);
    ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
    EXPECT_EQ(work.basis.enter_var, 1);
    EXPECT_DOUBLE_EQ(work.ratio.pivot_elem, -0.5);
    EXPECT_EQ(res.flip_count, 0);
    EXPECT_EQ(cost_shift[1], 0.0);
}

// Only a positive entry of a free column when the boxed flips cannot turn
// the slope: the free column becomes the only candidate.
TEST_F(DualRatioTest, LongStepNoTurnTakesFreeColumn) {
    setup(4, 1);
    var(0, -1, 0, 1, 0.1);
    var(1, -3, -INF, INF, 0.0);
    work.basis.free_nonbasic = 1;
    row = {{0, -1.0}, {1, 0.25}};
    ASSERT_EQ(run<double>(-10.0), 0);
    ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
    EXPECT_EQ(work.basis.enter_var, 1);
    EXPECT_DOUBLE_EQ(work.ratio.pivot_elem, 0.25);
}

// Boxed candidates whose flips cannot turn the slope (T = -10 + 3 = -7):
// a dual ray.
TEST_F(DualRatioTest, LongStepDualRayOutcomes) {
    struct Case {
        int updates, endfac;
        int status, request;
    } cases[] = {
        {0, 1, KSM_INFEASIBLE, 0},
        {2, 1, 1, REFACTOR_RAY},
        {2, 0, KSM_INFEASIBLE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "updates " << c.updates << " endfac " << c.endfac);
        setup(4, 1);
        work.factor.endfac = c.endfac;
        set_updates(c.updates);
        var(0, -1, 0, 1, 0.1);
        var(1, -2, 0, 2, 0.2);
        row = {{0, -1.0}, {1, -1.0}};
        ASSERT_EQ(run<double>(-10.0), 0);
        EXPECT_EQ(res.outcome, DUAL_RATIO_NO_PIVOT);
        EXPECT_EQ(work.basis.enter_var, -1);
        EXPECT_EQ(work.status, c.status);
        EXPECT_EQ(work.factor.refactor_request, c.request);
    }
}

// A column at an artificial upper bound (ub = inf) whose flip cannot turn
// the slope: during the artificial-bound phase it gets the flip amount R
// once and enters; outside the phase the row is a dual ray.
TEST_F(DualRatioTest, LongStepArtificialBoundRetry) {
    for (int phase = 0; phase < 2; phase++) {
        SCOPED_TRACE(phase);
        setup(3, 1);
        work.pricing.dual_infeas_count = phase;
        var(0, -2, 0, INF, 0.1);
        row = {{0, -1e-6}};  // flip 1e24 against s0 = -1e25
        ASSERT_EQ(run<double>(-1e25), 0);
        if (phase) {
            ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
            EXPECT_EQ(work.basis.enter_var, 0);
            EXPECT_EQ(work.status, 1);
        } else {
            EXPECT_EQ(res.outcome, DUAL_RATIO_NO_PIVOT);
            EXPECT_EQ(work.status, KSM_INFEASIBLE);
        }
    }
}

// No candidate and a slope within the tolerance: numerical trouble, or a
// refactorization when the factor has updates.
TEST_F(DualRatioTest, LongStepNoCandidateWithinTolerance) {
    for (int updates = 0; updates < 2; updates++) {
        setup(3, 1);
        set_updates(updates);
        var(0, -1, 0, 1, 0.1);
        row = {{0, 1.0}};
        ASSERT_EQ(run<double>(-5e-7), 0);
        EXPECT_EQ(res.outcome, DUAL_RATIO_NO_PIVOT);
        EXPECT_EQ(work.basis.enter_var, -1);
        if (updates) {
            EXPECT_EQ(work.factor.refactor_request, REFACTOR_NUMERIC);
            EXPECT_EQ(work.status, 1);
        } else {
            EXPECT_EQ(work.status, KSM_NUMERIC);
        }
    }
}

// Entries below the pivot tolerance: the row is rejected with a pivot element that
// measures it; a retried rejected row switches to the primal or follows the
// hopeless-row handling.
TEST_F(DualRatioTest, LongStepTinyEntries) {
    // Rejection: the unbounded x0 turns the slope behind x1, but
    // W = 1e-9 < pivot_tol; s0 = -2 -> pivot element -0.01 W.
    setup(4, 1);
    var(0, -1, 0, INF, 0.1);
    var(1, -1, 0, 1, 0.04);
    row = {{0, -1e-9}, {1, -5e-10}};
    ASSERT_EQ(run<double>(-2.0), 0);
    EXPECT_EQ(res.outcome, DUAL_RATIO_REJECT);
    EXPECT_EQ(work.basis.enter_var, -1);
    EXPECT_DOUBLE_EQ(work.ratio.pivot_elem, -1e-11);

    // Retried, 0.1 pivot_tol <= W < 10 pivot_tol: switch to primal.
    setup(3, 1);
    work.ratio.rejected_count = -1;
    var(0, -1, 0, 1, 0.1);
    row = {{0, -1e-7}};
    ASSERT_EQ(run<double>(-2.0), 0);
    EXPECT_EQ(res.outcome, DUAL_RATIO_END);
    EXPECT_EQ(work.status, SIMPLEX_STATUS_SWITCH_METHOD);
    EXPECT_EQ(work.basis.leave_pos, -1);

    // Retried, W < 0.1 pivot_tol, flips of finite range bring the small
    // slope to the tolerance: refactorization 5, one retry counted.
    setup(3, 1);
    work.ratio.rejected_count = -1;
    var(0, -1, 0, 1, 0.1);
    row = {{0, -1e-9}};
    ASSERT_EQ(run<double>(-5e-7), 0);
    EXPECT_EQ(res.outcome, DUAL_RATIO_NO_PIVOT);
    EXPECT_EQ(work.factor.refactor_request, REFACTOR_RAY);
    EXPECT_EQ(work.ratio.unbounded_retries, 1);

    // The same with a large slope and SimplexEndfac off: infeasible.
    setup(3, 1);
    work.ratio.rejected_count = -1;
    work.factor.endfac = 0;
    var(0, -1, 0, 1, 0.1);
    row = {{0, -1e-9}};
    ASSERT_EQ(run<double>(-2.0), 0);
    EXPECT_EQ(res.outcome, DUAL_RATIO_NO_PIVOT);
    EXPECT_EQ(work.status, KSM_INFEASIBLE);
}

// An entry of magnitude exactly 1e-10 is no candidate and is zeroed.
TEST_F(DualRatioTest, LongStepZeroesNegligibleEntries) {
    setup(4, 1);
    var(0, -1, 0, INF, 0.0);
    var(1, -1, 0, INF, 0.5);
    row = {{0, -1e-10}, {1, -1.0}};
    ASSERT_EQ(run<double>(-1.0), 0);
    ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
    EXPECT_EQ(work.basis.enter_var, 1);
    EXPECT_EQ(pos_alpha[0], 0.0);
}

// A candidate with a small negative reduced cost enters after a cost shift
// that makes dj non-negative; cost_shift, shift_offset and shift_state
// record it.
TEST_F(DualRatioTest, LongStepSmallInfeasibilityShifted) {
    for (int at_upper = 0; at_upper < 2; at_upper++) {
        SCOPED_TRACE(at_upper ? "at upper bound" : "at lower bound");
        setup(3, 1);
        var(0, at_upper ? -2 : -1, 1.0, 3.0, -1e-8);  // flip 2 turns the slope -1
        row = {{0, -1.0}};
        ASSERT_EQ(run<double>(-1.0), 0);
        ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
        EXPECT_EQ(work.basis.enter_var, 0);
        EXPECT_GE(dj[0], 0.0);
        const double c = dj[0] + 1e-8;  // the shift, in [1e-8, 2e-8)
        EXPECT_GE(c, 1e-8);
        EXPECT_LT(c, 2e-8);
        EXPECT_NEAR(cost_shift[0], at_upper ? -c : c, 1e-20);
        EXPECT_NEAR(work.run.shift_offset, at_upper ? c * 3.0 : -c * 1.0, 1e-20);
        EXPECT_EQ(work.run.shift_state, 1);
    }
}

// Random boxed breakpoints: the flip set is exactly the longest prefix of
// the candidates in decreasing ratio order whose flips keep the slope
// negative.
TEST_F(DualRatioTest, LongStepFlipSetMatchesSortedPrefix) {
    uint64_t state = 12345;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
    };
    for (int trial = 0; trial < 20; trial++) {
        SCOPED_TRACE(trial);
        const int k = 200;
        setup(k + 1, 3);
        std::vector<std::pair<double, int>> order;  // (ratio, var)
        std::vector<double> flip(k);
        for (int j = 0; j < k; j++) {
            const double a = -(0.5 + next());
            const double range = 0.05 + next();
            var(j, -1, 0, range, 0.01 + next());
            row.push_back({j, a});
            order.push_back({dj[j] / a, j});
            flip[j] = range * -a;
        }
        std::sort(order.begin(), order.end(), [](auto x, auto y) { return x.first > y.first; });
        const double s0 = -(5.0 + 40.0 * next());
        std::set<int> expect;
        double s = s0;
        for (const auto &o : order) {
            if (s + flip[o.second] >= 0) break;
            s += flip[o.second];
            expect.insert(o.second);
        }
        ASSERT_LT(expect.size(), static_cast<size_t>(k)) << "the data must let the slope turn";
        ASSERT_EQ(run<double>(s0), 0);
        ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
        EXPECT_EQ(flipped(), expect);
        EXPECT_EQ(expect.count(work.basis.enter_var), 0u);
    }
}

// A segmented pivot row is packed before the test; the result matches the
// contiguous row.
TEST_F(DualRatioTest, SegmentedRowIsPacked) {
    setup(6, 2);
    var(0, -1, 0, 0.5, 0.1);
    var(1, -1, 0, 1.0, 0.2);
    var(6, -1, 0, INF, 0.3);
    // Structural segment at position 1, slack segment at position n.
    rows->vec->idx[1] = 0;
    rows->vec->val[1] = -1.0;
    rows->vec->idx[2] = 1;
    rows->vec->val[2] = -1.0;
    rows->vec->idx[6] = 6;
    rows->vec->val[6] = -1.0;
    rows->segments = 2;
    rows->segment_first[0] = 1;
    rows->segment_len[0] = 2;
    rows->segment_first[1] = 6;
    rows->segment_len[1] = 1;
    rows->vec->count = n + 1;
    ASSERT_EQ(dual_ratio_test<double>(&work, leave, -2.0, 0, &res, &counter), 0);
    EXPECT_EQ(rows->segments, 0);
    EXPECT_EQ(rows->vec->count, 3);
    EXPECT_EQ(work.ratio.pivot_row_head, 2);
    EXPECT_EQ(rows->vec->idx[2], 6);
    ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
    // Slopes: -2 + 0.5 (x0) + 1.0 (x1) = -0.5; the slack (flip R) enters.
    EXPECT_EQ(work.basis.enter_var, 6);
    std::set<int> got;
    for (int i = 0; i < res.flip_count; i++) got.insert(rows->vec->idx[res.flips[i]]);
    EXPECT_EQ(got, (std::set<int>{0, 1}));
}

// s0 = -2.  Flip set {x0 (ratio 0, alpha -5), x2 (ratio -0.001)}; the
// unbounded x1 (alpha -0.01) turns the slope and is the plain pick.  With
// non-degenerate flips x0's score 5 / (1 + (2.5 / opt_tol)^0.25) beats
// x1's 0.01: x0 enters and nothing is flipped (x2's breakpoint lies beyond
// a zero step).
TEST_F(DualRatioTest, LongStepNonDegenerateFlip) {
    for (int nondegen = 0; nondegen < 2; nondegen++) {
        SCOPED_TRACE(nondegen);
        setup(5, 1);
        work.ratio.nondegen_flip = nondegen;
        var(0, -1, 0, 0.2, 0.0);
        var(1, -1, 0, INF, 0.005);
        var(2, -1, 0, 0.2, 0.001);
        row = {{0, -5.0}, {1, -0.01}, {2, -1.0}};
        ASSERT_EQ(run<double>(-2.0), 0);
        ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
        if (nondegen) {
            EXPECT_EQ(work.basis.enter_var, 0);
            EXPECT_DOUBLE_EQ(work.ratio.pivot_elem, -5.0);
            EXPECT_EQ(res.flip_count, 0);
        } else {
            EXPECT_EQ(work.basis.enter_var, 1);
            EXPECT_DOUBLE_EQ(work.ratio.pivot_elem, -0.01);
            EXPECT_EQ(flipped(), (std::set<int>{0, 2}));
        }
    }
}

// A retried rejected row whose Harris pick x0 has a tiny alpha: the large
// entry x1 of the flip set takes over; its small negative reduced cost is
// shifted to exactly 0 and nothing is flipped.
TEST_F(DualRatioTest, LongStepSmallPivotReplacedOnRetriedRow) {
    setup(4, 1);
    work.ratio.rejected_count = -1;
    dp.mode = DUAL_PRICING_PARTIAL;
    var(0, -1, 0, INF, 1e-5);
    var(1, -1, 0, 0.5, -1e-9);
    row = {{0, -1e-7}, {1, -1.0}};
    ASSERT_EQ(run<double>(-2.0), 0);
    ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
    EXPECT_EQ(work.basis.enter_var, 1);
    EXPECT_DOUBLE_EQ(work.ratio.pivot_elem, -1.0);
    EXPECT_EQ(res.flip_count, 0);
    EXPECT_EQ(dj[1], 0.0);
    EXPECT_DOUBLE_EQ(cost_shift[1], 1e-9);
    EXPECT_EQ(work.run.shift_state, 1);
}

// Candidates handed over by the parallel first pass (the slice kernel and
// the merge through ratio_candidate_push) give the result of the
// sequential collection, and the hand-over is consumed.
TEST_F(DualRatioTest, LongStepHandOverFromFirstPass) {
    setup(6, 1);
    var(0, -1, 0, 0.5, 0.1);
    var(1, -1, 0, 1.0, 0.2);
    var(2, -1, 0, 0.5, 0.3);
    var(3, -1, 0, INF, 0.4);
    var(4, -1, 0, 1.0, 0.5);
    row = {{0, -1.0}, {1, -1.0}, {2, -2.0}, {3, -1.0}, {4, -1.0}};
    load_row(rows);
    const double s0 = -2.0;
    const int32_t off = m;  // the slice writes behind the slack candidates
    double bound = 0, least_c = 0, least_r = 0, acc = 0;
    const int32_t end = dual_ratio_slice_flips<double>(
        &work, rows->vec->idx, rows->vec->val, 0, work.ratio.pivot_row_head, -2 * s0,
        work.run.feas_tol - s0, ratio_list.data(), dense_b.data(), ratio_vals.data(), &bound,
        &least_c, &least_r, off, &acc);
    EXPECT_EQ(end - off, 4);  // x4 lies beyond the bound of x3
    EXPECT_DOUBLE_EQ(least_r, -1.0);
    EXPECT_DOUBLE_EQ(acc, 15.0);
    int32_t count = 0, best = -1;
    double best_ratio = -1e100, best_flip = 0;
    for (int32_t i = off; i < end; i++) {
        if (ratio_vals[i] < bound) continue;
        ratio_candidate_push<double>(ratio_vals[i], ratio_list.data(), ratio_vals.data(),
                                     dense_b.data(), ratio_list[i], dense_b[i], &count,
                                     &best_ratio, &best_flip, &best);
    }
    dp.par_ready = 1;
    dp.par_count = count;
    dp.par_best = best;
    dp.par_bound = bound;
    dp.par_flip = best_flip;
    dp.par_alpha = -std::min(least_c, least_r);
    ASSERT_EQ(run<double>(s0, 0, false), 0);
    EXPECT_EQ(dp.par_ready, 0);
    ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
    EXPECT_EQ(work.basis.enter_var, 1);
    EXPECT_EQ(flipped(), (std::set<int>{0, 2}));
}

// ---------------------------------------------------------------------------
// Push variant.

// dj_v = 2.  x0 (alpha 1, dj 0.5) and x1 (alpha 4, dj 1) limit the step to
// S = 0.25; x1 has the larger alpha within it and enters.  x2 (alpha below
// pivot_tol, dj 0) would turn infeasible and gets a shift.
TEST_F(DualRatioTest, PushPicksLargestLimitingEntry) {
    setup(5, 1);
    dp.push_ratio = 1;
    dj[4] = 2.0;  // the pushed (leaving) column
    var(0, -1, 0, 1, 0.5);
    var(1, -1, 0, 1, 1.0);
    var(2, -1, 0, 1, 0.0);
    row = {{0, 1.0}, {1, 4.0}, {2, 1e-9}};
    ASSERT_EQ(run<double>(5.0), 0);
    ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
    EXPECT_EQ(work.basis.enter_var, 1);
    EXPECT_DOUBLE_EQ(work.ratio.pivot_elem, 4.0);
    EXPECT_GT(dj[2], 0.0);
    EXPECT_GE(dj[2] / 1e-9, 0.25 * (1 - 1e-12));  // its ratio now reaches S
    EXPECT_DOUBLE_EQ(cost_shift[2], dj[2]);
    EXPECT_EQ(work.run.shift_state, 1);
    EXPECT_EQ(res.flip_count, 0);
    for (int v : work_list) EXPECT_EQ(v, 0);
}

// Nothing limits the step: the pushed variable itself enters with pivot element 1.
TEST_F(DualRatioTest, PushUnlimitedReturnsPushedVariable) {
    setup(4, 1);
    dp.push_ratio = 1;
    dj[3] = -1.5;
    var(0, -1, 0, 1, 0.5);
    row = {{0, -2.0}, {1, 1.0}};  // x1 is basic: not eligible
    status[1] = 0;
    ASSERT_EQ(run<double>(5.0), 0);
    ASSERT_EQ(res.outcome, DUAL_RATIO_PIVOT);
    EXPECT_EQ(work.basis.enter_var, 3);
    EXPECT_DOUBLE_EQ(work.ratio.pivot_elem, 1.0);
}

// ---------------------------------------------------------------------------
// Building blocks.

TEST_F(DualRatioTest, ShiftCostCases) {
    struct Case {
        int st;
        double lb, ub, dj;
        int ret;
        int state;       // shift_state afterwards (from 0)
        int cost_sign;   // sign of cost_shift afterwards
        bool dj_zero;    // dj is 0 afterwards
    } cases[] = {
        {-1, 0, 1, 0.3, 0, 0, 0, false},            // feasible: untouched
        {-1, 0, 1, -5e-14, 0, 0, 0, true},          // rounding noise: set to 0
        {-1, 0, 1, -1e-10, 1, 1, 1, false},         // tiny: small shift
        {-1, 0, 1, -1e-3, 1, 2, 1, false},          // real shift
        {-2, 0, 1, -1e-3, 1, 2, -1, false},         // at upper: cost lowered
        {-1, -INF, 1, -1e-10, 1, 2, 1, false},      // infinite lower bound: real shift
        {-3, -INF, INF, 1e-10, 1, 1, 0, true},      // free: dj to 0, no shift
        {-3, -INF, INF, 1e-3, 1, 2, 0, true},
        {-3, -INF, INF, 1e-14, 0, 0, 0, true},
        {-4, 0, 0, -1e-3, 0, 0, 0, false},          // fixed: untouched
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.st << " dj " << c.dj);
        setup(3, 1);
        var(0, c.st, c.lb, c.ub, c.dj);
        EXPECT_EQ(dual_shift_cost<double>(&work, 0), c.ret);
        EXPECT_EQ(work.run.shift_state, c.state);
        EXPECT_EQ((cost_shift[0] > 0) - (cost_shift[0] < 0), c.cost_sign);
        if (c.dj_zero) {
            EXPECT_EQ(dj[0], 0.0);
        }
        if (c.ret == 1 && c.st != -3) {
            EXPECT_GT(dj[0], 0.0);
            EXPECT_NEAR(std::abs(cost_shift[0]), dj[0] - c.dj, 1e-18);
        }
        if (c.ret == 0 && !c.dj_zero) {
            EXPECT_EQ(dj[0], c.dj);
        }
    }
}

TEST_F(DualRatioTest, CandidatePushTies) {
    int32_t pos[4];
    double ratio[4];
    double flip[4];
    int32_t count = 0;
    int32_t best = -1;
    double best_ratio = -1e100;
    double best_flip = 0;
    ratio_candidate_push<double>(-0.5, pos, ratio, flip, 10, 3.0, &count, &best_ratio, &best_flip,
                                 &best);
    EXPECT_EQ(best, 0);
    // Within 1e-10 and smaller: the position stays, the smaller flip is kept.
    ratio_candidate_push<double>(-0.5 - 5e-11, pos, ratio, flip, 11, 1.0, &count, &best_ratio,
                                 &best_flip, &best);
    EXPECT_EQ(best, 0);
    EXPECT_EQ(best_flip, 1.0);
    EXPECT_EQ(best_ratio, -0.5);
    // Within 1e-10 and strictly larger: the position moves, the flip stays least.
    ratio_candidate_push<double>(-0.5 + 5e-11, pos, ratio, flip, 12, 2.0, &count, &best_ratio,
                                 &best_flip, &best);
    EXPECT_EQ(best, 2);
    EXPECT_EQ(best_flip, 1.0);
    EXPECT_EQ(best_ratio, -0.5 + 5e-11);
    // Clearly larger: replaces position, ratio and flip.
    ratio_candidate_push<double>(-0.1, pos, ratio, flip, 13, 4.0, &count, &best_ratio, &best_flip,
                                 &best);
    EXPECT_EQ(best, 3);
    EXPECT_EQ(best_flip, 4.0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(pos[3], 13);
    EXPECT_EQ(flip[1], 1.0);
}

}  // namespace
