// Weighted pricing rules of the primal simplex: steepest edge (rules 1 and
// 3) and devex (rule 2).  They keep every reduced cost current by an update
// along the pivot row, keep the best candidates in a list (the record's
// cand_list, cand_count entries) ordered by a ladder of score thresholds,
// and keep the weights of a reference framework (ref_frame).  The score of
// an attractive variable is d_j^2 / w_j; a free nonbasic variable is always
// taken first.  The record, the sign conventions and the threshold T are
// those of primal_pricing.h.
//
// The candidate list holds exactly the free nonbasic variables, or, when
// there are none, the attractive variables at a bound whose score exceeds
// ladder[cand_level], where cand_level is the highest level below the best
// score: a full build finds that level, the updates raise it as scores
// grow, and entries that stop qualifying are dropped.  The list is rebuilt
// from all variables only once it holds no qualifying entry.
#pragma once

#include <cstdint>

struct SimplexWork;
struct WorkCounter;
template <typename Real>
struct SparseVectorT;

// All reduced costs (costs used when with_costs) and the dual-infeasibility
// measures: *count of free nonbasic and attractive variables, *sum and *max
// of their |d_j|.  Basic and other nonbasic variables get d_j = 0.
template <typename Real>
void primal_recompute_reduced_costs(SimplexWork *work, int with_costs, const int32_t *status,
                                    double T, Real *dj, const Real *duals, int32_t *count,
                                    double *sum, double *max, WorkCounter *counter);
// Rebuilds the candidate list from all variables (dj_state becomes 1) and
// chooses from it.
template <typename Real>
void primal_build_candidates(SimplexWork *work, WorkCounter *counter);
// Chooses from the candidate list into best_cand (-1 none): a free variable
// at once, else the largest score, the first on ties; entries that no
// longer qualify are passed over.
template <typename Real>
void primal_find_cbar_max(SimplexWork *work, WorkCounter *counter);
// Chooses the entering variable into best_cand: from the list while it is
// current (dj_state 1) and holds a qualifying entry, else from a rebuilt
// list.  Returns the number of candidates in the list.
template <typename Real>
int32_t primal_choose_entering(SimplexWork *work, WorkCounter *counter);
// Pivot row rho^T [A I] over the nonbasic variables (and the entering one)
// into prow_val/prow_idx, entries above the drop tolerance; rho is packed
// or dense.
template <typename Real>
void primal_pivot_row(SimplexWork *work, SparseVectorT<Real> *rho, WorkCounter *counter);
// After a basis change (header already updated, q basic at leave_pos, p the
// leaving variable): the row of the basis inverse into btran_row (its U
// part kept for the factor update), the pivot row, the duals moved by the
// step of the reduced-cost update when they are current, the carried dual
// steepest-edge weights when exact norms are on, and the devex or
// steepest-edge weight update.  The steepest-edge update solves the
// framework part of the entering column back sparse when it is sparse.
template <typename Real>
void primal_update_after_pivot(SimplexWork *work, WorkCounter *counter);
// d_j -= a_j * step over the pivot row (the leaving variable gets -step, the
// entering 0); the attractive variables of the row are offered to the
// candidate list by the ladder rule, and the old entries that still qualify
// stay in front of them.  Under devex a mean weight ratio above 3 resets the
// weights and empties the list.  The pivot row is used up.
template <typename Real>
void primal_update_reduced_costs(SimplexWork *work, Real step, WorkCounter *counter);
// Weights 1 for nonbasic and 0 for basic variables; the reference
// framework becomes the nonbasic set; under a weighted rule the candidate
// list is emptied.  The second form works on the workspace's active build
// and does nothing before the weights exist.
template <typename Real>
void primal_reset_weights(SimplexWork *work);
void primal_reset_weights_active(SimplexWork *work);
