// Bound preparation of the barrier method.
//
// Before its iterations the barrier works on its own copy of the bounds,
// the objective and the right-hand side of the model.  barrier_bounds_prepare
// fills the copy of the bounds: a free variable gets a finite bound when the
// rows imply one of moderate size, an upper bound that a row already implies
// is dropped (KEST_PAR_BARLOOSE), every column and row is classified by the
// bounds it has, the index ranges of the bounded columns are recorded, the
// upper bound of a column with both bounds outside the cones becomes the
// width of its range,
// and the largest upper bound is noted.  barrier_bounds_shift_lower then
// moves every finite nonzero lower bound into the right-hand side and the
// objective, so that the iterations work with lower bounds at zero: a point
// x' of the shifted problem is the point x = x' + lower bound of the model,
// with the same objective value.
//
// Bounds at or beyond 1e30 in magnitude are infinite; a dropped upper bound
// is 1e100.  The first cone_cols columns belong to second-order cones: they
// get no bound from the rows and are not shifted.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Model;

// Bound kinds of a column (the first NumVars entries of bound_kind).
enum : uint8_t {
    BARRIER_BOUND_NONE = 0,
    BARRIER_BOUND_LOWER = 1,
    BARRIER_BOUND_UPPER = 2,
    BARRIER_BOUND_BOTH = 3,
};
// Bound kinds of a row (the NumConstrs entries after the columns).
enum : uint8_t {
    BARRIER_ROW_EQUALITY = 0,
    BARRIER_ROW_INEQUALITY = 1,
};

// The part of the barrier's work record that the bound preparation reads
// and writes.  The arrays belong to the caller and have the lengths given
// (n = NumVars, m = NumConstrs of the model); the preparation allocates
// only its scratch.
struct BarrierBounds {
    // Columns 0 .. cone_cols - 1 belong to cones; col_cone (cone_cols
    // entries) gives each one's cone and cone_first each cone's first
    // column.  Both may be null when cone_cols is 0.
    int32_t cone_cols;
    const int32_t *col_cone;
    const int32_t *cone_first;
    // The barrier's bounds (n each), written by barrier_bounds_prepare from
    // the model's bounds.
    double *lb;
    double *ub;
    // The barrier's objective (n) with its constant and right-hand side
    // (m, indexed by model row), filled by the caller from the model and
    // changed by barrier_bounds_shift_lower.
    double *obj;
    double obj_con;
    double *rhs;
    // The diagonal of the quadratic objective (n), or null.
    const double *qdiag;
    // Nonzero on entry when the model has free variables; on return the
    // number of columns that stay free.
    int32_t free_count;
    // n + m bytes: the kinds of the columns, then of the rows.
    uint8_t *bound_kind;
    // First and one-past-last cone column with a lower bound (a cone's first
    // column counts only with a positive one); both cone_cols when none.
    int32_t lower_first;
    int32_t lower_end;
    // First and one-past-last column with an upper bound; both n when none.
    int32_t upper_first;
    int32_t upper_end;
    // Largest magnitude of the upper bounds (widths for columns with both
    // bounds) of the columns with one; 0 when there is none.
    double max_upper;
};

// Fills lb, ub, free_count, bound_kind, the two ranges and max_upper from
// the model's bounds and rows (the row-wise copy is built when the model
// has none).  Returns 0; 10001 when its scratch or the row-wise copy cannot
// be allocated (the record is then unchanged); 10002 for a missing model or
// array; 10003 for a cone column count outside 0 .. NumVars.
int barrier_bounds_prepare(Model *model, BarrierBounds *bounds, WorkCounter *counter);

// Moves each finite nonzero lower bound l of a column from cone_cols on into
// the right-hand side (minus l times the column's coefficient in each row)
// and the objective (plus the cost times l in the constant; with a
// quadratic diagonal d, plus d l in the cost and d l^2 / 2 in the
// constant).  The bounds themselves stay as they are, so that the caller
// can map a point back.  Runs once, after barrier_bounds_prepare.
void barrier_bounds_shift_lower(Model *model, BarrierBounds *bounds);
