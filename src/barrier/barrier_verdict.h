// The barrier's termination tests.
//
// After every residual computation and after every numeric factorization
// the main loop asks barrier_termination_verdict whether to go on.  The
// answer is an optimization status: 1 (LOADED) continues; 2 OPTIMAL,
// 3 INFEASIBLE, 5 UNBOUNDED, 6 CUTOFF, 7 ITERATION_LIMIT, 11 INTERRUPTED,
// 13 SUB_OPTIMAL or the status of a limit (9, 11, 16, 17) end the
// iterations.  barrier_project_work keeps the work count the next
// iterations are projected to reach, which the verdict compares with the
// environment's deterministic work deadline (KEST_PAR_VTIMELIMIT), so that
// the run stops before it would pass it.
#pragma once

#include <cstdint>

struct BarrierWork;
struct Env;
struct CholeskyFactor;
struct Model;
struct WorkCounter;

// The verdict on the current iterate (iteration iter, recorded in the
// history).  A model status other than 1 is returned as it is.  Otherwise,
// in this order: SUB_OPTIMAL for an iterate that has blown up or is not a
// number; CUTOFF when best.dobj passes objective.cutoff; OPTIMAL by the gap,
// feasibility and complementarity rules (one of them only in a
// crossover-start sub-solve), each only for an iterate that
// barrier_point_certified accepts (an iterate that meets a rule but not
// that check sets run.uncertified_optimum_iter); INFEASIBLE or UNBOUNDED by
// the certificates of the homogeneous form, each only when its residual is
// small against its own objective (a certificate that is not ends the run
// SUB_OPTIMAL: the embedding is inconclusive); ITERATION_LIMIT at
// BarIterLimit (these two SUB_OPTIMAL once run.uncertified_optimum_iter is
// set: the run has seen a near-optimal point, which a later certificate on
// badly scaled data contradicts); the status of
// check_limits; INTERRUPTED when work_projection passes
// KEST_PAR_VTIMELIMIT; then, unless an explicit iteration limit with
// KEST_PAR_BARMAXITERMODE 0 turns them off, SUB_OPTIMAL by the stall rules
// (no progress for too long since the best iterate or the last restart, no
// good step for too long, complementarity exhausted, two zero steps).
// Reads the environment's parameters, the objective constant of the
// model's data (0 without data) and the record; charges a fixed count at
// the counter's rate (a null counter: none, and no work or time limits).
int barrier_termination_verdict(Model *model, BarrierWork *work, WorkCounter *counter);

// Whether a point whose primal residual in the model's own units is
// pinf_model (res.pinf_model) may be returned as optimal: it is within
// FeasibilityTol.  Every optimal ending asks it besides its own rules,
// which read the residuals of the scaled data.
bool barrier_point_certified(const Env *env, double pinf_model);

// Whether the current iterate's residuals meet the feasibility tolerances
// of the optimality rules: the primal residual (rows and bounds) below
// tol.pfeas in norm or its largest entry below tol.pfeas10, and the dual
// residual below tol.dfeas in norm or its largest entry below tol.dfeas10.
bool barrier_iterate_feasible(const BarrierWork *work);

// The relative residual of iteration j: max(P / (b_norm2 + 1),
// D / (c_norm2 + 1)) with (P, D) the scaled residual norms of the history
// (kind 0) or the raw ones (kind 1); j < 0 takes the running minima of the
// same kind in place of the history entries.  j must not exceed iter.
double barrier_rel_residual(const BarrierWork *work, int32_t j, int kind);

// Raises work_projection (it never decreases) to the counter's work plus
// the cost of the iterations still expected, each costing the factor's
// solve and factorization cost plus twice flops_est at the counter's rate
// (before the first iterate, iter < 0: the factorization cost, one
// iteration).  With crossover following, up to five iterations (never
// past bar_iter_limit) as far as the current rate of decrease of mu_tau
// says they are needed to reach 1000 tol.conv; otherwise one.
void barrier_project_work(int bar_iter_limit, BarrierWork *work, CholeskyFactor *factor,
                          WorkCounter *counter);
