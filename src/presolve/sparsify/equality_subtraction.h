// Sparser equality rows by subtracting other equality rows.
//
// For a changed equality row R the pass looks at the entries of one sign
// (the part with coefficients >= 0, then the negative part).  When another
// equality row Q holds every column of that part with coefficients in one
// common ratio to R's, and Q has fewer entries outside the part than the
// part has, R becomes R - ratio Q: the whole part cancels and only Q's
// other entries come in.  The feasible set and the primal values do not
// change, so no reduction record is written; the pass belongs to the main
// presolve loop, which carries no row duals back.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct Timer;

// Runs over the pending rows of the current list set and their neighbours.
// timer (may be null) is the pass's own timer, running while the pass runs.
// 0; 10001 with every row either changed or as it was; the code of the
// progress line or the stop test.
int presolve_sparsify_equalities(Env *env, PresolveModel *pm, Timer *timer);
