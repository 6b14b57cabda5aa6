// Wide-split cuts (CUT_WIDE_SPLIT) from the model rows and the LP's cuts
// tight at the point.
//
// The columns of a row that lie strictly inside their bounds form the
// split expression E.  Its integer part takes only the sums of integer
// multiples of its coefficients, its continuous part adds an interval;
// when the point's value of E falls into a gap of these values, every
// integer point has E <= alpha or E >= beta, and the intersection cut of
// that disjunction over the row's columns at their bounds and its slack
// is added.  The attainable values and the cut read the node's bounds: a
// cut over a column whose node bounds differ from the global ones holds in
// the node's subtree only and goes to the pool as a local cut.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

struct MipNode;
struct MipSearch;
struct WorkCounter;

// Tries every model row whose class says it has integer columns and
// unequal coefficients (and at most 1000 entries unless
// KEST_PAR_WIDESPLITCUTS is 2), then every cut of the node's LP with at
// most 1000 entries and rank below 3 (at level 2 also any of rank up to
// 5), at point (columns, then LP row slacks); a cut gets one rank above
// its source.  row_marks (per LP row, may be null) flags the rows other
// separators of the round cut from.  *found (may be null) rises by the
// cuts added.  0, 10001, or the pool's error (the cuts added before stay).
int separate_wide_split_cuts(MipNode *node, MipSearch *search, const double *point,
                             const int32_t *row_marks, int32_t *found, WorkCounter *work);

// The plugin row's exec: separate_wide_split_cuts on the cut round.
int wide_split_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                              PluginOutcome *outcome, WorkCounter *work);
