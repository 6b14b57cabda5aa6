// Model-class predicates: what kind of model a Model holds, answered from
// the counts of its model data and the parameters that force a class.  The
// drivers call them to decide what to run; IsMIP, IsQP, IsQCP and IsNLP are
// their values.
//
// Each returns 0 or 1; a null model or a model without model data gives 0.
#pragma once

struct Model;
struct ModelData;

int model_is_continuous(const Model *model);
int model_is_mip_like(const Model *model);
int model_needs_mip_search(const Model *model);
int model_has_nl_constraints(const Model *model);
int model_has_quadratic_parts(const Model *model);
int model_is_nonlinear(const Model *model);
// The nonlinear part of the model that no solver of this build takes, for
// the messages of the refusals: "a nonlinear objective", "nonlinear
// constraints", "general constraints of type NL", "nonlinear function
// constraints" (those FuncNonlinear or their own attribute keep
// nonlinear), or null when there is none.
const char *model_nonlinear_part(const Model *model);
int model_is_qp(const Model *model);
// A quadratic objective over binary columns and nothing else: no rows, no
// quadratic, general, SOS or nonlinear constraints; KEST_PAR_QUBO 0 turns
// the class off.
int model_is_qubo(const Model *model);
int model_has_q_objective(const Model *model);
int model_is_qcp(const Model *model);
int model_is_pure_qcp(const Model *model);
// Whether an interior solution of the model is followed by crossover: no
// quadratic objective entries, not a pure QCP, and Crossover not off.
int model_crossover_follows(const Model *model);
int model_has_q_or_nl_constraints(const Model *model);
// A nonlinear objective term (KSMsetnlobj); nonlinear constraints alone do
// not count.
int model_has_nl_objective(const Model *model);
int model_has_genconstrs(const Model *model);
int model_is_multi_scenario(const Model *model);

// 1 when no objective term can improve without limit within the variable
// bounds: every linear cost has a bound below inf in its improving
// direction, every column of a quadratic objective term and every column
// of a piecewise-linear objective has the bounds its terms need.  Bounds
// at or beyond inf count as infinite.  Binary columns are always bounded;
// a nonlinear objective gives 0.  The answer is kept in the model data
// (one pass over columns and terms computes it) and served again for the
// same inf until the next update of the model.
int objective_bounded_by_var_bounds(const Model *model, double inf);
// Forgets the kept answer; the model update calls it.
void objective_bounded_cache_clear(ModelData *data);
