// Fixing strategies built from the node relaxation's solution, each
// finishing through fix-and-propagate.
//
// Every strategy is split in two: a list builder that reads the node and
// the search and produces the fixing list with the parameters for
// fix-and-propagate, and the strategy itself, which builds the list and
// hands it on.  The builders change nothing but the list.
#pragma once

#include <cstdint>

#include "heuristics/fix_and_propagate.h"
#include "runtime/env_array.h"

struct MipNode;
struct MipSearch;
struct MipWorker;
struct WorkCounter;

// A fixing list and the parameters it goes to fix_and_propagate with.
// run is 1 when the strategy's gate held and the list is long enough;
// senses stays empty when every entry is '='.
struct LpFixingList {
    EnvArray<int32_t> columns;
    EnvArray<char> senses;
    EnvArray<double> values;
    int32_t count = 0;
    int32_t run = 0;
    int32_t source = 0;
    int32_t stop_start = 0;
    int32_t min_fixed = 0;
    double fraction = 0.0;
    int32_t keep_prefix = 0;
    double work_limit = 0.0;
};

// The list as fix_and_propagate takes it (the arrays stay the list's).
FixingPlan lp_fixing_plan(LpFixingList *list);

// The search of node when it has one with an environment and a model
// with data, else null: what the fixing-list builders read.
MipSearch *fixing_list_search(MipNode *node);

// The list builders: 0, or 10001 when an array cannot be allocated (the
// list then has run 0).  A list is built afresh on every call.

// Fractional integer columns by distance to integrality, then integral
// ones by reduced cost, then continuous SOS members at zero; targets
// rounded and clamped to the heuristic view.  Work 5 per column for each
// of two scans and 5 per entry.
int lp_rounding_fixing_list(MipNode *node, double fraction, double work_limit,
                            LpFixingList *list, WorkCounter *work);
// Continuous, then integer columns that are not exempt (a single matrix
// entry, or a continuous column whose entries are all of one sign
// without an equality row), by reduced cost; targets the LP values,
// rounded for integer columns.
int continuous_fixing_list(MipNode *node, double fraction, LpFixingList *list,
                           WorkCounter *work);
// Integral integer columns of several entries and SOS members at zero by
// reduced cost, then the node's fractional candidates by distance to
// integrality.
int lp_integral_fixing_list(MipNode *node, double fraction, LpFixingList *list,
                            WorkCounter *work);
// Integer columns unfixed in the search domain whose LP value sits at a
// bound, in column order; runs when they are at least half of the
// unfixed integer columns.
int lp_bound_fixing_list(MipNode *node, LpFixingList *list, WorkCounter *work);
// The fractional candidates by the difference of their branching
// estimates, rounded away from the cheaper direction, then integral
// integer columns and continuous SOS members by reduced cost.
int estimate_rounding_fixing_list(MipNode *node, double fraction, LpFixingList *list,
                                  WorkCounter *work);
// One-sided bounds from the range of LP values each column took in the
// search's node relaxations (and the incumbent), narrowest range first.
// worker (may be null) adds its own ranges during a parallel phase.
int lp_range_fixing_list(MipNode *node, MipWorker *worker, LpFixingList *list,
                         WorkCounter *work);

// The strategies.  *best_out (may be null) is set to 1e100 and receives
// the best objective fix_and_propagate found.  0, 10001, or what
// fix_and_propagate returned.
int run_lp_rounding_fixing(MipNode *node, MipWorker *worker, double fraction, double work_limit,
                           double *best_out, WorkCounter *work);                // source 8
int run_continuous_fixing(MipNode *node, MipWorker *worker, double fraction, double *best_out,
                          WorkCounter *work);                                  // source 9
int run_lp_integral_fixing(MipNode *node, MipWorker *worker, double fraction, double *best_out,
                           WorkCounter *work);                                 // source 12
int run_lp_bound_fixing(MipNode *node, MipWorker *worker, double *best_out,
                        WorkCounter *work);                                    // source 12
int run_estimate_rounding_fixing(MipNode *node, MipWorker *worker, double fraction,
                                 double *best_out, WorkCounter *work);         // source 14
int run_lp_range_fixing(MipNode *node, MipWorker *worker, double *best_out,
                        WorkCounter *work);                                    // source 37
