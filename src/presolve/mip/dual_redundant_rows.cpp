// Inequality rows that the objective direction of one of their columns
// makes redundant.
#include "presolve/mip/dual_redundant_rows.h"

#include <cmath>

#include "presolve/cliques/clique_subsumption.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

constexpr double COEF_MIN = 1e-4;
constexpr double COST_MIN = 1e-6;
constexpr double ACT_TOL = 1e-6;
constexpr double INT_TOL = 1e-10;
constexpr double INF = 1e30;
// Beyond 2^53 a double no longer holds every integer: such a value is not
// trusted as integral.
constexpr double EXACT_INT_MAX = 9007199254740992.0;
constexpr int32_t MAX_COL_LEN = 1000;
constexpr int64_t MAX_ROWS_LEN = 1001;

bool near_integer(double v) {
    if (!(std::fabs(v) <= EXACT_INT_MAX)) return false;
    const double f = v - std::floor(v);
    return f <= INT_TOL || f >= 1.0 - INT_TOL;
}

// The combined row built densely: pos[j] is j's place in cols/vals, -1
// when j is not in it.
struct Combined {
    EnvArray<int32_t> pos;
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
    int32_t n;
};

void combined_add_row(Combined *c, const PresolveModel *pm, int32_t row, double scale,
                      int32_t skip) {
    int32_t *pos = c->pos.data();
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0 || j == skip) continue;
        work_counter_charge(pm->work, 6.0);
        if (pos[j] < 0) {
            pos[j] = c->n;
            c->cols[c->n] = j;
            c->vals[c->n] = 0.0;
            c->n++;
        }
        c->vals[pos[j]] += e->value * scale;
    }
}

void combined_clear(Combined *c, WorkCounter *work) {
    int32_t *pos = c->pos.data();
    for (int32_t k = 0; k < c->n; k++) pos[c->cols[k]] = -1;
    work_counter_charge(work, 2.0 * c->n);
    c->n = 0;
}

// Whether row r' (scaled by 1/|a'|) has integral coefficients and right-hand
// side and only integer columns, so that the value it forces on an integer
// column is integral.
bool row_integral_after_scaling(const PresolveModel *pm, int32_t row, double inv) {
    if (!near_integer(pm->row_rhs[row] * inv)) return false;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        work_counter_charge(pm->work, 2.0);
        if (pm->col_type == nullptr || pm->col_type[e->column] == 'C') return false;
        if (!near_integer(e->value * inv)) return false;
    }
    return true;
}

// Whether x at its preferred bound leaves row r unable to exceed its
// right-hand side, or x has no finite preferred bound (then only the
// opposing rows decide).  a is x's coefficient in r.
bool redundant_at_preferred_bound(const PresolveModel *pm, int32_t x, int32_t r, double a) {
    const double lb = pm->col_lb[x];
    const double ub = pm->col_ub[x];
    const int32_t k = pm->row_max_inf[r];
    double w;
    if (a > 0.0) {
        if (lb <= -INF) return true;
        if (k == 0)
            w = lb - ub;
        else if (k == 1 && ub >= INF)
            w = lb;
        else
            return false;
    } else {
        if (ub >= INF) return true;
        if (k == 0)
            w = ub - lb;
        else if (k == 1 && lb <= -INF)
            w = ub;
        else
            return false;
    }
    return w * a + pm->row_max_gap[r] < ACT_TOL;
}

// Whether every row of x whose coefficient opposes a implies r once x is
// eliminated between the two.
// *count receives the number of opposing rows.
bool opposing_rows_imply(const PresolveModel *pm, Combined *c, int32_t x, int32_t r, double a,
                         int32_t *count) {
    *count = 0;
    const bool integer = pm->col_type != nullptr && pm->col_type[x] != 'C';
    const double inv_a = 1.0 / std::fabs(a);
    for (const PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
        work_counter_charge(pm->work, 3.0);
        if (e->column < 0 || a * e->value >= 0.0) continue;
        if (std::fabs(e->value) < COEF_MIN) return false;
        const int32_t r2 = e->row;
        (*count)++;
        const double inv_a2 = 1.0 / std::fabs(e->value);
        if (integer && !row_integral_after_scaling(pm, r2, inv_a2)) return false;
        combined_add_row(c, pm, r, inv_a, x);
        combined_add_row(c, pm, r2, inv_a2, x);
        const double low = row_min_activity(c->n, c->cols.data(), c->vals.data(), pm->col_lb,
                                            pm->col_ub, -1.0, pm->work);
        combined_clear(c, pm->work);
        if (low <= -1e100) return false;
        if (-low > pm->row_rhs[r] * inv_a + pm->row_rhs[r2] * inv_a2 + ACT_TOL) return false;
    }
    return true;
}

}  // namespace

int presolve_dual_redundant_rows(PresolveModel *pm, Env *env) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = pm->num_cols;
    if (n <= 0) return 0;
    Combined c;
    c.n = 0;
    KSM_TRY(c.pos.resize(env, n));
    KSM_TRY(c.cols.resize(env, n));
    KSM_TRY(c.vals.resize(env, n));
    for (int32_t j = 0; j < n; j++) c.pos[j] = -1;

    const double limit = pm->work != nullptr
                             ? pm->work->work + 1e6 + 1e3 * static_cast<double>(pm->num_nonzeros)
                             : 0.0;
    for (int32_t x = 0; x < n; x++) {
        if (pm->work != nullptr && pm->work->work > limit) break;
        if (pm->col_len[x] < 2 || pm->col_len[x] > MAX_COL_LEN) continue;
        if ((pm->col_flags[x] & ~static_cast<uint32_t>(COLFLAG_KEEP)) != 0) continue;
        const double cost = pm->col_obj[x];
        if (std::fabs(cost) <= COST_MIN) continue;

        bool has_equality = false;
        int64_t rows_len = 0;
        for (const PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            work_counter_charge(pm->work, 3.0);
            if (pm->row_sense[e->row] == '=') {
                has_equality = true;
                break;
            }
            rows_len += pm->row_len[e->row];
        }
        if (has_equality || rows_len >= MAX_ROWS_LEN) continue;

        int64_t walked = 0;
        for (const PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            const double a = e->value;
            if (std::fabs(a) < COEF_MIN) continue;
            walked++;
            // The cost must push x the way that takes least from r.
            if (!((cost > COST_MIN && a > 0.0) || (cost < -COST_MIN && a < 0.0))) continue;
            const int32_t r = e->row;
            if (!redundant_at_preferred_bound(pm, x, r, a)) continue;
            int32_t opposing = 0;
            if (!opposing_rows_imply(pm, &c, x, r, a, &opposing)) continue;
            // Without a finite preferred bound some row must hold x, or
            // postsolve would have no finite value to give it.
            const double bound = a > 0.0 ? pm->col_lb[x] : pm->col_ub[x];
            if (opposing == 0 && std::fabs(bound) >= INF) continue;
            KSM_TRY(reduction_log_dual_redundant(env, pm, x, a < 0.0 ? 1 : 0));
            presolve_remove_row_linked(pm, r);
        }
        work_counter_charge(pm->work, 8.0 * static_cast<double>(walked));
    }
    work_counter_charge(pm->work, 3.0 * static_cast<double>(n));
    return 0;
}
