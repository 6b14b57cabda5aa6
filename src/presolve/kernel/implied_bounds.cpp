// Implied bounds of a column of the presolve working model.
#include "presolve/kernel/implied_bounds.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "runtime/work.h"

namespace {

constexpr double COEF_IGNORED = 1e-9;
// Skipping a small coefficient in the primal mode only loses a bound. In the dual mode it ignores
// a row that may stop the move, so the cutoff there is this much smaller value, which also serves
// as the slack when t is rounded.
constexpr double COEF_ZERO = 1e-13;
constexpr double COST_ZERO = 1e-10;

bool continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

}  // namespace

// A gap is the row's finite activity minus its right-hand side, so lb - row_min_gap / a adds this
// column's own part back. For 2x + y <= 10 with x in [0, 10] and y in [4, 6], the minimum gap is 4
// - 10 = -6 and *hi becomes 0 + 6 / 2 = 3. The bounds passed must be those the activity data was
// computed with.
void presolve_row_implied_col_bounds(const int32_t *row_max_inf, const int32_t *row_min_inf,
                                     const double *row_max_gap, const double *row_min_gap,
                                     const char *row_sense, int32_t r, double a, double inf,
                                     double lb, double ub, double *lo, double *hi) {
    if (!(std::fabs(a) > COEF_IGNORED)) return;
    const bool eq = row_sense[r] == '=';
    if (a > 0.0) {
        // a x <= rhs - (the rest at its minimum).
        if (row_min_inf[r] == 1 && lb <= -inf)
            *hi = std::min(*hi, -row_min_gap[r] / a);
        else if (row_min_inf[r] == 0)
            *hi = std::min(*hi, lb - row_min_gap[r] / a);
        // An equality also needs a x >= rhs - (the rest at its maximum). With 2x + y = 10 and the
        // ranges above, the maximum gap is 26 - 10 = 16 and *lo becomes 10 - 16 / 2 = 2.
        if (eq) {
            if (row_max_inf[r] == 1 && ub >= inf)
                *lo = std::max(*lo, -row_max_gap[r] / a);
            else if (row_max_inf[r] == 0)
                *lo = std::max(*lo, ub - row_max_gap[r] / a);
        }
        return;
    }
    // A negative coefficient takes its minimum activity at ub, so the '<' side now bounds x from
    // below.
    if (row_min_inf[r] == 1 && ub >= inf)
        *lo = std::max(*lo, -row_min_gap[r] / a);
    else if (row_min_inf[r] == 0)
        *lo = std::max(*lo, ub - row_min_gap[r] / a);
    if (eq) {
        if (row_max_inf[r] == 1 && lb <= -inf)
            *hi = std::min(*hi, -row_max_gap[r] / a);
        else if (row_max_inf[r] == 0)
            *hi = std::min(*hi, lb - row_max_gap[r] / a);
    }
}

void presolve_col_implied_bounds(PresolveModel *pm, int32_t j, double inf, int mode,
                                 int single_row, int32_t row, double coef, double *lo_out,
                                 double *hi_out) {
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    const bool integral = !continuous(pm, j);
    double lo = -inf, hi = inf;
    double units = 0.0;
    if ((mode & PRESOLVE_IMPLIED_PRIMAL) != 0) {
        if (single_row != 0) {
            presolve_row_implied_col_bounds(pm->row_max_inf, pm->row_min_inf, pm->row_max_gap,
                                            pm->row_min_gap, pm->row_sense, row, coef, inf, lb,
                                            ub, &lo, &hi);
            units += 3.0;
        } else {
            for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
                if (e->column < 0 || pm->row_len[e->row] < 0) continue;
                presolve_row_implied_col_bounds(pm->row_max_inf, pm->row_min_inf,
                                                pm->row_max_gap, pm->row_min_gap,
                                                pm->row_sense, e->row, e->value, inf, lb, ub,
                                                &lo, &hi);
                units += 7.0;
            }
        }
        if (integral) {
            // The tolerance keeps a bound just past an integer from losing that integer: with
            // 1e-5, a lower bound of 2.000001 gives 2, not 3.
            lo = std::ceil(lo - pm->settings.int_feas_tol);
            hi = std::floor(hi + pm->settings.int_feas_tol);
        }
    }
    const uint32_t w = pm->col_flags[j];
    if ((mode & PRESOLVE_IMPLIED_DUAL) != 0 && w <= (COLFLAG_SOS1 | COLFLAG_SOS2)) {
        const double c = pm->col_obj[j];
        // o: some optimum has x at most o; u: at least u.
        double o = c > -COST_ZERO ? lb : inf;
        // A cost within COST_ZERO of zero lets the column move both ways, so o and u may both
        // start at a bound. Otherwise one of them stays infinite and says nothing.
        double u = c < COST_ZERO ? ub : -inf;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0 || pm->row_len[e->row] < 0) continue;
            units += 4.0;
            const int32_t r = e->row;
            // Moving the column changes the activity of an equality, so neither direction is free
            // and the remaining rows need no look.
            if (pm->row_sense[r] == '=') {
                o = inf;
                u = -inf;
                break;
            }
            const double a = e->value;
            if (a > COEF_ZERO) {
                if (pm->row_max_inf[r] != 0) {
                    u = -inf;
                } else {
                    // Up to t the row holds whatever the other columns do. For 2x + y <= 10 with x
                    // <= 10 and y <= 6, t = 10 - 16 / 2 = 2. ub is finite here because no infinite
                    // contribution was counted.
                    double t = ub - pm->row_max_gap[r] / a;
                    if (integral) t = std::floor(t + COEF_ZERO);
                    u = std::min(u, t);
                }
            } else if (a < -COEF_ZERO) {
                if (pm->row_max_inf[r] != 0) {
                    o = inf;
                } else {
                    double t = lb - pm->row_max_gap[r] / a;
                    if (integral) t = std::ceil(t - COEF_ZERO);
                    o = std::max(o, t);
                }
            }
        }
        if (w != 0) {
            // A member of an SOS keeps 0 within its bounds.
            o = std::max(o, 0.0);
            u = std::min(u, 0.0);
        }
        // Only a column of negligible cost gets here: every value from o to u suits all its rows.
        // One point is chosen, 0 if enclosed, else the end nearer 0, so o = 2 and u = 5 give 2.
        if (u > o) {
            if (o <= 0.0 && 0.0 <= u)
                o = u = 0.0;
            else if (std::fabs(u) <= std::fabs(o))
                o = u;
            else
                u = o;
        }
        // u acts as the lower bound and o as the upper. If the two modes leave no common range,
        // the outputs collapse to lo: 5 and 3 come out as 5 and 5.
        lo = std::max(lo, u);
        hi = std::min(hi, o);
    }
    work_counter_charge(pm->work, units);
    *lo_out = lo;
    *hi_out = std::max(hi, lo);
}
