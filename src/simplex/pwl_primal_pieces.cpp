// Piece handling inside one primal simplex run on a model with
// piecewise-linear terms: breakpoint switching of pricing, fitting of the
// basic columns to their values, and the first choice of pieces
// (simplex/pwl_primal_pieces.h).
#include "simplex/pwl_primal_pieces.h"

#include <cmath>

#include "model/model.h"
#include "model/pwl_objective.h"
#include "model/simplex_codes.h"
#include "simplex/basis_factor.h"
#include "simplex/primal_simplex.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_work.h"

namespace {

inline double piece_left(const PwlWork *pwl, int32_t j, int32_t k) {
    return k == 0 ? pwl->model_lb[j] : pwl->piece_end[pwl->first_piece[j] + k - 1];
}

// The usable piece of column j that begins at its inner breakpoint of
// smallest absolute value (the first one on ties); the first usable piece
// when it has no inner breakpoint.
int32_t piece_at_smallest_breakpoint(const PwlWork *pwl, int32_t j, int32_t a, int32_t b) {
    // With breakpoints -4, 1 and 3 and all four pieces usable, the result is piece 2, which begins
    // at 1. The strict comparison keeps the first of equal distances.
    const int32_t f = pwl->first_piece[j];
    int32_t best = a;
    double best_abs = HUGE_VAL;
    for (int32_t k = a + 1; k <= b; k++) {
        const double v = std::fabs(pwl->piece_end[f + k - 1]);
        if (v < best_abs) {
            best_abs = v;
            best = k;
        }
    }
    return best;
}

}  // namespace

// Stops at one remaining piece, so first never exceeds last and callers can clamp to the range
// directly.
void pwl_usable_pieces(const PwlWork *pwl, int32_t j, int32_t *first, int32_t *last) {
    const int32_t f = pwl->first_piece[j];
    int32_t a = 0;
    int32_t b = pwl->num_pieces[j] - 1;
    while (a < b && pwl->piece_slope[f + a] >= PWL_INFINITE) a++;
    while (b > a && pwl->piece_slope[f + b] >= PWL_INFINITE) b--;
    *first = a;
    *last = b;
}

// Works from the slope difference alone: the point stays the same, so only the piece, the status
// and *d change. At upper of piece 0 with slopes 1 and 4 and d = -5, the value on piece 1 is -2,
// which is attractive, and the column ends at lower of piece 1.
bool pwl_primal_price_switch(SimplexWork *work, int32_t j, bool with_costs, double tol,
                             double *d) {
    PwlWork *pwl = work->pwl_work;
    if (!pwl_column(pwl, j) || j >= work->lp.num_cols || work->lp.col_len[j] == 0) return false;
    const int32_t k = pwl->cur_piece[j];
    if (k < 0) return false;
    const int32_t st = work->basis.status[j];
    int32_t a, b;
    pwl_usable_pieces(pwl, j, &a, &b);
    const double *slope = pwl->piece_slope + pwl->first_piece[j];
    if (st == NONBASIC_AT_LOWER && k > a) {
        // On the breakpoint that begins piece k: going down pays the slope
        // of piece k - 1.
        const double nd = *d + (with_costs ? slope[k - 1] - slope[k] : 0.0);
        if (!(nd > tol)) return false;
        pwl_set_piece(work, j, k - 1);
        work->basis.status[j] = NONBASIC_AT_UPPER;
        *d = nd;
        return true;
    }
    if (st == NONBASIC_AT_UPPER && k < b) {
        const double nd = *d + (with_costs ? slope[k + 1] - slope[k] : 0.0);
        if (!(nd < -tol)) return false;
        pwl_set_piece(work, j, k + 1);
        work->basis.status[j] = NONBASIC_AT_LOWER;
        *d = nd;
        return true;
    }
    return false;
}

// Positions are those of the double factor's basis header, so xb and ranges must be indexed by the
// same header.
int32_t pwl_primal_fit_basic(SimplexWork *work, double *xb, double *ranges) {
    PwlWork *pwl = work->pwl_work;
    if (pwl == nullptr || work->arrays_d.lu == nullptr) return 0;
    const int32_t *head = work->arrays_d.lu->head;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    const double inf = work->lp.inf_bound;
    const double tol = 0.1 * work->run.feas_tol;
    int32_t moved = 0;
    for (int32_t p = 0; p < m; p++) {
        const int32_t j = head[p];
        if (j >= n || !pwl_column(pwl, j) || work->lp.col_len[j] == 0 || pwl->cur_piece[j] < 0)
            continue;
        const double lb = work->lp.lb[j];
        const double x = lb > -inf ? xb[p] + lb : xb[p];
        // The bounds here are those of the current piece, so a value inside the column's whole
        // range can still fail this test.
        if (x >= lb - tol && x <= work->lp.ub[j] + tol) continue;
        int32_t a, b;
        pwl_usable_pieces(pwl, j, &a, &b);
        int32_t k = pwl_piece_of_value(pwl, j, x);
        // A value beyond the usable pieces goes to the nearest one and stays outside its bounds,
        // so the infeasibility remains visible.
        if (k < a) k = a;
        if (k > b) k = b;
        if (k == pwl->cur_piece[j]) continue;
        pwl_set_piece(work, j, k);
        // The new piece has its own lower bound; keeping the old offset would shift the column's
        // value.
        const double nlb = work->lp.lb[j];
        xb[p] = nlb > -inf ? x - nlb : x;
        ranges[p] = primal_position_range(work, j);
        moved++;
    }
    return moved;
}

// Gives every column a starting piece, either from the basis statuses or, without them, from
// whichever end of its range is finite.
void pwl_primal_choose_pieces(SimplexWork *work, const ModelData *data, bool use_status) {
    PwlWork *pwl = work->pwl_work;
    const double inf = work->lp.inf_bound;
    for (int32_t j = 0; j < pwl->num_cols; j++) {
        if (!pwl_column(pwl, j)) {
            // The negative index marks a column without pieces; the other routines here leave such
            // columns alone.
            pwl->cur_piece[j] = -1;
            continue;
        }
        int32_t a, b;
        pwl_usable_pieces(pwl, j, &a, &b);
        int32_t k;
        const int32_t st = work->basis.status[j];
        // A column at upper takes the last usable piece and one at lower the first, matching the
        // end it rests on. A basic column also starts on the first; pwl_primal_fit_basic can move
        // it once its value is known.
        if (use_status) {
            if (st == NONBASIC_AT_UPPER || st == NONBASIC_WIDE_UPPER)
                k = b;
            else if (st == NONBASIC_FREE)
                k = piece_at_smallest_breakpoint(pwl, j, a, b);
            else
                k = a;
        } else if (piece_left(pwl, j, a) > -inf) {
            k = a;
        } else if (pwl->piece_end[pwl->first_piece[j] + b] < inf) {
            k = b;
        } else {
            // Neither end is finite, so an inner breakpoint, if there is one, supplies a finite
            // lower end.
            k = piece_at_smallest_breakpoint(pwl, j, a, b);
        }
        pwl->cur_piece[j] = k;
        // A piece with a finite left end gives the column a bound to rest on, so it is no longer
        // free. It stays free if the chosen piece has no finite left end.
        if (use_status && st == NONBASIC_FREE && piece_left(pwl, j, k) > -inf)
            work->basis.status[j] = NONBASIC_AT_LOWER;
    }
    // By now cur_piece is set for all columns, which has to precede loading the pieces' bounds and
    // costs.
    pwl->piece_state = PWL_STATE_CHOSEN;
    pwl_load_pieces(work, data);
}
