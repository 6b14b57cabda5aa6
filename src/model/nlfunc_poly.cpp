// Closed-form analysis of the polynomials of POLY function constraints (see
// nlfunc_poly.h).
#include "model/nlfunc_poly.h"

#include <algorithm>
#include <cmath>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "model/nlfunc_curvature.h"
#include "model/polynomial.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double NO_POINT = 1e101;
constexpr double HUGE_VALUE = 1e100;
constexpr double INFINITE_BOUND = 1e30;
// A coefficient at most this large in magnitude counts as zero; so do
// second and third derivatives in the kind of a stationary point, roots
// this close to each other are one, and the cubic's discriminant is tested
// against it.
constexpr double COEF_ZERO = 1e-10;
// Discriminants of quadratics within this of zero give a double root.
constexpr double DISC_ZERO = 1e-13;
// Stationary points this far outside the interval still count for its range.
constexpr double RANGE_SLACK = 1e-7;
// Second derivatives within this of zero count as zero: what a quadratic
// term the analysis counts as zero contributes anywhere.  Cubic and quartic
// terms it drops bend p by more on a wide interval and are then counted.
constexpr double SECOND_ZERO = 2.0 * COEF_ZERO;

bool nonzero(double c) { return std::fabs(c) > COEF_ZERO; }

// The part of degree at most 4: c[k] is the coefficient of x^k.
struct LowPart {
    double c[5];
};

LowPart low_part(const PolyRecord *poly) {
    LowPart low{};
    for (int k = 0; k < 5 && k < poly->n; k++) low.c[k] = poly->coefs[poly->n - 1 - k];
    return low;
}

// The coefficients the analysis works with: leading ones that count as
// zero are dropped one after another, the first one kept is used as it is.
LowPart analysed_part(const LowPart &raw) {
    LowPart used = raw;
    for (int k = 4; k >= 2 && !nonzero(used.c[k]); k--) used.c[k] = 0.0;
    return used;
}

// The most the terms of degree 2 to 4 that the analysis dropped add to the
// magnitude of the second derivative over [lower, upper].
double dropped_second_bound(const LowPart &raw, const LowPart &used, double lower, double upper) {
    const double m = std::max(std::fabs(lower), std::fabs(upper));
    double bound = 0.0;
    for (int k = 2; k <= 4; k++) {
        const double c = raw.c[k] - used.c[k];
        if (c != 0.0) bound += k * (k - 1) * std::fabs(c) * std::pow(m, k - 2);
    }
    return bound;
}

// The class of the whole second derivative 12 c4 x^2 + 6 c3 x + 2 c2 over
// [lower, upper], from its least and greatest values (at the ends or at the
// vertex); nonconvex when they are not numbers (an unbounded end).
int32_t second_derivative_class(const LowPart &p, double lower, double upper) {
    const double a = 12.0 * p.c[4], b = 6.0 * p.c[3], c = 2.0 * p.c[2];
    const double at_lower = (a * lower + b) * lower + c, at_upper = (a * upper + b) * upper + c;
    double lo = std::min(at_lower, at_upper), hi = std::max(at_lower, at_upper);
    if (a != 0.0) {
        const double vertex = -b / (2.0 * a);
        if (vertex > lower && vertex < upper) {
            const double at_vertex = c - b * b / (4.0 * a);
            lo = std::min(lo, at_vertex);
            hi = std::max(hi, at_vertex);
        }
    }
    if (std::isnan(lo) || std::isnan(hi)) return CURV_NONCONVEX;
    if (lo >= -SECOND_ZERO && hi <= SECOND_ZERO) return CURV_LINEAR;
    if (lo >= -SECOND_ZERO) return CURV_CONVEX;
    if (hi <= SECOND_ZERO) return CURV_CONCAVE;
    return CURV_NONCONVEX;
}

double value_of(const LowPart &p, double x) {
    return (((p.c[4] * x + p.c[3]) * x + p.c[2]) * x + p.c[1]) * x + p.c[0];
}
double second_of(const LowPart &p, double x) {
    return (12.0 * p.c[4] * x + 6.0 * p.c[3]) * x + 2.0 * p.c[2];
}
int32_t curvature_of_sign(double second) { return second < 0.0 ? CURV_CONCAVE : CURV_CONVEX; }

// Roots of a x^2 + b x + c (a nonzero), ascending; a discriminant within
// DISC_ZERO of 0 gives the double root once.
int quadratic_roots(double a, double b, double c, double *roots) {
    const double disc = b * b - 4.0 * a * c;
    if (disc > DISC_ZERO) {
        // The root of larger magnitude first, the other from the product
        // of the roots: no cancellation when a is small beside b.
        const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
        roots[0] = q / a;
        roots[1] = c / q;
        if (roots[0] > roots[1]) std::swap(roots[0], roots[1]);
        return 2;
    }
    if (disc >= -DISC_ZERO) {
        roots[0] = -b / (2.0 * a);
        return 1;
    }
    return 0;
}

// Inserts r into the ascending roots[0 .. count - 1] unless a root lies
// within COEF_ZERO of it.
int insert_root(double *roots, int count, double r) {
    for (int i = 0; i < count; i++)
        if (std::fabs(roots[i] - r) <= COEF_ZERO) return count;
    int i = count;
    while (i > 0 && roots[i - 1] > r) {
        roots[i] = roots[i - 1];
        i--;
    }
    roots[i] = r;
    return count + 1;
}

// The prepared arrays before they are stored.
struct Analysis {
    int32_t stationary_count;
    double stationary_x[3];
    double stationary_value[3];
    int32_t stationary_kind[3];
    int32_t inflection_count;
    double inflection_x[2];
    int32_t piece_curvature[3];
    double bitangent_x[2];
};

void find_inflections(const LowPart &p, Analysis *out, WorkCounter *work) {
    const double c4 = p.c[4], c3 = p.c[3], c2 = p.c[2];
    work_counter_charge(work, 5);
    out->inflection_count = 0;
    out->piece_curvature[0] = CURV_LINEAR;
    if (nonzero(c4)) {
        work_counter_charge(work, 2);
        const double d = 36.0 * c3 * c3 - 96.0 * c4 * c2;
        if (d > DISC_ZERO) {
            const double s = std::sqrt(d);
            double z1 = (s - 6.0 * c3) / (24.0 * c4), z2 = -(s + 6.0 * c3) / (24.0 * c4);
            if (z1 > z2) std::swap(z1, z2);
            out->inflection_count = 2;
            out->inflection_x[0] = z1;
            out->inflection_x[1] = z2;
            out->piece_curvature[0] = curvature_of_sign(second_of(p, z1 - 1.0));
            out->piece_curvature[1] = curvature_of_sign(second_of(p, 0.5 * (z1 + z2)));
            out->piece_curvature[2] = curvature_of_sign(second_of(p, z2 + 1.0));
        } else if (d >= -DISC_ZERO) {
            const double z = -6.0 * c3 / (24.0 * c4);
            out->inflection_count = 1;
            out->inflection_x[0] = z;
            out->piece_curvature[0] = curvature_of_sign(second_of(p, z - 1.0));
            out->piece_curvature[1] = curvature_of_sign(second_of(p, z + 1.0));
        } else if (2.0 * c2 < -COEF_ZERO) {
            out->piece_curvature[0] = CURV_CONCAVE;
        } else if (2.0 * c2 > COEF_ZERO) {
            out->piece_curvature[0] = CURV_CONVEX;
        } else {
            out->piece_curvature[0] = curvature_of_sign(second_of(p, 1.0));
        }
    } else if (nonzero(c3)) {
        work_counter_charge(work, 2);
        const double z = -2.0 * c2 / (6.0 * c3);
        out->inflection_count = 1;
        out->inflection_x[0] = z;
        out->piece_curvature[0] = curvature_of_sign(second_of(p, z - 1.0));
        out->piece_curvature[1] = curvature_of_sign(second_of(p, z + 1.0));
    } else if (nonzero(c2)) {
        out->piece_curvature[0] = c2 < 0.0 ? CURV_CONCAVE : CURV_CONVEX;
    }
    out->bitangent_x[0] = out->bitangent_x[1] = NO_POINT;
    if (out->inflection_count == 2) {
        // p minus the bitangent line is c4 (x^2 + beta x + gamma)^2.
        work_counter_charge(work, 2);
        const double beta = c3 / (2.0 * c4);
        const double gamma = c2 / (2.0 * c4) - c3 * c3 / (8.0 * c4 * c4);
        const double delta = beta * beta - 4.0 * gamma;
        if (delta > DISC_ZERO) {
            const double s = std::sqrt(delta);
            out->bitangent_x[0] = (-beta - s) / 2.0;
            out->bitangent_x[1] = (-beta + s) / 2.0;
        } else if (delta >= -DISC_ZERO) {
            out->bitangent_x[0] = -beta / 2.0;
        }
    }
}

void find_stationary_points(const LowPart &p, Analysis *out, WorkCounter *work) {
    const double c4 = p.c[4], c3 = p.c[3], c2 = p.c[2], c1 = p.c[1], c0 = p.c[0];
    work_counter_charge(work, 9);
    int count = 0;
    double *x = out->stationary_x;
    if (nonzero(c4)) {
        cubic_roots(4.0 * c4, 3.0 * c3, 2.0 * c2, c1, &count, x, work);
        for (int i = 0; i < count; i++) {
            const double second = second_of(p, x[i]);
            int32_t kind;
            if (second > COEF_ZERO) {
                kind = -1;
            } else if (second < -COEF_ZERO) {
                kind = 1;
            } else {
                const double third = 24.0 * c4 * x[i] + 6.0 * c3;
                kind = std::fabs(third) > COEF_ZERO ? 0 : 24.0 * c4 > COEF_ZERO ? -1 : 1;
            }
            out->stationary_kind[i] = kind;
            out->stationary_value[i] = value_of(p, x[i]);
        }
        work_counter_charge(work, 13.0 * count + 4);
    } else if (nonzero(c3)) {
        const double delta = 4.0 * c2 * c2 - 12.0 * c3 * c1;
        if (delta > DISC_ZERO) {
            const double s = std::sqrt(delta);
            x[0] = (s - 2.0 * c2) / (6.0 * c3);
            x[1] = -(s + 2.0 * c2) / (6.0 * c3);
            if (x[0] > x[1]) std::swap(x[0], x[1]);
            count = 2;
        } else if (delta >= -DISC_ZERO) {
            x[0] = -2.0 * c2 / (6.0 * c3);
            count = 1;
        }
        for (int i = 0; i < count; i++) {
            const double second = 6.0 * c3 * x[i] + 2.0 * c2;
            out->stationary_kind[i] = second > COEF_ZERO ? -1 : second < -COEF_ZERO ? 1 : 0;
            out->stationary_value[i] = ((c3 * x[i] + c2) * x[i] + c1) * x[i] + c0;
        }
    } else if (nonzero(c2)) {
        work_counter_charge(work, 5);
        x[0] = -c1 / (2.0 * c2);
        out->stationary_kind[0] = c2 <= 0.0 ? 1 : -1;
        out->stationary_value[0] = (c2 * x[0] + c1) * x[0] + c0;
        count = 1;
    }
    out->stationary_count = count;
}

template <typename T>
bool store_array(Env *env, T **to, const T *from, int32_t count) {
    if (count < 1) return true;
    *to = static_cast<T *>(env_malloc(env, sizeof(T) * size_t(count)));
    if (*to == nullptr) return false;
    std::copy(from, from + count, *to);
    return true;
}

// The range of c x^k over [lower, upper] added into [*lo, *hi]; false when
// it reaches 1e30 in magnitude on the side that would widen the range.
bool add_monomial_range(double c, int k, double lower, double upper, double *lo, double *hi) {
    const double a = c * std::pow(lower, k), b = c * std::pow(upper, k);
    if (a < -INFINITE_BOUND || b > INFINITE_BOUND) return false;
    if (k % 2 == 1) {
        if (c > 0.0) {
            *lo += a;
            *hi += b;
        } else {
            *lo += b;
            *hi += a;
        }
    } else if (lower < 0.0 && upper > 0.0) {
        if (c <= 0.0)
            *lo += std::min(a, b);
        else
            *hi += std::max(a, b);
    } else {
        *lo += std::min(a, b);
        *hi += std::max(a, b);
    }
    return true;
}

}  // namespace

void cubic_roots(double a, double b, double c, double d, int *count, double *roots,
                 WorkCounter *work) {
    *count = 0;
    if (a == 0.0) {
        // The equation of lower degree.
        if (b != 0.0)
            *count = quadratic_roots(b, c, d, roots);
        else if (c != 0.0)
            roots[(*count)++] = -d / c;
        return;
    }
    if (std::fabs(d) <= DISC_ZERO) {
        // x (a x^2 + b x + c) = 0.
        work_counter_charge(work, 2);
        const int k = quadratic_roots(a, b, c, roots);
        work_counter_charge(work, 2.0 * k);
        *count = insert_root(roots, k, 0.0);
        return;
    }
    const double shift = b / (3.0 * a);
    const double p = (3.0 * a * c - b * b) / (3.0 * a * a);
    const double q = (2.0 * b * b * b - 9.0 * a * b * c + 27.0 * a * a * d) / (27.0 * a * a * a);
    const double delta = q * q / 4.0 + p * p * p / 27.0;
    if (delta > COEF_ZERO) {
        work_counter_charge(work, 6);
        const double s = std::sqrt(delta);
        roots[0] = std::cbrt(-q / 2.0 + s) + std::cbrt(-q / 2.0 - s) - shift;
        *count = 1;
    } else if (delta >= -COEF_ZERO) {
        work_counter_charge(work, 2);
        if (std::fabs(q) > COEF_ZERO && std::fabs(p) > COEF_ZERO) {
            roots[0] = 3.0 * q / p - shift;
            roots[1] = -3.0 * q / (2.0 * p) - shift;
            if (roots[0] > roots[1]) std::swap(roots[0], roots[1]);
            *count = 2;
        } else {
            roots[0] = -shift;
            *count = 1;
        }
    } else {
        work_counter_charge(work, 15);
        const double m = 2.0 * std::sqrt(-p / 3.0);
        const double arg = (3.0 * q / (2.0 * p)) * std::sqrt(-3.0 / p);
        const double theta = std::acos(std::clamp(arg, -1.0, 1.0)) / 3.0;
        for (int k = 0; k < 3; k++) roots[k] = m * std::cos(theta - 2.0 * PI * k / 3.0) - shift;
        std::sort(roots, roots + 3);
        *count = 3;
    }
}

int poly_prepare(Env *env, PolyRecord *poly, WorkCounter *work) {
    if (poly == nullptr || poly->n < 3) return 0;
    poly_prepared_clear(env, poly);
    // The pieces' curvature is that of the analysed coefficients, without
    // the leading ones counted as zero, like everything else stored.
    const LowPart p = analysed_part(low_part(poly));
    Analysis an{};
    find_inflections(p, &an, work);
    find_stationary_points(p, &an, work);
    const bool ok =
        store_array(env, &poly->stationary_x, an.stationary_x, an.stationary_count) &&
        store_array(env, &poly->stationary_value, an.stationary_value, an.stationary_count) &&
        store_array(env, &poly->stationary_kind, an.stationary_kind, an.stationary_count) &&
        store_array(env, &poly->inflection_x, an.inflection_x, an.inflection_count) &&
        store_array(env, &poly->piece_curvature, an.piece_curvature, an.inflection_count + 1);
    if (!ok) {
        poly_prepared_clear(env, poly);
        return ERR_OUT_OF_MEMORY;
    }
    poly->stationary_count = an.stationary_count;
    poly->inflection_count = an.inflection_count;
    poly->bitangent_x[0] = an.bitangent_x[0];
    poly->bitangent_x[1] = an.bitangent_x[1];
    return 0;
}

int nlfunc_list_prepare_polys(Env *env, NLFuncConstrList *list, WorkCounter *work) {
    if (list == nullptr) return 0;
    for (int32_t i = 0; i < list->len; i++) {
        work_counter_charge(work, 1);
        KSM_TRY(poly_prepare(env, nlfunc_poly(list->items[i]), work));
    }
    return 0;
}

int nlfunc_prepare_polys(Model *model, WorkCounter *work) {
    if (model == nullptr || model->data == nullptr) return 0;
    return nlfunc_list_prepare_polys(model->env, model->data->nl.nlfunc, work);
}

void poly_get_analysis(const PolyRecord *poly, int32_t *stationary_count,
                       const double **stationary_x, const double **stationary_value,
                       const int32_t **stationary_kind, int32_t *inflection_count,
                       const double **inflection_x, const int32_t **piece_curvature,
                       const double **bitangent_x) {
    if (stationary_count != nullptr) *stationary_count = poly->stationary_count;
    if (stationary_x != nullptr) *stationary_x = poly->stationary_x;
    if (stationary_value != nullptr) *stationary_value = poly->stationary_value;
    if (stationary_kind != nullptr) *stationary_kind = poly->stationary_kind;
    if (inflection_count != nullptr) *inflection_count = poly->inflection_count;
    if (inflection_x != nullptr) *inflection_x = poly->inflection_x;
    if (piece_curvature != nullptr) *piece_curvature = poly->piece_curvature;
    if (bitangent_x != nullptr) *bitangent_x = poly->bitangent_x;
}

void poly_special_points(const PolyRecord *poly, int32_t *count, const double **points) {
    const bool prepared = poly != nullptr && poly->inflection_count > 0;
    *count = prepared ? poly->inflection_count : 0;
    *points = prepared ? poly->inflection_x : nullptr;
}

int32_t poly_curvature_over_interval(const PolyRecord *poly, double lower, double upper,
                                     int32_t *code, int low_part_only, WorkCounter *work) {
    if (poly == nullptr) return *code = CURV_NONCONVEX;
    if (poly->n < 3) return *code = CURV_LINEAR;
    if (poly->n >= 6 && !low_part_only) return *code = CURV_NONCONVEX;
    if (poly->inflection_count >= 0) {
        // Leading coefficients the analysis counted as zero: where they may
        // bend p against the class of the pieces, the whole second
        // derivative decides.
        const LowPart raw = low_part(poly);
        if (dropped_second_bound(raw, analysed_part(raw), lower, upper) > SECOND_ZERO) {
            work_counter_charge(work, 3);
            return *code = second_derivative_class(raw, lower, upper);
        }
    }
    const int32_t *pc = poly->piece_curvature;
    const double *z = poly->inflection_x;
    switch (poly->inflection_count) {
    case 0: work_counter_charge(work, 1); return *code = pc[0];
    case 1:
        work_counter_charge(work, 2);
        if (upper <= z[0]) return *code = pc[0];
        if (lower >= z[0]) return *code = pc[1];
        return *code = CURV_NONCONVEX;
    case 2:
        work_counter_charge(work, 3);
        if (upper <= z[0]) return *code = pc[0];
        if (lower >= z[1]) return *code = pc[2];
        if (z[0] <= lower && upper <= z[1]) return *code = pc[1];
        return *code = CURV_NONCONVEX;
    default: return *code = CURV_NONCONVEX;
    }
}

void poly_range(const PolyRecord *poly, double *y_lo, double *y_hi, double lower, double upper,
                WorkCounter *work) {
    if (poly == nullptr || poly->stationary_count < 0) return;
    const LowPart raw = low_part(poly);
    const LowPart p = analysed_part(raw);
    double lo = HUGE_VALUE, hi = -HUGE_VALUE;
    for (int32_t i = 0; i < poly->stationary_count; i++) {
        work_counter_charge(work, 3);
        const double x = poly->stationary_x[i];
        if (x < lower - RANGE_SLACK || x > upper + RANGE_SLACK) continue;
        if (poly->stationary_kind[i] == -1) lo = std::min(lo, poly->stationary_value[i]);
        if (poly->stationary_kind[i] == 1) hi = std::max(hi, poly->stationary_value[i]);
    }
    work_counter_charge(work, 4.0 * std::min(poly->n, 5));
    const double at_lower = value_of(p, lower), at_upper = value_of(p, upper);
    lo = std::min({lo, at_lower, at_upper});
    hi = std::max({hi, at_lower, at_upper});
    bool usable = lo >= -INFINITE_BOUND && hi <= INFINITE_BOUND;
    // The terms the analysis left out: those of degree 5 and more, highest
    // first, and leading low ones it counted as zero.
    for (int32_t k = poly->n - 1; k >= 2 && usable; k--) {
        const double c = k >= 5 ? poly->coefs[poly->n - 1 - k] : raw.c[k] - p.c[k];
        if (c == 0.0) continue;
        work_counter_charge(work, 1);
        usable = add_monomial_range(c, k, lower, upper, &lo, &hi);
    }
    if (!usable || std::isnan(lo) || std::isnan(hi)) return;
    *y_lo = std::max(*y_lo, lo);
    *y_hi = std::min(*y_hi, hi);
}

void poly_tighten_bounds(const PolyRecord *poly, double *y_lb, double *y_ub, double *x_lb,
                         double *x_ub, WorkCounter *work) {
    poly_range(poly, y_lb, y_ub, *x_lb, *x_ub, work);
}

int poly_tangent_point(double e, double lo, double hi, double c4, double c3, double c2, double *t,
                       WorkCounter *work) {
    // p4(t) + p4'(t)(e - t) - p4(e) = -(t - e)^2 (3 c4 t^2 + (2 c3 + 2 c4 e) t
    // + c2 + c3 e + c4 e^2): the anchor is a double root, and the other
    // roots are those of the quadratic factor, found without the loss of
    // accuracy that solving the whole quartic suffers at a double root.  A
    // small c4 is kept: far from 0 it moves the tangent point by any amount.
    work_counter_charge(work, 10);
    const double a = 3.0 * c4;
    const double b = 2.0 * c3 + 2.0 * c4 * e;
    const double c = c2 + c3 * e + c4 * e * e;
    double found[2];
    int k = 0;
    if (a != 0.0)
        k = quadratic_roots(a, b, c, found);
    else if (b != 0.0)
        found[k++] = -c / b;
    double roots[3] = {e};
    int count = 1;
    for (int i = 0; i < k; i++) count = insert_root(roots, count, found[i]);
    work_counter_charge(work, 2.0 * count);
    for (int i = 0; i < count; i++) {
        if (roots[i] > lo && roots[i] < hi) {
            *t = roots[i];
            break;
        }
    }
    return count;
}
