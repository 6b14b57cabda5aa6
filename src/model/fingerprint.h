// The model fingerprint: a 32-bit value that identifies the content of a
// model (data, objective, constraints of every kind, per-object attribute
// settings, MIP starts and the stored basis), the same on every run and
// machine.
#pragma once

#include <cstdint>

struct Model;

// Computes the fingerprint of the model's data as it stands (never 0).
// On error stores 0 and returns the error.
int model_fingerprint(Model *model, uint32_t *out);

// The two mixing steps of the fingerprint state.
void fingerprint_mix_int(uint64_t *h, int32_t v);
void fingerprint_fold_double(uint64_t *h, double x);
// The 32-bit result of a state (never 0).
uint32_t fingerprint_result(uint64_t h);
