// Fixed-charge row cuts: in a row read as sum a_j x_j <= w, a set H of
// integer columns whose high-activity bounds (upper for a_j > 0, lower for
// a_j < 0), with every other column at its low-activity bound, make the
// row exactly tight forces every paired continuous column of positive
// coefficient and lower bound 0 to 0 while H sits at those bounds.  Its
// binary y then only adds cost, so an optimal solution has y = 0 there:
//   sum_{H, a > 0} x_j - sum_{H, a < 0} x_j + y
//       <= sum_{H, a > 0} u_j - sum_{H, a < 0} l_j.
// The cut keeps every optimal solution, not every feasible one.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct WorkCounter;

// The cuts of every row (an equation in both directions) violated at x
// (columns, then row slacks) by more than 0.05, of type CUT_NETWORK.  The
// pairs are those of fixed_charge_pairs; best_lower and best_upper are the
// cut loop's tightest implication per column (null: none are used).
// Nothing on a model with quadratic parts, SOS, general, function or
// nonlinear constraints, or where the search may not argue from
// optimality (mip_dual_arguments_allowed).  The bounds are the
// node's: below the root a cut is filed local to the node's subtree.
// *cut_count rises by the cuts added.  0, 10001, or the code of the pool
// (the cuts added before it stay in the pool but are not counted).
int separate_fixed_charge_row_cuts(MipNode *node, MipSearch *search, const double *x,
                                   const int32_t *best_lower, const int32_t *best_upper,
                                   int32_t *cut_count, WorkCounter *work);
