// The implication table before implications are kept: the tightening test
// is real, an implication is accepted and not stored.
#include "mip/propagation/implications.h"

bool implied_bound_tightens(double lower, double upper, char sense, double bound) {
    if (sense == '<') return bound < upper - 1e-6;
    if (sense == '>') return bound > lower + 1e-6;
    return false;
}

int add_implication(MipSearch *search, int32_t binary_column, char value,
                    int32_t bounded_column, char sense, double bound) {
    (void)search;
    (void)binary_column;
    (void)value;
    (void)bounded_column;
    (void)sense;
    (void)bound;
    return 0;
}
