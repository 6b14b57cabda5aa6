// Parameter files (.prm): one "name  value" line per non-default parameter.
// Settings files: several parameter sets, each introduced by a PARAMETERSET
// line, read into new child Envs.  Tuning parameter files: a JSON object
// that gives, per parameter, the values and weights tuning is to try.
#include "runtime/layer_hooks.h"
#include "runtime/param_files.h"

#include <cstdio>
#include <cstring>

#include <strings.h>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/json_reader.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/text.h"
#include "runtime/tune_params.h"

namespace {

// A line is read with this buffer; longer lines arrive in pieces.
constexpr int PARAM_LINE_BUFFER = 10240;
// A line longer than this is no setting, and ends the read: an endless
// line (a device that never ends a line) must not be read for ever.
constexpr int64_t PARAM_MAX_LINE = int64_t(1) << 20;

// Parameters never written to a parameter file: secrets and the ones that may
// not come from files.
constexpr uint32_t PARAM_FILE_SKIP_FLAGS =
    PARAM_FLAG_NOT_LOGGED | PARAM_FLAG_OPAQUE | PARAM_FLAG_NO_FILE;

constexpr int TUNE_NAME_BUFFER = 512;
constexpr int TUNE_INITIAL_VALUES = 10;

const char *const SETTINGS_WORDS[] = {"concurrent", "multi-objective", "tune base", "tune ignore"};

int params_to_int(double value) {
    if (!(value == value)) return PARAM_INT_MAX;
    if (value >= PARAM_INT_MAX) return PARAM_INT_MAX;
    if (value <= -PARAM_INT_MAX) return -PARAM_INT_MAX;
    return static_cast<int>(value);
}

int params_is_blank(char c) { return c == ' ' || c == '\t'; }

// Reads the next piece of a line into `line` (PARAM_LINE_BUFFER bytes), as
// fgets does: up to and including a line end, at most PARAM_LINE_BUFFER - 1
// bytes.  Returns the number of bytes read, zero bytes included (they end
// the piece's text), so that the length of a line is known whatever it
// holds; 0 at the end of the file.
int params_read_piece(FILE *file, char *line) {
    int n = 0;
    while (n < PARAM_LINE_BUFFER - 1) {
        int c = getc(file);
        if (c == EOF) break;
        line[n++] = char(c);
        if (c == '\n') break;
    }
    line[n] = '\0';
    return n;
}

// A child Env started with its LogFile ignored logs into its master's log
// file for the duration of a read, so that the read's messages reach the
// master's log.  Returns 1 when the file was opened here.
int params_borrow_master_log(Env *env) {
    if (env->context.state != ENV_STATE_STARTED || env->shared.master == nullptr ||
        env->shared.master == env)
        return 0;
    if (env->log.log_file != nullptr || env->param_flags == nullptr) return 0;
    int index = param_index(env, "LogFile");
    if (index < 0 || (env->param_flags[index] & PARAM_FLAG_IGNORED) == 0) return 0;
    const char *name = env->shared.master->pv.LogFile;
    if (name == nullptr || name[0] == '\0') return 0;
    return log_file_open(env, name, nullptr, 0) == 0 ? 1 : 0;
}

void params_return_master_log(Env *env) { log_file_open(env, nullptr, nullptr, 0); }

// Opens a parameter file for reading and records the failure message.
FILE *params_open_for_reading(Env *env, const char *filename, const char *mode,
                              const char *failure_format, char *kind) {
    char explanation[COMPRESSED_ERROR_TEXT];
    FILE *file = file_open_maybe_compressed(filename, mode, kind, explanation);
    if (file == nullptr) {
        if (explanation[0] != '\0') {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1, "'%s'", explanation);
        } else {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1, failure_format, filename);
        }
    }
    return file;
}

// Applies one setting read from a file; failures are logged and skipped.
int params_apply_setting(Env *env, const char *name, const char *value, const char *filename,
                         int *warnings) {
    int index = env->shared.param_table != nullptr ? param_index(env, name) : -1;
    if (index < 0 || env->shared.param_table->entries[index].type < 0) {
        log_printf(env, "Warning: unknown parameter %s in %s\n", name, filename);
        (*warnings)++;
        return 0;
    }
    const ParamEntry *entry = &env->shared.param_table->entries[index];
    if (env->param_flags[index] & PARAM_FLAG_NO_FILE) {
        log_printf(env, "Cannot set parameter %s from a file, ignoring it\n", entry->name);
        return 0;
    }
    int rc = 0;
    KSM_TRY(check_env(env));
    if (runtime_hooks()->callbacks.is_set(env)) {
        set_env_error(env, ERR_CALLBACK, 1, "Method cannot be called within a callback");
        rc = ERR_CALLBACK;
    } else {
        rc = set_param_from_text(env, name, value, 0, 1);
    }
    if (rc != 0 && env->context.state != ENV_STATE_NEW) {
        uint32_t flags = env->param_flags[index];
        if (flags & (PARAM_FLAG_FIXED | PARAM_FLAG_IGNORED)) {
            log_printf(env, "Error %d: Parameter %s is fixed, cannot be set to %s (ignored)\n", rc,
                       entry->name, value);
        } else if (flags & PARAM_FLAG_LOCKED_AFTER_START) {
            log_printf(env, "Error %d: Parameter %s should be set before start (ignored)\n", rc,
                       entry->name);
        } else {
            log_printf(env, "Error %d: Failed to set parameter %s to value %s (ignored)\n", rc,
                       entry->name, value);
        }
    }
    return 0;
}

// The child Env that takes the next section of a settings file: a new child
// of the kind, appended after the existing ones.  *number becomes the number
// of children of the kind, this one included.  The concurrent and
// multi-objective kinds go to the model's provider.  10001 when none can be
// made (out of memory, or the concurrent optimizer's limit of children
// reached).
int settings_child(Env *env, Model *model, SettingsModelChild model_child, int kind,
                   Env **child, int *number) {
    if (kind == SETTINGS_CONCURRENT || kind == SETTINGS_MULTIOBJ)
        return model_child(model, kind, child, number);
    int index = 0;
    if (kind == SETTINGS_TUNE_BASE) {
        index = env->tuning.num_tune_base_envs;
        *child = KSMgettuneenv(env, index);
    } else {
        index = env->tuning.num_tune_ignore_envs;
        *child = tune_ignore_env(env, index);
    }
    *number = index + 1;
    return *child != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

}  // namespace

int settings_read_exported(Env *env, Model *model, SettingsModelChild model_child, int kind,
                           const char *filename) {
    LocaleGuard guard;
    int rc = push_c_locale(env, &guard);
    if (rc != 0) {
        set_default_error_message(env, rc);
        return rc;
    }
    if (filename == nullptr) {
        set_env_error(env, ERR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
        rc = ERR_NULL_ARGUMENT;
    } else {
        rc = read_settings_file(env, model, model_child, kind, filename);
    }
    pop_c_locale(&guard);
    set_default_error_message(env, rc);
    return rc;
}

namespace {

int settings_read_for_env(Env *env, int kind, const char *filename) {
    KSM_TRY(begin_env_call(env));
    return settings_read_exported(env, nullptr, nullptr, kind, filename);
}

// Reads a whole stream into one Env-allocated, zero-terminated text.  Reads
// to the end rather than asking for the length, so that the output of a
// decompressing program is read the same way as a plain file.  A zero byte
// would end the text early and hide what follows it: such a stream is
// refused as soon as one is read (an endless one of them ends at once).
int params_read_whole(Env *env, FILE *file, const char *filename, char **out) {
    *out = nullptr;
    EnvArray<char> text;
    if (text.reserve(env, 4096) != 0) return ERR_OUT_OF_MEMORY;
    int64_t length = 0;
    while (true) {
        if (text.capacity() - length < 2 && text.reserve(env, 2 * text.capacity()) != 0)
            return ERR_OUT_OF_MEMORY;
        size_t got = fread(text.data() + length, 1, size_t(text.capacity() - length - 1), file);
        if (memchr(text.data() + length, '\0', got) != nullptr) {
            set_env_error(env, ERR_FILE_READ, 1,
                          "Unable to read tune parameter file %s: it holds a zero byte", filename);
            return ERR_FILE_READ;
        }
        length += int64_t(got);
        if (got == 0) break;
    }
    if (ferror(file)) return ERR_FILE_READ;
    text[length] = '\0';
    *out = text.release();
    return 0;
}

// Hands every member of the JSON text to tuning.  Format errors of the text
// come back as ERR_FILE_READ.
int tune_params_from_text(Env *env, const char *text) {
    JsonReader *reader = nullptr;
    int rc = json_reader_create(env, &reader, text);
    if (rc != 0) return rc == ERR_DATA_NOT_AVAILABLE ? ERR_FILE_READ : rc;

    // The values and weights of one member, each array as long as the
    // longest member read so far.
    EnvArray<double> values, weights;
    int members = 0;
    if (values.reserve(env, TUNE_INITIAL_VALUES) != 0 ||
        weights.reserve(env, TUNE_INITIAL_VALUES) != 0) {
        rc = ERR_OUT_OF_MEMORY;
    } else if (json_object_size(reader, &members) != 0) {
        rc = ERR_FILE_READ;
    }
    for (int m = 0; rc == 0 && m < members; m++) {
        int num_values = 0;
        int num_weights = 0;
        rc = json_tune_value_counts(env, reader, &num_values, &num_weights);
        if (rc != 0) {
            if (rc == ERR_DATA_NOT_AVAILABLE) rc = ERR_FILE_READ;
            break;
        }
        if (num_weights > 0 && num_weights != num_values) {
            set_env_error(env, ERR_FILE_READ, 1, "Mismatch in number of values and value weights");
            rc = ERR_FILE_READ;
            break;
        }
        rc = values.reserve(env, num_values);
        if (rc != 0) break;
        rc = weights.reserve(env, num_values);
        if (rc != 0) break;

        char name[TUNE_NAME_BUFFER];
        double min, max, weight;
        rc = json_tune_entry_read(reader, name, &min, &max, &weight, num_values, values.data(),
                                  weights.data());
        if (rc != 0) {
            if (rc == ERR_DATA_NOT_AVAILABLE) rc = ERR_FILE_READ;
            break;
        }
        rc = tune_param_set(env, name, min, max, weight, num_values, values.data(),
                            num_weights > 0 ? weights.data() : nullptr);
    }
    json_reader_free(env, &reader);
    return rc;
}

}  // namespace

void write_params(Env *env, Env *log_env, OutFile *file, int include_locked,
                  const double *values) {
    const ParamTable *table = env->shared.param_table;
    if (table == nullptr || env->param_flags == nullptr) return;
    int logged = 0;
    for (int i = 0; i < table->count; i++) {
        const ParamEntry *entry = &table->entries[i];
        if (entry->type != PARAM_TYPE_INT && entry->type != PARAM_TYPE_DBL) continue;
        if (entry->value_offset == 0) continue;
        uint32_t flags = env->param_flags[i];
        if (flags & PARAM_FILE_SKIP_FLAGS) continue;
        if (!include_locked && (flags & PARAM_FLAG_LOCKED_AFTER_START)) continue;

        char text[32];
        if (entry->type == PARAM_TYPE_DBL) {
            double value = values != nullptr ? values[i]
                                             : *static_cast<const double *>(param_slot(env, entry));
            if (value == entry->default_value) continue;  // a NaN always differs
            format_double(text, value);
        } else {
            int value = values != nullptr ? params_to_int(values[i])
                                           : *static_cast<const int *>(param_slot(env, entry));
            if (value == params_to_int(entry->default_value)) continue;
            // The MATLAB and R interfaces turn the console off themselves.
            if (value == 0 && strcmp(entry->name, "LogToConsole") == 0 &&
                (env->context.api_type == API_TYPE_MATLAB || env->context.api_type == API_TYPE_R)) {
                continue;
            }
            snprintf(text, sizeof(text), "%d", value);
        }
        if (file != nullptr) {
            outfile_printf(file, "%s  %s\n", entry->name, text);
        } else {
            if (!logged) log_printf(log_env, "Non-default parameters:\n");
            log_printf(log_env, "%s  %s\n", entry->name, text);
            logged = 1;
        }
    }
    if (file == nullptr && logged) log_printf(log_env, "\n");
}

int write_param_file(Env *env, const char *filename, int *opened) {
    if (opened != nullptr) *opened = 0;
    OutFile *out = outfile_open(env, filename);
    if (out == nullptr) {
        // A file that cannot be opened is refused as an argument; a write
        // error (10013) is one of a file that was opened.
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Unable to write to parameter file %s",
                      filename);
        return ERR_INVALID_ARGUMENT;
    }
    if (opened != nullptr) *opened = 1;
    write_params(env, nullptr, out, 1, nullptr);
    if (outfile_close(env, out) != 0) {
        set_env_error(env, ERR_FILE_WRITE, 1, "Unable to write to parameter file %s", filename);
        return ERR_FILE_WRITE;
    }
    return 0;
}

int read_params_stream(Env *env, FILE *file, const char *filename, int *section_count,
                       int *at_end) {
    int counted = section_count != nullptr ? *section_count : 0;
    int inside = counted > 0;
    int warnings = 0;
    int rc = 0;
    if (at_end != nullptr) *at_end = 1;

    char line[PARAM_LINE_BUFFER];
    int64_t line_number = 1;  // of the line the next piece belongs to
    int64_t line_length = 0;  // bytes of that line read before the piece
    int got;
    while ((got = params_read_piece(file, line)) > 0) {
        line_length += got;
        if (line_length > PARAM_MAX_LINE) {
            set_env_error(env, ERR_FILE_READ, 1,
                          "Unable to read parameter file %s: line %lld is longer than %lld bytes",
                          filename, static_cast<long long>(line_number),
                          static_cast<long long>(PARAM_MAX_LINE));
            rc = ERR_FILE_READ;
            break;
        }
        if (line[got - 1] == '\n') {
            line_number++;
            line_length = 0;
        }
        char *p = line;
        while (params_is_blank(*p)) p++;
        if (*p == '#' || *p == '\r' || *p == '\n' || *p == '\0') continue;
        int before = counted++;

        if (strncasecmp(p, "PARAMETERSET", 12) == 0) {
            if (section_count == nullptr || before != 0) {
                if (inside && at_end != nullptr) *at_end = 0;
                break;
            }
            inside = 1;
            continue;
        }

        // name [blanks] [=] [blanks] value [rest ignored]
        char *name = p;
        while (*p != '\0' && !params_is_blank(*p) && *p != '=' && *p != '\r' && *p != '\n') p++;
        char *name_end = p;
        while (params_is_blank(*p)) p++;
        if (*p == '=') p++;
        while (params_is_blank(*p)) p++;
        char *value = p;
        while (*p != '\0' && !params_is_blank(*p) && *p != '\r' && *p != '\n') p++;
        *p = '\0';
        *name_end = '\0';

        rc = params_apply_setting(env, name, value, filename, &warnings);
        if (rc != 0) break;
    }
    if (rc == 0 && ferror(file)) {
        set_env_error(env, ERR_FILE_READ, 1, "Unable to read parameter file %s", filename);
        rc = ERR_FILE_READ;
    }
    if (warnings > 0) {
        log_printf(env, "%d warnings while reading parameter file %s\n", warnings, filename);
    }
    if (section_count != nullptr) *section_count = counted;
    return rc;
}

int read_param_file(Env *env, const char *filename) {
    char kind = 'f';
    FILE *file =
        params_open_for_reading(env, filename, "r", "Unable to read parameter file %s", &kind);
    if (file == nullptr) {
        set_default_error_message(env, ERR_INVALID_ARGUMENT);
        return ERR_INVALID_ARGUMENT;
    }
    int rc = read_params_stream(env, file, filename, nullptr, nullptr);
    int closed =
        rc == 0 ? file_close_read_to_end(file, kind) : file_close_maybe_compressed(file, kind);
    if (closed != 0 && rc == 0) rc = ERR_FILE_READ;
    set_default_error_message(env, rc);
    return rc;
}

int read_settings_file(Env *env, Model *model, SettingsModelChild model_child, int kind,
                       const char *filename) {
    if (kind < SETTINGS_CONCURRENT || kind > SETTINGS_TUNE_IGNORE) return ERR_INVALID_ARGUMENT;
    // The concurrent and multi-objective children hang off the model.
    if ((model == nullptr || model_child == nullptr) &&
        (kind == SETTINGS_CONCURRENT || kind == SETTINGS_MULTIOBJ))
        return ERR_NULL_ARGUMENT;
    char file_kind = 'f';
    FILE *file = params_open_for_reading(env, filename, "r", "Unable to read parameter file %s",
                                         &file_kind);
    if (file == nullptr) {
        set_default_error_message(env, ERR_INVALID_ARGUMENT);
        return ERR_INVALID_ARGUMENT;
    }
    int rc = 0;
    int counted = 0;
    int at_end = 0;
    while (!at_end) {
        Env *child = nullptr;
        int number = 0;
        rc = settings_child(env, model, model_child, kind, &child, &number);
        if (rc != 0) break;
        rc = read_params_stream(child, file, filename, &counted, &at_end);
        if (rc != 0) break;
        log_printf(env, "Read %s setting %d: %s\n", SETTINGS_WORDS[kind], number, filename);
        rc = runtime_remote_log(env, "Received %s setting %d: %s\n", SETTINGS_WORDS[kind], number,
                                filename);
        if (rc != 0) break;
    }
    int closed = rc == 0 ? file_close_read_to_end(file, file_kind)
                         : file_close_maybe_compressed(file, file_kind);
    if (closed != 0 && rc == 0) rc = ERR_FILE_READ;
    set_default_error_message(env, rc);
    return rc;
}

extern "C" KSM_API int KSMwriteparams(KSMenv *env, const char *filename) {
    KSM_TRY(begin_env_call(env));
    LocaleGuard guard;
    int rc = push_c_locale(env, &guard);
    if (rc == 0) {
        int opened = 0;
        rc = filename == nullptr ? ERR_NULL_ARGUMENT : write_param_file(env, filename, &opened);
        pop_c_locale(&guard);
    }
    set_default_error_message(env, rc);
    return rc;
}

extern "C" KSM_API int KSMreadparams(KSMenv *env, const char *filename) {
    KSM_TRY(begin_env_call(env));
    // Refused as a whole, as the setters are, rather than skipping every
    // line of the file.
    KSM_TRY(runtime_hooks()->callbacks.refuse_in_callback(env));
    LocaleGuard guard;
    int rc = push_c_locale(env, &guard);
    if (rc != 0) {
        set_default_error_message(env, rc);
        return rc;
    }
    if (filename == nullptr) {
        set_env_error(env, ERR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
        rc = ERR_NULL_ARGUMENT;
    } else {
        int borrowed = params_borrow_master_log(env);
        rc = read_param_file(env, filename);
        if (rc == 0) {
            log_printf(env, "Read parameters from file %s\n", filename);
            rc = runtime_remote_log(env, "Received parameters from file %s\n", filename);
            if (borrowed) params_return_master_log(env);
        }
    }
    pop_c_locale(&guard);
    set_default_error_message(env, rc);
    return rc;
}

extern "C" KSM_API int KSMreadtunebasesettings(KSMenv *env, const char *filename) {
    return settings_read_for_env(env, SETTINGS_TUNE_BASE, filename);
}

extern "C" KSM_API int KSMreadtuneignoresettings(KSMenv *env, const char *filename) {
    return settings_read_for_env(env, SETTINGS_TUNE_IGNORE, filename);
}

namespace {

// Reads a tune parameter file and applies its settings.  The text read is
// left in *text, for the caller to release whatever the outcome.
int tune_params_read_file(Env *env, const char *filename, char **text) {
    char kind = 'f';
    FILE *file = params_open_for_reading(env, filename, "rb",
                                         "Unable to read tune parameter file %s", &kind);
    if (file == nullptr) return ERR_INVALID_ARGUMENT;
    int rc = params_read_whole(env, file, filename, text);
    if (file_close_maybe_compressed(file, kind) != 0 && rc == 0) rc = ERR_FILE_READ;
    KSM_TRY(rc);
    return tune_params_from_text(env, *text);
}

}  // namespace

extern "C" KSM_API int KSMreadtuneparams(KSMenv *env, const char *filename) {
    KSM_TRY(begin_env_call(env));
    LocaleGuard guard;
    int rc = push_c_locale(env, &guard);
    if (rc != 0) {
        set_default_error_message(env, rc);
        return rc;
    }
    if (filename == nullptr) {
        set_env_error(env, ERR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
        pop_c_locale(&guard);
        set_default_error_message(env, ERR_NULL_ARGUMENT);
        return ERR_NULL_ARGUMENT;
    }
    int borrowed = params_borrow_master_log(env);
    char *text = nullptr;
    rc = tune_params_read_file(env, filename, &text);
    env_free(env, text);
    set_default_error_message(env, rc);
    if (rc == 0) {
        log_printf(env, "Read tune parameters from file %s\n", filename);
        rc = runtime_remote_log(env, "Received tune parameters from file %s\n", filename);
        if (borrowed) params_return_master_log(env);
    }
    pop_c_locale(&guard);
    set_default_error_message(env, rc);
    return rc;
}
