// The function-domain pass over the general constraints of a presolve
// model, run before a model with nonlinear function constraints is solved
// globally: the bounds of the columns are tightened to the domains and
// ranges of the functions, arguments outside a domain are warned about
// (each kind of warning once per pass), and a logarithm, power or divisor
// with no valid argument left proves the model infeasible.
#pragma once

struct Env;
struct PresolveModel;

// Works on the first pm->gencon.count general constraints of the model
// behind pm and on the bound arrays lb and ub (indexed like the model's
// columns), with the presolve model's column types.  NL constraints get
// the repairs of their expressions; function constraints that stay
// nonlinear get their result ranges (EXP, EXPA, SIN, COS, LOGISTIC, even
// or positive fractional POW) and argument repairs (LOG, LOGA, POW).  The
// other constraints are not touched.  Returns 0, 3 when a domain cannot
// be repaired (the constraints after it are not visited) or 10001.
int genconstr_func_domains(Env *env, PresolveModel *pm, double *lb, double *ub);
