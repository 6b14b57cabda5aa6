// The initial presolve of a multi-objective optimize: the working copy is
// presolved once, before the first pass, with an objective that favours no
// level (none, or the levels combined with factors far enough apart that
// dual reductions keep every level's optima), so that every pass runs on
// the same smaller model.  The level objectives, the user's start and the
// solutions cross between the copy's and the presolved space through the
// copy's reduction log.
#include "optimize/multiobj_presolve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/multiobj_level.h"
#include "optimize/multiobj_passes.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/kernel/presolve_outcomes.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/method_values.h"
#include "runtime/row_store.h"
#include "runtime/run_settings.h"
#include "simplex/simplex_solve.h"

namespace {

// A level's combined coefficient beyond this makes the combined objective
// unusable: presolve then keeps no dual reductions.
constexpr double COMBINED_LIMIT = 1e15;
// Coefficients below this are left out of a crushed objective row.
constexpr double OBJ_TINY = 1e-13;
// Combined presolve objectives take at most this many levels.
constexpr int32_t COMBINED_MAX_LEVELS = 10;

int set_objective(Model *model, const double *c, double constant) {
    const int n = model->data->num_vars;
    if (n > 0) KSM_TRY(KSMsetdblattrarray(model, "Obj", 0, n, c));
    KSM_TRY(KSMsetdblattr(model, "ObjCon", constant));
    return KSMupdatemodel(model);
}

// The levels combined: the top level weighted 1e6^(L-1), each next level
// by 1e-6 less.  *fallback is 1 (and the copy unchanged) when a combined
// coefficient would pass 1e15 or change sign against the levels above.
int combined_objective(Model *user, Model *copy, double *combined, double *level_vec,
                       int32_t levels, int *fallback) {
    const ModelData *d = user->data;
    const int32_t n = d->num_vars;
    *fallback = 0;
    for (int32_t j = 0; j < n; j++) combined[j] = 0.0;
    double factor = std::pow(1e6, double(levels - 1));
    int32_t priority = 2000000001;
    for (int32_t l = 0; l < levels; l++) {
        int32_t best = -2000000001;
        for (int32_t j = 0; j < d->num_obj; j++)
            if (d->objn.priority[j] < priority && d->objn.priority[j] > best)
                best = d->objn.priority[j];
        for (int32_t i = 0; i < n; i++) level_vec[i] = 0.0;
        for (int32_t j = 0; j < d->num_obj; j++) {
            if (d->objn.priority[j] != best) continue;
            const RowStore *rows = d->objn.rows;
            if (rows == nullptr || j >= rows->row_count) continue;
            const double w = factor * d->objn.weight[j];
            for (int32_t e = 0; e < rows->lengths[j]; e++) {
                const int32_t i = rows->row_index[j][e];
                if (i < n) level_vec[i] += w * rows->row_value[j][e];
            }
        }
        for (int32_t i = 0; i < n; i++) {
            const double sum = combined[i] + level_vec[i];
            if (std::fabs(sum) > COMBINED_LIMIT || (combined[i] > 0.0 && sum < 0.0) ||
                (combined[i] < 0.0 && sum > 0.0)) {
                *fallback = 1;
                return 0;
            }
            combined[i] = sum;
        }
        priority = best;
        factor *= 1e-6;
    }
    return set_objective(copy, combined, 0.0);
}

void print_banner(Env *env) {
    log_printf(env, "%s\n", MULTIOBJ_DASHES);
    log_printf(env, "\n");
    log_printf(env, "Multi-objectives: applying initial presolve...\n");
    log_printf(env, "%s\n", MULTIOBJ_DASHES);
    log_printf(env, "\n");
}

// One presolve of the copy: the MIP presolve for the general passes, the
// LP presolve for the linear ones.  The LP presolve's outcomes that leave
// nothing on the copy's link (it did not run, or stood aside) are no
// status: the passes then run on the copy.
int presolve_once(Model *copy, int general, WorkCounter *counter, int *status) {
    if (general) return presolve_run(copy, copy->env->pv.KEST_PAR_PREPROBE, nullptr, counter, status);
    KSM_TRY(presolve_lp(copy, counter, status, 0));
    if (*status == PRESOLVE_OUTCOME_NOT_RUN || *status == PRESOLVE_OUTCOME_STOOD_ASIDE) *status = 0;
    return 0;
}

// Presolve of the copy, the second conservative run included.
int run_presolve(Model *copy, int mode, int general, WorkCounter *counter, int *status) {
    Env *ce = copy->env;
    KSM_TRY(presolve_once(copy, general, counter, status));
    if (mode != 2 || (*status != KSM_INF_OR_UNBD && *status != KSM_UNBOUNDED)) return 0;
    // The combined objective may be what made the model look unbounded:
    // presolve again with no objective and no dual reductions.
    const int32_t n = copy->data->num_vars;
    double *zero = static_cast<double *>(env_calloc(ce, size_t(std::max(n, 1)), sizeof(double)));
    if (zero == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = set_objective(copy, zero, 0.0);
    env_free(ce, zero);
    KSM_TRY(rc);
    RunSettings conservative = run_settings_keep();
    conservative.pre.dual_reductions = 0;
    run_settings_apply(ce, &conservative, nullptr);
    KSM_TRY(model_reset(copy, 0));
    CallbackContext *ctx = ce->callbacks.callback_context;
    const int mask = ctx != nullptr ? ctx->where_mask : 0;
    if (ctx != nullptr) ctx->where_mask = mask & ~(1 << CB_WHERE_PRESOLVE);
    rc = presolve_once(copy, general, counter, status);
    if (ctx != nullptr) ctx->where_mask = mask;
    return rc;
}

bool interior_without_crossover(const Env *env, int32_t crossover) {
    return (env->pv.Method == METHOD_BARRIER || env->pv.Method == METHOD_PDHG) && crossover == 0;
}

}  // namespace

int multiobj_presolve_mode(const Model *user, const Model *copy, int32_t levels, int general) {
    const Env *ce = copy->env;
    int mode = ce->pv.MultiObjPre;
    if (mode == -1) mode = ce->pv.Presolve != 0 ? 1 : 0;
    if (mode == 2 && levels > COMBINED_MAX_LEVELS) mode = 1;
    if (levels < 2) mode = 0;
    if (general) return model_is_mip_like(copy) ? mode : 0;
    // An interior solve without crossover leaves no basis to map back.
    if (interior_without_crossover(user->env, ce->pv.Crossover)) mode = 0;
    for (int32_t k = 0; k < user->child_envs.num_multiobj; k++) {
        const Env *e = user->child_envs.multiobj[k];
        if (e != nullptr && interior_without_crossover(e, e->pv.Crossover)) mode = 0;
    }
    return mode;
}

int multiobj_presolve_level_objective(MultiObjPresolve *pre, Model *pass_model, const double *dense,
                                      double constant, int *refused) {
    *refused = 0;
    const int32_t n = pre->num_user_vars;
    int32_t len = 0;
    for (int32_t j = 0; j < n; j++) {
        if (std::fabs(dense[j]) <= OBJ_TINY) continue;
        pre->ind[len] = j;
        pre->val[len] = dense[j];
        len++;
    }
    int count = 0;
    double removed = 0.0;
    const int rc =
        pre->full_form
            ? crush_sparse_row_simple(pre->env, pre->log, len, pre->ind, pre->val, &count, &removed,
                                      pre->out_ind, pre->out_val, pre->workspace.dense.data())
            : crush_sparse_row(pre->env, pre->log, len, pre->ind, pre->val, &count, &removed,
                               pre->out_ind, pre->out_val, pre->workspace.dense.data());
    if (rc == CRUSH_REFUSED) {
        *refused = 1;
        return 0;
    }
    KSM_TRY(rc);
    if (pass_model == nullptr) return 0;
    const int32_t pn = pass_model->data->num_vars;
    for (int32_t j = 0; j < pn; j++) pre->obj[j] = 0.0;
    for (int k = 0; k < count; k++)
        if (pre->out_ind[k] >= 0 && pre->out_ind[k] < pn) pre->obj[pre->out_ind[k]] += pre->out_val[k];
    return set_objective(pass_model, pre->obj, constant + removed);
}

int multiobj_presolve_start(MultiObjPresolve *pre, const double *start, Model *pass_model,
                            WorkCounter *counter) {
    const int32_t pn = pass_model->data->num_vars;
    if (pn <= 0) return 0;
    int incomplete = 0;
    KSM_TRY(crush_primal(pre->env, pre->log, nullptr, pre->presolved, start, pre->obj, &incomplete,
                         0, counter));
    return KSMsetdblattrarray(pass_model, "Start", 0, pn, pre->obj);
}

int multiobj_presolve_uncrush(const MultiObjPresolve *pre, const double *x, double *out) {
    return uncrush_primal(pre->env, pre->log, x, out, pre->num_user_vars);
}

int multiobj_presolve_point_out(void *map, const double *presolved, double *user) {
    return multiobj_presolve_uncrush(static_cast<const MultiObjPresolve *>(map), presolved, user);
}

int multiobj_presolve_point_in(void *map, const double *user, double *presolved,
                               WorkCounter *counter) {
    MultiObjPresolve *pre = static_cast<MultiObjPresolve *>(map);
    int incomplete = 0;
    return crush_primal(pre->env, pre->log, nullptr, pre->presolved, user, presolved, &incomplete,
                        0, counter);
}

int multiobj_presolve_row_in(void *map, int nz, const int *ind, const double *val, char sense,
                             double *rhs, int *out_nz, int *out_ind, double *out_val) {
    MultiObjPresolve *pre = static_cast<MultiObjPresolve *>(map);
    *out_nz = 0;
    if (nz < 0) return ERR_INVALID_ARGUMENT;
    // A '>' row is crushed in its '<' form and turned back.
    const double sign = sense == '>' ? -1.0 : 1.0;
    EnvArray<double> row;
    KSM_TRY(row.reserve(pre->env, std::max(nz, 1)));
    for (int k = 0; k < nz; k++) row[k] = sign * val[k];
    double side = sign * *rhs;
    KSM_TRY(crush_sparse_row_rhs(pre->env, pre->log, nz, ind, row.data(), out_nz, &side, out_ind,
                                 out_val, pre->workspace.dense.data(), nullptr, nullptr));
    for (int k = 0; k < *out_nz; k++) out_val[k] *= sign;
    *rhs = sign * side;
    return 0;
}

int multiobj_presolve_uncrush_lp(MultiObjPresolve *pre, Model *pass_model, int32_t *status,
                                 double *x, int *has_basis, WorkCounter *counter) {
    Model *copy = pre->copy;
    const int32_t n = copy->data->num_vars, m = copy->data->num_constrs;
    *has_basis = 0;
    if (!pre->full_form) {
        // A log that lost its dual postsolve maps the point alone.
        EnvArray<double> px;
        const int32_t pn = pass_model != nullptr ? pass_model->data->num_vars : 0;
        KSM_TRY(px.reserve(pre->env, std::max(pn, 1)));
        if (pn > 0) KSM_TRY(KSMgetdblattrarray(pass_model, "X", 0, pn, px.data()));
        return uncrush_primal(pre->env, pre->log, px.data(), x, n);
    }
    if (pass_model != nullptr && pass_model->simplex == nullptr)
        // No basis of the pass model's last solve (an interior method took
        // it): the simplex finishes from the basis the model holds.
        KSM_TRY(simplex_solve(pass_model, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              counter, nullptr));
    EnvArray<double> dj;
    KSM_TRY(dj.reserve(pre->env, int64_t(n) + m + 1));
    KSM_TRY(uncrush_basis_start(copy, copy->data,
                                pass_model != nullptr ? pass_model->simplex : nullptr, m, n,
                                pre->log, status, x, dj.data(),
                                pass_model != nullptr ? pass_model->data : nullptr));
    *has_basis = 1;
    return 0;
}

int multiobj_presolve_keep_if_levels_fit(MultiObjPresolve *pre, const Model *user,
                                         MultiObjLevel *level, double *dense) {
    if (pre->pass_model == nullptr) return 0;
    int32_t priority = 2000000001;
    char label[MULTIOBJ_LABEL_SIZE + 1];
    int refused = 0;
    for (int32_t k = 0; k < level->num_levels && !refused; k++) {
        double constant = 0.0;
        multiobj_level_objective(user->data, level, k, &priority, dense, &constant, label);
        KSM_TRY(multiobj_presolve_level_objective(pre, nullptr, dense, constant, &refused));
    }
    for (int32_t j = 0; j < level->num_obj; j++) level->objective_pass[j] = -1;
    if (refused) model_destroy(&pre->pass_model);
    return 0;
}

int multiobj_presolve_copy(Model *user, MultiObjLevel *level, int general, WorkCounter *counter,
                           double *dense, MultiObjPresolve *pre) {
    Model *copy = level->working_copy;
    const int mode = multiobj_presolve_mode(user, copy, level->num_levels, general);
    if (mode == 0) return 0;
    KSM_TRY(multiobj_initial_presolve(user, copy, level->num_levels, mode, general, counter, pre));
    if (pre->status != 0 || pre->removed_all) return 0;
    return multiobj_presolve_keep_if_levels_fit(pre, user, level, dense);
}

int multiobj_pass_objective(Model *user, MultiObjLevel *level, int32_t pass, int32_t *priority,
                            MultiObjPresolve *pre, Model *pass_model, double *dense,
                            double *constant, char *label) {
    *constant = 0.0;
    multiobj_level_objective(user->data, level, pass, priority, dense, constant, label);
    if (pre == nullptr) return multiobj_set_pass_objective(pass_model, dense, *constant);
    int refused = 0;
    KSM_TRY(multiobj_presolve_level_objective(pre, pass_model, dense, *constant, &refused));
    return refused ? ERR_DATA_NOT_AVAILABLE : 0;
}

int multiobj_initial_presolve(Model *user, Model *copy, int32_t levels, int mode, int general,
                              WorkCounter *counter, MultiObjPresolve *pre) {
    Env *ue = user->env;
    Env *ce = copy->env;
    const int32_t n = user->data->num_vars;
    pre->env = ue;
    pre->copy = copy;
    pre->num_user_vars = n;
    const size_t cells = size_t(std::max(n, 1));
    double *a = static_cast<double *>(env_calloc(ue, cells, sizeof(double)));
    double *b = static_cast<double *>(env_calloc(ue, cells, sizeof(double)));
    int rc = 0;
    RunSettings s = run_settings_keep();
    RunSettings saved = run_settings_keep();
    int fallback = 0;
    if (a == nullptr || b == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    s.pre.pre_crush = 2;
    if (ce->pv.Presolve == 0) s.pre.presolve = -1;
    run_settings_apply(ce, &s, &saved);
    {
        // Cutoff and the limits are the passes' business, not presolve's.
        RunSettings open = run_settings_keep();
        open.limit.cutoff = 1e100;
        open.limit.time_limit = 1e100;
        open.limit.work_limit = 1e100;
        open.limit.vtime_limit = 1e100;
        RunSettings limits = run_settings_keep();
        run_settings_apply(ce, &open, &limits);
        rc = set_objective(copy, a, 0.0);
        if (rc == 0 && mode == 2) rc = combined_objective(user, copy, a, b, levels, &fallback);
        if (rc == 0 && (mode == 1 || fallback)) {
            RunSettings primal = run_settings_keep();
            primal.pre.dual_reductions = 0;
            RunSettings before = run_settings_keep();
            run_settings_apply(ce, &primal, &before);
            saved.pre.dual_reductions = before.pre.dual_reductions;
        }
        if (rc == 0) {
            print_banner(ue);
            rc = run_presolve(copy, fallback ? 1 : mode, general, counter, &pre->status);
        }
        run_settings_apply(ce, &limits, nullptr);
    }
    // The copy's own settings again before any pass.
    run_settings_apply(ce, &saved, nullptr);
    KSM_TRY_GOTO(rc);
    pre->log = copy->presolve_link.log;
    if (pre->status != 0) goto cleanup;
    if (pre->log == nullptr || (general && pre->log->primal_only == 0) ||
        (!general && (pre->log->num_cols != n || pre->log->num_rows != copy->data->num_constrs ||
                      pre->log->col_map == nullptr || pre->log->row_map == nullptr))) {
        // Nothing to map through: the passes run on the copy.
        pre->log = nullptr;
        goto cleanup;
    }
    pre->full_form = pre->log->primal_only == 0 ? 1 : 0;
    if (copy->presolve_link.presolved == nullptr) {
        log_printf(ue, "Presolve: All rows and columns removed\n");
        pre->removed_all = 1;
        goto cleanup;
    }
    pre->presolved = copy->presolve_link.presolved;
    {
        const ModelData *pd = pre->presolved->data;
        const int32_t pn = pd->num_vars;
        const size_t wide = size_t(std::max({n, pn, pre->log->num_cols, 1}));
        pre->ind = static_cast<int *>(env_malloc(ue, sizeof(int) * wide));
        pre->val = static_cast<double *>(env_malloc(ue, sizeof(double) * wide));
        pre->out_ind = static_cast<int *>(env_malloc(ue, sizeof(int) * wide));
        pre->out_val = static_cast<double *>(env_malloc(ue, sizeof(double) * wide));
        pre->obj = static_cast<double *>(env_malloc(ue, sizeof(double) * wide));
        if (pre->ind == nullptr || pre->val == nullptr || pre->out_ind == nullptr ||
            pre->out_val == nullptr || pre->obj == nullptr)
            KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
        KSM_TRY_GOTO(crush_row_workspace_reserve(ue, &pre->workspace, std::max(pre->log->num_cols, 1)));
        if (pd->num_constrs > 0 || pn > 0)
            log_printf(ue, "Presolved: %d rows, %d columns, %lu nonzeros\n", pd->num_constrs, pn,
                       static_cast<unsigned long>(pd->num_nzs));
        // The passes change their model: they run on a copy of it, whose
        // own environment copies the working copy's, relay included.
        KSM_TRY_GOTO(copy_model(pre->presolved, ce, &pre->pass_model, 0, 0, 1, 0, 1));
        KSM_TRY_GOTO(callback_copy_settings(pre->pass_model->env, ce));
        // The pass's context answers in the pass model's variables (its
        // vectors are as long as the pass model's rows and columns); the
        // relay maps them to and from the user's.
        CallbackContext *pass_ctx = pre->pass_model->env->callbacks.callback_context;
        if (pass_ctx != nullptr && pass_ctx->model == copy) pass_ctx->model = pre->pass_model;
    }

cleanup:
    env_free(ue, a);
    env_free(ue, b);
    return rc;
}

void multiobj_presolve_free(MultiObjPresolve *pre) {
    if (pre->env == nullptr) return;
    model_destroy(&pre->pass_model);
    env_free(pre->env, pre->ind);
    env_free(pre->env, pre->val);
    env_free(pre->env, pre->out_ind);
    env_free(pre->env, pre->out_val);
    env_free(pre->env, pre->obj);
    pre->workspace.dense.reset();
    pre->workspace.size = 0;
    pre->ind = pre->out_ind = nullptr;
    pre->val = pre->out_val = pre->obj = nullptr;
}
