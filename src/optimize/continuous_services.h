// Services the continuous-model driver calls that belong to other solvers:
// the QCP duals of a barrier solution (barrier_qcp_duals.cpp), the PDHG run
// and the installation of its solution as start vectors
// (optimize/pdhg_driver.h), the nonlinear barrier
// (nonlinear/nl_local_driver.h) and the clean-up of QCP solutions
// (solution_cleanup_nl.cpp).  The crush of start vectors is
// presolve's (presolve/crush.h).
#pragma once

// The barrier driver's shared routines.
#include "optimize/barrier_driver.h"
// crossover_will_run and crossover_optimize.
#include "optimize/interior_crossover.h"
// The LP symmetry reduction and the aggregation of start vectors.
#include "optimize/lp_symmetry_step.h"
#include "pdhg/lp_symmetry.h"
// uncrush_primal.
#include "presolve/postsolve/postsolve_primal.h"
// reduction_log_obj_constant.
#include "presolve/postsolve/reduction_log.h"
// The crush of start vectors into the presolved model.
#include "presolve/postsolve/crush.h"
// uncrush_lp_solution, and the solutions of dual-form models.
#include "presolve/postsolve/dual_form_solution.h"
#include "presolve/postsolve/uncrush_lp.h"

struct Env;
struct Model;
struct ModelData;
struct ReductionLog;
struct WorkCounter;

// Barrier: the direct solve, the choice and the models of the dual form and
// the presolved-model report are the barrier driver's (barrier_driver.h).
//
// The duals of a model with quadratic constraints from its
// barrier solution: the duals of the linear rows followed by those of the
// quadratic constraints, and the reduced costs, stored in the model's
// SolutionVectors.  They come from the convex QP whose rows are the linear
// rows and the quadratic rows linearized at the barrier's point x*, with
// s (x - x*)^2 added to the objective (s the objective sense), which has x*
// as its unique optimum; the QP is solved through optimize_internal on a
// copy with an environment of its own (Cutoff off, Method barrier unless a
// simplex method is set).  Nothing is done, with a line in the log, for a
// piecewise-linear objective, bilinear or nonlinear constraints; nor
// without an optimal or suboptimal point, after a failed attempt on the
// same solution, or when the barrier point is inaccurate (objective gap
// above 1e-5 relative plus 1e-5, or a violation above 1e-4).  With QCPDual
// 0 it only warns, once per solution, that the duals need QCPDual 1.  A
// failure leaves no duals and is not tried again for the solution.  0, or
// the error of a model-building or optimize call (10001 for memory).
int barrier_qcp_duals(Model *model, WorkCounter *counter);
// 0 no quadratic objective terms, 1 diagonal terms only, 2 general.
int model_qobj_kind(const Model *model);

// PDHG: one run on the model as it stands (pdhg_run_without_symmetry), and
// its solution as the model's start vectors.  The LP symmetry reduction is
// pdhg/lp_symmetry.h, the aggregation
// of start vectors onto a reduced model optimize/lp_symmetry_step.h.
int pdhg_solve_continuous(Model *model, WorkCounter *counter);
int pdhg_install_start(Model *model);

// Nonlinear barrier: the solve of the model (nl_root_solve), the warm
// start mapped into the presolved model with its log line
// (nl_warm_start_load), and the presolved model's preparation, which the
// local solve does not need.
int nl_barrier_solve(Model *model, WorkCounter *counter);
int nl_start_crush(Model *model, const double *start, double *out, WorkCounter *counter);
int nl_presolved_prepare(Model *model, double *lower, double *upper, WorkCounter *counter);

// The clean-up of the solution x (the SolutionVectors' primal values) of
// a continuous, purely quadratically constrained model that is neither a
// QP nor MIP-like, repaired in place: each violated quadratic constraint
// without linear part moves the one diagonal variable of largest |x| that
// occurs in no other quadratic constraint and no linear row onto its
// right-hand side, the move's objective cost capped at a tiny share.  The
// moves are kept only when the point gets no more violated and the
// objective no worse (1e-10 relative and absolute); the SolutionVectors'
// objective and quadratic-constraint slacks follow.  A point within
// FeasibilityTol is left alone.  0, or 10001 out of memory.
int cleanup_qcp_solution(Model *model, double *x, WorkCounter *counter);
