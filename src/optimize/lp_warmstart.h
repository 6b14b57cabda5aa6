// The warm start of an LP solve: which stored start the solve uses (a
// basis, start vectors, or both), the log lines of that decision, and a
// starting basis built from stored start vectors.
#pragma once

struct Env;
struct Model;

// Warm-start modes.
enum {
    LP_WARM_NONE = 0,
    LP_WARM_BASIS = 1,
    LP_WARM_STARTS = 2,
    LP_WARM_BOTH = 3,
};

// The mode the stored data and the parameters LPWarmStart (already
// resolved from -1), Method and KEST_PAR_SPXSTARTUSE give.
int lp_warmstart_pick_mode(Env *env, const Model *model);

// What the decision hands to the pipeline.
struct LpWarmStartPlan {
    int mode;              // LP_WARM_*
    int skip_presolve;     // 1: solve the model without presolve
    int force_precrush;    // 1: PreCrush 1 for the call and no dual form
    int crossover_starts;  // 1: crossover from the primal and dual start vectors
};

// Runs the decision at the fresh start of an LP solve (the SolutionInfo
// exists): logs the decision, drops what is not used (workspace, basis,
// start vectors), checks a basis for nonbasic slacks on rows with an
// infinite right-hand side and fills plan.  solve_method is the method the
// pipeline will run (-1 automatic, 0 primal, 1 dual, 2 and up others).
// 0, or an error code.
int lp_warmstart_decide(Model *model, int solve_method, LpWarmStartPlan *plan);

// LPWarmStart 0 in the interior and first-order drivers: logs what is
// thrown away ("discard basis and start vectors", "discard basis" or
// "discard start vectors") and frees the workspace and the stored basis
// with its start vectors.
void lp_warmstart_discard(Model *model);

// A starting basis built from the stored start vectors (for the simplex
// in place of crossover from start vectors): basic are the columns strictly
// inside their bounds or with a vanishing reduced cost and the slacks of
// inactive rows or rows with a vanishing dual, m in all; nonbasic columns
// sit at the bound their value or reduced cost points to.  vbasis (n) and
// cbasis (m) in var_status convention.  0, 10005 without start vectors, or
// 10001.
int lp_warmstart_basis_from_starts(Model *model, int *vbasis, int *cbasis);
