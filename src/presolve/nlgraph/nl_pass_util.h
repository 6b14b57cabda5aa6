// Small readers shared by the rewrite passes of the expression graph.
#pragma once

#include <cmath>
#include <cstdint>

#include "presolve/nlgraph/nl_graph.h"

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
