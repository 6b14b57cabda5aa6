// The step of the piecewise-linear dual ratio test: the candidates the step
// passes are moved to their new bounds or pieces, the primal effect of all
// moves is applied with one FTRAN of their summed columns, the objective
// follows, and the iteration ends with a basis change for the dual simplex
// (which then updates the factor, the reduced costs and the basic values)
// or with a piece step of the leaving column, whose reduced-cost update is
// made here.  Runs of piece steps are bounded.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "runtime/work.h"
#include "simplex/dual_simplex.h"
#include "simplex/extended_real.h"
#include "simplex/lu_solve.h"
#include "simplex/pwl_dual.h"
#include "simplex/pwl_dual_step.h"
#include "simplex/refactor_control.h"
#include "simplex/rowwise_matrix.h"

namespace {

// Consecutive piece steps after which a refactorization intervenes, and
// piece steps that made the leaving row worse before it does.
constexpr int32_t PIECE_STEP_RUN = 500;
constexpr int32_t PIECE_STEP_GROWTH = 5;

template <typename Real>
inline Real rabs(Real v) {
    return v < 0 ? -v : v;
}

// Pieces of one column, addressed by p counted from 0 within the column; f is where they begin in
// the shared arrays. piece_end holds right ends, so piece p starts where piece p - 1 ends and
// piece 0 starts at the model's lower bound. p must stay below num_pieces[j], so a stop piece
// equal to that count has to be clamped first.
struct PieceView {
    const PwlWork *pw;
    int32_t j, f;
    double slope(int32_t p) const { return pw->piece_slope[f + p]; }
    double icpt(int32_t p) const { return pw->piece_intercept[f + p]; }
    double left(int32_t p) const { return p == 0 ? pw->model_lb[j] : pw->piece_end[f + p - 1]; }
    double right(int32_t p) const { return pw->piece_end[f + p]; }
};

inline PieceView piece_view(const PwlWork *pw, int32_t j) {
    return PieceView{pw, j, pw->first_piece[j]};
}

// Violation of value x against [lb, ub] with tolerance tol (0 inside).
inline double violation(double x, double lb, double ub, double tol) {
    // The result is the whole distance to the bound, not the excess over tol: x = -0.5 against lb
    // = 0 gives 0.5.
    if (x < lb - tol) return lb - x;
    if (x > ub + tol) return x - ub;
    return 0;
}

// The primal effect of the flips: x_B += B^-1 (sum of move_j a_j), one
// FTRAN, and the pricing state of every changed row.
template <typename Real>
void flips_primal_update(PwlDualRatio<Real> *c, int32_t nf, int64_t entries, WorkCounter *wc) {
    SimplexWork *sw = c->sw;
    const int32_t m = c->m, n = c->n;
    SparseVectorT<Real> *va = simplex_arrays<Real>(sw)->work_vec_a;
    SparseVectorT<Real> *vb = simplex_arrays<Real>(sw)->work_vec_b;
    const double zero = sw->run.zero_tol;
    // Columns from n on have a single unit entry, in row j - n. A move is old value minus new
    // value, so the summed columns enter x_B with a plus sign.
    auto add_col = [&](int32_t j, Real mv, auto &&put) {
        if (j >= n) {
            put(j - n, mv);
            return;
        }
        const int64_t end = sw->lp.col_start[j] + sw->lp.col_len[j];
        for (int64_t k = sw->lp.col_start[j]; k < end; k++)
            put(sw->lp.row_ind[k], Real(sw->lp.values[k]) * mv);
    };
    double ops = 0;
    // Summing into a full vector costs about m, the marked sparse sum about the entry count; the
    // full vector is used once m is below twice the entries.
    if (double(m) < 2.0 * double(entries)) {
        Real *v = va->val;
        std::fill(v, v + m, Real(0));
        for (int32_t i = 0; i < nf; i++) {
            if (c->moves[i] == Real(0)) continue;
            add_col(c->row->idx[c->list_a[i]], c->moves[i], [&](int32_t r, Real x) { v[r] += x; });
        }
        // A negative count tells the solve that val is a full vector indexed by row; the test on
        // vb->count below reads the result the same way.
        va->count = -1;
        ops += 4.0 * m;
    } else {
        Real *x = simplex_arrays<Real>(sw)->dense_b;
        // marks must be all zero on entry. The first hit on a row stores and lists it, later hits
        // add to it, and the compaction loop clears both marks and x again for the next user of
        // this scratch.
        int32_t *marks = sw->marks;
        int32_t len = 0;
        for (int32_t i = 0; i < nf; i++) {
            if (c->moves[i] == Real(0)) continue;
            add_col(c->row->idx[c->list_a[i]], c->moves[i], [&](int32_t r, Real y) {
                if (marks[r] == 0) {
                    marks[r] = 1;
                    va->idx[len++] = r;
                    x[r] = y;
                } else {
                    x[r] += y;
                }
            });
        }
        // Rows whose contributions cancelled to within the zero tolerance are dropped. kept never
        // passes k, so the list can be compacted in place.
        int32_t kept = 0;
        for (int32_t k = 0; k < len; k++) {
            const int32_t r = va->idx[k];
            marks[r] = 0;
            const Real y = x[r];
            x[r] = 0;
            if (std::fabs(double(y)) > zero) {
                va->idx[kept] = r;
                va->val[kept] = y;
                kept++;
            }
        }
        va->count = kept;
        ops += 8.0 * double(entries);
        // All moves cancelled in every row: the basic values do not change and the FTRAN is
        // skipped.
        if (kept == 0) {
            work_counter_charge(wc, ops);
            return;
        }
    }
    vb->count = 0;
    factor_ftran(simplex_arrays<Real>(sw)->lu, va, vb, 0, wc);
    va->count = 0;
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    DualRowTest<Real> t = dual_row_test_setup(sw, dp);
    if (sw->pricing.huge_values || sw->pricing.dual_infeas_count != 0) t.honour_inf = 1;
    Real *xb = c->xb;
    if (vb->count < 0) {
        for (int32_t i = 0; i < m; i++) {
            const Real v = vb->val[i];
            if (!(std::fabs(double(v)) > zero)) continue;
            xb[i] += v;
            // The row is repriced after its value is updated, because its infeasibility is judged
            // from the new x_B.
            dual_reprice_row(sw, dp, &t, i);
            ops += 7;
        }
        ops += m;
    } else {
        for (int32_t k = 0; k < vb->count; k++) {
            const Real v = vb->val[k];
            if (!(std::fabs(double(v)) > zero)) continue;
            const int32_t i = vb->idx[k];
            xb[i] += v;
            dual_reprice_row(sw, dp, &t, i);
            ops += 7;
        }
    }
    vb->count = 0;
    work_counter_charge(wc, ops);
}

// Pricing state of the leaving row after a piece step changed its bounds.
template <typename Real>
void reassess_leaving_row(PwlDualRatio<Real> *c) {
    SimplexWork *sw = c->sw;
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    DualRowTest<Real> t = dual_row_test_setup(sw, dp);
    if (sw->pricing.huge_values || sw->pricing.dual_infeas_count != 0) t.honour_inf = 1;
    uint8_t *state = sw->pricing.row_state;
    const int32_t r = c->r;
    // A positive infeasibility keeps the row a candidate for leaving; otherwise the state it gets
    // depends on the pricing mode.
    const Real d = dual_row_infeasibility(&t, r);
    if (d > Real(0)) {
        state[r] = DUAL_ROW_LISTED;
        if (dp->mode == DUAL_PRICING_PARTIAL)
            dp->list_count--;
        else
            dp->merit[r] = dual_row_merit(&t, r, d);
    } else {
        state[r] = dp->mode == DUAL_PRICING_PARTIAL ? DUAL_ROW_FEASIBLE : DUAL_ROW_STALE;
    }
}

}  // namespace

// Works in three stages: choose the flips from the unchanged reduced costs, apply them while
// summing the objective change and their effect on the leaving row, then finish with a piece step
// or a basis change. The new pieces of the leaving and entering columns in a basis change are only
// computed at first and are installed after the last point where the step can still stop.
template <typename Real>
int pwl_dual_step_apply(PwlDualRatio<Real> *c, WorkCounter *wc) {
    SimplexWork *sw = c->sw;
    PwlWork *pw = c->pw;
    SparseVectorT<Real> *row = c->row;
    Real *dj = c->dj;
    const int32_t n = c->n;
    const Real t = c->step;
    const double tol = 0.001 * c->dtol;
    work_counter_charge(wc, 10.0 * c->na);

    // Flip list: the passed candidates with their new pieces (-2: a plain
    // bound flip), compacted in list A.
    int32_t nf = 0;
    // nf never exceeds i, so list_a and stop are rewritten in place without losing unread entries.
    // The entering column is left out because it becomes basic instead of jumping to a bound.
    for (int32_t i = 0; i < c->na; i++) {
        const int32_t pos = c->list_a[i];
        const int32_t j = row->idx[pos];
        if (j == c->enter) continue;
        const Real a = row->val[pos];
        if (c->stop[i] == -2) {
            // The flip is kept when the step carries the reduced cost past zero by at least tol:
            // with dj = 2 and |a| = 1, a step of 3 flips the column and a step of 1 does not.
            if (dj[j] <= rabs(a) * t - Real(tol)) {
                c->list_a[nf] = pos;
                c->stop[nf] = -2;
                nf++;
            }
            continue;
        }
        int32_t s = c->stop[i];
        if (c->recompute_flips) s = pwl_dual_stop_piece(c, pos, t, tol);
        const int32_t k = pw->cur_piece[j];
        int32_t K;
        // K is the piece at whose left end the column lands. Going down, it stops on the
        // breakpoint above piece s: s = 1 from piece 3 gives K = 2, while s = 2 gives K = 3, no
        // move.
        if (a > 0) {
            K = s + 1;
            if (K >= k) continue;
        } else if (sw->basis.status[j] == NONBASIC_AT_LOWER) {
            // Going up, it lands at the left end of the stop piece itself. K may equal the number
            // of pieces, which stands for the upper end of the last one.
            K = s;
            if (K <= k) continue;
        } else {
            // From an upper end, K == k is a real move: the column goes from the right end of its
            // piece to the left end of the same piece.
            K = s + 1;
            if (K > k) continue;
        }
        c->list_a[nf] = pos;
        c->stop[nf] = K;
        nf++;
    }

    // The leaving column's final piece when its own breakpoints were passed
    // (applied with the basis change below).
    double objc = 0;
    Real delta = c->delta0;
    const bool basis_change = c->enter >= 0;
    bool leave_moves = false;
    int32_t leave_piece = -1, leave_status = NONBASIC_AT_LOWER;
    double leave_dj = 0;
    if (basis_change && c->L > 0) {
        const PieceView v = piece_view(pw, c->q0);
        const int32_t np = pw->num_pieces[c->q0];
        const int32_t k = pw->cur_piece[c->q0];
        const int32_t P = c->lstop;
        double value;
        // All breakpoints were passed, so the column leaves at the right end of its last piece,
        // the one case with upper status here.
        if (P >= np) {
            leave_status = NONBASIC_AT_UPPER;
            leave_piece = np - 1;
            value = v.right(np - 1);
        } else {
            leave_status = NONBASIC_AT_LOWER;
            // The column rests on the last breakpoint passed, shown as a left end. From piece 2, P
            // = 0 gives piece 1 and P = 4 gives piece 4, whose left end is the end of piece 3.
            leave_piece = P < k ? P + 1 : P;
            value = v.left(leave_piece);
        }
        // Exchanges one linear term for the other at the final value; the intercepts matter
        // because the two lines need not meet there.
        const double ds = v.slope(leave_piece) - v.slope(k);
        objc += ds * value + v.icpt(leave_piece) - v.icpt(k);
        leave_dj = ds;
        // delta keeps the sign of delta0, negative while the row is infeasible: going up with xr =
        // 7 and value = 5 gives -2, going down with xr = 1 and value = 3 also gives -2.
        delta = c->xr - Real(value);
        if (c->up) delta = -delta;
        leave_moves = true;
    }

    // The flips.
    Real sum = 0;
    int64_t entries = 0;
    for (int32_t i = 0; i < nf; i++) {
        const int32_t pos = c->list_a[i];
        const int32_t j = row->idx[pos];
        const Real aa = rabs(row->val[pos]);
        const int32_t st = sw->basis.status[j];
        // Read before any sign change below, since the objective terms need the old reduced cost.
        const Real d = dj[j];
        Real move = 0;
        if (c->stop[i] == -2) {
            if (st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER) {
                const Real range = Real(sw->lp.ub[j]) - Real(sw->lp.lb[j]);
                // A column at its upper bound is held negated in the pivot row, in dj and in the
                // row-wise matrix, so a change of side has to negate all three together.
                row->val[pos] = -row->val[pos];
                dj[j] = -dj[j];
                move = st == NONBASIC_AT_UPPER ? range : -range;
                sw->basis.status[j] = st == NONBASIC_AT_UPPER ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
                if (j < n) rowwise_matrix_negate_col(&sw->lp.rowwise, sw, j);
                sum += aa * range;
                // Holds for both directions because d is already oriented: d = 2 over a range of 3
                // adds 6.
                objc += double(d) * double(range);
            }
        } else {
            const PieceView v = piece_view(pw, j);
            const int32_t np = pw->num_pieces[j];
            const int32_t k = pw->cur_piece[j];
            int32_t K = c->stop[i];
            int32_t nst = NONBASIC_AT_LOWER;
            double value;
            if (K >= np) {
                nst = NONBASIC_AT_UPPER;
                K = np - 1;
                value = v.right(K);
            } else {
                value = v.left(K);
            }
            // The old cost and bounds are needed for the move, the new reduced cost and the
            // objective, so they are read before pwl_set_piece changes the column.
            const double cj = sw->lp.obj[j];
            Real nd;
            if (st == NONBASIC_AT_LOWER) {
                move = Real(sw->lp.lb[j] - value);
                // Replaces the current cost by the new slope: d = 1, cost 5 and slope 2 give -2.
                nd = d - Real(cj) + Real(v.slope(K));
                objc += value * double(nd) + v.icpt(K) - (double(d) * sw->lp.lb[j] + v.icpt(k));
            } else {
                move = Real(sw->lp.ub[j] - value);
                // Here d is stored negated, so it is subtracted: d = 1, cost 5 and slope 2 give
                // -4. nd itself is unoriented until it is stored in dj.
                nd = Real(v.slope(K)) - Real(cj) - d;
                objc += double(d) * sw->lp.ub[j] + value * double(nd) + v.icpt(K) - v.icpt(k);
            }
            dj[j] = nst == NONBASIC_AT_UPPER ? -nd : nd;
            sum += rabs(row->val[pos] * move);
            pwl_set_piece(sw, j, K);
            if (nst != st) {
                row->val[pos] = -row->val[pos];
                sw->basis.status[j] = nst;
                rowwise_matrix_negate_col(&sw->lp.rowwise, sw, j);
            }
        }
        // Runs parallel to the compacted list_a, which is how flips_primal_update pairs moves with
        // columns. A zero move is skipped there.
        c->moves[i] = move;
        entries += j < n ? sw->lp.col_len[j] : 1;
    }

    // The entering side: the objective, and the pieces to apply with the
    // basis change.
    int32_t enter_piece = -1;
    double enter_dj = 0;
    double enter_value = 0;
    const int32_t q = c->enter;
    if (!basis_change) {
        // The flips shift the leaving value toward its bound, down when it lies above and up when
        // it lies below, so the terms are exchanged at xr - sum or xr + sum.
        const Real s = c->up ? -sum : sum;
        const PieceView v = piece_view(pw, c->q0);
        const int32_t k = pw->cur_piece[c->q0];
        const int32_t P = c->enter_piece;
        const double ds = v.slope(P) - v.slope(k);
        objc += ds * double(c->xr + s) + v.icpt(P) - v.icpt(k);
        dj[c->q0] = Real(ds);
        // The new bounds must be in place before the row is reassessed against them.
        pwl_set_piece(sw, c->q0, P);
        reassess_leaving_row(c);
    } else {
        const int32_t sq = sw->basis.status[q];
        enter_value = sq == NONBASIC_AT_LOWER ? sw->lp.lb[q] : (sq == NONBASIC_AT_UPPER ? sw->lp.ub[q] : 0.0);
        const Real pv = -rabs(c->pivot);
        // What the flips leave of the infeasibility, divided by the pivot size, is the entering
        // column's move: delta = -3, sum = 1 and |pivot| = 2 give 1.
        const Real theta = (sum + delta) / pv;
        const Real dq = dj[q];
        if (q < n && pwl_column(pw, q) && c->enter_piece >= 0) {
            const PieceView v = piece_view(pw, q);
            const int32_t K = c->enter_piece;
            const int32_t k = pw->cur_piece[q];
            const double cq = sw->lp.obj[q];
            // At the upper bound dq is stored negated, so the cost exchange enters with the
            // opposite sign and the column moves down from ub.
            if (sq == NONBASIC_AT_UPPER) {
                const double value = sw->lp.ub[q] - double(theta);
                objc += sw->lp.ub[q] * double(dq) + (v.slope(K) - double(dq) - cq) * value + v.icpt(K) - v.icpt(k);
                enter_dj = double(dq) + cq - v.slope(K);
            } else {
                const double value = c->pivot > 0 ? sw->lp.lb[q] - double(theta) : sw->lp.lb[q] + double(theta);
                enter_dj = double(dq) - cq + v.slope(K);
                objc += value * enter_dj + v.icpt(K) - (sw->lp.lb[q] * double(dq) + v.icpt(k));
            }
            enter_piece = K;
        } else {
            objc += double((sum + delta) * dq / pv);
        }
    }

    // The primal effect of the flips, before anything may stop the step, so
    // that the basic values always match the nonbasic statuses.
    sw->run.sdisp_iterations += nf;
    if (nf > 0) flips_primal_update(c, nf, entries, wc);

    // The objective.
    sw->run.objective += objc / sw->lp.obj_scale;
    // After a tiny pivot or a huge infeasibility the running objective no longer counts as
    // tracked, so it cannot raise obj_bound below.
    if (std::fabs(double(c->pivot)) < 1e-6 || double(delta) < -1e8) {
        sw->run.objective_tracked = 0;
    } else if (sw->run.objective_tracked != 0 && sw->run.shift_state < 2 && sw->basis.parked_count == 0 &&
               sw->run.obj_bound < sw->run.objective) {
        sw->run.obj_bound = sw->run.objective;
    }
    dual_check_cutoff(sw, sw->run.objective);
    // By now the flips are in both the statuses and x_B, while the basis head and the pieces held
    // back for the basis change are untouched.
    if (sw->status == KSM_CUTOFF || sw->factor.refactor_request != 0) {
        if (basis_change && c->q0 < n) row->count--;
        sw->basis.leave_pos = -1;
        sw->basis.enter_var = -1;
        return PWL_DUAL_NO_CHANGE;
    }

    if (!basis_change) {
        // Piece step of the leaving column.
        const int32_t count = pw->piece_step_count;
        if (c->r >= 0) pw->piece_step_count++;
        // Measured with the bounds of the new piece and the value after the flips, then compared
        // with the infeasibility before the step.
        const double v = violation(double(c->xb[c->r]), sw->lp.lb[c->q0], sw->lp.ub[c->q0], c->ptol);
        const double d0 = std::fabs(double(c->delta0));
        // The margin grows with the size: for d0 = 100 the violation must exceed 100.001 to count
        // as worse.
        if (v > (1 + 1e-7 * d0) * d0) pw->piece_step_growth++;
        if (pw->piece_step_growth > PIECE_STEP_GROWTH) {
            // With updates in the factor, a fresh factorization can still improve the numbers;
            // without any, the run ends with a numeric status.
            if (dual_factor_updates(sw) > 0)
                sw->factor.refactor_request = REFACTOR_NUMERIC;
            else
                sw->status = KSM_NUMERIC;
            pw->piece_step_count = 0;
            // Both counters restart whenever a refactorization is requested, otherwise the next
            // piece step would request it again.
            pw->piece_step_growth = 0;
        } else if (count >= PIECE_STEP_RUN) {
            sw->factor.refactor_request = REFACTOR_NUMERIC;
            pw->piece_step_count = 0;
            pw->piece_step_growth = 0;
        } else {
            sw->stats.iterations += 1;
        }
        if (t != Real(0)) {
            // The leaving column's own entry lies behind the row.
            const int32_t cnt = row->count + (c->q0 < n ? 1 : 0);
            for (int32_t k = 0; k < cnt; k++) dj[row->idx[k]] += t * row->val[k];
            work_counter_charge(wc, 3.0 * cnt);
        }
        // The leaving column stays basic, so its reduced cost is zero. This has to follow the
        // loop, which also writes to that entry.
        dj[c->q0] = 0;
        sw->basis.leave_pos = -1;
        sw->basis.enter_var = -1;
        return PWL_DUAL_STEP;
    }

    // Basis change: the leaving column becomes nonbasic.
    pw->piece_step_count = 0;
    pw->piece_step_growth = 0;
    const int32_t q0 = c->q0;
    if (leave_moves) pwl_set_piece(sw, q0, leave_piece);
    // Uses the bounds of the final piece, hence after pwl_set_piece. A fixed column is not added
    // to the row-wise matrix.
    const bool fixed = sw->lp.ub[q0] - sw->lp.lb[q0] <= sw->run.fix_tol;
    if (fixed) {
        sw->basis.status[q0] = NONBASIC_WIDE_LOWER;
        dj[q0] = Real(leave_dj);
    } else {
        int32_t st;
        if (leave_moves) {
            st = leave_status;
            dj[q0] = Real(leave_dj);
        } else if (!c->up) {
            st = NONBASIC_AT_LOWER;
        } else if (q0 < n && pwl_column(pw, q0) && c->L != 0 && pw->cur_piece[q0] < pw->num_pieces[q0] - 1) {
            // The upper end of its piece is the lower end of the next one.
            const int32_t k = pw->cur_piece[q0];
            const PieceView v = piece_view(pw, q0);
            // The same point belongs to the next piece, so the reduced cost takes the slope
            // difference: slopes 1 and 4 give 3.
            dj[q0] = Real(v.slope(k + 1) - v.slope(k));
            pwl_set_piece(sw, q0, k + 1);
            st = NONBASIC_AT_LOWER;
        } else {
            st = NONBASIC_AT_UPPER;
        }
        sw->basis.status[q0] = st;
        // Entering the matrix negated at an upper bound keeps the orientation the flips rely on.
        if (q0 < n) rowwise_matrix_add_col(&sw->lp.rowwise, sw, q0, st == NONBASIC_AT_UPPER ? -1.0 : 1.0);
    }
    sw->basis.leave_var = q0;
    simplex_arrays<Real>(sw)->lu->head[c->r] = q;
    // The entering column becomes basic at position r.
    sw->basis.enter_value = enter_value;
    // Has to be tested before the status is overwritten with the basis position.
    if (sw->basis.status[q] == NONBASIC_FREE) sw->basis.free_nonbasic--;
    if (enter_piece >= 0) {
        dj[q] = Real(enter_dj);
        pwl_set_piece(sw, q, enter_piece);
    }
    // A status of zero or more is a basis position; the nonbasic codes are negative.
    sw->basis.status[q] = c->r;
    if (q < n) rowwise_matrix_remove_col(&sw->lp.rowwise, sw, q);
    sw->basis.start_basis_intact = 0;
    sw->stats.iterations += 1;
    sw->run.sdisp_iterations += 1;
    return PWL_DUAL_STEP;
}

// The template body lives in this source file, so other sources can link only against the
// instantiations listed here.
template int pwl_dual_step_apply<double>(PwlDualRatio<double> *, WorkCounter *);
template int pwl_dual_step_apply<long double>(PwlDualRatio<long double> *, WorkCounter *);
