// The model's solution store (the store fields of its MipResult): the
// solutions the attribute interface reports while no MIP search with its
// pool is kept for the model, and the reads of a kept search's pool by
// solution number that the model layer asks for through its hooks.
#pragma once

#include <cstdint>

struct Model;

// Clears the store, then gives it capacity 100 with zeroed arrays and,
// when the model has scenarios, one empty slot per scenario (objective
// 1e100).  Makes the model's MipResult when it has none.  0 or 10001 (the
// store is left empty).
int model_solution_store_reset(Model *model);
// Frees every point and array of the store and of its scenario part; the
// counts and the capacity become 0.  Nothing without a MipResult.
void model_solution_store_clear(Model *model);
// Adds x (dense over the model's columns) in its place of the store's
// order; *added is 1 when the point was new (also when the PoolSolutions
// or pool-gap limits drop it again at once), 0 for a point held already
// or a nonlinear objective of -1e100.  Keeps at most PoolSolutions points,
// lowers ObjVal to the best held point and sets SolCount to the count
// held.  0 or 10001 (the held points as they were).
int model_solution_store_add(Model *model, const double *x, int *added);
// The same for a point whose objective (minimization form) is given rather
// than evaluated in the model: a solution of another model read back into
// this one (a combined scenario model's pool).  0 or 10001.
int model_solution_store_add_valued(Model *model, const double *x, double obj);
// Solutions held (0 without a MipResult).
int32_t model_solution_store_count(const Model *model);
// Solution k of the store (0 the best; NumVars values) and its objective in
// the minimization form of the model data, or null and 1e100 when there is
// no such solution.
const double *model_solution_store_point(const Model *model, int32_t k);
double model_solution_store_objective(const Model *model, int32_t k);

// The point of solution number k of the search that owner keeps, over the
// owner's columns: the pool's entry k as given in the owner's space, or
// its model-space point mapped up the chain and through the presolve map
// (kept in the pool's point cache).  *kept is 0 when the owner keeps no
// search with a pool (nothing else is set then).  0, 10005 for a number
// beyond the pool's entries or an entry without a point, 10001, or the
// error of the mapping.
int mip_pool_point_for_number(Model *owner, int32_t k, const double **point, int *kept);

// The best solution of scenario s in the search that owner (a combined
// scenario model) keeps, mapped to the owner's columns, of which the first
// out_count go into out, with its objective in minimization form and the
// scenario's bound in the search.  *found is 0 (out untouched, *obj 1e100)
// when the search holds no solution of s; *kept is 0 when the owner keeps
// no search (nothing else is set then).  0, 10001 or the error of the
// mapping.
int mip_pool_scenario_point(Model *owner, int32_t s, double *out, int32_t out_count, double *obj,
                            double *bound, int *found, int *kept);

// Offers x (a point of the kept search's model) to the pool of the search
// the model keeps, as a solution of source 0x2001; nothing when the model
// keeps none.  10024 for a remote model.  0, 10001 or the error of the
// insertion.
int retained_search_add_solution(Model *model, const double *x);
