// What one numeric factorization of a normal matrix will take:
// the memory of the factor and the seconds of one factorization on this
// machine.  The barrier compares the memory with its limits and prints both
// in its statistics before it starts iterating.
//
// The time combines the factor's operation counts (from the symbolic
// analysis) with two short measurements: the speed of a dense 240 x 240
// matrix product (the level-3 kernels of the panels) and the speed of
// indexed additions (the scatter of the sparse parts).  It depends on the
// machine and the moment; nothing else decides anything from it.
#pragma once

struct Model;
struct CholeskyFactor;
struct NormalMatrix;

// Writes into *memory (when not null) the estimate in bytes, 8 nnz + 4
// index_len + 400 (m + n) for the normal matrix's m rows and n columns, and into
// *seconds (when not null) the time estimate: 0 for a factorization of at
// most 1e8 operations ((formation_ops + dense_ops) 10 + ops) or one that
// runs on the device, else the measured estimate.  0; 10001 when a buffer of
// the measurement cannot be allocated, 10002 for a missing record, both
// outputs then -1.
int cholesky_resource_estimate(Model *model, const NormalMatrix *normal,
                               const CholeskyFactor *factor, double *memory, double *seconds);
