// The greedy fixing heuristic: integer columns of a node are fixed on a
// private domain in five stages, ordered by the node's LP point, duals and
// reduced costs but without solving an LP, and what is left is solved as
// a sub-MIP with source 16.
//
// A row side is the row index for its upper side (activity at most the
// right-hand side) and the row index plus the row count for the lower
// side of an equality row.
#pragma once

#include <cstdint>

#include "heuristics/dive_rules.h"
#include "runtime/env_array.h"

struct MipNode;
struct MipSearch;
struct MipWorker;
struct NodeDomain;
struct Timer;
struct WorkCounter;

// What every stage works with.  timer measures the propagation work (it
// runs around the probes) and bounds it by its limit.  A stage stops once
// the domain's fixed count reaches cap; it sets ended when the search's
// status says stop, which ends the heuristic.
struct GreedyFixingRun {
    MipSearch *search = nullptr;
    const double *x = nullptr;      // the node's LP point
    const double *duals = nullptr;  // its row duals
    const double *reduced_costs = nullptr;  // null: none
    int32_t dual_count = 0;         // rows the duals cover
    NodeDomain *domain = nullptr;
    Timer *timer = nullptr;
    WorkCounter *work = nullptr;
    double cap = 0.0;
    int32_t ended = 0;
};

// A list of row sides with their keys, largest key first.
using GreedySideList = DiveRowSides;

// The sides one move of any free column can still settle: sides that can
// be violated (room w above 1e-5) and met (v below 1e-6) whose free
// columns are all integer with |a| >= w - 1e-6, keyed by max(|dual|,
// 1e-6) without noise, the row-redundancy rule's sides
// (collect_redundancy_sides).  The search status is checked before rows
// 0, 1000, 2000, ...  0 or 10001.
int greedy_redundancy_sides(GreedyFixingRun *run, GreedySideList *list);
// The sides of the rows the LP point meets with equality that pushing a
// column to a bound can settle (room u below -1e-6, free columns all
// integer with |a| + u >= -1e-6), keyed and checked as above: the
// tight-rows rule's sides (collect_tight_sides).  0 or 10001.
int greedy_tight_sides(GreedyFixingRun *run, GreedySideList *list);

// The stages, in the order the heuristic runs them.  Each returns 0 or
// 10001; infeasibility, the domain's limit and the timer's limit end a
// stage quietly.
int greedy_stage_row_redundancy(GreedyFixingRun *run);
// Windows of binaries of a row that compete for its slack: the literal
// with the largest key is fixed to the side the LP point favours.  mode 1
// weighs every literal by its coefficient.
int greedy_stage_binary_rows(GreedyFixingRun *run, int32_t mode);
int greedy_stage_tight_rows(GreedyFixingRun *run);
// Integer columns at integral LP values, by reduced cost and then by
// objective coefficient, fixed at their values.
int greedy_stage_integral_columns(GreedyFixingRun *run);
// Integer columns at fractional LP values, least fractional first, fixed
// at their rounded values.
int greedy_stage_fractional_columns(GreedyFixingRun *run);

// The heuristic at node: mode 1 or more adds the binary-row stage.
// *best_out (may be null): 1e100, lowered by an accepted solution.  0,
// 10001 or what the sub-MIP passes on.
int run_greedy_fixing(MipNode *node, MipWorker *worker, int32_t mode, double work_limit,
                      double *best_out, WorkCounter *work);
