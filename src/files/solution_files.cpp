// Solution files (.sol), summary files (.sum) and MIP start files (.mst).
// A solution file names every variable with its value; a MIP start file has
// the same lines for the values a start defines, so either can be read back
// as a MIP start.
#include <cstdio>
#include <cstring>

#include "files/file_formats.h"
#include "files/name_value_list.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution_query.h"
#include "model/warm_start.h"
#include "model/start_columns.h"
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/logging.h"
#include "runtime/text.h"

namespace {

// Text buffer of a variable name as the writers print it.
constexpr int SOL_NAME_BUFFER = NAME_VAR_COPY_LIMIT + 32;

int sol_num_vars(const Model *model) { return model->data != nullptr ? model->data->num_vars : 0; }

// How a writer reports an output that does not open.
enum : int {
    SOL_OPEN_WRITE = 0,       // 10013 "Unable to write to file '%s'"
    SOL_OPEN_FOR_OUTPUT = 1,  // 10003 "Unable to open file '%s' for output"
};

// Opens the output of a writer; on failure the model error of open_mode is
// set with force and its code returned.
int sol_open(Model *model, const char *filename, int *opened, OutFile **out,
             int open_mode = SOL_OPEN_WRITE) {
    *out = outfile_open(model->env, filename);
    if (*out == nullptr) {
        if (open_mode == SOL_OPEN_FOR_OUTPUT) {
            set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Unable to open file '%s' for output",
                            filename);
            return ERR_INVALID_ARGUMENT;
        }
        set_model_error(model, ERR_FILE_WRITE, 1, "Unable to write to file '%s'", filename);
        return ERR_FILE_WRITE;
    }
    if (opened != nullptr) *opened = 1;
    return 0;
}

// One "name value" line per variable; with skip_undefined, values of 1e101
// are left out, with skip_zero exact zeros.
int sol_value_lines(Model *model, const WrittenNames *names, const double *values, OutFile *out,
                    int skip_undefined, int skip_zero) {
    char name[SOL_NAME_BUFFER];
    char number[32];
    const int n = sol_num_vars(model);
    for (int j = 0; j < n; j++) {
        if (skip_undefined && values[j] == MODEL_UNDEFINED) continue;
        if (skip_zero && values[j] == 0.0) continue;
        written_var_name(model->data, names, j, name);
        format_double(number, values[j]);
        outfile_printf(out, "%s %s\n", name, number);
    }
    return 0;
}

// Runs a file writer body between the open, the name check and the close.
using SolBody = int (*)(Model *model, const WrittenNames *names, OutFile *out, int arg);

// The names checked, then the body written with them.
int sol_write_lines(Model *model, OutFile *out, const char *what, SolBody body, int arg) {
    WrittenNames names = {};
    KSM_TRY(written_var_names_checked(model, what, &names));
    return body(model, &names, out, arg);
}

int sol_write_file(Model *model, const char *filename, int *opened, const char *what, SolBody body,
                   int arg, int open_mode = SOL_OPEN_WRITE) {
    LocaleGuard guard = {nullptr, nullptr};
    KSM_TRY(push_c_locale(model->env, &guard));
    OutFile *out = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(sol_open(model, filename, opened, &out, open_mode));
    // The output is finished on every way out: closed after a clean write,
    // discarded after a failed one.
    rc = list_outfile_finish(model, out, filename, sol_write_lines(model, out, what, body, arg));
cleanup:
    pop_c_locale(&guard);
    return rc;
}

// The solution lines with the variable names of `names`.
int sol_lines_write_named(Model *model, const WrittenNames *names, const double *values,
                          double objective, OutFile *out) {
    if (names->model_name != nullptr && names->model_name[0] != '\0')
        outfile_printf(out, "# Solution for model %s\n", names->model_name);
    if (objective != MODEL_UNDEFINED) {
        char number[32];
        format_double(number, objective);
        outfile_printf(out, "# Objective value = %s\n", number);
    }
    return sol_value_lines(model, names, values, out, 0,
                           model->env->pv.KEST_PAR_SPARSESOLFILE == 1);
}

// The values and the objective of pool solution `solution`.
int sol_pool_read(Model *model, int solution, int n, double *values, double *objective) {
    if (n > 0) KSM_TRY(solution_pool_x_at(model, solution, values));
    return solution_pool_objective_at(model, solution, objective);
}

// The body of a solution file: solution number `solution` of the pool, or
// X and ObjVal for 0.
int sol_body(Model *model, const WrittenNames *names, OutFile *out, int solution) {
    Env *env = model->env;
    const int n = sol_num_vars(model);
    double *values = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(n > 0 ? n : 1)));
    if (values == nullptr) return ERR_OUT_OF_MEMORY;
    double objective = MODEL_UNDEFINED;
    int rc = 0;
    if (solution > 0) {
        // The pool solution is read by its number: SolutionNumber, the
        // user's selector, is not touched.
        KSM_TRY_GOTO(sol_pool_read(model, solution, n, values, &objective));
    } else {
        if (n > 0) KSM_TRY_GOTO(KSMgetdblattrarray(model, "X", 0, n, values));
        if (KSMgetdblattr(model, "ObjVal", &objective) != 0) {
            objective = MODEL_UNDEFINED;
            clear_error(env);
        }
    }
    KSM_TRY_GOTO(sol_lines_write_named(model, names, values, objective, out));

cleanup:
    env_free(env, values);
    return rc;
}

}  // namespace

int sol_lines_write(Model *model, const double *values, double objective, OutFile *out) {
    WrittenNames names = {};
    names.model_name = model->data->model_name;
    names.var = model->data->names.var_name;
    return sol_lines_write_named(model, &names, values, objective, out);
}

int sol_file_write(Model *model, const char *filename, int solution, int *opened) {
    int count = 0;
    KSM_TRY(KSMgetintattr(model, "SolCount", &count));
    if (count == 0) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1, "No solution available");
        return ERR_DATA_NOT_AVAILABLE;
    }
    return sol_write_file(model, filename, opened, "solution file", sol_body, solution);
}

namespace {

// The lines of a summary file.  Of the optional attributes only those that
// can be read are written.
int summary_lines(Model *model, OutFile *out) {
    char number[32];
    int status = 0;
    int count = 0;
    double value = 0.0;
    KSM_TRY(KSMgetintattr(model, "Status", &status));
    outfile_printf(out, "STATUS=%d\n", status);
    KSM_TRY(KSMgetintattr(model, "SolCount", &count));
    outfile_printf(out, "SOLCOUNT=%d\n", count);
    if (count > 0 && KSMgetdblattr(model, "ObjVal", &value) == 0) {
        format_double(number, value);
        outfile_printf(out, "OBJVAL=%s\n", number);
    }
    if (KSMgetdblattr(model, "ObjBound", &value) == 0) {
        format_double(number, value);
        outfile_printf(out, "OBJBOUND=%s\n", number);
    }
    if (KSMgetdblattr(model, "Runtime", &value) == 0)
        outfile_printf(out, "RUNTIME=%.2f\n", value);
    if (KSMgetdblattr(model, "Work", &value) == 0) outfile_printf(out, "WORK=%.2f\n", value);
    if (KSMgetdblattr(model, "IterCount", &value) == 0)
        outfile_printf(out, "ITERCOUNT=%.0f\n", value);
    KSM_TRY(KSMgetdblattr(model, "NodeCount", &value));
    outfile_printf(out, "NODECOUNT=%.0f\n", value);
    // Attributes that could not be read leave no message behind unless the
    // writer fails on them.
    clear_error(model->env);
    return 0;
}

}  // namespace

int summary_file_write(Model *model, const char *filename, int *opened) {
    LocaleGuard guard = {nullptr, nullptr};
    KSM_TRY(push_c_locale(model->env, &guard));
    OutFile *out = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(sol_open(model, filename, opened, &out));
    rc = list_outfile_finish(model, out, filename, summary_lines(model, out));
cleanup:
    pop_c_locale(&guard);
    return rc;
}

namespace {

// Stored start k; 10005 "No MIP start available" when there is none of
// that number.
int mip_start_selected(Model *model, int k, int n, double *values) {
    int num_start = 0;
    KSM_TRY(KSMgetintattr(model, "NumStart", &num_start));
    if (k < 0 || k >= num_start) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1, "No MIP start available");
        return ERR_DATA_NOT_AVAILABLE;
    }
    return n > 0 ? mip_start_get_at(model, k, 0, n, nullptr, values) : 0;
}

// The values to write: with from_solution, X reduced to the variables a
// start needs (the others set to 1e101); else, or when X cannot be read,
// stored start `start_number`.
int mip_start_values(Model *model, int n, int from_solution, int start_number, double *values,
                     char *marks) {
    if (from_solution) {
        if (n == 0) return 0;  // nothing to write but the first line
        const int rc = KSMgetdblattrarray(model, "X", 0, n, values);
        if (rc == 0) {
            KSM_TRY(start_column_selection(model->env, model, values, marks));
            for (int j = 0; j < n; j++) {
                if (!marks[j]) values[j] = MODEL_UNDEFINED;
            }
            return 0;
        }
        if (rc != ERR_DATA_NOT_AVAILABLE) return rc;
        clear_error(model->env);
    }
    return mip_start_selected(model, start_number, n, values);
}

int mip_start_body(Model *model, const WrittenNames *names, OutFile *out, int from_solution) {
    return write_mip_start_lines(model, names, out, from_solution, model->env->pv.StartNumber);
}

}  // namespace

int write_mip_start_lines(Model *model, const WrittenNames *names, OutFile *out,
                          int from_solution, int start_number) {
    Env *env = model->env;
    const int n = sol_num_vars(model);
    EnvArray<double> values;
    EnvArray<char> marks;
    KSM_TRY(values.reserve(env, n > 0 ? n : 1));
    KSM_TRY(marks.reserve(env, n > 0 ? n : 1));
    KSM_TRY(mip_start_values(model, n, from_solution, start_number, values.data(), marks.data()));
    outfile_printf(out, "# MIP start\n");
    return sol_value_lines(model, names, values.data(), out, 1, 0);
}

int write_mip_start_file(Model *model, const char *filename, int *opened) {
    // The current solution when there is one, else the stored start that
    // StartNumber selects; with neither there is nothing to write.
    int count = 0;
    if (KSMgetintattr(model, "SolCount", &count) != 0) {
        count = 0;
        clear_error(model->env);
    }
    int num_start = 0;
    KSM_TRY(KSMgetintattr(model, "NumStart", &num_start));
    if (count == 0 && num_start == 0) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1, "No MIP starts available");
        return ERR_DATA_NOT_AVAILABLE;
    }
    return sol_write_file(model, filename, opened, "MIP start file", mip_start_body, 1,
                          SOL_OPEN_FOR_OUTPUT);
}

namespace {

int mip_start_list_reader(Model *model, FILE *file, ListLine *line) {
    return list_read_doubles_skipping(model, file, line, "Start", LIST_KIND_VAR,
                                      "[var_name] [float_value]");
}

}  // namespace

int read_mip_start_file(Model *model, const char *filename) {
    return list_read_file(model, filename, mip_start_list_reader, "Problem reading MIP start", 1);
}
