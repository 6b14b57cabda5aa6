// The linear model "symm" on which the MIP symmetry detection examines a
// model with SOS constraints, a quadratic objective, quadratic constraints
// or product-term rows: each of those parts becomes extra '<' rows whose
// right-hand sides are multiples (at least 2) of the largest absolute
// right-hand side v of the model's rows (at least 1), so that they never
// share a row colour with a row of the model, and parts of different
// roles get different multiples.  An automorphism of "symm" that maps the
// model's rows among themselves is one of the whole model.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Builds "symm" from the (unscaled) model data of model on the model's
// environment into *out; *base_rows receives its row count after the SOS
// rows (rows beyond it encode quadratic parts).  The model's rows are
// copied in their stored sense (a '>' row stored negated becomes the '<'
// row it reads as).  Continuous SOS members and continuous factors of
// product terms are typed 'S', so they never share a cell with other
// continuous columns.  Returns 0, 10001, or the error of a model-building
// call; on an error *out is null and nothing is left allocated.
int symm_build_aux_model(Model *model, Model **out, int32_t *base_rows, WorkCounter *work);
