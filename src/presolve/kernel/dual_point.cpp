// The premise of the dual bound passes' reductions (dual_point.h).
#include "presolve/kernel/dual_point.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/submodel_solve.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// The LP's work budget: a fixed part and a part per entry, row and column.
constexpr double BUDGET_BASE = 1e7;
constexpr double BUDGET_PER_ELEMENT = 1e4;
// An optimum below -DECREASE_TOL * max(1, max |c_j|) is a direction of
// decrease: far below the simplex's tolerances, so that a direction the
// LP only just finds still withholds the reductions.
constexpr double DECREASE_TOL = 1e-9;

// Calls visit(row, a) for the live entries of column j in the form asked.
template <typename Visit>
void for_col_entries(const PresolveModel *pm, int32_t j, bool array_form, Visit &&visit) {
    if (array_form) {
        const int64_t begin = pm->arr.col_start[j];
        const int64_t end = begin + std::max<int32_t>(pm->arr.col_len[j], 0);
        for (int64_t p = begin; p < end; p++) {
            const int32_t r = pm->arr.col_row[p];
            if (r >= 0 && pm->row_len[r] >= 0) visit(r, pm->arr.col_val[p]);
        }
        return;
    }
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
        if (e->column >= 0 && pm->row_len[e->row] >= 0) visit(e->row, e->value);
}

// The LP of the directions: its columns are the marked columns with an
// infinite side, its rows the live rows they reach.
struct DirectionLp {
    EnvArray<int32_t> row_of;  // per row of pm: its row in the LP, -1 none
    EnvArray<double> obj, lb, ub, val, rhs;
    EnvArray<int64_t> beg;
    EnvArray<int32_t> len, ind;
    EnvArray<char> sense;
    int32_t cols = 0, rows = 0;
    int64_t entries = 0;
};

int build_lp(Env *env, const PresolveModel *pm, const uint8_t *part, bool array_form,
             double inf, DirectionLp *lp) {
    const int32_t n = pm->num_cols, m = pm->num_rows;
    KSM_TRY(lp->row_of.reserve(env, std::max(m, 1)));
    for (int32_t r = 0; r < m; r++) lp->row_of[r] = -1;
    auto free_side = [&](int32_t j) {
        return part[j] != 0 && pm->col_len[j] >= 0 && (pm->col_lb[j] <= -inf || pm->col_ub[j] >= inf);
    };
    int32_t cols = 0;
    int64_t entries = 0;
    for (int32_t j = 0; j < n; j++) {
        if (!free_side(j)) continue;
        cols++;
        for_col_entries(pm, j, array_form, [&](int32_t r, double a) {
            if (a == 0.0) return;
            entries++;
            lp->row_of[r] = 0;
        });
    }
    int32_t rows = 0;
    for (int32_t r = 0; r < m; r++)
        if (lp->row_of[r] == 0) lp->row_of[r] = rows++;
    KSM_TRY(lp->obj.reserve(env, std::max(cols, 1)));
    KSM_TRY(lp->lb.reserve(env, std::max(cols, 1)));
    KSM_TRY(lp->ub.reserve(env, std::max(cols, 1)));
    KSM_TRY(lp->beg.reserve(env, std::max(cols, 1)));
    KSM_TRY(lp->len.reserve(env, std::max(cols, 1)));
    KSM_TRY(lp->ind.reserve(env, std::max<int64_t>(entries, 1)));
    KSM_TRY(lp->val.reserve(env, std::max<int64_t>(entries, 1)));
    KSM_TRY(lp->sense.reserve(env, std::max(rows, 1)));
    KSM_TRY(lp->rhs.reserve_zeroed(env, std::max(rows, 1)));
    for (int32_t r = 0; r < m; r++)
        if (lp->row_of[r] >= 0) lp->sense[lp->row_of[r]] = pm->row_sense[r] == '=' ? '=' : '<';
    int32_t k = 0;
    int64_t p = 0;
    for (int32_t j = 0; j < n; j++) {
        if (!free_side(j)) continue;
        lp->obj[k] = pm->col_obj[j];
        lp->lb[k] = pm->col_lb[j] <= -inf ? -1.0 : 0.0;
        lp->ub[k] = pm->col_ub[j] >= inf ? 1.0 : 0.0;
        lp->beg[k] = p;
        for_col_entries(pm, j, array_form, [&](int32_t r, double a) {
            if (a == 0.0) return;
            lp->ind[p] = lp->row_of[r];
            lp->val[p++] = a;
        });
        lp->len[k] = static_cast<int32_t>(p - lp->beg[k]);
        k++;
    }
    lp->cols = cols;
    lp->rows = rows;
    lp->entries = entries;
    work_counter_charge(pm->work, 4.0 * double(n) + 2.0 * double(m) + 6.0 * double(entries));
    return 0;
}

// Solves the LP of the directions quietly, with the dual simplex and no
// presolve (which would run these passes again), within its budget.
// *status is its Status (SUBMODEL_NOT_RUN when no solver took it) and
// *value its optimum when it is optimal.
int solve_lp(Env *env, PresolveModel *pm, const DirectionLp &lp, int *status, double *value) {
    *status = SUBMODEL_NOT_RUN;
    Model *sub = nullptr;
    const double budget =
        BUDGET_BASE + BUDGET_PER_ELEMENT * (double(lp.entries) + double(lp.cols) + double(lp.rows));
    int rc = 0;
    KSM_TRY_GOTO(model_load(env, &sub, 1, 1, "directions", lp.cols, lp.rows, 1, 0.0, lp.obj.data(),
                            lp.sense.data(), lp.rhs.data(), lp.beg.data(), lp.len.data(),
                            lp.ind.data(), lp.val.data(), lp.lb.data(), lp.ub.data(), nullptr, 0,
                            nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0));
    KSM_TRY_GOTO(setup_submip_env(sub->env, env, 0, 1e100, budget, 1e100, pm->work));
    KSM_TRY_GOTO(aux_env_make(sub->env, AUX_ENV_PRESOLVE_LP));
    KSM_TRY_GOTO(submodel_optimize(sub, pm->work, status));
    if (*status == KSM_OPTIMAL) KSM_TRY_GOTO(KSMgetdblattr(sub, "ObjVal", value));
cleanup:
    model_destroy(&sub);
    return rc;
}

}  // namespace

int presolve_dual_point_shown(Env *env, PresolveModel *pm, const uint8_t *part, bool array_form,
                              int *shown) {
    *shown = 0;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    // y = 0 is a dual point unless a column improves toward an infinite
    // bound; the largest such cost scales the LP's tolerance.
    bool zero_is_point = true;
    double largest = 0.0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (part[j] == 0 || pm->col_len[j] < 0) continue;
        const double c = pm->col_obj[j];
        if ((pm->col_ub[j] >= inf && c < 0.0) || (pm->col_lb[j] <= -inf && c > 0.0))
            zero_is_point = false;
        largest = std::max(largest, std::fabs(c));
    }
    work_counter_charge(pm->work, 3.0 * double(pm->num_cols));
    if (zero_is_point) {
        *shown = 1;
        return 0;
    }
    DirectionLp lp;
    KSM_TRY(build_lp(env, pm, part, array_form, inf, &lp));
    int status = SUBMODEL_NOT_RUN;
    double value = -1e100;
    KSM_TRY(solve_lp(env, pm, lp, &status, &value));
    *shown = status == KSM_OPTIMAL && value >= -DECREASE_TOL * std::max(1.0, largest) ? 1 : 0;
    return 0;
}
