// LP solution uncrush and the uncrush check (uncrush_lp.h).
#include "presolve/uncrush_lp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/attr_bind.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "presolve/postsolve_lp.h"
#include "presolve/presolve_lp.h"
#include "presolve/reduction_log.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

// Turns the solution of a presolved LP into one for the model it came from, then measures the
// result against the tolerances. uncrush_lp_solution copies status and objective values, replays
// the reduction log into fresh vectors and, when the log was recorded on the dual form, translates
// dual values into primal ones. It ends in uncrush_check, which accepts the point, runs a final
// solve on the model itself, or lowers the status to suboptimal. All steps share the Model's
// solution_vectors, dual_data and presolve_link, so the presolved model and the log must live
// until the replay has read them.
constexpr double INF_BOUND = 1e30;

double sense_of(const ModelData *d) { return d != nullptr && d->model_sense == -1 ? -1.0 : 1.0; }

// The dual form and the log set aside while the model itself is measured.
struct AsideState {
    ModelData *dual_data;
    ReductionLog *log;
};

// Only detaches the two pointers, without freeing anything. Until put_back runs, the returned
// struct is their sole holder, so no path may return in between.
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
    // True means that each linear term is limited by a bound: c = 2 needs a finite lower bound, c
    // = -2 a finite upper one, and c = 0 needs neither.
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double c = d->lin.obj[j];
        if (c > 0.0 && d->lin.lb[j] <= -inf) return false;
        if (c < 0.0 && d->lin.ub[j] >= inf) return false;
    }
    // With quadratic terms the column bounds alone prove nothing here, so the answer is false and
    // the caller falls back to the weaker status.
    return d->num_qnzs == 0;
}

// A model whose rows are all empty and whose bounds are consistent is
// feasible whatever presolve decided about its dual.
bool trivially_feasible(const ModelData *d) {
    for (int32_t j = 0; j < d->num_vars; j++)
        if (d->lin.lb[j] > d->lin.ub[j] || d->matrix.col_len[j] > 0) return false;
    // Without matrix entries every row activity is 0, so the right-hand side decides: a '<' row
    // with -1 would need 0 <= -1 and fails. The comparisons are exact, with no tolerance.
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
    // A bounded objective rules out unboundedness, so status 3 can stand; in the same way status 5
    // stands only for a model that is plainly feasible. Otherwise both become 4.
    if (status == 3 && !objective_bounded_by_bounds(model->data, env->pv.KEST_PAR_INFBOUND))
        return 4;
    if (status == 5 && !trivially_feasible(model->data)) return 4;
    return status;
}

// Allocates the four vectors of sv (columns n, rows m); 10001 on failure
// with what was taken left in sv for its reset.
int vectors_alloc(Env *env, SolutionVectors *sv, int32_t n, int32_t m) {
    // An empty side still gets one element, so a null pointer below means a failed allocation and
    // not a model without rows or columns. Old vectors must be freed beforehand, because the
    // pointers are overwritten.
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

// Releases the presolved model and the log along with the dual data, so local pointers to any of
// them must not be used afterwards.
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
    // While a dual form exists, the log describes the dual's rows and columns, and its statuses
    // would not fit the model's own.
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
    // Any failure here, even a lack of memory, only costs the starting basis: the caller then
    // solves without one.
    if (uncrush_basis_start(model, d, pre->simplex, m, n, log, status.data(), xs.data(),
                            dy.data(), pre->data) != 0)
        return false;
    // status holds the n columns first and then the m rows. A code of 0 or more, or -4, becomes 0;
    // any other column code is kept, so -2 stays -2, while for a row it becomes -1.
    for (int32_t j = 0; j < n; j++) {
        const int32_t s = status[j];
        (*vb)[j] = s >= 0 || s == -4 ? 0 : s;
    }
    for (int32_t i = 0; i < m; i++) (*cb)[i] = status[n + i] >= 0 || status[n + i] == -4 ? 0 : -1;
    return true;
}

}  // namespace

int uncrush_point_violations(Model *model, const double *x, UncrushViolations *out) {
    out->primal = 0.0;
    out->integrality = 0.0;
    const AsideState aside = set_aside(model);
    // The result is held back until put_back has run, so that a failed measurement also leaves the
    // model with its dual form and log.
    const int rc = solution_violations(model, x, 1, &out->primal, &out->integrality, 0);
    put_back(model, aside);
    return rc;
}

// Both limits are inclusive: a violation equal to its tolerance is still accepted.
int uncrush_point_acceptable(const Env *env, const UncrushViolations *vio) {
    return vio->primal <= env->pv.FeasibilityTol && vio->integrality <= env->pv.IntFeasTol;
}

// Returns the largest single violation of the dual conditions, in the sign convention of a
// minimization: the error in the reduced costs, reduced costs of the wrong sign, and row
// multipliers that have the wrong sign or sit on a row with slack.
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
        // dj is now the objective coefficient less the column's product with pi, and must
        // reproduce the stored reduced cost.
        worst = std::max(worst, std::fabs(dj - rc[j]));
        const double lb = data->lin.lb[j], ub = data->lin.ub[j];
        const bool at_lower = lb > -INF_BOUND && x[j] - lb <= feas_tol;
        const bool at_upper = ub < INF_BOUND && ub - x[j] <= feas_tol;
        // A positive reduced cost is allowed only at the lower bound, a negative one only at the
        // upper. With lb = 0, x = 2 and rc = 0.5 the violation is 0.5. A fixed column at its value
        // counts as being at both bounds, so either sign passes.
        if (rc[j] > 0.0 && !at_lower) worst = std::max(worst, rc[j]);
        if (rc[j] < 0.0 && !at_upper) worst = std::max(worst, -rc[j]);
    }
    for (int32_t i = 0; i < data->num_constrs; i++) {
        const char sense = data->lin.sense[i];
        const double y = pi[i];
        const double si = postsolve_row_sign(data, i) * slack[i];
        // A '<' row needs y <= 0, and y = 0 unless the row is tight: y = -2 with a slack of 0.3
        // counts as 2. A '>' row mirrors this with negative slack. Equality rows have no condition
        // on sign or slack.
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
    // Only a claimed optimum is held to the tolerances; any other status passes through unchanged.
    if (model->status != KSM_OPTIMAL || sv == nullptr || sv->x == nullptr) return 0;
    Env *env = model->env;
    ModelData *d = model->data;
    const Model *pre = model->presolve_link.presolved;
    const double vp =
        pre != nullptr && pre->solution_vectors != nullptr ? pre->solution_vectors->primal_inf : 0.0;

    UncrushViolations vio{};
    KSM_TRY(uncrush_point_violations(model, sv->x, &vio));
    // A positive value already stored is kept; the measured one only fills a gap.
    if (sv->primal_inf <= 0.0) sv->primal_inf = vio.primal;
    double dual_vio = 0.0;
    // The dual test compares the vectors directly with the model data, so it runs only on linear,
    // unscaled and unflipped data without a dual form. Where it is skipped, dual_vio stays 0 and
    // the primal measures alone decide.
    if (sv->pi != nullptr && sv->rc != nullptr && model->dual_data == nullptr &&
        d->scaling.col_scale == nullptr && d->cols_flipped == 0 && d->num_qnzs == 0 &&
        d->num_qconstrs == 0) {
        EnvArray<double> slack;
        KSM_TRY(slack.reserve(env, d->num_constrs + 1));
        // The slacks are recomputed from x into a local array, so the test does not depend on the
        // form in which sv->slack is stored.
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
        // Detaching the vectors lets the solve build its own set without touching the old one,
        // which from here on is held only by kept.
        SolutionVectors *kept = model->solution_vectors;
        model->solution_vectors = nullptr;
        const int rc = resolve(model, basis ? vb.data() : nullptr, basis ? cb.data() : nullptr,
                               counter);
        // The new solution replaces the old one only when the solve both succeeded and reached
        // optimality; kept then loses its contents first and the struct itself second.
        if (rc == 0 && model->status == KSM_OPTIMAL) {
            solution_vectors_reset(env, kept);
            env_free(env, kept);
            return 0;
        }
        // Otherwise whatever the solve left is dropped and the mapped-back vectors return. They
        // must be bound again, since the result attributes were unbound before the solve.
        solution_vectors_free(model);
        model->solution_vectors = kept;
        sv = kept;
        attr_bind_solution_vectors(model);
        // Only a lack of memory is passed on. After any other failure the mapped-back solution is
        // still usable and goes out with the lower status below.
        if (rc == ERR_OUT_OF_MEMORY) return rc;
    }
    const double shown = std::max(vio.primal, dual_vio);
    log_printf(env,
               "Warning: Changing status from KSM_OPTIMAL to KSM_SUBOPTIMAL due to big uncrush "
               "violation %g (presolved model = %g).\n",
               shown, vp);
    // The status lives in both the model and its vectors, and the two are kept equal.
    model->status = KSM_SUBOPTIMAL;
    sv->status = KSM_SUBOPTIMAL;
    return 0;
}

int uncrush_lp_solution(Model *model, int keep, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    ModelData *d = model->data;
    ReductionLog *log = model->presolve_link.log;
    Model *pre = model->presolve_link.presolved;
    const auto &hooks = model_hooks()->simplex;
    if (hooks.workspace_free != nullptr) hooks.workspace_free(&model->simplex);
    if (log == nullptr) return 0;
    // The records hold user values: the model data is measured unscaled.
    if ((d->scaling.col_scale != nullptr || d->cols_flipped == 1) && hooks.unscale != nullptr)
        hooks.unscale(model, 0);
    SolutionVectors *sv = nullptr;
    KSM_TRY(vectors_ensure(model, &sv));
    const SolutionVectors *psv = pre != nullptr ? pre->solution_vectors : nullptr;

    if (pre != nullptr) {
        // The status stored with the presolved solution takes precedence over that of the
        // presolved model.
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
        // These statuses carry no point to map back, so the function returns before the old
        // vectors are touched. The corrected status is also written to the presolved solution, so
        // both models report the same.
        if (status == 3 || status == 4 || status == 5) {
            const int corrected = corrected_status(model, status);
            model->status = corrected;
            sv->status = corrected;
            if (psv != nullptr) pre->solution_vectors->status = corrected;
            return 0;
        }
        if (status == KSM_CUTOFF || (status == KSM_NUMERIC && env->pv.KEST_PAR_BARNUMERICALX == 0))
            return 0;
        // The replay needs all four vectors, but the row vectors may be absent when the presolved
        // model has no rows.
        if (psv == nullptr || psv->x == nullptr || psv->rc == nullptr ||
            (pre->data->num_constrs > 0 && (psv->slack == nullptr || psv->pi == nullptr))) {
            // An optimum without its solution cannot be stated in the model.
            return status == KSM_OPTIMAL ? ERR_DATA_NOT_AVAILABLE : 0;
        }
    } else {
        // Presolve removed everything: the optimum is the constant it left.
        const double value = sense_of(d) * log->obj_constant;
        // Value, dual value and bound coincide, so there is no gap. An obj_constant of 5 gives -5
        // when model_sense is -1.
        model->status = KSM_OPTIMAL;
        sv->status = KSM_OPTIMAL;
        sv->obj_val = value;
        sv->dual_obj_val = value;
        sv->obj_bound = value;
        if (model->solution_info != nullptr) model->solution_info->iter_count = 0.0;
    }

    // The attributes must let go of the vectors before these are freed; they are bound again once
    // the new ones are filled.
    attr_unbind_results(model);
    env_free_clear(env, sv->x);
    env_free_clear(env, sv->rc);
    env_free_clear(env, sv->slack);
    env_free_clear(env, sv->pi);
    const ModelData *pd = pre != nullptr ? pre->data : nullptr;
    int rc = 0;
    double *xd = nullptr, *sd = nullptr, *dd = nullptr, *yd = nullptr;
    if (model->dual_data == nullptr) {
        // Each length is the larger of the log's count and the model's, so that indices from
        // either one fit.
        KSM_TRY_GOTO(vectors_alloc(env, sv, std::max(log->num_cols, d->num_vars),
                                   std::max(log->num_rows, d->num_constrs)));
        KSM_TRY_GOTO(uncrush_lp_replay(model, d, pd, psv != nullptr ? psv->x : nullptr,
                                       psv != nullptr ? psv->slack : nullptr,
                                       psv != nullptr ? psv->rc : nullptr,
                                       psv != nullptr ? psv->pi : nullptr, sv->x, sv->slack,
                                       sv->rc, sv->pi));
    } else {
        // The log belongs to the dual form: its columns are the model's
        // rows, then one per column with a finite upper bound; its rows are
        // the model's columns.
        const ModelData *dual = model->dual_data;
        const int32_t n = d->num_vars, m = d->num_constrs;
        // The smaller of the two infinity limits counts: a bound at or beyond g is treated as
        // absent.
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
        // The dual form's solution goes into scratch arrays, as its dimensions are not those of
        // sv. Without a presolved model all four inputs are null and the log alone supplies the
        // values.
        KSM_TRY_GOTO(uncrush_lp_replay(model, dual, pd, psv != nullptr ? psv->x : nullptr,
                                       psv != nullptr ? psv->slack : nullptr,
                                       psv != nullptr ? psv->rc : nullptr,
                                       psv != nullptr ? psv->pi : nullptr, xd, sd, dd, yd));
        // A row of the dual form is a column of the model, and its multiplier is the distance from
        // the lower bound: lb = 2 and yd = 3 give x = 5. Without a finite lower bound the shift is
        // 0.
        for (int32_t j = 0; j < n && j < dm; j++) {
            const double lb = d->lin.lb[j];
            sv->x[j] = yd[j] + (lb > -g ? lb : 0.0);
            sv->rc[j] = sd[j];
        }
        // The dual form's first m variables are the model's row multipliers, and their reduced
        // costs are the row slacks.
        for (int32_t i = 0; i < m && i < dn; i++) {
            sv->pi[i] = xd[i];
            sv->slack[i] = dd[i];
        }
        // t numbers the columns with a finite upper bound. With m = 2 and upper bounds (infinite,
        // 4, 7), columns 1 and 2 take xd[2] and xd[3]. The order must match the one in which the
        // dual form's extra columns were laid out.
        int32_t t = 0;
        for (int32_t j = 0; j < n; j++) {
            if (d->lin.ub[j] >= g) continue;
            if (m + t < dn) sv->rc[j] -= xd[m + t];
            t++;
        }
        if (hooks.solution_undo_negation != nullptr)
            hooks.solution_undo_negation(d, sv->x, sv->slack, sv->rc, sv->pi);
        // The primal objective of the dual form is the dual objective of the model, and the
        // reverse. Short of optimality the bound is reset to one that claims nothing: -1e100 when
        // minimizing, 1e100 when maximizing.
        std::swap(sv->obj_val, sv->dual_obj_val);
        if (sv->status != KSM_OPTIMAL) sv->obj_bound = -sense_of(d) * 1e100;
        // This comes after the last use of the dual data and before the test of dual_data below,
        // which decides whether slacks are recomputed from x. With keep set, the slacks taken from
        // the dual form stay.
        if (keep == 0) free_dual_form(model);
    }
    if (model->dual_data == nullptr) {
        // Slacks in the form of the Slack attribute.
        KSM_TRY_GOTO(solution_row_slacks(model, sv->x, sv->slack, 1));
    }
    // Binding must precede the check, which may itself unbind the attributes and swap the vectors.
    attr_bind_solution_vectors(model);
    KSM_TRY_GOTO(uncrush_check(model, counter));

cleanup:
    // Covers failures that jumped here with the dual form still in place; after the regular
    // release above there is nothing left to free.
    if (keep == 0 && model->dual_data != nullptr && model->presolve_link.presolved != nullptr)
        free_dual_form(model);
    env_free(env, xd);
    env_free(env, sd);
    env_free(env, dd);
    env_free(env, yd);
    return rc;
}
