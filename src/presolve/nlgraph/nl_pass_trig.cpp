// Sine and cosine passes: arguments of a canonical sign through
// sin(-y) = -sin(y) and cos(-y) = cos(y), so that one angle written with
// opposite signs leads to equal nodes; and a*sin^2(x) + b*cos^2(x) inside a
// sum, whose common part is a constant by sin^2 + cos^2 = 1.
#include <cmath>
#include <utility>

#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_pass_build.h"
#include "presolve/nlgraph/nl_passes_level2.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace {

// A term split into its base and factor: c*u gives (u, c), any other term
// (itself, 1).
void split_term(const NLGraph *g, int32_t term, int32_t *base, double *factor) {
    *base = term;
    *factor = 1.0;
    if (nl_pass_is_scaled(g, term)) {
        *base = g->nodes[term]->children[0];
        *factor = g->nodes[term]->value;
    }
}

// Whether the argument of a sine or cosine counts as negative.
bool argument_negative(const NLGraph *g, int32_t c, WorkCounter *work) {
    // C must be a node, since it indexes the node array directly; the caller turns column
    // references away first.
    const NLGraphNode *n = g->nodes[c];
    if (n->op == NLG_OP_MULTIPLY && n->child_count == 1) return n->value < 0;
    if (n->op != NLG_OP_PLUS) return false;
    // With one child the value is the added constant, so x - 2 counts as negative whatever the
    // sign of x's own factor.
    if (n->child_count == 1) return n->value < 0;
    // The leading term: the one whose base is the smallest reference
    // (columns first), the first among equal bases.
    int32_t best = 0, best_base = 0;
    double best_factor = 1.0;
    for (int32_t k = 0; k < n->child_count; k++) {
        int32_t b = 0;
        double f = 1.0;
        split_term(g, n->children[k], &b, &f);
        // The strict comparison keeps the first of equal bases. Bases 7, 4, 4 with factors 1, -2,
        // 3 pick -2, so the sum counts as negative. Flipping every sign keeps the bases and turns
        // the pick into 2, so of two opposite sums with a nonzero leading factor exactly one is
        // negative.
        if (k == 0 || b < best_base) {
            best = k;
            best_base = b;
            best_factor = f;
        }
    }
    (void)best;
    work_counter_charge(work, n->child_count);
    return best_factor < 0;
}

// Gives the sine or cosine N the argument -1*C when C counts as negative. A cosine is then
// finished, while a sine also gets a factor -1 on top. A return of 0 covers both a rewrite and no
// change; only *count tells them apart.
int standardize(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, NLPassOrder *o,
                int32_t *count, WorkCounter *work) {
    const int32_t c = n->children[0];
    if (nlg_is_column_ref(c) || !argument_negative(g, c, work)) return 0;
    // Dropped only once a rewrite is certain, so a node left as it is costs no tables.
    nl_graph_drop_tables(env, g);
    int32_t neg = -1;
    // The swap that follows relies on this call adding one entry right behind N's: N, neg becomes
    // neg, N, which keeps children before parents.
    KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, c, -1.0, &neg, work));
    // N's order entry comes after the new argument.
    std::swap(o->ids[o->count - 1], o->ids[o->count - 2]);
    // N leaves the parent list of C before its child slot is overwritten; C stays in use below the
    // new node.
    nl_node_unlink_parent(g, n, c, 0, work);
    KSM_TRY(nl_node_set_child(env, g, n->id, neg, 0));
    (*count)++;
    // Cosine is even, so N keeps its value, its bounds and its parents.
    if (n->op == NLG_OP_COS) return 0;
    // sin(-C) = -sin(C): N now holds the negated value, so its bounds mirror
    // and -1*N takes N's place with the old ones.
    const double lb = n->lb, ub = n->ub;
    // Bounds [0.2, 0.9] become [-0.9, -0.2]; the saved copies are needed again for the outer node.
    n->lb = -ub;
    n->ub = -lb;
    int32_t outer = -1;
    KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, n->id, -1.0, &outer, work));
    // N now yields sin(-C), so whatever used N has to move to -1*N to see the old value sin(C).
    KSM_TRY(nl_graph_redirect_parents(env, g, n->id, outer, work));
    KSM_TRY(nl_graph_move_refs(env, g, n, outer, work));
    g->nodes[outer]->lb = lb;
    g->nodes[outer]->ub = ub;
    return 0;
}

// One matching child of the sum: its position among the children, the argument of its sine or
// cosine, and its coefficient. The position lets the rebuild replace just that child.
struct SquareTerm {
    int32_t pos;
    int32_t arg;
    double factor;
};

// The trigonometric square a term holds: c*s^2 or c*(s*s) with s a sine or
// cosine; 0 for none.
int32_t square_of(const NLGraph *g, int32_t term, double *factor, int32_t *arg) {
    int32_t u = 0;
    // The factor is written even when no square is found; the argument only on a match.
    split_term(g, term, &u, factor);
    const NLGraphNode *un = nl_pass_node(g, u);
    if (un == nullptr) return 0;
    int32_t s = -1;
    // A product counts as a square only when both children are the same reference, so two separate
    // nodes for one sine do not match.
    if (un->op == NLG_OP_MULTIPLY && un->child_count == 2 && un->children[0] == un->children[1])
        s = un->children[0];
    else if (un->op == NLG_OP_POW && un->child_count == 1 && std::fabs(un->value - 2.0) < 1e-10)
        s = un->children[0];
    const NLGraphNode *sn = s == -1 ? nullptr : nl_pass_node(g, s);
    if (sn == nullptr || sn->child_count != 1) return 0;
    if (sn->op != NLG_OP_SIN && sn->op != NLG_OP_COS) return 0;
    *arg = sn->children[0];
    return sn->op;
}

// Rewrites at most one pair per call, as a*sin^2 + b*cos^2 = m + ra*sin^2 + rb*cos^2. The three
// scratch arrays need room for as many entries as N has children.
int find_pair(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, SquareTerm *sines,
              SquareTerm *cosines, int32_t *terms, NLPassOrder *o, int32_t *count,
              WorkCounter *work) {
    const int32_t k = n->child_count;
    int32_t ns = 0, nc = 0;
    work_counter_charge(work, 2.0 * k);
    for (int32_t t = 0; t < k; t++) {
        double f = 1.0;
        int32_t arg = 0;
        const int32_t kind = square_of(g, n->children[t], &f, &arg);
        if (kind == NLG_OP_SIN) sines[ns++] = {t, arg, f};
        if (kind == NLG_OP_COS) cosines[nc++] = {t, arg, f};
    }
    // The pair search is quadratic, so 40 sines with 25 cosines are already skipped. The product
    // is taken in double, where it cannot overflow an int32_t.
    if (ns == 0 || static_cast<double>(ns) * nc >= 1000) return 0;
    const SquareTerm *sp = nullptr, *cp = nullptr;
    for (int32_t i = 0; i < ns && sp == nullptr; i++) {
        for (int32_t j = 0; j < nc; j++) {
            work_counter_charge(work, 1);
            // Arguments match by reference only, which is why opposite signs of one angle should
            // be unified beforehand.
            if (sines[i].arg != cosines[j].arg) continue;
            if (std::fabs(sines[i].factor) <= 1e-13 || std::fabs(cosines[j].factor) <= 1e-13)
                continue;
            sp = &sines[i];
            cp = &cosines[j];
            break;
        }
    }
    if (sp == nullptr) return 0;
    const double a = sp->factor, b = cp->factor;
    double m = 0.0, ra = 0.0, rb = 0.0;
    // In each case at least one remainder is 0, so the sum loses a term. With equal signs m is the
    // factor nearer to 0: 3 and 5 give 3 + 2*cos^2, -3 and -5 give -3 - 2*cos^2. With mixed signs
    // m is the positive one: 3 and -2 give 3 - 5*cos^2.
    if (a > 0 && b > 0) {
        m = std::fmin(a, b);
        ra = a - m, rb = b - m;
    } else if (a < 0 && b < 0) {
        m = std::fmax(a, b);
        ra = a - m, rb = b - m;
    } else if (a > 0) {
        m = a;
        ra = 0.0, rb = b - a;
    } else {
        m = b;
        ra = a - b, rb = 0.0;
    }
    nl_graph_drop_tables(env, g);
    int32_t left = 0;
    for (int32_t t = 0; t < k; t++) {
        const int32_t term = g->nodes[n->id]->children[t];
        if (t != sp->pos && t != cp->pos) {
            terms[left++] = term;
            continue;
        }
        const double r = t == sp->pos ? ra : rb;
        if (std::fabs(r) <= 1e-13) continue;
        int32_t sq = term;
        double f = 1.0;
        // The old coefficient is stripped first, because r replaces it: 5*cos^2 with remainder 2
        // becomes 2*cos^2, not 10*cos^2.
        split_term(g, term, &sq, &f);
        int32_t scaled = -1;
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, sq, r, &scaled, work));
        terms[left++] = scaled;
    }
    int32_t out = -1;
    // Nothing is left when the sum was just the pair with equal factors. The constant is then
    // built as arg^0, times m unless m is 1.
    if (left == 0) {
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_POW, sp->arg, 0.0, &out, work));
        if (std::fabs(m - 1.0) > 1e-10)
            KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, out, m, &out, work));
    } else {
        // A single remaining term needs no n-ary sum: sin^2(x) + cos^2(x) + y becomes y + 1
        // directly.
        int32_t inner = terms[0];
        if (left > 1) KSM_TRY(nl_pass_nary(env, g, o, NLG_OP_PLUS, terms, left, &inner, work));
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_PLUS, inner, m, &out, work));
    }
    KSM_TRY(nl_graph_replace_node(env, g, g->nodes[n->id], out, work));
    (*count)++;
    return 0;
}

}  // namespace

int nl_presolve_standardize_sincos(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr || g->kind_count[NLG_OP_SIN] + g->kind_count[NLG_OP_COS] == 0) return 0;
    // Room for two new nodes per sine or cosine: the negated argument and, for a sine, the outer
    // factor.
    const double cap =
        g->order_count + 2.0 * (g->kind_count[NLG_OP_SIN] + g->kind_count[NLG_OP_COS]);
    return nl_pass_walk(env, g, cap, true, 1, "COS/SIN standardized", total, work,
                        [&](NLGraphNode *n, NLPassOrder *o, int32_t *count) -> int {
                            if (n->child_count != 1) return 0;
                            if (n->op != NLG_OP_SIN && n->op != NLG_OP_COS) return 0;
                            return standardize(env, pm, g, n, o, count, work);
                        });
}

int nl_presolve_find_sin2cos2(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr) return 0;
    const int32_t *kcnt = g->kind_count;
    if (kcnt[NLG_OP_SIN] == 0 || kcnt[NLG_OP_COS] == 0 || kcnt[NLG_OP_PLUS] == 0 ||
        kcnt[NLG_OP_MULTIPLY] + kcnt[NLG_OP_POW] == 0)
        return 0;
    // The scratch arrays are sized once for the widest sum. A rewrite drops at least one term, so
    // the sums it builds fit as well.
    int32_t widest = 1;
    for (int32_t i = 0; i < g->order_count; i++) {
        const NLGraphNode *n = g->nodes[g->order[i]];
        if (n->op == NLG_OP_PLUS && n->child_count > widest) widest = n->child_count;
    }
    work_counter_charge(work, g->order_count);
    // Too wide a sum makes the pass give up quietly with 0 instead of an error.
    if (exceeds_count_limit(3.0 * widest)) return 0;
    SquareTerm *sines = env_calloc_n<SquareTerm>(env, widest);
    SquareTerm *cosines = env_calloc_n<SquareTerm>(env, widest);
    int32_t *terms = env_calloc_n<int32_t>(env, widest);
    int rc = 0;
    if (sines == nullptr || cosines == nullptr || terms == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    // Four entries per sum cover a rewrite, which asks for at most three nodes: a rescaled square,
    // the n-ary sum and the added constant.
    KSM_TRY_GOTO(nl_pass_walk(
        env, g, g->order_count + 4.0 * kcnt[NLG_OP_PLUS], true, 1, "sin^2 + cos^2 found", total,
        work, [&](NLGraphNode *n, NLPassOrder *o, int32_t *count) -> int {
            // A one-child sum is a term plus a constant and cannot hold a pair.
            if (n->op != NLG_OP_PLUS || n->child_count < 2) return 0;
            return find_pair(env, pm, g, n, sines, cosines, terms, o, count, work);
        }));
// Success also falls through here, with rc still 0.
cleanup:
    env_free(env, terms);
    env_free(env, cosines);
    env_free(env, sines);
    return rc;
}
