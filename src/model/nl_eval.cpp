// Evaluation of nonlinear expressions in prefix-array form.
#include "model/nl_eval.h"

#include <cmath>
#include <limits>

#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "model/univariate.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

// Near-zero negative bases of roots and fractional powers are taken as 0,
// so that a value a rounding error below 0 does not give NaN.
constexpr double NL_ROOT_ZERO_TOL = 1e-13;
// An exponent within this of an integer counts as integral.
constexpr double NL_INTEGRAL_EXP_TOL = 1e-10;

// A base of -5e-14 becomes 0 and its root is 0; -1e-12 is beyond the tolerance, stays negative and
// gives NaN. Positive values and NaN pass unchanged.
double root_base(double p) { return p < 0.0 && p >= -NL_ROOT_ZERO_TOL ? 0.0 : p; }

// The tolerance works on both sides of an integer: 2.99999999995 floors to 3 after the addition
// and passes, as does 3 itself, while 0.5 leaves a difference of 0.5 and fails.
bool integral_exponent(double q) {
    return q - std::floor(q + NL_INTEGRAL_EXP_TOL) <= NL_INTEGRAL_EXP_TOL;
}

double function_value(double p, int32_t type, double a) {
    return univariate_value(p, type, a, 0, nullptr);
}

}  // namespace

double nl_apply_op(int32_t opcode, int32_t k, const double *operands) {
    // Missing operands read as 0, so operands is not touched when k is 0. Only PLUS and MULTIPLY
    // look past the second operand; without operands they give 0 and 1.
    const double p = k > 0 ? operands[0] : 0.0;
    const double q = k > 1 ? operands[1] : 0.0;
    switch (opcode) {
    case NL_OP_PLUS: {
        double s = 0.0;
        for (int32_t i = 0; i < k; i++) s += operands[i];
        return s;
    }
    case NL_OP_MINUS: return p - q;
    case NL_OP_MULTIPLY: {
        double s = 1.0;
        for (int32_t i = 0; i < k; i++) s *= operands[i];
        return s;
    }
    case NL_OP_DIVIDE: return p / q;
    case NL_OP_UMINUS: return -p;
    case NL_OP_SQUARE: return p * p;
    case NL_OP_SQRT: return std::sqrt(root_base(p));
    case NL_OP_SIN: return function_value(p, GENCONSTR_SIN, 0.0);
    case NL_OP_COS: return function_value(p, GENCONSTR_COS, 0.0);
    case NL_OP_TAN: return function_value(p, GENCONSTR_TAN, 0.0);
    case NL_OP_EXP: return function_value(p, GENCONSTR_EXP, 0.0);
    case NL_OP_LOG: return function_value(p, GENCONSTR_LOG, 0.0);
    // Both fixed-base logarithms go through the one general type, with the base passed as its
    // parameter.
    case NL_OP_LOG2: return function_value(p, GENCONSTR_LOGA, 2.0);
    case NL_OP_LOG10: return function_value(p, GENCONSTR_LOGA, 10.0);
    case NL_OP_LOGISTIC: return function_value(p, GENCONSTR_LOGISTIC, 0.0);
    case NL_OP_TANH: return function_value(p, GENCONSTR_TANH, 0.0);
    case NL_OP_SIGNPOW: return function_value(p, GENCONSTR_SIGNPOW, q);
    case NL_OP_POW:
    case NL_OP_POW_B:
    // An integral exponent keeps the sign of the base, so (-2)^3 is -8; only a fractional exponent
    // has its slightly negative base lifted to 0 first.
    case NL_OP_POW_C: return std::pow(integral_exponent(q) ? p : root_base(p), q);
    default: return 0.0;
    }
}

namespace {

// The walk of every evaluation: nodes from the last to the root, operands
// on a stack that grows down from n, so that a node's operands lie in child
// order from the top.
void eval_walk(int32_t n, const int32_t *opcode, const double *data, const int32_t *parent,
               const double *x, int64_t num_vars, double *value, double *stack, int32_t *counts,
               double *node_values) {
    *value = NL_VALUE_UNKNOWN;
    if (n <= 0 || opcode == nullptr || data == nullptr || parent == nullptr ||
        stack == nullptr || counts == nullptr)
        return;
    for (int32_t i = 0; i < n; i++) counts[i] = 0;
    int32_t top = n;
    bool known = true;
    // Going backward, children come before their parent. For x0 - 3 (MINUS, VARIABLE, CONSTANT)
    // the 3 lands in stack[2] and x0 in stack[1]; MINUS then finds k = 2 and the operands {x0, 3}
    // from the top, and its result replaces them in stack[2].
    for (int32_t i = n - 1; i >= 0 && known; i--) {
        double v = 0.0;
        if (opcode[i] == NL_OP_VARIABLE) {
            const double d = data[i];
            // Written as a negated range test so that a NaN index is refused too, before the
            // conversion to an integer.
            if (!(d >= 0.0 && d < static_cast<double>(num_vars))) {
                known = false;
                break;
            }
            v = x[static_cast<int64_t>(d)];
            if (v == NL_VALUE_UNKNOWN) {
                known = false;
                break;
            }
        } else if (opcode[i] == NL_OP_CONSTANT) {
            v = data[i];
        } else {
            const int32_t k = counts[i];
            // n - top values are on the stack; taking more would read past its end.
            if (k > n - top) {
                known = false;
                break;
            }
            v = nl_apply_op(opcode[i], k, stack + top);
            top += k;
            counts[i] = 0;
        }
        // The push needs a free slot, and the parent must come before its child, because
        // counts[parent[i]] is read only when the walk gets to that earlier node.
        if (top == 0 || (i > 0 && (parent[i] < 0 || parent[i] >= i))) {
            known = false;
            break;
        }
        // Only the stored copy replaces NaN. The stack keeps it, so NaN still travels up to the
        // root's value.
        if (node_values != nullptr) node_values[i] = std::isnan(v) ? NL_VALUE_UNKNOWN : v;
        stack[--top] = v;
        if (i > 0) counts[parent[i]]++;
    }
    // A well-formed tree leaves the root's value alone on the stack.
    if (known && top == n - 1) *value = stack[top];
    for (int32_t i = 0; i < n; i++) counts[i] = 0;
}

}  // namespace

void nl_expr_eval_scratch(int32_t n, const int32_t *opcode, const double *data,
                          const int32_t *parent, const double *x, int64_t num_vars,
                          double *value, double *stack, int32_t *counts) {
    eval_walk(n, opcode, data, parent, x, num_vars, value, stack, counts, nullptr);
}

void nl_expr_eval_buffered(int32_t n, const int32_t *opcode, const double *data,
                           const int32_t *parent, const double *x, double *value, double *stack,
                           int32_t *counts) {
    // With this limit the walk still refuses negative and NaN column indices, but it cannot tell
    // whether x is long enough; the caller must ensure that.
    eval_walk(n, opcode, data, parent, x, std::numeric_limits<int64_t>::max(), value, stack,
              counts, nullptr);
}

int nl_expr_eval(Env *env, int32_t n, const int32_t *opcode, const double *data,
                 const int32_t *parent, const double *x, double *value, double *node_values) {
    // At least one element is requested even for an empty expression, which the walk then reports
    // as unknown.
    const size_t size = size_t(n > 0 ? n : 1);
    double *stack = static_cast<double *>(env_malloc(env, size * sizeof(double)));
    int32_t *counts = static_cast<int32_t *>(env_calloc(env, size, sizeof(int32_t)));
    int rc = 0;
    if (stack == nullptr || counts == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
    } else {
        eval_walk(n, opcode, data, parent, x, std::numeric_limits<int64_t>::max(), value, stack,
                  counts, node_values);
    }
    env_free(env, stack);
    env_free(env, counts);
    return rc;
}

int nl_expr_value(Env *env, const NLExpr *expr, const double *x, double *value) {
    *value = NL_VALUE_UNKNOWN;
    if (expr == nullptr) return 0;
    return nl_expr_eval(env, expr->node_count, expr->opcode, expr->data, expr->parent, x, value,
                        nullptr);
}

int nl_count_nonlinear_terms(Env *env, int32_t n, const int32_t *opcode, const int32_t *parent,
                             int32_t *count) {
    *count = 0;
    if (n <= 0) return 0;
    // Per node: the number of its children that are not constants.
    int32_t *varying = static_cast<int32_t *>(env_calloc(env, size_t(n), sizeof(int32_t)));
    if (varying == nullptr) return ERR_OUT_OF_MEMORY;
    int32_t total = 0;
    // Backward again, so varying[i] is complete when node i is reached. For sin(x) * y * 3 the
    // sine counts 1, and MULTIPLY has b = 2 because the constant is left out and adds 1: the total
    // is 2.
    for (int32_t i = n - 1; i >= 0; i--) {
        const int32_t op = opcode[i], b = varying[i];
        // This relies on the opcode numbering: every function code must stay at or above
        // NL_OP_SQUARE, and the arithmetic codes below it.
        if (op >= NL_OP_SQUARE && b > 0) total++;
        if ((op == NL_OP_MULTIPLY || op == NL_OP_DIVIDE) && b >= 2) total += b - 1;
        if (i > 0 && op != NL_OP_CONSTANT) varying[parent[i]]++;
    }
    env_free(env, varying);
    *count = total;
    return 0;
}
