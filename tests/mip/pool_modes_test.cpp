// The solution pool's search modes through the public interface: what
// PoolSearchMode 1 and 2, PoolSolutions, PoolGap and PoolGapAbs leave in
// SolCount, PoolObjVal and Xn, the log lines of the completing search,
// and the same pool on a repeated run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"

namespace {

void collect_log(const char *message, void *data) {
    *static_cast<std::string *>(data) += message;
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

// One pool solution as the attributes report it.
struct PoolPoint {
    double obj = 0.0;
    std::vector<double> x;
};

class PoolModesTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // Three binaries without rows, min objcon + x0 + 2 x1 + 4 x2: the eight
    // points have the objectives objcon + 0 .. objcon + 7, one each.
    void three_binaries(double objcon) {
        const std::vector<double> c = {1.0, 2.0, 4.0}, lb(3, 0.0), ub(3, 1.0);
        make(c, lb, ub, "BBB");
        ASSERT_EQ(KSMsetdblattr(model, "ObjCon", objcon), 0);
    }

    // Twelve binaries under two knapsack rows, maximizing: many feasible
    // points with different objectives, not settled by presolve.
    void knapsacks() {
        std::vector<double> c(12), lb(12, 0.0), ub(12, 1.0);
        for (int j = 0; j < 12; j++) c[size_t(j)] = ((7 * j + 3) % 11) + 5;
        make(c, lb, ub, std::string(12, 'B'));
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        for (int i = 0; i < 2; i++) {
            std::vector<int> ind(12);
            std::vector<double> a(12);
            double sum = 0.0;
            for (int j = 0; j < 12; j++) {
                ind[size_t(j)] = j;
                a[size_t(j)] = ((5 * i + 3 * j * j) % 13) + 4;
                sum += a[size_t(j)];
            }
            ASSERT_EQ(KSMaddconstr(model, 12, ind.data(), a.data(), '<', std::floor(sum / 2.0),
                                   nullptr),
                      0);
        }
    }

    void make(const std::vector<double> &c, const std::vector<double> &lb,
              const std::vector<double> &ub, const std::string &types) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_EQ(KSMnewmodel(env, &model, "pool", int(c.size()), const_cast<double *>(c.data()),
                              const_cast<double *>(lb.data()), const_cast<double *>(ub.data()),
                              types.c_str(), nullptr),
                  0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, collect_log, &log), 0);
    }

    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0);
    }
    void set_dbl(const char *name, double value) {
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), name, value), 0);
    }

    void optimize() {
        log.clear();
        ASSERT_EQ(KSMoptimize(model), 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        // The bound stays on the far side of the objective.
        int sense = 1;
        double obj = 0.0, bound = 0.0;
        ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_LE(sense * bound, sense * obj + 1e-6 * std::max(1.0, std::fabs(obj)));
    }

    // Every pool solution by SolutionNumber: its PoolObjVal and Xn.  Each
    // point is checked against the model as built (bounds, rows,
    // integrality), its objective recomputed from Obj and ObjCon must be
    // its PoolObjVal, and the pool must run from the best objective to the
    // worst.  SolutionNumber is left at 0.
    std::vector<PoolPoint> pool() {
        std::vector<PoolPoint> points;
        int count = 0, n = 0, sense = 1;
        double objcon = 0.0;
        EXPECT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
        EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        EXPECT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
        EXPECT_EQ(KSMgetdblattr(model, "ObjCon", &objcon), 0);
        std::vector<double> c(static_cast<size_t>(n));
        EXPECT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
        KSMenv *menv = KSMgetenv(model);
        double feas_tol = 1e-6, int_tol = 1e-5;
        EXPECT_EQ(KSMgetdblparam(menv, "FeasibilityTol", &feas_tol), 0);
        EXPECT_EQ(KSMgetdblparam(menv, "IntFeasTol", &int_tol), 0);
        for (int k = 0; k < count; k++) {
            EXPECT_EQ(KSMsetintparam(menv, "SolutionNumber", k), 0);
            PoolPoint p;
            p.x.assign(size_t(n), 0.0);
            EXPECT_EQ(KSMgetdblattr(model, "PoolObjVal", &p.obj), 0);
            EXPECT_EQ(KSMgetdblattrarray(model, "Xn", 0, n, p.x.data()), 0);
            MipPointViolations v;
            EXPECT_EQ(mip_point_violations(model, p.x, &v), 0);
            EXPECT_LE(v.bound, feas_tol) << "solution " << k;
            EXPECT_LE(v.row, feas_tol) << "solution " << k;
            EXPECT_LE(v.integrality, int_tol) << "solution " << k;
            double z = objcon;
            for (int j = 0; j < n; j++) z += c[size_t(j)] * p.x[size_t(j)];
            EXPECT_NEAR(z, p.obj, 1e-9 * std::max(1.0, std::fabs(z))) << "solution " << k;
            if (!points.empty()) {
                EXPECT_LE(sense * points.back().obj, sense * p.obj + 1e-9) << "solution " << k;
            }
            points.push_back(p);
        }
        EXPECT_EQ(KSMsetintparam(menv, "SolutionNumber", 0), 0);
        return points;
    }

    std::vector<double> objectives() {
        std::vector<double> out;
        for (const PoolPoint &p : pool()) out.push_back(p.obj);
        return out;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
};

// The search for the n best solutions finds exactly the five best points
// of the model, reports each through SolutionNumber, and says once that
// it goes on to complete the pool; the node lines after that stand under
// the header of the pool's bounds, and the summary says that no other
// solutions are better than the worst one kept.
TEST_F(PoolModesTest, NBestSearchFindsTheFiveBestPoints) {
    ASSERT_NO_FATAL_FAILURE(three_binaries(0.0));
    set_int("PoolSearchMode", 2);
    set_int("PoolSolutions", 5);
    ASSERT_NO_FATAL_FAILURE(optimize());
    int count = 0;
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(objectives(), (std::vector<double>{0.0, 1.0, 2.0, 3.0, 4.0}));
    double obj_val = -1.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj_val), 0);
    EXPECT_EQ(obj_val, 0.0);

    EXPECT_LE(occurrences(log, "now completing"), 1u) << log;
    const std::regex announcement(
        R"(Optimal solution found at node [0-9]+ - now completing solution pool\.\.\.\n)");
    std::smatch said;
    if (std::regex_search(log, said, announcement)) {
        const size_t at = size_t(said.position(0));
        // The first node line after the announcement (a line of the
        // table: digits first, the time last) stands under the pool's
        // header, and the plain header does not come back.
        const std::string after = log.substr(at);
        const std::regex node_line(R"(\n +[0-9]+ +[0-9]+ [^\n]*[0-9]+s\n)");
        std::smatch first;
        const size_t header = after.find(
            "    Nodes    |    Current Node    |      Pool Obj. Bounds     |     Work\n");
        if (std::regex_search(after, first, node_line)) {
            ASSERT_NE(header, std::string::npos) << log;
            EXPECT_LT(header, size_t(first.position(0))) << log;
        }
        EXPECT_EQ(after.find("|     Objective Bounds      |"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("No other solutions better than 4\n"), std::string::npos) << log;
}

// One solution kept, whatever the mode; a solution number past the count
// has no Xn and no PoolObjVal.
TEST_F(PoolModesTest, SolutionNumberPastTheCountHasNoPoint) {
    struct Case {
        int mode;
        int solutions;
        int at_most;
    };
    for (const Case &t : {Case{0, 1, 1}, Case{1, 1, 1}, Case{2, 1, 1}, Case{2, 3, 3}}) {
        SCOPED_TRACE("PoolSearchMode " + std::to_string(t.mode) + ", PoolSolutions " +
                     std::to_string(t.solutions));
        ASSERT_NO_FATAL_FAILURE(three_binaries(0.0));
        set_int("PoolSearchMode", t.mode);
        set_int("PoolSolutions", t.solutions);
        ASSERT_NO_FATAL_FAILURE(optimize());
        int count = 0;
        ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
        EXPECT_GE(count, 1);
        EXPECT_LE(count, t.at_most);
        const std::vector<double> objs = objectives();
        ASSERT_FALSE(objs.empty());
        EXPECT_EQ(objs.front(), 0.0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", count), 0);
        double x[3] = {0, 0, 0}, value = 0.0;
        EXPECT_EQ(KSMgetdblattrarray(model, "Xn", 0, 3, x), 10005);
        EXPECT_EQ(KSMgetdblattr(model, "PoolObjVal", &value), 10005);
    }
}

// The pool gaps bound the kept objectives from the best one; with the n
// best search every point within the gap is found and none beyond it.
TEST_F(PoolModesTest, PoolGapsBoundTheKeptObjectives) {
    struct Case {
        const char *name;
        double gap;
        double gap_abs;
        std::vector<double> expected;
    };
    const double best = 10.0;
    const std::vector<Case> cases = {
        {"PoolGap 0.1", 0.1, 1e100, {10.0, 11.0}},
        {"PoolGap 0.35", 0.35, 1e100, {10.0, 11.0, 12.0, 13.0}},
        {"PoolGapAbs 2.5", 1e100, 2.5, {10.0, 11.0, 12.0}},
        {"both, the absolute one smaller", 0.35, 1.0, {10.0, 11.0}},
        {"both, the relative one smaller", 0.1, 5.0, {10.0, 11.0}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        ASSERT_NO_FATAL_FAILURE(three_binaries(best));
        set_int("PoolSearchMode", 2);
        set_int("PoolSolutions", 8);
        set_dbl("PoolGap", t.gap);
        set_dbl("PoolGapAbs", t.gap_abs);
        ASSERT_NO_FATAL_FAILURE(optimize());
        const std::vector<double> objs = objectives();
        EXPECT_EQ(objs, t.expected);
        for (double v : objs) {
            if (t.gap < 1e100) {
                EXPECT_LE(v, best + 1e-10 + (t.gap + 1e-10) * std::fabs(best));
            }
            if (t.gap_abs < 1e100) {
                EXPECT_LE(v, best + t.gap_abs + 1e-10 + 1e-10 * std::fabs(best));
            }
        }
    }
}

// Searching for more solutions on a model with many feasible points keeps
// more than one; the search for the n best keeps exactly the n best that
// the same model allows, the best one being the optimum of a plain run.
TEST_F(PoolModesTest, SearchModesOnKnapsacks) {
    ASSERT_NO_FATAL_FAILURE(knapsacks());
    ASSERT_NO_FATAL_FAILURE(optimize());
    double optimum = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &optimum), 0);

    ASSERT_NO_FATAL_FAILURE(knapsacks());
    set_int("PoolSearchMode", 1);
    set_int("PoolSolutions", 10);
    ASSERT_NO_FATAL_FAILURE(optimize());
    std::vector<double> objs = objectives();
    EXPECT_GT(objs.size(), 1u);
    EXPECT_LE(objs.size(), 10u);
    ASSERT_FALSE(objs.empty());
    EXPECT_NEAR(objs.front(), optimum, 1e-6 * std::fabs(optimum));
    double obj_bound = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &obj_bound), 0);
    EXPECT_GE(obj_bound, optimum - 1e-6 * std::fabs(optimum));

    ASSERT_NO_FATAL_FAILURE(knapsacks());
    set_int("PoolSearchMode", 2);
    set_int("PoolSolutions", 10);
    ASSERT_NO_FATAL_FAILURE(optimize());
    const std::vector<double> best = objectives();
    ASSERT_EQ(best.size(), 10u);
    EXPECT_NEAR(best.front(), optimum, 1e-6 * std::fabs(optimum));
    // Every point the first search kept that is at least as good as the
    // tenth best has one of the ten best objectives.
    for (double v : objs) {
        if (v >= best.back() - 1e-9) {
            bool found = false;
            for (double w : best) found = found || std::fabs(v - w) <= 1e-9;
            EXPECT_TRUE(found) << v;
        }
    }
}

// The n best search on a MIPLIB model, through presolve, cuts and
// heuristics: ten feasible points, the first at the known optimum, the
// worst one named by the summary line.
TEST_F(PoolModesTest, NBestSearchOnMiplibModel) {
    const std::string file = (miplib_folder() / "p0033.mps.gz").string();
    const double known = miplib_optimum(miplib_folder(), "p0033");
    ASSERT_FALSE(std::isnan(known));
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
    ASSERT_EQ(KSMsetlogcallbackfunc(model, collect_log, &log), 0);
    set_int("PoolSearchMode", 2);
    set_int("PoolSolutions", 10);
    ASSERT_NO_FATAL_FAILURE(optimize());
    const std::vector<double> objs = objectives();
    ASSERT_EQ(objs.size(), 10u) << log;
    EXPECT_NEAR(objs.front(), known, 1e-6 * std::fabs(known));
    char line[64];
    std::snprintf(line, sizeof(line), "No other solutions better than %g\n", objs.back());
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

// The same parameters give the same pool, point for point.
TEST_F(PoolModesTest, RepeatedRunsKeepTheSamePool) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE("PoolSearchMode " + std::to_string(mode));
        std::vector<PoolPoint> runs[2];
        for (auto &run : runs) {
            ASSERT_NO_FATAL_FAILURE(knapsacks());
            set_int("PoolSearchMode", mode);
            set_int("PoolSolutions", 6);
            ASSERT_NO_FATAL_FAILURE(optimize());
            run = pool();
        }
        ASSERT_EQ(runs[0].size(), runs[1].size());
        for (size_t k = 0; k < runs[0].size(); k++) {
            EXPECT_EQ(runs[0][k].obj, runs[1][k].obj) << k;
            EXPECT_EQ(runs[0][k].x, runs[1][k].x) << k;
        }
    }
}

}  // namespace
