// Classes of three or more parallel columns that the merges of the
// parallel-columns pass left standing, rewritten through one linking row:
// a new column y takes over the common column vector and a new equality
// row defines it as the weighted sum of the class's columns, which keep
// only their entry in that row.  With k columns of length L this trades
// k L nonzeros for L + k + 1.  The columns stay in the model with their
// bounds and costs and y is a new column, so postsolve needs no record.
#include <algorithm>
#include <cmath>

#include "presolve/kernel/presolve_col_edits.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/parallel/parallel_objects.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

constexpr double TINY = 1e-13;
constexpr double ROUND_OUT = 2.220446049250313e-16;  // 2^-52

void mark_row(PresolveModel *pm, int32_t r) {
    if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
}
void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

bool is_integer_col(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] != 'C';
}

bool integral(double x) { return x - std::floor(x + 1e-10) <= 1e-10; }

// x + y rounded outwards when the sum is inexact.
double sum_out(double x, double y, bool upper) {
    const double s = x + y;
    if (s - x == y && s - y == x) return s;
    return upper ? s + std::fabs(s) * ROUND_OUT : s - std::fabs(s) * ROUND_OUT;
}

struct ClassWork {
    EnvArray<int32_t> cols;
    EnvArray<double> scales;
    EnvArray<double> abs_scales;
    EnvArray<PresolveNode *> links;  // the linking row's nodes, for a rollback
    EnvArray<int32_t> rows;  // the rows whose activity data are recomputed
};

// Inserts the linking row's entries: (y, -mu) and (x_m, (s_m / K) mu).  On
// a failure the entries already inserted are deleted again, so that the
// class is as it was (with an empty row and an empty column more).
int insert_linking_row(Env *env, PresolveModel *pm, ClassWork *w, int32_t k, int32_t row,
                       int32_t y, double K, double mu) {
    int32_t made = 0;
    int rc = 0;
    for (int32_t m = 0; m <= k && rc == 0; m++) {
        const int32_t col = m < k ? w->cols[m] : y;
        const double value = m < k ? (w->scales[m] / K) * mu : -mu;
        rc = presolve_insert_nonzero(env, pm, row, col, value, &w->links[m]);
        if (rc == 0) made++;
    }
    if (rc == 0) return 0;
    for (int32_t m = 0; m < made; m++) {
        PresolveNode *node = w->links[m];
        const int32_t col = node->column;
        node->column = -1;
        pm->col_len[col]--;
        pm->row_len[row]--;
        pm->num_nonzeros--;
    }
    return rc;
}

// Moves the base's entries outside the linking row to y (values times
// K / J) and deletes the other members' entries outside it; the rows
// touched are appended to w->rows.  Returns the work units.
double move_entries(Env *env, PresolveModel *pm, ClassWork *w, int32_t k, int32_t base,
                    int32_t row, int32_t y, double K, double J, int32_t *n_rows) {
    const double inf = presolve_inf_bound(env);
    double work = 0.0;
    PresolveNode *prev = nullptr;
    PresolveNode *node = pm->col_head[w->cols[base]];
    PresolveNode *y_head = pm->col_head[y];
    int32_t moved = 0;
    while (node != nullptr) {
        PresolveNode *next = node->next_in_col;
        work += 1.0;
        if (node->column < 0 || node->row == row) {
            prev = node;
            node = next;
            continue;
        }
        const double a = node->value, v = a * K / J;
        const int32_t r = node->row;
        mark_row(pm, r);
        pm->row_len[r] -= k - 1;
        w->rows[(*n_rows)++] = r;
        // A coefficient that y would carry too small to matter is dropped
        // (the row then loses all k entries).
        if (presolve_drop_tiny_coef(pm, r, &node->column, w->cols[base], v, a, inf, pm->col_lb,
                                    pm->col_ub) != 0.0) {
            prev = node;
            node = next;
            continue;
        }
        // Unlink from the base's list and push onto y's.
        if (prev == nullptr)
            pm->col_head[w->cols[base]] = next;
        else
            prev->next_in_col = next;
        node->column = y;
        node->value = v;
        node->next_in_col = y_head;
        y_head = node;
        moved++;
        work += 4.0;
        node = next;
    }
    pm->col_head[y] = y_head;
    pm->col_len[y] += moved;
    pm->col_len[w->cols[base]] = 1;
    for (int32_t m = 0; m < k; m++) {
        if (m == base) continue;
        const int32_t col = w->cols[m];
        for (PresolveNode *e = pm->col_head[col]; e != nullptr; e = e->next_in_col) {
            work += 1.0;
            if (e->column < 0 || e->row == row) continue;
            e->column = -1;
            pm->num_nonzeros--;
        }
        pm->col_len[col] = 1;
    }
    return work;
}

// Bounds of y = sum (s_m / K) x_m.
void sum_bounds(const PresolveModel *pm, const ClassWork &w, int32_t k, double K, double inf,
                double *lower, double *upper) {
    double lo = 0.0, hi = 0.0;
    bool lo_inf = false, hi_inf = false;
    for (int32_t m = 0; m < k; m++) {
        const int32_t j = w.cols[m];
        const double f = w.scales[m] / K;
        const double lo_b = f > 0.0 ? pm->col_lb[j] : pm->col_ub[j];
        const double hi_b = f > 0.0 ? pm->col_ub[j] : pm->col_lb[j];
        if (std::fabs(lo_b) >= inf)
            lo_inf = true;
        else if (!lo_inf)
            lo = sum_out(lo, f * lo_b, false);
        if (std::fabs(hi_b) >= inf)
            hi_inf = true;
        else if (!hi_inf)
            hi = sum_out(hi, f * hi_b, true);
    }
    *lower = lo_inf ? -inf : lo;
    *upper = hi_inf ? inf : hi;
}

// Rewrites one class of k live parallel columns (w->cols, w->scales).
int rewrite_class(Env *env, PresolveModel *pm, ClassWork *w, int32_t k, WorkCounter *counter) {
    // The base: the member of largest |scale|, a positive one on a tie.
    int32_t base = 0;
    for (int32_t m = 1; m < k; m++) {
        const double a = std::fabs(w->scales[m]), b = std::fabs(w->scales[base]);
        if (a > b + TINY || (std::fabs(a - b) <= TINY && w->scales[m] > 0.0)) base = m;
    }
    work_counter_charge(counter, 3.0 * k);
    const double S = std::fabs(w->scales[base]);
    double smallest = S;
    bool all_int = true;
    for (int32_t m = 0; m < k; m++) {
        smallest = std::min(smallest, std::fabs(w->scales[m]));
        w->abs_scales[m] = std::fabs(w->scales[m]);
        all_int = all_int && is_integer_col(pm, w->cols[m]);
    }
    if (S < 1e-10 || S > 1e6 * smallest) return 0;
    const double J = w->scales[base];
    double K = J;
    if (all_int) {
        const double d = dbl_vector_gcd(k, w->abs_scales.data());
        if (d >= 0.001 && d <= 1000.0) K = K > 0.0 ? d : -d;
    }
    double mu = 1.0;
    for (int32_t m = 0; m < k; m++) mu = std::max(mu, std::fabs(K / w->scales[m]));
    mu = std::min(mu, 10.0 * std::fabs(K));
    work_counter_charge(counter, 2.0 * k);

    // Everything that allocates first, so that a failure leaves the class
    // as it was.
    KSM_TRY(w->links.reserve(env, int64_t(k) + 1));
    KSM_TRY(w->rows.reserve(env, int64_t(pm->col_len[w->cols[base]]) + 1));
    const int32_t y = pm->num_cols;
    KSM_TRY(presolve_reserve_cols(env, pm, 1));
    const int32_t row = pm->num_rows;
    KSM_TRY(presolve_reserve_rows(env, pm, 1));
    pm->row_sense[row] = '=';
    pm->row_rhs[row] = 0.0;
    KSM_TRY(insert_linking_row(env, pm, w, k, row, y, K, mu));
    work_counter_charge(counter, 12.0 * k);
    for (int32_t m = 0; m < k; m++) mark_col(pm, w->cols[m]);

    int32_t n_rows = 0;
    work_counter_charge(counter, move_entries(env, pm, w, k, base, row, y, K, J, &n_rows));

    const double inf = presolve_inf_bound(env);
    double lower = 0.0, upper = 0.0;
    sum_bounds(pm, *w, k, K, inf, &lower, &upper);
    bool int_y = all_int;
    for (int32_t m = 0; m < k && int_y; m++) int_y = integral(w->scales[m] / K);
    if (int_y && pm->col_type != nullptr) {
        pm->col_type[y] = 'I';
        pm->load.num_integer++;
        if (lower > -inf) lower = std::ceil(lower - pm->settings.int_feas_tol);
        if (upper < inf) upper = std::floor(upper + pm->settings.int_feas_tol);
    }
    pm->col_lb[y] = lower;
    pm->col_ub[y] = upper;
    mark_col(pm, y);
    mark_row(pm, row);
    // The rows of y: their activity data now see y's bounds, which are
    // rounded outwards (and to integers) from the members' they had.
    w->rows[n_rows++] = row;
    presolve_compute_row_activity(pm, env, n_rows, w->rows.data());
    return 0;
}

}  // namespace

int presolve_parallel_cols_aggregate(Env *env, PresolveModel *pm, int32_t num_classes,
                                     const int32_t *class_start, const int32_t *list,
                                     const double *scales, WorkCounter *counter) {
    const int32_t fill = env->pv.AggFill < 0 ? 0 : env->pv.AggFill;
    ClassWork w;
    for (int32_t c = 0; c < num_classes; c++) {
        const int32_t first = class_start[c], size = class_start[c + 1] - first;
        work_counter_charge(counter, 2.0 + 3.0 * (size > 0 ? size : 0));
        if (size < 3) continue;
        KSM_TRY(w.cols.reserve(env, size));
        KSM_TRY(w.scales.reserve(env, size));
        KSM_TRY(w.abs_scales.reserve(env, size));
        int32_t k = 0, length = -1;
        bool keep = true;
        for (int32_t t = 0; t < size && keep; t++) {
            const int32_t j = list[first + t];
            const int32_t len = pm->col_len[j];
            if (len <= 0) continue;
            if (len == 1) keep = false;
            if (length >= 0 && len != length) keep = false;
            length = len;
            w.cols[k] = j;
            w.scales[k] = scales[first + t];
            k++;
        }
        if (!keep || k < 3) continue;
        const int64_t saved = int64_t(length) * (k - 1) - (k + 1);
        if (saved <= int64_t(fill) + 10) continue;
        KSM_TRY(rewrite_class(env, pm, &w, k, counter));
    }
    return 0;
}
