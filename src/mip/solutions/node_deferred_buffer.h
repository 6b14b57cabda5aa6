// The node deferred buffer: what a node's processing would change in the
// shared search state (candidate solutions, cuts, global bound changes,
// implications, cliques, column substitutions, point signatures and the
// solutions user callbacks post), kept on the node and applied by the main
// thread when the node is retired, so that a parallel phase's result
// depends only on the order in which nodes are retired.
//
// One buffer per node record, made zero-filled when the node is readied
// for processing or on first use, freed with everything it holds when the
// node is released.  Counts are the entries in use; the capacity of each
// list is its array's.
#pragma once

#include <cstdint>

#include "mip/cutpool/cut_pool.h"
#include "mip/solutions/solution_pool.h"
#include "runtime/env_array.h"

struct Env;
struct MipNode;

// An implication queued in the buffer: binary column at binary_value
// implies bound on bounded_column with sense ('<' upper, '>' lower).
struct DeferredImplication {
    double bound;
    int32_t binary_column;
    int32_t bounded_column;
    char binary_value;
    char sense;
};

constexpr int32_t NODE_SIGNATURE_KINDS = 3;

struct NodeDeferredBuffer {
    // Queued solutions in descending objective order as far as their
    // sources allow: the last entry holds the best queued objective.
    int32_t sol_count = 0;
    EnvArray<PoolEntry> sols;
    // Complete original-space points posted by user callbacks, each owned.
    int32_t cb_count = 0;
    EnvArray<double *> cb_points;
    CutPool cuts;          // cuts of the node's separators
    int32_t cuts_held = 0;  // nonzero: the merge leaves cuts and the activation list alone
    // Positions of stored-pool cuts handed to the cut manager's activation
    // at merge time.
    int32_t activate_count = 0;
    EnvArray<int32_t> activate_list;
    // Global bound changes: column, sense ('<' upper, '>' lower), value.
    int32_t bnd_count = 0;
    EnvArray<int32_t> bnd_cols;
    EnvArray<char> bnd_senses;
    EnvArray<double> bnd_values;
    int32_t impl_count = 0;
    EnvArray<DeferredImplication> impls;
    // Cliques: the size and a private copy of the literals of each.
    int32_t clq_count = 0;
    EnvArray<int32_t> clq_sizes;
    EnvArray<int32_t *> clq_members;
    // Column substitutions: target = scale * col + offset.  subst_queued,
    // per column, marks the targets queued; made by the first call that
    // finds 100 or more substitutions queued (before, the search is
    // linear).
    int32_t subst_count = 0;
    EnvArray<char> subst_queued;
    EnvArray<int32_t> subst_cols;
    EnvArray<int32_t> subst_targets;
    EnvArray<double> subst_scales;
    EnvArray<double> subst_offsets;
    // Point signatures of kinds 0, 1 and 2.
    int32_t sig_count[NODE_SIGNATURE_KINDS] = {};
    EnvArray<double> sigs[NODE_SIGNATURE_KINDS];
    // Heuristic events at the node (RINS modes 0, 1 and 2, the
    // improvement heuristic): the retirement stamps the search's event
    // markers with its node and iteration counts.
    int32_t heuristic_events[4] = {};
};

// Makes the node record's buffer, zero-filled with its cut pool empty,
// when the record has none.  0, or 10001 with the record left without one
// (also 10002 for a node without a record or search).
int node_deferred_buffer_create(MipNode *node);

// Frees the buffer with everything it holds (queued solution entries are
// cleared, the cut pool emptied, every owned point and clique copy freed)
// and clears the pointer; a null pointer or a pointer to null is accepted.
void node_deferred_buffer_free(Env *env, NodeDeferredBuffer **buffer);
