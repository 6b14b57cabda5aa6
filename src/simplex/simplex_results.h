// What the result attributes read from the simplex workspace of the last
// simplex solve beyond its primal values and duals: slacks, reduced costs,
// basis statuses, dual norms, condition numbers of the basis, sensitivity
// ranges and the certificates of infeasibility and unboundedness.
//
// Copies take count entries from first, or the count listed indices, and
// answer 0, 10005 when the workspace or the array is missing, 10006 for an
// index out of range.  Routines that need the basis factorization answer
// 10005 while the workspace holds none.
#pragma once

#include <cstdint>

struct Model;
struct SimplexWork;
struct WorkCounter;

// Slacks of the rows and reduced costs of the columns of the workspace.
int simplex_get_slack_dispatch(Model *model, int first, int count, const int *list, double *out);
int simplex_get_rc_dispatch(Model *model, int first, int count, const int *list, double *out);
// Refreshes the workspace's primal vector (columns then rows) and copies it:
// columns into x, row slacks into slack (either may be null).  The row part
// is recomputed from the columns only in a workspace that owns its matrix;
// a loaded one keeps the published slacks.
int simplex_get_x_slack_dispatch(SimplexWork *work, double *x, double *slack);

// Basis statuses in the form of the VBasis and CBasis attributes (0 basic,
// -1 at lower bound, -2 at upper bound, -3 superbasic), from the workspace
// or else from the stored basis record.
int simplex_get_vbasis_dispatch(Model *model, int first, int count, const int *list, int *out);
int lp_solution_cbasis(Model *model, int first, int count, const int *list, int *out);

// State of the workspace: whether it holds a basis factorization (of
// either precision), pricing data (pricing records or dual norms), and
// whether it runs in extended precision.  0 without workspace.
int simplex_has_factor(const SimplexWork *work);
int simplex_has_pricing(const SimplexWork *work);
int simplex_is_extended(const SimplexWork *work);

// Kind of dual norms the workspace holds: 2 dual weights, 1 primal norms,
// 0 none (also without workspace).
int simplex_norms_kind(const SimplexWork *work);
// The basis statuses of the model's workspace (n + m entries) when it is
// an n by m workspace holding them, else null.
const int32_t *simplex_workspace_status(const Model *model, int n, int m);
// Norms of variables (constr_flag 0) or constraints (1) of the given kind.
int simplex_get_norms_dispatch(Model *model, int first, int count, const int *list, double *out,
                               int constr_flag, int kind, WorkCounter *counter);
// The basic column of a row (-1 when none is basic there or the row is out
// of range).  Slack columns are numbered n + row.
int32_t simplex_basis_head(const SimplexWork *work, int row);

// Condition numbers of the current basis: estimated, exact and 2-norm.
int basis_kappa_dispatch(Model *model, double *out, WorkCounter *counter);
int basis_kappa_exact_dispatch(Model *model, double *out, WorkCounter *counter);
int basis_n2kappa_dispatch(Model *model, double *out);

// Sensitivity ranges; any output may be null.
int sensitivity_obj_ranges(Model *model, int first, int count, const int *list, double *low,
                           double *up, WorkCounter *counter);
int sensitivity_bound_ranges(Model *model, int first, int count, const int *list,
                             double *lb_low, double *lb_up, double *ub_low, double *ub_up,
                             WorkCounter *counter);
int sensitivity_rhs_ranges(Model *model, int first, int count, const int *list, double *low,
                           double *up, WorkCounter *counter);

// A sparse work vector of the certificate routines.  The values are
// doubles in both builds: the extended build rounds its certificate once,
// where it leaves the workspace.
struct RayVector {
    int32_t *index;
    double *value;
};

// The Farkas certificate of an infeasible LP: stores the proof value in the
// model's SolutionInfo and *proof; with a vector, fills it and sets *count
// to its number of entries, or to minus the length when the result is
// dense (entry i at position i).
int simplex_farkas_ray(Model *model, int *count, RayVector *vector, double *proof,
                       WorkCounter *counter);
// The unbounded ray of an unbounded LP into the vector: *count entries.
int simplex_unbounded_ray(Model *model, int *count, RayVector *vector, WorkCounter *counter);


// The end state of a workspace as postsolve maps it back to the model that
// was presolved: the workspace's columns and rows, and, for each array
// given, the live statuses (columns then rows: the basis position of a
// basic variable, else -1 at lower, -2 at upper, -3 free or superbasic;
// the shifted and set-aside codes are given as their plain ones), the
// published primal values then slacks, and the reduced costs then duals
// (columns + rows entries each).  0, or 10005 when the workspace holds no
// published solution.
int simplex_postsolve_state(SimplexWork *work, int32_t *num_cols, int32_t *num_rows,
                            int32_t *status, double *x, double *dual);
