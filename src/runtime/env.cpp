// The environment record: creation of a master, copies that share the
// master's parameter table, accounting and error buffer, reference counting
// and destruction, and the exported creators.
#include "runtime/env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/errors.h"
#include "runtime/handle_registry.h"
#include "runtime/hash_table.h"
#include "runtime/layer_hooks.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/sysinfo.h"
#include "runtime/text.h"
#include "runtime/tune_params.h"

namespace {

// ---- Helpers ----

constexpr double NO_DEADLINE = 1e100;

void ref_lock(Env *master) {
    if (master->lock != nullptr) mutex_lock(master->lock);
}

void ref_unlock(Env *master) {
    if (master->lock != nullptr) mutex_unlock(master->lock);
}

// Frees every string parameter value the Env owns and clears the slots.
void env_free_string_params(Env *env) {
#define KSM_PARAM_INT(name, flags, mn, mx, def)
#define KSM_PARAM_DBL(name, flags, mn, mx, def)
#define KSM_PARAM_STR(name, flags, def) \
    env_free(env, env->pv.name);        \
    env->pv.name = nullptr;
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
}

// Forgets (without freeing) every string parameter pointer of a flat copy.
void env_clear_string_params(Env *env) {
#define KSM_PARAM_INT(name, flags, mn, mx, def)
#define KSM_PARAM_DBL(name, flags, mn, mx, def)
#define KSM_PARAM_STR(name, flags, def) env->pv.name = nullptr;
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
}

int env_copy_one_string(Env *copy, char **slot, const char *text) {
    if (slot == &copy->pv.LogFile) return 0;
    return replace_string(copy, slot, text);
}

// Duplicates every string parameter value of the source into the copy,
// except the log file name: a copy gets that only with the open log file.
int env_copy_string_params(Env *copy, const Env *source) {
    int rc = 0;
#define KSM_PARAM_INT(name, flags, mn, mx, def)
#define KSM_PARAM_DBL(name, flags, mn, mx, def)
#define KSM_PARAM_STR(name, flags, def) \
    if (rc == 0) rc = env_copy_one_string(copy, &copy->pv.name, source->pv.name);
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
    return rc;
}

// Clears what a copy must not share with its source.
void env_copy_clear_fields(Env *copy) {
    copy->lock = nullptr;
    copy->ref_count = 0;
    copy->host_released = 0;
    copy->owned_by_model = 0;
    copy->remote_mode = 0;
    copy->remote_connection = nullptr;
    copy->pv.Record = 0;
    copy->recording = 0;
    copy->recording_file = nullptr;
    copy->recording_lock = nullptr;
    copy->tune_base_envs = nullptr;
    copy->num_tune_base_envs = 0;
    copy->tune_ignore_envs = nullptr;
    copy->num_tune_ignore_envs = 0;
    copy->tune_params = nullptr;
    copy->num_tune_params = 0;
    copy->async_state = nullptr;
    copy->async_lock = nullptr;
    copy->mem_count_lock = nullptr;
    copy->mem_in_use = 0;
    copy->mem_peak = 0;
    copy->running_optimization = nullptr;
    copy->callback = nullptr;
    copy->callback_data = nullptr;
    copy->active_callback = nullptr;
    copy->solved_elsewhere = 0;
    copy->terminate_marker = 0;
    copy->proceed_flag = 0;
    copy->cutoff_saved = 0;
    copy->callback_context = nullptr;
    copy->log_callback = nullptr;
    copy->log_callback_data = nullptr;
    copy->captured_callback = nullptr;
    copy->log_file = nullptr;
    copy->in_api_call = 0;
    copy->pv.KEST_PAR_NOMEMCOUNT = 0;
    env_clear_string_params(copy);  // LogFile among them
    copy->work_deadline = NO_DEADLINE;
    copy->work_deadline_ptr = nullptr;
    copy->pv.KEST_PAR_TIMESOFTLIMIT = 1e100;
    copy->pv.KEST_PAR_VTIMESOFTLIMIT = 1e100;
    copy->pv.KEST_PAR_SOFTLIMITMINITER = -1;
    copy->pv.KEST_PAR_BUFFERRPC = -1;
}

int env_param_count(const Env *env) {
    const Env *master = env->master != nullptr ? env->master : env;
    return master->param_table != nullptr ? master->param_table->count : 0;
}

// The copy's own flag words: the static flags of each row, the source's
// "ignored" bit and its "changed" bit (for string parameters only when their
// values are copied too).
int env_copy_flags(Env *copy, const Env *source, int copy_strings) {
    int count = env_param_count(source);
    copy->param_flags = nullptr;
    if (count == 0 || source->param_flags == nullptr) return 0;
    uint32_t *flags = static_cast<uint32_t *>(env_malloc(copy, sizeof(uint32_t) * size_t(count)));
    if (flags == nullptr) return ERR_OUT_OF_MEMORY;
    for (int i = 0; i < count; i++) {
        uint32_t word = source->param_flags[i];
        uint32_t f = PARAM_DEFS[i].flags | (word & PARAM_FLAG_IGNORED);
        if (PARAM_DEFS[i].type != PARAM_TYPE_STR || copy_strings) f |= word & PARAM_FLAG_CHANGED;
        flags[i] = f;
    }
    copy->param_flags = flags;
    return 0;
}

void env_release_list(Env *env, Env ***list, int32_t *count) {
    if (*list != nullptr) {
        for (int i = 0; i < *count; i++) env_release(&(*list)[i]);
        env_free(env, *list);
    }
    *list = nullptr;
    *count = 0;
}

// Waits (up to 200,000 tries) until the asynchronous remote operation of the
// master is over: spinning first, then yielding, then sleeping 1 ms a try.
void env_wait_async_idle(Env *master) {
    for (int tries = 0; tries < 200000 && runtime_hooks()->remote.busy(master); tries++) {
        if (tries < 9999)
            __builtin_ia32_pause();
        else if (tries == 9999)
            sched_yield();
        else
            sleep_us(1000.0);
    }
}

// The master's release while copies still hold it: a job that a remote
// service runs for it is stopped, since the host gave up its handle.
void env_release_deferred(Env *master) {
    if (master->remote_mode <= 0) return;
    log_printf(master, "Warning: environment still referenced so free is deferred\n");
    RemoteConnection *conn = master->remote_connection;
    const char *job = conn ? runtime_hooks()->remote.connection_job_id(conn) : nullptr;
    const char *server = conn ? runtime_hooks()->remote.connection_server(conn) : nullptr;
    if (job == nullptr || server == nullptr) return;
    if (runtime_hooks()->remote.busy(master)) env_wait_async_idle(master);
    log_printf(master, "Warning: remote job %s on server %s killed because environment was freed\n",
               job, server);
    char text[ENV_TEXT_BUFFER];
    const char *servers[1] = {server};
    runtime_hooks()->remote.job_stop(1, servers, conn, text);
    runtime_hooks()->remote.keepalive_stop(master, conn);
}

int env_version_ok(int major, int minor) {
    if ((major == -1 || major == KSM_VERSION_MAJOR) && (minor == -1 || minor == KSM_VERSION_MINOR))
        return 1;
    std::fprintf(stderr,
                 "Invalid Kestrum major or minor version (incompatible Kestrum header vs library)\n");
    return 0;
}

int env_pack_version(int major, int minor, int technical) {
    return major * 1024 + minor * 32 + technical;
}

// Creates through an exported entry: the new Env carries the default text of
// the result, so that KSMgeterrormsg explains a failure.
int env_create_exported(Env **envP, int api_type, int api_version, const EnvHooks *hooks) {
    if (envP == nullptr) return ERR_NULL_ARGUMENT;
    int rc = env_create(envP, api_type, api_version, nullptr, hooks);
    if (*envP != nullptr) set_default_error_message(*envP, rc);
    return rc;
}

}  // namespace

int env_create(Env **out, int api_type, int api_version, const ParamTable *source,
               const EnvHooks *hooks) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;

    // The record itself comes from the host's allocator when one is given:
    // allocate it through a zeroed record that carries only the hooks.
    Env carrier;
    std::memset(static_cast<void *>(&carrier), 0, sizeof carrier);
    if (hooks != nullptr) carrier.hooks = *hooks;
    Env *env = static_cast<Env *>(env_calloc(&carrier, 1, sizeof(Env)));
    if (env == nullptr) return ERR_OUT_OF_MEMORY;

    if (hooks != nullptr) env->hooks = *hooks;
    env->magic = ENV_MAGIC;
    env->global_stop_ptr = &env->global_stop;
    env_set_terminate_target(env, &env->terminate_flag);
    env->soft_mem_hit_ptr = &env->soft_mem_hit;
    env->work_deadline = NO_DEADLINE;
    env->xbasis_output_flag = -1;
    env->api_type = api_type;
    env->api_version = api_version;

    int rc = env_registry_add(env);
    if (rc != 0) {
        env_destroy(&env);
        return rc;
    }
    mem_enable_low_fragmentation_heap();
    rc = mutex_create(&env->lock);
    if (rc != 0) {
        env_destroy(&env);  // not yet a master: destroyed at once
        return rc;
    }
    env->master = env;
    env->ref_count = 1;
    env->main_worker.master = env;

    env->error_text = static_cast<char *>(env_calloc(env, 1, ENV_ERROR_BUFFER));
    if (env->error_text == nullptr) rc = ERR_OUT_OF_MEMORY;
    if (rc == 0) {
        KSMgetcpu(env->cpu_name);
        cpu_feature_text(env->cpu_features);
        KSMgetdistro(env->os_text);
        module_path(env->library_path);
        rc = param_table_create(env, source);
    }
    if (rc == 0) rc = param_table_bind(env);
    if (rc == 0) rc = thread_pool_init(env);
    if (rc != 0) {
        env_release(&env);
        return rc;
    }
    runtime_hooks()->device.gpu_info_clear(env);
    *out = env;
    return 0;
}

int env_copy(Env *source, Env **out, int copy_strings) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (source == nullptr || source->master == nullptr) return ERR_NULL_ARGUMENT;
    Env *master = source->master;

    Env *copy = static_cast<Env *>(env_malloc(source, sizeof(Env)));
    if (copy == nullptr) {
        set_default_error_message(source, ERR_OUT_OF_MEMORY);
        return ERR_OUT_OF_MEMORY;
    }
    // Under the reference lock: another thread's copy or release of the
    // same master changes its reference count meanwhile.
    ref_lock(master);
    std::memcpy(static_cast<void *>(copy), source, sizeof(Env));
    master->ref_count++;
    ref_unlock(master);

    env_copy_clear_fields(copy);
    int rc = env_registry_add(copy);
    bool registered = rc == 0;
    if (rc == 0) rc = env_copy_flags(copy, source, copy_strings);
    if (rc == 0 && copy_strings) {
        rc = env_copy_string_params(copy, source);
        if (rc == 0 && source->log_file != nullptr && source->pv.LogFile != nullptr)
            rc = log_file_open(copy, source->pv.LogFile, nullptr, 0);
    }
    if (rc == 0) {
        *out = copy;
        return 0;
    }

    if (copy->log_file != nullptr) std::fclose(copy->log_file);
    env_free_string_params(copy);
    env_free(copy, copy->param_flags);
    if (registered) env_registry_remove(copy);
    ref_lock(master);
    master->ref_count--;
    ref_unlock(master);
    copy->magic = 0;
    env_free(master, copy);
    set_default_error_message(source, rc);
    return rc;
}

void env_release(Env **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    Env *env = *handle;
    *handle = nullptr;
    Env *master = env->master;
    if (master == nullptr) {
        env_destroy(&env);
        return;
    }
    // The Env's tuning children hold references on the master.  Released
    // first, they neither keep a released master alive forever nor destroy
    // the master while this Env is still being torn down.
    env_release_tune_envs(env);
    if (env != master) {
        // The copy is torn down while it still holds its reference: its
        // memory is counted on the master, which another thread's release
        // could otherwise destroy in between.
        env_destroy(&env);
        ref_lock(master);
        const int count = --master->ref_count;
        ref_unlock(master);
        if (count == 0) env_destroy(&master);  // the master's own release was deferred
        return;
    }
    ref_lock(master);
    const int count = --master->ref_count;
    ref_unlock(master);
    if (count == 0) {
        env_destroy(&env);
    } else {
        env_release_deferred(master);
    }
}

void env_destroy(Env **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    Env *env = *handle;
    *handle = nullptr;
    Env *master = env->master;
    // A record whose creation failed before it became a master owns no more
    // than a master does.
    bool is_master = master == env || master == nullptr;

    if (is_master) {
        if (env->remote_connection != nullptr && env->remote_mode >= 0)
            runtime_hooks()->remote.env_close(env);
        if (env->recording_file != nullptr) {
            runtime_hooks()->record.env_free(env);
            runtime_hooks()->record.close(env);
        }
    }
    env_release_list(env, &env->tune_base_envs, &env->num_tune_base_envs);
    env_release_list(env, &env->tune_ignore_envs, &env->num_tune_ignore_envs);
    tune_param_list_free(env);
    if (is_master && master != nullptr) thread_pool_destroy(env);
    env_free_string_params(env);

    callback_context_free(env, &env->callback_context);
    if (master != nullptr) runtime_hooks()->remote.async_state_free(env);
    if (env->async_lock != nullptr) mutex_destroy(&env->async_lock);

    if (is_master) {
        if (env->blas_workaround) {
            dense_algebra_workaround_release();
            env->blas_workaround = 0;
        }
        if (env->param_table != nullptr) param_table_free(env);
        env_free(env, env->error_text);
        env->error_text = nullptr;
        if (env->attr_name_table != nullptr) string_table_free(env, &env->attr_name_table);
        if (env->batch_attr_name_table != nullptr)
            string_table_free(env, &env->batch_attr_name_table);
    }
    env_free(env, env->param_flags);
    env->param_flags = nullptr;
    if (env->mem_count_lock != nullptr) mutex_destroy(&env->mem_count_lock);
    if (env->lock != nullptr) mutex_destroy(&env->lock);

    env_registry_remove(env);
    env->magic = 0;
    if (env->log_file != nullptr) {
        std::fclose(env->log_file);
        env->log_file = nullptr;
    }

    if (!is_master) {
        env_free(master, env);
        return;
    }
    // Through a record that carries only the hooks, so that the dying Env's
    // own accounting is not touched.
    Env carrier;
    std::memset(static_cast<void *>(&carrier), 0, sizeof carrier);
    carrier.hooks = env->hooks;
    env_free(&carrier, env);
}

void api_type_name(int code, char *buffer) {
    if (buffer == nullptr) return;
    static const char *const names[] = {"Python", "C++",        "Java",    ".NET",        "Matlab",
                                        "R",      "kestrum_cl", "ksmtune", "batch worker"};
    const char *name = code >= 0 && code < int(sizeof names / sizeof names[0]) ? names[code] : "";
    std::strcpy(buffer, name);
}

extern "C" KSM_API int KSMemptyenv(KSMenv **envP) {
    return env_create_exported(envP, -1, ENV_API_VERSION, nullptr);
}

extern "C" KSM_API int KSMemptyenvinternal(KSMenv **envP, int major, int minor, int technical) {
    if (envP == nullptr) return ERR_NULL_ARGUMENT;
    *envP = nullptr;
    if (!env_version_ok(major, minor)) return ERR_INVALID_ARGUMENT;
    return env_create_exported(envP, -1, env_pack_version(major, minor, technical), nullptr);
}

extern "C" KSM_API int KSMemptyenvadvinternal(KSMenv **envP, int apitype, int major, int minor,
                                              int technical, KSMmallocfn malloccb,
                                              KSMcallocfn calloccb, KSMreallocfn realloccb,
                                              KSMfreefn freecb, KSMthreadcreatefn threadcreatecb,
                                              KSMthreadjoinfn threadjoincb, void *hookdata) {
    if (envP == nullptr) return ERR_NULL_ARGUMENT;
    *envP = nullptr;
    if (!env_version_ok(major, minor)) return ERR_INVALID_ARGUMENT;
    EnvHooks hooks = {malloccb, calloccb, realloccb, freecb, threadcreatecb, threadjoincb, hookdata};
    return env_create_exported(envP, apitype, env_pack_version(major, minor, technical), &hooks);
}

extern "C" KSM_API int KSMemptyenvadvnocheck(KSMenv **envP, KSMmallocfn malloccb,
                                             KSMcallocfn calloccb, KSMreallocfn realloccb,
                                             KSMfreefn freecb, KSMthreadcreatefn threadcreatecb,
                                             KSMthreadjoinfn threadjoincb, void *hookdata) {
    EnvHooks hooks = {malloccb, calloccb, realloccb, freecb, threadcreatecb, threadjoincb, hookdata};
    return env_create_exported(envP, -1, ENV_API_VERSION_UNKNOWN, &hooks);
}

extern "C" KSM_API void KSMfreeenv(KSMenv *env) {
    // A handle that was already released (or never was an Env) is ignored.
    if (check_env(env) != 0) return;
    // From inside a callback of the Env the run that called it still uses it.
    if (callback_refuse_in_callback(env) != 0) return;
    // The environment of a model (KSMgetenv) goes with the model.
    if (env->owned_by_model) {
        log_printf(env, "Warning: the environment of a model is freed with the model\n");
        return;
    }
    // A master that copies still hold stays live after the host's free: a
    // second free of the host's handle must not take a copy's reference.
    if (env->master == env) {
        ref_lock(env);
        const int released = env->host_released;
        env->host_released = 1;
        ref_unlock(env);
        if (released) return;
    }
    env_release(&env);
}

extern "C" KSM_API KSMenv *KSMgetenv(KSMmodel *model) {
    if (KSMcheckmodel(model) != 0) return nullptr;
    return model->env;
}
