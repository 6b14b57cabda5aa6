// Error codes, the environment's error message and the object checks that
// every interface entry performs.
#pragma once

#include <cstdarg>

struct Env;
struct Model;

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
};

void set_env_error(Env *env, int code, int force, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void set_env_error_v(Env *env, int code, int force, const char *format, va_list args);
void set_model_error(Model *model, int code, int force, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void set_default_error_message(Env *env, int code);
void set_model_default_error_message(Model *model, int code);
int freeze_error_message(Model *model);
int unfreeze_error_message(Model *model);
void clear_error(Env *env);
int check_env(Env *env);
int check_model(Model *model, int need_started);
