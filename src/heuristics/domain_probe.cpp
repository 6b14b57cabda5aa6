// Fixing one integer column of a domain with a fallback value.
#include "heuristics/fix_and_propagate.h"

int domain_probe_fix(NodeDomain *, int32_t, double, WorkCounter *) { return 0; }
