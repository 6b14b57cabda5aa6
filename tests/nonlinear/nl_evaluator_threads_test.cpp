// The Hessian of the expression evaluator on worker threads: the values of
// eight threads are bit for bit those of the calling thread alone, the
// work charged is the same, and a terminate request stops the evaluation
// through the model's status.
#include <gtest/gtest.h>

#include <cstring>

#include "nl_expr_fixture.h"
#include "nonlinear/nl_evaluator.h"
#include "runtime/work.h"

namespace {

// Both tests fill the fixture's items through add_expr, build an evaluator over that list, size
// the value array from nl_eval_hess_nnz, and then let nl_eval_hessian fill it. Each test frees its
// evaluator itself, because TearDown releases only the expressions, the model and the environment.
class NlEvaluatorThreads : public nlfix::EvalEnvTest {};

TEST_F(NlEvaluatorThreads, ValuesAndWorkIndependentOfThreadCount) {
    std::mt19937 rng(5);
    const int ncols = 30;
    const int count = SANITIZER_BUILD ? 60 : 400;
    // Expressions draw on columns 0 to 29; column 30 is the shared resultant, hence ncols + 1
    // columns and an x of 31 entries.
    for (int q = 0; q < count; q++) add_expr(nlfix::random_expr(&rng, ncols, 5), ncols + 1, ncols);
    std::vector<double> x(ncols + 1, 0.0), lambda(items.size());
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int j = 0; j < ncols; j++) x[j] = u(rng);
    for (double &l : lambda) l = u(rng);

    std::vector<double> values[3];
    double work[3];
    // Cap 1 gives the single-slot reference; the two runs with 0 also compare default-cap runs
    // with each other.
    const int caps[3] = {1, 0, 0};
    for (int run = 0; run < 3; run++) {
        ASSERT_EQ(KSMsetintparam(env, "Threads", 8), 0);
        // Set before the build, since num_slots is already checked right after it.
        env->pv.KEST_PAR_NLBARMAXADTHREADS = caps[run];
        NLEvaluator *ev = nullptr;
        ASSERT_EQ(nl_eval_build(env, ncols + 1, int32_t(items.size()), items.data(), 1, &ev), 0);
        if (run == 0) {
            EXPECT_EQ(ev->num_slots, 1);
        }
        // With a single chunk there would be nothing to divide among threads, and the comparison
        // would prove little.
        EXPECT_GT(ev->num_chunks, 1);
        values[run].assign(size_t(nl_eval_hess_nnz(ev)) + 1, 0.0);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        EXPECT_EQ(nl_eval_hessian(model, ev, items.data(), x.data(), lambda.data(),
                                  values[run].data(), &counter),
                  nl_eval_hess_nnz(ev));
        work[run] = counter.work;
        nl_eval_free(env, &ev);
    }
    for (int run = 1; run < 3; run++) {
        ASSERT_EQ(values[run].size(), values[0].size());
        // Comparing bytes also tells 0.0 from -0.0, which == on doubles would not.
        EXPECT_EQ(std::memcmp(values[run].data(), values[0].data(),
                              values[0].size() * sizeof(double)),
                  0);
        EXPECT_EQ(work[run], work[0]);
    }
    EXPECT_GT(work[0], 0.0);
}

TEST_F(NlEvaluatorThreads, TerminateRequestEndsEvaluation) {
    std::mt19937 rng(9);
    for (int q = 0; q < 50; q++) add_expr(nlfix::random_expr(&rng, 10, 4), 11, 10);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
    NLEvaluator *ev = nullptr;
    ASSERT_EQ(nl_eval_build(env, 11, int32_t(items.size()), items.data(), 1, &ev), 0);
    std::vector<double> x(11, 0.5), lambda(items.size(), 1.0);
    std::vector<double> values(size_t(nl_eval_hess_nnz(ev)) + 1);
    // Requested before the evaluation starts, so the outcome does not depend on timing.
    KSMterminate(model);
    EXPECT_EQ(nl_eval_hessian(model, ev, items.data(), x.data(), lambda.data(), values.data(),
                              nullptr),
              0);
    EXPECT_EQ(model->status, KSM_INTERRUPTED);
    nl_eval_free(env, &ev);
}

}  // namespace
