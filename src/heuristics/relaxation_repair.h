// Rounding and repair of the node relaxation's point: the level repair
// (source 6) and the round-and-repair heuristic (source 7).
//
// Both read the node's solved relaxation (status 2 with a point), round its
// fractional integer columns, repair what the rounding breaks in the linear
// rows, the quadratic and bilinear constraints and the SOS constraints, and
// submit at most one point through the candidate check.  A model with
// function constraints is left alone (the search holds no evaluation of
// them).
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct MipWorker;
struct WorkCounter;

// What the safe rounding of one column reads besides the point: the node
// bounds, the per-column equality-row counts and the constraint repair
// levels (null: no levels, every row is guarded).
struct RoundingView {
    const double *lb;
    const double *ub;
    const int32_t *eq_count;
    const int32_t *levels;
};

// The point the safe rounding moves, with what a move keeps up to date:
// its row slacks and its quadratic and bilinear slacks (those of
// repair_moves.h; nl_slack may be null), and its objective.
struct RoundingPoint {
    double *x;
    double *row_slack;
    double *nl_slack;
    double *objective;
};

// Moves column j of point to a or b (one candidate when a == b), keeping every
// guarded constraint (without levels all rows, quadratic and bilinear
// constraints, else those without a level) feasible: a candidate outside
// the node bounds widened by FeasibilityTol or one that violates a guarded
// constraint by more than 1e-6 is dropped; of two left, the smaller when
// the column's cost is positive, else the larger.  A column held by an
// equality row is never moved.  *moved is 1 when the column moved.
void heur_round_column_safe(MipSearch *search, const RoundingView *view,
                            const RoundingPoint *point, int32_t j, double a, double b,
                            int32_t *moved, WorkCounter *work);

// Level repair: safe rounding of each fractional column, SOS repair by
// zeroing members, then (with use_levels) the repair of the violated rows,
// quadratic and bilinear constraints in decreasing order of their repair
// levels by shifting columns in their permitted direction.  *best_out (may
// be null) is 1e100, or the objective of the submitted point.  0, 10001,
// or the submission's error.
int heur_level_repair(MipNode *node, MipWorker *worker, double *best_out, int32_t use_levels,
                      WorkCounter *work);
// Rounds each fractional column to its nearest integer and submits the
// point when it is feasible; with repair, a point that violates rows,
// quadratic, bilinear or SOS constraints is handed to the local repair
// search first (work_limit bounds that search).  *best_out as above.  0,
// 10001, or the submission's error.
int heur_round_and_repair(MipNode *node, MipWorker *worker, int32_t repair, double work_limit,
                          double *best_out, WorkCounter *work);
