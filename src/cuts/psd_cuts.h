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
struct WorkCounter;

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

// For the symmetric t x t moment matrix m (row-major, first row 1, x):
// 1 with a unit direction v and *lambda at most -0.001 when m is not
// semidefinite, else 0.  With the lower-right block all 0, the eigenpair
// comes in closed form (entries of v below 0.01 set to 0); otherwise an
// LDL^T test decides semidefiniteness, and the most negative eigenvalue
// is sought by power iteration from a start drawn from the seed 43123
// (the same on every call), with a second, shifted pass when the first
// finds a positive eigenvalue.
int32_t psd_negative_direction(int32_t t, const double *m, double *v, double *lambda,
                               WorkCounter *work);
