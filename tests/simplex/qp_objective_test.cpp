// The QP simplex's objective, its validity test, the removal of shifts and
// the perturbation, on a hand-made KKT record of
//   min 0.5 (x0^2 + x1^2) - x0 - x1  s.t.  x0 + x1 <= 1,
// whose KKT system (N = 3) is
//   row 0: -x0 + y0 + d0 = -1,  row 1: -x1 + y0 + d1 = -1,
//   row 2:  x0 + x1 + s0 = 1,
// with variables x0 0, x1 1, y0 2, d0 3, d1 4, s0 5.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "simplex/basis_factor.h"
#include "simplex/qp_objective.h"
#include "simplex/qp_work.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double INF = 1e30;
constexpr int32_t X0 = 0, X1 = 1, Y0 = 2, D0 = 3, D1 = 4, S0 = 5;

class QpRecord : public ::testing::Test {
protected:
    void SetUp() override {
        model = h.model();
        // The program's own data: costs -1, x0 in [0, 10], x1 in [-inf, 4].
        prog.num_vars = 2;
        prog.num_constrs = 1;
        prog.lin.obj = prog_obj;
        prog.lin.lb = prog_lb;
        prog.lin.ub = prog_ub;
        model->data = &prog;
        model->run.seed = 12345;

        w.model = model;
        w.lp.num_cols = 3;
        w.lp.num_rows = 3;
        w.lp.col_start = col_start;
        w.lp.col_len = col_len;
        w.lp.row_ind = row_ind;
        w.lp.values = values;
        w.lp.rhs = rhs.data();
        w.lp.lb = lb.data();
        w.lp.ub = ub.data();
        w.lp.inf_bound = INF;
        w.lp.obj_scale = 1.0;
        w.basis.status = status.data();
        w.basis.superbasic_idx = change_var.data();
        w.basis.superbasic_val = change_amount.data();
        w.basis.leave_pos = -1;
        w.basis.enter_var = -1;
        w.basis.leave_var = -1;
        w.arrays_d.xb = xb.data();
        lu.head = head.data();
        w.arrays_d.lu = &lu;
        w.pricing.row_state = flags.data();
        w.run.feas_tol = 1e-6;
        w.run.user_feas_tol = 1e-6;
        w.run.fix_tol = 1e-9;
        w.run.perturb_scaled = 0.0002;
        w.run.primdual_switch = 1;
        qp.rows = 1;
        qp.cols = 2;
        qp.phase = 1;
        qp.driving = -1;
        qp.target = -1;
        qp.change_slot = change_slot.data();
        w.qp_work = &qp;
        optimum();
    }
    void TearDown() override { model->data = nullptr; }

    // The optimum x0 = x1 = 0.5, y0 = -0.5: x0, x1, y0 basic, d free at 0,
    // s0 at its lower bound 0.
    void optimum() {
        basic(X0, 0, 0.5);
        basic(X1, 1, 0.5);
        basic(Y0, 2, -0.5);
        status[D0] = status[D1] = NONBASIC_FREE;
        status[S0] = NONBASIC_AT_LOWER;
    }
    void basic(int32_t v, int32_t pos, double value) {
        status[v] = pos;
        head[pos] = v;
        xb[pos] = value;
    }
    void add_change(int32_t v, double amount) {
        change_var[w.basis.superbasic_count] = v;
        change_amount[w.basis.superbasic_count++] = amount;
    }

    factor_test::HookedEnv h;
    Model *model = nullptr;
    double prog_obj[2] = {-1, -1};
    double prog_lb[2] = {0, -INF};
    double prog_ub[2] = {10, 4};
    ModelData prog{};
    int64_t col_start[3] = {0, 2, 4};
    int32_t col_len[3] = {2, 2, 2};
    int32_t row_ind[6] = {0, 2, 1, 2, 0, 1};
    double values[6] = {-1, 1, -1, 1, 1, 1};
    std::vector<double> rhs{-1, -1, 1};
    std::vector<double> lb{0, -INF, -INF, -INF, -INF, 0};
    std::vector<double> ub{10, 4, 0, INF, INF, INF};
    std::vector<int32_t> status = std::vector<int32_t>(6, 0);
    std::vector<double> xb = std::vector<double>(3, 0.0);
    std::vector<int32_t> head = std::vector<int32_t>(3, -1);
    std::vector<uint8_t> flags = std::vector<uint8_t>(3, QP_POS_BLOCKING);
    std::vector<int32_t> change_var = std::vector<int32_t>(3, -1);
    std::vector<double> change_amount = std::vector<double>(3, 0.0);
    std::vector<int32_t> change_slot = std::vector<int32_t>(6, 7);
    BasisFactorT<double> lu{};
    SimplexWork w{};
    QpWork qp{};
};

// The true objective of the point, for the cases below.
double f(double x0, double x1) { return 0.5 * (x0 * x0 + x1 * x1) - x0 - x1; }

TEST_F(QpRecord, ObjectiveOfKktPoints) {
    EXPECT_NEAR(qp_objective<double>(&w), f(0.5, 0.5), 1e-15);

    // Scale, constant and correction: (0.5 sum + correction) / scale + constant.
    w.lp.obj_scale = 2.0;
    w.lp.obj_con = 3.0;
    w.run.shift_offset = 0.25;
    EXPECT_NEAR(qp_objective<double>(&w), (f(0.5, 0.5) + 0.25) / 2.0 + 3.0, 1e-15);
    w.lp.obj_scale = 1.0;
    w.lp.obj_con = 0.0;
    w.run.shift_offset = 0.0;

    // x0 at its lower bound 0, y0 at its upper bound 0: x1 = 1 basic, d0 = -1
    // and s0 = 0 basic.
    status[X0] = NONBASIC_AT_LOWER;
    status[Y0] = NONBASIC_AT_UPPER;
    basic(X1, 0, 1.0);
    basic(D0, 1, -1.0);
    basic(S0, 2, 0.0);
    EXPECT_NEAR(qp_objective<double>(&w), f(0.0, 1.0), 1e-15);

    // The same basis with x0 listed in the change list at 0.2 (its lower
    // bound now 0.1): d0 = -0.8 and s0 = -0.2 keep the rows.
    lb[X0] = 0.1;
    xb[1] = -0.8;
    xb[2] = -0.2;
    add_change(-1, 5.0);  // a dead entry counts nothing
    add_change(X0, 0.2);
    EXPECT_NEAR(qp_objective<double>(&w), f(0.2, 1.0), 1e-15);
    // An entry of the complement of the variable that left last is left out.
    w.basis.leave_var = D0;
    EXPECT_NEAR(qp_objective<double>(&w), 0.5 * (-1.0 + (-1.0 - 0.8) * 0.1), 1e-15);
}

TEST_F(QpRecord, ObjectiveValidityFollowsTheDrivingPair) {
    struct Case {
        const char *name;
        int32_t driving;
        double primal;  // value of the driving pair's primal member (basic)
        double dual;    // value of its dual member (basic)
        int valid;
    } cases[] = {
        {"no driving variable", -1, 0.0, 0.0, 1},
        {"x above upper, d positive", X0, 10.5, 0.3, 0},
        {"x above upper, d negative", X0, 10.5, -0.3, 1},
        {"x below lower, d negative (given as d)", D0, -0.5, -0.3, 0},
        {"x within bounds", X0, 5.0, 0.3, 1},
        {"x above upper by less than 1e-10", X0, 10.0 + 1e-11, 0.3, 1},
        {"s below lower, y positive (given as s)", S0, -0.5, 0.2, 0},
        {"s below lower, y negative", S0, -0.5, -0.2, 1},
        {"s below lower, y positive (given as y)", Y0, -0.5, 0.2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qp.driving = c.driving;
        if (c.driving >= 0) {
            const int32_t d = qp_dual_member(2, 3, c.driving);
            const int32_t p = qp_complement(3, d);
            basic(p, 0, c.primal);
            basic(d, 1, c.dual);
        }
        EXPECT_EQ(qp_objective_valid<double>(&w), c.valid);
        std::fill(status.begin(), status.end(), NONBASIC_FREE);
    }
}

// Row r of the KKT system at the current point, each variable at its
// value (a change entry's amount for a listed nonbasic one): activity plus
// slack minus right-hand side.
double row_residual(const SimplexWork &w, int32_t r) {
    auto value = [&](int32_t j) {
        for (int32_t e = 0; e < w.basis.superbasic_count; e++)
            if (w.basis.superbasic_idx[e] == j) return w.basis.superbasic_val[e];
        const int32_t s = w.basis.status[j];
        if (s >= 0) return w.arrays_d.xb[s];
        if (s == NONBASIC_AT_LOWER || s == NONBASIC_WIDE_LOWER) return w.lp.lb[j];
        if (s == NONBASIC_AT_UPPER || s == NONBASIC_WIDE_UPPER) return w.lp.ub[j];
        return 0.0;
    };
    double act = value(3 + r) - w.lp.rhs[r];
    for (int32_t j = 0; j < 3; j++)
        for (int64_t p = w.lp.col_start[j]; p < w.lp.col_start[j] + w.lp.col_len[j]; p++)
            if (w.lp.row_ind[p] == r) act += w.lp.values[p] * value(j);
    return act;
}

// Dual mode (phase 1, no dual start): cost shifts back to the program's
// costs.  A basic d absorbs the difference; a nonbasic d is listed at the
// value that keeps its row, so x and y stay where they are.  The point:
// rhs shifted to (-1.5, -0.875, 1); x0 = 1.5 basic, x1 at its upper bound
// 4, y0 at 0, d0 free at 0, d1 = 3.125 and s0 = -4.5 basic.
TEST_F(QpRecord, UnshiftCostsInDualModeKeepsThePoint) {
    ASSERT_TRUE(qp_dual_mode(&qp));
    basic(X0, 0, 1.5);
    status[X1] = NONBASIC_AT_UPPER;
    status[Y0] = NONBASIC_AT_UPPER;
    status[D0] = NONBASIC_FREE;
    basic(D1, 1, 3.125);
    basic(S0, 2, -4.5);
    rhs[0] = -1.5;
    rhs[1] = -0.875;
    for (int32_t r = 0; r < 3; r++) ASSERT_NEAR(row_residual(w, r), 0.0, 1e-15) << r;
    qp.dual_shifts = 2;
    qp.primal_shifts = 1;
    w.run.shift_offset = 0.7;
    w.ratio.degen_count = 17;
    w.stats.iterations = 40;
    w.ratio.objective_mark = 3.0;
    lu.updates = 3;
    qp_unshift<double>(&w);
    EXPECT_EQ(rhs[0], -1.0);
    EXPECT_EQ(rhs[1], -1.0);
    ASSERT_EQ(w.basis.superbasic_count, 1);
    EXPECT_EQ(change_var[0], D0);
    EXPECT_DOUBLE_EQ(change_amount[0], 0.5);
    EXPECT_EQ(change_slot[D0], 0);
    for (int32_t j : {X0, X1, Y0, D1, S0}) EXPECT_EQ(change_slot[j], -1) << j;
    EXPECT_DOUBLE_EQ(xb[1], 3.0);
    EXPECT_EQ(xb[0], 1.5);
    for (int32_t r = 0; r < 3; r++) EXPECT_NEAR(row_residual(w, r), 0.0, 1e-15) << r;
    // The objective of the kept point with the restored costs.
    EXPECT_NEAR(qp_objective<double>(&w), f(1.5, 4.0), 1e-14);
    // Common end.
    EXPECT_EQ(qp.phase, 2);
    EXPECT_FALSE(qp_dual_mode(&qp));
    EXPECT_EQ(w.factor.refactor_request, REFACTOR_CHECK);  // updates pending
    EXPECT_EQ(w.run.primdual_switch, 2);
    EXPECT_EQ(w.ratio.degen_mark, 17);
    EXPECT_EQ(w.ratio.degen_mark_iter, 40);
    EXPECT_EQ(w.ratio.objective_mark, -1e100);
    EXPECT_EQ(w.run.shift_offset, 0.0);
    EXPECT_EQ(qp.dual_shifts, 0.0);
    EXPECT_EQ(qp.primal_shifts, 0.0);
    EXPECT_DOUBLE_EQ(w.run.perturb_scaled, 1e-5);  // 0.05 * 0.0002
    EXPECT_EQ(w.run.feas_tol, 1e-6);  // min(itself, 2 * FeasibilityTol)
    EXPECT_EQ(w.status, 0);
}

// Differences within 1e-10 make no entry; with nothing pending the next
// iteration recomputes without a refactorization (request 12) and the
// factorization count rises.
TEST_F(QpRecord, UnshiftWithNothingPendingRecomputes) {
    rhs[0] = -1.0 + 5e-11;
    w.factor.factor_count = 4;
    w.run.perturb_scaled = 1e-7;
    qp_unshift<double>(&w);
    EXPECT_EQ(w.basis.superbasic_count, 0);
    EXPECT_EQ(rhs[0], -1.0);
    EXPECT_EQ(w.factor.refactor_request, REFACTOR_QP);
    EXPECT_EQ(w.factor.factor_count, 5);
    EXPECT_EQ(w.run.perturb_scaled, 1e-7);  // not above 1e-7: kept
}

// Primal mode (phase 2): bounds back to the program's.  x0 sits at a lower
// bound shifted to -0.3 and its rows' slacks are not all basic: it is
// listed at -0.3.  s0 sits at a lower bound shifted to -2.7: listed too.
// The point (y0 = -0.5, d0 = -0.8, d1 = 3.5 basic, x1 at its upper bound 4)
// keeps its rows.
TEST_F(QpRecord, UnshiftBoundsInPrimalMode) {
    qp.phase = 2;
    ASSERT_FALSE(qp_dual_mode(&qp));
    lb[X0] = -0.3;
    status[X0] = NONBASIC_AT_LOWER;
    status[X1] = NONBASIC_AT_UPPER;
    basic(Y0, 0, -0.5);
    basic(D0, 1, -0.8);
    basic(D1, 2, 3.5);
    status[S0] = NONBASIC_AT_LOWER;
    lb[S0] = -2.7;
    for (int32_t r = 0; r < 3; r++) ASSERT_NEAR(row_residual(w, r), 0.0, 1e-15) << r;
    qp_unshift<double>(&w);
    for (int32_t r = 0; r < 3; r++) EXPECT_NEAR(row_residual(w, r), 0.0, 1e-15) << r;
    ASSERT_EQ(w.basis.superbasic_count, 2);
    EXPECT_EQ(change_var[0], X0);
    EXPECT_DOUBLE_EQ(change_amount[0], -0.3);
    EXPECT_EQ(change_var[1], S0);
    EXPECT_DOUBLE_EQ(change_amount[1], -2.7);
    EXPECT_EQ(lb[X0], 0.0);
    EXPECT_EQ(lb[S0], 0.0);
    EXPECT_EQ(ub[S0], INF);
    EXPECT_EQ(status[S0], NONBASIC_AT_LOWER);
    EXPECT_EQ(qp.phase, 1);
}

// x1 at an upper bound shifted to 4.2 with the slacks of both its rows (d1,
// s0) basic: they absorb the move to 4 and nothing is listed.  The point:
// x0 at 0, y0 at 0, d0 = -1, d1 = 3.2, s0 = -3.2.
TEST_F(QpRecord, UnshiftBoundsAbsorbedByBasicSlacks) {
    qp.phase = 2;
    status[X0] = NONBASIC_AT_LOWER;
    status[X1] = NONBASIC_AT_UPPER;
    ub[X1] = 4.2;
    status[Y0] = NONBASIC_AT_UPPER;
    basic(D0, 0, -1.0);
    basic(D1, 1, 3.2);
    basic(S0, 2, -3.2);
    for (int32_t r = 0; r < 3; r++) ASSERT_NEAR(row_residual(w, r), 0.0, 1e-15) << r;
    qp_unshift<double>(&w);
    EXPECT_EQ(w.basis.superbasic_count, 0);
    EXPECT_EQ(ub[X1], 4.0);
    EXPECT_NEAR(xb[1], 3.0, 1e-15);
    EXPECT_NEAR(xb[2], -3.0, 1e-15);
    EXPECT_EQ(xb[0], -1.0);
    for (int32_t r = 0; r < 3; r++) EXPECT_NEAR(row_residual(w, r), 0.0, 1e-15) << r;
}

// An equality row's slack whose bounds become equal after the restore is
// fixed; a model column with bounds within the fix tolerance too.
TEST_F(QpRecord, UnshiftFixesEqualBounds) {
    qp.phase = 2;
    ub[S0] = 0.0;  // an equality row
    lb[S0] = -0.4;
    status[S0] = NONBASIC_AT_LOWER;
    prog_lb[0] = prog_ub[0] = 2.0;
    lb[X0] = 1.5;
    ub[X0] = 2.0;
    status[X0] = NONBASIC_AT_LOWER;
    basic(X1, 0, 0.5);
    basic(Y0, 1, -0.5);
    basic(D0, 2, 0.0);
    qp_unshift<double>(&w);
    EXPECT_EQ(status[S0], NONBASIC_WIDE_LOWER);
    EXPECT_EQ(lb[S0], 0.0);
    EXPECT_EQ(ub[S0], 0.0);
    EXPECT_EQ(status[X0], NONBASIC_WIDE_LOWER);
    EXPECT_EQ(lb[X0], 2.0);
}

TEST_F(QpRecord, FiftiethPhaseSwitchIsNumeric) {
    const struct {
        int32_t before;
        int status;
        double feas_tol;
    } cases[] = {{0, 0, 1e-3}, {1, 0, 2e-6}, {49, 0, 50e-6}, {50, KSM_NUMERIC, 51e-6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        w.status = 0;
        w.run.primdual_switch = c.before;
        w.run.feas_tol = 1e-3;
        qp_unshift<double>(&w);
        EXPECT_EQ(w.status, c.status);
        EXPECT_EQ(w.run.primdual_switch, c.before + 1);
        EXPECT_DOUBLE_EQ(w.run.feas_tol, c.feas_tol);
    }
}

TEST_F(QpRecord, PerturbationSizeGrowsThenTolerance) {
    qp.phase = 2;  // primal mode
    const double sizes[] = {0.0006, 0.0018, 0.0054, 0.0162, 0.0162};
    const double tols[] = {1e-6, 1e-6, 1e-6, 1e-6, 1e-5};
    for (int k = 0; k < 5; k++) {
        w.ratio.objective_mark = 1.0;
        qp_perturb<double>(&w);
        EXPECT_NEAR(w.run.perturb_scaled, sizes[k], 1e-15) << k;
        EXPECT_NEAR(w.run.feas_tol, tols[k], 1e-18) << k;
        EXPECT_EQ(w.ratio.objective_mark, -1e100);
    }
}

// Primal mode: each basic x gets its bounds widened by one draw delta in
// [0.002, 1] * 0.002 * size... (a = 0.002 size, delta = (r % 500 + 1) a);
// an infinite bound stays; a basic slack of an inequality row has its
// lower bound lowered.
TEST_F(QpRecord, PerturbWidensBoundsOfBasicPrimals) {
    qp.phase = 2;
    lb[X1] = -INF;
    ub[X1] = INF;
    basic(X0, 0, 0.5);
    basic(X1, 1, 0.5);
    basic(S0, 2, 0.0);
    status[Y0] = NONBASIC_AT_UPPER;
    const double a = 0.002 * w.run.perturb_scaled;
    qp_perturb<double>(&w);
    const double down = 0.0 - lb[X0];
    const double up = ub[X0] - 10.0;
    EXPECT_NEAR(down, up, 1e-15);  // one draw for both bounds
    EXPECT_GE(down, a * (1 - 1e-12));
    EXPECT_LE(down, 500 * a * (1 + 1e-12));
    EXPECT_NEAR(std::fmod(down / a + 0.5, 1.0), 0.5, 1e-6);  // a whole multiple of a
    EXPECT_EQ(lb[X1], -INF);
    EXPECT_EQ(ub[X1], INF);
    EXPECT_LT(lb[S0], 0.0);
    EXPECT_GE(-lb[S0], a * (1 - 1e-12));
    EXPECT_EQ(ub[S0], INF);
    // Nothing else moves.
    EXPECT_EQ(rhs, (std::vector<double>{-1, -1, 1}));
    EXPECT_EQ(xb[0], 0.5);
}

// Dual mode: a basic y moves down by delta and every row of its column
// takes entry * delta off its right-hand side (the correction falls by
// entry * delta^2 for each); a basic d whose x is at its lower bound moves
// up by delta with its row; positions flagged 8 are skipped.  The same seed
// gives the same perturbation.
TEST_F(QpRecord, PerturbShiftsCostsUnderBasicDuals) {
    ASSERT_TRUE(qp_dual_mode(&qp));
    status[X0] = NONBASIC_AT_LOWER;
    lb[X0] = 0.25;
    basic(Y0, 0, -0.5);
    basic(D0, 1, 0.1);
    basic(X1, 2, 0.5);
    status[D1] = NONBASIC_FREE;
    status[S0] = NONBASIC_AT_LOWER;
    const std::vector<double> rhs0 = rhs;
    qp_perturb<double>(&w);
    const double dy = -0.5 - xb[0];  // y0 fell by its delta
    const double dd = xb[1] - 0.1;   // d0 rose by its delta
    EXPECT_GT(dy, 0.0);
    EXPECT_GT(dd, 0.0);
    // y0's column: rows 0 and 1 with entries 1; d0's row 0.
    EXPECT_NEAR(rhs[0], rhs0[0] - dy + dd, 1e-15);
    EXPECT_NEAR(rhs[1], rhs0[1] - dy, 1e-15);
    EXPECT_EQ(rhs[2], rhs0[2]);
    EXPECT_NEAR(w.run.shift_offset, -2 * dy * dy - 0.25 * dd, 1e-15);
    EXPECT_EQ(xb[2], 0.5);  // x1 is primal: untouched

    // Same seed, same draws; a flag-8 position is left alone.
    const std::vector<double> first = xb;
    model->run.seed = 12345;
    basic(Y0, 0, -0.5);
    basic(D0, 1, 0.1);
    rhs = rhs0;
    w.run.perturb_scaled = 0.0002;
    flags[0] = QP_POS_NEVER_BLOCKS;
    qp_perturb<double>(&w);
    EXPECT_EQ(xb[0], -0.5);
    EXPECT_EQ(rhs[1], rhs0[1]);
    EXPECT_GT(xb[1], 0.1);
    EXPECT_NEAR(xb[1] - 0.1, -0.5 - first[0], 1e-15);  // d0 now takes the first draw
}

}  // namespace
