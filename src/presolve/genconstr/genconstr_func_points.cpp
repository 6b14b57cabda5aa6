// Where the breakpoints of the PWL approximation of a function constraint
// go: split points of the functions (curvature changes and poles), the
// fixed-spacing placements and the error-bounded placement (see
// genconstr_pwl.h).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/genconstr_store.h"
#include "model/univariate.h"
#include "presolve/genconstr/genconstr_pwl.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "runtime/work.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// Split points closer than this to an end or to each other are none.
constexpr double SPLIT_TOL = 1e-6;
// A pole is approached to this distance; passing it moves twice as far.
constexpr double POLE_GAP = 4.99e-7;
constexpr double POLE_PASS = 9.98e-7;
// Points placed between two progress lines and stop tests.
constexpr int64_t PROGRESS_POINTS = 10000;
// Work charged per value or derivative of f, so that the time and work
// limits of the stop test see a long placement.
constexpr double EVAL_WORK = 40.0;
// Steps of one bracket search at most (each halves or doubles a bracket
// of at most 2e6 down to 1e-6).
constexpr int SEARCH_STEPS = 200;

struct Fn {
    int32_t type;
    double a;
    int32_t n;
    const double *p;
    // Values and derivatives computed so far, for the work charge.
    mutable double evals = 0.0;

    double f(double x) const {
        evals += 1.0;
        return univariate_value(x, type, a, n, p);
    }
    double d1(double x) const {
        evals += 1.0;
        return univariate_deriv1(x, type, a, n, p);
    }
    double d2(double x) const {
        evals += 1.0;
        return univariate_deriv2(x, type, a, n, p);
    }
    // Convex just after x.
    bool convex_after(double x) const { return d2(x + SPLIT_TOL) >= 0.0; }
    double next(double x, double b, int *kind) const {
        return univariate_next_breakpoint(type, n, p, a, x, b, kind);
    }
};

// The breakpoints placed so far: written while there is room, counted
// always.
struct PointSink {
    double *xs;
    double *ys;
    int64_t capacity;
    int64_t count;

    void put(double x, double y) {
        if (xs != nullptr && count < capacity) {
            xs[count] = x;
            ys[count] = y;
        }
        count++;
    }
};

bool odd_multiple(double m) {
    return std::fabs(std::fmod(m, 2.0)) == 1.0;
}

// The value of a breakpoint of the tangent construction from f there and
// the tangent values of the steps before and after it (has_next false at
// the end of a region): below f in a convex region at ratio 0, f at 1.
double tangent_blend(bool convex, double ratio, double fx, double t_prev, bool has_next,
                     double t_next) {
    double lower, upper;
    if (convex) {
        lower = has_next ? std::min(t_prev, t_next) : t_prev;
        upper = fx;
    } else {
        lower = fx;
        upper = has_next ? std::max(t_prev, t_next) : t_prev;
    }
    return lower + ratio * (upper - lower);
}

// Interpolated points from `from` toward `to` at the spacing len (at least
// the two ends); laid out backwards when to < from.  The count alone when
// the sink has no room left.
int64_t spaced_count(double from, double to, double len) {
    const double span = std::fabs(to - from);
    double n = std::floor(span / len);
    if (!(n < 1e18)) n = 1e18;
    int64_t k = int64_t(n);
    if (span - 2e-6 > double(k) * len) k++;
    return std::max<int64_t>(k, 1) + 1;
}

void put_spaced(const Fn &fn, double from, double to, double len, PointSink *out) {
    const int64_t points = spaced_count(from, to, len);
    const double dir = to >= from ? 1.0 : -1.0;
    if (out->xs == nullptr || out->count + points > out->capacity) {
        out->count += points;
        return;
    }
    for (int64_t k = 0; k + 1 < points; k++) {
        const double x = from + dir * double(k) * len;
        out->put(x, fn.f(x));
    }
    out->put(to, fn.f(to));
}

// Reverses points first .. count - 1 of the sink (when they were written).
void reverse_tail(PointSink *out, int64_t first) {
    if (out->xs == nullptr || out->count > out->capacity) return;
    std::reverse(out->xs + first, out->xs + out->count);
    std::reverse(out->ys + first, out->ys + out->count);
}

}  // namespace

double univariate_next_breakpoint(int32_t type, int32_t n, const double *p, double a, double x,
                                  double b, int *kind) {
    double r = b;
    int k = SPLIT_NONE;
    switch (type) {
        case GENCONSTR_POLY:
            if (n == 4) {
                // The inflection of c0 x^3 + c1 x^2 + ...
                if (p[0] != 0.0) {
                    const double s = -p[1] / (3.0 * p[0]);
                    if (s >= x) r = s, k = SPLIT_POINT;
                }
            } else if (n == 5) {
                // The roots of f'' = 12 c0 x^2 + 6 c1 x + 2 c2.
                double s1 = 0.0, s2 = 0.0;
                bool roots = false;
                if (p[0] != 0.0) {
                    const double disc = 9.0 * p[1] * p[1] - 24.0 * p[0] * p[2];
                    if (disc >= 0.0) {
                        const double q = std::sqrt(disc);
                        s1 = (-3.0 * p[1] - q) / (12.0 * p[0]);
                        s2 = (-3.0 * p[1] + q) / (12.0 * p[0]);
                        if (s1 > s2) std::swap(s1, s2);
                        roots = s2 - s1 >= 1e-10;
                    }
                } else if (p[1] != 0.0) {
                    // A cubic in disguise: its one inflection.
                    s1 = s2 = -p[2] / (3.0 * p[1]);
                    roots = true;
                }
                if (roots) {
                    if (s1 >= x)
                        r = s1, k = SPLIT_POINT;
                    else if (s2 >= x)
                        r = s2, k = SPLIT_POINT;
                }
            } else if (n >= 6) {
                bool middle = false;
                for (int32_t i = 1; i <= n - 3; i++) middle = middle || p[i] != 0.0;
                if (middle) {
                    k = SPLIT_UNKNOWN;
                } else if (x < 0.0 && (n - 1) % 2 == 1 && p[0] != 0.0) {
                    // An odd monomial plus a linear part changes curvature at 0.
                    r = 0.0, k = SPLIT_POINT;
                }
            }
            break;
        case GENCONSTR_POW:
            if (x < 0.0 && std::fabs(a - std::round(a)) <= 1e-10 && b > 0.0) {
                if (std::round(a) <= 0.0)
                    r = std::min(b, -POLE_GAP), k = SPLIT_POLE;
                else
                    r = 0.0, k = SPLIT_POINT;
            }
            break;
        case GENCONSTR_SIN:
            r = std::ceil(x / PI) * PI, k = SPLIT_POINT;
            break;
        case GENCONSTR_COS:
            r = std::ceil(x / PI - 0.5) * PI + PI / 2.0, k = SPLIT_POINT;
            break;
        case GENCONSTR_TAN: {
            const double m = std::ceil(2.0 * x / PI);
            const double s = m * PI / 2.0;
            if (!odd_multiple(m))
                r = s, k = SPLIT_POINT;
            else if (s < b)
                r = std::min(b, s - POLE_GAP), k = SPLIT_POLE;
            break;
        }
        case GENCONSTR_LOGISTIC:
            if (x < 0.0 && 0.0 < b) r = 0.0, k = SPLIT_POINT;
            break;
        default:
            break;
    }
    if ((k == SPLIT_POINT || k == SPLIT_POLE) && !(r < b - SPLIT_TOL)) {
        r = b;
        k = SPLIT_NONE;
    }
    *kind = k;
    return r;
}

void pwl_place_points_by_length(int32_t type, double a, int32_t n, const double *p, double ratio,
                                double len, double lo, double hi, double pole, double *xs,
                                double *ys, int64_t capacity, int64_t *count) {
    const Fn fn{type, a, n, p};
    PointSink out{xs, ys, capacity, 0};
    if (!(len > 0.0)) len = std::max(hi - lo, 1e-5);
    if (ratio < 0.0) {
        if (pole > lo && pole < hi) {
            // Both sides up to the pole, the points next to it at the
            // pole's x so that the approximation jumps there.
            put_spaced(fn, lo, pole - POLE_GAP, len, &out);
            if (out.xs != nullptr && out.count <= out.capacity) out.xs[out.count - 1] = pole;
            const int64_t right = out.count;
            put_spaced(fn, hi, pole + POLE_GAP, len, &out);
            reverse_tail(&out, right);
            if (out.xs != nullptr && out.count <= out.capacity) out.xs[right] = pole;
        } else {
            put_spaced(fn, lo, hi, len, &out);
        }
        *count = out.count;
        return;
    }

    // Tangent construction: the walk in steps of len through the regions
    // between split points, each breakpoint's value blended from f and
    // the tangents at the midpoints of the steps next to it.
    double s = lo;
    int kind = SPLIT_NONE;
    double end = fn.next(lo, hi, &kind);
    if ((kind == SPLIT_POINT || kind == SPLIT_POLE) && end <= lo + SPLIT_TOL) {
        s = kind == SPLIT_POLE ? end + POLE_PASS : end;
        end = fn.next(s + SPLIT_TOL, hi, &kind);
    }
    int region_kind = kind;
    bool convex = fn.convex_after(s);
    double fs = fn.f(s);
    double t_prev = fs;  // at a region's first point: f itself
    while (true) {
        double e = s + len;
        if (e >= end - SPLIT_TOL) e = end;
        const double m = 0.5 * (s + e);
        const double fm = fn.f(m), dm = fn.d1(m);
        out.put(s, tangent_blend(convex, ratio, fs, t_prev, true, fm + dm * (s - m)));
        t_prev = fm + dm * (e - m);
        s = e;
        fs = fn.f(s);
        if (s >= hi - SPLIT_TOL) {
            out.put(s, tangent_blend(convex, ratio, fs, t_prev, false, 0.0));
            break;
        }
        if (s < end && region_kind != SPLIT_UNKNOWN) continue;
        if (s >= end && region_kind == SPLIT_POLE) {
            // Close the region before the pole; the next one starts past it.
            out.put(s, tangent_blend(convex, ratio, fs, t_prev, false, 0.0));
            s += SPLIT_TOL;
            fs = fn.f(s);
            t_prev = fs;
            convex = fn.convex_after(s);
        } else {
            const bool next_convex = fn.convex_after(s);
            if (next_convex != convex) {
                // The region's last point, then the next region's first at
                // the same x with the other curvature.
                out.put(s, tangent_blend(convex, ratio, fs, t_prev, false, 0.0));
                convex = next_convex;
                t_prev = fs;
            }
        }
        if (s >= end) {
            end = fn.next(end + SPLIT_TOL, hi, &kind);
            region_kind = kind;
        }
    }
    *count = out.count;
}

int pwl_place_points_by_error(Env *env, PresolveModel *pm, int32_t type, double a, int32_t n,
                              const double *p, double ratio, double eps, int relative, double lo,
                              double hi, double ylo, double yhi, double *xs, double *ys,
                              int64_t capacity, int64_t *count) {
    const Fn fn{type, a, n, p};
    PointSink out{xs, ys, capacity, 0};
    *count = 0;
    const double eps1 = ratio < 0.0 ? eps : eps / std::max(ratio, 1.0 - ratio);
    const auto allowance = [&](double t) {
        return relative ? eps1 * std::max(1.0, std::fabs(t)) : eps1;
    };

    int kind = SPLIT_NONE;
    double end = fn.next(lo, hi, &kind);
    double v = lo;
    if (end <= lo + SPLIT_TOL) {
        if (kind == SPLIT_NONE || kind == SPLIT_UNKNOWN) return 0;
        v = kind == SPLIT_POLE ? end + POLE_PASS : end;
        end = fn.next(v + SPLIT_TOL, hi, &kind);
        if (end <= v + SPLIT_TOL) return 0;
    }
    int region_kind = kind;
    bool convex = fn.convex_after(v);
    const bool log_type = type == GENCONSTR_LOG || type == GENCONSTR_LOGA;
    double fv = fn.f(log_type ? std::max(v, 1e-100) : v);
    const double delta = std::max({1e-6 * (hi - lo), 1e-5, eps});
    double sigma = std::max(0.01, delta);

    // The band [J, I] at a point of value t: from f down by the allowance
    // (convex) or up by it (concave), within y's bounds.
    double band_hi = 0.0, band_lo = 0.0;
    const auto reset_band = [&](double t) {
        if (convex) {
            band_hi = t;
            band_lo = std::min(t, std::max(t - allowance(t), ylo));
        } else {
            band_hi = std::max(t, std::min(t + allowance(t), yhi));
            band_lo = t;
        }
    };
    const auto point_value = [&](double t) {
        return ratio < 0.0 ? t : band_lo + ratio * (band_hi - band_lo);
    };
    // The evaluations since the last charge go to the presolve work.
    double charged = 0.0;
    const auto charge = [&] {
        if (pm != nullptr) work_counter_charge(pm->work, EVAL_WORK * (fn.evals - charged));
        charged = fn.evals;
    };
    // Writes a point; the work charge, the progress line and the stop test
    // every 10000.
    const auto emit = [&](double x, double t) -> int {
        out.put(x, point_value(t));
        if (pm == nullptr || out.count % PROGRESS_POINTS != 0) return 0;
        charge();
        return presolve_log_and_check_stop(env, pm);
    };

    reset_band(fv);
    int status = emit(v, fv);
    while (status == 0 && v < hi - SPLIT_TOL) {
        double x_next;
        bool band_set = false;
        if (end - v <= delta) {
            x_next = end;
        } else {
            // Tangency: R in (v, end] where the line from the band point
            // touches f.
            const double py = convex ? band_lo : band_hi;
            double lo_b = v, hi_b = end;
            double r = std::min(v + sigma, 0.5 * (v + end));
            bool inflection = false;
            for (int step = 0; step < SEARCH_STEPS; step++) {
                if (region_kind == SPLIT_UNKNOWN) {
                    const double c = fn.d2(r);
                    if (std::fabs(c) < 1e-6) {
                        inflection = true;
                        break;
                    }
                    if ((c >= 0.0) != convex) {
                        hi_b = r;
                        r = 0.5 * (lo_b + r);
                        if (hi_b - lo_b < SPLIT_TOL) break;
                        continue;
                    }
                }
                const double dr = fn.d1(r);
                const double gap = (fn.f(r) - py) / (r - v) - dr;
                if (std::fabs(gap) <= 1e-6 * std::max(0.001, std::fabs(dr))) break;
                if (convex ? gap > 0.0 : gap < 0.0) {
                    const double grow = std::min(0.5 * (hi_b - r), 2.0 * (r - lo_b));
                    lo_b = r;
                    r += grow;
                } else {
                    hi_b = r;
                    r = 0.5 * (lo_b + r);
                }
                if (hi_b - lo_b < SPLIT_TOL) break;
            }
            if (inflection) end = r;
            sigma = r - v;
            const double fr = fn.f(r);
            const double slope = (fr - py) / (r - v);
            const auto line = [&](double x) { return fr + slope * (x - r); };

            // Extension: the farthest X where f stays within the allowance
            // of the line.
            double lo_x = r, hi_x = end;
            double x = std::min(2.0 * r - v, end);
            for (int step = 0; step < SEARCH_STEPS; step++) {
                const double fx = fn.f(x);
                const double dev = convex ? fx - line(x) : line(x) - fx;
                const double g = allowance(fx);
                const bool wrong_side =
                    region_kind == SPLIT_UNKNOWN && (fn.d2(x) >= 0.0) != convex;
                if (wrong_side || dev > g + 1e-6) {
                    hi_x = x;
                    x = 0.5 * (lo_x + x);
                } else if (dev < g - 1e-6 && x < hi_x) {
                    const double grow = std::min(0.5 * (hi_x - x), 2.0 * (x - lo_x));
                    lo_x = x;
                    x += grow;
                } else {
                    break;
                }
                if (hi_x - lo_x < SPLIT_TOL) {
                    x = lo_x;
                    break;
                }
            }
            x_next = x >= end - SPLIT_TOL ? end : x;
            if (x_next - v < delta) {
                // The minimum step.
                x_next = v + delta >= end - SPLIT_TOL ? end : v + delta;
            } else if (inflection && x_next >= end) {
                const double fe = fn.f(end);
                band_hi = band_lo = fe;
                band_set = true;
            } else {
                const double fx = fn.f(x_next), lx = line(x_next);
                if (convex) {
                    band_hi = fx;
                    band_lo = std::min(fx, lx);
                } else {
                    band_hi = std::max(fx, lx);
                    band_lo = fx;
                }
                band_set = true;
            }
        }
        v = x_next;
        fv = fn.f(v);
        if (!band_set) reset_band(fv);
        status = emit(v, fv);
        if (status != 0 || v >= hi - SPLIT_TOL || v < end) continue;

        // A region end: the next split point, and the curvature after it.
        const bool at_pole = region_kind == SPLIT_POLE;
        const double next_end = fn.next(end + SPLIT_TOL, hi, &kind);
        if (at_pole) {
            v += POLE_PASS;
            fv = fn.f(v);
            convex = fn.convex_after(v);
            reset_band(fv);
            status = emit(v, fv);
        } else {
            // With the same curvature the band the point was written with
            // goes on, so that the next piece starts where this one ended.
            const bool next_convex = fn.convex_after(v);
            if (next_convex != convex) {
                convex = next_convex;
                reset_band(fv);
                if (ratio >= 0.0) status = emit(v, fv);
            }
        }
        end = next_end;
        region_kind = kind;
    }
    charge();
    *count = out.count;
    return status;
}
