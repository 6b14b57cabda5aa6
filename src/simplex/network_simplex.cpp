// The network simplex (network_simplex.h): the graph and the artificial
// start tree, the pivot loop on the spanning tree (cycle, ratio test with
// the strongly-feasible leaving rule, flow, tree and potential updates),
// the log lines and the statuses handed back to the LP simplex.
#include "simplex/network_simplex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/basis_products.h"
#include "simplex/network_model_test.h"
#include "simplex/run_outcome.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// Solves a minimum-cost flow by moving from one spanning tree to the next. Columns are arcs 0 to n
// - 1, rows are nodes 0 to m - 1, node m is an added root, and artificial arc n + i joins node i
// to it. The shared NetworkWork holds the tree, flows and potentials; an arc's state is 0 in the
// tree, 1 at zero flow and -1 at capacity. The graph must be built before the artificial start,
// which precedes pricing. In the pivot loop the cycle search fixes step and leaving node, then
// flows change, then the tree. A status of 1 means still undecided.
constexpr double NET_INFINITE_CAP = 1e100;  // capacity of an arc without upper bound
// Serves twice: an upper bound of this size or more counts as no bound, and it caps the artificial
// arcs that carry flow at the start.
constexpr double NET_ARTIFICIAL_CAP = 1e30;
// Equals NET_INFINITE_CAP, so a cycle of unlimited arcs reaches it. Flow already on such an arc
// does not matter: 1e100 - 5 rounds back to 1e100.
constexpr double NET_UNBOUNDED_STEP = 1e100;
constexpr double NET_LOG_WORK = 1e7;
constexpr int NET_LOG_PIVOTS = 100;

// A count of zero still requests one element, so that a null result can be read as a refusal.
template <typename T>
bool alloc_array(Env *env, T **out, int64_t count) {
    *out = static_cast<T *>(env_calloc(env, size_t(count > 0 ? count : 1), sizeof(T)));
    return *out != nullptr;
}

int alloc_work(Env *env, int32_t n, int32_t m, NetworkWork **out) {
    *out = nullptr;
    auto *nw = static_cast<NetworkWork *>(env_calloc(env, 1, sizeof(NetworkWork)));
    if (nw == nullptr) return ERR_OUT_OF_MEMORY;
    nw->env = env;
    // Sizes are taken in 64 bits. With n = 3 and m = 2 there are 5 arcs and 3 nodes, the extra
    // node being the root.
    const int64_t arcs = int64_t(n) + m, nodes = int64_t(m) + 1;
    // The chain stops at the first refused array, and network_work_free then releases what was
    // obtained. node_first needs one entry beyond the nodes for its end mark, and node_arcs needs
    // 2n because an arc is listed at its tail and at its head.
    bool ok = alloc_array(env, &nw->arc_tail, arcs) && alloc_array(env, &nw->arc_head, arcs) &&
              alloc_array(env, &nw->arc_cap, arcs) && alloc_array(env, &nw->arc_cost, arcs) &&
              alloc_array(env, &nw->node_balance, nodes) && alloc_array(env, &nw->parent, nodes) &&
              alloc_array(env, &nw->first_child, nodes) &&
              alloc_array(env, &nw->prev_sibling, nodes) &&
              alloc_array(env, &nw->next_sibling, nodes) &&
              alloc_array(env, &nw->subtree_size, nodes) &&
              alloc_array(env, &nw->pred_arc, nodes) && alloc_array(env, &nw->pred_dir, nodes) &&
              alloc_array(env, &nw->arc_state, arcs) && alloc_array(env, &nw->cycle_arcs, nodes) &&
              alloc_array(env, &nw->cycle_dirs, nodes) && alloc_array(env, &nw->flow, arcs) &&
              alloc_array(env, &nw->potential, nodes) &&
              alloc_array(env, &nw->node_first, nodes + 1) &&
              alloc_array(env, &nw->node_head_first, nodes) &&
              alloc_array(env, &nw->node_arcs, 2 * int64_t(n)) &&
              alloc_array(env, &nw->cand_list, arcs) && alloc_array(env, &nw->cand_rc, arcs) &&
              alloc_array(env, &nw->bfs_queue, nodes);
    if (ok) {
        // The logging and limit functions of the LP simplex take a SimplexWork, so a bare one is
        // kept for those calls.
        nw->log_work = static_cast<SimplexWork *>(env_calloc(env, 1, sizeof(SimplexWork)));
        ok = nw->log_work != nullptr;
    }
    if (!ok) {
        network_work_free(env, &nw);
        return ERR_OUT_OF_MEMORY;
    }
    *out = nw;
    return 0;
}

// Arcs from the columns, nonzero lower bounds shifted into the balances.
void build_graph(NetworkWork *nw, const ModelData *d, bool shift) {
    const int32_t n = nw->num_arcs, m = nw->num_nodes;
    WorkCounter *wc = nw->work;
    int32_t *tails = nw->node_first, *heads = nw->node_head_first;
    for (int32_t j = 0; j < n; j++) {
        const int64_t p = d->matrix.col_beg[j];
        const int32_t r0 = d->matrix.row_ind[p], r1 = d->matrix.row_ind[p + 1];
        // The row with +1 receives the flow. A column with +1 in row 4 and -1 in row 7 is the arc
        // from 7 to 4, and a positive right-hand side is therefore a demand.
        const bool first_is_head = d->matrix.coef[p] > 0.0;
        nw->arc_head[j] = first_is_head ? r0 : r1;
        nw->arc_tail[j] = first_is_head ? r1 : r0;
    }
    work_counter_charge(wc, 8.0 * n);
    // Counts per node (tails into node_first[i + 1], heads into a second
    // pass), then prefix sums.
    for (int32_t i = 0; i <= m; i++) tails[i] = 0;
    for (int32_t i = 0; i < m; i++) heads[i] = 0;
    // Tail counts are stored one place up, which lets the next loop turn them into starts in
    // place.
    for (int32_t j = 0; j < n; j++) {
        tails[nw->arc_tail[j] + 1]++;
        heads[nw->arc_head[j]]++;
    }
    // node_first[i]: start of node i; node_head_first[i]: start of its heads.
    int32_t pos = 0;
    // A node's slice lists its outgoing arcs, then its incoming ones. If node 0 has 2 out and 1
    // in, its slice starts at 0, its heads at 2, and node 1 starts at 3. tails[i] may be
    // overwritten because its count was read one turn earlier.
    for (int32_t i = 0; i < m; i++) {
        const int32_t t = tails[i + 1], h = heads[i];
        tails[i] = pos;
        heads[i] = pos + t;
        pos += t + h;
    }
    // The root gets an empty slice, since artificial arcs are not listed here.
    tails[m] = pos;
    tails[m + 1] = pos;
    heads[m] = pos;
    work_counter_charge(wc, 4.0 * m);
    // Fill: cursors in bfs_queue (tails) and cycle_arcs (heads) would need
    // m + 1 entries each; both fit.
    int32_t *tail_cursor = nw->bfs_queue, *head_cursor = nw->cycle_arcs;
    // The borrowed arrays need no cleaning afterwards: find_cycle and update_tree write their
    // entries before reading them.
    for (int32_t i = 0; i < m; i++) {
        tail_cursor[i] = tails[i];
        head_cursor[i] = heads[i];
    }
    for (int32_t j = 0; j < n; j++) {
        nw->node_arcs[tail_cursor[nw->arc_tail[j]]++] = j;
        nw->node_arcs[head_cursor[nw->arc_head[j]]++] = j;
    }
    work_counter_charge(wc, 6.0 * n);

    for (int32_t i = 0; i < m; i++) nw->node_balance[i] = d->lin.rhs[i];
    nw->node_balance[m] = 0.0;
    nw->obj_offset = 0.0;
    int32_t shifted = 0;
    for (int32_t j = 0; j < n; j++) {
        const double l = d->lin.lb[j], u = d->lin.ub[j];
        nw->arc_cost[j] = d->lin.obj[j];
        // Infinity is tested on the unshifted bound, so subtracting a lower bound cannot turn an
        // unlimited arc into a limited one.
        if (u >= NET_ARTIFICIAL_CAP) {
            nw->arc_cap[j] = NET_INFINITE_CAP;
        } else {
            nw->arc_cap[j] = shift ? u - l : u;
        }
        // The flow becomes the amount above the lower bound. An arc from 7 to 4 with l = 2 and
        // cost 3 adds 6 to the offset, lowers the balance of 4 by 2 and raises that of 7 by 2.
        if (shift && l != 0.0) {
            nw->obj_offset += d->lin.obj[j] * l;
            nw->node_balance[nw->arc_head[j]] -= l;
            nw->node_balance[nw->arc_tail[j]] += l;
            shifted++;
        }
    }
    // Tells network_simplex to add the lower bounds back to the returned values.
    nw->lower_shifted = shift ? 1 : 0;
    work_counter_charge(wc, shift ? 2.0 * n + 4.0 * shifted : 0.5 * n);
}

// The artificial start: every node a child of the root through its
// artificial arc.  The demand arcs cost (largest |cost| + 1) * m, more than
// any simple path of real arcs can save, so that an optimum with flow left
// on an artificial arc proves the balances cannot be met.
void artificial_start(NetworkWork *nw) {
    const int32_t n = nw->num_arcs, m = nw->num_nodes;
    double largest = 0.0;
    for (int32_t j = 0; j < n; j++) largest = std::max(largest, std::fabs(nw->arc_cost[j]));
    work_counter_charge(nw->work, double(n));
    // With costs up to 9 and 4 nodes this gives 40, while a simple path over 4 nodes has at most 3
    // real arcs and can save at most 27.
    nw->big_m = (largest + 1.0) * double(m);
    for (int32_t j = 0; j < n; j++) {
        nw->arc_state[j] = 1;
        nw->flow[j] = 0.0;
    }
    const int32_t root = m;
    nw->parent[root] = -1;
    nw->pred_arc[root] = -1;
    nw->pred_dir[root] = 0;
    // Subtree sizes count the node itself; find_cycle depends on a parent having a strictly larger
    // size than its child.
    nw->subtree_size[root] = m + 1;
    nw->potential[root] = 0.0;
    nw->prev_sibling[root] = -1;
    nw->next_sibling[root] = -1;
    nw->first_child[root] = m > 0 ? 0 : -1;
    nw->objective = nw->obj_offset;
    nw->artificial_demand_arcs = 0;
    nw->primal_infeas = 0.0;
    for (int32_t i = 0; i < m; i++) {
        const int32_t a = n + i;
        const double b = nw->node_balance[i];
        nw->parent[i] = root;
        nw->first_child[i] = -1;
        nw->prev_sibling[i] = i > 0 ? i - 1 : -1;
        nw->next_sibling[i] = i + 1 < m ? i + 1 : -1;
        nw->subtree_size[i] = 1;
        nw->pred_arc[i] = a;
        nw->arc_state[a] = 0;
        // A node with zero balance gets an artificial arc of capacity 0, which holds its place in
        // the tree without room for flow.
        nw->arc_cap[a] = b == 0.0 ? 0.0 : NET_ARTIFICIAL_CAP;
        // A surplus drains to the root at no cost, and pred_dir 1 means that the arc points from
        // child to parent. Here and in the other branch the potentials make the arc's reduced
        // cost, cost + tail potential - head potential, equal to 0.
        if (b <= 0.0) {
            nw->arc_tail[a] = i;
            nw->arc_head[a] = root;
            nw->arc_cost[a] = 0.0;
            nw->flow[a] = -b;
            nw->pred_dir[i] = 1;
            nw->potential[i] = 0.0;
        } else {
            nw->arc_tail[a] = root;
            nw->arc_head[a] = i;
            nw->arc_cost[a] = nw->big_m;
            nw->flow[a] = b;
            nw->pred_dir[i] = -1;
            nw->potential[i] = nw->big_m;
            // The count and the sum of unmet demand start here and are lowered by pivot_loop as
            // the demand arcs empty and leave the tree.
            nw->artificial_demand_arcs++;
            nw->primal_infeas += b;
            nw->objective += nw->big_m * b;
        }
    }
    work_counter_charge(nw->work, 10.0 * m);
}

bool is_demand_artificial(const NetworkWork *nw, int32_t a) {
    // The cost separates the two kinds of artificial arc: those towards the root cost 0, and big_m
    // is at least m, hence positive.
    return a >= nw->num_arcs && nw->arc_cost[a] >= nw->big_m;
}

// Works in constant time through the sibling links. parent[v] keeps its old value until
// link_first_child replaces it, so the two calls belong together in this order.
void unlink_child(NetworkWork *nw, int32_t v) {
    const int32_t p = nw->parent[v], prev = nw->prev_sibling[v], next = nw->next_sibling[v];
    if (prev >= 0)
        nw->next_sibling[prev] = next;
    else if (p >= 0)
        nw->first_child[p] = next;
    if (next >= 0) nw->prev_sibling[next] = prev;
    nw->prev_sibling[v] = -1;
    nw->next_sibling[v] = -1;
}

// v must be unlinked first, because its sibling links are overwritten here and its old neighbours
// would still point to it.
void link_first_child(NetworkWork *nw, int32_t v, int32_t p) {
    const int32_t old = nw->first_child[p];
    nw->parent[v] = p;
    nw->prev_sibling[v] = -1;
    nw->next_sibling[v] = old;
    if (old >= 0) nw->prev_sibling[old] = v;
    nw->first_child[p] = v;
}

// The cycle of the entering arc and the ratio test.  Returns the side of
// the leaving arc (1 first, 2 second) or 0 when the entering arc blocks
// itself; nw->step, apex and leaving_node are set.
int find_cycle(NetworkWork *nw, int32_t *first_end, int32_t *second_end) {
    const int32_t e = nw->entering;
    const int8_t state = nw->arc_state[e];
    // The change of flow leaves the entering arc at first, climbs to the apex and comes down to
    // second. For an arc at capacity the ends trade places, since its flow is going to fall.
    const int32_t first = state > 0 ? nw->arc_head[e] : nw->arc_tail[e];
    const int32_t second = state > 0 ? nw->arc_tail[e] : nw->arc_head[e];
    *first_end = first;
    *second_end = second;
    const int32_t m = nw->num_nodes;
    double step = nw->arc_cap[e];
    int side = 0;
    int32_t leaving = -1;
    // One array holds both sides of the cycle: the first side fills it from 0 upwards, the second
    // from m downwards. They cannot meet, as a cycle has at most m tree arcs and there are m + 1
    // entries.
    nw->cycle_up = 0;
    nw->cycle_down = 0;
    int32_t u = first, v = second;
    while (u != v) {
        // The end with the smaller subtree climbs. It cannot be an ancestor of the other end, so
        // neither walk passes the apex; at equal sizes neither contains the other, and either may
        // move.
        if (nw->subtree_size[u] < nw->subtree_size[v]) {
            const int32_t a = nw->pred_arc[u];
            const int8_t dir = nw->pred_dir[u];
            // On this side flow is pushed from child to parent. With capacity 10 and flow 4, an
            // upward arc (dir 1) has 6 left, while a downward arc can give back 4.
            const double residual = dir != 1 ? nw->flow[a] : nw->arc_cap[a] - nw->flow[a];
            // Accepting ties here and refusing them on the second side picks the last blocking arc
            // in flow direction, starting from the apex. This is the strongly feasible rule, which
            // guards against cycling at zero steps; changing either comparison breaks it.
            if (residual <= step) {
                step = residual;
                // The node is recorded instead of the arc; its pred_arc is the leaving arc.
                leaving = u;
                side = 1;
            }
            nw->cycle_arcs[nw->cycle_up] = a;
            nw->cycle_dirs[nw->cycle_up] = dir;
            nw->cycle_up++;
            u = nw->parent[u];
        } else {
            const int32_t a = nw->pred_arc[v];
            const int8_t dir = nw->pred_dir[v];
            // Flow runs from parent to child here, so the two cases are the reverse of the first
            // side's.
            const double residual = dir != -1 ? nw->flow[a] : nw->arc_cap[a] - nw->flow[a];
            if (residual < step) {
                step = residual;
                leaving = v;
                side = 2;
            }
            nw->cycle_down++;
            nw->cycle_arcs[m + 1 - nw->cycle_down] = a;
            nw->cycle_dirs[m + 1 - nw->cycle_down] = dir;
            v = nw->parent[v];
        }
    }
    nw->apex = u;
    // Rounding can leave a flow slightly past its bound and the residual negative; the pivot then
    // counts as a zero step.
    nw->step = step < 0.0 ? 0.0 : step;
    nw->leaving_node = leaving;
    work_counter_charge(nw->work, 7.0 * (nw->cycle_up + nw->cycle_down) + 2.0);
    return side;
}

// The flow change of the pivot along the cycle.
void update_flows(NetworkWork *nw) {
    const int32_t m = nw->num_nodes;
    const double step = nw->step;
    const int32_t e = nw->entering;
    nw->flow[e] += nw->arc_state[e] > 0 ? step : -step;
    // The second side is subtracted because it is crossed downwards. With step 3, an upward arc
    // gains 3 on the first side and loses 3 on the second.
    for (int32_t k = 0; k < nw->cycle_up; k++)
        nw->flow[nw->cycle_arcs[k]] += double(nw->cycle_dirs[k]) * step;
    for (int32_t k = 0; k < nw->cycle_down; k++)
        nw->flow[nw->cycle_arcs[m - k]] -= double(nw->cycle_dirs[m - k]) * step;
    work_counter_charge(nw->work, 3.0 * (nw->cycle_up + nw->cycle_down));
}

// The entering arc joins the tree and the leaving node's tree arc leaves:
// the path from the re-hung endpoint q up to the leaving node is reversed
// below the other endpoint p, subtree sizes and the potentials of the
// moved subtree are corrected.
void update_tree(NetworkWork *nw, int32_t q, int32_t p) {
    const int32_t e = nw->entering, leaving_node = nw->leaving_node, apex = nw->apex;
    // Must be read before the path is reversed, which gives leaving_node another arc.
    const int32_t out = nw->pred_arc[leaving_node];
    WorkCounter *wc = nw->work;
    nw->new_child = q;
    nw->new_parent = p;
    // The leaving arc is set exactly to its nearer bound, which removes rounding: with capacity
    // 10, a flow of 1e-12 becomes 0. An arc of capacity 0 fails the strict test and is marked as
    // at capacity.
    if (nw->flow[out] < 0.5 * nw->arc_cap[out]) {
        nw->flow[out] = 0.0;
        nw->arc_state[out] = 1;
    } else {
        nw->flow[out] = nw->arc_cap[out];
        nw->arc_state[out] = -1;
    }
    nw->arc_state[e] = 0;

    // Sizes above the moved part are corrected while the old parent links still stand. The walks
    // stop below the apex, whose subtree holds the same nodes before and after.
    const int32_t moved = nw->subtree_size[leaving_node];
    int32_t touched = 0;
    for (int32_t x = nw->parent[leaving_node]; x != apex; x = nw->parent[x], touched++)
        nw->subtree_size[x] -= moved;
    for (int32_t x = p; x != apex; x = nw->parent[x], touched++) nw->subtree_size[x] += moved;

    int32_t node = q, new_par = p, arc = e;
    int8_t dir = nw->arc_tail[e] == q ? 1 : -1;
    int32_t below = 0;  // old subtree size of the node before on the path
    int32_t rehung = 0;
    // Each node on the path becomes the child of the one handled before it and takes over that
    // node's old arc, turned round. If the old sizes from q upwards are 2, 5 and 9, then moved is
    // 9 and the new sizes are 9, 7 and 4.
    for (;;) {
        // The old links are saved first because the relinking below overwrites them, and the next
        // turn needs them to go on upwards.
        const int32_t old_par = nw->parent[node], old_arc = nw->pred_arc[node];
        const int8_t old_dir = nw->pred_dir[node];
        const int32_t old_size = nw->subtree_size[node];
        unlink_child(nw, node);
        link_first_child(nw, node, new_par);
        nw->pred_arc[node] = arc;
        nw->pred_dir[node] = dir;
        nw->subtree_size[node] = moved - below;
        below = old_size;
        rehung++;
        if (node == leaving_node) break;
        arc = old_arc;
        dir = int8_t(-old_dir);
        new_par = node;
        node = old_par;
    }

    // Potentials: the entering arc's reduced cost becomes 0 when the moved
    // subtree shifts by delta, or, the same for every reduced cost, when
    // all other nodes shift by -delta; the smaller of the two is visited
    // (breadth-first from q, or from the root leaving q's subtree out).
    const double d = nw->arc_cost[e] + nw->potential[nw->arc_tail[e]] - nw->potential[nw->arc_head[e]];
    // Take cost 5, tail potential 2 and head potential 10, so d = -3. If q is the tail it rises to
    // 5, if q is the head it falls to 7, and the reduced cost is 0 either way.
    double delta = nw->arc_tail[e] == q ? -d : d;
    int32_t start = q, skip = -1;
    // With 10 nodes and 6 of them moved, the other 4 are visited instead. The root's potential can
    // change this way, so potentials mean something only as differences.
    if (2 * int64_t(moved) > int64_t(nw->num_nodes) + 1) {
        start = nw->num_nodes;
        skip = q;
        delta = -delta;
    }
    // The walk follows the new child links, so it has to come after the re-hanging. A node enters
    // the queue at most once, which is why one entry per node is enough.
    int32_t head = 0, tail = 0;
    nw->bfs_queue[tail++] = start;
    while (head < tail) {
        const int32_t x = nw->bfs_queue[head++];
        nw->potential[x] += delta;
        for (int32_t c = nw->first_child[x]; c >= 0; c = nw->next_sibling[c])
            if (c != skip) nw->bfs_queue[tail++] = c;
    }
    work_counter_charge(wc, 12.0 * rehung + 3.0 * (touched + rehung + tail));
}

// The sense and the earlier iterations are applied for display alone. The infeasibilities are cut
// off at 0 because running sums can drift slightly below it.
void log_line(NetworkWork *nw, int force) {
    SimplexWork *lw = nw->log_work;
    const double prior = lw->stats.prior_iterations;
    simplex_log(lw, nw->iterations + prior, nw->objective * nw->sense,
                std::max(nw->primal_infeas, 0.0), std::max(nw->dual_infeas_est, 0.0), 0, force,
                nw->work);
}

// The user callback at a log point: a result of 2 to 19 ends the run with
// that status, another non-zero result is the error returned.
int poll_callback(NetworkWork *nw) {
    Env *env = nw->env;
    if (env->callbacks.callback == nullptr) return 0;
    int status = 0;
    KSM_TRY(simplex_callback_result(
        invoke_user_callback(env, nullptr, CB_WHERE_SIMPLEX, nullptr, nw->work), &status));
    // Storing the status is enough to stop: the callers compare it with 1 after this returns.
    if (status != 0) nw->status = status;
    return 0;
}

void poll_limits(NetworkWork *nw) {
    int code = check_limits(nw->env, nw->work);
    if (code == 0) {
        // simplex_check_limits is given log_work, not nw, so the pivot count has to be copied over
        // before the call.
        nw->log_work->stats.iterations = nw->iterations;
        simplex_check_limits(nw->log_work, nw->work, &code);
    }
    if (code != 0) nw->status = code;
}

// The pivot loop: price, cycle, flows, tree, until no arc improves, the
// step is unbounded, or a limit or the callback stops the run.
int pivot_loop(NetworkWork *nw) {
    const int32_t n = nw->num_arcs, m = nw->num_nodes;
    for (;;) {
        // A failed pricing may only mean that the candidate list is used up. Optimality is
        // accepted when pricing also fails on the rebuilt list of n + m arcs.
        if (!network_price(nw)) {
            // Rebuilt from every arc, the artificial ones included: an
            // artificial arc that left the tree is priced like the others.
            for (int32_t a = 0; a < n + m; a++) nw->cand_list[a] = a;
            nw->cand_next = 0;
            nw->cand_end = n + m;
            nw->block = nw->block_size;
            nw->full_rescans++;
            work_counter_charge(nw->work, 0.5 * (n + m));
            // A mark is left when the last demand arc leaves the tree. The next rescan then
            // restarts the dual infeasibility estimate and scales it up: n = 1000 and cand_next =
            // 99 give a factor of 10.
            const int32_t mark = nw->phase_mark;
            if (mark != 0) nw->dual_infeas_est = 0.0;
            const int found = network_price(nw);
            if (mark != 0) {
                nw->dual_infeas_est *= double(n) / double(nw->cand_next + 1);
                nw->phase_mark = 0;
            }
            if (!found) {
                if (nw->status == 1) {
                    nw->status = KSM_OPTIMAL;
                    // Both kinds of artificial arc are checked: flow towards the root is a surplus
                    // that could not be shipped, flow from it a demand that was not met.
                    for (int32_t i = 0; i < m; i++)
                        if (nw->flow[n + i] > nw->feas_tol) nw->status = KSM_INFEASIBLE;
                }
                return 0;
            }
        }
        int32_t first = -1, second = -1;
        const int side = find_cycle(nw, &first, &second);

        // Artificial bookkeeping for the log.
        const int32_t first_top = nw->cycle_up > 0 ? nw->cycle_arcs[nw->cycle_up - 1] : -1;
        // Artificial arcs touch the root, so on the tree path one can appear only next to the
        // apex. A demand arc on the first side loses the step; if the second side has one too, it
        // gains the same amount and the sum stays as it is.
        const int32_t second_top = nw->cycle_down > 0 ? nw->cycle_arcs[m + 1 - nw->cycle_down] : -1;
        if (first_top >= 0 && is_demand_artificial(nw, first_top) &&
            !(second_top >= 0 && is_demand_artificial(nw, second_top)) && nw->step < NET_UNBOUNDED_STEP)
            nw->primal_infeas -= nw->step;

        // Tested before the flows are touched, so the values handed back are those of the last
        // finite step.
        if (nw->step >= NET_UNBOUNDED_STEP) {
            // An improving cycle without a bound.  While flow is still on
            // the artificial demand arcs the balances may yet be unmeetable:
            // the model is then infeasible or unbounded.
            bool artificial_flow = false;
            for (int32_t i = 0; i < m; i++)
                if (nw->flow[n + i] > nw->feas_tol) artificial_flow = true;
            nw->status = artificial_flow ? KSM_INF_OR_UNBD : KSM_UNBOUNDED;
            return 0;
        }
        nw->objective += nw->entering_rc * nw->step;
        // A zero step leaves the flows alone but still counts as an iteration and can still change
        // the tree.
        if (nw->step > 0.0) update_flows(nw);
        nw->iterations += 1.0;
        const int32_t e = nw->entering;
        // The entering arc reached its own other bound first. The tree and the potentials stay as
        // they are, and the flow is set exactly to the bound.
        if (side == 0) {
            nw->flip_only = 1;
            if (nw->arc_state[e] > 0) {
                nw->arc_state[e] = -1;
                nw->flow[e] = nw->arc_cap[e];
            } else {
                nw->arc_state[e] = 1;
                nw->flow[e] = 0.0;
            }
            nw->bound_flips++;
        } else {
            nw->flip_only = 0;
            // Read before update_tree, which replaces the arc of this node.
            const int32_t out = nw->pred_arc[nw->leaving_node];
            if (is_demand_artificial(nw, out)) {
                nw->artificial_demand_arcs--;
                if (nw->artificial_demand_arcs <= 0) {
                    nw->artificial_demand_arcs = 0;
                    // Clears what rounding left in the running sum once no demand arc is counted
                    // any more.
                    nw->primal_infeas = 0.0;
                    nw->phase_mark = 2;
                }
            }
            // The first argument must be the end of the entering arc that lies below the leaving
            // node, which is the end on the side where the step was blocked.
            if (side == 1)
                update_tree(nw, first, second);
            else
                update_tree(nw, second, first);
        }

        // last_log_iter moves on even when nothing is logged, so the work is compared once in 101
        // pivots. Callback and limits are polled at the same points.
        if (nw->iterations - nw->last_log_iter > NET_LOG_PIVOTS) {
            nw->last_log_iter = nw->iterations;
            if (nw->work->work - nw->last_log_work > NET_LOG_WORK) {
                nw->last_log_work = nw->work->work;
                log_line(nw, 0);
                KSM_TRY(poll_callback(nw));
                if (nw->status == 1) poll_limits(nw);
            }
            if (nw->status != 1) return 0;
        }
    }
}

// The statuses of columns and slacks, and the values, for the caller.
int network_results(NetworkWork *nw, int32_t **basis, double **values) {
    Env *env = nw->env;
    const int32_t n = nw->num_arcs, m = nw->num_nodes;
    if (basis != nullptr) {
        auto *s = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * (size_t(n) + size_t(m))));
        if (s == nullptr) return ERR_OUT_OF_MEMORY;
        int32_t pos = 0;
        // Tree arcs are numbered in order, columns before slacks; -1 stands for zero flow and -2
        // for capacity. States 0, 1, -1, 0 give 0, -1, -2, 1, and the first slack in the tree gets
        // 2.
        for (int32_t a = 0; a < n; a++) s[a] = nw->arc_state[a] == 0 ? pos++ : nw->arc_state[a] > 0 ? -1 : -2;
        for (int32_t i = 0; i < m; i++) s[n + i] = nw->arc_state[n + i] == 0 ? pos++ : -1;
        *basis = s;
    }
    if (values != nullptr) {
        auto *x = static_cast<double *>(env_malloc(env, sizeof(double) * (size_t(n) + size_t(m))));
        if (x == nullptr) {
            // The basis is withdrawn as well, so a failing call does not leave half a result with
            // the caller.
            if (basis != nullptr) {
                env_free(env, *basis);
                *basis = nullptr;
            }
            return ERR_OUT_OF_MEMORY;
        }
        // The last m entries are flows on the artificial arcs, not row activities.
        for (int32_t a = 0; a < n + m; a++) x[a] = nw->flow[a];
        *values = x;
    }
    return 0;
}

// Whether some column's bounds are crossed: such a model is left to the
// LP simplex, which reports it.
bool crossed_bounds(const ModelData *d) {
    // Crossed bounds would become a negative capacity in build_graph. Equal bounds pass and give
    // capacity 0.
    for (int32_t j = 0; j < d->num_vars; j++)
        if (d->lin.ub[j] < d->lin.lb[j]) return true;
    return false;
}

}  // namespace

// Clearing the caller's pointer makes a second call do nothing, and network_simplex can call this
// even when alloc_work failed.
void network_work_free(Env *env, NetworkWork **work) {
    if (work == nullptr || *work == nullptr) return;
    NetworkWork *nw = *work;
    env_free(env, nw->arc_tail);
    env_free(env, nw->arc_head);
    env_free(env, nw->arc_cap);
    env_free(env, nw->arc_cost);
    env_free(env, nw->node_balance);
    env_free(env, nw->parent);
    env_free(env, nw->first_child);
    env_free(env, nw->prev_sibling);
    env_free(env, nw->next_sibling);
    env_free(env, nw->subtree_size);
    env_free(env, nw->pred_arc);
    env_free(env, nw->pred_dir);
    env_free(env, nw->arc_state);
    env_free(env, nw->cycle_arcs);
    env_free(env, nw->cycle_dirs);
    env_free(env, nw->flow);
    env_free(env, nw->potential);
    env_free(env, nw->node_first);
    env_free(env, nw->node_head_first);
    env_free(env, nw->node_arcs);
    env_free(env, nw->cand_list);
    env_free(env, nw->cand_rc);
    env_free(env, nw->bfs_queue);
    // The log workspace holds no arrays of its own.
    env_free(env, nw->log_work);
    env_free(env, nw);
    *work = nullptr;
}

// A return of 0 with status 1 and null results means that the model was not taken on; nonzero
// returns are errors. Arrays handed back through basis and values are not freed here and pass to
// the caller.
int network_simplex(Model *model, WorkCounter *counter, int *status, int32_t **basis,
                    double **values) {
    if (basis != nullptr) *basis = nullptr;
    if (values != nullptr) *values = nullptr;
    if (status == nullptr || model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    *status = 1;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int test = network_model_test(model);
    // The +1 and -1 of a column cancel when the rows are added up, so the right-hand sides must
    // sum to 0. With 5 and -3 no flow can exist, and no pivot is needed to show it.
    if (test == NETWORK_TEST_UNBALANCED) {
        *status = KSM_INFEASIBLE;
        return 0;
    }
    if (test != NETWORK_TEST_ACCEPTED && test != NETWORK_TEST_LOWER_BOUNDS) return 0;
    if (crossed_bounds(d)) return 0;

    WorkCounter local;
    counter = work_counter_or_local(counter, &local);
    int saved_kind = -1;
    double saved_factor = WORK_NOTHING_SAVED;
    // From here on exits go through cleanup, which puts the counter's previous kind back.
    work_counter_set_kind(env, counter, WORK_KIND_NETWORK, d->num_vars, d->num_constrs,
                          d->num_nzs, &saved_kind, &saved_factor);
    const int32_t n = d->num_vars, m = d->num_constrs;
    const ParamValues &pv = env->pv;
    NetworkWork *nw = nullptr;
    int rc = 0;
    if (env->context.root_relaxation_sense == 0) log_printf(env, "Starting network simplex...\n");
    KSM_TRY_GOTO(alloc_work(env, n, m, &nw));
    work_counter_charge(counter, 0.5 * (double(n) + m));
    // These fields must be set before build_graph and artificial_start, which take their sizes and
    // the counter from nw.
    nw->work = counter;
    nw->feas_tol = pv.FeasibilityTol;
    nw->opt_tol = pv.OptimalityTol;
    nw->num_nodes = m;
    nw->num_arcs = n;
    nw->sense = d->model_sense;
    nw->status = 1;
    build_graph(nw, d, test == NETWORK_TEST_LOWER_BOUNDS);
    artificial_start(nw);
    {
        SimplexWork *lw = nw->log_work;
        lw->model = model;
        lw->run.output_flag = pv.OutputFlag;
        lw->run.display_interval = pv.DisplayInterval;
        lw->run.iteration_limit = pv.IterationLimit;
        lw->run.root_relax_sense = env->context.root_relaxation_sense;
        lw->run.last_log_iter = -1.0;
        lw->stats.prior_iterations =
            model->solution_info != nullptr ? model->solution_info->iter_count : 0.0;
    }
    log_line(nw, 1);
    KSM_TRY_GOTO(poll_callback(nw));
    if (nw->status == 1) poll_limits(nw);
    if (nw->status == 1) {
        KSM_TRY_GOTO(network_crash(nw));
        // For n = 10000 and m = 100 the block is 100 arcs, or 30 for a single pair; it is not set
        // below 10.
        const double sn = std::sqrt(double(n)), sm = std::sqrt(double(m));
        nw->block_size = nw->single_pair ? int32_t(std::max(10.0, std::min(3.0 * sm, sn)))
                                         : int32_t(std::max(sn, 10.0));
        nw->dual_est_step = 0.1 * nw->block_size / double(n);
        nw->inv_arcs = 1.0 / double(n);
        work_counter_charge(counter, 200.0);
    }
    // Work spent before the first pivot does not count towards the logging interval.
    nw->last_log_work = counter->work;
    KSM_TRY_GOTO(pivot_loop(nw));
    if (nw->status == KSM_OPTIMAL) nw->dual_infeas_est = 0.0;
    log_line(nw, 1);
    KSM_TRY_GOTO(network_results(nw, basis, values));
    // Undoes the shift of build_graph: a flow of 3 above a lower bound of 2 is returned as 5.
    // Artificial entries were not shifted and are left alone.
    if (values != nullptr && nw->lower_shifted)
        for (int32_t j = 0; j < n; j++) (*values)[j] += d->lin.lb[j];
    *status = nw->status;
    if (model->solution_info != nullptr) model->solution_info->iter_count += nw->iterations;

cleanup:
    network_work_free(env, &nw);
    work_counter_restore_kind(counter, &saved_kind, &saved_factor);
    return rc;
}
