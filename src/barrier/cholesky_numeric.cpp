// Numeric supernodal factorization: panel processing, descendant updates,
// the diagonal-block factorizations with their pivot rules, and the run
// over the tasks of the symbolic analysis.
#include "barrier/cholesky_numeric.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "barrier/barrier_device.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_pivoting.h"
#include "barrier/factor_workers.h"
#include "barrier/kkt_factor.h"
#include "barrier/normal_assembly.h"
#include "barrier/normal_matrix.h"
#include "barrier/product_form_update.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/dense_blas.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

// Offsets in the thread's scratch block, in doubles: the dense diagonal
// block, the scaled-row buffer of one update, the product scratch.
constexpr int64_t SCRATCH_ROWS_AT = FACTOR_DENSE_AREA;
constexpr int64_t SCRATCH_PRODUCT_AT = 2 * FACTOR_DENSE_AREA;
// Block products go 24 target columns at a time; products below the block
// at most 192 source rows at a time.
constexpr int32_t BLOCK_CHUNK = 24;
constexpr int32_t BELOW_CHUNK = 192;

int32_t run_start(const int32_t *map, int32_t j) { return j + std::min(map[j], 0); }

// Entries of a panel's diagonal triangle (w rows, row r holding r + 1).
int64_t triangle_size(int64_t w) { return w * (w + 1) / 2; }

template <typename T>
T *panel_storage(const CholeskyFactor *f, int32_t p) {
    return reinterpret_cast<T *>(f->col_values[p]);
}

// Storage row i >= w of a panel of width w.
template <typename T>
T *storage_row(T *st, int64_t w, int64_t i) {
    return st + triangle_size(w) + (i - w) * w;
}

void gemm_tn(int32_t m, int32_t n, int32_t k, const double *a, int32_t lda, const double *b,
             int32_t ldb, double *c, int32_t ldc) {
    dense_blas()->dgemm('T', 'N', m, n, k, 1.0, a, lda, b, ldb, 1.0, c, ldc);
}
void gemm_tn(int32_t m, int32_t n, int32_t k, const float *a, int32_t lda, const float *b,
             int32_t ldb, float *c, int32_t ldc) {
    dense_blas()->sgemm('T', 'N', m, n, k, 1.0f, a, lda, b, ldb, 1.0f, c, ldc);
}
void trsm_unit_upper_t(int32_t m, int32_t n, const double *a, int32_t lda, double *b, int32_t ldb) {
    dense_blas()->dtrsm('L', 'U', 'T', 'U', m, n, 1.0, a, lda, b, ldb);
}
void trsm_unit_upper_t(int32_t m, int32_t n, const float *a, int32_t lda, float *b, int32_t ldb) {
    dense_blas()->strsm('L', 'U', 'T', 'U', m, n, 1.0f, a, lda, b, ldb);
}

// The quality of a pivot x against its assembled diagonal a: NaN makes it
// 0, otherwise the smallest |x / a| over the nonzero references.
void note_quality(double x, double a, double *quality) {
    if (std::isnan(x))
        *quality = 0.0;
    else if (a != 0.0)
        *quality = std::min(*quality, std::fabs(x / a));
}

// The pivot rule of the plain L D L^T block: a tiny pivot is dropped, or
// with dense_quasidef replaced by the threshold (signed by the part of the
// matrix it lies in); negative pivots are kept.
void ldlt_pivot(const CholeskyFactor *f, int32_t j, double x, double *quality, int32_t *perturbed,
                double *dk, double *inv) {
    const double a = std::fabs(f->diag_orig[j]);
    note_quality(x, f->diag_orig[j], quality);
    if (!f->dense_quasidef) {
        if (std::fabs(x) <= 1e-16 * a) {
            *dk = 0.0;
            *inv = 0.0;
        } else {
            *dk = x;
            *inv = 1.0 / x;
        }
        return;
    }
    const double tau = std::min(std::max(1e-10 * a, 1e-12), 1e-6);
    if (std::fabs(x) <= tau) {
        *dk = (j < f->regular_dim || !(x < 0.0)) ? tau : -tau;
        *inv = 1.0 / *dk;
        (*perturbed)++;
    } else {
        *dk = x;
        *inv = 1.0 / x;
    }
}

// Assembles an explicit matrix into the panel's block and storage rows.
// Mode 1: the matrix in factor order, entries below the diagonal taken;
// mode 2: the caller's order, mapped through perm.  An entry whose row is
// not in the panel's row list does not belong to the analysed pattern.
template <typename T>
int assemble_explicit(CholeskyFactor *f, int32_t p, const int32_t *map, T *blk, T *st) {
    const int32_t w = f->panel_map[p];
    const int32_t c = f->col_count[p];
    const int32_t *rows = f->col_rows[p];
    const bool kkt = f->matrix_mode == FACTOR_MODE_KKT;
    for (int32_t jj = 0; jj < w; jj++) {
        const int32_t j = p + jj;
        const int32_t src = kkt ? f->iperm[j] : j;
        double d = f->mat_diag[src];
        if (!kkt && f->diag_added != nullptr) d += f->diag_added[j];
        blk[int64_t(jj) * w + jj] = T(d);
        for (int64_t e = f->mat_colptr[src]; e < f->mat_colptr[src + 1]; e++) {
            const int32_t r = kkt ? f->perm[f->mat_rowidx[e]] : f->mat_rowidx[e];
            if (r <= j) continue;
            const int32_t q = map[r];
            if (q < 0 || q >= c || rows[q] != r) return ERR_INVALID_ARGUMENT;
            const T v = T(f->mat_values[e]);
            if (q < w)
                blk[int64_t(q) * w + jj] += v;
            else
                storage_row(st, w, q)[jj] += v;
        }
    }
    return 0;
}

// The update of the finished panel d onto panel p; pos is the index in
// d's row list of its first row inside p.
template <typename T>
void panel_update(CholeskyFactor *f, int32_t d, int32_t pos, int32_t p, const int32_t *map,
                  double *scratch) {
    const int32_t s = f->panel_map[d];
    const int32_t cd = f->col_count[d];
    const int32_t *rd = f->col_rows[d];
    T *sd = panel_storage<T>(f, d);
    const double *dd = f->diag + d;
    const int32_t w = f->panel_map[p];
    T *blk = reinterpret_cast<T *>(scratch);
    T *tst = panel_storage<T>(f, p);
    const int32_t k = int32_t(std::lower_bound(rd + pos, rd + cd, p + w) - rd);
    const int32_t m = k - pos;
    if (m <= 0) return;

    if (s == 1) {
        // Scalar loops: target(r, t) -= L(r) D L(t), t in the block, r >= t.
        const double d0 = dd[0];
        for (int32_t a = pos; a < cd; a++) {
            const double la = double(storage_row(sd, 1, a)[0]) * d0;
            if (la == 0.0) continue;
            const int32_t qa = map[rd[a]];
            T *row = qa < w ? blk + int64_t(qa) * w : storage_row(tst, w, qa);
            const int32_t tend = std::min(a + 1, k);
            for (int32_t t = pos; t < tend; t++) {
                const int32_t qt = map[rd[t]];
                row[qt] = T(double(row[qt]) - la * double(storage_row(sd, 1, t)[0]));
            }
        }
        return;
    }

    // W = -L(rows pos .. k-1) D, one row of s entries per source row.
    T *wbuf = reinterpret_cast<T *>(scratch + SCRATCH_ROWS_AT);
    for (int32_t i = 0; i < m; i++) {
        const T *src = storage_row(sd, s, pos + i);
        T *dst = wbuf + int64_t(i) * s;
        for (int32_t l = 0; l < s; l++) dst[l] = T(-double(src[l]) * dd[l]);
    }
    // A 2x2 pivot of a pivoting source couples its two columns through e.
    if (f->panel_pivot != nullptr)
        for (int32_t l = 0; l + 1 < s; l++) {
            if (!pivot_block_at(f, d + l)) continue;
            const double e = f->diag_inv[d + l + 1];
            for (int32_t i = 0; i < m; i++) {
                const T *src = storage_row(sd, s, pos + i);
                const double x = double(src[l]), y = double(src[l + 1]);
                wbuf[int64_t(i) * s + l] = T(-(x * dd[l] + y * e));
                wbuf[int64_t(i) * s + l + 1] = T(-(x * e + y * dd[l + 1]));
            }
            l++;
        }
    const int32_t rel0 = map[rd[pos]];
    bool consecutive = true;
    for (int32_t i = 1; i < m && consecutive; i++) consecutive = map[rd[pos + i]] == rel0 + i;
    T *prod = reinterpret_cast<T *>(scratch + SCRATCH_PRODUCT_AT);

    // The diagonal block, BLOCK_CHUNK target columns at a time: entry (i, j)
    // of a product updates the target in the row of source row pos + t + j
    // and the column of source row pos + i.
    for (int32_t t = 0; t < m; t += BLOCK_CHUNK) {
        const int32_t b = std::min(BLOCK_CHUNK, m - t);
        const T *src = storage_row(sd, s, pos + t);
        if (consecutive) {
            gemm_tn(t + b, b, s, wbuf, s, src, s, blk + int64_t(rel0 + t) * w + rel0, w);
            continue;
        }
        gemm_tn(t + b, b, s, wbuf, s, src, s, prod, m);
        for (int32_t j = 0; j < b; j++) {
            T *row = blk + int64_t(map[rd[pos + t + j]]) * w;
            T *col = prod + int64_t(j) * m;
            for (int32_t i = 0; i <= t + j; i++) row[map[rd[pos + i]]] += col[i];
            std::memset(col, 0, sizeof(T) * size_t(t + b));
        }
    }

    // The rows below the block.
    const int32_t limit = std::max(1, std::min(f->scatter_len / m, BELOW_CHUNK));
    for (int32_t g = k; g < cd;) {
        int32_t n = std::min(limit, cd - g);
        const int32_t q0 = map[rd[g]];
        bool direct = consecutive;
        for (int32_t j = 1; j < n && direct; j++) direct = map[rd[g + j]] == q0 + j;
        const T *src = storage_row(sd, s, g);
        if (direct) {
            while (g + n < cd && map[rd[g + n]] == q0 + n) n++;
            gemm_tn(m, n, s, wbuf, s, src, s, storage_row(tst, w, q0) + rel0, w);
        } else {
            gemm_tn(m, n, s, wbuf, s, src, s, prod, m);
            for (int32_t j = 0; j < n; j++) {
                T *row = storage_row(tst, w, map[rd[g + j]]);
                T *col = prod + int64_t(j) * m;
                if (consecutive)
                    for (int32_t i = 0; i < m; i++) row[rel0 + i] += col[i];
                else
                    for (int32_t i = 0; i < m; i++) row[map[rd[pos + i]]] += col[i];
                std::memset(col, 0, sizeof(T) * size_t(m));
            }
        }
        g += n;
    }
}

// The diagonal block of a plain L D L^T panel: column by column inside the
// block, then one triangular solve for the rows below and their scaling by
// D^-1.  A dropped pivot leaves a zero column of L in the block and below.
template <typename T>
void panel_factor_ldlt(CholeskyFactor *f, int32_t p, double *quality, int32_t *perturbed,
                       double *scratch) {
    const int32_t w = f->panel_map[p];
    const int32_t c = f->col_count[p];
    T *blk = reinterpret_cast<T *>(scratch);
    T *st = panel_storage<T>(f, p);
    bool diagonal = true;
    for (int32_t r = 1; r < w && diagonal; r++)
        for (int32_t k = 0; k < r; k++)
            if (blk[int64_t(r) * w + k] != T(0)) {
                diagonal = false;
                break;
            }
    double v[CHOLESKY_PANEL_MAX];
    for (int32_t k = 0; k < w; k++) {
        const int32_t j = p + k;
        if (!diagonal) {
            for (int32_t i = 0; i < k; i++) v[i] = -double(blk[int64_t(k) * w + i]) * f->diag[p + i];
            for (int32_t r = k; r < w; r++) {
                T *row = blk + int64_t(r) * w;
                double acc = double(row[k]);
                for (int32_t i = 0; i < k; i++) acc += v[i] * double(row[i]);
                row[k] = T(acc);
            }
        }
        double dk = 0.0, inv = 0.0;
        ldlt_pivot(f, j, double(blk[int64_t(k) * w + k]), quality, perturbed, &dk, &inv);
        f->diag[j] = dk;
        f->diag_inv[j] = inv;
        blk[int64_t(k) * w + k] = T(dk);
        if (!diagonal)
            for (int32_t r = k + 1; r < w; r++)
                blk[int64_t(r) * w + k] = T(double(blk[int64_t(r) * w + k]) * inv);
    }
    if (c <= w) return;
    // Column-major with leading dimension w, the row-major block is the
    // upper triangle L^T; the rows below form a w x (c - w) matrix.
    T *below = storage_row(st, w, w);
    if (!diagonal) trsm_unit_upper_t(w, c - w, blk, w, below, w);
    // The dense columns' rows of a product-form factor keep the unscaled
    // entry below a dropped pivot: it is that column forward-solved at the
    // pivot, from which the dense update rebuilds the pivot.  The solves
    // never read these rows of such a factor.
    const int32_t *rows = f->col_rows[p];
    for (int32_t i = 0; i < c - w; i++) {
        T *row = below + int64_t(i) * w;
        const bool keep = f->product_form && rows[w + i] >= f->regular_dim;
        for (int32_t k = 0; k < w; k++) {
            const double inv = f->diag_inv[p + k];
            if (keep && inv == 0.0) continue;
            row[k] = T(double(row[k]) * inv);
        }
    }
}

// The PSD test of an explicit matrix: a pivot within this fraction of its
// column's assembled diagonal is rounding left by the eliminations before
// it, not curvature, unless an entry below it couples it beyond what a
// raise of that size could cover.  Eliminating a singular PSD matrix leaves
// such pivots, of either sign, where the exact ones are zero; raising them
// or taking them as pivots would turn rounding into large multipliers and
// large negative pivots further on.
constexpr double PSD_ZERO_PIVOT = 1e-8;

// The diagonal block of an explicit symmetric matrix: column by column over
// the whole panel, with the shift toward a target pivot that records its
// amount in diag_added (carried into the next factorizations).  With
// diag_added (the PSD test), a pivot x of a column whose assembled diagonal
// is a is zero, and its column skipped, when |x| <= PSD_ZERO_PIVOT a and
// every entry v below it, in the row of a diagonal a_r, has
// v^2 <= PSD_ZERO_PIVOT a a_r + 1e-16 (the 2x2 minor would be PSD after such
// a raise); a coupled pivot at or below that size gets the target of a zero
// pivot, and only a clearly negative uncoupled one the target 0.  Without
// diag_added every pivot follows the plain rule, which keeps small pivots
// as they are.
template <typename T>
void panel_factor_regularized(CholeskyFactor *f, int32_t p, double *quality, double *scratch) {
    const int32_t w = f->panel_map[p];
    const int32_t c = f->col_count[p];
    const int32_t *rows = f->col_rows[p];
    const double *added = f->diag_added;
    T *blk = reinterpret_cast<T *>(scratch);
    T *st = panel_storage<T>(f, p);
    double v[CHOLESKY_PANEL_MAX];
    for (int32_t k = 0; k < w; k++) {
        const int32_t j = p + k;
        const double a = std::fabs(f->diag_orig[j]);
        const double band = PSD_ZERO_PIVOT * a;
        for (int32_t i = 0; i < k; i++) v[i] = -double(blk[int64_t(k) * w + i]) * f->diag[p + i];
        double e = 0.0, sum = 0.0;
        bool coupled = false;
        for (int32_t r = k; r < c; r++) {
            T *row = r < w ? blk + int64_t(r) * w : storage_row(st, w, r);
            double acc = double(row[k]);
            for (int32_t i = 0; i < k; i++) acc += v[i] * double(row[i]);
            row[k] = T(acc);
            if (r > k) {
                const double mag = std::fabs(double(row[k]));
                e = std::max(e, mag);
                sum += mag;
                if (added != nullptr) {
                    const int32_t q = rows[r];
                    if (mag * mag > band * std::fabs(f->mat_diag[q] + added[q]) + 1e-16) coupled = true;
                }
            }
        }
        double x = double(blk[int64_t(k) * w + k]);
        note_quality(x, f->diag_orig[j], quality);
        const bool zero = added != nullptr && std::fabs(x) <= band && !coupled;
        const bool tiny_coupled = added != nullptr ? coupled && x <= band + 1e-16
                                                   : e > 1e-8 * a + 1e-8 && x < 1e-16 * a + 1e-16;
        double target;
        if (zero)
            target = -1e100;
        else if (tiny_coupled)
            target = std::max(std::min(e * e, sum), 1e-10);
        else
            target = x < -1e-10 ? 0.0 : -1e100;
        if (x < 0.1 * target) {
            if (f->diag_added != nullptr) {
                f->diag_added[j] += target - x;
                x = target;
            } else if (target <= 1e-10) {
                x = target;
            }
        }
        double dk = x, inv = 1.0 / x;
        if (zero || x < 1e-10 * a + 1e-10) dk = inv = 0.0;
        f->diag[j] = dk;
        f->diag_inv[j] = inv;
        blk[int64_t(k) * w + k] = T(dk);
        for (int32_t r = k + 1; r < c; r++) {
            T *row = r < w ? blk + int64_t(r) * w : storage_row(st, w, r);
            row[k] = T(double(row[k]) * inv);
        }
    }
}

template <typename T>
int factor_panel_t(CholeskyFactor *f, int32_t p, int32_t resume, double *quality,
                   int32_t *perturbed, int32_t *blocks, int32_t *map, double *scratch) {
    const int32_t w = f->panel_map[p];
    const int32_t c = f->col_count[p];
    const int32_t *rows = f->col_rows[p];
    T *blk = reinterpret_cast<T *>(scratch);
    T *st = panel_storage<T>(f, p);
    for (int32_t k = 0; k < c; k++) map[rows[k]] = k;

    if (resume < 0) {
        std::memset(blk, 0, sizeof(T) * size_t(int64_t(w) * w));
        std::memset(storage_row(st, w, w), 0, sizeof(T) * size_t(int64_t(c - w) * w));
        const FactorThreadWork *tw = &f->thread_work[0];
        const int rc = f->matrix_mode == FACTOR_MODE_NORMAL
                           ? assemble_normal_panel(tw->model, f->normal, f, p, map, map + f->dim,
                                                   blk, st, scratch)
                           : assemble_explicit(f, p, map, blk, st);
        if (rc != 0) return rc;
        for (int32_t k = 0; k < w; k++) f->diag_orig[p + k] = double(blk[int64_t(k) * w + k]);
        if (f->panel_pivot != nullptr)
            for (int32_t k = 0; k < w; k++) f->panel_pivot[p + k] = p + k;
    } else {
        for (int32_t r = 0; r < w; r++)
            for (int32_t k = 0; k <= r; k++) blk[int64_t(r) * w + k] = st[triangle_size(r) + k];
    }

    int32_t waiting = -1;
    auto ready = [&](int32_t d) {
        if (std::atomic_ref<int32_t>(f->panel_state[d]).load(std::memory_order_acquire) == -1)
            return true;
        waiting = d;
        return false;
    };
    // The supernodes of the update list, from the first one ending after the
    // resume point; then the earlier panels of p's own supernode.
    const int32_t u0 = f->update_ptr[p], u1 = f->update_ptr[p + 1];
    int32_t u = u0;
    if (resume >= 0) {
        int32_t lo = u0, hi = u1;
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            const int32_t sn = f->update_src[mid];
            if (sn + f->supernode_map[sn] > resume)
                hi = mid;
            else
                lo = mid + 1;
        }
        u = lo;
    }
    for (; u < u1 && waiting < 0; u++) {
        const int32_t sn = f->update_src[u];
        const int32_t end = sn + f->supernode_map[sn];
        int32_t d = (resume >= sn && resume < end) ? resume : sn;
        for (; d < end; d += f->panel_map[d]) {
            if (!ready(d)) break;
            panel_update<T>(f, d, f->update_row[u] - (d - sn), p, map, scratch);
        }
    }
    if (waiting < 0) {
        const int32_t own = run_start(f->supernode_map, p);
        int32_t d = (resume >= own && resume < p) ? resume : own;
        for (; d < p; d += f->panel_map[d]) {
            if (!ready(d)) break;
            panel_update<T>(f, d, p - d, p, map, scratch);
        }
    }
    if (waiting < 0) {
        if (f->panel_pivot != nullptr)
            panel_factor_pivoting(f, p, quality, perturbed, blocks, scratch);
        else if (f->matrix_mode == FACTOR_MODE_EXPLICIT)
            panel_factor_regularized<T>(f, p, quality, scratch);
        else
            panel_factor_ldlt<T>(f, p, quality, perturbed, scratch);
    }
    for (int32_t r = 0; r < w; r++)
        for (int32_t k = 0; k <= r; k++) st[triangle_size(r) + k] = blk[int64_t(r) * w + k];
    std::atomic_ref<int32_t>(f->panel_state[p]).store(waiting, std::memory_order_release);
    return 0;
}

// The arrays a run reads; 10002 when one is missing.
int check_run_arrays(const CholeskyFactor *f) {
    if (f->dim == 0) return 0;
    if (f->panel_map == nullptr || f->supernode_map == nullptr || f->col_rows == nullptr ||
        f->col_count == nullptr || f->col_values == nullptr || f->update_ptr == nullptr ||
        f->panel_state == nullptr || f->diag == nullptr || f->diag_inv == nullptr ||
        f->diag_orig == nullptr || f->thread_work == nullptr || f->threads < 1 ||
        f->thread_work[0].scratch_block == nullptr || f->thread_work[0].scratch_vector == nullptr ||
        (f->task_count > 0 && (f->task_start == nullptr || f->task_end == nullptr)))
        return ERR_NULL_ARGUMENT;
    // The dense block and the pivot loops hold at most CHOLESKY_PANEL_MAX
    // columns.
    for (int32_t j = 0; j < f->dim; j++)
        if (f->panel_map[j] > CHOLESKY_PANEL_MAX) return ERR_INVALID_ARGUMENT;
    if (f->update_ptr[f->dim] > 0 && (f->update_src == nullptr || f->update_row == nullptr))
        return ERR_NULL_ARGUMENT;
    if (f->matrix_mode == FACTOR_MODE_NORMAL) return 0;
    if (f->mat_colptr == nullptr || f->mat_diag == nullptr) return ERR_NULL_ARGUMENT;
    if (f->mat_colptr[f->dim] > 0 && (f->mat_rowidx == nullptr || f->mat_values == nullptr))
        return ERR_NULL_ARGUMENT;
    if (f->matrix_mode == FACTOR_MODE_KKT && (f->perm == nullptr || f->iperm == nullptr))
        return ERR_NULL_ARGUMENT;
    return 0;
}

}  // namespace

int factor_panel(CholeskyFactor *f, int32_t p, int32_t resume, double *quality,
                 int32_t *perturbed, int32_t *blocks, int32_t *map, double *scratch) {
    return f->single_precision
               ? factor_panel_t<float>(f, p, resume, quality, perturbed, blocks, map, scratch)
               : factor_panel_t<double>(f, p, resume, quality, perturbed, blocks, map, scratch);
}

int cholesky_numeric_run(Model *model, const NormalMatrix *normal, CholeskyFactor *f,
                         WorkCounter *counter) {
    if (model == nullptr || f == nullptr) return ERR_NULL_ARGUMENT;
    work_counter_charge(counter, f->factor_cost);
    // The KKT form: the augmented system of the normal matrix is factored
    // instead.
    if (f->matrix_mode == FACTOR_MODE_NORMAL && model->env->pv.KEST_PAR_BARKKT != 0)
        return barrier_kkt_factor(model, normal, f, counter);
    if (normal != nullptr) {
        if (normal->run.device) return barrier_device_numeric(model, normal, f, counter);
        f->regular_dim = normal->rows;
        f->dense_quasidef = normal->dense.count > 0 && model->env->pv.KEST_PAR_BARDENSEGS <= 0;
        f->refine_mode = normal->run.refine_mode;
    } else {
        f->refine_mode = 0;
    }
    // Dense-column updates belong to the barrier's normal equations.
    if (f->product_form && f->matrix_mode != FACTOR_MODE_NORMAL) return ERR_INVALID_ARGUMENT;
    // An empty matrix (a model without rows) is factored as it stands.
    if (f->dim == 0 && f->matrix_mode == FACTOR_MODE_NORMAL) {
        f->quality = 1.0;
        return 0;
    }
    if (f->matrix_mode != FACTOR_MODE_NORMAL && f->matrix_mode != FACTOR_MODE_EXPLICIT &&
        f->matrix_mode != FACTOR_MODE_KKT)
        return ERR_INVALID_ARGUMENT;
    KSM_TRY(check_run_arrays(f));
    if (f->matrix_mode == FACTOR_MODE_NORMAL) {
        if (normal == nullptr) return ERR_NULL_ARGUMENT;
        KSM_TRY(normal_assembly_check(model, normal, f));
        if (f->dim > 0) {
            // The assembly reads the model through the thread records and
            // the normal matrix through the factor, and needs its
            // accumulator zero.
            f->thread_work[0].model = model;
            const int64_t acc = std::max<int64_t>(f->dim, FACTOR_DENSE_AREA);
            std::memset(f->thread_work[0].scratch_block + SCRATCH_PRODUCT_AT, 0,
                        sizeof(double) * size_t(acc));
        }
    }
    if (f->dim == 0) {
        f->quality = 1e100;
        f->perturbed_pivots = 0;
        f->pivot_blocks = 0;
        f->n_pos = f->n_neg = f->n_zero = 0;
        return 0;
    }
    // The workers read the normal matrix (and stop on its caller's
    // projected work) through the factor during their pass.
    f->normal = normal;
    const int rc = factor_run_workers(model, f, counter);
    f->normal = nullptr;
    KSM_TRY(rc);
    if (model->status != KSM_LOADED) return 0;
    // The workers stopped on the caller's projected work: the factor is
    // incomplete and left as it is for the caller, which stops on it.
    if (normal_work_passed(normal, model->env)) return 0;
    const double poor = f->single_precision ? 1e-3 : 1e-10;
    if (f->refine_mode <= 0 && f->quality < poor) f->refine_mode = 1;
    if (f->panel_pivot != nullptr) factor_inertia(f);
    if (f->product_form) return factor_dense_updates(model, normal, f, counter);
    return 0;
}

int cholesky_numeric(Model *model, const NormalMatrix *normal, CholeskyFactor *f, WorkCounter *counter) {
    if (model == nullptr || f == nullptr) return ERR_NULL_ARGUMENT;
    if (!f->single_precision) return cholesky_numeric_run(model, normal, f, counter);
    KSM_TRY(cholesky_numeric_run(model, normal, f, counter));
    if (model->status != KSM_LOADED || !(f->quality < 1e-8)) return 0;
    f->single_precision = 0;
    return cholesky_numeric_run(model, normal, f, counter);
}

void factor_column(const CholeskyFactor *f, int32_t j, int32_t *length, int32_t *rows,
                   double *values) {
    const int32_t p = run_start(f->panel_map, j);
    const int32_t o = j - p;
    const int32_t w = f->panel_map[p];
    const int32_t c = f->col_count[p];
    const int32_t *r = f->col_rows[p];
    int32_t n = 0;
    rows[n] = j;
    values[n++] = 1.0;
    for (int32_t i = o + 1; i < c; i++) {
        const int64_t at = i < w ? triangle_size(i) + o : triangle_size(w) + int64_t(i - w) * w + o;
        const double v = f->single_precision ? double(reinterpret_cast<const float *>(f->col_values[p])[at])
                                             : f->col_values[p][at];
        if (std::fabs(v) > 1e-10) {
            rows[n] = r[i];
            values[n++] = v;
        }
    }
    *length = n;
}
