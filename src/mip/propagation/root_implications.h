// Variable-bound implications found at the root of a MIP search: a binary
// column at one value forces a bound on another column.  They come from
// the model's rows, from its SOS constraints and, under dual reductions,
// from continuous or integer columns with a single entry (those hold for
// every optimal solution, not for every feasible point).
//
// The collecting routines read the bounds they are given and append to an
// ImplicationList.  The root passes that fill the search's implication
// table (add_implication) read the bounds of the search's domain, which at
// the creation of the search are the global bounds over columns and row
// slacks as propagated over the rows, so that what they derive holds in
// the whole tree; they stop quietly once the table is restricted
// (implication_table_is_restricted).  The row routine used at nodes hands
// on to its node (submit_implication).
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipNode;
struct MipSearch;
struct WorkCounter;

// "binary_column at value (0 or 1) implies bound on bounded_column",
// sense '<' an upper bound, '>' a lower bound.
struct RootImplication {
    int32_t binary_column;
    int32_t bounded_column;
    double bound;
    char value;
    char sense;
};

struct ImplicationList {
    EnvArray<RootImplication> entries;
    int64_t count = 0;
};

// Appends one implication; 0 or 10001.
int implication_list_add(Env *env, ImplicationList *list, int32_t binary_column, char value,
                         int32_t bounded_column, char sense, double bound);

// A row read for implications: len entries (ind, val) of the given sense
// and right-hand side, its first nonbinary_count entries its non-binary
// ones and its binary entries following in decreasing |value|, over the
// bounds lower / upper and the working types, indexed by column.
struct ImplicationRow {
    const double *lower = nullptr;
    const double *upper = nullptr;
    const char *types = nullptr;
    int32_t len = 0;
    int32_t nonbinary_count = 0;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
    char sense = '<';
    double rhs = 0.0;
};

// The implications of one row: for each binary at the value that uses up
// the most of the row's slack, the bounds the rest of the slack leaves on
// the non-binary columns.  An '=' row gives those of both directions.
// Nothing for a row without non-binary or binary entries, or with more
// than 100000 pairs of them.  0 or 10001.
int row_implications_collect(Env *env, const ImplicationRow *row, double int_tol,
                             ImplicationList *out, WorkCounter *work);
// The same handed on: to submit_implication of node when node is not
// null, else to add_implication of search; with a search, the binaries
// stop once its table is restricted.  0 or the first error.
int implications_from_row(Env *env, MipNode *node, MipSearch *search, const ImplicationRow *row,
                          WorkCounter *work);

// The row implications of every model row and those of the SOS
// constraints (a binary member at 1 keeps every non-binary member outside
// its window at 0), over the global bounds lower / upper (columns, then
// row slacks) and the search's working types.  Nothing for a model without
// binary columns or with binary columns only.  0, 10001 or 10002 without a
// model.
int root_row_implications_collect(MipSearch *search, const double *lower, const double *upper,
                                  ImplicationList *out, WorkCounter *work);
// The same over the search domain's bounds into the search's table, rows
// and SOS constraints ending quietly once the table is restricted.
// Nothing without a search domain.
int root_row_implications(MipSearch *search, WorkCounter *work);

// For each non-binary column with an objective coefficient and a single
// entry, in an inequality that the column's objective pushes it against:
// the bound every optimal solution gives it when a binary of that row is
// at the value that frees the most room.  Nothing for a QP, a model with
// quadratic or nonlinear constraints or with SOS constraints, or without
// binary or non-binary columns.  0, 10001 or 10002 without a model.
int singleton_column_implications_collect(MipSearch *search, const double *lower,
                                          const double *upper, ImplicationList *out,
                                          WorkCounter *work);
// The same over the search domain's bounds into the search's table.
int singleton_column_implications(MipSearch *search, WorkCounter *work);
