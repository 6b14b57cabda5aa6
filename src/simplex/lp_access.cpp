// The LP solution of a solved simplex workspace, in user space, and the
// user-space views of the stored model data.
//
// The published values are computed from a fresh factorization of the
// final basis rather than read from the method's running values, so they
// do not depend on how a simplex method keeps its basic values and reduced
// costs during the iterations, and the check against the user's
// tolerances sees exactly the numbers the user reads back.  A
// strong-branching child that makes no end factorization publishes from
// the run's factor when the values it gives are as accurate.
#include "simplex/lp_access.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_install.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/lp_analysis.h"
#include "simplex/precision_dispatch.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_work.h"

namespace {

// Basis installations tried for the final factorization (each "call
// again" answer counts).
constexpr int PUBLISH_INSTALL_TRIES = 8;
// Rounds of iterative refinement of the published basic values.
constexpr int REFINE_ROUNDS = 3;


// Allocates an array of count doubles into *slot unless it exists (at
// least one entry, so that an empty vector still marks the values as
// available).
int ensure_doubles(Env *env, double **slot, int64_t count) {
    if (*slot != nullptr) return 0;
    if (count < 1) count = 1;
    *slot = static_cast<double *>(env_calloc(env, static_cast<size_t>(count), sizeof(double)));
    return *slot == nullptr ? ERR_OUT_OF_MEMORY : 0;
}

// Reads entry i of a solve result that may be dense or packed sparse
// (scattering the packed form into dense first).
template <typename Real>
void result_to_dense(SparseVectorT<Real> *r, int32_t m, Real *dense) {
    if (r->count < 0) {
        for (int32_t i = 0; i < m; i++) dense[i] = r->val[i];
        return;
    }
    for (int32_t i = 0; i < m; i++) dense[i] = Real(0);
    for (int32_t k = 0; k < r->count; k++) dense[r->idx[k]] = r->val[k];
}

// Refactorizes the current basis header; 0, 10001, or 10005 when the basis
// cannot be installed.
int refactor_final_basis(SimplexWork *w, WorkCounter *counter) {
    if (simplex_basis_header(w) == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // The installation runs the whole factorization only while the
    // workspace reads as running (status 1); the run's status is put back.
    const int32_t saved_status = w->status;
    w->status = 1;
    w->factor.refactor_request = REFACTOR_LIMIT;
    int rc = 0;
    int32_t outcome = BASIS_INSTALL_AGAIN;
    for (int t = 0; t < PUBLISH_INSTALL_TRIES && rc == 0 && outcome == BASIS_INSTALL_AGAIN; t++)
        rc = basis_install_dispatch(w, counter, &outcome);
    const bool installed = rc == 0 && outcome == BASIS_INSTALL_DONE && w->status == 1;
    w->status = saved_status;
    if (rc == ERR_OUT_OF_MEMORY) return rc;
    return installed ? 0 : ERR_DATA_NOT_AVAILABLE;
}

// Dual-sign violation of an internal reduced cost d for a variable of the
// given status (minimization form).
template <typename Real>
Real dual_sign_violation(int32_t status, Real d) {
    if (status >= 0) return std::fabs(d);
    if (status <= NONBASIC_ASIDE_LOWER && status >= NONBASIC_ASIDE_FREE)
        status += NONBASIC_ASIDE_SHIFT;
    switch (status) {
    case NONBASIC_AT_LOWER: return d < 0 ? -d : Real(0);
    case NONBASIC_AT_UPPER: return d > 0 ? d : Real(0);
    case NONBASIC_WIDE_LOWER:
    case NONBASIC_WIDE_UPPER: return Real(0);
    default: return std::fabs(d);
    }
}

// The slacks b' - A x of the internal column values x, written into s.
template <typename Real>
void row_slacks(const SimplexWork *w, const Real *x, Real *s) {
    for (int32_t i = 0; i < w->lp.num_rows; i++) s[i] = w->lp.rhs[i];
    for (int32_t j = 0; j < w->lp.num_cols; j++) {
        const Real v = x[j];
        if (v == 0) continue;
        for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++)
            s[w->lp.row_ind[p]] -= w->lp.values[p] * v;
    }
}

// Largest |r_i| of the rows' residuals r = b' - A x - s of the internal
// values x (n columns, then the m slacks), written into r.
template <typename Real>
Real row_residuals(const SimplexWork *w, const Real *x, Real *r) {
    row_slacks(w, x, r);
    Real big = 0;
    for (int32_t i = 0; i < w->lp.num_rows; i++) {
        r[i] -= x[w->lp.num_cols + i];
        big = std::fmax(big, std::fabs(r[i]));
    }
    return big;
}

// Largest |r_p| of the residuals r_p = c_j - a_j^T y of the basic columns
// j = head[p] (a slack's column is its unit row with cost 0), written into
// r by basis position.
template <typename Real>
Real basic_dual_residuals(const SimplexWork *w, const int32_t *head, const Real *y, Real *r) {
    const int32_t n = w->lp.num_cols;
    Real big = 0;
    for (int32_t p = 0; p < w->lp.num_rows; p++) {
        const int32_t j = head[p];
        Real v;
        if (j < n) {
            v = w->lp.obj[j];
            for (int64_t q = w->lp.col_start[j]; q < w->lp.col_start[j] + w->lp.col_len[j]; q++)
                v -= y[w->lp.row_ind[q]] * w->lp.values[q];
        } else {
            v = -y[j - n];
        }
        r[p] = v;
        big = std::fmax(big, std::fabs(v));
    }
    return big;
}

// Iterative refinement of a solve with the factorized basis: `residual`
// writes the residuals of v into r and returns the largest; `solve` turns
// them (a SparseVector over r) into a correction in `out`; the correction
// k is added to v[map[k]] (v[k] without a map).  Rounds go on for as long
// as the residual shrinks; a round that does not shrink it is taken back.
// An ill-conditioned basis leaves residuals after one solve far above the
// rounding of the data, large enough to read as violated rows, or as
// reduced costs of basic columns that differ from c - A^T y, in user units;
// a round or two brings them down.  r, out, dense and keep hold m values,
// idx 2m + 2 indices.
template <typename Real, typename Residual, typename Solve>
void refine_solution(SimplexWork *w, Real *v, const int32_t *map, Real *r, Real *out, Real *dense,
                     Real *keep, int32_t *idx, Residual residual, Solve solve,
                     WorkCounter *counter) {
    const int32_t m = w->lp.num_rows;
    Real before = residual(v, r);
    for (int round = 0; round < REFINE_ROUNDS && before > 0; round++) {
        SparseVectorT<Real> in{-1, idx, r};
        SparseVectorT<Real> solved{-1, idx + m + 1, out};
        solve(&in, &solved);
        result_to_dense(&solved, m, dense);
        for (int32_t k = 0; k < m; k++) {
            const int32_t t = map != nullptr ? map[k] : k;
            keep[k] = v[t];
            v[t] += dense[k];
        }
        const Real after = residual(v, r);
        work_counter_charge(counter, 2.0 * static_cast<double>(w->lp.nnz) + 4.0 * m);
        if (!(after < before)) {
            for (int32_t k = 0; k < m; k++) v[map != nullptr ? map[k] : k] = keep[k];
            break;
        }
        before = after;
    }
}

// Refinement of the basic values x_B against the rows' residuals.
template <typename Real>
void refine_basic_values(SimplexWork *w, Real *x, Real *r, Real *out, Real *dense, Real *keep,
                         int32_t *idx, WorkCounter *counter) {
    BasisFactorT<Real> *f = simplex_arrays<Real>(w)->lu;
    refine_solution(
        w, x, f->head, r, out, dense, keep, idx,
        [&](const Real *v, Real *res) { return row_residuals(w, v, res); },
        [&](SparseVectorT<Real> *in, SparseVectorT<Real> *sol) {
            factor_ftran(f, in, sol, 0, counter);
        },
        counter);
}

// Refinement of the duals y against the basic columns' residuals of
// B^T y = c_B.  Without it the reduced costs of basic columns, published as
// 0, differ from c - A^T y by the residual.
template <typename Real>
void refine_duals(SimplexWork *w, Real *y, Real *r, Real *out, Real *dense, Real *keep,
                  int32_t *idx, WorkCounter *counter) {
    BasisFactorT<Real> *f = simplex_arrays<Real>(w)->lu;
    refine_solution(
        w, y, static_cast<const int32_t *>(nullptr), r, out, dense, keep, idx,
        [&](const Real *v, Real *res) { return basic_dual_residuals(w, f->head, v, res); },
        [&](SparseVectorT<Real> *in, SparseVectorT<Real> *sol) {
            factor_btran(f, in, sol, counter);
        },
        counter);
}

// Dual violation across the breakpoint a nonbasic column with pieces sits
// on (internal units): at the lower end of a piece after the first, moving
// into the piece below must not pay (d - s(k) + s(k - 1) <= 0); at the
// upper end of a piece before the last, moving into the piece above must
// not pay either.  0 for other columns.
template <typename Real>
double breakpoint_violation(const PwlWork *pwl, int32_t j, int32_t status, Real dr) {
    if (!pwl_column(pwl, j) || pwl->cur_piece == nullptr) return 0.0;
    const double d = double(dr);
    const int32_t k = pwl->cur_piece[j];
    const double *s = pwl->piece_slope + pwl->first_piece[j];
    if ((status == NONBASIC_AT_LOWER || status == NONBASIC_WIDE_LOWER) && k > 0)
        return std::fmax(0.0, d - s[k] + s[k - 1]);
    if ((status == NONBASIC_AT_UPPER || status == NONBASIC_WIDE_UPPER) && k + 1 < pwl->num_pieces[j])
        return std::fmax(0.0, -(d - s[k] + s[k + 1]));
    return 0.0;
}

// A residual within this share of its terms' magnitudes is what rounding
// leaves on an ill-conditioned basis after the refinement (a few 1e-6 in
// user units on the rescaled pilot4); a factor that lost entries as tiny
// leaves residuals of the order of the terms themselves.
constexpr double RESIDUAL_NOISE = 1e-9;

// The largest residual, in user units, of the rows whose slack is
// nonbasic: b' - A x - s there says how far the published point is from
// the basic solution (a row taken as active that is not).  The part of
// each residual that the rounding of its terms explains is left out.  r
// holds m values of scratch.
template <typename Real>
double active_row_residual(const SimplexWork *w, const AnalysisMap &u, const Real *x, Real *r) {
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    Real *size = r + m;
    for (int32_t i = 0; i < m; i++) {
        r[i] = w->lp.rhs[i] - x[n + i];
        size[i] = std::fabs(w->lp.rhs[i]) + std::fabs(x[n + i]);
    }
    for (int32_t j = 0; j < n; j++) {
        const Real v = x[j];
        if (v == 0) continue;
        for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++) {
            const Real t = w->lp.values[p] * v;
            r[w->lp.row_ind[p]] -= t;
            size[w->lp.row_ind[p]] += std::fabs(t);
        }
    }
    double big = 0.0;
    for (int32_t i = 0; i < m; i++) {
        if (w->basis.status[n + i] >= 0) continue;
        const double excess = double(std::fabs(r[i]) - RESIDUAL_NOISE * size[i]);
        if (excess > 0.0) big = std::fmax(big, excess / u.row(i));
    }
    return big;
}

// The largest residual c_j - a_j^T y of the basic columns, in user units
// (a basic slack's is its dual), beyond the rounding of its terms.
template <typename Real>
double basic_column_residual(const SimplexWork *w, const AnalysisMap &u, const Real *y) {
    const int32_t n = w->lp.num_cols;
    const int32_t *head = simplex_arrays<Real>(w)->lu->head;
    double big = 0.0;
    for (int32_t p = 0; p < w->lp.num_rows; p++) {
        const int32_t j = head[p];
        Real v, size;
        double unit;
        if (j < n) {
            v = w->lp.obj[j];
            size = std::fabs(v);
            for (int64_t q = w->lp.col_start[j]; q < w->lp.col_start[j] + w->lp.col_len[j]; q++) {
                const Real t = y[w->lp.row_ind[q]] * w->lp.values[q];
                v -= t;
                size += std::fabs(t);
            }
            unit = 1.0 / (u.col(j) * u.obj_scale);
        } else {
            v = -y[j - n];
            size = 0;
            unit = u.row(j - n) / u.obj_scale;
        }
        const double excess = double(std::fabs(v) - RESIDUAL_NOISE * size);
        if (excess > 0.0) big = std::fmax(big, excess * unit);
    }
    return big;
}

template <typename T>
void for_entries(int start, int count, const int *list, int total, T body) {
    if (count < 0) {
        start = 0;
        count = total;
    }
    for (int k = 0; k < count; k++) body(k, list != nullptr ? list[k] : start + k);
}

// The workspace's arrays of the published solution: values of the n + m
// variables, duals (m), reduced costs (n) and the published statuses.
// 0 or 10001.
int published_arrays_ensure(Env *env, SimplexWork *w, int64_t nm) {
    KSM_TRY(ensure_doubles(env, &w->x, nm));
    KSM_TRY(ensure_doubles(env, &w->pi, w->lp.num_rows));
    KSM_TRY(ensure_doubles(env, &w->rc, w->lp.num_cols));
    if (w->basis.published == nullptr && nm > 0) {
        w->basis.published =
            static_cast<int32_t *>(env_calloc(env, static_cast<size_t>(nm), sizeof(int32_t)));
        if (w->basis.published == nullptr) return ERR_OUT_OF_MEMORY;
    }
    return 0;
}

}  // namespace

double nonbasic_value(int32_t status, double lb, double ub, double inf) {
    if (status <= NONBASIC_ASIDE_LOWER && status >= NONBASIC_ASIDE_FREE)
        status += NONBASIC_ASIDE_SHIFT;  // rejected candidates keep their place
    switch (status) {
    case NONBASIC_AT_LOWER:
    case NONBASIC_WIDE_LOWER: return lb > -inf ? lb : 0.0;
    case NONBASIC_AT_UPPER:
    case NONBASIC_WIDE_UPPER: return ub < inf ? ub : 0.0;
    default: return 0.0;
    }
}

void simplex_clear_solution(SimplexWork *work) {
    if (work == nullptr) return;
    Env *env = work->model != nullptr ? work->model->env : nullptr;
    env_free(env, work->x);
    env_free(env, work->pi);
    env_free(env, work->rc);
    work->x = nullptr;
    work->pi = nullptr;
    work->rc = nullptr;
    work->flags = static_cast<uint8_t>(work->flags & ~6u);
}

namespace {

// Whether the solution may first be published from the run's own factor,
// updates and all: a strong-branching child (a solve that started from a
// restored factor) with KEST_PAR_SIMPLEXENDFAC 0, whose factor is
// complete and has no refactorization pending.
template <typename Real>
bool run_factor_complete(const BasisFactorT<Real> *f, const SimplexWork *w) {
    return f != nullptr && f->head != nullptr && f->dim == w->lp.num_rows;
}

bool publish_from_run_factor(const SimplexWork *w) {
    // The factor of the workspace's build, double or extended.
    const bool complete = w->extended != 0 ? run_factor_complete(w->arrays_x.lu, w)
                                           : run_factor_complete(w->arrays_d.lu, w);
    return w->factor.restored != 0 && w->factor.endfac == 0 && w->lp.num_rows > 0 &&
           w->qp_work == nullptr && complete && w->factor.refactor_request == 0 &&
           w->basis.leave_pos < 0;
}

// What the basis equations may leave, beyond the rounding of their terms,
// in values published from the run's factor: this share of the user's
// tolerances, far below what makes the final check act (what updated
// factors leave after the refinement is of the order of 1e-13).
constexpr double RUN_FACTOR_RESIDUAL_SHARE = 1e-3;

// Whether values published from the run's factor are as good as a new
// factorization gives: the basis equations hold to within a small share
// of the user's tolerances, and an optimum keeps within those tolerances.
bool published_as_accurate(const SimplexWork *w, const LpSolutionCheck &c) {
    if (!(c.primal_residual <= RUN_FACTOR_RESIDUAL_SHARE * w->run.user_feas_tol) ||
        !(c.dual_residual <= RUN_FACTOR_RESIDUAL_SHARE * w->run.user_opt_tol))
        return false;
    if (w->status != KSM_OPTIMAL) return true;
    return std::fmax(c.bound_vio, c.constr_vio) <= w->run.user_feas_tol &&
           c.dual_vio <= w->run.user_opt_tol;
}

int publish_basis(Model *model, WorkCounter *counter, LpSolutionCheck *check, bool refactor);

}  // namespace

int simplex_publish_solution(Model *model, WorkCounter *counter, LpSolutionCheck *check) {
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    if (w != nullptr && model_lp_data(model) != nullptr && publish_from_run_factor(w)) {
        LpSolutionCheck c{};
        KSM_TRY(publish_basis(model, counter, &c, false));
        if (published_as_accurate(w, c)) {
            if (check != nullptr) *check = c;
            return 0;
        }
        // Not as accurate as a new factor would be: the basis is
        // factorized anew (not reused as it stands) and the solution
        // published again.
        w->basis.start_basis_intact = 0;
    }
    return publish_basis(model, counter, check, true);
}

namespace {

// The solution of the basis in the build's arithmetic: the solves, the
// refinement and the user-space values are computed in Real and rounded
// to double once, as they are stored.
template <typename Real>
int publish_basis_in(Model *model, SimplexWork *w, ModelData *d, WorkCounter *counter,
                     LpSolutionCheck *check, bool refactor) {
    Env *env = model->env;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    const double inf = w->lp.inf_bound;
    if (m > 0 && refactor) KSM_TRY(refactor_final_basis(w, counter));

    const int64_t nm = static_cast<int64_t>(n) + m;
    // Scratch: internal values (n + m), internal reduced costs (n + m),
    // five dense row vectors (m each) and the solve vectors' indices.
    Real *xi = static_cast<Real *>(
        env_calloc(env, static_cast<size_t>(2 * nm + 5 * m + 2), sizeof(Real)));
    int32_t *idx = static_cast<int32_t *>(env_calloc(env, static_cast<size_t>(2 * m + 2),
                                                     sizeof(int32_t)));
    const int rc = xi == nullptr || idx == nullptr ? ERR_OUT_OF_MEMORY
                                                   : published_arrays_ensure(env, w, nm);
    if (rc != 0) {
        env_free(env, xi);
        env_free(env, idx);
        simplex_clear_solution(w);
        return rc;
    }
    Real *dj = xi + nm;
    Real *a = dj + nm;    // m: right-hand side, then y
    Real *b = a + m;      // m: solve output buffer
    Real *y = b + m;      // m: dense duals
    Real *keep = y + m;   // m: basic values or duals before a refinement round
    Real *dy = keep + m;  // m: dense dual corrections

    // Nonbasic values and the right-hand side b' - N x_N.
    for (int32_t i = 0; i < m; i++) a[i] = w->lp.rhs[i];
    for (int64_t j = 0; j < nm; j++) {
        const int32_t s = w->basis.status[j];
        if (s >= 0) continue;
        const double v = nonbasic_value(s, w->lp.lb[j], w->lp.ub[j], inf);
        xi[j] = v;
        if (v == 0.0) continue;
        if (j < n) {
            for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++)
                a[w->lp.row_ind[p]] -= Real(w->lp.values[p]) * v;
        } else {
            a[j - n] -= v;
        }
    }
    if (m > 0) {
        BasisFactorT<Real> *f = simplex_arrays<Real>(w)->lu;
        const int32_t *head = f->head;
        SparseVectorT<Real> in{-1, idx, a};
        SparseVectorT<Real> out{-1, idx + m + 1, b};
        factor_ftran(f, &in, &out, 0, counter);
        result_to_dense(&out, m, y);
        for (int32_t p = 0; p < m; p++) xi[head[p]] = y[p];
        refine_basic_values(w, xi, a, b, y, keep, idx, counter);
        // Duals: B^T y = c_B.
        for (int32_t p = 0; p < m; p++) a[p] = head[p] < n ? Real(w->lp.obj[head[p]]) : Real(0);
        SparseVectorT<Real> bin{-1, idx, a};
        SparseVectorT<Real> bout{-1, idx + m + 1, b};
        factor_btran(f, &bin, &bout, counter);
        result_to_dense(&bout, m, y);
        refine_duals(w, y, a, b, dy, keep, idx, counter);
    }
    for (int32_t j = 0; j < n; j++) {
        Real dval = w->lp.obj[j];
        for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++)
            dval -= y[w->lp.row_ind[p]] * w->lp.values[p];
        dj[j] = w->basis.status[j] >= 0 ? Real(0) : dval;
    }
    for (int32_t i = 0; i < m; i++) dj[n + i] = w->basis.status[n + i] >= 0 ? Real(0) : -y[i];
    work_counter_charge(counter, 4.0 * static_cast<double>(w->lp.nnz) + 4.0 * nm);

    // User space, and the check.
    const AnalysisMap u = analysis_map_of(w, d);
    LpSolutionCheck c{};
    if (m > 0) {
        c.primal_residual = active_row_residual(w, u, xi, keep);
        c.dual_residual = basic_column_residual(w, u, y);
    }
    Real obj = 0;
    for (int32_t j = 0; j < n; j++) {
        w->x[j] = double(Real(u.nu(j) * u.col(j)) * xi[j]);
        w->rc[j] = double(Real(u.sense * u.nu(j)) * dj[j] / Real(u.col(j) * u.obj_scale));
        obj += Real(w->lp.obj[j]) * xi[j];
        double vio = 0.0;
        if (w->lp.lb[j] > -inf && w->lp.lb[j] - xi[j] > vio) vio = double(w->lp.lb[j] - xi[j]);
        if (w->lp.ub[j] < inf && xi[j] - w->lp.ub[j] > vio) vio = double(xi[j] - w->lp.ub[j]);
        vio *= u.col(j);
        if (vio > c.bound_vio) c.bound_vio = vio;
        const double sign_vio =
            std::fmax(double(dual_sign_violation(w->basis.status[j], dj[j])),
                      breakpoint_violation(w->pwl_work, j, w->basis.status[j], dj[j]));
        const double dvio = sign_vio / (u.col(j) * u.obj_scale);
        if (dvio > c.dual_vio) c.dual_vio = dvio;
    }
    // Slacks from the activities of the published columns.
    row_slacks(w, xi, a);
    for (int32_t i = 0; i < m; i++) {
        const Real s = a[i];
        double vio = double(w->lp.sense[i] == '=' ? std::fabs(s) : (s < 0 ? -s : Real(0)));
        vio /= u.row(i);
        if (vio > c.constr_vio) c.constr_vio = vio;
        // An infinite side is not scaled with its row: it is the slack of
        // a row without a finite side as it stands.
        w->x[n + i] = std::fabs(w->lp.rhs[i]) >= inf ? u.sigma(i) * w->lp.rhs[i]
                                                     : double(Real(u.sigma(i)) * s / Real(u.row(i)));
        const bool basic = w->basis.status[n + i] >= 0;
        w->pi[i] = basic ? 0.0
                         : double(Real(u.sense * u.sigma(i) * u.row(i)) * y[i] / Real(u.obj_scale));
        const double dvio = double(dual_sign_violation(w->basis.status[n + i], dj[n + i])) *
                            u.row(i) / u.obj_scale;
        if (dvio > c.dual_vio) c.dual_vio = dvio;
    }
    for (int64_t j = 0; j < nm; j++) w->basis.published[j] = w->basis.status[j];
    w->basis.published_len = static_cast<int32_t>(nm);
    // Columns on pieces add the intercepts of their current pieces.
    if (w->pwl_work != nullptr) obj += w->pwl_work->obj_offset;
    c.obj_val = double(Real(u.sense) * (obj / Real(u.obj_scale) + Real(d->lin.obj_con)));
    w->flags = static_cast<uint8_t>(w->flags | 7u);
    if (check != nullptr) *check = c;
    env_free(env, xi);
    env_free(env, idx);
    return 0;
}

int publish_basis(Model *model, WorkCounter *counter, LpSolutionCheck *check, bool refactor) {
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    ModelData *d = model != nullptr ? model_lp_data(model) : nullptr;
    if (w == nullptr || d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    simplex_clear_solution(w);
    if (w->extended == 0) return publish_basis_in<double>(model, w, d, counter, check, refactor);
    ExtendedGuard guard;
    extended_guard_enter(&guard);
    const int rc = publish_basis_in<long double>(model, w, d, counter, check, refactor);
    extended_guard_leave(&guard);
    return rc;
}

}  // namespace

int simplex_tolerances_relaxed(const Model *model) {
    const SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    if (w == nullptr || model->env == nullptr) return 0;
    return w->run.opt_tol > model->env->pv.OptimalityTol || w->run.feas_tol > model->env->pv.FeasibilityTol;
}

// ---- User-space views of the model data ----

void model_user_lb(Model *model, int start, int count, const int *list, double *out) {
    const ModelData *d = model != nullptr ? model->data : nullptr;
    if (d == nullptr || out == nullptr) return;
    const double inf = model->env->pv.KEST_PAR_INFBOUND;
    for_entries(start, count, list, d->num_vars, [&](int k, int j) {
        const bool negated =
            d->cols_flipped == 1 && d->lin.inf_flags != nullptr && d->lin.inf_flags[j] == 1;
        if (negated || d->lin.lb[j] <= -inf) {
            out[k] = -1e100;
            return;
        }
        out[k] = d->lin.lb[j] * (d->scaling.col_scale != nullptr ? d->scaling.col_scale[j] : 1.0);
    });
}

void model_user_ub(Model *model, int start, int count, const int *list, double *out) {
    const ModelData *d = model != nullptr ? model->data : nullptr;
    if (d == nullptr || out == nullptr) return;
    const double inf = model->env->pv.KEST_PAR_INFBOUND;
    for_entries(start, count, list, d->num_vars, [&](int k, int j) {
        const double cs = d->scaling.col_scale != nullptr ? d->scaling.col_scale[j] : 1.0;
        const bool negated =
            d->cols_flipped == 1 && d->lin.inf_flags != nullptr && d->lin.inf_flags[j] == 1;
        if (negated) {
            out[k] = -d->lin.lb[j] * cs;
            return;
        }
        out[k] = d->lin.ub[j] >= inf ? 1e100 : d->lin.ub[j] * cs;
    });
}

void model_user_obj(Model *model, int start, int count, const int *list, double *out) {
    const ModelData *d = model != nullptr ? model->data : nullptr;
    if (d == nullptr || out == nullptr) return;
    const double sense = d->model_sense == -1 ? -1.0 : 1.0;
    for_entries(start, count, list, d->num_vars, [&](int k, int j) {
        if (d->pwl.npts != nullptr && d->pwl.npts[j] > 0) {
            out[k] = 0.0;
            return;
        }
        double v = d->lin.obj[j] * sense;
        if (d->cols_flipped == 1 && d->lin.inf_flags != nullptr && d->lin.inf_flags[j] == 1) v = -v;
        if (d->scaling.col_scale != nullptr) {
            const double s = d->scaling.obj_scale > 0.0 ? d->scaling.obj_scale : 1.0;
            v /= d->scaling.col_scale[j] * s;
        }
        out[k] = v;
    });
}

void model_user_rhs(Model *model, int start, int count, const int *list, double *out) {
    const ModelData *d = model != nullptr ? model->data : nullptr;
    if (d == nullptr || out == nullptr) return;
    const double inf = model->env->pv.KEST_PAR_INFBOUND;
    for_entries(start, count, list, d->num_constrs, [&](int k, int i) {
        double v = d->lin.rhs[i];
        if (model_row_negated(d, i)) v = -v;
        if (d->scaling.row_scale != nullptr && std::fabs(v) < inf) v /= d->scaling.row_scale[i];
        out[k] = v;
    });
}

namespace {

void copy_tags(char **tags, int total, int start, int count, const int *list, const char **out) {
    if (out == nullptr) return;
    for_entries(start, count, list, total,
                [&](int k, int i) { out[k] = tags != nullptr ? tags[i] : nullptr; });
}

}  // namespace

void model_get_vtags(Model *model, int start, int count, const int *list, const char **out) {
    const ModelData *d = model != nullptr ? model->data : nullptr;
    if (d != nullptr) copy_tags(d->names.vtag, d->num_vars, start, count, list, out);
}

void model_get_ctags(Model *model, int start, int count, const int *list, const char **out) {
    const ModelData *d = model != nullptr ? model->data : nullptr;
    if (d != nullptr) copy_tags(d->names.ctag, d->num_constrs, start, count, list, out);
}

void model_get_qctags(Model *model, int start, int count, const int *list, const char **out) {
    const ModelData *d = model != nullptr ? model->data : nullptr;
    if (d != nullptr) copy_tags(d->names.qctag, d->num_qconstrs, start, count, list, out);
}
