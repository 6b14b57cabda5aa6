// The working model's copy of the nonlinear objective and constraints
// (nl.store) turned into function constraints: the domain repair of the
// columns the expressions use, and the conversion of the objective term
// and of every constraint into a column and a type-6 function constraint,
// after the constant, linear and quadratic constraints became rows and
// quadratic constraints (nl_reform.h).  Each auxiliary column's
// expression goes to the reduction log.
#pragma once

struct Env;
struct PresolveModel;
struct WorkCounter;

// The domain repair of every constraint's expression over the working
// model's bounds, with one set of warnings for the pass.  0, 3 when a
// domain cannot be repaired, or 10001.
int presolve_nl_domain_repair(Env *env, PresolveModel *pm, WorkCounter *work);

// The conversion; the store is freed on every way out.  0, 3 when the
// model is infeasible (a constant objective term that is not a number, a
// constant constraint that is violated, an operation that cannot be
// evaluated), or an error code.
int presolve_nl_to_funcs(Env *env, PresolveModel *pm, WorkCounter *work);

// The store's constraints that are left (0 without a store).
int presolve_num_nl_constrs(const PresolveModel *pm);
