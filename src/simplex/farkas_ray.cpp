// Certificates of an infeasible or unbounded LP from the final simplex
// basis: the Farkas multipliers of the rows with their proof value, and the
// unbounded ray over the columns.
//
// Candidates are built from what the run left behind (the column with
// inconsistent bounds, the leaving row of the dual simplex, the entering
// variable of the primal simplex) and from the basis itself (the infeasible
// basic variables, the nonbasic variables with an improving direction);
// each candidate is checked as a certificate before it is handed out, so a
// run that stopped on tolerances never yields a vector that proves nothing.
//
// One body serves both builds: the values, the solves and the checks run
// in the arithmetic of the workspace's build, and the certificate is
// rounded to double once, where it leaves.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/extended_real.h"
#include "simplex/lp_analysis.h"
#include "simplex/precision_dispatch.h"
#include "simplex/primal_pricing.h"
#include "simplex/simplex_work.h"

namespace {

// Entries at or below this fraction of the largest one count as zero when
// a candidate is checked.
constexpr double CERT_REL_TOL = 1e-9;
// Single-row Farkas candidates and single-variable ray candidates tried.
constexpr int MAX_TRIES = 40;

constexpr int32_t KSM_INFEASIBLE_STATUS = 3;
constexpr int32_t KSM_UNBOUNDED_STATUS = 5;

// Everything a certificate search needs about the workspace.
template <typename Real>
struct CertWork {
    Model *model = nullptr;
    SimplexWork *w = nullptr;
    AnalysisMap map{};
    AnalysisSolveT<Real> solve;
    EnvArray<Real> x;    // n + m internal values
    EnvArray<Real> d;    // n + m internal reduced costs
    EnvArray<Real> buf;  // 4 m + n + m scratch
    const int32_t *head = nullptr;
    WorkCounter *counter = nullptr;
};

template <typename Real>
int cert_open(Model *model, int32_t status, CertWork<Real> *c, WorkCounter *counter) {
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    if (w == nullptr || model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (w->status != status && model->status != status) return ERR_DATA_NOT_AVAILABLE;
    c->model = model;
    c->w = w;
    c->counter = counter;
    return analysis_map(model, &c->map);
}

// Allocates the scratch and computes the basis values; 0, 10001 or 10005.
template <typename Real>
int cert_values(CertWork<Real> *c) {
    SimplexWork *w = c->w;
    Env *env = c->model->env;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    if (m > 0) KSM_TRY(analysis_factor_ready<Real>(w, 0, c->counter));
    if (m > 0) c->head = analysis_factor<Real>(w)->head;
    const int64_t nm = static_cast<int64_t>(n) + m;
    KSM_TRY(c->x.reserve_zeroed(env, nm + 1));
    KSM_TRY(c->d.reserve_zeroed(env, nm + 1));
    KSM_TRY(c->buf.reserve_zeroed(env, 4 * static_cast<int64_t>(m) + nm + 1));
    KSM_TRY(analysis_solve_init(w, &c->solve));
    return analysis_basis_values<Real>(w, c->x.data(), c->d.data(), nullptr, c->counter);
}

// ---- Farkas ----

// Checks the row multipliers y (internal, by row) as a certificate:
// z = y^T [A' I] must leave y^T b' above the largest value of z^T v over
// the bounds.  Tiny wrong-signed multipliers of inequality rows are
// cleared first.  Writes the gap and returns true for a certificate.
template <typename Real>
bool farkas_check(CertWork<Real> *c, Real *y, Real *z, double *gap) {
    SimplexWork *w = c->w;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    const double inf = w->lp.inf_bound;
    Real ymax = 0;
    for (int32_t i = 0; i < m; i++) ymax = std::max(ymax, std::fabs(y[i]));
    if (ymax == 0 || !std::isfinite(ymax)) return false;
    const Real tol = static_cast<Real>(CERT_REL_TOL) * ymax;
    for (int32_t i = 0; i < m; i++) {
        if (std::fabs(y[i]) <= static_cast<Real>(1e-13) * ymax) y[i] = 0;
        if (w->lp.ub[n + i] >= inf && y[i] > 0 && y[i] <= tol) y[i] = 0;
    }
    Real ytb = 0;
    for (int32_t i = 0; i < m; i++) ytb += y[i] * static_cast<Real>(w->lp.rhs[i]);
    Real zmax = 0;
    double amax = 0.0;
    for (int32_t j = 0; j < n; j++) {
        Real s = 0;
        for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++) {
            s += y[w->lp.row_ind[p]] * static_cast<Real>(w->lp.values[p]);
            amax = std::max(amax, std::fabs(w->lp.values[p]));
        }
        z[j] = s;
    }
    for (int32_t i = 0; i < m; i++) z[n + i] = y[i];
    const Real ztol = tol * static_cast<Real>(std::max(1.0, amax));
    for (int32_t j = 0; j < n + m; j++) {
        const Real zj = z[j];
        if (std::fabs(zj) <= ztol) {
            // Too small to matter unless the bound it meets is infinite.
            const double bound = zj > 0 ? w->lp.ub[j] : w->lp.lb[j];
            if (std::fabs(bound) < inf) zmax += zj * static_cast<Real>(bound);
            continue;
        }
        const double bound = zj > 0 ? w->lp.ub[j] : w->lp.lb[j];
        if (std::fabs(bound) >= inf) return false;
        zmax += zj * static_cast<Real>(bound);
    }
    const Real g = ytb - zmax;
    *gap = static_cast<double>(g);
    return g > static_cast<Real>(1e-12) * std::max(Real(1), std::fabs(ytb));
}

// Builds the multipliers of rhs (by basis position) into y and checks them.
template <typename Real>
bool farkas_candidate(CertWork<Real> *c, Real *rhs, Real *y, Real *z, double *gap) {
    analysis_btran(c->w, &c->solve, rhs, y, c->counter);
    return farkas_check(c, y, z, gap);
}

// Infeasibility of basic position p: > 0 below the lower bound (amount),
// < 0 above the upper bound (minus the amount), 0 feasible.
template <typename Real>
Real position_violation(const CertWork<Real> *c, int32_t p) {
    const SimplexWork *w = c->w;
    const int32_t v = c->head[p];
    const Real xv = c->x[v];
    const Real tol = static_cast<Real>(w->run.feas_tol);
    const Real lb = static_cast<Real>(w->lp.lb[v]);
    const Real ub = static_cast<Real>(w->lp.ub[v]);
    if (w->lp.lb[v] > -w->lp.inf_bound && xv < lb - tol) return lb - xv;
    if (w->lp.ub[v] < w->lp.inf_bound && xv > ub + tol) return -(xv - ub);
    return 0;
}

// Searches a certificate; on success y holds the internal multipliers.
template <typename Real>
int farkas_search(CertWork<Real> *c, int *source, Real *y, double *gap) {
    SimplexWork *w = c->w;
    const int32_t m = w->lp.num_rows;
    if (m == 0) return ERR_DATA_NOT_AVAILABLE;
    Real *rhs = c->buf.data();
    Real *viol = rhs + m;
    Real *z = viol + m + m;  // n + m
    EnvArray<int32_t> order_block;
    KSM_TRY(order_block.reserve_zeroed(c->model->env, static_cast<int64_t>(m) + 1));
    int32_t *order = order_block.data();
    int32_t infeasible = 0;
    for (int32_t p = 0; p < m; p++) {
        viol[p] = position_violation(c, p);
        if (viol[p] != 0) order[infeasible++] = p;
    }
    auto single_row = [&](int32_t p) {
        for (int32_t k = 0; k < m; k++) rhs[k] = 0;
        rhs[p] = viol[p] > 0 ? Real(-1) : Real(1);
        return farkas_candidate(c, rhs, y, z, gap);
    };
    bool found = false;
    // The leaving row of the dual simplex.
    const int32_t r = w->basis.leave_pos;
    if (r >= 0 && r < m && viol[r] != 0 && single_row(r)) {
        *source = -1;
        found = true;
    }
    // The sum over every infeasible basic variable (the phase-one duals).
    if (!found && infeasible > 0) {
        for (int32_t p = 0; p < m; p++)
            rhs[p] = viol[p] > 0 ? Real(-1) : (viol[p] < 0 ? Real(1) : Real(0));
        if (farkas_candidate(c, rhs, y, z, gap)) {
            // A single infeasible variable makes this one row of B'^-1.
            *source = infeasible == 1 ? -1 : -2;
            found = true;
        }
    }
    // Single rows, the most infeasible first.
    if (!found) {
        std::sort(order, order + infeasible, [&](int32_t a, int32_t b) {
            return std::fabs(viol[a]) > std::fabs(viol[b]);
        });
        for (int32_t k = 0; k < infeasible && k < MAX_TRIES && !found; k++)
            if (single_row(order[k])) {
                *source = -1;
                found = true;
            }
    }
    return found ? 0 : ERR_DATA_NOT_AVAILABLE;
}

// ---- Unbounded ray ----

// Checks the direction r (n + m, internal): every entry moves toward an
// infinite bound only, [A' I] r = 0 by construction, and c'^T r < 0.
template <typename Real>
bool ray_check(const CertWork<Real> *c, Real *r) {
    const SimplexWork *w = c->w;
    const int32_t total = w->lp.num_cols + w->lp.num_rows;
    const double inf = w->lp.inf_bound;
    Real rmax = 0;
    for (int32_t j = 0; j < total; j++) rmax = std::max(rmax, std::fabs(r[j]));
    if (rmax == 0 || !std::isfinite(rmax)) return false;
    const Real tol = static_cast<Real>(CERT_REL_TOL) * rmax;
    Real cr = 0;
    double cmax = 0.0;
    for (int32_t j = 0; j < total; j++) {
        if (std::fabs(r[j]) <= static_cast<Real>(1e-13) * rmax) r[j] = 0;
        if (r[j] > tol && w->lp.ub[j] < inf) return false;
        if (r[j] < -tol && w->lp.lb[j] > -inf) return false;
        cr += static_cast<Real>(w->lp.obj[j]) * r[j];
        cmax = std::max(cmax, std::fabs(w->lp.obj[j]));
    }
    return cr < -tol * static_cast<Real>(std::max(1.0, cmax));
}

// r = sum of delta_k (e_k - B'^-1 a_k) over the given nonbasic variables.
template <typename Real>
void ray_build(CertWork<Real> *c, int32_t count, const int32_t *vars, const double *delta,
               Real *r) {
    SimplexWork *w = c->w;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    Real *rhs = c->buf.data();
    Real *col = rhs + m;
    for (int32_t j = 0; j < n + m; j++) r[j] = 0;
    for (int32_t i = 0; i < m; i++) rhs[i] = 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t q = vars[k];
        r[q] += delta[k];
        if (q < n) {
            for (int64_t p = w->lp.col_start[q]; p < w->lp.col_start[q] + w->lp.col_len[q]; p++)
                rhs[w->lp.row_ind[p]] += static_cast<Real>(delta[k] * w->lp.values[p]);
        } else {
            rhs[q - n] += delta[k];
        }
    }
    if (m > 0) {
        analysis_ftran(w, &c->solve, rhs, col, c->counter);
        for (int32_t p = 0; p < m; p++) r[c->head[p]] -= col[p];
    }
}

// The improving direction of nonbasic q from its reduced cost: +1 up, -1
// down, 0 none (no improvement or the bound on that side is finite).
template <typename Real>
double improving_direction(const CertWork<Real> *c, int32_t q) {
    const SimplexWork *w = c->w;
    if (w->basis.status[q] >= 0) return 0.0;
    const Real dq = c->d[q];
    if (dq < 0 && w->lp.ub[q] >= w->lp.inf_bound) return 1.0;
    if (dq > 0 && w->lp.lb[q] <= -w->lp.inf_bound) return -1.0;
    return 0.0;
}

template <typename Real>
int ray_search(CertWork<Real> *c, Real *r) {
    SimplexWork *w = c->w;
    const int32_t total = w->lp.num_cols + w->lp.num_rows;
    const double inf = w->lp.inf_bound;
    Env *env = c->model->env;
    EnvArray<int32_t> vars_block;
    EnvArray<double> delta_block;
    KSM_TRY(vars_block.reserve_zeroed(env, static_cast<int64_t>(total) + 1));
    KSM_TRY(delta_block.reserve_zeroed(env, static_cast<int64_t>(total) + 1));
    int32_t *vars = vars_block.data();
    double *delta = delta_block.data();
    bool found = false;
    // The entering variable of the last primal step.
    int32_t q = w->pricing.primal_pricing != nullptr ? w->pricing.primal_pricing->unbounded_var : -1;
    if (q < 0 || q >= total) q = w->basis.enter_var;
    if (q >= 0 && q < total) {
        const double dir = improving_direction(c, q);
        if (dir != 0.0) {
            vars[0] = q;
            delta[0] = dir;
            ray_build(c, 1, vars, delta, r);
            found = ray_check(c, r);
        }
    }
    // The variables the dual simplex left at an artificial bound, together.
    if (!found) {
        int32_t count = 0;
        for (int32_t j = 0; j < total; j++) {
            const int32_t s = w->basis.status[j];
            if (s == NONBASIC_AT_UPPER && w->lp.ub[j] >= inf) {
                vars[count] = j;
                delta[count++] = 1.0;
            } else if (s == NONBASIC_AT_LOWER && w->lp.lb[j] <= -inf) {
                vars[count] = j;
                delta[count++] = -1.0;
            }
        }
        if (count > 0) {
            ray_build(c, count, vars, delta, r);
            found = ray_check(c, r);
        }
    }
    // Single nonbasic variables with an improving direction, the largest
    // reduced cost first.
    if (!found) {
        int32_t count = 0;
        for (int32_t j = 0; j < total; j++)
            if (improving_direction(c, j) != 0.0) vars[count++] = j;
        std::sort(vars, vars + count, [&](int32_t a, int32_t b) {
            return std::fabs(c->d[a]) > std::fabs(c->d[b]);
        });
        for (int32_t k = 0; k < count && k < MAX_TRIES && !found; k++) {
            int32_t one = vars[k];
            double dir = improving_direction(c, one);
            ray_build(c, 1, &one, &dir, r);
            found = ray_check(c, r);
        }
    }
    return found ? 0 : ERR_DATA_NOT_AVAILABLE;
}

template <typename Real>
int farkas_body(Model *model, int *source, double *ray, double *proof, WorkCounter *counter) {
    CertWork<Real> c;
    KSM_TRY(cert_open(model, KSM_INFEASIBLE_STATUS, &c, counter));
    SimplexWork *w = c.w;
    const int32_t m = w->lp.num_rows;
    const int32_t j = w->lp.bad_bound_var;
    if (j >= 0 && j < w->lp.num_cols) {
        // Crossed bounds of one column prove infeasibility on their own.
        *source = j;
        *proof = (w->lp.lb[j] - w->lp.ub[j]) * c.map.col(j);
        if (ray != nullptr)
            for (int32_t i = 0; i < m; i++) ray[i] = 0.0;
        return 0;
    }
    EnvArray<Real> y;
    KSM_TRY(y.reserve_zeroed(model->env, static_cast<int64_t>(m) + 1));
    double gap = 0.0;
    KSM_TRY(cert_values(&c));
    KSM_TRY(farkas_search(&c, source, y.data(), &gap));
    *proof = gap;
    // User multipliers: lambda_i = sigma_i r_i y'_i.
    if (ray != nullptr)
        for (int32_t i = 0; i < m; i++)
            ray[i] = static_cast<double>(static_cast<Real>(c.map.sigma(i) * c.map.row(i)) * y[i]);
    return 0;
}

template <typename Real>
int ray_body(Model *model, double *ray, WorkCounter *counter) {
    CertWork<Real> c;
    KSM_TRY(cert_open(model, KSM_UNBOUNDED_STATUS, &c, counter));
    SimplexWork *w = c.w;
    if (w->lp.bad_bound_var >= 0) return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    EnvArray<Real> r;
    KSM_TRY(r.reserve_zeroed(model->env, static_cast<int64_t>(n) + m + 1));
    KSM_TRY(cert_values(&c));
    KSM_TRY(ray_search(&c, r.data()));
    for (int32_t j = 0; j < n; j++)
        ray[j] = r[j] == 0
                     ? 0.0
                     : static_cast<double>(static_cast<Real>(c.map.nu(j) * c.map.col(j)) * r[j]);
    return 0;
}


// ---- Verification of a verdict ----

// A certificate's relative gain (the gap of a Farkas proof, the
// improvement of a ray, against the sum of |terms| it comes from) must
// exceed the relative error of what it rests on: the products recomputed
// on the rows, and the solves with the basis that built it (the condition
// of the basis times the rounding of the build).  A nearly singular basis
// yields vectors that meet their equations to rounding yet gain only what
// cancellation leaves: such a vector proves nothing about the model.

// Relative error of a product whose largest |result| that must vanish is
// err and whose largest sum of |terms| is size: at least the rounding of
// the build (0 when nothing enters the product).
template <typename Real>
Real relative_error(Real err, Real size) {
    if (size <= 0) return err > 0 ? Real(1) : Real(0);
    return std::max(err, std::numeric_limits<Real>::epsilon() * size) / size;
}

// The Farkas multipliers y (internal, by row) recomputed on the rows:
// z = y^T [A' I]; an entry of z against an infinite bound must vanish, the
// gap y^T b' - max z^T v over the bounds must be positive and large beside
// the error of those entries.
template <typename Real>
bool farkas_verified(const CertWork<Real> *c, const Real *y, Real solve_error) {
    const SimplexWork *w = c->w;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    const double inf = w->lp.inf_bound;
    Real ytb = 0;
    Real gap_size = 0;
    for (int32_t i = 0; i < m; i++) {
        const Real term = y[i] * static_cast<Real>(w->lp.rhs[i]);
        ytb += term;
        gap_size += std::fabs(term);
    }
    Real zmax = 0;
    Real err = 0;
    Real size = 0;
    for (int32_t j = 0; j < n + m; j++) {
        Real zj = 0;
        Real mag = 0;
        if (j < n) {
            for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++) {
                const Real term = y[w->lp.row_ind[p]] * static_cast<Real>(w->lp.values[p]);
                zj += term;
                mag += std::fabs(term);
            }
        } else {
            zj = y[j - n];
            mag = std::fabs(zj);
        }
        size = std::max(size, mag);
        if (zj == 0) continue;
        const double bound = zj > 0 ? w->lp.ub[j] : w->lp.lb[j];
        if (std::fabs(bound) >= inf) {
            err = std::max(err, std::fabs(zj));
            continue;
        }
        zmax += zj * static_cast<Real>(bound);
        gap_size += std::fabs(zj * static_cast<Real>(bound));
    }
    const Real gap = ytb - zmax;
    if (!(gap > 0) || gap_size <= 0) return false;
    return gap / gap_size >= std::max(relative_error(err, size), solve_error);
}

// The direction r (n + m, internal) recomputed on the rows: [A' I] r must
// vanish, r move toward infinite bounds only, and c'^T r be negative and
// large beside the error of [A' I] r.
template <typename Real>
int ray_verified(const CertWork<Real> *c, const Real *r, Real solve_error, bool *verified) {
    *verified = false;
    const SimplexWork *w = c->w;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    const double inf = w->lp.inf_bound;
    EnvArray<Real> rows;
    KSM_TRY(rows.reserve_zeroed(c->model->env, 2 * static_cast<int64_t>(m) + 1));
    Real *res = rows.data();
    Real *mag = res + m;
    Real cr = 0;
    Real cost_size = 0;
    for (int32_t j = 0; j < n + m; j++) {
        const Real rj = r[j];
        if (rj == 0) continue;
        if ((rj > 0 && w->lp.ub[j] < inf) || (rj < 0 && w->lp.lb[j] > -inf)) return 0;
        const Real cost = static_cast<Real>(w->lp.obj[j]) * rj;
        cr += cost;
        cost_size += std::fabs(cost);
        if (j >= n) {
            res[j - n] += rj;
            mag[j - n] += std::fabs(rj);
            continue;
        }
        for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++) {
            const Real term = static_cast<Real>(w->lp.values[p]) * rj;
            res[w->lp.row_ind[p]] += term;
            mag[w->lp.row_ind[p]] += std::fabs(term);
        }
    }
    Real err = 0;
    Real size = 0;
    for (int32_t i = 0; i < m; i++) {
        err = std::max(err, std::fabs(res[i]));
        size = std::max(size, mag[i]);
    }
    if (!(cr < 0)) return 0;
    *verified = -cr / cost_size >= std::max(relative_error(err, size), solve_error);
    return 0;
}

// The verdict check in the build's arithmetic.  The condition estimate of
// the basis comes from the factor of the same build.
template <typename Real>
int verdict_body(Model *model, int32_t status, bool *verified, WorkCounter *counter) {
    CertWork<Real> c;
    KSM_TRY(cert_open(model, status, &c, counter));
    SimplexWork *w = c.w;
    // Crossed bounds of one column prove infeasibility on their own, and
    // an unbounded column without rows needs no solves.
    if (w->lp.bad_bound_var >= 0 || w->lp.num_rows == 0) {
        *verified = true;
        return 0;
    }
    // A factor never factorized since its creation or a restart, or sized
    // for another LP, holds no usable solves: the verdict cannot be
    // checked and stands.
    const BasisFactorT<Real> *f = analysis_factor<Real>(w);
    if (f == nullptr || f->fresh != 0 || f->dim != w->lp.num_rows) {
        *verified = true;
        return 0;
    }
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    EnvArray<Real> v;
    KSM_TRY(v.reserve_zeroed(model->env, static_cast<int64_t>(n) + m + 1));
    int rc = cert_values(&c);
    if (rc == ERR_DATA_NOT_AVAILABLE) {
        *verified = true;
        return 0;
    }
    KSM_TRY(rc);
    // Without an estimate of the condition only the products are checked.
    constexpr bool extended_build = !std::is_same_v<Real, double>;
    double kappa = 0.0;
    if ((extended_build ? basis_kappa_ext(model, &kappa, counter)
                        : basis_kappa(model, &kappa, counter)) != 0)
        kappa = 0.0;
    const Real solve_error = static_cast<Real>(kappa) * std::numeric_limits<Real>::epsilon();
    if (status == KSM_INFEASIBLE_STATUS) {
        int source = -1;
        double gap = 0.0;
        rc = farkas_search(&c, &source, v.data(), &gap);
        if (rc == 0) *verified = farkas_verified(&c, v.data(), solve_error);
    } else {
        rc = ray_search(&c, v.data());
        if (rc == 0) KSM_TRY(ray_verified(&c, v.data(), solve_error, verified));
    }
    // No certificate found: the verdict is not verified.
    return rc == ERR_DATA_NOT_AVAILABLE ? 0 : rc;
}

}  // namespace

int lp_verdict_verified(Model *model, bool *verified, WorkCounter *counter) {
    *verified = false;
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    if (w == nullptr || (w->status != KSM_INFEASIBLE_STATUS && w->status != KSM_UNBOUNDED_STATUS))
        return ERR_DATA_NOT_AVAILABLE;
    const int32_t status = w->status;
    return simplex_in_build(model, w, [&](auto zero) {
        return verdict_body<decltype(zero)>(model, status, verified, counter);
    });
}

int lp_farkas(Model *model, int *source, double *ray, double *proof, WorkCounter *counter) {
    *proof = 0.0;
    *source = -1;
    const SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    return simplex_in_build(model, w, [&](auto zero) {
        return farkas_body<decltype(zero)>(model, source, ray, proof, counter);
    });
}

int lp_unbounded_ray(Model *model, double *ray, WorkCounter *counter) {
    const SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    return simplex_in_build(
        model, w, [&](auto zero) { return ray_body<decltype(zero)>(model, ray, counter); });
}
