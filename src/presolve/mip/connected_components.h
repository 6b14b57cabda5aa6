// Parts of the working model that share no constraint and no quadratic
// objective term with the rest, solved as models of their own.
//
// The constraints (rows, SOS sets, quadratic constraints) and the columns
// form a graph; each connected part of it is a component, and columns with
// quadratic objective terms but no constraint form components of their
// own through their objective partners.  All components but, as a rule,
// the heaviest are built as sub-models, optimized, and on an accepted
// optimum their columns are fixed at its values and their rows dropped.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct Timer;

// The components of the working model.  Constraint k numbers rows 0 ..
// m-1, then SOS sets m .. m+s-1, then quadratic constraints m+s ..
// m+s+q-1.  Component c holds the columns col_list[col_start[c] ..
// col_start[c+1]) and the constraints cons_list[cons_start[c] ..
// cons_start[c+1]), both in the order of discovery; weight[c] is the sum of
// the sizes of its constraints (at most 2000000000).
struct PresolveComponents {
    int32_t count;
    int32_t *col_list;
    int32_t *col_start;
    int32_t *cons_list;
    int32_t *cons_start;
    int32_t *weight;
};

// Finds the components of pm (rows, SOS sets, quadratic constraints and
// the quadratic objective; the caller has made sure there are no general
// or function constraints).  0 or 10001 (nothing returned).
int presolve_find_components(PresolveModel *pm, Env *env, PresolveComponents *out);
void presolve_components_free(Env *env, PresolveComponents *comps);

// The pass: with two components or more, solves the lighter ones as
// sub-models in order of weight, the heaviest only when another one stayed
// unsolved and it holds less than half the total weight.  A sub-model that
// needs a solver this build lacks stays unsolved (its component stays in
// the model), and so does one that ends other than optimal: an infeasible
// or unbounded part decides nothing here.  With KEST_PAR_PRECONNECTED -1
// the walk ends at the first component not solved.  The timer, started by
// the caller, ends the walk once reached, unless every component so far
// was solved and the next one weighs at most 500.  *out_fixed receives the
// number of columns fixed.  0; 10001; 17 when a sub-model stopped at its
// memory limit; or the first code of a model-building, attribute,
// optimize or reduction call.
int presolve_connected_components(PresolveModel *pm, Env *env, Timer *timer, int32_t *out_fixed);
