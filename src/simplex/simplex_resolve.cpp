// The re-solve of a quadratic program by the QP simplex (simplex_resolve.h):
// the KKT model data kept as the model's workspace data, the load of the
// workspace, the run through the precision dispatcher, and the map of the
// KKT result back onto the program.
#include "simplex/simplex_resolve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/callbacks.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "simplex/lp_access.h"
#include "simplex/precision_dispatch.h"
#include "simplex/qp_work.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"

namespace {

// Restarts from the slack basis after a refused start, an overflow or a
// restore request; more than this ends the run as numerical trouble.
constexpr int RESOLVE_RESTARTS = 2;

// Whether two KKT data have the same dimensions and sparsity pattern, so
// that the values of `src` can be copied into `dst` in place.
bool same_pattern(const ModelData *dst, const ModelData *src) {
    if (dst->num_vars != src->num_vars || dst->num_constrs != src->num_constrs ||
        dst->num_nzs != src->num_nzs)
        return false;
    const int32_t N = src->num_vars;
    for (int32_t j = 0; j < N; j++)
        if (dst->matrix.col_beg[j] != src->matrix.col_beg[j] ||
            dst->matrix.col_len[j] != src->matrix.col_len[j])
            return false;
    return src->num_nzs == 0 ||
           std::memcmp(dst->matrix.row_ind, src->matrix.row_ind,
                       sizeof(int32_t) * size_t(src->num_nzs)) == 0;
}

void copy_values(ModelData *dst, const ModelData *src) {
    const int32_t N = src->num_vars;
    const size_t cols = size_t(2) * size_t(N);
    if (src->num_nzs > 0)
        std::memcpy(dst->matrix.coef, src->matrix.coef, sizeof(double) * size_t(src->num_nzs));
    std::memcpy(dst->lin.obj, src->lin.obj, sizeof(double) * cols);
    std::memcpy(dst->lin.lb, src->lin.lb, sizeof(double) * cols);
    std::memcpy(dst->lin.ub, src->lin.ub, sizeof(double) * cols);
    std::memcpy(dst->lin.inf_flags, src->lin.inf_flags, cols);
    std::memcpy(dst->lin.rhs, src->lin.rhs, sizeof(double) * size_t(N));
    std::memcpy(dst->lin.sense, src->lin.sense, size_t(N));
    dst->lin.obj_con = src->lin.obj_con;
    dst->scaling.obj_scale = src->scaling.obj_scale;
    dst->model_sense = src->model_sense;
}

// Makes model->workspace_data the KKT data of the program.  The arrays of
// a KKT data of the same pattern kept with a QP workspace are refilled in
// place, which keeps the workspace and its statuses; otherwise the old
// workspace and data go.  0 or 10001 (the model as it was).
int install_kkt(Model *model) {
    Env *env = model->env;
    ModelData *kkt = nullptr;
    KSM_TRY(qp_kkt_build(env, model->data, env->pv.KEST_PAR_INFBOUND, &kkt));
    ModelData *old = model->workspace_data;
    SimplexWork *w = model->simplex;
    if (old != nullptr && w != nullptr && w->qp_work != nullptr && same_pattern(old, kkt)) {
        copy_values(old, kkt);
        model_data_free(env, &kkt);
        return 0;
    }
    // The workspace points into the old data: it goes first.
    simplex_work_free(&model->simplex);
    model_data_free(env, &model->workspace_data);
    model->workspace_data = kkt;
    return 0;
}

// The slacks of the stationarity rows are the reduced costs: free.  The
// load gave them the bounds of an equality row.
void free_reduced_costs(SimplexWork *w, int32_t n) {
    const int32_t N = w->lp.num_cols;
    for (int32_t i = 0; i < n; i++) {
        w->lp.lb[N + i] = -w->lp.inf_bound;
        w->lp.ub[N + i] = w->lp.inf_bound;
    }
}

// Runs the QP simplex until it ends with a status for the model.  0 or an
// error code.
int run_qp_simplex(Model *model, WorkCounter *wc) {
    int restart = 0;
    int restarts = 0;
    for (;;) {
        SimplexWork *w = model->simplex;
        SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
        int final_status = 0;
        KSM_TRY(qp_simplex_dispatch(model, restart, wc, &outcome, &final_status));
        w = model->simplex;
        if (outcome == SIMPLEX_RUN_FINAL_STATUS) {
            w->status = final_status;
            return 0;
        }
        const bool cold_again = outcome == SIMPLEX_RUN_RESTART_SLACK ||
                                outcome == SIMPLEX_RUN_BASIS_REFUSED ||
                                outcome == SIMPLEX_RUN_OVERFLOW ||
                                w->status == SIMPLEX_STATUS_RESTORE;
        if (cold_again) {
            if (++restarts > RESOLVE_RESTARTS) {
                w->status = KSM_NUMERIC;
                return 0;
            }
            simplex_restart_slack_basis(w);
            w->qp_work->warm = 0;
            w->status = KSM_LOADED;
            continue;
        }
        if (w->status == SIMPLEX_STATUS_EXTENDED) {
            KSM_TRY(switch_to_extended(w, wc));
            restart = 1;
            w->status = KSM_LOADED;
            continue;
        }
        return 0;
    }
}

// Value of KKT variable j at the end of the run (basic value, bound, or
// zero when free).
double end_value(const SimplexWork *w, int32_t j) {
    const int32_t s = w->basis.status[j];
    if (s >= 0) {
        return w->extended != 0 ? double(w->arrays_x.xb[s]) : w->arrays_d.xb[s];
    }
    switch (s) {
    case NONBASIC_AT_LOWER:
    case NONBASIC_WIDE_LOWER: return w->lp.lb[j];
    case NONBASIC_AT_UPPER:
    case NONBASIC_WIDE_UPPER: return w->lp.ub[j];
    default: return 0.0;
    }
}

// The objective of x for the program (minimization form, with constant).
double program_objective(const ModelData *d, const double *x) {
    double obj = d->lin.obj_con;
    for (int32_t j = 0; j < d->num_vars; j++) obj += d->lin.obj[j] * x[j];
    double quad = 0.0;
    for (int32_t e = 0; e < d->num_qnzs; e++)
        quad += d->quad.q_val[e] * x[d->quad.q_row[e]] * x[d->quad.q_col[e]];
    return obj + 0.5 * quad;
}

// How far an optimal point of the program is from meeting its conditions,
// in the program's own units (minimization form): the bound and row
// violations of x, and on the dual side the wrong signs of the reduced
// costs and duals and the residual of stationarity c + H x - A'pi = rc.
struct QpPointCheck {
    double primal;
    double dual;
};

// The factor that takes row i's published dual to the multiplier of the
// row as the data store it in '<' form (the KKT system's y).
double row_dual_sign(const ModelData *d, int32_t i) {
    return model_row_le_sign(d, i) * (d->lin.sense[i] == '>' ? -1.0 : 1.0);
}

// grad (n entries) and activity (m entries) are scratch.
void qp_check_point(const ModelData *d, const double *x, const double *rc, const double *pi,
                    double feas_tol, double inf_bound, double *grad, double *activity,
                    QpPointCheck *out) {
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    double primal = 0.0, dual = 0.0;
    for (int32_t i = 0; i < m; i++) activity[i] = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const double lb = d->lin.lb[j], ub = d->lin.ub[j];
        if (lb > -inf_bound) primal = std::max(primal, lb - x[j]);
        if (ub < inf_bound) primal = std::max(primal, x[j] - ub);
        grad[j] = d->lin.obj[j];
    }
    for (int32_t e = 0; e < d->num_qnzs; e++) {
        const int32_t r = d->quad.q_row[e], c = d->quad.q_col[e];
        const double v = d->quad.q_val[e];
        if (r == c) {
            grad[r] += v * x[r];
        } else {
            grad[r] += 0.5 * v * x[c];
            grad[c] += 0.5 * v * x[r];
        }
    }
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = d->matrix.col_beg[j];
        for (int64_t k = b; k < b + d->matrix.col_len[j]; k++) {
            const int32_t i = d->matrix.row_ind[k];
            activity[i] += d->matrix.coef[k] * x[j];
            grad[j] -= row_dual_sign(d, i) * d->matrix.coef[k] * pi[i];
        }
        dual = std::max(dual, std::fabs(grad[j] - rc[j]));
        // The sign of the reduced cost at the bound x stands at; strictly
        // inside its bounds it must vanish.
        const double lb = d->lin.lb[j], ub = d->lin.ub[j];
        const bool at_lower = lb > -inf_bound && x[j] <= lb + feas_tol;
        const bool at_upper = ub < inf_bound && x[j] >= ub - feas_tol;
        if (at_lower && at_upper) continue;
        if (at_lower)
            dual = std::max(dual, -rc[j]);
        else if (at_upper)
            dual = std::max(dual, rc[j]);
        else
            dual = std::max(dual, std::fabs(rc[j]));
    }
    for (int32_t i = 0; i < m; i++) {
        // The row in '<' form, and its multiplier y = pi / (the sign of a
        // '>' row) at most 0.
        const double gap = model_row_le_sign(d, i) * (activity[i] - d->lin.rhs[i]);
        if (d->lin.sense[i] == '=') {
            primal = std::max(primal, std::fabs(gap));
            continue;
        }
        primal = std::max(primal, gap);
        dual = std::max(dual, (d->lin.sense[i] == '>' ? -1.0 : 1.0) * pi[i]);
    }
    out->primal = primal;
    out->dual = dual;
}

// The solution of an optimal KKT point as the program's: X, Slack, Pi, RC
// (duals and reduced costs in minimization form, as the record keeps them),
// ObjVal, and the statuses published for the basis queries.
int publish_result(Model *model) {
    Env *env = model->env;
    const ModelData *d = model->data;
    SimplexWork *w = model->simplex;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const int32_t N = n + m;
    const double sense = d->model_sense == -1 ? -1.0 : 1.0;
    // The KKT data carry the objective multiplied by lp.obj_scale, and with
    // it the dual side d and y.
    const double dual_scale = qp_objective_factor(w->lp.obj_scale);

    KSM_TRY(solution_info_ensure(model));
    SolutionInfo *info = model->solution_info;
    info->iter_count = w->stats.iterations + w->stats.prior_iterations;

    // The values of the KKT point are no LP solution of the program: the
    // queries read the program's solution from the record below.
    simplex_clear_solution(w);
    w->flags = static_cast<uint8_t>(w->flags | 1u);
    if (w->basis.published == nullptr || w->basis.published_len < 2 * N) {
        int32_t *published = w->basis.published;
        KSM_TRY(env_array_resize(env, published, int64_t(2) * N));
        w->basis.published = published;
    }
    std::memcpy(w->basis.published, w->basis.status, sizeof(int32_t) * size_t(2) * size_t(N));
    w->basis.published_len = 2 * N;

    if (w->status != KSM_OPTIMAL) {
        // No solution to report; the objective of the point the run ended
        // at stands in place of one an earlier solve left.
        EnvArray<double> x;
        KSM_TRY(x.reserve(env, n > 0 ? n : 1));
        for (int32_t j = 0; j < n; j++) x[j] = end_value(w, qp_var_x(j));
        info->obj_val = sense * program_objective(d, x.data());
        solution_vectors_free(model);
        return 0;
    }
    SolutionVectors *sv = solution_vectors_new(env);
    if (sv == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    KSM_TRY_GOTO(env_array_resize(env, sv->x, int64_t(n) + 1));
    KSM_TRY_GOTO(env_array_resize(env, sv->rc, int64_t(n) + 1));
    KSM_TRY_GOTO(env_array_resize(env, sv->slack, int64_t(m) + 1));
    KSM_TRY_GOTO(env_array_resize(env, sv->pi, int64_t(m) + 1));
    for (int32_t j = 0; j < n; j++) {
        sv->x[j] = end_value(w, qp_var_x(j));
        sv->rc[j] = end_value(w, qp_var_d(N, j)) / dual_scale;
    }
    for (int32_t k = 0; k < m; k++) {
        // A '>' row is solved in '<' form: its slack and dual change sign.
        const double user = d->lin.sense[k] == '>' ? -1.0 : 1.0;
        sv->slack[k] = user * end_value(w, qp_var_s(n, N, k));
        sv->pi[k] = user * end_value(w, qp_var_y(n, k)) / dual_scale;
    }
    sv->obj_val = sense * program_objective(d, sv->x);
    {
        // Optimal only when the user's tolerances hold for the values the
        // user reads back, whatever tolerances the run itself worked with.
        EnvArray<double> grad, activity;
        KSM_TRY_GOTO(grad.reserve(env, n > 0 ? n : 1));
        KSM_TRY_GOTO(activity.reserve(env, m > 0 ? m : 1));
        QpPointCheck check{};
        qp_check_point(d, sv->x, sv->rc, sv->pi, w->run.user_feas_tol, w->lp.inf_bound,
                       grad.data(), activity.data(), &check);
        if (check.primal > w->run.user_feas_tol || check.dual > w->run.user_opt_tol) {
            const bool relaxed = w->run.feas_tol > w->run.user_feas_tol ||
                                 w->run.opt_tol > w->run.user_opt_tol;
            log_printf(env, "Warning: %ssolution violates tolerances (primal %g, dual %g)\n",
                       relaxed ? "loosened tolerances used; " : "", check.primal, check.dual);
            w->status = KSM_SUBOPTIMAL;
        }
    }
    if (sense * sv->obj_val > w->run.cutoff) {
        // An optimum beyond the cutoff ends the run as CUTOFF, without a
        // solution, as the simplex of an LP does.
        w->status = KSM_CUTOFF;
        info->obj_val = sv->obj_val;
        info->obj_bound = sv->obj_val;
        solution_vectors_reset(env, sv);
        env_free(env, sv);
        solution_vectors_free(model);
        return 0;
    }
    sv->kind = SOLUTION_KIND_NONE;
    sv->status = w->status;
    info->obj_val = sv->obj_val;
    info->obj_bound = sv->obj_val;
    sv->obj_bound = sv->obj_val;
    solution_vectors_free(model);
    model->solution_vectors = sv;
    return 0;

cleanup:
    solution_vectors_reset(env, sv);
    env_free(env, sv);
    return rc;
}

}  // namespace

int qp_resolve_load(Model *model, int method, WorkCounter *wc) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    if (int64_t(model->data->num_vars) + model->data->num_constrs > 1000000000)
        return ERR_OUT_OF_MEMORY;
    // The QP simplex reads the program's own costs and bounds from the
    // model data: they must be in plain form, so scaled or negated data are
    // unscaled here and stay so (a valid state of the same model).
    UnscaledView view;
    model_unscaled_enter(model, &view);

    const SimplexWork *before = model->simplex;
    const bool was_optimal =
        before != nullptr && before->qp_work != nullptr && before->status == KSM_OPTIMAL;
    KSM_TRY(install_kkt(model));
    const bool kept = model->simplex != nullptr && model->simplex == before;
    KSM_TRY(simplex_work_load(model, method == 0 ? 0 : (method == 1 ? 1 : -1), wc));
    SimplexWork *w = model->simplex;
    // The objective factor of the KKT data (the load takes one only from
    // scaled data).
    w->lp.obj_scale = model->workspace_data->scaling.obj_scale > 0.0
                          ? model->workspace_data->scaling.obj_scale
                          : 1.0;
    free_reduced_costs(w, model->data->num_vars);
    KSM_TRY(qp_work_alloc(w));
    w->qp_work->dual_start = method != 0 ? 1 : 0;
    w->qp_work->warm = kept && was_optimal ? 1 : 0;
    // A kept workspace whose last run did not end optimal holds the
    // statuses of wherever that run stopped, possibly inside a
    // complementary sequence with both members of a pair basic, from which
    // the method cannot go on: the next run starts afresh.
    if (kept && !was_optimal) factor_mark_slack_basis(w);
    return 0;
}

int qp_resolve_finish(Model *model) {
    if (model == nullptr || model->simplex == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    SimplexWork *w = model->simplex;
    if (w->status < 0) w->status = KSM_NUMERIC;  // a request nobody took up
    KSM_TRY(publish_result(model));
    model_set_result_status(model, w->status);
    // The vectors first: the solve statistics (IterCount) then bind over them.
    attr_bind_solution_vectors(model);
    attr_bind_solution_info(model);
    return 0;
}

int simplex_resolve(Model *model, int method, WorkCounter *wc) {
    KSM_TRY(qp_resolve_load(model, method, wc));
    // The load's bound check may have decided the status already.
    if (model->simplex->status == KSM_LOADED) {
        // The model is the callback context's current model for the run,
        // so that the progress queries of a user callback read its
        // workspace.
        Model *outer = callback_set_current_model(model->env, model);
        const int rc = run_qp_simplex(model, wc);
        callback_set_current_model(model->env, outer);
        KSM_TRY(rc);
    }
    return qp_resolve_finish(model);
}
