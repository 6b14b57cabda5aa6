// Sparse transposes of column-wise and compressed matrices.
#include "runtime/sparse_transpose.h"

#include <cmath>

#include "runtime/work.h"

namespace {

// Counts, starts and scatter shared by the two column-wise forms.  The
// starts are written one place ahead (out_beg[i + 1] is the insertion
// cursor of row i), so that after the scatter out_beg[i + 1] is the end of
// row i, that is the start of row i + 1.
template <typename Start>
void transpose_columns(int32_t m, int32_t n, const Start *beg, const int32_t *len,
                       const int32_t *ind, const double *val, Start *out_beg, int32_t *count,
                       int32_t *out_ind, double *out_val, Start base, WorkCounter *counter) {
    if (m < 0) m = 0;
    if (n < 0) n = 0;
    for (int32_t i = 0; i < m; i++) count[i] = 0;
    double ops = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const Start end = len != nullptr ? beg[j] + len[j] : beg[j + 1];
        for (Start p = beg[j]; p < end; p++)
            if (ind[p] < m) count[ind[p]]++;
        ops += 2.0 * static_cast<double>(end - beg[j]) + 3.0;
    }
    out_beg[0] = base;
    if (m > 0) out_beg[1] = base;
    Start sum = base;
    for (int32_t i = 0; i + 1 < m; i++) {
        sum += count[i];
        out_beg[i + 2] = sum;
    }
    ops += 2.0 * m;
    const double per_entry = out_val != nullptr ? 5.0 : 3.0;
    for (int32_t j = 0; j < n; j++) {
        const Start end = len != nullptr ? beg[j] + len[j] : beg[j + 1];
        for (Start p = beg[j]; p < end; p++) {
            const int32_t i = ind[p];
            if (i >= m) continue;
            const Start q = out_beg[i + 1]++;
            out_ind[q] = j;
            if (out_val != nullptr) out_val[q] = val[p];
        }
        ops += per_entry * static_cast<double>(end - beg[j]) + 3.0;
    }
    work_counter_charge(counter, ops);
}

// The compressed form: counts in count[1..m], turned into starts from the
// last line down, scatter with count[i + 1] as the cursor of line i.
template <typename Start>
void transpose_compressed(int32_t m, int32_t n, const Start *beg, const int32_t *ind,
                          const double *val, Start *count, int32_t *out_ind, double *out_val,
                          WorkCounter *counter) {
    if (m < 0) m = 0;
    if (n < 0) n = 0;
    for (int32_t i = 0; i <= m; i++) count[i] = 0;
    const Start total = n > 0 ? beg[n] - beg[0] : 0;
    for (int32_t j = 0; j < n; j++)
        for (Start p = beg[j]; p < beg[j + 1]; p++) count[ind[p] + 1]++;
    double ops = 2.0 * static_cast<double>(total) + n;
    // count[i + 1] becomes the start of line i: the total minus the
    // entries of lines i and above.
    Start rest = total;
    for (int32_t i = m; i >= 1; i--) {
        rest -= count[i];
        count[i] = rest;
    }
    count[0] = 0;
    for (int32_t j = 0; j < n; j++)
        for (Start p = beg[j]; p < beg[j + 1]; p++) {
            const Start q = count[ind[p] + 1]++;
            out_ind[q] = j;
            if (out_val != nullptr) out_val[q] = val[p];
        }
    ops += 5.0 * static_cast<double>(total) + 3.0 * n;
    work_counter_charge(counter, ops);
}

}  // namespace

void sparse_transpose(int32_t m, int32_t n, const int64_t *beg, const int32_t *len,
                      const int32_t *ind, const double *val, int64_t *out_beg, int32_t *count,
                      int32_t *out_ind, double *out_val, int64_t base, WorkCounter *counter) {
    transpose_columns<int64_t>(m, n, beg, len, ind, val, out_beg, count, out_ind, out_val, base,
                               counter);
}

void sparse_transpose_i32(int32_t m, int32_t n, const int32_t *beg, const int32_t *len,
                          const int32_t *ind, const double *val, int32_t *out_beg,
                          int32_t *out_ind, double *out_val, int32_t *count,
                          WorkCounter *counter) {
    // All entries belong to a row below m here, so the row filter of the
    // shared code never drops one.
    transpose_columns<int32_t>(m, n, beg, len, ind, val, out_beg, count, out_ind, out_val, 0,
                               counter);
}

void sparse_transpose_csr(int32_t m, int32_t n, const int32_t *beg, const int32_t *ind,
                          const double *val, int32_t *count, int32_t *out_ind, double *out_val,
                          WorkCounter *counter) {
    transpose_compressed<int32_t>(m, n, beg, ind, val, count, out_ind, out_val, counter);
}

void sparse_transpose_csr64(int32_t m, int32_t n, const int64_t *beg, const int32_t *ind,
                            const double *val, int64_t *count, int32_t *out_ind, double *out_val,
                            WorkCounter *counter) {
    transpose_compressed<int64_t>(m, n, beg, ind, val, count, out_ind, out_val, counter);
}

void coef_range_stats(int32_t n, const int64_t *beg, const int32_t *len, const double *val,
                      const double *vec, double *vec_max, double *val_min, double *val_max,
                      double *vec_min) {
    double vmax = 0.0, vmin = 1e100, amax = 0.0, amin = 1e100;
    for (int32_t j = 0; j < n; j++) {
        if (vec != nullptr) {
            const double v = std::fabs(vec[j]);
            if (v > 0.0) {
                if (v > vmax) vmax = v;
                if (v < vmin) vmin = v;
            }
        }
        if (beg == nullptr || val == nullptr) continue;
        const int64_t end = len != nullptr ? beg[j] + len[j] : beg[j + 1];
        for (int64_t p = beg[j]; p < end; p++) {
            const double a = std::fabs(val[p]);
            if (a == 0.0) continue;
            if (a > amax) amax = a;
            if (a < amin) amin = a;
        }
    }
    if (vec_max != nullptr) *vec_max = vmax;
    if (vec_min != nullptr) *vec_min = vmin;
    if (val_max != nullptr) *val_max = amax;
    if (val_min != nullptr) *val_min = amin;
}
