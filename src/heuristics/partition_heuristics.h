// The heuristics driven by the user's column partitions (the Partition
// attribute, copied into the search's columns): a column with a negative
// number is fixed at its reference value in every neighbourhood, 0 is free
// in every one, k >= 1 is free only where partition k is chosen.
//
// - The partition heuristic solves, in passes, one small sub-MIP per
//   partition (pass 0: partitions 0 and k; later passes: 0, k and a drawn
//   second one) around the incumbent, on several threads, and submits the
//   results in task order; a pass ends at its first improving task and a
//   new pass follows while the pool's best objective improves.
// - Relax-and-fix relaxes every positive partition, then gives the
//   partitions back their integrality one at a time in ascending or
//   descending order, fixing each at the values a node-limited solve found;
//   the last partition is completed by fix-and-propagate.
// - Partition fixing fixes, with propagation, the columns of partition 0
//   and of a sequence of positive partitions at the reference point.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct WorkCounter;

// One sub-MIP of a pass of the partition heuristic: the partitions it
// frees (flags[k] = 1 for partition k free, P + 1 entries, flags[0] = 1).
struct PartitionSet {
    EnvArray<int32_t> flags;
};

// Fills the partition flags of the P sets of pass `pass` (P >= 1; a later
// pass needs P >= 2): pass 0 frees 0 and k in set k - 1; a later pass also
// frees a partition j != k drawn from a stream seeded with 4312 at every
// call.  *count receives the sets built.  0, or 10001 with *count the sets
// built before the failing allocation.
int build_partition_sets(Env *env, PartitionSet *sets, int32_t pass, int32_t P, int32_t *count);

// The partition heuristic at node (the root node of the search, or the
// node of the dispatcher); origin says who calls (0 root processing and
// the dispatcher, 1 the optimize path after the search) and changes
// nothing.  *out (may be null) is 1e100, or the pool's best objective when
// the call improved it.  Sub-MIP failures end their task only.  0, 10001
// or the code of a failed mutex creation.
int run_partition_heuristic(MipNode *node, int32_t origin, double *out, WorkCounter *work);

// Relax-and-fix in direction 1 (ascending partition numbers) or -1
// (descending); *out (may be null) is 1e100 or the objective the
// completion step found.  0 also when nothing was found; 10001 or the
// error of a sub-model step.
int run_relax_and_fix_heuristic(MipNode *node, MipWorker *worker, int32_t direction,
                                double *out, WorkCounter *work);

// The fixing list of partition fixing, for the search's partitions part[n]
// (-1 none), the largest number P (>= 1), the fraction f and the random
// state: columns[0 .. *count) in the order they are fixed.  order receives
// the partition order (P + 1 entries), chosen the chosen flags (P + 1
// entries); both are work space the caller provides.  sizes[k] (P + 1
// entries) are the columns of partition k.
void partition_fixing_list(const int32_t *part, int32_t n, int32_t P, double f,
                           const int32_t *sizes, uint64_t *rng, int32_t *order,
                           int32_t *chosen, int32_t *columns, int32_t *count);

// Partition fixing at node: the list above fixed with propagation at the
// reference point (incumbent, else near-feasible point), the rest solved by
// fix_and_propagate within limit.  *out (may be null) is 1e100 or the
// objective found.  0, 10001 or the error of fix_and_propagate.
int run_partition_fixing_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng,
                                   double limit, double *out, WorkCounter *work);
