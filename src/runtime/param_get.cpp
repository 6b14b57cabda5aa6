// Reading parameters: values, ranges, defaults, types and flag words.
#include <cstring>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/params.h"

namespace {

constexpr int PARAM_TEXT_BUFFER = 512;

// Copies at most length - 1 characters and a terminating zero.
void param_copy_text(char *buffer, int length, const char *text) {
    if (buffer == nullptr || length < 1) return;
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(length - 1)) n = static_cast<size_t>(length - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

int param_get_long_text(Env *env, const char *name, char *buffer, int length,
                        int *full_length) {
    *full_length = 0;
    ParamEntry *entry = nullptr;
    KSM_TRY(find_param(env, name, PARAM_TYPE_STR, &entry));
    const char *text = *static_cast<char **>(param_slot(env, entry));
    if (text == nullptr) text = "";
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(PARAM_INT_MAX)) return ERR_VALUE_OUT_OF_RANGE;
    *full_length = static_cast<int>(n);
    param_copy_text(buffer, length, text);
    return 0;
}

int param_get_finish(Env *env, int rc) {
    set_default_error_message(env, rc);
    return rc;
}

}  // namespace

extern "C" {

KSM_API int KSMgetintparam(KSMenv *env, const char *paramname, int *valueP) {
    KSM_TRY(begin_env_call(env));
    ParamEntry *entry = nullptr;
    int rc = find_param(env, paramname, PARAM_TYPE_INT, &entry);
    if (rc == 0 && valueP == nullptr) rc = ERR_NULL_ARGUMENT;
    if (rc == 0) *valueP = *static_cast<int *>(param_slot(env, entry));
    return param_get_finish(env, rc);
}

KSM_API int KSMgetdblparam(KSMenv *env, const char *paramname, double *valueP) {
    KSM_TRY(begin_env_call(env));
    ParamEntry *entry = nullptr;
    int rc = find_param(env, paramname, PARAM_TYPE_DBL, &entry);
    if (rc == 0 && valueP == nullptr) rc = ERR_NULL_ARGUMENT;
    if (rc == 0) *valueP = *static_cast<double *>(param_slot(env, entry));
    return param_get_finish(env, rc);
}

KSM_API int KSMgetlongstrparam(KSMenv *env, const char *paramname, char *buffer, int length,
                               int *fulllengthP) {
    int rc = 0;
    KSM_TRY(begin_env_call(env));
    if (fulllengthP == nullptr) {
        rc = ERR_NULL_ARGUMENT;
    } else if ((rc = check_count(env, "length", length)) == 0) {
        rc = param_get_long_text(env, paramname, buffer, length, fulllengthP);
    }
    return param_get_finish(env, rc);
}

KSM_API int KSMgetstrparam(KSMenv *env, const char *paramname, char *valueP) {
    KSM_TRY(begin_env_call(env));
    if (valueP == nullptr) return param_get_finish(env, ERR_NULL_ARGUMENT);
    int full_length = 0;
    return KSMgetlongstrparam(env, paramname, valueP, PARAM_TEXT_BUFFER, &full_length);
}

KSM_API int KSMgetparamtype(KSMenv *env, const char *paramname) {
    ParamEntry *entry = nullptr;
    if (find_param(env, paramname, -1, &entry) != 0) return -1;
    return entry->type;
}

KSM_API int KSMgetparamflags(KSMenv *env, const char *paramname, int *flagsP) {
    int rc = begin_env_call(env);
    if (flagsP == nullptr) {
        if (rc == 0) set_default_error_message(env, ERR_INVALID_ARGUMENT);
        return ERR_INVALID_ARGUMENT;
    }
    *flagsP = 0;
    if (rc != 0) return rc;
    ParamEntry *entry = nullptr;
    rc = find_param(env, paramname, -1, &entry);
    if (rc == 0) *flagsP = static_cast<int>(env->param_flags[entry->index]);
    return param_get_finish(env, rc);
}

KSM_API int KSMgetintparaminfo(KSMenv *env, const char *paramname, int *valueP, int *minP,
                               int *maxP, int *defP) {
    KSM_TRY(begin_env_call(env));
    ParamEntry *entry = nullptr;
    int rc = find_param(env, paramname, PARAM_TYPE_INT, &entry);
    if (rc == 0) {
        if (valueP != nullptr) *valueP = *static_cast<int *>(param_slot(env, entry));
        if (minP != nullptr) *minP = static_cast<int>(entry->min);
        if (maxP != nullptr) *maxP = static_cast<int>(entry->max);
        if (defP != nullptr) *defP = static_cast<int>(entry->default_value);
    }
    return param_get_finish(env, rc);
}

KSM_API int KSMgetdblparaminfo(KSMenv *env, const char *paramname, double *valueP,
                               double *minP, double *maxP, double *defP) {
    KSM_TRY(begin_env_call(env));
    ParamEntry *entry = nullptr;
    int rc = find_param(env, paramname, PARAM_TYPE_DBL, &entry);
    if (rc == 0) {
        if (valueP != nullptr) *valueP = *static_cast<double *>(param_slot(env, entry));
        if (minP != nullptr) *minP = entry->min;
        if (maxP != nullptr) *maxP = entry->max;
        if (defP != nullptr) *defP = entry->default_value;
    }
    return param_get_finish(env, rc);
}

KSM_API int KSMgetstrparaminfo(KSMenv *env, const char *paramname, char *valueP, char *defP) {
    KSM_TRY(begin_env_call(env));
    ParamEntry *entry = nullptr;
    int rc = find_param(env, paramname, PARAM_TYPE_STR, &entry);
    if (rc == 0) {
        const char *text = *static_cast<char **>(param_slot(env, entry));
        param_copy_text(valueP, PARAM_TEXT_BUFFER, text != nullptr ? text : "");
        param_copy_text(defP, PARAM_TEXT_BUFFER, entry->default_text);
    }
    return param_get_finish(env, rc);
}

}  // extern "C"
