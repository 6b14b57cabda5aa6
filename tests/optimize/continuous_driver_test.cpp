// The continuous-model driver: the trivial-model path, the warm-start
// decisions, the dual-form warnings, the presolve outcome report, the
// already-solved shortcut, the numeric-trouble rule, the moves between
// result records and the exact restore of the parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "optimize/continuous_driver.h"
#include "optimize/optimize.h"
#include "optimize/solver_entries.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

class ContinuousDriverTest : public QuietEnvTest {
public:
    ContinuousDriverTest() : QuietEnvTest(1) {}

    void load(const std::vector<double> &obj, const std::vector<double> &lb,
              const std::vector<double> &ub) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_EQ(KSMnewmodel(env, &model, "cont", int(obj.size()),
                              const_cast<double *>(obj.data()), const_cast<double *>(lb.data()),
                              const_cast<double *>(ub.data()), nullptr, nullptr),
                  0)
            << KSMgeterrormsg(env);
        capture_model_log(model, &log);
    }

    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr),
                  0);
    }

    // min x0 + x1 s.t. x0 + x1 >= 2, x0 - x1 <= 1, x >= 0.
    void load_lp() {
        load({1, 1}, {0, 0}, {INF, INF});
        row({0, 1}, {1, 1}, '>', 2.0);
        row({0, 1}, {1, -1}, '<', 1.0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // min -x - y with x^2 + y^2 <= z^2, z <= 1 and a box on x and y.
    void load_socp() {
        load({-1, -1, 0}, {-5, -5, 0}, {5, 5, 1});
        int members[3] = {2, 0, 1};
        ASSERT_EQ(KSMaddcone(model, 3, members), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    size_t count(const std::string &text) const {
        size_t k = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) k++;
        return k;
    }

    ParamValues &pv() { return model->env->pv; }

    std::string log;
};

// An LP without constraints given to PDHG is solved by the dual simplex;
// Method and the other settings are as before the run.
TEST_F(ContinuousDriverTest, LpWithoutConstraintsGivenToPdhgIsSolvedBySimplex) {
    load({1, 2}, {1, 2}, {10, 10});
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", METHOD_PDHG), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Crossover", 0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    int status = 0;
    double obj = 0.0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_DOUBLE_EQ(obj, 5.0);
    EXPECT_EQ(pv().Method, METHOD_PDHG);
    EXPECT_EQ(pv().Crossover, 0);
}

// Every parameter is as it was, bit for bit, after runs of each method and
// through the warm-start and outer-approximation paths.
TEST_F(ContinuousDriverTest, ParametersAreRestoredExactly) {
    struct Case {
        const char *name;
        int socp;
        int method;
        int warm;
        int expected;
    };
    const Case cases[] = {
        {"barrier", 0, METHOD_BARRIER, -1, 0},
        {"pdhg", 0, METHOD_PDHG, 0, 0},
        {"nl barrier", 0, METHOD_NL_BARRIER, 2, 0},
        {"outer approximation", 1, METHOD_BARRIER, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.socp)
            load_socp();
        else
            load_lp();
        pv().LPWarmStart = c.warm;
        pv().Cutoff = 0.1 + 1e-17;  // odd bits
        pv().PreDual = 2;
        pv().KEST_PAR_SOCPOUTER = c.socp ? 1 : 0;
        ParamValues before;
        std::memcpy(static_cast<void *>(&before), &pv(), sizeof before);
        WorkCounter counter;
        work_counter_init(&counter, 1);
        EXPECT_EQ(continuous_optimize(model, c.method, &counter), c.expected)
            << KSMgetmerrormsg(model);
        EXPECT_EQ(std::memcmp(&before, &pv(), sizeof before), 0);
        EXPECT_EQ(counter.kind, WORK_KIND_DRIVER);
    }
}

// LPWarmStart 0 drops a stored basis and the simplex workspace, with the
// line that says so.
TEST_F(ContinuousDriverTest, WarmStartZeroDiscardsTheStoredBasis) {
    load_lp();
    ASSERT_EQ(KSMoptimize(model), 0);
    int vbasis[2], cbasis[2];
    ASSERT_EQ(KSMgetintattrarray(model, "VBasis", 0, 2, vbasis), 0);
    ASSERT_EQ(KSMgetintattrarray(model, "CBasis", 0, 2, cbasis), 0);
    ASSERT_EQ(KSMsetintattrarray(model, "VBasis", 0, 2, vbasis), 0);
    ASSERT_EQ(KSMsetintattrarray(model, "CBasis", 0, 2, cbasis), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(basis_record_usable(model), 1);
    log.clear();
    pv().LPWarmStart = 0;
    EXPECT_EQ(continuous_optimize(model, METHOD_BARRIER, nullptr), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(count("LP warm-start: discard basis\n"), 1u) << log;
    EXPECT_EQ(model->basis, nullptr);
}

// The other warm-start decisions and their lines.
TEST_F(ContinuousDriverTest, WarmStartDecisions) {
    struct Case {
        const char *line;
        int method;
        int warm;
        bool solve_first;   // an LP solve leaves a basis in the workspace
        bool pstart;        // primal start values for both variables
        bool update;        // the start values are processed by an update
        int crossover = -1;  // start vectors are used as such only without crossover
    };
    const Case cases[] = {
        {"LP warm-start: discard start vectors\n", METHOD_BARRIER, 0, false, true, true},
        {"Warning, invalid warm-start solution discarded\n", METHOD_BARRIER, 1, false, true,
         false},
        {"LP warm-start: use start vectors\n", METHOD_BARRIER, 2, false, true, true, 0},
        {"LP warm-start: get start vectors from basis\n", METHOD_PDHG, 1, true, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        load_lp();
        if (c.solve_first) {
            ASSERT_EQ(KSMoptimize(model), 0);
        }
        if (c.pstart) {
            double start[2] = {1.0, 1.0};
            ASSERT_EQ(KSMsetdblattrarray(model, "PStart", 0, 2, start), 0);
        }
        if (c.update) {
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        log.clear();
        pv().LPWarmStart = c.warm;
        pv().Crossover = c.crossover;
        EXPECT_EQ(continuous_optimize(model, c.method, nullptr), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(count(c.line), 1u) << log;
        if (c.warm == 0) {
            EXPECT_EQ(model->basis, nullptr);
        }
        if (c.method == METHOD_PDHG) {
            // The basic solution became the start vectors, which the run
            // started from and released; the workspace of that solve is
            // gone.
            EXPECT_EQ(count("PDHG: use start vectors\n"), 1u) << log;
            EXPECT_EQ(model->simplex, nullptr);
            EXPECT_EQ(model->basis, nullptr);
            ASSERT_NE(model->solution_vectors, nullptr);
            EXPECT_EQ(model->status, KSM_OPTIMAL);
        }
    }
}

// PreDual 2 is refused with a warning for a QP and for a cone model; the
// primal form is solved by the barrier.
TEST_F(ContinuousDriverTest, PreDualTwoWarnsForQuadraticModels) {
    struct Case {
        int qp;
        const char *warning;
    };
    const Case cases[] = {
        {1, "Warning: PreDual = 2 isn't supported for quadratic objective.\n"},
        {0, "Warning: PreDual = 2 isn't supported for quadratic constraints.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warning);
        if (c.qp) {
            load_lp();
            int q[1] = {0};
            double qv[1] = {1.0};
            ASSERT_EQ(KSMaddqpterms(model, 1, q, q, qv), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        } else {
            load_socp();
        }
        pv().PreDual = 2;
        EXPECT_EQ(continuous_optimize(model, METHOD_BARRIER, nullptr), 0)
            << KSMgetmerrormsg(model);
        EXPECT_EQ(count(c.warning), 1u) << log;
    }
}

// PreDual 1 solves the LP's dual form on alternate model data; after the
// solve the dual form is dropped and a later simplex solve sees the model
// itself.
TEST_F(ContinuousDriverTest, FailedDualFormLeavesNoAlternateData) {
    load_lp();
    pv().PreDual = 1;
    EXPECT_EQ(continuous_optimize(model, METHOD_BARRIER, nullptr), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(model->dual_data, nullptr);
    pv().Method = METHOD_DUAL;
    ASSERT_EQ(KSMoptimize(model), 0);
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_DOUBLE_EQ(obj, 2.0);
}

// Each presolve outcome: its status, its lines, and 1 (decided).
TEST_F(ContinuousDriverTest, PresolveOutcomeReportLinesForEachStatus) {
    struct Case {
        int s;
        int status;
        std::vector<const char *> lines;
        std::vector<const char *> absent;
    };
    const std::vector<Case> cases = {
        {0, KSM_OPTIMAL,
         {"Presolve: All rows and columns removed\n",
          "Barrier solved model in 0 iterations and ", "Optimal objective 0.00000000e+00\n"},
         {}},
        {3, KSM_INFEASIBLE, {"Barrier solved model in 0 iterations", "Model is infeasible\n"}, {}},
        {4, KSM_INF_OR_UNBD, {"Model is infeasible or unbounded\n"}, {}},
        {5, KSM_UNBOUNDED, {"Model is unbounded\n"}, {}},
        {9, KSM_TIME_LIMIT, {"Time limit reached\n"}, {"solved model"}},
        {16, KSM_WORK_LIMIT, {"Work limit reached\n"}, {"solved model"}},
        {17, KSM_MEM_LIMIT, {"Memory limit reached\n"}, {"solved model"}},
        {11, KSM_INTERRUPTED, {}, {"solved model", "\n"}},
        {2, KSM_OPTIMAL, {"Barrier solved model in 0 iterations"}, {"Optimal objective"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.s));
        load_lp();
        pv().Method = METHOD_BARRIER;
        ASSERT_EQ(solution_info_ensure(model), 0);
        model->solution_vectors = static_cast<SolutionVectors *>(
            env_calloc(model->env, 1, sizeof(SolutionVectors)));
        ASSERT_NE(model->solution_vectors, nullptr);
        solution_vectors_reset(model->env, model->solution_vectors);
        WorkCounter counter;
        work_counter_init(&counter, 1);
        EXPECT_EQ(presolve_outcome_report(model, c.s, &counter), 1);
        EXPECT_EQ(model->status, c.status);
        EXPECT_EQ(model->solution_vectors->status, c.status);
        for (const char *line : c.lines) EXPECT_EQ(count(line), 1u) << line << "\n" << log;
        for (const char *line : c.absent) EXPECT_EQ(count(line), 0u) << line << "\n" << log;
    }
}

// Everything removed with the objective beyond Cutoff: status 6; the
// label of a root relaxation, and the name of a method the table lacks.
TEST_F(ContinuousDriverTest, PresolveOutcomeCutoffAndRootLabel) {
    load_lp();
    pv().Cutoff = -1.0;
    pv().Method = METHOD_AUTO;
    model->env->context.root_relaxation_sense = 1;
    EXPECT_EQ(presolve_outcome_report(model, 0, nullptr), 1);
    model->env->context.root_relaxation_sense = 0;
    EXPECT_EQ(model->status, KSM_CUTOFF);
    EXPECT_EQ(count("Root relaxation presolve: All rows and columns removed\n"), 1u) << log;
    EXPECT_EQ(count("Kestrum solved model in 0 iterations"), 1u) << log;
    EXPECT_EQ(count("Objective cutoff exceeded\n"), 1u) << log;
}

// A second optimize of an unchanged cone model already solved finds the
// result standing: the zero-iteration line and the objective.
TEST_F(ContinuousDriverTest, ReoptimizingASolvedModelReportsZeroIterations) {
    load_socp();
    pv().KEST_PAR_SOCPOUTER = 1;
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    ASSERT_EQ(model->status, KSM_OPTIMAL);
    ASSERT_NE(model->solution_vectors, nullptr);
    const double first = model->solution_vectors->obj_val;
    EXPECT_NEAR(first, -std::sqrt(2.0), 1e-6 * std::sqrt(2.0));
    log.clear();
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(count("Barrier solved model in 0 iterations and "), 1u) << log;
    char line[64];
    std::snprintf(line, sizeof line, "Optimal objective %.8e\n", first);
    EXPECT_EQ(count(line), 1u) << log;
    EXPECT_EQ(count("Outer approximation"), 0u);
    EXPECT_EQ(model->solution_vectors->bar_iter_count, 0);
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_EQ(obj, first);
}

TEST_F(ContinuousDriverTest, NumericTroubleBecomesStatusTwelve) {
    load_lp();
    EXPECT_EQ(continuous_finish_code(model, 10034), 0);
    EXPECT_EQ(model->status, KSM_NUMERIC);
    model->status = KSM_LOADED;
    EXPECT_EQ(continuous_finish_code(model, KSM_ERROR_NOT_SUPPORTED), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(model->status, KSM_LOADED);
}

// A result moved to the MipResult and back keeps status, objective and X,
// and gets the slacks of the linear rows.
TEST_F(ContinuousDriverTest, ResultMovesBetweenRecords) {
    load_lp();
    ASSERT_EQ(mip_result_set(model, nullptr), 0);
    MipResult *r = model->mip_result;
    r->status = KSM_LOCALLY_OPTIMAL;
    r->obj_val = 2.5;
    r->obj_bound = 2.0;
    r->nl_bar_iter_count = 7;
    r->x = static_cast<double *>(env_malloc(model->env, 2 * sizeof(double)));
    ASSERT_NE(r->x, nullptr);
    r->x[0] = 1.5;
    r->x[1] = 1.0;
    ASSERT_EQ(solution_vectors_from_mip_result(model), 0);
    EXPECT_EQ(model->mip_result, nullptr);
    SolutionVectors *sv = model->solution_vectors;
    ASSERT_NE(sv, nullptr);
    EXPECT_EQ(sv->status, KSM_LOCALLY_OPTIMAL);
    EXPECT_EQ(sv->kind, METHOD_NL_BARRIER);
    EXPECT_EQ(sv->bar_iter_count, 7);
    EXPECT_EQ(sv->obj_val, 2.5);
    ASSERT_NE(sv->x, nullptr);
    EXPECT_EQ(sv->x[1], 1.0);
    ASSERT_NE(sv->slack, nullptr);
    EXPECT_DOUBLE_EQ(sv->slack[0], -0.5);  // x0 + x1 >= 2 at 2.5
    EXPECT_DOUBLE_EQ(sv->slack[1], 0.5);   // x0 - x1 <= 1 at 0.5

    ASSERT_EQ(mip_result_from_solution_vectors(model), 0);
    EXPECT_EQ(model->solution_vectors, nullptr);
    r = model->mip_result;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, KSM_LOCALLY_OPTIMAL);
    EXPECT_EQ(r->sol_count, 1);
    EXPECT_EQ(r->obj_bound, 2.0);
    EXPECT_EQ(r->nl_bar_iter_count, 7);
    ASSERT_NE(r->x, nullptr);
    EXPECT_EQ(r->x[0], 1.5);
}

}  // namespace
