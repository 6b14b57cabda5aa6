// Residuals, objectives, complementarity and scaling of a barrier iterate.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

// Measures the iterate held in work and prepares the next iteration, in one
// pass: the residuals rp (rows), rd (columns and slacks), ru (upper bounds)
// and rc (explicit lower bounds of cone columns) with their raw norms and
// the norms and largest entries divided by tau; the primal and dual
// objectives (pobj_int, pobj, dobj_int, dobj), the homogeneous gap gap_val
// and best.dobj; the average complementarity mu and mu_tau; free_reg; the
// scaling diagonal theta_inv / theta (and its 80-bit cone part); and last
// the predictor's complementarity right-hand side (barrier_compl_rhs with
// corrector 0).  When the last iteration reduced hist.mu by less than 1 %
// (past iteration 10) it recentres the dual slacks first.  update_cones = 1
// renews the cones' scaling from cone.new_x / cone.new_z and completes the
// cone part of the normal matrix; 0 (homogeneous start) leaves the cone
// scaling as it is.  Reads the row senses and the objective constant of the
// model and KEST_PAR_BARFREEPERT and FeasibilityTol of its environment;
// charges its work to counter (may be null).  Allocates nothing.
void barrier_residuals(Model *model, BarrierWork *work, int update_cones, WorkCounter *counter);

// Moves the dual slacks z (columns with a shifted lower bound, inequality
// slacks of the first rows_normal rows) and ubdual towards mu / x, each only
// as far as the dual residual rd leaves room in that direction (at most 1e-20
// beyond), and books every change against rd so that the dual constraint
// with its residual stays the same.  Does nothing on a model with cones.
void barrier_recenter_duals(BarrierWork *work);
