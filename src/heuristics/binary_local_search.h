// The binary local search of all-binary models (source 11): a randomised
// pass that assigns every column once on a binary assignment trail, then a
// depth-first search with propagation, row-driven decisions and
// chronological backtracking that tries to complete an assignment.
#pragma once

#include <cstdint>

struct MipNode;
struct MipWorker;
struct Timer;
struct WorkCounter;

// Runs the search at the node for models whose columns are all binary
// (nothing otherwise, nor in mode 1 on models with fewer than twice as
// many rows as columns).  mode 1 and below draw from the model's random
// state, higher modes from a copy of it; mode 3 searches within a hundred
// times the work limit of the other modes.  A complete assignment without
// conflict is submitted (never when the node's bounds make a row
// impossible); *best_out is 1e100 or the objective of an
// accepted point.  When the depth-first search exhausts its decisions the
// node is marked infeasible, or, when the bounds it read may depend on an
// incumbent or a cutoff, cut off below the root (the root is left as it
// is).  0, 10001 or the error of the objective or the submission.
int run_binary_local_search(MipNode *node, MipWorker *worker, int32_t mode, double *best_out,
                            WorkCounter *work);

// The depth-first search on a fresh trail of the node: columns tried in
// order with their preferred values (0 or 1 per column), lp_x (may be
// null) the node's LP point weighing the choices, point (one double per
// column) the buffer of the submitted point.  Returns at once when the
// node's bounds already make a row impossible.  Stops quietly at the
// timer's limit or a global limit.  *best_out is lowered when a point is
// accepted.  0, 10001 or the error of the objective or the submission.
int binary_conflict_search(MipNode *node, MipWorker *worker, const int32_t *order,
                           const int32_t *preferred, const double *lp_x, double *point,
                           double *best_out, Timer *timer, WorkCounter *work);
