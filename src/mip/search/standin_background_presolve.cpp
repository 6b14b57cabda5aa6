// The background presolve job before it exists: none is ever started, so
// there is nothing to take over.
#include "mip/search/helper_searches.h"

int background_presolve_start(MipSearch *, WorkCounter *) { return 0; }

int background_presolve_take(MipSearch *, int32_t, WorkCounter *) { return 0; }
