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

// What one step works with: NoRel's state (its iteration, phase, lists
// and domain) in the search, relaxation, the LP model whose primal values
// give the point (the domain lower bounds when it has none); slices:
// slices solved, the current one included; lp_time: their work; the
// source the solutions count for; buffer one value per column; the random
// state of the score ties and the log's verbosity.
struct NoRelLpPointCall {
    Env *env = nullptr;
    MipSearch *search = nullptr;
    Model *relaxation = nullptr;
    NoRelState *state = nullptr;
    int32_t source = 0;
    int32_t slices = 0;
    double lp_time = 0.0;
    double *buffer = nullptr;
    uint64_t *rng = nullptr;
    int32_t verbosity = 0;
};

// *lp_point_time accumulates this step's work; *share (in and out) the
// fixing share, kept in [0.5, 0.99]; *solutions counts calls that found a
// solution.  The incumbent is offered to list 0 when it beats the list's
// best.  0, 10001 or the error of a callee.
int norel_lp_point_fixing(const NoRelLpPointCall *call, double *lp_point_time, double *share,
                          int32_t *solutions, WorkCounter *work);

// The share after a step that took t while the LP took lp_time and the
// earlier steps lp_point_time: times 1.05 when the LP was cheaper, else
// times 0.95, clipped to [0.5, 0.99].
double norel_adapt_share(double share, double lp_time, double lp_point_time, double t);
