// The heuristics the root processing runs before its relaxation is solved
// and again after a restart: the local repair around an incumbent, then,
// while there is none, the binary local search, blind fixing in five
// column orders and the feasibility jump.
//
// Blind fixing fixes the integer columns one by one on a propagating
// domain, each to the bound its rows favour (or to its integral relaxation
// value), steers the continuous SOS members to a bound the same way, and
// hands what is left to a sub-MIP.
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

// The outcome of one fixing pass of blind fixing.
struct BlindFixingPass {
    int32_t failed_at = -1;     // position whose fixing made the domain infeasible
    int32_t fixed = 0;          // fixings that left their column fixed
    int32_t stopped = 0;        // a limit or the search status ended the pass
    int32_t settled = 0;        // presolve solved the restricted model
    int32_t presolve_test = 0;  // in: the early presolve test may run
};

// The column order of blind fixing of order_type over the domain's
// bounds: the unfixed integer columns with more than one matrix entry in
// the order's sequence, then the unfixed continuous SOS members (the most
// entries first), then the other unfixed integer columns by index.  order
// has room for NumVars entries; *count are written.  *applies is 0 when
// the order does not fit the model (type 2 without a coefficient spread
// of 2, type 4 without an integer domain of width 1.5).  0 or 10001.
int blind_fixing_order(MipNode *node, NodeDomain *domain, int32_t order_type, int32_t *order,
                       int32_t *count, int32_t *applies, WorkCounter *work);

// One fixing pass over the count columns of order on domain, within the
// work limit of own (running): each column not yet fixed goes to the
// value its rows favour (an integer column to its integral relaxation
// value when the node has one).  Integer columns are fixed; a continuous
// SOS member is fixed at a lower bound that is not below -FeasibilityTol
// when that propagates, else its far bound is brought to within 2e-5 of
// the chosen side.  The pass ends at the first fixing that makes the
// domain infeasible, at a limit, or when the early presolve test (when
// out->presolve_test is set) settles the restricted model.  0 or an error.
int blind_fixing_pass(MipNode *node, NodeDomain *domain, const int32_t *order, int32_t count,
                      Timer *own, BlindFixingPass *out, WorkCounter *work);

// Presolves a copy of the node's search model under the column bounds
// lower and upper (num_vars entries each) on a sub-MIP environment whose
// node limit is work_limit: *outcome 3 when presolve finds the restricted
// model infeasible, 2 when it removes everything, else 0.  0 or the error
// of the copy or of presolve.
int presolve_test_fixed(MipNode *node, const double *lower, const double *upper,
                        double work_limit, int32_t *outcome, WorkCounter *work);

// The domain's propagation work limit: what the Timer has left.
void domain_limit_from_timer(NodeDomain *domain, const Timer *timer, const WorkCounter *work);
