// Deleting the marked constraints and variables at update.
//
// The deletions run after every other applier of the update.  The driver
// planned the old-to-new maps before any prepare step (UpdateContext::
// row_map and var_map, -1 for a deleted item), so the prepare steps here
// only check and count, except for the nonlinear expressions, which the
// pass that checks them renumbers too (taken back if the update fails
// later); the commits compact every other structure that refers to rows or
// variables by index in one linear pass each, in place.
//
// The per-element values of the model (branching priorities, hints,
// partitions, lazy flags, IIS-force values, pool-ignore, MIP starts) are
// kept for every surviving element, at its new index.  Slots freed at the
// end of an array get the value of an element that never had one, so that
// items appended later read the defaults.
#include <algorithm>
#include <cstring>

#include "model/model.h"
#include "model/multi_model_data.h"
#include "model/nlfunc.h"
#include "model/pending.h"
#include "model/pwl_objective.h"
#include "model/row_matrix.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/row_store.h"

namespace {

// Piecewise-linear objectives may hold at most this many points; more
// after a deletion is refused with this code.
constexpr int64_t DELETE_PWL_POINT_LIMIT = 2000000000;

// Compacts array[0 .. count) through map (map[i] <= i, -1 dropped) and sets
// the freed tail up to count to `none`.
template <typename T>
void compact_array(T *array, const int32_t *map, int32_t count, T none) {
    if (array == nullptr) return;
    int32_t kept = 0;
    for (int32_t i = 0; i < count; i++) {
        if (map[i] < 0) continue;
        array[map[i]] = array[i];
        kept++;
    }
    for (int32_t i = kept; i < count; i++) array[i] = none;
}

// The same without a fill value: the tail keeps whatever it held.
template <typename T>
void compact_array_keep_tail(T *array, const int32_t *map, int32_t count) {
    if (array == nullptr) return;
    for (int32_t i = 0; i < count; i++)
        if (map[i] >= 0) array[map[i]] = array[i];
}

// Compacts every row of a row store whose columns are the mapped items:
// stored entries of deleted items are dropped and the others renumbered,
// and the dense copy of the open row is compacted the same way.  Columns at
// or beyond map_len hold no item and are dropped.  Works in place.
void compact_row_store(Env *env, RowStore *store, const int32_t *map, int32_t map_len) {
    if (store == nullptr) return;
    for (int32_t s = 0; s < store->row_count; s++) {
        int32_t len = store->lengths != nullptr ? store->lengths[s] : 0;
        if (len == 0) continue;
        int32_t *index = store->row_index[s];
        double *value = store->row_value[s];
        int32_t kept = 0;
        for (int32_t e = 0; e < len; e++) {
            int32_t c = index[e];
            int32_t nc = c >= 0 && c < map_len ? map[c] : -1;
            if (nc < 0) continue;
            index[kept] = nc;
            value[kept] = value[e];
            kept++;
        }
        store->lengths[s] = kept;
        if (kept == 0) {
            env_free(env, store->row_index[s]);
            env_free(env, store->row_value[s]);
            store->row_index[s] = nullptr;
            store->row_value[s] = nullptr;
        }
    }
    if (store->open_row >= 0 && store->dense != nullptr) {
        int32_t limit = std::min(map_len, store->width);
        int32_t kept = 0;
        for (int32_t c = 0; c < limit; c++) {
            if (map[c] < 0) continue;
            store->dense[map[c]] = store->dense[c];
            kept++;
        }
        for (int32_t c = kept; c < limit; c++) store->dense[c] = store->default_value;
    }
}

// Marks of the pending record follow their items to the new indices, so
// that passes after the deletion (the excluded-set marks) read the right
// ones.
void compact_marks(int32_t *marks, int32_t cap, const int32_t *map, int32_t count) {
    if (marks == nullptr) return;
    compact_array<int32_t>(marks, map, std::min(cap, count), 0);
}

// Whether a tag counts as one (null and empty tags do not).
bool has_tag(const char *tag) {
    return tag != nullptr && tag[0] != '\0';
}

// The tag an item will carry when the deletion runs: a pending tag
// replaces the stored one.
const char *tag_at_delete(char **stored, char **pending_tags, const int32_t *marks,
                          int32_t mark_bit, int32_t cap, int32_t i) {
    if (marks != nullptr && pending_tags != nullptr && i < cap && (marks[i] & mark_bit))
        return pending_tags[i];
    return stored != nullptr ? stored[i] : nullptr;
}

void delete_rows_now(UpdateContext *uc) {
    Model *model = uc->model;
    ModelData *d = uc->data;
    PendingUpdate *p = uc->pending;
    Env *env = uc->env;
    const int32_t *map = uc->row_map;
    const int32_t m = d->num_constrs;
    const int32_t n = d->num_vars;
    model_data_drop_relax_rows(env, d);

    if (d->excluded_rows != nullptr) d->excluded_rows->cache_valid = 0;
    if (d->names.constr_index != nullptr) string_table_free(env, &d->names.constr_index);

    // Per-row arrays of the model data and of the model.
    compact_array_keep_tail(d->lin.rhs, map, m);
    compact_array_keep_tail(d->lin.sense, map, m);
    compact_array<char *>(d->names.constr_name, map, m, nullptr);
    compact_array<char *>(d->names.ctag, map, m, nullptr);
    compact_array<int32_t>(model->elem_attrs.lazy, map, m, 0);
    compact_array<int32_t>(model->elem_attrs.iis_constr_force, map, m, -1);
    int32_t survivors = 0;
    for (int32_t i = 0; i < m; i++)
        if (map[i] >= 0) survivors++;
    d->num_constrs = survivors;

    // Excluded row set: members renumbered in list order, deleted ones
    // dropped, positions set again.
    if (ExcludedRowSet *set = d->excluded_rows) {
        int32_t kept = 0;
        for (int32_t k = 0; k < set->count; k++) {
            int32_t row = set->rows[k];
            int32_t nr = row < m ? map[row] : -1;
            if (nr >= 0) set->rows[kept++] = nr;
        }
        set->count = kept;
        if (set->position != nullptr) {
            for (int32_t i = 0; i < m; i++) set->position[i] = -1;
            for (int32_t k = 0; k < kept; k++) set->position[set->rows[k]] = k;
        }
    }

    // Matrix: columns packed in order, entries of deleted rows dropped.
    int64_t pos = 0;
    for (int32_t j = 0; j < n; j++) {
        int64_t beg = d->matrix.col_beg[j];
        int64_t end = beg + d->matrix.col_len[j];
        d->matrix.col_beg[j] = pos;
        for (int64_t e = beg; e < end; e++) {
            int32_t nr = map[d->matrix.row_ind[e]];
            if (nr < 0) continue;
            d->matrix.row_ind[pos] = nr;
            d->matrix.coef[pos] = d->matrix.coef[e];
            pos++;
        }
        d->matrix.col_len[j] = int32_t(pos - d->matrix.col_beg[j]);
    }
    d->matrix.col_beg[n] = pos;
    model->updates.work += double(d->num_nzs);
    d->num_nzs = pos;

    // Added variables still waiting in the pending record.
    if (PendingCols *cols = p->cols; cols != nullptr && cols->num_cols > 0) {
        int64_t at = 0;
        for (int32_t j = 0; j < cols->num_cols; j++) {
            int64_t beg = cols->beg[j];
            int64_t end = cols->beg[j + 1];
            cols->beg[j] = at;
            for (int64_t e = beg; e < end; e++) {
                int32_t row = cols->ind[e];
                int32_t nr = row >= 0 && row < uc->constrs_after_add ? map[row] : -1;
                if (nr < 0) continue;
                cols->ind[at] = nr;
                cols->val[at] = cols->val[e];
                at++;
            }
        }
        cols->beg[cols->num_cols] = at;
        cols->num_nz = at;
    }

    if (d->num_scenarios > 0) compact_row_store(env, d->scen.rhs, map, m);
    compact_marks(p->row_marks, p->row_cap, map, m);
}

// Piecewise-linear objective points of the surviving variables.
int64_t pwl_points_kept(const ModelData *d, const int32_t *map, int32_t n) {
    if (d->num_pwl_obj_vars <= 0 || d->pwl.npts == nullptr) return 0;
    int64_t total = 0;
    for (int32_t j = 0; j < n; j++)
        if (map[j] >= 0) total += d->pwl.npts[j];
    return total;
}

void delete_pwl_now(UpdateContext *uc, int32_t n, int32_t survivors) {
    ModelData *d = uc->data;
    const int32_t *map = uc->var_map;
    if (d->num_pwl_obj_vars <= 0) return;
    if (n == 0 || d->pwl.npts == nullptr || d->pwl.beg == nullptr) {
        pwl_free_model_data(uc->env, d);
        return;
    }
    int32_t pos = 0;
    int32_t with_points = 0;
    for (int32_t j = 0; j < n; j++) {
        int32_t nj = map[j];
        if (nj < 0) continue;
        int32_t beg = d->pwl.beg[j];
        int32_t count = d->pwl.npts[j];
        if (count > 0 && beg != pos) {
            std::memmove(d->pwl.x + pos, d->pwl.x + beg, size_t(count) * sizeof(double));
            std::memmove(d->pwl.y + pos, d->pwl.y + beg, size_t(count) * sizeof(double));
        }
        d->pwl.beg[nj] = pos;
        d->pwl.npts[nj] = count;
        if (count > 0) with_points++;
        pos += count;
    }
    for (int32_t j = survivors; j < n; j++) {
        d->pwl.beg[j] = 0;
        d->pwl.npts[j] = 0;
    }
    if (pos == 0) {
        pwl_free_model_data(uc->env, d);
        return;
    }
    d->num_pwl_obj_vars = with_points;
}

void delete_q_objective_now(UpdateContext *uc, int32_t n) {
    ModelData *d = uc->data;
    const int32_t *map = uc->var_map;
    int32_t kept = 0;
    for (int32_t t = 0; t < d->num_qnzs; t++) {
        int32_t r = d->quad.q_row[t];
        int32_t c = d->quad.q_col[t];
        int32_t nr = r >= 0 && r < n ? map[r] : -1;
        int32_t nc = c >= 0 && c < n ? map[c] : -1;
        if (nr < 0 || nc < 0) continue;
        d->quad.q_row[kept] = nr;
        d->quad.q_col[kept] = nc;
        d->quad.q_val[kept] = d->quad.q_val[t];
        kept++;
    }
    uc->model->updates.work += d->num_qnzs;
    d->num_qnzs = kept;
    d->nonconvex_flag = 0;
}

void delete_cols_now(UpdateContext *uc) {
    Model *model = uc->model;
    ModelData *d = uc->data;
    PendingUpdate *p = uc->pending;
    Env *env = uc->env;
    const int32_t *map = uc->var_map;
    const int32_t n = d->num_vars;
    model_data_drop_relax_rows(env, d);

    if (d->names.var_index != nullptr) string_table_free(env, &d->names.var_index);

    // Per-variable arrays and the columns, in one pass.
    int64_t pos = 0;
    int32_t survivors = 0;
    for (int32_t j = 0; j < n; j++) {
        int32_t nj = map[j];
        if (nj < 0) continue;
        d->lin.lb[nj] = d->lin.lb[j];
        d->lin.ub[nj] = d->lin.ub[j];
        d->lin.obj[nj] = d->lin.obj[j];
        if (d->names.var_name != nullptr) d->names.var_name[nj] = d->names.var_name[j];
        if (d->lin.vtype != nullptr) d->lin.vtype[nj] = d->lin.vtype[j];
        d->lin.inf_flags[nj] = d->lin.inf_flags[j];
        if (d->names.vtag != nullptr) d->names.vtag[nj] = d->names.vtag[j];
        int64_t beg = d->matrix.col_beg[j];
        int32_t len = d->matrix.col_len[j];
        if (beg != pos) {
            std::memmove(d->matrix.row_ind + pos, d->matrix.row_ind + beg,
                         size_t(len) * sizeof(int32_t));
            std::memmove(d->matrix.coef + pos, d->matrix.coef + beg, size_t(len) * sizeof(double));
        }
        d->matrix.col_beg[nj] = pos;
        d->matrix.col_len[nj] = len;
        pos += len;
        survivors++;
    }
    for (int32_t j = survivors; j < n; j++) {
        if (d->names.var_name != nullptr) d->names.var_name[j] = nullptr;
        if (d->names.vtag != nullptr) d->names.vtag[j] = nullptr;
    }
    d->num_vars = survivors;
    d->matrix.col_beg[survivors] = pos;
    d->num_nzs = pos;
    model->updates.work += n;

    // Scenario vectors (the objective rows follow in
    // update_renumber_multiobj_commit).
    if (d->num_scenarios > 0) {
        compact_row_store(env, d->scen.lb, map, n);
        compact_row_store(env, d->scen.ub, map, n);
        compact_row_store(env, d->scen.obj, map, n);
    }

    // MIP starts and the other per-variable values of the model.
    if (model->mip_starts.x != nullptr) {
        for (int32_t s = 0; s < model->mip_starts.count; s++)
            compact_array<double>(model->mip_starts.x[s], map, n, MODEL_UNDEFINED);
    }
    compact_array<int32_t>(model->elem_attrs.branch_priority, map, n, 0);
    compact_array<double>(model->elem_attrs.var_hint_val, map, n, MODEL_UNDEFINED);
    compact_array<int32_t>(model->elem_attrs.var_hint_pri, map, n, 0);
    compact_array<int32_t>(model->elem_attrs.partition, map, n, -1);
    compact_array<int32_t>(model->elem_attrs.pool_ignore, map, n, 0);
    compact_array<int32_t>(model->elem_attrs.iis_lb_force, map, n, -1);
    compact_array<int32_t>(model->elem_attrs.iis_ub_force, map, n, -1);

    delete_pwl_now(uc, n, survivors);
    delete_q_objective_now(uc, n);
    compact_marks(p->col_marks, p->col_cap, map, n);
}

}  // namespace

int update_delete_rows_prepare(UpdateContext *uc) {
    if (uc->row_map == nullptr) return 0;
    const ModelData *d = uc->data;
    const PendingUpdate *p = uc->pending;
    for (int32_t i = 0; i < uc->constrs_after_add; i++) {
        if (uc->row_map[i] >= 0 || i >= d->num_constrs) continue;
        if (has_tag(tag_at_delete(d->names.ctag, p->new_ctag, p->row_marks, ROW_MARK_TAG,
                                  p->row_cap, i)))
            uc->dead_tags_deleted++;
    }
    return 0;
}

void update_delete_rows_commit(UpdateContext *uc) {
    if (uc->row_map == nullptr) return;
    delete_rows_now(uc);
    uc->final_constrs = uc->data->num_constrs;
    update_write_slacks(uc->data, uc->env->pv.KEST_PAR_INFBOUND);
}

int update_delete_cols_prepare(UpdateContext *uc) {
    if (uc->var_map == nullptr) return 0;
    const ModelData *d = uc->data;
    const PendingUpdate *p = uc->pending;
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (uc->var_map[j] >= 0) continue;
        if (has_tag(tag_at_delete(d->names.vtag, p->new_vtag, p->col_marks, COL_MARK_TAG,
                                  p->col_cap, j)))
            uc->dead_tags_deleted++;
    }
    if (pwl_points_kept(d, uc->var_map, d->num_vars) > DELETE_PWL_POINT_LIMIT)
        return ERR_EXCEED_2B_NONZEROS;

    // Every kind that refers to variables checks, before anything changes,
    // that none of its items would refer to a deleted variable.
    KSM_TRY(update_renumber_sos_prepare(uc));
    // The general constraints and the nonlinear expressions are renumbered
    // here already, in the pass that tests them; update_delete_cols_undo
    // takes that back when a later step fails, through the inverse map
    // made first.
    const int32_t kept = std::max(uc->final_vars, 1);
    uc->var_unmap = static_cast<int32_t *>(env_malloc(uc->env, size_t(kept) * sizeof(int32_t)));
    if (uc->var_unmap == nullptr) return ERR_OUT_OF_MEMORY;
    uc->var_unmap[0] = 0;
    for (int32_t j = 0; j < uc->vars_after_add; j++)
        if (uc->var_map[j] >= 0) uc->var_unmap[uc->var_map[j]] = j;
    KSM_TRY(update_renumber_genconstrs_prepare(uc));
    KSM_TRY(nl_renumber_prepare(uc->model, uc->var_map, uc->var_unmap));
    uc->nl_renumbered = 1;
    KSM_TRY(nlfunc_renumber_check(uc->model, uc->var_map));
    KSM_TRY(update_renumber_qconstrs_prepare(uc));
    KSM_TRY(update_renumber_bilinear_prepare(uc));
    KSM_TRY(update_renumber_cones_prepare(uc));
    return update_renumber_multiobj_prepare(uc);
}

void update_delete_cols_commit(UpdateContext *uc) {
    if (uc->var_map == nullptr) return;
    Model *model = uc->model;
    ModelData *d = uc->data;

    delete_cols_now(uc);
    update_renumber_sos_commit(uc);
    update_renumber_genconstrs_commit(uc);
    // The nonlinear expressions were renumbered by the prepare step; the
    // checks there make sure the function constraints cannot refuse.
    uc->nl_renumbered = 0;
    (void)nlfunc_renumber(model, uc->var_map);
    update_renumber_qconstrs_commit(uc);
    update_renumber_bilinear_commit(uc);
    update_renumber_cones_commit(uc);
    update_renumber_multiobj_commit(uc);
    uc->final_vars = d->num_vars;

    update_write_slacks(uc->data, uc->env->pv.KEST_PAR_INFBOUND);
}

void update_delete_cols_undo(UpdateContext *uc) {
    if (uc->nl_renumbered) nl_renumber_undo(uc->model, uc->var_unmap);
    uc->nl_renumbered = 0;
    update_renumber_genconstrs_undo(uc);
}
