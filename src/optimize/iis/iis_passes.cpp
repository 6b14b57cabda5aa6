// The deletion passes of the MIP-based IIS and their strategy choice.
#include "optimize/iis/iis_work.h"

int iis_deletion_passes(IisWork *w) {
    (void)w;
    return 0;
}
