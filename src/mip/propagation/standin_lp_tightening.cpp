// Bound tightening from the relaxation before it exists: no bound changes.
#include "mip/propagation/lp_tightening.h"

int mip_reduced_cost_fixing(MipSearch *, NodeRelaxation *, WorkCounter *) { return 0; }

int node_reduced_cost_fixing_restart(MipNode *, WorkCounter *) { return 0; }

int node_lp_bound_tightening(MipNode *, NodeRelaxation *, WorkCounter *) { return 0; }

int node_driebeek_tightening(MipNode *, NodeRelaxation *, WorkCounter *) { return 0; }

int node_dual_reductions(MipNode *, Model *, const double *, const double *, WorkCounter *) {
    return 0;
}
