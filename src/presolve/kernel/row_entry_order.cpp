// Row entry ordering: non-binary entries first by activity range, binary
// entries last by |coefficient|.
//
// Both parts are sorted with one key array and one or two carried arrays:
// the binary part is keyed by the coefficients themselves, made
// non-negative for the sort with the sign kept in the column index (the
// index of a negative coefficient is complemented, a negative number, and
// restored afterwards).
#include "presolve/kernel/row_entry_order.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Work charged per entry (and per row) of the steps below.
constexpr double WORK_PARTITION = 3.0;
constexpr double WORK_SIGN_PASS = 2.0;
constexpr double WORK_BINARY_SORT = 5.0;
constexpr double WORK_KEYS = 5.0;
constexpr double WORK_ROW = 3.0;

// Activity ranges of columns with an infinite bound.
constexpr double RANGE_UNBOUNDED = 1e100;
constexpr double BOUND_INFINITE = 1e30;

// Moves the non-binary entries to the front; returns their number.
template <typename Move>
int64_t partition_binary_last(int64_t n, const int32_t *columns, const char *vtype, Move swap) {
    int64_t k = 0;
    for (int64_t p = 0; p < n; p++) {
        if (vtype[columns[p]] == 'B') continue;
        if (p != k) swap(p, k);
        k++;
    }
    return k;
}

}  // namespace

void row_sort_entries_binary_last(int64_t n, int32_t *columns, double *coefs, const char *vtype,
                                  const double *lb, const double *ub, double *key_scratch,
                                  int64_t *non_binary, WorkCounter *counter) {
    if (n < 0) n = 0;
    const int64_t k = partition_binary_last(n, columns, vtype, [&](int64_t a, int64_t b) {
        std::swap(columns[a], columns[b]);
        std::swap(coefs[a], coefs[b]);
    });
    work_counter_charge(counter, WORK_PARTITION * double(n));

    // Binary part by |a|, largest first, signs kept.
    const int64_t nb = n - k;
    int32_t *bcol = columns + k;
    double *bcoef = coefs + k;
    for (int64_t p = 0; p < nb; p++) {
        if (bcoef[p] < 0.0) {
            bcol[p] = ~bcol[p];
            bcoef[p] = -bcoef[p];
        }
    }
    sort_dbl_desc_int(nb, bcoef, bcol);
    for (int64_t p = 0; p < nb; p++) {
        if (bcol[p] < 0) {
            bcol[p] = ~bcol[p];
            bcoef[p] = -bcoef[p];
        }
    }
    work_counter_charge(counter, (2.0 * WORK_SIGN_PASS + WORK_BINARY_SORT) * double(nb));

    // Non-binary part by activity range, unbounded entries first.
    for (int64_t p = 0; p < k; p++) {
        const int32_t j = columns[p];
        key_scratch[p] = lb[j] <= -BOUND_INFINITE || ub[j] >= BOUND_INFINITE
                             ? RANGE_UNBOUNDED
                             : (ub[j] - lb[j]) * std::fabs(coefs[p]);
    }
    sort_dbl_desc_dbl_int(k, key_scratch, coefs, columns);
    work_counter_charge(counter, WORK_KEYS * double(k));

    if (non_binary != nullptr) *non_binary = k;
}

void row_sort_entries_binary_last_flags(int64_t n, int32_t *columns, double *coefs,
                                        uint8_t *flags, const char *vtype,
                                        WorkCounter *counter) {
    if (n < 0) n = 0;
    const int64_t k = partition_binary_last(n, columns, vtype, [&](int64_t a, int64_t b) {
        std::swap(columns[a], columns[b]);
        std::swap(coefs[a], coefs[b]);
        std::swap(flags[a], flags[b]);
    });
    work_counter_charge(counter, WORK_PARTITION * double(n));

    const int64_t nb = n - k;
    double *bcoef = coefs + k;
    const uint8_t *bflag = flags + k;
    for (int64_t p = 0; p < nb; p++)
        if (bflag[p] == 0) bcoef[p] = -bcoef[p];
    sort_dbl_desc_int_byte(nb, bcoef, columns + k, flags + k);
    for (int64_t p = 0; p < nb; p++)
        if (bflag[p] == 0) bcoef[p] = -bcoef[p];
    work_counter_charge(counter, (2.0 * WORK_SIGN_PASS + WORK_BINARY_SORT) * double(nb));
}

int model_rowwise_sort_entries(Model *model, const char *vtype, WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    ModelData *d = model->data;
    LinearMatrix *mat = &d->matrix;
    if (mat->row_beg == nullptr || mat->row_end == nullptr) return 0;
    if (vtype == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const int32_t m = d->num_constrs;

    // One key per entry of the longest row.
    int64_t longest = 0;
    for (int32_t i = 0; i < m; i++) longest = std::max(longest, mat->row_end[i] - mat->row_beg[i]);
    EnvArray<double> keys;
    KSM_TRY(keys.reserve(env, longest));
    if (mat->row_bin_beg == nullptr) KSM_TRY(env_array_resize(env, mat->row_bin_beg, m > 0 ? m : 1));

    for (int32_t i = 0; i < m; i++) {
        const int64_t beg = mat->row_beg[i];
        int64_t k = 0;
        row_sort_entries_binary_last(mat->row_end[i] - beg, mat->row_col + beg,
                                     mat->row_coef + beg, vtype, d->lin.lb, d->lin.ub,
                                     keys.data(), &k, counter);
        mat->row_bin_beg[i] = beg + k;
    }
    work_counter_charge(counter, WORK_ROW * double(m));
    return 0;
}
