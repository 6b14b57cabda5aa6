// Binding of the result attributes to the result record a solve filled:
// after each optimization the code that stored the result points the
// attributes' direct value pointers at the record's fields, so that later
// reads are plain loads.  The binders do nothing when the model has no
// attribute table or no record of their kind; they never allocate and
// never fail.
#pragma once

struct Model;

// LP and simplex results kept in the model's SolutionInfo.
void attr_bind_solution_info(Model *model);
// Interior-point, first-order and nonlinear-barrier results kept in
// SolutionVectors.
void attr_bind_solution_vectors(Model *model);
// MIP, multi-objective, multi-scenario and global nonlinear results kept in
// MipResult.
void attr_bind_mip_result(Model *model);
