// Two column orders for fix-and-propagate that fix columns at one side
// of their range: uniform binary fixing (binary columns all at 0 or all
// at 1, those of variable-bound rows first) and lower-bound fixing at the
// root (the columns the LP point leaves at their lower bound, largest
// reduced cost first).
//
// As with the LP-based strategies (lp_fixing.h), each is a list builder,
// which reads the node and the search and changes nothing but the list,
// and a runner that hands the list to fix_and_propagate.
#pragma once

#include <cstdint>

#include "heuristics/lp_fixing.h"

struct MipNode;
struct MipWorker;
struct WorkCounter;

// Uniform binary fixing at value (one != 0 ? 1 : 0): the continuous SOS
// members the LP point leaves at zero (within IntFeasTol) at 0; then each
// binary column (or integer column with node bounds in {0, 1}) of the
// rows classed as variable-bound rows; then every such column still free
// at the node.  Each column is listed once; listing ends as soon as the
// list holds more than 98 % of the integer columns.  The list goes to
// fix_and_propagate with source 55, the caller's fraction and the work
// limit min(budget, 1e4 (rows + columns) + the search's total work); with
// quadratic or nonlinear constraints at least 80 % of the columns are to
// be fixed.  Without an LP point the list does not run.  0 or 10001.
int uniform_binary_fixing_list(MipNode *node, double fraction, int32_t one, double budget,
                               LpFixingList *list, WorkCounter *work);

// Lower-bound fixing: every column whose LP value lies within 1e-5 above
// its lower bound in the search domain, by |reduced cost| largest first,
// at that bound.  Runs only when these are at least share of the columns
// and the node has an LP point and reduced costs.  Source 13, fraction 1,
// work limit 1e4 (rows + columns) + the search's total work.  0 or 10001.
int lower_bound_fixing_list(MipNode *node, double share, LpFixingList *list, WorkCounter *work);

// The strategies.  *best_out (may be null) is set to 1e100 and receives
// the best objective fix_and_propagate found.  0, 10001, or what
// fix_and_propagate returned.
int run_uniform_binary_fixing(MipNode *node, MipWorker *worker, double fraction, int32_t one,
                              double budget, double *best_out, WorkCounter *work);  // source 55
int run_lower_bound_fixing(MipNode *node, MipWorker *worker, double share, double *best_out,
                           WorkCounter *work);  // source 13
