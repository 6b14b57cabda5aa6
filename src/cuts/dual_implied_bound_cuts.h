// The dual implied-bound separator: a binary column that costs at 1 (or
// at 0) is bounded by the rows that need it there, each turned into an
// integer-rounded inequality that says the row fails without it.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct SeparatorCall;
struct SeparatorPlugin;
struct WorkCounter;
enum PluginOutcome : int32_t;

// Cuts of type CUT_DUAL_IMPLIED_BOUND at the LP point x (columns, then row
// slacks), each violated by at least 0.05; a cut that read node bounds
// other than the global ones goes to the node's pool as local to its
// subtree.  Nothing without mip_dual_arguments_allowed (the cuts hold
// only for optimal solutions), or with SOS constraints or quadratic parts.  *found (may be null) rises by the cuts
// added.  0, 10001, or the first error of the row derivation or of
// add_cut_to_pool (the cuts added before it stay).
int separate_dual_implied_cuts(MipNode *node, MipSearch *search, const double *x,
                               int32_t *found, WorkCounter *work);

// The exec of the separator row of CUT_DUAL_IMPLIED_BOUND: separates the
// cut loop's LP point; outside the cut loop it does not run.
int dual_implied_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                                PluginOutcome *outcome, WorkCounter *work);
