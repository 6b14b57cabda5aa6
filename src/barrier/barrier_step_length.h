// Step lengths, the corrector weight search and the complementarity after a trial step.
//
// The barrier keeps two direction sets in BarrierWork::dir (set 0, the
// current direction, and set 1, a corrector).  The combined direction with
// weight t is set 0 plus t times set 1, component by component: the primal
// part is dx, dw, dg, the scaled cone direction cone.dir_x and the
// primal-side tau and kappa components step_vals[0] + t step_vals[1] and
// step_vals[4] + t step_vals[5]; the dual part is dz, dy, dv, dh,
// cone.dir_z and step_vals[2] + t step_vals[3], step_vals[6] + t
// step_vals[7].  None of these routines allocates.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

// Ratio test of the combined direction with weight t: the largest primal and
// dual step lengths, at most 1.001, that keep every bounded quantity (x with
// bit 1 of col_kind outside the cones, the upper-bound slacks and duals, the
// explicit lower-bound slacks and duals of cone columns, z, tau and kappa)
// at least 1e-30, and with cones also every cone block of the scaled point
// strictly inside its cone.  Each test that is hit sets the running step to
// (1e-30 - s) / d - 1e-13; the results are at least 0 and equal (the smaller
// of the two) when step.equal is set.  With t = 0 set 1 is not read.
// model may be null.  Writes *alpha_p and *alpha_d; charges 7 per entry of
// x and 6 per column of the upper range.
void barrier_step_lengths(Model *model, BarrierWork *work, double t, double *alpha_p, double *alpha_d, WorkCounter *counter);

// Weight search of corrector pass `pass` (1 for the first corrector of an
// iteration) over `trials` weights from 1 down to a lower end d (for the
// first pass d = alpha_p alpha_d, at least 0.01, or 1 when that product is at
// least 1; 0 for later passes, where weight 0 reuses alpha_p and alpha_d).
// The primal and dual weights are chosen separately: a smaller weight
// replaces a larger one only when its step is more than 0.01% longer.
// Writes the chosen steps into step.best_primal and step.best_dual, merges
// set 1 into set 0 with the two weights (primal and dual components
// separately) and raises set 0's dir_res_rows / dir_res_cols to set 1's
// times the primal / dual weight.  With a single trial weight the only
// weight is 1.  Returns 1 when both chosen weights are 0, else 0.
int barrier_corrector_weight(Model *model, BarrierWork *work, int pass, int trials, WorkCounter *counter);

// Average complementarity after a trial step of lengths alpha_p (primal) and
// alpha_d (dual) along the given direction arrays (dx, dz over n + m
// entries, dw, dv over the upper range, dg, dh over the lower range, the
// scaled cone directions over the cone columns, dtau and dkappa the tau and
// kappa components): the cones' scaled products (at least cones * 1e-60),
// the x z products of the bounded structural columns and of every row
// slack, the upper- and lower-bound pairs and the tau kappa pair, divided by
// comp_pairs and at least 1e-30; 0 when comp_pairs is below 1.  The iterate
// is not changed.
double barrier_trial_mu(const BarrierWork *work, const double *dx, const double *dz, const double *dw, const double *dv, const double *dg, const double *dh, const double *dx_cone, const double *dz_cone, double dtau, double dkappa, double alpha_p, double alpha_d);
