// What the relaxation reads of its search through services that other
// parts of the search provide: the search domain, the termination test,
// the incumbent.  Kept apart so that the services can replace these
// readings without touching the relaxation code.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;

// The search environment: that of the search's model.
Env *relaxation_search_env(const MipSearch *search);

// The search domain's bounds into lb and ub (the search model's column
// count each).  The domain is the search model's bounds, tightened only by
// the global bound changes written into them.  0 or an error code.
int relaxation_domain_bounds(MipSearch *search, double *lb, double *ub);

// The termination test: 1 while the search goes on, else its status.
int relaxation_check_status(MipSearch *search);

// The objective of the best solution of the root search's pool (the
// search's minimization sense); 1e100 without one.
double relaxation_pool_best_obj(const MipSearch *search);

// The incumbent point of the search (its column count) into out; *found 0
// without one.
void relaxation_incumbent_x(const MipSearch *search, double *out, int *found);

// The searches of the chain that use threads at present.
int32_t relaxation_active_search_threads(const MipSearch *search);
