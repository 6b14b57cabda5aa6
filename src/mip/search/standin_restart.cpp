// Restarts before the restart machinery exists: no request is recorded and
// no test asks for one, so a search runs on its first presolved model to
// the end.  The size of the reductions is measured all the same.
#include "mip/search/mip_restart.h"

#include "mip/search/root_driver.h"

void mip_request_restart(MipSearch *search, int32_t level) {
    (void)search;
    (void)level;
}

int mip_large_reductions(const Env *env, MipSearch *search) {
    return mip_fixings_warrant_restart(env, search) ? 1 : 0;
}

int restart_quick_test(MipSearch *search) {
    (void)search;
    return 0;
}

int restart_full_test(MipSearch *search, WorkCounter *work) {
    (void)search;
    (void)work;
    return 0;
}
