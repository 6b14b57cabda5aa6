// One run of the interior-point method on a model: the model-level work
// around the iterations (crossed bounds, the separable form of a general
// quadratic objective, the symmetry reduction of an LP), the set-up of the
// work record, the ordering tries and the symbolic factorization, the
// predictor-corrector iterations with their log, callbacks and termination
// tests, the restoration of the best iterate, the final messages and the
// storing of the solution in the model's SolutionVectors.
#pragma once

struct BarrierWork;
struct Env;
struct Model;
struct WorkCounter;

// Solves `model` by the barrier method.  The model's status and
// SolutionVectors carry the result; *out_work receives the work record
// (or null), which the caller frees with barrier_work_free.  The counter is
// required.  0 or an error code.
int barrier_solve(Model *model, BarrierWork **out_work, WorkCounter *counter);

// Stores the iterate of `work` in the model's SolutionVectors (in user
// space, unless the model has a presolved model whose postsolve fills the
// vectors).  0 or 10001.
int barrier_store_solution(Model *model, BarrierWork *work);

// In a crossover-start sub-solve: prints the "Building initial crossover
// basis" line at most once per DisplayInterval seconds; *last holds the
// time of the last line and is updated.
void barrier_log_xbasis_progress(Env *env, double *last, const WorkCounter *counter);
