// The inverse column map of a reduction log asked for by several threads
// at once: one builds it, every thread gets the same complete map, and a
// failed build leaves the log for a later call.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "model/failing_heap.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

constexpr int THREADS = 8;

// A log over six PresolveModel columns of which 0, 2, 3 and 5 are kept;
// the presolved model has one slack column more.
ReductionLog *make_log(Env *env) {
    ReductionLog *log = nullptr;
    EXPECT_EQ(reduction_log_create(env, &log), 0);
    if (log == nullptr) return nullptr;
    const int32_t map[6] = {1, -1, 3, 0, -2, 2};
    log->num_cols = 6;
    EXPECT_EQ(env_array_resize(env, log->col_map, 6), 0);
    for (int j = 0; j < 6; j++) log->col_map[j] = map[j];
    log->presolved_num_cols = 5;
    return log;
}

struct Answer {
    int rc = -1;
    const int32_t *map = nullptr;
    int32_t count = -1;
    std::vector<int32_t> values;
};

class InverseMapThreads : public QuietEnvTest {};

TEST_F(InverseMapThreads, ThreadsAskingAtOnceShareOneCompleteMap) {
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    Env *e = model->env;
    for (int round = 0; round < 20; round++) {
        ReductionLog *log = make_log(e);
        ASSERT_NE(log, nullptr);
        std::vector<Answer> answers(THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; t++) {
            threads.emplace_back([&, t] {
                Answer &a = answers[size_t(t)];
                a.rc = reduction_log_inverse_col_map(e, log, &a.map, &a.count);
                if (a.rc == 0 && a.map != nullptr) a.values.assign(a.map, a.map + a.count);
            });
        }
        for (std::thread &t : threads) t.join();
        for (const Answer &a : answers) {
            ASSERT_EQ(a.rc, 0);
            EXPECT_EQ(a.map, answers[0].map) << "built once";
            EXPECT_EQ(a.values, (std::vector<int32_t>{3, 0, 5, 2, -1}));
        }
        reduction_log_release(e, log);
    }
}

// Each allocation of the build failing in turn: 10001 with nothing handed
// out and the log as it was; the next call builds the map.
TEST(InverseMapMemory, FailedBuildLeavesTheLog) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    Env *e = model->env;
    ReductionLog *log = make_log(e);
    ASSERT_NE(log, nullptr);
    const int32_t *map = nullptr;
    int32_t count = -1;
    heap.countdown = 0;
    EXPECT_EQ(reduction_log_inverse_col_map(e, log, &map, &count), ERR_OUT_OF_MEMORY);
    heap.countdown = -1;
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(log->inverse_col_map, nullptr);
    ASSERT_EQ(reduction_log_inverse_col_map(e, log, &map, &count), 0);
    EXPECT_EQ(std::vector<int32_t>(map, map + count), (std::vector<int32_t>{3, 0, 5, 2, -1}));
    EXPECT_EQ(reduction_log_inverse_col_map(e, log, nullptr, &count), ERR_NULL_ARGUMENT);
    EXPECT_EQ(reduction_log_inverse_col_map(e, nullptr, &map, &count), ERR_DATA_NOT_AVAILABLE);
    reduction_log_release(e, log);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
