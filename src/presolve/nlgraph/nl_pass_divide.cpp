// Negative powers turned into denominators, one common factor cancelled
// from a quotient's numerator and denominator when it cannot be zero, and
// constant factors moved in front of a quotient; with the walk over the
// factor bases of a term that the cancellation uses.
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

// A power with an exponent h > 0 that lies within 1e-10 of an integer.
const NLGraphNode *positive_integral_pow(const NLGraph *g, int32_t ref) {
    // Written as a negated test so that a NaN exponent is refused too. The caller gets the node
    // itself, with its exponent unrounded.
    const NLGraphNode *n = nlp_pow(g, ref);
    if (n == nullptr || !(n->value > 0.0) || !nlp_integral(n->value)) return nullptr;
    return n;
}

// Nodes and columns share one mark array: with offset 10, node 4 takes slot 4 and column 4 takes
// slot 14. The offset must be at least the node count, or the two ranges would overlap.
int64_t mark_index(int32_t ref, int32_t offset) {
    return nlg_is_column_ref(ref) ? static_cast<int64_t>(offset) + nlg_ref_column(ref) : ref;
}

// State of one walk over the bases of a term. Mode 1 marks and lists each base met, mode 0 looks
// for the first base already marked, and any other mode looks up the exponent of a base the caller
// names.
struct BaseVisit {
    const Env *env;
    const PresolveModel *pm;
    const NLGraph *g;
    uint8_t *marks;
    int32_t *list;
    int32_t *list_len;
    int mode;
    // Output in mode 0, input in the modes above 1, untouched in mode 1.
    int32_t *base;
    double *exponent;
    int32_t offset;
    bool done;
};

// One base with its exponent; returns true when the walk can stop.
void visit_base(BaseVisit *v, int32_t ref, double e) {
    // The callers do not break out of their loops; once a base is found, the remaining calls end
    // here and the first match stands.
    if (v->done) return;
    const int64_t at = mark_index(ref, v->offset);
    if (v->mode == 1) {
        // A base met twice is listed once, so the list never needs more entries than there are
        // marks.
        if (!v->marks[at]) {
            v->marks[at] = 1;
            v->list[(*v->list_len)++] = static_cast<int32_t>(at);
        }
    } else if (v->mode == 0) {
        // The base's sign is the one its operands give it: propagation may
        // have kept its bound off 0 from the quotient's own condition,
        // which the cancellation drops.  The cancellation drops every
        // condition beneath the base too, so the base must exist wherever
        // the columns lie in their bounds.
        double lo = 0.0, hi = 0.0;
        // The range is worked out only for bases that are marked, that is, shared with the term
        // walked before. The test below is strict: a range of [0, 5] does not qualify, [0.5, 5]
        // does.
        if (v->marks[at]) nl_graph_ref_implied_range(v->env, v->pm, v->g, ref, &lo, &hi);
        if (v->marks[at] && (lo > 0.0 || hi < 0.0) &&
            nl_graph_ref_defined(v->env, v->pm, v->g, ref)) {
            *v->base = ref;
            *v->exponent = e;
            v->done = true;
        }
    } else if (ref == *v->base) {
        *v->exponent = e;
        v->done = true;
    }
}

}  // namespace

// Breaks a term into bases with exponents and hands each to visit_base. For x^2*y these are x with
// 2, x^2 with 1 and y with 1; for (x*y)^2 they are x with 2 and y with 2. split_side has to
// recognise the same shapes, since it later takes the chosen base out again.
void nl_graph_factor_bases(const Env *env, const PresolveModel *pm, const NLGraph *g,
                           int32_t term, uint8_t *marks, int32_t *list, int32_t *list_len, int mode,
                           int32_t *base, double *exponent, int32_t offset, WorkCounter *work) {
    // Lets the caller tell from -1 that no base qualified; the other modes must not lose what base
    // holds on entry.
    if (mode == 0) *base = -1;
    *exponent = 1.0;
    BaseVisit v{env, pm, g, marks, list, list_len, mode, base, exponent, offset, false};
    if (nlg_is_column_ref(term)) {
        visit_base(&v, term, 1.0);
        work_counter_charge(work, 2);
        return;
    }
    if (const NLGraphNode *p = positive_integral_pow(g, term)) {
        const NLGraphNode *prod = nlp_nary(g, p->children[0], NLG_OP_MULTIPLY);
        if (prod != nullptr) {
            // The outer exponent applies to each factor. A factor that is itself a power is taken
            // whole here, not opened further.
            for (int32_t k = 0; k < prod->child_count; k++) visit_base(&v, prod->children[k], p->value);
            work_counter_charge(work, 2.0 * prod->child_count);
        } else {
            // Both the base and the power node are offered, because the other term may share
            // either one. The base comes first, so a shared x is preferred to a shared x^2.
            visit_base(&v, p->children[0], p->value);
            visit_base(&v, term, 1.0);
            work_counter_charge(work, 4);
        }
        return;
    }
    if (const NLGraphNode *prod = nlp_nary(g, term, NLG_OP_MULTIPLY)) {
        for (int32_t k = 0; k < prod->child_count; k++) {
            const int32_t f = prod->children[k];
            if (const NLGraphNode *p = positive_integral_pow(g, f)) {
                visit_base(&v, p->children[0], p->value);
                visit_base(&v, f, 1.0);
            } else {
                visit_base(&v, f, 1.0);
            }
        }
        work_counter_charge(work, 2.0 * prod->child_count);
        return;
    }
    // Sums, functions and other shapes count as one base with exponent 1.
    visit_base(&v, term, 1.0);
    work_counter_charge(work, 2);
}

namespace {

// Buffers and the new order list of one pass. The arrays are kept from node to node and only grow,
// so each visit must treat the old contents of the factor lists as garbage.
struct DivWork {
    Env *env;
    PresolveModel *pm;
    NLGraph *g;
    WorkCounter *work;
    NLOrderList order;
    // Numerator and denominator factor lists (base, exponent).
    int32_t *num;
    double *num_exp;
    int32_t *den;
    double *den_exp;
    // Entries available in each of the four factor arrays.
    int64_t capacity;
    // All zero between visits; divide_prod_visit clears what it sets.
    uint8_t *marks;
    int32_t *marked;
    int64_t marks_capacity;
};

// The capacity is raised only after all four arrays have grown, so a failure midway never leaves
// it larger than one of them. Pointers into the lists must be taken after this call.
int reserve(DivWork *w, int64_t n) {
    if (n <= w->capacity) return 0;
    int64_t cap = 0;
    KSM_TRY(nlp_grown_capacity(w->capacity, n, &cap));
    KSM_TRY(env_array_resize(w->env, w->num, cap));
    KSM_TRY(env_array_resize(w->env, w->num_exp, cap));
    KSM_TRY(env_array_resize(w->env, w->den, cap));
    KSM_TRY(env_array_resize(w->env, w->den_exp, cap));
    w->capacity = cap;
    return 0;
}

void div_work_free(DivWork *w) {
    nl_order_list_free(w->env, &w->order);
    void *arrays[] = {w->num, w->num_exp, w->den, w->den_exp, w->marks, w->marked};
    for (void *a : arrays) env_free(w->env, a);
}

int push(DivWork *w, int32_t id) { return nl_order_list_push(w->env, &w->order, id); }

// The node is looked up by id at this point, after the replacement nodes have been made. The count
// rises only when the replacement succeeded.
int replace(DivWork *w, int32_t id, int32_t r, int32_t *count) {
    KSM_TRY(nl_graph_replace_node(w->env, w->g, w->g->nodes[id], r, w->work));
    (*count)++;
    return 0;
}

// Splits a single-child product c*x into (c, x); anything else is (1, ref).
int32_t strip_scale(const NLGraph *g, int32_t ref, double *c) {
    // Takes off one layer only: 2*(3*x) gives 2 and the node 3*x.
    if (const NLGraphNode *s = nlp_scaled(g, ref)) {
        *c = s->value;
        return s->children[0];
    }
    *c = 1.0;
    return ref;
}

// A power y^p with p < 0 integral whose own bounds do not straddle 0.
const NLGraphNode *negative_power(const NLGraph *g, int32_t ref) {
    // The bounds tested are those of the power, not of y. A range that only touches 0, such as [0,
    // 4], is accepted, while [-1, 1] is refused.
    const NLGraphNode *n = nlp_pow(g, ref);
    if (n == nullptr || !(n->value < 0.0) || !nlp_integral(n->value)) return nullptr;
    if (n->lb < 0.0 && n->ub > 0.0) return nullptr;
    return n;
}

// One side of a rebuilt quotient from its factor list: powers for the
// exponents other than 1, one term (absent, single, or a product), scaled
// by c when that differs from 1.
int build_side(DivWork *w, int32_t *refs, const double *exps, int32_t n, double c, int32_t *out) {
    *out = -1;
    // An empty side stays -1 and c is not used; the caller passes the scale on to
    // nl_graph_build_quotient.
    if (n == 0) return 0;
    for (int32_t i = 0; i < n; i++) {
        if (exps[i] == 1.0) continue;
        // The new power overwrites its base in refs, so the list is used up by this call. With x,
        // y, exponents 2, 1 and c = 3, the nodes pushed are x^2, then x^2*y, then 3*(x^2*y), each
        // after its children.
        KSM_TRY(nlp_add_one(w->env, w->pm, w->g, NLG_OP_POW, refs[i], exps[i], &refs[i], w->work));
        KSM_TRY(push(w, refs[i]));
    }
    // A single factor is the side itself; no product is made around it.
    int32_t r = refs[0];
    if (n > 1) {
        KSM_TRY(nlp_add_nary(w->env, w->g, NLG_OP_MULTIPLY, refs, n, &r, w->work));
        KSM_TRY(push(w, r));
    }
    if (std::fabs(c - 1.0) > 1e-13) {
        KSM_TRY(nl_graph_add_scaled(w->env, w->pm, w->g, c, r, &r, w->work));
        KSM_TRY(push(w, r));
    }
    *out = r;
    return 0;
}

// Moves negative powers across the fraction bar with the sign of the exponent flipped. A product
// x*y^-2 becomes x/y^2; in a quotient, a negative power in the numerator goes to the denominator
// and the reverse.
int negpow_visit(DivWork *w, int32_t id, int32_t *count) {
    NLGraph *g = w->g;
    const NLGraphNode *n = g->nodes[id];
    int32_t nn = 0, nd = 0;
    double cn = 1.0, cd = 1.0;
    if (n->op == NLG_OP_MULTIPLY && n->child_count >= 2) {
        bool any = false;
        // Looks before collecting, so products without a negative power cost no buffer space and
        // stay as they are.
        for (int32_t k = 0; k < n->child_count && !any; k++) any = negative_power(g, n->children[k]);
        work_counter_charge(w->work, n->child_count);
        if (!any) return 0;
        KSM_TRY(reserve(w, n->child_count));
        for (int32_t k = 0; k < n->child_count; k++) {
            const int32_t c = n->children[k];
            if (const NLGraphNode *p = negative_power(g, c)) {
                w->den[nd] = p->children[0];
                w->den_exp[nd++] = -p->value;
            } else {
                w->num[nn] = c;
                w->num_exp[nn++] = 1.0;
            }
        }
    } else if (nlp_quotient(g, id) != nullptr) {
        // The scales come off first so that a power beneath them is seen. For (3*x^-2)/(2*y), cn =
        // 3 and cd = 2, the numerator list stays empty, and the denominator list gets x with 2 and
        // y with 1.
        const int32_t a = strip_scale(g, n->children[0], &cn);
        const int32_t b = strip_scale(g, n->children[1], &cd);
        const NLGraphNode *pa = negative_power(g, a);
        const NLGraphNode *pb = negative_power(g, b);
        if (pa == nullptr && pb == nullptr) return 0;
        // Two terms are sorted into the lists, and both may land on the same side.
        KSM_TRY(reserve(w, 2));
        if (pa != nullptr) {
            w->den[nd] = pa->children[0];
            w->den_exp[nd++] = -pa->value;
        } else {
            w->num[nn] = a;
            w->num_exp[nn++] = 1.0;
        }
        if (pb != nullptr) {
            w->num[nn] = pb->children[0];
            w->num_exp[nn++] = -pb->value;
        } else {
            w->den[nd] = b;
            w->den_exp[nd++] = 1.0;
        }
    } else {
        return 0;
    }
    // Reached only when a rewrite is certain; the nodes left alone return before the tables are
    // dropped.
    nl_graph_drop_tables(w->env, g);
    int32_t top = -1, bottom = -1, r = -1;
    KSM_TRY(build_side(w, w->num, w->num_exp, nn, cn, &top));
    KSM_TRY(build_side(w, w->den, w->den_exp, nd, cd, &bottom));
    KSM_TRY(nl_graph_build_quotient(w->env, w->pm, g, top, bottom, cn, cd, &w->order, &r, w->work));
    return replace(w, id, r, count);
}

// One side of a quotient split around the common base J: the other
// factors (each with exponent 1), the outer exponent that stays on them,
// and J's exponent on this side.
struct Side {
    int32_t count;
    double outer;
    // 0 as long as J has not been found; divide_prod_visit then leaves the quotient alone.
    double j_exp;
};

Side split_side(DivWork *w, int32_t side, int32_t j, int32_t *refs, double *exps) {
    const NLGraph *g = w->g;
    Side s{0, 1.0, 0.0};
    // Must come before the power test: J may itself be a power node such as x^2, which then counts
    // once as a whole.
    if (side == j) {
        s.j_exp = 1.0;
        return s;
    }
    if (const NLGraphNode *p = positive_integral_pow(g, side)) {
        if (p->children[0] == j) {
            s.j_exp = p->value;
            return s;
        }
        if (const NLGraphNode *prod = nlp_nary(g, p->children[0], NLG_OP_MULTIPLY)) {
            // For (x*y)^2 with J = x this gives outer 2, j_exp 2 and the one remaining factor y.
            s.outer = p->value;
            for (int32_t k = 0; k < prod->child_count; k++) {
                const int32_t f = prod->children[k];
                // J is taken out once. A second occurrence stays among the other factors, so
                // nothing is lost from the product.
                if (s.j_exp == 0.0 && f == j) {
                    s.j_exp = p->value;
                    continue;
                }
                refs[s.count] = f;
                exps[s.count++] = 1.0;
            }
            return s;
        }
    }
    if (const NLGraphNode *prod = nlp_nary(g, side, NLG_OP_MULTIPLY)) {
        for (int32_t k = 0; k < prod->child_count; k++) {
            const int32_t f = prod->children[k];
            // After the first match the rest is kept as it stands: x*x^2 with J = x gives j_exp 1
            // and leaves x^2 as a factor.
            if (s.j_exp == 0.0) {
                if (f == j) {
                    s.j_exp = 1.0;
                    continue;
                }
                const NLGraphNode *p = positive_integral_pow(g, f);
                if (p != nullptr && p->children[0] == j) {
                    s.j_exp = p->value;
                    continue;
                }
            }
            refs[s.count] = f;
            exps[s.count++] = 1.0;
        }
        return s;
    }
    return s;
}

// A rebuilt side: its factors raised to the outer exponent, times J^left.
int rebuild_side(DivWork *w, int32_t *refs, double *exps, const Side &s, int32_t j, double left,
                 double scale, int32_t *out) {
    int32_t term = -1;
    // Scale 1 here, because the real scale belongs outside the outer power: 3*y^2, not (3*y)^2.
    KSM_TRY(build_side(w, refs, exps, s.count, 1.0, &term));
    if (term != -1 && std::fabs(s.outer - 1.0) > 1e-10) {
        KSM_TRY(nlp_add_one(w->env, w->pm, w->g, NLG_OP_POW, term, s.outer, &term, w->work));
        KSM_TRY(push(w, term));
    }
    // With nothing left, J drops out of this side; with exactly 1 left, J is used without a power
    // node.
    if (left > 0.0) {
        int32_t jk = j;
        if (left != 1.0) {
            KSM_TRY(nlp_add_one(w->env, w->pm, w->g, NLG_OP_POW, j, left, &jk, w->work));
            KSM_TRY(push(w, jk));
        }
        if (term == -1) {
            term = jk;
        } else {
            const int32_t pair[2] = {term, jk};
            KSM_TRY(nlp_add_nary(w->env, w->g, NLG_OP_MULTIPLY, pair, 2, &term, w->work));
            KSM_TRY(push(w, term));
        }
    }
    if (term != -1 && std::fabs(scale - 1.0) > 1e-13) {
        KSM_TRY(nl_graph_add_scaled(w->env, w->pm, w->g, scale, term, &term, w->work));
        KSM_TRY(push(w, term));
    }
    *out = term;
    return 0;
}

// Upper limit on the entries split_side writes for this side, used to size the lists beforehand.
int32_t side_size(const NLGraph *g, int32_t side) {
    if (const NLGraphNode *p = nlp_pow(g, side))
        if (const NLGraphNode *prod = nlp_nary(g, p->children[0], NLG_OP_MULTIPLY))
            return prod->child_count;
    if (const NLGraphNode *prod = nlp_nary(g, side, NLG_OP_MULTIPLY)) return prod->child_count;
    return 1;
}

// New marks start at zero, since a stray nonzero byte would pass for a numerator base. The list
// needs no clearing, as only entries written in the same visit are read.
int ensure_marks(DivWork *w, int64_t n) {
    if (n <= w->marks_capacity) return 0;
    int64_t cap = 0;
    KSM_TRY(nlp_grown_capacity(w->marks_capacity, n, &cap));
    KSM_TRY(env_array_resize_zeroed(w->env, w->marks, w->marks_capacity, cap));
    KSM_TRY(env_array_resize(w->env, w->marked, cap));
    w->marks_capacity = cap;
    return 0;
}

// Cancels one base per visit. The numerator's bases are marked, then the denominator is walked for
// the first marked one that passes the tests of visit_base. For (2*x^3)/(y*x) with x in [1, 5], J
// is x with exponents 3 and 1, and the sides become 2*x^2 and y.
int divide_prod_visit(DivWork *w, int32_t id, int32_t *count) {
    NLGraph *g = w->g;
    const NLGraphNode *n = nlp_quotient(g, id);
    if (n == nullptr) return 0;
    double v = 1.0, f = 1.0;
    const int32_t a = strip_scale(g, n->children[0], &v);
    const int32_t b = strip_scale(g, n->children[1], &f);
    // Marks: node ids first, then the columns.
    const int32_t offset = g->node_count;
    KSM_TRY(ensure_marks(w, static_cast<int64_t>(offset) + g->column_count));
    int32_t marked = 0, j = -1;
    double e_d = 1.0, e_n = 1.0;
    nl_graph_factor_bases(w->env, w->pm, g, a, w->marks, w->marked, &marked, 1, &j, &e_n, offset,
                          w->work);
    nl_graph_factor_bases(w->env, w->pm, g, b, w->marks, w->marked, &marked, 0, &j, &e_d, offset,
                          w->work);
    // Done before the first return that follows, and by list rather than over the whole array. The
    // next visit may use another offset, so a leftover mark could stand for a different reference.
    for (int32_t i = 0; i < marked; i++) w->marks[w->marked[i]] = 0;
    if (j == -1) return 0;
    KSM_TRY(reserve(w, static_cast<int64_t>(side_size(g, a)) + side_size(g, b) + 2));
    const Side sn = split_side(w, a, j, w->num, w->num_exp);
    const Side sd = split_side(w, b, j, w->den, w->den_exp);
    if (sn.j_exp <= 0.0 || sd.j_exp <= 0.0) return 0;
    // The smaller exponent goes from both sides, so J disappears from at least one of them and no
    // exponent turns negative.
    const double common = std::fmin(sn.j_exp, sd.j_exp);
    nl_graph_drop_tables(w->env, g);
    int32_t top = -1, bottom = -1, r = -1;
    KSM_TRY(rebuild_side(w, w->num, w->num_exp, sn, j, sn.j_exp - common, v, &top));
    KSM_TRY(rebuild_side(w, w->den, w->den_exp, sd, j, sd.j_exp - common, f, &bottom));
    KSM_TRY(nl_graph_build_quotient(w->env, w->pm, g, top, bottom, v, f, &w->order, &r, w->work));
    return replace(w, id, r, count);
}

int divide_const_visit(DivWork *w, int32_t id, int32_t *count) {
    NLGraph *g = w->g;
    const NLGraphNode *n = nlp_quotient(g, id);
    if (n == nullptr) return 0;
    double gf = 1.0, lf = 1.0;
    const int32_t a = strip_scale(g, n->children[0], &gf);
    const int32_t b = strip_scale(g, n->children[1], &lf);
    // When both factors are 1 within the tolerance there is nothing to pull out, and the quotient
    // is not rebuilt.
    if (std::fabs(gf - 1.0) <= 1e-10 && std::fabs(lf - 1.0) <= 1e-10) return 0;
    // (g*a)/(l*b) is (g/l)*(a/b).
    nl_graph_drop_tables(w->env, g);
    // For (6*x)/(2*y) the new quotient is x/y and the scale in front is 6/2 = 3. The quotient is
    // pushed before the product that uses it.
    int32_t q = -1, r = -1;
    KSM_TRY(nlp_add_binary(w->env, g, NLG_OP_DIVIDE, a, b, &q, w->work));
    KSM_TRY(push(w, q));
    KSM_TRY(nl_graph_add_scaled(w->env, w->pm, g, gf / lf, q, &r, w->work));
    KSM_TRY(push(w, r));
    return replace(w, id, r, count);
}

// Shared frame of the three passes: nlp_walk calls visit with node ids, and visit appends the
// nodes it makes to w.order.
int run(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work, const char *label,
        int (*visit)(DivWork *, int32_t, int32_t *)) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr) return 0;
    // The sum is formed in double, so it cannot overflow before it is tested. A graph over the
    // limit is left unchanged and the pass reports success.
    if (exceeds_count_limit(3.0 * g->order_count + g->node_count + g->column_count)) return 0;
    DivWork w{env, pm, g, work, NLOrderList{}, nullptr, nullptr, nullptr, nullptr, 0,
              nullptr, nullptr, 0};
    const int rc = nlp_walk(env, g, &w.order, label, total, work,
                            [&](int32_t id, int32_t *count) { return visit(&w, id, count); });
    // Runs on failure as well, since the buffers belong to this call.
    div_work_free(&w);
    return rc;
}

}  // namespace

int nl_presolve_negpow_divide(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    const NLGraph *g = pm->nl.graph;
    if (g == nullptr || g->kind_count[NLG_OP_POW] == 0 ||
        g->kind_count[NLG_OP_DIVIDE] + g->kind_count[NLG_OP_MULTIPLY] == 0)
        return 0;
    return run(env, pm, total, work, "Neg Pows handled via DIVIDE", negpow_visit);
}

int nl_presolve_divide_prod(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    const NLGraph *g = pm->nl.graph;
    // Products and powers are not required, as x/x already has a common base.
    if (g == nullptr || g->kind_count[NLG_OP_DIVIDE] == 0) return 0;
    return run(env, pm, total, work, "DIVIDE simplified (prod)", divide_prod_visit);
}

int nl_presolve_divide_const(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work) {
    // A constant factor is held in a one-child product node, so without products there is none to
    // move.
    const NLGraph *g = pm->nl.graph;
    if (g == nullptr || g->kind_count[NLG_OP_MULTIPLY] == 0 || g->kind_count[NLG_OP_DIVIDE] == 0)
        return 0;
    return run(env, pm, total, work, "DIVIDE constants pulled out", divide_const_visit);
}
