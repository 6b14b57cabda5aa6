// The function constraints that the translation approximates, before any
// of them is translated: their bounds brought into [-FuncMaxVal,
// FuncMaxVal] and propagated through their functions, and the number of
// breakpoints all their approximations may have together, checked before
// any array is sized for them.
#include <algorithm>
#include <cmath>

#include "model/func_propagate.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/nl_model_data.h"
#include "presolve/genconstr/genconstr_pwl.h"
#include "presolve/genconstr/genconstr_translators.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double PI = 3.141592653589793;
// A result bound moves only when it tightens by more than this.
constexpr double Y_BOUND_STEP = 1e-6;
// The error allowance of a result bound when no piece error governs it.
constexpr double DEFAULT_ALLOWANCE = 0.001;

bool periodic_trig(int32_t type) {
    return type == GENCONSTR_SIN || type == GENCONSTR_COS || type == GENCONSTR_TAN;
}

// The width of the domain the approximation covers: one period for SIN,
// COS and TAN.
double domain_width(int32_t type, double lb, double ub) {
    double cap = 1e100;
    if (type == GENCONSTR_SIN || type == GENCONSTR_COS) cap = TWO_PI;
    if (type == GENCONSTR_TAN) cap = PI;
    return std::min(ub - lb, cap);
}

// How far a result bound is widened before it is applied: the error the
// approximation may make at that bound.
double error_allowance(const GenconTranslate *t, const GenConstr *gc, double bound) {
    if (gc->func_pieces == -1) return gc->func_piece_error;
    if (gc->func_pieces == -2) return gc->func_piece_error * std::max(1.0, std::fabs(bound));
    if (gc->func_pieces == 0 && t->settings.func_pieces < 0) return t->settings.func_piece_error;
    return DEFAULT_ALLOWANCE;
}

// The bounds of one approximated constraint before its breakpoints are
// placed: copies of the bounds of x and y, clamped into [-FuncMaxVal,
// FuncMaxVal], propagated through f; x takes the propagated bounds (so
// that a free x ends within +-FuncMaxVal or tighter), y takes them only
// where they tighten by more than Y_BOUND_STEP after widening by the error
// the approximation may make at that bound.  A box without a point of f
// is infeasibility, named by x.
void propagate_bounds(GenconTranslate *t, const GenConstr *gc) {
    PresolveModel *pm = t->pm;
    const double m = t->settings.func_max_val;
    const int32_t x = gc->xvar, y = gc->yvar;
    double xl = std::clamp(pm->col_lb[x], -m, m), xu = std::clamp(pm->col_ub[x], -m, m);
    double yl = std::clamp(pm->col_lb[y], -m, m), yu = std::clamp(pm->col_ub[y], -m, m);
    int empty = 0;
    func_constr_propagate(t->env, gc->type, gc->a, gc->ncoef, gc->poly, &xl, &xu, &yl, &yu,
                          &empty, 1, 1);
    if (empty != 0) {
        t->infeasible = 1;
        pm->infeas.col = x;
        return;
    }
    if (xl > pm->col_lb[x]) presolve_raise_lb(t, x, xl);
    if (t->infeasible == 0 && xu < pm->col_ub[x]) presolve_lower_ub(t, x, xu);
    if (t->infeasible != 0) return;
    if (yl > pm->col_lb[y] + Y_BOUND_STEP) {
        const double v = yl - error_allowance(t, gc, yl);
        if (v > pm->col_lb[y] + Y_BOUND_STEP) presolve_raise_lb(t, y, v);
    }
    if (t->infeasible == 0 && yu < pm->col_ub[y] - Y_BOUND_STEP) {
        const double v = yu + error_allowance(t, gc, yu);
        if (v < pm->col_ub[y] - Y_BOUND_STEP) presolve_lower_ub(t, y, v);
    }
}

bool approximated(const GenconTranslate *t, const GenConstr *gc) {
    return genconstr_is_function(gc->type) && gc->type <= GENCONSTR_LAST_PUBLIC &&
           !genconstr_stays_nonlinear(t->env, gc);
}

// Step 4.
int piece_budget(GenconTranslate *t) {
    const PresolveModel *pm = t->pm;
    const GenconSettings &s = t->settings;
    GenConstr *const *list = t->model->data->nl.gen_constrs;
    t->piece_length = s.func_piece_length;
    double total = 0.0, largest = 0.0, deferred_width = 0.0;
    bool deferred = false;
    for (int32_t g = 0; g < pm->gencon.count; g++) {
        const GenConstr *gc = list[g];
        if (!approximated(t, gc)) continue;
        if (gc->type == GENCONSTR_POLY && gc->ncoef <= 2) continue;
        const double w = domain_width(gc->type, pm->col_lb[gc->xvar], pm->col_ub[gc->xvar]);
        const int32_t own = gc->func_pieces;
        double estimate = 0.0;
        if (own < 0 || (own == 0 && s.func_pieces < 0)) {
            KSM_TRY(pwl_estimate_points_by_error(t, gc, &estimate));
        } else if (own == 1) {
            estimate = gencon_length_estimate(gc->type, w, gc->func_piece_length, 0,
                                              gc->func_piece_ratio, gc->ncoef);
        } else if (own >= 2) {
            estimate = gencon_length_estimate(gc->type, w, 0.0, own, gc->func_piece_ratio,
                                              gc->ncoef);
        } else if (s.func_pieces == 1) {
            estimate = gencon_length_estimate(gc->type, w, s.func_piece_length, 0,
                                              s.func_piece_ratio, gc->ncoef);
        } else {
            deferred = true;
            deferred_width += w;
            continue;
        }
        total += estimate;
        largest = std::max(largest, estimate);
    }
    if (deferred) {
        // The pieces of the parameter spread over the deferred domains by
        // their widths.
        t->piece_length = std::max(1e-5, deferred_width / double(s.func_pieces));
        for (int32_t g = 0; g < pm->gencon.count; g++) {
            const GenConstr *gc = list[g];
            if (!approximated(t, gc) || gc->func_pieces != 0) continue;
            if (gc->type == GENCONSTR_POLY && gc->ncoef <= 2) continue;
            const double w = domain_width(gc->type, pm->col_lb[gc->xvar], pm->col_ub[gc->xvar]);
            const double estimate = gencon_length_estimate(gc->type, w, t->piece_length, 0,
                                                           s.func_piece_ratio, gc->ncoef);
            total += estimate;
            largest = std::max(largest, estimate);
        }
    }
    KSM_TRY(gencon_check_piece_budget(t->env, total));
    t->max_points = int64_t(largest);
    return 0;
}

}  // namespace

double gencon_length_estimate(int32_t type, double w, double length, int32_t pieces,
                              double ratio, int32_t ncoef) {
    const double base = pieces >= 2 ? double(pieces) : std::floor(w / length);
    double extra = 4.0;
    if (ratio >= 0.0) {
        if (periodic_trig(type)) extra = 6.0;
        if (type == GENCONSTR_POLY) extra = double(ncoef) + 1.0;
    }
    return base + extra;
}

int gencon_check_piece_budget(Env *env, double total) {
    // A NaN total (an undefined quotient) is refused as well.
    if (total <= double(PIECE_LIMIT)) return 0;
    log_printf(env, "Error: exceeding piece limit %d for function PWL tanslation\n",
               int(PIECE_LIMIT));
    set_env_error(env, ERR_INVALID_ARGUMENT, 1, "GC function PWL translation");
    return ERR_INVALID_ARGUMENT;
}

int gencon_function_prepass(GenconTranslate *t) {
    const PresolveModel *pm = t->pm;
    GenConstr *const *list = t->model->data->nl.gen_constrs;
    int32_t counted = 0;
    for (int32_t g = 0; g < pm->gencon.count && t->infeasible == 0; g++) {
        const GenConstr *gc = list[g];
        if (!approximated(t, gc)) continue;
        propagate_bounds(t, gc);
        counted++;
    }
    if (t->infeasible != 0 || counted == 0) return 0;
    return piece_budget(t);
}
