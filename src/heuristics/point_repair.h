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
// A point the clipping leaves unchanged is not submitted.  node null: the
// search's root node.  0, 10001, or what the evaluation, the repair or the
// submission returned.
int repair_and_submit_point(Model *model, MipSearch *search, MipNode *node, const double *point,
                            int32_t source, WorkCounter *work);

// Repairs point in place by a sub-MIP over the columns of the violated
// constraints; *result is the repaired objective or 1e101.  The point is
// changed only when the sub-MIP's solution satisfies the whole model.
int repair_point_by_submip(MipSearch *search, double *point, double objective, double *result,
                           WorkCounter *work);

// The violated constraints of a point, by kind, as the repair counts them.
struct PointRepairViolations {
    int32_t rows = 0;       // linear rows violated by more than 1e-6
    int32_t sos = 0;        // SOS constraints violated by more than IntFeasTol
    int32_t bilinear = 0;   // product-term rows violated by more than FeasibilityTol
};

// The box of the repair sub-MIP: lower/upper (one entry per column) start
// at the point and get back bounds of the search domain for the columns
// of the violated constraints: both bounds in an equality row or a
// product-term factor, in an inequality row the bound that lets the
// violation shrink, and for a nonzero member of a violated SOS the domain
// bound on the far side of zero, when the domain reaches zero (members at
// zero stay there).  Quadratic constraints, bounds and integrality are not
// looked at.  A point with an undefined value (1e101) collects nothing.
// 0, 10001 or 10002 (no model or domain).
int point_repair_box(MipSearch *search, const double *point, double *lower, double *upper,
                     PointRepairViolations *violations, WorkCounter *work);
