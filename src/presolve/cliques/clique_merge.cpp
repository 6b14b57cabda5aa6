// The conflict graph of literal pairs, its triangle search with greedy
// extension, and the pass that merges two-literal packing rows of the
// working model into clique rows.
#include "presolve/cliques/clique_merge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "presolve/cliques/clique_subsumption.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Absolute slack for the unit-coefficient and gap tests of presolve_row_clique_literals, and the
// least right-hand side change for which apply_clique queues a row that gained no entry.
constexpr double COEF_TOL = 1e-10;
// The largest clique row whose pairs the pass collects.
constexpr int32_t MAX_ROW_CLIQUE = 200;
// Two-literal rows the pass needs at least to be worth a graph.
constexpr int64_t MIN_PAIR_ROWS = 10;
// Below 2147483647, so node numbers up to 2 * n - 1, and the sum u + 2 in the loops over nodes,
// fit int32_t.
constexpr int64_t MAX_NODES = 2000000000;
constexpr int64_t MAX_CLIQUES = 2000000000;
constexpr int64_t FIRST_MEMBER_ROOM = 1024;


// The position of neighbour v in u's list, or -1.
int64_t find_pair(const CliqueGraph *g, int32_t u, int32_t v) {
    // Needs u < v: a pair is stored once, in the list of its smaller node, so asking with the
    // larger node first gives -1 even for an existing pair. The binary search relies on the
    // ascending order that clique_graph_build leaves.
    const int32_t *first = g->neighbour.data() + g->start[u];
    const int32_t *last = g->neighbour.data() + g->start[u + 1];
    const int32_t *at = std::lower_bound(first, last, v);
    return at != last && *at == v ? g->start[u] + (at - first) : -1;
}

// Marks the pair at list position p used (when unused), and takes its
// weight into the clique's lightest.
void use_pair(CliqueGraph *g, int64_t p, double *lightest) {
    // A negative label (passive, already used, or a seed's complement) has no mark to set, but the
    // weight below still counts, since the clique rests on that pair too. Marking -1 tells the
    // caller that the pair with this label is covered by a clique.
    const int32_t l = g->label[p];
    if (l >= 0) {
        g->mark[l] = -1;
        g->label[p] = CLIQUE_LABEL_USED;
    }
    if (!g->weight.empty()) *lightest = std::min(*lightest, g->weight[p]);
}

// Writes at position at, which the caller derives from clique_start[k] plus the clique's size so
// far. Nothing counts as stored until clique_start[k + 1] and clique_count are set, so a failed
// growth leaves the finished cliques as they were. Doubling the room keeps the cost of repeated
// single appends low.
int append_members(Env *env, CliqueGraph *g, int64_t at, int32_t count, const int32_t *nodes) {
    const int64_t need = at + count;
    if (need > g->members.capacity()) {
        const int64_t room = std::max(need, 2 * g->members.capacity());
        KSM_TRY(g->members.reserve(env, room));
    }
    std::memcpy(g->members.data() + at, nodes, size_t(count) * sizeof(int32_t));
    return 0;
}

}  // namespace

// Releases the arrays but not the record itself, and zeroes the counts. Null is accepted.
void clique_graph_free(Env *, CliqueGraph *graph) {
    if (graph == nullptr) return;
    graph->start.reset();
    graph->neighbour.reset();
    graph->label.reset();
    graph->weight.reset();
    graph->node_pos.reset();
    graph->node_count.reset();
    graph->candidates.reset();
    graph->mark.reset();
    graph->clique_start.reset();
    graph->clique_weight.reset();
    graph->members.reset();
    graph->num_nodes = 0;
    graph->num_labels = 0;
    graph->clique_count = 0;
    graph->max_degree = 0;
}

// Builds forward adjacency lists in compressed form: count per smaller node, prefix sums,
// placement, then a sort and merge of each list. Nodes 0 .. n - 1 are the literals j, and n .. 2n
// - 1 the literals ~j. Without labels, pair k gets label k. For an unweighted graph g->weight must
// be empty on entry, because the cover tests that array, not an argument, to decide whether
// weights exist.
int clique_graph_build(Env *env, CliqueGraph *g, int64_t labels_count, int32_t n,
                       int64_t pair_count, const int32_t *pairs, const int32_t *labels,
                       const double *weights, WorkCounter *work) {
    if (g == nullptr || (pair_count > 0 && pairs == nullptr)) return ERR_NULL_ARGUMENT;
    if (n < 0 || 2 * int64_t(n) > MAX_NODES || pair_count < 0 || labels_count < 0)
        return ERR_INVALID_ARGUMENT;
    const int32_t nodes = 2 * n;
    // All pairs are checked before g is touched, so an invalid argument leaves the graph
    // unchanged. Labels index mark, hence the upper limit; the two negative codes are the ones
    // accepted from a caller.
    for (int64_t k = 0; k < pair_count; k++) {
        const int32_t u = pairs[2 * k], v = pairs[2 * k + 1];
        if (u < 0 || u >= nodes || v < 0 || v >= nodes) return ERR_INVALID_ARGUMENT;
        const int64_t l = labels != nullptr ? labels[k] : k;
        if (l >= labels_count ||
            (l < 0 && l != CLIQUE_LABEL_PASSIVE && l != CLIQUE_LABEL_USED))
            return ERR_INVALID_ARGUMENT;
    }
    g->num_nodes = nodes;
    g->num_labels = labels_count;
    g->clique_count = 0;
    g->max_degree = 0;
    KSM_TRY(g->start.reserve_zeroed(env, int64_t(nodes) + 1));
    std::fill(g->start.data(), g->start.data() + nodes + 1, int64_t(0));
    for (int64_t k = 0; k < pair_count; k++) {
        const int32_t u = pairs[2 * k], v = pairs[2 * k + 1];
        // A node paired with itself is dropped here and again at the placement; both loops must
        // skip the same pairs, or the lists would not fill their slots exactly.
        if (u != v) g->start[std::min(u, v) + 1]++;
    }
    for (int32_t u = 0; u < nodes; u++) g->start[u + 1] += g->start[u];
    const int64_t stored = g->start[nodes];
    KSM_TRY(g->neighbour.reserve(env, stored));
    KSM_TRY(g->label.reserve(env, stored));
    if (weights != nullptr) KSM_TRY(g->weight.reserve(env, stored));
    KSM_TRY(g->node_pos.reserve_zeroed(env, nodes));
    KSM_TRY(g->node_count.reserve_zeroed(env, nodes));
    KSM_TRY(g->mark.reserve_zeroed(env, labels_count));
    KSM_TRY(g->clique_start.reserve(env, labels_count + 1));
    if (weights != nullptr) KSM_TRY(g->clique_weight.reserve(env, labels_count));
    KSM_TRY(g->members.reserve(env, FIRST_MEMBER_ROOM));
    std::fill(g->node_pos.data(), g->node_pos.data() + nodes, int64_t(0));
    std::fill(g->node_count.data(), g->node_count.data() + nodes, 0);
    std::fill(g->mark.data(), g->mark.data() + labels_count, int64_t(0));
    g->clique_start[0] = 0;

    // Place the pairs by their smaller node; node_pos counts the places
    // taken so far.
    for (int64_t k = 0; k < pair_count; k++) {
        int32_t u = pairs[2 * k], v = pairs[2 * k + 1];
        if (u == v) continue;
        if (v < u) std::swap(u, v);
        const int64_t p = g->start[u] + g->node_pos[u]++;
        g->neighbour[p] = v;
        g->label[p] = labels != nullptr ? labels[k] : int32_t(k);
        if (weights != nullptr) g->weight[p] = weights[k];
    }
    work_counter_charge(work, 4.0 * double(pair_count) + double(nodes));

    // Sort each list and merge repeated neighbours.
    int64_t kept_total = 0;
    for (int32_t u = 0; u < nodes; u++) {
        const int64_t first = g->start[u], count = g->start[u + 1] - first;
        // Lists are compacted in place. start[u] is overwritten only after first was read from it,
        // while start[u + 1] still holds the old offset for the next round. The write position out
        // cannot pass the read position p, since merging only shrinks lists.
        g->start[u] = kept_total;
        // The placement used node_pos as a counter; clique_graph_cover_node needs it zero, as zero
        // there means not adjacent to u.
        g->node_pos[u] = 0;
        if (count == 0) continue;
        int32_t *nb = g->neighbour.data() + first;
        int32_t *lb = g->label.data() + first;
        if (weights != nullptr)
            sort_int_asc_int_dbl(count, nb, lb, g->weight.data() + first);
        else
            sort_int_asc_int(count, nb, lb);
        work_counter_charge(work, 2.0 * double(count) * std::log2(double(count) + 1.0));
        int64_t out = kept_total;
        for (int64_t q = 0; q < count; q++) {
            const int64_t p = first + q;
            // The first condition keeps the comparison inside u's own list, so an equal last
            // neighbour of the preceding node's list is not taken for a repeat.
            if (out > g->start[u] && g->neighbour[out - 1] == g->neighbour[p]) {
                // One label survives per pair, and a negative one wins. Labels 4 and 7 on the same
                // pair leave 7 in the list and mark[4] = -1; label 4 beside a passive one leaves
                // the passive one and also sets mark[4] = -1. A row repeated by another row, or
                // contained in a larger clique row, thus counts as covered before the search
                // starts.
                const int32_t kept = g->label[out - 1], dup = g->label[p];
                if (kept < 0 && dup >= 0) {
                    g->mark[dup] = -1;
                } else {
                    if (kept >= 0) g->mark[kept] = -1;
                    g->label[out - 1] = dup;
                }
                if (weights != nullptr)
                    g->weight[out - 1] = std::max(g->weight[out - 1], g->weight[p]);
                continue;
            }
            g->neighbour[out] = g->neighbour[p];
            g->label[out] = g->label[p];
            if (weights != nullptr) g->weight[out] = g->weight[p];
            out++;
        }
        g->max_degree = std::max(g->max_degree, int32_t(out - kept_total));
        kept_total = out;
    }
    g->start[nodes] = kept_total;
    work_counter_charge(work, 2.0 * double(stored));
    // Candidates come from one neighbour list at a time, so the greatest degree bounds their
    // number.
    KSM_TRY(g->candidates.reserve(env, int64_t(g->max_degree) + 1));
    return 0;
}

// Finds cliques whose smallest node is u. Each still unused pair (u, v) may seed one: a common
// later neighbour w closes a triangle, which then grows by one node at a time in ascending order.
// Label and mark changes carry over to later calls, so pairs used up under one node no longer seed
// under another, and the order of the calls shapes the result. node_pos and node_count must be
// zero on entry.
int clique_graph_cover_node(Env *env, CliqueGraph *g, int32_t u, WorkCounter *work) {
    if (u < 0 || u >= g->num_nodes) return ERR_INVALID_ARGUMENT;
    const int64_t u_first = g->start[u], u_last = g->start[u + 1];
    if (u_last - u_first < 2) return 0;
    double units = 0.0;
    // Stores the list position plus 1, so that 0 can mean that u has no pair with the node. This
    // makes the test for a pair with u a single lookup.
    for (int64_t p = u_first; p < u_last; p++) g->node_pos[g->neighbour[p]] = p + 1;
    units += 2.0 * double(u_last - u_first);
    int32_t *cand = g->candidates.data();
    int32_t *count = g->node_count.data();
    int rc = 0;
    for (int64_t p = u_first; p < u_last && rc == 0; p++) {
        // A label seeds one clique at most (labels are distinct; the check
        // keeps a caller's repeated label from overrunning clique_start).
        const int32_t seed = g->label[p];
        if (seed < 0 || g->mark[seed] != 0 || g->clique_count >= g->num_labels) continue;
        const int32_t v = g->neighbour[p];
        // A third node w adjacent to u and v with one of its two pairs
        // unused.
        int64_t q = g->start[v], pw = -1;
        const int64_t v_last = g->start[v + 1];
        for (; q < v_last; q++) {
            units += 3.0;
            const int64_t at = g->node_pos[g->neighbour[q]];
            // Besides the seed, at least one more pair of the triangle must be unused; otherwise
            // the clique would cover nothing beyond the seed's own pair.
            if (at != 0 && (g->label[at - 1] >= 0 || g->label[q] >= 0)) {
                pw = at - 1;
                break;
            }
        }
        if (pw < 0) continue;
        const int32_t w = g->neighbour[q];
        const int64_t k = g->clique_count;
        double lightest = 1e100;
        if (!g->weight.empty()) lightest = g->weight[p];
        // The mark links the seed's label to its clique as k + 1, leaving 0 for untouched and -1
        // for covered. Complementing the label makes it negative, so the pair cannot be used
        // again.
        g->mark[g->label[p]] = k + 1;
        g->label[p] = ~g->label[p];
        use_pair(g, pw, &lightest);
        use_pair(g, q, &lightest);

        // Candidates: the nodes after w in v's list that u reaches, counted
        // by their unused pairs with the members.
        int32_t num_cand = 0;
        for (int64_t r = q + 1; r < v_last; r++) {
            units += 2.0;
            const int32_t x = g->neighbour[r];
            const int64_t at = g->node_pos[x];
            if (at == 0) continue;
            // The leading 1 keeps a candidate's count positive even when its pair with u is
            // already used, because 0 stands for not a candidate.
            count[x] = 1 + (g->label[at - 1] >= 0 ? 1 : 0);
            cand[num_cand++] = x;
        }
        const int64_t at_member = g->clique_start[k];
        int32_t triangle[3] = {u, v, w};
        rc = append_members(env, g, at_member, 3, triangle);
        if (rc != 0) break;
        int64_t size = 3;
        int32_t last = w;
        for (;;) {
            // Keep the candidates in the last member's list.
            for (int64_t r = g->start[last]; r < g->start[last + 1]; r++) {
                units += 2.0;
                const int32_t x = g->neighbour[r];
                // The sign records that x was met in the last member's list, and the unused pair
                // adds one: a count of 2 becomes -3 if the pair is unused, -2 if not. Nodes
                // outside the candidate set have count 0 and are passed over.
                if (count[x] > 0) count[x] = -(count[x] + (g->label[r] >= 0 ? 1 : 0));
            }
            int32_t kept = 0, best = -1, best_count = 0;
            for (int32_t c = 0; c < num_cand; c++) {
                const int32_t x = cand[c];
                // A count that is still positive was not met, so x is not adjacent to the last
                // member and leaves for good. Survivors are thus adjacent to all members so far.
                if (count[x] >= 0) {
                    count[x] = 0;
                    continue;
                }
                count[x] = -count[x];
                // Strict comparison, so the smallest node wins a tie, which discards the fewest
                // candidates below it. Kept counts are at least 1, so best stays -1 only when no
                // candidate is left.
                if (count[x] > best_count) {
                    best_count = count[x];
                    best = kept;
                }
                cand[kept++] = x;
            }
            units += double(num_cand);
            num_cand = kept;
            if (best < 0) break;
            const int32_t m = cand[best];
            count[m] = 0;
            // The candidates below m are not in m's forward list: they
            // leave with it.
            for (int32_t c = 0; c < best; c++) count[cand[c]] = 0;
            std::memmove(cand, cand + best + 1, size_t(num_cand - best - 1) * sizeof(int32_t));
            num_cand -= best + 1;
            rc = append_members(env, g, at_member + size, 1, &m);
            if (rc != 0) break;
            // The pairs of m with every member before it.
            for (int64_t e = at_member; e < at_member + size; e++) {
                const int32_t a = g->members[e];
                // Members are appended in ascending order, so a < m and the pair lies in a's list.
                // For u the position is already in node_pos, which saves the search.
                const int64_t pos = a == u ? g->node_pos[m] - 1 : find_pair(g, a, m);
                units += 4.0;
                if (pos >= 0) use_pair(g, pos, &lightest);
            }
            size++;
            last = m;
        }
        // Candidates remain here only when an append in the loop failed; the normal end comes with
        // none left.
        for (int32_t c = 0; c < num_cand; c++) count[cand[c]] = 0;
        if (rc != 0) break;
        if (!g->clique_weight.empty()) g->clique_weight[k] = lightest;
        // The clique becomes visible with these two writes, made after its members are complete.
        g->clique_start[k + 1] = at_member + size;
        g->clique_count = k + 1;
    }
    for (int64_t p = u_first; p < u_last; p++) g->node_pos[g->neighbour[p]] = 0;
    work_counter_charge(work, units);
    return rc;
}

// Covers the pairs by cliques of three or more nodes and returns the pairs left over as cliques of
// two, after them. With pairs (0,1), (0,2), (1,2), (2,3) of weights 5, 3, 4, 7 the result is
// {0,1,2} with weight 3 and {2,3} with weight 7: starts 0, 3, 5, a count of 2 and a triangle count
// of 1. The returned arrays pass to the caller.
int clique_merge_pairs(Env *env, int32_t n, int64_t pair_count, const int32_t *pairs,
                       const double *weights, int64_t *out_count, int64_t *out_triangle_count,
                       int64_t **out_starts, int32_t **out_members, double **out_weights,
                       WorkCounter *work) {
    if (out_count == nullptr || out_starts == nullptr || out_members == nullptr)
        return ERR_NULL_ARGUMENT;
    *out_count = 0;
    if (out_triangle_count != nullptr) *out_triangle_count = 0;
    *out_starts = nullptr;
    *out_members = nullptr;
    if (out_weights != nullptr) *out_weights = nullptr;
    CliqueGraph g{};
    EnvArray<int64_t> starts;
    EnvArray<int32_t> members;
    EnvArray<double> out_w;
    KSM_TRY(clique_graph_build(env, &g, pair_count, n, pair_count, pairs, nullptr, weights, work));
    if (n >= 2)
        for (int32_t u = 0; u + 2 < g.num_nodes; u++)
            KSM_TRY(clique_graph_cover_node(env, &g, u, work));
    int64_t loose = 0;
    // A label still nonnegative means that no clique took the pair.
    for (int64_t p = 0; p < g.start[g.num_nodes]; p++)
        if (g.label[p] >= 0) loose++;
    const int64_t total = g.clique_count + loose;
    // Returns 0 with a count of 0 and null arrays, so a caller must look at the count and not just
    // at the code.
    if (total > MAX_CLIQUES) return 0;
    const int64_t in_cliques = g.clique_start[g.clique_count];
    const bool with_weights = weights != nullptr && out_weights != nullptr;
    KSM_TRY(starts.reserve(env, total + 1));
    KSM_TRY(members.reserve(env, in_cliques + 2 * loose));
    if (with_weights) KSM_TRY(out_w.reserve(env, total));
    std::memcpy(starts.data(), g.clique_start.data(), size_t(g.clique_count + 1) * sizeof(int64_t));
    if (in_cliques > 0)
        std::memcpy(members.data(), g.members.data(), size_t(in_cliques) * sizeof(int32_t));
    if (with_weights)
        for (int64_t k = 0; k < g.clique_count; k++) out_w[k] = g.clique_weight[k];
    // Continues from the copied offsets: starts[k] already holds at for the first loose pair, so
    // each pair needs to write only its end.
    int64_t k = g.clique_count, at = in_cliques;
    for (int32_t u = 0; u < g.num_nodes; u++)
        for (int64_t p = g.start[u]; p < g.start[u + 1]; p++) {
            if (g.label[p] < 0) continue;
            members[at++] = u;
            members[at++] = g.neighbour[p];
            if (with_weights) out_w[k] = g.weight[p];
            starts[++k] = at;
        }
    work_counter_charge(work, double(total) + double(at));
    *out_count = total;
    if (out_triangle_count != nullptr) *out_triangle_count = g.clique_count;
    *out_starts = starts.release();
    *out_members = members.release();
    if (with_weights) *out_weights = out_w.release();
    return 0;
}

// Returns the number of free literals when the row is a clique over binaries with coefficients of
// +1 or -1, else 0; null out_literals just counts. It relies on current activity data, with
// row_min_gap read as minimum activity less right-hand side. For x0 + x1 - x2 <= 0 the gap is -1,
// and the literals are x0, x1 and ~x2, written 0, 1 and n + 2.
int32_t presolve_row_clique_literals(PresolveModel *pm, double feas_tol, int32_t row,
                                     int32_t max_size, int32_t *out_literals) {
    if (pm->col_type == nullptr || pm->row_len[row] < 2 || pm->row_min_inf[row] != 0 ||
        pm->row_max_inf[row] != 0 || !(pm->row_min_gap[row] < -feas_tol))
        return 0;
    const double gap = pm->row_min_gap[row];
    const int32_t n = pm->num_cols;
    int32_t listed = 0, counted = 0;
    double units = 0.0;
    bool ok = true;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0) continue;
        units += 3.0;
        if (pm->col_type[j] != 'B') {
            ok = false;
            break;
        }
        // A column already fixed is no literal, but is counted so that the length check at the end
        // can account for it.
        if (pm->col_lb[j] > 0.5 || pm->col_ub[j] < 0.5) {
            counted++;
            continue;
        }
        const double mag = std::fabs(e->value);
        // One literal leaving its base raises the minimum activity by mag. If room remains after
        // that, the row does not limit the literals to one: x0 + x1 <= 2 has gap -2, and 1 - 2 =
        // -1 refuses it.
        if (std::fabs(mag - 1.0) > COEF_TOL || mag + gap < -COEF_TOL || listed >= max_size) {
            ok = false;
            break;
        }
        if (out_literals != nullptr) out_literals[listed] = e->value > 0.0 ? j : n + j;
        listed++;
    }
    work_counter_charge(pm->work, units);
    // The live entries walked must match the recorded length; a mismatch refuses the row.
    if (!ok || counted + listed != pm->row_len[row] || listed < 2) return 0;
    return listed;
}

// Flags the rows that have an entry in the range table, so that callers can test a row by index
// instead of searching the table.
int presolve_ranged_row_flags(Env *env, const PresolveModel *pm, EnvArray<uint8_t> *flags) {
    KSM_TRY(flags->reserve_zeroed(env, int64_t(pm->num_rows) + 1));
    std::fill(flags->data(), flags->data() + pm->num_rows, uint8_t(0));
    if (pm->ranges.rows != nullptr)
        for (int32_t k = 0; k < pm->ranges.slots; k++) {
            const int32_t r = pm->ranges.rows[k];
            // Slots whose row number lies outside the model are passed over.
            if (r >= 0 && r < pm->num_rows) (*flags)[r] = 1;
        }
    return 0;
}

namespace {

// Writes the members of clique k from the third on into its seed row r;
// for an equality row they are fixed at 0 instead.
int apply_clique(PresolveModel *pm, Env *env, const CliqueGraph *g, int64_t k, int32_t r) {
    // Literals are decoded as in the graph: below n the column itself, from n on the complement of
    // column lit - n.
    const int32_t n = pm->num_cols;
    const double inf = presolve_inf_bound(env);
    // The first two members are the seed pair, which are the row's own two literals, so new ones
    // start at the third.
    const int64_t first = g->clique_start[k] + 2, last = g->clique_start[k + 1];
    // In an equality one of the seed's two literals is on, so every further member must be off:
    // x_j = 0 for a plain literal, x_j = 1 for a complemented one. A member already fixed on is a
    // contradiction, reported as 3 with its column.
    if (pm->row_sense[r] == '=') {
        for (int64_t e = first; e < last; e++) {
            const int32_t lit = g->members[e];
            const bool plain = lit < n;
            const int32_t j = plain ? lit : lit - n;
            if (plain ? pm->col_lb[j] > 0.5 : pm->col_ub[j] < 0.5) {
                pm->infeas.col = j;
                return 3;
            }
            if (plain ? pm->col_ub[j] < 0.5 : pm->col_lb[j] > 0.5) continue;
            if (pm->col_len[j] < 0) continue;
            KSM_TRY(presolve_fix_col_with_q(env, pm, j, plain ? 0.0 : 1.0, inf, 1));
        }
        return 0;
    }
    // Find the end of the row, so that the new entries follow its own.
    PresolveNode **tail = &pm->row_head[r];
    while (*tail != nullptr) tail = &(*tail)->next_in_row;
    double rhs_change = 0.0;
    bool inserted = false;
    for (int64_t e = first; e < last; e++) {
        const int32_t lit = g->members[e];
        const bool plain = lit < n;
        const int32_t j = plain ? lit : lit - n;
        const double a = plain ? 1.0 : -1.0;
        // A complemented literal enters as 1 - x_j, so its constant moves to the right. Adding x2
        // and ~x3 to x0 + x1 <= 1 gives x0 + x1 + x2 - x3 <= 0.
        if (!plain) rhs_change -= 1.0;
        // A column at 0 needs no entry; for a complemented literal the constant already moved
        // above is its whole effect.
        if (pm->col_ub[j] < 0.5) continue;
        if (pm->col_lb[j] > 0.5) {
            // A column at 1 contributes its coefficient as a constant. For a plain literal the
            // side drops by 1; for a complemented one the +1 cancels the -1 taken above.
            rhs_change -= a;
            continue;
        }
        PresolveNode *node = nullptr;
        KSM_TRY(presolve_insert_nonzero_after(env, pm, j, r, a, nullptr, tail, &node));
        // Advancing the link keeps the next insertion at the end without walking the row again.
        tail = &node->next_in_row;
        presolve_mark_col(pm->worklist, j);
        pm->counts.coef_changes++;
        inserted = true;
    }
    pm->row_rhs[r] += rhs_change;
    if (inserted || std::fabs(rhs_change) > COEF_TOL) presolve_mark_row(pm->worklist, r);
    // The activity data of the grown row, from scratch.
    presolve_compute_row_activity(pm, env, 1, &r);
    return 0;
}

}  // namespace

// Works on the pending rows of the worklist. Rows that are cliques supply pairs; two-literal rows
// carry their row number as label, so the marks tell afterwards what becomes of them. Given x0 +
// x1 <= 1, x0 + x2 <= 1 and x1 + x2 <= 1 among the rows, one grows to x0 + x1 + x2 <= 1 and the
// other two are removed. Returns 0, 3 when a fixing contradicts the bounds, or an error code.
int presolve_clique_merge_rows(PresolveModel *pm, Env *env, Timer *timer) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->worklist == nullptr) return ERR_INVALID_ARGUMENT;
    if (pm->col_type == nullptr || pm->num_rows <= 0 || pm->num_cols < 2) return 0;
    if (2 * int64_t(pm->num_cols) + 1 > MAX_NODES) return 0;
    const double feas_tol = env->pv.FeasibilityTol;
    const int32_t n = pm->num_cols;
    int32_t taken = 0;
    int32_t *taken_rows = nullptr;
    presolve_take_pending_rows(pm->worklist, pm, &taken, &taken_rows);
    if (taken == 0) return 0;
    // A copy: the fixings below queue rows in the worklist.
    EnvArray<int32_t> rows;
    EnvArray<int32_t> sizes;
    KSM_TRY(rows.reserve(env, taken));
    KSM_TRY(sizes.reserve(env, taken));
    std::memcpy(rows.data(), taken_rows, size_t(taken) * sizeof(int32_t));
    EnvArray<uint8_t> ranged;
    KSM_TRY(presolve_ranged_row_flags(env, pm, &ranged));

    // The clique test reads the activity data: fresh ones for the rows
    // examined, whatever the passes before left.
    presolve_compute_row_activity(pm, env, taken, rows.data());

    // Pairs per clique size, and the size cap that keeps them below L.
    int64_t pairs_of_size[MAX_ROW_CLIQUE + 1] = {};
    for (int32_t k = 0; k < taken; k++) {
        const int32_t r = rows[k];
        // Ranged and short rows get size 0 and so supply no pairs; being unlabelled, they are
        // neither grown nor removed.
        sizes[k] = pm->row_len[r] >= 2 && ranged[r] == 0
                       ? presolve_row_clique_literals(pm, feas_tol, r, MAX_ROW_CLIQUE, nullptr)
                       : 0;
        const int64_t d = sizes[k];
        pairs_of_size[d] += d * (d - 1) / 2;
    }
    work_counter_charge(pm->work, 5.0 * double(taken));
    // A row of size 2 has exactly one pair, so this entry is also the number of such rows.
    if (pairs_of_size[2] < MIN_PAIR_ROWS) return 0;
    const int64_t limit = 2 * pm->num_nonzeros + 10000;
    int32_t cap = 1;
    int64_t sum = 0;
    for (int32_t d = 2; d <= MAX_ROW_CLIQUE; d++) {
        sum += pairs_of_size[d];
        // With 1000 nonzeros the limit is 12000. 500 pair rows and two rows of size 100 give 500 +
        // 9900 = 10400 pairs; a row of size 150 would add 11175, so cap stops at 149. If the pair
        // rows alone reach the limit, cap stays 1 and no graph is built.
        if (sum >= limit) break;
        cap = d;
    }

    EnvArray<int32_t> pairs, labels, lits;
    int64_t num_pairs = 0;
    if (cap >= 2) {
        int64_t room = 0;
        for (int32_t d = 2; d <= cap; d++) room += pairs_of_size[d];
        KSM_TRY(pairs.reserve(env, 2 * room));
        KSM_TRY(labels.reserve(env, room));
        KSM_TRY(lits.reserve(env, cap));
        for (int32_t k = 0; k < taken; k++) {
            const int32_t d = sizes[k];
            if (d < 2 || d > cap) continue;
            const int32_t r = rows[k];
            presolve_row_clique_literals(pm, feas_tol, r, cap, lits.data());
            for (int32_t a = 0; a < d; a++)
                for (int32_t b = a + 1; b < d; b++) {
                    pairs[2 * num_pairs] = std::min(lits[a], lits[b]);
                    pairs[2 * num_pairs + 1] = std::max(lits[a], lits[b]);
                    // Pairs of longer rows only lend adjacency: they help to close and extend
                    // cliques, but cannot seed one, and their rows are not marked.
                    labels[num_pairs] = d == 2 ? r : CLIQUE_LABEL_PASSIVE;
                    num_pairs++;
                }
            work_counter_charge(pm->work, 5.0 + 10.0 * double(d) * double(d - 1) / 2.0);
        }
    }
    // A triangle takes three pairs.
    if (num_pairs < 3) return 0;
    CliqueGraph g{};
    // The label count is the number of rows, so mark can be indexed by row number.
    KSM_TRY(clique_graph_build(env, &g, pm->num_rows, n, num_pairs, pairs.data(), labels.data(),
                               nullptr, pm->work));
    pairs.reset();
    labels.reset();

    PresolveTick tick = presolve_tick_start(pm);
    for (int32_t u = 0; u + 2 < g.num_nodes; u++) {
        if (timer != nullptr && timer_limit_reached(timer, pm->work)) break;
        KSM_TRY(presolve_tick(env, pm, &tick));
        // Leaving here is possible because no row has been merged yet; the other two exits go on
        // with the cliques found so far.
        if (tick.spent) return 0;
        if (tick.early) break;
        KSM_TRY(clique_graph_cover_node(env, &g, u, pm->work));
    }

    // The seed rows first, so that no covered row goes before the clique
    // that implies it is in place.
    for (int32_t k = 0; k < taken; k++) {
        const int32_t r = rows[k];
        const int64_t m = g.mark[r];
        // The length is tested again because fixings made for an earlier clique can take rows out
        // of the model.
        if (m <= 0 || pm->row_len[r] < 0) continue;
        g.mark[r] = 0;
        KSM_TRY(apply_clique(pm, env, &g, m - 1, r));
    }
    const int32_t removed_before = pm->counts.rows_removed;
    int32_t deleted = 0;
    for (int32_t k = 0; k < taken; k++) {
        const int32_t r = rows[k];
        // An equality stays even when covered: the clique implies at most one of its literals, not
        // exactly one.
        if (g.mark[r] != -1 || pm->row_len[r] < 0 || pm->row_sense[r] != '<') continue;
        g.mark[r] = 0;
        // Must precede the removal, while the row's entries still lead to its columns.
        presolve_mark_row_cols(pm->worklist, pm, r);
        presolve_remove_row_linked(pm, r);
        deleted++;
    }
    if (deleted > 0) {
        pm->counts.rows_implied_removed = 1;
        // Purges once more than a fifth of the rows present before the deletions are gone: with
        // 1000 rows, 100 of them removed earlier, from the 181st deletion on.
        if (deleted > (pm->num_rows - removed_before) / 5) presolve_purge_deleted_nonzeros(pm, 1);
    }
    return 0;
}
