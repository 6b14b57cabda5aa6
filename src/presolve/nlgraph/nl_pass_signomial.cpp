// Rewrites of products of powers: a power of a base multiplied into a
// univariate polynomial in the same base (x^2*(3x^2 + x + 5) becomes
// 3x^4 + x^3 + 5x^2), and a product of powers with non-integral exponents
// of positive bases turned into one exponential (x^0.5*y^1.5 becomes
// e^(0.5 log x + 1.5 log y)).
#include <cmath>

#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_pass_build.h"
#include "presolve/nlgraph/nl_passes_level2.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace {

struct PolyTerm {
    double factor;
    double exponent;
};

// Factor, base and exponent of a polynomial term: c*u gives c; a power
// y^p gives (y, p), with a scaled y = d*z folded into the factor (d^p)
// when p is integral, or positive with d > 0 ((d*z)^p is no d^p * z^p for
// a negative d and a non-integral p: d^p has no value); any other u is
// (u, 1).
void split_poly_term(const NLGraph *g, int32_t t, double *factor, int32_t *base, double *exponent) {
    *factor = 1.0;
    int32_t u = t;
    if (nl_pass_is_scaled(g, t)) {
        *factor = g->nodes[t]->value;
        u = g->nodes[t]->children[0];
    }
    if (!nl_pass_is_pow(g, u)) {
        *base = u;
        *exponent = 1.0;
        return;
    }
    double p = g->nodes[u]->value;
    int32_t y = g->nodes[u]->children[0];
    const bool integral = nl_pass_integral(p);
    if (nl_pass_is_scaled(g, y) && (integral || (p > 0 && g->nodes[y]->value > 0))) {
        if (integral) p = std::floor(p + 0.5);
        *factor *= std::pow(g->nodes[y]->value, p);
        y = g->nodes[y]->children[0];
    }
    *base = y;
    *exponent = p;
}

// The terms of sum s: (k, 0) then T's terms for k + T, the children of an
// n-ary sum.  *terms_of is the node whose children are the terms (or -1 for
// one term, given in *single).
void sum_terms(const NLGraph *g, int32_t s, double *k, bool *has_k, const int32_t **terms,
               int32_t *n) {
    const NLGraphNode *sn = g->nodes[s];
    *has_k = false;
    *k = 0.0;
    if (sn->child_count == 1) {
        *has_k = true;
        *k = sn->value;
        const int32_t t = sn->children[0];
        const NLGraphNode *tn = nl_pass_node(g, t);
        if (tn != nullptr && tn->op == NLG_OP_PLUS && tn->child_count >= 2) {
            *terms = tn->children;
            *n = tn->child_count;
        } else {
            *terms = sn->children;
            *n = 1;
        }
        return;
    }
    *terms = sn->children;
    *n = sn->child_count;
}

// The base of the only term of k + T: the column, the base of u for c*u, y
// for y^p (a scaled y not folded), T otherwise.
int32_t single_term_base(const NLGraph *g, int32_t t) {
    if (nlg_is_column_ref(t)) return t;
    if (nl_pass_is_scaled(g, t)) {
        double f = 0.0, e = 0.0;
        int32_t b = 0;
        split_poly_term(g, g->nodes[t]->children[0], &f, &b, &e);
        return b;
    }
    if (nl_pass_is_pow(g, t)) return g->nodes[t]->children[0];
    return t;
}

// Whether sum s is a polynomial in one base, and that base.  Every
// collected term must have the base the expansion uses, so that a term
// whose split folds a scaled base (k + (d*z)^p) is not taken.
bool poly_base(const NLGraph *g, int32_t s, int32_t *base, WorkCounter *work) {
    if (!nl_pass_is(g, s, NLG_OP_PLUS)) return false;
    double k = 0.0;
    bool has_k = false;
    const int32_t *terms = nullptr;
    int32_t n = 0;
    sum_terms(g, s, &k, &has_k, &terms, &n);
    work_counter_charge(work, n);
    int32_t b = -1;
    if (has_k && n == 1) b = single_term_base(g, terms[0]);
    for (int32_t i = 0; i < n; i++) {
        double f = 0.0, e = 0.0;
        int32_t bi = 0;
        split_poly_term(g, terms[i], &f, &bi, &e);
        if (i == 0 && !(has_k && n == 1)) b = bi;
        if (bi != b) return false;
    }
    *base = b;
    return true;
}

// The expanded sum: b^(e + o) scaled by c for each pair.
int build_poly_sum(Env *env, PresolveModel *pm, NLGraph *g, NLPassOrder *o, int32_t b,
                   int32_t shift, const PolyTerm *pairs, int32_t n, int32_t *terms, int32_t *out,
                   WorkCounter *work) {
    for (int32_t i = 0; i < n; i++) {
        const double e = pairs[i].exponent + shift, c = pairs[i].factor;
        int32_t t = b;
        const bool one = std::fabs(e - 1.0) <= 1e-10;
        if (!one) KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_POW, b, e, &t, work));
        if (std::fabs(c - 1.0) > 1e-10 || one)
            KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, t, c, &t, work));
        terms[i] = t;
    }
    if (n == 1) {
        *out = terms[0];
        return 0;
    }
    return nl_pass_nary(env, g, o, NLG_OP_PLUS, terms, n, out, work);
}

struct ExpandScratch {
    PolyTerm *pairs;
    int32_t *terms;
};

int expand_product(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *p, ExpandScratch *s,
                   NLPassOrder *o, int32_t *count, WorkCounter *work) {
    const int32_t k = p->child_count;
    work_counter_charge(work, k);
    // The first polynomial child whose base is the base of a factor.
    int32_t poly_slot = -1, factor_slot = -1, base = -1;
    for (int32_t i = 0; i < k && poly_slot < 0; i++) {
        int32_t b = 0;
        if (!poly_base(g, p->children[i], &b, work)) continue;
        for (int32_t j = 0; j < k; j++) {
            int32_t other = 0;
            if (j == i || poly_base(g, p->children[j], &other, work)) continue;
            int32_t fb = p->children[j];
            double fe = 1.0;
            if (nl_pass_is_pow(g, fb)) {
                fe = g->nodes[fb]->value;
                fb = g->nodes[fb]->children[0];
            }
            if (fb != b) continue;
            // The first factor of the base decides.  The expansion shifts
            // every exponent by an integer, so a factor with a non-integral
            // exponent does not match.
            if (nl_pass_integral(fe)) {
                poly_slot = i;
                factor_slot = j;
                base = b;
                s->pairs[0].exponent = std::floor(fe + 0.5);
            }
            break;
        }
    }
    if (poly_slot < 0) return 0;
    const int32_t shift = static_cast<int32_t>(s->pairs[0].exponent);
    nl_graph_drop_tables(env, g);
    double kc = 0.0;
    bool has_k = false;
    const int32_t *terms = nullptr;
    int32_t n = 0;
    sum_terms(g, p->children[poly_slot], &kc, &has_k, &terms, &n);
    int32_t m = 0;
    if (has_k) s->pairs[m++] = {kc, 0.0};
    for (int32_t i = 0; i < n; i++) {
        int32_t b = 0;
        split_poly_term(g, terms[i], &s->pairs[m].factor, &b, &s->pairs[m].exponent);
        m++;
    }
    int32_t sum = -1;
    KSM_TRY(build_poly_sum(env, pm, g, o, base, shift, s->pairs, m, s->terms, &sum, work));
    nl_node_unlink_parent(g, p, p->children[poly_slot], poly_slot, work);
    KSM_TRY(nl_node_set_child(env, g, p->id, sum, poly_slot));
    nl_graph_remove_child(g, p->id, factor_slot, work);
    if (p->child_count == 1) p->value = 1.0;
    (*count)++;
    return 0;
}

// Widest child list of the order's sums and products.
int32_t widest_list(const NLGraph *g, int32_t op, WorkCounter *work) {
    int32_t widest = 1;
    for (int32_t i = 0; i < g->order_count; i++) {
        const NLGraphNode *n = g->nodes[g->order[i]];
        if (n->op == op && n->child_count > widest) widest = n->child_count;
    }
    work_counter_charge(work, g->order_count);
    return widest;
}

int signomial_product(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *p, int32_t *slots,
                      int32_t *terms, NLPassOrder *o, int32_t *count, WorkCounter *work) {
    const int32_t k = p->child_count;
    int32_t n = 0;
    work_counter_charge(work, k);
    for (int32_t i = 0; i < k; i++) {
        const int32_t c = p->children[i];
        if (!nl_pass_is_pow(g, c) || nl_pass_integral(g->nodes[c]->value)) continue;
        if (nl_graph_ref_lb(pm, g, g->nodes[c]->children[0]) < 1e-10) continue;
        slots[n++] = i;
    }
    if (n < 2) return 0;
    nl_graph_drop_tables(env, g);
    for (int32_t i = 0; i < n; i++) {
        const NLGraphNode *pw = g->nodes[p->children[slots[i]]];
        int32_t lg = -1;
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_LOG, pw->children[0], 0.0, &lg, work));
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, lg, pw->value, &terms[i], work));
    }
    int32_t sum = -1, ex = -1;
    KSM_TRY(nl_pass_nary(env, g, o, NLG_OP_PLUS, terms, n, &sum, work));
    KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_EXP, sum, 0.0, &ex, work));
    (*count)++;
    if (n == k) return nl_graph_replace_node(env, g, p, ex, work);
    for (int32_t i = n - 1; i >= 1; i--) nl_graph_remove_child(g, p->id, slots[i], work);
    nl_node_unlink_parent(g, p, p->children[slots[0]], slots[0], work);
    return nl_node_set_child(env, g, p->id, ex, slots[0]);
}

}  // namespace

int nl_presolve_expand_poly(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr || g->kind_count[NLG_OP_PLUS] == 0 || g->kind_count[NLG_OP_MULTIPLY] == 0)
        return 0;
    const int32_t wide_sum = widest_list(g, NLG_OP_PLUS, work);
    const int32_t wide_prod = widest_list(g, NLG_OP_MULTIPLY, work);
    if (wide_prod < 2) return 0;
    const double guard = std::fmax(
        2.0 * (g->kind_count[NLG_OP_PLUS] + g->kind_count[NLG_OP_MULTIPLY]) + g->node_count,
        std::fmax(wide_sum, wide_prod) + 1.0);
    if (exceeds_count_limit(guard)) return 0;
    const int32_t width = wide_sum + 2;
    ExpandScratch s{env_calloc_n<PolyTerm>(env, width), env_calloc_n<int32_t>(env, width)};
    int rc = 0;
    if (s.pairs == nullptr || s.terms == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    // A product follows the nodes made for it.
    KSM_TRY_GOTO(nl_pass_walk(env, g, guard, false, 1, "Poly expanded", total, work,
                              [&](NLGraphNode *n, NLPassOrder *o, int32_t *count) -> int {
                                  if (n->op != NLG_OP_MULTIPLY || n->child_count < 2) return 0;
                                  return expand_product(env, pm, g, n, &s, o, count, work);
                              }));
cleanup:
    env_free(env, s.terms);
    env_free(env, s.pairs);
    return rc;
}

int nl_presolve_signomials(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr || g->kind_count[NLG_OP_MULTIPLY] == 0 || g->kind_count[NLG_OP_POW] < 2)
        return 0;
    const int32_t widest = widest_list(g, NLG_OP_MULTIPLY, work);
    int32_t *slots = env_calloc_n<int32_t>(env, widest);
    int32_t *terms = env_calloc_n<int32_t>(env, widest);
    int rc = 0;
    if (slots == nullptr || terms == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSM_TRY_GOTO(nl_pass_walk(env, g, g->order_count + 3.0 * g->kind_count[NLG_OP_POW], false, 1,
                              "Signomials reformulated", total, work,
                              [&](NLGraphNode *n, NLPassOrder *o, int32_t *count) -> int {
                                  if (n->op != NLG_OP_MULTIPLY || n->child_count < 2) return 0;
                                  return signomial_product(env, pm, g, n, slots, terms, o, count,
                                                           work);
                              }));
cleanup:
    env_free(env, terms);
    env_free(env, slots);
    return rc;
}
