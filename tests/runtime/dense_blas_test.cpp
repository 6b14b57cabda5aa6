// The reference level-3 loops against each other: a triangular solve undone
// by the product, and the symmetric update against the product with the
// transpose, for every side, triangle, transposition and diagonal kind.
// Then the table in force against the reference loops on many shapes, and
// its provider kept apart from a BLAS the host loads itself.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/dense_blas.h"

namespace {

// Entries are stored by column with no padding, so the leading dimension is rows. The generator is
// taken by reference, so successive calls draw different matrices while a fixed seed keeps a run
// repeatable.
std::vector<double> random_matrix(std::mt19937 &rng, int rows, int cols) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> m(size_t(rows) * cols);
    for (double &v : m) v = u(rng);
    return m;
}

// The triangle of an n x n matrix that uplo names, with the other zeroed,
// a strong diagonal and (diag 'U') ones on it.
std::vector<double> triangle(std::vector<double> a, int n, char uplo, char diag) {
    // The matrix arrives by value, so the caller's array stays as it was and the edited copy is
    // returned.
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            double &v = a[size_t(i) + size_t(j) * n];
            if ((uplo == 'L' && i < j) || (uplo == 'U' && i > j)) v = 0.0;
            // Entries lie between -1 and 1, so a stored diagonal lies between 2 and 3, and a solve
            // never divides by a pivot near zero.
            if (i == j) v = diag == 'U' ? 1.0 : 2.0 + std::fabs(v);
        }
    return a;
}

// Checks each solve by its residual: X is solved from op(A) X = 2 B (or X op(A) = 2 B), then
// multiplied by op(A) again and compared with 2 B. No second solver is needed as a judge.
TEST(DenseBlasReference, TriangularSolveIsUndoneByTheProduct) {
    const DenseBlas *k = dense_blas_reference();
    std::mt19937 rng(7);
    const int m = 5, n = 3;
    for (char side : {'L', 'R'})
        for (char uplo : {'L', 'U'})
            for (char trans : {'N', 'T'})
                for (char diag : {'N', 'U'}) {
                    // A multiplies the 5 x 3 right-hand side from the left or the right, so its
                    // order is 5 for 'L' and 3 for 'R'.
                    const int na = side == 'L' ? m : n;
                    const std::vector<double> a = triangle(random_matrix(rng, na, na), na, uplo, diag);
                    const std::vector<double> b = random_matrix(rng, m, n);
                    std::vector<double> x = b;
                    // A stored with garbage in its unused triangle must not matter.
                    std::vector<double> stored = a;
                    // Only the solve gets this marked copy. The product below reads every entry of
                    // its operand, so it needs the clean triangle, with its explicit zeros and
                    // ones.
                    for (int j = 0; j < na; j++)
                        for (int i = 0; i < na; i++)
                            if ((uplo == 'L' && i < j) || (uplo == 'U' && i > j) ||
                                (diag == 'U' && i == j))
                                stored[size_t(i) + size_t(j) * na] = 99.0;
                    // The solution overwrites the right-hand side in x, which is why b is kept
                    // apart for the comparison. The factor 2.0 shows whether alpha is applied.
                    k->dtrsm(side, uplo, trans, diag, m, n, 2.0, stored.data(), na, x.data(), m);
                    std::vector<double> back(size_t(m) * n);
                    if (side == 'L')
                        k->dgemm(trans, 'N', m, n, m, 1.0, a.data(), m, x.data(), m, 0.0,
                                 back.data(), m);
                    else
                        k->dgemm('N', trans, m, n, n, 1.0, x.data(), m, a.data(), n, 0.0,
                                 back.data(), m);
                    for (size_t i = 0; i < back.size(); i++)
                        EXPECT_NEAR(back[i], 2.0 * b[i], 1e-12)
                            << side << uplo << trans << diag << " entry " << i;
                }
}

// The general product computes the whole 4 x 4 result, and the symmetric update must agree with it
// on the named triangle and leave the rest as it was.
TEST(DenseBlasReference, SymmetricUpdateMatchesTheProductOnItsTriangleOnly) {
    const DenseBlas *k = dense_blas_reference();
    std::mt19937 rng(11);
    const int n = 4, kk = 3;
    for (char uplo : {'L', 'U'})
        for (char trans : {'N', 'T'}) {
            // A is 4 x 3 for 'N' and 3 x 4 for 'T', so that A A^T and A^T A both come out 4 x 4
            // with an inner dimension of 3.
            const std::vector<double> a =
                trans == 'N' ? random_matrix(rng, n, kk) : random_matrix(rng, kk, n);
            const int lda = trans == 'N' ? n : kk;
            std::vector<double> c = random_matrix(rng, n, n), want = c;
            // want begins as a copy of c, so the 0.5 scales the same old values in both calls.
            // Passing A twice with opposite transpositions forms the symmetric product.
            k->dgemm(trans, trans == 'N' ? 'T' : 'N', n, n, kk, -1.0, a.data(), lda, a.data(), lda,
                     0.5, want.data(), n);
            // The update works in place, so the old values must be saved before the call to check
            // the untouched triangle.
            const std::vector<double> before = c;
            k->dsyrk(uplo, trans, n, kk, -1.0, a.data(), lda, 0.5, c.data(), n);
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    const size_t p = size_t(i) + size_t(j) * n;
                    // The diagonal counts as inside for both triangles, so its entries are always
                    // compared with the product.
                    const bool in = uplo == 'L' ? i >= j : i <= j;
                    EXPECT_NEAR(c[p], in ? want[p] : before[p], 1e-12) << uplo << trans;
                }
        }
}

// Zero times NaN is NaN, so a loop that scaled the old result by beta would keep the NaN. Only
// plain overwriting gives 1 * 3 = 3 and 2 * 3 = 6.
TEST(DenseBlasReference, ZeroBetaDoesNotReadTheResult) {
    const DenseBlas *k = dense_blas_reference();
    const double a[] = {1.0, 2.0}, b[] = {3.0};
    double c[] = {NAN, NAN};
    k->dgemm('N', 'N', 2, 1, 1, 1.0, a, 2, b, 1, 0.0, c, 2);
    EXPECT_EQ(c[0], 3.0);
    EXPECT_EQ(c[1], 6.0);
    const float fa[] = {1.0f, 2.0f}, fb[] = {3.0f};
    float fc[] = {NAN, NAN};
    k->sgemm('N', 'N', 2, 1, 1, 1.0f, fa, 2, fb, 1, 0.0f, fc, 2);
    EXPECT_EQ(fc[1], 6.0f);
}

// ---- The table in force against the reference loops ----

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature query sits in a nested #if because a preprocessor without __has_feature could not
// parse a call to it on the #elif line itself.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
// Reached when the compiler neither defines the sanitizer macros nor offers __has_feature.
constexpr bool SANITIZED = false;
#endif

#if defined(__x86_64__)
// The provider's reported name is compared with this path as text, so the two must match character
// for character.
const char OPENBLAS_THREADED[] = "/usr/lib/x86_64-linux-gnu/openblas-pthread/libopenblas.so.0";
#elif defined(__aarch64__)
const char OPENBLAS_THREADED[] = "/usr/lib/aarch64-linux-gnu/openblas-pthread/libopenblas.so.0";
#else
const char OPENBLAS_THREADED[] = "";
#endif

// What the padding rows of a column-major array hold: any write there by a
// kernel shows.
constexpr double PAD = -12345.0;

// A rows x cols array with leading dimension ld >= rows, the entries
// random, the padding rows PAD.
template <typename T>
std::vector<T> padded(std::mt19937 &rng, int rows, int cols, int ld) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Both factors are at least 1, so an empty matrix still has storage and data() has an element
    // to point at. A 0 x 0 matrix with ld 1 holds a single PAD.
    std::vector<T> m(size_t(std::max(ld, 1)) * std::max(cols, 1), T(PAD));
    // Only real entries draw from the generator, so padding does not shift the random sequence.
    for (int j = 0; j < cols; j++)
        for (int i = 0; i < rows; i++) m[size_t(i) + size_t(j) * ld] = T(u(rng));
    return m;
}

// got equals want in the rows x cols entries to tol relative to the
// largest of them (at least 1), and exactly in the padding.
template <typename T>
void expect_close(const std::vector<T> &got, const std::vector<T> &want, int rows, int ld,
                  double tol, const std::string &what) {
    // A fatal assertion in a helper returns from the helper only. That is enough here, as the
    // loops below index both arrays by the size of want.
    ASSERT_EQ(got.size(), want.size());
    double scale = 1.0;
    // The remainder of p by the leading dimension is the row: with ld 5 and rows 2, p = 7 is row 2
    // and so padding, while p = 6 is row 1 and an entry.
    for (size_t p = 0; p < want.size(); p++)
        if (int(p % size_t(std::max(ld, 1))) < rows) scale = std::max(scale, std::fabs(double(want[p])));
    for (size_t p = 0; p < want.size(); p++) {
        // A NaN in either array makes the difference NaN, and the comparison then fails, so an
        // entry left unwritten by a kernel is reported.
        if (int(p % size_t(std::max(ld, 1))) < rows)
            EXPECT_LE(std::fabs(double(got[p]) - double(want[p])), tol * scale)
                << what << " entry " << p << ": " << got[p] << " vs " << want[p];
        else
            EXPECT_EQ(double(got[p]), double(want[p])) << what << " padding entry " << p;
    }
}

// Single precision carries about seven decimal digits, so it gets the looser bound. Both are
// relative to the scale found in expect_close.
template <typename T> constexpr double tolerance() { return sizeof(T) == 8 ? 1e-12 : 1e-5; }

// The branch must be if constexpr: the return type is deduced, and the double and float routines
// have different types, so one of the returns has to be discarded for each T.
template <typename T> auto gemm_of(const DenseBlas *k) {
    if constexpr (sizeof(T) == 8) return k->dgemm; else return k->sgemm;
}
template <typename T> auto trsm_of(const DenseBlas *k) {
    if constexpr (sizeof(T) == 8) return k->dtrsm; else return k->strsm;
}

// Zero covers empty operands and an empty inner dimension. None of 7, 33 and 70 is a multiple of
// four, so kernels working in blocks of that width also meet leftover rows and columns.
const int SIZES[] = {0, 1, 2, 7, 33, 70};

// Runs both tables on identical inputs, 6 * 6 * 6 shapes times 4 transposition pairs, or 864
// cases. Where the reference is itself the table in force, the two pointers are equal.
template <typename T>
void gemm_against_reference(unsigned seed) {
    const DenseBlas *f = dense_blas(), *r = dense_blas_reference();
    std::mt19937 rng(seed);
    struct Scalars { double alpha, beta; };
    const Scalars scalars[] = {{1.0, 0.0}, {-0.75, 1.0}, {2.0, -0.5}, {0.0, 0.25}};
    int which = 0;
    for (int m : SIZES)
        for (int n : SIZES)
            for (int k : SIZES)
                for (char ta : {'N', 'T'})
                    for (char tb : {'N', 'T'}) {
                        const Scalars s = scalars[which++ % 4];
                        // which has already been advanced, so cases 3, 6, 9 and so on are stored
                        // tightly and the others have three padding rows.
                        const int pad = which % 3 == 0 ? 0 : 3;
                        // These are the stored shapes, before transposition. With m = 7, k = 2 and
                        // ta = 'T', A is stored 2 x 7 and lda is 2 plus the padding.
                        const int ar = ta == 'N' ? m : k, ac = ta == 'N' ? k : m;
                        const int br = tb == 'N' ? k : n, bc = tb == 'N' ? n : k;
                        // BLAS requires a leading dimension of at least 1 even when the matrix has
                        // no rows.
                        const int lda = std::max(ar, 1) + pad, ldb = std::max(br, 1) + pad;
                        const int ldc = std::max(m, 1) + pad;
                        const std::vector<T> a = padded<T>(rng, ar, ac, lda);
                        const std::vector<T> b = padded<T>(rng, br, bc, ldb);
                        std::vector<T> c = padded<T>(rng, m, n, ldc);
                        // A zero beta must not read C: a NaN there stays out.
                        if (s.beta == 0.0)
                            for (int j = 0; j < n; j++)
                                for (int i = 0; i < m; i++)
                                    c[size_t(i) + size_t(j) * ldc] = std::numeric_limits<T>::quiet_NaN();
                        // The copy is taken after the NaNs are in place, so both calls start from
                        // the same contents.
                        std::vector<T> want = c;
                        gemm_of<T>(r)(ta, tb, m, n, k, T(s.alpha), a.data(), lda, b.data(), ldb,
                                      T(s.beta), want.data(), ldc);
                        gemm_of<T>(f)(ta, tb, m, n, k, T(s.alpha), a.data(), lda, b.data(), ldb,
                                      T(s.beta), c.data(), ldc);
                        expect_close(c, want, m, ldc, tolerance<T>(),
                                     std::string("gemm ") + ta + tb + " m=" + std::to_string(m) +
                                         " n=" + std::to_string(n) + " k=" + std::to_string(k));
                    }
}

// Compares solutions directly instead of multiplying back. This needs triangles that barely
// amplify rounding, since the two tables may order their arithmetic differently.
template <typename T>
void trsm_against_reference(unsigned seed) {
    const DenseBlas *f = dense_blas(), *r = dense_blas_reference();
    std::mt19937 rng(seed);
    int which = 0;
    for (int m : SIZES)
        for (int n : SIZES)
            for (char side : {'L', 'R'})
                for (char uplo : {'L', 'U'})
                    for (char trans : {'N', 'T'})
                        for (char diag : {'N', 'U'}) {
                            const int na = side == 'L' ? m : n;
                            const int pad = which++ % 2 == 0 ? 0 : 2;
                            const int lda = std::max(na, 1) + pad, ldb = std::max(m, 1) + pad;
                            // A well-conditioned triangle: small off-diagonal
                            // entries, a strong diagonal, and garbage where
                            // the kernels must not look.
                            std::vector<T> a = padded<T>(rng, na, na, lda);
                            for (int j = 0; j < na; j++)
                                for (int i = 0; i < na; i++) {
                                    T &v = a[size_t(i) + size_t(j) * lda];
                                    // Off-diagonal entries are at most 1/na in size, so a row of
                                    // 70 sums to at most 69/70 off the diagonal, below a pivot of
                                    // 1 or more. The padding rows are not touched and keep PAD.
                                    if ((uplo == 'L' && i < j) || (uplo == 'U' && i > j))
                                        v = T(99.0);
                                    else if (i == j)
                                        v = diag == 'U' ? T(99.0) : T(2.0) + std::fabs(v);
                                    else
                                        v = v / T(na);
                                }
                            std::vector<T> b = padded<T>(rng, m, n, ldb), want = b;
                            // Every third case solves with alpha 1.0, the others with -1.5.
                            const T alpha = which % 3 == 0 ? T(1.0) : T(-1.5);
                            trsm_of<T>(r)(side, uplo, trans, diag, m, n, alpha, a.data(), lda,
                                          want.data(), ldb);
                            trsm_of<T>(f)(side, uplo, trans, diag, m, n, alpha, a.data(), lda,
                                          b.data(), ldb);
                            expect_close(b, want, m, ldb, tolerance<T>(),
                                         std::string("trsm ") + side + uplo + trans + diag +
                                             " m=" + std::to_string(m) + " n=" + std::to_string(n));
                        }
}

TEST(DenseBlasInForce, IsThePrivateOpenBlasCopyWhereItIsInstalled) {
    // This condition has to follow the library's own choice to fall back: a sanitized build, no
    // path for the platform, or a file that cannot be read.
    if (SANITIZED || OPENBLAS_THREADED[0] == '\0' || access(OPENBLAS_THREADED, R_OK) != 0) {
        EXPECT_EQ(dense_blas(), dense_blas_reference());
        EXPECT_EQ(dense_blas_provider(), nullptr);
        // The skip comes after the two checks, so the fallback is still verified before the test
        // is marked as skipped.
        GTEST_SKIP() << "no OpenBLAS to bind here: the reference loops are in force";
    }
    EXPECT_NE(dense_blas(), dense_blas_reference());
    // Fatal on null, because the string comparison that follows is meant for a real path.
    ASSERT_NE(dense_blas_provider(), nullptr);
    EXPECT_STREQ(dense_blas_provider(), OPENBLAS_THREADED);
}

// The threads of this process, as the kernel lists them.
int process_threads() {
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    int count = 0;
    // The directory has one entry for each thread, named by its number. Skipping names that begin
    // with a dot drops "." and "..".
    while (const dirent *e = readdir(dir))
        if (e->d_name[0] != '.') count++;
    closedir(dir);
    return count;
}

// Binding the table (loading the provider, the first time in this process)
// leaves no thread of the provider behind: its calls run on their callers,
// and the server threads its threaded build starts on loading would only
// spin for the cores.  The test runner sets OPENBLAS_NUM_THREADS=1, with
// which the provider would start none; a host need not set it, so the
// binding is made without it.
TEST(DenseBlasInForce, BindingLeavesNoProviderThreadRunning) {
    // Must be counted before dense_blas() is called, or threads left by the binding would already
    // be in the baseline.
    const int before = process_threads();
    if (before < 0) GTEST_SKIP() << "no /proc/self/task to count threads in";
    const char *set = std::getenv("OPENBLAS_NUM_THREADS");
    // The text is copied because the pointer from getenv may no longer be valid once the variable
    // is unset. After that, set is only tested for null.
    const std::string saved = set != nullptr ? set : "";
    unsetenv("OPENBLAS_NUM_THREADS");
    const DenseBlas *f = dense_blas();
    // Restored right after the binding, so later tests in this process see the environment they
    // were started with.
    if (set != nullptr) setenv("OPENBLAS_NUM_THREADS", saved.c_str(), 1);
    std::mt19937 rng(7);
    const int n = 300;
    const std::vector<double> a = padded<double>(rng, n, n, n), b = padded<double>(rng, n, n, n);
    std::vector<double> c(size_t(n) * n);
    // The count is taken after a real product as well as the binding, so a worker started by the
    // call and left running would show too. The values in c are not examined.
    f->dgemm('N', 'N', n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(), n);
    EXPECT_EQ(process_threads(), before);
}

TEST(DenseBlasInForce, ProductsMatchTheReference) {
    gemm_against_reference<double>(21);
    gemm_against_reference<float>(22);
}

TEST(DenseBlasInForce, TriangularSolvesMatchTheReference) {
    trsm_against_reference<double>(31);
    trsm_against_reference<float>(32);
}

TEST(DenseBlasInForce, SymmetricUpdatesMatchTheReferenceOnTheirTriangleOnly) {
    const DenseBlas *f = dense_blas(), *r = dense_blas_reference();
    std::mt19937 rng(41);
    int which = 0;
    for (int n : SIZES)
        for (int k : SIZES)
            for (char uplo : {'L', 'U'})
                for (char trans : {'N', 'T'}) {
                    const int pad = which++ % 2 == 0 ? 0 : 4;
                    const int ar = trans == 'N' ? n : k, ac = trans == 'N' ? k : n;
                    const int lda = std::max(ar, 1) + pad, ldc = std::max(n, 1) + pad;
                    const std::vector<double> a = padded<double>(rng, ar, ac, lda);
                    // The other triangle holds values the kernel must leave.
                    std::vector<double> c = padded<double>(rng, n, n, ldc), want = c;
                    const std::vector<double> before = c;
                    // The periods 3 and 4 have no common factor, so all pairings of alpha and beta
                    // occur: case 3 uses 1.0 and 0.5, case 4 uses -1.0 and 0.0, case 12 uses 1.0
                    // and 0.0.
                    const double alpha = which % 3 == 0 ? 1.0 : -1.0;
                    const double beta = which % 4 == 0 ? 0.0 : 0.5;
                    r->dsyrk(uplo, trans, n, k, alpha, a.data(), lda, beta, want.data(), ldc);
                    f->dsyrk(uplo, trans, n, k, alpha, a.data(), lda, beta, c.data(), ldc);
                    expect_close(c, want, n, ldc, 1e-12,
                                 std::string("syrk ") + uplo + trans + " n=" + std::to_string(n) +
                                     " k=" + std::to_string(k));
                    // expect_close allows a tolerance here and trusts the reference. Comparing
                    // with the saved values exactly also catches a tiny change, or one that both
                    // tables make.
                    for (int j = 0; j < n; j++)
                        for (int i = 0; i < n; i++)
                            if (uplo == 'L' ? i < j : i > j) {
                                const size_t p = size_t(i) + size_t(j) * ldc;
                                EXPECT_EQ(c[p], before[p]) << "syrk wrote outside its triangle";
                            }
                }
}

// A host that loads OpenBLAS itself after the library bound its kernels gets
// its own copy, not the library's: its thread count is its own, and the
// library's kernels still run on the library's copy.
TEST(DenseBlasInForce, HostLoadingOpenBlasLaterGetsItsOwnCopy) {
    if (dense_blas_provider() == nullptr) GTEST_SKIP() << "the reference loops are in force";
    // The name has no slash, so the loader searches for it and may return an object already loaded
    // under that name. RTLD_LOCAL keeps the host's symbols out of the global scope.
    void *host = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
    if (host == nullptr) GTEST_SKIP() << "the host finds no libopenblas.so.0";
    const auto host_dgemm = dlsym(host, "cblas_dgemm");
    ASSERT_NE(host_dgemm, nullptr);
    Dl_info info;
    // dladdr returns zero on failure. On success, dli_fname names the shared object that holds the
    // function, which tells the two copies apart.
    ASSERT_NE(dladdr(host_dgemm, &info), 0);
    EXPECT_STRNE(info.dli_fname, dense_blas_provider()) << "the host was handed the library's copy";
    const auto set = reinterpret_cast<void (*)(int)>(dlsym(host, "openblas_set_num_threads"));
    const auto get = reinterpret_cast<int (*)(void)>(dlsym(host, "openblas_get_num_threads"));
    // The path check above stands alone. The thread-count part runs only if this library exports
    // both functions.
    if (set != nullptr && get != nullptr) {
        set(3);
        // The count is read back instead of assumed to be 3, since the library may settle on a
        // different number. What matters is that it stays the same across the product below.
        const int host_threads = get();
        std::mt19937 rng(5);
        const int n = 200;
        const std::vector<double> a = padded<double>(rng, n, n, n), b = padded<double>(rng, n, n, n);
        std::vector<double> c(size_t(n) * n), want(size_t(n) * n);
        dense_blas()->dgemm('N', 'T', n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(), n);
        dense_blas_reference()->dgemm('N', 'T', n, n, n, 1.0, a.data(), n, b.data(), n, 0.0,
                                      want.data(), n);
        expect_close(c, want, n, n, 1e-12, "gemm after the host loaded its BLAS");
        EXPECT_EQ(get(), host_threads);
    }
    // The function pointers taken from this handle must not be used beyond this point, as the
    // library may be unloaded.
    dlclose(host);
}

}  // namespace
