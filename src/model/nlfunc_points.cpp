// Curvature and point queries of single function constraints
// (nlfunc_points.h).
#include "model/nlfunc_points.h"

#include <cmath>

#include "model/genconstr_store.h"
#include "model/nl_analysis.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/nlfunc_curvature.h"
#include "model/univariate.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Answers questions about one function constraint y = f(x): its curvature over given bounds, the
// move of x that meets a given y, a column that enters linearly with its sign, and its value at a
// point. Each query splits on whether the constraint is an expression tree or a univariate
// function. Curvature of a tree needs per-node scratch arrays, which the caller sizes beforehand
// with the longest expression of the list and frees at the end.
constexpr double INF = 1e30;
constexpr double INTEGRAL_TOL = 1e-10;

// The parameter a univariate function takes (base or exponent), 0 for
// the types without one.
double function_parameter(const NLFuncConstr *item) {
    switch (nlfunc_type(item)) {
    case GENCONSTR_EXPA:
    case GENCONSTR_LOGA:
    case GENCONSTR_POW:
    case GENCONSTR_SIGNPOW: return item->payload.a;
    default: return 0.0;
    }
}

}  // namespace

// The new arrays are allocated before the old ones are released, so running out of memory leaves
// the workspace usable at its former capacity. Growing does not carry over the old contents.
int nl_node_work_reserve(Env *env, NLNodeWork *w, int32_t n) {
    if (n <= w->capacity) return 0;
    const int64_t size = n > 0 ? n : 1;
    double *lb = env_calloc_n<double>(env, size);
    double *ub = env_calloc_n<double>(env, size);
    int32_t *codes = env_calloc_n<int32_t>(env, size);
    if (lb == nullptr || ub == nullptr || codes == nullptr) {
        env_free(env, lb);
        env_free(env, ub);
        env_free(env, codes);
        return ERR_OUT_OF_MEMORY;
    }
    nl_node_work_free(env, w);
    w->node_lb = lb;
    w->node_ub = ub;
    w->codes = codes;
    w->capacity = n;
    return 0;
}

void nl_node_work_free(Env *env, NLNodeWork *w) {
    env_free_clear(env, w->node_lb);
    env_free_clear(env, w->node_ub);
    env_free_clear(env, w->codes);
    w->capacity = 0;
}

// Gives the node count to reserve once so that the workspace fits every expression in the list; 0
// when there is none.
int32_t nlfuncs_longest_expr(const NLFuncConstrList *list) {
    int32_t longest = 0;
    if (list == nullptr) return 0;
    for (int32_t i = 0; i < list->len; i++)
        if (const NLExpr *e = nlfunc_expr(list->items[i]))
            longest = e->node_count > longest ? e->node_count : longest;
    return longest;
}

// The code starts at -1 and stays so, with a return of 0, for types outside the handled range. For
// an expression, a workspace that is null or smaller than its node count is an error rather than
// being grown here.
int nlfunc_curvature(Env *env, const NLFuncConstr *item, const double *lower, const double *upper,
                     NLNodeWork *w, int32_t *code, WorkCounter *work) {
    *code = -1;
    const int32_t type = nlfunc_type(item);
    if (type == GENCONSTR_NL) {
        const NLExpr *e = nlfunc_expr(item);
        const int32_t n = e->node_count;
        if (w == nullptr || w->capacity < n) return ERR_INVALID_ARGUMENT;
        // The arrays are reused between constraints, so bounds left by an earlier expression must
        // be reset to the infinite range before propagation.
        for (int32_t k = 0; k < n; k++) {
            w->node_lb[k] = -INF;
            w->node_ub[k] = INF;
        }
        work_counter_charge(work, 2.0 * n);
        double root_lb = -INF, root_ub = INF;
        int infeasible = 0;
        KSM_TRY(nl_expr_bounds(env, e, lower, upper, w->node_lb, w->node_ub, &root_lb, &root_ub,
                               &infeasible, work));
        // The composition rules read each node's monotonicity in its
        // children over the node bounds just found.
        return nl_expr_curvature(env, e, lower, upper, w->node_lb, w->node_ub, w->codes, code,
                                 work);
    }
    if (type < GENCONSTR_POLY || type > GENCONSTR_SIGNPOW) return 0;
    const int32_t x = nlfunc_argvar(item), y = nlfunc_resvar(item);
    // The bounds of y go in ahead of those of x; all four are doubles, so a swap would compile
    // unnoticed.
    univariate_curvature(nlfunc_poly(item), type, function_parameter(item), lower[y], upper[y],
                         lower[x], upper[x], code, work);
    return 0;
}

// Inverts f at y and returns the signed distance from x to that preimage. A return of 0 is
// ambiguous: *found tells a step of length zero, where x already fits, from no usable step.
double nlfunc_heuristic_step(const NLFuncConstr *item, int direction, double y, double x,
                             int *found, char vtype) {
    *found = 0;
    const int32_t type = nlfunc_type(item);
    if (type < GENCONSTR_EXP || type > GENCONSTR_SIGNPOW) return 0.0;
    const double xi = univariate_inverse(x, y, type, function_parameter(item));
    if (xi == UNIVARIATE_NONE || !std::isfinite(xi)) return 0.0;
    // Adding the tolerance before the floor accepts values just below an integer as well:
    // 2.99999999999 floors to 3 and passes, while 2.5 leaves 0.5 and is rejected. The step itself
    // is not rounded.
    if (vtype != 'C' && xi - std::floor(xi + INTEGRAL_TOL) > INTEGRAL_TOL) return 0.0;
    const double d = xi - x;
    // Direction -1 allows only decreases of x and 1 only increases; other values leave the step
    // unrestricted.
    if ((direction == -1 && d > 0.0) || (direction == 1 && d < 0.0)) return 0.0;
    *found = 1;
    return d;
}

// Outside expression trees the resultant y is the answer at once, since it stands alone on its
// side of y = f(x).
int32_t nlfunc_linear_column(const NLFuncConstr *item, uint8_t *flags, int32_t *col_count,
                             const int32_t *curv, WorkCounter *work) {
    if (!nlfunc_is_nl(item)) return nlfunc_resvar(item);
    const NLExpr *e = nlfunc_expr(item);
    return nl_expr_single_linear_var(e->node_count, e->opcode, e->data, e->parent, flags,
                                     col_count, curv, work);
}

// The sign is that of the column in y - f, judged from the first variable node holding it and that
// node's direct parent; 0 means the parent is not a sum, difference or negation.
int nlfunc_column_sign(const NLFuncConstr *item, int32_t column, WorkCounter *work) {
    if (!nlfunc_is_nl(item)) return 1;
    const NLExpr *e = nlfunc_expr(item);
    const int32_t n = e->node_count;
    work_counter_charge(work, 3.0 * n);
    for (int32_t k = 0; k < n; k++) {
        if (e->opcode[k] != NL_OP_VARIABLE || int32_t(e->data[k]) != column) continue;
        const int32_t p = e->parent[k];
        // The whole expression is the column: f = x enters y - f negated.
        if (p < 0) return -1;
        const int32_t op = e->opcode[p];
        // A first child is stored right behind its parent, which tells the two operands of a minus
        // apart.
        const bool first = k == p + 1;
        // For f = a - x, y - f contains +x, giving 1; for f = x - a it contains -x, giving -1.
        if (op == NL_OP_UMINUS || (op == NL_OP_MINUS && !first)) return 1;
        if (op == NL_OP_PLUS || (op == NL_OP_MINUS && first)) return -1;
        return 0;
    }
    // A column found in no variable node is taken as the resultant, which has coefficient +1 in y
    // - f.
    return 1;
}

int nlfunc_value(Env *env, const NLFuncConstr *item, const double *point, double *value) {
    if (nlfunc_is_nl(item)) return nl_expr_value(env, nlfunc_expr(item), point, value);
    *value = nlfunc_eval_at(item, 0, point[nlfunc_argvar(item)]);
    return 0;
}
