// Name-value list files: the line reader, the list collector, the typed list
// readers and the attribute setters by name that they hand the lists to.
#include "files/name_value_list.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_apply_by_name.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "remote/remote_ops.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/logging.h"
#include "runtime/text.h"

namespace {

// Most entries of one list.
constexpr int LIST_MAX_ENTRIES = 1999999999;
// First size of each token buffer of a list.
constexpr size_t LIST_BUFFER_START = 100000;
// Longest message list_format_error builds.
constexpr size_t LIST_MESSAGE_MAX = 512;

// The model's count of objects of a kind (0 for kinds without a store).
int list_kind_count(const Model *model, int kind) {
    const ModelData *d = model->data;
    if (d == nullptr) return 0;
    switch (kind) {
        case LIST_KIND_VAR: return d->num_vars;
        case LIST_KIND_CONSTR: return d->num_constrs;
        case LIST_KIND_SOS: return d->num_sos;
        case LIST_KIND_QCONSTR: return d->num_qconstrs;
        case LIST_KIND_GENCONSTR: return d->num_gen_constrs;
        default: return 0;
    }
}

const char *list_kind_noun(int kind) {
    switch (kind) {
        case LIST_KIND_VAR: return "variables";
        case LIST_KIND_CONSTR: return "linear constraints";
        case LIST_KIND_SOS: return "SOS constraints";
        case LIST_KIND_QCONSTR: return "quadratic constraints";
        case LIST_KIND_GENCONSTR: return "general constraints";
        default: return nullptr;
    }
}

// Reads a whole token as a double; 1 when it is a number (NaN is not).
int list_parse_double(const char *text, double *value) {
    if (text == nullptr || text[0] == '\0') return 0;
    errno = 0;
    char *end = nullptr;
    double v = strtod(text, &end);
    if (end == text || *end != '\0' || std::isnan(v)) return 0;
    *value = v;
    return 1;
}

// Reads a whole token as a number with an integral value in the int range.
int list_parse_int(const char *text, int *value) {
    double v = 0.0;
    if (!list_parse_double(text, &v)) return 0;
    if (v != std::floor(v) || v < double(INT_MIN) || v > double(INT_MAX)) return 0;
    *value = int(v);
    return 1;
}

// Appends text (with its NUL) to a growing buffer: a buffer that is too small
// grows to (size + length) * 1.2.
int list_buffer_append(Env *env, char **buffer, size_t *size, size_t *used, const char *text) {
    size_t len = strlen(text) + 1;
    if (*buffer == nullptr || *used + len > *size) {
        size_t want = *buffer == nullptr ? LIST_BUFFER_START : size_t(double(*size + len) * 1.2);
        if (want < *used + len) want = *used + len;
        if (env_array_resize(env, *buffer, int64_t(want)) != 0) return ERR_OUT_OF_MEMORY;
        *size = want;
    }
    memcpy(*buffer + *used, text, len);
    *used += len;
    return 0;
}

// Pointers to the count texts laid end to end in block.
const char **list_unpack(Env *env, const char *block, int count) {
    const char **out =
        static_cast<const char **>(env_malloc(env, sizeof(char *) * size_t(count > 0 ? count : 1)));
    if (out == nullptr) return nullptr;
    const char *at = block;
    for (int k = 0; k < count; k++) {
        out[k] = at;
        at += strlen(at) + 1;
    }
    return out;
}

void list_free_buffers(Env *env, char *buffers[3]) {
    for (int k = 0; k < 3; k++) {
        env_free(env, buffers[k]);
        buffers[k] = nullptr;
    }
}

// The pairs of a list for a remote model go to the server, which knows the
// names: values that do not read as the attribute's type are left out
// with the warning a local model logs.
int list_send_remote(Model *model, const char *attr_name, int type, int kind, int count,
                     const char *const *names, const char *const *values) {
    Env *env = model->env;
    EnvArray<const char *> kept_names;
    EnvArray<int32_t> ints;
    EnvArray<double> doubles;
    EnvArray<const char *> texts;
    if (count > 0) {
        KSM_TRY(kept_names.reserve(env, count));
        if (type == ATTR_TYPE_INT) KSM_TRY(ints.reserve(env, count));
        if (type == ATTR_TYPE_DOUBLE) KSM_TRY(doubles.reserve(env, count));
        if (type == ATTR_TYPE_STRING) KSM_TRY(texts.reserve(env, count));
    }
    int kept = 0;
    for (int k = 0; k < count; k++) {
        const char *name = names[k] != nullptr ? names[k] : "";
        const char *text = values[k] != nullptr ? values[k] : "";
        if (type == ATTR_TYPE_INT && !list_parse_int(text, &ints[kept])) {
            log_printf(env, "Warning: %s attribute must be integral - ignoring value '%s' for '%s'\n",
                       attr_name, text, name);
            continue;
        }
        if (type == ATTR_TYPE_DOUBLE && !list_parse_double(text, &doubles[kept])) {
            log_printf(env,
                       "Warning: %s attribute must be numerical value - ignoring value '%s' for "
                       "'%s'\n",
                       attr_name, text, name);
            continue;
        }
        if (type == ATTR_TYPE_STRING) texts[kept] = text;
        kept_names[kept++] = name;
    }
    const void *data = type == ATTR_TYPE_INT      ? static_cast<const void *>(ints.data())
                       : type == ATTR_TYPE_DOUBLE ? static_cast<const void *>(doubles.data())
                                                  : static_cast<const void *>(texts.data());
    return remote_send_file_data(model, attr_name, kind, type, kept, kept_names.data(), data);
}

}  // namespace

ListLine *list_line_new(Env *env) {
    return static_cast<ListLine *>(env_calloc(env, 1, sizeof(ListLine)));
}

int list_split_line(Env *env, ListLine *line, int token_limit) {
    char *text = line->text;
    size_t length = line->length;
    // Undo the NULs of an earlier split: each stood on white space.
    for (size_t k = 0; k < length; k++)
        if (text[k] == '\0') text[k] = ' ';
    line->token_count = 0;
    line->scan = 0;
    if (length == 0 || text[0] == '#') return 0;
    size_t at = 0;
    while (at < length) {
        while (at < length && isspace(static_cast<unsigned char>(text[at]))) at++;
        if (at >= length) break;
        if (line->token_count == LIST_MAX_TOKENS) {
            set_env_error(env, ERR_FILE_READ, 1,
                          "Unable to parse a line with more than %d tokens (line %ld)",
                          LIST_MAX_TOKENS, line->line_number);
            line->token_count = 0;
            return ERR_FILE_READ;
        }
        line->tokens[line->token_count++] = text + at;
        if (token_limit > 0 && line->token_count == token_limit) break;  // runs to the end
        while (at < length && !isspace(static_cast<unsigned char>(text[at]))) at++;
        if (at < length) text[at++] = '\0';
    }
    line->scan = int(at);
    return 0;
}

int list_read_line(Env *env, ListLine *line, FILE *file, int token_limit) {
    line->token_count = 0;
    line->length = 0;
    line->text[0] = '\0';
    size_t n = 0;
    int c = EOF;
    bool any = false;
    while (n < size_t(LIST_LINE_LIMIT)) {
        c = getc(file);
        if (c == EOF) break;
        any = true;
        if (c == '\0') {
            set_env_error(env, ERR_FILE_READ, 1,
                          "Unable to parse a line holding a NUL byte (line %ld)",
                          line->line_number + 1);
            return ERR_FILE_READ;
        }
        line->text[n++] = char(c);
        if (c == '\n') break;
    }
    if (c == EOF && ferror(file)) {
        set_env_error(env, ERR_FILE_READ, 1, "Unable to read line %ld: %s", line->line_number + 1,
                      strerror(errno != 0 ? errno : EIO));
        return ERR_FILE_READ;
    }
    if (!any) {
        line->token_count = -1;
        return 0;
    }
    line->line_number++;
    if (n > size_t(LIST_LINE_LIMIT) - 1) {
        set_env_error(env, ERR_FILE_READ, 1,
                      "Unable to parse long line (length %zu > limit %d) (line %ld)", n,
                      LIST_LINE_LIMIT, line->line_number);
        return ERR_FILE_READ;
    }
    // Remove the line end (a carriage return before it too).
    if (n > 0 && line->text[n - 1] == '\n') n--;
    if (n > 0 && line->text[n - 1] == '\r') n--;
    line->text[n] = '\0';
    line->length = n;
    return list_split_line(env, line, token_limit);
}

int list_format_error(Env *env, int code, const ListLine *line, const char *format) {
    char message[LIST_MESSAGE_MAX];
    int t = line->token_count;
    char *const *w = line->tokens;
    if (t < 0)
        KSMsnprintf(message, sizeof message, "Expected format '%s', found EOF (line %ld)", format,
                    line->line_number);
    else if (t == 0)
        KSMsnprintf(message, sizeof message, "Expected format '%s', found '' (line %ld)", format,
                    line->line_number);
    else if (t == 1)
        KSMsnprintf(message, sizeof message, "Expected format '%s', found '%s' (line %ld)", format,
                    w[0], line->line_number);
    else if (t == 2)
        KSMsnprintf(message, sizeof message, "Expected format '%s', found '%s %s' (line %ld)",
                    format, w[0], w[1], line->line_number);
    else if (t == 3)
        KSMsnprintf(message, sizeof message, "Expected format '%s', found '%s %s %s' (line %ld)",
                    format, w[0], w[1], w[2], line->line_number);
    else if (t == 4)
        KSMsnprintf(message, sizeof message,
                    "Expected format '%s', found '%s %s %s %s' (line %ld)", format, w[0], w[1],
                    w[2], w[3], line->line_number);
    else
        KSMsnprintf(message, sizeof message,
                    "Expected format '%s', found '%s %s %s %s ...' (line %ld)", format, w[0], w[1],
                    w[2], w[3], line->line_number);
    set_env_error(env, code, 1, "%s", message);
    return code;
}

int list_count_error(Model *model, const char *attr_name, int kind) {
    const char *noun = list_kind_noun(kind);
    if (noun != nullptr) {
        set_model_error(model, ERR_EXCEED_2B_NONZEROS, 1,
                        "Number of %s for %s exceeds 2 billion (model has only %d %s)\n", noun,
                        attr_name, list_kind_count(model, kind), noun);
    }
    return ERR_EXCEED_2B_NONZEROS;
}

int list_collect(Model *model, FILE *file, ListLine *line, const char *attr_name, int kind,
                 const char *format, int tokens_per_line, int token_limit, int stop_at_section,
                 const char *checks, int *count, char *buffers[3], size_t sizes[3]) {
    Env *env = model->env;
    size_t used[3] = {0, 0, 0};
    for (int k = 0; k < 3; k++) {
        buffers[k] = nullptr;
        sizes[k] = 0;
    }
    *count = 0;
    if (tokens_per_line < 1 || tokens_per_line > 3) return ERR_INVALID_ARGUMENT;
    for (;;) {
        KSM_TRY(list_read_line(env, line, file, token_limit));
        if (line->token_count < 0) break;
        if (line->token_count == 0) continue;
        if (stop_at_section && strcmp(line->tokens[0], "SECTION") == 0) break;
        if (line->token_count != tokens_per_line)
            return list_format_error(env, ERR_FILE_READ, line, format);
        if (*count >= LIST_MAX_ENTRIES) return list_count_error(model, attr_name, kind);
        for (int k = 0; checks != nullptr && k < tokens_per_line && checks[k] != '\0'; k++) {
            const char *token = line->tokens[k];
            // The third token of a hint list is the hint priority.
            const char *what =
                tokens_per_line == 3 && k == 2 && strcmp(attr_name, "VarHintVal") == 0
                    ? "VarHintPri"
                    : attr_name;
            double dv;
            int iv;
            if (checks[k] == 'd' && !list_parse_double(token, &dv)) {
                set_env_error(
                    env, ERR_FILE_READ, 1,
                    "%s attribute must be numerical value - found '%s' for '%s' (line %ld)", what,
                    token, line->tokens[0], line->line_number);
                return ERR_FILE_READ;
            }
            if (checks[k] == 'i' && !list_parse_int(token, &iv)) {
                set_env_error(env, ERR_FILE_READ, 1,
                              "%s attribute must be integral - found '%s' for '%s' (line %ld)",
                              what, token, line->tokens[0], line->line_number);
                return ERR_FILE_READ;
            }
        }
        for (int k = 0; k < tokens_per_line; k++) {
            KSM_TRY(list_buffer_append(env, &buffers[k], &sizes[k], &used[k], line->tokens[k]));
        }
        (*count)++;
    }
    return 0;
}

namespace {

typedef int (*ListSetByNames)(Model *model, const char *attr_name, int kind, int count,
                              const char *const *names, const char *const *values);

// Reads (name, value) lines with the value kind letter of `kinds` ("nd" or
// "ni") and hands the whole list to the setter.
int list_read_pairs(Model *model, FILE *file, ListLine *line, const char *attr_name, int kind,
                    const char *format, int stop_at_section, const char *kinds,
                    ListSetByNames set) {
    Env *env = model->env;
    char *buffers[3];
    size_t sizes[3];
    int count = 0;
    const char **names = nullptr;
    const char **values = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(list_collect(model, file, line, attr_name, kind, format, 2, 0, stop_at_section,
                              kinds, &count, buffers, sizes));
    names = list_unpack(env, buffers[0], count);
    values = list_unpack(env, buffers[1], count);
    if (names == nullptr || values == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
        goto cleanup;
    }
    rc = set(model, attr_name, kind, count, names, values);
cleanup:
    env_free(env, names);
    env_free(env, values);
    list_free_buffers(env, buffers);
    return rc;
}

}  // namespace

int list_read_doubles(Model *model, FILE *file, ListLine *line, const char *attr_name, int kind,
                      const char *format, int stop_at_section) {
    return list_read_pairs(model, file, line, attr_name, kind, format, stop_at_section, "nd",
                           attr_set_dbl_by_names);
}

int list_read_doubles_skipping(Model *model, FILE *file, ListLine *line, const char *attr_name,
                               int kind, const char *format) {
    // Only the line shape is checked here; the setter skips a value that
    // does not read as a number with its warning.
    return list_read_pairs(model, file, line, attr_name, kind, format, 0, "nn",
                           attr_set_dbl_by_names);
}

int list_read_ints(Model *model, FILE *file, ListLine *line, const char *attr_name, int kind,
                   const char *format, int stop_at_section) {
    return list_read_pairs(model, file, line, attr_name, kind, format, stop_at_section, "ni",
                           attr_set_int_by_names);
}

int list_read_hints(Model *model, FILE *file, ListLine *line, int stop_at_section) {
    Env *env = model->env;
    char *buffers[3];
    size_t sizes[3];
    int count = 0;
    const char **names = nullptr;
    const char **values = nullptr;
    const char **priorities = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(list_collect(model, file, line, "VarHintVal", LIST_KIND_VAR,
                              "[var_name] [float_value] [integer_value]", 3, 0, stop_at_section,
                              "ndi", &count, buffers, sizes));
    names = list_unpack(env, buffers[0], count);
    values = list_unpack(env, buffers[1], count);
    priorities = list_unpack(env, buffers[2], count);
    if (names == nullptr || values == nullptr || priorities == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
        goto cleanup;
    }
    KSM_TRY_GOTO(attr_set_dbl_by_names(model, "VarHintVal", LIST_KIND_VAR, count, names, values));
    KSM_TRY_GOTO(
        attr_set_int_by_names(model, "VarHintPri", LIST_KIND_VAR, count, names, priorities));
cleanup:
    env_free(env, names);
    env_free(env, values);
    env_free(env, priorities);
    list_free_buffers(env, buffers);
    return rc;
}

int list_read_tags(Model *model, FILE *file, ListLine *line, const char *attr_name, int kind,
                   const char *format) {
    Env *env = model->env;
    char *buffers[3];
    size_t sizes[3];
    int count = 0;
    const char **names = nullptr;
    char **values = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(list_collect(model, file, line, attr_name, kind, format, 2, 2, 1, nullptr, &count,
                              buffers, sizes));
    // A SECTION line read with the token limit is split again in full.
    if (line->token_count > 0) KSM_TRY_GOTO(list_split_line(env, line, 0));
    names = list_unpack(env, buffers[0], count);
    values = const_cast<char **>(list_unpack(env, buffers[1], count));
    if (names == nullptr || values == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
        goto cleanup;
    }
    // Each value is empty or a double-quoted text; unescape it in place.
    for (int k = 0; k < count; k++) {
        char *v = values[k];
        size_t len = strlen(v);
        if (len == 0) continue;
        size_t close = 0;
        if (len >= 2 && v[0] == '"') {
            for (size_t at = 1; at < len; at++) {
                if (v[at] == '\\' && at + 1 < len) {
                    at++;
                } else if (v[at] == '"') {
                    close = at;
                    break;
                }
            }
        }
        if (close == 0) {
            set_env_error(env, ERR_FILE_READ, 1, "Expected format '%s', found '%s %s'", format,
                          names[k], v);
            rc = ERR_FILE_READ;
            goto cleanup;
        }
        size_t out = 0;
        for (size_t at = 1; at < close; at++) {
            char c = v[at];
            if (c == '\\' && at + 1 < close) {
                char next = v[at + 1];
                char mapped = 0;
                switch (next) {
                    case '"': mapped = '"'; break;
                    case '\\': mapped = '\\'; break;
                    case 'b': mapped = '\b'; break;
                    case 'f': mapped = '\f'; break;
                    case 'n': mapped = '\n'; break;
                    case 'r': mapped = '\r'; break;
                    case 't': mapped = '\t'; break;
                    default: break;
                }
                if (mapped != 0) {
                    v[out++] = mapped;
                    at++;
                    continue;
                }
            }
            v[out++] = c;
        }
        v[out] = '\0';
    }
    rc = attr_set_str_by_names(model, attr_name, kind, count, names, values);
cleanup:
    env_free(env, names);
    env_free(env, values);
    list_free_buffers(env, buffers);
    return rc;
}

int attr_object_index_by_name(Model *model, int kind, const char *text, int *index) {
    *index = -1;
    const ModelData *d = model->data;
    if (d == nullptr || text == nullptr) return 0;
    switch (kind) {
        case LIST_KIND_VAR:
            if (d->names.var_name == nullptr) return 0;
            return KSMgetvarbyname(model, text, index);
        case LIST_KIND_CONSTR:
            if (d->names.constr_name == nullptr) return 0;
            return KSMgetconstrbyname(model, text, index);
        case LIST_KIND_QCONSTR:
            if (d->names.qc_name == nullptr) return 0;
            return KSMgetqconstrbyname(model, text, index);
        case LIST_KIND_SOS:
        case LIST_KIND_GENCONSTR: {
            // An index in decimal digits.
            errno = 0;
            char *end = nullptr;
            long value = strtol(text, &end, 10);
            if (end != text && *end == '\0' && errno == 0 && value >= 0 &&
                value < list_kind_count(model, kind))
                *index = int(value);
            return 0;
        }
        default:  // nonlinear constraints have no name store yet
            return 0;
    }
}

// The by-name setters of the list readers are those of the attribute layer.
int attr_set_dbl_by_names(Model *model, const char *attr_name, int kind, int count,
                          const char *const *names, const char *const *values) {
    if (model->remote_id > 0)
        return list_send_remote(model, attr_name, ATTR_TYPE_DOUBLE, kind, count, names, values);
    return attr_apply_by_name_list(model, attr_name, ATTR_TYPE_DOUBLE, kind, count, names, values);
}

int attr_set_int_by_names(Model *model, const char *attr_name, int kind, int count,
                          const char *const *names, const char *const *values) {
    if (model->remote_id > 0)
        return list_send_remote(model, attr_name, ATTR_TYPE_INT, kind, count, names, values);
    return attr_apply_by_name_list(model, attr_name, ATTR_TYPE_INT, kind, count, names, values);
}

int attr_set_str_by_names(Model *model, const char *attr_name, int kind, int count,
                          const char *const *names, const char *const *values) {
    if (model->remote_id > 0)
        return list_send_remote(model, attr_name, ATTR_TYPE_STRING, kind, count, names, values);
    return attr_apply_by_name_list(model, attr_name, ATTR_TYPE_STRING, kind, count, names, values);
}

int list_outfile_finish(Model *model, OutFile *out, const char *filename, int status) {
    if (out == nullptr) return status;
    Env *env = model->env;
    const bool local = out->kind == OUTFILE_PLAIN || out->kind == OUTFILE_PIPE;
    if (status == 0 && local && out->file != nullptr && ferror(out->file)) status = ERR_FILE_WRITE;
    if (status == 0) {
        if (outfile_close(env, out) != 0) {
            set_model_error(model, ERR_FILE_WRITE, 1, "Unable to write to file '%s'", filename);
            return ERR_FILE_WRITE;
        }
        return 0;
    }
    if (status == ERR_FILE_WRITE)
        set_model_error(model, ERR_FILE_WRITE, 0, "Unable to write to file '%s'", filename);
    outfile_discard(env, out);
    return status;
}

int list_read_file(Model *model, const char *filename, ListReader reader, const char *problem,
                   int name_file_on_close) {
    Env *env = model->env;
    LocaleGuard guard = {nullptr, nullptr};
    KSM_TRY(push_c_locale(env, &guard));
    char kind = 'f';
    char explanation[COMPRESSED_ERROR_TEXT];
    FILE *file = file_open_maybe_compressed(filename, "r", &kind, explanation);
    if (file == nullptr) {
        if (explanation[0] != '\0')
            set_model_error(model, ERR_INVALID_ARGUMENT, 0, "'%s'", explanation);
        else
            set_model_error(model, ERR_INVALID_ARGUMENT, 0, "Unable to open file '%s' for input",
                            filename);
        set_model_error(model, ERR_INVALID_ARGUMENT, 0, "%s", problem);
        pop_c_locale(&guard);
        return ERR_INVALID_ARGUMENT;
    }
    ListLine *line = list_line_new(env);
    int rc = line != nullptr ? reader(model, file, line) : ERR_OUT_OF_MEMORY;
    if (rc != 0) set_model_error(model, rc, 0, "%s", problem);
    int closed =
        rc == 0 ? file_close_read_to_end(file, kind) : file_close_maybe_compressed(file, kind);
    if (rc == 0 && closed != 0) {
        if (name_file_on_close)
            set_model_error(model, ERR_FILE_READ, 0, "Unable to read file '%s'", filename);
        else
            set_model_error(model, ERR_FILE_READ, 0, "%s", problem);
        rc = ERR_FILE_READ;
    }
    env_free(env, line);
    pop_c_locale(&guard);
    return rc;
}
