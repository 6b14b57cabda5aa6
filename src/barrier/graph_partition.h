// Multilevel vertex-separator partition of an undirected graph.
//
// graph_partition splits the nodes into two parts and a separator so that
// no edge joins part 0 to part 1, the separator is light and the parts are
// of comparable weight (nested dissection orders the parts first and the
// separator last).  The graph is coarsened by matching neighbours; the
// coarsest graph starts with every node in the separator, and a local
// search that moves separator nodes into a part (pulling the neighbours
// they touch on the other side into the separator) improves the partition
// there and, after projection, on every finer level.  Shuffles and the
// balance factor are drawn from a random state of the caller's, so other
// states give other partitions and the same state the same partition.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Env;

// Part numbers of the result.
constexpr int32_t PARTITION_SEPARATOR = 2;

// Splits the n nodes of the graph whose neighbour lists are
// adj[adj_start[i] .. adj_start[i + 1]) (symmetric: each edge in both
// lists; no node in its own list, no neighbour twice; only read).
//
// part (n entries) receives 0 or 1 for the nodes of the two parts and
// PARTITION_SEPARATOR for the separator.  batch is the caller's batch
// number; batch 3 matches each node with its first free neighbour in list
// order instead of its free neighbour of least degree.  *random_state is
// advanced by the shuffles and the balance factor.  The work done is
// charged to counter (may be null).  The routine is reentrant: calls on
// other threads with their own states and outputs do not meet.
//
// Returns 0; 10001 when memory runs out (everything allocated is released;
// part is then undefined); 10002 for a missing array; 10003 for a negative
// n, decreasing list starts, or a neighbour out of range, equal to its node
// or listed twice.  n = 0 returns 0 at once.
int graph_partition(Env *env, int32_t n, const int64_t *adj_start, const int32_t *adj,
                    int32_t *part, int32_t batch, uint64_t *random_state, WorkCounter *counter);
