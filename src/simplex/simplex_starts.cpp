// Preparing a simplex workspace for a run: the bound check that can settle
// a model before any iteration, the loading of a starting basis with start
// values, the loading of an LP basis into the QP simplex's KKT workspace,
// and the basis snapshot that a restart after trouble returns to.
#include "simplex/simplex_starts.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "model/attr_bind.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/dual_pricing.h"
#include "simplex/primal_pricing.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"

namespace {

// The active build's factor: mark whether it holds the all-slack basis.
void factor_set_fresh(SimplexWork *w, int32_t fresh) {
    if (w->extended != 0 && w->arrays_x.lu != nullptr)
        w->arrays_x.lu->fresh = fresh;
    else if (w->arrays_d.lu != nullptr)
        w->arrays_d.lu->fresh = fresh;
}

// 1 when the LP data stores column j negated (a column with only an
// infinite lower bound, flipped so that its finite bound is the lower one).
bool column_negated(const ModelData *d, int32_t j) {
    return d != nullptr && d->cols_flipped == 1 && d->lin.inf_flags != nullptr &&
           d->lin.inf_flags[j] == INF_FLAG_LOWER;
}

// Releases the superbasic list of the workspace.
void superbasic_release(Env *env, SimplexWork *w) {
    env_free(env, w->basis.superbasic_idx);
    env_free(env, w->basis.superbasic_val);
    w->basis.superbasic_idx = nullptr;
    w->basis.superbasic_val = nullptr;
    w->basis.superbasic_count = 0;
}

}  // namespace

int simplex_check_bad_bounds(Model *model) {
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    if (w == nullptr) return 0;
    w->lp.bounds_unchecked = 0;
    const double inf = w->lp.inf_bound;
    const double delta = w->run.feas_tol;
    for (int32_t j = 0; j < w->lp.num_cols; j++) {
        const double lb = w->lp.lb[j];
        const double ub = w->lp.ub[j];
        if (!(ub - lb < -delta || lb >= inf || ub <= -inf)) continue;
        // Crossed bounds make the model infeasible; a column whose bounds
        // both sit at the infinity its cost improves toward is unbounded.
        const double c = w->lp.obj[j];
        const bool crossed = ub - lb < -delta;
        int status = 3;
        if (!crossed && ((lb >= inf && c < 0.0) || (ub <= -inf && c > 0.0))) status = 5;
        w->status = status;
        if (status == 3) {
            const ModelData *d = model_lp_data(model);
            const double sense = d != nullptr && d->model_sense == -1 ? -1.0 : 1.0;
            w->run.objective = sense * 1e100;
            w->run.obj_bound = sense * 1e100;
        }
        w->lp.bad_bound_var = j;
        const ModelData *d = model_lp_data(model);
        char fallback[32];
        const char *name =
            d != nullptr && d->names.var_name != nullptr ? d->names.var_name[j] : nullptr;
        if (name == nullptr || name[0] == '\0') {
            std::snprintf(fallback, sizeof fallback, "C%d", j);
            name = fallback;
        }
        log_printf(model->env, "Warning: variable %s has bad bounds, lower = %g and upper = %g\n",
                   name, lb, ub);
        dual_pricing_free(w);
        primal_pricing_free(w);
        if (model->solution_info != nullptr) {
            model->solution_info->iter_count = 0.0;
            model->solution_info->bar_iter_count = 0;
            model->solution_info->pdhg_iter_count = 0.0;
            model->run.runtime = 0.0;
            attr_bind_solution_info(model);
        }
        return status;
    }
    return 0;
}

int simplex_load_start(SimplexWork *work, const int32_t *vbasis, const int32_t *cbasis,
                       const double *xstart, const double *slackstart) {
    if (work == nullptr || vbasis == nullptr || cbasis == nullptr) return 0;
    Model *model = work->model;
    Env *env = model != nullptr ? model->env : nullptr;
    const ModelData *d = model != nullptr ? model_lp_data(model) : nullptr;
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    // Start values are scaled only for a fresh start; a crossover basis
    // works on unscaled values.
    const bool use_scale = work->basis.crossover_state == 0;
    const double *col_scale = use_scale ? work->lp.col_scale : nullptr;
    const double *row_scale = use_scale ? work->lp.row_scale : nullptr;

    // A start that does not name exactly m basic variables cannot be
    // factorized as given: the workspace keeps its own basis.
    int32_t basic = 0;
    for (int32_t j = 0; j < n; j++)
        if (vbasis[j] >= 0) basic++;
    for (int32_t i = 0; i < m; i++)
        if (cbasis[i] >= 0) basic++;
    if (basic != m) return 0;

    // Statuses, with the basic variables numbered in index order.
    int32_t pos = 0;
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t s = j < n ? vbasis[j] : cbasis[j - n];
        work->basis.status[j] = s >= 0 ? pos++ : s;
    }
    rowwise_matrix_invalidate(&work->lp.rowwise);

    // Columns the LP data stores negated: at upper in the model is at lower
    // in the workspace, and their start values change sign.
    for (int32_t j = 0; j < n; j++)
        if (column_negated(d, j) && work->basis.status[j] == NONBASIC_AT_UPPER)
            work->basis.status[j] = NONBASIC_AT_LOWER;

    superbasic_release(env, work);
    int32_t listed = 0;
    int32_t cap = 0;
    // Superbasic pairs; appended while classifying.
    auto append = [&](int32_t var, double value) -> bool {
        if (listed == cap) {
            const int32_t grown = cap == 0 ? 16 : 2 * cap;
            auto *idx = static_cast<int32_t *>(
                env_realloc(env, work->basis.superbasic_idx, sizeof(int32_t) * size_t(grown)));
            if (idx == nullptr) return false;
            work->basis.superbasic_idx = idx;
            auto *val = static_cast<double *>(
                env_realloc(env, work->basis.superbasic_val, sizeof(double) * size_t(grown)));
            if (val == nullptr) return false;
            work->basis.superbasic_val = val;
            cap = grown;
        }
        work->basis.superbasic_idx[listed] = var;
        work->basis.superbasic_val[listed] = value;
        listed++;
        return true;
    };

    bool ok = true;
    if (xstart != nullptr) {
        for (int32_t j = 0; j < n && ok; j++) {
            if (vbasis[j] >= 0) continue;
            double x = column_negated(d, j) ? -xstart[j] : xstart[j];
            if (col_scale != nullptr) x /= col_scale[j];
            const double lb = work->lp.lb[j];
            const double ub = work->lp.ub[j];
            if (ub - lb <= work->run.fix_tol) {
                work->basis.status[j] = NONBASIC_WIDE_LOWER;
            } else if (std::fabs(x - lb) < work->run.feas_tol) {
                work->basis.status[j] = NONBASIC_AT_LOWER;
            } else if (std::fabs(x - ub) < work->run.feas_tol) {
                work->basis.status[j] = NONBASIC_AT_UPPER;
            } else if (work->lp.col_len[j] > 0 || std::fabs(work->lp.obj[j]) > work->run.opt_tol) {
                work->basis.status[j] = NONBASIC_FREE;
                if (std::fabs(x) > 1e-13) ok = append(j, x);
            }
        }
    }
    if (slackstart != nullptr) {
        for (int32_t i = 0; i < m && ok; i++) {
            if (cbasis[i] >= 0) continue;
            const int32_t v = n + i;
            double s = slackstart[i];
            if (row_scale != nullptr) s *= row_scale[i];
            const double lb = work->lp.lb[v];
            const double ub = work->lp.ub[v];
            if (ub - lb <= work->run.fix_tol) {
                work->basis.status[v] = NONBASIC_WIDE_LOWER;
            } else if (std::fabs(s - lb) < work->run.feas_tol) {
                work->basis.status[v] = NONBASIC_AT_LOWER;
            } else {
                work->basis.status[v] = NONBASIC_FREE;
                ok = append(v, s);
            }
        }
    }
    if (!ok) {
        superbasic_release(env, work);
        return ERR_OUT_OF_MEMORY;
    }
    work->basis.superbasic_count = listed;
    if (listed == 0) superbasic_release(env, work);
    factor_set_fresh(work, 0);
    work->basis.start_basis_intact = 0;
    return 0;
}

void simplex_load_basis_status(Model *model, const int32_t *vbasis, const int32_t *cbasis) {
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    const ModelData *orig = model != nullptr ? model->data : nullptr;
    if (w == nullptr || orig == nullptr || vbasis == nullptr || cbasis == nullptr) return;
    const int32_t n = orig->num_vars;
    const int32_t m = orig->num_constrs;
    const int32_t N = n + m;
    if (w->lp.num_cols != N || w->lp.num_rows != N) return;
    int32_t *status = w->basis.status;
    const double inf = w->lp.inf_bound;
    for (int32_t j = 0; j < n; j++) {
        status[j] = vbasis[j];
        if (vbasis[j] >= 0) {
            status[N + j] = NONBASIC_FREE;  // the stationarity row of a basic column is free
            continue;
        }
        status[N + j] = 0;
        const double lb = w->lp.lb[j];
        const double ub = w->lp.ub[j];
        if (ub - lb <= w->run.fix_tol)
            status[j] = NONBASIC_WIDE_LOWER;
        else if (ub >= inf)
            status[j] = lb > -inf ? NONBASIC_AT_LOWER : NONBASIC_FREE;
        else if (lb <= -inf)
            status[j] = NONBASIC_AT_UPPER;
    }
    for (int32_t i = 0; i < m; i++) {
        const bool equality = orig->lin.sense != nullptr && orig->lin.sense[i] == '=';
        int32_t s = cbasis[i];
        if (s < 0 && equality) s = NONBASIC_WIDE_LOWER;
        status[N + n + i] = s;
        status[n + i] = cbasis[i] < 0 ? 0 : (equality ? NONBASIC_FREE : NONBASIC_AT_UPPER);
    }
    factor_set_fresh(w, 0);
}

void simplex_save_basis_snapshot(SimplexWork *work, int phase) {
    if (work == nullptr || work->basis.saved_status == nullptr || work->basis.status == nullptr) return;
    if (work->run.trouble_stage > 4 || work->basis.parked_count > 0) return;
    if ((phase != 0 ? work->basis.start_basic_count : work->basis.superbasic_count) > 0) return;
    const double v = phase != 0 ? work->pricing.dual_infeas_sum : work->pricing.primal_infeas_sum;
    const int32_t kind = v > 0.0 ? 1 : 2;
    if (kind < work->basis.snapshot_kind) return;
    std::memcpy(work->basis.saved_status, work->basis.status,
                sizeof(int32_t) * (size_t(work->lp.num_cols) + size_t(work->lp.num_rows)));
    work->basis.snapshot_phase = phase;
    work->basis.snapshot_kind = kind;
}
