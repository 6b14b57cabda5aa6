// The environment's error message and the object checks that every
// interface entry performs.
//
// The message buffer is shared by a master Env and all its copies, and copies
// run on worker threads; one process-wide lock keeps two writers from
// interleaving inside it.  Errors are rare, so the lock is never contended in
// practice.  Readers (KSMgeterrormsg) take no lock: the buffer always holds a
// terminated text of at most 512 bytes.
#include "runtime/errors.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/handle_registry.h"

namespace {

// The lock is not recursive, so a routine must release it before calling another one here that
// takes it. force_default_error_message, for instance, reaches it only through set_env_error.
pthread_mutex_t error_buffer_lock = PTHREAD_MUTEX_INITIALIZER;

// At most 511 characters and the terminator are formatted into the buffer.
constexpr size_t ERROR_TEXT_LIMIT = 512;

// Static storage lets KSMgeterrormsg return this text even when there is no usable Env to borrow a
// buffer from.
const char EMPTY_TEXT[] = "";

}  // namespace

// The results are string literals, so callers neither free nor change them. Codes without a case,
// such as ERR_SECURITY or ERR_DEVICE_UNAVAILABLE, give null, and the callers here then write
// "Error number 10033" or the like.
const char *error_default_text(int code) {
    switch (code) {
    case ERR_OUT_OF_MEMORY: return "Out of memory";
    case ERR_NULL_ARGUMENT: return "NULL argument for required parameter";
    case ERR_INVALID_ARGUMENT: return "Invalid argument value for required parameter";
    case ERR_UNKNOWN_ATTRIBUTE: return "Unknown attribute";
    case ERR_DATA_NOT_AVAILABLE: return "Requested data not available";
    case ERR_INDEX_OUT_OF_RANGE: return "Index is out of range";
    case ERR_UNKNOWN_PARAMETER: return "Unknown parameter requested";
    case ERR_VALUE_OUT_OF_RANGE: return "Tried to set parameter to value outside its valid range";
    case ERR_NOT_STARTED: return "Environment not started";
    case ERR_CALLBACK: return "Problem with callback";
    case ERR_FILE_READ: return "Unable to read file";
    case ERR_FILE_WRITE: return "Unable to write file";
    case ERR_NUMERIC: return "Numerical error encountered";
    case ERR_NOT_FOR_MIP: return "Not available for MIP models";
    case ERR_IN_PROGRESS: return "Attempted to access a model while optimization is in progress";
    case ERR_DUPLICATES: return "Duplicates present and not allowed";
    case ERR_NODEFILE: return "Trouble reading or writing a MIP node file";
    case ERR_Q_NOT_PSD:
        return "Q matrix is not positive semi-definite (PSD). Set NonConvex parameter to -1 or 2 "
               "to solve model.";
    case ERR_QCP_EQUALITY_CONSTRAINT:
        return "Quadratic equality constraints are non-convex. Set NonConvex parameter to -1 or 2 "
               "to solve model.";
    case ERR_NETWORK: return "Network error";
    case ERR_JOB_REJECTED: return "Job rejected by compute server";
    case ERR_NOT_SUPPORTED: return "Unsupported operation";
    case ERR_EXCEED_2B_NONZEROS:
        return "Coefficient or LU matrix has more than two billion nonzeros";
    case ERR_INVALID_PIECEWISE_OBJ: return "Invalid piecewise-linear objective";
    case ERR_UPDATEMODE_CHANGE: return "Invalid change to UpdateMode parameter";
    case ERR_CLOUD: return "Cloud error";
    case ERR_MODEL_MODIFICATION: return "Model modification error";
    case ERR_CSWORKER: return "Client-server application error";
    case ERR_TUNE_MODEL_TYPES: return "Unable to tune models of different type";
    default: return nullptr;
    }
}

namespace {

// The check of an Env whose own record is known to be live: the master must
// be live too.
int error_check_master(Env *env) {
    Env *master = env->shared.master;
    // The order matters: the registry lookup comes before the read of magic, so a master that was
    // already released is rejected without touching its memory.
    if (master != nullptr && env_is_live(master) && master->magic == ENV_MAGIC) return 0;
    // The flag is read from env, which the caller has found live, because the master may be gone.
    if (env->pv.OutputFlag > 0) {
        std::printf("Warning: invalid Kestrum environment. Was it freed too early?\n");
        std::fflush(stdout);
    }
    return ERR_INVALID_ARGUMENT;
}

}  // namespace

// Records code in env and offers a text for the shared buffer. Code 0 is ignored, so resetting is
// left to clear_error. A null format gives an empty text, which under force empties an unfrozen
// buffer.
void set_env_error_v(Env *env, int code, int force, const char *format, va_list args) {
    if (env == nullptr || code == 0) return;
    // Formatted apart from the buffer, so that an argument may be the
    // buffer's own text.
    char text[ERROR_TEXT_LIMIT];
    text[0] = '\0';
    if (format != nullptr) KSMvsnprintf(text, sizeof text, format, args);
    pthread_mutex_lock(&error_buffer_lock);
    // The code is replaced even when the text below is kept. After two unforced errors, 10003 with
    // "A" and then 10009 with "B", error_code is 10009 and the buffer still reads "A".
    env->context.error_code = code;
    char *buffer = env->shared.error_text;
    // Without force the first message wins. A frozen message resists force too, but an empty
    // buffer is filled in either case.
    if (buffer != nullptr && ((force && !env->context.error_frozen) || buffer[0] == '\0'))
        std::memcpy(buffer, text, std::strlen(text) + 1);
    pthread_mutex_unlock(&error_buffer_lock);
}

void set_env_error(Env *env, int code, int force, const char *format, ...) {
    va_list args;
    va_start(args, format);
    set_env_error_v(env, code, force, format, args);
    va_end(args);
}

// Changes only the text, not error_code, and does not consult error_frozen. Out of memory
// overrides any message, 0 empties the buffer, and any other code fills it only when empty, so a
// more specific message survives.
void set_default_error_message(Env *env, int code) {
    if (env == nullptr || env->shared.error_text == nullptr) return;
    pthread_mutex_lock(&error_buffer_lock);
    char *buffer = env->shared.error_text;
    if (code == ERR_OUT_OF_MEMORY) {
        std::strcpy(buffer, "Out of memory");
    } else if (code == 0) {
        buffer[0] = '\0';
    } else if (buffer[0] == '\0') {
        const char *text = error_default_text(code);
        if (text != nullptr)
            KSMsnprintf(buffer, ERROR_TEXT_LIMIT, "%s", text);
        else
            KSMsnprintf(buffer, ERROR_TEXT_LIMIT, "Error number %d", code);
    }
    pthread_mutex_unlock(&error_buffer_lock);
}

// Unlike set_default_error_message, this goes through set_env_error and so records the code as
// well as the text.
void force_default_error_message(Env *env, int code) {
    const char *text = error_default_text(code);
    if (text != nullptr)
        set_env_error(env, code, 1, "%s", text);
    else
        set_env_error(env, code, 1, "Error number %d", code);
}

// While the error is frozen, both code and text stay as they are.
void clear_error(Env *env) {
    if (env == nullptr || env->context.error_frozen) return;
    pthread_mutex_lock(&error_buffer_lock);
    env->context.error_code = 0;
    if (env->shared.error_text != nullptr) env->shared.error_text[0] = '\0';
    pthread_mutex_unlock(&error_buffer_lock);
}

// env must not be null; unlike its neighbours, this routine does not test for it.
void env_context_read(const Env *env, EnvContext *out) {
    pthread_mutex_lock(&error_buffer_lock);
    *out = env->context;
    pthread_mutex_unlock(&error_buffer_lock);
}

int error_text_save(Env *env, char *out, size_t size) {
    // A size of 0 must leave here, since size - 1 would wrap round to a huge unsigned value.
    if (env == nullptr || size == 0) return 0;
    pthread_mutex_lock(&error_buffer_lock);
    const char *text = env->shared.error_text;
    const int kept = text != nullptr && text[0] != '\0' ? 1 : 0;
    // When 0 is returned, out is left untouched, so callers must test the result before using it.
    // With size 6, "Out of memory" is kept as "Out o".
    if (kept) std::snprintf(out, size, "%.*s", int(size - 1), text);
    pthread_mutex_unlock(&error_buffer_lock);
    return kept;
}

void error_text_restore(Env *env, const char *text, size_t size) {
    if (env == nullptr || size == 0) return;
    pthread_mutex_lock(&error_buffer_lock);
    if (env->shared.error_text != nullptr) {
        // Copies size - 1 bytes without looking for a terminator, so text must have that many
        // readable bytes and size must not exceed the 512 of the buffer. error_code is not
        // restored.
        std::memcpy(env->shared.error_text, text, size - 1);
        env->shared.error_text[size - 1] = '\0';
    }
    pthread_mutex_unlock(&error_buffer_lock);
}

// A released Env is recognised through the registry of live Envs, so its
// memory is never read.
int check_env(Env *env) {
    if (env == nullptr) return ERR_NULL_ARGUMENT;
    if (!env_is_live(env) || env->magic != ENV_MAGIC) return ERR_INVALID_ARGUMENT;
    return error_check_master(env);
}

int check_started_env(Env *env) {
    if (env == nullptr) return ERR_NULL_ARGUMENT;
    if (!env_is_live(env) || env->magic != ENV_MAGIC) return ERR_INVALID_ARGUMENT;
    // Tested before the master, so an environment that was not started gets ERR_NOT_STARTED
    // without the warning about its master.
    if (env->context.state < ENV_STATE_STARTED) return ERR_NOT_STARTED;
    return error_check_master(env);
}

int begin_env_call(Env *env) {
    int rc = check_env(env);
    // Clearing writes into env, so it has to wait until the check has passed. A call refused by
    // the check reports through its return code alone.
    if (rc == 0) clear_error(env);
    return rc;
}

int check_count(Env *env, const char *name, int64_t value) {
    if (value >= 0) return 0;
    // The cast matches %lld on platforms where int64_t is long. A size_t argument of all one bits
    // arrives as -1 and is reported that way.
    set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Invalid argument: %s is negative (%lld)", name,
                  static_cast<long long>(value));
    return ERR_INVALID_ARGUMENT;
}

// Returns the shared buffer itself, not a copy, so later calls on the master or its copies can
// change the text under the caller. The result is never null, and reading it does not clear the
// error.
extern "C" KSM_API const char *KSMgeterrormsg(KSMenv *env) {
    if (check_env(env) != 0 || env->shared.error_text == nullptr) return EMPTY_TEXT;
    return env->shared.error_text;
}

