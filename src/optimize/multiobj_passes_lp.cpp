// The passes of a multi-objective optimize on a linear working copy.  An
// optimal pass locks in its optimum instead of adding a degradation row:
// nonbasic variables whose reduced cost exceeds the level's dual tolerance
// are fixed at their bound and inequalities whose dual exceeds it become
// equalities, so every later pass stays on the optimal face of the earlier
// levels.  Later passes warm-start from the basis the previous one left.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "mip/solutions/model_solution_store.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/multiobj_level.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "optimize/multiobj_passes.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"

namespace {

constexpr double NO_VALUE = 1e101;
constexpr double INF = 1e100;

struct LpPasses {
    Model *user;
    MultiObjLevel *lv;
    Model *p;
    WorkCounter *counter;
    int32_t n;
    int32_t m;
    double *dense;
    double *x;
    double *rc;
    double *pi;
    double *lb;
    double *ub;
    char *sense;
    int32_t *vbasis;
    int32_t *cbasis;
    int32_t basis_saved;
    // One solution per pass at most, in the user's space, with signatures.
    double **solutions;
    double *signatures;
    int32_t count;
    int32_t latest;
    double iterations;
    int32_t passes;
    int32_t final_status;
    MultiObjPassEnv pass_env;
};

double attr_or(Model *m, const char *name, double fallback) {
    double v = fallback;
    if (KSMgetdblattr(m, name, &v) != 0) v = fallback;
    return v;
}

// Records x unless an equal solution is held; either way it is the latest.
int record_solution(LpPasses *g, const double *x) {
    double sig = 0.0;
    for (int32_t j = 0; j < g->n; j++) sig += x[j] / double(j + 1);
    for (int32_t i = 0; i < g->count; i++) {
        if (std::fabs(g->signatures[i] - sig) >= 1e-10) continue;
        bool same = true;
        for (int32_t j = 0; j < g->n && same; j++) same = std::fabs(g->solutions[i][j] - x[j]) <= 1e-10;
        if (same) {
            g->latest = i;
            return 0;
        }
    }
    double *copy = static_cast<double *>(env_malloc(g->user->env, sizeof(double) * size_t(std::max(g->n, 1))));
    if (copy == nullptr) return ERR_OUT_OF_MEMORY;
    if (g->n > 0) std::memcpy(copy, x, sizeof(double) * size_t(g->n));
    g->solutions[g->count] = copy;
    g->signatures[g->count] = sig;
    g->latest = g->count++;
    return 0;
}

// The solve of pass k, with the one numerical re-solve of a later pass
// that ends infeasible.
int solve_lp_pass(LpPasses *g, int32_t k, int32_t method_choice) {
    Model *p = g->p;
    Env *pe = p->env;
    if (k >= 1 && method_choice != RUN_KEEP) {
        if (method_choice == 0 || method_choice == 1)
            pe->pv.Method = method_choice;
        else if (method_choice == 2)
            KSM_TRY(model_reset(p, 0));
        else if (basis_record_usable(p))
            pe->pv.Method = 0;
    }
    KSM_TRY(multiobj_solve_pass(p, g->lv, g->counter));
    if (k >= 1 && (p->status == KSM_INFEASIBLE || p->status == KSM_INF_OR_UNBD)) {
        const int32_t scale = pe->pv.ScaleFlag, presolve = pe->pv.Presolve;
        pe->pv.Method = pe->pv.Method == 0 && !(method_choice == 2 && presolve != 0) ? 1 : 0;
        if (scale != 0) pe->pv.ScaleFlag = 0;
        pe->pv.Presolve = 0;
        KSM_TRY(model_reset(p, 0));
        if (g->basis_saved) {
            if (g->n > 0) KSM_TRY(KSMsetintattrarray(p, "VBasis", 0, g->n, g->vbasis));
            if (g->m > 0) KSM_TRY(KSMsetintattrarray(p, "CBasis", 0, g->m, g->cbasis));
        }
        log_printf(g->user->env,
                   "\nWarning: wrong answer due to numeric issues, resolve LP for objective %d ...\n\n",
                   k + 1);
        const int rc = multiobj_solve_pass(p, g->lv, g->counter);
        pe->pv.ScaleFlag = scale;
        pe->pv.Presolve = presolve;
        KSM_TRY(rc);
    }
    return 0;
}

// The fixings of an optimal pass k, applied to the pass model.
int lock_in_optimum(LpPasses *g, int32_t k) {
    Model *p = g->p;
    const ModelData *ud = g->user->data;
    const Env *ue = g->user->env;
    const int32_t n = g->n, m = g->m;
    const double sense = p->data->model_sense == -1 ? -1.0 : 1.0;
    double d = ue->pv.OptimalityTol;
    for (int32_t j = 0; j < ud->num_obj; j++)
        if (g->lv->objective_pass[j] == k) d = std::max(d, ud->objn.abstol[j]);
    const double fixtol = ue->pv.KEST_PAR_FIXTOL < 0 ? 1e-10 : std::min(ue->pv.KEST_PAR_FIXTOL, ue->pv.FeasibilityTol);
    if (n > 0) {
        KSM_TRY(KSMgetdblattrarray(p, "RC", 0, n, g->rc));
        KSM_TRY(KSMgetdblattrarray(p, "LB", 0, n, g->lb));
        KSM_TRY(KSMgetdblattrarray(p, "UB", 0, n, g->ub));
        KSM_TRY(KSMgetdblattrarray(p, "X", 0, n, g->x));
    }
    if (m > 0) {
        KSM_TRY(KSMgetdblattrarray(p, "Pi", 0, m, g->pi));
        KSM_TRY(KSMgetcharattrarray(p, "Sense", 0, m, g->sense));
    }
    const bool basis = (n == 0 || KSMgetintattrarray(p, "VBasis", 0, n, g->vbasis) == 0) &&
                       (m == 0 || KSMgetintattrarray(p, "CBasis", 0, m, g->cbasis) == 0);
    g->basis_saved = basis ? 1 : 0;
    for (int32_t j = 0; j < n; j++) {
        const double rc = sense * g->rc[j];
        int32_t status = basis ? g->vbasis[j] : 0;
        if (!basis) {
            if (rc > d && rc > g->x[j] - g->lb[j]) status = -1;
            else if (rc < -d && -rc > g->ub[j] - g->x[j]) status = -2;
        }
        if (g->ub[j] - g->lb[j] <= fixtol) continue;
        if (status == -1 && rc > d) KSM_TRY(KSMsetdblattrelement(p, "UB", j, g->lb[j]));
        else if (status == -2 && rc < -d) KSM_TRY(KSMsetdblattrelement(p, "LB", j, g->ub[j]));
    }
    for (int32_t i = 0; i < m; i++) {
        if (g->sense[i] == '=') continue;
        // In minimization form a binding '<' row has a nonpositive dual and
        // a binding '>' row a nonnegative one.
        const double dual = sense * g->pi[i] * (g->sense[i] == '<' ? -1.0 : 1.0);
        if (dual > d) KSM_TRY(KSMsetcharattrelement(p, "Sense", i, '='));
    }
    return KSMupdatemodel(p);
}

int lp_pass(LpPasses *g, int32_t k, int32_t *priority, int32_t method_choice, int *go) {
    *go = 0;
    MultiObjLevel *lv = g->lv;
    Model *p = g->p;
    Model *user = g->user;
    const double sense = p->data->model_sense == -1 ? -1.0 : 1.0;
    lv->pass = k;
    lv->iter_count[k] = lv->open_node_count[k] = lv->node_count[k] = 0.0;
    lv->runtime[k] = lv->work[k] = 0.0;
    lv->obj_bound[k] = -sense * INF;
    lv->obj_val[k] = sense * INF;
    lv->mip_gap[k] = NO_VALUE;
    lv->status[k] = KSM_LOADED;
    double constant = 0.0;
    char label[MULTIOBJ_LABEL_SIZE + 1];
    multiobj_level_objective(user->data, lv, k, priority, g->dense, &constant, label);
    KSM_TRY(multiobj_set_pass_objective(p, g->dense, constant));
    double t0 = 0.0, w0 = 0.0;
    multiobj_time_and_work(p, &t0, &w0);
    multiobj_print_pass(user->env, k, label);
    int custom = 0;
    KSM_TRY(multiobj_pass_env_enter(user, p, k, &g->pass_env, t0, w0, g->counter, 0, &custom));
    // A pass environment that chooses a method of its own keeps it.
    if (custom && (p->env->pv.MultiObjMethod != -1 || p->env->pv.Method != -1))
        method_choice = RUN_KEEP;
    if (k >= 1 && p->env->pv.KEST_PAR_CONCURRENTMODE == -1) p->env->pv.KEST_PAR_CONCURRENTMODE = 1;
    KSM_TRY(solve_lp_pass(g, k, method_choice));
    const double iterations = attr_or(p, "IterCount", 0.0);
    g->iterations += iterations;
    g->final_status = p->status;
    if (p->status != KSM_OPTIMAL) return 0;
    g->passes = k + 1;
    double t1 = 0.0, w1 = 0.0;
    multiobj_time_and_work(p, &t1, &w1);
    lv->runtime[k] = t1 - t0;
    lv->work[k] = w1 - w0;
    const bool last = k + 1 == lv->num_levels;
    if (g->n > 0) KSM_TRY(KSMgetdblattrarray(p, "X", 0, g->n, g->x));
    double constr_vio = 0.0, var_vio = 0.0;
    KSM_TRY(solution_violations(user, g->x, 1, &constr_vio, &var_vio, 0));
    if (std::max(constr_vio, var_vio) < 10.0 * user->env->pv.FeasibilityTol || last)
        KSM_TRY(record_solution(g, g->x));
    if (!last) KSM_TRY(lock_in_optimum(g, k));
    lv->iter_count[k] = iterations;
    lv->status[k] = p->status;
    lv->worker_model = nullptr;
    lv->solution_count = g->count;
    if (g->count > 0) {
        const double *x = g->solutions[g->latest];
        double value = constant;
        for (int32_t j = 0; j < g->n; j++) value += g->dense[j] * x[j];
        lv->obj_val[k] = lv->obj_bound[k] = value;
        lv->best_solution = x;
    }
    KSM_TRY(invoke_user_callback(user->env, nullptr, CB_WHERE_MULTIOBJ, nullptr, g->counter));
    *go = 1;
    return 0;
}

int lp_result(LpPasses *g) {
    Model *user = g->user;
    Env *ue = user->env;
    KSM_TRY(multiobj_store_pass_results(user, g->lv, g->passes));
    MipResult *r = user->mip_result;
    r->iter_count = g->iterations;
    int32_t status = g->final_status;
    if (g->count > 0) {
        const double *latest = g->solutions[g->latest];
        KSM_TRY(model_solution_store_reset(user));
        int added = 0;
        KSM_TRY(model_solution_store_add(user, latest, &added));
        for (int32_t i = g->count - 1; i >= 0; i--) {
            if (model_solution_store_count(user) >= ue->pv.PoolSolutions) break;
            if (i != g->latest) KSM_TRY(model_solution_store_add(user, g->solutions[i], &added));
        }
        env_free_clear(ue, r->x);
        r->x = static_cast<double *>(env_malloc(ue, sizeof(double) * size_t(std::max(g->n, 1))));
        if (r->x == nullptr) return ERR_OUT_OF_MEMORY;
        if (g->n > 0) std::memcpy(r->x, latest, sizeof(double) * size_t(g->n));
        r->sol_count = model_solution_store_count(user);
        r->obj_bound = r->obj_bound_c = NO_VALUE;
        if (status == KSM_INF_OR_UNBD) status = KSM_UNBOUNDED;
        if (status == KSM_INFEASIBLE) status = KSM_NUMERIC;
    }
    r->status = status;
    model_set_result_status(user, status);
    return 0;
}

}  // namespace

int multiobj_passes_lp(Model *user, MultiObjLevel *lv, WorkCounter *counter) {
    Env *ue = user->env;
    Model *p = lv->working_copy;
    Env *pe = p->env;
    LpPasses g{};
    g.user = user;
    g.lv = lv;
    g.p = p;
    g.counter = counter;
    g.n = p->data->num_vars;
    g.m = p->data->num_constrs;
    g.final_status = KSM_OPTIMAL;
    const int32_t concurrent_mode = pe->pv.KEST_PAR_CONCURRENTMODE;
    const int32_t method = pe->pv.Method;
    const int32_t method_choice = pe->pv.MultiObjMethod;
    const size_t cols = size_t(std::max(g.n, 1)), rows = size_t(std::max(g.m, 1));
    int32_t priority = 2000000001;
    int rc = 0;
    KSM_TRY_GOTO(mip_result_set(user, nullptr));
    mip_result_reset(user);
    multiobj_print_start(ue, user->data, lv->num_levels);
    g.dense = static_cast<double *>(env_malloc(ue, sizeof(double) * cols));
    g.x = static_cast<double *>(env_malloc(ue, sizeof(double) * cols));
    g.rc = static_cast<double *>(env_malloc(ue, sizeof(double) * cols));
    g.lb = static_cast<double *>(env_malloc(ue, sizeof(double) * cols));
    g.ub = static_cast<double *>(env_malloc(ue, sizeof(double) * cols));
    g.vbasis = static_cast<int32_t *>(env_malloc(ue, sizeof(int32_t) * cols));
    g.pi = static_cast<double *>(env_malloc(ue, sizeof(double) * rows));
    g.sense = static_cast<char *>(env_malloc(ue, rows));
    g.cbasis = static_cast<int32_t *>(env_malloc(ue, sizeof(int32_t) * rows));
    g.solutions = static_cast<double **>(env_calloc(ue, size_t(std::max(lv->num_levels, 1)), sizeof(double *)));
    g.signatures = static_cast<double *>(env_malloc(ue, sizeof(double) * size_t(std::max(lv->num_levels, 1))));
    if (g.dense == nullptr || g.x == nullptr || g.rc == nullptr || g.lb == nullptr ||
        g.ub == nullptr || g.vbasis == nullptr || g.pi == nullptr || g.sense == nullptr ||
        g.cbasis == nullptr || g.solutions == nullptr || g.signatures == nullptr)
        KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    for (int32_t k = 0; k < lv->num_levels; k++) {
        int go = 0;
        KSM_TRY_GOTO(lp_pass(&g, k, &priority, method_choice, &go));
        if (!go) break;
    }
    KSM_TRY_GOTO(lp_result(&g));

cleanup:
    multiobj_pass_env_leave(p, &g.pass_env);
    pe->pv.KEST_PAR_CONCURRENTMODE = concurrent_mode;
    pe->pv.Method = method;
    lv->best_solution = nullptr;
    for (int32_t i = 0; i < g.count; i++) env_free(ue, g.solutions[i]);
    env_free(ue, g.solutions);
    env_free(ue, g.signatures);
    env_free(ue, g.dense);
    env_free(ue, g.x);
    env_free(ue, g.rc);
    env_free(ue, g.lb);
    env_free(ue, g.ub);
    env_free(ue, g.vbasis);
    env_free(ue, g.pi);
    env_free(ue, g.sense);
    env_free(ue, g.cbasis);
    return rc;
}
