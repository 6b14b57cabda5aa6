// Operations on many parameters at once: resetting to defaults, copying the
// callback-settable values between two Envs, enumerating the public names,
// and forwarding non-default values to a remote server.
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/layer_hooks.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/text.h"

namespace {

const char *param_current_text(Env *env, const ParamEntry *entry) {
    const char *text = *static_cast<char **>(param_slot(env, entry));
    return text != nullptr ? text : "";
}

// Resets every entry in table order; `reset_output_flag` tells whether
// OutputFlag still has to be set to its target afterwards.
int params_reset_all(Env *env, int *reset_output_flag, int *output_flag_target) {
    const ParamTable *table = env->shared.param_table;
    const bool started = env->context.state >= ENV_STATE_STARTED;
    for (int i = 0; i < table->count; i++) {
        const ParamEntry *entry = &table->entries[i];
        uint32_t *flags = &env->param_flags[i];
        *flags &= ~uint32_t(PARAM_FLAG_CHANGED);
        if (entry->type == -1 || entry->value_offset == 0) continue;
        if (((*flags & PARAM_FLAG_LOCKED_AFTER_START) && started) ||
            (*flags & (PARAM_FLAG_FIXED | PARAM_FLAG_IGNORED)))
            continue;

        int rc = 0;
        void *slot = param_slot(env, entry);
        if (entry->type == PARAM_TYPE_INT) {
            int target = static_cast<int>(entry->default_value);
            int limit = static_cast<int>(entry->limit);
            if (limit < target) target = limit;
            if (*static_cast<int *>(slot) == target) continue;
            if (slot == &env->pv.OutputFlag) {
                *reset_output_flag = 1;
                *output_flag_target = static_cast<int>(entry->default_value);
                continue;
            }
            rc = set_int_param(env, entry->name, target, 1, 0);
        } else if (entry->type == PARAM_TYPE_DBL) {
            double target = entry->default_value < entry->limit ? entry->default_value
                                                                : entry->limit;
            if (*static_cast<double *>(slot) == target) continue;
            rc = set_dbl_param(env, entry->name, target, 1, 0);
        } else {
            if (std::strcmp(param_current_text(env, entry), entry->default_text) == 0) continue;
            rc = set_str_param(env, entry->name, entry->default_text, 1, 0);
        }
        *flags &= ~uint32_t(PARAM_FLAG_CHANGED);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int param_reset(Env *env, const ParamEntry *entry) {
    void *slot = param_slot(env, entry);
    switch (entry->type) {
    case PARAM_TYPE_INT: {
        int target = static_cast<int>(entry->default_value);
        if (*static_cast<int *>(slot) == target) return 0;
        log_printf(env, "Reset param %s to default value\n", entry->name);
        return set_int_param(env, entry->name, target, 1, 0);
    }
    case PARAM_TYPE_DBL: {
        if (*static_cast<double *>(slot) == entry->default_value) return 0;
        log_printf(env, "Reset param %s to default value\n", entry->name);
        return set_dbl_param(env, entry->name, entry->default_value, 1, 0);
    }
    case PARAM_TYPE_STR: {
        if (std::strcmp(param_current_text(env, entry), entry->default_text) == 0) return 0;
        log_printf(env, "Reset param %s to default value\n", entry->name);
        return set_str_param(env, entry->name, entry->default_text, 1, 0);
    }
    default:
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Unable to reset parameter %s",
                      entry->name);
        return ERR_INVALID_ARGUMENT;
    }
}

int param_reset_and_ignore(Env *env, const char *name) {
    ParamEntry *entry = nullptr;
    KSM_TRY(find_param(env, name, -1, &entry));
    KSM_TRY(param_reset(env, entry));
    env->param_flags[entry->index] |= PARAM_FLAG_IGNORED;
    return 0;
}

extern "C" {

KSM_API int KSMresetparams(KSMenv *env) {
    KSM_TRY(begin_env_call(env));
    KSM_TRY(runtime_hooks()->callbacks.refuse_in_callback(env));
    return env_reset_params(env, 1);
}

}  // extern "C"

int env_reset_params(Env *env, int forward) {
    // A model's Env is a copy of its session's Env (its own mode word is
    // clear): its reset is the session's on the server as well.
    if (forward && env_remote_mode(env) == 1) {
        KSM_TRY(runtime_hooks()->remote.reset_params(env));
    }
    if (env->shared.param_table == nullptr) return 0;

    // With OutputFlag at 0 the resets give no warnings, and master-only
    // parameters are reset on copies as well.
    const int saved_output_flag = env->pv.OutputFlag;
    env->pv.OutputFlag = 0;
    int reset_output_flag = 0;
    int output_flag_target = 0;
    int rc = params_reset_all(env, &reset_output_flag, &output_flag_target);
    if (rc == 0 && reset_output_flag) {
        rc = set_int_param(env, "OutputFlag", output_flag_target, 1, 0);
        int index = param_index(env, "OutputFlag");
        if (index >= 0) env->param_flags[index] &= ~uint32_t(PARAM_FLAG_CHANGED);
    }
    if (rc == 0 && env->owner.recording) rc = runtime_hooks()->record.reset_params(env);
    if (rc != 0) env->pv.OutputFlag = saved_output_flag;
    set_default_error_message(env, rc);
    return rc;
}

extern "C" {

KSM_API int KSMgetnumparams(KSMenv *env) {
    if (check_env(env) != 0 || env->shared.param_table == nullptr) return 0;
    return env->shared.param_table->public_count;
}

KSM_API int KSMgetparamname(KSMenv *env, int i, char **paramnameP) {
    int rc = 0;
    KSM_TRY(begin_env_call(env));
    if (paramnameP == nullptr) {
        rc = ERR_NULL_ARGUMENT;
    } else {
        *paramnameP = nullptr;
        const ParamTable *table = env->shared.param_table;
        if (table != nullptr && i >= 0 && i < table->public_count)
            *paramnameP = const_cast<char *>(table->entries[i].name);
        else
            rc = ERR_INVALID_ARGUMENT;
    }
    set_default_error_message(env, rc);
    return rc;
}

}  // extern "C"
