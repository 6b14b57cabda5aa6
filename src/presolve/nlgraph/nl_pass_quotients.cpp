// Quotients of sums and quotients pulled outward: the part of a
// numerator that is a multiple of the denominator is split off, and
// products, scaled terms and powers of quotients become one quotient.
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

// State shared by all visits of one walk over the graph. The five arrays grow together under the
// single capacity, and each visit overwrites them from slot 0, so nothing in them may be expected
// to survive into the next visit. The order list, in contrast, collects new nodes across the whole
// walk.
struct QuotWork {
    Env *env;
    PresolveModel *pm;
    NLGraph *g;
    WorkCounter *work;
    NLOrderList order;
    int32_t *refs;
    double *vals;
    int32_t *refs2;
    // Bounds of the denominators: slot k of lo and hi belongs to refs2[k].
    double *lo;
    double *hi;
    int64_t capacity;
};

// Makes room for n entries in every array; the arrays never shrink. An array pointer may change
// here, so call this before filling them.
int reserve(QuotWork *w, int64_t n) {
    n += 4;  // the interval product uses slots after the factors
    if (n <= w->capacity) return 0;
    int64_t cap = 0;
    KSM_TRY(nlp_grown_capacity(w->capacity, n, &cap));
    KSM_TRY(env_array_resize(w->env, w->refs, cap));
    KSM_TRY(env_array_resize(w->env, w->vals, cap));
    KSM_TRY(env_array_resize(w->env, w->refs2, cap));
    KSM_TRY(env_array_resize(w->env, w->lo, cap));
    KSM_TRY(env_array_resize(w->env, w->hi, cap));
    // Set only after all five resizes succeed: after a failure the old, smaller value still holds
    // for each array.
    w->capacity = cap;
    return 0;
}

void quot_work_free(QuotWork *w) {
    nl_order_list_free(w->env, &w->order);
    void *arrays[] = {w->refs, w->vals, w->refs2, w->lo, w->hi};
    for (void *a : arrays) env_free(w->env, a);
}

int push(QuotWork *w, int32_t id) { return nl_order_list_push(w->env, &w->order, id); }

// Replaces the node by r (a new node), which takes its bounds.
int replace(QuotWork *w, int32_t id, int32_t r, int32_t *count) {
    KSM_TRY(nl_graph_replace_node(w->env, w->g, w->g->nodes[id], r, w->work));
    (*count)++;
    return 0;
}

// Splits the multiple of the denominator off the numerator. The numerator is peeled into a*n2 + k
// and the denominator into b*d1, then d1 is looked for either as n2 itself or as a term of the sum
// n2. The node must be a quotient, since both children are read unchecked.
int divide_sum_node(QuotWork *w, int32_t id, int32_t *count) {
    NLGraph *g = w->g;
    Env *env = w->env;
    const NLGraphNode *dn = g->nodes[id];
    const int32_t n = dn->children[0], d = dn->children[1];
    double k = 0.0, a = 1.0, b = 1.0;
    int32_t n1 = n, n2, d1 = d;
    if (const NLGraphNode *s = nlp_shift(g, n)) {
        k = s->value;
        n1 = s->children[0];
    }
    // Without a factor on the numerator, n2 stays the unshifted numerator and a stays 1.
    n2 = n1;
    if (const NLGraphNode *s = nlp_scaled(g, n1)) {
        a = s->value;
        n2 = s->children[0];
    }
    if (const NLGraphNode *s = nlp_scaled(g, d)) {
        b = s->value;
        d1 = s->children[0];
    }
    work_counter_charge(w->work, 4);
    // For (3*x + 6)/(2*x), k = 6, a = 3 and b = 2 give 6*(2*x)^-1 + 1.5; at x = 1 both forms are
    // 4.5. The power is built on d, which still contains b, so k is not divided by b.
    if (k != 0.0 && n2 == d1) {
        // (a*x + k)/(b*x) is k*(b*x)^-1 + a/b.
        nl_graph_drop_tables(env, g);
        int32_t inv = -1, scaled = -1, r = -1;
        KSM_TRY(nlp_add_one(env, w->pm, g, NLG_OP_POW, d, -1.0, &inv, w->work));
        KSM_TRY(push(w, inv));
        KSM_TRY(nl_graph_add_scaled(env, w->pm, g, k, inv, &scaled, w->work));
        KSM_TRY(push(w, scaled));
        KSM_TRY(nlp_add_one(env, w->pm, g, NLG_OP_PLUS, scaled, a / b, &r, w->work));
        KSM_TRY(push(w, r));
        return replace(w, id, r, count);
    }
    const NLGraphNode *sum = nlp_nary(g, n2, NLG_OP_PLUS);
    // A factor in front of the whole sum would have to be multiplied into every term, so only an
    // unscaled sum goes on.
    if (sum == nullptr || a != 1.0) return 0;
    KSM_TRY(reserve(w, sum->child_count));
    int32_t kept = 0;
    bool found = false;
    double cx = 0.0;
    for (int32_t t = 0; t < sum->child_count; t++) {
        int32_t u = sum->children[t];
        double c = 1.0;
        if (const NLGraphNode *s = nlp_scaled(g, u)) {
            c = s->value;
            u = s->children[0];
        }
        // Only the first term in x is taken out. A further one stays in the rest with its own
        // coefficient, which keeps the value right.
        if (!found && u == d1) {
            found = true;
            cx = c;
            continue;
        }
        w->refs[kept] = u;
        w->vals[kept] = c;
        kept++;
    }
    work_counter_charge(w->work, sum->child_count);
    // With no other term left there is no rest to divide, and the node stays as it is.
    if (!found || kept == 0) return 0;
    // (c*x + rest + k)/(b*x) is (rest + k)/(b*x) + c/b.
    nl_graph_drop_tables(env, g);
    int32_t rest = -1, q = -1, r = -1;
    // For (4*x + y + 5)/(2*x) the rest is y + 5, cx is 4 and b is 2, so the result is (y +
    // 5)/(2*x) + 2. The builder receives the order list itself, hence no push of rest here.
    KSM_TRY(nl_graph_build_scaled_sum(env, w->pm, g, kept, w->refs, w->vals, k, &w->order, &rest,
                                      w->work));
    KSM_TRY(nlp_add_binary(env, g, NLG_OP_DIVIDE, rest, d, &q, w->work));
    KSM_TRY(push(w, q));
    KSM_TRY(nlp_add_one(env, w->pm, g, NLG_OP_PLUS, q, cx / b, &r, w->work));
    KSM_TRY(push(w, r));
    return replace(w, id, r, count);
}

// Common driver of both passes: it sets up the work state, hands each visited id to the callback
// and frees the state.
int run(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work, const char *label,
        int (*visit)(QuotWork *, int32_t, int32_t *)) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr) return 0;
    if (exceeds_count_limit(3.0 * g->order_count + g->node_count)) return 0;
    // The initialisers are positional and must follow the field order of QuotWork.
    QuotWork w{env, pm, g, work, NLOrderList{}, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
    // The result is held in rc rather than returned at once, so that the arrays and the order list
    // are freed on failure too.
    const int rc = nlp_walk(env, g, &w.order, label, total, work,
                            [&](int32_t id, int32_t *count) { return visit(&w, id, count); });
    quot_work_free(&w);
    return rc;
}

int divide_sum_visit(QuotWork *w, int32_t id, int32_t *count) {
    if (nlp_quotient(w->g, id) == nullptr) return 0;
    return divide_sum_node(w, id, count);
}

// Moves a division from below a product, a scaled term or a power to the top. Children are copied
// into locals or the work arrays before new nodes are made.
int pullout_visit(QuotWork *w, int32_t id, int32_t *count) {
    NLGraph *g = w->g;
    Env *env = w->env;
    const NLGraphNode *n = g->nodes[id];
    if (n->op == NLG_OP_MULTIPLY && n->child_count >= 2) {
        const int32_t m = n->child_count;
        KSM_TRY(reserve(w, m));
        int32_t dens = 0;
        for (int32_t k = 0; k < m; k++) {
            const int32_t c = n->children[k];
            const NLGraphNode *q = nlp_quotient(g, c);
            // A quotient contributes its numerator in its own position and its denominator to
            // refs2. For (a/b)*v*(c/e), refs is a, v, c and refs2 is b, e.
            w->refs[k] = q != nullptr ? q->children[0] : c;
            if (q != nullptr) w->refs2[dens++] = q->children[1];
        }
        work_counter_charge(w->work, 2.0 * m);
        if (dens == 0) return 0;
        // A single denominator is reused as it stands, so only a newly formed product of several
        // has its range tested.
        if (dens > 1) {
            for (int32_t k = 0; k < dens; k++) {
                w->lo[k] = nl_graph_ref_lb(w->pm, g, w->refs2[k]);
                w->hi[k] = nl_graph_ref_ub(w->pm, g, w->refs2[k]);
            }
            double lo = -1e30, hi = 1e30;
            nl_interval_product(w->pm, 1.0, dens, w->lo, w->hi, &lo, &hi, w->work);
            // The node is left alone if the joint denominator would lie wholly beyond 1e6 in
            // magnitude. Two factors in [2000, 5000] give [4e6, 2.5e7] and are refused; with [1,
            // 5000] for both, the lower end is 1 and the rewrite goes on.
            if (lo > 1e6 || hi < -1e6) return 0;
        }
        // (a/b)*(c/e)*v is (a*c*v)/(b*e).
        nl_graph_drop_tables(env, g);
        int32_t p = -1, qd = w->refs2[0], r = -1;
        KSM_TRY(nlp_add_nary(env, g, NLG_OP_MULTIPLY, w->refs, m, &p, w->work));
        KSM_TRY(push(w, p));
        if (dens > 1) {
            KSM_TRY(nlp_add_nary(env, g, NLG_OP_MULTIPLY, w->refs2, dens, &qd, w->work));
            KSM_TRY(push(w, qd));
        }
        KSM_TRY(nlp_add_binary(env, g, NLG_OP_DIVIDE, p, qd, &r, w->work));
        KSM_TRY(push(w, r));
        return replace(w, id, r, count);
    }
    if (n->op == NLG_OP_MULTIPLY && n->child_count == 1) {
        const NLGraphNode *q = nlp_quotient(g, n->children[0]);
        if (q == nullptr) return 0;
        // c*(a/b) is (c*a)/b.
        const int32_t a = q->children[0], b = q->children[1];
        nl_graph_drop_tables(env, g);
        int32_t ca = -1, r = -1;
        KSM_TRY(nl_graph_add_scaled(env, w->pm, g, n->value, a, &ca, w->work));
        KSM_TRY(push(w, ca));
        KSM_TRY(nlp_add_binary(env, g, NLG_OP_DIVIDE, ca, b, &r, w->work));
        KSM_TRY(push(w, r));
        return replace(w, id, r, count);
    }
    if (n->op == NLG_OP_POW && n->child_count == 1) {
        const NLGraphNode *q = nlp_quotient(g, n->children[0]);
        if (q == nullptr) return 0;
        // An integral p needs no sign test: (a/b)^3 with a = -2 and b = 4 is -0.125, and so is
        // -8/64.
        const double p = n->value;
        const int32_t a = q->children[0], b = q->children[1];
        // A fractional power of a/b splits into a^p / b^p only where both
        // powers exist: a >= 0 and b > 0.  (A positive quotient of two
        // negative parts would otherwise lose its domain.)
        if (!nlp_integral(p) &&
            !(nl_graph_ref_lb(w->pm, g, a) >= 0.0 && nl_graph_ref_lb(w->pm, g, b) > 0.0))
            return 0;
        nl_graph_drop_tables(env, g);
        int32_t ap = -1, bp = -1, r = -1;
        KSM_TRY(nlp_add_one(env, w->pm, g, NLG_OP_POW, a, p, &ap, w->work));
        KSM_TRY(push(w, ap));
        KSM_TRY(nlp_add_one(env, w->pm, g, NLG_OP_POW, b, p, &bp, w->work));
        KSM_TRY(push(w, bp));
        KSM_TRY(nlp_add_binary(env, g, NLG_OP_DIVIDE, ap, bp, &r, w->work));
        KSM_TRY(push(w, r));
        return replace(w, id, r, count);
    }
    return 0;
}

}  // namespace

int nl_presolve_divide_sum(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    return run(env, pm, total, work, "DIVIDE simplified (sum)", divide_sum_visit);
}

int nl_presolve_pullout_divide(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    return run(env, pm, total, work, "DIVIDE pulled out", pullout_visit);
}
