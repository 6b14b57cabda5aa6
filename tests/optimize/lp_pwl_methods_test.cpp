// LPs with piecewise-linear objective terms, convex and not, through
// KSMoptimize with every LP method, presolve off and on, the methods'
// own entries and the continuous-model driver: the optimum of each model
// is that of an enumeration of its pieces, the point is feasible in the
// model and its objective, evaluated with the functions, is ObjVal.  An
// error code and a result never come together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "simplex/counting_heap.h"
#include "simplex/pwl_lp_fixture.h"
#include "test_env.h"

namespace {

// One linear piece of a term within its column's bounds: the column
// restricted to [lo, hi], where the term is slope * x + intercept.
struct Piece {
    double lo, hi, slope, intercept;
};

// The pieces of term t that meet [lb, ub]; the first and the last segment
// extend beyond the points without limit.
std::vector<Piece> term_pieces(const PwlTerm &t, double lb, double ub) {
    std::vector<Piece> out;
    const size_t n = t.x.size();
    for (size_t k = 1; k < n; k++) {
        const double slope = (t.y[k] - t.y[k - 1]) / (t.x[k] - t.x[k - 1]);
        const double lo = std::max(k == 1 ? -INF : t.x[k - 1], lb);
        const double hi = std::min(k + 1 == n ? INF : t.x[k], ub);
        if (lo > hi) continue;
        out.push_back({lo, hi, slope, t.y[k - 1] - slope * t.x[k - 1]});
    }
    return out;
}

// The optimum of the model by enumeration: every choice of one piece per
// term is a plain LP (the column held to its piece, the piece's slope as
// its cost), solved by the dual simplex without presolve; the best of the
// feasible ones, in the model's sense, is the optimum.  The cases keep
// every such LP bounded.
double enumerated_optimum(KSMenv *env, const PwlLp &c) {
    const size_t n = c.lp.obj.size();
    std::vector<double> lb = c.lp.lb, ub = c.lp.ub;
    if (lb.empty()) lb.assign(n, 0.0);
    if (ub.empty()) ub.assign(n, INF);
    std::vector<std::vector<Piece>> pieces;
    for (const PwlTerm &t : c.terms) pieces.push_back(term_pieces(t, lb[size_t(t.col)], ub[size_t(t.col)]));
    const double sense = c.lp.model_sense;
    double best = sense * INF;
    bool found = false;
    std::vector<size_t> choice(c.terms.size(), 0);
    std::function<void(size_t)> visit = [&](size_t k) {
        if (k < c.terms.size()) {
            for (choice[k] = 0; choice[k] < pieces[k].size(); choice[k]++) visit(k + 1);
            return;
        }
        DenseLp lp = c.lp;
        lp.lb = lb;
        lp.ub = ub;
        double constant = 0.0;
        for (size_t i = 0; i < c.terms.size(); i++) {
            const Piece &p = pieces[i][choice[i]];
            const size_t j = size_t(c.terms[i].col);
            lp.obj[j] = p.slope;
            lp.lb[j] = p.lo;
            lp.ub[j] = p.hi;
            constant += p.intercept;
        }
        KSMmodel *sub = nullptr;
        load_dense_lp(env, "piece choice", lp, &sub);
        EXPECT_EQ(KSMsetintparam(KSMgetenv(sub), "Method", 1), 0);
        EXPECT_EQ(KSMsetintparam(KSMgetenv(sub), "Presolve", 0), 0);
        EXPECT_EQ(KSMoptimize(sub), 0);
        int s = 0;
        EXPECT_EQ(KSMgetintattr(sub, "Status", &s), 0);
        EXPECT_TRUE(s == KSM_OPTIMAL || s == KSM_INFEASIBLE) << c.name << " status " << s;
        if (s == KSM_OPTIMAL) {
            double z = 0.0;
            EXPECT_EQ(KSMgetdblattr(sub, "ObjVal", &z), 0);
            z += constant;
            if (!found || sense * z < sense * best) best = z;
            found = true;
        }
        KSMfreemodel(sub);
    };
    visit(0);
    EXPECT_TRUE(found) << c.name;
    return best;
}

// The models: convex terms (concave when maximizing) and non-convex ones,
// which the MIP search solves whatever the LP method.
std::vector<PwlLp> method_cases() {
    std::vector<PwlLp> v;
    // min f1(x) + f2(y), x + y >= 3: the optimum (1, 2) lies on a
    // breakpoint of each term.
    v.push_back({"on breakpoints",
                 {1, {0, 0}, {{1, 1}}, ">", {3}, {0, 0}, {4, 4}},
                 {{0, {0, 1, 2, 4}, {0, 1, 3, 9}}, {1, {0, 2, 4}, {0, 1, 5}}}});
    // Bounds beyond the points: f's last segment is used past x = 2, g's
    // first one below z = 0.
    v.push_back({"pieces beyond the breakpoints",
                 {1, {0, 3, 0}, {{1, 1, 0}, {1, 0, -1}}, "><", {5, 8}, {-3, 0, -5}, {8, 1, 5}},
                 {{0, {0, 1, 2}, {0, -1, 0}}, {2, {0, 1, 2}, {0, 2, 5}}}});
    // Bounds that cut pieces in their middle.
    v.push_back({"bounds cut pieces",
                 {1, {0, 0}, {{1, 1}}, "=", {4.5}, {0.5, 1.2}, {3.5, 2.7}},
                 {{0, {0, 1, 2, 3, 4, 5}, {0, 1, 4, 9, 16, 25}},
                  {1, {0, 1, 2, 3}, {0, 0.5, 2, 4.5}}}});
    // max g(x) + h(y) with concave terms, x + y <= 4: x = 2 lies inside a
    // piece.
    v.push_back({"maximizing concave terms",
                 {-1, {0, 0}, {{1, 1}}, "<", {4}, {0, 0}, {6, 4}},
                 {{0, {0, 1, 3, 6}, {0, 3, 5, 6}}, {1, {0, 2, 4}, {0, 4, 5}}}});
    // x in [2, 3] lies within one segment of its term: on its bounds the
    // term is linear.
    v.push_back({"pieces linear on the bounds",
                 {1, {0, 0, 1}, {{1, 1, 0}, {0, 1, 1}}, "><", {4, 6}, {2, 0, 0}, {3, 5, 4}},
                 {{0, {0, 1, 4}, {0, 1, 10}}, {1, {0, 2, 5}, {0, 1, 7}}}});
    // A concave term minimized: the optimum (0, 3) is at the end of a
    // piece the simplex would not choose.
    v.push_back({"non-convex minimization",
                 {1, {0, 0}, {{1, 1}}, ">", {3}, {0, 0}, {4, 4}},
                 {{0, {0, 1, 2, 4}, {0, 3, 3.5, 4}}, {1, {0, 2, 4}, {0, 1, 5}}}});
    // A convex term maximized beside a concave one.
    v.push_back({"non-convex maximization",
                 {-1, {0, 0}, {{1, 1}}, "<", {4}, {0, 0}, {3, 4}},
                 {{0, {0, 1, 2}, {0, 1, 4}}, {1, {0, 2, 4}, {0, 1, 1.5}}}});
    return v;
}

struct IntSetting {
    const char *name;
    int value;
};

class LpPwlMethodsTest : public QuietEnvTest {
protected:
    // Two threads, so that the concurrent methods run their workers.
    LpPwlMethodsTest() : QuietEnvTest(2) {}

    // c loaded as the fixture's model with the integer parameters set;
    // pdhg_tol > 0 tightens PDHG's tolerances to it (without crossover its
    // point is as close as its own tolerances); *log, when given, collects
    // the model's log.
    void load_with(const PwlLp &c, std::initializer_list<IntSetting> settings,
                   double pdhg_tol = 0.0, std::string *log = nullptr) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(load_pwl_lp(env, c, &model));
        if (log != nullptr) capture_model_log(model, log);
        KSMenv *menv = KSMgetenv(model);
        for (const IntSetting &p : settings)
            ASSERT_EQ(KSMsetintparam(menv, p.name, p.value), 0) << p.name;
        if (pdhg_tol > 0.0) {
            for (const char *tol : {"PDHGRelTol", "PDHGAbsTol", "PDHGConvTol"})
                ASSERT_EQ(KSMsetdblparam(menv, tol, pdhg_tol), 0) << tol;
        }
    }

    // KSMoptimize of the loaded model: no error, the status optimal,
    // ObjVal the expected optimum within tol (by default 1e-6 relative), X
    // within the rows and bounds, and X's objective evaluated with the
    // functions ObjVal within tol.  *x_out, when given, receives X.
    void expect_solved_optimum(const PwlLp &c, double expected, double tol = -1.0,
                               std::vector<double> *x_out = nullptr) {
        if (tol < 0.0) tol = 1e-6 * std::max(1.0, std::fabs(expected));
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(KSMgetenv(model));
        ASSERT_EQ(status(), KSM_OPTIMAL);
        const double z = objval();
        EXPECT_NEAR(z, expected, tol);
        const int n = int(c.lp.obj.size());
        std::vector<double> x(static_cast<size_t>(n));
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        expect_pwl_lp_feasible(c, x, 1e-6);
        EXPECT_NEAR(pwl_lp_objective(c, x), z, tol);
        if (x_out != nullptr) *x_out = x;
    }

    // The model solved with the method under the settings, checked by
    // expect_solved_optimum.
    void expect_optimum(const PwlLp &c, int method, int presolve, int contopt, int crossover,
                        double expected) {
        ASSERT_NO_FATAL_FAILURE(load_with(c,
                                          {{"Method", method},
                                           {"Presolve", presolve},
                                           {"KEST_PAR_CONTOPT", contopt},
                                           {"Crossover", crossover}},
                                          1e-9));
        ASSERT_NO_FATAL_FAILURE(expect_solved_optimum(c, expected));
    }
};

TEST_F(LpPwlMethodsTest, EveryMethodReachesTheOptimumOfThePieces) {
    for (const PwlLp &c : method_cases()) {
        const double expected = enumerated_optimum(env, c);
        ASSERT_FALSE(HasFailure()) << c.name;
        for (int method : {-1, 0, 1, 2, 3, 4, 6}) {
            for (int presolve : {0, -1, 1}) {
                // 1: the continuous-model driver takes the barrier and
                // PDHG solves; 0: their own entries, in the LP driver.
                for (int contopt : {1, 0}) {
                    // Crossover 0 sends the barrier and PDHG solves to
                    // their entries straight from the optimize dispatch.
                    for (int crossover : {-1, 0}) {
                        SCOPED_TRACE(testing::Message()
                                     << c.name << ", Method " << method << ", Presolve " << presolve
                                     << ", KEST_PAR_CONTOPT " << contopt << ", Crossover " << crossover);
                        ASSERT_NO_FATAL_FAILURE(
                            expect_optimum(c, method, presolve, contopt, crossover, expected));
                    }
                }
            }
        }
    }
}

// Random convex models (concave when maximizing) with more rows and
// columns than presolve removes, through the methods that solve the
// expanded presolved model, against the optimum of their one column per
// piece form.
TEST_F(LpPwlMethodsTest, GeneratedModelsThroughTheInteriorAndConcurrentMethods) {
    for (uint32_t seed = 1; seed <= 12; seed++) {
        const PwlLp c = pwl_lp_random(seed);
        const double expected = pwl_lp_reference(env, c);
        ASSERT_FALSE(HasFailure()) << c.name;
        for (int method : {2, 3, 4, 6}) {
            for (int presolve : {0, -1}) {
                for (int contopt : {1, 0}) {
                    // Crossover 0 sends the barrier and PDHG solves to
                    // their entries straight from the optimize dispatch.
                    for (int crossover : {-1, 0}) {
                        SCOPED_TRACE(testing::Message()
                                     << c.name << ", Method " << method << ", Presolve " << presolve
                                     << ", KEST_PAR_CONTOPT " << contopt << ", Crossover " << crossover);
                        ASSERT_NO_FATAL_FAILURE(
                            expect_optimum(c, method, presolve, contopt, crossover, expected));
                    }
                }
            }
        }
    }
}

// A model with an integer column that presolve fixes: the presolved model
// of the MIP presolve is an LP with the pieces, which the search takes as
// columns and rows.  Its optimum is that of the pieces.
TEST_F(LpPwlMethodsTest, MipPresolveLeavingAnLpWithPieces) {
    // x + y + k >= 5 with k integer in [2, 2].
    PwlLp c{"fixed integer", {1, {0, 0, 1}, {{1, 1, 1}}, ">", {5}, {0, 0, 2}, {4, 4, 2}},
            {{0, {0, 1, 2, 4}, {0, 1, 3, 9}}, {1, {0, 2, 4}, {0, 1, 5}}}};
    const double expected = enumerated_optimum(env, c);
    ASSERT_FALSE(HasFailure());
    for (int presolve : {-1, 1, 2}) {
        SCOPED_TRACE(presolve);
        ASSERT_NO_FATAL_FAILURE(load_with(c, {{"Presolve", presolve}}));
        ASSERT_EQ(KSMsetcharattrelement(model, "VType", 2, 'I'), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        std::vector<double> x;
        ASSERT_NO_FATAL_FAILURE(expect_solved_optimum(c, expected, -1.0, &x));
        const double z = objval();
        double bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_LE(bound, z + 1e-6 * std::max(1.0, std::fabs(z)));
        EXPECT_NEAR(x[2], std::round(x[2]), 1e-6);
    }
}

// The barrier and PDHG under Presolve 0 say that they turn presolve on
// for the pieces, solve the model with them, and leave Presolve at 0; the
// simplex methods take the pieces themselves and say nothing of it.  The
// barrier and PDHG read linear costs only: the optimum, and a point whose
// objective evaluated with the functions is that optimum, come only from
// the presolve that expands the pieces.
TEST_F(LpPwlMethodsTest, InteriorMethodsTurnPresolveOnForThePieces) {
    const PwlLp c = method_cases().front();
    const double expected = enumerated_optimum(env, c);
    ASSERT_FALSE(HasFailure());
    {
        // The model's linear costs alone have another optimum.
        DenseLp lp = c.lp;
        for (const PwlTerm &t : c.terms) lp.obj[size_t(t.col)] = 0.0;
        KSMmodel *linear = nullptr;
        ASSERT_NO_FATAL_FAILURE(load_dense_lp(env, "linear costs", lp, &linear));
        ASSERT_EQ(KSMoptimize(linear), 0);
        double z = 0.0;
        ASSERT_EQ(KSMgetdblattr(linear, "ObjVal", &z), 0);
        EXPECT_GT(std::fabs(z - expected), 0.5) << z;
        KSMfreemodel(linear);
    }
    struct Case {
        int method;
        const char *warning;  // null: no warning
    };
    const Case cases[] = {
        {2, "Warning: Barrier needs presolve to translate PWL model into pure LP\n"},
        {6, "Warning: PDHG needs presolve to translate PWL model into pure LP\n"},
        {0, nullptr},
        {1, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.method);
        std::string log;
        ASSERT_NO_FATAL_FAILURE(
            load_with(c, {{"Method", k.method}, {"Presolve", 0}}, 0.0, &log));
        ASSERT_NO_FATAL_FAILURE(expect_solved_optimum(c, expected));
        KSMenv *menv = KSMgetenv(model);
        const std::string turning = "         Turning it on and applying it conservatively\n";
        if (k.warning != nullptr) {
            EXPECT_NE(log.find(std::string(k.warning) + turning), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("needs presolve"), std::string::npos) << log;
        }
        int presolve = -5;
        ASSERT_EQ(KSMgetintparam(menv, "Presolve", &presolve), 0);
        EXPECT_EQ(presolve, 0);
    }
}

// Local optimization takes no piecewise-linear objective: the call fails
// with 10016 and leaves the model without a result.
TEST_F(LpPwlMethodsTest, LocalOptimizationRefusesPieces) {
    for (const PwlLp &c : method_cases()) {
        for (int method : {-1, 6}) {
            SCOPED_TRACE(testing::Message() << c.name << ", Method " << method);
            ASSERT_NO_FATAL_FAILURE(
                load_with(c, {{"Method", method}, {"OptimalityTarget", 1}}));
            KSMenv *menv = KSMgetenv(model);
            EXPECT_EQ(KSMoptimize(model), KSM_ERROR_NOT_FOR_MIP);
            EXPECT_NE(std::string(KSMgeterrormsg(menv)).find("piecewise linear objective"),
                      std::string::npos)
                << KSMgeterrormsg(menv);
            EXPECT_EQ(status(), KSM_LOADED);
            double z = 0.0;
            EXPECT_NE(KSMgetdblattr(model, "ObjVal", &z), 0);
        }
    }
}

// Every allocation of the solve of c under the settings failing in turn,
// in an environment whose allocations heap counts: each failed call
// returns 10001 and leaves the model without an optimal status; the first
// budget that suffices gives the optimum.
void expect_failed_allocations_state_no_result(CountingHeap *heap, KSMenv *env, const PwlLp &c,
                                               std::initializer_list<IntSetting> settings,
                                               double optimum) {
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(load_pwl_lp(env, c, &model));
    KSMenv *menv = KSMgetenv(model);
    for (const IntSetting &p : settings)
        ASSERT_EQ(KSMsetintparam(menv, p.name, p.value), 0) << p.name;
    bool solved = false;
    for (long budget = 0; budget < 100000 && !solved; budget++) {
        ASSERT_EQ(KSMreset(model, 1), 0);
        heap->budget = budget;
        const int rc = KSMoptimize(model);
        heap->budget = -1;
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        if (rc != 0) {
            ASSERT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY) << "budget " << budget;
            ASSERT_NE(status, KSM_OPTIMAL) << "budget " << budget;
            continue;
        }
        ASSERT_EQ(status, KSM_OPTIMAL) << "budget " << budget;
        double z = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &z), 0);
        EXPECT_NEAR(z, optimum, 1e-6);
        solved = true;
    }
    EXPECT_TRUE(solved);
    KSMfreemodel(model);
}

// Every allocation of a PDHG solve of a model with pieces, presolved and
// expanded, failing in turn: each failed call returns 10001 and leaves the
// model without an optimal status; the first budget that suffices gives
// the optimum, and nothing leaks.
TEST(LpPwlMethodsAllocation, FailedPdhgSolvesStateNoResult) {
    CountingHeap heap;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_counting_env(&heap, &env, 1));
    const PwlLp c = method_cases().front();
    for (int contopt : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "KEST_PAR_CONTOPT " << contopt);
        ASSERT_NO_FATAL_FAILURE(expect_failed_allocations_state_no_result(
            &heap, env, c, {{"Method", 6}, {"KEST_PAR_CONTOPT", contopt}}, 2.0));
    }
    KSMfreeenv(env);
    EXPECT_EQ(heap.live, 0);
}

}  // namespace

namespace {

// A convex model whose optimum, duals and reduced costs are unique: x at
// its upper bound inside its first piece, y and w inside a piece (basic),
// z with a single piece at its lower bound, w free with |w| as its term,
// y without an upper bound.  min: x = 1.5, y = 0.5, z = 0, w = 0.5,
// Pi = (2, 1), RC = (-2, 0, 1, 0), both rows active; maximizing the
// negated terms has the same point.
PwlLp dual_case(int sense) {
    const double s = sense;
    PwlLp c{sense == 1 ? "unique duals, min" : "unique duals, max",
            {sense, {0, 0, 0, 0}, {{1, 1, 1, 0}, {1, 0, 0, 1}}, ">>", {2, 2},
             {0, 0, 0, -INF}, {1.5, INF, 5, INF}},
            {{0, {0, 2, 4}, {0, 2 * s, 8 * s}},
             {1, {0, 1, 4}, {0, 2 * s, 11 * s}},
             {2, {0, 1}, {0, 3 * s}},
             {3, {-1, 0, 1}, {1 * s, 0, 1 * s}}}};
    return c;
}

}  // namespace

// The expanded presolved model's columns and rows stay inside the map
// back: X, RC, Pi and Slack of the model's own columns and rows are those
// of the simplex on the pieces themselves, for both senses, and the model
// keeps its own counts.
TEST_F(LpPwlMethodsTest, DualValuesOfTheExpandedModelMapBackToTheModel) {
    for (int sense : {1, -1}) {
        const PwlLp c = dual_case(sense);
        for (int method : {1, 2, 6}) {
            for (int contopt : {1, 0}) {
                for (int crossover : {-1, 0}) {
                    SCOPED_TRACE(testing::Message() << c.name << ", Method " << method
                                                    << ", KEST_PAR_CONTOPT " << contopt
                                                    << ", Crossover " << crossover);
                    ASSERT_NO_FATAL_FAILURE(load_with(c,
                                                      {{"Method", method},
                                                       {"KEST_PAR_CONTOPT", contopt},
                                                       {"Crossover", crossover}},
                                                      1e-9));
                    std::vector<double> xv;
                    ASSERT_NO_FATAL_FAILURE(expect_solved_optimum(c, 3.0 * sense, 1e-6, &xv));
                    int n = 0, m = 0;
                    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
                    ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
                    ASSERT_EQ(n, 4);
                    ASSERT_EQ(m, 2);
                    double x[4], rc[4], pi[2], slack[2];
                    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 4, x), 0);
                    ASSERT_EQ(KSMgetdblattrarray(model, "RC", 0, 4, rc), 0);
                    ASSERT_EQ(KSMgetdblattrarray(model, "Pi", 0, 2, pi), 0);
                    ASSERT_EQ(KSMgetdblattrarray(model, "Slack", 0, 2, slack), 0);
                    const double want_x[4] = {1.5, 0.5, 0.0, 0.5};
                    const double want_rc[4] = {-2.0, 0.0, 1.0, 0.0};
                    const double want_pi[2] = {2.0, 1.0};
                    for (int j = 0; j < 4; j++) {
                        EXPECT_NEAR(x[j], want_x[j], 1e-5) << "X " << j;
                        EXPECT_NEAR(rc[j], sense * want_rc[j], 1e-5) << "RC " << j;
                    }
                    for (int i = 0; i < 2; i++) {
                        EXPECT_NEAR(pi[i], sense * want_pi[i], 1e-5) << "Pi " << i;
                        EXPECT_NEAR(slack[i], 0.0, 1e-5) << "Slack " << i;
                    }
                    for (int j = 0; j < 4; j++) EXPECT_EQ(x[j], xv[j]) << "X " << j;
                    EXPECT_NEAR(pwl_lp_objective(c, xv), 3.0 * sense, 1e-6);
                }
            }
        }
    }
}

// The same for the barrier, with crossover (the LP driver's pipeline) and
// without (the barrier's own entry), and through the continuous-model
// driver: every failed call is 10001 without an optimal status, the first
// budget that suffices gives the optimum, and nothing leaks.
TEST(LpPwlMethodsAllocation, FailedBarrierSolvesStateNoResult) {
    CountingHeap heap;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_counting_env(&heap, &env, 1));
    const PwlLp c = method_cases().front();
    for (int contopt : {1, 0}) {
        for (int crossover : {-1, 0}) {
            SCOPED_TRACE(testing::Message()
                         << "KEST_PAR_CONTOPT " << contopt << ", Crossover " << crossover);
            ASSERT_NO_FATAL_FAILURE(expect_failed_allocations_state_no_result(
                &heap, env, c,
                {{"Method", 2}, {"KEST_PAR_CONTOPT", contopt}, {"Crossover", crossover}}, 2.0));
        }
    }
    KSMfreeenv(env);
    EXPECT_EQ(heap.live, 0);
}

// Convex models with pieces that have no optimum: a last piece falling
// without end, and rows the bounds cannot meet.  Every method ends without error
// with a status that says so, never an optimum.
TEST_F(LpPwlMethodsTest, UnboundedAndInfeasiblePiecesStateNoOptimum) {
    struct Case {
        PwlLp lp;
        int expected;  // KSM_UNBOUNDED or KSM_INFEASIBLE; KSM_INF_OR_UNBD also stands
    };
    const Case cases[] = {
        {{"falling last piece",
          {1, {0, 1}, {{1, 1}}, ">", {1}, {0, 0}, {INF, 1}},
          {{0, {0, 1, 2}, {0, -2, -3}}}},
         KSM_UNBOUNDED},
        {{"rows out of reach",
          {1, {0, 1}, {{1, 1}}, ">", {10}, {0, 0}, {1, 1}},
          {{0, {0, 1, 2}, {0, 1, 3}}}},
         KSM_INFEASIBLE},
    };
    for (const Case &k : cases) {
        for (int method : {1, 2}) {
            for (int presolve : {0, -1}) {
                for (int contopt : {1, 0}) {
                    SCOPED_TRACE(testing::Message() << k.lp.name << ", Method " << method
                                                    << ", Presolve " << presolve
                                                    << ", KEST_PAR_CONTOPT " << contopt);
                    ASSERT_NO_FATAL_FAILURE(load_with(k.lp, {{"Method", method},
                                                             {"Presolve", presolve},
                                                             {"KEST_PAR_CONTOPT", contopt}}));
                    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(KSMgetenv(model));
                    const int s = status();
                    EXPECT_TRUE(s == k.expected || s == KSM_INF_OR_UNBD) << "status " << s;
                }
            }
        }
    }
}
