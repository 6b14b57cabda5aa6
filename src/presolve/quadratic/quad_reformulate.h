// One pass of the quadratic reformulation of a presolved model: the
// classification of the quadratic objective and of every quadratic
// constraint, the size limits and the objective gate, the convexity test of
// each constraint with its structure transforms and split forms, and the
// hand-over to the product linearization.
//
// A pass decides for the objective and for each quadratic constraint whether
// its quadratic part stays (it is convex, or a cone in a recognised form), is
// rewritten over new variables into a convex or cone form, or is linearized
// through product variables.  Nonconvex parts that cannot be linearized
// become product-term rows (or constraints over product variables) when
// NonConvex is -1 or 2 and above, and are refused otherwise:
//   10020 "Objective Q not PSD (...)" / "Constraint Q not PSD (...)",
//   10021 "Quadratic equality constraints are non-convex. Set NonConvex
//          parameter to -1 or 2 to solve model."
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Classes of the quadratic constraints within one pass.
enum : int32_t {
    // Inequality with a product of two non-binary-like variables: tested for
    // convexity.
    QC_CLASS_GENERAL = 0,
    // No quadratic terms: becomes a linear row.
    QC_CLASS_LINEAR = 1,
    // Inequality whose every product has a binary-like factor: kept when
    // convex, else linearized.
    QC_CLASS_LINEARIZABLE = 2,
    // Rewritten as a linear row over product variables.
    QC_CLASS_LINEARIZE = 3,
    // One nonconvex term: becomes a product-term row.
    QC_CLASS_PRODUCT_ROW = 6,
    // Several terms with a nonconvex part: rewritten over product variables
    // into a new constraint.
    QC_CLASS_NONCONVEX = 7,
    // 100 + k: kept in transformed or split form; k is the index of the
    // constraint's first new variable.
    QC_CLASS_TRANSFORMED = 100,
};

// Objective modes of a pass.
enum : int32_t {
    QREFORM_OBJ_KEEP = 0,         // stays quadratic (convex, or no objective Q)
    QREFORM_OBJ_LINEARIZE = 1,    // not PSD but linearizable: linearized
    QREFORM_OBJ_LINEARIZE_NOW = 3 // linearized without a convexity test
};

// New variables and rows that linearizing a list of quadratic terms needs.
struct QreformCounts {
    int64_t vars;
    int64_t rows;
    // Some term multiplies two non-binary-like variables (it cannot be
    // linearized; it still counts one new variable).
    int32_t not_linearizable;
};

// Adds to *counts what linearizing the count terms (rows, cols, vals) needs:
// equality is 1 for an equality constraint (the objective counts as an
// inequality), bigm the pass's big-M limit; vtype, lb, ub the variables'
// types and bounds.
void qreform_count_terms(int64_t count, const int32_t *rows, const int32_t *cols,
                         const double *vals, const char *vtype, const double *lb,
                         const double *ub, int equality, double bigm, QreformCounts *counts);

// One pass over the presolved model held by model's presolve link.
//  - level: the second restart counter of a root MIP search (0 outside a
//    MIP search); it sets the size limits of the linearization.
//  - *objective_moved: set to 1 when the pass moved the whole objective into
//    a quadratic constraint; *rerun: set to 1 when it added a quadratic
//    constraint that another pass has to test.  Both are set to 0 first.
// UpdateMode is 1 during the pass and restored on every way out.
// Returns 0; 3 when a constraint was found infeasible; 9, 11, 16 or 17 when
// the factor service stopped on that limit status; 10001; 10020 (not PSD,
// nonconvex handling off, or a product definition that cannot be written);
// 10021 (a nonconvex equality, nonconvex handling off); 10025 (the model
// would grow past 2,000,000,000 variables plus rows); or an error of the
// model-building interface or of the factor service.  A pass that stops
// leaves the presolved model in an intermediate state for the caller to
// discard.
int quad_reformulate(Model *model, int32_t level, int *objective_moved, int *rerun,
                     WorkCounter *counter);
