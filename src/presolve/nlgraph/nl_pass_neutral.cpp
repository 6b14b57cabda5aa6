// Neutral operations and chains: one-child nodes that do nothing (a factor
// 1, a shift 0, an exponent 1, a function of its inverse, a power of a
// binary column) give way to their argument, and nested operations of one
// kind are joined (scaled terms, sums, products, quotients of quotients,
// powers of powers).
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_pass_util.h"
#include "presolve/nlgraph/nl_passes_first.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

// The reference that N stands for when N does nothing, -1 otherwise.  A
// rule that drops a domain condition on the argument tests the range the
// argument's own operands give it: its propagated bound may stem from the
// very condition the rule removes.
int32_t neutral_target(const Env *env, const PresolveModel *pm, const NLGraph *g,
                       const NLGraphNode *n) {
    const double v = n->value;
    const int32_t x = n->children[0];
    if (n->op == NLG_OP_MULTIPLY && std::fabs(v - 1.0) <= 1e-13) return x;
    if (n->op == NLG_OP_PLUS && std::fabs(v) <= 1e-13) return x;
    if ((n->op == NLG_OP_POW || n->op == NLG_OP_SIGNPOW) && std::fabs(v - 1.0) <= 1e-10) return x;
    const NLGraphNode *c = nlp_live(g, x);
    if (c != nullptr && c->child_count == 1) {
        const double w = c->value;
        const int32_t y = c->children[0];
        // log(exp(y)) is y everywhere; exp(log(y)) and b^(log_b y) only
        // where the logarithm exists, so they need y bounded away from 0.
        if (n->op == NLG_OP_LOG && c->op == NLG_OP_EXP) return y;
        if (n->op == NLG_OP_EXP && c->op == NLG_OP_LOG)
            return nl_graph_ref_implied_lb(env, pm, g, y) >= 1e-10 ? y : -1;
        if (std::fabs(v - w) <= 1e-10) {
            if (n->op == NLG_OP_LOGA && c->op == NLG_OP_EXPA) return y;
            if (n->op == NLG_OP_EXPA && c->op == NLG_OP_LOGA)
                return nl_graph_ref_implied_lb(env, pm, g, y) >= 1e-10 ? y : -1;
        }
        // (y^w)^(1/w) is y for y >= 0.  A fractional w restricts y to
        // y >= 0, which the inner power's own range does not show: y's
        // range is tested as well.
        if (n->op == NLG_OP_POW && c->op == NLG_OP_POW && w != 0.0 &&
            std::fabs(v - 1.0 / w) <= 1e-10) {
            const bool base_ok = nl_graph_ref_implied_lb(env, pm, g, y) >= 0.0;
            const bool ok = nlp_integral(w)
                                ? base_ok
                                : base_ok && nl_graph_ref_implied_lb(env, pm, g, x) >= -1e-13;
            if (ok) return y;
        }
    }
    // x^p with p > 0 is x on a binary column.  (An exponent of 0 is the
    // constant 1, which the fixings pass makes.)
    if (n->op == NLG_OP_POW && v > 0.0 && nlg_is_column_ref(x) && pm->col_type != nullptr &&
        pm->col_type[nlg_ref_column(x)] == 'B')
        return x;
    return -1;
}

}  // namespace

int nl_presolve_remove_neutral(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr) return 0;
    int32_t count = 0;
    int rc = 0;
    const int32_t order_count = g->order_count;
    for (int32_t i = 0; i < order_count; i++) {
        NLGraphNode *n = g->nodes[g->order[i]];
        work_counter_charge(work, 1);
        if (n->dead != NLG_LIVE || n->child_count != 1) continue;
        const int32_t target = neutral_target(env, pm, g, n);
        if (target == -1) continue;
        nl_graph_drop_tables(env, g);
        // The substitution hands N's parents and references to the target
        // and unlinks N from its child.
        rc = nl_graph_substitute(env, g, n->id, target, work);
        if (rc != 0) break;
        count++;
    }
    *total += count;
    KSM_TRY(rc);
    return nl_graph_sweep_dead(env, g, nullptr, 0, count, "neutral operations removed", work);
}

namespace {

struct ChainWork {
    Env *env;
    PresolveModel *pm;
    NLGraph *g;
    NLOrderList order;
    int32_t *list;  // children of the joined sum or product
    int64_t list_capacity;
    WorkCounter *work;
};

int list_reserve(ChainWork *w, int64_t n) {
    if (n <= w->list_capacity) return 0;
    int64_t cap = 0;
    KSM_TRY(nlp_grown_capacity(w->list_capacity, n, &cap));
    KSM_TRY(env_array_resize(w->env, w->list, cap));
    w->list_capacity = cap;
    return 0;
}

// Whether a reference has a finite bound.
bool has_finite_bound(const PresolveModel *pm, const NLGraph *g, int32_t ref) {
    return nl_graph_ref_lb(pm, g, ref) > -1e30 || nl_graph_ref_ub(pm, g, ref) < 1e30;
}

// Whether the range of b*x over their bounds reaches into [-1e6, 1e6].
bool product_range_moderate(const PresolveModel *pm, const NLGraph *g, int32_t b, int32_t x) {
    double lo[2] = {nl_graph_ref_lb(pm, g, b), nl_graph_ref_lb(pm, g, x)};
    double hi[2] = {nl_graph_ref_ub(pm, g, b), nl_graph_ref_ub(pm, g, x)};
    double lowest = bilinear_min_activity(0, 1, 1.0, lo, hi, 1e30);
    double highest = -bilinear_min_activity(0, 1, -1.0, lo, hi, 1e30);
    if (lowest <= -1e30) lowest = -1e100;
    if (highest >= 1e30) highest = 1e100;
    return lowest <= 1e6 && highest >= -1e6;
}

// Rule 1 and 5: N absorbs its child of the same kind in place.
void absorb_child(ChainWork *w, NLGraphNode *n, double value) {
    nl_node_unlink_parent(w->g, n, n->children[0], 0, w->work);
    n->value = value;
}

int chain_node(ChainWork *w, NLGraphNode *n, int32_t *count) {
    NLGraph *g = w->g;
    Env *env = w->env;
    const int32_t id = n->id;
    const bool sum_or_product = n->op == NLG_OP_PLUS || n->op == NLG_OP_MULTIPLY;
    const bool mult = n->op == NLG_OP_MULTIPLY;
    if (sum_or_product && n->child_count == 1) {
        const NLGraphNode *c = nlp_live_op(g, n->children[0], n->op);
        if (c == nullptr || c->child_count != 1) return 0;
        nl_graph_drop_tables(env, g);
        const int32_t y = c->children[0];
        const double v = mult ? n->value * c->value : n->value + c->value;
        absorb_child(w, n, v);
        KSM_TRY(nl_node_set_child(env, g, id, y, 0));
        (*count)++;
        return 0;
    }
    if (sum_or_product && n->child_count >= 2) {
        bool joined = false;
        int64_t need = 0;
        for (int32_t k = 0; k < n->child_count; k++) {
            const NLGraphNode *c = nlp_live_op(g, n->children[k], n->op);
            need += c != nullptr ? c->child_count : 1;
            joined = joined || c != nullptr;
        }
        work_counter_charge(w->work, n->child_count);
        if (!joined) return 0;
        KSM_TRY(list_reserve(w, need));
        double acc = mult ? 1.0 : 0.0;
        int32_t m = 0;
        for (int32_t k = 0; k < n->child_count; k++) {
            const NLGraphNode *c = nlp_live_op(g, n->children[k], n->op);
            if (c == nullptr) {
                w->list[m++] = n->children[k];
            } else if (c->child_count == 1) {
                w->list[m++] = c->children[0];
                acc = mult ? acc * c->value : acc + c->value;
            } else {
                for (int32_t j = 0; j < c->child_count; j++) w->list[m++] = c->children[j];
            }
        }
        work_counter_charge(w->work, m);
        // An empty sum or product among the children leaves too few to
        // form an n-ary node; such a node stays as it is.
        if (m < 2) return 0;
        nl_graph_drop_tables(env, g);
        int32_t k_id = -1;
        KSM_TRY(nlp_add_nary(env, g, n->op, w->list, m, &k_id, w->work));
        KSM_TRY(nl_order_list_push(env, &w->order, k_id));
        int32_t r = k_id;
        const double off = mult ? std::fabs(1.0 - acc) : std::fabs(acc);
        if (off > 1e-10) {
            KSM_TRY(nlp_add_one(env, w->pm, g, n->op, k_id, acc, &r, w->work));
            KSM_TRY(nl_order_list_push(env, &w->order, r));
        }
        KSM_TRY(nl_graph_replace_node(env, g, g->nodes[id], r, w->work));
        (*count)++;
        return 0;
    }
    if (n->op == NLG_OP_DIVIDE && n->child_count == 2) {
        const int32_t a = n->children[0], d = n->children[1];
        const NLGraphNode *num = nlp_quotient(g, a);
        const NLGraphNode *den = nlp_quotient(g, d);
        if (num == nullptr && den != nullptr) {
            // a/(c/e) is (a*e)/c.
            const int32_t c = den->children[0], e = den->children[1];
            nl_graph_drop_tables(env, g);
            const int32_t pair[2] = {a, e};
            int32_t p = -1, q = -1;
            KSM_TRY(nlp_add_nary(env, g, NLG_OP_MULTIPLY, pair, 2, &p, w->work));
            KSM_TRY(nl_order_list_push(env, &w->order, p));
            KSM_TRY(nlp_add_binary(env, g, NLG_OP_DIVIDE, p, c, &q, w->work));
            KSM_TRY(nl_order_list_push(env, &w->order, q));
            KSM_TRY(nl_graph_replace_node(env, g, g->nodes[id], q, w->work));
            (*count)++;
            return 0;
        }
        if (num == nullptr) return 0;
        const int32_t na = num->children[0], nb = num->children[1];
        const int32_t x2 = den != nullptr ? den->children[0] : d;
        if (!has_finite_bound(w->pm, g, nb) || !has_finite_bound(w->pm, g, x2) ||
            !product_range_moderate(w->pm, g, nb, x2))
            return 0;
        nl_graph_drop_tables(env, g);
        int32_t top = -1, bottom = -1, q = -1;
        if (den == nullptr) {
            // (a/b)/X is a/(b*X).
            const int32_t pair[2] = {nb, d};
            KSM_TRY(nlp_add_nary(env, g, NLG_OP_MULTIPLY, pair, 2, &bottom, w->work));
            KSM_TRY(nl_order_list_push(env, &w->order, bottom));
            top = na;
        } else {
            // (a/b)/(c/e) is (a*e)/(b*c).
            const int32_t pair_b[2] = {nb, den->children[0]};
            const int32_t pair_t[2] = {na, den->children[1]};
            KSM_TRY(nlp_add_nary(env, g, NLG_OP_MULTIPLY, pair_b, 2, &bottom, w->work));
            KSM_TRY(nl_order_list_push(env, &w->order, bottom));
            KSM_TRY(nlp_add_nary(env, g, NLG_OP_MULTIPLY, pair_t, 2, &top, w->work));
            KSM_TRY(nl_order_list_push(env, &w->order, top));
        }
        KSM_TRY(nlp_add_binary(env, g, NLG_OP_DIVIDE, top, bottom, &q, w->work));
        KSM_TRY(nl_order_list_push(env, &w->order, q));
        KSM_TRY(nl_graph_replace_node(env, g, g->nodes[id], q, w->work));
        (*count)++;
        return 0;
    }
    if (n->op == NLG_OP_POW && n->child_count == 1) {
        const NLGraphNode *c = nlp_pow(g, n->children[0]);
        if (c == nullptr) return 0;
        const double p = n->value, q = c->value;
        const int32_t x = c->children[0];
        // (x^q)^p is x^(p*q) for integral p and q, and otherwise only where
        // x >= 0: a fractional q restricts x to x >= 0, which x^(p*q) with
        // p*q integral would drop, and the inner power's own bound does
        // not show it.  x's range is the one its operands give it, since
        // its propagated bound may come from that restriction.
        const double lbx = nl_graph_ref_implied_lb(env, w->pm, g, x);
        const double lbc = nl_graph_ref_implied_lb(env, w->pm, g, n->children[0]);
        if (!(nlp_integral(p) || lbx >= 0.0) || !(nlp_integral(q) || (lbx >= 0.0 && lbc >= 0.0)))
            return 0;
        nl_graph_drop_tables(env, g);
        const double pq = p * q;
        absorb_child(w, n, pq);
        KSM_TRY(nl_node_set_child(env, g, id, x, 0));
        // A negative power is positive where it is defined, unless the
        // exponent is odd and the base may be negative.
        const bool odd = nlp_integral(pq) && std::fmod(std::fabs(std::floor(pq + 0.5)), 2.0) == 1.0;
        if (pq < 0 && (!odd || lbx >= 0.0) && n->lb < 1e-10) n->lb = 1e-10;
        (*count)++;
        return 0;
    }
    return 0;
}

}  // namespace

int nl_presolve_remove_chains(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr) return 0;
    if (exceeds_count_limit(2.0 * g->order_count + g->node_count)) return 0;
    ChainWork w{env, pm, g, NLOrderList{}, nullptr, 0, work};
    int32_t count = 0;
    int rc = 0;
    const int32_t order_count = g->order_count;
    KSM_TRY_GOTO(nl_order_list_init(env, &w.order, 2 * static_cast<int64_t>(order_count) + 16));
    for (int32_t i = 0; i < order_count; i++) {
        NLGraphNode *n = g->nodes[g->order[i]];
        KSM_TRY_GOTO(nl_order_list_push(env, &w.order, n->id));
        work_counter_charge(work, 1);
        if (n->dead != NLG_LIVE) continue;
        KSM_TRY_GOTO(chain_node(&w, n, &count));
    }
    rc = nl_graph_sweep_dead(env, g, w.order.ids, w.order.count, count, "chains removed", work);
cleanup:
    *total += count;
    nl_order_list_free(env, &w.order);
    env_free(env, w.list);
    return rc;
}
