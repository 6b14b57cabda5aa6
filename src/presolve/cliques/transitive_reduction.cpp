// Transitive reduction of implication rows (transitive_reduction.h).
#include "presolve/cliques/transitive_reduction.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "presolve/cliques/clique_subsumption.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_col_edits.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double ZERO_TOL = 1e-10;
// A continuous column is read on its scaled range only up to this width.
constexpr double MAX_RANGE = 10000.0;
constexpr double INF_BOUND = 1e30;
// Columns beyond this leave too many literals for a 32-bit count.
constexpr int32_t MAX_COLS = 1000000000;
// The base of the work budget of the row removal.
constexpr double REMOVAL_BASE_WORK = 1e7;

bool unit(double a) { return std::fabs(std::fabs(a) - 1.0) <= ZERO_TOL; }
double sign_of(double a) { return a < 0.0 ? -1.0 : 1.0; }
char type_of(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr ? pm->col_type[j] : 'C';
}

// One entry of a candidate row, scaled to the [0, 1] reading of its column.
struct ScaledEntry {
    int32_t col;
    double coef;
};

// An edge u -> v from row r, before the compressed form is built.
struct PlainEdge {
    int32_t from, to, row;
};

// Reads row i as an implication.  Returns true with the edge (from, to)
// when the row is taken and gives one; *taken tells whether the row was
// taken at all; *unit_row whether it is a row of +-1 coefficients and
// right-hand side 0.
bool read_row(Env *env, PresolveModel *pm, int mode, int32_t i, PlainEdge *edge, bool *taken,
              bool *unit_row, double *units) {
    const int32_t n = pm->num_cols;
    const double rhs = pm->row_rhs[i];
    double b = rhs;
    *taken = false;
    *unit_row = false;
    const bool considered =
        std::fabs(b) <= ZERO_TOL ||
        (mode == TRANSRED_MODE_UNIT && (unit(b) || pm->load.num_integer < pm->num_cols));
    if (!considered) return false;
    ScaledEntry e[2];
    int32_t count = 0;
    bool all_unit = true;
    bool rejected = false;
    for (PresolveNode *p = pm->row_head[i]; p != nullptr && count < 2; p = p->next_in_row) {
        const int32_t c = p->column;
        if (c < 0) continue;
        *units += 2.0;
        const double a = p->value;
        all_unit = all_unit && unit(a);
        e[count].col = c;
        e[count].coef = a;
        count++;
        if (rejected) continue;
        const double lb = pm->col_lb[c], ub = pm->col_ub[c], r = ub - lb;
        if (r <= ZERO_TOL) {
            rejected = true;
        } else if (mode == TRANSRED_MODE_SAME) {
            if (!unit(a)) rejected = true;
        } else if (type_of(pm, c) == 'C') {
            if (lb <= -INF_BOUND || ub >= INF_BOUND || r > MAX_RANGE) {
                rejected = true;
            } else {
                b -= lb * a;
                e[count - 1].coef = a * r;
            }
        } else if (std::fabs(lb) > ZERO_TOL || std::fabs(ub - 1.0) > ZERO_TOL ||
                   (pm->col_flags[c] & COLFLAG_SEMICONT) != 0) {
            // A semi-integer column keeps its type.
            rejected = true;
        } else {
            // A 0-1 column read as a literal is a binary from now on.
            if (pm->col_type[c] != 'B') {
                pm->col_type[c] = 'B';
                pm->load.num_binary++;
            }
            if (lb != 0.0 || ub != 1.0) {
                presolve_update_activity_linked(pm, c, lb, ub, 0.0, 1.0, presolve_inf_bound(env));
                pm->col_lb[c] = 0.0;
                pm->col_ub[c] = 1.0;
            }
        }
    }
    if (count < 2) rejected = true;
    double h = count > 0 ? e[0].coef : 0.0;
    double k = count > 1 ? e[1].coef : 0.0;
    if (!rejected && mode == TRANSRED_MODE_UNIT) {
        const double scale = std::fabs(h);
        if (!(scale > 0.0)) rejected = true;
        k /= scale;
        b /= scale;
        h = sign_of(h);
        if (rejected || !unit(k) || !(std::fabs(b) <= ZERO_TOL || unit(b))) rejected = true;
        k = sign_of(k);
        b = std::fabs(b) <= ZERO_TOL ? 0.0 : sign_of(b);
    }
    if (rejected) {
        *unit_row = all_unit && count == 2 && std::fabs(rhs) <= ZERO_TOL;
        return false;
    }
    *taken = true;
    if (mode == TRANSRED_MODE_SAME) {
        h = sign_of(h);
        k = sign_of(k);
        b = 0.0;
    }
    int32_t f = e[0].col, t = e[1].col;
    if (h < 0.0 && k > 0.0) {
        std::swap(f, t);
        std::swap(h, k);
    }
    // x_f - x_t <= 0: f -> t.  x_f + x_t <= 1: f -> not t.  -x_f - x_t <= -1
    // (x_f + x_t >= 1): not f -> t.  Any other pattern says nothing.
    if (b == 0.0 && h > 0.0 && k < 0.0) {
        *edge = {f, t, i};
    } else if (b > 0.5 && h > 0.0 && k > 0.0) {
        *edge = {f, t + n, i};
    } else if (b < -0.5 && h < 0.0 && k < 0.0) {
        *edge = {f + n, t, i};
    } else {
        return false;
    }
    return true;
}

int32_t complement(int32_t u, int32_t n) { return u < n ? u + n : u - n; }

// The working arrays of one pass, all of 2n entries unless said otherwise.
struct PassWork {
    EnvArray<int32_t> index;  // DFS index of the component search (-1: unvisited)
    EnvArray<int32_t> low;
    EnvArray<uint8_t> on_stack;
    EnvArray<int32_t> stack;       // the component stack
    EnvArray<int32_t> call_node;   // the explicit DFS stack: node ...
    EnvArray<int64_t> call_edge;   // ... and its next edge
    EnvArray<PresolveNode *> nodes;  // num_rows: the substitution's scratch
};

// Merges member m into root r of one component.  *changed is set when the
// model changed.  0, 3 or a primitive's code.
int merge_literals(Env *env, PresolveModel *pm, int mode, int32_t m, int32_t r,
                   PresolveNode **nodes, bool *changed) {
    const int32_t n = pm->num_cols;
    const int32_t cm = m % n, cr = r % n;
    const char tm = type_of(pm, cm), tr = type_of(pm, cr);
    // The column that goes: the less integral one (continuous before
    // integer before binary); between equal types the member unless it
    // takes part in other structure.
    int32_t e;
    if (tm != tr) {
        if (tm == 'C')
            e = cm;
        else if (tm == 'I')
            e = tr == 'C' ? cr : cm;
        else
            e = tr == 'B' ? cm : cr;
    } else {
        e = pm->col_flags[cm] != 0 ? cr : cm;
    }
    const int32_t k = e == cm ? cr : cm;
    if (pm->col_flags[e] != 0 || pm->col_len[cm] < 0 || pm->col_len[cr] < 0) return 0;
    const bool opposite = (m >= n) != (r >= n);
    if (opposite && mode != TRANSRED_MODE_UNIT) return 0;
    if (opposite && cm == cr) {
        // x = 1 - x on the scaled range: the middle for a continuous column,
        // no value for any other.
        if (type_of(pm, cm) != 'C') {
            pm->infeas.col = cm;
            return 3;
        }
        const double mid = pm->col_lb[cm] + 0.5 * (pm->col_ub[cm] - pm->col_lb[cm]);
        KSM_TRY(presolve_fix_col_with_q(env, pm, cm, mid, presolve_inf_bound(env), 1));
        *changed = true;
        return 0;
    }
    double lb_e = 0.0, r_e = 1.0, lb_k = 0.0, r_k = 1.0;
    if (mode == TRANSRED_MODE_UNIT && type_of(pm, e) == 'C') {
        lb_e = pm->col_lb[e];
        r_e = pm->col_ub[e] - pm->col_lb[e];
        if (type_of(pm, k) == 'C') {
            lb_k = pm->col_lb[k];
            r_k = pm->col_ub[k] - pm->col_lb[k];
        }
    }
    double a, b;
    if (opposite) {
        a = -(r_e / r_k);
        b = lb_e + r_e + lb_k * r_e / r_k;
    } else {
        if (mode == TRANSRED_MODE_SAME) {
            // Equal columns: the kept one takes both intervals, rounded
            // inward for an integral column.
            const double old_lo = pm->col_lb[k], old_hi = pm->col_ub[k];
            double lo = std::max(old_lo, pm->col_lb[e]);
            double hi = std::min(old_hi, pm->col_ub[e]);
            if (type_of(pm, k) != 'C') {
                const double t = pm->settings.int_feas_tol;
                lo = std::ceil(lo - t);
                hi = std::floor(hi + t);
            }
            if (hi - lo < -env->pv.FeasibilityTol) {
                pm->infeas.col = k;
                return 3;
            }
            if (hi < lo) hi = lo;
            if (lo != old_lo || hi != old_hi) {
                presolve_update_activity_linked(pm, k, old_lo, old_hi, lo, hi,
                                                presolve_inf_bound(env));
                pm->col_lb[k] = lo;
                pm->col_ub[k] = hi;
                pm->counts.bound_changes++;
                if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, k);
            }
        }
        a = r_e / r_k;
        b = lb_e - lb_k * r_e / r_k;
    }
    int32_t applied = 0;
    KSM_TRY(presolve_try_subst_col_affine(env, pm, e, k, a, b, nodes, nullptr, nullptr, nullptr, 0,
                                          &applied));
    if (applied) {
        *changed = true;
        if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, k);
    }
    return 0;
}

// Tarjan's search over all nodes (roots in node order, neighbours in
// adjacency order); each member of a component is merged with the
// component's root as it is popped.  0, 3 or a primitive's code.
int merge_components(Env *env, PresolveModel *pm, int mode, const ImplicationGraph &g,
                     PassWork &w, bool *changed, WorkCounter *work) {
    const int32_t nn = g.num_nodes;
    int32_t *index = w.index.data(), *low = w.low.data(), *stack = w.stack.data();
    uint8_t *on_stack = w.on_stack.data();
    int32_t *call_node = w.call_node.data();
    int64_t *call_edge = w.call_edge.data();
    const int64_t *start = g.start.data();
    const int32_t *target = g.target.data();
    for (int32_t u = 0; u < nn; u++) {
        index[u] = -1;
        on_stack[u] = 0;
    }
    int32_t next_index = 0, top = 0, depth = 0;
    double units = 2.0 * double(nn);
    for (int32_t root = 0; root < nn; root++) {
        if (index[root] >= 0 || start[root + 1] == start[root]) continue;
        index[root] = low[root] = next_index++;
        stack[top++] = root;
        on_stack[root] = 1;
        call_node[0] = root;
        call_edge[0] = start[root];
        depth = 1;
        while (depth > 0) {
            const int32_t v = call_node[depth - 1];
            if (call_edge[depth - 1] < start[v + 1]) {
                const int32_t x = target[call_edge[depth - 1]++];
                units += 2.0;
                if (index[x] < 0) {
                    index[x] = low[x] = next_index++;
                    stack[top++] = x;
                    on_stack[x] = 1;
                    call_node[depth] = x;
                    call_edge[depth] = start[x];
                    depth++;
                } else if (on_stack[x]) {
                    low[v] = std::min(low[v], index[x]);
                }
                continue;
            }
            depth--;
            if (depth > 0) {
                const int32_t parent = call_node[depth - 1];
                low[parent] = std::min(low[parent], low[v]);
            }
            if (low[v] != index[v]) continue;
            // v roots a component: its members leave the stack, most recent
            // first, each merged with v.
            for (;;) {
                const int32_t m = stack[--top];
                on_stack[m] = 0;
                units += 2.0;
                if (m == v) break;
                const int rc = merge_literals(env, pm, mode, m, v, w.nodes.data(), changed);
                if (rc != 0) {
                    work_counter_charge(work, units);
                    return rc;
                }
            }
        }
    }
    work_counter_charge(work, units);
    return 0;
}

// Topological levels by in-degree peeling.  Fills queue (its length in
// *queued); false when a cycle is left.
bool topological_order(const ImplicationGraph &g, int32_t n, int32_t *in, int32_t *level,
                       int32_t *queue, int32_t *queued, WorkCounter *work) {
    const int32_t nn = g.num_nodes;
    const int64_t *start = g.start.data();
    const int32_t *target = g.target.data();
    int32_t tail = 0;
    for (int32_t u = 0; u < nn; u++) {
        in[u] = g.degree[complement(u, n)];
        level[u] = 0;
    }
    for (int32_t u = 0; u < nn; u++)
        if (in[u] == 0 && g.degree[u] > 0) queue[tail++] = u;
    for (int32_t h = 0; h < tail; h++) {
        const int32_t u = queue[h];
        for (int64_t p = start[u]; p < start[u + 1]; p++) {
            const int32_t v = target[p];
            level[v] = std::max(level[v], level[u] + 1);
            if (--in[v] == 0) queue[tail++] = v;
        }
    }
    work_counter_charge(work, 3.0 * double(nn) + 2.0 * double(g.num_edges));
    *queued = tail;
    for (int32_t u = 0; u < nn; u++)
        for (int64_t p = start[u]; p < start[u + 1]; p++)
            if (level[target[p]] <= level[u]) return false;
    return true;
}

// The row removal over the acyclic graph: from the end of the topological
// queue, chains of predecessors, each node's successors labelled by the
// longest path found from it; an out-edge whose target is further than one
// step away along another path is implied.
int remove_implied_rows(Env *env, PresolveModel *pm, const ImplicationGraph &g, const int32_t *queue,
                        int32_t queued, int64_t *label, uint8_t *done, int32_t *dfs,
                        int32_t *touched, WorkCounter *work) {
    const int32_t n = pm->num_cols, nn = g.num_nodes;
    const int64_t *start = g.start.data();
    const int32_t *target = g.target.data(), *row = g.row.data();
    for (int32_t u = 0; u < nn; u++) {
        label[u] = -1;
        done[u] = 0;
    }
    const double start_work = work->work;
    const double nnz_share = 100.0 * double(pm->num_nonzeros);
    work_counter_charge(work, 2.0 * double(n));
    int64_t removed = 0;
    const auto spent = [&] {
        return work->work > start_work + REMOVAL_BASE_WORK + 1000.0 * double(removed) + nnz_share;
    };
    PresolveTick tick = presolve_tick_start(pm);
    for (int32_t qi = queued - 1; qi >= 0; qi--) {
        if (spent()) break;
        KSM_TRY(presolve_tick(env, pm, &tick));
        if (tick.spent) break;
        int32_t c = queue[qi];
        if (done[c]) continue;
        int32_t ntouched = 0;
        label[c] = 2 * int64_t(nn);
        touched[ntouched++] = c;
        for (;;) {
            // Longest-path labels of everything reachable from c.
            int32_t top = 0;
            dfs[top++] = c;
            while (top > 0) {
                const int32_t u = dfs[--top];
                work_counter_charge(work, 2.0);
                for (int64_t p = start[u]; p < start[u + 1]; p++) {
                    const int32_t v = target[p];
                    if (label[v] < 0) {
                        touched[ntouched++] = v;
                        dfs[top++] = v;
                    }
                    label[v] = std::max(label[v], label[u] + 1);
                }
                work_counter_charge(work, 4.0 * double(start[u + 1] - start[u]));
            }
            for (int64_t p = start[c]; p < start[c + 1]; p++) {
                const int32_t r = row[p];
                if (label[target[p]] > label[c] + 1 && pm->row_len[r] >= 0) {
                    if (pm->worklist != nullptr) presolve_mark_row_cols(pm->worklist, pm, r);
                    presolve_remove_row_linked(pm, r);
                    pm->counts.rows_implied_removed = 1;
                    removed++;
                }
            }
            work_counter_charge(work, 3.0 * double(start[c + 1] - start[c]));
            done[c] = 1;
            // The next chain node: the first predecessor of c not done.
            const int32_t cc = complement(c, n);
            int32_t next = -1;
            int64_t scanned = 0;
            for (int64_t p = start[cc]; p < start[cc + 1]; p++) {
                scanned++;
                const int32_t q = complement(target[p], n);
                if (!done[q]) {
                    next = q;
                    break;
                }
            }
            work_counter_charge(work, 3.0 * double(scanned));
            // An acyclic graph never reaches a labelled predecessor; the
            // test keeps the labels sound whatever happens.
            if (next < 0 || label[next] >= 0 || spent()) break;
            label[next] = label[c] - 1;
            touched[ntouched++] = next;
            c = next;
        }
        for (int32_t t = 0; t < ntouched; t++) label[touched[t]] = -1;
        work_counter_charge(work, 2.0 * double(ntouched));
    }
    return 0;
}

}  // namespace

int presolve_build_implication_graph(Env *env, PresolveModel *pm, int mode, ImplicationGraph *g,
                                     int *unit_rows, WorkCounter *work) {
    const int32_t n = pm->num_cols;
    const int32_t nn = 2 * n;
    g->num_nodes = nn;
    g->num_edges = 0;
    KSM_TRY(g->degree.reserve(env, nn));
    KSM_TRY(g->start.reserve(env, int64_t(nn) + 1));
    int32_t *degree = g->degree.data();
    for (int32_t u = 0; u < nn; u++) degree[u] = 0;
    EnvArray<PlainEdge> edges;
    int64_t count = 0;
    double units = 0.0;
    for (int32_t i = 0; i < pm->num_rows; i++) {
        units += 1.0;
        if (pm->row_len[i] != 2 || pm->row_sense[i] != '<') continue;
        PlainEdge e{};
        bool taken = false, unit_row = false;
        const bool has_edge = read_row(env, pm, mode, i, &e, &taken, &unit_row, &units);
        if (unit_row && unit_rows != nullptr) *unit_rows = 1;
        if (!has_edge) continue;
        KSM_TRY(edges.grow(env, count + 1));
        edges[count++] = e;
        degree[e.from]++;
        degree[complement(e.to, n)]++;
    }
    g->num_edges = 2 * count;
    int64_t *start = g->start.data();
    start[0] = 0;
    for (int32_t u = 0; u < nn; u++) start[u + 1] = start[u] + degree[u];
    units += double(nn);
    if (count == 0) {
        work_counter_charge(work, units);
        return 0;
    }
    KSM_TRY(g->target.reserve(env, g->num_edges));
    KSM_TRY(g->row.reserve(env, g->num_edges));
    // Each edge at its source's next free slot, its contrapositive at its
    // own source's, in row order; start[u] serves as the cursor of u.
    int32_t *target = g->target.data(), *row = g->row.data();
    for (int64_t k = 0; k < count; k++) {
        const PlainEdge &e = edges[k];
        const int32_t from2 = complement(e.to, n), to2 = complement(e.from, n);
        target[start[e.from]] = e.to;
        row[start[e.from]++] = e.row;
        target[start[from2]] = to2;
        row[start[from2]++] = e.row;
    }
    start[0] = 0;
    for (int32_t u = 0; u < nn; u++) start[u + 1] = start[u] + degree[u];
    units += 4.0 * double(count) + double(nn);
    work_counter_charge(work, units);
    return 0;
}

int presolve_transred_pass(Env *env, PresolveModel *pm, int mode, int *unit_rows,
                           WorkCounter *work) {
    WorkCounter local{};
    local.rate = 1.0;
    if (work == nullptr) work = &local;
    const int32_t nn = 2 * pm->num_cols;
    ImplicationGraph g{};
    KSM_TRY(presolve_build_implication_graph(env, pm, mode, &g, unit_rows, work));
    if (g.num_edges == 0) return 0;

    PassWork w;
    KSM_TRY(w.index.reserve(env, nn));
    KSM_TRY(w.low.reserve(env, nn));
    KSM_TRY(w.on_stack.reserve(env, nn));
    KSM_TRY(w.stack.reserve(env, nn));
    KSM_TRY(w.call_node.reserve(env, nn));
    KSM_TRY(w.call_edge.reserve(env, nn));
    KSM_TRY(w.nodes.reserve(env, std::max(pm->num_rows, 1)));
    bool changed = false;
    KSM_TRY(merge_components(env, pm, mode, g, w, &changed, work));
    if (changed) {
        ImplicationGraph fresh{};
        KSM_TRY(presolve_build_implication_graph(env, pm, mode, &fresh, nullptr, work));
        g = std::move(fresh);
        if (g.num_edges == 0) return 0;
    }

    // The component search's arrays serve the levels and the removal.
    int32_t *in = w.index.data(), *level = w.low.data(), *queue = w.stack.data();
    int32_t queued = 0;
    if (!topological_order(g, pm->num_cols, in, level, queue, &queued, work)) return 0;
    EnvArray<int64_t> label;
    KSM_TRY(label.reserve(env, nn));
    return remove_implied_rows(env, pm, g, queue, queued, label.data(), w.on_stack.data(),
                               w.call_node.data(), level, work);
}

int presolve_transitive_reduction(PresolveModel *pm, Env *env) {
    if (pm->num_cols > MAX_COLS) return 0;
    int unit_rows = 0;
    const int rc = presolve_transred_pass(env, pm, TRANSRED_MODE_UNIT, &unit_rows, pm->work);
    if (rc != 0 || env->pv.KEST_PAR_PRETRANSRED < 2) return rc;
    if (pm->load.num_binary < pm->num_cols && unit_rows)
        return presolve_transred_pass(env, pm, TRANSRED_MODE_SAME, nullptr, pm->work);
    return 0;
}
