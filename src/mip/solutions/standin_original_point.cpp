// Original-space points before the search takes them: none is taken.
#include "mip/solutions/original_point.h"

int mip_submit_original_point(MipSearch *search, const double *x_orig, double obj,
                              int32_t force, int32_t source, int *status, WorkCounter *work) {
    (void)search;
    (void)x_orig;
    (void)obj;
    (void)force;
    (void)source;
    (void)work;
    *status = 0;
    return 0;
}
