// Indicator, PWL and approximated function constraints seen through the
// presolved model (Presolve 0, so that the construction stands as made):
// the slacks, weights, rows and SOS sets they become, never a big-M row,
// and the breakpoints of the approximations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Everything of a (presolved) model the tests look at.
struct Snapshot {
    int n = 0, m = 0;
    std::vector<double> lb, ub;
    std::vector<char> vtype;
    std::vector<std::vector<std::pair<int, double>>> rows;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<int> sos_type;
    std::vector<std::vector<int>> sos;

    // The coefficient of column j in row i (0 when absent).
    double coef(int i, int j) const {
        for (const auto &e : rows[i])
            if (e.first == j) return e.second;
        return 0.0;
    }
    // The rows in which column j has a non-zero coefficient.
    std::vector<int> rows_of(int j) const {
        std::vector<int> out;
        for (int i = 0; i < m; i++)
            if (coef(i, j) != 0.0) out.push_back(i);
        return out;
    }
};

Snapshot snapshot(KSMmodel *model) {
    Snapshot s;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &s.n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &s.m), 0);
    s.lb.resize(s.n + 1);
    s.ub.resize(s.n + 1);
    s.vtype.resize(s.n + 1);
    if (s.n > 0) {
        EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, s.n, s.lb.data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "UB", 0, s.n, s.ub.data()), 0);
        EXPECT_EQ(KSMgetcharattrarray(model, "VType", 0, s.n, s.vtype.data()), 0);
    }
    s.rows.resize(s.m);
    s.sense.resize(s.m + 1);
    s.rhs.resize(s.m + 1);
    if (s.m > 0) {
        int nz = 0;
        EXPECT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, 0, s.m), 0);
        std::vector<int> beg(s.m + 1), ind(nz + 1);
        std::vector<double> val(nz + 1);
        EXPECT_EQ(KSMgetconstrs(model, &nz, beg.data(), ind.data(), val.data(), 0, s.m), 0);
        beg[s.m] = nz;
        for (int i = 0; i < s.m; i++)
            for (int k = beg[i]; k < beg[i + 1]; k++) s.rows[i].push_back({ind[k], val[k]});
        EXPECT_EQ(KSMgetcharattrarray(model, "Sense", 0, s.m, s.sense.data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "RHS", 0, s.m, s.rhs.data()), 0);
    }
    int num_sos = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumSOS", &num_sos), 0);
    if (num_sos > 0) {
        int members = 0;
        EXPECT_EQ(KSMgetsos(model, &members, nullptr, nullptr, nullptr, nullptr, 0, num_sos), 0);
        std::vector<int> type(num_sos), beg(num_sos + 1), ind(members + 1);
        std::vector<double> weight(members + 1);
        EXPECT_EQ(KSMgetsos(model, &members, type.data(), beg.data(), ind.data(), weight.data(),
                            0, num_sos),
                  0);
        beg[num_sos] = members;
        for (int k = 0; k < num_sos; k++) {
            s.sos_type.push_back(type[k]);
            s.sos.emplace_back(ind.begin() + beg[k], ind.begin() + beg[k + 1]);
            std::sort(s.sos.back().begin(), s.sos.back().end());
        }
    }
    return s;
}

class GenconstrPwlTest : public QuietEnvTest {
public:
    void TearDown() override {
        KSMfreemodel(presolved);
        QuietEnvTest::TearDown();
    }

    void make(int n, const std::vector<double> &lb, const std::vector<double> &ub,
              const std::vector<double> &obj, const char *vtype = nullptr) {
        ASSERT_EQ(KSMnewmodel(env, &model, "gc", n, const_cast<double *>(obj.data()),
                              const_cast<double *>(lb.data()), const_cast<double *>(ub.data()),
                              const_cast<char *>(vtype), nullptr),
                  0);
    }
    KSMenv *menv() { return KSMgetenv(model); }

    // The presolved model without presolve's later passes.
    Snapshot presolve_plain() {
        EXPECT_EQ(KSMsetintparam(menv(), "Presolve", 0), 0);
        KSMfreemodel(presolved);
        presolved = nullptr;
        EXPECT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        if (presolved == nullptr) return Snapshot{};
        int gcs = -1;
        EXPECT_EQ(KSMgetintattr(presolved, "NumGenConstrs", &gcs), 0);
        EXPECT_EQ(gcs, 0);
        return snapshot(presolved);
    }

    KSMmodel *presolved = nullptr;
};

// The breakpoints of a PWL function of column x (new weights, row
// x - sum x_k l_k = 0 and y - sum y_k l_k = 0), in the weights' order.
struct Breakpoints {
    std::vector<double> x, y;
    std::vector<int> weights;
};

Breakpoints breakpoints_of(const Snapshot &s, int x, int y, int first_new) {
    Breakpoints b;
    int xrow = -1, yrow = -1;
    for (int i = 0; i < s.m; i++) {
        if (s.sense[i] != '=' || s.rhs[i] != 0.0) continue;
        bool weights_only = true;
        for (const auto &e : s.rows[i])
            if (e.first < first_new && e.first != x && e.first != y) weights_only = false;
        if (!weights_only) continue;
        if (s.coef(i, x) == 1.0 && xrow < 0) xrow = i;
        else if (s.coef(i, y) == 1.0 && yrow < 0) yrow = i;
    }
    EXPECT_GE(xrow, 0);
    EXPECT_GE(yrow, 0);
    if (xrow < 0 || yrow < 0) return b;
    for (int j = first_new; j < s.n; j++) {
        // The weights are the new columns of the sum row; the other new
        // columns (a period's integer, say) stay out.
        bool in_sum = false;
        for (int i = 0; i < s.m; i++)
            if (s.sense[i] == '=' && s.rhs[i] == 1.0 && s.coef(i, j) == 1.0) in_sum = true;
        if (!in_sum) continue;
        b.weights.push_back(j);
        b.x.push_back(-s.coef(xrow, j));
        b.y.push_back(-s.coef(yrow, j));
    }
    return b;
}

TEST_F(GenconstrPwlTest, IndicatorOnZeroIsSlackComplementAndSos1) {
    // z, x, w: z = 0 -> 2x + 3w >= 6, x and w continuous in [0, 10].
    make(3, {0, 0, 0}, {1, 10, 10}, {1, 1, 1}, "BCC");
    int ind[2] = {1, 2};
    double val[2] = {2, 3};
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind", 0, 0, 2, ind, val, '>', 6), 0);
    const Snapshot s = presolve_plain();
    ASSERT_EQ(s.n, 5);
    // The slack s = 3 and the complement z' = 4.
    EXPECT_EQ(s.vtype[3], 'C');
    EXPECT_EQ(s.lb[3], 0.0);
    EXPECT_EQ(s.ub[3], 6.0);
    EXPECT_EQ(s.vtype[4], 'B');
    ASSERT_EQ(s.m, 2);
    EXPECT_EQ(s.sense[0], '<');
    EXPECT_EQ(s.rhs[0], -6.0);
    EXPECT_EQ(s.coef(0, 1), -2.0);
    EXPECT_EQ(s.coef(0, 2), -3.0);
    EXPECT_EQ(s.coef(0, 3), -1.0);
    EXPECT_EQ(s.coef(0, 0), 0.0);  // no big-M term of z
    EXPECT_EQ(s.sense[1], '=');
    EXPECT_EQ(s.rhs[1], 1.0);
    EXPECT_EQ(s.rows[1].size(), 2u);
    EXPECT_EQ(s.coef(1, 0), 1.0);
    EXPECT_EQ(s.coef(1, 4), 1.0);
    ASSERT_EQ(s.sos.size(), 1u);
    EXPECT_EQ(s.sos_type[0], 1);
    EXPECT_EQ(s.sos[0], (std::vector<int>{3, 4}));
}

TEST_F(GenconstrPwlTest, IndicatorOnANonNegativeColumnIsOneSos1) {
    // z = 1 -> x <= 0 with x >= 0: x is its own slack.
    make(2, {0, 0}, {1, 5}, {-1, -1}, "BC");
    int ind[1] = {1};
    double val[1] = {1};
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind", 0, 1, 1, ind, val, '<', 0), 0);
    const Snapshot s = presolve_plain();
    EXPECT_EQ(s.n, 2);
    EXPECT_EQ(s.m, 0);
    ASSERT_EQ(s.sos.size(), 1u);
    EXPECT_EQ(s.sos_type[0], 1);
    EXPECT_EQ(s.sos[0], (std::vector<int>{0, 1}));
}

TEST_F(GenconstrPwlTest, IndicatorEqualityOnIntegersHasAnIntegralSlackOfBothSigns) {
    // z = 1 -> 2 x1 + 2 x2 = 4, x1, x2 integer in [0, 3].
    make(3, {0, 0, 0}, {1, 3, 3}, {0, 1, 1}, "BII");
    int ind[2] = {2, 1};
    double val[2] = {2, 2};
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind", 0, 1, 2, ind, val, '=', 4), 0);
    const Snapshot s = presolve_plain();
    ASSERT_EQ(s.n, 4);
    EXPECT_EQ(s.vtype[3], 'I');
    // 2 x1 + 2 x2 - s = 4 with 2 x1 + 2 x2 in [0, 12].
    EXPECT_EQ(s.lb[3], -4.0);
    EXPECT_EQ(s.ub[3], 8.0);
    ASSERT_EQ(s.m, 1);
    EXPECT_EQ(s.sense[0], '=');
    EXPECT_EQ(s.rhs[0], 4.0);
    EXPECT_EQ(s.coef(0, 1), 2.0);
    EXPECT_EQ(s.coef(0, 2), 2.0);
    EXPECT_EQ(s.coef(0, 3), -1.0);
    ASSERT_EQ(s.sos.size(), 1u);
    EXPECT_EQ(s.sos[0], (std::vector<int>{0, 3}));
}

// x, y: y = f(x) through (0,0), (1,1), (1,2), (2,2), jumping at 1.
const std::vector<double> JUMP_X = {0, 1, 1, 2}, JUMP_Y = {0, 1, 2, 2};

TEST_F(GenconstrPwlTest, PwlWithAJumpHasAnSos1AtTheJump) {
    make(2, {0, -10}, {2, 10}, {0, 1});
    ASSERT_EQ(KSMaddgenconstrPWL(model, "pwl", 0, 1, 4, JUMP_X.data(), JUMP_Y.data()), 0);
    const Snapshot s = presolve_plain();
    const Breakpoints b = breakpoints_of(s, 0, 1, 2);
    EXPECT_EQ(b.x, JUMP_X);
    EXPECT_EQ(b.y, JUMP_Y);
    ASSERT_EQ(b.weights.size(), 4u);
    ASSERT_EQ(s.sos.size(), 2u);
    EXPECT_EQ(s.sos_type[0], 2);
    EXPECT_EQ(s.sos[0], b.weights);
    EXPECT_EQ(s.sos_type[1], 1);
    EXPECT_EQ(s.sos[1], (std::vector<int>{b.weights[1], b.weights[2]}));
}

TEST_F(GenconstrPwlTest, PwlDomainCutsTheBreakpoints) {
    struct Case {
        double lb, ub;
        std::vector<double> x, y;  // the breakpoints written; none: one row
        double slope, constant;    // the row y - slope x = constant
    };
    // Through (0,0), (1,2), (2,0), (3,3).
    const std::vector<double> px = {0, 1, 2, 3}, py = {0, 2, 0, 3};
    const Case cases[] = {
        {0.2, 0.8, {}, {}, 2, 0},
        {1, 2, {}, {}, -2, 4},
        {0.5, 2.5, {0.5, 1, 2, 2.5}, {1, 2, 0, 1.5}, 0, 0},
        {1, 3, {1, 2, 3}, {2, 0, 3}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lb << " " << c.ub);
        KSMfreemodel(model);
        make(2, {c.lb, -1e30}, {c.ub, 1e30}, {0, 1});
        ASSERT_EQ(KSMaddgenconstrPWL(model, "pwl", 0, 1, 4, px.data(), py.data()), 0);
        const Snapshot s = presolve_plain();
        if (c.x.empty()) {
            EXPECT_EQ(s.n, 2);
            EXPECT_TRUE(s.sos.empty());
            ASSERT_EQ(s.m, 1);
            EXPECT_EQ(s.coef(0, 1), 1.0);
            EXPECT_EQ(s.coef(0, 0), -c.slope);
            EXPECT_EQ(s.rhs[0], c.constant);
            continue;
        }
        const Breakpoints b = breakpoints_of(s, 0, 1, 2);
        EXPECT_EQ(b.x, c.x);
        EXPECT_EQ(b.y, c.y);
        ASSERT_EQ(s.sos.size(), 1u);
        EXPECT_EQ(s.sos_type[0], 2);
    }
    // A free x: rays on both sides around the two inner points.
    KSMfreemodel(model);
    make(2, {-1e30, -1e30}, {1e30, 1e30}, {0, 1});
    ASSERT_EQ(KSMaddgenconstrPWL(model, "pwl", 0, 1, 4, px.data(), py.data()), 0);
    const Snapshot s = presolve_plain();
    ASSERT_EQ(s.n, 2 + 4);
    const std::vector<int> xrows = s.rows_of(0);
    ASSERT_EQ(xrows.size(), 1u);
    // x + r_left - 1 l_1 - 2 l_2 - r_right = 0.
    EXPECT_EQ(s.coef(xrows[0], 2), 1.0);
    EXPECT_EQ(s.coef(xrows[0], 3), -1.0);
    EXPECT_EQ(s.coef(xrows[0], 4), -2.0);
    EXPECT_EQ(s.coef(xrows[0], 5), -1.0);
    EXPECT_GE(s.ub[2], 1e30);
    EXPECT_EQ(s.ub[3], 1.0);
}

TEST_F(GenconstrPwlTest, PwlWithOneInnerPointAndTwoRaysIsTwoRayColumns) {
    make(2, {-1e30, -1e30}, {1e30, 1e30}, {0, 1});
    const double px[3] = {0, 1, 2}, py[3] = {0, 1, 3};
    ASSERT_EQ(KSMaddgenconstrPWL(model, "pwl", 0, 1, 3, px, py), 0);
    const Snapshot s = presolve_plain();
    ASSERT_EQ(s.n, 4);
    ASSERT_EQ(s.m, 2);
    // x + r1 - r2 = 1 and y + r1 - 2 r2 = 1.
    EXPECT_EQ(s.rhs[0], 1.0);
    EXPECT_EQ(s.coef(0, 2), 1.0);
    EXPECT_EQ(s.coef(0, 3), -1.0);
    EXPECT_EQ(s.coef(1, 2), 1.0);
    EXPECT_EQ(s.coef(1, 3), -2.0);
    ASSERT_EQ(s.sos.size(), 1u);
    EXPECT_EQ(s.sos_type[0], 1);
}

// Three points at one x: no weight pair of the jump bridges it.
TEST_F(GenconstrPwlTest, PwlWithATripleJumpHasOneSos1OverIt) {
    make(2, {0, -10}, {2, 10}, {0, 1});
    const double px[5] = {0, 1, 1, 1, 2}, py[5] = {0, 1, 2, 3, 3};
    ASSERT_EQ(KSMaddgenconstrPWL(model, "pwl", 0, 1, 5, px, py), 0);
    const Snapshot s = presolve_plain();
    const Breakpoints b = breakpoints_of(s, 0, 1, 2);
    ASSERT_EQ(b.weights.size(), 5u);
    ASSERT_EQ(s.sos.size(), 2u);
    EXPECT_EQ(s.sos_type[1], 1);
    EXPECT_EQ(s.sos[1], (std::vector<int>{b.weights[1], b.weights[2], b.weights[3]}));
}

TEST_F(GenconstrPwlTest, PwlInLocalOptimizationIsRefused) {
    make(2, {0, -10}, {2, 10}, {0, 1});
    ASSERT_EQ(KSMaddgenconstrPWL(model, "pwl", 0, 1, 4, JUMP_X.data(), JUMP_Y.data()), 0);
    ASSERT_EQ(KSMsetintparam(menv(), "OptimalityTarget", 1), 0);
    EXPECT_EQ(KSMpresolvemodel(model, &presolved), 10016);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)),
              "PWL functions cannot be handled in local optimization");
}

// ---- Approximated function constraints ----

TEST_F(GenconstrPwlTest, ExpByLengthInterpolatesOrBlendsTangents) {
    for (const double ratio : {-1.0, 0.0, 1.0}) {
        SCOPED_TRACE(ratio);
        KSMfreemodel(model);
        make(2, {0, -1e30}, {1, 1e30}, {0, 1});
        const std::string options =
            "FuncPieces=1 FuncPieceLength=0.3 FuncPieceRatio=" + std::to_string(ratio);
        ASSERT_EQ(KSMaddgenconstrExp(model, "e", 0, 1, options.c_str()), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "FuncNonlinear", 0), 0);
        const Snapshot s = presolve_plain();
        const Breakpoints b = breakpoints_of(s, 0, 1, 2);
        ASSERT_EQ(b.x.size(), 5u);
        const double expect_x[5] = {0, 0.3, 0.6, 0.9, 1};
        for (size_t k = 0; k < 5; k++) {
            EXPECT_NEAR(b.x[k], expect_x[k], 1e-12);
            if (ratio == 0.0) {
                EXPECT_LE(b.y[k], std::exp(b.x[k]) + 1e-12);
            } else {
                EXPECT_NEAR(b.y[k], std::exp(b.x[k]), 1e-12);
            }
        }
        if (ratio == 0.0) {
            EXPECT_LT(b.y[1], std::exp(0.3) - 1e-4);
        }
    }
}

TEST_F(GenconstrPwlTest, SinOverSeveralPeriodsIsReducedToOne) {
    make(2, {0, -1e30}, {20, 1e30}, {0, 1});
    ASSERT_EQ(KSMaddgenconstrSin(model, "s", 0, 1, "FuncPieces=1 FuncPieceLength=0.1"), 0);
    ASSERT_EQ(KSMsetintparam(menv(), "FuncNonlinear", 0), 0);
    const Snapshot s = presolve_plain();
    // The new integer k in [0, 3] and x' in [0, 2 pi] with x - 2 pi k - x' = 0.
    ASSERT_GE(s.n, 4);
    EXPECT_EQ(s.vtype[2], 'I');
    EXPECT_EQ(s.lb[2], 0.0);
    EXPECT_EQ(s.ub[2], 3.0);
    EXPECT_EQ(s.lb[3], 0.0);
    EXPECT_NEAR(s.ub[3], 2 * PI, 1e-12);
    const std::vector<int> krows = s.rows_of(2);
    ASSERT_EQ(krows.size(), 1u);
    EXPECT_NEAR(s.coef(krows[0], 2), -2 * PI, 1e-12);
    EXPECT_EQ(s.coef(krows[0], 0), 1.0);
    EXPECT_EQ(s.coef(krows[0], 3), -1.0);
    const Breakpoints b = breakpoints_of(s, 3, 1, 4);
    ASSERT_GE(b.x.size(), 60u);
    EXPECT_EQ(b.x.front(), 0.0);
    EXPECT_NEAR(b.x.back(), 2 * PI, 1e-12);
    for (size_t k = 0; k < b.x.size(); k++) EXPECT_NEAR(b.y[k], std::sin(b.x[k]), 1e-12);
}

TEST_F(GenconstrPwlTest, TanJumpsAtItsPole) {
    make(2, {0, -1e30}, {3, 1e30}, {0, 1});
    ASSERT_EQ(KSMaddgenconstrTan(model, "t", 0, 1, "FuncPieces=1 FuncPieceLength=0.1"), 0);
    ASSERT_EQ(KSMsetintparam(menv(), "FuncNonlinear", 0), 0);
    const Snapshot s = presolve_plain();
    const Breakpoints b = breakpoints_of(s, 0, 1, 2);
    size_t at = 0;
    while (at < b.x.size() && b.x[at] != PI / 2) at++;
    ASSERT_LT(at + 1, b.x.size());
    EXPECT_EQ(b.x[at + 1], PI / 2);
    EXPECT_NEAR(b.y[at], std::tan(PI / 2 - 4.99e-7), 1e-6 * std::tan(PI / 2 - 4.99e-7));
    EXPECT_NEAR(b.y[at + 1], std::tan(PI / 2 + 4.99e-7), 1e-6 * std::tan(PI / 2 - 4.99e-7));
    // No vertical segment at the pole.
    bool sos1 = false;
    for (size_t k = 0; k < s.sos.size(); k++)
        sos1 = sos1 || (s.sos_type[k] == 1 &&
                        s.sos[k] == std::vector<int>{b.weights[at], b.weights[at + 1]});
    EXPECT_TRUE(sos1);
}

// The default settings (FuncPieces 0, read as -2, with FuncPieceError
// 0.001) bound the error relative to |f|; the parameter reads 0 after.
TEST_F(GenconstrPwlTest, DefaultsBoundTheRelativeError) {
    make(2, {0, -1e30}, {8, 1e30}, {0, 1});
    ASSERT_EQ(KSMaddgenconstrExp(model, "e", 0, 1, ""), 0);
    ASSERT_EQ(KSMsetintparam(menv(), "FuncNonlinear", 0), 0);
    const Snapshot s = presolve_plain();
    const Breakpoints b = breakpoints_of(s, 0, 1, 2);
    ASSERT_GE(b.x.size(), 3u);
    EXPECT_EQ(b.x.front(), 0.0);
    EXPECT_EQ(b.x.back(), 8.0);
    double abs_err = 0.0, rel_err = 0.0;
    for (size_t k = 0; k + 1 < b.x.size(); k++) {
        for (int i = 1; i < 8; i++) {
            const double u = b.x[k] + (b.x[k + 1] - b.x[k]) * i / 8.0;
            const double pwl = b.y[k] + (b.y[k + 1] - b.y[k]) * i / 8.0;
            const double err = std::fabs(pwl - std::exp(u));
            abs_err = std::max(abs_err, err);
            rel_err = std::max(rel_err, err / std::max(1.0, std::exp(u)));
        }
    }
    EXPECT_LE(rel_err, 1e-3 * 1.01);
    EXPECT_GT(abs_err, 1e-2);  // far more than an absolute 0.001 allows
    int pieces = -5;
    ASSERT_EQ(KSMgetintparam(menv(), "FuncPieces", &pieces), 0);
    EXPECT_EQ(pieces, 0);
}


// Before any breakpoint is placed the bounds of x and y are propagated
// through f from copies clamped to +-FuncMaxVal: x takes the propagated
// bounds as they are, y takes them widened by the error the approximation
// may make (the absolute FuncPieceError 0.001 under the defaults).
TEST_F(GenconstrPwlTest, FunctionBoundsArePropagatedBeforeThePlacement) {
    constexpr double W = 1e-3, TOL = 1e-6;
    const double E = std::exp(1.0);
    struct Case {
        const char *label;
        int type;  // 10 EXP, 12 LOG
        double x_lb, x_ub, y_lb, y_ub;
        // The bounds expected in the presolved model; y's within W.
        double px_lb, px_ub, py_lb, py_ub;
    };
    const Case cases[] = {
        {"exp on [0, 1]", 10, 0, 1, -1e30, 1e30, 0, 1, 1, E},
        {"exp of a free x", 10, -1e30, 1e30, -1e30, 1e30, -1e6, std::log(1e6), 0, 1e6},
        {"log with y in [0, 1]", 12, 0.5, 100, 0, 1, 1, E, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        KSMfreemodel(model);
        make(2, {c.x_lb, c.y_lb}, {c.x_ub, c.y_ub}, {0, 1});
        ASSERT_EQ(c.type == 10 ? KSMaddgenconstrExp(model, "f", 0, 1, "")
                               : KSMaddgenconstrLog(model, "f", 0, 1, ""),
                  0);
        ASSERT_EQ(KSMsetintparam(menv(), "FuncNonlinear", 0), 0);
        const Snapshot s = presolve_plain();
        ASSERT_GE(s.n, 2);
        EXPECT_NEAR(s.lb[0], c.px_lb, TOL * std::max(1.0, std::fabs(c.px_lb)));
        EXPECT_NEAR(s.ub[0], c.px_ub, TOL * std::max(1.0, std::fabs(c.px_ub)));
        EXPECT_LE(s.lb[1], c.py_lb + TOL);
        EXPECT_GE(s.lb[1], c.py_lb - W - TOL);
        EXPECT_GE(s.ub[1], c.py_ub - TOL);
        EXPECT_LE(s.ub[1], c.py_ub + W + TOL);
    }
}

// A box in which f has no point ends presolve as infeasible before any
// approximation is built.
TEST_F(GenconstrPwlTest, FunctionPropagationProvesInfeasibility) {
    struct Case {
        const char *label;
        int type;  // 10 EXP, 12 LOG, 15 SIN
        double x_lb, x_ub, y_lb, y_ub;
    };
    const Case cases[] = {
        {"exp above its range", 10, 0, 1, 3, 5},
        {"log above its range", 12, 1, 2, 1, 2},
        {"sin below -1", 15, -1e30, 1e30, -3, -1.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        KSMfreemodel(model);
        make(2, {c.x_lb, c.y_lb}, {c.x_ub, c.y_ub}, {0, 1});
        const int rc = c.type == 10   ? KSMaddgenconstrExp(model, "f", 0, 1, "")
                       : c.type == 12 ? KSMaddgenconstrLog(model, "f", 0, 1, "")
                                      : KSMaddgenconstrSin(model, "f", 0, 1, "");
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(KSMsetintparam(menv(), "FuncNonlinear", 0), 0);
        for (const int p : {0, -1}) {
            SCOPED_TRACE(p);
            ASSERT_EQ(KSMsetintparam(menv(), "Presolve", p), 0);
            KSMfreemodel(presolved);
            presolved = nullptr;
            ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
            EXPECT_EQ(presolved, nullptr) << "presolve decides the model";
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            EXPECT_EQ(status(), KSM_INFEASIBLE);
        }
    }
}

// FuncPieces 2 or more on a constraint spreads that many pieces over its
// domain; on the parameter (constraint attribute 0) the pieces spread over
// all such constraints together, by the widths of their domains.
TEST_F(GenconstrPwlTest, PieceCountsGiveTheSpacing) {
    make(2, {0, -1e30}, {1, 1e30}, {0, 1});
    ASSERT_EQ(KSMaddgenconstrExp(model, "e", 0, 1, "FuncPieces=4"), 0);
    ASSERT_EQ(KSMsetintparam(menv(), "FuncNonlinear", 0), 0);
    Snapshot s = presolve_plain();
    Breakpoints b = breakpoints_of(s, 0, 1, 2);
    EXPECT_EQ(b.x, (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    for (size_t k = 0; k < b.x.size(); k++) EXPECT_NEAR(b.y[k], std::exp(b.x[k]), 1e-12);

    // Widths 1 and 3 share 8 pieces: the spacing is 0.5 for both.
    KSMfreemodel(model);
    make(4, {0, -1e30, 0, -1e30}, {1, 1e30, 3, 1e30}, {0, 1, 0, 1});
    ASSERT_EQ(KSMaddgenconstrExp(model, "e1", 0, 1, ""), 0);
    ASSERT_EQ(KSMaddgenconstrExp(model, "e2", 2, 3, ""), 0);
    ASSERT_EQ(KSMsetintparam(menv(), "FuncNonlinear", 0), 0);
    ASSERT_EQ(KSMsetintparam(menv(), "FuncPieces", 8), 0);
    s = presolve_plain();
    const std::vector<double> expect[2] = {{0, 0.5, 1}, {0, 0.5, 1, 1.5, 2, 2.5, 3}};
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE(c);
        b = breakpoints_of(s, 2 * c, 2 * c + 1, 4);
        // The weights of the other constraint are in neither of its rows,
        // and every weight of this one is in its y row (e^x > 0).
        std::vector<double> xs;
        for (size_t k = 0; k < b.x.size(); k++)
            if (b.y[k] != 0.0) xs.push_back(b.x[k]);
        EXPECT_EQ(xs, expect[c]);
    }
}

// A POLY of degree at most 1 is a row or a fixing, never breakpoints,
// and takes no part in the breakpoint budget: a free x with pieces of
// 1e-5 would count 2e11 of them.
TEST_F(GenconstrPwlTest, LinearPolyIsARow) {
    make(2, {-1e30, -1e30}, {1e30, 1e30}, {0, 1});
    const double line[2] = {2, 1};
    ASSERT_EQ(KSMaddgenconstrPoly(model, "p", 0, 1, 2, line, "FuncPieces=1 FuncPieceLength=1e-5"),
              0);
    ASSERT_EQ(KSMsetintparam(menv(), "FuncNonlinear", 0), 0);
    Snapshot s = presolve_plain();
    ASSERT_EQ(s.n, 2);
    ASSERT_EQ(s.m, 1);
    EXPECT_TRUE(s.sos.empty());
    EXPECT_EQ(s.sense[0], '=');
    EXPECT_EQ(s.rhs[0], 1.0);
    EXPECT_EQ(s.coef(0, 1), 1.0);
    EXPECT_EQ(s.coef(0, 0), -2.0);

    KSMfreemodel(model);
    make(2, {0, -1e30}, {3, 1e30}, {0, 1});
    const double constant[1] = {5};
    ASSERT_EQ(KSMaddgenconstrPoly(model, "c", 0, 1, 1, constant, ""), 0);
    ASSERT_EQ(KSMsetintparam(menv(), "FuncNonlinear", 0), 0);
    s = presolve_plain();
    ASSERT_EQ(s.n, 2);
    EXPECT_EQ(s.m, 0);
    EXPECT_EQ(s.lb[1], 5.0);
    EXPECT_EQ(s.ub[1], 5.0);
}

// A fixed argument fixes the result at f(x); one that is fixed within
// 2e-6 bounds it by the values at both ends.  No breakpoints either way.
TEST_F(GenconstrPwlTest, FixedArgumentBoundsTheResult) {
    const struct {
        double lo, hi;
    } cases[] = {{0.5, 0.5}, {0.5, 0.5 + 1e-6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hi - c.lo);
        KSMfreemodel(model);
        make(2, {c.lo, -1e30}, {c.hi, 1e30}, {0, 1});
        ASSERT_EQ(KSMaddgenconstrExp(model, "e", 0, 1, ""), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "FuncNonlinear", 0), 0);
        const Snapshot s = presolve_plain();
        ASSERT_EQ(s.n, 2);
        EXPECT_EQ(s.m, 0);
        EXPECT_TRUE(s.sos.empty());
        EXPECT_DOUBLE_EQ(s.lb[1], std::exp(c.lo));
        EXPECT_DOUBLE_EQ(s.ub[1], std::exp(c.hi));
    }
}

}  // namespace
