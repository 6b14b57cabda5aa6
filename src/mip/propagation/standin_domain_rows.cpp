// The search domain keeps no row activities yet: there is nothing to
// recompute.
#include "mip/propagation/domain_rows.h"

int domain_reset_rows(Env *, NodeDomain *, WorkCounter *) { return 0; }
