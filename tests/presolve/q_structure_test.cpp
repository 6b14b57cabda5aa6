// The structure classification of a quadratic part (each kind, and the term
// lists that must not be classified), the sign test of a product term, the
// range of a two-term form, the switch-product test and the completion of a
// term list with zero squares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "presolve/quadratic/q_structure.h"

namespace {

// One quadratic term v * x_r * x_c; equal indices make it a square. A product may name its two
// variables in either order, so {1, 0, -1} and {0, 1, -1} stand for the same term.
struct Term {
    int32_t r;
    int32_t c;
    double v;
};

// Length of the per-variable arrays occ, usage, marks and count. A variable index in the tests
// that use these arrays has to stay below it, or they are written past their end.
constexpr int32_t NV = 8;

// The terms as sorted (min, max, value) triples, to compare term lists up to
// order and the order of the two variables of a term.
std::vector<std::tuple<int32_t, int32_t, double>> canon(const std::vector<Term> &t) {
    std::vector<std::tuple<int32_t, int32_t, double>> out;
    for (const Term &e : t) out.emplace_back(std::min(e.r, e.c), std::max(e.r, e.c), e.v);
    std::sort(out.begin(), out.end());
    return out;
}

// One term list and the outcome expected of it. The last three fields are compared when rc is 0;
// rows with rc 1 hold zeros there that nothing reads.
struct ClassifyCase {
    const char *what;
    // With the flag set, the table expects the star and the square-and-product form to be refused,
    // while x^2 + 3xy + y^2 is still accepted.
    int strict;
    std::vector<Term> terms;
    int rc;
    int32_t kind;
    // Number of terms at the front that form the structure. An isolated nonconvex term stands
    // right behind them, so its position equals this count (3 and 3 in the second case); -1 there
    // means that none was set apart.
    int32_t structured;
    int32_t isolated;
};

TEST(QTermsClassify, FindsEachStructureAndRefusesTheOthers) {
    // Variables: x0..x7.
    const ClassifyCase cases[] = {
        {"x^2 - y^2: the negative square is isolated, the positive one stands behind it",
         0, {{0, 0, 1}, {1, 1, -1}}, 0, QTERMS_ISOLATED_SQUARE, 0, 0},
        {"a convex form in front of an isolated negative square",
         0, {{0, 0, 1}, {2, 2, -3}, {0, 1, 1}, {1, 1, 1}}, 0, QTERMS_ISOLATED_SQUARE, 3, 3},
        {"an isolated product and an isolated convex square",
         0, {{3, 3, 2}, {1, 0, -1}}, 0, QTERMS_ISOLATED_PRODUCT, 0, 0},
        {"two isolated nonconvex terms", 0, {{0, 0, -1}, {1, 2, 1}}, 1, 0, 0, 0},
        {"x^2 + 3xy + y^2 is indefinite", 0, {{0, 0, 1}, {1, 1, 1}, {0, 1, 3}}, 0,
         QTERMS_TWO_VAR, 3, -1},
        {"the same under the strict flag", 1, {{0, 0, 1}, {1, 1, 1}, {0, 1, 3}}, 0,
         QTERMS_TWO_VAR, 3, -1},
        {"x^2 + 2xy + y^2 is not (4 is not above 4.0000000001)", 0,
         {{0, 0, 1}, {1, 1, 1}, {0, 1, 2}}, 0, QTERMS_GENERAL, 3, -1},
        {"a square and a product on one of its variables", 0, {{0, 0, -1}, {0, 1, 2}}, 0,
         QTERMS_TWO_VAR, 2, -1},
        {"the same under the strict flag (a nonconvex feature besides the structure)", 1,
         {{0, 0, -1}, {0, 1, 2}}, 1, 0, 0, 0},
        {"a star x (y1 + 2 y2 + 3 y3), the hub written in either slot", 0,
         {{0, 1, 1}, {2, 0, 2}, {0, 3, 3}}, 0, QTERMS_STAR, 3, -1},
        {"a star under the strict flag", 1, {{0, 1, 1}, {0, 2, 2}}, 1, 0, 0, 0},
        {"a star with an isolated product beside it", 0,
         {{0, 1, 1}, {0, 2, 2}, {4, 5, 1}}, 1, 0, 0, 0},
        {"a triangle with three negative coefficients", 0,
         {{0, 1, -1}, {0, 2, -2}, {1, 2, -3}}, 0, QTERMS_TRIANGLE, 3, -1},
        {"a triangle with one negative coefficient", 0, {{0, 1, 1}, {0, 2, -2}, {1, 2, 3}}, 0,
         QTERMS_TRIANGLE, 3, -1},
        {"a triangle with two negative coefficients is not one", 0,
         {{0, 1, -1}, {0, 2, -2}, {1, 2, 3}}, 0, QTERMS_GENERAL, 3, -1},
        {"a triangle with a fourth term is not one", 0,
         {{0, 1, -1}, {0, 2, -2}, {1, 2, -3}, {4, 4, 1}}, 0, QTERMS_GENERAL, 3, -1},
        {"more than two structured terms with a negative square kept", 0,
         {{0, 0, -1}, {0, 1, 1}, {1, 2, 1}, {2, 0, 1}}, 1, 0, 0, 0},
        {"a convex general form", 0, {{0, 0, 2}, {0, 1, 1}, {1, 1, 2}, {1, 2, 1}, {2, 2, 2}},
         0, QTERMS_GENERAL, 5, -1},
        {"only isolated convex squares", 1, {{0, 0, 1}, {1, 1, 2}}, 0, QTERMS_GENERAL, 0, -1},
    };
    for (const ClassifyCase &tc : cases) {
        SCOPED_TRACE(tc.what);
        // The arrays filled below are rewritten by the call; t keeps the input as the reference
        // for the comparison afterwards.
        std::vector<Term> t = tc.terms;
        const int32_t n = int32_t(t.size());
        std::vector<int32_t> rows, cols;
        std::vector<double> vals;
        for (const Term &e : t) {
            rows.push_back(e.r);
            cols.push_back(e.c);
            vals.push_back(e.v);
        }
        // Work array indexed by variable: it goes in all zero and has to come back all zero, after
        // a refusal too.
        std::vector<int32_t> occ(NV, 0);
        std::vector<int32_t> usage(NV, 0);
        // -7 is no valid count, position or kind, so an output that was not written can be told
        // from one that was.
        int32_t ns = -7, iso = -7, kind = -7;
        const int rc = qterms_classify(tc.strict, n, rows.data(), cols.data(), vals.data(),
                                       occ.data(), usage.data(), &ns, &iso, &kind);
        EXPECT_EQ(rc, tc.rc);
        EXPECT_EQ(occ, std::vector<int32_t>(NV, 0));
        std::vector<Term> after;
        for (int32_t k = 0; k < n; ++k) after.push_back({rows[size_t(k)], cols[size_t(k)], vals[size_t(k)]});
        // The call may reorder the terms and swap the two indices of a product, but may not lose,
        // merge or rescale a term. canon hides just those two freedoms. The check stands before
        // the test of rc, so it covers refused lists as well.
        EXPECT_EQ(canon(after), canon(t));
        if (rc != 0) {
            // A refusal must leave kind untouched. The layout checks further down describe
            // accepted lists, so the case ends here.
            EXPECT_EQ(kind, -7);
            continue;
        }
        EXPECT_EQ(kind, tc.kind);
        EXPECT_EQ(ns, tc.structured);
        EXPECT_EQ(iso, tc.isolated);
        // Behind the structured terms (and the isolated one): positive
        // squares of variables that occur nowhere else.
        std::vector<int32_t> count(NV, 0);
        // Occurrences of each variable over the whole list. The test for equal indices keeps a
        // square from counting its variable twice; without it an isolated square would show 2 and
        // fail the check for 1 below.
        for (const Term &e : after) {
            count[size_t(e.r)]++;
            if (e.c != e.r) count[size_t(e.c)]++;
        }
        int32_t isolated_squares = 0;
        // The expected layout is the structured terms at 0 .. ns-1, then the isolated term if
        // there is one, then the isolated positive squares. For x0^2 - x1^2, ns and iso are both
        // 0, so the scan starts at 1 and finds x0^2 there.
        for (int32_t k = ns + (iso >= 0 ? 1 : 0); k < n; ++k) {
            const Term &e = after[size_t(k)];
            EXPECT_EQ(e.r, e.c);
            EXPECT_GT(e.v, 0);
            EXPECT_EQ(count[size_t(e.r)], 1);
            ++isolated_squares;
        }
        // An isolated nonconvex term that is a square counts as well, although the loop above
        // skipped it; an isolated product does not.
        if (iso >= 0 && after[size_t(iso)].r == after[size_t(iso)].c) ++isolated_squares;
        int32_t usage_sum = 0;
        for (int32_t u : usage) usage_sum += u;
        // The classification counts isolated squares in usage. x0^2 - x1^2 must give a sum of 2
        // (one square behind, one isolated), while 2 x3^2 - x0 x1 gives 1, because the product
        // adds nothing.
        EXPECT_EQ(usage_sum, isolated_squares);
        // A two-variable form has its product in front and a square second. With two squares the
        // one of smaller coefficient comes first, so a negative square, if present, is at position
        // 1.
        if (kind == QTERMS_TWO_VAR) {
            EXPECT_NE(after[0].r, after[0].c);
            EXPECT_EQ(after[1].r, after[1].c);
            if (ns == 3) {
                EXPECT_LE(after[1].v, after[2].v);
            }
        }
        if (kind == QTERMS_STAR) {
            // x0 is the hub of the one star that the table accepts. Its term {2, 0, 2} was given
            // with the hub in the column slot and has to come back swapped, so that the other
            // factors can be read from the columns.
            for (int32_t k = 0; k < ns; ++k) EXPECT_EQ(after[size_t(k)].r, 0);
        }
    }
}

// The terms are x2 x0, x1 x2, x2 x1 and -x0^2: more than two structured terms with a negative
// square, hence the return value 1. The order meant here is the one inside a term, smaller index
// first, not a sorting of the list.
TEST(QTermsClassify, FailureLeavesTheStructuredTermsInRowColumnOrder) {
    std::vector<int32_t> rows = {2, 1, 2, 0};
    std::vector<int32_t> cols = {0, 2, 1, 0};
    std::vector<double> vals = {1, 1, 1, -1};
    std::vector<int32_t> occ(NV, 0);
    int32_t ns, iso, kind;
    // The usage array is optional; this call passes null for it.
    ASSERT_EQ(qterms_classify(0, 4, rows.data(), cols.data(), vals.data(), occ.data(), nullptr,
                              &ns, &iso, &kind),
              1);
    for (size_t k = 0; k < 4; ++k) EXPECT_LE(rows[k], cols[k]);
}

// One product q * x_i * x_j over a box, with the bounds expected after the call. rc 0 means that
// the product can be kept at or below 0, rc 1 that the signs leave this open.
struct SignCase {
    const char *what;
    // A bound has to clear the tolerance to settle a sign: x_i >= 1e-7 with tol 1e-6 does not
    // count as positive, but x_i >= 0 with tol 0 does.
    double q, li, ui, lj, uj, tol;
    int rc;
    // With q = 1 and x_i in [2, 5], the product is at most 0 only for x_j <= 0, so x_j in [-3, 4]
    // becomes [-3, 0]. Cases settled by comparing the two ranges keep their bounds.
    double li2, ui2, lj2, uj2;  // bounds after, with fixing on
};

TEST(BilinearSignTest, KeepsTheProductNonPositiveWhereItCan) {
    const SignCase cases[] = {
        {"q > 0, x_i positive: x_j at most 0", 1, 2, 5, -3, 4, 1e-6, 0, 2, 5, -3, 0},
        {"q > 0, x_i negative: x_j at least 0", 1, -5, -2, -3, 4, 1e-6, 0, -5, -2, 0, 4},
        {"q > 0, x_j positive: x_i at most 0", 2, -1, 3, 1, 4, 1e-6, 0, -1, 0, 1, 4},
        {"q > 0, x_j negative: x_i at least 0", 2, -1, 3, -4, -1, 1e-6, 0, 0, 3, -4, -1},
        {"q > 0, x_i at 0 within the tolerance, both signs possible", 1, 1e-7, 5, -3, 4, 1e-6,
         1, 1e-7, 5, -3, 4},
        {"q > 0, x_i at 0 exactly with tolerance 0", 1, 0, 5, -3, 4, 0, 0, 0, 5, -3, 0},
        {"q > 0, signs unknown but x_i >= x_j", 1, -1e-7, 2, -3, -2e-7, 1e-6, 0, -1e-7, 2, -3,
         -2e-7},
        {"q > 0, signs unknown and no order", 1, -1, 2, -3, 4, 1e-6, 1, -1, 2, -3, 4},
        {"q < 0, x_i positive: x_j at least 0", -1, 2, 5, -3, 4, 1e-6, 0, 2, 5, 0, 4},
        {"q < 0, x_i negative: x_j at most 0", -1, -5, -2, -3, 4, 1e-6, 0, -5, -2, -3, 0},
        {"q < 0, x_j positive: x_i at least 0", -1, -3, 4, 2, 5, 1e-6, 0, 0, 4, 2, 5},
        {"q < 0, x_j negative: x_i at most 0", -1, -3, 4, -5, -2, 1e-6, 0, -3, 0, -5, -2},
        {"q < 0, signs unknown but the sum non-negative", -1, -1e-7, 2, 2e-7, 3, 1e-6, 0, -1e-7,
         2, 2e-7, 3},
        {"q < 0, the sum takes both signs", -1, -1, 2, -3, 3, 1e-6, 1, -1, 2, -3, 3},
        {"q = 0 counts as non-positive", 0, 2, 5, -3, 4, 1e-6, 0, 2, 5, 0, 4},
    };
    for (const SignCase &tc : cases) {
        SCOPED_TRACE(tc.what);
        // Both settings of the flag must give the same return code; the flag decides only whether
        // the bounds are changed.
        for (int fix = 0; fix < 2; ++fix) {
            // The pair sits at indices 1 and 2. Slot 0 holds 99 to show a write to a variable
            // outside the pair.
            double lb[3] = {99, tc.li, tc.lj};
            double ub[3] = {99, tc.ui, tc.uj};
            EXPECT_EQ(bilinear_sign_test(1, 2, tc.q, lb, ub, tc.tol, fix), tc.rc);
            EXPECT_EQ(lb[0], 99);
            EXPECT_EQ(lb[1], fix ? tc.li2 : tc.li);
            EXPECT_EQ(ub[1], fix ? tc.ui2 : tc.ui);
            EXPECT_EQ(lb[2], fix ? tc.lj2 : tc.lj);
            EXPECT_EQ(ub[2], fix ? tc.uj2 : tc.uj);
        }
    }
}

TEST(TwoTermRange, SumsTheEndsOverTheBox) {
    // The range of a * x0 + b * x1, each end summed from the bound that the sign of the
    // coefficient selects. For 2 x0 - x1 with x0 in [1, 3] and x1 in [-2, 5] the low end is 2 - 5
    // = -3 and the high end 6 + 2 = 8.
    struct Case {
        const char *what;
        double a, b, l0, u0, l1, u1, lo, hi;
    } const cases[] = {
        {"positive and negative coefficients", 2, -1, 1, 3, -2, 5, -3, 8},
        {"a coefficient of 1e-14 is ignored, even with an infinite bound", 1, 1e-14, 0, 1,
         -1e30, 1e30, 0, 1},
        {"an infinite bound opens the end it is needed for", -1, 1, -1e30, 2, 0, 1, -2, 1e30},
        {"both ends open", 1, 1, -1e30, 0, 0, 1e30, -1e30, 1e30},
        {"the empty form", 0, 1e-15, -1e30, 1e30, -1e30, 1e30, 0, 0},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        const double lb[2] = {tc.l0, tc.l1};
        const double ub[2] = {tc.u0, tc.u1};
        // The starting value 7 is not an expected result, so both ends must be written even for
        // the empty form, whose range is [0, 0]. Dropping tiny coefficients matters there: 1e-15
        // times a bound of 1e30 would give 1e15.
        double lo = 7, hi = 7;
        two_term_range(tc.a, tc.b, lb, ub, &lo, &hi);
        EXPECT_EQ(lo, tc.lo);
        EXPECT_EQ(hi, tc.hi);
    }
}

// The shape is x0 + c x1 - c x0 x1 = 0. Solved for x0 it gives x0 = -c x1 / (1 - c x1), which lies
// in [0, 1) as long as c x1 <= 0. With c = 2 and x1 = -5 this is 10/11. That is why the sign of c
// decides which bound of x1 must be 0.
TEST(QConstrSwitchProduct, RecognisesTheSwitchedProduct) {
    // Variables x0, x1 (and x2 for a mismatch); the constraint is
    // lin + quad = rhs.
    struct Case {
        const char *what;
        std::vector<int32_t> li;
        std::vector<double> lv;
        std::vector<Term> q;
        double rhs;
        double lb1, ub1;  // bounds of x1 (x0 in [0, 1])
        // 1 is the accepted shape. -1 is a list of two linear terms and one product that fails a
        // condition on coefficients, variables, bounds or right-hand side. 0 means that the term
        // counts or a square rule the shape out from the start.
        int rc;
    } const cases[] = {
        {"x0 + 2 x1 - 2 x0 x1 = 0, x1 <= 0", {0, 1}, {1, 2}, {{0, 1, -2}}, 0, -5, 0, 1},
        {"the same with rhs 1", {0, 1}, {1, 2}, {{0, 1, -2}}, 1, -5, 0, -1},
        {"the unit coefficient second is swapped to the front", {1, 0}, {2, 1}, {{0, 1, -2}},
         0, -5, 0, 1},
        {"c < 0 needs x1 >= 0", {0, 1}, {1, -3}, {{0, 1, 3}}, 0, 0, 4, 1},
        {"c < 0 with x1 able to be negative", {0, 1}, {1, -3}, {{0, 1, 3}}, 0, -1, 4, -1},
        {"c >= 0 with x1 able to be positive", {0, 1}, {1, 2}, {{0, 1, -2}}, 0, -5, 1, -1},
        {"q not the negated c", {0, 1}, {1, 2}, {{0, 1, -1}}, 0, -5, 0, -1},
        {"no unit coefficient", {0, 1}, {3, 2}, {{0, 1, -2}}, 0, -5, 0, -1},
        {"the product on other variables", {0, 1}, {1, 2}, {{0, 2, -2}}, 0, -5, 0, -1},
        {"the product stored (larger, smaller)", {0, 1}, {1, 2}, {{1, 0, -2}}, 0, -5, 0, -1},
        {"a convex square is not the shape", {0, 1}, {1, 2}, {{0, 0, 1}}, 0, -5, 0, 0},
        {"three linear terms are not the shape", {0, 1, 2}, {1, 2, 1}, {{0, 1, -2}}, 0, -5, 0,
         0},
        {"two quadratic terms are not the shape", {0, 1}, {1, 2}, {{0, 1, -2}, {2, 2, 1}}, 0,
         -5, 0, 0},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        // The linear part is copied because an accepted constraint may have its two terms swapped
        // in place.
        std::vector<int32_t> li = tc.li;
        std::vector<double> lv = tc.lv;
        std::vector<int32_t> qr, qc;
        std::vector<double> qv;
        for (const Term &e : tc.q) {
            qr.push_back(e.r);
            qc.push_back(e.c);
            qv.push_back(e.v);
        }
        const double lb[3] = {0, tc.lb1, 0};
        const double ub[3] = {1, tc.ub1, 1};
        const int rc = qconstr_is_switch_product(int32_t(li.size()), li.data(), lv.data(),
                                                 int32_t(qr.size()), qr.data(), qc.data(),
                                                 qv.data(), tc.rhs, lb, ub);
        EXPECT_EQ(rc, tc.rc);
        if (rc == 1) {
            // The term of coefficient 1 (on x0) in front.
            EXPECT_EQ(li[0], 0);
            // Index and coefficient must move together: {1, 0} with {2, 1} has to become {0, 1}
            // with {1, 2}.
            EXPECT_EQ(lv[0], 1);
        }
    }
}

TEST(QTermsZeroDiagonals, AddsOneZeroSquarePerProductOnlyVariable) {
    // x0 x1 + x0^2 + x1 x2 + x3 x1: x1, x2 and x3 occur in products only.
    std::vector<int32_t> rows = {0, 0, 1, 3, -1, -1, -1, -1, -1, -1, -1, -1};
    // The arrays hold four terms and have spare room behind them, which the call needs for its
    // additions. The fillers -1 and 9 make an untouched slot recognisable.
    std::vector<int32_t> cols = {1, 0, 2, 1, -1, -1, -1, -1, -1, -1, -1, -1};
    std::vector<double> vals = {1, 2, 3, 4, 9, 9, 9, 9, 9, 9, 9, 9};
    std::vector<int32_t> marks(NV, 0);
    int32_t count = 4;
    // The return value is the old number of terms, which is also where the added squares begin;
    // count itself is raised to 7.
    EXPECT_EQ(qterms_add_zero_diagonals(&count, rows.data(), cols.data(), vals.data(),
                                        marks.data()),
              4);
    ASSERT_EQ(count, 7);
    EXPECT_EQ(marks, std::vector<int32_t>(NV, 0));
    std::vector<int32_t> added;
    for (size_t k = 4; k < 7; ++k) {
        EXPECT_EQ(rows[k], cols[k]);
        // A coefficient of 0 leaves the value of the form as it was and just gives the variable a
        // diagonal entry. x0 gets none, since it already has a square.
        EXPECT_EQ(vals[k], 0);
        added.push_back(rows[k]);
    }
    EXPECT_EQ(added, (std::vector<int32_t>{1, 2, 3}));
    // The slot behind the last added square must not be written.
    EXPECT_EQ(rows[7], -1);

    // A list of squares only gets nothing.
    std::vector<int32_t> sr = {0, 2, -1}, sc = {0, 2, -1};
    std::vector<double> sv = {1, 1, 9};
    int32_t squares = 2;
    EXPECT_EQ(qterms_add_zero_diagonals(&squares, sr.data(), sc.data(), sv.data(), marks.data()),
              2);
    EXPECT_EQ(squares, 2);
    // With nothing to add, the count stays at 2 and the spare slot keeps its filler.
    EXPECT_EQ(sr[2], -1);
}

}  // namespace
