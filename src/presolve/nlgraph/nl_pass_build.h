// What the rewrite passes of the expression graph share: the new order
// list a pass builds while it walks the old one, node creation that
// appends the new node to it, and the shape tests of the notation the
// passes use (a scaled term c*x, a shifted term x + k, a power x^p).
#pragma once

#include <cmath>
#include <cstdint>

#include "presolve/kernel/presolve_model.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_pass_util.h"
#include "presolve/nlgraph/nl_passes_first.h"
#include "runtime/errors.h"
#include "runtime/work.h"

// The order list a pass builds (the first group's list): visited nodes and
// the nodes made for them, children before parents.
using NLPassOrder = NLOrderList;

// Room for capacity entries; 0 without allocating when the size guard
// fires (*skip = 1: the pass rewrites nothing).
inline int nl_pass_order_open(Env *env, NLPassOrder *o, double capacity, int *skip) {
    *o = NLOrderList{};
    *skip = exceeds_count_limit(capacity) ? 1 : 0;
    if (*skip) return 0;
    return nl_order_list_init(env, o, static_cast<int64_t>(capacity) + 1);
}

inline void nl_pass_order_close(Env *env, NLPassOrder *o) { nl_order_list_free(env, o); }

inline int nl_pass_order_push(Env *env, NLPassOrder *o, int32_t id) {
    return nl_order_list_push(env, o, id);
}

// Ends the pass: installs the new list and sweeps the dead nodes.
inline int nl_pass_finish(Env *env, NLGraph *g, NLPassOrder *o, int32_t changes, const char *label,
                          WorkCounter *work) {
    return nl_graph_sweep_dead(env, g, o->ids, o->count, changes, label, work);
}

// Kinds whose nodes carry their constant in `value` with one child.
inline bool nl_pass_param_kind(int32_t op) {
    return op == NLG_OP_PLUS || op == NLG_OP_MULTIPLY || op == NLG_OP_POW || op == NLG_OP_EXPA ||
           op == NLG_OP_LOGA || op == NLG_OP_SIGNPOW;
}

// A new one-child node (op, value) over child, appended to the order list.
inline int nl_pass_unary(Env *env, PresolveModel *pm, NLGraph *g, NLPassOrder *o, int32_t op,
                         int32_t child, double value, int32_t *out, WorkCounter *work) {
    KSM_TRY(nl_graph_add_unary(env, pm, g, op, '=', -1, child, value,
                               nl_pass_param_kind(op) ? 1 : 0, 0, out, work));
    return nl_pass_order_push(env, o, *out);
}

// A new node with n children (a sum, a product or a quotient).
inline int nl_pass_nary(Env *env, NLGraph *g, NLPassOrder *o, int32_t op, const int32_t *children,
                        int32_t n, int32_t *out, WorkCounter *work) {
    if (op == NLG_OP_DIVIDE) {
        KSM_TRY(nl_graph_add_binary(env, g, op, '=', -1, children[0], children[1], out, work));
    } else {
        KSM_TRY(nl_graph_add_nary(env, g, op, '=', -1, children, n, out, work));
    }
    return nl_pass_order_push(env, o, *out);
}

inline const NLGraphNode *nl_pass_node(const NLGraph *g, int32_t ref) {
    return nlg_is_column_ref(ref) ? nullptr : g->nodes[ref];
}
inline bool nl_pass_is(const NLGraph *g, int32_t ref, int32_t op) {
    return nlp_live_op(g, ref, op) != nullptr;
}
inline bool nl_pass_is_scaled(const NLGraph *g, int32_t ref) {
    return nlp_scaled(g, ref) != nullptr;
}
inline bool nl_pass_is_shift(const NLGraph *g, int32_t ref) { return nlp_shift(g, ref) != nullptr; }
inline bool nl_pass_is_pow(const NLGraph *g, int32_t ref) { return nlp_pow(g, ref) != nullptr; }
inline bool nl_pass_integral(double p) { return nlp_integral(p); }

// One walk of the order list: visit(N, order, &count) for each living
// node N, which may replace N by nodes it appends to the new order list.
// N enters the new list before what visit makes (node_first) or after it.
// The count goes to *total also when the walk fails; the sweep ends it.
template <typename Visit>
int nl_pass_walk_body(Env *env, NLGraph *g, NLPassOrder *o, bool node_first, double per_node,
                      int32_t *count, WorkCounter *work, Visit &visit) {
    const int32_t n_order = g->order_count;
    for (int32_t i = 0; i < n_order; i++) {
        const int32_t id = g->order[i];
        if (node_first) KSM_TRY(nl_pass_order_push(env, o, id));
        work_counter_charge(work, per_node);
        NLGraphNode *n = g->nodes[id];
        if (n->dead == NLG_LIVE) KSM_TRY(visit(n, o, count));
        if (!node_first) KSM_TRY(nl_pass_order_push(env, o, id));
    }
    return 0;
}

template <typename Visit>
int nl_pass_walk(Env *env, NLGraph *g, double capacity, bool node_first, double per_node,
                 const char *label, int32_t *total, WorkCounter *work, Visit &&visit) {
    NLPassOrder o;
    int skip = 0;
    KSM_TRY(nl_pass_order_open(env, &o, capacity, &skip));
    if (skip) return 0;
    int32_t count = 0;
    int rc = 0;
    KSM_TRY_GOTO(nl_pass_walk_body(env, g, &o, node_first, per_node, &count, work, visit));
    KSM_TRY_GOTO(nl_pass_finish(env, g, &o, count, label, work));
cleanup:
    *total += count;
    nl_pass_order_close(env, &o);
    return rc;
}
