// The piecewise-linear dual ratio test on hand-made cases: the breakpoint
// search of a column (pwl_find_stop_piece) as a table, and single ratio
// steps on small models whose start is the slack basis, so that the pivot
// row of the one infeasible row is that row of the matrix and the entering
// column, the passed breakpoints and the outcome are known.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_install.h"
#include "simplex/dual_pricing.h"
#include "simplex/dual_simplex.h"
#include "simplex/precision_dispatch.h"
#include "simplex/pwl_dual.h"
#include "simplex/pwl_lp_fixture.h"
#include "simplex/pwl_work.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"

namespace {

struct StopCase {
    const char *name;
    double t, alpha, d, c, e;
    int32_t k, h;
    int32_t want;
};

TEST(PwlFindStopPieceTest, FirstUnpassedBreakpoint) {
    // Slopes of four pieces.
    const double s[] = {1, 2, 4, 7};
    // Up (alpha < 0, h = pieces): numerators s(p) + d - c are 0.5, 1.5,
    // 3.5, 6.5 for d = 0.5 in piece 0.  Down (alpha > 0, h = 0) from piece
    // 3: breakpoint steps (c - s(p) - d) / alpha are 2.5, 4.5, 5.5.  At
    // upper in piece 2 (the caller negates alpha and d): steps
    // (d + c - s(p)) / |alpha| are 2.5 and 3.5.
    const StopCase cases[] = {
        {"up, stops inside", 2.0, -1, 0.5, 1, 0, 0, 4, 2},
        {"up, passes all", 10.0, -1, 0.5, 1, 0, 0, 4, 4},
        {"up, first breakpoint not passed", 0.1, -1, 0.5, 1, 0, 0, 4, 0},
        {"up, breakpoint at the step is not passed", 3.5, -1, 0.5, 1, 0, 0, 4, 2},
        {"up, tolerance keeps a breakpoint just below", 3.5005, -1, 0.5, 1, 1e-3, 0, 4, 2},
        {"up, without tolerance it is passed", 3.5005, -1, 0.5, 1, 0, 0, 4, 3},
        {"up, steeper row entry", 1.0, -2, 0.5, 1, 0, 0, 4, 2},
        {"down, stops inside", 3.0, 1, 0.5, 7, 0, 3, 0, 1},
        {"down, passes all", 10.0, 1, 0.5, 7, 0, 3, 0, -1},
        {"down, nothing passed", 1.0, 1, 0.5, 7, 0, 3, 0, 2},
        {"at upper, negated", 2.8, 1, -0.5, 4, 0, 2, 0, 0},
        {"at upper, crosses its own piece only", 1.0, 1, -0.5, 4, 0, 2, 0, 1},
        {"at upper, nothing passed", 0.2, 1, -0.5, 4, 0, 2, 0, 2},
    };
    for (const StopCase &c : cases)
        EXPECT_EQ(pwl_find_stop_piece(-c.t, c.alpha, c.d, c.c, c.e, 0, c.k, c.h, s), c.want) << c.name;
}

// A model whose dual simplex is set up (slack basis factorized, reduced
// costs and basic values computed, pricing ready) and stopped before its
// first iteration.
class PwlDualStepTest : public QuietEnvTest {
public:
    SimplexWork *sw = nullptr;
    WorkCounter wc{};

    // norm_adjust: the NormAdjust setting (its default -1 lets the start
    // choose the pricing mode).
    void start(const PwlLp &c, int norm_adjust = -1) {
        load_pwl_lp(env, c, &model);
        Env *menv = model->env;
        menv->pv.NormAdjust = norm_adjust;
        menv->pv.ScaleFlag = 0;
        menv->pv.IterationLimit = 0;
        menv->pv.KEST_PAR_SIMPLEXCRASH = 0;  // keep the slack basis
        work_counter_init(&wc, 0);
        ASSERT_EQ(simplex_work_load(model, 1, &wc), 0);
        SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
        int final_status = 0;
        ASSERT_EQ(dual_simplex(model, &wc, &outcome, &final_status), 0);
        sw = model->simplex;
        ASSERT_NE(sw->pwl_work, nullptr);
        const int n = sw->lp.num_cols;
        for (int i = 0; i < sw->lp.num_rows; i++) ASSERT_GE(sw->basis.status[n + i], 0) << "slack " << i;
        sw->status = 1;
        sw->run.iteration_limit = 1e100;
        // The limit stopped the run before its pricing: price the rows.
        ASSERT_EQ(dual_pricing_step<double>(sw, &wc), 0);
        ASSERT_EQ(sw->status, 1);
    }
    int step() { return dual_pwl_ratio_step<double>(sw, &wc); }
    int piece(int j) const { return sw->pwl_work->cur_piece[j]; }
    double xb_of_slack(int i) const { return sw->arrays_d.xb[sw->basis.status[sw->lp.num_cols + i]]; }
};

// x with slopes 1, 2, 3, 4, 5 on [0, 5].
const PwlTerm five_pieces{0, {0, 1, 2, 3, 4, 5}, {0, 1, 3, 6, 10, 15}};

TEST_F(PwlDualStepTest, EnteringColumnPassesSeveralBreakpoints) {
    // x + z >= 3.5, z costs 10: the dual step passes the breakpoints of x at
    // 1, 2 and 3 and stops at 4, where x enters in its fourth piece.
    start({"several", {1, {0, 10}, {{1, 1}}, ">", {3.5}, {0, 0}, {5, INF}}, {five_pieces}});
    EXPECT_EQ(step(), PWL_DUAL_STEP);
    EXPECT_EQ(sw->basis.enter_var, 0);
    EXPECT_EQ(sw->basis.status[0], 0);
    EXPECT_EQ(piece(0), 3);
    EXPECT_DOUBLE_EQ(sw->ratio.pivot_elem, -1.0);
    EXPECT_DOUBLE_EQ(sw->arrays_d.dj[0], 4.0);  // the step, d of piece 3 at step zero
    EXPECT_EQ(sw->basis.status[1], NONBASIC_AT_LOWER);
    EXPECT_EQ(sw->basis.status[2], NONBASIC_AT_LOWER);  // the slack left at its bound
}

TEST_F(PwlDualStepTest, PassedBoundsAndPiecesAreFlippedWithOneUpdate) {
    // x + y + z >= 3.5, y in [0, 1] costs 0.5, x has slopes 1, 2, 3 on
    // [0, 3]: y flips to its upper bound at step 0.5, x enters at step 3 in
    // its last piece, and the row's value follows the flip of y.
    start({"flips",
           {1, {0, 0.5, 10}, {{1, 1, 1}}, ">", {3.5}, {0, 0, 0}, {3, 1, INF}},
           {{0, {0, 1, 2, 3}, {0, 1, 3, 6}}}});
    ASSERT_NEAR(xb_of_slack(0), -3.5, 1e-12);
    EXPECT_EQ(step(), PWL_DUAL_STEP);
    EXPECT_EQ(sw->basis.enter_var, 0);
    EXPECT_EQ(piece(0), 2);
    EXPECT_EQ(sw->basis.status[1], NONBASIC_AT_UPPER);
    EXPECT_DOUBLE_EQ(sw->arrays_d.dj[1], -0.5);  // negated with the flip; the step follows
    EXPECT_NEAR(sw->arrays_d.xb[0], -2.5, 1e-12);  // the row position, still the slack's
    EXPECT_EQ(sw->basis.status[2], NONBASIC_AT_LOWER);
}

TEST_F(PwlDualStepTest, CutoffStopsTheStepWithValuesMatchingTheStatuses) {
    // The flips of the case above, with an objective cutoff that the step
    // crosses: the run stops there.  The flip of y is applied together with
    // its effect on the row's value; the basis change is not made, so x
    // stays nonbasic in its first piece and the slack stays basic.
    start({"cutoff",
           {1, {0, 0.5, 10}, {{1, 1, 1}}, ">", {3.5}, {0, 0, 0}, {3, 1, INF}},
           {{0, {0, 1, 2, 3}, {0, 1, 3, 6}}}});
    model->env->pv.KEST_PAR_CUTOFFPIVOTS = 0;
    sw->run.cutoff = -1e100;
    sw->run.cutoff_since = 0;
    EXPECT_EQ(step(), PWL_DUAL_NO_CHANGE);
    EXPECT_EQ(sw->status, KSM_CUTOFF);
    EXPECT_EQ(sw->basis.enter_var, -1);
    EXPECT_EQ(sw->basis.leave_pos, -1);
    EXPECT_EQ(sw->basis.status[0], NONBASIC_AT_LOWER);
    EXPECT_EQ(piece(0), 0);
    EXPECT_GE(sw->basis.status[3], 0);
    EXPECT_EQ(sw->basis.status[1], NONBASIC_AT_UPPER);
    EXPECT_NEAR(xb_of_slack(0), -2.5, 1e-12);
}

TEST_F(PwlDualStepTest, ZeroStepBreakpointsEndTheStepWithoutFlips) {
    // x + z >= 2 with x free of cost on [0, 3]: the breakpoint of x at step
    // 0 already covers the infeasibility; x enters in its first piece.
    start({"degenerate", {1, {0, 1}, {{1, 1}}, ">", {2}, {0, 0}, {5, INF}}, {{0, {0, 3, 5}, {0, 0, 4}}}});
    EXPECT_EQ(step(), PWL_DUAL_STEP);
    EXPECT_EQ(sw->basis.enter_var, 0);
    EXPECT_EQ(piece(0), 0);
    EXPECT_EQ(sw->basis.status[1], NONBASIC_AT_LOWER);
    EXPECT_NEAR(sw->arrays_d.xb[0], -2.0, 1e-12);  // no flip moved the row
}

// x + z = 3.5 with x basic in its first piece: the value 3.5 lies in the
// fourth piece, and z (cost 10) blocks only at step 9, so the leaving
// column moves across its own breakpoints at steps 1, 2 and 3 into its
// fourth piece and stays basic.
class PwlDualPieceStepTest : public PwlDualStepTest {
public:
    // z_cost: the cost of z; norm_adjust as for start.
    void start_basic_x(double z_cost = 10, int norm_adjust = -1) {
        start({"piece step", {1, {0, z_cost}, {{1, 1}}, "=", {3.5}, {0, 0}, {5, INF}}, {five_pieces}},
              norm_adjust);
        // x basic at position 0, the slack of the equality fixed at 0.
        rowwise_matrix_remove_col(&sw->lp.rowwise, sw, 0);
        sw->basis.status[0] = 0;
        sw->basis.status[2] = NONBASIC_WIDE_LOWER;
        sw->arrays_d.lu->head[0] = 0;
        sw->factor.refactor_request = REFACTOR_FIRST;
        int32_t installed = 0;
        ASSERT_EQ(basis_install_repeat<double>(sw, &wc, &installed), 0);
        dual_refresh_reduced_costs<double>(sw, &wc);
        ASSERT_EQ(dual_pricing_step<double>(sw, &wc), 0);
        ASSERT_EQ(sw->status, 1);
        ASSERT_NEAR(sw->arrays_d.xb[0], 3.5, 1e-12);
        ASSERT_NEAR(sw->arrays_d.dj[1], z_cost - 1.0, 1e-12);
    }
};

TEST_F(PwlDualPieceStepTest, SmallPivotOfAReselectedRowGivesWayToThePieceStepWithinTheStep) {
    // z, costing 2.5, blocks at 1.5, between the leaving column's own
    // breakpoints at 1 and 2 (x basic in its first piece at 3.5, a value of
    // its fourth piece).  A pivot tolerance above z's pivot 1 sets the row
    // aside and, once it is re-selected, calls z's pivot small: the
    // leaving column's piece step replaces z.  The step stays within the
    // stop at 1.5: x moves on to its second piece (breakpoint 1) and stays
    // basic, z keeps a reduced cost of the right sign and its bound.
    start_basic_x(2.5, 0);
    sw->ratio.pivot_tol = 2.0;
    ASSERT_EQ(dual_pwl_iterate<double>(model->env, sw, &wc), 0);
    EXPECT_EQ(sw->basis.status[0], 0);
    EXPECT_EQ(piece(0), 1);
    EXPECT_EQ(sw->basis.status[1], NONBASIC_AT_LOWER);
    EXPECT_NEAR(sw->arrays_d.dj[1], 0.5, 1e-12);  // 1.5 less the step 1
    EXPECT_GE(sw->arrays_d.dj[1], 0.0);
}

TEST_F(PwlDualPieceStepTest, LeavingColumnMovesToThePieceOfItsValue) {
    start_basic_x();
    const double offset = sw->pwl_work->obj_offset;
    EXPECT_EQ(step(), PWL_DUAL_STEP);
    // No basis change follows.
    EXPECT_EQ(sw->basis.enter_var, -1);
    EXPECT_EQ(sw->basis.leave_pos, -1);
    EXPECT_EQ(sw->basis.status[0], 0);
    EXPECT_EQ(piece(0), 3);
    EXPECT_DOUBLE_EQ(sw->lp.lb[0], 3.0);
    EXPECT_DOUBLE_EQ(sw->lp.ub[0], 4.0);
    EXPECT_DOUBLE_EQ(sw->lp.obj[0], 4.0);
    EXPECT_DOUBLE_EQ(sw->pwl_work->obj_offset, offset - 6.0);  // 4x - 6 instead of x
    EXPECT_NEAR(sw->arrays_d.dj[1], 6.0, 1e-12);  // 9 - 3 along the step
    EXPECT_DOUBLE_EQ(sw->arrays_d.dj[0], 0.0);
    EXPECT_EQ(sw->pwl_work->piece_step_count, 1);
    EXPECT_EQ(sw->factor.refactor_request, 0);
}

TEST_F(PwlDualPieceStepTest, ALongRunOfPieceStepsAsksForARefactorization) {
    start_basic_x();
    sw->pwl_work->piece_step_count = 500;
    EXPECT_EQ(step(), PWL_DUAL_STEP);
    EXPECT_EQ(piece(0), 3);
    EXPECT_EQ(sw->factor.refactor_request, REFACTOR_NUMERIC);
    EXPECT_EQ(sw->pwl_work->piece_step_count, 0);
    EXPECT_EQ(sw->pwl_work->piece_step_growth, 0);
}

struct RayCase {
    const char *name;
    int artificial;  // the run has columns at artificial bounds
    int want_status;
    int want_clean_pass;
};

TEST_F(PwlDualStepTest, RowThatNoMoveCanRepairIsInfeasibleUnlessBoundsAreArtificial) {
    // x >= 3e20 with x in [0, 2] on two pieces: every breakpoint is passed
    // and the slope stays negative (beyond the primal tolerance, which
    // artificial bounds widen to 1e19).  With artificial bounds in force
    // the ray is not a proof: the clean-up pass decides instead.
    const RayCase cases[] = {
        {"proof", 0, KSM_INFEASIBLE, 0},
        {"artificial bounds", 1, 1, 1},
    };
    for (const RayCase &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        start({"ray", {1, {0, 1}, {{1, 0}}, ">", {3e20}, {0, 0}, {2, INF}}, {{0, {0, 1, 2}, {0, 1, 3}}}});
        sw->pricing.dual_infeas_count = c.artificial;
        EXPECT_EQ(step(), PWL_DUAL_NO_CHANGE);
        EXPECT_EQ(sw->basis.enter_var, -1);
        EXPECT_EQ(sw->status, c.want_status);
        EXPECT_EQ(sw->run.clean_pass, c.want_clean_pass);
        sw->pricing.dual_infeas_count = 0;
        sw->run.clean_pass = 0;
    }
}

TEST_F(PwlDualStepTest, RayWithAFreeColumnInTheRowHandsOverToThePrimalSimplex) {
    // x - y >= 3e20 with x on [0, 2] and y free, nonbasic: every breakpoint
    // of x is passed, but y may still repair the row, so the primal simplex
    // takes over instead of a verdict of infeasibility.
    start({"free", {1, {0, 0}, {{1, -1}}, ">", {3e20}, {0, -INF}, {2, INF}}, {{0, {0, 1, 2}, {0, 1, 3}}}});
    const int n = sw->lp.num_cols;
    if (sw->basis.status[1] >= 0) {
        // The start pushed y into the basis: put it back, the slack basic.
        const int p = sw->basis.status[1];
        sw->basis.status[1] = NONBASIC_FREE;
        sw->basis.status[n] = p;
        sw->arrays_d.lu->head[p] = n;
    }
    // The row-wise copy of the nonbasic columns for these statuses.
    rowwise_matrix_fill(&sw->lp.rowwise, sw, 1, &wc);
    ASSERT_EQ(rowwise_matrix_valid(&sw->lp.rowwise), 1);
    sw->basis.free_nonbasic = 1;
    sw->factor.refactor_request = REFACTOR_FIRST;
    int32_t installed = 0;
    ASSERT_EQ(basis_install_repeat<double>(sw, &wc, &installed), 0);
    dual_refresh_reduced_costs<double>(sw, &wc);
    ASSERT_EQ(dual_pricing_step<double>(sw, &wc), 0);
    ASSERT_EQ(sw->status, 1);
    ASSERT_EQ(sw->basis.status[1], NONBASIC_FREE);
    EXPECT_EQ(step(), PWL_DUAL_NO_CHANGE);
    EXPECT_EQ(sw->status, SIMPLEX_STATUS_SWITCH_METHOD);
    EXPECT_EQ(sw->basis.enter_var, -1);
    EXPECT_EQ(sw->basis.leave_pos, -1);
}

// The largest dual infeasibility of the workspace's basis on a model of
// one row: the dual of the row from its basic column, then every nonbasic
// column against its status and, with pieces, against the neighbouring
// piece it could move to.
double dual_infeasibility_of_one_row(const SimplexWork *sw) {
    const int n = sw->lp.num_cols;
    const PwlWork *pw = sw->pwl_work;
    const int q = sw->arrays_d.lu->head[0];
    const double aq = q < n ? sw->lp.values[sw->lp.col_start[q]] : 1.0;
    const double pi = (q < n ? sw->lp.obj[q] : 0.0) / aq;
    double worst = 0;
    for (int j = 0; j <= n; j++) {
        const int st = sw->basis.status[j];
        if (st >= 0) continue;
        const double a = j < n ? (sw->lp.col_len[j] > 0 ? sw->lp.values[sw->lp.col_start[j]] : 0.0) : 1.0;
        const double d = (j < n ? sw->lp.obj[j] : 0.0) - a * pi;
        const bool pieces = j < n && pwl_column(pw, j);
        const int k = pieces ? pw->cur_piece[j] : 0;
        const double *s = pieces ? pw->piece_slope + pw->first_piece[j] : nullptr;
        if (st == NONBASIC_AT_LOWER) {
            worst = std::max(worst, -d);
            if (pieces && k > 0) worst = std::max(worst, d - s[k] + s[k - 1]);
        } else if (st == NONBASIC_AT_UPPER) {
            worst = std::max(worst, d);
            if (pieces && k + 1 < pw->num_pieces[j]) worst = std::max(worst, -(d - s[k] + s[k + 1]));
        }
    }
    return worst;
}

struct SmallPivotCase {
    const char *name;
    PwlLp lp;
    int want_enter;  // the column that replaces x
    int want_piece;  // its piece once basic (-1 plain)
};

TEST_F(PwlDualStepTest, SmallPivotOfAReselectedRowIsReplacedByAPassedCandidate) {
    // x (row entry 1e-8, cost 2e-6) ends the long step at 200, where it
    // would enter with a pivot below the pivot tolerance: the row is set
    // aside, and when it is re-selected the candidate passed on the way
    // with the largest entry, y, enters in place of x: a plain y at its
    // bound's breakpoint, a y with pieces that it passes all of (upwards
    // from its first piece, or downwards from its open last one) in the
    // last piece it reaches.  The new basis is dual feasible, x is not
    // moved.  z, costing 1000 and more, stays out.
    const PwlTerm far{2, {0, 1, 2}, {0, 1000, 3000}};
    const SmallPivotCase cases[] = {
        {"plain bound flip",
         {"plain", {1, {2e-6, 0.5, 0}, {{1e-8, 1, 1}}, ">", {3.5}, {0, 0, 0}, {INF, 1, 100}}, {far}},
         1,
         -1},
        {"pieces passed upwards",
         {"up",
          {1, {2e-6, 0, 0}, {{1e-8, 1, 1}}, ">", {3.5}, {0, 0, 0}, {INF, 2, 100}},
          {{1, {0, 1, 2}, {0, 0.5, 2}}, far}},
         1,
         1},
        {"pieces passed downwards",
         {"down",
          {1, {2e-6, 0, 0}, {{1e-8, -1, 1}}, ">", {3.5}, {0, 0, 0}, {INF, INF, 100}},
          {{1, {0, 1, 2}, {0, -1, 1}}, far}},
         1,
         0},
    };
    for (const SmallPivotCase &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        start(c.lp, 0);  // full pricing: a row with a small pivot is set aside
        ASSERT_EQ(dual_pwl_iterate<double>(model->env, sw, &wc), 0);
        EXPECT_EQ(sw->basis.enter_var, c.want_enter);
        EXPECT_EQ(sw->basis.status[c.want_enter], 0);
        if (c.want_piece >= 0) {
            EXPECT_EQ(piece(c.want_enter), c.want_piece);
        }
        EXPECT_EQ(sw->basis.status[0], NONBASIC_AT_LOWER);
        EXPECT_LE(dual_infeasibility_of_one_row(sw), 1e-9);
    }
}

TEST_F(PwlDualStepTest, RowsAllSetAsideOnAnUpdatedFactorTightenMarkowitzAsThePlainDual) {
    // The row of x (pivot 1e-8) is set aside; with no other row left and
    // updates in the factor, the leaving-row choice asks for a new
    // factorization with a tighter Markowitz threshold: at least 0.125, and
    // at least 0.5 once it was 0.125 or more, as in the plain dual.
    struct Case {
        double before, after;
    };
    const Case cases[] = {{0.0078125, 0.125}, {0.125, 0.5}, {0.3, 0.5}, {0.9, 0.9}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.before);
        KSMfreemodel(model);
        model = nullptr;
        start({"set aside",
               {1, {2e-6, 0.5, 0}, {{1e-8, 1, 1}}, ">", {3.5}, {0, 0, 0}, {INF, 1, 100}},
               {{2, {0, 1, 2}, {0, 1000, 3000}}}},
              0);
        sw->arrays_d.lu->updates = 1;  // as after a basis change
        sw->factor.markowitz_tol = k.before;
        ASSERT_EQ(dual_pwl_iterate<double>(model->env, sw, &wc), 0);
        EXPECT_EQ(sw->factor.refactor_request, REFACTOR_NUMERIC);
        EXPECT_EQ(sw->factor.markowitz_tol, k.after);
        EXPECT_EQ(sw->basis.enter_var, -1);
        EXPECT_GE(sw->basis.status[0], NONBASIC_AT_LOWER);
        EXPECT_LT(sw->basis.status[0], 0);
    }
}

}  // namespace
