// Triangular crash of the primal slack basis.
//
// The crash improves the slack basis before anything is factorized.  It
// moves columns with a finite upper bound to that bound when this lowers the
// primal infeasibility (or keeps it and lowers the cost), puts singleton
// columns into equality rows, and brings short columns into equality rows in
// order of column length so that the new basis stays triangular.  Only
// equality rows are filled: their slacks are fixed at zero and are useless
// as basic variables.  Each row receives at most one column, so the result
// is always a permutation of the rows.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/sort.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/extended_real.h"
#include "simplex/precision_dispatch.h"
#include "simplex/primal_pricing.h"
#include "simplex/primal_simplex.h"
#include "simplex/simplex_work.h"

namespace {

// Primal infeasibility of residual v in a row whose slack range is range.
template <typename Real>
Real crash_row_infeas(Real v, Real range) {
    if (v < 0) return -v;
    if (v > range) return v - range;
    return 0;
}

// Puts column j into basis position i, whose slack leaves at status -4.
template <typename Real>
void crash_pivot(SimplexWork *work, int32_t *head, int32_t j, int32_t i) {
    const int32_t leaving = head[i];
    work->basis.status[leaving] = NONBASIC_WIDE_LOWER;
    work->basis.status[j] = i;
    head[i] = j;
    if (simplex_arrays<Real>(work)->lu != nullptr) simplex_arrays<Real>(work)->lu->fresh = 0;
}

bool crash_nonbasic_candidate(int32_t st) {
    return st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER || st == NONBASIC_FREE;
}

}  // namespace

bool primal_crash_basis_is_permutation(const SimplexWork *work) {
    const int32_t m = work->lp.num_rows, n = work->lp.num_cols;
    const int32_t *head = simplex_basis_header(work);
    if (head == nullptr) return m == 0;
    int32_t basic = 0;
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t st = work->basis.status[j];
        if (st < 0) continue;
        if (st >= m || head[st] != j) return false;
        basic++;
    }
    return basic == m;
}

template <typename Real>
int primal_triangular_crash(SimplexWork *work, Env *env) {
    const int32_t m = work->lp.num_rows, n = work->lp.num_cols;
    BasisFactorT<Real> *lu = simplex_arrays<Real>(work)->lu;
    if (m <= 0 || n <= 0 || lu == nullptr) return 0;
    PrimalPricing *pp = work->pricing.primal_pricing;
    if (pp == nullptr || primal_pricing_arrays<Real>(pp)->ranges == nullptr) return 0;
    Real *ranges = primal_pricing_arrays<Real>(pp)->ranges;
    int32_t *head = lu->head;
    int32_t *status = work->basis.status;
    const double inf = work->lp.inf_bound;
    const double *lb = work->lp.lb, *ub = work->lp.ub, *c = work->lp.obj;
    Real *r = simplex_arrays<Real>(work)->xb;

    // Scratch: sort keys (n), column indices (n), counts (n), bucketed
    // candidate list (n), row marks (m) and the 11 length buckets.
    const size_t bytes = sizeof(double) * n + sizeof(int32_t) * (3 * static_cast<size_t>(n) + m + 11);
    void *block = env_calloc(env, 1, bytes);
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    double *keys = static_cast<double *>(block);
    int32_t *cols = reinterpret_cast<int32_t *>(keys + n);
    int32_t *cnt = cols + n;
    int32_t *bucketed = cnt + n;
    int32_t *row_taken = bucketed + n;
    int32_t *bucket = row_taken + m;

    // Residual b - A x_N.  Columns at their upper bound contribute too,
    // so that the residual matches the statuses whatever the slack basis
    // put them at.
    for (int32_t i = 0; i < m; i++) r[i] = work->lp.rhs[i];
    for (int32_t j = 0; j < n; j++) {
        double v;
        if (status[j] == NONBASIC_WIDE_LOWER || status[j] == NONBASIC_AT_LOWER)
            v = lb[j];
        else if (status[j] == NONBASIC_AT_UPPER)
            v = ub[j];
        else
            continue;
        if (v == 0.0) continue;
        for (int64_t k = work->lp.col_start[j]; k < work->lp.col_start[j] + work->lp.col_len[j];
             k++)
            r[work->lp.row_ind[k]] -= work->lp.values[k] * v;
    }

    // Bound-flip pass over columns at a finite lower bound with a finite
    // upper bound, cheapest move first.
    int32_t nflip = 0;
    for (int32_t j = 0; j < n; j++) {
        if (status[j] != NONBASIC_AT_LOWER || ub[j] >= inf || lb[j] <= -inf) continue;
        keys[nflip] = (ub[j] - lb[j]) * (c != nullptr ? c[j] : 0.0);
        cols[nflip] = j;
        nflip++;
    }
    if (nflip > 1) sort_dbl_asc_int(nflip, keys, cols);
    for (int32_t q = 0; q < nflip; q++) {
        const int32_t j = cols[q];
        const double cj = c != nullptr ? c[j] : 0.0;
        const double delta = ub[j] - lb[j];
        const int64_t b = work->lp.col_start[j], e = b + work->lp.col_len[j];
        bool move;
        if (e == b) {
            move = cj < 0.0;
        } else {
            Real gain = 0;
            for (int64_t k = b; k < e; k++) {
                const int32_t i = work->lp.row_ind[k];
                gain += crash_row_infeas(r[i], ranges[i]) -
                        crash_row_infeas<Real>(r[i] - work->lp.values[k] * delta, ranges[i]);
            }
            move = gain > 0 || (gain == 0 && cj < 0.0);
        }
        if (!move) continue;
        status[j] = NONBASIC_AT_UPPER;
        for (int64_t k = b; k < e; k++) r[work->lp.row_ind[k]] -= work->lp.values[k] * delta;
    }

    // First singleton pass: a singleton column with an infinite upper
    // bound enters its equality row when it is free below or when its value
    // r_i / a would be non-negative.  A row that already took a column is
    // never given a second one.
    for (int32_t j = 0; j < n; j++) {
        if (work->lp.col_len[j] != 1 || ub[j] < inf || !crash_nonbasic_candidate(status[j]))
            continue;
        const int64_t k = work->lp.col_start[j];
        const int32_t i = work->lp.row_ind[k];
        if (ranges[i] != 0) continue;
        lu->fresh = 0;
        const double a = work->lp.values[k];
        bool take;
        if (lb[j] <= -inf) {
            take = true;
            work->pricing.row_state[i] = 'F';
        } else {
            take = (a > 0.0 && r[i] >= 0) || (a < 0.0 && r[i] <= 0);
        }
        if (!take) continue;
        crash_pivot<Real>(work, head, j, i);
        ranges[i] = primal_position_range(work, j);
    }

    // Second singleton pass: no sign test.
    for (int32_t j = 0; j < n; j++) {
        if (work->lp.col_len[j] != 1 || ub[j] < inf || !crash_nonbasic_candidate(status[j]))
            continue;
        const int32_t i = work->lp.row_ind[work->lp.col_start[j]];
        if (ranges[i] != 0) continue;
        crash_pivot<Real>(work, head, j, i);
        ranges[i] = primal_position_range(work, j);
    }

    // The triangular pass walks rows, so it needs the row-wise copy.
    if (work->lp.row_start != nullptr && work->lp.row_len != nullptr &&
        work->lp.row_col != nullptr) {
        // Counts: number of available rows minus one for short nonbasic
        // columns; everything else is never a candidate.
        const int32_t never = 2 * m + 10;
        for (int32_t j = 0; j < n; j++)
            cnt[j] = (crash_nonbasic_candidate(status[j]) && work->lp.col_len[j] <= 9) ? -1 : never;
        for (int32_t i = 0; i < m; i++) {
            if (ranges[i] != 0) {
                row_taken[i] = 1;
                continue;
            }
            row_taken[i] = 0;
            for (int64_t k = work->lp.row_start[i]; k < work->lp.row_start[i] + work->lp.row_len[i];
                 k++) {
                const int32_t cc = work->lp.row_col[k];
                if (cc < n && crash_nonbasic_candidate(status[cc]) && cnt[cc] != never) cnt[cc]++;
            }
        }

        // Buckets by column length (counting sort; within one length the
        // higher column index comes first).
        for (int32_t j = 0; j < n; j++)
            if (cnt[j] >= 0 && cnt[j] <= 9) bucket[work->lp.col_len[j]]++;
        for (int L = 1; L <= 10; L++) bucket[L] += bucket[L - 1];
        // bucket[L] is now the end of length L's range; fill from the end.
        int32_t fill[11];
        for (int L = 0; L <= 10; L++) fill[L] = bucket[L];
        for (int32_t j = 0; j < n; j++)
            if (cnt[j] >= 0 && cnt[j] <= 9) bucketed[--fill[work->lp.col_len[j]]] = j;

        // Triangular pass.
        for (int L = 1; L <= 9; L++) {
            const int32_t beg = bucket[L - 1], end = bucket[L];
            for (int t = 0; t < L; t++) {
                for (int32_t q = beg; q < end; q++) {
                    const int32_t j = bucketed[q];
                    if (cnt[j] < 0 || cnt[j] > t) continue;
                    const int64_t b = work->lp.col_start[j], e = b + work->lp.col_len[j];
                    int32_t best = -1;
                    double best_abs = -1.0;
                    for (int64_t k = b; k < e; k++) {
                        const int32_t i = work->lp.row_ind[k];
                        if (row_taken[i] != 0) continue;
                        if (std::fabs(work->lp.values[k]) > best_abs) {
                            best_abs = std::fabs(work->lp.values[k]);
                            best = i;
                        }
                    }
                    if (best >= 0) {
                        crash_pivot<Real>(work, head, j, best);
                        if (lb[j] <= -inf) work->pricing.row_state[best] = 'F';
                        ranges[best] = primal_position_range(work, j);
                    }
                    cnt[j] = never;
                    for (int64_t k = b; k < e; k++) {
                        const int32_t i = work->lp.row_ind[k];
                        if (row_taken[i] != 0) continue;
                        row_taken[i] = 1;
                        for (int64_t s = work->lp.row_start[i];
                             s < work->lp.row_start[i] + work->lp.row_len[i]; s++) {
                            const int32_t cc = work->lp.row_col[s];
                            if (cc < n && cnt[cc] >= 0 && cnt[cc] <= 9) cnt[cc]--;
                        }
                    }
                }
            }
        }
    }

    env_free(env, block);
    assert(primal_crash_basis_is_permutation(work));
    return 0;
}

// ---------------------------------------------------------------------------
// Penalty crash: coordinate descent on w c^T x + sum of squared row
// violations over the bounds of the structural columns.

namespace {

// One term (r_i - a t)^2 of a row that switches on or off at t = u.
template <typename Real>
struct PenaltyBreak {
    Real u;
    double a;
    Real r;
};

// Slope of g t + d t^2 at t; an infinite t with d = 0 gives g.
template <typename Real>
Real penalty_slope(Real g, Real d, Real t) {
    if (d == 0) return g;
    return g + 2 * d * t;
}

bool penalty_row_is_equality(const SimplexWork *work, int32_t i) {
    if (work->lp.sense != nullptr) return work->lp.sense[i] == '=';
    const int32_t v = work->lp.num_cols + i;
    return work->lp.ub[v] - work->lp.lb[v] <= 0.0;
}

// Minimizer over [lo, hi] of the convex piecewise quadratic g t + d t^2
// plus the kept breakpoint terms (each active for t > u when a > 0, for
// t < u when a < 0; every u strictly inside the range).
template <typename Real>
Real penalty_minimize(Real g, Real d, PenaltyBreak<Real> *bp, int32_t count, Real lo, Real hi) {
    // Terms active at the lower end: the a < 0 ones.
    for (int32_t q = 0; q < count; q++)
        if (bp[q].a < 0.0) {
            g += -2.0 * bp[q].a * bp[q].r;
            d += bp[q].a * bp[q].a;
        }
    std::sort(bp, bp + count,
              [](const PenaltyBreak<Real> &x, const PenaltyBreak<Real> &y) { return x.u < y.u; });
    Real p = lo;
    for (int32_t q = 0; q <= count; q++) {
        const Real end = q < count ? bp[q].u : hi;
        if (penalty_slope(g, d, end) > 0) {
            if (penalty_slope(g, d, p) >= 0) return p;
            return d > 0 ? -g / (2 * d) : p;
        }
        if (q == count) break;
        const PenaltyBreak<Real> &b = bp[q];
        const double sgn = b.a > 0.0 ? 1.0 : -1.0;
        g += sgn * (-2.0 * b.a * b.r);
        d += sgn * (b.a * b.a);
        p = end;
    }
    return hi;
}

}  // namespace

template <typename Real>
int primal_penalty_crash(Env *env, SimplexWork *work, Real *x, double *violation, WorkCounter *counter) {
    using Break = PenaltyBreak<Real>;
    const int32_t m = work->lp.num_rows, n = work->lp.num_cols;
    *violation = 0.0;
    int32_t max_len = 1;
    for (int32_t j = 0; j < n; j++) max_len = std::max(max_len, work->lp.col_len[j]);
    Break *bp = static_cast<Break *>(env_malloc(env, sizeof(Break) * max_len));
    if (bp == nullptr) return ERR_OUT_OF_MEMORY;
    const double inf = work->lp.inf_bound;
    const double *lb = work->lp.lb, *ub = work->lp.ub;
    int32_t *status = work->basis.status;
    Real *r = simplex_arrays<Real>(work)->xb;
    double M = 0.0;
    for (int32_t j = 0; j < n; j++)
        M = std::max(M, std::fabs(work->lp.obj != nullptr ? work->lp.obj[j] : 0.0));
    double w = M <= 100.0 ? 5.0 : (M <= 1e6 ? 1.0 : 0.2);

    for (int32_t i = 0; i < m; i++) r[i] = work->lp.rhs[i];
    for (int32_t j = 0; j < n; j++) {
        const int32_t st = status[j];
        x[j] = (st == NONBASIC_WIDE_LOWER || st == NONBASIC_AT_LOWER)
                   ? lb[j]
                   : (st == NONBASIC_AT_UPPER ? ub[j] : 0.0);
        if (x[j] == 0) continue;
        for (int64_t k = work->lp.col_start[j]; k < work->lp.col_start[j] + work->lp.col_len[j];
             k++)
            r[work->lp.row_ind[k]] -= x[j] * work->lp.values[k];
    }

    Real V = 0;
    for (;;) {
        for (int32_t j = 0; j < n; j++) {
            const int32_t st = status[j];
            if (st < NONBASIC_FREE) continue;
            const bool lb_inf = lb[j] <= -inf, ub_inf = ub[j] >= inf;
            Real e, f;
            if (st == NONBASIC_AT_UPPER) {
                e = lb_inf ? -HUGE_VAL : lb[j] - ub[j];
                f = 0;
            } else if (st == NONBASIC_AT_LOWER) {
                e = 0;
                f = ub_inf ? HUGE_VAL : ub[j] - lb[j];
            } else {
                e = lb_inf ? Real(-HUGE_VAL) : lb[j] - x[j];
                f = ub_inf ? Real(HUGE_VAL) : ub[j] - x[j];
            }
            const double cj = work->lp.obj != nullptr ? work->lp.obj[j] : 0.0;
            Real g = w * cj, d = 0, d_up = 0, d_down = 0;
            int32_t nbp = 0;
            const int64_t cb = work->lp.col_start[j], ce = cb + work->lp.col_len[j];
            for (int64_t k = cb; k < ce; k++) {
                const int32_t i = work->lp.row_ind[k];
                const double a = work->lp.values[k];
                if (a == 0.0) continue;
                const Real ri = r[i];
                if (penalty_row_is_equality(work, i)) {
                    g += -2.0 * a * ri;
                    d += a * a;
                } else if (std::fabs(ri) < Real(1e-6)) {
                    (a > 0.0 ? d_up : d_down) += a * a;
                } else {
                    const Real u = ri / a;
                    const bool never = a > 0.0 ? u >= f - 1e-6 : u < e + 1e-6;
                    const bool always = a > 0.0 ? u < e + 1e-6 : u >= f - 1e-6;
                    if (never) continue;
                    if (always) {
                        g += -2.0 * a * ri;
                        d += a * a;
                    } else {
                        bp[nbp++] = Break{u, a, ri};
                    }
                }
            }
            Real s = g;
            for (int32_t q = 0; q < nbp; q++)
                if (bp[q].r < 0) s += -2.0 * bp[q].a * bp[q].r;
            if (std::fabs(s) < Real(1e-10) || (s > 0 && e > Real(-1e-6))) continue;
            Real lo, hi;
            if (s < 0) {
                if (f < Real(1e-6)) continue;
                lo = 0;
                hi = f;
                d += d_up;
            } else {
                lo = e;
                hi = 0;
                d += d_down;
            }
            // Fold the breakpoints outside the range into the quadratic or
            // drop them; keep those strictly inside.
            int32_t kept = 0;
            for (int32_t q = 0; q < nbp; q++) {
                const Break b = bp[q];
                const bool on_all = b.a > 0.0 ? b.u <= lo : b.u >= hi;
                const bool off_all = b.a > 0.0 ? b.u >= hi : b.u <= lo;
                if (on_all) {
                    g += -2.0 * b.a * b.r;
                    d += b.a * b.a;
                } else if (!off_all) {
                    bp[kept++] = b;
                }
            }
            const Real t = penalty_minimize(g, d, bp, kept, lo, hi);
            if (!(std::fabs(t) <= Real(1e6)) || t == 0) continue;
            Real nx = x[j] + t;
            int32_t nst = NONBASIC_FREE;
            if (!lb_inf && nx < lb[j] + 1e-10) {
                nx = lb[j];
                nst = NONBASIC_AT_LOWER;
            } else if (!ub_inf && nx > ub[j] - 1e-10) {
                nx = ub[j];
                nst = NONBASIC_AT_UPPER;
            }
            const Real delta = nx - x[j];
            x[j] = nx;
            status[j] = nst;
            if (delta != 0)
                for (int64_t k = cb; k < ce; k++)
                    r[work->lp.row_ind[k]] -= delta * work->lp.values[k];
        }

        work_counter_charge(counter, 8.0 * n + 5.0 * static_cast<double>(work->lp.nnz));
        Real obj = 0;
        for (int32_t j = 0; j < n; j++)
            obj += (work->lp.obj != nullptr ? work->lp.obj[j] : 0.0) * x[j];
        work->run.objective = static_cast<double>(obj);
        V = 0;
        for (int32_t i = 0; i < m; i++)
            if (penalty_row_is_equality(work, i) || r[i] < 0) V += r[i] * r[i];
        if (V < Real(1e-6)) break;
        const int lim = check_limits(env, counter);
        if (lim != 0) {
            work->status = lim;
            break;
        }
        w *= 0.8;
        if (!(w > 1e-10)) break;
    }
    env_free(env, bp);
    *violation = static_cast<double>(V);
    return 0;
}

#define PRIMAL_CRASH_INSTANTIATE(Real)                                                   \
    template int primal_triangular_crash<Real>(SimplexWork *, Env *);                    \
    template int primal_penalty_crash<Real>(Env *, SimplexWork *, Real *, double *,      \
                                            WorkCounter *);

PRIMAL_CRASH_INSTANTIATE(double)
PRIMAL_CRASH_INSTANTIATE(long double)
