// Linear equations a x + b y = 0 that make one column a multiple of
// another, where the column removed occurs, besides its rows, only in
// quadratic constraints: the column is substituted out of the rows, the
// objective and the quadratic constraints.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// For each two-entry equality row with right-hand side 0 (linked form), in
// row order: the column S to remove (occurring outside the rows only in
// quadratic constraints) and the kept column K with x_S = R x_K, 0.01 <=
// |R| <= 100; for an integer S, R integral (an integer S and a continuous
// K only with |R| = 1, K then becoming integer).  K's bounds take the
// images of S's bounds, S goes out of every row and the objective through
// its record, and after all rows every quadratic constraint is rewritten
// in the kept columns (equal terms merged).  A column takes part in at
// most one substitution per call.  0; 3 (infeas.col K) when the carried
// bounds leave K empty beyond FeasibilityTol; 10001.
int presolve_qc_doubleton_aggregate(Env *env, PresolveModel *pm);
