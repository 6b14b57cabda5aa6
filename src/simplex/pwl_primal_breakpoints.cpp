// Piece handling inside one primal simplex run on a model with
// piecewise-linear terms: breakpoint switching of pricing, fitting of the
// basic columns to their values, and the first choice of pieces
// (simplex/pwl_primal_breakpoints.h).
#include "simplex/pwl_primal_breakpoints.h"

#include <cmath>

#include "model/model.h"
#include "model/pwl_objective.h"
#include "model/simplex_codes.h"
#include "simplex/basis_factor.h"
#include "simplex/primal_pricing.h"
#include "simplex/primal_simplex.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_work.h"

namespace {

// Pieces store only their right ends, so the left end of piece k is the right end of piece k - 1;
// piece 0 has no predecessor and begins at the model's lower bound.
inline double piece_left(const PwlWork *pwl, int32_t j, int32_t k) {
    return k == 0 ? pwl->model_lb[j] : pwl->piece_end[pwl->first_piece[j] + k - 1];
}

// True when the objective part of the costs is in the reduced costs (phase
// 2 or composite phase 1).
bool costs_in_reduced_costs(const SimplexWork *work) {
    // With infeasible basic values and no composite phase 1, the reduced costs carry no objective
    // part. Slope differences must then count as 0, or objective terms would be mixed into them.
    const PrimalPricing *pp = work->pricing.primal_pricing;
    return pp == nullptr || pp->infeas_count == 0 || pp->composite_phase1 != 0;
}

}  // namespace

// Trims from both ends while at least one piece is left, so the range is never empty. Slopes
// {forbidden, 2, 5, forbidden} give first 1 and last 2. Only the ends are trimmed; a forbidden
// piece between usable ones stays in the range.
void pwl_usable_pieces(const PwlWork *pwl, int32_t j, int32_t *first, int32_t *last) {
    const int32_t f = pwl->first_piece[j];
    int32_t a = 0;
    int32_t b = pwl->num_pieces[j] - 1;
    while (a < b && pwl->piece_slope[f + a] >= PWL_INFINITE) a++;
    while (b > a && pwl->piece_slope[f + b] >= PWL_INFINITE) b--;
    *first = a;
    *last = b;
}

// A reduced cost contains the current slope, so the one on the neighbour is d plus the slope
// difference. At lower of piece 1 with slopes 1 and 4 and d = 5, the value on piece 0 is 5 + 1 - 4
// = 2, attractive for a column at upper. With nondecreasing slopes a moved column cannot switch
// straight back, since that would need d < -tol.
template <typename Real>
bool pwl_primal_price_switch(SimplexWork *work, int32_t j, bool with_costs, double tol,
                             Real *d) {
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
        const Real nd = *d + Real(with_costs ? slope[k - 1] - slope[k] : 0.0);
        // The negated test also turns away a NaN reduced cost.
        if (!(nd > tol)) return false;
        pwl_set_piece(work, j, k - 1);
        // The same point is the lower end of piece k and the upper end of piece k - 1, so the
        // status has to flip with the piece for the value to stay put.
        work->basis.status[j] = NONBASIC_AT_UPPER;
        *d = nd;
        return true;
    }
    if (st == NONBASIC_AT_UPPER && k < b) {
        const Real nd = *d + Real(with_costs ? slope[k + 1] - slope[k] : 0.0);
        if (!(nd < -tol)) return false;
        pwl_set_piece(work, j, k + 1);
        work->basis.status[j] = NONBASIC_AT_LOWER;
        *d = nd;
        return true;
    }
    return false;
}

// Rebases xb whenever the lower bound under it changes. With pieces [0, 10] and [10, 25], a column
// on the first with xb = 13 has value 13, goes to the second and gets xb = 3.
template <typename Real>
int32_t pwl_primal_fit_basic(SimplexWork *work, Real *xb, Real *ranges) {
    PwlWork *pwl = work->pwl_work;
    const BasisFactorT<Real> *lu = simplex_arrays<Real>(work)->lu;
    if (pwl == nullptr || lu == nullptr) return 0;
    const int32_t *head = lu->head;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    const double inf = work->lp.inf_bound;
    // Stricter than the feasibility tolerance, yet wide enough that rounding noise at a breakpoint
    // moves no column.
    const double tol = 0.1 * work->run.feas_tol;
    int32_t moved = 0;
    for (int32_t p = 0; p < m; p++) {
        const int32_t j = head[p];
        if (j >= n || !pwl_column(pwl, j) || work->lp.col_len[j] == 0 || pwl->cur_piece[j] < 0)
            continue;
        const double lb = work->lp.lb[j];
        const Real x = lb > -inf ? xb[p] + Real(lb) : xb[p];
        if (x >= Real(lb - tol) && x <= Real(work->lp.ub[j] + tol)) continue;
        int32_t a, b;
        pwl_usable_pieces(pwl, j, &a, &b);
        // Only the choice of piece uses the rounded value; the rebasing below keeps x in full
        // precision.
        int32_t k = pwl_piece_of_value(pwl, j, static_cast<double>(x));
        if (k < a) k = a;
        if (k > b) k = b;
        if (k == pwl->cur_piece[j]) continue;
        pwl_set_piece(work, j, k);
        // Read again because pwl_set_piece has replaced the bounds; x was formed with the old
        // lower bound and must be measured from the new one.
        const double nlb = work->lp.lb[j];
        xb[p] = nlb > -inf ? x - Real(nlb) : x;
        ranges[p] = Real(primal_position_range(work, j));
        moved++;
    }
    return moved;
}

// The template bodies live in this source file, so each arithmetic used elsewhere has to be
// instantiated here or the link fails.
template bool pwl_primal_price_switch<double>(SimplexWork *, int32_t, bool, double, double *);
template bool pwl_primal_price_switch<long double>(SimplexWork *, int32_t, bool, double,
                                                   long double *);
template int32_t pwl_primal_fit_basic<double>(SimplexWork *, double *, double *);
template int32_t pwl_primal_fit_basic<long double>(SimplexWork *, long double *, long double *);

// Adds up slope differences piece by piece until the reduced cost loses its sign. From lower of
// piece 0 with ends 10, 25, 40, slopes 1, 3, 9 and d = -5, piece 1 gives -3 and is passed, piece 2
// gives 3 and stops the walk: target 1, reach 25.
double pwl_primal_entering_reach(SimplexWork *work, int32_t q, double d, double t) {
    PwlWork *pwl = work->pwl_work;
    if (pwl == nullptr) return t;
    // Cleared before any early return, so that a target from an earlier iteration cannot reach the
    // flip or the basic update.
    pwl->target_piece = PWL_TARGET_NONE;
    if (!pwl_column(pwl, q) || q >= work->lp.num_cols || work->lp.col_len[q] == 0) return t;
    const int32_t k = pwl->cur_piece[q];
    const int32_t st = work->basis.status[q];
    const double inf = work->lp.inf_bound;
    const double lb = work->lp.lb[q], ub = work->lp.ub[q];
    if (k < 0 || lb <= -inf || ub >= inf) return t;
    if (st != NONBASIC_AT_LOWER && st != NONBASIC_AT_UPPER) return t;
    // Only while no basic value is infeasible: the ratio tests of the
    // feasibility phase weigh the bounds they pass against the entering
    // column's reduced cost on its current piece, and would pass too many
    // if the step went on across pieces of higher cost.
    const PrimalPricing *pp = work->pricing.primal_pricing;
    if (pp != nullptr && pp->infeas_count > 0) return t;
    const bool with_costs = costs_in_reduced_costs(work);
    const double tol = primal_threshold(work);
    int32_t a, b;
    pwl_usable_pieces(pwl, q, &a, &b);
    const int32_t f = pwl->first_piece[q];
    const double *slope = pwl->piece_slope + f;
    double dd = d;
    double reach = t;
    int32_t target = k;
    if (st == NONBASIC_AT_LOWER) {
        for (int32_t kk = k + 1; kk <= b; kk++) {
            const double nd = dd + (with_costs ? slope[kk] - slope[kk - 1] : 0.0);
            const double end = pwl->piece_end[f + kk];
            // A piece with an infinite end cannot be the target: a column that moves over its
            // whole range must come to rest at a finite breakpoint.
            if (!(nd < -tol) || end >= inf) break;
            dd = nd;
            // Measured from the bound where the column starts, not from the last breakpoint
            // passed.
            reach = end - lb;
            target = kk;
        }
    } else {
        for (int32_t kk = k - 1; kk >= a; kk--) {
            const double nd = dd + (with_costs ? slope[kk] - slope[kk + 1] : 0.0);
            const double left = piece_left(pwl, q, kk);
            if (!(nd > tol) || left <= -inf) break;
            dd = nd;
            reach = ub - left;
            target = kk;
        }
    }
    if (target == k) return t;
    pwl->target_piece = target;
    pwl->step_length = reach;
    return reach;
}

void pwl_primal_entering_flip(SimplexWork *work, int32_t q) {
    PwlWork *pwl = work->pwl_work;
    if (!pwl_column(pwl, q) || pwl->target_piece < 0) return;
    pwl_set_piece(work, q, pwl->target_piece);
    pwl->target_piece = PWL_TARGET_NONE;
}

// Continuing from piece 0 with target 1, ends 10 and 25 and slopes 1 and 3: a step of 14 from 0
// lands on piece 1 and returns 2, while a step of 8 stays on piece 0 and returns 0.
double pwl_primal_entering_basic(SimplexWork *work, int32_t q, int32_t prev_status,
                                 double enter_value, double theta) {
    PwlWork *pwl = work->pwl_work;
    if (!pwl_column(pwl, q) || pwl->target_piece < 0) return 0.0;
    const int32_t k = pwl->cur_piece[q];
    const int32_t target = pwl->target_piece;
    // Consumed before the early return below, so the target serves one pivot only.
    pwl->target_piece = PWL_TARGET_NONE;
    const double step = theta > 0.0 ? theta : 0.0;
    const double x = prev_status == NONBASIC_AT_UPPER ? enter_value - step : enter_value + step;
    int32_t kk = pwl_piece_of_value(pwl, q, x);
    const int32_t lo = k < target ? k : target, hi = k < target ? target : k;
    // Keeps the piece among those the step could pass, even when the value falls on a breakpoint
    // or rounds past one.
    if (kk < lo) kk = lo;
    if (kk > hi) kk = hi;
    if (kk == k) return 0.0;
    const double *slope = pwl->piece_slope + pwl->first_piece[q];
    const double change = slope[kk] - slope[k];
    pwl_set_piece(work, q, kk);
    return costs_in_reduced_costs(work) ? change : 0.0;
}
