// The Env's list of parameters that tuning is asked to try.  The list is made
// on first use with room for one entry per parameter of the table; setting a
// parameter that already has an entry replaces that entry.
#include "runtime/tune_params.h"

#include <cstring>
#include <strings.h>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/child_env.h"
#include "runtime/layer_hooks.h"

namespace {

// The connection kinds (0x1 to 0x8), not logged, locked after start and not
// forwarded.
constexpr uint32_t TUNE_EXCLUDED_FLAGS = 0x25f;

// Matched with strcmp, so a name differing only in case is not caught by this list or the next
// one.
const char *const TUNE_EXCLUDED_RUN_NAMES[] = {"Seed",   "TimeLimit",    "WorkLimit",
                                               "MemLimit", "SoftMemLimit", "OutputFlag"};
const char *const TUNE_EXCLUDED_SESSION_NAMES[] = {
    "CSQueueTimeout", "CSIdleTimeout", "CSPriority", "CSTLSInsecure", "Record",
    "ResultFile",     "LogToConsole",  "LogFile",    "CSClientLog"};

// Returns a copy the caller must release with env_free, or null when the allocation fails. The one
// caller passes a positive count.
double *tune_copy_array(Env *env, int count, const double *source) {
    double *copy = static_cast<double *>(env_malloc(env, sizeof(double) * static_cast<size_t>(count)));
    if (copy != nullptr) memcpy(copy, source, sizeof(double) * static_cast<size_t>(count));
    return copy;
}

}  // namespace

// The quiet bit overrides the changed bit: a parameter with both set does not count as set by the
// user.
int param_flags_user_set(uint32_t flags) {
    return (flags & PARAM_FLAG_CHANGED) != 0 && (flags & PARAM_FLAG_SET_QUIETLY) == 0;
}

// Refuses when it cannot decide: a missing table, an index outside 0 to count - 1 and an entry
// without a name all give 1. A null param_flags only skips the flag test, and the name tests still
// run.
int tune_param_excluded(Env *env, int p) {
    const ParamTable *table = env->shared.param_table;
    if (table == nullptr || p < 0 || p >= table->count) return 1;
    if (env->param_flags != nullptr && (env->param_flags[p] & TUNE_EXCLUDED_FLAGS) != 0) return 1;
    const char *name = table->entries[p].name;
    if (name == nullptr) return 1;
    for (const char *excluded : TUNE_EXCLUDED_RUN_NAMES)
        if (strcmp(name, excluded) == 0) return 1;
    // These are prefix tests that ignore case, so any name beginning with "tune" in any spelling
    // is excluded, whatever follows.
    if (strncasecmp(name, "Tune", 4) == 0 || strncasecmp(name, "KEST_PAR_TUNE", 13) == 0) return 1;
    for (const char *excluded : TUNE_EXCLUDED_SESSION_NAMES)
        if (strcmp(name, excluded) == 0) return 1;
    return 0;
}

// All argument checks come first, then the remote call, then the copies, and the list entry is
// written last. The call can therefore fail on bad arguments or memory without leaving a
// half-written entry.
int tune_param_set(Env *env, const char *name, double min, double max, double weight,
                   int num_values, const double *values, const double *value_weights) {
    if (name == nullptr) return ERR_NULL_ARGUMENT;
    const ParamTable *table = env->shared.param_table;
    // Without a table the index is -1, and the test below stops on index < 0 before it would read
    // table->entries.
    int index = table != nullptr ? param_index(env, name) : -1;
    if (index < 0 || table->entries[index].type < 0 || table->entries[index].value_offset == 0) {
        set_env_error(env, ERR_UNKNOWN_PARAMETER, 1, "Unknown parameter: '%s'", name);
        return ERR_UNKNOWN_PARAMETER;
    }
    const ParamEntry *entry = &table->entries[index];
    // Only int and double parameters can be tuned; an excluded parameter gets the same error as
    // one of another type.
    if ((entry->type != PARAM_TYPE_INT && entry->type != PARAM_TYPE_DBL) ||
        tune_param_excluded(env, index)) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Parameter cannot be tuned: '%s'", name);
        return ERR_INVALID_ARGUMENT;
    }
    if (num_values < 0) return ERR_INVALID_ARGUMENT;
    if (num_values > 0 && values == nullptr) return ERR_NULL_ARGUMENT;
    if (env_remote_mode(env) == 1) {
        // A remote session's server tunes: it gets the entry first.
        KSM_TRY(runtime_hooks()->remote.tune_param_settings(env, name, min, max, weight,
                                                            num_values, values, value_weights));
    }

    // Room for table->count entries is enough because an index never gets a second entry, so the
    // append below needs no bounds check.
    if (env->tuning.tune_params == nullptr) {
        env->tuning.tune_params = static_cast<TuneParamEntry *>(
            env_calloc(env, static_cast<size_t>(table->count), sizeof(TuneParamEntry)));
        if (env->tuning.tune_params == nullptr) return ERR_OUT_OF_MEMORY;
        env->tuning.num_tune_params = 0;
    }

    // Copies first, so that a failure leaves an existing entry untouched.
    double *values_copy = nullptr;
    // Stays null when the caller gives no weights. With num_values 0 both copies stay null, and
    // the entry carries only its range and weight.
    double *weights_copy = nullptr;
    if (num_values > 0) {
        values_copy = tune_copy_array(env, num_values, values);
        if (values_copy == nullptr) return ERR_OUT_OF_MEMORY;
        if (value_weights != nullptr) {
            weights_copy = tune_copy_array(env, num_values, value_weights);
            if (weights_copy == nullptr) {
                // No entry owns the first copy yet, so it has to be released here or it would
                // leak.
                env_free(env, values_copy);
                return ERR_OUT_OF_MEMORY;
            }
        }
    }

    TuneParamEntry *slot = nullptr;
    // Looks for an entry of the same parameter. Its old arrays are released here because the
    // assignments below overwrite the only pointers to them.
    for (int i = 0; i < env->tuning.num_tune_params; i++) {
        if (env->tuning.tune_params[i].param_index == index) {
            slot = &env->tuning.tune_params[i];
            env_free(env, slot->values);
            env_free(env, slot->value_weights);
            break;
        }
    }
    // Appends when nothing matched: with 2 entries in use the new one goes to position 2 and the
    // count becomes 3.
    if (slot == nullptr) slot = &env->tuning.tune_params[env->tuning.num_tune_params++];
    slot->param_index = index;
    slot->min = min;
    slot->max = max;
    slot->weight = weight;
    slot->num_values = num_values;
    slot->values = values_copy;
    slot->value_weights = weights_copy;
    return 0;
}

// The arrays go before the list because their pointers are stored in it. Clearing the pointer and
// the count makes a repeated call harmless and lets the next tune_param_set allocate a new list.
void tune_param_list_free(Env *env) {
    if (env == nullptr || env->tuning.tune_params == nullptr) {
        if (env != nullptr) env->tuning.num_tune_params = 0;
        return;
    }
    for (int i = 0; i < env->tuning.num_tune_params; i++) {
        env_free(env, env->tuning.tune_params[i].values);
        env_free(env, env->tuning.tune_params[i].value_weights);
    }
    env_free(env, env->tuning.tune_params);
    env->tuning.tune_params = nullptr;
    env->tuning.num_tune_params = 0;
}
