// Transitive reduction of implication rows.
//
// Two-entry '<' rows over 0-1 quantities are implications between literals:
// x <= y, x + y <= 1 (x <= 1 - y), x + y >= 1 (1 - x <= y).  Continuous
// columns of short finite range count as well, read as (x - lb) / (ub - lb)
// in [0, 1].  For n columns there are 2n literal nodes: node j (j < n) is
// column j at the top of its scaled range, node n + j its complement, and
// an edge u -> v says value(u) <= value(v).  Every row gives its edge and
// the contrapositive edge complement(v) -> complement(u), both carrying the
// row.
//
// The reduction merges the columns of each strongly connected component
// (they are equal, or complementary when a component holds both polarities
// of two columns; a column and its own complement in one component is a
// continuous column at the middle of its range, or an infeasible model),
// then, on the acyclic graph that is left, removes every row whose edge a
// longer path of other rows implies.  Removed rows write no record: the
// rows that imply them stay.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct PresolveModel;
struct WorkCounter;

// Modes of the graph build.  UNIT (mode 1) reads binaries and scaled
// continuous columns of range at most 10000 with right-hand sides 0 and
// +-1; SAME (mode 2) reads x - y <= 0 rows of unit coefficients between
// columns of any type and bounds.
constexpr int TRANSRED_MODE_UNIT = 1;
constexpr int TRANSRED_MODE_SAME = 2;

// The implication graph in compressed rows: the out-edges of node u are
// target/row[start[u] .. start[u + 1] - 1]; degree[u] is their count.  The
// in-degree of a node is the out-degree of its complement.
struct ImplicationGraph {
    int32_t num_nodes;  // 2n
    int64_t num_edges;
    EnvArray<int32_t> degree;  // num_nodes
    EnvArray<int64_t> start;   // num_nodes + 1
    EnvArray<int32_t> target;  // num_edges
    EnvArray<int32_t> row;     // num_edges
};

// Fills the graph from the live two-entry '<' rows of the working model in
// row order.  In UNIT mode an integer column with bounds 0 and 1 that such
// a row reads becomes a binary with bounds exactly 0 and 1 (even when the
// row is not taken).  *unit_rows (when not null) is set to 1 when a row
// with right-hand side 0 and coefficients +-1 was not taken.  0 or 10001.
int presolve_build_implication_graph(Env *env, PresolveModel *pm, int mode, ImplicationGraph *g,
                                     int *unit_rows, WorkCounter *work);

// One pass in the given mode: build the graph, merge the columns of its
// strongly connected components, rebuild it when anything was merged, and
// remove the rows whose implication a longer chain of rows gives, under a
// work budget.  *unit_rows as for the build (may be null).  0, 3 (a binary
// equal to its own complement, or in SAME mode merged columns whose bounds
// do not meet, infeas.col set), or the code of a primitive (10001).
int presolve_transred_pass(Env *env, PresolveModel *pm, int mode, int *unit_rows,
                           WorkCounter *work);

// The reduction as the main presolve loop runs it: a UNIT pass, and with
// KEST_PAR_PRETRANSRED 2 and non-binary columns present a SAME pass when
// the first saw rows it could not take.  Nothing for 1000000001 or more
// columns (the literal count must stay a 32-bit count).  0, 3 or an error
// code.
int presolve_transitive_reduction(PresolveModel *pm, Env *env);
