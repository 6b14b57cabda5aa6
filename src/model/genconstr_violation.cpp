// Violations of general and nonlinear constraints (see genconstr_violation.h).
#include "model/genconstr_violation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nlfunc_checks.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/univariate.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

constexpr double UNKNOWN = GENCONSTR_VIOLATION_UNKNOWN;
// The value of an expression that is not a number.
constexpr double NOT_FINITE_VIOLATION = 1e100;
// A 0-norm counts the operands larger than this in magnitude.
constexpr double NORM0_ZERO_TOL = 1e-5;
// Breakpoints of a PWL function closer than this form a jump.
constexpr double PWL_JUMP_TOL = 1e-6;

bool unknown(double v) { return v == UNKNOWN; }

// The measure a value forces on the constraint that uses it: 1e101 when it
// is not available, 1e100 when it is not a number (every comparison with it
// is false, so it would drop out of a max or a norm, turn an indicator off
// or give a measure the maximum skips), else 0: the value can be used.
double forced_measure(double v) {
    if (unknown(v)) return UNKNOWN;
    if (std::isnan(v)) return NOT_FINITE_VIOLATION;
    return 0.0;
}

// MAX, MIN, AND, OR: |y - the extreme of start and the operands|.
double extreme_violation(const GenConstr *gc, const double *x, double start, bool is_max) {
    const double y = x[gc->resvar];
    if (const double f = forced_measure(y); f != 0.0) return f;
    double v = start;
    for (int32_t k = 0; k < gc->nvars; k++) {
        const double xk = x[gc->vars[k]];
        if (const double f = forced_measure(xk); f != 0.0) return f;
        v = is_max ? std::max(v, xk) : std::min(v, xk);
    }
    return std::fabs(y - v);
}

double norm_violation(const GenConstr *gc, const double *x) {
    const double y = x[gc->resvar];
    if (const double f = forced_measure(y); f != 0.0) return f;
    double n = 0.0;
    for (int32_t k = 0; k < gc->nvars; k++) {
        const double xk = x[gc->vars[k]];
        if (const double f = forced_measure(xk); f != 0.0) return f;
        const double a = std::fabs(xk);
        if (gc->which == 0.0)
            n += a > NORM0_ZERO_TOL ? 1.0 : 0.0;
        else if (gc->which == 1.0)
            n += a;
        else if (gc->which == 2.0)
            n += xk * xk;
        else
            n = std::max(n, a);
    }
    if (gc->which == 2.0) n = std::sqrt(n);
    return std::fabs(y - n);
}

double indicator_violation(const GenConstr *gc, const double *x) {
    const double b = x[gc->binvar];
    if (const double f = forced_measure(b); f != 0.0) return f;
    if ((b > 0.5) != (gc->binval == 1)) return 0.0;
    double g = -gc->rhs;
    for (int32_t k = 0; k < gc->nvars; k++) {
        const double xk = x[gc->vars[k]];
        if (const double f = forced_measure(xk); f != 0.0) return f;
        g += gc->coefs[k] * xk;
    }
    if (gc->sense == '<') return std::max(g, 0.0);
    if (gc->sense == '>') return std::max(-g, 0.0);
    return std::fabs(g);
}

// The value at e of the line through breakpoints i and j of a PWL function.
double pwl_line(const GenConstr *gc, int32_t i, int32_t j, double e) {
    const double *X = gc->xpts, *Y = gc->ypts;
    return Y[i] + (Y[j] - Y[i]) * (e - X[i]) / (X[j] - X[i]);
}

// The distance of y from the function on the outer piece through
// breakpoints i < j (extended beyond the points), or from the nearer of
// both values when the piece is a jump.
double pwl_outer_distance(const GenConstr *gc, int32_t i, int32_t j, double e, double y) {
    const double *X = gc->xpts, *Y = gc->ypts;
    if (X[j] - X[i] > PWL_JUMP_TOL) return std::fabs(pwl_line(gc, i, j, e) - y);
    return std::min(std::fabs(Y[i] - y), std::fabs(Y[j] - y));
}

// The distance of y from the PWL function at e, where e lies on the piece
// from breakpoint k-1 to k (0 < k < n); at a jump every value of the jump
// counts.
double pwl_inner_distance(const GenConstr *gc, int32_t k, double e, double y) {
    const int32_t n = gc->npts;
    const double *X = gc->xpts, *Y = gc->ypts;
    double m;
    if (X[k] - X[k - 1] > PWL_JUMP_TOL) {
        m = std::fabs(pwl_line(gc, k - 1, k, e) - y);
        if (k >= 2 && e - X[k - 2] < PWL_JUMP_TOL) {
            m = std::min(m, std::fabs(Y[k - 2] - y));
            if (k >= 3 && e - X[k - 3] < PWL_JUMP_TOL) m = std::min(m, std::fabs(Y[k - 3] - y));
        } else if (k + 1 < n && X[k + 1] - e < PWL_JUMP_TOL) {
            m = std::min(m, std::fabs(Y[k + 1] - y));
            if (k + 2 < n && X[k + 2] - e < PWL_JUMP_TOL) m = std::min(m, std::fabs(Y[k + 2] - y));
        }
        return m;
    }
    m = std::min(std::fabs(Y[k - 1] - y), std::fabs(Y[k] - y));
    if (k >= 2 && e - X[k - 2] < PWL_JUMP_TOL)
        m = std::min(m, std::fabs(Y[k - 2] - y));
    else if (k + 1 < n && X[k + 1] - e < PWL_JUMP_TOL)
        m = std::min(m, std::fabs(Y[k + 1] - y));
    return m;
}

// The distance of the argument outside its bounds plus the distance of y
// from the function at the argument brought into them.
double pwl_violation(const GenConstr *gc, const double *x, const double *lb, const double *ub) {
    const double u = x[gc->xvar], y = x[gc->yvar];
    if (unknown(u) || unknown(y)) return UNKNOWN;
    if (std::isnan(u) || std::isnan(y)) return NOT_FINITE_VIOLATION;
    const double lo = lb[gc->xvar], hi = ub[gc->xvar];
    double e = u, d = 0.0;
    if (u < lo) e = lo, d = lo - u;
    if (u > hi) e = hi, d = u - hi;
    const int32_t n = gc->npts;
    const double *X = gc->xpts;
    // A single point is a constant function.
    if (n < 2) return d + std::fabs(gc->ypts[0] - y);
    int32_t k = 0;
    while (k < n && !(X[k] > e)) k++;
    if (k == 0) return d + pwl_outer_distance(gc, 0, 1, e, y);
    if (k == n) return d + pwl_outer_distance(gc, n - 2, n - 1, e, y);
    return d + pwl_inner_distance(gc, k, e, y);
}

// NL: |y - the expression's value at x|; 1e101 when y or the value is not
// available, 1e100 when either is not a number.  0 or 10001 for the
// evaluation scratch.
int nl_genconstr_violation(Env *env, const GenConstr *gc, const double *x, double *viol) {
    const double y = x[gc->resvar];
    if (unknown(y)) {
        *viol = UNKNOWN;
        return 0;
    }
    EnvArray<double> stack;
    EnvArray<int32_t> counts;
    KSM_TRY(stack.reserve(env, std::max(gc->nnodes, 1)));
    KSM_TRY(counts.reserve(env, std::max(gc->nnodes, 1)));
    // The expression's columns were checked when it was added and follow
    // every renumbering, so x covers them.
    double value = NL_VALUE_UNKNOWN;
    nl_expr_eval_scratch(gc->nnodes, gc->opcode, gc->data, gc->parent, x, INT32_MAX, &value,
                         stack.data(), counts.data());
    if (value == NL_VALUE_UNKNOWN)
        *viol = UNKNOWN;
    else if (std::isnan(value) || std::isnan(y))
        *viol = NOT_FINITE_VIOLATION;
    else
        *viol = std::fabs(y - value);
    return 0;
}

}  // namespace

int genconstr_violation(Env *env, const GenConstr *gc, const double *x, const double *lb,
                        const double *ub, double *viol) {
    *viol = 0.0;
    switch (gc->type) {
    case GENCONSTR_MAX: *viol = extreme_violation(gc, x, gc->constant, true); return 0;
    case GENCONSTR_MIN: *viol = extreme_violation(gc, x, gc->constant, false); return 0;
    case GENCONSTR_ABS: {
        const double y = x[gc->resvar], a = x[gc->argvar];
        const double f = std::max(forced_measure(y), forced_measure(a));
        *viol = f != 0.0 ? f : std::fabs(y - std::fabs(a));
        return 0;
    }
    case GENCONSTR_AND: *viol = extreme_violation(gc, x, 1.0, false); return 0;
    case GENCONSTR_OR: *viol = extreme_violation(gc, x, 0.0, true); return 0;
    case GENCONSTR_NORM: *viol = norm_violation(gc, x); return 0;
    case GENCONSTR_INDICATOR: *viol = indicator_violation(gc, x); return 0;
    case GENCONSTR_PWL: *viol = pwl_violation(gc, x, lb, ub); return 0;
    case GENCONSTR_NL: return nl_genconstr_violation(env, gc, x, viol);
    default: break;
    }
    if (genconstr_is_function(gc->type) && gc->type <= GENCONSTR_LAST_PUBLIC) {
        const double u = x[gc->xvar], y = x[gc->yvar];
        if (unknown(u) || unknown(y)) {
            *viol = UNKNOWN;
            return 0;
        }
        const double v = func_constr_violation(u, y, gc->type, '=', gc->a, gc->ncoef, gc->poly);
        // A value that is not a number cannot pass.
        *viol = std::isfinite(v) ? v : NOT_FINITE_VIOLATION;
    }
    return 0;
}

int genconstr_max_violation(Model *model, const double *x, double *max, int *index) {
    *max = 0.0;
    if (index != nullptr) *index = -1;
    const ModelData *d = model->data;
    if (d == nullptr || d->nl.gen_constrs == nullptr) return 0;
    for (int32_t i = 0; i < d->num_gen_constrs; i++) {
        double v = 0.0;
        KSM_TRY(genconstr_violation(model->env, d->nl.gen_constrs[i], x, d->lin.lb, d->lin.ub,
                                    &v));
        if (v == UNKNOWN || !(v > *max)) continue;
        *max = v;
        if (index != nullptr) *index = i;
    }
    return 0;
}

int model_nonlinear_violation(Model *original, const double *x_orig, double *worst,
                              int32_t *measured) {
    *worst = 0.0;
    *measured = 0;
    const ModelData *d = original->data;
    if (d == nullptr) return 0;
    if (d->num_nl_constrs > 0) {
        int at = -1;
        double v = 0.0;
        KSM_TRY(nlconstrs_max_violation(original, x_orig, &v, &at));
        *worst = std::fmax(*worst, v);
        *measured += d->num_nl_constrs;
    }
    for (int32_t i = 0; i < d->num_gen_constrs && d->nl.gen_constrs != nullptr; i++) {
        const GenConstr *gc = d->nl.gen_constrs[i];
        if (!genconstr_stays_nonlinear(original->env, gc)) continue;
        double v = 0.0;
        KSM_TRY(genconstr_violation(original->env, gc, x_orig, d->lin.lb, d->lin.ub, &v));
        if (v != GENCONSTR_VIOLATION_UNKNOWN) *worst = std::fmax(*worst, v);
        (*measured)++;
    }
    if (d->num_nlfunc > 0) {
        int32_t at = -1;
        double v = 0.0;
        KSM_TRY(nlfuncs_max_violation(original, x_orig, &v, &at));
        *worst = std::fmax(*worst, v);
        *measured += d->num_nlfunc;
    }
    return 0;
}
