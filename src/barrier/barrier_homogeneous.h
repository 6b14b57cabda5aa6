// Switching a barrier solve to the homogeneous self-dual form.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

// Switches the running iteration to the homogeneous form in place, once
// the run shows it needs help: after the third iterate (iter > 2), or
// earlier when pres or dres has risen above its running minimum, mu_tau
// exceeds ten times its minimum, or mu is below 10.  Otherwise, and when
// the form is already in use (kappa > 0), nothing changes.
//
// The switch allocates homog.dx and homog.dy for the homogeneous second
// system when they do not exist yet, sets tau = 1 and kappa to the primal
// minus the dual objective of the iterate, at least 1, and then, with
// mu > 0, to the square root of that times mu; it counts tau kappa as one
// more complementarity pair and measures the iterate again
// (barrier_residuals without the cone update, timed as residuals).
//
// 0; 10002 for a missing model or record; 10001 when the two vectors
// cannot be allocated, with nothing changed.
int barrier_homogeneous_start(Model *model, BarrierWork *work, WorkCounter *counter);
