// Blocks of columns that hang on the rest of the working model by a single
// column I with two neighbouring integer values, solved for both.
//
// The columns form a graph: the columns of each row are joined in a cycle
// (which keeps a row's columns in one biconnected block with as many edges
// as entries) and quadratic objective partners are joined directly.  A
// depth-first search finds articulation columns; the subtree below a
// non-root articulation column I with ub(I) = lb(I) + 1 is a block.  Its
// rows and I make a sub-model that is solved with I = lb(I) and with
// I = lb(I) + 1; from the two optima the block is either fixed (with I when
// one value is infeasible) or every block column becomes the affine
// function of I through the two solutions, and the rows this leaves on I
// alone (which both values of I satisfy) are removed.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct Timer;
struct WorkCounter;

// The column graph: the neighbours of column j are adj[start[j] ..
// start[j+1]), ascending without duplicates.  Both null when there is no
// edge.  0 or 10001 (nothing returned).
int presolve_block_graph_build(PresolveModel *pm, Env *env, int64_t **start, int32_t **adj,
                               WorkCounter *counter);

// The search state of presolve_block_dfs, one entry per column (n =
// num_cols): parent (-1 unvisited; n for a root; kept after a search so
// that searched columns are not searched again), discovery and low numbers
// (-1 between searches), the discovery order, and the search's stack and
// neighbour positions.  Blocks are reported as ranges block_begin[b] ..
// block_end[b] of the order list, deeper blocks first.
struct BlockSearch {
    int32_t *parent;
    int32_t *disc;
    int32_t *low;
    int32_t *order;
    int32_t *stack;
    int64_t *next;
    int32_t *block_begin;
    int32_t *block_end;
    int32_t num_blocks;
};

// Searches from root; the blocks found replace those of an earlier search.
// Returns the number of columns discovered.
int32_t presolve_block_dfs(const PresolveModel *pm, const int64_t *start, const int32_t *adj,
                           int32_t root, BlockSearch *search, WorkCounter *counter);

// The pass.  Runs on linear models and models whose only other part is a
// quadratic objective.  0, 10001, or the first code of a model-building,
// attribute, optimize, fixing or substitution call, or of the stop test.
int presolve_biconnected_blocks(PresolveModel *pm, Env *env, Timer *timer);
