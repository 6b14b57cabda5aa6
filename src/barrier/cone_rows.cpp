// The cone row structure: the rows each second-order cone touches and the cones touching each row.
#include "barrier/cone_rows.h"

#include <cstdint>

#include "barrier/barrier_work.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

// The reduction needs more than this many cones, and the squared list
// lengths must pass this multiple of the pair count.
constexpr int32_t REDUCTION_MIN_CONES = 11;
constexpr uint64_t REDUCTION_DENSITY = 100;

// A zeroed array of count elements, null for count <= 0.  0 or 10001.
template <typename T>
int alloc_zeroed(Env *env, T **array, int64_t count) {
    *array = nullptr;
    if (count <= 0) return 0;
    *array = static_cast<T *>(env_calloc(env, size_t(count), sizeof(T)));
    return *array != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

void free_structure(Env *env, BarrierWork *w) {
    env_free_clear(env, w->cone.val);
    env_free_clear(env, w->cone_map.row_begin);
    env_free_clear(env, w->cone_map.rows);
    env_free_clear(env, w->cone_map.row_val);
    env_free_clear(env, w->cone_map.row_cone_begin);
    env_free_clear(env, w->cone_map.row_cones);
    env_free_clear(env, w->cone_map.row_cone_pos);
    env_free_clear(env, w->cone_map.dominant);
    env_free_clear(env, w->cone_map.row_begin2);
    env_free_clear(env, w->cone_map.rows2);
}

// The reduced lists, in which every cone but d leaves out the rows of d.
int build_reduction(Env *env, BarrierWork *w, int32_t d) {
    const int32_t m = w->rows, q = w->cones;
    const int64_t pairs = w->cone_map.row_begin[q];
    KSM_TRY(alloc_zeroed(env, &w->cone_map.dominant, m));
    for (int32_t i = 0; i < m; i++) w->cone_map.dominant[i] = -1;
    for (int64_t p = w->cone_map.row_begin[d]; p < w->cone_map.row_begin[d + 1]; p++)
        w->cone_map.dominant[w->cone_map.rows[p]] = d;
    KSM_TRY(alloc_zeroed(env, &w->cone_map.row_begin2, int64_t(q) + 1));
    KSM_TRY(alloc_zeroed(env, &w->cone_map.rows2, pairs));
    int64_t count = 0;
    for (int32_t c = 0; c < q; c++) {
        w->cone_map.row_begin2[c] = count;
        for (int64_t p = w->cone_map.row_begin[c]; p < w->cone_map.row_begin[c + 1]; p++) {
            const int32_t r = w->cone_map.rows[p];
            if (c == d || w->cone_map.dominant[r] == -1) w->cone_map.rows2[count++] = r;
        }
    }
    w->cone_map.row_begin2[q] = count;
    if (count == 0) {
        env_free_clear(env, w->cone_map.rows2);
    } else if (count < pairs) {
        // A refused shrink keeps the longer block, which holds the lists
        // all the same.
        void *shrunk = env_realloc(env, w->cone_map.rows2, size_t(count) * sizeof(int32_t));
        if (shrunk != nullptr) w->cone_map.rows2 = static_cast<int32_t *>(shrunk);
    }
    return 0;
}

}  // namespace

int barrier_cone_rows(Model *model, BarrierWork *work) {
    if (model == nullptr || model->data == nullptr || work == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *md = model->data;
    free_structure(env, work);
    const int32_t m = work->rows, q = work->cones;
    if (m < 0 || q < 0 || m != md->num_constrs) return ERR_INVALID_ARGUMENT;
    if (q > 0 && work->cone.head == nullptr) return ERR_NULL_ARGUMENT;
    if (q > 0 && (work->cone.head[0] < 0 || work->cone.head[q] > md->num_vars))
        return ERR_INVALID_ARGUMENT;
    for (int32_t j = 0; j < q; j++)
        if (work->cone.head[j + 1] < work->cone.head[j]) return ERR_INVALID_ARGUMENT;
    const LinearMatrix &a = md->matrix;
    const int32_t *head = work->cone.head;

    EnvArray<int32_t> marker;
    if (m > 0) {
        KSM_TRY(marker.reserve(env, m));
        for (int32_t i = 0; i < m; i++) marker[i] = -1;
    }
    // Counting pass: each (cone, row) pair once.
    int64_t pairs = 0;
    for (int32_t j = 0; j < q; j++)
        for (int32_t c = head[j]; c < head[j + 1]; c++)
            for (int64_t p = a.col_beg[c]; p < a.col_beg[c] + a.col_len[c]; p++) {
                const int32_t r = a.row_ind[p];
                if (marker[r] != j) {
                    marker[r] = j;
                    pairs++;
                }
            }

    KSM_TRY(alloc_zeroed(env, &work->cone.val, q));
    KSM_TRY(alloc_zeroed(env, &work->cone_map.row_begin, int64_t(q) + 1));
    KSM_TRY(alloc_zeroed(env, &work->cone_map.rows, pairs));
    KSM_TRY(alloc_zeroed(env, &work->cone_map.row_val, pairs));

    // Listing pass, with the sum of the squared list lengths (kept exact up
    // to the point where it passes the reduction's bound) and the longest
    // list among the cones not marked dense.
    for (int32_t i = 0; i < m; i++) marker[i] = -1;
    const uint64_t bound = uint64_t(pairs) <= (uint64_t(1) << 62) / REDUCTION_DENSITY
                               ? REDUCTION_DENSITY * uint64_t(pairs)
                               : uint64_t(1) << 62;
    uint64_t squares = 0;
    int32_t dominant = -1;
    int64_t dominant_len = 0;
    int64_t count = 0;
    for (int32_t j = 0; j < q; j++) {
        work->cone_map.row_begin[j] = count;
        for (int32_t c = head[j]; c < head[j + 1]; c++)
            for (int64_t p = a.col_beg[c]; p < a.col_beg[c] + a.col_len[c]; p++) {
                const int32_t r = a.row_ind[p];
                if (marker[r] != j) {
                    marker[r] = j;
                    work->cone_map.rows[count++] = r;
                }
            }
        const int64_t len = count - work->cone_map.row_begin[j];
        if (len > 1) sort_int_asc(len, work->cone_map.rows + work->cone_map.row_begin[j]);
        if (squares <= bound) squares += uint64_t(len) * uint64_t(len);
        const bool marked = work->cone.mark != nullptr && work->cone.mark[j] >= 0;
        if (!marked && len > dominant_len) {
            dominant = j;
            dominant_len = len;
        }
    }
    work->cone_map.row_begin[q] = pairs;

    // Transpose: the cones of each row in increasing order.  begin[r] runs
    // as the insertion point of row r and ends at the start of row r + 1.
    KSM_TRY(alloc_zeroed(env, &work->cone_map.row_cone_begin, int64_t(m) + 1));
    KSM_TRY(alloc_zeroed(env, &work->cone_map.row_cones, pairs));
    KSM_TRY(alloc_zeroed(env, &work->cone_map.row_cone_pos, pairs));
    int64_t *begin = work->cone_map.row_cone_begin;
    for (int64_t l = 0; l < pairs; l++) begin[work->cone_map.rows[l]]++;
    int64_t start = 0;
    for (int32_t i = 0; i < m; i++) {
        const int64_t len = begin[i];
        begin[i] = start;
        start += len;
    }
    begin[m] = pairs;
    for (int32_t c = 0; c < q; c++)
        for (int64_t l = work->cone_map.row_begin[c]; l < work->cone_map.row_begin[c + 1]; l++) {
            const int64_t at = begin[work->cone_map.rows[l]]++;
            work->cone_map.row_cones[at] = c;
            work->cone_map.row_cone_pos[at] = l;
        }
    for (int32_t i = m; i > 0; i--) begin[i] = begin[i - 1];
    begin[0] = 0;
    begin[m] = pairs;

    if (q >= REDUCTION_MIN_CONES && squares > bound && dominant >= 0)
        KSM_TRY(build_reduction(env, work, dominant));
    return 0;
}
