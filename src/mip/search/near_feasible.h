// The near-feasible slot: the best point the search found that failed the
// feasibility tolerances, kept only while the search has no incumbent, so
// that a run that ends without a solution can still show the point that
// came closest.  Ranks compare the points: smaller is better.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct MipWorker;
struct Model;

// The rank reported when no point is kept.
constexpr int32_t MIP_NEAR_FEASIBLE_NONE = 2000000000;

// Stores point (one value per column of the search's model) with its
// objective and rank in the slot in use: the worker's during a parallel
// phase, the search's otherwise.  Nothing when the search has an
// incumbent, and a kept point of strictly smaller rank stays.  An
// objective of 1e101 asks for the objective of point to be computed.  0,
// 10001 (the slot as it was), or the error of the objective.
int mip_store_near_feasible_point(Env *env, MipSearch *search, MipWorker *worker,
                                  const double *point, double objective, int32_t rank);

// The slot in use (as for storing): its point (null when none), objective
// and rank (MIP_NEAR_FEASIBLE_NONE when none).  Every output may be null.
void mip_near_feasible_slot(MipSearch *search, MipWorker *worker, const double **point,
                            double *objective, int32_t *rank);

// For a user-side model whose presolved model keeps a search: whether the
// active search of its chain keeps a near-feasible point, and its rank
// (MIP_NEAR_FEASIBLE_NONE without a stored search or a point).
bool mip_has_near_feasible_point(const Model *model);
int mip_near_feasible_rank(const Model *model);

// The near-feasible point of the model's stored search in the model's own
// space (one value per column of model): mapped up the chain of searches
// to the root search's model and through the model's reduction log.
// *found is 1 when out was written.  0, 10001, or the error of a mapping
// step (*found 0).
int mip_get_near_feasible_point(Env *env, Model *model, double *out, int *found);
