// Dual fixing of integer columns whose relieved rows another column can
// repair at no greater cost.
#include "presolve/mip/repair_cost_fixing.h"

#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

constexpr double NO_COST = 1e100;
constexpr double COST_MIN = 1e-6;
constexpr double SIGN_TOL = 1e-10;
constexpr double INT_TOL = 1e-10;

// The two cheapest repairs of a row by distinct columns, so that a column
// never counts on a repair by itself, and a repair by a column fixed
// meanwhile can be dropped.
struct RowRepair {
    double best;
    double second;
    int32_t best_col;
    int32_t second_col;
};

bool integer_col(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] != 'C';
}

// Whether column j has live entries only in inequality rows; *one_sign
// tells whether all its coefficients share a sign.
bool inequality_rows_only(const PresolveModel *pm, int32_t j, bool *one_sign) {
    bool pos = false, neg = false;
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        if (pm->row_sense[e->row] == '=') return false;
        if (e->value > 0.0) pos = true;
        if (e->value < 0.0) neg = true;
    }
    *one_sign = !(pos && neg);
    return true;
}

void offer_repair(RowRepair *rr, int32_t j, double cost) {
    if (rr->best_col == j) {
        if (cost < rr->best) rr->best = cost;
        return;
    }
    if (cost < rr->best) {
        rr->second = rr->best;
        rr->second_col = rr->best_col;
        rr->best = cost;
        rr->best_col = j;
    } else if (cost < rr->second) {
        rr->second = cost;
        rr->second_col = j;
    }
}

// Forgets the repairs by column j, which can no longer move.
void drop_repairs_by(RowRepair *rr, int32_t j) {
    if (rr->second_col == j) {
        rr->second = NO_COST;
        rr->second_col = -1;
    }
    if (rr->best_col == j) {
        rr->best = rr->second;
        rr->best_col = rr->second_col;
        rr->second = NO_COST;
        rr->second_col = -1;
    }
}

// Step one: the repair offers of every column of one-signed entries whose
// cost rewards raising its rows' activity.
void collect_repairs(const PresolveModel *pm, double ft, RowRepair *repair) {
    for (int32_t j = 0; j < pm->num_cols; j++) {
        const double c = pm->col_obj[j];
        if (pm->col_len[j] <= 0 || std::fabs(c) < COST_MIN || pm->col_flags[j] != 0) continue;
        bool one_sign = false;
        if (!inequality_rows_only(pm, j, &one_sign) || !one_sign) continue;
        double f = 0.0;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
            if (e->column >= 0) {
                f = e->value;
                break;
            }
        // Moving j against its cost must lower the activity of its rows: a
        // positive coefficient needs a negative cost and the other way.
        if ((f > 0.0 && c > -SIGN_TOL) || (f < 0.0 && c < SIGN_TOL) || f == 0.0) continue;
        const double range = pm->col_ub[j] - pm->col_lb[j];
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0 || e->value == 0.0) continue;
            const int32_t r = e->row;
            if (pm->row_max_inf[r] != 0 || !(pm->row_max_gap[r] >= ft)) continue;
            double g = pm->row_max_gap[r] / std::fabs(e->value);
            if (integer_col(pm, j)) g = std::ceil(g - INT_TOL);
            if (g <= range + ft) offer_repair(&repair[r], j, std::fabs(c) * g);
        }
    }
}

// The price of repairing, without column j, every row that a move of j
// away from the bound its cost prefers would relieve; NO_COST when some
// row has no repair.
double relief_price(const PresolveModel *pm, const RowRepair *repair, int32_t j, double c) {
    double sum = 0.0;
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0 || !(e->value * c < 0.0)) continue;
        const RowRepair &rr = repair[e->row];
        sum += rr.best_col == j ? rr.second : rr.best;
        if (sum >= NO_COST) return NO_COST;
    }
    return sum;
}

}  // namespace

int presolve_dual_fix_by_row_costs(PresolveModel *pm, Env *env) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->num_cols <= 0 || pm->num_rows <= 0) return 0;
    const double ft = env->pv.FeasibilityTol;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    EnvArray<RowRepair> repair;
    EnvArray<int32_t> rows;
    KSM_TRY(repair.resize(env, pm->num_rows));
    for (int32_t r = 0; r < pm->num_rows; r++) repair[r] = {NO_COST, NO_COST, -1, -1};
    collect_repairs(pm, ft, repair.data());

    for (int32_t j = 0; j < pm->num_cols; j++) {
        const double c = pm->col_obj[j];
        if (!integer_col(pm, j) || pm->col_len[j] < 2 || std::fabs(c) < COST_MIN ||
            pm->col_flags[j] != 0)
            continue;
        bool one_sign = false;
        if (!inequality_rows_only(pm, j, &one_sign)) continue;
        const double price = relief_price(pm, repair.data(), j, c);
        if (!(price < NO_COST && price <= std::fabs(c) + SIGN_TOL)) continue;
        // The bound the cost prefers must be finite: a positive cost wants
        // the lower bound, a negative one the upper.
        const double value = c > 0.0 ? pm->col_lb[j] : pm->col_ub[j];
        if (!(std::fabs(value) < inf)) continue;
        // Once fixed, j can repair no row: the rows it served fall back on
        // their other repair.
        int32_t n = 0;
        KSM_TRY(rows.grow(env, pm->col_len[j]));
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
            if (e->column >= 0 && n < pm->col_len[j]) rows[n++] = e->row;
        KSM_TRY(presolve_fix_col_with_q(env, pm, j, value, inf, 1));
        for (int32_t k = 0; k < n; k++) drop_repairs_by(&repair[rows[k]], j);
    }
    return 0;
}
