// Quality of a simplex solution on the user's data and the re-solve and
// polish adjustments of the simplex solve (see lp_quality.h).
#include "simplex/lp_quality.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "model/model_scaling.h"
#include "model/simplex_codes.h"
#include "model/solution.h"
#include "model/solution_quality.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/lp_access.h"
#include "simplex/lp_solution.h"
#include "simplex/precision_dispatch.h"
#include "simplex/primal_simplex.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_work.h"

namespace {

// Scratch of one quality computation: primal values and slacks, reduced
// costs and duals, in user space.
struct QualityScratch {
    EnvArray<double> x;
    EnvArray<double> slack;
    EnvArray<double> rc;
    EnvArray<double> pi;
};

double largest_magnitude(const double *a, int64_t count) {
    double big = 0.0;
    if (a == nullptr) return big;
    for (int64_t k = 0; k < count; k++) big = std::max(big, std::fabs(a[k]));
    return big;
}

// The quality computation.  With `fresh` the workspace's solution is
// computed from its current basis first (inside a simplex solve the
// published values belong to an earlier run or are missing).
int solution_quality(Model *model, double *max_primal, double *max_dual, bool fresh) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    SolutionInfo *info = model->solution_info;
    if (info == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // The KKT workspace of a QP holds no point of the model itself: its
    // solution is the one published into the solution vectors.
    SimplexWork *w = model->simplex != nullptr && model->simplex->qp_work == nullptr
                         ? model->simplex
                         : nullptr;
    const SolutionVectors *v = model->solution_vectors;
    if (w == nullptr && v == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (!fresh && max_primal == nullptr && max_dual == nullptr &&
        solution_quality_current(env, info))
        return 0;

    const int32_t n = model->data->num_vars;
    const int32_t m = model->data->num_constrs;
    if (w != nullptr && (fresh || w->x == nullptr)) {
        WorkCounter local{};
        work_counter_init(&local, 1);
        KSM_TRY(simplex_publish_solution(model, &local, nullptr));
    }
    // Rows: the linear constraints, then the quadratic ones.
    const int32_t rows = m + model->data->num_qconstrs;
    QualityScratch s;
    KSM_TRY(s.x.reserve_zeroed(env, n));
    KSM_TRY(s.slack.reserve_zeroed(env, rows));
    KSM_TRY(s.rc.reserve_zeroed(env, n));
    KSM_TRY(s.pi.reserve_zeroed(env, rows));
    KSM_TRY(lp_solution_primal(model, s.x.data(), s.slack.data()));
    if (w == nullptr && rows > m)
        KSM_TRY(lp_solution_slack(model, m, rows - m, nullptr, s.slack.data() + m));
    // The user's reduced costs and duals; missing after a run that ended
    // without a dual solution, and then only the primal measures count.
    bool duals;
    if (w != nullptr)
        duals = simplex_get_pi_dispatch(model, 0, m, nullptr, s.pi.data()) == 0 &&
                simplex_get_rc_dispatch(model, 0, n, nullptr, s.rc.data()) == 0;
    else
        duals = (rows == 0 || lp_solution_pi(model, 0, rows, nullptr, s.pi.data()) == 0) &&
                (n == 0 || lp_solution_rc(model, 0, n, nullptr, s.rc.data()) == 0);
    const double *x = s.x.data();
    const double *slack = s.slack.data();
    const double *rc = duals ? s.rc.data() : nullptr;
    const double *pi = duals ? s.pi.data() : nullptr;

    KSM_TRY(solution_quality_compute_user(model, x, pi, slack, rc, info));
    if (max_primal != nullptr)
        *max_primal = std::max(largest_magnitude(x, n), largest_magnitude(slack, m));
    if (max_dual != nullptr)
        *max_dual = std::max(largest_magnitude(rc, n), largest_magnitude(pi, m));
    return 0;
}

// Prepares the workspace for the next run of the same solve: iterations so
// far are carried into the base, the run's accumulators cleared, and the
// basis is factorized afresh before the next iteration.
void reset_run(SimplexWork *w) {
    w->run.objective_eps = 1e-13;
    w->basis.superbasic_count = 0;
    w->stats.prior_iterations += w->stats.iterations;
    w->stats.iterations = 0.0;
    w->run.objective = 0.0;
    w->run.objective_tracked = 0;
    w->run.objective_drift = 0.0;
    w->pricing.primal_infeas_sum = 0.0;
    w->pricing.dual_infeas_sum = 0.0;
    w->status = 1;
    w->lp.bad_bound_var = -1;
    w->factor.refactor_request = REFACTOR_FIRST;
    w->basis.start_basis_intact = 0;  // the data or the basis changed: factorize afresh
    rowwise_matrix_invalidate(&w->lp.rowwise);
}

// The smallest nonzero |cost| after the objective changed its scale.
void refresh_min_cost(SimplexWork *w) {
    double least = 1e100;
    for (int32_t j = 0; j < w->lp.num_cols; j++) {
        const double c = std::fabs(w->lp.obj[j]);
        if (c != 0.0 && c < least) least = c;
    }
    w->lp.obj_min_abs = least;
}

// Multiplies (sign 1) or divides (sign -1) every value of the workspace's
// full row-wise copy by its column's and its row's scale factor.
void rescale_row_copy(SimplexWork *w, const double *col_scale, const double *row_scale,
                      int sign) {
    if (w->lp.row_start == nullptr || w->lp.row_len == nullptr || w->lp.row_col == nullptr ||
        w->lp.row_val == nullptr || col_scale == nullptr || row_scale == nullptr)
        return;
    for (int32_t i = 0; i < w->lp.num_rows; i++) {
        for (int64_t p = w->lp.row_start[i]; p < w->lp.row_start[i] + w->lp.row_len[i]; p++) {
            const double f = col_scale[w->lp.row_col[p]] * row_scale[i];
            w->lp.row_val[p] = sign > 0 ? w->lp.row_val[p] * f : w->lp.row_val[p] / f;
        }
    }
}

// Copies the basis statuses into *copy, allocated on first use.  0 or 10001.
int keep_basis(Env *env, const SimplexWork *w, int32_t **copy) {
    const int32_t total = w->lp.num_cols + w->lp.num_rows;
    if (*copy == nullptr) {
        const size_t bytes = static_cast<size_t>(std::max(total, 1)) * sizeof(int32_t);
        *copy = static_cast<int32_t *>(env_malloc(env, bytes));
        if (*copy == nullptr) return ERR_OUT_OF_MEMORY;
    }
    for (int32_t k = 0; k < total; k++) (*copy)[k] = w->basis.status[k];
    return 0;
}

// Limits a run that follows an optimum (a re-solve or a polish) to a fifth
// more iterations than the solve took so far (at least a fifth of the
// model's size), within the iteration limit the run was loaded with.
void bound_iterations(SimplexWork *w) {
    const double t = w->stats.prior_iterations;
    const double grow = 0.2 * std::max(t, w->lp.num_rows + w->lp.num_cols / 3.0);
    w->run.iteration_limit = std::min(w->run.iteration_budget, t + grow);
}

// Whether an optimum can be re-solved on the unscaled data: the data is
// scaled and no dual form is solved.
bool resolve_on_unscaled_possible(Model *model) {
    const SimplexWork *w = model->simplex;
    const ModelData *d = model_lp_data(model);
    return model->dual_data == nullptr && w != nullptr && d != nullptr &&
           d->scaling.col_scale != nullptr && w->lp.col_scale != nullptr;
}

// Prepares the re-solve of an optimum on the unscaled data from its basis:
// the basis is kept for a later rescale, the run is reset (with `bounded`
// its iterations are limited), and the row-wise copy and the LP data are
// unscaled in place, the workspace pointing into the LP data.  0 or 10001.
int prepare_unscaled_resolve(Model *model, bool bounded) {
    Env *env = model->env;
    SimplexWork *w = model->simplex;
    KSM_TRY(keep_basis(env, w, &w->basis.saved_status));
    w->factor.repair_mode = 2;
    w->run.restart_stage = 5;
    reset_run(w);
    simplex_clear_solution(w);
    // The measures of the check describe the solution being re-solved.
    if (model->solution_info != nullptr) model->solution_info->quality_state = 0;
    if (bounded) bound_iterations(w);

    rescale_row_copy(w, w->lp.col_scale, w->lp.row_scale, -1);
    model_unscale(model, 2);
    w->lp.col_scale = nullptr;
    w->lp.row_scale = nullptr;
    w->lp.obj_scale = 1.0;
    refresh_min_cost(w);
    return 0;
}

}  // namespace

int lp_solution_quality(Model *model, double *max_primal, double *max_dual) {
    return solution_quality(model, max_primal, max_dual, false);
}

int simplex_restore_after_trouble(SimplexWork *w, int *method, int32_t *refused,
                                  WorkCounter *counter) {
    if (refused != nullptr) *refused = 0;
    if (w == nullptr || method == nullptr || refused == nullptr || w->model == nullptr)
        return ERR_NULL_ARGUMENT;
    const Env *env = w->model->env;
    int a = *method;
    if (w->pricing.exact_norm > 0) w->pricing.exact_norm = 0;
    w->pricing.keep_norms = 0;

    bool to_slack = false;
    if (w->stats.prior_iterations + w->stats.iterations == 0.0) {
        // Trouble before the first iteration comes from the start basis.
        if (w->basis.warm_basis == 1) {
            *refused = 1;
            return 0;
        }
        if (w->basis.warm_basis == 2) {
            factor_mark_slack_basis(w);
            to_slack = true;
        }
    }
    if (!to_slack) {
        // A start snapshot with tight tolerances is retried by the other
        // method; otherwise more precision may help.
        if (w->basis.snapshot_kind > 2 && w->run.opt_tol < 0.001 && w->run.feas_tol < 0.001) {
            a = 1 - w->basis.snapshot_phase;
        } else if (simplex_extended_escalation(w)) {
            KSM_TRY(switch_to_extended(w, counter));
        }
    }
    if (w->run.restart_stage == 3) {
        // Trouble again after the restart: from the slack basis with the
        // user's tolerances and perturbation.
        factor_mark_slack_basis(w);
        w->run.perturb_value = env->pv.PerturbValue;
        w->run.perturb_scaled = env->pv.PerturbValue;
        w->run.feas_tol = env->pv.FeasibilityTol;
        w->run.opt_tol = env->pv.OptimalityTol;
    } else if (w->stats.iterations > 0.0 && w->basis.snapshot_kind > 0 && w->basis.saved_status != nullptr) {
        // Back to the basis kept before the trouble.
        if (w->arrays_d.lu != nullptr) w->arrays_d.lu->fresh = 0;
        if (w->arrays_x.lu != nullptr) w->arrays_x.lu->fresh = 0;
        for (int32_t k = 0; k < w->lp.num_cols + w->lp.num_rows; k++)
            w->basis.status[k] = w->basis.saved_status[k];
        if (w->basis.snapshot_kind == 2) w->factor.repair_mode = 2;
    }

    if (w->basis.snapshot_kind > 2) {
        w->basis.snapshot_kind = 0;
        *method = a;
    } else {
        *method = w->basis.snapshot_kind < 1 ? a : w->basis.snapshot_phase;
    }
    reset_run(w);
    return 0;
}

int simplex_unscaled_check(Model *model, int *method, int *resolve) {
    if (method != nullptr) *method = 0;
    if (resolve != nullptr) *resolve = 0;
    if (model == nullptr || model->env == nullptr || method == nullptr || resolve == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const int check = env->pv.KEST_PAR_UNSCALEDVIO;
    if (check == 0 || check < -1) return 0;
    if (!resolve_on_unscaled_possible(model)) return 0;

    // A basis whose solution cannot be computed leaves nothing to check;
    // the end of the solve deals with it.
    const int rc = solution_quality(model, nullptr, nullptr, true);
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    if (rc != 0) return rc;
    const SolutionInfo *info = model->solution_info;
    const double feas = env->pv.FeasibilityTol;
    const double opt = env->pv.OptimalityTol;
    const double c =
        std::max(info->quality_max[QUALITY_BOUND_VIO], info->quality_max[QUALITY_CONSTR_VIO]);
    if (c <= feas && info->quality_max[QUALITY_DUAL_VIO] < opt) return 0;
    if (check == -1) {
        // Only a solution that is good on the scaled data is worth the
        // re-solve; a poor scaled solution has trouble of another kind.
        const double scaled_primal = std::max(info->quality_max[QUALITY_BOUND_SVIO],
                                              info->quality_max[QUALITY_CONSTR_SVIO]);
        if (scaled_primal > 10.0 * feas || info->quality_max[QUALITY_DUAL_SVIO] > 10.0 * opt)
            return 0;
    }

    *resolve = 1;
    *method = c > feas ? 1 : 0;  // a primal violation is repaired by the dual simplex
    return prepare_unscaled_resolve(model, check == -1);
}

int simplex_final_check(Model *model, WorkCounter *counter, bool polish_pending,
                        LpSolutionCheck *check, int *method, int *resolve) {
    if (method != nullptr) *method = 0;
    if (resolve != nullptr) *resolve = 0;
    if (model == nullptr || model->env == nullptr || check == nullptr || method == nullptr ||
        resolve == nullptr)
        return ERR_NULL_ARGUMENT;
    SimplexWork *w = model->simplex;
    if (w == nullptr) return ERR_DATA_NOT_AVAILABLE;
    KSM_TRY(simplex_publish_solution(model, counter, check));
    const double primal = std::max({check->bound_vio, check->constr_vio, check->primal_residual});
    const double dual = std::max(check->dual_vio, check->dual_residual);
    if (primal <= w->run.user_feas_tol && dual <= w->run.user_opt_tol) return 0;
    // A polish repairs wrong-sign reduced costs, not the residuals of a
    // factor that lost entries.
    if (polish_pending && primal <= w->run.user_feas_tol && check->dual_residual <= w->run.user_opt_tol)
        return 0;
    // The explicit settings keep their own check (simplex_unscaled_check);
    // 0 never re-solves.
    if (model->env->pv.KEST_PAR_UNSCALEDVIO >= -1 || !resolve_on_unscaled_possible(model))
        return 0;

    *resolve = 1;
    *method = primal > w->run.user_feas_tol ? 1 : 0;  // a primal violation goes to the dual simplex
    // Bounded as with -1: a re-solve that does not settle soon ends on the
    // rescaled data instead.
    return prepare_unscaled_resolve(model, true);
}

int simplex_rescale_resolve(Model *model) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    SimplexWork *w = model->simplex;
    ModelData *d = model_lp_data(model);
    if (w == nullptr || d == nullptr) return ERR_DATA_NOT_AVAILABLE;

    // A fixed scaling this time; the data was unscaled by the check.
    if (d->scaling.col_scale == nullptr) {
        KSM_TRY(model_scale(model, 1));
        d = model_lp_data(model);
    }
    // The row-wise copy follows the data from unscaled to scaled (once).
    const bool copy_unscaled = w->lp.col_scale == nullptr;
    w->lp.col_scale = d->scaling.col_scale;
    w->lp.row_scale = d->scaling.row_scale;
    w->lp.obj_scale =
        d->scaling.col_scale != nullptr && d->scaling.obj_scale > 0.0 ? d->scaling.obj_scale : 1.0;
    if (copy_unscaled && w->lp.col_scale != nullptr && w->lp.row_scale != nullptr)
        rescale_row_copy(w, w->lp.col_scale, w->lp.row_scale, 1);

    if (w->basis.saved_status != nullptr)
        for (int32_t k = 0; k < w->lp.num_cols + w->lp.num_rows; k++)
            w->basis.status[k] = w->basis.saved_status[k];
    if (w->arrays_d.lu != nullptr) w->arrays_d.lu->fresh = 0;
    if (w->arrays_x.lu != nullptr) w->arrays_x.lu->fresh = 0;
    reset_run(w);
    simplex_clear_solution(w);
    w->run.iteration_limit = w->run.iteration_budget;
    refresh_min_cost(w);
    return 0;
}

int simplex_polish_start(Model *model, const LpSolutionCheck *check, SimplexPolish *polish,
                         int *method, int *started) {
    if (started != nullptr) *started = 0;
    if (model == nullptr || model->env == nullptr || model->simplex == nullptr ||
        check == nullptr || polish == nullptr || method == nullptr || started == nullptr)
        return ERR_NULL_ARGUMENT;
    SimplexWork *w = model->simplex;
    if (polish->state == 1) return 0;
    polish->state = 2;
    constexpr double TIGHTEN = 1e-3;
    // Values beyond FeasibilityTol are the re-solve's to repair, or the
    // end's to report.
    const double primal = std::max(check->bound_vio, check->constr_vio);
    const bool costs = (polish->sides & POLISH_COSTS) == 0 &&
                       check->dual_vio > TIGHTEN * w->run.user_opt_tol;
    const bool values = (polish->sides & POLISH_VALUES) == 0 &&
                        primal > TIGHTEN * w->run.user_feas_tol &&
                        primal <= w->run.user_feas_tol;
    if (!costs && !values) return 0;
    polish->sides |= costs ? POLISH_COSTS : POLISH_VALUES;
    Env *env = model->env;
    KSM_TRY(keep_basis(env, w, &polish->basis));
    // Columns with pieces: the basis belongs with the pieces it was found
    // on, and the polish may move them.
    const PwlWork *pwl = w->pwl_work;
    if (pwl != nullptr && pwl->cur_piece != nullptr && polish->pieces == nullptr) {
        const size_t count = static_cast<size_t>(std::max(pwl->num_cols, 1));
        polish->pieces = static_cast<int32_t *>(env_malloc(env, count * sizeof(int32_t)));
        if (polish->pieces == nullptr) return ERR_OUT_OF_MEMORY;
    }
    if (polish->pieces != nullptr && pwl != nullptr)
        std::copy(pwl->cur_piece, pwl->cur_piece + pwl->num_cols, polish->pieces);
    polish->opt_tol = w->run.opt_tol;
    polish->feas_tol = w->run.feas_tol;
    polish->iteration_limit = w->run.iteration_limit;
    polish->state = 1;
    reset_run(w);
    simplex_clear_solution(w);
    if (costs)
        w->run.opt_tol = std::min(w->run.opt_tol, w->run.user_opt_tol) * TIGHTEN;
    else
        w->run.feas_tol = std::min(w->run.feas_tol, w->run.user_feas_tol) * TIGHTEN;
    bound_iterations(w);
    *method = costs ? 0 : 1;
    *started = 1;
    return 0;
}

void simplex_polish_end(Model *model, SimplexPolish *polish, bool optimal) {
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    if (w == nullptr || polish == nullptr || polish->state != 1) return;
    polish->state = 2;
    w->run.opt_tol = polish->opt_tol;
    w->run.feas_tol = polish->feas_tol;
    w->run.iteration_limit = polish->iteration_limit;
    if (optimal) return;
    // The optimum had no temporary fixes and no bound shifts; those of the
    // abandoned run go with it.
    // A basic status is the variable's position in the factor's heading,
    // which the next factorization reads: it is put back with them.
    int32_t *head = simplex_basis_header(w);
    for (int32_t k = 0; k < w->lp.num_cols + w->lp.num_rows; k++) {
        w->basis.status[k] = polish->basis[k];
        if (w->basis.status[k] >= 0 && head != nullptr && w->basis.status[k] < w->lp.num_rows)
            head[w->basis.status[k]] = k;
    }
    PwlWork *pwl = w->pwl_work;
    const ModelData *data = model_lp_data(model);
    if (pwl != nullptr && polish->pieces != nullptr && data != nullptr) {
        std::copy(polish->pieces, polish->pieces + pwl->num_cols, pwl->cur_piece);
        pwl->piece_state = PWL_STATE_CHOSEN;
        pwl_load_pieces(w, data);
    }
    w->basis.parked_count = 0;
    if (w->pricing.primal_pricing != nullptr && w->run.shift_state != 0) primal_clear_shifts_active(w);
    if (w->arrays_d.lu != nullptr) w->arrays_d.lu->fresh = 0;
    if (w->arrays_x.lu != nullptr) w->arrays_x.lu->fresh = 0;
    reset_run(w);
    simplex_clear_solution(w);
    w->status = 2;
}

void simplex_polish_free(Model *model, SimplexPolish *polish) {
    if (model == nullptr || polish == nullptr) return;
    env_free(model->env, polish->basis);
    env_free(model->env, polish->pieces);
    polish->basis = nullptr;
    polish->pieces = nullptr;
}
