// Numerical escalation of the dual simplex and its end tests: the ladder
// that answers a pivot whose row and column values disagree, the test
// made when no leaving row is left, the cutoff test and the reduced-cost
// fixing of integer columns against a cutoff.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/dual_simplex.h"
#include "simplex/precision_dispatch.h"
#include "simplex/refactor_control.h"
#include "simplex/rowwise_matrix.h"

namespace {

constexpr double MARKOWITZ_DEFAULT = 0.0078125;  // 1/128, the parameter's default

int submip_level(const SimplexWork *sw) {
    Env *env = work_env(sw);
    return env != nullptr ? env->sub_solve_level : 0;
}

template <typename Real>
bool open_ray(SimplexWork *sw) {
    const Real *dj = simplex_arrays<Real>(sw)->dj;
    if (dj == nullptr) return false;
    const int32_t total = sw->lp.num_cols + sw->lp.num_rows;
    for (int32_t j = 0; j < total; j++) {
        const int32_t s = sw->basis.status[j];
        const bool up = s == -2 && sw->lp.ub[j] >= sw->lp.inf_bound;
        const bool down = sw->pwl_work != nullptr && j < sw->lp.num_cols && s == -1 &&
                          sw->lp.lb[j] <= -sw->lp.inf_bound;
        if ((up || down) && double(dj[j]) > sw->opt_tol) return true;
    }
    return false;
}

}  // namespace

int markowitz_at_default(const SimplexWork *sw) {
    return sw->factor.markowitz_tol <= MARKOWITZ_DEFAULT ? 1 : 0;
}

int dual_pivot_numerics(SimplexWork *sw, int up) {
    double b = up ? -sw->MaxVal : sw->MaxVal;
    const int32_t q = sw->basis.enter_var;
    double e = (q >= 0 && sw->basis.status[q] == -2) ? -sw->factor.pivot_from_col : sw->factor.pivot_from_col;
    const double c = std::fabs(b - e) / (std::fabs(sw->factor.pivot_from_col) + 1.0);
    lp_stats_record(&sw->stat_pivot_error, c);
    const double z = sw->zero_tol;
    if (((b > z && e > z) || (b < -z && e < -z)) && c <= sw->big_tol) return 0;

    sw->basis.enter_var = -1;
    sw->factor.numeric_trouble++;
    if (sw->factor.markowitz_tol < 0.5) {
        factor_lower_update_limit_dispatch(sw);
        sw->factor.refactor_request = REFACTOR_NUMERIC;
        sw->factor.markowitz_tol = 0.5;
        return 0;
    }
    if (sw->factor.markowitz_tol < 0.9 && sw->factor.recovery_count != 0) {
        sw->factor.recovery_count++;
        factor_lower_update_limit_dispatch(sw);
        sw->factor.refactor_request = REFACTOR_NUMERIC;
        sw->factor.markowitz_tol = 0.9;
        return 0;
    }
    DualPricingT<double> *dp = sw->arrays_d.dual_pricing;
    const bool partial = dp != nullptr && dp->mode == DUAL_PRICING_PARTIAL;
    if (partial || sw->rejected_best < 0) {
        sw->MaxVal *= 0.001;
        dual_reject_row(sw);
        return 0;
    }
    if (dual_factor_updates(sw) > 0) {
        sw->factor.refactor_request = REFACTOR_NUMERIC;
        return 0;
    }
    if (submip_level(sw) > 1) return KSM_NUMERIC;
    if (simplex_extended_escalation(sw)) {
        sw->status = -1005;  // go on in extended precision
        return 0;
    }
    if (sw->factor.recovery_count <= 5) {
        sw->factor.recovery_count++;
        sw->status = -1002;  // recover a basis
        return 0;
    }
    if (b * e > 0) {
        sw->basis.enter_var = q;
        return 0;
    }
    return KSM_NUMERIC;
}

void dual_no_leaving_row(SimplexWork *sw) {
    if (sw->clean_pass == 1 || sw->basis.push_count >= 1) return;
    const bool updated = dual_factor_updates(sw) > 0;
    const bool strict = sw->factor.endfac != 0 || sw->factor.markowitz_tol > MARKOWITZ_DEFAULT;
    if (sw->shift_state == 0 || sw->primdual_switch != 0) {
        if (updated && strict) {
            sw->factor.refactor_request = REFACTOR_OPTIMAL;
            return;
        }
        if (sw->dual_infeas_count == 0) {
            sw->status = KSM_OPTIMAL;
            return;
        }
        const bool ray = sw->extended ? open_ray<long double>(sw) : open_ray<double>(sw);
        if (ray) {
            // Every row is primal feasible while a variable at an artificial
            // bound keeps a positive reduced cost: the primal is unbounded
            // along it.
            sw->basis.enter_var = -1;
            sw->status = KSM_UNBOUNDED;
            return;
        }
        const int32_t total = sw->lp.num_cols + sw->lp.num_rows;
        const double inf = sw->lp.inf_bound;
        for (int32_t j = 0; j < total; j++) {
            const int32_t s = sw->basis.status[j];
            if (s == -2 && sw->lp.ub[j] >= inf) {
                sw->basis.status[j] = -1;
            } else if (sw->pwl_work != nullptr && j < sw->lp.num_cols && s == -1 &&
                       sw->lp.lb[j] <= -inf) {
                sw->basis.status[j] = -2;
            } else {
                continue;
            }
            if (j < sw->lp.num_cols) rowwise_matrix_negate_col(&sw->lp.rowwise, sw, j);
        }
        sw->dual_infeas_count = 0;
    } else if (strict) {
        sw->factor.refactor_request = REFACTOR_OPTIMAL;
        return;
    }
    sw->clean_pass = 1;
}

void dual_check_cutoff(SimplexWork *sw, double x) {
    if (sw->dual_infeas_count != 0 || sw->basis.push_count != 0 || !(x > sw->cutoff)) return;
    if (sw->cutoff_since == 0) sw->cutoff_since = sw->iterations;
    Env *env = work_env(sw);
    const double pivots = env != nullptr ? env->pv.KEST_PAR_CUTOFFPIVOTS : -1.0;
    if (sw->iterations < sw->cutoff_since + pivots || sw->shift_state > 1 ||
        sw->factor.markowitz_tol > MARKOWITZ_DEFAULT)
        return;
    const int level = submip_level(sw);
    if ((sw->objective_tracked == 0 && level <= 1) ||
        (dual_factor_updates(sw) > 0 && sw->factor.endfac != 0 && level < 2)) {
        sw->factor.refactor_request = REFACTOR_LIMIT;
        return;
    }
    sw->status = KSM_CUTOFF;
    sw->obj_bound = x;
}

void model_unnegate_fixed_col(SimplexWork *sw, int32_t j, double inf_bound) {
    // The model data keeps no per-column negation marks: stored columns are
    // never negated, so there is nothing to undo.
    (void)sw;
    (void)j;
    (void)inf_bound;
}

void dual_reduced_cost_fixing(SimplexWork *sw, int32_t count, const int32_t *list,
                              WorkCounter *wc) {
    const double *dj = sw->arrays_d.dj;
    if (dj == nullptr || sw->rc_bound_up == nullptr || sw->rc_bound_down == nullptr ||
        sw->lp.col_type == nullptr)
        return;
    const bool first = sw->rc_fixing < 0;
    const bool all = first || count < 0;
    const int32_t total = all ? sw->lp.num_cols : count;
    const bool cut = sw->cutoff_bound < 1e100;
    int32_t fixed = 0;
    for (int32_t k = 0; k < total; k++) {
        const int32_t j = all ? k : list[k];
        if (j < 0 || j >= sw->lp.num_cols || sw->lp.col_type[j] == 'C') continue;
        double d = dj[j];
        if (sw->lp.col_scale != nullptr) d /= sw->lp.col_scale[j] * sw->lp.obj_scale;
        const double g = std::max(0.0, d - 1e-6) + sw->objective;
        const int32_t s = sw->basis.status[j];
        if (first) {
            if (s == -1) {
                sw->rc_bound_up[j] = g;
                sw->rc_bound_down[j] = sw->objective;
            } else if (s == -2) {
                sw->rc_bound_up[j] = sw->objective;
                sw->rc_bound_down[j] = g;
            } else {
                sw->rc_bound_up[j] = sw->rc_bound_down[j] = sw->objective;
            }
        } else if (s == -1) {
            sw->rc_bound_up[j] = std::max(sw->rc_bound_up[j], g);
        } else if (s == -2) {
            sw->rc_bound_down[j] = std::max(sw->rc_bound_down[j], g);
        }
        if (!cut || g <= sw->cutoff_bound) continue;
        if (s == -1) {
            sw->lp.ub[j] = sw->lp.lb[j];
            sw->basis.status[j] = -4;
            rowwise_matrix_remove_col(&sw->lp.rowwise, sw, j);
            model_unnegate_fixed_col(sw, j, sw->lp.inf_bound);
            fixed++;
        } else if (s == -2) {
            sw->lp.lb[j] = sw->lp.ub[j];
            sw->basis.status[j] = -5;
            rowwise_matrix_remove_col(&sw->lp.rowwise, sw, j);
            fixed++;
        }
    }
    if (first) {
        sw->rc_fixing = -sw->rc_fixing;
        sw->rc_fixed_count = fixed;
    } else {
        sw->rc_fixed_count += fixed;
    }
    work_counter_charge(wc, (all ? 8.0 : 12.0) * total);
}
