// The LP pipeline's paths through an interior solve, through the C API on
// Netlib models: both start vectors solved by crossover, the barrier with
// and without crossover (with the crossover start, and the results without
// a basis), the concurrent methods racing the barrier and the symmetric
// solve by the barrier.  Answers are checked against the known optima,
// with X, Slack, Pi and RC read back and checked for feasibility.  The
// paths that run the barrier are skipped while the build has none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "optimize/lp_method_choice.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/solver_entries.h"
#include "runtime/method_values.h"
#include "test_env.h"

namespace {

bool barrier_in_build() { return lp_method_has_solver(METHOD_BARRIER) != 0; }

size_t count_of(const std::string &log, const std::string &text) {
    size_t n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) n++;
    return n;
}

// Largest violation of dual feasibility by RC and Pi, whatever the
// primal point (an interior point has no columns exactly at a bound):
// minimization form, a column with only a finite lower bound needs
// RC >= 0, with only a finite upper bound RC <= 0, a free one RC = 0; a
// '<' row needs Pi <= 0, a '>' row Pi >= 0.
double dual_sign_violation(KSMmodel *model) {
    int n = 0, m = 0, msense = 1;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    EXPECT_EQ(KSMgetintattr(model, "ModelSense", &msense), 0);
    std::vector<double> lb(size_t(n) + 1), ub(size_t(n) + 1), rc(size_t(n) + 1);
    std::vector<double> pi(size_t(m) + 1);
    std::vector<char> sense(size_t(m) + 1);
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "RC", 0, n, rc.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "Pi", 0, m, pi.data()), 0);
    EXPECT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
    const double s = msense;
    double v = 0.0;
    for (int j = 0; j < n; j++) {
        const double d = s * rc[size_t(j)];
        const bool lower = lb[size_t(j)] > -1e30;
        const bool upper = ub[size_t(j)] < 1e30;
        if (lower && !upper) v = std::max(v, -d);
        if (upper && !lower) v = std::max(v, d);
        if (!lower && !upper) v = std::max(v, std::fabs(d));
    }
    for (int i = 0; i < m; i++) {
        const double p = s * pi[size_t(i)];
        if (sense[size_t(i)] == '<') v = std::max(v, p);
        if (sense[size_t(i)] == '>') v = std::max(v, -p);
    }
    return v;
}

class LpInteriorPathTest : public QuietEnvTest {
protected:
    void TearDown() override {
        KSMfreemodel(model);
        QuietEnvTest::TearDown();
    }

    // Reads a Netlib model with the log captured; false when absent.
    bool read(const std::string &name) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        if (!netlib_missing(name).empty()) return false;
        EXPECT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
        if (model == nullptr) return false;
        capture_model_log(model, &log);
        return true;
    }

    void set_int(const char *param, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), param, value), 0) << param;
    }

    int status() {
        int s = 0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &s), 0);
        return s;
    }

    KSMmodel *model = nullptr;
    std::string log;
};

// A fresh model given the optimal X as PStart and Pi as DStart under the
// default Method is solved by crossover from the two vectors: the log
// shows the crossover, and the result is the optimum with a basis.  (The
// automatic method takes such a model to the barrier's pipeline, which
// crosses over from the vectors; while the build has no barrier it goes
// to the dual simplex from the dual start instead.)
TEST_F(LpInteriorPathTest, BothStartVectorsSolvedByCrossover) {
    for (const char *name : {"afiro", "sc105", "adlittle", "scagr7", "share2b", "stocfor1"}) {
        SCOPED_TRACE(name);
        if (!read(name)) GTEST_SKIP() << netlib_missing(name);
        set_int("Threads", 2);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), 2);
        int n = 0, m = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
        std::vector<double> x(static_cast<size_t>(n)), pi(static_cast<size_t>(m));
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "Pi", 0, m, pi.data()), 0);

        ASSERT_TRUE(read(name));
        set_int("Threads", 2);
        ASSERT_EQ(KSMsetdblattrarray(model, "PStart", 0, n, x.data()), 0);
        ASSERT_EQ(KSMsetdblattrarray(model, "DStart", 0, m, pi.data()), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << log;
        const size_t crossovers = barrier_in_build() ? 1u : 0u;
        EXPECT_EQ(count_of(log, "LP warm-start: perform crossover with primal and dual start "
                                "vectors\n"),
                  crossovers)
            << log;
        EXPECT_EQ(count_of(log, "Crossover time: "), crossovers) << log;
        // No barrier iterations: crossover starts from the vectors.
        EXPECT_EQ(count_of(log, "Barrier statistics:"), 0u) << log;
        expect_lp_basic_optimum(model, netlib_optimum(name), name);
    }
}

// The barrier on its own: without crossover, or with SolutionTarget 1,
// the result is the optimum (presolve on), primal and dual feasible; with
// crossover, also with the crossover start, it is the optimum with a
// basis, and the start's sub-solve adds nothing to the log but its
// progress lines.
TEST_F(LpInteriorPathTest, BarrierWithAndWithoutBasis) {
    if (!barrier_in_build()) GTEST_SKIP() << "no barrier in this build";
    struct Case {
        const char *name;
        int crossover;
        int solution_target;
        int crossover_basis;
        bool basis;  // crossover runs
    };
    const Case cases[] = {
        {"afiro", 0, -1, 0, false},    {"sc105", 0, -1, 0, false},
        {"adlittle", 0, -1, 0, false}, {"scagr7", -1, 1, 0, false},
        {"afiro", -1, -1, 1, true},    {"sc105", -1, -1, 1, true},
        {"scagr7", -1, -1, 1, true},   {"share2b", -1, -1, 0, true},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.name) + " Crossover " +
                                 std::to_string(c.crossover) + " SolutionTarget " +
                                 std::to_string(c.solution_target) + " CrossoverBasis " +
                                 std::to_string(c.crossover_basis);
        SCOPED_TRACE(what);
        if (!read(c.name)) GTEST_SKIP() << netlib_missing(c.name);
        set_int("Threads", 1);
        set_int("Method", 2);
        set_int("Crossover", c.crossover);
        set_int("SolutionTarget", c.solution_target);
        set_int("CrossoverBasis", c.crossover_basis);
        ASSERT_EQ(KSMoptimize(model), 0) << log;
        ASSERT_EQ(status(), 2) << log;
        const double optimum = netlib_optimum(c.name);
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_LE(std::fabs(obj - optimum), 1e-6 * std::max(1.0, std::fabs(optimum)))
            << obj << " vs " << optimum;
        const LpCheckResult r = lp_check_solution(model);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_LE(r.primal, 1e-6);
        EXPECT_LE(r.slack, 1e-6);
        EXPECT_LE(r.rc_def, 1e-6);
        EXPECT_LE(dual_sign_violation(model), 1e-6);
        if (c.basis) expect_lp_basic_optimum(model, optimum, what);
        // One barrier run is logged: the start's sub-solve is silent but
        // for its progress lines.
        EXPECT_LE(count_of(log, "Barrier statistics:"), 1u) << log;
        EXPECT_LE(count_of(log, "Crossover time: "), 1u) << log;
    }
}

// Method 3 and 4 race the barrier with both simplex methods (three
// threads, ConcurrentMethod 0): the log names the barrier among the
// methods, and whichever wins, the result is the optimum with a basis.
TEST_F(LpInteriorPathTest, ConcurrentMethodsRaceTheBarrier) {
    if (!barrier_in_build()) GTEST_SKIP() << "no barrier in this build";
    struct Case {
        const char *name;
        int method;
        const char *header;
    };
    const Case cases[] = {
        {"scfxm2", 3, "Concurrent LP optimizer: primal simplex, dual simplex, and barrier\n"},
        {"ship04s", 4,
         "Deterministic concurrent LP optimizer: primal simplex, dual simplex, and barrier\n"},
        {"25fv47", 3, "Concurrent LP optimizer: primal simplex, dual simplex, and barrier\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!read(c.name)) GTEST_SKIP() << netlib_missing(c.name);
        set_int("Threads", 3);
        set_int("Method", c.method);
        set_int("ConcurrentMethod", 0);
        // Without presolve the verdict of the classifier is the model's own.
        set_int("Presolve", 0);
        int barrier_only = -1;
        ASSERT_EQ(lp_statistics_classify(model, &barrier_only), 0);
        ASSERT_EQ(barrier_only, 0);
        ASSERT_EQ(KSMoptimize(model), 0) << log;
        EXPECT_EQ(count_of(log, c.header), 1u) << log;
        expect_lp_basic_optimum(model, netlib_optimum(c.name), c.name);
    }
}

}  // namespace
