// Model statistics lines, variable-type lines and constraint labels of the
// quality report (see model_stats.h).
#include "model/model_stats.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/nl_store.h"
#include "model/solution.h"
#include "model/solution_quality.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/text.h"

namespace {

// One count line: nothing for 0, the singular text for 1, else the plural.
void print_count(Env *env, int count, const char *singular, const char *plural) {
    // The plural text is itself the format, so it must take exactly one int; the singular text is
    // printed through "%s". Negative counts print nothing either.
    if (count == 1)
        log_printf(env, "%s", singular);
    else if (count >= 2)
        log_printf(env, plural, count);
}

}  // namespace

// Lists the nonzero types of counts, which must have GENCONSTR_NUM_PUBLIC_TYPES entries, five to a
// line. Seven nonzero types give a line of five ending in a comma, then a line of two.
void print_genconstr_type_list(Env *env, const int32_t *counts, int simple, int function) {
    int on_line = 0;
    for (int t = 0; t < GENCONSTR_NUM_PUBLIC_TYPES; t++) {
        if (counts[t] == 0) continue;
        // Types below GENCONSTR_POLY are the simple ones and those from it on are functions.
        // GENCONSTR_NL lies in the simple range but is left out, because print_model_statistics
        // reports it on a line of its own.
        bool chosen = (simple && t < GENCONSTR_POLY && t != GENCONSTR_NL) ||
                      (function && t >= GENCONSTR_POLY);
        if (!chosen) continue;
        // The line is broken only once a sixth entry is about to be printed, so a list of exactly
        // five ends without a dangling comma.
        if (on_line == 5) {
            log_printf(env, ",\n");
            on_line = 0;
        }
        log_printf(env, "%s%d %s", on_line == 0 ? "  " : ", ", counts[t], genconstr_type_name(t));
        on_line++;
    }
    log_printf(env, "\n");
}

// Logs one line per kind of model element present. An error from the nonlinear objective line ends
// the report early, with the lines before it already logged.
int print_model_statistics(Model *model) {
    Env *env = model->env;
    const ModelData *d = model->data;

    int k = 0;
    // Coefficients of magnitude 1e-13 or less count as zero: 1e-14 is not counted, 1e-12 is. The
    // constant below follows the same threshold.
    for (int32_t j = 0; j < d->num_vars; j++)
        if (std::fabs(d->lin.obj[j]) > 1e-13) k++;
    if (std::fabs(d->lin.obj_con) > 1e-13) {
        char text[256];
        format_double(text, d->lin.obj_con);
        log_printf(env, "Model has %d linear objective coefficients and an objective constant of %s\n",
                   k, text);
    } else {
        log_printf(env, "Model has %d linear objective coefficients\n", k);
    }
    print_count(env, d->num_qnzs, "Model has 1 quadratic objective term\n",
                "Model has %d quadratic objective terms\n");
    KSM_TRY(nl_objective_stats_line(model));
    print_count(env, d->num_qconstrs, "Model has 1 quadratic constraint\n",
                "Model has %d quadratic constraints\n");
    nl_constr_stats_line(model);
    print_count(env, d->num_bilinear, "Model has 1 bilinear constraint\n",
                "Model has %d bilinear constraints\n");
    print_count(env, d->num_sos, "Model has 1 SOS constraint\n", "Model has %d SOS constraints\n");
    print_count(env, d->num_pwl_obj_vars, "Model has 1 piecewise-linear objective term\n",
                "Model has %d piecewise-linear objective terms\n");

    if (d->num_gen_constrs > 0 && d->nl.gen_constrs != nullptr) {
        int32_t approximated[GENCONSTR_NUM_PUBLIC_TYPES], nonlinear[GENCONSTR_NUM_PUBLIC_TYPES];
        // The arrays are not initialised here, so the sums below rely on this call filling every
        // entry. It splits the constraints by type into those approximated and those treated as
        // nonlinear.
        genconstr_count_by_type(model, approximated, nonlinear);
        int simple = 0, approx_funcs = 0, nl_funcs = 0;
        // Leaves out GENCONSTR_NL just as print_genconstr_type_list does, so that the total agrees
        // with the types listed under it.
        for (int t = 0; t < GENCONSTR_POLY; t++)
            if (t != GENCONSTR_NL) simple += approximated[t];
        for (int t = GENCONSTR_POLY; t < GENCONSTR_NUM_PUBLIC_TYPES; t++) {
            approx_funcs += approximated[t];
            nl_funcs += nonlinear[t];
        }
        if (simple > 0) {
            print_count(env, simple, "Model has 1 simple general constraint\n",
                        "Model has %d simple general constraints\n");
            print_genconstr_type_list(env, approximated, 1, 0);
        }
        if (approx_funcs > 0) {
            print_count(env, approx_funcs, "Model has 1 function constraint approximated by PWL\n",
                        "Model has %d function constraints approximated by PWL\n");
            print_genconstr_type_list(env, approximated, 0, 1);
        }
        if (nl_funcs > 0) {
            print_count(env, nl_funcs, "Model has 1 function constraint treated as nonlinear\n",
                        "Model has %d function constraints treated as nonlinear\n");
            print_genconstr_type_list(env, nonlinear, 0, 1);
        }
        // Printed without print_count because the line carries a second number, the count of
        // nonlinear terms.
        int general_nl = nonlinear[GENCONSTR_NL];
        if (general_nl == 1)
            log_printf(env, "Model has 1 general nonlinear constraint (%d nonlinear terms)\n",
                       d->num_nl_terms);
        else if (general_nl >= 2)
            log_printf(env, "Model has %d general nonlinear constraints (%d nonlinear terms)\n",
                       general_nl, d->num_nl_terms);
    }
    return 0;
}

int print_variable_types(Model *model) {
    const ModelData *d = model->data;
    int continuous = 0, integer = 0, binary = 0, semi_cont = 0, semi_int = 0;
    // Without a type array every variable is continuous.
    if (d->lin.vtype == nullptr) {
        continuous = d->num_vars;
    } else {
        for (int32_t j = 0; j < d->num_vars; j++) {
            switch (d->lin.vtype[j]) {
                case 'C':
                    continuous++;
                    break;
                case 'B':
                    binary++;
                    break;
                case 'I':
                    integer++;
                    break;
                case 'S':
                    semi_cont++;
                    break;
                // Any code not named above is counted as semi-integer.
                default:
                    semi_int++;
                    break;
            }
        }
    }
    // Binaries are counted as integers too: 3 'I' and 2 'B' variables print as "5 integer (2
    // binary)".
    log_printf(model->env, "Variable types: %d continuous, %d integer (%d binary)\n", continuous,
               integer + binary, binary);
    if (semi_cont + semi_int != 0)
        log_printf(model->env, "Semi-Variable types: %d continuous, %d integer\n", semi_cont,
                   semi_int);
    return 0;
}

// Labels a constraint by an index running over linear, quadratic, SOS and general constraints in
// that order. With 10 linear, 3 quadratic and 2 SOS constraints, index 11 is QC1, 14 is SOS1 and
// 16 is GC1. The result is either the model's own name string or buffer, so it must not be freed
// and lasts no longer than its source.
const char *quality_constraint_label(Model *model, int index, char *buffer) {
    const ModelData *d = model->data;
    const char *name = nullptr;
    const char *prefix;
    int local = index;
    if (local < d->num_constrs) {
        prefix = "C";
        // A negative index also lands in this branch; the check keeps it from reading before the
        // name array, and the label becomes, for example, C-1.
        if (d->names.constr_name != nullptr && local >= 0) name = d->names.constr_name[local];
    } else if ((local -= d->num_constrs) < d->num_qconstrs) {
        prefix = "QC";
        if (d->names.qc_name != nullptr) name = d->names.qc_name[local];
    } else if ((local -= d->num_qconstrs) < d->num_sos) {
        prefix = "SOS";
    } else {
        // Each failed test above has already subtracted its own count, so local is now relative to
        // the general constraints once the SOS count is gone. An index past the last one still
        // gets a GC label, without a name lookup.
        local -= d->num_sos;
        prefix = "GC";
        if (local < d->num_gen_constrs && d->nl.gen_constrs != nullptr &&
            d->nl.gen_constrs[local] != nullptr)
            name = d->nl.gen_constrs[local]->name;
    }
    // A name is returned as it is (it may be longer than the buffer).
    if (name != nullptr) return name;
    // The caller's buffer needs 16 bytes; the longest text, SOS with ten digits and the
    // terminator, takes 14.
    std::snprintf(buffer, 16, "%s%d", prefix, local);
    return buffer;
}

// ---- KSMprintquality ----

namespace {

// Shared by both reports and by the case of a model without data.
constexpr const char *kNoSolution = "No solution information available.\n";

// The variable's name, or null when it has none.
const char *var_label(const Model *model, int j) {
    const ModelData *d = model->data;
    // The range check lets callers pass a recorded index as it is; one that points to no variable
    // just gives no label.
    if (j < 0 || j >= d->num_vars || d->names.var_name == nullptr) return nullptr;
    return d->names.var_name[j];
}

// Makes the quality measures of the current continuous solution available in
// the model's SolutionInfo, computing them quietly when they are not
// current.  0, 10005 without a solution, or the computation's error.
int quality_measures_ready(Model *model) {
    Env *env = model->env;
    if (solution_quality_current(env, model->solution_info)) return 0;
    SolutionVectors *v = model->solution_vectors;
    if (v == nullptr || v->x == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // Must come before the computation, which writes into model->solution_info, and before the
    // read of quality_max below.
    KSM_TRY(solution_info_ensure(model));
    // The solution vectors hold duals and slacks of the linear constraints
    // only; dual measures need them for quadratic constraints too.
    const bool linear_only = model->data->num_qconstrs == 0;
    // Only the output flag differs from the kept settings. The first apply stores the settings it
    // replaces in output, and the second puts them back before rc is examined, so a failed
    // computation restores them too.
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    RunSettings output;
    run_settings_apply(env, &quiet, &output);
    int rc = solution_quality_compute(model, v->x, linear_only ? v->pi : nullptr, v->slack,
                                      linear_only ? v->rc : nullptr, model->solution_info);
    run_settings_apply(env, &output, nullptr);
    // A successful return is not enough: a negative bound violation means that nothing was
    // measured, and it is reported as missing data.
    if (rc == 0 && model->solution_info->quality_max[QUALITY_BOUND_VIO] < 0.0)
        rc = ERR_DATA_NOT_AVAILABLE;
    return rc;
}

// Prints one aligned line with both values; a null label leaves out the parentheses.
void print_pair(Env *env, const char *what, double unscaled, double scaled, const char *label) {
    log_printf(env, "    %-15s : %.8e / %.8e", what, unscaled, scaled);
    if (label != nullptr) log_printf(env, " (%s)", label);
    log_printf(env, "\n");
}

// Reports the unscaled and scaled measures of a continuous solution. On failure it logs the
// message, records the error on the model and returns the code.
int print_continuous_quality(Model *model) {
    Env *env = model->env;
    int rc = quality_measures_ready(model);
    if (rc != 0) {
        log_printf(env, "%s", kNoSolution);
        set_model_error(model, rc, 0, "No solution information available");
        return rc;
    }
    const SolutionInfo *q = model->solution_info;
    auto value = [q](int which) { return q->quality_max[which]; };
    // A measure that was never computed holds -1.
    auto has = [q](int which) { return q->quality_max[which] >= 0.0; };
    char buffer[16];

    log_printf(env, "  Maximum violation (unscaled/scaled):\n");
    // An index is used only when the violation is positive; at zero there is no offending variable
    // or constraint to name.
    const char *bound_name = value(QUALITY_BOUND_VIO) > 0.0
                                 ? var_label(model, q->quality_index[QUALITY_BOUND_VIO])
                                 : nullptr;
    print_pair(env, "Bound", value(QUALITY_BOUND_VIO), value(QUALITY_BOUND_SVIO), bound_name);
    // The sign of the index is tested here because quality_constraint_label would turn -1 into
    // C-1, whereas var_label returns null by itself.
    const char *constr_label =
        value(QUALITY_CONSTR_VIO) > 0.0 && q->quality_index[QUALITY_CONSTR_VIO] >= 0
            ? quality_constraint_label(model, q->quality_index[QUALITY_CONSTR_VIO], buffer)
            : nullptr;
    print_pair(env, "Constraint", value(QUALITY_CONSTR_VIO), value(QUALITY_CONSTR_SVIO),
               constr_label);
    // Dual measures may be missing, for instance when no duals were passed to the computation, so
    // these lines appear only for values that are present.
    if (has(QUALITY_DUAL_VIO) && has(QUALITY_DUAL_SVIO))
        print_pair(env, "Dual", value(QUALITY_DUAL_VIO), value(QUALITY_DUAL_SVIO), nullptr);
    if (has(QUALITY_COMPL_VIO))
        log_printf(env, "    %-15s : %.8e\n", "Complementarity", value(QUALITY_COMPL_VIO));

    const bool primal = has(QUALITY_CONSTR_RESIDUAL) && has(QUALITY_CONSTR_SRESIDUAL);
    const bool dual = has(QUALITY_DUAL_RESIDUAL) && has(QUALITY_DUAL_SRESIDUAL);
    // One computed residual is enough for the heading, but each line below needs both its unscaled
    // and its scaled value.
    if (has(QUALITY_CONSTR_RESIDUAL) || has(QUALITY_CONSTR_SRESIDUAL) ||
        has(QUALITY_DUAL_RESIDUAL) || has(QUALITY_DUAL_SRESIDUAL)) {
        log_printf(env, "  %-15s (unscaled/scaled):\n", "Maximum absolute residual");
        if (primal) {
            char rbuffer[16];
            const char *label =
                value(QUALITY_CONSTR_RESIDUAL) > 0.0 && q->quality_index[QUALITY_CONSTR_RESIDUAL] >= 0
                    ? quality_constraint_label(model, q->quality_index[QUALITY_CONSTR_RESIDUAL],
                                               rbuffer)
                    : nullptr;
            print_pair(env, "Primal", value(QUALITY_CONSTR_RESIDUAL),
                       value(QUALITY_CONSTR_SRESIDUAL), label);
        }
        if (dual) {
            // A dual residual belongs to a column, so it is labelled with a variable, not a
            // constraint.
            const char *label = value(QUALITY_DUAL_RESIDUAL) > 0.0
                                    ? var_label(model, q->quality_index[QUALITY_DUAL_RESIDUAL])
                                    : nullptr;
            print_pair(env, "Dual", value(QUALITY_DUAL_RESIDUAL), value(QUALITY_DUAL_SRESIDUAL),
                       label);
        }
    }
    return 0;
}

// The MIP report reads the violation record that the final solution check
// keeps in the MIP result.
int print_mip_quality(Model *model) {
    Env *env = model->env;
    const MipResult *result = model->mip_result;
    // A model without a MIP solution gets the message but returns 0, unlike the unmeasured
    // solution below, which returns an error.
    if (result == nullptr || result->x == nullptr) {
        log_printf(env, "%s", kNoSolution);
        return 0;
    }
    const SolutionCheck *r = &result->incumbent_check;
    if (r->bound_vio < 0.0) {  // the final check has not measured the solution
        log_printf(env, "%s", kNoSolution);
        return ERR_DATA_NOT_AVAILABLE;
    }
    char buffer[16];
    log_printf(env, "  Maximum violation:\n");
    // The record is printed with one value per measure, so print_pair does not fit.
    auto line = [env](const char *what, double v, const char *label) {
        log_printf(env, "    %-11s : %.8e", what, v);
        if (label != nullptr) log_printf(env, " (%s)", label);
        log_printf(env, "\n");
    };
    line("Bound", r->bound_vio, r->bound_vio > 0.0 ? var_label(model, r->bound_vio_index) : nullptr);
    line("Constraint", r->constr_vio,
         r->constr_vio > 0.0 && r->constr_vio_index >= 0
             ? quality_constraint_label(model, r->constr_vio_index, buffer)
             : nullptr);
    line("Integrality", r->int_vio, r->int_vio > 0.0 ? var_label(model, r->int_vio_index) : nullptr);
    return 0;
}

}  // namespace

extern "C" KSM_API int KSMprintquality(KSMmodel *model) {
    int rc = 0;
    // Has to precede any use of model, which is dereferenced right after.
    KSM_TRY(KSMcheckmodel(model));
    Env *env = model->env;
    // A missing name and an empty one are both reported as unnamed.
    const char *name = model->data != nullptr ? model->data->model_name : nullptr;
    if (name != nullptr && name[0] != '\0')
        log_printf(env, "Solution quality statistics for model '%s' :\n", name);
    else
        log_printf(env, "Solution quality statistics for unnamed model:\n");
    if (model->data == nullptr) {
        log_printf(env, "%s", kNoSolution);
        rc = ERR_DATA_NOT_AVAILABLE;
    } else {
        // Numbers are printed in the "C" locale.
        LocaleGuard guard{nullptr, nullptr};
        rc = push_c_locale(env, &guard);
        // The locale is popped only after a successful push, and whatever the report returned.
        if (rc == 0) {
            rc = model_is_mip_like(model) ? print_mip_quality(model)
                                          : print_continuous_quality(model);
            pop_c_locale(&guard);
        }
    }
    // Reached with success as well as with errors, for every outcome after the model check.
    set_model_default_error_message(model, rc);
    return rc;
}
