// vector_dot: its fixed summation order (blocks of eight combined pairwise
// in a set pattern, the remainder added from the highest index down), shown
// on vectors where another order gives other bits, and its exact answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/vector_dot.h"

namespace {

// Products chosen as a_i * 1, so that the order of the sums decides the
// result; `other` is what the order named in the case's comment gives.
struct Case {
    const char *name;
    std::vector<double> a;
    double want;
    double other;
};

std::vector<double> block_of(double first) {
    std::vector<double> b(8, 0.0);
    b[0] = first;
    return b;
}

TEST(VectorDot, FixedSummationOrder) {
    const double big = 1e16;  // its spacing is 2: big + 1 rounds to big
    std::vector<double> blocks = block_of(big);
    for (double v : {1.0, 1.0}) {
        const std::vector<double> b = block_of(v);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    const std::vector<Case> cases = {
        // (p1 + p5) + (p3 + p7) = 0, (p0 + p4) + (p2 + p6) = 4; left to
        // right the first two ones are lost against big: 1.
        {"pairs inside a block", {1.0, big, 1.0, 0.0, 1.0, -big, 1.0, 0.0}, 4.0, 1.0},
        // p0 + p4 = big + 1 = big and p2 + p6 = -big + 1 = -big: 0; left to
        // right -big is met before the ones: 2.
        {"low half of a block", {big, 0.0, -big, 0.0, 1.0, 0.0, 1.0, 0.0}, 0.0, 2.0},
        // One block (p1 + p5 = 2 joins big exactly) and then the ninth
        // product -big: 2; left to right: 0.
        {"block then the ninth", {big, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, -big}, 2.0, 0.0},
        // The remainder from the highest index down: 1 + 1 + big = big + 2;
        // from the lowest up: big.
        {"remainder high to low", {big, 1.0, 1.0}, big + 2.0, big},
        // Block sums big, 1, 1 added in block order: big; last to first:
        // big + 2.
        {"blocks in order", blocks, big, big + 2.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> ones(c.a.size(), 1.0);
        EXPECT_EQ(vector_dot(int32_t(c.a.size()), c.a.data(), ones.data()), c.want);
        EXPECT_NE(c.other, c.want);
    }
    // The left-to-right value of the first case, as the table says.
    double naive = 0.0;
    for (double v : cases[0].a) naive += v;
    EXPECT_EQ(naive, cases[0].other);
}

TEST(VectorDot, CountsAndExactSums) {
    std::vector<double> a(37), b(37);
    for (int32_t i = 0; i < 37; i++) {
        a[size_t(i)] = i + 1;
        b[size_t(i)] = 0.5 * (i % 3) - 1.0;
    }
    // Small integers and halves: every order gives the exact sum.
    for (int32_t k : {1, 7, 8, 9, 16, 37}) {
        SCOPED_TRACE(k);
        double want = 0.0;
        for (int32_t i = 0; i < k; i++) want += a[size_t(i)] * b[size_t(i)];
        EXPECT_EQ(vector_dot(k, a.data(), b.data()), want);
    }
    // A Euclidean norm: 3-4-5 twice over.
    const double v[] = {3.0, 4.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 12.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 84.0};
    EXPECT_EQ(std::sqrt(vector_dot(17, v, v)), 85.0);
    // Nothing is read for a count of 0 or less.
    EXPECT_EQ(vector_dot(0, nullptr, nullptr), 0.0);
    EXPECT_EQ(vector_dot(-5, nullptr, nullptr), 0.0);
}

}  // namespace
