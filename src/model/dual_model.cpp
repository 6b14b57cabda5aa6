// The dual model of an LP: a new model whose model data are built directly
// as the LP dual of the source's data (not through the model-building
// interface).
#include <cstdio>

#include "kestrum_c.h"
#include "model/attr_table.h"
#include "model/derived_models.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_class.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/params.h"

namespace {

// Default names "C%d" for the variables and "R%d" for the constraints, as
// a model loaded without names has them.
int dual_default_names(Env *env, ModelData *d) {
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    uint64_t total = 1;
    char text[16];
    for (int32_t j = 0; j < n; j++) total += uint64_t(std::snprintf(text, sizeof text, "C%d", j)) + 1;
    for (int32_t i = 0; i < m; i++) total += uint64_t(std::snprintf(text, sizeof text, "R%d", i)) + 1;
    d->names.var_name = static_cast<char **>(
        env_calloc(env, size_t(d->cap.cols > 0 ? d->cap.cols : 1), sizeof(char *)));
    d->names.constr_name =
        static_cast<char **>(env_calloc(env, size_t(m > 0 ? m : 1), sizeof(char *)));
    d->names.name_pool = pool_create(env, total);
    if (d->names.var_name == nullptr || d->names.constr_name == nullptr ||
        d->names.name_pool == nullptr)
        return ERR_OUT_OF_MEMORY;
    char *cursor = static_cast<char *>(pool_alloc(env, d->names.name_pool, total));
    if (cursor == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t j = 0; j < n; j++) {
        d->names.var_name[j] = cursor;
        cursor += std::snprintf(cursor, sizeof text, "C%d", j) + 1;
    }
    for (int32_t i = 0; i < m; i++) {
        d->names.constr_name[i] = cursor;
        cursor += std::snprintf(cursor, sizeof text, "R%d", i) + 1;
    }
    d->num_var_names = n;
    d->num_constr_names = m;
    return 0;
}

// Builds the dual of an unscaled LP into *out.
int dual_model_build(Model *model, Model **out) {
    Env *src_env = model->env;
    Model *dual = model_alloc(src_env, 1, 1);
    if (dual == nullptr) return ERR_OUT_OF_MEMORY;
    dual->status = 1;
    dual->links.is_dual = 1;
    const double inf = src_env->pv.KEST_PAR_INFBOUND;
    const double pre = src_env->pv.KEST_PAR_PREINFBND;
    const double huge = pre < inf ? pre : inf;
    dual->data = model_data_build_dual(dual->env, model->data, inf, huge);
    int rc = 0;
    if (dual->data == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSM_TRY_GOTO(dual_default_names(dual->env, dual->data));
    KSM_TRY_GOTO(attr_table_build(dual));
    KSM_TRY_GOTO(set_int_param(dual->env, "FuncNonlinear", src_env->pv.FuncNonlinear, 1, 0));
    *out = dual;
    return 0;

cleanup:
    model_destroy(&dual);
    return rc;
}

}  // namespace

extern "C" KSM_API int KSMdualmodel(KSMmodel *model, KSMmodel **result) {
    DerivedFrame frame{};
    int rc = derived_frame_enter(model, result, 1, &frame);
    if (rc != 0) return derived_frame_leave(model, result, DERIVED_KIND_DUAL, rc, &frame);
    derived_frame_warn_pending(model, "Derived model does not contain these changes.\n");

    ModelData *d = model->data;
    if (model->remote_id > 0) {
        // The dual of a model held by a remote session is built there.
        rc = model_hooks()->remote_ops.derived_model(model, nullptr, result, 8);
    } else if (model_has_quadratic_parts(model) || d->num_pwl_obj_vars > 0 ||
               d->pwl.aux_count > 0 || model_is_mip_like(model)) {
        set_model_error(model, ERR_NOT_SUPPORTED, 1,
                        "The dual model is only available for linear programs (no quadratic "
                        "or piecewise-linear parts, no integer variables)");
        rc = ERR_NOT_SUPPORTED;
    } else {
        // The dual is formed from unscaled data with the columns in their
        // own sign; the source gets its scaling back afterwards.
        UnscaledView view;
        model_unscaled_enter(model, &view);
        rc = dual_model_build(model, result);
        const int rs = model_unscaled_leave(model, &view);
        if (rs != 0 && rc == 0) {
            model_destroy(result);
            rc = rs;
        }
    }
    return derived_frame_leave(model, result, DERIVED_KIND_DUAL, rc, &frame);
}
