// The MIP start retry before MIP starts are read: there is no start to try.
#include "mip/solutions/mip_start_retry.h"

int retry_mip_start_at_root(MipNode *, NodeRelaxation *, WorkCounter *) { return 0; }
