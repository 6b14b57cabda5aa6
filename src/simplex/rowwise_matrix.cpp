// The row-wise copy of the nonbasic, non-fixed structural columns of a
// simplex workspace: creation with the common-magnitude analysis, the
// slice layout, filling, the column operations that keep it in step with
// the basis, bound flips and the slice load counters.
#include "simplex/rowwise_matrix.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/extended_real.h"

namespace {

// Row-length threshold of the common-magnitude form, scaled by (n + m) / n.
constexpr double ROWWISE_MAGNITUDE_MIN = 128.0;
// Share of a row's entries that must carry the common magnitude.
constexpr double ROWWISE_MAGNITUDE_SHARE = 0.9;
// Distinct magnitudes tracked per row before the row is given up.
constexpr int ROWWISE_MAGNITUDE_SLOTS = 4;

// Statuses of the columns the copy holds: at lower bound, at upper bound,
// free.
inline bool rowwise_status_stored(int32_t status) {
    // The codes run downward from -1 to -3, so one range test rejects both basic columns (0 and
    // above) and fixed ones (below -3).
    return status <= NONBASIC_AT_LOWER && status >= NONBASIC_FREE;
}

inline bool rowwise_usable(const RowwiseMatrix *rowwise) {
    // A record that has been created but not yet filled has its arrays and valid == 0. The column
    // operations that ask this test then do nothing instead of reading unset segments.
    return rowwise != nullptr && rowwise->valid != 0 && rowwise->slice_first != nullptr;
}

inline Env *rowwise_env(const SimplexWork *work) {
    return work->model != nullptr ? work->model->env : nullptr;
}

// Slice of column j: slices are consecutive ranges of equal width (the
// last may be shorter or empty).
inline int32_t rowwise_slice_of(const RowwiseMatrix *rowwise, int32_t j) {
    // Slice 0 starts at column 0, so slice_first[1] equals the common width. With starts 0, 4, 8
    // and end 10, column 9 gives 9 / 4 = 2.
    if (rowwise->slices <= 1) return 0;
    return j / rowwise->slice_first[1];
}

// True when the column-wise entry with value v in row i is stored without
// its value (common-magnitude form).
inline bool rowwise_is_implicit(const RowwiseMatrix *rowwise, int32_t row, double v) {
    // Exact comparison works because the magnitude was taken from the row's own values. A row that
    // did not qualify holds 0.0, which no nonzero value equals, so its nonzero entries are
    // explicit.
    return rowwise->row_magnitude != nullptr && std::fabs(v) == rowwise->row_magnitude[row];
}

inline void rowwise_move(RowwiseMatrix *rowwise, int64_t from, int64_t to) {
    if (from == to) return;
    rowwise->entry_col[to] = rowwise->entry_col[from];
    rowwise->entry_val[to] = rowwise->entry_val[from];
    // The two maps must stay inverse to each other: entry_colpos leads from a stored entry to its
    // column-wise position and back_map leads back. The source slot keeps its old content, so the
    // caller must overwrite it or drop it from the count.
    const int64_t k = rowwise->entry_colpos[from];
    rowwise->entry_colpos[to] = k;
    rowwise->back_map[k] = to;
}

// Stores the column-wise entry k (row, column j, value v) with factor f in
// segment seg: explicit entries stay in front of the implicit ones.
void rowwise_place(RowwiseMatrix *rowwise, int64_t seg, int32_t row, int32_t j, double v, double f,
                   int64_t k) {
    const int64_t b = rowwise->seg_start[seg];
    const int32_t c = rowwise->seg_count[seg];
    // The factor changes the stored sign, while the explicit or implicit choice below reads the
    // unscaled v, so that later removal and negation reach the same decision from the column-wise
    // value.
    const double u = v * f;
    int64_t p;
    if (rowwise->row_magnitude == nullptr) {
        p = b + c;
        rowwise->entry_col[p] = j;
        rowwise->entry_val[p] = u;
    } else if (std::fabs(v) != rowwise->row_magnitude[row]) {
        const int32_t e = rowwise->row_explicit[row];
        // Explicit entries fill b .. b+e-1 and implicit ones b+e .. b+c-1. With e = 2 and c = 5
        // the implicit entry at b+2 moves to b+5 and the new one takes b+2. With e == c the slot
        // is free already.
        if (e < c) rowwise_move(rowwise, b + e, b + c);
        p = b + e;
        rowwise->entry_col[p] = j;
        rowwise->entry_val[p] = u;
        rowwise->row_explicit[row] = e + 1;
    } else {
        p = b + c;
        // An implicit entry has no value to carry its sign, so a negative one is marked in the top
        // bit of the column index. Readers must mask that bit off before using the index.
        rowwise->entry_col[p] =
            u < 0.0 ? static_cast<int32_t>(static_cast<uint32_t>(j) | ROWWISE_NEG_BIT) : j;
        rowwise->entry_val[p] = 0.0;
    }
    rowwise->entry_colpos[p] = k;
    // Written after the possible move above, which updates the map for the displaced entry; both
    // entries then have a correct position.
    rowwise->back_map[k] = p;
    rowwise->seg_count[seg] = c + 1;
}

// Negates the stored entries of column j (value, or the sign bit of an
// implicit entry).  The explicit/implicit decision reads the column-wise
// value, as placement does.
void rowwise_negate_stored(RowwiseMatrix *rowwise, const SimplexWork *work, int32_t j) {
    const int64_t end = work->lp.col_start[j] + work->lp.col_len[j];
    for (int64_t k = work->lp.col_start[j]; k < end; k++) {
        // Meaningful only while column j is stored: back_map is not cleared when a column is
        // removed, so for an absent column it would lead to another column's entry.
        const int64_t p = rowwise->back_map[k];
        if (rowwise_is_implicit(rowwise, work->lp.row_ind[k], work->lp.values[k]))
            rowwise->entry_col[p] = static_cast<int32_t>(
                static_cast<uint32_t>(rowwise->entry_col[p]) ^ ROWWISE_NEG_BIT);
        else
            rowwise->entry_val[p] = -rowwise->entry_val[p];
    }
}

// Extent of the column-wise storage: one past the last position of any
// column (1 when there is none, so that back_map always exists).
int64_t rowwise_colwise_extent(const SimplexWork *work) {
    int64_t extent = 1;
    // The columns need not lie without gaps, so the number of nonzeros is not enough. A column at
    // 0 of length 2 and one at 10 of length 3 give an extent of 13.
    for (int32_t j = 0; j < work->lp.num_cols; j++)
        extent = std::max(extent, work->lp.col_start[j] + work->lp.col_len[j]);
    return extent;
}

// Chooses the rows of the common-magnitude form from the workspace's full
// row-wise copy; frees the two arrays again when too few rows or entries
// qualify.  0 or 10001 (nothing left allocated).
int rowwise_choose_magnitudes(RowwiseMatrix *rowwise, const SimplexWork *work, Env *env) {
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    // Implicit entries keep their sign in bit 31 of the column index, so
    // the form needs column indices below 2^30.
    if (n < 1 || m < 1 || n >= (1 << 30)) return 0;
    EnvArray<int32_t> explicit_block;
    EnvArray<double> magnitude_block;
    KSM_TRY(explicit_block.reserve_zeroed(env, m));
    KSM_TRY(magnitude_block.reserve_zeroed(env, m));
    int32_t *row_explicit = explicit_block.data();
    double *row_magnitude = magnitude_block.data();
    // Scales the thresholds by the share of structurals among all variables. With n = 1000 and m =
    // 3000, q is 4 and a row needs 32 entries instead of 128.
    const double q = static_cast<double>(n + m) / static_cast<double>(n);
    int64_t qualifying_rows = 0;
    int64_t qualifying_entries = 0;
    for (int32_t i = 0; i < m; i++) {
        const int32_t len = work->lp.row_len[i];
        // A provisional mark for every row; rowwise_matrix_fill sets the counts to 0 before it
        // places the first entry.
        row_explicit[i] = -1;
        row_magnitude[i] = 0.0;
        if (len < 1 || len * q < ROWWISE_MAGNITUDE_MIN) continue;
        double slot_mag[ROWWISE_MAGNITUDE_SLOTS];
        int64_t slot_count[ROWWISE_MAGNITUDE_SLOTS] = {0, 0, 0, 0};
        int used = 0;
        bool too_many = false;
        const double *val = work->lp.row_val + work->lp.row_start[i];
        for (int32_t p = 0; p < len && !too_many; p++) {
            const double a = std::fabs(val[p]);
            int s = 0;
            while (s < used && slot_mag[s] != a) s++;
            // A fifth distinct magnitude ends the scan of the row, which bounds the search to four
            // comparisons per entry. The row then keeps magnitude 0.0.
            if (s == used) {
                if (used == ROWWISE_MAGNITUDE_SLOTS) {
                    too_many = true;
                    break;
                }
                slot_mag[used++] = a;
            }
            slot_count[s]++;
        }
        if (too_many || used == 0) continue;
        int best = 0;
        // On equal counts the magnitude met first in the row stays chosen.
        for (int s = 1; s < used; s++)
            if (slot_count[s] > slot_count[best]) best = s;
        const double c = static_cast<double>(slot_count[best]);
        // Both tests must hold. With q = 4 and a row of 40 entries the first asks for 32 equal
        // magnitudes and the second for 36, so 36 are needed.
        if (c * q >= ROWWISE_MAGNITUDE_MIN && c >= ROWWISE_MAGNITUDE_SHARE * len) {
            row_magnitude[i] = slot_mag[best];
            qualifying_rows++;
            qualifying_entries += slot_count[best];
        }
    }
    // The form is judged for the matrix as a whole. With 800 rows and 80000 nonzeros at least 100
    // rows and 10000 entries must qualify, counting just the entries that carry their row's
    // magnitude.
    if (qualifying_rows >= m / 8 && qualifying_entries >= work->lp.nnz / 8) {
        // Hands both arrays to the record, which frees them in rowwise_release. Until here the
        // local blocks own them, so an early return leaves the record's pointers untouched.
        rowwise->row_explicit = explicit_block.release();
        rowwise->row_magnitude = magnitude_block.release();
    }
    return 0;
}

// Frees the arrays of a copy record (not the borrowed segment starts of a
// one-slice copy) and clears its fields.
void rowwise_release(Env *env, RowwiseMatrix *rowwise) {
    // With one slice seg_start is the workspace's own row_start, so freeing it here would pull the
    // row starts from under the LP.
    if (rowwise->slices != 1) env_free(env, rowwise->seg_start);
    rowwise->seg_start = nullptr;
    env_free_clear(env, rowwise->seg_count);
    env_free_clear(env, rowwise->back_map);
    env_free_clear(env, rowwise->entry_colpos);
    env_free_clear(env, rowwise->entry_col);
    env_free_clear(env, rowwise->entry_val);
    env_free_clear(env, rowwise->slice_first);
    env_free_clear(env, rowwise->slice_load);
    env_free_clear(env, rowwise->row_explicit);
    env_free_clear(env, rowwise->row_magnitude);
    rowwise->valid = 0;
    rowwise->rows = 0;
    rowwise->cols = 0;
    rowwise->sign = 0.0;
    // Must follow the test at the top, which reads the slice count to tell an owned seg_start from
    // a borrowed one.
    rowwise->slices = 0;
}

// Splits the columns into slices of equal width and sets the segment
// starts so that segment (s, i) has room for every entry of row i in the
// columns of slice s.  Uses seg_count as the counting array and leaves it
// zero.
void rowwise_matrix_layout(RowwiseMatrix *rowwise, const SimplexWork *work, WorkCounter *counter) {
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    const int32_t requested = rowwise->slices;
    // Rounds up, so the requested slices cover all n columns. For n = 10 and three slices the
    // width is 4 and the starts are 0, 4 and 8, with 10 as the end.
    const int32_t width = (n - 1) / requested + 1;
    int32_t made = 1;
    rowwise->slice_first[0] = 0;
    // The comparison admits a start equal to n, which gives an empty last slice: n = 9 with four
    // slices has width 3 and starts 0, 3, 6 and 9.
    while (made < requested && static_cast<int64_t>(made) * width <= n) {
        rowwise->slice_first[made] = made * width;
        made++;
    }
    // May be fewer than requested but not below two, since the width does not exceed n. The copy
    // therefore keeps counting as one that owns its seg_start.
    rowwise->slices = made;
    rowwise->slice_first[made] = n;

    int32_t *count = rowwise->seg_count;
    // Counts every column whatever its status. Basic and fixed columns thus have room reserved,
    // and a column that turns nonbasic later can be inserted without moving other segments.
    for (int32_t j = 0; j < n; j++) {
        const int64_t base = static_cast<int64_t>(j / width) * m;
        const int64_t end = work->lp.col_start[j] + work->lp.col_len[j];
        for (int64_t k = work->lp.col_start[j]; k < end; k++) count[base + work->lp.row_ind[k]]++;
    }
    const int64_t segments = static_cast<int64_t>(made) * m;
    int64_t sum = 0;
    for (int64_t g = 0; g < segments; g++) {
        // Running sums turn counts into starts: counts 2, 0, 3 give starts 0, 2, 2. Clearing each
        // count in the same pass readies the array for its second role as fill level.
        rowwise->seg_start[g] = sum;
        sum += count[g];
        count[g] = 0;
    }
    work_counter_charge(
        counter, static_cast<double>(m) * made + 2.0 * n + static_cast<double>(work->lp.nnz));
}

}  // namespace

int rowwise_matrix_create(SimplexWork *work, RowwiseMatrix *rowwise, int32_t slices) {
    if (work == nullptr || rowwise == nullptr) return ERR_NULL_ARGUMENT;
    // A non-null slice_first marks a created record. It is kept as it is, even when a different
    // number of slices is asked for.
    if (rowwise->slice_first != nullptr) return 0;
    Env *env = rowwise_env(work);
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;

    // Build into a copy of the record so that a failure leaves it as it was.
    RowwiseMatrix made = *rowwise;
    made.valid = 0;
    made.rows = m;
    made.cols = n;
    made.sign = 1.0;
    // No more slices than columns, and one slice for requests below two or a matrix without
    // columns.
    int32_t s = std::min(slices, n);
    if (s < 2) s = 1;
    made.slices = std::min(s, ROWWISE_MAX_SLICES);
    // Sized by s, which is at least the capped slice count; the extra element holds the end of the
    // last slice.
    made.slice_first = static_cast<int32_t *>(env_calloc(env, s + 1, sizeof(int32_t)));
    made.slice_load = static_cast<int64_t *>(env_calloc(env, s, sizeof(int64_t)));
    bool failed = made.slice_first == nullptr || made.slice_load == nullptr;
    const int64_t segments = static_cast<int64_t>(made.slices) * m;
    made.seg_start = nullptr;
    made.seg_count = nullptr;
    if (made.slices == 1) {
        // With one slice the segments are the rows themselves, so the row starts of the
        // workspace's row-wise copy already give the right room and are borrowed.
        made.seg_start = work->lp.row_start;
    } else if (segments > 0) {
        made.seg_start = static_cast<int64_t *>(env_malloc(env, segments * sizeof(int64_t)));
        failed = failed || made.seg_start == nullptr;
    }
    // Without rows there are no segments, and the null pointers are then a normal state, not an
    // allocation failure. The entry arrays below treat zero nonzeros the same way.
    if (segments > 0) {
        made.seg_count = static_cast<int32_t *>(env_calloc(env, segments, sizeof(int32_t)));
        failed = failed || made.seg_count == nullptr;
    }
    // Indexed by column-wise position, hence the extent of that storage, whereas the entry arrays
    // are indexed by row-wise position and need nnz elements.
    made.back_map =
        static_cast<int64_t *>(env_calloc(env, rowwise_colwise_extent(work), sizeof(int64_t)));
    failed = failed || made.back_map == nullptr;
    made.entry_colpos = nullptr;
    made.entry_col = nullptr;
    made.entry_val = nullptr;
    if (work->lp.nnz > 0) {
        made.entry_colpos = static_cast<int64_t *>(env_malloc(env, work->lp.nnz * sizeof(int64_t)));
        made.entry_col = static_cast<int32_t *>(env_malloc(env, work->lp.nnz * sizeof(int32_t)));
        made.entry_val = static_cast<double *>(env_malloc(env, work->lp.nnz * sizeof(double)));
        failed = failed || made.entry_colpos == nullptr || made.entry_col == nullptr ||
                 made.entry_val == nullptr;
    }
    made.row_explicit = nullptr;
    made.row_magnitude = nullptr;
    // Limited to one slice because row_explicit has one count per row; with several slices each
    // row would need one per segment.
    if (!failed && made.slices == 1 && rowwise_choose_magnitudes(&made, work, env) != 0)
        failed = true;
    if (failed) {
        // All owned pointers in the local record were overwritten or set to null above, so this
        // frees what this call allocated and leaves the caller's record alone.
        rowwise_release(env, &made);
        return ERR_OUT_OF_MEMORY;
    }
    *rowwise = made;
    return 0;
}

void rowwise_matrix_fill(RowwiseMatrix *rowwise, const SimplexWork *work, int negative,
                         WorkCounter *counter) {
    if (rowwise == nullptr || rowwise->slice_first == nullptr || work == nullptr) return;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    // Set before any placement, because the factor of each column at its upper bound is read from
    // it below.
    rowwise->sign = negative ? -1.0 : 1.0;
    if (rowwise->row_explicit != nullptr)
        std::fill(rowwise->row_explicit, rowwise->row_explicit + m, 0);
    // Needed before the layout as well, which counts into this array and relies on finding zeros.
    // The old slice count is still in force here and covers every segment used so far.
    if (rowwise->seg_count != nullptr)
        std::fill(rowwise->seg_count,
                  rowwise->seg_count + static_cast<int64_t>(rowwise->slices) * m, 0);
    if (rowwise->slices >= 2) {
        rowwise_matrix_layout(rowwise, work, counter);
    } else {
        rowwise->slice_first[0] = 0;
        rowwise->slice_first[1] = n;
    }
    const int32_t *status = work->basis.status;
    for (int32_t s = 0; s < rowwise->slices; s++) {
        const int64_t base = static_cast<int64_t>(s) * m;
        for (int32_t j = rowwise->slice_first[s]; j < rowwise->slice_first[s + 1]; j++) {
            // Skipped columns leave their back_map entries unset or stale, so those entries must
            // not be followed until the column is added.
            if (!rowwise_status_stored(status[j])) continue;
            // Sign -1 means that columns at upper bound are stored negated; those at lower bound
            // and free ones keep their values in either form.
            const double f = status[j] == NONBASIC_AT_UPPER ? rowwise->sign : 1.0;
            const int64_t end = work->lp.col_start[j] + work->lp.col_len[j];
            for (int64_t k = work->lp.col_start[j]; k < end; k++) {
                const int32_t i = work->lp.row_ind[k];
                rowwise_place(rowwise, base + i, i, j, work->lp.values[k], f, k);
            }
        }
    }
    // Set last, once the segments, counts and maps agree, since this opens the copy to the column
    // operations.
    rowwise->valid = 1;
    work_counter_charge(counter, 2.0 * static_cast<double>(work->lp.nnz));
}

int rowwise_matrix_refresh(Env *env, SimplexWork *work, WorkCounter *counter) {
    if (work == nullptr) return ERR_NULL_ARGUMENT;
    RowwiseMatrix *rowwise = &work->lp.rowwise;
    // In these cases no copy is kept. The cleared record fails the usable test, so later column
    // operations on it return at once.
    if (work->pwl_work != nullptr || work->pricing.pricing_rule == 0) {
        rowwise_matrix_free(env, rowwise);
        return 0;
    }
    // First use: created with a single slice, which also lets the common-magnitude form be
    // considered, and filled with sign +1.
    if (rowwise->slice_first == nullptr) {
        const int status = rowwise_matrix_create(work, rowwise, 1);
        if (status != 0) {
            rowwise_matrix_free(env, rowwise);
            return status;
        }
        rowwise_matrix_fill(rowwise, work, 0, counter);
        return 0;
    }
    // A valid copy differs from the wanted one just in the sign of its columns at upper bound, so
    // negating those replaces a full refill. This relies on the column operations having kept the
    // copy in step with the statuses.
    if (work->run.primdual_switch >= 2 && rowwise_matrix_valid(rowwise) && rowwise->sign == -1.0) {
        rowwise_matrix_set_sign(rowwise, work, 0);
        return 0;
    }
    // Withdraws the old content before the refill rewrites it; the fill makes the copy valid
    // again.
    rowwise->valid = 0;
    rowwise_matrix_fill(rowwise, work, 0, counter);
    return 0;
}

void rowwise_matrix_free(Env *env, RowwiseMatrix *rowwise) {
    if (rowwise == nullptr) return;
    // Leaves slice_first null, so the same record can go through rowwise_matrix_create again.
    rowwise_release(env, rowwise);
}

int rowwise_matrix_valid(const RowwiseMatrix *rowwise) { return rowwise_usable(rowwise) ? 1 : 0; }

double rowwise_matrix_sign(const RowwiseMatrix *rowwise) {
    // 0.0 stands for no usable copy and differs from both real signs, 1.0 and -1.0.
    return rowwise_usable(rowwise) ? rowwise->sign : 0.0;
}

void rowwise_matrix_set_sign(RowwiseMatrix *rowwise, const SimplexWork *work, int negative) {
    const double target = negative ? -1.0 : 1.0;
    // An equal sign must return here, because negating a second time would undo the form the copy
    // already has.
    if (!rowwise_usable(rowwise) || rowwise->sign == target) return;
    for (int32_t j = 0; j < work->lp.num_cols; j++)
        if (work->basis.status[j] == NONBASIC_AT_UPPER) rowwise_negate_stored(rowwise, work, j);
    rowwise->sign = target;
}

void rowwise_matrix_add_col(RowwiseMatrix *rowwise, const SimplexWork *work, int32_t j,
                            double factor) {
    if (!rowwise_usable(rowwise)) return;
    // The copy holds only nonbasic, non-fixed columns: a variable that left
    // the basis as fixed (-4, -5) or parked must never be inserted.
    assert(rowwise_status_stored(work->basis.status[j]) &&
           "rowwise_matrix_add_col: column status must be -1, -2 or -3");
    // In a copy of sign +1 the passed factor is ignored. In one of sign -1 it must be -1 for a
    // column at upper bound and 1 otherwise, which is what rowwise_matrix_debug_check expects.
    const double f = rowwise->sign == -1.0 ? factor : 1.0;
    const int64_t base = static_cast<int64_t>(rowwise_slice_of(rowwise, j)) * rowwise->rows;
    const int64_t end = work->lp.col_start[j] + work->lp.col_len[j];
    for (int64_t k = work->lp.col_start[j]; k < end; k++) {
        const int32_t i = work->lp.row_ind[k];
        rowwise_place(rowwise, base + i, i, j, work->lp.values[k], f, k);
    }
}

void rowwise_matrix_remove_col(RowwiseMatrix *rowwise, const SimplexWork *work, int32_t j) {
    if (!rowwise_usable(rowwise)) return;
    const int64_t base = static_cast<int64_t>(rowwise_slice_of(rowwise, j)) * rowwise->rows;
    const int64_t end = work->lp.col_start[j] + work->lp.col_len[j];
    for (int64_t k = work->lp.col_start[j]; k < end; k++) {
        const int32_t i = work->lp.row_ind[k];
        const int64_t seg = base + i;
        // Finds the entry without searching the row. The column must be stored, since its status
        // is not looked at here.
        const int64_t p = rowwise->back_map[k];
        const int64_t b = rowwise->seg_start[seg];
        const int32_t c = rowwise->seg_count[seg];
        if (rowwise->row_magnitude == nullptr ||
            rowwise_is_implicit(rowwise, i, work->lp.values[k])) {
            // The last entry of the segment fills the hole. For an implicit entry that one is
            // implicit too, so the explicit block is not disturbed.
            rowwise_move(rowwise, b + c - 1, p);
        } else {
            const int32_t e = rowwise->row_explicit[i];
            // Two moves keep the blocks contiguous. With e = 3, c = 5 and the hole at b, the
            // explicit entry at b+2 moves to b, then the implicit one at b+4 moves to b+2, leaving
            // e = 2 and c = 4.
            rowwise_move(rowwise, b + e - 1, p);
            if (e < c) rowwise_move(rowwise, b + c - 1, b + e - 1);
            rowwise->row_explicit[i] = e - 1;
        }
        rowwise->seg_count[seg] = c - 1;
    }
}

void rowwise_matrix_negate_col(RowwiseMatrix *rowwise, const SimplexWork *work, int32_t j) {
    // With sign +1 columns at either bound are stored alike, so a bound flip changes nothing in
    // the copy.
    if (!rowwise_usable(rowwise) || rowwise->sign != -1.0) return;
    rowwise_negate_stored(rowwise, work, j);
}

void rowwise_matrix_drop_fixed(RowwiseMatrix *rowwise, SimplexWork *work) {
    if (!rowwise_usable(rowwise)) return;
    for (int32_t j = 0; j < work->lp.num_cols; j++) {
        const int32_t status = work->basis.status[j];
        // Leaves basic and free columns alone, and those already marked as fixed, which are no
        // longer in the copy.
        if (status != NONBASIC_AT_LOWER && status != NONBASIC_AT_UPPER) continue;
        if (work->lp.ub[j] - work->lp.lb[j] > work->run.fix_tol) continue;
        // The new code remembers which bound the column sits at while taking it out of the stored
        // statuses. Removal may follow the status change because it works from back_map alone.
        work->basis.status[j] =
            status == NONBASIC_AT_LOWER ? NONBASIC_WIDE_LOWER : NONBASIC_WIDE_UPPER;
        rowwise_matrix_remove_col(rowwise, work, j);
    }
}

template <typename Real>
void rowwise_matrix_flip_col(RowwiseMatrix *rowwise, Real *v, Real delta, const SimplexWork *work,
                             int32_t j) {
    const int32_t n = work->lp.num_cols;
    if (j >= n) {
        // A slack is a unit column in row j - n and has no entries in the copy, so there is
        // nothing to negate.
        v[j - n] += delta;
        return;
    }
    const int64_t end = work->lp.col_start[j] + work->lp.col_len[j];
    for (int64_t k = work->lp.col_start[j]; k < end; k++)
        v[work->lp.row_ind[k]] += static_cast<Real>(work->lp.values[k]) * delta;
    // Unlike rowwise_matrix_negate_col this path tests neither validity nor sign, so the caller
    // must hold a usable copy of sign -1 that stores column j.
    rowwise_negate_stored(rowwise, work, j);
}

template <typename Real>
int32_t rowwise_matrix_flip_col_sparse(RowwiseMatrix *rowwise, int32_t len, int32_t *list, Real *x,
                                       int32_t *marks, Real delta, const SimplexWork *work,
                                       int32_t j) {
    const int32_t n = work->lp.num_cols;
    if (j >= n) {
        const int32_t i = j - n;
        // A nonzero mark means that row i is in the list and x[i] holds a current value. An
        // unmarked x[i] may be stale, which is why the first touch assigns instead of adding.
        if (marks[i]) {
            x[i] += delta;
        } else {
            marks[i] = 1;
            list[len++] = i;
            x[i] = delta;
        }
        return len;
    }
    const int64_t end = work->lp.col_start[j] + work->lp.col_len[j];
    for (int64_t k = work->lp.col_start[j]; k < end; k++) {
        const int32_t i = work->lp.row_ind[k];
        const Real contribution = static_cast<Real>(work->lp.values[k]) * delta;
        if (marks[i]) {
            x[i] += contribution;
        } else {
            marks[i] = 1;
            // The list needs room for each row touched. A row whose contributions later cancel to
            // zero stays listed.
            list[len++] = i;
            x[i] = contribution;
        }
    }
    rowwise_negate_stored(rowwise, work, j);
    // The new list length; the caller must carry it into the next flip so that further rows are
    // appended behind these.
    return len;
}

template void rowwise_matrix_flip_col<double>(RowwiseMatrix *, double *, double,
                                              const SimplexWork *, int32_t);
template void rowwise_matrix_flip_col<long double>(RowwiseMatrix *, long double *, long double,
                                                   const SimplexWork *, int32_t);
template int32_t rowwise_matrix_flip_col_sparse<double>(RowwiseMatrix *, int32_t, int32_t *,
                                                        double *, int32_t *, double,
                                                        const SimplexWork *, int32_t);
template int32_t rowwise_matrix_flip_col_sparse<long double>(RowwiseMatrix *, int32_t, int32_t *,
                                                             long double *, int32_t *, long double,
                                                             const SimplexWork *, int32_t);

int32_t rowwise_matrix_slices(const RowwiseMatrix *rowwise) {
    return rowwise != nullptr ? rowwise->slices : 0;
}

void rowwise_matrix_clear_load(RowwiseMatrix *rowwise) {
    if (rowwise == nullptr || rowwise->slice_load == nullptr) return;
    // Loads accumulate over the row calls below, so a new tally has to start from here.
    std::fill(rowwise->slice_load, rowwise->slice_load + rowwise->slices, int64_t(0));
}

int64_t rowwise_matrix_load_row(RowwiseMatrix *rowwise, int32_t row) {
    const int32_t m = rowwise->rows;
    int64_t total = 0;
    for (int32_t s = 0; s < rowwise->slices; s++) {
        // The count covers the entries stored now, not the full row length, so basic and fixed
        // columns add no load.
        const int64_t count = rowwise->seg_count[static_cast<int64_t>(s) * m + row];
        rowwise->slice_load[s] += count;
        total += count;
    }
    // The entries of this row alone, while slice_load keeps the sum over all rows since the last
    // clear.
    return total;
}

int64_t rowwise_matrix_load_rows(RowwiseMatrix *rowwise, int32_t count, const int32_t *rows) {
    // Slice by slice: the counts of one slice lie together (slice-major),
    // so a long list of rows in increasing order reads them in sequence.
    const int32_t m = rowwise->rows;
    int64_t total = 0;
    for (int32_t s = 0; s < rowwise->slices; s++) {
        const int32_t *seg = rowwise->seg_count + static_cast<int64_t>(s) * m;
        int64_t load = 0;
        // A row listed twice is counted twice; an empty list adds nothing.
        for (int32_t k = 0; k < count; k++) load += seg[rows[k]];
        rowwise->slice_load[s] += load;
        total += load;
    }
    return total;
}

int64_t rowwise_matrix_slice_load(const RowwiseMatrix *rowwise, int32_t slice) {
    return rowwise->slice_load[slice];
}

int32_t rowwise_matrix_loaded_slices(const RowwiseMatrix *rowwise) {
    int32_t loaded = 0;
    for (int32_t s = 0; s < rowwise->slices; s++)
        if (rowwise->slice_load[s] > 0) loaded++;
    return loaded;
}

int rowwise_matrix_debug_check(const RowwiseMatrix *rowwise, const SimplexWork *work) {
    // Returns 1 for an inconsistent copy and also for one that is not usable, so 0 means that a
    // check really took place.
    if (!rowwise_usable(rowwise) || work == nullptr) return 1;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    if (rowwise->rows != m || rowwise->cols != n) return 1;
    if (rowwise->slice_first[0] != 0 || rowwise->slice_first[rowwise->slices] != n) return 1;
    const int64_t segments = static_cast<int64_t>(rowwise->slices) * m;
    // Counts within capacity, explicit blocks within the counts.
    int64_t stored = 0;
    for (int64_t g = 0; g < segments; g++) {
        // With one slice the room is the row length, as the borrowed row starts may have gaps
        // between rows. Otherwise it is the distance to the next start, with nnz closing the last
        // segment.
        const int64_t capacity =
            rowwise->slices == 1 ? work->lp.row_len[g]
                                 : (g + 1 < segments ? rowwise->seg_start[g + 1] : work->lp.nnz) -
                                       rowwise->seg_start[g];
        if (rowwise->seg_count[g] < 0 || rowwise->seg_count[g] > capacity) return 1;
        // Indexing by segment is right here because the explicit counts exist just for one slice,
        // where segment and row number coincide.
        if (rowwise->row_explicit != nullptr &&
            (rowwise->row_explicit[g] < 0 || rowwise->row_explicit[g] > rowwise->seg_count[g]))
            return 1;
        stored += rowwise->seg_count[g];
    }
    // Every column that belongs in the copy is there, entry by entry;
    // together they account for every stored entry, so nothing else is.
    int64_t expected = 0;
    for (int32_t j = 0; j < n; j++) {
        const int32_t status = work->basis.status[j];
        if (!rowwise_status_stored(status)) continue;
        const double f = status == NONBASIC_AT_UPPER ? rowwise->sign : 1.0;
        const int32_t s = rowwise_slice_of(rowwise, j);
        // Confirms that the slice found by division agrees with the recorded slice boundaries.
        if (j < rowwise->slice_first[s] || j >= rowwise->slice_first[s + 1]) return 1;
        const int64_t base = static_cast<int64_t>(s) * m;
        const int64_t end = work->lp.col_start[j] + work->lp.col_len[j];
        for (int64_t k = work->lp.col_start[j]; k < end; k++) {
            const int32_t i = work->lp.row_ind[k];
            const int64_t b = rowwise->seg_start[base + i];
            const int64_t c = rowwise->seg_count[base + i];
            const int64_t p = rowwise->back_map[k];
            // The position must lie in the filled part of the right segment and point back to k.
            // The return link also rules out two column-wise entries sharing one stored entry.
            if (p < b || p >= b + c || rowwise->entry_colpos[p] != k) return 1;
            if ((rowwise->entry_col[p] & ROWWISE_COL_MASK) != j) return 1;
            const double u = work->lp.values[k] * f;
            // In the plain form the whole segment counts as explicit, so the same block test
            // serves both forms.
            const int64_t e = rowwise->row_explicit != nullptr ? rowwise->row_explicit[i] : c;
            if (rowwise_is_implicit(rowwise, i, work->lp.values[k])) {
                const bool negative =
                    (static_cast<uint32_t>(rowwise->entry_col[p]) & ROWWISE_NEG_BIT) != 0;
                if (p < b + e || rowwise->entry_val[p] != 0.0 || negative != (u < 0.0)) return 1;
            } else {
                // Compares the unmasked index, so a sign bit on an explicit entry is reported as
                // an error.
                if (p >= b + e || rowwise->entry_val[p] != u || rowwise->entry_col[p] != j)
                    return 1;
            }
            expected++;
        }
    }
    // Each expected entry was matched to a stored one of its own, so equal totals leave no room
    // for leftovers from removed columns.
    return expected == stored ? 0 : 1;
}
