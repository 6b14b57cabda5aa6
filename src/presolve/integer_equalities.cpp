// Integer structure of equality rows (see integer_equalities.h).
#include "presolve/integer_equalities.h"

#include <cmath>

#include "presolve/presolve_col_edits.h"
#include "presolve/presolve_model.h"
#include "presolve/presolve_worklist.h"
#include "presolve/reduction_log.h"
#include "presolve/row_activity.h"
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
    double int_tol;   // int_feas_tol
    bool implied_int;
    double *mags;         // magnitudes of the integer entries (and |rhs|)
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
// bounds in y-space would be out of range.  0, 3 (infeas_col set) or
// 10001.
int rewrite_implied_integer(Pass *p, Env *env, int32_t c, double step) {
    PresolveModel *pm = p->pm;
    const double lb = pm->col_lb[c], ub = pm->col_ub[c];
    if (!(step >= 1e-8 && step <= 1e8) || pm->col_flags[c] != 0) return 0;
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
        pm->infeas_col = c;
        return 3;
    }
    return 0;
}

// One pending equality row.  0, 3 or 10001.
int integer_equality_row(Pass *p, Env *env, int32_t row) {
    PresolveModel *pm = p->pm;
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
            pm->dual_postsolve_lost = 1;
            add_recompute(p, row);
            continue;
        }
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
        pm->infeas_row = row;
        return 3;
    }
    pm->row_rhs[row] = std::floor(q + t);
    for (PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        p->units += 5.0;
        const double a = std::floor(e->value / g + 0.5);
        if (a != e->value) add_recompute(p, row);
        e->value = a;
        if (a == 0.0) delete_entry(pm, e);
    }
    if (std::fabs(g - 1.0) > 1e-10) {
        add_recompute(p, row);
        presolve_mark_row(pm->worklist, row);
        presolve_mark_row_cols(pm->worklist, pm, row);
    }
    return 0;
}

}  // namespace

int presolve_integer_equalities(PresolveModel *pm, Env *env) {
    int rc = 0;
    int32_t count = 0;
    int32_t *rows = nullptr;
    EnvArray<double> mags;
    EnvArray<int32_t> recompute;
    EnvArray<uint8_t> on_list;
    Pass p{pm, env->pv.KEST_PAR_INFBOUND, env->pv.FeasibilityTol, pm->int_feas_tol,
           env->pv.KEST_PAR_IMPLIEDINT != 0, nullptr, nullptr, 0, nullptr, 0.0};
    presolve_pending_rows(pm->worklist, &count, &rows);
    if (count == 0) return 0;
    KSM_TRY(mags.reserve(env, int64_t(pm->num_cols) + 1));
    KSM_TRY(recompute.reserve(env, int64_t(pm->num_rows) + 1));
    KSM_TRY(on_list.reserve_zeroed(env, int64_t(pm->num_rows) + 1));
    p.mags = mags.data();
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
