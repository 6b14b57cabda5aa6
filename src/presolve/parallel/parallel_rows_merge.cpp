// Merges of two parallel rows on the linked form: one row implied by the
// other, two inequalities that make an equality or a range, a
// contradiction, and, for rows with a hidden singleton column (senses 'T'
// and 'P' of the parallel-objects pass), the bound, fixing or substitution
// of that column that the pair amounts to.
//
// A row r with scale s_r reads s_r (v.x) + (hidden part) sense b_r, v.x
// being the common normalized expression of the pair.
#include <algorithm>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/parallel/parallel_objects.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Rows whose |scale| exceeds this are left alone.
constexpr double HUGE_SCALE = 1e13;
// Rows whose scales differ by more than this factor are left alone.
constexpr double SCALE_RATIO_LIMIT = 1e6;
// Integrality and equality of the substitution data.
constexpr double EXACT_TOL = 1e-10;
// A ranged row is formed only from rows this long (main presolve with
// column types and KEST_PAR_PRESPLITROWS negative).
constexpr int32_t RANGE_MIN_ENTRIES = 100;

struct Hidden {
    PresolveNode *node = nullptr;  // null: none
    int32_t column = -1;
    double coef = 0.0;
    int count = 0;
};

Hidden find_hidden(PresolveModel *pm, int32_t r) {
    Hidden h;
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column > -2) continue;
        if (h.count++ == 0) {
            h.node = e;
            h.column = -(e->column + 2);
            h.coef = e->value;
        }
    }
    return h;
}

void mark_row(PresolveModel *pm, int32_t r) {
    if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
}
void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

void unhide(PresolveModel *pm, int32_t r, Hidden &h) {
    if (h.node == nullptr || h.node->column > -2) return;
    h.node->column = h.column;
    if (pm->row_len[r] >= 0) pm->row_len[r]++;
}

// Removes row r with every entry, hidden ones included: the columns lose
// the entry and are marked.
void remove_row(PresolveModel *pm, int32_t r) {
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column == -1) continue;
        const int32_t j = e->column >= 0 ? e->column : -(e->column + 2);
        e->column = -1;
        pm->col_len[j]--;
        pm->num_nonzeros--;
        mark_col(pm, j);
    }
    pm->row_len[r] = -2;
    pm->counts.rows_removed++;
}

int infeasible(PresolveModel *pm, int32_t p, int32_t q) {
    pm->infeas.row = p;
    pm->infeas.aux[0] = q;
    return 3;
}

bool integral(double v) { return v - std::floor(v + EXACT_TOL) <= EXACT_TOL; }
bool is_integer_col(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] != 'C';
}

// New bounds [lo, hi] for column j (rounded for an integer column): 3
// when they cross by more than tol, else stored with the activities of the
// column's rows (a hidden entry included) updated, and the column marked
// when a bound moved.
int store_bounds(Env *env, PresolveModel *pm, int32_t j, double lo, double hi, double tol,
                 int32_t p, int32_t q) {
    const double inf = presolve_inf_bound(env);
    const double ift = pm->settings.int_feas_tol;
    const double old_lb = pm->col_lb[j], old_ub = pm->col_ub[j];
    lo = std::max(lo, old_lb);
    hi = std::min(hi, old_ub);
    if (is_integer_col(pm, j)) {
        if (lo > -inf) lo = std::ceil(lo - ift);
        if (hi < inf) hi = std::floor(hi + ift);
    }
    if (lo > hi + tol) return infeasible(pm, p, q);
    if (lo > hi) {
        // Within the tolerance: the bound that moved gives way.
        if (lo > old_lb) lo = hi;
        else hi = lo;
    }
    if (lo <= old_lb && hi >= old_ub) return 0;
    // A hidden entry counts in its row's activity: show it for the update.
    PresolveNode *hidden = nullptr;
    for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
        if (e->column == -(j + 2)) hidden = e;
    if (hidden != nullptr) hidden->column = j;
    presolve_update_activity_linked(pm, j, old_lb, old_ub, lo, hi, inf);
    if (hidden != nullptr) hidden->column = -(j + 2);
    pm->col_lb[j] = lo;
    pm->col_ub[j] = hi;
    pm->counts.bound_changes++;
    mark_col(pm, j);
    return 0;
}

// Bounds of y from x = rho * y + nu and x in [lb, ub].
void bounds_through(double lb, double ub, double rho, double nu, double inf, double *lo,
                    double *hi) {
    *lo = -inf;
    *hi = inf;
    const double from_lb = lb > -inf ? (lb - nu) / rho : (rho > 0 ? -inf : inf);
    const double from_ub = ub < inf ? (ub - nu) / rho : (rho > 0 ? inf : -inf);
    if (rho > 0) {
        *lo = from_lb;
        *hi = from_ub;
    } else {
        *lo = from_ub;
        *hi = from_lb;
    }
}

// Column x (hidden in row `gone`) is replaced by rho * y + nu: y takes x's
// bounds and cost, row `gone` goes, x gets length -3.
int substitute_hidden(Env *env, PresolveModel *pm, int32_t x, int32_t y, double rho, double nu,
                      int32_t gone, Hidden &hx, double tol, int32_t p, int32_t q) {
    const double inf = presolve_inf_bound(env);
    double lo = -inf, hi = inf;
    bounds_through(pm->col_lb[x], pm->col_ub[x], rho, nu, inf, &lo, &hi);
    KSM_TRY(store_bounds(env, pm, y, lo, hi, tol, p, q));
    KSM_TRY(reduction_log_subst_col_single_counted(env, pm, x, y, rho, nu));
    pm->col_obj[y] += rho * pm->col_obj[x];
    pm->obj_constant += nu * pm->col_obj[x];
    pm->col_obj[x] = 0.0;
    mark_col(pm, y);
    unhide(pm, gone, hx);
    remove_row(pm, gone);
    pm->col_len[x] = -3;
    return 0;
}

struct Pair {
    int32_t p, q;
    double sp, sq, bp, bq;
    char ep, eq;  // senses
    double tau, wide, narrow;
};

// p is an equality.
int merge_eq(Env *env, PresolveModel *pm, const Pair &P, Hidden &hq) {
    const double Q = P.sp / P.sq;
    if (P.eq == 'P') {
        const double u = (P.bq * Q - P.bp) / (hq.coef * Q);
        const double inf = presolve_inf_bound(env);
        if (hq.coef > 0)
            KSM_TRY(store_bounds(env, pm, hq.column, -inf, u, P.tau, P.p, P.q));
        else
            KSM_TRY(store_bounds(env, pm, hq.column, u, inf, P.tau, P.p, P.q));
        unhide(pm, P.q, hq);
        pm->row_sense[P.q] = '<';
        remove_row(pm, P.q);
        return 0;
    }
    if (P.eq == '<') {
        const double d = P.bq / P.sq - P.bp / P.sp;
        if ((P.sq > 0 && d < -P.tau) || (P.sq < 0 && d > P.tau)) return infeasible(pm, P.p, P.q);
    } else if (P.eq == '=') {
        if (std::fabs(P.bq / P.sq - P.bp / P.sp) > P.tau) return infeasible(pm, P.p, P.q);
    } else {
        return 0;
    }
    remove_row(pm, P.q);
    return 0;
}

// p is an equality with a hidden column h.
int merge_t(Env *env, PresolveModel *pm, const Pair &P, Hidden &hp, Hidden &hq) {
    const double Q = P.sp / P.sq;
    const double N = P.bp - P.bq * Q;
    const double inf = presolve_inf_bound(env);
    const double ift = pm->settings.int_feas_tol;
    const int32_t h = hp.column;
    if (P.eq == '=') {
        double t = N / hp.coef;
        if (t < pm->col_lb[h] - P.tau || t > pm->col_ub[h] + P.tau) return infeasible(pm, P.p, P.q);
        if (is_integer_col(pm, h)) {
            if (t - std::floor(t + ift) > ift) return infeasible(pm, P.p, P.q);
            t = std::floor(t + ift);
        }
        t = std::min(std::max(t, pm->col_lb[h]), pm->col_ub[h]);
        unhide(pm, P.p, hp);
        pm->row_sense[P.p] = '=';
        KSM_TRY(presolve_fix_col_with_q(env, pm, h, t, inf, 1));
        mark_row(pm, P.p);
        remove_row(pm, P.q);
        return 0;
    }
    if (P.eq == 'T') {
        const int32_t g = hq.column;
        const double rho = hq.coef * Q / hp.coef;
        const double nu = N / hp.coef;
        if (!std::isfinite(rho) || !std::isfinite(nu) || rho == 0.0) return 0;
        const bool both_int = is_integer_col(pm, h) && is_integer_col(pm, g);
        if (!is_integer_col(pm, h) || (both_int && integral(rho) && integral(nu))) {
            KSM_TRY(substitute_hidden(env, pm, h, g, rho, nu, P.p, hp, P.tau, P.p, P.q));
            return 0;
        }
        if (integral(1.0 / rho) && integral(nu / rho)) {
            KSM_TRY(substitute_hidden(env, pm, g, h, 1.0 / rho, -nu / rho, P.q, hq, P.tau, P.p,
                                      P.q));
            return 0;
        }
        return 0;
    }
    if (P.eq != '<') return 0;
    // q bounds v.x from one side, which p turns into a bound on h.
    const double w = N / hp.coef;
    const bool lower = hp.coef * Q > 0;
    double lo = lower ? std::max(pm->col_lb[h], w) : pm->col_lb[h];
    double hi = lower ? pm->col_ub[h] : std::min(pm->col_ub[h], w);
    bool loosened = false;
    if (is_integer_col(pm, h)) {
        const double rl = lo > -inf ? std::ceil(lo - ift) : lo;
        const double ru = hi < inf ? std::floor(hi + ift) : hi;
        if ((lo - rl) * std::fabs(hp.coef) > P.tau || (ru - hi) * std::fabs(hp.coef) > P.tau)
            loosened = true;
        lo = rl;
        hi = ru;
    }
    if (lo > pm->col_ub[h] + P.tau || hi < pm->col_lb[h] - P.tau) return infeasible(pm, P.p, P.q);
    KSM_TRY(store_bounds(env, pm, h, lo, hi, P.tau, P.p, P.q));
    if (!loosened) remove_row(pm, P.q);
    return 0;
}

// Both rows inequalities with a hidden column each.
int merge_pp(Env *env, PresolveModel *pm, const Pair &P, Hidden &hp, Hidden &hq) {
    const int32_t h = hp.column, g = hq.column;
    const double Q = P.sp / P.sq;
    auto same = [](double x, double y) { return std::fabs(x - y) <= EXACT_TOL; };
    if (!same(Q, 1.0) || !same(hp.coef, hq.coef)) return 0;
    const char th = pm->col_type != nullptr ? pm->col_type[h] : 'C';
    const char tg = pm->col_type != nullptr ? pm->col_type[g] : 'C';
    if (th != tg || pm->col_obj[h] * pm->col_obj[g] < 0.0) return 0;
    if (!same(P.bp, P.bq) || !same(pm->col_lb[h], pm->col_lb[g]) ||
        !same(pm->col_ub[h], pm->col_ub[g]))
        return 0;
    (void)env;
    KSM_TRY(reduction_log_subst_col_single_counted(env, pm, g, h, 1.0, 0.0));
    pm->col_obj[h] += pm->col_obj[g];
    pm->col_obj[g] = 0.0;
    mark_col(pm, h);
    unhide(pm, P.q, hq);
    remove_row(pm, P.q);
    pm->col_len[g] = -3;
    return 0;
}

// Both rows inequalities without hidden columns.
int merge_le(Env *env, PresolveModel *pm, const Pair &P) {
    const double Rp = P.bp / P.sp, Rq = P.bq / P.sq;
    if (P.sp > 0 && P.sq > 0) {
        remove_row(pm, Rq > Rp ? P.q : P.p);
        return 0;
    }
    if (P.sp < 0 && P.sq < 0) {
        remove_row(pm, Rq < Rp ? P.q : P.p);
        return 0;
    }
    const double gap = P.sp > 0 ? Rq - Rp : Rp - Rq;
    if (gap > P.wide) return infeasible(pm, P.p, P.q);
    if (gap > P.tau) return 0;
    if (gap <= -P.narrow) {
        pm->ranges.slots++;
        return 0;
    }
    // Dual postsolve moves p's dual y to q as y * s_p / s_q when q's side
    // is the active one; the record holds the divisor of y.
    const double Q = P.sp / P.sq;
    KSM_TRY(reduction_log_parallel_row_eq(env, pm, P.p, P.q, 1.0 / Q));
    const double rhs = 0.5 * (P.bq * Q + P.bp);
    const double shift = rhs - P.bp;
    pm->row_sense[P.p] = '=';
    pm->row_rhs[P.p] = rhs;
    pm->row_max_gap[P.p] = presolve_sum_up(pm->row_max_gap[P.p], -shift);
    pm->row_min_gap[P.p] = presolve_sum_down(pm->row_min_gap[P.p], -shift);
    pm->counts.ineqs_to_eqs++;
    mark_row(pm, P.p);
    remove_row(pm, P.q);
    return 0;
}

}  // namespace

int parallel_rows_merge(PresolveModel *pm, Env *env, int32_t a, int32_t b, double scale_a,
                        double scale_b, int mode) {
    (void)mode;
    const double ra = std::fabs(scale_a), rb = std::fabs(scale_b);
    if (ra > HUGE_SCALE || rb > HUGE_SCALE) return 0;
    const double ratio = ra / rb;
    if (!(ratio >= 1.0 / SCALE_RATIO_LIMIT && ratio <= SCALE_RATIO_LIMIT)) return 0;

    const double lo = std::min(ra, rb), hi = std::max(ra, rb);
    double big, small;
    const int focus = env->pv.NumericFocus;
    if (focus <= 0) {
        big = std::max(hi, 1.0);
        small = std::min(lo, 0.1);
    } else if (focus == 1) {
        big = std::max(hi, 10.0);
        small = std::min(lo, 0.01);
    } else {
        big = std::max(10.0 * hi, 100.0);
        small = std::min(0.1 * lo, 0.001);
    }
    const double tau = env->pv.FeasibilityTol;

    const char sa = pm->row_sense[a], sb = pm->row_sense[b];
    const bool b_first = (sb == 'T' && sa != 'T') || (sb == '=' && (sa == '<' || sa == 'P'));
    Pair P;
    P.p = b_first ? b : a;
    P.q = b_first ? a : b;
    P.sp = b_first ? scale_b : scale_a;
    P.sq = b_first ? scale_a : scale_b;
    P.bp = pm->row_rhs[P.p];
    P.bq = pm->row_rhs[P.q];
    P.ep = pm->row_sense[P.p];
    P.eq = pm->row_sense[P.q];
    P.tau = tau;
    P.wide = std::max(1e-6, tau) / small;
    P.narrow = std::min(1e-6, tau) / big;

    Hidden hp = find_hidden(pm, P.p), hq = find_hidden(pm, P.q);
    if (hp.count > 1 || hq.count > 1) return 0;
    // A row of the pair may have lost its hidden column to an earlier merge.
    if ((P.ep == 'T' || P.ep == 'P') && hp.count == 0) return 0;
    if ((P.eq == 'T' || P.eq == 'P') && hq.count == 0) return 0;

    switch (P.ep) {
        case '=': return merge_eq(env, pm, P, hq);
        case 'T': return merge_t(env, pm, P, hp, hq);
        case 'P': return P.eq == 'P' ? merge_pp(env, pm, P, hp, hq) : 0;
        case '<': return P.eq == '<' ? merge_le(env, pm, P) : 0;
        default: return 0;
    }
}

int parallel_rows_to_range(PresolveModel *pm, Env *env, int32_t a, int32_t b, double scale_a,
                           double scale_b, int mode) {
    (void)mode;
    if (pm->row_sense[a] != '<' || pm->row_sense[b] != '<') return 0;
    if (!((scale_a > 0 && scale_b < 0) || (scale_a < 0 && scale_b > 0))) return 0;
    const int32_t up = scale_a > 0 ? a : b, down = scale_a > 0 ? b : a;
    const double s_up = scale_a > 0 ? scale_a : scale_b;
    const double s_down = scale_a > 0 ? scale_b : scale_a;
    const double lower = pm->row_rhs[down] / s_down, upper = pm->row_rhs[up] / s_up;
    if (lower > upper - env->pv.FeasibilityTol) return 0;
    if (pm->load.mip_presolve != 0 && pm->col_type != nullptr && env->pv.KEST_PAR_PRESPLITROWS < 0) {
        if (pm->row_len[up] < RANGE_MIN_ENTRIES) return 0;
        for (const PresolveNode *e = pm->row_head[up]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0 && pm->col_type[e->column] != 'C') return 0;
    }
    // The pass gives the lists a slot per candidate.
    const int32_t slot = pm->ranges.slots;
    if (pm->ranges.rows == nullptr || pm->ranges.other == nullptr || slot >= pm->ranges.capacity)
        return ERR_DATA_NOT_AVAILABLE;
    KSM_TRY(reduction_log_ranged_row(env, pm, up, down, slot, s_up, s_down));
    pm->ranges.rows[slot] = up;
    pm->ranges.other[slot] = s_up * pm->row_rhs[down] / s_down;
    pm->ranges.slots++;
    mark_row(pm, up);
    pm->row_sense[up] = '=';
    remove_row(pm, down);
    return 0;
}
