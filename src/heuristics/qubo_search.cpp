// The QUBO searches find nothing yet: the point is left as it is.
#include "heuristics/qubo_search.h"

int qubo_tabu_search(Model *, double *, double *, int32_t, uint64_t *, WorkCounter *) {
    return 0;
}

int qubo_rank2_search(Model *, double *, double *, uint64_t *, int32_t, WorkCounter *) {
    return 0;
}
