// Helper searches and background jobs before they exist: none is ever
// started, so there is nothing to collect, stop or take over.
#include "mip/search/helper_searches.h"

int start_helper_searches(MipSearch *, Model *, int32_t, int32_t, WorkCounter *) { return 0; }

int collect_helper_results(MipSearch *, WorkCounter *) { return 0; }

int helper_searches_free_kind(MipSearch *, int32_t) { return 0; }

int stop_helper_searches(MipSearch *, Model *, int32_t) { return 0; }

int background_presolve_start(MipSearch *, WorkCounter *) { return 0; }

int background_presolve_take(MipSearch *, int32_t, WorkCounter *) { return 0; }

int background_feasibility_start(MipSearch *, Model *, WorkCounter *) { return 0; }

int helper_improve_candidate(MipSearch *, Model *, const double *, int, WorkCounter *) {
    return 0;
}
