// Merging pairwise conflicts of binary literals into cliques.
//
// Literal nodes: for n columns, node c (0 <= c < n) stands for x_c and node
// n + c for its complement 1 - x_c.  A conflict graph holds each pair
// (u, v), u < v, once, in u's list (forward adjacency); a triangle search
// seeded only at the smallest member finds each clique once and extends it
// greedily.  The search serves two callers: the presolve pass that merges
// two-literal packing rows of the working model into larger clique rows,
// and clique_merge_pairs, a plain routine over a list of weighted pairs
// (for the cut code).
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct PresolveModel;
struct Timer;
struct WorkCounter;

// Labels of the pairs in the graph: a label >= 0 is an unused pair (its
// mark says what became of it); these two values and the complement ~l of
// a label l that seeded a clique are used or passive pairs.
constexpr int32_t CLIQUE_LABEL_PASSIVE = -1999999999;  // only completes triangles
constexpr int32_t CLIQUE_LABEL_USED = -2000000000;     // covered by a clique

struct CliqueGraph {
    int32_t num_nodes;   // literal nodes, 2n
    int64_t num_labels;  // labels are 0 .. num_labels - 1
    // Forward adjacency: the pairs of node u are start[u] .. start[u+1]-1,
    // neighbours ascending and distinct.
    EnvArray<int64_t> start;  // num_nodes + 1
    EnvArray<int32_t> neighbour;
    EnvArray<int32_t> label;
    EnvArray<double> weight;  // empty without weights
    int32_t max_degree;
    // Search scratch: 1 + the list position of each neighbour of the node
    // being covered (0 otherwise), and the candidate counts of an extension
    // (0: not a candidate), with the candidate list.
    EnvArray<int64_t> node_pos;
    EnvArray<int32_t> node_count;
    EnvArray<int32_t> candidates;
    // Per label: 0 not covered, k + 1 the pair seeded clique k, -1 the pair
    // is covered by a clique or repeats another pair.
    EnvArray<int64_t> mark;
    // The cliques found: members[clique_start[k] .. clique_start[k+1]-1],
    // ascending literal nodes.
    EnvArray<int64_t> clique_start;  // num_labels + 1
    EnvArray<double> clique_weight;  // empty without weights
    EnvArray<int32_t> members;
    int64_t clique_count;
};

// Builds the graph of pair_count pairs of literal nodes below 2n (a pair
// whose two nodes are equal is left out); labels (null: the pair's index)
// lie in 0 .. labels_count - 1 or are one of the values above; weights may
// be null.  A repeated pair is stored once: of two labels >= 0 the first is
// marked -1 and the entry takes the second; a label >= 0 meeting a negative
// one is marked -1 and the negative one stays; the larger weight is kept.
// 0, 10003 for a node or label out of range, or 10001.
int clique_graph_build(Env *env, CliqueGraph *out, int64_t labels_count, int32_t n,
                       int64_t pair_count, const int32_t *pairs, const int32_t *labels,
                       const double *weights, WorkCounter *work);

// Finds the cliques whose smallest node is `node` and appends them: each is
// seeded by an unused pair, completed to a triangle through a third node,
// and extended by the candidate that shares the most unused pairs with
// the members.  0 or 10001.
int clique_graph_cover_node(Env *env, CliqueGraph *graph, int32_t node, WorkCounter *work);

void clique_graph_free(Env *env, CliqueGraph *graph);

// The cliques of a list of weighted literal pairs (u, v at pairs[2k],
// pairs[2k+1]; weights may be null) over n columns: *out_count cliques in
// compressed form, first the *out_triangle_count (may be null) found by
// the triangle search, each weighing its lightest pair, then every pair
// that no clique covers, with its weight.  The caller frees *out_starts
// (count + 1 entries), *out_members and *out_weights (null without
// weights, or when out_weights is null) through env_free.  With more than
// 2000000000 cliques the output stays empty.  0, 10003 for a node out of
// range, or 10001 (nothing to free).
int clique_merge_pairs(Env *env, int32_t n, int64_t pair_count, const int32_t *pairs,
                       const double *weights, int64_t *out_count, int64_t *out_triangle_count,
                       int64_t **out_starts, int32_t **out_members, double **out_weights,
                       WorkCounter *work);

// The literals of a clique row: a row of at least two entries over binary
// columns, both activities finite and its minimum below the right-hand
// side by more than feas_tol, whose unfixed entries have coefficients of
// magnitude 1 each of which alone reaches the right-hand side.  Returns
// the number of literals (column for +1, n + column for -1) when it lies
// in 2 .. max_size, else 0; out_literals (may be null) receives them.
int32_t presolve_row_clique_literals(PresolveModel *pm, double feas_tol, int32_t row,
                                     int32_t max_size, int32_t *out_literals);

// flags[r] = 1 for the rows that carry a range (their sense '=' stands
// for two sides, so they are no clique equalities), 0 for the others; the
// array holds num_rows entries.  0 or 10001.
int presolve_ranged_row_flags(Env *env, const PresolveModel *pm, EnvArray<uint8_t> *flags);

// The pass: the pairs of the pending clique rows form a conflict graph;
// every clique found in it is written into the two-literal row that seeded
// it (an equality row fixes the further members at 0 instead), and the
// two-literal '<' rows the cliques cover are deleted.  0, 3 (infeas.col
// holds the column an equality clique cannot fix), 10001, or the code of a
// called routine.
int presolve_clique_merge_rows(PresolveModel *pm, Env *env, Timer *timer);
