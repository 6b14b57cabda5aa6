// Minimal covers of a complemented binary knapsack and their sequential
// lifting with a minimum-weight table: T[k] is the least total weight of
// the variables already in the inequality whose coefficients sum to k
// (1e100 when no subset does).
//
// The order is: the entries at one are fixed, a cover of the residual
// capacity is taken from the fractional ones, the other fractional
// entries are lifted up against the residual capacity, the entries at one
// are lifted down and the entries at zero lifted up against the full
// capacity.  Every lifting step over-estimates the best left-hand side by
// the feasibility tolerance at most, which only weakens the cut.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/cover_cuts.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double UNREACHABLE = 1e100;
constexpr double HUGE_WEIGHT = 1e12;

struct MinWeightTable {
    Env *env = nullptr;
    EnvArray<double> t;
    int64_t size = 0;

    int init(Env *e, int64_t n) {
        env = e;
        KSM_TRY(t.reserve(env, n));
        size = n;
        t[0] = 0.0;
        for (int64_t k = 1; k < n; k++) t[k] = UNREACHABLE;
        return 0;
    }
    // Room for index k.
    int need(int64_t k) {
        if (k < size) return 0;
        int64_t n = std::max<int64_t>(2 * size, k + 1);
        KSM_TRY(t.reserve(env, n));
        for (int64_t i = size; i < n; i++) t[i] = UNREACHABLE;
        size = n;
        return 0;
    }
    // Adds a variable of coefficient alpha and weight w, for sums up to top.
    void add(int64_t alpha, double w, int64_t top, WorkCounter *work) {
        if (alpha <= 0 || alpha > top) return;
        for (int64_t i = top; i >= alpha; i--) t[i] = std::min(t[i], t[i - alpha] + w);
        work_counter_charge(work, 2.0 * double(top - alpha + 1));
    }
};

// Up-lifting of one variable of weight w against capacity c: the largest
// left-hand side k <= rho that fits beside it; the coefficient rho - k.
// With extendable, the table's top grows by the coefficient.
int uplift(MinWeightTable &T, double w, double c, int64_t rho, int64_t *top, bool extendable,
           double ft, int64_t *alpha_out, WorkCounter *work) {
    int64_t k = rho;
    while (k >= 0 && !(T.t[k] + w - c <= ft)) k--;
    const int64_t alpha = std::max<int64_t>(0, rho - k);
    work_counter_charge(work, double(rho - k) + 3.0);
    if (extendable) {
        *top += alpha;
        KSM_TRY(T.need(*top));
    } else {
        *top = rho;
    }
    T.add(alpha, w, *top, work);
    *alpha_out = alpha;
    return 0;
}

// Down-lifting of one variable at one: the capacity grows by its weight;
// the coefficient is the best left-hand side within it less rho.
int downlift(MinWeightTable &T, double w, double *c, int64_t *rho, int64_t *top, double ft,
             int64_t *alpha_out, WorkCounter *work) {
    *c += w;
    int64_t k = *top;
    while (k >= 0 && !(T.t[k] - *c <= ft)) k--;
    const int64_t alpha = std::max<int64_t>(0, k - *rho);
    work_counter_charge(work, double(*top - k) + 3.0);
    *rho += alpha;
    *top += alpha;
    KSM_TRY(T.need(*top));
    T.add(alpha, w, *top, work);
    *alpha_out = alpha;
    return 0;
}

// Sorts the columns items[0 .. n) by key[column] (descending or
// ascending); ties in column order, so that equal inputs sort alike.
void sort_items(int32_t *items, int32_t n, const double *key, bool descending) {
    std::sort(items, items + n, [&](int32_t a, int32_t b) {
        if (key[a] != key[b]) return descending ? key[a] > key[b] : key[a] < key[b];
        return a < b;
    });
}

// Writes the lifted inequality sum alpha[k] x'[order[k]] <= rho back to
// the columns into *cut: a complemented entry reads alpha (1 - x).
void write_cut(const int32_t *order, const int64_t *alpha, int32_t n,
               const int32_t *complemented, int64_t rho, CoverCutBuffer *cut) {
    int32_t count = 0;
    double rhs = double(rho);
    for (int32_t k = 0; k < n; k++) {
        if (alpha[k] <= 0) continue;
        const int32_t j = order[k];
        const double a = double(alpha[k]);
        cut->ind[count] = j;
        if (complemented[j]) {
            cut->val[count] = -a;
            rhs -= a;
        } else {
            cut->val[count] = a;
        }
        count++;
    }
    cut->count = count;
    cut->rhs = rhs;
}

}  // namespace

int cover_lift_knapsack(Env *env, const CoverKnapsack *knapsack, CoverCutBuffer *cut,
                        WorkCounter *work) {
    cut->count = 0;
    cut->rhs = 0.0;
    const int32_t size_hint = knapsack->size_hint;
    const int32_t n = knapsack->n;
    const int32_t *cols = knapsack->cols;
    const double *weight = knapsack->weight;
    const double cap = knapsack->cap;
    const int32_t *complemented = knapsack->complemented;
    const double *xprime = knapsack->xprime;
    const double *sort_key = knapsack->sort_key;
    const double ft = knapsack->feas_tol;
    const double it = knapsack->int_tol;
    int32_t *cut_ind = cut->ind;
    int32_t *scratch1 = cut->scratch1;
    int32_t *scratch2 = cut->scratch2;
    if (n < 1) return 0;
    MinWeightTable T;
    KSM_TRY(T.init(env, int64_t(std::max(size_hint, n)) + 1));
    work_counter_charge(work, double(std::max(size_hint, n)) + 1.0);
    // Entries by point value, descending; the item is its knapsack column.
    int32_t *order = scratch1;
    for (int32_t k = 0; k < n; k++) order[k] = cols[k];
    work_counter_charge(work, 2.0 * n);
    sort_items(order, n, xprime, true);
    // Coefficients, by position in order.
    EnvArray<int64_t> alpha;
    KSM_TRY(alpha.reserve(env, n));
    for (int32_t k = 0; k < n; k++) alpha[k] = 0;

    // The entries at one are fixed there.
    int32_t ones = 0;
    double r = cap;
    while (ones < n && xprime[order[ones]] >= 1.0 - it) {
        const double w = weight[order[ones]];
        if (std::fabs(w) > HUGE_WEIGHT) return 0;
        r -= w;
        ones++;
    }
    if (r < 0.0) return 0;
    // A cover of the residual capacity from the fractional entries.
    double v = 0.0;
    int32_t end = ones;
    while (end < n) {
        const double w = weight[order[end]];
        if (std::fabs(w) > HUGE_WEIGHT) return 0;
        v += w;
        end++;
        if (v > r + ft) break;
    }
    if (!(v > r + ft) || xprime[order[end - 1]] <= it) return 0;
    // Minimal cover: walking back from the last member, a member the cover
    // does not need is dropped; dropped members go behind the cover in
    // their order (cut_ind holds them meanwhile).
    int32_t *drop_flag = scratch2;
    int32_t ndropped = 0;
    for (int32_t k = end - 1; k >= ones; k--) {
        const double w = weight[order[k]];
        drop_flag[k] = 0;
        if (v - w > r + ft) {
            v -= w;
            drop_flag[k] = 1;
            ndropped++;
        }
    }
    if (ndropped > 0) {
        int32_t put = ones, held = 0;
        for (int32_t k = ones; k < end; k++) {
            if (drop_flag[k])
                cut_ind[held++] = order[k];
            else
                order[put++] = order[k];
        }
        for (int32_t d = 0; d < held; d++) order[put++] = cut_ind[d];
    }
    const int32_t cover = end - ones - ndropped;
    const int32_t after = ones + cover;
    if (double(n) * double(after) > 1e9) return 0;

    int64_t rho = cover - 1;
    int64_t top = cover;
    KSM_TRY(T.need(top));
    for (int32_t k = ones; k < after; k++) {
        alpha[k] = 1;
        const double w = weight[order[k]];
        for (int64_t i = k - ones + 1; i >= 1; i--) T.t[i] = std::min(T.t[i], T.t[i - 1] + w);
        work_counter_charge(work, 2.0 * double(k - ones + 1));
    }
    // Up-lifting of the fractional entries behind the cover.
    int32_t zeros = after;
    while (zeros < n && xprime[order[zeros]] >= it) zeros++;
    for (int32_t k = after; k < zeros; k++) {
        int64_t a = 0;
        KSM_TRY(uplift(T, weight[order[k]], r, rho, &top, true, ft, &a, work));
        alpha[k] = a;
    }
    double lhs = 0.0;
    for (int32_t k = ones; k < zeros; k++) lhs += double(alpha[k]) * xprime[order[k]];
    if (lhs < double(rho) + 0.01) return 0;
    // Down-lifting of the entries at one.
    {
        int32_t *ones_order = scratch2;
        for (int32_t k = 0; k < ones; k++) ones_order[k] = k;
        if (sort_key != nullptr)
            std::sort(ones_order, ones_order + ones, [&](int32_t a, int32_t b) {
                const double ka = sort_key[order[a]], kb = sort_key[order[b]];
                return ka != kb ? ka < kb : a < b;
            });
        double c = r;
        for (int32_t q = 0; q < ones; q++) {
            const int32_t k = ones_order[q];
            int64_t a = 0;
            KSM_TRY(downlift(T, weight[order[k]], &c, &rho, &top, ft, &a, work));
            alpha[k] = a;
        }
    }
    // Up-lifting of the entries at zero against the full capacity.
    {
        int32_t *zero_order = scratch2;
        const int32_t nz = n - zeros;
        for (int32_t q = 0; q < nz; q++) zero_order[q] = zeros + q;
        if (sort_key != nullptr)
            std::sort(zero_order, zero_order + nz, [&](int32_t a, int32_t b) {
                const double ka = sort_key[order[a]], kb = sort_key[order[b]];
                return ka != kb ? ka < kb : a < b;
            });
        for (int32_t q = 0; q < nz; q++) {
            const int32_t k = zero_order[q];
            int64_t a = 0;
            KSM_TRY(uplift(T, weight[order[k]], cap, rho, &top, false, ft, &a, work));
            alpha[k] = a;
        }
    }
    write_cut(order, alpha.data(), n, complemented, rho, cut);
    work_counter_charge(work, 3.0 * n);
    return 0;
}
