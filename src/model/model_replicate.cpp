// The replicated model: k independent copies of a model side by side in one
// new model, a quick way to make larger test models from a small one.
#include <cstdint>

#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/pwl_objective.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Largest number of variables, constraints or PWL points of the result.
constexpr int64_t REPLICATE_LIMIT = 2000000000;

bool replicate_refused(Model *model, int k) {
    const ModelData *d = model->data;
    if (k < 1) return true;
    if (model_is_qp(model) || model_has_q_or_nl_constraints(model)) return true;
    if (d->num_sos > 0 || d->num_gen_constrs > 0 || d->num_nl_constrs > 0 ||
        d->num_func_constrs > 0)
        return true;
    if (int64_t(k) * d->num_vars > REPLICATE_LIMIT) return true;
    if (int64_t(k) * d->num_constrs > REPLICATE_LIMIT) return true;
    int64_t points = 0;
    if (d->pwl.npts != nullptr)
        for (int32_t j = 0; j < d->num_vars; j++) points += d->pwl.npts[j];
    return int64_t(k) * points > REPLICATE_LIMIT;
}

// Gives each of the k copies in `copy` the PWL objectives of the source
// data d.
int replicate_pwl_objectives(Model *copy, const ModelData *d, int k) {
    if (d->pwl.npts == nullptr || d->num_pwl_obj_vars <= 0) return 0;
    const int32_t n = d->num_vars;
    for (int c = 0; c < k; c++)
        for (int32_t j = 0; j < n; j++) {
            const int32_t np = d->pwl.npts[j];
            if (np <= 0) continue;
            KSM_TRY(KSMsetpwlobj(copy, int(int64_t(c) * n + j), np, d->pwl.x + d->pwl.beg[j],
                                 d->pwl.y + d->pwl.beg[j]));
        }
    return KSMupdatemodel(copy);
}

// The k copies of the linear data, loaded into *copy in one call; the
// source data are unscaled and read in host form.
int replicate_load(Model *model, int k, Model **copy) {
    const ModelData *d = model->data;
    Env *env = model->env;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const double sense = d->model_sense < 0 ? -1.0 : 1.0;
    const int64_t kn = int64_t(k) * n;
    const int64_t km = int64_t(k) * m;
    int64_t nnz = 0;
    for (int32_t j = 0; j < n; j++) nnz += d->matrix.col_len[j];

    int rc = 0;
    double *obj = env_calloc_array<double>(env, size_t(kn), &rc);
    double *lb = env_calloc_array<double>(env, size_t(kn), &rc);
    double *ub = env_calloc_array<double>(env, size_t(kn), &rc);
    int64_t *vbeg = env_calloc_array<int64_t>(env, size_t(kn), &rc);
    int *vlen = env_calloc_array<int>(env, size_t(kn), &rc);
    int *vind = env_calloc_array<int>(env, size_t(k * nnz), &rc);
    double *val = env_calloc_array<double>(env, size_t(k * nnz), &rc);
    double *rhs = env_calloc_array<double>(env, size_t(km), &rc);
    char *csense = env_calloc_array<char>(env, size_t(km), &rc);
    const bool typed = model_is_mip_like(model) && d->lin.vtype != nullptr;
    char *vtype = typed ? env_calloc_array<char>(env, size_t(kn), &rc) : nullptr;

    // '>' rows are held negated in the model data; the loader takes them as
    // the host states them.
    auto row_sign = [&](int32_t i) {
        return model_row_negated(d, i) ? -1.0 : 1.0;
    };
    // The PWL constant comes back when the copies get their PWL objectives.
    const double constant = k * sense * (d->lin.obj_con - d->pwl.obj_con);
    int64_t pos = 0;
    if (rc != 0) goto cleanup;
    for (int c = 0; c < k; c++) {
        const int shift = int(int64_t(c) * m);
        for (int32_t j = 0; j < n; j++) {
            const int64_t q = int64_t(c) * n + j;
            obj[q] = sense * d->lin.obj[j];
            lb[q] = d->lin.lb[j];
            ub[q] = d->lin.ub[j];
            if (typed) vtype[q] = d->lin.vtype[j];
            vbeg[q] = pos;
            vlen[q] = d->matrix.col_len[j];
            for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j];
                 p++) {
                vind[pos] = d->matrix.row_ind[p] + shift;
                val[pos] = row_sign(d->matrix.row_ind[p]) * d->matrix.coef[p];
                pos++;
            }
        }
        for (int32_t i = 0; i < m; i++) {
            rhs[int64_t(c) * m + i] = row_sign(i) * d->lin.rhs[i];
            csense[int64_t(c) * m + i] = d->lin.sense[i];
        }
    }
    rc = model_load_forward(env, copy, 1, 1, d->model_name, int(kn), int(km), int(sense), constant,
                            obj, csense, rhs, vbeg, vlen, vind, val, lb, ub, vtype, 0, nullptr,
                            nullptr, nullptr, nullptr, nullptr, 1);
cleanup:
    env_free(env, obj);
    env_free(env, lb);
    env_free(env, ub);
    env_free(env, vbeg);
    env_free(env, vlen);
    env_free(env, vind);
    env_free(env, val);
    env_free(env, rhs);
    env_free(env, csense);
    env_free(env, vtype);
    return rc;
}

// The k copies, loaded in one call and given their PWL objectives.
Model *replicate_build(Model *model, int k) {
    Model *copy = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(replicate_load(model, k, &copy));
    KSM_TRY_GOTO(replicate_pwl_objectives(copy, model->data, k));
    return copy;

cleanup:
    // Running out of memory is left as the source's error, so that a
    // caller can tell it from a refusal.
    if (rc == ERR_OUT_OF_MEMORY) set_model_error(model, rc, 1, "Out of memory");
    model_destroy(&copy);
    return nullptr;
}

}  // namespace

Model *model_replicate(Model *model, int k) {
    if (model == nullptr || model->data == nullptr || model->remote_id > 0) return nullptr;
    if (replicate_refused(model, k)) return nullptr;
    ModelData *d = model->data;

    // A piece table without point lists (as presolve leaves it) gets its
    // point lists for the copies; they are taken away again afterwards.
    const bool built_points = d->pwl.npts == nullptr && d->pwl.slope_beg != nullptr;
    const int32_t saved_pwl_vars = d->num_pwl_obj_vars;
    UnscaledView view;
    model_unscaled_enter(model, &view);
    Model *copy = nullptr;
    if (!built_points || pwl_build_segments(model) == 0) {
        if (!replicate_refused(model, k)) copy = replicate_build(model, k);
    }
    if (built_points) {
        Env *env = model->env;
        env_free_clear(env, d->pwl.beg);
        env_free_clear(env, d->pwl.npts);
        env_free_clear(env, d->pwl.x);
        env_free_clear(env, d->pwl.y);
        d->num_pwl_obj_vars = saved_pwl_vars;
    }
    if (model_unscaled_leave(model, &view) != 0 && copy != nullptr) model_destroy(&copy);
    return copy;
}
