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

#include "presolve/quadratic/product_linearize.h"
#include "presolve/quadratic/q_transform.h"
#include "runtime/env_array.h"

struct Env;
struct Model;
struct ModelData;
struct ProductVarTable;
struct WorkCounter;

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

// What the pass reads of the parameters (of the original model's
// environment), once at its start.
struct QreformSettings {
    int32_t pre_qlinearize;       // PreQLinearize
    double bigm;                  // PreSOS1BigM, or 1000 when negative
    int32_t nonconvex_allowed;    // NonConvex -1 or at least 2
    int32_t psd_adjust;           // KEST_PAR_QPSDADJUST != 0
    int32_t rotcone_as_bilinear;  // KEST_PAR_ROTCONEASBILIN, -1 counted as 0
};

// The state of one pass.  Everything here belongs to the pass and is freed
// at its end (qreform_pass_release).
struct QreformPass {
    Env *env;          // the presolved model's environment
    Model *model;      // the original model
    Model *pre;        // its presolved model, which the pass rewrites
    QreformSettings set;
    int32_t n;         // variables of the presolved model at the start
    int64_t m;         // linear constraints plus SOS constraints
    int64_t var_limit;
    int64_t row_limit;
    int32_t num_qc;    // quadratic constraints at the start
    EnvArray<int32_t> classes;  // QC_CLASS_* per quadratic constraint
    QreformCounts obj_counts;
    QreformCounts con_counts;
    int64_t extra_vars;
    int32_t obj_linearizable;
    int32_t strict;
    int32_t obj_mode;  // QREFORM_OBJ_*
    // Per constraint its transform (null when none), and the buffer that
    // the transforms share; its unit variable is n.
    EnvArray<QuadTransform *> transforms;
    QuadRowBuffer buffer;
    // The constraints kept quadratic (the one under examination at slot
    // kept.count until it is kept or dropped) and, per kept slot, the
    // index of its constraint in the model data.
    QcKeptConstrs kept;
    EnvArray<int32_t> kept_source;
    // The index the next new variable of a transformed or split constraint
    // gets; starts at n.
    int32_t next;
    // The first new variable of each kept slot's transform (-1 without).
    EnvArray<int32_t> kept_first_new;
    // Variables plus rows of the reformulated model before the new
    // variables of transformed constraints (the size check).
    int64_t size_before;
    // Scratch per variable, zero between uses.
    EnvArray<int32_t> marks;
    EnvArray<double> dense;
    ProductVarTable *table;
    int *objective_moved;
    int *rerun;
};

// Sets up a pass over the presolved model of model (settings, counts and
// the per-constraint and per-variable arrays).  0 or 10001; release the
// pass in either case.
int qreform_pass_init(QreformPass *p, Model *model, int *objective_moved, int *rerun);

// Frees everything the pass owns (the transforms, the buffer, the product
// variable table and the work arrays).
void qreform_pass_release(QreformPass *p);

// The settings of the pass from env's parameters.
QreformSettings qreform_settings(const Env *env);

// Size limits (variables, rows) of a pass at the restart level over n
// variables and m linear plus SOS constraints.
void qreform_size_limits(int32_t level, int64_t n, int64_t m, int64_t *var_limit,
                         int64_t *row_limit);

// Binary-like for classification (qreform_binary_like) of variable v.
bool qreform_var_binary_like(const ModelData *d, int32_t v);

// Classifies the objective and every quadratic constraint (counts,
// classes, the strict flag) and makes the linearization choice.  Returns 0,
// or 10021 (message set) for a nonconvex equality with nonconvex handling
// off.
int qreform_classify(QreformPass *p, WorkCounter *counter);

// The convexity test of the quadratic terms (rows, cols, vals) through the
// factor service with the factorization seed of the reformulation:
// *convex 1 or 0; returns 0, the status of a limit that stopped the
// service (9, 11, 16, 17; *convex 0) or an error.  objective selects the
// objective's messages; skip_binaries the exemption of type-'B' diagonals.
int qreform_psd_test(QreformPass *p, int objective, int skip_binaries, int64_t count,
                     const int32_t *rows, const int32_t *cols, const double *vals, int *convex,
                     WorkCounter *counter);

// Why the per-constraint phase stopped the pass without an error (*stop):
// 0 it did not, 3 infeasible, 9, 11, 16, 17 a limit status of the factor
// service, or QREFORM_STOP_TOO_LARGE when the new variables would take the
// model past 2,000,000,000 variables plus rows.
enum : int32_t { QREFORM_STOP_TOO_LARGE = -1 };

// The per-constraint phase over the constraints of classes 0 and 2 (in
// index order), then the new variables of transformed and split
// constraints with their defining rows and bounds.  Returns 0 (see *stop),
// 10020 (a nonconvex constraint with nonconvex handling off) or an error.
int qreform_examine_constraints(QreformPass *p, int *stop, WorkCounter *counter);

// Moves the terms without a factor of type 'B' to the front of the count
// terms (rows, cols, vals together) and returns their number in *front.
void qterms_partition_binary(int32_t count, int32_t *rows, int32_t *cols, double *vals,
                             const char *vtype, int32_t *front);

// The work copy of one constraint under examination ("quadratic + linear
// <= rhs" or "= rhs"): its terms in the kept arrays with their counts.
struct QcWorkCopy {
    int32_t nq;
    int32_t *qrow;
    int32_t *qcol;
    double *qval;
    int32_t nl;
    int32_t *lind;
    double *lval;
    double rhs;
};

// Exchanges terms a and b of the work copy.
inline void qc_work_swap_terms(QcWorkCopy *w, int32_t a, int32_t b) {
    if (a == b) return;
    const int32_t r = w->qrow[a], c = w->qcol[a];
    const double v = w->qval[a];
    w->qrow[a] = w->qrow[b];
    w->qcol[a] = w->qcol[b];
    w->qval[a] = w->qval[b];
    w->qrow[b] = r;
    w->qcol[b] = c;
    w->qval[b] = v;
}

// The statuses with which a limit stops the factor service (time,
// interrupt, work, memory).
inline bool qreform_limit_status(int32_t status) {
    return status == 9 || status == 11 || status == 16 || status == 17;
}

// Rewrites the work copy w of a kept constraint by its transform t (kind
// from_kind before the transform, isolated position iso, structured count
// structured): the transform's new variables, numbered from p->next on,
// replace the structure's variables, the absorbed linear terms go and the
// right-hand side takes the constants.  *added: the number of new
// variables.
void qreform_rewrite_transformed(QreformPass *p, const QuadTransform *t, int32_t from_kind,
                                 int32_t iso, int32_t structured, QcWorkCopy *w,
                                 int32_t *added);

// Adds the new variables n .. next - 1 of the transformed and split
// constraints (when there are any) and, per kept constraint with a
// transform, the rows, SOS1 sets and bounds that define them.
int qreform_add_transformed_vars(QreformPass *p, WorkCounter *counter);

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
