// Ratio tests of the primal simplex: how far the entering variable can move
// and which basic variable leaves.  Three kernels share one pivot guard:
// the two-pass phase-2 test with a column-length preference, the phase-1
// first-breakpoint test over the bound classes, and the phase-1 long-step
// test that passes breakpoints while the sum of infeasibilities falls.
#include <algorithm>
#include <cmath>

#include "runtime/work.h"
#include "simplex/extended_real.h"
#include "simplex/primal_simplex.h"

namespace {

template <typename Real>
inline int32_t ratio_entries(const SparseVectorT<Real> *alpha, int32_t m) {
    return alpha->count >= 0 ? alpha->count : m;
}
template <typename Real>
inline int32_t ratio_row(const SparseVectorT<Real> *alpha, int32_t k) {
    return alpha->count >= 0 ? alpha->idx[k] : k;
}

template <typename Real>
int32_t ratio_updates(const SimplexWork *work) {
    const BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    return f != nullptr ? f->updates : 0;
}

// What a kernel returns after its guard raised the tolerance and the rerun
// found nothing: the earlier choice, with a refactorization asked for once
// the factor carries many updates.
template <typename Real>
int32_t ratio_after_failed_rerun(SimplexWork *work, int32_t choice) {
    if (ratio_updates<Real>(work) > 16) {
        work->factor.refactor_request = REFACTOR_LIMIT;
        work->basis.leave_pos = -1;
    }
    return choice;
}

// Sorts the breakpoints (ratio, entry) by increasing ratio; parallel arrays.
// Used on the short pieces left by long_step_length.
template <typename Real>
void ratio_sort_small(int32_t *idx, Real *val, int32_t lo, int32_t hi) {
    for (int32_t a = lo + 1; a < hi; a++) {
        const Real v = val[a];
        const int32_t x = idx[a];
        int32_t b = a - 1;
        while (b >= lo && val[b] > v) {
            val[b + 1] = val[b];
            idx[b + 1] = idx[b];
            b--;
        }
        val[b + 1] = v;
        idx[b + 1] = x;
    }
}

// Breakpoint pieces at most this long are sorted and walked.
constexpr int32_t LONG_STEP_SORT_SIZE = 16;

// Step of the long-step test: the breakpoints (entry of alpha, ratio) are
// passed in increasing order of ratio, each adding its |alpha| to the slope
// S (negative on entry); the step is the ratio at which S first becomes
// non-negative, or the largest ratio when it stays negative.  The order is
// found by partitioning the buffers around a breakpoint value (smaller,
// equal, larger) and descending only into the piece that holds the step,
// so a step that passes few of many breakpoints costs about one pass over
// them, not a sort.  Reorders the buffers.
template <typename Real>
Real long_step_length(int32_t *idx, Real *val, int32_t nb, const SparseVectorT<Real> *alpha,
                      Real S) {
    auto weight = [&](int32_t e) { return std::fabs(alpha->val[idx[e]]); };
    Real largest = val[0];
    for (int32_t e = 1; e < nb; e++) largest = std::max(largest, val[e]);
    int32_t lo = 0, hi = nb;
    while (hi - lo > LONG_STEP_SORT_SIZE) {
        // Median of three as the partition value.
        const Real a = val[lo], b = val[lo + (hi - lo) / 2], c = val[hi - 1];
        const Real v = std::max(std::min(a, b), std::min(std::max(a, b), c));
        // Three-way partition: [lo, lt) below v, [lt, gt) equal, [gt, hi) above.
        int32_t lt = lo, i = lo, gt = hi;
        while (i < gt) {
            if (val[i] < v) {
                std::swap(val[i], val[lt]);
                std::swap(idx[i], idx[lt]);
                lt++;
                i++;
            } else if (val[i] > v) {
                gt--;
                std::swap(val[i], val[gt]);
                std::swap(idx[i], idx[gt]);
            } else {
                i++;
            }
        }
        Real below = 0;
        for (int32_t e = lo; e < lt; e++) below += weight(e);
        if (S + below >= 0.0) {
            hi = lt;  // the step lies among the smaller ratios
            continue;
        }
        S += below;
        Real equal = 0;
        for (int32_t e = lt; e < gt; e++) equal += weight(e);
        if (S + equal >= 0.0) return v;
        S += equal;
        lo = gt;
    }
    // An empty piece means the slope stays negative past every breakpoint.
    if (lo == hi) return largest;
    ratio_sort_small(idx, val, lo, hi);
    for (int32_t e = lo; e < hi; e++) {
        S += weight(e);
        if (S >= 0.0) return val[e];
    }
    // The slope turns within this piece (its sum said so); a rounding
    // difference of the one-by-one sum ends the step at the piece's last
    // breakpoint, never past it.
    return val[hi - 1];
}

// The guard state a kernel carries across its reruns: whether the guard
// raised the tolerance, and the choice it had made before.
template <typename Real>
struct RatioGuard {
    explicit RatioGuard(double inf) : prev_theta(inf) {}
    int once = 1;
    bool guarded = false;
    int32_t prev = -1;
    Real prev_theta;
    Real prev_pivot = 0;
};

// Applies the pivot guard to a choice: when the guard raises the tolerance
// *p, keeps the choice for the rerun and returns true.
template <typename Real>
inline bool ratio_guard_retry(RatioGuard<Real> *g, const SparseVectorT<Real> *alpha, int32_t m,
                              int32_t choice, Real theta, Real pivot, double *p) {
    if (!ratio_pivot_guard(alpha, m, pivot, p, &g->once)) return false;
    g->guarded = true;
    g->prev = choice;
    g->prev_theta = theta;
    g->prev_pivot = pivot;
    return true;
}

// The result of a kernel whose scan found no row: none when the guard never
// fired, otherwise the choice made before the rerun.
template <typename Real>
inline int32_t ratio_guard_finish(SimplexWork *work, const RatioGuard<Real> *g, double inf,
                                  Real *theta, Real *pivot) {
    if (!g->guarded) {
        *theta = inf;
        *pivot = 0.0;
        return -1;
    }
    *theta = g->prev_theta;
    *pivot = g->prev_pivot;
    return ratio_after_failed_rerun<Real>(work, g->prev);
}

}  // namespace

template <typename Real>
int ratio_pivot_guard(const SparseVectorT<Real> *alpha, int32_t m, Real pivot, double *p,
                      int *once) {
    if (*once == 0 || pivot >= 0.1) return 0;
    double D = 0.0;
    const int32_t cnt = ratio_entries(alpha, m);
    for (int32_t k = 0; k < cnt; k++) D = std::max(D, static_cast<double>(std::fabs(alpha->val[k])));
    double s = 1e-6;
    if (D < 10.0)
        s = 0.1;
    else if (D < 1e4)
        s = 0.01;
    else if (D < 1e7)
        s = 0.001;
    else if (D < 1e10)
        s = 1e-4;
    else if (D < 1e13)
        s = 1e-5;
    if (pivot < D * s * (*p)) {
        *p = D * s * (*p);
        *once = 0;
        return 1;
    }
    return 0;
}

template <typename Real>
int32_t primal_ratio_phase2(SimplexWork *work, int32_t m, int32_t col_bound,
                            const int32_t *col_len, const int32_t *head,
                            const SparseVectorT<Real> *alpha, const Real *xb, const Real *ranges,
                            const uint8_t *classes, double tolR, double p, double inf, double t,
                            int32_t *idx_buf, Real *val_buf, Real *theta, Real *pivot,
                            WorkCounter *counter) {
    const int32_t cnt = ratio_entries(alpha, m);
    const bool sparse = alpha->count >= 0;
    const int32_t n = work->lp.num_cols;
    RatioGuard<Real> g(inf);
    for (;;) {
        Real H = t;
        int32_t rec = 0;
        double ops = sparse ? 4.0 * cnt : static_cast<double>(m);
        for (int32_t k = 0; k < cnt; k++) {
            const Real a = alpha->val[k];
            const int32_t i = ratio_row(alpha, k);
            if (a > p) {
                if (!sparse) ops += 2.0;
                if (classes[i] == 'F') continue;
                const Real x = xb[i];
                const Real r = x / a;
                if (r <= H) {
                    idx_buf[rec] = k;
                    val_buf[rec++] = r;
                }
                H = std::min(H, (x + tolR) / a);
            } else if (a < -p) {
                if (!sparse) ops += 2.0;
                if (!(ranges[i] < inf)) continue;
                const Real x = xb[i] - ranges[i];
                const Real r = x / a;
                if (r <= H) {
                    idx_buf[rec] = k;
                    val_buf[rec++] = r;
                }
                H = std::min(H, (x - tolR) / a);
            }
        }
        work_counter_charge(counter, ops + 3.0 * rec);
        if (t < inf && t <= H) {
            *theta = t;
            *pivot = 0.0;
            return -1;
        }
        if (!(H < inf) || rec == 0) break;
        int32_t best = -1;
        Real best_w = -1;
        for (int32_t e = 0; e < rec; e++) {
            if (val_buf[e] > H) continue;
            const int32_t k = idx_buf[e];
            Real w = std::fabs(alpha->val[k]);
            const int32_t v = head[ratio_row(alpha, k)];
            if (v < col_bound && v < n) w *= 1.0 + 0.1 * std::min(10, col_len[v] - 1);
            if (w > best_w) {
                best_w = w;
                best = e;
            }
        }
        if (best < 0) break;
        const int32_t choice = idx_buf[best];
        *theta = val_buf[best];
        *pivot = std::fabs(alpha->val[choice]);
        if (ratio_guard_retry(&g, alpha, m, choice, *theta, *pivot, &p)) continue;
        return choice;
    }
    return ratio_guard_finish(work, &g, inf, theta, pivot);
}

template <typename Real>
int32_t primal_ratio_phase1(SimplexWork *work, int32_t m, const SparseVectorT<Real> *alpha,
                            const Real *xb, const Real *ranges, const uint8_t *classes,
                            double tolR, double p, double inf, double t, int32_t *idx_buf,
                            Real *val_buf, Real *theta, Real *pivot, WorkCounter *counter) {
    const int32_t cnt = ratio_entries(alpha, m);
    const bool sparse = alpha->count >= 0;
    RatioGuard<Real> g(inf);
    for (;;) {
        Real H = t;
        int32_t rec = 0;
        double ops = sparse ? 4.0 * cnt : static_cast<double>(m);
        for (int32_t k = 0; k < cnt; k++) {
            const Real a = alpha->val[k];
            if (!(a > p || a < -p)) continue;
            if (!sparse) ops += 2.0;
            const int32_t i = ratio_row(alpha, k);
            const uint8_t c = classes[i];
            const Real x = xb[i];
            Real o;
            Real relax;
            if (a > p) {
                if (c == 'A')
                    o = x - ranges[i];
                else if (c == 'L' || c == 'N' || c == 'U' || c == 'X')
                    o = x;
                else
                    continue;
                relax = (o + tolR) / a;
            } else {
                if (c == 'B')
                    o = x;
                else if ((c == 'L' || c == 'N' || c == 'F') && ranges[i] < inf)
                    o = x - ranges[i];
                else if (c == 'U' || c == 'X')
                    o = x - ranges[i];
                else
                    continue;
                relax = (o - tolR) / a;
            }
            const Real r = o / a;
            if (r <= H) {
                idx_buf[rec] = k;
                val_buf[rec++] = r;
                H = std::min(H, relax);
            }
        }
        work_counter_charge(counter, ops + 2.0 * rec);
        if (t < inf && t <= H) {
            *theta = t;
            *pivot = 0.0;
            return -1;
        }
        if (!(H < inf) || rec == 0) break;
        int32_t best = -1;
        Real best_a = -1;
        for (int32_t e = 0; e < rec; e++) {
            if (val_buf[e] > H) continue;
            const Real a = std::fabs(alpha->val[idx_buf[e]]);
            if (a > best_a) {
                best_a = a;
                best = e;
            }
        }
        if (best < 0) break;
        const int32_t choice = idx_buf[best];
        *theta = val_buf[best];
        *pivot = best_a;
        if (ratio_guard_retry(&g, alpha, m, choice, *theta, *pivot, &p)) continue;
        return choice;
    }
    return ratio_guard_finish(work, &g, inf, theta, pivot);
}

template <typename Real>
int32_t primal_ratio_long_step(SimplexWork *work, int32_t m, const SparseVectorT<Real> *alpha,
                               const Real *xb, const Real *ranges, const uint8_t *classes,
                               double tolR, double p, double inf, double t, Real *theta,
                               Real *pivot, int32_t *idx_buf, Real *val_buf,
                               WorkCounter *counter) {
    const int32_t cnt = ratio_entries(alpha, m);
    const bool sparse = alpha->count >= 0;
    RatioGuard<Real> g(inf);
    for (;;) {
        // Slope of the sum of infeasibilities and the breakpoints.
        Real S = 0;
        int32_t nb = 0;
        auto record = [&](int32_t k, Real r) {
            if (r < t) {
                idx_buf[nb] = k;
                val_buf[nb++] = r;
            }
        };
        double ops = static_cast<double>(cnt);
        for (int32_t k = 0; k < cnt; k++) {
            const Real a = alpha->val[k];
            if (!(a > p || a < -p)) continue;
            const int32_t i = ratio_row(alpha, k);
            const uint8_t c = classes[i];
            const Real x = xb[i];
            const Real R = ranges[i];
            if (a > p) {
                if (c == 'A') {
                    S -= a;
                    record(k, (x - R) / a);
                    record(k, x / a);
                } else if (c == 'B' || c == 'L' || c == 'X') {
                    S += a;
                } else if (c == 'N' || c == 'U') {
                    record(k, x / a);
                }
            } else {
                if (c == 'A') {
                    S -= a;
                } else if (c == 'B') {
                    S += a;
                    record(k, x / a);
                    if (R < inf) record(k, (x - R) / a);
                } else if (c == 'L' || c == 'N' || c == 'F') {
                    if (R < inf) record(k, (x - R) / a);
                } else if (c == 'U' || c == 'X') {
                    S -= a;
                }
            }
        }
        work_counter_charge(counter, ops + 4.0 * nb);

        // No breakpoint while the infeasibility keeps falling.
        if (nb == 0 && S < 0.0) {
            if (!g.guarded) {
                *theta = std::min(t, inf);
                *pivot = 0.0;
                return -1;
            }
            if (ratio_updates<Real>(work) <= 16) {
                *theta = g.prev_theta;
                *pivot = g.prev_pivot;
                return g.prev;
            }
            work->factor.refactor_request = REFACTOR_LIMIT;
            work->basis.leave_pos = -1;
            *theta = inf;
            *pivot = 0.0;
            return -1;
        }

        // Step: pass breakpoints while the slope stays negative.
        Real o = 0;
        if (S < 0.0) {
            o = long_step_length<Real>(idx_buf, val_buf, nb, alpha, S);
            work_counter_charge(counter, 2.0 * nb);
            if (t < inf && t <= o) {
                *theta = t;
                *pivot = 0.0;
                return -1;
            }
        }

        // The row whose bound is met at step o.
        int32_t choice = -1;
        Real best_a = -1;
        Real choice_theta = inf;
        for (int32_t k = 0; k < cnt; k++) {
            const Real a = alpha->val[k];
            if (!(a > p || a < -p)) continue;
            const int32_t i = ratio_row(alpha, k);
            const uint8_t c = classes[i];
            const Real x = xb[i];
            const Real R = ranges[i];
            Real r = 0;
            bool hit = false;
            if (a > 0.0) {
                if (c == 'A') {
                    if (2.0 * std::fabs((x - R) - a * o) <= tolR) {
                        hit = true;
                        r = (x - R) / a;
                    } else if (2.0 * std::fabs(x - a * o) <= tolR) {
                        hit = true;
                        r = x / a;
                    }
                } else if (c == 'L' || c == 'X') {
                    if (std::fabs(x - a * o) <= tolR) {
                        hit = true;
                        r = x / a;
                    }
                } else if (c == 'N' || c == 'U') {
                    if (2.0 * std::fabs(x - a * o) <= tolR) {
                        hit = true;
                        r = x / a;
                    }
                }
            } else {
                if (c == 'B') {
                    if (2.0 * std::fabs(x - a * o) <= tolR) {
                        hit = true;
                        r = x / a;
                    } else if (R < inf && 2.0 * std::fabs((x - R) - a * o) <= tolR) {
                        hit = true;
                        r = (x - R) / a;
                    }
                } else if (c == 'L' || c == 'N' || c == 'F') {
                    if (R < inf && 2.0 * std::fabs((x - R) - a * o) <= tolR) {
                        hit = true;
                        r = (x - R) / a;
                    }
                } else if (c == 'U' || c == 'X') {
                    if (std::fabs((x - R) - a * o) <= tolR) {
                        hit = true;
                        r = (x - R) / a;
                    }
                }
            }
            if (hit && std::fabs(a) > best_a) {
                best_a = std::fabs(a);
                choice = k;
                choice_theta = r;
            }
        }
        work_counter_charge(counter, (sparse ? 4.0 : 3.0) * cnt);

        // Nothing met: the nearest breakpoint.
        if (choice < 0) {
            Real smallest = inf;
            for (int32_t e = 0; e < nb; e++) {
                if (val_buf[e] < smallest) {
                    smallest = val_buf[e];
                    choice = idx_buf[e];
                }
            }
            choice_theta = smallest;
            if (choice < 0) {
                *theta = inf;
                *pivot = 0.0;
                return -1;
            }
        }

        // Guard.
        *theta = choice_theta;
        *pivot = std::fabs(alpha->val[choice]);
        if (ratio_guard_retry(&g, alpha, m, choice, *theta, *pivot, &p)) continue;
        return choice;
    }
}

#define PRIMAL_RATIO_INSTANTIATE(Real)                                                          \
    template int ratio_pivot_guard<Real>(const SparseVectorT<Real> *, int32_t, Real, double *, int *); \
    template int32_t primal_ratio_phase2<Real>(SimplexWork *, int32_t, int32_t, const int32_t *,      \
                                               const int32_t *, const SparseVectorT<Real> *,         \
                                               const Real *, const Real *, const uint8_t *, double,  \
                                               double, double, double, int32_t *, Real *, Real *,     \
                                               Real *, WorkCounter *);                               \
    template int32_t primal_ratio_phase1<Real>(SimplexWork *, int32_t, const SparseVectorT<Real> *,  \
                                               const Real *, const Real *, const uint8_t *, double,  \
                                               double, double, double, int32_t *, Real *, Real *,     \
                                               Real *, WorkCounter *);                               \
    template int32_t primal_ratio_long_step<Real>(                                                  \
        SimplexWork *, int32_t, const SparseVectorT<Real> *, const Real *, const Real *,            \
        const uint8_t *, double, double, double, double, Real *, Real *, int32_t *, Real *,         \
        WorkCounter *);

PRIMAL_RATIO_INSTANTIATE(double)
PRIMAL_RATIO_INSTANTIATE(long double)
