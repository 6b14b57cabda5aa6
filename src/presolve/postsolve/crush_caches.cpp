// The caches that crush keeps in a reduction log (the array form of the
// record list, the crush column map with its counts, the column chains),
// and what the crush routines read of the records.
//
// A finished log may be crushed through by several threads at once (the
// MIP search's workers crush their points and cuts), so each cache is
// built under one lock and published with a release store of the field
// that says it is there, written last; readers test that field with an
// acquire load and build under the lock only when it is missing.  A cache
// is built completely into local arrays before anything is stored, so a
// failed allocation leaves the log as it was and a later call builds the
// cache again.
#include "presolve/postsolve/crush.h"

#include <atomic>
#include <mutex>

#include "presolve/postsolve/crush_internal.h"
#include "presolve/postsolve/reduction_block.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

const ReductionRecord *record_of_payload(const void *payload) {
    // The payload follows its head in the record's block, padded to 8
    // bytes (presolve/reduction_block.h).
    return reinterpret_cast<const ReductionRecord *>(static_cast<const unsigned char *>(payload) -
                                                     redrec_pad8(sizeof(ReductionRecord)));
}

int32_t record_col(int32_t type, const void *payload) {
    switch (type) {
    case REDREC_FIX_COL: return static_cast<const RedFixColShort *>(payload)->column;
    case REDREC_SUBST_COL:
        // Both forms begin with the column.
        return static_cast<const RedSubstColShort *>(payload)->column;
    case REDREC_COL_FROM_ROWS:
    case REDREC_GENCONSTR: return static_cast<const RedGroups *>(payload)->column;
    case REDREC_COL_AFFINE: return static_cast<const RedColAffine *>(payload)->column;
    case REDREC_CANCEL: return static_cast<const RedCancel *>(payload)->col_a;
    case REDREC_SUBST_BILINEAR: return static_cast<const RedSubstBilinear *>(payload)->column;
    case REDREC_SYMMETRY: return static_cast<const RedSymmetry *>(payload)->class_index;
    case REDREC_CRUSH: return static_cast<const RedCrush *>(payload)->column;
    case REDREC_XOR: {
        const RedXor *r = static_cast<const RedXor *>(payload);
        return r->ncols > 0 ? r->columns[0] : -1;
    }
    case REDREC_GENCONSTR_B: return static_cast<const RedGenconstrB *>(payload)->column;
    default: return -1;
    }
}

int32_t record_chain_col(int32_t type, const void *payload) {
    switch (type) {
    case REDREC_FIX_COL:
    case REDREC_SUBST_COL:
    case REDREC_COL_AFFINE:
    case REDREC_CANCEL:
    case REDREC_SUBST_BILINEAR:
    case REDREC_SYMMETRY:
    case REDREC_CRUSH:
    case REDREC_XOR:
    case REDREC_GENCONSTR_B: return record_col(type, payload);
    default: return -1;
    }
}

SubstTerms subst_terms(const void *payload) {
    SubstTerms t{};
    if (record_of_payload(payload)->form == REDREC_FORM_SHORT) {
        const RedSubstColShort *r = static_cast<const RedSubstColShort *>(payload);
        t.col = r->column;
        t.constant = r->constant;
        t.n = r->n;
        t.cols = r->columns;
        t.factors = r->coefs;
    } else {
        const RedSubstCol *r = static_cast<const RedSubstCol *>(payload);
        t.col = r->column;
        t.constant = r->row_constant;
        t.n = r->n;
        t.cols = r->row_cols;
        t.factors = r->row_factors;
    }
    return t;
}

namespace {

// Guards the building of every log's caches.  Building is rare (once per
// cache and log) and short, so one lock for all logs costs nothing.
std::mutex crush_cache_lock;

template <typename T>
T *load_published(T *const &field) {
    return std::atomic_ref<T *const>(field).load(std::memory_order_acquire);
}

template <typename T>
void publish(T *&field, T *value) {
    std::atomic_ref<T *>(field).store(value, std::memory_order_release);
}

int32_t load_count(const int32_t &field) {
    return std::atomic_ref<const int32_t>(field).load(std::memory_order_acquire);
}

void publish_count(int32_t &field, int32_t value) {
    std::atomic_ref<int32_t>(field).store(value, std::memory_order_release);
}

// The builders below run under the lock and test their cache again, since
// another thread may have built it between the caller's test and the lock.

int to_arrays_locked(Env *env, ReductionLog *log) {
    if (log->num_array_records >= 0) return 0;
    int64_t count = 0;
    for (const ReductionRecord *r = log->records; r != nullptr; r = r->next) count++;
    if (count > INT32_MAX) return ERR_OUT_OF_MEMORY;
    Env *owner = env_block_owner(env);
    EnvArray<int32_t> types;
    EnvArray<void *> payloads;
    KSM_TRY(types.reserve(owner, count));
    KSM_TRY(payloads.reserve(owner, count));
    int64_t pos = count;
    for (ReductionRecord *r = log->records; r != nullptr; r = r->next) {
        pos--;
        types[pos] = r->type;
        payloads[pos] = r->payload;
    }
    log->array_types = types.release();
    log->array_payloads = payloads.release();
    publish_count(log->num_array_records, int32_t(count));
    return 0;
}

int col_map_prepare_locked(Env *env, ReductionLog *log) {
    if (log->crush_col_map != nullptr) return 0;
    KSM_TRY(to_arrays_locked(env, log));
    const int32_t m = log->num_cols;
    EnvArray<int32_t> map;
    KSM_TRY(map.reserve(env_block_owner(env), m));
    int32_t *cmap = map.data();
    for (int32_t j = 0; j < m; j++) cmap[j] = log->col_map[j] >= 0 ? log->col_map[j] : -1;
    auto mark = [&](int32_t j) {
        if (j >= 0 && j < m) cmap[j] = CRUSH_DERIVED;
    };
    auto derived = [&](int32_t j) { return j >= 0 && j < m && cmap[j] == CRUSH_DERIVED; };
    int32_t n_affine = 0, n_cancel = 0, n_symmetry = 0, n_agg_pair = 0;
    for (int32_t p = log->num_array_records - 1; p >= 0; p--) {
        const void *payload = log->array_payloads[p];
        switch (log->array_types[p]) {
        case REDREC_SUBST_COL: {
            const SubstTerms t = subst_terms(payload);
            if (derived(t.col)) break;
            for (int32_t k = 0; k < t.n; k++)
                if (derived(t.cols[k])) {
                    mark(t.col);
                    break;
                }
            break;
        }
        case REDREC_COL_FROM_ROWS: mark(static_cast<const RedGroups *>(payload)->column); break;
        case REDREC_CRUSH: mark(static_cast<const RedCrush *>(payload)->column); break;
        case REDREC_GENCONSTR_B: mark(static_cast<const RedGenconstrB *>(payload)->column); break;
        case REDREC_PARALLEL_MERGE: {
            const RedParallelMerge *r = static_cast<const RedParallelMerge *>(payload);
            mark(r->kept);
            mark(r->removed);
            break;
        }
        case REDREC_CANCEL: {
            const RedCancel *r = static_cast<const RedCancel *>(payload);
            if (!derived(r->col_a) && derived(r->col_b)) mark(r->col_a);
            n_cancel++;
            break;
        }
        case REDREC_PARALLEL_ROWS: {
            const RedParallelRows *r = static_cast<const RedParallelRows *>(payload);
            for (int32_t k = r->f; k < r->f + r->m; k++)
                if (r->columns[k] >= 0) mark(r->columns[k]);
            break;
        }
        case REDREC_XOR: {
            const RedXor *r = static_cast<const RedXor *>(payload);
            if (r->ncols > 0) mark(r->columns[0]);
            break;
        }
        case REDREC_COL_AFFINE: n_affine++; break;
        case REDREC_SYMMETRY: n_symmetry++; break;
        case REDREC_AGG_PAIR: n_agg_pair++; break;
        default: break;
        }
    }
    int32_t n_derived = 0;
    for (int32_t j = 0; j < m; j++) n_derived += cmap[j] == CRUSH_DERIVED;
    log->num_derived_cols = n_derived;
    log->num_affine_records = n_affine;
    log->num_cancel_records = n_cancel;
    log->num_symmetry_records = n_symmetry;
    log->num_agg_pair_records = n_agg_pair;
    publish(log->crush_col_map, map.release());
    return 0;
}

int col_chains_locked(Env *env, ReductionLog *log) {
    if (log->col_first_record != nullptr) return 0;
    KSM_TRY(to_arrays_locked(env, log));
    const int32_t m = log->num_cols;
    const int32_t count = log->num_array_records;
    Env *owner = env_block_owner(env);
    EnvArray<int32_t> first, next;
    KSM_TRY(first.reserve(owner, m));
    KSM_TRY(next.reserve(owner, count));
    for (int32_t j = 0; j < m; j++) first[j] = -1;
    for (int32_t p = count - 1; p >= 0; p--) {
        next[p] = -1;
        const int32_t j = record_chain_col(log->array_types[p], log->array_payloads[p]);
        if (j < 0 || j >= m) continue;
        next[p] = first[j];
        first[j] = p;
    }
    log->record_next_same_col = next.release();
    publish(log->col_first_record, first.release());
    return 0;
}

template <typename Build>
int build_under_lock(Env *env, ReductionLog *log, Build build) {
    std::lock_guard<std::mutex> hold(crush_cache_lock);
    return build(env, log);
}

}  // namespace

int reduction_log_to_arrays(Env *env, ReductionLog *log) {
    if (log == nullptr) return ERR_NULL_ARGUMENT;
    if (load_count(log->num_array_records) >= 0) return 0;
    return build_under_lock(env, log, to_arrays_locked);
}

int crush_col_map_prepare(Env *env, ReductionLog *log) {
    if (log == nullptr) return ERR_NULL_ARGUMENT;
    if (log->col_map == nullptr && log->num_cols > 0) return ERR_DATA_NOT_AVAILABLE;
    if (load_published(log->crush_col_map) != nullptr && load_count(log->num_array_records) >= 0)
        return 0;
    return build_under_lock(env, log, col_map_prepare_locked);
}

int reduction_log_col_chains(Env *env, ReductionLog *log) {
    if (log == nullptr) return ERR_NULL_ARGUMENT;
    if (load_published(log->col_first_record) != nullptr && load_count(log->num_array_records) >= 0)
        return 0;
    return build_under_lock(env, log, col_chains_locked);
}
