// Changing parameter values: the three typed set operations that carry every
// rule of a change (flags, ranges and limits, master and copy rules, the
// special parameters, logging, forwarding, recording), the text form used by
// parameter files and KSMsetparam, and the exported setters.
//
// The value of an opaque parameter (passwords, secret keys, access ids) is
// never written to the log or into an error message.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/layer_hooks.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/text.h"

namespace {

constexpr double PARAM_DBL_INFINITY = 1e100;

bool param_is_opaque(const Env *env, const ParamEntry *entry) {
    return (env->param_flags[entry->index] & PARAM_FLAG_OPAQUE) != 0;
}

bool env_is_started(const Env *env) { return env->context.state >= ENV_STATE_STARTED; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The refusal of a value outside [min, max]: 10008 with the setters' message
// (an int value printed as an integer; an opaque value not at all).
int range_error(Env *env, const ParamEntry *entry, double v) {
    const bool below = v < entry->min;
    const char *which = below ? "minimum" : "maximum";
    const double bound = below ? entry->min : entry->max;
    const bool integer = entry->type == PARAM_TYPE_INT;
    if (param_is_opaque(env, entry))
        set_env_error(env, ERR_VALUE_OUT_OF_RANGE, 1,
                      integer ? "Unable to set parameter %s (%s is %.0f)"
                              : "Unable to set parameter %s (%s is %g)",
                      entry->name, which, bound);
    else if (integer)
        set_env_error(env, ERR_VALUE_OUT_OF_RANGE, 1,
                      "Unable to set parameter %s to value %d (%s is %.0f)", entry->name, int(v),
                      which, bound);
    else
        set_env_error(env, ERR_VALUE_OUT_OF_RANGE, 1,
                      "Unable to set parameter %s to value %g (%s is %g)", entry->name, v, which,
                      bound);
    return ERR_VALUE_OUT_OF_RANGE;
}

// Steps common to the three set operations once the value has been stored
// (or deliberately left): the log line, forwarding to a remote server, the
// recording and the flag word.  `text` is the requested value as text.
int param_set_finish(Env *env, const ParamEntry *entry, const char *name, const char *text,
                     int quiet, int user_call, int stored, int may_record) {
    if (!quiet && (user_call || stored)) log_param_change(env, entry);
    // A model's Env is a copy of its session's Env: its changes are the
    // session's on the server as well (the copy's own mode word is clear).
    if (env_remote_mode(env) == 1) {
        KSM_TRY(runtime_hooks()->remote.set_param(env, name, text, quiet, user_call));
    }
    uint32_t *flags = &env->param_flags[entry->index];
    if (quiet) {
        *flags |= PARAM_FLAG_CHANGED | PARAM_FLAG_SET_QUIETLY;
        return 0;
    }
    if (may_record && env->owner.recording) {
        KSM_TRY(runtime_hooks()->record.set_param(env, name, text));
    }
    *flags = (*flags | PARAM_FLAG_CHANGED) & ~uint32_t(PARAM_FLAG_SET_QUIETLY);
    return 0;
}

// The warning of a change refused on an Env that ignores the parameter.
void param_warn_ignored(Env *env, const ParamEntry *entry, const char *current) {
    if (param_is_opaque(env, entry))
        log_printf(env, "Warning: changing parameter %s on this environment is not allowed\n",
                   entry->name);
    else
        log_printf(env,
                   "Warning: changing parameter %s on this environment is not allowed, "
                   "keeping value %s\n",
                   entry->name, current);
}

// The master and copy rules shared by integer and double parameters.
// Returns true when the change must not be stored on this Env.
bool param_master_rules(Env *env, const ParamEntry *entry) {
    uint32_t flags = env->param_flags[entry->index];
    if (env->shared.master != env) {
        if ((flags & PARAM_FLAG_MASTER_ONLY) && env->pv.OutputFlag >= 1) {
            log_printf(env,
                       "Warning: changing parameter %s has only an effect if set in the "
                       "master environment.\n",
                       entry->name);
            return true;
        }
        return false;
    }
    if (env->owner.ref_count >= 2 && !(flags & PARAM_FLAG_MASTER_ONLY) &&
        env->context.api_type != API_TYPE_PYTHON && env->pv.OutputFlag > 0 &&
        !env->context.param_change_warned) {
        log_printf(env,
                   "Warning: parameter changes on this environment will not affect existing "
                   "models.\n");
        env->context.param_change_warned = 1;
    }
    return false;
}

int set_int_param_body(Env *env, const char *name, int value, int quiet, int user_call) {
    ParamEntry *entry = nullptr;
    KSM_TRY(find_param(env, name, PARAM_TYPE_INT, &entry));
    int *slot = static_cast<int *>(param_slot(env, entry));
    if (slot == &env->pv.LogToConsole && value == 0 &&
        (env->context.api_type == API_TYPE_MATLAB || env->context.api_type == API_TYPE_R))
        quiet = 1;

    const bool opaque = param_is_opaque(env, entry);
    const uint32_t flags = env->param_flags[entry->index];
    int stored = 0;
    if (value != *slot) {
        if ((flags & PARAM_FLAG_LOCKED_AFTER_START) && env_is_started(env)) {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                          "Unable to modify parameter %s after environment started",
                          entry->name);
            return ERR_INVALID_ARGUMENT;
        }
        if (flags & PARAM_FLAG_FIXED) {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Unable to modify fixed parameter %s",
                          entry->name);
            return ERR_INVALID_ARGUMENT;
        }
        if (flags & PARAM_FLAG_IGNORED) {
            char current[32];
            std::snprintf(current, sizeof current, "%d", *slot);
            param_warn_ignored(env, entry, current);
            goto finish;
        }
        int v = value < -PARAM_INT_MAX ? -PARAM_INT_MAX
                : value > PARAM_INT_MAX ? PARAM_INT_MAX
                                        : value;
        if (v < entry->min || v > entry->max) return range_error(env, entry, v);
        if (v > entry->limit) {
            if (!quiet) {
                if (opaque)
                    log_printf(env, "Warning: Unable to set parameter %s (limit is %.0f)\n",
                               entry->name, entry->limit);
                else
                    log_printf(env,
                               "Warning: Unable to set parameter %s to value %d (limit is "
                               "%.0f)\n",
                               entry->name, v, entry->limit);
            }
            goto finish;
        }
        if (param_master_rules(env, entry)) goto finish;

        stored = 1;
        if (slot == &env->pv.Record) {
            if (env->shared.master != env || env->owner.ref_count >= 2) {
                log_printf(env,
                           "Warning: recording must be requested immediately after "
                           "environment is created\n");
            } else if (env->owner.remote_mode < 0) {
                log_printf(env, "Warning: recording not supported on Worker\n");
            } else {
                // The start opens the recording; the request cannot be taken back.
                *slot = v;
                if (v != 0) env->param_flags[entry->index] |= PARAM_FLAG_IGNORED;
            }
        } else if (slot == &env->pv.KEST_PAR_DUMP && v != 0 &&
                   env->context.connection_kind == CONNECTION_KIND_COMPUTE_SERVER) {
            log_printf(env, "Error: KEST_PAR_DUMP not supported with Zazariv Erodaz\n");
            return ERR_INVALID_ARGUMENT;
        } else if (slot == &env->pv.KEST_PAR_DUMP && v != 0 &&
                   env->context.connection_kind == CONNECTION_KIND_CLOUD) {
            log_printf(env, "Error: KEST_PAR_DUMP not supported with Kestrum Nimbus Cloud\n");
            return ERR_INVALID_ARGUMENT;
        } else {
            *slot = v;
        }
    }
finish:
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    return param_set_finish(env, entry, name, text, quiet, user_call, stored, 1);
}

int set_dbl_param_locked(Env *env, ParamEntry *entry, const char *name, double value,
                         int quiet, int user_call) {
    double *slot = static_cast<double *>(param_slot(env, entry));
    const bool opaque = param_is_opaque(env, entry);
    const uint32_t flags = env->param_flags[entry->index];
    int stored = 0;
    if (value != *slot) {
        if (flags & PARAM_FLAG_FIXED) {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Unable to modify fixed parameter %s",
                          entry->name);
            return ERR_INVALID_ARGUMENT;
        }
        if (flags & PARAM_FLAG_IGNORED) {
            char current[32];
            std::snprintf(current, sizeof current, "%g", *slot);
            param_warn_ignored(env, entry, current);
            goto finish;
        }
        if ((flags & PARAM_FLAG_LOCKED_AFTER_START) && env_is_started(env)) {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                          "Unable to modify parameter %s after environment started",
                          entry->name);
            return ERR_INVALID_ARGUMENT;
        }
        double v = value < -PARAM_DBL_INFINITY ? -PARAM_DBL_INFINITY
                   : value > PARAM_DBL_INFINITY ? PARAM_DBL_INFINITY
                                                : value;
        if (v < entry->min || v > entry->max) return range_error(env, entry, v);
        if (v > entry->limit) {
            if (!quiet) {
                if (opaque)
                    log_printf(env, "Warning: Unable to set parameter %s (limit is %g)\n",
                               entry->name, entry->limit);
                else
                    log_printf(env,
                               "Warning: Unable to set parameter %s to value %g (limit is %g)\n",
                               entry->name, v, entry->limit);
            }
            goto finish;
        }
        if (param_master_rules(env, entry)) goto finish;
        *slot = v;
        stored = 1;
    }
finish:
    char text[32];
    format_double(text, value);
    return param_set_finish(env, entry, name, text, quiet, user_call, stored, 1);
}

int set_dbl_param_body(Env *env, const char *name, double value, int quiet, int user_call) {
    ParamEntry *entry = nullptr;
    KSM_TRY(find_param(env, name, PARAM_TYPE_DBL, &entry));
    // A NaN has no place in any range and would poison every comparison a
    // solver makes with the value.
    if (std::isnan(value)) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Invalid value NaN for parameter %s",
                      entry->name);
        return ERR_INVALID_ARGUMENT;
    }
    // Messages and the forwarded text print numbers with a decimal point.
    LocaleGuard guard{};
    KSM_TRY(push_c_locale(env, &guard));
    int rc = set_dbl_param_locked(env, entry, name, value, quiet, user_call);
    pop_c_locale(&guard);
    return rc;
}

// Replaces an Env-owned text by a copy of `text` (none for the empty text);
// on failure the old text stays.
int param_store_text(Env *env, char **slot, const char *text) {
    char *copy = nullptr;
    if (text[0] != '\0') {
        size_t length = std::strlen(text);
        copy = static_cast<char *>(env_malloc(env, length + 1));
        if (copy == nullptr) return ERR_OUT_OF_MEMORY;
        std::memcpy(copy, text, length + 1);
    }
    env_free(env, *slot);
    *slot = copy;
    return 0;
}

// `Dummy` carries "name number": sets that integer or double parameter.
int param_set_dummy(Env *env, const char *text, int quiet, int user_call) {
    const ParamTable *table = env->shared.param_table;
    size_t longest = 0;
    for (int i = 0; i < table->count; i++) {
        size_t length = std::strlen(table->entries[i].name);
        if (length > longest) longest = length;
    }

    const char *p = text;
    while (is_blank(*p)) p++;
    const char *start = p;
    while (*p != '\0' && !is_blank(*p)) p++;
    size_t name_length = static_cast<size_t>(p - start);
    if (name_length == 0 || name_length > longest) return ERR_UNKNOWN_PARAMETER;
    char name[NAME_BUFFER];
    std::memcpy(name, start, name_length);
    name[name_length] = '\0';

    LocaleGuard guard{};
    KSM_TRY(push_c_locale(env, &guard));
    char *end = nullptr;
    double number = std::strtod(p, &end);
    const bool parsed = end != p;
    pop_c_locale(&guard);
    if (!parsed) return ERR_UNKNOWN_PARAMETER;
    while (is_blank(*end)) end++;
    if (*end != '\0') return ERR_UNKNOWN_PARAMETER;

    ParamEntry *target = nullptr;
    KSM_TRY(find_param(env, name, -1, &target));
    if (target->type == PARAM_TYPE_DBL) return set_dbl_param(env, name, number, quiet, user_call);
    if (target->type != PARAM_TYPE_INT) return ERR_UNKNOWN_PARAMETER;
    if (std::isnan(number)) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Invalid value NaN for parameter %s",
                      target->name);
        return ERR_INVALID_ARGUMENT;
    }
    // Clamp before the conversion: a double outside the int range has no
    // defined conversion.
    if (number > PARAM_INT_MAX) number = PARAM_INT_MAX;
    if (number < -PARAM_INT_MAX) number = -PARAM_INT_MAX;
    return set_int_param(env, name, static_cast<int>(std::trunc(number)), quiet, user_call);
}

int set_str_param_body(Env *env, const char *name, const char *text, int quiet, int user_call) {
    ParamEntry *entry = nullptr;
    KSM_TRY(find_param(env, name, PARAM_TYPE_STR, &entry));
    char **slot = static_cast<char **>(param_slot(env, entry));
    const char *value = text != nullptr ? text : "";
    const uint32_t flags = env->param_flags[entry->index];
    const uint32_t kind = flags & PARAM_CONNECTION_KIND_MASK;
    const int kind_before = env->context.connection_kind;
    int stored = 0;
    if (std::strcmp(value, *slot != nullptr ? *slot : "") != 0) {
        if (flags & PARAM_FLAG_FIXED) {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Unable to modify fixed parameter %s",
                          entry->name);
            return ERR_INVALID_ARGUMENT;
        }
        if (flags & PARAM_FLAG_IGNORED) {
            param_warn_ignored(env, entry, *slot != nullptr ? *slot : "(null)");
            goto finish;
        }
        if ((flags & PARAM_FLAG_LOCKED_AFTER_START) && env_is_started(env)) {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                          "Unable to modify parameter %s after environment started",
                          entry->name);
            return ERR_INVALID_ARGUMENT;
        }
        if (slot == &env->pv.LogFile) {
            char label[64];
            api_type_name(env->context.api_type, label);
            KSM_TRY(log_file_open(env, value, label[0] != '\0' ? label : nullptr, 1));
            if (std::strcmp(value, *slot != nullptr ? *slot : "") != 0) {
                KSM_TRY(param_store_text(env, slot, value));
            }
            stored = 1;
        } else if (slot == &env->pv.Dummy) {
            KSM_TRY(param_set_dummy(env, value, quiet, user_call));
        } else {
            KSM_TRY(param_store_text(env, slot, value));
            stored = 1;
        }
        if (stored && kind != 0 && kind_before < 10)
            env->context.connection_kind = value[0] != '\0' ? static_cast<int32_t>(kind) : 0;
    }
finish:
    // Connection parameters are never written to a recording.
    return param_set_finish(env, entry, name, value, quiet, user_call, stored, kind == 0);
}

// Parses a parameter value text as a number; 0 or 10008.
int param_parse_number(Env *env, const char *text, double *number) {
    if (std::strncmp(text, "inf", 3) == 0 || std::strncmp(text, "1.#INF", 6) == 0) {
        *number = PARAM_DBL_INFINITY;
        return 0;
    }
    if (std::strncmp(text, "-inf", 4) == 0 || std::strncmp(text, "-1.#INF", 7) == 0) {
        *number = -PARAM_DBL_INFINITY;
        return 0;
    }
    LocaleGuard guard{};
    KSM_TRY(push_c_locale(env, &guard));
    int n = std::sscanf(text, "%le", number);
    pop_c_locale(&guard);
    return n == 1 ? 0 : ERR_VALUE_OUT_OF_RANGE;
}

int param_invalid_text(Env *env, const ParamEntry *entry, const char *text, const char *name) {
    if (param_is_opaque(env, entry))
        set_env_error(env, ERR_VALUE_OUT_OF_RANGE, 1, "Invalid value for parameter '%s'", name);
    else
        set_env_error(env, ERR_VALUE_OUT_OF_RANGE, 1, "Invalid value '%s' for parameter '%s'",
                      text, name);
    return ERR_VALUE_OUT_OF_RANGE;
}

}  // namespace

int param_check_value(Env *env, const ParamEntry *entry, double value) {
    if (entry->type != PARAM_TYPE_INT && entry->type != PARAM_TYPE_DBL) return 0;
    const bool integer = entry->type == PARAM_TYPE_INT;
    if (std::isnan(value)) {
        if (integer) return 0;
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Invalid value NaN for parameter %s",
                      entry->name);
        return ERR_INVALID_ARGUMENT;
    }
    const void *slot = param_slot(env, entry);
    const double current =
        integer ? double(*static_cast<const int *>(slot)) : *static_cast<const double *>(slot);
    if (value == current) return 0;
    const uint32_t flags = env->param_flags[entry->index];
    // In the order of the setters: the int setter refuses a locked
    // parameter before it looks at the other flags, the double setter after.
    const bool locked = (flags & PARAM_FLAG_LOCKED_AFTER_START) && env_is_started(env);
    if (locked && (integer || !(flags & (PARAM_FLAG_FIXED | PARAM_FLAG_IGNORED)))) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                      "Unable to modify parameter %s after environment started", entry->name);
        return ERR_INVALID_ARGUMENT;
    }
    if (flags & PARAM_FLAG_FIXED) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Unable to modify fixed parameter %s",
                      entry->name);
        return ERR_INVALID_ARGUMENT;
    }
    if (flags & PARAM_FLAG_IGNORED) return 0;
    const double limit = integer ? double(PARAM_INT_MAX) : PARAM_DBL_INFINITY;
    const double v = value < -limit ? -limit : value > limit ? limit : value;
    if (v < entry->min || v > entry->max) return range_error(env, entry, v);
    return 0;
}

void log_param_change(Env *env, const ParamEntry *entry) {
    const uint32_t flags = env->param_flags[entry->index];
    if (flags & PARAM_FLAG_NOT_LOGGED) return;
    if (flags & PARAM_FLAG_OPAQUE) {
        log_printf(env, "Set parameter %s\n", entry->name);
        return;
    }
    void *slot = param_slot(env, entry);
    switch (entry->type) {
    case PARAM_TYPE_INT:
        log_printf(env, "Set parameter %s to value %d\n", entry->name, *static_cast<int *>(slot));
        break;
    case PARAM_TYPE_DBL: {
        char text[32];
        format_double(text, *static_cast<double *>(slot));
        log_printf(env, "Set parameter %s to value %s\n", entry->name, text);
        break;
    }
    case PARAM_TYPE_STR: {
        const char *value = *static_cast<char **>(slot);
        log_printf(env, "Set parameter %s to value \"%s\"\n", entry->name,
                   value != nullptr ? value : "");
        break;
    }
    default:
        break;
    }
}

int set_int_param(Env *env, const char *name, int value, int quiet, int user_call) {
    KSM_TRY(check_env(env));
    int rc = set_int_param_body(env, name, value, quiet, user_call);
    set_default_error_message(env, rc);
    return rc;
}

int set_dbl_param(Env *env, const char *name, double value, int quiet, int user_call) {
    KSM_TRY(check_env(env));
    int rc = set_dbl_param_body(env, name, value, quiet, user_call);
    set_default_error_message(env, rc);
    return rc;
}

int set_str_param(Env *env, const char *name, const char *text, int quiet, int user_call) {
    KSM_TRY(check_env(env));
    int rc = set_str_param_body(env, name, text, quiet, user_call);
    set_default_error_message(env, rc);
    return rc;
}

int set_param_from_text(Env *env, const char *name, const char *text, int quiet,
                        int user_call) {
    KSM_TRY(check_env(env));
    ParamEntry *entry = nullptr;
    int rc = find_param(env, name, -1, &entry);
    if (rc != 0 || entry->type == -1) {
        set_env_error(env, ERR_UNKNOWN_PARAMETER, 1, "Unknown parameter: '%s'",
                      name != nullptr ? name : "(null)");
        return ERR_UNKNOWN_PARAMETER;
    }
    if (text == nullptr) return ERR_NULL_ARGUMENT;
    if (entry->type == PARAM_TYPE_STR) return set_str_param(env, name, text, quiet, user_call);

    double number = 0.0;
    rc = param_parse_number(env, text, &number);
    if (rc == ERR_VALUE_OUT_OF_RANGE) return param_invalid_text(env, entry, text, name);
    if (rc != 0) return rc;
    if (entry->type == PARAM_TYPE_DBL) return set_dbl_param(env, name, number, quiet, user_call);

    int value = 0;
    if (std::isnan(number)) return param_invalid_text(env, entry, text, name);
    if (number >= PARAM_DBL_INFINITY) {
        value = PARAM_INT_MAX;
    } else if (number <= -PARAM_DBL_INFINITY) {
        value = -PARAM_INT_MAX;
    } else {
        double whole = std::trunc(number);
        if (std::fabs(number) > 2e9 || std::fabs(number - whole) > 1e-10)
            return param_invalid_text(env, entry, text, name);
        value = static_cast<int>(whole);
    }
    return set_int_param(env, name, value, quiet, user_call);
}

// Exported setters: the Env check, the callback rule, then the set as a
// user call that is logged.
namespace {

int param_callback_guard(Env *env) {
    if (!runtime_hooks()->callbacks.is_set(env)) return 0;
    set_env_error(env, ERR_CALLBACK, 1, "Method cannot be called within a callback");
    return ERR_CALLBACK;
}

}  // namespace

namespace {

// The code of a user's parameter change, its default text recorded in the
// Env.
int param_call_result(Env *env, int rc) {
    set_default_error_message(env, rc);
    return rc;
}

}  // namespace

extern "C" {

KSM_API int KSMsetintparam(KSMenv *env, const char *paramname, int value) {
    KSM_TRY(begin_env_call(env));
    const int rc = param_callback_guard(env);
    if (rc != 0) return param_call_result(env, rc);
    return param_call_result(env, set_int_param(env, paramname, value, 0, 1));
}

KSM_API int KSMsetdblparam(KSMenv *env, const char *paramname, double value) {
    KSM_TRY(begin_env_call(env));
    const int rc = param_callback_guard(env);
    if (rc != 0) return param_call_result(env, rc);
    return param_call_result(env, set_dbl_param(env, paramname, value, 0, 1));
}

KSM_API int KSMsetstrparam(KSMenv *env, const char *paramname, const char *value) {
    KSM_TRY(begin_env_call(env));
    const int rc = param_callback_guard(env);
    if (rc != 0) return param_call_result(env, rc);
    return param_call_result(env, set_str_param(env, paramname, value, 0, 1));
}

KSM_API int KSMsetparam(KSMenv *env, const char *paramname, const char *value) {
    KSM_TRY(begin_env_call(env));
    const int rc = param_callback_guard(env);
    if (rc != 0) return param_call_result(env, rc);
    return param_call_result(env, set_param_from_text(env, paramname, value, 0, 1));
}

}  // extern "C"
