// The barrier's rows in the factor's order and the row-wise links of the
// matrix.
#include "barrier/barrier_row_order.h"

#include <cstdint>

#include "barrier/barrier_work.h"
#include "barrier/cone_rows.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

// v[perm[i]] = old v[i] for the m entries of v, through scratch.
void permute_values(int32_t m, const int32_t *perm, double *v, double *scratch) {
    if (v == nullptr) return;
    for (int32_t i = 0; i < m; i++) scratch[i] = v[i];
    for (int32_t i = 0; i < m; i++) v[perm[i]] = scratch[i];
}

// One past the last entry the row-wise copy uses.
int64_t row_copy_end(const ModelData *d) {
    int64_t end = 0;
    for (int32_t i = 0; i < d->num_constrs; i++)
        if (d->matrix.row_end[i] > end) end = d->matrix.row_end[i];
    return end;
}

}  // namespace

void barrier_permute_rows(Model *model, BarrierWork *work, const int32_t *perm, double *scratch) {
    if (model == nullptr || model->data == nullptr || work == nullptr || perm == nullptr ||
        scratch == nullptr)
        return;
    ModelData *d = model->data;
    const int32_t m = work->rows_normal, n = work->cols;
    LinearMatrix &a = d->matrix;
    for (int32_t j = 0; j < d->num_vars; j++)
        for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++) a.row_ind[p] = perm[a.row_ind[p]];
    // The row-wise copy is rebuilt from the renumbered columns when needed.
    free_row_matrix(model);

    if (d->lin.sense != nullptr) {
        for (int32_t i = 0; i < m; i++) scratch[i] = double(d->lin.sense[i]);
        for (int32_t i = 0; i < m; i++) d->lin.sense[perm[i]] = char(scratch[i]);
    }
    permute_values(m, perm, d->lin.rhs, scratch);
    permute_values(m, perm, work->lp.rhs, scratch);
    permute_values(m, perm, work->lp.row_scale, scratch);
    permute_values(m, perm, work->x != nullptr ? work->x + n : nullptr, scratch);
    permute_values(m, perm, work->y, scratch);
    permute_values(m, perm, work->z != nullptr ? work->z + n : nullptr, scratch);

    const int32_t k = work->dense.count;
    if (k > 0 && work->dense.list != nullptr) {
        for (int32_t i = 0; i < k; i++) scratch[i] = double(work->dense.list[i]);
        for (int32_t i = 0; i < k; i++) work->dense.list[perm[m + i] - m] = int32_t(scratch[i]);
        for (int32_t f = 0; f < k; f++) {
            const int32_t e = work->dense.list[f];
            if (e < n) {
                if (work->dense.pos != nullptr) work->dense.pos[e] = f;
            } else if (work->cone.mark != nullptr) {
                work->cone.mark[e - n] = f;
            }
        }
    }
}

int barrier_link_row_entries(Model *model, BarrierWork *work) {
    if (model == nullptr || model->data == nullptr || work == nullptr) return ERR_NULL_ARGUMENT;
    ModelData *d = model->data;
    Env *env = model->env;
    env_free_clear(env, work->order.row_entry_pos);
    if (d->num_constrs == 0) return 0;
    LinearMatrix &a = d->matrix;
    const int32_t n = d->num_vars;
    for (int32_t j = 0; j < n; j++)
        if (a.col_len[j] > 1) sort_int_asc_dbl(a.col_len[j], a.row_ind + a.col_beg[j], a.coef + a.col_beg[j]);
    // The row-wise copy lists each row's entries; sorting the columns does
    // not change it, but a renumbering of the rows drops it.
    if (a.row_beg == nullptr) KSM_TRY(build_row_matrix(model));

    const int64_t entries = row_copy_end(d);
    work->order.row_entry_pos =
        static_cast<int64_t *>(env_malloc(env, sizeof(int64_t) * size_t(entries > 0 ? entries : 1)));
    int64_t *next = static_cast<int64_t *>(env_malloc(env, sizeof(int64_t) * size_t(n > 0 ? n : 1)));
    if (work->order.row_entry_pos == nullptr || next == nullptr) {
        env_free_clear(env, work->order.row_entry_pos);
        env_free(env, next);
        return ERR_OUT_OF_MEMORY;
    }
    for (int32_t j = 0; j < n; j++) next[j] = a.col_beg[j];
    // Rows in order and every column's rows ascending: the running position
    // of a column is the place of its entry in this row.
    for (int32_t i = 0; i < d->num_constrs; i++)
        for (int64_t e = a.row_beg[i]; e < a.row_end[i]; e++)
            work->order.row_entry_pos[e] = next[a.row_col[e]]++;
    env_free(env, next);
    if (work->cones > 0) return barrier_cone_rows(model, work);
    return 0;
}
