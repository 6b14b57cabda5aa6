// The main loop's bookkeeping around the workers: the work a worker did
// in the current phase, the merge of a worker's Timers and statistics
// back into the search, the worker's relaxation for a node's search, the
// infeasibility-proof level and the way out of outer approximation.
#pragma once

#include <cstdint>

#include "mip/search/mip_search.h"

struct Env;
struct MipNode;
struct MipWorker;
struct NodeRelaxation;
struct Timer;
struct WorkCounter;

// The sum over the first 23 Timers of the worker's copy minus their values
// at the phase start (the worker's phase_start snapshot; the active
// search's Timers outside a phase): the work the worker did in the
// current phase.
double mip_worker_timer_delta(MipWorker *worker, WorkCounter *work);

// Adds to the search what the worker's copies gained over the snapshots:
// every Timer's work and seconds (never less than 0), the two minima and
// four maxima of the statistics block, and the increase of every sum.
void mip_merge_worker_stats(MipSearch *search, MipWorker *worker,
                            const MipSearchTimerGroup *timer_snapshot,
                            const double *stats_snapshot);

// Makes sure the relaxation in *slot belongs to the node's search: when
// it does not, it is freed and one is made for worker index.  0 or an
// error code.
int worker_relaxation_for_node(MipNode *node, int32_t index, NodeRelaxation **slot,
                               WorkCounter *work);

// Sets the search's infeasibility-proof level: KEST_PAR_INFPROOF when it
// is not -1, otherwise from the share of the work proofs took and how
// often they succeeded.  Returns 1 when the previous level was 0.
int mip_update_infproof_level(MipSearch *search, WorkCounter *work);

// With nodes set aside in the queue: when the gap tolerances are met or
// no regular open node is left, the search can no longer prove its bound
// over them; without outer approximation to leave, the root search ends
// suboptimal.  0 or an error code.
int mip_leave_outer_approximation(Env *env, MipSearch *search, WorkCounter *work);

// Offers the node's integral relaxation point to the search (nothing when
// the node kept no point).
int mip_submit_node_lp_point(MipNode *node, MipWorker *worker, WorkCounter *work);

// Hands a node that is still in hand when a node loop stops on an error
// back to the worker: a node with live children waits on the finished
// list, any other among the held nodes.  A null node is ignored.
void mip_worker_give_back(MipWorker *worker, MipNode *node);

// Branches the node under the given branching Timer; a node found integral
// by the branching offers its relaxation point.  The children are left in
// children for the caller to place.
int mip_branch_node_timed(MipNode **node, MipWorker *worker, Timer *timer, WorkCounter *counter,
                          MipNode *children[2]);
