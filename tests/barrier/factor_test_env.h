// An environment for the factor tests whose allocation hooks count the live
// blocks and their bytes and can fail after a budget of successful
// allocations, a bare model on it, and explicit symmetric patterns loaded
// into a factor.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <utility>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/threads.h"

namespace factor_test {

// Atomic, since pool threads allocate through the hooks too.
struct HookState {
    std::atomic<long> live{0};     // blocks handed out and not yet freed
    std::atomic<long> budget{-1};  // successful allocations left; -1 never fail
    std::atomic<long long> bytes{0};  // usable bytes of the live blocks
};

inline bool take(HookState *h) {
    long left = h->budget.load();
    for (;;) {
        if (left == 0) return false;
        if (left < 0) return true;
        if (h->budget.compare_exchange_weak(left, left - 1)) return true;
    }
}
inline void *hook_malloc(size_t n, void *data) {
    HookState *h = static_cast<HookState *>(data);
    if (!take(h)) return nullptr;
    void *p = std::malloc(n);
    if (p) {
        h->live++;
        h->bytes += (long long)malloc_usable_size(p);
    }
    return p;
}
inline void *hook_calloc(size_t c, size_t n, void *data) {
    HookState *h = static_cast<HookState *>(data);
    if (!take(h)) return nullptr;
    void *p = std::calloc(c, n);
    if (p) {
        h->live++;
        h->bytes += (long long)malloc_usable_size(p);
    }
    return p;
}
inline void *hook_realloc(void *old, size_t n, void *data) {
    HookState *h = static_cast<HookState *>(data);
    if (!take(h)) return nullptr;
    const long long was = old ? (long long)malloc_usable_size(old) : 0;
    void *p = std::realloc(old, n);
    if (p) {
        if (!old) h->live++;
        h->bytes += (long long)malloc_usable_size(p) - was;
    }
    return p;
}
inline void hook_free(void *p, void *data) {
    HookState *h = static_cast<HookState *>(data);
    if (p) {
        h->live--;
        h->bytes -= (long long)malloc_usable_size(p);
    }
    std::free(p);
}

// An unstarted environment on the counting hooks with Threads set, and a
// bare model (status loaded) whose environment it is.
class HookedEnv {
  public:
    explicit HookedEnv(int threads = 1) {
        EXPECT_EQ(KSMemptyenvadvnocheck(&env_, hook_malloc, hook_calloc, hook_realloc, hook_free,
                                        nullptr, nullptr, &hooks_),
                  0);
        env_->pv.Threads = threads;
        model_ = static_cast<Model *>(std::calloc(1, sizeof(Model)));
        model_->env = env_;
        model_->status = KSM_LOADED;
    }
    ~HookedEnv() {
        std::free(model_);
        KSMfreeenv(env_);
    }
    HookedEnv(const HookedEnv &) = delete;
    HookedEnv &operator=(const HookedEnv &) = delete;

    Env *env() { return env_; }
    Model *model() { return model_; }
    long live() const { return hooks_.live; }
    long long bytes() const { return hooks_.bytes; }
    void fail_after(long allocations) { hooks_.budget = allocations; }
    void never_fail() { hooks_.budget = -1; }

  private:
    HookState hooks_;
    Env *env_ = nullptr;
    Model *model_ = nullptr;
};

// A symmetric pattern of n nodes as off-diagonal neighbour lists (both
// directions, no duplicates).
struct Pattern {
    int32_t n = 0;
    std::vector<std::vector<int32_t>> nbrs;
    explicit Pattern(int32_t nodes) : n(nodes), nbrs(size_t(nodes)) {}
    void edge(int32_t a, int32_t b) {
        if (a == b) return;
        for (int32_t x : nbrs[size_t(a)])
            if (x == b) return;
        nbrs[size_t(a)].push_back(b);
        nbrs[size_t(b)].push_back(a);
    }
};

// Stores the pattern as the factor's explicit matrix (mode 1, arrays from
// the environment, freed with the factor) and perm as its order (identity
// when empty).
inline void load_explicit(Env *env, CholeskyFactor *f, const Pattern &p,
                          const std::vector<int32_t> &perm = {}) {
    const int32_t n = p.n;
    int64_t nz = 0;
    for (const auto &l : p.nbrs) nz += int64_t(l.size());
    f->matrix_mode = FACTOR_MODE_EXPLICIT;
    f->mat_colptr = static_cast<int64_t *>(env_malloc(env, sizeof(int64_t) * size_t(n + 1)));
    f->mat_rowidx = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(nz > 0 ? nz : 1)));
    f->perm = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(n > 0 ? n : 1)));
    ASSERT_NE(f->mat_colptr, nullptr);
    ASSERT_NE(f->mat_rowidx, nullptr);
    ASSERT_NE(f->perm, nullptr);
    int64_t at = 0;
    for (int32_t c = 0; c < n; c++) {
        f->mat_colptr[c] = at;
        for (int32_t r : p.nbrs[size_t(c)]) f->mat_rowidx[at++] = r;
    }
    f->mat_colptr[n] = at;
    for (int32_t i = 0; i < n; i++) f->perm[i] = perm.empty() ? i : perm[size_t(i)];
}

}  // namespace factor_test
