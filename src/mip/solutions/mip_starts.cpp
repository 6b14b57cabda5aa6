// The MIP starts of a model, processed before presolve: the host's, and
// after them the final point of the model's previous MIP run.  Each start
// is cleaned, completed by fixing its given values and solving the rest as
// a sub-MIP, checked against the model within its tolerances and stored
// as a solution, with a log line that says what became of it.
#include "mip/solutions/mip_starts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/model_solution_store.h"
#include "mip/solutions/partial_solution.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

constexpr double kNoValue = 1e101;

// The name of row i for messages: its own, or the default "R%d".
const char *row_name(const ModelData *d, int32_t i, char *fallback, size_t size) {
    const char *name = d->names.constr_name != nullptr ? d->names.constr_name[i] : nullptr;
    if (name != nullptr) return name;
    std::snprintf(fallback, size, "R%d", int(i));
    return fallback;
}

// The name of quadratic constraint i: its own, or the default "QC%d".
const char *qconstr_name(const ModelData *d, int32_t i, char *fallback, size_t size) {
    const char *name = d->names.qc_name != nullptr ? d->names.qc_name[i] : nullptr;
    if (name != nullptr) return name;
    std::snprintf(fallback, size, "QC%d", int(i));
    return fallback;
}

// Reports the first row the start cannot meet whatever values its
// undefined entries take within their bounds; when no row is reported and
// every value is given, the largest violation of a quadratic constraint
// beyond FeasibilityTol.
int report_violated_constraint(Model *model, const double *values, const char *name) {
    const ModelData *d = model->data;
    const int32_t m = d->num_constrs;
    const double tol = 10.0 * model->env->pv.FeasibilityTol;
    EnvArray<double> lo, hi;
    KSM_TRY(lo.reserve(model->env, std::max(m, 1)));
    KSM_TRY(hi.reserve(model->env, std::max(m, 1)));
    for (int32_t i = 0; i < m; i++) lo[i] = hi[i] = 0.0;
    bool complete = true;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double v = values[j];
        if (v == kNoValue) complete = false;
        const double l = v == kNoValue ? d->lin.lb[j] : v;
        const double u = v == kNoValue ? d->lin.ub[j] : v;
        const int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t p = d->matrix.col_beg[j]; p < end; p++) {
            const int32_t r = d->matrix.row_ind[p];
            const double a = d->matrix.coef[p];
            lo[r] += a > 0.0 ? a * l : a * u;
            hi[r] += a > 0.0 ? a * u : a * l;
        }
    }
    char fallback[32];
    for (int32_t i = 0; i < m; i++) {
        const char s = model_row_stored_sense(d, i);
        const double rhs = d->lin.rhs[i];
        double amount = 0.0;
        if ((s == '<' || s == '=') && lo[i] - rhs > tol) amount = lo[i] - rhs;
        if (amount == 0.0 && (s == '>' || s == '=') && rhs - hi[i] > tol) amount = rhs - hi[i];
        if (amount == 0.0) continue;
        log_printf(model->env, "%s violates constraint %s by %.9f\n", name,
                   row_name(d, i, fallback, sizeof(fallback)), amount);
        return 0;
    }
    // The quadratic constraints are evaluated only at a full point.
    if (!complete || d->num_qconstrs <= 0) return 0;
    double worst = 0.0;
    int index = -1;
    KSM_TRY(solution_max_qconstr_violation(model, values, &worst, &index));
    if (index >= 0 && worst > model->env->pv.FeasibilityTol)
        log_printf(model->env, "%s violates quadratic constraint %s by %.9f\n", name,
                   qconstr_name(d, index, fallback, sizeof(fallback)), worst);
    return 0;
}

// Whether a cleaned value differs from the value as given (NaN counts as
// different).
bool differs(const double *a, const double *b, int32_t n) {
    for (int32_t j = 0; j < n; j++)
        if (!(a[j] == b[j])) return true;
    return false;
}

// Whether the continuous values of the start with this index are kept.
// A user's start keeps them, and so does any start of a nonlinear model
// without integer variables.  The previous solve's start keeps them by
// StartNodeLimit: -2 always, -1 when the model has many continuous
// variables (at least 0.9 n + 1000, 0.5 n + 1000 with quadratic parts,
// 0.2 n + 40 with nonlinear terms), any other value never: without them
// the completion works out the continuous part anew for the integer part
// of the previous solve.
bool keeps_continuous_values(const Model *model, int32_t index) {
    const ModelData *d = model->data;
    const bool nonlinear = model_has_nl_constraints(model) != 0 || d->nl.obj_size > 0;
    if (index != START_INDEX_PREVIOUS_SOLVE || (nonlinear && d->num_int_vars <= 0)) return true;
    const int limit = model->env->pv.StartNodeLimit;
    if (limit == -2) return true;
    if (limit != -1) return false;
    const double n = double(d->num_vars);
    const double continuous = n - double(d->num_int_vars);
    return continuous >= 0.9 * n + 1000.0 ||
           (model_has_quadratic_parts(model) != 0 && continuous >= 0.5 * n + 1000.0) ||
           (nonlinear && continuous >= 0.2 * n + 40.0);
}

int process_one_mip_start(Model *model, const double *given, int force, int32_t index,
                          WorkCounter *work) {
    const ModelData *d = model->data;
    Env *env = model->env;
    const int32_t n = d->num_vars;
    EnvArray<double> cleaned, x;
    KSM_TRY(cleaned.reserve(env, n));
    KSM_TRY(x.reserve(env, n));
    std::memcpy(cleaned.data(), given, sizeof(double) * size_t(n));
    int undefined = 0;
    const int drop_continuous = keeps_continuous_values(model, index) ? 0 : 1;
    mip_start_normalize(cleaned.data(), d->lin.lb, d->lin.ub, d->lin.vtype, n, drop_continuous,
                        &undefined);
    const double sense = d->model_sense == -1 ? -1.0 : 1.0;
    // During a run the environment's Cutoff is in minimization form already
    // (a maximization's finite Cutoff is negated for the run, its inactive
    // 1e100 kept).
    double cutoff = env->pv.Cutoff;
    if (model->mip_result != nullptr && model_solution_store_count(model) > 0)
        cutoff = std::min(cutoff, model_solution_store_objective(model, 0));
    double z = kNoValue;
    int32_t status = 0;
    KSM_TRY(complete_partial_solution(model, cutoff, cleaned.data(), x.data(), 0, &z, &status,
                                      index, work));
    if (z == kNoValue && ((force != 0 && undefined == 0) || differs(cleaned.data(), given, n)))
        KSM_TRY(complete_partial_solution(model, cutoff, given, x.data(), force, &z, &status,
                                          index, work));
    bool loaded = false;
    if (z != kNoValue && z <= cutoff) {
        int accepted = 1;
        KSM_TRY(mipsol_callback_accepts(model, nullptr, x.data(), &accepted, work));
        if (accepted) {
            int added = 0;
            KSM_TRY(model_solution_store_add(model, x.data(), &added));
            loaded = true;
        }
    }
    char name[48];
    if (loaded) {
        mip_start_name(name, sizeof(name), index, false);
        if (model->mip_result != nullptr && model_solution_store_count(model) > 0)
            log_printf(env, "Loaded %s with objective %g\n", name,
                       sense * model_solution_store_objective(model, 0));
        return 0;
    }
    mip_start_name(name, sizeof(name), index, true);
    log_printf(env, "%s did not produce a new incumbent solution\n", name);
    KSM_TRY(report_violated_constraint(model, cleaned.data(), name));
    if (status == KSM_WORK_LIMIT && env->pv.StartWorkLimit < 1e100)
        log_printf(env, "%s processing hit work limit of %.2f work units\n", name,
                   env->pv.StartWorkLimit);
    if (status == KSM_TIME_LIMIT && env->pv.StartTimeLimit < 1e100) {
        log_printf(env, "%s processing hit time limit of %.2f seconds\n", name,
                   env->pv.StartTimeLimit);
        log_printf(env, "Warning! Hitting the StartTimeLimit can cause non-deterministic solver "
                        "behavior.\n");
    }
    return 0;
}

bool every_value_undefined(const double *v, int32_t n) {
    for (int32_t j = 0; j < n; j++)
        if (v[j] != kNoValue) return false;
    return true;
}

}  // namespace

int process_mip_starts(Model *model, int force, WorkCounter *work) {
    if (model == nullptr || model->data == nullptr || model->env == nullptr) return 0;
    const int32_t count = model->mip_starts.x != nullptr ? model->mip_starts.count : 0;
    const double *previous = model->final_solution;
    if (count <= 0 && previous == nullptr) return 0;
    Env *env = model->env;
    if (env->pv.StartNodeLimit == -3) {
        log_printf(env, "Skipped MIP start processing due to StartNodeLimit parameter\n");
        log_printf(env, "\n");
        return 0;
    }
    const double seconds0 = work_counter_elapsed_seconds(work);
    const double work0 = work != nullptr ? work->work : 0.0;
    // The checks read the data unscaled and with every column as given.
    UnscaledView view;
    model_unscaled_enter(model, &view);
    int rc = 0;
    const int32_t n = model->data->num_vars;
    // The user's starts in order, then the previous solve's, which is
    // never forced.
    for (int32_t k = 0; k <= count && rc == 0; k++) {
        const double *start = k < count ? model->mip_starts.x[k] : previous;
        if (k == count && previous == nullptr) break;
        if (n == 0 || start == nullptr || every_value_undefined(start, n)) {
            log_printf(env, "No start values specified in MIP start\n");
            continue;
        }
        if (k < count)
            rc = process_one_mip_start(model, start, force, count == 1 ? -1 : k, work);
        else
            rc = process_one_mip_start(model, start, 0, START_INDEX_PREVIOUS_SOLVE, work);
    }
    const int leave = model_unscaled_leave(model, &view);
    if (rc != 0) return rc;
    const double seconds = work_counter_elapsed_seconds(work) - seconds0;
    if (env->pv.OutputFlag > 0 && seconds > 1.0) {
        char what[32];
        if (count <= 1)
            std::snprintf(what, sizeof(what), "MIP start");
        else
            std::snprintf(what, sizeof(what), "%d MIP starts", int(count));
        const double units = work != nullptr ? (work->work - work0) / WORK_UNITS_PER_REPORTED : 0.0;
        log_printf(env, "Processed %s in %.2f seconds (%.2f work units)\n", what, seconds, units);
    }
    log_printf(env, "\n");
    return leave;
}

void mip_start_normalize(double *point, const double *lb, const double *ub, const char *types,
                         int32_t count, int drop_continuous, int *has_undefined) {
    int undefined = 0;
    for (int32_t j = 0; j < count; j++) {
        double v = point[j];
        const char t = types[j];
        if (v == MODEL_UNDEFINED || (drop_continuous && t == 'C')) {
            point[j] = MODEL_UNDEFINED;
            undefined = 1;
            continue;
        }
        if (model_type_integral(t)) v = std::floor(v + 0.5);
        if (t == 'S' || t == 'N') {
            if (ub[j] - lb[j] < -1e-10)
                v = 0.0;
            else if (lb[j] > 1e-10)
                v = v < lb[j] / 2.0 ? 0.0 : std::max(v, lb[j]);
            else if (ub[j] < -1e-10)
                v = v > ub[j] / 2.0 ? 0.0 : std::min(v, ub[j]);
        }
        point[j] = v;
    }
    if (has_undefined != nullptr) *has_undefined = undefined;
}
