// Crossover after an interior or first-order solve: the optional crossover
// start (an auxiliary LP that fixes what the interior point already decides
// and is solved with a random objective, whose vertex replaces the interior
// point), the copy of the interior solution kept for the barrier solution
// attributes, the crossover itself and the status-change line.
#pragma once

struct Model;
struct WorkCounter;

// Turns the interior solution in the model's SolutionVectors into a basic
// solution.  The model's status and solution hold the crossover result.
// 0 or an error code.
int crossover_optimize(Model *model, WorkCounter *counter);

// What crossover_start_point did.
enum {
    CROSSOVER_START_NONE = 0,      // no start was built
    CROSSOVER_START_REJECTED = 1,  // built and solved, the interior point kept
    CROSSOVER_START_USED = 2,      // its vertex replaced the interior point
};

// The crossover start of crossover_optimize on its own: unless Method is 6
// (a first-order solution) and when the model's SolutionVectors hold
// primal values, decides by CrossoverBasis (-1: automatically for a large
// model with a small gap) whether to build it, and when it does, solves
// the start LP (on its own copy of the environment: the caller's
// environment is never written, so other threads may read it meanwhile)
// and, if accepted, overwrites the primal values and slacks by its vertex.  *outcome gets one of the values above.  0 or an error
// code of the build, the solve or its status query (the vectors are in
// user space again in every case).
int crossover_start_point(Model *model, WorkCounter *counter, int *outcome);

// 1 when crossover runs after an interior solve of the model: no quadratic
// objective, not a pure quadratically constrained model, Crossover nonzero.
int crossover_will_run(const Model *model);

// Takes the result of a crossover run on a copy onto the model the copy
// was made from: their simplex workspaces, model data (with the attribute
// tables) and SolutionInfo are exchanged, and the model's Runtime, Work and
// RunVTime attributes are bound to its own fields again.
void crossover_take_copy_result(Model *model, Model *copy);
