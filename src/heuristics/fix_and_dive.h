// The multi-rule fix-and-dive heuristic.
//
// Starting from the node's LP solution, integer columns are fixed in a few
// rounds on a private NodeDomain, each round by a fixed sequence of fixing
// rules (dive_rules.h) up to a growing fixed-column target, with the LP of
// a private node re-solved after every round; what is left is solved as a
// sub-MIP.  Three variants differ only in the order of the rules, chosen by
// the solution-source id: 19 switching rows first, 20 reduced costs first,
// 21 integral columns first.  Neither the search's model nor the node's
// bounds are changed: the dive works on its own node, relaxation and
// domain, all freed before it returns.
#pragma once

#include <cstdint>

struct MipNode;
struct MipWorker;
struct NodeDomain;
struct NodeRelaxation;
struct WorkCounter;

// node: the current node with its LP solution; relaxation: the caller's
// (its random state gives the rules' noise; with NodeMethod 6 or a pure
// QCP relaxation its solved result is taken over instead of a first
// solve); stats: the search's statistics block (may be null), whose
// fix-and-dive calls it reads and whose first-round limit counter it
// raises; source 19, 20 or 21 (any other id runs no rules); work_limit in
// raw work units (1e100 none).  *best_out (may be null) is 1e100 or the
// best objective the search accepted from the dive.  0 or an error code;
// an infeasible domain and the search's or the environment's limits end
// the dive without error.
int run_fix_and_dive(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                     double *stats, int32_t source, double work_limit, double *best_out,
                     WorkCounter *work);

// The fixed-column target of round i (1 .. rounds) of a dive that starts
// with f0 of n columns fixed, over m rows: f0 + i (n - f0) / rounds
// truncated, and in the last round max(f0 + 0.95 (n - f0), n - 10 m),
// the share one unit in the last place above 0.95.
int32_t dive_round_target(int32_t i, int32_t rounds, int32_t f0, int32_t n, int32_t m);

// Fixes every unfixed integer column whose |reduced cost| at the node's LP
// point exceeds the gap between the cutoff and the node's bound at the
// bound nearer its LP value, then propagates once.  Nothing without a
// cutoff or without reduced costs.  Returns 0.
int dive_reduced_cost_fixing(MipNode *node, MipWorker *worker, NodeDomain *domain,
                             WorkCounter *work);

// Halves the domains of the nonlinear-cover columns whose bounds are still
// those at entry (resultants of function constraints, and columns with a
// product partner whose bounds are unchanged too) towards the node's LP
// value, until the fixed count at entry plus the halved columns reaches
// target.  *changed receives the number halved.  0 or 10001.
int dive_halve_nonlinear_domains(MipNode *node, NodeDomain *domain, uint64_t *rng,
                                 int32_t target, int32_t *changed, WorkCounter *work);

// Fixes the nonlinear-cover columns at their LP values up to target on a
// feasible domain of a model with quadratic, product-term or function
// constraints.  *fixed receives the growth of the fixed count.  0 or 10001.
int dive_cover_nonlinear_terms(MipNode *node, NodeDomain *domain, uint64_t *rng,
                               int32_t target, int32_t *fixed, WorkCounter *work);
