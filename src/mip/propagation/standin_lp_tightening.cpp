// Bound tightening from the relaxation before it exists: no bound changes.
#include "mip/propagation/lp_tightening.h"

int mip_reduced_cost_fixing(MipSearch *, NodeRelaxation *, WorkCounter *) { return 0; }

int node_reduced_cost_fixing_restart(MipNode *, WorkCounter *) { return 0; }
