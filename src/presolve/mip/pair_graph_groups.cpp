// Groups of columns that pairwise keep a distance (pair_graph_groups.h).
#include "presolve/mip/pair_graph_groups.h"

#include <algorithm>

#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The pair graph: each distinct pair once (a < b) with its largest gap, and
// per column its pairs as (neighbour, pair id) in increasing neighbour
// order.
struct PairGraph {
    // The edge arrays are reserved for all accepted pairs, repeats included, so only their first
    // edge_count entries hold data.
    int64_t edge_count = 0;
    EnvArray<int32_t> edge_a;
    EnvArray<int32_t> edge_b;
    EnvArray<double> edge_gap;
    // The entries of column j run from adj_start[j] up to but not including adj_start[j + 1], in
    // both adj_col and adj_edge.
    EnvArray<int64_t> adj_start;  // ncols + 1
    EnvArray<int32_t> adj_col;
    // An edge id appears twice, once under each end, so one used flag per id takes the pair away
    // from both columns at once.
    EnvArray<int64_t> adj_edge;
};

// Sorts indices of the pairs rather than the pairs themselves, merges equal neighbours into edges,
// then lays out the adjacency lists by counting, prefix sums and two filling passes.
int build_graph(Env *env, int32_t ncols, int64_t pair_count, const int32_t *pairs,
                const double *gaps, PairGraph *g, WorkCounter *work) {
    EnvArray<int64_t> order;
    KSM_TRY(order.reserve(env, pair_count));
    int64_t kept = 0;
    for (int64_t k = 0; k < pair_count; k++) {
        const int32_t p = pairs[2 * k], q = pairs[2 * k + 1];
        // A column paired with itself or an index outside 0 .. ncols - 1 is dropped here, so the
        // later code indexes per-column arrays without checking.
        if (p == q || p < 0 || q < 0 || p >= ncols || q >= ncols) continue;
        order[kept++] = k;
    }
    auto lo = [&](int64_t k) { return std::min(pairs[2 * k], pairs[2 * k + 1]); };
    auto hi = [&](int64_t k) { return std::max(pairs[2 * k], pairs[2 * k + 1]); };
    std::sort(order.data(), order.data() + kept, [&](int64_t x, int64_t y) {
        if (lo(x) != lo(y)) return lo(x) < lo(y);
        if (hi(x) != hi(y)) return hi(x) < hi(y);
        // The input position settles ties, which makes the order total and the result independent
        // of how std::sort treats equal keys.
        return x < y;
    });
    work_counter_charge(work, 4.0 * static_cast<double>(kept));
    KSM_TRY(g->edge_a.reserve(env, kept));
    KSM_TRY(g->edge_b.reserve(env, kept));
    KSM_TRY(g->edge_gap.reserve(env, kept));
    int64_t e = 0;
    for (int64_t t = 0; t < kept; t++) {
        const int64_t k = order[t];
        // Repeats are adjacent after the sort whichever way round they were given: (3, 1) with gap
        // 2 and (1, 3) with gap 5 become the one edge (1, 3) with gap 5.
        if (e > 0 && g->edge_a[e - 1] == lo(k) && g->edge_b[e - 1] == hi(k)) {
            g->edge_gap[e - 1] = std::max(g->edge_gap[e - 1], gaps[k]);
            continue;
        }
        g->edge_a[e] = lo(k);
        g->edge_b[e] = hi(k);
        g->edge_gap[e] = gaps[k];
        e++;
    }
    g->edge_count = e;
    KSM_TRY(g->adj_start.reserve_zeroed(env, static_cast<int64_t>(ncols) + 1));
    KSM_TRY(g->adj_col.reserve(env, 2 * e));
    KSM_TRY(g->adj_edge.reserve(env, 2 * e));
    int64_t *start = g->adj_start.data();
    for (int64_t k = 0; k < e; k++) {
        // Degrees are counted one slot up so that the prefix sum turns them into starts. Edges (0,
        // 1) and (0, 2) on three columns count as 0, 2, 1, 1 and sum to 0, 2, 3, 4.
        start[g->edge_a[k] + 1]++;
        start[g->edge_b[k] + 1]++;
    }
    for (int32_t j = 0; j < ncols; j++) start[j + 1] += start[j];
    EnvArray<int64_t> fill;
    KSM_TRY(fill.reserve(env, static_cast<int64_t>(ncols) + 1));
    // The filling passes advance a copy, since start must keep the beginnings of the lists.
    for (int32_t j = 0; j <= ncols; j++) fill[j] = start[j];
    // Edges are in (a, b) order, so each column's list comes out by
    // increasing neighbour: first the smaller neighbours (as b), then the
    // larger ones (as a).
    for (int64_t k = 0; k < e; k++) {
        const int32_t b = g->edge_b[k];
        g->adj_col[fill[b]] = g->edge_a[k];
        g->adj_edge[fill[b]++] = k;
    }
    for (int64_t k = 0; k < e; k++) {
        const int32_t a = g->edge_a[k];
        g->adj_col[fill[a]] = g->edge_b[k];
        g->adj_edge[fill[a]++] = k;
    }
    work_counter_charge(work, 6.0 * static_cast<double>(e) + static_cast<double>(ncols));
    return 0;
}

// Work arrays shared by the search and the growth. Between calls edge_to is all -1 and joined,
// is_member and is_candidate are all 0; each function restores what it set through the lists it
// walked, not by sweeping all columns. Only used carries information from one group to the next.
struct GroupScratch {
    EnvArray<uint8_t> used;      // per edge
    EnvArray<int64_t> edge_to;   // per column: the unused edge to the column being scanned, -1
    EnvArray<int32_t> joined;    // per column: members it is joined to by unused edges
    EnvArray<uint8_t> is_member;
    EnvArray<uint8_t> is_candidate;
    EnvArray<int32_t> touched;   // columns whose joined count is not 0
    EnvArray<int32_t> members;
    EnvArray<int32_t> candidates;
    int32_t touched_count = 0;
    int32_t member_count = 0;
};

// Relies on starts[count] already holding the end of the last group, so starts[0] must be set
// before the first call. The count moves only after all three arrays have grown.
int append_group(Env *env, PairGraphGroups *out, const int32_t *members, int32_t count,
                 double gap) {
    const int64_t at = out->starts[out->count];
    KSM_TRY(out->members.grow(env, at + count));
    KSM_TRY(out->gaps.grow(env, static_cast<int64_t>(out->count) + 1));
    KSM_TRY(out->starts.grow(env, static_cast<int64_t>(out->count) + 2));
    for (int32_t k = 0; k < count; k++) out->members[at + k] = members[k];
    out->gaps[out->count] = gap;
    out->count++;
    out->starts[out->count] = at + count;
    return 0;
}

void join_member(const PairGraph &g, GroupScratch *s, int32_t u, WorkCounter *work) {
    s->is_member[u] = 1;
    s->members[s->member_count++] = u;
    for (int64_t p = g.adj_start[u]; p < g.adj_start[u + 1]; p++) {
        if (s->used[g.adj_edge[p]] != 0) continue;
        const int32_t v = g.adj_col[p];
        // A column is listed when its count leaves 0, hence at most once per clique, and touched
        // never needs more than ncols entries.
        if (s->joined[v]++ == 0) s->touched[s->touched_count++] = v;
    }
    work_counter_charge(work, 2.0 * static_cast<double>(g.adj_start[u + 1] - g.adj_start[u]));
}

// Grows the clique of the triangle (c, a, b), uses up its pairs and
// appends it as a group.
int grow_clique(Env *env, const PairGraph &g, GroupScratch *s, int32_t c, int32_t a, int32_t b,
                PairGraphGroups *out, WorkCounter *work) {
    // The three corners must be joined by unused edges. No edge is marked used until growth ends,
    // because the joined counts depend on those flags staying put.
    s->member_count = 0;
    s->touched_count = 0;
    join_member(g, s, c, work);
    join_member(g, s, a, work);
    join_member(g, s, b, work);
    for (;;) {
        int32_t cand_count = 0;
        for (int32_t t = 0; t < s->touched_count; t++) {
            const int32_t v = s->touched[t];
            // A count equal to member_count means an unused edge to every member. With three
            // members, a column joined to two of them is no candidate.
            if (s->is_member[v] == 0 && s->joined[v] == s->member_count) {
                s->candidates[cand_count++] = v;
                s->is_candidate[v] = 1;
            }
        }
        if (cand_count == 0) break;
        int32_t best = -1, best_score = -1;
        for (int32_t t = 0; t < cand_count; t++) {
            const int32_t v = s->candidates[t];
            int32_t score = 0;
            // The score is the number of other candidates that would remain after taking v, so the
            // choice keeps the most room for further growth.
            for (int64_t p = g.adj_start[v]; p < g.adj_start[v + 1]; p++)
                if (s->used[g.adj_edge[p]] == 0 && s->is_candidate[g.adj_col[p]] != 0) score++;
            work_counter_charge(work, static_cast<double>(g.adj_start[v + 1] - g.adj_start[v]));
            // Ties go to the smaller column, so the order of touched does not affect the result.
            if (score > best_score || (score == best_score && v < best)) {
                best = v;
                best_score = score;
            }
        }
        for (int32_t t = 0; t < cand_count; t++) s->is_candidate[s->candidates[t]] = 0;
        join_member(g, s, best, work);
    }
    for (int32_t t = 0; t < s->touched_count; t++) s->joined[s->touched[t]] = 0;
    // The pairs inside the clique: its gap, and they are used up.
    double gap = 1e100;
    for (int32_t i = 0; i < s->member_count; i++) {
        const int32_t u = s->members[i];
        for (int64_t p = g.adj_start[u]; p < g.adj_start[u + 1]; p++)
            if (s->used[g.adj_edge[p]] == 0) s->edge_to[g.adj_col[p]] = g.adj_edge[p];
        for (int32_t k = i + 1; k < s->member_count; k++) {
            // Each pair is visited once, from its earlier member. The lookup cannot give -1, since
            // members are pairwise joined by edges still unused at this point.
            const int64_t e = s->edge_to[s->members[k]];
            // The group can promise only its weakest pair: edges with gaps 3, 5 and 4 give a group
            // gap of 3.
            gap = std::min(gap, g.edge_gap[e]);
            s->used[e] = 1;
        }
        // Clears every neighbour without testing used, because edges marked just above would
        // otherwise leave stale ids behind.
        for (int64_t p = g.adj_start[u]; p < g.adj_start[u + 1]; p++)
            s->edge_to[g.adj_col[p]] = -1;
    }
    for (int32_t i = 0; i < s->member_count; i++) s->is_member[s->members[i]] = 0;
    return append_group(env, out, s->members.data(), s->member_count, gap);
}

// A triangle of unused pairs at column c: true with its other corners.
bool find_triangle(const PairGraph &g, GroupScratch *s, int32_t c, int32_t *a_out,
                   int32_t *b_out, WorkCounter *work) {
    // Marks the unused neighbours of c in edge_to, then scans the list of each such neighbour a
    // for a marked column b; the edges c-a, a-b and c-b are then all unused.
    const int64_t begin = g.adj_start[c], end = g.adj_start[c + 1];
    for (int64_t p = begin; p < end; p++)
        if (s->used[g.adj_edge[p]] == 0) s->edge_to[g.adj_col[p]] = g.adj_edge[p];
    bool found = false;
    for (int64_t p = begin; p < end && !found; p++) {
        if (s->used[g.adj_edge[p]] != 0) continue;
        const int32_t a = g.adj_col[p];
        for (int64_t r = g.adj_start[a]; r < g.adj_start[a + 1]; r++) {
            const int32_t b = g.adj_col[r];
            if (b == c || s->used[g.adj_edge[r]] != 0 || s->edge_to[b] < 0) continue;
            *a_out = a;
            *b_out = b;
            found = true;
            break;
        }
        work_counter_charge(work, static_cast<double>(g.adj_start[a + 1] - g.adj_start[a]));
    }
    for (int64_t p = begin; p < end; p++) s->edge_to[g.adj_col[p]] = -1;
    return found;
}

// Splits the edges into groups so that each edge lands in exactly one: cliques of three or more
// first, then the leftovers as pairs. Edges 0-1, 0-2, 1-2 and 2-3 give {0, 1, 2} and {2, 3}.
int cover_by_groups(Env *env, int32_t ncols, const PairGraph &g, PairGraphGroups *out,
                    WorkCounter *work) {
    GroupScratch s;
    const int64_t e = g.edge_count;
    KSM_TRY(s.used.reserve_zeroed(env, e));
    KSM_TRY(s.edge_to.reserve(env, ncols));
    // Zero is a valid edge id, so -1 marks the absence of an edge.
    for (int32_t j = 0; j < ncols; j++) s.edge_to[j] = -1;
    KSM_TRY(s.joined.reserve_zeroed(env, ncols));
    KSM_TRY(s.is_member.reserve_zeroed(env, ncols));
    KSM_TRY(s.is_candidate.reserve_zeroed(env, ncols));
    KSM_TRY(s.touched.reserve(env, ncols));
    KSM_TRY(s.members.reserve(env, ncols));
    KSM_TRY(s.candidates.reserve(env, ncols));
    KSM_TRY(out->starts.reserve(env, 16));
    out->starts[0] = 0;
    for (int32_t c = 0; c < ncols; c++) {
        int32_t a = -1, b = -1;
        // Every clique uses up at least three edges, so the loop ends. Edges are never released,
        // so a column left without a triangle needs no second visit.
        while (find_triangle(g, &s, c, &a, &b, work))
            KSM_TRY(grow_clique(env, g, &s, c, a, b, out, work));
    }
    for (int64_t k = 0; k < e; k++) {
        if (s.used[k] != 0) continue;
        const int32_t two[2] = {g.edge_a[k], g.edge_b[k]};
        KSM_TRY(append_group(env, out, two, 2, g.edge_gap[k]));
    }
    work_counter_charge(work, 2.0 * static_cast<double>(e));
    return 0;
}

}  // namespace

// Leaves out empty both on failure, where partial groups are discarded, and when no usable pair
// exists. In the latter case starts[0] is never written, so count has to be consulted first.
int pair_graph_groups(Env *env, int32_t ncols, int64_t pair_count, const int32_t *pairs,
                      const double *gaps, PairGraphGroups *out, WorkCounter *work) {
    *out = PairGraphGroups{};
    if (ncols <= 0 || pair_count <= 0) return 0;
    PairGraph g;
    int rc = build_graph(env, ncols, pair_count, pairs, gaps, &g, work);
    if (rc == 0 && g.edge_count > 0) rc = cover_by_groups(env, ncols, g, out, work);
    if (rc != 0) *out = PairGraphGroups{};
    return rc;
}
