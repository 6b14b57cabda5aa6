// Column edits on the linked form of the presolve working model that
// several reductions share: a column replaced by an affine function of
// another column in every row (with its reduction record), the same under
// the substitution-factor limit, a column that takes only its two bound
// values rewritten as a binary, and the removal of a negligible entry with
// the activity data kept exact.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct PresolveNode;
struct WorkCounter;

// Replaces column c by a * x_t + b in every row and in the objective:
// x_c = a x_t + b.  The caller has made t's bounds (and type) imply c's.
// scratch holds one node pointer per row (the caller's, contents free);
// with row_marks given, each touched row r gets row_marks[r] = 1 and its
// activity is left to the caller, otherwise the activity of each touched
// row is recomputed.  A new entry of t whose value cancels to exactly 0 is
// deleted; one that becomes smaller than 1e-10 without vanishing is
// dropped only when its effect over t's bounds is negligible against
// FeasibilityTol (its lower-bound contribution moving into the right-hand
// side), and kept otherwise, so that the row stays what it was.  Writes a
// short-form REDREC_SUBST_COL record (c = b + a t), sets col_len[c] to -3,
// counts one removed column, tightens t's substitution factors, and adds
// one to *subst_count and the entries inserted to *inserted_count (each
// may be null).  0; 10003 for bad indices, c equal to t, a removed column
// or a column c that is used outside the linear rows and the linear
// objective (nothing changed); 10001 (nothing changed).
int presolve_subst_col_affine_linked(PresolveModel *pm, Env *env, int32_t t, int32_t c,
                                     double a, double b, PresolveNode **scratch,
                                     int32_t *row_marks, int32_t *subst_count,
                                     int32_t *inserted_count);

// The same under KEST_PAR_AGGMULTLIMIT (M): accepted only when
// col_subst_min_factor[c] * |a| >= 1/M and |a| * col_subst_max_factor[c]
// <= M, and when c is used only in the linear rows and the linear
// objective.  *accepted gets 1 when accepted; with test_only nothing is
// changed either way.  0 or the substitution's code.
int presolve_try_subst_col_affine(Env *env, PresolveModel *pm, int32_t c, int32_t t, double a,
                                  double b, PresolveNode **scratch, int32_t *row_marks,
                                  int32_t *subst_count, int32_t *inserted_count,
                                  int32_t test_only, int32_t *accepted);

// Rewrites a column that takes only its two (finite) bound values l and u
// as x = o + s y with y binary: the shift (complement 0) o = l, s = u - l;
// the complement (complement 1) o = u, s = l - u.  Writes a REDREC_COL_AFFINE
// record (unless o is 0 and s is 1), moves the offset into the right-hand
// sides and the objective (quadratic terms included), scales the entries,
// sets the bounds to [0, 1] and the type to binary, recomputes the
// activity data of the column's rows and marks them and the column
// changed.  0; 10003 for a bad or removed column, an infinite bound, or a
// column in an SOS, a quadratic constraint, a general or nonlinear
// constraint, a semi-continuous or piecewise-linear column or a scenario
// selector (nothing changed); 10001 when the record cannot be written
// (nothing changed).
int presolve_shift_or_complement_col(Env *env, PresolveModel *pm, int32_t col,
                                     int32_t complement, WorkCounter *work);

// Deletes the entry of `column` in `row` (entry_column points at the
// node's column field) when new_coef is at most 1e-13 in magnitude and the
// entry is live, taking its old contribution with coefficient old_coef out
// of the row's activity data (lb, ub: the bounds the data were computed
// with; inf: the infinite-bound threshold) with outward rounding.  Returns
// the coefficient removed from the activity data, 0 when nothing happened.
double presolve_drop_tiny_coef(PresolveModel *pm, int32_t row, int32_t *entry_column,
                               int32_t column, double new_coef, double old_coef, double inf,
                               const double *lb, const double *ub);
