// Coefficient adjustment: a function node between an outer constant (a
// factor c*f or a shift l + f) and an inner one (m*x or x + m) can carry
// the constant on either side; it is moved to the side where it has fewer
// decimal orders of magnitude, so that what follows sees coefficients
// close to 1.  The preparation pass first moves the factor of a scaled
// product next to a power inside the product.
#include <algorithm>
#include <cmath>
#include <utility>

#include "model/genconstr_store.h"
#include "model/univariate.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_pass_build.h"
#include "presolve/nlgraph/nl_passes_level2.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace {

// Decimal digits a constant costs: 10 for 0.1 < |x| < 10, one less per
// order of magnitude, 9 for 0, -5 past 1e10 or below 1e-10.
int digit_score(double x) {
    if (x == 0.0) return 9;
    const double a = std::fabs(x);
    if (!std::isfinite(a) || a > 1e10 || a < 1e-10) return -5;
    return static_cast<int>(10 - std::floor(std::fabs(std::log10(a))));
}

double fn_value(double x, int32_t type, double a) {
    return univariate_value(x, type, a, 0, nullptr);
}

bool is_power_kind(int32_t op) { return op == NLG_OP_POW || op == NLG_OP_SIGNPOW; }
bool is_exp_kind(int32_t op) { return op == NLG_OP_EXP || op == NLG_OP_EXPA; }
bool is_log_kind(int32_t op) { return op == NLG_OP_LOG || op == NLG_OP_LOGA; }

// A one-child node not appended anywhere yet.
int make_unary(Env *env, PresolveModel *pm, NLGraph *g, int32_t op, int32_t child, double value,
               int32_t *out, WorkCounter *work) {
    return nl_graph_add_unary(env, pm, g, op, '=', -1, child, value, nl_pass_param_kind(op) ? 1 : 0,
                              0, out, work);
}

// The pattern (outer constant l over function node F over inner constant m
// over argument x) at node N; false when N holds none.
struct CoefPattern {
    int32_t f;
    int32_t inner;  // the inner node, -1 when the argument is F's child
    int32_t x;
    double l;
    double m;
    bool has_outer;
};

bool read_inner(const NLGraph *g, const NLGraphNode *f, bool factor, CoefPattern *p) {
    const int32_t a = f->children[0];
    if (factor ? nl_pass_is_scaled(g, a) : nl_pass_is_shift(g, a)) {
        p->inner = a;
        p->x = g->nodes[a]->children[0];
        p->m = g->nodes[a]->value;
        return true;
    }
    p->inner = -1;
    p->x = a;
    p->m = factor ? 1.0 : 0.0;
    return false;
}

bool read_pattern(const NLGraph *g, const NLGraphNode *n, CoefPattern *p) {
    if (n->child_count != 1 || nlg_is_column_ref(n->children[0])) return false;
    const NLGraphNode *c = g->nodes[n->children[0]];
    if (n->op == NLG_OP_MULTIPLY && c->child_count == 1 &&
        (is_power_kind(c->op) || is_exp_kind(c->op))) {
        p->f = c->id;
        p->l = n->value;
        p->has_outer = true;
        read_inner(g, c, is_power_kind(c->op), p);
        return true;
    }
    if (n->op == NLG_OP_PLUS && c->child_count == 1 && is_log_kind(c->op)) {
        p->f = c->id;
        p->l = n->value;
        p->has_outer = true;
        read_inner(g, c, true, p);
        return true;
    }
    if (!is_power_kind(n->op) && !is_exp_kind(n->op) && !is_log_kind(n->op)) return false;
    p->f = n->id;
    p->has_outer = false;
    p->l = is_log_kind(n->op) ? 0.0 : 1.0;
    return read_inner(g, n, !is_exp_kind(n->op), p);
}

// c*P with P a product: the first power factor y^p of P (y = m*z or m = 1)
// that the factor c should move next to.
int32_t prep_factor(const PresolveModel *pm, const NLGraph *g, const NLGraphNode *prod, double c,
                    WorkCounter *work) {
    for (int32_t k = 0; k < prod->child_count; k++) {
        const int32_t f = prod->children[k];
        work_counter_charge(work, 1);
        const NLGraphNode *fn = nl_pass_node(g, f);
        if (fn == nullptr || !is_power_kind(fn->op) || fn->child_count != 1) continue;
        double m = 1.0;
        int32_t z = fn->children[0];
        if (nl_pass_is_scaled(g, z)) {
            m = g->nodes[z]->value;
            z = g->nodes[z]->children[0];
        }
        double v = 0.0, u = 0.0;
        nl_coef_candidates(g, m, c, f, &v, &u);
        if (nl_coef_choice(m, c, v, u) == 0) continue;
        const double lz = nl_graph_ref_lb(pm, g, z), uz = nl_graph_ref_ub(pm, g, z);
        if (!(std::fabs(lz) < 1e30 && std::fabs(uz) < 1e30)) continue;
        const double p = fn->value;
        if (!(std::pow(std::fabs(lz) * v, p) < 1e8 && std::pow(std::fabs(uz) * v, p) < 1e8))
            continue;
        return k;
    }
    return -1;
}

int prep_one(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, int32_t *factors,
             NLPassOrder *o, int32_t *count, WorkCounter *work) {
    const NLGraphNode *prod = g->nodes[n->children[0]];
    const int32_t k = prep_factor(pm, g, prod, n->value, work);
    if (k < 0) return 0;
    nl_graph_drop_tables(env, g);
    int32_t scaled = -1, out = -1;
    KSM_TRY(
        nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, prod->children[k], n->value, &scaled, work));
    for (int32_t i = 0; i < prod->child_count; i++) factors[i] = prod->children[i];
    factors[k] = scaled;
    KSM_TRY(nl_pass_nary(env, g, o, NLG_OP_MULTIPLY, factors, prod->child_count, &out, work));
    KSM_TRY(nl_graph_replace_node(env, g, n, out, work));
    (*count)++;
    return 0;
}

// Moves the constants of the pattern at N as the choice says; the new
// nodes go to the reversed order list parent first.
int adjust_one(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, uint8_t *visited,
               NLPassOrder *o, int32_t *count, WorkCounter *work) {
    CoefPattern p{};
    if (!read_pattern(g, n, &p)) return 0;
    double v = 0.0, u = 0.0;
    nl_coef_candidates(g, p.m, p.l, p.f, &v, &u);
    const int w = nl_coef_choice(p.m, p.l, v, u);
    if (w == 0) return 0;
    const NLGraphNode *f = g->nodes[p.f];
    const bool outer_factor = !is_log_kind(f->op);
    const bool inner_factor = !is_exp_kind(f->op);
    double l = p.l, m = p.m;
    if (w == 1) {
        l = outer_factor ? (p.l < 0 ? -1.0 : 1.0) : 0.0;
        m = v;
    } else {
        m = inner_factor ? (p.m < 0 ? -1.0 : 1.0) : 0.0;
        l = u;
    }
    nl_graph_drop_tables(env, g);
    int32_t inner = -1, fn = -1, outer = -1;
    KSM_TRY(
        make_unary(env, pm, g, inner_factor ? NLG_OP_MULTIPLY : NLG_OP_PLUS, p.x, m, &inner, work));
    KSM_TRY(make_unary(env, pm, g, f->op, inner, f->value, &fn, work));
    KSM_TRY(
        make_unary(env, pm, g, outer_factor ? NLG_OP_MULTIPLY : NLG_OP_PLUS, fn, l, &outer, work));
    KSM_TRY(nl_pass_order_push(env, o, outer));
    KSM_TRY(nl_pass_order_push(env, o, fn));
    KSM_TRY(nl_pass_order_push(env, o, inner));
    KSM_TRY(nl_graph_redirect_parents(env, g, n->id, outer, work));
    KSM_TRY(nl_graph_move_refs(env, g, n, outer, work));
    visited[p.f] = 1;
    if (p.inner >= 0) visited[p.inner] = 1;
    (*count)++;
    return 0;
}

// A moved constant computed from nonzero constants that comes out 0 has
// underflowed: it would score as the exact zero and replace the term by a
// constant one, so it is no candidate (1e101 scores as out of range).
double moved_constant(double r, double a, double b) {
    return r == 0.0 && a != 0.0 && b != 0.0 ? 1e101 : r;
}

}  // namespace

void nl_coef_candidates(const NLGraph *graph, double m, double l, int32_t f, double *v, double *u) {
    *v = 1e101;
    *u = 1e101;
    const NLGraphNode *n = nl_pass_node(graph, f);
    if (n == nullptr) return;
    switch (n->op) {
        case NLG_OP_POW:
        case NLG_OP_SIGNPOW: {
            const double p = n->value;
            if (p == 0.0) return;
            *u = moved_constant(fn_value(std::fabs(m), GENCONSTR_POW, p) * l, m, l);
            *v = moved_constant(m * fn_value(std::fabs(l), GENCONSTR_POW, 1.0 / p), m, l);
            return;
        }
        case NLG_OP_EXP:
        case NLG_OP_EXPA: {
            if (m < -21) {
                *v = 1e100;
                *u = 1e100;
                return;
            }
            if (n->op == NLG_OP_EXP) {
                *u = l * fn_value(m, GENCONSTR_EXP, 0.0);
                *v = m + fn_value(std::fabs(l), GENCONSTR_LOG, 0.0);
            } else {
                *u = moved_constant(l * fn_value(m, GENCONSTR_EXPA, n->value), l, 1.0);
                *v = m + fn_value(std::fabs(l), GENCONSTR_LOGA, n->value);
            }
            return;
        }
        case NLG_OP_LOG:
        case NLG_OP_LOGA:
            if (n->op == NLG_OP_LOG) {
                *u = fn_value(std::fabs(m), GENCONSTR_LOG, 0.0) + l;
                *v = moved_constant(m * fn_value(l, GENCONSTR_EXP, 0.0), m, 1.0);
            } else {
                *u = fn_value(std::fabs(m), GENCONSTR_LOGA, n->value) + l;
                *v = moved_constant(m * fn_value(l, GENCONSTR_EXPA, n->value), m, 1.0);
            }
            return;
        default: return;
    }
}

int nl_coef_choice(double m, double l, double v, double u) {
    const int sm = digit_score(m), sl = digit_score(l), sv = digit_score(v), su = digit_score(u);
    if (std::max(sv, su) < std::min(sm, sl) + 2) return 0;
    if (sv > su + 2)
        return std::fabs(v - m) > 0.2 * std::fmax(std::fabs(v), std::fabs(m)) + 0.2 ? 1 : 0;
    return std::fabs(u - l) > 0.2 * std::fmax(std::fabs(u), std::fabs(l)) + 0.2 ? 2 : 0;
}

int nl_presolve_coef_prep(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr || g->kind_count[NLG_OP_POW] == 0 || g->kind_count[NLG_OP_MULTIPLY] == 0)
        return 0;
    int32_t widest = 1;
    for (int32_t i = 0; i < g->order_count; i++) {
        const NLGraphNode *n = g->nodes[g->order[i]];
        if (n->op == NLG_OP_MULTIPLY && n->child_count > widest) widest = n->child_count;
    }
    work_counter_charge(work, g->order_count);
    int32_t *factors = env_calloc_n<int32_t>(env, widest);
    if (factors == nullptr) return ERR_OUT_OF_MEMORY;
    const int rc =
        nl_pass_walk(env, g, 3.0 * g->order_count, true, 1, "coefs adjusted prep", total, work,
                     [&](NLGraphNode *n, NLPassOrder *o, int32_t *count) -> int {
                         if (!nl_pass_is_scaled(g, n->id)) return 0;
                         const NLGraphNode *c = nl_pass_node(g, n->children[0]);
                         if (c == nullptr || c->op != NLG_OP_MULTIPLY || c->child_count < 2)
                             return 0;
                         return prep_one(env, pm, g, n, factors, o, count, work);
                     });
    env_free(env, factors);
    return rc;
}

int nl_presolve_coef_adjust(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr) return 0;
    const int32_t *kc = g->kind_count;
    if (kc[NLG_OP_POW] + kc[NLG_OP_EXP] + kc[NLG_OP_EXPA] + kc[NLG_OP_LOG] + kc[NLG_OP_LOGA] == 0)
        return 0;
    NLPassOrder o;
    int skip = 0;
    KSM_TRY(nl_pass_order_open(env, &o, 4.0 * g->order_count, &skip));
    if (skip) return 0;
    int32_t count = 0;
    int rc = 0;
    uint8_t *visited = env_calloc_n<uint8_t>(env, g->node_count > 0 ? g->node_count : 1);
    if (visited == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    // Parents before children: a pattern is read at its outermost node.
    for (int32_t i = g->order_count - 1; i >= 0; i--) {
        const int32_t id = g->order[i];
        KSM_TRY_GOTO(nl_pass_order_push(env, &o, id));
        NLGraphNode *n = g->nodes[id];
        work_counter_charge(work, 1);
        if (n->dead != NLG_LIVE || visited[id]) continue;
        visited[id] = 1;
        KSM_TRY_GOTO(adjust_one(env, pm, g, n, visited, &o, &count, work));
    }
    // The list was built parents first.
    for (int32_t a = 0, b = o.count - 1; a < b; a++, b--) std::swap(o.ids[a], o.ids[b]);
    KSM_TRY_GOTO(nl_pass_finish(env, g, &o, count, "coefs adjusted", work));
cleanup:
    *total += count;
    env_free(env, visited);
    nl_pass_order_close(env, &o);
    return rc;
}
