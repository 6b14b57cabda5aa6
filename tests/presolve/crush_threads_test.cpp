// Crush through one reduction log from several threads at once: the caches
// that the first callers build are complete before any thread reads them,
// and every thread gets the answer of a crush on its own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "crush_fixture.h"

namespace {

constexpr int THREADS = 8;

struct ThreadResult {
    int primal_rc = -1;
    double primal[3] = {0, 0, 0};
    int row_rc = -1;
    int count = -1;
    double constant = 0;
    int cols[4] = {0, 0, 0, 0};
    double vals[4] = {0, 0, 0, 0};
};

class CrushThreads : public CrushTest {
protected:
    // Columns 0..4: x1 = 2 - x0 - x3 through row 0, x2 fixed at 3, x4 = -x4'.
    void fill_log() {
        ASSERT_NO_FATAL_FAILURE(make_model(5, 1));
        pm->load.mip_presolve = 1;
        PresolveNode *node = nullptr;
        for (int j : {0, 1, 3}) ASSERT_EQ(presolve_insert_nonzero(env, pm, 0, j, 1.0, &node), 0);
        ASSERT_EQ(reduction_log_subst_col_short(env, pm, 1, 2.0, 1.0, pm->row_head[0], 3), 0);
        ASSERT_EQ(reduction_log_fix_col(env, pm, 2, 3.0), 0);
        ASSERT_EQ(reduction_log_push_col_affine(env, pm, 4, 0.0, -1.0), 0);
        ASSERT_NO_FATAL_FAILURE(finish(5, {0, -1, -1, 1, 2}, {-1}));
    }
};

TEST_F(CrushThreads, ThreadsBuildAndShareTheCachesOfOneLog) {
    for (int round = 0; round < 20; round++) {
        if (log != nullptr) {
            reduction_log_release(env, log);
            log = nullptr;
            presolve_model_free(env, &pm);
        }
        ASSERT_NO_FATAL_FAILURE(fill_log());
        std::vector<ThreadResult> results(THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; t++) {
            threads.emplace_back([this, &results, t] {
                ThreadResult &r = results[t];
                const double x[5] = {1.0, -1.0, 3.0, 2.0, 4.0};
                r.primal_rc = crush_primal(env, log, nullptr, nullptr, x, r.primal, nullptr, 0,
                                           nullptr);
                std::vector<double> dense(5, CRUSH_EMPTY);
                const int cols[3] = {1, 2, 4};
                const double vals[3] = {1.0, 2.0, 1.0};
                r.row_rc = crush_sparse_row(env, log, 3, cols, vals, &r.count, &r.constant,
                                            r.cols, r.vals, dense.data());
            });
        }
        for (std::thread &t : threads) t.join();
        for (const ThreadResult &r : results) {
            ASSERT_EQ(r.primal_rc, 0);
            EXPECT_EQ(r.primal[0], 1.0);
            EXPECT_EQ(r.primal[1], 2.0);
            EXPECT_EQ(r.primal[2], -4.0);
            // x1 + 2 x2 + x4 = 2 - x0 - x3 + 6 - x4'.
            ASSERT_EQ(r.row_rc, 0);
            ASSERT_EQ(r.count, 3);
            EXPECT_DOUBLE_EQ(r.constant, 8.0);
        }
    }
}

}  // namespace
