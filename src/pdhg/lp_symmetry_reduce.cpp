// Symmetry reduction of an LP (lp_symmetry.h): the gates, the detection
// settings, and the build of the reduced model from the detected cells.
#include "pdhg/lp_symmetry.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_scaling.h"
#include "model/presolve_link.h"
#include "model/row_matrix.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/symmetry/symmetry_detect.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"

namespace {

// Right-hand sides or objective coefficients of a cell that differ by more
// than this make the partition approximate.
constexpr double SYMMETRY_EXACT_TOL = 1e-9;
// Stored bounds at or beyond this magnitude are infinite.
constexpr double SYMMETRY_INF_BOUND = 1e30;

// Detection settings from KEST_PAR_PRESYMMPASSES.
struct DetectSettings {
    int32_t pass_limit;
    int32_t early_pass;
    double reduction_factor;
    double work_limit;  // >= 1e100: none
};

DetectSettings detect_settings(const Env *env, int64_t nonzeros) {
    const int p = env->pv.KEST_PAR_PRESYMMPASSES;
    const double limited = double(nonzeros) * 1000.0 + 1e9;
    if (p > 0) return {p, 0, 1.1, MODEL_INFINITY};
    if (p == -2) return {5000, 0, 1.2, limited};
    if (p == -3) return {5000, 6, env->pv.Method == 2 ? 1.3 : 1.2, limited};
    return {5000, 6, 1.1, limited};
}

// 1 when some column has a piecewise-linear objective of two or more pieces.
bool has_multi_piece_pwl(const ModelData *d) {
    if (d->num_pwl_obj_vars <= 0) return false;
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (d->pwl.slope_count != nullptr && d->pwl.slope_count[j] >= 2) return true;
        if (d->pwl.npts != nullptr && d->pwl.npts[j] >= 3) return true;
    }
    // Pieces not known: be safe.
    return d->pwl.slope_count == nullptr && d->pwl.npts == nullptr;
}

bool has_off_diagonal_q(const ModelData *d) {
    for (int32_t k = 0; k < d->num_qnzs; k++)
        if (d->quad.q_row[k] != d->quad.q_col[k]) return true;
    return false;
}

// The reduction is not tried for these models.
bool symmetry_gated(const Model *model) {
    const ModelData *d = model->data;
    return d->num_sos > 0 || model_has_genconstrs(model) || has_off_diagonal_q(d) ||
           model_has_q_or_nl_constraints(model) || has_multi_piece_pwl(d) ||
           d->num_constrs <= 0 || d->num_vars <= 0 ||
           model->env->pv.KEST_PAR_PRESYMMPASSES == 0;
}

// The partition found by the detection.
struct Partition {
    int32_t num_col_cells;
    int32_t num_row_cells;
    int32_t *col_cell;
    int32_t *col_order;
    int32_t *row_cell;
    int32_t *row_order;
};

void partition_free(Env *env, Partition *p) {
    env_free_clear(env, p->col_cell);
    env_free_clear(env, p->col_order);
    env_free_clear(env, p->row_cell);
    env_free_clear(env, p->row_order);
}

// Scratch of the reduced build; its arrays free themselves.
struct BuildScratch {
    EnvArray<int32_t> col_rep;   // per column cell: its first member
    EnvArray<int32_t> col_size;  // per column cell: members
    EnvArray<int32_t> row_rep;   // per row cell: its first member
    EnvArray<double> obj;        // per column cell, user sense
    EnvArray<double> lb;
    EnvArray<double> ub;
    EnvArray<double> col_min;  // per column cell: smallest / largest stored objective
    EnvArray<double> col_max;
    EnvArray<double> col_sum;
    EnvArray<double> rhs;  // per row cell, '<' form
    EnvArray<char> sense;
    EnvArray<double> acc;       // per column cell: coefficient accumulator
    EnvArray<int32_t> touched;  // column cells entered in the accumulator
    EnvArray<uint8_t> seen;     // per column cell: listed in touched
    EnvArray<size_t> beg;       // row cells + 1
    EnvArray<int32_t> ind;      // reduced nonzeros
    EnvArray<double> val;
};

// Representatives, sizes and per-cell objective extremes; decides whether
// the partition is exact.
void cell_statistics(const ModelData *d, const Partition *p, BuildScratch *s, bool *exact) {
    const int32_t n = d->num_vars, m = d->num_constrs;
    for (int32_t c = 0; c < p->num_col_cells; c++) s->col_rep[c] = -1;
    for (int32_t r = 0; r < p->num_row_cells; r++) s->row_rep[r] = -1;
    for (int32_t j = 0; j < n; j++) {
        const int32_t c = p->col_cell[j];
        const double o = d->lin.obj[j];
        if (s->col_rep[c] < 0) {
            s->col_rep[c] = j;
            s->col_min[c] = s->col_max[c] = o;
            s->col_sum[c] = 0.0;
        }
        s->col_size[c]++;
        s->col_sum[c] += o;
        if (o < s->col_min[c]) s->col_min[c] = o;
        if (o > s->col_max[c]) s->col_max[c] = o;
    }
    bool rows_alike = true;
    for (int32_t i = 0; i < m; i++) {
        const int32_t r = p->row_cell[i];
        const double b = model_row_le_sign(d, i) * d->lin.rhs[i];
        if (s->row_rep[r] < 0) {
            s->row_rep[r] = i;
            s->rhs[r] = b;
            continue;
        }
        const int32_t k = s->row_rep[r];
        if (std::fabs(b - model_row_le_sign(d, k) * d->lin.rhs[k]) > SYMMETRY_EXACT_TOL)
            rows_alike = false;
        if (b > s->rhs[r]) s->rhs[r] = b;  // the largest, used when approximate
    }
    bool cols_alike = true;
    for (int32_t j = 0; j < n && rows_alike && cols_alike; j++) {
        const int32_t k = s->col_rep[p->col_cell[j]];
        if (std::fabs(d->lin.obj[j] - d->lin.obj[k]) > SYMMETRY_EXACT_TOL) cols_alike = false;
    }
    *exact = rows_alike && cols_alike;
}

// Objective (user sense), bounds of every column cell and the right-hand
// side and sense of every row cell.
void cell_data(const ModelData *d, const Partition *p, bool exact, BuildScratch *s) {
    const double sense = d->model_sense == -1 ? -1.0 : 1.0;
    for (int32_t c = 0; c < p->num_col_cells; c++) {
        const int32_t k = s->col_rep[c];
        const int32_t size = s->col_size[c];
        s->lb[c] = d->lin.lb[k];
        s->ub[c] = d->lin.ub[k];
        double o = d->lin.obj[k];
        if (!exact && size > 1) {
            const bool lower = d->lin.lb[k] > -SYMMETRY_INF_BOUND;
            const bool upper = d->lin.ub[k] < SYMMETRY_INF_BOUND;
            if (lower && upper)
                o = s->col_sum[c] / size;
            else if (lower)
                o = s->col_max[c];
            else if (upper)
                o = s->col_min[c];
        }
        s->obj[c] = sense * size * o;
    }
    for (int32_t r = 0; r < p->num_row_cells; r++) {
        const int32_t i = s->row_rep[r];
        s->sense[r] = d->lin.sense[i] == '=' ? '=' : '<';
        if (exact) s->rhs[r] = model_row_le_sign(d, i) * d->lin.rhs[i];
    }
}

// Row-wise reduced matrix: per row cell the coefficients of its
// representative row summed per column cell.
int reduced_matrix(Env *env, const ModelData *d, const Partition *p, BuildScratch *s,
                   size_t *nonzeros, WorkCounter *counter) {
    size_t cap = 0;
    for (int32_t r = 0; r < p->num_row_cells; r++) {
        const int32_t i = s->row_rep[r];
        cap += size_t(d->matrix.row_end[i] - d->matrix.row_beg[i]);
    }
    KSM_TRY(s->ind.reserve_zeroed(env, int64_t(cap)));
    KSM_TRY(s->val.reserve_zeroed(env, int64_t(cap)));
    size_t nz = 0;
    for (int32_t r = 0; r < p->num_row_cells; r++) {
        s->beg[r] = nz;
        const int32_t i = s->row_rep[r];
        const double sign = model_row_le_sign(d, i);
        int32_t count = 0;
        for (int64_t e = d->matrix.row_beg[i]; e < d->matrix.row_end[i]; e++) {
            const int32_t c = p->col_cell[d->matrix.row_col[e]];
            if (!s->seen[c]) {
                s->seen[c] = 1;
                s->touched[count++] = c;
            }
            s->acc[c] += sign * d->matrix.row_coef[e];
        }
        for (int32_t t = 0; t < count; t++) {
            const int32_t c = s->touched[t];
            if (s->acc[c] != 0.0) {
                s->ind[nz] = c;
                s->val[nz] = s->acc[c];
                nz++;
            }
            s->acc[c] = 0.0;
            s->seen[c] = 0;
        }
        work_counter_charge(counter, double(d->matrix.row_end[i] - d->matrix.row_beg[i]) + count);
    }
    s->beg[p->num_row_cells] = nz;
    *nonzeros = nz;
    return 0;
}

// Diagonal quadratic terms of the reduced model: size times the term of
// the representative (user sense).
int reduced_quadratic(Model *reduced, const ModelData *d, const double *qdiag,
                      const Partition *p, const BuildScratch *s) {
    Env *env = reduced->env;
    const int32_t cells = p->num_col_cells;
    int32_t *rows = env_calloc_n<int32_t>(env, cells);
    double *vals = env_calloc_n<double>(env, cells);
    int rc = rows != nullptr && vals != nullptr ? 0 : ERR_OUT_OF_MEMORY;
    const double sense = d->model_sense == -1 ? -1.0 : 1.0;
    int32_t count = 0;
    for (int32_t c = 0; rc == 0 && c < cells; c++) {
        const double q = qdiag[s->col_rep[c]];
        if (q == 0.0) continue;
        rows[count] = c;
        vals[count] = sense * s->col_size[c] * 0.5 * q;
        count++;
    }
    if (rc == 0 && count > 0) rc = KSMaddqpterms(reduced, count, rows, rows, vals);
    env_free(env, rows);
    env_free(env, vals);
    return rc;
}

// Builds the reduced model of the partition into *out.
int build_reduced_model(Model *model, const Partition *p, const double *qdiag, Model **out,
                        WorkCounter *counter) {
    Env *env = model->env;
    const ModelData *d = model->data;
    *out = nullptr;
    BuildScratch s{};
    const int32_t ncc = p->num_col_cells, nrc = p->num_row_cells;
    KSM_TRY(s.col_rep.reserve_zeroed(env, ncc));
    KSM_TRY(s.col_size.reserve_zeroed(env, ncc));
    KSM_TRY(s.row_rep.reserve_zeroed(env, nrc));
    KSM_TRY(s.obj.reserve_zeroed(env, ncc));
    KSM_TRY(s.lb.reserve_zeroed(env, ncc));
    KSM_TRY(s.ub.reserve_zeroed(env, ncc));
    KSM_TRY(s.col_min.reserve_zeroed(env, ncc));
    KSM_TRY(s.col_max.reserve_zeroed(env, ncc));
    KSM_TRY(s.col_sum.reserve_zeroed(env, ncc));
    KSM_TRY(s.rhs.reserve_zeroed(env, nrc));
    KSM_TRY(s.sense.reserve_zeroed(env, nrc));
    KSM_TRY(s.acc.reserve_zeroed(env, ncc));
    KSM_TRY(s.touched.reserve_zeroed(env, ncc));
    KSM_TRY(s.seen.reserve_zeroed(env, ncc));
    KSM_TRY(s.beg.reserve_zeroed(env, int64_t(nrc) + 1));
    bool exact = true;
    size_t nonzeros = 0;
    cell_statistics(d, p, &s, &exact);
    cell_data(d, p, exact, &s);
    work_counter_charge(counter, double(d->num_vars) + d->num_constrs);
    KSM_TRY(reduced_matrix(env, d, p, &s, &nonzeros, counter));

    // The build is silent; the reduced model's own environment gets the
    // output setting back at the end.
    const double sense = d->model_sense == -1 ? -1.0 : 1.0;
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    RunSettings output;
    run_settings_apply(env, &quiet, &output);
    Model *reduced = nullptr;
    int rc = model_new_internal(env, &reduced, 1, d->model_name, ncc, s.obj.data(), s.lb.data(),
                                s.ub.data(), nullptr, nullptr);
    run_settings_apply(env, &output, nullptr);
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(KSMXaddconstrs(reduced, nrc, nonzeros, s.beg.data(), s.ind.data(), s.val.data(),
                                s.sense.data(), s.rhs.data(), nullptr));
    if (qdiag != nullptr) KSM_TRY_GOTO(reduced_quadratic(reduced, d, qdiag, p, &s));
    KSM_TRY_GOTO(KSMsetdblattr(reduced, "ObjCon", sense * d->lin.obj_con));
    KSM_TRY_GOTO(KSMsetintattr(reduced, "ModelSense", d->model_sense == -1 ? -1 : 1));
    KSM_TRY_GOTO(model_update_apply(reduced));
    run_settings_apply(reduced->env, &output, nullptr);
    log_printf(env, "Symmetry reduction: created model with %d rows, %d columns, and %ld nonzeros\n",
               reduced->data->num_constrs, reduced->data->num_vars,
               static_cast<long>(reduced->data->num_nzs));
    *out = reduced;
    return 0;

cleanup:
    model_destroy(&reduced);
    return rc;
}

// The model's row-wise copy (freed by the caller), then the reduced model
// of the partition.
int reduced_model_from_rows(Model *model, const Partition *p, const double *qdiag, Model **out,
                            WorkCounter *counter) {
    KSM_TRY(build_row_matrix(model));
    return build_reduced_model(model, p, qdiag, out, counter);
}

// Detection on the model data, then the reduced model and the symmetry
// link.  *code as lp_symmetry_reduce.
int reduce_steps(Model *model, int *code, WorkCounter *counter) {
    Env *env = model->env;
    ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const ParamValues &pv = env->pv;
    const int approximate = pv.Symmetry != 1 && pv.KEST_PAR_INTBASIS <= 0 && pv.Crossover != 0 &&
                            pv.SolutionTarget != 1;
    const DetectSettings settings = detect_settings(env, d->num_nzs);

    // The diagonal quadratic terms as a dense vector of stored values.
    double *qdiag = nullptr;
    if (d->num_qnzs > 0) {
        qdiag = env_calloc_n<double>(env, n);
        if (qdiag == nullptr) return ERR_OUT_OF_MEMORY;
        for (int32_t k = 0; k < d->num_qnzs; k++)
            if (d->quad.q_row[k] == d->quad.q_col[k]) qdiag[d->quad.q_row[k]] = d->quad.q_val[k];
    }

    Partition p{};
    int32_t result = 0;
    int rc = detect_symmetry(
        env, nullptr, n, m, d->matrix.col_beg, d->matrix.col_len, d->matrix.row_ind, d->matrix.coef,
        d->lin.obj, qdiag, d->lin.lb, d->lin.ub, d->lin.rhs, d->lin.sense, nullptr, nullptr,
        nullptr, nullptr, approximate, settings.reduction_factor, settings.pass_limit,
        settings.early_pass, settings.work_limit, &p.num_col_cells, &p.col_cell, &p.col_order,
        &p.num_row_cells, &p.row_cell, &p.row_order, &result, counter);
    // A budget stop of the detection is no reduction.
    if (rc < 0) rc = 0;
    const bool found = rc == 0 && result != SYMMETRY_NONE && result != SYMMETRY_REJECTED &&
                       p.col_cell != nullptr && p.row_cell != nullptr &&
                       p.num_col_cells > 0 && p.num_row_cells > 0;
    Model *reduced = nullptr;
    if (found) {
        rc = reduced_model_from_rows(model, &p, qdiag, &reduced, counter);
        free_row_matrix(model);
    }
    if (found && rc == 0) {
        model->sym.model = reduced;
        model->sym.row_cells = p.row_cell;
        model->sym.col_cells = p.col_cell;
        p.row_cell = nullptr;
        p.col_cell = nullptr;
        *code = result;
    }
    partition_free(env, &p);
    env_free(env, qdiag);
    return rc;
}

}  // namespace

int lp_symmetry_reduce(Model *model, int *code, WorkCounter *counter) {
    if (code != nullptr) *code = 0;
    if (model == nullptr || model->env == nullptr || code == nullptr) return ERR_NULL_ARGUMENT;
    ModelData *d = model->data;
    if (d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (symmetry_gated(model)) return 0;
    // An earlier reduction that was not mapped back is replaced.
    lp_symmetry_drop(model);
    // The reduction reads the LP in the user's space: scaled or negated
    // data are unscaled first (the factors are kept for the next scaling).
    if (d->scaling.col_scale != nullptr || d->cols_flipped == 1) model_unscale(model, 1);
    d = model->data;
    Env *env = model->env;
    WorkCounter local{};
    int saved_kind = -1;
    double saved_factor = WORK_NOTHING_SAVED;
    WorkCounter *work = work_counter_enter_kind(env, counter, &local, WORK_KIND_DRIVER, d->num_vars,
                                                d->num_constrs, d->num_nzs, &saved_kind,
                                                &saved_factor);
    const int rc = reduce_steps(model, code, work);
    work_counter_restore_kind(work, &saved_kind, &saved_factor);
    return rc;
}

int lp_symmetry_presolve_reduced(Model *model, int32_t columns, int link_source, int *outcome,
                                 WorkCounter *counter) {
    *outcome = 0;
    Model *sym = model->sym.model;
    if (sym == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Env *senv = sym->env;
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    RunSettings output;
    run_settings_apply(senv, &quiet, &output);
    int pstatus = 0;
    const int rc = presolve_lp(sym, counter, &pstatus, 0);
    run_settings_apply(senv, &output, nullptr);
    if (rc != 0) return rc;
    // A presolve this build cannot hand over leaves the reduced model to be
    // solved as it is.
    if (pstatus == PRESOLVE_OUTCOME_NOT_RUN) pstatus = 0;
    *outcome = pstatus;
    if (pstatus != 0) return 0;
    if (sym->presolve_link.presolved == nullptr && sym->presolve_link.log != nullptr) {
        // Everything was removed: the model left holds the objective
        // constant.
        Model *rest = nullptr;
        KSM_TRY(model_new_internal(senv, &rest, 0, nullptr, columns, nullptr, nullptr, nullptr,
                                   nullptr, nullptr));
        rest->data->lin.obj_con = reduction_log_obj_constant(sym->presolve_link.log);
        rest->data->model_sense = sym->data->model_sense;
        if (link_source != 0) rest->links.source = sym->links.source;
        sym->presolve_link.presolved = rest;
    }
    return 0;
}

void lp_symmetry_drop(Model *model) {
    if (model == nullptr) return;
    model_destroy(&model->sym.model);
    env_free_clear(model->env, model->sym.row_cells);
    env_free_clear(model->env, model->sym.col_cells);
}
