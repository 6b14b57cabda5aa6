// Repair of points obtained elsewhere: clipping and rounding to the search
// domain, a sub-MIP over the columns of the violated constraints, and the
// submission as a heuristic solution.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct Model;
struct WorkCounter;

// Submits point (search columns) after clipping, rounding and, when still
// infeasible, a sub-MIP repair, under source | SOL_SRC_AROUND_SOLUTION.
int repair_and_submit_point(Model *model, MipSearch *search, MipNode *node, const double *point,
                            int32_t source, WorkCounter *work);

// Repairs point in place by a sub-MIP over the columns of the violated
// constraints; *result is the repaired objective or 1e101.
int repair_point_by_submip(MipSearch *search, double *point, double objective, double *result,
                           WorkCounter *work);
