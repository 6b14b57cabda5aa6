// RowStore: sparse rows edited through one dense working row.
#include "runtime/row_store.h"

#include <cstring>

#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

// Multiplier of a value in the row hash.
constexpr double ROW_HASH_VALUE_FACTOR = 1.9554777523817772;

// Resizes a working array to n entries: growth that fails returns 10001 with
// the old array in place; a failed shrink keeps the larger block, which is
// harmless.  n == 0 frees the array.
template <typename T>
int row_store_resize(Env *env, T **array, int32_t old_n, int32_t n) {
    // A negative n is taken as 0. Going from 8 to 4 entries, a failure is ignored because the old
    // block still holds the 4 wanted; going from 4 to 8 it is reported, since callers would write
    // past the end.
    const int rc = env_array_resize(env, *array, n < 0 ? 0 : n);
    return rc != 0 && n > old_n ? rc : 0;
}

// Besides freeing, this resets the slot to a null, zero-length row, so later loops over its
// entries do nothing and row_store_free finds no stale pointer.
void row_store_free_row(Env *env, RowStore *store, int32_t row) {
    env_free(env, store->row_index[row]);
    env_free(env, store->row_value[row]);
    store->row_index[row] = nullptr;
    store->row_value[row] = nullptr;
    store->lengths[row] = 0;
}

// Replaces a row's arrays by new ones of exactly k entries copied from the
// given arrays.  New arrays are made before the old ones go, so a failure
// leaves the row as it was.
int row_store_replace_row(Env *env, RowStore *store, int32_t row, int32_t k,
                          const int32_t *indices, const double *values) {
    // Both callers pass k above 0 and send empty rows to row_store_free_row instead: a zero-byte
    // request may yield null, which the test below would take for lack of memory.
    int32_t *new_index = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * k));
    double *new_value = static_cast<double *>(env_malloc(env, sizeof(double) * k));
    if (!new_index || !new_value) {
        env_free(env, new_index);
        env_free(env, new_value);
        return ERR_OUT_OF_MEMORY;
    }
    std::memcpy(new_index, indices, sizeof(int32_t) * k);
    std::memcpy(new_value, values, sizeof(double) * k);
    // The old arrays go only after the copy, so the source may be the row's own arrays, such as
    // those obtained from row_store_get_row.
    row_store_free_row(env, store, row);
    store->row_index[row] = new_index;
    store->row_value[row] = new_value;
    store->lengths[row] = k;
    return 0;
}

// Writes the open row back before a read of it.
int row_store_sync(Env *env, RowStore *store, int32_t row) {
    // Only the open row can lag behind its stored form, because row_store_open_row flushes the
    // previous row before it loads another.
    return row == store->open_row ? row_store_flush(env, store) : 0;
}

}  // namespace

int row_store_create(Env *env, RowStore **out, int32_t width, int32_t row_count,
                     double default_value) {
    if (!out) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    RowStore *store = static_cast<RowStore *>(env_calloc(env, 1, sizeof(RowStore)));
    if (!store) return ERR_OUT_OF_MEMORY;
    // Zeroed memory would name row 0 as open, so the "none" value has to be set explicitly.
    store->open_row = -1;
    store->default_value = default_value;
    if (width > 0) {
        size_t w = static_cast<size_t>(width);
        // The dense array is left unfilled here; row_store_open_row fills it when it loads a row.
        store->dense = static_cast<double *>(env_malloc(env, sizeof(double) * w));
        store->scratch_index = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * w));
        store->scratch_value = static_cast<double *>(env_malloc(env, sizeof(double) * w));
        if (!store->dense || !store->scratch_index || !store->scratch_value) goto cleanup;
        store->width = width;
    }
    if (row_count > 0) {
        size_t r = static_cast<size_t>(row_count);
        store->lengths = static_cast<int32_t *>(env_calloc(env, r, sizeof(int32_t)));
        store->row_index = static_cast<int32_t **>(env_calloc(env, r, sizeof(int32_t *)));
        store->row_value = static_cast<double **>(env_calloc(env, r, sizeof(double *)));
        if (!store->lengths || !store->row_index || !store->row_value) goto cleanup;
        // The count is set only once all three tables exist, so a cleanup from a partly built
        // store loops over no rows.
        store->row_count = row_count;
    }
    *out = store;
    return 0;

cleanup:
    row_store_free(env, &store);
    return ERR_OUT_OF_MEMORY;
}

void row_store_free(Env *env, RowStore **handle) {
    if (!handle || !*handle) return;
    RowStore *store = *handle;
    if (store->row_index && store->row_value) {
        for (int32_t r = 0; r < store->row_count; r++) {
            env_free(env, store->row_index[r]);
            env_free(env, store->row_value[r]);
        }
    }
    env_free(env, store->row_index);
    env_free(env, store->row_value);
    env_free(env, store->lengths);
    env_free(env, store->dense);
    env_free(env, store->scratch_index);
    env_free(env, store->scratch_value);
    env_free(env, store);
    *handle = nullptr;
}

int row_store_set_width(Env *env, RowStore *store, int32_t width) {
    if (width < 0) width = 0;
    int32_t old = store->width;
    // The old width stays in force if a growth fails midway; arrays already enlarged are then
    // merely longer than needed.
    if (row_store_resize(env, &store->dense, old, width) ||
        row_store_resize(env, &store->scratch_index, old, width) ||
        row_store_resize(env, &store->scratch_value, old, width)) {
        return ERR_OUT_OF_MEMORY;
    }
    store->width = width;
    // An open row lives in dense, so its new columns need the default value at once; otherwise a
    // flush would store whatever the grown block contained. With no open row, the next load fills
    // the array.
    if (width > old && store->open_row >= 0) {
        for (int32_t j = old; j < width; j++) store->dense[j] = store->default_value;
    }
    if (width < old) {
        // Rows are sorted by column: keep the prefix below the new width.
        for (int32_t r = 0; r < store->row_count; r++) {
            // Only the length is cut; the arrays keep their size. With columns {1, 4, 7} and a new
            // width of 5, k drops from 3 to 2. This relies on ascending order.
            int32_t k = store->lengths[r];
            while (k > 0 && store->row_index[r][k - 1] >= width) k--;
            store->lengths[r] = k;
        }
    }
    return 0;
}

int row_store_set_rows(Env *env, RowStore *store, int32_t row_count) {
    if (row_count < 0) row_count = 0;
    int32_t old = store->row_count;
    // The open row is about to disappear, so its edits are dropped; a later flush would otherwise
    // index the tables beyond their end.
    if (store->open_row >= row_count) {
        store->open_row = -1;
        store->dirty = 0;
    }
    // Rows are released while the tables still reach them, and the count falls before the tables
    // shrink.
    if (row_count < old) {
        for (int32_t r = row_count; r < old; r++) row_store_free_row(env, store, r);
        store->row_count = row_count;
    }
    if (row_store_resize(env, &store->lengths, old, row_count) ||
        row_store_resize(env, &store->row_index, old, row_count) ||
        row_store_resize(env, &store->row_value, old, row_count)) {
        return ERR_OUT_OF_MEMORY;
    }
    // Grown table entries hold no defined values, so they are made empty rows before the new count
    // exposes them. After a shrink this loop does not run.
    for (int32_t r = old; r < row_count; r++) {
        store->lengths[r] = 0;
        store->row_index[r] = nullptr;
        store->row_value[r] = nullptr;
    }
    store->row_count = row_count;
    return 0;
}

// Loads a row into dense unless it is already there. With width 5, default 0 and stored entries
// 1:2.0 and 4:3.0, dense becomes {0, 2, 0, 0, 3}. The pointer handed out stays tied to the store:
// opening another row overwrites its contents, and row_store_set_width may move the block.
int row_store_open_row(Env *env, RowStore *store, int32_t row, int for_writing,
                       double **dense_out) {
    if (row != store->open_row) {
        // Dense is about to be overwritten, so pending edits must be saved first. If that fails,
        // the previous row stays open and dirty.
        int status = row_store_flush(env, store);
        if (status) return status;
        for (int32_t j = 0; j < store->width; j++) store->dense[j] = store->default_value;
        for (int32_t k = 0; k < store->lengths[row]; k++) {
            store->dense[store->row_index[row][k]] = store->row_value[row][k];
        }
        store->open_row = row;
        store->dirty = for_writing ? 1 : 0;
    } else if (for_writing) {
        // Reopening the same row can raise the dirty mark but not lower it, so a read-only opening
        // does not lose earlier edits.
        store->dirty = 1;
    }
    store->handed_out = 1;
    if (dense_out) *dense_out = store->dense;
    return 0;
}

// Neither open_row nor dirty changes here: edits reach the stored row at its next read, at an
// explicit flush or when another row is opened.
void row_store_close_row(RowStore *store, double **dense_handle) {
    store->handed_out = 0;
    if (dense_handle) *dense_handle = nullptr;
}

// Gathers the entries that differ from the default. With default 1 and dense {1, 4, 1, NaN}, the
// row becomes columns {1, 3} with values {4, NaN}. Scanning by column yields the ascending order
// the store relies on, and k cannot exceed width, so the scratch arrays suffice.
int row_store_flush(Env *env, RowStore *store) {
    if (!store->dirty || store->open_row < 0) return 0;
    int32_t row = store->open_row;
    int32_t k = 0;
    for (int32_t j = 0; j < store->width; j++) {
        double v = store->dense[j];
        // A NaN differs from every default, itself included.
        if (!(v == store->default_value)) {
            store->scratch_index[k] = j;
            store->scratch_value[k] = v;
            k++;
        }
    }
    if (k == 0) {
        row_store_free_row(env, store, row);
        return 0;
    }
    return row_store_replace_row(env, store, row, k, store->scratch_index, store->scratch_value);
}

// The returned arrays are the store's current ones; a later write-back or replacement of this row
// frees them, so they should not be held across such calls.
int row_store_get_row(Env *env, RowStore *store, int32_t row, int32_t *length_out,
                      int32_t **index_out, double **value_out) {
    int status = row_store_sync(env, store, row);
    if (status) return status;
    if (length_out) *length_out = store->lengths[row];
    if (index_out) *index_out = store->row_index[row];
    if (value_out) *value_out = store->row_value[row];
    return 0;
}

// Unlike row_store_open_row, this sets no defaults; a caller wanting the full row first calls
// row_store_fill_default. The target must reach the highest stored column.
int row_store_scatter_row(Env *env, RowStore *store, int32_t row, double *dense) {
    int status = row_store_sync(env, store, row);
    if (status) return status;
    for (int32_t k = 0; k < store->lengths[row]; k++) {
        dense[store->row_index[row][k]] = store->row_value[row][k];
    }
    return 0;
}

void row_store_fill_default(const RowStore *store, int32_t, double *values, int32_t from,
                            int32_t to) {
    for (int32_t j = from; j < to; j++) values[j] = store->default_value;
}

int row_store_set_row(Env *env, RowStore *store, int32_t row, int32_t length,
                      const int32_t *indices, const double *values) {
    // Leaving the row open would let a later flush overwrite the new entries with the old dense
    // copy. The edits are gone even if the replacement below fails.
    if (row == store->open_row) {
        store->open_row = -1;
        store->dirty = 0;
    }
    if (length <= 0) {
        row_store_free_row(env, store, row);
        return 0;
    }
    int status = row_store_replace_row(env, store, row, length, indices, values);
    if (status) return status;
    // Values move along with their columns: {7, 2} with {1.5, 4} becomes {2, 7} with {4, 1.5}.
    // Entries equal to the default are kept, unlike in a flush.
    sort_int_asc_dbl(length, store->row_index[row], store->row_value[row]);
    return 0;
}

double row_store_default(const RowStore *store) { return store->default_value; }

// The incoming *hash is the seed, so calls can be chained over several rows; an empty row leaves
// it unchanged. The result depends on entry order, hence on the sorted columns.
int row_store_hash_row(Env *env, RowStore *store, int32_t row, uint64_t *hash) {
    int status = row_store_sync(env, store, row);
    if (status) return status;
    uint64_t h = *hash;
    for (int32_t k = 0; k < store->lengths[row]; k++) {
        h = h * 31 + static_cast<uint64_t>(static_cast<int64_t>(store->row_index[row][k]));
        double v = store->row_value[row][k];
        if (v == 0.0) v = 0.0;  // -0.0 hashes as +0.0
        double scaled = v * ROW_HASH_VALUE_FACTOR;
        uint64_t bits;
        std::memcpy(&bits, &scaled, sizeof bits);
        // Adding the top 12 bits feeds them back before the multiplication pushes them out. From
        // seed 0 and column 3, h is 3 here and becomes 93 plus bits; unsigned overflow simply
        // wraps.
        h = h * 31 + (h >> 52) + bits;
    }
    *hash = h;
    return 0;
}
