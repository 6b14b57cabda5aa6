// Tableau row alpha = y^T [A | I] for the sensitivity ranges of basic
// variables.

#include "simplex/tableau_row.h"

#include <cmath>

#include "simplex/rowwise_matrix.h"

namespace {

// Adds y_i times row i of the copy to alpha (dense accumulation); returns
// the number of entries visited.
int64_t tableau_add_row_dense(const RowwiseMatrix *rw, int32_t i, double yi, double *alpha) {
    const int64_t beg = rw->seg_start[i];
    const int32_t count = rw->seg_count[i];
    // Without row_explicit each entry has its own stored value. With it, only the first
    // row_explicit[i] entries of the segment read entry_val; the rest carry a sign bit and share
    // the row's magnitude.
    const int32_t explicit_count =
        rw->row_explicit != nullptr ? rw->row_explicit[i] : count;
    const double mag = rw->row_magnitude != nullptr ? rw->row_magnitude[i] : 0.0;
    for (int32_t k = 0; k < count; k++) {
        const int64_t e = beg + k;
        if (k < explicit_count) {
            alpha[rw->entry_col[e] & ROWWISE_COL_MASK] += yi * rw->entry_val[e];
        } else {
            // The sign travels in the column word, so it must be masked off before indexing. With
            // yi = 2 and mag = 1, an entry with the bit set adds -2 to its column.
            const uint32_t raw = static_cast<uint32_t>(rw->entry_col[e]);
            const double v = (raw & ROWWISE_NEG_BIT) != 0 ? -mag : mag;
            alpha[raw & ROWWISE_COL_MASK] += yi * v;
        }
    }
    return count;
}

}  // namespace

int32_t tableau_row(double tol, int dense, SimplexWork *work, const RowwiseMatrix *rw,
                    const SparseVectorT<double> *y, SparseVectorT<double> *out, double *work_estimate) {
    const int32_t m = rw->rows, n = rw->cols;
    double ops = 0.0;
    int64_t visited = 0;

    if (dense != 0) {
        double *alpha = out->val;
        // Rows are added with +=, so leftovers in the array would end up in the result.
        if (out->count == 0) {
            for (int32_t j = 0; j < n + m; j++) alpha[j] = 0.0;
            ops += n + m;
        }
        if (y->count >= 0) {
            const int32_t k = y->count;
            for (int32_t q = 0; q < k; q++) visited += tableau_add_row_dense(rw, y->idx[q], y->val[q], alpha);
            // Only the positions listed in y are written; the other slack entries are 0 only
            // because the array started at zero.
            for (int32_t q = 0; q < k; q++) alpha[n + y->idx[q]] = y->val[q];
            ops += 3.0 * k + 2.0 * static_cast<double>(visited) + 2.5 * k;
        } else {
            for (int32_t i = 0; i < m; i++)
                if (std::fabs(y->val[i]) > tol) visited += tableau_add_row_dense(rw, i, y->val[i], alpha);
            // The whole of y is copied, including entries within tol whose rows were skipped
            // above.
            for (int32_t i = 0; i < m; i++) alpha[n + i] = y->val[i];
            ops += 3.0 * m + 2.0 * static_cast<double>(visited) + m;
        }
        // A later call with the same out and this count skips the clearing, so the caller must
        // zero the array or set count to 0 first.
        out->count = -1;
        if (work_estimate != nullptr) *work_estimate = ops;
        return -1;
    }

    // Sparse form: accumulate in dense_b, list first touches through marks.
    if (y->count < 0) {
        out->count = 0;
        if (work_estimate != nullptr) *work_estimate = 0.0;
        return -1;
    }
    // acc needs no clearing because a first touch assigns, but marks must be all zero on entry.
    double *acc = work->arrays_d.dense_b;
    int32_t *marks = work->marks;
    const int32_t k = y->count;
    int32_t touched = 0;
    for (int32_t q = 0; q < k; q++) {
        const int32_t i = y->idx[q];
        const double yi = y->val[q];
        const int64_t beg = rw->seg_start[i];
        const int32_t count = rw->seg_count[i];
        const int32_t explicit_count = rw->row_explicit != nullptr ? rw->row_explicit[i] : count;
        const double mag = rw->row_magnitude != nullptr ? rw->row_magnitude[i] : 0.0;
        visited += count;
        for (int32_t s = 0; s < count; s++) {
            const int64_t e = beg + s;
            const uint32_t raw = static_cast<uint32_t>(rw->entry_col[e]);
            const int32_t j = static_cast<int32_t>(raw & ROWWISE_COL_MASK);
            double v;
            if (s < explicit_count)
                v = rw->entry_val[e];
            else
                v = (raw & ROWWISE_NEG_BIT) != 0 ? -mag : mag;
            // The mark, not a nonzero acc, decides whether a column is listed. If y values 1 and
            // -2 meet entries 4 and 2 in one column, acc goes 4, then 0; a third row would
            // otherwise list the column twice.
            if (marks[j] == 0) {
                marks[j] = 1;
                acc[j] = yi * v;
                out->idx[touched++] = j;
            } else {
                acc[j] += yi * v;
            }
        }
    }
    // Compacts in place: kept never passes q, so no unread index is overwritten. Marks are reset
    // for dropped columns too, which leaves them zero for the next call.
    int32_t kept = 0;
    for (int32_t q = 0; q < touched; q++) {
        const int32_t j = out->idx[q];
        marks[j] = 0;
        if (std::fabs(acc[j]) > tol) {
            out->idx[kept] = j;
            out->val[kept] = acc[j];
            kept++;
        }
    }
    // Slacks go in after the compaction, since these positions can still hold touched columns
    // until then.
    for (int32_t q = 0; q < k; q++) {
        out->idx[kept + q] = n + y->idx[q];
        out->val[kept + q] = y->val[q];
    }
    out->count = kept + k;
    if (work_estimate != nullptr)
        *work_estimate = 5.0 * k + 2.5 * static_cast<double>(visited) + 3.0 * touched + 2.0 * k;
    return out->count;
}
