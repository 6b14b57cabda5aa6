// Outcome recording of the large-neighbourhood strategies.
#include "heuristics/heuristic_outcomes.h"

void record_rins_outcome(int32_t *, int32_t, double, double) {}
void record_improvement_outcome(int32_t *, double *, int32_t, double, double) {}
void adapt_heuristic_frequency(MipSearch *, int32_t, int32_t, double) {}
