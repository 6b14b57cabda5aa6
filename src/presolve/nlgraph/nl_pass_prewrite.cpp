// Artificial nodes before the write-back: the core forms of the graph are
// turned back into the dedicated kinds that expressions have for them (a
// power 2 into a square, a power 0.5 into a square root, a factor -1 into
// a negation, a sum of two terms with one negated into a difference), so
// that the written expressions are as compact as the modeller's own.
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_pass_util.h"
#include "presolve/nlgraph/nl_passes_first.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

void change_kind(NLGraph *g, NLGraphNode *n, int32_t op) {
    g->kind_count[n->op]--;
    g->kind_count[op]++;
    n->op = op;
    n->value = 0.0;
}

// The argument of a negation (converted earlier in the walk), else -1.
int32_t negated(const NLGraph *g, int32_t ref) {
    const NLGraphNode *n = nlp_live_op(g, ref, NLG_OP_UMINUS);
    return n != nullptr && n->child_count == 1 ? n->children[0] : -1;
}

}  // namespace

int nl_artificial_nodes(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr) return 0;
    if (g->kind_count[NLG_OP_MULTIPLY] + g->kind_count[NLG_OP_POW] + g->kind_count[NLG_OP_PLUS] == 0)
        return 0;
    const double capacity = static_cast<double>(g->node_count) + g->kind_count[NLG_OP_PLUS];
    if (exceeds_count_limit(capacity)) return 0;
    NLOrderList order{};
    KSM_TRY(nl_order_list_init(env, &order, static_cast<int64_t>(capacity)));
    int32_t count = 0;
    int rc = 0;
    const int32_t order_count = g->order_count;
    for (int32_t i = 0; i < order_count; i++) {
        const int32_t id = g->order[i];
        NLGraphNode *n = g->nodes[id];
        KSM_TRY_GOTO(nl_order_list_push(env, &order, id));
        work_counter_charge(work, 3);
        if (n->dead != NLG_LIVE || n->from_function) continue;
        if (n->op == NLG_OP_POW && n->child_count == 1) {
            const double p = n->value;
            const int32_t op = std::fabs(p - 2.0) <= 1e-10   ? NLG_OP_SQUARE
                               : std::fabs(p - 0.5) <= 1e-10 ? NLG_OP_SQRT
                                                             : -1;
            if (op < 0) continue;
            nl_graph_drop_tables(env, g);
            change_kind(g, n, op);
            count++;
        } else if (n->op == NLG_OP_MULTIPLY && n->child_count == 1 &&
                   std::fabs(n->value + 1.0) <= 1e-10) {
            nl_graph_drop_tables(env, g);
            change_kind(g, n, NLG_OP_UMINUS);
            count++;
        } else if (n->op == NLG_OP_PLUS && n->child_count == 2) {
            work_counter_charge(work, 4);
            // x + (-b) is x - b; with both terms negated the first one
            // supplies b and the second stays the minuend.
            int32_t a = -1, b = negated(g, n->children[0]);
            if (b != -1) {
                a = n->children[1];
            } else {
                b = negated(g, n->children[1]);
                a = n->children[0];
            }
            if (b == -1) continue;
            nl_graph_drop_tables(env, g);
            int32_t m = -1;
            KSM_TRY_GOTO(nlp_add_binary(env, g, NLG_OP_MINUS, a, b, &m, work));
            KSM_TRY_GOTO(nl_order_list_push(env, &order, m));
            work_counter_charge(work, 3);
            KSM_TRY_GOTO(nl_graph_replace_node(env, g, g->nodes[id], m, work));
            count++;
        }
    }
    work_counter_charge(work, count);
    *total += count;
    rc = nl_graph_sweep_dead(env, g, order.ids, order.count, count, "Artificial nodes found", work);
    nl_order_list_free(env, &order);
    return rc;
cleanup:
    *total += count;
    nl_order_list_free(env, &order);
    return rc;
}

int nl_prewrite_passes(Env *env, PresolveModel *pm, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr) return 0;
    int32_t total = 0;
    if (env->pv.KEST_PAR_NLDAGPULLOUTCONSTDIV != 0)
        KSM_TRY(nl_presolve_divide_const(env, pm, &total, work));
    if (env->pv.KEST_PAR_NLDAGRECOGNIZEART != 0) KSM_TRY(nl_artificial_nodes(env, pm, &total, work));
    if (total <= 0) return 0;
    KSM_TRY(nl_graph_compact(env, g, work));
    return nl_graph_dedup(env, g, work);
}
