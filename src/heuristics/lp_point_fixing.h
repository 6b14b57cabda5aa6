// LP-point fixing for models in which continuous columns meet in product
// terms or function constraints: every integer column is fixed at its
// rounded LP value, each SOS constraint the fixings leave open is settled
// by keeping its members of largest LP value and fixing the others at 0,
// and fix-and-propagate solves the continuous rest.
#pragma once

#include <cstdint>

#include "heuristics/lp_fixing.h"

struct MipNode;
struct MipSearch;
struct MipWorker;
struct NodeRelaxation;
struct WorkCounter;

// Whether the heuristic has anything to do on the search's model: some
// column is continuous, and some product term has two continuous factors
// or some function constraint a continuous argument.
int lp_point_fixing_applies(const MipSearch *search, WorkCounter *work);

// The LP point the fixings are read from (n entries of point): with an
// unbounded relaxation (not a pure QCP), the optimal point of a copy of
// the relaxation's model without objective; else the node's LP values;
// else, for each column, the value of its bounds at the node closest to
// 0.  relaxation may be null.  0 or the error of the copy, its solve or
// the reading of its point.
int lp_point_fixing_point(MipNode *node, NodeRelaxation *relaxation, double *point,
                          WorkCounter *work);

// The fixing list over point: every integer column at its rounded value,
// then, for each SOS constraint the fixings leave unsettled, the free
// members other than the one (type 1) or the adjacent pair (type 2) of
// largest |point| at 0.  Only the columns and values are filled, with the
// count.  0 or 10001.
int lp_point_fixing_list(MipNode *node, const double *point, LpFixingList *list,
                         WorkCounter *work);

// The heuristic under source (47 from the root processing, 48 on the
// root's last dispatch, 49 and 50 at nodes).  stats (may be null) is the
// heuristic's record: calls, successes and a third count, kept by the
// sub-MIP's local path; the calls become 2e9 once the model is found to
// have nothing for it, and after 500 calls with fewer than 2 % successes
// it no longer runs.  The search's status is only read.  *best_out (may
// be null) is 1e100 or the best objective found.  0, 10001 or the error
// of a step.
int run_lp_point_fixing_heuristic(int32_t source, MipNode *node, MipWorker *worker,
                                  NodeRelaxation *relaxation, double *stats, double *best_out,
                                  WorkCounter *work);
