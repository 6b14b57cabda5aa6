// What the large-neighbourhood strategies learn from their sub-MIPs: the
// caller-owned outcome values and their folding into the search's RINS
// fixing fraction, improvement factor and RINS work budgets.
#pragma once

#include <cstdint>

struct MipSearch;

// status: the sub-MIP's optimization status (1: none solved); nodes: its
// node count; objective: its best (1e100 or more: none).
void record_rins_outcome(int32_t *rins_adjust, int32_t status, double nodes, double objective);
void record_improvement_outcome(int32_t *improve_runs, double *improve_log_sum, int32_t status,
                                double nodes, double objective);
// Folds the outcome values into the search; main thread, outside
// deterministic phases.
void adapt_heuristic_frequency(MipSearch *search, int32_t rins_adjust, int32_t improve_runs,
                               double improve_log_sum);
