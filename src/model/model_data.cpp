// Creating an empty model-data block, freeing one, exchanging the strings
// of two blocks, and creating the bare model record.
#include <cstring>

#include "model/model.h"
#include "model/multi_model_data.h"
#include "model/nl_model_data.h"
#include "model/nlfunc.h"
#include "model/pwl_objective.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "model/sos.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/handle_registry.h"
#include "runtime/hash_table.h"

namespace {

// Takes the pointer by reference, so the caller's own field is the one cleared by the last call.
// The arrays go before the record because they are reached through it. A null set returns at once.
void excluded_rows_release(Env *env, ExcludedRowSet *&set) {
    if (set == nullptr) return;
    env_free_clear(env, set->rows);
    env_free_clear(env, set->position);
    env_free_clear(env, set->alt_rhs);
    env_free_clear(env, set->alt_col_len);
    env_free_clear(env, set);
}

}  // namespace

// Relies on the zero-filled allocation for an empty block: arrays start null and counts start at
// 0, and only fields with another neutral value are set by hand. On failure *out stays null. The
// block is released with model_data_free.
int model_data_new(Env *env, ModelData **out) {
    *out = nullptr;
    ModelData *data = static_cast<ModelData *>(env_calloc(env, 1, sizeof(ModelData)));
    if (data == nullptr) return ERR_OUT_OF_MEMORY;
    data->model_sense = 1;
    // A factor of 1 changes nothing; the 0 left by the allocation would not be neutral.
    data->scaling.obj_scale = 1.0;
    // -1 marks that there is no such column, since 0 is a valid column index.
    // model_data_drop_relax_rows restores the same value.
    data->relax_rows.relax_slack_col = -1;
    *out = data;
    return 0;
}

// Clears the caller's pointer before releasing anything, so a second call through the same handle
// returns at once. Other copies of the pointer are left dangling.
void model_data_free(Env *env, ModelData **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    ModelData *data = *handle;
    *handle = nullptr;

    // The calls from here on are unconditional, so a partly filled block can be freed too: arrays
    // that were never allocated are still null from model_data_new, and env_free_clear has to
    // accept that.
    env_free_clear(env, data->lin.obj);
    env_free_clear(env, data->matrix.col_beg);
    env_free_clear(env, data->matrix.col_len);
    env_free_clear(env, data->matrix.row_ind);
    env_free_clear(env, data->matrix.coef);
    env_free_clear(env, data->lin.rhs);
    env_free_clear(env, data->lin.lb);
    env_free_clear(env, data->lin.ub);
    env_free_clear(env, data->lin.sense);
    // row_scale lives in the allocation of col_scale.
    env_free_clear(env, data->scaling.col_scale);
    // Only cleared: its memory went with col_scale, and a free of its own would release it twice.
    data->scaling.row_scale = nullptr;
    env_free_clear(env, data->scaling.saved);
    env_free_clear(env, data->lin.inf_flags);
    env_free_clear(env, data->lin.vtype);
    env_free_clear(env, data->model_name);

    free_row_matrix_data(env, data);

    env_free_clear(env, data->quad.cone_beg);
    env_free_clear(env, data->quad.cone_ind);

    env_free_clear(env, data->quad.q_row);
    env_free_clear(env, data->quad.q_col);
    env_free_clear(env, data->quad.q_val);

    env_free_clear(env, data->quad.qc_lbeg);
    env_free_clear(env, data->quad.qc_lind);
    env_free_clear(env, data->quad.qc_lval);
    env_free_clear(env, data->quad.qc_qbeg);
    env_free_clear(env, data->quad.qc_qrow);
    env_free_clear(env, data->quad.qc_qcol);
    env_free_clear(env, data->quad.qc_qval);
    env_free_clear(env, data->quad.qc_sense);
    env_free_clear(env, data->quad.qc_rhs);

    env_free_clear(env, data->quad.bl_beg);
    env_free_clear(env, data->quad.bl_ind);
    env_free_clear(env, data->quad.bl_val);
    env_free_clear(env, data->quad.bl_factor);
    env_free_clear(env, data->quad.bl_coef);
    env_free_clear(env, data->quad.bl_sense);
    env_free_clear(env, data->quad.bl_rhs);
    // Frees the pointer array alone; the strings go with the name pool further down.
    env_free_clear(env, data->quad.bl_name);
    env_free_clear(env, data->relax_rows.product_relax_begin);
    env_free_clear(env, data->relax_rows.nlfunc_relax_begin);

    // Names and tags point into the pools; only the arrays are owned here.
    env_free_clear(env, data->names.constr_name);
    env_free_clear(env, data->names.var_name);
    env_free_clear(env, data->names.qc_name);
    env_free_clear(env, data->names.ctag);
    env_free_clear(env, data->names.vtag);
    env_free_clear(env, data->names.qctag);


    // These helpers find their data through the block, so they have to run before the block itself
    // is freed.
    model_data_free_sos(env, data);
    gen_constrs_free_model_data(env, data);
    model_data_free_nlfuncs(env, data);
    multiobj_free_model_data(env, data);
    scenario_free_model_data(env, data);
    pwl_free_model_data(env, data);
    nl_store_free(env, &data->nl.store);

    pool_free(env, &data->names.tag_pool);
    pool_free(env, &data->names.name_pool);
    if (data->names.var_index != nullptr) string_table_free(env, &data->names.var_index);
    if (data->names.constr_index != nullptr) string_table_free(env, &data->names.constr_index);
    if (data->names.qc_index != nullptr) string_table_free(env, &data->names.qc_index);
    excluded_rows_release(env, data->excluded_rows);

    env_free(env, data);
}

// Puts the group back to its state after model_data_new: null arrays, zero counts, no slack
// column. Arrays and counts are reset together so that no count outlives its array. A later
// model_data_free finds the pointers already null.
void model_data_drop_relax_rows(Env *env, ModelData *data) {
    if (data == nullptr) return;
    env_free_clear(env, data->relax_rows.product_relax_begin);
    env_free_clear(env, data->relax_rows.nlfunc_relax_begin);
    data->relax_rows.product_relax_count = 0;
    data->relax_rows.nlfunc_relax_count = 0;
    data->relax_rows.relax_slack_col = -1;
}

namespace {

// For a pointer only the address changes hands, and ownership with it; what it points to is
// neither copied nor freed.
template <typename T>
void exchange(T &a, T &b) {
    T t = a;
    a = b;
    b = t;
}

}  // namespace

// Allocates nothing and so has no failure to report; a second call with the same blocks undoes the
// first. The linear matrix, bounds and right-hand sides stay where they are, so variable j and row
// i must mean the same thing in both blocks, or the names end up on the wrong items.
void model_data_exchange_strings(ModelData *a, ModelData *b) {
    if (a == nullptr || b == nullptr) return;
    exchange(a->model_name, b->model_name);
    // Names and tags of variables, linear, quadratic and bilinear
    // constraints, with the pools they point into and the name indices
    // whose keys live in those pools.
    exchange(a->names.var_name, b->names.var_name);
    exchange(a->names.constr_name, b->names.constr_name);
    exchange(a->names.qc_name, b->names.qc_name);
    // Of the bilinear arrays only the names move; starts, indices, values and senses stay with
    // their block.
    exchange(a->quad.bl_name, b->quad.bl_name);
    exchange(a->names.vtag, b->names.vtag);
    exchange(a->names.ctag, b->names.ctag);
    exchange(a->names.qctag, b->names.qctag);
    // Counts follow their arrays. If a has 3 variable names and b has none, a ends with a count of
    // 0 and b with 3, each matching the array it now holds.
    exchange(a->num_tagged, b->num_tagged);
    exchange(a->num_var_names, b->num_var_names);
    exchange(a->num_constr_names, b->num_constr_names);
    // Were the pools left behind, freeing one block would release the strings that the other
    // block's arrays point to.
    exchange(a->names.name_pool, b->names.name_pool);
    exchange(a->names.tag_pool, b->names.tag_pool);
    exchange(a->names.var_index, b->names.var_index);
    exchange(a->names.constr_index, b->names.constr_index);
    exchange(a->names.qc_index, b->names.qc_index);
    // Objective and scenario names.
    exchange(a->objn.name, b->objn.name);
    exchange(a->scen.name, b->scen.name);
    // General and nonlinear constraints hold their names in arenas of their
    // own and their tags in their own records: the whole group goes
    // together, with its counts and the per-variable lists that index it.
    exchange(a->num_gen_constrs, b->num_gen_constrs);
    exchange(a->nl.gen_constrs, b->nl.gen_constrs);
    exchange(a->nl.gen_names, b->nl.gen_names);
    exchange(a->num_func_constrs, b->num_func_constrs);
    exchange(a->num_norm2_constrs, b->num_norm2_constrs);
    exchange(a->num_func_nonlinear, b->num_func_nonlinear);
    exchange(a->num_func_default, b->num_func_default);
    exchange(a->num_nl_genconstrs, b->num_nl_genconstrs);
    exchange(a->num_nl_terms, b->num_nl_terms);
    exchange(a->nl.store, b->nl.store);
    exchange(a->nl.obj_set, b->nl.obj_set);
    exchange(a->num_nl_constrs, b->num_nl_constrs);
    exchange(a->nl.obj_size, b->nl.obj_size);
    exchange(a->num_nlfunc, b->num_nlfunc);
    exchange(a->nl.nlfunc, b->nl.nlfunc);
    // Each start array must stay with its list, because its offsets are positions in that list.
    exchange(a->nl.nlfunc_res_beg, b->nl.nlfunc_res_beg);
    exchange(a->nl.nlfunc_res_list, b->nl.nlfunc_res_list);
    exchange(a->nl.nlfunc_arg_beg, b->nl.nlfunc_arg_beg);
    exchange(a->nl.nlfunc_arg_list, b->nl.nlfunc_arg_list);
}

// Any failure gives null without an error code. Before registration succeeds, a plain free undoes
// the work; after it, model_destroy does. copy_strings matters only with private_env, as it is
// just passed on to env_copy.
Model *model_alloc(Env *env, int private_env, int copy_strings) {
    // The record comes from the caller's environment, even when model->env is later switched to a
    // private copy.
    Model *model = static_cast<Model *>(env_calloc(env, 1, sizeof(Model)));
    if (model == nullptr) return nullptr;
    if (model_registry_add(model) != 0) {
        env_free(env, model);
        return nullptr;
    }
    // Set before the first path that can reach model_destroy.
    model->magic = MODEL_MAGIC;
    model->run.busy = 0;
    model->remote_id = 0;
    model->zero_value = 0.0;
    model->inf_value = MODEL_INFINITY;
    // Set even when a private copy follows: if env_copy fails, model_destroy meets a model with a
    // valid environment and owns_env still 0, so the caller's environment is not marked as the
    // model's own.
    model->env = env;
    // -1 stands for none, as 0 would be the first objective.
    model->multiobj_run.stopped_objective = -1;
    if (private_env) {
        Env *copy = nullptr;
        if (env_copy(env, &copy, copy_strings) != 0) {
            model_destroy(&model);
            return nullptr;
        }
        // The copy is attached and marked as owned, on both sides, only once it exists.
        model->env = copy;
        model->owns_env = 1;
        copy->run.owned_by_model = 1;
    }
    // Comes after the choice of environment, so the model already carries its final one here.
    if (solution_info_ensure(model) != 0) {
        model_destroy(&model);
        return nullptr;
    }
    model->mip_result = nullptr;
    model_set_seed(model, 0, nullptr);
    return model;
}
