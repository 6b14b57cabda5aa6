// Random group deletion of the MIP-based IIS.
#include "optimize/iis/iis_work.h"

