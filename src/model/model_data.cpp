// Creating an empty model-data block, freeing one, and creating the bare
// model record.
#include <cstring>

#include "model/model.h"
#include "model/sos.h"
#include "model/solution.h"
#include "multi/multi_model_data.h"
#include "nonlinear/nl_model_data.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "simplex/simplex_work.h"

namespace {

template <typename T>
void release(Env *env, T *&array) {
    env_free(env, array);
    array = nullptr;
}

void excluded_rows_release(Env *env, ExcludedRowSet *&set) {
    if (set == nullptr) return;
    release(env, set->rows);
    release(env, set->position);
    release(env, set->alt_rhs);
    release(env, set->alt_col_len);
    release(env, set);
}

}  // namespace

int model_data_new(Env *env, ModelData **out) {
    *out = nullptr;
    ModelData *data = static_cast<ModelData *>(env_calloc(env, 1, sizeof(ModelData)));
    if (data == nullptr) return ERR_OUT_OF_MEMORY;
    data->model_sense = 1;
    data->obj_scale = 1.0;
    data->cached_state = -1;
    data->relax_index = -1;
    *out = data;
    return 0;
}

void model_data_free(Env *env, ModelData **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    ModelData *data = *handle;
    *handle = nullptr;

    release(env, data->obj);
    release(env, data->obj_aux);
    release(env, data->col_beg);
    release(env, data->col_len);
    release(env, data->row_ind);
    release(env, data->coef);
    release(env, data->rhs);
    release(env, data->lb);
    release(env, data->ub);
    release(env, data->sense);
    // row_scale lives in the allocation of col_scale.
    release(env, data->col_scale);
    data->row_scale = nullptr;
    release(env, data->saved_scale);
    release(env, data->inf_flags);
    release(env, data->vtype);
    release(env, data->model_name);

    release(env, data->row_beg);
    release(env, data->row_end);
    release(env, data->row_end2);
    release(env, data->row_col);
    release(env, data->row_coef);

    release(env, data->cone_beg);
    release(env, data->cone_ind);

    release(env, data->q_row);
    release(env, data->q_col);
    release(env, data->q_val);

    release(env, data->qc_lbeg);
    release(env, data->qc_lind);
    release(env, data->qc_lval);
    release(env, data->qc_qbeg);
    release(env, data->qc_qrow);
    release(env, data->qc_qcol);
    release(env, data->qc_qval);
    release(env, data->qc_sense);
    release(env, data->qc_rhs);

    release(env, data->bl_beg);
    release(env, data->bl_ind);
    release(env, data->bl_val);
    release(env, data->bl_factor);
    release(env, data->bl_coef);
    release(env, data->bl_sense);
    release(env, data->bl_rhs);
    release(env, data->bl_name);
    release(env, data->bl_relax);

    // Names and tags point into the pools; only the arrays are owned here.
    release(env, data->constr_name);
    release(env, data->var_name);
    release(env, data->qc_name);
    release(env, data->ctag);
    release(env, data->vtag);
    release(env, data->qctag);

    release(env, data->qc_var_beg);
    release(env, data->qc_var_con);
    release(env, data->qc_var_partner);
    release(env, data->qc_var_coef);
    release(env, data->qc_prod_beg);
    release(env, data->qc_prod_con);
    release(env, data->qc_prod_partner);
    release(env, data->qc_prod_coef);
    release(env, data->nlfunc_res_beg);
    release(env, data->nlfunc_res_list);
    release(env, data->nlfunc_arg_beg);
    release(env, data->nlfunc_arg_list);
    release(env, data->nlfunc_var_aux);

    model_data_free_sos(env, data);
    gen_constrs_free_model_data(env, data);
    nlfunc_free_model_data(env, data);
    multiobj_free_model_data(env, data);
    scenario_free_model_data(env, data);
    pwl_free_model_data(env, data);
    nl_store_free(env, &data->nl_store);

    pool_free(env, &data->tag_pool);
    pool_free(env, &data->name_pool);
    if (data->var_index != nullptr) string_table_free(env, &data->var_index);
    if (data->constr_index != nullptr) string_table_free(env, &data->constr_index);
    if (data->qc_index != nullptr) string_table_free(env, &data->qc_index);
    excluded_rows_release(env, data->excluded_rows);

    env_free(env, data);
}

Model *model_alloc(Env *env, int private_env, int copy_strings) {
    Model *model = static_cast<Model *>(env_calloc(env, 1, sizeof(Model)));
    if (model == nullptr) return nullptr;
    model->magic = MODEL_MAGIC;
    model->busy = 0;
    model->remote_id = 0;
    model->zero_value = 0.0;
    model->inf_value = MODEL_INFINITY;
    model->env = env;
    if (private_env) {
        Env *copy = nullptr;
        if (env_copy(env, &copy, copy_strings) != 0) {
            model_destroy(&model);
            return nullptr;
        }
        model->env = copy;
        model->owns_env = 1;
    }
    if (solution_info_ensure(model) != 0) {
        model_destroy(&model);
        return nullptr;
    }
    model->mip_result = nullptr;
    model_set_seed(model, 0, nullptr);
    return model;
}
