// Probing conflict cuts (cut type CUT_LP_BASIS).  Fractional binaries of
// the node LP are fixed to 0 and to 1 in turn and the fixing is propagated
// through the binary columns of the model rows.  When a row becomes
// infeasible, the infeasibility is explained backwards through the chain
// of implied fixings down to the columns the relaxation holds at a bound
// (reduced cost above 0.01 in magnitude), each with a weight; the cut says
// that the weighted distance of those columns from their bounds, plus the
// probed binary's move away from its probed value, is at least 1.
//
// Validity.  The row residuals read the node's bounds of every column
// (fixed columns, free integer and continuous columns, the bounds of the
// held ones), so a cut holds below the node only: it is filed local to the
// node, and only the search's root node files it for the whole tree.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

struct MipNode;
struct Model;
struct WorkCounter;

// Separates at x (one value per column of the search's model; row slacks
// may follow) with the reduced costs rc of the node LP lp (the LP model of
// the node relaxation, whose simplex workspace scores the candidates).
// at_root is 1 in root rounds (100 candidates, else 30).  *count grows by
// the number of cuts added once every probe has run.  0, 10001 or the
// error of adding a cut; a search limit ends the call with 0.
int separate_probing_conflict_cuts(MipNode *node, Model *lp, const double *x, const double *rc,
                                   int32_t at_root, int32_t *count, WorkCounter *work);

// The plugin row's exec for the LP-basis class: variant 0 of the cut
// round runs separate_probing_conflict_cuts on the round's node; other
// variants of the class are not served here (PLUGIN_DID_NOT_RUN).
int probing_conflict_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                                    PluginOutcome *outcome, WorkCounter *work);
