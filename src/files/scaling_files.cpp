// Scaling files (.scl) and norm files (.nrm).
//
// A scaling file holds the objective factor and one factor per constraint
// and variable; reading it leaves the factors as the model's pending user
// scaling, which the next scaling of the model adopts.  A norm file holds
// for every constraint and variable its simplex status (the basis position
// of a basic one) and the dual pricing norm of each basic one; reading it
// sets VBasis and CBasis and, when every norm is usable, the stored dual
// norms.  Both readers share the line rules and name lookup of
// basis_files.cpp.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "files/basis_files.h"
#include "files/file_formats.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/simplex_codes.h"
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/logging.h"
#include "runtime/text.h"

namespace {

constexpr int STATUS_UNSET = INT_MIN;

// A reader error tied to the current line: logged with the line and set
// (forced) with its message.
int data_line_error(Model *model, const DataLineReader *r, const char *message) {
    log_printf(model->env, "Error at line %llu:\n%s\n", r->line_no, r->line);
    set_model_error(model, ERR_FILE_READ, 1, "%s", message);
    return ERR_FILE_READ;
}

int data_is_entry(const DataLineReader *r) {
    return r->line[0] == ' ' || r->line[0] == '\t';
}

int data_header_is(const DataLineReader *r, char letter) {
    return toupper(static_cast<unsigned char>(r->line[0])) == letter;
}

// A scale factor must be a positive finite number.
int scale_factor_usable(double v) {
    return std::isfinite(v) && v > 0.0;
}

// Reads "name factor" entries of one section into factors[offset + index].
// Ends at the first significant line that is not an entry (have is 0 at
// the end of the file).  Returns 0 or the error code.
int scaling_read_entries(Model *model, DataLineReader *r, int *have, DataNameFinder *finder,
                         double *factors, int offset, const char *bad_name, const char *bad_factor,
                         int *count) {
    *count = 0;
    while (*have && data_is_entry(r)) {
        char copy[DATA_LINE_LIMIT + 2];
        memcpy(copy, r->line, sizeof(copy));
        char *tokens[2];
        int n = data_split_tokens(copy, tokens, 2);
        int index = n >= 1 ? data_find_name(finder, tokens[0]) : -1;
        if (index < 0) return data_line_error(model, r, bad_name);
        double v = 0.0;
        if (n < 2 || !data_parse_number(tokens[1], &v) || !scale_factor_usable(v))
            return data_line_error(model, r, bad_factor);
        factors[offset + index] = v;
        (*count)++;
        *have = data_read_significant(r);
    }
    return 0;
}

// Every factor of a section was given (a repeated entry does not stand in
// for an omitted one).
int scaling_all_given(const double *factors, int from, int count) {
    for (int k = 0; k < count; k++)
        if (!(factors[from + k] > 0.0)) return 0;
    return 1;
}

int scaling_parse(Model *model, const WrittenNames *names, DataLineReader *r, double *factors,
                  double *obj_factor) {
    ModelData *d = model->data;
    int n = d->num_vars, m = d->num_constrs;
    DataNameFinder rows = {names->constr, m, -1, 1, default_row_index};
    DataNameFinder cols = {names->var, n, -1, 1, default_col_index};

    int have = data_read_significant(r);
    while (have && data_is_entry(r)) have = data_read_significant(r);
    if (!have || !data_header_is(r, 'O'))
        return data_line_error(model, r, "Scaling reader: no objective section");
    have = data_read_significant(r);
    // A file without an objective factor keeps the objective unscaled.
    *obj_factor = 1.0;
    if (have && data_is_entry(r)) {
        char copy[DATA_LINE_LIMIT + 2];
        memcpy(copy, r->line, sizeof(copy));
        char *tokens[1];
        double v = 0.0;
        if (data_split_tokens(copy, tokens, 1) < 1 || !data_parse_number(tokens[0], &v) ||
            !scale_factor_usable(v))
            return data_line_error(model, r, "Scaling reader: bad objective scaling");
        *obj_factor = v;
        have = data_read_significant(r);
    }

    while (have && data_is_entry(r)) have = data_read_significant(r);
    if (!have || !data_header_is(r, 'R'))
        return data_line_error(model, r, "Scaling reader: no row section");
    have = data_read_significant(r);
    int count = 0;
    int rc =
        scaling_read_entries(model, r, &have, &rows, factors, n, "Scaling reader: bad row scaling",
                             "Scaling reader: bad row scaling factor", &count);
    if (rc != 0) return rc;
    if (count != m || !scaling_all_given(factors, n, m))
        return data_line_error(model, r, "Scaling reader: not enough row scale values");

    if (!have || !data_header_is(r, 'C'))
        return data_line_error(model, r, "Scaling reader: no column section");
    have = data_read_significant(r);
    if (!have || !data_is_entry(r))
        return data_line_error(model, r, "Scaling reader: not enough column scale values");
    KSM_TRY(scaling_read_entries(model, r, &have, &cols, factors, 0,
                                 "Scaling reader: bad column scaling",
                                 "Scaling reader: bad column scaling factor", &count));
    if (count != n || !scaling_all_given(factors, 0, n))
        return data_line_error(model, r, "Scaling reader: not enough column scale values");

    while (have && data_is_entry(r)) have = data_read_significant(r);
    if (have && !data_header_is(r, 'E'))
        return data_line_error(model, r, "Scaling reader: no ENDDATA");
    return 0;
}

// The start both readers share: checks the model, refuses a remote model
// and one without columns or rows (`what` names the data in the message),
// then opens `filename`.  Returns the open file with *n, *m and *kind set,
// or nullptr with the error code in *rc.
FILE *data_reader_open(Model *model, const char *filename, const char *what, int *n, int *m,
                       char *kind, int *rc) {
    *rc = check_model(model, 1);
    if (*rc != 0) return nullptr;
    ModelData *d = model->data;
    *rc = ERR_FILE_READ;
    if (model->remote_id > 0) {
        set_model_error(model, ERR_FILE_READ, 1, "not available for remote");
        return nullptr;
    }
    *n = d != nullptr ? d->num_vars : 0;
    *m = d != nullptr ? d->num_constrs : 0;
    if (*n <= 0 || *m <= 0) {
        set_model_error(model, ERR_FILE_READ, 1, "Cannot read %s for a model with %d cols and %d rows",
                        what, *n, *m);
        return nullptr;
    }
    FILE *file = data_open_for_reading(model, filename, kind);
    if (file != nullptr) *rc = 0;
    return file;
}

}  // namespace

int read_scaling_file(Model *model, const char *filename) {
    int n = 0, m = 0, rc = 0;
    char kind = 'f';
    FILE *file = data_reader_open(model, filename, "a scaling", &n, &m, &kind, &rc);
    if (file == nullptr) return rc;
    ModelData *d = model->data;
    Env *env = model->env;
    double *factors = static_cast<double *>(env_calloc(env, size_t(n) + size_t(m), sizeof(double)));
    DataLineReader *r = static_cast<DataLineReader *>(env_calloc(env, 1, sizeof(DataLineReader)));
    rc = (factors == nullptr || r == nullptr) ? ERR_OUT_OF_MEMORY : 0;
    double obj_factor = 0.0;
    if (rc == 0) {
        r->file = file;
        rc = data_with_names(model, 0, "read scaling file", [&](const WrittenNames *names) {
            const int parsed = scaling_parse(model, names, r, factors, &obj_factor);
            return data_zero_byte_error(model, r, parsed);
        });
    }
    env_free(env, r);
    // The file is closed before the model takes its factors: a damaged
    // compressed file, found out by the close, leaves the scaling as it was.
    int closed =
        rc == 0 ? file_close_read_to_end(file, kind) : file_close_maybe_compressed(file, kind);
    if (closed != 0 && rc == 0) {
        rc = ERR_FILE_READ;
        set_model_error(model, rc, 1, "Unable to read file %s", filename);
    }
    if (rc == 0) {
        // The model drops its own scaling and keeps the file's factors as
        // the pending user scaling.
        d->scaling.keep = 0;
        model_unscale(model, 0);
        env_free(env, d->scaling.saved);
        d->scaling.saved = factors;
        d->scaling.saved_len = n + m;
        d->scaling.saved_obj_scale = obj_factor;
        d->scaling.keep = 1;
        factors = nullptr;
    }
    env_free(env, factors);
    return rc;
}

namespace {

// Opens the output of a scaling or norm file and runs the body with the
// names to write; a failed write leaves no partial file (the target keeps
// what it held before).
template <typename Body>
int data_write_file(Model *model, const char *filename, int *opened, const char *what, Body body) {
    Env *env = model->env;
    OutFile *out = outfile_open(env, filename);
    if (out == nullptr) {
        set_model_error(model, ERR_FILE_WRITE, 1, "Unable to write to file '%s'", filename);
        return ERR_FILE_WRITE;
    }
    if (opened != nullptr) *opened = 1;
    int rc = data_with_names(model, 1, what,
                             [&](const WrittenNames *names) { return body(out, names); });
    // The output is closed on every way out: kept after a clean write,
    // discarded after a failed one.
    if (rc != 0) {
        outfile_discard(env, out);
    } else if (outfile_close(env, out) != 0) {
        rc = ERR_FILE_WRITE;
        set_model_error(model, rc, 1, "Unable to write to file '%s'", filename);
    }
    return rc;
}

}  // namespace

int write_scaling_file(Model *model, const char *filename, int *opened) {
    if (opened != nullptr) *opened = 0;
    KSM_TRY(check_model(model, 1));
    ModelData *d = model->data;
    if (model->remote_id > 0) {
        set_model_error(model, ERR_FILE_WRITE, 1, "not available for remote");
        return ERR_FILE_WRITE;
    }
    if (d == nullptr || d->num_vars <= 0 || d->num_constrs <= 0) {
        set_model_error(model, ERR_FILE_WRITE, 1, "Unable to retrieve scaling for current model");
        return ERR_FILE_WRITE;
    }
    return data_write_file(model, filename, opened, "write scaling file",
                           [&](OutFile *out, const WrittenNames *names) {
        char name[NAME_BUFFER], num[64];
        double obj = d->scaling.obj_scale != 0.0 ? d->scaling.obj_scale : 1.0;
        format_double(num, obj);
        outfile_printf(out, "OBJECTIVE SCALING\n");
        outfile_printf(out, "  %s\n", num);
        outfile_printf(out, "ROW SCALING\n");
        if (d->scaling.col_scale != nullptr && d->scaling.row_scale != nullptr) {
            for (int i = 0; i < d->num_constrs; i++) {
                written_constr_name(names, i, name);
                format_double(num, d->scaling.row_scale[i]);
                outfile_printf(out, " %-8s %s\n", name, num);
            }
        }
        outfile_printf(out, "COLUMN SCALING\n");
        if (d->scaling.col_scale != nullptr) {
            for (int j = 0; j < d->num_vars; j++) {
                written_var_name(d, names, j, name);
                format_double(num, d->scaling.col_scale[j]);
                outfile_printf(out, " %-8s %s\n", name, num);
            }
        }
        outfile_printf(out, "ENDATA\n");
        return 0;
    });
}

// ---- Norm files ----

int write_norms_file(Model *model, const char *filename, int *opened) {
    if (opened != nullptr) *opened = 0;
    KSM_TRY(check_model(model, 1));
    ModelData *d = model->data;
    Env *env = model->env;
    if (model->remote_id > 0) {
        set_model_error(model, ERR_FILE_WRITE, 1, "not available for remote");
        return ERR_FILE_WRITE;
    }
    if (d == nullptr || d->num_vars <= 0 || d->num_constrs <= 0 || model->simplex == nullptr) {
        set_model_error(model, ERR_FILE_WRITE, 1, "Unable to retrieve norms for current model");
        return ERR_FILE_WRITE;
    }
    int n = d->num_vars, m = d->num_constrs;
    const int32_t *status = model_hooks()->simplex.workspace_status(model, n, m);
    if (status == nullptr) {
        set_model_error(model, ERR_FILE_WRITE, 1, "Unable to write to file '%s'", filename);
        return ERR_FILE_WRITE;
    }
    double *norms = static_cast<double *>(env_calloc(env, size_t(n) + size_t(m), sizeof(double)));
    if (norms == nullptr) return ERR_OUT_OF_MEMORY;
    // Without dual norms in the workspace every norm is written as 0.
    if (model_hooks()->simplex.workspace_norms(model, 0, n, nullptr, norms, 0, 2, nullptr) != 0 ||
        model_hooks()->simplex.workspace_norms(model, 0, m, nullptr, norms + n, 1, 2, nullptr) != 0)
        memset(norms, 0, sizeof(double) * (size_t(n) + size_t(m)));
    int rc = data_write_file(model, filename, opened, "write norm file",
                             [&](OutFile *out, const WrittenNames *names) {
        char name[NAME_BUFFER], num[64];
        outfile_printf(out, "ROW BASIS NORMS\n");
        for (int i = 0; i < m; i++) {
            written_constr_name(names, i, name);
            format_double(num, status[n + i] >= 0 ? norms[n + i] : 0.0);
            outfile_printf(out, " %-8s %8d %22s\n", name, int(status[n + i]), num);
        }
        outfile_printf(out, "COLUMN BASIS NORMS\n");
        for (int j = 0; j < n; j++) {
            written_var_name(d, names, j, name);
            format_double(num, status[j] >= 0 ? norms[j] : 0.0);
            outfile_printf(out, " %-8s %8d %22s\n", name, int(status[j]), num);
        }
        outfile_printf(out, "ENDATA\n");
        return 0;
    });
    env_free(env, norms);
    return rc;
}

namespace {

// What the norm reader collects: per entry (variables, then constraints at
// num_vars + index) the status and the norm, and whether every basic norm
// is usable.
struct NormRead {
    int *status;
    double *norm;
    int norms_usable;
};

struct NormSectionText {
    const char *bad_name;
    const char *bad_status;
    const char *bad_norm;
};

int norm_read_entries(Model *model, DataLineReader *r, int *have, DataNameFinder *finder,
                      int offset, const NormSectionText *text, NormRead *nr) {
    int m = model->data->num_constrs;
    while (*have && data_is_entry(r)) {
        char copy[DATA_LINE_LIMIT + 2];
        memcpy(copy, r->line, sizeof(copy));
        char *tokens[3];
        int count = data_split_tokens(copy, tokens, 3);
        int index = count >= 1 ? data_find_name(finder, tokens[0]) : -1;
        if (index < 0) return data_line_error(model, r, text->bad_name);
        char *end = nullptr;
        errno = 0;
        long status = count >= 2 ? strtol(tokens[1], &end, 10) : 0;
        if (count < 2 || end == tokens[1] || *end != '\0' || errno != 0 ||
            status < NONBASIC_WIDE_FREE || status > m - 1)
            return data_line_error(model, r, text->bad_status);
        double norm = 0.0;
        // A norm is never negative; NaN is refused with it.
        if (count < 3 || !data_parse_number(tokens[2], &norm) || std::isnan(norm) || norm < 0.0)
            return data_line_error(model, r, text->bad_norm);
        nr->status[offset + index] = int(status);
        nr->norm[offset + index] = norm;
        *have = data_read_significant(r);
    }
    return 0;
}

int norm_parse(Model *model, const WrittenNames *names, DataLineReader *r, NormRead *nr) {
    ModelData *d = model->data;
    int n = d->num_vars, m = d->num_constrs;
    DataNameFinder rows = {names->constr, m, -1, 1, default_row_index};
    DataNameFinder cols = {names->var, n, -1, 1, default_col_index};
    static const NormSectionText ROW_TEXT = {"Norm reader: bad row name",
                                             "Norm reader: bad row basis status",
                                             "Norm reader: bad row norm"};
    static const NormSectionText COL_TEXT = {"Norm reader: bad column name",
                                             "Norm reader: bad column basis status",
                                             "Norm reader: bad column norm"};
    int have = data_read_significant(r);
    while (have && data_is_entry(r)) have = data_read_significant(r);
    if (!have || !data_header_is(r, 'R'))
        return data_line_error(model, r, "Norm reader: no row section");
    have = data_read_significant(r);
    KSM_TRY(norm_read_entries(model, r, &have, &rows, n, &ROW_TEXT, nr));
    if (!have || !data_header_is(r, 'C'))
        return data_line_error(model, r, "Norm reader: no column section");
    have = data_read_significant(r);
    KSM_TRY(norm_read_entries(model, r, &have, &cols, 0, &COL_TEXT, nr));
    if (have && !data_header_is(r, 'E'))
        return data_line_error(model, r, "Norm reader: no ENDDATA");
    return 0;
}

// Checks the statuses read: every entry given and one basic entry per
// basis position count; positions claimed twice make every basic entry
// plain basic.  Clears norms_usable when a basic norm is not positive and
// finite.
int norm_check_basis(Model *model, NormRead *nr) {
    ModelData *d = model->data;
    int n = d->num_vars, m = d->num_constrs;
    int *position = static_cast<int *>(env_malloc(model->env, sizeof(int) * size_t(m)));
    if (position == nullptr) return ERR_OUT_OF_MEMORY;
    for (int i = 0; i < m; i++) position[i] = -1;
    int basic = 0, unique = 1, complete = 1;
    for (int k = 0; k < n + m; k++) {
        int s = nr->status[k];
        if (s == STATUS_UNSET) {
            complete = 0;
            continue;
        }
        if (s < 0) continue;
        basic++;
        if (position[s] < 0)
            position[s] = k;
        else
            unique = 0;
        if (!(nr->norm[k] > 0.0) || !std::isfinite(nr->norm[k])) nr->norms_usable = 0;
    }
    env_free(model->env, position);
    if (!complete || basic != m) {
        set_model_error(model, ERR_FILE_READ, 1, "Norm reader: not a valid basis");
        return ERR_FILE_READ;
    }
    if (!unique)
        for (int k = 0; k < n + m; k++)
            if (nr->status[k] > 0) nr->status[k] = 0;
    return 0;
}

// Gives the model the basis of a norm file read into nr, and its norms when
// they can be used.
int norm_apply(Model *model, NormRead *nr, int n, int m) {
    KSM_TRY(norm_check_basis(model, nr));
    KSM_TRY(KSMsetintattrarray(model, "VBasis", 0, n, nr->status));
    KSM_TRY(KSMsetintattrarray(model, "CBasis", 0, m, nr->status + n));
    if (!nr->norms_usable) return 0;
    KSM_TRY(KSMsetdblattrarray(model, "VDualNorm", 0, n, nr->norm));
    KSM_TRY(KSMsetdblattrarray(model, "CDualNorm", 0, m, nr->norm + n));
    Env *env = model->env;
    log_printf(env, "Warning: basis header and norms read.  Set:\n");
    log_printf(env, "  KEST_PAR_EXACTNORM=2 to use them both\n");
    log_printf(env, "  KEST_PAR_EXACTNORM=1 to use only the norms.\n");
    return 0;
}

}  // namespace

int read_norms_file(Model *model, const char *filename) {
    int n = 0, m = 0, rc = 0;
    char kind = 'f';
    FILE *file = data_reader_open(model, filename, "norms", &n, &m, &kind, &rc);
    if (file == nullptr) return rc;
    Env *env = model->env;
    size_t total = size_t(n) + size_t(m);
    NormRead nr = {static_cast<int *>(env_malloc(env, sizeof(int) * total)),
                   static_cast<double *>(env_calloc(env, total, sizeof(double))), 1};
    DataLineReader *r = static_cast<DataLineReader *>(env_calloc(env, 1, sizeof(DataLineReader)));
    rc = (nr.status == nullptr || nr.norm == nullptr || r == nullptr) ? ERR_OUT_OF_MEMORY : 0;
    if (rc == 0) {
        for (size_t k = 0; k < total; k++) nr.status[k] = STATUS_UNSET;
        r->file = file;
        rc = data_with_names(model, 0, "read norm file", [&](const WrittenNames *names) {
            const int parsed = norm_parse(model, names, r, &nr);
            return data_zero_byte_error(model, r, parsed);
        });
    }
    env_free(env, r);
    // The file is closed before the model takes the basis and the norms: a
    // damaged compressed file, found out by the close, leaves them as they
    // were.
    int closed =
        rc == 0 ? file_close_read_to_end(file, kind) : file_close_maybe_compressed(file, kind);
    if (closed != 0 && rc == 0) {
        rc = ERR_FILE_READ;
        set_model_error(model, rc, 1, "Unable to read file %s", filename);
    }
    if (rc != 0) goto cleanup;
    rc = norm_apply(model, &nr, n, m);
cleanup:
    env_free(env, nr.status);
    env_free(env, nr.norm);
    return rc;
}
