// The nonlinear step of the main presolve loop (nl_presolve_step.h).
#include "presolve/nlforms/nl_presolve_step.h"

#include <algorithm>
#include <cmath>

#include "model/func_propagate.h"
#include "model/genconstr_store.h"
#include "model/nlfunc.h"
#include "model/nlfunc_checks.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/quadratic/qc_col_marks.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// 20 pi and 5 pi, each with a margin of 1e-10.
constexpr double SIN_COS_REACH = 62.831853071895864;
constexpr double TAN_REACH = 15.707963268048966;
constexpr double HALF_PI_INSIDE = 1.5707963266948965;  // pi / 2 less 1e-10
constexpr double TWO_PI = 6.283185307179586;

// Tells the presolve loop that column j needs another look; without a worklist it does nothing, so
// callers need not test for one.
void mark(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

// The cast only changes the view: marks set through this pointer land in pm->col_flags itself,
// which the nonlinear code shares with the rest of the presolve model.
int32_t *nl_flags(PresolveModel *pm) { return reinterpret_cast<int32_t *>(pm->col_flags); }

// Stores a new bound of column j: the column is marked changed and the
// row activities follow.
void store_bounds(Env *env, PresolveModel *pm, int32_t j, double lb, double ub) {
    mark(pm, j);
    // Must run before the two assignments below, because the old bounds are read from the model
    // here and the activities are moved from the old pair to the new one.
    presolve_update_activity_linked(pm, j, pm->col_lb[j], pm->col_ub[j], lb, ub,
                                    presolve_inf_bound(env));
    pm->col_lb[j] = lb;
    pm->col_ub[j] = ub;
    pm->counts.bound_changes++;
}

// A propagated upper bound u of column j, taken when it improves by more
// than 1e-6 and is not a huge value over an infinite bound; one below the
// lower bound (the propagation found it within the tolerance) is raised to
// it.
void take_upper(Env *env, PresolveModel *pm, int32_t j, double u) {
    const double old = pm->col_ub[j];
    // Both tests are written negated so that a NaN bound is rejected as well. With old = 10, u =
    // 9.9999995 is ignored as too small a gain; with old = 1e100, u = 1e25 is ignored and u = 5e19
    // is taken.
    if (!(u < old - 1e-6) || !(old < 1e30 || u < 1e20)) return;
    // Clamping keeps the interval from crossing: with a lower bound of 3, u = 2.9999999 stores 3
    // and fixes the column.
    store_bounds(env, pm, j, pm->col_lb[j], std::max(u, pm->col_lb[j]));
}

// Mirror image of take_upper: the gain must exceed 1e-6, a value of -1e20 or below never replaces
// an infinite lower bound, and the result is capped at the current upper bound.
void take_lower(Env *env, PresolveModel *pm, int32_t j, double l) {
    const double old = pm->col_lb[j];
    if (!(l > old + 1e-6) || !(old > -1e30 || l > -1e20)) return;
    store_bounds(env, pm, j, std::min(l, pm->col_ub[j]), pm->col_ub[j]);
}

// Step 3: every univariate constraint propagates over the current bounds.
int propagate_funcs(Env *env, PresolveModel *pm, WorkCounter *work) {
    const double tol = env->pv.FeasibilityTol;
    for (int32_t i = 0; i < pm->nl.num_funcs; i++) {
        // New bounds are stored at once, so constraints later in the list already propagate over
        // what earlier ones found; a single pass is made, not a loop to a fixed point.
        const NLFuncConstr *f = pm->nl.funcs[i];
        const int32_t x = nlfunc_argvar(f), y = nlfunc_resvar(f);
        work_counter_charge(work, 5.0);
        // The general nonlinear type is left out here, as is a constraint without an argument
        // column, since x indexes the bound arrays below.
        if (x < 0 || nlfunc_type(f) == GENCONSTR_NL) continue;
        double ylb = pm->col_lb[y], yub = pm->col_ub[y];
        double xlb = pm->col_lb[x], xub = pm->col_ub[x];
        int infeasible = 0;
        // Works on local copies of the bounds, so an infeasible result leaves the model's bounds
        // as they were before this constraint.
        nlfunc_propagate(env, f, pm->col_type, &ylb, &yub, &xlb, &xub, &infeasible, nullptr);
        if (infeasible != 0) {
            // Blames the column whose propagated interval crosses by more than the tolerance, y
            // first, then x; when neither does, y is reported.
            pm->infeas.col = yub < ylb - tol ? y : xub < xlb - tol ? x : y;
            return 3;
        }
        take_upper(env, pm, y, yub);
        take_lower(env, pm, y, ylb);
        // With x == y the two results describe the same column, and only the pair found for y is
        // stored.
        if (x != y) {
            take_upper(env, pm, x, xub);
            take_lower(env, pm, x, xlb);
        }
    }
    return 0;
}

// Absolute comparison: an exponent of 2.00000000005 counts as 2, while 2.000001 does not.
bool near(double a, double b) { return std::fabs(a - b) <= 1e-10; }

// The exponent of a power constraint when it is one the conversion takes
// (0, 1, 2, or -1 under its conditions), else NAN.
double convertible_exponent(const PresolveModel *pm, const NLFuncConstr *f, bool restarted) {
    // NAN is the "leave it alone" answer because 0 is itself a convertible exponent. The
    // successful returns are exact literals, so the caller may compare them with ==.
    if (nlfunc_type(f) != GENCONSTR_POW) return NAN;
    double e = 0.0;
    nlfunc_get(f, nullptr, nullptr, nullptr, nullptr, &e, nullptr, nullptr);
    if (near(e, 0.0)) return 0.0;
    if (near(e, 1.0)) return 1.0;
    if (near(e, 2.0)) return 2.0;
    if (!near(e, -1.0) || restarted) return NAN;
    const int32_t x = nlfunc_argvar(f);
    const double lb = pm->col_lb[x], ub = pm->col_ub[x];
    // An inverse is taken only when x keeps one sign and stays within 1e20 in magnitude. For x in
    // [0, 50] or [-50, 0] multiplying by x treats the sense uniformly; for x in [-5, 5] it would
    // flip inside the domain, so NAN is returned.
    const bool nonneg = lb >= 0.0 && ub <= 1e20;
    const bool nonpos = lb >= -1e20 && ub <= 0.0;
    if (!nonneg && !nonpos) return NAN;
    return -1.0;
}

// A linear row y - x <sense> 0 that replaces a power with exponent 1, held back until the scan
// over the functions is finished.
struct QueuedRow {
    int32_t y, x;
    char sense;  // '<', '=' or '>' of y - x
};

// A quadratic constraint waiting to be written: y - x*x <sense> 0, or an inverse. For an inverse
// the column y is stored as -y - 2, so column 0 becomes -2 and column 3 becomes -5; -1 is never
// produced and any negative value identifies the form.
struct QueuedQuad {
    int32_t y, x;  // y < 0 for the product form x y <sense> 1 of an inverse
    char sense;
};

// The bound y <sense> 1 of a power with exponent 0: 3 when y's bounds miss
// it by more than the tolerance.
int fix_to_one(Env *env, PresolveModel *pm, int32_t y, char sense) {
    const double tol = env->pv.FeasibilityTol;
    const double lb = pm->col_lb[y], ub = pm->col_ub[y];
    // Only the side the sense restricts can fail: '<' needs lb <= 1, '>' needs ub >= 1, and '='
    // needs both, each within the tolerance.
    if ((sense != '>' && lb > 1.0 + tol) || (sense != '<' && ub < 1.0 - tol)) {
        pm->infeas.col = y;
        return 3;
    }
    // The inner min and max absorb a miss within the tolerance. For '=' with bounds [0, 0.9999999]
    // the target 1 is pulled to 0.9999999 and both bounds become that value, instead of a lower
    // bound of 1 above the upper one.
    const double new_lb = sense == '<' ? lb : std::max(lb, std::min(1.0, ub));
    const double new_ub = sense == '>' ? ub : std::min(ub, std::max(1.0, lb));
    if (new_lb != lb || new_ub != ub) store_bounds(env, pm, y, new_lb, new_ub);
    return 0;
}

// Writes the queued rows as one block at the end of the model. The caller never queues a row with
// y == x, so the two coefficients of a row go to different columns.
int append_rows(Env *env, PresolveModel *pm, const EnvArray<QueuedRow> &rows, int32_t count,
                WorkCounter *work) {
    if (count == 0) return 0;
    const int32_t first = pm->num_rows;
    KSM_TRY(presolve_reserve_rows(env, pm, count));
    for (int32_t k = 0; k < count; k++) {
        const QueuedRow &q = rows[k];
        const int32_t r = first + k;
        // The working model holds no '>' rows: y - x >= 0 is x - y <= 0.
        const double sign = q.sense == '>' ? -1.0 : 1.0;
        KSM_TRY(presolve_insert_nonzero(env, pm, r, q.y, sign, nullptr));
        KSM_TRY(presolve_insert_nonzero(env, pm, r, q.x, -sign, nullptr));
        mark(pm, q.y);
        mark(pm, q.x);
        pm->row_sense[r] = q.sense == '=' ? '=' : '<';
        pm->row_rhs[r] = 0.0;
        if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
        work_counter_charge(work, 3.0);
    }
    // Activities are computed in a second pass, once the coefficients, sense and right-hand side
    // of the new rows are in place.
    for (int32_t k = 0; k < count; k++) {
        const int32_t r = first + k;
        presolve_compute_row_activity(pm, env, 1, &r);
    }
    return 0;
}

int append_quads(Env *env, PresolveModel *pm, const EnvArray<QueuedQuad> &quads, int32_t count,
                 WorkCounter *work) {
    if (count == 0) return 0;
    for (int32_t k = 0; k < count; k++) {
        const QueuedQuad &q = quads[k];
        // '>' is kept negated as '<'.
        const double sign = q.sense == '>' ? -1.0 : 1.0;
        KSM_TRY(presolve_reserve_qconstrs(env, pm, 1));
        // The reservation has just raised the count by the one constraint asked for, so the new
        // constraint is the last one.
        const int32_t c = pm->qc.count - 1;
        if (q.y >= 0) {
            // y - x x <sense> 0.
            const double lin = sign, quad = -sign;
            KSM_TRY(presolve_qconstr_add_terms(env, pm, c, 1, &q.y, &lin, 1, &q.x, &q.x, &quad));
            pm->qc.rhs[c] = 0.0;
            mark(pm, q.y);
        } else {
            // x y <sense> 1, the columns in ascending order.
            const int32_t other = -q.y - 2;
            const int32_t lo = std::min(q.x, other), hi = std::max(q.x, other);
            const double quad = sign;
            KSM_TRY(presolve_qconstr_add_terms(env, pm, c, 0, nullptr, nullptr, 1, &lo, &hi, &quad));
            // Negating x*y >= 1 gives -x*y <= -1, so the right-hand side takes the same sign as
            // the coefficient.
            pm->qc.rhs[c] = sign;
            mark(pm, other);
        }
        mark(pm, q.x);
        pm->qc.sense[c] = q.sense == '=' ? '=' : '<';
        work_counter_charge(work, 4.0);
    }
    // The marks of columns in quadratic constraints are rebuilt from scratch, since the
    // constraints just added bring in columns that were not marked before.
    presolve_clear_qc_col_marks(pm, work);
    presolve_mark_qc_cols(pm, work);
    return 0;
}

char reversed(char sense) { return sense == '<' ? '>' : sense == '>' ? '<' : sense; }

}  // namespace

// Replaces power constraints by simpler forms: exponent 0 becomes a bound on y, 1 a linear row, 2
// and -1 a quadratic constraint. Inverses are converted only when since and found are both zero.
// The list is compacted in place and the new rows and quadratics are written after it. Returns 0,
// 3 for infeasible, or an error code.
int presolve_nl_pow_convert(Env *env, PresolveModel *pm, int32_t since, int32_t found,
                            WorkCounter *work) {
    PresolveNonlinear &nl = pm->nl;
    const bool restarted = since != 0 || found != 0;
    int32_t first = -1;
    // Looks for the first candidate before allocating or touching any mark, so a model without one
    // leaves here unchanged. Entries before it stay where they are.
    for (int32_t i = 0; i < nl.num_funcs && first < 0; i++) {
        work_counter_charge(work, 3.0);
        if (!std::isnan(convertible_exponent(pm, nl.funcs[i], restarted))) first = i;
    }
    if (first < 0) return 0;
    EnvArray<QueuedRow> rows;
    EnvArray<QueuedQuad> quads;
    // Each function queues at most one entry, so the number of functions from the first candidate
    // on bounds either queue.
    KSM_TRY(rows.reserve(env, nl.num_funcs - first));
    KSM_TRY(quads.reserve(env, nl.num_funcs - first));
    // The marks are taken off while the list still holds the functions that set them, and set
    // again from the compacted list below; freeing a function first would leave its columns
    // marked.
    nlfuncs_unmark_vars(nl.num_funcs, nl.funcs, nl_flags(pm));
    int32_t num_rows = 0, num_quads = 0, kept = first, removed = 0;
    int rc = 0;
    int32_t i = first;
    for (; i < nl.num_funcs && rc == 0; i++) {
        NLFuncConstr *f = nl.funcs[i];
        work_counter_charge(work, 3.0);
        // Evaluated again rather than remembered, because fix_to_one may have tightened the bounds
        // that decide about an inverse.
        const double e = convertible_exponent(pm, f, restarted);
        const int32_t y = nlfunc_resvar(f), x = nlfunc_argvar(f);
        const char sense = nlfunc_sense(f);
        bool drop = true;
        if (std::isnan(e)) {
            drop = false;
        } else if (e == 0.0) {
            rc = fix_to_one(env, pm, y, sense);
            // The constraint that proved infeasible stays in the list, and the loop ends after it.
            if (rc != 0) drop = false;
        } else if (e == 1.0) {
            // With x == y the constraint reads y <sense> y, which holds for each of the three
            // senses, so it goes without a row.
            if (x != y) rows[num_rows++] = QueuedRow{y, x, sense};
        } else if (e == 2.0) {
            quads[num_quads++] = QueuedQuad{y, x, sense};
        } else {
            // y <sense> 1 / x times x: the sense holds over x >= 0 and
            // turns over x <= 0 (which the exponent test admits only
            // within one sign).
            const bool nonneg = pm->col_lb[x] >= 0.0;
            // For example y <= 1/x with x in [-4, -1] becomes x*y >= 1: at x = -2 the constraint y
            // <= -0.5 gives x*y >= 1.
            const char s = sense == '=' || nonneg ? sense : reversed(sense);
            quads[num_quads++] = QueuedQuad{-y - 2, x, s};
        }
        if (drop) {
            nlfunc_free(env, &nl.funcs[i]);
            removed++;
        } else {
            nl.funcs[kept++] = f;
        }
    }
    // After an early stop the functions not yet visited are moved down behind the kept ones, so
    // the list has no gap and none is lost.
    for (; i < nl.num_funcs; i++) nl.funcs[kept++] = nl.funcs[i];
    nl.num_funcs = kept;
    pm->counts.nl_removed += removed;
    nlfuncs_mark_vars(nl.num_funcs, nl.funcs, nl_flags(pm));
    // What was queued before a failure or an infeasibility is written all
    // the same: its function constraints are gone.
    int rc2 = append_rows(env, pm, rows, num_rows, work);
    if (rc2 == 0) rc2 = append_quads(env, pm, quads, num_quads, work);
    // An error while writing the queues takes precedence over the infeasibility found in the scan.
    return rc2 != 0 ? rc2 : rc;
}

namespace {

bool is_trig(int32_t type) {
    return type == GENCONSTR_SIN || type == GENCONSTR_COS || type == GENCONSTR_TAN;
}

// The largest absolute value the bounds allow for x; an infinite bound makes it huge, so an
// unbounded argument counts as wide.
double reach(const PresolveModel *pm, int32_t x) {
    return std::max(std::fabs(pm->col_lb[x]), std::fabs(pm->col_ub[x]));
}

// With x in [-3, 16] the reach is 16: wide for a tangent, whose limit is about 15.708, but not for
// a sine or cosine, whose limit is about 62.83.
bool wide_argument(const PresolveModel *pm, const NLFuncConstr *f) {
    const int32_t type = nlfunc_type(f);
    if (!is_trig(type)) return false;
    const int32_t x = nlfunc_argvar(f);
    return reach(pm, x) > (type == GENCONSTR_TAN ? TAN_REACH : SIN_COS_REACH);
}

// One decomposition x = red + period * k, with red a continuous column inside one period and k an
// integer column; the bounds of both new columns are kept here until the columns exist.
struct Split {
    int32_t x;
    double period;
    double red_lb, red_ub;
    double k_lb, k_ub;
};

}  // namespace

// Replaces wide arguments of sine, cosine and tangent by a column reduced to one period, which
// leaves the function value unchanged. First the splits are collected, then two columns and one
// row are added per split, and last the functions are pointed at the reduced columns.
int presolve_nl_big_trig_args(Env *env, PresolveModel *pm, WorkCounter *work) {
    PresolveNonlinear &nl = pm->nl;
    int32_t first = -1;
    for (int32_t i = 0; i < nl.num_funcs && first < 0; i++) {
        work_counter_charge(work, 3.0);
        if (wide_argument(pm, nl.funcs[i])) first = i;
    }
    if (first < 0) return 0;
    const double big = presolve_inf_bound(env);
    // Taken before columns are added, because the indices of the new columns are counted from it.
    const int32_t n = pm->num_cols;
    // Argument column to the index of its split, per period.
    EnvArray<int32_t> by_pi, by_two_pi;
    EnvArray<Split> splits;
    KSM_TRY(by_pi.reserve(env, std::max(n, 1)));
    KSM_TRY(by_two_pi.reserve(env, std::max(n, 1)));
    KSM_TRY(splits.reserve(env, nl.num_funcs - first));
    std::fill(by_pi.data(), by_pi.data() + n, -1);
    std::fill(by_two_pi.data(), by_two_pi.data() + n, -1);
    int32_t count = 0;
    // The constraints to re-point, with the split they read.
    EnvArray<int32_t> repoint_item, repoint_split;
    KSM_TRY(repoint_item.reserve(env, nl.num_funcs - first));
    KSM_TRY(repoint_split.reserve(env, nl.num_funcs - first));
    int32_t repoints = 0;
    for (int32_t i = first; i < nl.num_funcs; i++) {
        const NLFuncConstr *f = nl.funcs[i];
        const int32_t type = nlfunc_type(f);
        work_counter_charge(work, 3.0);
        if (!is_trig(type)) continue;
        const int32_t x = nlfunc_argvar(f);
        const bool tan = type == GENCONSTR_TAN;
        int32_t *map = tan ? by_pi.data() : by_two_pi.data();
        // A column is split once per period: sin(x) and cos(x) share a split and the same reduced
        // column, while tan(x) gets one of its own.
        if (map[x] >= 0) {
            repoint_item[repoints] = i;
            repoint_split[repoints++] = map[x];
            continue;
        }
        const double lb = pm->col_lb[x], ub = pm->col_ub[x];
        if (!(std::fabs(lb) > (tan ? TAN_REACH : SIN_COS_REACH) ||
              std::fabs(ub) > (tan ? TAN_REACH : SIN_COS_REACH)))
            continue;
        const double period = tan ? PI : 2.0 * PI;
        // The tangent's period is centred on zero, hence the shift by one half. For tan with x in
        // [0, 20], 20/pi + 0.5 is about 6.87, so k lies in [0, 6]; for sin with x in [-10, 100]
        // the quotients -1.59 and 15.92 give k in [-2, 15].
        double k_lb = tan ? std::floor(lb / PI + 0.5) : std::floor(lb / period);
        double k_ub = tan ? std::floor(ub / PI + 0.5) : std::floor(ub / period);
        if (k_lb == 0.0 && k_ub == 0.0) continue;
        if (std::fabs(lb) >= 1e30 || std::fabs(k_lb) >= 1e30) k_lb = -big;
        if (std::fabs(ub) >= 1e30 || std::fabs(k_ub) >= 1e30) k_ub = big;
        // The reduced argument of a tangent stays 1e-10 away from the poles at -pi/2 and pi/2; for
        // sine and cosine the full closed period is allowed.
        splits[count] = Split{x, period, tan ? -HALF_PI_INSIDE : 0.0,
                              tan ? HALF_PI_INSIDE : TWO_PI, k_lb, k_ub};
        map[x] = count;
        repoint_item[repoints] = i;
        repoint_split[repoints++] = count;
        count++;
    }
    if (count == 0) return 0;
    const int32_t first_row = pm->num_rows;
    KSM_TRY(presolve_reserve_cols(env, pm, 2 * count));
    KSM_TRY(presolve_reserve_rows(env, pm, count));
    for (int32_t d = 0; d < count; d++) {
        const Split &s = splits[d];
        // The reduced columns come first as one block and the multipliers follow as a second, so
        // split d owns columns n + d and n + count + d; the re-pointing below relies on this
        // layout.
        const int32_t red = n + d, k = n + count + d, r = first_row + d;
        pm->col_lb[red] = s.red_lb;
        pm->col_ub[red] = s.red_ub;
        pm->col_lb[k] = s.k_lb;
        pm->col_ub[k] = s.k_ub;
        if (pm->col_type != nullptr) {
            // The per-type column counts must follow the change: the type the new column came with
            // is counted down before 'I' is counted up.
            presolve_count_col_type(pm, pm->col_type[k], -1);
            pm->col_type[k] = 'I';
            presolve_count_col_type(pm, 'I', 1);
        }
        // The three coefficients form the row red + period * k - x = 0, which ties the new columns
        // to the old argument.
        KSM_TRY(presolve_insert_nonzero(env, pm, r, red, 1.0, nullptr));
        KSM_TRY(presolve_insert_nonzero(env, pm, r, k, s.period, nullptr));
        KSM_TRY(presolve_insert_nonzero(env, pm, r, s.x, -1.0, nullptr));
        pm->row_sense[r] = '=';
        pm->row_rhs[r] = 0.0;
        mark(pm, red);
        mark(pm, k);
        mark(pm, s.x);
        if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
        work_counter_charge(work, 12.0 + 5.0);
    }
    // Has to come before the arguments change, so that the marks are removed from the old argument
    // columns; the call after the loop marks the reduced ones.
    nlfuncs_unmark_vars(nl.num_funcs, nl.funcs, nl_flags(pm));
    for (int32_t t = 0; t < repoints; t++) {
        nlfunc_set_argvar(nl.funcs[repoint_item[t]], n + repoint_split[t]);
        work_counter_charge(work, 3.0);
    }
    nlfuncs_mark_vars(nl.num_funcs, nl.funcs, nl_flags(pm));
    for (int32_t d = 0; d < count; d++) {
        const int32_t r = first_row + d;
        presolve_compute_row_activity(pm, env, 1, &r);
    }
    return 0;
}

// Removes functions that the current column bounds already imply. No bound changes in here, so the
// test gives the same answer in both scans and nothing before the first hit needs another look.
void presolve_nl_drop_redundant(Env *env, PresolveModel *pm, WorkCounter *work) {
    PresolveNonlinear &nl = pm->nl;
    const auto redundant = [&](const NLFuncConstr *f) {
        return nlfunc_type(f) != GENCONSTR_NL &&
               nlfunc_implied_by_bounds(env, f, pm->col_lb, pm->col_ub, nullptr) != 0;
    };
    int32_t first = -1;
    for (int32_t i = 0; i < nl.num_funcs && first < 0; i++) {
        work_counter_charge(work, 3.0);
        if (redundant(nl.funcs[i])) first = i;
    }
    if (first < 0) return;
    nlfuncs_unmark_vars(nl.num_funcs, nl.funcs, nl_flags(pm));
    int32_t kept = first;
    for (int32_t i = first; i < nl.num_funcs; i++) {
        NLFuncConstr *f = nl.funcs[i];
        work_counter_charge(work, 3.0);
        if (!redundant(f)) {
            nl.funcs[kept++] = f;
            continue;
        }
        // The columns lose a constraint, which may open further reductions on them, so they are
        // queued again; the indices must be read before the function is freed.
        mark(pm, nlfunc_resvar(f));
        if (nlfunc_argvar(f) >= 0) mark(pm, nlfunc_argvar(f));
        nlfunc_free(env, &nl.funcs[i]);
        pm->counts.nl_removed++;
    }
    nl.num_funcs = kept;
    nlfuncs_mark_vars(nl.num_funcs, nl.funcs, nl_flags(pm));
}

// Turns '>' rows and quadratic constraints into '<' by negating coefficients and right-hand side:
// 2x - y >= 4 becomes -2x + y <= -4. Rows with a negative length and entries with a negative
// column are passed over.
void presolve_normalize_ge_rows(Env *env, PresolveModel *pm, WorkCounter *work) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        work_counter_charge(work, 2.0);
        if (pm->row_len[r] < 0 || pm->row_sense[r] != '>') continue;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            e->value = -e->value;
            work_counter_charge(work, 1.0);
        }
        pm->row_rhs[r] = -pm->row_rhs[r];
        pm->row_sense[r] = '<';
        // The negated coefficients make the stored activity of the row stale, so it is computed
        // anew.
        presolve_compute_row_activity(pm, env, 1, &r);
    }
    PresolveQConstrs &qc = pm->qc;
    for (int32_t q = 0; q < qc.count; q++) {
        work_counter_charge(work, 3.0);
        if (qc.sense[q] != '>') continue;
        for (int32_t k = qc.lin_begin[q]; k < qc.lin_end[q]; k++) qc.lin_val[k] = -qc.lin_val[k];
        for (int32_t k = qc.quad_begin[q]; k < qc.quad_end[q]; k++)
            qc.quad_val[k] = -qc.quad_val[k];
        work_counter_charge(work, double(qc.lin_end[q] - qc.lin_begin[q]) +
                                      double(qc.quad_end[q] - qc.quad_begin[q]));
        qc.rhs[q] = -qc.rhs[q];
        qc.sense[q] = '<';
    }
}

// Runs the nonlinear reductions in a fixed order: graph passes, bound propagation, conversion of
// powers, merging of duplicates, reduction of wide trigonometric arguments, then cleanup. A
// nonzero code from a step, including 3 for infeasible, ends the sequence there.
int presolve_nl_passes(Env *env, PresolveModel *pm, int32_t since, int32_t found, int propagate,
                       WorkCounter *work) {
    const ParamValues &pv = env->pv;
    if (pm->nl.graph == nullptr) KSM_TRY(nl_graph_build(env, pm, work));
    // Tested again because building may leave no graph, in which case the graph passes are skipped
    // and the function constraints are still handled.
    if (pm->nl.graph != nullptr) {
        KSM_TRY(nl_presolve_passes(env, pm, work));
        KSM_TRY(nl_graph_flush_links(env, pm, work));
    }
    // Leaves before the cleanup as well, so with either parameter at zero '>' rows are not
    // normalized here.
    if (pv.KEST_PAR_PREBOUND == 0 || pv.Presolve == 0) return 0;
    if (propagate != 0) KSM_TRY(propagate_funcs(env, pm, work));
    if (pm->nl.graph != nullptr) {
        if (pv.KEST_PAR_NLDAGPROP != 0 && propagate != 0) {
            KSM_TRY(nl_graph_propagate(env, pm, work));
            KSM_TRY(nl_presolve_passes(env, pm, work));
            // The passes just run may have given up the graph, hence the new test before the
            // manipulation passes.
            if (pm->nl.graph != nullptr) KSM_TRY(nl_manipulation_passes(env, pm, work));
        } else {
            KSM_TRY(nl_manipulation_passes(env, pm, work));
        }
    }
    if (pv.KEST_PAR_POWTOSQR != 0) KSM_TRY(presolve_nl_pow_convert(env, pm, since, found, work));
    if (pv.KEST_PAR_REMDUPLICATENL != 0) KSM_TRY(nl_merge_duplicate_funcs(env, pm, work));
    if (pv.KEST_PAR_HANDLEBIGARGTRIG != 0 && pm->settings.global_target != 0)
        KSM_TRY(presolve_nl_big_trig_args(env, pm, work));
    // Comes after the steps that tighten bounds or rewrite functions, so redundancy is judged on
    // the tightest bounds this call has reached.
    presolve_nl_drop_redundant(env, pm, work);
    presolve_normalize_ge_rows(env, pm, work);
    return 0;
}
