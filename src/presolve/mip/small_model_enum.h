// Small dense equality models: three to seven long equality rows with
// small integral coefficients over a few dozen binaries, possibly with one
// slack column per row that the objective counts, solved by an exhaustive
// search with reachability tables.
#pragma once

#include <cstdint>
#include <functional>

struct Env;
struct MipSearch;
struct PresolveModel;
struct WorkCounter;

// The shape: 3 to 7 rows and 30 to 70 columns, nothing but linear rows;
// every live row has 25 entries or more, sense '=' and an integral
// right-hand side in [5, 5000]; its other columns are binaries of integral
// coefficient in [0, 5000] and cost 0 that lie in more than one row, and at
// most one column lies in it alone: its slack, of coefficient 1, cost 1,
// integral, lower bound 0 and upper bound 1 or more.  Either every row
// has a slack or none does.  The binaries are solved exactly (with slacks
// and no exact solution, one unit of slack in one row) and fixed at the
// solution.  More than 40 binaries are tried only when
// 1.4^(binaries - 10) <= explored_nodes (the root search's explored nodes).
// From 53 binaries, while the tables of the rows (0, 1, 2) and (3, 4, 5)
// each hold fewer than 8e9 states and all tables fit the model
// (presolve_table_fits), the rows are grouped in threes (then the one or
// two left); otherwise in pairs (then the last alone), when their tables
// fit; else nothing is tried.  A limit reached or the
// presolve's work budget used up (the presolve's stop test, checked as the
// search goes) fixes nothing.
// *no_solution (set on every return) is 1 when the system has slacks and
// neither it nor any one-unit relaxation has a solution: nothing is fixed
// and the search need not try again.
// search (null for none) is the MIP search presolve runs for, reached
// through the MIP hook table: its status test after each column of a
// triple table, after each pair table of the pair solver, every 1e6 steps
// of the search and at its end (a result other than 1 ends the pass with
// nothing fixed), each followed by a node-log line that counts explored
// nodes; and the bounds the search proves: with slacks, no exact solution
// means an objective of at least the least slack-free objective plus 1,
// and no one-unit relaxation either plus 2.
// 0, 3 (no solution and no slacks: infeasible), 10001, or the code of
// presolve_fix_col_with_q.
int presolve_enumerate_small_model(Env *env, PresolveModel *pm, MipSearch *search,
                                   double explored_nodes, int32_t *no_solution,
                                   WorkCounter *work);

// The reachability table of a pair of rows with coefficient vectors a and
// b over n columns and targets ra and rb: entry (s_a (rb + 1) + s_b) is
// -1 for the zero state, the smallest j such that the state is a sum of a
// subset of the columns 0 .. j, or 127 when no subset reaches it.  A
// single row is the pair with b null and rb 0.  table holds
// (ra + 1)(rb + 1) entries.
void enum_build_pair_table(int32_t n, const int32_t *a, const int32_t *b, int32_t ra, int32_t rb,
                           int8_t *table, WorkCounter *work);

// The same table for three rows a, b, c with targets ra, rb, rc: entry
// (s_a (rb + 1) + s_b) (rc + 1) + s_c, (ra + 1)(rb + 1)(rc + 1) entries.
// stop (optional) is asked after each column; 1 when it ended the
// building (the table then incomplete), else 0.
int enum_build_triple_table(int32_t n, const int32_t *a, const int32_t *b, const int32_t *c,
                            int32_t ra, int32_t rb, int32_t rc, int8_t *table, WorkCounter *work,
                            const std::function<bool()> &stop);
