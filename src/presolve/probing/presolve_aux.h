// The auxiliary record that the probing and cancellation passes keep in a
// PresolveModel (PresolveModel::aux).  Its fields belong to those passes;
// the working model only allocates it zeroed and frees it.
#pragma once

struct Env;

// Bytes of the auxiliary record.
constexpr unsigned long PRESOLVE_AUX_BYTES = 72;

// Allocates the zeroed record into *slot (an earlier one is kept when the
// slot is set); 0 or 10001.
int presolve_alloc_aux(Env *env, void **slot);
// Frees the record and nulls the pointer; null accepted.
void presolve_aux_free(Env *env, void **record);
