// The relaxation blocks of univariate function constraints: the slot count
// of a constraint from the curvature of its function over the global
// bounds, the rows of its block for a box from the envelopes, and the
// blocks appended to the presolved model of a global solve.
#include "presolve/quadratic/func_relax_rows.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/func_propagate.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "model/nlfunc_curvature.h"
#include "model/nlfunc_envelope.h"
#include "model/nlfunc_poly.h"
#include "model/polynomial.h"
#include "model/row_matrix.h"
#include "presolve/kernel/row_entry_order.h"
#include "presolve/quadratic/product_relax_rows.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

constexpr double FIXED_WIDTH = 1e-7;
constexpr double SMALL_COEF = 1e-10;
constexpr double ZERO_COEF = 1e-13;
constexpr double BOUND_LIMIT = 1e20;
constexpr double INF_BOUND = 1e30;
constexpr int32_t CURV_NONE = -1;

// Restores the settings a call replaced on every way out.
struct RestoreSettings {
    Env *env;
    RunSettings previous;
    ~RestoreSettings() { run_settings_apply(env, &previous, nullptr); }
};

int32_t slots_of_class(int32_t cls, char sense) {
    // Rows per sense '<', '>', '='.
    static constexpr int32_t CONVEX[3] = {1, 4, 5}, CONCAVE[3] = {4, 1, 5},
                             MIXED[3] = {4, 4, 8}, LINEAR[3] = {1, 1, 2};
    const int k = sense == '<' ? 0 : sense == '>' ? 1 : 2;
    switch (cls) {
    case CURV_CONVEX: return CONVEX[k];
    case CURV_CONCAVE: return CONCAVE[k];
    case CURV_NONCONVEX:
    case CURV_INFLECTION:
    case CURV_POLE:
    case CURV_TAN_POLE: return MIXED[k];
    case CURV_LINEAR: return LINEAR[k];
    default: return 0;
    }
}

// Moves a tiny coefficient w of a column with bounds [lo, hi] into the
// right-hand side at the bound that keeps the row valid, or switches the
// slot off when that bound is infinite.
void settle_small(double *w, double lo, double hi, double *x_coef, double *y_coef,
                  double *slack_coef, double *rhs, int k) {
    const double v = *w;
    if (!(std::fabs(v) <= SMALL_COEF)) return;
    if (v > ZERO_COEF) {
        if (lo > -INF_BOUND) {
            rhs[k] -= lo * v;
            *w = 0.0;
        } else {
            relax_row_switch_off(x_coef, y_coef, slack_coef, rhs, k);
        }
    } else if (v < -ZERO_COEF) {
        if (hi < INF_BOUND) {
            rhs[k] -= hi * v;
            *w = 0.0;
        } else {
            relax_row_switch_off(x_coef, y_coef, slack_coef, rhs, k);
        }
    }
}

// The bounds of x and y narrowed by propagating the constraint over them;
// left as they are when propagation finds the box empty or leaves an
// interval too narrow to build rows on.
void narrow_box_by_constraint(const Model *model, const NLFuncConstr *item, double *x_lo,
                              double *x_hi, double *y_lo, double *y_hi, WorkCounter *work) {
    double bx_lo = *x_lo, bx_hi = *x_hi, by_lo = *y_lo, by_hi = *y_hi;
    int infeasible = 0;
    nlfunc_propagate(model->env, item, nullptr, &by_lo, &by_hi, &bx_lo, &bx_hi, &infeasible,
                     work);
    work_counter_charge(work, 4.0);
    if (infeasible != 0 || !(bx_hi - bx_lo > FIXED_WIDTH) || !(by_hi - by_lo > FIXED_WIDTH))
        return;
    *x_lo = std::max(*x_lo, bx_lo);
    *x_hi = std::min(*x_hi, bx_hi);
    *y_lo = std::max(*y_lo, by_lo);
    *y_hi = std::min(*y_hi, by_hi);
}

// The interval [*x_lo, *x_hi] of x narrowed to where f takes values in
// [y_lo, y_hi] (y nearly fixed), and, when that leaves room, the
// envelope over it with y's range the range f takes there.  The interval
// is left as it is when propagation finds no point.
void pin_box_by_fixed_value(const Model *model, const NLFuncConstr *item, double y_lo,
                            double y_hi, double *x_lo, double *x_hi, EnvelopeRows *rows,
                            WorkCounter *work) {
    double bx_lo = *x_lo, bx_hi = *x_hi, by_lo = y_lo, by_hi = y_hi;
    int infeasible = 0;
    nlfunc_propagate(model->env, item, nullptr, &by_lo, &by_hi, &bx_lo, &bx_hi, &infeasible,
                     work);
    work_counter_charge(work, 4.0);
    if (infeasible != 0 || bx_hi < bx_lo) return;
    *x_lo = std::max(*x_lo, bx_lo);
    *x_hi = std::min(*x_hi, bx_hi);
    if (!(*x_hi - *x_lo > FIXED_WIDTH)) return;
    int32_t type = 0;
    char sense = '=';
    double a = 0.0;
    nlfunc_get(item, &type, &sense, nullptr, nullptr, &a, nullptr, nullptr);
    // POLY, SIN and COS take y's bounds as they are; the other types are
    // written over f's range on the pinned interval.
    if (type == GENCONSTR_POLY || type == GENCONSTR_SIN || type == GENCONSTR_COS) return;
    double fy_lo = -INF_BOUND, fy_hi = INF_BOUND, fx_lo = *x_lo, fx_hi = *x_hi;
    int empty = 0;
    nlfunc_propagate(model->env, item, nullptr, &fy_lo, &fy_hi, &fx_lo, &fx_hi, &empty, work);
    if (empty != 0 || !(fy_hi - fy_lo > FIXED_WIDTH)) return;
    const EnvelopeFunc f{type, a, 0, nullptr};
    univariate_relax_rows(rows, &f, sense, fy_lo, fy_hi, *x_lo, *x_hi, work);
}

// Rows x >= lo and x <= hi in switched-off slots, for the sides of the
// pinned interval [lo, hi] that lie inside x's bounds [xl, xu].
void write_pin_rows(double lo, double hi, double xl, double xu, int32_t slots, double *x_coef,
                    double *y_coef, double *slack_coef, double *rhs, WorkCounter *work) {
    // Each pinned side as (coefficient of x, right-hand side).
    double coef[2], side[2];
    int n = 0;
    if (hi < xu - FIXED_WIDTH) {
        coef[n] = 1.0;
        side[n++] = hi;
    }
    if (lo > xl + FIXED_WIDTH) {
        coef[n] = -1.0;
        side[n++] = -lo;
    }
    for (int k = 0, t = 0; k < slots && t < n; k++) {
        if (!relax_row_is_switched_off(x_coef, y_coef, slack_coef, rhs, k)) continue;
        x_coef[k] = coef[t];
        y_coef[k] = 0.0;
        slack_coef[k] = 0.0;
        rhs[k] = side[t++];
    }
    work_counter_charge(work, 2.0 * slots);
}

}  // namespace

int32_t nlfunc_row_slots(const NLFuncConstr *item, const double *glb, const double *gub,
                         WorkCounter *work) {
    int32_t type = 0, x = -1, y = -1;
    char sense = '=';
    double a = 0.0;
    nlfunc_get(item, &type, &sense, &y, &x, &a, nullptr, nullptr);
    if (type < GENCONSTR_POLY || type > GENCONSTR_SIGNPOW || x < 0 || y < 0) return 0;
    int32_t count = 0;
    if (gub[x] - glb[x] <= FIXED_WIDTH) {
        count = sense == '=' ? 2 : 1;
    } else {
        int32_t cls = CURV_NONE;
        univariate_curvature(type == GENCONSTR_POLY ? nlfunc_poly(item) : nullptr, type, a, glb[y],
                             gub[y], glb[x], gub[x], &cls, work);
        count = slots_of_class(cls, sense);
    }
    work_counter_charge(work, 5.0 * count);
    return count;
}

void nlfunc_relax_rows(const Model *model, int32_t c, const double *glb, const double *gub,
                       const double *lb, const double *ub, int32_t *x_col, int32_t *y_col,
                       int32_t *slot_exists, double *x_coef, double *y_coef, double *slack_coef,
                       double *rhs, WorkCounter *work) {
    relax_block_clear(slot_exists, x_coef, y_coef, slack_coef, rhs);
    const NLFuncConstrList *list = model->data->nl.nlfunc;
    *x_col = -1;
    *y_col = -1;
    if (list == nullptr || c < 0 || c >= list->len) return;
    const NLFuncConstr *item = list->items[c];
    int32_t type = 0, x = -1, y = -1;
    char sense = '=';
    double a = 0.0;
    nlfunc_get(item, &type, &sense, &y, &x, &a, nullptr, nullptr);
    *x_col = x;
    *y_col = y;
    work_counter_charge(work, 40.0);
    if (type < GENCONSTR_POLY || type > GENCONSTR_SIGNPOW || x < 0 || y < 0) return;
    const int32_t slots = std::min<int32_t>(nlfunc_row_slots(item, glb, gub, work),
                                            RELAX_BLOCK_SLOTS);
    if (slots <= 0) return;
    for (int k = 0; k < slots; k++) slot_exists[k] = 1;

    // The envelope of the type over the box.
    EnvelopeRows rows{x_coef, y_coef, slack_coef, rhs, 0, slots, 1.0};
    const double xl = lb[x], xu = ub[x], yl = lb[y], yu = ub[y];
    // y (nearly) fixed: the constraint pins x to where f takes y's values,
    // and the envelope is taken over that part of x's interval, with y's
    // range the one f takes there, so that the rows still tie x to y.
    double pin_lo = xl, pin_hi = xu;
    if (xu - xl > FIXED_WIDTH && !(yu - yl > FIXED_WIDTH))
        pin_box_by_fixed_value(model, item, yl, yu, &pin_lo, &pin_hi, &rows, work);
    if (xu - xl > FIXED_WIDTH && yu - yl > FIXED_WIDTH) {
        // The node domain does not propagate function constraints, so the
        // bounds of y may be far looser than f takes over x's interval;
        // rows written over y's range (logarithms and fractional powers,
        // through their inverse) would then never tighten as x is split.
        // The box narrowed by the constraint itself holds every point of
        // it in the box, so rows valid over the narrowed box stay valid.
        double ex_lo = xl, ex_hi = xu, ey_lo = yl, ey_hi = yu;
        narrow_box_by_constraint(model, item, &ex_lo, &ex_hi, &ey_lo, &ey_hi, work);
        const EnvelopeFunc f{type, a, 0, nullptr};
        switch (type) {
        case GENCONSTR_POLY: {
            const PolyRecord *poly = nlfunc_poly(item);
            if (poly != nullptr) poly_relax_rows(&rows, poly, sense, yl, yu, xl, xu, work);
            break;
        }
        case GENCONSTR_SIN: sin_relax_rows(&rows, sense, yl, yu, xl, xu, work); break;
        case GENCONSTR_COS: cos_relax_rows(&rows, sense, yl, yu, xl, xu, work); break;
        default:
            univariate_relax_rows(&rows, &f, sense, ey_lo, ey_hi, ex_lo, ex_hi, work);
            break;
        }
    }

    // The pinned interval of x, in rows of their own.
    write_pin_rows(pin_lo, pin_hi, xl, xu, slots, x_coef, y_coef, slack_coef, rhs, work);

    // A side of y that no row bounds gets the bound that propagation over
    // the box gives.
    int up = 0, down = 0;
    for (int k = 0; k < slots; k++) {
        if (slack_coef[k] != 0.0) continue;
        if (std::fabs(y_coef[k] - 1.0) <= 1e-10) up++;
        if (std::fabs(y_coef[k] + 1.0) <= 1e-10) down++;
    }
    work_counter_charge(work, 2.0 * slots);
    if (up == 0 || down == 0) {
        double bx_lo = xl, bx_hi = xu, by_lo = yl, by_hi = yu;
        int infeasible = 0;
        nlfunc_propagate(model->env, item, nullptr, &by_lo, &by_hi, &bx_lo, &bx_hi, &infeasible,
                         work);
        int free_slots[2] = {-1, -1}, nfree = 0;
        for (int k = 0; k < slots && nfree < 2; k++) {
            if (relax_row_is_switched_off(x_coef, y_coef, slack_coef, rhs, k))
                free_slots[nfree++] = k;
        }
        work_counter_charge(work, 2.0 * slots);
        int next = 0;
        if (up == 0 && sense != '>' && std::fabs(by_hi) < BOUND_LIMIT && next < nfree) {
            const int k = free_slots[next++];
            x_coef[k] = 0.0;
            y_coef[k] = 1.0;
            slack_coef[k] = 0.0;
            rhs[k] = by_hi;
            work_counter_charge(work, 5.0);
        }
        if (down == 0 && sense != '<' && std::fabs(by_lo) < BOUND_LIMIT && next < nfree) {
            const int k = free_slots[next++];
            x_coef[k] = 0.0;
            y_coef[k] = -1.0;
            slack_coef[k] = 0.0;
            rhs[k] = -by_lo;
            work_counter_charge(work, 5.0);
        }
    }

    if (x == y) {
        for (int k = 0; k < slots; k++) {
            if (slack_coef[k] != 0.0) continue;
            x_coef[k] += y_coef[k];
            y_coef[k] = 0.0;
        }
        work_counter_charge(work, 2.0 * slots);
    }
    for (int k = 0; k < slots; k++) {
        if (slack_coef[k] != 0.0) continue;
        settle_small(&x_coef[k], xl, xu, x_coef, y_coef, slack_coef, rhs, k);
        if (slack_coef[k] != 0.0) continue;
        settle_small(&y_coef[k], yl, yu, x_coef, y_coef, slack_coef, rhs, k);
    }
    work_counter_charge(work, 4.0 * slots);
}

int nlfunc_add_relax_rows(Model *model, WorkCounter *work) {
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(model_update_apply(model));
    ModelData *d = model->data;
    const NLFuncConstrList *list = d->nl.nlfunc;
    if (d->num_nlfunc <= 0 || list == nullptr || list->len <= 0) return 0;
    if (use_local_nl_solve(model) || model->env->pv.OptimalityTarget == 1) return 0;
    const int32_t count = list->len;
    // The blocks of these constraints are there already.
    if (d->relax_rows.nlfunc_relax_begin != nullptr && d->relax_rows.nlfunc_relax_count == count)
        return 0;
    Env *env = model->env;
    RestoreSettings saved{env, run_settings_keep()};
    RunSettings immediate = run_settings_keep();
    immediate.lp.update_mode = 1;
    run_settings_apply(env, &immediate, &saved.previous);

    KSM_TRY(ensure_relax_slack_col(model));
    KSM_TRY(model_update_apply(model));
    KSM_TRY(nlfunc_prepare_polys(model, work));
    d = model->data;
    const int32_t n = d->num_vars;
    EnvArray<int32_t> begin;
    EnvArray<double> bounds;
    KSM_TRY(begin.reserve(env, int64_t(count) + 1));
    KSM_TRY(bounds.reserve(env, 2 * int64_t(n) + 1));
    double *lb = bounds.data();
    double *ub = lb + n;
    KSM_TRY(KSMgetdblattrarray(model, "LB", 0, n, lb));
    KSM_TRY(KSMgetdblattrarray(model, "UB", 0, n, ub));

    int32_t r = d->num_constrs;
    int32_t exists[RELAX_BLOCK_SLOTS];
    double xc[RELAX_BLOCK_SLOTS], yc[RELAX_BLOCK_SLOTS], zc[RELAX_BLOCK_SLOTS],
        rc[RELAX_BLOCK_SLOTS];
    for (int32_t j = 0; j < count; j++) {
        begin[j] = r;
        int32_t x = -1, y = -1;
        nlfunc_relax_rows(model, j, lb, ub, lb, ub, &x, &y, exists, xc, yc, zc, rc, work);
        for (int k = 0; k < RELAX_BLOCK_SLOTS; k++) {
            if (exists[k] == 0) continue;
            int32_t cols[3];
            double vals[3];
            int32_t len = 0;
            // A row switched off at the model's bounds enters the model as
            // -z <= 0, which every point with z = 0 satisfies (points that
            // do not come from the relaxation leave z at 0); the node
            // refresh writes the block's own form into the LP.
            if (zc[k] != 0.0) {
                KSM_TRY(add_relaxation_row(model, 0, cols, vals, zc[k], 0.0, nullptr));
                r++;
                continue;
            }
            if (xc[k] != 0.0) {
                cols[len] = x;
                vals[len++] = xc[k];
            }
            if (yc[k] != 0.0 && y != x) {
                cols[len] = y;
                vals[len++] = yc[k];
            }
            KSM_TRY(add_relaxation_row(model, len, cols, vals, zc[k], rc[k], nullptr));
            r++;
        }
        work_counter_charge(work, 24.0);
    }
    begin[count] = r;
    work_counter_charge(work, 2.0 * count);
    KSM_TRY(model_update_apply(model));
    RelaxationBlocks &done = model->data->relax_rows;
    env_free_clear(env, done.nlfunc_relax_begin);
    done.nlfunc_relax_begin = begin.release();
    done.nlfunc_relax_count = count;
    KSM_TRY(build_row_matrix(model));
    return model_rowwise_sort_entries(model, model->data->lin.vtype, work);
}
