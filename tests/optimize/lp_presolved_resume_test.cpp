// The resume of a presolved LP solve: an iteration limit that stops the
// solve of the presolved model leaves it with its workspace on the model;
// raising the limit and optimizing again continues that solve (presolve
// does not run again) and reaches the known optimum with a point feasible
// in the model, in fewer iterations than a fresh solve needs.  With
// Presolve 0 at the second call the stopped point is postsolved at once
// and the simplex finishes on the model; a changed model starts afresh.
// Failed allocations in either call leave nothing of presolve behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "runtime/errors.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

struct ResumeCase {
    const char *model;
    int method;
};

class LpPresolvedResumeTest : public ::testing::TestWithParam<ResumeCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1)); }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // Reads the case's model with Presolve 1 (which solves the presolved
    // model also when presolve removed nothing) and the case's method.
    void read(const ResumeCase &c) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, netlib_file(c.model).c_str(), &model), 0)
            << KSMgeterrormsg(env);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 1), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", c.method), 0);
    }

    int solve(double limit) {
        EXPECT_EQ(KSMsetdblparam(KSMgetenv(model), "IterationLimit", limit), 0);
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        int status = -1;
        EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
        return status;
    }

    double iterations() {
        double count = -1.0;
        EXPECT_EQ(KSMgetdblattr(model, "IterCount", &count), 0);
        return count;
    }

    void expect_optimum(const std::string &what, double optimum) {
        double objective = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
        EXPECT_LE(std::fabs(objective - optimum), 1e-6 * std::max(1.0, std::fabs(optimum)))
            << what << ": " << objective << " vs " << optimum;
        expect_lp_solution_valid(model, 1e-6, what);
    }

    // Stops the solve of the presolved model after a third of the
    // iterations a fresh solve needs (given in fresh).
    void stop_early(const ResumeCase &c, double fresh) {
        read(c);
        ASSERT_EQ(solve(std::max(1.0, std::floor(fresh / 3.0))), KSM_ITERATION_LIMIT);
        const Model *pre = model->presolve_link.presolved;
        ASSERT_NE(pre, nullptr) << "the stopped presolved model is kept";
        ASSERT_NE(pre->simplex, nullptr);
        EXPECT_EQ(pre->simplex->status, KSM_ITERATION_LIMIT);
        EXPECT_NE(model->presolve_link.log, nullptr);
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

TEST_P(LpPresolvedResumeTest, RaisedLimitContinuesThePresolvedSolve) {
    const ResumeCase &c = GetParam();
    if (const std::string missing = netlib_missing(c.model); !missing.empty())
        GTEST_SKIP() << missing;
    const double optimum = netlib_optimum(c.model);
    const std::string what = std::string(c.model) + " method " + std::to_string(c.method);
    read(c);
    ASSERT_EQ(solve(1e100), KSM_OPTIMAL) << what;
    const double fresh = iterations();
    ASSERT_GT(fresh, 3.0) << what;

    ASSERT_NO_FATAL_FAILURE(stop_early(c, fresh));
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(solve(1e100), KSM_OPTIMAL) << what << "\n" << log;
    EXPECT_EQ(log.find("Presolve time"), std::string::npos) << what << ": presolve ran again";
    // The count goes on from the stop: a solve started over would count
    // the iterations before the stop and then about as many as a fresh
    // solve; a continued one counts fewer in all (the pricing state that the
    // stop drops can change its path after the stop, so it need not be
    // exactly as many as a fresh solve).
    const double stopped = std::max(1.0, std::floor(fresh / 3.0));
    EXPECT_LT(iterations(), stopped + fresh) << what;
    expect_optimum(what, optimum);
    EXPECT_EQ(model->presolve_link.presolved, nullptr);
    EXPECT_EQ(model->presolve_link.log, nullptr);
}

TEST_P(LpPresolvedResumeTest, PresolveOffPostsolvesTheStoppedPoint) {
    const ResumeCase &c = GetParam();
    if (const std::string missing = netlib_missing(c.model); !missing.empty())
        GTEST_SKIP() << missing;
    const std::string what = std::string(c.model) + " method " + std::to_string(c.method);
    read(c);
    ASSERT_EQ(solve(1e100), KSM_OPTIMAL) << what;
    const double fresh = iterations();
    ASSERT_NO_FATAL_FAILURE(stop_early(c, fresh));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    ASSERT_EQ(solve(1e100), KSM_OPTIMAL) << what;
    expect_optimum(what, netlib_optimum(c.model));
    EXPECT_EQ(model->presolve_link.presolved, nullptr);
}

// A change of the model after the stop drops what presolve left: the next
// solve presolves the changed model and reaches its own optimum (here the
// cost of every column doubled, which doubles the optimum).
TEST_P(LpPresolvedResumeTest, ChangedModelStartsAfresh) {
    const ResumeCase &c = GetParam();
    if (const std::string missing = netlib_missing(c.model); !missing.empty())
        GTEST_SKIP() << missing;
    const std::string what = std::string(c.model) + " method " + std::to_string(c.method);
    read(c);
    ASSERT_EQ(solve(1e100), KSM_OPTIMAL) << what;
    const double fresh = iterations();
    ASSERT_NO_FATAL_FAILURE(stop_early(c, fresh));
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    std::vector<double> obj(size_t(n), 0.0);
    ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, obj.data()), 0);
    for (double &v : obj) v *= 2.0;
    ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, n, obj.data()), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(model->presolve_link.presolved, nullptr);
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(solve(1e100), KSM_OPTIMAL) << what;
    EXPECT_NE(log.find("Presolve time"), std::string::npos) << what;
    expect_optimum(what, 2.0 * netlib_optimum(c.model));
}

const ResumeCase CASES[] = {
    {"sc50a", 0}, {"sc50a", 1}, {"kb2", 0}, {"kb2", 1}, {"share2b", 0}, {"share2b", 1},
    {"israel", 0}, {"israel", 1},
};

INSTANTIATE_TEST_SUITE_P(Netlib, LpPresolvedResumeTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<ResumeCase> &info) {
                             return std::string(info.param.model) +
                                    (info.param.method == 0 ? "_primal" : "_dual");
                         });

}  // namespace

// Every allocation of a presolved solve, and of the resume of a stopped
// one, failed in turn: the call reports 10001, leaves no presolved model,
// reduction log or dual form behind (the resume: none beyond the stopped
// model it had), and the sanitizer build sees no leak; each sweep ends at
// the first count that lets the call succeed, at the optimum.
TEST(LpPresolvedMemory, FailedAllocationsLeaveNothingBehind) {
    if (const std::string missing = netlib_missing("sc50a"); !missing.empty())
        GTEST_SKIP() << missing;
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file("sc50a").c_str(), &model), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    const double optimum = netlib_optimum("sc50a");
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resume" : "fresh");
        bool done = false;
        for (long k = 0; k < 100000 && !done; k++) {
            ASSERT_EQ(KSMreset(model, 0), 0);
            if (resume) {
                ASSERT_EQ(KSMsetdblparam(menv, "IterationLimit", 10.0), 0);
                ASSERT_EQ(KSMoptimize(model), 0);
                ASSERT_NE(model->presolve_link.presolved, nullptr);
                ASSERT_EQ(KSMsetdblparam(menv, "IterationLimit", 1e100), 0);
            }
            heap.countdown = k;
            const int rc = KSMoptimize(model);
            heap.countdown = -1;
            ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "allocation " << k << ": " << rc;
            EXPECT_EQ(model->dual_data, nullptr) << k;
            int status = 0;
            ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
            if (rc == 0 && status == KSM_OPTIMAL) {
                done = true;
                double objective = 0.0;
                ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
                EXPECT_NEAR(objective, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
            }
            if (rc != 0) {
                EXPECT_EQ(model->presolve_link.presolved, nullptr) << k;
                EXPECT_EQ(model->presolve_link.log, nullptr) << k;
            }
        }
        EXPECT_TRUE(done);
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}
