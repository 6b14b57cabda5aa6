// The IIS presolve: conflicts that one variable or one linear constraint
// with the bounds of its variables already proves, found without a solve.
#pragma once

#include <cstdint>

struct Env;
struct Model;

// Looks for such a conflict in the model's variables and linear
// constraints.  membership holds n + m entries (variables, then linear
// constraints) and receives the IIS when one is found: bit 0 of a
// variable's entry its lower bound, bit 1 its upper bound, 1 for a
// constraint; the model's status is then 3.  candidates (may be null) has
// the same layout: the bounds and constraints it does not name are treated
// as absent.  With integrality set (and the model holding variable types)
// integer and binary domains count as well, and constraints that can never
// take part in an IIS are marked -1 while no IIS is found.  The tolerances
// are FeasibilityTol and IntFeasTol of env.  *bounds_found and
// *constrs_found count the members written.  Returns 0, 10001, or the
// error of building the row-wise matrix or of scaling the model again.
int iis_presolve(Env *env, Model *model, int integrality, int32_t *membership,
                 const int32_t *candidates, int *bounds_found, int *constrs_found);
