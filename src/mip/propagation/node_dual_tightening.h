// Dual tightening of the fractional columns of a node's relaxation.
#pragma once

#include <cstdint>

struct MipNode;
struct NodeRelaxation;
struct WorkCounter;

// At a node whose relaxation solution is fractional: each fractional
// integer column with a nonzero cost moves its bound in the direction the
// objective prefers, up to the point at which every row that limits the
// column in that direction holds whatever the other columns do (no
// optimal solution needs the column beyond it).  A column in an equality
// row, one whose rounding towards its cheaper side would violate a row at
// the relaxation point by more than FeasibilityTol, and one held by a row
// without a finite maximum stays as it is; a change that would not cut off
// the relaxation value is not made.  Changes go through
// mip_node_apply_bound_changes; *changed_out is 1 when one was made.
// Nothing for models with SOS constraints, quadratic or nonlinear parts,
// lazy constraints, or a search model held scaled or with flipped columns.
// 0, 10001, or the error of a bound change (changes made stay).
int node_dual_tighten_fractional(MipNode *node, NodeRelaxation *relaxation, int *changed_out,
                                 WorkCounter *work);
