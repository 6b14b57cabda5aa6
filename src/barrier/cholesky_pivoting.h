// Symmetric indefinite panels: the diagonal block of a panel factored with
// Bunch-Kaufman 1x1 and 2x2 pivots, the interchanges restricted to the
// panel's own positions, and the inertia of the resulting D.
//
// A pivoting factor (panel_pivot exists) keeps the fill-reducing order and
// the supernodes of the analysis; inside a panel starting at p, position j
// holds after the factorization the value of position panel_pivot[j].
//
// D is stored in diag and diag_inv:
// - a 1x1 pivot at j: diag[j] = D_j (never 0: a tiny pivot is replaced by
//   +-tau), diag_inv[j] = 1 / D_j;
// - a 2x2 pivot on j, j+1 with block [[a, e], [e, b]]: diag[j] = a (1e-100
//   when a is exactly 0, so the block stays recognisable), diag_inv[j] = 0,
//   diag[j+1] = b, diag_inv[j+1] = e; L(j+1, j) is 0.
#pragma once

#include <cstdint>

struct CholeskyFactor;

// Bunch-Kaufman growth constant (1 + sqrt(17)) / 8.
constexpr double PIVOT_ALPHA = 0.6403882032022076;

// Factors the w x w dense block of the panel starting at p (the thread's
// scratch block, row-major, lower triangle) in place, then the rows below
// it in the panel's storage, in the factor's precision.  quality,
// perturbed and blocks are the thread's counters: the smallest pivot
// quality against the assembled diagonal (a 2x2 block contributes its
// determinant over the product of its references, negative for an
// indefinite block; a NaN pivot or determinant makes it 0), the 1x1 pivots
// replaced by the threshold, the 2x2 pivots.
void panel_factor_pivoting(CholeskyFactor *factor, int32_t p, double *quality,
                           int32_t *perturbed, int32_t *blocks, double *scratch);

// Symmetric interchange of local positions s < t of the panel starting at
// p: in the dense block (the scratch block, in the factor's precision), in
// every storage row below it, and in panel_pivot.
void panel_swap(CholeskyFactor *factor, double *scratch, int32_t p, int32_t s, int32_t t);

// Whether positions j, j+1 hold a 2x2 pivot: diag[j] nonzero, diag_inv[j]
// zero, and j+1 inside the same panel.
bool pivot_block_at(const CholeskyFactor *factor, int32_t j);

// Counts n_pos, n_neg and n_zero over the pivots of D: a 1x1 pivot by its
// sign (|D| <= 1e-100 zero), a 2x2 block as one positive and one negative
// unless its determinant is positive, then by the sign of its first
// diagonal.
void factor_inertia(CholeskyFactor *factor);

// x = D^-1 x in factor positions, with the 2x2 blocks of a pivoting factor
// inverted as blocks; a dropped 1x1 pivot gives a zero component.
void factor_block_diag_solve(const CholeskyFactor *factor, double *x);
