// The exchange with a distributed worker: while the worker's environment
// runs a command, every exchange refuses with 10017 and leaves the
// connection (its lock and its reply area) to the command that holds it;
// a statistics reply whose counts do not fit an int is refused with 10022.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "loopback_fixture.h"
#include "loopback_worker.h"
#include "mip/mip_answer_check.h"
#include "mip/branching/node_exchange.h"
#include "mip/branching/node_queue.h"
#include "model/model.h"
#include "presolve/postsolve/reduction_log.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_distributed.h"
#include "remote/remote_model.h"
#include "remote/remote_run.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace {

constexpr int ERR_BUSY = 10017;

// A host with one distributed worker from the loopback pool, which holds
// stein27 stopped after a few nodes.
class DistributedExchangeReview : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(worker_.start());
        ASSERT_TRUE(pool_.start("{\"pool\": {\"jobs\": 1, \"workers\": [\"" + worker_.host() +
                                "\"]}}"));
        host_ = loopback::session_env(pool_);
        ASSERT_NE(host_, nullptr);
        ASSERT_EQ(KSMstartenv(host_), 0);
        ASSERT_EQ(KSMsetstrparam(host_, "WorkerPool", pool_.url().c_str()), 0);
        ASSERT_EQ(env_create_worker(host_, &w_, 0, 0, nullptr, nullptr, 1), 0);
        KSMsetintparam(w_, "Threads", 1);
        KSMsetintparam(w_, "OutputFlag", 0);
        const std::string path = (miplib_folder() / "stein27.mps.gz").string();
        ASSERT_EQ(KSMreadmodel(w_, path.c_str(), &m_), 0) << KSMgeterrormsg(w_);
        KSMsetdblparam(KSMgetenv(m_), "NodeLimit", 20);
        ASSERT_EQ(KSMoptimize(m_), 0) << KSMgeterrormsg(w_);
    }
    void TearDown() override {
        KSMfreemodel(m_);
        env_release(&w_);
        KSMfreeenv(host_);
        EXPECT_TRUE(worker_.frame_errors().empty());
        worker_.stop();
        pool_.stop();
    }
    int columns(int32_t *cols) {
        return mip_get_search_stats(m_, cols, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr);
    }

    loopback::Worker worker_;
    loopback::Service pool_;
    KSMenv *host_ = nullptr;
    Env *w_ = nullptr;
    Model *m_ = nullptr;
};

TEST_F(DistributedExchangeReview, ABusyRunKeepsTheConnectionLock) {
    Model *m = m_;
    RemoteConnection *conn = remote_env_connection(m->env);
    ASSERT_NE(conn, nullptr);
    using Exchange = std::function<int()>;
    const std::vector<std::pair<const char *, Exchange>> exchanges = {
        {"drop nodes", [&] { return node_queue_clear(m); }},
        {"take nodes",
         [&] {
             int32_t count = 2;
             uint64_t bytes = 0;
             uint8_t *buffer = nullptr;
             double best = 0;
             const int rc = node_queue_export_nodes(m, &count, &bytes, &buffer, &best);
             env_free(m->env, buffer);
             return rc;
         }},
        {"statistics",
         [&] {
             int32_t cols = 0;
             return columns(&cols);
         }},
        {"count below",
         [&] {
             double below = 0;
             return node_queue_count_below(m, 1e100, &below);
         }},
        {"reduction logs",
         [&] {
             int32_t k = 0;
             ReductionLog **logs = nullptr;
             const int rc = mip_export_reduction_logs(m, &k, &logs);
             mip_free_reduction_logs(m, k, logs);
             return rc;
         }},
    };
    for (const auto &[what, exchange] : exchanges) {
        SCOPED_TRACE(what);
        // A command of the run holds the connection's lock while it is busy.
        remote_lock(conn);
        ASSERT_EQ(remote_run_prepare(m), 0);
        EXPECT_EQ(exchange(), ERR_BUSY);
        EXPECT_EQ(conn->lock_held, 1) << "the exchange released a lock it did not take";
        remote_run_finish(m, 0);
        remote_unlock(conn);
    }
    // Afterwards the exchanges work again.
    EXPECT_EQ(node_queue_clear(m), 0);
}

// A statistic that stands for a count (columns, cuts, the branching rule)
// and lies outside the range of an int is a damaged reply, not a value to
// convert.
TEST_F(DistributedExchangeReview, ACountOutsideTheIntRangeIsRefused) {
    loopback::WorkerFaults f;
    f.huge_stats = true;
    worker_.faults(f);
    int32_t cols = 7;
    EXPECT_EQ(columns(&cols), 10022);
    EXPECT_EQ(cols, 7);
    worker_.faults(loopback::WorkerFaults{});
    EXPECT_EQ(columns(&cols), 0);
    EXPECT_EQ(cols, 27);
}

}  // namespace
