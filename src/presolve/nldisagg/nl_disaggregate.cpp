// Disaggregation of the nonlinear expressions of a presolved model
// (nl_disaggregate.h).
#include "presolve/nldisagg/nl_disaggregate.h"

#include <algorithm>
#include <cmath>

#include "model/add_items.h"
#include "model/func_propagate.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/nl_analysis.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/row_matrix.h"
#include "presolve/nldisagg/nl_rewrite_rules.h"
#include "presolve/nldisagg/product_registry.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

constexpr double ACC_EMPTY = 1e-200;
constexpr int64_t INDEX_LIMIT = 2000000000;

// Restores the settings the step changed on every way out.
struct SavedRunSettings {
    Env *env;
    RunSettings previous;
    ~SavedRunSettings() { run_settings_apply(env, &previous, nullptr); }
};

bool is_operator(int32_t opcode) { return opcode >= NL_OP_PLUS; }

// The expression constraints of the presolved model and their sizes.
struct ExprScan {
    EnvArray<int32_t> items;  // list positions of the type-6 items
    int32_t count = 0;
    int32_t max_len = 1;
    int64_t products = 0;  // MULTIPLY and DIVIDE nodes
    int32_t private_ids = 0;
};

// An operator node without a valid id (an expression that did not pass
// through the nonlinear presolve) takes a private id from n on: it is a
// sub-expression of its own, with unknown bounds.  The ids are written into
// the presolved model's expressions, which the step frees.
int scan_exprs(const NLFuncConstrList *list, int32_t n, ExprScan *scan, WorkCounter *work) {
    for (int32_t i = 0; i < list->len; i++) {
        const NLFuncConstr *f = list->items[i];
        work_counter_charge(work, 5);
        if (!nlfunc_is_nl(f)) continue;
        int32_t len = 0, *op = nullptr, *parent = nullptr;
        double *data = nullptr;
        nl_expr_get_arrays(nlfunc_expr(f), &len, &op, &data, &parent);
        for (int32_t k = 0; k < len; k++) {
            if (!is_operator(op[k])) continue;
            const double id = data[k];
            if (!(id >= 0.0 && id < n && id == std::floor(id))) {
                if (int64_t(n) + scan->private_ids >= INDEX_LIMIT) return ERR_OUT_OF_MEMORY;
                data[k] = double(int64_t(n) + scan->private_ids++);
            }
            if (op[k] == NL_OP_MULTIPLY || op[k] == NL_OP_DIVIDE) scan->products++;
        }
        work_counter_charge(work, len);
        scan->max_len = std::max(scan->max_len, len);
        scan->items[scan->count++] = i;
    }
    return 0;
}

int32_t node_id(const double *data, int32_t k) { return static_cast<int32_t>(data[k]); }

// How often each node id occurs as an operator node over all expression
// constraints of the list (n entries, ids below n).
int count_ids(Env *env, const NLFuncConstrList *list, int32_t n, EnvArray<int32_t> *counts,
              WorkCounter *work) {
    KSM_TRY(counts->reserve(env, n + 1));
    for (int32_t h = 0; h <= n; h++) (*counts)[h] = 0;
    for (int32_t i = 0; list != nullptr && i < list->len; i++) {
        const NLFuncConstr *f = list->items[i];
        if (!nlfunc_is_nl(f)) continue;
        int32_t len = 0, *op = nullptr, *parent = nullptr;
        double *data = nullptr;
        nl_expr_get_arrays(nlfunc_expr(f), &len, &op, &data, &parent);
        for (int32_t k = 0; k < len; k++) {
            if (!is_operator(op[k])) continue;
            const int32_t h = node_id(data, k);
            if (h >= 0 && h < n) (*counts)[h]++;
        }
        work_counter_charge(work, len);
    }
    return 0;
}

// An inequality y <= f or y >= f whose whole expression f is a node that
// occurs elsewhere too (in another expression, or as the root of another
// constraint): its resultant does not carry the node's value, so the node
// gets a column of its own, stated with '=', and the constraint becomes the
// row y - f <sense> 0 on that column.
bool root_detached(const NLFuncConstr *f, const EnvArray<int32_t> &counts, int32_t n) {
    if (nlfunc_sense(f) == '=') return false;
    int32_t len = 0, *op = nullptr, *parent = nullptr;
    double *data = nullptr;
    nl_expr_get_arrays(nlfunc_expr(f), &len, &op, &data, &parent);
    if (len < 1 || !is_operator(op[0])) return false;
    const int32_t h = node_id(data, 0);
    return h >= 0 && h < n && counts[h] > 1;
}

// The senses of one expression constraint's nodes.
int expr_senses(Model *pre, const NLFuncConstr *f, char sense, const double *node_lb,
                const double *node_ub, char *senses, EnvArray<double> *pos_lb,
                EnvArray<double> *pos_ub, EnvArray<int32_t> *mono, WorkCounter *work) {
    Env *env = pre->env;
    const NLExpr *expr = nlfunc_expr(f);
    int32_t len = 0, *op = nullptr, *parent = nullptr;
    double *data = nullptr;
    nl_expr_get_arrays(expr, &len, &op, &data, &parent);
    if (len < 1 || !is_operator(op[0])) return 0;
    senses[node_id(data, 0)] = sense;
    if (sense == '=') {
        for (int32_t k = 0; k < len; k++)
            if (is_operator(op[k])) senses[node_id(data, k)] = '=';
        return 0;
    }
    KSM_TRY(pos_lb->reserve(env, len));
    KSM_TRY(pos_ub->reserve(env, len));
    KSM_TRY(mono->reserve(env, len));
    for (int32_t k = 0; k < len; k++) {
        (*pos_lb)[k] = is_operator(op[k]) ? node_lb[node_id(data, k)] : -1e30;
        (*pos_ub)[k] = is_operator(op[k]) ? node_ub[node_id(data, k)] : 1e30;
    }
    const NLChildBounds bounds{pre->data->lin.lb, pre->data->lin.ub, pos_lb->data(),
                               pos_ub->data()};
    for (int32_t k = 0; k < len; k++)
        (*mono)[k] = is_operator(op[k]) ? nl_node_monotonicity(env, expr, k, &bounds, work) : 0;
    for (int32_t j = 1; j < len; j++) {
        if (!is_operator(op[j])) continue;
        const int32_t p = parent[j];
        const char s = senses[node_id(data, p)];
        char &c = senses[node_id(data, j)];
        if (s == '=' || c == '=') {
            c = '=';
        } else if ((*mono)[p] == 1) {
            c = c != 0 || s == 0 ? '=' : s;
        } else if ((*mono)[p] == -1) {
            c = c != 0 ? '=' : (s == '<' ? '>' : '<');
        } else {
            c = '=';
        }
        work_counter_charge(work, 1);
    }
    return 0;
}

// The walk of one expression constraint: every operator node rewritten
// (or read from the map when its sub-expression was rewritten before),
// children before their parent.
struct Walk {
    EnvArray<int32_t> slot_col;  // by node position
    EnvArray<double> slot_coef;
    EnvArray<int32_t> stack_node;   // pending children
    EnvArray<int32_t> child_count;  // by node position
    EnvArray<DisaggChild> children;
};

int walk_expr(DisaggState *s, Walk *w, const NLFuncConstr *f, bool detached) {
    Env *env = s->model->env;
    int32_t len = 0, *op = nullptr, *parent = nullptr;
    double *data = nullptr;
    nl_expr_get_arrays(nlfunc_expr(f), &len, &op, &data, &parent);
    const int32_t b = nlfunc_resvar(f);
    if (len < 1) return 0;
    if (!is_operator(op[0])) {
        // A leaf as the whole expression: the resultant equals it.
        if (op[0] == NL_OP_VARIABLE) {
            const int32_t cols[2] = {static_cast<int32_t>(data[0]), b};
            const double vals[2] = {1.0, -1.0};
            const int64_t beg = 0;
            const char sense = '=';
            const double rhs = 0.0;
            if (cols[0] == b) return 0;
            return model_add_constrs(s->model, 1, 2, &beg, cols, vals, &sense, nullptr, &rhs,
                                     nullptr);
        }
        const double one = 1.0, rhs = data[0];
        const int64_t beg = 0;
        const char sense = '=';
        return model_add_constrs(s->model, 1, 1, &beg, &b, &one, &sense, nullptr, &rhs, nullptr);
    }
    int32_t top = 0, filled = 0;
    for (int32_t k = 0; k < len; k++) w->child_count[k] = 0;
    for (int32_t i = len - 1; i >= 0; i--) {
        work_counter_charge(s->work, 2);
        if (is_operator(op[i])) {
            const int32_t h = node_id(data, i);
            const int32_t k = w->child_count[i];
            if (k > top) return ERR_INVALID_ARGUMENT;
            for (int32_t c = 0; c < k; c++) {
                const int32_t j = w->stack_node[top - 1 - c];
                DisaggChild &child = w->children[c];
                if (op[j] == NL_OP_CONSTANT) {
                    child = DisaggChild{DISAGG_CHILD_CONSTANT, -1, data[j], -1};
                } else if (op[j] == NL_OP_VARIABLE) {
                    child =
                        DisaggChild{DISAGG_CHILD_VARIABLE, static_cast<int32_t>(data[j]), 1.0, -1};
                } else {
                    child = DisaggChild{DISAGG_CHILD_OPERATOR, w->slot_col[j], w->slot_coef[j],
                                        node_id(data, j)};
                }
            }
            top -= k;
            // A detached root is rewritten as any other node.
            const bool root = i == 0 && !detached;
            if (root || s->node_col[h] < 0) {
                const DisaggNode node{op[i], h, root ? 1 : 0, b, k, w->children.data()};
                KSM_TRY(nl_disagg_node(s, &node, &w->slot_col[i], &w->slot_coef[i]));
            } else {
                w->slot_col[i] = s->node_col[h];
                w->slot_coef[i] = 1.0;
            }
            work_counter_charge(s->work, 3);
            filled++;
            // The root's value k c is tied to the resultant by k c - b = 0;
            // a slot on the resultant itself with k other than 1 (a second
            // constraint on the same resultant, reading a shared node back
            // as b) states (k - 1) b = 0.
            if (root && (w->slot_col[i] != b || w->slot_coef[i] != 1.0)) {
                const bool same = w->slot_col[i] == b;
                const int32_t cols[2] = {w->slot_col[i], b};
                const double vals[2] = {same ? w->slot_coef[i] - 1.0 : w->slot_coef[i], -1.0};
                const int64_t beg = 0;
                const char sense = '=';
                const double rhs = 0.0;
                KSM_TRY(model_add_constrs(s->model, 1, same ? 1 : 2, &beg, cols, vals, &sense,
                                          nullptr, &rhs, nullptr));
                w->slot_col[i] = b;
                w->slot_coef[i] = 1.0;
            }
            if (i == 0 && detached) {
                // y - k c <sense> 0.
                const bool same = w->slot_col[i] == b;
                const int32_t cols[2] = {b, w->slot_col[i]};
                const double vals[2] = {same ? 1.0 - w->slot_coef[i] : 1.0, -w->slot_coef[i]};
                const int64_t beg = 0;
                const char sense = nlfunc_sense(f);
                const double rhs = 0.0;
                KSM_TRY(model_add_constrs(s->model, 1, same ? 1 : 2, &beg, cols, vals, &sense,
                                          nullptr, &rhs, nullptr));
                w->slot_col[i] = b;
                w->slot_coef[i] = 1.0;
            }
        }
        if (i > 0) {
            w->stack_node[top++] = i;
            w->child_count[parent[i]]++;
        }
        if (filled % 1000 == 0) KSM_TRY(check_limits(env, s->work));
    }
    return 0;
}

// Frees the type-6 items, propagates the bounds of the others and compacts
// the list.
void compact_list(Model *pre, WorkCounter *work) {
    Env *env = pre->env;
    ModelData *d = pre->data;
    NLFuncConstrList *list = d->nl.nlfunc;
    int32_t kept = 0;
    for (int32_t i = 0; i < list->len; i++) {
        NLFuncConstr *f = list->items[i];
        if (nlfunc_is_nl(f)) {
            nlfunc_free(env, &list->items[i]);
            continue;
        }
        const int32_t y = nlfunc_resvar(f), x = nlfunc_argvar(f);
        int infeasible = 0;
        nlfunc_propagate(env, f, d->lin.vtype, &d->lin.lb[y], &d->lin.ub[y], &d->lin.lb[x],
                         &d->lin.ub[x], &infeasible, work);
        work_counter_charge(work, 6);
        list->items[kept++] = f;
    }
    for (int32_t i = kept; i < list->len; i++) list->items[i] = nullptr;
    list->len = kept;
    d->num_nlfunc = kept;
}

}  // namespace

int nl_disagg_senses(Model *pre, int32_t n, const double *node_lb, const double *node_ub,
                     char *senses, WorkCounter *work) {
    const NLFuncConstrList *list = pre->data->nl.nlfunc;
    EnvArray<double> pos_lb, pos_ub;
    EnvArray<int32_t> mono, counts;
    KSM_TRY(count_ids(pre->env, list, n, &counts, work));
    for (int32_t i = 0; list != nullptr && i < list->len; i++) {
        const NLFuncConstr *f = list->items[i];
        if (!nlfunc_is_nl(f)) continue;
        // A detached root states its node with '='.
        const char sense = root_detached(f, counts, n) ? '=' : nlfunc_sense(f);
        KSM_TRY(expr_senses(pre, f, sense, node_lb, node_ub, senses, &pos_lb, &pos_ub, &mono,
                            work));
    }
    return 0;
}

int nl_disaggregate_model(Model *model, int32_t n, const double *node_lb, const double *node_ub,
                          int32_t *count, int32_t **map, WorkCounter *work) {
    *count = 0;
    *map = nullptr;
    Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || pre->data->num_nlfunc == 0 || pre->data->nl.nlfunc == nullptr) return 0;
    Env *env = pre->env;
    if (use_local_nl_solve(pre) && env->pv.KEST_PAR_NLBARDISAGG != 1) return 0;
    SavedRunSettings saved{env, run_settings_keep()};
    RunSettings immediate = run_settings_keep();
    immediate.lp.update_mode = 1;
    run_settings_apply(env, &immediate, &saved.previous);

    ModelData *d = pre->data;
    NLFuncConstrList *list = d->nl.nlfunc;
    if (n < 0 || node_lb == nullptr || node_ub == nullptr) n = 0;
    ExprScan scan;
    KSM_TRY(scan.items.reserve(env, list->len + 1));
    KSM_TRY(scan_exprs(list, n, &scan, work));
    if (scan.count == 0) return 0;
    // The bounds of every id, the private ones unknown.
    const int32_t given = n;
    EnvArray<double> all_lb, all_ub;
    if (scan.private_ids > 0) {
        n += scan.private_ids;
        KSM_TRY(all_lb.reserve(env, n));
        KSM_TRY(all_ub.reserve(env, n));
        for (int32_t h = 0; h < n; h++) {
            all_lb[h] = h < given ? node_lb[h] : -1e30;
            all_ub[h] = h < given ? node_ub[h] : 1e30;
        }
        node_lb = all_lb.data();
        node_ub = all_ub.data();
    }

    EnvArray<int32_t> node_col;
    EnvArray<char> senses;
    // The map outlives the step in the model's reduction log.
    KSM_TRY(node_col.reserve(model->env, n + 1));
    KSM_TRY(senses.reserve_zeroed(env, n + 1));
    for (int32_t h = 0; h < n; h++) node_col[h] = -1;
    work_counter_charge(work, n);
    EnvArray<int32_t> counts;
    EnvArray<uint8_t> detached;
    KSM_TRY(count_ids(env, list, n, &counts, work));
    KSM_TRY(detached.reserve(env, scan.count + 1));
    for (int32_t e = 0; e < scan.count; e++) {
        const NLFuncConstr *f = list->items[scan.items[e]];
        int32_t len = 0, *op = nullptr, *parent = nullptr;
        double *data = nullptr;
        nl_expr_get_arrays(nlfunc_expr(f), &len, &op, &data, &parent);
        detached[e] = root_detached(f, counts, n) ? 1 : 0;
        if (len > 0 && is_operator(op[0]) && !detached[e])
            node_col[node_id(data, 0)] = nlfunc_resvar(f);
        work_counter_charge(work, 5);
    }
    KSM_TRY(nl_disagg_senses(pre, n, node_lb, node_ub, senses.data(), work));

    ProductTable *products = nullptr;
    KSM_TRY(
        product_table_create(env, &products, std::max<int64_t>(128, 10 * int64_t(d->num_nlfunc))));
    int rc = 0;
    Walk walk;
    DisaggState s{};
    const int64_t acc_size = int64_t(d->num_vars) + n + 2 * scan.products;
    s.model = pre;
    s.num_vars = d->num_vars;
    s.num_ids = n;
    s.node_lb = node_lb;
    s.node_ub = node_ub;
    s.node_col = node_col.data();
    s.senses = senses.data();
    s.products = products;
    s.work = work;
    if (acc_size >= INDEX_LIMIT) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSM_TRY_GOTO(env_array_resize(env, s.acc, std::max<int64_t>(acc_size, 1)));
    s.acc_size = std::max<int64_t>(acc_size, 1);
    for (int64_t j = 0; j < s.acc_size; j++) s.acc[j] = ACC_EMPTY;
    work_counter_charge(work, double(s.acc_size));
    KSM_TRY_GOTO(env_array_resize(env, s.scratch_cols, scan.max_len + 2));
    KSM_TRY_GOTO(env_array_resize(env, s.scratch_vals, scan.max_len + 2));
    KSM_TRY_GOTO(walk.slot_col.reserve(env, scan.max_len));
    KSM_TRY_GOTO(walk.slot_coef.reserve(env, scan.max_len));
    KSM_TRY_GOTO(walk.stack_node.reserve(env, scan.max_len));
    KSM_TRY_GOTO(walk.child_count.reserve(env, scan.max_len));
    KSM_TRY_GOTO(walk.children.reserve(env, scan.max_len));

    for (int32_t e = 0; e < scan.count; e++)
        KSM_TRY_GOTO(walk_expr(&s, &walk, list->items[scan.items[e]], detached[e] != 0));
    log_printf(env, "Added %i variables to disaggregate expressions\n", s.added);
    KSM_TRY_GOTO(product_table_emit(pre, products, s.num_vars + s.added, work));
    KSM_TRY_GOTO(model_update_apply(pre));
    compact_list(pre, work);
    if (pre->data->matrix.row_beg != nullptr) {
        free_row_matrix(pre);
        KSM_TRY_GOTO(build_row_matrix(pre));
    }
    // The ids of the pre-disaggregation copy's expressions are the given
    // ones.
    *count = given;
    *map = node_col.release();
cleanup:
    env_free(env, s.acc);
    env_free(env, s.scratch_cols);
    env_free(env, s.scratch_vals);
    product_table_free(env, &products);
    return rc;
}
