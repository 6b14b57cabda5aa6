// Small structures of the quadratic part of one quadratic constraint (or of
// the quadratic objective) that the quadratic reformulation and the Q factor
// substitution can rewrite into a convex or second-order-cone form: their
// classification, and the tests on product terms, two-term forms and switch
// products that these rewrites share.
//
// Conventions of the arguments (arrays of the caller, never owned here):
//  - A quadratic part is three parallel arrays of equal length: row
//    variable, column variable, coefficient.  A term whose two variables are
//    equal is a square, any other a product.  The routines may reorder the
//    terms in place and swap the two variables of a term.
//  - A linear part is two parallel arrays: variable and coefficient.
//  - Bounds are two arrays indexed by variable; values at or beyond +-1e30
//    are infinite in every test here.
//  - Occurrence counters and marks are int32 arrays indexed by variable,
//    all zero on entry and left all zero on exit (scratch of the caller,
//    sized to the number of variables; only the entries of the terms are
//    touched, so each call costs time in the size of one constraint).
//  - The quadratic part is read as it stands in "quadratic + linear <= rhs";
//    the caller turns a '>' constraint into that form (negating it) first.
//
// None of these routines allocates.
#pragma once

#include <cstdint>

// Structure kinds found by qterms_classify (and the input of
// qterms_transform_build, q_transform.h).
enum : int32_t {
    // No special structure: the caller tests the quadratic part as a whole.
    QTERMS_GENERAL = 0,
    // One isolated negative square q x^2 (x in no other term), placed right
    // after the structured terms.
    QTERMS_ISOLATED_SQUARE = 1,
    // One isolated product q x y (x and y in no other term), placed right
    // after the structured terms.
    QTERMS_ISOLATED_PRODUCT = 2,
    // A two-variable form: b x y in front, then a x^2 and c y^2 (each
    // variable in exactly two terms) when it is indefinite, or one product
    // and one square.
    QTERMS_TWO_VAR = 3,
    // A star: one hub x times distinct other variables, x (q_1 y_1 + ... +
    // q_k y_k), each y_j occurring nowhere else; the hub in the row slot.
    QTERMS_STAR = 4,
    // A triangle: exactly three terms q0 a b, q1 a c, q2 b c whose
    // coefficient product is negative.
    QTERMS_TRIANGLE = 5,
};

// Finds the structure of the count quadratic terms (rows, cols, vals) and
// reorders them: the structured terms (those that are not isolated) first,
// then the isolated nonconvex term when there is one, then the isolated
// convex squares (positive squares of variables that occur nowhere else).
// strict is 1 when the caller tolerates no nonconvex feature besides the
// structure (the objective, or a constraint without linear terms whose
// right-hand side is above 1e-10).  occ is the occurrence scratch; usage,
// when given, gains 1 for the variable of every isolated square.
// Returns 0 when a structure was found and writes *structured_count (the
// number of structured terms at the front), *isolated_pos (the position of
// the isolated nonconvex term, -1 when none) and *kind (QTERMS_*); returns 1
// when the terms fall outside every handled structure, leaving the outputs
// unwritten and every structured term in the order row <= column.
int qterms_classify(int strict, int32_t count, int32_t *rows, int32_t *cols, double *vals,
                    int32_t *occ, int32_t *usage, int32_t *structured_count,
                    int32_t *isolated_pos, int32_t *kind);

// Tests whether the product q x_i x_j can be kept non-positive over the
// bounds lb, ub (indexed by i and j), and when fix is nonzero enforces it by
// moving a bound of one factor to 0 where the sign of the other factor is
// known beyond tol.  Returns 0 when the product can be kept non-positive
// (the sign of one factor is known, or the product is not able to take
// both signs) and 1 when it can take a positive value on both sides of 0
// (q > 0: lb_i < ub_j and lb_j < ub_i; q <= 0: lb_i + lb_j < 0 < ub_i +
// ub_j).  Bounds change only when fix is nonzero.
int bilinear_sign_test(int32_t i, int32_t j, double q, double *lb, double *ub, double tol,
                       int fix);

// The range [*lo, *hi] of a x + b y over the box lb[0..1], ub[0..1] (lb[0],
// ub[0] the bounds of x; lb[1], ub[1] those of y).  Terms with |coefficient|
// below 1e-13 are skipped; an end needing an infinite bound is -1e30 (lo) or
// 1e30 (hi); an empty form gives [0, 0].
void two_term_range(double a, double b, const double *lb, const double *ub, double *lo,
                    double *hi);

// Recognises the constraint x_a + c x_b - c x_a x_b = 0 (rhs within 1e-10 of
// 0) with x_a >= 0, and x_b >= 0 when c < 0, x_b <= 0 when c >= 0 (each
// within 1e-10).  The linear part is num_lin terms (lin_ind, lin_val), the
// quadratic part num_q terms (q_row, q_col, q_val); lb, ub the bounds.
// Returns 1 for a match, with the linear term of coefficient 1 swapped to
// the front of the linear arrays; -1 when the constraint has the shape (two
// linear terms, one quadratic term that is not a square with coefficient
// >= -1e-10) but a condition fails; 0 when it does not have the shape.
int qconstr_is_switch_product(int32_t num_lin, int32_t *lin_ind, double *lin_val, int32_t num_q,
                              const int32_t *q_row, const int32_t *q_col, const double *q_val,
                              double rhs, const double *lb, const double *ub);

// Completes the *count terms (rows, cols, vals) with one zero square (v, v,
// 0) for every variable v that occurs in products only; the arrays must have
// room for the appended terms (at most twice the count).  marks is a zeroed
// scratch indexed by variable, left zeroed.  Updates *count and returns the
// count on entry.
int32_t qterms_add_zero_diagonals(int32_t *count, int32_t *rows, int32_t *cols, double *vals,
                                  int32_t *marks);
