// The Env's list of parameters that tuning is asked to try.  The list is made
// on first use with room for one entry per parameter of the table; setting a
// parameter that already has an entry replaces that entry.
#include "runtime/tune_params.h"

#include <cstring>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Parameters that describe the session rather than the solve (connection
// settings, secrets, settings fixed at start or on the master, the ones that
// may not come from files) and string parameters are not varied by tuning.
constexpr uint32_t TUNE_EXCLUDED_FLAGS = PARAM_FLAG_NOT_LOGGED | PARAM_FLAG_OPAQUE |
                                         PARAM_FLAG_LOCKED_AFTER_START | PARAM_FLAG_FIXED |
                                         PARAM_FLAG_NO_FILE | PARAM_FLAG_MASTER_ONLY;

double *tune_copy_array(Env *env, int count, const double *source) {
    double *copy = static_cast<double *>(env_malloc(env, sizeof(double) * static_cast<size_t>(count)));
    if (copy != nullptr) memcpy(copy, source, sizeof(double) * static_cast<size_t>(count));
    return copy;
}

}  // namespace

int tune_param_set(Env *env, const char *name, double min, double max, double weight,
                   int num_values, const double *values, const double *value_weights) {
    if (name == nullptr) return ERR_NULL_ARGUMENT;
    const ParamTable *table = env->shared.param_table;
    int index = table != nullptr ? param_index(env, name) : -1;
    if (index < 0 || table->entries[index].type < 0 || table->entries[index].value_offset == 0) {
        set_env_error(env, ERR_UNKNOWN_PARAMETER, 1, "Unknown parameter: '%s'", name);
        return ERR_UNKNOWN_PARAMETER;
    }
    const ParamEntry *entry = &table->entries[index];
    if (entry->type == PARAM_TYPE_STR || (env->param_flags[index] & TUNE_EXCLUDED_FLAGS) != 0) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Parameter cannot be tuned: '%s'", name);
        return ERR_INVALID_ARGUMENT;
    }
    if (num_values < 0) return ERR_INVALID_ARGUMENT;
    if (num_values > 0 && values == nullptr) return ERR_NULL_ARGUMENT;
    if (env->shared.master != nullptr && env->shared.master->owner.remote_mode > 0) {
        // The entry would have to go to the server first, and this build has
        // no remote client to send it with.
        set_env_error(env, ERR_NOT_SUPPORTED, 1,
                      "Tuning parameters cannot be sent to a remote server by this build");
        return ERR_NOT_SUPPORTED;
    }

    if (env->tuning.tune_params == nullptr) {
        env->tuning.tune_params = static_cast<TuneParamEntry *>(
            env_calloc(env, static_cast<size_t>(table->count), sizeof(TuneParamEntry)));
        if (env->tuning.tune_params == nullptr) return ERR_OUT_OF_MEMORY;
        env->tuning.num_tune_params = 0;
    }

    // Copies first, so that a failure leaves an existing entry untouched.
    double *values_copy = nullptr;
    double *weights_copy = nullptr;
    if (num_values > 0) {
        values_copy = tune_copy_array(env, num_values, values);
        if (values_copy == nullptr) return ERR_OUT_OF_MEMORY;
        if (value_weights != nullptr) {
            weights_copy = tune_copy_array(env, num_values, value_weights);
            if (weights_copy == nullptr) {
                env_free(env, values_copy);
                return ERR_OUT_OF_MEMORY;
            }
        }
    }

    TuneParamEntry *slot = nullptr;
    for (int i = 0; i < env->tuning.num_tune_params; i++) {
        if (env->tuning.tune_params[i].param_index == index) {
            slot = &env->tuning.tune_params[i];
            env_free(env, slot->values);
            env_free(env, slot->value_weights);
            break;
        }
    }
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
