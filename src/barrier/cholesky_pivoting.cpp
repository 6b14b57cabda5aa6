// Bunch-Kaufman factorization of a panel's diagonal block, the symmetric
// interchange inside a panel, the inertia count and the block-diagonal
// solve with D.
#include "barrier/cholesky_pivoting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "barrier/cholesky_factor.h"
#include "runtime/dense_blas.h"

namespace {

// Entries in the packed lower triangle that opens a panel's storage, 6 for w = 3; the rows below
// the block start at this offset, row by row with w values each.
int64_t triangle_size(int64_t w) { return w * (w + 1) / 2; }

template <typename T>
T *panel_storage(const CholeskyFactor *f, int32_t p) {
    return reinterpret_cast<T *>(f->col_values[p]);
}

// The row-major unit lower block read column-major is its transpose, so 'U' with 'T' solves with L
// itself. The unit flag keeps the solve from reading the pivots stored on the diagonal.
void trsm_unit_upper_t(int32_t m, int32_t n, const double *a, int32_t lda, double *b, int32_t ldb) {
    dense_blas()->dtrsm('L', 'U', 'T', 'U', m, n, 1.0, a, lda, b, ldb);
}
void trsm_unit_upper_t(int32_t m, int32_t n, const float *a, int32_t lda, float *b, int32_t ldb) {
    dense_blas()->strsm('L', 'U', 'T', 'U', m, n, 1.0f, a, lda, b, ldb);
}

// Exchanges local positions s < t of the symmetric block, of which only the lower triangle is
// stored, together with the finished L rows to the left, the columns of the rows below and the
// pivot record.
template <typename T>
void swap_t(CholeskyFactor *f, T *blk, int32_t p, int32_t s, int32_t t) {
    const int32_t w = f->panel_map[p];
    const int32_t c = f->col_count[p];
    auto at = [blk, w](int32_t r, int32_t k) -> T & { return blk[int64_t(r) * w + k]; };
    for (int32_t k = 0; k < s; k++) std::swap(at(s, k), at(t, k));
    std::swap(at(s, s), at(t, t));
    // Between s and t, column s trades with row t, its mirror image after the interchange. For s =
    // 0, t = 2 this pairs (1,0) with (2,1), while (2,0) maps onto itself and is left alone.
    for (int32_t i = s + 1; i < t; i++) std::swap(at(i, s), at(t, i));
    for (int32_t i = t + 1; i < w; i++) std::swap(at(i, s), at(i, t));
    T *below = panel_storage<T>(f, p) + triangle_size(w);
    for (int32_t r = 0; r < c - w; r++) std::swap(below[int64_t(r) * w + s], below[int64_t(r) * w + t]);
    std::swap(f->panel_pivot[p + s], f->panel_pivot[p + t]);
}

// The 1x1 pivot at local position h: quality, the threshold replacement,
// D, the column of L in the block and the update of the trailing block.
template <typename T>
void pivot_one(CholeskyFactor *f, T *blk, int32_t p, int32_t h, double *quality, int32_t *perturbed) {
    const int32_t w = f->panel_map[p];
    const int32_t j = p + h;
    auto at = [blk, w](int32_t r, int32_t k) -> T & { return blk[int64_t(r) * w + k]; };
    double x = double(at(h, h));
    // panel_pivot leads back to the original position, so diag_orig itself is never permuted.
    const double a = f->diag_orig[f->panel_pivot[j]];
    if (std::isnan(x))
        *quality = 0.0;
    else if (a != 0.0)
        *quality = std::min(*quality, std::fabs(x / a));
    // An original diagonal of 100 gives 1e-8, one of 1e6 is held at 1e-6, and zero gives 1e-12.
    // The quality above was taken from the pivot before any replacement.
    const double tau = std::min(std::max(1e-10 * std::fabs(a), 1e-12), 1e-6);
    if (std::fabs(x) <= tau) {
        x = x < 0.0 ? -tau : tau;
        (*perturbed)++;
    }
    const double inv = 1.0 / x;
    f->diag[j] = x;
    f->diag_inv[j] = inv;
    at(h, h) = T(x);
    for (int32_t r = h + 1; r < w; r++) at(r, h) = T(double(at(r, h)) * inv);
    for (int32_t r = h + 1; r < w; r++) {
        // The column already holds L, so multiplying by x restores L times D, and the product with
        // L of row k is the update. Only the lower triangle is kept up to date.
        const double lr = double(at(r, h)) * x;
        if (lr == 0.0) continue;
        for (int32_t k = h + 1; k <= r; k++) at(r, k) = T(double(at(r, k)) - lr * double(at(k, h)));
    }
}

// The 2x2 pivot on local positions h, h+1.
template <typename T>
void pivot_two(CholeskyFactor *f, T *blk, int32_t p, int32_t h, double *quality, int32_t *blocks) {
    const int32_t w = f->panel_map[p];
    const int32_t j = p + h;
    auto at = [blk, w](int32_t r, int32_t k) -> T & { return blk[int64_t(r) * w + k]; };
    const double a = double(at(h, h));
    const double e = double(at(h + 1, h));
    const double b = double(at(h + 1, h + 1));
    const double det = a * b - e * e;
    // A 2x2 pivot is recognised by a nonzero diag[j] with a zero diag_inv[j], so a zero a must be
    // stored as a tiny nonzero value. The off-diagonal e goes into diag_inv[j + 1].
    const double a1 = a == 0.0 ? 1e-100 : a;
    f->diag[j] = a1;
    f->diag_inv[j] = 0.0;
    f->diag[j + 1] = b;
    f->diag_inv[j + 1] = e;
    // L has an identity block here; a value left in place would be used as a multiplier by the
    // triangular solve for the rows below.
    at(h + 1, h) = T(0);
    const double ra = f->diag_orig[f->panel_pivot[j]];
    const double rb = f->diag_orig[f->panel_pivot[j + 1]];
    // A NaN block is as bad as a NaN 1x1 pivot: the quality must show it.
    if (std::isnan(det))
        *quality = 0.0;
    else if (ra != 0.0 && rb != 0.0)
        *quality = std::min(*quality, det / (ra * rb));
    (*blocks)++;
    const double rdet = 1.0 / det;
    for (int32_t r = h + 2; r < w; r++) {
        const double x = double(at(r, h)), y = double(at(r, h + 1));
        // Multiplies the row by the inverse of the block a, e, b. With a = b = 0, e = 1 and the
        // row 2, 3, det is -1 and the result is 3, 2.
        at(r, h) = T((x * b - y * e) * rdet);
        at(r, h + 1) = T((y * a1 - x * e) * rdet);
    }
    for (int32_t r = h + 2; r < w; r++) {
        const double l0 = double(at(r, h)), l1 = double(at(r, h + 1));
        if (l0 == 0.0 && l1 == 0.0) continue;
        for (int32_t k = h + 2; k <= r; k++) {
            const double m0 = double(at(k, h)), m1 = double(at(k, h + 1));
            at(r, k) = T(double(at(r, k)) - (l0 * (a1 * m0 + e * m1) + l1 * (e * m0 + b * m1)));
        }
    }
}

template <typename T>
void factor_pivoting_t(CholeskyFactor *f, int32_t p, double *quality, int32_t *perturbed,
                       int32_t *blocks, double *scratch) {
    const int32_t w = f->panel_map[p];
    const int32_t c = f->col_count[p];
    T *blk = reinterpret_cast<T *>(scratch);
    auto mag = [blk, w](int32_t r, int32_t k) { return std::fabs(double(blk[int64_t(r) * w + k])); };
    // The pivot search stays inside the block, so interchanges never touch the panel's row list
    // and the symbolic structure holds.
    for (int32_t h = 0; h < w;) {
        double lambda = 0.0;
        int32_t q = h;
        for (int32_t r = h + 1; r < w; r++)
            if (mag(r, h) > lambda) {
                lambda = mag(r, h);
                q = r;
            }
        const double ahh = mag(h, h);
        bool two = false;
        // A last column, a negligible one or a dominant diagonal takes a 1x1 pivot without the
        // second search.
        if (h + 1 < w && !(lambda < 1e-10) && !(ahh >= PIVOT_ALPHA * lambda)) {
            double sigma = 0.0;
            for (int32_t k = h; k < q; k++) sigma = std::max(sigma, mag(q, k));
            for (int32_t r = q + 1; r < w; r++) sigma = std::max(sigma, mag(r, q));
            // The tests go from no interchange to a swapped 1x1 and then to a pair. A block with
            // zero diagonal and off-diagonal 1 has ahh = 0 and sigma = 1, fails both and becomes a
            // 2x2 pivot.
            if (ahh * sigma >= PIVOT_ALPHA * lambda * lambda) {
                // 1x1 at h as it stands.
            } else if (mag(q, q) >= PIVOT_ALPHA * sigma) {
                swap_t<T>(f, blk, p, h, q);
            } else {
                // Puts the largest entry of column h at (h + 1, h), where pivot_two reads it.
                if (q != h + 1) swap_t<T>(f, blk, p, h + 1, q);
                two = true;
            }
        }
        if (two) {
            pivot_two<T>(f, blk, p, h, quality, blocks);
            h += 2;
        } else {
            pivot_one<T>(f, blk, p, h, quality, perturbed);
            h += 1;
        }
    }
    if (c <= w) return;
    // The rows below: L21 = S21 L11^-T D^-1.  The row-major block seen
    // column-major is L11^T; the rows below form a w x (c - w) matrix.
    T *below = panel_storage<T>(f, p) + triangle_size(w);
    // Leaves L21 times D in the rows below; the loop after it removes D, one pivot or pair at a
    // time.
    trsm_unit_upper_t(w, c - w, blk, w, below, w);
    for (int32_t k = 0; k < w;) {
        const int32_t j = p + k;
        if (k + 1 < w && f->diag[j] != 0.0 && f->diag_inv[j] == 0.0) {
            const double a1 = f->diag[j], e = f->diag_inv[j + 1], b = f->diag[j + 1];
            const double g = 1.0 / (b * a1 - e * e);
            for (int32_t r = 0; r < c - w; r++) {
                T *row = below + int64_t(r) * w;
                const double x = double(row[k]), y = double(row[k + 1]);
                row[k] = T((x * b - y * e) * g);
                row[k + 1] = T((y * a1 - x * e) * g);
            }
            k += 2;
        } else {
            const double inv = f->diag_inv[j];
            for (int32_t r = 0; r < c - w; r++) {
                T *row = below + int64_t(r) * w;
                row[k] = T(double(row[k]) * inv);
            }
            k += 1;
        }
    }
}

}  // namespace

// Expects the assembled block in scratch, row-major with stride w, and the updated rows below in
// storage. The factored block stays in scratch; the triangle at the head of the storage is not
// written here.
void panel_factor_pivoting(CholeskyFactor *f, int32_t p, double *quality, int32_t *perturbed,
                           int32_t *blocks, double *scratch) {
    if (f->single_precision)
        factor_pivoting_t<float>(f, p, quality, perturbed, blocks, scratch);
    else
        factor_pivoting_t<double>(f, p, quality, perturbed, blocks, scratch);
}

void panel_swap(CholeskyFactor *f, double *scratch, int32_t p, int32_t s, int32_t t) {
    if (s == t) return;
    // swap_t needs s < t, as its loops split the block at these two positions.
    if (s > t) std::swap(s, t);
    if (f->single_precision)
        swap_t<float>(f, reinterpret_cast<float *>(scratch), p, s, t);
    else
        swap_t<double>(f, scratch, p, s, t);
}

// Tells whether a pair starts at j. The answer is meaningful only for the start of a pivot, so
// scans begin at 0 and step by two after a hit; the second half keeps e, not an inverse, in
// diag_inv.
bool pivot_block_at(const CholeskyFactor *f, int32_t j) {
    if (f->panel_pivot == nullptr || j + 1 >= f->dim) return false;
    if (!(f->diag[j] != 0.0 && f->diag_inv[j] == 0.0)) return false;
    // j + 1 lies in j's panel unless it starts a panel itself.
    return f->panel_map[j + 1] <= 0;
}

void factor_inertia(CholeskyFactor *f) {
    f->n_pos = f->n_neg = f->n_zero = 0;
    for (int32_t j = 0; j < f->dim;) {
        if (pivot_block_at(f, j)) {
            const double e = f->diag_inv[j + 1];
            // A determinant that is not positive counts as one eigenvalue of each sign, as for a
            // near 0 and e = 1. Otherwise both share the sign of the first diagonal entry.
            if (!(f->diag[j + 1] * f->diag[j] > e * e)) {
                f->n_pos++;
                f->n_neg++;
            } else if (f->diag[j] > 0.0) {
                f->n_pos += 2;
            } else {
                f->n_neg += 2;
            }
            j += 2;
            continue;
        }
        if (f->diag[j] > 1e-100)
            f->n_pos++;
        else if (f->diag[j] < -1e-100)
            f->n_neg++;
        else
            f->n_zero++;
        j += 1;
    }
}

void factor_block_diag_solve(const CholeskyFactor *f, double *x) {
    for (int32_t i = 0; i < f->dim;) {
        if (!pivot_block_at(f, i)) {
            x[i] *= f->diag_inv[i];
            i += 1;
            continue;
        }
        const double a = f->diag[i], c = f->diag_inv[i + 1], d = f->diag[i + 1];
        // Both inputs are saved first because each result needs both. For a = 2, c = 1, d = 1 and
        // x = 3, 2, the determinant is 1 and the solution is 1, 1.
        const double e = x[i], g_f = x[i + 1];
        const double g = 1.0 / (d * a - c * c);
        x[i] = (d * e - g_f * c) * g;
        x[i + 1] = (g_f * a - e * c) * g;
        i += 2;
    }
}
