// The ratio test of the dual simplex on a model with piecewise-linear
// costs: the candidates of the pivot row, the Harris test with cost
// shifting when the zero-step breakpoints already end the step, the
// long-step test over every bound and piece boundary (selection by
// repeated partition, no sort), the second pass that chooses the entering
// column under a Harris bound, the small-pivot replacement, the rules for a
// row without a stop (infeasibility, hand-over to the primal simplex) and
// the pivot checks.  The step itself is pwl_dual_step.cpp.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"
#include "simplex/dual_ratio.h"
#include "simplex/extended_real.h"
#include "simplex/lu_solve.h"
#include "simplex/pwl_dual.h"
#include "simplex/pwl_dual_step.h"
#include "simplex/refactor_control.h"

namespace {

// Magnitude at or below which a pivot-row entry counts as zero.
constexpr double ALPHA_ZERO = 1e-10;
// Breakpoints within this distance of the partition element form one group.
constexpr double GROUP_TOL = 1e-10;
constexpr double NO_STEP = 1e100;

template <typename Real>
inline Real rabs(Real v) {
    return v < 0 ? -v : v;
}

template <typename Real>
inline double slope(const PwlDualRatio<Real> *c, int32_t j, int32_t p) {
    return c->pw->piece_slope[c->pw->first_piece[j] + p];
}

// Width of piece p of column j.
template <typename Real>
inline double width(const PwlDualRatio<Real> *c, int32_t j, int32_t p) {
    const PwlWork *pw = c->pw;
    const int32_t f = pw->first_piece[j];
    const double left = p == 0 ? pw->model_lb[j] : pw->piece_end[f + p - 1];
    return pw->piece_end[f + p] - left;
}

// Numerator of the breakpoint of piece p of a candidate with reduced cost
// d and installed cost cj, formed as pwl_find_stop_piece forms it:
// s(p) + (d - cj).  The breakpoint steps of the selection and the stop
// pieces searched at the step it finds must round alike: summed in
// another order, a breakpoint at the step itself could read as passed
// (steep slopes around a small difference) and leave no entering column.
template <typename Real>
inline Real piece_numerator(const PwlDualRatio<Real> *c, int32_t j, int32_t p, Real d, double cj) {
    return Real(slope(c, j, p)) + (d - Real(cj));
}

// Breakpoint step of the leaving column's piece p.
template <typename Real>
inline Real leave_step(const PwlDualRatio<Real> *c, int32_t p) {
    const int32_t k = c->pw->cur_piece[c->q0];
    const double cq = c->sw->lp.obj[c->q0];
    return p < k ? Real(cq - slope(c, c->q0, p)) : Real(slope(c, c->q0, p) - cq);
}

// Column weight of the entering choice: its matrix entries, 0.5 for a slack.
template <typename Real>
inline double col_weight(const PwlDualRatio<Real> *c, int32_t j) {
    return j < c->n ? double(std::max<int32_t>(c->sw->lp.col_len[j], 1)) : 0.5;
}

template <typename Real>
inline bool is_pwl(const PwlDualRatio<Real> *c, int32_t j) {
    return j < c->n && pwl_column(c->pw, j);
}

int32_t random_step(SimplexWork *sw) {
    Model *model = sw->model;
    uint64_t state = model != nullptr ? static_cast<uint64_t>(model->run.seed) : 0;
    const int32_t v = random_int(&state);
    if (model != nullptr) model->run.seed = static_cast<int64_t>(state);
    return v;
}

void raise_shift_state(SimplexWork *sw, int level) {
    if (level == 1) {
        if (sw->run.shift_state == 0) sw->run.shift_state = 1;
    } else if (sw->run.shift_state <= 1) {
        sw->run.shift_state = 2;
    }
}

// Shifts the cost of a downward candidate (at lower in piece k > 0 whose
// move into piece k - 1 is attractive by e > 0) down by (1 + rho) e, so
// that the move is no longer attractive.  Returns the shift.
template <typename Real>
Real shift_down(PwlDualRatio<Real> *c, int32_t j, Real e) {
    SimplexWork *sw = c->sw;
    const double range = sw->lp.ub[j] - sw->lp.lb[j];
    const double x = double(e);
    raise_shift_state(sw, (x < 5e-4 * c->dtol || (x < 0.05 * c->dtol && range * x < 0.1 * c->dtol)) ? 1 : 2);
    const Real w = Real(1.0 + random_step(sw) * (1.0 / 2147483648.0)) * e;
    c->dj[j] -= w;
    simplex_arrays<Real>(sw)->dual_pricing->cost_shift[j] -= w;
    sw->run.shift_offset += sw->lp.lb[j] * double(w);
    return w;
}

// Numerator of a candidate in the degenerate test (its ratio times |alpha|);
// with `shift` dual-infeasible values are shifted first (tolerance tol: a
// value counts as infeasible below -tol, the downward move above tol).
template <typename Real>
Real degenerate_numerator(PwlDualRatio<Real> *c, int32_t pos, bool shift, double tol) {
    const int32_t j = c->row->idx[pos];
    const Real a = c->row->val[pos];
    if (a <= 0) {
        if (shift && double(c->dj[j]) < -tol) dual_shift_cost<Real>(c->sw, j);
        return c->dj[j];
    }
    const int32_t k = c->pw->cur_piece[j];
    const Real e = c->dj[j] - Real(slope(c, j, k)) + Real(slope(c, j, k - 1));
    if (!shift || double(e) <= tol) return -e;
    const Real w = shift_down(c, j, e);
    return w - e;
}

// Pass 2 of the degenerate test over `list`: among the entries whose ratio
// is below `bound` the one with the largest |alpha| / weight; -1 none.
template <typename Real>
int32_t degenerate_winner(PwlDualRatio<Real> *c, const int32_t *list, int32_t count, Real bound) {
    int32_t best = -1;
    double best_v = 0;
    for (int32_t b = 0; b < count; b++) {
        const int32_t pos = list[b];
        const Real a = rabs(c->row->val[pos]);
        const Real num = degenerate_numerator(c, pos, false, 0.0);
        if (!(num < a * bound)) continue;
        const double v = double(a) / col_weight(c, c->row->idx[pos]);
        if (best < 0 || v > best_v) {
            best = pos;
            best_v = v;
        }
    }
    return best;
}

// The degenerate test: the zero-step breakpoints end the step.  Harris
// passes with random cost shifting; no bound is passed.
template <typename Real>
int degenerate_test(PwlDualRatio<Real> *c, Real *num, WorkCounter *wc) {
    if (c->na == 0) return PWL_DUAL_FAILED;
    if (c->L > 0) c->L = -c->L;
    const double dtol = c->dtol;
    for (int32_t i = 0; i < c->na; i++) num[i] = degenerate_numerator(c, c->list_a[i], true, dtol);
    // Pass 1.
    Real T = NO_STEP, T2 = NO_STEP;
    c->nb = 0;
    for (int32_t i = 0; i < c->na; i++) {
        const int32_t pos = c->list_a[i];
        const Real a = rabs(c->row->val[pos]);
        if (!(num[i] < a * T)) continue;
        c->list_b[c->nb++] = pos;
        const Real h = (num[i] + Real(dtol)) / a;
        if (num[i] >= 0) T = std::min(T, h);
        T2 = std::min(T2, h);
    }
    if (c->nb == 0) return PWL_DUAL_FAILED;
    // Pass 2.
    int32_t q = degenerate_winner(c, c->list_b, c->nb, T2);
    if (q < 0) q = c->list_b[0];
    work_counter_charge(wc, 5.0 * c->na + 20 + 5.0 * c->nb);
    // A winner whose reduced cost still has the wrong sign is shifted, and
    // the others are shifted exactly before the choice is repeated.
    bool again = false;
    {
        const int32_t j = c->row->idx[q];
        if (c->row->val[q] <= 0) {
            const int shifted = dual_shift_cost<Real>(c->sw, j);
            again = shifted != 0 && c->dj[j] != 0;
        } else {
            const int32_t k = c->pw->cur_piece[j];
            again = c->dj[j] - Real(slope(c, j, k)) + Real(slope(c, j, k - 1)) > 0;
        }
    }
    if (again) {
        const int32_t first_b = c->list_b[0];
        int32_t kept = 0;
        Real T3 = T;
        int32_t *list = c->list_b;
        for (int32_t b = 0; b < c->nb; b++) {
            const int32_t pos = list[b];
            const Real a = rabs(c->row->val[pos]);
            const Real v = degenerate_numerator(c, pos, true, 0.0);
            if (!(v < a * T)) continue;
            list[kept++] = pos;
            T3 = std::min(T3, (v + Real(dtol)) / a);
        }
        int32_t w = kept > 0 ? degenerate_winner(c, list, kept, T3) : -1;
        if (w < 0) w = kept > 0 ? list[0] : first_b;
        q = w;
        c->nb = kept;
        work_counter_charge(wc, 5.0 * c->nb + 20 + 5.0 * kept);
    }
    const int32_t j = c->row->idx[q];
    const Real a = c->row->val[q];
    c->enter = j;
    c->enter_pos = q;
    c->pivot = a;
    const Real v = degenerate_numerator(c, q, false, 0.0);
    c->step = v / rabs(a);
    c->enter_piece = is_pwl(c, j) ? (a > 0 ? c->pw->cur_piece[j] - 1 : c->pw->cur_piece[j]) : -1;
    c->na = 0;  // nothing is passed
    return PWL_DUAL_STEP;
}

// Appends a breakpoint, its slope decrement capped at cap.
template <typename Real>
inline void push_bp(Real *bt, Real *bd, int32_t *nbp, Real t, Real dec, Real cap) {
    bt[*nbp] = t;
    bd[*nbp] = std::min(dec, cap);
    (*nbp)++;
}

// The long-step selection by repeated partition around the first element.
// *sigma is the slope on entry and on exit; *tstar the stop (when found) or
// the step of the last partition element examined.  Returns 1 when found.
template <typename Real>
int select_stop(Real *bt, Real *bd, int32_t nbp, Real *sigma, Real *tstar, WorkCounter *wc) {
    int32_t lo = 0, hi = nbp;
    double ops = 3.0 * nbp;
    *tstar = 0;
    while (hi > lo) {
        const Real p = bt[lo];
        *tstar = p;
        // Three-way partition of [lo, hi): below p, within the group, above.
        int32_t lt = lo, i = lo, gt = hi;
        Real below = 0, group = 0;
        while (i < gt) {
            const Real t = bt[i];
            if (t < p) {
                below += bd[i];
                // (No swap while nothing of the group lies between: the
                // extended build's 16-byte values are dear to move.)
                if (i != lt) {
                    std::swap(bt[i], bt[lt]);
                    std::swap(bd[i], bd[lt]);
                }
                lt++;
                i++;
            } else if (t > p + Real(GROUP_TOL)) {
                gt--;
                std::swap(bt[i], bt[gt]);
                std::swap(bd[i], bd[gt]);
            } else {
                group += bd[i];
                i++;
            }
        }
        ops += 3.0 * (hi - lo);
        if (*sigma + below >= 0) {
            hi = lt;
            continue;
        }
        const Real s2 = *sigma + below + group;
        if (s2 >= 0) {
            work_counter_charge(wc, ops);
            return 1;
        }
        *sigma = s2;
        lo = gt;
    }
    work_counter_charge(wc, ops);
    return 0;
}

}  // namespace

int32_t pwl_find_stop_piece(double bound, double alpha, double d, double c, double e, int32_t f,
                            int32_t k, int32_t h, const double *slopes) {
    const double D = d - c;
    const double lim_neg = bound * alpha - e;  // alpha < 0
    const double lim_pos = bound * alpha + e;  // alpha >= 0
    if (k < h) {
        const int32_t last = std::max(h, k + 1) - 1;
        for (int32_t p = k; p <= last; p++) {
            const double num = slopes[f + p] + D;
            if (alpha < 0 ? num >= lim_neg : num <= lim_pos) return p;
        }
        return std::max(h, k + 1);
    }
    const int32_t first = std::min(h, k);
    for (int32_t p = k; p >= first; p--) {
        const double num = slopes[f + p] + D;
        if (alpha < 0 ? -num >= lim_neg : num <= lim_pos) return p;
    }
    return first - 1;
}

template <typename Real>
bool pwl_dual_stop_numerator(const PwlDualRatio<Real> *c, int32_t pos, int32_t sp, Real *num) {
    const int32_t j = c->row->idx[pos];
    const Real a = c->row->val[pos];
    const int32_t st = c->sw->basis.status[j];
    const Real d = c->dj[j];
    const Real cj = Real(c->sw->lp.obj[j]);
    if (a > 0) {
        if (sp < 0) return false;
        *num = -piece_numerator(c, j, sp, d, double(cj));
        return true;
    }
    if (st == NONBASIC_AT_UPPER) {
        if (sp < 0) return false;
        *num = -piece_numerator(c, j, sp, -d, double(cj));
        return true;
    }
    if (sp >= c->pw->num_pieces[j]) return false;
    *num = piece_numerator(c, j, sp, d, double(cj));
    return true;
}

template <typename Real>
int32_t pwl_dual_stop_piece(const PwlDualRatio<Real> *c, int32_t pos, Real t, double e) {
    const int32_t j = c->row->idx[pos];
    const double a = double(c->row->val[pos]);
    const double d = double(c->dj[j]);
    const double cj = c->sw->lp.obj[j];
    const PwlWork *pw = c->pw;
    const int32_t f = pw->first_piece[j], k = pw->cur_piece[j];
    if (a > 0) return pwl_find_stop_piece(-double(t), a, d, cj, e, f, k, 0, pw->piece_slope);
    if (c->sw->basis.status[j] == NONBASIC_AT_UPPER)
        return pwl_find_stop_piece(-double(t), -a, -d, cj, e, f, k, 0, pw->piece_slope);
    return pwl_find_stop_piece(-double(t), a, d, cj, e, f, k, pw->num_pieces[j], pw->piece_slope);
}

namespace {

// The second pass: passed candidates stay in list A with their stop
// pieces, the others that may enter go to list B, and the entering column
// is chosen under the Harris bound.
template <typename Real>
int second_pass(PwlDualRatio<Real> *c, Real tstar, WorkCounter *wc) {
    SimplexWork *sw = c->sw;
    const PwlWork *pw = c->pw;
    const Real tp = tstar - Real(1e-15) * rabs(tstar);
    const Real dtol = Real(c->dtol);
    Real T = NO_STEP;
    // The leaving column's first piece whose breakpoint is not passed.
    c->lstep = NO_STEP;
    if (c->L > 0) {
        const int32_t k = pw->cur_piece[c->q0];
        const int32_t dir = c->target > k ? 1 : -1;
        int32_t p = k;
        while (p != c->target + dir && leave_step(c, p) < tstar) p += dir;
        c->lstop = p;
        if (p == k) {
            c->L = -c->L;
        } else if (p >= 0 && p < pw->num_pieces[c->q0]) {
            c->lstep = leave_step(c, p);
            T = c->lstep + dtol;
        }
    }
    // Candidates.
    int32_t wa = 0;
    c->nb = 0;
    for (int32_t i = 0; i < c->na; i++) {
        const int32_t pos = c->list_a[i];
        const int32_t j = c->row->idx[pos];
        const Real a = c->row->val[pos];
        const Real aa = rabs(a);
        const Real d = c->dj[j];
        const bool pwl = is_pwl(c, j);
        const int32_t st = sw->basis.status[j];
        if (a < 0) {
            const Real tj = d / aa;
            if (tj >= tstar) {
                if (tj < T) {
                    c->list_b[c->nb++] = pos;
                    T = std::min(T, (d + dtol) / aa);
                }
                continue;
            }
            int32_t sp = -2;
            if (pwl && (st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER)) {
                const int32_t k = pw->cur_piece[j];
                sp = pwl_dual_stop_piece(c, pos, tp, 0.0);
                if (sp == k) sp = st == NONBASIC_AT_UPPER ? k - 1 : k + 1;
                Real num;
                if (pwl_dual_stop_numerator(c, pos, sp, &num)) T = std::min(T, (num + dtol) / aa);
            }
            c->list_a[wa] = pos;
            c->stop[wa] = sp;
            wa++;
            continue;
        }
        // Downward candidate.
        const int32_t k = pw->cur_piece[j];
        const int32_t sp = pwl_dual_stop_piece(c, pos, tp, 0.0);
        Real num;
        const bool has = pwl_dual_stop_numerator(c, pos, sp, &num);
        if (has && num / aa < T) {
            T = std::min(T, (num + dtol) / aa);
        } else if (!(sp < k)) {
            continue;
        }
        c->list_a[wa] = pos;
        c->stop[wa] = sp;
        wa++;
    }
    const double ops = 5.0 * c->na + 50 + 3.0 * (wa + c->nb);
    c->na = wa;
    const Real bound = T > tstar ? T : tp;
    c->bound = bound;
    // Entering choice by |alpha| / weight.
    double best = 0;
    c->enter = -1;
    if (c->L > 0 && c->lstep < bound) {
        best = 1;
        c->enter = PWL_DUAL_PIECE_STEP;
        c->enter_pos = -1;
        c->pivot = -1;
        c->step = c->lstep;
        c->enter_piece = c->lstop;
    }
    for (int32_t b = 0; b < c->nb; b++) {
        const int32_t pos = c->list_b[b];
        const int32_t j = c->row->idx[pos];
        const Real aa = rabs(c->row->val[pos]);
        const Real ratio = c->dj[j] / aa;
        const double v = double(aa) / col_weight(c, j);
        if (ratio < bound && v > best) {
            best = v;
            c->enter = j;
            c->enter_pos = pos;
            c->pivot = c->row->val[pos];
            c->step = ratio;
            c->enter_piece = is_pwl(c, j) ? pw->cur_piece[j] : -1;
        }
    }
    for (int32_t i = 0; i < c->na; i++) {
        if (c->stop[i] == -2) continue;
        const int32_t pos = c->list_a[i];
        const int32_t j = c->row->idx[pos];
        const Real aa = rabs(c->row->val[pos]);
        Real num;
        if (!pwl_dual_stop_numerator(c, pos, c->stop[i], &num)) continue;
        const Real st = num / aa;
        const double v = double(aa) / col_weight(c, j);
        if (st < bound && v > best) {
            best = v;
            c->enter = j;
            c->enter_pos = pos;
            c->pivot = c->row->val[pos];
            c->step = st;
            c->enter_piece = c->stop[i];
        }
    }
    work_counter_charge(wc, ops);
    return c->enter == -1 ? PWL_DUAL_FAILED : PWL_DUAL_STEP;
}

// A small pivot while rejected rows are re-selected: the candidate of list
// A with the largest |alpha| (above ten times the pivot) replaces the
// entering column, or the leaving column's piece step does.
template <typename Real>
void small_pivot_replace(PwlDualRatio<Real> *c) {
    const PwlWork *pw = c->pw;
    bool own = c->L > 0;
    if (own) {
        // The leaving column's final piece when it takes no piece step here.
        const int32_t P = c->lstop;
        const int32_t np = pw->num_pieces[c->q0];
        const int32_t k = pw->cur_piece[c->q0];
        const int32_t final_piece = P >= np ? np - 1 : (P < k ? P + 1 : P);
        own = final_piece != c->target && c->lstep < Real(NO_STEP);
    }
    c->recompute_flips = 1;
    if (own) {
        // The piece step at the first own breakpoint the step does not pass
        // when it lies within the bound of the entering choice; beyond it
        // the columns that end the step would get reduced costs of the
        // wrong sign, so the piece step goes to the last own breakpoint
        // passed instead, if any.
        const int32_t k = pw->cur_piece[c->q0];
        int32_t p = c->lstop;
        Real st = c->lstep;
        if (!(st < c->bound)) {
            p -= c->target > k ? 1 : -1;
            st = p != k ? leave_step(c, p) : Real(NO_STEP);
        }
        if (p != k) {
            c->enter = PWL_DUAL_PIECE_STEP;
            c->enter_pos = -1;
            c->pivot = -1;
            c->step = st;
            c->enter_piece = p;
            return;
        }
    }
    int32_t best = -1;
    Real best_a = Real(10) * rabs(c->pivot);
    for (int32_t i = 0; i < c->na; i++) {
        const Real aa = rabs(c->row->val[c->list_a[i]]);
        if (aa > best_a) {
            best_a = aa;
            best = i;
        }
    }
    if (best < 0) return;
    const int32_t pos = c->list_a[best];
    const int32_t j = c->row->idx[pos];
    SimplexWork *sw = c->sw;
    if (c->dj[j] < 0) {
        // An exact shift removes the negative reduced cost.
        const Real w = -c->dj[j];
        const double x = double(w);
        const double range = sw->lp.ub[j] - sw->lp.lb[j];
        raise_shift_state(sw, (x < 5e-4 * c->dtol || (x < 0.05 * c->dtol && range * x < 0.1 * c->dtol)) ? 1 : 2);
        c->dj[j] = 0;
        Real *cs = simplex_arrays<Real>(sw)->dual_pricing->cost_shift;
        if (sw->basis.status[j] == NONBASIC_AT_UPPER) {
            cs[j] -= w;
            sw->run.shift_offset += sw->lp.ub[j] * x;
        } else {
            cs[j] += w;
            sw->run.shift_offset -= sw->lp.lb[j] * x;
        }
    }
    const Real aa = rabs(c->row->val[pos]);
    c->enter = j;
    c->enter_pos = pos;
    c->pivot = c->row->val[pos];
    int32_t sp = c->stop[best];
    // A candidate that passes every piece in its direction stops beyond
    // them, which is no piece: it enters in the last piece it reaches, at
    // that piece's breakpoint (passed on the way, so inside the step).
    if (sp != -2 && is_pwl(c, j)) sp = std::clamp<int32_t>(sp, 0, pw->num_pieces[j] - 1);
    Real num;
    if (sp != -2 && pwl_dual_stop_numerator(c, pos, sp, &num)) {
        c->step = num / aa;
        c->enter_piece = sp;
    } else {
        // A plain candidate enters at its own first breakpoint.
        c->step = c->dj[j] / aa;
        c->enter_piece = is_pwl(c, j) ? pw->cur_piece[j] : -1;
    }
}

// No stop: neither candidates nor own pieces, the row's infeasibility is
// within the tolerance.
template <typename Real>
int no_stop(PwlDualRatio<Real> *c, Real sigma) {
    SimplexWork *sw = c->sw;
    const double g = -double(sigma);
    const bool updated = dual_factor_updates(sw) > 0;
    const bool artificial = sw->pricing.dual_infeas_count != 0;
    if (updated) {
        sw->factor.refactor_request = REFACTOR_NUMERIC;
    } else if (g >= 0.9999999999 * c->ptol) {
        // Artificial bounds make the row's verdict unsafe: the clean-up pass
        // decides.
        if (artificial)
            sw->run.clean_pass = 1;
        else
            sw->status = KSM_INFEASIBLE;
    } else if (std::fabs(double(c->xr)) < 3e14 * c->ptol || c->ptol >= 0.1) {
        sw->status = KSM_NUMERIC;
    } else {
        sw->run.feas_tol = 0.1;
        sw->factor.refactor_request = REFACTOR_NUMERIC;
    }
    sw->basis.enter_var = -1;
    return PWL_DUAL_NO_CHANGE;
}

// Every breakpoint passed with the slope still negative.  Returns -1 when
// the second pass should run at the last partition element, else the
// result.
template <typename Real>
int dual_unbounded(PwlDualRatio<Real> *c, Real sigma) {
    SimplexWork *sw = c->sw;
    if (sw->basis.free_nonbasic > 0) {
        for (int32_t k = 0; k < c->row->count; k++) {
            const int32_t j = c->row->idx[k];
            if (sw->basis.status[j] == NONBASIC_FREE && rabs(c->row->val[k]) >= Real(ALPHA_ZERO)) {
                // A free column may make the primal feasible after all.
                sw->status = SIMPLEX_STATUS_SWITCH_METHOD;
                sw->basis.leave_pos = -1;
                sw->basis.enter_var = -1;
                return PWL_DUAL_NO_CHANGE;
            }
        }
    }
    const bool updated = dual_factor_updates(sw) > 0;
    if (updated) {
        Env *env = work_env(sw);
        const int submip = env != nullptr ? env->context.sub_solve_level : 0;
        const bool keep = sw->factor.endfac == 0 && markowitz_at_default(sw) &&
                          (submip > 1 || double(sigma) < -100 * c->ptol);
        if (!keep) {
            sw->factor.refactor_request = REFACTOR_RAY;
            sw->basis.enter_var = -1;
            return PWL_DUAL_STOP;
        }
    }
    const bool artificial = sw->pricing.dual_infeas_count != 0;
    if (artificial) {
        // The ray is measured against artificial bounds: not a proof of
        // infeasibility.  The clean-up pass decides.
        sw->run.clean_pass = 1;
        sw->basis.enter_var = -1;
        return PWL_DUAL_STOP;
    }
    if (sigma <= c->delta0 * Real(1e-16) * Real(c->na) || c->na < 2) {
        sw->status = KSM_INFEASIBLE;
        sw->basis.enter_var = -1;
        return PWL_DUAL_STOP;
    }
    return -1;
}

// The pivot checks after the entering choice.  Returns -1 to go on, else
// the result.
template <typename Real>
int pivot_checks(PwlDualRatio<Real> *c) {
    SimplexWork *sw = c->sw;
    if (c->enter == PWL_DUAL_PIECE_STEP) {
        sw->ratio.degenerate_run = 0;
        return -1;
    }
    const bool free_col = sw->basis.status[c->enter] == NONBASIC_FREE;
    const double ap = std::fabs(double(c->pivot));
    const bool updated = dual_factor_updates(sw) > 0;
    if (!free_col) {
        if (ap < 10 * c->pivot_tol && sw->ratio.rejected_count < 0 && double(c->amax) < 10 * c->pivot_tol) {
            if (!updated) {
                sw->factor.refactor_request = REFACTOR_RAY;
                sw->basis.enter_var = -1;
                return PWL_DUAL_STOP;
            }
            sw->basis.leave_pos = -1;
            sw->basis.enter_var = -1;
            sw->status = SIMPLEX_STATUS_SWITCH_METHOD;
            return PWL_DUAL_NO_CHANGE;
        }
        DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
        bool accepted;
        if (dp->mode == DUAL_PRICING_PARTIAL)
            accepted = ap >= c->pivot_tol ||
                       (!updated && sw->pricing.partial_pos >= dp->infeasible_count);
        else
            accepted = ap >= c->pivot_tol || sw->ratio.rejected_count < 0;
        if (!accepted) {
            // The row is dropped (candidate list) or set aside (full list).
            sw->ratio.pivot_elem = -ap;
            dual_reject_row(sw);
            return PWL_DUAL_NO_CHANGE;
        }
    }
    const double dq = double(c->step) * ap;
    if (dq <= 0)
        sw->ratio.degenerate_run++;
    else
        sw->ratio.degenerate_run = 0;
    if (dq < c->dtol) sw->ratio.degen_count += 1;
    return -1;
}

// The entering column through the factor and the comparison of its two
// pivot values, before anything is changed.  false: the pivot is dropped
// (leave_pos and enter_var -1, or a status or request set).
template <typename Real>
bool entering_column(PwlDualRatio<Real> *c, WorkCounter *wc) {
    SimplexWork *sw = c->sw;
    SparseVectorT<Real> *row = c->row;
    sw->basis.enter_var = c->enter;
    sw->ratio.pivot_elem = double(c->pivot);
    // The leaving column's own entry joins the row for the update of the
    // reduced costs after the basis change.
    if (c->q0 < c->n) row->count++;
    if (sw->pricing.pricing_rule == 2 || sw->pricing.pricing_rule == 3) dual_weight_row<Real>(sw, c->up);
    simplex_ftran_entering(sw, wc);
    Env *env = work_env(sw);
    const int submip = env != nullptr ? env->context.sub_solve_level : 0;
    if (submip <= 1) {
        dual_pivot_numerics(sw, c->up);
        if (sw->status == SIMPLEX_STATUS_NUMERIC_END || sw->basis.enter_var < 0) {
            if (c->q0 < c->n) row->count--;
            sw->basis.leave_pos = -1;
            sw->basis.enter_var = -1;
            return false;
        }
    }
    if (std::fabs(sw->factor.pivot_from_col) < 1e-13)
        sw->factor.pivot_from_col = sw->ratio.pivot_elem < 0 ? -1e-13 : 1e-13;
    return true;
}

}  // namespace

template <typename Real>
int pwl_dual_ratio_test(SimplexWork *sw, int up, int32_t nstruct, WorkCounter *wc) {
    PwlDualRatio<Real> c{};
    c.sw = sw;
    c.pw = sw->pwl_work;
    c.n = sw->lp.num_cols;
    c.m = sw->lp.num_rows;
    c.up = up;
    c.nstruct = nstruct;
    c.r = sw->basis.leave_pos;
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    c.q0 = f->head[c.r];
    c.row = simplex_arrays<Real>(sw)->pivot_row_slices->vec;
    c.dj = simplex_arrays<Real>(sw)->dj;
    c.xb = simplex_arrays<Real>(sw)->xb;
    const bool artificial = sw->pricing.dual_infeas_count != 0;
    c.ptol = sw->run.feas_tol * (artificial ? 1e-5 * sw->lp.inf_bound : 1.0);
    c.dtol = sw->run.opt_tol;
    c.inf = sw->lp.inf_bound;
    c.pivot_tol = sw->ratio.pivot_tol;
    c.xr = c.xb[c.r];
    c.delta0 = up ? Real(sw->lp.ub[c.q0]) - c.xr : c.xr - Real(sw->lp.lb[c.q0]);
    c.enter = -1;
    c.enter_pos = -1;
    c.enter_piece = -1;
    c.lstop = -1;
    c.lstep = NO_STEP;
    c.bound = NO_STEP;
    c.recompute_flips = sw->ratio.nondegen_flip == 1 ? 1 : 0;
    PwlWork *pw = c.pw;
    pw->error_code = 0;

    // The leaving column's own pieces between its piece and its value.
    if (is_pwl(&c, c.q0)) {
        const int32_t np = pw->num_pieces[c.q0];
        const int32_t k = pw->cur_piece[c.q0];
        const int32_t fq = pw->first_piece[c.q0];
        int32_t P;
        if (double(c.xr) < pw->model_lb[c.q0]) {
            P = -1;
        } else {
            P = np;
            for (int32_t p = 0; p < np; p++)
                if (pw->piece_end[fq + p] > double(c.xr)) {
                    P = p;
                    break;
                }
        }
        c.target = P < k ? std::max(P, 0) : std::min(P, np - 1);
        c.L = std::abs(c.target - k);
    }

    // Phase 1: candidates and the breakpoints at step zero.
    const int32_t total = c.n + c.m;
    c.list_a = f->work_list;
    c.list_b = f->work_list + total;
    Real sigma = c.delta0;
    const Real cap = Real(2) * rabs(c.delta0);
    int64_t nbp = c.L > 0 ? c.L : 0;
    c.na = 0;
    c.amax = 0;
    for (int32_t pos = 0; pos < c.row->count; pos++) {
        const int32_t j = c.row->idx[pos];
        const Real a = c.row->val[pos];
        const int32_t st = sw->basis.status[j];
        const Real d = c.dj[j];
        if (pos < nstruct) {
            if (a > Real(ALPHA_ZERO)) {
                if (!is_pwl(&c, j) || st != NONBASIC_AT_LOWER) continue;
                const int32_t k = pw->cur_piece[j];
                if (k < 1) continue;
                nbp += k;
                if (double(d) - slope(&c, j, k) + slope(&c, j, k - 1) > -c.dtol)
                    sigma += a * Real(width(&c, j, k - 1));
            } else if (a < -Real(ALPHA_ZERO)) {
                nbp += 1;
                if (is_pwl(&c, j)) {
                    const int32_t k = pw->cur_piece[j];
                    if (st == NONBASIC_AT_UPPER) nbp += k + 1;
                    else if (st == NONBASIC_AT_LOWER) nbp += pw->num_pieces[j] - 1 - k;
                }
                if (double(d) < c.dtol) sigma += -a * (Real(sw->lp.ub[j]) - Real(sw->lp.lb[j]));
            } else {
                continue;
            }
        } else {
            if (!(a < -Real(ALPHA_ZERO)) || (st != NONBASIC_AT_LOWER && st != NONBASIC_AT_UPPER)) continue;
            nbp += 1;
            if (double(d) < c.dtol) sigma += cap;
        }
        c.list_a[c.na++] = pos;
        c.amax = std::max(c.amax, rabs(a));
    }
    work_counter_charge(wc, 4.0 * c.row->count);

    // Storage: the stop piece of every candidate, and the breakpoints in the
    // pricing record's and the workspace's scratch unless they do not fit.
    Env *env = work_env(sw);
    Real *bt = simplex_arrays<Real>(sw)->dual_pricing->ratio_vals;
    Real *bd = simplex_arrays<Real>(sw)->dense_b;
    Real *bt_own = nullptr, *bd_own = nullptr;
    if (nbp >= total) {
        bt_own = static_cast<Real *>(env_malloc(env, sizeof(Real) * size_t(nbp)));
        bd_own = static_cast<Real *>(env_malloc(env, sizeof(Real) * size_t(nbp)));
        bt = bt_own;
        bd = bd_own;
    }
    // The stop pieces, and room for list A to outlive the factor's scratch
    // across the solve of the entering column.
    const int32_t cap_a = std::max<int32_t>(c.na, 1);
    c.stop = pwl_dual_scratch(env, pw, 2 * int64_t(cap_a));
    c.moves = bt;
    int result = PWL_DUAL_FAILED;
    int32_t used = 0;  // entries of the workspace's dense scratch in use
    auto release = [&]() {
        if (bd_own == nullptr && used > 0) std::fill(bd, bd + used, Real(0));
        env_free(env, bt_own);
        env_free(env, bd_own);
    };
    if (c.stop == nullptr || (nbp >= total && (bt_own == nullptr || bd_own == nullptr))) {
        pw->error_code = ERR_OUT_OF_MEMORY;
        sw->basis.enter_var = -1;
        release();
        return PWL_DUAL_FAILED;
    }

    if (sigma >= 0) {
        result = degenerate_test(&c, bt, wc);
    } else {
        // Long-step test: every bound and piece boundary is a breakpoint.
        int32_t cnt = 0;
        if (c.L > 0) {
            const int32_t k = pw->cur_piece[c.q0];
            const int32_t dir = c.target > k ? -1 : 1;  // from the target towards the piece
            for (int32_t p = c.target; p != k; p += dir)
                push_bp(bt, bd, &cnt, leave_step(&c, p), Real(width(&c, c.q0, p)), Real(NO_STEP));
        }
        int32_t structural = 0;
        for (int32_t i = 0; i < c.na; i++) {
            const int32_t pos = c.list_a[i];
            const int32_t j = c.row->idx[pos];
            const Real a = c.row->val[pos];
            const Real aa = rabs(a);
            const Real d = c.dj[j];
            if (pos >= nstruct) {
                push_bp(bt, bd, &cnt, d / aa, cap, cap);
                continue;
            }
            structural++;
            const double cj = sw->lp.obj[j];
            const int32_t st = sw->basis.status[j];
            if (a > 0) {
                for (int32_t p = pw->cur_piece[j] - 1; p >= 0; p--)
                    push_bp(bt, bd, &cnt, -piece_numerator(&c, j, p, d, cj) / a, a * Real(width(&c, j, p)), cap);
                continue;
            }
            push_bp(bt, bd, &cnt, d / aa, aa * (Real(sw->lp.ub[j]) - Real(sw->lp.lb[j])), cap);
            if (!is_pwl(&c, j)) continue;
            const int32_t k = pw->cur_piece[j];
            if (st == NONBASIC_AT_UPPER) {
                for (int32_t p = k - 1; p >= 0; p--)
                    push_bp(bt, bd, &cnt, -piece_numerator(&c, j, p, -d, cj) / aa, aa * Real(width(&c, j, p)), cap);
            } else if (st == NONBASIC_AT_LOWER) {
                for (int32_t p = k + 1; p < pw->num_pieces[j]; p++)
                    push_bp(bt, bd, &cnt, piece_numerator(&c, j, p, d, cj) / aa, aa * Real(width(&c, j, p)), cap);
            }
        }
        used = cnt;
        work_counter_charge(wc, 5.0 * structural);
        Real tstar = 0;
        const int found = select_stop(bt, bd, cnt, &sigma, &tstar, wc);
        if (bd_own == nullptr) std::fill(bd, bd + used, Real(0));
        used = 0;
        int go = 0;
        if (found || double(sigma) > -c.ptol) {
            if (c.na > 0 || c.L > 0) {
                go = 1;
            } else {
                result = no_stop(&c, sigma);
            }
        } else {
            const int u = dual_unbounded(&c, sigma);
            if (u < 0)
                go = 1;
            else
                result = u;
        }
        if (go) result = second_pass(&c, tstar, wc);
    }

    if (result == PWL_DUAL_STEP) {
        // Small pivot while rejected rows are re-selected.
        if (c.enter >= 0 && sw->basis.status[c.enter] != NONBASIC_FREE &&
            std::fabs(double(c.pivot)) < 10 * c.pivot_tol && sw->ratio.rejected_count < 0)
            small_pivot_replace(&c);
        const int chk = pivot_checks(&c);
        if (chk < 0 && c.na > 0) {
            std::copy(c.list_a, c.list_a + c.na, c.stop + cap_a);
            c.list_a = c.stop + cap_a;
        }
        if (chk >= 0) {
            result = chk;
        } else if (c.enter >= 0 && !entering_column(&c, wc)) {
            result = PWL_DUAL_NO_CHANGE;
        } else {
            result = pwl_dual_step_apply(&c, wc);
        }
    } else if (result == PWL_DUAL_FAILED) {
        sw->basis.enter_var = -1;
    }
    release();
    return result;
}

template bool pwl_dual_stop_numerator<double>(const PwlDualRatio<double> *, int32_t, int32_t, double *);
template bool pwl_dual_stop_numerator<long double>(const PwlDualRatio<long double> *, int32_t, int32_t,
                                                   long double *);
template int32_t pwl_dual_stop_piece<double>(const PwlDualRatio<double> *, int32_t, double, double);
template int32_t pwl_dual_stop_piece<long double>(const PwlDualRatio<long double> *, int32_t, long double,
                                                  double);
template int pwl_dual_ratio_test<double>(SimplexWork *, int, int32_t, WorkCounter *);
template int pwl_dual_ratio_test<long double>(SimplexWork *, int, int32_t, WorkCounter *);
