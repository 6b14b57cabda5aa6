// Cuts from the moment matrix M = [1 x^T; x X] of a set of columns whose
// pairwise products X_ij are known (bqp_cuts.h): M is positive
// semidefinite at every point that satisfies the products, so an
// eigenvector v of a negative eigenvalue of M at the LP point gives the
// valid cut v^T M(x, X) v >= 0 once every product and square is replaced
// by a linear expression that overestimates its part of v^T M v.  Cut
// type CUT_PSD; the cuts go to the BQP separator's pool.
#pragma once

#include <cstdint>

struct BqpGraph;

// The PSD cut of n nodes (2 to 10) of the graph with their pair entries
// (bqp_cuts.h order).  An unknown pair ends the call with no cut.  0 or
// the pool's error; *added (may be null) is 1 when a cut went into the
// pool.
int psd_minor_cut(BqpGraph *g, int32_t n, const int32_t *nodes, const int32_t *pairs,
                  int32_t *added);

// The cut of k columns with the product list of the pairs (i, j), i < j,
// row by row: a relation of the graph's store (0 or more) or -4 (product
// x_i + x_j - 1), -3 (x_i), -2 (x_j), -1 (0).  0 or the pool's error.
int psd_separate_cut(BqpGraph *g, int32_t k, const int32_t *columns, const int32_t *products,
                     int32_t *added);

// The smallest eigenvalue of the symmetric t x t matrix a (row-major,
// overwritten) and its unit eigenvector in v, by cyclic Jacobi rotations.
double psd_smallest_eigen(int32_t t, double *a, double *v);
