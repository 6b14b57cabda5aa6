// Attributes computed on first read: the sixteen coefficient statistics
// (MaxCoeff .. MinQCRHS), the solution-quality measures of the current
// solution (MaxVio, the violations, residuals, sums and indices), and the
// violations of one pool solution of a MIP (PoolNMaxVio .. PoolNIntVioSum).
//
// Each group has one compute function in the attribute table: it fills a
// record the model owns and points the direct value pointers of every
// member at it, so that later reads are plain loads until the model or its
// results change.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct SolutionCheck;

// Compute function of the sixteen coefficient statistics: fills the
// model's cache when it has none and binds the sixteen attributes to it.
// 0, 10001, or the error of reading a scenario or objective row.
int coef_stats_attrs_compute(Model *model, int zero, int start, int count, void *out);
// Frees the model's coefficient-statistics cache and unbinds the sixteen
// attributes that point into it.
void coef_stats_drop(Model *model);

// Compute function of the quality attributes.  With an LP solution (primal
// or dual) the measures of SolutionInfo are computed when stale and bound;
// otherwise the incumbent of the MIP result is checked and the MIP subset
// (MaxVio, BoundVio, ConstrVio, IntVio, their sums and indices) is bound.
// 0, 10001, 10005 without any solution, or the computation's error.
int quality_attrs_compute(Model *model, int zero, int start, int count, void *out);

// Checks one MIP solution (number -1: the incumbent X, else pool solution
// `number` through PoolNX) into *check, with the output of every model
// involved silenced.  0, 10001, or the error of fetching or checking.
int solution_violations_compute(Env *env, Model *model, SolutionCheck *check, int number);

// Group sizes of the constraint index space of a solution check, in order:
// linear, quadratic, bilinear, SOS, general, nonlinear.
constexpr int CHECK_NUM_GROUPS = 6;
// Turns a constraint violation index of a combined scenario model (group
// sizes `combined`) into the index of the same constraint in the model
// itself (group sizes `own`); -1 when the constraint exists only in the
// combined model or the index is -1 or outside every group.
int32_t solution_check_map_constr_index(int32_t index, const int32_t *combined,
                                        const int32_t *own);

// Get handlers of the pool quality attributes: with SolutionNumber <= 0 the
// attribute of the same name without "PoolN"; otherwise the violations of
// the pool solution SolutionNumber, computed once per solution number.
int attr_get_pool_max_vio(Model *model, int zero, int start, int count, const int *ind,
                          void *out);
int attr_get_pool_bound_vio(Model *model, int zero, int start, int count, const int *ind,
                            void *out);
int attr_get_pool_bound_vio_index(Model *model, int zero, int start, int count, const int *ind,
                                  void *out);
int attr_get_pool_bound_vio_sum(Model *model, int zero, int start, int count, const int *ind,
                                void *out);
int attr_get_pool_constr_vio(Model *model, int zero, int start, int count, const int *ind,
                             void *out);
int attr_get_pool_constr_vio_index(Model *model, int zero, int start, int count,
                                   const int *ind, void *out);
int attr_get_pool_constr_vio_sum(Model *model, int zero, int start, int count, const int *ind,
                                 void *out);
int attr_get_pool_int_vio(Model *model, int zero, int start, int count, const int *ind,
                          void *out);
int attr_get_pool_int_vio_index(Model *model, int zero, int start, int count, const int *ind,
                                void *out);
int attr_get_pool_int_vio_sum(Model *model, int zero, int start, int count, const int *ind,
                              void *out);
