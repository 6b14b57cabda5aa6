// Fractional basis tracking of the primal simplex.
//
// The primal keeps its basic values relative to the lower bound (when the
// bound is finite) and in the scaled space; a column's value is recovered
// as (xb + lb) times its column scale before the integrality test.
//
// One body serves both builds: the basic values (and their scaled
// products) are read in the arithmetic of the workspace's build, the
// floor, the tolerance and the counts are double or integer.  Each entry
// reads the build of the workspace once and runs that build's body.
#include "simplex/fractional_basis.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/basis_status.h"
#include "simplex/extended_real.h"
#include "simplex/lp_access.h"
#include "simplex/lp_analysis.h"
#include "simplex/primal_pricing.h"
#include "simplex/simplex_work.h"

namespace {

// Integrality tolerance of a basic value.
constexpr double INTBASIS_TOL = 1e-5;
// Modes: 2 counts, 3 also keeps the best basis, 4 also stops.
constexpr int INTBASIS_MODE_COUNT = 2;
constexpr int INTBASIS_MODE_KEEP = 3;
constexpr int INTBASIS_MODE_STOP = 4;

// The build of the workspace matches Real and its values and factor exist.
template <typename Real>
bool tracking_active(const SimplexWork *w) {
    constexpr bool extended_build = !std::is_same_v<Real, double>;
    if (w == nullptr || w->basis.int_basis < INTBASIS_MODE_COUNT || w->lp.col_type == nullptr ||
        (w->extended != 0) != extended_build)
        return false;
    const SimplexArrays<Real> *a = simplex_arrays<Real>(w);
    return a->xb != nullptr && a->lu != nullptr && a->lu->head != nullptr;
}

// Sets up the run fields once per workspace.
int tracking_ready(SimplexWork *w) {
    if (w->basis.intbasis_ready) return 0;
    if (w->basis.int_basis >= INTBASIS_MODE_KEEP && w->basis.int_basis_marks == nullptr) {
        Env *env = w->model != nullptr ? w->model->env : nullptr;
        const int64_t len = static_cast<int64_t>(w->lp.num_cols) + w->lp.num_rows;
        w->basis.int_basis_marks = static_cast<int32_t *>(
            env_calloc(env, static_cast<size_t>(len > 0 ? len : 1), sizeof(int32_t)));
        if (w->basis.int_basis_marks == nullptr) return ERR_OUT_OF_MEMORY;
    }
    w->basis.intbasis_frac = -1;
    w->basis.intbasis_best = w->lp.num_cols + 1;
    w->basis.intbasis_best_iter = -1.0;
    w->basis.intbasis_before = -1;
    w->basis.intbasis_ready = 1;
    return 0;
}

// 1 when variable v with basic value x (relative to its lower bound) is an
// integer column at a fractional value.
template <typename Real>
int fractional(const SimplexWork *w, int32_t v, Real x) {
    if (v < 0 || v >= w->lp.num_cols || w->lp.col_type[v] == 'C') return 0;
    const double lb = w->lp.lb[v];
    Real value = lb > -w->lp.inf_bound ? x + static_cast<Real>(lb) : x;
    if (w->lp.col_scale != nullptr) value *= static_cast<Real>(w->lp.col_scale[v]);
    const Real tol = static_cast<Real>(INTBASIS_TOL);
    return value - std::floor(value + tol) > tol ? 1 : 0;
}

// The fractional basic columns at the positions of the entering column's
// FTRAN result other than skip.
template <typename Real>
int count_column_positions(const SimplexWork *w, int32_t skip) {
    const SimplexArrays<Real> *a = simplex_arrays<Real>(w);
    const SparseVectorT<Real> *col = a->ftran_col;
    if (col == nullptr) return 0;
    const int32_t *head = a->lu->head;
    int total = 0;
    if (col->count >= 0) {
        for (int32_t e = 0; e < col->count; e++) {
            const int32_t i = col->idx[e];
            if (i != skip && col->val[e] != 0) total += fractional<Real>(w, head[i], a->xb[i]);
        }
    } else {
        const Real tol = static_cast<Real>(w->run.zero_tol);
        for (int32_t i = 0; i < w->lp.num_rows; i++)
            if (i != skip && std::fabs(col->val[i]) > tol)
                total += fractional<Real>(w, head[i], a->xb[i]);
    }
    return total;
}

// User-space value of column j of the current point: the bound of a
// nonbasic column, the basic value (relative to a finite lower bound) of a
// basic one, unscaled and with a negated column's sign undone.
template <typename Real>
double column_value(const SimplexWork *w, const AnalysisMap &u, int32_t j) {
    const int32_t st = w->basis.status[j];
    const double lb = w->lp.lb[j];
    const double inf = w->lp.inf_bound;
    Real v;
    if (st >= 0) {
        v = simplex_arrays<Real>(w)->xb[st];
        if (lb > -inf) v += static_cast<Real>(lb);
    } else {
        v = static_cast<Real>(nonbasic_value(st, lb, w->lp.ub[j], inf));
    }
    return static_cast<double>(v * static_cast<Real>(u.col(j) * u.nu(j)));
}

// Keeps the current point, which is integral, as the newest of the list.
// The array is filled before the node is linked, so that every node holds
// its point; 0 or 10001.
template <typename Real>
int keep_integral_point(SimplexWork *w) {
    Env *env = w->model != nullptr ? w->model->env : nullptr;
    const int32_t n = w->lp.num_cols;
    const size_t len = static_cast<size_t>(n > 0 ? n : 1);
    double *x = static_cast<double *>(env_malloc(env, sizeof(double) * len));
    if (x == nullptr) return ERR_OUT_OF_MEMORY;
    auto *node = static_cast<IntSolutionNode *>(env_malloc(env, sizeof(IntSolutionNode)));
    if (node == nullptr) {
        env_free(env, x);
        return ERR_OUT_OF_MEMORY;
    }
    // A workspace without LP data behind it has no negated columns.
    const ModelData *d = w->model != nullptr ? model_lp_data(w->model) : nullptr;
    AnalysisMap u{};
    if (d != nullptr)
        u = analysis_map_of(w, d);
    else
        u.col_scale = w->lp.col_scale;
    for (int32_t j = 0; j < n; j++) x[j] = column_value<Real>(w, u, j);
    node->x = x;
    node->next = w->basis.int_solutions;
    w->basis.int_solutions = node;
    return 0;
}

// Best basis and stop request after a new count; full: the count came from
// intbasis_count_all.
template <typename Real>
int bookkeeping(SimplexWork *w, bool full) {
    const int32_t f = w->basis.intbasis_frac;
    if (f == 0) KSM_TRY(keep_integral_point<Real>(w));
    const double iter = w->stats.iterations;
    if (w->basis.int_basis >= INTBASIS_MODE_KEEP && f < w->basis.intbasis_best) {
        w->basis.intbasis_best = f;
        w->basis.intbasis_best_iter = iter;
        const int rc =
            simplex_live_basis(w, w->basis.int_basis_marks, w->basis.int_basis_marks + w->lp.num_cols);
        // Without live statuses there is no basis to keep: the best count
        // is forgotten rather than failing the run.
        if (rc == ERR_DATA_NOT_AVAILABLE) {
            w->basis.intbasis_best = w->lp.num_cols + 1;
            w->basis.intbasis_best_iter = -1.0;
        } else if (rc != 0) {
            return rc;
        }
    }
    if (w->basis.int_basis == INTBASIS_MODE_STOP) {
        const double margin = full
                                  ? 10.0 + 5.0 * std::pow(static_cast<double>(w->lp.num_rows), 0.45)
                                  : static_cast<double>(w->lp.num_rows / 5 + 10);
        const bool stalled = w->basis.intbasis_best < f && iter - w->basis.intbasis_best_iter > margin;
        if (f == 0 || w->factor.numeric_trouble != 0 || stalled)
            w->status = SIMPLEX_STATUS_INTBASIS_STOP;
    }
    return 0;
}

template <typename Real>
int count_all_body(SimplexWork *work) {
    if (!tracking_active<Real>(work)) return 0;
    KSM_TRY(tracking_ready(work));
    const SimplexArrays<Real> *a = simplex_arrays<Real>(work);
    int32_t total = 0;
    for (int32_t k = 0; k < work->lp.num_rows; k++)
        total += fractional<Real>(work, a->lu->head[k], a->xb[k]);
    work->basis.intbasis_frac = total;
    return bookkeeping<Real>(work, true);
}

template <typename Real>
int count_changed_body(const SimplexWork *work) {
    if (!tracking_active<Real>(work)) return 0;
    const int32_t r = work->basis.leave_pos;
    int total = 0;
    if (r >= 0 && r < work->lp.num_rows)
        total += fractional<Real>(work, work->basis.leave_var, simplex_arrays<Real>(work)->xb[r]);
    return total + count_column_positions<Real>(work, r);
}

template <typename Real>
int update_body(SimplexWork *work, int before) {
    if (!tracking_active<Real>(work)) return 0;
    KSM_TRY(tracking_ready(work));
    const SimplexArrays<Real> *a = simplex_arrays<Real>(work);
    const int32_t r = work->basis.leave_pos;
    int after = 0;
    if (r >= 0 && r < work->lp.num_rows) after += fractional<Real>(work, a->lu->head[r], a->xb[r]);
    after += count_column_positions<Real>(work, r);
    work->basis.intbasis_frac += after - before;
    if (work->basis.intbasis_frac < 0) work->basis.intbasis_frac = 0;
    return bookkeeping<Real>(work, false);
}

template <typename Real>
void before_pivot_body(SimplexWork *work) {
    if (!tracking_active<Real>(work) || !work->basis.intbasis_ready) return;
    const PrimalPricing *pp = work->pricing.primal_pricing;
    if (pp != nullptr && pp->infeas_count == 0 && work->basis.intbasis_frac >= 0 &&
        pp->pricing_stage == 2) {
        work->basis.intbasis_before = count_changed_body<Real>(work);
    } else {
        work->basis.intbasis_frac = -1;
        work->basis.intbasis_before = -1;
    }
}

template <typename Real>
int after_values_body(SimplexWork *work) {
    if (!tracking_active<Real>(work)) return 0;
    const PrimalPricing *pp = work->pricing.primal_pricing;
    if (pp == nullptr) return 0;
    KSM_TRY(tracking_ready(work));
    const int before = work->basis.intbasis_before;
    work->basis.intbasis_before = -1;
    if (pp->infeas_count > 0) {
        work->basis.intbasis_frac = -1;
        return 0;
    }
    // After a refactorization the values were recomputed in full: count all.
    if (work->basis.intbasis_frac >= 0 && before >= 0 && pp->iters_since_factor > 0)
        return update_body<Real>(work, before);
    return count_all_body<Real>(work);
}

bool extended_work(const SimplexWork *work) { return work != nullptr && work->extended != 0; }

}  // namespace

int intbasis_count_all(SimplexWork *work) {
    return extended_work(work) ? count_all_body<long double>(work) : count_all_body<double>(work);
}

int intbasis_count_changed(const SimplexWork *work) {
    return extended_work(work) ? count_changed_body<long double>(work)
                               : count_changed_body<double>(work);
}

int intbasis_update(SimplexWork *work, int before) {
    return extended_work(work) ? update_body<long double>(work, before)
                               : update_body<double>(work, before);
}

void intbasis_before_pivot(SimplexWork *work) {
    if (extended_work(work))
        before_pivot_body<long double>(work);
    else
        before_pivot_body<double>(work);
}

int intbasis_after_values(SimplexWork *work) {
    return extended_work(work) ? after_values_body<long double>(work)
                               : after_values_body<double>(work);
}

int simplex_saved_basis_get(Model *model, int32_t *count, int32_t *vbasis, int32_t *cbasis) {
    if (model == nullptr || model->data == nullptr) return 1;
    const SimplexWork *w = model->simplex;
    if (w == nullptr || w->basis.int_basis < INTBASIS_MODE_KEEP || !w->basis.intbasis_ready ||
        w->basis.int_basis_marks == nullptr)
        return 1;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    // The marks are in the workspace's shape; a workspace of a reduced or
    // extended form cannot hand them to the model.
    if (n != model->data->num_vars || m != model->data->num_constrs) return 1;
    const int32_t best = w->basis.intbasis_best;
    if (best < 0 || best > n) return 1;
    if (count != nullptr) *count = best;
    if (vbasis != nullptr)
        for (int32_t j = 0; j < n; j++) vbasis[j] = w->basis.int_basis_marks[j];
    if (cbasis != nullptr)
        for (int32_t i = 0; i < m; i++) cbasis[i] = w->basis.int_basis_marks[n + i];
    return 0;
}

int intbasis_solution_count(Model *model) {
    const SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    int count = 0;
    for (const IntSolutionNode *p = w != nullptr ? w->basis.int_solutions : nullptr; p != nullptr;
         p = p->next)
        count++;
    return count;
}

int intbasis_solution_get(Model *model, int k, double *x) {
    const SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    if (w == nullptr || k < 0 || x == nullptr) return 1;
    const IntSolutionNode *p = w->basis.int_solutions;
    for (int i = 0; i < k && p != nullptr; i++) p = p->next;
    if (p == nullptr) return 1;
    for (int32_t j = 0; j < w->lp.num_cols; j++) x[j] = p->x[j];
    return 0;
}

void intbasis_solutions_free(SimplexWork *work) {
    if (work == nullptr) return;
    Env *env = work->model != nullptr ? work->model->env : nullptr;
    IntSolutionNode *p = work->basis.int_solutions;
    while (p != nullptr) {
        IntSolutionNode *next = p->next;
        env_free(env, p->x);
        env_free(env, p);
        p = next;
    }
    work->basis.int_solutions = nullptr;
}
