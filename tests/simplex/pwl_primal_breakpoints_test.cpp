// Piece moves inside one primal run: breakpoint switching of pricing,
// fitting of basic columns to the pieces of their values, and the moves of
// the entering column across breakpoints of its own.
#include <gtest/gtest.h>

#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/primal_pricing.h"
#include "simplex/pwl_primal_breakpoints.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

// x0 in [0, 4] on (0,0), (1,1), (2,4), (4,16): pieces ending at 1, 2, 4,
// slopes 1, 3, 6, intercepts 0, -2, -8.  x1 in [-inf, inf] on (-3,3),
// (-1,0), (2,0), (5,6): slopes -1.5, 0, 2 with inner breakpoints -1 and 2.
// x2 plain in [0, 10].  One row: x0 + x1 + x2 = 3.
class PwlPrimalPiecesTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        const double obj[] = {0, 0, 0}, lb[] = {0, -KSM_INFINITY, 0};
        const double ub[] = {4, KSM_INFINITY, 10};
        ASSERT_EQ(KSMnewmodel(env, &model, "pieces", 3, obj, lb, ub, nullptr, nullptr), 0);
        const int r0[] = {0, 1, 2};
        const double v0[] = {1, 1, 1};
        ASSERT_EQ(KSMaddconstr(model, 3, r0, v0, '=', 3.0, nullptr), 0);
        const double x[] = {0, 1, 2, 4}, y[] = {0, 1, 4, 16};
        ASSERT_EQ(KSMsetpwlobj(model, 0, 4, x, y), 0);
        const double x1[] = {-3, -1, 2, 5}, y1[] = {3, 0, 0, 6};
        ASSERT_EQ(KSMsetpwlobj(model, 1, 4, x1, y1), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        model->env->pv.ScaleFlag = 0;
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        ASSERT_EQ(simplex_work_load(model, 0, &counter), 0);
        w = model->simplex;
        ASSERT_EQ(pwl_work_create(model), 0);
        pwl = w->pwl_work;
        ASSERT_EQ(primal_pricing_alloc(w), 0);
    }
    void put(int32_t col, int32_t piece, int32_t status) {
        for (int32_t j = 0; j < 2; j++)
            if (pwl->cur_piece[j] < 0) pwl->cur_piece[j] = 0;
        pwl->cur_piece[col] = piece;
        pwl->piece_state = PWL_STATE_CHOSEN;
        pwl_load_pieces(w, model->data);
        w->basis.status[col] = status;
    }
    // The invariant of an installed piece k of column j.
    void expect_on_piece(int32_t j, int32_t k) {
        const int32_t p = pwl->first_piece[j] + k;
        EXPECT_EQ(pwl->cur_piece[j], k);
        EXPECT_EQ(w->lp.lb[j], k == 0 ? pwl->model_lb[j] : pwl->piece_end[p - 1]);
        EXPECT_EQ(w->lp.ub[j], pwl->piece_end[p]);
        EXPECT_EQ(w->lp.obj[j], pwl->piece_slope[p]);
    }
    SimplexWork *w = nullptr;
    PwlWork *pwl = nullptr;
};

TEST_F(PwlPrimalPiecesTest, PricingMovesColumnsOnABreakpointToAnAttractivePiece) {
    struct Case {
        const char *name;
        bool with_costs;
        int32_t col, piece, status;
        double d;  // reduced cost on the current piece
        bool moved;
        int32_t new_piece, new_status;
        double new_d;
    };
    const double tol = 1e-9;
    const Case cases[] = {
        // At lower of piece 1 (x0 = 1) with d = 3: d = 1 on piece 0, going down pays.
        {"lower end, cheaper piece below", true, 0, 1, NONBASIC_AT_LOWER, 3, true, 0,
         NONBASIC_AT_UPPER, 1},
        {"lower end, optimal on the breakpoint", true, 0, 1, NONBASIC_AT_LOWER, 1, false, 1,
         NONBASIC_AT_LOWER, 1},
        // At upper of piece 0 with d = -3: -1 on piece 1, going up pays.
        {"upper end, cheaper piece above", true, 0, 0, NONBASIC_AT_UPPER, -3, true, 1,
         NONBASIC_AT_LOWER, -1},
        {"upper end, optimal on the breakpoint", true, 0, 0, NONBASIC_AT_UPPER, -1.5, false, 0,
         NONBASIC_AT_UPPER, -1.5},
        // Without the objective in the reduced costs (pure feasibility
        // phase) the sign carries over unchanged: the column must be able
        // to move over its whole range.
        {"feasibility phase, upward", false, 0, 0, NONBASIC_AT_UPPER, -0.5, true, 1,
         NONBASIC_AT_LOWER, -0.5},
        {"feasibility phase, downward", false, 0, 2, NONBASIC_AT_LOWER, 0.5, true, 1,
         NONBASIC_AT_UPPER, 0.5},
        {"feasibility phase, no push", false, 0, 1, NONBASIC_AT_LOWER, -0.5, false, 1,
         NONBASIC_AT_LOWER, -0.5},
        // No piece beyond the last one, none before the first.
        {"last piece at upper", true, 0, 2, NONBASIC_AT_UPPER, -4, false, 2, NONBASIC_AT_UPPER, -4},
        {"first piece at lower", true, 0, 0, NONBASIC_AT_LOWER, 4, false, 0, NONBASIC_AT_LOWER, 4},
        // A basic or free column is not moved by pricing.
        {"basic column", true, 0, 1, 0, 3, false, 1, 0, 3},
        // x1's first piece is open below: at upper of it with d = -2 the
        // flat piece above is attractive (d = -0.5).
        {"open first piece at upper", true, 1, 0, NONBASIC_AT_UPPER, -2, true, 1,
         NONBASIC_AT_LOWER, -0.5},
        // At lower of x1's last piece (x1 = 2) with d = 1: the flat piece
        // below gives d = -1, no gain.
        {"last piece of a free column at lower", true, 1, 2, NONBASIC_AT_LOWER, 1, false, 2,
         NONBASIC_AT_LOWER, 1},
        {"last piece of a free column, going down pays", true, 1, 2, NONBASIC_AT_LOWER, 2.5, true,
         1, NONBASIC_AT_UPPER, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(c.col, c.piece, c.status);
        const double offset = pwl->obj_offset;
        const int32_t old_first = pwl->first_piece[c.col];
        double d = c.d;
        EXPECT_EQ(pwl_primal_price_switch(w, c.col, c.with_costs, tol, &d), c.moved);
        EXPECT_EQ(w->basis.status[c.col], c.new_status);
        EXPECT_DOUBLE_EQ(d, c.new_d);
        expect_on_piece(c.col, c.new_piece);
        // The column stays at the breakpoint: the objective is continuous
        // there, so the intercepts change by minus the slope change times
        // the breakpoint.
        if (c.moved) {
            const double b = c.new_piece < c.piece ? pwl->piece_end[old_first + c.new_piece]
                                                   : pwl->piece_end[old_first + c.piece];
            const double ds = pwl->piece_slope[old_first + c.new_piece] -
                              pwl->piece_slope[old_first + c.piece];
            EXPECT_NEAR(pwl->obj_offset - offset, -ds * b, 1e-12);
        } else {
            EXPECT_EQ(pwl->obj_offset, offset);
        }
    }
}

TEST_F(PwlPrimalPiecesTest, BasicColumnsGoOntoThePiecesOfTheirValues) {
    BasisFactorT<double> *f = w->arrays_d.lu;
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->head, nullptr);
    struct Case {
        const char *name;
        int32_t col, piece;
        double value;
        int32_t new_piece;
        int32_t moved;
    };
    const Case cases[] = {
        {"inside its piece", 0, 1, 1.5, 1, 0},
        {"within a tenth of the tolerance above", 0, 1, 2.0 + 1e-8, 1, 0},
        {"two pieces up", 0, 0, 3.0, 2, 1},
        {"down onto the first piece", 0, 2, 0.25, 0, 1},
        {"beyond the last end stays on the last piece", 0, 1, 5.0, 2, 1},
        {"onto an open first piece", 1, 2, -7.0, 0, 1},
        {"off an open first piece", 1, 0, 3.0, 2, 1},
    };
    double ranges[2] = {0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(c.col, c.piece, 0);
        f->head[0] = c.col;
        const double inf = w->lp.inf_bound;
        const double lb = w->lp.lb[c.col];
        double xb[1] = {lb > -inf ? c.value - lb : c.value};
        EXPECT_EQ(pwl_primal_fit_basic(w, xb, ranges), c.moved);
        expect_on_piece(c.col, c.new_piece);
        // xb is measured from the new lower bound, or is the value itself
        // on a piece without one.
        const double nlb = w->lp.lb[c.col];
        EXPECT_NEAR(nlb > -inf ? xb[0] + nlb : xb[0], c.value, 1e-12);
        if (c.moved != 0) {
            const double ub = w->lp.ub[c.col];
            EXPECT_EQ(ranges[0], ub >= inf ? inf : (nlb <= -inf ? ub : ub - nlb));
        }
        w->basis.status[c.col] = NONBASIC_AT_LOWER;
    }
    f->head[0] = 3;
}

TEST_F(PwlPrimalPiecesTest, EnteringColumnsPassBreakpointsOfTheirOwnWhileTheyGain) {
    BasisFactorT<double> *f = w->arrays_d.lu;
    ASSERT_NE(f, nullptr);
    struct Case {
        const char *name;
        int32_t col, piece, status;
        double d;
        int32_t infeasible;  // basic values out of their bounds
        double reach;        // own range after the call
        int32_t target;      // piece reached, PWL_TARGET_NONE when it stays
        double theta;        // step at which a basic variable stops it
        int32_t basic_piece; // piece it is on when it becomes basic then
    };
    const double inf = 1e30;
    const Case cases[] = {
        // x0 at lower of piece 0 with d = -5: -3 on piece 1, 0 on piece 2.
        {"up one piece", 0, 0, NONBASIC_AT_LOWER, -5, 0, 2, 1, 0.5, 0},
        {"up two pieces", 0, 0, NONBASIC_AT_LOWER, -10, 0, 4, 2, 1.5, 1},
        {"no gain on the next piece", 0, 0, NONBASIC_AT_LOWER, -1.5, 0, 1, PWL_TARGET_NONE, 0.5, 0},
        // x0 at upper of piece 2 (x0 = 4) with d = 10: 7 on piece 1, 5 on piece 0.
        {"down to the lower bound", 0, 2, NONBASIC_AT_UPPER, 10, 0, 4, 0, 2.5, 1},
        // While basic values are infeasible the step stays on its piece.
        {"feasibility phase", 0, 0, NONBASIC_AT_LOWER, -10, 1, 1, PWL_TARGET_NONE, 0.5, 0},
        // Never onto a piece with an infinite end: x1 on [-1, 2] at lower
        // with d = -3 gains on [2, inf), at upper with d = 2 on (-inf, -1].
        {"not onto an open last piece", 1, 1, NONBASIC_AT_LOWER, -3, 0, 3, PWL_TARGET_NONE, 1, 1},
        {"not onto an open first piece", 1, 1, NONBASIC_AT_UPPER, 2, 0, 3, PWL_TARGET_NONE, 1, 1},
    };
    for (const Case &c : cases) {
        for (int basic = 0; basic < 2; basic++) {
            SCOPED_TRACE(testing::Message() << c.name << (basic ? ", stopped" : ", own move"));
            put(c.col, c.piece, c.status);
            w->pricing.primal_pricing->infeas_count = c.infeasible;
            const double t = w->lp.ub[c.col] - w->lp.lb[c.col];
            const double start = c.status == NONBASIC_AT_LOWER ? w->lp.lb[c.col] : w->lp.ub[c.col];
            EXPECT_EQ(pwl_primal_entering_reach(w, c.col, c.d, t), c.reach);
            EXPECT_EQ(pwl->target_piece, c.target);
            if (basic == 0) {
                pwl_primal_entering_flip(w, c.col);
                const int32_t end = c.target >= 0 ? c.target : c.piece;
                expect_on_piece(c.col, end);
                // It stands on the end of that piece on the side it moved to.
                if (c.status == NONBASIC_AT_LOWER)
                    EXPECT_DOUBLE_EQ(w->lp.ub[c.col], start + c.reach);
                else
                    EXPECT_DOUBLE_EQ(w->lp.lb[c.col], start - c.reach);
            } else {
                const int32_t first = pwl->first_piece[c.col];
                const double change = pwl_primal_entering_basic(w, c.col, c.status, start, c.theta);
                expect_on_piece(c.col, c.basic_piece);
                EXPECT_DOUBLE_EQ(change, pwl->piece_slope[first + c.basic_piece] -
                                             pwl->piece_slope[first + c.piece]);
            }
            EXPECT_EQ(pwl->target_piece, PWL_TARGET_NONE);
            EXPECT_LT(c.reach, inf);
        }
    }
    w->pricing.primal_pricing->infeas_count = 0;
}

}  // namespace
