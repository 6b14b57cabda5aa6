// Small readers shared by the rewrite passes of the expression graph.
#pragma once

#include <cmath>
#include <cstdint>

#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_passes_first.h"
#include "runtime/errors.h"
#include "runtime/work.h"

// The node of a reference when it is a living node, else null (a column,
// or a node fixed or swept).
inline NLGraphNode *nlp_live(const NLGraph *g, int32_t ref) {
    if (nlg_is_column_ref(ref)) return nullptr;
    NLGraphNode *n = g->nodes[ref];
    return n->dead == NLG_LIVE ? n : nullptr;
}

// The living node of a reference when it has the op, else null.
inline NLGraphNode *nlp_live_op(const NLGraph *g, int32_t ref, int32_t op) {
    NLGraphNode *n = nlp_live(g, ref);
    return n != nullptr && n->op == op ? n : nullptr;
}

// c*x: a product with one child.
inline NLGraphNode *nlp_scaled(const NLGraph *g, int32_t ref) {
    NLGraphNode *n = nlp_live_op(g, ref, NLG_OP_MULTIPLY);
    return n != nullptr && n->child_count == 1 ? n : nullptr;
}

// x + k: a sum with one child.
inline NLGraphNode *nlp_shift(const NLGraph *g, int32_t ref) {
    NLGraphNode *n = nlp_live_op(g, ref, NLG_OP_PLUS);
    return n != nullptr && n->child_count == 1 ? n : nullptr;
}

// An n-ary sum or product: two or more children.
inline NLGraphNode *nlp_nary(const NLGraph *g, int32_t ref, int32_t op) {
    NLGraphNode *n = nlp_live_op(g, ref, op);
    return n != nullptr && n->child_count >= 2 ? n : nullptr;
}

// x^p with one child.
inline NLGraphNode *nlp_pow(const NLGraph *g, int32_t ref) {
    NLGraphNode *n = nlp_live_op(g, ref, NLG_OP_POW);
    return n != nullptr && n->child_count == 1 ? n : nullptr;
}

// a/b.
inline NLGraphNode *nlp_quotient(const NLGraph *g, int32_t ref) {
    NLGraphNode *n = nlp_live_op(g, ref, NLG_OP_DIVIDE);
    return n != nullptr && n->child_count == 2 ? n : nullptr;
}

// An integral exponent: p - floor(p + 1e-10) <= 1e-10.
inline bool nlp_integral(double p) { return p - std::floor(p + 1e-10) <= 1e-10; }

// New inner nodes (sense '=', no reference); the graph's tables are
// dropped by then, so nothing is merged.
int nlp_add_one(Env *env, PresolveModel *pm, NLGraph *g, int32_t op, int32_t child, double value,
                int32_t *out, WorkCounter *work);
int nlp_add_nary(Env *env, NLGraph *g, int32_t op, const int32_t *children, int32_t n,
                 int32_t *out, WorkCounter *work);
int nlp_add_binary(Env *env, NLGraph *g, int32_t op, int32_t a, int32_t b, int32_t *out,
                   WorkCounter *work);

// The capacity a list of cap entries grows to so that n fit: one and a
// half times, at least n; 10001 past the count limit.
inline int nlp_grown_capacity(int64_t cap, int64_t n, int64_t *out) {
    int64_t c = cap + cap / 2;
    if (c < n) c = n;
    if (exceeds_count_limit(static_cast<double>(c))) return ERR_OUT_OF_MEMORY;
    *out = c;
    return 0;
}

// One walk of a pass over the order list: every node goes to the new
// order list (order, made here) and the living ones to visit (id, count),
// which appends what it creates after the node; then the sweep.  The
// rewrites are added to *total also when the walk fails; the caller frees
// the order list.
template <typename Visit>
int nlp_walk(Env *env, NLGraph *g, NLOrderList *order, const char *label, int32_t *total,
             WorkCounter *work, Visit &&visit) {
    int32_t count = 0;
    int rc = 0;
    const int32_t order_count = g->order_count;
    KSM_TRY_GOTO(nl_order_list_init(env, order, 2 * static_cast<int64_t>(order_count) + 16));
    for (int32_t i = 0; i < order_count; i++) {
        const int32_t id = g->order[i];
        work_counter_charge(work, 1);
        KSM_TRY_GOTO(nl_order_list_push(env, order, id));
        if (g->nodes[id]->dead != NLG_LIVE) continue;
        KSM_TRY_GOTO(visit(id, &count));
    }
    rc = nl_graph_sweep_dead(env, g, order->ids, order->count, count, label, work);
cleanup:
    *total += count;
    return rc;
}
