// Evaluation of nonlinear expressions in prefix-array form.
#include "model/nl_eval.h"

#include <cmath>

#include "model/nl_store.h"

namespace {

// Near-zero negative bases of roots and fractional powers are taken as 0,
// so that a value a rounding error below 0 does not give NaN.
constexpr double NL_ROOT_ZERO_TOL = 1e-13;
// An exponent within this of an integer counts as integral.
constexpr double NL_INTEGRAL_EXP_TOL = 1e-10;

double root_base(double p) { return p < 0.0 && p >= -NL_ROOT_ZERO_TOL ? 0.0 : p; }

bool integral_exponent(double q) {
    return q - std::floor(q + NL_INTEGRAL_EXP_TOL) <= NL_INTEGRAL_EXP_TOL;
}

}  // namespace

double nl_apply_op(int32_t opcode, int32_t k, const double *operands) {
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
    case NL_OP_SIN: return std::sin(p);
    case NL_OP_COS: return std::cos(p);
    case NL_OP_TAN: return std::tan(p);
    case NL_OP_EXP: return std::exp(p);
    case NL_OP_LOG: return std::log(p);
    case NL_OP_LOG2: return std::log2(p);
    case NL_OP_LOG10: return std::log10(p);
    case NL_OP_LOGISTIC: return 1.0 / (1.0 + std::exp(-p));
    case NL_OP_TANH: return std::tanh(p);
    case NL_OP_SIGNPOW: return std::copysign(std::pow(std::fabs(p), q), p);
    case NL_OP_POW:
    case NL_OP_POW_B:
    case NL_OP_POW_C: return std::pow(integral_exponent(q) ? p : root_base(p), q);
    default: return 0.0;
    }
}

void nl_expr_eval_scratch(int32_t n, const int32_t *opcode, const double *data,
                          const int32_t *parent, const double *x, int64_t num_vars,
                          double *value, double *stack, int32_t *counts) {
    *value = NL_VALUE_UNKNOWN;
    if (n <= 0 || opcode == nullptr || data == nullptr || parent == nullptr ||
        stack == nullptr || counts == nullptr)
        return;
    for (int32_t i = 0; i < n; i++) counts[i] = 0;
    // The stack grows down from n: a node's operands are pushed last child
    // first, so they lie in child order from the top.
    int32_t top = n;
    bool known = true;
    for (int32_t i = n - 1; i >= 0 && known; i--) {
        double v = 0.0;
        if (opcode[i] == NL_OP_VARIABLE) {
            const double d = data[i];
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
            if (k > n - top) {
                known = false;
                break;
            }
            v = nl_apply_op(opcode[i], k, stack + top);
            top += k;
            counts[i] = 0;
        }
        if (top == 0 || (i > 0 && (parent[i] < 0 || parent[i] >= i))) {
            known = false;
            break;
        }
        stack[--top] = v;
        if (i > 0) counts[parent[i]]++;
    }
    // A well-formed tree leaves the root's value alone on the stack.
    if (known && top == n - 1) *value = stack[top];
    for (int32_t i = 0; i < n; i++) counts[i] = 0;
}
