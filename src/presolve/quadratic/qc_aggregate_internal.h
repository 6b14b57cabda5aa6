// What the aggregation of equality quadratic constraints (qc_aggregate.cpp:
// the entry, the candidates and the choice of the column) shares with its
// substitution and rebuild (qc_aggregate_subst.cpp), and the conversion of
// the objective's quadratic part to and from a QuadExpr, which the product
// substitution (qc_product_subst.cpp) uses as well.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"
#include "runtime/errors.h"

struct Env;
struct HashTable;
struct PresolveModel;
struct QuadExpr;
struct WorkCounter;

// The objective's quadratic part as an expression: (i, i, Q_ii) for every
// non-zero diagonal entry and (i, j, v) for every stored off-diagonal
// entry, so that a pair holds 2 Q_ij and the objective's part is 1/2 of
// the expression.  *out is created here; 0 or 10001 (*out freed).
int presolve_qobj_to_quad_expr(Env *env, PresolveModel *pm, QuadExpr **out, WorkCounter *work);
// The objective's Q arrays rebuilt from such an expression (terms of
// magnitude 1e-13 or less dropped), COLFLAG_QOBJ set afresh; an expression
// without product terms changes nothing.  0 or 10001.
int presolve_qobj_from_quad_expr(Env *env, PresolveModel *pm, const QuadExpr *e,
                                 WorkCounter *work);

// The term buffers a new quadratic constraint is assembled in before it is
// appended: linear (lin_col, lin_val) and product (col1, col2, quad_val).
struct QcTermBuffers {
    EnvArray<int32_t> lin_col, col1, col2;
    EnvArray<double> lin_val, quad_val;
};
// Room for n_lin linear and n_quad product terms (at least one each);
// 0 or 10001.
inline int qc_term_buffers_grow(Env *env, QcTermBuffers *b, int64_t n_lin, int64_t n_quad) {
    n_lin = n_lin > 1 ? n_lin : 1;
    n_quad = n_quad > 1 ? n_quad : 1;
    KSM_TRY(b->lin_col.grow(env, n_lin));
    KSM_TRY(b->lin_val.grow(env, n_lin));
    KSM_TRY(b->col1.grow(env, n_quad));
    KSM_TRY(b->col2.grow(env, n_quad));
    return b->quad_val.grow(env, n_quad);
}

// One pending new quadratic constraint: the expression reads
// sum terms (sense) -constant, with sense '=' for equality 1, else '<'.
struct NewQConstrNode {
    QuadExpr *expr;  // owned by the node
    int32_t equality;
    NewQConstrNode *next;
};
struct NewQConstrList {
    NewQConstrNode *head;
    NewQConstrNode *tail;
};

// Appends a node that takes over expr; 0, 1 for a null list, 10001 (expr
// then still the caller's).
int new_qconstr_list_append(Env *env, NewQConstrList *list, QuadExpr *expr, int32_t equality);
// Frees the node and its expression; the caller's pointer is left as it is.
void new_qconstr_node_free(Env *env, NewQConstrNode **node);

// The distinct quadratic constraints whose linear part holds one candidate
// column (mode 3): indices[0 .. length - 1], slot `capacity` the probe.
struct ColQConstrList {
    HashTable *table;
    int32_t *indices;
    int32_t length;
    int32_t capacity;
};

// The private state of one aggregation call.
struct QcAggState {
    Env *env;
    PresolveModel *pm;
    WorkCounter *work;
    int32_t mode;
    EnvArray<char> candidate;
    EnvArray<int32_t> qc_lin_count;
    EnvArray<double> diag_work;
    EnvArray<int32_t> convex, concave;
    EnvArray<NewQConstrList> lists;  // per constraint when max rows >= 1; empty otherwise
    EnvArray<char> touched;          // mode 3
    EnvArray<ColQConstrList *> col_lists;  // mode 3
    QuadExpr *objective;  // created on first use
    int64_t pending;
    int32_t compact;
    int32_t loop_count;  // constraints of the main loop (before any compaction)
};

// Applies x = E for the linear term at position `position` of equality
// constraint k (record, objective, rows, other constraints in mode 3, and
// what becomes of k from the settled sides of x).  0 or 10001.
int qc_agg_substitute(QcAggState *s, int32_t k, int32_t position, bool lower_settled,
                      bool upper_settled);
// The end of a call: objective write-back, compaction, the new
// constraints appended, column marks refreshed.  0, 10001 or 10025.
int qc_agg_finish(QcAggState *s);
// Frees the pending lists and the column lists with their tables.
void qc_agg_state_release(QcAggState *s);
