// The piecewise-linear state of a simplex workspace: creation on a loaded
// workspace, the pieces installed into the bounds and costs, moves between
// pieces, the start from given statuses and values, fitting basic columns,
// and the release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"
#include "simplex/counting_heap.h"
#include "test_env.h"

namespace {

// x0 in [0, 4] on (0,0), (1,1), (2,4), (4,16): pieces ending at 1, 2, 4 with
// slopes 1, 3, 6 and intercepts 0, -2, -8.  x1 plain, cost 2, in [0, 10].
// x2 free on (-1,2), (0,0), (1,0.5): pieces (-inf, 0] slope -2 and [0, inf)
// slope 0.5.  Rows: x0 + x1 + x2 = 3, x0 - x1 <= 1 (or, with r1_greater,
// the same row stated as -x0 + x1 >= -1).
void build_model(KSMenv *env, KSMmodel **model, bool r1_greater = false) {
    const double obj[] = {0, 2, 0};
    const double lb[] = {0, 0, -KSM_INFINITY};
    const double ub[] = {4, 10, KSM_INFINITY};
    ASSERT_EQ(KSMnewmodel(env, model, "pieces", 3, obj, lb, ub, nullptr, nullptr), 0);
    const int r0[] = {0, 1, 2};
    const double v0[] = {1, 1, 1};
    ASSERT_EQ(KSMaddconstr(*model, 3, r0, v0, '=', 3.0, nullptr), 0);
    const int r1[] = {0, 1};
    const double v1[] = {1, -1}, v1_greater[] = {-1, 1};
    if (r1_greater)
        ASSERT_EQ(KSMaddconstr(*model, 2, r1, v1_greater, '>', -1.0, nullptr), 0);
    else
        ASSERT_EQ(KSMaddconstr(*model, 2, r1, v1, '<', 1.0, nullptr), 0);
    const double x0[] = {0, 1, 2, 4}, y0[] = {0, 1, 4, 16};
    ASSERT_EQ(KSMsetpwlobj(*model, 0, 4, x0, y0), 0);
    const double x2[] = {-1, 0, 1}, y2[] = {2, 0, 0.5};
    ASSERT_EQ(KSMsetpwlobj(*model, 2, 3, x2, y2), 0);
    ASSERT_EQ(KSMupdatemodel(*model), 0);
}

int load(KSMmodel *model) {
    model->env->pv.ScaleFlag = 0;
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    return simplex_work_load(model, 0, &counter);
}

class PwlWorkTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(build_model(env, &model));
        ASSERT_EQ(load(model), 0) << KSMgeterrormsg(env);
        w = model->simplex;
        ASSERT_NE(w, nullptr);
    }

    // Puts every pieced column on the given piece and installs them.
    void install(int32_t k0, int32_t k2) {
        PwlWork *pwl = w->pwl_work;
        pwl->cur_piece[0] = k0;
        pwl->cur_piece[2] = k2;
        pwl->piece_state = PWL_STATE_CHOSEN;
        pwl_load_pieces(w, model->data);
    }

    SimplexWork *w = nullptr;
};

TEST_F(PwlWorkTest, CreationRedirectsTheArraysAndReleaseGivesThemBack) {
    const double *data_lb = w->lp.lb;
    const double *data_obj = w->lp.obj;
    ASSERT_EQ(pwl_work_create(model), 0);
    PwlWork *pwl = w->pwl_work;
    ASSERT_NE(pwl, nullptr);
    EXPECT_EQ(pwl->num_pwl_vars, 2);
    EXPECT_EQ(w->lp.lb, pwl->lb);
    EXPECT_EQ(w->lp.ub, pwl->ub);
    EXPECT_EQ(w->lp.obj, pwl->cost);
    // Slacks: the equality row has upper bound 0, the other the infinite one.
    EXPECT_EQ(pwl->lb[3], 0.0);
    EXPECT_EQ(pwl->ub[3], 0.0);
    EXPECT_EQ(pwl->lb[4], 0.0);
    EXPECT_EQ(pwl->ub[4], w->lp.inf_bound);
    // Structurals read as plain until pieces are loaded.
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(pwl->lb[j], data_lb[j]);
        EXPECT_EQ(pwl->cost[j], data_obj[j]);
        EXPECT_EQ(pwl->cur_piece[j], -1);
    }
    // A second creation keeps the record.
    EXPECT_EQ(pwl_work_create(model), 0);
    EXPECT_EQ(w->pwl_work, pwl);
    pwl_work_free(w);
    EXPECT_EQ(w->pwl_work, nullptr);
    EXPECT_EQ(w->lp.lb, data_lb);
    EXPECT_EQ(w->lp.obj, data_obj);
}

TEST_F(PwlWorkTest, InstalledPiecesGiveBoundsCostsAndOffset) {
    ASSERT_EQ(pwl_work_create(model), 0);
    PwlWork *pwl = w->pwl_work;
    pwl_load_pieces(w, model->data);  // fresh: plain arrays, state chosen
    EXPECT_EQ(pwl->piece_state, PWL_STATE_CHOSEN);
    EXPECT_EQ(pwl->obj_offset, 0.0);
    struct Case {
        int32_t k0, k2;              // requested pieces (clamped)
        int32_t want0, want2;
        double lb0, ub0, c0, lb2, ub2, c2, offset;
    };
    const double inf = w->lp.inf_bound;
    const Case cases[] = {
        {0, 0, 0, 0, 0, 1, 1, -inf, 0, -2, 0},
        {1, 1, 1, 1, 1, 2, 3, 0, inf, 0.5, -2},
        {2, 1, 2, 1, 2, 4, 6, 0, inf, 0.5, -8},
        {7, -3, 2, 0, 2, 4, 6, -inf, 0, -2, -8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pieces " << c.k0 << ", " << c.k2);
        install(c.k0, c.k2);
        EXPECT_EQ(pwl->piece_state, PWL_STATE_INSTALLED);
        EXPECT_EQ(pwl->cur_piece[0], c.want0);
        EXPECT_EQ(pwl->cur_piece[2], c.want2);
        EXPECT_EQ(pwl->cur_piece[1], -1);
        EXPECT_EQ(w->lp.lb[0], c.lb0);
        EXPECT_EQ(w->lp.ub[0], c.ub0);
        EXPECT_DOUBLE_EQ(w->lp.obj[0], c.c0);
        EXPECT_LE(w->lp.lb[2], c.lb2);
        if (c.lb2 > -inf) {
            EXPECT_EQ(w->lp.lb[2], c.lb2);
        }
        EXPECT_GE(w->lp.ub[2], c.ub2 < inf ? c.ub2 : inf);
        EXPECT_DOUBLE_EQ(w->lp.obj[2], c.c2);
        EXPECT_DOUBLE_EQ(pwl->obj_offset, c.offset);
        // The plain column keeps the model's data.
        EXPECT_EQ(w->lp.obj[1], 2.0);
        EXPECT_EQ(w->lp.ub[1], 10.0);
    }
}

TEST_F(PwlWorkTest, MovingAcrossABreakpointKeepsTheObjectiveContinuous) {
    ASSERT_EQ(pwl_work_create(model), 0);
    PwlWork *pwl = w->pwl_work;
    install(0, 0);
    // At every breakpoint of x0 the value through either piece is the same.
    for (int32_t k = 0; k < 2; k++) {
        SCOPED_TRACE(testing::Message() << "breakpoint " << k);
        const double b = w->lp.ub[0];
        const double before = w->lp.obj[0] * b + pwl->obj_offset;
        pwl_set_piece(w, 0, k + 1);
        EXPECT_EQ(pwl->cur_piece[0], k + 1);
        EXPECT_EQ(w->lp.lb[0], b);
        EXPECT_DOUBLE_EQ(w->lp.obj[0] * b + pwl->obj_offset, before);
    }
    // The record's own form moves back the same way.
    pwl_set_piece_arrays(pwl, 0, 2, -2);
    EXPECT_EQ(pwl->cur_piece[0], 0);
    EXPECT_EQ(pwl->lb[0], 0.0);
    EXPECT_EQ(pwl->ub[0], 1.0);
    EXPECT_DOUBLE_EQ(pwl->cost[0], 1.0);
    EXPECT_DOUBLE_EQ(pwl->obj_offset, 0.0);
}

TEST_F(PwlWorkTest, PieceOfAValue) {
    ASSERT_EQ(pwl_work_create(model), 0);
    const PwlWork *pwl = w->pwl_work;
    struct Case {
        double v;
        int32_t piece;
    };
    // A breakpoint belongs to the piece it ends; beyond the last end the
    // last piece.
    const Case cases[] = {{-1, 0}, {0, 0}, {0.5, 0}, {1, 0}, {1.5, 1}, {2, 1}, {3, 2}, {4, 2}, {9, 2}};
    for (const Case &c : cases) EXPECT_EQ(pwl_piece_of_value(pwl, 0, c.v), c.piece) << c.v;
}

TEST_F(PwlWorkTest, WarmStartChoosesPiecesFromValuesAndStatuses) {
    // x1 and the slack of row 1 basic; x0 and x2 nonbasic at the statuses of
    // each case.
    struct Case {
        const char *label;
        int32_t s0;
        double x0;
        int32_t piece0, status0;
    };
    const Case cases[] = {
        {"halfway takes the left end", NONBASIC_AT_LOWER, 1.5, 1, NONBASIC_AT_LOWER},
        {"beyond the last end", NONBASIC_AT_LOWER, 5.0, 2, NONBASIC_AT_UPPER},
        {"at upper on a breakpoint", NONBASIC_AT_UPPER, 2.0, 1, NONBASIC_AT_UPPER},
        {"at lower on a breakpoint", NONBASIC_AT_LOWER, 2.0, 2, NONBASIC_AT_LOWER},
        {"near the left end", NONBASIC_AT_UPPER, 0.2, 0, NONBASIC_AT_LOWER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const int32_t vstat[] = {c.s0, 0, NONBASIC_AT_UPPER};
        const int32_t cstat[] = {NONBASIC_AT_LOWER, 1};
        const double x[] = {c.x0, 1.0, 0.0};
        ASSERT_EQ(pwl_warm_start(model, vstat, cstat, x, nullptr), 0);
        const PwlWork *pwl = w->pwl_work;
        ASSERT_NE(pwl, nullptr);
        EXPECT_EQ(pwl->piece_state, PWL_STATE_INSTALLED);
        EXPECT_EQ(pwl->cur_piece[0], c.piece0);
        EXPECT_EQ(w->basis.status[0], c.status0);
        EXPECT_EQ(w->lp.obj[0], pwl->piece_slope[pwl->first_piece[0] + c.piece0]);
    }
}

TEST_F(PwlWorkTest, WarmStartOnABreakpointFollowsTheDuals) {
    // x0 basic exactly on its breakpoint 2 (between slopes 3 and 6): duals
    // pricing it at 5.5 favour the piece of slope 6, at 3.5 the one of 3.
    for (double y0 : {5.5, 3.5}) {
        SCOPED_TRACE(testing::Message() << "dual " << y0);
        const int32_t vstat[] = {0, NONBASIC_AT_LOWER, NONBASIC_AT_LOWER};
        const int32_t cstat[] = {NONBASIC_AT_LOWER, 1};
        const double x[] = {2.0, 0.0, 1.0};
        const double pi[] = {y0, 0.0};
        ASSERT_EQ(pwl_warm_start(model, vstat, cstat, x, pi), 0);
        EXPECT_EQ(w->pwl_work->cur_piece[0], y0 > 4.5 ? 2 : 1);
    }
}

// The duals are the host's, of its own rows: those of a '>' row, which the
// model data hold negated (here without any '>' row at the load), price
// the column as the host states the row.
TEST_F(PwlWorkTest, WarmStartOnABreakpointReadsTheDualsOfGreaterRowsAsStated) {
    KSMfreemodel(model);
    model = nullptr;
    ASSERT_NO_FATAL_FAILURE(build_model(env, &model, true));
    ASSERT_EQ(load(model), 0) << KSMgeterrormsg(env);
    w = model->simplex;
    for (double y : {5.5, 3.5}) {
        SCOPED_TRACE(testing::Message() << "dual " << -y);
        const int32_t vstat[] = {0, NONBASIC_AT_LOWER, NONBASIC_AT_LOWER};
        const int32_t cstat[] = {NONBASIC_AT_LOWER, 1};
        const double x[] = {2.0, 0.0, 1.0};
        // -y on -x0 + x1 >= -1 prices x0 at y.
        const double pi[] = {0.0, -y};
        ASSERT_EQ(pwl_warm_start(model, vstat, cstat, x, pi), 0);
        EXPECT_EQ(w->pwl_work->cur_piece[0], y > 4.5 ? 2 : 1);
    }
}

TEST_F(PwlWorkTest, FittingBasicColumnsMovesOnlyThoseOutsideTheirPiece) {
    ASSERT_EQ(pwl_work_create(model), 0);
    PwlWork *pwl = w->pwl_work;
    install(1, 1);
    if (w->arrays_d.lu == nullptr) {
        ASSERT_EQ(factor_create<double>(w), 0);
    }
    int32_t *head = w->arrays_d.lu->head;
    ASSERT_NE(head, nullptr);
    head[0] = 0;  // x0 at position 0, x2 at position 1
    head[1] = 2;
    struct Case {
        double v0, v2;
        int32_t piece0, piece2;
    };
    const double tol = w->run.feas_tol;
    const Case cases[] = {
        {1.5, 3.0, 1, 1},             // inside: kept
        {2.0 + 0.05 * tol, 0.0, 1, 1},  // within a tenth of the tolerance: kept
        {3.0, -4.0, 2, 0},
        {0.5, 0.5, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.v0 << ", " << c.v2);
        const double xb[] = {c.v0, c.v2};
        pwl_fit_basic_pieces<double>(w, xb);
        EXPECT_EQ(pwl->piece_state, PWL_STATE_INSTALLED);
        EXPECT_EQ(pwl->cur_piece[0], c.piece0);
        EXPECT_EQ(pwl->cur_piece[2], c.piece2);
        const int32_t p0 = pwl->first_piece[0] + c.piece0;
        const int32_t p2 = pwl->first_piece[2] + c.piece2;
        EXPECT_DOUBLE_EQ(pwl->obj_offset, pwl->piece_intercept[p0] + pwl->piece_intercept[p2]);
    }
    // The listed form always moves to the piece of the value.
    const int32_t positions[] = {0};
    const double xb[] = {0.5, 0.0};
    pwl_fit_listed_pieces<double>(w, 1, positions, xb);
    EXPECT_EQ(pwl->cur_piece[0], 0);
}

TEST(PwlWorkAllocation, CreationFailsCleanlyAtEveryAllocation) {
    CountingHeap heap;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_counting_env(&heap, &env));
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(build_model(env, &model));
    ASSERT_EQ(load(model), 0);
    SimplexWork *w = model->simplex;
    const double *data_lb = w->lp.lb;
    bool made = false;
    for (long budget = 0; budget < 20 && !made; budget++) {
        SCOPED_TRACE(testing::Message() << "budget " << budget);
        const long before = heap.live;
        heap.budget = budget;
        const int rc = pwl_work_create(model);
        heap.budget = -1;
        if (rc == 0) {
            made = true;
            break;
        }
        ASSERT_EQ(rc, ERR_OUT_OF_MEMORY);
        EXPECT_EQ(heap.live, before);
        EXPECT_EQ(w->pwl_work, nullptr);
        EXPECT_EQ(w->lp.lb, data_lb);
    }
    ASSERT_TRUE(made);
    KSMfreemodel(model);
    KSMfreeenv(env);
    EXPECT_EQ(heap.live, 0);
}

}  // namespace
