// Installing a given basis status array into a workspace: basic entries
// are copied, nonbasic ones reclassified by the current bounds, and the
// row-wise copy of the nonbasic columns follows each status change.
#include "simplex/basis_status_install.h"

#include <cmath>
#include <cstdint>

#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_work.h"

namespace {

// The nonbasic status of variable j from its bounds and the given status.
int32_t nonbasic_status(const SimplexWork *w, int32_t j, int32_t given) {
    const double lb = w->lp.lb[j];
    const double ub = w->lp.ub[j];
    const double T = w->lp.inf_bound;
    if (ub - lb <= w->fix_tol) return -4;
    if (lb <= -T) {
        // An empty free column with a negligible cost never matters.
        const bool empty_tiny =
            j < w->lp.num_cols && w->lp.col_len[j] == 0 && std::fabs(w->lp.obj[j]) <= w->opt_tol;
        if (empty_tiny) return -6;
        return ub >= T ? -3 : -2;
    }
    if ((given == -2 || given == -5) && ub < T) return -2;
    return -1;
}

// Keeps the row-wise copy of the nonbasic columns in step with a status
// change of structural column j.
void sync_rowwise(SimplexWork *w, int32_t j, int32_t before, int32_t after) {
    RowwiseMatrix *rw = &w->lp.rowwise;
    const bool was_in = before < 0 && before >= -3;
    const bool now_in = after < 0 && after >= -3;
    if (before <= -4 && now_in) {
        rowwise_matrix_add_col(rw, w, j, after == -2 ? -1.0 : 1.0);
    } else if (was_in && after <= -4) {
        rowwise_matrix_remove_col(rw, w, j);
    } else if (was_in && now_in && (before == -2) != (after == -2)) {
        rowwise_matrix_negate_col(rw, w, j);
    }
}

}  // namespace

int32_t rowwise_matrix_sync_basis(SimplexWork *work, const int32_t *status, int32_t *header,
                                  int32_t *free_count) {
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    const bool track = rowwise_matrix_valid(&work->lp.rowwise) != 0;
    int32_t basic = 0;
    int32_t free_nb = 0;
    bool header_ok = header != nullptr;
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t before = work->basis.status[j];
        const int32_t given = status[j];
        int32_t after;
        if (given >= 0) {
            after = given;
            if (header_ok && given < m && header[given] != j) header_ok = false;
            if (given >= m) header_ok = false;
            basic++;
        } else {
            after = nonbasic_status(work, j, given);
            if (after == -6 || after == -3) free_nb++;
        }
        // A basic column enters or leaves the copy like a fixed one.
        if (track && j < n) {
            const int32_t b = before >= 0 ? -4 : before;
            const int32_t a = after >= 0 ? -4 : after;
            if (b != a) sync_rowwise(work, j, b, a);
        }
        work->basis.status[j] = after;
    }
    // Variables held superbasic by a start stay superbasic.
    for (int32_t k = 0; k < work->basis.superbasic_count; k++) {
        const int32_t j = work->basis.superbasic_idx != nullptr ? work->basis.superbasic_idx[k] : -1;
        if (j < 0 || j >= n + m || work->basis.status[j] >= 0) continue;
        const int32_t before = work->basis.status[j];
        if (before == -3) continue;
        if (before != -6) free_nb++;
        if (track && j < n) sync_rowwise(work, j, before, -3);
        work->basis.status[j] = -3;
    }
    if (header != nullptr && !header_ok && basic == m) {
        work->basis.start_basis_intact = 0;
        int32_t pos = 0;
        for (int32_t j = 0; j < n + m; j++) {
            if (work->basis.status[j] < 0) continue;
            work->basis.status[j] = pos;
            header[pos] = j;
            pos++;
        }
    }
    if (free_count != nullptr) *free_count = free_nb;
    return basic;
}
