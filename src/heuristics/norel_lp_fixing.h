// NoRel's fix-and-propagate from the LP point of its relaxation slices:
// nearly integral integer columns are fixed first at their nearest
// integers (hinted columns by their hints on odd slices), a share of the
// ordered columns is fixed with propagation and the rest is solved as a
// sub-MIP.  The share adapts so that the step takes about as long as the
// LP slices.
#pragma once

#include <cstdint>

#include "heuristics/norel_state.h"

struct Env;
struct MipSearch;
struct Model;
struct WorkCounter;

// relaxation: the LP model whose primal values give the point (the
// domain lower bounds when it has none); slices: slices solved, the
// current one included; lp_time: their work; *lp_point_time accumulates
// this step's work; *share (in and out) the fixing share, kept in
// [0.5, 0.99]; *solutions counts calls that found a solution; buffer one
// value per column.  The incumbent is offered to list 0 when it beats
// the list's best.  0, 10001 or the error of a callee.
int norel_lp_point_fixing(Env *env, MipSearch *search, Model *relaxation, NoRelState *state,
                          int32_t source, int32_t iteration, int32_t slices, double lp_time,
                          double *lp_point_time, double *share, int32_t *solutions,
                          double *buffer, uint64_t *rng, int32_t verbosity, WorkCounter *work);

// The share after a step that took t while the LP took lp_time and the
// earlier steps lp_point_time: times 1.05 when the LP was cheaper, else
// times 0.95, clipped to [0.5, 0.99].
double norel_adapt_share(double share, double lp_time, double lp_point_time, double t);
