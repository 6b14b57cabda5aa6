// Manipulation of nonlinear equations.  A constraint y <s> R of the graph
// is restated where a later relaxation handles the new form better: with
// y fixed, a one-argument function is inverted and its argument fixed
// (y = u^2 with y fixed at 4 and u in [1, 3] gives u = 2); a product or
// quotient that must be zero keeps only its factors that can be zero; and
// a sum of quotients or of products that share a sign-definite factor is
// multiplied through by a power of that factor.
#include <cmath>

#include "model/genconstr_store.h"
#include "model/nl_analysis.h"
#include "model/univariate.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_pass_util.h"
#include "presolve/nlgraph/nl_passes_first.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double PI = 3.14159265358979323846;

enum : int8_t {
    ACT_NONE = 0,
    ACT_VALUE_FIXED = 2,
    ACT_ARG_FIXED = 3,
    ACT_COMMON_DENOM = 4,
    ACT_COMMON_FACTOR = 5,
    ACT_ZERO_QUOTIENT = 6,
    ACT_ZERO_PRODUCT = 7,
};

char mirror(char s) { return s == '<' ? '>' : s == '>' ? '<' : s; }

// Whether a factor or divisor keeps one strict sign by its own operands.
// Its working bound may exclude 0 only because propagation took the
// quotient's condition b != 0 into it, which the rewrite drops; and the
// factor leaves with every condition beneath it, so it must exist wherever
// the columns lie in their bounds.
bool sign_definite(const Env *env, const PresolveModel *pm, const NLGraph *g, int32_t ref) {
    double lo = 0.0, hi = 0.0;
    nl_graph_ref_implied_range(env, pm, g, ref, &lo, &hi);
    return (lo > 0.0 || hi < 0.0) && nl_graph_ref_defined(env, pm, g, ref);
}

bool column_fixed(const PresolveModel *pm, int32_t y) {
    return nlg_range_is_point(pm->col_lb[y], pm->col_ub[y]);
}
double mid_of(const PresolveModel *pm, int32_t y) { return 0.5 * (pm->col_lb[y] + pm->col_ub[y]); }

// How F changes with its argument over [lo, hi]: 1 increasing, -1
// decreasing, 0 not known to be monotone there.
int monotonicity(const NLGraphNode *f, double lo, double hi) {
    const double p = f->value;
    switch (f->op) {
        case NLG_OP_POW: {
            if (!nlp_integral(p)) return p > 0 ? 1 : p < 0 ? -1 : 0;
            const double r = std::floor(p + 0.5);
            const bool even = std::fmod(std::fabs(r), 2.0) == 0.0;
            if (r > 0) return !even ? 1 : lo >= 0 ? 1 : hi <= 0 ? -1 : 0;
            if (r < 0) return lo > 0 ? -1 : hi < 0 ? (even ? 1 : -1) : 0;
            return 0;
        }
        case NLG_OP_EXP:
        case NLG_OP_LOG:
        case NLG_OP_LOGISTIC:
        case NLG_OP_TANH:
        case NLG_OP_SIGNPOW: return 1;
        case NLG_OP_EXPA:
        case NLG_OP_LOGA: return p > 1 ? 1 : (p > 0 && p < 1) ? -1 : 0;
        case NLG_OP_COS: return nl_cos_monotonicity(lo, hi);
        case NLG_OP_SIN: return nl_cos_monotonicity(lo - PI / 2, hi - PI / 2);
        case NLG_OP_TAN:
            return std::floor((lo + PI / 2) / PI) == std::floor((hi + PI / 2) / PI) ? 1 : 0;
        default: return 0;
    }
}

// The argument at which F takes the value t, when case A may use it;
// UNIVARIATE_NONE otherwise.
double invert(const PresolveModel *pm, const NLGraph *g, const NLGraphNode *f, double t) {
    const int32_t u = f->children[0];
    const double lo = nl_graph_ref_lb(pm, g, u), hi = nl_graph_ref_ub(pm, g, u);
    const double p = f->value;
    const int32_t type = nlg_op_to_functype(f->op);
    if (type < 0) return UNIVARIATE_NONE;
    const double mid = 0.5 * (lo + hi);
    bool ok = true;
    bool in_domain = false;  // the inverse must lie in u's interval
    switch (f->op) {
        case NLG_OP_POW:
            if (nlp_integral(p)) {
                const bool even = std::fmod(std::fabs(std::floor(p + 0.5)), 2.0) == 0.0;
                ok = !(even && lo < 0 && hi > 0) && (p > 0 || lo >= 1e-10 || hi <= 1e-10);
                // A negative power has a branch on each side of 0: the
                // inverse is used only on the branch of u's interval.
                in_domain = even || p < 0;
            } else {
                ok = (p > 0 && lo >= 0 && t >= 0) || (p < 0 && lo >= 1e-10 && t >= 1e-10);
            }
            break;
        case NLG_OP_SIN:
        case NLG_OP_COS:
            ok = hi - lo <= PI && monotonicity(f, lo, hi) != 0;
            in_domain = true;
            break;
        case NLG_OP_TAN:
            ok = hi - lo < PI;
            in_domain = true;
            break;
        default: break;
    }
    if (!ok) return UNIVARIATE_NONE;
    const double v = univariate_inverse(mid, t, type, p);
    if (!(std::fabs(v) < UNIVARIATE_NONE) || !std::isfinite(v)) return UNIVARIATE_NONE;
    // A function with several branches (an even or a negative power, the
    // trigonometric ones) is inverted only onto the branch of u's
    // interval.
    if (in_domain) {
        const double tol = 1e-9 * (1.0 + std::fabs(v));
        if (v < lo - tol || v > hi + tol) return UNIVARIATE_NONE;
    }
    return v;
}

struct EqWork {
    Env *env;
    PresolveModel *pm;
    NLGraph *g;
    WorkCounter *work;
    NLOrderList order;
    int8_t *action;
    double *value;
    int64_t ref_capacity;
    // Per column and node (columns at offset + column): how many terms
    // hold a candidate factor, and the last term that counted it.
    int32_t *hits;
    int32_t *last_term;
    int64_t key_capacity;
    int32_t offset;
    int32_t *cands;
    int32_t cand_count;
    int64_t cand_capacity;
    int32_t *list;
    int64_t list_capacity;
    int32_t zero_col;
};

int grow(Env *env, int32_t *&a, int64_t *cap, int64_t n) {
    if (n <= *cap) return 0;
    int64_t c = 0;
    KSM_TRY(nlp_grown_capacity(*cap, n, &c));
    KSM_TRY(env_array_resize(env, a, c));
    *cap = c;
    return 0;
}

int64_t key_of(const EqWork *w, int32_t ref) {
    return nlg_is_column_ref(ref) ? static_cast<int64_t>(w->offset) + nlg_ref_column(ref) : ref;
}

// The factors of the examined part of a term, with exponents.
template <typename F>
void term_factors(const NLGraph *g, int32_t term, int mode, F &&visit) {
    int32_t part = -1;
    double outer = 1.0;
    if (const NLGraphNode *q = nlp_quotient(g, term)) {
        part = q->children[mode == ACT_COMMON_FACTOR ? 0 : 1];
        if (const NLGraphNode *s = nlp_scaled(g, part)) part = s->children[0];
    } else if (const NLGraphNode *p = nlp_pow(g, term)) {
        const bool integral = nlp_integral(p->value);
        if (mode == ACT_COMMON_FACTOR && integral && p->value > 0) part = term;
        if (mode == ACT_COMMON_DENOM && integral && p->value < 0) {
            // x^-h is examined as x^h.
            part = p->children[0];
            outer = -p->value;
        }
    } else if (mode == ACT_COMMON_FACTOR && nlp_nary(g, term, NLG_OP_MULTIPLY) != nullptr) {
        part = term;
    }
    if (part == -1) return;
    auto factors_of = [&](int32_t x, double h) {
        if (nlg_is_column_ref(x)) return visit(x, h);
        if (const NLGraphNode *p = nlp_pow(g, x)) {
            if (p->value > 0 && nlp_integral(p->value)) {
                const double e = h * p->value;
                if (const NLGraphNode *m = nlp_nary(g, p->children[0], NLG_OP_MULTIPLY)) {
                    for (int32_t k = 0; k < m->child_count; k++) visit(m->children[k], e);
                } else {
                    visit(p->children[0], e);
                }
                return;
            }
        }
        if (const NLGraphNode *m = nlp_nary(g, x, NLG_OP_MULTIPLY)) {
            for (int32_t k = 0; k < m->child_count; k++) {
                const int32_t f = m->children[k];
                const NLGraphNode *q = nlp_pow(g, f);
                if (q != nullptr && q->value > 0 && nlp_integral(q->value)) {
                    visit(q->children[0], h * q->value);
                    visit(f, h);
                } else {
                    visit(f, h);
                }
            }
            return;
        }
        visit(x, h);
    };
    factors_of(part, outer);
}

// Term classes of case B.
struct TermClasses {
    int32_t wide, narrow, positive, negative, other, division;
};

int32_t looked_through(const NLGraph *g, int32_t x) {
    const NLGraphNode *s = nlp_scaled(g, x);
    return s != nullptr ? s->children[0] : x;
}

bool term_in_mode(const NLGraph *g, int32_t x, int mode) {
    if (nlp_quotient(g, x) != nullptr) return true;
    if (const NLGraphNode *p = nlp_pow(g, x)) {
        if (!nlp_integral(p->value)) return false;
        return mode == ACT_COMMON_DENOM ? p->value < 0 : p->value >= 0;
    }
    return mode == ACT_COMMON_FACTOR && nlp_nary(g, x, NLG_OP_MULTIPLY) != nullptr;
}

// Case B: the mode and the common factor t with its exponent e, or mode 0.
int common_factor(EqWork *w, const NLGraphNode *f, double wconst, int *mode, int32_t *t,
                  double *e) {
    const NLGraph *g = w->g;
    const PresolveModel *pm = w->pm;
    *mode = 0;
    TermClasses tc{};
    for (int32_t k = 0; k < f->child_count; k++) {
        const int32_t x = looked_through(g, f->children[k]);
        work_counter_charge(w->work, 3);
        if (nlg_is_column_ref(x)) {
            const int32_t j = nlg_ref_column(x);
            if (std::fabs(pm->col_lb[j]) > 1e8 || std::fabs(pm->col_ub[j]) > 1e8)
                tc.wide++;
            else
                tc.narrow++;
        } else if (const NLGraphNode *p = nlp_pow(g, x)) {
            if (!nlp_integral(p->value))
                tc.other++;
            else if (p->value >= 0)
                tc.positive++;
            else
                tc.negative++;
        } else if (nlp_quotient(g, x) != nullptr) {
            tc.division++;
        } else if (nlp_nary(g, x, NLG_OP_MULTIPLY) != nullptr) {
            tc.positive++;
        } else {
            tc.other++;
        }
    }
    const double shift = std::fabs(wconst) > 0 ? 1.0 : 0.0;
    int m = 0;
    if (tc.negative + tc.division >=
        0.6 * (tc.narrow + 1) + 3.0 * tc.wide + 2.0 * tc.other + 2.0 * tc.positive)
        m = ACT_COMMON_DENOM;
    else if (tc.positive + tc.division >=
                 2.0 * tc.other + 2.0 * tc.negative + 1.5 * (shift + tc.wide + tc.narrow) &&
             tc.positive + tc.division > 3)
        m = ACT_COMMON_FACTOR;
    if (m == 0) return 0;
    // Candidates, each counted once per term of the mode.
    int32_t need = 0;
    w->cand_count = 0;
    int rc = 0;
    for (int32_t k = 0; k < f->child_count && rc == 0; k++) {
        const int32_t x = looked_through(g, f->children[k]);
        if (!term_in_mode(g, x, m)) continue;
        need++;
        work_counter_charge(w->work, 2);
        term_factors(g, x, m, [&](int32_t ref, double) {
            if (rc != 0) return;
            const int64_t key = key_of(w, ref);
            if (key >= w->key_capacity) return;  // a node made after the start
            work_counter_charge(w->work, 4);
            if (w->last_term[key] == k + 1) return;
            if (w->last_term[key] == 0) {
                rc = grow(w->env, w->cands, &w->cand_capacity, w->cand_count + 1);
                if (rc != 0) return;
                w->cands[w->cand_count++] = ref;
            }
            w->last_term[key] = k + 1;
            w->hits[key]++;
        });
    }
    int32_t chosen = -1;
    for (int32_t i = 0; i < w->cand_count; i++) {
        const int32_t ref = w->cands[i];
        const int64_t key = key_of(w, ref);
        work_counter_charge(w->work, 5);
        if (chosen == -1 && w->hits[key] == need && sign_definite(w->env, pm, g, ref) &&
            std::fabs(nl_graph_ref_lb(pm, g, ref)) < 1e8 && std::fabs(nl_graph_ref_ub(pm, g, ref)) < 1e8)
            chosen = ref;
        w->hits[key] = 0;
        w->last_term[key] = 0;
    }
    KSM_TRY(rc);
    if (chosen == -1 || need == 0) return 0;
    // The smallest exponent of t over the terms of the mode.
    double ex = 10.0;
    for (int32_t k = 0; k < f->child_count && ex > 1.0; k++) {
        const int32_t x = looked_through(g, f->children[k]);
        work_counter_charge(w->work, 2);
        if (x == chosen) {
            ex = 1.0;
            break;
        }
        if (!term_in_mode(g, x, m)) continue;
        double here = 1.0;
        term_factors(g, x, m, [&](int32_t ref, double h) {
            if (ref == chosen) here = h;
        });
        if (here < ex) ex = here;
    }
    *mode = m;
    *t = chosen;
    *e = ex;
    return 0;
}

int push(EqWork *w, int32_t id) { return nl_order_list_push(w->env, &w->order, id); }

// The new constraint 0 <s> N on a node made from (op, children, value).
int new_one(EqWork *w, int32_t op, char s, int32_t child, double value, int32_t *out) {
    KSM_TRY(nl_graph_add_unary(w->env, w->pm, w->g, op, s, w->zero_col, child, value, 1, 0, out,
                               w->work));
    return push(w, *out);
}

int new_nary(EqWork *w, int32_t op, char s, int32_t column, const int32_t *kids, int32_t n,
             int32_t *out) {
    KSM_TRY(nl_graph_add_nary(w->env, w->g, op, s, column, kids, n, out, w->work));
    return push(w, *out);
}

struct RootForm {
    double w;      // constant of R = w + c * F
    double c;      // factor
    int32_t f;     // F (a node)
};

bool root_form(const NLGraph *g, int32_t r, RootForm *out) {
    out->w = 0.0;
    out->c = 1.0;
    int32_t at = r;
    if (const NLGraphNode *s = nlp_shift(g, at)) {
        out->w = s->value;
        at = s->children[0];
    }
    if (const NLGraphNode *s = nlp_scaled(g, at)) {
        out->c = s->value;
        at = s->children[0];
    }
    if (nlp_live(g, at) == nullptr) return false;
    out->f = at;
    return true;
}

// Assigns the actions of R's references; returns whether any rewrites.
int assign_actions(EqWork *w, const NLGraphNode *r, const RootForm &form, int *mode, int32_t *t,
                   double *e, bool *rewrite) {
    const NLGraph *g = w->g;
    const PresolveModel *pm = w->pm;
    const NLGraphNode *f = g->nodes[form.f];
    *rewrite = false;
    *mode = 0;
    for (int32_t k = 0; k < r->ref_count; k++) w->action[k] = ACT_NONE;
    const bool sum = f->op == NLG_OP_PLUS && f->child_count >= 2;
    const bool product = f->op == NLG_OP_MULTIPLY && f->child_count >= 2;
    if (f->child_count == 1 && f->op != NLG_OP_PLUS && f->op != NLG_OP_MULTIPLY) {
        if (std::fabs(form.c) <= 1e-13) return 0;
        const int32_t u = f->children[0];
        const int mono =
            monotonicity(f, nl_graph_ref_lb(pm, g, u), nl_graph_ref_ub(pm, g, u)) *
            (form.c < 0 ? -1 : 1);
        for (int32_t k = 0; k < r->ref_count; k++) {
            work_counter_charge(w->work, 6);
            const int32_t y = r->ref_columns[k];
            if (!column_fixed(pm, y)) continue;
            w->action[k] = ACT_VALUE_FIXED;
            // An inequality turns into a bound on u only where F is known
            // to be monotone on u's interval.
            if (r->ref_senses[k] != '=' && mono == 0) continue;
            const double tv = (mid_of(pm, y) - form.w) / form.c;
            const double v = invert(pm, g, f, tv);
            if (v == UNIVARIATE_NONE) continue;
            w->action[k] = ACT_ARG_FIXED;
            w->value[k] = v;
            *rewrite = true;
        }
        *mode = mono;
        return 0;
    }
    if (sum) {
        if (std::fabs(form.c - 1.0) > 1e-10) return 0;
        int m = 0;
        KSM_TRY(common_factor(w, f, form.w, &m, t, e));
        if (m == 0) return 0;
        for (int32_t k = 0; k < r->ref_count; k++) {
            work_counter_charge(w->work, 3);
            w->action[k] = static_cast<int8_t>(m);
            w->value[k] = *e;
        }
        *mode = m;
        *rewrite = r->ref_count > 0;
        return 0;
    }
    bool definite = false;
    int8_t act = ACT_NONE;
    if (product) {
        for (int32_t k = 0; k < f->child_count && !definite; k++) {
            work_counter_charge(w->work, 2);
            definite = sign_definite(w->env, pm, g, f->children[k]);
        }
        act = ACT_ZERO_PRODUCT;
    } else if (f->op == NLG_OP_DIVIDE && f->child_count == 2) {
        definite = sign_definite(w->env, pm, g, f->children[1]);
        act = ACT_ZERO_QUOTIENT;
    }
    if (!definite) return 0;
    for (int32_t k = 0; k < r->ref_count; k++) {
        work_counter_charge(w->work, 3);
        const int32_t y = r->ref_columns[k];
        if (!column_fixed(pm, y) || std::fabs(mid_of(pm, y) - form.w) >= 1e-10) continue;
        w->action[k] = act;
        w->value[k] = 0.0;
        *rewrite = true;
    }
    return 0;
}

// Rewrites reference k of R under its action.  T is the multiplier of
// actions 4 and 5 and sum_terms the sum S' (made on the first use).
int rewrite_ref(EqWork *w, int32_t r_id, int32_t k, const RootForm &form, int mono, int32_t t,
                double e, int32_t *mult, int32_t *sum_terms) {
    NLGraph *g = w->g;
    const PresolveModel *pm = w->pm;
    const NLGraphNode *r = g->nodes[r_id];
    const char s = r->ref_senses[k];
    const int32_t y = r->ref_columns[k];
    const NLGraphNode *f = g->nodes[form.f];
    const int8_t act = w->action[k];
    int32_t id = -1;
    if (act == ACT_ARG_FIXED) {
        // F(u) = t becomes u - v = 0 under the sense the map from t to u
        // gives: kept where it increases, mirrored where it decreases.
        const char s2 = mono < 0 ? mirror(s) : s;
        return new_one(w, NLG_OP_PLUS, s2, f->children[0], -w->value[k], &id);
    }
    if (act == ACT_ZERO_QUOTIENT) {
        char s2 = form.c < 0 ? mirror(s) : s;
        if (nl_graph_ref_ub(pm, g, f->children[1]) < 0) s2 = mirror(s2);
        return new_one(w, NLG_OP_MULTIPLY, s2, f->children[0], 1.0, &id);
    }
    if (act == ACT_ZERO_PRODUCT) {
        char s2 = form.c < 0 ? mirror(s) : s;
        KSM_TRY(grow(w->env, w->list, &w->list_capacity, f->child_count));
        int32_t n = 0;
        for (int32_t i = 0; i < f->child_count; i++) {
            const int32_t x = f->children[i];
            if (!sign_definite(w->env, pm, g, x)) {
                w->list[n++] = x;
                continue;
            }
            // Every negative factor that leaves the product mirrors the
            // sense; with all factors definite the first one stays.
            if (nl_graph_ref_ub(pm, g, x) < 0) s2 = mirror(s2);
        }
        if (n == 0) {
            const int32_t f0 = f->children[0];
            if (nl_graph_ref_ub(pm, g, f0) < 0) s2 = mirror(s2);
            return new_one(w, NLG_OP_MULTIPLY, s2, f0, 1.0, &id);
        }
        if (n == 1) return new_one(w, NLG_OP_MULTIPLY, s2, w->list[0], 1.0, &id);
        return new_nary(w, NLG_OP_MULTIPLY, s2, w->zero_col, w->list, n, &id);
    }
    // Actions 4 and 5: y <s> w + sum x_i becomes 0 <s'> w*T + sum x_i*T - y*T.
    if (*mult == -1) {
        if (act == ACT_COMMON_DENOM && e <= 1.0) {
            *mult = t;
        } else {
            KSM_TRY(nlp_add_one(w->env, w->pm, g, NLG_OP_POW, t, act == ACT_COMMON_DENOM ? e : -e,
                                mult, w->work));
            KSM_TRY(push(w, *mult));
        }
    }
    if (*sum_terms == -1) {
        const int32_t n = f->child_count;
        KSM_TRY(grow(w->env, w->list, &w->list_capacity, n + 1));
        int32_t m = 0;
        for (int32_t i = 0; i < n; i++) {
            const int32_t pair[2] = {g->nodes[form.f]->children[i], *mult};
            KSM_TRY(nlp_add_nary(w->env, g, NLG_OP_MULTIPLY, pair, 2, &id, w->work));
            KSM_TRY(push(w, id));
            w->list[m++] = id;
        }
        if (std::fabs(form.w) > 1e-13) {
            KSM_TRY(nl_graph_add_scaled(w->env, w->pm, g, form.w, *mult, &id, w->work));
            KSM_TRY(push(w, id));
            w->list[m++] = id;
        }
        KSM_TRY(nlp_add_nary(w->env, g, NLG_OP_PLUS, w->list, m, sum_terms, w->work));
        KSM_TRY(push(w, *sum_terms));
    }
    const int32_t pair[2] = {nlg_column_ref(y), *mult};
    int32_t p = -1, neg = -1;
    KSM_TRY(nlp_add_nary(w->env, g, NLG_OP_MULTIPLY, pair, 2, &p, w->work));
    KSM_TRY(push(w, p));
    KSM_TRY(nl_graph_add_scaled(w->env, w->pm, g, -1.0, p, &neg, w->work));
    KSM_TRY(push(w, neg));
    const bool odd = std::fmod(std::fabs(std::floor(e + 0.5)), 2.0) == 1.0;
    const char s2 = nl_graph_ref_ub(pm, g, t) < 0 && odd ? mirror(s) : s;
    const int32_t both[2] = {*sum_terms, neg};
    return new_nary(w, NLG_OP_PLUS, s2, w->zero_col, both, 2, &id);
}

void eq_work_free(EqWork *w) {
    nl_order_list_free(w->env, &w->order);
    void *arrays[] = {w->action, w->value, w->hits, w->last_term, w->cands, w->list};
    for (void *a : arrays) env_free(w->env, a);
}

}  // namespace

int nl_manipulate_equations(Env *env, PresolveModel *pm, int32_t *count, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr || g->root_count == 0) return 0;
    double need = 3.0 * g->root_count + g->order_count;
    int32_t max_refs = 1;
    for (int32_t i = 0; i < g->order_count; i++) {
        const NLGraphNode *n = g->nodes[g->order[i]];
        need += 5.0 * n->ref_count;
        if (n->op == NLG_OP_PLUS) need += n->child_count;
        if (n->op == NLG_OP_MULTIPLY && n->child_count > 0) need += n->child_count - 1;
        if (n->ref_count > max_refs) max_refs = n->ref_count;
    }
    if (exceeds_count_limit(need + pm->num_cols)) return 0;
    EqWork w{};
    w.env = env;
    w.pm = pm;
    w.g = g;
    w.work = work;
    w.zero_col = -1;
    int32_t done = 0;
    int32_t *roots = nullptr;
    bool unmarked = false;
    const int32_t root_count = g->root_count;
    int rc = 0;
    KSM_TRY_GOTO(nl_order_list_init(env, &w.order, static_cast<int64_t>(need) + 16));
    for (int32_t i = 0; i < g->order_count; i++) KSM_TRY_GOTO(push(&w, g->order[i]));
    w.offset = g->node_count;
    w.key_capacity = static_cast<int64_t>(g->node_count) + g->column_count;
    w.hits = env_calloc_n<int32_t>(env, w.key_capacity);
    w.last_term = env_calloc_n<int32_t>(env, w.key_capacity);
    w.action = env_calloc_n<int8_t>(env, max_refs);
    w.value = env_calloc_n<double>(env, max_refs);
    w.ref_capacity = max_refs;
    roots = env_calloc_n<int32_t>(env, root_count);
    if (w.hits == nullptr || w.last_term == nullptr || w.action == nullptr || w.value == nullptr ||
        roots == nullptr)
        KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    for (int32_t i = 0; i < root_count; i++) roots[i] = g->roots[i];
    nl_graph_unmark_columns(g, pm->col_flags, work);
    unmarked = true;
    for (int32_t i = 0; i < root_count; i++) {
        const int32_t r_id = roots[i];
        const NLGraphNode *r = g->nodes[r_id];
        work_counter_charge(work, 2);
        if (r->dead != NLG_LIVE || r->ref_count == 0 || r->ref_count > w.ref_capacity) continue;
        RootForm form{};
        if (!root_form(g, r_id, &form)) continue;
        int mode = 0;
        int32_t t = -1;
        double e = 1.0;
        bool rewrite = false;
        KSM_TRY_GOTO(assign_actions(&w, r, form, &mode, &t, &e, &rewrite));
        if (!rewrite) continue;
        if (w.zero_col == -1) KSM_TRY_GOTO(nl_graph_zero_column(env, pm, g, &w.zero_col));
        nl_graph_drop_tables(env, g);
        int32_t mult = -1, sum_terms = -1;
        for (int32_t k = g->nodes[r_id]->ref_count - 1; k >= 0; k--) {
            work_counter_charge(work, 3);
            const int8_t act = w.action[k];
            if (act == ACT_NONE || act == ACT_VALUE_FIXED) continue;
            KSM_TRY_GOTO(rewrite_ref(&w, r_id, k, form, mode, t, e, &mult, &sum_terms));
            nl_node_remove_ref(g, r_id, k, work);
            done++;
            work_counter_charge(work, 3);
        }
    }
    rc = nl_graph_sweep_dead(env, g, w.order.ids, w.order.count, done, "NL equations manipulated",
                             work);
cleanup:
    // The columns of the graph's terms carry their flag again, also after
    // a failure.
    if (unmarked) nl_graph_mark_columns(g, pm->col_flags, work);
    *count += done;
    env_free(env, roots);
    eq_work_free(&w);
    return rc;
}
