// Bound tightening from the activities of the pending rows (linked form).
#include "presolve/mip/bound_tightening.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Coefficients at most this small imply nothing.
constexpr double COEF_TINY = 1e-8;
// New bounds beyond these magnitudes are never taken.
constexpr double BOUND_HUGE = 1e12;
constexpr double BOUND_LARGE = 1e8;
// Bounds this close count as meeting.
constexpr double MEET = 1e-13;

struct TightenSettings {
    double inf;
    double tol;
    double int_tol;
    int focus;
    int prebound;
};

bool continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

// A singleton row whose activity range touches its right-hand side forces
// its column to the bound that attains it: the row goes, the column is
// fixed.  *done tells whether the row was handled.
int forcing_singleton(PresolveModel *pm, Env *env, const TightenSettings &s, int32_t r,
                      bool *done) {
    *done = false;
    const double t = s.tol;
    const bool eq = pm->row_sense[r] == '=';
    double g = 0.0;
    if (pm->row_min_inf[r] == 0 && pm->row_min_gap[r] > -1e-10 && pm->row_min_gap[r] < 0.01 * t)
        g = 1.0;
    else if (eq && pm->row_max_inf[r] == 0 && pm->row_max_gap[r] > -0.01 * t &&
             pm->row_max_gap[r] < 1e-10)
        g = -1.0;
    if (g == 0.0) return 0;
    double units = 0.0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        units += 5.0;
        if (std::fabs(e->value) < 1000.0 * t) {
            work_counter_charge(pm->work, units);
            return 0;
        }
    }
    work_counter_charge(pm->work, units);
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0) continue;
        const double a = e->value;
        e->column = -1;
        pm->col_len[j]--;
        const double x = a * g > 0.0 ? pm->col_lb[j] : pm->col_ub[j];
        const int rc = presolve_fix_col_with_q(env, pm, j, x, s.inf, 1);
        if (rc != 0) {
            // The fixing changed nothing: the entry comes back, so that
            // the row stays as it was.
            e->column = j;
            pm->col_len[j]++;
            return rc;
        }
    }
    work_counter_charge(pm->work, 5.0 * double(pm->row_len[r]));
    pm->row_len[r] = -2;
    pm->counts.rows_removed++;
    *done = true;
    return 0;
}

// The bounds [*lo, *hi] (starting from the column's) that row r implies for
// column j with coefficient a.
void implied_by_row(const PresolveModel *pm, const TightenSettings &s, int32_t r, double a,
                    double lb, double ub, double *lo, double *hi) {
    const double inf = s.inf;
    double L = lb, U = ub;
    // a x + (the rest) <= rhs, the rest at its minimum.
    const double m = pm->row_min_gap[r];
    const int32_t k = pm->row_min_inf[r];
    if (a > COEF_TINY) {
        if (k == 0)
            U = lb - std::min(m, 0.0) / a;
        else if (k == 1 && lb <= -inf)
            U = -m / a;
    } else if (a < -COEF_TINY) {
        if (k == 0)
            L = ub - std::min(m, 0.0) / a;
        else if (k == 1 && ub >= inf)
            L = -m / a;
    }
    if (pm->row_sense[r] == '=') {
        // a x + (the rest) >= rhs, the rest at its maximum.
        const double M = pm->row_max_gap[r];
        const int32_t K = pm->row_max_inf[r];
        double L2 = -inf, U2 = inf;
        if (a > COEF_TINY) {
            if (K == 0)
                L2 = ub + std::min(-M, 0.0) / a;
            else if (K == 1 && ub >= inf)
                L2 = -M / a;
        } else if (a < -COEF_TINY) {
            if (K == 0)
                U2 = lb + std::min(-M, 0.0) / a;
            else if (K == 1 && lb <= -inf)
                U2 = -M / a;
        }
        L = std::max(L, L2);
        U = std::min(U, U2);
    }
    *lo = L;
    *hi = U;
}

// Candidate bounds from the implied ones; false when the entry is left.
bool candidates(const PresolveModel *pm, const TightenSettings &s, int32_t j, double a,
                double lb, double ub, double L, double U, double *lo, double *hi) {
    const double t = s.tol;
    double l, u;
    if (continuous(pm, j)) {
        if (s.focus >= 2) return false;
        l = L <= ub + t ? std::min(L, ub) : L;
        u = U >= lb - t ? std::max(U, lb) : U;
        if (l != u) {
            if (s.focus == 1 && u - l < 100.0 * t) return false;
            // A range this narrow is only worth it between integers.
            if (s.focus == 0 && s.prebound <= 1 && u - l < 10.0 * t) {
                l = std::floor(l + MEET);
                u = std::ceil(u - MEET);
            }
        }
    } else {
        const double aa = std::fabs(a);
        l = std::ceil(L - s.int_tol);
        const double fl = std::floor(L);
        if (fl < l && (L - fl) * aa <= 0.1 * t) l = fl;
        u = std::floor(U + s.int_tol);
        const double cu = std::ceil(U);
        if (cu > u && (cu - U) * aa <= 0.1 * t) u = cu;
    }
    *lo = l;
    *hi = u;
    return true;
}

}  // namespace

int presolve_bound_tightening(PresolveModel *pm, Env *env) {
    const TightenSettings s{env->pv.KEST_PAR_INFBOUND, env->pv.FeasibilityTol,
                            env->pv.IntFeasTol, env->pv.NumericFocus,
                            env->pv.KEST_PAR_PREBOUND};
    const double t = s.tol;
    int32_t n = 0;
    int32_t *rows = nullptr;
    presolve_take_pending_rows(pm->worklist, pm, &n, &rows);
    PresolveTick tick = presolve_tick_start(pm);
    int32_t taken = 0;
    int rc = 0;
    int32_t examined = 0;
    for (; examined < n; examined++) {
        const int32_t r = rows[examined];
        if (pm->row_len[r] <= 0) continue;
        const bool eq = pm->row_sense[r] == '=';
        if ((pm->row_min_inf[r] == 0 && pm->row_min_gap[r] > t) ||
            (eq && pm->row_max_inf[r] == 0 && pm->row_max_gap[r] < -t)) {
            pm->infeas.row = r;
            rc = 3;
            break;
        }
        rc = presolve_tick(env, pm, &tick);
        if (rc != 0 || tick.spent) break;
        if (s.focus >= 1 && pm->row_len[r] == 1) {
            bool done = false;
            rc = forcing_singleton(pm, env, s, r, &done);
            if (rc != 0) break;
            if (done) continue;
        }
        double w = std::min(1e6, std::max(1.0, pm->row_max_gap[r] - pm->row_min_gap[r]));
        if (s.focus == 1)
            w *= 10.0;
        else if (s.focus >= 2)
            w *= 100.0;
        w *= 1e-10;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr && rc == 0;
             e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0) continue;
            const double a = e->value;
            if (std::fabs(a) < w) continue;
            const uint32_t flags = pm->col_flags[j];
            if ((flags & COLFLAG_SEMICONT) != 0) continue;
            const double lb = pm->col_lb[j], ub = pm->col_ub[j];
            double L, U, l, u;
            implied_by_row(pm, s, r, a, lb, ub, &L, &U);
            if (!candidates(pm, s, j, a, lb, ub, L, U, &l, &u)) continue;
            const double D = (flags & (COLFLAG_QOBJ | COLFLAG_QC_QUAD)) != 0 ? 10.0 * t
                                                                              : 1000.0 * t;
            bool moved = false;
            if (std::fabs(l) < BOUND_HUGE && l > -BOUND_LARGE && l > lb &&
                (u - l <= MEET || l > lb + D)) {
                moved = true;
                taken++;
            } else {
                l = lb;
            }
            if (std::fabs(u) < BOUND_HUGE && u < BOUND_LARGE && u < ub &&
                (u - l <= MEET || u < ub - D)) {
                moved = true;
                taken++;
            } else {
                u = ub;
            }
            if (!moved) continue;
            if (l > u + t) {
                pm->infeas.col = j;
                rc = 3;
                break;
            }
            // Bounds that cross within the tolerance meet in the middle,
            // so that no column is left with an empty range.
            if (l > u) l = u = 0.5 * (l + u);
            presolve_update_activity_linked(pm, j, lb, ub, l, u, s.inf);
            pm->col_lb[j] = l;
            pm->col_ub[j] = u;
            presolve_mark_col(pm->worklist, j);
            // A column whose bounds met leaves the model at that value
            // rather than staying in it as a fixed column.  Its entries
            // are deleted in place, so the walk of this row goes on.
            if (l == u) rc = presolve_fix_col_with_q(env, pm, j, l, s.inf, 1);
        }
        if (rc != 0) break;
        work_counter_charge(pm->work, 11.0 * double(pm->row_len[r]));
    }
    work_counter_charge(pm->work, 8.0 * double(examined));
    pm->counts.bound_changes += taken;
    return rc;
}
