// A model left with one row over integer columns, solved as a knapsack.
#include "presolve/mip/one_row_model.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Value of a capacity no choice of amounts reaches.
constexpr double UNREACHABLE = -1e100;
constexpr double UNREACHABLE_TEST = -1e97;

bool integral(double v, double tol) { return std::fabs(v - std::floor(v + 0.5)) <= tol; }

// The dynamic programme shared by the solvers.  Choice is the type of one
// entry of the n x (capacity + 1) matrix of amounts chosen.
template <class Choice>
int knapsack_dp(Env *env, int32_t n, int32_t capacity, char sense, const double *profit,
                const int32_t *weight, const int32_t *range, int32_t *amount) {
    const int64_t width = int64_t(capacity) + 1;
    EnvArray<double> best;
    EnvArray<Choice> choice;
    KSM_TRY(best.reserve(env, width));
    KSM_TRY(choice.reserve_zeroed(env, std::max<int64_t>(int64_t(n) * width, 1)));
    best[0] = 0.0;
    for (int64_t c = 1; c < width; c++) best[c] = UNREACHABLE;
    for (int32_t k = 0; k < n; k++) {
        amount[k] = 0;
        const int64_t w = weight[k];
        if (w > capacity || w <= 0) continue;
        Choice *row = choice.data() + int64_t(k) * width;
        const int64_t top = range != nullptr ? range[k] : 1;
        // Capacities downwards: best[c - m w] still holds the values
        // before this item.
        for (int64_t c = capacity; c >= w; c--) {
            double value = best[c];
            int64_t chosen = 0;
            const int64_t most = std::min(top, c / w);
            for (int64_t m = 1; m <= most; m++) {
                const double before = best[c - m * w];
                if (before < UNREACHABLE_TEST) continue;
                const double v = double(m) * profit[k] + before;
                if (v > value) {
                    value = v;
                    chosen = m;
                }
            }
            best[c] = value;
            row[c] = Choice(chosen);
        }
    }
    int64_t at = capacity;
    if (sense == '=') {
        if (best[capacity] < UNREACHABLE_TEST) return KSM_INFEASIBLE;
    } else {
        at = 0;
        for (int64_t c = 1; c < width; c++)
            if (best[c] > best[at]) at = c;
    }
    for (int32_t k = n; k-- > 0;) {
        const int64_t w = weight[k];
        if (w > capacity || w <= 0) continue;
        amount[k] = int32_t(choice[int64_t(k) * width + at]);
        at -= int64_t(amount[k]) * w;
    }
    return 0;
}

// The row's live entries with a coefficient that counts.
struct OneRowItems {
    EnvArray<double> profit;
    EnvArray<int32_t> weight;
    EnvArray<int32_t> range;
    EnvArray<int32_t> amount;
    EnvArray<int32_t> col;  // the column, or its complement ~j when it enters as ub - x
};

}  // namespace

int knapsack_dp_01(Env *env, int32_t n, int32_t capacity, char sense, const double *profit,
                   const int32_t *weight, int32_t *amount) {
    return knapsack_dp<uint8_t>(env, n, capacity, sense, profit, weight, nullptr, amount);
}

int knapsack_dp_bounded_small(Env *env, int32_t n, int32_t capacity, char sense,
                              const double *profit, const int32_t *weight, const int32_t *range,
                              int32_t *amount) {
    return knapsack_dp<uint8_t>(env, n, capacity, sense, profit, weight, range, amount);
}

int knapsack_dp_bounded(Env *env, int32_t n, int32_t capacity, char sense, const double *profit,
                        const int32_t *weight, const int32_t *range, int32_t *amount) {
    return knapsack_dp<int32_t>(env, n, capacity, sense, profit, weight, range, amount);
}

int diophantine_2var_bounded(int64_t a1, int64_t a2, double lb1, double lb2, double ub1,
                             double ub2, int64_t inv1, int64_t inv2, int64_t c, double tol,
                             double out[2]) {
    const int64_t x1p = (inv1 * (c % a2)) % a2;
    const int64_t x2p = (inv2 * (c % a1)) % a1;
    const double tq = double(c - a2 * x2p - a1 * x1p) / (double(a1) * double(a2));
    if (!integral(tq, 1e-10)) return 0;
    const double t = std::floor(tq + 0.5);
    // Every solution is x1 = x1p + a2 k1, x2 = x2p + a1 k2 with k1 + k2 = t.
    const double k1min = std::ceil((lb1 - double(x1p)) / double(a2) - tol);
    const double k1max = std::floor((ub1 - double(x1p)) / double(a2) + tol);
    const double k2min = std::ceil((lb2 - double(x2p)) / double(a1) - tol);
    const double k2max = std::floor((ub2 - double(x2p)) / double(a1) + tol);
    if (k1min > k1max || k2min > k2max || t < k1min + k2min || t > k1max + k2max) return -1;
    double k1 = k1min;
    double k2 = t - k1min;
    if (k2 > k2max) {
        k2 = k2max;
        k1 = t - k2max;
    }
    out[0] = double(x1p) + double(a2) * k1;
    out[1] = double(x2p) + double(a1) * k2;
    return 1;
}

int presolve_one_row_3var_eq(Env *env, PresolveModel *pm, int32_t row, int *handled) {
    *handled = 0;
    int32_t col[3];
    double a[3];
    int32_t count = 0;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        if (count == 3) return 0;
        col[count] = e->column;
        a[count] = e->value;
        count++;
    }
    if (count != 3) return 0;
    const double r = pm->row_rhs[row];
    int32_t with_cost = 0;
    for (int32_t k = 0; k < 3; k++) {
        const int32_t j = col[k];
        if (pm->col_obj[j] != 0.0) with_cost++;
        if (a[k] == 0.0 || pm->col_obj[j] < 0.0 || pm->col_lb[j] < 0.0) return 0;
    }
    if (with_cost > 1 || !integral(r, 1e-10)) return 0;
    // The costed column goes first: the smallest feasible x0 is optimal.
    for (int32_t k = 1; k < 3; k++)
        if (pm->col_obj[col[k]] > 0.0) {
            std::swap(col[0], col[k]);
            std::swap(a[0], a[k]);
            break;
        }
    const double lb0 = pm->col_lb[col[0]];
    const double u0 = std::min(pm->col_ub[col[0]], 1e6);
    if ((r - u0 * a[0]) * (r - lb0 * a[0]) < 0.0) return 0;
    const double s = r < (lb0 + 1.0) * a[0] ? -1.0 : 1.0;
    if (s * a[1] < 0.0 || s * a[2] < 0.0) return 0;
    double b0 = std::floor(s * a[0] + 0.5);
    double b1 = std::floor(s * a[1] + 0.5);
    double b2 = std::floor(s * a[2] + 0.5);
    double rs = std::floor(s * r + 0.5);
    // A coefficient that rounds to 0 (a fixed column with a tiny entry)
    // leaves the modular inverse undefined.
    if (b1 < 1.0 || b2 < 1.0 || b1 > 2147483647.0 || b2 > 2147483647.0) return 0;
    const double pair[2] = {b1, b2};
    const double g = dbl_vector_gcd(2, pair);
    if (g > 1.01) {
        b0 /= g;
        rs /= g;
        b1 /= g;
        b2 /= g;
    }
    const int64_t a1 = int64_t(b1), a2 = int64_t(b2);
    const int64_t inv1 = int_mod_inverse(int32_t(a1 % a2), int32_t(a2));
    const int64_t inv2 = int_mod_inverse(int32_t(a2 % a1), int32_t(a1));
    const double tol = env->pv.FeasibilityTol;
    const int32_t j1 = col[1], j2 = col[2];
    double x[3] = {0.0, 0.0, 0.0};
    bool found = false;
    double last = 0.0;
    for (double x0 = std::trunc(lb0); x0 <= std::trunc(u0); x0 += 1.0) {
        last = x0;
        const double t = rs - b0 * x0;
        if (!integral(t, 1e-10) || std::fabs(t) > 9e15) continue;
        double out[2];
        if (diophantine_2var_bounded(a1, a2, pm->col_lb[j1], pm->col_lb[j2], pm->col_ub[j1],
                                     pm->col_ub[j2], inv1, inv2, int64_t(std::floor(t + 0.5)),
                                     tol, out) == 1) {
            x[0] = x0;
            x[1] = out[0];
            x[2] = out[1];
            found = true;
            break;
        }
    }
    work_counter_charge(pm->work, 20.0 * std::max(last, 0.0));
    if (!found) return 0;
    *handled = 1;
    if (std::fabs(a[0] * x[0] + a[1] * x[1] + a[2] * x[2] - r) > tol) return 0;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    for (int32_t k = 0; k < 3; k++) KSM_TRY(presolve_fix_col_with_q(env, pm, col[k], x[k], inf, 1));
    return 0;
}

int presolve_solve_one_row(Env *env, PresolveModel *pm, double value_limit, double work_limit) {
    if (pm->num_rows - pm->counts.rows_removed != 1 || pm->num_cols < 2) return 0;
    if (pm->sos.count > pm->counts.sos_removed || pm->qobj.diag != nullptr ||
        pm->semicont.count > 0 || pm->gencon.count > 0 || pm->qc.count > 0 ||
        pm->nl.num_funcs > 0 || pm->nl.store != nullptr || pm->nl.graph != nullptr)
        return 0;
    int32_t row = -1;
    for (int32_t i = 0; i < pm->num_rows && row < 0; i++)
        if (pm->row_len[i] >= 0) row = i;
    if (row < 0 || pm->row_len[row] == 0) return 0;
    const int32_t len = pm->row_len[row];
    const char sense = pm->row_sense[row];
    const bool three_eq = len == 3 && sense == '=';
    double limit = std::min(work_limit / (len + 10.0), 1e7);
    if (three_eq && env->context.sub_solve_level == 0) limit = std::min(work_limit, 1e7);
    const double inf = env->pv.KEST_PAR_INFBOUND;

    // The capacity b left for the items, each counted from the bound its
    // coefficient's sign makes the cheaper one for the row.
    double b = pm->row_rhs[row];
    double largest = 0.0, widest = 0.0;
    int32_t n = 0;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        const double c = e->value;
        if (j < 0 || std::fabs(c) <= 1e-9) continue;
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        if (ub - lb < 1e-10) {
            b -= lb * c;
            continue;
        }
        if (std::fabs(c) > limit || c - std::floor(c + 1e-9) > 1e-9) return 0;
        if (pm->col_type == nullptr || pm->col_type[j] == 'C') return 0;
        if (pm->col_flags != nullptr && pm->col_flags[j] != 0) return 0;
        // An infinite bound gives no finite capacity or range.
        if (lb <= -inf || ub >= inf) return 0;
        b -= lb * c;
        if (c < 0.0) b -= c * (ub - lb);
        largest = std::max(largest, std::fabs(c));
        widest = std::max(widest, std::trunc(ub - lb));
        n++;
    }
    if (n == 0 || (n > 3 && widest > limit) || b < largest) return 0;
    if (three_eq) {
        int handled = 0;
        KSM_TRY(presolve_one_row_3var_eq(env, pm, row, &handled));
        if (handled) return 0;
    }
    const double estimate = b * widest * n * 3.0;
    if (work_limit < estimate || n * b > value_limit) return 0;
    // The tables: the best value of every capacity and the choice matrix
    // of n entries per capacity.  A row whose tables the model does not
    // warrant, or that MemLimit has no room for, is left to the search.
    const double width = std::floor(b + 1e-9) + 1.0;
    const double choice_bytes = widest <= 63.0 ? 1.0 : double(sizeof(int32_t));
    if (!presolve_table_fits(env, pm, width * (sizeof(double) + n * choice_bytes))) return 0;
    work_counter_charge(pm->work, estimate);

    OneRowItems items;
    KSM_TRY(items.profit.reserve(env, n));
    KSM_TRY(items.weight.reserve(env, n));
    KSM_TRY(items.range.reserve(env, n));
    KSM_TRY(items.amount.reserve(env, n));
    KSM_TRY(items.col.reserve(env, n));
    int32_t k = 0;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        const double c = e->value;
        if (j < 0 || std::fabs(c) <= 1e-9 || pm->col_ub[j] - pm->col_lb[j] < 1e-10) continue;
        const double w = std::floor(c + 0.5);
        const double o = pm->col_obj[j];
        items.weight[k] = int32_t(std::fabs(w));
        items.profit[k] = w > 0.0 ? -o : o;
        items.col[k] = w > 0.0 ? j : ~j;
        // Amounts never exceed the capacity, so a wider range adds nothing.
        items.range[k] = int32_t(std::min(std::trunc(pm->col_ub[j] - pm->col_lb[j]), b + 1.0));
        k++;
    }
    // The weights are integral: an at-most row holds up to the capacity
    // rounded down (rounding to the nearest would let a point exceed a
    // fractional right-hand side), and an equality with a fractional one is
    // left as it is.
    if (sense == '=' && !integral(b, 1e-9)) return 0;
    const int32_t capacity =
        int32_t(sense == '=' ? std::floor(b + 0.5) : std::floor(b + 1e-9));
    int rc;
    if (widest == 1.0)
        rc = knapsack_dp_01(env, n, capacity, sense, items.profit.data(), items.weight.data(),
                            items.amount.data());
    else if (widest <= 63.0)
        rc = knapsack_dp_bounded_small(env, n, capacity, sense, items.profit.data(),
                                       items.weight.data(), items.range.data(),
                                       items.amount.data());
    else
        rc = knapsack_dp_bounded(env, n, capacity, sense, items.profit.data(),
                                 items.weight.data(), items.range.data(), items.amount.data());
    if (rc == KSM_INFEASIBLE) {
        pm->infeas.row = row;
        return KSM_INFEASIBLE;
    }
    KSM_TRY(rc);
    for (int32_t i = 0; i < n; i++) {
        const int32_t code = items.col[i];
        const int32_t j = code >= 0 ? code : ~code;
        const double x = code >= 0 ? pm->col_lb[j] + items.amount[i] : pm->col_ub[j] - items.amount[i];
        KSM_TRY(presolve_fix_col_with_q(env, pm, j, x, inf, 1));
    }
    return 0;
}
