// Function constraints in the MIP search (stub until the cuts land).
#include "mip/relaxation/func_relaxation.h"

int nlfunc_separate_cuts(Env *, MipNode *, MipSearch *, const double *, int, double, int32_t *,
                         WorkCounter *) {
    return 0;
}
