// Per-element changes at update: right-hand sides, senses, the objective
// sense, objective coefficients and constant, variable types, bounds, the
// per-element attribute arrays of the model, MIP starts and the excluded
// row set marks.  Each applier copies the marked pending values into the
// model data in its stored form (objective times ModelSense, rows of sense
// '>' negated, reflected columns negated, scaled bounds divided by the
// column scale).
//
// Every applier is a prepare step, which may fail but changes nothing the
// model reports, and a commit step, which cannot fail.  Arrays that a commit
// needs are made in the prepare step: a per-element attribute array full of
// its unset value reads exactly like an absent one, so it is installed at
// once and follows later capacity growth like any other; other reservations
// wait in the update's ChangeReservations.
#include <algorithm>
#include <cstring>

#include "model/change_attrs.h"
#include "model/excluded_rows.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/pending.h"
#include "model/update.h"
#include "model/update_changes.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"

namespace {

// Row marks to scan: the armed marks of the rows the model data holds now.
int32_t row_scan_count(const UpdateContext *uc) {
    const PendingUpdate *p = uc->pending;
    if (p == nullptr || !(p->flags & PENDING_ROW_MARKS_ARMED) || p->row_marks == nullptr)
        return 0;
    return std::min(uc->data->num_constrs, p->row_cap);
}

int32_t col_scan_count(const UpdateContext *uc) {
    const PendingUpdate *p = uc->pending;
    if (p == nullptr || !(p->flags & PENDING_COL_MARKS_ARMED) || p->col_marks == nullptr)
        return 0;
    return std::min(uc->data->num_vars, p->col_cap);
}

// A variable stored as its negation (reflected column, see model.h).
inline bool col_reflected(const ModelData *d, int32_t j) {
    return d->cols_flipped != 0 && d->lin.inf_flags != nullptr &&
           d->lin.inf_flags[j] == INF_FLAG_LOWER;
}

void excluded_rows_mark_stale(ModelData *d) {
    if (d->excluded_rows != nullptr) d->excluded_rows->cache_valid = 0;
}

// Makes a per-element array of n entries filled with `unset` when absent.
template <typename T>
int attr_array_ensure(Env *env, T *&array, int32_t n, T unset) {
    if (array != nullptr) return 0;
    size_t count = n > 0 ? size_t(n) : 1;
    T *made = static_cast<T *>(env_malloc(env, count * sizeof(T)));
    if (made == nullptr) return ERR_OUT_OF_MEMORY;
    for (size_t i = 0; i < count; i++) made[i] = unset;
    array = made;
    return 0;
}

}  // namespace

ChangeReservations *update_change_reservations(UpdateContext *uc) {
    if (uc->changes == nullptr)
        uc->changes =
            static_cast<ChangeReservations *>(env_calloc(uc->env, 1, sizeof(ChangeReservations)));
    return uc->changes;
}

void update_release_changes(UpdateContext *uc) {
    ChangeReservations *r = uc->changes;
    if (r == nullptr) return;
    Env *env = uc->env;
    env_free(env, r->objn_index);
    env_free(env, r->objn_value);
    if (r->start_list != nullptr) {
        for (int32_t i = r->start_first_new; i < r->start_count; i++)
            env_free(env, r->start_list[i]);
        env_free(env, r->start_list);
    }
    env_free(env, r->coef_position);
    env_free(env, r->coef_bucket_beg);
    env_free(env, r->coef_bucket);
    env_free(env, r->coef_slot);
    env_free(env, r->coef_scratch);
    env_free(env, r->coef_insert);
    env_free(env, r->new_row_ind);
    env_free(env, r->new_coef);
    env_free(env, r);
    uc->changes = nullptr;
}

// ---- Right-hand sides and senses ----

int update_apply_rhs_prepare(UpdateContext *) {
    return 0;
}

void update_apply_rhs_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    const PendingUpdate *p = uc->pending;
    int32_t m = row_scan_count(uc);
    for (int32_t r = 0; r < m; r++) {
        if (!(p->row_marks[r] & ROW_MARK_RHS)) continue;
        double v = p->new_rhs[r];
        d->lin.rhs[r] = d->lin.sense[r] == '>' ? -v : v;
    }
    uc->model->updates.work += d->num_constrs;
    excluded_rows_mark_stale(d);
}

int update_apply_senses_prepare(UpdateContext *) {
    return 0;
}

namespace {

// A row whose pending sense change moves it into or out of the negated
// form of '>' rows.
inline bool sense_flips(const ModelData *d, const PendingUpdate *p, int32_t m, int32_t r) {
    return r >= 0 && r < m && (p->row_marks[r] & ROW_MARK_SENSE) &&
           ((d->lin.sense[r] == '>') != (p->new_sense[r] == '>'));
}

}  // namespace

void update_apply_senses_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    const PendingUpdate *p = uc->pending;
    Model *model = uc->model;
    int32_t m = row_scan_count(uc);
    bool any_flip = false;
    for (int32_t r = 0; r < m && !any_flip; r++) any_flip = sense_flips(d, p, m, r);
    model->updates.work += d->num_constrs;
    if (any_flip) {
        // The matrix entries of flipped rows change sign while the old
        // senses still tell which rows flip.
        for (int32_t j = 0; j < d->num_vars; j++) {
            int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
            for (int64_t e = d->matrix.col_beg[j]; e < end; e++)
                if (sense_flips(d, p, m, d->matrix.row_ind[e]))
                    d->matrix.coef[e] = -d->matrix.coef[e];
        }
        model->updates.work += double(d->num_nzs);
    }
    for (int32_t r = 0; r < m; r++) {
        if (!(p->row_marks[r] & ROW_MARK_SENSE)) continue;
        if (sense_flips(d, p, m, r)) d->lin.rhs[r] = -d->lin.rhs[r];
        d->lin.sense[r] = p->new_sense[r];
    }
    if (any_flip) excluded_rows_mark_stale(d);
}

// ---- Objective ----

int update_flip_model_sense_prepare(UpdateContext *) {
    return 0;
}

void update_flip_model_sense_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    int32_t wanted = uc->pending->new_model_sense;
    if (wanted == 0 || wanted == d->model_sense) return;
    d->model_sense = -d->model_sense;
    // Only the user's constant turns: the constant of the piecewise-linear
    // terms stays until the piecewise-linear step, which a changed sense
    // always runs, replaces it by the one of the new sense.
    double user = d->lin.obj_con - d->pwl.obj_con;
    if (user != 0.0) d->lin.obj_con = -user + d->pwl.obj_con;
    for (int32_t j = 0; j < d->num_vars; j++) d->lin.obj[j] = -d->lin.obj[j];
    for (int32_t k = 0; k < d->num_qnzs; k++) d->quad.q_val[k] = -d->quad.q_val[k];
    uc->model->updates.work += double(d->num_vars) + double(d->num_qnzs);
}

namespace {

// The user's coefficient of objective 0 for variable j once the Obj changes
// are applied: the pending value of a marked variable, else the current one.
double objective_after_change(const UpdateContext *uc, int32_t j) {
    const ModelData *d = uc->data;
    const PendingUpdate *p = uc->pending;
    bool marked = (p->flags & PENDING_COL_MARKS_ARMED) && p->col_marks != nullptr &&
                  j < p->col_cap && (p->col_marks[j] & COL_MARK_OBJ);
    if (marked) return p->new_obj[j];
    double c = d->lin.obj[j] * d->model_sense;
    return col_reflected(d, j) ? -c : c;
}

}  // namespace

// With objectives defined through the multi-objective interface, objective
// 0 of the store follows Obj.  Its new row is built here, so that the
// commit only swaps it in.
int update_apply_obj_prepare(UpdateContext *uc) {
    ModelData *d = uc->data;
    RowStore *store = d->objn.rows;
    if (d->num_obj <= 0 || store == nullptr || store->row_count < 1) return 0;
    Env *env = uc->env;
    ChangeReservations *r = update_change_reservations(uc);
    if (r == nullptr) return ERR_OUT_OF_MEMORY;
    // Pending edits of an open row are written back now, so that the commit
    // can replace row 0 without touching the store's working copy.
    KSM_TRY(row_store_flush(env, store));
    int32_t n = std::min(d->num_vars, store->width);
    double dflt = store->default_value;
    int32_t len = 0;
    for (int32_t j = 0; j < n; j++)
        if (objective_after_change(uc, j) != dflt) len++;
    size_t slots = len > 0 ? size_t(len) : 1;
    r->objn_index = static_cast<int32_t *>(env_malloc(env, slots * sizeof(int32_t)));
    r->objn_value = static_cast<double *>(env_malloc(env, slots * sizeof(double)));
    if (r->objn_index == nullptr || r->objn_value == nullptr) return ERR_OUT_OF_MEMORY;
    int32_t k = 0;
    for (int32_t j = 0; j < n; j++) {
        double c = objective_after_change(uc, j);
        if (c == dflt) continue;
        r->objn_index[k] = j;
        r->objn_value[k] = c;
        k++;
    }
    r->objn_len = len;
    r->objn_ready = 1;
    uc->model->updates.work += n;
    return 0;
}

void update_apply_obj_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    const PendingUpdate *p = uc->pending;
    int32_t n = col_scan_count(uc);
    for (int32_t j = 0; j < n; j++) {
        if (!(p->col_marks[j] & COL_MARK_OBJ)) continue;
        double c = p->new_obj[j] * d->model_sense;
        d->lin.obj[j] = col_reflected(d, j) ? -c : c;
    }
    uc->model->updates.work += d->num_vars;

    ChangeReservations *r = uc->changes;
    if (r == nullptr || !r->objn_ready) return;
    RowStore *store = d->objn.rows;
    Env *env = uc->env;
    env_free(env, store->row_index[0]);
    env_free(env, store->row_value[0]);
    if (r->objn_len > 0) {
        store->row_index[0] = r->objn_index;
        store->row_value[0] = r->objn_value;
    } else {
        store->row_index[0] = nullptr;
        store->row_value[0] = nullptr;
        env_free(env, r->objn_index);
        env_free(env, r->objn_value);
    }
    store->lengths[0] = r->objn_len;
    if (store->open_row == 0) {
        store->open_row = -1;
        store->dirty = 0;
    }
    r->objn_index = nullptr;
    r->objn_value = nullptr;
    r->objn_ready = 0;
}

int update_apply_objcon_prepare(UpdateContext *) {
    return 0;
}

void update_apply_objcon_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    Model *model = uc->model;
    double value = uc->pending->new_obj_con;
    if (value >= PENDING_OBJCON_UNCHANGED) return;
    d->lin.obj_con = value * d->model_sense + d->pwl.obj_con;
    int32_t which = uc->env->pv.ObjNumber;
    if (d->num_obj > 0 && d->objn.con != nullptr && which >= 0 && which < d->num_obj)
        d->objn.con[which] = value;
    if (model->simplex != nullptr)
        model_hooks()->workspace.set_obj_con(model->simplex, d->lin.obj_con);
    if (model->workspace_data != nullptr) model->workspace_data->lin.obj_con = d->lin.obj_con;
}

// ---- Variable types and bounds ----

// A model data without a type array holds only continuous variables; the
// array made for the changes says so for every slot.
int update_apply_vtypes_prepare(UpdateContext *uc) {
    ModelData *d = uc->data;
    return attr_array_ensure<char>(uc->env, d->lin.vtype, std::max(d->cap.cols, uc->vars_after_add),
                                   'C');
}

void update_apply_vtypes_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    const PendingUpdate *p = uc->pending;
    int32_t n = col_scan_count(uc);
    for (int32_t j = 0; j < n; j++)
        if (p->col_marks[j] & COL_MARK_VTYPE) d->lin.vtype[j] = p->new_vtype[j];
    uc->model->updates.work += d->num_vars;
}

int update_apply_bounds_prepare(UpdateContext *) {
    return 0;
}

namespace {

// Swaps and negates the bounds of variable j (the reflection of a column).
inline void bounds_reflect(ModelData *d, int32_t j) {
    double lower = d->lin.lb[j];
    d->lin.lb[j] = -d->lin.ub[j];
    d->lin.ub[j] = -lower;
}

// Writes one bound change of variable j (lower when `lower_side`) in stored
// form and keeps the column's reflection in step with its infinite flags.
void bound_store(ModelData *d, int32_t j, bool lower_side, double t, double inf) {
    double v = t;
    if (d->scaling.col_scale != nullptr && t < MODEL_INF_BOUND && t > -MODEL_INF_BOUND)
        v = t / d->scaling.col_scale[j];
    bool was_reflected = col_reflected(d, j);
    if (was_reflected) bounds_reflect(d, j);
    uint8_t flags = d->lin.inf_flags[j];
    if (lower_side) {
        flags = t <= -inf ? uint8_t(flags | INF_FLAG_LOWER) : uint8_t(flags & INF_FLAG_UPPER);
        d->lin.lb[j] = v;
    } else {
        flags = t >= inf ? uint8_t(flags | INF_FLAG_UPPER) : uint8_t(flags & INF_FLAG_LOWER);
        d->lin.ub[j] = v;
    }
    d->lin.inf_flags[j] = flags;
    bool reflected = col_reflected(d, j);
    if (reflected) bounds_reflect(d, j);
    if (reflected != was_reflected) {
        d->cols_flipped = 1;
        d->lin.obj[j] = -d->lin.obj[j];
        int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t e = d->matrix.col_beg[j]; e < end; e++) d->matrix.coef[e] = -d->matrix.coef[e];
    }
}

// The copy of the model data kept with a simplex workspace, and the
// workspace itself, follow every bound change.
void bound_copy_to_workspace(Model *model, int32_t j) {
    const ModelData *d = model->data;
    ModelData *aux = model->workspace_data;
    if (aux != nullptr && j < aux->num_vars) {
        aux->lin.lb[j] = d->lin.lb[j];
        aux->lin.ub[j] = d->lin.ub[j];
        if (aux->lin.inf_flags != nullptr) aux->lin.inf_flags[j] = d->lin.inf_flags[j];
    }
    if (model->simplex != nullptr)
        model_hooks()->workspace.copy_bounds(model->simplex, j, d->lin.lb[j], d->lin.ub[j]);
}

}  // namespace

void update_apply_bounds_commit(UpdateContext *uc) {
    PendingBounds *b = uc->pending->bounds;
    if (b == nullptr) return;
    Model *model = uc->model;
    ModelData *d = uc->data;
    const double inf = uc->env->pv.KEST_PAR_INFBOUND;
    bool to_workspace = model->workspace_data != nullptr;
    for (int32_t i = 0; i < b->num_lower; i++) {
        int32_t j = b->lower_list[i];
        if (j < d->num_vars) {
            bound_store(d, j, true, b->new_lb[j], inf);
            if (to_workspace) bound_copy_to_workspace(model, j);
        }
        b->new_lb[j] = PENDING_LB_UNCHANGED;
    }
    for (int32_t i = 0; i < b->num_upper; i++) {
        int32_t j = b->upper_list[i];
        if (j < d->num_vars) {
            bound_store(d, j, false, b->new_ub[j], inf);
            if (to_workspace) bound_copy_to_workspace(model, j);
        }
        b->new_ub[j] = PENDING_UB_UNCHANGED;
    }
    b->num_lower = 0;
    b->num_upper = 0;
}

// ---- Per-element attributes and MIP starts ----

namespace {

struct IntColAttr {
    int32_t bit;
    int32_t *PendingUpdate::*pending;
    int32_t *ElementAttrs::*applied;
    int32_t unset;
    int32_t ChangeCensus::*changes;
};

// The integer per-variable attributes, in the order the update applies
// them (VarHintVal and the MIP starts go between BranchPriority and
// VarHintPri, Lazy after BranchPriority).
const IntColAttr BRANCH_PRIORITY = {COL_MARK_BRANCH_PRIORITY,
                                    &PendingUpdate::new_branch_priority, &ElementAttrs::branch_priority,
                                    ATTR_UNSET_BRANCH_PRIORITY,
                                    &ChangeCensus::branch_priority_changes};
const IntColAttr LATER_INT_ATTRS[] = {
    {COL_MARK_HINT_PRI, &PendingUpdate::new_hint_pri, &ElementAttrs::var_hint_pri, ATTR_UNSET_HINT_PRI,
     &ChangeCensus::hint_pri_changes},
    {COL_MARK_PARTITION, &PendingUpdate::new_partition, &ElementAttrs::partition, ATTR_UNSET_PARTITION,
     &ChangeCensus::partition_changes},
    {COL_MARK_POOL_IGNORE, &PendingUpdate::new_pool_ignore, &ElementAttrs::pool_ignore,
     ATTR_UNSET_POOL_IGNORE, &ChangeCensus::pool_ignore_changes},
    {COL_MARK_IIS_LB_FORCE, &PendingUpdate::new_iis_lb_force, &ElementAttrs::iis_lb_force,
     ATTR_UNSET_IIS_FORCE, &ChangeCensus::iis_lb_force_changes},
    {COL_MARK_IIS_UB_FORCE, &PendingUpdate::new_iis_ub_force, &ElementAttrs::iis_ub_force,
     ATTR_UNSET_IIS_FORCE, &ChangeCensus::iis_ub_force_changes},
};

bool lazy_applies(const UpdateContext *uc) {
    return uc->census.lazy_changes > 0 && !uc->drop_row_attrs;
}

bool iis_constr_force_applies(const UpdateContext *uc) {
    return uc->census.iis_constr_force_changes > 0 && !uc->drop_row_attrs;
}

// Variables and constraints the per-element attribute commits see: every
// addition of this update is applied by then.
int32_t cols_at_attrs(const UpdateContext *uc) {
    return std::max(uc->data->num_vars, uc->vars_after_add);
}

int32_t rows_at_attrs(const UpdateContext *uc) {
    return std::max(uc->data->num_constrs, uc->constrs_after_add);
}

int int_col_attr_prepare(UpdateContext *uc, const IntColAttr &a) {
    if (uc->census.*(a.changes) <= 0) return 0;
    int32_t n = std::max(uc->data->cap.cols, cols_at_attrs(uc));
    return attr_array_ensure<int32_t>(uc->env, uc->model->elem_attrs.*(a.applied), n, a.unset);
}

// array[j] := the pending value of every variable carrying `bit`.
template <typename T>
void col_attr_commit(UpdateContext *uc, int32_t bit, T *array, const T *values) {
    const PendingUpdate *p = uc->pending;
    int32_t n = col_scan_count(uc);
    for (int32_t j = 0; j < n; j++)
        if (p->col_marks[j] & bit) array[j] = values[j];
    uc->model->updates.work += uc->data->num_vars;
}

template <typename T>
void row_attr_commit(UpdateContext *uc, int32_t bit, T *array, const T *values) {
    const PendingUpdate *p = uc->pending;
    int32_t m = row_scan_count(uc);
    for (int32_t r = 0; r < m; r++)
        if (p->row_marks[r] & bit) array[r] = values[r];
    uc->model->updates.work += uc->data->num_constrs;
}

void int_col_attr_commit(UpdateContext *uc, const IntColAttr &a) {
    if (uc->census.*(a.changes) <= 0) return;
    col_attr_commit<int32_t>(uc, a.bit, uc->model->elem_attrs.*(a.applied), uc->pending->*(a.pending));
}

// Grows a pending start vector from `covered` to n entries, the new ones
// "unchanged".
int start_vector_grow(Env *env, double *&vector, int32_t covered, int32_t n) {
    const int32_t from = vector != nullptr ? covered : 0;
    KSM_TRY(env_array_resize(env, vector, n > 0 ? n : 1));
    for (int32_t j = from; j < n; j++) vector[j] = MIP_START_UNCHANGED;
    return 0;
}

int mip_starts_prepare(UpdateContext *uc) {
    MipStartPending *s = uc->pending->mip_starts;
    if (s == nullptr) return 0;
    Env *env = uc->env;
    Model *model = uc->model;
    int32_t v = cols_at_attrs(uc);
    if (s->covered < v) {
        for (int32_t i = 0; i < s->count; i++) {
            if (s->vectors[i] == nullptr) continue;
            KSM_TRY(start_vector_grow(env, s->vectors[i], s->covered, v));
        }
        s->covered = v;
    }
    if (s->count <= model->mip_starts.count) return 0;

    ChangeReservations *r = update_change_reservations(uc);
    if (r == nullptr) return ERR_OUT_OF_MEMORY;
    r->start_list = static_cast<double **>(env_calloc(env, size_t(s->count), sizeof(double *)));
    if (r->start_list == nullptr) return ERR_OUT_OF_MEMORY;
    r->start_first_new = model->mip_starts.count;
    r->start_count = s->count;
    int32_t width = std::max(uc->data->cap.cols, v);
    for (int32_t i = model->mip_starts.count; i < s->count; i++) {
        double *vector =
            static_cast<double *>(env_malloc(env, size_t(width > 0 ? width : 1) * sizeof(double)));
        if (vector == nullptr) return ERR_OUT_OF_MEMORY;
        for (int32_t j = 0; j < width; j++) vector[j] = MIP_START_UNDEFINED;
        r->start_list[i] = vector;
    }
    r->start_ready = 1;
    return 0;
}

void mip_starts_commit(UpdateContext *uc) {
    PendingUpdate *p = uc->pending;
    MipStartPending *s = p->mip_starts;
    if (s == nullptr) return;
    Env *env = uc->env;
    Model *model = uc->model;
    ChangeReservations *r = uc->changes;
    if (r != nullptr && r->start_ready) {
        for (int32_t i = 0; i < model->mip_starts.count; i++) r->start_list[i] = model->mip_starts.x[i];
        env_free(env, model->mip_starts.x);
        model->mip_starts.x = r->start_list;
        r->start_list = nullptr;
        r->start_ready = 0;
    } else {
        for (int32_t i = s->count; i < model->mip_starts.count; i++) {
            env_free(env, model->mip_starts.x[i]);
            model->mip_starts.x[i] = nullptr;
        }
        if (s->count == 0) {
            env_free(env, model->mip_starts.x);
            model->mip_starts.x = nullptr;
        }
    }
    model->mip_starts.count = s->count;
    int32_t v = std::min(uc->data->num_vars, s->covered);
    for (int32_t i = 0; i < s->count; i++) {
        const double *values = s->vectors[i];
        if (values == nullptr) continue;
        double *start = model->mip_starts.x[i];
        for (int32_t j = 0; j < v; j++)
            if (values[j] != MIP_START_UNCHANGED) start[j] = values[j];
        model->updates.work += uc->data->cap.cols;
    }
    pending_mip_starts_free(env, &p->mip_starts);
}

}  // namespace

int update_apply_elem_attrs_prepare(UpdateContext *uc) {
    Env *env = uc->env;
    Model *model = uc->model;
    int32_t n = std::max(uc->data->cap.cols, cols_at_attrs(uc));
    int32_t m = std::max(uc->data->cap.rows, rows_at_attrs(uc));
    KSM_TRY(int_col_attr_prepare(uc, BRANCH_PRIORITY));
    if (lazy_applies(uc))
        KSM_TRY(attr_array_ensure<int32_t>(env, model->elem_attrs.lazy, m, ATTR_UNSET_LAZY));
    KSM_TRY(mip_starts_prepare(uc));
    if (uc->census.hint_val_changes > 0)
        KSM_TRY(attr_array_ensure<double>(env, model->elem_attrs.var_hint_val, n,
                                          ATTR_UNSET_HINT_VAL));
    for (const IntColAttr &a : LATER_INT_ATTRS) KSM_TRY(int_col_attr_prepare(uc, a));
    if (iis_constr_force_applies(uc))
        KSM_TRY(attr_array_ensure<int32_t>(env, model->elem_attrs.iis_constr_force, m,
                                           ATTR_UNSET_IIS_FORCE));
    return 0;
}

void update_apply_elem_attrs_commit(UpdateContext *uc) {
    Model *model = uc->model;
    PendingUpdate *p = uc->pending;
    int_col_attr_commit(uc, BRANCH_PRIORITY);
    if (lazy_applies(uc)) row_attr_commit<int32_t>(uc, ROW_MARK_LAZY, model->elem_attrs.lazy, p->new_lazy);
    mip_starts_commit(uc);
    if (uc->census.hint_val_changes > 0)
        col_attr_commit<double>(uc, COL_MARK_HINT_VAL, model->elem_attrs.var_hint_val, p->new_hint_val);
    for (const IntColAttr &a : LATER_INT_ATTRS) int_col_attr_commit(uc, a);
    if (iis_constr_force_applies(uc))
        row_attr_commit<int32_t>(uc, ROW_MARK_IIS_FORCE, model->elem_attrs.iis_constr_force,
                                 p->new_iis_constr_force);
}

// ---- The excluded row set ----

// The set is made in the prepare step; an empty set reads like no set.
int update_apply_excluded_marks_prepare(UpdateContext *uc) {
    if (uc->data->excluded_rows != nullptr) return 0;
    return excluded_rows_create(uc->env, uc->data);
}

// Runs after the deletions, which carry the marks of surviving rows to
// their new numbers, so the marks are read in the final numbering.
void update_apply_excluded_marks_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    ExcludedRowSet *set = d->excluded_rows;
    const PendingUpdate *p = uc->pending;
    if (set == nullptr) return;
    int32_t m = row_scan_count(uc);
    for (int32_t row = 0; row < m; row++) {
        int32_t mark = p->row_marks[row];
        if ((mark & ROW_MARK_EXCLUDE_ENTER) && set->position[row] < 0) {
            set->rows[set->count] = row;
            set->position[row] = set->count;
            set->count++;
        } else if ((mark & ROW_MARK_EXCLUDE_LEAVE) && set->position[row] >= 0) {
            int32_t at = set->position[row];
            int32_t last = set->rows[set->count - 1];
            set->rows[at] = last;
            set->position[last] = at;
            set->position[row] = -1;
            set->count--;
        }
    }
    set->cache_valid = 0;
}

void excluded_rows_swap_view(ModelData *data) {
    ExcludedRowSet *set = data->excluded_rows;
    if (set == nullptr || set->hide_depth <= 0) return;
    std::swap(data->matrix.col_len, set->alt_col_len);
    std::swap(data->num_nzs, set->alt_num_nzs);
}
