// The pieces of the dual simplex on piecewise-linear costs: the starting
// pieces, the alignment of nonbasic statuses with them, the restoration of
// dual feasibility by piece moves (a table of hand-made states), and the
// allocation-failure sweep of a whole dual run.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/dual_pricing.h"
#include "simplex/precision_dispatch.h"
#include "simplex/pwl_dual.h"
#include "simplex/pwl_lp_fixture.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"

namespace {

// x: slopes 1, 2, 4 on [0, 1], [1, 2], [2, inf); y: slopes -1, 1 on
// (-inf, 1], [1, 2]; z plain with cost 1 on [0, inf); one row.
PwlLp three_columns() {
    return {"pieces",
            {1, {0, 0, 1}, {{1, 1, 1}}, ">", {1}, {0, -INF, 0}, {INF, 2, INF}},
            {{0, {0, 1, 2, 3}, {0, 1, 3, 7}}, {1, {0, 1, 2}, {0, -1, 0}}}};
}

class PwlDualPiecesTest : public QuietEnvTest {
public:
    SimplexWork *sw = nullptr;

    // Loads the model and gives it its pieces as a dual run does.
    void start(const PwlLp &c) {
        load_pwl_lp(env, c, &model);
        model->env->pv.ScaleFlag = 0;
        WorkCounter wc{};
        work_counter_init(&wc, 0);
        ASSERT_EQ(simplex_work_load(model, 1, &wc), 0);
        ASSERT_EQ(pwl_work_create(model), 0);
        pwl_dual_init_pieces(model);
        sw = model->simplex;
    }
    int piece(int j) const { return sw->pwl_work->cur_piece[j]; }
    // Column j at status st in piece k (k < 0: no pieces) with reduced cost d.
    void put(int j, int st, int k, double d) {
        if (k >= 0) pwl_set_piece(sw, j, k);
        sw->basis.status[j] = st;
        sw->arrays_d.dj[j] = d;
    }
};

TEST_F(PwlDualPiecesTest, StartInTheLastPieceOnlyWhenItIsOpenAbove) {
    start(three_columns());
    EXPECT_EQ(piece(0), 2);
    EXPECT_DOUBLE_EQ(sw->lp.lb[0], 2.0);
    EXPECT_GE(sw->lp.ub[0], 1e30);
    EXPECT_DOUBLE_EQ(sw->lp.obj[0], 4.0);
    EXPECT_EQ(piece(1), 0);
    EXPECT_LE(sw->lp.lb[1], -1e30);
    EXPECT_DOUBLE_EQ(sw->lp.ub[1], 1.0);
    EXPECT_EQ(piece(2), -1);
    EXPECT_DOUBLE_EQ(sw->lp.obj[2], 1.0);
    // Intercepts of the current pieces: 4x - 5 and -x.
    EXPECT_DOUBLE_EQ(sw->pwl_work->obj_offset, -5.0);
    EXPECT_EQ(sw->pwl_work->piece_state, PWL_STATE_INSTALLED);
}

TEST_F(PwlDualPiecesTest, AlignmentPutsUpperEndsOfInnerPiecesAtTheNextLowerEnd) {
    start(three_columns());
    put(1, NONBASIC_AT_UPPER, 0, 0.0);  // y at the upper end of its first piece
    put(0, NONBASIC_AT_LOWER, 2, 0.0);
    sw->pwl_work->cur_piece[0] = 7;     // a piece index past the last piece
    sw->pwl_work->obj_offset = 0.0;
    pwl_dual_align_pieces(model);
    EXPECT_EQ(sw->basis.status[1], NONBASIC_AT_LOWER);
    EXPECT_EQ(piece(1), 1);
    EXPECT_DOUBLE_EQ(sw->lp.lb[1], 1.0);
    EXPECT_EQ(sw->basis.status[0], NONBASIC_AT_UPPER);
    EXPECT_EQ(piece(0), 2);
    // y moved from intercept 0 to -2; x got the last piece's -5 only.
    EXPECT_DOUBLE_EQ(sw->pwl_work->obj_offset, -7.0);
}

struct RestoreCase {
    const char *name;
    int col, status, piece;
    double dj;
    int flag;
    int want_status, want_piece;
    double want_dj;
    int want_count;
};

TEST_F(PwlDualPiecesTest, DualFeasibilityIsRestoredPieceByPiece) {
    const int S = 3;  // the slack
    const RestoreCase cases[] = {
        // x at lower in piece 0 moving up: the first piece whose slope makes
        // its reduced cost non-negative (d - c + s(p) = -2.5 + 4).
        {"up to the piece that pays", 0, NONBASIC_AT_LOWER, 0, -1.5, 0, NONBASIC_AT_LOWER, 2, 1.5, 0},
        // No piece pays: at upper in the last piece, which is open above.
        {"up past the last piece", 0, NONBASIC_AT_LOWER, 0, -5.0, 0, NONBASIC_AT_UPPER, 2, 2.0, 1},
        // On a breakpoint with a positive reduced cost: the piece below pays.
        {"down a piece on a breakpoint", 0, NONBASIC_AT_LOWER, 2, 3.0, 0, NONBASIC_AT_LOWER, 1, 1.0, 0},
        {"breakpoint where the piece is right", 0, NONBASIC_AT_LOWER, 2, 0.5, 0, NONBASIC_AT_LOWER, 2, 0.5, 0},
        // At upper of an inner piece with the wrong sign: its lower end.
        {"down within the piece", 0, NONBASIC_AT_UPPER, 1, -0.5, 0, NONBASIC_AT_LOWER, 1, 0.5, 0},
        // y at its infinite lower end with a tiny reduced cost: stays with
        // flag 0, is moved off with flag 1.
        {"infinite end kept", 1, NONBASIC_AT_LOWER, 0, 1e-7, 0, NONBASIC_AT_LOWER, 0, 1e-7, 1},
        {"infinite end left", 1, NONBASIC_AT_LOWER, 0, 1e-7, 1, NONBASIC_AT_LOWER, 1, 2.0 + 1e-7, 0},
        // Down every piece to the infinite left end: counted.
        {"down to the infinite end", 1, NONBASIC_AT_UPPER, 1, -3.0, 0, NONBASIC_AT_LOWER, 0, 1.0, 1},
        // A plain column moved onto an infinite upper bound, and a slack.
        {"plain onto an infinite bound", 2, NONBASIC_AT_LOWER, -1, -1.0, 0, NONBASIC_AT_UPPER, -1, 1.0, 1},
        {"slack flipped", S, NONBASIC_AT_LOWER, -1, -1.0, 0, NONBASIC_AT_UPPER, -1, 1.0, 1},
    };
    for (const RestoreCase &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        start(three_columns());
        // Everything else dual feasible and on finite bounds.
        put(0, NONBASIC_AT_LOWER, 1, 1.0);
        put(1, NONBASIC_AT_LOWER, 1, 1.0);
        put(2, NONBASIC_AT_LOWER, -1, 1.0);
        sw->basis.status[S] = 0;
        put(c.col, c.status, c.piece, c.dj);
        int32_t count = -1;
        pwl_dual_restore_feasibility<double>(sw, c.flag, &count);
        EXPECT_EQ(sw->basis.status[c.col], c.want_status);
        if (c.want_piece >= 0) {
            EXPECT_EQ(piece(c.col), c.want_piece);
        }
        EXPECT_NEAR(sw->arrays_d.dj[c.col], c.want_dj, 1e-12);
        EXPECT_EQ(count, c.want_count);
        // The others are untouched.
        for (int j = 0; j < 3; j++) {
            if (j == c.col) continue;
            EXPECT_EQ(sw->basis.status[j], NONBASIC_AT_LOWER) << "column " << j;
            EXPECT_DOUBLE_EQ(sw->arrays_d.dj[j], 1.0) << "column " << j;
        }
    }
}

// Every allocation of a dual run on a model with pieces may fail: the run
// returns 10001 and leaks nothing, and the model is solved afterwards.
TEST(PwlDualAllocationTest, FailuresReturnOutOfMemoryAndLeakNothing) {
    const PwlLp c{"sweep",
                  {1, {0, 10}, {{1, 1}}, ">", {3.5}, {0, 0}, {5, INF}},
                  {{0, {0, 1, 2, 3, 4, 5}, {0, 1, 3, 6, 10, 15}}}};
    for (long budget = 0;; budget++) {
        factor_test::HookedEnv h;
        ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        const long live = h.live();
        KSMmodel *model = nullptr;
        load_pwl_lp(h.env(), c, &model);
        ASSERT_NE(model, nullptr);
        model->env->pv.ScaleFlag = 0;
        WorkCounter wc{};
        work_counter_init(&wc, 0);
        ASSERT_EQ(simplex_work_load(model, 1, &wc), 0);
        h.fail_after(budget);
        SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
        int final_status = 0;
        const int rc = dual_simplex(model, &wc, &outcome, &final_status);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        const bool done = rc == 0;
        if (!done) {
            // The model is intact: a fresh workspace solves it.  (The same
            // workspace is not run again: a failed set-up of the dual
            // pricing keeps its partly allocated arrays until it is freed.)
            simplex_work_free(&model->simplex);
            ASSERT_EQ(simplex_work_load(model, 1, &wc), 0);
            ASSERT_EQ(dual_simplex(model, &wc, &outcome, &final_status), 0) << "budget " << budget;
        }
        const SimplexWork *sw = model->simplex;
        EXPECT_EQ(sw->status, KSM_OPTIMAL) << "budget " << budget;
        EXPECT_NEAR(sw->run.objective, 8.0, 1e-9) << "budget " << budget;
        KSMfreemodel(model);
        EXPECT_EQ(h.live(), live) << "budget " << budget;
        if (done) break;
    }
}

}  // namespace
