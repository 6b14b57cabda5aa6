// Lookup of elements by name, and the search for the first repeated name
// of a list (which the check of names before a write runs).
//
// The name indexes (var_index, constr_index, qc_index of the model data) are
// built on first lookup and dropped by the model update whenever names
// change.  Keys are the names exactly as stored; for a repeated name the
// lowest index wins.
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/name_lookup.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/text.h"

namespace {

// Resolves a name to an element index through a hash index held per kind, and finds the first
// repeat in a plain list of names. The three exported getters differ only in the kind they pass to
// name_lookup, which checks the model, sends remote models to a hook, builds a missing index with
// name_index_build and then searches it. The kind number selects the messages and, through
// name_kind_arrays, the name array, count and index slot in the model data. The duplicate search
// touches no model and works on temporary chains of its own.
constexpr double NAME_MAX_BUCKETS = 2e9;

struct NameKind {
    const char *missing;  // message when the kind has no names
    const char *failed;   // general message of the lookup
};

// Indexed by NAME_KIND_*, so the rows must stay in the order of those values: 0, 1, 2.
const NameKind NAME_KINDS[3] = {
    {"No variable names available to index", "Failed to retrieve variable"},
    {"No constraint names available to index", "Failed to retrieve constraint"},
    {"No quadratic constraint names available to index",
     "Failed to retrieve quadratic constraint"},
};

// index receives the address of the slot in the model data, not the table in it, so that the
// builder can replace the table there.
void name_kind_arrays(ModelData *d, int kind, char ***names, int32_t *count,
                      StringTable ***index) {
    switch (kind) {
    case NAME_KIND_VAR:
        *names = d->names.var_name;
        *count = d->num_vars;
        *index = &d->names.var_index;
        break;
    case NAME_KIND_CONSTR:
        *names = d->names.constr_name;
        *count = d->num_constrs;
        *index = &d->names.constr_index;
        break;
    default:
        *names = d->names.qc_name;
        *count = d->num_qconstrs;
        *index = &d->names.qc_index;
        break;
    }
}

}  // namespace

int name_index_build(Model *model, int kind) {
    Env *env = model->env;
    ModelData *d = model->data;
    char **names = nullptr;
    int32_t count = 0;
    StringTable **index = nullptr;
    if (d == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 0, "%s", NAME_KINDS[kind].missing);
        return ERR_DATA_NOT_AVAILABLE;
    }
    name_kind_arrays(d, kind, &names, &count, &index);
    if (names == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 0, "%s", NAME_KINDS[kind].missing);
        return ERR_DATA_NOT_AVAILABLE;
    }
    if (*index != nullptr) string_table_free(env, index);
    // About 1.4 buckets per name, rounded to a prime: 1000 names ask for next_prime(1400). The cap
    // keeps the value inside int32_t before the cast, and the floor of 1 covers a count of zero.
    double wanted = 1.4 * count;
    if (wanted > NAME_MAX_BUCKETS) wanted = NAME_MAX_BUCKETS;
    if (wanted < 1) wanted = 1;
    int32_t buckets = next_prime(int32_t(wanted));
    StringTable *table = nullptr;
    int rc = 0;
    KSM_TRY(string_table_create(env, buckets, 0, 1, &table));
    for (int32_t k = 0; k < count; k++) {
        // Unnamed elements get no entry and cannot be found, but k still advances, so the stored
        // values remain element indexes.
        if (names[k] == nullptr) continue;
        KSM_TRY_GOTO(string_table_add(env, table, names[k], k));
    }
    *index = table;
    return 0;

// Reached only when an add fails. The slot in the model data has not been given the new table yet,
// so no lookup can see a half-filled one.
cleanup:
    string_table_free(env, &table);
    return rc;
}

namespace {

int name_lookup(Model *model, int kind, const char *name, int *indexP) {
    const char *failed = NAME_KINDS[kind].failed;
    int rc = 0;
    KSM_TRY(KSMcheckmodel(model));
    if (indexP == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 0, "%s", failed);
        return ERR_NULL_ARGUMENT;
    }
    *indexP = -1;
    if (model->remote_id > 0) {
        rc = model_hooks()->remote_ops.index_by_name(model, kind, name, indexP);
        if (rc != 0) set_model_error(model, rc, 0, "%s", failed);
        return rc;
    }
    // Without data the build cannot succeed; it is called here for its error code and its message
    // about the kind.
    if (model->data == nullptr) {
        rc = name_index_build(model, kind);
        set_model_error(model, rc, 0, "%s", failed);
        return rc;
    }
    char **names = nullptr;
    int32_t count = 0;
    StringTable **index = nullptr;
    name_kind_arrays(model->data, kind, &names, &count, &index);
    if (*index == nullptr) {
        rc = name_index_build(model, kind);
        if (rc != 0) {
            set_model_error(model, rc, 0, "%s", failed);
            return rc;
        }
    }
    // A null name and a name that is not there are no errors: the call returns 0, and for a null
    // name the -1 set above stays.
    if (name != nullptr) *indexP = string_table_find(*index, name);
    return 0;
}

}  // namespace

extern "C" KSM_API int KSMgetvarbyname(KSMmodel *model, const char *name, int *indexP) {
    return name_lookup(model, NAME_KIND_VAR, name, indexP);
}

extern "C" KSM_API int KSMgetconstrbyname(KSMmodel *model, const char *name, int *indexP) {
    return name_lookup(model, NAME_KIND_CONSTR, name, indexP);
}

extern "C" KSM_API int KSMgetqconstrbyname(KSMmodel *model, const char *name, int *indexP) {
    return name_lookup(model, NAME_KIND_QCONSTR, name, indexP);
}

// ---- Duplicate names ----

int name_find_duplicate(Env *env, int count, const char *const *names, int *firstP,
                        int *secondP) {
    *firstP = -1;
    *secondP = -1;
    if (count <= 1) return 0;
    double wanted = 1.4 * count;
    // From about 1.53 billion names on, 1.4 * count no longer fits int32_t, and count itself
    // serves as the number of buckets.
    int32_t buckets = wanted >= 2147483647.0 ? count : next_prime(int32_t(wanted));
    if (buckets < 1) buckets = 1;

    int32_t *bucket = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(count)));
    int32_t *size = static_cast<int32_t *>(env_calloc(env, size_t(buckets), sizeof(int32_t)));
    int32_t *start = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(buckets)));
    int32_t *placed = static_cast<int32_t *>(env_calloc(env, size_t(buckets), sizeof(int32_t)));
    int32_t *chain = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(count)));
    int rc = 0;
    if (bucket == nullptr || size == nullptr || start == nullptr || placed == nullptr ||
        chain == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
    } else {
        for (int k = 0; k < count; k++) {
            bucket[k] = int32_t(name_hash(names[k], unsigned(buckets)));
            size[bucket[k]]++;
        }
        // One chain per bucket holding two or more names.
        int32_t at = 0;
        // Bucket sizes 2, 1, 3 give the starts 0, 2, 2 and use 5 places of chain. A bucket with
        // one name shares its start with the next one but never writes there.
        for (int32_t b = 0; b < buckets; b++) {
            start[b] = at;
            if (size[b] >= 2) at += size[b];
        }
        // Names are taken in list order and compared only with earlier ones of the same bucket, so
        // the smallest repeating index is found first: a, b, b, a gives 1 and 2, not 0 and 3.
        for (int k = 0; k < count && *firstP < 0; k++) {
            int32_t b = bucket[k];
            if (size[b] < 2) continue;
            int32_t *list = chain + start[b];
            for (int32_t p = 0; p < placed[b]; p++) {
                if (std::strcmp(names[list[p]], names[k]) == 0) {
                    *firstP = list[p];
                    *secondP = k;
                    break;
                }
            }
            list[placed[b]++] = k;
        }
    }
    env_free(env, bucket);
    env_free(env, size);
    env_free(env, start);
    env_free(env, placed);
    env_free(env, chain);
    return rc;
}
