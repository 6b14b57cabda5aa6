// The flow path separator: the rows of the search's model read as
// flow-balance rows of a fixed-charge network (flow columns with
// coefficients +1 and -1, some switched off by a binary partner), grown
// into paths along arcs that carry flow at the point, and one flow path
// cut per path.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct SeparatorCall;
struct SeparatorPlugin;
struct WorkCounter;
enum PluginOutcome : int32_t;

// From every usable row (and each direction an equation allows) a path of
// rows, cut to the prefix that scores best, and a cut of type
// CUT_FLOW_PATH for it when its gain at x (columns, then row slacks) is
// above 1e-5.  A cut that read node bounds other than the global ones
// goes to the node's pool as local to its subtree.  *cut_count rises by
// the cuts added, also when a limit stops the call.  0, 10001, or the
// code of add_cut_to_pool (the cuts added before it stay).
int separate_flow_path_cuts(MipNode *node, MipSearch *search, const double *x,
                            int32_t *cut_count, WorkCounter *work);

// The exec of the separator row of CUT_FLOW_PATH: separates the cut
// loop's point; outside the cut loop it does not run.
int flow_path_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                             PluginOutcome *outcome, WorkCounter *work);
