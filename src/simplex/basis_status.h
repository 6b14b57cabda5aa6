// Basis statuses in the form of the VBasis and CBasis attributes, the start
// vectors of a stored basis, and dual norms computed with the basis factor.
//
// VBasis: 0 basic, -1 nonbasic at its lower bound, -2 at its upper bound,
// -3 superbasic (free nonbasic).  CBasis: 0 basic, -1 nonbasic.
#pragma once

struct Model;
struct SimplexWork;
struct WorkCounter;

// VBasis of count columns (list[k], or start + k): from the statuses of the
// model's workspace after a solve, in the user's orientation (a negated
// column at its internal lower bound is at its upper bound; a fixed
// nonbasic column by the sign of its reduced cost when duals exist), else
// from a usable stored basis.  0, 10002 without out, 10005 without a basis,
// 10006 for an index out of range.
int simplex_get_basis_status(Model *model, int start, int count, const int *list, int *out);
// The live basis of a workspace during a run: VBasis of its n columns and
// CBasis of its m rows (either may be null), by the rules above.
int simplex_live_basis(const SimplexWork *work, int *vbasis, int *cbasis);

// Start vectors of the stored basis: *primal and *dual point into the
// record (n and m values) or are null, by the start-vector state (2 both,
// 3 primal only, 4 dual only).  10005 without model, record, start array, a
// positive count or one of those states.
int basis_record_start_vectors(Model *model, const double **primal, const double **dual);
// Start vectors given and not yet processed (start-vector state 0).
int warm_start_pending(const Model *model);

// Dual norms of count columns (rows_flag 0) or row slacks (rows_flag 1):
// 0 for a nonbasic variable; for a basic one at position k the weight of
// the pricing records (kind 2; computed as for kind 1 when the records
// hold no weights) or else the squared norm of row k of the basis inverse
// computed with the double-build factor.  10005 without such a factor.
int simplex_get_norms(Model *model, int start, int count, const int *list, double *out,
                      int rows_flag, int kind, WorkCounter *counter);
// Kind of dual norms the live workspace can give: 2 the pricing weights
// (a dual run with full pricing, or KEST_PAR_EXACTNORM 1), 1 computed with
// the factor, 0 none (no double-build factor or no pricing record).
int simplex_live_norms_kind(const SimplexWork *work);
// All dual norms (n column norms then m row norms) when HasDualNorm is 2;
// otherwise returns the result of reading HasDualNorm and leaves out alone.
int lp_get_dual_norms(int n, int m, Model *model, double *out);
