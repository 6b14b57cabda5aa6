// The analyses a search makes of its model once, at creation, before the
// root node is processed: the quadratic objective in the form the node
// code reads, the objective's norm and granularity, the structural class
// of every row with its coefficient range, per-column equality-row lists
// and lock counts, the rounding layers by locks, ordered sets of binaries
// for branching, the marks of continuous SOS members, the aggregation
// passes for chains of flow rows, the method for the quadratic rows and
// the defining equality rows.  Cut separators, heuristics, branching and
// propagation read the results from the search record for the rest of the
// search.
//
// Every analysis reads the search model's data (header.model) and the
// bounds the caller passes, which are the search domain's bounds as they
// are when creation reaches the step (columns first).  Rows are read as
// activity <= rhs: a '>' row that the data holds as given is negated on
// the fly.  The row-wise copy of the matrix is built when it is missing.
// Each routine charges the work counter it is given (may be null) and
// returns 0 or 10001 (out of memory), freeing its scratch on every path;
// arrays of the search it had started to fill are left empty on failure.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct WorkCounter;

// Row class bits (analysis.row_class).
enum : uint32_t {
    ROW_CLASS_ALL_POSITIVE = 0x1,
    ROW_CLASS_ALL_NEGATIVE = 0x2,
    ROW_CLASS_EQUAL_COEFS = 0x4,  // largest and smallest |a| within 1e-10
    ROW_CLASS_ALL_BINARY = 0x8,
    ROW_CLASS_SOME_BINARY = 0x10,
    ROW_CLASS_SOME_INTEGER = 0x20,
    ROW_CLASS_SOME_CONTINUOUS = 0x40,
    ROW_CLASS_MIXED = 0x80,  // continuous and binary or integer columns
    ROW_CLASS_NEG_LOWER = 0x100,
    ROW_CLASS_POS_UPPER = 0x200,
    ROW_CLASS_ALL_SWITCHED = 0x400,
    ROW_CLASS_SWITCHING = 0x800,
    ROW_CLASS_BIN_PACKING = 0x1000,
    ROW_CLASS_BIN_COVERING = 0x2000,
    ROW_CLASS_BIN_PARTITIONING = 0x4000,
    ROW_CLASS_PACKING = 0x8000,
    ROW_CLASS_COVERING = 0x10000,
    ROW_CLASS_PARTITIONING = 0x20000,
    // An inequality row in which a binary or integer column alone can take
    // up the whole excess of the maximum activity over the rhs.
    ROW_CLASS_BIG_COEF = 0x40000,
    ROW_CLASS_VB_AT_ONE = 0x80000,   // variable-bound row redundant with its binary at 1
    ROW_CLASS_VB_AT_ZERO = 0x100000,  // variable-bound row redundant with its binary at 0
    ROW_CLASS_TWO_ENTRIES = 0x200000,
};

// Positions of analysis.row_class_counts; each row counts once, in the
// first class that applies, and every equality row also in
// ROW_COUNT_EQUALITY.
enum : int32_t {
    ROW_COUNT_BIN_PARTITIONING = 0,
    ROW_COUNT_BIN_COVERING = 1,
    ROW_COUNT_BIN_PACKING = 2,
    ROW_COUNT_BIN_EQUAL_INEQ = 3,
    ROW_COUNT_BIN_PRECEDENCE = 4,
    ROW_COUNT_BIN_UNEQUAL_INEQ = 5,
    ROW_COUNT_PARTITIONING = 6,
    ROW_COUNT_COVERING = 7,
    ROW_COUNT_PACKING = 8,
    ROW_COUNT_EQUAL_INT_INEQ = 9,
    ROW_COUNT_GENERAL_INT_INEQ = 10,
    ROW_COUNT_BIN_EQUAL_EQ = 11,
    ROW_COUNT_EQUAL_INT_EQ = 12,
    ROW_COUNT_SWITCHING_INEQ = 13,
    ROW_COUNT_SWITCHING_EQ = 14,
    ROW_COUNT_BIN_UNEQUAL_EQ = 15,
    ROW_COUNT_GENERAL_INT_EQ = 16,
    ROW_COUNT_BIG_COEF = 17,
    ROW_COUNT_VARIABLE_BOUND = 18,
    ROW_COUNT_MIXED = 19,
    ROW_COUNT_CONTINUOUS = 20,
    ROW_COUNT_EQUALITY = 21,
};

// The quadratic objective's arrays (quad.q_diag, quad.q_begin/q_index/
// q_value, halved and symmetric) and quad.objective_lower_bound, the
// smallest objective over the bounds (-1e100 when unbounded there); a
// bound at or beyond KEST_PAR_INFBOUND counts as infinite.  Nothing is
// made for a model without quadratic objective terms.
int mip_quadratic_objective(MipSearch *search, const double *lb, const double *ub);

// objective.objective_norm: the Euclidean norm of the objective.
void mip_objective_norm(MipSearch *search);

// objective.objective_step, the granularity of the objective (with
// KEST_PAR_OBJGCD on; 0 otherwise): the common divisor of the objective
// coefficients when every one is on a non-continuous column (-1e100 for
// an empty objective, 0 when none is found), together with
// objective_nonzeros and integer_objective_nonzeros.  A nested search
// takes its parent's larger step when the objective constants differ by
// a multiple of it.
int mip_compute_objective_step(MipSearch *search);

// The row classes (analysis.row_class, row_min_abs, row_max_abs,
// row_class_counts and no_nonlinear_rows) over the bounds; may set
// settings.cuts.master_knapsack_cuts to 0 when every row has equal
// coefficients.
int mip_classify_rows(MipSearch *search, const double *lb, const double *ub, WorkCounter *work);

// analysis.nl_row_disjoint: per quadratic constraint, then per
// product-term row, 1 when its product terms share no column with its
// linear part nor with each other.
int mip_nonlinear_row_structure(MipSearch *search, WorkCounter *work);

// The quadratic-row method of the search: settings.relaxation.qc_row_count
// is the number of quadratic constraints of the simple kinds a search
// treats well by outer approximation (switched products, hyperbolic rows,
// squares bounded by a column, switched squares and binary perspective
// rows in full, perspective forms by half).  An automatic miqcp_method
// (-1) becomes 1 (outer approximation) when the model has product-term
// rows or nonlinear function constraints, or when NumQConstrs <= 0.5 *
// qc_row_count + 30 * NumIntVars; otherwise 0 (quadratically constrained
// node relaxations) with miqcp_by_size 1.  Nothing without quadratic
// constraints.  Needs the row-wise copy.
int mip_choose_miqcp_method(MipSearch *search, WorkCounter *work);

// Per column: its equality rows (col_eq_begin, col_eq_rows, col_eq_count)
// and its up and down locks in the inequality rows, also counted apart in
// the rows of ROW_CLASS_BIG_COEF; SOS memberships lock both ways.  In
// quadratic constraints equalities count as equality entries (not listed),
// linear terms lock like row entries and a product term locks each of its
// columns by the sign of the term and the partner's bounds; the factors of
// product-term rows count in col_nl_rows.  Needs the row classes.
int mip_column_row_counts(Env *env, MipSearch *search);

// The rounding layers (analysis.lock_layer over columns, row_release_layer
// over rows) when the search's Heuristics level is not 0: columns that
// no row locks one way form layer 1 (+1 up-free, -1 down-free); releasing
// their rows and quadratic constraints (row_release_layer after the rows)
// frees further columns layer by layer.  Nothing is stored when
// no column starts a layer.  Needs the column counts.
int mip_lock_layers(Env *env, MipSearch *search, WorkCounter *work);

// copies.sos_continuous: 1 for every continuous member of an SOS.
int mip_mark_sos_continuous(MipSearch *search);

// Ordered sets of binaries (analysis.ordered_set_*): partitioning rows of
// at least ten binaries whose members are linked pairwise into one chain
// by small rows with a continuous column.
int mip_find_ordered_sets(MipSearch *search);

// settings.cuts.cut_agg_passes from the longest chain of flow rows, in an
// environment of the user with CutAggPasses -1 and at least 200 rows.
int mip_chain_cut_agg_passes(MipSearch *search, WorkCounter *work);

// analysis.col_indicator: for each column the first binary column whose
// value 0 forces it to 0 by the search's implications, -1 when none.
// 0 or 10001.
int mip_column_indicators(MipSearch *search);

// The defining equality rows with right-hand side 0: (column, row) pairs
// in analysis.defining_cols/defining_rows, a column used at most once.
int mip_find_defining_rows(MipSearch *search, const double *lb, const double *ub,
                           WorkCounter *work);

// The covering-model rule: when every row is a binary covering row and the
// model is not nonlinear, the model data's structure class becomes 5 (set
// covering), and with it a root search that saved the default Heuristics
// level of 0.05 runs its heuristics at 0.001 (settings.heuristic).
void mip_covering_model_rule(MipSearch *search);

// The analyses of creation after the workers exist, in their order: the
// objective norm and step, the working column types written back to the
// model, the row classes, the nonlinear row structure, the column counts, the lock
// layers, the ordered sets (or, with SOS constraints, the continuous SOS
// members), the flow chains, the covering-model rule and the defining rows.
// lb/ub are the search domain's bounds.  The first error ends the run.
// A row-wise copy of the matrix that the model lacked is made for the run
// and dropped after it.
int mip_model_analyses(MipSearch *search, const double *lb, const double *ub, WorkCounter *work);

// The heuristics a search runs before its root when they matter: with a
// Heuristics level of at least 0.025, or of at least 0.001 on a
// set-covering model, the root-phase heuristics run on the root node with
// the root search's first worker, timed by the heuristics' phase Timer.
// 0 or the heuristics' error code.
int mip_heuristics_before_root(Env *env, MipSearch *search, WorkCounter *work);
