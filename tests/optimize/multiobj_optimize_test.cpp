// The optimize of models with several objectives: hierarchical answers of
// MIP and LP passes with their degradation rows and fixings, refusals, the
// log, the pass attributes, the user callback at every pass with
// KSMcbstoponemultiobj, random models against a lexicographic loop of
// single-objective solves, the allocation-failure sweep and determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "optimize/multiobj_test_models.h"
#include "optimize/param_restore_sweep.h"
#include "test_env.h"

namespace {

using multiobj_test::Objective;
using multiobj_test::set_objectives;

// ---- Random models against a lexicographic loop ----

struct RandomMo {
    // The matrix a is dense and stored by rows, a[i][j] being the coefficient of column j in row
    // i. The objectives in objs stand from highest to lowest priority, which lexicographic_loop
    // relies on when it solves them in vector order.
    int n;
    int m;
    std::vector<std::vector<double>> a;
    std::vector<double> rhs;
    std::vector<Objective> objs;
};

// One generator supplies the rows first and the objectives after them, so a change to n, m or the
// order of the draws changes all later numbers of the same seed. Coefficients are positive and
// right-hand sides nonnegative, so with the bounds 0 and 4 of build_random the origin is feasible
// and an optimum exists.
RandomMo random_mo(uint32_t seed, int n, int m, int levels) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coef(1, 9), cost(-9, 3);
    RandomMo r{n, m, {}, {}, {}};
    for (int i = 0; i < m; i++) {
        std::vector<double> row(static_cast<size_t>(n));
        double sum = 0;
        for (int j = 0; j < n; j++) sum += row[size_t(j)] = coef(rng);
        r.a.push_back(row);
        // The right-hand side is two fifths of the coefficient sum, rounded down. A row whose
        // coefficients add up to 41 gets 16, while all columns at their upper bound 4 would reach
        // 164, so the rows really restrict the choice of columns.
        r.rhs.push_back(std::floor(sum / 2.5));
    }
    for (int k = 0; k < levels; k++) {
        Objective o;
        for (int j = 0; j < n; j++) o.c.push_back(cost(rng));
        // With three levels the priorities are 3, 2, 1: distinct, so no two objectives are blended
        // into one pass, and falling, so vector order is solving order.
        o.priority = levels - k;
        // Levels alternate between the two kinds of tolerance. On an integer model a first level
        // with value -40 may give up 0.05 * 40 = 2. A level with the absolute 0.5 gives up nothing
        // in practice, because integer costs on integer columns have integer values and the next
        // worse one is a whole unit away.
        o.reltol = k % 2 == 0 ? 0.05 : 0.0;
        o.abstol = k % 2 == 0 ? 0.0 : 0.5;
        r.objs.push_back(o);
    }
    return r;
}

// The model comes back without objective coefficients, which the callers set afterwards, and the
// caller has to free it. A null result means that KSMnewmodel failed; the return codes of the
// later calls are not passed on. All columns share one type, so the result is either a pure
// integer model or an LP.
KSMmodel *build_random(KSMenv *env, const RandomMo &r, bool integer) {
    KSMmodel *model = nullptr;
    if (KSMnewmodel(env, &model, "r", 0, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
        return nullptr;
    for (int j = 0; j < r.n; j++)
        KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 4.0, integer ? 'I' : 'C', nullptr);
    std::vector<int> ind(static_cast<size_t>(r.n));
    for (int j = 0; j < r.n; j++) ind[size_t(j)] = j;
    for (int i = 0; i < r.m; i++)
        KSMaddconstr(model, r.n, ind.data(), r.a[size_t(i)].data(), '<', r.rhs[size_t(i)], nullptr);
    // Columns and rows are both pending up to here, the rows naming their columns by index. One
    // update brings them in together, so callers can read and change the model at once.
    KSMupdatemodel(model);
    return model;
}

class MultiObjOptimize : public QuietEnvTest {
protected:
    MultiObjOptimize() : QuietEnvTest(1) {}

    // x, y in [0, 10] with x + y <= 10; integer unless continuous.
    void build_xy(bool integer) {
        // A failed ASSERT leaves only this helper, not the test that called it, so callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE. The objective stays zero here. The single row makes
        // x and y compete: once x + y is 10, a unit more of one costs a unit of the other, which
        // is what the two-level tests measure.
        ASSERT_EQ(KSMnewmodel(env, &model, "xy", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        const char type = integer ? 'I' : 'C';
        for (int j = 0; j < 2; j++)
            ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 10.0, type, nullptr), 0);
        const int ind[2] = {0, 1};
        const double val[2] = {1, 1};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 10.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    std::vector<double> x() { return multiobj_test::x_of(model); }

    // The start value -99 differs from the values the tests expect, among them the -1 of an
    // objective without a pass. A read that fails is therefore reported here by name and also
    // fails the caller's comparison.
    int int_attr(const char *name) {
        int v = -99;
        EXPECT_EQ(KSMgetintattr(model, name, &v), 0) << name;
        return v;
    }

    // The value goes into the model's own environment, not the fixture's env, so the model must
    // exist already. The parameter's type picks the setter: "MIPGap" is stored as a double, while
    // "MultiObjPre" is converted to int first.
    void param(const char *name, double value) {
        KSMenv *menv = KSMgetenv(model);
        if (KSMgetparamtype(menv, name) == 1)
            ASSERT_EQ(KSMsetintparam(menv, name, int(value)), 0) << name;
        else
            ASSERT_EQ(KSMsetdblparam(menv, name, value), 0) << name;
    }

    // Receives the solver's output through capture_model_log. Loops that clear it between runs do
    // so because the checks search the whole string, and a line of the previous solve would
    // satisfy them.
    std::string log;
};

// Level 1 maximises x and reaches -10. A relative tolerance of 0.1 lets it fall back by 0.1 * 10 =
// 1, so level 2 trades one unit of x for one of y and ends at (9, 1). With only the absolute 1e-6
// an integer x cannot move, and the answer stays (10, 0).
TEST_F(MultiObjOptimize, TwoLevelsOfAnIntegerModel) {
    struct Row {
        double reltol;
        double x, y;
    };
    for (const Row &row : {Row{0.1, 9, 1}, Row{0.0, 10, 0}}) {
        SCOPED_TRACE(row.reltol);
        ASSERT_NO_FATAL_FAILURE(build_xy(true));
        Objective first{{-1, 0}, 2, 1.0, row.reltol, row.reltol > 0 ? 0.0 : 1e-6};
        Objective second{{0, -1}, 1};
        ASSERT_NO_FATAL_FAILURE(set_objectives(model, {first, second}));
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        const std::vector<double> v = x();
        EXPECT_NEAR(v[0], row.x, 1e-6);
        EXPECT_NEAR(v[1], row.y, 1e-6);
        expect_feasible_incumbent(model);
        EXPECT_EQ(int_attr("NumObjPasses"), 2);
        // ObjVal is the first objective at the final point, not the optimum of the first pass: in
        // the tolerant case the pass reached -10 but the answer reads -9.
        EXPECT_NEAR(objval(), -row.x, 1e-6);
        for (int k = 0; k < 2; k++) {
            // ObjNumber selects the objective that the ObjN attributes refer to, so it has to be
            // set before each group of reads. Passes are counted from 0 in ObjNPass, so here
            // objective k belongs to pass k.
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjNumber", k), 0);
            double val = 0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjNVal", &val), 0);
            EXPECT_NEAR(val, k == 0 ? -row.x : -row.y, 1e-6);
            EXPECT_EQ(int_attr("ObjNPass"), k);
        }
        EXPECT_NE(log.find("Multi-objectives: starting optimization (min) with 2 objectives... \n"),
                  std::string::npos);
        EXPECT_NE(log.find("Multi-objectives: optimize objective 1 "), std::string::npos);
        EXPECT_NE(log.find(std::string(75, '-') + "\n"), std::string::npos);
        EXPECT_NE(log.find("Multi-objectives: solved in "), std::string::npos);
        EXPECT_NE(log.find(" work units), solution count "), std::string::npos);
        // The passes' own lines reach the user's log without a callback.
        const size_t explored = log.find("Explored ");
        // This has to be fatal: npos + 1 wraps round to 0, and the search for a second "Explored"
        // line would then start at the front of the log again.
        ASSERT_NE(explored, std::string::npos) << log;
        EXPECT_NE(log.find("Explored ", explored + 1), std::string::npos);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
    }
}

// Every pass that ends optimal reads status 2 with its own objective value,
// also a first pass whose optimum the later passes lock in: LP passes with
// and without the initial presolve (the reduced costs fix x at 10, so the
// second level reaches 0), MIP passes (the tolerance leaves x = 9, y = 1),
// and a blended single pass.
TEST_F(MultiObjOptimize, EveryOptimalPassKeepsItsStatusAndStatistics) {
    struct Row {
        const char *name;
        bool integer;
        int pre;
        int second_priority;
        std::vector<double> pass_values;
    };
    // In the blended row both objectives have priority 2, so they form one pass over -x - y, whose
    // least value under x + y <= 10 is -10. The length of pass_values is also the expected number
    // of passes.
    const Row rows[] = {
        {"lp", false, 0, 1, {-10, 0}},
        {"lp presolved", false, 1, 1, {-10, 0}},
        {"mip", true, 0, 1, {-10, -1}},
        {"blended", false, 0, 2, {-10}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(build_xy(row.integer));
        ASSERT_NO_FATAL_FAILURE(set_objectives(
            model, {Objective{{-1, 0}, 2, 1.0, 0.1, 0.0}, Objective{{0, -1}, row.second_priority}}));
        param("MultiObjPre", row.pre);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        expect_feasible_incumbent(model);
        const int passes = int(row.pass_values.size());
        ASSERT_EQ(int_attr("NumObjPasses"), passes);
        for (int k = 0; k < passes; k++) {
            SCOPED_TRACE(k);
            // ObjPassNumber selects the pass for the ObjPassN attributes and counts from 0, unlike
            // the callback, which reports the first pass as 1.
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjPassNumber", k), 0);
            EXPECT_EQ(int_attr("ObjPassNStatus"), KSM_OPTIMAL);
            double val = 0, bound = 0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjPassNObjVal", &val), 0);
            ASSERT_EQ(KSMgetdblattr(model, "ObjPassNObjBound", &bound), 0);
            const double want = row.pass_values[size_t(k)];
            // The floor of 1 keeps a usable tolerance where the wanted value is 0. For -10 the
            // value may be off by 1e-5 and the bound by 1e-3; the bound gets more room because a
            // MIP pass may stop as optimal with a small gap left.
            const double scale = std::max(1.0, std::fabs(want));
            EXPECT_NEAR(val, want, 1e-6 * scale);
            EXPECT_NEAR(bound, want, 1e-4 * scale);
            for (const char *name : {"ObjPassNIterCount", "ObjPassNNodeCount",
                                     "ObjPassNOpenNodeCount", "ObjPassNRuntime", "ObjPassNWork"}) {
                // The start value -1 makes the check fail if the attribute reports success without
                // writing a number, since a count or a time is at least 0.
                double v = -1;
                ASSERT_EQ(KSMgetdblattr(model, name, &v), 0) << name;
                EXPECT_GE(v, 0.0) << name;
            }
            if (row.integer) {
                double gap = 1;
                ASSERT_EQ(KSMgetdblattr(model, "ObjPassNMIPGap", &gap), 0);
                EXPECT_LE(gap, 1e-4);
            }
        }
        KSMfreemodel(model);
        model = nullptr;
    }
}

// The objectives and the tolerance of 0.1 are those that move the integer model to (9, 1). With
// continuous columns the answer has to stay at (10, 0) under all three settings of MultiObjPre,
// because the first level is held by fixing columns and its tolerance opens no room.
TEST_F(MultiObjOptimize, LinearPassesFixByReducedCostsNotByTolerance) {
    for (const int pre : {0, 1, 2}) {
        SCOPED_TRACE(pre);
        ASSERT_NO_FATAL_FAILURE(build_xy(false));
        ASSERT_NO_FATAL_FAILURE(
            set_objectives(model, {Objective{{-1, 0}, 2, 1.0, 0.1, 0.0}, Objective{{0, -1}, 1}}));
        param("MultiObjPre", pre);
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        const std::vector<double> v = x();
        EXPECT_NEAR(v[0], 10, 1e-6);
        EXPECT_NEAR(v[1], 0, 1e-6);
        expect_feasible_incumbent(model);
        // Comparing two truth values checks both directions: the line must be there with an
        // initial presolve and must be missing without one.
        EXPECT_EQ(log.find("Multi-objectives: applying initial presolve...\n") != std::string::npos,
                  pre != 0);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
    }
}

// Level 1: min x + y over x + y >= 10 (value and bound 10); level 2 pushes
// x + y up as far as the degradation row lets it.
TEST_F(MultiObjOptimize, DegradationRowFollowsTheTolerances) {
    struct Row {
        double reltol;
        double sum;
    };
    // The first level's value is 10. A relative tolerance of 0.1 gives the row x + y <= 10 + 1, so
    // the second level stops at 11. With 0.0 only the absolute 1e-6 is left, too little for
    // another integer step, and the sum stays 10.
    for (const Row &row : {Row{0.1, 11}, Row{0.0, 10}}) {
        SCOPED_TRACE(row.reltol);
        ASSERT_EQ(KSMnewmodel(env, &model, "d", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        for (int j = 0; j < 2; j++)
            ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 10.0, 'I', nullptr), 0);
        const int ind[2] = {0, 1};
        const double val[2] = {1, 1};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', 10.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        // With both gaps at 0 the first pass has to close on value and bound 10, so the right-hand
        // side of the degradation row starts from a known number and not from a point that was
        // merely close enough.
        param("MIPGap", 0);
        param("MIPGapAbs", 0);
        ASSERT_NO_FATAL_FAILURE(set_objectives(
            model, {Objective{{1, 1}, 2, 1.0, row.reltol, 1e-6}, Objective{{-1, -1}, 1}}));
        ASSERT_EQ(KSMoptimize(model), 0);
        const std::vector<double> v = x();
        EXPECT_NEAR(v[0] + v[1], row.sum, 1e-6);
        expect_feasible_incumbent(model);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// Without the initial presolve the first pass finds the model infeasible;
// with it, presolve does and no pass runs.
TEST_F(MultiObjOptimize, InfeasibleFirstLevel) {
    struct Row {
        int pre;
        int passes;
    };
    for (const Row &row : {Row{0, 1}, Row{1, 0}}) {
        SCOPED_TRACE(row.pre);
        ASSERT_NO_FATAL_FAILURE(build_xy(true));
        const int ind[2] = {0, 1};
        const double val[2] = {1, 1};
        // This row contradicts the x + y <= 10 of build_xy, although either one alone can be met
        // within the column bounds. The infeasibility thus lies in the rows and does not depend on
        // an objective.
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', 11.0, nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(
            set_objectives(model, {Objective{{-1, 0}, 2}, Objective{{0, -1}, 1}}));
        param("MultiObjPre", row.pre);
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(status(), KSM_INFEASIBLE);
        EXPECT_EQ(int_attr("NumObjPasses"), row.passes);
        EXPECT_EQ(log.find("Multi-objectives: applying initial presolve...\n") != std::string::npos,
                  row.pre != 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjNumber", 1), 0);
        // The second level is not reached in either case, neither after an infeasible first pass
        // nor when presolve ends the optimize, and an objective without a pass reads -1.
        EXPECT_EQ(int_attr("ObjNPass"), -1);
        EXPECT_NE(log.find("Model is infeasible\n"), std::string::npos);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
    }
}

// x and y integer in [0, 10] with 2x - 2y = 1.9: no integral point, but
// the first pass runs in its own environment without presolve and with
// IntFeasTol 0.1, where x - y = 0.95 counts as integral.  The second pass,
// in the user's settings, finds the model infeasible after the first found
// a point: the optimize ends with Status 12 and keeps that point.
TEST_F(MultiObjOptimize, PassEnvironmentsAndALaterInfeasiblePass) {
    ASSERT_EQ(KSMnewmodel(env, &model, "e", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    for (int j = 0; j < 2; j++)
        ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 10.0, 'I', nullptr), 0);
    const int ind[2] = {0, 1};
    const double val[2] = {2, -2};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '=', 1.9, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The first level minimises y and the second x. A point such as y = 0, x = 0.95 lies 0.05 from
    // an integral one, inside the 0.1 that the first pass is given just below.
    ASSERT_NO_FATAL_FAILURE(
        set_objectives(model, {Objective{{0, 1}, 2}, Objective{{1, 0}, 1}}));
    KSMenv *first = KSMgetmultiobjenv(model, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(KSMsetdblparam(first, "IntFeasTol", 0.1), 0);
    ASSERT_EQ(KSMsetintparam(first, "Presolve", 0), 0);
    // An environment beyond the levels is reported and not used.
    ASSERT_NE(KSMgetmultiobjenv(model, 2), nullptr);
    param("MIPGap", 0);
    param("MIPGapAbs", 0);
    // The initial presolve must stay off so that the passes themselves meet the infeasibility.
    // InfeasibleFirstLevel shows that presolve can otherwise end the optimize before a pass has
    // run.
    param("MultiObjPre", 0);
    double user_tol = 0;
    ASSERT_EQ(KSMgetdblparam(KSMgetenv(model), "IntFeasTol", &user_tol), 0);
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    // Asking for the environment with index 2 makes three of them, 0 to 2, while the objectives
    // form two levels, which leaves one over.
    EXPECT_NE(log.find("Warning: Ignoring the last 1 of 3 multiobjective environments.\n"),
              std::string::npos);
    EXPECT_EQ(status(), KSM_NUMERIC);
    EXPECT_NE(log.find("Numeric termination for some objective\n"), std::string::npos) << log;
    EXPECT_EQ(int_attr("NumObjPasses"), 2);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjPassNumber", 1), 0);
    EXPECT_EQ(int_attr("ObjPassNStatus"), KSM_INFEASIBLE);
    EXPECT_GE(int_attr("SolCount"), 1);
    const std::vector<double> v = x();
    // The difference tells whether the first pass's point was kept as it was: moving both columns
    // to the nearest integers would satisfy integrality but would give a whole number here instead
    // of 0.95.
    EXPECT_NEAR(v[0] - v[1], 0.95, 1e-6);
    // The user's environment keeps its tolerance; the pass environment its own.
    double tol = 0;
    ASSERT_EQ(KSMgetdblparam(KSMgetenv(model), "IntFeasTol", &tol), 0);
    EXPECT_EQ(tol, user_tol);
    ASSERT_EQ(KSMgetdblparam(first, "IntFeasTol", &tol), 0);
    EXPECT_EQ(tol, 0.1);
}

// Columns in no row: with the levels combined presolve removes every row
// and column, and the point of the reductions alone is the answer.
TEST_F(MultiObjOptimize, PresolveThatRemovesEverything) {
    struct Row {
        bool integer;
        int pre;
    };
    for (const Row &row : {Row{true, 1}, Row{true, 2}, Row{false, 1}, Row{false, 2}}) {
        SCOPED_TRACE(std::string(row.integer ? "MIP" : "LP") + " pre " + std::to_string(row.pre));
        ASSERT_EQ(KSMnewmodel(env, &model, "free", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        for (int j = 0; j < 3; j++)
            ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, -2.0, 7.0,
                                row.integer ? 'I' : 'C', nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        // The first level wants column 0 high and column 2 low, giving -7 - 2 = -9 at the bounds.
        // It says nothing about column 1, which the second level takes to its lower bound -2. No
        // level takes anything from another, so the answer is the same for all four cases.
        ASSERT_NO_FATAL_FAILURE(set_objectives(
            model, {Objective{{-1, 0, 1}, 2}, Objective{{0, 1, 0}, 1}}));
        param("MultiObjPre", row.pre);
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        const std::vector<double> v = x();
        EXPECT_NEAR(v[0], 7, 1e-6);
        EXPECT_NEAR(v[1], -2, 1e-6);
        EXPECT_NEAR(v[2], -2, 1e-6);
        expect_feasible_incumbent(model);
        for (int k = 0; k < 2; k++) {
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjNumber", k), 0);
            double val = 0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjNVal", &val), 0);
            EXPECT_NEAR(val, k == 0 ? -9 : -2, 1e-6);
        }
        const size_t initial = log.find("Multi-objectives: applying initial presolve...\n");
        ASSERT_NE(initial, std::string::npos);
        // Only the part between the presolve line and the next "Multi-objectives: " line is
        // searched, because a pass may print the same message about its own presolve. If no such
        // line follows, the count becomes huge and substr stops at the end of the log.
        const std::string after = log.substr(initial, log.find("Multi-objectives: ", initial + 1) - initial);
        // Without dual reductions presolve keeps the columns the level
        // objectives decide; with the combined objective it settles them.
        EXPECT_EQ(after.find("Presolve: All rows and columns removed\n") != std::string::npos,
                  row.pre == 2);
        // When the combined objective lets presolve settle all columns, nothing is left for a pass
        // and the count is 0. Otherwise both levels still run, and the final values agree.
        EXPECT_EQ(int_attr("NumObjPasses"), row.pre == 2 ? 0 : 2);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
    }
}

TEST_F(MultiObjOptimize, RefusalsAndPoolSearchMode) {
    ASSERT_NO_FATAL_FAILURE(build_xy(true));
    ASSERT_NO_FATAL_FAILURE(set_objectives(model, {Objective{{-1, 0}, 2}, Objective{{0, -1}, 1}}));
    param("PoolSearchMode", 2);
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(log.find("Warning: PoolSearchMode != 0 is not supported for multi-objective "
                       "optimization.\n         Reset PoolSearchMode to zero.\n"),
              std::string::npos);
    int mode = -1;
    // The reset that the warning speaks of lasts for the optimize only: the user's environment
    // must read 2 again afterwards.
    ASSERT_EQ(KSMgetintparam(KSMgetenv(model), "PoolSearchMode", &mode), 0);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(status(), KSM_OPTIMAL);

    int qr[1] = {0}, qc[1] = {0};
    double qv[1] = {1};
    // The model that was just solved gains the term x * x. No KSMupdatemodel follows, so the
    // optimize has to take in the pending term itself before it can refuse. The refusal shows in
    // three places: the return code, the error message and the log.
    ASSERT_EQ(KSMaddqpterms(model, 1, qr, qc, qv), 0);
    EXPECT_EQ(KSMoptimize(model), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_STREQ(KSMgeterrormsg(env), "Multi-objectives with quadratic terms");
    EXPECT_NE(log.find("Multi-objectives with quadratic terms are not supported\n"),
              std::string::npos);
}

TEST_F(MultiObjOptimize, ScenariosWithSeveralObjectivesAreRefused) {
    ASSERT_NO_FATAL_FAILURE(build_xy(true));
    ASSERT_NO_FATAL_FAILURE(set_objectives(model, {Objective{{-1, 0}, 2}, Objective{{0, -1}, 1}}));
    // Both objectives are acceptable as they stand, as other tests solve the same pair. The
    // scenario count of 2 alone turns the model into one that is refused.
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(KSMoptimize(model), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_STREQ(KSMgeterrormsg(env), "Multi-scenario with multi-objectives");
}

TEST_F(MultiObjOptimize, ObjectiveDataOfAPlainModel) {
    ASSERT_NO_FATAL_FAILURE(build_xy(true));
    const double c[2] = {3, 4};
    ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, 2, c), 0);
    // Raising NumObj on a model that has only a plain objective creates the second one without any
    // data, so what is read below are its default values.
    ASSERT_EQ(KSMsetintattr(model, "NumObj", 2), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "ObjNumber", 1), 0);
    // The start values differ from the expected defaults 1, 0 and 1e-6, so an attribute that is
    // not written cannot pass.
    double w = 0, rel = -1, abs = -1;
    ASSERT_EQ(KSMgetdblattr(model, "ObjNWeight", &w), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjNRelTol", &rel), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjNAbsTol", &abs), 0);
    EXPECT_EQ(w, 1.0);
    EXPECT_EQ(rel, 0.0);
    EXPECT_EQ(abs, 1e-6);
    EXPECT_EQ(int_attr("ObjNPriority"), 0);
    // The parameter accepts 2 although only objectives 0 and 1 exist. The range is checked when an
    // attribute is read, which is why the error comes from KSMgetintattr and not from this call.
    ASSERT_EQ(KSMsetintparam(menv, "ObjNumber", 2), 0);
    int p = 0;
    EXPECT_EQ(KSMgetintattr(model, "ObjNPriority", &p), KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_STREQ(KSMgeterrormsg(env),
                 "Value of parameter ObjNumber is larger than the number of objectives");
}

// ---- Callbacks ----

struct PassCalls {
    // Filled with the number each multi-objective call reports, so its size is also the count of
    // passes finished so far, which the stopping test in pass_callback uses.
    std::vector<int> passes;
    // This and the next code start at 0, the success value, so a test that expects an error also
    // fails if the callback was not reached.
    int lp_gap_rc = 0;
    int bad_what_rc = 0;
    int stop_in_pass = -1;  // pass (from 1) whose MIP calls stop it
    int stop_rc = -1;
    int foreign_rc = 0;
    std::string foreign_message;
    // Callback data of another model; null switches the attempt off, so tests that are not about
    // it leave the field alone.
    void *foreign = nullptr;
};

// One callback serves several tests, and the fields of PassCalls decide what it does. It records
// return codes and leaves the checking to the test after the optimize. A later pass overwrites the
// codes of an earlier one, so the test sees those of the last pass.
int pass_callback(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    auto *calls = static_cast<PassCalls *>(usrdata);
    if (where == CB_WHERE_MULTIOBJ) {
        int pass = 0;
        if (KSMcbget(cbdata, where, 8001, &pass) == 0) calls->passes.push_back(pass);
        double gap = 0;
        calls->lp_gap_rc = KSMcbget(cbdata, where, 8008, &gap);
        double bad = 0;
        calls->bad_what_rc = KSMcbget(cbdata, where, 8013, &bad);
        if (calls->foreign != nullptr) {
            calls->foreign_rc = KSMcbstoponemultiobj(model, calls->foreign, -1);
            // The message is read straight after the refused call, while it still belongs to it;
            // the optimize goes on and may set others.
            calls->foreign_message = KSMgetmerrormsg(model);
        }
    }
    // The multi-objective call comes when a pass has ended, so the pass in progress is the number
    // of recorded ones plus 1: with none recorded, 0 + 1 matches stop_in_pass = 1. The default -1
    // matches nothing. Attempts repeat until one returns 0, and then stop.
    if ((where == CB_WHERE_MIP || where == CB_WHERE_MIPSOL || where == CB_WHERE_MIPNODE) &&
        int(calls->passes.size()) + 1 == calls->stop_in_pass && calls->stop_rc != 0)
        calls->stop_rc = KSMcbstoponemultiobj(model, cbdata, -1);
    return 0;
}

TEST_F(MultiObjOptimize, EveryPassReachesTheUserCallback) {
    ASSERT_NO_FATAL_FAILURE(build_xy(false));
    ASSERT_NO_FATAL_FAILURE(set_objectives(model, {Objective{{-1, 0}, 2}, Objective{{0, -1}, 1}}));
    PassCalls calls;
    ASSERT_EQ(KSMsetcallbackfunc(model, pass_callback, &calls), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(calls.passes, (std::vector<int>{1, 2}));
    // Both passes are LPs, which have no MIP gap to report. The query fails with its own code,
    // distinct from the one for an unknown request.
    EXPECT_EQ(calls.lp_gap_rc, KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(calls.bad_what_rc, KSM_ERROR_CALLBACK);
}

TEST_F(MultiObjOptimize, StoppingThePassInProgress) {
    // Thirty integer columns in twelve rows give the first pass a search with MIP callbacks to be
    // stopped from; a model solved at once might offer none.
    const RandomMo r = random_mo(11, 30, 12, 2);
    model = build_random(env, r, true);
    ASSERT_NO_FATAL_FAILURE(set_objectives(model, r.objs));
    PassCalls calls;
    calls.stop_in_pass = 1;
    ASSERT_EQ(KSMsetcallbackfunc(model, pass_callback, &calls), 0);
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(calls.stop_rc, 0);
    // Stopping a pass ends that pass and not the optimize: the second one still runs. The overall
    // status remembers the early stop even if the second pass finishes.
    EXPECT_EQ(calls.passes, (std::vector<int>{1, 2}));
    EXPECT_EQ(status(), KSM_SUBOPTIMAL);
    EXPECT_NE(log.find("Sub-optimal termination for some objective, not solved to optimality\n"),
              std::string::npos);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjPassNumber", 0), 0);
    EXPECT_EQ(int_attr("ObjPassNStatus"), KSM_SUBOPTIMAL);
    expect_feasible_incumbent(model);
}

TEST_F(MultiObjOptimize, ForeignCallbackDataIsRefused) {
    ASSERT_NO_FATAL_FAILURE(build_xy(false));
    ASSERT_NO_FATAL_FAILURE(set_objectives(model, {Objective{{-1, 0}, 2}, Objective{{0, -1}, 1}}));
    // The callback data of another model's environment.
    KSMenv *other_env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&other_env));
    KSMmodel *other = nullptr;
    ASSERT_EQ(KSMnewmodel(other_env, &other, "o", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    PassCalls unused;
    ASSERT_EQ(KSMsetcallbackfunc(other, pass_callback, &unused), 0);
    PassCalls calls;
    // The pointer is taken from the internal structure of a model that is not optimized, so its
    // own callback is not called and unused stays as it is. The pointer must remain valid during
    // the optimize below, which is why other is freed only at the end.
    calls.foreign = other->env->callbacks.callback_context;
    ASSERT_EQ(KSMsetcallbackfunc(model, pass_callback, &calls), 0);
    // The refused stop request is no reason to end the optimize, which still returns 0; only the
    // call inside the callback fails.
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(calls.foreign_rc, KSM_ERROR_CALLBACK);
    EXPECT_EQ(calls.foreign_message, "Model doesn't match cbdata");
    KSMfreemodel(other);
    KSMfreeenv(other_env);
}

// With a user callback the passes still run on the presolved model: the
// callback sees its vectors mapped to the user's variables (z, which
// presolve removed, included) and its solutions and cuts are taken in them.
struct RelayCalls {
    // The number of the user's columns, z included. It sizes the buffer that KSMcbget fills and
    // locates z as the last column, so the test must set it before the optimize.
    int n = 0;
    int passes = 0;
    std::vector<std::vector<double>> mipsol;
    std::vector<double> post;
    bool posted = false;
    int post_rc = -1;
    double post_obj = 0;
    int cut_rc = -1;
};

int relay_callback(KSMmodel *, void *cbdata, int where, void *usrdata) {
    auto *calls = static_cast<RelayCalls *>(usrdata);
    if (where == CB_WHERE_MULTIOBJ) calls->passes++;
    if (where == CB_WHERE_MIPSOL) {
        std::vector<double> x(static_cast<size_t>(calls->n));
        if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, x.data()) == 0) calls->mipsol.push_back(x);
    }
    // The passes counter rises when a pass ends, so 0 means that the first pass is still running.
    // The flag is set before the calls, so point and cut are offered once even if one of them is
    // refused.
    if (where == CB_WHERE_MIPNODE && calls->passes == 0 && !calls->posted) {
        calls->posted = true;
        calls->post_rc = KSMcbsolution(cbdata, calls->post.data(), &calls->post_obj);
        // x0 + z <= 4 + 3 holds everywhere; z is gone from the presolved model.
        const int ind[2] = {0, calls->n - 1};
        const double val[2] = {1, 1};
        calls->cut_rc = KSMcbcut(cbdata, 2, ind, val, '<', 7.0);
    }
    return 0;
}

TEST_F(MultiObjOptimize, UserCallbackOfAPassWorksInTheUsersVariables) {
    RandomMo r = random_mo(5, 10, 4, 2);
    model = build_random(env, r, true);
    ASSERT_NE(model, nullptr);
    // z fixed at 3 in every row: presolve removes it.
    std::vector<int> rows(static_cast<size_t>(r.m));
    // The new column has coefficient 1 in all rows and equal bounds 3, so it takes 3 from each
    // right-hand side. Presolve can drop it, but its value and its share of the objectives must
    // come back in whatever the callback sees.
    for (int i = 0; i < r.m; i++) rows[size_t(i)] = i;
    const std::vector<double> ones(static_cast<size_t>(r.m), 1.0);
    ASSERT_EQ(KSMaddvar(model, r.m, rows.data(), ones.data(), 0.0, 3.0, 3.0, 'I', nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The objectives were drawn for ten columns and need an eleventh coefficient for z before they
    // are set. The 2 of the first level returns in the cost of the posted point.
    r.objs[0].c.push_back(2);
    r.objs[1].c.push_back(-1);
    ASSERT_NO_FATAL_FAILURE(set_objectives(model, r.objs));
    param("MultiObjPre", 1);
    param("Presolve", 0);  // the passes' own solves keep the pass model as it is
    param("Heuristics", 0);  // no incumbent before the first node call
    RelayCalls calls;
    calls.n = r.n + 1;
    // All columns at 0 and z at 3 is feasible: ten coefficients of at least 1 give a right-hand
    // side of at least floor(10 / 2.5) = 4, and the point uses 3 of it.
    calls.post.assign(static_cast<size_t>(calls.n), 0.0);
    calls.post.back() = 3;
    ASSERT_EQ(KSMsetcallbackfunc(model, relay_callback, &calls), 0);
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    expect_feasible_incumbent(model);
    EXPECT_NE(log.find("Multi-objectives: applying initial presolve...\n"), std::string::npos)
        << log;
    EXPECT_EQ(calls.passes, 2);
    // Without this check the loop below would pass on an empty list and say nothing about the
    // mapping.
    ASSERT_FALSE(calls.mipsol.empty());
    for (const std::vector<double> &x : calls.mipsol) {
        // The comparison is exact because z is a fixed column whose value is put back and not
        // computed by a pass. The violations are measured on the user's model, so a point still in
        // presolved columns would not pass.
        EXPECT_EQ(x.back(), 3);
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(model, x, &v), 0);
        EXPECT_LE(std::max({v.bound, v.row, v.integrality}), 1e-6);
    }
    EXPECT_TRUE(calls.posted);
    EXPECT_EQ(calls.post_rc, 0);
    // The posted point was taken: its level objective, the removed z's 2 * 3
    // included.
    EXPECT_NEAR(calls.post_obj, 6, 1e-9);
    EXPECT_EQ(calls.cut_rc, 0);
}

// A last LP pass whose point, mapped back through the initial presolve,
// misses the user's tolerances: the pass environments accept 1e-2, and
// their presolve drops the row x0 + x1 + x2 + x3 <= 9.995, which the upper
// bounds 1, 2, 3, 4 meet within it.  With nothing fixed by the first level
// (its objective is 0) the working copy is solved again and its point
// meets the row; when the first level's fixings leave the copy no such
// point, the passes' own point stands instead of an "infeasible" answer.
TEST_F(MultiObjOptimize, LastLpPointOutsideTheTolerancesIsSolvedAgainOnTheCopy) {
    struct Case {
        const char *name;
        double first;  // the first level's coefficient of every column
        double row_limit;  // what the answer's activity of the row is within
        double second_value;
    };
    // All columns at their upper bounds cost -(1 + 4 + 9 + 16) = -30 with a row activity of 10.
    // Meeting 9.995 means giving up 0.005, cheapest on column 0 with coefficient -1, which yields
    // -29.995. In the second case the first level fixes the columns at those bounds, so -30 stands
    // and the activity 10 is within 9.995 + 0.01.
    const Case cases[] = {
        {"re-solved", 0.0, 9.995 + 1e-6, -29.995},
        {"pass point kept", -1.0, 9.995 + 1e-2, -30.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        const double lb[4] = {0, 0, 0, 0}, ub[4] = {1, 2, 3, 4};
        ASSERT_EQ(KSMnewmodel(env, &model, "lp", 4, nullptr, lb, ub, nullptr, nullptr), 0);
        const int ind[4] = {0, 1, 2, 3};
        const double ones[4] = {1, 1, 1, 1};
        ASSERT_EQ(KSMaddconstr(model, 4, ind, ones, '<', 9.995, nullptr), 0);
        // Uses only the first two entries of the arrays. The upper bounds 1 and 2 meet this row
        // exactly, so it allows the same optimum and must still hold to the tight 1e-6 in both
        // cases.
        ASSERT_EQ(KSMaddconstr(model, 2, ind, ones, '<', 3.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        const double first[4] = {c.first, c.first, c.first, c.first};
        const double second[4] = {-1, -2, -3, -4};
        ASSERT_EQ(KSMsetobjectiven(model, 0, 2, 1.0, 0, 0, "first", 0, 4, ind, first), 0);
        ASSERT_EQ(KSMsetobjectiven(model, 1, 1, 1.0, 0, 0, "second", 0, 4, ind, second), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        param("MultiObjPre", 1);
        // Both levels get the loose tolerance in their pass environments, while the user's
        // environment keeps its own. That difference makes a point acceptable to the pass and yet
        // not to the user.
        for (int k = 0; k < 2; k++)
            ASSERT_EQ(KSMsetdblparam(KSMgetmultiobjenv(model, k), "FeasibilityTol", 1e-2), 0);
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_NE(log.find("Multi-objectives: applying initial presolve...\n"), std::string::npos)
            << log;
        EXPECT_EQ(status(), KSM_OPTIMAL);
        const std::vector<double> v = x();
        ASSERT_EQ(v.size(), 4u);
        double activity = 0.0, value = 0.0;
        for (int j = 0; j < 4; j++) {
            EXPECT_GE(v[j], lb[j] - 1e-9);
            EXPECT_LE(v[j], ub[j] + 1e-9);
            activity += v[j];
            value += second[j] * v[j];
        }
        EXPECT_LE(activity, c.row_limit);
        EXPECT_LE(v[0] + v[1], 3.0 + 1e-6);
        EXPECT_NEAR(value, c.second_value, 1e-6);
    }
}

// The per-level values of our own lexicographic loop: each level solved as
// a single objective, then held by its degradation row (MIP) or at its
// optimum up to the dual tolerance (LP: the level value with a row too).
std::vector<double> lexicographic_loop(KSMenv *env, const RandomMo &r, bool integer) {
    KSMmodel *model = build_random(env, r, integer);
    std::vector<double> values;
    std::vector<int> ind(static_cast<size_t>(r.n));
    for (int j = 0; j < r.n; j++) ind[size_t(j)] = j;
    KSMenv *menv = KSMgetenv(model);
    // The value of a level is both the reference for the test and the base of the next row, so a
    // gap left here would spread to all later levels.
    KSMsetdblparam(menv, "MIPGap", 0);
    KSMsetdblparam(menv, "MIPGapAbs", 0);
    for (const Objective &o : r.objs) {
        KSMsetdblattrarray(model, "Obj", 0, r.n, o.c.data());
        KSMoptimize(model);
        double v = 0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &v), 0);
        values.push_back(v);
        // For an integer model with value -40 and relative tolerance 0.05 the row becomes
        // objective <= -38. For an LP the objective's own tolerances are ignored and only 1e-7 is
        // left against rounding, matching passes that fix columns instead.
        const double t = integer ? std::max(o.reltol * std::fabs(v), o.abstol) : 1e-7;
        // Rows are added and not replaced, so a third level is held by those of both levels before
        // it.
        KSMaddconstr(model, r.n, ind.data(), o.c.data(), '<', v + t, nullptr);
        KSMupdatemodel(model);
    }
    KSMfreemodel(model);
    return values;
}

TEST_F(MultiObjOptimize, RandomModelsMatchALexicographicLoop) {
    for (const bool integer : {true, false}) {
        for (const uint32_t seed : {1u, 2u, 3u}) {
            // Seed 3 gets a third level, which has to respect what two earlier ones locked in. The
            // reference depends on the model only and is computed once for its six combinations of
            // threads and presolve.
            const RandomMo r = random_mo(seed, 8, 4, seed == 3 ? 3 : 2);
            const std::vector<double> expected = lexicographic_loop(env, r, integer);
            for (const int threads : {1, 8}) {
                for (const int pre : {0, 1, 2}) {
                    SCOPED_TRACE(std::string(integer ? "MIP" : "LP") + " seed " +
                                 std::to_string(seed) + " threads " + std::to_string(threads) +
                                 " pre " + std::to_string(pre));
                    model = build_random(env, r, integer);
                    ASSERT_NE(model, nullptr);
                    param("Threads", threads);
                    param("MultiObjPre", pre);
                    // The loop behind the expected values also uses zero gaps. With gaps left, the
                    // two could stop at different values, and their degradation rows would then
                    // differ as well.
                    param("MIPGap", 0);
                    param("MIPGapAbs", 0);
                    ASSERT_NO_FATAL_FAILURE(set_objectives(model, r.objs));
                    capture_model_log(model, &log);
                    ASSERT_EQ(KSMoptimize(model), 0);
                    EXPECT_EQ(status(), KSM_OPTIMAL);
                    expect_feasible_incumbent(model);
                    EXPECT_EQ(log.find("Multi-objectives: applying initial presolve...\n") !=
                                  std::string::npos,
                              pre != 0);
                    // Every later LP pass starts from the basis the one
                    // before left, presolved or not.
                    for (size_t k = 2; !integer && k <= r.objs.size(); k++) {
                        const size_t at = log.find("Multi-objectives: optimize objective " +
                                                   std::to_string(k) + " ");
                        ASSERT_NE(at, std::string::npos);
                        const size_t end = log.find("Multi-objectives: ", at + 1);
                        EXPECT_NE(log.substr(at, end - at).find("LP warm-start: use basis"),
                                  std::string::npos)
                            << "pass " << k;
                    }
                    log.clear();
                    for (size_t k = 0; k < r.objs.size(); k++) {
                        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjNumber", int(k)), 0);
                        double v = 0;
                        ASSERT_EQ(KSMgetdblattr(model, "ObjNVal", &v), 0);
                        EXPECT_NEAR(v, expected[k], 1e-6 * std::max(1.0, std::fabs(expected[k])))
                            << "level " << k;
                    }
                    KSMfreemodel(model);
                    model = nullptr;
                }
            }
        }
    }
}

TEST_F(MultiObjOptimize, SameThreadsAndSeedGiveTheSameRun) {
    const RandomMo r = random_mo(7, 10, 5, 2);
    std::vector<double> first;
    for (int run = 0; run < 2; run++) {
        model = build_random(env, r, true);
        param("Threads", 4);
        param("Seed", 5);
        ASSERT_NO_FATAL_FAILURE(set_objectives(model, r.objs));
        ASSERT_EQ(KSMoptimize(model), 0);
        std::vector<double> figures;
        // These figures measure how the search went, not just its answer, and can repeat exactly;
        // a run time could not. Together with the node counts of the passes they show two runs
        // taking different paths even if both end at the same values.
        for (const char *name : {"NodeCount", "Work", "IterCount"}) {
            double v = 0;
            ASSERT_EQ(KSMgetdblattr(model, name, &v), 0) << name;
            figures.push_back(v);
        }
        figures.push_back(int_attr("NumObjPasses"));
        for (int k = 0; k < 2; k++) {
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjNumber", k), 0);
            double v = 0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjNVal", &v), 0);
            figures.push_back(v);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjPassNumber", k), 0);
            ASSERT_EQ(KSMgetdblattr(model, "ObjPassNNodeCount", &v), 0);
            figures.push_back(v);
        }
        if (run == 0)
            first = figures;
        else
            EXPECT_EQ(figures, first);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// ---- Allocation failures ----

class MultiObjSweep : public param_restore::RestoreSweep {};

// Every parameter, the objective data, the bounds and the rows stay as the
// user set them, on every way out of the optimize, for MIP and LP passes,
// on the copy and on its initial presolve.
TEST_F(MultiObjSweep, EveryAllocationFailureLeavesTheUsersSettings) {
    const RandomMo r = random_mo(4, 6, 3, 2);
    struct Row {
        bool integer;
        int pre;
    };
    for (const Row &row : {Row{true, -1}, Row{true, 2}, Row{false, -1}, Row{false, 2}}) {
        SCOPED_TRACE(std::string(row.integer ? "MIP" : "LP") + " pre " + std::to_string(row.pre));
        // Each attempt gets a fresh model, so what a failed optimize leaves behind cannot
        // influence the next one. Inside the lambda EXPECT is used, as a fatal assertion cannot
        // leave a function that returns a value.
        auto make = [&]() {
            KSMmodel *m = build_random(env, r, row.integer);
            EXPECT_NE(m, nullptr);
            set_objectives(m, r.objs);
            // A nonzero PoolSearchMode is one of the settings the optimize changes for its own
            // use, so this gives the comparison of parameters something that must be put back.
            EXPECT_EQ(KSMsetintparam(KSMgetenv(m), "PoolSearchMode", 1), 0);
            EXPECT_EQ(KSMsetintparam(KSMgetenv(m), "MultiObjPre", row.pre), 0);
            return m;
        };
        KSMmodel *probe = make();
        // The counter is cleared after the model is built, so total holds only the allocations of
        // one complete optimize, the range the failures are spread over.
        heap.calls = 0;
        ASSERT_EQ(KSMoptimize(probe), 0);
        const long total = heap.calls;
        KSMfreemodel(probe);
        // If there are fewer allocations than tries the division gives 0; the floor of 1 keeps the
        // loop moving and then fails the allocations one by one.
        const long stride = std::max(1L, total / param_restore::MAX_TRIES);
        for (long budget = 0; budget < total; budget += stride) {
            SCOPED_TRACE("failing allocation " + std::to_string(budget) + " of " +
                         std::to_string(total));
            KSMmodel *m = make();
            const param_restore::ParamImage before = param_restore::param_image(m->env);
            // The limit covers the optimize alone. It is lifted right after, before the checks,
            // because they allocate strings and vectors themselves.
            heap.budget = budget;
            const int rc = KSMoptimize(m);
            heap.budget = -1;
            // Success is accepted too, since an allocation that fails need not be one the solve
            // depends on. The checks that follow apply to both outcomes.
            EXPECT_TRUE(rc == 0 || rc == KSM_ERROR_OUT_OF_MEMORY) << rc;
            EXPECT_EQ(param_restore::changed_params(m->env, before), "");
            int num_obj = 0, num_vars = 0, num_constrs = 0;
            ASSERT_EQ(KSMgetintattr(m, "NumObj", &num_obj), 0);
            ASSERT_EQ(KSMgetintattr(m, "NumVars", &num_vars), 0);
            ASSERT_EQ(KSMgetintattr(m, "NumConstrs", &num_constrs), 0);
            EXPECT_EQ(num_obj, 2);
            EXPECT_EQ(num_vars, r.n);
            // A degradation row that had reached the user's model would show here as a fourth row.
            EXPECT_EQ(num_constrs, r.m);
            std::vector<double> c(static_cast<size_t>(r.n)), lb(c), ub(c), rhs(size_t(r.m));
            ASSERT_EQ(KSMgetdblattrarray(m, "Obj", 0, r.n, c.data()), 0);
            // The passes work on different objectives in turn, so Obj must still hold the first
            // one's coefficients and not those of the level at which the optimize stopped.
            EXPECT_EQ(c, r.objs[0].c);
            ASSERT_EQ(KSMgetdblattrarray(m, "LB", 0, r.n, lb.data()), 0);
            ASSERT_EQ(KSMgetdblattrarray(m, "UB", 0, r.n, ub.data()), 0);
            // LP passes hold a level by fixing columns. A fixing applied to the user's model
            // instead of the copy would show as a bound other than 0 or 4.
            EXPECT_EQ(lb, std::vector<double>(size_t(r.n), 0.0));
            EXPECT_EQ(ub, std::vector<double>(size_t(r.n), 4.0));
            ASSERT_EQ(KSMgetdblattrarray(m, "RHS", 0, r.m, rhs.data()), 0);
            EXPECT_EQ(rhs, r.rhs);
            for (int k = 0; k < 2; k++) {
                ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "ObjNumber", k), 0);
                ASSERT_EQ(KSMgetdblattrarray(m, "ObjN", 0, r.n, c.data()), 0);
                EXPECT_EQ(c, r.objs[size_t(k)].c);
                int prio = 0;
                ASSERT_EQ(KSMgetintattr(m, "ObjNPriority", &prio), 0);
                EXPECT_EQ(prio, r.objs[size_t(k)].priority);
            }
            ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "ObjNumber", 0), 0);
            // The copy on which the passes run has to be gone on failing exits as well, or the
            // model would keep a second one alive after the optimize.
            EXPECT_EQ(m->multiobj_run.working_copy, nullptr);
            KSMfreemodel(m);
        }
    }
}

}  // namespace
