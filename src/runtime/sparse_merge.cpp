// Sparse term merging and the exported array-cleaning functions.
#include "runtime/sparse_merge.h"

#include <cmath>

#include "kestrum_c.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

// Ten times the double-precision machine epsilon: a sum at or below this
// fraction of its group's largest magnitude is cancellation noise.
constexpr double MERGE_NOISE_FACTOR = 10.0 * 2.220446049250313e-16;

// Decides whether a finished group survives. With magnitude 1 the noise bar is about 2.2e-15, so a
// sum of 1e-15 is dropped at tolerance 1e-20 but kept at tolerance 0, which skips the noise test.
bool merge_keep_sum(double sum, double magnitude, double tolerance, int keep_small) {
    double a = std::fabs(sum);
    // Written as a negated comparison so that a NaN sum, which compares false, is dropped even
    // under a negative tolerance.
    if (!(a > tolerance)) return false;
    return keep_small != 0 || tolerance <= 0 || a > MERGE_NOISE_FACTOR * magnitude;
}

bool values_have_nan(int n, const double *values) {
    for (int i = 0; i < n; i++) {
        if (std::isnan(values[i])) return true;
    }
    return false;
}

// Stores each symmetric entry once, with row <= column.
void order_pairs(int n, int32_t *rows, int32_t *columns) {
    for (int i = 0; i < n; i++) {
        // An entry (5, 2) becomes (2, 5). The value needs no move because only the two indices
        // trade places.
        if (columns[i] < rows[i]) {
            int32_t t = rows[i];
            rows[i] = columns[i];
            columns[i] = t;
        }
    }
}

}  // namespace

int merge_sparse_terms(int *count, int32_t *indices, double *values, double tolerance,
                       int *dropped_out, int keep_small) {
    int n = *count;
    int dropped = 0;
    if (n > 0) {
        // Sorting makes equal indices adjacent, so one sweep can sum each group. Slot j holds the
        // open group and never passes i, so writes cannot overtake unread terms. With tolerance 0,
        // indices 3, 1, 3 and values 2, 5, -2 sort to 1, 3, 3; index 3 sums to 0, leaving one term
        // and one dropped group.
        sort_int_asc_dbl(n, indices, values);
        int j = 0;
        double magnitude = std::fabs(values[0]);
        for (int i = 1; i < n; i++) {
            if (indices[i] == indices[j]) {
                magnitude = std::fmax(magnitude, std::fabs(values[i]));
                values[j] = values[i] + values[j];
                // The running sum counts too, since it can outgrow every single term and its
                // rounding error scales with it.
                magnitude = std::fmax(magnitude, std::fabs(values[j]));
                continue;
            }
            // A new index closes the group at j. If that group is dropped, j stays put and the new
            // group overwrites it.
            if (merge_keep_sum(values[j], magnitude, tolerance, keep_small)) {
                j++;
            } else {
                dropped++;
            }
            indices[j] = indices[i];
            values[j] = values[i];
            magnitude = std::fabs(values[i]);
        }
        // The last group has no following index to close it, so it is tested here.
        if (merge_keep_sum(values[j], magnitude, tolerance, keep_small)) {
            j++;
        } else {
            dropped++;
        }
        *count = j;
    }
    if (dropped_out != nullptr) *dropped_out = dropped;
    return dropped;
}

void merge_sparse_triples(int *count, int32_t *rows, int32_t *columns, double *values,
                          double tolerance, int *dropped_out) {
    int n = *count;
    int dropped = 0;
    if (n >= 1) {
        // Orders by row only; the merge of each row run below sorts its columns.
        sort_int_asc_int_dbl(n, rows, columns, values);
        int w = 0;
        int r = 0;
        while (r < n) {
            int end = r + 1;
            while (end < n && rows[end] == rows[r]) end++;
            int32_t row = rows[r];
            // Goes in as the length of the run and comes back as the number of terms kept.
            int kept = end - r;
            dropped += merge_sparse_terms(&kept, columns + r, values + r, tolerance, nullptr, 0);
            // Closes the gaps left by earlier rows. As w never exceeds r, copying upwards reads
            // each entry before it can be overwritten.
            for (int k = 0; k < kept; k++) {
                rows[w + k] = row;
                columns[w + k] = columns[r + k];
                values[w + k] = values[r + k];
            }
            w += kept;
            r = end;
        }
        *count = w;
    }
    if (dropped_out != nullptr) *dropped_out = dropped;
}

// The exported cleaners take no environment and report only through their
// result.  A missing count or a missing array under a positive count leaves
// everything alone.

extern "C" KSM_API int KSMclean2(int *lenP, int *ind, double *val) {
    if (lenP == nullptr || *lenP <= 0) return 0;
    if (ind == nullptr || val == nullptr) return 0;
    return merge_sparse_terms(lenP, ind, val, 0.0, nullptr, 0);
}

extern "C" KSM_API int KSMclean2checknan(int *lenP, int *ind, double *val) {
    if (lenP == nullptr) return ERR_NULL_ARGUMENT;
    if (*lenP <= 0) return 0;
    if (ind == nullptr || val == nullptr) return ERR_NULL_ARGUMENT;
    // Checked before anything is reordered, so a NaN leaves the arrays and the count untouched;
    // the merge itself would silently drop it.
    if (values_have_nan(*lenP, val)) return ERR_INVALID_ARGUMENT;
    merge_sparse_terms(lenP, ind, val, 0.0, nullptr, 0);
    return 0;
}

extern "C" KSM_API int KSMclean3(int *lenP, int *ind0, int *ind1, double *val) {
    if (lenP == nullptr) return ERR_NULL_ARGUMENT;
    if (*lenP <= 0) return *lenP;
    if (ind0 == nullptr || ind1 == nullptr || val == nullptr) return ERR_NULL_ARGUMENT;
    // Must precede the merge: (2, 1) and (1, 2) are summed only once both read (1, 2).
    order_pairs(*lenP, ind0, ind1);
    merge_sparse_triples(lenP, ind0, ind1, val, 0.0, nullptr);
    return 0;
}

extern "C" KSM_API int KSMclean3checknan(int *lenP, int *ind0, int *ind1, double *val) {
    if (lenP == nullptr) return ERR_NULL_ARGUMENT;
    if (*lenP <= 0) return 0;
    if (ind0 == nullptr || ind1 == nullptr || val == nullptr) return ERR_NULL_ARGUMENT;
    if (values_have_nan(*lenP, val)) return ERR_INVALID_ARGUMENT;
    order_pairs(*lenP, ind0, ind1);
    merge_sparse_triples(lenP, ind0, ind1, val, 0.0, nullptr);
    return 0;
}
