// Node re-solves in the kept simplex workspace: bound changes, node bases
// with their dual weights, the weights a node keeps, the load count, and
// the pieces of the continued solve that simplex_solve calls.
#include "simplex/node_resolve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/row_matrix.h"
#include "model/simplex_codes.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_install.h"
#include "simplex/basis_products.h"
#include "simplex/dual_pricing.h"
#include "simplex/simplex_work.h"

namespace {

// Weights above this mark a basis position whose weight is to be computed
// by the next run's first factorization.
constexpr double WEIGHT_MISSING = 1e100;

// The basis factor and the dual pricing record of the workspace's active
// build (the double or the extended one); the kept-workspace routines work
// on whichever build the workspace is in.
template <typename Real>
BasisFactorT<Real> *build_factor(const SimplexWork *w) {
    return simplex_arrays<Real>(const_cast<SimplexWork *>(w))->lu;
}
template <typename Real>
DualPricingT<Real> *build_pricing(const SimplexWork *w) {
    return simplex_arrays<Real>(const_cast<SimplexWork *>(w))->dual_pricing;
}
const int32_t *active_head(const SimplexWork *w) {
    if (w->extended != 0) return w->arrays_x.lu != nullptr ? w->arrays_x.lu->head : nullptr;
    return w->arrays_d.lu != nullptr ? w->arrays_d.lu->head : nullptr;
}

// The workspace of lp when it can continue a run: loaded for the LP data as
// they are now (dimensions, arrays and scaling), in either build, of a
// plain LP (no dual form, quadratic, piecewise-linear or crossover state),
// holding a basis and a factor after a finished run or a kept-workspace
// entry, and with no pending model update.  Null otherwise.
SimplexWork *continuable_workspace(const Model *lp) {
    if (lp == nullptr || lp->env == nullptr || lp->data == nullptr) return nullptr;
    SimplexWork *w = lp->simplex;
    if (w == nullptr || lp->dual_data != nullptr) return nullptr;
    const PendingUpdate *p = lp->pending;
    if (p != nullptr && (p->flags & PENDING_VALID)) return nullptr;
    if (lp->workspace_data != nullptr) return nullptr;
    const ModelData *d = lp->data;
    if (w->lp.num_rows != d->num_constrs || w->lp.num_cols != d->num_vars ||
        w->lp.col_start != d->matrix.col_beg || w->lp.values != d->matrix.coef ||
        w->lp.lb != d->lin.lb || w->lp.ub != d->lin.ub)
        return nullptr;
    const bool scaled = d->scaling.col_scale != nullptr && d->scaling.row_scale != nullptr;
    if (w->lp.col_scale != (scaled ? d->scaling.col_scale : nullptr) ||
        w->lp.row_scale != (scaled ? d->scaling.row_scale : nullptr))
        return nullptr;
    if (d->num_qnzs > 0 || d->pwl.aux_count > 0 || d->num_pwl_obj_vars > 0) return nullptr;
    if (w->qp_work != nullptr || w->pwl_work != nullptr) return nullptr;
    if (w->basis.status == nullptr || active_head(w) == nullptr) return nullptr;
    if (w->basis.crossover_state != 0 || w->basis.superbasic_count != 0 ||
        w->basis.parked_count != 0)
        return nullptr;
    if (w->status < 2 && w->basis.kept_continue == 0) return nullptr;
    return w;
}

// Whether the workspace's dual pricing weights describe its basis: a dual
// run that kept steepest-edge weights (rules 1 and 3), or weights installed
// since.
template <typename Real>
bool weights_meaningful_in(const SimplexWork *w) {
    const DualPricingT<Real> *dp = build_pricing<Real>(w);
    if (dp == nullptr || dp->weight == nullptr || dp->merit == nullptr) return false;
    if (w->pricing.weights_kept == 1) return true;
    return w->run.method_in_use == 1 &&
           (w->pricing.pricing_rule == 1 || w->pricing.pricing_rule == 3);
}

bool weights_meaningful(const SimplexWork *w) {
    return w->extended != 0 ? weights_meaningful_in<long double>(w)
                            : weights_meaningful_in<double>(w);
}

// The dual pricing record of the build with its arrays, made when missing;
// 0 or 10001.
template <typename Real>
int ensure_weights(SimplexWork *w) {
    if (build_pricing<Real>(w) == nullptr) KSM_TRY(dual_pricing_alloc(w));
    if (build_pricing<Real>(w)->weight == nullptr) KSM_TRY(dual_pricing_arrays_alloc<Real>(w));
    return 0;
}

bool column_negated(const ModelData *d, int32_t j) {
    return d->cols_flipped != 0 && d->lin.inf_flags != nullptr &&
           d->lin.inf_flags[j] == INF_FLAG_LOWER;
}

void reflect_bounds(ModelData *d, int32_t j) {
    const double lower = d->lin.lb[j];
    d->lin.lb[j] = -d->lin.ub[j];
    d->lin.ub[j] = -lower;
}

// Writes one user bound of column j (lower when `lower`) into the model
// data in stored form, as the model update stores it: scaled, and with the
// column kept negated exactly while only its lower bound is infinite.
// True when the change turns that negation on or off: the column's cost
// and entries are then negated in the data as well.
bool write_bound(ModelData *d, int32_t j, bool lower, double t, double inf) {
    double v = t;
    if (d->scaling.col_scale != nullptr && t < MODEL_INF_BOUND && t > -MODEL_INF_BOUND)
        v = t / d->scaling.col_scale[j];
    const bool was_negated = column_negated(d, j);
    if (was_negated) reflect_bounds(d, j);
    if (d->lin.inf_flags != nullptr) {
        const int flags = d->lin.inf_flags[j];
        const int infinite =
            lower ? (t <= -inf ? INF_FLAG_LOWER : 0) : (t >= inf ? INF_FLAG_UPPER : 0);
        const int other = flags & (lower ? INF_FLAG_UPPER : INF_FLAG_LOWER);
        d->lin.inf_flags[j] = static_cast<uint8_t>(other | infinite);
    }
    if (lower)
        d->lin.lb[j] = v;
    else
        d->lin.ub[j] = v;
    const bool negated = column_negated(d, j);
    if (negated) reflect_bounds(d, j);
    if (negated == was_negated) return false;
    d->cols_flipped = 1;
    d->lin.obj[j] = -d->lin.obj[j];
    const int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
    for (int64_t e = d->matrix.col_beg[j]; e < end; e++) d->matrix.coef[e] = -d->matrix.coef[e];
    return true;
}

// A column whose negation changed: a nonbasic status names the other
// stored side for the same user bound.
void mirror_status(SimplexWork *w, int32_t j) {
    int32_t &s = w->basis.status[j];
    if (s == NONBASIC_AT_LOWER)
        s = NONBASIC_AT_UPPER;
    else if (s == NONBASIC_AT_UPPER)
        s = NONBASIC_AT_LOWER;
    else if (s == NONBASIC_WIDE_LOWER)
        s = NONBASIC_WIDE_UPPER;
    else if (s == NONBASIC_WIDE_UPPER)
        s = NONBASIC_WIDE_LOWER;
}

// What a change of the model's bounds or basis leaves: the results of the
// last solve no longer describe the model, and the next solve continues.
void mark_changed(Model *lp, SimplexWork *w) {
    solution_info_reset(lp->env, lp->solution_info);
    solution_vectors_reset(lp->env, lp->solution_vectors);
    lp->fingerprint = 0;
    lp->status = 1;
    if (w->basis.kept_continue >= 0) w->basis.kept_continue = 1;
}

// Workspace status of a nonbasic VBasis/CBasis value of variable j.
int32_t nonbasic_status(const ModelData *d, int32_t n, int32_t j, int32_t s) {
    const bool negated = j < n && column_negated(d, j);
    if (s == -1) return negated ? NONBASIC_AT_UPPER : NONBASIC_AT_LOWER;
    if (s == -2) return negated ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
    return NONBASIC_FREE;
}

}  // namespace

int lp_kept_change_bounds(Model *lp, int32_t count, const int32_t *cols, const char *senses,
                          const double *values, WorkCounter *counter) {
    if (lp == nullptr) return ERR_NULL_ARGUMENT;
    if (count < 0) return ERR_INVALID_ARGUMENT;
    if (count > 0 && (cols == nullptr || senses == nullptr || values == nullptr))
        return ERR_NULL_ARGUMENT;
    SimplexWork *w = continuable_workspace(lp);
    if (w == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const double inf = w->lp.inf_bound;
    const int32_t n = w->lp.num_cols;
    // Every change is checked before the first is applied.
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = cols[k];
        const double v = values[k];
        if (j < 0 || j >= n || std::isnan(v)) return ERR_INVALID_ARGUMENT;
        const char c = senses[k];
        if (c != 'L' && c != 'U' && c != 'B') return ERR_INVALID_ARGUMENT;
        if ((c == 'L' || c == 'B') && v >= inf) return ERR_INVALID_ARGUMENT;
        if ((c == 'U' || c == 'B') && v <= -inf) return ERR_INVALID_ARGUMENT;
    }
    ModelData *d = lp->data;
    bool negation_changed = false;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = cols[k];
        bool flipped = false;
        if (senses[k] != 'U') flipped = write_bound(d, j, true, values[k], inf) != flipped;
        if (senses[k] != 'L') flipped = write_bound(d, j, false, values[k], inf) != flipped;
        if (flipped) {
            mirror_status(w, j);
            negation_changed = true;
        }
    }
    // The model's row-wise copy holds the entries of a column whose
    // negation changed.
    if (negation_changed) free_row_matrix(lp);
    // The statuses of the nonbasic columns follow their bounds, and the
    // basic values are computed afresh, when the next run starts.
    work_counter_charge(counter, 4.0 * count);
    mark_changed(lp, w);
    // A column whose negation changed has new matrix entries: the next
    // solve loads the workspace again (from its basis).
    if (negation_changed) w->basis.kept_continue = -1;
    return 0;
}

namespace {

template <typename Real>
int install_basis_in(Model *lp, SimplexWork *w, const int32_t *col_status,
                     const int32_t *row_status, const double *basic_weights,
                     WorkCounter *counter) {
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    int32_t basic = 0;
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t s = j < n ? col_status[j] : row_status[j - n];
        if (s < -3 || s > 0) return ERR_INVALID_ARGUMENT;
        if (s == 0) basic++;
    }
    if (basic != m) return ERR_INVALID_ARGUMENT;
    KSM_TRY(ensure_weights<Real>(w));
    DualPricingT<Real> *dp = build_pricing<Real>(w);

    // The basic variables take the positions in index order, the order in
    // which the weights come.
    const ModelData *d = lp->data;
    int32_t rank = 0;
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t s = j < n ? col_status[j] : row_status[j - n];
        w->basis.status[j] = s == 0 ? rank++ : nonbasic_status(d, n, j, s);
    }
    build_factor<Real>(w)->fresh = 0;
    w->basis.start_basis_intact = 0;
    // The dual norms kept with the last solution describe its basis.
    w->has_dual_norms = 0;
    for (int32_t k = 0; k < m; k++) {
        const double v = basic_weights != nullptr ? basic_weights[k] : WEIGHT_MISSING;
        dp->weight[k] = static_cast<Real>(v > 0.0 && v < WEIGHT_MISSING ? v : WEIGHT_MISSING);
    }
    w->pricing.weights_kept = 1;
    work_counter_charge(counter, 3.0 * (static_cast<double>(n) + m));
    mark_changed(lp, w);
    return 0;
}

}  // namespace

int lp_kept_install_basis(Model *lp, const int32_t *col_status, const int32_t *row_status,
                          const double *basic_weights, WorkCounter *counter) {
    if (lp == nullptr || col_status == nullptr || row_status == nullptr) return ERR_NULL_ARGUMENT;
    SimplexWork *w = continuable_workspace(lp);
    if (w == nullptr) return ERR_DATA_NOT_AVAILABLE;
    return w->extended != 0
               ? install_basis_in<long double>(lp, w, col_status, row_status, basic_weights,
                                               counter)
               : install_basis_in<double>(lp, w, col_status, row_status, basic_weights, counter);
}

int lp_kept_basic_weights(const Model *lp, double *out) {
    if (lp == nullptr || out == nullptr) return ERR_NULL_ARGUMENT;
    const SimplexWork *w = lp->simplex;
    if (w == nullptr || w->basis.status == nullptr || !weights_meaningful(w))
        return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    int32_t rank = 0;
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t s = w->basis.status[j];
        if (s < 0) continue;
        if (rank >= m || s >= m) return ERR_DATA_NOT_AVAILABLE;
        out[rank++] = w->extended != 0
                          ? static_cast<double>(w->arrays_x.dual_pricing->weight[s])
                          : w->arrays_d.dual_pricing->weight[s];
    }
    if (rank != m) return ERR_DATA_NOT_AVAILABLE;
    return 0;
}

int lp_kept_continue_after_bounds(Model *lp) {
    SimplexWork *w = continuable_workspace(lp);
    if (w == nullptr) return 0;
    // The update wrote the new bounds into the arrays the workspace reads
    // and moved the nonbasic statuses and the row-wise copy with them; the
    // basic values are computed afresh when the run starts.
    w->basis.kept_continue = 1;
    return 1;
}

namespace {

template <typename Real>
int refactor_in_index_order_in(SimplexWork *w, WorkCounter *counter, int *refactored) {
    BasisFactorT<Real> *f = build_factor<Real>(w);
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    if (m < 1 || f->mode != 0 || f->dim != m) return 0;
    int32_t basic = 0;
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t s = w->basis.status[j];
        if (s < 0) continue;
        if (s >= m) return 0;
        basic++;
    }
    if (basic != m) return 0;
    // The weights move from the positions of the last run to index order,
    // and the factorization below moves them on with the positions.
    DualPricingT<Real> *dp = build_pricing<Real>(w);
    if (dp != nullptr && dp->weight != nullptr && dp->merit != nullptr) {
        int32_t rank = 0;
        for (int32_t j = 0; j < n + m; j++)
            if (w->basis.status[j] >= 0) dp->merit[rank++] = dp->weight[w->basis.status[j]];
        std::swap(dp->weight, dp->merit);
    }
    int32_t rank = 0;
    for (int32_t j = 0; j < n + m; j++) {
        if (w->basis.status[j] < 0) continue;
        f->head[rank] = j;
        w->basis.status[j] = rank++;
    }
    // The installation factorizes only while the workspace reads as
    // running; the optimal status is put back.
    w->status = 1;
    w->factor.refactor_request = REFACTOR_LIMIT;
    w->basis.start_basis_intact = 0;
    w->basis.leave_pos = -1;
    w->basis.enter_var = -1;
    int rc = 0;
    int32_t outcome = BASIS_INSTALL_AGAIN;
    for (int t = 0; t < 8 && rc == 0 && outcome == BASIS_INSTALL_AGAIN; t++)
        rc = basis_install_dispatch(w, counter, &outcome);
    const bool done = rc == 0 && outcome == BASIS_INSTALL_DONE && w->status == 1;
    w->status = KSM_OPTIMAL;
    w->factor.refactor_request = done ? 0 : REFACTOR_FIRST;
    if (!done) w->basis.start_basis_intact = 0;
    *refactored = done ? 1 : 0;
    return rc == ERR_OUT_OF_MEMORY ? rc : 0;
}

}  // namespace

int lp_kept_refactor_in_index_order(Model *lp, WorkCounter *counter, int *refactored) {
    if (refactored != nullptr) *refactored = 0;
    if (lp == nullptr || refactored == nullptr) return ERR_NULL_ARGUMENT;
    SimplexWork *w = continuable_workspace(lp);
    if (w == nullptr || w->status != KSM_OPTIMAL) return 0;
    return w->extended != 0 ? refactor_in_index_order_in<long double>(w, counter, refactored)
                            : refactor_in_index_order_in<double>(w, counter, refactored);
}

int lp_kept_continues(const Model *lp) {
    const SimplexWork *w = continuable_workspace(lp);
    return w != nullptr && w->basis.kept_continue == 1 ? 1 : 0;
}

int64_t lp_kept_full_loads(const Model *lp) {
    if (lp == nullptr || lp->simplex == nullptr) return 0;
    return lp->simplex->stats.full_loads;
}

namespace {

template <typename Real>
int factor_fits_in(const SimplexWork *w) {
    const BasisFactorT<Real> *f = build_factor<Real>(w);
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    if (m < 1 || f == nullptr || f->head == nullptr || f->dim != m || f->updates != 0 ||
        f->eta_count != 0)
        return 0;
    int32_t basic = 0;
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t s = w->basis.status[j];
        if (s < 0) continue;
        if (s >= m || f->head[s] != j) return 0;
        basic++;
    }
    return basic == m ? 1 : 0;
}

}  // namespace

int kept_factor_fits(const SimplexWork *w) {
    if (w == nullptr || w->basis.status == nullptr) return 0;
    return w->extended != 0 ? factor_fits_in<long double>(w) : factor_fits_in<double>(w);
}

namespace {

template <typename Real>
int weights_prepare_in(SimplexWork *w) {
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    if (!weights_meaningful(w)) {
        // The last run left no steepest-edge weights of this basis (it
        // ended in the primal simplex): the first factorization computes
        // them all.
        KSM_TRY(ensure_weights<Real>(w));
        std::fill(build_pricing<Real>(w)->weight, build_pricing<Real>(w)->weight + m,
                  static_cast<Real>(WEIGHT_MISSING));
        w->pricing.weights_kept = 1;
        return 0;
    }
    if (w->factor.restored != 0) {
        w->pricing.weights_kept = 1;
        return 0;
    }
    // The run numbers the basic variables in index order: the weights move
    // from the positions of the last run to those.
    DualPricingT<Real> *dp = build_pricing<Real>(w);
    Real *to = dp->merit;
    int32_t rank = 0;
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t s = w->basis.status[j];
        if (s < 0) continue;
        // A basis without m basic variables starts cold.
        if (rank >= m || s >= m) return 0;
        to[rank++] = dp->weight[s];
    }
    if (rank != m) return 0;
    dp->merit = dp->weight;
    dp->weight = to;
    w->pricing.weights_kept = 1;
    return 0;
}

}  // namespace

int kept_weights_prepare(SimplexWork *w) {
    if (w == nullptr) return 0;
    // A restored factor the run keeps keeps its positions too.
    if (w->factor.restored != 0 && kept_factor_fits(w) == 0) w->factor.restored = 0;
    // Installed weights are in the positions of the installed basis.
    if (w->pricing.weights_kept == 1) return 0;
    return w->extended != 0 ? weights_prepare_in<long double>(w) : weights_prepare_in<double>(w);
}

int kept_weights_from_norms(SimplexWork *w, const int32_t *status, const double *norms) {
    if (w == nullptr || status == nullptr || norms == nullptr || w->extended != 0) return 0;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    int32_t basic = 0;
    for (int32_t j = 0; j < n + m; j++)
        if (status[j] >= 0) basic++;
    // A basis without m basic variables starts cold.
    if (basic != m) return 0;
    KSM_TRY(ensure_weights<double>(w));
    double *weight = w->arrays_d.dual_pricing->weight;
    // The basic variables take the positions in index order; a norm that is
    // not positive is left for the first factorization to compute.
    int32_t rank = 0;
    for (int32_t j = 0; j < n + m; j++) {
        if (status[j] < 0) continue;
        const double v = norms[j];
        weight[rank++] = v > 0.0 && v < WEIGHT_MISSING ? v : WEIGHT_MISSING;
    }
    w->pricing.weights_kept = 1;
    return 0;
}

void kept_weights_release(SimplexWork *w, int continued) {
    if (w == nullptr) return;
    // Weights a continued run took must not be taken again by a later run's
    // first factorization; a run that does not continue drops kept ones.
    if (w->pricing.weights_kept == 2) {
        w->pricing.weight_init = 0;
        w->pricing.weights_kept = 0;
    }
    if (!continued) {
        w->pricing.weights_kept = 0;
        w->factor.restored = 0;
    }
}

int kept_record_dual_norms(SimplexWork *w) {
    if (w == nullptr) return 0;
    w->has_dual_norms = 0;
    const DualPricingT<double> *dp = w->arrays_d.dual_pricing;
    if (w->extended != 0 || w->run.method_in_use != 1 || w->pricing.pricing_rule != 1 ||
        dp == nullptr || dp->weight == nullptr || w->basis.status == nullptr)
        return 0;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    if (w->dual_norms == nullptr) {
        w->dual_norms = static_cast<double *>(
            env_malloc(work_env(w), sizeof(double) * (static_cast<size_t>(n) + m + 1)));
        if (w->dual_norms == nullptr) return ERR_OUT_OF_MEMORY;
    }
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t s = w->basis.status[j];
        w->dual_norms[j] = s >= 0 && s < m ? dp->weight[s] : 0.0;
    }
    w->has_dual_norms = 2;
    return 0;
}
