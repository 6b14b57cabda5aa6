// The PDHG iteration: the Halpern weights and their reset, the restart rule,
// the power iteration's estimate of the largest singular value, the primal
// and dual steps, the fixed-point residual and the Halpern update against
// hand computations on a 2x2 LP, and the whole loop on small LPs and Netlib
// models with one and with several threads: known optima reached to the
// PDHG tolerances, bitwise-equal iterates across repeats, the iteration
// limit, start vectors, an aborted start and a matrix without nonzeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "barrier/barrier_test_models_setup.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "model/row_matrix.h"
#include "netlib_data.h"
#include "param_names.h"
#include "pdhg/pdhg_iterate.h"
#include "pdhg/pdhg_kernels.h"
#include "pdhg/pdhg_state.h"
#include "runtime/env.h"
#include "runtime/sync_barrier.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

using setup_test::build_model;
using setup_test::ModelSpec;
using setup_test::Row;

constexpr double INF = 1e100;

// ---------------------------------------------------------------------------
// Routines on a bare state.

struct HalpernCase {
    int64_t steps_before;
    int reset;
    int64_t steps_after;
};

TEST(PdhgHalpern, ResetStartsAPeriodAndOtherwiseAdvances) {
    const HalpernCase cases[] = {
        {0, 1, 0}, {7, 1, 0}, {0, 0, 1}, {1, 0, 2}, {98, 0, 99},
    };
    for (const HalpernCase &c : cases) {
        HalpernWeights h{};
        h.steps_since_restart = c.steps_before;
        PdhgState s{};
        s.halpern = &h;
        EXPECT_EQ(pdhg_halpern_reset(&s, c.reset), 0);
        const double k = double(c.steps_after);
        EXPECT_EQ(h.steps_since_restart, c.steps_after);
        EXPECT_DOUBLE_EQ(h.weight_reflected, (k + 1) / (k + 2)) << c.steps_before << " " << c.reset;
        EXPECT_DOUBLE_EQ(h.weight_anchor + h.weight_reflected, 1.0);
    }
}

struct RestartCase {
    const char *what;
    int64_t iterations;  // pdhg_iterations
    double current, previous, at_restart;
    int64_t steps;
    int last_code;
    int n, m;
    int expected;
};

TEST(PdhgRestartDecide, Table) {
    const double nan = std::nan("");
    // With k = 60000 and G = 50000 the long-run threshold is
    // 0.36 (G - G^0.85 + k^0.85), about 18596 steps; 0.36 k is 21600.
    const RestartCase cases[] = {
        {"before the first evaluation period", 99, 0.0, 1.0, 1.0, 99, 0, 5, 5, 0},
        {"the first restart whatever the residuals", 100, 0.0, 0.0, 0.0, 100, 0, 5, 5, 1},
        {"a zero residual", 200, 0.0, 1.0, 1.0, 10, 1, 5, 5, 5},
        {"sufficient decay", 200, 0.1, 0.05, 1.0, 10, 1, 5, 5, 2},
        {"sufficient decay at its bound", 200, 0.2, 0.05, 1.0, 10, 1, 5, 5, 2},
        {"necessary decay without progress", 200, 0.4, 0.3, 1.0, 10, 1, 5, 5, 3},
        {"necessary decay with progress", 200, 0.4, 0.5, 1.0, 10, 1, 5, 5, 0},
        {"no decay, long period", 200, 0.9, 0.5, 1.0, 72, 1, 5, 5, 4},
        {"no decay, period just short", 200, 0.9, 0.5, 1.0, 71, 1, 5, 5, 0},
        {"a NaN residual restarts by no residual rule", 200, nan, 0.5, 1.0, 10, 1, 5, 5, 0},
        {"a NaN residual still restarts a long period", 200, nan, 0.5, 1.0, 72, 1, 5, 5, 4},
        {"long run", 60000, 0.9, 0.5, 1.0, 19000, 4, 10, 10, 6},
        {"long run below its threshold", 60000, 0.9, 0.5, 1.0, 18000, 4, 10, 10, 0},
        {"long run not twice in a row", 60000, 0.9, 0.5, 1.0, 19000, 6, 10, 10, 0},
        {"long run measured against the model size", 60000, 0.9, 0.5, 1.0, 19000, 4, 70000, 10, 0},
    };
    for (const RestartCase &c : cases) {
        HalpernWeights h{};
        h.steps_since_restart = c.steps;
        PdhgState s{};
        s.halpern = &h;
        s.pdhg_iterations = c.iterations;
        s.residual_current = c.current;
        s.residual_previous = c.previous;
        s.residual_at_restart = c.at_restart;
        s.last_restart_code = c.last_code;
        int code = -1;
        EXPECT_EQ(pdhg_restart_decide(&s, c.n, c.m, &code), 0);
        EXPECT_EQ(code, c.expected) << c.what;
    }
}

// ---------------------------------------------------------------------------
// A team of PDHG threads on a model, set up as a run sets it up (without
// scaling unless asked, bound strengthening or crossover).

struct ThreadStart {
    PdhgThreadCtx *ctx;
    int result;
};

void run_thread(void *arg) {
    ThreadStart *start = static_cast<ThreadStart *>(arg);
    start->result = pdhg_thread_main(start->ctx);
}

class PdhgTeam {
  public:
    PdhgTeam() = default;
    PdhgTeam(const PdhgTeam &) = delete;
    PdhgTeam &operator=(const PdhgTeam &) = delete;
    ~PdhgTeam() { release(); }

    // The state of a run on model with T threads; false (with a test
    // failure) when a step is refused.
    bool setup(Model *model, int threads, bool scale = false) {
        model_ = model;
        ModelData *d = model->data;
        if (scale && model_scale(model, 4) != 0) return false;
        if (build_row_matrix(model) != 0) return false;
        const int32_t n = d->num_vars, m = d->num_constrs;
        x_.assign(size_t(n) * N_ARRAYS, 0.0);
        y_.assign(size_t(m) * M_ARRAYS, 0.0);
        work_vector_.assign(size_t(n) + size_t(m) + 1, 0.0);
        s_ = PdhgState{};
        halpern_ = HalpernWeights{0, 0.5, 0.5, 0.0, 0.0};
        s_.halpern = &halpern_;
        double *xa = x_.data();
        s_.x = xa;
        s_.x_out = xa + n;
        s_.x_reflected = xa + 2 * size_t(n);
        s_.x_anchor = xa + 3 * size_t(n);
        s_.bound_multiplier = xa + 4 * size_t(n);
        s_.aty = xa + 5 * size_t(n);
        s_.lower = xa + 6 * size_t(n);
        s_.upper = xa + 7 * size_t(n);
        s_.column_weight = xa + 8 * size_t(n);
        double *ya = y_.data();
        s_.y = ya;
        s_.y_out = ya + m;
        s_.y_reflected = ya + 2 * size_t(m);
        s_.y_anchor = ya + 3 * size_t(m);
        s_.ax = ya + 4 * size_t(m);
        s_.power_vector = ya + 5 * size_t(m);
        s_.row_weight = ya + 6 * size_t(m);
        s_.work_vector = work_vector_.data();
        const double *cs = d->scaling.col_scale, *rs = d->scaling.row_scale;
        double cn = 0.0, bn = 0.0;
        for (int32_t j = 0; j < n; j++) {
            s_.lower[j] = d->lin.lb[j];
            s_.upper[j] = d->lin.ub[j];
            s_.column_weight[j] = cs != nullptr ? 1.0 / cs[j] : 1.0;
            cn += std::pow(d->lin.obj[j] * s_.column_weight[j], 2);
        }
        for (int32_t i = 0; i < m; i++) {
            s_.row_weight[i] = rs != nullptr ? 1.0 / rs[i] : 1.0;
            bn += std::pow(d->lin.rhs[i] * s_.row_weight[i], 2);
        }
        s_.objective_norm = std::sqrt(cn);
        s_.rhs_norm = std::sqrt(bn);
        s_.pair_count = pdhg_count_complementarity_pairs(model, &s_);
        s_.primal_weight = s_.objective_norm > 0 && s_.rhs_norm > 0 ? s_.objective_norm / s_.rhs_norm : 1.0;
        s_.fallback_weight = s_.primal_weight;
        s_.power_tolerance = 1e-4;
        s_.power_residual = m > 0 && n > 0 ? 1e100 : 0.0;
        s_.eta = m > 0 && n > 0 ? 0.0 : 1.0;
        s_.last_log_time = -1e100;
        s_.seed = uint64_t(model->run.seed) + uint64_t(model->env->pv.Seed);
        s_.objective_sign = d->model_sense;
        s_.threads = threads;
        s_.winner = -1;

        threads_ = threads;
        if (sync_barrier_create(model->env, threads, &barrier_) != 0) return false;
        if (pdhg_kernel_plan_build(&plan_, model, barrier_, threads) != 0) return false;
        plan_built_ = true;
        s_.kernel_plan = &plan_;
        scratch_.assign(size_t(threads), 0.0);
        ctx_.assign(size_t(threads), PdhgThreadCtx{});
        work_counter_init(&work_, 1);
        for (int t = 0; t < threads; t++) {
            PdhgThreadCtx &c = ctx_[size_t(t)];
            c.model = model;
            c.state = &s_;
            c.barrier = barrier_;
            c.scratch = scratch_.data();
            c.work = &work_;
            c.thread_index = t;
            c.thread_count = threads;
            c.error = &error_;
            pdhg_even_slice(t, threads, m, &c.row_first, &c.row_count);
            pdhg_even_slice(t, threads, n, &c.column_first, &c.column_count);
        }
        model->status = 1;
        return true;
    }

    // Runs pdhg_thread_main on every thread; abort sets the start flag to
    // -1 instead of 1.  The results of the threads go to results_.
    void run(bool abort = false) {
        std::vector<ThreadStart> starts(static_cast<size_t>(threads_));
        std::vector<PoolTask *> tasks(size_t(threads_), nullptr);
        for (int t = 0; t < threads_; t++) starts[size_t(t)] = {&ctx_[size_t(t)], -2};
        for (int t = 1; t < threads_; t++) {
            tasks[size_t(t)] = thread_create(model_->env, &run_thread, &starts[size_t(t)]);
            ASSERT_NE(tasks[size_t(t)], nullptr);
        }
        pdhg_start_flag_store(&s_, abort ? PDHG_START_ABORT : PDHG_START_GO);
        run_thread(&starts[0]);
        for (int t = 1; t < threads_; t++) thread_join(model_->env, tasks[size_t(t)]);
        results_.clear();
        for (const ThreadStart &st : starts) results_.push_back(st.result);
    }

    // Runs body(ctx) on every thread of the team.
    template <class Body>
    void each_thread(Body body) {
        struct Call {
            Body *body;
            PdhgThreadCtx *ctx;
        };
        std::vector<Call> calls(static_cast<size_t>(threads_));
        std::vector<PoolTask *> tasks(size_t(threads_), nullptr);
        auto fn = [](void *arg) {
            Call *c = static_cast<Call *>(arg);
            (*c->body)(c->ctx);
        };
        for (int t = 0; t < threads_; t++) calls[size_t(t)] = {&body, &ctx_[size_t(t)]};
        for (int t = 1; t < threads_; t++) {
            tasks[size_t(t)] = thread_create(model_->env, fn, &calls[size_t(t)]);
            ASSERT_NE(tasks[size_t(t)], nullptr);
        }
        fn(&calls[0]);
        for (int t = 1; t < threads_; t++) thread_join(model_->env, tasks[size_t(t)]);
    }

    // The primal point of the last evaluation in the model's own space:
    // unscaled, and with the columns that scaling stored negated turned back.
    std::vector<double> x_out() const {
        const ModelData *d = model_->data;
        std::vector<double> x(s_.x_out, s_.x_out + d->num_vars);
        for (int32_t j = 0; j < d->num_vars; j++) {
            if (d->scaling.col_scale != nullptr) x[size_t(j)] *= d->scaling.col_scale[j];
            if (d->cols_flipped == 1 && d->lin.inf_flags != nullptr &&
                d->lin.inf_flags[j] == INF_FLAG_LOWER)
                x[size_t(j)] = -x[size_t(j)];
        }
        return x;
    }

    void release() {
        if (plan_built_) pdhg_kernel_plan_free(&plan_);
        plan_built_ = false;
        if (model_ != nullptr) {
            sync_barrier_destroy(model_->env, &barrier_);
            free_row_matrix(model_);
        }
        // A second release (the destructor after an explicit one) must not
        // reach the model, which the test may have freed in between.
        model_ = nullptr;
    }

    PdhgState s_{};
    HalpernWeights halpern_{};
    std::vector<PdhgThreadCtx> ctx_;
    std::vector<int> results_;
    WorkCounter work_{};
    int error_ = 0;

  private:
    static constexpr size_t N_ARRAYS = 9;
    static constexpr size_t M_ARRAYS = 7;
    Model *model_ = nullptr;
    int threads_ = 1;
    std::vector<double> x_, y_, work_vector_, scratch_;
    SyncBarrier *barrier_ = nullptr;
    PdhgKernelPlan plan_{};
    bool plan_built_ = false;
};

// The model data's own measures of a point x of the stored (unscaled)
// model: the largest violation of a row or bound, and the objective in the
// user's sense.
double primal_violation(const Model *model, const std::vector<double> &x) {
    const ModelData *d = model->data;
    std::vector<double> ax(size_t(d->num_constrs), 0.0);
    for (int32_t j = 0; j < d->num_vars; j++) {
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++)
            ax[size_t(d->matrix.row_ind[k])] += d->matrix.coef[k] * x[size_t(j)];
    }
    double worst = 0.0;
    for (int32_t i = 0; i < d->num_constrs; i++) {
        const double r = ax[size_t(i)] - d->lin.rhs[i];
        worst = std::max(worst, d->lin.sense[i] == '=' ? std::fabs(r) : std::max(r, 0.0));
    }
    for (int32_t j = 0; j < d->num_vars; j++) {
        worst = std::max(worst, d->lin.lb[j] - x[size_t(j)]);
        worst = std::max(worst, x[size_t(j)] - d->lin.ub[j]);
    }
    return worst;
}

double user_objective(const Model *model, const std::vector<double> &x) {
    const ModelData *d = model->data;
    double v = d->lin.obj_con;
    for (int32_t j = 0; j < d->num_vars; j++) v += d->lin.obj[j] * x[size_t(j)];
    return d->model_sense * v;
}

class PdhgIterateTest : public QuietEnvTest {};

// ---------------------------------------------------------------------------
// The steps against a hand computation on a 2x2 LP:
//   min x0 - x1  s.t.  x0 + 2 x1 <= 4,  3 x0 - x1 = 1,  0 <= x0 <= 2, x1 >= 0.

ModelSpec two_by_two() {
    ModelSpec s;
    s.n = 2;
    s.ub = {2.0, INF};
    s.obj = {1.0, -1.0};
    s.rows = {Row{{{0, 1.0}, {1, 2.0}}, '<', 4.0}, Row{{{0, 3.0}, {1, -1.0}}, '=', 1.0}};
    return s;
}

TEST_F(PdhgIterateTest, StepsMatchAHandComputation) {
    model = build_model(env, two_by_two());
    ASSERT_NE(model, nullptr);
    for (int threads : {1, 2}) {
        PdhgTeam team;
        ASSERT_TRUE(team.setup(model, threads));
        PdhgState &s = team.s_;
        s.x[0] = 0.05, s.x[1] = 1.0;
        s.y[0] = -0.5, s.y[1] = 0.25;
        s.halpern->tau = 0.1;
        s.halpern->sigma = 0.2;
        s.eta = 0.5;
        s.primal_weight = 2.0;
        s.x_anchor[0] = 1.0, s.x_anchor[1] = -1.0;
        s.y_anchor[0] = 0.3, s.y_anchor[1] = 0.6;
        s.halpern->weight_reflected = 2.0 / 3.0;
        s.halpern->weight_anchor = 1.0 / 3.0;
        team.each_thread([&](PdhgThreadCtx *ctx) {
            pdhg_primal_step(ctx->model, ctx->state, 1, ctx, ctx->work);
            pdhg_dual_step(ctx->model, ctx->state, ctx, ctx->work);
            pdhg_fixed_point_residual(ctx->model, ctx->state, ctx, 1, ctx->work);
        });
        // A'y = (0.25, -1.25); g = x + tau (A'y - c) = (-0.025, 0.975):
        // x0 is clipped at 0 with multiplier 0.025 / 0.1.
        EXPECT_DOUBLE_EQ(s.x_out[0], 0.0);
        EXPECT_NEAR(s.x_out[1], 0.975, 1e-15);
        EXPECT_NEAR(s.bound_multiplier[0], 0.25, 1e-14);
        EXPECT_NEAR(s.bound_multiplier[1], 0.0, 1e-14);
        EXPECT_NEAR(s.x_reflected[0], -0.05, 1e-15);
        EXPECT_NEAR(s.x_reflected[1], 0.95, 1e-15);
        // A x_reflected = (1.85, -1.1); the '<' row: min(0, -0.5 + 0.2 (4 -
        // 1.85)) = -0.07; the '=' row: 0.25 + 0.2 (1 + 1.1) = 0.67.
        EXPECT_NEAR(s.y_out[0], -0.07, 1e-15);
        EXPECT_NEAR(s.y_out[1], 0.67, 1e-15);
        EXPECT_NEAR(s.y_reflected[0], 0.36, 1e-15);
        EXPECT_NEAR(s.y_reflected[1], 1.09, 1e-15);
        // dx = (0.1, 0.05), dy = (-0.86, -0.84), A'dy = (-3.38, -0.88):
        // 2 * 0.0125 + 1.4452 / 2 + 2 * 0.5 * (-0.382) = 0.3656.
        EXPECT_NEAR(s.residual_current, std::sqrt(0.3656), 1e-14);
        EXPECT_EQ(s.residual_at_restart, s.residual_current);

        team.each_thread([&](PdhgThreadCtx *ctx) {
            pdhg_halpern_update(ctx->model, ctx->state, ctx, ctx->work);
        });
        EXPECT_NEAR(s.x[0], (1.0 - 2 * 0.05) / 3.0, 1e-15);
        EXPECT_NEAR(s.x[1], (-1.0 + 2 * 0.95) / 3.0, 1e-15);
        EXPECT_NEAR(s.y[0], (0.3 + 2 * 0.36) / 3.0, 1e-15);
        EXPECT_NEAR(s.y[1], (0.6 + 2 * 1.09) / 3.0, 1e-15);
        EXPECT_GT(team.work_.work, 0.0);
    }
}

// A dual step on a '<' row whose update stays negative keeps it, one that
// turns positive is cut at 0.
TEST_F(PdhgIterateTest, DualStepKeepsInequalityDualsNonPositive) {
    ModelSpec spec;
    spec.n = 1;
    spec.obj = {1.0};
    spec.rows = {Row{{{0, 1.0}}, '<', 1.0}, Row{{{0, 1.0}}, '<', -1.0}};
    model = build_model(env, spec);
    ASSERT_NE(model, nullptr);
    PdhgTeam team;
    ASSERT_TRUE(team.setup(model, 1));
    PdhgState &s = team.s_;
    s.x[0] = 0.0;
    s.y[0] = -0.5, s.y[1] = -0.5;
    s.halpern->tau = 1.0;
    s.halpern->sigma = 1.0;
    team.each_thread([&](PdhgThreadCtx *ctx) {
        pdhg_primal_step(ctx->model, ctx->state, 0, ctx, ctx->work);
        pdhg_dual_step(ctx->model, ctx->state, ctx, ctx->work);
    });
    // A'y = -1, g = 0 + (-1 - 1) = -2, clipped at 0: x_reflected = 0.
    EXPECT_DOUBLE_EQ(s.x_reflected[0], 0.0);
    EXPECT_DOUBLE_EQ(s.y_out[0], 0.0);   // -0.5 + 1 > 0: cut at 0
    EXPECT_DOUBLE_EQ(s.y_out[1], -1.5);  // -0.5 - 1
    EXPECT_DOUBLE_EQ(s.y_reflected[0], 0.5);
    EXPECT_DOUBLE_EQ(s.y_reflected[1], -2.5);
}

// ---------------------------------------------------------------------------
// The power iteration's estimate of the largest singular value.

struct NormCase {
    const char *what;
    ModelSpec spec;
    double norm;
};

std::vector<NormCase> norm_cases() {
    std::vector<NormCase> cases;
    ModelSpec diag;
    diag.n = 4;
    diag.rows = {Row{{{0, 3.0}}, '<', 1.0}, Row{{{1, -1.0}}, '<', 1.0}, Row{{{2, 2.0}}, '=', 1.0},
                 Row{{{3, 0.5}}, '<', 1.0}};
    cases.push_back({"diagonal", diag, 3.0});
    // [[1, 2], [3, 4]]: sigma_max^2 = 15 + sqrt(221).
    ModelSpec dense;
    dense.n = 2;
    dense.rows = {Row{{{0, 1.0}, {1, 2.0}}, '<', 1.0}, Row{{{0, 3.0}, {1, 4.0}}, '<', 1.0}};
    cases.push_back({"dense 2x2", dense, std::sqrt(15.0 + std::sqrt(221.0))});
    // Three rows of one column of ones and one row of a second column:
    // the singular values are sqrt(3) and 1.
    ModelSpec wide;
    wide.n = 2;
    wide.rows = {Row{{{0, 1.0}}, '<', 1.0}, Row{{{0, 1.0}}, '<', 1.0}, Row{{{0, 1.0}}, '<', 1.0},
                 Row{{{1, 1.0}}, '<', 1.0}};
    cases.push_back({"repeated column", wide, std::sqrt(3.0)});
    return cases;
}

TEST_F(PdhgIterateTest, PowerIterationEstimatesTheLargestSingularValue) {
    for (const NormCase &c : norm_cases()) {
        KSMmodel *m = build_model(env, c.spec);
        ASSERT_NE(m, nullptr);
        for (int threads : {1, 3}) {
            PdhgTeam team;
            ASSERT_TRUE(team.setup(m, threads));
            for (int32_t i = 0; i < m->data->num_constrs; i++) team.s_.power_vector[i] = 1.0 + 0.1 * i;
            std::vector<int> done(static_cast<size_t>(threads));
            std::vector<double> residual(static_cast<size_t>(threads)), estimate(static_cast<size_t>(threads));
            team.each_thread([&](PdhgThreadCtx *ctx) {
                const size_t t = size_t(ctx->thread_index);
                int iterations = 1000;
                double tolerance = 1e-12;
                double sigma = 0.0;
                pdhg_power_iteration(ctx->model, ctx->state, ctx, &iterations, &tolerance, &sigma,
                                     ctx->work);
                done[t] = iterations, residual[t] = tolerance, estimate[t] = sigma;
            });
            EXPECT_NEAR(estimate[0], c.norm, 1e-9 * c.norm) << c.what << ", " << threads;
            EXPECT_LT(residual[0], 1e-12) << c.what;
            EXPECT_GE(done[0], 1);
            EXPECT_LT(done[0], 1000) << c.what;
            for (int t = 1; t < threads; t++) {  // every thread returns the same
                EXPECT_EQ(done[size_t(t)], done[0]);
                EXPECT_EQ(estimate[size_t(t)], estimate[0]);
                EXPECT_EQ(residual[size_t(t)], residual[0]);
            }
        }
        KSMfreemodel(m);
    }
}

TEST_F(PdhgIterateTest, PowerIterationWithoutBudgetReportsNoEstimate) {
    model = build_model(env, two_by_two());
    ASSERT_NE(model, nullptr);
    PdhgTeam team;
    ASSERT_TRUE(team.setup(model, 1));
    int iterations = 0;
    double tolerance = 1e-4, estimate = 0.0;
    team.each_thread([&](PdhgThreadCtx *ctx) {
        pdhg_power_iteration(ctx->model, ctx->state, ctx, &iterations, &tolerance, &estimate,
                             ctx->work);
    });
    EXPECT_EQ(iterations, 0);
    EXPECT_EQ(tolerance, 1e100);
    EXPECT_EQ(estimate, 1e50);
}

// The step-size estimation: its budget, its tolerance and how eta follows
// the estimate.

ModelSpec diagonal(const std::vector<double> &d) {
    ModelSpec s;
    s.n = int(d.size());
    for (size_t k = 0; k < d.size(); k++) s.rows.push_back(Row{{{int(k), d[k]}}, '<', 1.0});
    return s;
}

enum EtaRule { ETA_KEPT, ETA_TRUSTED, ETA_SAFE };

struct StepCase {
    const char *what;
    std::vector<double> diag;
    int64_t power_before, total_before;
    int from_vectors;
    double residual_current, tolerance, power_residual, limit;
    int64_t min_done, max_done;  // power iterations the estimation adds
    double tolerance_after;
    EtaRule rule;
};

TEST_F(PdhgIterateTest, StepSizeBudgetToleranceAndEta) {
    // diag(1, 0.995): the power iteration converges slowly (ratio 0.99
    // per step), so 250 steps do not reach 1e-4 and 1000 do.  diag(10, 1)
    // after one step leaves a residual far above 0.5.
    const std::vector<double> slow = {1.0, 0.995}, spread = {10.0, 1.0};
    const StepCase cases[] = {
        {"first estimate: 250 steps", slow, 0, 0, 0, 0.0, 1e-4, 1e100, 1e100, 250, 250, 1e-4, ETA_TRUSTED},
        {"first estimate from start vectors: up to 1000", slow, 0, 0, 1, 0.0, 1e-4, 1e100, 1e100, 251, 999,
         1e-4, ETA_TRUSTED},
        {"cut by the iteration limit, residual above 0.5", spread, 0, 0, 0, 0.0, 1e-4, 1e100, 1.0, 1, 1, 1e-4,
         ETA_SAFE},
        {"no budget early in the run", slow, 250, 1000, 0, 0.5, 1e-4, 1e-3, 1e100, 0, 0, 1e-4, ETA_KEPT},
        {"a tenth of the iterations later on", slow, 250, 4000, 0, 0.5, 1e-4, 1e-3, 1e100, 1, 150, 1e-4,
         ETA_TRUSTED},
        {"zero residual with the tolerance reached: ten times tighter", slow, 250, 4000, 0, 0.0, 1e-4, 5e-5,
         1e100, 1, 1000, 1e-5, ETA_TRUSTED},
        {"zero residual, tolerance not reached: kept", slow, 250, 4000, 0, 0.0, 1e-4, 5e-4, 1e100, 1, 1000,
         1e-4, ETA_TRUSTED},
        {"zero residual at the floor", slow, 250, 4000, 0, 0.0, 1e-16, 1e-16, 1e100, 0, 0, 1e-16, ETA_KEPT},
    };
    for (const StepCase &c : cases) {
        KSMmodel *m = build_model(env, diagonal(c.diag));
        ASSERT_NE(m, nullptr);
        m->env->pv.PDHGIterLimit = c.limit;
        for (int threads : {1, 2}) {
            PdhgTeam team;
            ASSERT_TRUE(team.setup(m, threads));
            PdhgState &s = team.s_;
            s.power_vector[0] = 0.6, s.power_vector[1] = 0.8;
            s.power_iterations = c.power_before;
            s.total_iterations = c.total_before;
            s.started_from_vectors = c.from_vectors;
            s.residual_current = c.residual_current;
            s.power_tolerance = c.tolerance;
            s.power_residual = c.power_residual;
            s.eta = 0.125;
            // Measures of a point far from optimal, for the convergence test
            // after each chunk.
            s.primal_residual_max = s.relative_primal_residual = s.relative_gap = 1.0;
            team.each_thread([&](PdhgThreadCtx *ctx) {
                pdhg_step_size(ctx->model, ctx->state, ctx, ctx->work);
            });
            const int64_t done = s.power_iterations - c.power_before;
            EXPECT_GE(done, c.min_done) << c.what;
            EXPECT_LE(done, c.max_done) << c.what;
            EXPECT_EQ(s.total_iterations - c.total_before, done) << c.what;
            EXPECT_EQ(s.power_tolerance, c.tolerance_after) << c.what;
            const double sigma_max = c.diag[0];
            switch (c.rule) {
            case ETA_KEPT:
                EXPECT_EQ(s.eta, 0.125) << c.what;
                EXPECT_EQ(s.power_residual, c.power_residual) << c.what;
                break;
            case ETA_TRUSTED:
                EXPECT_LT(s.power_residual, 0.5) << c.what;
                EXPECT_NEAR(s.eta * sigma_max, 1.0 - 2.0 * s.power_residual, 1e-3) << c.what;
                break;
            case ETA_SAFE:
                EXPECT_GE(s.power_residual, 0.5) << c.what;
                EXPECT_LT(s.eta, 0.01) << c.what;  // 0.01 over an estimate above 1
                break;
            }
            if (c.rule == ETA_TRUSTED && c.max_done == 250) {
                EXPECT_GT(s.power_residual, c.tolerance) << c.what;
            }
            // The convergence test after the chunk reports the limit.
            EXPECT_EQ(m->status, double(s.total_iterations) >= c.limit ? 7 : 1) << c.what;
            team.release();
        }
        KSMfreemodel(m);
    }
}

// ---------------------------------------------------------------------------
// The loop.

struct LpCase {
    const char *what;
    ModelSpec spec;
    double optimum;
};

std::vector<LpCase> lp_cases() {
    std::vector<LpCase> cases;
    // x1 = 3 x0 - 1 and 7 x0 <= 6: optimum 1 - 2 x0 = -5/7 at x0 = 6/7.
    cases.push_back({"2x2 with a bound and an equality", two_by_two(), -5.0 / 7.0});
    // max 3 x + 2 y  s.t.  x + y <= 4, x + 3 y <= 6, x <= 3: optimum 11 at (3, 1).
    ModelSpec prod;
    prod.n = 2;
    prod.sense = -1;
    prod.ub = {3.0, INF};
    prod.obj = {3.0, 2.0};
    prod.rows = {Row{{{0, 1.0}, {1, 1.0}}, '<', 4.0}, Row{{{0, 1.0}, {1, 3.0}}, '<', 6.0}};
    cases.push_back({"a maximization", prod, 11.0});
    // min 2 a + 3 b + c  s.t.  a + b >= 2, b + c >= 3, a + c = 2.5, a free:
    // optimum 7 at a = 0.75, b = 1.25, c = 1.75 (both '>' rows active).
    ModelSpec cover;
    cover.n = 3;
    cover.lb = {-INF, 0.0, 0.0};
    cover.obj = {2.0, 3.0, 1.0};
    cover.rows = {Row{{{0, 1.0}, {1, 1.0}}, '>', 2.0}, Row{{{1, 1.0}, {2, 1.0}}, '>', 3.0},
                  Row{{{0, 1.0}, {2, 1.0}}, '=', 2.5}};
    cases.push_back({"'>' rows and a free column", cover, 7.0});
    // No rows: the bounds alone, min x0 - x1 over [1, 2] x [0, 3]: -2.
    ModelSpec box;
    box.n = 2;
    box.lb = {1.0, 0.0};
    box.ub = {2.0, 3.0};
    box.obj = {1.0, -1.0};
    cases.push_back({"no rows", box, -2.0});
    return cases;
}

TEST_F(PdhgIterateTest, LoopReachesKnownOptima) {
    for (const LpCase &c : lp_cases()) {
        for (int threads : {1, 4}) {
            KSMmodel *m = build_model(env, c.spec);
            ASSERT_NE(m, nullptr);
            PdhgTeam team;
            ASSERT_TRUE(team.setup(m, threads));
            team.run();
            for (int r : team.results_) EXPECT_EQ(r, 0);
            EXPECT_EQ(team.error_, 0);
            EXPECT_EQ(m->status, 2) << c.what << ", " << threads << " threads";
            const std::vector<double> x = team.x_out();
            EXPECT_NEAR(user_objective(m, x), c.optimum, 1e-5 * (1.0 + std::fabs(c.optimum)))
                << c.what << ", " << threads << " threads";
            EXPECT_LT(primal_violation(m, x), 1e-5) << c.what;
            EXPECT_GT(team.s_.pdhg_iterations, 0);
            // Without rows there is nothing to estimate: eta is 1 from the start.
            EXPECT_EQ(team.s_.power_iterations > 0, m->data->num_constrs > 0) << c.what;
            EXPECT_EQ(team.s_.total_iterations, team.s_.pdhg_iterations + team.s_.power_iterations);
            team.release();
            KSMfreemodel(m);
        }
    }
}

// What one run of the loop leaves: the iterate and output point bits.
struct LoopBits {
    int status = 0;
    int64_t iterations = 0;
    std::vector<double> x_out, y_out, x;
};

LoopBits run_loop(KSMenv *env, const ModelSpec &spec, int threads, double limit) {
    LoopBits b;
    KSMmodel *m = build_model(env, spec);
    EXPECT_NE(m, nullptr);
    if (m == nullptr) return b;
    m->env->pv.PDHGIterLimit = limit;
    PdhgTeam team;
    EXPECT_TRUE(team.setup(m, threads));
    team.run();
    b.status = m->status;
    b.iterations = team.s_.total_iterations;
    b.x_out.assign(team.s_.x_out, team.s_.x_out + m->data->num_vars);
    b.y_out.assign(team.s_.y_out, team.s_.y_out + m->data->num_constrs);
    b.x.assign(team.s_.x, team.s_.x + m->data->num_vars);
    team.release();
    KSMfreemodel(m);
    return b;
}

TEST_F(PdhgIterateTest, RepeatsGiveBitwiseEqualIterates) {
    const ModelSpec spec = lp_cases()[2].spec;
    for (int threads : {1, 3}) {
        // Stopped by the iteration limit between two evaluations, so that
        // the iterate of the last step is compared as well.
        const LoopBits a = run_loop(env, spec, threads, 1234);
        const LoopBits b = run_loop(env, spec, threads, 1234);
        EXPECT_EQ(a.iterations, b.iterations);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.x_out, b.x_out) << threads << " threads";
        EXPECT_EQ(a.y_out, b.y_out) << threads << " threads";
        EXPECT_EQ(a.x, b.x) << threads << " threads";
    }
}

TEST_F(PdhgIterateTest, IterationLimitZeroRunsNoIteration) {
    const LoopBits b = run_loop(env, two_by_two(), 2, 0.0);
    EXPECT_EQ(b.status, 7);
    EXPECT_EQ(b.iterations, 0);
}

TEST_F(PdhgIterateTest, FirstRestartAtIterationHundredMovesTheAnchor) {
    // Infeasible (x0 + x1 <= -1 with x >= 0): the run never converges, and
    // ends at the iteration limit.
    ModelSpec spec;
    spec.n = 2;
    spec.obj = {1.0, 1.0};
    spec.rows = {Row{{{0, 1.0}, {1, 1.0}}, '<', -1.0}};
    model = build_model(env, spec);
    ASSERT_NE(model, nullptr);
    // The one-row matrix needs a single power iteration, so the limit
    // stops the run about 50 steps after the first restart.
    model->env->pv.PDHGIterLimit = 151;
    PdhgTeam team;
    ASSERT_TRUE(team.setup(model, 2));
    team.run();
    EXPECT_EQ(model->status, 7);
    ASSERT_GT(team.s_.pdhg_iterations, 100);
    ASSERT_LT(team.s_.pdhg_iterations, 200);
    EXPECT_EQ(team.s_.last_restart_code, PDHG_RESTART_FIRST);
    EXPECT_EQ(team.s_.halpern->steps_since_restart, team.s_.pdhg_iterations - 100);
    // No evaluation step came after iteration 100, so x_out still holds its
    // output point, where the anchor was put.
    for (int32_t j = 0; j < model->data->num_vars; j++)
        EXPECT_EQ(team.s_.x_anchor[j], team.s_.x_out[j]) << j;
}

TEST_F(PdhgIterateTest, InfeasibleLpRunsToItsLimitAndNeverEndsOptimal) {
    ModelSpec spec;
    spec.n = 1;
    spec.obj = {1.0};
    spec.rows = {Row{{{0, 1.0}}, '>', 2.0}, Row{{{0, 1.0}}, '<', 1.0}};
    const LoopBits b = run_loop(env, spec, 1, 20000);
    EXPECT_EQ(b.status, 7);
    EXPECT_GE(b.iterations, 20000);
}

TEST_F(PdhgIterateTest, AbortedStartReturnsAtOnce) {
    model = build_model(env, two_by_two());
    ASSERT_NE(model, nullptr);
    PdhgTeam team;
    ASSERT_TRUE(team.setup(model, 3));
    team.run(true);
    for (int r : team.results_) EXPECT_EQ(r, -1);
    EXPECT_EQ(team.s_.total_iterations, 0);
    EXPECT_EQ(model->status, 1);
}

// A where-10 callback that fails ends the loop on every thread at the same
// pass; the threads return normally and the error is the callback's.
struct FailingCallback {
    int fail_at;  // the where-10 call that returns an error
    int calls = 0;
};

int fail_pdhg_callback(KSMmodel *, void *, int where, void *usrdata) {
    FailingCallback *f = static_cast<FailingCallback *>(usrdata);
    if (where != CB_WHERE_PDHG) return 0;
    return ++f->calls >= f->fail_at ? 10011 : 0;
}

TEST_F(PdhgIterateTest, CallbackErrorEndsEveryThread) {
    for (int fail_at : {1, 3}) {
        KSMmodel *m = build_model(env, lp_cases()[2].spec);
        ASSERT_NE(m, nullptr);
        FailingCallback f{fail_at};
        ASSERT_EQ(KSMsetcallbackfunc(m, &fail_pdhg_callback, &f), 0);
        m->env->callbacks.active_callback = m->env->callbacks.callback;  // armed as by optimize
        PdhgTeam team;
        ASSERT_TRUE(team.setup(m, 4));
        team.run();
        for (int r : team.results_) EXPECT_EQ(r, 0);
        EXPECT_EQ(team.error_, 10011) << fail_at;
        EXPECT_EQ(f.calls, fail_at);
        team.release();
        m->env->callbacks.active_callback = nullptr;
        KSMfreemodel(m);
    }
}

// A matrix without nonzeros gives a zero singular-value estimate; the step
// must still move the iterate, so that the bound-only LP is solved.
TEST_F(PdhgIterateTest, MatrixWithoutNonzerosIsSolved) {
    ModelSpec spec;
    spec.n = 2;
    spec.lb = {-1.0, 0.0};
    spec.ub = {1.0, 5.0};
    spec.obj = {1.0, -2.0};
    spec.rows = {Row{{}, '<', 1.0}, Row{{}, '=', 0.0}};
    for (int threads : {1, 2}) {
        const LoopBits b = run_loop(env, spec, threads, 1e6);
        EXPECT_EQ(b.status, 2) << threads;
        ASSERT_EQ(b.x_out.size(), 2u);
        EXPECT_NEAR(b.x_out[0], -1.0, 1e-6);
        EXPECT_NEAR(b.x_out[1], 5.0, 1e-6);
    }
}

// Start vectors: a complete start at the optimum converges at the first
// evaluation; a primal-only start leaves the duals undefined, which start
// at 0 instead of at the marker value of an undefined entry.
TEST_F(PdhgIterateTest, StartVectorsAreUsedAndUndefinedEntriesStartAtZero) {
    const LpCase c = lp_cases()[1];  // the maximization, optimum (3, 1)
    struct StartCase {
        const char *what;
        bool with_duals;
    };
    for (const StartCase sc : {StartCase{"primal and dual", true}, StartCase{"primal only", false}}) {
        KSMmodel *m = build_model(env, c.spec);
        ASSERT_NE(m, nullptr);
        std::string log;
        capture_model_log(m, &log);
        const double x[] = {3.0, 1.0};
        ASSERT_EQ(KSMsetdblattrarray(m, "PStart", 0, 2, x), 0);
        if (sc.with_duals) {
            const double pi[] = {2.0, 0.0};  // the user's duals of the maximization
            ASSERT_EQ(KSMsetdblattrarray(m, "DStart", 0, 2, pi), 0);
        }
        ASSERT_EQ(KSMupdatemodel(m), 0);
        PdhgTeam team;
        ASSERT_TRUE(team.setup(m, 1));
        team.run();
        EXPECT_EQ(team.s_.started_from_vectors, 1) << sc.what;
        EXPECT_NE(log.find("PDHG: use start vectors"), std::string::npos) << sc.what;
        EXPECT_EQ(m->status, 2) << sc.what;
        const std::vector<double> xo = team.x_out();
        EXPECT_NEAR(user_objective(m, xo), c.optimum, 1e-5 * (1.0 + c.optimum)) << sc.what;
        for (int32_t i = 0; i < m->data->num_constrs; i++)
            EXPECT_LE(team.s_.y_out[i], 0.0) << sc.what;
        team.release();
        KSMfreemodel(m);
    }
}

// Small Netlib models, scaled as the run scales them, reach their known
// optima with one and with four threads.
class PdhgIterateNetlib : public QuietEnvTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(PdhgIterateNetlib, ReachesTheKnownOptimum) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const double optimum = netlib_optimum(name);
    for (int threads : {1, 4}) {
        KSMmodel *m = nullptr;
        ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &m), 0);
        PdhgTeam team;
        ASSERT_TRUE(team.setup(m, threads, true));
        team.run();
        EXPECT_EQ(m->status, 2) << name << ", " << threads << " threads";
        EXPECT_LT(team.s_.relative_gap, 1e-6);
        const std::vector<double> x = team.x_out();
        team.release();
        model_unscale(m, 0);
        EXPECT_NEAR(user_objective(m, x), optimum, 1e-5 * (1.0 + std::fabs(optimum)))
            << name << ", " << threads << " threads";
        EXPECT_LT(primal_violation(m, x), 1e-5 * (1.0 + team.s_.rhs_norm)) << name;
        KSMfreemodel(m);
    }
}

// Under a sanitizer the iterations cost many times more: the smallest model only.
std::vector<const char *> small_netlib_models() {
    if (SANITIZER_BUILD) return {"afiro"};
    return {"afiro", "sc50a", "blend"};
}

INSTANTIATE_TEST_SUITE_P(Small, PdhgIterateNetlib, ::testing::ValuesIn(small_netlib_models()),
                         CaseName());

}  // namespace
