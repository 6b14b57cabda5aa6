// The expression evaluator of the local nonlinear solve: values, gradients,
// Jacobian and Hessian patterns, and the Hessian of the Lagrangian of the
// expression (type 6) function constraints y = f(x) of a list.
//
// Derivatives come from automatic differentiation over the prefix arrays
// of each expression: a forward and a reverse sweep give the gradient, and
// the same sweeps on (value, tangent) and (adjoint, second-order adjoint)
// pairs give a Hessian-vector product.  The Hessian of one expression is
// recovered from a few such products by colouring the graph of its
// sparsity pattern; the products of all expressions are cut into chunks
// that worker threads take in turn.  Every entry is the result of one
// fixed product whatever thread computes it, so the values are identical
// for every thread count, and the work charged is a fixed count per
// evaluation.  All scratch is allocated by nl_eval_build: an evaluation
// allocates nothing.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct Mutex;
struct NLFuncConstr;
struct NLEvaluator;
struct PoolTask;
struct WorkCounter;

// One Hessian worker.  Slot 0 runs on the calling thread with the
// evaluator's own node scratch; the others own theirs.
struct NLEvalSlot {
    Model *model;
    NLEvaluator *evaluator;
    PoolTask *task;
    NLFuncConstr *const *list;
    const double *x;
    const double *lambda;
    WorkCounter *work;     // the caller's counter (read for the limit checks)
    double *values;        // output: one Hessian value per entry
    int32_t *child_counts; // one per node, zero between uses
    double *pairs;         // 4 per node: two stacks of (value, tangent) pairs
    double *seed;          // one per column, zero between uses
    double *product;       // one per column
    int64_t entries_done;
    int32_t error;
};

struct NLEvaluator {
    int32_t num_exprs;       // expression (type 6) items of the list
    int32_t num_cols;
    int32_t max_nodes;       // nodes of the longest expression
    int32_t *expr_position;  // list position of each expression
    int32_t *position_expr;  // expression number per list position, -1 for other types
    int32_t *col_mark;       // one per column, zero between uses
    int32_t *col_list;       // one per column, scratch
    int32_t *child_counts;   // one per node, zero between uses
    double *pairs;           // 4 per node
    int64_t jac_nnz;         // sum over expressions of (distinct variables + 1)
    int64_t hess_nnz;        // Hessian entries of all expressions; -1 before the Hessian stage
    // Entries of expression e are entry_start[e] .. entry_start[e + 1] - 1,
    // each colour of an expression one consecutive run.
    int64_t *entry_start;
    int32_t *entry_seed;     // the column whose unit vector is in the entry's product
    int32_t *entry_row;      // the row of that product holding the entry's value
    int32_t *entry_color;    // the product of the entry within its expression
    int32_t *expr_colors;    // number of products of each expression
    double work_per_eval;
    int32_t num_slots;
    NLEvalSlot *slots;
    int32_t num_chunks;
    int32_t next_chunk;      // guarded by mutex
    Mutex *mutex;
    int32_t *chunk_expr;     // num_chunks + 1: expression at which each chunk starts
    int64_t *chunk_entry;    // num_chunks + 1: entry at which each chunk starts
};

// Builds the evaluator of the nlist items of list over ncols columns; with
// hessian_stage 0 only the maps, the scratch and the Jacobian count.  0,
// 10001 when memory runs out, 10025 past 2,000,000,000 chunks; on failure
// nothing is left allocated and *out is null.
int nl_eval_build(Env *env, int32_t ncols, int32_t nlist, NLFuncConstr *const *list,
                  int hessian_stage, NLEvaluator **out);
void nl_eval_free(Env *env, NLEvaluator **evaluator);

int32_t nl_eval_num_exprs(const NLEvaluator *ev);
int64_t nl_eval_jac_nnz(const NLEvaluator *ev);
int64_t nl_eval_hess_nnz(const NLEvaluator *ev);

// The Jacobian row of y = f(x) (the item c, given row number `row`): the
// distinct variables of f in order of first appearance in prefix order,
// then the resultant column.  Returns the number written.
int32_t nl_eval_jac_pattern(NLEvaluator *ev, const NLFuncConstr *c, int32_t row, int32_t *rows,
                            int32_t *cols);
// The gradient of f(x) - y in the order of nl_eval_jac_pattern (the last
// value -1); returns the count.  Uses the evaluator's scratch: one call at
// a time, never during nl_eval_hessian.
int32_t nl_eval_gradient(NLEvaluator *ev, const NLFuncConstr *c, const double *x, double *values,
                         WorkCounter *work);
// The Hessian entries of the item at list position `position` with row =
// the larger and column = the smaller column; with null rows or cols only
// the count is stored.  Returns the count (0 for an item of another type).
int64_t nl_eval_hess_pattern(const NLEvaluator *ev, int32_t position, int64_t *count,
                             int32_t *rows, int32_t *cols, WorkCounter *work);
// Writes the sum over expressions of lambda[position] times the Hessian of
// f into values, in the order of nl_eval_hess_pattern over the expression
// items in list order.  Returns the number of entries evaluated, 0 when
// the model's status is no longer KSM_LOADED afterwards (a limit reached,
// or KSM_MEM_LIMIT when a worker could not be started).
int64_t nl_eval_hessian(Model *model, NLEvaluator *ev, NLFuncConstr *const *list,
                        const double *x, const double *lambda, double *values,
                        WorkCounter *work);

// The sweeps on one expression's arrays.  The gradient adds each
// variable's partial derivative to grad at its entry, which the first
// visit of a column creates (in prefix order) through col_mark (zero on
// entry and return) and col_list (the columns of the entries); *entries
// receives their number.  child_counts (zero on entry and return) and
// pairs (4 per node) are scratch.  Returns the value of the expression.
double nl_expr_gradient(int32_t n, const int32_t *opcode, const double *data,
                        const int32_t *parent, const double *x, int32_t *col_mark,
                        int32_t *col_list, double *grad, int32_t *entries,
                        int32_t *child_counts, double *pairs, WorkCounter *work);
// Adds lambda times the Hessian of the expression times the seed vector
// (one entry per column) to product at the expression's columns, after
// setting those entries to zero.
void nl_expr_hessvec(int32_t n, const int32_t *opcode, const double *data, const int32_t *parent,
                     const double *x, const double *seed, double lambda, double *product,
                     int32_t *child_counts, double *pairs);
