// One round of the reductions over the quadratic constraints of the
// presolve working model, as the main loop and the LP loop run it while
// the model has quadratic constraints.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// The round: the dual fixing of columns that occur only in one inequality
// constraint (as q x^2 + m x, or only linearly), the single-term equality
// constraints of the LP presolve, the clean-up of fixed columns, the
// one-row hyperbolic model (LP presolve), the cone and doubleton
// substitutions (main presolve) and the activity check.  Unless
// KEST_PAR_PREBOUND is 0, presolve is off, or the model is one of the LP
// presolve without bound copies, it goes on with the single-square bounds,
// bound propagation, the integer, binary, complementarity, two-square and
// univariate forms, the probing of quadratic binaries, a second activity
// check, the compaction with the column marks set from the storage, and
// the cancellation of objective terms by equality constraints.  lower and
// upper (both or neither) are bound copies that the LP loop tightens
// alongside; allow_linearize gates the probing of quadratic binaries and
// agg_count is the callers' count for the aggregating step.  0; 3
// (infeasible, infeas.col set where a column is known); 10001; or the code
// of a primitive.  What changed before a nonzero code stays.
int presolve_reduction_round(Env *env, PresolveModel *pm, double *lower, double *upper,
                             int32_t allow_linearize, int32_t agg_count);

// The round's first step alone: every column that occurs in no row and
// in exactly one inequality constraint, at most once as a square and once
// as a linear term, is fixed where its part of the constraint is smallest
// (when its cost agrees).  0 or 10001, or the code of a fixing primitive.
int presolve_qc_dual_fix_pure_cols(Env *env, PresolveModel *pm);

// The round's second step alone: a constraint a x = r with one linear term
// and no products fixes x at r / a, pulled onto a bound it passes by at
// most FeasibilityTol.  0; 3 (infeas.col x) when r / a lies farther
// outside the bounds; or the code of the fixing primitive.
int presolve_qc_single_term_equalities(Env *env, PresolveModel *pm);
