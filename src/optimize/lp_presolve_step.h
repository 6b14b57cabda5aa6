// The presolve step of the LP pipeline: one presolve run, the threshold
// beyond which bounds count as infinite, the choice between presolving the
// model itself (the primal form) and its dual (model/dual_model_data.h),
// the parallel presolve of both forms, and the barrier entry that may solve
// the dual form.
//
// Every parameter these routines change lives on the model's own
// environment and is put back before they return, except KEST_PAR_PREINFBND:
// the threshold stays in force for the solve and the map back after
// presolve, and the caller that presolves puts the value back when its call
// ends (lp_optimize, and the barrier, PDHG and continuous-model drivers
// around the parallel presolve).  The dual task of the parallel presolve
// works on its own environment copy.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

// A verdict of lp_presolve_step that means "no presolve ran" (this build
// cannot hand over a presolved model): nothing is left on the model's link
// and the original is solved.  Other verdicts: 0 (presolved, or everything
// removed), or the status presolve proved (2 to 5, or a limit).
constexpr int LP_PRESOLVE_NOT_RUN = 1;

// The magnitude at or beyond which a bound counts as infinite for presolve
// and the dual form: min(KEST_PAR_INFBOUND, KEST_PAR_PREINFBND), or with
// KEST_PAR_PREINFBND at 1e100 a threshold of 1e11 on models whose huge
// bounds stand far apart from all other bounds and right-hand sides.
double lp_huge_bound_threshold(const Model *model);

// One presolve run of the model (of its dual-form data when those exist):
// unscales the model, sets KEST_PAR_PREINFBND to the threshold (the caller
// restores it) and presolves; may replace the presolved model by the
// symmetry-reduced original.  *verdict as above.  0 or an error code.
int lp_presolve_step(Model *model, int *verdict, WorkCounter *counter);

// Sets KEST_PAR_PREINFBND to the threshold (the caller restores it),
// presolves the primal form on the calling thread and the dual form on a
// pooled thread, then keeps the form lp_prefer_dual picks.  A failure or a
// verdict of the dual task only keeps the primal form.  *verdict as above;
// a verdict other than 0 and LP_PRESOLVE_NOT_RUN is also the model status.
// 0 or an error code.
int lp_presolve_parallel(Model *model, int *verdict, WorkCounter *counter);

// The outcome of the presolve and form choice of one pipeline run.
struct LpPresolveOutcome {
    int32_t verdict;    // as lp_presolve_step's
    int32_t ran;        // a presolve run handed over its result
    int32_t dual_form;  // the kept presolve is of the dual form
};

// The PreDual decision of the pipeline (never called with presolve off):
// presolves the primal form, the dual form or both and keeps one; logs
// "Presolve time" after each run that ran.  solve_method is the method the
// pipeline will run; dual_allowed is 0 when the warm start forbids the dual
// form.  On return model->dual_data holds the dual form exactly when the
// kept presolve is of it.  0 or an error code.
int lp_presolve_choose_form(Model *model, int solve_method, int dual_allowed,
                            LpPresolveOutcome *out, WorkCounter *counter);

// The barrier on the model, or, when Presolve and PreDual are on and the
// automatic dual choice says so, the LP pipeline on the dual form.  Method
// and PreDual are restored.  0 or an error code.
int lp_barrier_or_dual(Model *model, WorkCounter *counter);
