// Start-up of the primal simplex: the pricing record and its arrays, the
// choice of the pricing rule, the starting basis (given statuses or the
// slack basis) and the superbasic list.  The basis is factorized by the
// first basis installation of the driver loop.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/dual_pricing.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/lp_solution.h"
#include "simplex/primal_simplex.h"
#include "simplex/simplex_load.h"

namespace {

// Allocates a zeroed array unless one is already there. A kept array retains its old contents, so
// callers that need zeros or an initial order must write them. A count of zero becomes one, which
// leaves a null result to mean out of memory.
template <typename T>
int warm_alloc(Env *env, T **out, int64_t count) {
    if (*out != nullptr) return 0;
    if (count <= 0) count = 1;
    *out = static_cast<T *>(env_calloc(env, static_cast<size_t>(count), sizeof(T)));
    return *out == nullptr ? ERR_OUT_OF_MEMORY : 0;
}

// Re-derives a nonbasic status from the bounds.
int32_t nonbasic_by_bounds(const SimplexWork *work, int32_t j, int32_t st) {
    const double inf = work->lp.inf_bound;
    const double lb = work->lp.lb[j], ub = work->lp.ub[j];
    const bool has_lb = lb > -inf, has_ub = ub < inf;
    // A fixed variable keeps the side it was on, because both bounds give the same value within
    // fix_tol.
    if (has_lb && has_ub && ub - lb <= work->run.fix_tol)
        return st == NONBASIC_WIDE_UPPER || st == NONBASIC_AT_UPPER ? NONBASIC_WIDE_UPPER
                                                                    : NONBASIC_WIDE_LOWER;
    if (!has_lb && !has_ub) return primal_slack_basis_status(work, j);
    // With no upper bound left the status moves to the lower one, which must exist because the
    // case without bounds was settled above.
    if (st == NONBASIC_AT_UPPER || st == NONBASIC_WIDE_UPPER)
        return has_ub ? NONBASIC_AT_UPPER : NONBASIC_AT_LOWER;
    if (st == NONBASIC_FREE) {
        // Superbasic only when listed with its value.
        for (int32_t k = 0; k < work->basis.superbasic_count; k++)
            if (work->basis.superbasic_idx[k] == j) return NONBASIC_FREE;
    }
    // Also the way out for a free status that no longer fits: the variable has a bound now and no
    // listed value.
    return has_lb ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
}

// Primal start vectors of the stored basis record: the column values
// (negated for flipped columns, divided by the column scale; values not
// given take the column's nonbasic value), the slacks b - A x, and the
// superbasic list from them.  The record is consumed.
template <typename Real>
int warm_take_start_vectors(Model *model, SimplexWork *work) {
    Env *env = model->env;
    const BasisRecord *rec = model->basis;
    const ModelData *data = model_lp_data(model);
    const int32_t n = work->lp.num_cols, m = work->lp.num_rows;
    // dense_b serves as one point over all n + m variables, columns first and slacks after them,
    // and has to be zero again on return.
    Real *x = simplex_arrays<Real>(work)->dense_b;
    for (int32_t j = 0; j < n; j++) {
        double v = rec->start[j];
        // Undefined entries take the value the current nonbasic status implies, so a partly given
        // start still forms a complete point.
        if (v >= MODEL_UNDEFINED) {
            x[j] = primal_var_value<Real>(work, j);
            continue;
        }
        // The sign change comes before the scaling because the start is given in the user's terms:
        // 6 on a flipped column with scale 2 becomes -3.
        if (data != nullptr && data->cols_flipped == 1 && data->lin.inf_flags != nullptr &&
            data->lin.inf_flags[j] == INF_FLAG_LOWER)
            v = -v;
        if (work->lp.col_scale != nullptr) v /= work->lp.col_scale[j];
        x[j] = v;
    }
    // The slacks start from b and lose the product of each column with its value, which leaves b -
    // A x. This needs all column values in final form, hence the separate loops.
    for (int32_t i = 0; i < m; i++) x[n + i] = work->lp.rhs[i];
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = work->lp.col_start[j];
        for (int64_t k = b; k < b + work->lp.col_len[j]; k++)
            x[n + work->lp.row_ind[k]] -= work->lp.values[k] * x[j];
    }
    // Ten times the feasibility tolerance, 1e-5 when that is 1e-6: a value this close to its bound
    // counts as lying on it and makes no superbasic.
    const double tol = 10.0 * (env != nullptr ? env->pv.FeasibilityTol : 1e-6);
    // The scratch point is cleared whether or not the superbasics were taken.
    const int rc = collect_superbasics<Real>(env, work, x, tol);
    for (int32_t j = 0; j < n + m; j++) x[j] = 0;
    if (rc != 0) return rc;
    log_printf(env, "Primal warm-start: %d superbasic variables.\n", work->basis.superbasic_count);
    // Reached on success alone; after an error the record keeps its start state.
    model->basis->start_state = 0;
    return 0;
}

}  // namespace

int32_t primal_slack_basis_status(const SimplexWork *work, int32_t j) {
    const double inf = work->lp.inf_bound;
    const double lb = work->lp.lb[j], ub = work->lp.ub[j];
    // A column without bounds, entries or noticeable cost cannot affect rows or objective and gets
    // NONBASIC_WIDE_FREE. The others get NONBASIC_FREE, which stands for the value zero while they
    // are not listed as superbasic.
    if (lb <= -inf && ub >= inf) {
        const double c = work->lp.obj != nullptr ? work->lp.obj[j] : 0.0;
        return (work->lp.col_len[j] == 0 && std::fabs(c) <= work->run.opt_tol) ? NONBASIC_WIDE_FREE
                                                                           : NONBASIC_FREE;
    }
    // This must follow the test for missing bounds, since a difference of two infinite bounds says
    // nothing about a fixed variable.
    if (ub - lb <= work->run.fix_tol) return NONBASIC_WIDE_LOWER;
    if (lb <= -inf) return NONBASIC_AT_UPPER;
    return NONBASIC_AT_LOWER;
}

// Lists the nonbasic variables whose value in x is not the one their status implies. A first pass
// counts, so that the arrays get their exact size; a second one fills them. If nothing qualifies,
// the list and the statuses stay unchanged.
template <typename Real>
int collect_superbasics(Env *env, SimplexWork *work, const Real *x, double tol) {
    const int32_t N = work->lp.num_cols + work->lp.num_rows;
    if (N <= 0) return 0;
    const double inf = work->lp.inf_bound;
    int32_t count = 0;
    auto counted = [&](int32_t j) {
        const int32_t st = work->basis.status[j];
        // A free status near zero needs no entry, since an unlisted one already stands for zero.
        // With a finite lower bound it is listed in any case, as zero need not be a value within
        // its bounds.
        if (st == NONBASIC_FREE) return std::fabs(x[j]) > tol || work->lp.lb[j] > -inf;
        // The difference is signed: a point inside the bound counts, a point beyond it does not.
        // With upper bound 5, x = 3 is listed and x = 6 is not.
        if (st == NONBASIC_AT_UPPER) return work->lp.ub[j] - x[j] > tol;
        if (st == NONBASIC_AT_LOWER) return x[j] - work->lp.lb[j] > tol;
        return false;
    };
    for (int32_t j = 0; j < N; j++)
        if (counted(j)) count++;
    if (count == 0) return 0;
    EnvArray<int32_t> idx_block;
    EnvArray<double> val_block;
    // Both arrays are obtained before any status is changed, so a failure leaves no variable
    // marked without a value.
    if (idx_block.reserve(env, count) != 0 || val_block.reserve(env, count) != 0) {
        // The superbasics listed before are dropped as well.
        env_free(env, work->basis.superbasic_idx);
        env_free(env, work->basis.superbasic_val);
        work->basis.superbasic_idx = nullptr;
        work->basis.superbasic_val = nullptr;
        work->basis.superbasic_count = 0;
        return ERR_OUT_OF_MEMORY;
    }
    int32_t *idx = idx_block.data();
    double *val = val_block.data();
    int32_t k = 0;
    for (int32_t j = 0; j < N; j++) {
        if (!counted(j)) continue;
        idx[k] = j;
        val[k++] = static_cast<double>(x[j]);
    }
    // NONBASIC_FREE is the status under which values_full looks up the listed value, so the mark
    // and the list must change together.
    for (int32_t e = 0; e < k; e++) work->basis.status[idx[e]] = NONBASIC_FREE;
    env_free(env, work->basis.superbasic_idx);
    env_free(env, work->basis.superbasic_val);
    // The release passes ownership from the two local blocks to the work, after the old arrays
    // have been freed.
    work->basis.superbasic_idx = idx_block.release();
    work->basis.superbasic_val = val_block.release();
    work->basis.superbasic_count = count;
    return 0;
}

// Prepares everything the primal loop expects, in a fixed order: pricing record, tolerances,
// pricing rule, arrays, basis, then the superbasics. A status array with exactly m basic variables
// is taken over; with fewer, or with none given, the slack basis is built and may be improved by a
// crash. The return value reports errors, while a finished run shows in work->status or in
// outcome.
template <typename Real>
int primal_warm_start(Model *model, const int32_t *status, WorkCounter *counter,
                      SimplexRunOutcome *outcome, int *final_status) {
    if (model == nullptr || model->simplex == nullptr) return ERR_DATA_NOT_AVAILABLE;
    SimplexWork *work = model->simplex;
    Env *env = model->env;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    const int32_t N = n + m;
    // The common work arrays must exist already; this function adds those of the primal alone.
    if (simplex_arrays<Real>(work)->ftran_col == nullptr ||
        simplex_arrays<Real>(work)->work_vec_a == nullptr ||
        simplex_arrays<Real>(work)->work_vec_b == nullptr || simplex_arrays<Real>(work)->xb == nullptr ||
        simplex_arrays<Real>(work)->dj == nullptr || work->pricing.row_state == nullptr ||
        work->dense_a == nullptr || simplex_arrays<Real>(work)->dense_b == nullptr ||
        work->basis.status == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    Real *dense = simplex_arrays<Real>(work)->dense_b;
    if (simplex_arrays<Real>(work)->lu == nullptr) {
        KSM_TRY(factor_create<Real>(work));
    }
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;

    // Pricing records.  With exact norms the dual's steepest-edge weights
    // of the active build are carried through the primal run.
    Real *carried = nullptr;
    DualPricingT<Real> *from = simplex_arrays<Real>(work)->dual_pricing;
    // Ownership of the weights moves to the local pointer. Clearing from->weight before
    // dual_pricing_free keeps that call from releasing them.
    if (work->pricing.exact_norm >= 1 && from != nullptr && from->weight != nullptr) {
        carried = from->weight;
        from->weight = nullptr;
        work->pricing.norms_carried = 1;
    }
    dual_pricing_free(work);
    // At this point no record owns the carried weights, so they must be freed before leaving.
    if (primal_pricing_alloc(work) != 0) {
        env_free(env, carried);
        return ERR_OUT_OF_MEMORY;
    }
    PrimalPricing *pp = work->pricing.primal_pricing;
    PrimalPricingArrays<Real> *pa = primal_pricing_arrays<Real>(pp);
    if (carried != nullptr) {
        // The comparison keeps an array that is already in place from being freed and then stored
        // again.
        if (pa->dual_weights != carried) env_free(env, pa->dual_weights);
        pa->dual_weights = carried;
    }

    // Bookkeeping.
    work->status = 1;
    work->run.obj_bound = -1e100;
    work->run.shift_offset = 0.0;
    // This goes with the clearing of shift_vec below: offset, state and vector describe the same
    // shifts and have to start at zero together.
    work->run.shift_state = 0;
    work->run.objective_tracked = 0;
    work->run.method_in_use = 0;
    pp->enter_prev_status = -1;
    pp->log_count = 0;
    pp->stall_count = 0;
    pp->last_log_infeas = 0.0;
    pp->last_log_objective = 1e100;
    work->ratio.rejected_count = 0;
    work->run.cycle_mark_iter = -1.0;
    work->run.cycle_var = -1;
    work->run.cycle_period = 0;
    work->run.cycle_count = 0;
    work->factor.refactor_request = REFACTOR_FIRST;
    if (!work->basis.start_basis_intact) work->factor.factor_work_cost = 0.0;
    const double par_pivot = env != nullptr ? env->pv.KEST_PAR_PIVOTTOL : 3e-8;
    // A missing tolerance takes the parameter, and a large one is capped: with opt_tol 1e-6 and
    // the parameter at 3e-8, a value of 1e-3 comes down to 1e-6.
    if (work->ratio.pivot_tol <= 0.0) work->ratio.pivot_tol = par_pivot;
    work->ratio.pivot_tol = std::min(work->ratio.pivot_tol, std::max(work->run.opt_tol, par_pivot));
    pp->unbounded_var = -1;

    // Limits.
    pp->perturb_base = env != nullptr ? env->pv.PerturbValue : 0.0002;
    // Applies to the automatic interval alone. After numerical trouble or a recovery, fewer
    // updates are allowed between factorizations, which limits the error they build up.
    if (env != nullptr && env->pv.KEST_PAR_LUINTERVAL == 0 && work->factor.lu_update_limit >= 101 &&
        (work->factor.numeric_trouble > 9 || work->factor.recovery_count > 0))
        work->factor.lu_update_limit = 100;
    // This must precede the abs below: a negative switch of the same size skips the reduction. A
    // value of 2e-4 becomes 1e-5, and the floor is 1e-7.
    if (work->run.primdual_switch >= 2 && work->run.perturb_value > 1e-7)
        work->run.perturb_value = std::max(1e-7, 0.05 * work->run.perturb_value);
    pp->perturb_value = work->run.perturb_value;
    work->run.primdual_switch = std::abs(work->run.primdual_switch);
    const int32_t s = work->run.primdual_switch;
    // The perturbation comes due when this equals the iteration total, so -1 means not at all. A
    // nonnegative parameter schedules it, 0 even at the very first recomputation.
    pp->perturb_iter = -1.0;
    if (env != nullptr && pp->perturb_base != 0.0 && env->pv.KEST_PAR_PERTURBITER >= 0)
        pp->perturb_iter = env->pv.KEST_PAR_PERTURBITER;

    // Pricing record values.
    pp->iters_since_factor = 0;
    pp->pricing_stage = 1;
    pp->composite_phase1 = 1;
    pp->cand_count = 10;
    pp->rebuild_count = 1;
    pp->partial_state = 0;
    pp->phase1_weight = env != nullptr ? env->pv.KEST_PAR_BIGM : 1e6;
    pp->phase1_scale = 1e-7;
    // The product m * m is formed in double because it would overflow int32_t from 46341 rows on.
    // For m = n = 1000 the measure is about 561; without columns it is set to 1.
    pp->size_measure = n != 0 ? 0.05 * m * std::pow(static_cast<double>(m) * m / n, 0.35) : 1.0;
    pp->pricing_param = work->run.pricing >= 0 ? work->run.pricing : -1;
    pp->obj_sense = work->lp.obj_sense == -1 ? -1 : 1;
    pp->feasibility_only = work->lp.feasibility_only;
    pp->sdisp_interval = work->run.sdisp_interval;
    pp->sdisp_iterations = 0.0;
    pp->sdisp_last = 0.0;
    pp->duals_state = 0;
    pp->dj_state = 0;
    pp->infeas_count = 0;
    // Tells the first full recomputation that infeas_count is no earlier result, so an infeasible
    // start is not taken for numerical trouble.
    pp->classified = 0;
    pp->in_retry = 0;

    // Partial pricing: the bucket lists with full passes every
    // refresh_period factorizations on wide models, else the cyclic list
    // with full refreshes after every factorization.
    primal_partial_choose_mode(pp, m, n, work->lp.nnz, work->run.pricing,
                               env != nullptr ? env->pv.KEST_PAR_PRIMALPARTIAL : 0,
                               work->basis.start_point != nullptr, work->basis.superbasic_count, s);
    pp->scan_pos = 0;
    pp->scan_end = N;

    // Pricing rule.
    if (pp->pricing_param >= 0) {
        work->pricing.pricing_rule = pp->pricing_param;
    } else if (work->factor.repair_mode != 0) {
        work->pricing.pricing_rule = work->factor.numeric_trouble != 0 ? 1 : (n < 3 * m ? 2 : 0);
    } else if (s >= 3) {
        work->pricing.pricing_rule = work->factor.numeric_trouble > 0 ? 1 : 2;
    } else {
        work->pricing.pricing_rule = s == 2 ? 2 : 0;
    }
    // Superbasic variables force rule 0, even against an explicit parameter. The list can still be
    // filled further down, so the same reset follows each step that may do so.
    if (work->basis.superbasic_count != 0) work->pricing.pricing_rule = 0;

    // Column-length preferences.
    if (m >= 500) {
        pp->scale_col_bound = n;
        const int kind = model->data != nullptr ? model->data->lp_kind : 0;
        pp->ratio_col_bound = (work->factor.numeric_trouble > 0 || kind == 1) ? 0 : n;
    } else {
        pp->scale_col_bound = 0;
        pp->ratio_col_bound = 0;
    }

    // Bounds check: a status found there ends the start.
    if (work->lp.bounds_unchecked && simplex_check_bad_bounds(model) != 0) {
        primal_pricing_free(work);
        return 0;
    }

    // Arrays.
    KSM_TRY(warm_alloc(env, &pa->duals, m + 1));
    KSM_TRY(warm_alloc(env, &pp->cand_list, N));
    KSM_TRY(warm_alloc(env, &pa->ranges, m + 1));
    // The extra entry is relied on: the loop that clears shift_vec runs up to and including m.
    KSM_TRY(warm_alloc(env, &pa->shift_vec, m + 1));
    KSM_TRY(warm_alloc(env, &pa->weights, N));
    KSM_TRY(warm_alloc(env, &pp->ladder, PRIMAL_LADDER_LEN));
    // The length is doubled in 64 bits, since twice the row count may not fit into int32_t.
    KSM_TRY(warm_alloc(env, &pp->ratio_idx_buf, 2 * static_cast<int64_t>(m)));
    KSM_TRY(warm_alloc(env, &pa->ratio_val_buf, 2 * static_cast<int64_t>(m)));
    KSM_TRY(warm_alloc(env, &pa->prow_val, N));
    KSM_TRY(warm_alloc(env, &pp->prow_idx, N));
    KSM_TRY(warm_alloc(env, &pa->tau, m + 1));
    KSM_TRY(warm_alloc(env, &pp->ref_frame, N));
    KSM_TRY(primal_partial_alloc(work));
    // The list and prow_val are written in full because warm_alloc may have kept arrays from an
    // earlier run.
    for (int32_t j = 0; j < N; j++) pp->cand_list[j] = j;
    for (int32_t j = 0; j < N; j++) pa->prow_val[j] = 0;
    pp->prow_count = 0;

    // Ladder and weight statistics.
    int e = 0;
    // frexp yields the exponent of the next power of two above the tolerance. For 1e-6 that is
    // 2^-19, about 1.9e-6; the steps then double from ladder[1] = 2^-19 to ladder[58] = 2^38,
    // between 0 and infinity as end marks. This fills 60 entries, which PRIMAL_LADDER_LEN must
    // cover.
    std::frexp(work->run.opt_tol > 0 ? work->run.opt_tol : 1e-6, &e);
    const double a0 = std::ldexp(1.0, e);
    pp->ladder[0] = 0.0;
    for (int k = 1; k <= 58; k++) pp->ladder[k] = a0 * std::ldexp(1.0, k - 1);
    pp->ladder[59] = HUGE_VAL;
    work->pricing.devex_work = 0.0;
    work->pricing.devex_ratio_sum = 0.0;
    work->pricing.devex_ratio_count = 1;
    for (int32_t i = 0; i <= m; i++) pa->shift_vec[i] = 0;

    // Basis.
    int32_t basic = 0;
    bool triangular_ran = false;
    if (status != nullptr) {
        // A status array must name each basis position at most once;
        // more basic variables than rows cannot be a basis.
        for (int32_t j = 0; j < N; j++)
            if (status[j] >= 0) basic++;
        if (basic > m) return ERR_INVALID_ARGUMENT;
        // The shared marks array is expected to be zero on entry. A position is refused when it is
        // out of range or already marked by another variable.
        int32_t *seen = work->marks;
        bool bad = false;
        if (seen != nullptr) {
            for (int32_t j = 0; j < N && !bad; j++) {
                const int32_t st = status[j];
                if (st < 0) continue;
                if (st >= m || seen[st] != 0)
                    bad = true;
                else
                    seen[st] = 1;
            }
            // Clearing comes before the error return and covers the whole array, because the loop
            // above may have stopped halfway; marks left behind would disturb the next user.
            for (int32_t j = 0; j < N; j++)
                if (status[j] >= 0 && status[j] < m) seen[status[j]] = 0;
        } else {
            for (int32_t j = 0; j < N; j++)
                if (status[j] >= m) bad = true;
        }
        if (bad) return ERR_INVALID_ARGUMENT;
    }
    // With m basic variables on m different positions, each position gets its variable and head
    // has no gaps. fresh = 0 tells the factorization that this is not the plain slack basis.
    if (status != nullptr && basic == m) {
        f->fresh = 0;
        // The caller may pass the work's own status array, and memcpy must not be given
        // overlapping ranges.
        if (status != work->basis.status) std::memcpy(work->basis.status, status, sizeof(int32_t) * N);
        for (int32_t j = 0; j < N; j++) {
            const int32_t st = work->basis.status[j];
            if (st >= 0)
                f->head[st] = j;
            else
                work->basis.status[j] = nonbasic_by_bounds(work, j, st);
        }
        // Provisional classes: just 'F' is final, by the same test as in values_full, which sets
        // the others once the values are known.
        for (int32_t p = 0; p < m; p++)
            work->pricing.row_state[p] = work->lp.lb[f->head[p]] <= -work->lp.inf_bound ? 'F' : 'N';
    } else {
        // Carried dual weights belong to the basis given up here.
        env_free(env, pa->dual_weights);
        pa->dual_weights = nullptr;
        work->pricing.norms_carried = 0;
        f->fresh = 1;
        work->basis.start_basis_intact = 0;
        for (int32_t j = 0; j < n; j++) work->basis.status[j] = primal_slack_basis_status(work, j);
        for (int32_t i = 0; i < m; i++) {
            work->basis.status[n + i] = i;
            f->head[i] = n + i;
            work->pricing.row_state[i] = 'N';
        }
        // SimplexCrash: 2 tries the penalty crash; -1 (automatic) tries it on
        // large models whose single cost sits on a long column and runs the
        // triangular crash otherwise; 1 runs the triangular crash; any other
        // value keeps the slack basis.
        const int32_t crash = env != nullptr ? env->pv.KEST_PAR_SIMPLEXCRASH : 1;
        bool triangular = crash == 1;
        bool penalty = crash == 2;
        if (crash == -1) {
            // A pending primal start vector rules out the automatic penalty crash, since the point
            // that crash produces would compete with the given one.
            const bool starts_pending = warm_start_ready(model) &&
                                        model->basis->start_state == START_STATE_PRIMAL &&
                                        model->basis->start != nullptr;
            bool long_cost_column = false;
            // obj_nnz is 1, so a single column matches and decides. Long means at least 51
            // entries.
            if (work->lp.obj_nnz == 1 && work->lp.obj != nullptr)
                for (int32_t j = 0; j < n; j++)
                    if (work->lp.obj[j] != 0.0) long_cost_column = work->lp.col_len[j] >= 51;
            penalty = m >= 1001 && n >= 5001 && !starts_pending && long_cost_column;
            triangular = !penalty;
        }
        // With piecewise-linear work present the triangular crash takes the place of the penalty
        // crash, even if the latter was asked for.
        if (penalty && work->pwl_work != nullptr) {
            penalty = false;
            triangular = true;
        }
        if (penalty) {
            double violation = 0.0;
            KSM_TRY(primal_penalty_crash<Real>(env, work, dense, &violation, counter));
            // The point is accepted while the run is still open and the remaining violation is
            // below 1.
            if (work->status == 1 && violation < 1.0) {
                // The columns strictly inside their bounds become superbasic.
                for (int32_t i = 0; i < m; i++) dense[n + i] = 0;
                // The scratch is cleared whether or not the superbasics
                // were taken.
                const int rc = collect_superbasics<Real>(env, work, dense, 0.0);
                for (int32_t j = 0; j < n + m; j++) dense[j] = 0;
                if (rc != 0) return rc;
                if (work->basis.superbasic_count != 0) work->pricing.pricing_rule = 0;
            } else if (work->status == 1) {
                for (int32_t j = 0; j < n + m; j++) dense[j] = 0;
                // In automatic mode a poor point is dropped: the columns return to their
                // slack-basis statuses and the triangular crash gets its turn below.
                if (crash == -1) {
                    f->fresh = 1;
                    for (int32_t j = 0; j < n; j++) work->basis.status[j] = primal_slack_basis_status(work, j);
                    triangular = true;
                } else {
                    // Columns the descent left strictly inside their bounds
                    // are not kept as superbasics: a status -3 without a
                    // listed value stands for 0, which may lie outside the
                    // bounds, so they go back to their slack-basis status.
                    for (int32_t j = 0; j < n; j++)
                        if (work->basis.status[j] == NONBASIC_FREE)
                            work->basis.status[j] = primal_slack_basis_status(work, j);
                }
            } else {
                // The crash has set a final status. The scratch and the unlisted free statuses are
                // tidied all the same, so the statuses stay consistent.
                for (int32_t j = 0; j < n + m; j++) dense[j] = 0;
                for (int32_t j = 0; j < n; j++)
                    if (work->basis.status[j] == NONBASIC_FREE)
                        work->basis.status[j] = primal_slack_basis_status(work, j);
            }
        }
        if (triangular) {
            // The crash needs the ranges of the slacks that fill the basis now. They are computed
            // again below for the variables that are basic in the end.
            for (int32_t i = 0; i < m; i++) {
                const int32_t v = n + i;
                pa->ranges[i] = primal_position_range(work, v);
            }
            KSM_TRY(primal_triangular_crash<Real>(work, env));
            triangular_ran = true;
            // fresh = 0 shows that the crash replaced slacks. The flag lets values_full discard
            // this basis if its infeasibility turns out to be enormous.
            if (f->fresh == 0) work->pricing.weight_init = 1;
        }
    }
    // values_full and the shifts read ranges by position, so this must come after the last change
    // of head.
    for (int32_t p = 0; p < m; p++) {
        const int32_t v = f->head[p];
        pa->ranges[p] = primal_position_range(work, v);
    }
    work->basis.free_nonbasic = 0;
    for (int32_t j = 0; j < n; j++)
        if (work->basis.status[j] == NONBASIC_FREE) work->basis.free_nonbasic++;

    // Primal start vectors of the stored basis record; without them the
    // auxiliary start is considered after a triangular crash.
    int rescale_kind = -1;
    if (status == nullptr && warm_start_ready(model) && model->basis->start_state == START_STATE_PRIMAL &&
        model->basis->start != nullptr) {
        KSM_TRY(warm_take_start_vectors<Real>(model, work));
        // The start vectors may have added superbasics after the rule was chosen.
        if (work->basis.superbasic_count != 0) work->pricing.pricing_rule = 0;
    } else if (triangular_ran) {
        // Auxiliary zero-objective start.
        const int rc = primal_auxiliary_start<Real>(model, work, counter, &rescale_kind, outcome);
        // An outcome other than NONE ends the start as well, with rc possibly 0, so callers have
        // to look at both.
        if (rc != 0 || *outcome != SIMPLEX_RUN_NONE) {
            // A scaling still owed to the model data is reapplied; the
            // first error (or the refusal) is the one reported.
            if (rescale_kind >= 0) primal_aux_rescale(model, work, rescale_kind);
            return rc;
        }
        if (work->basis.superbasic_count != 0) work->pricing.pricing_rule = 0;
    }

    // End.
    if (work->status == KSM_INFEASIBLE && env != nullptr && env->pv.InfUnbdInfo == 2)
        work->status = 1;
    if (rescale_kind >= 0) KSM_TRY(primal_aux_rescale(model, work, rescale_kind));
    work->basis.start_flags |= 1;
    int rc = 0;
    const ModelData *lp_data = model_lp_data(model);
    const bool kind_one = lp_data != nullptr && lp_data->lp_kind == 1;
    const bool pwl_terms = work->pwl_work != nullptr || (lp_data != nullptr && lp_data->num_pwl_obj_vars > 0);
    // The start pivots are for large plain models: at least 10001 rows, no given statuses, no
    // superbasics and no piecewise-linear terms. A result already found rules them out too.
    if (status == nullptr && work->status == 1 && work->basis.superbasic_count == 0 && m >= 10001 &&
        pp->list_mode != 2 && !kind_one && !pwl_terms) {
        // The steps below run whether or not the start pivots succeed or
        // end the run; their code is returned at the end.
        rc = primal_start_pivots<Real>(work, counter, outcome, final_status);
    }
    // Rules other than 0 price with reference weights, which must match the final basis, hence
    // their reset after the start pivots.
    if (work->pricing.pricing_rule != 0) {
        if (work->basis.superbasic_count != 0 || work->ratio.rejected_count != 0) pp->cand_count = 0;
        primal_reset_weights<Real>(work);
    }
    work_counter_charge(counter, 2.0 * N);
    // The primal keeps no row-wise copy of its own; a later dual start
    // rebuilds the shared one.
    rowwise_matrix_invalidate(&work->lp.rowwise);
    // Remembers the current factorization count, so factorizations made during the start are not
    // taken for new ones.
    pp->factor_count_seen = work->factor.factor_count;
    return rc;
}

// Instantiated for both arithmetics, like the templates of the values code. Helpers in the unnamed
// namespace need no entry because they are used in this unit alone.
#define PRIMAL_WARM_INSTANTIATE(Real)                                                        \
    template int collect_superbasics<Real>(Env *, SimplexWork *, const Real *, double);      \
    template int primal_warm_start<Real>(Model *, const int32_t *, WorkCounter *,            \
                                         SimplexRunOutcome *, int *);

PRIMAL_WARM_INSTANTIATE(double)
PRIMAL_WARM_INSTANTIATE(long double)
