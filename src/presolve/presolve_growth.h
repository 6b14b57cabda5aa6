// Growth of the presolve working model while reductions run: SOS sets and
// quadratic constraints appended to it.  The scratch arrays of its largest
// dimension grow with them (presolve_reserve_dim_scratch, presolve_model.h).
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Appends k SOS sets: set i has type types[i] and the members
// members[starts[i] .. starts[i + 1]), in SOS order (no weights are kept).
// Members of a set of positive type get COLFLAG_SOS1 (type 1) or
// COLFLAG_SOS2.  Sets that name a column outside the model, repeat a column,
// or whose starts do not begin at 0 and rise are refused with 10003 before
// anything changes.  0, 10001 or 10003; on failure the counts are unchanged.
int presolve_add_sos(Env *env, PresolveModel *pm, int k, const int *types, const int *starts,
                     const int *members);

// Appends k empty quadratic constraints ('<', right-hand side 0, origin -1:
// not from the input model) for the caller to fill.  0 or 10001 (counts
// unchanged).
int presolve_reserve_qconstrs(Env *env, PresolveModel *pm, int k);
