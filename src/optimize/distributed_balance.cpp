// Open-node load balancing between the cycles of a distributed MIP: the
// workers about to run dry ask for nodes, the most loaded workers are
// levelled down towards the next ones to supply them, and the nodes move
// in packed batches from giver to receiver.
#include "optimize/distributed_mip.h"

#include <algorithm>
#include <cstdint>

#include "mip/branching/node_exchange.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

struct WorkerMoveContext {
    Model **workers;
};

// One packed batch from giver to receiver: the nodes taken are the nodes
// handed on, and the buffer is freed on every way out.
int move_worker_nodes(void *ctx, int32_t giver, int32_t receiver, int32_t *count) {
    Model **workers = static_cast<WorkerMoveContext *>(ctx)->workers;
    uint64_t bytes = 0;
    uint8_t *buffer = nullptr;
    double best = -1e100;
    int rc = node_queue_export_nodes(workers[giver], count, &bytes, &buffer, &best);
    if (rc == 0 && buffer != nullptr && bytes > 0)
        rc = node_queue_import_nodes(workers[receiver], bytes, buffer);
    env_free(workers[giver]->env, buffer);
    if (rc != 0) *count = 0;
    return rc;
}

}  // namespace

int worker_balance_nodes(Model *model, int32_t n, Model **workers, double *open,
                         const uint64_t *good, double *bounds, int32_t target) {
    WorkerMoveContext ctx{workers};
    return worker_balance_nodes_with(model, n, open, good, bounds, target, move_worker_nodes, &ctx);
}

int worker_balance_nodes_with(Model *model, int32_t n, double *open, const uint64_t *good,
                              double *bounds, int32_t target, DistributedNodeMoveFn move,
                              void *ctx) {
    if (n < 1) return 0;
    Env *env = model->env;
    EnvArray<int32_t> demand;
    EnvArray<int32_t> order;
    EnvArray<double> key;
    KSM_TRY(demand.reserve_zeroed(env, n));
    KSM_TRY(order.reserve_zeroed(env, n));
    KSM_TRY(key.reserve_zeroed(env, n));

    double good_total = 0.0;
    double open_total = 0.0;
    for (int32_t i = 0; i < n; i++) {
        good_total += static_cast<double>(good[i]);
        open_total += open[i];
    }
    const double half = 0.5 * open_total / n;
    const int32_t fill = static_cast<int32_t>(0.75 * open_total / n);
    const int32_t quarter = target / 4;
    const int32_t half_target = target / 2;

    int64_t u = 0;
    for (int32_t i = 0; i < n; i++) {
        if (open[i] < half && open[i] < quarter) {
            demand[i] = static_cast<int32_t>(std::min(fill - open[i], static_cast<double>(half_target)));
            u += demand[i];
        }
    }
    if (u < 1) {
        if (u != 0 || good_total <= 20.0 * n) return 0;
        // Nobody is short, but some workers hold no node worth exploring:
        // they ask for a few of the best nodes of the others.
        for (int32_t i = 0; i < n; i++) {
            if (good[i] == 0) {
                demand[i] = 10;
                u += 10;
            }
        }
        if (u < 1) return 0;
        for (int32_t i = 0; i < n; i++) key[i] = static_cast<double>(good[i]);
    } else {
        for (int32_t i = 0; i < n; i++) key[i] = open[i];
    }
    for (int32_t i = 0; i < n; i++) order[i] = i;
    sort_dbl_desc_int(n, key.data(), order.data());
    if (n == 1) return 0;

    // Supply: level the most loaded workers down towards the next ones;
    // the supply never exceeds the demand.
    for (int32_t l = 0; l + 1 < n; l++) {
        const int64_t d = static_cast<int64_t>(key[l] - key[l + 1]);
        const int64_t m = std::min<int64_t>(d, u / (l + 1));
        if (m <= 0) continue;
        for (int32_t p = 0; p <= l; p++) demand[order[p]] -= static_cast<int32_t>(m);
        u -= m * (l + 1);
    }

    // Moves: givers from the front, receivers from the back.
    int32_t g = 0;
    int32_t r = n - 1;
    while (g < r) {
        const int32_t giver = order[g];
        const int32_t receiver = order[r];
        const int32_t k = std::min(demand[receiver], -demand[giver]);
        if (k <= 0) break;
        int32_t t = k;
        KSM_TRY(move(ctx, giver, receiver, &t));
        bounds[receiver] = -1e100;
        open[giver] -= t;
        key[g] -= t;
        open[receiver] += t;
        key[r] += t;
        demand[giver] += t;
        demand[receiver] -= t;
        if (t == 0) demand[giver] = 0;
        if (demand[giver] >= 0) g++;
        if (demand[receiver] <= 0) r--;
    }
    return 0;
}
