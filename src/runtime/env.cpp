// The environment record: creation of a master, copies that share the
// master's parameter table, accounting and error buffer, reference counting
// and destruction, and the exported creators.
#include "runtime/env.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sched.h>

#include "kestrum_c.h"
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
    if (master->owner.lock != nullptr) mutex_lock(master->owner.lock);
}

void ref_unlock(Env *master) {
    if (master->owner.lock != nullptr) mutex_unlock(master->owner.lock);
}

// Frees every string parameter value the Env owns and clears the slots.
void env_free_string_params(Env *env) {
#define KSM_PARAM_INT(name, flags, mn, mx, def, doc)
#define KSM_PARAM_DBL(name, flags, mn, mx, def, doc)
#define KSM_PARAM_STR(name, flags, def, doc) \
    env_free(env, env->pv.name);        \
    env->pv.name = nullptr;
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
#define KSM_PARAM_INT(name, flags, mn, mx, def, doc)
#define KSM_PARAM_DBL(name, flags, mn, mx, def, doc)
#define KSM_PARAM_STR(name, flags, def, doc) \
    KSM_TRY(env_copy_one_string(copy, &copy->pv.name, source->pv.name));
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
    return 0;
}

// A double parameter slot of the source as the copy takes it: the work
// limit, which a finishing concurrent worker lowers from its own thread,
// through its atomic view; every other slot as it is.
double env_copy_dbl_slot(Env *source, const double *slot) {
    return slot == &source->pv.KEST_PAR_VTIMELIMIT ? env_vtime_limit(source) : *slot;
}

// The copy's parameter values: every number as the source has it, no text
// (env_copy_string_params gives the copy texts of its own), and the
// settings that belong to the source's own runs at their defaults.
void env_copy_param_values(Env *copy, Env *source) {
#define KSM_PARAM_INT(name, flags, mn, mx, def, doc) copy->pv.name = source->pv.name;
#define KSM_PARAM_DBL(name, flags, mn, mx, def, doc) \
    copy->pv.name = env_copy_dbl_slot(source, &source->pv.name);
#define KSM_PARAM_STR(name, flags, def, doc) copy->pv.name = nullptr;
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
    copy->param_base = source->param_base;
    copy->pv.Record = 0;
    copy->pv.KEST_PAR_NOMEMCOUNT = 0;
    copy->pv.KEST_PAR_TIMESOFTLIMIT = 1e100;
    copy->pv.KEST_PAR_VTIMESOFTLIMIT = 1e100;
    copy->pv.KEST_PAR_SOFTLIMITMINITER = -1;
    copy->pv.KEST_PAR_BUFFERRPC = -1;
}

// The copy's termination state: its requests go where the source's go and
// it watches the source's extra flags; its own flags start as the source's
// are now (read through their atomic views, since any thread may raise
// them).  No work deadline, no marks of a finished run.
void env_copy_stop(Env *copy, Env *source) {
    EnvStop *to = &copy->stop;
    const EnvStop *from = &source->stop;
    to->global_stop = terminate_flag_read(&from->global_stop);
    to->global_stop_ptr = from->global_stop_ptr;
    to->terminate_flag = terminate_flag_read(&from->terminate_flag);
    to->terminate_ptr = std::atomic_ref<volatile int32_t *>(source->stop.terminate_ptr)
                            .load(std::memory_order_acquire);
    to->extra_terminate_flags = from->extra_terminate_flags;
    to->soft_mem_hit = terminate_flag_read(&from->soft_mem_hit);
    to->soft_mem_hit_ptr = from->soft_mem_hit_ptr;
    to->abort_start = terminate_flag_read(&from->abort_start);
    to->work_deadline = NO_DEADLINE;
}

// Builds the copy group by group (see the groups of env.h): the shared
// session objects are taken by env_copy under the master's lock; the
// parameter values, the machine and the context by value; the other groups
// start fresh, with the few fields named here that a copy starts with its
// source's value.  The copy's flag words, texts and log file are made by
// env_copy afterwards.
void env_copy_build(Env *copy, Env *source) {
    new (copy) Env{};
    copy->magic = ENV_MAGIC;
    env_copy_param_values(copy, source);
    copy->machine = source->machine;
    env_context_read(source, &copy->context);
    env_copy_stop(copy, source);
    // A parent's callback that the source keeps polling in a sub-solve.
    copy->callbacks.captured_model = source->callbacks.captured_model;
    copy->callbacks.captured_callback_data = source->callbacks.captured_callback_data;
    // The log line the source is assembling and its routes.
    copy->log.log_busy = source->log.log_busy;
    std::memcpy(copy->log.pending_line, source->log.pending_line, sizeof copy->log.pending_line);
    copy->log.pending_routes = source->log.pending_routes;
}

int env_param_count(const Env *env) {
    const Env *master = env->shared.master != nullptr ? env->shared.master : env;
    return master->shared.param_table != nullptr ? master->shared.param_table->count : 0;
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

// The master's release while copies still hold it: a job that a remote
// service runs for it is stopped, since the host gave up its handle.
void env_release_deferred(Env *master) {
    if (master->owner.remote_mode <= 0) return;
    log_printf(master, "Warning: environment still referenced so free is deferred\n");
    // The host gave up the environment: a run of its session is terminated
    // and waited for, so that nothing of the session goes on unseen.
    if (runtime_hooks()->remote.busy(master)) runtime_hooks()->remote.run_stop(master);
    RemoteConnection *conn = master->owner.remote_connection;
    const char *job = conn ? runtime_hooks()->remote.connection_job_id(conn) : nullptr;
    const char *server = conn ? runtime_hooks()->remote.connection_server(conn) : nullptr;
    if (job == nullptr || server == nullptr) return;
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
    if (hooks != nullptr) carrier.shared.hooks = *hooks;
    Env *env = static_cast<Env *>(env_calloc(&carrier, 1, sizeof(Env)));
    if (env == nullptr) return ERR_OUT_OF_MEMORY;

    if (hooks != nullptr) env->shared.hooks = *hooks;
    env->magic = ENV_MAGIC;
    env->stop.global_stop_ptr = &env->stop.global_stop;
    env_set_terminate_target(env, &env->stop.terminate_flag);
    env->stop.soft_mem_hit_ptr = &env->stop.soft_mem_hit;
    env->stop.work_deadline = NO_DEADLINE;
    env->context.xbasis_output_flag = -1;
    env->context.api_type = api_type;
    env->context.api_version = api_version;

    int rc = 0;
    KSM_TRY_GOTO(env_registry_add(env));
    mem_enable_low_fragmentation_heap();
    KSM_TRY_GOTO(mutex_create(&env->owner.lock));
    env->shared.master = env;
    env->owner.ref_count = 1;
    env->owner.main_worker.master = env;

    env->shared.error_text = static_cast<char *>(env_calloc(env, 1, ENV_ERROR_BUFFER));
    if (env->shared.error_text == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSMgetcpu(env->machine.cpu_name);
    cpu_feature_text(env->machine.cpu_features);
    KSMgetdistro(env->machine.os_text);
    module_path(env->machine.library_path);
    KSM_TRY_GOTO(param_table_create(env, source));
    KSM_TRY_GOTO(param_table_bind(env));
    KSM_TRY_GOTO(thread_pool_init(env));
    runtime_hooks()->device.gpu_env_info_clear(env);
    *out = env;
    return 0;

cleanup:
    // Until its lock exists the record is not yet a master and is destroyed
    // at once; a master is released.
    if (env->shared.master == env)
        env_release(&env);
    else
        env_destroy(&env);
    return rc;
}

namespace {

// The copy of env_copy; silent: the copy gets no message buffer, no log
// file and no output, and nothing is written to the source's session.
int env_copy_with(Env *source, Env **out, int copy_strings, bool silent) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (source == nullptr || source->shared.master == nullptr) return ERR_NULL_ARGUMENT;
    Env *master = source->shared.master;

    Env *copy = static_cast<Env *>(env_malloc(source, sizeof(Env)));
    if (copy == nullptr) {
        if (!silent) set_default_error_message(source, ERR_OUT_OF_MEMORY);
        return ERR_OUT_OF_MEMORY;
    }
    env_copy_build(copy, source);
    // The shared objects and the reference under the reference lock:
    // another thread's copy or release of the same master changes its
    // reference count meanwhile.
    ref_lock(master);
    copy->shared = source->shared;
    master->owner.ref_count++;
    ref_unlock(master);
    if (silent) {
        copy->shared.error_text = nullptr;
        copy->pv.OutputFlag = -1;
    }

    int rc = 0;
    bool registered = false;
    KSM_TRY_GOTO(env_registry_add(copy));
    registered = true;
    KSM_TRY_GOTO(env_copy_flags(copy, source, copy_strings));
    if (copy_strings) {
        KSM_TRY_GOTO(env_copy_string_params(copy, source));
        if (!silent && source->log.log_file != nullptr && source->pv.LogFile != nullptr)
            KSM_TRY_GOTO(log_file_open(copy, source->pv.LogFile, nullptr, 0));
    }
    *out = copy;
    return 0;

cleanup:
    if (copy->log.log_file != nullptr) std::fclose(copy->log.log_file);
    env_free_string_params(copy);
    env_free(copy, copy->param_flags);
    if (registered) env_registry_remove(copy);
    ref_lock(master);
    master->owner.ref_count--;
    ref_unlock(master);
    copy->magic = 0;
    env_free(master, copy);
    if (!silent) set_default_error_message(source, rc);
    return rc;
}

}  // namespace

int env_copy(Env *source, Env **out, int copy_strings) {
    return env_copy_with(source, out, copy_strings, false);
}

int env_copy_silent(Env *source, Env **out) { return env_copy_with(source, out, 1, true); }

void env_release(Env **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    Env *env = *handle;
    *handle = nullptr;
    Env *master = env->shared.master;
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
        const int count = --master->owner.ref_count;
        ref_unlock(master);
        if (count == 0) env_destroy(&master);  // the master's own release was deferred
        return;
    }
    ref_lock(master);
    const int count = --master->owner.ref_count;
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
    Env *master = env->shared.master;
    // A record whose creation failed before it became a master owns no more
    // than a master does.
    bool is_master = master == env || master == nullptr;

    if (is_master) {
        if (env->owner.remote_connection != nullptr && env->owner.remote_mode >= 0)
            runtime_hooks()->remote.env_close(env);
        if (env->owner.recording_file != nullptr) {
            runtime_hooks()->record.env_free(env);
            runtime_hooks()->record.close(env);
        }
    }
    env_release_list(env, &env->tuning.tune_base_envs, &env->tuning.num_tune_base_envs);
    env_release_list(env, &env->tuning.tune_ignore_envs, &env->tuning.num_tune_ignore_envs);
    tune_param_list_free(env);
    if (is_master && master != nullptr) thread_pool_destroy(env);
    env_free_string_params(env);

    runtime_hooks()->callbacks.context_free(env, &env->callbacks.callback_context);
    if (master != nullptr) runtime_hooks()->remote.async_state_free(env);
    if (env->owner.async_lock != nullptr) mutex_destroy(&env->owner.async_lock);

    if (is_master) {
        if (env->owner.blas_workaround) {
            dense_algebra_workaround_release();
            env->owner.blas_workaround = 0;
        }
        if (env->shared.param_table != nullptr) param_table_free(env);
        env_free(env, env->shared.error_text);
        env->shared.error_text = nullptr;
        if (env->shared.attr_name_table != nullptr)
            string_table_free(env, &env->shared.attr_name_table);
        if (env->shared.batch_attr_name_table != nullptr)
            string_table_free(env, &env->shared.batch_attr_name_table);
    }
    env_free(env, env->param_flags);
    env->param_flags = nullptr;
    if (env->owner.mem_count_lock != nullptr) mutex_destroy(&env->owner.mem_count_lock);
    if (env->owner.lock != nullptr) mutex_destroy(&env->owner.lock);

    env_registry_remove(env);
    env->magic = 0;
    if (env->log.log_file != nullptr) {
        std::fclose(env->log.log_file);
        env->log.log_file = nullptr;
    }

    if (!is_master) {
        env_free(master, env);
        return;
    }
    // Through a record that carries only the hooks, so that the dying Env's
    // own accounting is not touched.
    Env carrier;
    std::memset(static_cast<void *>(&carrier), 0, sizeof carrier);
    carrier.shared.hooks = env->shared.hooks;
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
    if (runtime_hooks()->callbacks.refuse_in_callback(env) != 0) return;
    // The environment of a model (KSMgetenv) goes with the model.
    if (env->run.owned_by_model) {
        log_printf(env, "Warning: the environment of a model is freed with the model\n");
        return;
    }
    // A master that copies still hold stays live after the host's free: a
    // second free of the host's handle must not take a copy's reference.
    if (env->shared.master == env) {
        ref_lock(env);
        const int released = env->owner.host_released;
        env->owner.host_released = 1;
        ref_unlock(env);
        if (released) return;
    }
    env_release(&env);
}

