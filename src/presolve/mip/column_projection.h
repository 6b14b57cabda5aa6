// Columns eliminated together with their rows by projecting them out: when
// every value the few other columns of those rows (the column's
// neighbours) can take leaves the column a value that satisfies the rows,
// the rows go with the column; when the neighbours are all binary, the rows
// can instead be replaced by no-good rows that forbid exactly the binary
// assignments that leave the column no value.  Postsolve recomputes the
// column from its rows, which a REDREC_CRUSH record keeps as they were.
// Neither reduction carries dual values back.
#pragma once

#include <cstdint>

#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"

// The most rows and neighbours of a column the reductions look at.
constexpr int32_t PROJECTION_MAX_ROWS = 19;
constexpr int32_t PROJECTION_MAX_NEIGHBOURS = 8;

// The rows of a column x written over its two-sided neighbours (those the
// rows pull both ways).  Local row k (one per live entry of x, in the order
// of x's column list) reads
//     x  senses[k]  rho[k] + sum coefficient * x_l
// over the entries (entry_rows, entry_coefs) of the neighbours, held
// neighbour by neighbour from starts[j] to starts[j + 1].  A '<' row in
// which x has a negative coefficient reads '>'.  rho[k] holds the row's
// right-hand side over x's coefficient and the one-sided neighbours at the
// bound that makes the row tightest; +-1e100 when that bound is infinite.
struct ProjectionRows {
    int32_t num_rows;
    int32_t rows[PROJECTION_MAX_ROWS];  // the model row of each local row
    char senses[PROJECTION_MAX_ROWS];   // '<', '>' or '='
    double rho[PROJECTION_MAX_ROWS];
    int32_t starts[PROJECTION_MAX_NEIGHBOURS + 1];
    int32_t entry_rows[PROJECTION_MAX_ROWS * PROJECTION_MAX_NEIGHBOURS];
    double entry_coefs[PROJECTION_MAX_ROWS * PROJECTION_MAX_NEIGHBOURS];
};

// Builds the local rows of col (at most PROJECTION_MAX_ROWS live entries,
// the other columns of its rows at most PROJECTION_MAX_NEIGHBOURS) over the
// first n listed neighbours, taken as two-sided.  neg and pos, per column,
// count the rows of col in which a column has a negative (pos: positive)
// coefficient or which are equalities; with them every other column of the
// rows is one-sided and enters rho at its worst bound.  Null neg and pos:
// the columns beyond the first n are ignored.  position (per column, all
// -1) is left as it was found.
void projection_build_local_rows(const PresolveModel *pm, int32_t col, int32_t n,
                                 const int32_t *neighbours, int32_t *position,
                                 const int32_t *neg, const int32_t *pos, ProjectionRows *out);

// Enumerates the assignments of the n neighbours of the local rows: integer
// values one by one when col is integer too, otherwise each neighbour at
// its two bounds.  *count receives the number of assignments that leave
// col no value within its bounds (integral for an integer col, int_tol the
// integrality tolerance).  With masks null the enumeration stops at the
// first one (*count 1); otherwise masks (room for 2^n) receives each such
// assignment, bit n - 1 - j set when neighbour j is above 0.5.
void projection_enumerate(const PresolveModel *pm, int32_t col, int32_t n,
                          const int32_t *neighbours, const ProjectionRows *rows, double int_tol,
                          uint32_t *masks, int32_t *count);

// Moves col's objective coefficient through the equality row onto the
// row's other columns (and the objective constant): with col = (rhs - sum
// a_k x_k) / a the objective keeps its value at every point of the row.
void presolve_move_obj_to_row(PresolveModel *pm, int32_t row, int32_t col);

// Over the columns in index order without flags, with 2 to 19 entries in
// rows of at most 9 entries and at most 8 neighbours in all: removes the
// column and its rows when every assignment of its neighbours leaves it a
// value (a column with an objective coefficient needs an equality row to
// move it through).  A column in a ranged row is left alone.  0, or 10001
// when memory runs out (before anything changes, or after the columns
// eliminated so far).
int presolve_project_out_cols(PresolveModel *pm, Env *env);

// Over the same columns whose neighbours are all binary: replaces the
// column's rows by no-good rows over the neighbours, one per cube of the
// merged assignments that leave the column no value, when there are no
// more cubes than rows of the column with more than one entry; the rows
// reused keep their indices.  0, or 10001 when memory runs out (a failed
// insertion leaves the column removed, the rows filled so far in place and
// the others removed).
int presolve_cols_to_nogoods(PresolveModel *pm, Env *env);
