// LP results without a basis (lp_nobasis.h).
#include "optimize/lp_nobasis.h"

int lp_finish_without_basis(Model *, Model *, WorkCounter *) { return 0; }

int lp_postsolve_nonbasic(Model *, int *done, WorkCounter *) {
    if (done != nullptr) *done = 0;
    return 0;
}
