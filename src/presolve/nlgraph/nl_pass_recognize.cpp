// Recognition of functions written with elementary operations: powers
// written as an exponential of a scaled logarithm, logistic functions
// written as a quotient or negative power of one plus an exponential, and
// signed powers written as a power times an absolute value.  Each family is
// one walk of the order list with its own count and sweep.
#include <algorithm>
#include <cmath>

#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_pass_build.h"
#include "presolve/nlgraph/nl_passes_level2.h"
#include "runtime/env.h"

namespace {

// Replaces N by r: N's parents and references go to r (no bounds copied).
int replace_by(Env *env, NLGraph *g, NLGraphNode *n, int32_t r, WorkCounter *work) {
    return nl_graph_substitute(env, g, n->id, r, work);
}

// e^(c*log u) or a^(c*log_a u) with u >= 1e-10: u^c, u tied to the graph's
// positive column z by z <= u so that the presolved model keeps u >= 1e-10.
int rewrite_exp_log(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, NLPassOrder *o,
                    int32_t *count, WorkCounter *work) {
    // The exponent must be a single scaled child, c times a logarithm. A sum such as e^(c*log u +
    // k) is left alone.
    if (n->child_count != 1 || !nl_pass_is_scaled(g, n->children[0])) return 0;
    const NLGraphNode *scaled = g->nodes[n->children[0]];
    const NLGraphNode *lg = nl_pass_node(g, scaled->children[0]);
    if (lg == nullptr || lg->child_count != 1) return 0;
    const bool paired = (n->op == NLG_OP_EXP && lg->op == NLG_OP_LOG) ||
                        (n->op == NLG_OP_EXPA && lg->op == NLG_OP_LOGA);
    // Both nodes must have the same base, kept in their value: 2^(3*log_2 u) becomes u^3, while
    // 2^(3*log_10 u) is left as it is.
    if (!paired || std::fabs(n->value - lg->value) > 1e-10) return 0;
    const int32_t u = lg->children[0];
    if (nl_graph_ref_lb(pm, g, u) < 1e-10) return 0;
    const double c = scaled->value;
    // Each rewrite drops the tables only once its match is complete and before its first change to
    // the graph, so a node that does not match leaves them in place.
    nl_graph_drop_tables(env, g);
    int32_t p = -1;
    KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_POW, u, c, &p, work));
    // A column reference is no index into the node array, so the tie to z is made only when u is a
    // node.
    if (!nlg_is_column_ref(u)) {
        int32_t z = -1;
        KSM_TRY(nl_graph_positive_column(env, pm, g, &z));
        KSM_TRY(nl_node_add_ref(env, g, g->nodes[u], z, '<'));
    }
    KSM_TRY(replace_by(env, g, n, p, work));
    (*count)++;
    work_counter_charge(work, 5);
    return 0;
}

// signpow(u, p) of a sign-definite u: u^p, or -1*((-1*u)^p).
int rewrite_signpow(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, NLPassOrder *o,
                    int32_t *count, WorkCounter *work) {
    if (n->op != NLG_OP_SIGNPOW || n->child_count != 1) return 0;
    const int32_t u = n->children[0];
    // For u >= 0 the node is changed in place: id, child and exponent stay. No builder runs here,
    // so both kind counts must be moved by hand, or the gates that read them would go wrong.
    if (nl_graph_ref_lb(pm, g, u) >= 0) {
        nl_graph_drop_tables(env, g);
        n->op = NLG_OP_POW;
        g->kind_count[NLG_OP_SIGNPOW]--;
        g->kind_count[NLG_OP_POW]++;
    } else if (nl_graph_ref_ub(pm, g, u) <= 0) {
        // For u <= 0 the sign is taken out first. With u = -3 and p = 2, neg is 3, pw is 9 and out
        // is -9, which is signpow(-3, 2).
        nl_graph_drop_tables(env, g);
        int32_t neg = -1, pw = -1, out = -1;
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, u, -1.0, &neg, work));
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_POW, neg, n->value, &pw, work));
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, pw, -1.0, &out, work));
        KSM_TRY(replace_by(env, g, n, out, work));
    } else {
        // If u can take both signs, no plain power will do: (-3)^2 is 9, but the signed power is
        // -9.
        return 0;
    }
    (*count)++;
    work_counter_charge(work, 5);
    return 0;
}

// num/s or s^q (q < 0) with s = (X + v'*e^w)^P: a logistic of -(w + log v).
int rewrite_logistic(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, NLPassOrder *o,
                     int32_t *count, WorkCounter *work) {
    int32_t s = -1, num = -1;
    double q = 0.0;
    // Two shapes are taken: a negative power, where num stays -1, and a quotient, where q stays 0.
    // The builder at the end tells them apart again by the op of n.
    if (nl_pass_is_pow(g, n->id) && n->value < -1e-10) {
        s = n->children[0];
        q = n->value;
    } else if (n->op == NLG_OP_DIVIDE && n->child_count == 2) {
        num = n->children[0];
        s = n->children[1];
    } else {
        return 0;
    }
    if (nlg_is_column_ref(s)) return 0;
    double P = 1.0;
    int32_t t = s;
    // An outer nonnegative power around the sum is peeled off into P, so num/(1 + e^w)^2 is
    // handled with t = 1 + e^w and P = 2.
    if (nl_pass_is_pow(g, s) && g->nodes[s]->value >= 0 &&
        !nlg_is_column_ref(g->nodes[s]->children[0])) {
        P = g->nodes[s]->value;
        t = g->nodes[s]->children[0];
    }
    if (!nl_pass_is_shift(g, t)) return 0;
    const int32_t Y = g->nodes[t]->children[0];
    const double X = g->nodes[t]->value;
    if (nlg_is_column_ref(Y)) return 0;
    // Without a constant the quotient is no logistic function (and v has no
    // value).
    if (std::fabs(X) <= 1e-13) return 0;
    int32_t E = Y;
    // X is factored out of the sum, so v is the weight of the exponential relative to the
    // constant: 2 + 6*e^w is 2*(1 + 3*e^w), giving v = 3.
    double v = 1.0 / X;
    if (nl_pass_is_scaled(g, Y) && !nlg_is_column_ref(g->nodes[Y]->children[0])) {
        E = g->nodes[Y]->children[0];
        v = g->nodes[Y]->value / X;
    }
    // log(v) is taken below, so v must be positive. A sum whose two coefficients have opposite
    // signs stops here.
    if (v <= 1e-10) return 0;
    // Y and the child of a scaled Y were both checked not to be columns, so E is a node id on
    // either path.
    const NLGraphNode *e = g->nodes[E];
    if (e->op != NLG_OP_EXP || e->child_count != 1) return 0;
    const int32_t w = e->children[0];
    nl_graph_drop_tables(env, g);
    // The weight moves into the exponent as v*e^w = e^(w + log v). For num/(2 + 6*e^w), wp is w +
    // log 3, L is the logistic of -wp, that is 1/(1 + 3*e^w), and R = 0.5*L is the reciprocal of
    // the sum.
    int32_t wp = w, neg = -1, L = -1;
    if (std::fabs(v - 1.0) > 1e-13)
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_PLUS, w, std::log(v), &wp, work));
    KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, wp, -1.0, &neg, work));
    KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_LOGISTIC, neg, 0.0, &L, work));
    int32_t R = L;
    if (std::fabs(X - 1.0) > 1e-13)
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, R, 1.0 / X, &R, work));
    // The power comes after the scaling by 1/X, because P applies to the whole sum and therefore
    // to X as well. From here on R stands for 1/s.
    if (std::fabs(P - 1.0) > 1e-13)
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_POW, R, P, &R, work));
    int32_t out = -1;
    if (n->op == NLG_OP_DIVIDE) {
        const int32_t two[2] = {num, R};
        KSM_TRY(nl_pass_nary(env, g, o, NLG_OP_MULTIPLY, two, 2, &out, work));
    } else {
        // As R is 1/s, s^q with a negative q is R^|q|.
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_POW, R, std::fabs(q), &out, work));
    }
    KSM_TRY(replace_by(env, g, n, out, work));
    (*count)++;
    work_counter_charge(work, 12);
    return 0;
}

// b^L * |d| (or d * |d|) with L + 1 even and at least 2: a signed power.
int rewrite_signed_product(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, NLPassOrder *o,
                           int32_t *count, WorkCounter *work) {
    if (n->op != NLG_OP_MULTIPLY || n->child_count != 2) return 0;
    int32_t d = -1, B = -1;
    double gf = 1.0;
    // The matched child equals gf*|d|, and B is the other factor. The first child is tried first,
    // which settles the choice when both are absolute values.
    if (nl_match_abs(g, n->children[0], &d, &gf)) {
        B = n->children[1];
    } else if (nl_match_abs(g, n->children[1], &d, &gf)) {
        B = n->children[0];
    } else {
        return 0;
    }
    // These defaults cover B == d: d*|d| is signpow(d, 2) with no extra factor from B.
    double w = 2.0, fac = 1.0;
    if (B != d) {
        if (!nl_pass_is_pow(g, B)) return 0;
        const NLGraphNode *pb = g->nodes[B];
        const int32_t b = pb->children[0];
        if (b != d) {
            // The base of the power may also be a multiple of d, whose coefficient is kept in fac
            // and raised to L later on.
            if (!nl_pass_is_scaled(g, b) || g->nodes[b]->children[0] != d) return 0;
            fac = g->nodes[b]->value;
        }
        w = pb->value + 1.0;
        if (!nl_pass_integral(w)) return 0;
        // Rounding removes the tolerance of the integrality test, so the parity test with fmod
        // works on an exact integer.
        w = std::floor(w + 0.5);
        // An odd w is no signed power; w <= 0 (L odd and negative, or -1)
        // has no signed-power form either: both are left alone.
        if (w < 2.0 || std::fmod(w, 2.0) != 0.0) return 0;
    }
    nl_graph_drop_tables(env, g);
    int32_t sp = -1;
    KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_SIGNPOW, d, w, &sp, work));
    // w - 1 is the exponent L of B. For (2*d)^3*|d|, w is 4 and fac is 2, so the result is
    // 8*signpow(d, 4). As L is odd, a negative fac correctly gives a negative factor.
    const double factor = gf * std::pow(fac, w - 1.0);
    if (std::fabs(factor - 1.0) > 1e-13)
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, sp, factor, &sp, work));
    KSM_TRY(replace_by(env, g, n, sp, work));
    (*count)++;
    work_counter_charge(work, 9);
    return 0;
}

int32_t kc(const NLGraph *g, int32_t op) { return g->kind_count[op]; }

}  // namespace

// Matches an absolute value written as an even power under its reciprocal root, (k*(a*v)^q)^e with
// e = 1/q. For (4*(3*v)^2)^0.5 it gives d = v and g = 2*3 = 6. It returns 1 on a match; otherwise
// it returns 0 and leaves *d and *g untouched.
int nl_match_abs(const NLGraph *graph, int32_t ref, int32_t *d, double *g) {
    if (!nl_pass_is_pow(graph, ref)) return 0;
    const NLGraphNode *p1 = graph->nodes[ref];
    const double e = p1->value;
    // The reciprocal of an even integer is never integral, so this loses no match. It also rejects
    // e = 0 before 1.0 / e is computed.
    if (nl_pass_integral(e)) return 0;
    int32_t c = p1->children[0];
    if (nlg_is_column_ref(c)) return 0;
    double gf = 1.0;
    if (nl_pass_is_scaled(graph, c)) {
        const NLGraphNode *k = graph->nodes[c];
        if (k->value <= 0) return 0;
        gf = std::pow(k->value, e);
        c = k->children[0];
        if (nlg_is_column_ref(c)) return 0;
    }
    if (!nl_pass_is_pow(graph, c)) return 0;
    const NLGraphNode *pv = graph->nodes[c];
    const double q = pv->value;
    if (!nl_pass_integral(q) || std::fabs(q - 1.0 / e) > 1e-10) return 0;
    // An odd q would give back v with its sign, as (v^3)^(1/3) does, and not |v|.
    if (std::fmod(std::floor(q + 0.5), 2.0) != 0.0) return 0;
    int32_t v = pv->children[0];
    if (nl_pass_is_scaled(graph, v)) {
        // |a*v| is |a|*|v|, so the sign of the inner coefficient drops out.
        gf *= std::fabs(graph->nodes[v]->value);
        v = graph->nodes[v]->children[0];
    }
    *d = v;
    *g = gf;
    return 1;
}

// The gates read the kind counts anew before each walk, so POW nodes made by the first walk can
// open the later ones. Signed powers are created last, after the walk that turns sign-definite
// ones into plain powers.
int nl_recognize_special_functions(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr) return 0;
    const double nodes = g->node_count;
    // The scaled logarithm is itself a MULTIPLY node, hence that count in the test. A SIGNPOW is
    // enough on its own to start the walk.
    if (env->pv.KEST_PAR_NLDAGRECOGNIZEPOW &&
        ((kc(g, NLG_OP_MULTIPLY) > 0 && kc(g, NLG_OP_EXP) + kc(g, NLG_OP_EXPA) > 0 &&
          kc(g, NLG_OP_LOG) + kc(g, NLG_OP_LOGA) > 0) ||
         kc(g, NLG_OP_SIGNPOW) > 0)) {
        const double cap =
            nodes + std::max(kc(g, NLG_OP_EXP), kc(g, NLG_OP_EXPA)) + 3.0 * kc(g, NLG_OP_SIGNPOW);
        KSM_TRY(nl_pass_walk(env, g, cap, true, 4, "POWs recognized", total, work,
                             [&](NLGraphNode *n, NLPassOrder *o, int32_t *count) -> int {
                                 if (n->op == NLG_OP_SIGNPOW)
                                     return rewrite_signpow(env, pm, g, n, o, count, work);
                                 if (n->op != NLG_OP_EXP && n->op != NLG_OP_EXPA) return 0;
                                 return rewrite_exp_log(env, pm, g, n, o, count, work);
                             }));
    }
    if (env->pv.KEST_PAR_NLDAGRECOGNIZELOGIST && kc(g, NLG_OP_EXP) > 0 && kc(g, NLG_OP_PLUS) > 0 &&
        kc(g, NLG_OP_DIVIDE) + kc(g, NLG_OP_POW) > 0) {
        // One match builds at most six nodes: the shift by log v, the negation, the logistic, the
        // scaling by 1/X, the power P and the final product or power.
        const double cap = g->node_count + 6.0 * kc(g, NLG_OP_EXP);
        KSM_TRY(nl_pass_walk(env, g, cap, true, 3, "LOGISTICs recognized", total, work,
                             [&](NLGraphNode *n, NLPassOrder *o, int32_t *count) -> int {
                                 return rewrite_logistic(env, pm, g, n, o, count, work);
                             }));
    }
    if (env->pv.KEST_PAR_NLDAGRECOGNIZESIGNP && kc(g, NLG_OP_POW) > 0 &&
        kc(g, NLG_OP_MULTIPLY) > 0) {
        // One match builds at most two nodes, the signed power and its scaling.
        const double cap = g->node_count + 2.0 * kc(g, NLG_OP_POW);
        KSM_TRY(nl_pass_walk(env, g, cap, true, 3, "SIGNPOWs recognized", total, work,
                             [&](NLGraphNode *n, NLPassOrder *o, int32_t *count) -> int {
                                 return rewrite_signed_product(env, pm, g, n, o, count, work);
                             }));
    }
    return 0;
}
