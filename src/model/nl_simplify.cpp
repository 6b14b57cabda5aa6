// Simplification of expressions under fixed columns (see nl_simplify.h).
//
// Every pass walks the nodes from the last to the first.  A node's
// children have larger indices, so when a node is reached its children
// are on top of the child stack, first child on top.  A node that goes
// away is marked with opcode -1; when one of its children takes its place,
// that child gets the node's parent and is pushed in its stead.  The
// compaction keeps the surviving nodes in order and translates each parent
// to its new position (a removed node stands for its own parent, which is
// what flattening needs).
#include "model/nl_simplify.h"

#include <cmath>

#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Working mark written into opcode during a pass. compact() must run before anything else reads
// the expression, since it is what drops the marked nodes.
constexpr int32_t REMOVED = -1;
// Absolute tolerance for "is an integer", "exponent is 1" and "merged constant is neutral". Fixed
// bounds and lone constants are tested against the caller's tol instead.
constexpr double ONE_TOL = 1e-13;

bool is_operator(int32_t op) { return op != NL_OP_CONSTANT && op != NL_OP_VARIABLE; }

// Child counts of every node from the parent array.
void count_children(const NLExpr *e, int32_t *counts, WorkCounter *work) {
    const int32_t n = e->node_count;
    for (int32_t i = 0; i < n; i++) counts[i] = 0;
    for (int32_t i = 1; i < n; i++)
        if (e->parent[i] >= 0) counts[e->parent[i]]++;
    work_counter_charge(work, 3.0 * n);
}

// Squeezes out the nodes marked REMOVED, using counts as the index map.
void compact(NLExpr *e, int32_t *map, WorkCounter *work) {
    const int32_t n = e->node_count;
    int32_t kept = 0;
    for (int32_t i = 0; i < n; i++) {
        const int32_t p = e->parent[i];
        if (e->opcode[i] == REMOVED) {
            // Children of a removed node climb to the nearest survivor. With PLUS at 0, a at 1, a
            // removed PLUS at 2 and its child b at 3, map[2] becomes 0, so b moves to position 2
            // with parent 0.
            map[i] = p >= 0 ? map[p] : -1;
            continue;
        }
        map[i] = kept;
        e->opcode[kept] = e->opcode[i];
        e->data[kept] = e->data[i];
        e->parent[kept] = p >= 0 ? map[p] : -1;
        kept++;
    }
    work_counter_charge(work, 7.0 * kept);
    e->node_count = kept;
}

// Accepts values slightly off an integer on either side: 3 - 5e-14 floors to 3 after the shift and
// gives a negative difference, while 2.5 leaves 0.5 and fails.
bool integral(double c) { return c - std::floor(c + ONE_TOL) <= ONE_TOL; }

bool is_pow(int32_t op) { return op == NL_OP_POW || op == NL_OP_POW_B || op == NL_OP_POW_C; }

}  // namespace

// Replaces one-operand sums and products by their operand and powers with exponent 1 by their
// base. Both stack and counts need room for node_count entries; counts later serves as the index
// map.
void nl_expr_simplify_structure(NLExpr *e, int32_t *stack, int32_t *counts, WorkCounter *work) {
    if (e == nullptr || e->node_count <= 0) return;
    const int32_t n = e->node_count;
    count_children(e, counts, work);
    int32_t top = 0;
    bool removed = false;
    for (int32_t i = n - 1; i >= 0; i--) {
        const int32_t k = counts[i];
        int32_t *children = stack + top - k;  // children[k - 1] is the first child
        const int32_t op = e->opcode[i];
        int32_t replacement = i;
        if ((op == NL_OP_PLUS || op == NL_OP_MULTIPLY) && k == 1) {
            replacement = children[0];
        } else if ((op == NL_OP_POW || op == NL_OP_SIGNPOW || op == NL_OP_POW_B) && k == 2) {
            // The second child was pushed first, so it lies lower on the stack than the base.
            const int32_t base = children[1], exponent = children[0];
            if (e->opcode[exponent] == NL_OP_CONSTANT) {
                const double c = e->data[exponent];
                if (std::fabs(c - 1.0) <= ONE_TOL) {
                    e->opcode[exponent] = REMOVED;
                    replacement = base;
                } else if (op == NL_OP_SIGNPOW && integral(c)) {
                    const double m = std::floor(c + 0.5);
                    if (m > 0.0 && std::fmod(m, 2.0) == 1.0) e->opcode[i] = NL_OP_POW;
                }
            }
        }
        top -= k;
        if (replacement != i) {
            e->parent[replacement] = e->parent[i];
            e->opcode[i] = REMOVED;
            removed = true;
        }
        // Overwrites the lowest child slot, so children must not be read after this point.
        stack[top++] = replacement;
    }
    if (removed) compact(e, counts, work);
}

// Turns fixed variables into constants and evaluates upward in a single sweep: with x fixed at 2,
// (x + 1) * 3 becomes 3 * 3 and then 9. When *error is set the pass stops without compacting, so
// marked nodes may remain and no further pass may run on e.
void nl_expr_fold_constants(NLExpr *e, int32_t *stack, int32_t *counts, double *values,
                            const double *lb, const double *ub, int *error, double tol,
                            WorkCounter *work) {
    *error = 0;
    if (e == nullptr || e->node_count <= 0) return;
    const int32_t n = e->node_count;
    count_children(e, counts, work);
    int32_t top = 0;
    bool changed = false;
    for (int32_t i = n - 1; i >= 0; i--) {
        const int32_t k = counts[i];
        int32_t *children = stack + top - k;  // children[k - 1] is the first child
        const int32_t op = e->opcode[i];
        top -= k;
        if (op == NL_OP_VARIABLE) {
            // For a variable node, data holds the column index stored as a double.
            const int32_t j = int32_t(e->data[i]);
            if (std::fabs(ub[j] - lb[j]) <= tol) {
                e->opcode[i] = NL_OP_CONSTANT;
                e->data[i] = lb[j];
                changed = true;
            }
        } else if (is_operator(op)) {
            work_counter_charge(work, 2.0 * k);
            // The constant children in child order.
            int32_t constants = 0;
            for (int32_t c = k - 1; c >= 0; c--)
                if (e->opcode[children[c]] == NL_OP_CONSTANT) values[constants++] = e->data[children[c]];
            work_counter_charge(work, 3.0 * constants);
            // Also true for an operator without children, which is why p and q have defaults.
            if (constants == k) {
                const double p = k > 0 ? values[0] : 0.0, q = k > 1 ? values[1] : 0.0;
                bool bad = false;
                // Domain checks made before evaluating: (-8)^0.5 is rejected, (-2)^3 passes. For a
                // one-operand power q is 0, which counts as integral.
                if (op == NL_OP_DIVIDE && q == 0.0) bad = true;
                if (op == NL_OP_SQRT && p < 0.0) bad = true;
                if (is_pow(op) && p < 0.0 && !integral(q)) bad = true;
                if ((op == NL_OP_LOG || op == NL_OP_LOG2 || op == NL_OP_LOG10) && !(p > 0.0))
                    bad = true;
                // An empty sum is 0 and an empty product is 1, settled here without calling
                // nl_apply_op on no operands.
                const double v = op == NL_OP_PLUS && k == 0       ? 0.0
                                 : op == NL_OP_MULTIPLY && k == 0 ? 1.0
                                                                  : nl_apply_op(op, k, values);
                if (bad || std::isnan(v)) {
                    *error = 1;
                    return;
                }
                // Operands that were folded earlier have already marked their own children, so
                // marking this one level removes the whole subtree.
                for (int32_t c = 0; c < k; c++) e->opcode[children[c]] = REMOVED;
                e->opcode[i] = NL_OP_CONSTANT;
                e->data[i] = v;
                changed = true;
            } else if (constants == 1) {
                // Finds the position of the single constant; the search ends because exactly one
                // exists. Position k - 2 is the second child, the divisor.
                int32_t c = k - 1;
                while (e->opcode[children[c]] != NL_OP_CONSTANT) c--;
                const double v = values[0];
                if (op == NL_OP_DIVIDE && c == k - 2 && v == 0.0) {
                    *error = 1;
                    return;
                }
                // Dropping a neutral term leaves at least one operand, because k exceeds 1 here. x
                // + 0 becomes a one-child PLUS, which the structure pass then replaces by x.
                if ((op == NL_OP_PLUS && std::fabs(v) <= tol) ||
                    (op == NL_OP_MULTIPLY && std::fabs(1.0 - v) <= tol)) {
                    e->opcode[children[c]] = REMOVED;
                    changed = true;
                }
            } else if (constants >= 2 && (op == NL_OP_PLUS || op == NL_OP_MULTIPLY)) {
                // Every constant goes into the first one.
                const double v = nl_apply_op(op, constants, values);
                // The first constant in child order holds the result and the others go: 2 * x * 3
                // becomes 6 * x. If the result is neutral, as in 2 * x * 0.5, that node goes too,
                // leaving the non-constant operands.
                int32_t first = -1;
                for (int32_t c = k - 1; c >= 0; c--) {
                    if (e->opcode[children[c]] != NL_OP_CONSTANT) continue;
                    if (first < 0) {
                        first = children[c];
                    } else {
                        e->opcode[children[c]] = REMOVED;
                    }
                }
                e->data[first] = v;
                if ((op == NL_OP_MULTIPLY && std::fabs(v - 1.0) <= ONE_TOL) ||
                    (op == NL_OP_PLUS && std::fabs(v) <= ONE_TOL))
                    e->opcode[first] = REMOVED;
                changed = true;
            }
        }
        stack[top++] = i;
    }
    if (changed) compact(e, counts, work);
}

// Merges nested sums into sums and nested products into products, so a + (b + c) becomes one PLUS
// with three children in the same order. Each node after the root must have a valid parent. map
// holds flags first and then becomes the index map.
void nl_expr_flatten(NLExpr *e, int32_t *map, WorkCounter *work) {
    if (e == nullptr || e->node_count <= 1) return;
    const int32_t n = e->node_count;
    bool removed = false;
    // A removed node keeps its opcode for the test of its own children
    // until the compaction; it is marked afterwards.
    for (int32_t i = 1; i < n; i++) {
        const int32_t op = e->opcode[i];
        map[i] = 0;
        if ((op == NL_OP_PLUS || op == NL_OP_MULTIPLY) && e->opcode[e->parent[i]] == op) {
            map[i] = 1;
            removed = true;
        }
    }
    work_counter_charge(work, 3.0 * n);
    if (!removed) return;
    for (int32_t i = 1; i < n; i++)
        if (map[i] == 1) e->opcode[i] = REMOVED;
    compact(e, map, work);
}

// Sets status to 0 if variables occur and none is fixed, 1 if no free variable occurs (also for a
// null, empty or purely constant expression), and 2 for a mix. Repeated occurrences of a column
// are counted separately, which does not alter the result.
void nl_expr_fixed_status(const double *lb, const double *ub, const NLExpr *e, int *status,
                          WorkCounter *work) {
    int fixed = 0, free = 0;
    const int32_t n = e != nullptr ? e->node_count : 0;
    for (int32_t i = 0; i < n; i++) {
        if (e->opcode[i] != NL_OP_VARIABLE) continue;
        const int32_t j = int32_t(e->data[i]);
        if (ub[j] - lb[j] <= NL_FIXED_TOL)
            fixed++;
        else
            free++;
    }
    work_counter_charge(work, 4.0 * n);
    *status = fixed == 0 && free > 0 ? 0 : free == 0 ? 1 : 2;
}

// Returns nonzero only when memory runs out, with e untouched. An undefined operation on constants
// is reported through *infeasible with return value 0, and e is then left partly simplified.
int nl_expr_simplify_fixed(Env *env, const double *lb, const double *ub, NLExpr *e,
                           int *infeasible, WorkCounter *work) {
    *infeasible = 0;
    int status = 0;
    nl_expr_fixed_status(lb, ub, e, &status, work);
    // With no fixed variable the expression is left exactly as it is, including structure that
    // could be simplified.
    if (status == 0 || e == nullptr || e->node_count <= 0) return 0;
    const int32_t n = e->node_count;
    // One allocation serves all passes: the node count only shrinks, and neither the stack nor an
    // operand list can exceed it.
    int32_t *stack = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(n)));
    int32_t *counts = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(n)));
    double *values = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(n)));
    int rc = 0;
    if (stack == nullptr || counts == nullptr || values == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
    } else {
        int error = 0;
        nl_expr_simplify_structure(e, stack, counts, work);
        nl_expr_fold_constants(e, stack, counts, values, lb, ub, &error, NL_FIXED_TOL, work);
        if (error == 0) {
            // Flattening makes constants from different levels siblings, so the second fold can
            // merge them: (x + 2) + 3 becomes x + 2 + 3 and then x + 5.
            nl_expr_flatten(e, counts, work);
            nl_expr_fold_constants(e, stack, counts, values, lb, ub, &error, NL_FIXED_TOL, work);
        }
        // The closing structure pass clears what folding exposed, such as one-child sums or x^y
        // with y fixed at 1. It is skipped after an error because e may still hold marked nodes.
        if (error != 0)
            *infeasible = 1;
        else
            nl_expr_simplify_structure(e, stack, counts, work);
    }
    env_free(env, stack);
    env_free(env, counts);
    env_free(env, values);
    return rc;
}
