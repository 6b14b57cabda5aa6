// Start of a dual simplex run: the per-run state, the pricing options
// from NormAdjust and the model's size, the pricing rule, the pricing
// arrays, the starting basis (given statuses or a cold start), the
// free-column push and the first factorization request.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/basis_install.h"
#include "simplex/dual_simplex.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/lp_analysis.h"
#include "simplex/lp_solution.h"
#include "simplex/node_resolve.h"
#include "simplex/primal_pricing.h"
#include "model/solution.h"
#include "simplex/refactor_control.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/run_outcome.h"
#include "simplex/simplex_team.h"

namespace {

template <typename T>
int ensure(Env *env, T **slot, int64_t count) {
    if (*slot != nullptr) return 0;
    *slot = static_cast<T *>(env_calloc(env, size_t(std::max<int64_t>(count, 1)), sizeof(T)));
    return *slot == nullptr ? ERR_OUT_OF_MEMORY : 0;
}

template <typename Real>
int ensure_vector(Env *env, SparseVectorT<Real> **slot, int32_t m) {
    if (*slot != nullptr) return 0;
    auto *v = static_cast<SparseVectorT<Real> *>(env_calloc(env, 1, sizeof(SparseVectorT<Real>)));
    if (v == nullptr) return ERR_OUT_OF_MEMORY;
    v->idx = static_cast<int32_t *>(env_calloc(env, size_t(m + 1), sizeof(int32_t)));
    v->val = static_cast<Real *>(env_calloc(env, size_t(m + 1), sizeof(Real)));
    if (v->idx == nullptr || v->val == nullptr) {
        env_free(env, v->idx);
        env_free(env, v->val);
        env_free(env, v);
        return ERR_OUT_OF_MEMORY;
    }
    *slot = v;
    return 0;
}

// The arrays a dual run works on in its build, created when the workspace
// lacks them.
template <typename Real>
int ensure_arrays(Env *env, SimplexWork *sw) {
    SimplexArrays<Real> *a = simplex_arrays<Real>(sw);
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols;
    const int64_t nm = int64_t(n) + m;
    KSM_TRY(ensure(env, &a->dj, nm));
    KSM_TRY(ensure(env, &a->xb, m));
    KSM_TRY(ensure(env, &sw->pricing.row_state, m));
    KSM_TRY(ensure(env, &a->dense_b, nm));
    KSM_TRY(ensure(env, &sw->dense_a, m));
    KSM_TRY(ensure(env, &sw->marks, nm));
    KSM_TRY(ensure(env, &sw->pricing.ref_framework, nm));
    KSM_TRY(ensure(env, &sw->ratio.rejected_rows, m));
    if (a->scatter_work == nullptr) {
        KSM_TRY(ensure(env, &a->scatter_work, nm));
        for (int64_t j = 0; j < nm; j++) a->scatter_work[j] = pivot_row_scatter_mark<Real>();
    }
    KSM_TRY(ensure_vector(env, &a->ftran_col, m));
    KSM_TRY(ensure_vector(env, &a->btran_row, m));
    KSM_TRY(ensure_vector(env, &a->work_vec_a, m));
    KSM_TRY(ensure_vector(env, &a->work_vec_b, m));
    if (a->pivot_row_slices == nullptr)
        KSM_TRY(pivot_row_slices_create(env, &a->pivot_row_slices, int32_t(nm + 1)));
    if (a->lu == nullptr) KSM_TRY(factor_create<Real>(sw));
    return 0;
}

// The share of the rows that are variable upper bounds: two entries of
// opposite signs, a right-hand side of zero and a one-sided slack (an
// inequality, not a range: x_j <= c y_k and the like).
int vub_row_share(Env *env, const SimplexWork *sw, double *share, WorkCounter *wc) {
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols;
    *share = 0;
    if (m == 0) return 0;
    EnvArray<int32_t> tally;
    KSM_TRY(tally.reserve_zeroed(env, 2 * static_cast<int64_t>(m)));
    int32_t *count = tally.data();
    int32_t *sign = count + m;
    for (int32_t j = 0; j < n; j++) {
        const int64_t st = sw->lp.col_start[j];
        for (int32_t e = 0; e < sw->lp.col_len[j]; e++) {
            const int32_t i = sw->lp.row_ind[st + e];
            count[i]++;
            sign[i] += sw->lp.values[st + e] > 0 ? 1 : -1;
        }
    }
    const double inf = sw->lp.inf_bound;
    int32_t vub = 0;
    for (int32_t i = 0; i < m; i++) {
        if (count[i] != 2 || sign[i] != 0) continue;
        const double lo = sw->lp.lb[n + i], up = sw->lp.ub[n + i];
        const bool lo_finite = lo > -inf, up_finite = up < inf;
        if (lo_finite != up_finite && sw->lp.rhs[i] == 0.0) vub++;
    }
    *share = double(vub) / m;
    work_counter_charge(wc, 2.0 * double(sw->lp.nnz) + 4.0 * m);
    return 0;
}

// Crossed bounds make the LP infeasible whatever the costs.
int check_crossed_bounds(SimplexWork *sw) {
    const int32_t n = sw->lp.num_cols;
    for (int32_t j = 0; j < n; j++) {
        if (sw->lp.lb[j] > sw->lp.ub[j] || sw->lp.lb[j] >= sw->lp.inf_bound ||
            sw->lp.ub[j] <= -sw->lp.inf_bound) {
            sw->lp.bad_bound_var = j;
            char name[24];
            std::snprintf(name, sizeof name, "C%d", int(j));
            log_printf(sw->model->env,
                       "Warning: variable %s has bad bounds, lower = %g and upper = %g\n", name,
                       sw->lp.lb[j], sw->lp.ub[j]);
            sw->status = KSM_INFEASIBLE;
            return 1;
        }
    }
    return 0;
}

// Dual steepest-edge weights handed back by a primal run that carried them
// with exact norms on, in the order in which the start statuses give the
// basic variables their positions (index order); freed with the record
// unless the install takes them.
template <typename Real>
struct HandedNorms {
    Env *env = nullptr;
    Real *weights = nullptr;
    ~HandedNorms() { env_free(env, weights); }
};

// Takes the primal record's carried weights when the hand-back applies and
// the start statuses keep the primal's basis: weight of position
// start_status[j] goes to the rank of j among the basic variables.
template <typename Real>
void take_primal_norms(SimplexWork *sw, const int32_t *start_status, HandedNorms<Real> *handed) {
    PrimalPricing *pp = sw->pricing.primal_pricing;
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    PrimalPricingArrays<Real> *pa = pp != nullptr ? primal_pricing_arrays<Real>(pp) : nullptr;
    if (sw->pricing.exact_norm <= 0 || pa == nullptr || pa->dual_weights == nullptr ||
        start_status == nullptr || f == nullptr || f->dense_work == nullptr ||
        (sw->run.primdual_switch < 2 && sw->pricing.norms_carried == 0))
        return;
    const int32_t m = sw->lp.num_rows, N = sw->lp.num_cols + m;
    Real *w = pa->dual_weights;
    pa->dual_weights = nullptr;
    Real *tmp = f->dense_work;
    int32_t rank = 0;
    for (int32_t j = 0; j < N && rank < m; j++) {
        const int32_t s = start_status[j];
        if (s < 0) continue;
        tmp[rank++] = s < m ? w[s] : Real(1e100);
    }
    for (int32_t k = 0; k < m; k++) {
        w[k] = k < rank ? tmp[k] : Real(1e100);
        tmp[k] = Real(0);
    }
    handed->weights = w;
    sw->pricing.norms_carried = 1;
}

// Whether the model's stored start is a vector of duals (DStart) that the
// workspace can start from: it holds the model's own rows and columns, as
// a linear program without pieces.
bool dual_vector_start_ready(Model *model, const SimplexWork *sw) {
    const ModelData *d = model_lp_data(model);
    return warm_start_ready(model) && model->basis->start_state == START_STATE_DUAL &&
           d != nullptr && model->dual_data == nullptr && sw->pwl_work == nullptr &&
           sw->qp_work == nullptr && sw->lp.num_cols == d->num_vars &&
           sw->lp.num_rows == d->num_constrs;
}

// The dual warm start: the given row duals, in the workspace's scaling and
// signs (the inverse of the published Pi), give every variable its reduced
// cost c_j - a_j^T y; each basic variable whose reduced cost is not
// negligible goes on the push list, which the run drives out of the basis
// before it prices rows, so that it starts from the given duals.  The
// stored start is consumed.  The basis is factorized first, so that the
// list holds the variables of the basis the run starts from (a singular
// basis suggested by the duals is repaired with slacks); a refusal or a
// limit of that factorization ends the run through *outcome.  0 or an
// error code.
template <typename Real>
int dual_vector_warm_start(Model *model, SimplexWork *sw, WorkCounter *wc,
                           SimplexRunOutcome *outcome, int *final_status) {
    Env *env = model->env;
    if (sw->factor.refactor_request != 0) {
        int32_t installed = BASIS_INSTALL_DONE;
        KSM_TRY(basis_install_repeat<Real>(sw, wc, &installed));
        if (installed != BASIS_INSTALL_DONE) {
            simplex_install_end(installed, outcome, final_status);
            return 0;
        }
        sw->factor.refactor_request = 0;
    }
    const ModelData *d = model_lp_data(model);
    const int32_t n = sw->lp.num_cols, m = sw->lp.num_rows;
    Real *dj = simplex_arrays<Real>(sw)->dj;
    // Scratch of n + m zeros, given back zeroed.
    Real *y = simplex_arrays<Real>(sw)->dense_b;
    if (sw->basis.push_list == nullptr) {
        sw->basis.push_list =
            static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(m > 0 ? m : 1)));
        if (sw->basis.push_list == nullptr) return ERR_OUT_OF_MEMORY;
    }
    const AnalysisMap u = analysis_map_of(sw, d);
    const double *pi = model->basis->start + d->num_vars;
    for (int32_t i = 0; i < m; i++) {
        const double given = pi[i] < MODEL_INFINITY ? pi[i] : 0.0;
        y[i] = Real(given) * Real(u.sense * u.sigma(i) * u.obj_scale / u.row(i));
    }
    for (int32_t j = 0; j < n; j++) {
        Real t = sw->lp.obj != nullptr ? Real(sw->lp.obj[j]) : Real(0);
        const int64_t st = sw->lp.col_start[j];
        for (int32_t k = 0; k < sw->lp.col_len[j]; k++)
            t -= Real(sw->lp.values[st + k]) * y[sw->lp.row_ind[st + k]];
        dj[j] = t;
    }
    for (int32_t i = 0; i < m; i++) dj[n + i] = -y[i];
    const double tol = 0.1 * sw->run.opt_tol;
    int32_t count = 0;
    for (int32_t j = 0; j < n + m && count < m; j++)
        if (sw->basis.status[j] >= 0 && std::fabs(double(dj[j])) > tol)
            sw->basis.push_list[count++] = j;
    for (int32_t i = 0; i < m; i++) y[i] = Real(0);
    sw->basis.push_count = count;
    work_counter_charge(wc, 2.0 * double(sw->lp.nnz) + 3.0 * (n + m));
    log_printf(env, "Dual warm-start: %d superbasic variables.\n", int(count));
    model->basis->start_state = START_STATE_NONE;
    return 0;
}

// The push list keeps only the variables that are still basic with a
// reduced cost (a free column the start pushed into the basis may have
// taken the place of one).
template <typename Real>
void dual_compact_push_list(SimplexWork *sw) {
    if (sw->basis.push_count <= 0 || sw->basis.push_list == nullptr) return;
    const Real *dj = simplex_arrays<Real>(sw)->dj;
    int32_t kept = 0;
    for (int32_t k = 0; k < sw->basis.push_count; k++) {
        const int32_t v = sw->basis.push_list[k];
        if (sw->basis.status[v] >= 0 && dj[v] != Real(0)) sw->basis.push_list[kept++] = v;
    }
    sw->basis.push_count = kept;
}

}  // namespace

int32_t dual_install_statuses(SimplexWork *sw, const int32_t *status, int32_t *free_count,
                              bool keep_positions) {
    const int32_t n = sw->lp.num_cols, m = sw->lp.num_rows;
    int32_t *head = sw->extended ? sw->arrays_x.lu->head : sw->arrays_d.lu->head;
    int32_t basic = 0, free_nb = 0;
    bool renumbered = false;
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t s = status[j];
        if (s >= 0) {
            if (keep_positions) {
                // The factor's heading names every basic variable at the
                // position its status gives (the caller checked).
                sw->basis.status[j] = s;
            } else {
                if (basic < m) {
                    renumbered = renumbered || head[basic] != j;
                    head[basic] = j;
                }
                sw->basis.status[j] = basic;
            }
            basic++;
            continue;
        }
        const double l = sw->lp.lb[j], u = sw->lp.ub[j];
        const bool lfin = l > -sw->lp.inf_bound, ufin = u < sw->lp.inf_bound;
        int32_t t;
        if (u - l <= sw->run.fix_tol)
            t = NONBASIC_WIDE_LOWER;
        else if (!lfin && !ufin)
            t = NONBASIC_FREE;
        else if (s == NONBASIC_AT_UPPER || s == NONBASIC_WIDE_UPPER)
            t = ufin ? NONBASIC_AT_UPPER : NONBASIC_AT_LOWER;
        else
            t = lfin ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
        if (t == NONBASIC_FREE) free_nb++;
        sw->basis.status[j] = t;
    }
    // The basic variables take the positions in index order.  A factor
    // kept from the previous run (the primal's, when it hands over) holds
    // its columns in that run's order: once the order changed it solves for
    // the wrong positions and must not be reused.
    if (renumbered) sw->basis.start_basis_intact = 0;
    sw->basis.parked_count = 0;
    *free_count = free_nb;
    return basic;
}

template <typename Real>
int dual_start(Model *model, const int32_t *start_status, WorkCounter *wc,
               SimplexRunOutcome *outcome, int *final_status) {
    SimplexWork *sw = model->simplex;
    Env *env = model->env;
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols;

    // Per-run set-up.  The primal's pricing record is not kept across
    // a hand-over; the dual weights it carried with exact norms come back.
    HandedNorms<Real> handed{env, nullptr};
    take_primal_norms<Real>(sw, start_status, &handed);
    primal_pricing_free(sw);
    if (simplex_arrays<Real>(sw)->dual_pricing == nullptr) KSM_TRY(dual_pricing_alloc(sw));
    KSM_TRY(ensure_arrays<Real>(env, sw));
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    if (dp->weight == nullptr) KSM_TRY(dual_pricing_arrays_alloc<Real>(sw));
    // The copy of the basic bounds is filled afresh by the run's first
    // recompute: bounds and basis may have changed since the last run.
    dp->basic_bounds_epoch = -1;
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;

    dp->list_count = sw->factor.lu_update_limit;
    dp->rebuilds_left = 20;
    sw->run.objective_tracked = 0;
    sw->run.objective_eps = 1e-13;
    sw->run.method_in_use = 1;
    sw->basis.enter_dir = 0;
    dp->mode = 0;
    dp->merit_mode = 0;
    dp->threshold = 0;
    dp->avg_col_density = 0;
    dp->row_load = 0;
    dp->update_load = 0;
    sw->ratio.rejected_count = 0;
    sw->ratio.rejected_best = -1;
    sw->ratio.rejected_best_val = 0;
    sw->run.shift_offset = 0;
    sw->run.obj_bound = -1e100;
    sw->ratio.objective_mark = -1e100;
    sw->pricing.huge_values = 0;
    sw->pricing.dual_infeas_count = 0;
    sw->pricing.devex_work = 0;
    sw->ratio.pw_ratio = env->pv.KEST_PAR_SIMPLEXPWRATIO;
    sw->run.cycle_mark_iter = -1.0;
    sw->run.cycle_var = -1;
    sw->run.cycle_period = 0;
    sw->run.cycle_count = 0;
    if (sw->basis.start_basis_intact == 0) sw->factor.factor_work_cost = 0;
    if (sw->run.obj_multiplier <= 0) sw->run.obj_multiplier = 1.0;
    if (sw->run.primdual_switch < 2) {
        sw->run.perturb_countdown = sw->run.primdual_switch == -1 ? 1 : 1000;
        if (sw->run.primdual_switch == -1) sw->run.primdual_switch = 0;
    } else {
        sw->run.perturb_countdown = 1000;
        if (sw->run.perturb_scaled > 1e-7) sw->run.perturb_scaled = std::max(0.05 * sw->run.perturb_scaled, 1e-7);
    }
    if (sw->ratio.nondegen_flip == 0 && start_status != nullptr) sw->ratio.nondegen_flip = -1;
    sw->lp.bad_bound_var = -1;
    if (check_crossed_bounds(sw)) return 0;
    if (sw->run.clean_pass != 0) return 0;

    // Pricing options.
    const int p = env->pv.NormAdjust;
    bool cap = false;
    if (p == 0 || p == 2) {
        dp->mode = DUAL_PRICING_FULL;
        dp->merit_mode = p == 2 ? 1 : 0;
        cap = true;
    } else if (p == 1 || p == 3) {
        dp->mode = DUAL_PRICING_PARTIAL;
        dp->merit_mode = p == 3 ? 1 : 0;
    } else {
        const double nnz = double(sw->lp.nnz);
        dp->merit_mode = (m >= 100 && n >= 100 &&
                          (nnz <= 20.0 * n || nnz * m <= 10.0 * double(n) * double(n)))
                             ? 1
                             : 0;
        // Full pricing from the first iteration on every large model, not
        // only on the very wide ones, and from 500 rows on when most rows
        // are variable upper bounds: the sorted partial list takes rows in
        // the order of merits that go stale as the basic values move, which
        // on degenerate models (variable upper bound rows) multiplies the
        // iterations.
        dp->mode = (start_status != nullptr || m >= 10001) ? DUAL_PRICING_FULL : DUAL_PRICING_PARTIAL;
        if (dp->mode == DUAL_PRICING_PARTIAL && m >= 500) {
            double share = 0;
            KSM_TRY(vub_row_share(env, sw, &share, wc));
            if (share >= 0.5) dp->mode = DUAL_PRICING_FULL;
        }
        cap = dp->mode == DUAL_PRICING_FULL;
    }
    if (cap)
        f->update_limit =
            std::min(f->update_limit, std::max<int32_t>(20, int32_t(std::pow(double(m), 0.65))));

    // Pricing rule.
    sw->factor.refactor_request = REFACTOR_FIRST;
    if (sw->run.primdual_switch < 2) {
        rowwise_matrix_invalidate(&sw->lp.rowwise);
    } else if (rowwise_matrix_sign(&sw->lp.rowwise) == 1.0) {
        rowwise_matrix_set_sign(&sw->lp.rowwise, sw, 1);
    } else {
        rowwise_matrix_invalidate(&sw->lp.rowwise);
    }
    const bool wide = n > 100.0 * m && n > 0.1 * double(m) * double(m);
    auto warm_rule = [&]() {
        if (sw->pricing.exact_norm > 0) return 1;
        if (sw->pricing.exact_norm == -1 && wide) return 1;
        return 3;
    };
    if (sw->run.pricing < 0) {
        sw->pricing.pricing_rule = start_status != nullptr ? warm_rule() : 1;
    } else {
        sw->pricing.pricing_rule = sw->run.pricing;
        if (start_status != nullptr && sw->pricing.pricing_rule == 1) sw->pricing.pricing_rule = warm_rule();
    }
    if (sw->pricing.exact_norm > 0 && start_status != nullptr && sw->pricing.norms_carried == 0) sw->pricing.exact_norm = 0;

    // Arrays.
    std::fill(dp->cost_shift, dp->cost_shift + n + m, Real(0));

    // Starting basis.
    sw->basis.superbasic_count = 0;
    // A push list left by an earlier run that a limit stopped belongs to
    // that run's start.
    sw->basis.push_count = 0;
    bool cold = start_status == nullptr;
    int32_t moved = 0;
    // A strong-branching restore put back a factor of exactly these
    // statuses, without updates: the run keeps it and its positions, so
    // that its first factorization request only recomputes the basic
    // values, duals and weights from it.  Only the first start of a solve
    // does; any other statuses or factor state take the usual path.
    const bool keep_factor = !cold && sw->factor.restored == 1 && start_status == sw->basis.status &&
                             sw->qp_work == nullptr && sw->pwl_work == nullptr &&
                             kept_factor_fits(sw) != 0;
    if (sw->factor.restored == 1) sw->factor.restored = 2;
    if (!cold) {
        int32_t free_count = 0;
        const int32_t basic = dual_install_statuses(sw, start_status, &free_count, keep_factor);
        if (basic != m) {
            cold = true;
        } else {
            if (keep_factor) {
                // The run judges its refactorizations by its own updates.
                sw->basis.start_basis_intact = 1;
                sw->factor.factor_work_cost = 0;
            }
            f->fresh = 0;
            sw->basis.free_nonbasic = free_count;
            if (free_count > 0 && sw->stats.prior_iterations + sw->stats.iterations <= 0) sw->pricing.weight_init = 2;
            // Handed-back weights stand: the first recompute computes exact
            // ones only where none came back (weights of 1e100).
            if (handed.weights != nullptr && sw->pricing.weight_init != 2) {
                for (int32_t p = 0; p < m; p++) dp->weight[p] = handed.weights[p];
                sw->pricing.weight_init = 3;
            }
        }
    }
    if (cold) KSM_TRY(dual_cold_start<Real>(sw, &moved, wc));
    // A continued node re-solve (node_resolve.h) brings the steepest-edge
    // weights of its basis in the positions just installed: the first
    // factorization moves them and computes only the missing ones.
    if (sw->pricing.weights_kept == 1) {
        sw->pricing.weights_kept = 0;
        if (!cold && sw->pricing.weight_init != 2 &&
            (sw->pricing.pricing_rule == 1 || sw->pricing.pricing_rule == 3)) {
            sw->pricing.pricing_rule = 1;
            sw->pricing.weight_init = 3;
            sw->pricing.weights_kept = 2;
        }
    }

    // Given duals: the run starts from them.
    if (dual_vector_start_ready(model, sw)) {
        KSM_TRY(dual_vector_warm_start<Real>(model, sw, wc, outcome, final_status));
        if (*outcome != SIMPLEX_RUN_NONE) return 0;
    }

    // Common end.
    if (env->pv.InfUnbdInfo == 2 && sw->status >= 3 && sw->status <= 5) sw->status = 1;
    sw->basis.start_flags |= 1;
    if (cold && f->fresh == 0) sw->pricing.weight_init = 1;
    if (sw->lp.rowwise.slice_first == nullptr)
        KSM_TRY(rowwise_matrix_create(sw, &sw->lp.rowwise, simplex_slice_count(env, sw)));
    int32_t big_equality = 0;
    const double iters_before = sw->stats.iterations;
    const int saved_rule = sw->pricing.pricing_rule;
    // The pricing rule is put back and the warning written before an error
    // of the push is passed up, or the end of the run it met.
    int rc = 0;
    if (!cold ? sw->pricing.weight_init == 2 : true)
        rc = dual_push_free_columns<Real>(model, sw, &big_equality, wc, outcome, final_status);
    sw->pricing.pricing_rule = saved_rule;
    dual_compact_push_list<Real>(sw);
    if (big_equality) log_printf(env, "Warning: equalities with rhs larger than 1e+20\n");
    if (rc != 0 || *outcome != SIMPLEX_RUN_NONE) return rc;
    // A free column with a nonzero reduced cost that cannot enter shows no
    // more than that the model may be infeasible or unbounded, and on an
    // ill-conditioned basis a column whose pivots all fall below the
    // tolerance cannot enter although the model has an optimum.  The run
    // switches to the primal simplex, whose first phase decides from this
    // basis.
    if (sw->status == KSM_INF_OR_UNBD) sw->status = SIMPLEX_STATUS_SWITCH_METHOD;
    sw->factor.refactor_request = REFACTOR_FIRST;
    if (sw->status != 1) return 0;
    if (sw->stats.iterations > iters_before &&
        (!cold || sw->stats.iterations > 0.3 * m + 100) && sw->pricing.pricing_rule == 1 && !wide &&
        sw->pricing.exact_norm <= 0)
        sw->pricing.pricing_rule = 3;
    if (sw->model->basis != nullptr) basis_record_invalidate(env, sw->model->basis);
    if (!rowwise_matrix_valid(&sw->lp.rowwise)) rowwise_matrix_fill(&sw->lp.rowwise, sw, 1, wc);
    if (sw->pricing.pricing_rule >= 2)
        for (int32_t j = 0; j < n + m; j++) sw->pricing.ref_framework[j] = sw->basis.status[j] < 0 ? 1 : 0;
    work_counter_charge(wc, 4.0 * (n + m));
    return 0;
}

int dual_start_dispatch(Model *model, const int32_t *start_status, WorkCounter *wc,
                        SimplexRunOutcome *outcome, int *final_status) {
    if (model != nullptr && model->simplex != nullptr && model->simplex->extended != 0)
        return dual_start<long double>(model, start_status, wc, outcome, final_status);
    return dual_start<double>(model, start_status, wc, outcome, final_status);
}

template int dual_start<double>(Model *, const int32_t *, WorkCounter *, SimplexRunOutcome *,
                                int *);
template int dual_start<long double>(Model *, const int32_t *, WorkCounter *, SimplexRunOutcome *,
                                     int *);
