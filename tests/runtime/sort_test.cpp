// The sort family: every member sorts its keys in its order and moves the
// carried arrays with them; counts below 2, equal keys, sorted input, every
// count across the thresholds, inputs that defeat the median of three, and
// KSMsortIDi.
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
    // Bits of the mask that says which arrays a member moves; C_I1 | C_D1 is 1 + 16 = 17. Arrays
    // outside the mask are not handed to the sort and keep their start order, so the checks must
    // not look at them.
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

// Linear in p, so the start position can be recovered: k = 2 and p = 4 give 4 * 5 + 2 = 22, and
// (22 - 2) / 5 is 4 again. For the same p the values differ between k, so two int arrays passed in
// the wrong order are noticed.
int32_t tag_i(int k, int64_t p) { return static_cast<int32_t>(p * (2 * k + 1) + k); }
// Quarters and halves are exact in binary for these sizes, so the tags can be compared with ==.
// Position 3 gives 3.25 in the first array and -3.5 in the second.
double tag_d(int k, int64_t p) { return k == 1 ? p + 0.25 : -static_cast<double>(p) - 0.5; }
// The offset of 2 to the 40th puts every tag beyond 32 bits, so an entry moved through a narrower
// type would lose its upper part.
int64_t tag_l(int64_t p) { return p * 1000003 + (int64_t{1} << 40); }
// Takes 256 distinct values and then repeats: positions 0 and 256 both give 11. A byte can
// therefore confirm a position but not identify one, which is why origin never reads b1.
uint8_t tag_b(int64_t p) { return static_cast<uint8_t>((p * 37 + 11) & 0xff); }

// Every array a member may carry, filled with values that identify the
// position each entry started at.
struct Carried {
    std::vector<int32_t> i1, i2, i3, i4;
    std::vector<double> d1, d2;
    std::vector<int64_t> l1;
    std::vector<uint8_t> b1;
    // Supplies a distinct address for each p1 entry. It must not be resized after construction,
    // and a copied Carried would still point into the storage of its source, so the tests pass
    // Carried by reference.
    std::vector<char> storage;
    std::vector<void *> p1;

    // n must not be negative. The extra byte keeps storage non-empty even for n = 0.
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
        // Inverts the tag of the first array found in the mask. A damaged value may still yield a
        // plausible position: 8 in i1 gives (8 - 1) / 3 = 2. It is consistent that rejects it,
        // since the tag of position 2 is 7.
        if (mask & C_I1) return (i1[i] - 1) / 3;
        if (mask & C_I2) return (i2[i] - 2) / 5;
        if (mask & C_I3) return (i3[i] - 3) / 7;
        if (mask & C_I4) return (i4[i] - 4) / 9;
        if (mask & C_D1) return static_cast<int64_t>(d1[i] - 0.25);
        if (mask & C_D2) return static_cast<int64_t>(-d2[i] - 0.5);
        if (mask & C_L1) return (l1[i] - (int64_t{1} << 40)) / 1000003;
        if (mask & C_P1) return static_cast<char *>(p1[i]) - storage.data();
        // Reached with an empty mask or with bytes alone, neither of which identifies a position.
        return -1;
    }

    // True when every carried array holds, at i, the value of start p.
    bool consistent(unsigned mask, int64_t i, int64_t p) const {
        // p must be a valid start position, because the pointer check indexes storage with it.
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

// 0 and 1 are the counts with nothing to sort. Clusters such as 7, 8, 9 and 99, 100, 101 move by
// one element, so an error at a single count is not stepped over.
const int64_t kSizes[] = {0, 1, 2, 3, 7, 8, 9, 31, 32, 99, 100, 101, 257, 1000};

// A raw integer key pattern; each key type maps it to its own values.
std::vector<int64_t> raw_keys(Pattern pattern, int64_t n, uint32_t seed) {
    // The standard fixes the output of mt19937 for a given seed, so a failing input can be
    // reproduced. The draws are reduced by hand because the library's distributions may differ
    // between implementations.
    std::mt19937 rng(seed);
    std::vector<int64_t> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; i++) {
        switch (pattern) {
        // Gives -3 to 3, hence many ties. The cast comes before the subtraction so that 0 - 3 is
        // computed signed and does not wrap.
        case Pattern::RandomFewValues: v[i] = static_cast<int64_t>(rng() % 7) - 3; break;
        // Shifts a 32-bit draw into -2147483648 to 2147483647, the exact range of int32_t, so
        // to_int_key loses nothing.
        case Pattern::RandomWide: v[i] = static_cast<int64_t>(rng()) - 2147483648LL; break;
        // Ascending in runs of three equal keys: 0, 0, 0, 1, 1, 1.
        case Pattern::Sorted: v[i] = i / 3; break;
        // Descending in pairs: n = 5 gives 5, 5, 4, 4, 3.
        case Pattern::Reversed: v[i] = n - i / 2; break;
        case Pattern::AllEqual: v[i] = 5; break;
        // Rises and then falls: n = 6 gives 0, 1, 2, 3, 2, 1.
        case Pattern::OrganPipe: v[i] = i < n / 2 ? i : n - i; break;
        }
    }
    return v;
}

int32_t to_int_key(int64_t r) { return static_cast<int32_t>(r); }
// Halving is exact for these values and keeps their order; raw -3 becomes -1.5. Zero becomes -0.0,
// whose sign is visible only to a bitwise comparison.
double to_dbl_key(int64_t r) {
    // Signed zeros and fractions mixed in; 0 maps to -0.0 half of the time.
    if (r == 0) return -0.0;
    return static_cast<double>(r) * 0.5;
}
// Multiplying by an odd number modulo 2 to the 64th keeps distinct raw keys distinct but not their
// order, so the sorted pattern arrives shuffled here. Raw 1 already sets the top bit, which a
// signed comparison would misplace.
uint64_t to_u64_key(int64_t r) { return static_cast<uint64_t>(r) * 0x9e3779b97f4a7c15ull; }

// ---- Direct members ----

template <typename K>
struct DirectCase {
    const char *name;
    // Must name the arrays that run hands to the member. One named but not passed keeps its start
    // order and fails once entries move; one passed but not named goes unchecked.
    unsigned carried;
    bool descending;
    bool by_magnitude;
    void (*run)(int64_t n, K *keys, Carried &c);
};

// Strictly before in the member's order, so equal keys give false both ways. By magnitude, 3 and
// -3 are equal.
template <typename K>
bool key_before(const DirectCase<K> &tc, K a, K b) {
    // Decided at compile time, so integer keys never pass through fabs, which would turn a 64-bit
    // key into a double and round it.
    if constexpr (std::is_floating_point_v<K>) {
        if (tc.by_magnitude) {
            a = std::fabs(a);
            b = std::fabs(b);
        }
    }
    return tc.descending ? b < a : a < b;
}

// Tells 0.0 from -0.0, which == treats as equal, and matches a NaN with an identical NaN.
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
            // Asks only that no key belongs before its predecessor, so ties may stand in either
            // order.
            ASSERT_FALSE(key_before(tc, keys[i], keys[i - 1])) << tc.name << " n=" << n << " at " << i;
        }
        if (tc.carried == 0) continue;
        int64_t p = c.origin(tc.carried, i);
        // The range is tested before p indexes seen. With n entries, distinct positions in range
        // mean that none was lost or duplicated: origins 2, 0, 0 for n = 3 fail at the third
        // entry.
        ASSERT_TRUE(p >= 0 && p < n && !seen[p]) << tc.name << " n=" << n;
        seen[p] = 1;
        ASSERT_TRUE(c.consistent(tc.carried, i, p)) << tc.name << " n=" << n << " at " << i;
        ASSERT_TRUE(same_bits(keys[i], original[p])) << tc.name << " n=" << n << " at " << i;
        if (expect_unmoved) {
            // For input already in order, even equal keys must stay where they were.
            ASSERT_EQ(p, i) << tc.name << " n=" << n;
        }
    }
    if (tc.carried == 0) {
        // Without carried arrays, check that the keys are the same multiset.
        std::vector<K> a = original, b = keys;
        // Orders by raw bytes, not by value; on a little-endian machine 256 comes before 1. That
        // is enough to line up two equal multisets, and unlike < it separates 0.0 from -0.0, so
        // both copies end in the same sequence.
        auto less = [](K x, K y) { return std::memcmp(&x, &y, sizeof(K)) < 0; };
        std::sort(a.begin(), a.end(), less);
        std::sort(b.begin(), b.end(), less);
        ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), same_bits<K>)) << tc.name;
    }
}

template <typename K>
void check_direct_cases(const std::vector<DirectCase<K>> &cases, K (*convert)(int64_t)) {
    // A new seed for each input varies the random data while the whole run stays repeatable.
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
                // Takes the moves of this first sort and is then dropped. check_direct builds
                // fresh tags, so positions are counted from the sorted keys.
                Carried scratch(n);
                tc.run(n, sorted_copy.data(), scratch);
                check_direct(tc, sorted_copy, true);
                // An ASSERT in check_direct returns from that function only; this stops the loops
                // after the first failure.
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(SortDirect, IntKeyMembersOrderKeysAndMoveWholeEntries) {
    // The lambdas bring members with different parameter lists to one signature. Their lack of
    // captures lets them convert to the plain function pointer in run. A mask of 0 selects the
    // multiset check.
    std::vector<DirectCase<int32_t>> cases = {
        {"sort_int_asc", 0, false, false, [](int64_t n, int32_t *k, Carried &) { sort_int_asc(n, k); }},
        {"sort_int_asc_int", C_I1, false, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_asc_int(n, k, c.i1.data()); }},
        {"sort_int_asc_dbl", C_D1, false, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_asc_dbl(n, k, c.d1.data()); }},
        {"sort_int_asc_int_dbl", C_I1 | C_D1, false, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_asc_int_dbl(n, k, c.i1.data(), c.d1.data()); }},
        {"sort_int_asc_ptr", C_P1, false, false,
         [](int64_t n, int32_t *k, Carried &c) { sort_int_asc_ptr(n, k, c.p1.data()); }},
    };
    check_direct_cases<int32_t>(cases, to_int_key);
}

TEST(SortDirect, DoubleKeyMembersOrderKeysAndMoveWholeEntries) {
    // In the row that carries bytes, the int array identifies the start position and the bytes are
    // checked against it.
    std::vector<DirectCase<double>> cases = {
        {"sort_dbl_asc", 0, false, false, [](int64_t n, double *k, Carried &) { sort_dbl_asc(n, k); }},
        {"sort_dbl_desc", 0, true, false, [](int64_t n, double *k, Carried &) { sort_dbl_desc(n, k); }},
        {"sort_dbl_asc_int", C_I1, false, false,
         [](int64_t n, double *k, Carried &c) { sort_dbl_asc_int(n, k, c.i1.data()); }},
        {"sort_dbl_desc_int", C_I1, true, false,
         [](int64_t n, double *k, Carried &c) { sort_dbl_desc_int(n, k, c.i1.data()); }},
        {"sort_dbl_desc_dbl_int", C_D1 | C_I1, true, false,
         [](int64_t n, double *k, Carried &c) { sort_dbl_desc_dbl_int(n, k, c.d1.data(), c.i1.data()); }},
        {"sort_dbl_desc_int_byte", C_I1 | C_B1, true, false,
         [](int64_t n, double *k, Carried &c) { sort_dbl_desc_int_byte(n, k, c.i1.data(), c.b1.data()); }},
    };
    check_direct_cases<double>(cases, to_dbl_key);
}

TEST(SortDirect, U64KeyMembersCompareUnsigned) {
    std::vector<DirectCase<uint64_t>> cases = {
        {"sort_u64_asc_int", C_I1, false, false,
         [](int64_t n, uint64_t *k, Carried &c) { sort_u64_asc_int(n, k, c.i1.data()); }},
    };
    check_direct_cases<uint64_t>(cases, to_u64_key);

    // Read as signed numbers, 1 << 63 is the smallest value and ~0 is -1, so a signed comparison
    // would put both ahead of 0.
    uint64_t keys[] = {1ull << 63, 1, ~0ull, 0};
    int32_t carried[] = {0, 1, 2, 3};
    sort_u64_asc_int(4, keys, carried);
    EXPECT_EQ(keys[0], 0u);
    EXPECT_EQ(keys[1], 1u);
    EXPECT_EQ(keys[2], 1ull << 63);
    EXPECT_EQ(keys[3], ~0ull);
}

TEST(SortDirect, CountsBelowTwoChangeNothing) {
    // Negative counts belong to the contract: -1000 must act like 0 and not become a huge unsigned
    // length. The keys are out of order, so a sort that did run would show.
    for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{-1000}}) {
        int32_t keys[] = {3, 1, 2};
        int32_t carried[] = {0, 1, 2};
        sort_int_asc_int(n, keys, carried);
        EXPECT_EQ(keys[0], 3);
        EXPECT_EQ(carried[0], 0);
        double dkeys[] = {3.0, 1.0};
        sort_dbl_desc(n, dkeys);
        EXPECT_EQ(dkeys[0], 3.0);
    }
}

TEST(SortDirect, EqualKeysEndInTheDocumentedOrder) {
    int32_t keys[] = {1, 1, 0, 1, 1};
    int32_t carried[] = {0, 1, 2, 3, 4};
    sort_int_asc_int(5, keys, carried);
    EXPECT_EQ(std::vector<int32_t>(keys, keys + 5), (std::vector<int32_t>{0, 1, 1, 1, 1}));
    // Pins the exact order of ties, which is not the stable one: a stable sort would give 2, 0, 1,
    // 3, 4. The result matches a single exchange of entries 0 and 2, so a change of method that
    // reorders ties fails here.
    EXPECT_EQ(std::vector<int32_t>(carried, carried + 5), (std::vector<int32_t>{2, 1, 0, 3, 4}));
}

TEST(SortDirect, SignedZerosAreEqualKeysAndKeepTheirSign) {
    double keys[] = {0.0, -0.0, -1.0, 0.0};
    int32_t carried[] = {0, 1, 2, 3};
    sort_dbl_asc_int(4, keys, carried);
    EXPECT_EQ(keys[0], -1.0);
    // An equality check would accept either zero, so the sign bit is read. The negative zero
    // started at position 1 and stays there, while -1.0 changes places with the first zero.
    EXPECT_TRUE(std::signbit(keys[1]));
    EXPECT_FALSE(std::signbit(keys[2]));
    EXPECT_FALSE(std::signbit(keys[3]));
    EXPECT_EQ(std::vector<int32_t>(carried, carried + 4), (std::vector<int32_t>{2, 1, 0, 3}));
}

TEST(SortDirect, NaNKeysLoseNoEntry) {
    std::vector<double> keys;
    std::vector<int32_t> carried;
    for (int i = 0; i < 300; i++) {
        // Every 17th key is NaN, 18 of the 300. Comparisons with NaN are false, so no sorted order
        // is defined and the test checks only that entries survive intact.
        keys.push_back(i % 17 == 0 ? std::nan("") : static_cast<double>((i * 7919) % 101));
        carried.push_back(i);
    }
    sort_dbl_asc_int(300, keys.data(), carried.data());
    // Once sorted, the carried indices must be exactly 0 to 299, which shows that none was dropped
    // or repeated.
    std::vector<int32_t> seen = carried;
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(seen[i], i);
        // Recomputes the key from the start index carried along. NaN is unequal even to itself, so
        // that case needs isnan.
        double expected = carried[i] % 17 == 0 ? std::nan("") : static_cast<double>((carried[i] * 7919) % 101);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(keys[i]));
        } else {
            EXPECT_EQ(keys[i], expected);
        }
    }
}

// Every count up to a few hundred, across whatever thresholds switch the
// method, sorts the keys and carries each member with its key.
TEST(SortDirect, EveryCountSortsCorrectly) {
    for (int64_t n = 0; n <= 300; n++) {
        std::vector<int32_t> keys, carried;
        for (int64_t i = 0; i < n; i++) {
            // Cycles through 0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, so every count above 11 contains
            // ties.
            keys.push_back(static_cast<int32_t>((i * 37) % 11));
            carried.push_back(static_cast<int32_t>(i));
        }
        std::vector<int32_t> original = keys;
        // At n = 0 the vectors are empty and data() may be null, so the member has to accept that.
        sort_int_asc_int(n, keys.data(), carried.data());
        for (int64_t i = 0; i < n; i++) {
            if (i > 0) {
                ASSERT_LE(keys[i - 1], keys[i]) << n;
            }
            ASSERT_EQ(keys[i], original[carried[i]]) << n;
        }
    }
}

TEST(SortRange, InputsThatDefeatTheMedianOfThreeStillSort) {
    // Sawtooth and alternating patterns push the recursion deep; the depth
    // limit must still produce a sorted result.
    const int n = 20000;
    std::vector<int32_t> keys, carried;
    for (int i = 0; i < n; i++) {
        // Even positions rise and odd ones fall: 0, 19999, 2, 19997, 4 and so on. The keys are the
        // numbers 0 to 19999, each once.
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
    // The second component is sign-extended before the addition, so a negative one borrows from
    // the first: (1, -2) gives 4294967294, just below (1, 0). With first 0 it wraps to the top of
    // the range.
    return (static_cast<uint64_t>(first) << 32) + static_cast<uint64_t>(second);
}

TEST(SortPair, PairMembersOrderByTheCombinedKey) {
    // Separate from DirectCase because the key is spread over two arrays that must move together.
    struct Case {
        const char *name;
        unsigned carried;
        bool descending;
        void (*run)(int64_t n, int32_t *f, int32_t *s, Carried &c);
    };
    const Case cases[] = {
        {"sort_int_pair_asc_dbl", C_D1, false,
         [](int64_t n, int32_t *f, int32_t *s, Carried &c) { sort_int_pair_asc_dbl(n, f, s, c.d1.data()); }},
    };
    std::mt19937 rng(11);
    for (const Case &tc : cases) {
        for (int64_t n : kSizes) {
            std::vector<int32_t> first, second;
            for (int64_t i = 0; i < n; i++) {
                first.push_back(static_cast<int32_t>(rng() % 5));
                // Gives -2 to 6; the cast keeps the subtraction signed.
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
                    // Compares neighbours by the combined key, so a pair such as (0, -1) is
                    // expected near the end and not at the front.
                    ASSERT_TRUE(tc.descending ? prev >= k : prev <= k) << tc.name << " n=" << n;
                }
                if (tc.carried) {
                    int64_t p = c.origin(tc.carried, i);
                    ASSERT_TRUE(c.consistent(tc.carried, i, p)) << tc.name;
                    ASSERT_EQ(first[i], f0[p]);
                    ASSERT_EQ(second[i], s0[p]);
                }
            }
            // Sorted only now, since the loop above needed got in the order the member left it.
            // Equal lists show that no pair was lost or mixed with another.
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            ASSERT_EQ(got, want) << tc.name;
        }
    }
}

TEST(SortPair, NegativeSecondComponentWraps) {
    int32_t first[] = {0, 1};
    int32_t second[] = {-1, 0};
    double carried[] = {0.0, 1.0};
    // (0, -1) combines to 2 to the 64th minus 1 and (1, 0) to 2 to the 32nd, so the pair with the
    // smaller first component goes last.
    sort_int_pair_asc_dbl(2, first, second, carried);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(second[0], 0);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(second[1], -1);
    EXPECT_EQ(carried[0], 1.0);
}

TEST(SortPair, ByteSecondComponentIsZeroExtended) {
    int32_t first[] = {1, 1, 0, 1};
    uint8_t second[] = {200, 3, 255, 0};
    // 200 must count as 200: sign-extended it would be -56 and (1, 200) would come before (1, 0).
    // Likewise (0, 255) would wrap to the end instead of leading.
    sort_int_byte_pair_asc(4, first, second);
    EXPECT_EQ(std::vector<int32_t>(first, first + 4), (std::vector<int32_t>{0, 1, 1, 1}));
    EXPECT_EQ(std::vector<uint8_t>(second, second + 4), (std::vector<uint8_t>{255, 0, 3, 200}));
}

// ---- The exported sort ----

TEST(SortExported, SortIDiSortsIndicesWithTheirValues) {
    int ind[] = {5, -2, 5, 0};
    double val[] = {1.0, 2.0, 3.0, 4.0};
    KSMsortIDi(4, ind, val);
    EXPECT_EQ(std::vector<int>(ind, ind + 4), (std::vector<int>{-2, 0, 5, 5}));
    EXPECT_EQ(val[0], 2.0);
    EXPECT_EQ(val[1], 4.0);
    // The two entries with index 5 may come out in either order, so only the sum of their values,
    // 1.0 + 3.0, is checked.
    EXPECT_EQ(val[2] + val[3], 4.0);

    int same[] = {3, 1};
    double sval[] = {1.0, 2.0};
    // With a count below 2 the arrays must stay as they are, although 3, 1 is out of order.
    KSMsortIDi(-5, same, sval);
    KSMsortIDi(1, same, sval);
    EXPECT_EQ(same[0], 3);
    KSMsortIDi(2, nullptr, nullptr);  // nothing to sort, no crash
}

}  // namespace
