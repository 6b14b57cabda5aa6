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
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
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
struct CertWork {
    Model *model;
    SimplexWork *w;
    AnalysisMap map;
    AnalysisSolve solve;
    EnvArray<double> x;    // n + m internal values
    EnvArray<double> d;    // n + m internal reduced costs
    EnvArray<double> buf;  // 4 m + n + m scratch
    WorkCounter *counter;
};

int cert_open(Model *model, int32_t status, CertWork *c, WorkCounter *counter) {
    *c = CertWork{};
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    if (w == nullptr || model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (w->status != status && model->status != status) return ERR_DATA_NOT_AVAILABLE;
    if (w->extended != 0) return simplex_extended_missing(model, "Farkas and unbounded rays");
    c->model = model;
    c->w = w;
    c->counter = counter;
    return analysis_map(model, &c->map);
}

// Allocates the scratch and computes the basis values; 0, 10001 or 10005.
int cert_values(CertWork *c) {
    SimplexWork *w = c->w;
    Env *env = c->model->env;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    if (m > 0) KSM_TRY(analysis_factor_ready(w, 0, c->counter));
    const int64_t nm = static_cast<int64_t>(n) + m;
    KSM_TRY(c->x.reserve_zeroed(env, nm + 1));
    KSM_TRY(c->d.reserve_zeroed(env, nm + 1));
    KSM_TRY(c->buf.reserve_zeroed(env, 4 * static_cast<int64_t>(m) + nm + 1));
    KSM_TRY(analysis_solve_init(w, &c->solve));
    return analysis_basis_values(w, c->x.data(), c->d.data(), nullptr, c->counter);
}

// Frees the solve scratch; the arrays go with the record.
void cert_close(CertWork *c) {
    if (c->w == nullptr) return;
    analysis_solve_free(c->w, &c->solve);
}

// ---- Farkas ----

// Checks the row multipliers y (internal, by row) as a certificate:
// z = y^T [A' I] must leave y^T b' above the largest value of z^T v over
// the bounds.  Tiny wrong-signed multipliers of inequality rows are
// cleared first.  Writes the gap and returns true for a certificate.
bool farkas_check(CertWork *c, double *y, double *z, double *gap) {
    SimplexWork *w = c->w;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    const double inf = w->lp.inf_bound;
    double ymax = 0.0;
    for (int32_t i = 0; i < m; i++) ymax = std::max(ymax, std::fabs(y[i]));
    if (ymax == 0.0 || !std::isfinite(ymax)) return false;
    const double tol = CERT_REL_TOL * ymax;
    for (int32_t i = 0; i < m; i++) {
        if (std::fabs(y[i]) <= 1e-13 * ymax) y[i] = 0.0;
        if (w->lp.ub[n + i] >= inf && y[i] > 0.0 && y[i] <= tol) y[i] = 0.0;
    }
    double ytb = 0.0;
    for (int32_t i = 0; i < m; i++) ytb += y[i] * w->lp.rhs[i];
    double zmax = 0.0;
    double amax = 0.0;
    for (int32_t j = 0; j < n; j++) {
        double s = 0.0;
        for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++) {
            s += y[w->lp.row_ind[p]] * w->lp.values[p];
            amax = std::max(amax, std::fabs(w->lp.values[p]));
        }
        z[j] = s;
    }
    for (int32_t i = 0; i < m; i++) z[n + i] = y[i];
    const double ztol = tol * std::max(1.0, amax);
    for (int32_t j = 0; j < n + m; j++) {
        const double zj = z[j];
        if (std::fabs(zj) <= ztol) {
            // Too small to matter unless the bound it meets is infinite.
            const double bound = zj > 0.0 ? w->lp.ub[j] : w->lp.lb[j];
            if (std::fabs(bound) < inf) zmax += zj * bound;
            continue;
        }
        const double bound = zj > 0.0 ? w->lp.ub[j] : w->lp.lb[j];
        if (std::fabs(bound) >= inf) return false;
        zmax += zj * bound;
    }
    *gap = ytb - zmax;
    return *gap > 1e-12 * std::max(1.0, std::fabs(ytb));
}

// Builds the multipliers of rhs (by basis position) into y and checks them.
bool farkas_candidate(CertWork *c, double *rhs, double *y, double *z, double *gap) {
    analysis_btran(c->w, &c->solve, rhs, y, c->counter);
    return farkas_check(c, y, z, gap);
}

// Infeasibility of basic position p: > 0 below the lower bound (amount),
// < 0 above the upper bound (minus the amount), 0 feasible.
double position_violation(const CertWork *c, int32_t p) {
    const SimplexWork *w = c->w;
    const int32_t v = w->arrays_d.lu->head[p];
    const double xv = c->x[v];
    const double tol = w->run.feas_tol;
    if (w->lp.lb[v] > -w->lp.inf_bound && xv < w->lp.lb[v] - tol) return w->lp.lb[v] - xv;
    if (w->lp.ub[v] < w->lp.inf_bound && xv > w->lp.ub[v] + tol) return -(xv - w->lp.ub[v]);
    return 0.0;
}

// Searches a certificate; on success y holds the internal multipliers.
int farkas_search(CertWork *c, int *source, double *y, double *gap) {
    SimplexWork *w = c->w;
    const int32_t m = w->lp.num_rows;
    if (m == 0) return ERR_DATA_NOT_AVAILABLE;
    double *rhs = c->buf.data();
    double *viol = rhs + m;
    double *z = viol + m + m;  // n + m
    EnvArray<int32_t> order_block;
    KSM_TRY(order_block.reserve_zeroed(c->model->env, static_cast<int64_t>(m) + 1));
    int32_t *order = order_block.data();
    int32_t infeasible = 0;
    for (int32_t p = 0; p < m; p++) {
        viol[p] = position_violation(c, p);
        if (viol[p] != 0.0) order[infeasible++] = p;
    }
    auto single_row = [&](int32_t p) {
        for (int32_t k = 0; k < m; k++) rhs[k] = 0.0;
        rhs[p] = viol[p] > 0.0 ? -1.0 : 1.0;
        return farkas_candidate(c, rhs, y, z, gap);
    };
    bool found = false;
    // The leaving row of the dual simplex.
    const int32_t r = w->basis.leave_pos;
    if (r >= 0 && r < m && viol[r] != 0.0 && single_row(r)) {
        *source = -1;
        found = true;
    }
    // The sum over every infeasible basic variable (the phase-one duals).
    if (!found && infeasible > 0) {
        for (int32_t p = 0; p < m; p++) rhs[p] = viol[p] > 0.0 ? -1.0 : (viol[p] < 0.0 ? 1.0 : 0.0);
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
bool ray_check(const CertWork *c, double *r) {
    const SimplexWork *w = c->w;
    const int32_t total = w->lp.num_cols + w->lp.num_rows;
    const double inf = w->lp.inf_bound;
    double rmax = 0.0;
    for (int32_t j = 0; j < total; j++) rmax = std::max(rmax, std::fabs(r[j]));
    if (rmax == 0.0 || !std::isfinite(rmax)) return false;
    const double tol = CERT_REL_TOL * rmax;
    double cr = 0.0;
    double cmax = 0.0;
    for (int32_t j = 0; j < total; j++) {
        if (std::fabs(r[j]) <= 1e-13 * rmax) r[j] = 0.0;
        if (r[j] > tol && w->lp.ub[j] < inf) return false;
        if (r[j] < -tol && w->lp.lb[j] > -inf) return false;
        cr += w->lp.obj[j] * r[j];
        cmax = std::max(cmax, std::fabs(w->lp.obj[j]));
    }
    return cr < -CERT_REL_TOL * rmax * std::max(1.0, cmax);
}

// r = sum of delta_k (e_k - B'^-1 a_k) over the given nonbasic variables.
void ray_build(CertWork *c, int32_t count, const int32_t *vars, const double *delta, double *r) {
    SimplexWork *w = c->w;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    double *rhs = c->buf.data();
    double *col = rhs + m;
    for (int32_t j = 0; j < n + m; j++) r[j] = 0.0;
    for (int32_t i = 0; i < m; i++) rhs[i] = 0.0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t q = vars[k];
        r[q] += delta[k];
        if (q < n) {
            for (int64_t p = w->lp.col_start[q]; p < w->lp.col_start[q] + w->lp.col_len[q]; p++)
                rhs[w->lp.row_ind[p]] += delta[k] * w->lp.values[p];
        } else {
            rhs[q - n] += delta[k];
        }
    }
    if (m > 0) {
        analysis_ftran(w, &c->solve, rhs, col, c->counter);
        for (int32_t p = 0; p < m; p++) r[w->arrays_d.lu->head[p]] -= col[p];
    }
}

// The improving direction of nonbasic q from its reduced cost: +1 up, -1
// down, 0 none (no improvement or the bound on that side is finite).
double improving_direction(const CertWork *c, int32_t q) {
    const SimplexWork *w = c->w;
    if (w->basis.status[q] >= 0) return 0.0;
    const double dq = c->d[q];
    if (dq < 0.0 && w->lp.ub[q] >= w->lp.inf_bound) return 1.0;
    if (dq > 0.0 && w->lp.lb[q] <= -w->lp.inf_bound) return -1.0;
    return 0.0;
}

int ray_search(CertWork *c, double *r) {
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

}  // namespace

int lp_farkas(Model *model, int *source, double *ray, double *proof, WorkCounter *counter) {
    *proof = 0.0;
    *source = -1;
    CertWork c;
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
    EnvArray<double> y;
    KSM_TRY(y.reserve_zeroed(model->env, static_cast<int64_t>(m) + 1));
    double gap = 0.0;
    int rc = 0;
    KSM_TRY_GOTO(cert_values(&c));
    KSM_TRY_GOTO(farkas_search(&c, source, y.data(), &gap));
    *proof = gap;
    // User multipliers: lambda_i = sigma_i r_i y'_i.
    if (ray != nullptr)
        for (int32_t i = 0; i < m; i++) ray[i] = c.map.sigma(i) * c.map.row(i) * y[i];
cleanup:
    cert_close(&c);
    return rc;
}

int lp_unbounded_ray(Model *model, double *ray, WorkCounter *counter) {
    CertWork c;
    KSM_TRY(cert_open(model, KSM_UNBOUNDED_STATUS, &c, counter));
    SimplexWork *w = c.w;
    if (w->lp.bad_bound_var >= 0) return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    EnvArray<double> r;
    KSM_TRY(r.reserve_zeroed(model->env, static_cast<int64_t>(n) + m + 1));
    int rc = 0;
    KSM_TRY_GOTO(cert_values(&c));
    KSM_TRY_GOTO(ray_search(&c, r.data()));
    for (int32_t j = 0; j < n; j++) ray[j] = r[j] == 0.0 ? 0.0 : c.map.nu(j) * c.map.col(j) * r[j];
cleanup:
    cert_close(&c);
    return rc;
}
