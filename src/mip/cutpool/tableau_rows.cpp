// Tableau rows from rows of the basis inverse, the Gomory coefficient
// functions, and the user-space arrays of a node LP they are read over.
#include "mip/cutpool/tableau_rows.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/lp_access.h"
#include "simplex/lp_solution.h"
#include "simplex/simplex_work.h"

namespace {

// Forms tableau rows as weighted sums of constraint rows, evaluates the Gomory coefficient
// functions, and extracts the LP arrays such sums need. The public row functions all pass through
// tableau_row_of, which accumulates rows, eliminates substituted columns, applies variable-bound
// partners and finally charges the work. On the LP side, tableau_lp_rows must come before
// tableau_lp_status, because the statuses are decided from the bounds it stores. The accumulator
// and marks belong to the caller and are reused between calls, so the marks must be left at zero.
void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

// Both ends are tested independently, so the first multiplier replaces the starting values of lo
// and hi alike.
template <typename Real>
void note_multiplier(Real f, double *lo, double *hi) {
    const double a = std::fabs(static_cast<double>(f));
    if (a < *lo) *lo = a;
    if (a > *hi) *hi = a;
}

// value += f * row i over a dense array.
template <typename Real>
void add_row_dense(Real f, int32_t i, const TableauRowCopy &rows, Real *out, double *units) {
    const int64_t b = rows.beg[i];
    const int32_t l = rows.len[i];
    for (int32_t e = 0; e < l; e++) out[rows.ind[b + e]] += f * static_cast<Real>(rows.val[b + e]);
    *units += 3.0 * l;
}

// The same into the marked accumulator, appending new positions to list.
template <typename Real>
void add_row_sparse(Real f, int32_t i, const TableauRowCopy &rows, Real *acc, int32_t *marks,
                    int32_t *list, int32_t *count, double *units) {
    const int64_t b = rows.beg[i];
    const int32_t l = rows.len[i];
    for (int32_t e = 0; e < l; e++) {
        const int32_t k = rows.ind[b + e];
        const Real term = f * static_cast<Real>(rows.val[b + e]);
        // The mark, not the value, tells whether acc[k] belongs to this row. An unmarked position
        // may hold a leftover from an earlier call, so the first touch assigns instead of adding;
        // this is why acc never needs clearing.
        if (marks[k] != 0) {
            acc[k] += term;
        } else {
            marks[k] = 1;
            list[(*count)++] = k;
            acc[k] = term;
        }
    }
    *units += 4.0 * l;
}

template <typename Real>
Real magnitude(Real v) {
    return v < Real(0) ? -v : v;
}

// The row of the call from the basis-inverse row (rho_count entries of
// rho_index and rho_value, or m values when rho_count is negative), whose
// values are of type Rho: double, or the extended build's own.
template <typename Real, typename Rho>
void tableau_row_of(const TableauRowCallT<Real> *call, int rho_count, const int *rho_index,
                    const Rho *rho_value, TableauRowT<Real> *out, WorkCounter *work) {
    const double tol = call->tol;
    const Real rtol = static_cast<Real>(tol);
    const TableauRowCopy &rows = call->rows;
    const int32_t m = rows.m;
    const int32_t n = rows.n;
    Real *acc = call->acc;
    int32_t *marks = call->marks;
    const int32_t *subst = call->subst;
    const int32_t *vub_partner = call->vub_partner;
    const double *vub_factor = call->vub_factor;
    double lo = 1e100;
    double hi = 0.0;
    double units = 0.0;
    const int32_t total = n + m;
    const bool use_subst = call->subst_on != 0 && subst != nullptr;
    if (call->dense != 0) {
        Real *v = out->val;
        for (int32_t k = 0; k < total; k++) v[k] = Real(0);
        units += total;
        if (rho_count < 0) {
            for (int32_t i = 0; i < m; i++) {
                const Real f = static_cast<Real>(rho_value[i]);
                // The tolerance skips rows only when the basis-inverse row is dense. Sparse pairs
                // are all added, however small.
                if (magnitude(f) <= rtol) continue;
                note_multiplier(f, &lo, &hi);
                add_row_dense(f, i, rows, v, &units);
            }
            units += m;
        } else {
            for (int32_t e = 0; e < rho_count; e++) {
                const Real f = static_cast<Real>(rho_value[e]);
                note_multiplier(f, &lo, &hi);
                add_row_dense(f, rho_index[e], rows, v, &units);
            }
        }
        out->count = -1;
        if (use_subst) {
            // In column order; a later column sees what earlier eliminations
            // did to it.
            for (int32_t j = 0; j < n; j++) {
                const Real f = v[j];
                const int32_t code = subst[j];
                if (magnitude(f) < rtol || code == -1 || code == -2) continue;
                // The row is added with the multiplier that cancels column j. With f = 2.5, code 4
                // adds -2.5 times row 4, whose entry at j is +1; code -5 adds 2.5 times row 2,
                // whose entry there is -1.
                if (code >= 0) {
                    note_multiplier(f, &lo, &hi);
                    add_row_dense(-f, code, rows, v, &units);
                } else {
                    note_multiplier(f, &lo, &hi);
                    add_row_dense(f, -3 - code, rows, v, &units);
                }
            }
            units += 3.0 * n;
        }
        if (vub_partner != nullptr) {
            for (int32_t k = 0; k < total; k++) {
                const int32_t y = vub_partner[k];
                if (y < 0 || magnitude(v[k]) < rtol) continue;
                // Replacing x by u y - x turns a x into a u y - a x. With a = 2, u = 5 and 1
                // already at y, y becomes 11 and x becomes -2.
                v[y] += v[k] * static_cast<Real>(vub_factor[k]);
                v[k] = -v[k];
            }
            units += 3.0 * total;
        }
    } else {
        // The result's index array serves as the list of touched positions;
        // compaction below only moves entries forward in it.
        int32_t *list = out->ind;
        int32_t count = 0;
        if (rho_count < 0) {
            for (int32_t i = 0; i < m; i++) {
                const Real f = static_cast<Real>(rho_value[i]);
                if (magnitude(f) <= rtol) continue;
                note_multiplier(f, &lo, &hi);
                add_row_sparse(f, i, rows, acc, marks, list, &count, &units);
            }
        } else {
            for (int32_t e = 0; e < rho_count; e++) {
                const Real f = static_cast<Real>(rho_value[e]);
                note_multiplier(f, &lo, &hi);
                add_row_sparse(f, rho_index[e], rows, acc, marks, list, &count, &units);
            }
        }
        if (use_subst) {
            // Positions reached only through an elimination are not
            // themselves eliminated.
            const int32_t first = count;
            for (int32_t p = 0; p < first; p++) {
                const int32_t j = list[p];
                // Slack positions are skipped because subst has entries for columns only.
                if (j >= n) continue;
                const Real f = acc[j];
                const int32_t code = subst[j];
                // The coefficient is read when its turn comes, so it includes what earlier
                // eliminations in the list added to it.
                if (magnitude(f) < rtol || code == -1 || code == -2) continue;
                note_multiplier(f, &lo, &hi);
                if (code >= 0)
                    add_row_sparse(-f, code, rows, acc, marks, list, &count, &units);
                else
                    add_row_sparse(f, -3 - code, rows, acc, marks, list, &count, &units);
            }
            units += 3.0 * first;
        }
        if (vub_partner != nullptr) {
            // Partners appended during this pass lie beyond first and are not themselves replaced.
            const int32_t first = count;
            for (int32_t p = 0; p < first; p++) {
                const int32_t k = list[p];
                const int32_t y = vub_partner[k];
                if (y < 0 || magnitude(acc[k]) < rtol) continue;
                const Real moved = acc[k] * static_cast<Real>(vub_factor[k]);
                if (marks[y] != 0) {
                    acc[y] += moved;
                } else {
                    // A partner not yet in the row must be marked and listed, or compaction would
                    // neither return its value nor reset its mark.
                    marks[y] = 1;
                    list[count++] = y;
                    acc[y] = moved;
                }
                acc[k] = -acc[k];
            }
            units += 3.0 * first;
        }
        int32_t kept = 0;
        for (int32_t p = 0; p < count; p++) {
            const int32_t k = list[p];
            // The mark is cleared for every touched position, including those dropped below, which
            // restores the all-zero state the next call relies on.
            marks[k] = 0;
            // Eliminated columns usually end at or near zero and leave the row here; the dense
            // form keeps such values.
            if (magnitude(acc[k]) > rtol) {
                out->ind[kept] = k;
                out->val[kept] = acc[k];
                kept++;
            }
        }
        units += 4.0 * count;
        out->count = kept;
    }
    charge(work, units);
    if (call->min_mult != nullptr) *call->min_mult = lo;
    if (call->max_mult != nullptr) *call->max_mult = hi;
}

}  // namespace

template <typename Real>
void gomory_tableau_row(const TableauRowCallT<Real> *call, const KSMsvec *binv_row,
                        TableauRowT<Real> *out, WorkCounter *work) {
    tableau_row_of(call, binv_row->count, binv_row->index, binv_row->value, out, work);
}

// The template body is visible only in this source file, so both value types must be instantiated
// here for other files to link.
template void gomory_tableau_row<double>(const TableauRowCallT<double> *, const KSMsvec *,
                                         TableauRowT<double> *, WorkCounter *);
template void gomory_tableau_row<long double>(const TableauRowCallT<long double> *,
                                              const KSMsvec *, TableauRowT<long double> *,
                                              WorkCounter *);

void gomory_tableau_row_ext(const TableauRowCallT<long double> *call,
                            const BinvRowT<long double> *binv_row, TableauRowT<long double> *out,
                            WorkCounter *work) {
    tableau_row_of(call, binv_row->count, binv_row->index, binv_row->value, out, work);
}

double gomory_gmi_coef(double v, double f0) {
    // Using floor keeps f in [0, 1) for negative v too. For v = -0.25 and f0 = 0.5, f is 0.75 and
    // the result is 0.25 / 0.5 = 0.5. Both branches approach 1 at f0, so the function has no jump
    // there.
    const double f = v - std::floor(v);
    return f < f0 ? f / f0 : (1.0 - f) / (1.0 - f0);
}

double gomory_stepped_coef(double v, double f0) {
    const double eps = 2.220446049250313e-16;
    // The added eps makes a value just below an integer count as that integer: f then comes out
    // slightly negative instead of close to 1, and the first branch returns about 0.
    const double f = v - std::floor(v + eps);
    if (f <= f0 + eps) return f / f0;
    const double k = std::trunc(1.0 / f0);
    // p and q locate f among k and k + 1 equal parts of (f0, 1). For f0 = 0.4, k is 2; f = 0.55
    // gives p = q = 0, while f = 0.65 gives p = 0 and q = 1.
    const double p = std::trunc(k * (f - f0) / (1.0 - f0));
    const double q = std::trunc((k + 1.0) * (f - f0) / (1.0 - f0));
    const double g = (f - (p + 1.0) / (k + 1.0)) / f0;
    const double w = 10000.0 / (k + 1.0) - 1.0;
    // g is the gentle piece of slope 1/f0 and the other argument the steep falling one. With f0 =
    // 0.4 and f = 0.55, g is about 0.54 and the steep piece is far below zero, so fmax picks g;
    // just above f0 the steep piece is still near 1 and wins.
    if (p == q) return std::fmax(g, 1.0 - p / k + w * (f0 - f + (1.0 - f0) * p / k) / f0);
    return std::fmin(g, (k - 1.0 - p) / k + w * (f0 - f + (p + 1.0) * (1.0 - f0) / k) / f0);
}

const GomoryCoefFunction gomory_coef_functions[2] = {gomory_gmi_coef, gomory_stepped_coef};

long double gomory_gmi_coef_ext(long double v, long double f0) {
    const long double f = v - std::floor(v);
    return f < f0 ? f / f0 : (1.0L - f) / (1.0L - f0);
}

long double gomory_stepped_coef_ext(long double v, long double f0) {
    // This is the same 2^-52 as the eps of the double function.
    const long double eps = 0x1p-52L;
    // The extended value of the double constant 10000 of the double member.
    const long double big = 10000.0L - 540.0L * 0x1p-50L;
    const long double f = v - std::floor(v + eps);
    if (f <= f0 + eps) return f / f0;
    const long double k = std::trunc(1.0L / f0);
    // The reciprocal is rounded once and shared by p and q. Dividing directly instead could change
    // a truncated value when f lies at a breakpoint.
    const long double inv = 1.0L / (1.0L - f0);
    const long double p = std::trunc(((f - f0) * k) * inv);
    const long double q = std::trunc(((f - f0) * (k + 1.0L)) * inv);
    const long double g = (f - (p + 1.0L) / (k + 1.0L)) / f0;
    const long double w = big / (k + 1.0L) - 1.0L;
    if (p == q) return std::fmax(g, 1.0L - p / k + w * (f0 - f + (1.0L - f0) * p / k) / f0);
    return std::fmin(g, (k - 1.0L - p) / k + w * (f0 - f + (p + 1.0L) * (1.0L - f0) / k) / f0);
}

const GomoryCoefFunctionExt gomory_coef_functions_ext[2] = {gomory_gmi_coef_ext,
                                                            gomory_stepped_coef_ext};

// Turns the column-wise matrix into rows in two passes: count the entries per row to fix the
// starts, then place them. Columns are visited in ascending order, so each row's indices follow
// that order.
int tableau_lp_rows(Model *lp, Env *env, double zero, TableauLpArrays *s) {
    const ModelData *d = lp->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    KSM_TRY(s->row_beg.reserve(env, static_cast<int64_t>(m) + 1));
    // The lengths must start at zero because the first pass increments them.
    KSM_TRY(s->row_len.reserve_zeroed(env, m));
    int64_t nnz = 0;
    for (int32_t j = 0; j < n; j++) nnz += d->matrix.col_len[j];
    // The m extra places leave room for one slack entry per row.
    KSM_TRY(s->row_ind.reserve(env, nnz + m + 1));
    KSM_TRY(s->row_val.reserve(env, nnz + m + 1));
    int32_t *len = s->row_len.data();
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = d->matrix.col_beg[j];
        for (int32_t e = 0; e < d->matrix.col_len[j]; e++) len[d->matrix.row_ind[b + e]]++;
    }
    int64_t *beg = s->row_beg.data();
    beg[0] = 0;
    for (int32_t i = 0; i < m; i++) {
        const int32_t slack = d->lin.sense[i] != '=' ? 1 : 0;
        // A '<' row with 3 entries followed by an '=' row with 2 gives starts 0, 4 and 6.
        beg[i + 1] = beg[i] + len[i] + slack;
        // From here len[i] is the fill position of row i, and it grows back to the final length.
        len[i] = 0;
    }
    const double *rs = d->scaling.row_scale;
    const double *cs = d->scaling.col_scale;
    for (int32_t j = 0; j < n; j++) {
        const bool flipped =
            d->cols_flipped == 1 && d->lin.inf_flags != nullptr && d->lin.inf_flags[j] == 1;
        // A flipped column carries its sign in the divisor, so its coefficients return to the
        // user's orientation while being unscaled.
        const double cj = (cs != nullptr ? cs[j] : 1.0) * (flipped ? -1.0 : 1.0);
        const int64_t b = d->matrix.col_beg[j];
        for (int32_t e = 0; e < d->matrix.col_len[j]; e++) {
            const int32_t i = d->matrix.row_ind[b + e];
            double a = d->matrix.coef[b + e] / cj;
            if (rs != nullptr) a /= rs[i];
            if (model_row_negated(d, i)) a = -a;
            // A tiny coefficient stays as an explicit zero entry, so the counted lengths and
            // starts remain exact.
            if (std::fabs(a) < zero) a = 0.0;
            const int64_t at = beg[i] + len[i]++;
            s->row_ind[at] = j;
            s->row_val[at] = a;
        }
    }
    // Slacks go in after all columns, which puts each one last in its row and fills the place
    // reserved for it.
    for (int32_t i = 0; i < m; i++) {
        if (d->lin.sense[i] == '=') continue;
        const int64_t at = beg[i] + len[i]++;
        s->row_ind[at] = n + i;
        s->row_val[at] = 1.0;
    }
    KSM_TRY(s->rhs.reserve(env, m));
    model_user_rhs(lp, 0, m, nullptr, s->rhs.data());
    const int64_t nm = static_cast<int64_t>(n) + m;
    KSM_TRY(s->lb.reserve(env, nm));
    KSM_TRY(s->ub.reserve(env, nm));
    model_user_lb(lp, 0, n, nullptr, s->lb.data());
    model_user_ub(lp, 0, n, nullptr, s->ub.data());
    for (int32_t i = 0; i < m; i++) {
        const char sense = d->lin.sense[i];
        // An equality row gets 0 on both sides, fixing its slack.
        s->lb[n + i] = sense == '<' ? 0.0 : (sense == '>' ? -1e30 : 0.0);
        s->ub[n + i] = sense == '>' ? 0.0 : (sense == '<' ? 1e30 : 0.0);
    }
    return 0;
}

int tableau_lp_status(Model *lp, const double *x, Env *env, TableauLpArrays *s) {
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    const int64_t nm = static_cast<int64_t>(n) + m;
    KSM_TRY(s->status.reserve(env, nm));
    KSM_TRY(s->vbasis.reserve(env, n));
    KSM_TRY(s->cbasis.reserve(env, m));
    KSM_TRY(lp_solution_basis(lp, s->vbasis.data(), s->cbasis.data()));
    const int32_t *live = lp->simplex->basis.status;
    const ModelData *d = lp->data;
    for (int64_t k = 0; k < nm; k++) {
        int32_t code = 0;
        const double l = s->lb[k];
        const double u = s->ub[k];
        if (k < n) {
            const int vb = s->vbasis[k];
            // A basic column takes its position from the live basis. Clamping at 0 keeps the code
            // nonnegative, so it still reads as basic below even if the live status is negative.
            code = vb == 0 ? std::max(live[k], 0)
                           : (vb == -1 ? TABLEAU_AT_LOWER
                                       : vb == -2 ? TABLEAU_AT_UPPER : TABLEAU_FREE);
        } else {
            const int32_t i = static_cast<int32_t>(k - n);
            // Every basic slack gets code 0, not its own basis position. A nonbasic slack sits at
            // its zero bound, which is the upper one for '>' and the lower one otherwise.
            code = s->cbasis[i] == 0 ? 0
                                     : (d->lin.sense[i] == '>' ? TABLEAU_AT_UPPER
                                                               : TABLEAU_AT_LOWER);
        }
        if (code >= 0) {
            // The lower bound is tested first, so a basic variable with equal bounds counts as at
            // lower.
            if (x[k] - l < 1e-10) code = TABLEAU_AT_LOWER;
            else if (u - x[k] < 1e-10) code = TABLEAU_AT_UPPER;
        }
        // This comes last so that it sees the final code, whether from the basis or from the point
        // x.
        if ((code == TABLEAU_AT_LOWER && l <= -1e30) || (code == TABLEAU_AT_UPPER && u >= 1e30))
            code = TABLEAU_FREE;
        s->status[k] = code;
    }
    return 0;
}
