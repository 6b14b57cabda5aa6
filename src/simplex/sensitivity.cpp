// Sensitivity ranges of an optimal basis: how far one objective
// coefficient, one bound or one right-hand side may move while the basis
// stays optimal.  Each entry takes one primal ratio test (bounds and
// right-hand sides) or one dual ratio test over a row of the tableau
// (objective coefficients of basic columns) on the freshly factorized
// optimal basis.
#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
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

bool factor_fresh(const SimplexWork *w) {
    return w->arrays_d.lu != nullptr && w->arrays_d.lu->head != nullptr &&
           factor_update_count(w) <= 0;
}

// The state every range function works on: basis values, a dense tableau
// row and the solve scratch.
struct SaWork {
    Model *model;
    SimplexWork *w;
    AnalysisMap map;
    AnalysisSolve solve;
    EnvArray<double> x;      // n + m internal values
    EnvArray<double> d;      // n + m internal reduced costs
    EnvArray<double> alpha;  // n + m tableau row
    EnvArray<double> buf;    // 2 m scratch
    WorkCounter *counter;
};

// Frees the solve scratch; the arrays go with the record.
void sa_close(SaWork *s) {
    if (s->w == nullptr) return;
    analysis_solve_free(s->w, &s->solve);
}

int sa_open(Model *model, SaWork *s, WorkCounter *counter) {
    *s = SaWork{};
    KSM_TRY(sa_prepare(model, counter));
    SimplexWork *w = model->simplex;
    s->model = model;
    s->w = w;
    s->counter = counter;
    KSM_TRY(analysis_map(model, &s->map));
    KSM_TRY(analysis_factor_ready(w, 1, counter));
    Env *env = model->env;
    const int64_t nm = static_cast<int64_t>(w->lp.num_cols) + w->lp.num_rows + 1;
    KSM_TRY(s->x.reserve_zeroed(env, nm));
    KSM_TRY(s->d.reserve_zeroed(env, nm));
    KSM_TRY(s->alpha.reserve_zeroed(env, nm));
    KSM_TRY(s->buf.reserve_zeroed(env, 2 * static_cast<int64_t>(w->lp.num_rows) + 2));
    KSM_TRY(analysis_solve_init(w, &s->solve));
    return analysis_basis_values(w, s->x.data(), s->d.data(), nullptr, counter);
}

// An internal value times a factor, with the infinite ends as +-1e100.
double user_value(double v, double f, double inf) {
    if (v >= inf) return SA_INF;
    if (v <= -inf) return -SA_INF;
    return v * f;
}

// Stores the internal range [lo, hi] times h as user values at entry k of
// low and up (either may be null); flip negates and swaps the two ends.
void store_user_range(double lo, double hi, double h, bool flip, double inf, double *low,
                      double *up, int k) {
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
// rows); the work is closed again on failure.
int sa_open_entries(Model *model, SaWork *s, int start, int count, const int *list, bool rows,
                    WorkCounter *counter) {
    int rc = 0;
    KSM_TRY_GOTO(sa_open(model, s, counter));
    KSM_TRY_GOTO(check_entries(start, count, list, rows ? s->w->lp.num_rows : s->w->lp.num_cols));
    return 0;

cleanup:
    sa_close(s);
    return rc;
}

// The row of the tableau at basis position k over the nonbasic variables
// (basic entries 0): alpha = e_k^T B'^-1 [A' I].
void tableau_row_at(SaWork *s, int32_t k) {
    SimplexWork *w = s->w;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    double *e = s->buf.data();
    double *y = e + m + 1;
    for (int32_t i = 0; i < m; i++) e[i] = 0.0;
    e[k] = 1.0;
    analysis_btran(w, &s->solve, e, y, s->counter);
    double *alpha = s->alpha.data();
    for (int32_t j = 0; j < n + m; j++) alpha[j] = 0.0;
    double ops = 0.0;
    if (w->lp.row_start != nullptr && w->lp.row_len != nullptr && w->lp.row_col != nullptr) {
        for (int32_t i = 0; i < m; i++) {
            const double yi = y[i];
            if (yi == 0.0) continue;
            const int64_t beg = w->lp.row_start[i];
            for (int64_t p = beg; p < beg + w->lp.row_len[i]; p++)
                alpha[w->lp.row_col[p]] += yi * w->lp.row_val[p];
            ops += w->lp.row_len[i];
        }
    } else {
        for (int32_t j = 0; j < n; j++)
            for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++)
                alpha[j] += y[w->lp.row_ind[p]] * w->lp.values[p];
        ops += static_cast<double>(w->lp.nnz);
    }
    for (int32_t i = 0; i < m; i++) alpha[n + i] = y[i];
    for (int32_t j = 0; j < n + m; j++)
        if (w->basis.status[j] >= 0) alpha[j] = 0.0;
    work_counter_charge(s->counter, 2.0 * ops + n + m);
}

// Largest decrease and increase of the cost of the basic variable at
// position k that keep every nonbasic reduced cost of the right sign.
void basic_cost_steps(SaWork *s, int32_t k, double *dec_out, double *inc_out) {
    SimplexWork *w = s->w;
    const int32_t total = w->lp.num_cols + w->lp.num_rows;
    const double inf = w->lp.inf_bound;
    tableau_row_at(s, k);
    double dec = inf;
    double inc = inf;
    for (int32_t i = 0; i < total; i++) {
        const double a = s->alpha[i];
        if (std::fabs(a) < SA_PIVOT_TOL) continue;
        const int32_t st = analysis_status(w, i);
        const double di = s->d[i];
        // A cost change delta moves d_i to d_i - delta alpha_i.
        if (st == NONBASIC_FREE) {
            dec = inc = 0.0;
            break;
        }
        if (st == NONBASIC_AT_LOWER) {
            if (a > 0.0)
                inc = std::fmin(inc, di / a);
            else
                dec = std::fmin(dec, di / -a);
        } else if (st == NONBASIC_AT_UPPER) {
            if (a < 0.0)
                inc = std::fmin(inc, di / a);
            else
                dec = std::fmin(dec, -di / a);
        }
    }
    *dec_out = dec < 0.0 ? 0.0 : dec;
    *inc_out = inc < 0.0 ? 0.0 : inc;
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
    if (w->extended != 0) return simplex_extended_missing(model, "sensitivity analysis");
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

int sa_ratio_test(SimplexWork *work, const double *x, int32_t v, double *down, double *up,
                  WorkCounter *counter) {
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    const double inf = work->lp.inf_bound;
    *down = inf;
    *up = inf;
    if (m == 0) return 0;
    double *buf = nullptr;
    AnalysisSolve solve{};
    KSM_TRY(analysis_scratch_open(work, 2 * static_cast<size_t>(m) + 2, &buf, &solve));
    double *rhs = buf;
    double *col = buf + m + 1;
    if (v < n) {
        for (int64_t p = work->lp.col_start[v]; p < work->lp.col_start[v] + work->lp.col_len[v];
             p++)
            rhs[work->lp.row_ind[p]] += work->lp.values[p];
    } else {
        rhs[v - n] = 1.0;
    }
    analysis_ftran(work, &solve, rhs, col, counter);
    const int32_t *head = work->arrays_d.lu->head;
    // Moving v by t moves the basic variables by -t col.
    for (int32_t p = 0; p < m; p++) {
        const double a = col[p];
        if (std::fabs(a) <= SA_PIVOT_TOL) continue;
        const int32_t b = head[p];
        const double xb = x[b];
        const double l = work->lp.lb[b];
        const double u = work->lp.ub[b];
        if (a > 0.0) {
            if (l > -inf) *up = std::fmin(*up, (xb - l) / a);
            if (u < inf) *down = std::fmin(*down, (u - xb) / a);
        } else {
            if (u < inf) *up = std::fmin(*up, (xb - u) / a);
            if (l > -inf) *down = std::fmin(*down, (l - xb) / a);
        }
    }
    if (*down < 0.0) *down = 0.0;
    if (*up < 0.0) *up = 0.0;
    analysis_scratch_close(work, buf, &solve);
    return 0;
}

int sa_obj_ranges(Model *model, int start, int count, const int *list, double *low, double *up,
                  WorkCounter *counter) {
    SaWork s;
    KSM_TRY(sa_open_entries(model, &s, start, count, list, false, counter));
    SimplexWork *w = s.w;
    const double inf = w->lp.inf_bound;
    for_entries(start, count, list, w->lp.num_cols, [&](int k, int j) {
        const double c = w->lp.obj[j];
        const int32_t st = analysis_status(w, j);
        double lo = -inf;
        double hi = inf;
        if (st >= 0) {
            double dec = 0.0;
            double inc = 0.0;
            basic_cost_steps(&s, st, &dec, &inc);
            lo = dec >= inf ? -inf : c - dec;
            hi = inc >= inf ? inf : c + inc;
        } else if (st == NONBASIC_FREE) {
            lo = hi = c;
        } else if (st == NONBASIC_AT_LOWER) {
            lo = c - (s.d[j] > 0.0 ? s.d[j] : 0.0);
        } else if (st == NONBASIC_AT_UPPER) {
            hi = c - (s.d[j] < 0.0 ? s.d[j] : 0.0);
        }
        const double h = 1.0 / (s.map.col(j) * s.map.obj_scale);
        store_user_range(lo, hi, h, s.map.sense * s.map.nu(j) < 0.0, inf, low, up, k);
    });
    sa_close(&s);
    return 0;
}

int sa_bound_ranges(Model *model, int start, int count, const int *list, double *lb_low,
                    double *lb_up, double *ub_low, double *ub_up, WorkCounter *counter) {
    SaWork s;
    KSM_TRY(sa_open_entries(model, &s, start, count, list, false, counter));
    SimplexWork *w = s.w;
    const double inf = w->lp.inf_bound;
    int err = 0;
    for_entries(start, count, list, w->lp.num_cols, [&](int k, int j) {
        if (err != 0) return;
        const double l = w->lp.lb[j];
        const double u = w->lp.ub[j];
        const int32_t st = analysis_status(w, j);
        double r[4];  // LB low, LB up, UB low, UB up (internal)
        if (st >= 0) {
            const double x = s.x[j];
            r[0] = -inf;
            r[1] = std::fmax(l, x);
            r[2] = std::fmin(u, x);
            r[3] = inf;
        } else if (st == NONBASIC_FREE) {
            r[0] = r[2] = -inf;
            r[1] = r[3] = inf;
        } else if (st == NONBASIC_WIDE_LOWER) {
            r[0] = r[1] = l;
            r[2] = r[3] = u;
        } else {
            double down = inf;
            double upstep = inf;
            err = sa_ratio_test(w, s.x.data(), j, &down, &upstep, counter);
            if (err != 0) return;
            if (st == NONBASIC_AT_UPPER) {
                r[0] = -inf;
                r[1] = u;
                if (l > -inf)
                    r[2] = std::fmax(l, u - down);
                else
                    r[2] = down >= inf ? -inf : u - down;
                r[3] = upstep >= inf ? inf : u + upstep;
            } else {
                r[0] = down >= inf ? -inf : l - down;
                if (u < inf)
                    r[1] = std::fmin(u, l + upstep);
                else
                    r[1] = upstep >= inf ? inf : l + upstep;
                r[2] = l;
                r[3] = inf;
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
    sa_close(&s);
    return err;
}

int sa_rhs_ranges(Model *model, int start, int count, const int *list, double *low, double *up,
                  WorkCounter *counter) {
    SaWork s;
    KSM_TRY(sa_open_entries(model, &s, start, count, list, true, counter));
    SimplexWork *w = s.w;
    const int32_t n = w->lp.num_cols;
    const double inf = w->lp.inf_bound;
    int err = 0;
    for_entries(start, count, list, w->lp.num_rows, [&](int k, int i) {
        if (err != 0) return;
        const double b = w->lp.rhs[i];
        const int32_t v = n + i;
        double lo;
        double hi;
        if (w->basis.status[v] >= 0) {
            const double x = s.x[v];
            if (w->lp.sense[i] == '=') {
                lo = hi = b;
            } else {
                lo = b - (x > 0.0 ? x : 0.0);
                hi = inf;
            }
        } else {
            double down = inf;
            double upstep = inf;
            err = sa_ratio_test(w, s.x.data(), v, &down, &upstep, counter);
            if (err != 0) return;
            lo = upstep >= inf ? -inf : b - upstep;
            hi = down >= inf ? inf : b + down;
        }
        store_user_range(lo, hi, 1.0 / s.map.row(i), s.map.sigma(i) < 0.0, inf, low, up, k);
    });
    sa_close(&s);
    return err;
}
