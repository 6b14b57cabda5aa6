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
// directly: no range check, no "Set parameter" line.  0, or 10002 for a
// null environment.
int setup_submip_env(Env *sub, const Env *parent, int restricted, double node_limit,
                     double budget, double cutoff, const WorkCounter *work);

// The limit, stopping-rule and pool parameters a sub-model must not take
// from its parent, in the order they are reset; *count is their number.
const char *const *submodel_limit_params(int *count);

// The kinds of environment a solver gives a model it builds and solves on
// its own beside the main run.  Its values are those of an int, so that a
// caller's value outside the kinds is refused (ERR_INVALID_ARGUMENT), not
// undefined.
enum AuxEnvKind : int {
    // An LP solved beside the search's relaxation (a copy with added rows,
    // a membership LP): silent, no dump, one thread, the dual simplex, and
    // the run's time, work, iteration, node, solution and objective limits
    // back at their defaults (the caller bounds the LP by a work deadline
    // and checks the search's own limits between its solves).
    AUX_ENV_LP = 0,
    // A sub-model solved by a sub-search: silent, and every parameter of
    // submodel_limit_params back at its default; the caller writes the
    // settings of its own kind of sub-search.
    AUX_ENV_SUBMODEL = 1,
    // An LP presolve builds and solves for its own reductions, on an
    // environment setup_submip_env has bounded by a work budget: no
    // cutoff, no presolve (which would run the calling passes again), the
    // dual simplex on one thread, and no user callback, which is not to
    // see such an LP.
    AUX_ENV_PRESOLVE_LP = 2,
    // A sub-model a cut separator solves at its root only, for the cuts of
    // its root LP: AUX_ENV_SUBMODEL, then no presolve, no dual reductions,
    // no heuristics, node limit 1, the first branching rule (VarBranch 1),
    // no degenerate moves, no restarts, no wide split cuts, no cutoff
    // from solutions (KEST_PAR_NOSOLCUTOFF 1), one thread and no lazy
    // constraints.  The caller writes its cutoff and its cut settings.
    AUX_ENV_CUT_SUBMIP = 3,
    // A helper search's copy of the model, on an environment
    // setup_submip_env has made: silent, one thread, no dump, no presolve,
    // no symmetry detection, no degenerate moves, branching on
    // pseudocosts, no restarts and no time or work for the heuristics run
    // before the root relaxation.  The caller writes its seed, cuts and
    // other settings of the helper's own kind.
    AUX_ENV_HELPER_SEARCH = 4,
    // The hinted helper search's copy, on an environment setup_submip_env
    // has made: silent, one thread, no dump, no decomposition into
    // components, no PDHG-based, undercover, nonlinear or no-relaxation
    // tree heuristic, its start taken as given, no degenerate moves,
    // branching on pseudocosts, no restarts, and the products of binaries
    // of a quadratic objective linearised without the convexity test and
    // without a covering sub-model (PreQLinearize -2, outside the
    // parameter's public range).
    AUX_ENV_HINTED_HELPER = 5,
    // The background feasibility job's copy, on an environment
    // setup_submip_env has made: silent, one thread, its feasibility
    // helper mode, no cuts, no symmetry detection, no undercover or
    // no-relaxation tree heuristic, no degenerate moves, no integral basis
    // step, branching on pseudocosts, no probing, 100 nodes, the Heuristics
    // level 0.2, and no cutoff (the copy has no objective).
    AUX_ENV_FEASIBILITY_JOB = 6,
    // A copy of a model that a solver solves apart on an environment of
    // the copy's own (a copy of its model's): silent and no dump, every
    // other parameter as copied; the caller writes the settings of its own
    // solve.
    AUX_ENV_QUIET_COPY = 7,
    // A group of columns and rows of a model solved apart as a sub-model
    // of its own (an independent component): no user callback, output
    // off (OutputFlag 0: lines go only to a callback the solver installs
    // itself), every parameter of submodel_limit_params at its default
    // (the main search tests its own limits from that callback), no gap,
    // no cutoff (also as the LP's objective limit), the split into
    // components allowed again, no minimum relaxation, zero-objective or
    // no-relaxation heuristic work, and no dump.
    AUX_ENV_COMPONENT = 8,
    // A copy of a model solved apart whose solver writes every setting it
    // keeps from the parent: silent, and every parameter back at its
    // default (the reset writes no line).
    AUX_ENV_DEFAULTS = 9,
};

// Makes aux, the environment of an auxiliary model just copied from its
// parent's (a copy of the parent's parameters), one of the given kind.
// The output is switched off before anything is reset, so that no reset
// writes a line.  0, 10002 for a null environment, 10003 for an unknown
// kind, or the error of a reset.
int aux_env_make(Env *aux, AuxEnvKind kind);
