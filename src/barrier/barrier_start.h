// The barrier's starting iterate.
//
// The start is a least-squares estimate of the primal point and of the
// duals on one factorization of the normal matrix at a unit scaling, moved
// into the interior by a primal and a dual shift (Mehrotra's rule), with
// every cone block pushed strictly inside its cone and every entry kept
// within 1e10 in magnitude.  The iterate layout is that of BarrierWork:
// n = cols structural columns (cone members first), then one slack per
// row; x z pairs on the columns with col_kind bit 1 (and on inequality
// slacks), ubslack ubdual pairs on the columns of ub_begin .. ub_end - 1
// with col_kind bit 2, lbslack lbdual pairs on the cone columns of
// lbslack_begin .. lbslack_end - 1 with a finite lower bound (a cone head:
// lb > 0; another member: lb > -1e30).
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

// Builds the first iterate (also after a restart): tau = 1, kappa = 0 and
// comp_pairs counted without the tau kappa pair; a unit scaling (theta,
// theta_inv, the cone diagonals and cone.w, cone.scale) and, unless
// work->iterative is set, the numeric factorization of its normal matrix
// (timer BARRIER_TIMER_NUMERIC); the primal least-squares point
//     min 1/2 x' Theta^-1 x - sum over upper-bounded columns of ub_j x_j
//     subject to [A I_s] x = rhs
// (one normal-equations solve), its slacks, the first dual estimate
// (barrier_start_duals) and, unless KEST_PAR_BARSTART is 1, the second one
// from the least-squares solve with right-hand side obj (+ q_diag x), kept
// when its dual shift is smaller or KEST_PAR_BARSTART is 2; then the
// shifts of barrier_start_shifts applied to every pair and cone block,
// clamping at 1e10, bar_safe_cur = the smaller shift, x_norm2, the cones'
// starting scaling, and the residuals of the new iterate (timer
// BARRIER_TIMER_RESIDUALS) with barrier_recenter_duals.
//
// Returns 0; 10002 for a missing record or array, 10003 for a record that
// does not fit the model (nothing is written then); or the code of the
// numeric factorization or of a normal-equations solve, returned unchanged
// with the iterate incomplete.  When the factorization leaves the model's
// status other than loaded, or check_limits reports a limit before the
// solves (the status is then set to it), 0 is returned and the caller
// stops; the iterate is then incomplete.
int barrier_start_point(Model *model, BarrierWork *work, CholeskyFactor *factor, WorkCounter *counter);

// The first dual estimate from the objective alone: y = 0; on the cone
// columns z = obj and lbdual = 0; on the other columns d = obj (+ q_diag x)
// goes to z (col_kind 1), to -ubdual (col_kind 2), half to each (col_kind
// 3), or nowhere (free); slack duals 0.  Reads x only through q_diag.
void barrier_start_duals(BarrierWork *work);

// The primal and dual shifts for the current iterate: each moves the
// smallest entry of its side (pairs as above; a cone block counts with its
// head and its distance to the cone boundary) to at least 1e-4 above 0,
// and then further by half the complementarity of the shifted pairs over
// the other side's sum (Mehrotra's rule), raised for a plain LP to
// sqrt(1.0001 shift * b_norm_max) (c_norm_max for the dual), and never
// below a floor: bar_safe when nonzero, else 1000 in careful mode, else
// 0.1 for a model with cones or without q_diag and 1000 with it.  rows,
// cols and cones are the model's dimensions.
void barrier_start_shifts(int32_t rows, int32_t cols, int32_t cones, BarrierWork *work, double *shift_p,
                          double *shift_d);

// Pushes the cone block block[0 .. len - 1] (block[0] its head) inside its
// cone, in place: entries clamped into [-1e10, 1e10] (NaN to -1e10), the
// shift raised to the block's distance to the boundary, the head raised to
// sqrt(shift^2 + sum of the other squares) when lower, and nudged up by a
// relative 1e-13 when the block still lies exactly on the boundary.  A
// block already inside by more than the shift is left as it is; len <= 0
// does nothing.
void barrier_cone_shift(int32_t len, double *block, double shift);
