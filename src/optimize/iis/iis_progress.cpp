// The progress log of the MIP-based IIS.
#include "optimize/iis/iis_work.h"

int iis_log_progress(IisWork *w, int32_t force) {
    (void)w;
    (void)force;
    return 0;
}
