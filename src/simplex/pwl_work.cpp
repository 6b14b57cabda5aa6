// The piecewise-linear state of a simplex workspace: creation and release,
// loading the current pieces into the simplex's bounds and costs, moving a
// column to another piece, and fitting basic columns to their values.
#include "simplex/pwl_work.h"

#include <cmath>
#include <cstring>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_starts.h"
#include "simplex/simplex_work.h"

namespace {

// Releases only what the record owns. The piece table pointers and the saved work_lb, work_ub and
// work_obj belong to others and must not be added here. The record itself goes last, since the
// calls before it still read its fields.
void free_arrays(Env *env, PwlWork *pwl) {
    env_free(env, pwl->lb);
    env_free(env, pwl->ub);
    env_free(env, pwl->cost);
    env_free(env, pwl->cur_piece);
    env_free(env, pwl->saved_piece);
    env_free(env, pwl->dual_scratch);
    env_free(env, pwl);
}

// Left end of piece k of column j (p = first_piece + k).
inline double piece_left(const PwlWork *pwl, int32_t j, int32_t k) {
    // The piece table stores right ends only, so the first piece takes its left end from model_lb.
    // lb[j] would not do, because it is overwritten with the left end of whichever piece is
    // current.
    return k == 0 ? pwl->model_lb[j] : pwl->piece_end[pwl->first_piece[j] + k - 1];
}

}  // namespace

int pwl_work_create(Model *model) {
    SimplexWork *work = model != nullptr ? model->simplex : nullptr;
    ModelData *d = model != nullptr ? model_lp_data(model) : nullptr;
    if (work == nullptr || d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // An existing record is kept with its chosen pieces, which lets pwl_warm_start call this
    // unconditionally.
    if (work->pwl_work != nullptr) return 0;
    Env *env = model->env;
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    PwlWork *pwl = env_calloc_n<PwlWork>(env, 1);
    if (pwl == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    pwl->lb = env_calloc_array<double>(env, size_t(n) + size_t(m), &rc);
    pwl->ub = env_calloc_array<double>(env, size_t(n) + size_t(m), &rc);
    pwl->cost = env_calloc_array<double>(env, size_t(n) + size_t(m), &rc);
    pwl->cur_piece = env_calloc_array<int32_t>(env, size_t(n), &rc);
    pwl->saved_piece = env_calloc_array<int32_t>(env, size_t(n), &rc);
    // One check covers the five allocations, because rc collects their failures. The workspace has
    // not been touched yet, so there is nothing to undo beyond the record itself.
    if (rc != 0) {
        free_arrays(env, pwl);
        return rc;
    }
    pwl->num_cols = n;
    pwl->num_rows = m;
    pwl->num_pwl_vars = d->pwl.aux_count;
    pwl->piece_state = PWL_STATE_FRESH;
    pwl->target_piece = PWL_TARGET_NONE;
    pwl->first_piece = d->pwl.slope_beg;
    pwl->num_pieces = d->pwl.slope_count;
    pwl->piece_slope = d->pwl.slopes;
    pwl->piece_intercept = d->pwl.seg_y;
    pwl->piece_end = d->pwl.seg_x;
    pwl->model_lb = d->lin.lb;
    // Until pieces are loaded every column reads as plain, so that the
    // workspace sees the model's own bounds and costs.
    for (int32_t j = 0; j < n; j++) {
        pwl->cur_piece[j] = -1;
        pwl->lb[j] = d->lin.lb[j];
        pwl->ub[j] = d->lin.ub[j];
        pwl->cost[j] = d->lin.obj[j];
    }
    for (int32_t i = 0; i < m; i++) {
        pwl->cost[n + i] = 0.0;
        pwl->lb[n + i] = 0.0;
        pwl->ub[n + i] = work->lp.sense[i] == '=' ? 0.0 : work->lp.inf_bound;
    }
    // The original pointers must be saved before the redirection below, or pwl_work_free would
    // have nothing to give back.
    pwl->work_lb = work->lp.lb;
    pwl->work_ub = work->lp.ub;
    pwl->work_obj = work->lp.obj;
    // From here on lp.lb, lp.ub and lp.obj alias the record's arrays, so pwl_set_piece, which
    // writes through the workspace, and pwl_set_piece_arrays, which writes to the record, change
    // the same memory.
    work->lp.lb = pwl->lb;
    work->lp.ub = pwl->ub;
    work->lp.obj = pwl->cost;
    work->pwl_work = pwl;
    return 0;
}

void pwl_work_free(SimplexWork *work) {
    if (work == nullptr || work->pwl_work == nullptr) return;
    PwlWork *pwl = work->pwl_work;
    // Clearing the pointer makes a second call return at the check above. The workspace's own
    // arrays are put back before the record's are freed, so lp never keeps pointers to released
    // memory.
    work->pwl_work = nullptr;
    work->lp.lb = pwl->work_lb;
    work->lp.ub = pwl->work_ub;
    work->lp.obj = pwl->work_obj;
    free_arrays(work_env(work), pwl);
}

int32_t *pwl_dual_scratch(Env *env, PwlWork *pwl, int64_t len) {
    // On a new record a request for 0 entries returns null here without any failure, so null means
    // exhausted memory only for a positive len.
    if (len <= pwl->dual_scratch_len) return pwl->dual_scratch;
    env_free(env, pwl->dual_scratch);
    // The length drops to 0 before the allocation, so that after a failure the null buffer is not
    // taken for one of the old size and the next positive request tries again.
    pwl->dual_scratch_len = 0;
    pwl->dual_scratch = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(len)));
    if (pwl->dual_scratch != nullptr) pwl->dual_scratch_len = len;
    return pwl->dual_scratch;
}

void pwl_load_pieces(SimplexWork *work, const ModelData *data) {
    PwlWork *pwl = work->pwl_work;
    // Installed pieces are left alone. To force a reload, piece_state must first be set back to a
    // negative value, as pwl_restore_pieces does.
    if (pwl == nullptr || pwl->piece_state == PWL_STATE_INSTALLED) return;
    const int32_t n = pwl->num_cols;
    const bool fresh = pwl->piece_state == PWL_STATE_FRESH;
    // The offset is rebuilt from zero along with the bounds, since an earlier sum may belong to
    // other pieces.
    pwl->obj_offset = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const int32_t pieces = pwl->num_pieces != nullptr ? pwl->num_pieces[j] : 0;
        if (fresh || pieces <= 0) {
            pwl->cur_piece[j] = -1;
            pwl->cost[j] = data->lin.obj[j];
            pwl->lb[j] = data->lin.lb[j];
            pwl->ub[j] = data->lin.ub[j];
            continue;
        }
        int32_t k = pwl->cur_piece[j];
        // Clamping turns the plain marker -1 into piece 0 and an index past the end into the last
        // piece: with 4 pieces, -1 gives 0 and 7 gives 3.
        if (k < 0) k = 0;
        if (k > pieces - 1) k = pieces - 1;
        const int32_t p = pwl->first_piece[j] + k;
        pwl->cur_piece[j] = k;
        pwl->lb[j] = piece_left(pwl, j, k);
        pwl->ub[j] = pwl->piece_end[p];
        pwl->cost[j] = pwl->piece_slope[p];
        pwl->obj_offset += pwl->piece_intercept[p];
    }
    // A fresh record therefore needs two calls: the first loads every column as plain, the second
    // installs piece 0 of each pieced column unless cur_piece was set in between.
    pwl->piece_state = fresh ? PWL_STATE_CHOSEN : PWL_STATE_INSTALLED;
}

// The piece index is not checked, so it must lie in 0..num_pieces[j] - 1. Where two pieces meet,
// slope and intercept change together and the objective stays the same: at x = 5, slope 1 with
// intercept 0 and slope 3 with intercept -10 both give 5.
void pwl_set_piece(SimplexWork *work, int32_t j, int32_t piece) {
    PwlWork *pwl = work->pwl_work;
    const int32_t f = pwl->first_piece[j];
    const int32_t p = f + piece;
    work->lp.lb[j] = piece_left(pwl, j, piece);
    work->lp.ub[j] = pwl->piece_end[p];
    const int32_t old = pwl->cur_piece[j];
    // A column that was plain (-1) has no intercept in the offset, so there is nothing to take
    // out.
    if (old >= 0) pwl->obj_offset -= pwl->piece_intercept[f + old];
    pwl->obj_offset += pwl->piece_intercept[p];
    pwl->cur_piece[j] = piece;
    work->lp.obj[j] = pwl->piece_slope[p];
}

// The old piece comes from the caller, not from cur_piece, and must be the one whose intercept is
// in obj_offset. The step may span several pieces, and old_piece -1 with step k + 1 lands on piece
// k.
void pwl_set_piece_arrays(PwlWork *pwl, int32_t j, int32_t old_piece, int32_t step) {
    const int32_t f = pwl->first_piece[j];
    const int32_t k = old_piece + step;
    const int32_t p = f + k;
    pwl->lb[j] = piece_left(pwl, j, k);
    pwl->ub[j] = pwl->piece_end[p];
    if (old_piece >= 0) pwl->obj_offset -= pwl->piece_intercept[f + old_piece];
    pwl->obj_offset += pwl->piece_intercept[p];
    pwl->cur_piece[j] = k;
    pwl->cost[j] = pwl->piece_slope[p];
}

// Needs a column with at least one piece; the callers here test pwl_column first. A value on a
// breakpoint belongs to the piece on its left: with right ends 2, 5, 9, the value 5 gives piece 1.
// A value of 12 gives the last piece, 2, and one below the column's lower bound gives piece 0.
int32_t pwl_piece_of_value(const PwlWork *pwl, int32_t j, double v) {
    const int32_t f = pwl->first_piece[j];
    const int32_t pieces = pwl->num_pieces[j];
    // First piece whose right end is at least v (binary search: the ends
    // ascend).
    int32_t lo = 0;
    int32_t hi = pieces - 1;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (pwl->piece_end[f + mid] >= v)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

template <typename Real>
void pwl_fit_basic_pieces(SimplexWork *work, const Real *xb) {
    PwlWork *pwl = work->pwl_work;
    if (pwl == nullptr) return;
    const int32_t m = work->lp.num_rows;
    const int32_t *head = simplex_basis_header(work);
    const double tol = 0.1 * work->run.feas_tol;
    const bool installed = pwl->piece_state == PWL_STATE_INSTALLED;
    for (int32_t i = 0; head != nullptr && i < m; i++) {
        const int32_t j = head[i];
        if (!pwl_column(pwl, j)) continue;
        const double v = double(xb[i]);
        // Without this test a value sitting on the left end of its current piece would be moved to
        // the piece before it, because the search assigns breakpoints to the left. The margin also
        // keeps small rounding from switching costs.
        if (installed && pwl->lb[j] - tol < v && v < pwl->ub[j] + tol) continue;
        const int32_t k = pwl_piece_of_value(pwl, j, v);
        const int32_t f = pwl->first_piece[j];
        // The old intercept is subtracted only when the pieces are installed. In the other states
        // the basic columns' intercepts are taken as not yet in the offset, so they are only
        // added.
        if (installed && pwl->cur_piece[j] >= 0) pwl->obj_offset -= pwl->piece_intercept[f + pwl->cur_piece[j]];
        pwl->obj_offset += pwl->piece_intercept[f + k];
        pwl->cur_piece[j] = k;
        pwl->lb[j] = piece_left(pwl, j, k);
        pwl->ub[j] = pwl->piece_end[f + k];
        pwl->cost[j] = pwl->piece_slope[f + k];
    }
    pwl->piece_state = PWL_STATE_INSTALLED;
}

// Unlike pwl_fit_basic_pieces this has no tolerance and leaves piece_state as it is, so a value
// exactly on a breakpoint goes to the piece on its left even if the right one was current.
template <typename Real>
void pwl_fit_listed_pieces(SimplexWork *work, int32_t count, const int32_t *positions,
                           const Real *xb) {
    PwlWork *pwl = work->pwl_work;
    const int32_t *head = simplex_basis_header(work);
    if (pwl == nullptr || head == nullptr) return;
    for (int32_t t = 0; t < count; t++) {
        const int32_t i = positions[t];
        const int32_t j = head[i];
        if (!pwl_column(pwl, j)) continue;
        const int32_t k = pwl_piece_of_value(pwl, j, double(xb[i]));
        if (k != pwl->cur_piece[j]) pwl_set_piece_arrays(pwl, j, pwl->cur_piece[j], k - pwl->cur_piece[j]);
    }
}

// The template bodies live in this file, so another Real type needs its own instantiation here to
// link.
template void pwl_fit_basic_pieces<double>(SimplexWork *, const double *);
template void pwl_fit_basic_pieces<long double>(SimplexWork *, const long double *);
template void pwl_fit_listed_pieces<double>(SimplexWork *, int32_t, const int32_t *, const double *);
template void pwl_fit_listed_pieces<long double>(SimplexWork *, int32_t, const int32_t *,
                                                 const long double *);

// Only the piece indices are saved; bounds, costs and obj_offset can be rebuilt from them.
void pwl_save_pieces(PwlWork *pwl) {
    if (pwl == nullptr || pwl->num_cols <= 0) return;
    std::memcpy(pwl->saved_piece, pwl->cur_piece, sizeof(int32_t) * size_t(pwl->num_cols));
}

void pwl_restore_pieces(PwlWork *pwl) {
    if (pwl == nullptr || pwl->num_cols <= 0) return;
    std::memcpy(pwl->cur_piece, pwl->saved_piece, sizeof(int32_t) * size_t(pwl->num_cols));
    // Bounds, costs and obj_offset still describe the pieces from before the restore. This state
    // makes the next pwl_load_pieces rebuild them, which it would skip if the state were still
    // INSTALLED.
    pwl->piece_state = PWL_STATE_CHOSEN;
}

int pwl_warm_start(Model *model, const int32_t *col_status, const int32_t *row_status,
                   const double *x, const double *pi) {
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    ModelData *d = model != nullptr ? model_lp_data(model) : nullptr;
    if (w == nullptr || d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    KSM_TRY(pwl_work_create(model));
    PwlWork *pwl = w->pwl_work;
    // The statuses, checked and installed as for any start.
    KSM_TRY(simplex_load_start(w, col_status, row_status, nullptr, nullptr));
    // Without primal values or column statuses only the statuses are loaded, and the pieces stay
    // as they were.
    if (x == nullptr || col_status == nullptr) return 0;
    const int32_t n = w->lp.num_cols;
    const double tol = w->run.feas_tol;
    const double *cs = w->lp.col_scale;
    const double *rs = w->lp.row_scale;
    for (int32_t j = 0; j < n; j++) {
        if (!pwl_column(pwl, j)) continue;
        const int32_t f = pwl->first_piece[j];
        const int32_t P = pwl->num_pieces[j];
        // The caller's values are in user space while the breakpoints are scaled, so x is divided
        // by the column scale: x = 6 with scale 2 is compared as 3.
        const double h = cs != nullptr ? x[j] / cs[j] : x[j];
        int32_t o = 0;
        while (o < P && pwl->piece_end[f + o] < h) o++;
        // Nearest boundary t: 0 the left end of piece 0, p the right end of
        // piece p - 1.
        int32_t t;
        if (o == P)
            t = P;
        else
            t = 2.0 * h > pwl->piece_end[f + o] + piece_left(pwl, j, o) ? o + 1 : o;
        const int32_t s = w->basis.status[j];
        int32_t k;
        if (t == 0) {
            k = 0;
            // Only nonbasic columns (negative status) are put on the bound; a basic column just
            // takes the piece.
            if (s < 0) w->basis.status[j] = NONBASIC_AT_LOWER;
        } else if (t == P) {
            k = P - 1;
            if (s < 0) w->basis.status[j] = NONBASIC_AT_UPPER;
        } else if (s < 0) {
            // An inner boundary t is both the right end of piece t - 1 and the left end of piece
            // t, so the status decides. With ends 2, 5, 9 and h = 4.6, t is 2 (breakpoint 5): at
            // upper the column takes piece 1, otherwise piece 2 at lower.
            if (s == NONBASIC_AT_UPPER || s == NONBASIC_WIDE_UPPER) {
                k = t - 1;
            } else {
                k = t;
                w->basis.status[j] = NONBASIC_AT_LOWER;
            }
        } else {
            // Here 0 < t < P, so the pieces on both sides of this breakpoint exist.
            const double b = pwl->piece_end[f + t - 1];
            if (h < b - tol) {
                k = t - 1;
            } else if (h > b + tol) {
                k = t;
            } else if (pi != nullptr) {
                // On the breakpoint: the piece whose reduced cost s - a'y
                // is smaller in magnitude.
                double r = 0.0;
                for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++) {
                    const int32_t i = w->lp.row_ind[p];
                    double yi = pi[i];
                    // The user's dual is brought into the scaled model: divided by the row scale,
                    // multiplied by the objective scale, and negated for rows that are stored with
                    // the opposite sign.
                    if (rs != nullptr) yi /= rs[i];
                    yi *= w->lp.obj_scale;
                    if (model_row_negated(d, i)) yi = -yi;
                    r += yi * w->lp.values[p];
                }
                // With slopes 1 and 4 around the breakpoint and r = 2, the magnitudes are 1 and 2,
                // so the left piece wins. A tie takes the right piece.
                k = std::fabs(pwl->piece_slope[f + t] - r) > std::fabs(pwl->piece_slope[f + t - 1] - r)
                        ? t - 1
                        : t;
            } else {
                k = pwl->cur_piece[j] >= 0 ? pwl->cur_piece[j] : t - 1;
            }
        }
        pwl->cur_piece[j] = k;
    }
    // This must come before the load: in state FRESH pwl_load_pieces would reset every cur_piece
    // to -1, and in state INSTALLED it would do nothing.
    pwl->piece_state = PWL_STATE_CHOSEN;
    pwl_load_pieces(w, d);
    return 0;
}
