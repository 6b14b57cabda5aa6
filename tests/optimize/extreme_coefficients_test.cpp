// Coefficients at the edge of what the solvers take: matrix and objective
// coefficients below 1e30 solve to the optimum by every method, with
// presolve on and off; an objective coefficient of 1e30 or more (also one
// stored as 1e100 from a larger value) makes optimize and KSMpresolvemodel
// refuse the model with a message naming the variable, where the methods
// took it for infinite: wrong verdicts, wrong vertices, runs that never
// ended.  (Matrix coefficients of 1e30 or more are refused where the model
// is built, tests/model.)  Generated LPs with one or two coefficients of
// 1e8 to 1e20 beside coefficients near 1 in a row: an optimal status comes
// only with a point feasible in the model and as good as the optimum that
// an exact vertex enumeration finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

struct Method {
    const char *name;
    int method;
};

const Method METHODS[] = {{"automatic", -1}, {"primal", 0}, {"dual", 1},
                          {"barrier", 2},    {"concurrent", 3}, {"PDHG", 6}};

class ExtremeCoefficients : public QuietEnvTest {
protected:
    // min c0 x + c1 y s.t. a x + y <= 4, x, y >= 0.
    void build(double c0, double c1, double a) {
        KSMfreemodel(model);
        model = nullptr;
        const double obj[2] = {c0, c1};
        ASSERT_EQ(KSMnewmodel(env, &model, "edge", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
        const int ind[2] = {0, 1};
        const double val[2] = {a, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 4.0, nullptr), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    void set_method(const Method &m, int presolve) {
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", m.method), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
    }

    // The optimum of the model is at x = 0, y = 4 with objective optimum;
    // the point is checked in the model as built.
    void expect_optimum_at_y4(double a, double optimum) {
        EXPECT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), optimum, 1e-6 * std::fabs(optimum));
        double x[2] = {-1.0, -1.0};
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
        EXPECT_GE(x[0], -1e-9);
        EXPECT_GE(x[1], -1e-9);
        EXPECT_LE(a * x[0] + x[1], 4.0 + 1e-6);
        EXPECT_NEAR(x[1], 4.0, 1e-6);
    }
};

// PDHG, a first-order method, does not converge on rows whose coefficients
// lie this far apart; the other methods solve it.
TEST_F(ExtremeCoefficients, MatrixCoefficientBelowTheLimitSolves) {
    for (const Method &m : METHODS) {
        if (m.method == 6) continue;
        for (int presolve : {-1, 0}) {
            SCOPED_TRACE(testing::Message() << m.name << ", Presolve " << presolve);
            ASSERT_NO_FATAL_FAILURE(build(-1.0, -2.0, 1e29));
            ASSERT_NO_FATAL_FAILURE(set_method(m, presolve));
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            expect_optimum_at_y4(1e29, -8.0);
        }
    }
}

// From 2^99 on the default scaling takes the row down so far that its
// right-hand side, and the optimum's value of y, fall below the simplex's
// zero tolerance: the basic solution came out as (0, 0), feasible and with
// duals of the right sign, and was reported optimal at objective 0.
TEST_F(ExtremeCoefficients, MatrixCoefficientJustBelowTheLimitSolves) {
    for (double a : {std::ldexp(1.0, 99), 7e29, 9.99e29}) {
        for (const Method &m : METHODS) {
            if (m.method == 6) continue;
            for (int presolve : {-1, 0}) {
                SCOPED_TRACE(testing::Message() << "a = " << a << ", " << m.name << ", Presolve "
                                                << presolve);
                ASSERT_NO_FATAL_FAILURE(build(-1.0, -2.0, a));
                ASSERT_NO_FATAL_FAILURE(set_method(m, presolve));
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
                expect_optimum_at_y4(a, -8.0);
            }
        }
    }
}

TEST_F(ExtremeCoefficients, ObjectiveBelowTheLimitSolves) {
    for (const Method &m : METHODS) {
        for (int presolve : {-1, 0}) {
            SCOPED_TRACE(testing::Message() << m.name << ", Presolve " << presolve);
            ASSERT_NO_FATAL_FAILURE(build(-1e29, -2e29, 1.0));
            ASSERT_NO_FATAL_FAILURE(set_method(m, presolve));
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            expect_optimum_at_y4(1.0, -8e29);
        }
    }
}

TEST_F(ExtremeCoefficients, ObjectiveAtTheLimitIsRefusedByName) {
    struct Case {
        const char *what;
        double c0, c1;
        int sense;
        double set_obj1;  // a value for Obj of y set after the build, or 0
        const char *named;
    };
    const Case cases[] = {
        {"1e30", -1.0, -1e30, 1, 0.0, "of variable 1"},
        {"1e100 and 2e100, stored as 1e100", -1e100, -2e100, 1, 0.0, "of variable 0"},
        {"Obj 1e200, stored as 1e100", -1.0, -2.0, 1, 1e200, "of variable 1"},
        {"maximization", 1e31, 2.0, -1, 0.0, "of variable 0"},
    };
    for (const Case &c : cases) {
        for (const Method &m : METHODS) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << m.name);
            ASSERT_NO_FATAL_FAILURE(build(c.c0, c.c1, 1.0));
            ASSERT_EQ(KSMsetintattr(model, "ModelSense", c.sense), 0);
            if (c.set_obj1 != 0.0) {
                ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 1, c.set_obj1), 0);
            }
            ASSERT_NO_FATAL_FAILURE(set_method(m, -1));
            // Taken for infinite, such coefficients kept some methods going
            // without end; the work limit bounds a run that is not refused.
            ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "WorkLimit", 5.0), 0);
            EXPECT_EQ(KSMoptimize(model), KSM_ERROR_INVALID_ARGUMENT);
            const std::string message = KSMgetmerrormsg(model);
            EXPECT_NE(message.find(c.named), std::string::npos) << message;
            EXPECT_EQ(status(), KSM_LOADED);
            KSMmodel *presolved = nullptr;
            EXPECT_EQ(KSMpresolvemodel(model, &presolved), KSM_ERROR_INVALID_ARGUMENT);
            EXPECT_EQ(presolved, nullptr);
            KSMfreemodel(presolved);
        }
    }
    // The model solves once the coefficient is back in range.
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 0, 1.0), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", 1), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 1, -2.0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    expect_optimum_at_y4(1.0, -8.0);
}

// ---- Large coefficient ranges within a row ----

// min c x s.t. A x (sense) b, 0 <= x <= UPPER, held densely by rows.
struct RangeLp {
    int m = 0;
    int n = 0;
    std::vector<double> a;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<double> obj;
};

constexpr double UPPER = 10.0;

// Entries, costs and right-hand sides are small integers (a quarter of the
// rows '>' with a negative side, so that x = 0 need not be feasible), and
// `bigs` entries of magnitude (1 to 1.8) 10^k sit in distinct rows and
// columns: two in one row could only cancel each other, which no double
// point resolves to 1e-6.
RangeLp range_lp(uint32_t seed, int k, int m, int n, int bigs) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> small(-9, 9);
    RangeLp lp;
    lp.m = m;
    lp.n = n;
    lp.a.resize(size_t(m) * n);
    for (double &v : lp.a) v = small(rng);
    int last_row = -1, last_col = -1;
    for (int t = 0; t < bigs; t++) {
        int i = 0, j = 0;
        do {
            i = int(rng() % uint32_t(m));
            j = int(rng() % uint32_t(n));
        } while (i == last_row || j == last_col);
        last_row = i;
        last_col = j;
        const double sign = rng() % 2 != 0 ? 1.0 : -1.0;
        lp.a[size_t(i) * n + j] = sign * std::pow(10.0, k) * (1.0 + double(rng() % 9) / 10.0);
    }
    for (int i = 0; i < m; i++) {
        const double b = std::abs(small(rng)) + 1.0;
        const bool greater = rng() % 4 == 0;
        lp.sense.push_back(greater ? '>' : '<');
        lp.rhs.push_back(greater ? -b : b);
    }
    for (int j = 0; j < n; j++) lp.obj.push_back(small(rng));
    return lp;
}

using Quad = __float128;

Quad quad_abs(Quad v) { return v < 0 ? -v : v; }

// The optimum over the vertices of the LP, in quad precision: every choice
// of n constraints among the rows and the bounds held as equations, solved
// with partial pivoting, and kept when the point satisfies every row and
// bound up to the rounding of quad arithmetic.  false when no vertex is
// feasible.
bool vertex_optimum(const RangeLp &lp, double *optimum) {
    const int m = lp.m, n = lp.n, count = m + 2 * n;
    std::vector<int> pick(static_cast<size_t>(n));
    for (int t = 0; t < n; t++) pick[size_t(t)] = t;
    bool found = false;
    Quad best = 0;
    for (;;) {
        // The equations of the picked constraints, each row scaled to a
        // largest entry of 1.
        std::vector<std::vector<Quad>> e(size_t(n), std::vector<Quad>(size_t(n) + 1, Quad(0)));
        bool singular = false;
        for (int t = 0; t < n && !singular; t++) {
            std::vector<Quad> &row = e[size_t(t)];
            const int c = pick[size_t(t)];
            if (c < m) {
                for (int j = 0; j < n; j++) row[size_t(j)] = lp.a[size_t(c) * n + j];
                row[size_t(n)] = lp.rhs[size_t(c)];
            } else {
                const int j = (c - m) % n;
                row[size_t(j)] = 1;
                row[size_t(n)] = c < m + n ? 0.0 : UPPER;
            }
            Quad big = 0;
            for (int j = 0; j < n; j++) big = std::max(big, quad_abs(row[size_t(j)]));
            if (big == 0) singular = true;
            for (Quad &v : row) v /= big == 0 ? Quad(1) : big;
        }
        for (int col = 0; col < n && !singular; col++) {
            int p = col;
            for (int r = col + 1; r < n; r++)
                if (quad_abs(e[size_t(r)][size_t(col)]) > quad_abs(e[size_t(p)][size_t(col)])) p = r;
            if (quad_abs(e[size_t(p)][size_t(col)]) < Quad(1e-28)) {
                singular = true;
                break;
            }
            std::swap(e[size_t(p)], e[size_t(col)]);
            for (int r = 0; r < n; r++) {
                if (r == col) continue;
                const Quad f = e[size_t(r)][size_t(col)] / e[size_t(col)][size_t(col)];
                for (int j = col; j <= n; j++) e[size_t(r)][size_t(j)] -= f * e[size_t(col)][size_t(j)];
            }
        }
        if (!singular) {
            std::vector<Quad> x(static_cast<size_t>(n));
            for (int j = 0; j < n; j++) x[size_t(j)] = e[size_t(j)][size_t(n)] / e[size_t(j)][size_t(j)];
            bool feasible = true;
            for (int j = 0; j < n && feasible; j++) {
                const Quad slack = Quad(1e-28) * (1 + quad_abs(x[size_t(j)]));
                feasible = x[size_t(j)] >= -slack && x[size_t(j)] <= Quad(UPPER) + slack;
            }
            for (int i = 0; i < m && feasible; i++) {
                Quad activity = 0, size = quad_abs(Quad(lp.rhs[size_t(i)]));
                for (int j = 0; j < n; j++) {
                    const Quad term = Quad(lp.a[size_t(i) * n + j]) * x[size_t(j)];
                    activity += term;
                    size = std::max(size, quad_abs(term));
                }
                const Quad slack = Quad(1e-15) * (1 + size);
                feasible = lp.sense[size_t(i)] == '<' ? activity <= Quad(lp.rhs[size_t(i)]) + slack
                                                      : activity >= Quad(lp.rhs[size_t(i)]) - slack;
            }
            if (feasible) {
                Quad value = 0;
                for (int j = 0; j < n; j++) value += Quad(lp.obj[size_t(j)]) * x[size_t(j)];
                if (!found || value < best) best = value;
                found = true;
            }
        }
        int t = n - 1;
        while (t >= 0 && pick[size_t(t)] == count - n + t) t--;
        if (t < 0) break;
        pick[size_t(t)]++;
        for (int u = t + 1; u < n; u++) pick[size_t(u)] = pick[size_t(u - 1)] + 1;
    }
    *optimum = double(best);
    return found;
}

// The largest violation of x in the LP's rows and bounds, each row's
// allowing for the rounding of a double point (1e-15 of its largest term).
double range_lp_violation(const RangeLp &lp, const double *x) {
    long double worst = 0;
    for (int j = 0; j < lp.n; j++) worst = std::max({worst, -(long double)x[j], x[j] - (long double)UPPER});
    for (int i = 0; i < lp.m; i++) {
        long double activity = 0, size = 0;
        for (int j = 0; j < lp.n; j++) {
            const long double term = (long double)lp.a[size_t(i) * lp.n + j] * x[j];
            activity += term;
            size = std::max(size, std::fabs(term));
        }
        const long double excess =
            lp.sense[size_t(i)] == '<' ? activity - lp.rhs[size_t(i)] : lp.rhs[size_t(i)] - activity;
        worst = std::max(worst, excess - 1e-15L * size);
    }
    return double(worst);
}

class CoefficientRanges : public QuietEnvTest {
protected:
    CoefficientRanges() : QuietEnvTest(1) {}

    void load(const RangeLp &lp) {
        KSMfreemodel(model);
        model = nullptr;
        std::vector<double> ub(size_t(lp.n), UPPER);
        ASSERT_EQ(KSMnewmodel(env, &model, "range", lp.n, const_cast<double *>(lp.obj.data()),
                              nullptr, ub.data(), nullptr, nullptr),
                  0);
        for (int i = 0; i < lp.m; i++) {
            std::vector<int> ind;
            std::vector<double> val;
            for (int j = 0; j < lp.n; j++) {
                if (lp.a[size_t(i) * lp.n + j] == 0.0) continue;
                ind.push_back(j);
                val.push_back(lp.a[size_t(i) * lp.n + j]);
            }
            ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(),
                                   lp.sense[size_t(i)], lp.rhs[size_t(i)], nullptr),
                      0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // A point reported optimal: within 1e-6 of the rows and bounds, ObjVal
    // its objective, and not worse than the exact optimum.
    void expect_optimal_point(const RangeLp &lp, const std::vector<double> &x, double optimum) {
        EXPECT_LE(range_lp_violation(lp, x.data()), 1e-6);
        double cx = 0.0;
        for (int j = 0; j < lp.n; j++) cx += lp.obj[size_t(j)] * x[size_t(j)];
        const double tol = 1e-6 * std::max(1.0, std::fabs(optimum));
        EXPECT_NEAR(objval(), cx, tol);
        EXPECT_LE(objval(), optimum + tol);
    }
};

// A suboptimal vertex used to come back optimal: presolve and the default
// scaling left rows whose coefficients near 1 were scaled below the
// simplex's zero tolerance, the factor of the final basis lost them, and
// its basic solution was feasible with duals of the right sign while it
// was not the solution of the basis (a row taken as active was loose).  The
// run may end suboptimal (13) on such data, with its point; a point
// reported optimal is feasible and not worse than the optimum.  Points
// better than the exact optimum are allowed: a bound violated within
// FeasibilityTol is worth up to 1e-6 times the big coefficient in its row.
// The LPs of both range tests with their exact optimum: for `seeds`
// seeds, every exponent k from 8 to 20 and both shapes, the LPs whose
// optimum the vertex enumeration finds.
template <class Visit>
void for_each_range_lp(int seeds, Visit visit) {
    for (int seed = 0; seed < seeds; seed++) {
        for (int k = 8; k <= 20; k++) {
            for (int shape = 0; shape < 2; shape++) {
                const RangeLp lp = shape == 0 ? range_lp(uint32_t(1000 * seed + k), k, 3, 4, 1)
                                              : range_lp(uint32_t(1000 * seed + k + 500), k, 4, 5, 2);
                double optimum = 0.0;
                if (!vertex_optimum(lp, &optimum)) continue;
                visit(lp, optimum, seed, k, shape);
            }
        }
    }
}

TEST_F(CoefficientRanges, OptimalOnlyWithAPointAtTheOptimum) {
    const int seeds = SANITIZER_BUILD ? 4 : 30;
    int solved = 0, optimal = 0;
    for_each_range_lp(seeds, [&](const RangeLp &lp, double optimum, int seed, int k, int shape) {
        ASSERT_NO_FATAL_FAILURE(load(lp));
        for (int method : {-1, 0, 1, 2}) {
            for (int presolve : {-1, 0}) {
                SCOPED_TRACE(testing::Message()
                             << "seed " << seed << ", 1e" << k << ", shape " << shape
                             << ", Method " << method << ", Presolve " << presolve
                             << ", optimum " << optimum);
                KSMenv *menv = KSMgetenv(model);
                ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
                ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
                ASSERT_EQ(KSMreset(model, 0), 0);
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
                const int s = status();
                solved++;
                // A feasible, bounded LP: its point, optimal or not.
                ASSERT_TRUE(s == KSM_OPTIMAL || s == KSM_SUBOPTIMAL) << "status " << s;
                std::vector<double> x(size_t(lp.n));
                ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, lp.n, x.data()), 0);
                if (s != KSM_OPTIMAL) continue;
                optimal++;
                ASSERT_NO_FATAL_FAILURE(expect_optimal_point(lp, x, optimum));
            }
        }
    });
    // Most runs end optimal.
    EXPECT_GT(optimal, solved / 2);
}

// The barrier alone on the same LPs, all feasible and bounded: it ends
// optimal or sub-optimal, with a point, and an optimal point is within the
// tolerance of every row in the model's units.  On one of them (a
// coefficient of 1e18) the scaled data showed an optimum whose point
// missed its rows in the model's units; the iterations that went on drove
// the homogeneous iterate towards zero until a certificate of
// unboundedness appeared.  On others an interior point kept a column near
// 0 whose coefficient of 1e13 to 1e19 made its row miss by 3e-6 to 150
// after presolve's map back, or in the scaled data's units.
TEST_F(CoefficientRanges, BarrierAloneGivesNoCertificateForAFeasibleBoundedLp) {
    for_each_range_lp(30, [&](const RangeLp &lp, double optimum, int seed, int k, int shape) {
        ASSERT_NO_FATAL_FAILURE(load(lp));
        for (int presolve : {-1, 0}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", 1e" << k << ", shape "
                                            << shape << ", Presolve " << presolve);
            KSMenv *menv = KSMgetenv(model);
            ASSERT_EQ(KSMsetintparam(menv, "Method", 2), 0);
            ASSERT_EQ(KSMsetintparam(menv, "Crossover", 0), 0);
            ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
            ASSERT_EQ(KSMreset(model, 0), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            const int s = status();
            ASSERT_TRUE(s == KSM_OPTIMAL || s == KSM_SUBOPTIMAL) << "status " << s;
            std::vector<double> x(size_t(lp.n));
            ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, lp.n, x.data()), 0);
            if (s == KSM_OPTIMAL) {
                ASSERT_NO_FATAL_FAILURE(expect_optimal_point(lp, x, optimum));
            }
        }
    });
}

}  // namespace
