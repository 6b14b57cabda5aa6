// Quadratic programs solved by the QP simplex through KSMoptimize (Method
// 0 and 1): optima against hand values and the barrier (Method 2), a
// feasible X, and the refusal of a non-convex objective.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "sanitizer_build.h"
#include "simplex/qp_random_programs.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

class LpQpSimplexTest : public QuietEnvTest {
protected:
    void build(KSMmodel **out, const QpModel &q) { ASSERT_NO_FATAL_FAILURE(load_qp_model(env, q, out)); }

    // Solves with a method; the status, ObjVal and X.
    void solve(const QpModel &q, int method, int *status_out, double *obj, std::vector<double> *x) {
        ASSERT_NO_FATAL_FAILURE(build(&model, q));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        *status_out = status();
        *obj = *status_out == KSM_OPTIMAL ? objval() : NAN;
        x->assign(q.c.size(), 0.0);
        if (*status_out == KSM_OPTIMAL) {
            ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, int(q.c.size()), x->data()), 0);
        }
    }

    // X within the bounds and rows, to 1e-6.
    static void expect_feasible(const QpModel &q, const std::vector<double> &x) {
        for (size_t j = 0; j < x.size(); j++) {
            EXPECT_GE(x[j], q.lb[j] - 1e-6) << "x" << j;
            EXPECT_LE(x[j], q.ub[j] + 1e-6) << "x" << j;
        }
        for (size_t r = 0; r < q.A.size(); r++) {
            double ax = 0.0;
            for (size_t j = 0; j < x.size(); j++) ax += q.A[r][j] * x[j];
            const double tol = 1e-6 * std::max(1.0, std::fabs(q.b[r]));
            if (q.row_sense[r] == '<') {
                EXPECT_LE(ax, q.b[r] + tol) << "row " << r;
            } else if (q.row_sense[r] == '>') {
                EXPECT_GE(ax, q.b[r] - tol) << "row " << r;
            } else {
                EXPECT_NEAR(ax, q.b[r], tol) << "row " << r;
            }
        }
    }

    void expect_simplex_matches_barrier(const QpModel &q);

    // The objective of x, computed here.
    static double objective_of(const QpModel &q, const std::vector<double> &x) {
        double v = 0.0;
        for (size_t j = 0; j < x.size(); j++) v += q.c[j] * x[j];
        for (size_t k = 0; k < q.qv.size(); k++) v += q.qv[k] * x[size_t(q.qi[k])] * x[size_t(q.qj[k])];
        return v;
    }
};

bool close_rel(double a, double b, double tol = 1e-6) {
    return std::fabs(a - b) <= tol * std::max(1.0, std::fabs(b));
}

// The smallest example: min 0.5 (x^2 + y^2) - x - y, x + y <= 1, x, y >= 0.
QpModel example_qp() {
    return {"example", 1, {-1, -1}, {0, 0}, {INF, INF}, {0, 1}, {0, 1}, {0.5, 0.5},
            {{1, 1}}, {'<'}, {1}, -0.75};
}

TEST_F(LpQpSimplexTest, ExampleReachesItsOptimumWithBothSimplexMethods) {
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        int st = 0;
        double obj = 0.0;
        std::vector<double> x;
        ASSERT_NO_FATAL_FAILURE(solve(example_qp(), method, &st, &obj, &x));
        ASSERT_EQ(st, KSM_OPTIMAL);
        EXPECT_NEAR(obj, -0.75, 1e-9);
        EXPECT_NEAR(x[0], 0.5, 1e-7);
        EXPECT_NEAR(x[1], 0.5, 1e-7);
    }
}

// Small convex QPs with known optima, each with both simplex methods and
// the barrier; NAN optima are compared with the barrier alone.
TEST_F(LpQpSimplexTest, SmallConvexProgramsMatchKnownOptima) {
    std::vector<QpModel> cases = {
        example_qp(),
        // Equality row, free variables: min x^2 + y^2 + z^2, x + y + z = 3.
        {"equality row, free variables", 1, {0, 0, 0}, {-INF, -INF, -INF}, {INF, INF, INF},
         {0, 1, 2}, {0, 1, 2}, {1, 1, 1}, {{1, 1, 1}}, {'='}, {3}, 3.0},
        // '>' row with free variables and an off-diagonal term:
        // min x^2 + xy + y^2 + x + 2y, x + y >= 2: 5.75 at (1.25, 0.75).
        {"'>' row, off-diagonal term", 1, {1, 2}, {-INF, -INF}, {INF, INF}, {0, 0, 1},
         {0, 1, 1}, {1, 1, 1}, {{1, 1}}, {'>'}, {2}, 5.75},
        // Free variables, the row inactive: min x^2 + y^2 - 2x + 4y: -5 at (1, -2).
        {"free variables, inactive row", 1, {-2, 4}, {-INF, -INF}, {INF, INF}, {0, 1}, {0, 1},
         {1, 1}, {{1, -1}}, {'<'}, {10}, -5.0},
        // A concave objective maximized: max -x^2 - y^2 + 4x + 2y, x + y <= 2:
        // 4.5 at (1.5, 0.5).
        {"maximization of a concave objective", -1, {4, 2}, {0, 0}, {INF, INF}, {0, 1}, {0, 1},
         {-1, -1}, {{1, 1}}, {'<'}, {2}, 4.5},
        // Optimum at a vertex: min x^2 + y^2 - 10x - 10y, x <= 1, y <= 1:
        // -18 at (1, 1).
        {"optimum at a vertex", 1, {-10, -10}, {0, 0}, {INF, INF}, {0, 1}, {0, 1}, {1, 1},
         {{1, 0}, {0, 1}}, {'<', '<'}, {1, 1}, -18.0},
        // Optimum strictly inside: min x^2 + y^2 - 2x - 2y, x + y <= 10, x, y
        // in [0, 5]: -2 at (1, 1).
        {"optimum strictly inside", 1, {-2, -2}, {0, 0}, {5, 5}, {0, 1}, {0, 1}, {1, 1},
         {{1, 1}}, {'<'}, {10}, -2.0},
        // Boxed, a bound active with a nonzero reduced cost: min x^2 + xy +
        // y^2 - 3x, x, y in [0, 1], x + y <= 5: -2 at (1, 0).
        {"boxed, bounds active", 1, {-3, 0}, {0, 0}, {1, 1}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1},
         {{1, 1}}, {'<'}, {5}, -2.0},
        // Mixed rows and bounds away from zero.
        {"mixed rows", 1, {-1, 2, -3}, {-INF, 1, -2}, {INF, 3, 5}, {0, 0, 1, 1, 2},
         {0, 1, 1, 2, 2}, {2, 1, 1.5, 0.5, 1}, {{1, 2, 1}, {1, -1, 0}, {0, 1, 1}},
         {'=', '<', '>'}, {4, 0.5, 1.5}, NAN},
    };
    for (const QpModel &q : cases) {
        SCOPED_TRACE(q.name);
        int st = 0;
        double reference = q.optimum;
        std::vector<double> x;
        if (std::isnan(reference)) {
            double obj = 0.0;
            ASSERT_NO_FATAL_FAILURE(solve(q, 2, &st, &obj, &x));
            ASSERT_EQ(st, KSM_OPTIMAL);
            reference = obj;
        }
        for (int method : {0, 1}) {
            SCOPED_TRACE(method);
            double obj = 0.0;
            ASSERT_NO_FATAL_FAILURE(solve(q, method, &st, &obj, &x));
            ASSERT_EQ(st, KSM_OPTIMAL);
            EXPECT_TRUE(close_rel(obj, reference)) << obj << " vs " << reference;
            expect_feasible(q, x);
            EXPECT_TRUE(close_rel(objective_of(q, x), reference)) << objective_of(q, x);
        }
    }
}

// Solves q with the barrier and both simplex methods: each simplex
// method ends optimal at the barrier's objective (1e-6 relative), with X
// feasible and the objective recomputed from X the same.
void LpQpSimplexTest::expect_simplex_matches_barrier(const QpModel &q) {
    int st = 0;
    double reference = 0.0;
    std::vector<double> x;
    ASSERT_NO_FATAL_FAILURE(solve(q, 2, &st, &reference, &x));
    ASSERT_EQ(st, KSM_OPTIMAL);
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        double obj = 0.0;
        ASSERT_NO_FATAL_FAILURE(solve(q, method, &st, &obj, &x));
        EXPECT_EQ(st, KSM_OPTIMAL);
        if (st != KSM_OPTIMAL) continue;
        EXPECT_TRUE(close_rel(obj, reference)) << obj << " vs " << reference;
        expect_feasible(q, x);
        EXPECT_TRUE(close_rel(objective_of(q, x), reference)) << objective_of(q, x);
    }
}

// Random convex QPs of 6 to 95 variables: Q = G G' + a small diagonal,
// '<' and '=' rows that a known point satisfies, boxed and free columns;
// both simplex methods against the barrier.  Among them are programs whose
// dual start takes up change-list entries inside a running sequence, and
// (trial 55) one whose dual start meets a small pivot late in a sequence.
TEST_F(LpQpSimplexTest, RandomConvexProgramsMatchTheBarrier) {
    const std::vector<QpModel> programs = random_qp_stream(SANITIZER_BUILD ? 60 : 90);
    for (size_t trial = 0; trial < programs.size(); trial++) {
        SCOPED_TRACE(trial);
        ASSERT_NO_FATAL_FAILURE(expect_simplex_matches_barrier(programs[trial]));
    }
}

// Random convex QPs of assorted shapes, one seed per trial: more or fewer
// rows than columns, many or no equality rows, '>' rows, many, few or no
// free columns, sparse and dense rows, a quadratic part of low rank with
// a tiny diagonal, minimization and maximization.
TEST_F(LpQpSimplexTest, RandomProgramsOfAssortedShapesMatchTheBarrier) {
    const int trials = SANITIZER_BUILD ? 40 : 320;
    for (int trial = 0; trial < trials; trial++) {
        SCOPED_TRACE(trial);
        std::mt19937 rng(static_cast<uint32_t>(7001 + trial));
        RandomQpShape shape;
        shape.n = 4 + (trial * 7) % 57;
        shape.m = 1 + (trial * 5) % (shape.n + 8);
        shape.k = 1 + (trial % 4 == 0 ? shape.n / 2 : (trial * 3) % 6);
        constexpr int free_every[] = {0, 2, 3, 5, 1};
        constexpr int stride[] = {2, 3, 1};
        shape.free_every = free_every[trial % 5];
        const int equalities[] = {0, 1, shape.m / 3, shape.m / 2};
        shape.equalities = std::min(equalities[(trial / 5) % 4], shape.n / 2);
        shape.greater = (trial / 3) % 3 == 0 ? 0 : (shape.m - shape.equalities) / 2;
        shape.stride = stride[(trial / 2) % 3];
        shape.diag = (trial / 7) % 2 == 0 ? 0.1 : 1e-3;
        QpModel q = random_convex_qp(rng, shape);
        if ((trial / 11) % 2 == 1) {
            // The same program as the maximization of its negation.
            q.sense = -1;
            for (double &c : q.c) c = -c;
            for (double &v : q.qv) v = -v;
        }
        ASSERT_NO_FATAL_FAILURE(expect_simplex_matches_barrier(q));
    }
}

TEST_F(LpQpSimplexTest, InfeasibleProgramIsReportedInfeasible) {
    // x + y <= 1 and x + y >= 3.
    QpModel q{"infeasible", 1, {0, 0}, {0, 0}, {INF, INF}, {0, 1}, {0, 1}, {1, 1},
              {{1, 1}, {1, 1}}, {'<', '>'}, {1, 3}, NAN};
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        int st = 0;
        double obj = 0.0;
        std::vector<double> x;
        ASSERT_NO_FATAL_FAILURE(solve(q, method, &st, &obj, &x));
        EXPECT_TRUE(st == KSM_INFEASIBLE || st == KSM_INF_OR_UNBD) << st;
    }
}

// Random programs made infeasible by two copies of their first row,
// a x <= b0 - 1 and a x >= b0 + 1: both methods report them infeasible.
TEST_F(LpQpSimplexTest, RandomInfeasibleProgramsAreReportedInfeasible) {
    for (int trial = 0; trial < (SANITIZER_BUILD ? 10 : 40); trial++) {
        SCOPED_TRACE(trial);
        std::mt19937 rng(static_cast<uint32_t>(9001 + trial));
        RandomQpShape shape;
        shape.n = 4 + (trial * 7) % 40;
        shape.m = 1 + (trial * 5) % (shape.n + 4);
        shape.k = 1 + (trial * 3) % 6;
        shape.free_every = trial % 3 + 2;
        QpModel q = random_convex_qp(rng, shape);
        const std::vector<double> a = q.A[0];
        const double b0 = q.b[0];
        q.A.push_back(a);
        q.row_sense.push_back('<');
        q.b.push_back(b0 - 1.0);
        q.A.push_back(a);
        q.row_sense.push_back('>');
        q.b.push_back(b0 + 1.0);
        for (int method : {0, 1}) {
            SCOPED_TRACE(method);
            int st = 0;
            double obj = 0.0;
            std::vector<double> x;
            ASSERT_NO_FATAL_FAILURE(solve(q, method, &st, &obj, &x));
            EXPECT_TRUE(st == KSM_INFEASIBLE || st == KSM_INF_OR_UNBD) << st;
        }
    }
}

// A non-convex objective is refused before any pivot: 10020 with the
// message of the convexity check.
TEST_F(LpQpSimplexTest, NonConvexObjectiveIsRefused) {
    // min x^2 + 4xy + y^2: Q has the eigenvalue -1.
    QpModel q{"nonconvex", 1, {0, 0}, {-1, -1}, {1, 1}, {0, 0, 1}, {0, 1, 1}, {1, 4, 1},
              {{1, 1}}, {'<'}, {1}, NAN};
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        ASSERT_NO_FATAL_FAILURE(build(&model, q));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
        // NonConvex 1: no retry as a MIP.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "NonConvex", 1), 0);
        EXPECT_EQ(KSMoptimize(model), KSM_ERROR_Q_NOT_PSD);
        const std::string msg = KSMgetmerrormsg(model);
        EXPECT_NE(msg.find("Objective Q not PSD (diagonal adjustment of"), std::string::npos) << msg;
        EXPECT_NE(msg.find("Set NonConvex parameter to -1 or 2 to solve model."),
                  std::string::npos)
            << msg;
    }
}

// A second solve after a change of the row, from what the first left.
TEST_F(LpQpSimplexTest, ChangedRowIsSolvedAgain) {
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        ASSERT_NO_FATAL_FAILURE(build(&model, example_qp()));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        // Tighten the row: the optimum moves to (0.25, 0.25), -0.4375.
        ASSERT_EQ(KSMsetdblattrelement(model, "RHS", 0, 0.5), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), -0.4375, 1e-9);
    }
}

// Netlib LPs made strictly convex by a small diagonal term on every column
// (min c'x + 0.005 x'x): both simplex methods against the barrier.  On
// beaconfd and scorpion the factor takes more than 50 updates between
// refactorizations, so the runs check its accuracy on the way.
TEST_F(LpQpSimplexTest, NetlibProgramsWithADiagonalTermMatchTheBarrier) {
    for (const char *name : {"afiro", "sc50a", "adlittle", "blend", "beaconfd", "scorpion"}) {
        SCOPED_TRACE(name);
        const std::string missing = netlib_missing(name);
        if (!missing.empty()) GTEST_SKIP() << missing;
        if (SANITIZER_BUILD && std::string(name) != "afiro") continue;
        double reference = 0.0;
        for (int method : {2, 0, 1}) {
            SCOPED_TRACE(method);
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0);
            int n = 0;
            ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
            std::vector<int> ind(static_cast<size_t>(n));
            std::vector<double> qv(static_cast<size_t>(n), 0.005);
            for (int j = 0; j < n; j++) ind[size_t(j)] = j;
            ASSERT_EQ(KSMaddqpterms(model, n, ind.data(), ind.data(), qv.data()), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
            ASSERT_EQ(status(), KSM_OPTIMAL);
            if (method == 2)
                reference = objval();
            else
                EXPECT_TRUE(close_rel(objval(), reference)) << objval() << " vs " << reference;
        }
    }
}


// Dense symmetric matrices of the singular PSD Hessians below, row-major.
using Dense = std::vector<double>;

// A convex program whose optimum is x* by construction: the objective
// c'x + x'Hx over the bounds and rows given, with c chosen so that the KKT
// conditions hold at x*.  Bounds at which x* sits get multipliers of 0.5
// to 1.5 (times mult); every other '<' or '>' row is made active with such
// a multiplier and the rest get a slack of 1; '=' rows get multipliers of
// either sign.  The optimum value is then c'x* + x*'Hx* (unique even where
// H is singular and the optimal point is not).
QpModel kkt_program(const char *name, const Dense &h, int n, std::vector<double> lb,
                    std::vector<double> ub, std::vector<std::vector<double>> a,
                    std::vector<char> sense, const std::vector<double> &x, double mult,
                    std::mt19937 &rng) {
    std::uniform_real_distribution<double> u(0.5, 1.5);
    QpModel q;
    q.name = name;
    std::vector<double> grad(size_t(n), 0.0);
    for (int j = 0; j < n; j++) {
        if (x[size_t(j)] == lb[size_t(j)]) grad[size_t(j)] += mult * u(rng);
        if (x[size_t(j)] == ub[size_t(j)]) grad[size_t(j)] -= mult * u(rng);
    }
    for (size_t r = 0; r < a.size(); r++) {
        double ax = 0.0;
        for (int j = 0; j < n; j++) ax += a[r][size_t(j)] * x[size_t(j)];
        const bool active = sense[r] == '=' || r % 2 == 0;
        const double y = sense[r] == '<' ? -mult * u(rng) : sense[r] == '>' ? mult * u(rng)
                                                                              : mult * (u(rng) - 1.0);
        q.b.push_back(active ? ax : sense[r] == '<' ? ax + 1.0 : ax - 1.0);
        if (active)
            for (int j = 0; j < n; j++) grad[size_t(j)] += y * a[r][size_t(j)];
    }
    double value = 0.0;
    for (int i = 0; i < n; i++) {
        double hx = 0.0;
        for (int j = 0; j < n; j++) hx += h[size_t(i) * size_t(n) + size_t(j)] * x[size_t(j)];
        q.c.push_back(grad[size_t(i)] - 2.0 * hx);
        value += (q.c.back() + hx) * x[size_t(i)];
        for (int j = i; j < n; j++) {
            const double v = h[size_t(i) * size_t(n) + size_t(j)];
            if (v == 0.0) continue;
            q.qi.push_back(i);
            q.qj.push_back(j);
            q.qv.push_back(i == j ? v : 2.0 * v);
        }
    }
    q.lb = std::move(lb);
    q.ub = std::move(ub);
    q.A = std::move(a);
    q.row_sense = std::move(sense);
    q.optimum = value;
    return q;
}

// G'G times scale for rows g (each of n entries).
Dense gram(const std::vector<std::vector<double>> &g, int n, double scale) {
    Dense h(size_t(n) * size_t(n), 0.0);
    for (const auto &row : g)
        for (int i = 0; i < n; i++)
            if (row[size_t(i)] != 0.0)
                for (int j = 0; j < n; j++) h[size_t(i) * size_t(n) + size_t(j)] += scale * row[size_t(i)] * row[size_t(j)];
    return h;
}

std::vector<double> random_row(std::mt19937 &rng, int n, double density) {
    std::normal_distribution<double> value(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> row(size_t(n), 0.0);
    for (double &v : row)
        if (u(rng) < density) v = value(rng);
    return row;
}

// Least squares ||G x - h||^2 with a sparse G of fewer rows than columns
// (each entry present with the given density; the linear term takes the
// place of -2 G'h), x in [-1, 1] with a third of the columns at each bound,
// a '<' row and an '=' row.
QpModel least_squares_program(uint32_t seed, int m, int n, double scale, double density) {
    std::mt19937 rng(seed);
    std::vector<std::vector<double>> g;
    for (int r = 0; r < m; r++) g.push_back(random_row(rng, n, density));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(static_cast<size_t>(n));
    for (int j = 0; j < n; j++) x[size_t(j)] = j % 3 == 0 ? -1.0 : j % 3 == 1 ? 1.0 : 0.9 * u(rng);
    return kkt_program("least squares", gram(g, n, scale), n, std::vector<double>(size_t(n), -1.0),
                       std::vector<double>(size_t(n), 1.0), {random_row(rng, n, 0.5), random_row(rng, n, 0.5)},
                       {'<', '='}, x, scale, rng);
}

// A factor model B B' + D with k factors, D zero on every other column,
// x in [0, 1] (a quarter of the columns at each bound) and a '<' row.
QpModel factor_program(uint32_t seed, int n, int k, double scale) {
    std::mt19937 rng(seed);
    std::vector<std::vector<double>> loadings;
    for (int f = 0; f < k; f++) loadings.push_back(random_row(rng, n, 1.0));
    Dense h = gram(loadings, n, scale);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int j = 1; j < n; j += 2) h[size_t(j) * size_t(n) + size_t(j)] += scale * u(rng);
    std::vector<double> x(static_cast<size_t>(n));
    for (int j = 0; j < n; j++) x[size_t(j)] = j % 4 == 0 ? 0.0 : j % 4 == 1 ? 1.0 : 0.05 + 0.9 * u(rng);
    return kkt_program("factor model", h, n, std::vector<double>(size_t(n), 0.0),
                       std::vector<double>(size_t(n), 1.0), {std::vector<double>(size_t(n), 1.0)}, {'<'}, x,
                       scale, rng);
}

// A portfolio: the sample covariance of t < n return scenarios, the
// budget sum x = 1, x >= 0 with a third of the assets out.
QpModel portfolio_program(uint32_t seed, int n, int t, double scale) {
    std::mt19937 rng(seed);
    std::vector<std::vector<double>> returns;
    for (int s = 0; s < t; s++) returns.push_back(random_row(rng, n, 1.0));
    std::vector<double> mean(size_t(n), 0.0);
    for (const auto &r : returns)
        for (int j = 0; j < n; j++) mean[size_t(j)] += r[size_t(j)] / t;
    for (auto &r : returns)
        for (int j = 0; j < n; j++) r[size_t(j)] -= mean[size_t(j)];
    std::uniform_real_distribution<double> u(0.5, 1.5);
    std::vector<double> x(size_t(n), 0.0);
    double total = 0.0;
    for (int j = 0; j < n; j++)
        if (j % 3 != 0) total += (x[size_t(j)] = u(rng));
    for (double &v : x) v /= total;
    return kkt_program("portfolio", gram(returns, n, scale / t), n, std::vector<double>(size_t(n), 0.0),
                       std::vector<double>(size_t(n), INF), {std::vector<double>(size_t(n), 1.0)}, {'='}, x,
                       scale, rng);
}

// Convex programs whose Hessian is singular (least squares with fewer rows
// than columns, a factor model, a portfolio over fewer scenarios than
// assets), at the scale of their data and scaled up and down: the QP
// simplex and the barrier reach the optimum known by construction with a
// feasible point, with the default parameters (the convexity check decides
// between the convex and the non-convex path) and without presolve.
TEST_F(LpQpSimplexTest, SingularHessiansReachTheirOptimum) {
    const int big = SANITIZER_BUILD ? 1 : 2;
    std::vector<QpModel> programs;
    for (uint32_t seed = 1; seed <= (SANITIZER_BUILD ? 2u : 6u); seed++)
        for (const double scale : {1.0, 1e4, 1e-4}) {
            programs.push_back(least_squares_program(seed, big * 24 + 1, big * 26, scale, 0.05));
            programs.push_back(factor_program(seed, big * 40, big * 4, scale));
            programs.push_back(portfolio_program(seed, big * 30, big * 12, scale));
        }
    for (size_t p = 0; p < programs.size(); p++) {
        const QpModel &q = programs[p];
        SCOPED_TRACE(std::to_string(p) + " " + q.name);
        for (int presolve : {-1, 0})
            for (int method : {0, 1, 2}) {
                SCOPED_TRACE("presolve " + std::to_string(presolve) + " method " + std::to_string(method));
                ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve), 0);
                int st = 0;
                double obj = 0.0;
                std::vector<double> x;
                ASSERT_NO_FATAL_FAILURE(solve(q, method, &st, &obj, &x));
                ASSERT_EQ(st, KSM_OPTIMAL);
                EXPECT_TRUE(close_rel(obj, q.optimum)) << obj << " vs " << q.optimum;
                EXPECT_TRUE(close_rel(objective_of(q, x), q.optimum)) << objective_of(q, x);
                expect_feasible(q, x);
            }
    }
}

// The same kinds at sizes where the factorization of the Hessian in its
// fill-reducing order goes astray (least squares of 150 rows over 200
// columns at density 0.02, whose null space is a quarter of the columns,
// took about half of them for not PSD), and scaled by 1e-6 and 1e6: none
// is refused (NonConvex 0 makes a refusal an error instead of a MIP
// solve), and the QP simplex and the barrier reach the optimum with a
// feasible point, with and without presolve.  The objective of a program
// scaled down is compared at its own scale, to 1e-5 of the optimum's size
// (the barrier's convergence tolerance holds it to a few 1e-6):
// optimality tests taken against absolute tolerances ended those solves
// 0.1 % to 37 % above the optimum.
TEST_F(LpQpSimplexTest, LargeSingularHessiansOfEveryScaleReachTheirOptimum) {
    std::vector<QpModel> programs;
    std::vector<double> scales;
    for (uint32_t seed = 1; seed <= (SANITIZER_BUILD ? 1u : 8u); seed++)
        for (const double scale : {1e-6, 1.0, 1e6}) {
            scales.insert(scales.end(), 3, scale);
            if (SANITIZER_BUILD) {
                programs.push_back(least_squares_program(seed, 60, 80, scale, 0.05));
                programs.push_back(factor_program(seed, 60, 6, scale));
                programs.push_back(portfolio_program(seed, 50, 15, scale));
            } else {
                programs.push_back(least_squares_program(seed, 150, 200, scale, 0.02));
                programs.push_back(factor_program(seed, 200, 10, scale));
                programs.push_back(portfolio_program(seed, 150, 50, scale));
            }
        }
    ASSERT_EQ(KSMsetintparam(env, "NonConvex", 0), 0);
    for (size_t p = 0; p < programs.size(); p++) {
        const QpModel &q = programs[p];
        SCOPED_TRACE(std::to_string(p) + " " + q.name);
        for (int presolve : {-1, 0})
            for (int method : {0, 1, 2}) {
                SCOPED_TRACE("presolve " + std::to_string(presolve) + " method " + std::to_string(method));
                ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve), 0);
                int st = 0;
                double obj = 0.0;
                std::vector<double> x;
                ASSERT_NO_FATAL_FAILURE(solve(q, method, &st, &obj, &x));
                ASSERT_EQ(st, KSM_OPTIMAL);
                const double tol = scales[p] < 1.0
                                       ? 1e-5 * std::max(scales[p], std::fabs(q.optimum))
                                       : 1e-6 * std::max(1.0, std::fabs(q.optimum));
                EXPECT_NEAR(obj, q.optimum, tol);
                EXPECT_NEAR(objective_of(q, x), q.optimum, tol);
                expect_feasible(q, x);
            }
    }
}

// A small convex program of mixed columns (free, bounded below, bounded
// above, boxed), its Hessian of rank 2 with a diagonal term on about half
// of the columns, so that some directions carry little curvature, and up
// to four rows through a point inside the bounds.
QpModel mixed_small_program(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    QpModel q;
    q.name = "mixed " + std::to_string(seed);
    const int n = 3 + int(rng() % 10);
    for (int j = 0; j < n; j++) {
        q.c.push_back(10.0 * u(rng));
        const int kind = int(rng() % 3);
        q.lb.push_back(kind == 0 ? -INF : -5.0 * double(rng() % 3));
        q.ub.push_back(kind == 1 ? INF : 2.0 + double(rng() % 5));
    }
    std::vector<std::vector<double>> b(2, std::vector<double>(size_t(n)));
    for (auto &row : b)
        for (double &v : row) v = u(rng);
    for (int i = 0; i < n; i++)
        for (int j = i; j < n; j++) {
            double v = b[0][size_t(i)] * b[0][size_t(j)] + b[1][size_t(i)] * b[1][size_t(j)];
            if (i == j && rng() % 2 != 0) v += 0.5 * (1.0 + u(rng));
            if (std::fabs(v) < 1e-12) continue;
            q.qi.push_back(i);
            q.qj.push_back(j);
            q.qv.push_back(i == j ? v : 2.0 * v);
        }
    const int m = int(rng() % 5);
    for (int r = 0; r < m; r++) {
        std::vector<double> a(size_t(n), 0.0);
        double at = 0.0;
        for (int j = 0; j < n; j++) {
            if (rng() % 2 != 0) a[size_t(j)] = std::round(4.0 * u(rng));
            at += a[size_t(j)] * std::clamp(0.0, q.lb[size_t(j)], q.ub[size_t(j)]);
        }
        const int kind = int(rng() % 3);
        q.A.push_back(a);
        q.row_sense.push_back(kind == 0 ? '=' : kind == 1 ? '<' : '>');
        q.b.push_back(kind == 0 ? at : kind == 1 ? at + 1.0 + double(rng() % 3) : at - 1.0 - double(rng() % 3));
    }
    return q;
}

// Small convex programs with their objective scaled by 1e-6, against the
// barrier on the program as drawn: every method, with and without
// presolve, ends optimal at 1e-6 times that optimum (to 1e-5 of its size)
// with a feasible point whose objective is ObjVal.  Tolerances taken as
// absolute numbers had the QP simplex stop up to 26 % above the optimum
// and the barrier's factor of the Hessian drop a direction of curvature
// 1e-10 as a zero pivot, so that it solved another model (program 1056).
// (Presolve's choice of bound for an empty column of a cost below
// OptimalityTol is held by the column-pass tests.)
TEST_F(LpQpSimplexTest, ProgramsWithTheirObjectiveScaledDownKeepTheirOptimum) {
    constexpr double SCALE = 1e-6;
    std::vector<uint32_t> seeds;
    for (uint32_t s = 0; s < (SANITIZER_BUILD ? 30u : 150u); s++) seeds.push_back(s);
    seeds.push_back(1056);
    for (uint32_t seed : seeds) {
        const QpModel q = mixed_small_program(seed);
        SCOPED_TRACE(q.name);
        ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
        int st = 0;
        double reference = 0.0;
        std::vector<double> x;
        ASSERT_NO_FATAL_FAILURE(solve(q, 2, &st, &reference, &x));
        if (st != KSM_OPTIMAL) continue;  // infeasible or unbounded as drawn
        QpModel scaled = q;
        for (double &c : scaled.c) c *= SCALE;
        for (double &v : scaled.qv) v *= SCALE;
        const double tol = 1e-5 * SCALE * std::max(1.0, std::fabs(reference));
        for (int presolve : {-1, 0})
            for (int method : {0, 1, 2}) {
                SCOPED_TRACE("presolve " + std::to_string(presolve) + " method " + std::to_string(method));
                ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve), 0);
                double obj = 0.0;
                ASSERT_NO_FATAL_FAILURE(solve(scaled, method, &st, &obj, &x));
                ASSERT_EQ(st, KSM_OPTIMAL);
                EXPECT_NEAR(obj, SCALE * reference, tol);
                EXPECT_NEAR(objective_of(scaled, x), obj, tol);
                expect_feasible(scaled, x);
            }
    }
}

// A user callback on a QP solve: what it reads of the simplex progress,
// and KSMterminate once it has seen `stop_at` iterations.
struct QpCallbackHost {
    double stop_at = 1e100;
    int failed_queries = 0;
    std::vector<double> iterations;
};

int qp_host_callback(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_SIMPLEX) return 0;
    QpCallbackHost *h = static_cast<QpCallbackHost *>(usrdata);
    double iterations = -1.0, objective = 0.0;
    if (KSMcbget(cbdata, where, CB_SIMPLEX_ITERATIONS, &iterations) != 0 ||
        KSMcbget(cbdata, where, CB_SIMPLEX_OBJECTIVE, &objective) != 0)
        h->failed_queries++;
    h->iterations.push_back(iterations);
    if (iterations >= h->stop_at) KSMterminate(model);
    return 0;
}

// A run stopped by the iteration limit or by the callback ends with that
// status; lifted, the next solve reaches the optimum from what the
// stopped run left.  The callback reads the run's progress throughout.
TEST_F(LpQpSimplexTest, StoppedRunsEndWithTheirStatusAndSolveAgain) {
    const QpModel q = mid_size_random_qp();
    int st = 0;
    double reference = 0.0;
    std::vector<double> x;
    ASSERT_NO_FATAL_FAILURE(solve(q, 2, &st, &reference, &x));
    ASSERT_EQ(st, KSM_OPTIMAL);
    struct Case {
        const char *what;
        double iteration_limit;
        double callback_stop;  // 0: no callback
        int status;
    };
    const Case cases[] = {
        {"iteration limit", 5, 0, KSM_ITERATION_LIMIT},
        {"terminate from the callback", 1e100, 25, KSM_INTERRUPTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int method : {0, 1}) {
            SCOPED_TRACE(method);
            ASSERT_NO_FATAL_FAILURE(build(&model, q));
            KSMenv *menv = KSMgetenv(model);
            ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
            ASSERT_EQ(KSMsetdblparam(menv, "IterationLimit", c.iteration_limit), 0);
            QpCallbackHost host;
            host.stop_at = c.callback_stop;
            if (c.callback_stop > 0) {
                ASSERT_EQ(KSMsetcallbackfunc(model, qp_host_callback, &host), 0);
            }
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
            EXPECT_EQ(status(), c.status);
            if (c.callback_stop > 0) {
                EXPECT_EQ(host.failed_queries, 0);
                ASSERT_FALSE(host.iterations.empty());
                EXPECT_GE(host.iterations.back(), c.callback_stop);
                EXPECT_TRUE(std::is_sorted(host.iterations.begin(), host.iterations.end()));
                ASSERT_EQ(KSMsetcallbackfunc(model, nullptr, nullptr), 0);
            }
            ASSERT_EQ(KSMsetdblparam(menv, "IterationLimit", 1e100), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
            ASSERT_EQ(status(), KSM_OPTIMAL);
            EXPECT_TRUE(close_rel(objval(), reference)) << objval() << " vs " << reference;
            ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, int(q.c.size()), x.data()), 0);
            expect_feasible(q, x);
        }
    }
}

// An optimum beyond Cutoff ends as CUTOFF with either start; one within it
// stays optimal.
TEST_F(LpQpSimplexTest, OptimumBeyondTheCutoffEndsAsCutoff) {
    const QpModel q = mid_size_random_qp();
    int st = 0;
    double reference = 0.0;
    std::vector<double> x;
    ASSERT_NO_FATAL_FAILURE(solve(q, 2, &st, &reference, &x));
    ASSERT_EQ(st, KSM_OPTIMAL);
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        for (double margin : {-1.0, 1.0}) {
            SCOPED_TRACE(margin);
            ASSERT_NO_FATAL_FAILURE(build(&model, q));
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
            ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", reference + margin), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
            if (margin < 0) {
                EXPECT_EQ(status(), KSM_CUTOFF);
            } else {
                ASSERT_EQ(status(), KSM_OPTIMAL);
                EXPECT_TRUE(close_rel(objval(), reference)) << objval() << " vs " << reference;
            }
        }
    }
}

// The progress lines of a QP solve: the header and the line of iteration 0
// when the run starts there (the separable start), and the closing line
// with the iteration count and the objective before the summary.
TEST_F(LpQpSimplexTest, LogShowsTheFirstAndTheClosingLines) {
    const QpModel q = mid_size_random_qp();
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        ASSERT_NO_FATAL_FAILURE(build(&model, q));
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        const std::string header =
            "Iteration    Objective       Primal Inf.    Dual Inf.      Time\n";
        if (method == 1) {
            const size_t h = log.find(header);
            ASSERT_NE(h, std::string::npos) << log;
            EXPECT_EQ(log.compare(h + header.size(), 9, "       0 "), 0) << log;
        }
        double iterations = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iterations), 0);
        char closing[128];
        std::snprintf(closing, sizeof closing, " %7.0f   %14.7e  %13.6e  %13.6e", iterations,
                      objval(), 0.0, 0.0);
        const size_t at = log.find(closing);
        ASSERT_NE(at, std::string::npos) << closing << "\n" << log;
        EXPECT_LT(at, log.rfind("Solved in")) << log;
    }
}

// Quad 1 runs the QP simplex in the extended build: with both methods it
// reaches the optimum of the double build, as the LP without the
// quadratic terms does.
TEST_F(LpQpSimplexTest, ExtendedBuildSolvesAsTheDoubleBuild) {
    QpModel lp = example_qp();
    lp.qi.clear();
    lp.qj.clear();
    lp.qv.clear();
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        double objs[2] = {0.0, 0.0};
        for (int quad : {0, 1}) {
            SCOPED_TRACE(quad);
            ASSERT_NO_FATAL_FAILURE(build(&model, example_qp()));
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Quad", quad), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
            EXPECT_EQ(status(), KSM_OPTIMAL);
            objs[quad] = objval();
        }
        EXPECT_NEAR(objs[0], objs[1], 1e-9 * (1.0 + std::fabs(objs[0])));
        ASSERT_NO_FATAL_FAILURE(build(&model, lp));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Quad", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), -1.0, 1e-12);
    }
}


}  // namespace
