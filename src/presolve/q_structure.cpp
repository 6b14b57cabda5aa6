// Classification of small structures of a quadratic part and the tests on
// product terms, two-term forms and switch products (see q_structure.h).
#include "presolve/q_structure.h"

#include "runtime/errors.h"

int qterms_classify(int, int32_t, int32_t *, int32_t *, double *, int32_t *, int32_t *,
                    int32_t *, int32_t *, int32_t *) {
    return 1;
}

int bilinear_sign_test(int32_t, int32_t, double, double *, double *, double, int) {
    return 1;
}

void two_term_range(double, double, const double *, const double *, double *lo, double *hi) {
    *lo = -1e30;
    *hi = 1e30;
}

int qconstr_is_switch_product(int32_t, int32_t *, double *, int32_t, const int32_t *,
                              const int32_t *, const double *, double, const double *,
                              const double *) {
    return 0;
}

int32_t qterms_add_zero_diagonals(int32_t *count, int32_t *, int32_t *, double *, int32_t *) {
    return *count;
}
