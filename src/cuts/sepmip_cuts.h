// The MIP separation sub-model (CUT_SEPMIP): a small auxiliary MIP
// "sepmip" chooses multipliers for the rows of the search's model (free in
// [-1, 1] for equality rows, in [0, 1] otherwise) and for the upper bounds
// of boxed continuous columns, so that the aggregated row keeps only
// binary terms once its other terms are dropped at their bounds, together
// with a partial assignment of the fractional binaries under which the
// aggregated row cannot hold.  Its objective is the distance of the
// assignment from the separation point; every solution below 0.999 is
// read back into a knapsack over the binaries, whose lifted cover
// (cover_lift_knapsack) becomes a cut of type CUT_COVER.
//
// Validity.  The knapsack is recomputed from the search model's own rows
// with the multipliers the sub-model chose; a solution whose multipliers
// or dropped terms break a sign condition gives no cut, so the cuts never
// rest on the sub-model's accuracy.  The separator runs in root rounds,
// where the node bounds it reads are the search's global bounds.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

struct MipNode;
struct WorkCounter;

// Separates at x (one value per column) with the node's reduced costs
// (may be null) as the cover's weights.  *count grows by one for every
// cut handed to the node's pool.  0 (also when no cut was found, and when
// the sub-model stopped at a limit), 10001, or the error of a model call,
// the lifting or the pool; cuts added before an error stay in the pool.
int separate_sepmip_cuts(MipNode *node, const double *x, const double *reduced_costs,
                         int32_t *count, WorkCounter *work);

// The plugin row's exec: separate_sepmip_cuts on the cut round's node at
// its separation point.
int sepmip_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                          PluginOutcome *outcome, WorkCounter *work);
