// The change of variables that makes a quadratic constraint (or the
// quadratic objective) with a small structure (q_structure.h) convex or puts
// it into a second-order-cone form: completed squares that absorb linear
// terms, shifted and rotated new variables with their bounds, the constant
// moved to the right-hand side, and tightened bounds of the structure's own
// variables.  The quadratic reformulation and the Q factor substitution turn
// the resulting QuadTransform into new variables, rows and cones.
//
// The argument conventions (term arrays, linear part, bounds, scratch) are
// those of q_structure.h; the constraint is read as "quadratic + linear <=
// rhs".  Every new square is written (x - s)^2 with s its shift.
#pragma once

#include <cstdint>

struct Env;

// The change of variables of one transformed constraint.  Allocated zeroed
// by qterms_transform_build through the environment's allocator; owned by
// the caller once returned and freed by qterms_transform_free.
struct QuadTransform {
    // Kind after the transform (QTERMS_*; a two-variable form may leave as
    // QTERMS_ISOLATED_PRODUCT).
    int32_t kind;
    // 1 when the structured terms, the absorbed linear terms and the
    // constant were written into the caller's QuadRowBuffer as one
    // homogeneous quadratic form; constant is then 0.
    int32_t in_buffer;
    // Triangles only: 1 when written as a difference of two squares, 0 for
    // the product form.
    int32_t difference_form;
    // Number of completed squares (terms whose linear part was absorbed),
    // plus 1 for a star; 0 means the transform moved nothing.
    int32_t shifted;
    // Cone members the structure contributes: 2 for kinds 2 to 5, shifted
    // for kind 1; plus 1 per completed isolated square; plus 1 when the final
    // constant is below -1e-10 and no buffer was used.
    int32_t count_a;
    // New variables the structure needs: count_a, plus 1 for a star.
    int32_t count_b;
    // 1 when the tightening of the bounds of first_var and second_var was
    // left to the caller (an isolated nonconvex term coexists with
    // structured terms): lower = max(lower, shift + lb), upper = min(upper,
    // shift + ub) with shift1, lb1, ub1 (and shift2, lb2, ub2).
    int32_t defer_bounds;
    // The constraint's right-hand side after every constant the transform
    // moved.
    double constant;
    // One shift per quadratic term (slot = term position), 0 where nothing
    // was shifted; one slot per quadratic term plus one per binary linear
    // term, null when that number is 0.  Owned.
    double *shifts;
    // The constraint's variables that form the structure (second_var is -1
    // for a star; third_var is used by triangles only).
    int32_t first_var;
    int32_t second_var;
    int32_t third_var;
    // Kinds 1 to 3: the shifts of first_var and second_var.  Star: the hub's
    // shift and the negated linear coefficient of the hub.  Triangle: the
    // ratios q2/q0 and q1/q0.
    double shift1;
    double shift2;
    // Bounds of the first and second new variable.
    double lb1;
    double lb2;
    double ub1;
    double ub2;
    // Coefficients of the first and second new variable on (first_var,
    // second_var) when a form is written as a difference of squares (every
    // two-variable form; a triangle with difference_form 1).
    double rot1[2];
    double rot2[2];
};

// A quadratic form rebuilt by qterms_transform_build in homogeneous form.
// Owned by the caller and reused from constraint to constraint; its arrays
// grow through the environment's allocator and are freed by
// quad_row_buffer_free.  A zeroed record is an empty buffer.
struct QuadRowBuffer {
    // Allocated entries of the three arrays (0 = none yet).
    int32_t capacity;
    // Terms written by the last transform that set in_buffer.
    int32_t length;
    // Set by the caller: the variable that stands for the constant 1, the
    // second factor of homogenised linear terms and both factors of the
    // constant term.
    int32_t unit_var;
    int32_t *rows;
    int32_t *cols;
    double *vals;
};

// Computes the transform of a constraint classified by qterms_classify.
//  - *kind, *isolated_pos, *structured_count: the classification's outputs;
//    they may be rewritten (a two-variable form handed on as an isolated
//    product; a form that needs no transform comes back as QTERMS_GENERAL).
//  - lb, ub: bounds indexed by variable, tightened where the structure
//    implies it (these stay even when a later step fails).
//  - vtype: variable types indexed by variable, or null.
//  - *num_q, q_row, q_col, q_val: the quadratic terms; with types given,
//    binary linear terms may become squares appended to them, so the arrays
//    need room for *num_q plus the number of linear terms; *num_q grows.
//  - usage: per-variable usage counters, or null.
//  - rhs: the right-hand side.
//  - *num_lin, lin_ind, lin_val: the linear part; it may shrink.
//  - dense: the dense linear scratch (all zero, left all zero).
//  - out: receives the record; left untouched unless one is returned.
//  - buf: the caller's buffer (unit_var set), written when in_buffer is set.
// Reads IntFeasTol, Presolve and KEST_PAR_PREQTOCONVEX from env.
// Returns 0 (with a record, or with *kind QTERMS_GENERAL and no record when
// no transform applies), 10020 when the quadratic part cannot be made
// convex by the transform (no record), 10001 when out of memory.
int qterms_transform_build(Env *env, int32_t *kind, int32_t *isolated_pos, double *lb,
                           double *ub, const char *vtype, int32_t *num_q,
                           int32_t *structured_count, int32_t *usage, int32_t *q_row,
                           int32_t *q_col, double *q_val, double rhs, int32_t *num_lin,
                           int32_t *lin_ind, double *lin_val, double *dense,
                           QuadTransform **out, QuadRowBuffer *buf);

// Frees the record and its shift array; a null record is ignored.
void qterms_transform_free(Env *env, QuadTransform *t);

// Frees the buffer's arrays and leaves it empty (unit_var kept).
void quad_row_buffer_free(Env *env, QuadRowBuffer *buf);
