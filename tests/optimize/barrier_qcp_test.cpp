// Quadratically constrained models solved by the barrier (Method 2)
// through KSMoptimize: presolve turns their convex quadratic constraints
// into second-order cones and the barrier solves the cone model; and a
// cone given as such.  Every
// case is run on both drivers (KEST_PAR_CONTOPT 1 and 0), with Presolve at
// its default and at 0 (the quadratic constraints are reformulated either
// way) and with Crossover at its default and at 0 (a quadratically
// constrained model is never crossed over).  The answers are checked
// against the known optima and X against the original constraints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "optimize/qcp_test_model.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

using QTerm = QcpTerm;
using LinTerm = QcpLinTerm;
using Constraint = QcpRow;

struct QcpCase {
    const char *name;
    int sense;  // ModelSense
    std::vector<double> obj, lb, ub;
    std::vector<QTerm> qobj;  // objective terms as given to KSMaddqpterms
    double obj_con;
    std::vector<Constraint> cons;
    double optimum;
    std::vector<double> x;  // the unique optimum
};

std::vector<QcpCase> qcp_cases() {
    const double r2 = std::sqrt(2.0), r7 = std::sqrt(7.0);
    const Constraint disk = {{}, {{0, 0, 1.0}, {1, 1, 1.0}}, '<', 4.0};
    return {
        // min -x - y over the disk of radius 2: -2 sqrt(2) at (sqrt 2, sqrt 2).
        {"disk", 1, {-1, -1}, {-INF, -INF}, {INF, INF}, {}, 0.0, {disk}, -2.0 * r2, {r2, r2}},
        // The same with x - y >= 1 binding: on the circle x + y = sqrt 7.
        {"disk_and_greater_row",
         1,
         {-1, -1},
         {-INF, -INF},
         {INF, INF},
         {},
         0.0,
         {disk, {{{0, 1.0}, {1, -1.0}}, {}, '>', 1.0}},
         -r7,
         {(1.0 + r7) / 2.0, (r7 - 1.0) / 2.0}},
        // A member with a bound of its own: min x + y over the disk with
        // x >= 1 gives (1, -sqrt 3); with x + 3y >= -4 as well the optimum
        // moves to the corner (1, -5/3) of the two linear constraints.
        {"disk_and_bounded_member",
         1,
         {1, 1},
         {1, -INF},
         {10, INF},
         {},
         0.0,
         {disk},
         1.0 - std::sqrt(3.0),
         {1.0, -std::sqrt(3.0)}},
        {"disk_bounded_member_and_greater_row",
         1,
         {1, 1},
         {1, -INF},
         {10, INF},
         {},
         0.0,
         {disk, {{{0, 1.0}, {1, 3.0}}, {}, '>', -4.0}},
         -2.0 / 3.0,
         {1.0, -5.0 / 3.0}},
        // max x + y over the disk.
        {"disk_maximised", -1, {1, 1}, {-INF, -INF}, {INF, INF}, {}, 0.0, {disk}, 2.0 * r2, {r2, r2}},
        // A rotated cone: min x + y s.t. x y >= 1, x, y >= 0: 2 at (1, 1).
        {"rotated_cone",
         1,
         {1, 1},
         {0, 0},
         {INF, INF},
         {},
         0.0,
         {{{}, {{0, 1, 1.0}}, '>', 1.0}},
         2.0,
         {1.0, 1.0}},
        // min (x - 2)^2 + (y - 2)^2 s.t. x^2 + y^2 <= 2: 2 at (1, 1).
        {"quadratic_objective",
         1,
         {-4, -4},
         {-INF, -INF},
         {INF, INF},
         {{0, 0, 1.0}, {1, 1, 1.0}},
         8.0,
         {{{}, {{0, 0, 1.0}, {1, 1, 1.0}}, '<', 2.0}},
         2.0,
         {1.0, 1.0}},
    };
}

// The largest violation of x in the case's bounds and constraints.
double violation(const QcpCase &c, const std::vector<double> &x) {
    double worst = 0.0;
    for (size_t j = 0; j < x.size(); j++) {
        if (c.lb[j] > -INF) worst = std::max(worst, c.lb[j] - x[j]);
        if (c.ub[j] < INF) worst = std::max(worst, x[j] - c.ub[j]);
    }
    for (const Constraint &k : c.cons) {
        double act = 0.0;
        for (const LinTerm &t : k.lin) act += t.val * x[size_t(t.col)];
        for (const QTerm &t : k.quad) act += t.val * x[size_t(t.row)] * x[size_t(t.col)];
        if (k.sense != '>') worst = std::max(worst, act - k.rhs);
        if (k.sense != '<') worst = std::max(worst, k.rhs - act);
    }
    return worst;
}

class BarrierQcpTest : public QuietEnvTest {
protected:
    void load(const QcpCase &c) {
        KSMfreemodel(model);
        model = nullptr;
        const int n = int(c.obj.size());
        ASSERT_EQ(KSMnewmodel(env, &model, c.name, n, const_cast<double *>(c.obj.data()),
                              const_cast<double *>(c.lb.data()), const_cast<double *>(c.ub.data()),
                              nullptr, nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", c.sense), 0);
        ASSERT_EQ(KSMsetdblattr(model, "ObjCon", c.obj_con), 0);
        ASSERT_NO_FATAL_FAILURE(add_qcp_objective(model, c.qobj));
        ASSERT_NO_FATAL_FAILURE(add_qcp_rows(model, c.cons));
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 2), 0);
    }

    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }
};

TEST_F(BarrierQcpTest, ReachesTheKnownOptimumOnEveryPath) {
    for (const QcpCase &c : qcp_cases()) {
        for (int contopt : {1, 0})
            for (int presolve : {-1, 0})
                for (int crossover : {-1, 0}) {
                    SCOPED_TRACE(std::string(c.name) + " contopt " + std::to_string(contopt) +
                                 " presolve " + std::to_string(presolve) + " crossover " +
                                 std::to_string(crossover));
                    ASSERT_NO_FATAL_FAILURE(load(c));
                    set_int("KEST_PAR_CONTOPT", contopt);
                    set_int("Presolve", presolve);
                    set_int("Crossover", crossover);
                    // The default tolerance stops at a relative gap near
                    // 1e-6 of the internal objective; the check below
                    // asks for 1e-6 of the user's objective.
                    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "BarQCPConvTol", 1e-9), 0);
                    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
                    ASSERT_EQ(status(), KSM_OPTIMAL);
                    EXPECT_NEAR(objval(), c.optimum, 1e-6 * std::fabs(c.optimum));
                    std::vector<double> x(c.obj.size(), 0.0);
                    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, int(x.size()), x.data()), 0);
                    EXPECT_LE(violation(c, x), 1e-6);
                    for (size_t j = 0; j < x.size(); j++)
                        EXPECT_NEAR(x[j], c.x[j], 1e-4) << "column " << j;
                    // No basis: crossover does not run on these models.
                    std::vector<int> vb(c.obj.size(), 0);
                    EXPECT_NE(KSMgetintattrarray(model, "VBasis", 0, int(vb.size()), vb.data()), 0);
                }
    }
}

// A cone given as such, min t s.t. t >= |(x1, x2)|, x1 + x2 = 1: sqrt(1/2)
// at (sqrt(1/2), 1/2, 1/2).  The head's own lower bound (negative, zero or
// none) changes nothing, since the cone keeps it at |(x1, x2)| or above;
// on every path, with and without presolve, the cone is solved as a cone.
TEST_F(BarrierQcpTest, ConeKeepsItsHeadAboveTheNormOnEveryPath) {
    for (double head_lb : {-5.0, 0.0, -INF})
        for (int contopt : {1, 0})
            for (int presolve : {-1, 0}) {
                SCOPED_TRACE("head lb " + std::to_string(head_lb) + " contopt " +
                             std::to_string(contopt) + " presolve " + std::to_string(presolve));
                KSMfreemodel(model);
                model = nullptr;
                double obj[3] = {1, 0, 0}, lb[3] = {head_lb, -INF, -INF};
                ASSERT_EQ(KSMnewmodel(env, &model, "cone", 3, obj, lb, nullptr, nullptr, nullptr), 0);
                int members[3] = {0, 1, 2}, ind[2] = {1, 2};
                double val[2] = {1, 1};
                ASSERT_EQ(KSMaddcone(model, 3, members), 0);
                ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '=', 1.0, nullptr), 0);
                ASSERT_EQ(KSMupdatemodel(model), 0);
                set_int("Method", 2);
                set_int("KEST_PAR_CONTOPT", contopt);
                set_int("Presolve", presolve);
                ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "BarQCPConvTol", 1e-9), 0);
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
                ASSERT_EQ(status(), KSM_OPTIMAL);
                const double want = std::sqrt(0.5);
                EXPECT_NEAR(objval(), want, 1e-6 * want);
                double x[3] = {0, 0, 0};
                ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 3, x), 0);
                EXPECT_GE(x[0] - std::hypot(x[1], x[2]), -1e-6);
                EXPECT_NEAR(x[1] + x[2], 1.0, 1e-6);
            }
}

// min c x over the ellipsoid sum_j d_j (x_j - p_j)^2 <= R, given as the
// quadratic row sum d_j x_j^2 - 2 d_j p_j x_j <= R - sum d_j p_j^2 over
// free columns: c p - sqrt(R sum c_j^2 / d_j) at the boundary.  At the
// default BarQCPConvTol the barrier holds the row to its own measure,
// relative to the row's sides, so a point it calls optimal may miss the
// row by more than FeasibilityTol in absolute terms (one of these, R = 10,
// by 1.2e-6): the optimal verdict stands on every path, with the
// objective and the row as that tolerance holds them.
TEST_F(BarrierQcpTest, EllipsoidsKeepTheirOptimumAtTheDefaultTolerance) {
    for (uint32_t seed = 140; seed < 160; seed++) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        const int n = 2 + int(rng() % 5);
        const double radius2 = std::pow(10.0, double(rng() % 7) - 1.0);
        QcpCase c{"ellipsoid", 1, {}, std::vector<double>(size_t(n), -INF),
                  std::vector<double>(size_t(n), INF), {}, 0.0, {}, 0.0, {}};
        for (int j = 0; j < n; j++) c.obj.push_back(u(rng));
        std::mt19937 shape(seed + 1000);
        Constraint ball{{}, {}, '<', radius2};
        std::vector<double> d(static_cast<size_t>(n)), p(static_cast<size_t>(n));
        double cdc = 0.0, cp = 0.0;
        for (int j = 0; j < n; j++) {
            d[size_t(j)] = 0.5 + double(shape() % 100) / 50.0;
            p[size_t(j)] = 3.0 * u(shape);
            ball.quad.push_back({j, j, d[size_t(j)]});
            ball.lin.push_back({j, -2.0 * d[size_t(j)] * p[size_t(j)]});
            ball.rhs -= d[size_t(j)] * p[size_t(j)] * p[size_t(j)];
            cdc += c.obj[size_t(j)] * c.obj[size_t(j)] / d[size_t(j)];
            cp += c.obj[size_t(j)] * p[size_t(j)];
        }
        c.cons.push_back(ball);
        c.optimum = cp - std::sqrt(radius2 * cdc);
        for (int contopt : {1, 0})
            for (int presolve : {-1, 0}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + " contopt " + std::to_string(contopt) +
                             " presolve " + std::to_string(presolve));
                ASSERT_NO_FATAL_FAILURE(load(c));
                set_int("KEST_PAR_CONTOPT", contopt);
                set_int("Presolve", presolve);
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
                ASSERT_EQ(status(), KSM_OPTIMAL);
                EXPECT_NEAR(objval(), c.optimum, 1e-5 * (1.0 + std::fabs(c.optimum)));
                std::vector<double> x(size_t(n), 0.0);
                ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
                double ellipse = 0.0, value = 0.0;
                for (int j = 0; j < n; j++) {
                    const double e = x[size_t(j)] - p[size_t(j)];
                    ellipse += d[size_t(j)] * e * e;
                    value += c.obj[size_t(j)] * x[size_t(j)];
                }
                EXPECT_LE(ellipse - radius2, 1e-4 * (1.0 + radius2));
                EXPECT_NEAR(value, objval(), 1e-6 * (1.0 + std::fabs(objval())));
            }
    }
}

}  // namespace
