// The adjacency graph of a normal matrix A D A' (normal_matrix.h), which the
// fill-reducing ordering orders.
//
// One node per constraint row and one per dense column (after the rows, in
// the order of the dense-column list).  Two rows are adjacent when they
// share a column that is not dense or lie in one sparse cone column; a row
// is adjacent to each dense column (model column or cone column) with an
// entry in it.  A dense column therefore couples its rows only through its
// own node, which the ordering puts last.
//
// The neighbours of a row are found by walking its columns and collecting
// their rows, or, once that walk would cost more than looking at every other
// row, by scanning all rows for a shared column: rows that meet long columns
// stay cheap, and a row whose list reaches every other node stops at once.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Env;
struct Model;
struct NormalMatrix;

// The graph: nodes = rows + dense columns (the nodes from rows on are the
// dense columns, in list order); node i's neighbours are
// adj[beg[i] .. beg[i + 1]), sorted, len entries in all.  The arrays are
// the graph's own, freed by normal_graph_free.
struct NormalGraph {
    int32_t nodes;
    int32_t rows;
    int64_t *beg;
    int32_t *adj;
    int64_t len;
};

// Builds the graph of nm into *graph (nodes = rows + dense columns, each
// list sorted increasingly, no node in its own list, every edge in both
// lists).  Reads the model's column-wise matrix and its row-wise copy
// (built when missing), nm's rows, dense columns and cone data.  A graph
// already there is freed first.
//
// Returns 0 or 10001 (an allocation failed, or the graph plus the memory in
// use would pass MemLimit); 10002 for a missing model, record or array;
// 10003 for rows that differ from the model's, a negative count, or dense
// indices, a dense list or cone data that do not agree or lie out of range.
// A limit found while building (tested whenever the counter's work has
// grown by 1e7 since the last test, with a poll of the user callback), or a
// graph that would pass SoftMemLimit or KEST_PAR_BARMEMLIMIT (which also
// sets the environment's soft-memory mark), goes to the model's status word
// and the routine returns 0.  On every way out after the checks the graph
// describes nodes nodes whose lists are those built so far (later nodes
// empty); the caller frees it with normal_graph_free.
int normal_graph_build(Model *model, const NormalMatrix *nm, NormalGraph *graph,
                       WorkCounter *counter);

// Frees the graph's starts and entries (both set to null, the counts and
// the length to 0).  A null graph is accepted.
void normal_graph_free(Env *env, NormalGraph *graph);
