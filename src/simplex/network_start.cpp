// The start and the pricing of the network simplex (network_simplex.h):
// network_crash seeds the candidate list from the cheapest arc into each
// demand node, or for a single supply and demand pair ships the demand
// along a shortest path (with shortcuts of small arcs); network_price is
// the candidate-list rule with a block scan.
#include "simplex/network_simplex.h"

#include <cmath>

#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr double NET_UNREACHED = 1e100;

// A binary min-heap of nodes keyed by distance, with a position map, for
// the shortest-path search of the start.
struct DistanceHeap {
    int32_t size;
    int32_t *ids;        // heap order
    int32_t *positions;  // per node: slot in ids, -1 absent
    const double *dist;  // keys, looked up through the ids
};

bool heap_less(const DistanceHeap *h, int32_t a, int32_t b) {
    const double da = h->dist[a], db = h->dist[b];
    return da < db || (da == db && a < b);
}

void heap_place(DistanceHeap *h, int32_t slot, int32_t id) {
    h->ids[slot] = id;
    h->positions[id] = slot;
}

void heap_sift_up(DistanceHeap *h, int32_t slot) {
    const int32_t id = h->ids[slot];
    while (slot > 0) {
        const int32_t up = (slot - 1) / 2;
        if (!heap_less(h, id, h->ids[up])) break;
        heap_place(h, slot, h->ids[up]);
        slot = up;
    }
    heap_place(h, slot, id);
}

void heap_sift_down(DistanceHeap *h, int32_t slot) {
    const int32_t id = h->ids[slot];
    for (;;) {
        int32_t c = 2 * slot + 1;
        if (c >= h->size) break;
        if (c + 1 < h->size && heap_less(h, h->ids[c + 1], h->ids[c])) c++;
        if (!heap_less(h, h->ids[c], id)) break;
        heap_place(h, slot, h->ids[c]);
        slot = c;
    }
    heap_place(h, slot, id);
}

// Inserts the node or, when present, restores the order after its
// distance dropped.
void heap_push_or_decrease(DistanceHeap *h, int32_t id) {
    if (h->positions[id] < 0) {
        heap_place(h, h->size, id);
        h->size++;
    }
    heap_sift_up(h, h->positions[id]);
}

int32_t heap_pop_min(DistanceHeap *h) {
    if (h->size == 0) return -1;
    const int32_t top = h->ids[0];
    h->positions[top] = -1;
    h->size--;
    if (h->size > 0) {
        heap_place(h, 0, h->ids[h->size]);
        heap_sift_down(h, 0);
    }
    return top;
}

// Working arrays of the single-pair start.
struct PairScratch {
    int32_t *label;      // m: arc that reached the node, -1 none
    int32_t *settled;    // m: 1 once settled
    double *dist;        // m
    int32_t *heap_ids;   // m
    int32_t *heap_pos;   // m
    int32_t *path;       // m: path nodes, d at position 0
    int32_t *path_pos;   // m: position on the path, -1 off it
    int32_t *cand;       // shortcut candidates (arcs)
    int32_t *cand_q;     // their head positions
    double *cand_key;
};

void scratch_free(Env *env, PairScratch *s) {
    env_free(env, s->label);
    env_free(env, s->settled);
    env_free(env, s->dist);
    env_free(env, s->heap_ids);
    env_free(env, s->heap_pos);
    env_free(env, s->path);
    env_free(env, s->path_pos);
    env_free(env, s->cand);
    env_free(env, s->cand_q);
    env_free(env, s->cand_key);
}

// The general start: the cheapest arc into each demand node, in node
// order, as the first candidates; the tree stays the artificial one.
void seed_demand_candidates(NetworkWork *nw, const int32_t *demand, int32_t count) {
    int32_t listed = 0;
    double scanned = 0.0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t i = demand[k];
        int32_t best = -1;
        for (int32_t p = nw->node_head_first[i]; p < nw->node_first[i + 1]; p++) {
            const int32_t a = nw->node_arcs[p];
            if (best < 0 || nw->arc_cost[a] < nw->arc_cost[best]) best = a;
        }
        scanned += double(nw->node_first[i + 1] - nw->node_head_first[i]);
        if (best >= 0) nw->cand_list[listed++] = best;
    }
    nw->cand_next = 0;
    nw->cand_end = listed;
    work_counter_charge(nw->work, 2.0 * scanned);
}

// Ships the demand D from s to d along the path found: the path nodes hang
// below d one after the other, the artificial arcs of s and d carry
// nothing.  Then arcs of small capacity that shortcut part of the path
// more cheaply are put at their upper bounds.
void install_path(NetworkWork *nw, PairScratch *sc, int32_t s, int32_t d, double demand) {
    const int32_t n = nw->num_arcs, root = nw->num_nodes;
    WorkCounter *wc = nw->work;
    // The path from d (position 0) to s.
    int32_t len = 0;
    sc->path[len++] = s;
    for (int32_t v = s; v != d;) {
        v = nw->arc_head[sc->label[v]];
        sc->path[len++] = v;
    }
    for (int32_t a = 0, b = len - 1; a < b; a++, b--) {
        const int32_t t = sc->path[a];
        sc->path[a] = sc->path[b];
        sc->path[b] = t;
    }
    const int32_t arcs = len - 1;
    // d keeps its artificial arc from the root, now without flow; its
    // potential stays the artificial cost, so that the arc keeps its price.
    nw->flow[n + d] = 0.0;
    nw->flow[n + s] = 0.0;
    nw->artificial_demand_arcs = 0;
    nw->primal_infeas = 0.0;
    nw->phase_mark = 1;
    double objective = nw->obj_offset;
    double abs_cost = 0.0;
    for (int32_t k = 1; k < len; k++) {
        const int32_t v = sc->path[k], up = sc->path[k - 1];
        const int32_t a = sc->label[v];
        // Out of the root's children; the artificial arc leaves the tree.
        // A node between s and d has no demand, so the arc of capacity 0
        // sits at its lower bound with no flow.
        const int32_t old_prev = nw->prev_sibling[v], old_next = nw->next_sibling[v];
        if (old_prev >= 0)
            nw->next_sibling[old_prev] = old_next;
        else
            nw->first_child[root] = old_next;
        if (old_next >= 0) nw->prev_sibling[old_next] = old_prev;
        nw->arc_state[n + v] = 1;
        nw->flow[n + v] = 0.0;
        nw->parent[v] = up;
        nw->first_child[up] = v;
        nw->prev_sibling[v] = -1;
        nw->next_sibling[v] = -1;
        nw->pred_arc[v] = a;
        nw->pred_dir[v] = 1;
        nw->arc_state[a] = 0;
        nw->flow[a] = demand;
        nw->subtree_size[v] = len - k;
        nw->potential[v] = nw->potential[up] - nw->arc_cost[a];
        abs_cost += std::fabs(nw->arc_cost[a]);
        sc->path_pos[v] = k;
    }
    sc->path_pos[d] = 0;
    nw->subtree_size[d] = len;
    work_counter_charge(wc, double(root) + 10.0 * arcs);

    // Shortcuts.
    const double threshold = 0.2 * abs_cost;
    int32_t count = 0;
    double scanned = 0.0;
    for (int32_t p = 1; p < len; p++) {
        const int32_t v = sc->path[p];
        for (int32_t e = nw->node_first[v]; e < nw->node_head_first[v]; e++) {
            const int32_t a = nw->node_arcs[e];
            scanned += 1.0;
            const int32_t q = sc->path_pos[nw->arc_head[a]];
            if (q < 0 || q >= p || nw->arc_state[a] != 1 || nw->arc_cap[a] > 0.2 * demand) continue;
            const int32_t k = p - q;
            const double r = nw->potential[v] + nw->arc_cost[a] - nw->potential[nw->arc_head[a]];
            if (threshold * k / (1.0 + arcs) + r < 0.0) {
                sc->cand[count] = count;
                sc->cand_q[count] = a;
                sc->cand_key[count] = r / k;
                count++;
            }
        }
    }
    work_counter_charge(wc, 4.0 * scanned + 10.0 * count);
    sort_dbl_asc_int(count, sc->cand_key, sc->cand);
    int32_t applied = 0;
    for (int32_t c = 0; c < count; c++) {
        const int32_t a = sc->cand_q[sc->cand[c]];
        const double cap = nw->arc_cap[a];
        const int32_t p = sc->path_pos[nw->arc_tail[a]], q = sc->path_pos[nw->arc_head[a]];
        // Path arc of position k runs from path[k] to path[k - 1].
        bool room = true;
        for (int32_t k = q + 1; k <= p && room; k++) room = nw->flow[sc->label[sc->path[k]]] >= cap;
        work_counter_charge(wc, 3.0 + 0.5 * (p - q));
        if (!room) continue;
        for (int32_t k = q + 1; k <= p; k++) nw->flow[sc->label[sc->path[k]]] -= cap;
        work_counter_charge(wc, 0.5 * (p - q));
        nw->arc_state[a] = -1;
        nw->flow[a] = cap;
        objective += cap * nw->arc_cost[a];
        applied++;
    }
    for (int32_t k = 1; k < len; k++) {
        const int32_t a = sc->label[sc->path[k]];
        objective += nw->flow[a] * nw->arc_cost[a];
    }
    work_counter_charge(wc, 2.0 * arcs);
    nw->objective = objective;
    nw->iterations += double(arcs + applied);
    nw->bound_flips += applied;
    nw->cand_next = 0;
    nw->cand_end = 0;
}

// The single pair: a shortest-path search backwards from d over arcs that
// can carry the whole demand.  Returns 1 when the path start was built.
int single_pair_start(NetworkWork *nw, int32_t s, int32_t d, double demand) {
    Env *env = nw->env;
    const int32_t m = nw->num_nodes, n = nw->num_arcs;
    PairScratch sc{};
    DistanceHeap heap{};
    int32_t settled_count = 0;
    bool ok = (sc.label = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * m))) &&
              (sc.settled = static_cast<int32_t *>(env_calloc(env, m, sizeof(int32_t)))) &&
              (sc.dist = static_cast<double *>(env_malloc(env, sizeof(double) * m))) &&
              (sc.heap_ids = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * m))) &&
              (sc.heap_pos = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * m))) &&
              (sc.path = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * m))) &&
              (sc.path_pos = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * m))) &&
              (sc.cand = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * (n > 0 ? n : 1)))) &&
              (sc.cand_q = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * (n > 0 ? n : 1)))) &&
              (sc.cand_key = static_cast<double *>(env_malloc(env, sizeof(double) * (n > 0 ? n : 1))));
    if (!ok) {
        scratch_free(env, &sc);
        return ERR_OUT_OF_MEMORY;
    }
    for (int32_t i = 0; i < m; i++) {
        sc.label[i] = -1;
        sc.dist[i] = NET_UNREACHED;
        sc.heap_pos[i] = -1;
        sc.path_pos[i] = -1;
    }
    work_counter_charge(nw->work, 2.0 * m);
    heap.ids = sc.heap_ids;
    heap.positions = sc.heap_pos;
    heap.dist = sc.dist;
    sc.dist[d] = 0.0;
    heap_push_or_decrease(&heap, d);
    int32_t listed = 0;
    bool reached = false;
    for (;;) {
        const int32_t h = heap_pop_min(&heap);
        if (h < 0) break;
        sc.settled[h] = 1;
        settled_count++;
        if (sc.label[h] >= 0) nw->cand_list[listed++] = sc.label[h];
        if (h == s) {
            reached = true;
            break;
        }
        for (int32_t p = nw->node_head_first[h]; p < nw->node_first[h + 1]; p++) {
            const int32_t a = nw->node_arcs[p];
            const int32_t t = nw->arc_tail[a];
            if (sc.settled[t] || nw->arc_cap[a] < demand) continue;
            const double nd = sc.dist[h] + nw->arc_cost[a];
            if (nd < sc.dist[t]) {
                sc.dist[t] = nd;
                sc.label[t] = a;
                heap_push_or_decrease(&heap, t);
            }
        }
    }
    work_counter_charge(nw->work, 10.0 * settled_count);
    if (reached) {
        install_path(nw, &sc, s, d, demand);
    } else {
        nw->cand_next = 0;
        nw->cand_end = listed;
    }
    scratch_free(env, &sc);
    return 0;
}

}  // namespace

int network_crash(NetworkWork *nw) {
    Env *env = nw->env;
    const int32_t m = nw->num_nodes;
    auto *demand = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * (m > 0 ? m : 1)));
    if (demand == nullptr) return ERR_OUT_OF_MEMORY;
    int32_t demands = 0, supplies = 0, supply_node = -1;
    double total = 0.0;
    for (int32_t i = 0; i < m; i++) {
        const double t = std::trunc(nw->node_balance[i]);
        if (t >= 1.0) {
            demand[demands++] = i;
            total += t;
        } else if (t <= -1.0) {
            supplies++;
            supply_node = i;
        }
    }
    work_counter_charge(nw->work, double(m));
    // The path start ships the truncated demand; it is taken only when that
    // meets every balance exactly (the pair's balances are whole and
    // opposite, every other node's is 0).  Otherwise its tree would not
    // meet the balances, and the general start is used.
    bool pair = demands == 1 && supplies == 1;
    if (pair) {
        const int32_t d = demand[0];
        pair = nw->node_balance[d] == total && nw->node_balance[supply_node] == -total;
        for (int32_t i = 0; i < m && pair; i++)
            if (i != d && i != supply_node && nw->node_balance[i] != 0.0) pair = false;
    }
    int rc = 0;
    if (pair) {
        nw->single_pair = 1;
        rc = single_pair_start(nw, supply_node, demand[0], total);
    } else {
        seed_demand_candidates(nw, demand, demands);
    }
    env_free(env, demand);
    return rc;
}

int network_price(NetworkWork *nw) {
    const double tol = nw->opt_tol;
    const int32_t begin = nw->cand_next, end = nw->cand_end;
    const double *pot = nw->potential;
    int32_t pos = begin;
    double v = 0.0;
    for (; pos < end; pos++) {
        const int32_t a = nw->cand_list[pos];
        v = (pot[nw->arc_tail[a]] + nw->arc_cost[a] - pot[nw->arc_head[a]]) * nw->arc_state[a];
        if (v < -tol) break;
    }
    if (pos == end) {
        work_counter_charge(nw->work, 6.0 * (end - begin));
        return 0;
    }
    // The found arc moves to the front; the arcs skipped before it drop out.
    nw->cand_list[begin] = nw->cand_list[pos];
    nw->cand_rc[begin] = v;
    nw->entering = nw->cand_list[begin];
    double best = v;
    int32_t recorded = begin + 1;
    const int64_t limit = int64_t(pos) + 1 + nw->block;
    const int32_t scan_end = limit < end ? int32_t(limit) : end;
    for (int32_t k = pos + 1; k < scan_end; k++) {
        const int32_t a = nw->cand_list[k];
        const double w =
            (pot[nw->arc_tail[a]] + nw->arc_cost[a] - pot[nw->arc_head[a]]) * nw->arc_state[a];
        if (w < best) {
            best = w;
            nw->cand_list[recorded] = a;
            nw->cand_rc[recorded] = w;
            recorded++;
            nw->entering = a;
        }
    }
    const int32_t scanned = scan_end - begin;
    nw->dual_infeas_est =
        nw->dual_infeas_est * double(end - scanned) * nw->inv_arcs - best * nw->dual_est_step;
    work_counter_charge(nw->work, 6.0 * scanned);
    if (scan_end < end) {
        // The good recorded arcs go just before the end of the scan, the
        // last recorded (the entering arc) lowest, and are examined first
        // by the next call.
        int32_t kept = 0;
        for (int32_t k = begin; k < recorded; k++) {
            if (nw->cand_rc[k] < 0.85 * best) {
                nw->cand_list[begin + kept] = nw->cand_list[k];
                nw->cand_rc[begin + kept] = nw->cand_rc[k];
                kept++;
            }
        }
        const int32_t low = scan_end - kept;
        // Reverse in place, then move the block up to end at scan_end.
        for (int32_t a = begin, b = begin + kept - 1; a < b; a++, b--) {
            const int32_t ta = nw->cand_list[a];
            const double tr = nw->cand_rc[a];
            nw->cand_list[a] = nw->cand_list[b];
            nw->cand_rc[a] = nw->cand_rc[b];
            nw->cand_list[b] = ta;
            nw->cand_rc[b] = tr;
        }
        for (int32_t j = kept - 1; j >= 0; j--) {
            nw->cand_list[low + j] = nw->cand_list[begin + j];
            nw->cand_rc[low + j] = nw->cand_rc[begin + j];
        }
        nw->cand_next = low;
    } else {
        nw->cand_next = end;
    }
    nw->entering_rc = best;
    return 1;
}
