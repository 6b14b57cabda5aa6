// LP solution uncrush and the uncrush check (uncrush_lp.h).
#include "presolve/postsolve/uncrush_lp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/attr_bind.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/postsolve/postsolve_lp.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

constexpr double INF_BOUND = 1e30;

double sense_of(const ModelData *d) { return d != nullptr && d->model_sense == -1 ? -1.0 : 1.0; }

// The dual form and the log set aside while the model itself is measured.
struct AsideState {
    ModelData *dual_data;
    ReductionLog *log;
};

AsideState set_aside(Model *model) {
    AsideState a{model->dual_data, model->presolve_link.log};
    model->dual_data = nullptr;
    model->presolve_link.log = nullptr;
    return a;
}

void put_back(Model *model, const AsideState &a) {
    model->dual_data = a.dual_data;
    model->presolve_link.log = a.log;
}

// Whether some objective term can improve without limit within the bounds.
bool objective_bounded_by_bounds(const ModelData *d, double inf) {
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double c = d->lin.obj[j];
        if (c > 0.0 && d->lin.lb[j] <= -inf) return false;
        if (c < 0.0 && d->lin.ub[j] >= inf) return false;
    }
    return d->num_qnzs == 0;
}

// A model whose rows are all empty and whose bounds are consistent is
// feasible whatever presolve decided about its dual.
bool trivially_feasible(const ModelData *d) {
    for (int32_t j = 0; j < d->num_vars; j++)
        if (d->lin.lb[j] > d->lin.ub[j] || d->matrix.col_len[j] > 0) return false;
    for (int32_t i = 0; i < d->num_constrs; i++) {
        const char s = d->lin.sense[i];
        const double r = d->lin.rhs[i];
        if ((s == '<' && r < 0.0) || (s == '>' && r > 0.0) || (s == '=' && r != 0.0))
            return false;
    }
    return d->num_qconstrs == 0;
}

// Infeasible or unbounded as presolve found it may rest on dual
// reductions: then only "infeasible or unbounded" is certain.
int corrected_status(const Model *model, int status) {
    const Env *env = model->env;
    if (env->pv.DualReductions == 0 || env->pv.Presolve == 0) return status;
    if (status == 3 && !objective_bounded_by_bounds(model->data, env->pv.KEST_PAR_INFBOUND))
        return 4;
    if (status == 5 && !trivially_feasible(model->data)) return 4;
    return status;
}

// Allocates the four vectors of sv (columns n, rows m); 10001 on failure
// with what was taken left in sv for its reset.
int vectors_alloc(Env *env, SolutionVectors *sv, int32_t n, int32_t m) {
    const size_t nc = size_t(n > 0 ? n : 1), mc = size_t(m > 0 ? m : 1);
    sv->x = static_cast<double *>(env_calloc(env, nc, sizeof(double)));
    sv->rc = static_cast<double *>(env_calloc(env, nc, sizeof(double)));
    sv->slack = static_cast<double *>(env_calloc(env, mc, sizeof(double)));
    sv->pi = static_cast<double *>(env_calloc(env, mc, sizeof(double)));
    if (sv->x == nullptr || sv->rc == nullptr || sv->slack == nullptr || sv->pi == nullptr)
        return ERR_OUT_OF_MEMORY;
    return 0;
}

// The model's SolutionVectors, made when missing.
int vectors_ensure(Model *model, SolutionVectors **out) {
    if (model->solution_vectors == nullptr) {
        model->solution_vectors = solution_vectors_new(model->env);
        if (model->solution_vectors == nullptr) return ERR_OUT_OF_MEMORY;
    }
    *out = model->solution_vectors;
    return 0;
}

void free_dual_form(Model *model) {
    model_destroy(&model->presolve_link.presolved);
    model_data_free(model->env, &model->dual_data);
    reduction_log_free(model->env, &model->presolve_link);
}

// The basis mapped back from the presolved model's workspace, in the codes
// of VBasis and CBasis, in vb (n) and cb (m).  false when there is none.
bool mapped_basis(Model *model, EnvArray<int32_t> *vb, EnvArray<int32_t> *cb) {
    Model *pre = model->presolve_link.presolved;
    ReductionLog *log = model->presolve_link.log;
    ModelData *d = model->data;
    if (pre == nullptr || pre->simplex == nullptr || log == nullptr || model->dual_data != nullptr)
        return false;
    Env *env = model->env;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const int64_t total = int64_t(n) + m;
    EnvArray<int32_t> status;
    EnvArray<double> xs, dy;
    if (status.reserve(env, total + 1) != 0 || xs.reserve(env, total + 1) != 0 ||
        dy.reserve(env, total + 1) != 0 || vb->reserve(env, n + 1) != 0 ||
        cb->reserve(env, m + 1) != 0)
        return false;
    for (int64_t k = 0; k < total; k++) xs[k] = 0.0;
    if (uncrush_basis_start(model, d, pre->simplex, m, n, log, status.data(), xs.data(),
                            dy.data(), pre->data) != 0)
        return false;
    for (int32_t j = 0; j < n; j++) {
        const int32_t s = status[j];
        (*vb)[j] = s >= 0 || s == -4 ? 0 : s;
    }
    for (int32_t i = 0; i < m; i++) (*cb)[i] = status[n + i] >= 0 || status[n + i] == -4 ? 0 : -1;
    return true;
}

// Whether the mapped-back solution is an interior point: the presolved
// model was solved by the barrier or PDHG and no crossover gave it a
// basis.
bool interior_result(const Model *model) {
    const Model *pre = model->presolve_link.presolved;
    return pre != nullptr && pre->simplex == nullptr;
}

// The largest violation of a mapped-back interior point that keeps its
// status: 1e4 times the presolved point's own violation or FeasibilityTol,
// more where the presolved model was scaled by factors below 1 (its
// violation was measured in the scaled units).
double interior_violation_limit(const Env *env, const ModelData *pd, double vp) {
    double smallest = 1.0;
    const ModelScaling &sc = pd->scaling;
    if (sc.col_scale != nullptr) {
        for (int32_t j = 0; j < pd->num_vars; j++) smallest = std::min(smallest, sc.col_scale[j]);
        if (sc.row_scale != nullptr)
            for (int32_t i = 0; i < pd->num_constrs; i++)
                smallest = std::min(smallest, sc.row_scale[i]);
    }
    const double factor = smallest > 0.0 ? std::max(1e4, 1.0 / smallest) : 1e4;
    return factor * std::max(env->pv.FeasibilityTol, vp);
}

// Whether the presolved data store column j negated (convention 4).
bool presolved_negated(const ModelData *pd, int32_t j) {
    return pd != nullptr && pd->cols_flipped == 1 && pd->lin.inf_flags != nullptr &&
           pd->lin.inf_flags[j] == INF_FLAG_LOWER;
}

double col_scale_of(const ModelData *pd, int32_t j) {
    return pd->scaling.col_scale != nullptr ? pd->scaling.col_scale[j] : 1.0;
}

double row_scale_of(const ModelData *pd, int32_t i) {
    return pd->scaling.row_scale != nullptr ? pd->scaling.row_scale[i] : 1.0;
}

double obj_scale_of(const ModelData *pd) {
    return pd->scaling.col_scale != nullptr && pd->scaling.obj_scale > 0.0
               ? pd->scaling.obj_scale
               : 1.0;
}

// The piecewise-linear fix-up.  A piecewise-linear objective expanded after
// presolve appends p columns (its pieces) to the presolved model, each with
// its first entry in a linking row after the presolved rows.  The reduced
// cost of a structural column bound to such a row by its entry there is
// stated in the model with the price of the piece it stands on: for each
// linking row the active piece is chosen (the first of its row that still
// has room beyond the next piece's value, or its last), and the column's
// reduced cost becomes that piece's cost h less the duals of the model's
// own rows.  The presolved reduced cost holds the column's expanded cost
// less the duals of all its rows, the linking row's included, so the
// correction is h - cost + a * Pi(link) with a the column's entry in the
// linking row (for a column entered with -1 and no cost of its own this is
// h - Pi(link)).  Values are the presolved model's unscaled, as it stores
// them apart from the scale factors (a negated column negated): costs and
// entries of scaled data are measured without their factors.  rc is a copy
// of the presolved reduced costs (one per presolved column); x and pi are
// the presolved values and duals.
int pwl_fixup(Env *env, const ModelData *pd, int32_t appended, int32_t first_link,
              const double *x, const double *pi, double *rc) {
    const int32_t big_m = pd->num_vars, rows = pd->num_constrs;
    if (appended <= 0 || appended > big_m || first_link < 0 || first_link >= rows) return 0;
    const int32_t first_col = big_m - appended;
    auto link_row = [&](int32_t c) -> int32_t {
        if (pd->matrix.col_len[c] <= 0) return -1;
        const int32_t r = pd->matrix.row_ind[pd->matrix.col_beg[c]];
        return r >= first_link && r < rows ? r : -1;
    };
    EnvArray<int32_t> active;
    KSM_TRY(active.reserve(env, rows - first_link));
    for (int32_t r = 0; r < rows - first_link; r++) active[r] = -1;
    for (int32_t c = first_col; c < big_m; c++) {
        const int32_t r = link_row(c);
        if (r < 0 || active[r - first_link] >= 0) continue;
        const bool last = c + 1 >= big_m || link_row(c + 1) != r;
        const double scale = col_scale_of(pd, c);
        const double room = presolved_negated(pd, c) ? x[c] - pd->lin.lb[c] * scale
                                                     : pd->lin.ub[c] * scale - x[c];
        if (last || room > x[c + 1]) active[r - first_link] = c;
    }
    for (int32_t l = 0; l < first_col; l++) {
        const int64_t end = pd->matrix.col_beg[l] + pd->matrix.col_len[l];
        for (int64_t e = pd->matrix.col_beg[l]; e < end; e++) {
            const int32_t r = pd->matrix.row_ind[e];
            if (r < first_link || r >= rows) continue;
            const int32_t c = active[r - first_link];
            if (c >= 0) {
                double h = presolved_negated(pd, c) ? -pd->lin.obj[c] : pd->lin.obj[c];
                const double w = obj_scale_of(pd);
                h /= w * col_scale_of(pd, c);
                if (presolved_negated(pd, l)) h = -h;
                const double own = pd->lin.obj[l] / (w * col_scale_of(pd, l));
                const double a = pd->matrix.coef[e] / (col_scale_of(pd, l) * row_scale_of(pd, r));
                rc[l] += h - own + a * pi[r];
            }
            break;
        }
    }
    return 0;
}

// Fills the status and objective fields of the model from the presolved
// model's record; 1 when the vectors are to be mapped, 0 when the call
// ends here with *rc its result.
bool take_presolved_header(Model *model, SolutionVectors *sv, bool quadratic, int *rc) {
    Env *env = model->env;
    Model *pre = model->presolve_link.presolved;
    const SolutionVectors *psv = pre->solution_vectors;
    *rc = 0;
    const int status = psv != nullptr ? psv->status : pre->status;
    model->status = status;
    sv->status = status;
    if (psv != nullptr) {
        sv->obj_val = psv->obj_val;
        sv->dual_obj_val = psv->dual_obj_val;
        sv->obj_bound = psv->obj_bound;
        sv->bar_iter_count = psv->bar_iter_count;
        sv->pdhg_iter_count = psv->pdhg_iter_count;
        sv->kind = psv->kind;
    }
    if (status == 3 || status == 4 || status == 5) {
        const int corrected = corrected_status(model, status);
        model->status = corrected;
        sv->status = corrected;
        if (psv != nullptr) pre->solution_vectors->status = corrected;
        return false;
    }
    if (status == KSM_CUTOFF) return false;
    if (status == KSM_NUMERIC && (quadratic || env->pv.KEST_PAR_BARNUMERICALX == 0)) return false;
    const bool rows_missing = !quadratic && pre->data->num_constrs > 0 &&
                              (psv == nullptr || psv->slack == nullptr || psv->pi == nullptr);
    if (psv == nullptr || psv->x == nullptr || (!quadratic && psv->rc == nullptr) ||
        rows_missing) {
        // An optimum without its solution cannot be stated in the model.
        if (quadratic && pre->data->num_vars == 0) return true;
        *rc = status == KSM_OPTIMAL && !quadratic ? ERR_DATA_NOT_AVAILABLE : 0;
        // The error stands alone: the model states no optimum it cannot
        // give the values of.
        if (*rc != 0) {
            model->status = KSM_LOADED;
            sv->status = KSM_LOADED;
        }
        return false;
    }
    return true;
}

// Presolve removed everything: the optimum is the constant it left.  The
// log of a dual form holds the dual's constant, the optimum negated.
void take_log_constant(Model *model, SolutionVectors *sv, const ReductionLog *log) {
    const double constant = model->dual_data != nullptr ? -log->obj_constant : log->obj_constant;
    const double value = sense_of(model->data) * constant;
    model->status = KSM_OPTIMAL;
    sv->status = KSM_OPTIMAL;
    sv->obj_val = value;
    sv->dual_obj_val = value;
    sv->obj_bound = value;
    if (model->solution_info != nullptr) model->solution_info->iter_count = 0.0;
}

// A model with quadratic constraints: its log is of the primal-only form,
// and only X and Slack (the rows, then the quadratic constraints) are
// stated in the model.
int uncrush_qc_solution(Model *model, WorkCounter *counter) {
    Env *env = model->env;
    ModelData *d = model->data;
    ReductionLog *log = model->presolve_link.log;
    Model *pre = model->presolve_link.presolved;
    SolutionVectors *sv = nullptr;
    KSM_TRY(vectors_ensure(model, &sv));
    if (pre != nullptr) {
        int rc = 0;
        if (!take_presolved_header(model, sv, true, &rc)) return rc;
    } else {
        take_log_constant(model, sv, log);
    }
    const double *px = pre != nullptr && pre->solution_vectors != nullptr
                           ? pre->solution_vectors->x
                           : nullptr;
    attr_unbind_results(model);
    env_free_clear(env, sv->x);
    env_free_clear(env, sv->rc);
    env_free_clear(env, sv->slack);
    env_free_clear(env, sv->pi);
    const int32_t n = std::max(log->num_cols, d->num_vars);
    const int32_t rows = d->num_constrs + d->num_qconstrs;
    sv->x = static_cast<double *>(env_calloc(env, size_t(n > 0 ? n : 1), sizeof(double)));
    sv->slack =
        static_cast<double *>(env_calloc(env, size_t(rows > 0 ? rows : 1), sizeof(double)));
    if (sv->x == nullptr || sv->slack == nullptr) return ERR_OUT_OF_MEMORY;
    // The replay runs over the log's columns; with the presolved model
    // gone (everything removed) it starts from no presolved point.
    EnvArray<double> zero;
    if (px == nullptr) {
        KSM_TRY(zero.reserve_zeroed(env, std::max(log->presolved_num_cols, 1)));
        px = zero.data();
    }
    // Columns that general-constraint records define by an expression
    // take its value; the scratch is sized by the log's largest one.
    EnvArray<double> expr_values;
    EnvArray<int32_t> expr_counts;
    if (log->genconstr_max_nodes > 0) {
        KSM_TRY(expr_values.reserve(env, log->genconstr_max_nodes));
        KSM_TRY(expr_counts.reserve(env, log->genconstr_max_nodes));
    }
    KSM_TRY(uncrush_replay(env, log, px, sv->x, expr_values.data(), expr_counts.data()));
    attr_bind_solution_vectors(model);
    KSM_TRY(uncrush_check(model, counter));
    KSM_TRY(solution_row_slacks(model, sv->x, sv->slack, 1));
    if (d->num_qconstrs > 0)
        KSM_TRY(solution_qconstr_slacks(model, sv->x, sv->slack + d->num_constrs));
    return 0;
}

}  // namespace

int uncrush_point_violations(Model *model, const double *x, UncrushViolations *out) {
    out->primal = 0.0;
    out->integrality = 0.0;
    const AsideState aside = set_aside(model);
    const int rc = solution_violations(model, x, 1, &out->primal, &out->integrality, 0);
    put_back(model, aside);
    return rc;
}

int uncrush_point_acceptable(const Env *env, const UncrushViolations *vio) {
    return vio->primal <= env->pv.FeasibilityTol && vio->integrality <= env->pv.IntFeasTol;
}

double uncrush_dual_violation(const ModelData *data, const double *x, const double *slack,
                              const double *pi, const double *rc, double feas_tol) {
    double worst = 0.0;
    for (int32_t j = 0; j < data->num_vars; j++) {
        double dj = data->lin.obj[j];
        const int64_t end = data->matrix.col_beg[j] + data->matrix.col_len[j];
        for (int64_t e = data->matrix.col_beg[j]; e < end; e++) {
            const int32_t i = data->matrix.row_ind[e];
            dj -= postsolve_row_sign(data, i) * data->matrix.coef[e] * pi[i];
        }
        worst = std::max(worst, std::fabs(dj - rc[j]));
        const double lb = data->lin.lb[j], ub = data->lin.ub[j];
        const bool at_lower = lb > -INF_BOUND && x[j] - lb <= feas_tol;
        const bool at_upper = ub < INF_BOUND && ub - x[j] <= feas_tol;
        if (rc[j] > 0.0 && !at_lower) worst = std::max(worst, rc[j]);
        if (rc[j] < 0.0 && !at_upper) worst = std::max(worst, -rc[j]);
    }
    for (int32_t i = 0; i < data->num_constrs; i++) {
        const char sense = data->lin.sense[i];
        const double y = pi[i];
        const double si = postsolve_row_sign(data, i) * slack[i];
        if (sense == '<') {
            if (y > 0.0) worst = std::max(worst, y);
            if (y < 0.0 && si > feas_tol) worst = std::max(worst, -y);
        } else if (sense == '>') {
            if (y < 0.0) worst = std::max(worst, -y);
            if (y > 0.0 && si < -feas_tol) worst = std::max(worst, y);
        }
    }
    return worst;
}

int uncrush_check(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    SolutionVectors *sv = model->solution_vectors;
    if (model->status != KSM_OPTIMAL || sv == nullptr || sv->x == nullptr) return 0;
    Env *env = model->env;
    ModelData *d = model->data;
    const Model *pre = model->presolve_link.presolved;
    const double vp =
        pre != nullptr && pre->solution_vectors != nullptr ? pre->solution_vectors->primal_inf : 0.0;

    UncrushViolations vio{};
    KSM_TRY(uncrush_point_violations(model, sv->x, &vio));
    if (sv->primal_inf <= 0.0) sv->primal_inf = vio.primal;
    if (interior_result(model)) {
        // An interior point is near its bounds, not at them: its reduced
        // costs are not those of a vertex, and no simplex turns it into
        // one here (crossover does that when it is wanted).  Only the
        // point is measured, against what the method left on the presolved
        // model: the check catches a map back that spoils the point, while
        // the method's own tolerances decided how close it is.
        if (vio.primal <= interior_violation_limit(env, pre->data, vp)) return 0;
        log_printf(env,
                   "Warning: Changing status from KSM_OPTIMAL to KSM_SUBOPTIMAL due to big "
                   "uncrush violation %g (presolved model = %g).\n",
                   vio.primal, vp);
        model->status = KSM_SUBOPTIMAL;
        sv->status = KSM_SUBOPTIMAL;
        return 0;
    }
    double dual_vio = 0.0;
    if (sv->pi != nullptr && sv->rc != nullptr && model->dual_data == nullptr &&
        d->scaling.col_scale == nullptr && d->cols_flipped == 0 && d->num_qnzs == 0 &&
        d->num_qconstrs == 0 && d->num_pwl_obj_vars == 0) {
        // (A piecewise-linear cost has no single coefficient to price a
        // column against.)
        EnvArray<double> slack;
        KSM_TRY(slack.reserve(env, d->num_constrs + 1));
        postsolve_row_slacks(d, sv->x, slack.data());
        dual_vio = uncrush_dual_violation(d, sv->x, slack.data(), sv->pi, sv->rc,
                                          env->pv.FeasibilityTol);
    }
    if (vio.primal <= env->pv.FeasibilityTol && vio.integrality <= env->pv.IntFeasTol &&
        dual_vio <= env->pv.OptimalityTol)
        return 0;

    // The mapped-back solution misses the tolerances: the final solve on
    // the model itself, from the mapped-back basis where there is one.
    const auto resolve = model_hooks()->driver.lp_final_resolve;
    if (resolve != nullptr && d->num_qnzs == 0 && d->num_qconstrs == 0 &&
        model->dual_data == nullptr) {
        EnvArray<int32_t> vb, cb;
        const bool basis = mapped_basis(model, &vb, &cb);
        // The mapped-back vectors are kept aside until the solve has
        // succeeded.
        attr_unbind_results(model);
        SolutionVectors *kept = model->solution_vectors;
        model->solution_vectors = nullptr;
        const int rc = resolve(model, basis ? vb.data() : nullptr, basis ? cb.data() : nullptr,
                               counter);
        if (rc == 0 && model->status == KSM_OPTIMAL) {
            solution_vectors_reset(env, kept);
            env_free(env, kept);
            return 0;
        }
        solution_vectors_free(model);
        model->solution_vectors = kept;
        sv = kept;
        attr_bind_solution_vectors(model);
        if (rc == ERR_OUT_OF_MEMORY) return rc;
    }
    const double shown = std::max(vio.primal, dual_vio);
    log_printf(env,
               "Warning: Changing status from KSM_OPTIMAL to KSM_SUBOPTIMAL due to big uncrush "
               "violation %g (presolved model = %g).\n",
               shown, vp);
    model->status = KSM_SUBOPTIMAL;
    sv->status = KSM_SUBOPTIMAL;
    return 0;
}

namespace {

int uncrush_lp_solution_run(Model *model, int keep, WorkCounter *counter) {
    Env *env = model->env;
    ModelData *d = model->data;
    ReductionLog *log = model->presolve_link.log;
    Model *pre = model->presolve_link.presolved;
    const auto &hooks = model_hooks()->simplex;
    if (hooks.workspace_free != nullptr) hooks.workspace_free(&model->simplex);
    if (log == nullptr) return 0;
    // The records hold user values: the model data is measured unscaled.
    if (d->scaling.col_scale != nullptr || d->cols_flipped == 1) model_unscale(model, 0);
    if (d->num_qconstrs > 0 && model->dual_data == nullptr)
        return uncrush_qc_solution(model, counter);
    SolutionVectors *sv = nullptr;
    KSM_TRY(vectors_ensure(model, &sv));
    const SolutionVectors *psv = pre != nullptr ? pre->solution_vectors : nullptr;

    if (pre != nullptr) {
        int header_rc = 0;
        if (!take_presolved_header(model, sv, false, &header_rc)) return header_rc;
    } else {
        take_log_constant(model, sv, log);
    }

    // The reduced costs of the presolved model, with the price of the
    // pieces of a piecewise-linear objective expanded after presolve.
    EnvArray<double> fixed_rc;
    const double *prc = psv != nullptr ? psv->rc : nullptr;
    if (pre != nullptr && log->num_pwl_expansion_cols > 0 && prc != nullptr) {
        const int32_t pn = pre->data->num_vars;
        KSM_TRY(fixed_rc.reserve(env, pn > 0 ? pn : 1));
        for (int32_t j = 0; j < pn; j++) fixed_rc[j] = prc[j];
        KSM_TRY(pwl_fixup(env, pre->data, log->num_pwl_expansion_cols,
                          log->presolved_num_constrs, psv->x, psv->pi, fixed_rc.data()));
        prc = fixed_rc.data();
    }

    attr_unbind_results(model);
    env_free_clear(env, sv->x);
    env_free_clear(env, sv->rc);
    env_free_clear(env, sv->slack);
    env_free_clear(env, sv->pi);
    const ModelData *pd = pre != nullptr ? pre->data : nullptr;
    int rc = 0;
    double *xd = nullptr, *sd = nullptr, *dd = nullptr, *yd = nullptr;
    if (model->dual_data == nullptr) {
        KSM_TRY_GOTO(vectors_alloc(env, sv, std::max(log->num_cols, d->num_vars),
                                   std::max(log->num_rows, d->num_constrs)));
        KSM_TRY_GOTO(uncrush_lp_replay(model, d, pd, psv != nullptr ? psv->x : nullptr,
                                       psv != nullptr ? psv->slack : nullptr,
                                       prc, psv != nullptr ? psv->pi : nullptr, sv->x, sv->slack,
                                       sv->rc, sv->pi));
    } else {
        // The log belongs to the dual form: its columns are the model's
        // rows, then one per column with a finite upper bound; its rows are
        // the model's columns, shifted to a lower bound of 0.  A column's
        // value is its shift less its row's dual, a row's dual the value of
        // its dual variable negated (turned again below for a '>' row,
        // which the dual form takes negated).
        const ModelData *dual = model->dual_data;
        const int32_t n = d->num_vars, m = d->num_constrs;
        const double g = std::min(env->pv.KEST_PAR_PREINFBND, env->pv.KEST_PAR_INFBOUND);
        const int32_t dn = std::max(log->num_cols, dual->num_vars);
        const int32_t dm = std::max(log->num_rows, dual->num_constrs);
        xd = static_cast<double *>(env_calloc(env, size_t(dn + 1), sizeof(double)));
        dd = static_cast<double *>(env_calloc(env, size_t(dn + 1), sizeof(double)));
        sd = static_cast<double *>(env_calloc(env, size_t(dm + 1), sizeof(double)));
        yd = static_cast<double *>(env_calloc(env, size_t(dm + 1), sizeof(double)));
        if (xd == nullptr || dd == nullptr || sd == nullptr || yd == nullptr)
            KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
        KSM_TRY_GOTO(vectors_alloc(env, sv, n, m));
        KSM_TRY_GOTO(uncrush_lp_replay(model, dual, pd, psv != nullptr ? psv->x : nullptr,
                                       psv != nullptr ? psv->slack : nullptr,
                                       prc, psv != nullptr ? psv->pi : nullptr, xd, sd, dd, yd));
        for (int32_t j = 0; j < n && j < dm; j++) {
            const double lb = d->lin.lb[j];
            sv->x[j] = (lb > -g ? lb : 0.0) - yd[j];
            sv->rc[j] = sd[j];
        }
        for (int32_t i = 0; i < m && i < dn; i++) {
            sv->pi[i] = -xd[i];
            sv->slack[i] = dd[i];
        }
        int32_t t = 0;
        for (int32_t j = 0; j < n; j++) {
            if (d->lin.ub[j] >= g) continue;
            if (m + t < dn) sv->rc[j] -= xd[m + t];
            t++;
        }
        solution_undo_negation(d, sv->x, sv->slack, sv->rc, sv->pi);
        std::swap(sv->obj_val, sv->dual_obj_val);
        if (sv->status != KSM_OPTIMAL) sv->obj_bound = -sense_of(d) * 1e100;
        if (keep == 0) free_dual_form(model);
    }
    if (model->dual_data == nullptr) {
        // Slacks in the form of the Slack attribute.
        KSM_TRY_GOTO(solution_row_slacks(model, sv->x, sv->slack, 1));
    }
    attr_bind_solution_vectors(model);
    KSM_TRY_GOTO(uncrush_check(model, counter));

cleanup:
    if (keep == 0 && model->dual_data != nullptr && model->presolve_link.presolved != nullptr)
        free_dual_form(model);
    env_free(env, xd);
    env_free(env, sd);
    env_free(env, dd);
    env_free(env, yd);
    return rc;
}

}  // namespace

int uncrush_lp_solution(Model *model, int keep, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    const int rc = uncrush_lp_solution_run(model, keep, counter);
    // A map back that fails states no result: the status it took from the
    // presolved model first does not stand beside the error.
    if (rc != 0) model_set_result_status(model, KSM_LOADED);
    return rc;
}

int uncrush_interior_solution(Model *model) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *d = model->data;
    const ModelData *work = model->dual_data != nullptr ? model->dual_data : d;
    Model *pre = model->presolve_link.presolved;
    const ReductionLog *log = model->presolve_link.log;
    const SolutionInfo *src = pre != nullptr ? pre->solution_info : model->solution_info;
    if (src == nullptr || src->bar_primal == nullptr || src->bar_dual == nullptr) return 0;
    KSM_TRY(solution_info_ensure(model));
    SolutionInfo *info = model->solution_info;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (pre == nullptr || log == nullptr) {
        // The model's own kept vectors stand as they are.
        info->bar_status = model->status;
        return 0;
    }
    info->bar_status = src->bar_status;
    // P and D over the working data's index space (the log's columns and
    // rows, which may exceed the data's by what presolve added).
    const int32_t wn = std::max(log->num_cols, work->num_vars);
    const int32_t wm = std::max(log->num_rows, work->num_constrs);
    const int64_t total = int64_t(wn) + wm;
    EnvArray<double> p, q;
    KSM_TRY(p.reserve_zeroed(env, total > 0 ? total : 1));
    KSM_TRY(q.reserve_zeroed(env, total > 0 ? total : 1));
    const ModelData *pd = pre->data;
    const int32_t pn = pd->num_vars;
    KSM_TRY(uncrush_lp_replay(model, work, pd, src->bar_primal, src->bar_primal + pn,
                              src->bar_dual, src->bar_dual + pn, p.data(), p.data() + wn,
                              q.data(), q.data() + wn));
    const int64_t size = int64_t(n) + m;
    const size_t entries = size_t(size > 0 ? size : 1);
    double *primal = static_cast<double *>(env_calloc(env, entries, sizeof(double)));
    double *dual = static_cast<double *>(env_calloc(env, entries, sizeof(double)));
    if (primal == nullptr || dual == nullptr) {
        env_free(env, primal);
        env_free(env, dual);
        return ERR_OUT_OF_MEMORY;
    }
    if (model->dual_data == nullptr) {
        for (int32_t j = 0; j < n; j++) {
            primal[j] = p[j];
            dual[j] = q[j];
        }
        for (int32_t i = 0; i < m; i++) dual[n + i] = q[wn + i];
        // Row slacks in the form of the Slack attribute, as the solution's.
        int rc = solution_row_slacks(model, primal, primal + n, 1);
        if (rc != 0) {
            env_free(env, primal);
            env_free(env, dual);
            return rc;
        }
    } else {
        // The dual form's columns are the model's rows and then its bounded
        // columns; its rows are the model's columns (signs as in
        // uncrush_lp_solution).
        const double g = std::min(env->pv.KEST_PAR_PREINFBND, env->pv.KEST_PAR_INFBOUND);
        for (int32_t j = 0; j < n && j < wm; j++) {
            const double lb = d->lin.lb[j];
            primal[j] = (lb > -g ? lb : 0.0) - q[wn + j];
            dual[j] = p[wn + j];
        }
        for (int32_t i = 0; i < m && i < wn; i++) {
            dual[n + i] = -p[i];
            primal[n + i] = q[i];
        }
        int32_t t = 0;
        for (int32_t j = 0; j < n; j++) {
            if (d->lin.ub[j] >= g) continue;
            if (m + t < wn) dual[j] -= p[m + t];
            t++;
        }
        solution_undo_negation(d, primal, primal + n, dual, dual + n);
    }
    env_free_clear(env, info->bar_primal);
    env_free_clear(env, info->bar_dual);
    info->bar_primal = primal;
    info->bar_dual = dual;
    return 0;
}
