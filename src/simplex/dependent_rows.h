// Selection of linearly independent columns.  In crossover mode (a
// CrossoverBasisRequest given) it picks, in candidate order, candidate
// columns of the LP's constraint matrix that are linearly independent,
// completes them with slacks to a basis and installs that basis on the
// request's simplex workspace through crossover_basis_install.
#pragma once

#include <cstdint>

struct Env;
struct CrossoverBasisRequest;
struct WorkCounter;

// The elimination of the dependent-row finder failed numerically (an entry
// overflowed); the crossover start then falls back to another basis.
constexpr int DEPROWS_NUMERIC = 10025;

// presolve_state and row_out belong to the presolve use and are null here,
// as is row_count 0.  With a request: 0 when the basis is installed, 10025
// when the elimination fails numerically, 10001 when out of memory, or the
// result of the user callback; a limit status may be left in the
// workspace (then 0 is returned).
int find_dependent_rows(void *presolve_state, CrossoverBasisRequest *request, Env *env,
                        int32_t *row_out, int row_count, WorkCounter *counter);
