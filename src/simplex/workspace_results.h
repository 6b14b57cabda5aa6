// What the model layer reads of the simplex workspace of the last solve
// beyond plain copies of its vectors: its dimensions and end markers, the
// progress of a running solve, the objective of its final point, and the
// certificates of infeasibility and unboundedness as dense arrays.  The
// model reaches these routines through its SimplexHooks (model/model_hooks.h).
#pragma once

#include "model/model_hooks.h"

struct Model;
struct SimplexWork;

// The dimensions, the dual vector's presence and the end markers of the
// workspace.
void simplex_workspace_state(const SimplexWork *work, SimplexWorkspaceState *out);
// Iterations, infeasibility sums and perturbation state of the run.
void simplex_workspace_progress(const SimplexWork *work, SimplexProgress *out);
// The objective of the workspace's current point in the user's sense.  The
// dual method keeps it in the workspace; the primal method computes it from
// its point when it reports progress, so it is computed here too.
double simplex_workspace_objective(const SimplexWork *work);
// 1 and the objective (minimization form) of the model's workspace's final
// point, with its primal values refreshed, when the point is meaningful: no
// directly infeasible variable, a factor or pricing data, the model's
// number of columns.  0 otherwise.
int simplex_final_point_objective(Model *model, double *objective);

// The Farkas proof value of the workspace's infeasible LP.
int simplex_farkas_proof(Model *model, double *proof);
// The Farkas dual of the workspace's infeasible LP into a new array of m
// doubles; stores the proof value in the model's SolutionInfo, 0 on
// failure.  0, 10001, or the error of the ray routine.
int simplex_farkas_dual(Model *model, int m, double **out);
// The unbounded ray of the workspace's unbounded LP into a new array of n
// doubles.
int simplex_unbounded_ray_dense(Model *model, int n, double **out);
