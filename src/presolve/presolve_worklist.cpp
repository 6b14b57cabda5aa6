// The change tracker's record, its growth, its list sets and its release.
#include "presolve/presolve_worklist.h"

#include "presolve/presolve_model.h"
#include "runtime/env_array.h"

namespace {

// The marks and the pending list of one kind (rows or columns) of a set.
struct KindArrays {
    uint8_t *&marks;
    int32_t *&pending;
};

KindArrays row_arrays(PresolveWorklistSet &s) { return {s.row_changed, s.pending_rows}; }
KindArrays col_arrays(PresolveWorklistSet &s) { return {s.col_changed, s.pending_cols}; }

// Grows the marks and pending lists of every set to hold count + n
// entries, zeroing the new marks.  A pending list holds every index at
// most once, so it never needs more room than the marks.  The capacity is
// raised only when every set's arrays have grown, so a failure leaves the
// sizes as they were (arrays already grown keep their size).
template <typename Arrays>
int grow_kind(Env *env, PresolveWorklist *wl, Arrays arrays, int32_t &count, int32_t &capacity,
              int32_t n) {
    if (n <= 0) return 0;
    const int64_t need = static_cast<int64_t>(count) + n;
    if (need > INT32_MAX) return ERR_OUT_OF_MEMORY;
    if (need > capacity) {
        int64_t grown = 2 * static_cast<int64_t>(capacity);
        if (grown < need) grown = need;
        if (grown > INT32_MAX) grown = INT32_MAX;
        for (PresolveWorklistSet &s : wl->sets) {
            KindArrays a = arrays(s);
            KSM_TRY(env_array_resize(env, a.pending, grown));
            KSM_TRY(env_array_resize(env, a.marks, grown));
        }
        capacity = static_cast<int32_t>(grown);
    }
    for (PresolveWorklistSet &s : wl->sets) {
        KindArrays a = arrays(s);
        for (int64_t i = count; i < need; i++) a.marks[i] = 0;
    }
    count = static_cast<int32_t>(need);
    return 0;
}

PresolveWorklistSet &current_set(PresolveWorklist *wl) { return wl->sets[wl->current]; }

void queue_row(PresolveWorklistSet &s, int32_t row) {
    if (s.row_changed[row] != 0) return;
    s.row_changed[row] = 1;
    s.pending_rows[s.num_pending_rows++] = row;
}

bool arrays_current(const PresolveModel *pm) {
    return pm->array_mode != 0 && pm->arr_row_start != nullptr && pm->arr_col_start != nullptr;
}

// Calls visit(row) for every live row of the column's entries.
template <typename Visit>
void for_col_rows(const PresolveModel *pm, int32_t column, Visit visit) {
    if (arrays_current(pm)) {
        const int64_t begin = pm->arr_col_start[column];
        const int64_t end = begin + (pm->arr_col_len[column] > 0 ? pm->arr_col_len[column] : 0);
        for (int64_t k = begin; k < end; k++)
            if (pm->row_len[pm->arr_col_row[k]] >= 0) visit(pm->arr_col_row[k]);
        return;
    }
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col)
        if (e->column >= 0 && pm->row_len[e->row] >= 0) visit(e->row);
}

}  // namespace

int presolve_worklist_create(Env *env, PresolveModel *pm) {
    PresolveWorklist *wl =
        static_cast<PresolveWorklist *>(env_calloc(env, 1, sizeof(PresolveWorklist)));
    if (wl == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    KSM_TRY_GOTO(presolve_worklist_add_rows(wl, env, pm->num_rows));
    KSM_TRY_GOTO(presolve_worklist_add_cols(wl, env, pm->num_cols));
    pm->worklist = wl;
    return 0;

cleanup:
    presolve_worklist_free(&wl, env);
    return rc;
}

void presolve_worklist_free(PresolveWorklist **handle, Env *env) {
    if (handle == nullptr || *handle == nullptr) return;
    PresolveWorklist *wl = *handle;
    for (PresolveWorklistSet &s : wl->sets) {
        env_free(env, s.row_changed);
        env_free(env, s.col_changed);
        env_free(env, s.pending_rows);
        env_free(env, s.pending_cols);
    }
    env_free(env, wl);
    *handle = nullptr;
}

int presolve_worklist_add_rows(PresolveWorklist *wl, Env *env, int32_t n) {
    return grow_kind(env, wl, row_arrays, wl->num_rows, wl->row_capacity, n);
}

int presolve_worklist_add_cols(PresolveWorklist *wl, Env *env, int32_t n) {
    return grow_kind(env, wl, col_arrays, wl->num_cols, wl->col_capacity, n);
}

int presolve_worklist_get_set(const PresolveWorklist *wl) { return wl->current; }

void presolve_worklist_select_set(PresolveWorklist *wl, int set) {
    if (set >= 0 && set < PRESOLVE_WORKLIST_SETS) wl->current = set;
}

void presolve_mark_col(PresolveWorklist *wl, int32_t column) {
    for (PresolveWorklistSet &s : wl->sets) {
        if (s.col_changed[column] != 0) continue;
        s.col_changed[column] = 1;
        s.pending_cols[s.num_pending_cols++] = column;
    }
}

void presolve_mark_row(PresolveWorklist *wl, int32_t row) {
    for (PresolveWorklistSet &s : wl->sets) queue_row(s, row);
}

void presolve_mark_row_cols(PresolveWorklist *wl, const PresolveModel *pm, int32_t row) {
    if (arrays_current(pm)) {
        const int64_t begin = pm->arr_row_start[row];
        const int64_t end = begin + (pm->arr_row_len[row] > 0 ? pm->arr_row_len[row] : 0);
        for (int64_t k = begin; k < end; k++)
            if (pm->col_len[pm->arr_row_col[k]] >= 0) presolve_mark_col(wl, pm->arr_row_col[k]);
        return;
    }
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) presolve_mark_col(wl, e->column);
}

void presolve_mark_col_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t column) {
    for_col_rows(pm, column, [&](int32_t row) { presolve_mark_row(wl, row); });
}

void presolve_pending_cols(PresolveWorklist *wl, int32_t *count, int32_t **list) {
    PresolveWorklistSet &s = current_set(wl);
    *count = s.num_pending_cols;
    *list = s.pending_cols;
}

void presolve_pending_rows(PresolveWorklist *wl, int32_t *count, int32_t **list) {
    PresolveWorklistSet &s = current_set(wl);
    *count = s.num_pending_rows;
    *list = s.pending_rows;
}

void presolve_take_pending_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t *count,
                                int32_t **list) {
    PresolveWorklistSet &s = current_set(wl);
    // Removed rows leave the list (their marks stay, so that they are not
    // queued again).
    int32_t kept = 0;
    for (int32_t k = 0; k < s.num_pending_rows; k++) {
        const int32_t r = s.pending_rows[k];
        if (pm->row_len[r] >= 0) s.pending_rows[kept++] = r;
    }
    s.num_pending_rows = kept;
    if (5 * int64_t(s.num_pending_cols) < pm->num_cols &&
        4 * int64_t(s.num_pending_rows) < pm->num_rows) {
        // Only into the current set: the other sets saw the columns change
        // and take their rows when they are read.
        for (int32_t k = 0; k < s.num_pending_cols; k++)
            for_col_rows(pm, s.pending_cols[k], [&](int32_t row) { queue_row(s, row); });
    }
    presolve_pending_rows(wl, count, list);
}

void presolve_reset_pending(PresolveWorklist *wl, const PresolveModel *pm) {
    (void)pm;
    PresolveWorklistSet &s = current_set(wl);
    for (int32_t k = 0; k < s.num_pending_rows; k++) s.row_changed[s.pending_rows[k]] = 0;
    for (int32_t k = 0; k < s.num_pending_cols; k++) s.col_changed[s.pending_cols[k]] = 0;
    s.num_pending_rows = 0;
    s.num_pending_cols = 0;
}
