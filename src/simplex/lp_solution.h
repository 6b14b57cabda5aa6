// Access to the LP solution a model holds: from the simplex workspace of
// the last simplex solve, from the solution vectors of a non-simplex solve,
// or from the stored basis.  Copies take count entries from first, or the
// listed indices; a count of -1 without a list is the whole array.
#pragma once

// The kinds of lp_solution_available (LP_SOLUTION_BASIS, _PRIMAL, _DUAL).
#include "model/model_hooks.h"

struct Env;
struct Model;

// 1 when the model holds an LP solution of the kind, else 0.
int lp_solution_available(const Model *model, int kind);
// Non-zero when the model has a simplex workspace or a stored basis with
// status arrays.
int lp_has_basis_info(const Model *model);
// Start data of kind 2, 3 or 4 in the stored basis record (warm_start_ready),
// of kind 2 (warm_start_full).
int warm_start_ready(const Model *model);
int warm_start_full(const Model *model);
// Bit 1: the model has a basis to start from; bit 2: it has start vectors.
int lp_warmstart_mode(Env *env, const Model *model);

// Copies from the solution vectors: primal values, duals, reduced costs,
// slacks (linear constraints then quadratic ones).  Without primal values
// (duals) in the vectors, lp_solution_x (lp_solution_pi) reads the
// interior solution crossover kept in the SolutionInfo.  0, 10005 when
// the vectors or the array are missing, 10006 for an index out of range.
int lp_solution_x(Model *model, int first, int count, const int *list, double *out);
int lp_solution_pi(Model *model, int first, int count, const int *list, double *out);
int lp_solution_rc(Model *model, int first, int count, const int *list, double *out);
int lp_solution_slack(Model *model, int first, int count, const int *list, double *out);
// All primal values (x, may be null) and all slacks (slack, may be null)
// of the current LP solution.
int lp_solution_primal(Model *model, double *x, double *slack);
// The whole basis: vbasis for the variables, cbasis for the constraints
// (either may be null).
int lp_solution_basis(Model *model, int *vbasis, int *cbasis);
// A fresh SolutionVectors for a model solved by barrier or PDHG whose
// simplex workspace holds the solution (x, slack, rc, pi in the record's
// minimization form, status, method and its iteration count, objective
// values); it replaces the model's record.  0 or the error of a read
// (10001 out of memory), with the old record kept.
int solution_vectors_from_simplex(Model *model);
