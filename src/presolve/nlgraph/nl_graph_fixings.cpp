// The fixings pass of the expression graph: nodes whose value is fixed,
// because all their inputs are or because of a zero factor or a trivial
// exponent, become constants, and the columns that constraints bind to
// them get the bounds the constant implies; then the fixed children of
// sums, products and quotients are folded into coefficients.
#include <cmath>

#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/nlgraph/nl_graph.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

struct Fixed {
    bool fixed;
    double value;
};

Fixed child_fixed(const PresolveModel *pm, const NLGraph *g, int32_t ref) {
    if (!nlg_is_column_ref(ref)) {
        const NLGraphNode *c = g->nodes[ref];
        return {c->dead == NLG_FIXED, c->value};
    }
    const int32_t j = nlg_ref_column(ref);
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    if (!nlg_range_is_point(lb, ub)) return {false, 0.0};
    return {true, lb <= 0 && ub >= 0 ? 0.0 : 0.5 * (lb + ub)};
}

bool child_zero(const PresolveModel *pm, const NLGraph *g, int32_t ref) {
    if (!nlg_is_column_ref(ref)) {
        const NLGraphNode *c = g->nodes[ref];
        return c->dead == NLG_FIXED && c->value == 0.0;
    }
    // A factor that is merely small is no zero: the other factors may be
    // large.
    const int32_t j = nlg_ref_column(ref);
    return pm->col_lb[j] == 0.0 && pm->col_ub[j] == 0.0;
}

// Whether c x, for the node's coefficient c, stays within 1e-13 of zero
// over the box of x: a tiny coefficient of a large x is no zero.
bool scaled_to_zero(const PresolveModel *pm, const NLGraph *g, const NLGraphNode *n) {
    const double c = std::fabs(n->value);
    if (c == 0.0) return true;
    const double mag = std::fmax(std::fabs(nl_graph_ref_lb(pm, g, n->children[0])),
                                 std::fabs(nl_graph_ref_ub(pm, g, n->children[0])));
    return c * std::fmax(mag, 1.0) <= 1e-13;
}

// Whether a node's operation exists on the whole interval [lb, ub] of its
// only argument.
bool op_defined_on(const NLGraphNode *n, double lb, double ub) {
    const double p = n->value;
    const bool integral = p - std::floor(p + 1e-10) <= 1e-10;
    const bool nonzero = lb > 0 || ub < 0;
    switch (n->op) {
        case NLG_OP_PLUS:
        case NLG_OP_MULTIPLY:
        case NLG_OP_SIN:
        case NLG_OP_COS:
        case NLG_OP_EXP:
        case NLG_OP_LOGISTIC:
        case NLG_OP_TANH: return true;
        case NLG_OP_EXPA: return p > 0;
        case NLG_OP_LOG:
        case NLG_OP_LOGA: return lb > 0;
        case NLG_OP_POW:
            if (integral) return p >= 0 || nonzero;
            return p > 0 ? lb >= 0 : lb > 0;
        case NLG_OP_SIGNPOW: return n->child_count == 1 && (p > 0 || nonzero);
        default: return false;  // tangents, quotients, variable exponents
    }
}

// Whether node n exists wherever the columns lie within their bounds, from
// the answers for its node children (defined[c]).  A restricted operation
// counts only over a column or a fixed node: the bounds of a living node
// may come from the very restriction that a rewrite would remove.
bool node_defined(const PresolveModel *pm, const NLGraph *g, const NLGraphNode *n,
                  const uint8_t *defined) {
    const int32_t k = n->child_count;
    for (int32_t s = 0; s < k; s++) {
        const int32_t c = n->children[s];
        if (!nlg_is_column_ref(c) && g->nodes[c]->dead != NLG_FIXED && !defined[c]) return false;
    }
    if (n->op == NLG_OP_PLUS || n->op == NLG_OP_MULTIPLY) return true;
    const int32_t arg = n->op == NLG_OP_DIVIDE && k == 2 ? n->children[1]
                        : k == 1                         ? n->children[0]
                                                         : -1;
    if (arg == -1) return false;
    double lb = 0.0, ub = 0.0;
    if (nlg_is_column_ref(arg)) {
        lb = pm->col_lb[nlg_ref_column(arg)];
        ub = pm->col_ub[nlg_ref_column(arg)];
    } else if (g->nodes[arg]->dead == NLG_FIXED) {
        lb = ub = g->nodes[arg]->value;
    } else {
        return n->op != NLG_OP_DIVIDE && op_defined_on(n, -1e30, 1e30);
    }
    if (n->op == NLG_OP_DIVIDE) return lb > 0 || ub < 0;
    return op_defined_on(n, lb, ub);
}

// The value of a node's operation on its children's values.
double node_value(const NLGraphNode *n, double *vals) {
    const int32_t k = n->child_count;
    double two[2];
    switch (n->op) {
        case NLG_OP_PLUS:
        case NLG_OP_MULTIPLY:
            if (k != 1) return nl_apply_op(nlg_op_to_nl_op(n->op, 0.0), k, vals);
            two[0] = vals[0];
            two[1] = n->value;
            return nl_apply_op(nlg_op_to_nl_op(n->op, 0.0), 2, two);
        case NLG_OP_POW:
        case NLG_OP_SIGNPOW:
            if (k == 2) return nl_apply_op(NL_OP_SIGNPOW, 2, vals);
            two[0] = vals[0];
            two[1] = n->value;
            return nl_apply_op(nlg_op_to_nl_op(n->op, n->value), 2, two);
        case NLG_OP_EXPA:
            two[0] = n->value;
            two[1] = vals[0];
            return nl_apply_op(NL_OP_POW_C, 2, two);
        default:
            return nl_apply_op(nlg_op_to_nl_op(n->op, n->value), k, vals);
    }
}

// Fixes N at r: the node becomes a constant, leaves its children and
// passes the value to the columns bound to it.
int fix_node(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, double r,
             WorkCounter *work) {
    nl_graph_drop_tables(env, g);
    n->dead = NLG_FIXED;
    n->value = r;
    n->lb = r;
    n->ub = r;
    g->dead_count++;
    for (int32_t k = 0; k < n->child_count; k++)
        nl_node_unlink_parent(g, n, n->children[k], k, work);
    n->child_count = 0;
    if (n->ref_count == 0) return 0;
    if (std::fabs(r) >= 1e30) {
        pm->infeas.col = n->ref_columns[0];
        return 3;
    }
    for (int32_t k = 0; k < n->ref_count; k++)
        KSM_TRY(nl_graph_bound_ref_column(env, pm, n->ref_columns[k], n->ref_senses[k], r));
    nl_graph_drop_root(g, n);
    return 0;
}

int phase_fixings(Env *env, PresolveModel *pm, NLGraph *g, int32_t *count, WorkCounter *work) {
    uint8_t *visited = env_calloc_n<uint8_t>(env, g->node_count > 0 ? 2 * int64_t(g->node_count) : 1);
    if (visited == nullptr) return ERR_OUT_OF_MEMORY;
    // Per node: 1 when it exists wherever the columns lie within their
    // bounds (node_defined).
    uint8_t *defined = visited + g->node_count;
    double *vals = nullptr;
    int32_t max_children = 1;
    for (int32_t i = 0; i < g->order_count; i++) {
        const int32_t c = g->nodes[g->order[i]]->child_count;
        if (c > max_children) max_children = c;
    }
    vals = env_calloc_n<double>(env, max_children);
    int rc = vals == nullptr ? ERR_OUT_OF_MEMORY : 0;
    for (int32_t i = 0; i < g->order_count && rc == 0; i++) {
        NLGraphNode *n = g->nodes[g->order[i]];
        if (n->dead != NLG_LIVE) continue;
        const int32_t k = n->child_count;
        work_counter_charge(work, 1 + k);
        defined[n->id] = node_defined(pm, g, n, defined) ? 1 : 0;
        bool all_fixed = false;
        int32_t zero_slot = -1;
        if (!visited[n->id]) {
            int32_t read = 0;
            for (; read < k; read++) {
                const Fixed f = child_fixed(pm, g, n->children[read]);
                if (!f.fixed) break;
                vals[read] = f.value;
                if (f.value == 0.0) zero_slot = read;
            }
            all_fixed = read == k;
        }
        if ((n->op == NLG_OP_MULTIPLY || n->op == NLG_OP_DIVIDE) && zero_slot < 0) {
            for (int32_t s = k - 1; s >= 0 && zero_slot < 0; s--)
                if (child_zero(pm, g, n->children[s])) zero_slot = s;
        }
        bool special = false;
        double r = 0.0;
        switch (n->op) {
            case NLG_OP_POW:
                if (std::fabs(n->value) <= 1e-10) special = true, r = 1.0;
                break;
            case NLG_OP_DIVIDE:
                // A quotient of a part by itself is 1 only where the part
                // exists on its whole box (a column, or a node whose
                // arguments need no restriction there) and is never 0
                // there: x^0.25 / x^0.25 with x in [0, 2] is undefined at
                // x = 0, and folding it to 1 would drop that condition.
                if (n->children[0] == n->children[1] &&
                    (nlg_is_column_ref(n->children[0]) || defined[n->children[0]]) &&
                    (nl_graph_ref_lb(pm, g, n->children[0]) >= 1e-10 ||
                     nl_graph_ref_ub(pm, g, n->children[0]) <= -1e-10)) {
                    special = true, r = 1.0;
                } else if (zero_slot == 1) {
                    rc = 3;  // a quotient by zero
                } else if (zero_slot == 0) {
                    special = true, r = 0.0;
                }
                break;
            case NLG_OP_MULTIPLY:
                if ((k == 1 && scaled_to_zero(pm, g, n)) || zero_slot >= 0)
                    special = true, r = 0.0;
                break;
            case NLG_OP_EXPA:
                if (all_fixed) break;
                if (std::fabs(n->value - 1.0) <= 1e-10) {
                    special = true, r = 1.0;
                } else if (std::fabs(n->value) <= 1e-10 &&
                           nl_graph_ref_lb(pm, g, n->children[0]) > 1e-10) {
                    // b^x tends to 0 for a tiny base only where x is
                    // positive; at x <= 0 it is 1 or huge.
                    special = true, r = 0.0;
                }
                break;
            default: break;
        }
        if (rc != 0) break;
        if (!special) {
            visited[n->id] = 1;
            if (all_fixed) {
                r = node_value(n, vals);
                // A value that does not exist (a logarithm of a negative
                // fixed argument, say) is left to the later checks.
                special = std::isfinite(r);
            } else {
                for (int32_t p = 0; p < n->parent_count; p++) visited[n->parents[p]] = 1;
            }
        }
        if (!special) continue;
        (*count)++;
        rc = fix_node(env, pm, g, n, r, work);
    }
    env_free(env, vals);
    env_free(env, visited);
    return rc;
}

// Hands N's parents, references and bounds to the new node m.
int hand_over(Env *env, NLGraph *g, NLGraphNode *n, int32_t m, WorkCounter *work) {
    KSM_TRY(nl_graph_replace_node(env, g, n, m, work));
    n->lb = -1e30;
    n->ub = 1e30;
    return 0;
}

int phase_subfixings(Env *env, PresolveModel *pm, NLGraph *g, int32_t *count,
                     int32_t *new_order, int32_t *new_count, WorkCounter *work) {
    int32_t out = 0;
    const int32_t order_count = g->order_count;
    for (int32_t i = 0; i < order_count; i++) {
        const int32_t id = g->order[i];
        new_order[out++] = id;
        NLGraphNode *n = g->nodes[id];
        const int32_t k = n->child_count;
        if (k < 2) continue;
        const bool mult = n->op == NLG_OP_MULTIPLY;
        if (n->op != NLG_OP_PLUS && !mult && n->op != NLG_OP_DIVIDE) continue;
        work_counter_charge(work, k);
        int32_t fixed_count = 0;
        double acc = mult ? 1.0 : 0.0;
        for (int32_t s = 0; s < k; s++) {
            const Fixed f = child_fixed(pm, g, n->children[s]);
            if (!f.fixed) continue;
            fixed_count++;
            acc = mult ? acc * f.value : acc + f.value;
        }
        if (fixed_count == 0 || fixed_count == k) continue;
        nl_graph_drop_tables(env, g);
        (*count)++;
        if (n->op == NLG_OP_DIVIDE) {
            const Fixed num = child_fixed(pm, g, n->children[0]);
            int32_t a = -1, b = -1;
            if (num.fixed) {
                KSM_TRY(nl_graph_add_unary(env, pm, g, NLG_OP_POW, '=', -1, n->children[1], -1.0, 1,
                                           0, &a, work));
                new_order[out++] = a;
                KSM_TRY(nl_graph_add_scaled(env, pm, g, num.value, a, &b, work));
            } else {
                const Fixed den = child_fixed(pm, g, n->children[1]);
                KSM_TRY(nl_graph_add_scaled(env, pm, g, 1.0 / den.value, n->children[0], &b, work));
            }
            new_order[out++] = b;
            n = g->nodes[id];
            for (int32_t s = 0; s < n->child_count; s++)
                nl_node_unlink_parent(g, n, n->children[s], s, work);
            n->child_count = 0;
            KSM_TRY(hand_over(env, g, n, b, work));
            continue;
        }
        for (int32_t s = n->child_count - 1; s >= 0; s--)
            if (child_fixed(pm, g, n->children[s]).fixed) nl_graph_remove_child(g, id, s, work);
        if (n->child_count == 1) {
            n->value = acc;
            continue;
        }
        const bool neutral = mult ? std::fabs(acc - 1.0) <= 1e-13 : std::fabs(acc) <= 1e-13;
        if (neutral) continue;
        int32_t m = -1;
        KSM_TRY(nl_graph_add_unary(env, pm, g, n->op, '=', -1, id, acc, 1, 0, &m, work));
        new_order[out++] = m;
        KSM_TRY(hand_over(env, g, g->nodes[id], m, work));
    }
    *new_count = out;
    return 0;
}

}  // namespace

int nl_graph_bound_ref_column(Env *env, PresolveModel *pm, int32_t y, char sense, double r) {
    const bool continuous = pm->col_type == nullptr || pm->col_type[y] == 'C';
    const double tol = continuous ? env->pv.FeasibilityTol : env->pv.IntFeasTol;
    const double lb = pm->col_lb[y], ub = pm->col_ub[y];
    double nlb = lb, nub = ub;
    // (y, sense) on a node fixed at r stands for y <sense> r.
    if (sense == '=') {
        if (ub < r - tol || lb > r + tol) {
            pm->infeas.col = y;
            return 3;
        }
        nub = r > lb ? r : lb;
        nlb = nub;
    } else if (sense == '<') {
        if (lb > r + tol) {
            pm->infeas.col = y;
            return 3;
        }
        const double v = r > lb ? r : lb;
        if (v < nub) nub = v;
    } else {
        if (ub < r - tol) {
            pm->infeas.col = y;
            return 3;
        }
        const double v = r < ub ? r : ub;
        if (v > nlb) nlb = v;
    }
    if (nlb == lb && nub == ub) return 0;
    presolve_mark_col(pm->worklist, y);
    presolve_update_activity_linked(pm, y, lb, ub, nlb, nub, presolve_inf_bound(env));
    pm->col_lb[y] = nlb;
    pm->col_ub[y] = nub;
    pm->counts.bound_changes++;
    return 0;
}

int nl_presolve_fixings(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr) return 0;
    if (exceeds_count_limit(3.0 * g->order_count + g->node_count + 4.0)) return 0;
    int32_t fixings = 0;
    int rc = phase_fixings(env, pm, g, &fixings, work);
    *total += fixings;
    KSM_TRY(rc);
    KSM_TRY(nl_graph_sweep_dead(env, g, nullptr, 0, fixings, "number of fixings", work));
    if (g->kind_count[NLG_OP_PLUS] + g->kind_count[NLG_OP_MULTIPLY] +
            g->kind_count[NLG_OP_DIVIDE] == 0)
        return 0;
    int32_t *new_order = env_calloc_n<int32_t>(env, 3 * static_cast<int64_t>(g->order_count) + 1);
    if (new_order == nullptr) return ERR_OUT_OF_MEMORY;
    int32_t sub = 0, new_count = 0;
    rc = phase_subfixings(env, pm, g, &sub, new_order, &new_count, work);
    *total += sub;
    if (rc == 0)
        rc = nl_graph_sweep_dead(env, g, new_order, new_count, sub, "number of subfixings", work);
    env_free(env, new_order);
    return rc;
}
