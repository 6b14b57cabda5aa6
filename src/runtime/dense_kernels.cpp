// Dense kernels: the blocked product update with packed operands and a
// register-blocked tile kernel per instruction set, the triangular solve
// and the LU factorization built on it.  See dense_kernels.h for why they
// do not call a BLAS provider.
#include "runtime/dense_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

// Blocking of the product update: a KC-deep slice of B, packed, stays in
// the shared cache while row blocks of MC rows of A, packed, pass through
// the core's own cache; the tile kernel keeps an mr x nr block of C in
// registers over the slice.
constexpr int64_t KC = 256;
constexpr int64_t MC = 144;    // a multiple of every mr below
constexpr int64_t NC = 3072;   // a multiple of every nr below
constexpr int64_t NR_LCM = 48; // a multiple of every nr below

// Below these orders the triangular solve and the LU work by plain loops.
constexpr int32_t TRSM_DIRECT = 16;
constexpr int32_t LU_DIRECT = 16;

using TileFn = void (*)(int64_t kc, const double *ap, const double *bp, double *c, int64_t ldc,
                        int32_t mr, int32_t nr);

struct TileKernel {
    int32_t mr;
    int32_t nr;
    TileFn tile;
};

// C[0..mr)[0..nr) -= (packed A slice) (packed B slice) for one MR x NR
// tile: ap holds kc groups of MR values (a column of the tile's rows of A
// per k), bp kc groups of NR values (a row of the tile's columns of B).
// The accumulators are NV vectors of V per tile row.  Inlined into a
// function per instruction set, so that V maps to that set's registers.
template <typename V, int MR, int NV>
inline __attribute__((always_inline)) void tile_update(int64_t kc, const double *ap,
                                                       const double *bp, double *c, int64_t ldc,
                                                       int32_t mr, int32_t nr) {
    constexpr int W = int(sizeof(V) / sizeof(double));
    constexpr int NR = NV * W;
    V acc[MR][NV];
#pragma GCC unroll 16
    for (int r = 0; r < MR; r++)
#pragma GCC unroll 8
        for (int v = 0; v < NV; v++) acc[r][v] = V{};
    for (int64_t k = 0; k < kc; k++) {
        V b[NV];
#pragma GCC unroll 8
        for (int v = 0; v < NV; v++) std::memcpy(&b[v], bp + k * NR + v * W, sizeof(V));
#pragma GCC unroll 16
        for (int r = 0; r < MR; r++) {
            const double x = ap[k * MR + r];
#pragma GCC unroll 8
            for (int v = 0; v < NV; v++) acc[r][v] += x * b[v];
        }
    }
    if (mr == MR && nr == NR) {
#pragma GCC unroll 16
        for (int r = 0; r < MR; r++) {
#pragma GCC unroll 8
            for (int v = 0; v < NV; v++) {
                V x;
                std::memcpy(&x, c + r * ldc + v * W, sizeof(V));
                x -= acc[r][v];
                std::memcpy(c + r * ldc + v * W, &x, sizeof(V));
            }
        }
        return;
    }
    double part[MR * NR];
    std::memcpy(part, acc, sizeof(part));
    for (int32_t r = 0; r < mr; r++)
        for (int32_t j = 0; j < nr; j++) c[r * ldc + j] -= part[r * NR + j];
}

typedef double Vec8 __attribute__((vector_size(64)));
typedef double Vec4 __attribute__((vector_size(32)));
typedef double Vec2 __attribute__((vector_size(16)));

constexpr int MR_512 = 8, NV_512 = 3;  // 8 x 24: 24 of the 32 zmm registers
constexpr int MR_256 = 6, NV_256 = 2;  // 6 x 8: 12 of the 16 ymm registers
constexpr int MR_128 = 4, NV_128 = 2;  // 4 x 4: 8 of the 16 xmm registers

__attribute__((target("avx512f"))) void tile_avx512(int64_t kc, const double *ap,
                                                    const double *bp, double *c, int64_t ldc,
                                                    int32_t mr, int32_t nr) {
    tile_update<Vec8, MR_512, NV_512>(kc, ap, bp, c, ldc, mr, nr);
}

__attribute__((target("avx2,fma"))) void tile_avx2(int64_t kc, const double *ap,
                                                   const double *bp, double *c, int64_t ldc,
                                                   int32_t mr, int32_t nr) {
    tile_update<Vec4, MR_256, NV_256>(kc, ap, bp, c, ldc, mr, nr);
}

void tile_sse2(int64_t kc, const double *ap, const double *bp, double *c, int64_t ldc, int32_t mr,
               int32_t nr) {
    tile_update<Vec2, MR_128, NV_128>(kc, ap, bp, c, ldc, mr, nr);
}

const TileKernel TILE_KERNELS[] = {{MR_128, NV_128 * 2, &tile_sse2},
                                    {MR_256, NV_256 * 4, &tile_avx2},
                                    {MR_512, NV_512 * 8, &tile_avx512}};

int32_t detect_tile_kernel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return DENSE_TILE_AVX512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return DENSE_TILE_AVX2;
    return DENSE_TILE_SSE2;
}

// The processor does not change while the process runs: detected once.
int32_t best_tile_kernel() {
    static const int32_t best = detect_tile_kernel();
    return best;
}

// Rows [0, mc) x columns [0, kc) of A into groups of mr rows: group g
// holds, for each k, the mr values of its rows in column k (zeros past mc).
void pack_a(int64_t mc, int64_t kc, const double *a, int64_t lda, int32_t mr, double *out) {
    for (int64_t i0 = 0; i0 < mc; i0 += mr) {
        double *g = out + i0 * kc;
        const int64_t rows = std::min<int64_t>(mr, mc - i0);
        for (int64_t r = 0; r < rows; r++) {
            const double *src = a + (i0 + r) * lda;
            for (int64_t k = 0; k < kc; k++) g[k * mr + r] = src[k];
        }
        for (int64_t r = rows; r < mr; r++)
            for (int64_t k = 0; k < kc; k++) g[k * mr + r] = 0;
    }
}

// Rows [0, kc) x columns [0, nc) of B into groups of nr columns: group g
// holds, for each k, the nr values of row k in its columns (zeros past nc).
void pack_b(int64_t kc, int64_t nc, const double *b, int64_t ldb, int32_t nr, double *out) {
    for (int64_t j0 = 0; j0 < nc; j0 += nr) {
        double *g = out + j0 * kc;
        const int64_t cols = std::min<int64_t>(nr, nc - j0);
        for (int64_t k = 0; k < kc; k++) {
            const double *src = b + k * ldb + j0;
            double *dst = g + k * nr;
            for (int64_t j = 0; j < cols; j++) dst[j] = src[j];
            for (int64_t j = cols; j < nr; j++) dst[j] = 0;
        }
    }
}

}  // namespace

int dense_work_open(Env *env, DenseWork *w, int32_t max_cols) {
    w->env = env;
    w->tile = best_tile_kernel();
    const int64_t want = std::max<int64_t>(max_cols, 1);
    w->b_cols = std::min(NC, (want + NR_LCM - 1) / NR_LCM * NR_LCM);
    w->pack_a = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(MC * KC)));
    w->pack_b = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(KC * w->b_cols)));
    if (w->pack_a == nullptr || w->pack_b == nullptr) {
        dense_work_close(w);
        return ERR_OUT_OF_MEMORY;
    }
    return 0;
}

void dense_work_close(DenseWork *w) {
    env_free_clear(w->env, w->pack_a);
    env_free_clear(w->env, w->pack_b);
}

void dense_gemm_sub(DenseWork *w, int32_t m, int32_t n, int32_t k, const double *a, int64_t lda,
                    const double *b, int64_t ldb, double *c, int64_t ldc) {
    if (m <= 0 || n <= 0 || k <= 0) return;
    const TileKernel &tk = TILE_KERNELS[w->tile];
    for (int64_t jc = 0; jc < n; jc += w->b_cols) {
        const int64_t nc = std::min<int64_t>(w->b_cols, n - jc);
        for (int64_t pc = 0; pc < k; pc += KC) {
            const int64_t kc = std::min<int64_t>(KC, k - pc);
            pack_b(kc, nc, b + pc * ldb + jc, ldb, tk.nr, w->pack_b);
            for (int64_t ic = 0; ic < m; ic += MC) {
                const int64_t mc = std::min<int64_t>(MC, m - ic);
                pack_a(mc, kc, a + ic * lda + pc, lda, tk.mr, w->pack_a);
                for (int64_t jr = 0; jr < nc; jr += tk.nr) {
                    const int32_t nr = int32_t(std::min<int64_t>(tk.nr, nc - jr));
                    const double *bp = w->pack_b + jr * kc;
                    double *cc = c + ic * ldc + jc + jr;
                    for (int64_t ir = 0; ir < mc; ir += tk.mr) {
                        const int32_t mr = int32_t(std::min<int64_t>(tk.mr, mc - ir));
                        tk.tile(kc, w->pack_a + ir * kc, bp, cc + ir * ldc, ldc, mr, nr);
                    }
                }
            }
        }
    }
}

void dense_trsm_lower_unit(DenseWork *w, int32_t n, int32_t nrhs, const double *l, int64_t ldl,
                           double *b, int64_t ldb) {
    if (n <= 0 || nrhs <= 0) return;
    if (n <= TRSM_DIRECT) {
        for (int32_t i = 1; i < n; i++) {
            double *bi = b + i * ldb;
            const double *li = l + i * ldl;
            for (int32_t s = 0; s < i; s++) {
                const double x = li[s];
                if (x == 0) continue;
                const double *bs = b + s * ldb;
                for (int32_t j = 0; j < nrhs; j++) bi[j] -= x * bs[j];
            }
        }
        return;
    }
    // [L11 0; L21 L22]: B1 := L11^-1 B1, B2 -= L21 B1, B2 := L22^-1 B2.
    const int32_t n1 = n / 2;
    dense_trsm_lower_unit(w, n1, nrhs, l, ldl, b, ldb);
    dense_gemm_sub(w, n - n1, nrhs, n1, l + n1 * ldl, ldl, b, ldb, b + n1 * ldb, ldb);
    dense_trsm_lower_unit(w, n - n1, nrhs, l + n1 * ldl + n1, ldl, b + n1 * ldb, ldb);
}

namespace {

struct LuRun {
    DenseWork *w;
    int32_t n;
    double *a;
    int64_t lda;
    double tol;
    int32_t *pivots;
    int32_t failed;
};

void swap_rows(LuRun *run, int32_t r1, int32_t r2) {
    double *x = run->a + r1 * run->lda;
    double *y = run->a + r2 * run->lda;
    for (int32_t c = 0; c < run->n; c++) std::swap(x[c], y[c]);
}

// Columns [c0, c0 + width) over rows [c0, n), all earlier columns'
// updates already applied to them, by plain right-looking elimination; 0,
// or 1 with run->failed set.
int lu_direct(LuRun *run, int32_t c0, int32_t width) {
    const int32_t n = run->n;
    const int64_t lda = run->lda;
    double *a = run->a;
    const int32_t end = c0 + width;
    for (int32_t j = c0; j < end; j++) {
        int32_t best = j;
        double big = std::fabs(a[j * lda + j]);
        for (int32_t r = j + 1; r < n; r++) {
            const double v = std::fabs(a[r * lda + j]);
            if (v > big) {
                big = v;
                best = r;
            }
        }
        if (!(big >= run->tol)) {
            run->failed = j;
            return 1;
        }
        run->pivots[j] = best;
        if (best != j) swap_rows(run, j, best);
        const double *prow = a + j * lda;
        const double p = prow[j];
        for (int32_t r = j + 1; r < n; r++) {
            double *row = a + r * lda;
            const double l = row[j] / p;
            row[j] = l;
            if (l == 0) continue;
            for (int32_t c = j + 1; c < end; c++) row[c] -= l * prow[c];
        }
    }
    return 0;
}

// Recursive right-looking LU of columns [c0, c0 + width) over rows
// [c0, n): the left half, then the right half's U rows by the triangular
// solve and its remaining rows by the product update, then the right half.
// Row interchanges are applied over the whole width as they are chosen.
int lu_columns(LuRun *run, int32_t c0, int32_t width) {
    if (width <= LU_DIRECT) return lu_direct(run, c0, width);
    const int32_t w1 = width / 2;
    const int32_t w2 = width - w1;
    if (lu_columns(run, c0, w1) != 0) return 1;
    double *a = run->a;
    const int64_t lda = run->lda;
    double *a11 = a + c0 * lda + c0;
    dense_trsm_lower_unit(run->w, w1, w2, a11, lda, a11 + w1, lda);
    dense_gemm_sub(run->w, run->n - c0 - w1, w2, w1, a11 + w1 * lda, lda, a11 + w1, lda,
                   a11 + w1 * lda + w1, lda);
    return lu_columns(run, c0 + w1, w2);
}

}  // namespace

void dense_lu_factor(DenseWork *w, int32_t n, double *a, int64_t lda, double tol,
                     int32_t *pivots, int32_t *failed) {
    LuRun run{w, n, a, lda, tol, pivots, -1};
    if (n > 0) lu_columns(&run, 0, n);
    *failed = run.failed;
}
