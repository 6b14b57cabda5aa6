// The operations through which the passes rewrite the expression graph:
// moving references, re-pointing parents, replacing nodes, the sweep that
// ends a pass, column marks and the interval arithmetic of the nodes.
// Each keeps the graph's invariants (slots, roots, per-op counts).
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/nlgraph/nl_graph.h"
#include "runtime/errors.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

// Bounds at or beyond this magnitude stand for no bound; the interval functions below test for it
// before they add, invert or round a value.
constexpr double NLG_INF = 1e30;
constexpr double ULP_REL = 2.220446049250313e-16;  // 2^-52

// A value moved outward by a relative 2^-52: down for a lower bound, up
// for an upper bound.
inline double move_down(double v) { return v > 0 ? v * (1 - ULP_REL) : v * (1 + ULP_REL); }
// For v = -4 the factor is 1 - 2^-52, which lands just above -4. Zero comes back unchanged from
// both functions.
inline double move_up(double v) { return v > 0 ? v * (1 + ULP_REL) : v * (1 - ULP_REL); }

// Whether a + b is exactly representable (error-free two-sum).
inline bool sum_exact(double a, double b, double s) {
    // s must be the rounded a + b. With a = 1 and b = 2^-60, s is 1, bb is 0 and err is 2^-60, so
    // the sum counts as inexact.
    const double bb = s - a;
    const double err = (a - (s - bb)) + (b - bb);
    return err == 0.0;
}

// lo and hi are input as well as output: the range they hold is narrowed, not replaced, so callers
// must set them first. The result may be empty (lo above hi); that is left to the caller to test.
inline void intersect(double l, double u, double *lo, double *hi) {
    if (l > *lo) *lo = l;
    if (u < *hi) *hi = u;
}

}  // namespace

double nl_graph_ref_lb(const PresolveModel *pm, const NLGraph *graph, int32_t ref) {
    return nlg_is_column_ref(ref) ? pm->col_lb[nlg_ref_column(ref)] : graph->nodes[ref]->lb;
}

double nl_graph_ref_ub(const PresolveModel *pm, const NLGraph *graph, int32_t ref) {
    return nlg_is_column_ref(ref) ? pm->col_ub[nlg_ref_column(ref)] : graph->nodes[ref]->ub;
}

// A PLUS or MULTIPLY uses its value just when it has a single child: x + 3 is one child with value
// 3, while with two children the value is ignored by the interval functions below.
bool nlg_has_constant(int32_t op, int32_t child_count) {
    if (op == NLG_OP_PLUS || op == NLG_OP_MULTIPLY) return child_count == 1;
    return op == NLG_OP_POW || op == NLG_OP_EXPA || op == NLG_OP_LOGA;
}

// Reads ref as base and constant. A one-child MULTIPLY of x with value 3 gives (x, 3); with
// pow_flag set, a POW gives its base and exponent instead. A ref of another form comes back as
// itself with 1.0, so the caller needs no special case.
void nl_graph_split_factor(const NLGraph *graph, int32_t ref, int32_t *out_ref, double *out_value,
                           int pow_flag) {
    *out_ref = ref;
    *out_value = 1.0;
    if (nlg_is_column_ref(ref)) return;
    const NLGraphNode *n = graph->nodes[ref];
    if (pow_flag ? n->op == NLG_OP_POW
                 : (n->op == NLG_OP_MULTIPLY && n->child_count == 1)) {
        *out_ref = n->children[0];
        *out_value = n->value;
    }
}

// Takes the node off the root list and forgets its bound columns. The last root fills the gap, so
// the order of the roots is not kept.
void nl_graph_drop_root(NLGraph *graph, NLGraphNode *node) {
    const int32_t pos = node->root_pos;
    // The stored position is believed only if the list really names this node there; otherwise
    // just the node's own fields are reset.
    if (node->ref_count > 0 && pos >= 0 && pos < graph->root_count && graph->roots[pos] == node->id) {
        const int32_t last = graph->roots[graph->root_count - 1];
        graph->roots[pos] = last;
        graph->nodes[last]->root_pos = pos;
        graph->root_count--;
    }
    // Reset after the swap: when the node is itself the last root, the swap has just written its
    // root_pos again.
    node->root_pos = -1;
    node->ref_count = 0;
}

// Removes one bound column by moving the last one into its place, so positions a caller holds
// beyond this one may go stale.
void nl_node_remove_ref(NLGraph *graph, int32_t node_id, int32_t position, WorkCounter *work) {
    NLGraphNode *n = graph->nodes[node_id];
    if (position < 0 || position >= n->ref_count) return;
    // A node is a root while it has bound columns, so losing the last one must take it off the
    // root list as well.
    if (n->ref_count == 1) {
        nl_graph_drop_root(graph, n);
        return;
    }
    const int32_t last = n->ref_count - 1;
    if (position != last) {
        n->ref_columns[position] = n->ref_columns[last];
        n->ref_senses[position] = n->ref_senses[last];
        work_counter_charge(work, 4);
    }
    n->ref_count--;
}

// Hands the columns bound to node over to target. For a column target the binding becomes a direct
// link between two columns with the same sense; for a node target the column is bound to that
// node.
int nl_graph_move_refs(Env *env, NLGraph *graph, NLGraphNode *node, int32_t target,
                       WorkCounter *work) {
    for (int32_t k = 0; k < node->ref_count; k++) {
        const int32_t y = node->ref_columns[k];
        const char s = node->ref_senses[k];
        if (nlg_is_column_ref(target)) {
            const int32_t t = nlg_ref_column(target);
            // A column linked to itself says nothing, so that binding is dropped.
            if (y != t) KSM_TRY(nl_graph_add_link(env, graph, y, t, s));
            work_counter_charge(work, 5);
        } else {
            KSM_TRY(nl_node_add_ref(env, graph, graph->nodes[target], y, s));
            work_counter_charge(work, 7);
        }
    }
    // Done after the loop, since it clears the ref_count the loop runs on.
    nl_graph_drop_root(graph, node);
    return 0;
}

// Writes ref into the slot and, for a node, enters the back link. The former child is not told: a
// caller that replaces a living child must unlink it itself.
int nl_node_set_child(Env *env, NLGraph *graph, int32_t node_id, int32_t ref, int32_t slot) {
    NLGraphNode *n = graph->nodes[node_id];
    n->children[slot] = ref;
    if (nlg_is_column_ref(ref)) return 0;
    NLGraphNode *child = graph->nodes[ref];
    KSM_TRY(nl_node_add_parent(env, graph, child, node_id));
    // The new parent entry was appended, so it sits at parent_count - 1; parent and child must
    // record each other's position for later constant-time removal.
    nl_node_set_slots(n, child, child->parent_count - 1, slot);
    return 0;
}

// Removes the child's back link by the position kept in child_slot, without a search. The parent's
// children array is untouched, so the caller must overwrite or drop that slot afterwards.
void nl_node_unlink_parent(NLGraph *graph, NLGraphNode *parent, int32_t child, int32_t slot,
                           WorkCounter *work) {
    if (nlg_is_column_ref(child)) return;
    NLGraphNode *c = graph->nodes[child];
    const int32_t j = parent->child_slot[slot];
    if (j < 0 || j >= c->parent_count) return;
    const int32_t last = c->parent_count - 1;
    // With 4 parents and j = 1, entry 3 moves to 1, and the parent it belongs to must learn the
    // new position, or its own later unlink would remove the wrong entry.
    if (j != last) {
        c->parents[j] = c->parents[last];
        c->parent_slot[j] = c->parent_slot[last];
        graph->nodes[c->parents[j]]->child_slot[c->parent_slot[j]] = j;
        work_counter_charge(work, 7);
    }
    c->parent_count--;
}

void nl_node_swap_parents(NLGraph *graph, NLGraphNode *node, int32_t i, int32_t j,
                          WorkCounter *work) {
    // Negative positions are ignored, so a failed search result can be passed in; the upper end is
    // not tested.
    if (i == j || j < 0 || i < 0) return;
    const int32_t pi = node->parents[i], si = node->parent_slot[i];
    const int32_t pj = node->parents[j], sj = node->parent_slot[j];
    node->parents[i] = pj;
    node->parent_slot[i] = sj;
    node->parents[j] = pi;
    node->parent_slot[j] = si;
    graph->nodes[pj]->child_slot[sj] = i;
    graph->nodes[pi]->child_slot[si] = j;
    work_counter_charge(work, 12);
}

// Moves old's parents to the new node while compacting old's parent list in place. Entries that
// stay are written at kept, which never passes i, so no unread entry is overwritten.
int nl_graph_redirect_parents(Env *env, NLGraph *graph, int32_t old_id, int32_t new_id,
                              WorkCounter *work) {
    NLGraphNode *old = graph->nodes[old_id];
    NLGraphNode *fresh = graph->nodes[new_id];
    int32_t kept = 0;
    for (int32_t i = 0; i < old->parent_count; i++) {
        const int32_t p = old->parents[i];
        const int32_t slot = old->parent_slot[i];
        NLGraphNode *parent = graph->nodes[p];
        if (p == new_id) {
            // The new node itself keeps old as its child.
            old->parents[kept] = p;
            old->parent_slot[kept] = slot;
            // The entry may have moved to a lower position, so the parent's child_slot has to
            // follow it.
            parent->child_slot[slot] = kept;
            kept++;
            continue;
        }
        parent->children[slot] = new_id;
        const int rc = nl_node_add_parent(env, graph, fresh, p);
        if (rc != 0) {
            // Keep the graph consistent: the parents not moved yet stay.
            parent->children[slot] = old_id;
            // Entry i and those after it close the gap left by the moved ones, with their back
            // links renewed.
            for (int32_t r = i; r < old->parent_count; r++) {
                old->parents[kept] = old->parents[r];
                old->parent_slot[kept] = old->parent_slot[r];
                graph->nodes[old->parents[kept]]->child_slot[old->parent_slot[kept]] = kept;
                kept++;
            }
            old->parent_count = kept;
            return rc;
        }
        nl_node_set_slots(parent, fresh, fresh->parent_count - 1, slot);
        work_counter_charge(work, 4);
    }
    old->parent_count = kept;
    return 0;
}

// Puts new_id, which must be a node, in the place of node. The children of node stay linked, so
// the new node may be built on top of it, and it takes over node's bounds in place of its own.
int nl_graph_replace_node(Env *env, NLGraph *graph, NLGraphNode *node, int32_t new_id,
                          WorkCounter *work) {
    KSM_TRY(nl_graph_move_refs(env, graph, node, new_id, work));
    KSM_TRY(nl_graph_redirect_parents(env, graph, node->id, new_id, work));
    graph->nodes[new_id]->lb = node->lb;
    graph->nodes[new_id]->ub = node->ub;
    return 0;
}

// Replaces a node by a column or another node and cuts it off from its children. It is not marked
// dead here; without parents and bound columns it is picked up by nl_graph_sweep_dead. A node
// given as ref must not have node_id as a child.
int nl_graph_substitute(Env *env, NLGraph *graph, int32_t node_id, int32_t ref,
                        WorkCounter *work) {
    NLGraphNode *n = graph->nodes[node_id];
    if (nlg_is_column_ref(ref)) {
        for (int32_t i = 0; i < n->parent_count; i++) {
            // Columns keep no parent list, so writing the slot is enough.
            graph->nodes[n->parents[i]]->children[n->parent_slot[i]] = ref;
            work_counter_charge(work, 2);
        }
        n->parent_count = 0;
    } else {
        KSM_TRY(nl_graph_redirect_parents(env, graph, node_id, ref, work));
    }
    // The children are unlinked last: when ref is one of them, it already has its new parents and
    // bound columns by then.
    KSM_TRY(nl_graph_move_refs(env, graph, n, ref, work));
    for (int32_t k = 0; k < n->child_count; k++)
        nl_node_unlink_parent(graph, n, n->children[k], k, work);
    n->parent_count = 0;
    n->child_count = 0;
    return 0;
}

// The last child fills the gap, so this suits operations whose child order has no meaning. A PLUS
// or MULTIPLY left with one child starts to use its value, which must then hold the right
// constant.
void nl_graph_remove_child(NLGraph *graph, int32_t node, int32_t position, WorkCounter *work) {
    NLGraphNode *n = graph->nodes[node];
    nl_node_unlink_parent(graph, n, n->children[position], position, work);
    const int32_t last = n->child_count - 1;
    if (position != last) {
        n->children[position] = n->children[last];
        // Read after the unlink, which may have changed it. For x * x over node 7, removing slot 0
        // moves the parent entry of slot 1 to position 0; the copy here then picks up 0.
        n->child_slot[position] = n->child_slot[last];
        if (!nlg_is_column_ref(n->children[position]))
            graph->nodes[n->children[position]]->parent_slot[n->child_slot[position]] = position;
    }
    n->child_count--;
}

// Builds c * ref as a one-child MULTIPLY, the form nl_graph_split_factor takes apart again.
int nl_graph_add_scaled(Env *env, PresolveModel *pm, NLGraph *graph, double c, int32_t ref,
                        int32_t *out_id, WorkCounter *work) {
    return nl_graph_add_unary(env, pm, graph, NLG_OP_MULTIPLY, '=', -1, ref, c, 1, 0, out_id,
                              work);
}

// With changes at zero nothing happens, and a new_order is not taken over either. When one is
// given, it must list children before parents and fit into graph->order.
int nl_graph_sweep_dead(Env *, NLGraph *graph, int32_t *new_order, int32_t new_count,
                        int32_t changes, const char *, WorkCounter *work) {
    if (changes <= 0) return 0;
    if (new_order != nullptr) {
        for (int32_t i = 0; i < new_count; i++) graph->order[i] = new_order[i];
        graph->order_count = new_count;
        work_counter_charge(work, 0.5 * new_count);
    }
    // Parents come after their children: walking from the end removes a
    // node before its children are looked at.
    for (int32_t i = graph->order_count - 1; i >= 0; i--) {
        NLGraphNode *n = graph->nodes[graph->order[i]];
        work_counter_charge(work, 1);
        if (n->dead != NLG_LIVE || n->parent_count > 0 || n->ref_count > 0) continue;
        n->dead = NLG_SWEPT;
        graph->dead_count++;
        for (int32_t k = 0; k < n->child_count; k++)
            nl_node_unlink_parent(graph, n, n->children[k], k, work);
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < graph->order_count; i++) {
        const int32_t id = graph->order[i];
        NLGraphNode *n = graph->nodes[id];
        if (n->dead != NLG_LIVE) {
            // The per-op count drops as the node leaves the order, so nodes that a pass had marked
            // dead earlier are counted out here too, once.
            graph->kind_count[n->op]--;
            continue;
        }
        graph->order[kept++] = id;
    }
    graph->order_count = kept;
    return 0;
}

namespace {

// A column may be passed to f several times, so f must be harmless to repeat; setting or clearing
// a flag is.
template <typename F>
void for_each_column(const NLGraph *graph, F &&f) {
    for (int32_t i = 0; i < graph->order_count; i++) {
        const NLGraphNode *n = graph->nodes[graph->order[i]];
        for (int32_t k = 0; k < n->child_count; k++)
            if (nlg_is_column_ref(n->children[k])) f(nlg_ref_column(n->children[k]));
        for (int32_t k = 0; k < n->ref_count; k++) f(n->ref_columns[k]);
    }
}

}  // namespace

void nl_graph_mark_columns(const NLGraph *graph, uint32_t *column_flags, WorkCounter *work) {
    for_each_column(graph, [&](int32_t j) { column_flags[j] |= COLFLAG_NL; });
    work_counter_charge(work, graph->order_count);
}

// Clears the flag for the columns the graph holds now. A column that left the graph since the
// marking keeps it, so unmarking belongs before a change to the graph.
void nl_graph_unmark_columns(const NLGraph *graph, uint32_t *column_flags, WorkCounter *work) {
    for_each_column(graph, [&](int32_t j) { column_flags[j] &= ~static_cast<uint32_t>(COLFLAG_NL); });
    work_counter_charge(work, graph->order_count);
}

// Narrows the given output range by the sum of k intervals. The constant c counts just for k = 1.
// For [1, 2] + [3, 1e30] the lower end is 4 and the upper end stays infinite.
void nl_interval_sum(const PresolveModel *, double c, int32_t k, const double *lo,
                     const double *hi, double *lo_out, double *hi_out, WorkCounter *work) {
    work_counter_charge(work, k);
    if (k == 1) {
        const double l = lo[0] <= -NLG_INF ? -NLG_INF : lo[0] + c;
        const double u = hi[0] >= NLG_INF ? NLG_INF : hi[0] + c;
        intersect(l, u, lo_out, hi_out);
        return;
    }
    double l = 0.0, u = 0.0;
    bool l_inf = false, u_inf = false;
    for (int32_t i = 0; i < k; i++) {
        if (!l_inf) {
            if (lo[i] <= -NLG_INF) {
                l_inf = true;
            } else {
                const double s = l + lo[i];
                // An exact partial sum is kept as it is, so sums of small integers stay integers;
                // a rounded one moves outward to keep the true sum inside.
                l = sum_exact(l, lo[i], s) ? s : move_down(s);
            }
        }
        if (!u_inf) {
            if (hi[i] >= NLG_INF) {
                u_inf = true;
            } else {
                const double s = u + hi[i];
                u = sum_exact(u, hi[i], s) ? s : move_up(s);
            }
        }
    }
    intersect(l_inf ? -NLG_INF : l, u_inf ? NLG_INF : u, lo_out, hi_out);
}

// Narrows the output range by the product of k intervals, with c used just for k = 1. Slot k of lo
// and hi is scratch for the running product, so both arrays need k + 1 entries. An empty product
// is 1.
void nl_interval_product(const PresolveModel *, double c, int32_t k, double *lo, double *hi,
                         double *lo_out, double *hi_out, WorkCounter *work) {
    work_counter_charge(work, 2.0 * k);
    if (k == 1) {
        const double l = term_min_activity(0, c, lo, hi, NLG_INF);
        const double u = -term_min_activity(0, -c, lo, hi, NLG_INF);
        intersect(l, u, lo_out, hi_out);
        return;
    }
    if (k == 0) {
        intersect(1.0, 1.0, lo_out, hi_out);
        return;
    }
    lo[k] = lo[0];
    hi[k] = hi[0];
    for (int32_t i = 1; i < k; i++) {
        // Both ends are computed before slot k is overwritten, as each reads the old running
        // product. The maximum is the negated minimum of the negated product: [-2, 3] * [4, 5]
        // gives -10 and 15.
        const double l = bilinear_min_activity(k, i, 1.0, lo, hi, NLG_INF);
        const double u = -bilinear_min_activity(k, i, -1.0, lo, hi, NLG_INF);
        lo[k] = l <= -NLG_INF ? -NLG_INF : move_down(l);
        hi[k] = u >= NLG_INF ? NLG_INF : move_up(u);
    }
    intersect(lo[k], hi[k], lo_out, hi_out);
}

// Narrows the output range by x / y, with x in slot 0 and y in slot 1; slot 2 is overwritten, so
// the arrays need three entries.
void nl_interval_quotient(const PresolveModel *pm, double *lo, double *hi, double *lo_out,
                          double *hi_out, WorkCounter *work) {
    work_counter_charge(work, 4);
    // A denominator range that touches zero bounds nothing, so the outputs are just clipped to the
    // infinite value.
    if (lo[1] <= 0.0 && hi[1] >= 0.0) {
        if (*lo_out < -NLG_INF) *lo_out = -NLG_INF;
        if (*hi_out > NLG_INF) *hi_out = NLG_INF;
        return;
    }
    // Slot 2 holds 1/y; x / y is then the product of slots 0 and 2.
    lo[2] = hi[1] >= NLG_INF ? 0.0 : 1.0 / hi[1];
    hi[2] = lo[1] <= -NLG_INF ? 0.0 : 1.0 / lo[1];
    (void)pm;
    // Inverting swaps the ends: y in [2, 4] gives [0.25, 0.5], and with x in [1, 8] the quotient
    // lies in [0.25, 4].
    const double l = bilinear_min_activity(0, 2, 1.0, lo, hi, NLG_INF);
    const double u = -bilinear_min_activity(0, 2, -1.0, lo, hi, NLG_INF);
    intersect(l <= -NLG_INF ? -NLG_INF : move_down(l), u >= NLG_INF ? NLG_INF : move_up(u), lo_out,
              hi_out);
}
