// The processing of MIP starts is not built yet: the starts of a model are
// not read, so a run begins without a known solution.
#include "mip/solutions/mip_starts.h"

int process_mip_starts(Model *, int) { return 0; }
