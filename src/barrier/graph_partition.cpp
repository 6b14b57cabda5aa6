// Multilevel vertex-separator partition: coarsening by matching, refinement
// by a local search over separator moves on every level.
//
// Refinement state of a level: the part of every node, the part weights
// W0 and W1 and the separator weight S, and for every separator node s the
// weights g0(s), g1(s) of its neighbours in part 0 and part 1.  Moving s
// into part 0 pulls its part-1 neighbours into the separator and so lowers
// S by w(s) - g1(s); heap 0 holds the separator nodes by that key, heap 1
// by w(s) - g0(s).  A pass moves nodes, each at most once, keeps the best
// state seen by the cost S / (W0 W1) and undoes the moves after it.
#include "barrier/graph_partition.h"

#include <cstdint>
#include <utility>

#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

constexpr int32_t GP_MAX_LEVELS = 20;
// Coarsening stops once a level has fewer nodes than this.
constexpr int32_t GP_COARSEST_NODES = 100;
constexpr int32_t GP_MAX_PASSES = 10;
// The moves a pass may make after its best state: this many per separator
// node, at most GP_MOVE_BUDGET_CAP.
constexpr int32_t GP_MOVES_PER_SEPARATOR_NODE = 5;
constexpr int32_t GP_MOVE_BUDGET_CAP = 500;
// Move marks within a pass.
constexpr int32_t GP_UNTOUCHED = -1;
constexpr int32_t GP_PUSHED = -2;

// One level of the hierarchy.  Level 0 reads the caller's lists; the
// coarser levels own theirs.  A node of level k > 0 stands for the one or
// two nodes fine[fine_start[c] .. fine_start[c + 1]) of level k - 1.
struct PartitionLevel {
    int32_t n;
    const int64_t *start;
    const int32_t *adj;
    EnvArray<int64_t> own_start;
    EnvArray<int32_t> own_adj;
    EnvArray<int32_t> weight;
    EnvArray<int32_t> fine_start;
    EnvArray<int32_t> fine;
};

struct Partitioner {
    Env *env;
    int32_t n0;
    int32_t batch;
    uint64_t *rng;
    WorkCounter *counter;
    PartitionLevel level[GP_MAX_LEVELS];
    int32_t levels;

    // Coarsening scratch (n0 entries each, counts n0 + 1).
    EnvArray<int32_t> visit;      // visiting order
    EnvArray<int32_t> degree;     // list length of each node of the level
    EnvArray<int32_t> counts;     // counting sort by degree
    EnvArray<int32_t> coarse_of;  // the coarse node of each fine node, -1 unmatched
    EnvArray<int32_t> seen;       // the coarse node whose list last took a node

    // Refinement state of the level being refined.
    EnvArray<int32_t> part_other;  // parts of the levels of odd index (level 0 uses the caller's)
    int32_t *part;                 // the level's parts
    EnvArray<int32_t> g[2];        // weights of a separator node's neighbours in part 0, part 1
    EnvArray<int32_t> mark;        // GP_UNTOUCHED, GP_PUSHED or the index of its move
    EnvArray<int32_t> moved;       // node of each move
    EnvArray<int32_t> pull_start;  // first entry of each move in pulled (moves + 1)
    EnvArray<int32_t> pulled;      // nodes pulled into the separator, move by move
    EnvArray<int32_t> seps;        // separator nodes in shuffled order
    IndexedHeap *heap[2];
    int64_t weight[3];  // W0, W1, S
    double balance;     // B: a part heavier than B times the other draws the next move
};

int alloc_scratch(Partitioner &s) {
    Env *env = s.env;
    const int64_t n = s.n0;
    KSM_TRY(s.visit.reserve(env, n));
    KSM_TRY(s.degree.reserve(env, n));
    KSM_TRY(s.counts.reserve(env, n + 1));
    KSM_TRY(s.coarse_of.reserve(env, n));
    KSM_TRY(s.seen.reserve(env, n));
    KSM_TRY(s.part_other.reserve(env, n));
    KSM_TRY(s.g[0].reserve(env, n));
    KSM_TRY(s.g[1].reserve(env, n));
    KSM_TRY(s.mark.reserve(env, n));
    KSM_TRY(s.moved.reserve(env, n));
    KSM_TRY(s.pull_start.reserve(env, n + 1));
    // A node is pulled into the separator at most twice in a pass: once
    // before its move, once after it (then it stays till the pass ends).
    KSM_TRY(s.pulled.reserve(env, 2 * n));
    KSM_TRY(s.seps.reserve(env, n));
    KSM_TRY(heap_create_int(env, s.n0, &s.heap[0]));
    KSM_TRY(heap_create_int(env, s.n0, &s.heap[1]));
    return 0;
}

// ---- coarsening -------------------------------------------------------------

// The visiting order of the matching: nodes by increasing degree (stable in
// node order), each run of equal degree shuffled.
void visiting_order(Partitioner &s, const PartitionLevel &lv) {
    const int32_t n = lv.n;
    int32_t *degree = s.degree.data(), *counts = s.counts.data(), *visit = s.visit.data();
    int32_t max_degree = 0;
    for (int32_t i = 0; i < n; i++) {
        // At most n - 1: no list repeats a neighbour or holds its node.
        degree[i] = static_cast<int32_t>(lv.start[i + 1] - lv.start[i]);
        if (degree[i] > max_degree) max_degree = degree[i];
    }
    for (int32_t d = 0; d <= max_degree; d++) counts[d] = 0;
    for (int32_t i = 0; i < n; i++) counts[degree[i]]++;
    int32_t pos = 0;
    for (int32_t d = 0; d <= max_degree; d++) {
        const int32_t c = counts[d];
        counts[d] = pos;
        pos += c;
    }
    for (int32_t i = 0; i < n; i++) visit[counts[degree[i]]++] = i;
    int32_t first = 0;
    while (first < n) {
        int32_t last = first;
        while (last + 1 < n && degree[visit[last + 1]] == degree[visit[first]]) last++;
        for (int32_t k = last; k > first; k--) {
            const int32_t j = first + random_int(s.rng) % (k - first + 1);
            std::swap(visit[k], visit[j]);
        }
        first = last + 1;
    }
}

// Builds level `to` from level `to - 1`: 0 or 10001.
int coarsen(Partitioner &s, int32_t to) {
    PartitionLevel &fine = s.level[to - 1];
    PartitionLevel &coarse = s.level[to];
    const int32_t n = fine.n;
    Env *env = s.env;
    visiting_order(s, fine);

    int32_t *coarse_of = s.coarse_of.data();
    const int32_t *degree = s.degree.data();
    for (int32_t i = 0; i < n; i++) coarse_of[i] = -1;
    KSM_TRY(coarse.fine_start.reserve(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(coarse.fine.reserve(env, n));
    int32_t *fine_start = coarse.fine_start.data(), *fine_nodes = coarse.fine.data();
    int32_t nc = 0, filled = 0;
    for (int32_t t = 0; t < n; t++) {
        const int32_t u = s.visit[t];
        if (coarse_of[u] >= 0) continue;
        int32_t mate = -1;
        for (int64_t e = fine.start[u]; e < fine.start[u + 1]; e++) {
            const int32_t v = fine.adj[e];
            if (v == u || coarse_of[v] >= 0) continue;
            if (s.batch == 3) {
                mate = v;
                break;
            }
            if (mate < 0 || degree[v] < degree[mate]) mate = v;
        }
        fine_start[nc] = filled;
        fine_nodes[filled++] = u;
        coarse_of[u] = nc;
        if (mate >= 0) {
            fine_nodes[filled++] = mate;
            coarse_of[mate] = nc;
        }
        nc++;
    }
    fine_start[nc] = filled;

    // Each fine entry gives at most one coarse entry.
    const int64_t fine_len = fine.start[n] - fine.start[0];
    KSM_TRY(coarse.own_start.reserve(env, static_cast<int64_t>(nc) + 1));
    KSM_TRY(coarse.own_adj.reserve(env, fine_len));
    KSM_TRY(coarse.weight.reserve(env, nc));
    int64_t *cstart = coarse.own_start.data();
    int32_t *cadj = coarse.own_adj.data(), *cweight = coarse.weight.data();
    int32_t *seen = s.seen.data();
    for (int32_t c = 0; c < nc; c++) seen[c] = -1;
    int64_t pos = 0;
    double work = 0.0;
    for (int32_t c = 0; c < nc; c++) {
        cstart[c] = pos;
        seen[c] = c;  // never its own neighbour
        int32_t w = 0;
        for (int32_t k = fine_start[c]; k < fine_start[c + 1]; k++) {
            const int32_t f = fine_nodes[k];
            w += fine.weight[f];
            for (int64_t e = fine.start[f]; e < fine.start[f + 1]; e++) {
                const int32_t cv = coarse_of[fine.adj[e]];
                if (seen[cv] == c) continue;
                seen[cv] = c;
                cadj[pos++] = cv;
            }
            work += 3.0 * static_cast<double>(fine.start[f + 1] - fine.start[f]) + 2.0;
        }
        cweight[c] = w;
    }
    cstart[nc] = pos;
    work_counter_charge(s.counter, work);
    coarse.n = nc;
    coarse.start = cstart;
    coarse.adj = cadj;
    return 0;
}

// ---- refinement -------------------------------------------------------------

// Cost of a state: smaller for a lighter separator between heavier, more
// even parts; a state with an empty part costs far more than any other.
inline double state_cost(double s, double w0, double w1) {
    if (w0 != 0.0 && w1 != 0.0) return s / (w1 * w0);
    return (s + w0 + w1) * 100.0;
}

inline double partition_cost(const Partitioner &s) {
    return state_cost(static_cast<double>(s.weight[2]), static_cast<double>(s.weight[0]),
                      static_cast<double>(s.weight[1]));
}

// g0 and g1 of node i from its neighbours' parts.
inline void neighbour_weights(Partitioner &s, const PartitionLevel &lv, int32_t i) {
    int32_t w[3] = {0, 0, 0};
    for (int64_t e = lv.start[i]; e < lv.start[i + 1]; e++) {
        const int32_t v = lv.adj[e];
        w[s.part[v]] += lv.weight[v];
    }
    s.g[0][i] = w[0];
    s.g[1][i] = w[1];
}

// The part weights, the separator weight and the g values of the level's
// separator nodes; returns the number of separator nodes.
int32_t compute_state(Partitioner &s, const PartitionLevel &lv) {
    s.weight[0] = s.weight[1] = s.weight[2] = 0;
    int32_t count = 0;
    for (int32_t i = 0; i < lv.n; i++) {
        s.weight[s.part[i]] += lv.weight[i];
        if (s.part[i] != PARTITION_SEPARATOR) continue;
        neighbour_weights(s, lv, i);
        count++;
    }
    return count;
}

// The part the next move goes into.
int32_t choose_target(const Partitioner &s, const PartitionLevel &lv) {
    const int32_t a = heap_top(s.heap[0]), b = heap_top(s.heap[1]);
    const double w0 = static_cast<double>(s.weight[0]), w1 = static_cast<double>(s.weight[1]);
    const double sep = static_cast<double>(s.weight[2]);
    if (a < 0) return 1;
    if (b < 0 || w1 > s.balance * w0) return 0;
    if (w0 > s.balance * w1) return 1;
    const double fallback = (sep + w0 + w1) * 100.0;
    const double wa = lv.weight[a], ga = s.g[1][a];
    const double cost0 = (w0 + wa == 0.0 || w1 == ga) ? fallback : (sep + ga - wa) / ((w1 - ga) * (w0 + wa));
    const double wb = lv.weight[b], gb = s.g[0][b];
    const double cost1 = (w0 == gb || w1 + wb == 0.0) ? fallback : (sep + gb - wb) / ((w1 + wb) * (w0 - gb));
    return cost0 < cost1 ? 0 : 1;
}

// Pulls node y of the part opposite `target` into the separator, logged
// with the move being made.
void pull_into_separator(Partitioner &s, const PartitionLevel &lv, int32_t y, int32_t target,
                         int32_t *pulled_count) {
    const int32_t opp = 1 - target;
    const int32_t wy = lv.weight[y];
    s.part[y] = PARTITION_SEPARATOR;
    s.weight[opp] -= wy;
    s.weight[2] += wy;
    s.pulled[(*pulled_count)++] = y;
    int32_t w[3] = {0, 0, 0};
    for (int64_t e = lv.start[y]; e < lv.start[y + 1]; e++) {
        const int32_t z = lv.adj[e];
        const int32_t pz = s.part[z];
        w[pz] += lv.weight[z];
        if (pz != PARTITION_SEPARATOR || z == y) continue;
        s.g[opp][z] -= wy;
        if (heap_contains(s.heap[target], z)) heap_update_int(s.heap[target], z, lv.weight[z] - s.g[opp][z]);
    }
    s.g[0][y] = w[0];
    s.g[1][y] = w[1];
    if (s.mark[y] == GP_UNTOUCHED) {
        heap_push_int(s.heap[target], y, wy - s.g[opp][y]);
        s.mark[y] = GP_PUSHED;
    }
    work_counter_charge(s.counter, 6.0 * static_cast<double>(lv.start[y + 1] - lv.start[y]) + 10.0);
}

// Moves node x from the separator into `target` as move `move`.
void make_move(Partitioner &s, const PartitionLevel &lv, int32_t x, int32_t target, int32_t move,
               int32_t *pulled_count) {
    const int32_t opp = 1 - target;
    const int32_t wx = lv.weight[x];
    s.moved[move] = x;
    s.pull_start[move] = *pulled_count;
    s.part[x] = target;
    s.weight[2] -= wx;
    s.weight[target] += wx;
    s.mark[x] = move;
    for (int64_t e = lv.start[x]; e < lv.start[x + 1]; e++) {
        const int32_t y = lv.adj[e];
        const int32_t py = s.part[y];
        if (py == PARTITION_SEPARATOR) {
            s.g[target][y] += wx;
            if (heap_contains(s.heap[opp], y)) heap_update_int(s.heap[opp], y, lv.weight[y] - s.g[target][y]);
        } else if (py == opp) {
            pull_into_separator(s, lv, y, target, pulled_count);
        }
    }
    s.pull_start[move + 1] = *pulled_count;
}

// Takes back move `move`: the nodes it pulled return to their part (the
// last first), then its node returns to the separator.
void undo_move(Partitioner &s, const PartitionLevel &lv, int32_t move) {
    const int32_t x = s.moved[move];
    const int32_t target = s.part[x], opp = 1 - target;
    for (int32_t k = s.pull_start[move + 1] - 1; k >= s.pull_start[move]; k--) {
        const int32_t y = s.pulled[k];
        const int32_t wy = lv.weight[y];
        s.part[y] = opp;
        s.weight[2] -= wy;
        s.weight[opp] += wy;
        for (int64_t e = lv.start[y]; e < lv.start[y + 1]; e++) {
            const int32_t z = lv.adj[e];
            if (s.part[z] == PARTITION_SEPARATOR) s.g[opp][z] += wy;
        }
        work_counter_charge(s.counter, 3.0 * static_cast<double>(lv.start[y + 1] - lv.start[y]) + 4.0);
    }
    const int32_t wx = lv.weight[x];
    s.part[x] = PARTITION_SEPARATOR;
    s.weight[target] -= wx;
    s.weight[2] += wx;
    int32_t w[3] = {0, 0, 0};
    for (int64_t e = lv.start[x]; e < lv.start[x + 1]; e++) {
        const int32_t z = lv.adj[e];
        const int32_t pz = s.part[z];
        w[pz] += lv.weight[z];
        if (pz == PARTITION_SEPARATOR && z != x) s.g[target][z] -= wx;
    }
    s.g[0][x] = w[0];
    s.g[1][x] = w[1];
}

// One pass over the level; true when it found a better state (which it
// keeps).
bool refine_pass(Partitioner &s, const PartitionLevel &lv, int32_t budget) {
    heap_clear(s.heap[0]);
    heap_clear(s.heap[1]);
    int32_t count = 0;
    int32_t *seps = s.seps.data();
    for (int32_t i = 0; i < lv.n; i++)
        if (s.part[i] == PARTITION_SEPARATOR) seps[count++] = i;
    for (int32_t k = count; k >= 1; k--) std::swap(seps[random_int(s.rng) % k], seps[k - 1]);
    for (int32_t t = 0; t < count; t++) {
        const int32_t i = seps[t];
        heap_push_int(s.heap[0], i, lv.weight[i] - s.g[1][i]);
        heap_push_int(s.heap[1], i, lv.weight[i] - s.g[0][i]);
    }
    for (int32_t i = 0; i < lv.n; i++) s.mark[i] = GP_UNTOUCHED;

    double best_cost = partition_cost(s);
    int32_t best = -1, moves = 0, pulled_count = 0;
    while (moves < lv.n && moves - (best + 1) < budget) {
        const int32_t target = choose_target(s, lv);
        const int32_t x = heap_pop_int(s.heap[target]);
        if (x < 0) break;
        heap_remove(s.heap[1 - target], x);
        make_move(s, lv, x, target, moves, &pulled_count);
        moves++;
        const double cost = partition_cost(s);
        if (cost < best_cost) {
            best_cost = cost;
            best = moves - 1;
        }
    }
    for (int32_t m = moves - 1; m > best; m--) undo_move(s, lv, m);
    return best >= 0;
}

// The state is computed once; the passes keep it current.
void refine_level(Partitioner &s, const PartitionLevel &lv) {
    const int32_t separator_nodes = compute_state(s, lv);
    const int32_t budget = separator_nodes > GP_MOVE_BUDGET_CAP / GP_MOVES_PER_SEPARATOR_NODE
                               ? GP_MOVE_BUDGET_CAP
                               : GP_MOVES_PER_SEPARATOR_NODE * separator_nodes;
    for (int32_t pass = 0; pass < GP_MAX_PASSES; pass++) {
        if (!refine_pass(s, lv, budget)) break;
    }
}

// The parts of level k: level 0 fills the caller's array, the levels
// alternate between it and one scratch array so that a level and the one
// below it never share.
int32_t *level_parts(Partitioner &s, int32_t k, int32_t *caller_part) {
    return k % 2 == 0 ? caller_part : s.part_other.data();
}

int partition_run(Partitioner &s, const int64_t *adj_start, const int32_t *adj, int32_t *part) {
    KSM_TRY(alloc_scratch(s));
    PartitionLevel &top = s.level[0];
    top.n = s.n0;
    top.start = adj_start;
    top.adj = adj;
    KSM_TRY(top.weight.reserve(s.env, s.n0));
    for (int32_t i = 0; i < s.n0; i++) top.weight[i] = 1;
    s.levels = 1;
    while (s.levels < GP_MAX_LEVELS) {
        KSM_TRY(coarsen(s, s.levels));
        const int32_t built = s.level[s.levels].n, from = s.level[s.levels - 1].n;
        s.levels++;
        if (built < GP_COARSEST_NODES || built == from) break;
    }

    const int32_t coarsest = s.levels - 1;
    s.part = level_parts(s, coarsest, part);
    for (int32_t i = 0; i < s.level[coarsest].n; i++) s.part[i] = PARTITION_SEPARATOR;
    s.balance = 5.0 + 5.0 * random_double(s.rng);
    refine_level(s, s.level[coarsest]);
    for (int32_t k = coarsest - 1; k >= 0; k--) {
        const PartitionLevel &coarse = s.level[k + 1];
        const int32_t *coarse_part = s.part;
        int32_t *fine_part = level_parts(s, k, part);
        for (int32_t c = 0; c < coarse.n; c++)
            for (int32_t t = coarse.fine_start[c]; t < coarse.fine_start[c + 1]; t++)
                fine_part[coarse.fine[t]] = coarse_part[c];
        s.part = fine_part;
        refine_level(s, s.level[k]);
    }
    return 0;
}

// The lists must be a graph on n nodes: starts that do not decrease,
// neighbours in range, none equal to its node or listed twice.  part (n
// entries, the caller's output) serves as the marks.
int check_graph(int32_t n, const int64_t *adj_start, const int32_t *adj, int32_t *part) {
    if (adj_start[0] < 0) return ERR_INVALID_ARGUMENT;
    for (int32_t i = 0; i < n; i++)
        if (adj_start[i + 1] < adj_start[i]) return ERR_INVALID_ARGUMENT;
    if (adj_start[n] > adj_start[0] && adj == nullptr) return ERR_NULL_ARGUMENT;
    for (int32_t i = 0; i < n; i++) part[i] = -1;
    for (int32_t i = 0; i < n; i++)
        for (int64_t e = adj_start[i]; e < adj_start[i + 1]; e++) {
            const int32_t j = adj[e];
            if (j < 0 || j >= n || j == i || part[j] == i) return ERR_INVALID_ARGUMENT;
            part[j] = i;
        }
    return 0;
}

}  // namespace

int graph_partition(Env *env, int32_t n, const int64_t *adj_start, const int32_t *adj,
                    int32_t *part, int32_t batch, uint64_t *random_state, WorkCounter *counter) {
    if (n < 0) return ERR_INVALID_ARGUMENT;
    if (n == 0) return 0;
    if (adj_start == nullptr || part == nullptr || random_state == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(check_graph(n, adj_start, adj, part));

    Partitioner s{};
    s.env = env;
    s.n0 = n;
    s.batch = batch;
    s.rng = random_state;
    s.counter = counter;
    const int rc = partition_run(s, adj_start, adj, part);
    heap_free(env, &s.heap[0]);
    heap_free(env, &s.heap[1]);
    return rc;
}
