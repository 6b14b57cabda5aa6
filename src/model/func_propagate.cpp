// Bound propagation of univariate function constraints (see
// func_propagate.h).
#include "model/func_propagate.h"

#include <algorithm>
#include <cmath>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "model/nlfunc_poly.h"
#include "model/univariate.h"
#include "model/univariate_range.h"
#include "runtime/env.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double INF_BOUND = 1e30;
// A pair this narrow is fixed; a fixed pair is widened by as much before
// it is evaluated or inverted.
constexpr double FIXED_WIDTH = 1e-10;
// A pair that has become this narrow is widened again, so that rounding
// of the range cannot cut the graph.
constexpr double NEARLY_FIXED_WIDTH = 2e-10;
// Two evaluations or inverses at the ends of a fixed pair agree within
// this; the copies of fixed pairs are clamped with it.
constexpr double AGREEMENT_TOL = 1e-6;

bool is_odd(double m) { return std::fmod(std::fabs(m), 2.0) == 1.0; }

double midpoint(double l, double u) { return 0.5 * (l + u); }

// The clamping after the range step (y_pair) or the preimage step on its
// pair, the other pair being the one it was computed from: false when the
// pair is empty (*infeasible set).  A pair crossed within tol becomes its
// midpoint; a pair that has become nearly fixed while the other one is not
// is widened and clamped into the domain again, so that rounding cannot cut
// the graph; otherwise a fixed pair becomes its midpoint.
bool settle_pair(int32_t type, double tol, double a, bool y_pair, double *xl, double *xu,
                 double *yl, double *yu, int *infeasible) {
    double *lo = y_pair ? yl : xl, *hi = y_pair ? yu : xu;
    const double other_width = y_pair ? *xu - *xl : *yu - *yl;
    *lo = std::max(*lo, -INF_BOUND);
    *hi = std::min(*hi, INF_BOUND);
    if (*hi - *lo < -tol) {
        *infeasible = 1;
        return false;
    }
    if (*lo > *hi) *lo = *hi = midpoint(*lo, *hi);
    if (other_width > FIXED_WIDTH && *hi - *lo <= NEARLY_FIXED_WIDTH) {
        *lo -= FIXED_WIDTH;
        *hi += FIXED_WIDTH;
        func_domain_clamp(type, tol, a, xl, xu, yl, yu, infeasible);
        return *infeasible == 0;
    }
    if (*hi - *lo <= FIXED_WIDTH) *lo = *hi = midpoint(*lo, *hi);
    return true;
}

bool finite_value(double v) { return std::isfinite(v); }

bool determined(double u, double v) {
    return u != UNIVARIATE_NONE && v != UNIVARIATE_NONE && !std::isnan(u) && !std::isnan(v) &&
           std::fabs(v - u) <= AGREEMENT_TOL;
}

// Rounds the bounds of an integral column inwards.
void round_integral(char vtype, double int_tol, double feas_tol, double *lb, double *ub,
                    int *infeasible) {
    if (!model_type_integral(vtype)) return;
    *lb = std::ceil(*lb - int_tol);
    *ub = std::floor(*ub + int_tol);
    if (*ub - *lb < -feas_tol) *infeasible = 1;
}

}  // namespace

double interval_intersect_tol(double new_lower, double new_upper, double *lower, double *upper,
                              double tol, int *infeasible) {
    if (new_lower - *upper > tol || new_upper - *lower < -tol) {
        *infeasible = 1;
        return new_lower;
    }
    const double l = std::max(new_lower, *lower), u = std::min(new_upper, *upper);
    if (l > u) {
        *lower = *upper = midpoint(l, u);
    } else {
        *lower = l;
        *upper = u;
    }
    return l;
}

void func_domain_check(int32_t type, double tol, double a, double *x_lb, double *x_ub,
                       double *y_lb, double *y_ub, int *infeasible) {
    bool out = false;
    const double m = std::floor(a + 0.5);
    switch (type) {
    case GENCONSTR_EXP:
    case GENCONSTR_EXPA: out = *y_ub < -tol; break;
    case GENCONSTR_LOG:
    case GENCONSTR_LOGA: out = *x_ub < -tol; break;
    case GENCONSTR_POW:
        if (!exponent_is_integral(a))
            out = *x_ub < -tol || *y_ub < -tol;
        else if (std::fmod(m, 2.0) == 0.0)
            out = *y_ub < -tol;
        else if (m > 0.0)
            out = (*x_lb >= 0.0 && *y_ub < -tol) || (*x_ub <= 0.0 && *y_lb > tol);
        break;
    case GENCONSTR_SIGNPOW:
        out = (*x_lb >= 0.0 && *y_ub < -tol) || (*x_ub <= 0.0 && *y_lb > tol);
        break;
    case GENCONSTR_SIN:
        // sin x = cos(x - pi/2): the range routines see COS.
        if (*x_lb > -INF_BOUND) *x_lb -= 0.5 * PI;
        if (*x_ub < INF_BOUND) *x_ub -= 0.5 * PI;
        out = *y_lb - 1.0 > tol || *y_ub + 1.0 < -tol;
        break;
    case GENCONSTR_COS:
    case GENCONSTR_TANH: out = *y_lb - 1.0 > tol || *y_ub + 1.0 < -tol; break;
    case GENCONSTR_LOGISTIC: out = *y_lb - 1.0 > tol || *y_ub < -tol; break;
    default: break;
    }
    if (out) *infeasible = 1;
    func_domain_clamp(type, tol, a, x_lb, x_ub, y_lb, y_ub, infeasible);
}

void func_domain_clamp(int32_t type, double tol, double a, double *x_lb, double *x_ub,
                       double *y_lb, double *y_ub, int *infeasible) {
    switch (type) {
    case GENCONSTR_EXP:
    case GENCONSTR_EXPA: *y_lb = std::max(*y_lb, 0.0); break;
    case GENCONSTR_LOG:
    case GENCONSTR_LOGA: *x_lb = std::max(*x_lb, 1e-10); break;
    case GENCONSTR_POW: {
        if (!exponent_is_integral(a)) {
            if (a > 0.0) {
                *x_lb = std::max(*x_lb, 0.0);
                *y_lb = std::max(*y_lb, 0.0);
            } else {
                *x_lb = std::max(*x_lb, 1e-10);
                *y_lb = std::max(*y_lb, exponent_is_integral(1.0 / a) ? 0.0 : 1e-10);
            }
            break;
        }
        const double m = std::floor(a + 0.5);
        if (!is_odd(m)) {
            *y_lb = std::max(*y_lb, 0.0);
        } else if (*x_lb >= 0.0) {
            *y_lb = std::max(*y_lb, 0.0);
        } else if (*x_ub <= 0.0) {
            *y_ub = std::min(*y_ub, 0.0);
        }
        // A negative power is not defined at 0.
        if (a < 0.0) {
            if (*x_ub <= 0.0) *x_ub = std::min(*x_ub, -1e-10);
            if (*x_lb >= 0.0) *x_lb = std::max(*x_lb, 1e-10);
        }
        break;
    }
    case GENCONSTR_SIN:
    case GENCONSTR_COS:
    case GENCONSTR_TANH:
        *y_lb = std::clamp(*y_lb, -1.0, 1.0);
        *y_ub = std::clamp(*y_ub, -1.0, 1.0);
        break;
    case GENCONSTR_LOGISTIC:
        *y_lb = std::clamp(*y_lb, 0.0, 1.0);
        *y_ub = std::clamp(*y_ub, 0.0, 1.0);
        break;
    default: break;
    }
    if (*x_ub - *x_lb < -tol) *infeasible = 1;
    if (*y_ub - *y_lb < -tol) *infeasible = 1;
    if (*y_lb > *y_ub) *y_ub = *y_lb;
    if (*x_lb > *x_ub) *x_ub = *x_lb;
}

void func_constr_propagate(const Env *env, int32_t type, double a, int32_t n, const double *p,
                           double *x_lb, double *x_ub, double *y_lb, double *y_ub,
                           int *infeasible, int tighten_y, int tighten_x) {
    const double tol = env->pv.FeasibilityTol;
    const double XL = *x_lb, XU = *x_ub, YL = *y_lb, YU = *y_ub;
    if (XU - XL < -tol || YU - YL < -tol) {
        *infeasible = 1;
        return;
    }
    if (*infeasible != 0) return;
    double xl = XL, xu = XU, yl = YL, yu = YU;
    const double xm = midpoint(XL, XU);
    bool x_settled = false, y_settled = false;

    // A fixed argument: f at both ends of the slightly widened pair.
    double cxl = XL, cxu = XU, cyl = YL, cyu = YU;
    bool value_determined = false;
    const bool x_fixed = XU - XL <= FIXED_WIDTH, y_fixed = YU - YL <= FIXED_WIDTH;
    if (x_fixed) {
        cxl = XL - FIXED_WIDTH;
        cxu = XU + FIXED_WIDTH;
        int ignored = 0;
        func_domain_clamp(type, AGREEMENT_TOL, a, &cxl, &cxu, &cyl, &cyu, &ignored);
        const double d = univariate_value(cxl, type, a, n, p);
        const double e = univariate_value(cxu, type, a, n, p);
        if (!finite_value(d) || !finite_value(e)) return;
        value_determined = determined(d, e);
        if (!y_fixed && value_determined) {
            xl = xu = xm;
            x_settled = true;
        }
    }
    // A fixed result: the inverse at both ends of the widened pair.
    if (y_fixed) {
        cyl -= FIXED_WIDTH;
        cyu += FIXED_WIDTH;
        int ignored = 0;
        func_domain_clamp(type, AGREEMENT_TOL, a, &cxl, &cxu, &cyl, &cyu, &ignored);
        const double m1 = univariate_inverse(cxl, cyl, type, a);
        const double m2 = univariate_inverse(cxu, cyu, type, a);
        if (!finite_value(m1) || !finite_value(m2)) return;
        const bool inverse_determined = determined(m1, m2);
        const double ym = midpoint(YL, YU);
        if (value_determined) {
            xl = xu = xm;
            if (inverse_determined) {
                *x_lb = *x_ub = xm;
                *y_lb = *y_ub = ym;
                if (func_constr_violation(xm, ym, type, '=', a, n, p) > tol) *infeasible = 1;
                return;
            }
            x_settled = true;
        } else if (inverse_determined) {
            yl = yu = ym;
            y_settled = true;
        }
    }

    func_domain_check(type, tol, a, &xl, &xu, &yl, &yu, infeasible);
    if (*infeasible != 0) return;

    const bool range_step = tighten_y != 0 && !y_settled;
    if (range_step) {
        func_forward_range(type, a, n, p, xl, xu, &yl, &yu);
        if (!settle_pair(type, tol, a, true, &xl, &xu, &yl, &yu, infeasible))
            return;
    }
    const bool preimage_step = tighten_x != 0 && !x_settled;
    if (preimage_step) {
        func_backward_range(type, tol, a, &xl, &xu, yl, yu);
        if (!settle_pair(type, tol, a, false, &xl, &xu, &yl, &yu, infeasible))
            return;
    }
    if (type == GENCONSTR_SIN) {
        if (xl > -INF_BOUND) xl += 0.5 * PI;
        if (xu < INF_BOUND) xu += 0.5 * PI;
    }
    if (range_step) interval_intersect_tol(yl, yu, y_lb, y_ub, tol, infeasible);
    if (preimage_step) interval_intersect_tol(xl, xu, x_lb, x_ub, tol, infeasible);
}

void nlfunc_propagate(const Env *env, const NLFuncConstr *item, const char *vtypes,
                      double *y_lb, double *y_ub, double *x_lb, double *x_ub, int *infeasible,
                      WorkCounter *work) {
    *infeasible = 0;
    if (item->type == GENCONSTR_NL) return;
    double a = 0.0;
    int32_t n = 0;
    const double *p = nullptr;
    nlfunc_get(item, nullptr, nullptr, nullptr, nullptr, &a, &n, &p);
    // y <= f(x) bounds f(x) from below by y's lower bound and y from above
    // by the largest value of f; y >= f(x) the other way round.  The side
    // of y that the relation leaves open is opened for the propagation of
    // y = f(x) and keeps the caller's bound afterwards.
    const char sense = item->sense;
    double yl = sense == '>' ? -INF_BOUND : *y_lb;
    double yu = sense == '<' ? INF_BOUND : *y_ub;
    func_constr_propagate(env, item->type, a, n, p, x_lb, x_ub, &yl, &yu, infeasible, 1, 1);
    // The polynomial's own range, over the propagated argument interval.
    if (*infeasible == 0 && item->type == GENCONSTR_POLY)
        poly_tighten_bounds(nlfunc_poly(item), &yl, &yu, x_lb, x_ub, work);
    if (sense != '>') *y_ub = std::min(*y_ub, yu);
    if (sense != '<') *y_lb = std::max(*y_lb, yl);
    const double int_tol = env->pv.IntFeasTol, feas_tol = env->pv.FeasibilityTol;
    if (*y_ub - *y_lb < -feas_tol) *infeasible = 1;
    if (vtypes != nullptr) {
        round_integral(vtypes[item->resvar], int_tol, feas_tol, y_lb, y_ub, infeasible);
        round_integral(vtypes[item->argvar], int_tol, feas_tol, x_lb, x_ub, infeasible);
    }
}
