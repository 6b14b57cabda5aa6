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
