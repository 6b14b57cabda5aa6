// Coefficient changes at update.  KSMXchgcoeffs appends (constraint,
// variable, value) triples to the pending record; the update keeps only the
// last change of each coefficient, makes room in the column-wise matrix for
// new nonzeros and for every row and variable added in the same update, and
// then writes the values: stored entries change in place (an entry that
// becomes smaller than KEST_PAR_ZERO is removed), missing ones are appended
// at the end of their column.
//
// The prepare step does everything that can fail (the dedup, the first
// lookup of the changed entries, the grown capacities and the work arrays
// of the commit); the commit looks the entries up again with those work
// arrays, so that it never depends on what earlier commits did to the
// matrix, and rewrites the matrix in place.  Every writer of the model data
// keeps the columns in index order without overlapping, so columns can be
// packed towards the front and spread towards the back inside the same
// arrays.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/capacity.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/update.h"
#include "model/update_changes.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

// Extra room the matrix and the capacities get when they have to grow.
constexpr int64_t MATRIX_SLACK = 1024;
constexpr int32_t DIMENSION_SLACK = 256;

template <typename T>
T *work_array(Env *env, int64_t n) {
    if (n < 1) n = 1;
    if (uint64_t(n) > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T *>(env_malloc(env, size_t(n) * sizeof(T)));
}

// The end of the stored nonzeros: the largest end of any column.
int64_t matrix_end(const ModelData *d) {
    int64_t end = 0;
    for (int32_t j = 0; j < d->num_vars; j++)
        end = std::max(end, d->matrix.col_beg[j] + int64_t(d->matrix.col_len[j]));
    return end;
}

// For every kept change k, position[k] := its entry in the matrix or -1,
// with the work arrays reserved by the prepare step (no allocation).  The
// same walk as locate_coef_changes.
void coef_locate_reserved(const ModelData *d, const PendingTriplets *t, ChangeReservations *r) {
    int64_t count = t->count;
    int32_t m = std::min(d->num_constrs, r->coef_constrs);
    int32_t n = std::min(d->num_vars, r->coef_vars);
    int64_t *beg = r->coef_bucket_beg;
    auto stored = [&](int64_t k) {
        return t->row[k] >= 0 && t->row[k] < m && t->col[k] >= 0 && t->col[k] < n;
    };
    std::fill(beg, beg + n + 1, int64_t(0));
    for (int64_t k = 0; k < count; k++)
        if (stored(k)) beg[t->col[k] + 1]++;
    for (int32_t v = 0; v < n; v++) beg[v + 1] += beg[v];
    for (int64_t k = 0; k < count; k++) {
        if (!stored(k)) continue;
        int64_t at = beg[t->col[k]]++;
        r->coef_bucket[at] = t->row[k];
        r->coef_slot[k] = at;
    }
    for (int32_t v = n; v > 0; v--) beg[v] = beg[v - 1];
    beg[0] = 0;
    for (int32_t v = 0; v < n; v++) {
        if (beg[v] == beg[v + 1]) continue;
        for (int64_t q = beg[v]; q < beg[v + 1]; q++) r->coef_scratch[r->coef_bucket[q]] = -1;
        int64_t end = d->matrix.col_beg[v] + d->matrix.col_len[v];
        for (int64_t e = d->matrix.col_beg[v]; e < end; e++) {
            int32_t row = d->matrix.row_ind[e];
            if (row >= 0 && row < m) r->coef_scratch[row] = e;
        }
        for (int64_t q = beg[v]; q < beg[v + 1]; q++)
            r->coef_bucket[q] = r->coef_scratch[r->coef_bucket[q]];
    }
    for (int64_t k = 0; k < count; k++)
        r->coef_position[k] = stored(k) ? r->coef_bucket[r->coef_slot[k]] : -1;
}

// The stored form of a coefficient of row `row` and variable j: negated in
// rows of sense '>' and in reflected columns.
inline double coef_stored(const ModelData *d, int32_t row, int32_t j, double value) {
    if (d->lin.sense[row] == '>') value = -value;
    if (d->cols_flipped != 0 && d->lin.inf_flags != nullptr &&
        d->lin.inf_flags[j] == INF_FLAG_LOWER)
        value = -value;
    return value;
}

// Packs every column towards the front, dropping entries whose value is 0.
// Returns the end of the packed nonzeros.
int64_t matrix_pack(ModelData *d) {
    int64_t w = 0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        int64_t b = d->matrix.col_beg[j];
        int64_t end = b + d->matrix.col_len[j];
        d->matrix.col_beg[j] = w;
        for (int64_t e = b; e < end; e++) {
            if (d->matrix.coef[e] == 0.0) continue;
            d->matrix.row_ind[w] = d->matrix.row_ind[e];
            d->matrix.coef[w] = d->matrix.coef[e];
            w++;
        }
        d->matrix.col_len[j] = int32_t(w - d->matrix.col_beg[j]);
    }
    return w;
}

// Spreads the packed columns towards the back so that column j is followed
// by room for insert[j] entries.  `end` is the end of the packed nonzeros;
// returns the new end.
int64_t matrix_spread(ModelData *d, int64_t end, const int32_t *insert, int64_t total_insert) {
    int64_t pos = end + total_insert;
    int64_t new_end = pos;
    for (int32_t j = d->num_vars - 1; j >= 0; j--) {
        int64_t len = d->matrix.col_len[j];
        int64_t to = pos - len - insert[j];
        int64_t from = d->matrix.col_beg[j];
        if (to != from && len > 0) {
            std::memmove(d->matrix.row_ind + to, d->matrix.row_ind + from,
                         size_t(len) * sizeof(int32_t));
            std::memmove(d->matrix.coef + to, d->matrix.coef + from, size_t(len) * sizeof(double));
        }
        d->matrix.col_beg[j] = to;
        pos = to;
    }
    return new_end;
}

}  // namespace

int update_dedup_coef_changes(Env *env, PendingTriplets *changes) {
    int64_t count = changes->count;
    if (count < 2) return 0;
    // Change numbers travel with the keys as 32-bit values.
    if (count > INT32_MAX) return ERR_OUT_OF_MEMORY;
    uint64_t *keys = work_array<uint64_t>(env, count);
    int32_t *order = work_array<int32_t>(env, count);
    if (keys == nullptr || order == nullptr) {
        env_free(env, keys);
        env_free(env, order);
        return ERR_OUT_OF_MEMORY;
    }
    for (int64_t k = 0; k < count; k++) {
        keys[k] = (uint64_t(uint32_t(changes->row[k])) << 32) | uint32_t(changes->col[k]);
        order[k] = int32_t(k);
    }
    sort_u64_asc_int(count, keys, order);
    // Of neighbours with one key, the earlier change is void; the later one
    // goes on to meet the next neighbour.
    for (int64_t i = 1; i < count; i++) {
        if (keys[i] != keys[i - 1]) continue;
        int32_t earlier = std::min(order[i - 1], order[i]);
        int32_t later = std::max(order[i - 1], order[i]);
        changes->row[earlier] = -1;
        order[i] = later;
    }
    env_free(env, keys);
    env_free(env, order);
    return 0;
}

int update_reserve_matrix_prepare(UpdateContext *uc) {
    Model *model = uc->model;
    ModelData *d = uc->data;
    PendingUpdate *p = uc->pending;
    Env *env = uc->env;
    PendingTriplets *t = p->coef_changes;
    const double zero_tol = env->pv.KEST_PAR_ZERO;
    int64_t new_nz = 0;
    int64_t removals = 0;
    bool may_move = false;  // an entry may be removed or inserted

    if (t != nullptr && t->count > 0) {
        KSM_TRY(update_dedup_coef_changes(env, t));
        EnvArray<int64_t> position;
        KSM_TRY(position.reserve(env, t->count));
        KSM_TRY(locate_coef_changes(d, env, t, position.data()));
        model->updates.work += double(t->count);
        // Void changes go, and so do changes that set a coefficient the
        // matrix does not hold to exactly 0.
        int64_t kept = 0;
        for (int64_t k = 0; k < t->count; k++) {
            if (t->row[k] < 0) continue;
            double v = t->val[k];
            if (position[k] >= 0) {
                if (v == 0.0) removals++;
                if (std::fabs(v) < zero_tol) may_move = true;
            } else {
                if (v == 0.0) continue;
                new_nz++;
                may_move = true;
            }
            t->row[kept] = t->row[k];
            t->col[kept] = t->col[k];
            t->val[kept] = v;
            kept++;
        }
        t->count = kept;
    }

    // Room in the matrix for the changes and for every addition.
    const PendingCols *cols = p->cols;
    const PendingRows *rows = p->rows;
    int32_t added_vars = cols != nullptr ? cols->num_cols : 0;
    int32_t added_rows = rows != nullptr ? rows->num_rows : 0;
    int32_t added_ranges = rows != nullptr ? rows->num_ranges : 0;
    int64_t needed = matrix_end(d) + new_nz - removals + (cols != nullptr ? cols->num_nz : 0) +
                     (rows != nullptr ? rows->num_nz : 0) + added_ranges;
    model->updates.work += d->num_vars;
    if (d->cap.nzs < needed) {
        int64_t cap = needed + MATRIX_SLACK;
        KSM_TRY(env_array_resize(env, d->matrix.row_ind, cap));
        KSM_TRY(env_array_resize(env, d->matrix.coef, cap));
        d->cap.nzs = cap;
    }
    int64_t var_slots = int64_t(d->num_vars) + d->num_constrs + added_vars + added_rows +
                        added_ranges;
    int64_t row_slots = int64_t(d->num_constrs) + added_rows;
    if (var_slots + DIMENSION_SLACK > INT32_MAX || row_slots + DIMENSION_SLACK > INT32_MAX)
        return ERR_OUT_OF_MEMORY;
    if (d->cap.cols < var_slots) {
        KSM_TRY(grow_col_capacity(model, int32_t(var_slots + DIMENSION_SLACK)));
    }
    if (d->cap.rows < row_slots) {
        KSM_TRY(grow_row_capacity(model, int32_t(row_slots + DIMENSION_SLACK)));
    }

    // Work arrays of the commit, sized for the dimensions it may see.
    if (t == nullptr || t->count == 0) return 0;
    ChangeReservations *r = update_change_reservations(uc);
    if (r == nullptr) return ERR_OUT_OF_MEMORY;
    r->coef_vars = std::max(d->num_vars, uc->vars_after_add);
    r->coef_constrs = std::max(d->num_constrs, uc->constrs_after_add);
    r->coef_count = t->count;
    r->coef_position = work_array<int64_t>(env, t->count);
    r->coef_bucket_beg = work_array<int64_t>(env, int64_t(r->coef_vars) + 1);
    r->coef_bucket = work_array<int64_t>(env, t->count);
    r->coef_slot = work_array<int64_t>(env, t->count);
    r->coef_scratch = work_array<int64_t>(env, r->coef_constrs);
    if (r->coef_position == nullptr || r->coef_bucket_beg == nullptr ||
        r->coef_bucket == nullptr || r->coef_slot == nullptr || r->coef_scratch == nullptr)
        return ERR_OUT_OF_MEMORY;
    if (may_move) {
        r->coef_insert = work_array<int32_t>(env, r->coef_vars);
        if (r->coef_insert == nullptr) return ERR_OUT_OF_MEMORY;
    }
    return 0;
}

void update_apply_coefs_commit(UpdateContext *uc) {
    Model *model = uc->model;
    ModelData *d = uc->data;
    PendingTriplets *t = uc->pending->coef_changes;
    ChangeReservations *r = uc->changes;
    if (t == nullptr || t->count == 0 || r == nullptr || r->coef_position == nullptr) return;
    // Changes kept by the prepare step only (nothing appends in between).
    int64_t count = std::min(t->count, r->coef_count);
    const double zero_tol = uc->env->pv.KEST_PAR_ZERO;

    coef_locate_reserved(d, t, r);
    model->updates.work += double(count);

    // Stored entries change in place; tiny values become 0 for the pack.
    bool any_zero = false;
    int64_t total_insert = 0;
    if (r->coef_insert != nullptr)
        std::fill(r->coef_insert, r->coef_insert + std::min(d->num_vars, r->coef_vars), 0);
    for (int64_t k = 0; k < count; k++) {
        int32_t row = t->row[k];
        int32_t j = t->col[k];
        double v = t->val[k];
        int64_t e = r->coef_position[k];
        if (row < 0 || row >= d->num_constrs || j < 0 || j >= d->num_vars) continue;
        if (e >= 0) {
            if (std::fabs(v) < zero_tol) {
                d->matrix.coef[e] = 0.0;
                any_zero = true;
            } else {
                d->matrix.coef[e] = coef_stored(d, row, j, v);
            }
        } else if (std::fabs(v) >= zero_tol && r->coef_insert != nullptr) {
            r->coef_insert[j]++;
            total_insert++;
        }
    }
    if (!any_zero && total_insert == 0) return;

    int64_t end = matrix_pack(d);
    model->updates.work += double(d->num_nzs);
    if (total_insert > 0 && end + total_insert <= d->cap.nzs) {
        end = matrix_spread(d, end, r->coef_insert, total_insert);
        for (int64_t k = 0; k < count; k++) {
            int32_t row = t->row[k];
            int32_t j = t->col[k];
            double v = t->val[k];
            if (row < 0 || row >= d->num_constrs || j < 0 || j >= d->num_vars) continue;
            if (r->coef_position[k] >= 0 || std::fabs(v) < zero_tol) continue;
            int64_t e = d->matrix.col_beg[j] + d->matrix.col_len[j];
            d->matrix.row_ind[e] = row;
            d->matrix.coef[e] = coef_stored(d, row, j, v);
            d->matrix.col_len[j]++;
        }
    }
    d->matrix.col_beg[d->num_vars] = end;
    if (d->excluded_rows != nullptr) d->excluded_rows->cache_valid = 0;
}
