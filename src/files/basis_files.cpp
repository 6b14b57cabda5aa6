// Basis files (.bas): reading a file into VBasis and CBasis and writing the
// model's current basis, plus the line reading, number parsing and name
// lookup that the scaling and norm files share.
//
// Entry lines as written: " XL var constr" (the variable is basic and the
// constraint leaves the basis), " BS var" (basic without a partner), " UL
// var" (nonbasic at its upper bound); the reader also takes LL and XU.
#include "files/basis_files.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/file_formats.h"
#include "files/mps_format.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/written_names.h"
#include "remote/remote_ops.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/logging.h"
#include "runtime/text.h"

// ---- Shared reader services ----

int data_read_line(DataLineReader *r) {
    if (fgets(r->line, sizeof(r->line), r->file) == nullptr) return 0;
    r->line_no++;
    size_t n = strlen(r->line);
    // fgets stops after a line end, at the end of the buffer or at the end
    // of the file: a text that stops short of all three was cut by a zero
    // byte.
    if (n + 1 < sizeof(r->line) && (n == 0 || r->line[n - 1] != '\n') && !feof(r->file) &&
        !ferror(r->file)) {
        r->zero_byte_line = r->line_no;
        r->line[0] = '\0';
        return 0;
    }
    if (n > 0 && r->line[n - 1] == '\n') {
        r->line[--n] = '\0';
    } else if (!feof(r->file)) {
        // The line is longer than the limit: the rest is passed over.
        int c;
        while ((c = fgetc(r->file)) != EOF && c != '\n') {
        }
    }
    if (n > size_t(DATA_LINE_LIMIT)) r->line[DATA_LINE_LIMIT] = '\0';
    n = strlen(r->line);
    if (n > 0 && r->line[n - 1] == '\r') r->line[--n] = '\0';
    return 1;
}

int data_zero_byte_error(Model *model, const DataLineReader *r, int rc) {
    if (r == nullptr || r->zero_byte_line == 0 || rc == ERR_OUT_OF_MEMORY) return rc;
    set_model_error(model, ERR_FILE_READ, 1, "Unable to parse a line holding a NUL byte (line %llu)",
                    r->zero_byte_line);
    return ERR_FILE_READ;
}

int data_read_significant(DataLineReader *r) {
    while (data_read_line(r)) {
        if (r->line[0] == '*') continue;
        size_t n = strlen(r->line);
        while (n > 0 && isspace(static_cast<unsigned char>(r->line[n - 1]))) r->line[--n] = '\0';
        if (n <= 1) continue;
        return 1;
    }
    return 0;
}

int data_split_tokens(char *text, char **tokens, int max_tokens) {
    int count = 0;
    char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        if (*p == '\0') break;
        char *start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') p++;
        if (p - start > DATA_TOKEN_LIMIT) return -1;
        if (count < max_tokens) tokens[count] = start;
        count++;
        if (*p == '\0') break;
        *p++ = '\0';
    }
    return count;
}

int data_parse_number(const char *text, double *value) {
    if (text == nullptr || text[0] == '\0') return 0;
    double v = 0.0;
    if (mps_parse_number(text, &v) != 0) return 0;
    *value = v;
    return 1;
}

namespace {

// The number after the first character of a token, followed by nothing or
// by the "(count)" suffix of a default variable name; -1 otherwise.
int default_index_after_first(const char *name) {
    const char *p = name + 1;
    if (!isdigit(static_cast<unsigned char>(*p))) return -1;
    long long v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p - '0');
        if (v > 2147483647LL) return -1;
        p++;
    }
    if (*p == '(') {
        const char *q = p + 1;
        if (!isdigit(static_cast<unsigned char>(*q))) return -1;
        while (isdigit(static_cast<unsigned char>(*q))) q++;
        if (q[0] != ')' || q[1] != '\0') return -1;
    } else if (*p != '\0') {
        return -1;
    }
    return int(v);
}

}  // namespace

int default_col_index(const char *name) {
    if (name == nullptr || name[0] == '\0') return -1;
    // Type letters of the default variable names (semi-continuous S and
    // semi-integer N included), or x for a model without types.
    if (strchr("BCISNx", name[0]) == nullptr) return -1;
    return default_index_after_first(name);
}

int default_row_index(const char *name) {
    if (name == nullptr || (name[0] != 'c' && name[0] != 'R')) return -1;
    return default_index_after_first(name);
}

int data_find_name(DataNameFinder *f, const char *token) {
    if (f->names != nullptr && f->count > 0) {
        int start = f->last + 1;
        for (int k = 0; k < f->count; k++) {
            int j = (start + k) % f->count;
            if (f->names[j] != nullptr && strcmp(f->names[j], token) == 0) {
                f->last = j;
                return j;
            }
        }
        if (!f->fallback) return -1;
    }
    int j = f->default_index(token);
    return j >= 0 && j < f->count ? j : -1;
}

int data_names_check(Model *model, int writing, const char *what, WrittenNames *names) {
    const ModelData *d = model->data;
    *names = WrittenNames{};
    if (writing && written_names_ignored(model)) return 0;
    names->model_name = d->model_name;
    names->var = d->names.var_name;
    names->constr = d->names.constr_name;
    KSM_TRY(written_names_check(model->env, d, 1, 1, 0, 0, 0, names));
    if (d->names.var_name != nullptr && names->var == nullptr)
        log_printf(model->env, "Warning: default variable names used to %s\n", what);
    if (d->names.constr_name != nullptr && names->constr == nullptr)
        log_printf(model->env, "Warning: default constraint names used to %s\n", what);
    return 0;
}

FILE *data_open_for_reading(Model *model, const char *path, char *kind) {
    char message[COMPRESSED_ERROR_TEXT];
    message[0] = '\0';
    FILE *file = file_open_maybe_compressed(path, "r", kind, message);
    if (file != nullptr) return file;
    if (message[0] != '\0') {
        log_printf(model->env, "Error: %s\n", message);
        set_model_error(model, ERR_FILE_READ, 1, "%s", message);
    } else {
        log_printf(model->env, "Error: Unable to open file %s\n", path);
        set_model_error(model, ERR_FILE_READ, 1, "Unable to open file %s", path);
    }
    return nullptr;
}

// ---- Basis files ----

namespace {

// Initial statuses: every variable at its lower bound (free ones -3),
// every constraint basic.
int basis_initial_statuses(Model *model, int *vstat, int *cstat) {
    ModelData *d = model->data;
    Env *env = model->env;
    int n = d->num_vars, m = d->num_constrs;
    double *lb = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(n)));
    double *ub = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(n)));
    const double inf = env->pv.KEST_PAR_INFBOUND;
    int rc = (lb == nullptr || ub == nullptr) ? ERR_OUT_OF_MEMORY : 0;
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(KSMgetdblattrarray(model, "LB", 0, n, lb));
    KSM_TRY_GOTO(KSMgetdblattrarray(model, "UB", 0, n, ub));
    for (int j = 0; j < n; j++) vstat[j] = (lb[j] <= -inf && ub[j] >= inf) ? -3 : -1;
    for (int i = 0; i < m; i++) cstat[i] = 0;
cleanup:
    env_free(env, lb);
    env_free(env, ub);
    return rc;
}

int basis_line_error(Model *model, const DataLineReader *r, const char *what) {
    log_printf(model->env, "Error at line %llu:\n%s\n", r->line_no, r->line);
    set_model_error(model, ERR_FILE_READ, 1, "Basis reader: %s at line %llu", what, r->line_no);
    return ERR_FILE_READ;
}

}  // namespace

int basis_parse_lines(Model *model, const WrittenNames *names, FILE *file, int *vstat,
                      int *cstat) {
    ModelData *d = model->data;
    Env *env = model->env;
    int n = d->num_vars, m = d->num_constrs;
    if (n <= 0 || m <= 0) {
        set_model_error(model, ERR_FILE_READ, 1,
                        "Cannot read a basis for a model with %d cols and %d rows", n, m);
        return ERR_FILE_READ;
    }
    if (model->remote_id > 0) {
        set_model_error(model, ERR_NOT_SUPPORTED, 1,
                        "Reading a basis file for a remote model is not available in this build");
        return ERR_NOT_SUPPORTED;
    }
    DataLineReader *r = static_cast<DataLineReader *>(env_calloc(env, 1, sizeof(DataLineReader)));
    if (r == nullptr) return ERR_OUT_OF_MEMORY;
    r->file = file;
    DataNameFinder vars = {names->var, n, -1, 0, default_col_index};
    DataNameFinder rows = {names->constr, m, -1, 0, default_row_index};
    int rc = 0;
    KSM_TRY_GOTO(basis_initial_statuses(model, vstat, cstat));
    while (data_read_line(r)) {
        const char *line = r->line;
        if (line[0] == 'E' || line[0] == 'e') break;
        if (line[0] != ' ') continue;
        char code = char(toupper(static_cast<unsigned char>(line[1])));
        if (code != 'B' && code != 'L' && code != 'U' && code != 'X') continue;
        char upper = char(toupper(static_cast<unsigned char>(line[2])));
        char copy[DATA_LINE_LIMIT + 2];
        memcpy(copy, r->line, sizeof(copy));
        char *tokens[3];
        int count = data_split_tokens(copy, tokens, 3);
        int wanted = code == 'X' ? 3 : 2;
        if (count < 0) {
            rc = basis_line_error(model, r, "name too long");
            break;
        }
        if (count < wanted) {
            rc = basis_line_error(model, r, "missing name");
            break;
        }
        int j = data_find_name(&vars, tokens[1]);
        if (j < 0) {
            log_printf(env, "Error: variable name %s doesn't exist\n", tokens[1]);
            set_model_error(model, ERR_FILE_READ, 1, "MPS reader: variable name %s doesn't exist",
                            tokens[1]);
            rc = ERR_FILE_READ;
            break;
        }
        if (code == 'X') {
            int i = data_find_name(&rows, tokens[2]);
            if (i < 0) {
                log_printf(env, "Error: row name %s doesn't exist\n", tokens[2]);
                set_model_error(model, ERR_FILE_READ, 1, "MPS reader: row name %s doesn't exist",
                                tokens[2]);
                rc = ERR_FILE_READ;
                break;
            }
            vstat[j] = 0;
            cstat[i] = upper == 'L' ? -1 : -2;
        } else {
            vstat[j] = code == 'B' ? 0 : code == 'L' ? -1 : -2;
        }
    }
    rc = data_zero_byte_error(model, r, rc);
cleanup:
    env_free(env, r);
    return rc;
}

int basis_apply(Model *model, const int *vstat, const int *cstat) {
    const ModelData *d = model->data;
    KSM_TRY(KSMsetintattrarray(model, "VBasis", 0, d->num_vars, const_cast<int *>(vstat)));
    return KSMsetintattrarray(model, "CBasis", 0, d->num_constrs, const_cast<int *>(cstat));
}

int basis_read_lines(Model *model, const WrittenNames *names, FILE *file) {
    const ModelData *d = model->data;
    EnvArray<int> vstat, cstat;
    KSM_TRY(vstat.reserve(model->env, d->num_vars > 0 ? d->num_vars : 1));
    KSM_TRY(cstat.reserve(model->env, d->num_constrs > 0 ? d->num_constrs : 1));
    KSM_TRY(basis_parse_lines(model, names, file, vstat.data(), cstat.data()));
    return basis_apply(model, vstat.data(), cstat.data());
}

namespace {

// The statuses of an open basis file, parsed into vstat and cstat.
int basis_parse_file(Model *model, FILE *file, EnvArray<int> *vstat, EnvArray<int> *cstat) {
    const ModelData *d = model->data;
    KSM_TRY(vstat->reserve(model->env, d->num_vars));
    KSM_TRY(cstat->reserve(model->env, d->num_constrs));
    return data_with_names(model, 0, "read basis file", [&](const WrittenNames *names) {
        return basis_parse_lines(model, names, file, vstat->data(), cstat->data());
    });
}

}  // namespace

namespace {

// The entries of a basis file for a remote model, whose names only the
// server knows: per entry a status code, the first name and the second
// name (empty but for the two-name lines).  The code is the status the
// line gives: for a one-name line the variable's (0 basic, -1 at its lower
// bound, -2 at its upper bound), for a two-name line the constraint's (-1
// for XL, -2 for XU; the variable is basic).
struct RemoteBasisEntries {
    int count = 0;
    EnvArray<int32_t> codes;
    EnvArray<char> first;
    EnvArray<char> second;
    size_t first_used = 0;
    size_t second_used = 0;
};

int basis_text_append(Env *env, EnvArray<char> *buffer, size_t *used, const char *text) {
    const size_t length = std::strlen(text) + 1;
    KSM_TRY(buffer->grow(env, int64_t(*used + length)));
    std::memcpy(buffer->data() + *used, text, length);
    *used += length;
    return 0;
}

int basis_collect_remote(Model *model, FILE *file, RemoteBasisEntries *e) {
    Env *env = model->env;
    DataLineReader *r = static_cast<DataLineReader *>(env_calloc(env, 1, sizeof(DataLineReader)));
    if (r == nullptr) return ERR_OUT_OF_MEMORY;
    r->file = file;
    int rc = 0;
    while (data_read_line(r)) {
        const char *line = r->line;
        if (line[0] == 'E' || line[0] == 'e') break;
        if (line[0] != ' ') continue;
        const char code = char(toupper(static_cast<unsigned char>(line[1])));
        if (code != 'B' && code != 'L' && code != 'U' && code != 'X') continue;
        const char upper = char(toupper(static_cast<unsigned char>(line[2])));
        char copy[DATA_LINE_LIMIT + 2];
        memcpy(copy, r->line, sizeof(copy));
        char *tokens[3];
        const int count = data_split_tokens(copy, tokens, 3);
        if (count < 0) {
            rc = basis_line_error(model, r, "name too long");
            break;
        }
        if (count < (code == 'X' ? 3 : 2)) {
            rc = basis_line_error(model, r, "missing name");
            break;
        }
        KSM_TRY_GOTO(e->codes.grow(env, int64_t(e->count) + 1));
        e->codes[e->count] = code == 'X' ? (upper == 'L' ? -1 : -2)
                             : code == 'B' ? 0
                             : code == 'L' ? -1
                                           : -2;
        KSM_TRY_GOTO(basis_text_append(env, &e->first, &e->first_used, tokens[1]));
        KSM_TRY_GOTO(
            basis_text_append(env, &e->second, &e->second_used, code == 'X' ? tokens[2] : ""));
        e->count++;
    }
    rc = data_zero_byte_error(model, r, rc);
cleanup:
    env_free(env, r);
    return rc;
}

}  // namespace

// The statuses are parsed and the file closed before any is set: a file
// whose close finds it damaged (a compressed one cut short or changed)
// leaves the model's basis as it was.  A remote model's entries go to the
// server, which resolves the names.
int read_basis_file(Model *model, const char *filename) {
    KSM_TRY(check_model(model, 1));
    ModelData *d = model->data;
    if (d == nullptr || d->num_vars <= 0 || d->num_constrs <= 0) return 0;
    char kind = 'f';
    FILE *file = data_open_for_reading(model, filename, &kind);
    if (file == nullptr) return ERR_FILE_READ;
    EnvArray<int> vstat, cstat;
    RemoteBasisEntries entries;
    int rc = model->remote_id > 0 ? basis_collect_remote(model, file, &entries)
                                  : basis_parse_file(model, file, &vstat, &cstat);
    // The file is closed whether or not the parse succeeded; a failure of
    // the close counts only after a clean parse.
    int closed =
        rc == 0 ? file_close_read_to_end(file, kind) : file_close_maybe_compressed(file, kind);
    if (closed != 0 && rc == 0) {
        rc = ERR_FILE_READ;
        set_model_error(model, rc, 1, "Unable to read file %s", filename);
    }
    if (rc != 0) return rc;
    if (model->remote_id > 0)
        return remote_send_basis(model, entries.count, entries.codes.data(), entries.first.data(),
                                 entries.first_used, entries.second.data(), entries.second_used);
    return basis_apply(model, vstat.data(), cstat.data());
}

int basis_write_lines(Model *model, const WrittenNames *names, OutFile *out, const int *vbasis,
                      const int *cbasis) {
    ModelData *d = model->data;
    int n = d->num_vars, m = d->num_constrs;
    const char *model_name = names->model_name != nullptr ? names->model_name : "";
    outfile_printf(out, "NAME %s %d Variables %d Constraints\n", model_name, n, m);
    char var[NAME_BUFFER], row[NAME_BUFFER];
    int r = -1;
    for (int j = 0; j < n; j++) {
        if (vbasis[j] < 0) continue;
        written_var_name(d, names, j, var);
        int next = r + 1;
        while (next < m && cbasis[next] >= 0) next++;
        if (next < m) {
            written_constr_name(names, next, row);
            outfile_printf(out, " XL %-8s  %-8s\n", var, row);
            r = next;
        } else {
            // More basic variables than nonbasic constraints (a QP basis, or
            // an LP basis that is not square): the rest are plain basic, so
            // the file still describes every status.
            r = m;
            outfile_printf(out, " BS %-8s\n", var);
        }
    }
    for (int j = 0; j < n; j++) {
        if (vbasis[j] != -2) continue;
        written_var_name(d, names, j, var);
        outfile_printf(out, " UL %-8s\n", var);
    }
    outfile_printf(out, "ENDATA\n");
    return 0;
}

int write_basis_file(Model *model, const char *filename, int *opened) {
    if (opened != nullptr) *opened = 0;
    KSM_TRY(check_model(model, 1));
    ModelData *d = model->data;
    Env *env = model->env;
    if (d == nullptr || d->num_vars <= 0 || d->num_constrs <= 0) {
        set_model_error(model, ERR_FILE_WRITE, 1, "Unable to retrieve basis for current model");
        return ERR_FILE_WRITE;
    }
    int n = d->num_vars, m = d->num_constrs;
    int *vbasis = static_cast<int *>(env_malloc(env, sizeof(int) * size_t(n)));
    int *cbasis = static_cast<int *>(env_malloc(env, sizeof(int) * size_t(m)));
    OutFile *out = nullptr;
    int rc = (vbasis == nullptr || cbasis == nullptr) ? ERR_OUT_OF_MEMORY : 0;
    if (rc != 0) goto cleanup;
    rc = model_hooks()->simplex.solution_basis(model, vbasis, cbasis);
    if (rc != 0) {
        set_model_error(model, rc, 1, "Unable to retrieve basis for current model");
        goto cleanup;
    }
    out = outfile_open(env, filename);
    if (out == nullptr) {
        rc = ERR_FILE_WRITE;
        set_model_error(model, rc, 1, "Unable to write to file '%s'", filename);
        goto cleanup;
    }
    if (opened != nullptr) *opened = 1;
    rc = data_with_names(model, 1, "write basis file", [&](const WrittenNames *names) {
        return basis_write_lines(model, names, out, vbasis, cbasis);
    });
    // The output is closed on every way out: kept after a clean write,
    // discarded after a failed one so that the target keeps what it held.
    if (rc != 0) {
        outfile_discard(env, out);
    } else if (outfile_close(env, out) != 0) {
        rc = ERR_FILE_WRITE;
        set_model_error(model, rc, 1, "Unable to write to file '%s'", filename);
    }
cleanup:
    env_free(env, vbasis);
    env_free(env, cbasis);
    return rc;
}
