// Lift-and-project cuts (CUT_LIFT_PROJECT) from membership LPs.
//
// For an integer column c whose value f at the root LP point lies strictly
// between two integers, a small LP (the membership LP "mlp") asks whether
// the point is a convex combination f*x1 + (1-f)*x0 of a point x1 with
// c >= ceil and a point x0 with c <= floor, both inside the model's rows
// and the domain's bounds.  Its columns are the shares y = x1 of the
// columns strictly inside their bounds (in coordinates shifted by the
// floor of integer columns) and of the slacks of '<' rows that are not
// tight; its rows are the model rows that hold such columns, all as
// equations at the point's activity; the bounds of y keep x0 inside the
// bounds too.  Maximizing y_c gives 1 exactly when the point lies in the
// split's hull.  Below 1 the LP's duals weigh the model rows (each read as
// a '<' row with its slack, or as an equation) into one equation over the
// columns and slacks; the mixed-integer rounding of that equation is the
// cut, with the slacks replaced by their rows.  Whatever the duals are,
// the weighted sum is implied by the model's rows, so the cut is valid
// wherever the domain's bounds hold.
//
// Rows of sense '>' are read as '<' rows with both sides negated, in the
// membership LP and in the aggregation alike, so that every row enters the
// same way in both.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

struct MipNode;
struct MipSearch;
struct MipWorker;
struct NodeRelaxation;
struct WorkCounter;

// Separates at point (columns, then row slacks) of the node LP held by
// relaxation.  columns lists count candidate columns: the node's
// fractional columns (from_tried 0) or the columns Gomory tried without a
// cut (from_tried 1).  worker may be null (at the root).  *found (may be
// null) rises by the cuts added.  0, 10001 or the first error of the
// membership LP or of the pool; a limit, the budget of the class or a
// membership LP that is not solved ends the call with 0 and the cuts added
// so far.
int separate_lift_project_cuts(MipNode *node, NodeRelaxation *relaxation, MipWorker *worker,
                               const double *point, int32_t count, const int32_t *columns,
                               int32_t from_tried, int32_t *found, WorkCounter *work);

// The plugin row's exec: separate_lift_project_cuts on the cut round, from
// the Gomory tried list when the round keeps one, else from the round's
// fractional candidates.
int lift_project_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                                PluginOutcome *outcome, WorkCounter *work);
// The row's test in the cut loop: asked while lift-and-project is on, from
// the candidates, or from the Gomory tried list when one exists and holds
// at least six columns.
int lift_project_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask);

// Ranks the node's fractional integer columns cols[0 .. *count) for the
// membership LPs, in place.  A column is kept when its lower bound lb is
// finite, its value lies at least 0.01 inside [lb, ub], at most 1e5 in
// magnitude and at least 0.01 from an integer.  Without an objective, or
// beyond 2000 columns, they are ordered by the product of their
// dual_pseudocost_estimate costs (without an objective that order keeps
// the first 200).  With an objective the first 2000 get the dual penalties
// of the node's LP: at the root of a minimizing LP a branch whose penalty
// lifts the LP objective above the incumbent is cut off by a global bound
// change, and the call ends with *count minus the number of changes (the
// node's LP must be solved again); elsewhere the penalties only score.
// The columns are then ordered by the product of their penalties and the
// first 200 kept.  A limit found on the way ends the call with the columns
// kept so far.  0, or the error of an estimate or of a bound change.
int lift_project_rank_candidates(MipNode *node, NodeRelaxation *relaxation, const double *point,
                                 const double *lb, const double *ub, int32_t *cols,
                                 int32_t *count, WorkCounter *work);

// Solves and simplex iterations of the membership LPs of one call, by
// method, from the second candidate on.
struct LiftProjectSolveStats {
    int32_t primal_solves = 0;
    int32_t dual_solves = 0;
    int64_t primal_iterations = 0;
    int64_t dual_iterations = 0;
};

// The method of the membership LP at candidate position (0 the first,
// which the dual simplex solves): -1 keeps the one in force, 0 the primal
// simplex, 1 the dual.  Only once the LPs average 6 iterations per
// position is the method chosen: with 10 solves of each kind the one of
// fewer average iterations; with fewer, the dual simplex again only when
// the primal has been tried, averages 6 iterations or more and has used
// more than the dual in all, else the primal.
int32_t lift_project_mlp_method(int32_t position, const LiftProjectSolveStats *stats);

// The bounds of the rounded-up share y of a value v in [lb, ub] at the
// split's fraction f (0 < f < 1) that keep the rounded-down share
// (v - f*y)/(1-f) in [lb, ub] too: *lo = max(lb, ub + (v-ub)/f) and
// *hi = min(ub, lb + (v-lb)/f), an infinite bound (magnitude at least
// infbound) giving none.  Returns the bound-choice bits: 1 when the lower
// bound was raised, 2 when the upper bound was not lowered.
int32_t lift_project_share_bounds(double v, double lb, double ub, double f, double infbound,
                                  double *lo, double *hi);
