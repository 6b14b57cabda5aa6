// Writing the expression graph back: every constraint reference of a node
// becomes one function constraint (an expression unfolded from the node's
// subgraph, or a univariate constraint again for a node made from one),
// subexpressions that another constraint defines by an '=' reference are
// written as that constraint's column, the pending links become rows, and
// the node bounds stay with the model for the reformulation that follows.
#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/load/presolve_nlfuncs.h"
#include "presolve/nlgraph/nl_graph.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// The work record that unfolds one node into expression arrays.
struct NLExprBuffer {
    int32_t capacity = 0;
    int32_t *opcodes = nullptr;
    double *data = nullptr;
    int32_t *parent_index = nullptr;
    // Entries waiting to be written: a reference (or -1 for a constant),
    // its value and the position of its parent.
    int32_t *stack_ref = nullptr;
    double *stack_value = nullptr;
    int32_t *stack_parent = nullptr;
};

void nl_expr_buffer_free(Env *env, NLExprBuffer *b) {
    void *arrays[] = {b->opcodes, b->data, b->parent_index, b->stack_ref, b->stack_value,
                      b->stack_parent};
    for (void *a : arrays) env_free(env, a);
    *b = NLExprBuffer{};
}

int nl_expr_buffer_reserve(Env *env, NLExprBuffer *b, int64_t n) {
    if (b->capacity > n + 1) return 0;
    if (n > 1999999998) return ERR_OUT_OF_MEMORY;
    int64_t cap = b->capacity + b->capacity / 2;
    if (cap < n + 1) cap = n + 1;
    if (cap > 2000000000) cap = 2000000000;
    KSM_TRY(env_array_resize(env, b->opcodes, cap));
    KSM_TRY(env_array_resize(env, b->data, cap));
    KSM_TRY(env_array_resize(env, b->parent_index, cap));
    KSM_TRY(env_array_resize(env, b->stack_ref, cap));
    KSM_TRY(env_array_resize(env, b->stack_value, cap));
    KSM_TRY(env_array_resize(env, b->stack_parent, cap));
    b->capacity = static_cast<int32_t>(cap);
    return 0;
}

// Unfolds the node into prefix-order arrays: each entry is written when it
// leaves the stack, its children pushed last-first so that the first child
// comes next.
int node_to_expr(Env *env, const NLGraph *g, int32_t start, const int32_t *order_pos,
                 NLExprBuffer *b, int32_t *out_count, WorkCounter *work) {
    int32_t top = 0, written = 0;
    auto push = [&](int32_t ref, double value, int32_t parent) -> int {
        KSM_TRY(nl_expr_buffer_reserve(env, b, top + 1));
        b->stack_ref[top] = ref;
        b->stack_value[top] = value;
        b->stack_parent[top] = parent;
        top++;
        return 0;
    };
    KSM_TRY(push(start, 0.0, -1));
    while (top > 0) {
        top--;
        const int32_t ref = b->stack_ref[top];
        const double value = b->stack_value[top];
        const int32_t parent = b->stack_parent[top];
        KSM_TRY(nl_expr_buffer_reserve(env, b, written + 1));
        const int32_t at = written++;
        b->parent_index[at] = parent;
        work_counter_charge(work, 2);
        if (ref == -1) {
            b->opcodes[at] = NL_OP_CONSTANT;
            b->data[at] = value;
            continue;
        }
        if (nlg_is_column_ref(ref)) {
            b->opcodes[at] = NL_OP_VARIABLE;
            b->data[at] = nlg_ref_column(ref);
            continue;
        }
        const NLGraphNode *n = g->nodes[ref];
        if (n->dead == NLG_FIXED) {
            b->opcodes[at] = NL_OP_CONSTANT;
            b->data[at] = n->value;
            continue;
        }
        if (ref != start && n->ref_count > 0 && n->ref_senses[0] == '=') {
            b->opcodes[at] = NL_OP_VARIABLE;
            b->data[at] = n->ref_columns[0];
            continue;
        }
        b->opcodes[at] = nlg_op_to_nl_op(n->op, n->value);
        b->data[at] = order_pos[ref];
        const bool one = n->child_count == 1;
        const bool const_first =
            one && (n->op == NLG_OP_PLUS || n->op == NLG_OP_MULTIPLY || n->op == NLG_OP_EXPA);
        const bool const_last = one && (n->op == NLG_OP_POW || n->op == NLG_OP_SIGNPOW);
        if (const_last) KSM_TRY(push(-1, n->value, at));
        for (int32_t k = n->child_count - 1; k >= 0; k--) KSM_TRY(push(n->children[k], 0.0, at));
        if (const_first) KSM_TRY(push(-1, n->value, at));
    }
    *out_count = written;
    return 0;
}

int write_roots(Env *env, PresolveModel *pm, NLGraph *g, const int32_t *order_pos,
                NLFuncConstrList *list, NLExprBuffer *b, WorkCounter *work) {
    for (int32_t r = 0; r < g->root_count; r++) {
        const NLGraphNode *n = g->nodes[g->roots[r]];
        if (n->from_function && n->child_count == 1 && nlg_is_column_ref(n->children[0])) {
            const int32_t type = nlg_op_to_functype(n->op);
            for (int32_t k = 0; k < n->ref_count; k++) {
                NLFuncArgs args{};
                args.a = n->value;
                KSM_TRY(nlfunc_list_append(env, list, pm->num_cols, nullptr, type, n->ref_senses[k],
                                           n->ref_columns[k], nlg_ref_column(n->children[0]),
                                           &args));
            }
            continue;
        }
        int32_t count = 0;
        KSM_TRY(node_to_expr(env, g, n->id, order_pos, b, &count, work));
        for (int32_t k = 0; k < n->ref_count; k++) {
            NLFuncArgs args{};
            args.n = count;
            args.opcode = b->opcodes;
            args.data = b->data;
            args.parent = b->parent_index;
            KSM_TRY(nlfunc_list_append(env, list, pm->num_cols, nullptr, GENCONSTR_NL,
                                       n->ref_senses[k], n->ref_columns[k], -1, &args));
            pm->nl.has_expr_func = 1;
        }
    }
    return 0;
}

}  // namespace

int nl_graph_flush_links(Env *env, PresolveModel *pm, WorkCounter *work) {
    NLGraph *g = pm->nl.graph;
    if (g == nullptr || g->link_count == 0) return 0;
    const int32_t first_row = pm->num_rows;
    KSM_TRY(presolve_reserve_rows(env, pm, g->link_count));
    for (int32_t k = 0; k < g->link_count; k++) {
        const int32_t row = first_row + k;
        const char s = g->link_sense[k];
        // The working model holds no '>' rows: first - second >= 0 is
        // kept as second - first <= 0.
        const double sign = s == '>' ? -1.0 : 1.0;
        KSM_TRY(presolve_insert_nonzero(env, pm, row, g->link_first[k], sign, nullptr));
        KSM_TRY(presolve_insert_nonzero(env, pm, row, g->link_second[k], -sign, nullptr));
        presolve_mark_col(pm->worklist, g->link_first[k]);
        presolve_mark_col(pm->worklist, g->link_second[k]);
        pm->row_sense[row] = s == '=' ? '=' : '<';
        pm->row_rhs[row] = 0.0;
        work_counter_charge(work, 3);
    }
    for (int32_t k = 0; k < g->link_count; k++) {
        const int32_t row = first_row + k;
        presolve_compute_row_activity(pm, env, 1, &row);
        work_counter_charge(work, 1);
    }
    g->link_count = 0;
    return 0;
}

int nl_graph_to_funcs(Env *env, PresolveModel *pm, WorkCounter *work) {
    NLGraph *&g = pm->nl.graph;
    if (g == nullptr) return 0;
    int rc = 0;
    NLExprBuffer buffer;
    NLFuncConstrList *list = nullptr;
    int32_t *order_pos = nullptr;
    double *lb = nullptr, *ub = nullptr;
    int32_t count = 0;
    if (g->node_count > 2000000000) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSM_TRY_GOTO(nl_prewrite_passes(env, pm, work));
    KSM_TRY_GOTO(nl_expr_buffer_reserve(env, &buffer, g->node_count > 1024 ? g->node_count : 1024));
    count = g->order_count;
    order_pos = env_calloc_n<int32_t>(env, g->node_count > 0 ? g->node_count : 1);
    lb = env_calloc_n<double>(env, count > 0 ? count : 1);
    ub = env_calloc_n<double>(env, count > 0 ? count : 1);
    if (order_pos == nullptr || lb == nullptr || ub == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSM_TRY_GOTO(nl_graph_flush_links(env, pm, work));
    KSM_TRY_GOTO(nlfunc_list_create(env, &list, g->root_count > 0 ? g->root_count : 1));
    for (int32_t i = 0; i < g->node_count; i++) order_pos[i] = -1;
    for (int32_t i = 0; i < count; i++) {
        const NLGraphNode *n = g->nodes[g->order[i]];
        order_pos[n->id] = i;
        lb[i] = n->lb;
        ub[i] = n->ub;
    }
    sort_int_asc(g->root_count, g->roots);
    for (int32_t r = 0; r < g->root_count; r++) g->nodes[g->roots[r]]->root_pos = r;
    KSM_TRY_GOTO(write_roots(env, pm, g, order_pos, list, &buffer, work));
    KSM_TRY_GOTO(presolve_add_nlfuncs(env, list, pm));
    env_free(env, pm->nl.reform_a);
    env_free(env, pm->nl.reform_b);
    pm->nl.reform_a = lb;
    pm->nl.reform_b = ub;
    pm->nl.reform_count = count;
    lb = ub = nullptr;
cleanup:
    nl_expr_buffer_free(env, &buffer);
    nlfunc_list_free(env, &list);
    env_free(env, order_pos);
    env_free(env, lb);
    env_free(env, ub);
    nl_graph_free(env, &g);
    return rc;
}
