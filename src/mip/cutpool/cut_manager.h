// The cut store of a MIP search: the stored cuts, the active cuts that are
// rows of the LP relaxation, the lazy cuts and the model rows with a
// positive Lazy value; the pool maintenance that moves cuts between them;
// and the cut loop that separates cuts at the root and at nodes.
//
// Ownership: stored, lazy and model_lazy own their cuts; active only
// refers to cuts of stored and lazy.  A cut in active has lp_row equal to
// its position there (its LP row is the model's row count plus lp_row);
// every other cut has lp_row -1.
//
// Validity: a cut whose valid_node is -1 holds in the whole tree of the
// search; otherwise only in the subtree of the node with that number.
// Such a local cut enters the LP only at nodes of that subtree, leaves it
// when the search processes a node outside, is never handed to another
// search and never tightens the search domain.
#pragma once

#include <cstdint>

#include "mip/cutpool/cut_pool.h"

struct CutLiftWorkspace;
struct CutStats;
struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct NodeRelaxation;
struct Timer;
struct WorkCounter;

struct CutManager {
    int32_t activation_count = 0;  // activations that got as far as selecting
    int32_t ncols = 0;             // columns of the search's model at creation
    int32_t row_limit = 0;         // most cut rows wanted in the LP
    int64_t nnz_limit = 0;         // most cut nonzeros wanted in the LP
    CutPool stored;                // every ordinary cut of the search (owner)
    CutPool active;                // the cuts that are LP rows, in row order (references)
    CutPool lazy;                  // lazy cuts; every one goes into the LP (owner)
    CutPool model_lazy;            // model rows with a positive Lazy value (owner)
    CutLiftWorkspace *lift_workspace = nullptr;  // of the lifting step, made on first use
};

// The row and nonzero limits of the search's cuts in the LP: g rows + c
// and h nonzeros + d of the search's model, with g, h the cut growth
// parameters (c, d 0) when set, else 8, 1000 and 6, 20000 once the root
// search restarted after exploring tree nodes, 4, 500 and 3, 5000 before.
// Computed in double and clamped to [0, the type's largest value], so
// that a huge growth parameter gives the largest limit, never a negative
// one.
void cut_pool_limits(MipSearch *search, int32_t *row_limit, int64_t *nnz_limit);

// Creates an empty manager with its limits into search->parts.cut_manager.
// 0, or 10001 with the field left null.
int cut_manager_create(MipSearch *search);
// Frees the owning pools with their cuts, the active pool's arrays, the
// lifting workspace and the record, and clears the pointer; a null pointer
// or a pointer to null is accepted.
void cut_manager_free(Env *env, CutManager **manager);

// One round of cut separation at node: the classes switched on for the
// call (round below 100 at the root, 100 at other nodes) run in the loop's
// fixed order, each through its separator row, and add their cuts to the
// node's deferred buffer, raising *found (the caller's counter, never
// reset) by the cuts they add.  timers (38, slot 37 the preparation) and
// stats may be null; without either no class is switched off
// automatically.  0 after a round or an early stop, 10001 when memory
// runs out, else the first error of a step.
int cut_loop(MipNode *node, NodeRelaxation *relaxation, MipWorker *worker, int32_t round,
             int32_t *found, Timer *timers, CutStats *stats, WorkCounter *work);

// Moves the lazy cuts from lazy.first_unmerged on that are not in the LP
// into the active pool; *moved (may be null) counts them.  Afterwards
// lazy.first_unmerged is lazy.count.  0, 10001 or 10003.
int cut_manager_merge_new_cuts(MipSearch *search, int32_t *moved, WorkCounter *work);
// Appends every stored cut from position start on that is not in the LP
// to the active pool.  0 or 10001.
int cut_manager_activate_stored_from(Env *env, CutManager *manager, int32_t start);
// The same for the stored cuts from start on that carry readd.
int cut_manager_activate_flagged(Env *env, CutManager *manager, int32_t start);
// Removes every outer-approximation cut (type 17) from the pool: unlinked
// from the active pool (the kept ones renumbered), freed elsewhere.  0 or
// the code of the index rebuild.
int cut_pool_drop_oa_cuts(MipSearch *search, CutPool *pool, WorkCounter *work);
// cut_pool_drop_oa_cuts on active, lazy and stored.
int cut_manager_drop_oa_cuts(MipSearch *search, WorkCounter *work);
// Removes from every pool the cuts over columns at or beyond ncols_kept or
// equal to col (-1 none): the active pool first, renumbering lp_row.
void cut_manager_drop_columns(Env *env, CutManager *manager, int32_t ncols_kept, int32_t col);
// Offers every global cut of pool (typically another search's active pool)
// to add_cut_with_strengthening of search with all its fields; local cuts
// stay behind, they hold in the other search's subtree only.  Stops at the
// first failure.
int cut_pool_readd_all(MipSearch *search, const CutPool *pool, WorkCounter *work);
// While the stored pool holds more than twice the row or nonzero limit,
// frees the stored cuts outside the LP that were selected least often and
// are longest until it is back within the limits.  0 or the code of the
// index rebuild.
int cut_pool_trim(Env *env, MipSearch *search, WorkCounter *work);
// 1 when the stored pool is full: a quarter of its cuts beyond row_limit
// + 10000 or a quarter of its nonzeros beyond nnz_limit + 1000000.
int cut_manager_stored_over_limit(const CutManager *manager);
// Removes from the optimal root LP the cut rows that are basic and slack
// and may go (not lazy, direct, flagged or model-lazy), then re-solves.
int cut_manager_purge_basic_cuts(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);
// Takes out of the active pool (and out of the relaxation's LP, when it
// holds their rows) every local cut whose subtree the node is not in.
// *removed (may be null) counts them.  0 or an error code.
int cut_manager_leave_subtrees(MipNode *node, NodeRelaxation *relaxation, int32_t *removed,
                               WorkCounter *work);
// The upkeep after a round of cut additions: with cuts in the active pool
// its column index is rebuilt and the search domain's rows follow it; then
// the stored pool is trimmed.  0 or an error code.
int cut_manager_upkeep(MipSearch *search, WorkCounter *work);
// The growth of the relaxation LP by its cut rows: (nonzeros + 1000) /
// (model nonzeros + 1000) + (rows + 100) / (model rows + 100) - 2; 0 when
// either model is missing.
double relaxation_growth(MipSearch *search, NodeRelaxation *relaxation);

// 1 when the node lies in the subtree of the node numbered valid_node
// (the node itself included), or valid_node is -1; 0 otherwise, also for
// a node whose path is not known.
int node_in_cut_subtree(const MipNode *node, double valid_node);
