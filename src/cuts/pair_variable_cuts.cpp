// The pair-variable separator (pair_variable_cuts.h).
//
// Validity.  The literal graph holds in the whole tree.  The cycle cuts
// read no bounds and are global.  The group and precedence cuts read the
// node's bounds (their smallest lower or largest upper bound); such a cut
// is filed local to the node's subtree unless the global bounds give the
// same right-hand side.
//
// A precedence cut x_j >= H + sum over switched-on predecessors i of t_i
// chains the predecessors by value: x_j lies above the highest of them by
// its arc's distance, and each predecessor lies above the next lower one
// by the group's gap, or by t_i > gap when i's arcs say so.  That larger
// t_i holds only where the order of i and every other member decides a
// switch: i's arc to the other member and the arc back use the two values
// of one switch column, so the member above i has its arc from i switched
// on.  Without such a pair for every other member, t_i is the group's gap.
#include "cuts/pair_variable_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/literal_graph.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/plugin_tables.h"
#include "mip/solutions/deferred_buffer.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"
#include "runtime/work.h"

namespace {

constexpr double MIN_VIOLATION = 0.001;
constexpr double INFINITE_BOUND = 1e30;
constexpr double INTEGRAL_TOL = 1e-5;
constexpr double MOSTLY_OFF = 0.999;
constexpr int32_t BARRED_WEIGHT = 1001;
constexpr double PRECEDENCE_BOUND_LIMIT = 1e6;

// What every family reads.
struct SeparationSite {
    MipNode *node = nullptr;
    MipSearch *search = nullptr;
    const LiteralGraph *graph = nullptr;
    Env *env = nullptr;
    const double *x = nullptr;
    const double *lb = nullptr;  // the node's bounds
    const double *ub = nullptr;
    const double *global_lb = nullptr;  // null when the search keeps none
    const double *global_ub = nullptr;
    int32_t depth = 0;
    int32_t n = 0;
    int32_t *found = nullptr;
    WorkCounter *work = nullptr;
};

// Hands sum coefs * x <= rhs (scale 1) or >= rhs (scale -1) to the node's
// buffer, local to the node when `local` and below the root.
int add_pair_cut(const SeparationSite &s, int32_t len, const int32_t *cols, double *coefs,
                 double rhs, double scale, bool local) {
    if (scale < 0.0) {
        for (int32_t k = 0; k < len; k++) coefs[k] = -coefs[k];
        rhs = -rhs;
    }
    int rc = 0;
    if (local && s.depth > 0)
        rc = add_local_cut_to_pool(s.node, s.node, len, cols, coefs, '<', rhs, CUT_PAIR_VAR,
                                   s.work);
    else
        rc = add_cut_to_pool(s.node, len, cols, coefs, '<', rhs, CUT_PAIR_VAR, s.work);
    if (rc == 0 && s.found != nullptr) (*s.found)++;
    return rc;
}

// ---- difference groups ----

struct GroupScratch {
    EnvArray<int32_t> cols;
    EnvArray<double> values;
    EnvArray<double> ones;
};

// One pass over the members in `order` (their LP values ascending for the
// lower pass, descending for the upper one).  dir -1: sum of the first j
// >= j (L + (j - 1) w); dir +1: sum <= j (U - (j - 1) w).
int group_pass(const SeparationSite &s, const int32_t *order, int32_t size, double w, int dir,
               GroupScratch *g, int32_t *longest) {
    double sum = 0.0;
    double bound = dir < 0 ? 1e100 : -1e100;         // node bound of the members taken
    double global_bound = dir < 0 ? 1e100 : -1e100;  // the same over the global bounds
    double previous = 0.0;
    bool rising = false;
    for (int32_t j = 0; j <= size; j++) {
        double value = -1.0;
        double next_bound = bound;
        bool ends = true;
        if (j < size) {
            const int32_t col = order[j];
            const double b = dir < 0 ? s.lb[col] : s.ub[col];
            if (dir < 0 ? b > -INFINITE_BOUND : b < INFINITE_BOUND) {
                next_bound = dir < 0 ? std::min(bound, b) : std::max(bound, b);
                const double taken = sum + s.x[col];
                value = dir < 0 ? (j * w + next_bound) * (j + 1) - taken
                                : (j * w - next_bound) * (j + 1) + taken;
                ends = false;
            }
        }
        if (value > previous) {
            rising = true;
        } else {
            if (rising && previous > MIN_VIOLATION) {
                // The cut over the first j members, with their own bound:
                // the one whose violation was just measured.
                const double rhs = dir < 0 ? (w * (j - 1) + bound) * j : (bound - w * (j - 1)) * j;
                for (int32_t k = 0; k < j; k++) g->ones[k] = 1.0;
                const bool local = s.global_lb == nullptr || bound != global_bound;
                KSM_TRY(add_pair_cut(s, j, order, g->ones.data(), rhs, dir < 0 ? -1.0 : 1.0,
                                     local));
                *longest = std::max(*longest, j);
            }
            rising = false;
        }
        if (ends) break;
        const int32_t col = order[j];
        sum += s.x[col];
        bound = next_bound;
        if (s.global_lb != nullptr)
            global_bound = dir < 0 ? std::min(global_bound, s.global_lb[col])
                                   : std::max(global_bound, s.global_ub[col]);
        previous = value;
    }
    return 0;
}

int difference_group_cuts(const SeparationSite &s) {
    const LiteralGroups &groups = s.graph->groups;
    if (groups.count == 0) return 0;
    int64_t largest = 0;
    for (int32_t grp = 0; grp < groups.count; grp++)
        largest = std::max(largest, groups.starts[grp + 1] - groups.starts[grp]);
    GroupScratch g;
    KSM_TRY(g.cols.reserve(s.env, largest));
    KSM_TRY(g.values.reserve(s.env, largest));
    KSM_TRY(g.ones.reserve(s.env, largest));
    int32_t longest = 0;
    double members_seen = 0.0;
    for (int32_t grp = 0; grp < groups.count; grp++) {
        const int64_t b = groups.starts[grp];
        const int32_t size = static_cast<int32_t>(groups.starts[grp + 1] - b);
        const double w = 0.5 * groups.gap[grp];
        for (int32_t k = 0; k < size; k++) g.cols[k] = groups.members[b + k];
        const double *x = s.x;
        std::sort(g.cols.data(), g.cols.data() + size,
                  [x](int32_t p, int32_t q) { return x[p] != x[q] ? x[p] < x[q] : p < q; });
        members_seen += size;
        KSM_TRY(group_pass(s, g.cols.data(), size, w, -1, &g, &longest));
        std::reverse(g.cols.data(), g.cols.data() + size);
        KSM_TRY(group_pass(s, g.cols.data(), size, w, 1, &g, &longest));
    }
    work_counter_charge(s.work, 4.0 * members_seen + longest);
    return 0;
}

// ---- cycles of equality and complement arcs ----

double switch_offness(const double *x, int32_t col, int32_t val) {
    return val == 1 ? 1.0 - x[col] : x[col];
}

int32_t arc_weight(double off) {
    return 1 + static_cast<int32_t>(std::floor(1000.0 * std::max(0.0, std::min(off, 2.0))));
}

bool integral(double v) { return v - std::floor(v + INTEGRAL_TOL) <= INTEGRAL_TOL; }

struct CycleScratch {
    EnvArray<int32_t> weight;     // complement slots, then equality slots
    EnvArray<int32_t> pred_node;  // 2n: -1 until reached
    EnvArray<int32_t> pred_arc;   // 2n: the slot (equality slots after the complement ones)
    EnvArray<int32_t> touched;    // 2n
    EnvArray<int32_t> cut_cols;
    EnvArray<double> cut_coefs;
    IndexedHeap *heap = nullptr;
    Env *env = nullptr;
    int32_t touched_count = 0;
    ~CycleScratch() { heap_free(env, &heap); }
};

// The complement slot at b that lists the same complement equality as
// slot s (listed at a); -1 when there is none.
int32_t mate_slot(const LiteralComplementArcs &ca, int32_t s) {
    const int32_t b = ca.neighbour[s];
    for (int32_t t = ca.starts[b]; t < ca.starts[b + 1]; t++)
        if (t != s && ca.neighbour[t] == ca.own[s] && ca.switch_col[t] == ca.switch_col[s] &&
            ca.switch_val[t] == ca.switch_val[s])
            return t;
    return -1;
}

void reach(CycleScratch *c, int32_t v, int32_t from, int32_t arc, int32_t dist, int32_t start,
           WorkCounter *work) {
    if (v == start) return;
    if (c->pred_node[v] < 0) {
        c->pred_node[v] = from;
        c->pred_arc[v] = arc;
        c->touched[c->touched_count++] = v;
        heap_push_int(c->heap, v, -dist);
        work_counter_charge(work, 10.0);
    } else if (heap_contains(c->heap, v) && -heap_key(c->heap, v) > dist) {
        c->pred_node[v] = from;
        c->pred_arc[v] = arc;
        heap_update_int(c->heap, v, -dist);
        work_counter_charge(work, 10.0);
    }
}

// Shortest path from node start to node target within budget, the tested
// arc's two slots left out.  True when target was reached.
bool shortest_path(const SeparationSite &s, CycleScratch *c, int32_t start, int32_t target,
                   int32_t budget, int32_t skip1, int32_t skip2) {
    const LiteralEqualityArcs &ea = s.graph->equalities;
    const LiteralComplementArcs &ca = s.graph->complements;
    const int32_t n = s.n;
    const int32_t cslots = ca.slots;
    c->pred_node[start] = start;
    c->pred_arc[start] = -1;
    c->touched[c->touched_count++] = start;
    heap_push_int(c->heap, start, 0);
    while (c->heap->size > 0) {
        const int32_t u = heap_top(c->heap);
        const int32_t du = -heap_key(c->heap, u);
        heap_pop_int(c->heap);
        work_counter_charge(s.work, 4.0);
        if (u == target) return true;
        const int32_t col = u < n ? u : u - n;
        const int32_t side = u < n ? 0 : 1;
        for (int32_t t = ea.starts[col]; t < ea.starts[col + 1]; t++) {
            const int32_t d = du + c->weight[cslots + t];
            if (d > budget) continue;
            reach(c, ea.neighbour[t] + side * n, u, cslots + t, d, start, s.work);
        }
        for (int32_t t = ca.starts[col]; t < ca.starts[col + 1]; t++) {
            if (t == skip1 || t == skip2) continue;
            const int32_t d = du + c->weight[t];
            if (d > budget) continue;
            reach(c, ca.neighbour[t] + (1 - side) * n, u, t, d, start, s.work);
        }
        work_counter_charge(s.work, 4.0 * (ea.starts[col + 1] - ea.starts[col] +
                                           ca.starts[col + 1] - ca.starts[col]));
    }
    return false;
}

// The cut of the cycle: the path's arcs from target back to start and the
// tested slot.  At least one switch is off: sum over the switches of their
// off-ness >= 1.
int add_cycle_cut(const SeparationSite &s, CycleScratch *c, int32_t start, int32_t target,
                  int32_t tested) {
    const LiteralEqualityArcs &ea = s.graph->equalities;
    const LiteralComplementArcs &ca = s.graph->complements;
    const int32_t cslots = ca.slots;
    int32_t len = 0;
    auto add_switch = [&](int32_t col, int32_t val) {
        c->cut_cols[len] = col;
        c->cut_coefs[len] = val == 1 ? -1.0 : 1.0;
        len++;
    };
    add_switch(ca.switch_col[tested], ca.switch_val[tested]);
    int32_t path = 0;
    for (int32_t v = target; v != start; v = c->pred_node[v]) {
        const int32_t arc = c->pred_arc[v];
        if (arc >= cslots)
            add_switch(ea.switch_col[arc - cslots], ea.switch_val[arc - cslots]);
        else
            add_switch(ca.switch_col[arc], ca.switch_val[arc]);
        path++;
    }
    work_counter_charge(s.work, 5.0 * path);
    // One entry per switch column.  A column met with both values leaves
    // the cycle off whatever it is, so it gives no cut.
    int32_t *cols = c->cut_cols.data();
    double *coefs = c->cut_coefs.data();
    for (int32_t i = 1; i < len; i++) {
        const int32_t col = cols[i];
        const double coef = coefs[i];
        int32_t k = i;
        while (k > 0 && cols[k - 1] > col) {
            cols[k] = cols[k - 1];
            coefs[k] = coefs[k - 1];
            k--;
        }
        cols[k] = col;
        coefs[k] = coef;
    }
    int32_t out = 0;
    double rhs = 1.0;
    for (int32_t i = 0; i < len;) {
        int32_t e = i + 1;
        bool mixed = false;
        while (e < len && cols[e] == cols[i]) {
            if (coefs[e] != coefs[i]) mixed = true;
            e++;
        }
        if (mixed) return 0;
        cols[out] = cols[i];
        coefs[out] = coefs[i];
        if (coefs[out] < 0.0) rhs -= 1.0;
        out++;
        i = e;
    }
    work_counter_charge(s.work, 2.0 * out);
    return add_pair_cut(s, out, cols, coefs, rhs, -1.0, false);
}

int cycle_cuts(const SeparationSite &s) {
    const LiteralGraph *g = s.graph;
    const LiteralEqualityArcs &ea = g->equalities;
    const LiteralComplementArcs &ca = g->complements;
    if (ca.slots == 0 || ea.starts.empty() || ca.starts.empty()) return 0;
    const int32_t n = s.n;
    const int32_t cslots = ca.slots;
    const int32_t eslots = ea.starts[n];
    CycleScratch c;
    KSM_TRY(c.weight.reserve(s.env, static_cast<int64_t>(cslots) + eslots));
    KSM_TRY(c.pred_node.reserve(s.env, 2 * static_cast<int64_t>(n)));
    KSM_TRY(c.pred_arc.reserve(s.env, 2 * static_cast<int64_t>(n)));
    KSM_TRY(c.touched.reserve(s.env, 2 * static_cast<int64_t>(n)));
    // A cycle passes every node at most once, plus the tested arc.
    KSM_TRY(c.cut_cols.reserve(s.env, 2 * static_cast<int64_t>(n) + 1));
    KSM_TRY(c.cut_coefs.reserve(s.env, 2 * static_cast<int64_t>(n) + 1));
    c.env = s.env;
    KSM_TRY(heap_create_int(s.env, 2 * n, &c.heap));
    for (int32_t v = 0; v < 2 * n; v++) c.pred_node[v] = -1;
    for (int32_t t = 0; t < cslots; t++)
        c.weight[t] = arc_weight(switch_offness(s.x, ca.switch_col[t], ca.switch_val[t]));
    for (int32_t t = 0; t < eslots; t++)
        c.weight[cslots + t] = arc_weight(switch_offness(s.x, ea.switch_col[t], ea.switch_val[t]));
    work_counter_charge(s.work, 4.0 * (cslots + eslots));
    // The family's work limit; a call without a counter has none.
    Timer timer;
    timer_init(&timer, 0);
    if (s.work != nullptr) {
        timer_start(&timer, s.work);
        timer_set_limit(&timer, 1e8 + 0.01 * mip_root_search(s.search)->root.root_timer_sum);
    }
    for (int32_t t = 0; t < cslots; t++) {
        const int32_t a = ca.own[t], b = ca.neighbour[t];
        if (a > b) continue;
        work_counter_charge(s.work, 4.0);
        if (s.work != nullptr && timer_limit_reached(&timer, s.work)) break;
        const double off = switch_offness(s.x, ca.switch_col[t], ca.switch_val[t]);
        const int32_t mate = mate_slot(ca, t);
        if (!(integral(s.x[a]) && integral(s.x[b])) && off < MOSTLY_OFF) {
            const int32_t budget = static_cast<int32_t>(std::floor(999.0 - 1000.0 * off));
            const bool reached = shortest_path(s, &c, a, b, budget, t, mate);
            int rc = 0;
            if (reached) rc = add_cycle_cut(s, &c, a, b, t);
            for (int32_t k = 0; k < c.touched_count; k++) c.pred_node[c.touched[k]] = -1;
            work_counter_charge(s.work, 2.0 * c.touched_count);
            c.touched_count = 0;
            heap_clear(c.heap);
            if (rc != 0) return rc;
        }
        // A tested arc is never used again.
        c.weight[t] = BARRED_WEIGHT;
        if (mate >= 0) c.weight[mate] = BARRED_WEIGHT;
    }
    return 0;
}

// ---- precedences ----

struct PrecedenceScratch {
    EnvArray<int32_t> mark;      // n, zero between uses
    EnvArray<double> distance;   // n
    EnvArray<int32_t> marker;    // n
    EnvArray<int32_t> position;  // n, -1 between uses
    EnvArray<int32_t> cut_cols;
    EnvArray<double> cut_coefs;
    EnvArray<int32_t> best_arc;  // n: the own arc chosen per predecessor, -1 between uses
    EnvArray<int32_t> preds;     // the predecessors of the cut being built
};

// The arcs of member j of one kind: `own` for the direction's own kind
// (m -1: j later; m +1: j earlier).  Each call yields arc indices.
struct ArcRange {
    const int32_t *list;  // null: the arcs b .. e themselves
    int32_t b, e;
    int32_t at(int32_t t) const { return list != nullptr ? list[t] : t; }
};

ArcRange arcs_where_later(const LiteralPrecedenceArcs &pa, int32_t j) {
    return {nullptr, pa.later_starts[j], pa.later_starts[j + 1]};
}
ArcRange arcs_where_earlier(const LiteralPrecedenceArcs &pa, int32_t j) {
    return {pa.by_earlier.data(), pa.earlier_starts[j], pa.earlier_starts[j + 1]};
}

// The member at the other end of arc a from member j.
int32_t other_end(const LiteralPrecedenceArcs &pa, int32_t a, int32_t j) {
    return pa.later[a] == j ? pa.earlier[a] : pa.later[a];
}

int pair_var_precedence_cuts(const SeparationSite &s, const int32_t *members, int32_t count,
                             double gap, int m, PrecedenceScratch *w) {
    const LiteralPrecedenceArcs &pa = s.graph->precedences;
    auto own_arcs = [&](int32_t j) {
        return m < 0 ? arcs_where_later(pa, j) : arcs_where_earlier(pa, j);
    };
    auto other_arcs = [&](int32_t j) {
        return m < 0 ? arcs_where_earlier(pa, j) : arcs_where_later(pa, j);
    };
    int32_t takers = 0;
    bool some_own = false;
    for (int32_t t = 0; t < count; t++) {
        const int32_t j = members[t];
        const ArcRange own = own_arcs(j), other = other_arcs(j);
        if (own.e > own.b || other.e > other.b) {
            w->mark[j] = 1;
            w->distance[j] = 1e100;
            w->marker[j] = -1;
            takers++;
            if (own.e > own.b) some_own = true;
        }
    }
    work_counter_charge(s.work, 7.0 * count);
    auto clear_marks = [&]() {
        for (int32_t t = 0; t < count; t++) w->mark[members[t]] = 0;
        work_counter_charge(s.work, 2.0 * count);
    };
    if (!some_own || takers < 2) {
        clear_marks();
        return 0;
    }
    // The extreme bound and the distances.
    double h = m < 0 ? 1e100 : -1e100;
    double global_h = h;
    for (int32_t t = 0; t < count; t++) {
        const int32_t j = members[t];
        if (w->mark[j] == 0) continue;
        h = m < 0 ? std::min(h, s.lb[j]) : std::max(h, s.ub[j]);
        if (s.global_lb != nullptr)
            global_h = m < 0 ? std::min(global_h, s.global_lb[j])
                             : std::max(global_h, s.global_ub[j]);
        if (m < 0 ? h < -PRECEDENCE_BOUND_LIMIT : h > PRECEDENCE_BOUND_LIMIT) {
            clear_marks();
            return 0;
        }
        // Other members reached by j's arcs of the other kind whose order
        // with j decides a switch (an arc back on the switch's other
        // value), each counted once.
        const ArcRange other = other_arcs(j), own = own_arcs(j);
        int32_t decided = 0;
        double smallest = 1e100;
        for (int32_t k = other.b; k < other.e; k++) {
            const int32_t a = other.at(k);
            const int32_t i = other_end(pa, a, j);
            if (i == j || w->mark[i] == 0) continue;
            smallest = std::min(smallest, pa.gap[a]);
            if (w->marker[i] == j) continue;
            for (int32_t r = own.b; r < own.e; r++) {
                const int32_t back = own.at(r);
                if (other_end(pa, back, j) == i && pa.switch_col[back] == pa.switch_col[a] &&
                    pa.switch_val[back] == 1 - pa.switch_val[a]) {
                    w->marker[i] = j;
                    decided++;
                    break;
                }
            }
        }
        work_counter_charge(s.work, 1.0 + 4.0 * (other.e - other.b));
        w->distance[j] = decided == takers - 1 && smallest > gap ? smallest : gap;
    }
    // The cuts.
    int rc = 0;
    for (int32_t t = 0; t < count && rc == 0; t++) {
        const int32_t j = members[t];
        if (w->mark[j] == 0) continue;
        const ArcRange own = own_arcs(j);
        if (own.e == own.b) continue;
        // Per predecessor (successor) the arc whose switch is most on.
        int32_t preds = 0;
        for (int32_t k = own.b; k < own.e; k++) {
            const int32_t a = own.at(k);
            const int32_t i = other_end(pa, a, j);
            if (i == j || w->mark[i] == 0) continue;
            const int32_t chosen = w->best_arc[i];
            if (chosen < 0) {
                w->best_arc[i] = a;
                w->preds[preds++] = i;
            } else if (switch_offness(s.x, pa.switch_col[a], pa.switch_val[a]) <
                       switch_offness(s.x, pa.switch_col[chosen], pa.switch_val[chosen])) {
                w->best_arc[i] = a;
            }
        }
        work_counter_charge(s.work, 11.0 * (own.e - own.b) + 6.0);
        if (preds == 0) continue;
        int32_t len = 0;
        auto add_term = [&](int32_t col, double coef) {
            if (w->position[col] < 0) {
                w->position[col] = len;
                w->cut_cols[len] = col;
                w->cut_coefs[len] = 0.0;
                len++;
            }
            w->cut_coefs[w->position[col]] += coef;
        };
        add_term(j, 1.0);
        double rhs = h, global_rhs = global_h;
        double value = s.x[j];
        for (int32_t k = 0; k < preds; k++) {
            const int32_t i = w->preds[k];
            const int32_t a = w->best_arc[i];
            w->best_arc[i] = -1;
            const double r = w->distance[i];
            const int32_t z = pa.switch_col[a];
            const double step = pa.switch_val[a] == 1 ? r * m : -r * m;
            add_term(z, step);
            value += step * s.x[z];
            if (pa.switch_val[a] == 0) {
                rhs -= r * m;
                global_rhs -= r * m;
            }
        }
        for (int32_t k = 0; k < len; k++) w->position[w->cut_cols[k]] = -1;
        work_counter_charge(s.work, 2.0 * (own.e - own.b));
        if ((value - rhs) * m > MIN_VIOLATION) {
            const bool local = s.global_lb == nullptr || rhs != global_rhs;
            rc = add_pair_cut(s, len, w->cut_cols.data(), w->cut_coefs.data(), rhs,
                              static_cast<double>(m), local);
        }
    }
    clear_marks();
    return rc;
}

int precedence_cuts(const SeparationSite &s) {
    const LiteralGraph *g = s.graph;
    if (g->precedences.count == 0 || g->groups.count == 0) return 0;
    const int32_t n = s.n;
    PrecedenceScratch w;
    KSM_TRY(w.mark.reserve_zeroed(s.env, n));
    KSM_TRY(w.distance.reserve(s.env, n));
    KSM_TRY(w.marker.reserve(s.env, n));
    KSM_TRY(w.position.reserve(s.env, n));
    KSM_TRY(w.best_arc.reserve(s.env, n));
    // A cut holds the member and one switch per predecessor.
    KSM_TRY(w.cut_cols.reserve(s.env, n));
    KSM_TRY(w.cut_coefs.reserve(s.env, n));
    KSM_TRY(w.preds.reserve(s.env, n));
    for (int32_t j = 0; j < n; j++) {
        w.position[j] = -1;
        w.best_arc[j] = -1;
    }
    for (int32_t grp = 0; grp < g->groups.count; grp++) {
        const int64_t b = g->groups.starts[grp];
        const int32_t size = static_cast<int32_t>(g->groups.starts[grp + 1] - b);
        const int32_t *members = g->groups.members.data() + b;
        KSM_TRY(pair_var_precedence_cuts(s, members, size, g->groups.gap[grp], -1, &w));
        KSM_TRY(pair_var_precedence_cuts(s, members, size, g->groups.gap[grp], 1, &w));
        work_counter_charge(s.work, 3.0);
    }
    return 0;
}

}  // namespace

int separate_pair_var_cuts(MipNode *node, MipSearch *search, const double *x, int32_t *found,
                           WorkCounter *work) {
    if (node == nullptr || search == nullptr || x == nullptr) return ERR_NULL_ARGUMENT;
    const LiteralGraph *graph = search->parts.literal_graph;
    if (graph == nullptr || search->header.model == nullptr) return 0;
    SeparationSite s;
    s.node = node;
    s.search = search;
    s.graph = graph;
    s.env = search->header.env;
    s.x = x;
    s.lb = mip_domain_lb(search);
    s.ub = mip_domain_ub(search);
    if (s.lb == nullptr || s.ub == nullptr) return 0;
    const ImplicationTable *table = search->parts.implications;
    const ImplicationStore *store = table != nullptr ? table->store : nullptr;
    if (store != nullptr && !store->global_lower.empty() && !store->global_upper.empty()) {
        s.global_lb = store->global_lower.data();
        s.global_ub = store->global_upper.data();
    }
    s.depth = node->record != nullptr ? node->record->depth : 0;
    s.n = graph->ncols;
    s.found = found;
    s.work = work;
    KSM_TRY(difference_group_cuts(s));
    if (mip_check_status(search, work) != 1) return 0;
    KSM_TRY(cycle_cuts(s));
    if (mip_check_status(search, work) != 1) return 0;
    return precedence_cuts(s);
}

namespace {

// The cut loop's call: pair-variable cuts at the point of the round.
int pair_var_separator_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->search == nullptr || round->point == nullptr) return 0;
    return separate_pair_var_cuts(round->node, round->search, round->point, round->found, work);
}

}  // namespace

int pair_var_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                            PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, pair_var_separator_round);
}
