// What the model store reads from and marks in a simplex workspace: its
// solution values and the validity of its row-wise matrix.
#include "simplex/simplex_work.h"

#include "model/model.h"
#include "runtime/errors.h"

void rowwise_matrix_invalidate(RowwiseMatrix *rowwise) {
    if (rowwise != nullptr) rowwise->valid = 0;
}

namespace {

// Copies entries of source (length len) to out: count entries from first,
// or the count listed indices.
int copy_entries(const double *source, int32_t len, int first, int count, const int *list,
                 double *out) {
    if (count <= 0) return 0;
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    if (list == nullptr) {
        if (first < 0 || first > len - count) return ERR_INDEX_OUT_OF_RANGE;
        for (int i = 0; i < count; i++) out[i] = source[first + i];
        return 0;
    }
    for (int i = 0; i < count; i++)
        if (list[i] < 0 || list[i] >= len) return ERR_INDEX_OUT_OF_RANGE;
    for (int i = 0; i < count; i++) out[i] = source[list[i]];
    return 0;
}

}  // namespace

int simplex_get_x_dispatch(Model *model, int first, int count, const int *list, double *out) {
    const SimplexWork *work = model != nullptr ? model->simplex : nullptr;
    if (work == nullptr || work->x == nullptr) return ERR_DATA_NOT_AVAILABLE;
    return copy_entries(work->x, work->lp.num_cols, first, count, list, out);
}

int simplex_get_pi_dispatch(Model *model, int first, int count, const int *list, double *out) {
    const SimplexWork *work = model != nullptr ? model->simplex : nullptr;
    if (work == nullptr || work->pi == nullptr) return ERR_DATA_NOT_AVAILABLE;
    return copy_entries(work->pi, work->lp.num_rows, first, count, list, out);
}
