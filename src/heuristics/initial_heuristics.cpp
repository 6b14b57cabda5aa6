// No heuristic runs before presolve yet: the call finds nothing.
#include "heuristics/initial_heuristics.h"

int run_initial_heuristics(Model *, WorkCounter *) { return 0; }
