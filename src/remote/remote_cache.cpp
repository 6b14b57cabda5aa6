// The attribute cache of a remote model, KSMprefetchattr, and the attribute
// reads of a remote model that the attribute interface hands over.
#include "remote/remote_cache.h"

#include <cstring>

#include "kestrum_c.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "remote/remote_connection.h"
#include "remote/remote_model.h"
#include "remote/remote_ops.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Decides where a remote model's attribute reads are answered: from the local record, from cached
// values or by the server. A cached read goes through attr_cache_read to attr_cache_fetch, which
// requests the whole attribute and passes the buffer to attr_cache_store; summary counts, model
// texts and Status bypass this path. The cache hangs on the model's attribute table and is indexed
// by slot number. attr_cache_ensure has to run before cached values are used, since it creates the
// arrays and drops what a changed selection parameter made stale.
enum { SNAP_START, SNAP_SOLUTION, SNAP_OBJ_PASS, SNAP_OBJ, SNAP_SCENARIO, SNAP_COUNT };

// The group lists end with a null pointer, which is what stops drop_group. An attribute that
// depends on a selection parameter has to be listed in that parameter's group, or its old value
// would still be served after the parameter changes.
const char *const START_GROUP[] = {"Start", nullptr};
// ObjNVal stands here and in OBJ_GROUP, because it depends on both the chosen solution and the
// chosen objective; a change of either number drops it.
const char *const SOLUTION_GROUP[] = {
    "PoolNX", "Xn", "ObjNVal", "PoolNObjVal", "PoolObjVal", "PoolNMaxVio", "PoolNBoundVio",
    "PoolNBoundVioIndex", "PoolNBoundVioSum", "PoolNConstrVio", "PoolNConstrVioIndex",
    "PoolNConstrVioSum", "PoolNIntVio", "PoolNIntVioIndex", "PoolNIntVioSum", nullptr};
const char *const OBJ_PASS_GROUP[] = {
    "ObjPassNIterCount", "ObjPassNMIPGap", "ObjPassNNodeCount", "ObjPassNObjBound",
    "ObjPassNObjVal", "ObjPassNOpenNodeCount", "ObjPassNRuntime", "ObjPassNStatus",
    "ObjPassNWork", nullptr};
const char *const OBJ_GROUP[] = {"ObjN", "ObjNVal", "ObjNCon", "ObjNWeight", "ObjNPriority",
                                 "ObjNRelTol", "ObjNAbsTol", "ObjNName", "ObjNPass", nullptr};
const char *const SCENARIO_GROUP[] = {"ScenNLB", "ScenNUB", "ScenNObj", "ScenNRHS", "ScenNName",
                                      "ScenNX", "ScenNObjBound", "ScenNObjVal", nullptr};

AttrCache *cache_of(Model *model) {
    return model->attr_table != nullptr ? static_cast<AttrCache *>(model->attr_table->remote_cache)
                                        : nullptr;
}

// Fills snap in SNAP_ order. A further selection parameter needs an enum entry, a line here and
// room in AttrCache::snapshot, which holds 5 values.
void snapshot_take(const Env *env, int32_t *snap) {
    snap[SNAP_START] = env->pv.StartNumber;
    snap[SNAP_SOLUTION] = env->pv.SolutionNumber;
    snap[SNAP_OBJ_PASS] = env->pv.ObjPassNumber;
    snap[SNAP_OBJ] = env->pv.ObjNumber;
    snap[SNAP_SCENARIO] = env->pv.ScenarioNumber;
}

// Status 0 together with null data means not cached, so both are reset. An old status left behind
// would be returned by attr_cache_read for a value that is gone.
void drop_slot(Model *model, AttrCache *cache, int slot) {
    cache->status[slot] = 0;
    env_free_clear(model->env, cache->data[slot]);
}

void drop_group(Model *model, AttrCache *cache, const char *const *names) {
    for (; *names != nullptr; names++) {
        // A name that the model's table does not know gives a negative index and is skipped.
        const int slot = attr_find(model, *names);
        if (slot >= 0) drop_slot(model, cache, slot);
    }
}

// Text attributes take the default branch: one element is a pointer, and the characters lie
// elsewhere.
size_t type_width(int type) {
    switch (type) {
    case ATTR_TYPE_CHAR: return 1;
    case ATTR_TYPE_INT: return sizeof(int32_t);
    case ATTR_TYPE_DOUBLE: return sizeof(double);
    default: return sizeof(char *);
    }
}

bool is_string_model_attr(const AttrSlot *slot) {
    return slot->kind == ATTR_KIND_MODEL && slot->type == ATTR_TYPE_STRING;
}

// A recorded status counts as cached too, so an attribute the server answered with 10005 is not
// requested again until its slot is dropped.
bool cached(const AttrCache *cache, int slot) {
    return cache->status[slot] != 0 || cache->data[slot] != nullptr;
}

// The element count of a slot's kind in the model data.
int64_t kind_count(const Model *model, int kind) {
    const ModelData *d = model->data;
    // Without model data even a model attribute counts 0 elements, so attr_cache_fetch sends no
    // request of its own for it.
    if (d == nullptr) return 0;
    switch (kind) {
    case ATTR_KIND_MODEL: return 1;
    case ATTR_KIND_VAR: return d->num_vars;
    case ATTR_KIND_CONSTR: return d->num_constrs;
    case ATTR_KIND_SOS: return d->num_sos;
    case ATTR_KIND_QCONSTR: return d->num_qconstrs;
    case ATTR_KIND_GENCONSTR: return d->num_gen_constrs;
    case ATTR_KIND_NLCONSTR: return d->num_nl_constrs;
    default: return 0;
    }
}

// Copies count texts of the connection's held string result into one block
// of count pointers followed by the texts; 10022 when the held block does
// not hold count texts.
int copy_string_array(Model *model, int64_t count, void **out) {
    RemoteConnection *conn = remote_model_connection(model);
    if (conn == nullptr) return ERR_NETWORK;
    const uint64_t size = conn->reply.held_size;
    const char *held = conn->reply.held_strings;
    // With count 3 and 8-byte pointers the texts start at byte 24. Pointers and texts share one
    // allocation, so a single free of the slot's data releases both.
    const size_t pointers = sizeof(char *) * size_t(count);
    char *block = static_cast<char *>(env_malloc(model->env, pointers + size + 1));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    char *texts = block + pointers;
    if (size > 0) std::memcpy(texts, held, size);
    int rc = remote_unpack_texts(conn, texts, size, count, reinterpret_cast<const char **>(block));
    if (rc != 0) {
        env_free(model->env, block);
        return rc;
    }
    *out = block;
    return 0;
}

// The counts that every summary reply refreshes in the local record (the
// load, every update, a conversion, a feasibility relaxation): a read of
// one is answered from the record, as a local model answers it, without a
// request.
const char *const SUMMARY_COUNTS[] = {"NumConstrs", "NumVars",     "NumSOS",     "NumQConstrs",
                                      "NumGenConstrs", "NumNLConstrs", "NumNZs",  "DNumNZs",
                                      "NumQNZs",    "NumIntVars",  "NumBinVars", nullptr};

bool is_summary_count(const AttrSlot *slot) {
    if (slot->kind != ATTR_KIND_MODEL) return false;
    for (const char *const *n = SUMMARY_COUNTS; *n != nullptr; n++)
        if (std::strcmp(slot->name, *n) == 0) return true;
    return false;
}

// The record's value of a summary count, read as the local getter reads it.
int summary_count_read(Model *model, const AttrSlot *slot, int type, void *out) {
    if (slot->value != nullptr) {
        if (type == ATTR_TYPE_INT)
            *static_cast<int *>(out) = *static_cast<const int32_t *>(slot->value);
        else
            *static_cast<double *>(out) = *static_cast<const double *>(slot->value);
        return 0;
    }
    // A slot without a stored value is computed by its getter; a slot with neither reports the
    // value as unavailable.
    if (slot->get != nullptr) return slot->get(model, 0, 0, -1, nullptr, out);
    return ERR_DATA_NOT_AVAILABLE;
}

// A failed read keeps the server's message (or an earlier one) and adds
// the attribute's name when there is none.
int read_fail(Model *model, int rc, const char *name) {
    set_model_error(model, rc, 0, "Unable to retrieve attribute '%s'", name);
    return rc;
}

}  // namespace

// The first call builds the cache and takes the snapshot; later calls compare against it and drop
// the groups whose parameter moved. StartNumber going from 0 to 1, for example, drops Start and
// leaves the other slots alone.
int attr_cache_ensure(Model *model) {
    AttrTable *table = model->attr_table;
    if (table == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    AttrCache *cache = cache_of(model);
    if (cache == nullptr) {
        cache = static_cast<AttrCache *>(env_calloc(env, 1, sizeof(AttrCache)));
        if (cache == nullptr) return ERR_OUT_OF_MEMORY;
        // A table without slots still gets a cache, with status and data null, which can hold size
        // answers. This is why other functions test cache->status before they index it.
        if (table->num_slots > 0) {
            cache->status = static_cast<int32_t *>(env_calloc(env, size_t(table->num_slots), sizeof(int32_t)));
            cache->data = static_cast<void **>(env_calloc(env, size_t(table->num_slots), sizeof(void *)));
            // Either allocation may fail alone, so both are released and the table is not given a
            // half-built cache.
            if (cache->status == nullptr || cache->data == nullptr) {
                env_free(env, cache->status);
                env_free(env, cache->data);
                env_free(env, cache);
                return ERR_OUT_OF_MEMORY;
            }
        }
        snapshot_take(env, cache->snapshot);
        table->remote_cache = cache;
        return 0;
    }
    if (cache->status == nullptr) return 0;
    int32_t now[SNAP_COUNT];
    snapshot_take(env, now);
    int32_t *snap = cache->snapshot;
    if (now[SNAP_START] != snap[SNAP_START]) drop_group(model, cache, START_GROUP);
    if (now[SNAP_SOLUTION] != snap[SNAP_SOLUTION]) drop_group(model, cache, SOLUTION_GROUP);
    // While the pass number is -1 the pass attributes follow ObjNumber as well: ObjNumber going
    // from 0 to 1 drops them then, but keeps them when ObjPassNumber stays at 2.
    if (now[SNAP_OBJ_PASS] != snap[SNAP_OBJ_PASS] ||
        (snap[SNAP_OBJ_PASS] == -1 && now[SNAP_OBJ] != snap[SNAP_OBJ]))
        drop_group(model, cache, OBJ_PASS_GROUP);
    if (now[SNAP_OBJ] != snap[SNAP_OBJ]) drop_group(model, cache, OBJ_GROUP);
    if (now[SNAP_SCENARIO] != snap[SNAP_SCENARIO]) drop_group(model, cache, SCENARIO_GROUP);
    // The snapshot moves on after the comparisons. Copied earlier it would hide the differences,
    // and left out it would make later calls drop the same groups again.
    std::memcpy(snap, now, sizeof now);
    return 0;
}

void attr_cache_free(Model *model) {
    AttrCache *cache = cache_of(model);
    if (cache == nullptr) return;
    Env *env = model->env;
    // The table supplies the number of slots, so the cache has to be freed while the table still
    // exists.
    if (cache->data != nullptr)
        for (int i = 0; i < model->attr_table->num_slots; i++) env_free(env, cache->data[i]);
    env_free(env, cache->data);
    env_free(env, cache->status);
    env_free(env, cache->marks);
    env_free(env, cache);
    model->attr_table->remote_cache = nullptr;
}

// For a model with 3 variables, a double attribute of the variables sets *count to 3 and returns
// 24 bytes.
size_t attr_cache_size(Model *model, const AttrSlot *slot, int64_t *count) {
    *count = kind_count(model, slot->kind);
    if (*count < 0) *count = 0;
    return size_t(*count) * type_width(slot->type);
}

int attr_cache_store(Model *model, const AttrSlot *slot, int status, void **data) {
    // Other failures, such as a network error, are not recorded, so that the next read asks the
    // server again.
    if (status != 0 && status != ERR_DATA_NOT_AVAILABLE && status != ERR_EXCEED_2B_NONZEROS)
        return 0;
    // Selection changes are applied before the value goes in; applied afterwards they could drop
    // the value just stored.
    KSM_TRY(attr_cache_ensure(model));
    AttrCache *cache = cache_of(model);
    if (cache->status == nullptr) return 0;
    const int index = slot->index;
    drop_slot(model, cache, index);
    if (status != 0) {
        env_free_clear(model->env, *data);
        cache->status[index] = status;
        return 0;
    }
    if (slot->type == ATTR_TYPE_STRING && slot->kind != ATTR_KIND_MODEL) {
        int64_t count = 0;
        attr_cache_size(model, slot, &count);
        void *block = nullptr;
        // Text arrays are rebuilt from the block held by the connection, so that block must still
        // belong to this attribute. If the copy fails, *data stays with the caller.
        KSM_TRY(copy_string_array(model, count, &block));
        env_free_clear(model->env, *data);
        cache->data[index] = block;
        return 0;
    }
    // Ownership passes to the cache. The null written to *data keeps the caller's own cleanup from
    // releasing the stored block.
    cache->data[index] = *data;
    *data = nullptr;
    return 0;
}

int attr_cache_fetch(Model *model, const char *name) {
    KSM_TRY(attr_cache_ensure(model));
    AttrSlot *slot = nullptr;
    KSM_TRY(attr_lookup(model, name, -1, ATTR_SHAPE_ANY, 0, &slot));
    AttrCache *cache = cache_of(model);
    if (cache->status == nullptr) return 0;
    const int index = slot->index;
    if (cached(cache, index)) return 0;
    Env *env = model->env;
    if (cache->marks != nullptr) {
        // The attribute being read joins the marked ones, so that the one request serves it as
        // well.
        if (!is_string_model_attr(slot)) cache->marks[index] = 1;
        const int n = model->attr_table->num_slots;
        EnvArray<int32_t> list;
        int count = 0;
        // The first pass counts and the second fills. With slots 2, 5 and 9 marked and 5 already
        // cached, the list becomes 2, 9.
        for (int i = 0; i < n; i++)
            if (cache->marks[i] && !cached(cache, i)) count++;
        if (count > 0) KSM_TRY(list.reserve(env, count));
        count = 0;
        for (int i = 0; i < n; i++)
            if (cache->marks[i] && !cached(cache, i)) list[count++] = i;
        // The marks are dropped before the request goes out, so they count for one fetch even if
        // it fails. A later KSMprefetchattr allocates a new array.
        env_free_clear(env, cache->marks);
        if (count > 0) KSM_TRY(remote_attr_fetch_list(model, count, list.data()));
        // If the list request did not fill this slot, the code goes on to request the attribute
        // alone.
        if (cached(cache, index)) return 0;
    }
    int64_t elements = 0;
    const size_t bytes = attr_cache_size(model, slot, &elements);
    // An attribute without elements needs no request; its slot stays uncached and the fetch still
    // succeeds.
    if (bytes == 0) return 0;
    void *buffer = env_malloc(env, bytes);
    if (buffer == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    if (slot->kind == ATTR_KIND_MODEL)
        rc = remote_attr_get(model, slot->type, slot->name, buffer);
    else
        rc = remote_attr_get_array(model, slot->type, slot->name, 0, int(elements), nullptr,
                                   buffer);
    if (rc == 0 || rc == ERR_DATA_NOT_AVAILABLE || rc == ERR_EXCEED_2B_NONZEROS) {
        // A value the server cannot give is cached with its code; a store
        // that fails reports its own failure instead.
        const int stored = attr_cache_store(model, slot, rc, &buffer);
        if (stored != 0) rc = stored;
    }
    // After a successful store buffer is null; after an error that is not cached it still holds
    // the block allocated above.
    env_free(env, buffer);
    return rc;
}

int attr_cache_read(Model *model, const char *name, int type, int start, int count,
                    const int *ind, void *out) {
    AttrSlot *slot = nullptr;
    KSM_TRY(attr_lookup(model, name, type, ATTR_SHAPE_ANY, 0, &slot));
    const int64_t n = kind_count(model, slot->kind);
    if (slot->kind != ATTR_KIND_MODEL) {
        // A negative count asks for the full element count: as the length of the list when ind is
        // given, otherwise as the whole range from 0.
        if (ind != nullptr && count < 0) count = int(n);
        if (ind == nullptr && count < 0) {
            start = 0;
            count = int(n);
        }
        KSM_TRY(attr_check_range(model, slot, 0, 0, start, count, ind));
    }
    if (count <= 0) return 0;
    KSM_TRY(attr_cache_fetch(model, name));
    const AttrCache *cache = cache_of(model);
    if (cache == nullptr || cache->status == nullptr) return 0;
    const int index = slot->index;
    // A cached refusal is returned just as the server first gave it, and out is not written.
    if (cache->status[index] != 0) return cache->status[index];
    const char *data = static_cast<const char *>(cache->data[index]);
    if (data == nullptr || type > ATTR_TYPE_STRING) return 0;
    const size_t width = type_width(type);
    char *dest = static_cast<char *>(out);
    // The result is packed from the front of out: start 2 with count 3 copies elements 2, 3 and 4,
    // while the list 4, 0 puts element 4 first. For texts the pointers are copied, and they refer
    // to the cache's block, so they last until the slot is dropped.
    for (int i = 0; i < count; i++) {
        const int64_t k = ind != nullptr ? ind[i] : int64_t(start) + i;
        if (k < 0 || k >= n) return ERR_INDEX_OUT_OF_RANGE;
        std::memcpy(dest + size_t(i) * width, data + size_t(k) * width, width);
    }
    return 0;
}

void remote_size_note(Model *model, int kind, int key0, int key1, int64_t count0,
                      int64_t count1) {
    if (kind < 0 || kind >= REMOTE_SIZE_KINDS || attr_cache_ensure(model) != 0) return;
    AttrCache *cache = cache_of(model);
    if (cache == nullptr) return;
    // One answer is kept per kind, so a newer query replaces the older one. Selection parameters
    // do not affect these entries.
    cache->sizes[kind] = {1, {key0, key1}, {count0, count1}};
}

bool remote_size_lookup(Model *model, int kind, int key0, int key1, int64_t *count0,
                        int64_t *count1) {
    const AttrCache *cache = cache_of(model);
    if (cache == nullptr || kind < 0 || kind >= REMOTE_SIZE_KINDS) return false;
    const RemoteSizeAnswer &a = cache->sizes[kind];
    // The query must match exactly: an answer kept for keys 0 and 10 does not serve keys 0 and 5,
    // even though that range lies inside it.
    if (a.known == 0 || a.key[0] != key0 || a.key[1] != key1) return false;
    *count0 = a.count[0];
    if (count1 != nullptr) *count1 = a.count[1];
    return true;
}

int remote_attr_read_scalar(Model *model, const char *name, int type, void *out) {
    AttrSlot *slot = nullptr;
    KSM_TRY(attr_lookup(model, name, type, ATTR_SHAPE_SCALAR, 0, &slot));
    int rc = 0;
    // String model attributes and a finished asynchronous run's Status are
    // the server's to answer every time.
    if (is_summary_count(slot) && model->data != nullptr) {
        // The record can answer only while model data exists; without it a summary count takes one
        // of the other branches.
        rc = summary_count_read(model, slot, type, out);
    } else if (is_string_model_attr(slot) || KSMissamestring(name, "Status", 0)) {
        rc = remote_attr_get(model, type, slot->name, out);
        // The caller gets an empty text instead of a null pointer, so it can read the result
        // without a test.
        if (rc == 0 && type == ATTR_TYPE_STRING && *static_cast<const char **>(out) == nullptr)
            *static_cast<const char **>(out) = "";
    } else {
        rc = attr_cache_read(model, name, type, 0, 1, nullptr, out);
    }
    return rc != 0 ? read_fail(model, rc, name) : 0;
}

int remote_attr_read_array(Model *model, const char *name, int type, int start, int count,
                           const int *ind, void *out) {
    AttrSlot *slot = nullptr;
    KSM_TRY(attr_lookup(model, name, type, ATTR_SHAPE_ARRAY, 0, &slot));
    const int rc = attr_cache_read(model, name, type, start, count, ind, out);
    return rc != 0 ? read_fail(model, rc, name) : 0;
}

// Marking sends nothing: the next fetch that misses the cache brings the marked attributes along.
// For a local model or a model text the call succeeds without effect.
extern "C" KSM_API int KSMprefetchattr(KSMmodel *model, const char *attrname) {
    KSM_TRY(KSMcheckmodel(model));
    int rc = 0;
    const int index = attr_find(model, attrname);
    if (index < 0) {
        set_model_error(model, ERR_UNKNOWN_ATTRIBUTE, 1, "Unknown attribute '%s'",
                        attrname != nullptr ? attrname : "");
        rc = ERR_UNKNOWN_ATTRIBUTE;
    } else if (model->remote_id > 0 && !is_string_model_attr(attr_slot_at(model, index))) {
        rc = attr_cache_ensure(model);
        AttrCache *cache = rc == 0 ? cache_of(model) : nullptr;
        // The array is made at the first mark after a fetch has used up the previous one.
        if (cache != nullptr && cache->marks == nullptr && model->attr_table->num_slots > 0) {
            cache->marks = static_cast<int32_t *>(
                env_calloc(model->env, size_t(model->attr_table->num_slots), sizeof(int32_t)));
            if (cache->marks == nullptr) rc = ERR_OUT_OF_MEMORY;
        }
        if (rc == 0 && cache != nullptr && cache->marks != nullptr) cache->marks[index] = 1;
    }
    // The 0 leaves an earlier message in place, so the more precise "Unknown attribute" text
    // survives this general one.
    if (rc != 0) set_model_error(model, rc, 0, "Unable to mark attribute to be prefetched");
    return rc;
}
