// What the relaxation reads of its search beyond the search record: its
// environment, the search domain's column bounds, and the searches that
// use threads.  Kept apart so that the services behind them can change
// without touching the relaxation code.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;

// The search environment: that of the search's model.
Env *relaxation_search_env(const MipSearch *search);

// The search domain's column bounds into lb and ub (the search model's
// column count each); a search without a domain has its model's bounds.
// 0 or an error code.
int relaxation_domain_bounds(MipSearch *search, double *lb, double *ub);

// The searches of the chain that use threads at present.
int32_t relaxation_active_search_threads(const MipSearch *search);
