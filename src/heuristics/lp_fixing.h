// Fixing strategies built from the node relaxation's solution, each
// finishing through fix-and-propagate.
#pragma once

#include <cstdint>

struct MipNode;
struct MipWorker;
struct WorkCounter;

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
