// Merges of two parallel columns on the linked form.
//
// When the column of L is V times the column of P (|V| <= 1), the rows
// see the two only through z = x_P + V x_L.  If one of them is the cheaper
// way to make a unit of z and the other's bound in the profitable
// direction is never binding, the cheaper one sits at its bound in some
// optimal solution (a dual argument), and when that bound is infinite the
// model is unbounded.  When the costs are proportional the two columns
// become one column for z, which postsolve splits again.
#include <algorithm>
#include <cmath>

#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/implied_bounds.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/parallel/parallel_objects.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Columns whose |scale| exceeds this are left alone.
constexpr double HUGE_SCALE = 1e13;
// Cost comparisons and |V| = 1 within this.
constexpr double COST_TOL = 1e-10;
// A merge of columns with proportional costs changes the objective by at
// most this over the columns' ranges.
constexpr double MERGE_OBJ_CHANGE = 1e-6;
// A continuous column covers a unit of the other one from this range on.
constexpr double UNIT_COVER = 0.9999999999;
// Unboundedness needs the removed side to have an entry of this size.
constexpr double TINY_SCALE = 1e-9;

enum : int32_t { MERGE_LIKE = 0, MERGE_MIXED = 2 };

struct Side {
    int32_t col;
    double scale;
    double lb, ub, c;
    bool integer;
    bool lower_free, upper_free;
};

bool is_integer(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] != 'C';
}

void fill_side(PresolveModel *pm, double inf, int32_t j, double scale, Side *s) {
    s->col = j;
    s->scale = scale;
    s->lb = pm->col_lb[j];
    s->ub = pm->col_ub[j];
    s->c = pm->col_obj[j];
    s->integer = is_integer(pm, j);
    double lo = -inf, hi = inf, eps = 1e-9;
    const bool finite = s->lb > -inf || s->ub < inf;
    if (pm->load.lp_conservative == 0) {
        eps = 1e-9 / std::max(std::fabs(scale), 1.0);
        if (finite && s->ub - s->lb > eps)
            presolve_col_implied_bounds(pm, j, inf, PRESOLVE_IMPLIED_PRIMAL, 0, -1, 0.0, &lo, &hi);
    }
    s->lower_free = s->lb <= -inf || lo >= s->lb - eps;
    s->upper_free = s->ub >= inf || hi <= s->ub + eps;
}

// A new type of an integer column, with the model's binary count.
void set_int_type(PresolveModel *pm, int32_t j, char type) {
    const char old = pm->col_type[j];
    if (old == type) return;
    pm->col_type[j] = type;
    if (old == 'B') pm->load.num_binary--;
    if (type == 'B') pm->load.num_binary++;
}

void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

// lb + V * [lb2, ub2] interval sums; infinite when a term is.
void combined_bounds(double inf, double lb_k, double ub_k, double lb_r, double ub_r, double v,
                     double *lo, double *hi) {
    const double rl = v > 0 ? lb_r : ub_r, ru = v > 0 ? ub_r : lb_r;
    *lo = (lb_k <= -inf || rl <= -inf || rl >= inf) ? -inf : lb_k + v * rl;
    *hi = (ub_k >= inf || ru >= inf || ru <= -inf) ? inf : ub_k + v * ru;
    if (*lo < -inf) *lo = -inf;
    if (*hi > inf) *hi = inf;
}

// Removes column r, merged into k: its activity share leaves its rows
// first, then its entries.
void drop_merged(PresolveModel *pm, double inf, int32_t r) {
    presolve_update_activity_linked(pm, r, pm->col_lb[r], pm->col_ub[r], 0.0, 0.0, inf);
    for (PresolveNode *e = pm->col_head[r]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        e->column = -1;
        pm->num_nonzeros--;
        if (pm->row_len[e->row] >= 0) {
            pm->row_len[e->row]--;
            if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, e->row);
        }
    }
    pm->col_obj[r] = 0.0;
    pm->col_lb[r] = 0.0;
    pm->col_ub[r] = 0.0;
    pm->col_len[r] = -1;
}

// Column k keeps the combination k + v r; r goes.
int merge_into(Env *env, PresolveModel *pm, const Side &k, const Side &r, double v, int32_t kind) {
    const double inf = presolve_inf_bound(env);
    KSM_TRY(reduction_log_merge_cols(env, pm, k.col, r.col, k.lb, r.lb, k.ub, r.ub, v, kind));
    mark_col(pm, k.col);
    double lo = -inf, hi = inf;
    combined_bounds(inf, k.lb, k.ub, r.lb, r.ub, v, &lo, &hi);
    if (kind == MERGE_LIKE && k.integer) {
        const double ift = pm->settings.int_feas_tol;
        if (pm->col_type[k.col] == 'B' && pm->clique_table != nullptr)
            KSM_TRY(presolve_clique_mark_col(env, pm, pm->clique_table, k.col));
        if (lo > -inf) lo = std::ceil(lo - ift);
        if (hi < inf) hi = std::floor(hi + ift);
        set_int_type(pm, k.col, (hi <= 1.0 && lo >= 0.0) ? 'B' : 'I');
    }
    drop_merged(pm, inf, r.col);
    presolve_update_activity_linked(pm, k.col, k.lb, k.ub, lo, hi, inf);
    pm->col_lb[k.col] = lo;
    pm->col_ub[k.col] = hi;
    return 0;
}

// The merge of columns with proportional costs.  0 or an error code.
int merge_proportional(Env *env, PresolveModel *pm, const Side &P, const Side &L, double V) {
    const double W = L.c / V;
    const double delta = std::fabs(P.c - W);
    const double ranges = (L.ub - L.lb) / std::fabs(V) + (P.ub - P.lb);
    // Exactly proportional costs allow the merge over any range.
    const bool small = delta == 0.0 || ranges * delta <= MERGE_OBJ_CHANGE;
    if (!small || pm->settings.precrush != 0 || !(delta < COST_TOL)) return 0;
    const bool unit = std::fabs(std::fabs(V) - 1.0) <= COST_TOL;
    if (P.integer == L.integer && (!P.integer || unit))
        return merge_into(env, pm, P, L, V, MERGE_LIKE);
    if (env->pv.KEST_PAR_PREPARALLEL != 2) return 0;
    if (!P.integer && (P.ub - P.lb) / std::fabs(V) >= UNIT_COVER)
        return merge_into(env, pm, P, L, V, MERGE_MIXED);
    if (!L.integer && (L.ub - L.lb) * std::fabs(V) >= UNIT_COVER)
        return merge_into(env, pm, L, P, P.scale / L.scale, MERGE_MIXED);
    return 0;
}

// The ends of sigma * x over [lb, ub].
void signed_ends(double sigma, double lb, double ub, double *lo, double *hi) {
    *lo = sigma > 0 ? lb : -ub;
    *hi = sigma > 0 ? ub : -lb;
}

// Two integer columns whose scales are integer multiples: z = x_L + k x_P
// (k = s_P / s_L) takes every integer value between its bounds when x_L
// takes at least |k| values, so the pair becomes one integer column.
// *done tells whether it merged.
int merge_integer(Env *env, PresolveModel *pm, const Side &P, const Side &L, bool *done) {
    *done = false;
    const double inf = presolve_inf_bound(env);
    const double k = P.scale / L.scale;
    if (!(k - std::floor(k + COST_TOL) <= COST_TOL)) return 0;
    if (std::fabs(P.c / P.scale - L.c / L.scale) > COST_TOL) return 0;
    if (!(P.ub > P.lb + 0.5 && L.ub > L.lb + 0.5)) return 0;
    if (P.lb <= -inf || P.ub >= inf || L.lb <= -inf || L.ub >= inf) return 0;
    const double sp = P.scale > 0 ? 1.0 : -1.0, sl = L.scale > 0 ? 1.0 : -1.0;
    double p_lo, p_hi, l_lo, l_hi;
    signed_ends(sp, P.lb, P.ub, &p_lo, &p_hi);
    signed_ends(sl, L.lb, L.ub, &l_lo, &l_hi);
    const double K = std::floor(std::fabs(P.scale) / std::fabs(L.scale) + COST_TOL);
    const bool same = std::fabs(std::fabs(P.scale) - std::fabs(L.scale)) <= COST_TOL;
    if (!same && !(K <= l_hi - l_lo + 1.0)) return 0;
    const double z_lo = K * p_lo + l_lo, z_hi = K * p_hi + l_hi;
    // The kept column has the smaller |scale| (P on a tie); z is sigma of
    // it times the kept column's combination.
    const Side &kept = same ? P : L;
    const Side &gone = same ? L : P;
    const double sk = kept.scale > 0 ? 1.0 : -1.0;
    const double lo = sk > 0 ? z_lo : -z_hi, hi = sk > 0 ? z_hi : -z_lo;
    const double v = gone.scale / kept.scale;
    KSM_TRY(reduction_log_merge_cols(env, pm, kept.col, gone.col, kept.lb, gone.lb, kept.ub,
                                     gone.ub, v, 1));
    if (pm->col_type[kept.col] == 'B' && pm->clique_table != nullptr)
        KSM_TRY(presolve_clique_mark_col(env, pm, pm->clique_table, kept.col));
    mark_col(pm, kept.col);
    set_int_type(pm, kept.col, 'I');
    pm->col_lb[kept.col] = lo;
    pm->col_ub[kept.col] = hi;
    // All bounds are finite: the rows' activity intervals stay as they are.
    for (PresolveNode *e = pm->col_head[gone.col]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        e->column = -1;
        pm->num_nonzeros--;
        if (pm->row_len[e->row] >= 0) {
            pm->row_len[e->row]--;
            if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, e->row);
        }
    }
    pm->col_obj[gone.col] = 0.0;
    pm->col_len[gone.col] = -1;
    *done = true;
    return 0;
}

int fix_at(Env *env, PresolveModel *pm, int32_t j, double value) {
    return presolve_fix_col_with_q(env, pm, j, value, presolve_inf_bound(env), 1);
}

int unbounded(PresolveModel *pm, const Side &P, const Side &L) {
    pm->infeas.col = P.col;
    pm->infeas.col2 = L.col;
    return 5;
}

}  // namespace

int parallel_cols_merge(PresolveModel *pm, Env *env, int32_t a, int32_t b, double scale_a,
                        double scale_b, int mode) {
    if (std::fabs(scale_a) > HUGE_SCALE || std::fabs(scale_b) > HUGE_SCALE) return 0;
    if (scale_a == 0.0 || scale_b == 0.0) return 0;
    const double inf = presolve_inf_bound(env);
    const bool a_is_p = std::fabs(scale_a) >= std::fabs(scale_b);
    Side P, L;
    fill_side(pm, inf, a_is_p ? a : b, a_is_p ? scale_a : scale_b, &P);
    fill_side(pm, inf, a_is_p ? b : a, a_is_p ? scale_b : scale_a, &L);
    const double V = L.scale / P.scale;
    const double t = COST_TOL;
    const double mu = 100.0 * env->pv.OptimalityTol;
    const double W = L.c / V;
    const double S = P.c * V;
    const bool unit = std::fabs(std::fabs(V) - 1.0) <= COST_TOL;
    const bool p_moves = !P.integer || (L.integer && unit);
    const bool l_moves = !L.integer || (P.integer && unit);

    // a. P is dearer per unit of z and its lower bound never binds: L goes
    // up (V > 0) or down (V < 0) as far as it can.
    if (P.lower_free && p_moves && P.c > W - t) {
        if (V > 0 && L.ub < inf) return fix_at(env, pm, L.col, L.ub);
        if (V < 0 && L.lb > -inf) return fix_at(env, pm, L.col, L.lb);
        if (P.c >= W + t)
            return (P.c > W + mu && std::fabs(L.scale) > TINY_SCALE) ? unbounded(pm, P, L) : 0;
        return merge_proportional(env, pm, P, L, V);
    }
    // b. P is cheaper and its upper bound never binds.
    if (P.upper_free && p_moves && P.c < W + t) {
        if (V < 0 && L.ub < inf) return fix_at(env, pm, L.col, L.ub);
        if (V > 0 && L.lb > -inf) return fix_at(env, pm, L.col, L.lb);
        if (P.c <= W - t)
            return (P.c < W - mu && std::fabs(L.scale) > TINY_SCALE) ? unbounded(pm, P, L) : 0;
        return merge_proportional(env, pm, P, L, V);
    }
    // c. and d.: the same with the roles of P and L swapped.
    if (L.lower_free && l_moves && L.c > S - t) {
        if (V > 0 && P.ub < inf) return fix_at(env, pm, P.col, P.ub);
        if (V < 0 && P.lb > -inf) return fix_at(env, pm, P.col, P.lb);
        if (L.c >= S + t)
            return (L.c > S + mu && std::fabs(P.scale) > TINY_SCALE) ? unbounded(pm, P, L) : 0;
        return merge_proportional(env, pm, P, L, V);
    }
    if (L.upper_free && l_moves && L.c < S + t) {
        if (V < 0 && P.ub < inf) return fix_at(env, pm, P.col, P.ub);
        if (V > 0 && P.lb > -inf) return fix_at(env, pm, P.col, P.lb);
        if (L.c <= S - t)
            return (L.c < S - mu && std::fabs(P.scale) > TINY_SCALE) ? unbounded(pm, P, L) : 0;
        return merge_proportional(env, pm, P, L, V);
    }
    if (mode == PARALLEL_MODE_INT_COLS && pm->settings.precrush == 0 && P.integer && L.integer) {
        bool done = false;
        KSM_TRY(merge_integer(env, pm, P, L, &done));
        if (done) return 0;
    }
    return merge_proportional(env, pm, P, L, V);
}
