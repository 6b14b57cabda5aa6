// The cut store of a MIP search: four cut pools (the stored cuts, the
// active cuts in the LP, the new cuts of the current round and the lazy
// cuts), and the cut loop that separates cuts at the root and at nodes.
#pragma once

#include <cstdint>

#include "mip/cutpool/cut_pool.h"

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct NodeRelaxation;
struct Timer;
struct WorkCounter;

constexpr int32_t CUT_MANAGER_POOLS = 4;
// Positions of the pools: the active pool refers to cuts the others own.
constexpr int32_t CUT_POOL_STORED = 0;
constexpr int32_t CUT_POOL_ACTIVE = 1;
constexpr int32_t CUT_POOL_NEW = 2;
constexpr int32_t CUT_POOL_LAZY = 3;

struct CutManager {
    CutPool pools[CUT_MANAGER_POOLS];
};

// Creates an empty manager into search->parts.cut_manager.  0, or 10001
// with the field left null.
int cut_manager_create(MipSearch *search);
// Frees the manager's pools, the cuts they own and the record, and clears
// the pointer; a null pointer or a pointer to null is accepted.
void cut_manager_free(Env *env, CutManager **manager);

// One cut loop at the root or at a node, at most round_limit rounds.  No
// separator runs yet: *cuts_added is 0 and the relaxation is left as it
// is.  0 always.
int cut_loop(MipNode *node, NodeRelaxation *relaxation, MipWorker *worker, int32_t round_limit,
             int32_t *cuts_added, Timer *class_timers, double *cut_stats, WorkCounter *work);

// Merges the cuts added since the last round into the active pool;
// *merged (may be null) receives how many.  No cut is ever added yet.
int cut_manager_merge_new_cuts(MipSearch *search, int32_t *merged, WorkCounter *work);
// The growth of the relaxation LP by its cut rows: (rows + 100) / (model
// rows + 100) + (nonzeros + 1000) / (model nonzeros + 1000) - 2; 0
// without cut rows, as long as no cut enters the LP.
double cut_lp_growth(MipSearch *search, NodeRelaxation *relaxation);
