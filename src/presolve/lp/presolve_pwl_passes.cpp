// The two passes of the LP presolve loop over piecewise-linear objectives
// (presolve_lp_loop.h).  A column's function is held as pieces in
// increasing order of x: piece p has the value slope[p] x + intercept[p]
// up to its right end break[p].
#include <algorithm>

#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/lp/presolve_pwl.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

constexpr double PWL_TOL = 1e-10;

double piece_value(const PresolveModel *pm, int32_t p, double x) {
    return pm->pwl.slope[p] * x + pm->pwl.intercept[p];
}

// Folds the column's linear cost into the slopes of its pieces.
void fold_linear_cost(PresolveModel *pm, int32_t j) {
    const double c = pm->col_obj[j];
    if (c == 0.0) return;
    const int32_t first = pm->pwl.start[j], end = first + pm->pwl.count[j];
    for (int32_t p = first; p < end; p++) pm->pwl.slope[p] += c;
    pm->col_obj[j] = 0.0;
}

// Makes the column linear with the single piece p.
void keep_single_piece(PresolveModel *pm, int32_t j, int32_t p) {
    pm->col_obj[j] = pm->pwl.slope[p];
    pm->obj_constant += pm->pwl.intercept[p];
    if (pm->pwl.count[j] >= 2) pm->pwl.num_cols--;
    pm->pwl.count[j] = 0;
    pm->col_flags[j] &= ~COLFLAG_PWL;
}

// The value of the column's function at its lower and its upper bound and
// its least and largest value over the bounds (at the bounds and the
// breakpoints between).
struct PwlRange {
    double at_lower, at_upper, least, largest;
};

PwlRange pwl_range(const PresolveModel *pm, int32_t j) {
    const int32_t first = pm->pwl.start[j], last = first + pm->pwl.count[j] - 1;
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    PwlRange r;
    r.at_lower = piece_value(pm, first, lb);
    r.at_upper = piece_value(pm, last, ub);
    r.least = std::min(r.at_lower, r.at_upper);
    r.largest = std::max(r.at_lower, r.at_upper);
    for (int32_t p = first; p < last; p++) {
        const double b = pm->pwl.break_at[p];
        for (const double v : {piece_value(pm, p, b), piece_value(pm, p + 1, b)}) {
            r.least = std::min(r.least, v);
            r.largest = std::max(r.largest, v);
        }
    }
    return r;
}

}  // namespace

int presolve_pwl_dual_fix(PresolveModel *pm, Env *env, const PresolvePassTable *table) {
    if (table->services.col_dual_fix == nullptr || table->services.pending_cols == nullptr ||
        pm->worklist == nullptr || pm->pwl.count == nullptr)
        return 0;
    const double inf = env->pv.KEST_PAR_INFBOUND, opt_tol = env->pv.OptimalityTol;
    int32_t count = 0;
    int32_t *cols = nullptr;
    table->services.pending_cols(pm->worklist, &count, &cols);
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = cols[k];
        if (j < 0 || j >= pm->num_cols || pm->col_len[j] < 0 || pm->pwl.count[j] <= 0) continue;
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        if (ub - lb < 1e-6 || !(lb <= -1e6 || ub >= 1e10)) continue;
        fold_linear_cost(pm, j);
        const PwlRange r = pwl_range(pm, j);
        double direction = 0.0;
        if (r.least + PWL_TOL > r.at_lower && lb > -1e6)
            direction = 1.0;  // the function is least at the lower bound
        else if (r.at_lower > r.largest - PWL_TOL && ub < 1e6)
            direction = -1.0;  // least at the upper bound
        // A column whose direction is not settled keeps its pieces; the dual
        // fix without a direction would ignore its cost.
        if (direction == 0.0) continue;
        pm->col_flags[j] &= ~COLFLAG_PWL;
        pm->col_obj[j] = direction;
        const double constant = pm->obj_constant;
        KSM_TRY(table->services.col_dual_fix(env, pm, j, inf, opt_tol));
        pm->col_obj[j] = 0.0;
        if (pm->col_len[j] < 0) {
            // Removed at the bound of its direction: the objective constant
            // takes the function's value there instead of the stand-in cost.
            const double added = pm->obj_constant - constant;
            pm->obj_constant += (direction > 0.0 ? r.at_lower : r.at_upper) - added;
            if (pm->pwl.count[j] >= 2) pm->pwl.num_cols--;
            pm->pwl.count[j] = 0;
        } else {
            pm->col_flags[j] |= COLFLAG_PWL;
        }
    }
    return 0;
}

int presolve_pwl_reduce_col(PresolveModel *pm, Env *env, int32_t j, double *slope,
                            double *obj_constant) {
    (void)env;
    if (pm->pwl.count == nullptr || j < 0 || j >= pm->num_cols) return 0;
    const int32_t count = pm->pwl.count[j];
    if (count <= 0 || pm->col_len[j] < 0) return 0;
    fold_linear_cost(pm, j);
    const int32_t first = pm->pwl.start[j];
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    const double constant = pm->obj_constant;
    int32_t single = -1;
    // From the left: the first piece that reaches beyond the lower bound.
    int32_t p = 0;
    while (p < count && pm->pwl.break_at[first + p] <= lb + PWL_TOL) p++;
    if (p >= count - 1) {
        single = first + count - 1;
    } else {
        if (p > 0) {
            for (int32_t k = p; k < count; k++) {
                pm->pwl.slope[first + k - p] = pm->pwl.slope[first + k];
                pm->pwl.intercept[first + k - p] = pm->pwl.intercept[first + k];
                pm->pwl.break_at[first + k - p] = pm->pwl.break_at[first + k];
            }
            pm->pwl.count[j] = count - p;
        }
        // From the right: the last piece that ends below the upper bound;
        // the one after it is the last one that matters.
        const int32_t left = pm->pwl.count[j];
        int32_t q = left - 1;
        while (q >= 0 && pm->pwl.break_at[first + q] >= ub - PWL_TOL) q--;
        if (q < 0) {
            single = first;
        } else if (q + 1 < left) {
            pm->pwl.count[j] = q + 2;
            pm->pwl.break_at[first + q + 1] = ub;
        }
    }
    if (single < 0) return 0;
    if (slope != nullptr) *slope = pm->pwl.slope[single];
    keep_single_piece(pm, j, single);
    if (obj_constant != nullptr && obj_constant != &pm->obj_constant)
        *obj_constant += pm->obj_constant - constant;
    return 0;
}

void presolve_pwl_trim(PresolveModel *pm) {
    if (pm->pwl.count == nullptr) return;
    for (int32_t j = 0; j < pm->num_cols; j++)
        presolve_pwl_reduce_col(pm, nullptr, j, nullptr, nullptr);
}
