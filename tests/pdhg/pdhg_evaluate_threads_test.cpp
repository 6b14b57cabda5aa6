// The evaluation of a PDHG point by a team of threads: every thread ends
// with the measures of the single-thread evaluation (up to the last bits
// of the reordered sums), and repeated team evaluations give the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "netlib_data.h"
#include "pdhg/pdhg_evaluate.h"
#include "pdhg/pdhg_kernels.h"
#include "pdhg/pdhg_state.h"
#include "runtime/numeric.h"
#include "runtime/sync_barrier.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// The measures of an evaluation.
struct Measures {
    // The order here fixes the index k that a failed check prints: 0 to 2 are the objectives and
    // the complementarity, 9 is the relative gap.
    double v[10];
    explicit Measures(const PdhgState &s)
        : v{s.primal_objective,         s.dual_objective,         s.complementarity,
            s.primal_residual_max,      s.dual_residual_max,      s.primal_residual_norm,
            s.dual_residual_norm,       s.relative_primal_residual, s.relative_dual_residual,
            s.relative_gap} {}
};

// Evaluates (x, y, multiplier) of the model with a team of T threads and
// returns the measures; ax and aty come back in *ax and *aty.
Measures evaluate_with(KSMmodel *model, int T, int rc_form, std::vector<double> x,
                       std::vector<double> y, std::vector<double> multiplier,
                       std::vector<double> *ax, std::vector<double> *aty) {
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    std::vector<double> lower(d->lin.lb, d->lin.lb + n), upper(d->lin.ub, d->lin.ub + n);
    // Unit weights, together with the unit norms set below, leave the measures unscaled; scratch
    // holds one slot per thread.
    std::vector<double> cw(size_t(n), 1.0), rw(size_t(m), 1.0), scratch(size_t(T), 0.0);
    ax->assign(size_t(m), 0.0);
    aty->assign(size_t(n), 0.0);
    SyncBarrier *barrier = nullptr;
    // The barrier comes first because the kernel plan and every thread context take it, and its
    // count must equal the number of threads that evaluate, even when T is 1.
    EXPECT_EQ(sync_barrier_create(model->env, T, &barrier), 0);
    PdhgKernelPlan plan{};
    EXPECT_EQ(pdhg_kernel_plan_build(&plan, model, barrier, T), 0);
    PdhgState state{};
    state.x_out = x.data();
    state.y_out = y.data();
    state.bound_multiplier = multiplier.data();
    state.ax = ax->data();
    state.aty = aty->data();
    state.lower = lower.data();
    state.upper = upper.data();
    state.column_weight = cw.data();
    state.row_weight = rw.data();
    state.kernel_plan = &plan;
    state.objective_sign = 1.0;
    state.threads = T;
    // The count is given the state, so the bounds and the point are put in place before it.
    state.pair_count = pdhg_count_complementarity_pairs(model, &state);
    state.rhs_norm = 1.0;
    state.objective_norm = 1.0;
    std::vector<WorkCounter> work(static_cast<size_t>(T));
    std::vector<PdhgThreadCtx> ctx(static_cast<size_t>(T));
    int error = 0;
    for (int t = 0; t < T; t++) {
        // Each thread gets a work counter of its own, so that the team does not write to a common
        // one.
        work_counter_init(&work[size_t(t)], 0);
        PdhgThreadCtx &c = ctx[size_t(t)];
        c.model = model;
        c.state = &state;
        c.barrier = barrier;
        c.scratch = scratch.data();
        c.work = &work[size_t(t)];
        c.thread_index = t;
        c.thread_count = T;
        c.error = &error;
        // Rows and columns are split separately, each by thread index, so a thread's row range
        // says nothing about its column range.
        pdhg_even_slice(t, T, m, &c.row_first, &c.row_count);
        pdhg_even_slice(t, T, n, &c.column_first, &c.column_count);
    }
    std::vector<std::thread> team;
    // The calling thread acts as thread 0, so T = 3 starts two threads and T = 1 starts none. The
    // index t is captured by value because the loop changes it while earlier threads are already
    // running.
    for (int t = 1; t < T; t++)
        team.emplace_back([&, t] {
            pdhg_evaluate(model, &state, &ctx[size_t(t)], rc_form, &work[size_t(t)]);
        });
    pdhg_evaluate(model, &state, &ctx[0], rc_form, &work[0]);
    // The join must come before the state is read and before the plan and barrier are freed, since
    // the threads use all of them by reference.
    for (std::thread &th : team) th.join();
    EXPECT_EQ(error, 0);
    pdhg_kernel_plan_free(&plan);
    sync_barrier_destroy(model->env, &barrier);
    // The measures are copied out as plain numbers, because the state and the vectors it points to
    // end with this call.
    return Measures(state);
}

TEST(PdhgEvaluateTeam, TeamsAgreeWithOneThread) {
    for (const char *name : {"afiro", "sc105", "adlittle"}) {
        SCOPED_TRACE(name);
        const std::string missing = netlib_missing(name);
        // The skip returns from the whole test, so one missing model also leaves out the names
        // after it.
        if (!missing.empty()) GTEST_SKIP() << missing;
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0);
        // One row matrix per model serves all six evaluations below, as evaluate_with does not
        // build it.
        ASSERT_EQ(build_row_matrix(model), 0);
        const int32_t n = model->data->num_vars, m = model->data->num_constrs;
        // A point with values of both signs, inside and outside the bounds.
        uint64_t seed = 7;
        std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(m)),
            lambda(static_cast<size_t>(n));
        // A draw of 0.1 gives x = -1 and a draw of 0.5 gives x = 3; the fixed seed repeats the
        // same point in every run.
        for (double &v : x) v = 10.0 * random_double(&seed) - 2.0;
        for (double &v : y) v = 4.0 * random_double(&seed) - 3.0;
        for (double &v : lambda) v = 2.0 * random_double(&seed) - 1.0;
        for (int rc_form = 0; rc_form < 2; rc_form++) {
            std::vector<double> ax1, aty1, ax3, aty3, ax3b, aty3b;
            // The point is passed by value, so all three runs start from identical vectors
            // whatever an evaluation writes to its own.
            const Measures one = evaluate_with(model, 1, rc_form, x, y, lambda, &ax1, &aty1);
            const Measures team = evaluate_with(model, 3, rc_form, x, y, lambda, &ax3, &aty3);
            const Measures again = evaluate_with(model, 3, rc_form, x, y, lambda, &ax3b, &aty3b);
            for (int k = 0; k < 10; k++) {
                // The margin is absolute near zero and relative for large values: a measure of 1e6
                // may differ by about 1e-6.
                EXPECT_NEAR(team.v[k], one.v[k], 1e-12 * (1.0 + std::fabs(one.v[k]))) << k;
                EXPECT_EQ(again.v[k], team.v[k]) << k;
            }
            // Each entry of a product is summed by one thread in one order.
            EXPECT_EQ(ax3, ax1);
            EXPECT_EQ(aty3, aty1);
        }
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

}  // namespace
