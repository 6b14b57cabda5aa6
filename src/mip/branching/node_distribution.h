// The hand-out of open nodes to the workers' node heaps before a
// deterministic phase, and their return to the node queue after it.  The
// hand-out depends only on heap keys, bounds, list lengths and worker
// indices, never on thread timing.  Both routines run on the calling
// thread between phases, while no worker runs.
#pragma once

#include <cstdint>

struct MipSearch;

// Takes the (deal factor times workers) best nodes by heap key from the
// root search's queue and from what the workers' heaps still hold, gives
// the rest of the heaps back to the queue, and deals the taken nodes out
// round-robin over the workers ordered by fewest nodes held, then fewest
// near-best nodes, then index.  The workers are the leading workers of the
// root search whose alive word is set.  *min_best_count: the smallest
// number of near-best nodes any worker then holds (2,000,000,000 without
// workers).  0, 10001, or the queue's error; on failure the nodes taken
// and not yet dealt are released.
int node_queue_distribute(MipSearch *search, int32_t *min_best_count);

// Gives every node left in the workers' heaps back to the queue, worker by
// worker, last slot first: a node below the cutoff is queued (its
// lifecycle lowered to requeued), any other released; the nodes the
// workers took from their heaps are added to the search's dealt count and
// the workers' bounds recomputed.  0 or the first push error.
int worker_heaps_return(MipSearch *search);
