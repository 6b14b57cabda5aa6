// The PSD test of a quadratic form given as terms (qform_psd.h).
#include "presolve/quadratic/qform_psd.h"

int quad_form_psd_test(Model *, int32_t, int32_t, int32_t, double *, const int32_t *,
                       const int32_t *, const double *, int32_t, int32_t *verdict,
                       WorkCounter *) {
    *verdict = 0;
    return 0;
}
