// The heuristics the root processing runs before its relaxation is solved
// and again after a restart: the local repair around an incumbent, then,
// while there is none, the binary local search, blind fixing in five
// column orders and the feasibility jump.
//
// Blind fixing fixes the integer columns one by one on a propagating
// domain, each to the bound its rows favour (or to its integral relaxation
// value), and hands what is left to a sub-MIP.
#pragma once

#include <cstdint>

struct MipNode;
struct MipWorker;
struct NodeDomain;
struct Timer;
struct WorkCounter;

// The sequence on node: full 0 runs it with a quarter of the work limit
// and without the binary local search and the feasibility jump; final
// allows the feasibility jump.  Each heuristic is charged to its Timer in
// heuristic_timers and its call and success counters in counters.  0,
// 10001 or 10011 (other codes of the heuristics are dropped).
int run_no_incumbent_heuristics(MipNode *node, MipWorker *worker, int32_t full, int32_t final,
                                Timer *heuristic_timers, double *counters, WorkCounter *work);

// Blind fixing in one column order (0 ascending index, 1 descending, 2 by
// coefficient spread, 3 by entry count, 4 narrowest domains first), the
// rest solved as a sub-MIP within the remaining work of local (the
// caller's Timer, running).  *best_out is 1e100 or the best objective
// submitted.  0, 10001 or 10011.
int run_blind_fixing(MipNode *node, MipWorker *worker, int32_t order_type, double *best_out,
                     Timer *local, WorkCounter *work);

// Presolves a copy of the node's search model under the column bounds
// lower and upper (num_vars entries each) on a sub-MIP environment whose
// node limit is work_limit: *outcome 3 when presolve finds the restricted
// model infeasible, 2 when it removes everything, else 0.  0 or the error
// of the copy or of presolve.
int presolve_test_fixed(MipNode *node, const double *lower, const double *upper,
                        double work_limit, int32_t *outcome, WorkCounter *work);

// The domain's propagation work limit: what the Timer has left.
void domain_limit_from_timer(NodeDomain *domain, const Timer *timer, const WorkCounter *work);
