// Error codes, the environment's error message and the object checks that
// every interface entry performs.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "kestrum_c.h"

struct Env;
struct EnvContext;

// The error codes: one internal name for every public code of
// include/kestrum_c.h, whose values they take, and the codes that never
// leave the library.
enum {
    ERR_OUT_OF_MEMORY = KSM_ERROR_OUT_OF_MEMORY,
    ERR_NULL_ARGUMENT = KSM_ERROR_NULL_ARGUMENT,
    ERR_INVALID_ARGUMENT = KSM_ERROR_INVALID_ARGUMENT,
    ERR_UNKNOWN_ATTRIBUTE = KSM_ERROR_UNKNOWN_ATTRIBUTE,
    ERR_DATA_NOT_AVAILABLE = KSM_ERROR_DATA_NOT_AVAILABLE,
    ERR_INDEX_OUT_OF_RANGE = KSM_ERROR_INDEX_OUT_OF_RANGE,
    ERR_UNKNOWN_PARAMETER = KSM_ERROR_UNKNOWN_PARAMETER,
    ERR_VALUE_OUT_OF_RANGE = KSM_ERROR_VALUE_OUT_OF_RANGE,
    ERR_NOT_STARTED = KSM_ERROR_NO_LICENSE,  // the environment was not started
    ERR_SIZE_LIMIT_EXCEEDED = KSM_ERROR_SIZE_LIMIT_EXCEEDED,
    ERR_CALLBACK = KSM_ERROR_CALLBACK,
    ERR_FILE_READ = KSM_ERROR_FILE_READ,
    ERR_FILE_WRITE = KSM_ERROR_FILE_WRITE,
    ERR_NUMERIC = KSM_ERROR_NUMERIC,
    ERR_IIS_NOT_INFEASIBLE = KSM_ERROR_IIS_NOT_INFEASIBLE,
    ERR_NOT_FOR_MIP = KSM_ERROR_NOT_FOR_MIP,
    ERR_IN_PROGRESS = KSM_ERROR_OPTIMIZATION_IN_PROGRESS,
    ERR_DUPLICATES = KSM_ERROR_DUPLICATES,
    ERR_NODEFILE = KSM_ERROR_NODEFILE,
    ERR_Q_NOT_PSD = KSM_ERROR_Q_NOT_PSD,
    ERR_QCP_EQUALITY_CONSTRAINT = KSM_ERROR_QCP_EQUALITY_CONSTRAINT,
    ERR_NETWORK = KSM_ERROR_NETWORK,
    ERR_JOB_REJECTED = KSM_ERROR_JOB_REJECTED,
    ERR_NOT_SUPPORTED = KSM_ERROR_NOT_SUPPORTED,
    // A count, a length or an index space past what its type holds (more
    // than two billion nonzeros, entries or points, say).
    ERR_EXCEED_2B_NONZEROS = KSM_ERROR_EXCEED_2B_NONZEROS,
    ERR_INVALID_PIECEWISE_OBJ = KSM_ERROR_INVALID_PIECEWISE_OBJ,
    ERR_UPDATEMODE_CHANGE = KSM_ERROR_UPDATEMODE_CHANGE,
    ERR_CLOUD = KSM_ERROR_CLOUD,
    ERR_MODEL_MODIFICATION = KSM_ERROR_MODEL_MODIFICATION,
    ERR_CSWORKER = KSM_ERROR_CSWORKER,
    ERR_TUNE_MODEL_TYPES = KSM_ERROR_TUNE_MODEL_TYPES,
    ERR_SECURITY = KSM_ERROR_SECURITY,  // a service refused the credentials
    ERR_DEVICE_UNAVAILABLE = 10033,  // a device is required but not available
};

// Passing an error up.  Every routine that can fail returns 0 or a code of
// 10001 and up, and its callers pass a nonzero code up unchanged with one of
// these two forms:
//
// - KSM_TRY(call): a nonzero code returns from the enclosing routine at
//   once.  This is all a routine needs when what it allocates is held by
//   owners (EnvArray<T>, or records that the caller releases with their own
//   free routine).
// - KSM_TRY_GOTO(call): for a routine that must release something by hand.
//   The code is stored in the routine's `int rc` and control jumps to its
//   single clean-up label `cleanup`, which releases what the routine holds
//   and returns rc.  A jump may not cross an initialised declaration: declare
//   rc and what the clean-up reads before the first KSM_TRY_GOTO (or hold the
//   resource in an owner so that KSM_TRY suffices).
//
// A routine that keeps going after a failed step (clean-up that must run, a
// code it deliberately swallows or replaces) writes its test out and says why
// in a comment.
// The code of a step that runs whatever the steps before it returned (a
// release, a restore): the first error stays.
inline int first_error(int rc, int next) { return rc != 0 ? rc : next; }

#define KSM_TRY(...)                              \
    do {                                          \
        const int ksm_try_rc_ = (__VA_ARGS__);    \
        if (ksm_try_rc_ != 0) return ksm_try_rc_; \
    } while (0)

#define KSM_TRY_GOTO(...)          \
    do {                           \
        rc = (__VA_ARGS__);        \
        if (rc != 0) goto cleanup; \
    } while (0)

void set_env_error(Env *env, int code, int force, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void set_env_error_v(Env *env, int code, int force, const char *format, va_list args);
// The message a failing call records for code when it has none of its own
// (KSMgeterrormsg), or null for a code without one.
const char *error_default_text(int code);
void set_default_error_message(Env *env, int code);
// The default text of code as the message of the failing call, replacing an
// earlier one (a frozen message stays).
void force_default_error_message(Env *env, int code);
void clear_error(Env *env);
// Copies env's context record into *out under the lock that guards its
// error code, so that a thread copying an environment another thread is
// clearing or setting errors on reads a whole value.
void env_context_read(const Env *env, EnvContext *out);
// The session's message buffer read and written under the lock that
// guards every change of it, for callers that keep a message across a call
// while other threads of the session may set or clear theirs: the copy
// takes at most size - 1 characters and returns 0 for an empty buffer (or
// none); the restore writes at most size - 1 characters.
int error_text_save(Env *env, char *out, size_t size);
void error_text_restore(Env *env, const char *text, size_t size);
int check_env(Env *env);
// check_env of an environment that must be started: 10009 before its start.
int check_started_env(Env *env);

// The start of an interface call: the object check, and on success the
// previous call's error is cleared, so that a failure of this call reports a
// message of its own (begin_model_call of model/model_checks.h for a model).
int begin_env_call(Env *env);

// The refusal of a negative count or length argument of an interface call:
// 10003 with the forced message "Invalid argument: <name> is negative
// (<value>)"; 0 for a value of 0 or more.  The 64-bit counts of the X
// variants arrive as size_t and are read as signed, so that a negative
// value passed by a careless caller is refused as well.
int check_count(Env *env, const char *name, int64_t value);
