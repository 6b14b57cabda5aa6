// The branch-and-cut driver: the entry the optimize driver calls once
// presolve has built the presolved model, and the improvement phase.
#pragma once

struct Model;
struct WorkCounter;

// Runs the search on the presolved model of model (the model in its
// presolve link), creating it or resuming the search an earlier call left
// there; the status and results go to the presolved model's MipResult,
// where MIP_IMPROVE_START asks for mip_optimize_improve.  0 or an error
// code.
int mip_optimize(Model *model, WorkCounter *counter);
// The improvement phase: the stored search resumed with the parameters
// that favour better solutions.  Same arguments and result.
int mip_optimize_improve(Model *model, WorkCounter *counter);
