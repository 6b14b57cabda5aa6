// The evaluation of PDHG points on a small LP against values worked out by
// hand, the termination verdicts, the progress lines and the answers of a
// callback at where code 10.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/callback_query.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "pdhg/pdhg_evaluate.h"
#include "pdhg/pdhg_kernels.h"
#include "pdhg/pdhg_state.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// min x0 + 2 x1 + 10 (objective constant)
// s.t. r0: x0 + x1 >= 1, r1: x0 - x1 + x2 = 0, r2: x2 <= 3,
//      0.5 <= x0 <= 10, x1 >= 0, x2 free.
// Optimum x = (1, 0, -1) with objective 11.  In the stored form r0 reads
// -x0 - x1 <= -1, and the stored duals of the optimum are y = (-1, 0, 0):
// reduced costs d = c - A^T y = (0, 1, 0).
class EvalLp : public ::testing::Test {
  protected:
    static constexpr int N = 3;
    static constexpr int M = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        const double obj[N] = {1, 2, 0};
        const double lb[N] = {0.5, 0, -KSM_INFINITY};
        const double ub[N] = {10, KSM_INFINITY, KSM_INFINITY};
        ASSERT_EQ(KSMnewmodel(env, &model, "eval", N, obj, lb, ub, nullptr, nullptr), 0);
        const int i0[] = {0, 1}, i1[] = {0, 1, 2}, i2[] = {2};
        const double v0[] = {1, 1}, v1[] = {1, -1, 1}, v2[] = {1};
        ASSERT_EQ(KSMaddconstr(model, 2, i0, v0, '>', 1.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 3, i1, v1, '=', 0.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 1, i2, v2, '<', 3.0, nullptr), 0);
        ASSERT_EQ(KSMsetdblattr(model, "ObjCon", 10.0), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(build_row_matrix(model), 0);
        const ModelData *d = model->data;
        x_out.assign(N, 0.0);
        y_out.assign(M, 0.0);
        multiplier.assign(N, 0.0);
        ax.assign(M, 0.0);
        aty.assign(N, 0.0);
        lower.assign(d->lin.lb, d->lin.lb + N);
        upper.assign(d->lin.ub, d->lin.ub + N);
        column_weight.assign(N, 1.0);
        row_weight.assign(M, 1.0);
        ASSERT_EQ(pdhg_kernel_plan_build(&plan, model, nullptr, 1), 0);
        state.x_out = x_out.data();
        state.y_out = y_out.data();
        state.bound_multiplier = multiplier.data();
        state.ax = ax.data();
        state.aty = aty.data();
        state.lower = lower.data();
        state.upper = upper.data();
        state.column_weight = column_weight.data();
        state.row_weight = row_weight.data();
        state.kernel_plan = &plan;
        state.objective_sign = 1.0;
        state.pair_count = pdhg_count_complementarity_pairs(model, &state);
        state.rhs_norm = std::sqrt(1.0 + 0.0 + 9.0);
        state.objective_norm = std::sqrt(5.0);
        state.threads = 1;
        state.last_log_time = -1e100;
        ctx.model = model;
        ctx.state = &state;
        ctx.scratch = &scratch;
        ctx.work = &work;
        ctx.thread_index = 0;
        ctx.thread_count = 1;
        ctx.error = &error;
        ctx.row_first = 0;
        ctx.row_count = M;
        ctx.column_first = 0;
        ctx.column_count = N;
        work_counter_init(&work, 0);
        work.rate = 1.0;
    }
    void TearDown() override {
        pdhg_kernel_plan_free(&plan);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::vector<double> x_out, y_out, multiplier, ax, aty, lower, upper, column_weight, row_weight;
    PdhgKernelPlan plan{};
    PdhgState state{};
    PdhgThreadCtx ctx{};
    WorkCounter work{};
    double scratch = 0.0;
    int error = 0;
};

// A point with its bound multipliers, the weights and the form, and what
// the evaluation must find for it (worked out by hand).
struct EvalCase {
    const char *name;
    std::vector<double> x, y, multiplier;
    std::vector<double> row_weight, column_weight;
    int rc_form;
    double pobj, dobj, compl_mean;
    double pmax, pnorm, dmax, dnorm;
};

const EvalCase EVAL_CASES[] = {
    // The optimum: every residual, the gap and the complementarity vanish.
    {"optimal", {1, 0, -1}, {-1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 1,
     11, 11, 0, 0, 0, 0, 0},
    // r0 misses by 0.5 and r1 by 0.5; d = c, so the dual objective takes
    // lower * d of x0 (0.5 * 1).
    {"primal infeasible", {0.5, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 1,
     10.5, 10.5, 0, 0.5, std::sqrt(0.5), 0, 0},
    // The same point with row weights 2, 3, 1: the violations grow by them.
    {"row weights", {0.5, 0, 0}, {0, 0, 0}, {0, 0, 0}, {2, 3, 1}, {1, 1, 1}, 1,
     10.5, 10.5, 0, 1.5, std::sqrt(3.25), 0, 0},
    // y = (0, -1, 0): d = (2, 1, 1).  x0 has two finite bounds and adds
    // nothing to the dual residual; free x2 adds |d2| = 1 (times its
    // weight 4); x1 with d1 > 0 at its lower bound adds nothing.  The
    // complementarity is (1 - 0.5) * 2 over 4 pairs.
    {"reduced-cost form", {1, 0, -1}, {0, -1, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 4}, 1,
     11, 11, 0.25, 0, 0, 4, 4},
    // The multiplier form measures c - A^T y - lambda: (1.5, 0, 1), and the
    // dual objective takes lower * lambda for lambda > 0 (0.5 * 0.5).
    {"multiplier form", {1, 0, -1}, {0, -1, 0}, {0.5, 1, 0}, {1, 1, 1}, {1, 1, 1}, 0,
     11, 10.25, 0.25, 0, 0, 1.5, std::sqrt(3.25)},
};

TEST_F(EvalLp, PointsGiveTheirMeasures) {
    for (const EvalCase &c : EVAL_CASES) {
        SCOPED_TRACE(c.name);
        x_out = c.x;
        y_out = c.y;
        multiplier = c.multiplier;
        row_weight = c.row_weight;
        column_weight = c.column_weight;
        state.x_out = x_out.data();
        state.y_out = y_out.data();
        state.bound_multiplier = multiplier.data();
        state.row_weight = row_weight.data();
        state.column_weight = column_weight.data();
        pdhg_evaluate(model, &state, &ctx, c.rc_form, &work);
        EXPECT_EQ(error, 0);
        EXPECT_NEAR(state.primal_objective, c.pobj, 1e-12);
        EXPECT_NEAR(state.dual_objective, c.dobj, 1e-12);
        EXPECT_NEAR(state.complementarity, c.compl_mean, 1e-12);
        EXPECT_NEAR(state.primal_residual_max, c.pmax, 1e-12);
        EXPECT_NEAR(state.primal_residual_norm, c.pnorm, 1e-12);
        EXPECT_NEAR(state.dual_residual_max, c.dmax, 1e-12);
        EXPECT_NEAR(state.dual_residual_norm, c.dnorm, 1e-12);
        EXPECT_NEAR(state.relative_primal_residual, c.pnorm / (std::sqrt(10.0) + 1), 1e-12);
        EXPECT_NEAR(state.relative_dual_residual, c.dnorm / (std::sqrt(5.0) + 1), 1e-12);
        EXPECT_NEAR(state.relative_gap,
                    std::fabs(c.pobj - c.dobj) / (std::fabs(c.pobj) + std::fabs(c.dobj) + 1),
                    1e-12);
        // The products are left for the solution: A x_out and A^T y_out.
        const ModelData *d = model->data;
        for (int i = 0; i < M; i++) {
            double s = 0.0;
            for (int j = 0; j < N; j++)
                for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++)
                    if (d->matrix.row_ind[p] == i) s += d->matrix.coef[p] * c.x[size_t(j)];
            EXPECT_NEAR(ax[size_t(i)], s, 1e-14);
        }
    }
}

TEST_F(EvalLp, ANanPointIsNeverOptimal) {
    // A NaN primal value in a column without cost reaches no objective, but
    // it must still show in the residuals.
    x_out = {1, 0, std::numeric_limits<double>::quiet_NaN()};
    y_out = {-1, 0, 0};
    state.x_out = x_out.data();
    state.y_out = y_out.data();
    pdhg_evaluate(model, &state, &ctx, 1, &work);
    EXPECT_TRUE(std::isnan(state.primal_residual_max));
    model->status = KSM_LOADED;
    EXPECT_EQ(pdhg_check_convergence(model, &state, 1.0, &work), KSM_LOADED);

    // A NaN bound multiplier (a primal step of step size 0) at the optimum
    // reaches neither objective: the dual residual must carry it.
    x_out = {1, 0, -1};
    multiplier = {0, 1, std::numeric_limits<double>::quiet_NaN()};
    state.x_out = x_out.data();
    state.bound_multiplier = multiplier.data();
    pdhg_evaluate(model, &state, &ctx, 0, &work);
    EXPECT_EQ(state.relative_gap, 0.0);
    EXPECT_TRUE(std::isnan(state.dual_residual_max));
    EXPECT_EQ(pdhg_check_convergence(model, &state, 1.0, &work), KSM_LOADED);
}

TEST_F(EvalLp, EvaluationCountsItsWork) {
    pdhg_evaluate(model, &state, &ctx, 1, &work);
    // The two products (3 nonzeros each per nonzero, one thread) and the
    // evaluation's own 8 per row and 14 per column.
    const double nz = double(model->data->num_nzs);
    EXPECT_DOUBLE_EQ(work.work, 2 * 3 * nz + 8.0 * M + 14.0 * N);
}

// The measures of an evaluation and the settings, and the verdict.
struct VerdictCase {
    const char *name;
    double pmax, dmax, relp, reld, gap;
    double h;
    double rel_tol;
    int64_t iterations;
    double iter_limit;
    double pobj;
    int expected;
};

const double NaN = std::numeric_limits<double>::quiet_NaN();

const VerdictCase VERDICT_CASES[] = {
    {"absolute tolerances met", 1e-7, 1e-7, 1, 1, 1e-7, 1, 1e-6, 5, 1e100, 1, KSM_OPTIMAL},
    {"residuals met, gap 1e-5", 9e-7, 9e-7, 1e-7, 1e-7, 1e-5, 1, 1e-6, 5, 1e100, 1, KSM_LOADED},
    {"relative tolerances met", 1e-3, 1e-3, 1e-7, 1e-7, 1e-7, 1, 1e-6, 5, 1e100, 1, KSM_OPTIMAL},
    {"relative test off", 1e-3, 1e-3, 1e-7, 1e-7, 1e-7, 1, 0, 5, 1e100, 1, KSM_LOADED},
    {"met at scale 100", 5e-5, 5e-5, 1, 1, 5e-5, 100, 1e-6, 5, 1e100, 1, KSM_OPTIMAL},
    {"missed at scale 0.01", 5e-7, 5e-7, 5e-7, 5e-7, 5e-7, 0.01, 1e-6, 5, 1e100, 1, KSM_LOADED},
    {"tolerance is strict", 1e-6, 1e-7, 1, 1, 1e-7, 1, 1e-6, 5, 1e100, 1, KSM_LOADED},
    {"iteration limit", 1, 1, 1, 1, 1, 1, 1e-6, 10, 10, 1, KSM_ITERATION_LIMIT},
    {"optimal before the limit", 0, 0, 0, 0, 0, 1, 1e-6, 10, 10, 1, KSM_OPTIMAL},
    {"huge objective", 1, 1, 1, 1, 1, 1, 1e-6, 5, 1e100, 2e100, KSM_NUMERIC},
    {"NaN measures", NaN, NaN, NaN, NaN, NaN, 1, 1e-6, 5, 1e100, NaN, KSM_LOADED},
};

TEST_F(EvalLp, ConvergenceVerdicts) {
    for (const VerdictCase &c : VERDICT_CASES) {
        SCOPED_TRACE(c.name);
        model->status = KSM_LOADED;
        model->env->pv.PDHGRelTol = c.rel_tol;
        model->env->pv.PDHGIterLimit = c.iter_limit;
        state.primal_residual_max = c.pmax;
        state.dual_residual_max = c.dmax;
        state.relative_primal_residual = c.relp;
        state.relative_dual_residual = c.reld;
        state.relative_gap = c.gap;
        state.total_iterations = c.iterations;
        state.primal_objective = c.pobj;
        state.dual_objective = c.pobj;
        state.complementarity = 0.0;
        EXPECT_EQ(pdhg_check_convergence(model, &state, c.h, &work), c.expected);
    }
}

TEST_F(EvalLp, ConvergenceKeepsAStatusAndReportsLimits) {
    state.primal_residual_max = state.dual_residual_max = state.relative_gap = 0.0;
    model->status = KSM_TIME_LIMIT;
    EXPECT_EQ(pdhg_check_convergence(model, &state, 1.0, &work), KSM_TIME_LIMIT);

    // A raised terminate flag is an interruption once the point does not
    // meet the tolerances.
    model->status = KSM_LOADED;
    state.primal_residual_max = state.relative_primal_residual = 1.0;
    volatile int32_t flag = 1;
    TerminateFlagNode node{};
    env_push_terminate_flag(model->env, &node, &flag);
    EXPECT_EQ(pdhg_check_convergence(model, &state, 1.0, &work), KSM_INTERRUPTED);
    env_pop_terminate_flag(model->env);
    EXPECT_EQ(pdhg_check_convergence(model, &state, 1.0, &work), KSM_LOADED);
}

TEST_F(EvalLp, LogLinesFollowTheDisplayInterval) {
    std::string log;
    capture_model_log(model, &log);
    model->env->pv.DisplayInterval = 5;
    model->status = KSM_LOADED;
    WorkCounter clock{};
    work_counter_init(&clock, 1);
    state.total_iterations = 100;
    state.primal_objective = 1.5;
    state.dual_objective = 1.25;
    state.primal_residual_max = 1e-3;
    state.dual_residual_max = 2e-3;
    state.complementarity = 3e-4;
    state.objective_sign = -1.0;
    const double t0 = clock.start_time;

    wall_clock_hold(t0 + 1.0);
    pdhg_log_line(model, &state, 0, &clock);
    EXPECT_EQ(log, "      100  -1.50000000e+00 -1.25000000e+00  1.00e-03 2.00e-03  3.00e-04    1s\n");
    // Within the same five seconds: no line, unless forced or the run ends.
    log.clear();
    wall_clock_hold(t0 + 4.0);
    pdhg_log_line(model, &state, 0, &clock);
    EXPECT_EQ(log, "");
    pdhg_log_line(model, &state, 1, &clock);
    EXPECT_EQ(log, "      100  -1.50000000e+00 -1.25000000e+00  1.00e-03 2.00e-03  3.00e-04    4s\n");
    log.clear();
    model->status = KSM_OPTIMAL;
    pdhg_log_line(model, &state, 0, &clock);
    EXPECT_NE(log, "");
    // The next interval prints again.
    log.clear();
    model->status = KSM_LOADED;
    wall_clock_hold(t0 + 6.0);
    pdhg_log_line(model, &state, 0, &clock);
    EXPECT_NE(log.find("    6s\n"), std::string::npos) << log;
    wall_clock_hold(0.0);
    EXPECT_DOUBLE_EQ(state.last_log_time, 6.0);
}

TEST_F(EvalLp, HeaderLabelsTheColumns) {
    std::string log;
    capture_model_log(model, &log);
    pdhg_log_header(model);
    EXPECT_EQ(log,
              "\n"
              "                       Objective                Residual\n"
              "     Iter       Primal          Dual         Primal    Dual     Compl    Time\n");
}

// What a callback at where code 10 reads through KSMcbget.
struct CbReadings {
    int calls = 0;
    double values[6] = {0, 0, 0, 0, 0, 0};
    int codes[6] = {-1, -1, -1, -1, -1, -1};
    int unknown_code = 0;
    int other_where_code = 0;
};

int pdhg_callback(Model *, void *cbdata, int where, void *usrdata) {
    CbReadings *r = static_cast<CbReadings *>(usrdata);
    if (where != CB_WHERE_PDHG) return 0;
    r->calls++;
    for (int k = 0; k < 6; k++) r->codes[k] = KSMcbget(cbdata, where, 10001 + k, &r->values[k]);
    double v = 0.0;
    r->unknown_code = KSMcbget(cbdata, where, 10007, &v);
    r->other_where_code = KSMcbget(cbdata, where, 7001, &v);
    return 0;
}

TEST_F(EvalLp, CallbackReadsTheLastEvaluation) {
    x_out = {0.5, 0, 0};
    state.x_out = x_out.data();
    pdhg_evaluate(model, &state, &ctx, 1, &work);
    state.total_iterations = 300;
    state.objective_sign = -1.0;
    CbReadings r;
    ASSERT_EQ(install_callback(model->env, model, pdhg_callback, nullptr, &r, 0, CB_WHERE_MASK_ALL), 0);
    EXPECT_EQ(invoke_user_callback(model->env, nullptr, CB_WHERE_PDHG, &state, &work), 0);
    ASSERT_EQ(r.calls, 1);
    const double expected[6] = {300,
                                -state.primal_objective,
                                -state.dual_objective,
                                state.primal_residual_norm,
                                state.dual_residual_norm,
                                state.complementarity};
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(r.codes[k], 0) << 10001 + k;
        EXPECT_EQ(r.values[k], expected[k]) << 10001 + k;
    }
    EXPECT_NEAR(r.values[3], std::sqrt(0.5), 1e-12);  // the primal residual 2-norm
    EXPECT_EQ(r.unknown_code, ERR_CALLBACK);
    EXPECT_EQ(r.other_where_code, ERR_CALLBACK);
}

// Points of the model itself, with the duals of its rows as a solution
// states them (r0 as x0 + x1 >= 1, whose dual at the optimum is 1), against
// the tolerances as the run's final evaluation applies them.  The cases of
// one residual take PDHGConvTol 1, which every gap meets, so that the
// residual alone decides.
TEST_F(EvalLp, ModelPointsMeetTheTolerancesOnlyWhenEveryMeasureDoes) {
    struct PointCase {
        const char *name;
        std::vector<double> x, pi;
        double conv_tol;
        int meets;
    };
    const PointCase cases[] = {
        {"optimum", {1, 0, -1}, {1, 0, 0}, 1e-6, 1},
        {"residuals far below the tolerances", {1 + 1e-9, 0, -1 - 1e-9}, {1, 0, 0}, 1e-6, 1},
        {"a row missed by 1e-3", {0.999, 0, -0.999}, {1, 0, 0}, 1.0, 0},
        {"a bound missed by 1e-3", {1.001, -0.001, -1.002}, {1, 0, 0}, 1.0, 0},
        {"a dual of the wrong sign on a '<' row", {1, 0, -1}, {1, 0, 1e-3}, 1.0, 0},
        {"a reduced cost of a free column", {1, 0, -1}, {1, 1e-3, 0}, 1.0, 0},
        {"a feasible point off the optimum", {1.5, 0, -1.5}, {1, 0, 0}, 1e-6, 0},
    };
    KSMenv *menv = KSMgetenv(model);
    for (const PointCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(KSMsetdblparam(menv, "PDHGConvTol", c.conv_tol), 0);
        int meets = -1;
        ASSERT_EQ(pdhg_point_meets_tolerances(model, c.x.data(), c.pi.data(), &meets), 0);
        EXPECT_EQ(meets, c.meets);
    }
}

TEST(PdhgCallbackQuery, UnknownCodesLeaveTheAnswer) {
    PdhgState state{};
    state.total_iterations = 7;
    double v = 42.0;
    EXPECT_EQ(pdhg_callback_query(&state, 10000, &v), ERR_CALLBACK);
    EXPECT_EQ(pdhg_callback_query(&state, 10007, &v), ERR_CALLBACK);
    EXPECT_EQ(v, 42.0);
    EXPECT_EQ(pdhg_callback_query(nullptr, 10001, &v), ERR_CALLBACK);
    EXPECT_EQ(pdhg_callback_query(&state, 10001, &v), 0);
    EXPECT_EQ(v, 7.0);
}

}  // namespace
