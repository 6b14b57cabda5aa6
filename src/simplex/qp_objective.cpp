// The QP simplex's objective, shift removal and perturbation (qp_objective.h).
#include "simplex/qp_objective.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/numeric.h"
#include "simplex/extended_real.h"
#include "simplex/precision_dispatch.h"
#include "simplex/qp_work.h"
#include "simplex/simplex_work.h"

namespace {

// Value of KKT variable j: its basic value, its bound when nonbasic at a
// bound or fixed, zero when free.
template <typename Real>
double kkt_value(const SimplexWork *w, const Real *xb, int32_t j) {
    // A status of zero or more is the variable's position in the basis and so an index into xb;
    // negative codes are nonbasic. The value ignores the change list, so callers that must honour
    // a recorded amount correct for it themselves, as qp_objective does.
    const int32_t s = w->basis.status[j];
    if (s >= 0) return double(xb[s]);
    switch (s) {
    case NONBASIC_AT_LOWER:
    case NONBASIC_WIDE_LOWER: return w->lp.lb[j];
    case NONBASIC_AT_UPPER:
    case NONBASIC_WIDE_UPPER: return w->lp.ub[j];
    default: return 0.0;
    }
}

// The next draw of the model's random stream.
int32_t model_random_int(SimplexWork *w) {
    // The state is kept in the model's run data and written back after the draw, so successive
    // calls continue one sequence. Without a model each call starts from state 0.
    Model *model = w->model;
    uint64_t state = model != nullptr ? static_cast<uint64_t>(model->run.seed) : 0;
    const int32_t r = random_int(&state);
    if (model != nullptr) model->run.seed = static_cast<int64_t>(state);
    return r;
}

// Appends (var, amount) to the change list and records its slot.
void change_add(SimplexWork *w, QpWork *qp, int32_t var, double amount) {
    // Entries are appended without a search for an earlier one of the same variable, and the slot
    // then names the newest. qp_unshift empties the list and the slots before its helpers append
    // here.
    SimplexBasisState &b = w->basis;
    if (b.superbasic_idx == nullptr || b.superbasic_val == nullptr) return;
    const int32_t k = b.superbasic_count++;
    b.superbasic_idx[k] = var;
    b.superbasic_val[k] = amount;
    if (qp->change_slot != nullptr) qp->change_slot[var] = k;
}

const ModelData *program_data(const SimplexWork *w) {
    return w->model != nullptr ? w->model->data : nullptr;
}

// Dual mode: every stationarity right-hand side back to the program's cost.
template <typename Real>
void unshift_costs(SimplexWork *w, QpWork *qp, const ModelData *d, Real *xb) {
    const int32_t n = qp->cols;
    const int32_t N = w->lp.num_cols;
    for (int32_t i = 0; i < n; i++) {
        // The stored cost is multiplied by the same factor the KKT right-hand sides carry, so r
        // and c compare in one scale.
        const double c = qp_objective_factor(w->lp.obj_scale) * d->lin.obj[i];
        const double r = w->lp.rhs[i];
        // Row i reads -Hx + A'y + d = rhs, so changing rhs by c - r is balanced by d_i alone. With
        // r = 3.5, c = 3 and a basic d_i of 2, d_i becomes 1.5 and x and y stay put. Differences
        // up to 1e-10 are overwritten without a correction.
        if (std::fabs(r - c) > 1e-10) {
            const int32_t di = qp_var_d(N, i);
            const int32_t s = w->basis.status[di];
            // A nonbasic d_i stands at the amount: c_i - r keeps the row
            // and so the current point, as the move of a basic d_i does.
            if (s < 0)
                change_add(w, qp, di, c - r);
            else
                xb[s] += Real(c - r);
        }
        w->lp.rhs[i] = c;
    }
}

// Primal mode: every bound back to the program's (the columns) or to the
// row's own (the slacks), recording the moves the basis cannot absorb.
template <typename Real>
void unshift_bounds(SimplexWork *w, QpWork *qp, const ModelData *d, Real *xb) {
    const int32_t n = qp->cols;
    const int32_t m = qp->rows;
    const int32_t N = w->lp.num_cols;
    int32_t *status = w->basis.status;
    double *lb = w->lp.lb;
    double *ub = w->lp.ub;
    const double fix_tol = w->run.fix_tol;
    const double inf = w->lp.inf_bound;
    // Only nonbasic columns take their value from a bound; a basic one has its value in xb, which
    // restoring the bounds does not touch. This loop must run before the bounds are overwritten,
    // because `at` is the shifted bound the column stands on now.
    for (int32_t i = 0; i < n; i++) {
        const int32_t s = status[i];
        if (s >= 0) continue;
        double at = 0.0;
        bool moved = false;
        if (s == NONBASIC_AT_UPPER || s == NONBASIC_WIDE_UPPER) {
            moved = std::fabs(ub[i] - d->lin.ub[i]) > 1e-10;
            at = ub[i];
        } else if (s == NONBASIC_AT_LOWER) {
            moved = std::fabs(lb[i] - d->lin.lb[i]) > 1e-10;
            at = lb[i];
        }
        // A column the program fixes gets the fixed status here, before `to` is chosen below, so
        // its target is then the lower bound even if it stood at the upper one.
        if (d->lin.ub[i] - d->lin.lb[i] <= fix_tol) status[i] = NONBASIC_WIDE_LOWER;
        const int64_t beg = w->lp.col_start[i];
        const int32_t len = w->lp.col_len[i];
        // An empty column enters no row, so its move changes no basic value and needs no record.
        if (!moved || len == 0) continue;
        // The slack of row r is variable N + r, whether it is a d or an s. The move can be
        // absorbed only if the slack of each row the column meets is basic; one nonbasic slack
        // sends the whole move to the change list.
        bool absorbed = true;
        for (int64_t p = beg; p < beg + len && absorbed; p++)
            absorbed = status[N + w->lp.row_ind[p]] >= 0;
        if (absorbed) {
            // The column moves from `at` to its restored bound; each row's
            // basic slack takes up the change of the row's activity.
            const double to = status[i] == NONBASIC_AT_UPPER || status[i] == NONBASIC_WIDE_UPPER
                                  ? d->lin.ub[i]
                                  : d->lin.lb[i];
            // Example: a column going from 5.2 to 5 has step -0.2, and with coefficient 2 in a row
            // that row's slack rises by 0.4, which keeps the row's equation satisfied.
            const double step = to - at;
            for (int64_t p = beg; p < beg + len; p++)
                xb[status[N + w->lp.row_ind[p]]] -= Real(w->lp.values[p] * step);
        } else {
            // The basic values stay as they are, so the list records the old position `at`, not
            // the difference: the column is still to be counted there.
            change_add(w, qp, i, at);
        }
    }
    for (int32_t i = 0; i < n; i++) {
        lb[i] = d->lin.lb[i];
        ub[i] = d->lin.ub[i];
    }
    // The program row's slack returns to a lower bound of 0, and to an upper bound of 0 if that
    // bound is finite. A nonbasic slack standing on a shifted bound keeps its old value through
    // the change list, so v is read before the bounds are reset.
    for (int32_t k = 0; k < m; k++) {
        const int32_t sk = qp_var_s(n, N, k);
        const int32_t s = status[sk];
        if (s == NONBASIC_AT_LOWER || s == NONBASIC_AT_UPPER) {
            const double v = s == NONBASIC_AT_LOWER ? lb[sk] : ub[sk];
            if (std::fabs(v) > 1e-10) change_add(w, qp, sk, v);
        }
        lb[sk] = 0.0;
        if (ub[sk] < inf) ub[sk] = 0.0;
        if (s < 0 && ub[sk] - lb[sk] <= fix_tol) status[sk] = NONBASIC_WIDE_LOWER;
    }
}

}  // namespace

// The sum rests on the KKT rows -Hx + A'y + d = c and Ax + s = b: they give c'x + x'd + (b - s)'y
// = 2c'x + x'Hx, twice the quadratic objective, hence the factor 0.5. With one column, no rows, H
// = 1, c = -2, x = 2 and d = 0, the sum is -4 and the result -2, equal to -4 + 2.
template <typename Real>
double qp_objective(SimplexWork *work) {
    const QpWork *qp = work->qp_work;
    if (qp == nullptr) return 0.0;
    const Real *xb = simplex_arrays<Real>(work)->xb;
    const int32_t n = qp->cols;
    const int32_t m = qp->rows;
    const int32_t N = work->lp.num_cols;
    const int32_t *status = work->basis.status;
    const double *r = work->lp.rhs;
    double sum = 0.0;
    for (int32_t i = 0; i < n; i++) {
        const double x = kkt_value(work, xb, i);
        if (x == 0.0) continue;
        sum += r[i] * x;
        const int32_t di = qp_var_d(N, i);
        // A nonbasic d_i counts as zero here; an amount it may stand at is added from the change
        // list below.
        if (status[di] >= 0) sum += x * double(xb[status[di]]);
    }
    for (int32_t k = 0; k < m; k++) {
        const int32_t yk = qp_var_y(n, k);
        if (status[yk] < 0) continue;
        const int32_t sk = qp_var_s(n, N, k);
        const double s = status[sk] >= 0 ? double(xb[status[sk]]) : work->lp.lb[sk];
        sum += (r[n + k] - s) * double(xb[status[yk]]);
    }
    // The entry of the leaving variable's complement is left out of the sum. With nothing leaving,
    // skip is -1 and excludes no entry, as negative indices are passed over anyway.
    const int32_t skip = work->basis.leave_var >= 0 ? qp_complement(N, work->basis.leave_var) : -1;
    for (int32_t e = 0; e < work->basis.superbasic_count; e++) {
        const int32_t j = work->basis.superbasic_idx[e];
        if (j < 0 || j == skip) continue;
        const double a = work->basis.superbasic_val[e];
        // Each kind corrects the product it belongs to: x replaces its bound by the amount, y and
        // d add a product the loops above took as zero, and s lowers b - s by its amount, hence
        // the minus sign.
        if (qp_is_x(n, j)) {
            // The column stands at its amount, not at the bound the first
            // loop counted it at.
            sum += (kkt_value(work, xb, qp_var_d(N, j)) + r[j]) * (a - kkt_value(work, xb, j));
        } else if (qp_is_y(n, N, j)) {
            const int32_t k = j - n;
            sum += (r[n + k] - kkt_value(work, xb, qp_var_s(n, N, k))) * a;
        } else if (qp_is_d(n, N, j)) {
            sum += a * kkt_value(work, xb, j - N);
        } else {
            sum -= a * kkt_value(work, xb, qp_complement(N, j));
        }
    }
    const double scale = work->lp.obj_scale != 0.0 ? work->lp.obj_scale : 1.0;
    return (0.5 * sum + work->run.shift_offset) / scale + work->lp.obj_con;
}

// The dual member's sign is judged against the side on which its primal partner breaks a bound.
// The tests for y and d mirror each other: a slack below its lower bound with y > 0 is rejected,
// while an x below its lower bound with d < 0 is. Violations or dual values within 1e-10 count as
// none.
template <typename Real>
int qp_objective_valid(SimplexWork *work) {
    const QpWork *qp = work->qp_work;
    if (qp == nullptr || qp->driving < 0) return 1;
    const Real *xb = simplex_arrays<Real>(work)->xb;
    const int32_t n = qp->cols;
    const int32_t N = work->lp.num_cols;
    const int32_t dual = qp_dual_member(n, N, qp->driving);
    const int32_t primal = qp_complement(N, dual);
    const double v = kkt_value(work, xb, dual);
    const double p = kkt_value(work, xb, primal);
    const double lo = work->lp.lb[primal];
    const double up = work->lp.ub[primal];
    if (qp_is_y(n, N, dual)) {
        if (p < lo - 1e-10 && v > 1e-10) return 0;
        if (p > up + 1e-10 && v < -1e-10) return 0;
    } else {
        if (p < lo - 1e-10 && v < -1e-10) return 0;
        if (p > up + 1e-10 && v > 1e-10) return 0;
    }
    return 1;
}

template <typename Real>
void qp_unshift(SimplexWork *work) {
    QpWork *qp = work->qp_work;
    const ModelData *d = program_data(work);
    if (qp == nullptr || d == nullptr) return;
    Real *xb = simplex_arrays<Real>(work)->xb;
    const int32_t N = work->lp.num_cols;
    if (qp->change_slot != nullptr)
        for (int32_t j = 0; j < 2 * N; j++) qp->change_slot[j] = -1;
    // The list is emptied before the helpers run, since they append to it. The mode is also tested
    // before the phase changes below, because it decides which side's shifts are removed.
    work->basis.superbasic_count = 0;
    if (qp_dual_mode(qp))
        unshift_costs(work, qp, d, xb);
    else
        unshift_bounds(work, qp, d, xb);

    // Common end: the other mode, a fresh start of its bookkeeping.
    qp->phase = qp->phase == 1 ? 2 : 1;
    work->factor.refactor_request = REFACTOR_CHECK;
    const int32_t switches = work->run.primdual_switch;
    work->run.primdual_switch = switches + 1;
    // The test uses the count before this call, so the status is set from the 51st switch on; the
    // remaining steps still run.
    if (switches > 49) work->status = KSM_NUMERIC;
    work->ratio.degen_mark = work->ratio.degen_count;
    work->ratio.degen_mark_iter = work->stats.iterations;
    work->ratio.objective_mark = -1e100;
    // With the shifts gone the objective needs no correction, so the offset and both shift
    // measures start again from zero.
    work->run.shift_offset = 0.0;
    qp->primal_shifts = 0.0;
    qp->dual_shifts = 0.0;
    // Only when no pivot is pending, no incremental work is under way and the factor has no
    // updates is the check request replaced by the stronger one.
    if (work->basis.leave_pos < 0 && work->basis.enter_var < 0 && qp->incremental == 0 &&
        factor_update_count(work) == 0) {
        work->factor.refactor_request = REFACTOR_QP;
        work->factor.factor_count += 1;
    }
    // The perturbation size shrinks to a twentieth but not below 1e-7: 0.02 becomes 0.001, and
    // 1e-6 becomes 1e-7.
    if (work->run.perturb_scaled > 1e-7)
        work->run.perturb_scaled = std::max(1e-7, 0.05 * work->run.perturb_scaled);
    // This takes back growth of the working tolerance made by qp_perturb, under a cap that loosens
    // with each switch: with a user tolerance of 1e-6 and two earlier switches the cap is 3e-6. It
    // can only lower the tolerance.
    if (switches > 0)
        work->run.feas_tol = std::min(work->run.feas_tol, (switches + 1) * work->run.user_feas_tol);
}

template <typename Real>
void qp_perturb(SimplexWork *work) {
    QpWork *qp = work->qp_work;
    if (qp == nullptr) return;
    Real *xb = simplex_arrays<Real>(work)->xb;
    const int32_t n = qp->cols;
    const int32_t m = qp->rows;
    const int32_t N = work->lp.num_cols;
    const int32_t *status = work->basis.status;
    const double a = 0.002 * work->run.perturb_scaled;
    // For a non-negative random integer the factor is 1 to 500, so a draw lies between 0.002 times
    // the perturbation size and the full size, and is never zero.
    auto draw = [&]() { return double(model_random_int(work) % 500 + 1) * a; };
    double *rhs = work->lp.rhs;
    double *lb = work->lp.lb;
    double *ub = work->lp.ub;
    const double inf = work->lp.inf_bound;
    if (qp_dual_mode(qp)) {
        const int32_t *head = simplex_basis_header(work);
        const uint8_t *flags = work->pricing.row_state;
        for (int32_t p = 0; p < N && head != nullptr; p++) {
            if (flags != nullptr && flags[p] == QP_POS_NEVER_BLOCKS) continue;
            const int32_t v = head[p];
            // The header and the status array must agree on the position before xb[p] is changed.
            if (v < 0 || !qp_is_dual(n, N, v) || status[v] != p) continue;
            if (qp_is_y(n, N, v)) {
                // Lowering y by delta lowers each row it meets by e * delta; the right-hand sides
                // follow, so the rows still hold and no other basic value moves.
                const double delta = draw();
                const int64_t beg = work->lp.col_start[v];
                for (int64_t q = beg; q < beg + work->lp.col_len[v]; q++) {
                    const double e = work->lp.values[q];
                    rhs[work->lp.row_ind[q]] -= e * delta;
                    work->run.shift_offset -= e * delta * delta;
                }
                xb[p] -= Real(delta);
            } else {
                // d_i is pushed away from zero on its feasible side: down when x_i is at its upper
                // bound, up at its lower. Cost and d_i both move by the shift, so half the
                // objective sum changes by shift times x_i, and the offset cancels that. With ub =
                // 4 and delta = 0.01 the half sum falls by 0.04 and the offset gains 0.04. Other
                // statuses are skipped.
                const int32_t i = v - N;
                double shift = 0.0;
                if (status[i] == NONBASIC_AT_UPPER || status[i] == NONBASIC_WIDE_UPPER) {
                    const double delta = draw();
                    shift = -delta;
                    work->run.shift_offset += delta * ub[i];
                } else if (status[i] == NONBASIC_AT_LOWER) {
                    const double delta = draw();
                    shift = delta;
                    work->run.shift_offset -= lb[i] * delta;
                } else {
                    continue;
                }
                rhs[i] += shift;
                xb[p] += Real(shift);
            }
        }
    } else {
        // Only bounds of basic variables are widened. Nonbasic ones stand on their bounds, so
        // moving those would change the point; here xb and the offset can stay as they are.
        for (int32_t j = 0; j < n; j++) {
            if (status[j] < 0) continue;
            const double delta = draw();
            if (lb[j] > -inf) lb[j] -= delta;
            if (ub[j] < inf) ub[j] += delta;
        }
        for (int32_t k = 0; k < m; k++) {
            const int32_t sk = qp_var_s(n, N, k);
            // An upper bound of exactly 0 marks an equality row, whose slack must stay fixed.
            if (status[sk] < 0 || ub[sk] == 0.0) continue;
            lb[sk] -= draw();
        }
    }
    // The growth affects the next call, as the draws above used the old size. A size of 0.004
    // becomes 0.012; the call after that finds it at or above 0.01 and, with a small tolerance,
    // multiplies the tolerance by 10 instead.
    double &size = work->run.perturb_scaled;
    if (size < 0.01 || size < 0.001 * work->run.feas_tol)
        size *= 3.0;
    else
        work->run.feas_tol *= 10.0;
    work->ratio.objective_mark = -1e100;
}

// The template bodies are in this source file, so callers can link only against the scalar types
// instantiated here.
#define KSM_QP_OBJECTIVE_INSTANTIATE(Real)                \
    template double qp_objective<Real>(SimplexWork *);    \
    template int qp_objective_valid<Real>(SimplexWork *); \
    template void qp_unshift<Real>(SimplexWork *);        \
    template void qp_perturb<Real>(SimplexWork *);
KSM_QP_OBJECTIVE_INSTANTIATE(double)
KSM_QP_OBJECTIVE_INSTANTIATE(long double)
