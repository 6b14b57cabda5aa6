// LP results without a basis.  The tests hand the routines a model whose
// presolve link holds a presolved model built here (a copy of the model)
// with the reduction log of a presolve that changed nothing, and check the
// conditions under which nothing happens, the solution vectors a presolved
// model gets from its simplex workspace and their uncrush, the statistics
// taken over, the refusal of an optimum without its solution, and the
// closing lines of an LP that presolve solved completely.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/solution.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/lp_nobasis.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// The reduction log of a presolve that changed nothing on the model.
void attach_identity_log(Model *model) {
    Env *env = model->env;
    ReductionLog *log = nullptr;
    ASSERT_EQ(reduction_log_create(env, &log), 0);
    const int32_t n = model->data->num_vars, m = model->data->num_constrs;
    log->num_cols = n;
    log->num_rows = m;
    log->orig_num_vars = n;
    log->orig_num_constrs = m;
    log->num_kept_cols = n;
    log->inf_bound = 1e30;
    log->col_map = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(n)));
    log->row_map = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(m)));
    ASSERT_NE(log->col_map, nullptr);
    ASSERT_NE(log->row_map, nullptr);
    for (int32_t j = 0; j < n; j++) log->col_map[j] = j;
    for (int32_t i = 0; i < m; i++) log->row_map[i] = i;
    reduction_log_free(env, &model->presolve_link);
    model->presolve_link.log = log;
}

class LpNoBasisTest : public ::testing::Test {
protected:
    void SetUp() override {
        start_quiet_env(&env, 1);
        // max x + y  s.t.  x + 2y <= 4,  3x + y <= 6,  x, y >= 0:
        // x = 1.6, y = 1.2, both rows binding.
        double obj[2] = {1.0, 1.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "small", 2, obj, nullptr, nullptr, nullptr, nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        int ind[2] = {0, 1};
        double row1[2] = {1.0, 2.0};
        double row2[2] = {3.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, row1, '<', 4.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, ind, row2, '<', 6.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        model->env->pv.SolutionTarget = 1;
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // A copy of the model as its presolved model, solved by the simplex
    // when asked (it then holds a simplex workspace).
    Model *attach_presolved(bool solve) {
        Model *copy = nullptr;
        EXPECT_EQ(copy_model_simple(model, nullptr, &copy), 0);
        if (copy == nullptr) return nullptr;
        copy->env->pv.OutputFlag = 0;
        if (solve) {
            EXPECT_EQ(KSMoptimize(copy), 0);
            EXPECT_EQ(copy->status, 2);
        } else {
            copy->status = 2;
        }
        model->presolve_link.presolved = copy;
        attach_identity_log(model);
        return copy;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

// Without an optimal presolved model, or with SolutionTarget not positive,
// nothing happens.
TEST_F(LpNoBasisTest, NothingHappensUnlessAnOptimalPresolvedModelIsWanted) {
    struct Case {
        const char *what;
        bool presolved;
        int presolved_status;
        int solution_target;
    };
    const Case cases[] = {
        {"no presolved model", false, 2, 1},
        {"presolved model not optimal", true, 13, 1},
        {"basic solution wanted", true, 2, 0},
        {"automatic target", true, 2, -1},
    };
    for (const Case &c : cases) {
        Model *pre = c.presolved ? attach_presolved(false) : nullptr;
        if (pre != nullptr) pre->status = c.presolved_status;
        model->env->pv.SolutionTarget = c.solution_target;
        int done = -1;
        EXPECT_EQ(lp_postsolve_nonbasic(model, &done, nullptr), 0) << c.what;
        EXPECT_EQ(done, 0) << c.what;
        EXPECT_EQ(model->solution_vectors, nullptr) << c.what;
        EXPECT_EQ(model->presolve_link.presolved, pre) << c.what;
        model_destroy(&model->presolve_link.presolved);
    }
}

// An optimal interior presolved solution (no workspace) goes to the uncrush
// first; without its vectors it cannot be stated in the model (10005) and
// the model is not finished.
TEST_F(LpNoBasisTest, OptimumWithoutItsSolutionIsRefused) {
    Model *pre = attach_presolved(false);
    ASSERT_NE(pre, nullptr);
    int done = -1;
    EXPECT_EQ(lp_postsolve_nonbasic(model, &done, nullptr), 10005);
    EXPECT_EQ(done, 0);
    ASSERT_NE(model->solution_vectors, nullptr);
    EXPECT_EQ(model->solution_vectors->x, nullptr);
    EXPECT_EQ(model->presolve_link.presolved, pre);
    EXPECT_EQ(lp_postsolve_nonbasic(nullptr, &done, nullptr), 10002);
    EXPECT_EQ(lp_postsolve_nonbasic(model, nullptr, nullptr), 10002);
}

// A presolved model with a simplex workspace gets its solution vectors
// from it (in the stored minimization form of duals and reduced costs);
// the model takes over its statistics and, through the uncrush, its
// solution, which is optimal on the model.
TEST_F(LpNoBasisTest, PresolvedWorkspaceSolutionIsMappedThroughTheUncrush) {
    Model *pre = attach_presolved(true);
    ASSERT_NE(pre, nullptr);
    ASSERT_NE(pre->simplex, nullptr);
    double x[2], rc[2], pi[2], slack[2], objval = 0.0;
    ASSERT_EQ(KSMgetdblattrarray(pre, "X", 0, 2, x), 0);
    ASSERT_EQ(KSMgetdblattrarray(pre, "RC", 0, 2, rc), 0);
    ASSERT_EQ(KSMgetdblattrarray(pre, "Pi", 0, 2, pi), 0);
    ASSERT_EQ(KSMgetdblattrarray(pre, "Slack", 0, 2, slack), 0);
    ASSERT_EQ(KSMgetdblattr(pre, "ObjVal", &objval), 0);
    EXPECT_NEAR(objval, 2.8, 1e-9);
    pre->solution_info->bar_iter_count = 9;

    int done = -1;
    EXPECT_EQ(lp_postsolve_nonbasic(model, &done, nullptr), 0);
    EXPECT_EQ(done, 1);

    const SolutionVectors *sv = pre->solution_vectors;
    ASSERT_NE(sv, nullptr);
    EXPECT_EQ(sv->status, 2);
    EXPECT_EQ(sv->kind, 2);
    EXPECT_EQ(sv->bar_iter_count, 9);
    for (int k = 0; k < 2; k++) {
        EXPECT_NEAR(sv->x[k], x[k], 1e-12);
        EXPECT_NEAR(sv->slack[k], slack[k], 1e-12);
        // Stored in minimization form: the maximization flips the sign.
        EXPECT_NEAR(sv->rc[k], -rc[k], 1e-12);
        EXPECT_NEAR(sv->pi[k], -pi[k], 1e-12);
    }
    EXPECT_NEAR(std::fabs(sv->pi[0]) + std::fabs(sv->pi[1]), 0.4 + 0.2, 1e-9);

    ASSERT_NE(model->solution_info, nullptr);
    EXPECT_EQ(model->solution_info->obj_val, pre->solution_info->obj_val);
    EXPECT_EQ(model->solution_info->iter_count, pre->solution_info->iter_count);
    EXPECT_EQ(model->solution_info->bar_iter_count, 9);
    EXPECT_EQ(model->status, 2);
    const SolutionVectors *mv = model->solution_vectors;
    ASSERT_NE(mv, nullptr);
    ASSERT_NE(mv->x, nullptr);
    EXPECT_EQ(mv->kind, 2);
    for (int k = 0; k < 2; k++) {
        EXPECT_NEAR(mv->x[k], x[k], 1e-12);
        EXPECT_NEAR(mv->pi[k], sv->pi[k], 1e-12);
        EXPECT_NEAR(mv->rc[k], sv->rc[k], 1e-12);
    }
}

// The finish without a basis resets (or makes) the model's vectors and
// passes the uncrush error on; nothing is logged then.
TEST_F(LpNoBasisTest, FinishWithoutBasisPassesTheUncrushErrorOn) {
    std::string log;
    capture_model_log(model, &log);
    Model *pre = attach_presolved(false);
    EXPECT_EQ(lp_finish_without_basis(model, pre, nullptr), 10005);
    ASSERT_NE(model->solution_vectors, nullptr);
    EXPECT_EQ(model->solution_vectors->x, nullptr);
    model_destroy(&model->presolve_link.presolved);
    EXPECT_EQ(log.find("solved model in 0 iterations"), std::string::npos) << log;
    EXPECT_EQ(lp_finish_without_basis(nullptr, nullptr, nullptr), 10002);
}

// The closing lines when presolve removed every row and column: the
// method's zero-iteration line and the constant presolve left (none here).
TEST_F(LpNoBasisTest, ClosingLinesOfAModelPresolveSolved) {
    struct Case {
        int method;
        double work;
        const char *solve_line;
    };
    const Case cases[] = {
        {2, 0.0, "\nBarrier solved model in 0 iterations and 0.00 seconds (0.00 work units)\n"},
        {-1, 2.5e9, "\nBarrier solved model in 0 iterations and 0.00 seconds (2.50 work units)\n"},
        {6, 1e9, "\nPDHG solved model in 0 iterations and 0.00 seconds (1.00 work units)\n"},
    };
    for (const Case &c : cases) {
        std::string log;
        capture_model_log(model, &log);
        model->env->pv.Method = c.method;
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        counter.work = c.work;
        lp_log_presolve_solved(model, &counter);
        EXPECT_EQ(log, std::string(c.solve_line) + "Optimal objective 0.00000000e+00\n");
    }
    // The root-relaxation marker negates the value; a zero constant still
    // prints as zero.
    model->env->context.root_relaxation_sense = -1;
    std::string log;
    capture_model_log(model, &log);
    lp_log_presolve_solved(model, nullptr);
    EXPECT_NE(log.find("Optimal objective 0.00000000e+00\n"), std::string::npos) << log;
    model->env->context.root_relaxation_sense = 0;

    // A stamped counter reports the seconds since its start.
    WorkCounter stamped{};
    work_counter_init(&stamped, 1);
    log.clear();
    lp_log_presolve_solved(model, &stamped);
    EXPECT_TRUE(std::regex_search(
        log, std::regex("solved model in 0 iterations and [0-9]+\\.[0-9]{2} seconds")))
        << log;
}

// Every allocation on the way through the uncrush may fail: 10001 comes
// back with nothing leaked, until the whole mapping succeeds.
TEST(LpNoBasisMemoryTest, FailedAllocationsBeforeTheUncrush) {
    FailingHeap heap;
    Env *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = nullptr;
    double obj[2] = {1.0, 1.0};
    ASSERT_EQ(KSMnewmodel(env, &model, "small", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double row[2] = {1.0, 2.0};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, row, '>', 4.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    model->env->pv.SolutionTarget = 1;
    long k = 0;
    int rc = 0;
    for (; k < 5000; k++) {
        Model *copy = nullptr;
        ASSERT_EQ(copy_model_simple(model, nullptr, &copy), 0);
        copy->env->pv.OutputFlag = 0;
        ASSERT_EQ(KSMoptimize(copy), 0);
        model->presolve_link.presolved = copy;
        attach_identity_log(model);
        solution_vectors_free(model);
        heap.countdown = k;
        int done = -1;
        rc = lp_postsolve_nonbasic(model, &done, nullptr);
        heap.countdown = -1;
        EXPECT_EQ(done, rc == 0 ? 1 : 0);
        model_destroy(&model->presolve_link.presolved);
        ASSERT_TRUE(rc == 10001 || rc == 0) << "allocation " << k << ": " << rc;
        if (rc == 0) break;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_GT(k, 3);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// Through KSMoptimize, an LP that presolve removes completely, under
// SolutionTarget 1: presolve's values are mapped back without a basis and
// the run closes with the zero-iteration barrier line and the optimum, no
// simplex.  max x + 2y + 3z with x + y <= 4, y >= 1, x - z = 0, x <= 3,
// z <= 2: 12 at (2, 2, 2).  With the default target the simplex finishes.
TEST(LpNoBasisEndToEndTest, ModelThatPresolveSolvesFinishesWithoutABasis) {
    struct Case {
        int method;
        int target;
        bool basic;
    };
    const Case cases[] = {{-1, 1, false}, {0, 1, false}, {1, 1, false}, {1, -1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("Method " + std::to_string(c.method) + ", SolutionTarget " +
                     std::to_string(c.target));
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = nullptr;
        double obj[3] = {1, 2, 3}, ub[3] = {3, 1e100, 2};
        ASSERT_EQ(KSMnewmodel(env, &model, "removed", 3, obj, nullptr, ub, nullptr, nullptr), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        int xy[2] = {0, 1}, y[1] = {1}, xz[2] = {0, 2};
        double ones[2] = {1, 1}, one[1] = {1}, diff[2] = {1, -1};
        ASSERT_EQ(KSMaddconstr(model, 2, xy, ones, '<', 4.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 1, y, one, '>', 1.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, xz, diff, '=', 0.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        std::string log;
        capture_model_log(model, &log);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", c.method), 0);
        ASSERT_EQ(KSMsetintparam(menv, "SolutionTarget", c.target), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);

        EXPECT_NE(log.find("Presolve: All rows and columns removed\n"), std::string::npos) << log;
        const bool barrier_lines =
            log.find("\nBarrier solved model in 0 iterations and ") != std::string::npos &&
            log.find("Optimal objective 1.20000000e+01\n") != std::string::npos;
        EXPECT_EQ(barrier_lines, !c.basic) << log;
        EXPECT_EQ(log.find("Iteration    Objective") != std::string::npos, c.basic) << log;
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        double value = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &value), 0);
        EXPECT_NEAR(value, 12.0, 1e-9);
        double x[3] = {0, 0, 0};
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 3, x), 0);
        for (double v : x) EXPECT_NEAR(v, 2.0, 1e-9);
        expect_lp_solution_valid(model, 1e-9, "removed");
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

// Through KSMoptimize: the barrier without crossover on Netlib models
// that presolve reduces.  The presolved model's interior optimum is mapped
// back to the original model, where X, Slack, Pi and RC hold together
// (feasibility, dual signs, complementarity, RC = c - A^T Pi, ObjVal =
// c^T x) at the known optimum.
TEST(LpNoBasisEndToEndTest, PresolvedInteriorOptimumHoldsInTheOriginalModel) {
    for (const char *name : {"afiro", "sc50a", "adlittle", "blend", "stocfor1"}) {
        SCOPED_TRACE(name);
        if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
        std::string log;
        capture_model_log(model, &log);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 2), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Crossover", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);

        EXPECT_NE(log.find("Presolved: "), std::string::npos) << log;
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        const double optimum = netlib_optimum(name);
        EXPECT_LE(std::fabs(obj - optimum), 1e-6 * std::max(1.0, std::fabs(optimum)))
            << obj << " vs " << optimum;
        expect_lp_interior_solution_valid(model, 1e-6, name);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

}  // namespace
