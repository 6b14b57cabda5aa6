// Proof that a stored solution of objective 4 of a pure binary model is
// optimal, from a small substructure around a five-cycle of the rows of
// the first costed column.
#pragma once

struct Env;
struct PresolveModel;

// The model (still in the numbering of pm->model) must be pure binary with
// a column count divisible by 4 and a row count that passes the density
// test; the costed columns lie only in rows of right-hand side 0 with at
// most four entries, every other row has right-hand side 1 and four
// entries, every other column at most four entries.  When the rows of the
// first costed column hold a five-cycle with the surrounding pattern, the
// model restricted to the rows touching the pattern's columns is solved
// (MIPGap 0).  When its proven bound shows that no point is below 4 (the
// bound above 3.5 for an objective integral on binary points, at least 4
// otherwise), every column is fixed at the first stored solution.
// 0 (also when nothing is recognised or nothing proven), 10001, or the
// code of a failing model, attribute or optimize call, or of a fixing.
int presolve_stored_solution_proof(Env *env, PresolveModel *pm);
