// The network cut class (CUT_NETWORK): tree cuts of single-commodity flow
// networks found among the equality rows, and the fixed-charge row cuts
// (cuts/fixed_charge_row_cuts.h) and super-node aggregation cuts
// (cuts/network_aggregation_cuts.h).  The cut loop calls the class in root
// rounds only, one call per separator (round variant 0 the tree cuts, 1
// the aggregation cuts, 2 the fixed-charge row cuts).
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct CutAskCall;
struct SeparatorCall;
struct SeparatorPlugin;
struct WorkCounter;
enum PluginOutcome : int32_t;

// Tree-cut flow cover cuts at the point x (columns, then row slacks).
// Node rows are the equality rows with coefficients +-1 of which at least
// half the columns have a switching binary, oriented so that every column
// of two node rows enters one and leaves the other, and no column lies in
// more than two.  A spanning forest of the node rows is built over the
// arcs, preferring arcs whose binary is fractional and whose capacity is
// used up at x; taking such a forest arc out splits its tree into two
// node sets, and the sum of each set's oriented rows (its inner arcs
// cancel) gives a single-node flow set for the lifted flow cover form.
// With four node rows or fewer the search's network-cut level is set to 0,
// which keeps the class off from then on.  Cuts read the node's bounds:
// below the root they are filed local to the node's subtree.  *cut_count
// rises by the cuts added.  0, 10001, or the code of the pool (the cuts
// added before it stay in the pool but are not counted).
int separate_network_cuts(MipNode *node, MipSearch *search, const double *x,
                          int32_t *cut_count, WorkCounter *work);

// The exec of the separator row of CUT_NETWORK: the round's variant picks
// the separator; outside the cut loop it does not run.
int network_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                           PluginOutcome *outcome, WorkCounter *work);
// The rows' test in the cut loop: asked while network cuts are on and the
// search's level is still above 0 (a separator that finds the network too
// small sets it to 0 for the rest of the search, which also ends this
// call's rows); the fixed-charge row cuts (variant 2) argue from
// optimality and need DualReductions.
int network_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask);
