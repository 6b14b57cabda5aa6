// The relax-and-lift separator (CUT_RELAX_LIFT): rows of the node LP that
// are tight at the LP point keep their terms whose columns can still move
// to lower the activity, the other terms are relaxed at their bounds, and
// the short row is lifted over the search's clique tables and implication
// table (relax_lift_row).  A lifted row that brings in a column the row did
// not hold, or that tightened a row with continuous terms, and that the
// point violates becomes a cut.
//
// Validity.  The strengthening of the row, the relaxation and the lifting
// read the node's bounds of the row's columns; a cut whose row has a
// column with node bounds other than the global ones, or whose source is a
// cut valid only in a subtree, is filed local to the node.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

struct MipNode;
struct WorkCounter;

// Separates at x (columns, then the slacks of the model rows and of the
// cuts in the node LP) over the rows of the node LP.  *count grows by the
// number of cuts added.  0, 10001, or the error of the row strengthening,
// the lifting or of adding a cut (the cuts added before stay in the
// node's pool, *count is then left as it was).  A search limit ends the
// visit with 0.
int separate_relax_lift_cuts(MipNode *node, const double *x, int32_t *count, WorkCounter *work);

// The plugin row's exec: separate_relax_lift_cuts on the cut round's node
// at its LP point.
int relax_lift_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                              PluginOutcome *outcome, WorkCounter *work);
