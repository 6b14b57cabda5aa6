// Building the expression graph from a presolve model's function
// constraints.  Every expression is rewritten into the graph's smaller
// opcode set (no subtraction, negation, square, square root or fixed-base
// logarithm remain) with the constants of sums and products folded; the
// univariate constraints of the kinds the graph has a node for become one
// node each.  Items without a node form (polynomials, tanh and signed
// powers) stay in the model's list untouched: dropping them would lose
// constraints.
#include <cmath>

#include "model/genconstr_store.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/nlgraph/nl_graph.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// One finished subexpression: a graph reference (a node or a column), or
// a constant (ref -1).
struct BuildEntry {
    int32_t ref;
    double value;
};

struct BuildWork {
    BuildEntry *stack = nullptr;
    int32_t top = 0;
    int32_t *child_count = nullptr;  // per expression node
    int32_t *nary = nullptr;         // children of one n-ary node
    int32_t capacity = 0;
};

void build_work_free(Env *env, BuildWork *w) {
    env_free(env, w->stack);
    env_free(env, w->child_count);
    env_free(env, w->nary);
    *w = BuildWork{};
}

int build_work_reserve(Env *env, BuildWork *w, int32_t n) {
    if (n <= w->capacity) return 0;
    build_work_free(env, w);
    w->stack = env_calloc_n<BuildEntry>(env, n);
    w->child_count = env_calloc_n<int32_t>(env, n);
    w->nary = env_calloc_n<int32_t>(env, n);
    if (w->stack == nullptr || w->child_count == nullptr || w->nary == nullptr) {
        build_work_free(env, w);
        return ERR_OUT_OF_MEMORY;
    }
    w->capacity = n;
    return 0;
}

bool node_form(int32_t type) {
    return type == GENCONSTR_NL || (type >= GENCONSTR_EXP && type <= GENCONSTR_LOGISTIC);
}

// Whether a power of the expression has a constant base of 0 or less and
// an exponent that is not constant.  Such a power has real values at some
// exponents ((-2)^x at every integral x), but no exponential node, which
// holds only positive bases: the item stays in the list as it is.
bool has_nonpositive_power_base(const NLFuncConstr *f) {
    int32_t n = 0;
    int32_t *opcode = nullptr, *parent = nullptr;
    double *data = nullptr;
    nl_expr_get_arrays(nlfunc_expr(f), &n, &opcode, &data, &parent);
    const auto is_pow = [](int32_t op) {
        return op == NL_OP_POW || op == NL_OP_POW_B || op == NL_OP_POW_C;
    };
    for (int32_t k = 1; k < n; k++) {
        const int32_t p = parent[k];
        // Prefix order: the base of a power is the node right after it.
        if (p < 0 || p == k - 1 || !is_pow(opcode[p]) || opcode[k] == NL_OP_CONSTANT) continue;
        if (opcode[p + 1] == NL_OP_CONSTANT && data[p + 1] <= 0.0) return true;
    }
    return false;
}

bool in_graph(const NLFuncConstr *f) {
    const int32_t type = nlfunc_type(f);
    if (type == GENCONSTR_NL) return !has_nonpositive_power_base(f);
    return node_form(type);
}

// Raises the column's bounds into [-b, b].
void box_column(Env *env, PresolveModel *pm, int32_t j, double b, double inf, WorkCounter *work) {
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    double nlb = lb, nub = ub;
    if (nlb < -b) nlb = -b;
    if (nub > b) nub = b;
    work_counter_charge(work, 2);
    if (nlb == lb && nub == ub) return;
    pm->counts.bound_changes += (nlb != lb) + (nub != ub);
    presolve_mark_col(pm->worklist, j);
    presolve_update_activity_linked(pm, j, lb, ub, nlb, nub, inf);
    pm->col_lb[j] = nlb;
    pm->col_ub[j] = nub;
    (void)env;
}

struct Reader {
    Env *env;
    PresolveModel *pm;
    NLGraph *g;
    WorkCounter *work;
};

int unary(Reader &r, int32_t op, char s, int32_t y, int32_t child, double value, bool param,
          int32_t *out) {
    return nl_graph_add_unary(r.env, r.pm, r.g, op, s, y, child, value, param ? 1 : 0, 0, out,
                              r.work);
}

int set_error(Env *env, int code, const char *message) {
    set_env_error(env, code, 1, "%s", message);
    return code;
}

// Makes the nodes of one expression node whose children are kids[0..k-1]
// (in expression order).  The result is a reference, or a constant (ref -1
// with its value) when every operand is a constant.  (s, y) is the
// reference of the root, y -1 for inner nodes.
int read_node(Reader &r, int32_t nl_op, double data, const BuildEntry *kids, int32_t k,
              int32_t *nary, char s, int32_t y, BuildEntry *out) {
    const int32_t op = nl_op_to_nlg_op(nl_op);
    out->ref = -1;
    out->value = 0.0;
    work_counter_charge(r.work, 15);
    if (op < 0) return set_error(r.env, ERR_INVALID_ARGUMENT, "Internal Error: Unknown operation");
    const auto is_const = [&](int32_t i) { return kids[i].ref == -1; };
    bool all_const = true;
    for (int32_t i = 0; i < k; i++) all_const = all_const && is_const(i);
    if (k > 0 && all_const) {
        // An operation on constants folds into a constant.
        double operands[64];
        double *vals = k <= 64 ? operands : nullptr;
        if (vals == nullptr) {
            vals = env_calloc_n<double>(r.env, k);
            if (vals == nullptr) return ERR_OUT_OF_MEMORY;
        }
        for (int32_t i = 0; i < k; i++) vals[i] = kids[i].value;
        out->value = nl_apply_op(nl_op, k, vals);
        if (vals != operands) env_free(r.env, vals);
        return 0;
    }
    const int32_t x = k > 0 ? kids[0].ref : -1;
    const int32_t xb = k > 1 ? kids[1].ref : -1;
    const double c = k > 0 ? kids[0].value : 0.0;
    const double d = k > 1 ? kids[1].value : 0.0;
    int32_t id = -1, inner = -1;
    switch (op) {
        case NLG_OP_CONSTANT:
            out->value = data;
            return 0;
        case NLG_OP_VARIABLE:
            out->ref = nlg_column_ref(static_cast<int32_t>(data));
            return 0;
        case NLG_OP_PLUS:
        case NLG_OP_MULTIPLY: {
            const bool plus = op == NLG_OP_PLUS;
            double p = plus ? 0.0 : 1.0;
            int32_t m = 0;
            for (int32_t i = 0; i < k; i++) {
                if (is_const(i)) {
                    p = plus ? p + kids[i].value : p * kids[i].value;
                } else {
                    nary[m++] = kids[i].ref;
                }
            }
            work_counter_charge(r.work, 5.0 * k);
            if (m == 1) {
                KSM_TRY(unary(r, op, s, y, nary[0], p, true, &id));
            } else if (m == k) {
                KSM_TRY(nl_graph_add_nary(r.env, r.g, op, s, y, nary, m, &id, r.work));
            } else {
                KSM_TRY(nl_graph_add_nary(r.env, r.g, op, '=', -1, nary, m, &inner, r.work));
                KSM_TRY(unary(r, op, s, y, inner, p, true, &id));
            }
            break;
        }
        case NLG_OP_MINUS:
            if (xb == -1) {
                KSM_TRY(unary(r, NLG_OP_PLUS, s, y, x, -d, true, &id));
            } else if (x == -1) {
                KSM_TRY(unary(r, NLG_OP_MULTIPLY, '=', -1, xb, -1.0, true, &inner));
                KSM_TRY(unary(r, NLG_OP_PLUS, s, y, inner, c, true, &id));
            } else {
                KSM_TRY(unary(r, NLG_OP_MULTIPLY, '=', -1, xb, -1.0, true, &inner));
                const int32_t two[2] = {x, inner};
                KSM_TRY(nl_graph_add_nary(r.env, r.g, NLG_OP_PLUS, s, y, two, 2, &id, r.work));
            }
            break;
        case NLG_OP_DIVIDE:
            if (xb == -1) {
                // A quotient by the constant 0 has no value anywhere.
                if (d == 0.0) return 3;
                KSM_TRY(unary(r, NLG_OP_MULTIPLY, s, y, x, 1.0 / d, true, &id));
            } else if (x == -1) {
                KSM_TRY(unary(r, NLG_OP_POW, '=', -1, xb, -1.0, true, &inner));
                KSM_TRY(unary(r, NLG_OP_MULTIPLY, s, y, inner, c, true, &id));
            } else {
                KSM_TRY(nl_graph_add_binary(r.env, r.g, NLG_OP_DIVIDE, s, y, x, xb, &id, r.work));
            }
            break;
        case NLG_OP_POW:
            if (xb == -1) {
                KSM_TRY(unary(r, NLG_OP_POW, s, y, x, d, true, &id));
            } else if (x == -1) {
                KSM_TRY(unary(r, NLG_OP_EXPA, s, y, xb, c, true, &id));
            } else {
                return set_error(r.env, ERR_NOT_SUPPORTED,
                                 "Operation POW(VARIABLE, VARIABLE) is not supported");
            }
            break;
        case NLG_OP_EXPA:
            if (x == -1) {
                KSM_TRY(unary(r, NLG_OP_EXPA, s, y, xb, c, true, &id));
            } else if (xb == -1) {
                return set_error(r.env, ERR_INVALID_ARGUMENT,
                                 "Internal Error: Operation EXPA(VARIABLE, CONSTANT) is not supported");
            } else {
                return set_error(r.env, ERR_NOT_SUPPORTED,
                                 "Operation POW(VARIABLE, VARIABLE) is not supported");
            }
            break;
        case NLG_OP_SIGNPOW:
            if (xb == -1 && k == 2) {
                double e = d;
                int32_t kind = NLG_OP_SIGNPOW;
                if (e - std::floor(e + 1e-10) <= 1e-10) {
                    e = std::floor(e + 0.5);
                    // An odd positive integer power keeps the sign by itself.
                    if (e > 0 && std::fmod(e, 2.0) == 1.0) kind = NLG_OP_POW;
                }
                KSM_TRY(unary(r, kind, s, y, x, e, true, &id));
            } else if (x != -1) {
                KSM_TRY(nl_graph_add_binary(r.env, r.g, NLG_OP_SIGNPOW, s, y, x, xb, &id, r.work));
            } else {
                return set_error(r.env, ERR_NOT_SUPPORTED,
                                 "Operation SIGNPOW(CONSTANT, VARIABLE) is not supported");
            }
            break;
        case NLG_OP_UMINUS: KSM_TRY(unary(r, NLG_OP_MULTIPLY, s, y, x, -1.0, true, &id)); break;
        case NLG_OP_SQUARE: KSM_TRY(unary(r, NLG_OP_POW, s, y, x, 2.0, true, &id)); break;
        case NLG_OP_SQRT: KSM_TRY(unary(r, NLG_OP_POW, s, y, x, 0.5, true, &id)); break;
        case NLG_OP_LOG2: KSM_TRY(unary(r, NLG_OP_LOGA, s, y, x, 2.0, true, &id)); break;
        case NLG_OP_LOG10: KSM_TRY(unary(r, NLG_OP_LOGA, s, y, x, 10.0, true, &id)); break;
        default: KSM_TRY(unary(r, op, s, y, x, 0.0, false, &id)); break;
    }
    out->ref = id;
    return 0;
}

// Reads one expression constraint into the graph.
int read_expr(Reader &r, BuildWork &w, const NLFuncConstr *f) {
    int32_t n = 0;
    int32_t *opcode = nullptr, *parent = nullptr;
    double *data = nullptr;
    nl_expr_get_arrays(nlfunc_expr(f), &n, &opcode, &data, &parent);
    if (n <= 0) return 0;
    KSM_TRY(build_work_reserve(r.env, &w, n));
    for (int32_t i = 0; i < n; i++) w.child_count[i] = 0;
    w.top = 0;
    const int32_t y = nlfunc_resvar(f);
    const char s = nlfunc_sense(f);
    for (int32_t i = n - 1; i >= 0; i--) {
        const int32_t k = w.child_count[i];
        // The children's entries lie on the stack, the first child on top.
        BuildEntry kids_local[2];
        BuildEntry *kids = k <= 2 ? kids_local : nullptr;
        if (kids == nullptr) {
            kids = env_calloc_n<BuildEntry>(r.env, k);
            if (kids == nullptr) return ERR_OUT_OF_MEMORY;
        }
        for (int32_t j = 0; j < k; j++) kids[j] = w.stack[w.top - 1 - j];
        w.top -= k;
        const bool root = parent[i] < 0;
        BuildEntry e{};
        const int rc = read_node(r, opcode[i], data[i], kids, k, w.nary, root ? s : '=',
                                 root ? y : -1, &e);
        if (kids != kids_local) env_free(r.env, kids);
        KSM_TRY(rc);
        if (!root) {
            w.stack[w.top++] = e;
            w.child_count[parent[i]]++;
            continue;
        }
        // A root that is a column or a constant made no node.
        if (e.ref == -1) return nl_graph_bound_ref_column(r.env, r.pm, y, s, e.value);
        if (nlg_is_column_ref(e.ref))
            return nl_graph_add_link(r.env, r.g, y, nlg_ref_column(e.ref), s);
    }
    return 0;
}

int read_items(Reader &r, BuildWork &w) {
    PresolveModel *pm = r.pm;
    for (int32_t i = 0; i < pm->nl.num_funcs; i++) {
        const NLFuncConstr *f = pm->nl.funcs[i];
        const int32_t type = nlfunc_type(f);
        work_counter_charge(r.work, 2);
        if (!in_graph(f)) continue;
        if (type == GENCONSTR_NL) {
            KSM_TRY(read_expr(r, w, f));
        } else {
            double a = 0.0;
            nlfunc_get(f, nullptr, nullptr, nullptr, nullptr, &a, nullptr, nullptr);
            const int32_t op = functype_to_nlg_op(type);
            const bool param = op == NLG_OP_EXPA || op == NLG_OP_LOGA || op == NLG_OP_POW;
            int32_t id = -1;
            KSM_TRY(nl_graph_add_unary(r.env, pm, r.g, op, nlfunc_sense(f), nlfunc_resvar(f),
                                       nlg_column_ref(nlfunc_argvar(f)), param ? a : 0.0,
                                       param ? 1 : 0, 1, &id, r.work));
        }
    }
    return 0;
}

void initial_bounds(const PresolveModel *pm, NLGraph *g, double box, double inf) {
    for (int32_t i = 0; i < g->node_count; i++) {
        NLGraphNode *n = g->nodes[i];
        if (n->ref_count == 0) {
            const bool wide = n->op == NLG_OP_PLUS ||
                              (n->op == NLG_OP_MULTIPLY && n->child_count == 1);
            const double v = wide ? inf : box;
            n->lb = -v;
            n->ub = v;
            continue;
        }
        for (int32_t k = 0; k < n->ref_count; k++) {
            const int32_t j = n->ref_columns[k];
            if (n->ref_senses[k] != '>') n->lb = pm->col_lb[j];
            if (n->ref_senses[k] != '<') n->ub = pm->col_ub[j];
        }
    }
}

}  // namespace


namespace {

// A graph sized for the items, its tables, and the items read into it;
// *g is the caller's to free on an error.
int create_and_read(Env *env, PresolveModel *pm, int32_t node_cap, int32_t root_cap, NLGraph **g,
                    Reader &r, BuildWork &w) {
    KSM_TRY(nl_graph_create(env, g, node_cap, root_cap, pm->num_cols));
    KSM_TRY(nl_graph_make_tables_sized(env, *g, 1024));
    r.g = *g;
    return read_items(r, w);
}

}  // namespace

int nl_graph_build(Env *env, PresolveModel *pm, WorkCounter *work) {
    PresolveNonlinear &nl = pm->nl;
    int32_t first = -1;
    for (int32_t i = 0; i < nl.num_funcs && first < 0; i++)
        if (nlfunc_type(nl.funcs[i]) == GENCONSTR_NL && in_graph(nl.funcs[i])) first = i;
    if (first < 0) return 0;
    presolve_free_nl_graph(env, pm);

    // The bounding box of the variables of nonlinear terms.
    const double inf = presolve_inf_bound(env);
    double box = env->pv.KEST_PAR_BOUNDINGBOX;
    if (box >= 1e30) box = inf;
    if (box < 1e30) {
        log_printf(env, "Nonlinear expressions terms artificially bounded to be in [%g,%g]\n", -box,
                   box);
        for (int32_t i = 0; i < nl.num_funcs; i++) {
            const NLFuncConstr *f = nl.funcs[i];
            if (nlfunc_type(f) == GENCONSTR_NL) {
                int32_t n = 0;
                int32_t *opcode = nullptr, *parent = nullptr;
                double *data = nullptr;
                nl_expr_get_arrays(nlfunc_expr(f), &n, &opcode, &data, &parent);
                for (int32_t k = 0; k < n; k++)
                    if (opcode[k] == NL_OP_VARIABLE)
                        box_column(env, pm, static_cast<int32_t>(data[k]), box, inf, work);
            } else {
                if (nlfunc_argvar(f) >= 0) box_column(env, pm, nlfunc_argvar(f), box, inf, work);
                box_column(env, pm, nlfunc_resvar(f), box, inf, work);
            }
        }
    }

    // Sizes.
    int64_t nodes = 0;
    for (int32_t i = 0; i < nl.num_funcs; i++) {
        const NLFuncConstr *f = nl.funcs[i];
        const int32_t type = nlfunc_type(f);
        if (type == GENCONSTR_NL) {
            int32_t n = 0;
            int32_t *opcode = nullptr, *parent = nullptr;
            double *data = nullptr;
            nl_expr_get_arrays(nlfunc_expr(f), &n, &opcode, &data, &parent);
            for (int32_t k = 0; k < n; k++)
                nodes += opcode[k] != NL_OP_CONSTANT && opcode[k] != NL_OP_VARIABLE;
        } else {
            nodes += 1;
            if (type == GENCONSTR_EXPA || type == GENCONSTR_LOGA || type == GENCONSTR_POW) nodes += 2;
        }
    }
    if (nodes > 1999999999) return ERR_OUT_OF_MEMORY;
    const int32_t node_cap = nodes < 1024 ? 1024 : static_cast<int32_t>(nodes + 1);
    const int32_t root_cap = nl.num_funcs < 1024 ? 1024 : nl.num_funcs + 1;

    NLGraph *g = nullptr;
    BuildWork w;
    Reader r{env, pm, nullptr, work};
    const int rc = create_and_read(env, pm, node_cap, root_cap, &g, r, w);
    build_work_free(env, &w);
    if (rc != 0) {
        nl_graph_free(env, &g);
        return rc;
    }
    nl_graph_order_all(g);
    initial_bounds(pm, g, box, inf);
    pm->nl.graph = g;

    // The items now in the graph leave the list; the others stay in order.
    int32_t kept = 0;
    nl.has_expr_func = 0;
    for (int32_t i = 0; i < nl.num_funcs; i++) {
        NLFuncConstr *f = nl.funcs[i];
        if (in_graph(f)) {
            nlfunc_free(env, &f);
            nl.funcs[i] = nullptr;
        } else {
            if (nlfunc_is_nl(f)) nl.has_expr_func = 1;
            nl.funcs[kept++] = f;
        }
    }
    for (int32_t i = kept; i < nl.num_funcs; i++) nl.funcs[i] = nullptr;
    nl.num_funcs = kept;
    return 0;
}
