// The routines of one barrier iteration put together in their order: set-up
// of the work record, factor analysis in the rows' own order, starting
// point, and predictor-corrector iterations (residuals, termination test,
// factorization, predictor, correctors with their weight search, step).
// The record is made once to learn the factor's row order and again after
// the model's rows were put into it.
// Small linear, quadratic and second-order-cone models must reach their
// known optima with a feasible point, and the iterates must repeat bit for
// bit for the same thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "barrier/barrier_compl_rhs.h"
#include "barrier/barrier_correctors.h"
#include "barrier/barrier_direction.h"
#include "barrier/barrier_history.h"
#include "barrier/barrier_homogeneous.h"
#include "barrier/barrier_residuals.h"
#include "barrier/barrier_row_order.h"
#include "barrier/barrier_setup.h"
#include "barrier/barrier_start.h"
#include "barrier/barrier_step_length.h"
#include "barrier/barrier_take_step.h"
#include "barrier/barrier_verdict.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_symbolic.h"
#include "barrier/cone_rows.h"
#include "barrier_test_feasibility.h"
#include "barrier_test_models_setup.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "netlib_data.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"
#include "barrier_work_builder.h"

namespace {

using setup_test::ModelSpec;
using setup_test::QTerm;
using setup_test::Row;

constexpr double INF = 1e100;

// What a run leaves: its verdict, the point in model terms and the
// iterates of every iteration (objectives and mu) for the repeat test.
struct RunResult {
    int rc = -1;
    int line = 0;  // where a failing call was made
    int status = 0;
    int32_t iterations = 0;
    double pobj = 0.0, dobj = 0.0;
    std::vector<double> x;  // the columns in model terms
    std::vector<double> trace;
};

// The predictor-corrector iterations on model with `threads` factor
// threads; BarHomogeneous and the other parameters come from the model's
// environment.
RunResult run_barrier(Model *model, int32_t threads, int32_t max_iter = 200) {
    RunResult res;
    Env *env = model->env;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    BarrierWork *w = nullptr;
    CholeskyFactor *f = nullptr;
    auto fail = [&](int rc, int line) {
        res.rc = rc;
        res.line = line;
        cholesky_factor_free(env, f);
        barrier_work_free(env, w);
        return res;
    };
    int rc = 0;
    // The factor's analysis orders the rows (by its elimination tree); the
    // model's rows are then put into that order and the record made again
    // for them, as the barrier does before it factors.
    auto prepare = [&]() {
        int code = barrier_work_create(model, &w);
        if (code == 0) code = barrier_link_row_entries(model, w);
        if (code == 0) code = barrier_bound_setup(model, w, &counter);
        if (code == 0) code = barrier_normal_setup(model, w, &counter);
        if (code == 0) code = barrier_cone_rows(model, w);
        return code;
    };
    if ((rc = prepare()) != 0) return fail(rc, __LINE__);
    if (w->dense.count > 0) return fail(-3, __LINE__);
    const int32_t dim = w->rows_normal;
    if ((rc = cholesky_factor_create(env, 0, dim, &f)) != 0) return fail(rc, __LINE__);
    f->matrix_mode = FACTOR_MODE_NORMAL;
    f->regular_dim = w->rows_normal;
    f->threads = threads;
    f->perm = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(dim > 0 ? dim : 1)));
    if (f->perm == nullptr) return fail(10001, __LINE__);
    for (int32_t i = 0; i < dim; i++) f->perm[i] = i;
    if ((rc = cholesky_symbolic(model, barrier_test::normal_view(model, w), f, &counter)) != 0)
        return fail(rc, __LINE__);
    barrier_corrector_budget(model, w, f);
    const int32_t correctors = w->settings.correctors, weight_trials = w->settings.weight_trials;
    {
        std::vector<double> scratch(size_t(std::max(w->rows, 1)));
        barrier_permute_rows(model, w, f->perm, scratch.data());
    }
    barrier_work_free(env, w);
    w = nullptr;
    if ((rc = prepare()) != 0) return fail(rc, __LINE__);
    w->settings.correctors = correctors;
    w->settings.weight_trials = weight_trials;
    if (w->settings.correctors <= 0) w->settings.correctors = 1;
    if (w->settings.weight_trials <= 0) w->settings.weight_trials = 3;
    barrier_shift_lower_bounds(model, w);
    if ((rc = cholesky_thread_work_create(model, &w->run.factor_team, f, &counter)) != 0)
        return fail(rc, __LINE__);
    if ((rc = cholesky_values_alloc(env, f)) != 0) return fail(rc, __LINE__);
    w->iter_solve.use = 0;
    for (double &s : w->step.hist) s = 1e100;
    model->status = KSM_LOADED;
    if ((rc = barrier_start_point(model, w, f, &counter)) != 0) return fail(rc, __LINE__);

    int status = KSM_LOADED;
    int32_t k = 0;
    for (; k < max_iter; k++) {
        w->iter = k;
        barrier_residuals(model, w, 1, &counter);
        if ((rc = barrier_record_iteration(env, w, 0)) != 0) return fail(rc, __LINE__);
        if (w->settings.homogeneous && w->kappa == 0.0 &&
            (rc = barrier_homogeneous_start(model, w, &counter)) != 0)
            return fail(rc, __LINE__);
        w->step.equal = w->lp.q_diag != nullptr ? 1 : 0;
        const double mu0 = w->res.mu;
        res.trace.insert(res.trace.end(),
                         {w->objective.pobj, w->objective.dobj, w->res.mu, w->res.pres, w->res.dres});
        barrier_project_work(1000, w, f, &counter);
        status = barrier_termination_verdict(model, w, &counter);
        if (status != KSM_LOADED) break;
        if ((rc = barrier_factor_numeric(model, w, f, &counter)) != 0) return fail(rc, __LINE__);
        if (model->status != KSM_LOADED) return fail(-2, __LINE__);
        w->tol.refine = std::max(0.1 * std::sqrt(w->res.pres * w->res.pres + w->res.dres * w->res.dres), 1e-8);
        if (w->kappa > 0.0 && (rc = barrier_homog_system(model, w, f, &counter)) != 0) return fail(rc, __LINE__);
        if ((rc = barrier_direction(model, w, f, 0, &counter)) != 0) return fail(rc, __LINE__);
        barrier_step_lengths(model, w, 0.0, &w->step.alpha_p, &w->step.alpha_d, &counter);
        const double mu_aff =
            barrier_trial_mu(w, w->dir[0], w->dir[4], w->dir[6], w->dir[8], w->dir[10], w->dir[12],
                             w->cone.dir_x[0], w->cone.dir_z[0], w->step_vals[0], w->step_vals[4],
                             w->step.alpha_p, w->step.alpha_d);
        double target;
        if (k > w->run.good_step_iter) {
            target = 0.9 * mu0;
        } else {
            const double r = mu_aff / std::max(mu0, 1e-30);
            const double c = w->lp.q_diag == nullptr ? 0.1 : 0.9;
            target = mu0 * (r * r * std::min(c, r));
        }
        for (int i = 1;; i++) {
            barrier_compl_rhs(model, w, i, target, &counter);
            if ((rc = barrier_direction(model, w, f, 1, &counter)) != 0) return fail(rc, __LINE__);
            const int stop = barrier_corrector_weight(model, w, i, w->settings.weight_trials, &counter);
            const double before = w->step.alpha_p * w->step.alpha_d;
            bool done = stop != 0 || (w->step.best_primal >= 1.001 && w->step.best_dual >= 1.001) ||
                        (i >= 2 && w->step.best_primal * w->step.best_dual < 1e-100) ||
                        (i > std::max(w->settings.correctors / 10, 1) &&
                         before > 0.99 * w->step.best_primal * w->step.best_dual) ||
                        w->dir_res_rows[0] > 1e30 || w->dir_res_cols[0] > 1e30;
            w->step.alpha_p = w->step.best_primal;
            w->step.alpha_d = w->step.best_dual;
            if (done || i >= w->settings.correctors) break;
        }
        barrier_adapt_correctors(w, &counter);
        w->step.hist[2] = w->step.hist[1];
        w->step.hist[1] = w->step.hist[0];
        w->step.hist[0] = w->step.alpha_p * w->step.alpha_d;
        barrier_take_step(w, w->dir[0], w->dir[2], w->dir[4], w->dir[6], w->dir[8], w->dir[10], w->dir[12],
                          w->cone.dir_x[0], w->cone.dir_z[0], w->step_vals[0], w->step_vals[2],
                          w->step_vals[4], w->step.alpha_p, w->step.alpha_d);
        int kind = 0;
        barrier_restart_check(model, w, &kind);
        if (kind != 0 && (rc = barrier_restart(model, w, f, kind, &counter)) != 0) return fail(rc, __LINE__);
    }
    res.status = status;
    res.iterations = k;
    res.pobj = w->objective.pobj;
    res.dobj = w->objective.dobj;
    const ModelData *d = model->data;
    res.x.assign(size_t(d->num_vars), 0.0);
    for (int32_t j = 0; j < d->num_vars; j++) {
        double v = w->x[j] / w->tau;
        // The shift used the record's lower bound, which the bound
        // preparation may have given a free column.
        if (j >= w->cone_vars && (w->lp.col_kind[j] & 1) != 0 && w->lp.lb[j] > -1e30) v += w->lp.lb[j];
        res.x[size_t(j)] = v;
    }
    res.rc = 0;
    cholesky_factor_free(env, f);
    barrier_work_free(env, w);
    return res;
}

using barrier_test::infeasibility;

struct Case {
    const char *name;
    ModelSpec spec;
    double optimum;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    {
        // min -x1 - 2 x2 + x3, x1 in [-1, 3], x2 <= 2, x3 >= 1; the optimum
        // x = (1, 2, 1) has both rows and the bound of x3 active.
        ModelSpec s;
        s.n = 3;
        s.lb = {-1, 0, 1};
        s.ub = {3, 2, INF};
        s.obj = {-1, -2, 1};
        s.rows = {Row{{{0, 1}, {1, 1}, {2, 1}}, '<', 4}, Row{{{0, 1}, {1, -1}}, '>', -1}};
        c.push_back({"bounded_lp", s, -4.0});
    }
    {
        // min x1^2 + x2^2 with x1 + x2 = 2 and x1 <= 0.5: (0.5, 1.5), 2.5.
        ModelSpec s;
        s.n = 2;
        s.ub = {0.5, INF};
        s.rows = {Row{{{0, 1}, {1, 1}}, '=', 2}};
        s.q = {QTerm{0, 0, 1.0}, QTerm{1, 1, 1.0}};
        c.push_back({"diagonal_qp", s, 2.5});
    }
    {
        // min t with t >= |(x1, x2)| and x1 + x2 = 1: t = 1 / sqrt 2.
        ModelSpec s;
        s.n = 3;
        s.lb = {0, -INF, -INF};
        s.obj = {1, 0, 0};
        s.rows = {Row{{{1, 1}, {2, 1}}, '=', 1}};
        s.cone_sizes = {3};
        c.push_back({"second_order_cone", s, std::sqrt(0.5)});
    }
    {
        // max x1 + x2 within the unit ball around the origin, as t = 1 on
        // the head of a cone: (1 / sqrt 2, 1 / sqrt 2), sqrt 2.
        ModelSpec s;
        s.n = 3;
        s.lb = {0, -INF, -INF};
        s.obj = {0, 1, 1};
        s.sense = -1;
        s.rows = {Row{{{0, 1}}, '=', 1}};
        s.cone_sizes = {3};
        c.push_back({"ball_maximum", s, std::sqrt(2.0)});
    }
    return c;
}

class BarrierIterationModels : public ::testing::TestWithParam<Case> {};

TEST_P(BarrierIterationModels, ReachTheOptimumAtAFeasiblePoint) {
    for (int homogeneous : {0, 1}) {
        SCOPED_TRACE(std::string("homogeneous ") + std::to_string(homogeneous));
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        ASSERT_EQ(KSMsetintparam(env, "BarHomogeneous", homogeneous), 0);
        KSMmodel *model = setup_test::build_model(env, GetParam().spec);
        ASSERT_NE(model, nullptr);
        model->env->pv.ScaleFlag = 0;
        const RunResult r = run_barrier(model, 1);
        ASSERT_EQ(r.rc, 0) << "line " << r.line;
        EXPECT_EQ(r.status, KSM_OPTIMAL) << r.iterations << " iterations";
        const double opt = GetParam().optimum;
        // The record's objectives are those of the stored, minimised form.
        const double sense = GetParam().spec.sense;
        EXPECT_NEAR(sense * r.pobj, opt, 1e-6 * (1.0 + std::fabs(opt)));
        EXPECT_NEAR(sense * r.dobj, opt, 1e-6 * (1.0 + std::fabs(opt)));
        EXPECT_LE(infeasibility(model, r.x), 1e-6);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

INSTANTIATE_TEST_SUITE_P(Iterations, BarrierIterationModels, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Rows that no point meets: the homogeneous form certifies them.  A ray
// along which the objective falls without end proves unboundedness beside
// a feasible iterate: the homogeneous form from the start has none and
// leaves the model infeasible or unbounded, the default start reaches
// feasibility before its iterates diverge.
TEST(BarrierIterationVerdicts, InfeasibleAndUnboundedModelsAreCertified) {
    struct Verdict {
        const char *name;
        ModelSpec spec;
        int homogeneous;
        int status;
    };
    ModelSpec infeasible;
    infeasible.n = 2;
    infeasible.obj = {1, 1};
    infeasible.rows = {Row{{{0, 1}, {1, 1}}, '<', 1}, Row{{{0, 1}, {1, 1}}, '>', 2}};
    ModelSpec unbounded;
    unbounded.n = 2;
    unbounded.obj = {-1, 0};
    unbounded.rows = {Row{{{0, 1}, {1, -1}}, '<', 1}};
    for (const Verdict &v : {Verdict{"infeasible", infeasible, 1, KSM_INFEASIBLE},
                             Verdict{"unbounded, homogeneous", unbounded, 1, KSM_INF_OR_UNBD},
                             Verdict{"unbounded, default start", unbounded, -1, KSM_UNBOUNDED}}) {
        SCOPED_TRACE(v.name);
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        ASSERT_EQ(KSMsetintparam(env, "BarHomogeneous", v.homogeneous), 0);
        KSMmodel *model = setup_test::build_model(env, v.spec);
        ASSERT_NE(model, nullptr);
        model->env->pv.ScaleFlag = 0;
        const RunResult r = run_barrier(model, 1);
        ASSERT_EQ(r.rc, 0) << "line " << r.line;
        EXPECT_EQ(r.status, v.status) << r.iterations << " iterations";
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

struct NetlibCase {
    const char *name;
    double optimum;
};

class BarrierIterationNetlib : public ::testing::TestWithParam<NetlibCase> {};

// Netlib models through the whole iteration, each run repeated: the
// iterates agree bit for bit for one thread count and for another.
TEST_P(BarrierIterationNetlib, ReachTheOptimumAndRepeatBitForBit) {
    const NetlibCase &c = GetParam();
    const std::string missing = netlib_missing(c.name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    std::vector<RunResult> runs;
    for (int32_t threads : {1, 1, 4, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, threads));
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, netlib_file(c.name).c_str(), &model), 0) << KSMgeterrormsg(env);
        model->env->pv.ScaleFlag = 0;
        runs.push_back(run_barrier(model, threads));
        const RunResult &r = runs.back();
        ASSERT_EQ(r.rc, 0) << "line " << r.line;
        EXPECT_EQ(r.status, KSM_OPTIMAL) << r.iterations << " iterations";
        EXPECT_NEAR(r.pobj, c.optimum, 1e-6 * std::fabs(c.optimum));
        EXPECT_LE(infeasibility(model, r.x), 1e-6);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    for (size_t a : {size_t(0), size_t(2)}) {
        const RunResult &p = runs[a], &q = runs[a + 1];
        ASSERT_EQ(p.trace.size(), q.trace.size());
        EXPECT_EQ(std::memcmp(p.trace.data(), q.trace.data(), sizeof(double) * p.trace.size()), 0);
        ASSERT_EQ(p.x.size(), q.x.size());
        EXPECT_EQ(std::memcmp(p.x.data(), q.x.data(), sizeof(double) * p.x.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, BarrierIterationNetlib,
                         ::testing::Values(NetlibCase{"afiro", -464.7531428571}, NetlibCase{"sc50a", -64.575077059},
                                           NetlibCase{"adlittle", 225494.96316}, NetlibCase{"blend", -30.812149846},
                                           NetlibCase{"share2b", -415.73224074}, NetlibCase{"kb2", -1749.9001299}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
