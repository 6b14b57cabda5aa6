// One quadratic row as the kernels over quadratic rows read it: the
// propagation of quadratic rows (mip/propagation, reached by presolve
// through the model hook table) and the outer-approximation kernels
// (cuts/).
#pragma once

#include <cstdint>

// A linear part and product terms coef * x_col1 * x_col2 (equal columns
// make a square term), with its right-hand side.  The propagation reads
// side * row <= side * rhs (side +1 or -1); the outer approximation reads
// row <= rhs.
struct QuadRowTerms {
    int32_t n_lin;
    const int32_t *lin_cols;
    const double *lin_coefs;
    int32_t n_prod;
    const int32_t *prod_col1;
    const int32_t *prod_col2;
    const double *prod_coefs;
    double rhs;
};
