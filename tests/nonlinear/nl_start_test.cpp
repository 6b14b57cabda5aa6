// Warm starts of local nonlinear solves: random start values by bound
// class, the completion of fixed columns and expression resultants, the
// mapping through presolve with its log lines, the stored start vector,
// and the local-solve record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "nl_expr_fixture.h"
#include "nonlinear/nl_evaluator.h"
#include "nonlinear/nl_solve_data.h"
#include "nonlinear/nl_start.h"
#include "presolve/driver/presolve_main.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

constexpr double UNDEF = 1e101;

TEST(NlRandomStart, ValuesLieInTheRangeOfTheirBoundClass) {
    const struct {
        double lo, hi, low, high;  // the values lie in (low, high]
    } cases[] = {
        {-1e100, 1e100, -1.0, 1.0}, {3.0, 1e100, 3.9, 4.1},     {-1e100, 0.5, -0.6, -0.4},
        {-30.0, -20.0, -25.5, -24.5}, {0.0, 100.0, 9.0, 11.0},  {-100.0, 50.0, -11.0, -9.0},
        {-0.2, 0.4, 0.07, 0.13},    {2.0, 2.0, 1.999, 2.0},
    };
    uint64_t stream = 12345;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lo);
        for (int draw = 0; draw < 200; draw++) {
            const double v = random_start_value(&stream, c.lo, c.hi);
            EXPECT_GT(v, c.low);
            EXPECT_LE(v, c.high);
            EXPECT_GE(v, c.lo);
            EXPECT_LE(v, c.hi);
        }
    }
    // The same stream gives the same values.
    uint64_t a = 7, b = 7;
    for (int draw = 0; draw < 10; draw++)
        EXPECT_EQ(random_start_value(&a, 0, 1), random_start_value(&b, 0, 1));
}

class NlStart : public QuietEnvTest {
protected:
    // Columns: x0 free, x1 fixed at 2, x2 in [0, 5], y3 and y4 free;
    // y3 = x0 * x2 and y4 = y3 + x1 as expression general constraints, the
    // rows x0 + x2 <= 4 and x2 - x0 <= 4, min y3 + y4 - x2.  Presolve of
    // a local solve substitutes y3 away and the product it leaves in the
    // objective moves into a column of its own, which no start gives.
    void make_model() {
        const double lb[5] = {-1e100, 2.0, 0.0, -1e100, -1e100};
        const double ub[5] = {1e100, 2.0, 5.0, 1e100, 1e100};
        const double obj[5] = {0, 0, -1, 1, 1};
        ASSERT_EQ(KSMnewmodel(env, &model, "m", 5, obj, lb, ub, nullptr, nullptr), 0);
        const int ind[2] = {0, 2};
        const double plus[2] = {1.0, 1.0}, minus[2] = {-1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, plus, '<', 4.0, "r0"), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, ind, minus, '<', 4.0, "r1"), 0);
        const nlfix::ExprArrays p = nlfix::parse("*2 x0 x2"), s = nlfix::parse("+2 x3 x1");
        ASSERT_EQ(KSMaddgenconstrNL(model, "p", 3, 3, p.opcode.data(), p.data.data(),
                                    p.parent.data()),
                  0);
        ASSERT_EQ(KSMaddgenconstrNL(model, "s", 4, 3, s.opcode.data(), s.data.data(),
                                    s.parent.data()),
                  0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
};

TEST_F(NlStart, CompletionFillsFixedColumnsAndResultantsInOrder) {
    ASSERT_NO_FATAL_FAILURE(make_model());
    std::vector<double> x = {1.5, UNDEF, 0.25, UNDEF, UNDEF};
    WorkCounter work;
    work_counter_init(&work, 0);
    ASSERT_EQ(nl_start_complete(model, x.data(), &work), 0);
    EXPECT_EQ(x[1], 2.0);
    EXPECT_EQ(x[3], 0.375);  // x0 * x2
    EXPECT_EQ(x[4], 2.375);  // the resultant set just before is used
    EXPECT_GT(work.work, 0.0);
    // An undefined argument leaves the resultants undefined; a given
    // resultant stays.
    std::vector<double> y = {UNDEF, UNDEF, 0.25, UNDEF, 9.0};
    ASSERT_EQ(nl_start_complete(model, y.data(), nullptr), 0);
    EXPECT_EQ(y[3], UNDEF);
    EXPECT_EQ(y[4], 9.0);
}

class NlWarmStart : public NlStart {
protected:
    void presolve() {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "OptimalityTarget", 1), 0);
        int status = -1;
        ASSERT_EQ(presolve_run_api(model, 0, nullptr, nullptr, &status), 0);
        ASSERT_EQ(status, 0);
        ASSERT_NE(model->presolve_link.presolved, nullptr);
        capture_model_log(model, &log);
    }
    // Loads the start and returns the presolved start.
    std::vector<double> load(std::vector<double> *start) {
        std::vector<double> pre(size_t(model->presolve_link.presolved->data->num_vars) + 1, -7.0);
        EXPECT_EQ(nl_warm_start_load(model, start->data(), pre.data(), nullptr), 0);
        pre.pop_back();
        for (double v : pre) EXPECT_NE(v, UNDEF);
        return pre;
    }
    std::string log;
};

TEST_F(NlWarmStart, CompleteStartLoads) {
    ASSERT_NO_FATAL_FAILURE(make_model());
    ASSERT_NO_FATAL_FAILURE(presolve());
    // The fixed column and the resultants are derived.
    std::vector<double> start = {1.0, UNDEF, 2.0, UNDEF, UNDEF};
    const std::vector<double> presolved = load(&start);
    EXPECT_EQ(start[1], 2.0);
    EXPECT_EQ(start[3], 2.0);
    EXPECT_EQ(start[4], 4.0);
    EXPECT_NE(log.find("Loaded warm-start solution\n"), std::string::npos) << log;
    // The columns presolve added take values their rows hold.
    Model *pre_model = model->presolve_link.presolved;
    for (int32_t i = 0; i < pre_model->data->num_bilinear; i++)
        EXPECT_LE(solution_bilinear_violation(pre_model, presolved.data(), i), 1e-9) << i;
}

TEST_F(NlWarmStart, FreeColumnWithoutValueIsIncomplete) {
    ASSERT_NO_FATAL_FAILURE(make_model());
    ASSERT_NO_FATAL_FAILURE(presolve());
    std::vector<double> start = {UNDEF, 2.0, 2.0, UNDEF, UNDEF};
    load(&start);
    EXPECT_GT(start[0], -1.0);
    EXPECT_LE(start[0], 1.0);
    EXPECT_NE(log.find("Warning, incomplete warm-start solution.\n"), std::string::npos) << log;
}

TEST_F(NlWarmStart, WithoutCompletionAMissingResultantIsIncomplete) {
    ASSERT_NO_FATAL_FAILURE(make_model());
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_NLBARDISAGG", 1), 0);
    ASSERT_NO_FATAL_FAILURE(presolve());
    std::vector<double> start = {1.0, 2.0, 2.0, 2.0, UNDEF};
    load(&start);
    EXPECT_NE(log.find("Warning, incomplete warm-start solution.\n"), std::string::npos) << log;
}

TEST_F(NlWarmStart, ModelWithoutPresolveLinkRefuses) {
    ASSERT_NO_FATAL_FAILURE(make_model());
    std::vector<double> start(5, 0.0), pre(5, 0.0);
    EXPECT_EQ(nl_warm_start_load(model, start.data(), pre.data(), nullptr),
              KSM_ERROR_DATA_NOT_AVAILABLE);
}

TEST_F(NlStart, StoredStartVector) {
    ASSERT_NO_FATAL_FAILURE(make_model());
    const double *v = reinterpret_cast<const double *>(1);
    EXPECT_EQ(start_vector_get(model, &v), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(v, nullptr);
    const double pstart[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(KSMsetdblattrarray(model, "PStart", 0, 5, pstart), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(start_vector_get(model, &v), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[2], 3.0);
    // A record that covers only the variables is not a start vector.
    model->basis->size = 5;
    EXPECT_EQ(start_vector_get(model, &v), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(v, nullptr);
}

TEST(NlSolveData, FreeReleasesEverythingAndAcceptsNull) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    nl_solve_data_free(env, nullptr);
    NLSolveData *d = nullptr;
    nl_solve_data_free(env, &d);
    d = env_calloc_n<NLSolveData>(env, 1);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(nl_eval_build(env, 3, 0, nullptr, 1, &d->evaluator), 0);
    d->level_start = env_calloc_n<int32_t>(env, 2);
    d->defined_cols = env_calloc_n<int32_t>(env, 1);
    nl_solve_data_free(env, &d);
    EXPECT_EQ(d, nullptr);
    KSMfreeenv(env);
}

}  // namespace
