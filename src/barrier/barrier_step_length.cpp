// Step lengths, the corrector weight search and the complementarity after a trial step.
//
// Placeholder bodies until the routines are written.
#include "barrier/barrier_step_length.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

void barrier_step_lengths(Model *, BarrierWork *, double, double *, double *, WorkCounter *) {}
int barrier_corrector_weight(Model *, BarrierWork *, int, int, WorkCounter *) { return 0; }
double barrier_trial_mu(const BarrierWork *, const double *, const double *, const double *, const double *, const double *, const double *, const double *, const double *, double, double, double, double) { return 0; }
