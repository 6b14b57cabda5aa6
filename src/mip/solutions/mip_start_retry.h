// The MIP start tried once more against the root relaxation.
#pragma once

struct MipNode;
struct NodeRelaxation;
struct WorkCounter;

// On the root node of a root search whose user model has MIP starts, once
// the root LP has a solution: the first user start, clipped into the user
// model's bounds (an undefined value takes the lower bound) and mapped
// into the search's columns, is handed to fix-and-propagate from the node
// with source SOL_SRC_MIP_START_RETRY and no cutoff.  Its non-continuous
// values, rounded to the nearest integer, are fixed in this order: those
// within 1e-5 of the root LP value in column order, then the others by
// their distance from it.  While the user model holds solutions already,
// only a complete start whose objective is better than the best of them
// by more than 1e-6 |z| + 1e-6 is tried, and every listed column is to be
// fixed; otherwise half of them.  Whatever the run finds reaches the
// search through its candidate check.  Nothing happens for a nested
// search, without an LP solution, or when the start cannot be mapped.
// 0, 10001, or the error of the mapping or of the run.
int retry_mip_start_at_root(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);
