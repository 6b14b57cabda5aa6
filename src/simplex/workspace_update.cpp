// The workspace side of a model update: the kept basis and dual norms the
// warm-start decision reads, and the edits that keep a workspace in step
// with bound and objective-constant changes.
#include "simplex/workspace_update.h"

#include "model/simplex_codes.h"
#include "runtime/errors.h"
#include "simplex/simplex_work.h"

int32_t workspace_run_status(const SimplexWork *work) {
    return work->status;
}

const int32_t *workspace_published_statuses(const SimplexWork *work, int64_t *count) {
    *count = work->basis.published != nullptr ? work->basis.published_len : 0;
    return work->basis.published;
}

const double *workspace_dual_norms(const SimplexWork *work) {
    return work->has_dual_norms ? work->dual_norms : nullptr;
}

int workspace_start_values(Model *model, int32_t n, int32_t m, double *out) {
    KSM_TRY(simplex_get_x_dispatch(model, 0, n, nullptr, out));
    return simplex_get_pi_dispatch(model, 0, m, nullptr, out + n);
}

int32_t workspace_num_cols(const SimplexWork *work) {
    return work->lp.num_cols;
}

double workspace_move_kept_bound(SimplexWork *work, int32_t j, int lower_side, double old_bound,
                                 double bound, double other_bound, double inf) {
    int32_t *status = work->basis.published != nullptr && j < work->basis.published_len
                          ? &work->basis.published[j]
                          : nullptr;
    const int32_t st = status != nullptr ? *status : 0;
    double shift = 0.0;
    if (lower_side) {
        if ((st == NONBASIC_FREE || st == NONBASIC_WIDE_FREE) && bound > -inf) {
            // A free column sits at 0: it moves onto its new lower bound.
            *status = NONBASIC_AT_LOWER;
            rowwise_matrix_invalidate(&work->lp.rowwise);
            shift = bound;
        } else if (st == NONBASIC_AT_LOWER || st == NONBASIC_WIDE_LOWER) {
            shift = bound - old_bound;
            if (bound <= -inf) rowwise_matrix_invalidate(&work->lp.rowwise);
        }
    } else if (st == NONBASIC_AT_UPPER || st == NONBASIC_WIDE_UPPER) {
        shift = bound - old_bound;
        if (bound >= inf) rowwise_matrix_invalidate(&work->lp.rowwise);
    }
    // A change of a column held at a wide-range status whose range still
    // exceeds the limit also has the row-wise copy rebuilt.
    const double lb = lower_side ? bound : other_bound;
    const double ub = lower_side ? other_bound : bound;
    if (status != nullptr && *status < NONBASIC_FREE && ub - lb > work->basis.range_limit)
        rowwise_matrix_invalidate(&work->lp.rowwise);
    return shift;
}

void workspace_copy_bounds(SimplexWork *work, int32_t j, double lb, double ub) {
    if (j < work->lp.num_cols && work->lp.lb != nullptr && work->lp.ub != nullptr) {
        work->lp.lb[j] = lb;
        work->lp.ub[j] = ub;
    }
}

void workspace_set_obj_con(SimplexWork *work, double obj_con) {
    work->lp.obj_con = obj_con;
}

void workspace_end_continuation(SimplexWork *work) {
    work->basis.kept_continue = -1;
}
