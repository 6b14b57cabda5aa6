// Residuals, violations and branching points of function constraints (see
// nlfunc_checks.h).
#include "model/nlfunc_checks.h"

#include <algorithm>
#include <cmath>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/func_propagate.h"
#include "model/nl_eval.h"
#include "model/nlfunc.h"
#include "model/nlfunc_poly.h"
#include "model/univariate.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// Doubles as a marker and is compared with ==, so it must stay distinct from HUGE_VALUE, which
// stands for a real but unlimited amount. It is also the larger of the two, so a maximum has to
// exclude it explicitly.
constexpr double UNKNOWN = 1e101;
constexpr double HUGE_VALUE = 1e100;
constexpr double DOMAIN_TOL = 1e-10;
constexpr double ROOT_DOMAIN_TOL = 1e-6;
constexpr double EXPONENT_TOL = 1e-10;
// Breakpoints of functions whose slope only flattens or steepens lie where
// the slope reaches these.
constexpr double STEEP_SLOPE = 1e6;
constexpr double FLAT_SLOPE = 1e-6;
// ln(1e6), and ln(4e6) / 2: where the slopes of the logistic function and
// of tanh fall to about 1e-6.
constexpr double LOGISTIC_BREAK = 13.815508557961275;
constexpr double TANH_BREAK = 7.600902209572072;
// Branching values from this magnitude on are kept; breakpoints are
// searched within it.
constexpr double BRANCH_RANGE = 1e6;
// A breakpoint is taken only when it leaves this share of the interval.
constexpr double BRANCH_MARGIN = 0.05;
// Absolute floor next to the 5% share: for an interval of width 0 the share is 0 as well, and this
// alone keeps the value from moving.
constexpr double BRANCH_MIN_ROOM = 1e-10;

// A flat view of an item's parameters. coefs is borrowed through nlfunc_get and is not released
// here.
struct Function {
    int32_t type;
    double a;
    int32_t n;
    const double *coefs;
};

Function function_of(const NLFuncConstr *item) {
    Function f{};
    nlfunc_get(item, &f.type, nullptr, nullptr, nullptr, &f.a, &f.n, &f.coefs);
    return f;
}

// The tolerance inside floor lets an exponent just below an integer count as that integer:
// 2.99999999999 floors to 3 and leaves about -1e-11, while 2.5 leaves 0.5 and fails.
bool integral(double a) { return a - std::floor(a + EXPONENT_TOL) <= EXPONENT_TOL; }

// The breakpoint of a positive integral power (or SIGNPOW) with p the
// abscissa at which its slope reaches 1e6: on the side of 0 that x lies
// on, p or -p, else 0.
double odd_or_even_power_break(double p, double x, int s) {
    if (s > 0) return x > 0.0 ? p : 0.0;
    return x < 0.0 ? -p : 0.0;
}

// Solves |m x^(m-1)| = T for x, giving (T/|m|)^(1/(m-1)), where T is the steep or the flat slope
// depending on the direction.
double pow_break(double m, double x, int s) {
    // Exponents 0 and 1 give a linear function, so x itself is returned. This has to come first
    // because 1/(m-1) divides by zero at m = 1.
    if (std::fabs(m) <= EXPONENT_TOL || std::fabs(m - 1.0) <= EXPONENT_TOL) return x;
    const double e = 1.0 / (m - 1.0);
    // For m = 2 the slope 2x reaches 1e6 at p = 500000; for m = 3 p is about 577.
    if (m > 0.0 && integral(m))
        return odd_or_even_power_break(std::pow(STEEP_SLOPE / m, e), x, s);
    // From here to m = 0 the exponent is fractional and x is taken as nonnegative. Above 1 the
    // slope grows with x, so the upward search meets the steep limit; below 1 it falls with x and
    // the two limits trade places.
    if (m >= 1.0) return std::pow((s > 0 ? STEEP_SLOPE : FLAT_SLOPE) / m, e);
    if (m > 0.0) return std::pow((s > 0 ? FLAT_SLOPE : STEEP_SLOPE) / m, e);
    // Negative exponents have a pole at 0, with q2 near it and q1 far out. For m = -1, q2 = 0.001
    // and q1 = 1000: a positive x gets 0.001 below and 1000 above, a negative x gets -1000 below
    // and -0.001 above.
    const double q1 = std::pow(-FLAT_SLOPE / m, e), q2 = std::pow(-STEEP_SLOPE / m, e);
    if (s > 0) return x >= 0.0 ? q1 : -q2;
    return x >= 0.0 ? q2 : -q1;
}

// The point pi/2 + k pi nearest x in direction s.
double cos_break(double x, int s) {
    // Works in units of pi. The offsets miss 0.5 by 1e-10 so that an x within rounding of a
    // breakpoint counts as lying on it: x = 0 gives -pi/2 and pi/2, while x = pi/2 gives pi/2 in
    // both directions.
    const double k = x / PI;
    if (s < 0) return std::floor(k - 0.4999999999) * PI + 0.5 * PI;
    return std::ceil(k - 0.5000000001) * PI + 0.5 * PI;
}

// The result may lie behind x or be NaN; nlfunc_breakpoint settles both cases.
double raw_breakpoint(const NLFuncConstr *item, double x, int s, WorkCounter *work) {
    const Function f = function_of(item);
    const double none = s * HUGE_VALUE;
    switch (f.type) {
    case GENCONSTR_POLY: {
        int32_t count = 0;
        const double *points = nullptr;
        poly_special_points(nlfunc_poly(item), &count, &points);
        double r = none;
        int32_t passed = 0;
        // Both scans rely on the points being in ascending order. A point equal to x is passed
        // over, so the result is strictly beyond x, and the work charged is the number of points
        // passed.
        if (s > 0) {
            while (passed < count && points[passed] <= x) passed++;
            if (passed < count) r = points[passed];
        } else {
            while (passed < count && points[count - 1 - passed] >= x) passed++;
            if (passed < count) r = points[count - 1 - passed];
        }
        work_counter_charge(work, passed);
        return r;
    }
    case GENCONSTR_EXP: return std::log(s > 0 ? STEEP_SLOPE : FLAT_SLOPE);
    case GENCONSTR_EXPA: {
        // Base 1 is constant, and its logarithm 0 would be divided by below.
        if (f.a == 1.0) return none;
        const double c = 1.0 / std::log(f.a);
        // Solves a^x ln(a) = t. Below base 1 the slope is negative, so t is negative too and t * c
        // stays positive for the logarithm. For a = 0.5 going up, t * c is about 1.44e-6 and x
        // about 19.4.
        const double t = f.a > 1.0 ? (s > 0 ? STEEP_SLOPE : FLAT_SLOPE)
                                   : (s > 0 ? -FLAT_SLOPE : -STEEP_SLOPE);
        return std::log(t * c) * c;
    }
    // The slope 1/x equals T at 1/T, and the two limits are reciprocals, so the constants look
    // swapped: the slope falls to 1e-6 at x = 1e6, the value of STEEP_SLOPE.
    case GENCONSTR_LOG: return s > 0 ? STEEP_SLOPE : FLAT_SLOPE;
    case GENCONSTR_LOGA: {
        // The same swap as for GENCONSTR_LOG, divided by ln(a); base 10 going up gives about
        // 434294. Below base 1 ln(a) is negative, and the negative t brings x back above 0.
        const double t = f.a >= 1.0 ? (s > 0 ? STEEP_SLOPE : FLAT_SLOPE)
                                    : (s > 0 ? -STEEP_SLOPE : -FLAT_SLOPE);
        return t / std::log(f.a);
    }
    case GENCONSTR_POW: return pow_break(f.a, x, s);
    case GENCONSTR_SIN: {
        // Sine changes curvature at the multiples of pi. The 1e-10 makes an x within rounding of
        // one count as on it.
        const double k = x / PI;
        return (s < 0 ? std::floor(k + 1e-10) : std::ceil(k - 1e-10)) * PI;
    }
    case GENCONSTR_COS: return cos_break(x, s);
    case GENCONSTR_TAN: {
        // The multiples of pi/2: the nearest pole or the multiple of pi
        // between x and it.
        const double o = cos_break(x, s);
        // Going up from x = 1 the pole pi/2 is next, since 0 is already behind; from x = -1 the
        // multiple 0 comes before that pole and is returned.
        if (s > 0) return o - 0.5 * PI < x ? o : o - 0.5 * PI;
        return o + 0.5 * PI > x ? o : o + 0.5 * PI;
    }
    case GENCONSTR_LOGISTIC:
    case GENCONSTR_TANH: {
        // Moving toward the centre stops at the inflection 0; moving away from it stops where the
        // curve has flattened. For the logistic function x = -3 going up gives 0 and x = 3 going
        // up gives about 13.8.
        if (s > 0 ? x < 0.0 : x > 0.0) return 0.0;
        return s * (f.type == GENCONSTR_LOGISTIC ? LOGISTIC_BREAK : TANH_BREAK);
    }
    case GENCONSTR_SIGNPOW:
        if (std::fabs(f.a - 1.0) <= EXPONENT_TOL) return x;
        return odd_or_even_power_break(std::pow(STEEP_SLOPE / f.a, 1.0 / (f.a - 1.0)), x, s);
    default: return none;
    }
}

}  // namespace

int nlfunc_domain_ok(const NLFuncConstr *item, double x) {
    const Function f = function_of(item);
    switch (f.type) {
    case GENCONSTR_LOG:
    case GENCONSTR_LOGA: return x > -DOMAIN_TOL;
    case GENCONSTR_POW:
        // Integral powers accept negative arguments, so they must be settled before the sign
        // tests: a = 2 accepts x = -3, a = 0.5 rejects it.
        if (integral(f.a)) return 1;
        return f.a < 0.0 ? x >= -DOMAIN_TOL : x >= -ROOT_DOMAIN_TOL;
    // Tests the exponent, not x: an item with a below 1 fails at every point.
    case GENCONSTR_SIGNPOW: return f.a >= 1.0;
    default: return 1;
    }
}

// Signed and blind to the item's sense. The domain is tested first so that f is not evaluated
// outside it.
double nlfunc_residual(const NLFuncConstr *item, double y, double x) {
    if (!nlfunc_domain_ok(item, x)) return HUGE_VALUE;
    const Function f = function_of(item);
    return univariate_value(x, f.type, f.a, f.n, f.coefs) - y;
}

int nlfuncs_residuals(const Model *model, const double *point, double *residual,
                      WorkCounter *work) {
    const NLFuncConstrList *list = model->data->nl.nlfunc;
    // A missing list counts as empty, and the smaller of the two counts bounds the loop.
    const int32_t count = list != nullptr ? std::min(model->data->num_nlfunc, list->len) : 0;
    for (int32_t i = 0; i < count; i++) {
        const NLFuncConstr *item = list->items[i];
        work_counter_charge(work, 4);
        const double y = point[nlfunc_resvar(item)];
        if (!nlfunc_is_nl(item)) {
            residual[i] = nlfunc_residual(item, y, point[nlfunc_argvar(item)]);
            continue;
        }
        double v = UNKNOWN;
        // A failed evaluation ends the loop, so the entries from this item on remain unwritten.
        KSM_TRY(nl_expr_value(model->env, nlfunc_expr(item), point, &v));
        residual[i] = v == UNKNOWN || y == UNKNOWN ? UNKNOWN : v - y;
    }
    return 0;
}

// Unlike the residual, a broken domain gives 1e101 here, and nlfuncs_max_violation passes over
// such an item.
double nlfunc_violation(const NLFuncConstr *item, const double *point) {
    if (nlfunc_is_nl(item)) return UNKNOWN;
    const double y = point[nlfunc_resvar(item)], x = point[nlfunc_argvar(item)];
    if (y == UNKNOWN || x == UNKNOWN || !nlfunc_domain_ok(item, x)) return UNKNOWN;
    const Function f = function_of(item);
    return func_constr_violation(x, y, f.type, nlfunc_sense(item), f.a, f.n, f.coefs);
}

int nlfunc_nl_violation(Env *env, const NLFuncConstr *item, const double *point,
                        double *violation) {
    if (!nlfunc_is_nl(item)) return ERR_INVALID_ARGUMENT;
    double v = UNKNOWN;
    KSM_TRY(nl_expr_value(env, nlfunc_expr(item), point, &v));
    const double y = point[nlfunc_resvar(item)];
    // The markers are tested before any subtraction, which would turn 1e101 into an ordinary
    // number. NaN needs its own branch because it would fail the comparison in
    // nlfuncs_max_violation and drop out of the maximum.
    if (v == UNKNOWN || y == UNKNOWN) {
        *violation = UNKNOWN;
    } else if (std::isnan(v)) {
        *violation = HUGE_VALUE;
    } else {
        // With y = 3 and v = 5, d is -2: '<' gives 0, while '>' and '=' give 2.
        const double d = y - v;
        const char sense = nlfunc_sense(item);
        *violation = sense == '<' ? std::max(d, 0.0) : sense == '=' ? std::fabs(d)
                                                                    : std::max(-d, 0.0);
    }
    return 0;
}

int nlfuncs_max_violation(const Model *model, const double *point, double *max, int32_t *index) {
    *max = 0.0;
    if (index != nullptr) *index = -1;
    const NLFuncConstrList *list = model->data->nl.nlfunc;
    const int32_t count = list != nullptr ? std::min(model->data->num_nlfunc, list->len) : 0;
    for (int32_t i = 0; i < count; i++) {
        const NLFuncConstr *item = list->items[i];
        double v;
        if (nlfunc_is_nl(item))
            KSM_TRY(nlfunc_nl_violation(model->env, item, point, &v));
        else
            v = nlfunc_violation(item, point);
        // Without the first test 1e101 would beat every real violation, 1e100 included.
        if (v != UNKNOWN && v > *max) {
            *max = v;
            if (index != nullptr) *index = i;
        }
    }
    return 0;
}

double nlfunc_breakpoint(const NLFuncConstr *item, double x, int direction, WorkCounter *work) {
    const int s = direction < 0 ? -1 : 1;
    const double r = raw_breakpoint(item, x, s, work);
    // A base or exponent outside the function's range gives no breakpoint.
    if (std::isnan(r)) return s * HUGE_VALUE;
    // A breakpoint behind x is pulled back to x: for GENCONSTR_EXP at x = 20 going up, ln(1e6) is
    // about 13.8 and the result is 20. The NaN test must come first, as std::max and std::min
    // would hand NaN on.
    return s > 0 ? std::max(r, x) : std::min(r, x);
}

double nlfunc_branch_point(const Model *model, double lower, double upper, int32_t j,
                           double *value, WorkCounter *work) {
    const double v = *value;
    if (std::fabs(v) >= BRANCH_RANGE) return std::fabs(v);
    // e and d bracket v from below and above. They start at the bounds, cut to 1e6 in magnitude,
    // and each function can only draw them closer.
    double e = std::max(lower, -BRANCH_RANGE), d = std::min(upper, BRANCH_RANGE);
    const ModelData *data = model->data;
    const NonlinearParts &nl = data->nl;
    if (data->num_nlfunc > 0 && nl.nlfunc_arg_beg != nullptr && nl.nlfunc_arg_list != nullptr &&
        j >= 0 && j < data->num_vars) {
        // nlfunc_arg_beg[j] to nlfunc_arg_beg[j + 1] delimits the slice of nlfunc_arg_list holding
        // the items with argument j.
        for (int32_t p = nl.nlfunc_arg_beg[j]; p < nl.nlfunc_arg_beg[j + 1]; p++) {
            const NLFuncConstr *item = nl.nlfunc->items[nl.nlfunc_arg_list[p]];
            work_counter_charge(work, 2);
            e = std::max(e, nlfunc_breakpoint(item, v, -1, work));
            d = std::min(d, nlfunc_breakpoint(item, v, 1, work));
        }
    }
    const double w = upper - lower;
    double r;
    // Ties go to the upper side. With a sine, bounds [0, 10] and v = 4, e = pi is nearer than 2
    // pi, and the room is 3.14 - 0 - 0.5 = 2.64, so v moves to pi. With lower = 3 the room is
    // about -0.21 and v is kept.
    if (d - v <= v - e) {
        r = upper - d - BRANCH_MARGIN * w;
        if (r >= BRANCH_MIN_ROOM) *value = d;
    } else {
        r = e - lower - BRANCH_MARGIN * w;
        if (r >= BRANCH_MIN_ROOM) *value = e;
    }
    return r;
}

namespace {

constexpr double INFINITE_BOUND = 1e30;
constexpr double FIXED_WIDTH = 1e-10;

// The range [m, M] of f over [xl, xu] by the propagation of y = f(x) with
// y free (and the polynomial's own range); false when no point of the
// argument interval lies in the function's domain.
bool function_range(Env *env, const NLFuncConstr *item, double xl, double xu, double *m,
                    double *M, WorkCounter *work) {
    const Function f = function_of(item);
    double yl = -INFINITE_BOUND, yu = INFINITE_BOUND;
    int infeasible = 0;
    // xl and xu are by-value copies, so tightening them here does not reach the caller.
    func_constr_propagate(env, f.type, f.a, f.n, f.coefs, &xl, &xu, &yl, &yu, &infeasible, 1, 1);
    if (infeasible) return false;
    if (f.type == GENCONSTR_POLY) poly_tighten_bounds(nlfunc_poly(item), &yl, &yu, &xl, &xu, work);
    *m = yl;
    *M = yu;
    return true;
}

}  // namespace

double nlfunc_violation_combined(const NLFuncConstr *item, const double *point) {
    if (nlfunc_is_nl(item)) return UNKNOWN;
    const double y = point[nlfunc_resvar(item)], x = point[nlfunc_argvar(item)];
    if (y == UNKNOWN || x == UNKNOWN || !nlfunc_domain_ok(item, x)) return UNKNOWN;
    const Function f = function_of(item);
    return func_constr_violation_combined(x, y, f.type, nlfunc_sense(item), f.a, f.n, f.coefs);
}

int nlfunc_implied_by_bounds(Env *env, const NLFuncConstr *item, const double *lb,
                             const double *ub, WorkCounter *work) {
    work_counter_charge(work, 4);
    if (nlfunc_is_nl(item)) return 0;
    const int32_t y = nlfunc_resvar(item), x = nlfunc_argvar(item);
    const double tol = env->pv.FeasibilityTol;
    const char sense = nlfunc_sense(item);
    double m, M;
    // A practically fixed argument is evaluated at its midpoint, which gives one value for both
    // ends of the range.
    if (ub[x] - lb[x] <= FIXED_WIDTH) {
        const Function f = function_of(item);
        m = M = univariate_value(0.5 * (lb[x] + ub[x]), f.type, f.a, f.n, f.coefs);
    } else if (!function_range(env, item, lb[x], ub[x], &m, &M, work)) {
        // With no argument in the domain nothing can violate the relation; the reversed range
        // makes both tests below succeed for ordinary bounds.
        m = HUGE_VALUE;
        M = -HUGE_VALUE;
    } else {
        // Widened from 1e30 to 1e100 so that an infinite bound of y does not cancel against an
        // infinite end of the range: -1e30 - (-1e30) = 0 would pass the test.
        if (m <= -INFINITE_BOUND) m = -HUGE_VALUE;
        if (M >= INFINITE_BOUND) M = HUGE_VALUE;
    }
    const bool below = ub[y] - m <= tol;   // y <= f(x) everywhere
    const bool above = lb[y] - M >= -tol;  // y >= f(x) everywhere
    if (sense == '<') return below;
    if (sense == '>') return above;
    // Equality needs both, hence a range of f no wider than twice the tolerance.
    return below && above;
}

int nlfunc_bounds_consistent(Env *env, const NLFuncConstr *item, const double *lb,
                             const double *ub, WorkCounter *work) {
    work_counter_charge(work, 4);
    if (nlfunc_is_nl(item)) return 1;
    const int32_t y = nlfunc_resvar(item), x = nlfunc_argvar(item);
    // As in the propagation, the side of y that the relation leaves open
    // does not meet f.
    const char sense = nlfunc_sense(item);
    double xl = lb[x], xu = ub[x];
    // For y >= f(x) with y in [5, 10] and f in [0, 3], keeping the lower bound 5 would report a
    // conflict although each such y satisfies the relation.
    double yl = sense == '>' ? -INFINITE_BOUND : lb[y];
    double yu = sense == '<' ? INFINITE_BOUND : ub[y];
    const Function f = function_of(item);
    int infeasible = 0;
    func_constr_propagate(env, f.type, f.a, f.n, f.coefs, &xl, &xu, &yl, &yu, &infeasible, 1, 1);
    return !infeasible;
}

void nlfunc_clamp_value(const Model *model, double lower, double upper, int32_t j,
                        double *value, WorkCounter *work) {
    // Collects the intersection of the domain boxes. *value is changed only after the loop, so
    // each box is computed from the incoming value, and the bounds are applied last and win: -2
    // with box [0, 1e30] and bounds [-5, -1] becomes 0, then -1.
    double lo = -INFINITE_BOUND, hi = INFINITE_BOUND;
    const ModelData *data = model->data;
    const NonlinearParts &nl = data->nl;
    if (data->num_nlfunc > 0 && nl.nlfunc_arg_beg != nullptr && nl.nlfunc_arg_list != nullptr &&
        j >= 0 && j < data->num_vars) {
        for (int32_t p = nl.nlfunc_arg_beg[j]; p < nl.nlfunc_arg_beg[j + 1]; p++) {
            const Function f = function_of(nl.nlfunc->items[nl.nlfunc_arg_list[p]]);
            work_counter_charge(work, 3);
            double box_lo = -INFINITE_BOUND, box_hi = INFINITE_BOUND;
            univariate_domain_box(f.type, f.a, *value, &box_lo, &box_hi);
            lo = std::max(lo, box_lo);
            hi = std::min(hi, box_hi);
        }
    }
    *value = std::min(std::max(std::min(std::max(*value, lo), hi), lower), upper);
}
