// The row-wise matrix of a writer: the model's copy, or one of its own.
#include "files/row_copy.h"

#include "model/model.h"
#include "runtime/errors.h"

int row_copy_load(Env *env, const ModelData *d, RowCopy *rows) {
    const int32_t m = d->num_constrs, n = d->num_vars;
    if (m <= 0 || d->matrix.row_beg != nullptr) {
        rows->beg = d->matrix.row_beg;
        rows->end = d->matrix.row_end;
        rows->col = d->matrix.row_col;
        rows->coef = d->matrix.row_coef;
        return 0;
    }
    KSM_TRY(rows->own_beg.reserve_zeroed(env, m));
    KSM_TRY(rows->own_end.reserve_zeroed(env, m));
    int64_t span = n > 0 ? d->matrix.col_beg[n - 1] + d->matrix.col_len[n - 1] : 0;
    KSM_TRY(rows->own_col.reserve(env, span));
    KSM_TRY(rows->own_coef.reserve(env, span));
    int64_t *beg = rows->own_beg.data();
    int64_t *fill = rows->own_end.data();
    int32_t *col = rows->own_col.data();
    double *coef = rows->own_coef.data();
    // Counts per row, their prefix sums, then the entries at the fill
    // positions; each row's fill position ends at the row's end.
    for (int32_t j = 0; j < n; j++) {
        int64_t e_end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t e = d->matrix.col_beg[j]; e < e_end; e++) fill[d->matrix.row_ind[e]]++;
    }
    int64_t total = 0;
    for (int32_t i = 0; i < m; i++) {
        int64_t count = fill[i];
        beg[i] = total;
        fill[i] = total;
        total += count;
    }
    for (int32_t j = 0; j < n; j++) {
        int64_t e_end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t e = d->matrix.col_beg[j]; e < e_end; e++) {
            int64_t at = fill[d->matrix.row_ind[e]]++;
            col[at] = j;
            coef[at] = d->matrix.coef[e];
        }
    }
    rows->beg = beg;
    rows->end = fill;
    rows->col = col;
    rows->coef = coef;
    return 0;
}
