// Creation and release of the Cholesky factor record, its per-thread
// scratch and its value storage.
#include "barrier/cholesky_factor.h"

#include <cstdint>
#include <cstring>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

namespace {

// Builds and tears down the record that the numeric factorization works on. Creation makes the
// per-position arrays and the lock; the thread scratch and the value storage come later, because
// their sizes depend on the panel partition, group_rows_max, nnz and col_count stored in the
// record by then. Both later steps drop what an earlier call left, so they can be repeated after
// the structure changes. Aligned buffers keep their raw pointer for freeing and hand out an
// aligned one for use.
template <typename T>
T *alloc_n(Env *env, int64_t count) {
    if (count <= 0) return nullptr;
    if (static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T *>(env_malloc(env, size_t(count) * sizeof(T)));
}

// The address at or after p that is a multiple of FACTOR_SCRATCH_ALIGN.
void *align_up(void *p) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (a + FACTOR_SCRATCH_ALIGN - 1) & ~uintptr_t(FACTOR_SCRATCH_ALIGN - 1);
    return reinterpret_cast<void *>(aligned);
}

// The widest panel of the partition, 0 without one.
int32_t widest_panel(const CholeskyFactor *f) {
    int32_t w = 0;
    if (f->panel_map == nullptr) return 0;
    // Positions inside a run hold zero or negative distances, so the maximum sees just the widths:
    // a run of three is stored as 3, -1, -2.
    for (int32_t j = 0; j < f->dim; j++)
        if (f->panel_map[j] > w) w = f->panel_map[j];
    return w;
}

void free_thread_scratch(Env *env, FactorThreadWork *t) {
    env_free_clear(env, t->scratch_vector);
    env_free_clear(env, t->scratch_raw);
    // This points into scratch_raw and has no allocation of its own, so it is reset, not freed.
    t->scratch_block = nullptr;
}

}  // namespace

int cholesky_factor_create(Env *env, int pivoting, int32_t dim, CholeskyFactor **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (dim < 0) return ERR_INVALID_ARGUMENT;
    // Zeroed memory makes every pointer start null, so a failure further down can hand the
    // half-built record to cholesky_factor_free.
    CholeskyFactor *f = static_cast<CholeskyFactor *>(env_calloc(env, 1, sizeof(CholeskyFactor)));
    if (f == nullptr) return ERR_OUT_OF_MEMORY;
    f->dim = dim;
    f->matrix_mode = FACTOR_MODE_NORMAL;
    f->threads = get_thread_count(env);
    // A start value for a running minimum: the pivot loops lower it to the smallest ratio they
    // meet.
    f->quality = 1e100;
    // alloc_n returns null for a count of 0 as well, which the check below would take for
    // exhausted memory; an empty factor therefore skips the arrays.
    if (dim > 0) {
        f->col_rows = alloc_n<int32_t *>(env, dim);
        f->col_count = alloc_n<int32_t>(env, dim);
        f->diag = alloc_n<double>(env, dim);
        f->diag_inv = alloc_n<double>(env, dim);
        f->diag_orig = alloc_n<double>(env, dim);
        // Without pivoting this stays null, and the numeric code tests the pointer to choose its
        // pivot rule.
        if (pivoting) f->panel_pivot = alloc_n<int32_t>(env, dim);
        f->panel_state = alloc_n<int32_t>(env, dim);
        if (f->col_rows == nullptr || f->col_count == nullptr || f->diag == nullptr ||
            f->diag_inv == nullptr || f->diag_orig == nullptr || f->panel_state == nullptr ||
            (pivoting && f->panel_pivot == nullptr)) {
            cholesky_factor_free(env, f);
            return ERR_OUT_OF_MEMORY;
        }
        for (int32_t j = 0; j < dim; j++) f->panel_state[j] = -3;
        // Starts as the identity: every position is its own pivot.
        if (f->panel_pivot != nullptr)
            for (int32_t j = 0; j < dim; j++) f->panel_pivot[j] = j;
    }
    const int rc = mutex_create(&f->lock);
    if (rc != 0) {
        cholesky_factor_free(env, f);
        return rc;
    }
    *out = f;
    return 0;
}

void cholesky_factor_free(Env *env, CholeskyFactor *f) {
    if (f == nullptr) return;
    env_free_clear(env, f->iperm);
    env_free_clear(env, f->perm);
    env_free_clear(env, f->supernode_map);
    env_free_clear(env, f->panel_map);
    env_free_clear(env, f->update_ptr);
    env_free_clear(env, f->update_src);
    env_free_clear(env, f->update_row);
    env_free_clear(env, f->panel_pivot);
    env_free_clear(env, f->col_count);
    env_free_clear(env, f->col_rows);
    env_free_clear(env, f->col_values);
    env_free_clear(env, f->row_index);
    env_free_clear(env, f->values_block);
    env_free_clear(env, f->diag);
    env_free_clear(env, f->diag_inv);
    env_free_clear(env, f->diag_orig);
    env_free_clear(env, f->diag_added);
    env_free_clear(env, f->dense_src_ptr);
    env_free_clear(env, f->dense_src_sn);
    env_free_clear(env, f->dense_src_pos);
    env_free_clear(env, f->pf_ptr);
    env_free_clear(env, f->pf_index);
    env_free_clear(env, f->pf_beta);
    env_free_clear(env, f->pf_p);
    env_free_clear(env, f->task_start);
    env_free_clear(env, f->task_end);
    env_free_clear(env, f->panel_state);
    env_free_clear(env, f->group_first_row);
    env_free_clear(env, f->group_cols);
    env_free_clear(env, f->group_ptr);
    env_free_clear(env, f->group_size);
    env_free_clear(env, f->panel_groups_ptr);
    env_free_clear(env, f->panel_groups);
    env_free_clear(env, f->mat_colptr);
    env_free_clear(env, f->mat_rowidx);
    env_free_clear(env, f->mat_values);
    env_free_clear(env, f->mat_diag);
    mutex_destroy(&f->lock);
    // The scratch pointers live inside the records, so they are freed before the array. The loop
    // runs to thread_work_count because threads may have changed since the records were made.
    if (f->thread_work != nullptr) {
        for (int32_t t = 0; t < f->thread_work_count; t++) free_thread_scratch(env, &f->thread_work[t]);
        env_free_clear(env, f->thread_work);
    }
    // The nested factor is a full record of the same type; the recursion ends at a null
    // kkt_factor.
    cholesky_factor_free(env, f->kkt_factor);
    f->kkt_factor = nullptr;
    env_free(env, f);
}

int cholesky_thread_work_create(Model *model, FactorTeam **team_slot, CholeskyFactor *f,
                                WorkCounter *counter) {
    if (model == nullptr || f == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    f->team_slot = team_slot;
    if (f->thread_work != nullptr) {
        for (int32_t t = 0; t < f->thread_work_count; t++) free_thread_scratch(env, &f->thread_work[t]);
        env_free_clear(env, f->thread_work);
        // Keeps the count in step with the null array if the allocation below fails or no threads
        // are asked for.
        f->thread_work_count = 0;
    }
    if (f->threads <= 0) return 0;
    FactorThreadWork *records = static_cast<FactorThreadWork *>(
        env_calloc(env, size_t(f->threads), sizeof(FactorThreadWork)));
    if (records == nullptr) return ERR_OUT_OF_MEMORY;
    // Stored before the buffers are made, so whatever a partial failure leaves stays reachable
    // through the factor.
    f->thread_work = records;
    f->thread_work_count = f->threads;

    const int64_t dim = f->dim;
    const int64_t w = widest_panel(f);
    int64_t scatter = 480;
    if (dim > scatter) scatter = dim;
    // With dim 1000 and a widest panel of 40, the length goes from 480 to 1000 to 1600.
    // panel_update divides it by its number of target columns to limit the rows of one product:
    // 1600 / 40 gives 40 rows.
    if (w * w > scatter) scatter = w * w;
    f->scatter_len = static_cast<int32_t>(scatter);
    // The scatter area: max(57600, dim) + 304 group_rows_max doubles, and
    // never shorter than the part that is zeroed.
    int64_t scatter_area = dim > FACTOR_DENSE_AREA ? dim : FACTOR_DENSE_AREA;
    scatter_area += 304 * int64_t(f->group_rows_max > 0 ? f->group_rows_max : 0);
    if (scatter_area < scatter) scatter_area = scatter;
    // For dim 1000 and group_rows_max 10 this is 115200 + 57600 + 3040 = 175840 doubles.
    const int64_t block_doubles = 2 * FACTOR_DENSE_AREA + scatter_area;

    int rc = 0;
    for (int32_t t = 0; t < f->threads; t++) {
        FactorThreadWork *r = &records[t];
        r->model = model;
        r->factor = f;
        r->thread_index = t;
        r->counter = counter;
        r->quality = 1e100;
        if (dim > 0) {
            // dim is a 64-bit copy here, so doubling it cannot overflow. The entries are not
            // initialised.
            r->scratch_vector = alloc_n<int32_t>(env, 2 * dim);
            if (r->scratch_vector == nullptr) rc = ERR_OUT_OF_MEMORY;
        }
        // The whole block starts zeroed: the pivoting panels read parts of
        // the dense areas before they write them, and memory that a
        // previous solve used would hand them its values.
        r->scratch_raw = env_calloc(env, size_t(8 * block_doubles + 56), 1);
        if (r->scratch_raw == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            // The loop goes on after a failure, so the remaining records still get their links and
            // index; rc keeps the error, and this record's scratch_block stays null.
            continue;
        }
        r->scratch_block = static_cast<double *>(align_up(r->scratch_raw));
    }
    return rc;
}

void cholesky_thread_work_release(Env *env, CholeskyFactor *f) {
    if (f == nullptr || f->thread_work == nullptr) return;
    // The records keep their links but lose their buffers, so cholesky_thread_work_create must run
    // again before the next numeric run, which rejects a first record without scratch.
    for (int32_t t = 0; t < f->thread_work_count; t++) free_thread_scratch(env, &f->thread_work[t]);
}

int cholesky_values_alloc(Env *env, CholeskyFactor *f) {
    if (f == nullptr) return ERR_NULL_ARGUMENT;
    env_free_clear(env, f->col_values);
    env_free_clear(env, f->values_block);
    if (f->dim == 0) return 0;
    // Checked before the multiplication, so that 8 nnz + 56 cannot wrap to a small size.
    if (f->nnz < 0 || static_cast<uint64_t>(f->nnz) > (SIZE_MAX - 56) / 8) return ERR_OUT_OF_MEMORY;
    f->col_values = alloc_n<double *>(env, f->dim);
    f->values_block = env_malloc(env, size_t(8 * f->nnz + 56));
    // Either both arrays exist or neither does; a single success is undone.
    if (f->col_values == nullptr || f->values_block == nullptr) {
        env_free_clear(env, f->col_values);
        env_free_clear(env, f->values_block);
        return ERR_OUT_OF_MEMORY;
    }
    double *start = static_cast<double *>(align_up(f->values_block));
    int64_t offset = 0;
    for (int32_t j = 0; j < f->dim; j++) {
        // Counts 3, 2, 1 give offsets 0, 3, 5. For a panel of width 2 with 4 rows the counts 4 + 3
        // = 7 match its storage: a triangle of 3 and two rows of 2. Offsets are in doubles even
        // when the entries are floats, which then fill the front half of the panel's space.
        f->col_values[j] = start + offset;
        offset += f->col_count[j];
    }
    return 0;
}
