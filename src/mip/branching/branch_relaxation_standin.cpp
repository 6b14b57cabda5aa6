// Stand-in for the node relaxation until it joins the search: a
// relaxation keeps its cutoff.
#include "mip/branching/branch_services.h"

void mip_lp_lower_cutoff(NodeRelaxation *, double) {}
