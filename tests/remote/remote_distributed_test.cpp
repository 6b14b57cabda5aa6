// The exchange of search state with distributed workers (routines 43 to
// 55) against the loopback pool: loopback_service.py plays the pool's
// manager and hands out one job per request up to a count, and the
// loopback worker serves each job with an environment of its own, running
// the exchange on its local search.  Every worker runs with Threads 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kestrum_c.h"
#include "loopback_fixture.h"
#include "loopback_worker.h"
#include "mip/mip_answer_check.h"
#include "mip/branching/node_exchange.h"
#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_exchange.h"
#include "model/model.h"
#include "presolve/postsolve/reduction_log.h"
#include "remote/remote_derived.h"
#include "remote/remote_distributed.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace {

using loopback::Service;
using loopback::Worker;

std::string miplib(const char *name) {
    return (miplib_folder() / (std::string(name) + ".mps.gz")).string();
}

std::string pool_scenario(int jobs, const std::vector<std::string> &workers) {
    std::string list;
    for (const std::string &w : workers) list += (list.empty() ? "\"" : ", \"") + w + "\"";
    return "{\"pool\": {\"jobs\": " + std::to_string(jobs) + ", \"workers\": [" + list + "]}}";
}

// A host with distributed workers from the pool, each holding a copy of a
// MIPLIB model stopped after a few nodes.
class DistributedExchange : public ::testing::Test {
  protected:
    void start(int jobs, int servers = 1) {
        std::vector<std::string> hosts;
        for (int k = 0; k < servers; k++) {
            workers_.push_back(std::make_unique<Worker>());
            ASSERT_TRUE(workers_.back()->start());
            hosts.push_back(workers_.back()->host());
        }
        ASSERT_TRUE(pool_.start(pool_scenario(jobs, hosts)));
        host_ = loopback::session_env(pool_);
        ASSERT_NE(host_, nullptr);
        ASSERT_EQ(KSMstartenv(host_), 0);
        ASSERT_EQ(KSMsetstrparam(host_, "WorkerPool", pool_.url().c_str()), 0);
    }
    // One more worker environment, or null when the pool refuses it.
    Env *add_worker() {
        Env *w = nullptr;
        const int rc = env_create_worker(host_, &w, 0, 0, nullptr, nullptr, 1);
        if (rc != 0) {
            env_release(&w);
            return nullptr;
        }
        envs_.push_back(w);
        KSMsetintparam(w, "Threads", 1);
        KSMsetintparam(w, "OutputFlag", 0);
        return w;
    }
    // The model read on a worker and stopped after `nodes` nodes.
    Model *stopped(Env *w, const char *name, double nodes, int presolve = 0) {
        Model *m = nullptr;
        EXPECT_EQ(KSMreadmodel(w, miplib(name).c_str(), &m), 0) << KSMgeterrormsg(w);
        if (m == nullptr) return nullptr;
        models_.push_back(m);
        EXPECT_GT(m->remote_id, 0);
        KSMsetintparam(KSMgetenv(m), "Presolve", presolve);
        KSMsetdblparam(KSMgetenv(m), "Heuristics", 0.0);
        KSMsetdblparam(KSMgetenv(m), "NodeLimit", nodes);
        EXPECT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(w);
        return m;
    }
    void TearDown() override {
        for (Model *m : models_) KSMfreemodel(m);
        for (Env *&e : envs_) env_release(&e);
        KSMfreeenv(host_);
        for (auto &w : workers_) {
            EXPECT_TRUE(w->frame_errors().empty());
            w->stop();
        }
        pool_.stop();
    }
    std::vector<int> routines() const {
        std::vector<int> all;
        for (const auto &w : workers_) {
            std::vector<int> r = w->routines();
            all.insert(all.end(), r.begin(), r.end());
        }
        return all;
    }

    Service pool_;
    std::vector<std::unique_ptr<Worker>> workers_;
    KSMenv *host_ = nullptr;
    std::vector<Env *> envs_;
    std::vector<Model *> models_;
};

struct Buffer {
    Env *env;
    uint8_t *data = nullptr;
    ~Buffer() { env_free(env, data); }
};

TEST_F(DistributedExchange, NodesMoveBetweenWorkers) {
    start(2);
    Env *w0 = add_worker(), *w1 = add_worker();
    ASSERT_NE(w0, nullptr);
    ASSERT_NE(w1, nullptr);
    Model *a = stopped(w0, "stein27", 40), *b = stopped(w1, "stein27", 40);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    int32_t count = 5;
    uint64_t bytes = 0;
    Buffer nodes{a->env};
    double best = 0;
    ASSERT_EQ(node_queue_export_nodes(a, &count, &bytes, &nodes.data, &best), 0);
    ASSERT_EQ(count, 5);
    ASSERT_GT(bytes, 0u);
    double first_bound = 0;
    std::memcpy(&first_bound, nodes.data + 73, 8);
    EXPECT_EQ(best, first_bound);

    ASSERT_EQ(node_queue_clear(b), 0);
    double below = -1;
    ASSERT_EQ(node_queue_count_below(b, 1e100, &below), 0);
    EXPECT_EQ(below, 0);
    // A worker without nodes gives none.
    int32_t none = 3;
    uint64_t none_bytes = 7;
    Buffer empty{b->env};
    double none_best = 0;
    ASSERT_EQ(node_queue_export_nodes(b, &none, &none_bytes, &empty.data, &none_best), 0);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(none_bytes, 0u);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(none_best, -1e100);

    ASSERT_EQ(node_queue_import_nodes(b, bytes, nodes.data), 0);
    ASSERT_EQ(node_queue_count_below(b, 1e100, &below), 0);
    EXPECT_EQ(below, 5);
    // A damaged buffer is refused by the worker and adds nothing.
    std::vector<uint8_t> cut(nodes.data, nodes.data + bytes - 3);
    EXPECT_EQ(node_queue_import_nodes(b, cut.size(), cut.data()), 10022);
    ASSERT_EQ(node_queue_count_below(b, 1e100, &below), 0);
    EXPECT_EQ(below, 5);

    // The worker that took the nodes finishes the tree from them.
    KSMsetdblparam(KSMgetenv(b), "NodeLimit", 1e100);
    ASSERT_EQ(KSMoptimize(b), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(b, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);

    const std::vector<int> r = routines();
    for (int id : {43, 44, 45, 54}) EXPECT_NE(std::find(r.begin(), r.end(), id), r.end()) << id;
}

TEST_F(DistributedExchange, StatisticsPseudocostsCutsSolutionsAndLogs) {
    start(1);
    Env *w0 = add_worker();
    ASSERT_NE(w0, nullptr);
    Model *a = stopped(w0, "p0548", 10, -1);
    ASSERT_NE(a, nullptr);

    int32_t cols = 0, cuts = -1, rule = -5;
    double obj = 0, bound = 0, bc = 0, global = 0, nodes = 0, open = 0, restart = 0, it = 0;
    double it0 = 0, gran = 0, con = 0, timers[SEARCH_STAT_TIMERS];
    ASSERT_EQ(mip_get_search_stats(a, &cols, &obj, &bound, &bc, &global, &nodes, &open, &cuts,
                                   &restart, &it, &it0, &rule, &gran, &con, timers),
              0);
    EXPECT_GT(cols, 0);
    double attr = 0;
    ASSERT_EQ(KSMgetdblattr(a, "NodeCount", &attr), 0);
    EXPECT_EQ(nodes, attr);
    EXPECT_GE(cuts, 0);
    // Every output left out: the command still goes and gives the status.
    EXPECT_EQ(mip_get_search_stats(a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
              0);
    double seeded[SEARCH_STAT_TIMERS];
    for (int k = 0; k < SEARCH_STAT_TIMERS; k++) seeded[k] = 1.0 + k;
    ASSERT_EQ(mip_set_search_stats(a, 77, 70, 1000, seeded), 0);
    double restart2 = 0, timers2[SEARCH_STAT_TIMERS];
    ASSERT_EQ(mip_get_search_stats(a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, &restart2, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, timers2),
              0);
    EXPECT_EQ(restart2, 70);
    for (int k = 0; k < SEARCH_STAT_TIMERS; k++) EXPECT_EQ(timers2[k], seeded[k]);

    // Pseudocosts out and back in; a wrong column count is refused.
    std::vector<int32_t> counts(2 * cols + 2);
    std::vector<double> sums(2 * cols + 2);
    int32_t rel = 0, mode = 0;
    double iters = 0;
    ASSERT_EQ(pseudocost_get_all(a, cols, &rel, &mode, &iters, counts.data(), sums.data()), 0);
    EXPECT_NE(pseudocost_get_all(a, cols + 1, &rel, &mode, &iters, counts.data(), sums.data()), 0);
    ASSERT_EQ(pseudocost_set_all(a, cols, rel, mode, iters, counts.data(), sums.data()), 0);
    EXPECT_NE(pseudocost_set_all(a, cols - 1, rel, mode, iters, counts.data(), sums.data()), 0);

    // Cut rows of the worker's pool, and rows sent back.
    CutRowsOut rows;
    ASSERT_EQ(cut_pool_export(a->env, a, nullptr, 0, 1, &rows), 0);
    if (rows.count > 0) {
        EXPECT_EQ(rows.begins[0], 0);
        EXPECT_EQ(cut_pool_import(a, rows.count, rows.begins, rows.ind, rows.val, rows.senses,
                                  rows.rhs, rows.types, rows.ranks, 0),
                  0);
    }
    cut_rows_out_free(a->env, &rows);

    // A point of the search model offered; a point of another length is
    // refused by the worker.
    std::vector<double> point(cols, 0.0);
    EXPECT_EQ(mip_search_offer_solution(a, cols, point.data()), 0);
    EXPECT_NE(mip_search_offer_solution(a, cols + 1, std::vector<double>(cols + 1).data()), 0);

    // The reduction logs of the worker's chain, rebuilt here.
    int32_t k = 0;
    ReductionLog **logs = nullptr;
    ASSERT_EQ(mip_export_reduction_logs(a, &k, &logs), 0);
    ASSERT_GE(k, 1);
    EXPECT_EQ(logs[0]->num_cols, 548);
    EXPECT_NE(logs[0]->records, nullptr);
    mip_free_reduction_logs(a, k, logs);

    // The worker's search model copied here has the search's columns.
    KSMenv *local = nullptr;
    ASSERT_EQ(KSMemptyenv(&local), 0);
    KSMsetintparam(local, "OutputFlag", 0);
    ASSERT_EQ(KSMstartenv(local), 0);
    Model *search_model = nullptr;
    ASSERT_EQ(remote_copy_model_local(a, local, &search_model, 2), 0);
    ASSERT_NE(search_model, nullptr);
    int nv = 0;
    EXPECT_EQ(KSMgetintattr(search_model, "NumVars", &nv), 0);
    EXPECT_EQ(nv, cols);
    EXPECT_LT(nv, 548);
    KSMfreemodel(search_model);
    KSMfreeenv(local);

    const std::vector<int> r = routines();
    for (int id : {47, 48, 49, 50, 51, 53, 55})
        EXPECT_NE(std::find(r.begin(), r.end(), id), r.end()) << id;
}

// Damaged replies of a worker are refused before anything is read past
// them: a node count that disagrees with the bytes, counters of another
// length than the caller's arrays, a flat log shorter than it says.
TEST_F(DistributedExchange, DamagedWorkerRepliesAreRefused) {
    start(1);
    Env *w0 = add_worker();
    ASSERT_NE(w0, nullptr);
    Model *a = stopped(w0, "p0548", 10, -1);
    Model *tree = stopped(w0, "stein27", 40);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(tree, nullptr);
    int32_t cols = 0;
    ASSERT_EQ(mip_get_search_stats(a, &cols, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
              0);
    loopback::WorkerFaults f;
    f.damaged_exchange = true;
    workers_[0]->faults(f);

    int32_t k = 0;
    ReductionLog **logs = nullptr;
    EXPECT_EQ(mip_export_reduction_logs(a, &k, &logs), 10022);
    EXPECT_EQ(logs, nullptr);
    std::vector<int32_t> counts(2 * cols);
    std::vector<double> sums(2 * cols);
    int32_t rel = 0, mode = 0;
    double iters = 0;
    EXPECT_EQ(pseudocost_get_all(a, cols, &rel, &mode, &iters, counts.data(), sums.data()), 10022);
    int32_t count = 2;
    uint64_t bytes = 0;
    Buffer nodes{tree->env};
    double best = 0;
    EXPECT_EQ(node_queue_export_nodes(tree, &count, &bytes, &nodes.data, &best), 10022);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(nodes.data, nullptr);
}

// The exchanges of one worker from two threads at once: each holds the
// connection's lock over its whole command, the cut export included, so
// no reply is read by the other thread (TSan checks the rest).
TEST_F(DistributedExchange, ExchangesHoldTheConnectionLock) {
    start(1);
    Env *w0 = add_worker();
    ASSERT_NE(w0, nullptr);
    Model *a = stopped(w0, "p0548", 10, -1);
    ASSERT_NE(a, nullptr);
    int32_t cols = 0;
    ASSERT_EQ(mip_get_search_stats(a, &cols, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
              0);
    CutRowsOut ref;
    ASSERT_EQ(cut_pool_export(a->env, a, nullptr, 0, 1, &ref), 0);
    const int32_t ref_count = ref.count;
    cut_rows_out_free(a->env, &ref);
    std::atomic<int> failures{0};
    const int rounds = 15;
    std::thread cutter([&] {
        for (int i = 0; i < rounds; i++) {
            CutRowsOut rows;
            if (cut_pool_export(a->env, a, nullptr, 0, 1, &rows) != 0 || rows.count != ref_count)
                failures++;
            cut_rows_out_free(a->env, &rows);
        }
    });
    for (int i = 0; i < rounds; i++) {
        int32_t c = 0;
        if (mip_get_search_stats(a, &c, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr) != 0 ||
            c != cols)
            failures++;
    }
    cutter.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(DistributedExchange, SharedServerIsNamed) {
    start(3, 2);
    Env *w[3] = {add_worker(), add_worker(), add_worker()};
    for (Env *e : w) ASSERT_NE(e, nullptr);
    // Jobs go to the two servers in turn: the third shares the first's.
    const char *shared = remote_find_shared_server(3, w);
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(std::string(shared).find(workers_[0]->host()), std::string::npos) << shared;
    EXPECT_EQ(remote_find_shared_server(2, w), nullptr);
    Env *some[3] = {w[0], nullptr, w[1]};
    EXPECT_EQ(remote_find_shared_server(3, some), nullptr);
    // The pool grants no fourth job.
    EXPECT_EQ(add_worker(), nullptr);
}

}  // namespace
