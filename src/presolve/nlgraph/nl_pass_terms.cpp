// Like terms and scaling pulled into sums: terms of a sum with one base
// are added (2*x + 3*x is 5*x), factors of a product with one base are
// multiplied by adding exponents (x^2 * x^3 is x^5), and the factor of a
// scaled sum is distributed over the sum's terms so that later passes can
// join them with their neighbours.
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_pass_util.h"
#include "presolve/nlgraph/nl_passes_first.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The terms of the node being visited and the map from a base to its
// term: columns first, then node ids, every entry -1 between nodes.
struct TermWork {
    Env *env;
    PresolveModel *pm;
    NLGraph *g;
    WorkCounter *work;
    NLOrderList order;
    int32_t *pos;
    int64_t pos_capacity;
    int32_t columns;
    int32_t *base;
    double *weight;
    uint8_t *mergeable;
    int64_t term_capacity;
};

int64_t key_of(const TermWork *w, int32_t ref) {
    return nlg_is_column_ref(ref) ? nlg_ref_column(ref) : static_cast<int64_t>(w->columns) + ref;
}

int ensure_key(TermWork *w, int64_t key) {
    if (key < w->pos_capacity) return 0;
    int64_t cap = 0;
    KSM_TRY(nlp_grown_capacity(w->pos_capacity, key + 1, &cap));
    KSM_TRY(env_array_resize(w->env, w->pos, cap));
    for (int64_t i = w->pos_capacity; i < cap; i++) w->pos[i] = -1;
    w->pos_capacity = cap;
    return 0;
}

int reserve_terms(TermWork *w, int64_t n) {
    if (n <= w->term_capacity) return 0;
    int64_t cap = 0;
    KSM_TRY(nlp_grown_capacity(w->term_capacity, n, &cap));
    KSM_TRY(env_array_resize(w->env, w->base, cap));
    KSM_TRY(env_array_resize(w->env, w->weight, cap));
    KSM_TRY(env_array_resize(w->env, w->mergeable, cap));
    w->term_capacity = cap;
    return 0;
}

// Whether N is the only parent of the node child (which may stand several
// times among N's children).
bool only_parent(const NLGraph *g, int32_t child, int32_t n_id) {
    if (nlg_is_column_ref(child)) return true;
    const NLGraphNode *c = g->nodes[child];
    for (int32_t p = 0; p < c->parent_count; p++)
        if (c->parents[p] != n_id) return false;
    return true;
}

// Gathers the terms of N; returns the number of merges.
int gather_terms(TermWork *w, const NLGraphNode *n, int32_t *term_count, int32_t *merges) {
    const NLGraph *g = w->g;
    const bool sum = n->op == NLG_OP_PLUS;
    int32_t t = 0;
    *merges = 0;
    for (int32_t k = 0; k < n->child_count; k++) {
        const int32_t child = n->children[k];
        int32_t b = child;
        double wt = 1.0;
        const NLGraphNode *c = sum ? nlp_scaled(g, child) : nlp_pow(g, child);
        if (c != nullptr) {
            b = c->children[0];
            wt = c->value;
        }
        const int64_t key = key_of(w, b);
        KSM_TRY(ensure_key(w, key));
        const int32_t seen = w->pos[key];
        // A fractional exponent restricts its base to b >= 0; adding it to
        // another exponent may give an integral one that drops the
        // restriction (x^0.5 * x^0.5 is x only for x >= 0), so over a base
        // that may be negative only integral exponents are added.  The
        // base's sign is the one its operands give it: a propagated bound
        // may come from the restriction itself.
        const bool integral = nlp_integral(wt) && (seen < 0 || nlp_integral(w->weight[seen]));
        const bool sign_free =
            integral || nl_graph_ref_implied_lb(w->env, w->pm, g, b) >= 0.0;
        const bool can_merge = sum || (only_parent(g, child, n->id) && sign_free);
        if (seen >= 0 && (sum || (w->mergeable[seen] && can_merge))) {
            w->weight[seen] += wt;
            (*merges)++;
            continue;
        }
        w->base[t] = b;
        w->weight[t] = wt;
        w->mergeable[t] = can_merge ? 1 : 0;
        // A mergeable factor takes over the entry of a base whose recorded
        // term cannot merge; otherwise the first term keeps it.
        if (seen < 0 || (!sum && !w->mergeable[seen] && can_merge)) w->pos[key] = t;
        t++;
    }
    *term_count = t;
    return 0;
}

void clear_keys(TermWork *w, const NLGraphNode *n) {
    const bool sum = n->op == NLG_OP_PLUS;
    for (int32_t k = 0; k < n->child_count; k++) {
        int32_t b = n->children[k];
        const NLGraphNode *c = sum ? nlp_scaled(w->g, b) : nlp_pow(w->g, b);
        if (c != nullptr) b = c->children[0];
        const int64_t key = key_of(w, b);
        if (key < w->pos_capacity) w->pos[key] = -1;
    }
}

int rewrite_terms(TermWork *w, int32_t id, int32_t terms, int32_t *count) {
    NLGraph *g = w->g;
    Env *env = w->env;
    NLGraphNode *n = g->nodes[id];
    const bool sum = n->op == NLG_OP_PLUS;
    nl_graph_drop_tables(env, g);
    for (int32_t k = 0; k < n->child_count; k++)
        nl_node_unlink_parent(g, n, n->children[k], k, w->work);
    n->child_count = 0;
    for (int32_t t = 0; t < terms; t++) {
        int32_t r = w->base[t];
        if (w->weight[t] != 1.0) {
            KSM_TRY(nlp_add_one(env, w->pm, g, sum ? NLG_OP_MULTIPLY : NLG_OP_POW, r,
                                w->weight[t], &r, w->work));
            KSM_TRY(nl_order_list_push(env, &w->order, r));
        }
        w->base[t] = r;
    }
    (*count)++;
    if (terms == 1) return nl_graph_substitute(env, g, id, w->base[0], w->work);
    for (int32_t t = 0; t < terms; t++) {
        KSM_TRY(nl_node_set_child(env, g, id, w->base[t], t));
        n->child_count = t + 1;
    }
    return 0;
}

int like_terms_node(TermWork *w, int32_t id, int32_t *count) {
    const NLGraphNode *n = w->g->nodes[id];
    KSM_TRY(reserve_terms(w, n->child_count));
    int32_t terms = 0, merges = 0;
    const int rc = gather_terms(w, n, &terms, &merges);
    clear_keys(w, n);
    KSM_TRY(rc);
    work_counter_charge(w->work, 2.0 * n->child_count);
    if (merges == 0) return 0;
    if (n->op == NLG_OP_MULTIPLY) {
        bool any_node = false;
        for (int32_t k = 0; k < n->child_count && !any_node; k++)
            any_node = !nlg_is_column_ref(n->children[k]);
        if (!any_node) return 0;
    }
    return rewrite_terms(w, id, terms, count);
}

void term_work_free(TermWork *w) {
    nl_order_list_free(w->env, &w->order);
    env_free(w->env, w->pos);
    env_free(w->env, w->base);
    env_free(w->env, w->weight);
    env_free(w->env, w->mergeable);
}

}  // namespace

int nl_presolve_simplify_plusmult(Env *env, PresolveModel *pm, int32_t *total,
                                  WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr) return 0;
    const int32_t order_count = g->order_count;
    bool any = false;
    for (int32_t i = 0; i < order_count && !any; i++) {
        const NLGraphNode *n = g->nodes[g->order[i]];
        any = (n->op == NLG_OP_PLUS || n->op == NLG_OP_MULTIPLY) && n->child_count >= 2;
    }
    if (!any) return 0;
    if (exceeds_count_limit(static_cast<double>(g->node_capacity) + g->column_count + order_count))
        return 0;
    TermWork w{env, pm, g, work, NLOrderList{}, nullptr, 0, g->column_count, nullptr, nullptr,
               nullptr, 0};
    int32_t count = 0;
    int rc = 0;
    KSM_TRY_GOTO(nl_order_list_init(env, &w.order, 2 * static_cast<int64_t>(order_count) + 16));
    KSM_TRY_GOTO(ensure_key(&w, static_cast<int64_t>(g->column_count) + g->node_capacity));
    for (int32_t i = 0; i < order_count; i++) {
        const int32_t id = g->order[i];
        const NLGraphNode *n = g->nodes[id];
        work_counter_charge(work, 1);
        if (n->dead == NLG_LIVE && (n->op == NLG_OP_PLUS || n->op == NLG_OP_MULTIPLY) &&
            n->child_count >= 2)
            KSM_TRY_GOTO(like_terms_node(&w, id, &count));
        KSM_TRY_GOTO(nl_order_list_push(env, &w.order, id));
    }
    rc = nl_graph_sweep_dead(env, g, w.order.ids, w.order.count, count,
                             "PLUS/MULTIPLY simplified", work);
cleanup:
    *total += count;
    term_work_free(&w);
    return rc;
}

namespace {

// c*S with S a sum becomes 1*P, P the sum of the scaled terms c*u.
int pull_in(Env *env, PresolveModel *pm, NLGraph *g, int32_t m_id, NLOrderList *order,
            WorkCounter *work) {
    NLGraphNode *m = g->nodes[m_id];
    const double c = m->value;
    const int32_t s_id = m->children[0];
    const NLGraphNode *s = g->nodes[s_id];
    nl_graph_drop_tables(env, g);
    int32_t p_id = -1;
    if (s->child_count == 1)
        KSM_TRY(nlp_add_one(env, pm, g, NLG_OP_PLUS, s->children[0], c * s->value, &p_id, work));
    else
        KSM_TRY(nlp_add_nary(env, g, NLG_OP_PLUS, s->children, s->child_count, &p_id, work));
    nl_node_unlink_parent(g, m, s_id, 0, work);
    KSM_TRY(nl_node_set_child(env, g, m_id, p_id, 0));
    NLGraphNode *p = g->nodes[p_id];
    for (int32_t k = 0; k < p->child_count; k++) {
        const int32_t u = p->children[k];
        nl_node_unlink_parent(g, p, u, k, work);
        p->children[k] = -1;
        int32_t cu = -1;
        const int rc = nl_graph_add_scaled(env, pm, g, c, u, &cu, work);
        if (rc != 0) {
            // Keep the sum whole: u goes back into its slot.
            KSM_TRY(nl_node_set_child(env, g, p_id, u, k));
            return rc;
        }
        KSM_TRY(nl_node_set_child(env, g, p_id, cu, k));
        KSM_TRY(nl_order_list_push(env, order, cu));
    }
    KSM_TRY(nl_order_list_push(env, order, p_id));
    g->nodes[m_id]->value = 1.0;
    return 0;
}

}  // namespace

int nl_presolve_distribute_mult(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr) return 0;
    const int32_t order_count = g->order_count;
    if (exceeds_count_limit(3.0 * order_count + g->node_count)) return 0;
    NLOrderList order{};
    int32_t count = 0;
    int rc = 0;
    KSM_TRY_GOTO(nl_order_list_init(env, &order, 2 * static_cast<int64_t>(order_count) + 16));
    for (int32_t i = 0; i < order_count; i++) {
        const int32_t id = g->order[i];
        const NLGraphNode *m = nlp_scaled(g, id);
        work_counter_charge(work, 1);
        if (m != nullptr && nlp_live_op(g, m->children[0], NLG_OP_PLUS) != nullptr) {
            const double c = std::fabs(m->value);
            if (std::fabs(m->value - 1.0) > 1e-13 && c >= 1e-6 && c <= 1e6) {
                KSM_TRY_GOTO(pull_in(env, pm, g, id, &order, work));
                count++;
            }
        }
        // The scaled term comes after the sum it now holds.
        KSM_TRY_GOTO(nl_order_list_push(env, &order, id));
    }
    rc = nl_graph_sweep_dead(env, g, order.ids, order.count, count, "Mults pulled in", work);
cleanup:
    *total += count;
    nl_order_list_free(env, &order);
    return rc;
}
