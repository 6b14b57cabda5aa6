// MIP hint files (.hnt: a hinted value and a hint priority per variable) and
// branching priority files (.ord: a priority per variable).
#include <cstdio>

#include "files/file_formats.h"
#include "files/name_value_list.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/logging.h"
#include "runtime/text.h"

namespace {

constexpr int HINT_NAME_BUFFER = NAME_VAR_COPY_LIMIT + 32;

int hint_num_vars(const Model *model) {
    return model->data != nullptr ? model->data->num_vars : 0;
}

// 1 when some variable has a hinted value.
int hint_values_present(const Model *model) {
    if (model->elem_attrs.var_hint_val == nullptr) return 0;
    const int n = hint_num_vars(model);
    for (int j = 0; j < n; j++)
        if (model->elem_attrs.var_hint_val[j] != MODEL_UNDEFINED) return 1;
    return 0;
}

// 1 when hint priorities were given (VarHintPri was set).
int hint_priorities_present(const Model *model) { return model->elem_attrs.var_hint_pri != nullptr ? 1 : 0; }

int priority_all_zero(const Model *model) {
    const int n = hint_num_vars(model);
    for (int j = 0; j < n; j++)
        if (model->elem_attrs.branch_priority[j] != 0) return 0;
    return 1;
}

// The lines of a priority file: the header and every nonzero priority.
int priority_body(Model *model, const WrittenNames *names, OutFile *out) {
    outfile_printf(out, "# MIP branch priorities\n");
    char name[HINT_NAME_BUFFER];
    const int n = hint_num_vars(model);
    for (int j = 0; j < n; j++) {
        const int priority = model->elem_attrs.branch_priority[j];
        if (priority == 0) continue;
        written_var_name(model->data, names, j, name);
        outfile_printf(out, "%s %d\n", name, priority);
    }
    return 0;
}

int hint_list_reader(Model *model, FILE *file, ListLine *line) {
    return list_read_hints(model, file, line, 0);
}

int priority_list_reader(Model *model, FILE *file, ListLine *line) {
    return list_read_ints(model, file, line, "BranchPriority", LIST_KIND_VAR,
                          "[var_name] [integer_value]", 0);
}

using LinesWriter = int (*)(Model *model, const WrittenNames *names, OutFile *out);

// The names checked, then the body written with them.
int hint_write_lines(Model *model, OutFile *out, const char *what, LinesWriter body) {
    WrittenNames names = {};
    KSM_TRY(written_var_names_checked(model, what, &names));
    return body(model, &names, out);
}

// Opens the output, checks the names, writes the body and closes.  what
// names the file in the default-names warning.
int hint_write_file(Model *model, const char *filename, int *opened, const char *what,
                    LinesWriter body) {
    LocaleGuard guard = {nullptr, nullptr};
    KSM_TRY(push_c_locale(model->env, &guard));
    OutFile *out = outfile_open(model->env, filename);
    if (out == nullptr) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 0, "Unable to open file '%s' for output",
                        filename);
        pop_c_locale(&guard);
        return ERR_INVALID_ARGUMENT;
    }
    if (opened != nullptr) *opened = 1;
    const int written = hint_write_lines(model, out, what, body);
    // The output is finished on every way out: closed after a clean write,
    // discarded after a failed one.
    const int rc = list_outfile_finish(model, out, filename, written);
    pop_c_locale(&guard);
    return rc;
}

// The hinted values of the first n variables and their priorities.
int hint_arrays_get(Model *model, int n, double *values, int *priorities) {
    KSM_TRY(KSMgetdblattrarray(model, "VarHintVal", 0, n, values));
    return KSMgetintattrarray(model, "VarHintPri", 0, n, priorities);
}

// The lines of a hint file: the header and every hinted value with its
// priority.
int hint_lines_write(Model *model, const WrittenNames *names, OutFile *out) {
    Env *env = model->env;
    const int n = hint_num_vars(model);
    double *values = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(n > 0 ? n : 1)));
    int *priorities = static_cast<int *>(env_malloc(env, sizeof(int) * size_t(n > 0 ? n : 1)));
    int rc = values == nullptr || priorities == nullptr ? ERR_OUT_OF_MEMORY : 0;
    if (rc != 0) goto cleanup;
    if (n > 0) {
        rc = hint_arrays_get(model, n, values, priorities);
        if (rc != 0) {
            set_model_error(model, rc, 1, "No MIP hints available");
            goto cleanup;
        }
    }
    outfile_printf(out, "# MIP variable hints\n");
    for (int j = 0; j < n; j++) {
        if (values[j] == MODEL_UNDEFINED) continue;
        char name[HINT_NAME_BUFFER];
        char number[32];
        written_var_name(model->data, names, j, name);
        format_double(number, values[j]);
        outfile_printf(out, "%s %s %d\n", name, number, priorities[j]);
    }
cleanup:
    env_free(env, values);
    env_free(env, priorities);
    return rc;
}

}  // namespace

int hint_file_read(Model *model, const char *filename) {
    return list_read_file(model, filename, hint_list_reader, "Problem reading MIP hints", 0);
}

int hint_file_write(Model *model, const char *filename, int *opened) {
    if (!hint_values_present(model)) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1, "No MIP hints available");
        return ERR_DATA_NOT_AVAILABLE;
    }
    if (!hint_priorities_present(model))
        log_printf(model->env,
                   "Warning: MIP hint values specified with no priorities specified;"
                   " defaulting to all 0.\n");
    return hint_write_file(model, filename, opened, "MIP hint file", hint_lines_write);
}

int priority_file_read(Model *model, const char *filename) {
    return list_read_file(model, filename, priority_list_reader, "Problem reading priority file",
                          0);
}

int priority_file_write(Model *model, const char *filename, int *opened) {
    if (model->elem_attrs.branch_priority == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1, "No priorities available");
        return ERR_DATA_NOT_AVAILABLE;
    }
    if (priority_all_zero(model))
        log_printf(model->env, "Warning: all MIP branching priority are zero\n");
    return hint_write_file(model, filename, opened, "MIP branching priority file", priority_body);
}
