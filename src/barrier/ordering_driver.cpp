// The fill-reducing ordering driver: the graph of the factor, one ordering
// (dense rows, nested dissection, staged minimum degree, exact counts), the
// augmented row-column graph of the trial, the batches of threaded
// orderings and the memory test.
#include "barrier/ordering_driver.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "barrier/cholesky_factor.h"
#include "barrier/graph_partition.h"
#include "barrier/normal_graph.h"
#include "barrier/normal_matrix.h"
#include "barrier/ordering_counts.h"
#include "barrier/ordering_min_degree.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/threads.h"

namespace {

// Stage marks handed to the minimum-degree run.
constexpr int32_t MARK_ORDINARY = -1;
constexpr int32_t MARK_SEPARATOR = -2;  // separator nodes and dense rows
// Every mark is negative, so none can be mistaken for a position 0 .. n-1, which the same order
// array holds once the ordering has finished.
constexpr int32_t MARK_DENSE_COLUMN = -3;

// Serves as an operation limit that is out of practical reach and, as a progress time, switches
// the elapsed-time line off, because ordering_progress prints only below it.
constexpr double NO_LIMIT = 1e100;
// The batch loop includes this index, so at most five batches run, 0 to 4.
constexpr int32_t LAST_BATCH = 4;
// Step between the random states of two threaded orderings.
constexpr uint64_t STATE_STEP = 20041221;

// The graph an ordering reads: n nodes, lists adj[start[i] .. start[i+1]),
// len entries in all; the nodes from `real` on are dense-column nodes.
struct OrderGraph {
    int32_t n;
    const int64_t *start;
    const int32_t *adj;
    int64_t len;
    // Equal to n when the graph has no dense-column nodes; set_marks then never hands out the
    // dense-column mark.
    int32_t real;
};

// A graph record whose beg array is null counts as no graph, and pick_graph then falls back to the
// factor's explicit pattern.
bool has_normal_graph(const OrderingNormal *normal) {
    return normal != nullptr && normal->graph != nullptr && normal->graph->beg != nullptr;
}

// The normal-matrix graph when there is one, else the factor's explicit
// pattern; its node count must be the factor's dim.
int pick_graph(const OrderingNormal *normal, const CholeskyFactor *factor, OrderGraph *g) {
    *g = OrderGraph{};
    if (has_normal_graph(normal)) {
        const NormalGraph *graph = normal->graph;
        g->n = graph->nodes;
        g->start = graph->beg;
        g->adj = graph->adj;
        g->real = graph->rows;
        if (graph->rows < 0 || graph->rows > graph->nodes) return ERR_INVALID_ARGUMENT;
    } else {
        g->n = factor->dim;
        g->start = factor->mat_colptr;
        g->adj = factor->mat_rowidx;
        g->real = factor->dim;
    }
    if (g->n != factor->dim || g->n < 0) return ERR_INVALID_ARGUMENT;
    // An empty graph is accepted before the arrays are looked at, so they may be null when the
    // factor's dim is 0.
    if (g->n == 0) return 0;
    if (g->start == nullptr) return ERR_NULL_ARGUMENT;
    g->len = g->start[g->n] - g->start[0];
    if (g->len < 0) return ERR_INVALID_ARGUMENT;
    if (g->len > 0 && g->adj == nullptr) return ERR_NULL_ARGUMENT;
    return 0;
}

// The augmented graph of the trial: the model's columns, then one node per
// cone column, then the rows.  A column is adjacent to the rows of its
// entries, a cone column to the rows of its pattern, a row to its columns
// (increasing) and then to the cone columns whose pattern holds it.
struct AugmentedGraph {
    EnvArray<int64_t> start;
    EnvArray<int32_t> adj;
    // Holds the rows' marks while the graph is built and the stage marks and positions of the
    // ordering afterwards; n entries are enough for both uses.
    EnvArray<int32_t> order;
    int32_t n = 0;
};

// Works in two passes over the same entries: one counts degrees and checks the row indices, the
// other fills the lists. The second pass repeats no check, so both must walk the entries alike.
// With 2 columns, 1 cone and 2 rows the nodes are 0-1, 2 and 3-4, so row 1 is node 4.
int build_augmented(Env *env, const Model *model, const OrderingNormal *normal,
                    AugmentedGraph *a) {
    if (normal == nullptr || normal->cones == nullptr || model->data == nullptr)
        return ERR_INVALID_ARGUMENT;
    const NormalCones *cones = normal->cones;
    const ModelData *d = model->data;
    const LinearMatrix &mat = d->matrix;
    const int32_t nv = d->num_vars, mr = d->num_constrs, nc = cones->count;
    if (nv < 0 || mr < 0 || nc < 0) return ERR_INVALID_ARGUMENT;
    // The sum is taken in 64 bits because the three counts together can exceed a 32-bit node index
    // although each one fits.
    if (int64_t(nv) + nc + mr >= INT32_MAX) return ERR_INVALID_ARGUMENT;
    // Cones that touch no row leave the pair list empty, a null array.
    if (nc > 0 && (cones->row_begin == nullptr ||
                   (cones->rows == nullptr && cones->row_begin[nc] != 0)))
        return ERR_NULL_ARGUMENT;
    const int32_t n = nv + nc + mr, row0 = nv + nc;
    a->n = n;
    if (n == 0) return 0;
    KSM_TRY(a->start.reserve(env, int64_t(n) + 1));
    KSM_TRY(a->order.reserve(env, n));
    // Degrees first (order serves as the rows' mark for the cone patterns).
    int64_t *s = a->start.data();
    int32_t *mark = a->order.data();
    // Degrees are counted one slot above their node, so the running sum below turns them into list
    // starts: degrees 2, 1, 3 are stored as 0, 2, 1, 3 and become 0, 2, 3, 6.
    for (int32_t v = 0; v <= n; v++) s[v] = 0;
    for (int32_t i = 0; i < mr; i++) mark[i] = -1;
    for (int32_t j = 0; j < nv; j++) {
        const int64_t b = mat.col_beg[j];
        for (int32_t p = 0; p < mat.col_len[j]; p++) {
            const int32_t r = mat.row_ind[b + p];
            if (r < 0 || r >= mr) return ERR_INVALID_ARGUMENT;
            s[j + 1]++;
            s[row0 + r + 1]++;
        }
    }
    for (int32_t c = 0; c < nc; c++) {
        for (int64_t p = cones->row_begin[c]; p < cones->row_begin[c + 1]; p++) {
            const int32_t r = cones->rows[p];
            if (r < 0 || r >= mr) return ERR_INVALID_ARGUMENT;
            // A row listed twice in one cone counts once. The fill pass applies the same test; if
            // the two differed, lists would run into their neighbours or keep unset entries.
            if (mark[r] == c) continue;
            mark[r] = c;
            s[nv + c + 1]++;
            s[row0 + r + 1]++;
        }
    }
    for (int32_t v = 0; v < n; v++) s[v + 1] += s[v];
    KSM_TRY(a->adj.reserve(env, s[n] > 0 ? s[n] : 1));
    int32_t *adj = a->adj.data();
    // Fill: the columns' and cones' lists from their starts, the rows'
    // through cursors.
    EnvArray<int64_t> cursor;
    KSM_TRY(cursor.reserve(env, mr));
    int64_t *next = cursor.data();
    // The marks must be reset because the counting pass left in each one the last cone that holds
    // the row. A row held by a single cone would otherwise look already placed and lose its edge.
    for (int32_t i = 0; i < mr; i++) {
        next[i] = s[row0 + i];
        mark[i] = -1;
    }
    // Taking the columns in increasing order, and the cones only after them, is what makes each
    // row's list increasing.
    for (int32_t j = 0; j < nv; j++) {
        const int64_t b = mat.col_beg[j];
        int64_t at = s[j];
        for (int32_t p = 0; p < mat.col_len[j]; p++) {
            const int32_t r = mat.row_ind[b + p];
            adj[at++] = row0 + r;
            adj[next[r]++] = j;
        }
    }
    for (int32_t c = 0; c < nc; c++) {
        int64_t at = s[nv + c];
        for (int64_t p = cones->row_begin[c]; p < cones->row_begin[c + 1]; p++) {
            const int32_t r = cones->rows[p];
            if (mark[r] == c) continue;
            mark[r] = c;
            adj[at++] = row0 + r;
            adj[next[r]++] = nv + c;
        }
    }
    return 0;
}

// Marks of step 2: dense rows and dense-column nodes.
void set_marks(const OrderGraph &g, int32_t *order) {
    const int64_t n = g.n;
    // This is 50 times the average degree, rounded down. The division needs n > 0, which
    // ordering_run ensures by returning early on an empty graph. With n = 10000 and len = 80000 it
    // gives 400 against 1000 from the size bound, so a row of degree 401 is marked as dense and
    // one of degree 400 is not.
    const double by_len = double((50 * g.len) / n);
    const double by_size = 10.0 * std::sqrt(double(n));
    double o = std::floor(by_len < by_size ? by_len : by_size);
    // The floor of 100 keeps small or very sparse graphs from losing ordinary rows: at n = 50 the
    // size bound is about 70, which is raised to 100.
    if (o < 100.0) o = 100.0;
    for (int32_t i = 0; i < g.n; i++) {
        const double degree = double(g.start[i + 1] - g.start[i]);
        if (i >= g.real)
            order[i] = MARK_DENSE_COLUMN;
        else
            order[i] = degree > o ? MARK_SEPARATOR : MARK_ORDINARY;
    }
}

// The scratch of the dissection: per node its component, its local number
// and a slot of the component-sorted node list; the counts per component;
// the subgraph of one component and its parts.
struct Dissection {
    // Sized for the whole graph, so one allocation serves every component and every pass. The
    // contents are rebuilt by find_components and split_component and carry nothing from one pass
    // to the next.
    EnvArray<int32_t> comp, local, nodes, comp_beg, part, sub_adj;
    EnvArray<int64_t> sub_start;
};

int dissection_alloc(Env *env, const OrderGraph &g, Dissection *s) {
    const int64_t n = g.n;
    KSM_TRY(s->comp.reserve(env, n));
    KSM_TRY(s->local.reserve(env, n));
    KSM_TRY(s->nodes.reserve(env, n));
    KSM_TRY(s->comp_beg.reserve(env, n + 1));
    KSM_TRY(s->part.reserve(env, n));
    KSM_TRY(s->sub_adj.reserve(env, g.len > 0 ? g.len : 1));
    KSM_TRY(s->sub_start.reserve(env, n + 1));
    return 0;
}

// Components of the nodes marked ordinary, numbered by their lowest node;
// comp_beg/nodes list each component's nodes in increasing order.  The
// local array serves as the search stack.  Returns the component count.
int32_t find_components(const OrderGraph &g, const int32_t *order, Dissection *s) {
    int32_t *comp = s->comp.data(), *stack = s->local.data();
    const int32_t n = g.n;
    for (int32_t v = 0; v < n; v++) comp[v] = -1;
    int32_t count = 0;
    for (int32_t v = 0; v < n; v++) {
        if (order[v] != MARK_ORDINARY || comp[v] >= 0) continue;
        int32_t top = 0;
        stack[0] = v;
        // A node gets its component when it is pushed, not when it is popped, so it enters the
        // stack at most once and n slots are enough.
        comp[v] = count;
        while (top >= 0) {
            const int32_t u = stack[top--];
            for (int64_t p = g.start[u]; p < g.start[u + 1]; p++) {
                const int32_t w = g.adj[p];
                if (order[w] != MARK_ORDINARY || comp[w] >= 0) continue;
                comp[w] = count;
                stack[++top] = w;
            }
        }
        count++;
    }
    int32_t *beg = s->comp_beg.data(), *nodes = s->nodes.data();
    for (int32_t c = 0; c <= count; c++) beg[c] = 0;
    for (int32_t v = 0; v < n; v++)
        if (comp[v] >= 0) beg[comp[v] + 1]++;
    for (int32_t c = 0; c < count; c++) beg[c + 1] += beg[c];
    // Placed through moving starts, put back afterwards.
    for (int32_t v = 0; v < n; v++)
        if (comp[v] >= 0) nodes[beg[comp[v]]++] = v;
    // After the placing, beg[c] has moved to the end of component c, which is the start of c + 1,
    // so shifting by one slot restores the starts. Sizes 3 and 2 give 0, 3, 5, then 3, 5, 5 after
    // the placing, and 0, 3, 5 again.
    for (int32_t c = count; c > 0; c--) beg[c] = beg[c - 1];
    beg[0] = 0;
    return count;
}

// Splits component c by a vertex separator; its separator nodes get the
// separator mark.  *moved receives how many.
int split_component(Env *env, const OrderGraph &g, int32_t c, int32_t *order, Dissection *s,
                    int32_t batch, uint64_t *random_state, WorkCounter *counter, int32_t *moved) {
    const int32_t *comp = s->comp.data(), *beg = s->comp_beg.data(), *nodes = s->nodes.data();
    int32_t *local = s->local.data(), *sub = s->sub_adj.data(), *part = s->part.data();
    int64_t *ss = s->sub_start.data();
    const int32_t size = beg[c + 1] - beg[c];
    // The search stack is free again and now maps graph nodes to subgraph numbers. Only the
    // entries of component c are set, and the loop below reads local[w] only after testing that w
    // belongs to c.
    for (int32_t k = 0; k < size; k++) local[nodes[beg[c] + k]] = k;
    int64_t at = 0;
    for (int32_t k = 0; k < size; k++) {
        const int32_t v = nodes[beg[c] + k];
        ss[k] = at;
        for (int64_t p = g.start[v]; p < g.start[v + 1]; p++) {
            const int32_t w = g.adj[p];
            // Edges to separators, dense columns and other components are dropped, and the rest
            // are renumbered to 0 .. size-1 for the partitioner.
            if (comp[w] == c && order[w] == MARK_ORDINARY) sub[at++] = local[w];
        }
    }
    ss[size] = at;
    KSM_TRY(graph_partition(env, size, ss, sub, part, batch, random_state, counter));
    int32_t count = 0;
    for (int32_t k = 0; k < size; k++) {
        if (part[k] != PARTITION_SEPARATOR) continue;
        // Only nodes of component c change their mark, so the component lists found at the start
        // of the pass remain valid for the components still to be split.
        order[nodes[beg[c] + k]] = MARK_SEPARATOR;
        count++;
    }
    *moved = count;
    return 0;
}

// Step 4 of one ordering: the dissection passes.  A limit goes to *status.
int dissect(Model *model, const OrderGraph &g, int32_t kind, int32_t *order, uint64_t *random_state,
            int32_t *status, WorkCounter *counter, int32_t index, int32_t batch,
            Timer *progress_timer, double *progress_time) {
    Env *env = model->env;
    // The larger of 600 nodes and one percent of the graph: 50000 nodes give 600, 200000 nodes
    // give 2000.
    const int32_t threshold = g.n / 100 > 600 ? g.n / 100 : 600;
    Dissection s;
    bool allocated = false;
    for (;;) {
        // Components are only searched when one can be above the threshold.
        int32_t ordinary = 0;
        for (int32_t v = 0; v < g.n; v++) ordinary += order[v] == MARK_ORDINARY;
        if (ordinary <= threshold) return 0;
        if (!allocated) {
            KSM_TRY(dissection_alloc(env, g, &s));
            allocated = true;
        }
        const int32_t count = find_components(g, order, &s);
        work_counter_charge(counter, 2.0 * double(g.len) + 4.0 * double(g.n));
        // A pass that moves no node into a separator ends the dissection
        // even for the full kind: another pass would find the same
        // components again.
        bool progressed = false;
        for (int32_t c = 0; c < count; c++) {
            // Components up to the threshold are not cut; their nodes stay ordinary and are
            // ordered by the minimum-degree run alone.
            if (s.comp_beg[c + 1] - s.comp_beg[c] <= threshold) continue;
            int32_t moved = 0;
            KSM_TRY(split_component(env, g, c, order, &s, batch, random_state, counter, &moved));
            if (moved > 0) progressed = true;
            // Index 0 is the ordering that runs on the calling thread, so log lines and user
            // callbacks of the dissection do not come from the workers.
            if (index == 0) ordering_progress(env, progress_timer, progress_time, counter);
            const int limit = check_limits(env, counter);
            if (limit != 0) {
                *status = limit;
                // A limit is not an error: the return value stays 0 and the order array still
                // holds marks, so the caller has to test *status before going on.
                return 0;
            }
        }
        // The full kind repeats the pass on the pieces left by the new separators, while the first
        // ordering and the augmented trial make do with one pass.
        if (kind != ORDERING_KIND_FULL || !progressed) return 0;
    }
}

// Accepts a null array because the cleanup can be reached before the tasks are allocated. Records
// not yet filled are zeroed, so their perm is null.
void free_tasks(Env *env, OrderingTask *tasks, int32_t count) {
    if (tasks == nullptr) return;
    for (int32_t i = 0; i < count; i++) env_free_clear(env, tasks[i].perm);
}

}  // namespace

void ordering_progress(Env *env, Timer *timer, double *progress_time, WorkCounter *counter) {
    if (env == nullptr) return;
    if (timer != nullptr && counter != nullptr && progress_time != nullptr &&
        *progress_time < NO_LIMIT) {
        const double t = timer_snapshot(timer, counter);
        const double interval = double(env->pv.DisplayInterval);
        // Prints when the time enters a new display interval, and the stored time moves only on a
        // print. With an interval of 5, going from 9.8 to 10.3 prints since the quotient passes
        // from 1 to 2, and going on to 14.9 does not.
        if (std::floor(t / interval) > std::floor(*progress_time / interval)) {
            *progress_time = t;
            log_printf(env, "Elapsed ordering time = %.0fs\n", t);
        }
    }
    // Polled on each call, whether or not a line was due.
    poll_user_callback(env, nullptr);
}

// Runs one ordering from marks to exact counts. The order array carries the stage marks into the
// minimum-degree run and comes back with the position of each node. Errors are returned, whereas
// limits go to *status with a return of 0.
int ordering_run(Model *model, const OrderingNormal *normal, CholeskyFactor *factor,
                 int32_t kind,
                 uint64_t *random_state, int32_t *order, int64_t *nonzeros, double *ops,
                 int32_t *status, WorkCounter *counter, int32_t index, int32_t batch,
                 double ops_limit, Timer *progress_timer, double *progress_time) {
    if (model == nullptr || model->env == nullptr || factor == nullptr || nonzeros == nullptr ||
        ops == nullptr || status == nullptr || random_state == nullptr)
        return ERR_NULL_ARGUMENT;
    *nonzeros = 0;
    *ops = 0.0;
    Env *env = model->env;
    OrderGraph g{};
    // Declared outside the branch because g points into its arrays until the ordering is done.
    AugmentedGraph aug;
    if (kind == ORDERING_KIND_AUGMENTED) {
        KSM_TRY(build_augmented(env, model, normal, &aug));
        g.n = aug.n;
        if (g.n == 0) return 0;
        g.start = aug.start.data();
        g.adj = aug.adj.data();
        g.len = g.start[g.n];
        g.real = g.n;
        // The trial has more nodes than the caller's array has room for, so it orders into its own
        // array. That permutation is dropped on return; only the entry and operation counts reach
        // the caller.
        order = aug.order.data();
        work_counter_charge(counter, 4.0 * double(g.len) + 2.0 * double(g.n));
    } else if (kind == ORDERING_KIND_FULL || kind == ORDERING_KIND_FIRST) {
        KSM_TRY(pick_graph(normal, factor, &g));
        if (g.n == 0) return 0;
        if (order == nullptr) return ERR_NULL_ARGUMENT;
    } else {
        return ERR_INVALID_ARGUMENT;
    }
    set_marks(g, order);
    KSM_TRY(dissect(model, g, kind, order, random_state, status, counter, index, batch,
                    progress_timer, progress_time));
    // Callers must pass *status as KSM_LOADED: dissect writes it only on a limit, so any other
    // value on entry would end the run here.
    if (*status != KSM_LOADED) return 0;
    EnvArray<int32_t> scratch;
    KSM_TRY(scratch.reserve(env, g.n));
    KSM_TRY(ordering_min_degree(env, model, g.n, g.start, g.adj, scratch.data(), order, nonzeros,
                                ops, status, random_state, index, ops_limit, progress_timer,
                                progress_time, counter));
    // A negative operation count is passed on without exact counts, and ordering_compute does not
    // take a batch ordering that has one. Otherwise the exact counts replace the figures of the
    // minimum-degree run, so orderings are compared on the same measure.
    if (*status == KSM_LOADED && *ops >= 0.0) {
        KSM_TRY(ordering_exact_counts(env, g.n, g.start, g.adj, order, nonzeros, ops));
        work_counter_charge(counter, 6.0 * double(g.len) + 12.0 * double(g.n));
    }
    return 0;
}

// Runs one task, either on a worker or directly on the calling thread. Nothing is returned: errors
// go to result. The permutation belongs to the task and is freed by ordering_compute once the
// batch has been compared.
void ordering_thread_main(void *arg) {
    OrderingTask *t = static_cast<OrderingTask *>(arg);
    Env *env = t->model->env;
    if (t->n > 0) {
        t->perm = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(t->n)));
        if (t->perm == nullptr) {
            t->result = ERR_OUT_OF_MEMORY;
            return;
        }
    }
    t->result = ordering_run(t->model, t->normal, t->factor, t->kind, &t->rand_state, t->perm, &t->nnz,
                             &t->ops, &t->status, &t->counter, t->index, t->batch, t->ops_limit,
                             t->progress_timer, &t->progress_time);
}

namespace {

// Step 3: the thread count of the batches.
int32_t batch_threads(const Env *env, const CholeskyFactor *factor, const OrderGraph &g,
                      int64_t nnz) {
    // The thread count is bounded by the fill of the first ordering. The graph lists each edge
    // twice, hence the factor 2: len = 1000000 and nnz = 1750000 give 3, so 8 factor threads are
    // cut to 3. An edgeless graph sets no bound.
    const double fill = g.len < 1 ? 2e9 : std::floor(2.0 * double(nnz) / double(g.len));
    double t = double(factor->threads) < fill ? double(factor->threads) : fill;
    // Also catches zero or negative values, so at least one ordering runs per batch.
    if (t < 2.0) t = 1.0;
    const int32_t cap = env->pv.KEST_PAR_BARMAXORDERTHREADS;
    if (cap > 0 && double(cap) < t) t = double(cap);
    if (g.n < 1000) t = 1.0;
    return int32_t(t);
}

// Step 5: whether the threaded batches run.
bool run_batches(const Env *env, const OrderGraph &g, int64_t nnz, double ops, double q) {
    // The values 0 and 1 force the answer; any other value leaves it to the cost ratio q.
    const int32_t bar_order = env->pv.BarOrder;
    if (bar_order == 0) return false;
    if (bar_order == 1) return true;
    if (q < 0.1) return true;
    // For q from 0.1 to 2 the batches run only when a costly factor can repay them. With len =
    // 1000000 the factor needs at least 5e8 operations and as many entries as the graph.
    return g.n > 1000 && ops >= 500.0 * double(g.len) && double(g.len) <= double(nnz) && q <= 2.0;
}

// Whether record 1 of the first batch becomes the augmented-graph trial.
bool trial_wanted(const Model *model, const OrderingNormal *normal, int32_t batch, int32_t threads,
                  double ops) {
    const Env *env = model->env;
    // The trial is held only while dense_sep is still -1; ordering_compute sets it to 1 when the
    // trial wins, which also rules out later trials.
    if (!has_normal_graph(normal) || normal->dense_sep == nullptr || *normal->dense_sep != -1)
        return false;
    if (normal->cones != nullptr && normal->cones->count != 0) return false;
    if (batch != 0 || threads < 3 || !(ops > 1e10)) return false;
    // Either parameter set to something other than -1 rules the trial out.
    if (env->pv.KEST_PAR_BARDENSETHRESH != -1 || env->pv.KEST_PAR_BARDENSECOUNT != -1) return false;
    const ModelData *d = model->data;
    if (d == nullptr) return false;
    // Either condition is enough. For example, 1000000 columns over 200000 rows is a ratio of 5
    // and qualifies. The tests on the counts keep the divisions from having a zero divisor.
    const bool few_columns = d->num_constrs > 0 && double(d->num_vars) / double(d->num_constrs) < 10.0;
    const bool heavy = d->num_nzs > 0 && ops / double(d->num_nzs) > 1e5;
    return few_columns || heavy;
}

}  // namespace

// Makes a first ordering, then batches of randomized ones as long as they are cheap next to the
// factorization, and keeps in factor->perm the one with the fewest operations. Limits are reported
// through model->status with a return of 0, errors through the return value.
int ordering_compute(Model *model, const OrderingNormal *normal, CholeskyFactor *factor,
                     int memory_test,
                     int64_t *nonzeros, double *ops, Timer *timer, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr || factor == nullptr || nonzeros == nullptr ||
        ops == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    WorkCounter local_counter;
    // From here on the counter is not null, which the work measurements below rely on.
    counter = work_counter_or_local(counter, &local_counter);
    Timer local_timer;
    if (timer == nullptr) {
        timer_init(&local_timer, 1);
        timer = &local_timer;
    }
    timer_start(timer, counter);
    timer->active = 1;
    const double w0 = counter->work;

    // These are declared ahead of the first jump because a goto to cleanup may not cross an
    // initialization in C++. The null pointers and the thread count of 1 also make the cleanup
    // valid from any point.
    int rc = 0;
    OrderingTask *tasks = nullptr;
    PoolTask **handles = nullptr;
    int32_t threads = 1;
    OrderGraph g{};
    int32_t status = KSM_LOADED;
    uint64_t state = 0;
    double progress = 0.0;
    int64_t best_nnz = 0;
    double best_ops = 0.0, q = 0.0;
    bool limit_hit = false;

    KSM_TRY_GOTO(pick_graph(normal, factor, &g));
    env_free_clear(env, factor->perm);
    if (g.n > 0) {
        factor->perm = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(g.n)));
        if (factor->perm == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
    }

    // The first ordering, on the model's own random state.
    state = static_cast<uint64_t>(model->run.seed);
    rc = ordering_run(model, normal, factor, ORDERING_KIND_FIRST, &state, factor->perm, &best_nnz,
                      &best_ops, &status, counter, 0, -1, NO_LIMIT, timer, &progress);
    // Stored back even when the run failed, so the next ordering on this model continues the
    // random sequence instead of repeating it.
    model->run.seed = static_cast<int64_t>(state);
    if (rc != 0) goto cleanup;
    *nonzeros = best_nnz;
    *ops = best_ops;
    // The permutation is kept here although it may still hold stage marks, so callers have to look
    // at model->status before using it.
    if (status != KSM_LOADED) {
        model->status = status;
        goto cleanup;
    }

    threads = batch_threads(env, factor, g, best_nnz);
    // The work spent on the first ordering, scaled by the threads and set against the factor's
    // operations: 2e8 units with 4 threads and 1e10 operations give 0.08, cheap enough for batches
    // in the automatic mode.
    q = best_ops > 0.0 ? (counter->work - w0) * double(threads) / best_ops : 0.0;
    if (run_batches(env, g, best_nnz, best_ops, q)) {
        tasks = static_cast<OrderingTask *>(env_calloc(env, size_t(threads), sizeof(OrderingTask)));
        handles = static_cast<PoolTask **>(env_calloc(env, size_t(threads), sizeof(PoolTask *)));
        if (tasks == nullptr || handles == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
        // Kept across batches, since only batch 0 can hold a trial. Until one delivers a count,
        // the comparison with ten times this value cannot succeed.
        double trial_ops = NO_LIMIT;
        const uint64_t seed = static_cast<uint64_t>(env->pv.Seed);
        for (int32_t batch = 0; batch <= LAST_BATCH; batch++) {
            for (int32_t i = 0; i < threads; i++) {
                OrderingTask &t = tasks[i];
                t = OrderingTask{};
                t.model = model;
                t.normal = normal;
                t.factor = factor;
                // The multiplier differs for every task of every batch: with 4 threads, task 2 of
                // batch 1 uses 6. The states start from the Seed parameter and not from the
                // model's running state, and the unsigned sum may wrap.
                t.rand_state = seed + (uint64_t(batch) * uint64_t(threads) + uint64_t(i)) * STATE_STEP;
                t.n = g.n;
                t.status = KSM_LOADED;
                // Each task charges its own copy, so the threads share no counter, and its limit
                // checks start from the work already done.
                t.counter = *counter;
                t.index = i;
                t.batch = batch;
                t.kind = ORDERING_KIND_FULL;
                t.ops_limit = NO_LIMIT;
                t.progress_time = NO_LIMIT;
                // Marks a task without an outcome: only positive results count as errors, and only
                // 0 makes the ordering eligible.
                t.result = -1;
            }
            tasks[0].progress_timer = timer;
            tasks[0].progress_time = progress;
            if (threads > 1 && trial_wanted(model, normal, batch, threads, best_ops)) {
                tasks[1].kind = ORDERING_KIND_AUGMENTED;
                // Matches the decision after the batch, where the trial counts only if it is more
                // than ten times cheaper: with best_ops = 5e10 the limit is 5e9.
                tasks[1].ops_limit = 0.1 * best_ops;
            }
            for (int32_t i = 1; i < threads; i++) {
                handles[i] = thread_create(env, ordering_thread_main, &tasks[i]);
                // A failed start is recorded as that task's error, so the remaining tasks still
                // run and are joined before the batch is given up.
                if (handles[i] == nullptr) tasks[i].result = ERR_OUT_OF_MEMORY;
            }
            ordering_thread_main(&tasks[0]);
            for (int32_t i = 1; i < threads; i++) {
                thread_join(env, handles[i]);
                // Cleared so that the cleanup does not join the same thread again.
                handles[i] = nullptr;
            }
            progress = tasks[0].progress_time;

            int batch_error = 0;
            for (int32_t i = 0; i < threads && batch_error == 0; i++)
                if (tasks[i].result > 0) batch_error = tasks[i].result;
            double most_work = counter->work;
            for (int32_t i = 0; i < threads; i++) {
                OrderingTask &t = tasks[i];
                // The tasks ran side by side, so the batch costs what its busiest task did: from
                // 100, tasks ending at 130 and 150 raise the counter to 150, not to 180.
                if (t.counter.work > most_work) most_work = t.counter.work;
                if (t.kind == ORDERING_KIND_AUGMENTED) {
                    if (t.ops > 0.0) trial_ops = t.ops;
                } else if (batch_error == 0 && t.result == 0 && t.status == KSM_LOADED &&
                           t.ops >= 0.0 && t.ops < best_ops) {
                    // Only a strictly smaller count wins, so a tie keeps the earlier ordering.
                    // Scanning by index after the joins makes the choice independent of which
                    // thread finished first.
                    best_nnz = t.nnz;
                    best_ops = t.ops;
                    // Copied rather than taken over, because every task's permutation is freed at
                    // the end of this loop.
                    if (g.n > 0) std::memcpy(factor->perm, t.perm, sizeof(int32_t) * size_t(g.n));
                }
                env_free_clear(env, t.perm);
            }
            work_counter_raise(counter, most_work);
            *nonzeros = best_nnz;
            *ops = best_ops;
            if (batch_error != 0) {
                rc = batch_error;
                goto cleanup;
            }
            const int limit = check_limits(env, counter);
            if (limit != 0) {
                model->status = limit;
                // Skips the memory test, which could otherwise replace the limit's status with its
                // own.
                limit_hit = true;
                break;
            }
            // Nothing can improve on zero operations, and the ratio below would divide by zero.
            if (best_ops == 0.0) break;
            if (best_ops > 10.0 * trial_ops) {
                *normal->dense_sep = 1;
                break;
            }
            // Stops once the orderings have cost more than 5 percent of the factor's operations:
            // 1e9 units with 4 threads against 6e10 operations give about 0.067 and end the loop.
            if ((counter->work - w0) * double(threads) / best_ops > 0.05) break;
        }
    }

    if (memory_test && !limit_hit) {
        // Counts 8 bytes, one double, for each entry of the factor.
        const double bytes = 8.0 * double(best_nnz);
        // Converting a double beyond the 64-bit range is undefined, so values near 2^64 (about
        // 1.84e19) and above are replaced by the largest integer.
        const uint64_t b = bytes < 1.8e19 ? uint64_t(bytes) : UINT64_MAX;
        if (mem_limit_reached(env, b)) {
            rc = ERR_OUT_OF_MEMORY;
        } else if (soft_mem_limit_reached(env, b) || bytes > env->pv.KEST_PAR_BARMEMLIMIT * 1e9) {
            // The soft limit sets the status and keeps the permutation with a return of 0, while
            // the hard limit above is an error.
            limits_mark_soft_mem(env);
            model->status = KSM_MEM_LIMIT;
        }
    }

cleanup:
    if (handles != nullptr) {
        for (int32_t i = 1; i < threads; i++) thread_join(env, handles[i]);
        env_free(env, handles);
    }
    // Must come before the task array is freed, since the permutations are reached through it.
    free_tasks(env, tasks, threads);
    env_free(env, tasks);
    timer->active = 0;
    timer_stop(timer, counter);
    log_printf(env, "Ordering time: %.2fs\n", timer_snapshot(timer, counter));
    {
        // Checked once more on every path through the cleanup, errors included; a limit found here
        // replaces a status set earlier.
        const int limit = check_limits(env, counter);
        if (limit != 0) model->status = limit;
    }
    // On an error no permutation is left behind, not even a complete one from the first ordering.
    if (rc != 0) env_free_clear(env, factor->perm);
    return rc;
}
