// The level-3 kernels in force: Debian's OpenBLAS, loaded privately on first
// use, else the reference loops.
//
// The library's calls must neither change the BLAS of the host process nor
// be redirected to it:
// - The provider is loaded with dlmopen into a link-map namespace of its
//   own.  A plain dlopen, even RTLD_LOCAL, would register the file under its
//   soname "libopenblas.so.0" in the host's namespace, so that a later
//   dlopen("libopenblas.so.0") by the host (or a library it loads) would be
//   handed our copy instead of its own; and the host's symbols could
//   interpose on the provider's internal calls.  In a namespace of its own
//   neither can happen, and the copy's globals (its thread count above
//   all) are its own.
// - Several factorization workers call the kernels at once.  Debian's
//   single-threaded build is not safe for that: it hands the same work
//   buffer to concurrent calls, and products computed on several threads at
//   once come out wrong.  The threaded build locks its buffer pool, so the
//   private copy is the threaded build with its thread count set to one:
//   each call then runs on its calling thread alone.
// In the sanitizer builds the provider is not loaded (the sanitizer
// runtimes do not support a second namespace, and cannot see into
// uninstrumented code), and the reference loops stay in force.
#include <dlfcn.h>

#include <mutex>

#include "runtime/dense_blas.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KSM_DENSE_BLAS_PRIVATE_PROVIDER 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KSM_DENSE_BLAS_PRIVATE_PROVIDER 0
#endif
#endif

#ifndef KSM_DENSE_BLAS_PRIVATE_PROVIDER
#if defined(__linux__) && defined(__x86_64__)
#define KSM_DENSE_BLAS_PRIVATE_PROVIDER 1
#define KSM_DENSE_BLAS_MULTIARCH "x86_64-linux-gnu"
#elif defined(__linux__) && defined(__aarch64__)
#define KSM_DENSE_BLAS_PRIVATE_PROVIDER 1
#define KSM_DENSE_BLAS_MULTIARCH "aarch64-linux-gnu"
#else
#define KSM_DENSE_BLAS_PRIVATE_PROVIDER 0
#endif
#endif

// The C interface's argument codes (column-major order, transposition,
// triangle, diagonal, side); the provider's integers are 32-bit.
enum : int {
    COL_MAJOR = 102,
    NO_TRANS = 111,
    TRANS = 112,
    UPPER = 121,
    LOWER = 122,
    NON_UNIT = 131,
    UNIT = 132,
    LEFT = 141,
    RIGHT = 142,
};

using GemmD = void (*)(int, int, int, int, int, int, double, const double *, int,
                       const double *, int, double, double *, int);
using GemmS = void (*)(int, int, int, int, int, int, float, const float *, int, const float *,
                       int, float, float *, int);
using TrsmD = void (*)(int, int, int, int, int, int, int, double, const double *, int, double *,
                       int);
using TrsmS = void (*)(int, int, int, int, int, int, int, float, const float *, int, float *,
                       int);
using SyrkD = void (*)(int, int, int, int, int, double, const double *, int, double, double *,
                       int);
using SetThreads = void (*)(int);
using ShutdownThreads = int (*)(void);

struct Provider {
    GemmD dgemm;
    TrsmD dtrsm;
    SyrkD dsyrk;
    GemmS sgemm;
    TrsmS strsm;
};

Provider provider;
const DenseBlas *in_force = nullptr;
const char *provider_file = nullptr;
std::once_flag bind_once;

// The character codes read as the reference loops read them, so that both
// tables agree on every input.
inline int trans_code(char c) {
    return c == 'T' || c == 't' || c == 'C' || c == 'c' ? TRANS : NO_TRANS;
}
inline int uplo_code(char c) { return c == 'L' || c == 'l' ? LOWER : UPPER; }
inline int diag_code(char c) { return c == 'U' || c == 'u' ? UNIT : NON_UNIT; }
inline int side_code(char c) { return c == 'L' || c == 'l' ? LEFT : RIGHT; }
inline int32_t at_least_one(int32_t v) { return v < 1 ? 1 : v; }

// An empty product is no call (the provider would reject the leading
// dimensions of an empty array that the reference loops accept).  With
// k = 0 the factors are not read and C is only scaled by beta: their leading
// dimensions are raised to what the provider checks for.
template <typename T, typename Fn>
void gemm_call(Fn fn, char transa, char transb, int32_t m, int32_t n, int32_t k, T alpha,
               const T *a, int32_t lda, const T *b, int32_t ldb, T beta, T *c, int32_t ldc) {
    if (m <= 0 || n <= 0) return;
    const int ta = trans_code(transa), tb = trans_code(transb);
    if (k <= 0) {
        k = 0;
        lda = at_least_one(ta == NO_TRANS ? m : 0);
        ldb = at_least_one(tb == NO_TRANS ? 0 : n);
    }
    fn(COL_MAJOR, ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

template <typename T, typename Fn>
void trsm_call(Fn fn, char side, char uplo, char transa, char diag, int32_t m, int32_t n,
               T alpha, const T *a, int32_t lda, T *b, int32_t ldb) {
    if (m <= 0 || n <= 0) return;
    fn(COL_MAJOR, side_code(side), uplo_code(uplo), trans_code(transa), diag_code(diag), m, n,
       alpha, a, lda, b, ldb);
}

void dgemm_provider(char transa, char transb, int32_t m, int32_t n, int32_t k, double alpha,
                    const double *a, int32_t lda, const double *b, int32_t ldb, double beta,
                    double *c, int32_t ldc) {
    gemm_call(provider.dgemm, transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void sgemm_provider(char transa, char transb, int32_t m, int32_t n, int32_t k, float alpha,
                    const float *a, int32_t lda, const float *b, int32_t ldb, float beta,
                    float *c, int32_t ldc) {
    gemm_call(provider.sgemm, transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void dtrsm_provider(char side, char uplo, char transa, char diag, int32_t m, int32_t n,
                    double alpha, const double *a, int32_t lda, double *b, int32_t ldb) {
    trsm_call(provider.dtrsm, side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}

void strsm_provider(char side, char uplo, char transa, char diag, int32_t m, int32_t n,
                    float alpha, const float *a, int32_t lda, float *b, int32_t ldb) {
    trsm_call(provider.strsm, side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}

void dsyrk_provider(char uplo, char trans, int32_t n, int32_t k, double alpha, const double *a,
                    int32_t lda, double beta, double *c, int32_t ldc) {
    if (n <= 0) return;
    const int t = trans_code(trans);
    if (k <= 0) {
        k = 0;
        lda = at_least_one(t == NO_TRANS ? n : 0);
    }
    provider.dsyrk(COL_MAJOR, uplo_code(uplo), t, n, k, alpha, a, lda, beta, c, ldc);
}

const DenseBlas PROVIDER_TABLE = {dgemm_provider, dtrsm_provider, dsyrk_provider,
                                  sgemm_provider, strsm_provider};

#if KSM_DENSE_BLAS_PRIVATE_PROVIDER
const char OPENBLAS_FILE[] = "/usr/lib/" KSM_DENSE_BLAS_MULTIARCH
                             "/openblas-pthread/libopenblas.so.0";

// Loads the provider into a namespace of its own and takes its entry
// points; true when all of them are there.  A provider that cannot be
// loaded leaves no trace: the handle is closed again.
bool load_provider() {
    void *handle = dlmopen(LM_ID_NEWLM, OPENBLAS_FILE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    Provider p;
    p.dgemm = reinterpret_cast<GemmD>(dlsym(handle, "cblas_dgemm"));
    p.dtrsm = reinterpret_cast<TrsmD>(dlsym(handle, "cblas_dtrsm"));
    p.dsyrk = reinterpret_cast<SyrkD>(dlsym(handle, "cblas_dsyrk"));
    p.sgemm = reinterpret_cast<GemmS>(dlsym(handle, "cblas_sgemm"));
    p.strsm = reinterpret_cast<TrsmS>(dlsym(handle, "cblas_strsm"));
    const auto set_threads = reinterpret_cast<SetThreads>(dlsym(handle, "openblas_set_num_threads"));
    const auto shutdown_threads =
        reinterpret_cast<ShutdownThreads>(dlsym(handle, "blas_thread_shutdown_"));
    if (p.dgemm == nullptr || p.dtrsm == nullptr || p.dsyrk == nullptr || p.sgemm == nullptr ||
        p.strsm == nullptr || set_threads == nullptr) {
        dlclose(handle);
        return false;
    }
    // The copy's own thread count: every call runs on its caller alone.
    set_threads(1);
    // The threaded build starts a server thread per core when it is loaded,
    // and each of them spins, yielding, for about a tenth of a second
    // before it sleeps.  With one thread per call they never get work, so
    // they are stopped at once: spinning they would take the cores from the
    // factorization workers (and, on a busy machine, from everyone else)
    // during the first factorizations of every process.  A later call that
    // asked for threads would start them again; none does.
    if (shutdown_threads != nullptr) shutdown_threads();
    provider = p;
    // The handle stays open for the life of the process.
    return true;
}
#endif

void bind_table() {
    in_force = dense_blas_reference();
#if KSM_DENSE_BLAS_PRIVATE_PROVIDER
    if (load_provider()) {
        in_force = &PROVIDER_TABLE;
        provider_file = OPENBLAS_FILE;
    }
#else
    (void)PROVIDER_TABLE;
#endif
}

}  // namespace

const DenseBlas *dense_blas(void) {
    std::call_once(bind_once, bind_table);
    return in_force;
}

const char *dense_blas_provider(void) {
    std::call_once(bind_once, bind_table);
    return provider_file;
}
