// Quality of a simplex solution on the user's (unscaled) data and the
// adjustments of the simplex solve that follow from it: the check of an
// optimal scaled solution against the unscaled data with a re-solve on the
// unscaled data, the rescale with a fixed scaling, the polish of an optimum
// left with wrong-sign reduced costs, and the restore of the workspace after
// numerical trouble.
#pragma once

#include <cstdint>

struct LpSolutionCheck;
struct Model;
struct SimplexWork;
struct WorkCounter;

// Fills the quality measures of the model's SolutionInfo from the current
// LP solution (the workspace's, else the model's solution vectors) and
// returns the largest |primal| (columns and slacks) and |dual| (reduced
// costs and duals) magnitudes through the optional outputs.  Returns 0 at
// once when the measures are current and no output is asked for.  0,
// 10001, or 10005 when the model has no solve statistics or no solution.
int lp_solution_quality(Model *model, double *max_primal, double *max_dual);

// Prepares the workspace for another run after numerical trouble (kept
// basis, slack basis or the extended build) and chooses the method of the
// next run through *method.  *refused is 1 when a warm basis is to be
// dropped before any iteration (nothing else is done then), else 0.  0 or
// the error of the switch to the extended build.
int simplex_restore_after_trouble(SimplexWork *work, int *method, int32_t *refused,
                                  WorkCounter *counter);

// Checks an optimal solution on scaled data against the unscaled data.
// When the unscaled violations exceed the tolerances it sets *resolve to 1
// and *method to the simplex that repairs them (1 dual for a primal
// violation, else 0), keeps the basis, unscales the data in place and
// resets the run.  *resolve stays 0 when the check is off
// (KEST_PAR_UNSCALEDVIO 0 or below -1), the data is not scaled or a dual
// form is solved, or when the solution is good.  0 or the error of the
// quality computation.
int simplex_unscaled_check(Model *model, int *method, int *resolve);

// The last check of an optimal run before its end: publishes the solution
// of the current basis (simplex_publish_solution) with its violations and
// the residuals of its basis equations in user space in *check, the
// measure by which the end of the solve reports status 13.  When they
// exceed the user's FeasibilityTol or OptimalityTol,
// KEST_PAR_UNSCALEDVIO is at its default (below -1) and the data is scaled
// (no dual form), the re-solve on the unscaled data from the same basis is
// prepared as simplex_unscaled_check does for -1 (iterations bounded):
// *resolve becomes 1, *method the simplex that repairs the violation (1
// dual for a primal violation, else 0), and the published values are
// dropped.  With `polish_pending` a violation of OptimalityTol alone
// prepares nothing: the polish (simplex_polish_start), a primal run on the
// scaled data with the tolerance tightened, repairs it first, and the check
// after it decides on the re-solve (a dual residual is no polish's to
// repair).  0, 10001, or 10005 when the basis
// cannot be factorized (nothing published).
int simplex_final_check(Model *model, WorkCounter *counter, bool polish_pending,
                        LpSolutionCheck *check, int *method, int *resolve);

// Scales the model again with a fixed scaling (ScaleFlag 1), brings the
// workspace's row-wise copy to the new scale and restores the basis kept by
// the unscaled check, ready for another run.  0 or the error of the
// scaling.
int simplex_rescale_resolve(Model *model);

// The polish of an optimum.  A basis optimal within OptimalityTol may still
// leave reduced costs of the wrong sign, and where the columns they price
// can move far (thousands of units on the unscaled pilot87) they cost the
// objective much more than the tolerance suggests.  The primal simplex
// takes a bounded run from that basis with the optimality tolerance
// tightened; its steps keep the point feasible and never raise the
// objective.  A run that ends on shifted bounds hands its basis to the dual
// simplex, which finishes the polish; a run that does not end optimal gives
// the basis back.
// The same holds for the rows and bounds: a basis feasible within
// FeasibilityTol may leave basic values just outside their bounds, and
// where their rows' multipliers are large (the primal values, up to 2e4,
// of the dual form of pilot87) those violations buy the objective parts in
// a million.  The dual simplex takes a bounded run from the basis with the
// feasibility tolerance tightened, after the polish of the reduced costs
// when there is one.
// Both builds polish: the extended build's tolerances are the same, and an
// optimum it leaves with wrong-sign reduced costs of 2e-7 (etamacro) is
// no more accurate for its arithmetic.
enum { POLISH_COSTS = 1, POLISH_VALUES = 2 };
struct SimplexPolish {
    int state;              // 0 not started, 1 running, 2 done
    int sides;              // POLISH_COSTS and POLISH_VALUES once polished
    int32_t *basis;         // statuses of the optimum being polished
    int32_t *pieces;        // its current pieces (columns with pieces only; else null)
    double opt_tol;         // the run's tolerances and limit, restored at the end
    double feas_tol;
    double iteration_limit;
};

// Starts the polish of the optimum whose published check is *check when
// its largest wrong-sign reduced cost (user units) is above a thousandth of
// the user's OptimalityTol, or else when its largest violation of a bound
// or a row is above a thousandth of the user's FeasibilityTol and within
// it: keeps the basis, tightens that tolerance by the factor, bounds the
// iterations, resets the run and sets *method to the primal simplex
// (reduced costs) or the dual simplex (rows and bounds) and *started to 1.
// Each side is polished at most once per solve, the reduced costs first
// (state 0 or 2 to 1, or to 2 when there is nothing to polish).  0 or
// 10001.
int simplex_polish_start(Model *model, const LpSolutionCheck *check, SimplexPolish *polish,
                         int *method, int *started);

// Ends a running polish: restores the tolerance and the iteration limit and,
// unless the run ended optimal, the kept basis with status 2 (the optimum
// that was found before, refactorized at the next publication), with the
// pieces its columns were on.
void simplex_polish_end(Model *model, SimplexPolish *polish, bool optimal);

// Frees the kept basis and pieces of a polish.
void simplex_polish_free(Model *model, SimplexPolish *polish);
