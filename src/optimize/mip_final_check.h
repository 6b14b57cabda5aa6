// The check of the final MIP solution against the model as the user
// stated it, which fills the violation record of the MipResult and warns
// in the log about each tolerance exceeded.
#pragma once

struct Model;
struct SolutionCheck;

// 0 or an error code.
int mip_final_solution_check(Model *model, const double *x, SolutionCheck *check);
