// The environment of a sub-model that a solver builds and optimizes on its
// own (a part of a model solved apart, a small search of a heuristic).
#pragma once

struct Env;
struct WorkCounter;

// Prepares sub, the sub-model's own environment copy, from parent: every
// parameter back at its default except the time limits (TimeLimit,
// KEST_PAR_VTIMELIMIT), the tighter of the two FeasibilityTol and of the
// two IntFeasTol, IntegralityFocus, KEST_PAR_CONTOPT, KEST_PAR_RCFIX,
// NonConvex (when set), KEST_PAR_PREPWLRED and KEST_PAR_PWLRC taken from
// the parent; no output, one thread, a shifted Seed, the node limit, the
// smaller of the default and the given cutoff, the sub-solve level one
// deeper than a top-level run (2 below a sub-solve), no split into
// disconnected pieces, and a work deadline of work_limit units beyond the
// counter's present count (the counter the sub-model's solve charges).
// flag is reserved and must be 0.  0 or the code of the parameter reset.
int setup_submip_env(Env *sub, Env *parent, int flag, double node_limit, double work_limit,
                     double cutoff, const WorkCounter *counter);
