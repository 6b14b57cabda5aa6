// Automatic differentiation on the prefix arrays of one expression.
//
// The forward sweep visits the nodes from the last to the root: the values
// (with their tangents for a Hessian-vector product) lie on a stack in the
// first half of the pair scratch, a node's operands in child order from
// the top.  An operator whose partial derivatives depend on its operands
// copies them to a second stack in the other half.  The reverse sweep
// visits the nodes in prefix order, the reverse of the forward one, so the
// second stack gives each node back its operands; the adjoints (with their
// second-order adjoints) move down the first stack, a node's first child
// on top because it is the next node in prefix order.
#include <cmath>

#include "model/genconstr_store.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/univariate.h"
#include "nonlinear/nl_evaluator.h"
#include "runtime/work.h"

namespace {

constexpr double INV_LN2 = 1.4426950408889634;
constexpr double INV_LN10 = 0.43429448190325176;
// Roots of values this little below 0 are taken at 0, as the evaluation
// of values does.
constexpr double ROOT_ZERO_TOL = 1e-13;
constexpr double INTEGRAL_EXP_TOL = 1e-10;

// First and second partial derivatives of an operator of one (p) or two
// (p, q) operands.
struct OpDerivs {
    double gp, gq, gpp, gpq, gqq;
};

bool integral_exponent(double q) {
    return q - std::floor(q + INTEGRAL_EXP_TOL) <= INTEGRAL_EXP_TOL;
}

// p^e as the evaluation of values takes it: roots of slightly negative
// bases at 0.
double power(double p, double e) {
    if (!integral_exponent(e) && p < 0.0 && p >= -ROOT_ZERO_TOL) p = 0.0;
    return std::pow(p, e);
}

void univariate_derivs(double p, int32_t type, double a, OpDerivs *d) {
    d->gp = univariate_deriv1(p, type, a, 0, nullptr);
    d->gpp = univariate_deriv2(p, type, a, 0, nullptr);
}

// Derivatives of p^e in p for a constant e.
void power_derivs(double p, double e, OpDerivs *d) {
    if (e == 0.0) {
        d->gp = 0.0;
        d->gpp = 0.0;
    } else if (e == 1.0) {
        d->gp = 1.0;
        d->gpp = 0.0;
    } else if (e == 2.0) {
        d->gp = 2.0 * p;
        d->gpp = 2.0;
    } else {
        d->gp = e * power(p, e - 1.0);
        d->gpp = e * (e - 1.0) * power(p, e - 2.0);
    }
}

// Derivatives of c^w in w for a constant c, with value v.
void exponential_derivs(double c, double w, double v, OpDerivs *d) {
    if (c == 0.0 && w >= 0.0) {
        d->gq = 0.0;
        d->gqq = 0.0;
        return;
    }
    const double l = std::log(c);
    d->gq = l * v;
    d->gqq = l * l * v;
}

// The derivatives of every operator but the sums, negation and product.
void op_derivs(int32_t op, double p, double q, double v, OpDerivs *d) {
    d->gp = d->gq = d->gpp = d->gpq = d->gqq = 0.0;
    switch (op) {
    case NL_OP_DIVIDE: {
        const double r = 1.0 / q;
        d->gp = r;
        d->gq = -p * r * r;
        d->gpq = -r * r;
        d->gqq = 2.0 * p * r * r * r;
        break;
    }
    case NL_OP_SQUARE:
        d->gp = 2.0 * p;
        d->gpp = 2.0;
        break;
    case NL_OP_SQRT:
        if (p > 0.0) {
            const double s = std::sqrt(p);
            d->gp = 0.5 / s;
            d->gpp = -0.25 / (s * p);
        } else if (p < -ROOT_ZERO_TOL || std::isnan(p)) {
            d->gp = d->gpp = std::nan("");
        }
        break;
    case NL_OP_SIN: univariate_derivs(p, GENCONSTR_SIN, 0.0, d); break;
    case NL_OP_COS: univariate_derivs(p, GENCONSTR_COS, 0.0, d); break;
    case NL_OP_TAN: univariate_derivs(p, GENCONSTR_TAN, 0.0, d); break;
    case NL_OP_EXP: univariate_derivs(p, GENCONSTR_EXP, 0.0, d); break;
    case NL_OP_LOGISTIC: univariate_derivs(p, GENCONSTR_LOGISTIC, 0.0, d); break;
    case NL_OP_TANH: univariate_derivs(p, GENCONSTR_TANH, 0.0, d); break;
    case NL_OP_LOG:
        d->gp = 1.0 / p;
        d->gpp = -1.0 / (p * p);
        break;
    case NL_OP_LOG2:
        d->gp = INV_LN2 / p;
        d->gpp = -INV_LN2 / (p * p);
        break;
    case NL_OP_LOG10:
        d->gp = INV_LN10 / p;
        d->gpp = -INV_LN10 / (p * p);
        break;
    case NL_OP_SIGNPOW: univariate_derivs(p, GENCONSTR_SIGNPOW, q, d); break;
    case NL_OP_POW_B: power_derivs(p, q, d); break;
    case NL_OP_POW_C: exponential_derivs(p, q, v, d); break;
    case NL_OP_POW: {
        // p^q in both operands; the partials in q exist for p > 0 (and are
        // 0 at p = 0 where the power vanishes).
        power_derivs(p, q, d);
        if (p > 0.0) {
            const double l = std::log(p);
            d->gq = l * v;
            d->gqq = l * l * v;
            d->gpq = power(p, q - 1.0) * (1.0 + q * l);
        } else if (p < 0.0) {
            d->gq = d->gqq = d->gpq = std::nan("");
        }
        break;
    }
    default: break;
    }
}

// Whether the reverse sweep needs the operands of the operator.
bool keeps_operands(int32_t op) {
    return op != NL_OP_PLUS && op != NL_OP_MINUS && op != NL_OP_UMINUS;
}

// One pair of the two stacks: a value and its tangent, or an adjoint and
// its second-order adjoint.
struct Pair {
    double v, t;
};

// The forward and reverse sweeps.  With Second the tangents of the seed
// direction and the second-order adjoints are carried and each variable
// adds its second-order adjoint to product[column]; without, each
// variable adds its adjoint to its gradient entry.
template <bool Second>
struct Sweep {
    int32_t n;
    const int32_t *opcode;
    const double *data;
    const int32_t *parent;
    const double *x;
    const double *seed;   // Second only
    double *product;      // Second only
    int32_t *col_mark;    // gradient only
    int32_t *col_list;    // gradient only
    double *grad;         // gradient only
    int32_t entries;
    int32_t kept;  // pairs on the second stack after the forward sweep
    int32_t *counts;
    Pair *a_stack;  // n pairs, grows down from n
    Pair *b_stack;  // n pairs, grows up from 0

    double forward() {
        int32_t ta = n, tb = 0;
        for (int32_t i = n - 1; i >= 0; i--) {
            const int32_t op = opcode[i];
            Pair node{0.0, 0.0};
            if (op == NL_OP_VARIABLE) {
                const int32_t j = static_cast<int32_t>(data[i]);
                node.v = x[j];
                if constexpr (Second) {
                    node.t = seed[j];
                    product[j] = 0.0;
                }
            } else if (op == NL_OP_CONSTANT) {
                node.v = data[i];
            } else {
                const int32_t k = counts[i];
                const Pair *ch = a_stack + ta;
                node = combine(op, k, ch);
                if (keeps_operands(op)) {
                    for (int32_t c = 0; c < k; c++) b_stack[tb + c] = ch[c];
                    tb += k;
                }
                ta += k;
            }
            a_stack[--ta] = node;
            if (i > 0) counts[parent[i]]++;
        }
        kept = tb;
        return a_stack[ta].v;
    }

    // The value (and tangent) of an operator over its k operands.
    static Pair combine(int32_t op, int32_t k, const Pair *ch) {
        Pair r{0.0, 0.0};
        switch (op) {
        case NL_OP_PLUS:
            for (int32_t c = 0; c < k; c++) {
                r.v += ch[c].v;
                if constexpr (Second) r.t += ch[c].t;
            }
            return r;
        case NL_OP_MINUS:
            return Pair{ch[0].v - ch[1].v, Second ? ch[0].t - ch[1].t : 0.0};
        case NL_OP_UMINUS: return Pair{-ch[0].v, Second ? -ch[0].t : 0.0};
        case NL_OP_MULTIPLY:
            r.v = 1.0;
            for (int32_t c = 0; c < k; c++) {
                if constexpr (Second) r.t = r.t * ch[c].v + r.v * ch[c].t;
                r.v *= ch[c].v;
            }
            return r;
        default: break;
        }
        const double operands[2] = {k > 0 ? ch[0].v : 0.0, k > 1 ? ch[1].v : 0.0};
        r.v = nl_apply_op(op, k, operands);
        if constexpr (Second) {
            OpDerivs d;
            op_derivs(op, operands[0], operands[1], r.v, &d);
            r.t = d.gp * ch[0].t + (k > 1 ? d.gq * ch[1].t : 0.0);
        }
        return r;
    }

    void reverse(double lambda) {
        int32_t ta = n - 1, tb = kept;
        a_stack[ta] = Pair{lambda, 0.0};
        for (int32_t i = 0; i < n; i++) {
            const Pair adj = a_stack[ta++];
            const int32_t op = opcode[i];
            if (op == NL_OP_VARIABLE) {
                const int32_t j = static_cast<int32_t>(data[i]);
                if constexpr (Second) {
                    product[j] += adj.t;
                } else {
                    if (col_mark[j] == 0) {
                        col_list[entries] = j;
                        grad[entries] = 0.0;
                        col_mark[j] = ++entries;
                    }
                    grad[col_mark[j] - 1] += adj.v;
                }
                continue;
            }
            if (op == NL_OP_CONSTANT) continue;
            const int32_t k = counts[i];
            counts[i] = 0;
            const Pair *ch = nullptr;
            if (keeps_operands(op)) {
                tb -= k;
                ch = b_stack + tb;
            }
            ta -= k;
            spread(op, k, adj, ch, a_stack + ta);
        }
    }

    // The adjoints of the k operands of an operator with adjoint adj.
    static void spread(int32_t op, int32_t k, Pair adj, const Pair *ch, Pair *out) {
        switch (op) {
        case NL_OP_PLUS:
            for (int32_t c = 0; c < k; c++) out[c] = adj;
            return;
        case NL_OP_MINUS:
            out[0] = adj;
            out[1] = Pair{-adj.v, -adj.t};
            return;
        case NL_OP_UMINUS: out[0] = Pair{-adj.v, -adj.t}; return;
        case NL_OP_MULTIPLY: {
            // The product of the other operands from prefix and suffix
            // products, with their tangents.
            Pair p{1.0, 0.0};
            for (int32_t c = 0; c < k; c++) {
                out[c] = p;
                if constexpr (Second) p.t = p.t * ch[c].v + p.v * ch[c].t;
                p.v *= ch[c].v;
            }
            Pair s{1.0, 0.0};
            for (int32_t c = k - 1; c >= 0; c--) {
                const double o = out[c].v * s.v;
                double r = 0.0;
                if constexpr (Second) r = adj.t * o + adj.v * (out[c].t * s.v + out[c].v * s.t);
                out[c] = Pair{adj.v * o, r};
                if constexpr (Second) s.t = s.t * ch[c].v + s.v * ch[c].t;
                s.v *= ch[c].v;
            }
            return;
        }
        default: break;
        }
        const double p = ch[0].v, q = k > 1 ? ch[1].v : 0.0;
        double v = 0.0;
        if (op == NL_OP_POW_C || op == NL_OP_POW) {
            const double operands[2] = {p, q};
            v = nl_apply_op(op, k, operands);
        }
        OpDerivs d;
        op_derivs(op, p, q, v, &d);
        if (op == NL_OP_POW_C) {
            // Only the exponent varies.
            out[0] = Pair{0.0, 0.0};
            out[1] = Pair{adj.v * d.gq, Second ? adj.t * d.gq + adj.v * d.gqq * ch[1].t : 0.0};
            return;
        }
        if (k == 1 || op == NL_OP_POW_B || op == NL_OP_SIGNPOW) {
            out[0] = Pair{adj.v * d.gp, Second ? adj.t * d.gp + adj.v * d.gpp * ch[0].t : 0.0};
            if (k > 1) out[1] = Pair{0.0, 0.0};
            return;
        }
        const double dp = Second ? ch[0].t : 0.0, dq = Second ? ch[1].t : 0.0;
        out[0] = Pair{adj.v * d.gp, Second ? adj.t * d.gp + adj.v * (d.gpp * dp + d.gpq * dq) : 0.0};
        out[1] = Pair{adj.v * d.gq, Second ? adj.t * d.gq + adj.v * (d.gpq * dp + d.gqq * dq) : 0.0};
    }
};

}  // namespace

double nl_expr_gradient(int32_t n, const int32_t *opcode, const double *data,
                        const int32_t *parent, const double *x, int32_t *col_mark,
                        int32_t *col_list, double *grad, int32_t *entries,
                        int32_t *child_counts, double *pairs, WorkCounter *work) {
    *entries = 0;
    if (n <= 0) return 0.0;
    Sweep<false> s{n,        opcode,       data,    parent,  x,       nullptr, nullptr,
                   col_mark, col_list,     grad,    0,       0,       child_counts,
                   reinterpret_cast<Pair *>(pairs), reinterpret_cast<Pair *>(pairs) + n};
    const double value = s.forward();
    work_counter_charge(work, 7.3 * n);
    s.reverse(1.0);
    for (int32_t e = 0; e < s.entries; e++) col_mark[col_list[e]] = 0;
    *entries = s.entries;
    work_counter_charge(work, s.entries + 6.5 * n);
    return value;
}

void nl_expr_hessvec(int32_t n, const int32_t *opcode, const double *data, const int32_t *parent,
                     const double *x, const double *seed, double lambda, double *product,
                     int32_t *child_counts, double *pairs) {
    if (n <= 0) return;
    Sweep<true> s{n,       opcode,  data,    parent,  x,       seed,         product,
                  nullptr, nullptr, nullptr, 0,       0,       child_counts,
                  reinterpret_cast<Pair *>(pairs), reinterpret_cast<Pair *>(pairs) + n};
    s.forward();
    s.reverse(lambda);
}
