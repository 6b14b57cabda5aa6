// Map back of the solution of a symmetry-reduced LP (lp_symmetry.h): the
// reduced solution, its optional polish, the expansion to the full LP, the
// sparse primal step that moves fractional cells towards vertices, and the
// pre-crossover vectors.
#include "pdhg/lp_symmetry.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"
#include "simplex/lp_solution.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_work.h"

namespace {

// A column value within this of a bound is at the bound (polish, sparse
// primal); a dual beyond it is nonzero.
constexpr double MAPBACK_ZERO_TOL = 1e-10;
// A cell value must lie this far inside its bounds for the sparse primal.
constexpr double SPARSE_INTERIOR_TOL = 1e-6;
// Budget of the polish solve and of the automatic sparse primal step.
constexpr double POLISH_WORK = 5e9;
constexpr double SPARSE_AUTO_WORK = 2e10;
constexpr double SYMMETRY_INF_BOUND = 1e30;

// The solution of the reduced model: values, slacks, and reduced costs
// and duals in minimization form.
struct ReducedSolution {
    double *x;
    double *slack;
    double *rc;
    double *pi;
};

void reduced_solution_free(Env *env, ReducedSolution *s) {
    env_free_clear(env, s->x);
    env_free_clear(env, s->slack);
    env_free_clear(env, s->rc);
    env_free_clear(env, s->pi);
}

double sense_of(const ModelData *d) { return d->model_sense == -1 ? -1.0 : 1.0; }

// A fresh SolutionVectors record with arrays for the model's size.
int full_vectors_new(Model *model, SolutionVectors **out) {
    Env *env = model->env;
    const ModelData *d = model->data;
    solution_vectors_free(model);
    SolutionVectors *sv = solution_vectors_new(env);
    if (sv == nullptr) return ERR_OUT_OF_MEMORY;
    model->solution_vectors = sv;
    sv->x = env_calloc_n<double>(env, d->num_vars);
    sv->rc = env_calloc_n<double>(env, d->num_vars);
    sv->slack = env_calloc_n<double>(env, d->num_constrs);
    sv->pi = env_calloc_n<double>(env, d->num_constrs);
    if (sv->x == nullptr || sv->rc == nullptr || sv->slack == nullptr || sv->pi == nullptr)
        return ERR_OUT_OF_MEMORY;
    *out = sv;
    return 0;
}

// Takes the reduced solution from the reduced model's SolutionVectors
// (the whole record is copied into *sv) or from its simplex workspace.
int take_reduced_solution(Model *model, Model *reduced, SolutionVectors *sv,
                          ReducedSolution *rs) {
    Env *env = model->env;
    const ModelData *rd = reduced->data;
    const int32_t nr = rd->num_vars, mr = rd->num_constrs;
    rs->x = env_calloc_n<double>(env, nr);
    rs->rc = env_calloc_n<double>(env, nr);
    rs->slack = env_calloc_n<double>(env, mr);
    rs->pi = env_calloc_n<double>(env, mr);
    if (rs->x == nullptr || rs->rc == nullptr || rs->slack == nullptr || rs->pi == nullptr)
        return ERR_OUT_OF_MEMORY;
    const SolutionVectors *rv = reduced->solution_vectors;
    if (rv != nullptr && rv->x != nullptr) {
        std::memcpy(rs->x, rv->x, size_t(nr) * sizeof(double));
        if (rv->slack != nullptr) std::memcpy(rs->slack, rv->slack, size_t(mr) * sizeof(double));
        if (rv->rc != nullptr) std::memcpy(rs->rc, rv->rc, size_t(nr) * sizeof(double));
        if (rv->pi != nullptr) std::memcpy(rs->pi, rv->pi, size_t(mr) * sizeof(double));
        // The record as a whole, with the full model's own arrays.
        double *x = sv->x, *slack = sv->slack, *pi = sv->pi, *rc = sv->rc;
        *sv = *rv;
        sv->x = x;
        sv->slack = slack;
        sv->pi = pi;
        sv->rc = rc;
        sv->extra_array = nullptr;
        return 0;
    }
    SimplexWork *w = reduced->simplex;
    if (w == nullptr || w->x == nullptr) return ERR_DATA_NOT_AVAILABLE;
    KSM_TRY(lp_solution_primal(reduced, rs->x, rs->slack));
    if (mr > 0) KSM_TRY(simplex_get_pi_dispatch(reduced, 0, mr, nullptr, rs->pi));
    if (nr > 0) KSM_TRY(simplex_get_rc_dispatch(reduced, 0, nr, nullptr, rs->rc));
    // The vectors keep duals and reduced costs in minimization form.
    const double sense = sense_of(rd);
    for (int32_t c = 0; c < nr; c++) rs->rc[c] *= sense;
    for (int32_t r = 0; r < mr; r++) rs->pi[r] *= sense;
    // A tolerance the reduced solve had to raise stays raised for the
    // model's own solves.
    RunSettings raised = run_settings_keep();
    if (w->factor.markowitz_tol > env->pv.MarkowitzTol)
        raised.lp.markowitz_tol = w->factor.markowitz_tol;
    run_settings_apply(env, &raised, nullptr);
    const SolutionInfo *info = reduced->solution_info;
    sv->status = reduced->status;
    if (info != nullptr) {
        sv->obj_val = info->obj_val;
        sv->dual_obj_val = info->obj_val;
        sv->obj_bound = info->obj_bound;
        sv->bar_iter_count = info->bar_iter_count;
        sv->pdhg_iter_count = info->pdhg_iter_count;
    }
    sv->primal_inf = 0.0;
    sv->dual_inf = 0.0;
    return 0;
}

// The data of the polish copy: a zero objective, the columns at a bound
// fixed there and the rows with a nonzero dual made equalities.
int polish_copy_data(Env *env, Model *copy, const ModelData *rd, const ReducedSolution *rs) {
    const int32_t nr = rd->num_vars, mr = rd->num_constrs;
    double *zero = env_calloc_n<double>(env, nr);
    double *lb = env_calloc_n<double>(env, nr);
    double *ub = env_calloc_n<double>(env, nr);
    char *sense = env_calloc_n<char>(env, mr);
    int rc = 0;
    if (zero == nullptr || lb == nullptr || ub == nullptr || sense == nullptr)
        KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    for (int32_t c = 0; c < nr; c++) {
        lb[c] = rd->lin.lb[c];
        ub[c] = rd->lin.ub[c];
        if (rs->x[c] < lb[c] + MAPBACK_ZERO_TOL)
            ub[c] = lb[c];
        else if (rs->x[c] > ub[c] - MAPBACK_ZERO_TOL)
            lb[c] = ub[c];
    }
    for (int32_t r = 0; r < mr; r++) {
        sense[r] = rd->lin.sense[r];
        if (sense[r] != '=' && std::fabs(rs->pi[r]) > MAPBACK_ZERO_TOL) sense[r] = '=';
    }
    KSM_TRY_GOTO(KSMsetdblattrarray(copy, "Obj", 0, nr, zero));
    KSM_TRY_GOTO(KSMsetdblattrarray(copy, "LB", 0, nr, lb));
    KSM_TRY_GOTO(KSMsetdblattrarray(copy, "UB", 0, nr, ub));
    if (mr > 0) KSM_TRY_GOTO(KSMsetcharattrarray(copy, "Sense", 0, mr, sense));
    KSM_TRY_GOTO(model_update_apply(copy));

cleanup:
    env_free(env, zero);
    env_free(env, lb);
    env_free(env, ub);
    env_free(env, sense);
    return rc;
}

// The polish copy made and solved by the dual simplex with output off and
// a work deadline; its values replace the reduced solution when it ends
// optimal.
int polish_run(Env *env, Model *copy, const ModelData *rd, ReducedSolution *rs,
               WorkCounter *counter) {
    KSM_TRY(polish_copy_data(env, copy, rd, rs));
    Env *cenv = copy->env;
    RunSettings polish = run_settings_keep();
    polish.lp.method = 1;
    polish.job.output_flag = -1;
    run_settings_apply(cenv, &polish, nullptr);
    if (counter != nullptr) env_set_work_deadline(cenv, POLISH_WORK, counter);
    if (cenv != env) KSM_TRY(callback_copy_settings(cenv, env));
    KSM_TRY(model_hooks()->driver.lp_optimize(copy, counter));
    if (copy->status != KSM_OPTIMAL) return 0;
    return lp_solution_primal(copy, rs->x, rs->slack);
}

// Polish of the reduced primal solution: a feasibility solve of a copy of
// the reduced model with the columns at a bound fixed there and the rows
// with a nonzero dual made equalities.  The values replace the reduced
// solution when the copy solves to optimality.
int polish_reduced(Model *model, Model *reduced, ReducedSolution *rs, WorkCounter *counter) {
    Env *env = model->env;
    Model *copy = nullptr;
    KSM_TRY(copy_model_simple(reduced, nullptr, &copy));
    // The copy's method, output and virtual time limit (which the work
    // deadline moves) as they are now: applied after the polish, they are
    // put back.
    RunSettings held = run_settings_keep();
    held.lp.method = copy->env->pv.Method;
    held.job.output_flag = copy->env->pv.OutputFlag;
    held.limit.vtime_limit = copy->env->pv.KEST_PAR_VTIMELIMIT;
    const int rc = polish_run(env, copy, reduced->data, rs, counter);
    run_settings_apply(copy->env, &held, nullptr);
    model_destroy(&copy);
    // The polish only improves: a failed solve keeps the reduced solution,
    // and only a failed allocation is passed on.
    return rc == ERR_OUT_OF_MEMORY ? rc : 0;
}

// Expansion of the reduced solution to the full LP.  A '>' row entered the
// reduced model negated: its slack and dual change sign.
void expand_solution(const ModelData *d, const int32_t *col_cells, const int32_t *row_cells,
                     const int32_t *col_size, const int32_t *row_size, const ReducedSolution *rs,
                     SolutionVectors *sv) {
    for (int32_t j = 0; j < d->num_vars; j++) {
        const int32_t c = col_cells[j];
        sv->x[j] = rs->x[c];
        sv->rc[j] = rs->rc[c] / col_size[c];
    }
    for (int32_t i = 0; i < d->num_constrs; i++) {
        const int32_t r = row_cells[i];
        const double sign = d->lin.sense[i] == '>' ? -1.0 : 1.0;
        sv->slack[i] = sign * rs->slack[r];
        sv->pi[i] = sign * rs->pi[r] / row_size[r];
    }
}

// The pre-crossover vectors of the reduced SolutionInfo, expanded.
int expand_barrier_vectors(Model *model, const Model *reduced, const int32_t *col_size,
                           const int32_t *row_size) {
    const SolutionInfo *rinfo = reduced->solution_info;
    SolutionInfo *info = model->solution_info;
    if (rinfo == nullptr || rinfo->bar_primal == nullptr || rinfo->bar_dual == nullptr) return 0;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs, nr = reduced->data->num_vars;
    env_free_clear(env, info->bar_primal);
    env_free_clear(env, info->bar_dual);
    info->bar_primal = env_calloc_n<double>(env, int64_t(n) + m);
    info->bar_dual = env_calloc_n<double>(env, int64_t(n) + m);
    if (info->bar_primal == nullptr || info->bar_dual == nullptr) {
        env_free_clear(env, info->bar_primal);
        env_free_clear(env, info->bar_dual);
        return ERR_OUT_OF_MEMORY;
    }
    for (int32_t j = 0; j < n; j++) {
        const int32_t c = model->sym.col_cells[j];
        info->bar_primal[j] = rinfo->bar_primal[c];
        info->bar_dual[j] = rinfo->bar_dual[c] / col_size[c];
    }
    for (int32_t i = 0; i < m; i++) {
        const int32_t r = model->sym.row_cells[i];
        const double sign = d->lin.sense[i] == '>' ? -1.0 : 1.0;
        info->bar_primal[n + i] = sign * rinfo->bar_primal[nr + r];
        info->bar_dual[n + i] = sign * rinfo->bar_dual[nr + r] / row_size[r];
    }
    info->bar_status = rinfo->bar_status;
    return 0;
}

// Whether the sparse primal step runs (KEST_PAR_SYMMSPARSE).
bool sparse_primal_wanted(const Env *env, const ModelData *d, const ModelData *rd) {
    const ParamValues &pv = env->pv;
    const int s = pv.KEST_PAR_SYMMSPARSE;
    if (s == 0 || pv.Crossover == 0 || pv.SolutionTarget >= 1) return false;
    if (s == 2) return true;
    if (s == 1) return rd->num_vars > 1;
    if (s == -1)
        return pv.KEST_PAR_INTBASIS < 1 && rd->num_vars > 2 &&
               double(d->num_vars) >= 100.0 * rd->num_vars &&
               double(d->num_vars) >= 0.1 * d->num_constrs && d->num_constrs >= 10000 &&
               10.0 * d->num_vars <= double(d->num_nzs);
    return false;
}

// Work arrays of the sparse primal step.
struct SparseScratch {
    EnvArray<int32_t> cell_beg;   // column cells + 1
    EnvArray<int32_t> cell_cols;  // columns bucketed by cell
    EnvArray<int32_t> row_pos;    // per row: its local row in the small LP, -1 none
    EnvArray<int32_t> rows;       // local rows -> model rows
    EnvArray<double> row_rhs;
    EnvArray<int32_t> col_len;  // small LP, column-wise
    EnvArray<int64_t> col_beg;
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    EnvArray<double> lb;
    EnvArray<double> ub;
    EnvArray<double> start;
    EnvArray<double> values;
};

// Settings of the environment of a small LP of the sparse primal step.
void sparse_small_settings(Env *env) {
    RunSettings run = run_settings_keep();
    run.job.output_flag = -1;
    run.lp.method = 0;
    run.lp.lp_warm_start = 2;
    run.job.threads = 1;
    run.pre.pre_dep_row = 1;
    run.pre.presolve = -1;
    run.pre.symmetry = 0;
    run.pre.pre_dual = 0;
    run.limit.cutoff = MODEL_INFINITY;
    // The small LP is itself symmetric: it must not be reduced again.
    run.pre.presymm_passes = 0;
    run_settings_apply(env, &run, nullptr);
}

// The small LP of a cell of count members and nrows rows from the
// scratch: its rows, its columns and the start (the members at x_c, the
// duals at 0).
int sparse_small_load(Model *small, SparseScratch *s, int32_t nrows, int32_t count) {
    for (int32_t t = 0; t < nrows; t++)
        KSM_TRY(KSMaddconstr(small, 0, nullptr, nullptr, '=', s->row_rhs[t], nullptr));
    KSM_TRY(model_update_apply(small));
    for (int32_t k = 0; k < count; k++)
        KSM_TRY(KSMaddvar(small, s->col_len[k], s->ind.data() + s->col_beg[k],
                          s->val.data() + s->col_beg[k], 0.0, s->lb[k], s->ub[k], 'C', nullptr));
    KSM_TRY(model_update_apply(small));
    KSM_TRY(KSMsetdblattrarray(small, "PStart", 0, count, s->start.data()));
    if (nrows == 0) return 0;
    for (int32_t t = 0; t < nrows; t++) s->row_rhs[t] = 0.0;
    return KSMsetdblattrarray(small, "DStart", 0, nrows, s->row_rhs.data());
}

// The limit test between the steps of a cell: a limit reached becomes the
// model's status and stops the sparse primal step (true).
bool sparse_limit_reached(Model *model, bool *stop, WorkCounter *counter) {
    const int limit = check_limits(model->env, counter);
    if (limit == 0) return false;
    model->status = limit;
    *stop = true;
    return true;
}

// The solve of a cell's small LP and the take-over of its values: the new
// values of the cell's members replace x when they differ from x_c, one of
// them lies at a bound and their mean is still x_c.
int sparse_small_run(Model *model, Model *small, SparseScratch *s, int32_t first, int32_t count,
                     int32_t nrows, double xc, double budget_end, bool budgeted, bool *stop,
                     WorkCounter *counter) {
    KSM_TRY(sparse_small_load(small, s, nrows, count));
    if (budgeted && counter != nullptr) {
        const double left = budget_end - counter->work;
        if (left <= 0.0)
            *stop = true;
        else
            env_set_work_deadline(small->env, left, counter);
    }
    if (*stop || sparse_limit_reached(model, stop, counter)) return 0;
    KSM_TRY(model_hooks()->driver.lp_optimize(small, counter));
    if (small->status == KSM_INTERRUPTED) {
        model->status = KSM_INTERRUPTED;
        *stop = true;
        return 0;
    }
    if (small->status == KSM_OPTIMAL) {
        const int got = lp_solution_primal(small, s->values.data(), nullptr);
        // A small LP without its values changes nothing.
        if (got != 0 && got != ERR_DATA_NOT_AVAILABLE) return got;
        if (got == 0) {
            double *x = model->solution_vectors->x;
            const double v1 = s->values[0];
            const double tol = 1e-6 + 1e-6 * std::fabs(v1);
            bool moved = std::fabs(v1 - xc) > tol;
            bool at_bound = false;
            double sum = 0.0;
            for (int32_t k = 0; k < count; k++) {
                const double v = s->values[k];
                if (std::fabs(v - v1) > tol) moved = true;
                if (std::fabs(v - s->lb[k]) <= MAPBACK_ZERO_TOL ||
                    std::fabs(v - s->ub[k]) <= MAPBACK_ZERO_TOL)
                    at_bound = true;
                sum += v;
            }
            if (moved && at_bound && std::fabs(sum / count - xc) <= tol)
                for (int32_t k = 0; k < count; k++) x[s->cell_cols[first + k]] = s->values[k];
        }
    }
    sparse_limit_reached(model, stop, counter);
    return 0;
}

// One cell: the small LP over its members with the rows they touch held
// at their activities, from the start x_c.  *stop is set when a limit or
// an interrupt ends the step.  0 or an error code.
int sparse_primal_cell(Model *model, SparseScratch *s, int32_t c, double xc, double budget_end,
                       bool budgeted, bool *stop, WorkCounter *counter) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t first = s->cell_beg[c], count = s->cell_beg[c + 1] - first;
    // Rows touched by the members, with the activity the cell gives them.
    int32_t nrows = 0;
    int64_t nz = 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = s->cell_cols[first + k];
        s->col_beg[k] = nz;
        s->col_len[k] = d->matrix.col_len[j];
        for (int64_t e = d->matrix.col_beg[j]; e < d->matrix.col_beg[j] + d->matrix.col_len[j];
             e++) {
            const int32_t i = d->matrix.row_ind[e];
            if (s->row_pos[i] < 0) {
                s->row_pos[i] = nrows;
                s->rows[nrows] = i;
                s->row_rhs[nrows] = 0.0;
                nrows++;
            }
            s->ind[nz] = s->row_pos[i];
            s->val[nz] = d->matrix.coef[e];
            s->row_rhs[s->row_pos[i]] += d->matrix.coef[e] * xc;
            nz++;
        }
        s->lb[k] = d->lin.lb[j];
        s->ub[k] = d->lin.ub[j];
        s->start[k] = xc;
    }
    for (int32_t t = 0; t < nrows; t++) s->row_pos[s->rows[t]] = -1;
    work_counter_charge(counter, double(nz) + count);

    Model *small = nullptr;
    KSM_TRY(model_new_internal(env, &small, 1, "sparse", 0, nullptr, nullptr, nullptr, nullptr,
                               nullptr));
    sparse_small_settings(small->env);
    const int rc = sparse_small_run(model, small, s, first, count, nrows, xc, budget_end,
                                    budgeted, stop, counter);
    model_destroy(&small);
    return rc;
}

// The sparse primal step over all column cells with more than one member
// whose value lies strictly inside the bounds.
int sparse_primal(Model *model, const int32_t *col_size, int32_t num_cells, WorkCounter *counter) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const int32_t *cells = model->sym.col_cells;
    SparseScratch s{};
    int32_t largest = 0;
    int64_t largest_nz = 0;
    KSM_TRY(s.cell_beg.reserve_zeroed(env, int64_t(num_cells) + 1));
    KSM_TRY(s.cell_cols.reserve_zeroed(env, n));
    KSM_TRY(s.row_pos.reserve_zeroed(env, m));
    {
        EnvArray<int64_t> cell_nz;
        KSM_TRY(cell_nz.reserve_zeroed(env, num_cells));
        for (int32_t c = 0; c < num_cells; c++) s.cell_beg[c + 1] = s.cell_beg[c] + col_size[c];
        for (int32_t j = 0; j < n; j++) cell_nz[cells[j]] += d->matrix.col_len[j];
        for (int32_t c = 0; c < num_cells; c++) {
            if (col_size[c] > largest) largest = col_size[c];
            if (cell_nz[c] > largest_nz) largest_nz = cell_nz[c];
        }
    }
    {
        // Bucket the columns by cell, in column order within a cell.
        EnvArray<int32_t> fill;
        KSM_TRY(fill.reserve_zeroed(env, num_cells));
        for (int32_t j = 0; j < n; j++) {
            const int32_t c = cells[j];
            s.cell_cols[s.cell_beg[c] + fill[c]++] = j;
        }
    }
    for (int32_t i = 0; i < m; i++) s.row_pos[i] = -1;
    const int64_t rows_cap = largest_nz < m ? largest_nz : m;
    KSM_TRY(s.rows.reserve_zeroed(env, rows_cap));
    KSM_TRY(s.row_rhs.reserve_zeroed(env, rows_cap));
    KSM_TRY(s.col_len.reserve_zeroed(env, largest));
    KSM_TRY(s.col_beg.reserve_zeroed(env, largest));
    KSM_TRY(s.ind.reserve_zeroed(env, largest_nz));
    KSM_TRY(s.val.reserve_zeroed(env, largest_nz));
    KSM_TRY(s.lb.reserve_zeroed(env, largest));
    KSM_TRY(s.ub.reserve_zeroed(env, largest));
    KSM_TRY(s.start.reserve_zeroed(env, largest));
    KSM_TRY(s.values.reserve_zeroed(env, largest));
    int rc = 0;
    const bool budgeted = env->pv.KEST_PAR_SYMMSPARSE == -1;
    const double budget_end = (counter != nullptr ? counter->work : 0.0) + SPARSE_AUTO_WORK;
    bool stop = false;
    const double *x = model->solution_vectors->x;
    for (int32_t c = 0; rc == 0 && !stop && c < num_cells; c++) {
        if (col_size[c] < 2) continue;
        const int32_t k = s.cell_cols[s.cell_beg[c]];
        const double xc = x[k];
        const bool inside =
            (d->lin.lb[k] <= -SYMMETRY_INF_BOUND || xc > d->lin.lb[k] + SPARSE_INTERIOR_TOL) &&
            (d->lin.ub[k] >= SYMMETRY_INF_BOUND || xc < d->lin.ub[k] - SPARSE_INTERIOR_TOL);
        if (!inside) continue;
        rc = sparse_primal_cell(model, &s, c, xc, budget_end, budgeted, &stop, counter);
    }
    return rc;
}

// The member counts of the column and row cells; 10005 when a cell map
// names a cell the reduced model does not have.
int cell_sizes(const Model *model, int32_t nr, int32_t mr, int32_t *col_size, int32_t *row_size) {
    const ModelData *d = model->data;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const int32_t c = model->sym.col_cells[j];
        if (c < 0 || c >= nr) return ERR_DATA_NOT_AVAILABLE;
        col_size[c]++;
    }
    for (int32_t i = 0; i < d->num_constrs; i++) {
        const int32_t r = model->sym.row_cells[i];
        if (r < 0 || r >= mr) return ERR_DATA_NOT_AVAILABLE;
        row_size[r]++;
    }
    return 0;
}

// The reduced solution on the model: its status and counters, the reduced
// point (polished when that pays), expanded to the full LP, the sparse
// primal step and the pre-crossover vectors.
int map_back_solution(Model *model, ReducedSolution *rs, const int32_t *col_size,
                      const int32_t *row_size, WorkCounter *counter) {
    Env *env = model->env;
    ModelData *d = model->data;
    Model *reduced = model->sym.model;
    const ModelData *rd = reduced->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const int32_t nr = rd->num_vars, mr = rd->num_constrs;
    SolutionVectors *sv = nullptr;
    KSM_TRY(solution_info_ensure(model));
    KSM_TRY(full_vectors_new(model, &sv));
    SolutionInfo *info = model->solution_info;
    model->status = reduced->status;
    const SolutionInfo *rinfo = reduced->solution_info;
    if (rinfo != nullptr) {
        info->iter_count = rinfo->iter_count;
        info->bar_iter_count = rinfo->bar_iter_count;
        info->pdhg_iter_count = rinfo->pdhg_iter_count;
    }
    KSM_TRY(take_reduced_solution(model, reduced, sv, rs));
    rinfo = reduced->solution_info;
    const int64_t full = 3 * int64_t(m) + n, small = 3 * int64_t(mr) + nr;
    if (rinfo != nullptr && rinfo->bar_status == KSM_OPTIMAL && env->pv.SolutionTarget < 1 &&
        full > 3 * small && double(rd->num_nzs + small) < 1e6)
        KSM_TRY(polish_reduced(model, reduced, rs, counter));
    expand_solution(d, model->sym.col_cells, model->sym.row_cells, col_size, row_size, rs, sv);
    work_counter_charge(counter, double(n) + m);
    if (sparse_primal_wanted(env, d, rd)) KSM_TRY(sparse_primal(model, col_size, nr, counter));
    return expand_barrier_vectors(model, reduced, col_size, row_size);
}

// Map back on unscaled data.
int map_back_steps(Model *model, WorkCounter *counter) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const ModelData *rd = model->sym.model->data;
    const int32_t nr = rd->num_vars, mr = rd->num_constrs;
    int32_t *col_size = env_calloc_n<int32_t>(env, nr);
    int32_t *row_size = env_calloc_n<int32_t>(env, mr);
    ReducedSolution rs{};
    const int sized = col_size != nullptr && row_size != nullptr
                          ? cell_sizes(model, nr, mr, col_size, row_size)
                          : ERR_OUT_OF_MEMORY;
    work_counter_charge(counter, double(d->num_vars) + d->num_constrs);
    const int rc = sized != 0 ? sized : map_back_solution(model, &rs, col_size, row_size, counter);
    reduced_solution_free(env, &rs);
    env_free(env, col_size);
    env_free(env, row_size);
    return rc;
}

}  // namespace

int lp_symmetry_map_back(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    if (model->data == nullptr || model->sym.model == nullptr || model->sym.col_cells == nullptr ||
        model->sym.row_cells == nullptr || model->sym.model->data == nullptr) {
        lp_symmetry_drop(model);
        return ERR_DATA_NOT_AVAILABLE;
    }
    Env *env = model->env;
    // The expansion and the small LPs read the data in the user's space.
    if (model->data->scaling.col_scale != nullptr || model->data->cols_flipped == 1)
        model_unscale(model, 1);
    ModelData *d = model->data;
    WorkCounter local{};
    int saved_kind = -1;
    double saved_factor = WORK_NOTHING_SAVED;
    WorkCounter *work = work_counter_enter_kind(env, counter, &local, WORK_KIND_DRIVER, d->num_vars,
                                                d->num_constrs, d->num_nzs, &saved_kind,
                                                &saved_factor);
    int rc = map_back_steps(model, work);
    if (rc == 0 && model->data->scaling.col_scale == nullptr)
        rc = model_scale(model, env->pv.ScaleFlag);
    if (rc == 0) attr_bind_solution_vectors(model);
    lp_symmetry_drop(model);
    work_counter_restore_kind(work, &saved_kind, &saved_factor);
    return rc;
}
