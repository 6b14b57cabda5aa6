// The sort family: every member sorts its keys in its order and moves the
// carried arrays with them; counts below 2, equal keys, sorted input, the
// thresholds and the depth limit; gather members, permutations, the
// magnitude-ordered sum and KSMsortIDi.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "kestrum_c.h"
#include "runtime/sort.h"

namespace {

// ---- Carried arrays tagged by original position ----

enum : unsigned {
    C_I1 = 1u << 0,
    C_I2 = 1u << 1,
    C_I3 = 1u << 2,
    C_I4 = 1u << 3,
    C_D1 = 1u << 4,
    C_D2 = 1u << 5,
    C_L1 = 1u << 6,
    C_B1 = 1u << 7,
    C_P1 = 1u << 8,
};

int32_t tag_i(int k, int64_t p) { return static_cast<int32_t>(p * (2 * k + 1) + k); }
double tag_d(int k, int64_t p) { return k == 1 ? p + 0.25 : -static_cast<double>(p) - 0.5; }
int64_t tag_l(int64_t p) { return p * 1000003 + (int64_t{1} << 40); }
uint8_t tag_b(int64_t p) { return static_cast<uint8_t>((p * 37 + 11) & 0xff); }

// Every array a member may carry, filled with values that identify the
// position each entry started at.
struct Carried {
    std::vector<int32_t> i1, i2, i3, i4;
    std::vector<double> d1, d2;
    std::vector<int64_t> l1;
    std::vector<uint8_t> b1;
    std::vector<char> storage;
    std::vector<void *> p1;

    explicit Carried(int64_t n) : storage(static_cast<size_t>(n) + 1) {
        for (int64_t p = 0; p < n; p++) {
            i1.push_back(tag_i(1, p));
            i2.push_back(tag_i(2, p));
            i3.push_back(tag_i(3, p));
            i4.push_back(tag_i(4, p));
            d1.push_back(tag_d(1, p));
            d2.push_back(tag_d(2, p));
            l1.push_back(tag_l(p));
            b1.push_back(tag_b(p));
            p1.push_back(&storage[static_cast<size_t>(p)]);
        }
    }

    // The start position of the entry now at i, read from the first
    // identifying array the member carries; -1 when it carries none.
    int64_t origin(unsigned mask, int64_t i) const {
        if (mask & C_I1) return (i1[i] - 1) / 3;
        if (mask & C_I2) return (i2[i] - 2) / 5;
        if (mask & C_I3) return (i3[i] - 3) / 7;
        if (mask & C_I4) return (i4[i] - 4) / 9;
        if (mask & C_D1) return static_cast<int64_t>(d1[i] - 0.25);
        if (mask & C_D2) return static_cast<int64_t>(-d2[i] - 0.5);
        if (mask & C_L1) return (l1[i] - (int64_t{1} << 40)) / 1000003;
        if (mask & C_P1) return static_cast<char *>(p1[i]) - storage.data();
        return -1;
    }

    // True when every carried array holds, at i, the value of start p.
    bool consistent(unsigned mask, int64_t i, int64_t p) const {
        bool ok = true;
        if (mask & C_I1) ok = ok && i1[i] == tag_i(1, p);
        if (mask & C_I2) ok = ok && i2[i] == tag_i(2, p);
        if (mask & C_I3) ok = ok && i3[i] == tag_i(3, p);
        if (mask & C_I4) ok = ok && i4[i] == tag_i(4, p);
        if (mask & C_D1) ok = ok && d1[i] == tag_d(1, p);
        if (mask & C_D2) ok = ok && d2[i] == tag_d(2, p);
        if (mask & C_L1) ok = ok && l1[i] == tag_l(p);
        if (mask & C_B1) ok = ok && b1[i] == tag_b(p);
        if (mask & C_P1) ok = ok && p1[i] == &storage[static_cast<size_t>(p)];
        return ok;
    }
};

// ---- Key patterns ----

enum class Pattern { RandomFewValues, RandomWide, Sorted, Reversed, AllEqual, OrganPipe };

const Pattern kPatterns[] = {Pattern::RandomFewValues, Pattern::RandomWide, Pattern::Sorted,
                             Pattern::Reversed,        Pattern::AllEqual,   Pattern::OrganPipe};

const int64_t kSizes[] = {0, 1, 2, 3, 7, 8, 9, 31, 32, 99, 100, 101, 257, 1000};

// A raw integer key pattern; each key type maps it to its own values.
std::vector<int64_t> raw_keys(Pattern pattern, int64_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int64_t> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; i++) {
        switch (pattern) {
        case Pattern::RandomFewValues: v[i] = static_cast<int64_t>(rng() % 7) - 3; break;
        case Pattern::RandomWide: v[i] = static_cast<int64_t>(rng()) - 2147483648LL; break;
        case Pattern::Sorted: v[i] = i / 3; break;
        case Pattern::Reversed: v[i] = n - i / 2; break;
        case Pattern::AllEqual: v[i] = 5; break;
        case Pattern::OrganPipe: v[i] = i < n / 2 ? i : n - i; break;
        }
    }
    return v;
}

int32_t to_int_key(int64_t r) { return static_cast<int32_t>(r); }
double to_dbl_key(int64_t r) {
    // Signed zeros and fractions mixed in; 0 maps to -0.0 half of the time.
    if (r == 0) return -0.0;
    return static_cast<double>(r) * 0.5;
}
uint64_t to_u64_key(int64_t r) { return static_cast<uint64_t>(r) * 0x9e3779b97f4a7c15ull; }

// ---- Direct members ----

template <typename K>
struct DirectCase {
    const char *name;
    unsigned carried;
    bool descending;
    bool by_magnitude;
    void (*run)(int64_t n, K *keys, Carried &c);
};

template <typename K>
bool key_before(const DirectCase<K> &tc, K a, K b) {
    if constexpr (std::is_floating_point_v<K>) {
        if (tc.by_magnitude) {
            a = std::fabs(a);
            b = std::fabs(b);
        }
    }
    return tc.descending ? b < a : a < b;
}

template <typename K>
bool same_bits(K a, K b) {
    return std::memcmp(&a, &b, sizeof(K)) == 0;
}

// Sorts a copy of keys with the member and checks order, whole-entry moves
// and, for input already in order, that nothing moved.
template <typename K>
void check_direct(const DirectCase<K> &tc, const std::vector<K> &original, bool expect_unmoved) {
    int64_t n = static_cast<int64_t>(original.size());
    std::vector<K> keys = original;
    Carried c(n);
    tc.run(n, keys.data(), c);
    std::vector<char> seen(static_cast<size_t>(n), 0);
    for (int64_t i = 0; i < n; i++) {
        if (i > 0) {
            ASSERT_FALSE(key_before(tc, keys[i], keys[i - 1])) << tc.name << " n=" << n << " at " << i;
        }
        if (tc.carried == 0) continue;
        int64_t p = c.origin(tc.carried, i);
        ASSERT_TRUE(p >= 0 && p < n && !seen[p]) << tc.name << " n=" << n;
        seen[p] = 1;
        ASSERT_TRUE(c.consistent(tc.carried, i, p)) << tc.name << " n=" << n << " at " << i;
        ASSERT_TRUE(same_bits(keys[i], original[p])) << tc.name << " n=" << n << " at " << i;
        if (expect_unmoved) {
            ASSERT_EQ(p, i) << tc.name << " n=" << n;
        }
    }
    if (tc.carried == 0) {
        // Without carried arrays, check that the keys are the same multiset.
        std::vector<K> a = original, b = keys;
        auto less = [](K x, K y) { return std::memcmp(&x, &y, sizeof(K)) < 0; };
        std::sort(a.begin(), a.end(), less);
        std::sort(b.begin(), b.end(), less);
        ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), same_bits<K>)) << tc.name;
    }
}

template <typename K>
void check_direct_cases(const std::vector<DirectCase<K>> &cases, K (*convert)(int64_t)) {
    uint32_t seed = 1;
    for (const DirectCase<K> &tc : cases) {
        for (Pattern pattern : kPatterns) {
            for (int64_t n : kSizes) {
                std::vector<int64_t> raw = raw_keys(pattern, n, seed++);
                std::vector<K> keys(raw.size());
                std::transform(raw.begin(), raw.end(), keys.begin(), convert);
                check_direct(tc, keys, false);
                // The same keys, already in the member's order: nothing moves.
                std::vector<K> sorted_copy = keys;
                Carried scratch(n);
                tc.run(n, sorted_copy.data(), scratch);
                check_direct(tc, sorted_copy, true);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(SortDirect, IntKeyMembersOrderKeysAndMoveWholeEntries) {
    std::vector<DirectCase<int32_t>> cases = {
        {"sort_int_asc", 0, false, false, [](int64_t n, int32_t *k, Carried &) { sort_int_asc(n, k); }},
        {"sort_int_asc_int", C_I1, false, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_asc_int(n, k, c.i1.data()); }},
        {"sort_int_desc_int", C_I1, true, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_desc_int(n, k, c.i1.data()); }},
        {"sort_int_desc_int_t8", C_I1, true, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_desc_int_t8(n, k, c.i1.data()); }},
        {"sort_int_asc_dbl", C_D1, false, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_asc_dbl(n, k, c.d1.data()); }},
        {"sort_int_asc_dbl_dbl", C_D1 | C_D2, false, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_asc_dbl_dbl(n, k, c.d1.data(), c.d2.data()); }},
        {"sort_int_asc_i64", C_L1, false, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_asc_i64(n, k, c.l1.data()); }},
        {"sort_int_asc_ptr", C_P1, false, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_asc_ptr(n, k, c.p1.data()); }},
        {"sort_int_asc_int_dbl", C_I1 | C_D1, false, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_asc_int_dbl(n, k, c.i1.data(), c.d1.data()); }},
        {"sort_int_desc_int_dbl", C_I1 | C_D1, true, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_desc_int_dbl(n, k, c.i1.data(), c.d1.data()); }},
        {"sort_int_asc_int_i64", C_I1 | C_L1, false, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_asc_int_i64(n, k, c.i1.data(), c.l1.data()); }},
        {"sort_int_asc_dbl_i64", C_D1 | C_L1, false, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_asc_dbl_i64(n, k, c.d1.data(), c.l1.data()); }},
        {"sort_int_desc_int_int", C_I1 | C_I2, true, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_desc_int_int(n, k, c.i1.data(), c.i2.data()); }},
        {"sort_int_desc_int_int_t8", C_I1 | C_I2, true, false,
         [](int64_t n, int32_t *k, Carried &c) {
             sort_int_desc_int_int_t8(n, k, c.i1.data(), c.i2.data());
         }},
        {"sort_int_asc_int_int_dbl", C_I1 | C_I2 | C_D1, false, false,
         [](int64_t n, int32_t *k, Carried &c) {
             sort_int_asc_int_int_dbl(n, k, c.i1.data(), c.i2.data(), c.d1.data());
         }},
        {"sort_int_asc_int_dbl_dbl", C_I1 | C_D1 | C_D2, false, false,
         [](int64_t n, int32_t *k, Carried &c) {
             sort_int_asc_int_dbl_dbl(n, k, c.i1.data(), c.d1.data(), c.d2.data());
         }},
        {"sort_int_asc_int_int_int_dbl", C_I1 | C_I2 | C_I3 | C_D1, false, false,
         [](int64_t n, int32_t *k, Carried &c) {
             sort_int_asc_int_int_int_dbl(n, k, c.i1.data(), c.i2.data(), c.i3.data(), c.d1.data());
         }},
        {"sort_int_asc_int_byte", C_I1 | C_B1, false, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_asc_int_byte(n, k, c.i1.data(), c.b1.data()); }},
        {"sort_int_asc_int_int_byte_dbl", C_I1 | C_I2 | C_B1 | C_D1, false, false,
         [](int64_t n, int32_t *k, Carried &c) {
             sort_int_asc_int_int_byte_dbl(n, k, c.i1.data(), c.i2.data(), c.b1.data(), c.d1.data());
         }},
        {"sort_int_asc_int_int_int_byte_dbl", C_I1 | C_I2 | C_I3 | C_B1 | C_D1, false, false,
         [](int64_t n, int32_t *k, Carried &c) {
             sort_int_asc_int_int_int_byte_dbl(n, k, c.i1.data(), c.i2.data(), c.i3.data(),
                                               c.b1.data(), c.d1.data());
         }},
    };
    check_direct_cases<int32_t>(cases, to_int_key);
}

TEST(SortDirect, DoubleKeyMembersOrderKeysAndMoveWholeEntries) {
    std::vector<DirectCase<double>> cases = {
        {"sort_dbl_asc", 0, false, false, [](int64_t n, double *k, Carried &) { sort_dbl_asc(n, k); }},
        {"sort_dbl_desc", 0, true, false, [](int64_t n, double *k, Carried &) { sort_dbl_desc(n, k); }},
        {"sort_dbl_asc_int", C_I1, false, false,
         [](int64_t n, double *k, Carried &c) { sort_dbl_asc_int(n, k, c.i1.data()); }},
        {"sort_dbl_desc_int", C_I1, true, false,
         [](int64_t n, double *k, Carried &c) { sort_dbl_desc_int(n, k, c.i1.data()); }},
        {"sort_dbl_asc_dbl", C_D1, false, false,
         [](int64_t n, double *k, Carried &c) { sort_dbl_asc_dbl(n, k, c.d1.data()); }},
        {"sort_dbl_desc_dbl", C_D1, true, false,
         [](int64_t n, double *k, Carried &c) { sort_dbl_desc_dbl(n, k, c.d1.data()); }},
        {"sort_dbl_asc_dbl_int", C_D1 | C_I1, false, false,
         [](int64_t n, double *k, Carried &c) { sort_dbl_asc_dbl_int(n, k, c.d1.data(), c.i1.data()); }},
        {"sort_dbl_desc_dbl_int", C_D1 | C_I1, true, false,
         [](int64_t n, double *k, Carried &c) { sort_dbl_desc_dbl_int(n, k, c.d1.data(), c.i1.data()); }},
        {"sort_dbl_asc_int_dbl", C_I1 | C_D1, false, false,
         [](int64_t n, double *k, Carried &c) { sort_dbl_asc_int_dbl(n, k, c.i1.data(), c.d1.data()); }},
        {"sort_dbl_desc_int_int", C_I1 | C_I2, true, false,
         [](int64_t n, double *k, Carried &c) { sort_dbl_desc_int_int(n, k, c.i1.data(), c.i2.data()); }},
        {"sort_dbl_desc_int_byte", C_I1 | C_B1, true, false,
         [](int64_t n, double *k, Carried &c) { sort_dbl_desc_int_byte(n, k, c.i1.data(), c.b1.data()); }},
        {"sort_dbl_asc_dbl_int_byte", C_D1 | C_I1 | C_B1, false, false,
         [](int64_t n, double *k, Carried &c) {
             sort_dbl_asc_dbl_int_byte(n, k, c.d1.data(), c.i1.data(), c.b1.data());
         }},
        {"sort_dbl_desc_dbl_int_byte", C_D1 | C_I1 | C_B1, true, false,
         [](int64_t n, double *k, Carried &c) {
             sort_dbl_desc_dbl_int_byte(n, k, c.d1.data(), c.i1.data(), c.b1.data());
         }},
        {"sort_absdbl_asc_int", C_I1, false, true,
         [](int64_t n, double *k, Carried &c) { sort_absdbl_asc_int(n, k, c.i1.data()); }},
        {"sort_absdbl_desc_int", C_I1, true, true,
         [](int64_t n, double *k, Carried &c) { sort_absdbl_desc_int(n, k, c.i1.data()); }},
    };
    check_direct_cases<double>(cases, to_dbl_key);
}

TEST(SortDirect, U64KeyMembersCompareUnsigned) {
    std::vector<DirectCase<uint64_t>> cases = {
        {"sort_u64_asc", 0, false, false, [](int64_t n, uint64_t *k, Carried &) { sort_u64_asc(n, k); }},
        {"sort_u64_asc_int", C_I1, false, false,
         [](int64_t n, uint64_t *k, Carried &c) { sort_u64_asc_int(n, k, c.i1.data()); }},
        {"sort_u64_desc_int", C_I1, true, false,
         [](int64_t n, uint64_t *k, Carried &c) { sort_u64_desc_int(n, k, c.i1.data()); }},
        {"sort_u64_asc_u64", C_L1, false, false,
         [](int64_t n, uint64_t *k, Carried &c) {
             sort_u64_asc_u64(n, k, reinterpret_cast<uint64_t *>(c.l1.data()));
         }},
    };
    check_direct_cases<uint64_t>(cases, to_u64_key);

    uint64_t keys[] = {1ull << 63, 1, ~0ull, 0};
    sort_u64_asc(4, keys);
    EXPECT_EQ(keys[0], 0u);
    EXPECT_EQ(keys[1], 1u);
    EXPECT_EQ(keys[2], 1ull << 63);
    EXPECT_EQ(keys[3], ~0ull);
}

TEST(SortDirect, CountsBelowTwoChangeNothing) {
    for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{-1000}}) {
        int32_t keys[] = {3, 1, 2};
        int32_t carried[] = {0, 1, 2};
        sort_int_asc_int(n, keys, carried);
        EXPECT_EQ(keys[0], 3);
        EXPECT_EQ(carried[0], 0);
        double dkeys[] = {3.0, 1.0};
        sort_dbl_desc(n, dkeys);
        EXPECT_EQ(dkeys[0], 3.0);
        int32_t index[] = {1, 0};
        sort_index_by_int_asc(n, keys, index);
        EXPECT_EQ(index[0], 1);
    }
}

TEST(SortDirect, EqualKeysEndInTheDocumentedOrder) {
    int32_t keys[] = {1, 1, 0, 1, 1};
    int32_t carried[] = {0, 1, 2, 3, 4};
    sort_int_asc_int(5, keys, carried);
    EXPECT_EQ(std::vector<int32_t>(keys, keys + 5), (std::vector<int32_t>{0, 1, 1, 1, 1}));
    EXPECT_EQ(std::vector<int32_t>(carried, carried + 5), (std::vector<int32_t>{2, 1, 0, 3, 4}));
}

TEST(SortDirect, SignedZerosAreEqualKeysAndKeepTheirSign) {
    double keys[] = {0.0, -0.0, -1.0, 0.0};
    int32_t carried[] = {0, 1, 2, 3};
    sort_dbl_asc_int(4, keys, carried);
    EXPECT_EQ(keys[0], -1.0);
    EXPECT_TRUE(std::signbit(keys[1]));
    EXPECT_FALSE(std::signbit(keys[2]));
    EXPECT_FALSE(std::signbit(keys[3]));
    EXPECT_EQ(std::vector<int32_t>(carried, carried + 4), (std::vector<int32_t>{2, 1, 0, 3}));
}

TEST(SortDirect, MagnitudeKeysKeepTheStoredSign) {
    double keys[] = {-3.0, 1.0, -2.0, 4.0};
    int32_t carried[] = {0, 1, 2, 3};
    sort_absdbl_desc_int(4, keys, carried);
    EXPECT_EQ(std::vector<double>(keys, keys + 4), (std::vector<double>{4.0, -3.0, -2.0, 1.0}));
    EXPECT_EQ(std::vector<int32_t>(carried, carried + 4), (std::vector<int32_t>{3, 0, 2, 1}));
}

TEST(SortDirect, NaNKeysLoseNoEntry) {
    std::vector<double> keys;
    std::vector<int32_t> carried;
    for (int i = 0; i < 300; i++) {
        keys.push_back(i % 17 == 0 ? std::nan("") : static_cast<double>((i * 7919) % 101));
        carried.push_back(i);
    }
    sort_dbl_asc_int(300, keys.data(), carried.data());
    std::vector<int32_t> seen = carried;
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(seen[i], i);
        double expected = carried[i] % 17 == 0 ? std::nan("") : static_cast<double>((carried[i] * 7919) % 101);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(keys[i]));
        } else {
            EXPECT_EQ(keys[i], expected);
        }
    }
}

// The boundaries of the thresholds: Shell sort alone below, one partition
// pass at and above.
TEST(SortDirect, ThresholdBoundariesSortCorrectly) {
    struct Case {
        int64_t n;
        bool t8;
    };
    for (Case tc : {Case{99, false}, Case{100, false}, Case{7, true}, Case{8, true}}) {
        std::vector<int32_t> keys, carried;
        for (int64_t i = 0; i < tc.n; i++) {
            keys.push_back(static_cast<int32_t>((i * 37) % 11));
            carried.push_back(static_cast<int32_t>(i));
        }
        std::vector<int32_t> original = keys;
        if (tc.t8) {
            sort_int_desc_int_t8(tc.n, keys.data(), carried.data());
        } else {
            sort_int_desc_int(tc.n, keys.data(), carried.data());
        }
        for (int64_t i = 0; i < tc.n; i++) {
            if (i > 0) {
                EXPECT_GE(keys[i - 1], keys[i]) << tc.n;
            }
            EXPECT_EQ(keys[i], original[carried[i]]) << tc.n;
        }
    }
}

TEST(SortRange, DepthLimitHandsTheRangeToTheShellSort) {
    for (int depth : {0, 48, 49, 50, 60}) {
        std::mt19937 rng(depth + 7);
        std::vector<int32_t> keys, carried;
        for (int i = 0; i < 3000; i++) {
            keys.push_back(static_cast<int32_t>(rng() % 500));
            carried.push_back(i);
        }
        std::vector<int32_t> original = keys;
        // Sort the middle part only; the rest must not move.
        sort_int_asc_int_range(100, 2900, depth, keys.data(), carried.data());
        for (int i = 0; i < 3000; i++) {
            if (i < 100 || i >= 2900) {
                ASSERT_EQ(carried[i], i);
                continue;
            }
            ASSERT_GE(carried[i], 100);
            ASSERT_LT(carried[i], 2900);
            ASSERT_EQ(keys[i], original[carried[i]]);
            if (i > 100) {
                ASSERT_LE(keys[i - 1], keys[i]) << "depth " << depth;
            }
        }
    }
}

TEST(SortRange, InputsThatDefeatTheMedianOfThreeStillSort) {
    // Sawtooth and alternating patterns push the recursion deep; the depth
    // limit must still produce a sorted result.
    const int n = 20000;
    std::vector<int32_t> keys, carried;
    for (int i = 0; i < n; i++) {
        keys.push_back(i % 2 == 0 ? i : n - i);
        carried.push_back(i);
    }
    std::vector<int32_t> original = keys;
    sort_int_asc_int(n, keys.data(), carried.data());
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(keys[i], original[carried[i]]);
        if (i > 0) {
            ASSERT_LE(keys[i - 1], keys[i]);
        }
    }
}

// ---- Pair members ----

uint64_t pair_key_of(int64_t first, int64_t second) {
    return (static_cast<uint64_t>(first) << 32) + static_cast<uint64_t>(second);
}

TEST(SortPair, PairMembersOrderByTheCombinedKey) {
    struct Case {
        const char *name;
        unsigned carried;
        bool descending;
        void (*run)(int64_t n, int32_t *f, int32_t *s, Carried &c);
    };
    const Case cases[] = {
        {"sort_int_pair_asc", 0, false, [](int64_t n, int32_t *f, int32_t *s, Carried &) { sort_int_pair_asc(n, f, s); }},
        {"sort_int_pair_asc_int", C_I1, false,
         [](int64_t n, int32_t *f, int32_t *s, Carried &c) { sort_int_pair_asc_int(n, f, s, c.i1.data()); }},
        {"sort_int_pair_desc_int", C_I1, true,
         [](int64_t n, int32_t *f, int32_t *s, Carried &c) { sort_int_pair_desc_int(n, f, s, c.i1.data()); }},
        {"sort_int_pair_asc_dbl", C_D1, false,
         [](int64_t n, int32_t *f, int32_t *s, Carried &c) { sort_int_pair_asc_dbl(n, f, s, c.d1.data()); }},
        {"sort_int_pair_asc_byte_dbl", C_B1 | C_D1, false,
         [](int64_t n, int32_t *f, int32_t *s, Carried &c) {
             sort_int_pair_asc_byte_dbl(n, f, s, c.b1.data(), c.d1.data());
         }},
    };
    std::mt19937 rng(11);
    for (const Case &tc : cases) {
        for (int64_t n : kSizes) {
            std::vector<int32_t> first, second;
            for (int64_t i = 0; i < n; i++) {
                first.push_back(static_cast<int32_t>(rng() % 5));
                second.push_back(static_cast<int32_t>(rng() % 9) - 2);  // some negative
            }
            std::vector<int32_t> f0 = first, s0 = second;
            Carried c(n);
            tc.run(n, first.data(), second.data(), c);
            std::vector<uint64_t> got, want;
            for (int64_t i = 0; i < n; i++) {
                uint64_t k = pair_key_of(first[i], second[i]);
                got.push_back(k);
                want.push_back(pair_key_of(f0[i], s0[i]));
                if (i > 0) {
                    uint64_t prev = got[i - 1];
                    ASSERT_TRUE(tc.descending ? prev >= k : prev <= k) << tc.name << " n=" << n;
                }
                if (tc.carried) {
                    int64_t p = c.origin(tc.carried, i);
                    ASSERT_TRUE(c.consistent(tc.carried, i, p)) << tc.name;
                    ASSERT_EQ(first[i], f0[p]);
                    ASSERT_EQ(second[i], s0[p]);
                }
            }
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            ASSERT_EQ(got, want) << tc.name;
        }
    }
}

TEST(SortPair, NegativeSecondComponentWraps) {
    int32_t first[] = {0, 1};
    int32_t second[] = {-1, 0};
    sort_int_pair_asc(2, first, second);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(second[0], 0);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(second[1], -1);
}

TEST(SortPair, ByteSecondComponentIsZeroExtended) {
    int32_t first[] = {1, 1, 0, 1};
    uint8_t second[] = {200, 3, 255, 0};
    sort_int_byte_pair_asc(4, first, second);
    EXPECT_EQ(std::vector<int32_t>(first, first + 4), (std::vector<int32_t>{0, 1, 1, 1}));
    EXPECT_EQ(std::vector<uint8_t>(second, second + 4), (std::vector<uint8_t>{255, 0, 3, 200}));
}

// ---- Indirect and gather members ----

template <typename K, typename I>
void check_index_sorted(const char *name, const std::vector<K> &keys, const std::vector<I> &index,
                        bool descending) {
    std::vector<I> sorted = index;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); i++) ASSERT_EQ(sorted[i], static_cast<I>(i)) << name;
    for (size_t i = 1; i < index.size(); i++) {
        K a = keys[index[i - 1]], b = keys[index[i]];
        ASSERT_TRUE(descending ? !(a < b) : !(b < a)) << name << " at " << i;
    }
}

template <typename I>
std::vector<I> shuffled_index(int64_t n, uint32_t seed) {
    std::vector<I> index(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; i++) index[i] = static_cast<I>(i);
    std::shuffle(index.begin(), index.end(), std::mt19937(seed));
    return index;
}

TEST(SortIndirect, IndexArraysSortByLookedUpKeys) {
    for (int64_t n : kSizes) {
        std::vector<int32_t> ikeys;
        std::vector<double> dkeys;
        std::vector<uint64_t> ukeys;
        for (int64_t i = 0; i < n; i++) {
            ikeys.push_back(static_cast<int32_t>((i * 7919) % 13) - 6);
            dkeys.push_back(to_dbl_key((i * 104729) % 11 - 5));
            ukeys.push_back(to_u64_key((i * 31) % 17));
        }
        auto idx = shuffled_index<int32_t>(n, static_cast<uint32_t>(n));
        auto idx64 = shuffled_index<int64_t>(n, static_cast<uint32_t>(n));

        auto a = idx;
        sort_index_by_int_asc(n, ikeys.data(), a.data());
        check_index_sorted("int_asc", ikeys, a, false);
        a = idx;
        sort_index_by_int_desc(n, ikeys.data(), a.data());
        check_index_sorted("int_desc", ikeys, a, true);
        a = idx;
        sort_index_by_u64_asc(n, ukeys.data(), a.data());
        check_index_sorted("u64_asc", ukeys, a, false);
        a = idx;
        sort_index_by_u64_desc(n, ukeys.data(), a.data());
        check_index_sorted("u64_desc", ukeys, a, true);
        auto b = idx64;
        sort_index64_by_u64_asc(n, ukeys.data(), b.data());
        check_index_sorted("index64_u64_asc", ukeys, b, false);
        a = idx;
        sort_index_by_dbl_asc(n, dkeys.data(), a.data());
        check_index_sorted("dbl_asc", dkeys, a, false);
        a = idx;
        sort_index_by_dbl_desc(n, dkeys.data(), a.data());
        check_index_sorted("dbl_desc", dkeys, a, true);

        // The carried array moves with the index entries.
        a = idx;
        std::vector<double> carried(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; i++) carried[i] = a[i] + 0.5;
        sort_index_by_dbl_asc_dbl(n, dkeys.data(), a.data(), carried.data());
        check_index_sorted("dbl_asc_dbl", dkeys, a, false);
        for (int64_t i = 0; i < n; i++) ASSERT_EQ(carried[i], a[i] + 0.5);
        if (HasFatalFailure()) return;
    }
}

TEST(SortIndirect, IndexArraysSortByLookedUpPairs) {
    const int32_t n = 500;
    std::vector<int32_t> first, second;
    std::vector<int8_t> bfirst;
    std::vector<uint64_t> keys, bkeys;
    for (int32_t i = 0; i < n; i++) {
        first.push_back((i * 13) % 7);
        second.push_back((i * 29) % 11 - 5);
        bfirst.push_back(static_cast<int8_t>((i * 17) % 9 - 4));
        keys.push_back(pair_key_of(first[i], second[i]));
        bkeys.push_back(pair_key_of(bfirst[i], second[i]));
    }
    auto idx = shuffled_index<int32_t>(n, 3);
    sort_index_by_int_pair_asc(n, first.data(), second.data(), idx.data());
    check_index_sorted("int_pair_asc", keys, idx, false);

    idx = shuffled_index<int32_t>(n, 4);
    sort_index_by_byte_int_pair_asc(n, bfirst.data(), second.data(), idx.data());
    check_index_sorted("byte_int_pair_asc", bkeys, idx, false);

    auto idx64 = shuffled_index<int64_t>(n, 5);
    sort_index64_by_int_pair_desc(n, first.data(), second.data(), idx64.data());
    check_index_sorted("index64_int_pair_desc", keys, idx64, true);
}

TEST(SortGather, ScratchIsUsedAboveThirtyOneItemsAndTheIndexEndsTheSame) {
    for (int64_t n : {int64_t{31}, int64_t{32}, int64_t{500}}) {
        std::vector<int32_t> ikeys;
        std::vector<double> dkeys;
        std::vector<uint64_t> ukeys;
        for (int64_t i = 0; i < n; i++) {
            ikeys.push_back(static_cast<int32_t>((i * 7) % 5));
            dkeys.push_back(static_cast<double>((i * 11) % 6) - 2.5);
            ukeys.push_back(to_u64_key((i * 3) % 4));
        }
        const auto idx = shuffled_index<int32_t>(n, 9);
        const bool gathered = n > 31;

        // Runs the gather member and the indirect member and compares.
        auto compare = [&](const char *name, auto gather, auto indirect, auto &keys, auto fill) {
            using K = typename std::remove_reference_t<decltype(keys)>::value_type;
            auto a = idx, b = idx;
            std::vector<K> scratch(static_cast<size_t>(n), fill);
            gather(a.data(), scratch.data());
            indirect(b.data());
            EXPECT_EQ(a, b) << name << " n=" << n;
            for (int64_t i = 0; i < n; i++) {
                if (gathered) {
                    ASSERT_EQ(scratch[i], keys[a[i]]) << name;
                } else {
                    ASSERT_EQ(scratch[i], fill) << name;
                }
            }
        };
        compare(
            "int_asc", [&](int32_t *x, int32_t *s) { sort_index_by_int_asc_buf(n, ikeys.data(), x, s); },
            [&](int32_t *x) { sort_index_by_int_asc(n, ikeys.data(), x); }, ikeys, int32_t{-77});
        compare(
            "int_desc", [&](int32_t *x, int32_t *s) { sort_index_by_int_desc_buf(n, ikeys.data(), x, s); },
            [&](int32_t *x) { sort_index_by_int_desc(n, ikeys.data(), x); }, ikeys, int32_t{-77});
        compare(
            "u64_asc", [&](int32_t *x, uint64_t *s) { sort_index_by_u64_asc_buf(n, ukeys.data(), x, s); },
            [&](int32_t *x) { sort_index_by_u64_asc(n, ukeys.data(), x); }, ukeys, uint64_t{7});
        compare(
            "u64_desc", [&](int32_t *x, uint64_t *s) { sort_index_by_u64_desc_buf(n, ukeys.data(), x, s); },
            [&](int32_t *x) { sort_index_by_u64_desc(n, ukeys.data(), x); }, ukeys, uint64_t{7});
        compare(
            "dbl_asc", [&](int32_t *x, double *s) { sort_index_by_dbl_asc_buf(n, dkeys.data(), x, s); },
            [&](int32_t *x) { sort_index_by_dbl_asc(n, dkeys.data(), x); }, dkeys, 99.0);
        compare(
            "dbl_desc", [&](int32_t *x, double *s) { sort_index_by_dbl_desc_buf(n, dkeys.data(), x, s); },
            [&](int32_t *x) { sort_index_by_dbl_desc(n, dkeys.data(), x); }, dkeys, 99.0);

        // The 64-bit index variant and the variant with a carried array.
        const auto idx64 = shuffled_index<int64_t>(n, 10);
        auto a64 = idx64, b64 = idx64;
        std::vector<uint64_t> scratch64(static_cast<size_t>(n), 7);
        sort_index64_by_u64_asc_buf(n, ukeys.data(), a64.data(), scratch64.data());
        sort_index64_by_u64_asc(n, ukeys.data(), b64.data());
        EXPECT_EQ(a64, b64);
        EXPECT_EQ(scratch64[0], gathered ? ukeys[a64[0]] : uint64_t{7});

        auto a = idx, b = idx;
        std::vector<double> ca(static_cast<size_t>(n)), cb(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; i++) ca[i] = cb[i] = idx[i] * 2.0;
        std::vector<double> scratch(static_cast<size_t>(n), 99.0);
        sort_index_by_dbl_asc_dbl_buf(n, dkeys.data(), a.data(), ca.data(), scratch.data());
        sort_index_by_dbl_asc_dbl(n, dkeys.data(), b.data(), cb.data());
        EXPECT_EQ(a, b);
        EXPECT_EQ(ca, cb);
    }
}

// ---- Extended values ----

// Extended values in 16-byte slots whose padding bytes carry a marker.
struct ExtArray {
    std::vector<extended> slots;
    explicit ExtArray(const std::vector<long double> &values) : slots(values.size()) {
        for (size_t i = 0; i < values.size(); i++) {
            unsigned char *p = reinterpret_cast<unsigned char *>(&slots[i]);
            std::memset(p, 0xA0 + static_cast<int>(i % 16), 16);
            long double v = values[i];
            std::memcpy(p, &v, 10);
        }
    }
    long double value(size_t i) const {
        long double v = 0;
        std::memcpy(&v, &slots[i], 10);
        return v;
    }
    unsigned char pad(size_t i, int k) const {
        return reinterpret_cast<const unsigned char *>(&slots[i])[10 + k];
    }
};

TEST(SortExtended, ExtendedMembersSortAndLeaveThePaddingBytes) {
    for (size_t n : {size_t{5}, size_t{150}}) {
        std::vector<long double> values;
        for (size_t i = 0; i < n; i++) values.push_back(static_cast<long double>((i * 37) % 23) - 11.5L);
        ExtArray asc(values);
        sort_ext_asc(static_cast<int64_t>(n), asc.slots.data());
        for (size_t i = 0; i < n; i++) {
            if (i > 0) {
                ASSERT_LE(asc.value(i - 1), asc.value(i));
            }
            for (int k = 0; k < 6; k++) ASSERT_EQ(asc.pad(i, k), 0xA0 + static_cast<int>(i % 16));
        }

        ExtArray desc(values);
        std::vector<int32_t> carried(n);
        for (size_t i = 0; i < n; i++) carried[i] = static_cast<int32_t>(i);
        sort_ext_desc_int(static_cast<int64_t>(n), desc.slots.data(), carried.data());
        for (size_t i = 0; i < n; i++) {
            if (i > 0) {
                ASSERT_GE(desc.value(i - 1), desc.value(i));
            }
            ASSERT_EQ(desc.value(i), values[carried[i]]);
            ASSERT_EQ(desc.pad(i, 5), 0xA0 + static_cast<int>(i % 16));
        }
    }
}

TEST(SortExtended, MagnitudeOrderedSum) {
    // Adding left to right in doubles would give 1.0.
    std::vector<extended> values = {1.0L, 1e-16L, 1e-16L};
    extended sum = sum_ext_by_magnitude(3, values.data());
    EXPECT_EQ(static_cast<double>(sum), std::nextafter(1.0, 2.0));
    EXPECT_EQ(static_cast<double>(values[0]), 1e-16);
    EXPECT_EQ(static_cast<double>(values[1]), 1e-16);
    EXPECT_EQ(static_cast<double>(values[2]), 1.0);

    // Small counts leave the array alone.
    std::vector<extended> two = {3.0L, -1.0L};
    EXPECT_EQ(sum_ext_by_magnitude(2, two.data()), 2.0L);
    EXPECT_EQ(two[0], 3.0L);
    EXPECT_EQ(sum_ext_by_magnitude(1, two.data()), 3.0L);
    EXPECT_EQ(sum_ext_by_magnitude(0, two.data()), 0.0L);

    // The small values are added before the large ones cancel (left to
    // right in doubles this sum is 0).
    std::vector<extended> mixed = {1e16L, 1.0L, 1.0L, -1e16L};
    EXPECT_EQ(sum_ext_by_magnitude(4, mixed.data()), 2.0L);
    EXPECT_EQ(mixed[0], -1e16L);
    EXPECT_EQ(mixed[3], 1e16L);
}

// ---- Permutations ----

TEST(SortPermute, PermutationsMoveDataAndRestorePerm) {
    for (int32_t n : {0, 1, 2, 10, 257}) {
        std::vector<int32_t> perm(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; i++) perm[i] = i;
        std::shuffle(perm.begin(), perm.end(), std::mt19937(n));
        const std::vector<int32_t> perm0 = perm;

        std::vector<int32_t> ints(static_cast<size_t>(n));
        std::vector<double> dbls(static_cast<size_t>(n));
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; i++) {
            ints[i] = 100 + i;
            dbls[i] = i * 1.5;
            bytes[i] = static_cast<uint8_t>(i * 7);
        }
        permute_ints(n, ints.data(), perm.data());
        EXPECT_EQ(perm, perm0);
        permute_doubles(n, dbls.data(), perm.data());
        EXPECT_EQ(perm, perm0);
        permute_bytes(n, bytes.data(), perm.data());
        EXPECT_EQ(perm, perm0);
        for (int32_t i = 0; i < n; i++) {
            EXPECT_EQ(ints[i], 100 + perm0[i]);
            EXPECT_EQ(dbls[i], perm0[i] * 1.5);
            EXPECT_EQ(bytes[i], static_cast<uint8_t>(perm0[i] * 7));
        }
    }

    int32_t data[] = {4, 5, 6};
    int32_t identity[] = {0, 1, 2};
    permute_ints(3, data, identity);
    EXPECT_EQ(std::vector<int32_t>(data, data + 3), (std::vector<int32_t>{4, 5, 6}));
    permute_ints(-1, data, identity);
    EXPECT_EQ(data[0], 4);
}

// ---- KSMsortIDi ----

TEST(SortExported, SortIDiSortsIndicesWithTheirValues) {
    int ind[] = {5, -2, 5, 0};
    double val[] = {1.0, 2.0, 3.0, 4.0};
    KSMsortIDi(4, ind, val);
    EXPECT_EQ(std::vector<int>(ind, ind + 4), (std::vector<int>{-2, 0, 5, 5}));
    EXPECT_EQ(val[0], 2.0);
    EXPECT_EQ(val[1], 4.0);
    EXPECT_EQ(val[2] + val[3], 4.0);

    int same[] = {3, 1};
    double sval[] = {1.0, 2.0};
    KSMsortIDi(-5, same, sval);
    KSMsortIDi(1, same, sval);
    EXPECT_EQ(same[0], 3);
    KSMsortIDi(2, nullptr, nullptr);  // nothing to sort, no crash
}

}  // namespace
