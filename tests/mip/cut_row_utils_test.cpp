// The row utilities separators share: the violation test that does not
// credit a violation to columns outside their bounds, and the removal of
// tiny coefficients with their bound moved into the right-hand side.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mip/cutpool/cut_row_utils.h"

namespace {

struct ViolationCase {
    const char *name;
    std::vector<int32_t> ind;
    std::vector<double> val;
    char sense;
    double rhs;
    std::vector<double> point;
    double b, c;
    int expected;
};

TEST(RowViolationTest, OutOfBoundColumnsMustNotExplainTheViolation) {
    // Two columns with bounds [0, 1]; a third in [-1, 2] for the negative side.
    const std::vector<double> lb = {0.0, 0.0, -1.0};
    const std::vector<double> ub = {1.0, 1.0, 2.0};
    const ViolationCase cases[] = {
        // v = 0.5 and no column out of bounds: accepted whatever b and c.
        {"in bounds, b 0 c 0", {0, 1}, {1, 1}, '<', 1.0, {1.0, 0.5, 0}, 0.0, 0.0, 1},
        {"in bounds, b 1 c 1", {0, 1}, {1, 1}, '<', 1.0, {1.0, 0.5, 0}, 1.0, 1.0, 1},
        {"in bounds, b 1000 c 1000", {0, 1}, {1, 1}, '<', 1.0, {1.0, 0.5, 0}, 1e3, 1e3, 1},
        // x0 = 1.6 above its bound 1: e = 1, d = 1; v = 1.1 >= b e = 1.
        {"out of bounds, v 1.1", {0, 1}, {1, 1}, '<', 1.0, {1.6, 0.5, 0}, 1.0, 0.0, 1},
        // v = 0.9 < b e = 1.
        {"out of bounds, v 0.9", {0, 1}, {1, 1}, '<', 1.0, {1.4, 0.5, 0}, 1.0, 0.0, 0},
        // The count weighs in through c: c e d = 2 * 1 * 1 > 1.1.
        {"out of bounds, c 2", {0, 1}, {1, 1}, '<', 1.0, {1.6, 0.5, 0}, 0.0, 2.0, 0},
        // An equality row below its right-hand side by 0.3 has v = 0.3.
        {"equality below", {0, 1}, {1, 1}, '=', 1.0, {0.4, 0.3, 0}, 0.0, 0.0, 1},
        {"equality below, b weighs nothing in bounds", {0, 1}, {1, 1}, '=', 1.0, {0.4, 0.3, 0}, 5.0,
         5.0, 1},
        // Activity equal to the right-hand side: v = 0, accepted.
        {"tight", {0, 1}, {1, 1}, '<', 1.0, {0.5, 0.5, 0}, 1.0, 1.0, 1},
        // A satisfied '<' row: v < 0 rejected.
        {"satisfied", {0, 1}, {1, 1}, '<', 1.0, {0.5, 0.2, 0}, 0.0, 0.0, 0},
        // Any sense other than '=' reads as <=.
        {"sense >", {0, 1}, {1, 1}, '>', 1.0, {0.5, 0.2, 0}, 0.0, 0.0, 0},
        // A negative coefficient counts out of bounds below the lower bound:
        // -x2 <= 0.5 at x2 = -1.5 (bound -1): v = 1, e = 1.
        {"negative below lower", {2}, {-1.0}, '<', 0.5, {0, 0, -1.5}, 2.0, 0.0, 0},
        {"negative below lower, enough", {2}, {-1.0}, '<', 0.5, {0, 0, -1.5}, 1.0, 0.0, 1},
        // ... but not above its upper bound: x2 = 2.5 above 2 with a
        // negative coefficient is no out-of-bound entry (v = 0.5 counts).
        {"negative above upper", {2}, {-1.0}, '<', -3.0, {0, 0, 2.5}, 100.0, 100.0, 1},
        // Just within the 1e-6 margin: not out of bounds.
        {"within margin", {0}, {2.0}, '<', 1.0, {1.0 + 5e-7, 0, 0}, 100.0, 100.0, 1},
    };
    for (const ViolationCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(row_violation_test(int32_t(c.ind.size()), c.ind.data(), c.val.data(), c.sense,
                                     c.rhs, ub.data(), lb.data(), c.point.data(), c.b, c.c),
                  c.expected);
    }
}

struct DropCase {
    const char *name;
    std::vector<int32_t> ind;
    std::vector<double> val;
    double rhs;
    double threshold;
    std::vector<int32_t> kept_ind;
    std::vector<double> kept_val;
    double kept_rhs;
};

TEST(DropTinyCoefficientsTest, TinyEntriesLeaveWithTheBoundThatKeepsTheRowValid) {
    // Columns x (0), y (1), w (2): y's lower bound 3, upper 7; w unbounded
    // below and bounded above; x's bounds [0, 5].
    const std::vector<double> lb = {0.0, 3.0, -1e30, 0.0};
    const std::vector<double> ub = {5.0, 7.0, 4.0, 1e30};
    const DropCase cases[] = {
        {"positive tiny: first array", {0, 1}, {2.0, 1e-12}, 4.0, 1e-10, {0}, {2.0}, 4.0 - 3e-12},
        {"negative tiny: second array", {0, 1}, {2.0, -1e-12}, 4.0, 1e-10, {0}, {2.0},
         4.0 + 7e-12},
        {"infinite first bound empties", {0, 2}, {2.0, 1e-12}, 4.0, 1e-10, {}, {}, 0.0},
        {"infinite bound empties after kept entries", {0, 1, 2}, {2.0, 3.0, 1e-12}, 4.0, 1e-10,
         {}, {}, 0.0},
        {"infinite second bound empties", {0, 3}, {2.0, -1e-12}, 4.0, 1e-10, {}, {}, 0.0},
        {"finite side of a half-infinite column", {0, 2}, {2.0, -1e-12}, 4.0, 1e-10, {0}, {2.0},
         4.0 + 4e-12},
        {"equal to the threshold stays", {0, 1}, {2.0, 1e-10}, 4.0, 1e-10, {0, 1}, {2.0, 1e-10},
         4.0},
        {"order kept", {1, 0, 2}, {3.0, 1e-11, -5.0}, 4.0, 1e-10, {1, 2}, {3.0, -5.0}, 4.0},
        {"a larger threshold", {0, 1}, {2.0, 1e-6}, 4.0, 1e-5, {0}, {2.0}, 4.0 - 3e-6},
        {"a zero coefficient over an infinite bound empties", {0, 3}, {2.0, 0.0}, 4.0, 1e-10, {},
         {}, 0.0},
    };
    for (const DropCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> ind = c.ind;
        std::vector<double> val = c.val;
        int32_t len = int32_t(ind.size());
        double rhs = c.rhs;
        drop_tiny_coefficients(lb.data(), ub.data(), &len, &rhs, ind.data(), val.data(),
                               c.threshold);
        ASSERT_EQ(len, int32_t(c.kept_ind.size()));
        for (int32_t k = 0; k < len; k++) {
            EXPECT_EQ(ind[k], c.kept_ind[k]);
            EXPECT_EQ(val[k], c.kept_val[k]);
        }
        EXPECT_NEAR(rhs, c.kept_rhs, 1e-15);
    }
}

}  // namespace
