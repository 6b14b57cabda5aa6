// Bounds of a column that one of its rows implies.
#include "presolve/free_col_sides.h"

#include <cmath>

#include "presolve/presolve_model.h"
#include "runtime/env.h"
#include "runtime/work.h"

int presolve_bound_implied_by_row(PresolveModel *pm, Env *env, double threshold, int32_t j,
                                  int side, WorkCounter *work) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double feas = env->pv.FeasibilityTol;
    const double tol = env->pv.NumericFocus != 0 ? 0.01 * feas : feas;
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    const bool lower = side == 1;
    // The bound on the far side, from which the row's gap was measured.
    const double far = lower ? ub : lb;
    const bool far_inf = lower ? far >= inf : far <= -inf;
    double units = 0.0;
    int found = 0;
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr && found == 0; e = e->next_in_col) {
        if (e->column < 0 || pm->row_len[e->row] < 0) continue;
        units += 8.0;
        const double a = e->value;
        if (std::fabs(a) < threshold) continue;
        const int32_t r = e->row;
        const bool eq = pm->row_sense[r] == '=';
        // Lower side: a < 0 bounds x from below through the minimum
        // activity, a > 0 of an equality through the maximum; the upper
        // side the other way round.
        bool use_min;
        if (lower)
            use_min = a < 0.0;
        else
            use_min = a > 0.0;
        if (!use_min && !eq) continue;
        const int32_t count = use_min ? pm->row_min_inf[r] : pm->row_max_inf[r];
        const double gap = use_min ? pm->row_min_gap[r] : pm->row_max_gap[r];
        if (count != (far_inf ? 1 : 0)) continue;
        const double implied = far_inf ? -gap / a : far - gap / a;
        if (lower ? implied >= lb - tol : implied <= ub + tol) found = 1;
    }
    work_counter_charge(work, units);
    return found;
}

int presolve_col_lb_free(PresolveModel *pm, Env *env, int32_t j, WorkCounter *work) {
    if (pm->col_lb[j] <= -env->pv.KEST_PAR_INFBOUND) return 1;
    return presolve_bound_implied_by_row(pm, env, env->pv.FeasibilityTol, j, 1, work);
}

int presolve_col_ub_free(PresolveModel *pm, Env *env, int32_t j, WorkCounter *work) {
    if (pm->col_ub[j] >= env->pv.KEST_PAR_INFBOUND) return 1;
    return presolve_bound_implied_by_row(pm, env, env->pv.FeasibilityTol, j, 0, work);
}
