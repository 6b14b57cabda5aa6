// Capacity growth of the model data for the model update, and the lookup of
// the matrix entries that buffered coefficient changes refer to.
//
// Every array that holds one entry per variable (per constraint) follows
// cap.cols (cap.rows).  An array grows from the old capacity to the new one
// and its new slots get the value its getter reports for an element that
// never had a value; arrays that are absent stay absent unless the model
// data always needs them.  The capacity member is written last, so after a
// failure it still describes the smallest array.
#include <algorithm>
#include <cstring>

#include "model/capacity.h"
#include "model/excluded_rows.h"
#include "model/model.h"
#include "model/pending.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"

namespace {

// Resizes *slot from old_n to new_n entries.  An absent array stays absent
// unless `make` is set; with `fill` the new slots get `value`.  A size of 0
// releases the array.
template <typename T>
int capacity_resize(Env *env, T **slot, int64_t old_n, int64_t new_n, bool make, bool fill,
                    T value) {
    if (*slot == nullptr && !make) return 0;
    if (*slot == nullptr) old_n = 0;
    KSM_TRY(env_array_resize(env, *slot, std::max<int64_t>(new_n, 0)));
    if (fill) {
        for (int64_t i = std::max<int64_t>(old_n, 0); i < new_n; i++) (*slot)[i] = value;
    }
    return 0;
}

// An array that follows the capacity only where it exists; new slots filled.
template <typename T>
int capacity_follow(Env *env, T **slot, int64_t old_n, int64_t new_n, T value) {
    return capacity_resize(env, slot, old_n, new_n, false, true, value);
}

// An array the model data always holds: made when missing, new slots left
// for the update to fill.
template <typename T>
int capacity_always(Env *env, T **slot, int64_t old_n, int64_t new_n) {
    return capacity_resize(env, slot, old_n, new_n, true, false, T());
}

int capacity_set_width(Env *env, RowStore *store, int32_t width) {
    if (store == nullptr) return 0;
    return row_store_set_width(env, store, width);
}

}  // namespace

int grow_col_capacity(Model *model, int32_t new_cap) {
    Env *env = model->env;
    ModelData *d = model->data;
    if (d == nullptr || new_cap < 0) return ERR_INVALID_ARGUMENT;
    int64_t old = d->cap.cols;
    int64_t cap = new_cap;

    KSM_TRY(capacity_follow<char *>(env, &d->names.vtag, old, cap, nullptr));
    KSM_TRY(capacity_follow<int32_t>(env, &model->elem_attrs.branch_priority, old, cap, 0));
    KSM_TRY(capacity_follow(env, &model->elem_attrs.var_hint_val, old, cap, MODEL_UNDEFINED));
    KSM_TRY(capacity_follow<int32_t>(env, &model->elem_attrs.var_hint_pri, old, cap, 0));
    KSM_TRY(capacity_follow<int32_t>(env, &model->elem_attrs.partition, old, cap, -1));
    KSM_TRY(capacity_always(env, &d->lin.obj, old, cap));
    KSM_TRY(capacity_always(env, &d->lin.lb, old, cap));
    KSM_TRY(capacity_always(env, &d->lin.ub, old, cap));
    // The starts keep one entry more than the capacity, also at capacity 0.
    KSM_TRY(capacity_always(env, &d->matrix.col_beg, old + 1, cap + 1));
    KSM_TRY(capacity_always(env, &d->matrix.col_len, old, cap));
    // Names stay absent in a model without names; new slots hold no name.
    KSM_TRY(capacity_follow<char *>(env, &d->names.var_name, old, cap, nullptr));
    KSM_TRY(capacity_always(env, &d->lin.vtype, old, cap));
    KSM_TRY(capacity_always(env, &d->lin.inf_flags, old, cap));
    if (model->mip_starts.x != nullptr) {
        for (int32_t s = 0; s < model->mip_starts.count; s++)
            KSM_TRY(capacity_follow(env, &model->mip_starts.x[s], old, cap, MODEL_UNDEFINED));
    }
    KSM_TRY(capacity_follow(env, &model->elem_attrs.var_attr_values, old, cap, MODEL_UNDEFINED));
    if (d->num_pwl_obj_vars > 0) {
        KSM_TRY(capacity_follow<int32_t>(env, &d->pwl.beg, old, cap, 0));
        KSM_TRY(capacity_follow<int32_t>(env, &d->pwl.npts, old, cap, 0));
    }
    if (d->pwl.aux_count > 0) {
        KSM_TRY(capacity_follow<int32_t>(env, &d->pwl.slope_beg, old, cap, 0));
        KSM_TRY(capacity_follow<int32_t>(env, &d->pwl.slope_count, old, cap, 0));
        if (d->pwl.seg_aux != nullptr)
            KSM_TRY(capacity_follow<int32_t>(env, &d->pwl.seg_aux, old, cap, 0));
    }
    if (d->num_obj > 0) KSM_TRY(capacity_set_width(env, d->objn.rows, new_cap));
    if (d->num_scenarios > 0) {
        KSM_TRY(capacity_set_width(env, d->scen.lb, new_cap));
        KSM_TRY(capacity_set_width(env, d->scen.ub, new_cap));
        KSM_TRY(capacity_set_width(env, d->scen.obj, new_cap));
    }
    KSM_TRY(capacity_follow<int32_t>(env, &model->elem_attrs.pool_ignore, old, cap, 0));
    KSM_TRY(capacity_follow<int32_t>(env, &model->elem_attrs.iis_lb_force, old, cap, -1));
    KSM_TRY(capacity_follow<int32_t>(env, &model->elem_attrs.iis_ub_force, old, cap, -1));
    KSM_TRY(excluded_rows_resize(env, d, 0, new_cap));
    d->cap.cols = new_cap;
    return 0;
}

int grow_row_capacity(Model *model, int32_t new_cap) {
    Env *env = model->env;
    ModelData *d = model->data;
    if (d == nullptr || new_cap < 0) return ERR_INVALID_ARGUMENT;
    int64_t old = d->cap.rows;
    int64_t cap = new_cap;
    KSM_TRY(capacity_follow<char *>(env, &d->names.ctag, old, cap, nullptr));
    KSM_TRY(capacity_follow<char *>(env, &d->names.constr_name, old, cap, nullptr));
    KSM_TRY(capacity_follow<int32_t>(env, &model->elem_attrs.lazy, old, cap, 0));
    KSM_TRY(capacity_always(env, &d->lin.rhs, old, cap));
    KSM_TRY(capacity_always(env, &d->lin.sense, old, cap));
    if (d->num_scenarios > 0) KSM_TRY(capacity_set_width(env, d->scen.rhs, new_cap));
    KSM_TRY(capacity_follow<int32_t>(env, &model->elem_attrs.iis_constr_force, old, cap, -1));
    KSM_TRY(excluded_rows_resize(env, d, new_cap, 0));
    d->cap.rows = new_cap;
    return 0;
}

int locate_coef_changes(ModelData *data, Env *env, const PendingTriplets *changes,
                        int64_t *position) {
    if (changes == nullptr || changes->count <= 0) return 0;
    int64_t count = changes->count;
    int32_t m = data->num_constrs;
    int32_t n = data->num_vars;

    // A change of a row or variable that the model data does not hold yet
    // (added in the same update) has no stored entry.
    auto stored = [&](int64_t j) {
        int32_t row = changes->row[j];
        int32_t col = changes->col[j];
        return row >= 0 && row < m && col >= 0 && col < n;
    };

    int64_t *bucket_beg = static_cast<int64_t *>(env_calloc(env, size_t(n) + 1, sizeof(int64_t)));
    int64_t *slot = static_cast<int64_t *>(env_malloc(env, size_t(count) * sizeof(int64_t)));
    int64_t *bucket = static_cast<int64_t *>(env_malloc(env, size_t(count) * sizeof(int64_t)));
    int64_t *scratch =
        static_cast<int64_t *>(env_malloc(env, size_t(std::max(m, 1)) * sizeof(int64_t)));
    int rc = 0;
    if (bucket_beg == nullptr || slot == nullptr || bucket == nullptr || scratch == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
    } else {
        // Changes per variable; prefix sums give each variable a bucket.
        for (int64_t j = 0; j < count; j++) {
            if (stored(j)) bucket_beg[changes->col[j] + 1]++;
        }
        for (int32_t v = 0; v < n; v++) bucket_beg[v + 1] += bucket_beg[v];
        // The constraint of each change goes into its variable's bucket;
        // the change remembers its place there.  bucket_beg[v] walks to
        // the end of bucket v and is moved back below.
        for (int64_t j = 0; j < count; j++) {
            if (!stored(j)) continue;
            int64_t at = bucket_beg[changes->col[j]]++;
            bucket[at] = changes->row[j];
            slot[j] = at;
        }
        for (int32_t v = n; v > 0; v--) bucket_beg[v] = bucket_beg[v - 1];
        bucket_beg[0] = 0;
        // Per variable: mark its constraints, record the positions of the
        // column's entries in those rows, and read them back.
        for (int32_t v = 0; v < n; v++) {
            int64_t b0 = bucket_beg[v];
            int64_t b1 = bucket_beg[v + 1];
            if (b0 == b1) continue;
            for (int64_t q = b0; q < b1; q++) scratch[bucket[q]] = -1;
            int64_t start = data->matrix.col_beg[v];
            int64_t end = start + data->matrix.col_len[v];
            for (int64_t p = start; p < end; p++) {
                int32_t row = data->matrix.row_ind[p];
                if (row >= 0 && row < m) scratch[row] = p;
            }
            for (int64_t q = b0; q < b1; q++) bucket[q] = scratch[bucket[q]];
        }
        // Results through each change's bucket place.
        for (int64_t j = 0; j < count; j++) {
            if (changes->row[j] < 0) continue;
            position[j] = stored(j) ? bucket[slot[j]] : -1;
        }
    }
    env_free(env, bucket_beg);
    env_free(env, slot);
    env_free(env, bucket);
    env_free(env, scratch);
    return rc;
}
