// Release of the LP driver's state kept on a model and of the
// piecewise-linear objective data.
#include "simplex/simplex_work.h"

#include "model/model.h"
#include "runtime/alloc.h"
#include "simplex/basis_factor.h"
#include "simplex/dual_pricing.h"
#include "simplex/pivot_row.h"
#include "simplex/rowwise_matrix.h"

void simplex_work_free(SimplexWork **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    SimplexWork *work = *handle;
    Env *env = work->model != nullptr ? work->model->env : nullptr;
    env_free(env, work->col_beg);
    env_free(env, work->col_len);
    env_free(env, work->row_ind);
    env_free(env, work->col_val);
    env_free(env, work->rhs);
    env_free(env, work->lb);
    env_free(env, work->ub);
    env_free(env, work->basis_status);
    for (auto &set : work->work_sets)
        for (int32_t *&array : set) env_free(env, array);
    env_free(env, work->superbasic_cols);
    env_free(env, work->superbasic_vals);
    env_free(env, work->x);
    env_free(env, work->pi);
    env_free(env, work->dual_norms);
    env_free(env, work->rowwise.row_beg);
    env_free(env, work->rowwise.col_ind);
    env_free(env, work->rowwise.val);
    rowwise_matrix_free(env, &work->rowwise);
    env_free(env, work->factor);
    env_free(env, work->factor_ext);
    factor_free(work);
    dual_pricing_free(work);
    pivot_row_slices_free(env, &work->pivot_row_slices);
    pivot_row_slices_free(env, &work->pivot_row_slices_ext);
    env_free(env, work->scratch_marks);
    env_free(env, work);
    *handle = nullptr;
}

void model_unscale(Model *model, int mode) {
    if (model == nullptr) return;
    ModelData *data = model->data_aux1 != nullptr ? model->data_aux1 : model->data;
    if (data == nullptr) return;
    if (mode != 0 || data->keep_scaling) return;
    simplex_work_free(&model->simplex);
    model_data_free(model->env, &model->data_aux2);
    data->obj_scale = 1.0;
    env_free(model->env, data->saved_scale);
    data->saved_scale = nullptr;
    data->saved_scale_len = 0;
}

void sparse_vector_free(Env *env, SparseVector **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    SparseVector *v = *handle;
    env_free(env, v->index);
    env_free(env, v->value);
    env_free(env, v);
    *handle = nullptr;
}

namespace {

}  // namespace

void pwl_free_model_data(Env *env, ModelData *data) {
    if (data == nullptr) return;
    env_free_clear(env, data->pwl_beg);
    env_free_clear(env, data->pwl_npts);
    env_free_clear(env, data->pwl_x);
    env_free_clear(env, data->pwl_y);
    env_free_clear(env, data->pwl_slope_beg);
    env_free_clear(env, data->pwl_slope_count);
    env_free_clear(env, data->pwl_seg_x);
    env_free_clear(env, data->pwl_slopes);
    env_free_clear(env, data->pwl_seg_y);
    env_free_clear(env, data->pwl_seg_aux);
    data->obj_con -= data->pwl_obj_con;
    data->pwl_obj_con = 0.0;
    data->num_pwl_obj_vars = 0;
    data->pwl_active = 0;
    data->pwl_aux_count = 0;
}

void pwl_pending_free(Env *env, PwlPending **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, *handle);
    *handle = nullptr;
}

int pwl_pending_grow(Env *env, PwlPending *pwl, int32_t n) {
    (void)env;
    (void)pwl;
    (void)n;
    return 0;
}

int pwl_build_segments(Model *model) {
    (void)model;
    return 0;
}
