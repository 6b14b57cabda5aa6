// McCormick rows of the bilinear (product-term) constraints of a model and
// the relaxation rows a model carries for them: the coefficients of the
// rows for a box of bounds, the block of rows per constraint appended to
// the presolved model of a global solve, the relaxation slack column that
// switches a row off without removing it, and the tests the rest of the
// library makes of these rows.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// The McCormick rows of one bilinear constraint L + d*x*y (sense) e over a
// box, in '<' form: slot k (0 to 3) reads
//   (+-L without x and y) + x_coef*x + y_coef*y + slack_coef*slack <= rhs.
// Slots 0 and 1 relax the '>' side (linear part negated; slot 1 is the
// midpoint tangent of a convex square in an equality, with the linear part
// as is), slots 2 and 3 the '<' side (slot 3 the tangent of a concave
// square in an equality, linear part negated).  A slot that exists but
// cannot be formed at these bounds is switched off: coefficients 0, rhs 0,
// slack_coef -1, so that a constraint's row count never depends on the
// bounds.
struct McCormickSlots {
    int32_t slot_exists[4];
    double x_coef[4];
    double y_coef[4];
    double slack_coef[4];
    double rhs[4];
};

// The range column j can take within the box lb/ub: the box itself, except
// that a semi-continuous ('S') or semi-integer ('N') column may also be 0,
// so its range is [min(0, lb), max(0, ub)].
void relax_column_span(const Model *model, int32_t j, const double *lb, const double *ub,
                       double *lo, double *hi);

// The coefficients of bilinear constraint i's first and second factor in
// its linear part (repeated terms add up; for a square all go to alpha).
void bilinear_linear_coefs(const Model *model, int32_t i, double *alpha, double *beta);

// The slots of bilinear constraint i of model over the box lb/ub (arrays
// over the model's columns); a semi-continuous or semi-integer factor is
// relaxed over its span with 0 (relax_column_span).  alpha, beta: the coefficients of the first
// and second factor inside the linear part (for a square alpha only).
// mirror: exchange '<' and '>' first (to relax the other side).  x_out and
// y_out may be null.  Returns the first factor column.
int32_t mccormick_rows(const Model *model, const double *lb, const double *ub, int32_t i,
                       double alpha, double beta, int32_t *x_out, int32_t *y_out,
                       McCormickSlots *slots, int mirror);

// Appends the McCormick rows of every bilinear constraint at the model's
// own bounds after all rows, one block per constraint, recording the block
// starts in the model data (product_relax_begin) and creating the
// relaxation slack column.  UpdateMode is 1 for the call and restored.  0
// at once without bilinear constraints, or when the model is solved by
// local nonlinear optimization (OptimalityTarget 1).
int add_product_relaxation_rows(Model *model, WorkCounter *work);
// The same, under the name presolve's reformulation calls.
int product_rows_add_relaxation(Model *model, WorkCounter *work);

// Creates the relaxation slack column ([0, inf), objective 0, continuous)
// when the model has none.  0 or the error of KSMaddvars.
int ensure_relax_slack_col(Model *model);

// Adds the row sum values*columns (+ slack_coef * slack when slack_coef is
// not 0) <= rhs with the log switched off for the call; the two arrays need
// room for n + 1 terms.  The result of KSMaddconstr.
int add_relaxation_row(Model *model, int32_t n, int32_t *columns, double *values,
                       double slack_coef, double rhs, const char *name);

// Raises x[slack] so that every switched-off row holds at x; returns the
// slack column (-1 when the model has none, x untouched).
int32_t relax_slack_col_value(const Model *model, double *x);

// 1 when row lies in a product or function-constraint relaxation block.
int is_relaxation_row(const Model *model, int32_t row);

// mask[r] = 1 for the block rows without a slack-column nonzero, 0
// elsewhere (mask covers the model's rows).
void relaxation_rows_mask(const Model *model, uint8_t *mask);

// Deletes from target (a copy of source) the block rows of source that
// carry no slack-column nonzero, and applies target's update.
int delete_relaxation_rows(Model *target, const Model *source);

// 1 when a row with num_linear linear terms and num_quadratic quadratic
// terms (first[], second[], coefs[]) is to be treated as nonconvex: one
// term only; '=' or a product of two columns, or a concave square
// (negated for '>'), which counts only when the row has linear terms or
// the column may be negative.
int quad_term_nonconvex(int32_t num_linear, int32_t num_quadratic, const int32_t *first,
                        const int32_t *second, const double *coefs, const double *lb, char sense);
