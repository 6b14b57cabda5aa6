// Starting an environment: the start sequence and the exported entries that
// create and start an Env in one call.
//
// A start either completes or leaves the Env exactly as it was: it works on
// the live record and keeps a full image of it taken at the beginning.  The
// image holds the old parameter table, flag words and string values until
// the start has succeeded (then they are freed) or failed (then the image is
// copied back over the record).
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/batch_attrs.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/interrupt.h"
#include "runtime/layer_hooks.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/sysinfo.h"
#include "runtime/threads.h"

// Offsets of the string parameter slots inside ParamValues.
static const size_t STRING_SLOT_OFFSETS[] = {
#define KSM_PARAM_INT(name, flags, mn, mx, def, doc)
#define KSM_PARAM_DBL(name, flags, mn, mx, def, doc)
#define KSM_PARAM_STR(name, flags, def, doc) offsetof(ParamValues, name),
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
};
constexpr int NUM_STRING_SLOTS = int(sizeof STRING_SLOT_OFFSETS / sizeof STRING_SLOT_OFFSETS[0]);

static char **env_start_string_slot(Env *env, int k) {
    return reinterpret_cast<char **>(reinterpret_cast<char *>(&env->pv) + STRING_SLOT_OFFSETS[k]);
}

static void env_start_set_abort(Env *env, int value) {
    std::atomic_ref<int32_t>(const_cast<int32_t &>(env->stop.abort_start)).store(value);
}

// Reads a whole number from an environment variable (blanks around it
// allowed).  1 and the number when the variable holds one, else 0.
static int env_start_int_variable(const char *variable, int *out) {
    const char *text = std::getenv(variable);
    if (text == nullptr) return 0;
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < -PARAM_INT_MAX || value > PARAM_INT_MAX) return 0;
    while (*end == ' ' || *end == '\t') end++;
    if (*end != '\0') return 0;
    *out = int(value);
    return 1;
}

// The same for a number with a fraction or an exponent.
static int env_start_dbl_variable(const char *variable, double *out) {
    const char *text = std::getenv(variable);
    if (text == nullptr) return 0;
    char *end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text) return 0;
    while (*end == ' ' || *end == '\t') end++;
    if (*end != '\0') return 0;
    *out = value;
    return 1;
}

// Turns output off on the Env where the host had turned it off in the image,
// so that neither the parameter file nor the re-applied settings print what
// the host asked to keep quiet.
static int env_start_output_off(Env *env, const Env *image) {
    if (image->pv.OutputFlag == 0) KSM_TRY(set_int_param(env, "OutputFlag", 0, 1, 0));
    if (image->pv.LogToConsole == 0) KSM_TRY(set_int_param(env, "LogToConsole", 0, 1, 0));
    return 0;
}

// With local disk use switched off, every parameter that names a place on
// the local disk goes back to its default and is ignored from then on.
static int env_start_no_local_disk(Env *env, const Env *image) {
    int index = param_index(env, "KEST_PAR_NOLOCALDISK");
    if (index < 0) return 0;
    if (image->pv.KEST_PAR_NOLOCALDISK == 0 && env->pv.KEST_PAR_NOLOCALDISK == 0) return 0;
    int quiet = image->param_flags != nullptr && (image->param_flags[index] & PARAM_FLAG_SET_QUIETLY);
    KSM_TRY(set_int_param(env, "KEST_PAR_NOLOCALDISK", 1, quiet, 0));
    for (int i = 0; i < env->shared.param_table->count; i++) {
        const ParamEntry *entry = &env->shared.param_table->entries[i];
        if (entry->type > 0 && (PARAM_DEFS[i].flags & PARAM_FLAG_LOCAL_DISK))
            KSM_TRY(param_reset_and_ignore(env, entry->name));
    }
    return 0;
}

// Re-applies, in table order, every parameter the host changed before the
// start, with the value the image holds, on top of the defaults and the
// parameter file.
static int env_start_reapply(Env *env, const Env *image) {
    if (image->shared.param_table == nullptr || image->param_flags == nullptr) return 0;
    const ParamTable *table = env->shared.param_table;
    int count = table->count < image->shared.param_table->count ? table->count
                                                                : image->shared.param_table->count;
    for (int i = 0; i < count; i++) {
        uint32_t old_flags = image->param_flags[i];
        const ParamEntry *entry = &table->entries[i];
        if (!(old_flags & PARAM_FLAG_CHANGED) || entry->type <= 0 || entry->value_offset == 0)
            continue;
        int quiet = (old_flags & PARAM_FLAG_SET_QUIETLY) != 0;
        // The slot lies at the same place in the image as in the live record.
        ptrdiff_t at = static_cast<char *>(param_slot(env, entry)) - reinterpret_cast<char *>(env);
        const char *saved = reinterpret_cast<const char *>(image) + at;
        int rc = 0;
        if (entry->type == PARAM_TYPE_INT) {
            rc = set_int_param(env, entry->name, *reinterpret_cast<const int *>(saved), quiet, 0);
        } else if (entry->type == PARAM_TYPE_DBL) {
            rc = set_dbl_param(env, entry->name, *reinterpret_cast<const double *>(saved), quiet, 0);
        } else {
            const char *text = *reinterpret_cast<char *const *>(saved);
            if (std::strcmp(entry->name, "LogFile") == 0) {
                // Opened by the start already; only the change is logged.
                if (!quiet && text != nullptr && text[0] != '\0')
                    log_printf(env, "Set parameter %s to value \"%s\"\n", entry->name, text);
            } else {
                rc = set_str_param(env, entry->name, text != nullptr ? text : "", quiet, 0);
            }
        }
        if (rc != 0) return rc;
        env->param_flags[i] |= old_flags;
    }
    return 0;
}

static int env_start_connect(Env *env, Env *parent, int worker) {
    switch (env->context.connection_kind) {
    case CONNECTION_KIND_COMPUTE_SERVER:
    case CONNECTION_KIND_WORKER_JOB:
        return runtime_hooks()->remote.start_compute_server(env, parent, worker);
    case CONNECTION_KIND_CLOUD:
        return runtime_hooks()->remote.start_cloud(env);
    case CONNECTION_KIND_MANAGER:
        return runtime_hooks()->remote.start_manager(env);
    default:
        return 0;
    }
}

static void env_start_version_warning(Env *env) {
    if (env->context.api_version == ENV_API_VERSION) return;
    char name[32];
    api_type_name(env->context.api_type, name);
    if (name[0] == '\0') return;
    int v = env->context.api_version;
    log_printf(env,
               "Warning: Kestrum version mismatch between %s %d.%d.%d and C library %d.%d.%d\n",
               name, v / 1024 % 32, v / 32 % 32, v % 32, KSM_VERSION_MAJOR, KSM_VERSION_MINOR,
               KSM_VERSION_TECHNICAL);
}

static int env_start_recording(Env *env) {
    if (!env->pv.Record) return 0;
    if (env->pv.CSBatchMode) {
        log_printf(env, "Warning: Recording currently not supported with Batch Optimization, "
                        "disabling recording\n");
        env->pv.Record = 0;
        return 0;
    }
    KSM_TRY(runtime_hooks()->record.open(env));
    if (env->owner.recording_file != nullptr) KSM_TRY(runtime_hooks()->record.env_create(env));
    return 0;
}

// Memory limits given in KSM_MEMLIMIT: a value from 0 lowers MemLimit, a
// negative one lowers SoftMemLimit to its magnitude.  A text that is not a
// number is ignored (read as 0 it would forbid every allocation).
static int env_start_memory_limit(Env *env) {
    double v = 0.0;
    if (!env_start_dbl_variable("KSM_MEMLIMIT", &v)) return 0;
    if (v >= 0.0 && v < 1e100) {
        if (v < env->pv.MemLimit) return set_dbl_param(env, "MemLimit", v, 1, 0);
    } else if (v > -1e100 && v < 0.0) {
        if (-v < env->pv.SoftMemLimit) return set_dbl_param(env, "SoftMemLimit", -v, 1, 0);
    }
    return 0;
}

void env_start_cleanup(Env *env, int tables, int log_file_name, int all_strings) {
    if (env == nullptr) return;
    if (all_strings) {
        for (int k = 0; k < NUM_STRING_SLOTS; k++) {
            char **slot = env_start_string_slot(env, k);
            env_free(env, *slot);
            *slot = nullptr;
        }
    } else if (log_file_name) {
        env_free(env, env->pv.LogFile);
        env->pv.LogFile = nullptr;
    }
    if (tables) {
        param_table_free(env);
        env_free(env, env->param_flags);
        env->param_flags = nullptr;
    }
}

int env_start(Env *env, Env *parent, int read_env_file, int worker) {
    int rc = 0;
    KSM_TRY(check_env(env));
    if (env->context.state != ENV_STATE_NEW) {
        std::printf("ERROR: Environment already started\n");
        std::fflush(stdout);
        return ERR_INVALID_ARGUMENT;
    }
    // A copy shares its master's parameter table; rebuilding it here would
    // free the table under the master.  Copies take their state from the
    // master instead of being started.
    if (env->shared.master != env) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "A copy of an environment cannot be started");
        return ERR_INVALID_ARGUMENT;
    }

    // The image keeps the old table, flag words and texts; the live record
    // gets new ones.
    Env image;
    std::memcpy(static_cast<void *>(&image), env, sizeof image);
    int tables_built = 0;  // the table step ran: the live record owns a table and texts
    int logical = 1;
    int physical = 1;
    int cores = 0;
    env->shared.param_table = nullptr;
    env->param_flags = nullptr;
    env->context.state = ENV_STATE_STARTING;
    env->pv.LogFile = nullptr;

    if (image.pv.LogFile != nullptr && image.pv.LogFile[0] != '\0') {
        char label[32];
        api_type_name(env->context.api_type, label);
        rc = log_file_open(env, image.pv.LogFile, label[0] != '\0' ? label : nullptr, 1);
        if (rc == ERR_OUT_OF_MEMORY) goto cleanup;
        // A log file that cannot be opened has been warned about; the start
        // goes on without it.
        if (rc != 0) clear_error(env);
    }

    KSM_TRY_GOTO(mutex_create(&env->owner.async_lock));

    // Always true on x86-64; kept so that the start refuses a processor the
    // solvers cannot run on.
    if (!sse2_present()) {
        rc = ERR_NOT_STARTED;
        set_env_error(env, rc, 1, "Processor does not support SSE2 instructions");
        goto cleanup;
    }

    env->owner.blas_workaround = dense_algebra_workaround_acquire();

    processor_counts(&logical, &physical, nullptr);
    env->machine.logical_cores = logical;
    env->machine.physical_cores = physical;
    for (int i = 0; i < logical && i < ENV_MAX_CORE_SLOTS; i++) env->machine.core_slots[i] = -1;
    if (env_start_int_variable("KSM_CORES", &cores) && cores > 0)
        env->machine.logical_cores = cores;
    if (env_start_int_variable("KSM_PHYSICALCORES", &cores) && cores > 0)
        env->machine.physical_cores = cores;

    // The image owns the texts; LogFile was opened above and stays.
    for (int k = 0; k < NUM_STRING_SLOTS; k++) {
        char **slot = env_start_string_slot(env, k);
        if (slot != &env->pv.LogFile) *slot = nullptr;
    }

    tables_built = 1;
    KSM_TRY_GOTO(param_table_create(env, image.shared.param_table));
    KSM_TRY_GOTO(param_table_bind(env));

    if (std::getenv("KSM_MAXCORES") != nullptr) {
        cores = 0;
        env_start_int_variable("KSM_MAXCORES", &cores);
        KSM_TRY_GOTO(cap_threads_by_cores(env, cores, 0));
    }

    KSM_TRY_GOTO(runtime_hooks()->attrs.name_table_build(env));
    KSM_TRY_GOTO(batch_attr_table_build(env));

    KSM_TRY_GOTO(env_start_output_off(env, &image));
    KSM_TRY_GOTO(env_start_no_local_disk(env, &image));

    if (read_env_file) {
        env->context.env_file_used = 1;
        rc = KSMreadparams(env, "kestrum.env");
        if (rc == ERR_INVALID_ARGUMENT) {
            // No file to read: not an error.
            env->context.env_file_used = 0;
            clear_error(env);
            rc = 0;
        }
        if (rc != 0) goto cleanup;
    }

    KSM_TRY_GOTO(env_start_output_off(env, &image));
    KSM_TRY_GOTO(env_start_reapply(env, &image));
    if (env->pv.ThreadLimit > 0)
        KSM_TRY_GOTO(limit_int_param(env, "Threads", env->pv.ThreadLimit, 0));

    if ((env->context.api_type == API_TYPE_CL || env->context.api_type == API_TYPE_TUNE) &&
        env->context.env_file_used)
        log_printf(env, "Using kestrum.env file\n");

    KSM_TRY_GOTO(env_start_connect(env, parent, worker));

    if (env->pv.CSBatchMode && env->context.connection_kind != CONNECTION_KIND_MANAGER) {
        rc = ERR_INVALID_ARGUMENT;
        set_env_error(env, rc, 1, "CSBatchMode only supported for MANAGER license type");
        goto cleanup;
    }

    env_start_version_warning(env);

    KSM_TRY_GOTO(env_start_recording(env));
    KSM_TRY_GOTO(env_start_memory_limit(env));
    if (!env->pv.KEST_PAR_NOMEMCOUNT) KSM_TRY_GOTO(mutex_create(&env->owner.mem_count_lock));

    env->context.state = ENV_STATE_STARTED;
    env_start_set_abort(env, 0);
    clear_error(env);
    env_start_cleanup(&image, 1, 1, 1);
    return 0;

cleanup:
    env_start_set_abort(env, 0);
    set_default_error_message(env, rc);
    mutex_destroy(&env->owner.async_lock);
    string_table_free(env, &env->shared.attr_name_table);
    string_table_free(env, &env->shared.batch_attr_name_table);
    if (env->owner.recording_file != nullptr &&
        env->owner.recording_file != image.owner.recording_file)
        runtime_hooks()->record.close(env);
    if (env->owner.mem_count_lock != image.owner.mem_count_lock)
        mutex_destroy(&env->owner.mem_count_lock);
    if (env->owner.blas_workaround && !image.owner.blas_workaround)
        dense_algebra_workaround_release();
    if (env->log.log_file != nullptr && env->log.log_file != image.log.log_file)
        std::fclose(env->log.log_file);
    env->log.log_file = nullptr;
    env_start_cleanup(env, tables_built, 1, tables_built);
    {
        // The shared message buffer already explains the failure; keep the
        // code that goes with it.
        int error_code = env->context.error_code;
        std::memcpy(static_cast<void *>(env), &image, sizeof image);
        env->context.error_code = error_code;
    }
    env->context.state = ENV_STATE_NEW;
    env_start_set_abort(env, 0);
    return rc;
}

extern "C" KSM_API int KSMabortstartenv(KSMenv *env) {
    int rc = check_env(env);
    if (rc == 0) env_start_set_abort(env, 1);
    return rc;
}

extern "C" KSM_API int KSMstartenv(KSMenv *env) {
    int rc = 0;
    KSM_TRY(begin_env_call(env));
    // Called again from a callback while this Env starts: refused, and the
    // running start keeps its interrupt handler.
    if (env->context.state == ENV_STATE_STARTING) return env_start(env, nullptr, 1, 0);
    if (env->context.state != ENV_STATE_STARTED) {
        if (env->context.api_type == API_TYPE_PYTHON || env->context.api_type == API_TYPE_CL ||
            env->context.api_type == API_TYPE_TUNE)
            start_handler_install(env);
        rc = env_start(env, nullptr, 1, 0);
    }
    start_handler_restore(env);
    return rc;
}

// Records the log file name on an unstarted Env and starts it; the result's
// default text is stored in the Env.
static int env_open_log_and_start(Env *env, const char *log_file_name) {
    KSM_TRY(log_file_open(env, log_file_name, nullptr, 0));
    return env_start(env, nullptr, 1, 0);
}

static int env_load_start(Env *env, const char *log_file_name) {
    const int rc = env_open_log_and_start(env, log_file_name);
    set_default_error_message(env, rc);
    return rc;
}

extern "C" KSM_API int KSMloadenv(KSMenv **envP, const char *logfilename) {
    if (envP == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = nullptr;
    const int rc = KSMemptyenv(&env);
    *envP = env;
    if (rc != 0) return rc;
    return env_load_start(env, logfilename);
}

extern "C" KSM_API int KSMloadenvinternal(KSMenv **envP, const char *logfilename, int major,
                                          int minor, int technical) {
    if (envP == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = nullptr;
    const int rc = KSMemptyenvinternal(&env, major, minor, technical);
    *envP = env;
    if (rc != 0) return rc;
    return env_load_start(env, logfilename);
}

// The settings of KSMloadenvadv, each made as an ordinary logged change and
// only when given.
static int env_load_remote_settings(Env *env, const char *server, const char *router,
                                    const char *password, const char *group, int priority,
                                    int idletimeout, const char *accessid,
                                    const char *secretkey, const char *pool) {
    if (server != nullptr) KSM_TRY(set_str_param(env, "ComputeServer", server, 0, 1));
    if (router != nullptr) KSM_TRY(set_str_param(env, "CSRouter", router, 0, 1));
    if (password != nullptr) KSM_TRY(set_str_param(env, "ServerPassword", password, 0, 1));
    if (group != nullptr) KSM_TRY(set_str_param(env, "CSGroup", group, 0, 1));
    if (priority >= -100 && priority <= 100 && priority != 0)
        KSM_TRY(set_int_param(env, "CSPriority", priority, 0, 1));
    if (idletimeout != -1) KSM_TRY(set_int_param(env, "CSIdleTimeout", idletimeout, 0, 1));
    if (accessid != nullptr) KSM_TRY(set_str_param(env, "CloudAccessID", accessid, 0, 1));
    if (secretkey != nullptr) KSM_TRY(set_str_param(env, "CloudSecretKey", secretkey, 0, 1));
    if (pool != nullptr) KSM_TRY(set_str_param(env, "CloudPool", pool, 0, 1));
    return 0;
}

extern "C" KSM_API int KSMloadenvadv(KSMenv **envP, const char *logfilename, int apitype,
                                     int major, int minor, int technical, const char *server,
                                     const char *router, const char *password, const char *group,
                                     int priority, int idletimeout, const char *accessid,
                                     const char *secretkey, const char *pool, void *cb,
                                     void *usrdata, void *logcb, void *logdata) {
    if (envP == nullptr) return ERR_NULL_ARGUMENT;
    *envP = nullptr;
    if ((major != -1 && major != KSM_VERSION_MAJOR) ||
        (minor != -1 && minor != KSM_VERSION_MINOR)) {
        std::fprintf(stderr,
                     "Invalid Kestrum major or minor version (incompatible Kestrum header vs "
                     "library)\n");
        return ERR_INVALID_ARGUMENT;
    }
    Env *env = nullptr;
    int rc = env_create(&env, apitype, major * 1024 + minor * 32 + technical, nullptr, nullptr);
    if (env == nullptr) return rc;
    set_default_error_message(env, rc);

    // The host hands the callbacks over as untyped pointers.
    env->callbacks.log_callback = reinterpret_cast<LogCallbackFn>(logcb);
    env->callbacks.log_callback_data = logdata;
    KSM_TRY_GOTO(runtime_hooks()->callbacks.install(
        env, nullptr, reinterpret_cast<UserCallbackFn>(cb), nullptr, usrdata, 0, 4095));
    KSM_TRY_GOTO(log_file_open(env, logfilename, nullptr, 0));
    KSM_TRY_GOTO(env_load_remote_settings(env, server, router, password, group, priority,
                                          idletimeout, accessid, secretkey, pool));
    KSM_TRY_GOTO(env_start(env, nullptr, 1, 0));

cleanup:
    // The user callback is in force only while the Env starts.
    runtime_hooks()->callbacks.install(env, nullptr, nullptr, nullptr, nullptr, 0, 0);
    set_default_error_message(env, rc);
    *envP = env;
    return rc;
}

// The environment of one distributed worker of parent: the parent's output
// settings, its worker pool (else its compute server) and password (else KSM_LOCAL_SERVER and
// KSM_CLUSTER_PASSWORD), the job's priority (without one the worker does not
// wait in the queue), sub-group and worker build, started as a worker of
// the parent.  *slot holds the environment even when a step fails.
int env_create_worker(Env *parent, Env **slot, int priority_flag, int priority,
                      const char *subgroup, const char *build, int start) {
    *slot = nullptr;
    Env *env = nullptr;
    int rc = env_create(&env, parent->context.api_type, parent->context.api_version, nullptr,
                        nullptr);
    *slot = env;
    if (env == nullptr) return rc;
    set_default_error_message(env, rc);
    // The parent's worker pool serves its distributed workers; without one
    // they come from its compute server.
    const char *server = parent->pv.WorkerPool;
    if (server == nullptr || server[0] == '\0') server = parent->pv.ComputeServer;
    if (server == nullptr || server[0] == '\0') server = std::getenv("KSM_LOCAL_SERVER");
    const char *password = parent->pv.ServerPassword;
    if (password == nullptr || password[0] == '\0') password = std::getenv("KSM_CLUSTER_PASSWORD");
    KSM_TRY_GOTO(rc);
    KSM_TRY_GOTO(set_int_param(env, "OutputFlag", parent->pv.OutputFlag, 1, 0));
    KSM_TRY_GOTO(set_int_param(env, "LogToConsole", parent->pv.LogToConsole, 1, 0));
    if (priority_flag == 1)
        KSM_TRY_GOTO(set_int_param(env, "CSPriority", priority, 1, 0));
    else
        KSM_TRY_GOTO(set_dbl_param(env, "CSQueueTimeout", 0.0, 1, 0));
    if (subgroup != nullptr && subgroup[0] != '\0')
        KSM_TRY_GOTO(set_str_param(env, "KEST_PAR_CSSUBGROUP", subgroup, 1, 0));
    if (build != nullptr && build[0] != '\0')
        KSM_TRY_GOTO(set_str_param(env, "KEST_PAR_CSWORKERBUILD", build, 1, 0));
    if (server != nullptr) KSM_TRY_GOTO(set_str_param(env, "ComputeServer", server, 1, 0));
    if (password != nullptr) KSM_TRY_GOTO(set_str_param(env, "ServerPassword", password, 1, 0));
    if (start) KSM_TRY_GOTO(env_start(env, parent, 1, 0));
cleanup:
    set_default_error_message(env, rc);
    return rc;
}
