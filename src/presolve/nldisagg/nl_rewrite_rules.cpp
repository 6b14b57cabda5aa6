// The rewrite rules of expression nodes (nl_rewrite_rules.h).
#include "presolve/nldisagg/nl_rewrite_rules.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/add_items.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_analysis.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/univariate.h"
#include "presolve/nldisagg/product_registry.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double ZERO_TOL = 1e-13;
constexpr double EXPONENT_TOL = 1e-10;
constexpr double ACC_EMPTY = 1e-200;
constexpr double INF_BOUND = 1e30;

// A bound as the model takes it: the nonlinear code's infinities (1e30 and
// beyond) become the model's.  NaN (an interval computation that met 0
// times an infinite bound, say) is no bound: infinite on that side.
double model_bound(double v, double infinite) {
    if (std::isnan(v)) return infinite;
    if (v <= -INF_BOUND) return -KSM_INFINITY;
    if (v >= INF_BOUND) return KSM_INFINITY;
    return v;
}

int32_t next_index(const DisaggState *s) { return s->num_vars + s->added; }

// A new column with bounds [lb, ub] (the default upper bound for ub NaN).
int add_column(DisaggState *s, double lb, double ub, int32_t *column) {
    double l = lb <= -1e100 ? -1e100 : model_bound(lb, -KSM_INFINITY);
    double u = model_bound(ub, KSM_INFINITY);
    KSM_TRY(KSMaddvars(s->model, 1, 0, nullptr, nullptr, nullptr, nullptr, &l,
                       std::isnan(ub) ? nullptr : &u, nullptr, nullptr));
    *column = next_index(s);
    s->added++;
    work_counter_charge(s->work, 3);
    return 0;
}

// count free columns (lower bound -1e100, the default upper bound), the
// columns a registration reported new.
int add_free_columns(DisaggState *s, int32_t count) {
    for (int32_t k = 0; k < count; k++) {
        int32_t unused = -1;
        KSM_TRY(add_column(s, -1e100, std::nan(""), &unused));
    }
    return 0;
}

// The row sum vals[i] x_cols[i] = rhs.
int add_row(DisaggState *s, int32_t n, const int32_t *cols, const double *vals, double rhs) {
    const int64_t beg = 0;
    const char sense = '=';
    KSM_TRY(model_add_constrs(s->model, 1, n, &beg, cols, vals, &sense, nullptr, &rhs, nullptr));
    work_counter_charge(s->work, 3 + n);
    return 0;
}

// The row a x_a - b x_b = 0 (a single term when the columns are one).
int add_link(DisaggState *s, double a, int32_t col_a, int32_t col_b) {
    if (col_a == col_b) {
        const double v = a - 1.0;
        return add_row(s, 1, &col_a, &v, 0.0);
    }
    const int32_t cols[2] = {col_a, col_b};
    const double vals[2] = {a, -1.0};
    return add_row(s, 2, cols, vals, 0.0);
}

// The node column Y: the resultant at the root, else a new column with
// the node's bounds; both are mapped to the node's id.
int node_column(DisaggState *s, const DisaggNode *node, int32_t *column) {
    const int32_t h = node->node_id;
    if (node->is_root) {
        *column = node->resultant;
    } else {
        KSM_TRY(add_column(s, s->node_lb[h], s->node_ub[h], column));
    }
    s->node_col[h] = *column;
    return 0;
}

// A node whose value is the constant v: the row b = v at the root, else a
// column fixed at v, mapped to the node's id.
int constant_node(DisaggState *s, const DisaggNode *node, double v, int32_t *slot_col,
                  double *slot_coef) {
    if (node->is_root) {
        const double one = 1.0;
        KSM_TRY(add_row(s, 1, &node->resultant, &one, v));
        *slot_col = node->resultant;
        s->node_col[node->node_id] = node->resultant;
    } else {
        KSM_TRY(add_column(s, v, v, slot_col));
        s->node_col[node->node_id] = *slot_col;
    }
    *slot_coef = 1.0;
    return 0;
}

int unknown_operation(DisaggState *s) {
    set_model_error(s->model, ERR_INVALID_ARGUMENT, 0, "Internal Error: Unknown operation");
    return ERR_INVALID_ARGUMENT;
}

int refuse(DisaggState *s, const char *message) {
    set_model_error(s->model, ERR_NOT_SUPPORTED, 1, "%s", message);
    return ERR_NOT_SUPPORTED;
}

// The bounds of a child's value: the model's for a VARIABLE, the node
// bounds of its id for an operator.
void child_bounds(const DisaggState *s, const DisaggChild *c, double *lb, double *ub) {
    if (c->kind == DISAGG_CHILD_VARIABLE) {
        *lb = s->model->data->lin.lb[c->column];
        *ub = s->model->data->lin.ub[c->column];
    } else if (c->kind == DISAGG_CHILD_OPERATOR && c->node_id >= 0) {
        *lb = s->node_lb[c->node_id];
        *ub = s->node_ub[c->node_id];
    } else {
        *lb = *ub = c->value;
    }
}

bool near(double a, double b) { return std::fabs(a - b) <= EXPONENT_TOL; }

// Rule 1: PLUS and MINUS.
int rule_sum(DisaggState *s, const DisaggNode *node, int32_t *slot_col, double *slot_coef) {
    KSM_TRY(nl_disagg_acc_reserve(s));
    double constant = 0.0;
    int32_t listed = 0;
    double *acc = s->acc;
    auto add_term = [&](int32_t col, double k) {
        if (acc[col] == ACC_EMPTY) {
            s->scratch_cols[listed++] = col;
            acc[col] = k;
        } else {
            acc[col] += k;
        }
        work_counter_charge(s->work, 1);
    };
    for (int32_t i = 0; i < node->num_children; i++) {
        const DisaggChild &c = node->children[i];
        const double sign = node->opcode == NL_OP_MINUS && i == 1 ? -1.0 : 1.0;
        if (c.kind == DISAGG_CHILD_CONSTANT)
            constant += sign * c.value;
        else
            add_term(c.column, sign * (c.kind == DISAGG_CHILD_VARIABLE ? 1.0 : c.value));
    }
    int32_t y = -1;
    KSM_TRY(node_column(s, node, &y));
    *slot_col = y;
    *slot_coef = 1.0;
    // The node column through the accumulator as well, so that a resultant
    // that also occurs among the terms gets one coefficient.
    add_term(y, -1.0);
    int32_t kept = 0;
    for (int32_t i = 0; i < listed; i++) {
        const int32_t col = s->scratch_cols[i];
        const double k = acc[col];
        acc[col] = ACC_EMPTY;
        if (std::fabs(k) > ZERO_TOL) {
            s->scratch_cols[kept] = col;
            s->scratch_vals[kept] = k;
            kept++;
        }
    }
    return add_row(s, kept, s->scratch_cols, s->scratch_vals, -constant);
}

// Rule 2: MULTIPLY, over the factors of the children.
int rule_product(DisaggState *s, const DisaggNode *node, int32_t n, const DisaggChild *factors,
                 int32_t *slot_col, double *slot_coef) {
    double g = 1.0;
    int32_t count = 0;
    for (int32_t i = 0; i < n; i++) {
        const DisaggChild &c = factors[i];
        if (c.kind == DISAGG_CHILD_CONSTANT) {
            g *= c.value;
        } else {
            if (c.kind == DISAGG_CHILD_OPERATOR) g *= c.value;
            s->scratch_cols[count++] = c.column;
        }
    }
    if (std::fabs(g) <= ZERO_TOL || count == 0)
        return constant_node(s, node, count == 0 ? g : 0.0, slot_col, slot_coef);
    if (count == 1) {
        *slot_col = s->scratch_cols[0];
        *slot_coef = g;
        return 0;
    }
    int32_t y = -1;
    KSM_TRY(node_column(s, node, &y));
    *slot_col = y;
    *slot_coef = 1.0;
    const int32_t first_new = next_index(s);
    int32_t product = g == 1.0 ? y : first_new;
    int32_t fresh = 0;
    KSM_TRY(product_table_add_product(s->model->env, s->products, count, s->scratch_cols, &product,
                                      first_new, &fresh, s->work));
    KSM_TRY(add_free_columns(s, fresh));
    if (product != y) KSM_TRY(add_link(s, g, product, y));
    return 0;
}

// A constant child as a column of its own, fixed at its value.
int materialize(DisaggState *s, DisaggChild *c) {
    if (c->kind != DISAGG_CHILD_CONSTANT) return 0;
    int32_t col = -1;
    KSM_TRY(add_column(s, c->value, c->value, &col));
    c->kind = DISAGG_CHILD_OPERATOR;
    c->column = col;
    c->node_id = -1;
    c->value = 1.0;
    return 0;
}

double child_factor(const DisaggChild &c) {
    return c.kind == DISAGG_CHILD_VARIABLE ? 1.0 : c.value;
}

// Rule 3: DIVIDE.
int rule_quotient(DisaggState *s, const DisaggNode *node, int32_t *slot_col, double *slot_coef) {
    if (node->num_children != 2) return unknown_operation(s);
    DisaggChild num = node->children[0], den = node->children[1];
    if (den.kind == DISAGG_CHILD_CONSTANT) {
        // A division by a constant is a product with its inverse.
        if (std::fabs(den.value) <= ZERO_TOL) return unknown_operation(s);
        DisaggChild factors[2] = {num, den};
        factors[1].value = 1.0 / den.value;
        return rule_product(s, node, 2, factors, slot_col, slot_coef);
    }
    KSM_TRY(materialize(s, &num));
    const double kn = child_factor(num), kd = child_factor(den);
    const int32_t xn = num.column, xd = den.column;
    double lb = 0.0, ub = 0.0;
    child_bounds(s, &den, &lb, &ub);
    const bool one_sign = (lb >= 1e-10 && ub <= 1e20) || (lb >= -1e20 && ub <= -1e-10);
    if (one_sign) {
        int32_t y = -1;
        KSM_TRY(node_column(s, node, &y));
        *slot_col = y;
        *slot_coef = 1.0;
        const double K = kn / kd;
        int32_t w = y;
        if (K != 1.0) {
            const int32_t h = node->node_id;
            double wl = 0.0, wu = 0.0;
            if (std::fabs(K) >= 1e-10) {
                const double L = s->node_lb[h], U = s->node_ub[h];
                wl = L <= -INF_BOUND ? -INF_BOUND : L / K;
                wu = U >= INF_BOUND ? INF_BOUND : U / K;
                if (K <= -1e-10) {
                    wl = U >= INF_BOUND ? -INF_BOUND : U / K;
                    wu = L <= -INF_BOUND ? INF_BOUND : L / K;
                }
            }
            KSM_TRY(add_column(s, wl, wu, &w));
        }
        // x_n = w x_d.  A pair registered before with another product
        // column leaves x_n to be tied to that column by a row.
        int32_t product = xn, fresh = 0;
        KSM_TRY(product_table_add_pair(s->model->env, s->products, w, xd, &product, next_index(s),
                                       &fresh));
        KSM_TRY(add_free_columns(s, fresh));
        if (product != xn) KSM_TRY(add_link(s, 1.0, xn, product));
        if (w != y) KSM_TRY(add_link(s, K, w, y));
        return 0;
    }
    // Any other denominator: r = x_d^(-1) and the product x_n r.
    int32_t r = -1;
    KSM_TRY(add_column(s, -1e100, 1e100, &r));
    int32_t unused_col = -1;
    double unused_coef = 0.0;
    KSM_TRY(nl_disagg_univariate(s, node, GENCONSTR_POW, -1.0, '=', &den, r, &unused_col,
                                 &unused_coef));
    const int32_t first_new = next_index(s);
    int32_t product = node->is_root && kn == 1.0 ? node->resultant : first_new;
    int32_t fresh = 0;
    KSM_TRY(product_table_add_pair(s->model->env, s->products, xn, r, &product, first_new, &fresh));
    KSM_TRY(add_free_columns(s, fresh));
    if (!node->is_root || product == node->resultant) {
        *slot_col = product;
        *slot_coef = kn;
        return 0;
    }
    KSM_TRY(add_link(s, kn, product, node->resultant));
    *slot_col = node->resultant;
    *slot_coef = 1.0;
    return 0;
}

// The function type and parameter of a node of a power family or of one
// operand; 0, or 10024 with a refusal.
int function_of(DisaggState *s, const DisaggNode *node, int32_t *type, double *a,
                const DisaggChild **argument) {
    const int32_t op = node->opcode;
    const DisaggChild *c = node->children;
    *argument = &c[0];
    *a = 0.0;
    if (nl_unary_function(op, type, a)) return 0;
    if (node->num_children != 2) return unknown_operation(s);
    const bool base_const = c[0].kind == DISAGG_CHILD_CONSTANT;
    const bool exp_const = c[1].kind == DISAGG_CHILD_CONSTANT;
    if (op == NL_OP_SIGNPOW) {
        if (!exp_const)
            return refuse(
                s, base_const ? "Operation SIGNPOW(CONSTANT, VARIABLE) is currently not supported"
                              : "Operation SIGNPOW(VARIABLE, VARIABLE) is currently not supported");
        *type = GENCONSTR_SIGNPOW;
        *a = c[1].value;
        return 0;
    }
    if (exp_const) {
        *type = GENCONSTR_POW;
        *a = c[1].value;
        return 0;
    }
    if (base_const) {
        *type = GENCONSTR_EXPA;
        *a = c[0].value;
        *argument = &c[1];
        return 0;
    }
    return refuse(s, "Operation POW(VARIABLE, VARIABLE) is currently not supported");
}

}  // namespace

int nl_disagg_acc_reserve(DisaggState *s) {
    const int64_t needed = int64_t(s->num_vars) + s->added + 1;
    if (needed < s->acc_size) return 0;
    const int64_t grown = int64_t((s->added + 1) * 1.5) + s->num_vars;
    if (grown >= 2000000000) return ERR_OUT_OF_MEMORY;
    KSM_TRY(env_array_resize(s->model->env, s->acc, grown));
    for (int64_t j = s->acc_size; j < grown; j++) s->acc[j] = ACC_EMPTY;
    work_counter_charge(s->work, double(grown - s->acc_size));
    s->acc_size = grown;
    return 0;
}

int nl_disagg_univariate(DisaggState *s, const DisaggNode *node, int32_t type, double a, char sense,
                         const DisaggChild *argument, int32_t column, int32_t *slot_col,
                         double *slot_coef) {
    int32_t y = column;
    if (y < 0) KSM_TRY(node_column(s, node, &y));
    *slot_col = y;
    *slot_coef = 1.0;
    int32_t x = argument->column;
    double lb = 0.0, ub = 0.0;
    child_bounds(s, argument, &lb, &ub);
    if (argument->kind == DISAGG_CHILD_OPERATOR && argument->value != 1.0) {
        KSM_TRY(add_column(s, lb, ub, &x));
        if (argument->node_id >= 0) s->node_col[argument->node_id] = x;
        KSM_TRY(add_link(s, argument->value, argument->column, x));
    }
    if (type == GENCONSTR_POW && s->model->env->pv.KEST_PAR_POWTOSQR != 0) {
        if (near(a, 0.0)) {
            const double one = 1.0;
            return add_row(s, 1, &y, &one, 1.0);
        }
        if (near(a, 1.0)) return y != x ? add_link(s, 1.0, y, x) : 0;
        if (near(a, 2.0)) {
            int32_t product = y, fresh = 0;
            KSM_TRY(product_table_add_pair(s->model->env, s->products, x, x, &product,
                                           next_index(s), &fresh));
            KSM_TRY(add_free_columns(s, fresh));
            return product != y ? add_link(s, 1.0, product, y) : 0;
        }
        const bool positive = lb >= 0.0 && lb <= 1e20;
        const bool negative = ub >= -1e20 && ub <= 0.0;
        if (near(a, -1.0) && (positive || negative)) {
            NLFuncArgs args{};
            args.a = a;
            KSM_TRY(model_add_nlfunc(s->model, nullptr, GENCONSTR_POW, sense, y, x, &args));
            // y <sense> 1/x times x: the relation turns over where x < 0.
            char q = sense;
            if (negative && !positive && q != '=') q = q == '<' ? '>' : '<';
            const double sign = q == '>' ? -1.0 : 1.0;
            const double coef = sign;
            return KSMaddqconstr(s->model, 0, nullptr, nullptr, 1, &y, &x, &coef,
                                 q == '=' ? '=' : '<', sign, nullptr);
        }
    }
    NLFuncArgs args{};
    args.a = a;
    work_counter_charge(s->work, 5);
    return model_add_nlfunc(s->model, nullptr, type, sense, y, x, &args);
}

int nl_disagg_node(DisaggState *s, const DisaggNode *node, int32_t *slot_col, double *slot_coef) {
    const int32_t op = node->opcode;
    if (op < NL_OP_PLUS || op > NL_OP_POW_C) return unknown_operation(s);
    if (node->num_children < 1) return unknown_operation(s);
    switch (op) {
    case NL_OP_PLUS:
    case NL_OP_MINUS: return rule_sum(s, node, slot_col, slot_coef);
    case NL_OP_MULTIPLY:
        return rule_product(s, node, node->num_children, node->children, slot_col, slot_coef);
    case NL_OP_DIVIDE: return rule_quotient(s, node, slot_col, slot_coef);
    case NL_OP_UMINUS: {
        const DisaggChild &c = node->children[0];
        if (c.kind == DISAGG_CHILD_CONSTANT)
            return constant_node(s, node, -c.value, slot_col, slot_coef);
        *slot_col = c.column;
        *slot_coef = -child_factor(c);
        return 0;
    }
    default: break;
    }
    // Function nodes.  A node whose operands are all constants (constant
    // folding leaves none) is its value.
    bool all_constant = true;
    double operands[2] = {0.0, 0.0};
    for (int32_t i = 0; i < node->num_children && i < 2; i++) {
        all_constant = all_constant && node->children[i].kind == DISAGG_CHILD_CONSTANT;
        operands[i] = node->children[i].value;
    }
    if (all_constant) {
        const double v = nl_apply_op(op, node->num_children, operands);
        if (!std::isfinite(v)) return unknown_operation(s);
        return constant_node(s, node, v, slot_col, slot_coef);
    }
    int32_t type = 0;
    double a = 0.0;
    const DisaggChild *argument = nullptr;
    KSM_TRY(function_of(s, node, &type, &a, &argument));
    char sense = s->senses[node->node_id];
    if (sense == 0) sense = '=';
    return nl_disagg_univariate(s, node, type, a, sense, argument, -1, slot_col, slot_coef);
}
