// The clean-up of final solutions is not built yet: the incumbent is
// published as the search left it.
#include "optimize/solution_cleanup.h"

int cleanup_mip_solution(Model *, WorkCounter *) { return 0; }

int cleanup_nl_solution(Model *) { return 0; }
