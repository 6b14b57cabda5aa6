// The LP solution of a solved simplex workspace in user space, its check
// against the user's tolerances, and the user-space views of the stored
// (possibly scaled and negated) model data.
#pragma once

#include <cstdint>

struct Model;
struct SimplexWork;
struct WorkCounter;

// Largest violations of a published solution, in user units: bounds of
// the columns, rows (from the activities recomputed from x), and dual
// signs of the reduced costs and duals against the basis statuses.
struct LpSolutionCheck {
    double bound_vio;
    double constr_vio;
    double dual_vio;
    // What the refined solves left of the basis equations, in user units
    // and beyond the rounding of their terms: |b - A x - s| of the rows
    // whose slack is nonbasic and |c_j - a_j^T y| of the basic columns.
    // Beyond the tolerances the values are not the basic solution (a
    // factor that lost entries as tiny), and a point feasible and dual
    // feasible by the violations above may be far from the optimum.
    double primal_residual;
    double dual_residual;
    double obj_val;  // objective of x in the user's sense, with the constant
};

// Computes the solution of the workspace's basis afresh from a new
// factorization: nonbasic values from their statuses, basic values by
// FTRAN refined against the rows' residuals, duals by BTRAN and reduced
// costs from the duals.  A strong-branching child with
// KEST_PAR_SIMPLEXENDFAC 0 (SimplexWork factor.restored) first publishes
// from the run's own factor and keeps that only when the basis equations
// hold to within a thousandth of the user's tolerances and an optimum
// keeps within those tolerances; otherwise it is published from a new
// factorization as any other solve.  The values are stored in
// user space in the workspace (x: n columns then m slacks, pi: m, rc: n,
// basis_status: the n + m statuses) and sets the availability bits of
// `flags`.  check (may be null) receives the violations, the residuals and
// the objective.
// 0; 10001; 10005 when the basis cannot be factorized (nothing published).
int simplex_publish_solution(Model *model, WorkCounter *counter, LpSolutionCheck *check);
// Internal value of a nonbasic variable from its status and bounds: the
// bound it sits at (0 for an infinite one), 0 for a free variable.
double nonbasic_value(int32_t status, double lb, double ub, double inf);
// Drops the published values of the workspace (a run without a solution).
void simplex_clear_solution(SimplexWork *work);
// Nonzero when the model's workspace ran with a feasibility or optimality
// tolerance looser than the environment's FeasibilityTol / OptimalityTol.
int simplex_tolerances_relaxed(const Model *model);

// User-space views of the model data: count entries from start (or the
// listed ones; count -1 means all), written into out.  Bounds at or beyond
// KEST_PAR_INFBOUND read as +-1e100; negated columns, '>' rows, the
// objective sense and scaling are undone.
void model_user_lb(Model *model, int start, int count, const int *list, double *out);
void model_user_ub(Model *model, int start, int count, const int *list, double *out);
void model_user_obj(Model *model, int start, int count, const int *list, double *out);
void model_user_rhs(Model *model, int start, int count, const int *list, double *out);
// Tag strings of variables, linear constraints and quadratic constraints
// (the model's own strings, null where none).
void model_get_vtags(Model *model, int start, int count, const int *list, const char **out);
void model_get_ctags(Model *model, int start, int count, const int *list, const char **out);
void model_get_qctags(Model *model, int start, int count, const int *list, const char **out);
