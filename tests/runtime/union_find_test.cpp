// UnionFind: roots and joins (the first argument's root wins), the touched
// list, borrowed code arrays and creation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/union_find.h"

namespace {

// An environment whose allocation hooks fail once a budget of allocations
// is used up (a negative budget never fails).
struct BudgetEnv {
    int remaining = -1;
    KSMenv *env = nullptr;

    static bool spend(void *data) {
        BudgetEnv *b = static_cast<BudgetEnv *>(data);
        if (b->remaining == 0) return false;
        if (b->remaining > 0) b->remaining--;
        return true;
    }
    static void *hook_malloc(size_t n, void *d) { return spend(d) ? std::malloc(n) : nullptr; }
    static void *hook_calloc(size_t c, size_t n, void *d) { return spend(d) ? std::calloc(c, n) : nullptr; }
    static void *hook_realloc(void *p, size_t n, void *d) { return spend(d) ? std::realloc(p, n) : nullptr; }
    static void hook_free(void *p, void *) { std::free(p); }

    BudgetEnv() {
        EXPECT_EQ(KSMemptyenvadvinternal(&env, API_TYPE_CPP, KSM_VERSION_MAJOR, KSM_VERSION_MINOR,
                                         KSM_VERSION_TECHNICAL, hook_malloc, hook_calloc,
                                         hook_realloc, hook_free, nullptr, nullptr, this),
                  0);
    }
    ~BudgetEnv() { KSMfreeenv(env); }
};

class UnionFindTest : public ::testing::Test {
  protected:
    BudgetEnv e;
    UnionFind *uf = nullptr;
    void TearDown() override { union_find_free(e.env, &uf); }
};

TEST_F(UnionFindTest, FirstArgumentsRootWinsAndTouchedElementsAreListed) {
    std::vector<int32_t> touched(5, -1);
    ASSERT_EQ(union_find_create(e.env, &uf, 5, nullptr, touched.data()), 0);
    union_find_join(uf, 1, 2);
    union_find_join(uf, 3, 2);
    union_find_join(uf, 1, 3);  // already together: nothing changes
    ASSERT_EQ(uf->touched_count, 3);
    EXPECT_EQ((std::vector<int32_t>(touched.begin(), touched.begin() + 3)),
              (std::vector<int32_t>{1, 2, 3}));
    for (int32_t x : {1, 2, 3}) EXPECT_EQ(union_find_root(uf, x), 3);
    EXPECT_EQ(union_find_root(uf, 0), 0);
    EXPECT_EQ(union_find_root(uf, 4), 4);
}

// Random joins compared with a plain reference.
TEST_F(UnionFindTest, RandomJoinsMatchAReference) {
    const int32_t n = 300;
    std::vector<int32_t> touched(n);
    ASSERT_EQ(union_find_create(e.env, &uf, n, nullptr, touched.data()), 0);
    std::mt19937 rng(3);
    std::vector<int32_t> label(n);
    std::iota(label.begin(), label.end(), 0);
    for (int k = 0; k < 120; k++) {
        int32_t a = static_cast<int32_t>(rng() % n), b = static_cast<int32_t>(rng() % n);
        union_find_join(uf, a, b);
        int32_t la = label[a], lb = label[b];
        for (int32_t &l : label) {
            if (l == lb) l = la;
        }
    }
    for (int32_t a = 0; a < n; a++) {
        for (int32_t b = a + 1; b < n; b += 17) {
            ASSERT_EQ(union_find_root(uf, a) == union_find_root(uf, b), label[a] == label[b]);
        }
    }
}

TEST_F(UnionFindTest, LongChainsResolveAndShortenWithPathHalving) {
    const int32_t n = 1000;
    std::vector<int32_t> touched(n);
    ASSERT_EQ(union_find_create(e.env, &uf, n, nullptr, touched.data()), 0);
    // Joining (i + 1, i) makes i + 1 the parent of i: one long chain.
    for (int32_t i = 0; i + 1 < n; i++) union_find_join(uf, i + 1, i);
    EXPECT_EQ(union_find_root(uf, 0), n - 1);
    // Element 0 now points at least two steps up the chain.
    EXPECT_GE(uf->codes[0] - 1, 2);
    for (int32_t i = 0; i < n; i++) ASSERT_EQ(union_find_root(uf, i), n - 1);
}

TEST_F(UnionFindTest, BorrowedCodesStayWithTheCaller) {
    std::vector<int32_t> codes(6, 0);
    ASSERT_EQ(union_find_create(e.env, &uf, 6, codes.data(), nullptr), 0);
    EXPECT_EQ(uf->borrowed, 1);
    union_find_join(uf, 4, 5);
    EXPECT_EQ(codes[5], 5);
    union_find_free(e.env, &uf);  // must not free the caller's array
    EXPECT_EQ(uf, nullptr);
    EXPECT_EQ(codes[5], 5);
}

TEST_F(UnionFindTest, EmptyStructureAndCreationFailure) {
    ASSERT_EQ(union_find_create(e.env, &uf, 0, nullptr, nullptr), 0);
    EXPECT_EQ(uf->codes, nullptr);
    union_find_free(e.env, &uf);
    union_find_free(e.env, &uf);  // a cleared handle is ignored

    for (int budget : {0, 1}) {
        e.remaining = budget;
        EXPECT_EQ(union_find_create(e.env, &uf, 10, nullptr, nullptr), ERR_OUT_OF_MEMORY);
        EXPECT_EQ(uf, nullptr);
    }
    e.remaining = -1;
}

}  // namespace
