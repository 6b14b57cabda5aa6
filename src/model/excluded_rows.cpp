// The excluded row set: marking, hidden mode and capacity growth.
#include "model/excluded_rows.h"

#include <utility>

#include "model/model.h"
#include "model/pending.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// Resizes *slot from old_n to new_n entries (made when absent); with
// fill_value the entries from old_n on are set to *fill_value.
template <typename T>
int excluded_rows_resize_array(Env *env, T **slot, int64_t old_n, int64_t new_n,
                               const T *fill_value) {
    // A missing array has no old entries, so filling starts at 0 whatever old count the caller
    // passed.
    if (*slot == nullptr) old_n = 0;
    KSM_TRY(env_array_resize(env, *slot, new_n));
    if (fill_value != nullptr) {
        for (int64_t i = old_n < 0 ? 0 : old_n; i < new_n; i++) (*slot)[i] = *fill_value;
    }
    return 0;
}

// Moves the entries of excluded rows behind the kept ones inside every
// column and fills the alternate lengths, nonzero count and right-hand
// sides.
void excluded_rows_rebuild_view(ModelData *data, ExcludedRowSet *set) {
    // Entries are reordered in row_ind and coef themselves, and nothing puts the old order back.
    // The full column length still covers the same entries, so only their order within a column
    // changes for good.
    int64_t total = 0;
    for (int32_t j = 0; j < data->num_vars; j++) {
        int64_t front = data->matrix.col_beg[j];
        int64_t back = front + data->matrix.col_len[j] - 1;
        // Partition from both ends. With rows 4, 7, 2 and only 4 excluded, front stops at 4 and
        // back at 2; the swap gives 2, 7, 4, front then passes 7, and two entries are kept.
        while (true) {
            while (front <= back && set->position[data->matrix.row_ind[front]] < 0) front++;
            while (front <= back && set->position[data->matrix.row_ind[back]] >= 0) back--;
            if (front >= back) break;
            std::swap(data->matrix.row_ind[front], data->matrix.row_ind[back]);
            std::swap(data->matrix.coef[front], data->matrix.coef[back]);
            front++;
            back--;
        }
        int32_t kept = int32_t(front - data->matrix.col_beg[j]);
        set->alt_col_len[j] = kept;
        total += kept;
    }
    set->alt_num_nzs = total;
    for (int32_t i = 0; i < data->num_constrs; i++) set->alt_rhs[i] = data->lin.rhs[i];
    // With its entries beyond the shortened columns, an excluded row reads as 0 against a
    // right-hand side of 0.
    for (int32_t k = 0; k < set->count; k++) set->alt_rhs[set->rows[k]] = 0.0;
    set->cache_valid = 1;
}

// Exchanges two pointers and a count, so a second call undoes the first. While the rows are
// hidden, the alt_ fields hold the full view.
void excluded_rows_swap(ModelData *data, ExcludedRowSet *set) {
    std::swap(data->matrix.col_len, set->alt_col_len);
    std::swap(data->lin.rhs, set->alt_rhs);
    std::swap(data->num_nzs, set->alt_num_nzs);
}

}  // namespace

// Call this while data->cap still holds the old capacities, since they tell where the new entries
// begin. A capacity of 0 or less leaves the arrays of that dimension alone.
int excluded_rows_resize(Env *env, ModelData *data, int32_t row_cap, int32_t col_cap) {
    ExcludedRowSet *set = data->excluded_rows;
    if (set == nullptr) return 0;
    set->cache_valid = 0;
    if (row_cap > 0) {
        const int32_t none = -1;
        // Position entries start at -1, meaning not in the set, so added capacity never counts as
        // excluded.
        int64_t old_position = set->position != nullptr ? data->cap.rows : 0;
        KSM_TRY(
            excluded_rows_resize_array<int32_t>(env, &set->rows, data->cap.rows, row_cap, nullptr));
        KSM_TRY(excluded_rows_resize_array<double>(env, &set->alt_rhs, data->cap.rows, row_cap,
                                                   nullptr));
        KSM_TRY(excluded_rows_resize_array(env, &set->position, old_position, row_cap, &none));
    }
    if (col_cap > 0)
        return excluded_rows_resize_array<int32_t>(env, &set->alt_col_len, data->cap.cols, col_cap,
                                                   nullptr);
    return 0;
}

int excluded_rows_create(Env *env, ModelData *data) {
    if (data->excluded_rows != nullptr) return 0;
    ExcludedRowSet *set = static_cast<ExcludedRowSet *>(env_calloc(env, 1, sizeof(ExcludedRowSet)));
    if (set == nullptr) return ERR_OUT_OF_MEMORY;
    // Attached before the arrays exist because excluded_rows_resize finds the set through data.
    data->excluded_rows = set;
    int rc = 0;
    KSM_TRY_GOTO(excluded_rows_resize(env, data, data->cap.rows, data->cap.cols));
    return 0;

cleanup:
    env_free(env, set->rows);
    env_free(env, set->position);
    env_free(env, set->alt_rhs);
    env_free(env, set->alt_col_len);
    env_free(env, set);
    // Cleared so that data keeps no pointer to the freed set and a later call can try again.
    data->excluded_rows = nullptr;
    return rc;
}

// Only records marks in the pending update; the set itself is not touched here. An index outside
// the current rows ends the loop with an error, and marks made before it stay.
int excluded_rows_mark(Model *model, int32_t count, const int32_t *rows, int32_t clear_bits,
                       int32_t set_bits) {
    if (count <= 0) return 0;
    if (rows == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *pending = model->pending;
    KSM_TRY(pending_arm_row_marks(model->env, pending));
    int32_t m = model->data != nullptr ? model->data->num_constrs : 0;
    for (int32_t k = 0; k < count; k++) {
        int32_t row = rows[k];
        if (row < 0 || row >= m) return ERR_INDEX_OUT_OF_RANGE;
        // Clearing precedes setting, so the last request wins: adding a row and then releasing it
        // leaves just the leave bit of the two.
        pending->row_marks[row] = (pending->row_marks[row] & ~clear_bits) | set_bits;
    }
    return 0;
}

int excluded_rows_add(Model *model, int32_t count, const int32_t *rows) {
    return excluded_rows_mark(model, count, rows, ROW_MARK_EXCLUDE_LEAVE, ROW_MARK_EXCLUDE_ENTER);
}

int excluded_rows_release(Model *model) {
    ExcludedRowSet *set = model->data != nullptr ? model->data->excluded_rows : nullptr;
    if (set == nullptr || set->count == 0) return 0;
    KSM_TRY(model_update_apply(model));
    // The update may have dropped rows of the set; read it again.
    set = model->data->excluded_rows;
    if (set == nullptr || set->count == 0) return 0;
    // The set's own list can be passed because marking writes to pending->row_marks, not to the
    // list.
    return excluded_rows_mark(model, set->count, set->rows, ROW_MARK_EXCLUDE_ENTER,
                              ROW_MARK_EXCLUDE_LEAVE);
}

// Calls nest: hide, hide, restore, restore takes the depth through 1, 2, 1, 0, and only the first
// and last calls swap.
void excluded_rows_hide(ModelData *data) {
    ExcludedRowSet *set = data->excluded_rows;
    if (set == nullptr) return;
    if (set->hide_depth++ > 0) return;
    // Must run before the swap, as it reads the full column lengths and right-hand sides from
    // data.
    if (!set->cache_valid) excluded_rows_rebuild_view(data, set);
    excluded_rows_swap(data, set);
}

void excluded_rows_restore(ModelData *data) {
    ExcludedRowSet *set = data->excluded_rows;
    // An unmatched restore must not swap the views out of step.
    if (set == nullptr || set->hide_depth <= 0) return;
    if (--set->hide_depth == 0) excluded_rows_swap(data, set);
}

// Scales the right-hand sides currently held in the set. Without a valid cache there is nothing to
// do, since the rebuild copies them from data. Values at or beyond the threshold stay: with
// threshold 1e30 and factor 0.5, 8 becomes 4 and 1e30 is unchanged.
void excluded_rows_scale_rhs(ModelData *data, double threshold, double factor) {
    ExcludedRowSet *set = data->excluded_rows;
    if (set == nullptr || !set->cache_valid) return;
    for (int32_t i = 0; i < data->num_constrs; i++) {
        double v = set->alt_rhs[i];
        if (v > -threshold && v < threshold) set->alt_rhs[i] = v * factor;
    }
}

int excluded_rows_contains(const ModelData *data, int32_t row) {
    const ExcludedRowSet *set = data->excluded_rows;
    if (set == nullptr || set->position == nullptr || row < 0 || row >= data->cap.rows) return 0;
    return set->position[row] >= 0;
}

// Returns the set's own array, not a copy, so a later resize may invalidate the pointer.
const int32_t *excluded_rows_list(const Model *model, int32_t *count) {
    const ExcludedRowSet *set = model->data != nullptr ? model->data->excluded_rows : nullptr;
    if (set == nullptr) {
        *count = 0;
        return nullptr;
    }
    *count = set->count;
    return set->rows;
}
