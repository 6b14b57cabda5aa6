// The parameter table of a master environment: building it from the static
// definitions, binding every parameter to its value slot in the Env, lookup
// by name, and the run-time limits that lower a parameter's maximum.
#include <cstddef>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/text.h"

namespace {

// Bucket count of the name table: the smallest prime not below 1000.
constexpr int32_t PARAM_NAME_BUCKETS = 1009;

void param_table_discard(Env *env, ParamTable *table, uint32_t *flags) {
    if (table->names != nullptr) string_table_free(env, &table->names);
    env_free(env, table->entries);
    env_free(env, table);
    env_free(env, flags);
}

// Looks up the named parameter for a binding step and records the slot's
// offset from the Env's parameter base.  Returns the entry or null.
ParamEntry *param_bind_entry(Env *env, const char *name, const void *slot, int type) {
    int index = param_index(env, name);
    if (index < 0) return nullptr;
    ParamEntry *entry = &env->shared.param_table->entries[index];
    if (entry->type != type) return nullptr;
    std::ptrdiff_t offset = static_cast<const char *>(slot) -
                            reinterpret_cast<const char *>(&env->param_base);
    entry->value_offset = static_cast<int32_t>(offset);
    return entry;
}

}  // namespace

void *param_slot(Env *env, const ParamEntry *entry) {
    return reinterpret_cast<char *>(&env->param_base) + entry->value_offset;
}

int param_table_create(Env *env, const ParamTable *source) {
    if (env->shared.param_table != nullptr) return 0;

    ParamTable *table = static_cast<ParamTable *>(env_calloc(env, 1, sizeof(ParamTable)));
    if (table == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    uint32_t *flags = nullptr;
    int count = 0;
    int public_count = -1;
    char key[NAME_BUFFER];
    KSM_TRY_GOTO(string_table_create(env, PARAM_NAME_BUCKETS, 0, 0, &table->names));

    for (; std::strcmp(PARAM_DEFS[count].name, "End") != 0; count++) {
        if (public_count < 0 && std::strcmp(PARAM_DEFS[count].name, "EndPublic") == 0)
            public_count = count;
    }
    table->count = count;
    table->public_count = public_count < 0 ? count : public_count;

    table->entries = static_cast<ParamEntry *>(env_calloc(env, count, sizeof(ParamEntry)));
    flags = static_cast<uint32_t *>(env_calloc(env, count, sizeof(uint32_t)));
    if (table->entries == nullptr || flags == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);

    for (int i = 0; i < count; i++) {
        const ParamDef *def = &PARAM_DEFS[i];
        ParamEntry *entry = &table->entries[i];
        entry->index = i;
        entry->name = def->name;
        entry->min = def->min;
        entry->max = def->max;
        entry->limit = def->max;
        if (source != nullptr && source->entries != nullptr && i < source->count)
            entry->limit = source->entries[i].limit;
        entry->default_value = def->default_value;
        entry->default_text =
            (def->type == PARAM_TYPE_STR && std::strcmp(def->name, "NodefileDir") == 0) ? "."
                                                                                         : "";
        entry->type = def->type;
        entry->value_offset = 0;
        flags[i] = def->flags;
    }

    for (int i = 0; i < count; i++) {
        normalize_name(table->entries[i].name, key);
        KSM_TRY_GOTO(string_table_add(env, table->names, key, i));
    }
    // A start that rebuilds the table has taken the old flag words aside.
    env->shared.param_table = table;
    env->param_flags = flags;
    return 0;

cleanup:
    param_table_discard(env, table, flags);
    return rc;
}

int param_bind_int(Env *env, const char *name, int *slot) {
    const ParamEntry *entry = param_bind_entry(env, name, slot, PARAM_TYPE_INT);
    if (entry == nullptr) return ERR_UNKNOWN_PARAMETER;
    *slot = static_cast<int>(entry->default_value);
    return 0;
}

int param_bind_dbl(Env *env, const char *name, double *slot) {
    const ParamEntry *entry = param_bind_entry(env, name, slot, PARAM_TYPE_DBL);
    if (entry == nullptr) return ERR_UNKNOWN_PARAMETER;
    *slot = entry->default_value;
    return 0;
}

int param_bind_str(Env *env, const char *name, char **slot) {
    const ParamEntry *entry = param_bind_entry(env, name, slot, PARAM_TYPE_STR);
    if (entry == nullptr) return ERR_UNKNOWN_PARAMETER;
    // A log file named before the start stays named across the rebinding.
    if (slot == &env->pv.LogFile) return 0;
    char *copy = nullptr;
    if (entry->default_text[0] != '\0') {
        size_t length = std::strlen(entry->default_text);
        copy = static_cast<char *>(env_malloc(env, length + 1));
        if (copy == nullptr) return ERR_OUT_OF_MEMORY;
        std::memcpy(copy, entry->default_text, length + 1);
    }
    env_free(env, *slot);
    *slot = copy;
    return 0;
}

int param_table_bind(Env *env) {
    if (env->shared.param_table == nullptr) return ERR_INVALID_ARGUMENT;
#define KSM_PARAM_INT(name, flags, mn, mx, def, doc) \
    KSM_TRY(param_bind_int(env, #name, &env->pv.name));
#define KSM_PARAM_DBL(name, flags, mn, mx, def, doc) \
    KSM_TRY(param_bind_dbl(env, #name, &env->pv.name));
#define KSM_PARAM_STR(name, flags, def, doc) KSM_TRY(param_bind_str(env, #name, &env->pv.name));
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
    env->context.lp_cutoff = 1e100;
    env->context.crossover_marker = -1;
    return 0;
}

void param_table_free(Env *env) {
    ParamTable *table = env->shared.param_table;
    if (table == nullptr) return;
    if (table->names != nullptr) string_table_free(env, &table->names);
    env_free(env, table->entries);
    env_free(env, table);
    env->shared.param_table = nullptr;
}

int param_index(Env *env, const char *name) {
    if (env == nullptr || env->shared.param_table == nullptr ||
        env->shared.param_table->names == nullptr || name == nullptr)
        return -1;
    char key[NAME_BUFFER];
    normalize_name(name, key);
    int32_t index = string_table_find(env->shared.param_table->names, key);
    return index < 0 ? -1 : index;
}

int find_param(Env *env, const char *name, int type, ParamEntry **entry) {
    if (entry != nullptr) *entry = nullptr;
    KSM_TRY(check_env(env));
    const char *shown = name != nullptr ? name : "(null)";
    int index = param_index(env, name);
    if (index < 0) {
        set_env_error(env, ERR_UNKNOWN_PARAMETER, 1, "Unknown parameter: %s", shown);
        return ERR_UNKNOWN_PARAMETER;
    }
    ParamEntry *found = &env->shared.param_table->entries[index];
    if (entry != nullptr) *entry = found;
    if (type != -1 && type != found->type) {
        set_env_error(env, ERR_UNKNOWN_PARAMETER, 1, "Wrong type for parameter: %s", shown);
        return ERR_UNKNOWN_PARAMETER;
    }
    if (found->value_offset == 0) {
        set_env_error(env, ERR_UNKNOWN_PARAMETER, 0, "Unknown parameter: %s", shown);
        return ERR_UNKNOWN_PARAMETER;
    }
    return 0;
}

int limit_int_param(Env *env, const char *name, int value, int quiet) {
    ParamEntry *entry = nullptr;
    KSM_TRY(find_param(env, name, PARAM_TYPE_INT, &entry));
    if (entry->limit <= value) return 0;
    entry->limit = value;
    if (value < entry->max) {
        if (!quiet) log_printf(env, "Limit parameter %s to value %d\n", entry->name, value);
        if (*static_cast<int *>(param_slot(env, entry)) > value)
            return set_int_param(env, name, value, quiet, 0);
    }
    return 0;
}

int limit_dbl_param(Env *env, const char *name, double value, int quiet) {
    ParamEntry *entry = nullptr;
    KSM_TRY(find_param(env, name, PARAM_TYPE_DBL, &entry));
    if (!(value < entry->limit)) return 0;
    entry->limit = value;
    if (value < entry->max) {
        if (!quiet) log_printf(env, "Limit parameter %s to value %g\n", entry->name, value);
        if (*static_cast<double *>(param_slot(env, entry)) > value)
            return set_dbl_param(env, name, value, quiet, 0);
    }
    return 0;
}
