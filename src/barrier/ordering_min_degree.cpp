// Minimum-degree ordering on a quotient graph with elimination stages.
//
// Every node's list in the list store holds its elements (eliminated
// pivots it is adjacent to) first, then its variables.  An element's list
// is the list of the variables it was formed with; variables that have
// left since (eliminated, merged, taken out) stay in it and are skipped
// when it is read.  Lists shrink in place; a list that outgrows its slot
// moves to the end of the store, which is compacted in place when full.
#include "barrier/ordering_min_degree.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "barrier/ordering_driver.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Nodes with more neighbours than max(this, ...) are taken out at the start.
constexpr int64_t MD_DENSE_MIN = 100;
// A variable whose degree and weight pass this many times the nodes not yet
// ordered is taken out during the elimination.
constexpr int64_t MD_DENSE_FACTOR = 5;

struct MinDegree {
    Env *env;
    int32_t n;
    int32_t *order;  // the caller's: -stage, position, or n + stage (taken out)
    int32_t *mark;   // the caller's scratch: the pivot that last saw a node
    EnvArray<int64_t> start;
    EnvArray<int32_t> store;
    int64_t store_cap;
    int64_t store_end;  // first unused entry of the store
    EnvArray<int32_t> len;     // list length; -1 gone
    EnvArray<int32_t> elen;    // leading elements of the list; -1 absorbed element
    EnvArray<int32_t> degree;  // variable: approximate external degree; element: scratch
    EnvArray<int32_t> weight;  // supervariable size; element: weight of its variables
    EnvArray<int32_t> rep;
    EnvArray<int32_t> head;    // bucket of each degree
    EnvArray<int32_t> bnext;
    EnvArray<int32_t> bprev;
    EnvArray<int32_t> bucket;  // the bucket a variable sits in, -1 none
    EnvArray<double> hash;
    EnvArray<int32_t> elist;   // the variables of the element being formed
    EnvArray<int32_t> rebuilt; // one variable's rebuilt list
    EnvArray<double> keys;     // hash keys of the element list for the sort
    EnvArray<uint64_t> sort_keys;  // list starts for the compaction
    EnvArray<int32_t> sort_ids;
    int32_t positions;  // positions given so far (c)
    int64_t nonzeros;
    double ops;
};

inline bool is_ordered(const MinDegree &s, int32_t i) { return s.order[i] >= 0 && s.order[i] < s.n; }
inline bool is_taken_out(const MinDegree &s, int32_t i) { return s.order[i] >= s.n; }
inline int32_t stage_of(const MinDegree &s, int32_t i) {
    return s.order[i] < 0 ? -s.order[i] : s.order[i] - s.n;
}

void bucket_push(MinDegree &s, int32_t i) {
    int32_t d = s.degree[i];
    if (d < 0) d = 0;
    if (d > s.n - 1) d = s.n - 1;
    s.degree[i] = d;
    s.bucket[i] = d;
    s.bprev[i] = -1;
    s.bnext[i] = s.head[d];
    if (s.head[d] >= 0) s.bprev[s.head[d]] = i;
    s.head[d] = i;
}

void bucket_unlink(MinDegree &s, int32_t i) {
    const int32_t d = s.bucket[i];
    if (d < 0) return;
    if (s.bprev[i] >= 0)
        s.bnext[s.bprev[i]] = s.bnext[i];
    else
        s.head[d] = s.bnext[i];
    if (s.bnext[i] >= 0) s.bprev[s.bnext[i]] = s.bprev[i];
    s.bucket[i] = -1;
}

// Moves every live list (length > 0) down to the front of the store, in
// store order.
void compact_store(MinDegree &s) {
    int32_t live = 0;
    for (int32_t i = 0; i < s.n; i++) {
        if (s.len[i] <= 0) continue;
        s.sort_keys[live] = static_cast<uint64_t>(s.start[i]);
        s.sort_ids[live++] = i;
    }
    sort_u64_asc_int(live, s.sort_keys.data(), s.sort_ids.data());
    int64_t pos = 0;
    int32_t *store = s.store.data();
    for (int32_t t = 0; t < live; t++) {
        const int32_t i = s.sort_ids[t];
        if (s.start[i] != pos) std::memmove(store + pos, store + s.start[i], sizeof(int32_t) * s.len[i]);
        s.start[i] = pos;
        pos += s.len[i];
    }
    s.store_end = pos;
}

// Room for `count` entries at the end of the store; false when even the
// compacted store has none (only a graph that is not symmetric can get
// there).
bool make_room(MinDegree &s, int64_t count) {
    if (s.store_end + count <= s.store_cap) return true;
    compact_store(s);
    return s.store_end + count <= s.store_cap;
}

// Stores `count` entries as node i's list: in its slot when they fit, else
// at the end of the store.  False when there is no room.
bool store_list(MinDegree &s, int32_t i, const int32_t *entries, int32_t count, int32_t old_len) {
    if (count > old_len) {
        if (!make_room(s, count)) return false;
        s.start[i] = s.store_end;
        s.store_end += count;
    }
    if (count > 0) std::memmove(s.store.data() + s.start[i], entries, sizeof(int32_t) * count);
    s.len[i] = count;
    return true;
}

int alloc_state(MinDegree &s, int64_t adj_len) {
    Env *env = s.env;
    const int64_t n = s.n;
    s.store_cap = adj_len + 2 * n;
    KSM_TRY(s.start.reserve(env, n));
    KSM_TRY(s.store.reserve(env, s.store_cap));
    KSM_TRY(s.len.reserve(env, n));
    KSM_TRY(s.elen.reserve(env, n));
    KSM_TRY(s.degree.reserve(env, n));
    KSM_TRY(s.weight.reserve(env, n));
    KSM_TRY(s.rep.reserve(env, n));
    KSM_TRY(s.head.reserve(env, n));
    KSM_TRY(s.bnext.reserve(env, n));
    KSM_TRY(s.bprev.reserve(env, n));
    KSM_TRY(s.bucket.reserve(env, n));
    KSM_TRY(s.hash.reserve(env, n));
    KSM_TRY(s.elist.reserve(env, n));
    KSM_TRY(s.rebuilt.reserve(env, n + 1));
    KSM_TRY(s.keys.reserve(env, n));
    KSM_TRY(s.sort_keys.reserve(env, n));
    KSM_TRY(s.sort_ids.reserve(env, n));
    return 0;
}

// The input checks: monotone starts, neighbours in range, no node in its
// own list and no neighbour twice (found with the mark scratch).
int check_graph(int32_t n, const int64_t *adj_start, const int32_t *adj, const int32_t *order,
                int32_t *mark) {
    if (adj_start[0] < 0) return ERR_INVALID_ARGUMENT;
    for (int32_t i = 0; i < n; i++) {
        if (adj_start[i + 1] < adj_start[i]) return ERR_INVALID_ARGUMENT;
        // A stage s makes the taken-out entry n + s, which must fit.
        if (order[i] >= 0 || order[i] < -(INT32_MAX - n)) return ERR_INVALID_ARGUMENT;
        mark[i] = -1;
    }
    for (int32_t i = 0; i < n; i++) {
        for (int64_t k = adj_start[i]; k < adj_start[i + 1]; k++) {
            const int32_t j = adj[k];
            if (j < 0 || j >= n || j == i || mark[j] == i) return ERR_INVALID_ARGUMENT;
            mark[j] = i;
        }
    }
    return 0;
}

// Set-up: the copy of the lists, the dense nodes taken out, the isolated
// nodes of stage 1 ordered.
void set_up(MinDegree &s, const int64_t *adj_start, const int32_t *adj, int64_t adj_len) {
    const int32_t n = s.n;
    const int64_t base = adj_start[0];
    if (adj_len > 0) std::memcpy(s.store.data(), adj + base, sizeof(int32_t) * adj_len);
    s.store_end = adj_len;
    for (int32_t i = 0; i < n; i++) {
        s.start[i] = adj_start[i] - base;
        s.len[i] = static_cast<int32_t>(adj_start[i + 1] - adj_start[i]);
        s.elen[i] = 0;
        s.degree[i] = s.len[i];
        s.weight[i] = 1;
        s.rep[i] = i;
        s.head[i] = -1;
        s.bucket[i] = -1;
        s.hash[i] = 0.0;
        s.mark[i] = -1;
    }
    const int64_t by_length = 50 * adj_len / n;
    const double by_size = 10.0 * std::sqrt(static_cast<double>(n));
    int64_t threshold = static_cast<int64_t>(std::floor(std::fmin(static_cast<double>(by_length), by_size)));
    if (threshold < MD_DENSE_MIN) threshold = MD_DENSE_MIN;
    bool any_taken = false;
    for (int32_t i = 0; i < n; i++) {
        if (s.len[i] <= threshold) continue;
        s.order[i] = n - s.order[i];
        s.len[i] = -1;
        any_taken = true;
    }
    if (any_taken) {
        int32_t *store = s.store.data();
        for (int32_t i = 0; i < n; i++) {
            if (s.len[i] < 0) {
                s.len[i] = 0;
                continue;
            }
            int32_t kept = 0;
            int32_t *list = store + s.start[i];
            for (int32_t k = 0; k < s.len[i]; k++)
                if (s.order[list[k]] < 0) list[kept++] = list[k];
            s.len[i] = kept;
        }
    }
    for (int32_t i = 0; i < n; i++) {
        if (s.order[i] != -1 || s.len[i] != 0) continue;
        s.order[i] = s.positions++;
        s.weight[i] = 0;
        s.len[i] = -1;
        s.ops += 1.0;
    }
}

// The smallest stage among the nodes that still wait for a position; 0
// when none does.
int32_t next_stage(const MinDegree &s) {
    int32_t best = 0;
    for (int32_t i = 0; i < s.n; i++) {
        if (s.weight[i] <= 0 || is_ordered(s, i)) continue;
        const int32_t st = stage_of(s, i);
        if (best == 0 || st < best) best = st;
    }
    return best;
}

// What one pivot ends with.
enum { PIVOT_DONE = 0, PIVOT_OVER_LIMIT = 1, PIVOT_BAD_GRAPH = 2 };

// Eliminates pivot p (out of its bucket) of stage `stage`; *J is lowered to
// the smallest degree pushed back.
int eliminate(MinDegree &s, int32_t p, int32_t stage, double op_limit, int32_t *J,
              WorkCounter *counter) {
    const int32_t n = s.n;
    int32_t *store = s.store.data();
    int32_t *elist = s.elist.data();
    int32_t *mark = s.mark;
    s.order[p] = s.positions;
    mark[p] = p;

    // The new element: the variables of p's elements, then p's own
    // variables.
    int32_t count = 0;
    int64_t L = 0;
    const int32_t p_len = s.len[p];
    const int32_t p_elen = s.elen[p] > 0 ? s.elen[p] : 0;
    for (int32_t k = 0; k < p_len; k++) {
        const int32_t x = store[s.start[p] + k];
        if (k < p_elen) {
            if (s.len[x] > 0) {
                const int32_t *xl = store + s.start[x];
                for (int32_t t = 0; t < s.len[x]; t++) {
                    const int32_t v = xl[t];
                    if (mark[v] == p || s.weight[v] <= 0 || s.order[v] >= 0) continue;
                    mark[v] = p;
                    elist[count++] = v;
                    L += s.weight[v];
                }
            }
            s.elen[x] = -1;
            s.len[x] = -1;
        } else {
            if (mark[x] == p || s.weight[x] <= 0 || s.order[x] >= 0) continue;
            mark[x] = p;
            elist[count++] = x;
            L += s.weight[x];
        }
    }

    double charged = 0.0;
    if (count > 0) {
        // External weights of the elements met: weight minus the weight of
        // their variables in the new element; 0 means the element lies
        // inside the new one and is absorbed.
        for (int32_t t = 0; t < count; t++) {
            const int32_t i = elist[t];
            const int32_t *il = store + s.start[i];
            for (int32_t k = 0; k < s.elen[i]; k++) {
                const int32_t e = il[k];
                if (s.len[e] <= 0) continue;
                if (mark[e] != p) {
                    mark[e] = p;
                    s.degree[e] = s.weight[e];
                }
                s.degree[e] -= s.weight[i];
                if (s.degree[e] == 0) s.len[e] = 0;
            }
        }
        for (int32_t t = 0; t < count; t++)
            if (s.order[elist[t]] == -stage) bucket_unlink(s, elist[t]);
        // Each variable's list: its elements still alive, p, its variables
        // outside the new element.
        int32_t *rebuilt = s.rebuilt.data();
        for (int32_t t = 0; t < count; t++) {
            const int32_t i = elist[t];
            const int32_t old_len = s.len[i];
            const int32_t old_elen = s.elen[i];
            const int32_t *il = store + s.start[i];
            int32_t m = 0;
            int64_t sum = 0;
            double h = 0.0;
            for (int32_t k = 0; k < old_elen; k++) {
                const int32_t e = il[k];
                if (s.len[e] <= 0 || e == p) continue;
                rebuilt[m++] = e;
                sum += s.degree[e];
                h += e;
            }
            rebuilt[m++] = p;
            const int32_t new_elen = m;
            for (int32_t k = old_elen; k < old_len; k++) {
                const int32_t v = il[k];
                if (mark[v] == p || s.weight[v] <= 0 || is_ordered(s, v)) continue;
                if (m > n) return PIVOT_BAD_GRAPH;
                rebuilt[m++] = v;
                sum += s.weight[v];
                h += v;
            }
            if (!store_list(s, i, rebuilt, m, old_len)) return PIVOT_BAD_GRAPH;
            store = s.store.data();
            s.elen[i] = new_elen;
            s.hash[i] = static_cast<double>(n) * s.order[i] + h;
            const int64_t bound = static_cast<int64_t>(s.degree[i]) + L - s.weight[i];
            s.degree[i] = static_cast<int32_t>(sum < bound ? sum : bound);
            charged += 7.0 * old_elen + 5.0 * m;
            if (sum + s.weight[i] > MD_DENSE_FACTOR * static_cast<int64_t>(n - s.positions)) {
                s.order[i] = n - s.order[i];
                s.len[i] = -1;
            }
        }
        // Mass elimination: variables of this stage adjacent to nothing but
        // the new element go with p.
        int32_t kept = 0;
        for (int32_t t = 0; t < count; t++) {
            const int32_t i = elist[t];
            if (is_taken_out(s, i)) continue;
            if (s.order[i] == -stage && s.len[i] == 1) {
                s.weight[p] += s.weight[i];
                L -= s.weight[i];
                s.weight[i] = 0;
                s.rep[i] = p;
                s.len[i] = -1;
                continue;
            }
            elist[kept++] = i;
        }
        count = kept;
        charged += 20.0 * count;
    }

    // The factor's columns of p and what was eliminated with it.
    const double N = s.weight[p];
    const double Ld = static_cast<double>(L);
    const double O = N + Ld;
    s.nonzeros += static_cast<int64_t>(s.weight[p]) * L +
                  static_cast<int64_t>(s.weight[p]) * (s.weight[p] - 1) / 2;
    s.ops += N * (O * O + (N - 1.0) * ((2.0 * N - 1.0) / 6.0 - O));
    work_counter_charge(counter, charged);
    if (s.ops > op_limit) return PIVOT_OVER_LIMIT;
    const int32_t N_int = s.weight[p];
    s.weight[p] = static_cast<int32_t>(L);

    for (int32_t t = 0; t < count; t++) {
        const int32_t i = elist[t];
        int64_t d = static_cast<int64_t>(s.degree[i]) + L - s.weight[i];
        if (d > n - 1) d = n - 1;
        if (d < 0) d = 0;
        s.degree[i] = static_cast<int32_t>(d);
    }

    // p becomes an element whose list is the new element's variables.
    s.elen[p] = 0;
    if (!store_list(s, p, elist, count, p_len)) return PIVOT_BAD_GRAPH;
    store = s.store.data();

    // Supervariables: equal hashes first, then equal lists.  Within a run
    // of equal hash the lower index comes first and becomes the
    // representative.
    double *keys = s.keys.data();
    for (int32_t t = 0; t < count; t++) keys[t] = s.hash[elist[t]];
    sort_dbl_asc_int(count, keys, elist);
    for (int32_t a = 0; a < count;) {
        int32_t b = a + 1;
        while (b < count && keys[b] == keys[a]) b++;
        if (b - a > 1) {
            sort_int_asc(b - a, elist + a);
            for (int32_t x = a; x < b; x++) {
                const int32_t i = elist[x];
                if (s.weight[i] <= 0) continue;
                for (int32_t y = x + 1; y < b; y++) {
                    const int32_t j = elist[y];
                    if (s.weight[j] <= 0 || s.order[j] != s.order[i] || s.len[j] != s.len[i] ||
                        s.elen[j] != s.elen[i])
                        continue;
                    if (std::memcmp(store + s.start[i], store + s.start[j], sizeof(int32_t) * s.len[i]) != 0)
                        continue;
                    s.weight[i] += s.weight[j];
                    s.degree[i] = s.degree[i] > s.weight[j] ? s.degree[i] - s.weight[j] : 0;
                    s.weight[j] = 0;
                    s.rep[j] = i;
                    s.len[j] = -1;
                }
            }
        }
        a = b;
    }
    int32_t kept = 0;
    for (int32_t t = 0; t < count; t++)
        if (s.weight[elist[t]] > 0) elist[kept++] = elist[t];
    for (int32_t t = kept; t < count; t++) elist[t] = 0;
    count = kept;

    s.positions += N_int;
    for (int32_t t = 0; t < count; t++) {
        const int32_t i = elist[t];
        if (s.order[i] != -stage) continue;
        bucket_push(s, i);
        if (s.degree[i] < *J) *J = s.degree[i];
    }
    return PIVOT_DONE;
}

// Visits the stage's variables into their buckets: from the highest index
// down, or in an order drawn from the random state.
void fill_buckets(MinDegree &s, int32_t stage, uint64_t *random_state, int32_t *J) {
    const int32_t n = s.n;
    *J = n;
    const auto visit = [&](int32_t i) {
        if (s.order[i] != -stage || s.weight[i] <= 0 || s.len[i] < 0) return;
        bucket_push(s, i);
        if (s.degree[i] < *J) *J = s.degree[i];
    };
    if (random_state == nullptr) {
        for (int32_t i = n - 1; i >= 0; i--) visit(i);
        return;
    }
    int32_t *perm = s.mark;
    for (int32_t j = 0; j < n; j++) perm[j] = j;
    for (int32_t j = 0; j < n; j++) {
        const int32_t k = random_int(random_state) % n;
        const int32_t t = perm[j];
        perm[j] = perm[k];
        perm[k] = t;
    }
    for (int32_t j = 0; j < n; j++) visit(perm[j]);
    for (int32_t j = 0; j < n; j++) perm[j] = -1;
}

}  // namespace

int ordering_min_degree(Env *env, const Model *model, int32_t n, const int64_t *adj_start,
                        const int32_t *adj, int32_t *scratch, int32_t *order, int64_t *nonzeros,
                        double *ops, int32_t *status, uint64_t *random_state,
                        int32_t thread, double op_limit, Timer *progress_timer,
                        double *progress_time, WorkCounter *counter) {
    if (nonzeros == nullptr || ops == nullptr) return ERR_NULL_ARGUMENT;
    *nonzeros = 0;
    *ops = 0.0;
    if (n < 0) return ERR_INVALID_ARGUMENT;
    if (n == 0) return 0;
    if (adj_start == nullptr || scratch == nullptr || order == nullptr) return ERR_NULL_ARGUMENT;
    const int64_t adj_len = adj_start[n] - adj_start[0];
    if (adj_len > 0 && adj == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(check_graph(n, adj_start, adj, order, scratch));

    Env *limit_env = model != nullptr && model->env != nullptr ? model->env : env;
    // The driver's calling thread reports progress before every pivot.
    const bool report = model != nullptr && model->env != nullptr && thread == 0;
    uint64_t *shuffle = model != nullptr && model->env != nullptr && model->env->pv.Seed != 0 ? random_state : nullptr;

    MinDegree s{};
    s.env = env;
    s.n = n;
    s.order = order;
    s.mark = scratch;
    KSM_TRY(alloc_state(s, adj_len));
    set_up(s, adj_start, adj, adj_len);
    if (s.ops > op_limit) {
        *ops = -1.0;
        return 0;
    }

    while (s.positions < n) {
        const int32_t stage = next_stage(s);
        // Every node waiting for a position has a stage; none left with
        // positions missing means the lists were not a symmetric graph.
        if (stage == 0) return ERR_INVALID_ARGUMENT;
        int32_t J = n;
        fill_buckets(s, stage, shuffle, &J);
        for (;;) {
            if (report) ordering_progress(limit_env, progress_timer, progress_time, counter);
            if (status != nullptr) {
                const int limit = check_limits(limit_env, counter);
                if (limit != 0) {
                    *status = limit;
                    *nonzeros = s.nonzeros;
                    *ops = s.ops;
                    return 0;
                }
            }
            while (J < n && s.head[J] < 0) J++;
            if (J >= n) break;
            const int32_t p = s.head[J];
            bucket_unlink(s, p);
            const int end = eliminate(s, p, stage, op_limit, &J, counter);
            if (end == PIVOT_OVER_LIMIT) {
                *nonzeros = s.nonzeros;
                *ops = -1.0;
                return 0;
            }
            if (end == PIVOT_BAD_GRAPH) return ERR_INVALID_ARGUMENT;
        }
        // The nodes of this stage taken out as dense, as full columns.
        for (int32_t i = 0; i < n; i++) {
            if (s.order[i] != n + stage) continue;
            s.order[i] = s.positions;
            s.positions += s.weight[i];
            s.weight[i] = 0;
            s.len[i] = -1;
            s.nonzeros += n - 1;
        }
    }
    if (s.positions != n) return ERR_INVALID_ARGUMENT;

    // Merged and mass-eliminated nodes take consecutive positions before
    // their representative, in increasing node order.
    for (int32_t i = 0; i < n; i++) {
        if (order[i] >= 0) continue;
        int32_t r = i;
        for (int32_t steps = 0; s.rep[r] != r; steps++) {
            if (steps >= n) return ERR_INVALID_ARGUMENT;
            r = s.rep[r];
        }
        if (order[r] < 0 || order[r] >= n) return ERR_INVALID_ARGUMENT;
        order[i] = order[r]++;
    }
    for (int32_t k = 0; k < n; k++) scratch[k] = -1;
    for (int32_t i = 0; i < n; i++) {
        const int32_t pos = order[i];
        if (pos < 0 || pos >= n || scratch[pos] >= 0) return ERR_INVALID_ARGUMENT;
        scratch[pos] = i;
    }
    *nonzeros = s.nonzeros;
    *ops = s.ops;
    return 0;
}
