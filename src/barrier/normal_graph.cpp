// The normal-matrix graph: the checks of the normal matrix's dense and
// cone data, the row lists by walk or by scan, the dense-column lists
// and the memory test of the finished graph.
#include "barrier/normal_graph.h"

#include <algorithm>
#include <cstdint>

#include "barrier/normal_matrix.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/sort.h"

namespace {

// Work between two polls of the callback and the limits.
constexpr double GRAPH_POLL_WORK = 1e7;
// Initial capacity of the entry array, per node.
constexpr int64_t GRAPH_INITIAL_PER_NODE = 10;

struct GraphBuild {
    Env *env;
    Model *model;
    const NormalMatrix *nm;
    NormalGraph *graph;
    const ModelData *d;
    WorkCounter *counter;
    int32_t m, n, k, nodes;
    int64_t cap;   // capacity of graph->adj
    int64_t used;  // entries stored
    EnvArray<int32_t> node_mark;  // the node whose list is being built
    EnvArray<int32_t> col_mark;   // the row whose columns the scan marked
    EnvArray<int32_t> cone_mark;  // the row that last took each cone's rows
};

inline int64_t row_len(const LinearMatrix &a, int32_t i) { return a.row_end[i] - a.row_beg[i]; }

inline int32_t dense_index(const NormalMatrix *nm, int32_t col) {
    return nm->dense.pos != nullptr ? nm->dense.pos[col] : -1;
}

// Starts that never decrease, then entries within [0, bound).
bool starts_ok(const int64_t *beg, int32_t count, const int32_t *entries, int32_t bound) {
    if (beg[0] < 0) return false;
    for (int32_t c = 0; c < count; c++)
        if (beg[c + 1] < beg[c]) return false;
    for (int64_t p = beg[0]; p < beg[count]; p++)
        if (entries[p] < 0 || entries[p] >= bound) return false;
    return true;
}

// The dense indices and the dense list must name each other, and the cone
// data must stay within the rows and the cones: the lists are built from
// both sides, so any disagreement would give a graph that is not symmetric
// or read outside the arrays.
int check_input(const ModelData *d, const NormalMatrix *nm) {
    const int32_t m = nm->rows, n = d->num_vars, k = nm->dense.count, nc = nm->cones.count;
    if (m != d->num_constrs || k < 0 || nc < 0) return ERR_INVALID_ARGUMENT;
    if (int64_t(m) + k >= INT32_MAX) return ERR_INVALID_ARGUMENT;
    if (nc > 0 && (nm->cones.row_begin == nullptr || nm->cones.row_cone_begin == nullptr))
        return ERR_NULL_ARGUMENT;
    // Without a (cone, row) pair both pair lists are empty, and empty lists
    // are null arrays.
    if (nc > 0 && nm->cones.row_begin[nc] != 0 &&
        (nm->cones.rows == nullptr || nm->cones.row_cones == nullptr))
        return ERR_NULL_ARGUMENT;
    if (k > 0 && nm->dense.list == nullptr) return ERR_NULL_ARGUMENT;
    for (int32_t t = 0; t < k; t++) {
        const int32_t e = nm->dense.list[t];
        if (e < 0 || e >= n + nc) return ERR_INVALID_ARGUMENT;
        const int32_t *back = e < n ? nm->dense.pos : nm->cones.mark;
        if (back == nullptr || back[e < n ? e : e - n] != t) return ERR_INVALID_ARGUMENT;
    }
    auto indices_ok = [&](const int32_t *index, int32_t count, int32_t base) {
        if (index == nullptr) return true;
        for (int32_t j = 0; j < count; j++) {
            const int32_t t = index[j];
            if (t >= 0 && (t >= k || nm->dense.list[t] != base + j)) return false;
        }
        return true;
    };
    if (!indices_ok(nm->dense.pos, n, 0)) return ERR_INVALID_ARGUMENT;
    if (nc == 0) return 0;
    if (!indices_ok(nm->cones.mark, nc, n)) return ERR_INVALID_ARGUMENT;
    if (!starts_ok(nm->cones.row_begin, nc, nm->cones.rows, m) ||
        !starts_ok(nm->cones.row_cone_begin, m, nm->cones.row_cones, nc))
        return ERR_INVALID_ARGUMENT;
    if (nm->cones.row_begin2 != nullptr &&
        ((nm->cones.rows2 == nullptr && nm->cones.row_begin2[nc] != 0) ||
         !starts_ok(nm->cones.row_begin2, nc, nm->cones.rows2, m)))
        return ERR_INVALID_ARGUMENT;
    if (nm->cones.dominant != nullptr)
        for (int32_t i = 0; i < m; i++)
            if (nm->cones.dominant[i] < -1 || nm->cones.dominant[i] >= nc)
                return ERR_INVALID_ARGUMENT;
    return 0;
}

inline bool take(GraphBuild &b, int32_t owner, int32_t node, int32_t *list, int32_t *count) {
    if (b.node_mark[node] == owner) return false;
    b.node_mark[node] = owner;
    list[(*count)++] = node;
    return true;
}

// The nodes coupled to row j through the cone columns of its columns: a
// dense cone its node, a sparse one its rows.  Where row j lies in the
// densest sparse cone column, that one brings all its rows and the others
// only their rows outside it.  *scan_left loses the length of every row
// taken.
void cone_neighbours(GraphBuild &b, int32_t j, int32_t full, int32_t *list, int32_t *count,
                     int64_t *scan_left) {
    const NormalMatrix *nm = b.nm;
    const LinearMatrix &a = b.d->matrix;
    const int32_t densest = nm->cones.dominant != nullptr ? nm->cones.dominant[j] : -1;
    for (int64_t e = nm->cones.row_cone_begin[j]; e < nm->cones.row_cone_begin[j + 1] && *count < full; e++) {
        const int32_t c = nm->cones.row_cones[e];
        if (b.cone_mark[c] == j) continue;
        b.cone_mark[c] = j;
        if (nm->cones.mark != nullptr && nm->cones.mark[c] >= 0) {
            take(b, j, b.m + nm->cones.mark[c], list, count);
            continue;
        }
        const bool reduced = densest >= 0 && c != densest && nm->cones.row_begin2 != nullptr;
        const int64_t *beg = reduced ? nm->cones.row_begin2 : nm->cones.row_begin;
        const int32_t *rows = reduced ? nm->cones.rows2 : nm->cones.rows;
        for (int64_t p = beg[c]; p < beg[c + 1] && *count < full; p++) {
            const int32_t r = rows[p];
            if (take(b, j, r, list, count)) *scan_left -= row_len(a, r);
        }
    }
}

// Row j's list by scanning every other row for a column it shares with row
// j (the rows taken already, through a cone or the walk, are kept without
// a look), then the dense nodes.  Comes out sorted.
void scan_row(GraphBuild &b, int32_t j, int32_t *list, int32_t *count) {
    const LinearMatrix &a = b.d->matrix;
    for (int64_t p = a.row_beg[j]; p < a.row_end[j]; p++) b.col_mark[a.row_col[p]] = j;
    *count = 0;
    double work = 2.0 * double(b.m) + 2.0 * double(b.k);
    for (int32_t i = 0; i < b.m; i++) {
        if (i == j) continue;
        if (b.node_mark[i] == j) {
            list[(*count)++] = i;
            continue;
        }
        const int64_t len = row_len(a, i);
        int64_t at = len;
        for (int64_t p = 0; p < len; p++) {
            const int32_t c = a.row_col[a.row_beg[i] + p];
            if (b.col_mark[c] == j && dense_index(b.nm, c) < 0) {
                at = p;
                break;
            }
        }
        work += 2.0 * double(at);
        if (at < len) list[(*count)++] = i;
    }
    for (int32_t t = 0; t < b.k; t++) {
        const int32_t node = b.m + t;
        const int32_t e = b.nm->dense.list[t];
        if (b.node_mark[node] == j || (e < b.n && b.col_mark[e] == j)) list[(*count)++] = node;
    }
    work_counter_charge(b.counter, work);
}

// Row j's list: the cone neighbours, then the walk over its columns, which
// hands over to the scan once the scan is the cheaper way to finish.
void row_list(GraphBuild &b, int32_t j, int32_t *list, int32_t *count) {
    const LinearMatrix &a = b.d->matrix;
    const int32_t full = b.nodes - 1;
    b.node_mark[j] = j;
    *count = 0;
    int64_t scan_left = b.d->num_nzs - row_len(a, j);
    if (b.nm->cones.count > 0) cone_neighbours(b, j, full, list, count, &scan_left);
    int64_t walk_left = 0;
    for (int64_t p = a.row_beg[j]; p < a.row_end[j]; p++) {
        const int32_t c = a.row_col[p];
        if (dense_index(b.nm, c) < 0) walk_left += a.col_len[c];
    }
    work_counter_charge(b.counter, 2.5 * double(row_len(a, j)));
    bool scan = false;
    for (int64_t p = a.row_beg[j]; p < a.row_end[j] && *count < full; p++) {
        const int32_t c = a.row_col[p];
        const int32_t t = dense_index(b.nm, c);
        if (t >= 0) {
            take(b, j, b.m + t, list, count);
        } else {
            const int64_t first = a.col_beg[c], len = a.col_len[c];
            int64_t q = 0;
            for (; q < len && *count < full; q++) {
                const int32_t r = a.row_ind[first + q];
                if (take(b, j, r, list, count)) scan_left -= row_len(a, r);
            }
            walk_left -= len;
            work_counter_charge(b.counter, 2.0 * double(len) + 3.5 * double(q));
        }
        if (scan_left + full < walk_left) {
            scan = true;
            break;
        }
    }
    if (scan && *count < full)
        scan_row(b, j, list, count);
    else
        sort_int_asc(*count, list);
}

// The list of dense node m + t: the rows of its model column or of its cone
// column's pattern, each once, sorted.
void dense_list_of(GraphBuild &b, int32_t t, int32_t *list, int32_t *count) {
    const NormalMatrix *nm = b.nm;
    const int32_t node = b.m + t, e = nm->dense.list[t];
    const int32_t *rows;
    int64_t len;
    if (e < b.n) {
        rows = b.d->matrix.row_ind + b.d->matrix.col_beg[e];
        len = b.d->matrix.col_len[e];
    } else {
        const int32_t c = e - b.n;
        rows = nm->cones.rows + nm->cones.row_begin[c];
        len = nm->cones.row_begin[c + 1] - nm->cones.row_begin[c];
    }
    *count = 0;
    for (int64_t p = 0; p < len; p++) take(b, node, rows[p], list, count);
    sort_int_asc(*count, list);
    work_counter_charge(b.counter, 2.0 * double(*count));
}

// Node by node into the graph's arrays; `*done` counts the nodes whose lists
// are stored.
int build_lists(GraphBuild &b, int32_t *done) {
    double last_poll = b.counter != nullptr ? b.counter->work : 0.0;
    for (int32_t j = 0; j < b.nodes; j++) {
        if (b.counter != nullptr && b.counter->work - last_poll > GRAPH_POLL_WORK) {
            last_poll = b.counter->work;
            poll_user_callback(b.env, nullptr);
            const int limit = check_limits(b.env, b.counter);
            if (limit != 0) {
                b.model->status = limit;
                return 0;
            }
        }
        if (b.cap < b.used + b.nodes) {
            const int64_t cap = std::max(int64_t(1.2 * double(b.cap)), b.used + b.nodes);
            KSM_TRY(env_array_resize(b.env, b.graph->adj, cap));
            b.cap = cap;
        }
        int32_t *list = b.graph->adj + b.used;
        int32_t count = 0;
        if (j < b.m)
            row_list(b, j, list, &count);
        else
            dense_list_of(b, j - b.m, list, &count);
        b.used += count;
        b.graph->beg[j + 1] = b.used;
        *done = j + 1;
    }
    return 0;
}

// The marks of the build (every node, column and cone unmarked), then the
// lists; *done as build_lists leaves it.
int marked_build(GraphBuild &b, int32_t cones, int32_t *done) {
    KSM_TRY(b.node_mark.reserve(b.env, std::max(b.nodes, 1)));
    KSM_TRY(b.col_mark.reserve(b.env, std::max(b.n, 1)));
    KSM_TRY(b.cone_mark.reserve(b.env, std::max(cones, 1)));
    for (int32_t j = 0; j < b.nodes; j++) b.node_mark[j] = -1;
    for (int32_t j = 0; j < b.n; j++) b.col_mark[j] = -1;
    for (int32_t c = 0; c < cones; c++) b.cone_mark[c] = -1;
    return build_lists(b, done);
}

}  // namespace

int normal_graph_build(Model *model, const NormalMatrix *nm, NormalGraph *graph,
                       WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr || nm == nullptr || graph == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    ModelData *d = model->data;
    KSM_TRY(check_input(d, nm));
    normal_graph_free(env, graph);
    if (d->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));

    GraphBuild b{};
    b.env = env;
    b.model = model;
    b.nm = nm;
    b.graph = graph;
    b.d = d;
    b.counter = counter;
    b.m = nm->rows;
    b.n = d->num_vars;
    b.k = nm->dense.count;
    b.nodes = b.m + b.k;
    KSM_TRY(env_array_resize_zeroed(env, graph->beg, 0, int64_t(b.nodes) + 1));
    graph->nodes = b.nodes;
    graph->rows = b.m;
    graph->len = 0;
    b.cap = std::max<int64_t>(1, GRAPH_INITIAL_PER_NODE * int64_t(b.nodes));
    KSM_TRY(env_array_resize(env, graph->adj, b.cap));

    int32_t done = 0;
    const int rc = marked_build(b, nm->cones.count, &done);
    // Whatever way the build ends, the nodes not reached get empty lists so
    // that the stored graph is one the caller can read and free.
    for (int32_t j = done; j < b.nodes; j++) graph->beg[j + 1] = b.used;
    graph->len = b.used;
    if (rc != 0 || done < b.nodes) return rc;

    // A shrink that fails keeps the larger block, whose entries are intact,
    // so its code is not passed on.
    if (b.cap > b.used) (void)env_array_resize(env, graph->adj, std::max<int64_t>(b.used, 1));
    const uint64_t bytes = 8 * uint64_t(b.used);
    if (mem_limit_reached(env, bytes)) return ERR_OUT_OF_MEMORY;
    if (soft_mem_limit_reached(env, bytes) ||
        double(bytes) > env->pv.KEST_PAR_BARMEMLIMIT * 1e9) {
        limits_mark_soft_mem(env);
        model->status = KSM_MEM_LIMIT;
    }
    return 0;
}

void normal_graph_free(Env *env, NormalGraph *graph) {
    if (graph == nullptr) return;
    env_free_clear(env, graph->beg);
    env_free_clear(env, graph->adj);
    graph->nodes = 0;
    graph->rows = 0;
    graph->len = 0;
}
