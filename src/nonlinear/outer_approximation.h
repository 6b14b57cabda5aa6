// Outer approximation of cone models: solves a continuous model with
// second-order cone constraints by a sequence of LP solves on a copy of
// the model in which each cone is replaced by linear cuts.  After each LP
// solve, cuts that separate the LP point from the cones are added; the
// passes stop when the point satisfies the cones within FeasibilityTol,
// when the LP is infeasible, when progress stops, or at a limit.
//
// KEST_PAR_SOCPOUTER selects the cuts: 1 lifted cuts (with two-term cuts
// where a member alone violates the head), 2 direct cuts on the cone, 3
// lifted three-term cuts and direct cuts.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// The ages after which cut rows are dropped: a cut not active (nonbasic)
// in the last age_limit passes goes, and after a numerically troubled LP
// one not active in the last age_limit_numeric passes.  A negative limit
// drops every cut, active or not.
struct OaAgeLimits {
    int32_t age_limit;
    int32_t age_limit_numeric;
};

// Solves the model by outer approximation.  The outcome goes into the
// model's status and its SolutionVectors (status; with a feasible LP point
// also X, Slack, the pass count, ObjVal and ObjBound).  Returns 0, 10001
// when out of memory, 10024 for a model with parts other than linear rows
// and cones, or an error code of the LP solves.
//
// Cuts dropped after a bounded pass that leave an unbounded LP are put
// back: once a pass was bounded, the run never reports status 5.
int oa_solve(Model *model, WorkCounter *counter);
// oa_solve with the given drop ages (oa_solve: 10000 and 2 passes).
int oa_solve_with_age_limits(Model *model, WorkCounter *counter, const OaAgeLimits *limits);

// One line of the pass table.  An unforced line is printed only when the
// elapsed time crossed a multiple of DisplayInterval since *last_time.
void oa_log_pass(Model *model, int forced, int pass, int cuts, double objective,
                 double primal_inf, double *last_time, const WorkCounter *counter);
