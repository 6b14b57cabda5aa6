// The model data of the dual of a model: the LP dual, the dual of a convex
// QP and the dual of a second-order-cone model, and the basis of an LP
// that an optimal basis of its LP dual gives.
#pragma once

#include <cstdint>

struct Env;
struct ModelData;

// Builds the model data of the LP dual of the LP held in `data` (which is
// not changed).  Bounds whose magnitude is at or beyond `huge` count as
// infinite; the bounds of the dual variables have magnitude `inf`.
//
// Layout: n rows (one per column of the input) and m + k columns: first
// one per row of the input, then one per finite upper bound in column
// order.  The dual's sense is the opposite of the input's and its optimal
// ObjVal equals the input's.  Returns the new record, owned by the caller
// (model_data_free), or null when memory runs out or the dual would have
// more than 2^31 - 1 columns.
ModelData *model_data_build_dual(Env *env, const ModelData *data, double inf, double huge);

// The dual of a convex QP (the input's quadratic objective, stored for
// minimization, is positive semi-definite): n rows and n + m + k columns,
// first n copies of the input's variables in [-huge, huge] that carry the
// quadratic objective (a copy of the input's terms), then the row and
// bound columns of the LP form.  `huge` also bounds the dual variables.
// Null as model_data_build_dual.
ModelData *model_data_build_qp_dual(Env *env, const ModelData *data, double huge);

// The dual of a model with linear rows and second-order cones (each cone's
// first member is its head): one dual cone variable per cone member before
// the row columns, the dual's cones over them, then the row and bound
// columns of the LP form, then one column for each cone member with a
// finite nonzero lower bound (a cone is not invariant under a shift of its
// members, so those bounds are dualized as they stand).  `huge` serves as
// both thresholds of the LP form.  Null as model_data_build_dual.
ModelData *model_data_build_socp_dual(Env *env, const ModelData *data, double huge);

// The basis of the LP `data` that a basis of its LP dual (built by
// model_data_build_dual with the threshold `huge`) gives by complementary
// slackness.  dual_status holds the statuses of the dual's dual_cols
// columns then of its dual_rows row slacks, >= 0 basic and negative
// nonbasic (the simplex workspace's status array, or VBasis then CBasis).
// Fills status with n column statuses then m row statuses in the simplex
// convention: the basic ones numbered 0, 1, ... in index order, -1 at the
// lower bound, -2 at the upper bound, -3 nonbasic at 0 for a column
// without lower bound.  A nonsingular dual basis gives exactly m basic
// entries.  0, 10002 for a null array, or 10003 when the counts are not
// those of the LP dual of data.
int lp_dual_basis_to_primal(const int32_t *dual_status, int32_t dual_cols, int32_t dual_rows,
                            int32_t *status, const ModelData *data, double huge);

struct Model;

// The source of a derived model read in its unscaled form: derived-model
// builders call model_unscaled_enter before they read the model data and
// model_unscaled_leave after, which gives the model its scaling, column
// negation and row-wise copy back exactly as they were.
struct UnscaledView {
    int32_t active;      // the model data were unscaled by the enter call
    int32_t had_scale;   // scale factors were present
    int32_t had_rowwise; // a row-wise copy was present
};
void model_unscaled_enter(Model *model, UnscaledView *view);
// 0, or the error of scaling again (the model data then stay unscaled,
// which is a valid state of the same model).
int model_unscaled_leave(Model *model, UnscaledView *view);
