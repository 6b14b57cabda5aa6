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
#include "simplex/extended_real.h"
#include "simplex/precision_dispatch.h"
#include "simplex/refactor_control.h"
#include "simplex/rowwise_matrix.h"

namespace {

constexpr double MARKOWITZ_DEFAULT = 0.0078125;  // 1/128, the parameter's default

int submip_level(const SimplexWork *sw) {
    Env *env = work_env(sw);
    return env != nullptr ? env->context.sub_solve_level : 0;
}

template <typename Real>
bool open_ray(SimplexWork *sw) {
    const Real *dj = simplex_arrays<Real>(sw)->dj;
    if (dj == nullptr) return false;
    const int32_t total = sw->lp.num_cols + sw->lp.num_rows;
    for (int32_t j = 0; j < total; j++) {
        const int32_t s = sw->basis.status[j];
        const bool up = s == NONBASIC_AT_UPPER && sw->lp.ub[j] >= sw->lp.inf_bound;
        const bool down = sw->pwl_work != nullptr && j < sw->lp.num_cols &&
                          s == NONBASIC_AT_LOWER && sw->lp.lb[j] <= -sw->lp.inf_bound;
        if ((up || down) && double(dj[j]) > sw->run.opt_tol) return true;
    }
    return false;
}

// True when a basic variable violates one of its finite bounds by more
// than the feasibility tolerance.  The artificial-bound phase picks rows by
// a far wider tolerance, so the rows it leaves may still be infeasible.
template <typename Real>
bool basic_values_violate_bounds(SimplexWork *sw) {
    const DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    if (dp == nullptr || simplex_arrays<Real>(sw)->lu == nullptr ||
        simplex_arrays<Real>(sw)->xb == nullptr)
        return true;
    DualRowTest<Real> t = dual_row_test_setup<Real>(sw, dp);
    t.tol = sw->run.feas_tol;
    t.honour_inf = 1;
    for (int32_t i = 0; i < t.m; i++)
        if (dual_row_infeasibility<Real>(&t, i) > 0) return true;
    return false;
}

}  // namespace

int markowitz_at_default(const SimplexWork *sw) {
    return sw->factor.markowitz_tol <= MARKOWITZ_DEFAULT ? 1 : 0;
}

void dual_pivot_numerics(SimplexWork *sw, int up) {
    double b = up ? -sw->ratio.pivot_elem : sw->ratio.pivot_elem;
    const int32_t q = sw->basis.enter_var;
    double e = (q >= 0 && sw->basis.status[q] == NONBASIC_AT_UPPER) ? -sw->factor.pivot_from_col
                                                                    : sw->factor.pivot_from_col;
    const double c = std::fabs(b - e) / (std::fabs(sw->factor.pivot_from_col) + 1.0);
    lp_stats_record(&sw->stats.pivot_error, c);
    const double z = sw->run.zero_tol;
    if (((b > z && e > z) || (b < -z && e < -z)) && c <= sw->run.big_tol) return;

    sw->basis.enter_var = -1;
    sw->factor.numeric_trouble++;
    if (sw->factor.markowitz_tol < 0.5) {
        factor_lower_update_limit_dispatch(sw);
        sw->factor.refactor_request = REFACTOR_NUMERIC;
        sw->factor.markowitz_tol = 0.5;
        return;
    }
    if (sw->factor.markowitz_tol < 0.9 && sw->factor.recovery_count != 0) {
        sw->factor.recovery_count++;
        factor_lower_update_limit_dispatch(sw);
        sw->factor.refactor_request = REFACTOR_NUMERIC;
        sw->factor.markowitz_tol = 0.9;
        return;
    }
    // The mode of the active build's pricing record.
    const int32_t mode = sw->extended != 0
                             ? (sw->arrays_x.dual_pricing != nullptr ? sw->arrays_x.dual_pricing->mode : -2)
                             : (sw->arrays_d.dual_pricing != nullptr ? sw->arrays_d.dual_pricing->mode : -2);
    const bool partial = mode == DUAL_PRICING_PARTIAL;
    if (partial || sw->ratio.rejected_best < 0) {
        sw->ratio.pivot_elem *= 0.001;
        dual_reject_row(sw);
        return;
    }
    if (dual_factor_updates(sw) > 0) {
        sw->factor.refactor_request = REFACTOR_NUMERIC;
        return;
    }
    if (submip_level(sw) > 1) {
        sw->status = SIMPLEX_STATUS_NUMERIC_END;
        return;
    }
    if (simplex_extended_escalation(sw)) {
        sw->status = SIMPLEX_STATUS_EXTENDED;  // go on in extended precision
        return;
    }
    if (sw->factor.recovery_count <= 5) {
        sw->factor.recovery_count++;
        sw->status = SIMPLEX_STATUS_RESTORE;  // recover a basis
        return;
    }
    if (b * e > 0) {
        sw->basis.enter_var = q;
        return;
    }
    sw->status = SIMPLEX_STATUS_NUMERIC_END;
}

void dual_no_leaving_row(SimplexWork *sw) {
    if (sw->run.clean_pass == 1 || sw->basis.push_count >= 1) return;
    const bool updated = dual_factor_updates(sw) > 0;
    const bool strict = sw->factor.endfac != 0 || sw->factor.markowitz_tol > MARKOWITZ_DEFAULT;
    if (sw->run.shift_state == 0 || sw->run.primdual_switch != 0) {
        if (updated && strict) {
            sw->factor.refactor_request = REFACTOR_OPTIMAL;
            return;
        }
        if (sw->pricing.dual_infeas_count == 0) {
            sw->status = KSM_OPTIMAL;
            return;
        }
        const bool ray = sw->extended ? open_ray<long double>(sw) : open_ray<double>(sw);
        if (ray) {
            // A variable at an artificial bound keeps a positive reduced
            // cost.  With every row primal feasible the primal is unbounded
            // along it; with a row still infeasible nothing shows that a
            // feasible point exists, so the model is only known to be
            // infeasible or unbounded.  When a definite answer is asked for
            // (InfUnbdInfo, or DualReductions off), the primal simplex
            // decides from this basis.
            sw->basis.enter_var = -1;
            const bool violated = sw->extended ? basic_values_violate_bounds<long double>(sw)
                                               : basic_values_violate_bounds<double>(sw);
            if (!violated) {
                sw->status = KSM_UNBOUNDED;
                return;
            }
            Env *env = work_env(sw);
            const bool definite =
                env != nullptr && (env->pv.InfUnbdInfo != 0 || env->pv.DualReductions == 0);
            sw->status = definite ? SIMPLEX_STATUS_SWITCH_METHOD : KSM_INF_OR_UNBD;
            return;
        }
        const int32_t total = sw->lp.num_cols + sw->lp.num_rows;
        const double inf = sw->lp.inf_bound;
        for (int32_t j = 0; j < total; j++) {
            const int32_t s = sw->basis.status[j];
            if (s == NONBASIC_AT_UPPER && sw->lp.ub[j] >= inf) {
                sw->basis.status[j] = NONBASIC_AT_LOWER;
            } else if (sw->pwl_work != nullptr && j < sw->lp.num_cols && s == NONBASIC_AT_LOWER &&
                       sw->lp.lb[j] <= -inf) {
                sw->basis.status[j] = NONBASIC_AT_UPPER;
            } else {
                continue;
            }
            if (j < sw->lp.num_cols) rowwise_matrix_negate_col(&sw->lp.rowwise, sw, j);
        }
        sw->pricing.dual_infeas_count = 0;
    } else if (strict) {
        sw->factor.refactor_request = REFACTOR_OPTIMAL;
        return;
    }
    sw->run.clean_pass = 1;
}

void dual_check_cutoff(SimplexWork *sw, double x) {
    if (sw->pricing.dual_infeas_count != 0 || sw->basis.push_count != 0 || !(x > sw->run.cutoff)) return;
    if (sw->run.cutoff_since == 0) sw->run.cutoff_since = sw->stats.iterations;
    Env *env = work_env(sw);
    const double pivots = env != nullptr ? env->pv.KEST_PAR_CUTOFFPIVOTS : -1.0;
    if (sw->stats.iterations < sw->run.cutoff_since + pivots || sw->run.shift_state > 1 ||
        sw->factor.markowitz_tol > MARKOWITZ_DEFAULT)
        return;
    const int level = submip_level(sw);
    if ((sw->run.objective_tracked == 0 && level <= 1) ||
        (dual_factor_updates(sw) > 0 && sw->factor.endfac != 0 && level < 2)) {
        sw->factor.refactor_request = REFACTOR_LIMIT;
        return;
    }
    sw->status = KSM_CUTOFF;
    sw->run.obj_bound = x;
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
    const char *types = sw->run.rc_col_type != nullptr ? sw->run.rc_col_type : sw->lp.col_type;
    if (dj == nullptr || sw->run.rc_bound_up == nullptr || sw->run.rc_bound_down == nullptr ||
        types == nullptr)
        return;
    const bool first = sw->run.rc_fixing < 0;
    const bool all = first || count < 0;
    const int32_t total = all ? sw->lp.num_cols : count;
    const bool cut = sw->run.cutoff_bound < 1e100;
    int32_t fixed = 0;
    for (int32_t k = 0; k < total; k++) {
        const int32_t j = all ? k : list[k];
        // Only binary and integer columns: the next value off the bound is a
        // whole unit away (a semi-continuous column's is not).
        if (j < 0 || j >= sw->lp.num_cols || (types[j] != 'B' && types[j] != 'I')) continue;
        double d = dj[j];
        if (sw->lp.col_scale != nullptr) d /= sw->lp.col_scale[j] * sw->lp.obj_scale;
        const double g = std::max(0.0, d - 1e-6) + sw->run.objective;
        const int32_t s = sw->basis.status[j];
        if (first) {
            if (s == NONBASIC_AT_LOWER) {
                sw->run.rc_bound_up[j] = g;
                sw->run.rc_bound_down[j] = sw->run.objective;
            } else if (s == NONBASIC_AT_UPPER) {
                sw->run.rc_bound_up[j] = sw->run.objective;
                sw->run.rc_bound_down[j] = g;
            } else {
                sw->run.rc_bound_up[j] = sw->run.rc_bound_down[j] = sw->run.objective;
            }
        } else if (s == NONBASIC_AT_LOWER) {
            sw->run.rc_bound_up[j] = std::max(sw->run.rc_bound_up[j], g);
        } else if (s == NONBASIC_AT_UPPER) {
            sw->run.rc_bound_down[j] = std::max(sw->run.rc_bound_down[j], g);
        }
        if (!cut || g <= sw->run.cutoff_bound) continue;
        if (s == NONBASIC_AT_LOWER) {
            sw->lp.ub[j] = sw->lp.lb[j];
            sw->basis.status[j] = NONBASIC_WIDE_LOWER;
            rowwise_matrix_remove_col(&sw->lp.rowwise, sw, j);
            model_unnegate_fixed_col(sw, j, sw->lp.inf_bound);
            fixed++;
        } else if (s == NONBASIC_AT_UPPER) {
            sw->lp.lb[j] = sw->lp.ub[j];
            sw->basis.status[j] = NONBASIC_WIDE_UPPER;
            rowwise_matrix_remove_col(&sw->lp.rowwise, sw, j);
            fixed++;
        }
    }
    if (first) {
        sw->run.rc_fixing = -sw->run.rc_fixing;
        sw->run.rc_fixed_count = fixed;
    } else {
        sw->run.rc_fixed_count += fixed;
    }
    work_counter_charge(wc, (all ? 8.0 : 12.0) * total);
}
