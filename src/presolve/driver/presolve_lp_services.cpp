// What the LP presolve loop does around its reductions: the symmetry pass,
// the steps after the build, and the tests of its status translation
// (presolve_lp_loop.h).
#include <algorithm>

#include "model/model.h"
#include "model/model_class.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/errors.h"

int presolve_lp_symmetry(PresolveModel *pm, Env *env, const PresolvePassTable *table, double budget,
                         int32_t *count, int *deprow_mode) {
    *count = 0;
    if (!presolve_pass_present(table, PRESOLVE_PASS_SYMMETRY, PRESOLVE_LOOP_LP)) return 0;
    const int64_t live_cols = int64_t(pm->num_cols) - pm->counts.cols_removed;
    const int64_t live_rows = int64_t(pm->num_rows) - pm->counts.rows_removed;
    if (live_cols < 500 || live_rows < 100 || pm->pwl.num_cols > 0 || pm->qobj.diag != nullptr ||
        pm->qc.count > 0)
        return 0;
    const bool thorough = env->pv.Symmetry >= 2;
    double limit = 0.2 * budget + 1e7;
    if (thorough) limit *= 10.0;
    // The detection only tells whether the LP has symmetry: nothing is
    // merged (flag 0).
    PresolvePassCall call = presolve_pass_call(env, pm, PRESOLVE_LOOP_LP);
    call.factor = 1.1;
    call.limit = thorough ? 5000 : 5;
    call.work_limit = limit;
    PresolvePassOutcome outcome{};
    const int rc = presolve_pass_run(table, PRESOLVE_PASS_SYMMETRY, &call, &outcome);
    *count = outcome.count;
    KSM_TRY(presolve_pass_code(rc, outcome));
    if (*count > 0 && env->pv.PreDepRow == -1) *deprow_mode = 0;
    return 0;
}

int presolve_lp_quadratic_finish(Model *model, const PresolvePassTable *table, int keep_basis,
                                 WorkCounter *counter) {
    Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || pre->data == nullptr) return 0;
    if (pre->data->num_qconstrs > 0) {
        if (table->services.q_factor_substitute == nullptr) return 0;
        return table->services.q_factor_substitute(model, 0, keep_basis, counter);
    }
    if (model_is_qp(pre) && table->services.lp_q_psd_check != nullptr) {
        double adjustment = 0.0;
        return table->services.lp_q_psd_check(pre, 1, keep_basis ? nullptr : &adjustment, counter);
    }
    return 0;
}

int presolve_lp_expand_pwl(Model *model, const ModelData *data, const PresolvePassTable *table,
                           int *finished) {
    *finished = 0;
    Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || pre->data == nullptr || pre->data->num_pwl_obj_vars <= 0) return 0;
    const Env *env = model->env;
    const int method = env->pv.Method;
    const ModelData *pd = pre->data;
    const bool quadratic = data->num_qnzs > 0 || data->num_qconstrs > 0 || pd->num_qnzs > 0 ||
                           pd->num_qconstrs > 0;
    if (!(env->pv.KEST_PAR_PWLMETHOD == 1 || quadratic || method == 2 || method == 6 ||
          method == 7))
        return 0;
    if (table->services.expand_pwl_objective == nullptr) return 0;
    Model *copy = nullptr;
    KSM_TRY(table->services.expand_pwl_objective(pre, &copy));
    if (copy == nullptr) {
        *finished = 1;
        return 0;
    }
    // The copy takes the presolved model's place; the log knows how many
    // columns the pieces added.
    ReductionLog *log = model->presolve_link.log;
    if (log != nullptr && copy->data != nullptr)
        log->num_pwl_expansion_cols = copy->data->num_vars - pd->num_vars;
    model_destroy(&model->presolve_link.presolved);
    model->presolve_link.presolved = copy;
    if (table->services.presolved_get != nullptr) table->services.presolved_get(model);
    if (copy->env != model->env) {
        if (copy->owns_env) env_release(&copy->env);
        copy->env = model->env;
    }
    copy->owns_env = 0;
    return 0;
}

int presolve_objective_bounded(const Model *model, double inf) {
    const ModelData *d = model->data;
    if (d == nullptr) return 0;
    // A piecewise-linear objective is not judged here: not bounded.
    if (d->num_pwl_obj_vars > 0) return 0;
    // Stored costs are in minimization form: a positive cost needs a finite
    // lower bound, a negative one a finite upper bound.
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double c = d->lin.obj[j];
        if (c > 0.0 && d->lin.lb[j] <= -inf) return 0;
        if (c < 0.0 && d->lin.ub[j] >= inf) return 0;
    }
    // A quadratic term is bounded when both its columns are bounded on both
    // sides.
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        const int32_t i = d->quad.q_row[k], j = d->quad.q_col[k];
        if (d->lin.lb[i] <= -inf || d->lin.ub[i] >= inf || d->lin.lb[j] <= -inf ||
            d->lin.ub[j] >= inf)
            return 0;
    }
    return 1;
}

int presolve_model_trivially_feasible(const Model *model) {
    const ModelData *d = model != nullptr ? model->data : nullptr;
    if (d == nullptr) return 0;
    if (d->num_constrs > 0 || d->num_cones > 0 || d->num_qconstrs > 0 || d->num_bilinear > 0 ||
        d->num_sos > 0 || d->num_gen_constrs > 0 || d->num_func_constrs > 0 ||
        d->num_nl_constrs > 0 || d->num_nlfunc > 0)
        return 0;
    for (int32_t j = 0; j < d->num_vars; j++)
        if (d->lin.lb[j] > d->lin.ub[j] + 1e-10) return 0;
    return 1;
}

// As the LP driver decides it.
int presolve_crossover_follows(const Model *model) { return model_crossover_follows(model); }
