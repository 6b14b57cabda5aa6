// Making, resetting and freeing the solution, result and basis records of a
// model.
#include "model/model_hooks.h"
#include "model/solution.h"

#include <cstdlib>
#include <cstring>

#include "model/attr_table.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

// Writes both counts and returns their sum, the length that one basis entry per variable and per
// constraint needs. A model without data counts as 0 by 0, so the basis functions below need no
// null test of their own for it.
int model_dimension(const Model *model, int32_t *n, int32_t *m) {
    const ModelData *data = model->data;
    *n = data != nullptr ? data->num_vars : 0;
    *m = data != nullptr ? data->num_constrs : 0;
    return *n + *m;
}

}  // namespace

// ---- SolutionInfo ----

int solution_info_ensure(Model *model) {
    // An existing record is returned as it stands, old results included; a caller that wants
    // default values has to call solution_info_reset itself.
    if (model->solution_info != nullptr) return 0;
    SolutionInfo *info =
        static_cast<SolutionInfo *>(env_calloc(model->env, 1, sizeof(SolutionInfo)));
    if (info == nullptr) return ERR_OUT_OF_MEMORY;
    // Zeroed memory is not yet the empty state, because several fields use -1 as their default.
    // The reset may run here because the zeroed array pointers are null, and the record is
    // attached to the model only once it is complete.
    solution_info_reset(model->env, info);
    model->solution_info = info;
    return 0;
}

// Takes the record rather than the model, so that it also works on one that is not attached yet.
// Each array field must hold null or an array owned by the record, since the reset frees it.
void solution_info_reset(Env *env, SolutionInfo *info) {
    if (info == nullptr) return;
    info->farkas_proof = 0;
    env_free_clear(env, info->farkas_dual);
    info->extra_len2 = 0;
    env_free_clear(env, info->unbd_ray);
    info->obj_val = 0.0;
    info->obj_bound = 0.0;
    info->iter_count = 0.0;
    info->bar_iter_count = 0;
    info->pdhg_iter_count = 0.0;
    info->bar_status = 0;
    info->crossover_mark = 0;
    info->extra_count = 0.0;
    info->concurrent_win_method = -1;
    env_free_clear(env, info->bar_primal);
    env_free_clear(env, info->bar_dual);
    info->quality_state = 0;
    info->max_vio = -1.0;
    // Index 0 is a valid position, so "no index" has to be -1; the maxima and sums get the same
    // marker, which keeps them apart from a measured value of 0.
    for (int i = 0; i < QUALITY_NUM_MEASURES; i++) {
        info->quality_max[i] = -1.0;
        info->quality_sum[i] = -1.0;
        info->quality_index[i] = -1;
    }
}

// Results are unbound from the attributes first, while the record and its arrays still exist.
// Clearing the model's pointer at the end makes a second call return at once.
void solution_info_free(Model *model) {
    if (model == nullptr || model->solution_info == nullptr) return;
    attr_unbind_results(model);
    SolutionInfo *info = model->solution_info;
    env_free_clear(model->env, info->farkas_dual);
    env_free_clear(model->env, info->unbd_ray);
    env_free_clear(model->env, info->bar_primal);
    env_free_clear(model->env, info->bar_dual);
    env_free(model->env, info);
    model->solution_info = nullptr;
}

// ---- SolutionVectors ----

void solution_vectors_reset(Env *env, SolutionVectors *vectors) {
    if (vectors == nullptr) return;
    vectors->status = 1;
    env_free_clear(env, vectors->x);
    env_free_clear(env, vectors->slack);
    env_free_clear(env, vectors->pi);
    env_free_clear(env, vectors->rc);
    std::memset(vectors->extra_pair1, 0, sizeof vectors->extra_pair1);
    std::memset(vectors->extra_pair2, 0, sizeof vectors->extra_pair2);
    env_free_clear(env, vectors->extra_array);
    vectors->obj_bound = 0;
    vectors->is_convex = 0;
    vectors->obj_val = MODEL_UNDEFINED;
    vectors->bar_iter_count = 0;
    vectors->pdhg_iter_count = 0.0;
    vectors->kind = SOLUTION_KIND_NONE;
    vectors->dual_obj_val = 0.0;
    vectors->primal_inf = 0.0;
    vectors->dual_inf = 0.0;
    vectors->suspect_obj = 0;
    vectors->extra_count = 0.0;
    vectors->qcp_dual_failed = 0;
    vectors->qcp_dual_warned = 0;
}

// Returns null when the allocation fails: the reset accepts null, so no separate test is needed
// here, but the caller must make one. The new record is not attached to any model and belongs to
// the caller.
SolutionVectors *solution_vectors_new(Env *env) {
    auto *vectors = static_cast<SolutionVectors *>(env_calloc(env, 1, sizeof(SolutionVectors)));
    solution_vectors_reset(env, vectors);
    return vectors;
}

// Ownership of the four arrays passes to the record, and null is accepted for any of them. The old
// arrays are freed before the new ones are stored, so an array the record already holds must not
// be passed in again. Mind the parameter order: rc comes before slack and pi.
void solution_vectors_take_arrays(Env *env, SolutionVectors *vectors, double *x, double *rc,
                                  double *slack, double *pi) {
    env_free(env, vectors->x);
    env_free(env, vectors->rc);
    env_free(env, vectors->slack);
    env_free(env, vectors->pi);
    vectors->x = x;
    vectors->rc = rc;
    vectors->slack = slack;
    vectors->pi = pi;
}

// Copies the scalar results and the fixed-size arrays only. The owned arrays x, slack, pi, rc and
// extra_array of dst are left alone, so no array ends up with two owners;
// solution_vectors_take_arrays is the way to replace the first four.
void solution_vectors_copy_results(SolutionVectors *dst, const SolutionVectors *src) {
    dst->status = src->status;
    std::memcpy(dst->extra_pair1, src->extra_pair1, sizeof dst->extra_pair1);
    std::memcpy(dst->extra_pair2, src->extra_pair2, sizeof dst->extra_pair2);
    dst->obj_bound = src->obj_bound;
    dst->is_convex = src->is_convex;
    dst->obj_val = src->obj_val;
    dst->bar_iter_count = src->bar_iter_count;
    dst->pdhg_iter_count = src->pdhg_iter_count;
    dst->kind = src->kind;
    dst->dual_obj_val = src->dual_obj_val;
    dst->primal_inf = src->primal_inf;
    dst->dual_inf = src->dual_inf;
    dst->suspect_obj = src->suspect_obj;
    dst->extra_count = src->extra_count;
    std::memcpy(dst->nl_presolved_values, src->nl_presolved_values, sizeof dst->nl_presolved_values);
}

// Keeps the two copies of the status equal. Without solution vectors only the model's own status
// is set, and no record is created for it.
void model_set_result_status(Model *model, int status) {
    model->status = status;
    if (model->solution_vectors != nullptr) model->solution_vectors->status = status;
}

void solution_vectors_free(Model *model) {
    if (model == nullptr || model->solution_vectors == nullptr) return;
    attr_unbind_results(model);
    SolutionVectors *vectors = model->solution_vectors;
    env_free_clear(model->env, vectors->x);
    env_free_clear(model->env, vectors->slack);
    env_free_clear(model->env, vectors->pi);
    env_free_clear(model->env, vectors->rc);
    env_free_clear(model->env, vectors->extra_array);
    env_free(model->env, vectors);
    model->solution_vectors = nullptr;
}

// ---- MipResult ----

namespace {

void mip_result_release_arrays(Env *env, MipResult *result) {
    env_free_clear(env, result->x);
    env_free_clear(env, result->slack);
    mip_result_store_release(env, result);
    env_free_clear(env, result->multiobj_passes);
    env_free_clear(env, result->scenarios);
}

// Puts the record back to "nothing found", freeing its arrays first. The sense must be 1 or -1:
// with 1 the objective starts at +infinity and the bounds at -infinity, with -1 the signs swap.
// Either way the start values are the worst possible, so the first real solution or bound improves
// on them.
void mip_result_reset_values(Env *env, MipResult *result, int sense) {
    mip_result_release_arrays(env, result);
    result->status = 1;
    std::memset(result->counts, 0, sizeof result->counts);
    result->obj_val = sense * MODEL_INFINITY;
    result->obj_bound = -sense * MODEL_INFINITY;
    result->obj_bound_c = -sense * MODEL_INFINITY;
    result->pool_obj_bound = -sense * MODEL_INFINITY;
    result->node_count = 0.0;
    result->open_node_count = 0.0;
    result->t_open = 0.0;
    result->first_sol_node = MODEL_INFINITY;
    result->is_convex = 0;
    result->iter_count = 0.0;
    result->iter_count0 = 0.0;
    result->bar_iter_count = 0;
    result->extra_states[0] = 1;
    result->extra_states[1] = -1;
    result->extra_states[2] = -1;
    result->extra_states[3] = -1;
    result->sol_count = 0;
    result->thread_count = 0;
    result->worker_slots = 0;
    result->concurrent_mip_jobs = -1;
    result->distributed_mip_jobs = -1;
    result->solver_code = 0;
    // The -1 marks a check that has not been made, as a violation of 0 is a real result and 0 is a
    // real index.
    SolutionCheck &check = result->incumbent_check;
    check.max_vio = check.bound_vio = check.constr_vio = check.int_vio = -1.0;
    check.bound_vio_sum = check.constr_vio_sum = check.int_vio_sum = -1.0;
    check.bound_vio_index = check.constr_vio_index = check.int_vio_index = -1;
    result->pool_check_number = 0;
}

// Anything but -1, a missing data record included, reads as 1, so the products with MODEL_INFINITY
// in the reset never get a factor of 0.
int model_sense_of(const Model *model) {
    return model->data != nullptr && model->data->model_sense == -1 ? -1 : 1;
}

}  // namespace

void mip_result_store_release(Env *env, MipResult *result) {
    if (result == nullptr) return;
    // The solutions are separate allocations, so they are freed one by one before the array that
    // points to them. store_count has to match that array here, which is why the counts are zeroed
    // only at the end.
    if (result->store_points != nullptr)
        for (int32_t i = 0; i < result->store_count; i++) env_free(env, result->store_points[i]);
    env_free_clear(env, result->store_points);
    env_free_clear(env, result->store_fingerprints);
    env_free_clear(env, result->store_objs);
    if (result->store_scenario_points != nullptr)
        for (int32_t k = 0; k < result->store_scenarios; k++)
            env_free(env, result->store_scenario_points[k]);
    env_free_clear(env, result->store_scenario_points);
    env_free_clear(env, result->store_scenario_objs);
    result->store_count = 0;
    result->store_capacity = 0;
    result->store_scenarios = 0;
}

// Keeps the record and resets its values. The hook's solution store is cleared even when the model
// has no record.
void mip_result_reset(Model *model) {
    if (model == nullptr) return;
    if (model->mip_result != nullptr)
        mip_result_reset_values(model->env, model->mip_result, model_sense_of(model));
    model_hooks()->mip.solution_store_clear(model);
}

// Replaces the model's result with the scalar values of source, creating the record if needed; a
// null source just leaves the defaults.
int mip_result_set(Model *model, const MipResult *source) {
    if (model->mip_result == nullptr) {
        model->mip_result =
            static_cast<MipResult *>(env_calloc(model->env, 1, sizeof(MipResult)));
        if (model->mip_result == nullptr) return ERR_OUT_OF_MEMORY;
    }
    MipResult *result = model->mip_result;
    // Must come before the raw copy below, which overwrites the array pointers: arrays not freed
    // by then would be lost.
    mip_result_reset_values(model->env, result, model_sense_of(model));
    // When source is the model's own record, the reset above has already run on it, so it stays at
    // the defaults and the copy onto itself is skipped.
    if (source == nullptr || source == result) return 0;
    std::memcpy(static_cast<void *>(result), source, sizeof(MipResult));
    // The copy never shares memory with the source.
    result->x = nullptr;
    // From the raw copy up to the end of this block the record holds the source's pointers. They
    // are dropped, not freed, since the source still owns them, and the store counts go to 0 with
    // them because mip_result_store_release loops up to those counts.
    result->slack = nullptr;
    std::memset(result->counts, 0, sizeof result->counts);
    result->store_count = 0;
    result->store_capacity = 0;
    result->store_points = nullptr;
    result->store_fingerprints = nullptr;
    result->store_objs = nullptr;
    result->store_scenarios = 0;
    result->store_scenario_points = nullptr;
    result->store_scenario_objs = nullptr;
    result->multiobj_passes = nullptr;
    result->scenarios = nullptr;
    for (void *&ref : result->extra_refs) ref = nullptr;
    result->pool_check_number = 0;  // the pool solutions were not copied
    return 0;
}

void mip_result_free(Model *model) {
    if (model == nullptr || model->mip_result == nullptr) return;
    attr_unbind_results(model);
    MipResult *result = model->mip_result;
    env_free_clear(model->env, result->x);
    env_free_clear(model->env, result->slack);
    std::memset(result->counts, 0, sizeof result->counts);
    // Runs while the record is still attached to the model, before its memory goes.
    model_hooks()->mip.solution_store_clear(model);
    mip_result_store_release(model->env, result);
    env_free_clear(model->env, result->multiobj_passes);
    env_free_clear(model->env, result->scenarios);
    env_free(model->env, result);
    model->mip_result = nullptr;
}

// ---- BasisRecord ----

void sparse_vector_free(Env *env, SparseVector **handle) {
    // Takes the address of the owner's pointer so that it can be nulled, which makes repeated
    // calls harmless.
    if (handle == nullptr || *handle == nullptr) return;
    SparseVector *v = *handle;
    env_free(env, v->index);
    env_free(env, v->value);
    env_free(env, v);
    *handle = nullptr;
}

// Makes sure a record exists that is large enough for the model. The sign of size carries meaning:
// positive means the contents count, negative gives only the dimension. With 3 variables and 2
// constraints a new record gets size -5 and num_constrs_seen -2, and no arrays.
int basis_record_ensure(Model *model) {
    int32_t n, m;
    int32_t size = model_dimension(model, &n, &m);
    BasisRecord *basis = model->basis;
    if (basis == nullptr) {
        basis = static_cast<BasisRecord *>(env_calloc(model->env, 1, sizeof(BasisRecord)));
        if (basis == nullptr) return ERR_OUT_OF_MEMORY;
        basis->size = -size;
        basis->num_constrs_seen = -m;
        model->basis = basis;
        return 0;
    }
    // The magnitude is compared, so an invalidated record still counts as large enough. A size of
    // -5 serves a model of dimension 4 or 5 unchanged, while dimension 7 drops the arrays and sets
    // -7.
    if (std::abs(basis->size) >= size) return 0;
    // Too small for the model: the arrays cannot be reused.
    env_free_clear(model->env, basis->status);
    env_free_clear(model->env, basis->dual_norms);
    env_free_clear(model->env, basis->start);
    basis->basis_state = BASIS_STATE_NONE;
    basis->start_state = START_STATE_NONE;
    basis->size = -size;
    // Has to be tested before the count is overwritten. No absolute value is taken: with m = 3 a
    // count of 4 keeps row_shift, whereas 2 or an invalidated -4 frees it.
    if (basis->num_constrs_seen < m) sparse_vector_free(model->env, &basis->row_shift);
    basis->num_constrs_seen = -m;
    return 0;
}

// Drops the start vector but keeps the status and dual_norms arrays, whose dimension survives as
// the magnitude of size.
void basis_record_invalidate(Env *env, BasisRecord *basis) {
    if (basis == nullptr) return;
    basis->basis_state = BASIS_STATE_NONE;
    basis->coef_changed = 0;
    basis->start_state = START_STATE_NONE;
    env_free_clear(env, basis->start);
    // Only a positive size is negated. Without the test a second call would turn -5 back into 5
    // and make the record look valid again.
    if (basis->size > 0) basis->size = -basis->size;
    if (basis->num_constrs_seen > 0) basis->num_constrs_seen = -basis->num_constrs_seen;
}

void basis_record_free(Model *model) {
    if (model == nullptr || model->basis == nullptr) return;
    BasisRecord *basis = model->basis;
    env_free_clear(model->env, basis->status);
    env_free_clear(model->env, basis->dual_norms);
    env_free_clear(model->env, basis->start);
    sparse_vector_free(model->env, &basis->row_shift);
    env_free(model->env, basis);
    model->basis = nullptr;
    model->fingerprint = 0;
}

// Needs a status array, a positive size and one of two states. The size is not compared with the
// model's present dimension.
int basis_record_usable(const Model *model) {
    const BasisRecord *basis = model != nullptr ? model->basis : nullptr;
    if (basis == nullptr || basis->status == nullptr || basis->size <= 0) return 0;
    return basis->basis_state == BASIS_STATE_VALIDATED ||
           basis->basis_state == BASIS_STATE_CARRIED;
}

int basis_record_has_start(const Model *model) {
    const BasisRecord *basis = model != nullptr ? model->basis : nullptr;
    if (basis == nullptr || basis->start == nullptr) return 0;
    int32_t n, m;
    // A negative size fails this test for any model with variables or constraints, so an
    // invalidated record has no start.
    return basis->size >= model_dimension(model, &n, &m) ? 1 : 0;
}

// Hands out the record's own array, not a copy: the caller must not free it, and it lasts only
// until the record drops its start. On failure the output is null.
int start_vector_get(const Model *model, const double **out) {
    *out = nullptr;
    const BasisRecord *b = model->basis;
    if (b == nullptr || b->start == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // Summed in 64 bits, so two large counts cannot overflow: 1.5e9 plus 1e9 exceeds the 32-bit
    // limit of 2147483647.
    const int64_t needed = int64_t(model->data->num_vars) + model->data->num_constrs;
    if (b->size < needed) return ERR_DATA_NOT_AVAILABLE;
    *out = b->start;
    return 0;
}
