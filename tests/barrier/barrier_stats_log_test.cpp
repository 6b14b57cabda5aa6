// The barrier's statistics block: the rounding of the estimates to about
// one significant digit, the lines of the block for the normal equations
// and for a factor of Q (memory in MB or GB or left out, the seconds per
// iteration in their three forms), when it is printed at all, and the
// estimate's failures passed on with nothing printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "barrier/barrier_stats_log.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "factor_test_env.h"
#include "logged_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "param_names.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using factor_test::HookedEnv;
using factor_test::StartedEnv;

// ---- rounding ---------------------------------------------------------------

struct RoundCase {
    double v, expected;
};

class EstimateRound : public ::testing::TestWithParam<RoundCase> {};

TEST_P(EstimateRound, OneSignificantDigit) {
    EXPECT_EQ(barrier_estimate_round(GetParam().v), GetParam().expected) << GetParam().v;
}

INSTANTIATE_TEST_SUITE_P(
    Values, EstimateRound,
    ::testing::Values(
        // 2340: 10^4 and 10^3 move it by more than 234, 10^2 gives 2300.
        RoundCase{2340.0, 2300.0}, RoundCase{123456.0, 120000.0}, RoundCase{95.0, 100.0},
        RoundCase{37.0, 40.0}, RoundCase{1000.0, 1000.0}, RoundCase{1.4, 1.0},
        // Below 10 no power of ten qualifies: v itself, rounded.
        RoundCase{1.5, 2.0}, RoundCase{0.6, 1.0}, RoundCase{0.4, 0.0}, RoundCase{0.3, 0.0},
        RoundCase{0.05, 0.0}, RoundCase{0.0, 0.0}),
    [](const ::testing::TestParamInfo<RoundCase> &info) {
        return "of_" + test_name_number(info.param.v);
    });

// ---- the block ----------------------------------------------------------------

// A normal-equations factor with 12340 nonzeros, 6.789e7 operations and
// two threads, of a record with 300 pattern entries.
struct BlockInput {
    BarrierWork w{};
    CholeskyFactor f{};
    int64_t q_colptr[4] = {0, 2, 5, 7};
    BlockInput() {
        w.order.nnz = 300;
        f.nnz = 12340;
        f.ops = 6.789e7;
        f.threads = 2;
        f.matrix_mode = FACTOR_MODE_NORMAL;
    }
    // A factor of a 3 x 3 Q with 7 entries.
    void q_factor() {
        f.matrix_mode = FACTOR_MODE_EXPLICIT;
        f.dim = 3;
        f.mat_colptr = q_colptr;
        w.cols = 3;
    }
};

struct BlockCase {
    const char *name;
    void (*set)(BlockInput *in);
    double memory;   // bytes
    double seconds;  // per iteration
    const char *expected;
};

class StatisticsBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(StatisticsBlock, Lines) {
    const BlockCase &c = GetParam();
    StartedEnv s;
    BlockInput in;
    c.set(&in);
    barrier_statistics_print(s.model(), &in.w, &in.f, c.memory, c.seconds);
    EXPECT_EQ(s.log, c.expected);
}

void normal(BlockInput *) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatisticsBlock,
    ::testing::Values(
        BlockCase{"GigabytesAndSeconds", normal, 2.34e9, 37.0,
                  "\n"
                  "Barrier statistics:\n"
                  " AA' NZ     : 1.500e+02\n"
                  " Factor NZ  : 1.234e+04 (roughly 2.3 GB of memory)\n"
                  " Factor Ops : 6.789e+07 (roughly 40 seconds per iteration)\n"
                  " Threads    : 2\n"},
        BlockCase{"MegabytesAndOneSecond", normal, 5.2e8, 0.6,
                  "\n"
                  "Barrier statistics:\n"
                  " AA' NZ     : 1.500e+02\n"
                  " Factor NZ  : 1.234e+04 (roughly 500 MB of memory)\n"
                  " Factor Ops : 6.789e+07 (roughly 1 second per iteration)\n"
                  " Threads    : 2\n"},
        BlockCase{"SmallMemoryAndUnderASecond", normal, 4e5, 0.3,
                  "\n"
                  "Barrier statistics:\n"
                  " AA' NZ     : 1.500e+02\n"
                  " Factor NZ  : 1.234e+04\n"
                  " Factor Ops : 6.789e+07 (less than 1 second per iteration)\n"
                  " Threads    : 2\n"},
        BlockCase{"AMegabyte", normal, 1e6, 0.0,
                  "\n"
                  "Barrier statistics:\n"
                  " AA' NZ     : 1.500e+02\n"
                  " Factor NZ  : 1.234e+04 (roughly 1 MB of memory)\n"
                  " Factor Ops : 6.789e+07 (less than 1 second per iteration)\n"
                  " Threads    : 2\n"},
        BlockCase{"DenseColumnsAndFreeVariables",
                  [](BlockInput *in) {
                      in->w.dense.count = 3;
                      in->w.lp.n_free = 17;
                  },
                  4e5, 2.0,
                  "\n"
                  "Barrier statistics:\n"
                  " Dense cols : 3\n"
                  " Free vars  : 17\n"
                  " AA' NZ     : 1.500e+02\n"
                  " Factor NZ  : 1.234e+04\n"
                  " Factor Ops : 6.789e+07 (roughly 2 seconds per iteration)\n"
                  " Threads    : 2\n"},
        BlockCase{"OnADevice", [](BlockInput *in) { in->w.dev.gpu = 1; }, 4e5, 5.0,
                  "\n"
                  "Barrier statistics:\n"
                  " AA' NZ     : 1.500e+02\n"
                  " Factor NZ  : 1.234e+04\n"
                  " Factor Ops : 6.789e+07\n"
                  " Threads    : 2\n"},
        BlockCase{"FactorOfQ", [](BlockInput *in) { in->q_factor(); }, 2.34e9, 37.0,
                  "\n"
                  "Q statistics:\n"
                  " Q NZ       : 7.000e+00\n"
                  " Factor NZ  : 1.234e+04 (roughly 2.3 GB of memory)\n"
                  " Factor Ops : 6.789e+07\n"
                  " Threads    : 2\n"}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return std::string(info.param.name); });

// The whole routine: the estimate of a small factorization (no measurement:
// under a second) and its memory, 8 nnz + 4 index entries + 400 per row and
// column, here 2e6 bytes.
TEST(StatisticsLog, PrintsTheEstimate) {
    StartedEnv s;
    BlockInput in;
    in.f.nnz = 200000;
    in.f.ops = 1e6;
    in.w.rows_normal = 500;
    in.w.cols = 0;
    in.f.index_len = (2000000 - 8 * 200000 - 400 * 500) / 4;
    ASSERT_EQ(barrier_statistics_log(s.model(), &in.w, &in.f), 0);
    EXPECT_EQ(s.log,
              "\n"
              "Barrier statistics:\n"
              " AA' NZ     : 1.500e+02\n"
              " Factor NZ  : 2.000e+05 (roughly 2 MB of memory)\n"
              " Factor Ops : 1.000e+06 (less than 1 second per iteration)\n"
              " Threads    : 2\n");
}

// Nothing is printed and no estimate is computed (a missing factor is not
// noticed) unless the output is on, or off (not silenced) with a callback
// that may take the lines; a failing estimate is passed on with nothing
// printed.
TEST(StatisticsLog, OnlyWhenSomeoneReadsIt) {
    StartedEnv s;
    BlockInput in;
    Env *env = s.env();
    env->pv.OutputFlag = -1;
    EXPECT_EQ(barrier_statistics_log(s.model(), &in.w, nullptr), 0);
    env->pv.OutputFlag = 0;
    env->callbacks.log_callback = nullptr;
    EXPECT_EQ(barrier_statistics_log(s.model(), &in.w, nullptr), 0);

    env->callbacks.callback = [](Model *, void *, int, void *) { return 0; };
    EXPECT_EQ(barrier_statistics_log(s.model(), &in.w, nullptr), ERR_NULL_ARGUMENT);
    env->callbacks.callback = nullptr;
    env->callbacks.log_callback = &append_log_line;
    EXPECT_EQ(barrier_statistics_log(s.model(), &in.w, nullptr), ERR_NULL_ARGUMENT);
    env->pv.OutputFlag = 1;
    EXPECT_EQ(barrier_statistics_log(s.model(), &in.w, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(s.log, "");
}

// A factorization large enough to be measured needs scratch: when it
// cannot be had, 10001 with nothing printed and nothing leaked.
TEST(StatisticsLog, EstimateOutOfMemory) {
    HookedEnv h;
    h.env()->pv.OutputFlag = 1;
    BlockInput in;
    in.f.ops = 1e12;
    const long live = h.live();
    h.fail_after(0);
    EXPECT_EQ(barrier_statistics_log(h.model(), &in.w, &in.f), ERR_OUT_OF_MEMORY);
    h.never_fail();
    EXPECT_EQ(h.live(), live);
}

// A whole barrier solve prints the size of the normal matrix it ordered:
// rows 0 and 1 share x0 and rows 1 and 2 share x1, so A A' has the two
// entries (0,1) and (1,2) below its diagonal.
TEST(StatisticsLog, BarrierSolveCountsTheNormalMatrix) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Method", 2), 0);
    ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Crossover", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    KSMmodel *model = nullptr;
    double obj[3] = {1, 1, 1};
    ASSERT_EQ(KSMnewmodel(env, &model, "chain", 3, obj, nullptr, nullptr, nullptr, nullptr), 0);
    std::string log;
    ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log_line, &log), 0);
    int r0[1] = {0}, r1[2] = {0, 1}, r2[2] = {1, 2};
    double one[2] = {1, 1};
    ASSERT_EQ(KSMaddconstr(model, 1, r0, one, '>', 1, "r0"), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, r1, one, '>', 2, "r1"), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, r2, one, '>', 2, "r2"), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    int status = 0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_NE(log.find("Barrier statistics:\n AA' NZ     : 2.000e+00\n"), std::string::npos)
        << log;
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
