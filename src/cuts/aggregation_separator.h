// The aggregation separator: the cut class that walks the rows of the LP
// and of the active cut pool as start rows of an aggregation.  Each start
// row is handed to the aggregated-row cut generator; while the generator
// finds nothing, one more row is added to eliminate a column that lies
// strictly inside its bounds, up to the pass count.  The rows one
// aggregation went through feed the mixing cuts, and start rows whose
// aggregation ran out of passes are tried again by the cut-generating LP.
//
// The separator reads the node's bounds.  Below the root a cut it makes
// holds in the node's subtree only, unless the node's bounds are the
// global ones.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

struct CutFormLevels;

struct GubTable;
struct MipNode;
struct MipWorker;
struct WorkCounter;

// Slots of the search's statistics block where the cut-generating LP keeps
// how often it built its LP and how many cuts it found, over the search.
constexpr int32_t AGG_STAT_CGLP_BUILDS = 21;
constexpr int32_t AGG_STAT_CGLP_CUTS = 22;

// The point of an aggregation call and what is known at it: x holds the
// columns, the model-row slacks and the active-cut slacks; reduced_costs
// (may be null) give the cover weights; the GUB table (may be null) and
// the best lower and upper implications of the point (either may be null).
struct AggregationPoint {
    const double *x = nullptr;
    const double *reduced_costs = nullptr;
    const GubTable *gub_table = nullptr;
    const int32_t *best_lower_implication = nullptr;
    const int32_t *best_upper_implication = nullptr;
};

// One call of the aggregation family at a node at the point.  The form
// levels are 0 off, 1 on, 2 aggressive (gub 1: the GUB table may be
// used).  start_row_marks (may be null, one per
// store row: model rows, then active cuts) gets 1 for a start row whose
// first generator call found a cut.  *cut_count is raised by every cut
// added.  stats is the statistics block the cut-generating LP keeps its
// counts in (null: it does not run).  0, 10001, or the first error of the
// generator, the propagation or the cut-generating LP; a limit ends the
// start-row loop quietly.
int separate_mir_cuts(MipNode *node, MipWorker *worker, const AggregationPoint *at,
                      const CutFormLevels *levels, int32_t *start_row_marks, int32_t *cut_count,
                      double *stats, WorkCounter *work);

// The separator row's exec: one call per cut round with the round's levels.
int aggregation_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                               PluginOutcome *outcome, WorkCounter *work);
// The row's test in the cut loop: asked while one of the family's members
// (MIR, flow cover, strong CG, mixing) is on, with the loop's row marks
// made first and the members' levels written into the round's forms.
int aggregation_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask);

// The columns of an aggregated row whose bounds differ by less than 1e-10
// leave it: rhs loses coefficient times the middle of the bounds and the
// dense entry goes back to 1e-200.  A column j < keep_count with keep[j]
// set stays (keep may be null).  Returns the new length.
int32_t mir_fold_fixed_columns(int32_t length, double *rhs, int32_t *index_list, double *dense,
                               const double *lower, const double *upper, const uint8_t *keep,
                               int32_t keep_count);
