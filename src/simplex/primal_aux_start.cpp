// Auxiliary zero-objective start of the primal simplex.  After the
// triangular crash, a quick test of activity bounds tells whether the
// crashed start is obviously feasible.  When it is not, and the model has
// columns that presolve can exploit (one-signed columns in inequality rows,
// or singleton columns), the model is presolved with its objective set to
// zero, the presolved model is solved with the true objective, and its
// optimal basis and point are mapped back as a warm start with superbasic
// variables.  Every way out that does not end with a mapped basis keeps
// the crashed start and the true objective.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "presolve/driver/presolve_lp.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/lp_stats.h"
#include "simplex/primal_simplex.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_solve.h"

namespace {

// Costs beyond this make the presolved objective unreliable.
constexpr double AUX_MAX_COST = 1e8;
// The presolved model's objective is scaled down to this largest cost.
constexpr double AUX_COST_CAP = 1e4;

// The state of one auxiliary start.
struct AuxStart {
    Model *model;
    SimplexWork *work;
    Env *env;
    ModelData *data;           // the model data in use
    bool objective_saved;      // the structural costs sit in dense_b
};

// Puts the saved structural costs back (and clears the scratch).
template <typename Real>
void aux_restore_objective(AuxStart *a) {
    if (!a->objective_saved) return;
    SimplexWork *w = a->work;
    Real *saved = simplex_arrays<Real>(w)->dense_b;
    for (int32_t j = 0; j < w->lp.num_cols; j++) {
        w->lp.obj[j] = static_cast<double>(saved[j]);
        saved[j] = 0;
    }
    a->objective_saved = false;
}

// Ends the start keeping the crashed basis: true objective, fresh factor
// flag.
template <typename Real>
int aux_keep_crashed(AuxStart *a, int rc) {
    aux_restore_objective<Real>(a);
    if (simplex_arrays<Real>(a->work)->lu != nullptr) simplex_arrays<Real>(a->work)->lu->fresh = 1;
    return rc;
}

// Frees the presolved model and the reduction log.
void aux_drop_presolved(AuxStart *a) {
    PresolveLink *link = &a->model->presolve_link;
    if (link->presolved != nullptr) model_destroy(&link->presolved);
    reduction_log_free(a->env, link);
}

// Nonbasic value of a structural column for the activity bounds.
double aux_nonbasic_value(const SimplexWork *w, int32_t j) {
    switch (w->basis.status[j]) {
        case NONBASIC_AT_LOWER:
        case NONBASIC_WIDE_LOWER:
            return w->lp.lb[j];
        case NONBASIC_AT_UPPER:
        case NONBASIC_WIDE_UPPER:
            return w->lp.ub[j];
        default:
            return 0.0;
    }
}

// Equality rows: by sense, or (workspaces without senses) by a slack fixed
// at zero.
bool aux_equality_row(const SimplexWork *w, int32_t i) {
    if (w->lp.sense != nullptr) return w->lp.sense[i] == '=';
    const int32_t v = w->lp.num_cols + i;
    return w->lp.ub[v] <= w->lp.lb[v];
}

}  // namespace

bool primal_aux_start_conditions(const Env *env, const SimplexWork *work) {
    if (env == nullptr) return false;
    if (env->pv.Presolve == 0 || work->stats.prior_iterations > 0 || env->pv.PrePasses == 0 ||
        env->pv.DualReductions == 0 || env->pv.PreCrush != 0)
        return false;
    // Not with piecewise-linear pieces: the start unscales the model data
    // in place (the piece table with it) while the pieces' bounds and costs
    // in the workspace stay scaled, and it zeroes and restores costs the
    // piecewise-linear runs change between them.
    if (work->pwl_work != nullptr) return false;
    bool nonzero = false;
    for (int32_t j = 0; j < work->lp.num_cols; j++) {
        const double c = std::fabs(work->lp.obj[j]);
        if (c > AUX_MAX_COST) return false;
        if (c != 0.0) nonzero = true;
    }
    return nonzero;
}

template <typename Real>
bool primal_aux_start_quick_test(SimplexWork *work) {
    const int32_t m = work->lp.num_rows, n = work->lp.num_cols;
    SparseVectorT<Real> *va = simplex_arrays<Real>(work)->work_vec_a;
    SparseVectorT<Real> *vb = simplex_arrays<Real>(work)->work_vec_b;
    Real *lo = va->val;
    Real *hi = vb->val;
    int32_t *claimed = va->idx;
    for (int32_t i = 0; i < m; i++) {
        lo[i] = -work->lp.rhs[i];
        hi[i] = -work->lp.rhs[i];
        claimed[i] = 0;
    }
    int32_t multi = 0, singles = 0, mono = 0;
    for (int32_t j = 0; j < n; j++) {
        const int32_t len = work->lp.col_len[j];
        if (len < 1) continue;
        const int64_t b = work->lp.col_start[j];
        const bool basic = work->basis.status[j] >= 0;
        if (len == 1) {
            const int32_t i = work->lp.row_ind[b];
            if (work->lp.ub[j] >= work->lp.inf_bound || claimed[i] != 0)
                singles++;
            else
                claimed[i] = 1;
        }
        if (basic && len > 1) {
            multi++;
            continue;
        }
        bool positive = true, non_positive = true, in_equality = false;
        const double v = basic ? 0.0 : aux_nonbasic_value(work, j);
        for (int64_t k = b; k < b + len; k++) {
            const int32_t i = work->lp.row_ind[k];
            const double a = work->lp.values[k];
            if (basic) {
                lo[i] += a * (a > 0.0 ? work->lp.lb[j] : work->lp.ub[j]);
                hi[i] += a * (a > 0.0 ? work->lp.ub[j] : work->lp.lb[j]);
            } else {
                lo[i] += a * v;
                hi[i] += a * v;
            }
            if (a > 0.0)
                non_positive = false;
            else
                positive = false;
            if (aux_equality_row(work, i)) in_equality = true;
        }
        if ((positive || non_positive) && !in_equality) mono++;
    }
    bool violated = false;
    for (int32_t i = 0; i < m && !violated; i++)
        if (lo[i] > work->run.feas_tol || (aux_equality_row(work, i) && hi[i] < -work->run.feas_tol))
            violated = true;
    for (int32_t i = 0; i < m; i++) {
        lo[i] = 0;
        hi[i] = 0;
    }
    va->count = 0;
    vb->count = 0;
    if (multi == 0 && !violated) return false;
    return mono + singles > 0;
}

int primal_aux_rescale(Model *model, SimplexWork *work, int kind) {
    if (kind < 0) return 0;
    KSM_TRY(model_scale(model, kind));
    // The workspace reads the data in place: it takes their scaling back.
    const ModelData *data = model_lp_data(model);
    const bool scaled =
        data != nullptr && data->scaling.col_scale != nullptr && data->scaling.row_scale != nullptr;
    work->lp.col_scale = scaled ? data->scaling.col_scale : nullptr;
    work->lp.row_scale = scaled ? data->scaling.row_scale : nullptr;
    work->lp.obj_scale = scaled && data->scaling.obj_scale > 0.0 ? data->scaling.obj_scale : 1.0;
    return 0;
}

namespace {

// Solves the presolved model with the model's own objective; 0 or the
// error of the solve.  *refused is 1 when the solve refused the presolved
// model's starting basis before its first iteration.
template <typename Real>
int aux_solve_presolved(AuxStart *a, Model *child, WorkCounter *counter, int32_t *refused) {
    SimplexWork *w = a->work;
    ModelData *cd = model_lp_data(child);
    const int *map = reduction_log_col_map(a->model->presolve_link.log);
    if (cd == nullptr || map == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const Real *costs = simplex_arrays<Real>(w)->dense_b;
    double big = AUX_COST_CAP;
    for (int32_t j = 0; j < w->lp.num_cols; j++)
        if (map[j] >= 0) big = std::max(big, static_cast<double>(std::fabs(costs[j])));
    const double factor = big > AUX_COST_CAP ? AUX_COST_CAP / big : 1.0;
    for (int32_t k = 0; k < cd->num_vars; k++) cd->lin.obj[k] = 0.0;
    for (int32_t j = 0; j < w->lp.num_cols; j++)
        if (map[j] >= 0) cd->lin.obj[map[j]] = factor * static_cast<double>(costs[j]);
    Env *cenv = child->env != nullptr ? child->env : a->env;
    // No presolve and no cutoff for the auxiliary solve; afterwards the
    // Presolve value comes back and the Cutoff is the run's own.
    RunSettings aux = run_settings_keep();
    aux.pre.presolve = 0;
    aux.limit.cutoff = 1e100;
    RunSettings previous;
    run_settings_apply(cenv, &aux, &previous);
    cd->lp_kind = 2;
    // The presolved model's solve stays within the iteration limit its
    // model's run was loaded with.
    const SimplexLoadSettings budget{w->run.iteration_budget};
    const int rc = simplex_solve_with(child, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, &budget, counter, refused);
    previous.limit.cutoff = w->run.cutoff;
    run_settings_apply(cenv, &previous, nullptr);
    if (a->env->callbacks.callback_context != nullptr)
        a->env->callbacks.callback_context->model = a->model;
    return rc;
}

// Statuses over all variables again with positions renumbered in variable
// order; false when the mapped basis does not fill the m positions.
template <typename Real>
bool aux_rederive_statuses(SimplexWork *w) {
    const int32_t m = w->lp.num_rows, n = w->lp.num_cols, N = n + m;
    const double inf = w->lp.inf_bound;
    int32_t *head = simplex_arrays<Real>(w)->lu->head;
    int32_t p = 0;
    for (int32_t v = 0; v < N; v++) {
        const int32_t st = w->basis.status[v];
        const double lb = w->lp.lb[v], ub = w->lp.ub[v];
        if (st >= 0) {
            if (p >= m) return false;
            w->basis.status[v] = p;
            head[p] = v;
            w->pricing.row_state[p] = (lb <= -inf && ub >= inf) ? 'F' : 'N';
            p++;
            continue;
        }
        if (ub - lb <= w->run.fix_tol) {
            w->basis.status[v] = NONBASIC_WIDE_LOWER;
        } else if (lb <= -inf) {
            if (ub < inf)
                w->basis.status[v] = NONBASIC_AT_UPPER;
            else
                w->basis.status[v] =
                    (v < n && w->lp.col_len[v] == 0 && std::fabs(w->lp.obj[v]) <= w->run.opt_tol)
                        ? NONBASIC_WIDE_FREE
                        : NONBASIC_FREE;
        } else if (ub >= inf || st == NONBASIC_WIDE_LOWER) {
            w->basis.status[v] = NONBASIC_AT_LOWER;
        }
    }
    if (p != m) return false;
    Real *ranges = primal_pricing_arrays<Real>(w->pricing.primal_pricing)->ranges;
    for (int32_t q = 0; q < m; q++) {
        const int32_t v = head[q];
        ranges[q] = primal_position_range(w, v);
    }
    return true;
}

}  // namespace

// The scratch of mapping the child's basis back: the mapped point and
// reduced costs are double, which the double build keeps in the weights and
// reduced costs while the extended build takes a block of its own; and room
// to keep the crashed basis aside.  0 or 10001.
template <typename Real>
int aux_map_scratch(Env *env, SimplexWork *work, EnvArray<double> *point_block,
                    EnvArray<int32_t> *saved_block, double **x, double **dj) {
    const int32_t m = work->lp.num_rows, N = work->lp.num_cols + m;
    if constexpr (std::is_same_v<Real, double>) {
        *x = primal_pricing_arrays<Real>(work->pricing.primal_pricing)->weights;
        *dj = simplex_arrays<Real>(work)->dj;
    } else {
        KSM_TRY(point_block->reserve_zeroed(env, 2 * static_cast<int64_t>(N)));
        *x = point_block->data();
        *dj = *x + N;
    }
    return saved_block->reserve(env, static_cast<int64_t>(N) + m);
}

template <typename Real>
int primal_auxiliary_start(Model *model, SimplexWork *work, WorkCounter *counter, int *rescale_kind,
                           SimplexRunOutcome *run_outcome) {
    *rescale_kind = -1;
    if (model == nullptr || work == nullptr || work->pricing.primal_pricing == nullptr ||
        simplex_arrays<Real>(work)->lu == nullptr)
        return 0;
    AuxStart a{};
    a.model = model;
    a.work = work;
    a.env = model->env;
    a.data = model_lp_data(model);
    Env *env = a.env;
    if (a.data == nullptr || !primal_aux_start_conditions(env, work)) return 0;
    if (!primal_aux_start_quick_test<Real>(work)) return 0;

    const int32_t m = work->lp.num_rows, n = work->lp.num_cols, N = n + m;
    int32_t *header = simplex_arrays<Real>(work)->lu->head;
    Real *saved_costs = simplex_arrays<Real>(work)->dense_b;

    // Preparation: unscaled data, zero objective, quiet presolve.
    if (a.data->scaling.col_scale != nullptr)
        *rescale_kind = 1;
    else if (a.data->cols_flipped == 1)
        *rescale_kind = 0;
    if (*rescale_kind >= 0) {
        // The scaling is set aside in the data, to be adopted again.
        model_unscale(model, 1);
        work->lp.col_scale = nullptr;
        work->lp.row_scale = nullptr;
        work->lp.obj_scale = 1.0;
    }
    for (int32_t j = 0; j < n; j++) {
        saved_costs[j] = work->lp.obj[j];
        work->lp.obj[j] = 0.0;
    }
    a.objective_saved = true;
    // The presolve is quiet unless the run logs in detail; the output is
    // the model's own environment's, which a user's callback during the
    // presolve sees.
    RunSettings held_output = run_settings_keep();
    held_output.job.output_flag = env->pv.OutputFlag;
    RunSettings quiet = run_settings_keep();
    if (env->pv.OutputFlag <= 2) quiet.job.output_flag = -1;
    run_settings_apply(env, &quiet, nullptr);
    const int32_t pwl_terms = a.data->num_pwl_obj_vars;
    a.data->num_pwl_obj_vars = 0;
    int outcome = 0;
    int rc = presolve_lp(model, counter, &outcome, 0);
    run_settings_apply(env, &held_output, nullptr);
    a.data->num_pwl_obj_vars = pwl_terms;

    // Outcome of presolve.
    if (rc != 0) {
        aux_drop_presolved(&a);
        return aux_keep_crashed<Real>(&a, rc);
    }
    if (outcome == KSM_INF_OR_UNBD) outcome = KSM_INFEASIBLE;
    if (outcome == KSM_INFEASIBLE || outcome == KSM_TIME_LIMIT || outcome == KSM_INTERRUPTED ||
        outcome == KSM_WORK_LIMIT || outcome == KSM_MEM_LIMIT) {
        work->status = outcome;
        aux_drop_presolved(&a);
        return aux_keep_crashed<Real>(&a, 0);
    }
    if (outcome != 0 || model->presolve_link.log == nullptr) {
        aux_drop_presolved(&a);
        return aux_keep_crashed<Real>(&a, 0);
    }

    // The presolved model, when presolve left one.
    Model *child = model->presolve_link.presolved;
    SimplexWork *cw = nullptr;
    if (child != nullptr) {
        int32_t refused = 0;
        rc = aux_solve_presolved<Real>(&a, child, counter, &refused);
        cw = child->simplex;
        if (rc == 0 && refused) *run_outcome = SIMPLEX_RUN_BASIS_REFUSED;
        if (rc != 0 || refused) {
            aux_drop_presolved(&a);
            return aux_keep_crashed<Real>(&a, rc);
        }
        const int child_status = cw != nullptr ? cw->status : KSM_NUMERIC;
        if (child_status != KSM_OPTIMAL) {
            // The child is a start heuristic: what it ends with does not
            // decide the model, and the run goes on from the crashed basis.
            // A limit or an interrupt (its own budget is the run's) still
            // ends the run.  An infeasible child stands for the model when
            // its run was as careful as the model's, since presolve keeps
            // feasibility; an unbounded one does not, as the child's
            // objective leaves out the costs of the columns presolve took
            // out.  Numerical trouble or a point short of optimal proves
            // nothing either.
            const bool limit = child_status == KSM_ITERATION_LIMIT ||
                               child_status == KSM_TIME_LIMIT || child_status == KSM_INTERRUPTED ||
                               child_status == KSM_WORK_LIMIT || child_status == KSM_MEM_LIMIT;
            bool proves = cw != nullptr && (limit || child_status == KSM_INFEASIBLE);
            if (cw != nullptr) {
                work->stats.prior_iterations += cw->stats.prior_iterations + cw->stats.iterations;
                if (child_status == KSM_INFEASIBLE &&
                    !(cw->factor.numeric_trouble == 0 && cw->extended == work->extended &&
                      work->run.feas_tol > 0.5 * cw->run.feas_tol))
                    proves = false;
            }
            if (proves) work->status = child_status;
            aux_drop_presolved(&a);
            return aux_keep_crashed<Real>(&a, 0);
        }
    }

    // Map the optimal basis back; the crashed basis is kept aside so that
    // a failed mapping falls back to it.
    EnvArray<int32_t> saved_block;
    EnvArray<double> point_block;
    double *x = nullptr;
    double *dj = nullptr;
    rc = aux_map_scratch<Real>(env, work, &point_block, &saved_block, &x, &dj);
    if (rc != 0) {
        aux_drop_presolved(&a);
        return aux_keep_crashed<Real>(&a, rc);
    }
    int32_t *saved = saved_block.data();
    std::memcpy(saved, work->basis.status, sizeof(int32_t) * N);
    std::memcpy(saved + N, header, sizeof(int32_t) * m);
    // A mapping that fails is no error of the start: the run goes on from
    // the crashed basis below.
    ModelData *child_data = child != nullptr ? model_lp_data(child) : nullptr;
    const bool mapped = uncrush_basis_start(model, a.data, cw, m, n, model->presolve_link.log,
                                            work->basis.status, x, dj, child_data) == 0;
    if (mapped && cw != nullptr) {
        work->stats.prior_iterations += std::max(1.0, cw->stats.prior_iterations + cw->stats.iterations);
        work->factor.markowitz_tol = std::max(work->factor.markowitz_tol, cw->factor.markowitz_tol);
        if (work->run.pricing < 0) {
            if (cw->factor.numeric_trouble != 0)
                work->pricing.pricing_rule = 1;
            else if ((cw->pricing.primal_pricing != nullptr || cw->arrays_d.dual_pricing != nullptr ||
                      cw->arrays_x.dual_pricing != nullptr) &&
                     cw->pricing.pricing_rule > 0)
                work->pricing.pricing_rule = cw->pricing.pricing_rule;
        }
        LpStats merged{};
        lp_stats_collect(&merged, cw);
        lp_stats_deposit(work, &merged);
    }
    aux_drop_presolved(&a);
    aux_restore_objective<Real>(&a);
    if (mapped && *rescale_kind >= 0) {
        const int kind = *rescale_kind;
        *rescale_kind = -1;
        KSM_TRY(primal_aux_rescale(model, work, kind));
    }

    // The point in the workspace's space.
    if (mapped) {
        const bool flipped = a.data->cols_flipped == 1 && a.data->lin.inf_flags != nullptr;
        for (int32_t j = 0; j < n; j++) {
            if (flipped && a.data->lin.inf_flags[j] == INF_FLAG_LOWER) {
                x[j] = -x[j];
                if (work->basis.status[j] == NONBASIC_AT_UPPER)
                    work->basis.status[j] = NONBASIC_AT_LOWER;
            }
            if (work->lp.col_scale != nullptr) x[j] /= work->lp.col_scale[j];
        }
        if (work->lp.row_scale != nullptr)
            for (int32_t i = 0; i < m; i++) x[n + i] *= work->lp.row_scale[i];
    }
    if (!mapped || !aux_rederive_statuses<Real>(work)) {
        // The mapping failed: back to the crashed basis.
        std::memcpy(work->basis.status, saved, sizeof(int32_t) * N);
        std::memcpy(header, saved + N, sizeof(int32_t) * m);
        for (int32_t j = 0; j < N; j++) x[j] = 0.0;
        return aux_keep_crashed<Real>(&a, 0);
    }
    saved_block.reset();  // the crashed basis is not needed any more
    work->basis.start_basis_intact = 0;
    const double tol = 10.0 * env->pv.FeasibilityTol;
    // The point is cleared whether or not the superbasics were taken.
    rc = collect_superbasics<double>(env, work, x, tol);
    for (int32_t j = 0; j < N; j++) x[j] = 0.0;
    return rc;
}

#define PRIMAL_AUX_INSTANTIATE(Real)                                                         \
    template bool primal_aux_start_quick_test<Real>(SimplexWork *);                          \
    template int primal_auxiliary_start<Real>(Model *, SimplexWork *, WorkCounter *, int *,  \
                                              SimplexRunOutcome *);

PRIMAL_AUX_INSTANTIATE(double)
PRIMAL_AUX_INSTANTIATE(long double)
