// The optional random permutation of the rows and columns of a model that
// was just read from a file (internal parameters KEST_PAR_PERMUTATIONSEED,
// KEST_PAR_PERMUTEROWS and KEST_PAR_PERMUTECOLS).
#pragma once

#include <cstdint>

struct Model;

// Shuffles order[0..count) (which the caller starts as the identity) with
// the library's generator from *state, and fills inverse so that
// inverse[order[k]] = k.
void permutation_shuffle(int32_t count, int32_t *order, int32_t *inverse, uint64_t *state);

// Permutes the model's rows and columns as the parameters of its Env ask.
// Models with parts whose indices would not follow the new order (SOS,
// quadratic, bilinear, cone, general and nonlinear constraints, a quadratic
// or piecewise-linear objective, several objectives, scenarios, tags,
// per-element attributes or starts) are left as they are.  0, or 10001 with
// the model unchanged.
int model_permute_after_read(Model *model);
