// The second half of a pass of the quadratic reformulation of a presolved
// model: once the per-constraint phase has settled which quadratic
// constraints stay quadratic, products are replaced by the product
// variables of the pass's ProductVarTable (product_var_table.h):
//  1. the quadratic objective, when the pass linearizes it, becomes linear
//     terms in product variables and its Q is deleted;
//  2. every quadratic constraint that does not stay quadratic becomes a
//     linear row with product variables, a product-term row or a plain
//     linear row;
//  3. the kept quadratic constraints replace the model data's arrays;
//  4. the constraints with several terms and a nonconvex part are
//     rewritten with product variables (qconstr_rewrite_nonconvex) and,
//     under PreMIQCPForm 2 or -1, separable convex constraints are split
//     into linear rows over square variables (qconstr_split_separable);
//  5. the product variables are scaled and defined, and the pending updates
//     applied.
//
// Conventions: the model is the presolved model; the objective is held in
// minimisation form (linear coefficients times the model's sense, and
// triplets (i, j, q) each contributing q/2 x_i x_j); quadratic constraint
// terms (i, j, q) contribute q x_i x_j.  A variable is fixed when its range
// is at most 1e-13.  A '>' quadratic constraint is read negated as a '<'
// one.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ProductVarTable;
struct QuadTransform;
struct WorkCounter;

// Classes of the quadratic constraints of a pass.
enum : int32_t {
    // Inequality with a product of two non-binary-like variables; tested for
    // convexity and kept when convex.
    QC_CLASS_GENERAL = 0,
    // No quadratic terms: becomes a linear row.
    QC_CLASS_LINEAR = 1,
    // Inequality whose every product has a binary-like factor; kept when
    // convex, else linearized.
    QC_CLASS_LINEARIZABLE = 2,
    // Rewritten as a linear row with product variables.
    QC_CLASS_LINEARIZE = 3,
    // One nonconvex term: becomes a product-term row.
    QC_CLASS_PRODUCT_ROW = 6,
    // Several terms with a nonconvex part: qconstr_rewrite_nonconvex.
    QC_CLASS_NONCONVEX = 7,
    // 100 + k: kept in transformed or split form, k the index of the
    // constraint's first new variable.
    QC_CLASS_TRANSFORMED = 100,
};

// Quadratic constraints in the layout of the model data's arrays: linear
// part lbeg/lind/lval, quadratic part qbeg/qrow/qcol/qval (begins have
// count + 1 entries), sense, rhs and name per constraint.  The arrays come
// from the environment's allocator (names are borrowed pointers into the
// model's name storage, never freed here).  The per-constraint phase fills
// one with the constraints it keeps; qreform_linearize installs them in the
// model data and hands back the model's previous arrays in the same record.
struct QcKeptConstrs {
    int32_t count;
    int32_t cap_constrs;  // entries of sense, rhs and name; lbeg and qbeg one more
    int32_t cap_lnz;      // entries of lind and lval
    int32_t cap_qnz;      // entries of qrow, qcol and qval
    int32_t *lbeg;
    int32_t *lind;
    double *lval;
    int32_t *qbeg;
    int32_t *qrow;
    int32_t *qcol;
    double *qval;
    char *sense;
    double *rhs;
    char **name;  // null when no constraint is named
};

// Frees the arrays (not the names) and zeroes the record.
void qc_kept_free(Env *env, QcKeptConstrs *kept);

// What the first half of the pass decided.
struct QLinearizeInput {
    // 1 or 3: linearize the objective (1 after a failed convexity test, 3
    // without one); any other value leaves the objective alone.
    int32_t obj_mode;
    // The pass's big-M limit (PreSOS1BigM, or 1000 when it is negative).
    double bigm;
    // One class per quadratic constraint the model data holds on entry
    // (QC_CLASS_*, or QC_CLASS_TRANSFORMED + k).
    const int32_t *classes;
    // One slot per such constraint, the constraint's transform or null
    // (a constraint of class 100 + k without a transform is a split form);
    // the array itself may be null when no constraint has one.
    QuadTransform *const *transforms;
    // New variables the pass expects (sizes the dense accumulator).
    int64_t expected_new_vars;
};

// Runs steps 1 to 5 on the presolved model pre with the pass's table (made
// by the caller with product_table_create and freed by it).  kept holds the
// constraints that stay quadratic; on return it holds the model's previous
// quadratic-constraint arrays (or, when the pass stopped before the
// install, its own), for the caller to free with qc_kept_free.
// *infeasible is set to 1 when an emptied row is violated by more than
// FeasibilityTol (the pass stops then, with 0); *rerun to 1 when
// qconstr_rewrite_nonconvex added a quadratic constraint.  Returns 0, 10001,
// 10020 (a product definition cannot be written) or an error of the
// model-building interface; additions already made stay pending.
int qreform_linearize(Model *pre, ProductVarTable *table, const QLinearizeInput *in,
                      QcKeptConstrs *kept, int *infeasible, int *rerun, WorkCounter *wc);

// Rewrites the constraints of class QC_CLASS_NONCONVEX among the count
// constraints of the given arrays (the model's quadratic constraints before
// the install): products of two non-binary-like factors become product
// variables of kind PRODUCT_KIND_GENERAL (a positive square of an
// inequality stays), products with a binary-like factor big-M or SOS
// product variables.  A constraint that keeps squares is added as a new
// quadratic constraint and sets *rerun; the others become linear rows.
// Applies the pending updates at the end.  0 or an error code.
int qconstr_rewrite_nonconvex(Model *model, ProductVarTable *table, int32_t count,
                              const int32_t *lbeg, const int32_t *lind, const double *lval,
                              const int32_t *qbeg, const int32_t *qrow, const int32_t *qcol,
                              const double *qval, const double *rhs, const char *sense,
                              char *const *names, const int32_t *classes, double bigm, int *rerun);

// Under PreMIQCPForm 2 or -1 on a top-level environment: replaces every
// separable convex quadratic constraint of the model data (squares with
// non-negative coefficients and terms with a fixed factor) with enough
// terms by a linear row over square variables y >= x^2, scaled by the
// square root of its number of quadratic terms.  0 or an error code.
int qconstr_split_separable(Model *model, ProductVarTable *table);
