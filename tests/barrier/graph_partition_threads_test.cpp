// The graph partitioner on several threads at once: each call owns its
// levels and heaps, so calls with their own states give what they give
// alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "barrier/graph_partition.h"
#include "presolve/presolve_test_env.h"
#include "runtime/work.h"

namespace {

using presolve_test::BudgetEnv;

// Neighbour lists laid end to end: those of node i are adj[start[i]] up to, not including,
// adj[start[i + 1]], so start holds n + 1 entries.
struct Lists {
    int32_t n = 0;
    std::vector<int64_t> start;
    std::vector<int32_t> adj;
};

// A rows x cols grid.
Lists grid_lists(int32_t rows, int32_t cols) {
    std::vector<std::vector<int32_t>> nbrs(rows * cols);
    for (int32_t r = 0; r < rows; r++)
        for (int32_t c = 0; c < cols; c++) {
            const int32_t i = r * cols + c;
            // Each edge is met once, from its lower-numbered end, and entered in both lists. A 2 x
            // 2 grid gives start 0, 2, 4, 6, 8 and adj 1, 2, 0, 3, 0, 3, 1, 2.
            if (c + 1 < cols) {
                nbrs[i].push_back(i + 1);
                nbrs[i + 1].push_back(i);
            }
            if (r + 1 < rows) {
                nbrs[i].push_back(i + cols);
                nbrs[i + cols].push_back(i);
            }
        }
    Lists l;
    l.n = rows * cols;
    l.start.assign(l.n + 1, 0);
    for (int32_t i = 0; i < l.n; i++) {
        l.adj.insert(l.adj.end(), nbrs[i].begin(), nbrs[i].end());
        l.start[i + 1] = static_cast<int64_t>(l.adj.size());
    }
    return l;
}

struct Call {
    // Borrowed: the graph must outlive the call, and several calls read the same one.
    const Lists *graph = nullptr;
    uint64_t state = 0;
    int32_t batch = -1;
    int rc = -1;
    std::vector<int32_t> part;
    double work = 0.0;
};

// Writes only to *c and its own locals, so threads given different calls need no lock here.
void run_call(Env *env, Call *c) {
    c->part.assign(c->graph->n, -1);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    // The partitioner advances the state it is given; a copy leaves the call's starting state as
    // it was.
    uint64_t state = c->state;
    c->rc = graph_partition(env, c->graph->n, c->graph->start.data(), c->graph->adj.data(), c->part.data(),
                            c->batch, &state, &counter);
    c->work = counter.work;
}

TEST(GraphPartitionThreads, EightThreadsGiveWhatOneGives) {
    const Lists small = grid_lists(30, 30), large = grid_lists(60, 50);
    BudgetEnv env;
    std::vector<Call> alone, together;
    for (int32_t t = 0; t < 8; t++) {
        Call c;
        c.graph = t % 2 == 0 ? &small : &large;
        c.state = 1000u + static_cast<uint64_t>(t) * 20041221u;
        // Batches run 0 to 4, then 0 to 2, so only call 3, on the large grid, uses the matching of
        // batch 3.
        c.batch = t % 5;
        alone.push_back(c);
        together.push_back(c);
    }
    for (Call &c : alone) run_call(env.get(), &c);
    std::vector<std::thread> threads;
    // The threads hold pointers into the vector, which must not grow until they are joined.
    for (Call &c : together) threads.emplace_back(run_call, env.get(), &c);
    for (std::thread &th : threads) th.join();
    for (size_t t = 0; t < alone.size(); t++) {
        ASSERT_EQ(0, alone[t].rc) << "call " << t;
        ASSERT_EQ(0, together[t].rc) << "call " << t;
        EXPECT_EQ(alone[t].part, together[t].part) << "call " << t;
        // Compared exactly, as a repeated call must charge the same work to the last bit.
        EXPECT_EQ(alone[t].work, together[t].work) << "call " << t;
    }
}

}  // namespace
