// Small passes of the main presolve loop.
#include "presolve/mip/main_small_passes.h"

#include <algorithm>
#include <cmath>

#include "model/model_hooks.h"
#include "presolve/kernel/implied_bounds.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

// A cost or a coefficient difference within this of 0 counts as 0.
constexpr double COST_ZERO = 1e-10;
// Implied bounds at least this large in magnitude are not taken.
constexpr double BOUND_LARGE = 1e8;
// Data within this of an integer become that integer.
constexpr double SNAP = 1e-13;

double snapped(double v) {
    const double f = std::floor(v + 0.5);
    return std::fabs(f - v) <= SNAP ? f : v;
}

// Whether the costs of row r's live entries are one multiple of their
// coefficients; *lambda receives a / c.
bool costs_follow_row(const PresolveModel *pm, int32_t r, double *lambda, double *units) {
    bool first = true;
    double l = 0.0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        *units += 4.0;
        const double a = e->value, c = pm->col_obj[e->column];
        if (std::fabs(c) < COST_ZERO) return false;
        // A piecewise-linear cost is not the column's linear cost alone.
        if ((pm->col_flags[e->column] & COLFLAG_PWL) != 0) return false;
        if (first) {
            l = a / c;
            first = false;
            continue;
        }
        // The second test bounds the cost each unit of the column loses
        // when the part becomes a constant (a small lambda magnifies the
        // first).
        if (std::fabs(a - l * c) > COST_ZERO ||
            std::fabs(c - a / l) > COST_ZERO * std::max(1.0, std::fabs(c)))
            return false;
    }
    if (first || !std::isfinite(l) || l == 0.0) return false;
    *lambda = l;
    return true;
}

}  // namespace

int presolve_partial_objective(PresolveModel *pm, Env *env) {
    int32_t with_cost = 0;
    for (int32_t j = 0; j < pm->num_cols; j++)
        if (pm->col_len[j] >= 0 && std::fabs(pm->col_obj[j]) > COST_ZERO) with_cost++;
    double units = double(pm->num_cols);
    int32_t n = 0;
    int32_t *rows = nullptr;
    presolve_take_pending_rows(pm->worklist, pm, &n, &rows);
    for (int32_t k = 0; k < n; k++) {
        const int32_t r = rows[k];
        units += 3.0;
        const int32_t len = pm->row_len[r];
        if (pm->row_sense[r] != '=' || len <= 0 || len >= with_cost) continue;
        if (presolve_row_redundant(env, pm, r)) continue;
        double lambda = 0.0;
        if (!costs_follow_row(pm, r, &lambda, &units)) continue;
        pm->obj_constant += pm->row_rhs[r] / lambda;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            units += 2.0;
            pm->col_obj[e->column] = 0.0;
            presolve_mark_col(pm->worklist, e->column);
        }
    }
    work_counter_charge(pm->work, units);
    return 0;
}

int presolve_tighten_from_implied_bounds(PresolveModel *pm, double inf, double tol) {
    int32_t n = 0;
    int32_t *cols = nullptr;
    presolve_take_pending_cols_2hop(pm->worklist, pm, &n, &cols);
    int32_t moved = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cols[k];
        if (pm->col_len[j] <= 0) continue;
        double lo = 0.0, hi = 0.0;
        presolve_col_implied_bounds(pm, j, inf, PRESOLVE_IMPLIED_DUAL, 0, -1, 0.0, &lo, &hi);
        bool changed = false;
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        if (std::fabs(lo) < BOUND_LARGE && lb + 1000.0 * tol < lo) {
            presolve_update_activity_linked(pm, j, lb, ub, lo, ub, inf);
            pm->col_lb[j] = lo;
            moved++;
            changed = true;
        }
        const double lb2 = pm->col_lb[j];
        if (std::fabs(hi) < BOUND_LARGE && ub - 1000.0 * tol > hi) {
            presolve_update_activity_linked(pm, j, lb2, ub, lb2, hi, inf);
            pm->col_ub[j] = hi;
            moved++;
            changed = true;
        }
        if (changed) presolve_mark_col(pm->worklist, j);
    }
    pm->counts.bound_changes += moved;
    return 0;
}

int presolve_probing_wanted(Env *env, PresolveModel *pm, MipSearch *search, int level,
                            int extra) {
    const ParamValues &pv = env->pv;
    if (pv.KEST_PAR_PRELIFTGROW == 0) return 0;
    if (pv.KEST_PAR_PREPROBE != 1 || pv.Presolve != -1) return 1;
    // Inside a MIP search probing is wanted unless symmetry detection left
    // a record there; then the objective test below decides.
    if (search != nullptr) {
        MipPresolveView view{};
        if (model_hooks()->mip.presolve_view != nullptr)
            model_hooks()->mip.presolve_view(search, &view);
        if (view.symmetry_entries <= 0 || view.symmetry_orbit == nullptr) return 1;
    }
    int32_t with_cost = 0;
    for (int32_t j = 0; j < pm->num_cols && with_cost < 2; j++)
        if (pm->col_len[j] >= 0 && pm->col_obj[j] != 0.0) with_cost++;
    if (with_cost <= 1) return 0;
    return extra != 0 || level > 3 ? 1 : 0;
}

void presolve_snap_rhs(double *rhs, PresolveWorklist *worklist, WorkCounter *counter) {
    int32_t n = 0;
    int32_t *rows = nullptr;
    presolve_pending_rows(worklist, &n, &rows);
    for (int32_t k = 0; k < n; k++) rhs[rows[k]] = snapped(rhs[rows[k]]);
    work_counter_charge(counter, 2.0 * double(n));
}

void presolve_snap_col_data(PresolveModel *pm, WorkCounter *counter) {
    if (pm->worklist == nullptr) return;
    int32_t n = 0;
    int32_t *cols = nullptr;
    presolve_pending_cols(pm->worklist, &n, &cols);
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cols[k];
        pm->col_lb[j] = snapped(pm->col_lb[j]);
        pm->col_ub[j] = snapped(pm->col_ub[j]);
        pm->col_obj[j] = snapped(pm->col_obj[j]);
    }
    work_counter_charge(counter, 4.0 * double(n));
}
