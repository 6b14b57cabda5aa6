// The environment of a sub-model that a solver builds and optimizes on its
// own (a part of a model solved apart, a small search of a heuristic).
#pragma once

struct Env;
struct WorkCounter;

// Makes sub, the environment of a sub-model just created from parent (a
// copy of its parameters), a quiet, single-threaded, node-limited sub-MIP
// environment: every parameter back at its default except the time and
// work limits (TimeLimit, WorkLimit, KEST_PAR_VTIMELIMIT), the tighter of
// the default and the parent's FeasibilityTol and IntFeasTol, and a few
// settings taken from the parent; OutputFlag -1 (below its public range:
// the environment writes no line anywhere), one thread, a shifted Seed,
// the node limit, the smaller of sub's Cutoff and the given cutoff (also
// as the LP's objective limit), the sub-solve level one deeper than a
// top-level run (2 when restricted or below a sub-solve), a few expensive
// features off, and a work deadline of budget units beyond the counter's
// present count (none when budget is 1e100).  Every value is written
// directly: no range check, no "Set parameter" line.  0, or 10003 for a
// null environment.
int setup_submip_env(Env *sub, const Env *parent, int restricted, double node_limit,
                     double budget, double cutoff, const WorkCounter *work);

// The limit, stopping-rule and pool parameters a sub-model must not take
// from its parent, in the order they are reset; *count is their number.
const char *const *submodel_limit_params(int *count);
