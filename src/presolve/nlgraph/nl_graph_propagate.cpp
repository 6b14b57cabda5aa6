// Bound propagation over the expression graph: a forward sweep computes
// each node's interval from its children's and hands it to the columns
// bound to the node; a backward sweep derives the children's intervals
// from each node's.  Sweeps alternate until the gains fall below 1e-7, at
// most 100 times.  Column bounds go into the presolve model through the
// usual change marking and activity update, rounded for integral columns.
#include <cmath>

#include "model/func_propagate.h"
#include "model/nl_eval.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/nlgraph/nl_graph.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

// Values at or beyond this magnitude mean an open end, as in the interval functions of the graph
// operations.
constexpr double INF = 1e30;
constexpr double ULP_REL = 2.220446049250313e-16;

// The relative step leaves zero where it is, so a bound of exactly 0 keeps its sign information.
inline double move_down(double v) { return v > 0 ? v * (1 - ULP_REL) : v * (1 + ULP_REL); }
inline double move_up(double v) { return v > 0 ? v * (1 + ULP_REL) : v * (1 - ULP_REL); }

// Scratch for one node at a time, sized once for the widest node of the graph. lo and hi have
// three spare entries because the interval functions write the running product to slot k and the
// inverted denominator to slot 2.
struct PropWork {
    int32_t m = 0;
    double *old_lo = nullptr, *old_hi = nullptr;  // m
    double *lo = nullptr, *hi = nullptr;          // m + 3
    double *mid = nullptr;                        // m, the fixed children's values
    int32_t *fixed = nullptr;                     // m
};

void prop_work_free(Env *env, PropWork *w) {
    void *a[] = {w->old_lo, w->old_hi, w->lo, w->hi, w->mid, w->fixed};
    for (void *p : a) env_free(env, p);
    *w = PropWork{};
}

// The largest progress of a pair of sweeps: rel is the share of a range's width that was removed,
// abs the largest distance a single bound moved.
struct Gains {
    double rel;
    double abs;
};

// For [0, 10] narrowed to [2, 9] the relative gain is 0.3 and the absolute one 2. Ranges at most
// 1e-10 wide are passed over, which also keeps the division away from zero.
void record_gain(Gains *g, double old_lo, double old_hi, double lo, double hi) {
    const double w = old_hi - old_lo;
    if (!(w > 1e-10)) return;
    const double nw = hi - lo;
    const double rel = 1.0 - nw / w;
    if (rel > g->rel) g->rel = rel;
    const double rise = lo - old_lo, drop = old_hi - hi;
    if (rise > g->abs) g->abs = rise;
    if (drop > g->abs) g->abs = drop;
}

// The product interval [a] * [b] over corners.
void interval_mul(double alo, double ahi, double blo, double bhi, double *lo, double *hi) {
    const double l[2] = {alo, blo}, u[2] = {ahi, bhi};
    // The maximum is taken as the negated minimum of the negated product, so one corner routine
    // serves both ends.
    const double mn = bilinear_min_activity(0, 1, 1.0, l, u, INF);
    const double mx = -bilinear_min_activity(0, 1, -1.0, l, u, INF);
    *lo = mn <= -INF ? -INF : move_down(mn);
    *hi = mx >= INF ? INF : move_up(mx);
}

// [a] / [b] for b excluding 0.
void interval_div(double alo, double ahi, double blo, double bhi, double *lo, double *hi) {
    // Inverting swaps the ends, and an infinite end becomes 0. The caller must have made sure with
    // excludes() that zero is not in the range.
    const double rlo = bhi >= INF ? 0.0 : 1.0 / bhi;
    const double rhi = blo <= -INF ? 0.0 : 1.0 / blo;
    interval_mul(alo, ahi, rlo, rhi, lo, hi);
}

// The whole range must lie beyond eps on one side; a range that ends exactly at eps does not
// count.
inline bool excludes(double lo, double hi, double eps) { return lo > eps || hi < -eps; }

// May leave an empty range; the callers decide whether the overlap is within tolerance.
inline void narrow(double *lo, double *hi, double l, double u) {
    if (l > *lo) *lo = l;
    if (u < *hi) *hi = u;
}

// The quotient sign rules of z = x / y; false on an empty interval.
bool divide_signs(const Env *env, double *lo, double *hi, double *L, double *U) {
    const double tol = env->pv.FeasibilityTol;
    // A denominator that may reach zero from one side is kept 1e-10 away
    // from it; one that already excludes zero keeps its bound however
    // small, and one below 1e-10 throughout is left as it is.
    if (lo[1] >= 0) {
        // For y in [0, 4] the lower end becomes 1e-10, so the quotient rule, which gives up on a
        // range touching zero, can still bound x / y.
        if (lo[1] == 0 && hi[1] > 1e-10) lo[1] = 1e-10;
        // A numerator and a denominator of the same sign give a quotient that is not negative, so
        // a lower bound of -5 rises to 0; the other branches follow the same sign rule.
        if (lo[0] >= 0 && *L < 0) *L = 0;
        else if (hi[0] <= 0 && *U > 0) *U = 0;
    } else if (hi[1] <= 0) {
        if (hi[1] == 0 && lo[1] < -1e-10) hi[1] = -1e-10;
        if (lo[0] >= 0 && *U > 0) *U = 0;
        else if (hi[0] <= 0 && *L < 0) *L = 0;
    }
    return !(hi[1] - lo[1] < -tol || *U - *L < -tol);
}

// The value of a node at given child values. The one-child PLUS and MULTIPLY are handled here
// because their constant sits in the node and is not among the child values.
double fixed_value(const NLGraphNode *n, const double *vals) {
    const int32_t k = n->child_count;
    if (n->op == NLG_OP_PLUS && k == 1) return vals[0] + n->value;
    if (n->op == NLG_OP_MULTIPLY && k == 1) return vals[0] * n->value;
    return nl_apply_op(nlg_op_to_nl_op(n->op, n->value), k, vals);
}

// Narrows the children's ranges in w from the node's range [L, U] and the ranges of the other
// children. Fixed children are skipped in the rules for several children. Results stay in w;
// sweep_node writes them back.
void backward_rules(const Env *env, const NLGraphNode *n, PropWork &w, double L, double U) {
    const int32_t k = n->child_count;
    double *lo = w.lo, *hi = w.hi;
    double l = 0, u = 0;
    if (n->op == NLG_OP_DIVIDE) {
        // For z = x / y, x is bounded by z * y, and y by x / z. The second needs a z clear of
        // zero, and it already uses the x just narrowed.
        if (!excludes(lo[1], hi[1], 0.0)) return;
        if (!w.fixed[0]) {
            interval_mul(L, U, lo[1], hi[1], &l, &u);
            narrow(&lo[0], &hi[0], l, u);
        }
        if (!w.fixed[1] && excludes(L, U, 1e-10)) {
            interval_div(lo[0], hi[0], L, U, &l, &u);
            narrow(&lo[1], &hi[1], l, u);
        }
        return;
    }
    if (n->op == NLG_OP_MULTIPLY && k == 1) {
        const double c = n->value;
        // Dividing by a constant this small would blow up the rounding errors, so nothing is
        // derived.
        if (std::fabs(c) <= 1e-10) return;
        // An infinite end is not divided but changes sides when c is negative. For c = -2 and [2,
        // 6] the quotients are -1 and -3, and the swap makes the range [-3, -1].
        double a = L <= -INF ? (c > 0 ? -INF : INF) : L / c;
        double b = U >= INF ? (c > 0 ? INF : -INF) : U / c;
        if (a > b) std::swap(a, b);
        narrow(&lo[0], &hi[0], a <= -INF ? -INF : move_down(a), b >= INF ? INF : move_up(b));
        return;
    }
    if (n->op == NLG_OP_MULTIPLY && k == 2) {
        // From z = x * y follows y = z / x, provided x stays clear of zero; the x derived next
        // benefits from the narrowed y.
        if (!w.fixed[1] && excludes(lo[0], hi[0], 1e-10)) {
            interval_div(L, U, lo[0], hi[0], &l, &u);
            narrow(&lo[1], &hi[1], l, u);
        }
        if (!w.fixed[0] && excludes(lo[1], hi[1], 1e-10)) {
            interval_div(L, U, lo[1], hi[1], &l, &u);
            narrow(&lo[0], &hi[0], l, u);
        }
        return;
    }
    if (n->op == NLG_OP_MULTIPLY) {
        for (int32_t i = 0; i < k; i++) {
            if (w.fixed[i]) continue;
            // The range of the product of the other factors, started at the neutral 1 and rebuilt
            // for each child so that earlier narrowings take part.
            double plo = 1.0, phi = 1.0;
            for (int32_t j = 0; j < k; j++) {
                if (j == i) continue;
                interval_mul(plo, phi, lo[j], hi[j], &plo, &phi);
            }
            if (!excludes(plo, phi, 1e-10)) continue;
            interval_div(L, U, plo, phi, &l, &u);
            narrow(&lo[i], &hi[i], l, u);
            // An emptied range would give reversed corners in the products for the remaining
            // children, so the rule stops here.
            if (hi[i] - lo[i] < -env->pv.FeasibilityTol) return;
        }
        return;
    }
    if (n->op == NLG_OP_PLUS && k == 1) {
        narrow(&lo[0], &hi[0], L <= -INF ? -INF : L - n->value, U >= INF ? INF : U - n->value);
        return;
    }
    // What remains is the sum of several children; other operations leave unchanged.
    if (n->op != NLG_OP_PLUS) return;
    double A = -INF, B = INF;
    nl_interval_sum(nullptr, 0.0, k, lo, hi, &A, &B, nullptr);
    // When the node's range is what the children's sum gives anyway, within 1e-7, no child can
    // gain, and the quadratic work below is saved.
    if (!(std::fabs(L - A) > 1e-7 || std::fabs(U - B) > 1e-7)) return;
    // Infinite ends are counted because the sum of the others is finite for each child when there
    // are none, for the one infinite child when there is one, and for no child when there are
    // more.
    int32_t ub_inf = 0, lb_inf = 0, ub_inf_at = -1, lb_inf_at = -1;
    for (int32_t i = 0; i < k; i++) {
        if (hi[i] >= INF) ub_inf++, ub_inf_at = i;
        if (lo[i] <= -INF) lb_inf++, lb_inf_at = i;
    }
    // The sum of every bound but the one of child skip, rounded outward.
    auto others = [&](const double *b, int32_t skip, bool up) {
        // Rounded after each addition, up or down as the caller needs, so that the derived bound
        // errs toward the wider range.
        double s = 0;
        for (int32_t j = 0; j < k; j++)
            if (j != skip) s = up ? move_up(s + b[j]) : move_down(s + b[j]);
        return s;
    };
    // A child must supply what the others cannot: with x + y >= 5 and y <= 2, x is at least 3.
    // This block reads upper and writes lower bounds, so the order of the children does not
    // matter.
    if (L > -INF && L < INF) {
        if (ub_inf == 0) {
            for (int32_t i = 0; i < k; i++)
                if (!w.fixed[i]) narrow(&lo[i], &hi[i], move_down(L - others(hi, i, true)), INF);
        } else if (ub_inf == 1 && !w.fixed[ub_inf_at]) {
            const int32_t j = ub_inf_at;
            narrow(&lo[j], &hi[j], move_down(L - others(hi, j, true)), INF);
        }
    }
    // The mirror case from the lower bounds, which may have just been raised by the block above.
    // With x + y <= 5 and y >= 2, x is at most 3.
    if (U > -INF && U < INF) {
        if (lb_inf == 0) {
            for (int32_t i = 0; i < k; i++)
                if (!w.fixed[i]) narrow(&lo[i], &hi[i], -INF, move_up(U - others(lo, i, false)));
        } else if (lb_inf == 1 && !w.fixed[lb_inf_at]) {
            const int32_t j = lb_inf_at;
            narrow(&lo[j], &hi[j], -INF, move_up(U - others(lo, j, false)));
        }
    }
}

// Handles one node in one direction: load the children's ranges into w, derive, then store.
// Forward changes the node and its bound columns, backward the children. Returns 3 when the bounds
// contradict each other and passes other nonzero codes on.
int sweep_node(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, PropWork &w,
               Gains *gains, bool forward, WorkCounter *work) {
    const double tol = env->pv.FeasibilityTol;
    const int32_t k = n->child_count;
    bool all_fixed = true;
    for (int32_t i = 0; i < k; i++) {
        const int32_t c = n->children[i];
        double l = nl_graph_ref_lb(pm, g, c), u = nl_graph_ref_ub(pm, g, c);
        // The ranges before the step are kept for the gain, as the rules overwrite lo and hi.
        w.old_lo[i] = l;
        w.old_hi[i] = u;
        // A fixed child keeps its interval for the sweeps, so that what
        // they derive from it holds over the whole range; its midpoint
        // serves the check of a node whose children are all fixed.
        w.fixed[i] = nlg_range_is_point(l, u);
        w.mid[i] = 0.5 * (l + u);
        all_fixed = all_fixed && w.fixed[i];
        w.lo[i] = l;
        w.hi[i] = u;
    }
    work_counter_charge(work, 2 + 2.0 * k);
    double L = n->lb, U = n->ub;
    const double oldL = L, oldU = U;
    if (nlg_is_function_op(n->op)) {
        if (k != 1) return 0;  // a signed power with a variable exponent
        if (n->op == NLG_OP_EXPA && n->value <= 0) return 3;
        int infeasible = 0;
        // The last two arguments choose the direction, so the call narrows either L and U from the
        // child or the child from L and U.
        func_constr_propagate(env, nlg_op_to_functype(n->op), n->value, 0, nullptr, &w.lo[0],
                              &w.hi[0], &L, &U, &infeasible, forward ? 1 : 0, forward ? 0 : 1);
        if (infeasible) return 3;
    } else if (n->op == NLG_OP_POWVV) {
        // No rule exists here for this operation, so its own bounds, its children and its bound
        // columns stay as they are.
        return 0;
    } else {
        bool skip_forward = false, skip_backward = false;
        // A node whose range is a single value is not recomputed; its
        // bounds stay as they are, for the midpoint is no bound the
        // constraint implies.
        if (nlg_range_is_point(L, U)) {
            if (all_fixed) {
                const double v = fixed_value(n, w.mid);
                // Written as a negated test so that a NaN, for which both comparisons fail, counts
                // as a contradiction.
                if (!(v >= L - tol && v <= U + tol)) return 3;
                skip_backward = true;
            }
            skip_forward = true;
        }
        if (forward && !skip_forward) {
            // Must come before the quotient, which derives nothing while the denominator range
            // still touches zero.
            if (n->op == NLG_OP_DIVIDE && !divide_signs(env, w.lo, w.hi, &L, &U)) return 3;
            if (n->op == NLG_OP_PLUS) nl_interval_sum(pm, n->value, k, w.lo, w.hi, &L, &U, work);
            else if (n->op == NLG_OP_MULTIPLY)
                nl_interval_product(pm, n->value, k, w.lo, w.hi, &L, &U, work);
            else nl_interval_quotient(pm, w.lo, w.hi, &L, &U, work);
            if (L < -INF) L = -INF;
            if (U > INF) U = INF;
            // Ends that cross by more than the tolerance are a contradiction; a smaller crossing
            // is taken as rounding and collapses to the midpoint.
            if (U - L < -tol) return 3;
            if (L > U) L = U = 0.5 * (L + U);
            bool wide_child = false;
            for (int32_t i = 0; i < k; i++) wide_child = wide_child || w.hi[i] - w.lo[i] > tol;
            // A range that shrank to a point although a child can still move is opened a little: 0
            // * [0, 5] gives [0, 0] and is kept as [-1e-10, 1e-10].
            if (U - L <= 2e-10 && wide_child) {
                L -= 1e-10;
                U += 1e-10;
                // The widening may have crossed zero against the sign rules, so they are applied
                // once more.
                if (n->op == NLG_OP_DIVIDE && !divide_signs(env, w.lo, w.hi, &L, &U)) return 3;
            }
        }
        if (!forward && !skip_backward && !all_fixed) {
            backward_rules(env, n, w, L, U);
            bool widened = false;
            for (int32_t i = 0; i < k; i++) {
                if (w.lo[i] < -INF) w.lo[i] = -INF;
                if (w.hi[i] > INF) w.hi[i] = INF;
                if (w.hi[i] < w.lo[i]) w.lo[i] = w.hi[i] = 0.5 * (w.lo[i] + w.hi[i]);
                const double width = w.hi[i] - w.lo[i];
                // The same care for a child: while the node still has room, a child is not pinned
                // to a single value by rounding.
                if (U - L > 1e-6 && width <= 2e-10) {
                    w.lo[i] -= 1e-10;
                    w.hi[i] += 1e-10;
                    widened = true;
                }
            }
            if (widened && n->op == NLG_OP_DIVIDE && !divide_signs(env, w.lo, w.hi, &L, &U))
                return 3;
        }
    }
    if (forward) {
        for (int32_t r = 0; r < n->ref_count; r++)
            KSM_TRY(nl_graph_tighten_column(env, pm, n->ref_columns[r], n->ref_senses[r], &L, &U,
                                            work));
        record_gain(gains, oldL, oldU, L, U);
        int infeasible = 0;
        // The node's stored range is intersected, not overwritten, so a sweep cannot loosen it.
        interval_intersect_tol(L, U, &n->lb, &n->ub, tol, &infeasible);
        if (infeasible) return 3;
        return 0;
    }
    for (int32_t i = 0; i < k; i++) {
        record_gain(gains, w.old_lo[i], w.old_hi[i], w.lo[i], w.hi[i]);
        const int32_t c = n->children[i];
        if (nlg_is_column_ref(c)) {
            double l = w.lo[i], u = w.hi[i];
            // The child is the column itself, hence the sense '='. The ranges returned in l and u
            // are not needed.
            KSM_TRY(nl_graph_tighten_column(env, pm, nlg_ref_column(c), '=', &l, &u, work));
        } else {
            int infeasible = 0;
            NLGraphNode *child = g->nodes[c];
            interval_intersect_tol(w.lo[i], w.hi[i], &child->lb, &child->ub, tol, &infeasible);
            if (infeasible) return 3;
        }
    }
    return 0;
}

// Forward follows the order, children before parents, so a node sees ranges already updated in
// this sweep. Backward runs from the end, so a node has received what its parents imply before it
// passes bounds on to its children.
int nl_graph_propagate_sweep(Env *env, PresolveModel *pm, PropWork &w, Gains *gains,
                             bool forward, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    const int32_t n = g->order_count;
    for (int32_t s = 0; s < n; s++) {
        NLGraphNode *node = g->nodes[g->order[forward ? s : n - 1 - s]];
        KSM_TRY(sweep_node(env, pm, g, node, w, gains, forward, work));
    }
    return 0;
}

}  // namespace

// Exchanges bounds between column j and a node's range [lo, hi], where the sense reads column
// sense node. For '<' the column takes the upper end and the node's lower end rises to the
// column's lower bound; '>' is the mirror case and '=' does both.
int nl_graph_tighten_column(Env *env, PresolveModel *pm, int32_t j, char sense, double *lo,
                            double *hi, WorkCounter *work) {
    const double tol = env->pv.FeasibilityTol;
    const double inf = presolve_inf_bound(env);
    work_counter_charge(work, 3);
    double l = *lo, u = *hi;
    const bool integral = pm->col_type != nullptr && pm->col_type[j] != 'C';
    if (integral) {
        // An integral column can use whole numbers only: [0.3, 4.7] becomes [1, 4]. The tolerance
        // keeps 2.0000000001 from being rounded up to 3.
        l = std::ceil(l - env->pv.IntFeasTol);
        u = std::floor(u + env->pv.IntFeasTol);
    }
    if (u - l < -tol) {
        pm->infeas.col = j;
        return 3;
    }
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    double nlb = lb, nub = ub;
    // Moves of 1e-7 or less are ignored, so tiny steps do not wake the column's rows again and
    // again. An infinite bound is replaced only by a value below 1e20.
    if (sense != '>' && (ub < 1e30 || u < 1e20) && u < ub - 1e-7) {
        if (u < lb - tol) {
            pm->infeas.col = j;
            return 3;
        }
        // Falling below the lower bound within the tolerance fixes the column at that bound and
        // keeps the two from crossing.
        nub = u < lb ? lb : u;
    }
    if (sense != '<' && (lb > -1e30 || l > -1e20) && l > lb + 1e-7) {
        // Compared with the new upper bound, not the old one, so both changes together still leave
        // a valid range.
        if (l > nub + tol) {
            pm->infeas.col = j;
            return 3;
        }
        nlb = l > nub ? nub : l;
    }
    if (nlb != lb || nub != ub) {
        presolve_mark_col(pm->worklist, j);
        // Needs the old bounds as well as the new ones to correct the row activities, so it runs
        // before the model's bounds are overwritten.
        presolve_update_activity_linked(pm, j, lb, ub, nlb, nub, inf);
        pm->col_lb[j] = nlb;
        pm->col_ub[j] = nub;
        pm->counts.bound_changes += (nlb != lb) + (nub != ub);
    }
    // The node's interval from the column.  The integral rounding holds for
    // the node only when the two are equal.
    if (sense != '=') {
        l = *lo;
        u = *hi;
    }
    // The column's bounds act on the node the other way round: with column >= node and a column
    // bound of 8, a node range [0, 10] becomes [0, 8].
    if (sense != '<' && nub < u) u = nub;
    if (sense != '>' && nlb > l) l = nlb;
    if (u - l < -tol) {
        pm->infeas.col = j;
        return 3;
    }
    *lo = l;
    *hi = u;
    return 0;
}

// Tightens node and column bounds until the gains are small or 100 rounds are done. Returns 3 on a
// contradiction; bounds tightened up to then remain in the model.
int nl_graph_propagate(Env *env, PresolveModel *pm, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr) return 0;
    PropWork w;
    // Starts at 1 so that an empty order or nodes without children still give arrays of nonzero
    // length.
    int32_t m = 1;
    for (int32_t i = 0; i < g->order_count; i++) {
        const int32_t c = g->nodes[g->order[i]]->child_count;
        if (c > m) m = c;
    }
    w.m = m;
    w.old_lo = env_calloc_n<double>(env, m);
    w.old_hi = env_calloc_n<double>(env, m);
    w.lo = env_calloc_n<double>(env, m + 3);
    w.hi = env_calloc_n<double>(env, m + 3);
    w.mid = env_calloc_n<double>(env, m);
    w.fixed = env_calloc_n<int32_t>(env, m);
    int rc = 0;
    // The arrays are tested together after the last request, and a failure skips the loop but
    // still reaches the release below.
    if (!w.old_lo || !w.old_hi || !w.lo || !w.hi || !w.mid || !w.fixed) rc = ERR_OUT_OF_MEMORY;
    for (int it = 0; it < 100 && rc == 0; it++) {
        // Set back in each round and shared by its two sweeps, so the second test sees the
        // progress of the whole round.
        Gains gains{0.0, 0.0};
        rc = nl_graph_propagate_sweep(env, pm, w, &gains, true, work);
        if (rc != 0 || (gains.rel < 1e-7 && gains.abs < 1e-7)) break;
        rc = nl_graph_propagate_sweep(env, pm, w, &gains, false, work);
        if (rc != 0 || gains.rel < 1e-7 || gains.abs < 1e-7) break;
    }
    prop_work_free(env, &w);
    return rc;
}

namespace {

// Nodes an implied range may evaluate, and the widest node it evaluates:
// past either the range is left open, which is always safe.
constexpr int32_t IMPLIED_NODE_BUDGET = 256;
// Also the size of the local arrays in implied_range, which exist once per recursion level.
constexpr int32_t IMPLIED_MAX_CHILDREN = 16;

struct ImpliedWork {
    const Env *env;
    const PresolveModel *pm;
    const NLGraph *g;
    // Shared by the whole recursion. A node reached over two paths is evaluated twice and paid for
    // twice, which bounds the work on graphs with much sharing.
    int32_t budget;
    bool defined;  // every operation evaluated exists over its operands' ranges
};

// Computes a range from the column bounds alone. Unlike the sweeps it ignores the bounds stored in
// the nodes, so the result shows what the expression implies by itself.
void implied_range(ImpliedWork *w, int32_t ref, double *lo, double *hi) {
    if (nlg_is_column_ref(ref)) {
        *lo = w->pm->col_lb[nlg_ref_column(ref)];
        *hi = w->pm->col_ub[nlg_ref_column(ref)];
        return;
    }
    *lo = -INF;
    *hi = INF;
    const NLGraphNode *n = w->g->nodes[ref];
    const int32_t k = n->child_count;
    // Giving up also clears defined, since nothing is known about the operations below. With the
    // budget at 256, the 257th node is the first to be refused.
    if (k < 1 || k > IMPLIED_MAX_CHILDREN || --w->budget < 0) {
        w->defined = false;
        return;
    }
    // Three entries more than children, for the scratch slots of the product and quotient
    // functions.
    double clo[IMPLIED_MAX_CHILDREN + 3], chi[IMPLIED_MAX_CHILDREN + 3];
    for (int32_t i = 0; i < k; i++) implied_range(w, n->children[i], &clo[i], &chi[i]);
    double L = -INF, U = INF;
    if (n->op == NLG_OP_PLUS) {
        nl_interval_sum(w->pm, n->value, k, clo, chi, &L, &U, nullptr);
    } else if (n->op == NLG_OP_MULTIPLY) {
        nl_interval_product(w->pm, n->value, k, clo, chi, &L, &U, nullptr);
    } else if (n->op == NLG_OP_DIVIDE) {
        // A quotient exists over the whole range only when the denominator stays strictly on one
        // side of zero; a bound of exactly 0 is not enough.
        if (k != 2 || !(clo[1] > 0.0 || chi[1] < 0.0)) w->defined = false;
        if (k != 2) return;
        nl_interval_quotient(w->pm, clo, chi, &L, &U, nullptr);
    } else {
        if (k != 1 || !nl_node_op_defined_on(n, clo[0], chi[0])) w->defined = false;
        const int32_t type = nlg_op_to_functype(n->op);
        if (k != 1 || type < 0 || n->op == NLG_OP_POWVV) return;
        if (n->op == NLG_OP_EXPA && n->value <= 0) return;
        int infeasible = 0;
        func_constr_propagate(w->env, type, n->value, 0, nullptr, &clo[0], &chi[0], &L, &U,
                              &infeasible, 1, 0);
        // An empty result is not reported as a contradiction; the range stays open.
        if (infeasible) return;
    }
    if (L > -INF) *lo = L;
    if (U < INF) *hi = U;
}

}  // namespace

// Changes neither model nor graph, and starts with a fresh budget on each call.
void nl_graph_ref_implied_range(const Env *env, const PresolveModel *pm, const NLGraph *graph,
                                int32_t ref, double *lo, double *hi) {
    ImpliedWork w{env, pm, graph, IMPLIED_NODE_BUDGET, true};
    implied_range(&w, ref, lo, hi);
}

// True means that the operations below ref were shown to exist over the column bounds. False may
// also mean that a limit was reached, so it is no proof of the opposite. A plain column gives
// true.
bool nl_graph_ref_defined(const Env *env, const PresolveModel *pm, const NLGraph *graph,
                          int32_t ref) {
    ImpliedWork w{env, pm, graph, IMPLIED_NODE_BUDGET, true};
    double lo = -INF, hi = INF;
    implied_range(&w, ref, &lo, &hi);
    return w.defined;
}

// Returns -1e30 for a node when no lower bound could be derived, and the column's own lower bound
// when ref is a column.
double nl_graph_ref_implied_lb(const Env *env, const PresolveModel *pm, const NLGraph *graph,
                               int32_t ref) {
    double lo = -INF, hi = INF;
    nl_graph_ref_implied_range(env, pm, graph, ref, &lo, &hi);
    return lo;
}
