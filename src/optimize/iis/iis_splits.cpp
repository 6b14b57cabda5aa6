// The structural splits of the MIP-based IIS.
#include "optimize/iis/iis_work.h"

