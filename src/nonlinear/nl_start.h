// Warm starts of local nonlinear solves: the user's primal start vector of
// the original model (PStart) completed where it can be derived (fixed
// columns, resultants of expression general constraints), mapped into the
// presolved model, and filled with random values inside the bounds where
// it still has gaps, so that the solve always receives a full start.  A
// start value of 1e101 means "undefined" throughout.
#pragma once

#include <cstdint>

// start_vector_get, which the attribute-file writer shares.
#include "model/solution.h"

struct Model;
struct WorkCounter;

// Completes start (at least NumVars entries; only the first NumVars are
// read and changed) when OptimalityTarget is 1 and KEST_PAR_NLBARDISAGG is
// not 1, maps it through the presolve link of model into presolved_start
// (one entry per presolved column), fills what is missing with random
// values from the model's random stream, and logs one line on the outcome.
// 0 or the error code of the completion or the mapping.
int nl_warm_start_load(Model *model, double *start, double *presolved_start, WorkCounter *work);

// Completes x in place: undefined entries of fixed columns take their
// bound, undefined resultants of expression general constraints (in index
// order) the value of their expression where it is defined.  0 or the
// error code of the general-constraint access or the evaluation.
int nl_start_complete(Model *model, double *x, WorkCounter *work);

// A random value inside [lower, upper] near a moderate point of the
// interval (within 1 of it, or a tenth of its distance to a bound), drawn
// from the stream.
double random_start_value(uint64_t *stream, double lower, double upper);

