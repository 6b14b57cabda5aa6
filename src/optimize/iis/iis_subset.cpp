// The subset test of the MIP-based IIS: a private copy of the model that
// keeps only the elements of a subset, with a zero objective, solved by the
// ordinary optimize path under a node limit; and the verification of the
// current set against the last set known to be infeasible.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "model/solution_eval.h"
#include "optimize/iis/iis_work.h"
#include "optimize/optimize.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

// A bound left out of the subset: a binary keeps its type's range, any
// other column becomes free on that side.
constexpr double IIS_FREE_BOUND = 1e100;

// A solution of the sub-model counts as feasible only within this many
// tolerances.
constexpr double IIS_VIOLATION_FACTOR = 1000.0;

// Sets the test's seconds on every way out of it (the sub-model is
// destroyed before: it is declared after the clock).
struct TestClock {
    IisSubsetOutcome *out;
    double start;
    ~TestClock() { out->seconds = wall_clock() - start; }
};

struct SubModel {
    Model *copy = nullptr;
    ~SubModel() {
        if (copy != nullptr) {
            copy->env->callbacks.log_callback = nullptr;
            copy->env->callbacks.log_callback_data = nullptr;
            model_destroy(&copy);
        }
    }
};

// The bounds, zero objective and deleted constraints of the subset on the
// copy, then the update.
int restrict_copy(Model *copy, const IisElementCounts &c, const IisSubsetTest *t) {
    Env *env = copy->env;
    const ModelData *d = copy->data;
    const int32_t n = int32_t(c.n);
    KSM_TRY(KSMdelq(copy));
    KSM_TRY(KSMdelnlobj(copy));
    if (n > 0) {
        EnvArray<double> lb, ub, obj;
        KSM_TRY(lb.reserve(env, n));
        KSM_TRY(ub.reserve(env, n));
        KSM_TRY(obj.reserve_zeroed(env, n));
        for (int32_t j = 0; j < n; j++) {
            const bool binary = d->lin.vtype != nullptr && d->lin.vtype[j] == 'B';
            const int32_t bits = t->subset[j];
            const bool keep_lb = (bits & 1) != 0 && t->exclude != iis_leave_out_lower(j);
            const bool keep_ub = (bits & 2) != 0 && t->exclude != iis_leave_out_upper(c.n, j);
            lb[j] = keep_lb ? d->lin.lb[j] : binary ? 0.0 : -IIS_FREE_BOUND;
            ub[j] = keep_ub ? d->lin.ub[j] : binary ? 1.0 : IIS_FREE_BOUND;
        }
        KSM_TRY(KSMsetdblattrarray(copy, "Obj", 0, n, obj.data()));
        KSM_TRY(KSMsetdblattrarray(copy, "LB", 0, n, lb.data()));
        KSM_TRY(KSMsetdblattrarray(copy, "UB", 0, n, ub.data()));
    }
    const int64_t kinds[5] = {c.m, c.s, c.q, c.g, c.l};
    const int64_t longest = *std::max_element(kinds, kinds + 5);
    EnvArray<int> del;
    KSM_TRY(del.reserve(env, std::max<int64_t>(longest, 1)));
    int64_t position = c.n;
    for (int kind = 0; kind < 5; kind++) {
        int count = 0;
        for (int64_t k = 0; k < kinds[kind]; k++, position++)
            if (t->subset[position] == 0 || t->exclude == iis_leave_out_constraint(c.n, position))
                del[count++] = int(k);
        if (count == 0) continue;
        switch (kind) {
        case 0: KSM_TRY(KSMdelconstrs(copy, count, del.data())); break;
        case 1: KSM_TRY(KSMdelsos(copy, count, del.data())); break;
        case 2: KSM_TRY(KSMdelqconstrs(copy, count, del.data())); break;
        case 3: KSM_TRY(KSMdelgenconstrs(copy, count, del.data())); break;
        default: KSM_TRY(KSMdelnlconstrs(copy, count, del.data())); break;
        }
    }
    return model_update_apply(copy);
}

// The settings of the copy's environment: silent, no callbacks of its own,
// the parent's sub-solve level, the node limit, the homogeneous barrier
// and the thread cap; the parent's log callback when asked.
int configure_env(Model *model, Model *copy, const IisSubsetTest *t) {
    Env *parent = model->env;
    Env *env = copy->env;
    KSM_TRY(install_callback(env, copy, nullptr, nullptr, nullptr, 0, 0));
    RunSettings run = run_settings_keep();
    run.job.output_flag = -1;
    run.limit.node_limit = t->node_limit;
    run.lp.bar_homogeneous = 1;
    if (t->thread_cap > 0) {
        const int threads = parent->pv.Threads;
        run.job.threads = threads >= 1 && threads < t->thread_cap ? threads : t->thread_cap;
    }
    if (t->forward_log != 0) {
        run.job.output_flag = parent->pv.OutputFlag;
        if (parent->callbacks.log_callback != nullptr) {
            env->callbacks.log_callback = parent->callbacks.log_callback;
            env->callbacks.log_callback_data = parent->callbacks.log_callback_data;
        }
    }
    run_settings_apply(env, &run, nullptr);
    env->context.sub_solve_level = std::max(parent->context.sub_solve_level, 0);
    if (t->forward_polling != 0) KSM_TRY(callback_forward_polling(model, copy));
    return 0;
}

// The largest bound violation of x against the copy's bounds.
double bound_violation(const ModelData *d, const double *x) {
    double worst = 0.0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        worst = std::max(worst, d->lin.lb[j] - x[j]);
        worst = std::max(worst, x[j] - d->lin.ub[j]);
    }
    return worst;
}

// Status 2 is taken only for a solution that meets the sub-model within a
// thousand tolerances; otherwise the test is numeric trouble (12).
int check_solution(Model *copy, double *buffer, int32_t *status) {
    Env *env = copy->env;
    const int32_t n = copy->data->num_vars;
    EnvArray<double> own;
    double *x = buffer;
    if (x == nullptr) {
        KSM_TRY(own.reserve(env, std::max<int32_t>(n, 1)));
        x = own.data();
    }
    if (n > 0) KSM_TRY(KSMgetdblattrarray(copy, "X", 0, n, x));
    double constr = 0.0, integrality = 0.0;
    KSM_TRY(solution_violations(copy, x, 1, &constr, &integrality, 0));
    const double feas = IIS_VIOLATION_FACTOR * env->pv.FeasibilityTol;
    const double intfeas = IIS_VIOLATION_FACTOR * env->pv.IntFeasTol;
    if (std::max(constr, bound_violation(copy->data, x)) > feas || integrality > intfeas)
        *status = KSM_NUMERIC;
    return 0;
}

}  // namespace

int iis_check_subset(Model *model, const IisSubsetTest *test, IisSubsetOutcome *out,
                     WorkCounter *counter) {
    *out = IisSubsetOutcome{};
    const double start = wall_clock();
    TestClock clock{out, start};
    const IisElementCounts c = iis_element_counts(model);
    SubModel sub;
    KSM_TRY(copy_model_simple(model, nullptr, &sub.copy));
    if (c.m > 0 && model->data->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    KSM_TRY(configure_env(model, sub.copy, test));
    KSM_TRY(restrict_copy(sub.copy, c, test));
    out->build_seconds = wall_clock() - start;
    const int rc = optimize_internal(sub.copy, counter);
    if (rc == ERR_Q_NOT_PSD || rc == ERR_QCP_EQUALITY_CONSTRAINT) {
        out->nonconvex = rc;
        out->status = KSM_OPTIMAL;
        return 0;
    }
    KSM_TRY(rc);
    int status = 0;
    KSM_TRY(KSMgetintattr(sub.copy, "Status", &status));
    if (status == KSM_INF_OR_UNBD) status = KSM_INFEASIBLE;
    if (status == KSM_SOLUTION_LIMIT) status = KSM_OPTIMAL;
    int32_t s = status;
    if (s == KSM_OPTIMAL) KSM_TRY(check_solution(sub.copy, test->solution, &s));
    double nodes = 0.0;
    if (KSMgetdblattr(sub.copy, "NodeCount", &nodes) == 0) out->nodes = nodes;
    out->status = s;
    return 0;
}

int iis_test_subset(IisWork *w, const IisSubsetTest *test, IisSubsetOutcome *out) {
    const int rc = iis_check_subset(w->model, test, out, w->counter);
    iis_times_add(&w->stats.times, out);
    return rc;
}

int iis_check_backtrack(IisWork *w, int32_t status, int32_t *backtracked) {
    if (backtracked != nullptr) *backtracked = 0;
    int32_t *set = iis_current_set(w);
    int32_t *backup = w->arrays.backup.data();
    const int64_t N = w->counts.total;
    if (set == nullptr || backup == nullptr || N == 0) return 0;
    const size_t bytes = sizeof(int32_t) * size_t(N);
    if (status != KSM_OPTIMAL) {
        std::memcpy(backup, set, bytes);
        return 0;
    }
    if (backtracked != nullptr) *backtracked = 1;
    if (std::memcmp(set, backup, bytes) == 0) {
        log_printf(w->env, "Warning: current subset was verified but is now feasible - aborting\n");
        return ERR_NUMERIC;
    }
    log_printf(w->env, "Warning: current subset is feasible - backtracking\n");
    std::memcpy(set, backup, bytes);
    return 0;
}

int iis_verify_set(IisWork *w, int32_t *backtracked) {
    if (backtracked != nullptr) *backtracked = 0;
    int32_t *set = iis_current_set(w);
    if (set == nullptr) return 0;
    IisSubsetTest t{set, -1, 1, 0, 1e100, 0, nullptr};
    IisSubsetOutcome o;
    KSM_TRY(iis_test_subset(w, &t, &o));
    if (check_limits(w->env, w->counter) != 0) return 0;
    return iis_check_backtrack(w, o.status, backtracked);
}
