// Integer structure of equality rows (see integer_equalities.h).
#include "presolve/mip/integer_equalities.h"

#include <cmath>
#include <cstdint>

#include "presolve/aggregation/modular_substitution.h"
#include "presolve/kernel/presolve_col_edits.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/mip/integer_row_bounds.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// A column whose bounds are this close is fixed.
constexpr double FIXED_RANGE = 1e-13;
// Largest magnitude that a double holds as an exact integer (2^53): the
// gcd and the rounding of a row to integers are not trusted beyond it.
constexpr double EXACT_INT_MAX = 9007199254740992.0;

bool integer_col(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && (pm->col_type[j] == 'B' || pm->col_type[j] == 'I');
}

bool integral(double v, double tol) { return std::fabs(v - std::floor(v + 0.5)) <= tol; }

// Whether the finite bounds of column j lie within +-limit.
bool bounds_within(const PresolveModel *pm, double inf, int32_t j, double limit) {
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    return (lb <= -inf || lb >= -limit) && (ub >= inf || ub <= limit);
}

void delete_entry(PresolveModel *pm, PresolveNode *e) {
    presolve_mark_row(pm->worklist, e->row);
    presolve_mark_col(pm->worklist, e->column);
    pm->row_len[e->row]--;
    pm->col_len[e->column]--;
    e->column = -1;
}

struct Pass {
    PresolveModel *pm;
    double inf;       // KEST_PAR_INFBOUND
    double feas_tol;  // FeasibilityTol
    double int_tol;   // settings.int_feas_tol
    bool implied_int;
    double *mags;         // magnitudes of the integer entries (and |rhs|)
    double *kept;         // scaled magnitudes above the row's smallest one
    int32_t *recompute;   // rows whose activity data must be recomputed
    int32_t n_recompute;
    uint8_t *on_list;     // per row: already on the recompute list
    double units;
};

void add_recompute(Pass *p, int32_t row) {
    if (p->on_list[row] != 0) return;
    p->on_list[row] = 1;
    p->recompute[p->n_recompute++] = row;
}

// Rewrites continuous column c as step * y with y integer: the row forces
// c into the multiples of step.  Nothing happens when the step or the
// bounds in y-space would be out of range.  0, 3 (infeas.col set) or
// 10001.
int rewrite_implied_integer(Pass *p, Env *env, int32_t c, double step) {
    PresolveModel *pm = p->pm;
    const double lb = pm->col_lb[c], ub = pm->col_ub[c];
    if (!(step >= 1e-8 && step <= 1e8) || pm->col_flags[c] != 0) return 0;
    // A column left continuous keeps no sign of the rewrite, so another
    // row would rescale it to its own step next round, and the first row
    // back again, without end.  Such a column is only ever made coarser
    // (steps above 1), which the rows can do a bounded number of times.
    if (!p->implied_int && !(step > 1.0 + 1e-9)) return 0;
    if (!(lb <= -p->inf || lb >= -1e8 * step) || !(ub >= p->inf || ub <= 1e8 * step)) return 0;
    KSM_TRY(reduction_log_push_col_affine(env, pm, c, 0.0, step));
    presolve_mark_col_rows(pm->worklist, pm, c);
    presolve_mark_col(pm->worklist, c);
    const double new_lb = lb > -p->inf ? std::ceil(lb / step - p->int_tol) : lb;
    const double new_ub = ub < p->inf ? std::floor(ub / step + p->int_tol) : ub;
    // The activity data are in x-space: move them onto the rounded bounds
    // there, after which scaling entries and bounds together keeps them.
    presolve_update_activity_linked(pm, c, lb, ub, lb > -p->inf ? new_lb * step : lb,
                                    ub < p->inf ? new_ub * step : ub, p->inf);
    pm->col_lb[c] = new_lb;
    pm->col_ub[c] = new_ub;
    for (PresolveNode *e = pm->col_head[c]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        p->units += 2.0;
        const double coef = e->value * step;
        e->value = coef;
        // The activity data hold coef * y over the new bounds already.
        if (std::fabs(coef) <= FIXED_RANGE) {
            const int32_t r = e->row;
            presolve_drop_tiny_coef(pm, r, &e->column, c, coef, coef, p->inf, pm->col_lb,
                                    pm->col_ub);
            presolve_mark_row(pm->worklist, r);
        }
    }
    pm->col_obj[c] *= step;
    if (p->implied_int) pm->col_type[c] = 'I';
    if (pm->col_lb[c] > pm->col_ub[c] + p->feas_tol) {
        pm->infeas.col = c;
        return 3;
    }
    return 0;
}

// The class step of an all-integer row already divided by its gcd: the
// record (built on the undivided row) is brought to integer magnitudes and
// right-hand side P; then the first single-column class whose coefficient
// is prime to the gcd G3 of the other classes is substituted through its
// congruence modulo G3, or, when none is, the single-column classes get the
// bounds of the small-class analysis.  *substituted is 1 after a
// substitution.  0, 3 (infeas.row or infeas.col set) or 10001.
int class_step(Pass *p, Env *env, int32_t row, EqClassRecord *rec, double t,
               int *substituted) {
    PresolveModel *pm = p->pm;
    *substituted = 0;
    if (!rec->valid || rec->num_classes < 2 || rec->num_single < 1) return 0;
    const int nc = rec->num_classes;
    const double g2 = dbl_vector_gcd(nc, rec->mag);
    if (!(g2 >= 0.001)) return 0;
    // Whether g2 divides every magnitude (a gcd taken with tolerance may
    // not).
    bool divides = true;
    for (int q = 0; q < nc; q++) divides = divides && integral(rec->mag[q] / g2, 1e-10);
    double P = rec->rhs / g2;
    if (integral(P, 1e-10) && divides) {
        P = std::floor(P + 0.5);
        rec->rhs = P;
        double low = 0.0, high = 0.0;
        for (int q = 0; q < nc; q++) {
            rec->mag[q] = std::floor(rec->mag[q] / g2 + 0.5);
            // The substitution and the class analysis take magnitudes as
            // 32-bit integers.
            if (!(rec->mag[q] <= 2e9)) rec->valid = 0;
            if (!(rec->lo[q] > -1e9 && rec->hi[q] < 1e9)) rec->valid = 0;
            low += rec->mag[q] * rec->lo[q];
            high += rec->mag[q] * rec->hi[q];
        }
        if (low < -2e9 || low - P < -2e9 || high > 2e9 || high - P > 2e9) rec->valid = 0;
    } else {
        rec->valid = 0;
    }
    // A right-hand side that is no multiple of the class gcd leaves the row
    // without integer solution.  The division by g accepted a distance up
    // to t as a feasibility error: only a larger one proves infeasibility.
    const double tol = std::fmax(0.01, t);
    if (divides && P - std::floor(P + tol) > tol) {
        pm->infeas.row = row;
        return 3;
    }
    if (!rec->valid || !(std::fabs(P) < 1e8)) return 0;

    double others[EQCLASS_MAX];
    for (int q = 0; q < nc; q++) {
        if (rec->count[q] != 1) continue;
        const int32_t j = rec->member[q];
        if (pm->col_flags[j] != 0) continue;
        int n = 0;
        for (int o = 0; o < nc; o++)
            if (o != q) others[n++] = rec->mag[o];
        const double g3 = dbl_vector_gcd(n, others);
        if (!(g3 >= 1.0 + p->int_tol && g3 < 99999999.0)) continue;
        if (!bounds_within(pm, p->inf, j, 1e8 * g3)) continue;
        const double s = rec->neg[q] ? -1.0 : 1.0;
        if (!integral(P + (1.0 - g3) * rec->mag[q] * s, 1e-10)) continue;
        int32_t changed = 0;
        KSM_TRY(presolve_subst_col_modular(pm, env, j, int32_t(rec->mag[q] * s),
                                           int32_t(std::floor(g3 + 0.5)),
                                           int32_t(P), &changed));
        if (changed != 0) {
            // The column's entries and the right-hand side moved.
            add_recompute(p, row);
            *substituted = 1;
            return 0;
        }
    }
    eqclass_tighten_bounds(rec);
    if (rec->num_tightened > 0 || rec->infeasible != 0)
        return eqclass_apply_bounds(rec, row, pm, p->inf);
    return 0;
}

// The smallest-coefficient step of an all-integer row divided by its gcd:
// when one entry (column col, coefficient q) has the smallest magnitude
// and the others share the divisor M >= 2, q x_col == rhs (mod M), and
// col is substituted through that congruence.  n_kept magnitudes are in
// p->kept.  0, 3 (infeas.col set) or 10001.
int smallest_coef_step(Pass *p, Env *env, int32_t row, int32_t col, double q,
                       int32_t n_kept) {
    PresolveModel *pm = p->pm;
    if (col < 0 || n_kept == 0) return 0;
    const double M = dbl_vector_gcd(n_kept, p->kept);
    const double rhs = pm->row_rhs[row];
    if (!(M >= 1.5 && M <= 1e8) || !integral(rhs, 1e-10) || !(std::fabs(rhs) <= 1e8)) return 0;
    if (pm->col_flags[col] != 0 || !bounds_within(pm, p->inf, col, 1e8 * M)) return 0;
    // The substitution takes the coefficient as a 32-bit integer.
    if (!(std::fabs(q) <= 2e9)) return 0;
    const double N = std::floor(M + 0.5);
    if (!(N < 1e8)) return 0;
    int32_t changed = 0;
    KSM_TRY(presolve_subst_col_modular(pm, env, col, int32_t(std::floor(q + p->int_tol)),
                                       int32_t(std::floor(N + 1e-10)),
                                       int32_t(std::floor(rhs + p->int_tol)), &changed));
    if (changed != 0) add_recompute(p, row);
    return 0;
}

// One pending equality row.  0, 3 or 10001.
int integer_equality_row(Pass *p, Env *env, int32_t row) {
    PresolveModel *pm = p->pm;
    EqClassRecord rec;
    eqclass_start(&rec, p->int_tol, pm->row_rhs[row]);
    double fixed_sum = 0.0;
    int32_t continuous = -1;
    double cont_coef = 0.0;
    bool two_continuous = false;
    int n = 0;
    for (PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0) continue;
        p->units += 5.0;
        if (pm->col_ub[j] - pm->col_lb[j] <= FIXED_RANGE) {
            fixed_sum += pm->col_lb[j] * e->value;
            delete_entry(pm, e);
            // The column's reduced cost no longer sees this row.
            pm->load.dual_postsolve_lost = 1;
            add_recompute(p, row);
            continue;
        }
        eqclass_add_entry(&rec, j, pm->col_type != nullptr ? pm->col_type[j] : 'C', e->value,
                          pm->col_lb[j], pm->col_ub[j]);
        if (!integer_col(pm, j)) {
            if (continuous >= 0) {
                two_continuous = true;
                break;
            }
            continuous = j;
            cont_coef = e->value;
        } else {
            p->mags[n++] = std::fabs(e->value);
        }
    }
    pm->row_rhs[row] -= fixed_sum;
    rec.rhs -= fixed_sum;
    if (two_continuous || pm->row_len[row] < 2) return 0;
    const double rhs = pm->row_rhs[row];
    if (continuous >= 0) {
        if (!(std::fabs(cont_coef) >= 0.01 && std::fabs(cont_coef) <= 100.0)) return 0;
        if (std::fabs(rhs) > 1e-10) p->mags[n++] = std::fabs(rhs);
    }
    // Beyond 2^53 a double is no exact integer: its divisors mean nothing.
    for (int k = 0; k < n; k++)
        if (!(p->mags[k] <= EXACT_INT_MAX)) return 0;
    if (n == 0) return 0;
    const double g = dbl_vector_gcd(n, p->mags);
    if (!(std::fabs(g) > 0.001)) return 0;
    if (continuous >= 0) return rewrite_implied_integer(p, env, continuous, g / std::fabs(cont_coef));

    // All columns integer: divide the row by g.
    const double t = std::fmin(p->feas_tol / std::fmin(g, 1.0), 0.1);
    const double q = rhs / g;
    if (!(std::fabs(q) <= EXACT_INT_MAX)) return 0;
    if (q - std::floor(q + t) > t) {
        pm->infeas.row = row;
        return 3;
    }
    pm->row_rhs[row] = std::floor(q + t);
    // The entry of smallest magnitude (the first one on ties) and how many
    // entries share it.
    int32_t smallest_col = -1, n_smallest = 0;
    double smallest = 0.0;
    for (PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        p->units += 5.0;
        const double a = std::floor(e->value / g + 0.5);
        if (a != e->value) add_recompute(p, row);
        e->value = a;
        if (a == 0.0) {
            // The row lost an entry: the class record no longer describes it.
            delete_entry(pm, e);
            rec.valid = 0;
            continue;
        }
        if (smallest_col < 0 || std::fabs(a) < std::fabs(smallest)) {
            smallest_col = e->column;
            smallest = a;
            n_smallest = 1;
        } else if (std::fabs(a) == std::fabs(smallest)) {
            n_smallest++;
        }
    }
    if (std::fabs(g - 1.0) > 1e-10) {
        add_recompute(p, row);
        presolve_mark_row(pm->worklist, row);
        presolve_mark_row_cols(pm->worklist, pm, row);
    }
    int substituted = 0;
    KSM_TRY(class_step(p, env, row, &rec, t, &substituted));
    if (substituted != 0 || n_smallest != 1) return 0;
    int32_t n_kept = 0;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0 && e->column != smallest_col) p->kept[n_kept++] = std::fabs(e->value);
    return smallest_coef_step(p, env, row, smallest_col, smallest, n_kept);
}

}  // namespace

int presolve_integer_equalities(PresolveModel *pm, Env *env) {
    int rc = 0;
    int32_t count = 0;
    int32_t *rows = nullptr;
    EnvArray<double> mags, kept;
    EnvArray<int32_t> recompute;
    EnvArray<uint8_t> on_list;
    Pass p{pm, env->pv.KEST_PAR_INFBOUND, env->pv.FeasibilityTol, pm->settings.int_feas_tol,
           env->pv.KEST_PAR_IMPLIEDINT != 0, nullptr, nullptr, nullptr, 0, nullptr, 0.0};
    presolve_pending_rows(pm->worklist, &count, &rows);
    if (count == 0) return 0;
    KSM_TRY(mags.reserve(env, int64_t(pm->num_cols) + 1));
    KSM_TRY(kept.reserve(env, int64_t(pm->num_cols) + 1));
    KSM_TRY(recompute.reserve(env, int64_t(pm->num_rows) + 1));
    KSM_TRY(on_list.reserve_zeroed(env, int64_t(pm->num_rows) + 1));
    p.mags = mags.data();
    p.kept = kept.data();
    p.recompute = recompute.data();
    p.on_list = on_list.data();
    for (int32_t k = 0; k < count; k++) {
        const int32_t r = rows[k];
        if (r < 0 || r >= pm->num_rows || pm->row_len[r] <= 1 || pm->row_sense[r] != '=')
            continue;
        KSM_TRY_GOTO(integer_equality_row(&p, env, r));
    }
    p.units += 10.0 * count;
    presolve_compute_row_activity(pm, env, p.n_recompute, p.recompute);
cleanup:
    work_counter_charge(pm->work, p.units);
    return rc;
}
