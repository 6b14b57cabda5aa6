// Bounds of the variables that serve directly as cone members, and the
// activity ranges of the linear rows (q_factor_work.h).
//
// A cone wants its head at lower bound 0 and its other members free.  A
// bound of a direct member that the model implies anyway (through the
// quadratic constraint itself or through the linear rows) is dropped; the
// ones left are moved into rows when KEST_PAR_SOCPBOUNDS (or the dual form)
// asks for it.  Each dropped bound widens the activity ranges of the rows of
// its column at once, so that no later derivation leans on a bound that is
// gone.
#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/quadratic/q_factor_work.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

constexpr double kInfBound = 1e30;  // bounds at or beyond are infinite
constexpr double kNoActivity = 1e100;

// Widens the ranges of the rows of column j after its lower (and/or upper)
// bound was dropped.
void widen_rows(const ModelData *d, int32_t j, bool lower, bool upper, double *row_min,
                double *row_max) {
    const int64_t beg = d->matrix.col_beg[j];
    const int64_t end = beg + d->matrix.col_len[j];
    for (int64_t k = beg; k < end; k++) {
        const int32_t r = d->matrix.row_ind[k];
        const double a = model_row_le_sign(d, r) * d->matrix.coef[k];
        if (lower) {
            if (a > 0.0)
                row_min[r] = -kNoActivity;
            else
                row_max[r] = kNoActivity;
        }
        if (upper) {
            if (a > 0.0)
                row_max[r] = kNoActivity;
            else
                row_min[r] = -kNoActivity;
        }
    }
}

}  // namespace

int32_t qfactor_row_ranges(const ModelData *d, double *row_min, double *row_max) {
    const int32_t m = d->num_constrs;
    if (m <= 0) return d->num_vars;
    for (int32_t i = 0; i < m; i++) {
        const double b = model_row_le_sign(d, i) * d->lin.rhs[i];
        row_min[i] = -b;
        row_max[i] = -b;
    }
    const double *lb = d->lin.lb;
    const double *ub = d->lin.ub;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const int64_t beg = d->matrix.col_beg[j];
        const int64_t end = beg + d->matrix.col_len[j];
        const bool lb_inf = lb[j] <= -kInfBound, ub_inf = ub[j] >= kInfBound;
        for (int64_t k = beg; k < end; k++) {
            const int32_t r = d->matrix.row_ind[k];
            const double a = model_row_le_sign(d, r) * d->matrix.coef[k];
            if (a == 0.0) continue;  // contributes nothing on either side
            const bool min_inf = a > 0.0 ? lb_inf : ub_inf;
            const bool max_inf = a > 0.0 ? ub_inf : lb_inf;
            if (row_min[r] > -kNoActivity)
                row_min[r] = min_inf ? -kNoActivity : row_min[r] + a * (a > 0.0 ? lb[j] : ub[j]);
            if (row_max[r] < kNoActivity)
                row_max[r] = max_inf ? kNoActivity : row_max[r] + a * (a > 0.0 ? ub[j] : lb[j]);
        }
    }
    return d->num_vars;
}

void qfactor_relax_square_bounds(QFactorWork *w, int32_t qc, double *row_min, double *row_max,
                                 int32_t *scratch, WorkCounter *counter) {
    if (w->qc_sense[qc] != '<') return;
    const int32_t nq = w->qc_qcnt[qc];
    if (nq <= 0) return;
    const int32_t *qr = w->qc_qrow + w->qc_qbeg[qc];
    const int32_t *qcl = w->qc_qcol + w->qc_qbeg[qc];
    const double *qv = w->qc_qval + w->qc_qbeg[qc];
    double *lb = w->lb;
    double *ub = w->ub;
    const double m = qrow_min_activity(nq, qr, qcl, qv, w->qc_lcnt[qc],
                                       w->qc_lind + w->qc_lbeg[qc], w->qc_lval + w->qc_lbeg[qc],
                                       lb, ub, 1.0, counter);
    if (m <= -kNoActivity) return;

    // Only a constraint in which every variable occurs once: then m holds
    // each isolated square at 0 and m + t lower^2 is the least activity with
    // x at its lower bound.
    // scratch may hold anything on entry (the caller's row buffer): the
    // entries used are cleared first, and again afterwards.
    bool repeated = false;
    for (int32_t k = 0; k < nq; k++) {
        scratch[qr[k]] = 0;
        scratch[qcl[k]] = 0;
    }
    for (int32_t k = 0; k < nq; k++) {
        scratch[qr[k]]++;
        if (qcl[k] != qr[k]) scratch[qcl[k]]++;
    }
    for (int32_t k = 0; k < nq; k++)
        if (scratch[qr[k]] > 1 || scratch[qcl[k]] > 1) repeated = true;
    for (int32_t k = 0; k < nq; k++) {
        scratch[qr[k]] = 0;
        scratch[qcl[k]] = 0;
    }
    work_counter_charge(counter, 3.0 * nq);
    if (repeated) return;

    const double delta = m - w->qc_rhs[qc];
    for (int32_t k = 0; k < nq; k++) {
        const int32_t x = qr[k];
        const double t = qv[k];
        if (qcl[k] != x || !(t > 0.0) || !(lb[x] < 0.0 && 0.0 < ub[x])) continue;
        const bool lower = lb[x] > -kInfBound && lb[x] * lb[x] * t + delta >= -1e-6;
        const bool upper = ub[x] < kInfBound && ub[x] * ub[x] * t + delta >= -1e-6;
        if (!lower && !upper) continue;
        if (lower) lb[x] = -kInfBound;
        if (upper) ub[x] = kInfBound;
        widen_rows(w->data, x, lower, upper, row_min, row_max);
    }
}

int qfactor_member_bounds(Model *presolved, int32_t j, int32_t head, double *row_min,
                          double *row_max) {
    ModelData *d = presolved->data;
    const Env *env = presolved->env;
    double *lb = d->lin.lb;
    double *ub = d->lin.ub;
    const double natural = head ? 0.0 : -kInfBound;

    if (lb[j] > natural || ub[j] < kInfBound) {
        // Bounds of x_j implied by the linear rows of its column, each row
        // read as a '<=' row (and both ways for an equality).
        double implied_lo = -kInfBound, implied_hi = kInfBound;
        const int64_t beg = d->matrix.col_beg[j];
        const int64_t end = beg + d->matrix.col_len[j];
        for (int64_t k = beg; k < end; k++) {
            const int32_t r = d->matrix.row_ind[k];
            const double a = model_row_le_sign(d, r) * d->matrix.coef[k];
            if (a == 0.0) continue;  // implies nothing; no division by 0
            const bool eq = d->lin.sense[r] == '=';
            if (a > 0.0) {
                implied_hi = std::fmin(implied_hi, lb[j] - row_min[r] / a);
                if (eq) implied_lo = std::fmax(implied_lo, ub[j] - row_max[r] / a);
            } else {
                implied_lo = std::fmax(implied_lo, ub[j] - row_min[r] / a);
                if (eq) implied_hi = std::fmin(implied_hi, lb[j] - row_max[r] / a);
            }
        }
        const bool drop_lo = lb[j] > natural && implied_lo >= lb[j] - 1e-7;
        const bool drop_hi = ub[j] < kInfBound && implied_hi <= ub[j] + 1e-7;
        if (drop_lo) lb[j] = natural;
        if (drop_hi) ub[j] = kInfBound;
        if (drop_lo || drop_hi) widen_rows(d, j, drop_lo, drop_hi, row_min, row_max);
    }

    const double lo = lb[j], hi = ub[j];
    if (head && lo != 0.0 && std::fabs(lo) < env->pv.FeasibilityTol)
        KSM_TRY(KSMsetdblattrelement(presolved, "LB", j, 0.0));

    const int mode = env->pv.PreDual > 0 ? 3 : env->pv.KEST_PAR_SOCPBOUNDS;
    const bool lower_rows = (mode & 1) != 0, upper_rows = (mode & 2) != 0;
    if (lo > natural && (lower_rows || (hi < kInfBound && !upper_rows))) {
        const int ind = j;
        const double minus_one = -1.0;
        KSM_TRY(KSMaddconstr(presolved, 1, &ind, &minus_one, '<', -lo, nullptr));
        KSM_TRY(KSMsetdblattrelement(presolved, "LB", j, natural));
    }
    if (upper_rows && hi < kInfBound) {
        const int ind = j;
        const double one = 1.0;
        KSM_TRY(KSMaddconstr(presolved, 1, &ind, &one, '<', hi, nullptr));
        KSM_TRY(KSMsetdblattrelement(presolved, "UB", j, 1e100));
    }
    return 0;
}

void qfactor_dense_members(const ModelData *d, int32_t *direct_uses, int32_t *new_vars) {
    auto long_column = [&](int32_t j) {
        return direct_uses[j] > 0 && int64_t(direct_uses[j]) + d->matrix.col_len[j] >= 1000;
    };
    int64_t k = 0;
    for (int32_t j = 0; j < d->num_vars; j++)
        if (long_column(j)) k++;
    if (k == 0 || k > int64_t(d->num_constrs) + d->num_qconstrs) return;
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (!long_column(j)) continue;
        direct_uses[j] = -direct_uses[j];
        (*new_vars)++;
    }
}
