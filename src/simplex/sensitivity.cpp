// Sensitivity ranges of an optimal basis: how far one objective
// coefficient, one bound or one right-hand side may move while the basis
// stays optimal.  Each entry takes one primal ratio test (bounds and
// right-hand sides) or one dual ratio test over a row of the tableau
// (objective coefficients of basic columns) on the freshly factorized
// optimal basis.
//
// One body serves both builds: basic values, reduced costs, tableau rows
// and the ratios formed from them are in the arithmetic of the workspace's
// build; the ranges are rounded to double where they are stored.
#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/lp_analysis.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double SA_INF = 1e100;
// Tableau entries below this magnitude do not limit a range.
constexpr double SA_PIVOT_TOL = 1e-10;
// Re-solves tried before the basis counts as not reproducible.
constexpr int SA_MAX_RESOLVES = 10;

constexpr int32_t KSM_OPTIMAL_STATUS = 2;

// The environment settings a quiet re-solve overrides: no user callback,
// the factor kept at the end, no output, no sifting.
struct SaSaved {
    UserCallbackFn callback;
    RunSettings previous;
};

SaSaved sa_override(Env *env) {
    SaSaved s{env->callbacks.callback, run_settings_keep()};
    env->callbacks.callback = nullptr;
    RunSettings quiet = run_settings_keep();
    quiet.lp.simplex_end_fac = 1;
    quiet.job.output_flag = -1;
    quiet.lp.sifting = 0;
    run_settings_apply(env, &quiet, &s.previous);
    return s;
}

void sa_restore(Env *env, const SaSaved &s) {
    env->callbacks.callback = s.callback;
    run_settings_apply(env, &s.previous, nullptr);
}

// The factor of the active build holds the basis without updates.
bool factor_fresh(const SimplexWork *w) {
    return simplex_basis_header(w) != nullptr && factor_update_count(w) == 0;
}

// The state every range function works on: basis values, a dense tableau
// row and the solve scratch.
template <typename Real>
struct SaWork {
    Model *model = nullptr;
    SimplexWork *w = nullptr;
    AnalysisMap map{};
    AnalysisSolveT<Real> solve;
    EnvArray<Real> x;      // n + m internal values
    EnvArray<Real> d;      // n + m internal reduced costs
    EnvArray<Real> alpha;  // n + m tableau row
    EnvArray<Real> buf;    // 2 m scratch
    WorkCounter *counter = nullptr;
};

// The workspace after sa_prepare: its values in the build Real.  The
// re-solves of the preparation may have switched the workspace's build;
// the caller's dispatcher then runs the body of the new build.
template <typename Real>
int sa_open(Model *model, SaWork<Real> *s, WorkCounter *counter) {
    SimplexWork *w = model->simplex;
    s->model = model;
    s->w = w;
    s->counter = counter;
    KSM_TRY(analysis_map(model, &s->map));
    KSM_TRY(analysis_factor_ready<Real>(w, 1, counter));
    Env *env = model->env;
    const int64_t nm = static_cast<int64_t>(w->lp.num_cols) + w->lp.num_rows + 1;
    KSM_TRY(s->x.reserve_zeroed(env, nm));
    KSM_TRY(s->d.reserve_zeroed(env, nm));
    KSM_TRY(s->alpha.reserve_zeroed(env, nm));
    KSM_TRY(s->buf.reserve_zeroed(env, 2 * static_cast<int64_t>(w->lp.num_rows) + 2));
    KSM_TRY(analysis_solve_init(w, &s->solve));
    return analysis_basis_values<Real>(w, s->x.data(), s->d.data(), nullptr, counter);
}

// An internal value times a factor, with the infinite ends as +-1e100;
// rounded to double once.
template <typename Real>
double user_value(Real v, double f, double inf) {
    if (v >= inf) return SA_INF;
    if (v <= -inf) return -SA_INF;
    return static_cast<double>(v * static_cast<Real>(f));
}

// Stores the internal range [lo, hi] times h as user values at entry k of
// low and up (either may be null); flip negates and swaps the two ends.
template <typename Real>
void store_user_range(Real lo, Real hi, double h, bool flip, double inf, double *low, double *up,
                      int k) {
    double ulo = user_value(lo, h, inf);
    double uhi = user_value(hi, h, inf);
    if (flip) {
        const double t = ulo;
        ulo = -uhi;
        uhi = -t;
    }
    if (low != nullptr) low[k] = ulo;
    if (up != nullptr) up[k] = uhi;
}

template <typename Body>
void for_entries(int start, int count, const int *list, int total, Body body) {
    if (count < 0) {
        start = 0;
        count = total;
    }
    for (int k = 0; k < count; k++) body(k, list != nullptr ? list[k] : start + k);
}

// Checks a range or list against total objects: 0 or 10006.
int check_entries(int start, int count, const int *list, int total) {
    if (count < 0) return 0;
    if (list == nullptr) return start < 0 || start > total - count ? ERR_INDEX_OUT_OF_RANGE : 0;
    for (int k = 0; k < count; k++)
        if (list[k] < 0 || list[k] >= total) return ERR_INDEX_OUT_OF_RANGE;
    return 0;
}

// sa_open, then the entries checked against the columns (rows set: the
// rows).
template <typename Real>
int sa_open_entries(Model *model, SaWork<Real> *s, int start, int count, const int *list, bool rows,
                    WorkCounter *counter) {
    KSM_TRY(sa_open(model, s, counter));
    return check_entries(start, count, list, rows ? s->w->lp.num_rows : s->w->lp.num_cols);
}

// The row of the tableau at basis position k over the nonbasic variables
// (basic entries 0): alpha = e_k^T B'^-1 [A' I].
template <typename Real>
void tableau_row_at(SaWork<Real> *s, int32_t k) {
    SimplexWork *w = s->w;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    Real *e = s->buf.data();
    Real *y = e + m + 1;
    for (int32_t i = 0; i < m; i++) e[i] = 0;
    e[k] = 1;
    analysis_btran(w, &s->solve, e, y, s->counter);
    Real *alpha = s->alpha.data();
    for (int32_t j = 0; j < n + m; j++) alpha[j] = 0;
    double ops = 0.0;
    if (w->lp.row_start != nullptr && w->lp.row_len != nullptr && w->lp.row_col != nullptr) {
        for (int32_t i = 0; i < m; i++) {
            const Real yi = y[i];
            if (yi == 0) continue;
            const int64_t beg = w->lp.row_start[i];
            for (int64_t p = beg; p < beg + w->lp.row_len[i]; p++)
                alpha[w->lp.row_col[p]] += yi * static_cast<Real>(w->lp.row_val[p]);
            ops += w->lp.row_len[i];
        }
    } else {
        for (int32_t j = 0; j < n; j++)
            for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++)
                alpha[j] += y[w->lp.row_ind[p]] * static_cast<Real>(w->lp.values[p]);
        ops += static_cast<double>(w->lp.nnz);
    }
    for (int32_t i = 0; i < m; i++) alpha[n + i] = y[i];
    for (int32_t j = 0; j < n + m; j++)
        if (w->basis.status[j] >= 0) alpha[j] = 0;
    work_counter_charge(s->counter, 2.0 * ops + n + m);
}

// Largest decrease and increase of the cost of the basic variable at
// position k that keep every nonbasic reduced cost of the right sign.
template <typename Real>
void basic_cost_steps(SaWork<Real> *s, int32_t k, Real *dec_out, Real *inc_out) {
    SimplexWork *w = s->w;
    const int32_t total = w->lp.num_cols + w->lp.num_rows;
    const Real inf = static_cast<Real>(w->lp.inf_bound);
    tableau_row_at(s, k);
    Real dec = inf;
    Real inc = inf;
    for (int32_t i = 0; i < total; i++) {
        const Real a = s->alpha[i];
        if (std::fabs(a) < static_cast<Real>(SA_PIVOT_TOL)) continue;
        const int32_t st = analysis_status(w, i);
        const Real di = s->d[i];
        // A cost change delta moves d_i to d_i - delta alpha_i.
        if (st == NONBASIC_FREE) {
            dec = inc = 0;
            break;
        }
        if (st == NONBASIC_AT_LOWER) {
            if (a > 0)
                inc = std::fmin(inc, di / a);
            else
                dec = std::fmin(dec, di / -a);
        } else if (st == NONBASIC_AT_UPPER) {
            if (a < 0)
                inc = std::fmin(inc, di / a);
            else
                dec = std::fmin(dec, -di / a);
        }
    }
    *dec_out = dec < 0 ? Real(0) : dec;
    *inc_out = inc < 0 ? Real(0) : inc;
}

// Re-solves from the optimal basis until a fresh factor of an optimal basis
// is at hand, at most SA_MAX_RESOLVES times; *changed tells whether the
// basis may differ from the one the call started from.  0, 10014 when no
// such factor comes out, or the error of a re-solve.
int sa_resolve(Model *model, WorkCounter *counter, bool *changed) {
    bool moved = false;
    for (int passes = 0; passes < SA_MAX_RESOLVES; passes++) {
        KSM_TRY(simplex_solve(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              counter, nullptr));
        const SimplexWork *w = model->simplex;
        if (model->status != KSM_OPTIMAL_STATUS || w == nullptr) return ERR_NUMERIC;
        if (w->stats.iterations > 0.0) moved = true;
        if (factor_fresh(w)) {
            *changed = moved || passes > 0;
            return 0;
        }
    }
    return ERR_NUMERIC;
}

}  // namespace

int sa_prepare(Model *model, WorkCounter *counter) {
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    if (w == nullptr || model->data == nullptr || model->status != KSM_OPTIMAL_STATUS)
        return ERR_DATA_NOT_AVAILABLE;
    if (factor_fresh(w)) return 0;
    // The factor carries updates: re-solve quietly from the optimal basis
    // until a fresh factor of an optimal basis is at hand.
    Env *env = model->env;
    const SaSaved saved = sa_override(env);
    bool changed = false;
    const int rc = sa_resolve(model, counter, &changed);
    // The settings come back whether or not the re-solves succeeded.
    sa_restore(env, saved);
    if (rc == ERR_NUMERIC) set_model_error(model, ERR_NUMERIC, 0, "Numerical error encountered");
    KSM_TRY(rc);
    if (changed) log_printf(env, "Warning: basis changed during sensitity analysis.\n");
    return 0;
}

template <typename Real>
int sa_ratio_test(SimplexWork *work, const Real *x, int32_t v, double *down, double *up,
                  WorkCounter *counter) {
    const int32_t m = work->lp.num_rows;
    const double inf = work->lp.inf_bound;
    *down = inf;
    *up = inf;
    if (m == 0) return 0;
    EnvArray<Real> buf;
    AnalysisSolveT<Real> solve;
    KSM_TRY(buf.reserve_zeroed(work_env(work), 2 * static_cast<int64_t>(m) + 2));
    KSM_TRY(analysis_solve_init(work, &solve));
    Real *rhs = buf.data();
    Real *col = rhs + m + 1;
    analysis_add_column(work, v, rhs);
    analysis_ftran(work, &solve, rhs, col, counter);
    const int32_t *head = analysis_factor<Real>(work)->head;
    // Moving v by t moves the basic variables by -t col.
    Real dn = static_cast<Real>(inf);
    Real upv = static_cast<Real>(inf);
    for (int32_t p = 0; p < m; p++) {
        const Real a = col[p];
        if (std::fabs(a) <= static_cast<Real>(SA_PIVOT_TOL)) continue;
        const int32_t b = head[p];
        const Real xb = x[b];
        const double l = work->lp.lb[b];
        const double u = work->lp.ub[b];
        if (a > 0) {
            if (l > -inf) upv = std::fmin(upv, (xb - static_cast<Real>(l)) / a);
            if (u < inf) dn = std::fmin(dn, (static_cast<Real>(u) - xb) / a);
        } else {
            if (u < inf) upv = std::fmin(upv, (xb - static_cast<Real>(u)) / a);
            if (l > -inf) dn = std::fmin(dn, (static_cast<Real>(l) - xb) / a);
        }
    }
    *down = dn < 0 ? 0.0 : static_cast<double>(dn);
    *up = upv < 0 ? 0.0 : static_cast<double>(upv);
    return 0;
}

template int sa_ratio_test<double>(SimplexWork *, const double *, int32_t, double *, double *,
                                   WorkCounter *);
template int sa_ratio_test<long double>(SimplexWork *, const long double *, int32_t, double *,
                                        double *, WorkCounter *);

namespace {

template <typename Real>
int obj_ranges_body(Model *model, int start, int count, const int *list, double *low, double *up,
                    WorkCounter *counter) {
    SaWork<Real> s;
    KSM_TRY(sa_open_entries(model, &s, start, count, list, false, counter));
    SimplexWork *w = s.w;
    const double inf = w->lp.inf_bound;
    const Real rinf = static_cast<Real>(inf);
    for_entries(start, count, list, w->lp.num_cols, [&](int k, int j) {
        const Real c = static_cast<Real>(w->lp.obj[j]);
        const int32_t st = analysis_status(w, j);
        Real lo = -rinf;
        Real hi = rinf;
        if (st >= 0) {
            Real dec = 0;
            Real inc = 0;
            basic_cost_steps(&s, st, &dec, &inc);
            lo = dec >= rinf ? -rinf : c - dec;
            hi = inc >= rinf ? rinf : c + inc;
        } else if (st == NONBASIC_FREE) {
            lo = hi = c;
        } else if (st == NONBASIC_AT_LOWER) {
            lo = c - (s.d[j] > 0 ? s.d[j] : Real(0));
        } else if (st == NONBASIC_AT_UPPER) {
            hi = c - (s.d[j] < 0 ? s.d[j] : Real(0));
        }
        const double h = 1.0 / (s.map.col(j) * s.map.obj_scale);
        store_user_range(lo, hi, h, s.map.sense * s.map.nu(j) < 0.0, inf, low, up, k);
    });
    return 0;
}

template <typename Real>
int bound_ranges_body(Model *model, int start, int count, const int *list, double *lb_low,
                      double *lb_up, double *ub_low, double *ub_up, WorkCounter *counter) {
    SaWork<Real> s;
    KSM_TRY(sa_open_entries(model, &s, start, count, list, false, counter));
    SimplexWork *w = s.w;
    const double inf = w->lp.inf_bound;
    const Real rinf = static_cast<Real>(inf);
    int err = 0;
    for_entries(start, count, list, w->lp.num_cols, [&](int k, int j) {
        if (err != 0) return;
        const Real l = static_cast<Real>(w->lp.lb[j]);
        const Real u = static_cast<Real>(w->lp.ub[j]);
        const int32_t st = analysis_status(w, j);
        Real r[4];  // LB low, LB up, UB low, UB up (internal)
        if (st >= 0) {
            const Real x = s.x[j];
            r[0] = -rinf;
            r[1] = std::fmax(l, x);
            r[2] = std::fmin(u, x);
            r[3] = rinf;
        } else if (st == NONBASIC_FREE) {
            r[0] = r[2] = -rinf;
            r[1] = r[3] = rinf;
        } else if (st == NONBASIC_WIDE_LOWER) {
            r[0] = r[1] = l;
            r[2] = r[3] = u;
        } else {
            double down_d = inf;
            double up_d = inf;
            err = sa_ratio_test<Real>(w, s.x.data(), j, &down_d, &up_d, counter);
            if (err != 0) return;
            const Real down = static_cast<Real>(down_d);
            const Real upstep = static_cast<Real>(up_d);
            if (st == NONBASIC_AT_UPPER) {
                r[0] = -rinf;
                r[1] = u;
                if (l > -rinf)
                    r[2] = std::fmax(l, u - down);
                else
                    r[2] = down >= rinf ? -rinf : u - down;
                r[3] = upstep >= rinf ? rinf : u + upstep;
            } else {
                r[0] = down >= rinf ? -rinf : l - down;
                if (u < rinf)
                    r[1] = std::fmin(u, l + upstep);
                else
                    r[1] = upstep >= rinf ? rinf : l + upstep;
                r[2] = l;
                r[3] = rinf;
            }
        }
        const double f = s.map.col(j);
        double v[4];
        for (int t = 0; t < 4; t++) v[t] = user_value(r[t], f, inf);
        if (s.map.nu(j) < 0.0) {
            // The stored column is the negation of the user's.
            const double v0 = v[0], v1 = v[1];
            v[0] = -v[3];
            v[1] = -v[2];
            v[2] = -v1;
            v[3] = -v0;
        }
        if (lb_low != nullptr) lb_low[k] = v[0];
        if (lb_up != nullptr) lb_up[k] = v[1];
        if (ub_low != nullptr) ub_low[k] = v[2];
        if (ub_up != nullptr) ub_up[k] = v[3];
    });
    return err;
}

template <typename Real>
int rhs_ranges_body(Model *model, int start, int count, const int *list, double *low, double *up,
                    WorkCounter *counter) {
    SaWork<Real> s;
    KSM_TRY(sa_open_entries(model, &s, start, count, list, true, counter));
    SimplexWork *w = s.w;
    const int32_t n = w->lp.num_cols;
    const double inf = w->lp.inf_bound;
    const Real rinf = static_cast<Real>(inf);
    int err = 0;
    for_entries(start, count, list, w->lp.num_rows, [&](int k, int i) {
        if (err != 0) return;
        const Real b = static_cast<Real>(w->lp.rhs[i]);
        const int32_t v = n + i;
        Real lo;
        Real hi;
        if (w->basis.status[v] >= 0) {
            const Real x = s.x[v];
            if (w->lp.sense[i] == '=') {
                lo = hi = b;
            } else {
                lo = b - (x > 0 ? x : Real(0));
                hi = rinf;
            }
        } else {
            double down = inf;
            double upstep = inf;
            err = sa_ratio_test<Real>(w, s.x.data(), v, &down, &upstep, counter);
            if (err != 0) return;
            lo = upstep >= inf ? -rinf : b - static_cast<Real>(upstep);
            hi = down >= inf ? rinf : b + static_cast<Real>(down);
        }
        store_user_range(lo, hi, 1.0 / s.map.row(i), s.map.sigma(i) < 0.0, inf, low, up, k);
    });
    return err;
}

}  // namespace

// Each entry prepares the basis first (the quiet re-solves may switch the
// workspace's build), then reads the build once and runs its body.
int sa_obj_ranges(Model *model, int start, int count, const int *list, double *low, double *up,
                  WorkCounter *counter) {
    KSM_TRY(sa_prepare(model, counter));
    return simplex_in_build(model, model->simplex, [&](auto zero) {
        return obj_ranges_body<decltype(zero)>(model, start, count, list, low, up, counter);
    });
}

int sa_bound_ranges(Model *model, int start, int count, const int *list, double *lb_low,
                    double *lb_up, double *ub_low, double *ub_up, WorkCounter *counter) {
    KSM_TRY(sa_prepare(model, counter));
    return simplex_in_build(model, model->simplex, [&](auto zero) {
        return bound_ranges_body<decltype(zero)>(model, start, count, list, lb_low, lb_up, ub_low,
                                                 ub_up, counter);
    });
}

int sa_rhs_ranges(Model *model, int start, int count, const int *list, double *low, double *up,
                  WorkCounter *counter) {
    KSM_TRY(sa_prepare(model, counter));
    return simplex_in_build(model, model->simplex, [&](auto zero) {
        return rhs_ranges_body<decltype(zero)>(model, start, count, list, low, up, counter);
    });
}
