// The RelaxObj heuristic, a feasibility heuristic at the root without an
// incumbent: the search's model without its objective, every '<' row of
// only continuous columns given a slack column of cost 1, solved as a
// sub-MIP that stops once its bound proves that the total slack cannot
// fall to the feasibility tolerance.  A point within the tolerance is
// feasible for the search and is submitted with source 36.
#pragma once

#include <cstdint>

struct MipNode;
struct WorkCounter;

// One run at node with a work budget of budget units.  0, 10001 or the
// error of a model call or of the solve.
int run_relaxobj_heuristic(MipNode *node, double budget, WorkCounter *work);

// The share of the rows below which the candidate rows must stay, by the
// root search's restart count (capped at 9).
double relaxobj_row_fraction(int32_t restarts);
