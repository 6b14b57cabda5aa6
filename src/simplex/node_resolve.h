// Re-solves of an LP in the simplex workspace its model keeps between
// solves: the branch-and-bound search moves its relaxation from node to
// node by bound changes and node bases, and the dual simplex continues in
// the workspace (its arrays, the full row-wise copy of the matrix, the
// basis and the pricing weights) instead of loading it afresh per node.
//
// The usual sequence of a node switch:
//   lp_kept_change_bounds(lp, ...)       the node's bounds, O(changes)
//   lp_kept_install_basis(lp, ...)       optional: the node's stored basis
//   simplex_solve(lp, 1, nullptr, ...)   continues in the kept workspace
//   lp_kept_basic_weights(lp, ...)       the weights the node keeps
//
// A workspace is kept for continuation once one of the two entries above
// succeeded on it; the next dual simplex_solve without a given basis then
// neither rebuilds the workspace nor its row-wise copy of the matrix, and
// starts from the kept or installed basis with the kept or installed
// steepest-edge weights.  Each such run factorizes its starting basis
// afresh and refills the copy of the nonbasic columns, so that a node's run
// depends on its bounds, basis and weights rather than on the nodes the
// workspace visited before.  Publication, the check of the user's
// tolerances, Cutoff, IterationLimit, the statuses and the work charged are
// those of any simplex_solve.  A model update, a primal solve or a given
// basis ends the continuation: that solve (or the next one) loads the
// workspace as usual.  The same sequence of calls gives the same
// iterations and results bit for bit.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Changes count column bounds of lp in its kept workspace.  senses[k]:
// 'L' lower bound, 'U' upper bound, 'B' both set to values[k]; values are
// in the user's space of the model (1e100 and beyond infinite).  Writes the
// bounds as the model update stores them (scaled, and mirrored for a
// column kept negated) into the model data and thus into the workspace
// that points into it; basis, factor, row-wise copies and pricing weights
// stay in place, the nonbasic columns take their new bounds and the basic
// values are recomputed when the next solve starts.  The user's bound
// attributes show the new values, the results of the last solve are
// dropped.  O(count).  A change that makes the lower bound alone infinite,
// or ends that, turns the column's stored negation on or off: its entries
// change, and the next solve loads the workspace (from its basis).
// 0; 10002 for a null lp or (with count > 0) a null array; 10005 when lp
// keeps no loaded simplex workspace of its current dimensions (solve it
// once first), holds pending model updates or is not a plain LP (in
// either build); 10003 for a negative count, a column out of range, an
// unknown sense, a NaN value, a lower bound of +infinity or an upper bound
// of -infinity.  Nothing is changed on an error.
int lp_kept_change_bounds(Model *lp, int32_t count, const int32_t *cols, const char *senses,
                          const double *values, WorkCounter *counter);

// Installs a basis in lp's kept workspace: col_status (n) and row_status
// (m) in the convention of VBasis and CBasis (0 basic, -1 at lower, -2 at
// upper, -3 superbasic or free), with exactly m basic entries.
// basic_weights (m, or null) are the dual steepest-edge weights of the
// basic variables in compact order: the basic columns, then the basic
// rows, each in index order (what lp_kept_basic_weights gives); entries
// that are not positive and finite, or a null array, have their weights
// computed afresh by the next solve's first factorization.  0; 10002 for a null lp or status
// array; 10005 as for lp_kept_change_bounds; 10003 for a status out of
// range or a basic count other than m.  Nothing is changed on an error.
int lp_kept_install_basis(Model *lp, const int32_t *col_status, const int32_t *row_status,
                          const double *basic_weights, WorkCounter *counter);

// The dual pricing weights of lp's kept workspace in compact order (basic
// columns, then basic rows, in index order) into out (m entries), after a
// dual simplex run that ended with a basis: the weights the run's pricing
// holds for the basis it ended with.  0; 10002 for a null argument; 10005
// without a workspace holding a basis and dual pricing weights.
int lp_kept_basic_weights(const Model *lp, double *out);

// After a model update whose only changes were variable bounds and that
// kept lp's workspace, moving the bounds into it in place (an update ends
// the workspace's continuation): lets the next simplex_solve without a
// given basis continue in the workspace, from its basis, factor and dual
// pricing weights, instead of loading it.  1 when the solve continues now;
// 0 (nothing changed) when lp keeps no workspace that can continue (as for
// lp_kept_change_bounds: none of the current dimensions, pending updates,
// not a plain LP, or no basis and factor).
int lp_kept_continue_after_bounds(Model *lp);

// Factorizes the optimal basis of lp's kept workspace afresh with its
// basic variables numbered in index order, as a run from given statuses
// numbers them (a model copy warm-started from the same basis factorizes
// it so), moving the dual pricing weights with the positions; statuses,
// values and the published solution stay.  *refactored 1 when done; 0
// (nothing changed) without a continuable optimal workspace (either build)
// with an unshared factor, and 0 when the factorization failed, the
// workspace then asking its next run for a factorization of its own.  0,
// 10002 for a null argument, or 10001.
int lp_kept_refactor_in_index_order(Model *lp, WorkCounter *counter, int *refactored);

// Whether the next simplex_solve of lp without a given basis continues in
// its kept workspace (1) or loads it (0).
int lp_kept_continues(const Model *lp);

// Full loads of lp's simplex workspace: its creation and each refresh that
// rebuilds the row-wise copy of the matrix, counted on across the rebuilds
// a solve makes (a workspace that a model update drops starts again at 1);
// a continued solve adds none.  0 without a workspace.
int64_t lp_kept_full_loads(const Model *lp);

// The pieces of a continued run that simplex_solve calls.
struct SimplexWork;
// Before a continued run: moves the pricing weights of the last run's
// positions to the positions the run gives the basic variables (index
// order) and marks them kept; when the last run left no weights of its
// basis (it ended in the primal simplex), marks them all for the first
// factorization to compute.  Weights an install put there stay, and so do
// those of a restored factor that the run keeps (kept_factor_fits): its
// positions stay as well.  A restored factor that does not fit loses its
// mark.  0 or 10001.
int kept_weights_prepare(SimplexWork *work);
// After a stored basis with dual norms (columns then rows, indexed like
// status, whose entries of 0 or more mark basic variables) was loaded into
// a fresh workspace: the norms of the basic variables become the starting
// dual pricing weights of the run, as kept weights (kept_weights_prepare),
// so a run from a copied basis prices as a continued run of that basis
// does.  Nothing changes for a basis without as many basic variables as
// rows, or for a workspace in the extended build (whose first
// factorization computes its weights).  0 or 10001.
int kept_weights_from_norms(SimplexWork *work, const int32_t *status, const double *norms);
// At the start of every solve: weights a continued run took are not taken
// again by a later first factorization; a solve that does not continue
// (continued 0) drops kept weights as well, and the mark of a restored
// factor (SimplexWork factor.restored) with them.
void kept_weights_release(SimplexWork *work, int continued);
// Whether the workspace's factor can start a run as it stands: a factor
// of the workspace's build without updates whose heading names every basic
// variable at the position its status gives (m basic variables).  1 or 0.
int kept_factor_fits(const SimplexWork *work);
// At the end of a run with values: keeps the dual steepest-edge weights of
// the final basis of a dual run as the workspace's dual norms (columns then
// rows, 0 for nonbasic variables) and sets has_dual_norms to 2; clears it
// otherwise (and after an extended run, whose weights stay in its build).
// 0 or 10001.
int kept_record_dual_norms(SimplexWork *work);
