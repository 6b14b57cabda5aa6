// Warm starts of LP solves through KSMoptimize: from a basis the user sets,
// from start vectors, and from the basis an earlier solve left after a
// change of the model; the log lines of the warm-start decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "model/model.h"
#include "optimize/lp_solution_checker.h"
#include "runtime/env.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

void capture(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

bool contains(const std::string &log, const char *text) {
    return log.find(text) != std::string::npos;
}

class LpWarmStartTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override {
        for (KSMmodel *m : models) KSMfreemodel(m);
        KSMfreeenv(env);
    }

    // The model's environment sends its log lines to `log`.
    void capture_log(KSMmodel *model) {
        Env *menv = KSMgetenv(model);
        menv->pv.OutputFlag = 1;
        menv->pv.LogToConsole = 0;
        menv->callbacks.log_callback = &capture;
        menv->callbacks.log_callback_data = &log;
    }

    KSMmodel *read(const std::string &name, int method) {
        const fs::path file = netlib_file(name);
        KSMmodel *model = nullptr;
        EXPECT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        if (model == nullptr) return nullptr;
        models.push_back(model);
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
        return model;
    }

    struct Outcome {
        int status = 0;
        double objective = 0.0;
        double iterations = 0.0;
    };

    Outcome optimize(KSMmodel *model) {
        Outcome r;
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(KSMgetintattr(model, "Status", &r.status), 0);
        if (r.status == 2) {
            EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &r.objective), 0);
        }
        EXPECT_EQ(KSMgetdblattr(model, "IterCount", &r.iterations), 0);
        return r;
    }

    static int count_of(KSMmodel *model, const char *attr) {
        int v = 0;
        EXPECT_EQ(KSMgetintattr(model, attr, &v), 0);
        return v;
    }

    static void expect_same_objective(double a, double b, const std::string &what) {
        EXPECT_LE(std::fabs(a - b), 1e-6 * std::max(1.0, std::fabs(b))) << what;
    }

    KSMenv *env = nullptr;
    std::vector<KSMmodel *> models;
    std::string log;
};

struct NetlibWarmCase {
    const char *name;
    int method;
};

const NetlibWarmCase kNetlibCases[] = {
    {"afiro", 0},   {"afiro", 1},   {"sc50a", 0},    {"sc50a", 1},    {"adlittle", 0},
    {"adlittle", 1}, {"blend", 0},  {"blend", 1},    {"share2b", 0},  {"share2b", 1},
    {"scagr7", 0},  {"scagr7", 1},  {"stocfor1", 0}, {"stocfor1", 1}, {"sc105", 0},
    {"sc105", 1},   {"kb2", 1},     {"recipe", 0},   {"israel", 1},   {"brandy", 1},
};

// Start vectors: the dual simplex starts from the basis the dual values
// suggest, the primal simplex pushes from the primal values.  On strongly
// degenerate models neither is sure to beat a cold start (afiro and
// adlittle with the dual, sc105 with the primal), so they are not listed;
// nor is recipe with the primal, whose cold start takes no more pivots
// than the push from the optimal point (16 each).
const NetlibWarmCase kStartCases[] = {
    {"afiro", 0},    {"sc50a", 0},    {"sc50a", 1},  {"adlittle", 0}, {"blend", 0},
    {"blend", 1},    {"share2b", 0},  {"share2b", 1}, {"scagr7", 0},  {"scagr7", 1},
    {"stocfor1", 0}, {"stocfor1", 1}, {"sc105", 1},  {"kb2", 1},
    {"recipe", 1},   {"sc205", 1},    {"israel", 1}, {"brandy", 1},
};

class NetlibWarmTest : public LpWarmStartTest,
                       public ::testing::WithParamInterface<NetlibWarmCase> {
protected:
    void SetUp() override {
        LpWarmStartTest::SetUp();
        const fs::path file = netlib_file(GetParam().name);
        if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
    }
};

class NetlibStartTest : public NetlibWarmTest {
protected:
    // Solves the model cold, then a fresh copy with the optimal primal and
    // dual values as PStart / DStart (KEST_PAR_SPXSTARTUSE as given, the
    // log captured); returns the copy, both outcomes in cold / warm.
    KSMmodel *solve_from_optimum(const NetlibWarmCase &c, int spx_start_use, Outcome *cold_run,
                                 Outcome *warm_run) {
        KSMmodel *cold = read(c.name, c.method);
        if (cold == nullptr) return nullptr;
        // A solve from start vectors runs on the model as given: so does
        // the cold solve it is measured against.
        EXPECT_EQ(KSMsetintparam(KSMgetenv(cold), "Presolve", 0), 0);
        *cold_run = optimize(cold);
        if (cold_run->status != 2) return nullptr;
        const int n = count_of(cold, "NumVars");
        const int m = count_of(cold, "NumConstrs");
        std::vector<double> x(n), pi(m);
        EXPECT_EQ(KSMgetdblattrarray(cold, "X", 0, n, x.data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(cold, "Pi", 0, m, pi.data()), 0);

        KSMmodel *warm = read(c.name, c.method);
        if (warm == nullptr) return nullptr;
        EXPECT_EQ(KSMsetintparam(KSMgetenv(warm), "KEST_PAR_SPXSTARTUSE", spx_start_use), 0);
        capture_log(warm);
        EXPECT_EQ(KSMsetdblattrarray(warm, "PStart", 0, n, x.data()), 0);
        EXPECT_EQ(KSMsetdblattrarray(warm, "DStart", 0, m, pi.data()), 0);
        *warm_run = optimize(warm);
        return warm;
    }
};

// The basis of a solved model, set on a fresh copy, solves it again in
// fewer iterations than the cold solve took.
TEST_P(NetlibWarmTest, GivenBasisBeatsColdStart) {
    const NetlibWarmCase c = GetParam();
    KSMmodel *cold = read(c.name, c.method);
    ASSERT_NE(cold, nullptr);
    const Outcome first = optimize(cold);
    ASSERT_EQ(first.status, 2);
    const int n = count_of(cold, "NumVars");
    const int m = count_of(cold, "NumConstrs");
    std::vector<int> vbasis(n), cbasis(m);
    ASSERT_EQ(KSMgetintattrarray(cold, "VBasis", 0, n, vbasis.data()), 0);
    ASSERT_EQ(KSMgetintattrarray(cold, "CBasis", 0, m, cbasis.data()), 0);

    KSMmodel *warm = read(c.name, c.method);
    ASSERT_NE(warm, nullptr);
    capture_log(warm);
    ASSERT_EQ(KSMsetintattrarray(warm, "VBasis", 0, n, vbasis.data()), 0);
    ASSERT_EQ(KSMsetintattrarray(warm, "CBasis", 0, m, cbasis.data()), 0);
    const Outcome second = optimize(warm);
    ASSERT_EQ(second.status, 2);
    expect_same_objective(second.objective, first.objective, c.name);
    EXPECT_LT(second.iterations, first.iterations) << c.name << " method " << c.method;
    EXPECT_TRUE(contains(log, "LP warm-start: use basis\n")) << log;
}

// Optimal primal and dual values as PStart / DStart of a fresh copy: the
// primal simplex keeps the primal start, the dual simplex the dual start,
// and either reaches the optimum in fewer iterations than a cold solve.
TEST_P(NetlibStartTest, StartVectorsBeatColdStart) {
    const NetlibWarmCase c = GetParam();
    Outcome first, second;
    ASSERT_NE(solve_from_optimum(c, 1, &first, &second), nullptr);
    ASSERT_EQ(first.status, 2);
    ASSERT_EQ(second.status, 2);
    expect_same_objective(second.objective, first.objective, c.name);
    EXPECT_LT(second.iterations, first.iterations) << c.name << " method " << c.method;
    EXPECT_TRUE(contains(log, "LP warm-start: use start vectors\n")) << log;
    EXPECT_TRUE(contains(log, c.method == 0
                                  ? "Primal warm-start: use primal start, discard dual start\n"
                                  : "Dual warm-start: use dual start, discard primal start\n"))
        << log;
}

// With both start vectors kept (KEST_PAR_SPXSTARTUSE 0), crossover turns
// them into an optimal basis; its clean-up simplex needs fewer iterations
// than a cold solve.
TEST_P(NetlibStartTest, BothStartVectorsGoThroughCrossover) {
    const NetlibWarmCase c = GetParam();
    Outcome first, second;
    KSMmodel *warm = solve_from_optimum(c, 0, &first, &second);
    ASSERT_NE(warm, nullptr);
    ASSERT_EQ(first.status, 2);
    ASSERT_EQ(second.status, 2);
    expect_same_objective(second.objective, first.objective, c.name);
    EXPECT_LT(second.iterations, first.iterations) << c.name << " method " << c.method;
    EXPECT_TRUE(contains(log, "LP warm-start: perform crossover with primal and dual start vectors\n"))
        << log;
    expect_lp_solution_valid(warm, 1e-6, c.name);
}

// After a solve, a changed bound or cost is re-optimized from the previous
// basis in fewer iterations than a cold solve of the changed model.
TEST_P(NetlibWarmTest, ChangedModelRestartsFromPreviousBasis) {
    const NetlibWarmCase c = GetParam();
    struct Change {
        const char *what;
        void (*apply)(KSMmodel *, const std::vector<double> &);
    };
    // Tighten the upper bound of the column with the largest value, or
    // raise the cost of the first column with a nonzero value.
    const Change changes[] = {
        {"bound",
         [](KSMmodel *model, const std::vector<double> &x) {
             const int j = static_cast<int>(std::max_element(x.begin(), x.end()) - x.begin());
             ASSERT_GT(x[j], 0.0);
             ASSERT_EQ(KSMsetdblattrelement(model, "UB", j, 0.9 * x[j]), 0);
         }},
        {"cost",
         [](KSMmodel *model, const std::vector<double> &x) {
             int j = 0;
             while (j + 1 < static_cast<int>(x.size()) && std::fabs(x[j]) < 1e-6) j++;
             double cost = 0.0;
             ASSERT_EQ(KSMgetdblattrelement(model, "Obj", j, &cost), 0);
             ASSERT_EQ(KSMsetdblattrelement(model, "Obj", j, cost + 0.5 * (1.0 + std::fabs(cost))),
                       0);
         }},
    };
    for (const Change &change : changes) {
        // Without presolve on both sides: a presolve that solves most of
        // the model would leave the cold solve a handful of iterations
        // (afiro: one), and the comparison is about the restart.
        KSMmodel *model = read(c.name, c.method);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
        ASSERT_EQ(optimize(model).status, 2);
        const int n = count_of(model, "NumVars");
        std::vector<double> x(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        change.apply(model, x);
        const Outcome warm = optimize(model);

        KSMmodel *fresh = read(c.name, c.method);
        ASSERT_NE(fresh, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(fresh), "Presolve", 0), 0);
        change.apply(fresh, x);
        const Outcome cold = optimize(fresh);
        ASSERT_EQ(warm.status, cold.status) << change.what;
        if (cold.status == 2) expect_same_objective(warm.objective, cold.objective, change.what);
        EXPECT_LT(warm.iterations, cold.iterations) << c.name << " " << change.what;
    }
}

std::string case_name(const ::testing::TestParamInfo<NetlibWarmCase> &info) {
    return std::string(info.param.name) + "_method" + std::to_string(info.param.method);
}

INSTANTIATE_TEST_SUITE_P(Models, NetlibWarmTest, ::testing::ValuesIn(kNetlibCases), case_name);
INSTANTIATE_TEST_SUITE_P(Models, NetlibStartTest, ::testing::ValuesIn(kStartCases), case_name);

// A small LP: min -x - y s.t. x + y <= 4 (c0), x - y <= 2 (c1), y <= 3 (c2),
// x, y >= 0; optimum -4.
class SmallWarmTest : public LpWarmStartTest {
protected:
    void SetUp() override {
        LpWarmStartTest::SetUp();
        model = make();
    }

    KSMmodel *make() {
        int beg[2] = {0, 2};
        int len[2] = {2, 3};
        int ind[5] = {0, 1, 0, 1, 2};
        double val[5] = {1, 1, 1, -1, 1};
        double obj[2] = {-1, -1};
        char sense[3] = {'<', '<', '<'};
        double rhs[3] = {4, 2, 3};
        KSMmodel *made = nullptr;
        EXPECT_EQ(KSMloadmodel(env, &made, "small", 2, 3, 1, 0.0, obj, sense, rhs, beg, len, ind,
                               val, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        if (made != nullptr) {
            models.push_back(made);
            capture_log(made);
        }
        return made;
    }

    void set_basis(const std::vector<int> &vb, const std::vector<int> &cb) {
        ASSERT_EQ(KSMsetintattrarray(model, "VBasis", 0, 2, const_cast<int *>(vb.data())), 0);
        ASSERT_EQ(KSMsetintattrarray(model, "CBasis", 0, 3, const_cast<int *>(cb.data())), 0);
    }
    void set_starts() {
        double x[2] = {1, 3};
        double pi[3] = {-1, 0, 0};
        ASSERT_EQ(KSMsetdblattrarray(model, "PStart", 0, 2, x), 0);
        ASSERT_EQ(KSMsetdblattrarray(model, "DStart", 0, 3, pi), 0);
    }
    void set_params(int lp_warm_start, int method) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "LPWarmStart", lp_warm_start), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
    }

    KSMmodel *model = nullptr;
};

// The decision table: what is held and the parameters select the log line
// and what survives the solve.
TEST_F(SmallWarmTest, DecisionLinesFollowTheHeldData) {
    struct Case {
        const char *what;
        bool basis;
        bool starts;
        int lp_warm_start;
        int method;
        const char *line;
    };
    const Case cases[] = {
        {"only starts, off", false, true, 0, 1, "LP warm-start: discard start vectors\n"},
        {"only basis, off", true, false, 0, 1, "LP warm-start: discard basis\n"},
        {"both, off", true, true, 0, 1, "LP warm-start: discard basis and start vectors\n"},
        {"both, basis preferred", true, true, 1, 1,
         "LP warm-start: discard start vectors, use basis\n"},
        {"both, starts forced", true, true, 2, 1,
         "LP warm-start: discard basis, use start vectors\n"},
        {"only starts", false, true, 1, 0, "LP warm-start: use start vectors\n"},
        {"only basis", true, false, 1, 0, "LP warm-start: use basis\n"},
    };
    for (const Case &c : cases) {
        // A fresh model each time: no workspace of an earlier solve.
        model = make();
        ASSERT_NE(model, nullptr);
        set_params(c.lp_warm_start, c.method);
        if (c.basis) set_basis({-1, 0}, {0, -1, 0});
        if (c.starts) set_starts();
        log.clear();
        int status = 0;
        double obj = 0.0;
        ASSERT_EQ(KSMoptimize(model), 0) << c.what;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, 2) << c.what;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, -4.0, 1e-9) << c.what;
        EXPECT_TRUE(contains(log, c.line)) << c.what << "\n" << log;
        int precrush = -1;
        EXPECT_EQ(KSMgetintparam(KSMgetenv(model), "PreCrush", &precrush), 0);
        EXPECT_EQ(precrush, 0) << c.what;  // forced for the call only
        if (c.lp_warm_start == 0) {
            // Nothing is kept for a later solve.
            double v = 0.0;
            EXPECT_EQ(KSMgetdblattrelement(model, "PStart", 0, &v), KSM_ERROR_DATA_NOT_AVAILABLE)
                << c.what;
        }
    }
}

// A basis whose nonbasic slack sits on a row with an infinite right-hand
// side is discarded with a warning; on finite rows it is used.
TEST_F(SmallWarmTest, NonbasicSlackOnInfiniteRowDiscardsBasis) {
    ASSERT_EQ(KSMsetdblattrelement(model, "RHS", 2, 1e20), 0);
    set_basis({0, 0}, {0, -1, -1});  // c2's slack nonbasic, rhs 1e20
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_TRUE(contains(log, "Warning: nonbasic slack with infinite rhs, warm-start basis "
                              "discarded\n"))
        << log;
    int status = 0;
    double obj = 0.0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, 2);
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, -4.0, 1e-9);

    log.clear();
    ASSERT_EQ(KSMsetdblattrelement(model, "RHS", 2, 3.0), 0);
    set_basis({0, 0}, {0, -1, -1});
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_FALSE(contains(log, "nonbasic slack with infinite rhs")) << log;
    EXPECT_TRUE(contains(log, "LP warm-start: use basis\n")) << log;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 2);
}

// An optimal basis given by the user is optimal at once.
TEST_F(SmallWarmTest, OptimalBasisNeedsNoIterations) {
    set_params(1, 1);
    // x = 3, y = 1 is not optimal; x = 1, y = 3: c0 and c2 tight, c1 slack.
    set_basis({0, 0}, {-1, 0, -1});
    ASSERT_EQ(KSMoptimize(model), 0);
    double iters = -1.0, obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iters), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_EQ(iters, 0.0);
    EXPECT_NEAR(obj, -4.0, 1e-9);
}

// The extended-precision build (NumericFocus 3 asks for it) solves the
// model from scratch and from the basis of an earlier double solve, and a
// later double solve goes on from the extended solve's basis.
TEST_F(SmallWarmTest, ExtendedBuildSolvesBetweenDoubleSolves) {
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
    const struct {
        int focus;
        double cost;
        double optimum;  // x = 3, y = 1 each time
    } runs[] = {{3, -2.0, -7.0}, {0, -3.0, -10.0}, {3, -2.0, -7.0}, {0, -3.0, -10.0}};
    for (const auto &r : runs) {
        SCOPED_TRACE(r.focus);
        ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 0, r.cost), 0);
        ASSERT_EQ(KSMsetintparam(menv, "NumericFocus", r.focus), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model) << log;
        int status = 0;
        double obj = 0.0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, 2);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, r.optimum, 1e-9);
    }
}

// A fresh LP given complete start vectors (and, in one case, a basis).
// Under the automatic method the choice would take the barrier, which has
// no solver in this build, so the warm start goes to crossover or the dual
// simplex instead and the LP is solved to its optimum, as it is under the
// concurrent method.  Under the barrier, crossover from the two vectors
// solves the LP without a barrier run.  The NL barrier takes the primal
// start and ends at the optimum without a basis.
TEST_F(SmallWarmTest, CompleteStartVectorsUnderEachMethod) {
    struct Case {
        const char *what;
        int method;
        int lp_warm_start;
        bool basis;
        const char *error;  // nullptr: the LP is solved
    };
    const Case cases[] = {
        {"automatic method", -1, -1, false, nullptr},
        {"automatic method, LPWarmStart 2", -1, 2, false, nullptr},
        {"automatic method, basis and LPWarmStart 2", -1, 2, true, nullptr},
        {"barrier", 2, -1, false, nullptr},
        {"PDHG", 6, -1, false, nullptr},
        {"NL barrier", 7, -1, false, nullptr},
        {"concurrent", 3, -1, false, nullptr},
    };
    const fs::path afiro = netlib_file("afiro");
    for (const char *source : {"small", "afiro"}) {
        const bool small = std::string(source) == "small";
        if (!small && !fs::exists(afiro)) GTEST_SKIP() << "no model file " << afiro;
        auto fresh = [&]() { return small ? make() : read("afiro", -1); };
        // A cold solve gives the optimum and the start vectors.
        KSMmodel *cold = fresh();
        ASSERT_NE(cold, nullptr);
        ASSERT_EQ(KSMoptimize(cold), 0);
        const int n = count_of(cold, "NumVars");
        const int m = count_of(cold, "NumConstrs");
        double optimum = 0.0;
        std::vector<double> x(n), pi(m);
        std::vector<int> vbasis(n), cbasis(m);
        ASSERT_EQ(KSMgetdblattr(cold, "ObjVal", &optimum), 0);
        ASSERT_EQ(KSMgetdblattrarray(cold, "X", 0, n, x.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(cold, "Pi", 0, m, pi.data()), 0);
        ASSERT_EQ(KSMgetintattrarray(cold, "VBasis", 0, n, vbasis.data()), 0);
        ASSERT_EQ(KSMgetintattrarray(cold, "CBasis", 0, m, cbasis.data()), 0);
        for (const Case &c : cases) {
            const std::string what = std::string(source) + ", " + c.what;
            KSMmodel *warm = fresh();
            ASSERT_NE(warm, nullptr);
            KSMenv *menv = KSMgetenv(warm);
            ASSERT_EQ(KSMsetintparam(menv, "Method", c.method), 0);
            ASSERT_EQ(KSMsetintparam(menv, "LPWarmStart", c.lp_warm_start), 0);
            ASSERT_EQ(KSMsetdblattrarray(warm, "PStart", 0, n, x.data()), 0);
            ASSERT_EQ(KSMsetdblattrarray(warm, "DStart", 0, m, pi.data()), 0);
            if (c.basis) {
                ASSERT_EQ(KSMsetintattrarray(warm, "VBasis", 0, n, vbasis.data()), 0);
                ASSERT_EQ(KSMsetintattrarray(warm, "CBasis", 0, m, cbasis.data()), 0);
            }
            const int rc = KSMoptimize(warm);
            if (c.error != nullptr) {
                EXPECT_EQ(rc, KSM_ERROR_NOT_SUPPORTED) << what;
                EXPECT_STREQ(KSMgetmerrormsg(warm), c.error) << what;
                continue;
            }
            ASSERT_EQ(rc, 0) << what << ": " << KSMgetmerrormsg(warm);
            if (c.method == 7) {
                int status = 0;
                double value = 0.0;
                ASSERT_EQ(KSMgetintattr(warm, "Status", &status), 0);
                EXPECT_EQ(status, 2) << what;
                ASSERT_EQ(KSMgetdblattr(warm, "ObjVal", &value), 0);
                EXPECT_NEAR(value, optimum, 1e-6 * std::max(1.0, std::fabs(optimum))) << what;
                continue;
            }
            expect_lp_basic_optimum(warm, optimum, what);
        }
    }
}

}  // namespace
