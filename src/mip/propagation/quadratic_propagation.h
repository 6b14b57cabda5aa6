// Bound propagation over rows that hold products of two variables: a
// linear part plus terms c x_i x_j (i = j a square term).  Every single
// deduction goes through one kernel, propagate_univariate_quadratic, which
// finds the values of one column y for which q y^2 + c y + e <= 0 can hold
// for some c in an interval.  None of the routines changes the bounds:
// they return what they derive in the caller's lists (QuadRowImplied of
// model/model_hooks.h), each entry carrying both bounds of its column as
// derived from the bounds at entry.  Minimum activities are summed with
// downward rounding, so that the derived bounds are safe.
#pragma once

#include <cstdint>

#include "model/model_hooks.h"
#include "runtime/env_array.h"

struct Env;
struct ModelData;
struct WorkCounter;

// The kernels' per-column work arrays and the list of bounds they imply,
// kept by a caller that runs them over many rows (the node domain, the
// traced propagation of a worker).
struct QuadRowScratch {
    EnvArray<int32_t> var_list;
    EnvArray<int32_t> var_pos;
    EnvArray<int32_t> inf_count;
    EnvArray<double> sq_coef;
    EnvArray<double> coef_lo;
    EnvArray<double> coef_hi;
    EnvArray<double> min_part;
    EnvArray<int32_t> implied_cols;
    EnvArray<double> implied_lower;
    EnvArray<double> implied_upper;
};
// Sizes the work arrays for `columns` columns and the implied list for
// `implied` entries.  0 or 10001.
int quad_row_scratch_reserve(Env *env, QuadRowScratch *s, int64_t columns, int64_t implied);
// The kernels' views of the scratch: the work arrays, and an empty list of
// implied bounds.
QuadRowWork quad_row_scratch_work(QuadRowScratch *s);
QuadRowImplied quad_row_scratch_implied(QuadRowScratch *s);

// Derives bounds of column j from q y^2 + c y + e <= 0 for some c in
// [cmin, cmax] (cmax below cmin is raised to cmin); cmin <= -1e100 and
// cmax >= 1e100 stand for unbounded ends.  Integral columns round a lower
// end to ceil(x - int_tol) and an upper end to floor(x + int_tol).  Sets
// out->infeasible (0 or 1) and appends at most one entry: only bounds that
// gain more than 1e-6 (or fix the column), lower ones in (-1e8, 1e12) and
// upper ones in (-1e12, 1e8).  Returns the new lower bound.
double propagate_univariate_quadratic(const QuadRowDomain *dom, int32_t j, double q, double cmin,
                                      double cmax, double e, QuadRowImplied *out);

// One side of one quadratic row: side * row <= side * rhs.  out->count
// starts from 0.  With no term unbounded below every term is propagated
// (product terms, then linear ones; a bilinear term bounds both factors),
// with one only that term, with two or more nothing.  Sound for any row;
// where a column occurs in several terms each term is bounded on its own.
// 7 units per product and 4 per linear term, plus 3 and 7 for the
// activity.
void propagate_quadratic_row(const QuadRowDomain *dom, const QuadRowTerms *row, double side,
                             QuadRowImplied *out, WorkCounter *counter);

// QconstrRow, QconstrRowOptions and QconstrRowResult are in
// model/model_hooks.h, for presolve reaches the routine through the hook
// table.

// One side of a quadratic constraint row, mult * row <= mult * rhs (mult
// +1 or -1), taking the terms of each column together: its square
// coefficients summed, the interval of its effective linear coefficient
// (its linear coefficients plus c y over its bilinear partners' bounds),
// and the row's other terms at their minimum, handed to
// propagate_univariate_quadratic.  At most one entry per column; out->count
// starts from 0 and the first infeasibility stops.  With terms unbounded
// below, only columns that occur in every such term are bounded.  With the
// binary pass (and no infeasibility), a binary column whose value 0 (1)
// leaves the side slack by at least 0.001 gets its linear coefficient (and
// for 0 the right-hand side) moved by that slack; a column without a linear
// entry gets one while lin_count is below capacity; entries of magnitude at
// most 1e-13 are then dropped.  opts and result may be null (plain
// propagation).  8 units per product and 4 per linear term to clear, 13 and
// 5 to collect, 10 per column bounded, 10 per column for the binary pass.
void propagate_qconstr_row(const QuadRowDomain *dom, QconstrRow *row, double mult,
                           const QconstrRowOptions *opts, QuadRowWork *work, QuadRowImplied *out,
                           QconstrRowResult *result, WorkCounter *counter);

// propagate_qconstr_row on a row given as plain terms, without the binary
// pass; the redundancy test runs when redundant is not null and its answer
// goes there.
void propagate_qconstr_single_row(const QuadRowDomain *dom, const QuadRowTerms *row, double mult,
                                  QuadRowWork *work, QuadRowImplied *out, int *redundant,
                                  WorkCounter *counter);

// The same as propagate_qconstr_single_row without the redundancy test:
// the entry presolve's probing reaches through the model hook table.
void propagate_quadratic_row_grouped(const QuadRowDomain *dom, const QuadRowTerms *row,
                                     double side, QuadRowWork *work, QuadRowImplied *out,
                                     WorkCounter *counter);

// The largest range, over the row's columns, of a column's own
// contribution (its linear and square terms, and its bilinear terms with
// the partner over its bounds); 1e100 when a needed bound is missing (a
// product of an unbounded column is allowed only with a partner fixed at
// 0).  Uses sq_coef, coef_lo, coef_hi and min_part of work.  14 units per
// product and 7 per linear entry looked at, then 13, 6, 12 and 5.
double qconstr_max_var_range(const QuadRowDomain *dom, const QuadRowTerms *row, QuadRowWork *work,
                             WorkCounter *counter);

// The data of row k of the model's quadratic rows followed by its
// product-term rows (k >= the quadratic row count) in the kernels' form;
// the arrays point into the model's data.
QuadRowTerms quad_model_row_terms(const ModelData *data, int32_t k);
