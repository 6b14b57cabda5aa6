// Analyses of nonlinear expressions over column bounds (nl_analysis.h).
//
// The expressions are trees in prefix order, so every child comes after
// its parent: a walk from the last node to the first sees each node after
// all of its children, and the children of a node are the later nodes
// that name it as parent, in node order.
#include "model/nl_analysis.h"

#include <algorithm>
#include <cmath>

#include "model/func_propagate.h"
#include "model/nlfunc_curvature.h"
#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

// Derives bounds, monotonicity and curvature codes for expression nodes, and also scans for the
// range of constants and for a variable that occurs once in linear position. nl_expr_bounds fills
// node_lb and node_ub from the column bounds; nl_expr_curvature reads such arrays and combines the
// children's codes, for functions by composing the outer curvature with the monotonicity. Both
// walk the nodes backwards over lists made by nl_expr_child_lists. Bounds of size 1e30 or more
// count as infinite. The codes are 0 convex, 1 concave, 2 neither, 10 linear, 11 constant and -1
// where no rule applies.
constexpr double INF = 1e30;
constexpr double PI = 3.141592653589793;
constexpr double ROUND_DOWN = 0.9999999999999998;
constexpr double ROUND_UP = 1.0000000000000002;
constexpr double INTEGRAL_TOL = 1e-10;

// Moves a finite lower bound outward by a relative 2e-16 to cover the rounding of the operation
// that made it. The factor depends on the sign: 2 becomes 1.9999999999999996, -2 becomes
// -2.0000000000000004, and zero stays zero.
double round_lower(double v) {
    if (v <= -INF) return -INF;
    return v > 0.0 ? v * ROUND_DOWN : v * ROUND_UP;
}

double round_upper(double v) {
    if (v >= INF) return INF;
    return v > 0.0 ? v * ROUND_UP : v * ROUND_DOWN;
}

bool is_pow(int32_t op) { return op == NL_OP_POW || op == NL_OP_POW_B || op == NL_OP_POW_C; }

// The children of every node: first[i] .. first[i + 1] - 1 in list.
struct ChildLists {
    EnvArray<int32_t> first;
    EnvArray<int32_t> list;
};

int child_lists(Env *env, const NLExpr *e, ChildLists *c) {
    const int32_t n = e->node_count;
    KSM_TRY(c->first.reserve(env, int64_t(n) + 1));
    KSM_TRY(c->list.reserve(env, std::max(n, 1)));
    nl_expr_child_lists(e, c->first.data(), c->list.data());
    return 0;
}

// The bounds of child k as the node tests read them.
void child_interval(const NLExpr *e, int32_t k, const NLChildBounds *b, double *lo, double *hi) {
    // Leaves are read from the column bounds or their own value, so only operator nodes need valid
    // entries in node_lb and node_ub.
    if (e->opcode[k] == NL_OP_VARIABLE) {
        const int32_t j = int32_t(e->data[k]);
        *lo = b->col_lb[j];
        *hi = b->col_ub[j];
    } else if (e->opcode[k] == NL_OP_CONSTANT) {
        *lo = *hi = e->data[k];
    } else {
        *lo = b->node_lb[k];
        *hi = b->node_ub[k];
    }
}

// Sine is monotone between neighbouring odd multiples of pi/2. k and K number the half-periods
// around the interval, and K - k is 1 only when a single one holds it; an odd k means rising. For
// [-pi/2, pi/2], k is -1 and K is 0, so the answer is 1. The offsets differ from 0.5 by 1e-13 so
// that an end lying on a turning point, up to rounding, does not spill into the next half-period.
int sin_monotonicity(double l, double u) {
    if (u - l > PI) return 0;
    const double k = std::floor(l / PI - 0.4999999999999);
    const double K = std::ceil(u / PI - 0.5000000000001);
    if (K - k != 1.0) return 0;
    return std::fmod(std::fabs(k), 2.0) == 1.0 ? 1 : -1;
}

// Tangent rises on every branch, so it is enough that both ends lie between the same two poles:
// [-1, 1] gives -1 for both floors and the answer 1, while [1, 2] crosses pi/2 and gives 0.
int tan_monotonicity(double l, double u) {
    return std::floor(l / PI - 0.5) == std::floor(u / PI - 0.5) && u - l <= PI ? 1 : 0;
}

// With a constant base the variable is the exponent, and l and u are not looked at; otherwise they
// bound the base.
int pow_monotonicity(bool base_const, double base, double e, double l, double u) {
    if (base_const) return base >= 1.0 ? 1 : -1;
    if (std::fabs(e - std::floor(e + 0.5)) <= INTEGRAL_TOL) {
        const int64_t n = int64_t(std::floor(e + 0.5));
        // An odd positive power rises over the whole line, so x^3 on [-2, 5] gives 1, where x^2 on
        // the same interval ends at 0.
        if (n > 0 && n % 2 == 1) return 1;
        if (l >= 0.0) return n >= 1 ? 1 : -1;
        if (u <= 0.0) return n >= 0 ? -1 : 1;
        return 0;
    }
    return e > 0.0 ? 1 : -1;
}

int product_monotonicity(const NLExpr *e, const int32_t *kids, int32_t count,
                         const NLChildBounds *b) {
    double c = 1.0;
    int32_t z = -1;
    int32_t times = 0;
    for (int32_t t = 0; t < count; t++) {
        const int32_t k = kids[t];
        if (e->opcode[k] == NL_OP_CONSTANT) {
            c *= e->data[k];
            continue;
        }
        if (z >= 0 && (e->opcode[k] != e->opcode[z] || e->data[k] != e->data[z])) return 0;
        if (z < 0) z = k;
        times++;
    }
    if (z < 0) return 0;
    double l = 0.0, u = 0.0;
    child_interval(e, z, b, &l, &u);
    int m = 0;
    // An odd number of occurrences of x rises everywhere, as x * x * x does; an even number rises
    // only for x >= 0 and falls for x <= 0. For -2 * x * x with x in [1, 3], times is 2 and m is
    // 1, and the negative c turns the answer into -1.
    if (times % 2 == 1)
        m = 1;
    else
        m = l >= 0.0 ? 1 : u <= 0.0 ? -1 : 0;
    return c < 0.0 ? -m : m;
}

int divide_monotonicity(const NLExpr *e, int32_t num, int32_t den, const NLChildBounds *b) {
    const bool num_const = e->opcode[num] == NL_OP_CONSTANT;
    const bool den_const = e->opcode[den] == NL_OP_CONSTANT;
    if (!num_const && den_const) return e->data[den] > 0.0 ? 1 : -1;
    if (!num_const) return 0;
    double l = 0.0, u = 0.0;
    child_interval(e, den, b, &l, &u);
    // c / x is monotone only on one side of zero: 6 / x falls on [1, 3], -6 / x rises there, and
    // [-1, 3] gives 0.
    if (l >= 0.0 || u <= 0.0) return e->data[num] < 0.0 ? 1 : -1;
    return 0;
}

// Returns 1 for rising, -1 for falling and 0 when neither is known. The answer 0 is also the
// fallback for operators without a rule here, so callers must not read it as proof that the node
// is not monotone.
int node_monotonicity(const NLExpr *e, int32_t node, const int32_t *kids, int32_t count,
                      const NLChildBounds *b) {
    const int32_t op = e->opcode[node];
    double l = 0.0, u = 0.0;
    if (count >= 1) child_interval(e, kids[0], b, &l, &u);
    switch (op) {
    case NL_OP_PLUS:
    case NL_OP_SQRT:
    case NL_OP_EXP:
    case NL_OP_LOG:
    case NL_OP_LOG2:
    case NL_OP_LOG10:
    case NL_OP_LOGISTIC:
    case NL_OP_TANH:
    case NL_OP_SIGNPOW:
        return 1;
    case NL_OP_UMINUS:
        return -1;
    case NL_OP_SQUARE:
        return l >= 0.0 ? 1 : u <= 0.0 ? -1 : 0;
    case NL_OP_MULTIPLY:
        return product_monotonicity(e, kids, count, b);
    case NL_OP_DIVIDE:
        return count == 2 ? divide_monotonicity(e, kids[0], kids[1], b) : 0;
    case NL_OP_SIN:
        return sin_monotonicity(l, u);
    case NL_OP_COS:
        return nl_cos_monotonicity(l, u);
    case NL_OP_TAN:
        return tan_monotonicity(l, u);
    default:
        break;
    }
    if (is_pow(op) && count == 2) {
        const bool base_const = e->opcode[kids[0]] == NL_OP_CONSTANT;
        const bool exp_const = e->opcode[kids[1]] == NL_OP_CONSTANT;
        // With two varying operands there is no single argument to be monotone in. When both are
        // constants, the call below takes the constant-exponent case.
        if (!base_const && !exp_const) return 0;
        return pow_monotonicity(!exp_const, e->data[kids[0]], e->data[kids[1]], l, u);
    }
    return 0;
}

// Curvature codes with convex and concave exchanged (a negated term).
int32_t swap_curvature(int32_t c) { return c == 0 ? 1 : c == 1 ? 0 : c; }

// The code of a sum of two terms of codes a and b: a constant term leaves
// the other's code, a linear one leaves a convex or concave code (and
// makes a constant linear), equal convex or concave codes stay, anything
// else is neither.
int32_t add_curvature(int32_t a, int32_t b) {
    // Callers filter out -1 before the call: here -1 with 0 would come out as 2 and hide that a
    // term has no code.
    if (a == 11) return b;
    if (b == 11) return a;
    if (a == 10) return b;
    if (b == 10) return a;
    return a == b && a < 2 ? a : 2;
}

// A function of curvature g of a child of code h, with the node's
// monotonicity m in that child.
int32_t compose_curvature(int32_t g, int32_t h, int m) {
    // The order of these tests matters. A missing code wins over everything, a linear argument
    // then passes the outer curvature on unchanged, and a constant argument makes the result
    // constant whatever g is.
    if (h == -1 || g == -1) return -1;
    if (h == 10) return g;
    if (h == 11) return 11;
    // Convex after convex stays convex only when the outer function rises, and convex after
    // concave only when it falls. exp(square(x)) has g 0, h 0, m 1 and gives 0; exp(-square(x))
    // has h 1 and gives 2. The line for g == 1 is the mirror image.
    if (g == 0) return (h == 0 && m == 1) || (h == 1 && m == -1) ? 0 : 2;
    if (g == 1) return (h == 1 && m == 1) || (h == 0 && m == -1) ? 1 : 2;
    if (g == 10) return m == 1 ? h : m == -1 ? swap_curvature(h) : 2;
    return 2;
}

// The value of a child whose code is constant.
double child_value(const NLExpr *e, int32_t k, const NLChildBounds *b) {
    double l = 0.0, u = 0.0;
    child_interval(e, k, b, &l, &u);
    // A constant code means bounds at most 1e-13 apart, so the lower one stands for the value.
    return l;
}

int32_t node_curvature(const NLExpr *e, int32_t i, const int32_t *kids, int32_t count,
                       const NLChildBounds *b, const int32_t *codes) {
    const int32_t op = e->opcode[i];
    if (op == NL_OP_CONSTANT) return 11;
    if (op == NL_OP_VARIABLE) {
        const int32_t j = int32_t(e->data[i]);
        // A column fixed by its bounds counts as a constant, which lets a product or quotient with
        // it keep the other operand's curvature.
        return b->col_ub[j] - b->col_lb[j] <= 1e-13 ? 11 : 10;
    }
    if (count == 0) return -1;
    const int32_t h = codes[kids[0]];
    double l = 0.0, u = 0.0;
    child_interval(e, kids[0], b, &l, &u);
    switch (op) {
    case NL_OP_PLUS: {
        // Starts from constant, the neutral code of add_curvature.
        int32_t c = 11;
        for (int32_t t = 0; t < count; t++) {
            if (codes[kids[t]] == -1) return -1;
            c = add_curvature(c, codes[kids[t]]);
        }
        return c;
    }
    case NL_OP_MINUS: {
        if (count != 2) return -1;
        const int32_t h2 = codes[kids[1]];
        if (h == -1 || h2 == -1) return -1;
        return add_curvature(h, swap_curvature(h2));
    }
    case NL_OP_UMINUS:
        return swap_curvature(h);
    case NL_OP_MULTIPLY: {
        double c = 1.0;
        int32_t other = -1, others = 0;
        for (int32_t t = 0; t < count; t++) {
            // Constants are recognised by code, not opcode, so fixed variables and fixed subtrees
            // go into c as well.
            if (codes[kids[t]] == 11) {
                c *= child_value(e, kids[t], b);
            } else {
                other = kids[t];
                others++;
            }
        }
        // Two varying factors give 2 even when they are the same variable: x * x is not recognised
        // as convex here, while the SQUARE operator is.
        if (others >= 2) return 2;
        // A factor of practically zero wipes out the other operand, so the product is constant
        // whatever that operand's code is.
        if (others == 0 || std::fabs(c) <= 1e-13) return 11;
        return c < 0.0 ? swap_curvature(codes[other]) : codes[other];
    }
    case NL_OP_DIVIDE: {
        if (count != 2) return -1;
        const int32_t hd = codes[kids[1]];
        double dl = 0.0, du = 0.0;
        child_interval(e, kids[1], b, &dl, &du);
        if (h == 11 && hd == 10) {
            // c / x is convex on x > 0 for c >= 0, concave on x < 0.
            const int32_t pos = child_value(e, kids[0], b) >= 0.0 ? 0 : 1;
            if (dl > 0.0) return pos;
            if (du < 0.0) return swap_curvature(pos);
            return 2;
        }
        // What remains is division by a constant, treated as multiplication by 1 / d: a negative d
        // exchanges convex and concave, and a d of practically zero yields 2 instead of a
        // division.
        if (hd != 11) return 2;
        const double d = child_value(e, kids[1], b);
        if (std::fabs(d) <= 1e-13) return 2;
        if (std::fabs(1.0 / d) <= 1e-13 || h == 11) return 11;
        return 1.0 / d < 0.0 ? swap_curvature(h) : h;
    }
    default:
        break;
    }
    const int m = node_monotonicity(e, i, kids, count, b);
    int32_t g = -1;
    if (is_pow(op) || op == NL_OP_SIGNPOW) {
        if (count != 2) return -1;
        const int32_t he = codes[kids[1]];
        if (he != 11) {
            if (op == NL_OP_SIGNPOW || h != 11) return -1;
            const double a = child_value(e, kids[0], b);
            if (he == 11 || a == 1.0) return 11;
            if (a <= 0.0 || he == -1) return -1;
            // a^f equals exp(f * ln a), and exp is convex and rising. It is convex for a linear f,
            // for a convex f when ln a > 0, and for a concave f when ln a < 0. So 2^square(x) and
            // 0.5^sqrt(x) both give 0, while 2^sqrt(x) gives 2.
            return he == 10 || (he == 0 && a > 1.0) || (he == 1 && a < 1.0) ? 0 : 2;
        }
        if (h == 11) return 11;
        const double ex = child_value(e, kids[1], b);
        if (op == NL_OP_SIGNPOW) {
            signpow_curvature_over_interval(ex, l, u, &g);
        } else {
            // A negative power of a base whose interval has zero strictly inside runs through a
            // pole, which gets a code of its own instead of a curvature.
            if (ex < 0.0 && l < 0.0 && u > 0.0) return CURV_POLE;
            pow_curvature_over_interval(ex, l, u, &g);
        }
        return compose_curvature(g, h, m);
    }
    switch (op) {
    case NL_OP_SQUARE:
    case NL_OP_EXP: g = 0; break;
    case NL_OP_SQRT:
    case NL_OP_LOG:
    case NL_OP_LOG2:
    case NL_OP_LOG10: g = 1; break;
    case NL_OP_SIN: sincos_curvature_over_interval(b->node_lb[i], b->node_ub[i], l, u, 0.0, &g); break;
    case NL_OP_COS:
        // cos(x) is sin(x + pi/2), so the sine routine serves both with a shift. It is also given
        // the node's own bounds, which must therefore be filled in before the curvature pass.
        sincos_curvature_over_interval(b->node_lb[i], b->node_ub[i], l, u, 0.5 * PI, &g);
        break;
    case NL_OP_TAN: tan_curvature_over_interval(l, u, &g); break;
    case NL_OP_LOGISTIC: logistic_curvature_over_interval(l, u, &g); break;
    case NL_OP_TANH: tanh_curvature_over_interval(l, u, &g); break;
    default: return -1;
    }
    return compose_curvature(g, h, m);
}

// PLUS: the sums of the children's bounds, each partial sum moved outward
// when an addition was not exact.
void sum_bounds(const double *lb, const double *ub, const int32_t *kids, int32_t count,
                double *lo, double *hi) {
    double s = 0.0, t = 0.0;
    bool s_inf = false, t_inf = false;
    for (int32_t k = 0; k < count; k++) {
        const double a = lb[kids[k]], b = ub[kids[k]];
        if (a <= -INF) s_inf = true;
        if (b >= INF) t_inf = true;
        // Once a child is unbounded on a side, that side stays infinite and its sum is no longer
        // touched, so no finite term is added to a 1e30.
        if (!s_inf) {
            const double r = s + a;
            // Subtracting back tells whether rounding took place. 1 + 2 passes and stays 3; 0.1 +
            // 0.2 fails and is moved outward. Sums of small integers thus keep their exact bounds.
            const bool exact = r - s == a && r - a == s;
            s = exact ? r : round_lower(r);
        }
        if (!t_inf) {
            const double r = t + b;
            const bool exact = r - t == b && r - b == t;
            t = exact ? r : round_upper(r);
        }
    }
    *lo = s_inf ? -INF : s;
    *hi = t_inf ? INF : t;
}

void intersect(double lo, double hi, double *l, double *u) {
    *l = std::max(*l, lo);
    *u = std::min(*u, hi);
}

// Sets the environment's message and returns the code, so that a caller can report and leave in
// one statement.
int unsupported(Env *env, const char *what) {
    set_env_error(env, ERR_NOT_SUPPORTED, 1, "Operation %s is currently not supported", what);
    return ERR_NOT_SUPPORTED;
}

// The bounds of function node i over its argument node x.
int function_bounds(Env *env, const NLExpr *e, int32_t i, const int32_t *kids, int32_t count,
                    double *lb, double *ub, int *infeasible) {
    const int32_t op = e->opcode[i];
    int32_t type = 0;
    double a = 0.0;
    int32_t x = kids[0];
    if (is_pow(op) || op == NL_OP_SIGNPOW) {
        if (count != 2) return 0;
        const bool base_const = e->opcode[kids[0]] == NL_OP_CONSTANT;
        const bool exp_const = e->opcode[kids[1]] == NL_OP_CONSTANT;
        if (op == NL_OP_SIGNPOW) {
            if (!exp_const)
                return unsupported(env, base_const ? "SIGNPOW(CONSTANT, VARIABLE)"
                                                   : "SIGNPOW(VARIABLE, VARIABLE)");
            if (base_const) {
                // Both operands are known, so the value is computed directly: the power of the
                // absolute base with the base's sign put back. Base -2 and exponent 3 give -8.
                lb[i] = ub[i] = std::copysign(std::pow(std::fabs(e->data[kids[0]]), e->data[kids[1]]),
                                              e->data[kids[0]]);
                return 0;
            }
            type = GENCONSTR_SIGNPOW;
            a = e->data[kids[1]];
        } else if (exp_const) {
            type = GENCONSTR_POW;
            a = e->data[kids[1]];
        } else if (base_const) {
            type = GENCONSTR_EXPA;
            a = e->data[kids[0]];
            // For a^x the argument is the second child; in all other cases it is the first.
            x = kids[1];
        } else {
            return unsupported(env, "POW(VARIABLE, VARIABLE)");
        }
    } else if (!nl_unary_function(op, &type, &a) || count != 1) {
        // An operator that is not a function of one argument keeps the bounds the node had on
        // entry.
        return 0;
    }
    // The propagation works on copies. Only the result's bounds are written back, and only where
    // they tighten; a change to xl or xu stays local and does not reach the argument node.
    double xl = lb[x], xu = ub[x];
    double yl = lb[i], yu = ub[i];
    func_constr_propagate(env, type, a, 0, nullptr, &xl, &xu, &yl, &yu, infeasible, 1, 0);
    if (*infeasible != 0) return 0;
    lb[i] = std::max(lb[i], yl);
    ub[i] = std::min(ub[i], yu);
    return 0;
}

}  // namespace

void nl_expr_child_lists(const NLExpr *expr, int32_t *first, int32_t *list) {
    const int32_t n = expr->node_count;
    for (int32_t i = 0; i <= n; i++) first[i] = 0;
    // The offset of 2 stays inside the n + 1 entries of first because a parent precedes its child
    // and so is at most n - 2.
    for (int32_t i = 1; i < n; i++) first[expr->parent[i] + 2]++;
    // first[i + 1] now counts the children of i - 1; the prefix sums make
    // first[i + 1] the start of i's children, which the fill advances to
    // their end.
    for (int32_t i = 1; i <= n; i++) first[i] += first[i - 1];
    // For a root with the children 1 and 2, first is 0, 0, 2, 2 before this loop and 0, 2, 2, 2
    // after it: node 0 owns places 0 and 1, and the leaves have empty ranges. Going up in i keeps
    // siblings in node order, on which the operand order of MINUS, DIVIDE and the powers depends.
    for (int32_t i = 1; i < n; i++) list[first[expr->parent[i] + 1]++] = i;
}

int nl_cos_monotonicity(double a, double b) {
    if (b - a > PI) return 0;
    // The 1e-13 lets ends that lie on a multiple of pi, up to rounding, count as inside. For [0,
    // pi], k is 0 and K is 1, so cosine falls and the answer is -1.
    const double k = std::floor(a / PI + 1e-13);
    const double K = std::ceil(b / PI - 1e-13);
    if (K - k != 1.0) return 0;
    // cos decreases on [2m pi, (2m + 1) pi] and increases on the next.
    return std::fmod(std::fabs(k), 2.0) == 1.0 ? 1 : -1;
}

int nl_node_monotonicity(Env *env, const NLExpr *expr, int32_t node, const NLChildBounds *bounds,
                         WorkCounter *work) {
    EnvArray<int32_t> kids;
    int32_t count = 0;
    // Collects the children of this one node by scanning the later nodes, without lists for the
    // whole tree. Each call therefore costs time in proportion to the rest of the expression.
    for (int32_t k = node + 1; k < expr->node_count; k++)
        if (expr->parent[k] == node) count++;
    // Without room for the child list nothing is known.
    if (kids.reserve(env, std::max(count, 1)) != 0) return 0;
    count = 0;
    for (int32_t k = node + 1; k < expr->node_count; k++)
        if (expr->parent[k] == node) kids[count++] = k;
    work_counter_charge(work, 4.0 + count);
    return node_monotonicity(expr, node, kids.data(), count, bounds);
}

// lower and upper must have room for n + 1 entries: entry n is overwritten with the running
// product, which is then multiplied by factor i. Factors are treated as independent, so x * x with
// x in [-1, 2] gives about [-2, 4], valid but wider than the square's range. The result only
// narrows lo and hi, which must hold bounds on entry.
void nl_product_bounds(int32_t n, double *lower, double *upper, double *lo, double *hi,
                       WorkCounter *work) {
    if (n <= 0) return;
    double l = lower[0], u = upper[0];
    for (int32_t i = 1; i < n; i++) {
        lower[n] = l;
        upper[n] = u;
        const double mn = bilinear_min_activity(n, i, 1.0, lower, upper, INF);
        // The largest value of a product is minus the smallest value of its negative, so one
        // routine yields both ends.
        const double mx = -bilinear_min_activity(n, i, -1.0, lower, upper, INF);
        l = mn <= -INF ? -INF : round_lower(mn);
        u = mx >= INF ? INF : round_upper(mx);
    }
    work_counter_charge(work, 4.0 * n);
    intersect(l, u, lo, hi);
}

// node_lb and node_ub are input as well as output: sums, products, quotients and functions
// intersect with what is there, so the caller must fill both arrays first. The same holds for
// root_lb and root_ub. An empty expression leaves them all untouched.
int nl_expr_bounds(Env *env, const NLExpr *expr, const double *col_lb, const double *col_ub,
                   double *node_lb, double *node_ub, double *root_lb, double *root_ub,
                   int *infeasible, WorkCounter *work) {
    *infeasible = 0;
    const int32_t n = expr->node_count;
    if (n <= 0) return 0;
    ChildLists c;
    KSM_TRY(child_lists(env, expr, &c));
    EnvArray<double> fl;
    EnvArray<double> fu;
    for (int32_t i = n - 1; i >= 0; i--) {
        const int32_t op = expr->opcode[i];
        const int32_t *kids = c.list.data() + c.first[i];
        const int32_t count = c.first[i + 1] - c.first[i];
        double *l = &node_lb[i], *u = &node_ub[i];
        switch (op) {
        case NL_OP_CONSTANT:
            *l = *u = expr->data[i];
            break;
        case NL_OP_VARIABLE: {
            const int32_t j = int32_t(expr->data[i]);
            *l = col_lb[j];
            *u = col_ub[j];
            break;
        }
        case NL_OP_MINUS:
            if (count == 2) {
                const int32_t a = kids[0], b = kids[1];
                *l = node_lb[a] <= -INF || node_ub[b] >= INF ? -INF : node_lb[a] - node_ub[b];
                *u = node_ub[a] >= INF || node_lb[b] <= -INF ? INF : node_ub[a] - node_lb[b];
            }
            break;
        case NL_OP_UMINUS:
            if (count == 1) {
                *l = -node_ub[kids[0]];
                *u = -node_lb[kids[0]];
            }
            break;
        case NL_OP_PLUS: {
            double lo = 0.0, hi = 0.0;
            sum_bounds(node_lb, node_ub, kids, count, &lo, &hi);
            intersect(lo, hi, l, u);
            break;
        }
        case NL_OP_MULTIPLY: {
            KSM_TRY(fl.reserve(env, int64_t(count) + 1));
            KSM_TRY(fu.reserve(env, int64_t(count) + 1));
            for (int32_t k = 0; k < count; k++) {
                fl[k] = node_lb[kids[k]];
                fu[k] = node_ub[kids[k]];
            }
            nl_product_bounds(count, fl.data(), fu.data(), l, u, work);
            break;
        }
        case NL_OP_DIVIDE: {
            if (count != 2) break;
            const int32_t a = kids[0], b = kids[1];
            const double dl = node_lb[b], du = node_ub[b];
            // With zero in the denominator's range the quotient can be arbitrarily large, so
            // nothing is learned beyond limiting the bounds to the infinite values.
            if (dl <= 0.0 && du >= 0.0) {
                *l = std::max(*l, -INF);
                *u = std::min(*u, INF);
                break;
            }
            // Dividing by [2, 4] is multiplying by [0.25, 0.5]: the reciprocals change places, and
            // an infinite end becomes 0. The third entry is the scratch place that
            // nl_product_bounds needs.
            double f_l[3] = {node_lb[a], du >= INF ? 0.0 : 1.0 / du, 0.0};
            double f_u[3] = {node_ub[a], dl <= -INF ? 0.0 : 1.0 / dl, 0.0};
            nl_product_bounds(2, f_l, f_u, l, u, work);
            break;
        }
        default:
            KSM_TRY(function_bounds(env, expr, i, kids, count, node_lb, node_ub, infeasible));
            // Infeasibility is reported through the flag with return code 0. The nodes before i
            // and the root bounds have not been updated then, so the caller must test the flag
            // before using them.
            if (*infeasible != 0) {
                work_counter_charge(work, 12.0 * (n - i));
                return 0;
            }
            break;
        }
    }
    work_counter_charge(work, 12.0 * n);
    intersect(node_lb[0], node_ub[0], root_lb, root_ub);
    return 0;
}

// Counts only constants that stand alone or under a linear operator; an exponent or a direct
// function argument says nothing about coefficient size. largest and smallest are updated, not
// set, so the caller must start them off and can run several expressions into one pair. A zero
// constant brings smallest to 0.
void nl_expr_coef_range(int32_t n, const int32_t *opcode, const double *data,
                        const int32_t *parent, double *largest, double *smallest) {
    for (int32_t i = 0; i < n; i++) {
        if (opcode[i] != NL_OP_CONSTANT) continue;
        bool linear = parent[i] < 0;
        if (!linear) {
            const int32_t q = opcode[parent[i]];
            linear = q == NL_OP_PLUS || q == NL_OP_MINUS || q == NL_OP_MULTIPLY ||
                     q == NL_OP_DIVIDE || q == NL_OP_UMINUS;
        }
        if (!linear) continue;
        const double v = std::fabs(data[i]);
        *largest = std::max(*largest, v);
        *smallest = std::min(*smallest, v);
    }
}

// Returns the column of the first variable, in node order, that occurs exactly once and is reached
// from the root through linear operators alone, or -1. If curv is given, parents of code 10 or 11
// also let the path through. col_count must be zero for the columns used on entry, and is zeroed
// again before the return.
int32_t nl_expr_single_linear_var(int32_t n, const int32_t *opcode, const double *data,
                                  const int32_t *parent, uint8_t *flags, int32_t *col_count,
                                  const int32_t *curv, WorkCounter *work) {
    for (int32_t i = 0; i < n; i++) {
        bool reach = parent[i] < 0;
        if (!reach) {
            const int32_t p = parent[i];
            const int32_t q = opcode[p];
            reach = flags[p] != 0 &&
                    (q == NL_OP_PLUS || q == NL_OP_MINUS || q == NL_OP_UMINUS ||
                     (curv != nullptr && (curv[p] == 10 || curv[p] == 11)));
        }
        flags[i] = reach ? 1 : 0;
        if (opcode[i] != NL_OP_VARIABLE) continue;
        int32_t &k = col_count[int32_t(data[i])];
        // The first occurrence in linear position sets 1; a further occurrence or a nonlinear one
        // sets -1, which is final because k is then no longer 0. In x + sin(x) + y, x ends at -1
        // and y at 1, so y is returned.
        k = reach && k == 0 ? 1 : -1;
    }
    int32_t found = -1;
    for (int32_t i = 0; i < n; i++) {
        if (opcode[i] != NL_OP_VARIABLE) continue;
        const int32_t j = int32_t(data[i]);
        if (found < 0 && col_count[j] == 1) found = j;
    }
    for (int32_t i = 0; i < n; i++)
        if (opcode[i] == NL_OP_VARIABLE) col_count[int32_t(data[i])] = 0;
    work_counter_charge(work, 3.0 * n);
    return found;
}

// SQRT is the power 1/2 and LOG2, LOG10 the logarithms of base 2 and 10.
bool nl_unary_function(int32_t op, int32_t *type, double *a) {
    *a = 0.0;
    // For an operator outside this table type is left unset, so callers must test the result
    // before reading it.
    switch (op) {
    case NL_OP_SQUARE: *type = GENCONSTR_POW; *a = 2.0; return true;
    case NL_OP_SQRT: *type = GENCONSTR_POW; *a = 0.5; return true;
    case NL_OP_SIN: *type = GENCONSTR_SIN; return true;
    case NL_OP_COS: *type = GENCONSTR_COS; return true;
    case NL_OP_TAN: *type = GENCONSTR_TAN; return true;
    case NL_OP_EXP: *type = GENCONSTR_EXP; return true;
    case NL_OP_LOG: *type = GENCONSTR_LOG; return true;
    case NL_OP_LOG2: *type = GENCONSTR_LOGA; *a = 2.0; return true;
    case NL_OP_LOG10: *type = GENCONSTR_LOGA; *a = 10.0; return true;
    case NL_OP_LOGISTIC: *type = GENCONSTR_LOGISTIC; return true;
    case NL_OP_TANH: *type = GENCONSTR_TANH; return true;
    default: return false;
    }
}
int nl_expr_curvature(Env *env, const NLExpr *expr, const double *col_lb, const double *col_ub,
                      const double *node_lb, const double *node_ub, int32_t *codes,
                      int32_t *root, WorkCounter *work) {
    const int32_t n = expr->node_count;
    ChildLists c;
    KSM_TRY(child_lists(env, expr, &c));
    const NLChildBounds b{col_lb, col_ub, node_lb, node_ub};
    // Backwards, because node_curvature reads the codes of the children, which must be in place
    // before their parent's turn.
    for (int32_t i = n - 1; i >= 0; i--) {
        const int32_t first = c.first[i], count = c.first[i + 1] - first;
        int32_t code = node_curvature(expr, i, c.list.data() + first, count, &b, codes);
        // A node fixed by its bounds is constant whatever its form.
        const int32_t op = expr->opcode[i];
        // This also replaces the codes 2 and -1, so a fixed node of a form without a rule no
        // longer spoils the nodes above it.
        if (op != NL_OP_CONSTANT && op != NL_OP_VARIABLE && node_ub[i] - node_lb[i] <= 1e-13)
            code = 11;
        codes[i] = code;
        work_counter_charge(work, 10.0 + count);
    }
    *root = n > 0 ? codes[0] : 11;
    return 0;
}

