// The tuning results of a model: applying a result set to the model's
// environment, the log of a result, and result sets written as parameter
// files (one, or every evaluated set as sections of one file).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/tune_result.h"
#include "remote/remote_tune.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/numeric.h"
#include "runtime/param_files.h"
#include "runtime/params.h"
#include "runtime/tune_params.h"
#include "tuning/tune_internal.h"

namespace {

bool is_remote(const Model *model) { return model->remote_id > 0; }

// Results of a remote model are fetched only while none are stored, so repeated calls reuse the
// first ones.
int fetch_if_remote(Model *model) {
    if (is_remote(model) && model->tune_result == nullptr)
        return remote_tune_results_fetch(model);
    return 0;
}

// TUNE_UNSET marks a value that was not recorded, and the table's default takes its place.
double value_or_default(double v, const ParamEntry &entry) {
    return v == TUNE_UNSET ? entry.default_value : v;
}

// The value every parameter of the table takes when result i is applied,
// in *values; NaN where the parameter is left alone.
void planned_values(Env *env, const TuneResult *result, int i, double *values) {
    const ParamTable *table = env->shared.param_table;
    const double skip = std::nan("");
    for (int p = 0; p < table->count; p++) {
        const ParamEntry &entry = table->entries[p];
        values[p] = skip;
        if (entry.value_offset == 0) continue;
        if (entry.type != PARAM_TYPE_INT && entry.type != PARAM_TYPE_DBL) continue;
        // Parameters locked after the start stay NaN, so they are neither checked nor set later.
        if (env->param_flags[p] & PARAM_FLAG_LOCKED_AFTER_START) continue;
        // The base values may be absent or shorter than the table; what lies beyond them counts as
        // unset.
        const double base = result->base_values != nullptr && p < result->num_base_values
                                ? result->base_values[p]
                                : TUNE_UNSET;
        values[p] = value_or_default(base, entry);
    }
    if (result->columns > 0 && result->values != nullptr && i < result->count) {
        // Result i is not itself a row number: set_rows gives the row of the value matrix that
        // holds it.
        const int row = result->set_rows[i];
        for (int k = 0; k < result->columns; k++) {
            const int p = result->column_params[k];
            // The NaN test keeps a column from bringing back a parameter skipped above.
            if (p < 0 || p >= table->count || std::isnan(values[p])) continue;
            // An unset column value gives the default, not the base value: with base 5 and default
            // 0 the result is 0.
            values[p] = value_or_default(result->values[size_t(row) * size_t(result->columns) + size_t(k)],
                                         table->entries[p]);
        }
    }
    // This comes last so that excluded parameters end at their default whatever the base values or
    // columns held.
    for (int p = 0; p < table->count; p++)
        if (!std::isnan(values[p]) && tune_param_excluded(env, p))
            values[p] = table->entries[p].default_value;
}

// The checks of the setters, made for every value before any is set, so
// that a result that cannot be applied whole changes nothing.  An int value
// is truncated first as the setter's argument is (held at the int bounds,
// as a server may send any double), and the value set is the one checked.
int check_planned(Env *env, double *values) {
    const ParamTable *table = env->shared.param_table;
    for (int p = 0; p < table->count; p++) {
        if (std::isnan(values[p])) continue;
        const ParamEntry &entry = table->entries[p];
        if (entry.type == PARAM_TYPE_INT) values[p] = saturate_int32(values[p]);
        KSM_TRY(param_check_value(env, &entry, values[p]));
    }
    return 0;
}

// Expects values that have passed check_planned, which makes the cast to int exact. Setting stops
// at the first error, and parameters set before it keep their new values.
int apply_planned(Env *env, const double *values) {
    const ParamTable *table = env->shared.param_table;
    for (int p = 0; p < table->count; p++) {
        if (std::isnan(values[p])) continue;
        const ParamEntry &entry = table->entries[p];
        if (entry.type == PARAM_TYPE_INT)
            KSM_TRY(set_int_param(env, entry.name, int(values[p]), 1, 0));
        else
            KSM_TRY(set_dbl_param(env, entry.name, values[p], 1, 0));
    }
    return 0;
}

// Works in three steps: plan all values, check them all, then set them. The results must already
// be stored in the model; fetch_and_apply sees to that for remote ones.
int tune_result_apply(Model *model, int i) {
    Env *env = model->env;
    const TuneResult *result = model->tune_result;
    if (result == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (i < 0 || i >= result->count) return ERR_INDEX_OUT_OF_RANGE;
    EnvArray<double> values;
    // One slot per table entry is needed because planned_values writes to every index.
    KSM_TRY(values.reserve(env, env->shared.param_table->count));
    planned_values(env, result, i, values.data());
    KSM_TRY(check_planned(env, values.data()));
    return apply_planned(env, values.data());
}

// Hands out the pointer stored in the result, not a copy, so it is valid only as long as the
// result keeps that log.
int local_tune_log(Model *model, int i, const char **log) {
    const TuneResult *result = model->tune_result;
    if (result == nullptr || result->logs == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (i < 0 || i >= result->count) return ERR_INDEX_OUT_OF_RANGE;
    *log = result->logs[i];
    return 0;
}

// A remote model is asked for the single log directly, without fetching the whole result first.
int tune_log_lookup(Model *model, int i, const char **log) {
    *log = nullptr;
    if (is_remote(model)) return remote_tune_log(model, i, log);
    return local_tune_log(model, i, log);
}

// The parameter file of result `index`, or with `all` of every row.
int write_param_sets(Model *model, const char *filename, int index, bool all) {
    Env *env = model->env;
    // The fetch has to precede the index test, which needs the count of results. The file is
    // opened only after all these tests, so a wrong index leaves an existing file alone.
    KSM_TRY(fetch_if_remote(model));
    const TuneResult *result = model->tune_result;
    if (result == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (!all && (index < 0 || index >= result->count)) return ERR_INDEX_OUT_OF_RANGE;
    if (filename == nullptr) return ERR_NULL_ARGUMENT;
    OutFile *out = outfile_open(env, filename);
    if (out == nullptr) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Unable to write to parameter file %s",
                      filename);
        return ERR_INVALID_ARGUMENT;
    }
    const ParamTable *table = env->shared.param_table;
    double *values = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(table->count)));
    if (values == nullptr) {
        (void)outfile_close(env, out);
        return ERR_OUT_OF_MEMORY;
    }
    // These are the values shared by all rows; the columns of a row are written over them.
    for (int p = 0; p < table->count; p++) {
        const ParamEntry &entry = table->entries[p];
        const double base = result->base_values != nullptr && p < result->num_base_values
                                ? result->base_values[p]
                                : TUNE_UNSET;
        values[p] = tune_param_excluded(env, p) ? entry.default_value : value_or_default(base, entry);
    }
    // One array serves all rows because each row overwrites the same columns, unset ones with the
    // default, so nothing of the previous row remains.
    auto fill_row = [&](int row) {
        for (int k = 0; k < result->columns; k++) {
            const int p = result->column_params[k];
            if (p < 0 || p >= table->count) continue;
            values[p] = value_or_default(
                result->values[size_t(row) * size_t(result->columns) + size_t(k)], table->entries[p]);
        }
    };
    if (!all) {
        // A result index is translated through set_rows, while the loop for all sets below uses
        // the row numbers directly and so covers every stored row.
        if (result->columns > 0 && result->values != nullptr) fill_row(result->set_rows[index]);
        write_params(env, nullptr, out, 0, values);
    } else {
        for (int row = 0; row < result->rows; row++) {
            // The blank line separates sections: three rows give three headings and two blank
            // lines.
            if (row > 0) outfile_printf(out, "\n");
            outfile_printf(out, "PARAMETERSET\n");
            if (result->columns > 0 && result->values != nullptr) fill_row(row);
            write_params(env, nullptr, out, 0, values);
        }
    }
    env_free(env, values);
    // The outcome of the writing is judged at the close, whose failure is reported as a write
    // error with the file name.
    if (outfile_close(env, out) != 0) {
        set_env_error(env, ERR_FILE_WRITE, 1, "Unable to write to parameter file %s", filename);
        return ERR_FILE_WRITE;
    }
    return 0;
}

int fetch_and_apply(Model *model, int i) {
    KSM_TRY(fetch_if_remote(model));
    return tune_result_apply(model, i);
}

}  // namespace

// The model is checked before anything else, and a failed check returns at once without setting a
// message, since the message is stored through the model.
extern "C" KSM_API int KSMgettuneresult(KSMmodel *model, int i) {
    KSM_TRY(KSMcheckmodel(model));
    const int rc = fetch_and_apply(model, i);
    set_model_default_error_message(model, rc);
    return rc;
}

extern "C" KSM_API int KSMgettunelog(KSMmodel *model, int i, char **logP) {
    KSM_TRY(KSMcheckmodel(model));
    if (logP == nullptr) {
        set_model_default_error_message(model, ERR_NULL_ARGUMENT);
        return ERR_NULL_ARGUMENT;
    }
    const char *log = nullptr;
    const int rc = tune_log_lookup(model, i, &log);
    *logP = rc == 0 ? const_cast<char *>(log) : nullptr;
    set_model_default_error_message(model, rc);
    return rc;
}

extern "C" KSM_API int KSMwritetunelog(KSMmodel *model, int i, const char *filename) {
    KSM_TRY(KSMcheckmodel(model));
    if (filename == nullptr) {
        set_model_default_error_message(model, ERR_NULL_ARGUMENT);
        return ERR_NULL_ARGUMENT;
    }
    // The log is looked up first: a failed lookup leaves the file alone.
    const char *log = nullptr;
    int rc = tune_log_lookup(model, i, &log);
    if (rc == 0) {
        FILE *file = fopen(filename, "w");
        if (file == nullptr) {
            rc = ERR_FILE_WRITE;
        } else {
            // A null log is not an error: the file is then created empty.
            if (log != nullptr && fputs(log, file) == EOF) rc = ERR_FILE_WRITE;
            // Buffered text may reach the disk only when the file is closed, so a failing fclose
            // counts as a write error too. An earlier error is kept.
            if (fclose(file) != 0 && rc == 0) rc = ERR_FILE_WRITE;
        }
    }
    set_model_default_error_message(model, rc);
    return rc;
}

// Note the order of the arguments: the file name comes before the index, unlike in
// KSMwritetunelog.
extern "C" KSM_API int KSMwritetuneparamset(KSMmodel *model, const char *filename, int i) {
    KSM_TRY(KSMcheckmodel(model));
    const int rc = write_param_sets(model, filename, i, false);
    set_model_default_error_message(model, rc);
    return rc;
}

extern "C" KSM_API int KSMwritetuneparamsets(KSMmodel *model, const char *filename) {
    KSM_TRY(KSMcheckmodel(model));
    // The index 0 is only a filler, as write_param_sets ignores it when all sets are written.
    const int rc = write_param_sets(model, filename, 0, true);
    set_model_default_error_message(model, rc);
    return rc;
}
