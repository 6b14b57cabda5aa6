// The slam heuristic: twenty randomised rounding dives from the node's LP
// point, each with propagation on a fresh domain; the integer columns on
// which all twenty dives end at the same one of two neighbouring values
// are fixed there, and the rest of the model is solved as a sub-MIP under
// the source id 28, which the heuristic shares with the feasibility pump.
#pragma once

#include <cstdint>

struct MipNode;
struct WorkCounter;

// The reference value of an integer column with bounds [lb, ub] at LP
// value x: lb when the column is fixed; else the nearest integer r, or
// r - 1 when x lies at most 1e-5 above r and r is above lb.  A dive agrees
// on the column when it ends at the reference value or one above it.
double slam_reference_value(double x, double lb, double ub);

// Runs the dives from the node's LP point within the search domain's
// bounds and solves the sub-MIP.  agree_low and agree_high (each may be
// null, one int per column of the search's model) receive per column the
// number of dives that ended at the reference value and one above it.
// 0, or 10001 when an array or a dive's domain cannot be had; finding
// nothing is no error.
int slam_dives(MipNode *node, int32_t *agree_low, int32_t *agree_high, WorkCounter *work);

// slam_dives without the counts.
int run_slam_heuristic(MipNode *node, WorkCounter *work);
