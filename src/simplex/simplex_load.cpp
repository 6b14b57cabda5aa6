// Loading and refreshing the simplex workspace of a model: the pointers
// into the LP data, the parameter copies, the row-wise copy of the matrix,
// the work vectors of the active build, the starting slack basis and the
// basis factor; the check of inconsistent bounds and the work rate of a
// simplex run.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "model/model.h"
#include "model/model_scaling.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/sparse_transpose.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/dual_pricing.h"
#include "simplex/extended_real.h"
#include "simplex/precision_dispatch.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_load.h"
#include "simplex/sifting.h"
#include "simplex/simplex_work.h"

namespace {

// Allocates count elements (none when count <= 0); 0 or 10001.
template <typename T>
int load_alloc(Env *env, T **out, int64_t count, bool zero) {
    *out = nullptr;
    if (count <= 0) return 0;
    if (static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T)) return ERR_OUT_OF_MEMORY;
    void *p = zero ? env_calloc(env, static_cast<size_t>(count), sizeof(T))
                   : env_malloc(env, static_cast<size_t>(count) * sizeof(T));
    if (p == nullptr) return ERR_OUT_OF_MEMORY;
    *out = static_cast<T *>(p);
    return 0;
}

// A work vector with index and value buffers of cap entries (none when cap
// is not positive); 0 or 10001.
template <typename Real>
int vector_make(Env *env, SparseVectorT<Real> **out, int64_t cap) {
    *out = nullptr;
    auto *v = static_cast<SparseVectorT<Real> *>(env_calloc(env, 1, sizeof(SparseVectorT<Real>)));
    if (v == nullptr) return ERR_OUT_OF_MEMORY;
    *out = v;
    KSM_TRY(load_alloc(env, &v->idx, cap, false));
    KSM_TRY(load_alloc(env, &v->val, cap, true));
    return 0;
}

// The vectors of one build: dj, xb, scatter_work (every entry 1e-200 at
// rest), dense_b (zero at rest) and the four work vectors.
template <typename Real>
void build_vectors_free(SimplexWork *w) {
    Env *env = work_env(w);
    SimplexArrays<Real> *b = simplex_arrays<Real>(w);
    for (Real **array : {&b->dj, &b->xb, &b->scatter_work, &b->dense_b}) {
        env_free(env, *array);
        *array = nullptr;
    }
    for (SparseVectorT<Real> **v : {&b->ftran_col, &b->btran_row, &b->work_vec_a, &b->work_vec_b})
        sparse_vector_release(env, v);
}

template <typename Real>
int build_vectors_alloc(SimplexWork *w) {
    Env *env = work_env(w);
    const int64_t m = w->lp.num_rows;
    const int64_t nm = static_cast<int64_t>(w->lp.num_cols) + w->lp.num_rows;
    SimplexArrays<Real> *b = simplex_arrays<Real>(w);
    KSM_TRY(load_alloc(env, &b->dj, nm, true));
    KSM_TRY(load_alloc(env, &b->xb, m + 1, true));
    KSM_TRY(load_alloc(env, &b->scatter_work, nm, false));
    for (int64_t k = 0; k < nm; k++) b->scatter_work[k] = static_cast<Real>(1e-200);
    KSM_TRY(load_alloc(env, &b->dense_b, nm, true));
    for (SparseVectorT<Real> **v : {&b->ftran_col, &b->btran_row, &b->work_vec_a, &b->work_vec_b})
        KSM_TRY(vector_make(env, v, m >= 0 ? m + 1 : 0));
    return 0;
}

// Vectors both builds share (bytes, ints and the double scratch of the
// kernels); made once per workspace.
int shared_vectors_alloc(SimplexWork *w) {
    Env *env = work_env(w);
    const int64_t m = w->lp.num_rows;
    const int64_t nm = static_cast<int64_t>(w->lp.num_cols) + w->lp.num_rows;
    if (w->dense_a == nullptr) KSM_TRY(load_alloc(env, &w->dense_a, m, true));
    if (w->marks == nullptr) KSM_TRY(load_alloc(env, &w->marks, nm, true));
    if (w->pricing.row_state == nullptr) KSM_TRY(load_alloc(env, &w->pricing.row_state, m, true));
    if (w->pricing.ref_framework == nullptr)
        KSM_TRY(load_alloc(env, &w->pricing.ref_framework, nm, true));
    if (w->scratch_marks == nullptr)
        KSM_TRY(load_alloc(env, &w->scratch_marks, w->lp.num_cols, true));
    if (w->vec_table == nullptr) {
        KSM_TRY(load_alloc(env, &w->vec_table, SIMPLEX_VEC_TABLE_SLOTS, true));
        KSM_TRY(vector_make(env, &w->vec_table[0], nm + 1));
    }
    return 0;
}

// Initial status of a nonbasic structural column from its bounds.
int32_t status_from_bounds(double lb, double ub, double inf, double fix_tol) {
    const bool lo = lb > -inf;
    const bool up = ub < inf;
    if (lo && up && ub - lb <= fix_tol) return NONBASIC_WIDE_LOWER;
    if (lo) return NONBASIC_AT_LOWER;
    if (up) return NONBASIC_AT_UPPER;
    return NONBASIC_FREE;
}

// The full row-wise copy of the column-wise matrix (sparse transpose with
// base 0).
void build_rowwise_copy(SimplexWork *w) {
    sparse_transpose(w->lp.num_rows, w->lp.num_cols, w->lp.col_start, w->lp.col_len, w->lp.row_ind,
                     w->lp.values, w->lp.row_start, w->lp.row_len, w->lp.row_col, w->lp.row_val, 0,
                     nullptr);
}

// Matrix entries of the LP data (the sum of the column lengths).
int64_t data_nnz(const ModelData *d) {
    int64_t nnz = 0;
    for (int32_t j = 0; j < d->num_vars; j++) nnz += d->matrix.col_len[j];
    return nnz;
}

// Points the workspace into the LP data and writes the slack entries of
// the bounds and the objective.
void point_into_data(SimplexWork *w, ModelData *d) {
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    w->lp.borrows_lp_data = 1;
    w->lp.col_start = d->matrix.col_beg;
    w->lp.col_len = d->matrix.col_len;
    w->lp.row_ind = d->matrix.row_ind;
    w->lp.values = d->matrix.coef;
    w->lp.sense = d->lin.sense;
    w->lp.obj = d->lin.obj;
    w->lp.rhs = d->lin.rhs;
    w->lp.lb = d->lin.lb;
    w->lp.ub = d->lin.ub;
    w->lp.col_type = d->lin.vtype;
    w->lp.obj_con = d->lin.obj_con;
    w->lp.obj_sense = d->model_sense == -1 ? -1 : 1;
    // Scaled LP data carry both factor arrays; unscaled data none.
    const bool scaled = d->scaling.col_scale != nullptr && d->scaling.row_scale != nullptr;
    w->lp.col_scale = scaled ? d->scaling.col_scale : nullptr;
    w->lp.row_scale = scaled ? d->scaling.row_scale : nullptr;
    w->lp.obj_scale = scaled && d->scaling.obj_scale > 0.0 ? d->scaling.obj_scale : 1.0;
    // The slack of an inequality row whose side is infinite is free: the
    // row binds nothing, and its slack must never block a step at a value
    // near the side.
    for (int32_t i = 0; i < m; i++) {
        const bool free_row = d->lin.sense[i] != '=' && d->lin.rhs[i] >= w->lp.inf_bound;
        d->lin.lb[n + i] = free_row ? -w->lp.inf_bound : 0.0;
        d->lin.ub[n + i] = d->lin.sense[i] == '=' ? 0.0 : w->lp.inf_bound;
        d->lin.obj[n + i] = 0.0;
    }
}

// Objective statistics of the structural columns.
void objective_stats(SimplexWork *w) {
    w->lp.obj_nnz = 0;
    w->lp.obj_single = -1;
    w->lp.obj_min_abs = 1e100;
    int32_t last = -1;
    bool all_equal = true;
    for (int32_t j = 0; j < w->lp.num_cols; j++) {
        const double c = w->lp.obj[j];
        if (c == 0.0) {
            all_equal = false;
            continue;
        }
        if (last >= 0 && c != w->lp.obj[last]) all_equal = false;
        last = j;
        w->lp.obj_nnz++;
        if (std::fabs(c) < w->lp.obj_min_abs) w->lp.obj_min_abs = std::fabs(c);
    }
    if (w->lp.obj_nnz == 1)
        w->lp.obj_single = last;
    else if (w->lp.obj_nnz > 1 && all_equal && w->lp.obj_nnz == w->lp.num_cols)
        w->lp.obj_single = -2;
}

// Refactorization interval from KEST_PAR_LUINTERVAL or NumericFocus.
int32_t refactor_interval(const Env *env, int32_t m, int mode) {
    if (env->pv.KEST_PAR_LUINTERVAL != 0) return env->pv.KEST_PAR_LUINTERVAL;
    const int focus = env->pv.NumericFocus;
    double f = focus;
    if (mode == 2) f = focus != 0 ? f + 0.5 : 1.0;
    const double k = std::floor(std::pow(static_cast<double>(m > 0 ? m : 0), 0.7 - 0.1 * f));
    if (k < 20.0) return 20;
    if (focus == 1) return static_cast<int32_t>(k < 1000.0 ? k : 1000.0);
    if (focus >= 2) return static_cast<int32_t>(k < 100.0 ? k : 100.0);
    return k > 2e9 ? 2000000000 : static_cast<int32_t>(k);
}

// The parameter copies every load rewrites.
void copy_parameters(SimplexWork *w, Model *model, int mode, const SimplexLoadSettings *settings) {
    const Env *env = model->env;
    const auto &pv = env->pv;
    w->run.display_interval = pv.DisplayInterval;
    w->run.iteration_budget = settings != nullptr ? settings->iteration_limit : pv.IterationLimit;
    w->run.iteration_limit = w->run.iteration_budget;
    w->run.output_flag = pv.OutputFlag;
    w->run.root_relax_sense = env->context.root_relaxation_sense;
    w->run.sdisp_interval = pv.KEST_PAR_SDISPINTERVAL;
    w->factor.simplex_allocs = pv.KEST_PAR_SIMPLEXALLOCS;
    w->basis.warm_basis = settings != nullptr && settings->warm_basis != SIMPLEX_LOAD_FROM_PARAM
                              ? settings->warm_basis
                              : pv.KEST_PAR_WARMBASIS;
    w->run.perturb_value = pv.PerturbValue;
    w->run.perturb_scaled = pv.PerturbValue;
    w->run.primdual_switch = pv.KEST_PAR_PRIMDUALSWITCH;
    w->run.perturb_countdown = pv.KEST_PAR_PRIMDUALSWITCH == -1 ? 1 : 1000;
    w->run.perturb_iter = pv.PerturbValue == 0.0 ? -1 : pv.KEST_PAR_PERTURBITER;
    w->lp.inf_bound = pv.KEST_PAR_INFBOUND;
    w->run.feas_tol = pv.FeasibilityTol;
    w->run.opt_tol = pv.OptimalityTol;
    w->run.user_feas_tol = pv.FeasibilityTol;
    w->run.user_opt_tol = pv.OptimalityTol;
    w->factor.markowitz_tol = pv.MarkowitzTol;
    w->ratio.pivot_tol = pv.KEST_PAR_PIVOTTOL;
    w->run.big_tol = pv.KEST_PAR_BIGTOL;
    w->run.zero_tol = pv.KEST_PAR_ZERO;
    w->run.fix_tol = pv.KEST_PAR_FIXTOL < 0 ? 0.0
                 : (pv.KEST_PAR_FIXTOL < pv.FeasibilityTol ? pv.KEST_PAR_FIXTOL
                                                           : pv.FeasibilityTol);
    w->run.cutoff = model->dual_data != nullptr ? 1e100 : pv.Cutoff;
    w->run.cutoff_bound = w->run.cutoff;
    w->run.pricing = pv.SimplexPricing;
    w->pricing.exact_norm = pv.KEST_PAR_EXACTNORM;
    if (!((mode == 1 || mode == -1) && (pv.SimplexPricing == -1 || pv.SimplexPricing == 1) &&
          model->dual_data == nullptr))
        w->pricing.exact_norm = 0;
    w->pricing.keep_norms = 0;
    w->factor.endfac = pv.KEST_PAR_SIMPLEXENDFAC;
    w->ratio.nondegen_flip = pv.KEST_PAR_NONDEGENFLIP;
    w->ratio.pw_ratio = pv.KEST_PAR_SIMPLEXPWRATIO;
    w->factor.lu2x2 = pv.KEST_PAR_LU2X2BLOCK == 1 ? 2000000000 : (pv.KEST_PAR_LU2X2BLOCK == 0 ? -1 : 0);
}

// The run state every load resets.
void reset_run_state(SimplexWork *w) {
    w->run.objective_eps = 1e-13;
    w->run.obj_bound = -1e100;
    w->run.objective = 0.0;
    w->run.objective_tracked = 0;
    w->run.objective_drift = 0.0;
    w->pricing.primal_infeas_sum = 0.0;
    w->pricing.dual_infeas_sum = 0.0;
    w->stats.iterations = 0.0;
    w->status = 1;
    w->lp.bad_bound_var = -1;
    w->lp.bounds_unchecked = 1;
    w->run.overflow_restarts = 0;
    w->run.last_log_iter = -1.0;
    w->run.sdisp_iterations = 0.0;
    w->run.sdisp_last = 0.0;
}

// Reduced-cost fixing for this run: on when the caller lent the workspace
// the column types of a MIP search (run.rc_col_type, for one solve),
// KEST_PAR_RCFIX is above 1 and a cutoff is set.  The per-column objective
// records start at -1e100 on every load, so nothing recorded for an earlier
// LP (another node's bounds) is taken for this one.  Without memory for
// the records the run goes without fixing.
void setup_rc_fixing(SimplexWork *w, Model *model) {
    Env *env = model->env;
    w->run.rc_fixing = 0;
    w->run.rc_fixed_count = 0;
    const int32_t n = w->lp.num_cols;
    if (w->run.rc_col_type == nullptr || env->pv.KEST_PAR_RCFIX <= 1 ||
        model->dual_data != nullptr || w->run.cutoff_bound >= 1e100 || n <= 0)
        return;
    if (w->run.rc_bound_up == nullptr || w->run.rc_bound_down == nullptr) {
        env_free(env, w->run.rc_bound_up);
        env_free(env, w->run.rc_bound_down);
        w->run.rc_bound_up = w->run.rc_bound_down = nullptr;
        if (load_alloc(env, &w->run.rc_bound_up, n, false) != 0 ||
            load_alloc(env, &w->run.rc_bound_down, n, false) != 0) {
            env_free(env, w->run.rc_bound_up);
            env_free(env, w->run.rc_bound_down);
            w->run.rc_bound_up = w->run.rc_bound_down = nullptr;
            return;
        }
    }
    for (int32_t j = 0; j < n; j++) w->run.rc_bound_up[j] = w->run.rc_bound_down[j] = -1e100;
    w->run.rc_fixing = env->pv.KEST_PAR_RCFIX;
}

// Installs the all-slack basis: slack of row i basic at position i,
// structural columns nonbasic by their bounds.
void install_slack_basis(SimplexWork *w) {
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    for (int32_t j = 0; j < n; j++)
        w->basis.status[j] =
            status_from_bounds(w->lp.lb[j], w->lp.ub[j], w->lp.inf_bound, w->run.fix_tol);
    for (int32_t i = 0; i < m; i++) w->basis.status[n + i] = i;
    if (w->arrays_d.lu != nullptr && w->arrays_d.lu->head != nullptr)
        for (int32_t i = 0; i < m; i++) w->arrays_d.lu->head[i] = n + i;
    if (w->arrays_x.lu != nullptr && w->arrays_x.lu->head != nullptr)
        for (int32_t i = 0; i < m; i++) w->arrays_x.lu->head[i] = n + i;
}

// Records the build of the model's workspace; with `log`, a change from
// the build of its previous workspace logs "Switch to quad precision" or
// "Switch to double precision".
void note_build(Model *model, int extended, bool log) {
    const int32_t build = extended ? 2 : 1;
    if (log && model->run.simplex_build != 0 && model->run.simplex_build != build)
        log_printf(model->env,
                   extended ? "Switch to quad precision\n" : "Switch to double precision\n");
    model->run.simplex_build = build;
}

// Puts the workspace into the build `extended` names: that build's work
// vectors, no pricing record (the next run makes its build's), and a new
// factor of that build whose heading follows the basis statuses; the
// other build's records are freed.  0 or 10001 (the workspace then stays
// half switched, for its owner to free).
int switch_build(SimplexWork *w, int extended) {
    w->extended = extended;
    KSM_TRY(extended ? simplex_alloc_vectors_ext(w) : simplex_alloc_vectors(w));
    dual_pricing_free(w);
    factor_free(w);
    KSM_TRY(factor_create_dispatch(w));
    int32_t *head = simplex_basis_header(w);
    const int32_t n = w->lp.num_cols, m = w->lp.num_rows;
    if (head != nullptr)
        for (int32_t j = 0; j < n + m; j++)
            if (w->basis.status[j] >= 0 && w->basis.status[j] < m) head[w->basis.status[j]] = j;
    if (w->arrays_d.lu != nullptr) w->arrays_d.lu->fresh = 0;
    if (w->arrays_x.lu != nullptr) w->arrays_x.lu->fresh = 0;
    w->factor.refactor_request = REFACTOR_FIRST;
    rowwise_matrix_invalidate(&w->lp.rowwise);
    return 0;
}

// Creates the workspace of a model whose LP data is d.
int create_workspace(Model *model, ModelData *d, int mode, const SimplexLoadSettings *settings,
                     SimplexWork **out) {
    Env *env = model->env;
    *out = nullptr;
    if (env->pv.Quad == 1 && !simplex_extended_available())
        return simplex_extended_unavailable(model);
    auto *w = static_cast<SimplexWork *>(env_calloc(env, 1, sizeof(SimplexWork)));
    if (w == nullptr) return ERR_OUT_OF_MEMORY;
    w->model = model;
    w->lp.num_rows = d->num_constrs;
    w->lp.num_cols = d->num_vars;
    w->lp.orig_rows = w->lp.num_rows;
    w->infeasible_var = -1;
    w->infeasible_row = -1;
    w->unbounded_var = -1;
    w->extended = env->pv.Quad == 1 ? 1 : 0;
    w->factor.refactor_request = REFACTOR_FIRST;
    w->basis.crossover_state = 0;
    w->basis.leave_pos = -3;
    w->basis.enter_var = -1;
    w->basis.leave_var = -1;
    w->ratio.rejected_best = -1;
    w->run.cycle_var = -1;
    w->basis.int_basis = env->pv.KEST_PAR_INTBASIS > 0 ? env->pv.KEST_PAR_INTBASIS : 0;
    w->basis.stmp_fixes = env->pv.KEST_PAR_STMPFIXES;
    w->factor.refactor_min_updates =
        static_cast<int32_t>(std::floor(std::pow(static_cast<double>(w->lp.num_rows), 0.45)));
    copy_parameters(w, model, mode, settings);
    w->factor.lu_update_limit = refactor_interval(env, w->lp.num_rows, mode);
    point_into_data(w, d);
    w->lp.nnz = data_nnz(d);
    objective_stats(w);

    const int64_t n = w->lp.num_cols;
    const int64_t m = w->lp.num_rows;
    int rc = 0;
    KSM_TRY_GOTO(load_alloc(env, &w->basis.status, n + m, true));
    KSM_TRY_GOTO(load_alloc(env, &w->basis.saved_status, n + m, true));
    KSM_TRY_GOTO(load_alloc(env, &w->basis.parked_list, w->basis.stmp_fixes, true));
    KSM_TRY_GOTO(load_alloc(env, &w->lp.row_start, m + 1, true));
    KSM_TRY_GOTO(load_alloc(env, &w->lp.row_len, m, true));
    KSM_TRY_GOTO(load_alloc(env, &w->lp.row_col, w->lp.nnz, false));
    KSM_TRY_GOTO(load_alloc(env, &w->lp.row_val, w->lp.nnz, false));
    KSM_TRY_GOTO(shared_vectors_alloc(w));
    KSM_TRY_GOTO(w->extended ? simplex_alloc_vectors_ext(w) : simplex_alloc_vectors(w));
    build_rowwise_copy(w);
    KSM_TRY_GOTO(factor_create_dispatch(w));
    install_slack_basis(w);
    *out = w;
    return 0;

cleanup:
    simplex_work_free(&w);
    return rc;
}

}  // namespace

void sparse_vector_release(Env *env, SparseVectorT<double> **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, (*handle)->idx);
    env_free(env, (*handle)->val);
    env_free(env, *handle);
    *handle = nullptr;
}

void sparse_vector_release(Env *env, SparseVectorT<long double> **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, (*handle)->idx);
    env_free(env, (*handle)->val);
    env_free(env, *handle);
    *handle = nullptr;
}

void simplex_build_vectors_free(SimplexWork *work) {
    if (work == nullptr) return;
    build_vectors_free<double>(work);
    build_vectors_free<long double>(work);
}

int simplex_alloc_vectors(SimplexWork *work) {
    build_vectors_free<long double>(work);
    build_vectors_free<double>(work);
    return build_vectors_alloc<double>(work);
}

int simplex_alloc_vectors_ext(SimplexWork *work) {
    build_vectors_free<double>(work);
    build_vectors_free<long double>(work);
    return build_vectors_alloc<long double>(work);
}

int simplex_work_load(Model *model, int mode, WorkCounter *counter) {
    return simplex_work_load_with(model, mode, nullptr, counter);
}

int simplex_work_load_with(Model *model, int mode, const SimplexLoadSettings *settings,
                           WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    ModelData *d = model_lp_data(model);
    if (d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    SimplexWork *w = model->simplex;

    // The simplex works on the scaled LP data; data unscaled since the
    // last load (a writer showing user values) get the same factors back.
    if (model->workspace_data == nullptr &&
        (d->scaling.col_scale == nullptr || d->scaling.row_scale == nullptr)) {
        work_counter_charge(counter, 2.0 * static_cast<double>(data_nnz(d)));
        // Data with piecewise-linear points stay unscaled: the model update
        // rebuilds their pieces from the user's points and bounds.
        KSM_TRY(model_scale(model, d->num_pwl_obj_vars > 0 ? 0 : env->pv.ScaleFlag));
    }

    const int64_t prior_loads = w != nullptr ? w->stats.full_loads : 0;
    // A workspace built for other LP data (dimensions or arrays changed
    // since) cannot be refreshed: start over.
    if (w != nullptr && (w->lp.num_rows != d->num_constrs || w->lp.num_cols != d->num_vars ||
                         w->lp.col_start != d->matrix.col_beg || w->lp.values != d->matrix.coef ||
                         w->lp.lb != d->lin.lb || w->lp.nnz != data_nnz(d)))
        simplex_work_free(&model->simplex);
    w = model->simplex;

    // The build asked for by Quad, applied to an existing workspace before
    // anything else.  A failed switch leaves the workspace to its owner.
    if (w != nullptr && env->pv.Quad == 1 && w->extended == 0) {
        if (!simplex_extended_available()) return simplex_extended_unavailable(model);
        KSM_TRY(switch_build(w, 1));
    } else if (w != nullptr && env->pv.Quad == 0 && w->extended != 0) {
        KSM_TRY(switch_build(w, 0));
    }

    if (w == nullptr) {
        KSM_TRY(create_workspace(model, d, mode, settings, &w));
        model->simplex = w;
        w->run.last_log_time = 0.0;
        w->stats.prior_iterations = 0.0;
        w->stats.full_loads = prior_loads + 1;
    } else {
        copy_parameters(w, model, mode, settings);
        point_into_data(w, d);
        // The values of the matrix and the costs may have changed in place.
        objective_stats(w);
        build_rowwise_copy(w);
        rowwise_matrix_invalidate(&w->lp.rowwise);
        w->run.last_log_time = -1.0;
        w->stats.prior_iterations = 0.0;
        w->stats.full_loads++;
    }
    // The model's solves change build with Quad: the switched workspace,
    // or a new one after a workspace of the other build, logs it.
    note_build(model, w->extended, true);
    w->run.mode = mode;
    w->lp.feasibility_only = d->lp_kind == 2 ? 1 : 0;
    // Whether the dual simplex may hand this LP to sifting (simplex/sifting.h).
    w->run.sifting_choice = sifting_choice_for_shape(
        env->pv.Sifting, w->lp.num_rows, w->lp.num_cols,
        model->dual_data != nullptr || d->num_qnzs > 0 || d->num_pwl_obj_vars > 0);
    reset_run_state(w);
    setup_rc_fixing(w, model);
    work_counter_charge(counter, 50.0);
    simplex_check_bad_bounds(model);  // may decide the status (3 or 5) at once
    work_counter_charge(counter, 3.0 * (static_cast<double>(w->lp.num_cols) + w->lp.num_rows));
    return 0;
}

int simplex_work_continue(Model *model, int mode, const SimplexLoadSettings *settings,
                          WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    SimplexWork *w = model->simplex;
    if (w == nullptr) return ERR_DATA_NOT_AVAILABLE;
    copy_parameters(w, model, mode, settings);
    w->run.last_log_time = -1.0;
    w->stats.prior_iterations = 0.0;
    w->run.mode = mode;
    // A continued run starts from the basis in hand: never from sifting.
    w->run.sifting_choice = 0;
    reset_run_state(w);
    setup_rc_fixing(w, model);
    work_counter_charge(counter, 50.0);
    simplex_check_bad_bounds(model);  // may decide the status (3 or 5) at once
    work_counter_charge(counter, 3.0 * (static_cast<double>(w->lp.num_cols) + w->lp.num_rows));
    return 0;
}

// simplex_check_bad_bounds lives with the other run preparations in
// simplex_starts.cpp.

double simplex_work_rate(Env *env, Model *model, const SimplexWork *work) {
    if (work != nullptr)
        return work_kind_factor(env, work->extended ? WORK_KIND_SIMPLEX_EXT : WORK_KIND_SIMPLEX,
                                work->lp.num_cols, work->lp.num_rows, work->lp.nnz);
    const ModelData *d = model != nullptr ? model_lp_data(model) : nullptr;
    const int kind = env->pv.Quad == 1 ? WORK_KIND_SIMPLEX_EXT : WORK_KIND_SIMPLEX;
    if (d == nullptr) return work_kind_factor(env, kind, 0, 0, 0);
    return work_kind_factor(env, kind, d->num_vars, d->num_constrs, d->num_nzs);
}

void simplex_restart_slack_basis(SimplexWork *work) {
    if (work == nullptr) return;
    install_slack_basis(work);
    factor_mark_slack_basis(work);
    work->factor.refactor_request = REFACTOR_FIRST;
    rowwise_matrix_invalidate(&work->lp.rowwise);
}

int simplex_return_to_double(Model *model) {
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    if (w == nullptr || w->extended == 0 || model->env->pv.Quad != -1) return 0;
    // The solution values belong to the build left behind; the next run
    // computes them anew from the basis on a new double factor.
    w->flags = static_cast<uint8_t>(w->flags & ~6u);
    KSM_TRY(switch_build(w, 0));
    note_build(model, 0, false);
    w->status = 1;
    return 0;
}

int switch_to_extended(SimplexWork *work, WorkCounter *counter) {
    if (work == nullptr || work->model == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = work->model->env;
    if (!simplex_extended_available()) return simplex_extended_unavailable(work->model);
    // The start values of the run's basic variables (a given start's
    // reduced costs) go over to the new build.
    const int32_t count = work->basis.start_basic_list != nullptr ? work->basis.start_basic_count : 0;
    double *start = nullptr;
    if (count > 0 && work->arrays_d.dj != nullptr) {
        start = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(count)));
        if (start == nullptr) return ERR_OUT_OF_MEMORY;
        for (int32_t k = 0; k < count; k++)
            start[k] = work->arrays_d.dj[work->basis.start_basic_list[k]];
    }
    work->flags = static_cast<uint8_t>(work->flags & ~6u);
    log_printf(env, "Warning: switch to quad precision\n");
    const int rc = switch_build(work, 1);
    if (rc != 0) {
        env_free(env, start);
        return rc;
    }
    note_build(work->model, 1, false);
    work->status = 1;
    double saved_factor = WORK_NOTHING_SAVED;
    int saved_kind = -1;
    if (counter != nullptr)
        work_counter_set_kind_factor(counter, WORK_KIND_SIMPLEX_EXT,
                                     simplex_work_rate(env, work->model, work), &saved_kind,
                                     &saved_factor);
    if (start != nullptr && work->arrays_x.dj != nullptr)
        for (int32_t k = 0; k < count; k++)
            work->arrays_x.dj[work->basis.start_basic_list[k]] = start[k];
    env_free(env, start);
    return 0;
}

