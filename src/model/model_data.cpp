// Creating an empty model-data block, freeing one, exchanging the strings
// of two blocks, and creating the bare model record.
#include <cstring>

#include "model/model.h"
#include "model/multi_model_data.h"
#include "model/nl_model_data.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "model/sos.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/handle_registry.h"
#include "runtime/hash_table.h"
#include "simplex/simplex_work.h"

namespace {

void excluded_rows_release(Env *env, ExcludedRowSet *&set) {
    if (set == nullptr) return;
    env_free_clear(env, set->rows);
    env_free_clear(env, set->position);
    env_free_clear(env, set->alt_rhs);
    env_free_clear(env, set->alt_col_len);
    env_free_clear(env, set);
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

    env_free_clear(env, data->obj);
    env_free_clear(env, data->obj_aux);
    env_free_clear(env, data->col_beg);
    env_free_clear(env, data->col_len);
    env_free_clear(env, data->row_ind);
    env_free_clear(env, data->coef);
    env_free_clear(env, data->rhs);
    env_free_clear(env, data->lb);
    env_free_clear(env, data->ub);
    env_free_clear(env, data->sense);
    // row_scale lives in the allocation of col_scale.
    env_free_clear(env, data->col_scale);
    data->row_scale = nullptr;
    env_free_clear(env, data->saved_scale);
    env_free_clear(env, data->inf_flags);
    env_free_clear(env, data->vtype);
    env_free_clear(env, data->model_name);

    free_row_matrix_data(env, data);

    env_free_clear(env, data->cone_beg);
    env_free_clear(env, data->cone_ind);

    env_free_clear(env, data->q_row);
    env_free_clear(env, data->q_col);
    env_free_clear(env, data->q_val);

    env_free_clear(env, data->qc_lbeg);
    env_free_clear(env, data->qc_lind);
    env_free_clear(env, data->qc_lval);
    env_free_clear(env, data->qc_qbeg);
    env_free_clear(env, data->qc_qrow);
    env_free_clear(env, data->qc_qcol);
    env_free_clear(env, data->qc_qval);
    env_free_clear(env, data->qc_sense);
    env_free_clear(env, data->qc_rhs);

    env_free_clear(env, data->bl_beg);
    env_free_clear(env, data->bl_ind);
    env_free_clear(env, data->bl_val);
    env_free_clear(env, data->bl_factor);
    env_free_clear(env, data->bl_coef);
    env_free_clear(env, data->bl_sense);
    env_free_clear(env, data->bl_rhs);
    env_free_clear(env, data->bl_name);
    env_free_clear(env, data->bl_relax);

    // Names and tags point into the pools; only the arrays are owned here.
    env_free_clear(env, data->constr_name);
    env_free_clear(env, data->var_name);
    env_free_clear(env, data->qc_name);
    env_free_clear(env, data->ctag);
    env_free_clear(env, data->vtag);
    env_free_clear(env, data->qctag);

    env_free_clear(env, data->nlfunc_var_aux);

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

namespace {

template <typename T>
void exchange(T &a, T &b) {
    T t = a;
    a = b;
    b = t;
}

}  // namespace

void model_data_exchange_strings(ModelData *a, ModelData *b) {
    if (a == nullptr || b == nullptr) return;
    exchange(a->model_name, b->model_name);
    // Names and tags of variables, linear, quadratic and bilinear
    // constraints, with the pools they point into and the name indices
    // whose keys live in those pools.
    exchange(a->var_name, b->var_name);
    exchange(a->constr_name, b->constr_name);
    exchange(a->qc_name, b->qc_name);
    exchange(a->bl_name, b->bl_name);
    exchange(a->vtag, b->vtag);
    exchange(a->ctag, b->ctag);
    exchange(a->qctag, b->qctag);
    exchange(a->num_tagged, b->num_tagged);
    exchange(a->num_var_names, b->num_var_names);
    exchange(a->num_constr_names, b->num_constr_names);
    exchange(a->name_pool, b->name_pool);
    exchange(a->tag_pool, b->tag_pool);
    exchange(a->var_index, b->var_index);
    exchange(a->constr_index, b->constr_index);
    exchange(a->qc_index, b->qc_index);
    // Objective and scenario names.
    exchange(a->objn_name, b->objn_name);
    exchange(a->scen_name, b->scen_name);
    // General and nonlinear constraints hold their names and tags in their
    // own records: the whole group goes together, with its counts and the
    // per-variable lists that index it.
    exchange(a->num_gen_constrs, b->num_gen_constrs);
    exchange(a->gen_constrs, b->gen_constrs);
    exchange(a->num_func_constrs, b->num_func_constrs);
    exchange(a->num_norm2_constrs, b->num_norm2_constrs);
    exchange(a->num_func_nonlinear, b->num_func_nonlinear);
    exchange(a->num_func_default, b->num_func_default);
    exchange(a->num_nl_genconstrs, b->num_nl_genconstrs);
    exchange(a->num_nl_terms, b->num_nl_terms);
    exchange(a->nl_store, b->nl_store);
    exchange(a->nl_obj_set, b->nl_obj_set);
    exchange(a->num_nl_constrs, b->num_nl_constrs);
    exchange(a->nl_obj_size, b->nl_obj_size);
    exchange(a->num_nlfunc, b->num_nlfunc);
    exchange(a->nlfunc, b->nlfunc);
    exchange(a->nlfunc_res_beg, b->nlfunc_res_beg);
    exchange(a->nlfunc_res_list, b->nlfunc_res_list);
    exchange(a->nlfunc_arg_beg, b->nlfunc_arg_beg);
    exchange(a->nlfunc_arg_list, b->nlfunc_arg_list);
    exchange(a->nlfunc_var_aux, b->nlfunc_var_aux);
}

Model *model_alloc(Env *env, int private_env, int copy_strings) {
    Model *model = static_cast<Model *>(env_calloc(env, 1, sizeof(Model)));
    if (model == nullptr) return nullptr;
    if (model_registry_add(model) != 0) {
        env_free(env, model);
        return nullptr;
    }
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
        copy->owned_by_model = 1;
    }
    if (solution_info_ensure(model) != 0) {
        model_destroy(&model);
        return nullptr;
    }
    model->mip_result = nullptr;
    model_set_seed(model, 0, nullptr);
    return model;
}
