// Fixing strategies guided by a known good point: RINS, agreement fixing
// and pool-average fixing.
#pragma once

#include <cstdint>

struct MipNode;
struct MipWorker;
struct ModelData;
struct WorkCounter;

// mode 0, 1 or 2 (source 23, mode 2 source 25); fraction is used by mode
// 0 only.  rins_adjust and best_out may be null.
int run_rins_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, double fraction,
                       int32_t mode, double work_limit, int32_t *rins_adjust, double *best_out,
                       WorkCounter *work);

// The RINS column order over n columns: the k prefix columns, then integer
// columns, continuous SOS members, product factors and function arguments
// by their agreement between lp and comparison.  Returns k; *total and
// *agreeing receive the list length and its agreeing part.
int32_t rins_order_columns(const ModelData *data, const char *col_types, uint64_t *rng,
                           const double *lp, const double *comparison, const double *test,
                           const double *redcost, int32_t k, const int32_t *prefix,
                           double *keys, int32_t *out, int32_t *sort_scratch, int32_t *total,
                           int32_t *agreeing);

int run_agreement_fixing(MipNode *node, MipWorker *worker, uint64_t *rng, double work_limit,
                         int32_t *rins_adjust, double *best_out, WorkCounter *work);
int run_pool_average_fixing(MipNode *node, MipWorker *worker, uint64_t *rng, double work_limit,
                            double *best_out, WorkCounter *work);
