// Exact size of a Cholesky factor for a given elimination order.
//
// elimination_tree_postorder builds the elimination tree of a symmetric
// pattern (with path compression along ancestor links) and a postorder of
// it.  ordering_exact_counts renumbers the pattern by an order, then counts
// the entries of every column of the factor without forming it, by the
// row-subtree method of Gilbert, Ng and Peyton (first descendants, leaf
// tests and least common ancestors through compressed ancestor links), in
// time almost linear in the pattern.
#pragma once

#include <cstdint>

struct Env;

// The elimination tree of the n nodes whose neighbour lists are
// adj[adj_start[i] .. adj_start[i + 1]) (symmetric, no node in its own
// list; only read), eliminated in node order.  parent (n entries) receives
// each node's parent, -1 for a root.  postorder (n entries, may be null)
// receives the nodes in postorder: the trees of the roots in increasing root
// order, the children of a node in increasing order, each tree depth first.
// Returns 0, 10001, 10002 for a missing array, or 10003 for a negative n or
// a neighbour out of range.
int elimination_tree_postorder(Env *env, int32_t n, const int64_t *adj_start, const int32_t *adj,
                               int32_t *parent, int32_t *postorder);

// The factor of the same pattern when node i is eliminated at position
// order[i] (a permutation of 0 .. n-1): *nonzeros receives its entry count
// (diagonal included) and *ops its operation count, the sum of the squared
// column counts.  Both are 0 for n < 1.  Returns 0, 10001, 10002 for a
// missing array, or 10003 for a negative n, a neighbour out of range or an
// order that is not a permutation.
int ordering_exact_counts(Env *env, int32_t n, const int64_t *adj_start, const int32_t *adj,
                          const int32_t *order, int64_t *nonzeros, double *ops);
