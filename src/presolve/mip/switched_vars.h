// On-off structure in a model's data: the variables that a binary switches
// off through rows of two entries, the small quadratic constraints sorted
// into kinds (switch products, hyperbolic constraints, squares bounded by a
// variable, perspective forms) with their normalisation in place and the
// rewrite of switched squares into perspective form, and the estimate of
// what a perspective treatment of the objective's switched squares would
// gain at a relaxation solution.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

// Kinds of small quadratic constraints (qconstr_classify_small), in the
// form they have after the normalisation.
enum {
    QC_KIND_NONE = 0,
    // x_a + c x_b - c x_a x_b = 0 with the sign conditions of
    // qconstr_is_switch_product; x_a not switched (1) or switched (2).
    QC_KIND_SWITCH_PRODUCT = 1,
    QC_KIND_SWITCHED_PRODUCT = 2,
    // -x y <= r, r < 0, x, y >= 0, not both continuous.
    QC_KIND_HYPERBOLIC = 4,
    // q x_t^2 - x_w <= 0, q > 0, x_w >= 0; x_t not switched and neither
    // continuous nor with a negative lower bound (5), or switched (6).
    QC_KIND_SQUARE_BOUND = 5,
    QC_KIND_SWITCHED_SQUARE = 6,
    // A kind-6 constraint rewritten as q x_t^2 - z x_w <= 0, z the binary
    // that switches x_t.
    QC_KIND_PERSPECTIVE = 7,
    // q x_s^2 - x y <= 0, x_s binary, x or y with a lower bound above 0.01.
    QC_KIND_BINARY_PERSPECTIVE = 8,
};

// What qconstr_classify_small found; every counter is zeroed at its entry.
struct QConstrKindCounts {
    int32_t switch_shapes;       // one quadratic and two linear terms, not kind 2
    int32_t switch_products;     // kind 2
    int32_t hyperbolic;          // kind 4
    int32_t square_bounds;       // kind 5
    int32_t switched_squares;    // kind 6 (moved to perspective_forms by the rewrite)
    int32_t perspective_forms;   // continuous perspective forms and kind 7
    int32_t binary_perspective;  // kind 8
};

// For every variable x that is not binary, the binary z (type 'B', not
// fixed) that switches it off: x = 0 when z = 0 and x in [on_lower[x],
// on_upper[x]] when z = 1, as implied by rows of sense '<', right-hand side
// exactly 0 and two entries, c z + e x <= 0 (e < 0 gives the lower end -c/e,
// e > 0 the upper end; a non-negative lower bound of x stands in for a
// missing lower end and a non-positive upper bound for a missing upper
// end).  switch[x] is -1 for a variable that no binary switches; of two
// binaries the one with the larger index wins.  on_lower and on_upper may be
// null; their entries are written only where switch >= 0.  Reads the types,
// bounds, the columns and the row-wise copy (which must be current) of
// data.  0; 10005 for rows without a row-wise copy (switch all -1); 10001 (switch
// all -1).
int find_switched_vars(const ModelData *data, Env *env, int32_t *sw, double *on_lower,
                       double *on_upper);

// Sorts the quadratic constraints of model's data with at most two
// quadratic and at most two linear terms into the kinds above (kind[i] for
// constraint i; every other constraint is kind 0) and counts them.  On the
// way it normalises in place, whatever the constraint's sense (each
// normalisation divides by a positive leading coefficient, so the
// constraint's feasible set stays as it was): -m x y {sense} r with m >
// 1e-10, x, y >= 0 and r < 0 becomes -x y {sense} r/m; q x^2 + l w {sense}
// r with q > 0, l < -1e-10, |r| < 1e-10 and w >= 0 becomes (q/-l) x^2 - w
// {sense} 0; m x y + q x_s^2 {sense} r with m < -1e-10, q > 0, |r| < 1e-10,
// x_s binary and x or y with a lower bound above 0.01 becomes -x y +
// (q/-m) x_s^2 {sense} 0.  The kinds stated as '<=' forms (4 to 8) and the
// continuous perspective forms are given only to constraints of sense '<'.
// The two linear terms of a switch shape are put with the coefficient 1
// first.
//
// sw (may be null) is a switch array of the caller (find_switched_vars);
// without one, when switch shapes or squares bounded by a variable were
// found, the routine builds the row-wise copy and computes the switch array
// itself, and then, when MIQCPMethod <= 0, rewrites every kind-6 constraint
// q x_t^2 - x_w <= 0 into q x_t^2 - z x_w <= 0 (kind 7), z the binary that
// switches x_t: for binary z the two have the same points, since x_t = 0
// and x_w >= 0 when z = 0.  After a normalisation or the rewrite, a model
// data with per-variable quadratic-constraint lists gets its row-wise copy
// rebuilt (and its rows' entries ordered).
//
// 0 or an error code (10001).  The normalisations stay in the data when a
// later step fails; the rewrite is made completely or not at all.
int qconstr_classify_small(Model *model, int32_t *kind, QConstrKindCounts *counts,
                           const int32_t *sw, WorkCounter *counter);

// Estimates at the relaxation solution x (num_vars values, may be null)
// with objective value objval how much a perspective treatment of the
// objective's switched squares would gain: with more than 14 binary
// variables and more than two squares q v^2 (stored coefficient q > 0) of
// variables v that occur in no other objective term, the gain is the sum,
// over those squares whose v is switched by a binary z with IntFeasTol <=
// x_z <= 1 - IntFeasTol, of x_v^2 (1 - x_z) q / x_z.  *large is 1 when the
// gain is above 0.01 |objval| + 0.01, else 0 (also on every failure).
// Builds the row-wise copy when the data has none.  0 or an error code
// (10001).
int perspective_gain_test(Model *model, const double *x, double objval, int *large,
                          WorkCounter *counter);
