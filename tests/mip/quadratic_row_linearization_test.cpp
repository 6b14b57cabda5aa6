// The linearization kernels of one quadratic row and the classification
// of small rows: exact cuts where their form is known, and no cut that
// removes a feasible point of the row.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cuts/quadratic_row_linearization.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// A row read as <= rhs, with owned arrays.
struct TestRow {
    // lin_col pairs with lin_val, and qi, qj and qv run in parallel. One quadratic entry stands
    // for qv * x[qi] * x[qj], so a square repeats its column in qi and qj and a cross term appears
    // once with its full coefficient.
    std::vector<int32_t> lin_col;
    std::vector<double> lin_val;
    std::vector<int32_t> qi, qj;
    std::vector<double> qv;
    double rhs = 0.0;

    // The result borrows the vectors' storage, so the row must outlive it and must not be resized
    // while it is in use. The term counts come from lin_col and qv, so the arrays that run
    // alongside them must be at least as long.
    QuadRowTerms view() const {
        return QuadRowTerms{static_cast<int32_t>(lin_col.size()),
                            lin_col.data(),
                            lin_val.data(),
                            static_cast<int32_t>(qv.size()),
                            qi.data(),
                            qj.data(),
                            qv.data(),
                            rhs};
    }
    // Goes through the library's own activity function, so feasibility is judged on the same view
    // the kernels read. The right-hand side is not subtracted; callers compare the result with rhs
    // themselves.
    double lhs(const std::vector<double> &x) const {
        const QuadRowTerms r = view();
        return oa_row_activity(&r, x.data());
    }
};

// The general kernel's scratch over n columns, the accumulator at the
// marker, and the cut arrays.
struct KernelArrays {
    // acc must hold OA_ACC_MARK in every slot before a kernel call. The other arrays start at zero
    // and have a little room beyond n.
    explicit KernelArrays(int32_t n)
        : acc(n, OA_ACC_MARK), touched(n + 1), point(n), cand_ind(n + 1), cand_val(n + 1),
          ind(n + 3), val(n + 3) {}
    std::vector<double> acc;
    std::vector<int32_t> touched;
    std::vector<double> point;
    std::vector<int32_t> cand_ind;
    std::vector<double> cand_val;
    std::vector<int32_t> ind;
    std::vector<double> val;

    // Hands out raw pointers into this object's vectors, so the KernelArrays must stay alive for
    // as long as the scratch is used.
    OaKernelScratch scratch() {
        return OaKernelScratch{acc.data(), touched.data(), point.data(), cand_ind.data(),
                               cand_val.data()};
    }
    // Starts as an empty cut with len 0. Two cuts taken from one object would share ind and val,
    // so a second kernel call would overwrite the terms of the first.
    OaCut cut() { return OaCut{ind.data(), val.data(), 0, 0.0, 0.0}; }
    // The comparison is exact: a slot that was used and not reset to the marker counts as dirty,
    // however close its value. The tests call this after the general kernel, because an entry left
    // behind would be taken for a live one by the next call.
    bool acc_clean() const {
        for (double v : acc)
            if (v != OA_ACC_MARK) return false;
        return true;
    }
};

// Left side of the cut at x; the point is cut off when this exceeds c.rhs. An empty cut gives 0,
// so with its initial rhs of 0 it removes nothing.
double cut_activity(const OaCut &c, const std::vector<double> &x) {
    double s = 0.0;
    for (int32_t k = 0; k < c.len; k++) s += c.val[k] * x[c.ind[k]];
    return s;
}

// Looks the column up instead of relying on the order of the terms. An absent column and a stored
// zero both give 0.0, which is why the tests of exact forms also check len.
double coef_of(const OaCut &c, int32_t j) {
    for (int32_t k = 0; k < c.len; k++)
        if (c.ind[k] == j) return c.val[k];
    return 0.0;
}

class QuadraticRowKernelTest : public QuietEnvTest {
  protected:
    // The fixture holds the public environment handle, while the general kernel takes the internal
    // Env type.
    const Env *e() const { return reinterpret_cast<const Env *>(env); }
};

TEST_F(QuadraticRowKernelTest, GeneralCutsOfBallAndConeAreTheirTangentsThroughTheBoundary) {
    // x^2 + y^2 <= 4 at (2, 2): x + y <= 2 sqrt 2, the tangent at
    // (sqrt 2, sqrt 2), which no projection deepens.
    {
        TestRow row{{}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, 4.0};
        KernelArrays a(2);
        OaKernelScratch s = a.scratch();
        OaCut cut = a.cut();
        const std::vector<double> lb = {-10, -10}, ub = {10, 10}, x = {2, 2};
        const QuadRowTerms r = row.view();
        ASSERT_EQ(oa_general_row_cut(e(), lb.data(), ub.data(), &r, x.data(), &s, 1e-4, &cut), 0);
        ASSERT_EQ(cut.len, 2);
        // The cut is not rescaled to x + y: its coefficients are the gradient 2x = 4 and 2y = 4 at
        // the point itself.
        EXPECT_NEAR(coef_of(cut, 0), 4.0, 1e-12);
        EXPECT_NEAR(coef_of(cut, 1), 4.0, 1e-12);
        // Simplifies to 4 sqrt 8, about 11.314, which is four times the 2 sqrt 2 of the tangent
        // written above.
        EXPECT_NEAR(cut.rhs, 16.0 + 2.0 * std::sqrt(8.0) * (2.0 - std::sqrt(8.0)), 1e-9);
        // The activity at (2, 2) is 4 * 2 + 4 * 2 = 16, so the violation is about 4.686 and the
        // efficacy about 1.172. The divisor 4 equals the largest coefficient; the Euclidean norm
        // would be about 5.657.
        EXPECT_NEAR(cut.efficacy, (16.0 - cut.rhs) / 4.0, 1e-12);
        EXPECT_TRUE(a.acc_clean());
    }
    // -t^2 + x^2 + y^2 <= 0, head first, at (x, y, t) = (3, 4, 1): the
    // head moves to 5 and the cut is 6x + 8y - 10t <= 0.
    {
        TestRow row{{}, {}, {2, 0, 1}, {2, 0, 1}, {-1.0, 1.0, 1.0}, 0.0};
        KernelArrays a(3);
        OaKernelScratch s = a.scratch();
        OaCut cut = a.cut();
        const std::vector<double> lb = {-10, -10, 0}, ub = {10, 10, 10}, x = {3, 4, 1};
        const QuadRowTerms r = row.view();
        ASSERT_EQ(oa_general_row_cut(e(), lb.data(), ub.data(), &r, x.data(), &s, 1e-4, &cut), 0);
        ASSERT_EQ(cut.len, 3);
        EXPECT_NEAR(coef_of(cut, 0), 6.0, 1e-12);
        EXPECT_NEAR(coef_of(cut, 1), 8.0, 1e-12);
        EXPECT_NEAR(coef_of(cut, 2), -10.0, 1e-12);
        // The tangent of a cone passes through the origin. At the moved point (3, 4, 5) the terms
        // give 18 + 32 - 50 = 0.
        EXPECT_NEAR(cut.rhs, 0.0, 1e-12);
        EXPECT_TRUE(a.acc_clean());
    }
}

TEST_F(QuadraticRowKernelTest, GeneralCutSeparatesFromTheViolationThresholdOn) {
    // lhs 4.5 against 4: r = -0.5 exactly.
    TestRow row{{}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, 4.0};
    // 1.5 and its square 2.25 are exact in binary, so the violation is 0.5 with no rounding and
    // the test can tell apart two neighbouring thresholds.
    const std::vector<double> lb = {-10, -10}, ub = {10, 10}, x = {1.5, 1.5};
    const QuadRowTerms r = row.view();
    struct Case {
        double e;
        bool cut;
    };
    // A violation equal to the threshold must still give a cut, and the next double above 0.5 must
    // not. This pins the comparison as inclusive.
    for (const Case c : {Case{0.5, true}, Case{std::nextafter(0.5, 1.0), false}}) {
        KernelArrays a(2);
        OaKernelScratch s = a.scratch();
        OaCut cut = a.cut();
        ASSERT_EQ(oa_general_row_cut(e(), lb.data(), ub.data(), &r, x.data(), &s, c.e, &cut), 0);
        // No separation may show either as an empty cut or as an efficacy that is not positive;
        // the test accepts both.
        EXPECT_EQ(cut.len > 0 && cut.efficacy > 0.0, c.cut) << c.e;
        EXPECT_TRUE(a.acc_clean());
    }
}

// Random points of a row's feasible set inside a box never violate the
// cut, which removes the separated point.
TEST_F(QuadraticRowKernelTest, GeneralCutsKeepEveryFeasiblePoint) {
    struct Case {
        const char *name;
        TestRow row;
        std::vector<double> lb, ub, x;
    };
    const std::vector<Case> cases = {
        {"ball with linear part", {{0, 2}, {1.0, -1.0}, {0, 1}, {0, 1}, {1.0, 2.0}, 3.0},
         {-3, -3, -3}, {3, 3, 3}, {2.0, 1.5, -0.5}},
        {"convex cross term", {{}, {}, {0, 0, 1}, {0, 1, 1}, {2.0, 1.0, 1.0}, 1.0},
         {-2, -2}, {2, 2}, {1.0, 1.0}},
        {"cone, head first", {{}, {}, {2, 0, 1}, {2, 0, 1}, {-1.0, 1.0, 1.0}, 0.0},
         {-4, -4, 0}, {4, 4, 6}, {2.0, -3.0, 0.5}},
        {"cone, head below zero at the point", {{}, {}, {2, 0, 1}, {2, 0, 1}, {-1.0, 1.0, 1.0}, 0.0},
         {-4, -4, 0}, {4, 4, 6}, {2.0, 1.0, -0.5}},
        {"rotated cone", {{}, {}, {0, 2}, {1, 2}, {-1.0, 1.0}, 0.0},
         {0, 0, -4}, {4, 4, 4}, {1.0, 0.5, 2.0}},
        {"rotated cone, one factor near zero", {{}, {}, {0, 2}, {1, 2}, {-1.0, 1.0}, 0.0},
         {0, 0, -4}, {4, 4, 4}, {2.0, 0.0001, 1.0}},
    };
    // The fixed seed makes the sampled points repeatable. The generator is shared by the cases, so
    // adding or reordering one changes the points drawn for those after it.
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        const int32_t n = static_cast<int32_t>(c.x.size());
        KernelArrays a(n);
        OaKernelScratch s = a.scratch();
        OaCut cut = a.cut();
        const QuadRowTerms r = c.row.view();
        ASSERT_EQ(oa_general_row_cut(e(), c.lb.data(), c.ub.data(), &r, c.x.data(), &s, 1e-4,
                                     &cut),
                  0);
        // Each starting point violates its row, so a cut is required. For the ball with linear
        // part the activity is 4 + 4.5 + 2 + 0.5 = 11 against 3.
        ASSERT_GT(cut.len, 0) << c.name;
        EXPECT_GT(cut.efficacy, 0.0) << c.name;
        // Recomputes the violation from the cut's terms, so a wrong efficacy cannot hide a cut
        // that fails to separate.
        EXPECT_GT(cut_activity(cut, c.x), cut.rhs) << c.name;
        EXPECT_TRUE(a.acc_clean()) << c.name;
        int32_t feasible = 0;
        for (int32_t t = 0; t < 20000; t++) {
            std::vector<double> p(n);
            for (int32_t j = 0; j < n; j++)
                p[j] = std::uniform_real_distribution<double>(c.lb[j], c.ub[j])(rng);
            // Points are filtered without a tolerance, so those kept satisfy the row as evaluated;
            // the slack of 1e-7 below covers rounding in the cut alone.
            if (c.row.lhs(p) > c.row.rhs) continue;
            feasible++;
            ASSERT_LE(cut_activity(cut, p), cut.rhs + 1e-7)
                << c.name << " cuts off a feasible point";
        }
        // Guards against an empty test: if almost no sample were feasible, the loop above would
        // pass without having checked the cut.
        EXPECT_GT(feasible, 100) << c.name;
    }
}

// The structured kernel on a fractional row with an integer column x_b.
// x_a + t x_b - t x_a x_b <= 0 holds at integer x_b exactly when
// x_a <= v / (1 + v), v = -t x_b.
TEST_F(QuadraticRowKernelTest, FractionalSecantStaysInsideTheIntegerColumnsRange) {
    struct Case {
        double t;
        double lb_b, ub_b;
    };
    // t = 2 over [-3, 0] is the row x_a + 2 x_b - 2 x_a x_b <= 0; t = 1 would
    // take the secant through the pole 1 + v = 0 at x_b = 1.
    for (const Case c : {Case{2.0, -3.0, 0.0}, Case{1.0, -3.0, 0.0}, Case{-2.0, 0.0, 3.0},
                         Case{2.0, -1.0, 0.0}, Case{0.5, -4.0, -2.0}}) {
        // Column 0 is x_a and column 1 is x_b, with the coefficient of x_a scaled to 1. The
        // product carries -t, so one parameter fixes the whole row.
        QrowForm f{};
        f.lin_len = 2;
        f.lin_col[0] = 0;
        f.lin_val[0] = 1.0;
        f.lin_col[1] = 1;
        f.lin_val[1] = c.t;
        f.quad_len = 1;
        f.quad_i[0] = 0;
        f.quad_j[0] = 1;
        f.quad_val[0] = -c.t;
        f.rhs = 0.0;
        const std::vector<double> lb = {0.0, c.lb_b}, ub = {10.0, c.ub_b};
        const char types[2] = {'C', 'I'};
        // Points across the column's range and just outside it.
        for (double xb = c.lb_b - 0.25; xb <= c.ub_b + 0.25; xb += 0.125) {
            for (double xa : {0.0, 0.5, 0.9, 3.0}) {
                int32_t ind[3];
                double val[3];
                OaCut cut{ind, val, 0, 0.0, 0.0};
                const std::vector<double> x = {xa, xb};
                oa_structured_row_cut(lb.data(), ub.data(), types, nullptr, &f, x.data(),
                                      QROW_FRACTIONAL, 0, &cut);
                // A secant through the pole would divide by zero and give an infinite or NaN
                // coefficient. Checking finiteness first matters because an infinite rhs would let
                // the comparison below pass.
                for (int32_t k = 0; k < cut.len; k++) ASSERT_TRUE(std::isfinite(val[k]));
                ASSERT_TRUE(std::isfinite(cut.rhs));
                for (double b = c.lb_b; b <= c.ub_b; b += 1.0) {
                    const double v = -c.t * b;
                    // For fixed b the feasible x_a run from 0 to v / (1 + v), and the cut is
                    // linear in x_a, so testing the two ends covers the whole segment. An empty
                    // cut passes here, so separation itself is checked after the loops.
                    for (double a : {0.0, v / (1.0 + v)}) {
                        EXPECT_LE(cut_activity(cut, {a, b}), cut.rhs + 1e-9)
                            << "t " << c.t << " at (" << xa << ", " << xb << ") cuts off (" << a
                            << ", " << b << ")";
                    }
                }
            }
        }
    }
    // The point: (6/7, -3) is feasible for t = 2 and stays so.
    QrowForm f{};
    f.lin_len = 2;
    f.lin_col[0] = 0;
    f.lin_val[0] = 1.0;
    f.lin_col[1] = 1;
    f.lin_val[1] = 2.0;
    f.quad_len = 1;
    f.quad_i[0] = 0;
    f.quad_j[0] = 1;
    f.quad_val[0] = -2.0;
    const double lb[2] = {0.0, -3.0}, ub[2] = {10.0, 0.0};
    const char types[2] = {'C', 'I'};
    int32_t ind[3];
    double val[3];
    OaCut cut{ind, val, 0, 0.0, 0.0};
    // At x_b = 0 the row asks for x_a <= 0. The neighbour x_b = 1 is out of range and past the
    // pole: there v = -2 and v / (1 + v) = 2, so a secant through 0 and 1 would read x_a <= 2 x_b
    // and remove (6/7, -3).
    const double x[2] = {1.0, 0.0};  // violates the row at x_b = 0
    oa_structured_row_cut(lb, ub, types, nullptr, &f, x, QROW_FRACTIONAL, 0, &cut);
    ASSERT_GT(cut.len, 0);
    EXPECT_GT(cut.efficacy, 0.0);
    EXPECT_LE(cut_activity(cut, {6.0 / 7.0, -3.0}), cut.rhs + 1e-12);
}

TEST_F(QuadraticRowKernelTest, StructuredCutsOfKnownForms) {
    const double a = 3.0;
    struct Expect {
        int32_t col;
        double coef;
    };
    struct Case {
        const char *name;
        int32_t code;
        QrowForm form;
        std::vector<char> types;
        std::vector<double> lb, x;
        std::vector<Expect> coefs;
        double rhs;
    };
    // Builds -x_0 x_1 <= b; with b = -4 this is x_0 x_1 >= 4.
    auto product_int = [](double b) {
        QrowForm f{};
        f.quad_len = 1;
        f.quad_i[0] = 0;
        f.quad_j[0] = 1;
        f.quad_val[0] = -1.0;
        f.rhs = b;
        return f;
    };
    // The row a x_0^2 <= x_1. Whether x_0 counts as integer comes from the types passed with the
    // case, so the same form serves both the secant and the tangent.
    QrowForm square{};
    square.lin_len = 1;
    square.lin_col[0] = 1;
    square.lin_val[0] = -1.0;
    square.quad_len = 1;
    square.quad_i[0] = square.quad_j[0] = 0;
    square.quad_val[0] = a;
    // The row a x_2^2 <= x_0 x_1 with x_2 binary.
    QrowForm product_bin{};
    product_bin.quad_len = 2;
    product_bin.quad_i[0] = 0;
    product_bin.quad_j[0] = 1;
    product_bin.quad_val[0] = -1.0;
    product_bin.quad_i[1] = product_bin.quad_j[1] = 2;
    product_bin.quad_val[1] = a;
    // The product secant joins x_1 = 4/2 at x_0 = 2 to 4/3 at x_0 = 3. The integer square joins 12
    // at 2 to 27 at 3, so its rhs is 18, against 18.75 for the tangent at 2.5. The binary case
    // touches x_0 x_1 = 3 at (0.5, 6): 6 x_0 + 0.5 x_1 >= 3 + 3 x_2, which at x_2 = 0 holds
    // because x_0 >= 0.5.
    const std::vector<Case> cases = {
        {"product with x_k below 1", QROW_PRODUCT_INT, product_int(-4.0), {'I', 'C'},
         {0, 0}, {0.4, 3.0}, {{0, -1.0}}, -1.0},
        {"product secant", QROW_PRODUCT_INT, product_int(-4.0), {'I', 'C'}, {0, 0},
         {2.5, 1.0}, {{1, -1.0}, {0, -4.0 * (1.0 / 2 - 1.0 / 3)}}, -4.0 * (1.0 / 2 + 1.0 / 3)},
        {"integer square at 2.5", QROW_SQUARE_INT, square, {'I', 'C'}, {0, 0}, {2.5, 1.0},
         {{1, -1.0}, {0, 5.0 * a}}, 6.0 * a},
        {"continuous square tangent", QROW_SQUARE_INT, square, {'C', 'C'}, {0, 0},
         {2.5, 1.0}, {{1, -1.0}, {0, 5.0 * a}}, 6.25 * a},
        {"product over binary, one factor near 0", QROW_PRODUCT_BIN, product_bin,
         {'C', 'C', 'B'}, {0.5, 0.0, 0}, {0.5, 0.0005, 1.0},
         {{0, -a / 0.5}, {1, -0.5}, {2, a}}, -a},
    };
    for (const Case &c : cases) {
        int32_t ind[3];
        double val[3];
        OaCut cut{ind, val, 0, 0.0, 0.0};
        std::vector<double> ub(c.lb.size(), 100.0);
        oa_structured_row_cut(c.lb.data(), ub.data(), c.types.data(), nullptr, &c.form,
                              c.x.data(), c.code, 0, &cut);
        // Together with the lookups below, the exact length rules out extra terms in columns the
        // case does not list.
        ASSERT_EQ(cut.len, static_cast<int32_t>(c.coefs.size())) << c.name;
        for (const Expect &x : c.coefs) EXPECT_NEAR(coef_of(cut, x.col), x.coef, 1e-12) << c.name;
        EXPECT_NEAR(cut.rhs, c.rhs, 1e-12) << c.name;
    }
}

// Integer points of the forms that use integrality or an indicator: none
// is cut off, wherever the cut was taken.
TEST_F(QuadraticRowKernelTest, StructuredCutsKeepIntegerFeasiblePoints) {
    const double a = 1.5;
    QrowForm square{};
    square.lin_len = 1;
    square.lin_col[0] = 1;
    square.lin_val[0] = -1.0;
    square.quad_len = 1;
    square.quad_i[0] = square.quad_j[0] = 0;
    square.quad_val[0] = a;
    QrowForm product{};
    product.quad_len = 1;
    product.quad_i[0] = 0;
    product.quad_j[0] = 1;
    product.quad_val[0] = -1.0;
    product.rhs = -3.0;
    // The upper bound 60 leaves room for the largest value the square needs, 1.5 * 36 = 54 at s =
    // 6.
    const double lb[3] = {0, 0, 0}, ub[3] = {6, 60, 1};
    const char types[3] = {'I', 'C', 'B'};
    // Column 0 has column 2 as its indicator, and -1 means a column has none. The array is passed
    // for all three codes.
    const int32_t indicator[3] = {2, -1, -1};
    for (int32_t code : {int32_t(QROW_SQUARE_INT), int32_t(QROW_SQUARE_IND), int32_t(QROW_PRODUCT_INT)}) {
        const QrowForm &f = code == QROW_PRODUCT_INT ? product : square;
        // Steps of 0.3 are not exact in binary, so points near 3 and 6 can fall a rounding error
        // away from the integer, which also exercises the choice of neighbours there.
        for (double x0 = 0.0; x0 <= 6.0; x0 += 0.3) {
            // The cut must stay valid under both settings of the scaling flag.
            for (int scaled = 0; scaled < 2; scaled++) {
                int32_t ind[3];
                double val[3];
                OaCut cut{ind, val, 0, 0.0, 0.0};
                const double x[3] = {x0, 2.0, 0.5};
                oa_structured_row_cut(lb, ub, types, indicator, &f, x, code, scaled, &cut);
                for (int32_t s = 0; s <= 6; s++) {
                    for (int32_t z = 0; z <= 1; z++) {
                        // With the indicator at 0 its column must be 0, so s > 0 with z = 0 is not
                        // feasible and the cut may remove it.
                        if (code == QROW_SQUARE_IND && z == 0 && s != 0) continue;
                        // The smallest y (square) or x_q (product) that fits.
                        const double y = code == QROW_PRODUCT_INT
                                             ? (s == 0 ? -1.0 : 3.0 / s)
                                             : a * s * s;
                        if (y < 0.0) continue;
                        const std::vector<double> p = {double(s), y, double(z)};
                        EXPECT_LE(cut_activity(cut, p), cut.rhs + 1e-9)
                            << "code " << code << " at " << x0 << " cuts off s = " << s;
                    }
                }
            }
        }
    }
}

TEST_F(QuadraticRowKernelTest, ClassifyRecognisesTheFormsAndNormalizesThem) {
    // Columns: 0 x_a in [0, 10], 1 x_b integer in [-3, 0], 2 p integer >= 0,
    // 3 q >= 0, 4 y >= 0, 5 s integer >= 0, 6 z binary, 7 w >= 1.
    double lb[8] = {0, -3, 0, 0, 0, 0, 0, 1};
    double ub[8] = {10, 0, 5, 5, 50, 5, 1, 5};
    char types[8] = {'C', 'I', 'I', 'C', 'C', 'I', 'B', 'C'};
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "q", 8, nullptr, lb, ub, types, nullptr), 0);
    struct Row {
        std::vector<int> li;
        std::vector<double> lv;
        std::vector<int> qi, qj;
        std::vector<double> qv;
        char sense;
        double rhs;
        int32_t code;
    };
    // Rows are written unscaled, and one of them as >=, so that the classifier has to do the
    // normalizing. Their order matters, since the checks below address them by index.
    const std::vector<Row> rows = {
        // 3 x_a + 6 x_b - 6 x_a x_b <= 0, scaled to t = 2.
        {{0, 1}, {3.0, 6.0}, {0}, {1}, {-6.0}, '<', 0.0, QROW_FRACTIONAL},
        // The same row written as >=.
        {{0, 1}, {-3.0, -6.0}, {0}, {1}, {6.0}, '>', 0.0, QROW_FRACTIONAL},
        // 2 p q >= 6 written as -2 p q <= -6.
        {{}, {}, {2}, {3}, {-2.0}, '<', -6.0, QROW_PRODUCT_INT},
        // 4 s^2 <= 2 y.
        {{4}, {-2.0}, {5}, {5}, {4.0}, '<', 0.0, QROW_SQUARE_INT},
        // 2 w q >= 4 z^2.
        {{}, {}, {7, 6}, {3, 6}, {-2.0, 4.0}, '<', 0.0, QROW_PRODUCT_BIN},
        // Three linear terms: general.
        {{0, 1, 3}, {1.0, 1.0, 1.0}, {0}, {0}, {1.0}, '<', 4.0, QROW_GENERAL},
        // A continuous square column: general without an indicator.
        {{4}, {-1.0}, {3}, {3}, {1.0}, '<', 0.0, QROW_GENERAL},
    };
    for (const Row &r : rows)
        ASSERT_EQ(KSMaddqconstr(model, int(r.li.size()), const_cast<int *>(r.li.data()),
                                const_cast<double *>(r.lv.data()), int(r.qv.size()),
                                const_cast<int *>(r.qi.data()), const_cast<int *>(r.qj.data()),
                                const_cast<double *>(r.qv.data()), r.sense, r.rhs, nullptr),
                  0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // Taken after the update, so that the added rows are in the data the classifier reads. The
    // pointer belongs to the model and must not be used once the model is freed.
    const ModelData *d = model->data;
    // Starting at -1 keeps a row the classifier skipped from showing a plausible code by accident.
    std::vector<int32_t> codes(rows.size(), -1);
    std::vector<QrowForm> forms(rows.size());
    QrowCounts counts{};
    qrow_classify(d, lb, ub, nullptr, codes.data(), forms.data(), &counts, nullptr);
    for (size_t k = 0; k < rows.size(); k++) EXPECT_EQ(codes[k], rows[k].code) << "row " << k;
    // Both spellings must end in the same form. Row 0 is divided by 3, giving 1, 2 and -2; row 1
    // is first negated to turn >= into <=, then divided the same way.
    for (int32_t k : {0, 1}) {
        EXPECT_EQ(forms[k].lin_col[0], 0);
        EXPECT_DOUBLE_EQ(forms[k].lin_val[0], 1.0);
        EXPECT_DOUBLE_EQ(forms[k].lin_val[1], 2.0);
        EXPECT_DOUBLE_EQ(forms[k].quad_val[0], -2.0);
    }
    // Dividing by 2 turns -2 p q <= -6 into -p q <= -3; the rhs has to be scaled along with the
    // product.
    EXPECT_DOUBLE_EQ(forms[2].quad_val[0], -1.0);
    EXPECT_DOUBLE_EQ(forms[2].rhs, -3.0);
    // 4 s^2 - 2 y <= 0 becomes 2 s^2 - y <= 0, so the coefficient of y is -1, as in the square
    // forms given to the structured kernel.
    EXPECT_DOUBLE_EQ(forms[3].lin_val[0], -1.0);
    EXPECT_DOUBLE_EQ(forms[3].quad_val[0], 2.0);
    // The square of the binary column sits in the second quadratic slot, after the product, with 4
    // / 2 = 2 as its coefficient.
    EXPECT_EQ(forms[4].quad_i[1], 6);
    EXPECT_DOUBLE_EQ(forms[4].quad_val[1], 2.0);
    EXPECT_EQ(counts.by_code[QROW_FRACTIONAL], 2);
    EXPECT_EQ(counts.by_code[QROW_GENERAL], 2);
    // With indicator columns the fractional rows and the continuous square
    // take their indicator codes.
    std::vector<int32_t> indicator(8, -1);
    // Column 6, the binary z, becomes the indicator of x_a and of q. Row 6, the continuous square
    // of q, was general before and now has a special form.
    indicator[0] = 6;
    indicator[3] = 6;
    qrow_classify(d, lb, ub, indicator.data(), codes.data(), forms.data(), &counts, nullptr);
    EXPECT_EQ(codes[0], QROW_FRACTIONAL_IND);
    EXPECT_EQ(codes[1], QROW_FRACTIONAL_IND);
    EXPECT_EQ(codes[6], QROW_SQUARE_IND);
    KSMfreemodel(model);
}

}  // namespace
