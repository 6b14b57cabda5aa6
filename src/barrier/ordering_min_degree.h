// Minimum-degree ordering of a symmetric sparse graph.
//
// ordering_min_degree orders the nodes so that eliminating them in that
// order (a sparse Cholesky factorization of a matrix with the graph's
// pattern) creates little fill.  It is an approximate minimum-degree method
// on a quotient graph: eliminated nodes become elements, indistinguishable
// nodes are merged into supervariables, and nodes adjacent only to the new
// element are eliminated together with the pivot.  Every node carries an
// elimination stage: all nodes of stage 1 are eliminated before any node of
// stage 2, and so on.  Nodes of very high degree are taken out of the graph
// (at the start, or when their degree passes five times the nodes left) and
// ordered at the end of their stage.  Besides the order the routine adds up
// the nonzero count and the operation count of the factor that the order
// gives, and it can give up early when the operation count passes a limit.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Env;
struct Model;

// Orders the n nodes of the graph whose neighbour lists are
// adj[adj_start[i] .. adj_start[i + 1]) (each edge in both lists, no node in
// its own list, no neighbour twice; the graph is only read).
//
// order (n entries) holds on entry the negative stage of each node (-1,
// -2, ...) and receives each node's position in the elimination order (a
// permutation of 0 .. n-1); scratch (n entries, caller's) is used during the
// run and receives the nodes in elimination order, the inverse of order.
// *nonzeros receives the off-diagonal nonzeros of the factor and *ops its
// operation count (the sum of the squared column counts, diagonal
// included); a node taken out as dense counts as a full column.
//
// model may be null.  With a model, its environment supplies the Seed
// parameter (non-zero: ties between nodes of equal degree are broken in an
// order drawn from *random_state) and the limits.  With a status word, the
// limits are tested before every pivot; a limit reached is stored there and
// the routine returns 0 with the order incomplete.  Once the operation
// count passes op_limit (1e100: no limit) the run is abandoned: result 0,
// *ops = -1, the order incomplete.  With a model and thread 0 the
// progress of the ordering driver (ordering_progress with progress_timer
// and progress_time) is reported before every pivot.
// The work done is charged to counter (may be null).
//
// Returns 0, 10001 (everything allocated is released; the outputs are then
// undefined), 10002 for a missing array, or 10003 for a negative n, a stage
// that is not negative (or too large for n), or a neighbour list that is
// not a valid symmetric graph.
int ordering_min_degree(Env *env, const Model *model, int32_t n, const int64_t *adj_start,
                        const int32_t *adj, int32_t *scratch, int32_t *order, int64_t *nonzeros,
                        double *ops, int32_t *status, uint64_t *random_state, int32_t thread,
                        double op_limit, Timer *progress_timer, double *progress_time,
                        WorkCounter *counter);
