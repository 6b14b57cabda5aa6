// Single-element tests of the MIP-based IIS, sequential and parallel.
#include "optimize/iis/iis_work.h"

