// Cuts from the search's literal graph (mip/cutpool/literal_graph.h): the
// pair-variable separator.  Three families, each skipped when the graph
// lacks what it needs:
//   - difference groups: the k smallest members of a group whose members
//     pairwise differ by at least d sum to at least k times their smallest
//     lower bound plus d k (k - 1) / 2, the k largest to at most k times
//     their largest upper bound minus the same;
//   - cycles of conditional equality and complement arcs with an odd number
//     of complement arcs: they cannot all be switched on, so at least one
//     of their switches is off;
//   - precedences: a group member is at least the group's smallest lower
//     bound plus the distances of its switched-on predecessors (and, the
//     other way round, at most the largest upper bound minus those of its
//     switched-on successors).
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct SeparatorCall;
struct SeparatorPlugin;
struct WorkCounter;
enum PluginOutcome : int32_t;

// Separates the three families at x (columns, then row slacks) into the
// node's deferred buffer; *found rises by the cuts added.  Cuts that read
// node bounds other than the global ones go local to the node's subtree.
// 0, 10001, or the error of adding a cut (the cuts added before it stay); a
// limit of the search ends the call quietly with 0.
int separate_pair_var_cuts(MipNode *node, MipSearch *search, const double *x, int32_t *found,
                           WorkCounter *work);

// The exec of the separator row (CUT_PAIR_VAR): separate_pair_var_cuts
// with the cut round's node, search and LP point.  Outside the cut loop it
// does not run.
int pair_var_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                            PluginOutcome *outcome, WorkCounter *work);
