// The exchange with a distributed worker while the worker's environment
// runs a command: every exchange refuses with 10017 and leaves the
// connection (its lock and its reply area) to the command that holds it.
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

TEST(DistributedExchangeReview, ABusyRunKeepsTheConnectionLock) {
    loopback::Worker worker;
    ASSERT_TRUE(worker.start());
    loopback::Service pool;
    ASSERT_TRUE(pool.start("{\"pool\": {\"jobs\": 1, \"workers\": [\"" + worker.host() + "\"]}}"));
    KSMenv *host = loopback::session_env(pool);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(KSMstartenv(host), 0);
    ASSERT_EQ(KSMsetstrparam(host, "WorkerPool", pool.url().c_str()), 0);
    Env *w = nullptr;
    ASSERT_EQ(env_create_worker(host, &w, 0, 0, nullptr, nullptr, 1), 0);
    KSMsetintparam(w, "Threads", 1);
    KSMsetintparam(w, "OutputFlag", 0);
    Model *m = nullptr;
    const std::string path = (miplib_folder() / "stein27.mps.gz").string();
    ASSERT_EQ(KSMreadmodel(w, path.c_str(), &m), 0) << KSMgeterrormsg(w);
    KSMsetdblparam(KSMgetenv(m), "NodeLimit", 20);
    ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(w);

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
             return mip_get_search_stats(m, &cols, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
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

    KSMfreemodel(m);
    env_release(&w);
    KSMfreeenv(host);
    EXPECT_TRUE(worker.frame_errors().empty());
    worker.stop();
    pool.stop();
}

// A statistic that stands for a count (columns, cuts, the branching rule)
// and lies outside the range of an int is a damaged reply, not a value to
// convert.
TEST(DistributedExchangeReview, ACountOutsideTheIntRangeIsRefused) {
    loopback::Worker worker;
    ASSERT_TRUE(worker.start());
    loopback::Service pool;
    ASSERT_TRUE(pool.start("{\"pool\": {\"jobs\": 1, \"workers\": [\"" + worker.host() + "\"]}}"));
    KSMenv *host = loopback::session_env(pool);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(KSMstartenv(host), 0);
    ASSERT_EQ(KSMsetstrparam(host, "WorkerPool", pool.url().c_str()), 0);
    Env *w = nullptr;
    ASSERT_EQ(env_create_worker(host, &w, 0, 0, nullptr, nullptr, 1), 0);
    KSMsetintparam(w, "Threads", 1);
    KSMsetintparam(w, "OutputFlag", 0);
    Model *m = nullptr;
    const std::string path = (miplib_folder() / "stein27.mps.gz").string();
    ASSERT_EQ(KSMreadmodel(w, path.c_str(), &m), 0) << KSMgeterrormsg(w);
    KSMsetdblparam(KSMgetenv(m), "NodeLimit", 20);
    ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(w);

    loopback::WorkerFaults f;
    f.huge_stats = true;
    worker.faults(f);
    int32_t cols = 7;
    EXPECT_EQ(mip_get_search_stats(m, &cols, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
              10022);
    EXPECT_EQ(cols, 7);
    worker.faults(loopback::WorkerFaults{});
    EXPECT_EQ(mip_get_search_stats(m, &cols, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
              0);
    EXPECT_EQ(cols, 27);

    KSMfreemodel(m);
    env_release(&w);
    KSMfreeenv(host);
    worker.stop();
    pool.stop();
}

}  // namespace
