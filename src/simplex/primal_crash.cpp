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
#include "simplex/primal_pricing.h"
#include "simplex/primal_simplex.h"
#include "simplex/simplex_work.h"

namespace {

// Primal infeasibility of residual v in a row whose slack range is range.
double crash_row_infeas(double v, double range) {
    if (v < 0.0) return -v;
    if (v > range) return v - range;
    return 0.0;
}

// Puts column j into basis position i, whose slack leaves at status -4.
void crash_pivot(SimplexWork *work, int32_t *head, int32_t j, int32_t i) {
    const int32_t leaving = head[i];
    work->basis.status[leaving] = -4;
    work->basis.status[j] = i;
    head[i] = j;
    if (work->arrays_d.lu != nullptr) work->arrays_d.lu->fresh = 0;
}

bool crash_nonbasic_candidate(int32_t st) { return st == -1 || st == -2 || st == -3; }

}  // namespace

bool primal_crash_basis_is_permutation(const SimplexWork *work) {
    const int32_t m = work->lp.num_rows, n = work->lp.num_cols;
    const int32_t *head = work->arrays_d.lu != nullptr ? work->arrays_d.lu->head : nullptr;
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

int primal_triangular_crash(SimplexWork *work, Env *env) {
    const int32_t m = work->lp.num_rows, n = work->lp.num_cols;
    if (m <= 0 || n <= 0 || work->arrays_d.lu == nullptr) return 0;
    PrimalPricing *pp = work->primal_pricing;
    if (pp == nullptr || pp->ranges == nullptr) return 0;
    double *ranges = pp->ranges;
    int32_t *head = work->arrays_d.lu->head;
    int32_t *status = work->basis.status;
    const double inf = work->lp.inf_bound;
    const double *lb = work->lp.lb, *ub = work->lp.ub, *c = work->lp.obj;
    double *r = work->arrays_d.xb;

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

    // 1. Residual b - A x_N.  Columns at their upper bound contribute too,
    // so that the residual matches the statuses whatever the slack basis
    // put them at.
    for (int32_t i = 0; i < m; i++) r[i] = work->lp.rhs[i];
    for (int32_t j = 0; j < n; j++) {
        double v;
        if (status[j] == -4 || status[j] == -1)
            v = lb[j];
        else if (status[j] == -2)
            v = ub[j];
        else
            continue;
        if (v == 0.0) continue;
        for (int64_t k = work->lp.col_start[j]; k < work->lp.col_start[j] + work->lp.col_len[j];
             k++)
            r[work->lp.row_ind[k]] -= work->lp.values[k] * v;
    }

    // 2. Bound-flip pass over columns at a finite lower bound with a finite
    // upper bound, cheapest move first.
    int32_t nflip = 0;
    for (int32_t j = 0; j < n; j++) {
        if (status[j] != -1 || ub[j] >= inf || lb[j] <= -inf) continue;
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
            double gain = 0.0;
            for (int64_t k = b; k < e; k++) {
                const int32_t i = work->lp.row_ind[k];
                gain += crash_row_infeas(r[i], ranges[i]) -
                        crash_row_infeas(r[i] - work->lp.values[k] * delta, ranges[i]);
            }
            move = gain > 0.0 || (gain == 0.0 && cj < 0.0);
        }
        if (!move) continue;
        status[j] = -2;
        for (int64_t k = b; k < e; k++) r[work->lp.row_ind[k]] -= work->lp.values[k] * delta;
    }

    // 3. First singleton pass: a singleton column with an infinite upper
    // bound enters its equality row when it is free below or when its value
    // r_i / a would be non-negative.  A row that already took a column is
    // never given a second one.
    for (int32_t j = 0; j < n; j++) {
        if (work->lp.col_len[j] != 1 || ub[j] < inf || !crash_nonbasic_candidate(status[j]))
            continue;
        const int64_t k = work->lp.col_start[j];
        const int32_t i = work->lp.row_ind[k];
        if (ranges[i] != 0.0) continue;
        work->arrays_d.lu->fresh = 0;
        const double a = work->lp.values[k];
        bool take;
        if (lb[j] <= -inf) {
            take = true;
            work->row_state[i] = 'F';
        } else {
            take = (a > 0.0 && r[i] >= 0.0) || (a < 0.0 && r[i] <= 0.0);
        }
        if (!take) continue;
        crash_pivot(work, head, j, i);
        ranges[i] = primal_position_range(work, j);
    }

    // 4. Second singleton pass: no sign test.
    for (int32_t j = 0; j < n; j++) {
        if (work->lp.col_len[j] != 1 || ub[j] < inf || !crash_nonbasic_candidate(status[j]))
            continue;
        const int32_t i = work->lp.row_ind[work->lp.col_start[j]];
        if (ranges[i] != 0.0) continue;
        crash_pivot(work, head, j, i);
        ranges[i] = primal_position_range(work, j);
    }

    // The triangular pass walks rows, so it needs the row-wise copy.
    if (work->lp.row_start != nullptr && work->lp.row_len != nullptr &&
        work->lp.row_col != nullptr) {
        // 5. Counts: number of available rows minus one for short nonbasic
        // columns; everything else is never a candidate.
        const int32_t never = 2 * m + 10;
        for (int32_t j = 0; j < n; j++)
            cnt[j] = (crash_nonbasic_candidate(status[j]) && work->lp.col_len[j] <= 9) ? -1 : never;
        for (int32_t i = 0; i < m; i++) {
            if (ranges[i] != 0.0) {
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

        // 6. Buckets by column length (counting sort; within one length the
        // higher column index comes first).
        for (int32_t j = 0; j < n; j++)
            if (cnt[j] >= 0 && cnt[j] <= 9) bucket[work->lp.col_len[j]]++;
        for (int L = 1; L <= 10; L++) bucket[L] += bucket[L - 1];
        // bucket[L] is now the end of length L's range; fill from the end.
        int32_t fill[11];
        for (int L = 0; L <= 10; L++) fill[L] = bucket[L];
        for (int32_t j = 0; j < n; j++)
            if (cnt[j] >= 0 && cnt[j] <= 9) bucketed[--fill[work->lp.col_len[j]]] = j;

        // 7. Triangular pass.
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
                        crash_pivot(work, head, j, best);
                        if (lb[j] <= -inf) work->row_state[best] = 'F';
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
struct PenaltyBreak {
    double u;
    double a;
    double r;
};

// Slope of g t + d t^2 at t; an infinite t with d = 0 gives g.
double penalty_slope(double g, double d, double t) {
    if (d == 0.0) return g;
    return g + 2.0 * d * t;
}

bool penalty_row_is_equality(const SimplexWork *work, int32_t i) {
    if (work->lp.sense != nullptr) return work->lp.sense[i] == '=';
    const int32_t v = work->lp.num_cols + i;
    return work->lp.ub[v] - work->lp.lb[v] <= 0.0;
}

// Minimizer over [lo, hi] of the convex piecewise quadratic g t + d t^2
// plus the kept breakpoint terms (each active for t > u when a > 0, for
// t < u when a < 0; every u strictly inside the range).
double penalty_minimize(double g, double d, PenaltyBreak *bp, int32_t count, double lo, double hi) {
    // Terms active at the lower end: the a < 0 ones.
    for (int32_t q = 0; q < count; q++)
        if (bp[q].a < 0.0) {
            g += -2.0 * bp[q].a * bp[q].r;
            d += bp[q].a * bp[q].a;
        }
    std::sort(bp, bp + count, [](const PenaltyBreak &x, const PenaltyBreak &y) { return x.u < y.u; });
    double p = lo;
    for (int32_t q = 0; q <= count; q++) {
        const double end = q < count ? bp[q].u : hi;
        if (penalty_slope(g, d, end) > 0.0) {
            if (penalty_slope(g, d, p) >= 0.0) return p;
            return d > 0.0 ? -g / (2.0 * d) : p;
        }
        if (q == count) break;
        const PenaltyBreak &b = bp[q];
        const double sgn = b.a > 0.0 ? 1.0 : -1.0;
        g += sgn * (-2.0 * b.a * b.r);
        d += sgn * (b.a * b.a);
        p = end;
    }
    return hi;
}

}  // namespace

int primal_penalty_crash(Env *env, SimplexWork *work, double *x, double *violation, WorkCounter *counter) {
    const int32_t m = work->lp.num_rows, n = work->lp.num_cols;
    *violation = 0.0;
    int32_t max_len = 1;
    for (int32_t j = 0; j < n; j++) max_len = std::max(max_len, work->lp.col_len[j]);
    PenaltyBreak *bp = static_cast<PenaltyBreak *>(env_malloc(env, sizeof(PenaltyBreak) * max_len));
    if (bp == nullptr) return ERR_OUT_OF_MEMORY;
    const double inf = work->lp.inf_bound;
    const double *lb = work->lp.lb, *ub = work->lp.ub;
    int32_t *status = work->basis.status;
    double *r = work->arrays_d.xb;
    double M = 0.0;
    for (int32_t j = 0; j < n; j++)
        M = std::max(M, std::fabs(work->lp.obj != nullptr ? work->lp.obj[j] : 0.0));
    double w = M <= 100.0 ? 5.0 : (M <= 1e6 ? 1.0 : 0.2);

    for (int32_t i = 0; i < m; i++) r[i] = work->lp.rhs[i];
    for (int32_t j = 0; j < n; j++) {
        const int32_t st = status[j];
        x[j] = (st == -4 || st == -1) ? lb[j] : (st == -2 ? ub[j] : 0.0);
        if (x[j] == 0.0) continue;
        for (int64_t k = work->lp.col_start[j]; k < work->lp.col_start[j] + work->lp.col_len[j];
             k++)
            r[work->lp.row_ind[k]] -= x[j] * work->lp.values[k];
    }

    double V = 0.0;
    for (;;) {
        for (int32_t j = 0; j < n; j++) {
            const int32_t st = status[j];
            if (st < -3) continue;
            const bool lb_inf = lb[j] <= -inf, ub_inf = ub[j] >= inf;
            double e, f;
            if (st == -2) {
                e = lb_inf ? -HUGE_VAL : lb[j] - ub[j];
                f = 0.0;
            } else if (st == -1) {
                e = 0.0;
                f = ub_inf ? HUGE_VAL : ub[j] - lb[j];
            } else {
                e = lb_inf ? -HUGE_VAL : lb[j] - x[j];
                f = ub_inf ? HUGE_VAL : ub[j] - x[j];
            }
            const double cj = work->lp.obj != nullptr ? work->lp.obj[j] : 0.0;
            double g = w * cj, d = 0.0, d_up = 0.0, d_down = 0.0;
            int32_t nbp = 0;
            const int64_t cb = work->lp.col_start[j], ce = cb + work->lp.col_len[j];
            for (int64_t k = cb; k < ce; k++) {
                const int32_t i = work->lp.row_ind[k];
                const double a = work->lp.values[k];
                if (a == 0.0) continue;
                const double ri = r[i];
                if (penalty_row_is_equality(work, i)) {
                    g += -2.0 * a * ri;
                    d += a * a;
                } else if (std::fabs(ri) < 1e-6) {
                    (a > 0.0 ? d_up : d_down) += a * a;
                } else {
                    const double u = ri / a;
                    const bool never = a > 0.0 ? u >= f - 1e-6 : u < e + 1e-6;
                    const bool always = a > 0.0 ? u < e + 1e-6 : u >= f - 1e-6;
                    if (never) continue;
                    if (always) {
                        g += -2.0 * a * ri;
                        d += a * a;
                    } else {
                        bp[nbp++] = PenaltyBreak{u, a, ri};
                    }
                }
            }
            double s = g;
            for (int32_t q = 0; q < nbp; q++)
                if (bp[q].r < 0.0) s += -2.0 * bp[q].a * bp[q].r;
            if (std::fabs(s) < 1e-10 || (s > 0.0 && e > -1e-6)) continue;
            double lo, hi;
            if (s < 0.0) {
                if (f < 1e-6) continue;
                lo = 0.0;
                hi = f;
                d += d_up;
            } else {
                lo = e;
                hi = 0.0;
                d += d_down;
            }
            // Fold the breakpoints outside the range into the quadratic or
            // drop them; keep those strictly inside.
            int32_t kept = 0;
            for (int32_t q = 0; q < nbp; q++) {
                const PenaltyBreak b = bp[q];
                const bool on_all = b.a > 0.0 ? b.u <= lo : b.u >= hi;
                const bool off_all = b.a > 0.0 ? b.u >= hi : b.u <= lo;
                if (on_all) {
                    g += -2.0 * b.a * b.r;
                    d += b.a * b.a;
                } else if (!off_all) {
                    bp[kept++] = b;
                }
            }
            const double t = penalty_minimize(g, d, bp, kept, lo, hi);
            if (!(std::fabs(t) <= 1e6) || t == 0.0) continue;
            double nx = x[j] + t;
            int32_t nst = -3;
            if (!lb_inf && nx < lb[j] + 1e-10) {
                nx = lb[j];
                nst = -1;
            } else if (!ub_inf && nx > ub[j] - 1e-10) {
                nx = ub[j];
                nst = -2;
            }
            const double delta = nx - x[j];
            x[j] = nx;
            status[j] = nst;
            if (delta != 0.0)
                for (int64_t k = cb; k < ce; k++)
                    r[work->lp.row_ind[k]] -= delta * work->lp.values[k];
        }

        work_counter_charge(counter, 8.0 * n + 5.0 * static_cast<double>(work->lp.nnz));
        double obj = 0.0;
        for (int32_t j = 0; j < n; j++)
            obj += (work->lp.obj != nullptr ? work->lp.obj[j] : 0.0) * x[j];
        work->objective = obj;
        V = 0.0;
        for (int32_t i = 0; i < m; i++)
            if (penalty_row_is_equality(work, i) || r[i] < 0.0) V += r[i] * r[i];
        if (V < 1e-6) break;
        const int lim = check_limits(env, counter);
        if (lim != 0) {
            work->status = lim;
            break;
        }
        w *= 0.8;
        if (!(w > 1e-10)) break;
    }
    env_free(env, bp);
    *violation = V;
    return 0;
}
