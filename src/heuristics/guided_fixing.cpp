// RINS, agreement fixing and pool-average fixing.
#include "heuristics/guided_fixing.h"

int run_rins_heuristic(MipNode *, MipWorker *, uint64_t *, double, int32_t, double, int32_t *,
                       double *best_out, WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}

int32_t rins_order_columns(const ModelData *, const char *, uint64_t *, const double *,
                           const double *, const double *, const double *, int32_t k,
                           const int32_t *, double *, int32_t *, int32_t *, int32_t *total,
                           int32_t *agreeing) {
    if (total != nullptr) *total = 0;
    if (agreeing != nullptr) *agreeing = 0;
    return k;
}

int run_agreement_fixing(MipNode *, MipWorker *, uint64_t *, double, int32_t *,
                         double *best_out, WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}

int run_pool_average_fixing(MipNode *, MipWorker *, uint64_t *, double, double *best_out,
                            WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}
