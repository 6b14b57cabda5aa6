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
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/logging.h"
#include "runtime/text.h"

namespace {

// Text buffer of a variable name as the writers print it.
constexpr int SOL_NAME_BUFFER = NAME_VAR_COPY_LIMIT + 32;

int sol_num_vars(const Model *model) { return model->data != nullptr ? model->data->num_vars : 0; }

// Opens the output of a writer; on failure the model error "Unable to write
// to file '%s'" is set with force and 10013 returned.
int sol_open(Model *model, const char *filename, int *opened, OutFile **out) {
    *out = outfile_open(model->env, filename);
    if (*out == nullptr) {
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
                   int arg) {
    LocaleGuard guard = {nullptr, nullptr};
    KSM_TRY(push_c_locale(model->env, &guard));
    OutFile *out = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(sol_open(model, filename, opened, &out));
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

// The values and the objective of the pool solution that SolutionNumber
// selects.
int sol_pool_read(Model *model, int n, double *values, double *objective) {
    if (n > 0) KSM_TRY(KSMgetdblattrarray(model, "PoolNX", 0, n, values));
    return KSMgetdblattr(model, "PoolNObjVal", objective);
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
        // The pool solution is selected through SolutionNumber, set for the
        // reads only: it goes back whether or not they succeed.
        const int saved = env->pv.SolutionNumber;
        env->pv.SolutionNumber = solution;
        rc = sol_pool_read(model, n, values, &objective);
        env->pv.SolutionNumber = saved;
        if (rc != 0) goto cleanup;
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

// The MIP start lines of the StartNumber start (use_x 0) or of X (use_x 1).
int mip_start_body(Model *model, const WrittenNames *names, OutFile *out, int use_x) {
    Env *env = model->env;
    const int n = sol_num_vars(model);
    if (use_x) {
        double *values =
            static_cast<double *>(env_malloc(env, sizeof(double) * size_t(n > 0 ? n : 1)));
        if (values == nullptr) return ERR_OUT_OF_MEMORY;
        int rc = n > 0 ? KSMgetdblattrarray(model, "X", 0, n, values) : 0;
        if (rc == 0) {
            outfile_printf(out, "# MIP start\n");
            rc = sol_value_lines(model, names, values, out, 1, 0);
        }
        env_free(env, values);
        return rc;
    }
    const int k = env->pv.StartNumber;
    if (k < 0 || k >= model->mip_starts.count || model->mip_starts.x == nullptr || model->mip_starts.x[k] == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1, "No MIP start available");
        return ERR_DATA_NOT_AVAILABLE;
    }
    outfile_printf(out, "# MIP start\n");
    return sol_value_lines(model, names, model->mip_starts.x[k], out, 1, 0);
}

}  // namespace

int write_mip_start_file(Model *model, const char *filename, int *opened) {
    // The current solution when there is one, else the stored start that
    // StartNumber selects.
    int count = 0;
    int use_x = KSMgetintattr(model, "SolCount", &count) == 0 && count > 0 ? 1 : 0;
    if (!use_x) {
        const int k = model->env->pv.StartNumber;
        if (k < 0 || k >= model->mip_starts.count || model->mip_starts.x == nullptr ||
            model->mip_starts.x[k] == nullptr) {
            set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1, "No MIP start available");
            return ERR_DATA_NOT_AVAILABLE;
        }
    }
    return sol_write_file(model, filename, opened, "MIP start file", mip_start_body, use_x);
}

namespace {

int mip_start_list_reader(Model *model, FILE *file, ListLine *line) {
    return list_read_doubles(model, file, line, "Start", LIST_KIND_VAR, "[var_name] [float_value]",
                             0);
}

}  // namespace

int read_mip_start_file(Model *model, const char *filename) {
    return list_read_file(model, filename, mip_start_list_reader, "Problem reading MIP start", 1);
}
