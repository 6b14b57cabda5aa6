// Dense-column selection for the barrier's normal matrix.  By length: the
// length histogram and its natural threshold, the first pass over long
// columns, the fill estimate of the candidates row by row, and the cut
// between the candidates made dense and the others.  By separation: the
// columns of a vertex separator of the bipartite row-column graph.
#include "barrier/dense_columns.h"

#include "barrier/graph_partition.h"

#include <algorithm>
#include <cstring>

#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/sort.h"

namespace {

// Below this many rows no column is dense.
constexpr int32_t DENSE_MIN_ROWS = 1000;

struct Pattern {
    int64_t len;
    const int32_t *rows;
};

// The row pattern of candidate `id`: a column for id < n, else a cone
// column.
Pattern candidate_pattern(const ModelData *d, const DenseConeData &cones, int32_t id) {
    const int32_t n = d->num_vars;
    if (id < n) return {d->matrix.col_len[id], d->matrix.row_ind + d->matrix.col_beg[id]};
    const int32_t c = id - n;
    return {cones.pattern_beg[c + 1] - cones.pattern_beg[c], cones.pattern_row + cones.pattern_beg[c]};
}

// The first length L present such that L^2 exceeds the sum of the squared
// lengths of all shorter columns and L exceeds five times the number of
// columns of length L or more; -1 when there is none.
int32_t natural_threshold(const int64_t *hist, int32_t m, int64_t total) {
    double shorter_squares = 0.0;
    int64_t at_least = total;  // columns of length L or more
    for (int32_t len = 0; len <= m; len++) {
        if (hist[len] == 0) continue;
        const double l = double(len);
        if (l * l > shorter_squares && l > 5.0 * double(at_least)) return len;
        shorter_squares += double(hist[len]) * l * l;
        at_least -= hist[len];
    }
    return -1;
}

// The list from the positions, the count of cone columns among them, and
// the rule that drops a selection with cone columns of more than m / 5
// dense columns.
int finish_selection(Env *env, const ModelData *d, DenseColumns *dense, int32_t count) {
    const int32_t n = d->num_vars, m = d->num_constrs, nc = dense->cones.num_cones;
    env_free_clear(env, dense->list);
    dense->count = 0;
    dense->cone_count = 0;
    if (count > 0) {
        dense->list = env_calloc_n<int32_t>(env, count);
        if (dense->list == nullptr) return ERR_OUT_OF_MEMORY;
    }
    int32_t cone_count = 0;
    for (int32_t j = 0; j < n; j++)
        if (dense->col_index[j] >= 0) dense->list[dense->col_index[j]] = j;
    for (int32_t c = 0; c < nc; c++) {
        if (dense->cone_index[c] < 0) continue;
        dense->list[dense->cone_index[c]] = n + c;
        cone_count++;
    }
    if (cone_count > 0 && count > m / 5) {
        env_free_clear(env, dense->list);
        for (int32_t j = 0; j < n; j++) dense->col_index[j] = -1;
        for (int32_t c = 0; c < nc; c++) dense->cone_index[c] = -1;
        return 0;
    }
    dense->count = count;
    dense->cone_count = cone_count;
    return 0;
}

// The separation mode: the columns (nodes 0 .. n-1) and rows (nodes n + i)
// as a bipartite graph, column j adjacent to the rows of its entries and
// row i to its columns in row-wise order; the columns in the separator of
// graph_partition become dense in increasing order.
int select_by_separation(Model *model, DenseColumns *dense, WorkCounter *counter) {
    Env *env = model->env;
    ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (int64_t(n) + m >= INT32_MAX) return ERR_INVALID_ARGUMENT;
    if (d->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    const LinearMatrix &a = d->matrix;
    const int32_t nodes = n + m;
    EnvArray<int64_t> start;
    EnvArray<int32_t> adj, part;
    KSM_TRY(start.reserve(env, int64_t(nodes) + 1));
    int64_t entries = 0;
    for (int32_t j = 0; j < n; j++) entries += a.col_len[j];
    for (int32_t i = 0; i < m; i++) entries += a.row_end[i] - a.row_beg[i];
    KSM_TRY(adj.reserve(env, std::max<int64_t>(entries, 1)));
    KSM_TRY(part.reserve(env, std::max(nodes, 1)));
    int64_t at = 0;
    for (int32_t j = 0; j < n; j++) {
        start[j] = at;
        for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++)
            adj[at++] = n + a.row_ind[p];
    }
    for (int32_t i = 0; i < m; i++) {
        start[n + i] = at;
        for (int64_t p = a.row_beg[i]; p < a.row_end[i]; p++) adj[at++] = a.row_col[p];
    }
    start[nodes] = at;
    uint64_t state = uint64_t(env->pv.Seed);
    KSM_TRY(graph_partition(env, nodes, start.data(), adj.data(), part.data(), 0, &state,
                            counter));
    for (int32_t j = 0; j < n; j++) dense->col_index[j] = -1;
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++)
        if (part[j] == PARTITION_SEPARATOR) dense->col_index[j] = count++;
    // No cones here, so the rule on cone selections does not apply.
    return finish_selection(env, d, dense, count);
}

}  // namespace

int dense_columns_select(Model *model, DenseColumns *dense, WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr || dense == nullptr ||
        dense->col_index == nullptr)
        return ERR_NULL_ARGUMENT;
    const DenseConeData &cones = dense->cones;
    const int32_t nc = cones.num_cones;
    if (nc < 0) return ERR_INVALID_ARGUMENT;
    if (nc > 0 && (dense->cone_index == nullptr || cones.col_cone == nullptr ||
                   cones.cone_first == nullptr || cones.pattern_beg == nullptr))
        return ERR_NULL_ARGUMENT;
    // Cones whose columns touch no row have empty patterns, and an empty
    // row list is a null array.
    if (nc > 0 && cones.pattern_row == nullptr && cones.pattern_beg[nc] != 0)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    for (int32_t j = 0; j < n && nc > 0; j++)
        if (cones.col_cone[j] >= nc) return ERR_INVALID_ARGUMENT;
    for (int32_t c = 0; c < nc; c++)
        if (cones.cone_first[c] < 0 || cones.cone_first[c] >= n) return ERR_INVALID_ARGUMENT;
    if (dense->dense_sep == 1 && nc == 0) return select_by_separation(model, dense, counter);
    const int32_t total = n + nc;  // columns and cone columns

    auto length_of = [&](int32_t id) -> int32_t {
        const int64_t len = candidate_pattern(d, cones, id).len;
        return int32_t(std::min<int64_t>(len, m));
    };

    // 1-2: histogram of the lengths and the natural threshold.
    EnvArray<int64_t> hist;
    KSM_TRY(hist.reserve_zeroed(env, int64_t(m) + 1));
    for (int32_t id = 0; id < total; id++) hist[length_of(id)]++;
    int32_t a = natural_threshold(hist.data(), m, total);

    // 3: reset.
    for (int32_t j = 0; j < n; j++) dense->col_index[j] = -1;
    for (int32_t c = 0; c < nc; c++) dense->cone_index[c] = -1;
    for (int32_t c = 0; c < nc; c++) dense->col_index[cones.cone_first[c]] = -2;

    // 4: small models have no dense columns.
    if (m < DENSE_MIN_ROWS) return 0;

    // 5: thresholds.
    const double avg = double(d->num_nzs) / double(std::max(1, n));
    if (a == -1) a = int32_t(std::max(50.0 * avg, 500.0));
    const int32_t thresh = env->pv.KEST_PAR_BARDENSETHRESH;
    const int32_t wanted = env->pv.KEST_PAR_BARDENSECOUNT;
    int32_t t1 = 0, t2 = 0;
    if (thresh != -1) {
        t1 = t2 = thresh;
    } else if (wanted == -1) {
        t1 = a;
        t2 = int32_t(std::max(10.0 * avg, 100.0));
    } else {
        t1 = int32_t(std::min<int64_t>(10 * int64_t(a), INT32_MAX));
        t2 = 2;
    }

    // 6: first pass.
    int32_t count = 0;
    int64_t candidates = 0;
    for (int32_t j = 0; j < n; j++) {
        const int32_t len = length_of(j);
        if (len >= t1 && dense->col_index[j] == -1) {
            dense->col_index[j] = count++;
        } else if (len >= t2) {
            candidates++;
        }
    }
    for (int32_t c = 0; c < nc; c++) {
        const int32_t len = length_of(n + c);
        if (len >= t1) {
            dense->cone_index[c] = count++;
        } else if (len >= t2) {
            candidates++;
        }
    }
    if (candidates == 0) return finish_selection(env, d, dense, count);

    // 7: fill estimate.  The candidates in increasing length, with each
    // one's rank in that order.
    if (d->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    EnvArray<int32_t> keys, ids, rank, row_mark, cone_mark, gathered;
    EnvArray<double> fill;
    KSM_TRY(keys.reserve(env, total));
    KSM_TRY(ids.reserve(env, total));
    KSM_TRY(rank.reserve(env, total));
    KSM_TRY(fill.reserve_zeroed(env, total));
    KSM_TRY(row_mark.reserve(env, m));
    KSM_TRY(cone_mark.reserve(env, std::max(nc, 1)));
    int32_t k_cand = 0;
    for (int32_t j = 0; j < n; j++) {
        if (dense->col_index[j] >= 0) continue;
        keys[k_cand] = length_of(j);
        ids[k_cand++] = j;
    }
    for (int32_t c = 0; c < nc; c++) {
        if (dense->cone_index[c] >= 0) continue;
        keys[k_cand] = length_of(n + c);
        ids[k_cand++] = n + c;
    }
    sort_int_asc_int(k_cand, keys.data(), ids.data());
    for (int32_t id = 0; id < total; id++) rank[id] = -1;
    for (int32_t r = 0; r < k_cand; r++) rank[ids[r]] = r;
    int64_t longest_row = 0;
    for (int32_t i = 0; i < m; i++)
        longest_row = std::max(longest_row, d->matrix.row_end[i] - d->matrix.row_beg[i]);
    KSM_TRY(gathered.reserve(env, 2 * longest_row + 1));
    for (int32_t i = 0; i < m; i++) row_mark[i] = -1;
    for (int32_t c = 0; c < nc; c++) cone_mark[c] = -1;

    for (int32_t g = 0; g < m; g++) {
        int64_t in_row = 0;
        for (int64_t k = d->matrix.row_beg[g]; k < d->matrix.row_end[g]; k++) {
            const int32_t j = d->matrix.row_col[k];
            if (dense->col_index[j] < 0) gathered[in_row++] = rank[j];
            if (nc == 0) continue;
            const int32_t c = cones.col_cone[j];
            if (c < 0 || dense->cone_index[c] >= 0 || cone_mark[c] == g) continue;
            cone_mark[c] = g;
            gathered[in_row++] = rank[n + c];
        }
        sort_int_asc(in_row, gathered.data());
        row_mark[g] = g;
        int32_t marked = 1;
        for (int64_t t = 0; t < in_row && marked < m; t++) {
            const int32_t id = ids[gathered[t]];
            const Pattern p = candidate_pattern(d, cones, id);
            int64_t fresh = 0;
            for (int64_t e = 0; e < p.len; e++) {
                const int32_t r = p.rows[e];
                if (row_mark[r] == g) continue;
                row_mark[r] = g;
                fresh++;
            }
            marked += int32_t(fresh);
            fill[id] += 0.5 * double(fresh) * double(fresh + 1);
            work_counter_charge(counter, 3.0 * double(p.len));
        }
        const int limit = check_limits(env, counter);
        if (limit != 0) {
            model->status = limit;
            return 0;
        }
    }

    // 8: the cut, walking the candidates from the longest down.
    int32_t cut = k_cand;
    if (wanted != -1) {
        cut = int32_t(std::max<int64_t>(0, int64_t(k_cand) + count - wanted));
    } else {
        double fill_sum = 0.0, cost_sum = 0.0;
        for (int32_t t = 1; t <= k_cand; t++) {
            const int32_t pos = k_cand - t;
            fill_sum += fill[ids[pos]];
            cost_sum += double(m) + double(n) - double(k_cand) + double(t);
            if (fill_sum > 10.0 * cost_sum + 1000.0) {
                cut = pos;
                fill_sum = 0.0;
                cost_sum = 0.0;
            }
        }
    }
    for (int32_t pos = cut; pos < k_cand; pos++) {
        const int32_t id = ids[pos];
        if (id < n) {
            if (dense->col_index[id] == -2) continue;
            dense->col_index[id] = count++;
        } else {
            dense->cone_index[id - n] = count++;
        }
    }

    // 9: finish.
    return finish_selection(env, d, dense, count);
}

void dense_columns_clear(Model *model, DenseColumns *dense) {
    if (model == nullptr || model->data == nullptr || dense == nullptr) return;
    env_free_clear(model->env, dense->list);
    if (dense->col_index != nullptr)
        for (int32_t j = 0; j < model->data->num_vars; j++) dense->col_index[j] = -1;
    if (dense->cone_index != nullptr)
        for (int32_t c = 0; c < dense->cones.num_cones; c++) dense->cone_index[c] = -1;
    dense->count = 0;
    dense->cone_count = 0;
}
