// Error codes, the environment's error message and the object checks that
// every interface entry performs.
#pragma once

#include <cstdarg>
#include <cstdint>

struct Env;

enum {
    ERR_OUT_OF_MEMORY = 10001,
    ERR_NULL_ARGUMENT = 10002,
    ERR_INVALID_ARGUMENT = 10003,
    ERR_UNKNOWN_ATTRIBUTE = 10004,
    ERR_DATA_NOT_AVAILABLE = 10005,
    ERR_INDEX_OUT_OF_RANGE = 10006,
    ERR_UNKNOWN_PARAMETER = 10007,
    ERR_VALUE_OUT_OF_RANGE = 10008,
    ERR_NOT_STARTED = 10009,
    ERR_CALLBACK = 10011,
    ERR_FILE_READ = 10012,
    ERR_FILE_WRITE = 10013,
    ERR_NUMERIC = 10014,
    ERR_NOT_FOR_MIP = 10016,
    ERR_IN_PROGRESS = 10017,
    ERR_DUPLICATES = 10018,
    ERR_NODEFILE = 10019,
    ERR_NETWORK = 10022,
    ERR_NOT_SUPPORTED = 10024,
    ERR_UPDATEMODE_CHANGE = 10027,
    ERR_MODEL_MODIFICATION = 10029,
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
