// LPs with piecewise-linear objective terms solved by the simplex through
// KSMoptimize: known answers, and a table of small models each checked
// against the same model written as an LP with one column per piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "sanitizer_build.h"
#include "simplex/counting_heap.h"
#include "simplex/pwl_lp_fixture.h"
#include "test_env.h"

namespace {

class LpPwlTest : public QuietEnvTest {
protected:
    // The model with its piecewise-linear terms.
    void build(const PwlLp &lp) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(load_pwl_lp(env, lp, &model));
    }

    // The optimum of the same model with each term written as one column
    // per piece.
    double reference_optimum(const PwlLp &lp) { return pwl_lp_reference(env, lp); }

    static int solve(KSMmodel *m, int method) {
        EXPECT_EQ(KSMsetintparam(KSMgetenv(m), "Method", method), 0);
        EXPECT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(KSMgetenv(m));
        int s = 0;
        EXPECT_EQ(KSMgetintattr(m, "Status", &s), 0);
        return s;
    }

    // The model solves to OPTIMAL with the method, at the expected
    // objective, and its point passes expect_feasible_point.
    void expect_optimum(const PwlLp &lp, int method, double expected) {
        ASSERT_EQ(solve(model, method), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), expected, 1e-6 * std::max(1.0, std::fabs(expected)));
        ASSERT_NO_FATAL_FAILURE(expect_feasible_point(lp));
    }

    // X of the model satisfies rows and bounds, and its objective
    // evaluated with the functions is ObjVal.
    void expect_feasible_point(const PwlLp &lp) {
        const int n = int(lp.lp.obj.size());
        std::vector<double> x(static_cast<size_t>(n));
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        expect_pwl_lp_feasible(lp, x, 1e-6);
        const double value = pwl_lp_objective(lp, x);
        EXPECT_NEAR(value, objval(), 1e-6 * std::max(1.0, std::fabs(value)));
    }
};

TEST_F(LpPwlTest, ParabolaPointsOnAnInnerRange) {
    // Points (0,0), (1,1), (2,4) on x in [0.5, 1.5]: pieces of slope 1 and 3.
    const std::vector<double> px{0, 1, 2}, py{0, 1, 4};
    struct Case {
        int sense;
        double lb, ub, obj;
    };
    const Case cases[] = {{1, 0.5, 1.5, 0.5}, {-1, 0.5, 1.5, 2.5}, {1, 1.5, 1.5, 2.5}, {-1, 1.5, 1.5, 2.5}};
    for (const Case &c : cases) {
        for (int method : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "sense " << c.sense << " lb " << c.lb << " method " << method);
            PwlLp lp{"parabola", {c.sense, {0.0}, {}, "", {}, {c.lb}, {c.ub}}, {{0, px, py}}};
            ASSERT_NO_FATAL_FAILURE(build(lp));
            int count = 0;
            EXPECT_EQ(KSMgetintattr(model, "NumPWLObjVars", &count), 0);
            EXPECT_EQ(count, 1);
            ASSERT_EQ(solve(model, method), KSM_OPTIMAL);
            EXPECT_NEAR(objval(), c.obj, 1e-9);
            ASSERT_NO_FATAL_FAILURE(expect_feasible_point(lp));
        }
    }
}

TEST_F(LpPwlTest, SmallModelsMatchTheirOneColumnPerPieceForm) {
    const PwlLp cases[] = {
        {"two columns with rows",
         {1, {0, 0}, {{1, 1}, {1, -1}}, "><", {3, 1}, {0, 0}, {4, 4}},
         {{0, {0, 1, 2, 4}, {0, 1, 4, 16}}, {1, {0, 1, 2, 4}, {2, 0.5, 0, 1}}}},
        {"optimum on breakpoints",
         {1, {0, 0}, {{1, 1}}, "=", {3}, {-5, -5}, {5, 6}},
         {{0, {-5, 1, 5}, {6, 0, 4}}, {1, {-5, 2, 6}, {7, 0, 4}}}},
        {"unbounded last piece held by a row",
         {1, {0, 1}, {{1, 1}}, "<", {10}, {0, 0}, {INF, INF}},
         {{0, {0, 1, 2}, {0, -1, -1.5}}}},
        {"fixed column beside a pieced one",
         {1, {0, 0}, {{1, 1}}, "<", {2}, {1.5, 0}, {1.5, 3}},
         {{0, {0, 1, 2}, {0, 1, 4}}, {1, {0, 1, 3}, {0, -2, 0}}}},
        {"maximizing concave points",
         {-1, {0, 1}, {{1, 1}}, "<", {2}, {0, 0}, {3, 10}},
         {{0, {0, 1, 3}, {0, 3, 4}}}},
        {"free column with an infinite first piece",
         {1, {0, 1}, {{1, 1}}, ">", {2}, {-INF, 0}, {INF, INF}},
         {{0, {-1, 0, 1}, {2, 0, 0.5}}}},
        {"equalities crossing several breakpoints",
         {1, {0, 0, 0}, {{1, 1, 1}, {1, 0, -1}}, "==", {6, 1}, {0, 0, 0}, {6, 6, 6}},
         {{0, {0, 1, 2, 3, 6}, {0, 1, 3, 6, 15}},
          {1, {0, 2, 4, 6}, {0, 1, 4, 9}},
          {2, {0, 1, 3, 6}, {5, 3, 2, 3}}}},
        {"plain columns and a pieced one",
         {1, {2, 0, -1}, {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}}, "><<", {3, 9, 6}, {0, 0, 0},
          {5, 8, 4}},
         {{1, {0, 2, 5, 8}, {0, -4, -5, 1}}}},
    };
    for (const PwlLp &lp : cases) {
        for (int method : {0, 1}) {
            SCOPED_TRACE(testing::Message() << lp.name << ", method " << method);
            const double expected = reference_optimum(lp);
            ASSERT_FALSE(HasFailure());
            ASSERT_NO_FATAL_FAILURE(build(lp));
            ASSERT_NO_FATAL_FAILURE(expect_optimum(lp, method, expected));
        }
    }
}

// Generated models: convex terms (slopes rising from a random start by
// random steps) on most columns, random rows around a known point so that
// they are feasible, bounds finite or not.  Each is checked against its
// one-column-per-piece form.
PwlLp generated_lp(unsigned seed, int n, int m) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    PwlLp lp{"generated", {1, {}, {}, "", {}, {}, {}}, {}};
    std::vector<double> point(static_cast<size_t>(n));
    for (int j = 0; j < n; j++) {
        const bool open_lb = u(gen) < 0.2, open_ub = u(gen) < 0.3;
        const double lo = std::floor(-5.0 * u(gen));
        const double hi = lo + 1.0 + std::floor(8.0 * u(gen));
        lp.lp.lb.push_back(open_lb ? -INF : lo);
        lp.lp.ub.push_back(open_ub ? INF : hi);
        lp.lp.obj.push_back(std::floor(10.0 * u(gen)) / 2.0 - 2.0);
        point[size_t(j)] = lo + (hi - lo) * u(gen);
        if (u(gen) < 0.75) {
            PwlTerm t{j, {}, {}};
            const int pts = 2 + int(4.0 * u(gen));
            double x = lo, y = 0.0, slope = -3.0 + 4.0 * u(gen);
            for (int k = 0; k < pts; k++) {
                t.x.push_back(k == pts - 1 ? hi : x);
                t.y.push_back(y);
                const double step = (hi - lo) / (pts - 1);
                x += step;
                y += slope * step;
                slope += 0.25 + 2.0 * u(gen);
            }
            lp.terms.push_back(t);
        }
    }
    for (int i = 0; i < m; i++) {
        std::vector<double> row(static_cast<size_t>(n), 0.0);
        double act = 0.0;
        for (int j = 0; j < n; j++) {
            if (u(gen) < 0.5) continue;
            row[size_t(j)] = std::floor(9.0 * u(gen)) - 4.0;
            act += row[size_t(j)] * point[size_t(j)];
        }
        const double r = u(gen);
        const char sense = r < 0.4 ? '<' : (r < 0.8 ? '>' : '=');
        lp.lp.a.push_back(row);
        lp.lp.sense.push_back(sense);
        lp.lp.rhs.push_back(sense == '<' ? act + 2.0 * u(gen) : (sense == '>' ? act - 2.0 * u(gen) : act));
    }
    // Box rows keep every column with an open bound within [-20, 20].
    for (int j = 0; j < n; j++) {
        if (lp.lp.lb[size_t(j)] > -INF && lp.lp.ub[size_t(j)] < INF) continue;
        std::vector<double> row(static_cast<size_t>(n), 0.0);
        row[size_t(j)] = 1.0;
        lp.lp.a.push_back(row);
        lp.lp.sense.push_back('<');
        lp.lp.rhs.push_back(20.0);
        lp.lp.a.push_back(row);
        lp.lp.sense.push_back('>');
        lp.lp.rhs.push_back(-20.0);
    }
    return lp;
}

TEST_F(LpPwlTest, GeneratedModelsMatchTheirOneColumnPerPieceForm) {
    struct Size {
        int n, m;
    };
    const Size sizes[] = {{4, 3}, {10, 6}, {25, 15}, {40, 30}};
    unsigned seed = 7;
    for (const Size &sz : sizes) {
        for (int rep = 0; rep < 5; rep++, seed++) {
            const PwlLp lp = generated_lp(seed, sz.n, sz.m);
            const double expected = reference_optimum(lp);
            ASSERT_FALSE(HasFailure()) << "seed " << seed;
            ASSERT_NO_FATAL_FAILURE(build(lp));
            for (int method : {0, 1, -1}) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << ", method " << method);
                ASSERT_EQ(KSMreset(model, 0), 0);
                ASSERT_NO_FATAL_FAILURE(expect_optimum(lp, method, expected));
            }
        }
    }
}

// A model solved once and changed (a right-hand side, then a bound) is
// solved again from what the first solve left, to the optimum of the
// changed model.
TEST_F(LpPwlTest, ResolveAfterChangesStartsFromTheEarlierBasis) {
    PwlLp lp{"two columns with rows",
             {1, {0, 0, 1}, {{1, 1, 1}, {1, -1, 0}}, "><", {3, 1}, {0, 0, 0}, {4, 4, 10}},
             {{0, {0, 1, 2, 4}, {0, 1, 4, 16}}, {1, {0, 1, 2, 4}, {2, 0.5, 0, 1}}}};
    for (int method : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "method " << method);
        PwlLp changed = lp;
        ASSERT_NO_FATAL_FAILURE(build(changed));
        ASSERT_EQ(solve(model, method), KSM_OPTIMAL);
        struct Step {
            const char *what;
            int index;
            double value;
        };
        const Step steps[] = {{"RHS", 0, 5.5}, {"UB", 1, 1.5}, {"LB", 0, 2.5}, {"RHS", 1, 2.0}};
        for (const Step &st : steps) {
            SCOPED_TRACE(testing::Message() << st.what << " " << st.index << " = " << st.value);
            ASSERT_EQ(KSMsetdblattrelement(model, st.what, st.index, st.value), 0);
            if (std::string(st.what) == "RHS") changed.lp.rhs[size_t(st.index)] = st.value;
            if (std::string(st.what) == "UB") changed.lp.ub[size_t(st.index)] = st.value;
            if (std::string(st.what) == "LB") changed.lp.lb[size_t(st.index)] = st.value;
            const double expected = reference_optimum(changed);
            ASSERT_FALSE(HasFailure());
            ASSERT_NO_FATAL_FAILURE(expect_optimum(changed, method, expected));
        }
    }
}

TEST_F(LpPwlTest, UnboundedAndInfeasibleModelsAreReportedSo) {
    struct Case {
        PwlLp lp;
        int status;
    };
    const Case cases[] = {
        // The last piece falls without end and nothing holds the column.
        {{"unbounded last piece", {1, {0, 1}, {{0, 1}}, "<", {3}, {0, 0}, {INF, 3}},
          {{0, {0, 1, 2}, {0, -1, -1.5}}}},
         KSM_UNBOUNDED},
        // The first piece rises, so the function falls without end below.
        {{"unbounded first piece", {1, {0, 1}, {{1, 1}}, "<", {3}, {-INF, 0}, {INF, 3}},
          {{0, {0, 1, 2}, {0, 2, 5}}}},
         KSM_UNBOUNDED},
        {{"row beyond the pieces", {1, {0, 0}, {{1, 1}}, ">", {3}, {0, 0}, {1, 1}},
          {{0, {0, 0.5, 1}, {0, 1, 3}}}},
         KSM_INFEASIBLE},
    };
    for (const Case &c : cases) {
        for (int method : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.lp.name << ", method " << method);
            ASSERT_NO_FATAL_FAILURE(build(c.lp));
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "InfUnbdInfo", 0), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "DualReductions", 1), 0);
            const int s = solve(model, method);
            EXPECT_TRUE(s == c.status || s == KSM_INF_OR_UNBD) << "status " << s;
        }
    }
}

// The optimum and the primal simplex's iteration count (Method 0) of the
// model written with one column per piece, solved in env.
void reference_primal(KSMenv *env, const PwlLp &c, double *optimum, double *iterations) {
    double constant = 0;
    const DenseLp lp = pwl_lp_by_pieces(c, &constant);
    KSMmodel *ref = nullptr;
    ASSERT_NO_FATAL_FAILURE(load_dense_lp(env, "pieces", lp, &ref));
    EXPECT_EQ(KSMsetintparam(KSMgetenv(ref), "Method", 0), 0);
    EXPECT_EQ(KSMoptimize(ref), 0);
    int s = 0;
    EXPECT_EQ(KSMgetintattr(ref, "Status", &s), 0);
    EXPECT_EQ(s, KSM_OPTIMAL) << c.name;
    EXPECT_EQ(KSMgetdblattr(ref, "ObjVal", optimum), 0);
    EXPECT_EQ(KSMgetdblattr(ref, "IterCount", iterations), 0);
    *optimum += constant;
    KSMfreemodel(ref);
}

// Models on which the columns cross many breakpoints: n columns with
// convex terms of many pieces (slopes rising from below zero) tied by a
// few rows that push them up and across each other.
PwlLp crossing_lp(unsigned seed, int n, int m, int pieces) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    PwlLp lp{"crossings", {1, {}, {}, "", {}, {}, {}}, {}};
    for (int j = 0; j < n; j++) {
        lp.lp.lb.push_back(0.0);
        lp.lp.ub.push_back(10.0);
        lp.lp.obj.push_back(0.0);
        PwlTerm t{j, {}, {}};
        double y = 0.0, slope = -4.0 * u(gen);
        for (int k = 0; k <= pieces; k++) {
            const double x = 10.0 * k / pieces;
            t.x.push_back(x);
            t.y.push_back(y);
            y += slope * 10.0 / pieces;
            slope += 0.05 + u(gen);
        }
        lp.terms.push_back(t);
    }
    for (int i = 0; i < m; i++) {
        std::vector<double> row(static_cast<size_t>(n), 0.0);
        double total = 0.0;
        for (int j = 0; j < n; j++) {
            if (u(gen) < 0.6) continue;
            row[size_t(j)] = 1.0 + std::floor(3.0 * u(gen));
            total += row[size_t(j)];
        }
        lp.lp.a.push_back(row);
        lp.lp.sense.push_back(i % 2 == 0 ? '>' : '<');
        lp.lp.rhs.push_back(i % 2 == 0 ? 6.0 * total * u(gen) : 4.0 * total + 6.0 * total * u(gen));
    }
    return lp;
}

// The primal simplex crosses breakpoints within one run: on generated
// models its iteration count is of the order of that of the same model
// written with one column per piece.
TEST_F(LpPwlTest, PrimalIterationsStayOfTheOrderOfTheOneColumnPerPieceForm) {
    struct Size {
        const char *kind;
        int n, m, pieces;
    };
    const Size sizes[] = {{"generated", SANITIZER_BUILD ? 60 : 200, SANITIZER_BUILD ? 40 : 120, 0},
                          {"crossings", SANITIZER_BUILD ? 30 : 120, SANITIZER_BUILD ? 8 : 30, 20}};
    unsigned seed = 101;
    for (const Size &sz : sizes) {
        for (int rep = 0; rep < 3; rep++, seed++) {
            SCOPED_TRACE(testing::Message() << sz.kind << ", seed " << seed);
            const PwlLp lp = sz.pieces > 0 ? crossing_lp(seed, sz.n, sz.m, sz.pieces)
                                           : generated_lp(seed, sz.n, sz.m);
            double expected = 0.0, ref_iters = 0.0;
            ASSERT_NO_FATAL_FAILURE(reference_primal(env, lp, &expected, &ref_iters));
            ASSERT_FALSE(HasFailure());
            ASSERT_NO_FATAL_FAILURE(build(lp));
            ASSERT_NO_FATAL_FAILURE(expect_optimum(lp, 0, expected));
            double iters = 0.0;
            ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iters), 0);
            EXPECT_LE(iters, 3.0 * ref_iters + 100.0) << "reference " << ref_iters;
        }
    }
}

// Columns whose convex terms fall over many pieces before they rise, tied
// by rows that do not bind: each column goes to the breakpoint where its
// function turns, passing the breakpoints before it in one step, where the
// one-column-per-piece form takes a step per piece.
TEST_F(LpPwlTest, ColumnsPassManyBreakpointsInOneStep) {
    const int n = 40, pieces = 24;
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    PwlLp lp{"many breakpoints", {1, {}, {{}, {}}, "<<", {1e4, 1e4}, {}, {}}, {}};
    for (int j = 0; j < n; j++) {
        lp.lp.obj.push_back(0.0);
        lp.lp.lb.push_back(0.0);
        lp.lp.ub.push_back(double(pieces));
        lp.lp.a[0].push_back(1.0);
        lp.lp.a[1].push_back(double(1 + j % 3));
        PwlTerm t{j, {}, {}};
        const int turn = 4 + int(u(gen) * (pieces - 8));
        double y = 0.0;
        for (int k = 0; k <= pieces; k++) {
            t.x.push_back(double(k));
            t.y.push_back(y);
            y += (k < turn ? -1.0 : 0.5) * (1.0 + 0.01 * std::abs(k - turn));
        }
        lp.terms.push_back(t);
    }
    // Without presolve, which would solve the separable reference alone.
    ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
    double expected = 0.0, ref_iters = 0.0;
    ASSERT_NO_FATAL_FAILURE(reference_primal(env, lp, &expected, &ref_iters));
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(build(lp));
    ASSERT_NO_FATAL_FAILURE(expect_optimum(lp, 0, expected));
    double iters = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iters), 0);
    EXPECT_LE(4.0 * iters, ref_iters) << "reference " << ref_iters;
}

// Columns with convex terms tied to one plain column y by equality rows
// x_j = y, y with a falling cost: once the columns are basic, the ray of
// the last one to enter takes y and every basic column across the same
// breakpoints.  Column j has unit pieces of slopes w_j * k; y's cost lies
// between the total slopes of pieces 7 and 8, so the optimum is y = 8 when
// there are more than 8 pieces.
PwlLp basic_crossing_lp(int n, int pieces) {
    PwlLp lp{"basic crossings", {1, {}, {}, "", {}, {}, {}}, {}};
    double total = 0.0;  // sum of the slope factors
    for (int j = 0; j < n; j++) {
        const double w = 1.0 + 0.1 * j;
        total += w;
        lp.lp.lb.push_back(0.0);
        lp.lp.ub.push_back(double(pieces));
        lp.lp.obj.push_back(0.0);
        PwlTerm t{j, {}, {}};
        double y = 0.0;
        for (int k = 0; k <= pieces; k++) {
            t.x.push_back(double(k));
            t.y.push_back(y);
            y += w * k;  // slope w * k on piece k
        }
        lp.terms.push_back(t);
    }
    lp.lp.lb.push_back(0.0);
    lp.lp.ub.push_back(double(pieces));
    lp.lp.obj.push_back(-7.5 * total);
    for (int j = 0; j < n; j++) {
        std::vector<double> row(static_cast<size_t>(n) + 1, 0.0);
        row[size_t(j)] = 1.0;
        row[size_t(n)] = -1.0;
        lp.lp.a.push_back(row);
        lp.lp.sense.push_back('=');
        lp.lp.rhs.push_back(0.0);
    }
    return lp;
}

// The ratio test goes to the minimizer of the objective along the ray, so
// the basic columns pass their breakpoints within one step; stopping each
// of them at every breakpoint costs an iteration per crossing, n * 8 here.
TEST_F(LpPwlTest, BasicColumnsPassManyBreakpointsInOneStep) {
    const int n = 10;
    const PwlLp lp = basic_crossing_lp(n, 12);
    // Without presolve, which would substitute the rows away.
    ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
    double expected = 0.0, ref_iters = 0.0;
    ASSERT_NO_FATAL_FAILURE(reference_primal(env, lp, &expected, &ref_iters));
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(build(lp));
    for (int method : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "method " << method);
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_NO_FATAL_FAILURE(expect_optimum(lp, method, expected));
        std::vector<double> x(static_cast<size_t>(n) + 1);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n + 1, x.data()), 0);
        EXPECT_NEAR(x[size_t(n)], 8.0, 1e-6);
        if (method != 0) continue;
        double iters = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iters), 0);
        EXPECT_LE(iters, 4.0 * n) << "reference " << ref_iters;
    }
}

// Degenerate models and ties: optima on breakpoints of every column,
// identical columns, flat pieces, rows with right-hand side 0.
TEST_F(LpPwlTest, DegenerateAndTiedModelsMatchTheirOneColumnPerPieceForm) {
    const std::vector<double> kx{0, 1, 2, 3}, ky{0, -1, -1, 1};  // slopes -1, 0, 2
    const PwlLp cases[] = {
        {"identical columns in one row", {1, {0, 0}, {{1, 1}}, "=", {3}, {0, 0}, {3, 3}},
         {{0, kx, ky}, {1, kx, ky}}},
        {"identical columns, flat pieces",
         {1, {0, 0, 0}, {{1, 1, 1}}, ">", {1}, {0, 0, 0}, {3, 3, 3}},
         {{0, kx, ky}, {1, kx, ky}, {2, kx, ky}}},
        {"rows of rhs 0 on breakpoints",
         {1, {0, 0, 0}, {{1, -1, 0}, {0, 1, -1}, {1, 1, 1}}, "==>", {0, 0, 6}, {0, 0, 0},
          {4, 4, 4}},
         {{0, {0, 2, 4}, {0, 2, 8}}, {1, {0, 2, 4}, {0, 1, 6}}, {2, {0, 2, 4}, {0, 0, 4}}}},
        {"every column held on a breakpoint",
         {1, {0, 0}, {{1, 1}, {1, -1}}, "<>", {8, -8}, {0, 0}, {4, 4}},
         {{0, {0, 1, 4}, {0, -2, 1}}, {1, {0, 3, 4}, {0, -6, -5}}}},
        {"maximum of two equal concave terms", {-1, {0, 0}, {{1, 1}}, "<", {4}, {0, 0}, {5, 5}},
         {{0, {0, 2, 5}, {0, 2, 2}}, {1, {0, 2, 5}, {0, 2, 2}}}},
    };
    for (const PwlLp &lp : cases) {
        for (int method : {0, 1}) {
            SCOPED_TRACE(testing::Message() << lp.name << ", method " << method);
            const double expected = reference_optimum(lp);
            ASSERT_FALSE(HasFailure());
            ASSERT_NO_FATAL_FAILURE(build(lp));
            ASSERT_NO_FATAL_FAILURE(expect_optimum(lp, method, expected));
        }
    }
}

// With presolve off and InfUnbdInfo on the primal's own verdicts are
// reported as they are: an unbounded last piece gives Status 5, rows
// beyond the pieces' ranges Status 3.
TEST_F(LpPwlTest, PrimalVerdictsOnUnboundedAndInfeasibleModels) {
    struct Case {
        PwlLp lp;
        int status;
    };
    const Case cases[] = {
        {{"unbounded last piece of a basic column",
          {1, {0, 0.25}, {{1, -1}}, "=", {1}, {0, 0}, {INF, INF}},
          {{0, {0, 1, 2}, {0, -1, -1.5}}}},
         KSM_UNBOUNDED},
        {{"unbounded last piece, column alone", {1, {0, 0}, {{0, 1}}, "<", {2}, {0, 0}, {INF, 2}},
          {{0, {0, 1, 2}, {0, 1, 0.5}}}},
         KSM_UNBOUNDED},
        {{"unbounded first piece", {1, {0, 1}, {{1, 1}}, "<", {3}, {-INF, 0}, {4, 3}},
          {{0, {-1, 0, 1}, {-1, 0, 2}}}},
         KSM_UNBOUNDED},
        {{"rows beyond the pieces", {1, {0, 0}, {{1, 1}, {1, -1}}, "><", {5, 1}, {0, 0}, {2, 2}},
          {{0, {0, 1, 2}, {0, 1, 3}}, {1, {0, 1, 2}, {1, 0, 1}}}},
         KSM_INFEASIBLE},
        {{"conflicting equalities", {1, {0, 0}, {{1, 1}, {1, 1}}, "==", {2, 3}, {0, 0}, {4, 4}},
          {{0, {0, 1, 4}, {0, -1, 2}}}},
         KSM_INFEASIBLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lp.name);
        ASSERT_NO_FATAL_FAILURE(build(c.lp));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "InfUnbdInfo", 1), 0);
        EXPECT_EQ(solve(model, 0), c.status);
    }
}

// Out of memory anywhere in a PWL solve: the solve fails with 10001 and
// keeps nothing, and the model solves to its optimum once memory is back.
// Runs KSMoptimize on model with every allocation budget up to the first
// that lets it reach the optimum: each failure is 10001 and leaves a model
// that solves to the same optimum once memory is back.
void sweep_to_optimum(CountingHeap *heap, KSMmodel *model) {
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 0), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    double expected = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &expected), 0);

    bool solved = false;
    for (long budget = 0; budget < 5000 && !solved; budget++) {
        SCOPED_TRACE(testing::Message() << "budget " << budget);
        ASSERT_EQ(KSMreset(model, 1), 0);
        heap->budget = budget;
        const int rc = KSMoptimize(model);
        heap->budget = -1;
        int status = 0;
        if (rc == 0) {
            ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
            solved = status == KSM_OPTIMAL;
            if (solved) {
                double v = 0.0;
                ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &v), 0);
                EXPECT_NEAR(v, expected, 1e-9 * (1.0 + std::fabs(expected)));
            }
            continue;
        }
        ASSERT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY);
        // Memory back: the same model solves to the same optimum.
        ASSERT_EQ(KSMreset(model, 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
        double v = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &v), 0);
        EXPECT_NEAR(v, expected, 1e-9 * (1.0 + std::fabs(expected)));
    }
    EXPECT_TRUE(solved);
}

TEST(LpPwlAllocation, FailedAllocationsLeaveTheModelSolvable) {
    CountingHeap heap;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_counting_env(&heap, &env, 1));
    // Points of slopes -2, -1/3, 2 on x1 and a free column with an infinite
    // first piece, so that the runs move pieces and use stand-in bounds.
    const double obj[] = {2, 0, -1, 1};
    const double lb[] = {0, 0, 0, -KSM_INFINITY};
    const double ub[] = {5, 8, 4, KSM_INFINITY};
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "sweep", 4, obj, lb, ub, nullptr, nullptr), 0);
    const int r0[] = {0, 1, 3};
    const double v0[] = {1, 1, 1};
    ASSERT_EQ(KSMaddconstr(model, 3, r0, v0, '>', 3, nullptr), 0);
    const int r1[] = {1, 2};
    const double v1[] = {1, 1};
    ASSERT_EQ(KSMaddconstr(model, 2, r1, v1, '<', 9, nullptr), 0);
    const int r2[] = {0, 2, 3};
    const double v2[] = {1, 1, -1};
    ASSERT_EQ(KSMaddconstr(model, 3, r2, v2, '<', 6, nullptr), 0);
    const double x1[] = {0, 2, 5, 8}, y1[] = {0, -4, -5, 1};
    ASSERT_EQ(KSMsetpwlobj(model, 1, 4, x1, y1), 0);
    const double x3[] = {-1, 0, 1}, y3[] = {2, 0, 0.5};
    ASSERT_EQ(KSMsetpwlobj(model, 3, 3, x3, y3), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    {
        SCOPED_TRACE("moves and stand-ins");
        sweep_to_optimum(&heap, model);
    }
    KSMfreemodel(model);
    model = nullptr;
    // Basic columns that cross breakpoints within a step (the breakpoint
    // ratio test allocates its work arrays), without presolve.
    ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
    ASSERT_NO_FATAL_FAILURE(load_pwl_lp(env, basic_crossing_lp(3, 10), &model));
    {
        SCOPED_TRACE("basic crossings");
        sweep_to_optimum(&heap, model);
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
    EXPECT_EQ(heap.live, 0);
}

}  // namespace
