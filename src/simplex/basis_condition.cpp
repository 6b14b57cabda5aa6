// Condition numbers of the simplex basis matrix B' (scaled, internal row
// signs, slack columns unit vectors), and the basis solves and basis values
// that the other analysis routines share.
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_install.h"
#include "simplex/basis_products.h"
#include "simplex/dual_pricing.h"
#include "simplex/extended_real.h"
#include "simplex/lp_analysis.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_work.h"

namespace {

// Basis installations tried for a fresh factorization (each "call again"
// answer counts).
constexpr int INSTALL_TRIES = 8;

// Iterations of the 1-norm estimator.
constexpr int KAPPA_ITERATIONS = 5;

// Sum of absolute values of basis column p (a slack column counts 1), and
// its entries added to per-row sums of absolute values or of squares.
double basis_column_abs(const SimplexWork *w, int32_t var) {
    if (var >= w->lp.num_cols) return 1.0;
    double s = 0.0;
    for (int64_t k = w->lp.col_start[var]; k < w->lp.col_start[var] + w->lp.col_len[var]; k++)
        s += std::fabs(w->lp.values[k]);
    return s;
}

void basis_row_sums(const SimplexWork *w, const int32_t *head, int squares, double *sums) {
    const int32_t m = w->lp.num_rows;
    for (int32_t i = 0; i < m; i++) sums[i] = 0.0;
    for (int32_t p = 0; p < m; p++) {
        const int32_t var = head[p];
        if (var >= w->lp.num_cols) {
            sums[var - w->lp.num_cols] += 1.0;
            continue;
        }
        for (int64_t k = w->lp.col_start[var]; k < w->lp.col_start[var] + w->lp.col_len[var]; k++) {
            const double a = w->lp.values[k];
            sums[w->lp.row_ind[k]] += squares ? a * a : std::fabs(a);
        }
    }
}

double max_of(const double *v, int32_t len) {
    double best = 0.0;
    for (int32_t i = 0; i < len; i++)
        if (v[i] > best) best = v[i];
    return best;
}

// Common precondition of the measures: model data, a workspace and a
// double-build factor.  0, 10005, or 10024 for the extended build.
int kappa_ready(Model *model, SimplexWork **out) {
    if (model == nullptr || model->data == nullptr || model->simplex == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    SimplexWork *w = model->simplex;
    if (w->extended != 0) return simplex_extended_unavailable(model);
    if (w->arrays_d.lu == nullptr || (w->lp.num_rows > 0 && w->arrays_d.lu->head == nullptr))
        return ERR_DATA_NOT_AVAILABLE;
    *out = w;
    return 0;
}

// The trivial answers: 0 for an empty basis, 1 for the slack basis (every
// basis position holds a slack, so B' is the identity).
bool kappa_trivial(const SimplexWork *w, const int32_t *head, double *out) {
    if (w->lp.num_rows == 0) {
        *out = 0.0;
        return true;
    }
    for (int32_t p = 0; p < w->lp.num_rows; p++)
        if (head[p] < w->lp.num_cols) return false;
    *out = 1.0;
    return true;
}

// The buffers of a dense solve in either build.
template <typename Real>
struct SolveBuffers {
    int32_t m;
    Real *in_val;
    Real *out_val;
    int32_t *in_idx;
    int32_t *out_idx;
};

// FTRAN (by row in, by position out) or BTRAN (by position in, by row out)
// of a dense right-hand side into a dense result.
template <typename Real>
void solve_dense(BasisFactorT<Real> *f, SolveBuffers<Real> *s, bool ftran, const Real *rhs,
                 Real *result, WorkCounter *counter) {
    const int32_t m = s->m;
    for (int32_t i = 0; i < m; i++) s->in_val[i] = rhs[i];
    SparseVectorT<Real> in{-1, s->in_idx, s->in_val};
    SparseVectorT<Real> out{-1, s->out_idx, s->out_val};
    if (ftran)
        factor_ftran(f, &in, &out, 0, counter);
    else
        factor_btran(f, &in, &out, counter);
    if (out.count < 0) {
        for (int32_t i = 0; i < m; i++) result[i] = out.val[i];
        return;
    }
    for (int32_t i = 0; i < m; i++) result[i] = 0;
    for (int32_t k = 0; k < out.count; k++) result[out.idx[k]] = out.val[k];
}

}  // namespace

AnalysisMap analysis_map_of(const SimplexWork *w, const ModelData *d) {
    AnalysisMap map{};
    map.n = w->lp.num_cols;
    map.m = w->lp.num_rows;
    map.sense = d->model_sense == -1 ? -1.0 : 1.0;
    map.obj_scale = w->lp.obj_scale > 0.0 ? w->lp.obj_scale : 1.0;
    map.col_scale = w->lp.col_scale;
    map.row_scale = w->lp.row_scale;
    map.row_sense = w->lp.sense;
    map.rows_negated = d->rows_negated;
    map.cols_flipped = d->cols_flipped;
    map.inf_flags = d->lin.inf_flags;
    return map;
}

int analysis_map(Model *model, AnalysisMap *map) {
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    const ModelData *d = model != nullptr ? model_lp_data(model) : nullptr;
    if (w == nullptr || d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    *map = analysis_map_of(w, d);
    return 0;
}

template <typename Real>
int analysis_solve_init(SimplexWork *work, AnalysisSolveT<Real> *solve) {
    Env *env = work_env(work);
    const int32_t m = work->lp.num_rows;
    const int64_t len = static_cast<int64_t>(m) + 1;
    solve->m = m;
    KSM_TRY(solve->in_val.reserve_zeroed(env, len));
    KSM_TRY(solve->out_val.reserve_zeroed(env, len));
    KSM_TRY(solve->in_idx.reserve_zeroed(env, len));
    return solve->out_idx.reserve_zeroed(env, len);
}

template <typename Real>
BasisFactorT<Real> *analysis_factor(SimplexWork *work) {
    constexpr bool extended_build = !std::is_same_v<Real, double>;
    if (work == nullptr || (work->extended != 0) != extended_build) return nullptr;
    return simplex_arrays<Real>(work)->lu;
}

namespace {

template <typename Real>
void result_to_dense(const SparseVectorT<Real> *r, int32_t m, Real *dense) {
    if (r->count < 0) {
        for (int32_t i = 0; i < m; i++) dense[i] = r->val[i];
        return;
    }
    for (int32_t i = 0; i < m; i++) dense[i] = 0;
    for (int32_t k = 0; k < r->count; k++) dense[r->idx[k]] = r->val[k];
}

// A dense solve in the scratch.  The factor's solves may exchange the
// arrays of their input and output vectors: both belong to the scratch.
template <typename Real>
void analysis_solve(SimplexWork *work, AnalysisSolveT<Real> *solve, bool ftran, Real *rhs,
                    Real *result, WorkCounter *counter) {
    const int32_t m = solve->m;
    for (int32_t i = 0; i < m; i++) solve->in_val[i] = rhs[i];
    SparseVectorT<Real> in{-1, solve->in_idx.data(), solve->in_val.data()};
    SparseVectorT<Real> out{-1, solve->out_idx.data(), solve->out_val.data()};
    BasisFactorT<Real> *f = analysis_factor<Real>(work);
    if (ftran)
        factor_ftran(f, &in, &out, 0, counter);
    else
        factor_btran(f, &in, &out, counter);
    result_to_dense(&out, m, result);
}

}  // namespace

template <typename Real>
void analysis_ftran(SimplexWork *work, AnalysisSolveT<Real> *solve, Real *rhs, Real *x,
                    WorkCounter *counter) {
    analysis_solve(work, solve, true, rhs, x, counter);
}

template <typename Real>
void analysis_btran(SimplexWork *work, AnalysisSolveT<Real> *solve, Real *rhs, Real *y,
                    WorkCounter *counter) {
    analysis_solve(work, solve, false, rhs, y, counter);
}

template <typename Real>
void analysis_add_column(const SimplexWork *work, int32_t v, Real *rhs) {
    const int32_t n = work->lp.num_cols;
    if (v >= n) {
        rhs[v - n] += 1;
        return;
    }
    for (int64_t p = work->lp.col_start[v]; p < work->lp.col_start[v] + work->lp.col_len[v]; p++)
        rhs[work->lp.row_ind[p]] += static_cast<Real>(work->lp.values[p]);
}

template <typename Real>
int analysis_factor_ready(SimplexWork *work, int refactor_updates, WorkCounter *counter) {
    BasisFactorT<Real> *f = analysis_factor<Real>(work);
    if (f == nullptr || f->head == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int32_t m = work->lp.num_rows;
    if (m == 0) return 0;
    // The header must describe the statuses: position p holds the variable
    // whose status is p.
    const int32_t *head = f->head;
    const int32_t total = work->lp.num_cols + m;
    for (int32_t p = 0; p < m; p++)
        if (head[p] < 0 || head[p] >= total || work->basis.status[head[p]] != p)
            return ERR_DATA_NOT_AVAILABLE;
    if (!refactor_updates || factor_update_count(work) <= 0) return 0;
    // The installation factorizes the whole header only while the
    // workspace reads as running (status 1); the status is put back.
    const int32_t saved_status = work->status;
    work->status = 1;
    work->factor.refactor_request = REFACTOR_LIMIT;
    int rc = 0;
    int32_t outcome = BASIS_INSTALL_AGAIN;
    for (int t = 0; t < INSTALL_TRIES && rc == 0 && outcome == BASIS_INSTALL_AGAIN; t++)
        rc = basis_install_dispatch(work, counter, &outcome);
    const bool installed = rc == 0 && outcome == BASIS_INSTALL_DONE && work->status == 1;
    work->status = saved_status;
    if (rc == ERR_OUT_OF_MEMORY) return rc;
    return installed ? 0 : ERR_DATA_NOT_AVAILABLE;
}

int32_t analysis_status(const SimplexWork *work, int32_t j) {
    int32_t s = work->basis.status[j];
    if (s >= 0) return s;
    if (s <= NONBASIC_ASIDE_LOWER && s >= NONBASIC_ASIDE_FREE) s += NONBASIC_ASIDE_SHIFT;
    if (s == NONBASIC_WIDE_FREE) return NONBASIC_FREE;
    if (s == NONBASIC_WIDE_LOWER || s == NONBASIC_WIDE_UPPER) {
        const bool fixed = work->lp.ub[j] - work->lp.lb[j] <= work->run.fix_tol;
        if (fixed) return NONBASIC_WIDE_LOWER;
        return s == NONBASIC_WIDE_LOWER ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
    }
    return s;
}

template <typename Real>
int analysis_basis_values(SimplexWork *work, Real *x, Real *d, Real *y_out, WorkCounter *counter) {
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    const int64_t nm = static_cast<int64_t>(n) + m;
    const double inf = work->lp.inf_bound;
    EnvArray<Real> buf;
    AnalysisSolveT<Real> solve;
    KSM_TRY(buf.reserve_zeroed(work_env(work), 3 * static_cast<int64_t>(m) + 3));
    KSM_TRY(analysis_solve_init(work, &solve));
    Real *a = buf.data();
    Real *b = a + m + 1;
    Real *y = b + m + 1;
    for (int32_t i = 0; i < m; i++) a[i] = work->lp.rhs[i];
    for (int64_t j = 0; j < nm; j++) {
        const int32_t s = analysis_status(work, static_cast<int32_t>(j));
        if (s >= 0) continue;
        double v = 0.0;
        if (s == NONBASIC_AT_LOWER || s == NONBASIC_WIDE_LOWER)
            v = work->lp.lb[j] > -inf ? work->lp.lb[j] : 0.0;
        else if (s == NONBASIC_AT_UPPER)
            v = work->lp.ub[j] < inf ? work->lp.ub[j] : 0.0;
        x[j] = v;
        if (v == 0.0) continue;
        if (j < n) {
            for (int64_t p = work->lp.col_start[j]; p < work->lp.col_start[j] + work->lp.col_len[j];
                 p++)
                a[work->lp.row_ind[p]] -= static_cast<Real>(work->lp.values[p]) * v;
        } else {
            a[j - n] -= v;
        }
    }
    if (m > 0) {
        const int32_t *head = analysis_factor<Real>(work)->head;
        analysis_ftran(work, &solve, a, b, counter);
        for (int32_t p = 0; p < m; p++) x[head[p]] = b[p];
        for (int32_t p = 0; p < m; p++) a[p] = work->lp.obj[head[p]];
        analysis_btran(work, &solve, a, y, counter);
    }
    for (int32_t j = 0; j < n; j++) {
        Real dval = work->lp.obj[j];
        for (int64_t p = work->lp.col_start[j]; p < work->lp.col_start[j] + work->lp.col_len[j];
             p++)
            dval -= y[work->lp.row_ind[p]] * static_cast<Real>(work->lp.values[p]);
        d[j] = work->basis.status[j] >= 0 ? Real(0) : dval;
    }
    for (int32_t i = 0; i < m; i++) d[n + i] = work->basis.status[n + i] >= 0 ? Real(0) : -y[i];
    if (y_out != nullptr)
        for (int32_t i = 0; i < m; i++) y_out[i] = y[i];
    work_counter_charge(counter, 4.0 * static_cast<double>(work->lp.nnz) + 4.0 * nm);
    return 0;
}

#define ANALYSIS_INSTANTIATE(Real)                                                            \
    template int analysis_solve_init<Real>(SimplexWork *, AnalysisSolveT<Real> *);            \
    template BasisFactorT<Real> *analysis_factor<Real>(SimplexWork *);                        \
    template void analysis_ftran<Real>(SimplexWork *, AnalysisSolveT<Real> *, Real *, Real *, \
                                       WorkCounter *);                                        \
    template void analysis_btran<Real>(SimplexWork *, AnalysisSolveT<Real> *, Real *, Real *, \
                                       WorkCounter *);                                        \
    template int analysis_factor_ready<Real>(SimplexWork *, int, WorkCounter *);              \
    template void analysis_add_column<Real>(const SimplexWork *, int32_t, Real *);            \
    template int analysis_basis_values<Real>(SimplexWork *, Real *, Real *, Real *, WorkCounter *);
ANALYSIS_INSTANTIATE(double)
ANALYSIS_INSTANTIATE(long double)
#undef ANALYSIS_INSTANTIATE

// ---- Condition estimates ----

namespace {

// The 1-norm estimate of either build: Hager's iteration on the factor of
// the workspace's active build, with the solves, the iteration vectors,
// the norm of B' and the product in the build's arithmetic (the column
// sums of the double matrix are formed in double); the result is rounded
// to double once.  A later round whose norm is not larger stops the
// iteration with the larger value found before: every round's norm is a
// lower bound of the norm of the inverse.
template <typename Real>
int kappa_estimate(Model *model, double *out, WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr || model->simplex == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    SimplexWork *w = model->simplex;
    constexpr bool extended_build = !std::is_same_v<Real, double>;
    if ((w->extended != 0) != extended_build)
        return extended_build ? ERR_DATA_NOT_AVAILABLE : simplex_extended_unavailable(model);
    BasisFactorT<Real> *f = simplex_arrays<Real>(w)->lu;
    const int32_t m = w->lp.num_rows;
    if (f == nullptr || (m > 0 && f->head == nullptr)) return ERR_DATA_NOT_AVAILABLE;
    if (w->lp.bad_bound_var >= 0) return ERR_DATA_NOT_AVAILABLE;
    if (kappa_trivial(w, f->head, out)) return 0;

    Real norm_b = 0;
    for (int32_t p = 0; p < m; p++) {
        const Real s = basis_column_abs(w, f->head[p]);
        if (s > norm_b) norm_b = s;
    }

    // Two solve vectors (in, out) and the iteration vector, the result and
    // the sign vector, each of m values.
    EnvArray<Real> values;
    EnvArray<int32_t> index;
    KSM_TRY(values.reserve_zeroed(model->env, 5 * static_cast<int64_t>(m)));
    KSM_TRY(index.reserve(model->env, 2 * static_cast<int64_t>(m)));
    SolveBuffers<Real> solve{m, values.data(), values.data() + m, index.data(), index.data() + m};
    Real *v = values.data() + 2 * static_cast<int64_t>(m);  // by row
    Real *x = v + m;                                        // by position
    Real *z = x + m;                                        // by row
    const Real start = static_cast<Real>(1.0 / m);
    for (int32_t i = 0; i < m; i++) v[i] = start;
    Real prev = 0;
    int32_t prev_index = -1;
    for (int it = 0; it < KAPPA_ITERATIONS; it++) {
        solve_dense(f, &solve, true, v, x, counter);
        Real est = 0;
        for (int32_t p = 0; p < m; p++) est += std::fabs(x[p]);
        if (it > 0 && est <= prev) break;
        prev = est;
        if (it == KAPPA_ITERATIONS - 1) break;
        for (int32_t p = 0; p < m; p++) x[p] = x[p] < 0 ? Real(-1) : Real(1);
        solve_dense(f, &solve, false, x, z, counter);
        int32_t best = -1;
        Real best_abs = -1;
        for (int32_t i = 0; i < m; i++)
            if (std::fabs(z[i]) > best_abs) {
                best_abs = std::fabs(z[i]);
                best = i;
            }
        if (best == prev_index) break;
        prev_index = best;
        for (int32_t i = 0; i < m; i++) v[i] = 0;
        v[best] = 1;
    }
    *out = static_cast<double>(prev * norm_b);
    return 0;
}

}  // namespace

int basis_kappa(Model *model, double *out, WorkCounter *counter) {
    return kappa_estimate<double>(model, out, counter);
}

int basis_kappa_ext(Model *model, double *out, WorkCounter *counter) {
    return kappa_estimate<long double>(model, out, counter);
}

namespace {

// ||B'|| ||B'^-1|| in the 1-norm, exact: one BTRAN per basis position with
// the factor of the active build, the row sums of the inverse in that
// build's arithmetic, rounded to double once.
template <typename Real>
int kappa_exact(Model *model, double *out, WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr || model->simplex == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    SimplexWork *w = model->simplex;
    BasisFactorT<Real> *f = simplex_arrays<Real>(w)->lu;
    const int32_t m = w->lp.num_rows;
    if (f == nullptr || (m > 0 && f->head == nullptr)) return ERR_DATA_NOT_AVAILABLE;
    if (kappa_trivial(w, f->head, out)) return 0;
    Env *env = model->env;
    EnvArray<double> sums;
    EnvArray<Real> vals;
    EnvArray<int32_t> idx;
    KSM_TRY(sums.reserve_zeroed(env, m));
    KSM_TRY(vals.reserve_zeroed(env, 3 * int64_t(m) + 3));
    KSM_TRY(idx.reserve_zeroed(env, 2 * int64_t(m) + 2));
    basis_row_sums(w, f->head, 0, sums.data());
    const double norm_b = max_of(sums.data(), m);
    Real *in_val = vals.data(), *out_val = in_val + m + 1, *row = out_val + m + 1;
    // The largest absolute row sum of B'^-1: one BTRAN per position.
    Real norm_inv = 0;
    for (int32_t p = 0; p < m; p++) {
        for (int32_t i = 0; i < m; i++) in_val[i] = Real(0);
        in_val[p] = Real(1);
        SparseVectorT<Real> in{-1, idx.data(), in_val};
        SparseVectorT<Real> res{-1, idx.data() + m + 1, out_val};
        factor_btran(f, &in, &res, counter);
        if (res.count < 0) {
            for (int32_t i = 0; i < m; i++) row[i] = res.val[i];
        } else {
            for (int32_t i = 0; i < m; i++) row[i] = Real(0);
            for (int32_t k = 0; k < res.count; k++) row[res.idx[k]] = res.val[k];
        }
        Real s = 0;
        for (int32_t i = 0; i < m; i++) s += std::fabs(row[i]);
        if (s > norm_inv) norm_inv = s;
    }
    *out = double(Real(norm_b) * norm_inv);
    return 0;
}

}  // namespace

int basis_kappa_exact(Model *model, double *out, WorkCounter *counter) {
    SimplexWork *w = nullptr;
    KSM_TRY(kappa_ready(model, &w));
    return kappa_exact<double>(model, out, counter);
}

int basis_kappa_exact_ext(Model *model, double *out, WorkCounter *counter) {
    return kappa_exact<long double>(model, out, counter);
}

namespace {

// The estimate from the dual steepest-edge weights of the active build:
// the largest squared row norm of B' times the largest weight, the product
// rounded to double before the square root.
template <typename Real>
int kappa_n2(Model *model, double *out) {
    if (model == nullptr || model->data == nullptr || model->simplex == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    SimplexWork *w = model->simplex;
    BasisFactorT<Real> *f = simplex_arrays<Real>(w)->lu;
    const int32_t m = w->lp.num_rows;
    if (f == nullptr || (m > 0 && f->head == nullptr)) return ERR_DATA_NOT_AVAILABLE;
    const DualPricingT<Real> *dp = simplex_arrays<Real>(w)->dual_pricing;
    // The weights are squared row norms of B'^-1 only under steepest edge.
    if (dp == nullptr || dp->weight == nullptr || (w->pricing.pricing_rule != 1 && w->pricing.pricing_rule != 3))
        return ERR_DATA_NOT_AVAILABLE;
    if (kappa_trivial(w, f->head, out)) return 0;
    EnvArray<double> sums;
    KSM_TRY(sums.reserve_zeroed(model->env, m));
    basis_row_sums(w, f->head, 1, sums.data());
    const double b = max_of(sums.data(), m);
    Real c = 0;
    for (int32_t p = 0; p < m; p++)
        if (dp->weight[p] > c) c = dp->weight[p];
    *out = std::sqrt(static_cast<double>(Real(b) * c));
    return 0;
}

}  // namespace

int basis_kappa_n2(Model *model, double *out) {
    SimplexWork *w = nullptr;
    KSM_TRY(kappa_ready(model, &w));
    return kappa_n2<double>(model, out);
}

int basis_kappa_n2_ext(Model *model, double *out) { return kappa_n2<long double>(model, out); }
