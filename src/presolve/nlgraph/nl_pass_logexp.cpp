// Logarithm and exponential flattening: logarithms pushed down through
// products, quotients and powers of positive arguments (a sum of
// logarithms, a multiple of one), and exponentials gathered up through
// products, powers and quotients (one exponential of a sum).
#include <cmath>

#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_pass_build.h"
#include "presolve/nlgraph/nl_passes_level2.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace {

// A factor of known sign: its sign (1 or -1), 0 when it may be zero or
// change sign.
int known_sign(const PresolveModel *pm, const NLGraph *g, int32_t ref) {
    // The comparisons are strict, so an interval that touches zero, such as [0, 5], gives 0, and
    // both callers then leave the logarithm as it is.
    if (nl_graph_ref_lb(pm, g, ref) > 0) return 1;
    if (nl_graph_ref_ub(pm, g, ref) < 0) return -1;
    return 0;
}

// The logarithm of N's kind and base over ref.
int new_log(Env *env, PresolveModel *pm, NLGraph *g, NLPassOrder *o, const NLGraphNode *n,
            int32_t ref, int32_t *out, WorkCounter *work) {
    // A base is carried in the node's value only for NLG_OP_LOGA, so the new node copies it there
    // and gets 0 for the natural logarithm.
    return nl_pass_unary(env, pm, g, o, n->op, ref, n->op == NLG_OP_LOGA ? n->value : 0.0, out,
                         work);
}

// Change of base, so that a constant matches the logarithms built by new_log: for base 10 and x =
// 100 this is ln 100 / ln 10 = 2. The argument must be positive.
double log_in_base(const NLGraphNode *n, double x) {
    return n->op == NLG_OP_LOGA ? std::log(x) / std::log(n->value) : std::log(x);
}

// log(c*y^p) with y of known sign: p*log(s*y) (+ log|c|).
int flatten_log_pow(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, int32_t d, bool scaled,
                    double c, NLPassOrder *o, WorkCounter *work, bool *done) {
    // For example, log(3*y^2) with y in [-5, -1] becomes 2*log(-1*y) + log 3. A y whose sign is
    // not known would put a value outside the domain of the new logarithm.
    const NLGraphNode *pw = g->nodes[d];
    const int32_t y = pw->children[0];
    const int s = known_sign(pm, g, y);
    if (s == 0) return 0;
    // |y|^p equals y^p for a negative y only for an even integral p.
    if (s < 0 && (!nl_pass_integral(pw->value) || std::fmod(std::floor(pw->value + 0.5), 2.0) != 0))
        return 0;
    // This comes after the last test that can refuse and before the first new node, so a logarithm
    // that does not qualify leaves the graph unchanged.
    nl_graph_drop_tables(env, g);
    int32_t base = y, lg = -1, out = -1;
    // The negated y is positive, and because p is even here, (-y)^p still equals y^p.
    if (s < 0) KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, y, -1.0, &base, work));
    KSM_TRY(new_log(env, pm, g, o, n, base, &lg, work));
    KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, lg, pw->value, &out, work));
    // The constant becomes an added term, taken in the same base as the new logarithm.
    if (scaled)
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_PLUS, out, log_in_base(n, std::fabs(c)), &out,
                              work));
    KSM_TRY(nl_graph_replace_node(env, g, n, out, work));
    *done = true;
    return 0;
}

// log(c*y_0*y_1*...) or log(c*y_0/y_1) with factors of known sign: a sum
// of logarithms of positive scaled factors.
int flatten_log_product(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, int32_t d,
                        bool scaled, double c, int32_t *logs, NLPassOrder *o, WorkCounter *work,
                        bool *done) {
    const NLGraphNode *p = g->nodes[d];
    const int32_t k = p->child_count;
    // All factors are tested before anything is built, so one factor of unknown sign cannot leave
    // a half-made sum behind.
    for (int32_t i = 0; i < k; i++)
        if (known_sign(pm, g, p->children[i]) == 0) return 0;
    work_counter_charge(work, k);
    nl_graph_drop_tables(env, g);
    for (int32_t i = 0; i < k; i++) {
        const int32_t y = p->children[i];
        const int s = known_sign(pm, g, y);
        // Multiplying a factor by its own sign makes it positive. The signs can be dropped this
        // way because flatten_log has checked that the whole argument is positive: with y_0 = -2
        // and y_1 = -3, log 6 becomes log 2 + log 3.
        double coef = s;
        // The first factor takes in the constant as |c|*s. With c = -3 and y_0 negative, c*s = 3 >
        // 0 and coef is -3, so -3*y_0 is positive; with y_0 positive, coef is 3.
        if (i == 0 && scaled) coef = c * s > 0 ? c : -c;
        int32_t arg = y;
        // A positive factor without a constant goes into its logarithm directly, with no
        // multiplication by 1 in between.
        if (std::fabs(coef - 1.0) > 1e-10)
            KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, y, coef, &arg, work));
        KSM_TRY(new_log(env, pm, g, o, n, arg, &logs[i], work));
        // The divisor is operand 1, and its logarithm enters the sum negatively: log(a/b) = log a
        // - log b.
        if (p->op == NLG_OP_DIVIDE && i == 1)
            KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, logs[i], -1.0, &logs[i], work));
    }
    int32_t out = -1;
    KSM_TRY(nl_pass_nary(env, g, o, NLG_OP_PLUS, logs, k, &out, work));
    KSM_TRY(nl_graph_replace_node(env, g, n, out, work));
    *done = true;
    return 0;
}

// Matches the argument of N, looking through at most one constant factor, and hands a power to
// flatten_log_pow and a product or quotient to flatten_log_product. logs is the caller's buffer
// and needs a slot for each factor.
int flatten_log(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, int32_t *logs,
                NLPassOrder *o, int32_t *count, WorkCounter *work) {
    const int32_t c_ref = n->children[0];
    // A column has nothing beneath it to split. The lower bound must be clearly positive, since
    // both rewrites replace signed factors and the constant by their absolute values, which is
    // exact only for a positive argument.
    if (nlg_is_column_ref(c_ref) || g->nodes[c_ref]->lb < 1e-13) return 0;
    int32_t d = c_ref;
    bool scaled = false;
    double c = 1.0;
    if (nl_pass_is_scaled(g, c_ref)) {
        d = g->nodes[c_ref]->children[0];
        if (nlg_is_column_ref(d)) return 0;
        scaled = true;
        c = g->nodes[c_ref]->value;
    }
    const NLGraphNode *dn = g->nodes[d];
    // A return of 0 from the helpers means only that no error occurred; done tells a rewrite from
    // a refusal, so that count covers real rewrites alone.
    bool done = false;
    if (dn->op == NLG_OP_POW && dn->child_count == 1) {
        KSM_TRY(flatten_log_pow(env, pm, g, n, d, scaled, c, o, work, &done));
    } else if ((dn->op == NLG_OP_MULTIPLY && dn->child_count >= 2) ||
               (dn->op == NLG_OP_DIVIDE && dn->child_count == 2)) {
        KSM_TRY(flatten_log_product(env, pm, g, n, d, scaled, c, logs, o, work, &done));
    }
    if (done) (*count)++;
    return 0;
}

// An exponential: e^x (weight 1) or b^x (weight ln b); false otherwise.
bool exponential(const NLGraph *g, int32_t ref, int32_t *x, double *weight) {
    const NLGraphNode *n = nl_pass_node(g, ref);
    if (n == nullptr || n->child_count != 1) return false;
    // Since b^x = e^(x*ln b), callers can treat both kinds as e^(weight*x); 2^x gets a weight of
    // about 0.693. The outputs are written only when the result is true.
    if (n->op == NLG_OP_EXP) {
        *weight = 1.0;
    } else if (n->op == NLG_OP_EXPA) {
        *weight = std::log(n->value);
    } else {
        return false;
    }
    *x = n->children[0];
    return true;
}

// Scratch for gather_product, allocated once by nl_presolve_flatten_exp and reused for each
// product. args and weights run in parallel, one entry per exponential to be merged; kept holds
// the other factors and, at the end, the merged exponential.
struct ExpScratch {
    int32_t *args;
    double *weights;
    int32_t *kept;
};

// e^x * e^y * w: w * e^(x + y), for exponentials used by N alone.
int gather_product(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, ExpScratch *s,
                   NLPassOrder *o, int32_t *count, WorkCounter *work) {
    int32_t ne = 0, nk = 0;
    const int32_t k = n->child_count;
    work_counter_charge(work, k);
    for (int32_t i = 0; i < k; i++) {
        const int32_t ch = n->children[i];
        int32_t x = 0;
        double w = 1.0;
        bool only_here = false;
        if (exponential(g, ch, &x, &w)) {
            const NLGraphNode *e = g->nodes[ch];
            // An exponential with another parent would have to stay in the graph beside the merged
            // one, so it is kept as an ordinary factor. N itself may appear more than once among
            // the parents.
            only_here = true;
            for (int32_t p = 0; p < e->parent_count && only_here; p++)
                only_here = e->parents[p] == n->id;
        }
        if (only_here) {
            s->args[ne] = x;
            s->weights[ne++] = w;
        } else {
            s->kept[nk++] = ch;
        }
    }
    // A single exponential has no partner to merge with, so the product stays as it is.
    if (ne < 2) return 0;
    nl_graph_drop_tables(env, g);
    int32_t sum = -1, ex = -1, out = -1;
    // For 2^x * e^y * z, args is {x, y} and weights is about {0.693, 1}; the sum is 0.693*x + y,
    // and the result is z * e^(0.693*x + y).
    KSM_TRY(nl_graph_build_scaled_sum(env, pm, g, ne, s->args, s->weights, 0.0, o, &sum, work));
    KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_EXP, sum, 0.0, &ex, work));
    if (nk == 0) {
        out = ex;
    } else {
        // At least two factors were merged into ex, so adding it here leaves kept shorter than the
        // old child list.
        s->kept[nk++] = ex;
        KSM_TRY(nl_pass_nary(env, g, o, NLG_OP_MULTIPLY, s->kept, nk, &out, work));
    }
    KSM_TRY(nl_graph_replace_node(env, g, n, out, work));
    (*count)++;
    return 0;
}

// (e^x)^m: e^((t*m)*x) while the argument stays in [-21, 23].
int gather_power(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, NLPassOrder *o,
                 int32_t *count, WorkCounter *work) {
    int32_t x = 0;
    double t = 1.0;
    if (!exponential(g, n->children[0], &x, &t)) return 0;
    // The base and the power fold into one coefficient: (2^x)^3 has t of about 0.693 and tm of
    // about 2.079.
    const double tm = t * n->value;
    // A negative tm swaps the ends of the interval, so both products are computed and ordered by
    // fmax and fmin below. With tm = -3 and x in [1, 5] they are -3 and -15.
    const double h = nl_graph_ref_lb(pm, g, x) * tm, gg = nl_graph_ref_ub(pm, g, x) * tm;
    // With tm = 2, x in [0, 10] gives [0, 20] and is rewritten, while x in [0, 12] reaches 24 and
    // is left alone. An infinite bound with a nonzero tm also fails.
    if (!(std::fmax(h, gg) <= 23 && std::fmin(h, gg) >= -21)) return 0;
    nl_graph_drop_tables(env, g);
    int32_t arg = -1, out = -1;
    KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, x, tm, &arg, work));
    KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_EXP, arg, 0.0, &out, work));
    KSM_TRY(nl_graph_replace_node(env, g, n, out, work));
    (*count)++;
    return 0;
}

// e^a / e^b: e^(a + (-1)*b).
int gather_quotient(Env *env, PresolveModel *pm, NLGraph *g, NLGraphNode *n, NLPassOrder *o,
                    int32_t *count, WorkCounter *work) {
    int32_t terms[2];
    double ta = 1.0, tb = 1.0;
    if (!exponential(g, n->children[0], &terms[0], &ta) ||
        !exponential(g, n->children[1], &terms[1], &tb))
        return 0;
    nl_graph_drop_tables(env, g);
    // A numerator e^a needs no factor; b^a is first scaled by ln b, overwriting its slot in terms.
    if (std::fabs(ta - 1.0) > 1e-13)
        KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, terms[0], ta, &terms[0], work));
    // One factor carries both the base and the subtraction: for a divisor 2^b, b is multiplied by
    // about -0.693.
    KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_MULTIPLY, terms[1], -tb, &terms[1], work));
    int32_t sum = -1, out = -1;
    KSM_TRY(nl_pass_nary(env, g, o, NLG_OP_PLUS, terms, 2, &sum, work));
    KSM_TRY(nl_pass_unary(env, pm, g, o, NLG_OP_EXP, sum, 0.0, &out, work));
    KSM_TRY(nl_graph_replace_node(env, g, n, out, work));
    (*count)++;
    return 0;
}

int32_t widest_child_list(const NLGraph *g, WorkCounter *work) {
    // The floor of 2 leaves room for both operands of a quotient even when the order is empty.
    int32_t widest = 2;
    for (int32_t i = 0; i < g->order_count; i++) {
        const int32_t k = g->nodes[g->order[i]]->child_count;
        if (k > widest) widest = k;
    }
    work_counter_charge(work, g->order_count);
    return widest;
}

// Without a product, quotient or power there is nothing to split or gather, so both passes can
// stop before they allocate or walk.
bool has_product_kind(const NLGraph *g) {
    return g->kind_count[NLG_OP_MULTIPLY] + g->kind_count[NLG_OP_DIVIDE] +
               g->kind_count[NLG_OP_POW] >
           0;
}

}  // namespace

int nl_presolve_flatten_log(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr || g->kind_count[NLG_OP_LOG] + g->kind_count[NLG_OP_LOGA] == 0 ||
        !has_product_kind(g))
        return 0;
    const int32_t widest = widest_child_list(g, work);
    // One buffer serves every logarithm of the walk; flatten_log_product fills the entries it
    // needs before it reads them.
    int32_t *logs = env_calloc_n<int32_t>(env, widest);
    if (logs == nullptr) return ERR_OUT_OF_MEMORY;
    const double logs_made = 4.0 * (g->kind_count[NLG_OP_LOG] + g->kind_count[NLG_OP_LOGA]);
    const int rc =
        nl_pass_walk(env, g, g->order_count + logs_made, true, 1, "Logs flattened", total, work,
                     [&](NLGraphNode *n, NLPassOrder *o, int32_t *count) -> int {
                         if (n->child_count != 1) return 0;
                         if (n->op != NLG_OP_LOG && n->op != NLG_OP_LOGA) return 0;
                         return flatten_log(env, pm, g, n, logs, o, count, work);
                     });
    env_free(env, logs);
    return rc;
}

int nl_presolve_flatten_exp(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr || g->kind_count[NLG_OP_EXP] + g->kind_count[NLG_OP_EXPA] == 0 ||
        !has_product_kind(g))
        return 0;
    // The extra slot is room for the merged exponential appended to kept.
    const int32_t widest = widest_child_list(g, work) + 1;
    ExpScratch s{env_calloc_n<int32_t>(env, widest), env_calloc_n<double>(env, widest),
                 env_calloc_n<int32_t>(env, widest)};
    int rc = 0;
    if (s.args == nullptr || s.weights == nullptr || s.kept == nullptr)
        KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSM_TRY_GOTO(nl_pass_walk(env, g, 2.0 * g->order_count + widest, true, 1, "Exp flattened",
                              total, work,
                              [&](NLGraphNode *n, NLPassOrder *o, int32_t *count) -> int {
                                  if (n->op == NLG_OP_MULTIPLY && n->child_count >= 2)
                                      return gather_product(env, pm, g, n, &s, o, count, work);
                                  // A node takes at most one of the three rewrites per visit,
                                  // chosen by its operator.
                                  if (nl_pass_is_pow(g, n->id))
                                      return gather_power(env, pm, g, n, o, count, work);
                                  if (n->op == NLG_OP_DIVIDE && n->child_count == 2)
                                      return gather_quotient(env, pm, g, n, o, count, work);
                                  return 0;
                              }));
// Success and failure both end here, so the scratch arrays are released whatever the walk returns.
cleanup:
    env_free(env, s.kept);
    env_free(env, s.weights);
    env_free(env, s.args);
    return rc;
}
