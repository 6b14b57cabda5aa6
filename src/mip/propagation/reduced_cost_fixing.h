// Bound tightening from the reduced costs of a node's LP relaxation
// against the incumbent: reduced-cost fixing at fractional nodes, the
// stronger reduced costs of single-row dual ratio tests, and the
// conditional objective bounds the root LP leaves for the whole search.
//
// Conventions of the routines here.  The LP data of a node holds the
// relaxation's reduced costs and row duals as the public interface gives
// them (RC, Pi).  The routines read every LP row in '<' form (a '>' row
// negated) and its dual y as the multiplier of that form: minimizing,
// the reduced costs are d = c + A'^T y, and the objective of every point x
// of the node satisfies
//     c x = I + sum_j d_j (x_j - bound_j) + sum_r y_r s_r
// with s_r >= 0 the slack of a '<' row and y_r >= 0 at an optimal basis.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct BoundChangeList;
struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct NodeRelaxation;
struct SingletonRowTable;
struct WorkCounter;

// The number of LP rows the routines read at the node: the model's rows
// and the active cuts, at most the rows the node's duals cover.
int32_t reduced_cost_lp_rows(const MipNode *node);

// Row r of the node LP in '<' (or '=') form: its entries, the multiplier
// sign that turns the stored coefficients into that form (*sign, 1 or -1),
// the right-hand side and sense of the form, and the row's dual as the
// multiplier of the form (from the LP data's duals of the minimization).
// A row that does not exist has length 0.
void reduced_cost_lp_row(MipSearch *search, const MipNode *node, int32_t r, int32_t *length,
                         const int32_t **ind, const double **val, double *sign, double *rhs,
                         char *sense, double *dual);

// Whether row r of the node LP is a product-term relaxation row (McCormick
// or function envelope).  The relaxation reshapes those rows for every
// node's bounds while the search model keeps the form they were made
// with, so reduced_cost_lp_row gives such a row with the dual of another:
// nothing may be derived from the pair.
bool reduced_cost_row_reshaped(const MipSearch *search, int32_t r);

// Improved reduced costs of an optimal node (or root) LP: D holds n + m
// values (n the search model's columns, m = reduced_cost_lp_rows), the
// improved reduced costs of the columns (positive: the column at its lower
// bound, the objective rises at least that much per unit up; negative: at
// its upper bound) and of the row slacks.  flags (may be null) holds n
// ints: 1 when the column's latest improvement came from a row that is
// not tight at the bound values.  Ratio tests on one row dual at a time,
// KEST_PAR_PIPUSH rounds (-1 means 1) with pushes of the deciding duals
// between them.  Without reduced costs, with KEST_PAR_PIPUSH 0, or when the
// LP holds product-term relaxation rows (reduced_cost_row_reshaped: the
// dual objective of the tests needs every row as the LP holds it), D is
// all zeros.  0 or 10001.
int node_improved_reduced_costs(MipNode *node, NodeRelaxation *relaxation, double *D,
                                int32_t *flags, WorkCounter *work);

// Reduced-cost fixing at a fractional node once the search has a
// solution: bounds that every solution better than the incumbent keeps,
// from the LP reduced costs, the implications of non-binary columns and a
// second pass over the improved reduced costs.  The changes are applied to
// the node (and to the relaxation when it holds the node).  *cutoff
// becomes 1 when a recorded bound excludes the LP value of its column;
// *changes counts the recorded changes.  Both are written on every path.
// 0, 10001, or the status of a called routine.
int node_reduced_cost_fixing(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                             int *cutoff, int32_t *changes, WorkCounter *work);

// The conditional objective bounds and objective rates the root LP gives
// for the whole search, the row slack bounds against the incumbent, the
// objective bounds of active cuts, reduced costs strengthened through
// cliques and implications, and (after the row-dual push) the bounds on
// row activities.  counter (may be null) is set to 0 and counts the
// records that improved an earlier one markedly.  0, 10001, or the status
// of a called routine.
int root_reduced_cost_records(MipNode *node, NodeRelaxation *relaxation, int32_t *counter,
                              WorkCounter *work);

// A row x_p = const + sum_k s_k x_k of the search's model in which every
// column but the pivot p appears in no other row; entry -1 is the row's
// slack ('<' form).  The table notes the model's shape it was made for
// and is ignored when the shape changed.
struct SingletonRowTable {
    int32_t nrows = 0;
    int32_t nentries = 0;
    int32_t max_entries = 0;
    int32_t model_rows = 0;
    int32_t model_cols = 0;
    int64_t model_nnz = 0;
    EnvArray<int64_t> begin;  // nrows + 1
    EnvArray<double> coef;    // the pivot's constant first, then the scaled coefficients
    EnvArray<int32_t> col;    // the pivot first, then the columns (-1: the row's slack)
    EnvArray<int32_t> row;    // nrows: the model row
    EnvArray<double> sign;    // nrows: the factor of the row's '<' form
};


// The rows of the search's model with one column that appears elsewhere
// (the pivot) and otherwise only columns of no other row (unfixed, not
// free, one matrix entry) or fixed columns, with every coefficient in
// [1e-4, 1e4]: each kept as the pivot's expression in the others and the
// row's slack, sorted by objective ratio.  Replaces the search's table
// (none for models with quadratic or piecewise-linear parts).  0 or 10001.
int build_singleton_row_table(MipSearch *search, WorkCounter *work);
// Frees the table and clears the pointer; null is accepted.
void singleton_row_table_free(Env *env, SingletonRowTable **table);
// Bounds on the pivots of the table's rows that every solution better
// than the incumbent keeps: moving a pivot moves the row's other columns,
// which the node LP's reduced costs price.  With list, the bounds are
// appended to the node's list; without, they go to the search domain as
// changes valid in the whole tree (the root node).  *count_out counts
// them.  0 or 10001.
int tighten_from_singleton_rows(MipSearch *search, MipNode *node, BoundChangeList **list,
                                NodeRelaxation *relaxation, int32_t *count_out,
                                WorkCounter *work);
