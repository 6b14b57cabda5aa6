// The improvement heuristic: a share of the columns fixed at the reference
// point's values in one of six constraint-wise orders, the rest solved as
// a sub-MIP.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipWorker;
struct WorkCounter;

// Source 39; improve_runs, improve_log_sum and best_out may be null.
int run_improvement_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, int32_t mode,
                              double work_limit, int32_t *improve_runs, double *improve_log_sum,
                              double *best_out, WorkCounter *work);

// The column list of the given mode.  0 or 10001.
int improve_order_columns(Env *env, MipNode *node, const double *reference, uint64_t *rng,
                          int32_t mode, int32_t *count, int32_t *out, WorkCounter *work);

// The activity-based order of modes 0 and 3; *count holds on entry the
// columns already listed, which lead the order.  0 or 10001.
int improve_order_by_activity(Env *env, MipNode *node, const double *reference, uint64_t *rng,
                              int32_t *count, int32_t *out, WorkCounter *work);
