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

// The bounds of the rounded-up share y of a value v in [lb, ub] at the
// split's fraction f (0 < f < 1) that keep the rounded-down share
// (v - f*y)/(1-f) in [lb, ub] too: *lo = max(lb, ub + (v-ub)/f) and
// *hi = min(ub, lb + (v-lb)/f), an infinite bound (magnitude at least
// infbound) giving none.  Returns the bound-choice bits: 1 when the lower
// bound was raised, 2 when the upper bound was not lowered.
int32_t lift_project_share_bounds(double v, double lb, double ub, double f, double infbound,
                                  double *lo, double *hi);
