// The clean-up of the final solution of a MIP optimization, on the user's
// model after postsolve: polishing and repair of the incumbent in its
// MipResult.
#pragma once

struct Model;
struct WorkCounter;

// The clean-up of a MIP solution.  0 or an error code.
int cleanup_mip_solution(Model *model, WorkCounter *counter);
// The clean-up of a solution of a model with bilinear or nonlinear
// constraints, run before cleanup_mip_solution.  0 or an error code.
int cleanup_nl_solution(Model *model);
