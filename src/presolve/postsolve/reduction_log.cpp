// The reduction log: its record blocks, creation and release, the
// accessors, and the writers that write on a finished log (row slacks,
// semi-continuous indicators, affine columns, Q factor).
#include "presolve/postsolve/reduction_log.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_block.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

// The block's size comes from the caller: size must cover the head, payload_bytes and every array
// carved later, because neither this function nor carve() checks the end of the block. Only the
// payload is zeroed, so the arrays behind it hold undefined values until the writer fills them. A
// pool created here stays in *arena even when the following allocation fails, and its owner still
// has to free it.
int redrec_take_block(Env *env, MemPool **arena, uint64_t first_chunk, int32_t type,
                      int32_t form, RecordSize size, uint64_t payload_bytes, RecordBlock *out) {
    if (*arena == nullptr) {
        *arena = pool_create(env, first_chunk > 0 ? first_chunk : REDREC_DEFAULT_CHUNK);
        if (*arena == nullptr) return ERR_OUT_OF_MEMORY;
    }
    unsigned char *block = static_cast<unsigned char *>(pool_alloc(env, *arena, size.bytes));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    ReductionRecord *rec = reinterpret_cast<ReductionRecord *>(block);
    const uint64_t head = redrec_pad8(sizeof(ReductionRecord));
    rec->type = type;
    rec->form = form;
    rec->payload = block + head;
    rec->next = nullptr;
    std::memset(block + head, 0, redrec_pad8(payload_bytes));
    out->rec = rec;
    // Carving starts right behind the padded payload, at the same offset that RecordSize::of()
    // counted before adding arrays.
    out->cursor = block + head + redrec_pad8(payload_bytes);
    return 0;
}

// Either flag alone is enough to make the log primal-only.
int reduction_log_primal_only(const PresolveModel *pm) {
    return pm->load.mip_presolve != 0 || pm->load.dual_postsolve_lost != 0;
}

// On failure *out is null. The zeroed memory is relied on elsewhere: a null arena makes the first
// record create its pool, and a null inverse_col_map means that map has not been built yet.
int reduction_log_create(Env *env, ReductionLog **out) {
    *out = nullptr;
    ReductionLog *log = static_cast<ReductionLog *>(env_calloc(env, 1, sizeof(ReductionLog)));
    if (log == nullptr) return ERR_OUT_OF_MEMORY;
    // Starts at -1 so that it stays distinct from a count of 0, unlike the other fields, which
    // start at zero.
    log->num_array_records = -1;
    *out = log;
    return 0;
}

// Records are not freed one by one: they live in the arena and go with it. The maps and scratch
// arrays are separate allocations and are freed individually, so a new array field has to be added
// to the list below or it leaks. Pointers obtained from the accessors dangle afterwards, and no
// other thread may still be using the log.
void reduction_log_release(Env *env, ReductionLog *log) {
    if (log == nullptr) return;
    pool_free(env, &log->arena);
    log->records = nullptr;
    void *arrays[] = {
        log->row_map,         log->col_map,          log->inverse_col_map,
        log->crush_col_map,   log->disagg,           log->array_types,
        log->array_payloads,  log->col_first_record, log->record_next_same_col,
        log->array_scratch,   log->crush_row_dense,  log->crush_row_index,
        log->crush_row_mark,
    };
    for (void *array : arrays) env_free(env, array);
    env_free(env, log);
}

// The returned array still belongs to the log. Null can mean either no log or a log without a map.
const int *reduction_log_col_map(const ReductionLog *log) {
    return log != nullptr ? log->col_map : nullptr;
}

const int *reduction_log_row_map(const ReductionLog *log) {
    return log != nullptr ? log->row_map : nullptr;
}

double reduction_log_obj_constant(const ReductionLog *log) {
    return log != nullptr ? log->obj_constant : 0.0;
}

const ReductionRecord *reduction_log_records(const ReductionLog *log) {
    return log != nullptr ? log->records : nullptr;
}

namespace {

// Guards the building of every log's inverse column map.  Building is rare
// (once per log) and short, so one lock for all logs costs nothing.
std::mutex inverse_map_lock;

// Builds the inverse column map under the lock: complete in a local array
// first, so that a failed allocation leaves the log as it was, then the
// count and, last, the array with a release store, so that a reader that
// finds the array (acquire load) also finds its count.
int build_inverse_col_map(Env *env, ReductionLog *log) {
    // Several threads can find the map missing and arrive here together. The first builds it and
    // the others, once they get the lock, leave at the check below; without that check they would
    // replace an array that a reader may already hold.
    std::lock_guard<std::mutex> hold(inverse_map_lock);
    if (log->inverse_col_map != nullptr) return 0;  // another thread built it meanwhile
    // Presolved columns that no PresolveModel column maps to (slacks,
    // indicators) have -1.
    int64_t n = log->presolved_num_cols > 0 ? log->presolved_num_cols : 0;
    // Widens the array when the map points past presolved_num_cols, so the fill loop cannot write
    // out of range. With presolved_num_cols 3 and col_map {0, -1, 4}, n becomes 5 and the inverse
    // is {0, -1, -1, -1, 2}.
    if (log->col_map != nullptr) {
        for (int32_t j = 0; j < log->num_cols; j++)
            if (log->col_map[j] >= n) n = static_cast<int64_t>(log->col_map[j]) + 1;
    }
    // n is 64-bit because an entry of INT32_MAX plus one would overflow an int32, and the count is
    // stored as int32.
    if (n > INT32_MAX) return ERR_OUT_OF_MEMORY;
    // The array belongs to the log, which may outlive the environment copy
    // of the thread that asks first.
    EnvArray<int32_t> inverse;
    // At least one element is requested even for an empty map, since a null pointer stands for
    // "not built".
    KSM_TRY(inverse.reserve(env_block_owner(env), n > 0 ? n : 1));
    for (int64_t k = 0; k < n; k++) inverse[k] = -1;
    if (log->col_map != nullptr) {
        // If two columns map to the same presolved column, the higher index wins because it is
        // written last.
        for (int32_t j = 0; j < log->num_cols; j++)
            if (log->col_map[j] >= 0) inverse[log->col_map[j]] = j;
    }
    log->num_inverse_cols = static_cast<int32_t>(n);
    std::atomic_ref<int32_t *>(log->inverse_col_map)
        .store(inverse.release(), std::memory_order_release);
    return 0;
}

}  // namespace

// The map is built on the first request and reused afterwards. The outputs are cleared before
// anything can fail, so an error leaves a null map and a count of 0. The caller borrows the array
// and must not free it.
int reduction_log_inverse_col_map(Env *env, ReductionLog *log, const int32_t **map,
                                  int32_t *count) {
    if (map == nullptr || count == nullptr) return ERR_NULL_ARGUMENT;
    *map = nullptr;
    *count = 0;
    if (log == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int32_t *inverse =
        std::atomic_ref<int32_t *>(log->inverse_col_map).load(std::memory_order_acquire);
    if (inverse == nullptr) {
        KSM_TRY(build_inverse_col_map(env, log));
        inverse = std::atomic_ref<int32_t *>(log->inverse_col_map).load(std::memory_order_acquire);
    }
    *map = inverse;
    *count = log->num_inverse_cols;
    return 0;
}

namespace {

// A type-16 record of n entries taken from the log's pool; arrays carved.
int take_row_slack(Env *env, ReductionLog *log, int32_t slack, double rhs, int64_t n,
                   RecordBlock *b, RedRowSlack **p) {
    // For n = 3 the arrays add 16 bytes (12 padded) and 24 bytes. The carve calls below must use
    // the same types and counts as this sum.
    const RecordSize size = RecordSize::of<RedRowSlack>().array<int32_t>(n).array<double>(n);
    KSM_TRY(redrec_take<RedRowSlack>(env, &log->arena, 0, REDREC_ROW_SLACK, REDREC_FORM_FULL,
                                     size, b));
    *p = b->payload<RedRowSlack>();
    (*p)->slack = slack;
    (*p)->rhs = rhs;
    (*p)->n = static_cast<int32_t>(n);
    (*p)->columns = b->carve<int32_t>(n);
    (*p)->coefs = b->carve<double>(n);
    return 0;
}

}  // namespace

// Entries with a negative column are left out: a list with columns 4, -1, 7 gives a record of two
// entries. The list is walked twice because a record's block cannot grow once taken, so both walks
// must apply the same test.
int reduction_log_row_slack(Env *env, ReductionLog *log, int32_t slack, double rhs,
                            const PresolveNode *row_entries, int32_t n) {
    (void)n;  // the entries are counted from the list itself
    int64_t live = 0;
    for (const PresolveNode *e = row_entries; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) live++;
    RecordBlock b;
    RedRowSlack *p = nullptr;
    KSM_TRY(take_row_slack(env, log, slack, rhs, live, &b, &p));
    int64_t k = 0;
    for (const PresolveNode *e = row_entries; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        p->columns[k] = e->column;
        p->coefs[k] = e->value;
        k++;
    }
    // Linked only once filled, so a failed allocation leaves the record list unchanged.
    redrec_push(&log->records, b.rec);
    return 0;
}

// Same record as reduction_log_row_slack, read from the row arrays. Here an entry is dropped when
// its column's col_len is negative, and a negative row_len counts as an empty row.
int reduction_log_row_slack_arrays(Env *env, ReductionLog *log, PresolveModel *pm,
                                   int32_t slack, double rhs, int32_t row, int32_t row_len) {
    const int64_t begin = pm->arr.row_start[row];
    const int64_t end = begin + (row_len > 0 ? row_len : 0);
    // The charge covers every stored entry, dropped ones included: a row_len of 4 costs 20.
    work_counter_charge(pm->work, 5.0 * static_cast<double>(end - begin));
    int64_t live = 0;
    for (int64_t k = begin; k < end; k++)
        if (pm->col_len[pm->arr.row_col[k]] >= 0) live++;
    RecordBlock b;
    RedRowSlack *p = nullptr;
    KSM_TRY(take_row_slack(env, log, slack, rhs, live, &b, &p));
    int64_t out = 0;
    for (int64_t k = begin; k < end; k++) {
        const int32_t j = pm->arr.row_col[k];
        if (pm->col_len[j] < 0) continue;
        p->columns[out] = j;
        p->coefs[out] = pm->arr.row_val[k];
        out++;
    }
    redrec_push(&log->records, b.rec);
    return 0;
}

int reduction_log_semicont(Env *env, ReductionLog *log, int32_t type, int32_t column,
                           int32_t indicator) {
    // Checked before any allocation, so a rejected type leaves the log untouched. Both accepted
    // types share one payload and differ only in the record's type.
    if (type != REDREC_SEMICONT_BIGM && type != REDREC_SEMICONT_SOS) return ERR_INVALID_ARGUMENT;
    RecordBlock b;
    KSM_TRY(redrec_take<RedSemicont>(env, &log->arena, 0, type, REDREC_FORM_FULL,
                                     RecordSize::of<RedSemicont>(), &b));
    RedSemicont *p = b.payload<RedSemicont>();
    p->column = column;
    p->indicator = indicator;
    redrec_push(&log->records, b.rec);
    return 0;
}

// The record goes in front of the list, so a replay from newest to oldest meets it before
// everything logged earlier. Calls must therefore follow the order in which the changes were
// applied.
int reduction_log_push_col_affine_log(Env *env, ReductionLog *log, int32_t column,
                                      double offset, double scale) {
    RecordBlock b;
    KSM_TRY(redrec_take<RedColAffine>(env, &log->arena, 0, REDREC_COL_AFFINE, REDREC_FORM_FULL,
                                      RecordSize::of<RedColAffine>(), &b));
    RedColAffine *p = b.payload<RedColAffine>();
    p->column = column;
    p->offset = offset;
    p->scale = scale;
    redrec_push(&log->records, b.rec);
    return 0;
}

// Translates the presolved range from start up to but not including end into log columns. With
// col_map {0, -1, 1, 2, -1}, start 1 and end 3, first is 2 and second is 4, one past the column
// that maps to 2. If no column maps to start, the pair is n and n + 1; if only the end is not
// found, second is n.
int reduction_log_q_factor(Env *env, ReductionLog *log, int32_t start, int32_t end) {
    const int32_t n = log->col_map != nullptr ? log->num_cols : 0;
    int32_t first = 0;
    while (first < n && log->col_map[first] != start) first++;
    int32_t second = 0;
    if (first == n) {
        second = n + 1;
    } else {
        // The search for the end begins at first, so second is always greater than first.
        int32_t k = first;
        while (k < n && static_cast<int64_t>(log->col_map[k]) + 1 != end) k++;
        second = k < n ? k + 1 : n;
    }
    RecordBlock b;
    KSM_TRY(redrec_take<RedQFactor>(env, &log->arena, 0, REDREC_Q_FACTOR, REDREC_FORM_FULL,
                                    RecordSize::of<RedQFactor>(), &b));
    RedQFactor *p = b.payload<RedQFactor>();
    p->first = first;
    p->second = second;
    redrec_push(&log->records, b.rec);
    // Set only after the record is linked, so a failed call does not raise the flag.
    log->q_factor = 1;
    return 0;
}

// count is passed on as the end of the range, not as a length: column 1 with count 3 covers
// presolved columns 1 and 2.
int reduction_log_push_q_factor(Env *env, ReductionLog *log, int32_t column, int32_t count) {
    return reduction_log_q_factor(env, log, column, count);
}
