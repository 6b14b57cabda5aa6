// Cuts harvested from short sub-searches over the node's problem.
//
// separate_submip_cuts (class CUT_SUBMIP) copies the search's model under
// the node's bounds, turns every inequality row with a positive dual in
// the node relaxation into an equation with a slack column priced at that
// dual, takes the node LP's reduced costs as objective, and lets a root-only
// search with aggressive cut settings run on the copy.  The cuts of that
// search's stored pool come back with the slack columns substituted, when
// the node LP point violates them by 0.01 or more; its best solution is
// offered to the search.
//
// separate_rel_submip_cuts (class CUT_REL_SUBMIP) copies the node's LP
// model (with the cuts in it), gives its columns their integer types
// again, drops the rows of zero dual value and takes every cut of the
// active pool of a root-only search on the copy.
//
// Both run only in an environment of sub-MIP level 0, and each copy runs
// in a private environment of level 1: silent, single-threaded, without
// presolve, heuristics or dual reductions, with a work deadline.
//
// Validity.  The copies carry the node's bounds (and, for the LP copy, the
// node's cuts), so a harvested cut holds below the node only: it is filed
// local to the node, and only the search's root node files it for the
// whole tree.  Cuts that the sub-search itself holds only below one of its
// nodes are not taken.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

struct CutPoolList;
struct MipNode;
struct MipWorker;
struct NodeRelaxation;
struct WorkCounter;

// x is the node LP point (columns, then row slacks).  *count grows by the
// number of cuts added, on every way out.  0, or the error of building or
// solving the copy, of the submission or of adding a cut (the cuts added
// before stay).
int separate_submip_cuts(MipNode *node, MipWorker *worker, const double *x, int32_t *count,
                         WorkCounter *work);
int separate_rel_submip_cuts(MipNode *node, NodeRelaxation *relaxation, int32_t *count,
                             WorkCounter *work);

// The harvest of separate_submip_cuts: the cuts of list, which a
// sub-search stored over the copy's columns (the search model's n columns,
// then slack column n + k for the slack of row slack_row[k] read as '<',
// le_rhs[i] the right-hand side of row i so read), with the slack columns
// substituted, go to the node's buffer local to the node when the node LP
// point x (columns, then row slacks) violates them by 0.01 or more.  An
// entry of magnitude below 1e-10 leaves a '<' cut with its largest
// contribution over the search domain's bounds (those of the copy) moved
// into the right-hand side; a cut that would need an infinite bound for
// that is not taken, and an equation keeps every entry.  Cuts
// of sense '>', lazy cuts, cuts the sub-search holds below one of its
// nodes and cuts over other columns are not taken.  *found grows by the
// cuts added.  0, or the error of adding a cut.
int submip_harvest_cuts(MipNode *node, const double *x, int32_t slacks, const int32_t *slack_row,
                        const double *le_rhs, const CutPoolList *list, int32_t *found,
                        WorkCounter *work);

// The Seed of a sub-search's environment: the parent's Seed plus
// 19750807 R + 1928 B + 92371821 D + 19750807, computed in unsigned 32-bit
// arithmetic (wrapping around), then brought into the parameter's range
// [0, 2000000000].  R: root rounds the search completed, B: the node's
// branching column (-1 at the root), D: the node's depth.
int32_t submip_cut_seed(int32_t parent_seed, int32_t rounds, int32_t branch, int32_t depth);

// The plugin rows' execs: the separators on the cut round's node.
int submip_cut_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                              PluginOutcome *outcome, WorkCounter *work);
int rel_submip_cut_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                                  PluginOutcome *outcome, WorkCounter *work);
// The relaxation sub-MIP row's test in the cut loop: asked while its class
// is on, under an automatic parameter only in rounds G and G + 1.
int rel_submip_cut_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask);
