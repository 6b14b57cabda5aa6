// Reduced costs of the piecewise-linear primal simplex: nonbasic columns on
// a breakpoint move to the neighbouring piece when its slope is attractive.
#include <gtest/gtest.h>

#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/work.h"
#include "simplex/pwl_reduced_costs.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

// x0 in [0, 4] on (0,0), (1,1), (2,4), (4,16): pieces ending at 1, 2, 4,
// slopes 1, 3, 6, intercepts 0, -2, -8.  x1 plain in [0, 10], cost 0.
// One row: x0 + x1 = 3.
class PwlReducedCostsTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        const double obj[] = {0, 0}, lb[] = {0, 0}, ub[] = {4, 10};
        ASSERT_EQ(KSMnewmodel(env, &model, "rc", 2, obj, lb, ub, nullptr, nullptr), 0);
        const int r0[] = {0, 1};
        const double v0[] = {1, 1};
        ASSERT_EQ(KSMaddconstr(model, 2, r0, v0, '=', 3.0, nullptr), 0);
        const double x[] = {0, 1, 2, 4}, y[] = {0, 1, 4, 16};
        ASSERT_EQ(KSMsetpwlobj(model, 0, 4, x, y), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        model->env->pv.ScaleFlag = 0;
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        ASSERT_EQ(simplex_work_load(model, 0, &counter), 0);
        w = model->simplex;
        ASSERT_EQ(pwl_work_create(model), 0);
        pwl = w->pwl_work;
    }
    void put(int32_t piece, int32_t status) {
        pwl->cur_piece[0] = piece;
        pwl->piece_state = PWL_STATE_CHOSEN;
        pwl_load_pieces(w, model->data);
        w->basis.status[0] = status;
        w->basis.status[1] = 0;                  // x1 basic
        w->basis.status[2] = NONBASIC_AT_LOWER;  // the slack
    }
    SimplexWork *w = nullptr;
    PwlWork *pwl = nullptr;
};

TEST_F(PwlReducedCostsTest, ColumnsOnABreakpointSwitchToAnAttractivePiece) {
    struct Case {
        const char *name;
        double dual;
        int32_t piece, status;
        int32_t new_piece, new_status;
        double dj;
        int32_t counted;
    };
    const double tol = 1e-9;
    const Case cases[] = {
        // At lower of piece 1 (x0 = 1): slope 3 there, 1 below: going down pays.
        {"lower end, cheaper piece below", 0, 1, NONBASIC_AT_LOWER, 0, NONBASIC_AT_UPPER, 1, 1},
        // Dual 2: reduced cost 1 on piece 1, -1 on piece 0: optimal there.
        {"lower end, optimal on the breakpoint", 2, 1, NONBASIC_AT_LOWER, 1, NONBASIC_AT_LOWER, 1, 0},
        // At upper of piece 0 with dual 4: -3 there, -1 on piece 1: going up pays.
        {"upper end, cheaper piece above", 4, 0, NONBASIC_AT_UPPER, 1, NONBASIC_AT_LOWER, -1, 1},
        {"upper end, optimal on the breakpoint", 2.5, 0, NONBASIC_AT_UPPER, 0, NONBASIC_AT_UPPER,
         -1.5, 0},
        // Wrong sign on its own piece: dual infeasible as it stands, no move.
        {"upper end, wrong sign", 0, 0, NONBASIC_AT_UPPER, 0, NONBASIC_AT_UPPER, 1, 1},
        // No piece beyond the last one, none before the first.
        {"last piece at upper", 10, 2, NONBASIC_AT_UPPER, 2, NONBASIC_AT_UPPER, -4, 0},
        {"first piece at lower", -3, 0, NONBASIC_AT_LOWER, 0, NONBASIC_AT_LOWER, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double duals[] = {c.dual, 0};
        double dj[3] = {0, 0, 0};
        int32_t base_count = 0, count = 0;
        double base_sum = 0, sum = 0;
        // The same state with x0 basic gives the count of the other columns.
        put(c.piece, 0);
        pwl_reduced_costs(w, duals, tol, dj, &base_count, &base_sum, nullptr);
        put(c.piece, c.status);
        const double offset_before = pwl->obj_offset;
        pwl_reduced_costs(w, duals, tol, dj, &count, &sum, nullptr);
        EXPECT_EQ(pwl->cur_piece[0], c.new_piece);
        EXPECT_EQ(w->basis.status[0], c.new_status);
        EXPECT_NEAR(dj[0], c.dj, 1e-12);
        EXPECT_EQ(count - base_count, c.counted);
        EXPECT_NEAR(sum - base_sum, c.counted ? std::fabs(c.dj) : 0.0, 1e-12);
        // The workspace's bounds and cost are those of the new piece, and
        // the offset follows the intercepts.
        const double ends[] = {1, 2, 4}, slopes[] = {1, 3, 6}, icpt[] = {0, -2, -8};
        const int32_t k = c.new_piece;
        EXPECT_EQ(w->lp.lb[0], k == 0 ? 0.0 : ends[k - 1]);
        EXPECT_EQ(w->lp.ub[0], ends[k]);
        EXPECT_EQ(w->lp.obj[0], slopes[k]);
        EXPECT_NEAR(pwl->obj_offset - offset_before, icpt[k] - icpt[c.piece], 1e-12);
        // A basic column gets 0, the slack its negated dual.
        EXPECT_EQ(dj[1], 0.0);
        EXPECT_EQ(dj[2], -c.dual);
    }
}

}  // namespace
