// The final check of a MIP solution is not built yet: nothing is checked
// and the violation record keeps its unknown values.
#include "optimize/mip_final_check.h"

int mip_final_solution_check(Model *, const double *, SolutionCheck *) { return 0; }
