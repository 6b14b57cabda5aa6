// Cuts from infeasibility proofs (CUT_INF_PROOF): the rows a worker learned
// from the proofs of its infeasible nodes, handed to the node's cut pool
// when the point violates them.
//
// A learned row is a sum of model rows and global cuts, strengthened over
// the global bounds, so it holds in the whole tree and goes to the global
// pool whatever node finds it violated.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

struct MipNode;
struct MipSearch;
struct MipWorker;
struct WorkCounter;

// Adds, in store order, every learned row of worker's store that point
// (columns, then row slacks) violates by more than its entries off their
// node bounds can explain (row_violation_test with 1e-4 and 1e-6), as a
// '<' cut of type CUT_INF_PROOF.  Nothing when the worker belongs to
// another search or has no rows.  *found (may be null) rises by the rows
// added; a limit of the search ends the call with 0.  0 or the pool's
// error (the rows added before stay).
int separate_learned_row_cuts(MipNode *node, MipSearch *search, const MipWorker *worker,
                              const double *point, int32_t *found, WorkCounter *work);

// The plugin row's exec: separate_learned_row_cuts on the cut round.
int inf_proof_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                             PluginOutcome *outcome, WorkCounter *work);

// The cuts of the proof row of node's infeasible relaxation: a row sum
// a_j x_j <= b that every point of the model satisfies (a combination of
// model rows and global cuts) but no point within the node's bounds.  A
// lifted cover cut and an MIR cut are derived from it over the bounds of
// the whole tree, measured at the root relaxation's point, and added to
// the node's pool as global cuts of type CUT_INF_PROOF with rank one above
// the proof's.  Nothing when the class is off, the Gomory passes are off,
// the node lies deeper than 30, it holds no proof, the search kept no
// root point, the proof's rank has reached the rank limit of the Gomory
// pass mode, or the model has no column.  rows is the model's row count.
// 0, 10001, or the error of a derivation or of the pool (cuts added
// before stay).
int separate_node_inf_proof_cuts(MipNode *node, int32_t rows, WorkCounter *work);

// The rank limit of proof cuts for a Gomory pass mode.
int32_t inf_proof_rank_limit(int32_t gomory_passes);

// The exec of the node-proof separator row (SEPARATOR_NODE_INF_PROOF):
// separate_node_inf_proof_cuts on call->proof_node.
int node_inf_proof_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                                  PluginOutcome *outcome, WorkCounter *work);
