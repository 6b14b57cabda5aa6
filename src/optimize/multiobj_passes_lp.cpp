// The passes of a multi-objective optimize on a linear working copy.  An
// optimal pass locks in its optimum instead of adding a degradation row:
// nonbasic variables whose reduced cost exceeds the level's dual tolerance
// are fixed at their bound and inequalities whose dual exceeds it become
// equalities, so every later pass stays on the optimal face of the earlier
// levels.  Later passes warm-start from the basis the previous one left.
//
// After an initial presolve the passes run on a copy of the presolved
// model: each level objective is crushed into it, each pass's point is
// mapped back onto the working copy through the LP postsolve, and the last
// pass's mapped point is the answer when it meets the user's tolerances on
// the model; otherwise the copy, with the passes' fixings mapped onto it,
// is solved once more by the simplex from the mapped basis.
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
#include "optimize/multiobj_presolve.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "simplex/simplex_solve.h"

namespace {

struct LpPasses {
    Model *user;
    MultiObjLevel *lv;
    Model *p;
    WorkCounter *counter;
    int32_t n;  // of the pass model
    int32_t m;
    int32_t nu;  // of the user model (and the working copy)
    int32_t mu;
    double *dense;
    double *x;
    // The initial presolve when the passes run presolved, with a point and
    // a basis of the copy (nu + mu + 1 entries).
    MultiObjPresolve *pre;
    double *ux;
    int32_t *ustatus;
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
    for (int32_t j = 0; j < g->nu; j++) sig += x[j] / double(j + 1);
    for (int32_t i = 0; i < g->count; i++) {
        if (std::fabs(g->signatures[i] - sig) >= 1e-10) continue;
        bool same = true;
        for (int32_t j = 0; j < g->nu && same; j++) same = std::fabs(g->solutions[i][j] - x[j]) <= 1e-10;
        if (same) {
            g->latest = i;
            return 0;
        }
    }
    double *copy = static_cast<double *>(env_malloc(g->user->env, sizeof(double) * size_t(std::max(g->nu, 1))));
    if (copy == nullptr) return ERR_OUT_OF_MEMORY;
    if (g->nu > 0) std::memcpy(copy, x, sizeof(double) * size_t(g->nu));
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
    // The method of a later pass stays on the pass model's environment
    // until the passes end (lp_passes puts the entry value back).
    RunSettings method = run_settings_keep();
    if (k >= 1 && method_choice != RUN_KEEP) {
        if (method_choice == 0 || method_choice == 1)
            method.lp.method = method_choice;
        else if (method_choice == 2)
            KSM_TRY(model_reset(p, 0));
        else if (basis_record_usable(p))
            method.lp.method = 0;
    }
    run_settings_apply(pe, &method, nullptr);
    KSM_TRY(multiobj_solve_pass(p, g->lv, g->counter));
    if (k >= 1 && (p->status == KSM_INFEASIBLE || p->status == KSM_INF_OR_UNBD)) {
        // The re-solve: the other method, unscaled and without presolve;
        // scaling and presolve are put back after it, the method stays.
        RunSettings again = run_settings_keep();
        again.lp.method =
            pe->pv.Method == 0 && !(method_choice == 2 && pe->pv.Presolve != 0) ? 1 : 0;
        if (pe->pv.ScaleFlag != 0) again.lp.scale_flag = 0;
        again.pre.presolve = 0;
        RunSettings replaced;
        run_settings_apply(pe, &again, &replaced);
        replaced.lp.method = RUN_KEEP;
        KSM_TRY(model_reset(p, 0));
        if (g->basis_saved) {
            if (g->n > 0) KSM_TRY(KSMsetintattrarray(p, "VBasis", 0, g->n, g->vbasis));
            if (g->m > 0) KSM_TRY(KSMsetintattrarray(p, "CBasis", 0, g->m, g->cbasis));
        }
        log_printf(g->user->env,
                   "\nWarning: wrong answer due to numeric issues, resolve LP for objective %d ...\n\n",
                   k + 1);
        const int rc = multiobj_solve_pass(p, g->lv, g->counter);
        run_settings_apply(pe, &replaced, nullptr);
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

// The point of an optimal pass in the user's variables: the pass model's
// own, or mapped back through the presolve (with a basis of the copy in
// ustatus).
int pass_point(LpPasses *g, const double **out, int *has_basis) {
    *has_basis = 0;
    if (g->pre == nullptr) {
        if (g->n > 0) KSM_TRY(KSMgetdblattrarray(g->p, "X", 0, g->n, g->x));
        *out = g->x;
        return 0;
    }
    KSM_TRY(multiobj_presolve_uncrush_lp(g->pre, g->pre->pass_model, g->ustatus, g->ux, has_basis,
                                         g->counter));
    *out = g->ux;
    return 0;
}

double largest_violation(Model *user, const double *x, int *rc) {
    double constr_vio = 0.0, var_vio = 0.0;
    *rc = solution_violations(user, x, 1, &constr_vio, &var_vio, 0);
    return std::max(constr_vio, var_vio);
}

// The last pass of a presolved run whose mapped point misses the user's
// tolerances: the working copy, restricted as the passes restricted the
// pass model and with the last level's objective, is solved once more by
// the simplex from the mapped basis.  A column the passes fixed is fixed
// at its mapped value, and a row they made an equality becomes one when
// the mapped point holds it at its right-hand side.  *point is the copy's
// optimum, or null when the solve ended otherwise (its status is then the
// final one).
int resolve_on_copy(LpPasses *g, int32_t k, double constant, int has_basis, const double **point) {
    *point = nullptr;
    Model *copy = g->pre->copy;
    Model *base = g->pre->presolved;
    Model *p = g->p;
    const ReductionLog *log = g->pre->log;
    Env *ue = g->user->env;
    Env *ce = copy->env;
    const int32_t n = g->n, m = g->m, nu = g->nu, mu = g->mu;
    const double tol = ue->pv.FeasibilityTol;
    // The pass model's bounds and senses against the presolved model's.
    if (n > 0) {
        KSM_TRY(KSMgetdblattrarray(p, "LB", 0, n, g->lb));
        KSM_TRY(KSMgetdblattrarray(p, "UB", 0, n, g->ub));
        KSM_TRY(KSMgetdblattrarray(base, "LB", 0, n, g->rc));
        KSM_TRY(KSMgetdblattrarray(base, "UB", 0, n, g->x));
    }
    for (int32_t j = 0; j < nu; j++) {
        const int32_t c = log->col_map[j];
        if (c < 0 || c >= n || (g->lb[c] <= g->rc[c] && g->ub[c] >= g->x[c])) continue;
        double lo = 0.0, up = 0.0;
        KSM_TRY(KSMgetdblattrelement(copy, "LB", j, &lo));
        KSM_TRY(KSMgetdblattrelement(copy, "UB", j, &up));
        const double v = std::min(std::max(g->ux[j], lo), up);
        KSM_TRY(KSMsetdblattrelement(copy, "LB", j, v));
        KSM_TRY(KSMsetdblattrelement(copy, "UB", j, v));
        if (has_basis && g->ustatus[j] < 0) g->ustatus[j] = -1;
    }
    if (m > 0) {
        KSM_TRY(KSMgetcharattrarray(p, "Sense", 0, m, g->sense));
        for (int32_t i = 0; i < mu; i++) {
            const int32_t r = log->row_map[i];
            if (r < 0 || r >= m || g->sense[r] != '=') continue;
            char own = '=', was = '=';
            KSM_TRY(KSMgetcharattrelement(base, "Sense", r, &was));
            KSM_TRY(KSMgetcharattrelement(copy, "Sense", i, &own));
            if (was == '=' || own == '=') continue;
            double rhs = 0.0;
            KSM_TRY(KSMgetdblattrelement(copy, "RHS", i, &rhs));
            // The mapped slack of row i: rhs minus its activity.
            if (std::fabs(g->ux[nu + i]) <= tol * std::max(1.0, std::fabs(rhs)))
                KSM_TRY(KSMsetcharattrelement(copy, "Sense", i, '='));
        }
    }
    KSM_TRY(multiobj_set_pass_objective(copy, g->dense, constant));
    log_printf(ue, "\n");
    // The copy's limits and cutoff come back after the solve as they were
    // (the simplex solve may tighten them); an unscaled-violation setting
    // of -2 is read as -1 for it.
    RunSettings solve = run_settings_keep();
    solve.limit.cutoff = ce->pv.Cutoff;
    solve.limit.time_limit = ce->pv.TimeLimit;
    solve.limit.work_limit = ce->pv.WorkLimit;
    solve.limit.vtime_limit = ce->pv.KEST_PAR_VTIMELIMIT;
    if (ce->pv.KEST_PAR_UNSCALEDVIO == -2) solve.lp.unscaled_vio = -1;
    RunSettings replaced;
    run_settings_apply(ce, &solve, &replaced);
    int32_t refused = 0;
    int rc = simplex_solve(copy, -1, has_basis ? g->ustatus : nullptr,
                           has_basis ? g->ustatus + nu : nullptr, g->ux, g->ux + nu, nullptr,
                           nullptr, g->counter, &refused);
    if (rc == 0 && refused)
        rc = simplex_solve(copy, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           g->counter, nullptr);
    run_settings_apply(ce, &replaced, nullptr);
    KSM_TRY(rc);
    const double iterations = attr_or(copy, "IterCount", 0.0);
    g->iterations += iterations;
    g->lv->iter_count[k] += iterations;
    g->final_status = copy->status;
    if (copy->status != KSM_OPTIMAL) return 0;
    if (nu > 0) KSM_TRY(KSMgetdblattrarray(copy, "X", 0, nu, g->ux));
    *point = g->ux;
    return 0;
}

int lp_pass(LpPasses *g, int32_t k, int32_t *priority, int32_t method_choice, int *go) {
    *go = 0;
    MultiObjLevel *lv = g->lv;
    Model *p = g->p;
    Model *user = g->user;
    const double sense = p->data->model_sense == -1 ? -1.0 : 1.0;
    lv->pass = k;
    multiobj_pass_clear(lv, k, sense);
    double constant = 0.0;
    char label[MULTIOBJ_LABEL_SIZE + 1];
    KSM_TRY(multiobj_pass_objective(user, lv, k, priority, g->pre, p, g->dense, &constant, label));
    double t0 = 0.0, w0 = 0.0;
    multiobj_time_and_work(p, &t0, &w0);
    multiobj_print_pass(user->env, k, label);
    int custom = 0;
    KSM_TRY(multiobj_pass_env_enter(user, p, k, &g->pass_env, t0, w0, g->counter, 0, &custom));
    // A pass environment that chooses a method of its own keeps it.
    if (custom && (p->env->pv.MultiObjMethod != -1 || p->env->pv.Method != -1))
        method_choice = RUN_KEEP;
    if (k >= 1 && p->env->pv.KEST_PAR_CONCURRENTMODE == -1) {
        RunSettings mode = run_settings_keep();
        mode.pass.concurrent_mode = 1;
        run_settings_apply(p->env, &mode, nullptr);
    }
    KSM_TRY(solve_lp_pass(g, k, method_choice));
    const double iterations = attr_or(p, "IterCount", 0.0);
    g->iterations += iterations;
    g->final_status = p->status;
    if (p->status != KSM_OPTIMAL) return 0;
    // The fixings below edit the pass model, which drops its status back
    // to loaded: the pass's own status is taken here.
    const int32_t pass_status = p->status;
    g->passes = k + 1;
    lv->iter_count[k] = iterations;
    double t1 = 0.0, w1 = 0.0;
    multiobj_time_and_work(p, &t1, &w1);
    lv->runtime[k] = t1 - t0;
    lv->work[k] = w1 - w0;
    const bool last = k + 1 == lv->num_levels;
    const double *point = nullptr;
    int has_basis = 0;
    KSM_TRY(pass_point(g, &point, &has_basis));
    int rc = 0;
    const double vio = largest_violation(user, point, &rc);
    KSM_TRY(rc);
    const double tol = 10.0 * user->env->pv.FeasibilityTol;
    if (last && g->pre != nullptr && !(vio <= tol)) {
        // The copy, restricted by the passes' fixings at the mapped values,
        // may have no point within the user's tolerances although the
        // model has one: the pass's own point, which met the pass's
        // tolerances, then stands, as it does without presolve.
        EnvArray<double> mapped;
        KSM_TRY(mapped.reserve(user->env, std::max(g->nu, 1)));
        if (g->nu > 0) std::memcpy(mapped.data(), point, sizeof(double) * size_t(g->nu));
        const int32_t status = g->final_status;
        KSM_TRY(resolve_on_copy(g, k, constant, has_basis, &point));
        if (point == nullptr &&
            (g->final_status == KSM_INFEASIBLE || g->final_status == KSM_INF_OR_UNBD)) {
            if (g->nu > 0) std::memcpy(g->ux, mapped.data(), sizeof(double) * size_t(g->nu));
            point = g->ux;
            g->final_status = status;
        }
    }
    if (point != nullptr && (vio < tol || last)) KSM_TRY(record_solution(g, point));
    if (!last) KSM_TRY(lock_in_optimum(g, k));
    lv->status[k] = point != nullptr ? pass_status : g->final_status;
    lv->worker_model = nullptr;
    lv->solution_count = g->count;
    if (g->count > 0) {
        const double *x = g->solutions[g->latest];
        double value = constant;
        for (int32_t j = 0; j < g->nu; j++) value += g->dense[j] * x[j];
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
        r->x = static_cast<double *>(env_malloc(ue, sizeof(double) * size_t(std::max(g->nu, 1))));
        if (r->x == nullptr) return ERR_OUT_OF_MEMORY;
        if (g->nu > 0) std::memcpy(r->x, latest, sizeof(double) * size_t(g->nu));
    }
    multiobj_result_close(user, g->final_status, g->count > 0);
    return 0;
}

}  // namespace

namespace {

// The initial presolve of the copy.  *skip is 1 when it decided the run: a
// status it proved (no solution), or every row and column removed and the
// point of the reductions alone meeting the tolerances (the one solution).
// Otherwise the passes run on the pass model it made, or on the copy.
int presolve_copy(LpPasses *g, MultiObjPresolve *pre, int *skip) {
    *skip = 0;
    KSM_TRY(multiobj_presolve_copy(g->user, g->lv, 0, g->counter, g->dense, pre));
    if (pre->status != 0) {
        g->final_status = pre->status;
        *skip = 1;
        return 0;
    }
    if (pre->removed_all) {
        g->pre = pre;
        const double *point = nullptr;
        int has_basis = 0;
        KSM_TRY(pass_point(g, &point, &has_basis));
        int rc = 0;
        const double vio = largest_violation(g->user, point, &rc);
        KSM_TRY(rc);
        g->pre = nullptr;
        // A point that misses the tolerances: the passes run on the copy.
        if (!(vio <= 10.0 * g->user->env->pv.FeasibilityTol)) return 0;
        KSM_TRY(record_solution(g, point));
        *skip = 1;
        return 0;
    }
    if (pre->pass_model == nullptr) return 0;
    g->pre = pre;
    g->p = pre->pass_model;
    return 0;
}

}  // namespace

int multiobj_passes_lp(Model *user, MultiObjLevel *lv, WorkCounter *counter) {
    Env *ue = user->env;
    Model *copy = lv->working_copy;
    Env *pe = copy->env;
    LpPasses g{};
    MultiObjPresolve pre{};
    g.user = user;
    g.lv = lv;
    g.p = copy;
    g.counter = counter;
    g.nu = user->data->num_vars;
    g.mu = user->data->num_constrs;
    g.final_status = KSM_OPTIMAL;
    const int32_t concurrent_mode = pe->pv.KEST_PAR_CONCURRENTMODE;
    const int32_t method = pe->pv.Method;
    const int32_t method_choice = pe->pv.MultiObjMethod;
    const size_t user_cells = size_t(g.nu) + size_t(g.mu) + 1;
    const size_t levels = size_t(std::max(lv->num_levels, 1));
    int32_t priority = 2000000001;
    int rc = 0;
    int skip = 0;
    KSM_TRY_GOTO(mip_result_set(user, nullptr));
    mip_result_reset(user);
    multiobj_print_start(ue, user->data, lv->num_levels);
    g.dense = static_cast<double *>(env_malloc(ue, sizeof(double) * user_cells));
    g.ux = static_cast<double *>(env_malloc(ue, sizeof(double) * user_cells));
    g.ustatus = static_cast<int32_t *>(env_malloc(ue, sizeof(int32_t) * user_cells));
    g.solutions = static_cast<double **>(env_calloc(ue, levels, sizeof(double *)));
    g.signatures = static_cast<double *>(env_malloc(ue, sizeof(double) * levels));
    if (g.dense == nullptr || g.ux == nullptr || g.ustatus == nullptr || g.solutions == nullptr ||
        g.signatures == nullptr)
        KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSM_TRY_GOTO(presolve_copy(&g, &pre, &skip));
    g.n = g.p->data->num_vars;
    g.m = g.p->data->num_constrs;
    {
        const size_t cols = size_t(std::max({g.n, g.nu, 1})), rows = size_t(std::max(g.m, 1));
        g.x = static_cast<double *>(env_malloc(ue, sizeof(double) * cols));
        g.rc = static_cast<double *>(env_malloc(ue, sizeof(double) * cols));
        g.lb = static_cast<double *>(env_malloc(ue, sizeof(double) * cols));
        g.ub = static_cast<double *>(env_malloc(ue, sizeof(double) * cols));
        g.vbasis = static_cast<int32_t *>(env_malloc(ue, sizeof(int32_t) * cols));
        g.pi = static_cast<double *>(env_malloc(ue, sizeof(double) * rows));
        g.sense = static_cast<char *>(env_malloc(ue, rows));
        g.cbasis = static_cast<int32_t *>(env_malloc(ue, sizeof(int32_t) * rows));
    }
    if (g.x == nullptr || g.rc == nullptr || g.lb == nullptr || g.ub == nullptr ||
        g.vbasis == nullptr || g.pi == nullptr || g.sense == nullptr || g.cbasis == nullptr)
        KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    for (int32_t k = 0; k < lv->num_levels && !skip; k++) {
        int go = 0;
        KSM_TRY_GOTO(lp_pass(&g, k, &priority, method_choice, &go));
        if (!go) break;
    }
    KSM_TRY_GOTO(lp_result(&g));

cleanup:
    multiobj_pass_env_leave(g.p, &g.pass_env);
    {
        RunSettings entry = run_settings_keep();
        entry.pass.concurrent_mode = concurrent_mode;
        entry.lp.method = method;
        run_settings_apply(pe, &entry, nullptr);
    }
    lv->best_solution = nullptr;
    multiobj_presolve_free(&pre);
    for (int32_t i = 0; i < g.count; i++) env_free(ue, g.solutions[i]);
    env_free(ue, g.solutions);
    env_free(ue, g.signatures);
    env_free(ue, g.dense);
    env_free(ue, g.ux);
    env_free(ue, g.ustatus);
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
