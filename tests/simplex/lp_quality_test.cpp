// Quality of a simplex solution on the user's data, the check of a scaled
// optimum against the unscaled data with its re-solve, the rescale, and the
// restore of the workspace after numerical trouble.
#include "simplex/lp_quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/model_scaling.h"
#include "model/simplex_codes.h"
#include "model/solution.h"
#include "optimize/dense_lp_fixture.h"
#include "optimize/lp_solution_checker.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "simplex/basis_factor.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// Maximize 3x + 5y over x <= 4, 2y <= 12, 3x + 2y <= 18: optimum 36.
const DenseLp small_lp = {-1, {3, 5}, {{1, 0}, {0, 2}, {3, 2}}, "<<<", {4, 12, 18}, {}, {}};

// min x + y subject to x + y = 1 + excess, x - y = 1 + excess, 0 <= x <= 1,
// y >= 0: both columns basic, x = 1 + excess beyond its upper bound.
// Scaled with the column factors 64 and the row factors 1/32 the excess
// shrinks to excess / 64 (the scaled upper bound of x is 1/64).
DenseLp nearly_feasible(double excess) {
    return {1, {1, 1}, {{1, 1}, {1, -1}}, "==", {1 + excess, 1 + excess}, {0, 0}, {1, INF}};
}
constexpr double COL_FACTOR = 64.0;
constexpr double ROW_FACTOR = 1.0 / 32.0;
const std::vector<double> col_factors = {COL_FACTOR, COL_FACTOR};
const std::vector<double> row_factors = {ROW_FACTOR, ROW_FACTOR};
// Violation of 6.4e-6 unscaled, 1e-7 scaled.
constexpr double EXCESS = 6.4e-6;

class LpQualityTest : public DenseLpTest {
public:
    Env *menv() { return model->env; }
    ModelData *data() { return model->data; }
    SimplexWork *work() { return model->simplex; }

    // Scales the model's data in place with the given factors (handed to
    // the scaling as the factors to reuse).
    void scale_with(const std::vector<double> &cols, const std::vector<double> &rows) {
        ModelData *d = data();
        const size_t total = cols.size() + rows.size();
        auto *block = static_cast<double *>(env_malloc(menv(), total * sizeof(double)));
        ASSERT_NE(block, nullptr);
        std::copy(cols.begin(), cols.end(), block);
        std::copy(rows.begin(), rows.end(), block + cols.size());
        env_free(menv(), d->scaling.saved);
        d->scaling.saved = block;
        d->scaling.saved_len = static_cast<int32_t>(total);
        d->scaling.saved_obj_scale = 1.0;
        ASSERT_EQ(model_scale(model, 1), 0);
        ASSERT_NE(d->scaling.col_scale, nullptr);
        ASSERT_EQ(d->scaling.col_scale[0], cols[0]);
    }

    // The nearly feasible model, scaled, solved by the dual simplex with
    // the given setting of the unscaled check.
    void solve_scaled(double excess, int check) {
        load(nearly_feasible(excess));
        scale_with(col_factors, row_factors);
        menv()->pv.KEST_PAR_UNSCALEDVIO = check;
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(simplex_solve(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
                  0);
        ASSERT_NE(work(), nullptr);
    }
};

TEST_F(LpQualityTest, QualityNeedsStatisticsAndASolution) {
    load(small_lp);
    solution_info_free(model);
    EXPECT_EQ(lp_solution_quality(model, nullptr, nullptr), ERR_DATA_NOT_AVAILABLE);
    ASSERT_EQ(solution_info_ensure(model), 0);
    EXPECT_EQ(lp_solution_quality(model, nullptr, nullptr), ERR_DATA_NOT_AVAILABLE);
}

// Minimize -x + 2y + z over x + y <= 4, y + z >= -2, x - z = 1 with all
// bounds [-3, 5]: duals of both signs and columns at both bounds.
const DenseLp mixed_min_lp = {
    1, {-1, 2, 1}, {{1, 1, 0}, {0, 1, 1}, {1, 0, -1}}, "<>=", {4, -2, 1}, {-3, -3, -3}, {5, 5, 5}};

TEST_F(LpQualityTest, QualityAndLargestMagnitudesOfSolvedModels) {
    for (const DenseLp *lp : {&small_lp, &mixed_min_lp}) {
        load(*lp);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), 2);
        const int n = static_cast<int>(lp->obj.size());
        const int m = static_cast<int>(lp->rhs.size());
        double max_primal = -1.0;
        double max_dual = -1.0;
        ASSERT_EQ(lp_solution_quality(model, &max_primal, &max_dual), 0);

        double want_primal = 0.0;
        double want_dual = 0.0;
        for (double v : dbl_array("X", n)) want_primal = std::max(want_primal, std::fabs(v));
        for (double v : dbl_array("Slack", m)) want_primal = std::max(want_primal, std::fabs(v));
        for (double v : dbl_array("RC", n)) want_dual = std::max(want_dual, std::fabs(v));
        for (double v : dbl_array("Pi", m)) want_dual = std::max(want_dual, std::fabs(v));
        EXPECT_EQ(max_primal, want_primal);
        EXPECT_EQ(max_dual, want_dual);
        EXPECT_GT(want_dual, 0.0);
        // An optimal basic solution: nothing violated, whatever the sense.
        const SolutionInfo *info = model->solution_info;
        EXPECT_GT(info->quality_state, 0);
        for (int k : {QUALITY_BOUND_VIO, QUALITY_CONSTR_VIO, QUALITY_CONSTR_RESIDUAL,
                      QUALITY_DUAL_VIO, QUALITY_DUAL_RESIDUAL})
            EXPECT_LE(info->quality_max[k], 1e-12) << k;
        expect_lp_solution_valid(model, 1e-9, "solved model");  // primal and dual: optimal
    }

    // Current measures are not computed again unless values are asked for.
    const SolutionInfo *info = model->solution_info;
    model->solution_info->quality_state = 2;
    model->solution_info->quality_max[QUALITY_BOUND_VIO] = 123.0;
    ASSERT_EQ(lp_solution_quality(model, nullptr, nullptr), 0);
    EXPECT_EQ(info->quality_max[QUALITY_BOUND_VIO], 123.0);
    double max_primal = 0.0;
    ASSERT_EQ(lp_solution_quality(model, &max_primal, nullptr), 0);
    EXPECT_LE(info->quality_max[QUALITY_BOUND_VIO], 1e-12);
}

// A dual of the wrong sign counts as a dual violation in either sense.
TEST_F(LpQualityTest, WrongDualSignIsMeasured) {
    for (const DenseLp *lp : {&small_lp, &mixed_min_lp}) {
        load(*lp);
        ASSERT_EQ(KSMoptimize(model), 0);
        SimplexWork *w = work();
        ASSERT_NE(w->pi, nullptr);
        // Row 0 is a '<' row: its dual has the sign of the objective sense
        // times -1 (min: <= 0, max: >= 0); give it the other sign.
        w->pi[0] = lp->model_sense == 1 ? 0.5 : -0.5;
        model->solution_info->quality_state = 0;
        ASSERT_EQ(lp_solution_quality(model, nullptr, nullptr), 0);
        EXPECT_EQ(model->solution_info->quality_max[QUALITY_DUAL_VIO], 0.5);
        EXPECT_EQ(model->solution_info->quality_index[QUALITY_DUAL_VIO],
                  static_cast<int>(lp->obj.size()));
    }
}

// Without a workspace the solution vectors of a non-simplex solve are
// measured, read as the user sees them.
TEST_F(LpQualityTest, QualityOfSolutionVectors) {
    for (const DenseLp *lp : {&small_lp, &mixed_min_lp}) {
        load(*lp);
        ASSERT_EQ(KSMoptimize(model), 0);
        const int n = static_cast<int>(lp->obj.size());
        const int m = static_cast<int>(lp->rhs.size());
        const std::vector<double> x = dbl_array("X", n), slack = dbl_array("Slack", m),
                                  pi = dbl_array("Pi", m), rc = dbl_array("RC", n);
        simplex_work_free(&model->simplex);
        Env *e = menv();
        auto *v = static_cast<SolutionVectors *>(env_calloc(e, 1, sizeof(SolutionVectors)));
        ASSERT_NE(v, nullptr);
        model->solution_vectors = v;
        auto copy = [&](const std::vector<double> &from, double factor) {
            auto *to = static_cast<double *>(env_malloc(e, from.size() * sizeof(double)));
            for (size_t k = 0; k < from.size(); k++) to[k] = factor * from[k];
            return to;
        };
        // The record keeps reduced costs and duals in the objective's sense.
        const double sense = lp->model_sense;
        v->x = copy(x, 1.0);
        v->slack = copy(slack, 1.0);
        v->pi = copy(pi, sense);
        v->rc = copy(rc, sense);
        ASSERT_NE(v->rc, nullptr);

        model->solution_info->quality_state = 0;
        double max_primal = -1.0, max_dual = -1.0;
        ASSERT_EQ(lp_solution_quality(model, &max_primal, &max_dual), 0);
        const SolutionInfo *info = model->solution_info;
        for (int k : {QUALITY_BOUND_VIO, QUALITY_CONSTR_VIO, QUALITY_CONSTR_RESIDUAL,
                      QUALITY_DUAL_VIO, QUALITY_DUAL_RESIDUAL})
            EXPECT_LE(info->quality_max[k], 1e-12) << k;
        double want_dual = 0.0;
        for (double d : pi) want_dual = std::max(want_dual, std::fabs(d));
        for (double d : rc) want_dual = std::max(want_dual, std::fabs(d));
        EXPECT_EQ(max_dual, want_dual);

        // A value beyond its bound is measured.
        v->x[0] = (lp->ub.empty() ? 1e6 : lp->ub[0]) + 0.25;
        ASSERT_EQ(lp_solution_quality(model, nullptr, nullptr), 0);
        if (!lp->ub.empty()) {
            EXPECT_EQ(info->quality_max[QUALITY_BOUND_VIO], 0.25);
            EXPECT_EQ(info->quality_index[QUALITY_BOUND_VIO], 0);
        }
        EXPECT_GT(info->quality_max[QUALITY_CONSTR_RESIDUAL], 0.0);
    }
}

TEST_F(LpQualityTest, CheckStaysOffWhereItDoesNotApply) {
    const struct {
        const char *name;
        double excess;
        bool scaled;
        int check;
        double feas_tol;  // FeasibilityTol at the time of the check
    } cases[] = {
        {"default setting", EXCESS, true, -2, 1e-6},
        {"check off", EXCESS, true, 0, 1e-6},
        {"unscaled data", EXCESS, false, 1, 1e-6},
        {"good solution", 0.0, true, 1, 1e-6},
        // -1 leaves a solution alone whose scaled violation is itself
        // beyond ten times the tolerance.
        {"scaled violation too large", EXCESS, true, -1, 1e-9},
    };
    for (const auto &c : cases) {
        load(nearly_feasible(c.excess));
        if (c.scaled)
            scale_with(col_factors, row_factors);
        else
            menv()->pv.ScaleFlag = 0;
        ASSERT_EQ(simplex_solve(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
                  0)
            << c.name;
        menv()->pv.KEST_PAR_UNSCALEDVIO = c.check;
        menv()->pv.FeasibilityTol = c.feas_tol;
        const int status_before = work()->status;
        int method = -5;
        int resolve = -5;
        EXPECT_EQ(simplex_unscaled_check(model, &method, &resolve), 0) << c.name;
        EXPECT_EQ(resolve, 0) << c.name;
        EXPECT_EQ(method, 0) << c.name;
        EXPECT_EQ(work()->status, status_before) << c.name;
        EXPECT_EQ(data()->scaling.col_scale != nullptr, c.scaled) << c.name;
        menv()->pv.FeasibilityTol = 1e-6;
    }
}

TEST_F(LpQualityTest, ViolationOnUnscaledDataPreparesAResolve) {
    for (int check : {1, -1}) {
        solve_scaled(EXCESS, -2);
        SimplexWork *w = work();
        ASSERT_TRUE(w->status == 2 || w->status == 13) << w->status;
        // Iterations of earlier runs and of this run go into the base.
        w->stats.prior_iterations = 3.0;
        w->stats.iterations = 4.0;
        const double iterations = 7.0;
        const std::vector<int32_t> basis(w->basis.status,
                                         w->basis.status + w->lp.num_cols + w->lp.num_rows);
        EXPECT_EQ(w->lp.row_val[0], COL_FACTOR * ROW_FACTOR);
        menv()->pv.KEST_PAR_UNSCALEDVIO = check;

        int method = -5;
        int resolve = -5;
        ASSERT_EQ(simplex_unscaled_check(model, &method, &resolve), 0);
        EXPECT_EQ(resolve, 1);
        EXPECT_EQ(method, 1);  // a primal violation goes to the dual simplex
        const SolutionInfo *info = model->solution_info;
        EXPECT_NEAR(info->quality_max[QUALITY_BOUND_VIO], EXCESS, 1e-12);

        // The data and the workspace are unscaled, the basis is kept.
        ModelData *d = data();
        EXPECT_EQ(d->scaling.col_scale, nullptr);
        EXPECT_EQ(d->matrix.coef[0], 1.0);
        EXPECT_EQ(d->lin.ub[0], 1.0);
        EXPECT_EQ(d->lin.rhs[0], 1.0 + EXCESS);
        EXPECT_EQ(w->lp.col_scale, nullptr);
        EXPECT_EQ(w->lp.row_scale, nullptr);
        EXPECT_EQ(w->lp.obj_scale, 1.0);
        EXPECT_EQ(w->lp.row_val[0], 1.0);
        EXPECT_EQ(w->status, 1);
        EXPECT_EQ(w->run.restart_stage, 5);
        EXPECT_EQ(w->stats.prior_iterations, iterations);
        EXPECT_EQ(w->stats.iterations, 0.0);
        for (size_t k = 0; k < basis.size(); k++) {
            EXPECT_EQ(w->basis.status[k], basis[k]);
            EXPECT_EQ(w->basis.saved_status[k], basis[k]);
        }
        // -1 bounds the re-solve's iterations: t + 0.2 max(t, m + n/3).
        const double t = iterations;
        const double limit = check == -1 ? t + 0.2 * std::max(t, 2 + 2 / 3.0) : 1e100;
        EXPECT_DOUBLE_EQ(w->run.iteration_limit, limit);

        // The rescale brings back the same factors and the kept basis.
        w->basis.status[0] = NONBASIC_AT_LOWER;
        w->basis.status[2] = 0;
        ASSERT_EQ(simplex_rescale_resolve(model), 0);
        ASSERT_NE(d->scaling.col_scale, nullptr);
        EXPECT_EQ(d->scaling.col_scale[0], COL_FACTOR);
        EXPECT_EQ(d->scaling.row_scale[0], ROW_FACTOR);
        EXPECT_EQ(w->lp.col_scale, d->scaling.col_scale);
        EXPECT_EQ(w->lp.row_scale, d->scaling.row_scale);
        EXPECT_EQ(d->matrix.coef[0], COL_FACTOR * ROW_FACTOR);
        EXPECT_EQ(w->lp.row_val[0], COL_FACTOR * ROW_FACTOR);
        for (size_t k = 0; k < basis.size(); k++) EXPECT_EQ(w->basis.status[k], basis[k]);
        EXPECT_EQ(w->status, 1);
        EXPECT_EQ(w->run.iteration_limit, 1e100);
    }
}

// Through the simplex solve.  The nearly feasible model violates x <= 1 by
// EXCESS on the user's data but by less than FeasibilityTol on the scaled
// data.  With the re-solve off (0) the scaled optimum ends as violating
// the tolerances (13).  With the check on (1, -1) and at the default the
// optimum is first re-solved on the unscaled data, where no feasible point
// exists, then on the rescaled data: the violation cannot be repaired, so
// 13 stays, and the iterations of the re-solves count.
TEST_F(LpQualityTest, SolveRunsTheResolveBeforeReportingAViolation) {
    solve_scaled(EXCESS, 0);
    EXPECT_EQ(model->status, 13);
    EXPECT_EQ(work()->run.restart_stage, 0);
    const double plain_iterations = model->solution_info->iter_count;
    EXPECT_NEAR(lp_check_solution(model).primal, EXCESS, 1e-12);

    for (int check : {-2, -1, 1}) {
        SCOPED_TRACE(check);
        solve_scaled(EXCESS, check);
        EXPECT_EQ(work()->run.restart_stage, 5);
        EXPECT_GT(model->solution_info->iter_count, plain_iterations);
        EXPECT_EQ(model->status, 13);
        ASSERT_NE(data()->scaling.col_scale, nullptr);  // solved on scaled data in the end
        EXPECT_EQ(data()->scaling.col_scale[0], COL_FACTOR);
        EXPECT_NEAR(lp_check_solution(model).primal, EXCESS, 1e-12);
    }

    // A good solution is accepted without a re-solve.
    for (int check : {-2, 1}) {
        SCOPED_TRACE(check);
        solve_scaled(0.0, check);
        EXPECT_EQ(work()->run.restart_stage, 0);
        EXPECT_EQ(model->status, 2);
        // x + y = 1 = x - y with x <= 1 leaves the one point (1, 0).
        EXPECT_NEAR(objval(), 1.0, 1e-6);
        const std::vector<double> x = dbl_array("X", 2);
        EXPECT_NEAR(x[0], 1.0, 1e-9);
        EXPECT_NEAR(x[1], 0.0, 1e-9);
        expect_lp_solution_valid(model, 1e-9, "good solution");
    }
}

// ---- restore after numerical trouble ----

class RestoreAfterTroubleTest : public LpQualityTest {
public:
    void SetUp() override {
        LpQualityTest::SetUp();
        load(small_lp);
        model->env->pv.Quad = 0;
        // The workspace of the model as loaded: presolve, which turns the
        // singleton rows into bounds and solves a smaller model, is off.
        model->env->pv.Presolve = 0;
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NE(work(), nullptr);
        ASSERT_GT(work()->stats.iterations, 0.0);
    }
};

TEST_F(RestoreAfterTroubleTest, TroubleBeforeTheFirstIteration) {
    SimplexWork *w = work();
    w->stats.prior_iterations = 0.0;
    w->stats.iterations = 0.0;
    w->basis.warm_basis = 1;
    int method = 0;
    int32_t refused = 0;
    EXPECT_EQ(simplex_restore_after_trouble(w, &method, &refused, nullptr), 0);
    EXPECT_EQ(refused, 1);

    w->basis.warm_basis = 2;
    w->arrays_d.lu->fresh = 0;
    w->pricing.exact_norm = 1;
    method = 1;
    ASSERT_EQ(simplex_restore_after_trouble(w, &method, &refused, nullptr), 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(w->arrays_d.lu->fresh, 1);  // from the slack basis
    EXPECT_EQ(method, 1);
    EXPECT_EQ(w->pricing.exact_norm, 0);
    EXPECT_EQ(w->status, 1);
}

TEST_F(RestoreAfterTroubleTest, BackToTheKeptBasis) {
    const struct {
        const char *name;
        int snapshot_kind;
        int snapshot_phase;
        int method_in;
        int method_out;
        int kind_after;
        bool restored;
    } cases[] = {
        {"no snapshot keeps the method", 0, 1, 0, 0, 0, false},
        {"snapshot of the methods", 1, 1, 0, 1, 1, true},
        {"snapshot marked for the repair", 2, 0, 1, 0, 2, true},
        {"snapshot of a start switches the method", 3, 0, 0, 1, 0, true},
    };
    for (const auto &c : cases) {
        SimplexWork *w = work();
        const int32_t total = w->lp.num_cols + w->lp.num_rows;
        std::vector<int32_t> kept(w->basis.status, w->basis.status + total);
        for (int32_t k = 0; k < total; k++) w->basis.saved_status[k] = kept[k];
        for (int32_t k = 0; k < w->lp.num_cols; k++)
            w->basis.status[k] = NONBASIC_AT_LOWER;  // scrambled
        w->basis.snapshot_kind = c.snapshot_kind;
        w->basis.snapshot_phase = c.snapshot_phase;
        w->run.restart_stage = 0;
        w->factor.repair_mode = 0;
        w->stats.iterations = 7.0;
        w->stats.prior_iterations = 3.0;
        w->arrays_d.lu->fresh = 0;
        int method = c.method_in;
        int32_t refused = 0;
        ASSERT_EQ(simplex_restore_after_trouble(w, &method, &refused, nullptr), 0) << c.name;
        EXPECT_EQ(refused, 0) << c.name;
        EXPECT_EQ(method, c.method_out) << c.name;
        EXPECT_EQ(w->basis.snapshot_kind, c.kind_after) << c.name;
        EXPECT_EQ(w->arrays_d.lu->fresh, 0) << c.name;
        EXPECT_EQ(w->factor.repair_mode, c.snapshot_kind == 2 ? 2 : 0) << c.name;
        for (int32_t k = 0; k < total; k++)
            EXPECT_EQ(w->basis.status[k], c.restored ? kept[k] : (k < w->lp.num_cols ? -1 : kept[k]))
                << c.name << " " << k;
        EXPECT_EQ(w->stats.prior_iterations, 10.0) << c.name;
        EXPECT_EQ(w->stats.iterations, 0.0) << c.name;
        EXPECT_EQ(w->status, 1) << c.name;
        for (int32_t k = 0; k < total; k++) w->basis.status[k] = kept[k];
    }
}

TEST_F(RestoreAfterTroubleTest, SecondStageRestartsFromSlackWithTheUsersTolerances) {
    SimplexWork *w = work();
    w->run.restart_stage = 3;
    w->run.feas_tol = 1e-4;
    w->run.opt_tol = 1e-4;
    w->run.perturb_value = 1e-2;
    w->arrays_d.lu->fresh = 0;
    int method = 1;
    int32_t refused = 0;
    ASSERT_EQ(simplex_restore_after_trouble(w, &method, &refused, nullptr), 0);
    EXPECT_EQ(w->arrays_d.lu->fresh, 1);
    EXPECT_EQ(w->run.feas_tol, menv()->pv.FeasibilityTol);
    EXPECT_EQ(w->run.opt_tol, menv()->pv.OptimalityTol);
    EXPECT_EQ(w->run.perturb_value, menv()->pv.PerturbValue);
    EXPECT_EQ(method, 1);
}

TEST_F(RestoreAfterTroubleTest, AutomaticPrecisionSwitchComesFirst) {
    // With Quad automatic the run switches to the extended build first;
    // the restore goes on to the kept basis and the run resumes there.
    SimplexWork *w = work();
    menv()->pv.Quad = -1;
    const int32_t total = w->lp.num_cols + w->lp.num_rows;
    std::vector<int32_t> kept(w->basis.status, w->basis.status + total);
    for (int32_t k = 0; k < total; k++) w->basis.saved_status[k] = kept[k];
    for (int32_t k = 0; k < w->lp.num_cols; k++)
        w->basis.status[k] = NONBASIC_AT_LOWER;  // scrambled
    w->basis.snapshot_kind = 1;
    w->basis.snapshot_phase = 1;
    w->run.restart_stage = 0;
    w->stats.iterations = 5.0;
    int method = 0;
    int32_t refused = 0;
    ASSERT_EQ(simplex_restore_after_trouble(w, &method, &refused, nullptr), 0);
    EXPECT_EQ(w->extended, 1);
    EXPECT_NE(w->arrays_x.lu, nullptr);
    EXPECT_EQ(w->arrays_d.lu, nullptr);
    EXPECT_EQ(method, 1);
    EXPECT_EQ(w->status, 1);
    for (int32_t k = 0; k < total; k++) EXPECT_EQ(w->basis.status[k], kept[k]) << k;
}

}  // namespace
