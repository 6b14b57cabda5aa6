// The JSON solution of a model: a summary object of the last run and arrays
// of per-variable and per-constraint results.  The text is generated chunk
// by chunk (about 16 KiB each) into the LineBuffer of a TextStream, so that
// a file is written without holding the whole text; in memory the chunks
// are joined into one text of the C allocator, released with KSMfree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/file_formats.h"
#include "files/text_stream.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/written_names.h"
#include "remote/remote_ops.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/params.h"
#include "runtime/text.h"

namespace {

// Produces the JSON text as a resumable generator. json_solution_next emits the summary first and
// then the element arrays, and keeps its place between calls in the stream's section and
// resume_index. The file writer and the in-memory joiner both open such a stream and pull chunks
// until it is finished or a chunk is empty. Results of a given solution, objective or scenario are
// selected through environment parameters, so those are changed for the read and put back before
// anything else can return. The limit is tested between elements, so a chunk may run past it.
constexpr int64_t JSON_CHUNK = 16384;
// Stays below the largest 32-bit int (2147483647), so the int counters that run up to sol_count
// cannot overflow.
constexpr int JSON_MAX_SOLUTIONS = 2000000000;
// Largest piece handed to outfile_printf at once (it formats at most 64 KiB).
constexpr int64_t JSON_WRITE_PIECE = 32768;

// The values are also the output order: json_solution_next moves on by incrementing the section
// and ends after JSON_NLCONSTRS.
enum { JSON_SUMMARY = 0, JSON_VARS = 1, JSON_CONSTRS = 2, JSON_QCONSTRS = 3, JSON_NLCONSTRS = 4 };

// What the generator reads once per chunk.
struct JsonModelInfo {
    // Loaded and in-progress models are refused in json_read_info, so the writers never see those
    // two states.
    int status;
    // With 0 solutions the text ends after the summary.
    int sol_count;
    // 0 when the attribute cannot be read, which turns off all scenario output.
    int num_scenarios;
    int is_mip;
    int multiobj;
    // From the JSONSolDetail parameter. At 0 only variables with a nonzero value are listed and no
    // constraint section follows; at 1 every variable that passes the tag filter is listed with
    // its extra results.
    int detail;
};

// Always returns the error code, so a caller can record the message and leave in one return
// statement.
int json_fail_attr(Model *model, const char *name) {
    set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Could not retrieve attribute `%s`", name);
    return ERR_INVALID_ARGUMENT;
}

// Sets an int parameter quietly and remembers its value before.
struct SavedParam {
    const char *name;
    // The value to restore; it has a meaning only after the parameter was read successfully.
    int value;
    // Set only once the new value is in place, so that a restore after a failed or needless push
    // does nothing.
    int changed;
};

// Clears changed before the first step that can fail, which makes json_param_pop harmless after
// any failed push. A parameter that already has the wanted value is not set again.
int json_param_push(Env *env, SavedParam *saved, const char *name, int value) {
    saved->name = name;
    saved->changed = 0;
    KSM_TRY(KSMgetintparam(env, name, &saved->value));
    if (saved->value == value) return 0;
    KSM_TRY(set_int_param(env, name, value, 1, 0));
    saved->changed = 1;
    return 0;
}

// Clearing changed makes a second pop of the same record a no-op.
void json_param_pop(Env *env, SavedParam *saved) {
    if (saved->changed) set_int_param(env, saved->name, saved->value, 1, 0);
    saved->changed = 0;
}

}  // namespace

// ---- Member writers ----

int json_put_value(LineBuffer *buffer, double value, int first) {
    // The separator goes in front of the value, so a list needs no lookahead: 3 and 4 come out as
    // " 3, 4".
    char number[32];
    format_double(number, value);
    return line_buffer_printf(buffer, "%s %s", first ? "" : ",", number);
}

// A missing optional attribute leaves no trace, since the comma is printed together with the
// member after the read. A missing required one fails the whole text.
int json_put_int_attr(Model *model, LineBuffer *buffer, const char *name, int optional, int first) {
    int value = 0;
    if (KSMgetintattr(model, name, &value) != 0) return optional ? 0 : json_fail_attr(model, name);
    return line_buffer_printf(buffer, "%s \"%s\": %d", first ? "" : ",", name, value);
}

// Always starts with a comma, so it cannot write the first member of an object.
int json_put_dbl_attr(Model *model, LineBuffer *buffer, const char *name, int optional) {
    double value = 0.0;
    if (KSMgetdblattr(model, name, &value) != 0) return optional ? 0 : json_fail_attr(model, name);
    char number[32];
    format_double(number, value);
    return line_buffer_printf(buffer, ", \"%s\": %s", name, number);
}

// The objective values of solution `solution` of a multi-objective model,
// as list values.  Nothing is written when a value cannot be read.
int json_put_objn_values(Env *env, Model *model, LineBuffer *buffer, int solution) {
    // A failed read or no objectives gives an empty list and success.
    int num_obj = 0;
    if (KSMgetintattr(model, "NumObj", &num_obj) != 0 || num_obj <= 0) return 0;
    double *values = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(num_obj)));
    if (values == nullptr) return ERR_OUT_OF_MEMORY;
    SavedParam sol{}, obj{};
    int rc = 0;
    // A value that cannot be read leaves the list out; it is no error.
    int ok = json_param_push(env, &sol, "SolutionNumber", solution) == 0;
    // All values are read before one is written, so a failure at the last objective cannot leave
    // half a list. ObjNumber is put back in every round, even after a failed read.
    for (int i = 0; ok && i < num_obj; i++) {
        if (json_param_push(env, &obj, "ObjNumber", i) != 0 ||
            KSMgetdblattr(model, "ObjNVal", &values[i]) != 0)
            ok = 0;
        json_param_pop(env, &obj);
    }
    json_param_pop(env, &sol);
    // Both parameters are already restored here, so a failing write can jump straight to cleanup.
    for (int i = 0; ok && i < num_obj; i++) KSM_TRY_GOTO(json_put_value(buffer, values[i], i == 0));

cleanup:
    env_free(env, values);
    return rc;
}

// PoolNObjVal: per pool solution its objective value, or, for a
// multi-objective model, the list of its objective values.
int json_put_pool_objvals(Env *env, Model *model, LineBuffer *buffer, int sol_count,
                          int multiobj) {
    KSM_TRY(line_buffer_printf(buffer, ", \"PoolNObjVal\": ["));
    for (int k = 0; k < sol_count; k++) {
        // Each solution gets a nested list, for two solutions with two objectives "[ [ 3, 4 ], [
        // 5, 6 ]]". SolutionNumber is not set here because json_put_objn_values does that itself.
        if (multiobj) {
            KSM_TRY(line_buffer_printf(buffer, "%s [", k == 0 ? "" : ","));
            KSM_TRY(json_put_objn_values(env, model, buffer, k));
            KSM_TRY(line_buffer_printf(buffer, " ]"));
            continue;
        }
        SavedParam sol{};
        KSM_TRY(json_param_push(env, &sol, "SolutionNumber", k));
        double value = 0.0;
        // A placeholder instead of a gap keeps entry k of the list belonging to solution k.
        if (KSMgetdblattr(model, "PoolObjVal", &value) != 0) value = MODEL_UNDEFINED;
        // Restored before the write below, whose failure returns at once.
        json_param_pop(env, &sol);
        KSM_TRY(json_put_value(buffer, value, k == 0));
    }
    return line_buffer_printf(buffer, "]");
}

// The key member of an element: its tag when there is one, else its name.
int json_put_key(LineBuffer *buffer, const char *tag_key, const char *tag, const char *name_key,
                 const char *name) {
    // A tag is written as a one-element array, "VTag": ["t"], but a name as a plain string. The
    // name is not looked at when there is a tag, so callers may pass null for it.
    if (tag != nullptr) {
        KSM_TRY(line_buffer_printf(buffer, "\"%s\": [\"", tag_key));
        // Escaped because a quote or backslash in the text would otherwise end or corrupt the JSON
        // string.
        KSM_TRY(line_buffer_put_escaped(buffer, tag));
        return line_buffer_printf(buffer, "\"]");
    }
    KSM_TRY(line_buffer_printf(buffer, "\"%s\": \"", name_key));
    KSM_TRY(line_buffer_put_escaped(buffer, name));
    return line_buffer_printf(buffer, "\"");
}

// Reads before it prints the key, so a missing optional value leaves no key without a value. The
// value is passed as first because it follows a colon, not another list entry.
int json_put_dbl_elem(Model *model, LineBuffer *buffer, const char *attr, int index, int optional) {
    double value = 0.0;
    if (KSMgetdblattrelement(model, attr, index, &value) != 0)
        return optional ? 0 : json_fail_attr(model, attr);
    KSM_TRY(line_buffer_printf(buffer, ", \"%s\":", attr));
    return json_put_value(buffer, value, 1);
}

// An unreadable value is always left out; there is no required form as for doubles.
int json_put_int_elem(Model *model, LineBuffer *buffer, const char *attr, int index) {
    int value = 0;
    if (KSMgetintattrelement(model, attr, index, &value) != 0) return 0;
    return line_buffer_printf(buffer, ", \"%s\": %d", attr, value);
}

namespace {

// The tag of element index of a tag attribute; null when it has none.
const char *json_tag(Model *model, const char *attr, int index) {
    // An empty tag counts as none, so callers need to test only for null.
    char *tag = nullptr;
    if (KSMgetstrattrelement(model, attr, index, &tag) != 0 || tag == nullptr || tag[0] == '\0')
        return nullptr;
    return tag;
}

// 1 when some element of the kind has a tag.
int json_any_tag(Model *model, const char *attr, int count) {
    // Stops at the first tag found; it walks the whole kind only when no element has one.
    for (int i = 0; i < count; i++)
        if (json_tag(model, attr, i) != nullptr) return 1;
    return 0;
}

// An unreadable count becomes 0, which makes the section look empty rather than fail.
int json_count(Model *model, const char *attr) {
    int value = 0;
    return KSMgetintattr(model, attr, &value) == 0 ? value : 0;
}

// The name of element index: the attribute, or a default name (always the
// default name when names are ignored).
const char *json_name(Model *model, const char *attr, int index, char *fallback) {
    // The result is either the model's own string or fallback, which must hold NAME_BUFFER bytes
    // and outlive the use of the result.
    const ModelData *d = model->data;
    WrittenNames names = {};
    // When names are ignored, the names record stays empty and the calls below build default
    // names.
    if (!written_names_ignored(model)) {
        char *name = nullptr;
        if (KSMgetstrattrelement(model, attr, index, &name) == 0 && name != nullptr &&
            name[0] != '\0')
            return name;
        names.var = d->names.var_name;
        names.constr = d->names.constr_name;
    }
    // Reached also when the attribute is unreadable or empty. An attribute other than the two
    // known ones gets the bare index as its name.
    if (std::strcmp(attr, "VarName") == 0) written_var_name(d, &names, index, fallback);
    else if (std::strcmp(attr, "ConstrName") == 0) written_constr_name(&names, index, fallback);
    else std::snprintf(fallback, NAME_BUFFER, "%d", index);
    return fallback;
}

// The values of a variable in each scenario; a value that cannot be read
// is 1e101.  *nonzero is set when one of them is not 0.
int json_scenario_values(Env *env, Model *model, int var, int num_scen, double *values,
                         int *nonzero) {
    *nonzero = 0;
    for (int s = 0; s < num_scen; s++) {
        SavedParam scen{};
        KSM_TRY(json_param_push(env, &scen, "ScenarioNumber", s));
        // The placeholder is itself not 0, so a variable with an unreadable scenario value counts
        // as nonzero and is listed even at detail 0.
        if (KSMgetdblattrelement(model, "ScenNX", var, &values[s]) != 0) values[s] = MODEL_UNDEFINED;
        json_param_pop(env, &scen);
        if (values[s] != 0.0) *nonzero = 1;
    }
    return 0;
}

// The opening must bring its own bracket; a count of 0 then gives an empty list.
int json_put_list(LineBuffer *buffer, const char *opening, const double *values, int count) {
    KSM_TRY(line_buffer_printf(buffer, "%s", opening));
    for (int i = 0; i < count; i++) KSM_TRY(json_put_value(buffer, values[i], i == 0));
    return line_buffer_printf(buffer, "]");
}

// The objective value and bound of the scenario that ScenarioNumber
// selects.
int json_scenario_objvals(Model *model, double *objval, double *objbound) {
    // Leaves objbound unset when the objective value cannot be read, so the results may be used
    // only on return 0.
    KSM_TRY(KSMgetdblattr(model, "ScenNObjVal", objval));
    return KSMgetdblattr(model, "ScenNObjBound", objbound);
}

// The objective values and bounds of the scenarios, as two lists.
int json_put_scenario_objvals(Model *model, LineBuffer *b, int num_scenarios) {
    Env *env = model->env;
    // One block holds both lists: with 3 scenarios the objective values are entries 0 to 2 and the
    // bounds entries 3 to 5. The caller makes sure that there is at least one scenario.
    double *values =
        static_cast<double *>(env_malloc(env, sizeof(double) * size_t(num_scenarios) * 2));
    if (values == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    int sense = 1;
    KSMgetintattr(model, "ModelSense", &sense);
    for (int s = 0; s < num_scenarios; s++) {
        SavedParam scen{};
        // A failed push has changed nothing, so jumping past the pop is fine.
        KSM_TRY_GOTO(json_param_push(env, &scen, "ScenarioNumber", s));
        // The scenario number goes back whether or not the values were read.
        rc = json_scenario_objvals(model, &values[s], &values[num_scenarios + s]);
        json_param_pop(env, &scen);
        // The check waits until after the pop; leaving earlier would keep the environment on this
        // scenario.
        if (rc != 0) goto cleanup;
    }
    // Both halves are multiplied by ModelSense, so with a sense of -1 a stored 5 is written as -5.
    for (int s = 0; s < 2 * num_scenarios; s++) values[s] *= sense;
    KSM_TRY_GOTO(json_put_list(b, ", \"ScenNObjVal\": [", values, num_scenarios));
    KSM_TRY_GOTO(
        json_put_list(b, ", \"ScenNObjBound\": [", values + num_scenarios, num_scenarios));

cleanup:
    env_free(env, values);
    return rc;
}

int json_put_summary(Model *model, LineBuffer *b, const JsonModelInfo &info) {
    Env *env = model->env;
    // Opens two objects but this function closes only SolutionInfo. The outer brace stays open for
    // the arrays and is closed by json_finish.
    KSM_TRY(line_buffer_printf(b, "{ \"SolutionInfo\": {"));
    // Has to come first, as the one member written without a leading comma.
    KSM_TRY(json_put_int_attr(model, b, "Status", 0, 1));
    KSM_TRY(json_put_dbl_attr(model, b, "Runtime", 0));
    KSM_TRY(json_put_dbl_attr(model, b, "Work", 0));
    // A multi-objective model has no single objective value, so it gets the ObjNVal list of
    // solution 0 instead, and only when a solution exists.
    if (!info.multiobj) {
        KSM_TRY(json_put_dbl_attr(model, b, "ObjVal", 1));
        if (info.is_mip) {
            KSM_TRY(json_put_dbl_attr(model, b, "ObjBound", 1));
            KSM_TRY(json_put_dbl_attr(model, b, "ObjBoundC", 1));
            KSM_TRY(json_put_dbl_attr(model, b, "MIPGap", 1));
            KSM_TRY(json_put_dbl_attr(model, b, "IntVio", 1));
        }
        KSM_TRY(json_put_dbl_attr(model, b, "BoundVio", 1));
        KSM_TRY(json_put_dbl_attr(model, b, "ConstrVio", 1));
        if (info.num_scenarios > 0)
            KSM_TRY(json_put_scenario_objvals(model, b, info.num_scenarios));
    } else if (info.sol_count > 0) {
        KSM_TRY(line_buffer_printf(b, ", \"ObjNVal\": ["));
        KSM_TRY(json_put_objn_values(env, model, b, 0));
        KSM_TRY(line_buffer_printf(b, "]"));
    }
    KSM_TRY(json_put_dbl_attr(model, b, "IterCount", 1));
    KSM_TRY(json_put_int_attr(model, b, "BarIterCount", 1, 0));
    KSM_TRY(json_put_int_attr(model, b, "NLBarIterCount", 1, 0));
    KSM_TRY(json_put_dbl_attr(model, b, "PDHGIterCount", 1));
    if (info.is_mip) KSM_TRY(json_put_dbl_attr(model, b, "NodeCount", 1));
    KSM_TRY(json_put_dbl_attr(model, b, "FarkasProof", 1));
    if (info.is_mip) {
        KSM_TRY(json_put_int_attr(model, b, "SolCount", 0, 0));
        // Pool members need at least one solution; the pool bound is a single number and is
        // therefore skipped for multi-objective models.
        if (info.sol_count > 0) {
            if (!info.multiobj) KSM_TRY(json_put_dbl_attr(model, b, "PoolObjBound", 0));
            KSM_TRY(json_put_pool_objvals(env, model, b, info.sol_count, info.multiobj));
        }
    }
    return line_buffer_printf(b, "}");
}

// The values of a variable in the pool solutions, as a list; a value that
// cannot be read is 1e101.
int json_put_pool_values(Model *model, LineBuffer *b, int var, int sol_count) {
    Env *env = model->env;
    KSM_TRY(line_buffer_printf(b, ", \"PoolNX\": ["));
    for (int k = 0; k < sol_count; k++) {
        SavedParam sol{};
        KSM_TRY(json_param_push(env, &sol, "SolutionNumber", k));
        double value = 0.0;
        // Position k in the list stays pool solution k even if its value is unreadable.
        if (KSMgetdblattrelement(model, "PoolNX", var, &value) != 0) value = MODEL_UNDEFINED;
        // Put back before the value is written, so a failed write cannot leave SolutionNumber
        // changed.
        json_param_pop(env, &sol);
        KSM_TRY(json_put_value(b, value, k == 0));
    }
    return line_buffer_printf(b, "]");
}

// One element of the Vars array; *first is cleared when it was written.
int json_put_var(Model *model, LineBuffer *b, const JsonModelInfo &info, int tagged, int var,
                 int *first) {
    Env *env = model->env;
    const char *tag = nullptr;
    // In a model with tags, untagged variables are dropped before their values are read.
    if (tagged) {
        tag = json_tag(model, "VTag", var);
        if (tag == nullptr) return 0;
    }
    double x = 0.0;
    if (KSMgetdblattrelement(model, "X", var, &x) != 0) return json_fail_attr(model, "X");
    EnvArray<double> scen;
    int scen_nonzero = 0;
    if (info.num_scenarios > 0) {
        KSM_TRY(scen.reserve(env, info.num_scenarios));
        KSM_TRY(json_scenario_values(env, model, var, info.num_scenarios, scen.data(),
                                     &scen_nonzero));
    }
    // At detail 0 a variable with X = 0 but a nonzero scenario value still gets an element, with
    // ScenNX and without X.
    const int write_x = info.detail == 1 || x != 0.0;
    // Nothing has been written up to here, so a skipped variable leaves no comma behind and *first
    // keeps its value.
    if (!write_x && !scen_nonzero) return 0;
    char fallback[NAME_BUFFER];
    KSM_TRY(line_buffer_printf(b, "%s { ", *first ? "" : ","));
    KSM_TRY(json_put_key(b, "VTag", tag, "VarName",
                         tag != nullptr ? nullptr : json_name(model, "VarName", var, fallback)));
    if (write_x) {
        KSM_TRY(line_buffer_printf(b, ", \"X\":"));
        KSM_TRY(json_put_value(b, x, 1));
    }
    if (!scen.empty() && (info.detail == 1 || scen_nonzero))
        KSM_TRY(json_put_list(b, ", \"ScenNX\": [", scen.data(), info.num_scenarios));
    scen.reset();
    if (info.detail == 1) {
        // Reduced costs, basis status and rays are written for continuous models; a MIP gets the
        // variable's pool values instead.
        if (!info.is_mip) {
            KSM_TRY(json_put_dbl_elem(model, b, "RC", var, 1));
            KSM_TRY(json_put_int_elem(model, b, "VBasis", var));
            KSM_TRY(json_put_dbl_elem(model, b, "UnbdRay", var, 1));
        } else if (info.sol_count > 0) {
            KSM_TRY(json_put_pool_values(model, b, var, info.sol_count));
        }
    }
    *first = 0;
    return line_buffer_printf(b, "}");
}

// One element of the Constrs, QConstrs or NLConstrs array; *first is
// cleared when it was written.
int json_put_row(Model *model, LineBuffer *b, int section, int tagged, int row, int *first) {
    const char *tag_attr = section == JSON_CONSTRS ? "CTag"
                           : section == JSON_QCONSTRS ? "QCTag"
                                                       : "NLCTag";
    const char *tag = nullptr;
    // Linear constraints need a tag only when the model has tags at all. Quadratic and nonlinear
    // ones are written only with a tag, so the name fallback below serves linear constraints
    // alone.
    if (tagged || section != JSON_CONSTRS) {
        tag = json_tag(model, tag_attr, row);
        if (tag == nullptr) return 0;
    }
    char fallback[NAME_BUFFER];
    KSM_TRY(line_buffer_printf(b, "%s { ", *first ? "" : ","));
    KSM_TRY(json_put_key(b, tag_attr, tag, "ConstrName",
                         tag != nullptr ? nullptr : json_name(model, "ConstrName", row, fallback)));
    if (section == JSON_CONSTRS) {
        // The slack is required in all three kinds and its absence fails the text; the members
        // after it are left out when unreadable.
        KSM_TRY(json_put_dbl_elem(model, b, "Slack", row, 0));
        KSM_TRY(json_put_dbl_elem(model, b, "Pi", row, 1));
        KSM_TRY(json_put_int_elem(model, b, "CBasis", row));
        KSM_TRY(json_put_dbl_elem(model, b, "FarkasDual", row, 1));
    } else if (section == JSON_QCONSTRS) {
        KSM_TRY(json_put_dbl_elem(model, b, "QCSlack", row, 0));
        KSM_TRY(json_put_dbl_elem(model, b, "QCPi", row, 1));
    } else {
        KSM_TRY(json_put_dbl_elem(model, b, "NLCSlack", row, 0));
    }
    *first = 0;
    return line_buffer_printf(b, "}");
}

// Ends the text: closing brace, stream finished.
int json_finish(TextStream *stream, const char **out) {
    // Matches the outer brace from json_put_summary. The finished state is what ends the
    // consumers' loops.
    KSM_TRY(line_buffer_printf(stream->buffer, "}"));
    stream->state = TEXT_STREAM_FINISHED;
    *out = line_buffer_text(stream->buffer);
    return 0;
}

// Runs again for every chunk, so a model whose state changes between two calls is refused instead
// of giving a mixed text.
int json_read_info(Model *model, JsonModelInfo *info) {
    *info = JsonModelInfo{};
    KSM_TRY(KSMgetintattr(model, "Status", &info->status));
    if (info->status == KSM_INPROGRESS) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Optimization in progress");
        return ERR_INVALID_ARGUMENT;
    }
    if (info->status == KSM_LOADED) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Model not optimized or recently updated");
        return ERR_INVALID_ARGUMENT;
    }
    KSM_TRY(KSMgetintattr(model, "SolCount", &info->sol_count));
    if (info->sol_count > JSON_MAX_SOLUTIONS) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Too many solutions");
        return ERR_INVALID_ARGUMENT;
    }
    // These three may be missing; 0 then selects the plain single-objective, continuous form.
    if (KSMgetintattr(model, "NumScenarios", &info->num_scenarios) != 0) info->num_scenarios = 0;
    if (KSMgetintattr(model, "IsMIP", &info->is_mip) != 0) info->is_mip = 0;
    if (KSMgetintattr(model, "IsMultiObj", &info->multiobj) != 0) info->multiobj = 0;
    info->detail = model->env->pv.JSONSolDetail;
    return 0;
}

// Writes the elements of a section from stream->resume_index; returns with
// *more set when the chunk is full and elements remain.
int json_put_section(TextStream *stream, const JsonModelInfo &info, int *more) {
    Model *model = stream->model;
    LineBuffer *b = stream->buffer;
    *more = 0;
    const int section = stream->section;
    // Counts tags of any kind: one tagged constraint is enough to drop all untagged variables too.
    const int tagged = json_count(model, "NumTagged") > 0;
    int count = 0;
    const char *opening = nullptr;
    switch (section) {
        case JSON_VARS:
            count = json_count(model, "NumVars");
            opening = ", \"Vars\": [";
            // Tested before the opening is printed, so a section without a tagged element leaves
            // out its key as well.
            if (tagged && !json_any_tag(model, "VTag", count)) return 0;
            break;
        case JSON_CONSTRS:
            count = json_count(model, "NumConstrs");
            opening = ", \"Constrs\": [";
            if (tagged && !json_any_tag(model, "CTag", count)) return 0;
            break;
        case JSON_QCONSTRS:
            count = json_count(model, "NumQConstrs");
            opening = ", \"QConstrs\": [";
            if (!json_any_tag(model, "QCTag", count)) return 0;
            break;
        default:
            count = json_count(model, "NumNLConstrs");
            opening = ", \"NLConstrs\": [";
            if (!json_any_tag(model, "NLCTag", count)) return 0;
            break;
    }
    // 0 starts the section. A positive n resumes at element n with something already written; a
    // negative value resumes with nothing written yet, where -43 stands for element 42.
    int64_t index = stream->resume_index;
    // Whether an element was already written decides the separator; on
    // resumption the text before holds at least one.
    int first = 1;
    // On resumption the opening is already in an earlier chunk and must not be repeated.
    if (index == 0) {
        KSM_TRY(line_buffer_printf(b, "%s", opening));
    } else {
        first = static_cast<int>(index < 0 ? 1 : 0);
        if (index < 0) index = -index - 1;
    }
    for (; index < count; index++) {
        if (section == JSON_VARS)
            KSM_TRY(json_put_var(model, b, info, tagged, int(index), &first));
        else
            KSM_TRY(json_put_row(model, b, section, tagged, int(index), &first));
        // Stops only if elements remain; after the last one the closing bracket goes into the same
        // chunk even when that is full. With nothing written and index 41 done, -43 is stored,
        // which decodes to 42.
        if (b->used >= JSON_CHUNK && index + 1 < count) {
            // Stored as -(next + 1) while no element has been written yet.
            stream->resume_index = first ? -(index + 2) : index + 1;
            *more = 1;
            return 0;
        }
    }
    return line_buffer_printf(b, "]");
}

}  // namespace

// Gives the next chunk and advances the stream. One call may cover several sections or just part
// of one. The buffer is reset on every call, so a chunk must be used up before the next is asked
// for.
int json_solution_next(TextStream *stream, const char **out) {
    if (stream == nullptr || out == nullptr) return ERR_INVALID_ARGUMENT;
    *out = "";
    // Also refuses a finished stream, so a caller has to test the state before each call.
    if (stream->mode != TEXT_STREAM_JSON || stream->state != TEXT_STREAM_ACTIVE ||
        stream->model == nullptr || stream->section < 0 || stream->section > JSON_NLCONSTRS ||
        stream->buffer == nullptr || stream->buffer->capacity <= 128)
        return ERR_INVALID_ARGUMENT;
    Model *model = stream->model;
    JsonModelInfo info;
    KSM_TRY(json_read_info(model, &info));
    LineBuffer *b = stream->buffer;
    line_buffer_reset(b);

    if (stream->section == JSON_SUMMARY) {
        KSM_TRY(json_put_summary(model, b, info));
        // Without a solution there are no values to list, and the summary alone is the whole text.
        if (info.sol_count <= 0) return json_finish(stream, out);
        stream->section = JSON_VARS;
        stream->resume_index = 0;
    }
    while (stream->section <= JSON_NLCONSTRS) {
        // The summary or the previous section may already have filled the chunk; the new section
        // then starts in the next call with resume_index 0.
        if (b->used >= JSON_CHUNK) {
            *out = line_buffer_text(b);
            return 0;
        }
        int more = 0;
        KSM_TRY(json_put_section(stream, info, &more));
        if (more) {
            *out = line_buffer_text(b);
            return 0;
        }
        // Constraint sections follow only for continuous models at a nonzero detail.
        if (stream->section == JSON_VARS && (info.detail == 0 || info.is_mip)) break;
        stream->section++;
        stream->resume_index = 0;
    }
    return json_finish(stream, out);
}

namespace {

// A stream generating the JSON solution of model.
int json_stream_open(Model *model, TextStream **out) {
    // The stream only points to the model, which has to stay alive until the stream is closed.
    KSM_TRY(text_stream_new(model->env, out));
    (*out)->mode = TEXT_STREAM_JSON;
    (*out)->model = model;
    (*out)->section = JSON_SUMMARY;
    (*out)->resume_index = 0;
    (*out)->state = TEXT_STREAM_ACTIVE;
    return 0;
}

// Accepts a null stream, so cleanup code can call it even when opening failed.
void json_stream_close(TextStream **stream) {
    if (*stream != nullptr) text_stream_free(stream);
}

// Writes a chunk in pieces that outfile_printf takes whole.
void json_write_chunk(OutFile *out, const char *text) {
    // Text of 40000 bytes goes out as pieces of 32768 and 7232. Results of the single prints are
    // not looked at; the writer tests the stream's error flag at the end.
    int64_t length = int64_t(std::strlen(text));
    while (length > 0) {
        const int piece = int(length < JSON_WRITE_PIECE ? length : JSON_WRITE_PIECE);
        outfile_printf(out, "%.*s", piece, text);
        text += piece;
        length -= piece;
    }
}

}  // namespace

int write_json_solution(Model *model, const char *filename, int *opened) {
    KSM_TRY(check_model(model, 0));
    Env *env = model->env;
    // Stays 0 on every failure up to the open, which tells the caller that no output was started.
    if (opened != nullptr) *opened = 0;
    if (filename == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 1, "No file name given");
        return ERR_NULL_ARGUMENT;
    }
    int status = 0;
    KSM_TRY(KSMgetintattr(model, "Status", &status));
    // Tested before the open, so a model without results does not touch the output file.
    if (status == KSM_LOADED) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1, "No optimization information available");
        return ERR_DATA_NOT_AVAILABLE;
    }
    OutFile *out = outfile_open(model->env, filename);
    if (out == nullptr) {
        set_model_error(model, ERR_FILE_WRITE, 0, "Unable to open file '%s'", filename);
        return ERR_FILE_WRITE;
    }
    if (opened != nullptr) *opened = 1;

    TextStream *stream = nullptr;
    int rc = 0;
    int close_status = 0;
    KSM_TRY_GOTO(json_stream_open(model, &stream));
    while (stream->state == TEXT_STREAM_ACTIVE) {
        const char *chunk = nullptr;
        KSM_TRY_GOTO(text_stream_next(stream, &chunk));
        // An empty chunk also ends the loop, which would otherwise spin on a stream that stays
        // active.
        if (chunk == nullptr || chunk[0] == '\0') break;
        json_write_chunk(out, chunk);
    }
    json_stream_close(&stream);
    // The error flag of a C stream is sticky, so one test here covers all pieces written before.
    // Only plain files and pipes are tested through it.
    if ((out->kind == OUTFILE_PLAIN || out->kind == OUTFILE_PIPE) && std::ferror(out->file)) {
        set_model_error(model, ERR_FILE_WRITE, 1, "Unable to write to file '%s'", filename);
        // Goes through cleanup, which closes the stream a second time and so relies on
        // text_stream_free having set the pointer to null.
        KSM_TRY_GOTO(ERR_FILE_WRITE);
    }
    // From here on the output is closed, so a failure returns directly; cleanup would discard an
    // output that is already gone.
    close_status = outfile_close(env, out);
    if (close_status != 0) {
        set_env_error(env, ERR_FILE_WRITE, 1, "System error %d at file close", close_status);
        return ERR_FILE_WRITE;
    }
    return 0;

cleanup:
    json_stream_close(&stream);
    // A failed write leaves an existing file as it was.
    outfile_discard(env, out);
    return rc;
}

// The whole JSON solution in one text of the C allocator.
int json_solution_text(Model *model, char **text) {
    *text = nullptr;
    TextStream *stream = nullptr;
    char *joined = nullptr;
    // Counts the text without its terminating zero, whereas capacity includes room for it.
    size_t used = 0;
    size_t capacity = 0;
    int rc = 0;
    KSM_TRY_GOTO(json_stream_open(model, &stream));
    while (stream->state == TEXT_STREAM_ACTIVE) {
        const char *chunk = nullptr;
        KSM_TRY_GOTO(text_stream_next(stream, &chunk));
        if (chunk == nullptr || chunk[0] == '\0') break;
        const size_t length = std::strlen(chunk);
        if (used + length + 1 > capacity) {
            // Doubling keeps the number of copies low, and adding the chunk guarantees that it
            // fits: from capacity 16001 a chunk of 16500 grows the block to 48503.
            size_t grown = capacity * 2 + length + 1;
            // The result goes to a separate pointer because a failed realloc leaves the old block
            // allocated, and cleanup must still free it.
            char *next = static_cast<char *>(std::realloc(joined, grown));
            if (next == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
            joined = next;
            capacity = grown;
        }
        std::memcpy(joined + used, chunk, length);
        used += length;
        // Terminated after every chunk, so the text is complete whenever the loop ends.
        joined[used] = '\0';
    }
    json_stream_close(&stream);
    // No chunk arrived; the caller still gets an allocated, empty string rather than null.
    if (joined == nullptr) {
        joined = static_cast<char *>(std::malloc(1));
        if (joined == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
        joined[0] = '\0';
    }
    *text = joined;
    return 0;

cleanup:
    json_stream_close(&stream);
    std::free(joined);
    // Only running out of memory gets its default message here, as the allocations above record
    // none.
    if (rc == ERR_OUT_OF_MEMORY) set_model_default_error_message(model, rc);
    return rc;
}

extern "C" KSM_API int KSMgetjsonsolution(KSMmodel *model, char **buffP) {
    KSM_TRY(check_model(model, 0));
    Env *env = model->env;
    clear_error(env);
    LocaleGuard locale{};
    // The old flag is kept and restored at the end, so a call made from within another API call
    // does not clear the outer one's mark.
    const int outer_call = env->run.in_api_call;
    // Numbers must use a decimal point whatever the user's locale is, or the JSON would be
    // invalid. On failure the API flag is still untouched, so a plain return is enough.
    int rc = push_c_locale(env, &locale);
    if (rc != 0) {
        set_model_default_error_message(model, rc);
        return rc;
    }
    env->run.in_api_call = 1;
    // The caller must pass a pointer that holds null; this keeps an earlier text from being
    // overwritten and leaked. On failure *buffP is left as it was.
    if (buffP == nullptr || *buffP != nullptr) {
        rc = ERR_INVALID_ARGUMENT;
        set_model_error(model, rc, 1, "Expected *buffP = NULL");
    } else {
        char *text = nullptr;
        // The server writes a remote model's text.
        if (model->remote_id > 0)
            rc = remote_get_json_solution(model, &text);
        else
            rc = json_solution_text(model, &text);
        if (rc == 0) {
            *buffP = text;
            // Attributes that were left out may have recorded a message.
            clear_error(env);
        }
    }
    set_model_default_error_message(model, rc);
    // Every path after the locale switch comes through here, so the locale and the flag are
    // restored on errors too.
    pop_c_locale(&locale);
    env->run.in_api_call = outer_call;
    return rc;
}
