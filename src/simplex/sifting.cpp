// Sifting over sub-models of growing working sets of columns.  The dual
// simplex runs first on the full LP and hands it over (status
// SIMPLEX_STATUS_SIFTING) when it finds the LP wide enough; then each
// iteration builds a sub-model "siftsub" of every row and the working-set
// columns (the others held at their bounds, taken out of the right-hand
// side), solves it through the simplex solve of the environment, copies its
// basis into the full workspace and prices every column with its duals.  A
// damped dual step keeps the duals of the next refill from overshooting.
// The statuses reached are left in the workspace for the simplex solve to
// finish from.
//
// Sifting keeps its own copy of the cost shifts: the perturbation of the
// refill and the shifts that absorb dual infeasibilities of the working
// set only steer the sub-problems; the workspace's dual pricing record
// keeps the shifts the dual simplex left, and the simplex that finishes the
// LP works on the true costs.
#include "simplex/sifting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/simplex_codes.h"
#include "model/solution.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/method_values.h"
#include "runtime/numeric.h"
#include "runtime/run_settings.h"
#include "runtime/sort.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/dual_pricing.h"
#include "simplex/lp_solution.h"
#include "simplex/precision_dispatch.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/run_outcome.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double SIFT_INF = 1e100;
constexpr double ARTIFICIAL_COST = 1e6;
constexpr int SIFT_MAX_ITERATIONS = 50;  // iterations 0 to 49

// Sub-methods (SiftMethod codes; -1 the concurrent optimizer).
constexpr int SUB_CONCURRENT = -1;
constexpr int SUB_PRIMAL = 0;
constexpr int SUB_DUAL = 1;
constexpr int SUB_BARRIER = 2;

// The parameters a sub-solve of sifting may change, at the values env
// holds now: applied after a sub-solve, and at the end of a sifting run
// on every way out, it puts them all back.
RunSettings sift_held(const Env *env) {
    const auto &pv = env->pv;
    RunSettings s = run_settings_keep();
    s.job.output_flag = pv.OutputFlag;
    s.lp.method = pv.Method;
    s.lp.scale_flag = pv.ScaleFlag;
    s.pre.presolve = pv.Presolve;
    s.lp.sifting = pv.Sifting;
    s.job.dump = pv.KEST_PAR_DUMP;
    s.lp.quad = pv.Quad;
    s.lp.exact_norm = pv.KEST_PAR_EXACTNORM;
    s.lp.pricing = pv.SimplexPricing;
    s.limit.cutoff = pv.Cutoff;
    s.limit.iteration_limit = pv.IterationLimit;
    return s;
}

// The status families of the workspace: plain, wide and set-aside codes of
// a column at lower, at upper and free.
bool status_lower(int32_t s) {
    return s == NONBASIC_AT_LOWER || s == NONBASIC_WIDE_LOWER || s == NONBASIC_ASIDE_LOWER;
}
bool status_upper(int32_t s) {
    return s == NONBASIC_AT_UPPER || s == NONBASIC_WIDE_UPPER || s == NONBASIC_ASIDE_UPPER;
}
// The limit status codes a sifting run keeps.
bool limit_status(int s) { return s == 7 || s == 9 || s == 11 || s == 16 || s == 17; }

// Everything one sifting call works on.
struct SiftRun {
    Model *model;
    Env *env;
    SimplexWork *w;
    WorkCounter *wc;
    int32_t m;
    int32_t n;
    double inf;
    double feas_tol;
    double opt_tol;

    EnvArray<int32_t> row_mark;   // m
    EnvArray<double> residual;    // m
    EnvArray<char> sense;         // m
    EnvArray<double> rc;          // n + m: stored reduced costs (negative: improving)
    EnvArray<double> prev_rc;     // n + m: reduced costs at the last build
    EnvArray<double> second;      // n + m: undamped reduced costs of the last pricing
    EnvArray<double> shift;       // n + m: sifting's cost shifts
    EnvArray<int32_t> marks;      // n: working-set marks (0 out, 1 priced in, 2 attractive)
    EnvArray<int32_t> cand;       // n
    EnvArray<double> keys;        // n
    EnvArray<double> y;           // m: duals of the last sub-problem
    EnvArray<int32_t> full_status;  // n + m: statuses before a sub-problem's hand-back

    // The sub-model arrays (grown as the working set grows).
    EnvArray<int32_t> sub_col;     // full index of each sub-model column
    EnvArray<double> sub_obj;
    EnvArray<double> sub_lb;
    EnvArray<double> sub_ub;
    EnvArray<int64_t> sub_beg;
    EnvArray<int32_t> sub_len;
    EnvArray<int32_t> sub_ind;
    EnvArray<double> sub_val;
    EnvArray<double> sub_rhs;      // m
    EnvArray<int32_t> sub_vbasis;
    EnvArray<int32_t> sub_cbasis;  // m
    EnvArray<double> sub_x;        // artificial values
    EnvArray<int32_t> art_row;     // row of each artificial column

    Model *sub;
    int method;
    int start_flag;       // 1 good start, -1 bad start, 0 artificials still nonzero
    int perturb_state;    // 0 none, 2 absorbed shifts, 3 perturbed refill
    int have_second;
    int solved_any;       // a sub-problem was solved
    double cost_scale;
    int32_t art_rows;     // rows with an artificial column
    int32_t marked;       // marked columns
};

double lower_of(const SiftRun &r, int32_t j) { return r.w->lp.lb[j]; }
double upper_of(const SiftRun &r, int32_t j) { return r.w->lp.ub[j]; }
bool finite_lower(const SiftRun &r, int32_t j) { return r.w->lp.lb[j] > -r.inf; }
bool finite_upper(const SiftRun &r, int32_t j) { return r.w->lp.ub[j] < r.inf; }
bool fixed_col(const SiftRun &r, int32_t j) {
    return finite_lower(r, j) && finite_upper(r, j) &&
           r.w->lp.ub[j] - r.w->lp.lb[j] <= r.w->run.fix_tol;
}

// The value at which a nonbasic structural column sits (statuses below -10
// count as their restored code); 0 for a free one.
double held_value(const SiftRun &r, int32_t j) {
    int32_t s = r.w->basis.status[j];
    if (s < -10) s += 10;
    if (status_upper(s)) return finite_upper(r, j) ? upper_of(r, j) : 0.0;
    if (status_lower(s)) return finite_lower(r, j) ? lower_of(r, j) : 0.0;
    return 0.0;
}

// Subtracts value times column j from the residual.
void take_out(SiftRun &r, int32_t j, double value) {
    if (value == 0.0) return;
    const SimplexLpView &lp = r.w->lp;
    const int64_t st = lp.col_start[j];
    for (int32_t k = 0; k < lp.col_len[j]; k++)
        r.residual[lp.row_ind[st + k]] -= value * lp.values[st + k];
}

int sift_alloc(SiftRun &r) {
    Env *env = r.env;
    const int64_t m = r.m, n = r.n;
    KSM_TRY(r.row_mark.reserve_zeroed(env, m));
    KSM_TRY(r.residual.reserve_zeroed(env, m));
    KSM_TRY(r.sense.reserve_zeroed(env, m));
    KSM_TRY(r.rc.reserve_zeroed(env, n + m));
    KSM_TRY(r.prev_rc.reserve_zeroed(env, n + m));
    KSM_TRY(r.second.reserve_zeroed(env, n + m));
    KSM_TRY(r.shift.reserve_zeroed(env, n + m));
    KSM_TRY(r.marks.reserve_zeroed(env, n));
    KSM_TRY(r.cand.reserve_zeroed(env, n));
    KSM_TRY(r.keys.reserve_zeroed(env, n));
    KSM_TRY(r.y.reserve_zeroed(env, m));
    KSM_TRY(r.full_status.reserve_zeroed(env, n + m));
    KSM_TRY(r.sub_rhs.reserve_zeroed(env, m));
    KSM_TRY(r.sub_cbasis.reserve_zeroed(env, m));
    KSM_TRY(r.art_row.reserve_zeroed(env, m));
    KSM_TRY(r.sub_x.reserve_zeroed(env, m));
    return 0;
}

// The start: the statuses of the dual's basis held at
// bounds, the rows they violate, and a repair pass that moves nonbasic
// columns to their other bound where that satisfies more rows than it
// breaks.  Sets start_flag and the row marks (the sign of each row's
// artificial column, 0 none).
void sift_start_phase(SiftRun &r) {
    SimplexWork *w = r.w;
    const SimplexLpView &lp = w->lp;
    const int32_t m = r.m, n = r.n;
    const double INF = r.inf;
    const double t = r.feas_tol;
    for (int32_t i = 0; i < m; i++) {
        r.row_mark[i] = 1;
        r.residual[i] = lp.rhs[i];
        r.sense[i] = lp.sense[i] == '=' ? '=' : '<';
    }
    auto mark_rows_free = [&](int32_t j) {
        const int64_t st = lp.col_start[j];
        for (int32_t k = 0; k < lp.col_len[j]; k++) r.row_mark[lp.row_ind[st + k]] = -1;
    };
    for (int32_t j = 0; j < n; j++) {
        const int32_t s = w->basis.status[j];
        double held = 0.0;
        bool holds = false;
        if (s < 0) {
            if (status_upper(s)) {
                holds = finite_upper(r, j);
                held = holds ? upper_of(r, j) : 0.0;
            } else if (status_lower(s)) {
                holds = finite_lower(r, j);
                held = holds ? lower_of(r, j) : 0.0;
            }
        } else {
            int32_t p = 0, q = 0;
            const int64_t st = lp.col_start[j];
            for (int32_t k = 0; k < lp.col_len[j]; k++) {
                const bool eq = r.sense[lp.row_ind[st + k]] == '=';
                if (eq || lp.values[st + k] > 0.0) p++;
                if (eq || lp.values[st + k] <= 0.0) q++;
            }
            if (p == 0) {
                if (finite_upper(r, j)) {
                    holds = true;
                    held = upper_of(r, j);
                } else {
                    mark_rows_free(j);
                }
            } else if (q == 0) {
                if (finite_lower(r, j)) {
                    holds = true;
                    held = lower_of(r, j);
                } else {
                    mark_rows_free(j);
                }
            } else if (p < q && finite_upper(r, j)) {
                holds = true;
                held = upper_of(r, j);
            } else if (finite_lower(r, j)) {
                holds = true;
                held = lower_of(r, j);
            }
        }
        if (holds) take_out(r, j, held);
    }
    work_counter_charge(r.wc, 2.0 * double(lp.nnz));

    auto violated = [&](int32_t i, double res) {
        return r.sense[i] == '=' ? !(std::fabs(res) < t) : !(res > -t);
    };
    int32_t count = 0;
    bool eq_violated = false;
    for (int32_t i = 0; i < m; i++) {
        if (r.row_mark[i] == -1) continue;
        if (!violated(i, r.residual[i])) {
            r.row_mark[i] = 0;
        } else {
            count++;
            if (r.sense[i] == '=') eq_violated = true;
        }
    }
    if (count == 0) {
        r.start_flag = 1;
    } else if (eq_violated || n == 0) {
        r.start_flag = -1;
    } else {
        r.start_flag = -1;
        for (int32_t j = 0; j < n && count > 0; j++) {
            const int32_t s = w->basis.status[j];
            const bool at_lower = status_lower(s), at_upper = status_upper(s);
            if (!at_lower && !at_upper) continue;
            if (fixed_col(r, j)) continue;
            const int64_t st = lp.col_start[j];
            const int32_t len = lp.col_len[j];
            double step;
            if (at_lower)
                step = finite_upper(r, j) && finite_lower(r, j) ? upper_of(r, j) - lower_of(r, j) : INF;
            else
                step = finite_lower(r, j) && finite_upper(r, j) ? lower_of(r, j) - upper_of(r, j) : -INF;
            if (std::fabs(step) >= INF) {
                // A column that can move without limit: it covers its rows
                // when every entry in a row that is not covered yet lowers
                // the row's activity as it moves.
                const double dir = step > 0 ? 1.0 : -1.0;
                int32_t seen = 0;
                bool ok = true;
                for (int32_t k = 0; k < len && ok; k++) {
                    const int32_t i = lp.row_ind[st + k];
                    if (r.row_mark[i] == -1) continue;
                    seen++;
                    if (r.sense[i] == '=' || dir * lp.values[st + k] >= 0.0) ok = false;
                }
                if (!ok || seen == 0) continue;
                for (int32_t k = 0; k < len; k++) {
                    const int32_t i = lp.row_ind[st + k];
                    if (r.row_mark[i] == 1) count--;
                    r.row_mark[i] = -1;
                }
                r.marks[j] = 1;
                continue;
            }
            int32_t gain = 0;
            for (int32_t k = 0; k < len; k++) {
                const int32_t i = lp.row_ind[st + k];
                if (r.row_mark[i] == -1) continue;
                const double res = r.residual[i] - step * lp.values[st + k];
                const bool before = r.row_mark[i] == 1;
                const bool after = violated(i, res);
                if (before && !after) gain++;
                if (!before && after) gain--;
            }
            if (gain <= 0) continue;
            for (int32_t k = 0; k < len; k++) {
                const int32_t i = lp.row_ind[st + k];
                r.residual[i] -= step * lp.values[st + k];
                if (r.row_mark[i] == -1) continue;
                r.row_mark[i] = r.residual[i] <= -t ? 1 : 0;
            }
            r.marks[j] = 1;
            count -= gain;
        }
        if (count <= 0) r.start_flag = 1;
    }
    // The rows a column covers without limit need no artificial; a violated
    // row's artificial has the sign that closes its residual.
    for (int32_t i = 0; i < m; i++) {
        if (r.row_mark[i] == -1) {
            r.row_mark[i] = 0;
        } else if (r.row_mark[i] == 1) {
            if (r.start_flag == 1)
                r.row_mark[i] = 0;
            else if (r.residual[i] < -t)
                r.row_mark[i] = -1;
        }
    }
    r.art_rows = 0;
    for (int32_t i = 0; i < m; i++)
        if (r.row_mark[i] != 0) r.art_rows++;
}

// The factor applied to the real columns' costs in the sub-models.
void sift_cost_scale(SiftRun &r) {
    r.cost_scale = 1.0;
    if (r.start_flag == 1) return;
    double a = 0.0, b = 0.0;
    for (int32_t j = 0; j < r.n; j++) {
        const double c = std::fabs(r.w->lp.obj[j]);
        if (r.w->basis.status[j] >= 0)
            a = std::max(a, c);
        else
            b = std::max(b, c);
    }
    b *= 0.01;
    const double big = std::max(a, b);
    if (big > 1000.0) r.cost_scale = 1000.0 / big;
}

// The sub-method from SiftMethod: below 0 the concurrent optimizer when
// the run may take more than one thread, else the dual simplex; 1 the dual
// simplex; any other value itself (0 the primal simplex, 2 the barrier).
int sift_method(const SiftRun &r) {
    const int s = r.env->pv.SiftMethod;
    if (s < 0) return get_thread_count(r.env) > 1 ? SUB_CONCURRENT : SUB_DUAL;
    if (s == 1) return SUB_DUAL;
    return s == SUB_PRIMAL ? SUB_PRIMAL : SUB_BARRIER;
}

const char *method_name(int method) {
    switch (method) {
    case SUB_PRIMAL: return "primal simplex";
    case SUB_DUAL: return "dual simplex";
    case SUB_BARRIER: return "barrier";
    default: return "simplex";
    }
}

// The target size of the working set in iteration k.
double sift_target(const SiftRun &r, int k) {
    const double m = r.m, n = r.n;
    const double z = double(r.w->lp.nnz);
    const double e = n > 0 ? z * m / n : 0.0;
    double base;
    if (1.5 * m > e)
        base = std::trunc(1.5 * m);
    else if (7.0 * m > double(r.n / 4))
        base = std::min(e, double(r.n / 4));
    else
        base = std::min(e, 7.0 * m);
    double target = std::max(base, m > 0 ? m * std::pow(n / m, 0.35) : 0.0);
    if (k >= 11) target *= k * 0.1;
    return std::trunc(target);
}

double sift_random(SiftRun &r) {
    uint64_t state = static_cast<uint64_t>(r.model->run.seed);
    const double v = random_double(&state);
    r.model->run.seed = static_cast<int64_t>(state);
    return v;
}

// Marks the basic and attractive columns; perturbs the costs of
// the columns at bounds when that set grows beyond twice the target.
void sift_mark_attractive(SiftRun &r, double target) {
    SimplexWork *w = r.w;
    for (int32_t j = 0; j < r.n; j++) {
        if (r.marks[j] != 0) continue;
        const int32_t s = w->basis.status[j];
        if (s >= 0 || ((status_lower(s) || status_upper(s)) && !fixed_col(r, j) && r.rc[j] < 1e-4)) {
            r.marks[j] = 2;
            r.marked++;
        }
    }
    if (double(r.art_rows + r.marked) <= 2.0 * target) return;
    r.perturb_state = 3;
    for (int32_t j = 0; j < r.n; j++) {
        const int32_t s = w->basis.status[j];
        const bool lo = status_lower(s), up = status_upper(s);
        if (!lo && !up) continue;
        const double delta = 0.0003 + 0.001 * sift_random(r);
        r.shift[j] += lo ? delta : -delta;
        r.rc[j] += delta;
        if (r.marks[j] == 2 && r.rc[j] >= 1e-4) {
            r.marks[j] = 0;
            r.marked--;
        }
    }
    work_counter_charge(r.wc, 4.0 * r.n);
}

// Marks up to `want` candidates (unmarked columns at a bound whose value in
// `values` is below limit), keyed by minus that value, largest key first;
// returns how many.
int32_t sift_take(SiftRun &r, const double *values, double limit, int32_t want) {
    int32_t c = 0;
    for (int32_t j = 0; j < r.n; j++) {
        if (r.marks[j] != 0) continue;
        const int32_t s = r.w->basis.status[j];
        if (!(status_lower(s) || status_upper(s)) || fixed_col(r, j)) continue;
        if (!(values[j] < limit)) continue;
        r.cand[c] = j;
        r.keys[c] = -values[j];
        c++;
    }
    work_counter_charge(r.wc, 2.0 * r.n + c);
    if (c > want) {
        sort_dbl_desc_int(c, r.keys.data(), r.cand.data());
        if (c > 1) work_counter_charge(r.wc, 7.2134752 * c * std::log(double(c)));
        c = want;
    }
    for (int32_t k = 0; k < c; k++) r.marks[r.cand[k]] = 1;
    r.marked += c;
    work_counter_charge(r.wc, 1.5 * c);
    return c;
}

// Refills the working set up to the target.
void sift_refill(SiftRun &r, double target) {
    double add = std::max(0.0, target + r.art_rows - r.marked);
    if (r.have_second) add = std::floor(add / 2);
    const int32_t want = static_cast<int32_t>(std::min(add, double(r.n)));
    const double limit = 1e6 / r.cost_scale;
    if (want > 0) sift_take(r, r.rc.data(), limit, want);
    if (r.have_second && want >= 2) sift_take(r, r.second.data(), 0.0, want);
}

int grow_sub_arrays(SiftRun &r, int64_t cols, int64_t nnz) {
    Env *env = r.env;
    const int64_t c = cols > 0 ? cols : 1;
    KSM_TRY(r.sub_col.grow(env, c));
    KSM_TRY(r.sub_obj.grow(env, c));
    KSM_TRY(r.sub_lb.grow(env, c));
    KSM_TRY(r.sub_ub.grow(env, c));
    KSM_TRY(r.sub_beg.grow(env, c + 1));
    KSM_TRY(r.sub_len.grow(env, c));
    KSM_TRY(r.sub_vbasis.grow(env, c));
    KSM_TRY(r.sub_ind.grow(env, nnz > 0 ? nnz : 1));
    KSM_TRY(r.sub_val.grow(env, nnz > 0 ? nnz : 1));
    return 0;
}

// A nonbasic status in the convention a start hands to the simplex solve.
int32_t start_status(const SiftRun &r, int32_t j) {
    int32_t s = r.w->basis.status[j];
    if (s >= 0) return 0;
    if (s < -10) s += 10;
    const double lb = r.w->lp.lb[j], ub = r.w->lp.ub[j];
    if (lb > -r.inf && ub < r.inf && ub - lb <= r.w->run.fix_tol) return NONBASIC_WIDE_LOWER;
    if (status_upper(s)) return ub < r.inf ? NONBASIC_AT_UPPER : NONBASIC_FREE;
    if (status_lower(s)) return lb > -r.inf ? NONBASIC_AT_LOWER : NONBASIC_FREE;
    return NONBASIC_FREE;
}

// Builds the sub-model of the working set.  *cols receives its
// number of real columns and *dual_bound the dual bound of the full LP at
// the current reduced costs (user units).  0, 10001 or the model load's
// error.
int sift_build(SiftRun &r, int32_t *cols, double *dual_bound) {
    SimplexWork *w = r.w;
    const SimplexLpView &lp = w->lp;
    const int32_t m = r.m, n = r.n;
    int64_t nnz = 0;
    int32_t c = 0;
    for (int32_t j = 0; j < n; j++) {
        if (r.marks[j] == 0) continue;
        c++;
        nnz += lp.col_len[j];
    }
    const int with_art = r.start_flag != 1 ? 1 : 0;
    const int32_t arts = with_art ? r.art_rows : 0;
    KSM_TRY(grow_sub_arrays(r, int64_t(c) + arts, nnz + arts));

    for (int32_t i = 0; i < m; i++) r.sub_rhs[i] = lp.rhs[i];
    double held_obj = 0.0;   // objective constant of the held columns (sub-model units)
    double bound = 0.0;      // dual bound of the full LP (internal units)
    double held_nnz = 0.0;
    int32_t k = 0;
    int64_t pos = 0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t st = lp.col_start[j];
        const int32_t len = lp.col_len[j];
        const double cost = lp.obj[j] + r.shift[j];
        if (r.marks[j] == 0) {
            int32_t &s = w->basis.status[j];
            const double v = held_value(r, j);
            if (status_lower(s) || status_upper(s)) s -= 10;
            if (v != 0.0) {
                for (int32_t q = 0; q < len; q++) r.sub_rhs[lp.row_ind[st + q]] -= v * lp.values[st + q];
                held_nnz += len;
                held_obj += cost * v;
            }
            continue;
        }
        r.sub_col[k] = j;
        r.sub_obj[k] = cost * r.cost_scale;
        r.sub_lb[k] = lp.lb[j] > -r.inf ? lp.lb[j] : -SIFT_INF;
        r.sub_ub[k] = lp.ub[j] < r.inf ? lp.ub[j] : SIFT_INF;
        r.sub_beg[k] = pos;
        r.sub_len[k] = len;
        for (int32_t q = 0; q < len; q++) {
            r.sub_ind[pos] = lp.row_ind[st + q];
            r.sub_val[pos] = lp.values[st + q];
            pos++;
        }
        r.sub_vbasis[k] = start_status(r, j);
        // The working-set column's share of the dual bound.
        const int32_t s = w->basis.status[j];
        const double d = status_upper(s) ? -r.rc[j] : r.rc[j];
        double share = 0.0;
        if (status_lower(s)) {
            if (d > 0.0) share = finite_lower(r, j) ? d * lp.lb[j] : -SIFT_INF;
        } else if (status_upper(s)) {
            if (d < 0.0) share = finite_upper(r, j) ? d * lp.ub[j] : -SIFT_INF;
        } else if (d > 1e-13) {
            share = finite_lower(r, j) ? d * lp.lb[j] : -SIFT_INF;
        } else if (d < -1e-13) {
            share = finite_upper(r, j) ? d * lp.ub[j] : -SIFT_INF;
        }
        bound += share;
        k++;
    }
    *cols = k;
    // Artificial columns of the rows still marked.
    int32_t a = 0;
    for (int32_t i = 0; i < m && with_art; i++) {
        if (r.row_mark[i] == 0) continue;
        r.art_row[a] = i;
        r.sub_col[k + a] = -1 - i;
        r.sub_obj[k + a] = ARTIFICIAL_COST;
        r.sub_lb[k + a] = 0.0;
        r.sub_ub[k + a] = SIFT_INF;
        r.sub_beg[k + a] = pos;
        r.sub_len[k + a] = 1;
        r.sub_ind[pos] = i;
        r.sub_val[pos] = double(r.row_mark[i]);
        pos++;
        // After the first sub-problem the artificial of a row whose slack
        // is basic takes the slack's place in the start.
        r.sub_vbasis[k + a] = (r.solved_any && w->basis.status[n + i] >= 0) ? 0 : NONBASIC_AT_LOWER;
        a++;
    }
    for (int32_t i = 0; i < m; i++) {
        const int32_t v = n + i;
        bool art_basic = false;
        for (int32_t q = 0; q < a && with_art; q++)
            if (r.art_row[q] == i && r.sub_vbasis[k + q] == 0) art_basic = true;
        if (w->basis.status[v] >= 0 && !art_basic)
            r.sub_cbasis[i] = 0;
        else
            r.sub_cbasis[i] = lp.ub[v] - lp.lb[v] <= w->run.fix_tol ? NONBASIC_WIDE_LOWER : NONBASIC_AT_LOWER;
        // The slack's share: its reduced cost is minus the row's dual.
        bound -= r.rc[v] * r.sub_rhs[i];
    }
    bound += held_obj;
    *dual_bound = bound <= -SIFT_INF / 2 ? -SIFT_INF : bound / lp.obj_scale + lp.obj_con;
    for (int32_t j = 0; j < n + m; j++) r.prev_rc[j] = r.rc[j];
    work_counter_charge(r.wc, 2.0 * n + 6.0 * k + 1.5 * held_nnz + 2.5 * double(pos));

    return model_load_forward(r.env, &r.sub, 0, 1, "siftsub", k + a, m, 1,
                              held_obj * r.cost_scale, r.sub_obj.data(), r.sense.data(),
                              r.sub_rhs.data(), r.sub_beg.data(), r.sub_len.data(),
                              r.sub_ind.data(), r.sub_val.data(), r.sub_lb.data(),
                              r.sub_ub.data(), nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                              nullptr, 0);
}

// Solves the sub-model with the environment set for it (unscaled, no
// presolve, no sifting of its own, no cutoff, no dump, quiet unless the
// run logs in detail); the parameters are restored afterwards.  They are
// the model's own environment's: a user's callback during the sub-solve
// sees them.
int sift_sub_solve(SiftRun &r) {
    Env *env = r.env;
    const RunSettings held = sift_held(env);
    RunSettings sub = run_settings_keep();
    sub.lp.scale_flag = 0;
    sub.pre.presolve = 0;
    sub.lp.sifting = -2;
    sub.limit.cutoff = 1e100;
    sub.job.dump = 0;
    sub.lp.quad = r.w->extended ? 1 : 0;
    sub.job.output_flag = r.w->run.output_flag > 2 ? 1 : -1;
    run_settings_apply(env, &sub, nullptr);
    // The sub-solve may take only the iterations the full solve has left
    // of the limit it was loaded with: its load takes that budget in place
    // of IterationLimit, under the full solve's warm-basis rule.
    const double used = r.w->stats.iterations + r.w->stats.prior_iterations;
    const SimplexLoadSettings budget{std::max(0.0, r.w->run.iteration_budget - used),
                                     r.w->basis.warm_basis};
    int rc;
    if (r.method == SUB_BARRIER || r.method == SUB_CONCURRENT) {
        // The barrier (with its crossover) or the concurrent optimizer, from
        // no start, through the optimize path; the budget is the limit.
        RunSettings by = run_settings_keep();
        by.lp.method = r.method == SUB_BARRIER ? METHOD_BARRIER : METHOD_CONCURRENT;
        by.limit.iteration_limit = budget.iteration_limit;
        run_settings_apply(env, &by, nullptr);
        Model *outer = callback_set_current_model(env, r.sub);
        rc = model_hooks()->driver.optimize_internal(r.sub, r.wc);
        callback_set_current_model(env, outer);
    } else {
        const int method = r.method == SUB_PRIMAL ? 0 : 1;
        rc = simplex_solve_with(r.sub, method, r.sub_vbasis.data(), r.sub_cbasis.data(), nullptr,
                                nullptr, nullptr, nullptr, &budget, r.wc, nullptr);
    }
    run_settings_apply(env, &held, nullptr);
    return rc;
}

// Renumbers the basic variables of the full workspace 0, 1, ... in index
// order, first making slacks basic (the slacks of the rows with an
// artificial first) until m variables are basic.
void sift_number_basis(SiftRun &r) {
    int32_t *status = r.w->basis.status;
    const int32_t n = r.n, m = r.m;
    int32_t basic = 0;
    for (int32_t j = 0; j < n + m; j++)
        if (status[j] >= 0) basic++;
    for (int32_t i = 0; i < m && basic < m; i++)
        if (r.row_mark[i] != 0 && status[n + i] < 0) {
            status[n + i] = 0;
            basic++;
        }
    for (int32_t i = 0; i < m && basic < m; i++)
        if (status[n + i] < 0) {
            status[n + i] = 0;
            basic++;
        }
    for (int32_t j = n + m - 1; j >= 0 && basic > m; j--)
        if (j >= n && status[j] >= 0) {
            status[j] = NONBASIC_AT_LOWER;
            basic--;
        }
    int32_t pos = 0;
    for (int32_t j = 0; j < n + m; j++)
        if (status[j] >= 0) status[j] = pos++;
}

// The sub-model's basis into the full workspace; the artificial
// values decide the start flag.  0 or an error of a query.
int sift_hand_back(SiftRun &r, int32_t cols) {
    SimplexWork *w = r.w;
    const int32_t m = r.m, n = r.n;
    const int32_t total = cols + (r.start_flag != 1 ? r.art_rows : 0);
    KSM_TRY(r.sub_vbasis.grow(r.env, total > 0 ? total : 1));
    KSM_TRY(lp_solution_basis(r.sub, r.sub_vbasis.data(), r.sub_cbasis.data()));
    for (int32_t k = 0; k < cols; k++) {
        const int32_t j = r.sub_col[k];
        const int32_t s = r.sub_vbasis[k];
        if (s >= 0)
            w->basis.status[j] = 0;
        else if (s == -2)
            w->basis.status[j] = NONBASIC_AT_UPPER;
        else if (s == -3)
            w->basis.status[j] = NONBASIC_FREE;
        else
            w->basis.status[j] = fixed_col(r, j) ? NONBASIC_WIDE_LOWER : NONBASIC_AT_LOWER;
    }
    for (int32_t i = 0; i < m; i++) {
        const int32_t v = n + i;
        w->basis.status[v] = r.sub_cbasis[i] >= 0 ? 0
                             : (w->lp.ub[v] - w->lp.lb[v] <= w->run.fix_tol ? NONBASIC_WIDE_LOWER
                                                                            : NONBASIC_AT_LOWER);
    }
    if (r.start_flag != 1 && r.art_rows > 0) {
        KSM_TRY(lp_solution_x(r.sub, cols, r.art_rows, nullptr, r.sub_x.data()));
        int32_t left = 0;
        for (int32_t a = 0; a < r.art_rows; a++) {
            const int32_t i = r.art_row[a];
            const bool basic = r.sub_vbasis[cols + a] >= 0;
            if (basic) w->basis.status[n + i] = 0;
            if (!basic || r.sub_x[a] < 0.1 * r.feas_tol)
                r.row_mark[i] = 0;
            else
                left++;
        }
        // The artificial columns still in use, in row order.
        int32_t q = 0;
        for (int32_t i = 0; i < m; i++)
            if (r.row_mark[i] != 0) r.art_row[q++] = i;
        r.art_rows = left;
        r.start_flag = left == 0 ? 1 : 0;
    }
    sift_number_basis(r);
    return 0;
}

// The duals of the sub-problem's basis price every column of the
// full LP.  *z receives the objective of the full LP at the sub-problem's
// point (user units).  0 or the error of the dual query.
int sift_price(SiftRun &r, double *z) {
    SimplexWork *w = r.w;
    const SimplexLpView &lp = w->lp;
    const int32_t m = r.m, n = r.n;
    KSM_TRY(lp_solution_pi(r.sub, 0, m, nullptr, r.y.data()));
    for (int32_t i = 0; i < m; i++) r.y[i] /= r.cost_scale;
    double obj = 0.0;
    for (int32_t i = 0; i < m; i++) obj += r.y[i] * lp.rhs[i];
    for (int32_t j = 0; j < n; j++) {
        const int32_t s0 = w->basis.status[j];
        const int32_t s = s0 < -10 ? s0 + 10 : s0;
        if (s >= 0) {
            r.rc[j] = 0.0;
            continue;
        }
        double d = lp.obj[j] + r.shift[j];
        const int64_t st = lp.col_start[j];
        for (int32_t k = 0; k < lp.col_len[j]; k++) d -= r.y[lp.row_ind[st + k]] * lp.values[st + k];
        obj += d * held_value(r, j);
        r.rc[j] = status_upper(s) ? -d : d;
    }
    for (int32_t i = 0; i < m; i++)
        r.rc[n + i] = w->basis.status[n + i] >= 0 ? 0.0 : r.shift[n + i] - r.y[i];
    work_counter_charge(r.wc, 2.0 * double(lp.nnz) + 3.0 * (n + m));
    *z = obj / lp.obj_scale + lp.obj_con;
    return 0;
}

// The dual step.  Returns true when a column outside the
// working set improves (the run goes on).
bool sift_dual_step(SiftRun &r, double delta, double z) {
    SimplexWork *w = r.w;
    const int32_t m = r.m, n = r.n;
    const double theta =
        sifting_step_length(n, r.prev_rc.data(), r.rc.data(), w->basis.status, r.marks.data());
    if (theta >= 2.0) return false;
    r.have_second = (delta < 1e-4 * (std::fabs(z) + 1.0) || theta < 1e-5) ? 1 : 0;
    for (int32_t j = 0; j < n + m; j++) {
        if (r.have_second) r.second[j] = j < n && r.marks[j] == 0 ? r.rc[j] : 0.0;
        const int32_t s = w->basis.status[j];
        if (j < n && s < -10) {
            r.rc[j] = r.prev_rc[j] + theta * (r.rc[j] - r.prev_rc[j]);
            w->basis.status[j] = s + 10;
            continue;
        }
        if (s >= 0)
            r.rc[j] = (1.0 - theta) * r.prev_rc[j];
        else
            r.rc[j] = r.prev_rc[j] + theta * (r.rc[j] - r.prev_rc[j]);
        const double v = r.rc[j];
        if (j < n) {
            if (s == NONBASIC_AT_UPPER && v < r.opt_tol && finite_lower(r, j)) {
                if (r.marks[j] == 0) r.marked++;
                r.marks[j] = 1;
                if (r.method == SUB_DUAL && v < 0.0) {
                    w->basis.status[j] = NONBASIC_AT_LOWER;
                    r.rc[j] = -v;
                }
            } else if (s == NONBASIC_AT_LOWER && v < r.opt_tol && finite_upper(r, j)) {
                if (r.marks[j] == 0) r.marked++;
                r.marks[j] = 2;
                if (r.method == SUB_DUAL && v < 0.0) {
                    w->basis.status[j] = NONBASIC_AT_UPPER;
                    r.rc[j] = -v;
                }
            } else if ((s == NONBASIC_AT_LOWER && v < r.opt_tol && v < 0.0) ||
                       (s >= 0 && v < 0.0 && !finite_upper(r, j))) {
                r.shift[j] -= v;
                r.rc[j] = 0.0;
                if (r.perturb_state < 2) r.perturb_state = 2;
            } else if (s >= 0 && std::fabs(v) < 1e-13) {
                r.rc[j] = 0.0;
            }
        } else if ((s < 0 && v < r.opt_tol && v < 0.0) || (s >= 0 && v < 0.0)) {
            r.shift[j] -= v;
            r.rc[j] = 0.0;
            if (r.perturb_state < 2) r.perturb_state = 2;
        }
    }
    sift_number_basis(r);
    return true;
}

// A bound of the full LP from the duals y of the last
// sub-problem, valid for any y: y'b plus, per column, its reduced cost at
// the true costs times the bound it prefers, and the same for the slacks
// of the inequality rows.  A reduced cost that prefers an infinite bound
// makes it -1e100 unless it is within min(1e-6, OptimalityTol) of zero.
// In user units (minimization form).
double sift_safe_bound(const SiftRun &r) {
    const SimplexLpView &lp = r.w->lp;
    const double tiny = std::min(1e-6, r.opt_tol);
    double b = 0.0;
    for (int32_t i = 0; i < r.m; i++) {
        b += r.y[i] * lp.rhs[i];
        // The slack of a '<' row lies in [0, inf): its reduced cost -y_i
        // must not be negative.
        if (r.sense[i] != '=' && -r.y[i] < -tiny) return -SIFT_INF;
    }
    for (int32_t j = 0; j < r.n; j++) {
        double d = lp.obj[j];
        const int64_t st = lp.col_start[j];
        for (int32_t k = 0; k < lp.col_len[j]; k++) d -= r.y[lp.row_ind[st + k]] * lp.values[st + k];
        if (d >= 0.0) {
            if (finite_lower(r, j))
                b += d * lp.lb[j];
            else if (d > tiny)
                return -SIFT_INF;
        } else {
            if (finite_upper(r, j))
                b += d * lp.ub[j];
            else if (d < -tiny)
                return -SIFT_INF;
        }
    }
    work_counter_charge(r.wc, 2.0 * double(lp.nnz) + 2.0 * (r.n + r.m));
    return b / lp.obj_scale + lp.obj_con;
}

// The ways a sifting run ends.
enum SiftEnd {
    SIFT_END_BEFORE,   // gave up before a sub-problem was built
    SIFT_END_AFTER,    // gave up after a sub-problem (hand the LP back)
    SIFT_END_LIMIT,    // a limit, a cutoff or the callback's status
    SIFT_END_ERROR,
};

// Sifting proper, from the dual's hand-over to its end, on the arrays
// already allocated and filled with the dual's reduced costs and shifts.
// *end receives how it ended; returns 0 or an error code.
int sift_iterate(SiftRun &r, int *finish_dual, SiftEnd *end) {
    SimplexWork *w = r.w;
    Env *env = r.env;
    *end = SIFT_END_BEFORE;
    sift_start_phase(r);
    sift_cost_scale(r);
    r.method = sift_method(r);
    for (int32_t j = 0; j < r.n; j++)
        if (r.marks[j] != 0) r.marked++;

    double last_obj = 1e100;  // objective of the last sub-problem (user units)
    double z_prev = 1e100;
    int stall = 0;
    for (int k = 0; k < SIFT_MAX_ITERATIONS; k++) {
        if (r.sub != nullptr) model_destroy(&r.sub);
        const double target = sift_target(r, k);
        sift_mark_attractive(r, target);
        if (r.art_rows + r.marked > r.n / 4) {
            *end = r.solved_any ? SIFT_END_AFTER : SIFT_END_BEFORE;
            return 0;
        }
        sift_refill(r, target);

        int32_t cols = 0;
        double dual_bound = 0.0;
        const int brc = sift_build(r, &cols, &dual_bound);
        if (brc != 0) {
            *end = SIFT_END_ERROR;
            return brc;
        }

        // Log, callback and limits.
        if (w->run.output_flag > 0)
            sifting_log(env, r.method, k, w->stats.iterations + w->stats.prior_iterations,
                        last_obj >= 1e100 ? 1e100 : w->lp.obj_sense * last_obj,
                        w->lp.obj_sense * dual_bound, r.wc);
        SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
        int final_status = 0;
        const int cb = simplex_user_callback(env, r.wc, &outcome, &final_status);
        if (cb != 0) {
            *end = SIFT_END_ERROR;
            return cb;
        }
        if (outcome == SIMPLEX_RUN_FINAL_STATUS) {
            w->status = final_status;
            *end = SIFT_END_LIMIT;
            return 0;
        }
        int lim = check_limits(env, r.wc);
        if (lim == 0) simplex_check_limits(w, r.wc, &lim);
        if (lim != 0) {
            w->status = lim;
            *end = SIFT_END_LIMIT;
            return 0;
        }

        // A cutoff proved by the duals of the last sub-problem.
        const double cutoff = w->run.cutoff;
        if (r.solved_any && r.start_flag == 1 && r.perturb_state < 2 && cutoff < 1e100 &&
            cutoff < last_obj && cutoff < dual_bound) {
            const double bound = sift_safe_bound(r);
            if (bound > cutoff) {
                w->status = KSM_CUTOFF;
                w->run.obj_bound = bound;
                *end = SIFT_END_LIMIT;
                return 0;
            }
        }

        // The sub-solve and its outcome.
        const int src = sift_sub_solve(r);
        if (src != 0) {
            *end = SIFT_END_ERROR;
            return src;
        }
        const int sub_status = r.sub->status;
        // The simplex iterations of the sub-solve (those of the barrier's
        // crossover, or of the concurrent optimizer's winner).
        double sub_iters = 0.0;
        if (KSMgetdblattr(r.sub, "IterCount", &sub_iters) != 0)
            sub_iters = r.sub->solution_info != nullptr ? r.sub->solution_info->iter_count : 0.0;
        if (sub_status != 2 || r.sub->simplex == nullptr) {
            if (limit_status(sub_status)) {
                w->stats.iterations += sub_iters;
                w->status = sub_status;
                *end = SIFT_END_LIMIT;
            } else {
                *end = r.solved_any ? SIFT_END_AFTER : SIFT_END_BEFORE;
                // The statuses outside the working set come back; the
                // statuses of the last hand-back stay.
            }
            return 0;
        }
        w->stats.iterations += sub_iters;
        r.solved_any = 1;
        // The sub-model's values and duals, read back below.
        KSM_TRY(solution_vectors_from_simplex(r.sub));
        KSM_TRY(sift_hand_back(r, cols));
        const double sub_obj =
            r.sub->solution_info != nullptr ? r.sub->solution_info->obj_val : 1e100;
        last_obj = sub_obj / r.cost_scale / w->lp.obj_scale + w->lp.obj_con;

        double z = 0.0;
        KSM_TRY(sift_price(r, &z));
        const double delta = std::fabs(z - z_prev);
        if (delta < 1e-6 * (std::fabs(z) + 1.0))
            stall++;
        else
            stall = 0;
        z_prev = z;
        *end = SIFT_END_AFTER;
        if (stall * (k + 1) > 50) {
            *finish_dual = 0;
            return 0;
        }
        if (k == SIFT_MAX_ITERATIONS - 1) return 0;
        if (!sift_dual_step(r, delta, z)) {
            if (r.start_flag == 1 || r.perturb_state != 0) *finish_dual = 0;
            return 0;
        }
    }
    return 0;
}

}  // namespace

int32_t sifting_choice_for_shape(int sifting, int32_t m, int32_t n, int special_lp) {
    if (sifting == -2) return -1;
    if (sifting == 0 || special_lp != 0 || m < 2) return 0;
    if (double(n) < std::max(1000.0, 5.0 * m)) return 0;
    if (sifting == 1 || sifting == 2) return 1;
    return (n >= 20000 && double(n) >= 50.0 * m) ? 1 : 0;
}

double sifting_step_length(int32_t n, const double *old_rc, const double *new_rc,
                           const int32_t *status, const int32_t *marks) {
    double theta = 2.0;
    for (int32_t j = 0; j < n; j++) {
        if (marks[j] != 0 || status[j] >= -10) continue;
        const double old = old_rc[j], now = new_rc[j];
        // Only a column that was not improving before limits the step: its
        // damped reduced cost reaches 0 at old / (old - new) in [0, 1).  One
        // that was improving already would give a step below 0 or beyond 1.
        if (now < 0.0 && old >= 0.0) theta = std::min(theta, old / (old - now));
    }
    return theta;
}

void sifting_restore_status(int32_t m, int32_t n, int32_t *status, int start_flag,
                            const int32_t *row_marks) {
    for (int32_t j = 0; j < n; j++)
        if (status[j] < -10) status[j] += 10;
    if (start_flag == 0 && row_marks != nullptr)
        for (int32_t i = 0; i < m; i++)
            if (row_marks[i] != 0) status[n + i] = 0;
}

void sifting_log(Env *env, int method, int iter, double pivots, double primal_obj,
                 double dual_obj, const WorkCounter *counter) {
    if (env == nullptr) return;
    if (iter == 0) {
        log_printf(env, "\n");
        log_printf(env, "Starting sifting (using %s for sub-problems)...\n", method_name(method));
        log_printf(env, "\n");
        log_printf(env, "    Iter     Pivots    Primal Obj      Dual Obj        Time\n");
    }
    char primal[32];
    if (primal_obj >= 1e98)
        std::snprintf(primal, sizeof primal, "infinity   ");
    else if (primal_obj <= -1e98)
        std::snprintf(primal, sizeof primal, "-infinity   ");
    else
        std::snprintf(primal, sizeof primal, "%14.7e", primal_obj);
    double t = 0.0;
    if (counter != nullptr && counter->start_time >= 0.0) t = wall_clock() - counter->start_time;
    log_printf(env, "    %4d    %7.0f  %14s  %14.7e  %5.0fs\n", iter, pivots, primal, dual_obj, t);
}

template <typename Real>
int sifting_solve(Model *model, int *finish_dual, int *sifted, WorkCounter *counter,
                  SimplexRunOutcome *outcome, int *final_status) {
    if (finish_dual != nullptr) *finish_dual = 1;
    if (sifted != nullptr) *sifted = 0;
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    if (model == nullptr || model->env == nullptr || model->simplex == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    SimplexWork *w = model->simplex;
    int dummy_finish = 1;
    if (finish_dual == nullptr) finish_dual = &dummy_finish;
    const RunSettings held = sift_held(env);
    const bool positive = env->pv.Sifting > 0;

    // The dual simplex first; sifting proper only when it hands over.
    int rc = dual_simplex_dispatch(model, counter, outcome, final_status);
    if (rc != 0 || *outcome != SIMPLEX_RUN_NONE || w->status != SIMPLEX_STATUS_SIFTING) {
        w->run.sifting_choice = 0;
        if (positive && w->run.output_flag > 0) {
            log_printf(env, "\n");
            log_printf(env, "Warning: unable to find a good dual feasible start for sifting\n");
            log_printf(env, "\n");
        }
        return rc;
    }
    w->status = 1;
    if (sifted != nullptr) *sifted = 1;

    SiftRun r{};
    r.model = model;
    r.env = env;
    r.w = w;
    r.wc = counter;
    r.m = w->lp.num_rows;
    r.n = w->lp.num_cols;
    r.inf = w->lp.inf_bound;
    r.feas_tol = w->run.feas_tol;
    r.opt_tol = w->run.opt_tol;
    SiftEnd end = SIFT_END_BEFORE;
    rc = sift_alloc(r);
    if (rc == 0) {
        const Real *dj = simplex_arrays<Real>(w)->dj;
        const DualPricingT<Real> *dp = simplex_arrays<Real>(w)->dual_pricing;
        const int32_t total = r.n + r.m;
        for (int32_t j = 0; j < total; j++) {
            r.rc[j] = dj != nullptr && w->basis.status[j] < 0 ? double(dj[j]) : 0.0;
            r.shift[j] = dp != nullptr && dp->cost_shift != nullptr ? double(dp->cost_shift[j]) : 0.0;
        }
        rc = sift_iterate(r, finish_dual, &end);
    }

    // The end: the parameters, the statuses, the row-wise copy and the log.
    run_settings_apply(env, &held, nullptr);
    if (r.sub != nullptr) model_destroy(&r.sub);
    w->run.sifting_choice = 0;
    sifting_restore_status(r.m, r.n, w->basis.status, 1, nullptr);
    if (rc == 0 && end == SIFT_END_AFTER && r.start_flag == 0 && r.row_mark.data() != nullptr)
        for (int32_t i = 0; i < r.m; i++)
            if (r.row_mark[i] != 0 && w->basis.status[r.n + i] < 0) w->basis.status[r.n + i] = 0;
    if (r.row_mark.data() != nullptr) sift_number_basis(r);
    rowwise_matrix_invalidate(&w->lp.rowwise);
    // The statuses changed under the factor: the simplex that goes on
    // factorizes them afresh.
    if (BasisFactorT<Real> *lu = simplex_arrays<Real>(w)->lu) lu->fresh = 0;
    w->basis.start_basis_intact = 0;
    w->factor.refactor_request = REFACTOR_FIRST;
    if (w->status != SIMPLEX_STATUS_CONCURRENT_WAIT && w->run.output_flag > 0) {
        log_printf(env, "\n");
        if (positive && (rc != 0 || !r.solved_any))
            log_printf(env, "Warning: unable to find a good dual feasible start for sifting\n");
        else
            log_printf(env, "Sifting complete\n");
        log_printf(env, "\n");
    }
    if (rc != 0) {
        w->status = rc;
        return rc;
    }
    if (!(w->status == 3 || w->status == 6 || limit_status(w->status))) w->status = 1;
    return 0;
}

template int sifting_solve<double>(Model *, int *, int *, WorkCounter *, SimplexRunOutcome *,
                                   int *);
template int sifting_solve<long double>(Model *, int *, int *, WorkCounter *, SimplexRunOutcome *,
                                        int *);

int sifting_solve_ext(Model *model, int *finish_dual, int *sifted, WorkCounter *counter,
                      SimplexRunOutcome *outcome, int *final_status) {
    return sifting_solve<long double>(model, finish_dual, sifted, counter, outcome, final_status);
}
