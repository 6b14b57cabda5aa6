// Coefficient-statistics, solution-quality and pool-quality attributes (see
// attr_quality.h).
#include "model/attr_quality.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "kestrum_c.h"
#include "model/attr_table.h"
#include "model/coef_stats.h"
#include "model/final_check.h"
#include "model/model.h"
#include "model/solution_query.h"
#include "model/model_hooks.h"
#include "model/solution.h"
#include "model/solution_quality.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"

namespace {

// ---- Coefficient statistics ----

struct CoefStatsSlot {
    const char *name;
    double CoefStats::*field;
};

const CoefStatsSlot COEF_STATS_SLOTS[] = {
    {"MaxCoeff", &CoefStats::max_coef},     {"MinCoeff", &CoefStats::min_coef},
    {"MaxBound", &CoefStats::max_bound},    {"MinBound", &CoefStats::min_bound},
    {"MaxObjCoeff", &CoefStats::max_obj},   {"MinObjCoeff", &CoefStats::min_obj},
    {"MaxRHS", &CoefStats::max_rhs},        {"MinRHS", &CoefStats::min_rhs},
    {"MaxQCCoeff", &CoefStats::max_qc},     {"MinQCCoeff", &CoefStats::min_qc},
    {"MaxQObjCoeff", &CoefStats::max_qobj}, {"MinQObjCoeff", &CoefStats::min_qobj},
    {"MaxQCLCoeff", &CoefStats::max_qcl},   {"MinQCLCoeff", &CoefStats::min_qcl},
    {"MaxQCRHS", &CoefStats::max_qcrhs},    {"MinQCRHS", &CoefStats::min_qcrhs},
};

// ---- Quality measures ----

// A measure of SolutionInfo and the stem of its three attribute names
// (value, "Sum", "Index").
struct QualitySlot {
    const char *value;
    const char *sum;
    const char *index;
    QualityMeasure measure;
};

const QualitySlot PRIMAL_SLOTS[] = {
    {"BoundVio", "BoundVioSum", "BoundVioIndex", QUALITY_BOUND_VIO},
    {"BoundSVio", "BoundSVioSum", "BoundSVioIndex", QUALITY_BOUND_SVIO},
    {"ConstrVio", "ConstrVioSum", "ConstrVioIndex", QUALITY_CONSTR_VIO},
    {"ConstrSVio", "ConstrSVioSum", "ConstrSVioIndex", QUALITY_CONSTR_SVIO},
    {"ConstrResidual", "ConstrResidualSum", "ConstrResidualIndex", QUALITY_CONSTR_RESIDUAL},
    {"ConstrSResidual", "ConstrSResidualSum", "ConstrSResidualIndex", QUALITY_CONSTR_SRESIDUAL},
};

const QualitySlot DUAL_SLOTS[] = {
    {"DualVio", "DualVioSum", "DualVioIndex", QUALITY_DUAL_VIO},
    {"DualSVio", "DualSVioSum", "DualSVioIndex", QUALITY_DUAL_SVIO},
    {"DualResidual", "DualResidualSum", "DualResidualIndex", QUALITY_DUAL_RESIDUAL},
    {"DualSResidual", "DualSResidualSum", "DualSResidualIndex", QUALITY_DUAL_SRESIDUAL},
    {"ComplVio", "ComplVioSum", "ComplVioIndex", QUALITY_COMPL_VIO},
};

// Binds the measures that were computed; one still at its reset value -1
// (residuals without given slacks or reduced costs) stays unavailable
// rather than reading as a residual of -1.
void bind_quality_slots(Model *model, SolutionInfo *info, const QualitySlot *slots, size_t n) {
    for (size_t k = 0; k < n; k++) {
        const QualitySlot &s = slots[k];
        if (!(info->quality_max[s.measure] > -1.0)) continue;
        attr_bind_pointer(model, s.value, &info->quality_max[s.measure]);
        attr_bind_pointer(model, s.sum, &info->quality_sum[s.measure]);
        attr_bind_pointer(model, s.index, &info->quality_index[s.measure]);
    }
}

// The incumbent record of a MIP result and the attributes it serves.
void bind_mip_check(Model *model, MipResult *r) {
    SolutionCheck &c = r->incumbent_check;
    attr_bind_pointer(model, "MaxVio", &c.max_vio);
    attr_bind_pointer(model, "BoundVio", &c.bound_vio);
    attr_bind_pointer(model, "ConstrVio", &c.constr_vio);
    attr_bind_pointer(model, "IntVio", &c.int_vio);
    attr_bind_pointer(model, "BoundVioSum", &c.bound_vio_sum);
    attr_bind_pointer(model, "ConstrVioSum", &c.constr_vio_sum);
    attr_bind_pointer(model, "IntVioSum", &c.int_vio_sum);
    attr_bind_pointer(model, "BoundVioIndex", &c.bound_vio_index);
    attr_bind_pointer(model, "ConstrVioIndex", &c.constr_vio_index);
    attr_bind_pointer(model, "IntVioIndex", &c.int_vio_index);
}

// The combined model of all scenarios of a multi-scenario model.  The model
// store keeps none yet, so every check runs on the model itself.
Model *combined_scenario_model(Model *model) {
    (void)model;
    return nullptr;
}

// Group sizes of the constraint index space of a check on `model`.
void check_groups(const Model *model, int32_t *groups) {
    const ModelData *d = model->data;
    groups[0] = d->num_constrs;
    groups[1] = d->num_qconstrs;
    groups[2] = d->num_bilinear;
    groups[3] = d->num_sos;
    groups[4] = d->num_gen_constrs;
    groups[5] = d->num_nlfunc + d->num_nl_constrs;
}

// Fetches solution `number` of `source` (-1: X) and checks it.
int check_solution(Env *env, Model *source, SolutionCheck *check, int number) {
    const int32_t n = source->data != nullptr ? source->data->num_vars : 0;
    double *x = static_cast<double *>(env_malloc(env, size_t(std::max(n, 1)) * sizeof(double)));
    if (x == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    if (number < 0) {
        KSM_TRY_GOTO(KSMgetdblattrarray(source, "X", 0, n, x));
    } else {
        // The pool solution is read by its number: SolutionNumber, the
        // user's selector, is not touched.
        KSM_TRY_GOTO(solution_pool_x_at(source, number, x));
    }
    rc = final_solution_check(source, x, check, 1);
cleanup:
    env_free(env, x);
    return rc;
}

// ---- Pool quality ----

// The pool record for SolutionNumber, computed when it describes another
// solution.  0, 10005 without model data or MIP result, or the error of
// the check.
int pool_check_current(Model *model, const SolutionCheck **out) {
    const int number = model->env->pv.SolutionNumber;
    MipResult *r = model->mip_result;
    if (model->data == nullptr || r == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (r->pool_check_number != number) {
        KSM_TRY(solution_violations_compute(model->env, model, &r->pool_check, number));
        r->pool_check_number = number;
    }
    *out = &r->pool_check;
    return 0;
}

int pool_get_double(Model *model, const char *plain, double SolutionCheck::*field, void *out) {
    if (model->env->pv.SolutionNumber <= 0)
        return KSMgetdblattr(model, plain, static_cast<double *>(out));
    const SolutionCheck *check = nullptr;
    KSM_TRY(pool_check_current(model, &check));
    *static_cast<double *>(out) = check->*field;
    return 0;
}

int pool_get_int(Model *model, const char *plain, int32_t SolutionCheck::*field, void *out) {
    if (model->env->pv.SolutionNumber <= 0)
        return KSMgetintattr(model, plain, static_cast<int *>(out));
    const SolutionCheck *check = nullptr;
    KSM_TRY(pool_check_current(model, &check));
    *static_cast<int *>(out) = check->*field;
    return 0;
}

// ---- Quality paths ----

// The MIP path: the incumbent's violations.
int quality_mip(Model *model) {
    MipResult *r = model->mip_result;
    if (r == nullptr) return ERR_DATA_NOT_AVAILABLE;
    SolutionCheck check{};
    KSM_TRY(solution_violations_compute(model->env, model, &check, -1));
    r->incumbent_check = check;
    bind_mip_check(model, r);
    return 0;
}

// The measures of the simplex workspace's point: its primal values and,
// when it has them, its duals, read through the workspace accessors.  The
// accessors give the user's duals; solution_quality_compute_user brings
// them to the form the measures read.  10005 when the workspace does not
// match the model's dimensions.
int quality_from_workspace(Model *model, SolutionInfo *info) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const SimplexHooks &simplex = model_hooks()->simplex;
    SimplexWorkspaceState state;
    simplex.workspace_state(model->simplex, &state);
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (state.num_cols != n || state.num_rows != m) return ERR_DATA_NOT_AVAILABLE;
    const int64_t rows = int64_t(m) + d->num_qconstrs;
    double *x = static_cast<double *>(env_malloc(env, size_t(std::max(n, 1)) * sizeof(double)));
    double *pi =
        static_cast<double *>(env_calloc(env, size_t(std::max<int64_t>(rows, 1)), sizeof(double)));
    const bool duals = state.has_duals != 0;
    int rc = x != nullptr && pi != nullptr ? 0 : ERR_OUT_OF_MEMORY;
    if (rc != 0) goto cleanup;
    if (n > 0) KSM_TRY_GOTO(simplex.workspace_x(model, 0, n, nullptr, x));
    if (duals && m > 0) KSM_TRY_GOTO(simplex.workspace_pi(model, 0, m, nullptr, pi));
    rc = solution_quality_compute_user(model, x, duals ? pi : nullptr, nullptr, nullptr, info);
cleanup:
    env_free(env, x);
    env_free(env, pi);
    return rc;
}

// The measures of the model's solution vectors.  The vectors keep their
// duals in minimization form; the measures read them negated (as
// solution_quality_compute_user brings the user's duals).
int quality_from_vectors(Model *model, const SolutionVectors *v, SolutionInfo *info) {
    if (v->pi == nullptr)
        return solution_quality_compute(model, v->x, nullptr, v->slack, v->rc, info);
    Env *env = model->env;
    const int64_t rows = int64_t(model->data->num_constrs) + model->data->num_qconstrs;
    const size_t bytes = size_t(std::max<int64_t>(rows, 1)) * sizeof(double);
    double *y = static_cast<double *>(env_malloc(env, bytes));
    if (y == nullptr) return ERR_OUT_OF_MEMORY;
    for (int64_t i = 0; i < rows; i++) y[i] = -v->pi[i];
    const int rc = solution_quality_compute(model, v->x, y, v->slack, v->rc, info);
    env_free(env, y);
    return rc;
}

// The LP path: the measures of SolutionInfo, recomputed when stale.
int quality_lp(Model *model) {
    Env *env = model->env;
    if (solution_info_ensure(model) != 0) return ERR_OUT_OF_MEMORY;
    SolutionInfo *info = model->solution_info;
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    RunSettings output;
    run_settings_apply(env, &quiet, &output);
    int rc = 0;
    if (!solution_quality_current(env, info)) {
        const SolutionVectors *v = model->solution_vectors;
        // A workspace of another shape than the model (the KKT system of a
        // QP) holds no point of the model: the solution vectors do.
        rc = model->simplex != nullptr ? quality_from_workspace(model, info)
                                       : ERR_DATA_NOT_AVAILABLE;
        if (rc == ERR_DATA_NOT_AVAILABLE && v != nullptr && v->x != nullptr)
            rc = quality_from_vectors(model, v, info);
    }
    run_settings_apply(env, &output, nullptr);
    if (rc != 0) return rc;
    attr_bind_pointer(model, "MaxVio", &info->max_vio);
    bind_quality_slots(model, info, PRIMAL_SLOTS, std::size(PRIMAL_SLOTS));
    if (info->quality_max[QUALITY_DUAL_VIO] > -1.0)
        bind_quality_slots(model, info, DUAL_SLOTS, std::size(DUAL_SLOTS));
    return 0;
}

}  // namespace

// ---- Coefficient statistics ----

int coef_stats_attrs_compute(Model *model, int, int, int, void *) {
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    KSM_TRY(coef_stats_compute(model, &model->coef_stats));
    for (const CoefStatsSlot &s : COEF_STATS_SLOTS)
        attr_bind_pointer(model, s.name, &(model->coef_stats->*s.field));
    return 0;
}

void coef_stats_drop(Model *model) {
    if (model == nullptr) return;
    if (model->coef_stats != nullptr && model->attr_table != nullptr)
        for (const CoefStatsSlot &s : COEF_STATS_SLOTS) attr_bind_pointer(model, s.name, nullptr);
    coef_stats_free(model->env, &model->coef_stats);
}

// ---- Solution quality ----

int quality_attrs_compute(Model *model, int, int, int, void *) {
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const SimplexHooks &simplex = model_hooks()->simplex;
    if (simplex.solution_available(model, LP_SOLUTION_PRIMAL) ||
        simplex.solution_available(model, LP_SOLUTION_DUAL))
        return quality_lp(model);
    return quality_mip(model);
}

int32_t solution_check_map_constr_index(int32_t index, const int32_t *combined,
                                        const int32_t *own) {
    if (index < 0) return -1;
    int64_t combined_base = 0, own_base = 0;
    for (int g = 0; g < CHECK_NUM_GROUPS; g++) {
        if (index < combined_base + combined[g]) {
            const int64_t at = index - combined_base;
            return at < own[g] ? int32_t(own_base + at) : -1;
        }
        combined_base += combined[g];
        own_base += own[g];
    }
    return -1;
}

int solution_violations_compute(Env *env, Model *model, SolutionCheck *check, int number) {
    if (env == nullptr) env = model->env;
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Model *combined = combined_scenario_model(model);
    Model *source = combined != nullptr ? combined : model;

    // Nothing the check prints is to be seen.
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    RunSettings output;
    run_settings_apply(model->env, &quiet, &output);
    Env *combined_env = combined != nullptr ? combined->env : nullptr;
    RunSettings combined_output = run_settings_keep();
    if (combined_env != nullptr) run_settings_apply(combined_env, &quiet, &combined_output);

    int rc = check_solution(env, source, check, number);

    if (combined_env != nullptr) run_settings_apply(combined_env, &combined_output, nullptr);
    run_settings_apply(model->env, &output, nullptr);
    if (rc != 0 || combined == nullptr) return rc;

    // Indices of the combined model that the model itself does not have.
    const int32_t n = model->data->num_vars;
    if (check->bound_vio_index >= n) check->bound_vio_index = -1;
    if (check->int_vio_index >= n) check->int_vio_index = -1;
    int32_t own[CHECK_NUM_GROUPS], all[CHECK_NUM_GROUPS];
    check_groups(model, own);
    check_groups(combined, all);
    check->constr_vio_index = solution_check_map_constr_index(check->constr_vio_index, all, own);
    return 0;
}

// ---- Pool quality handlers ----

int attr_get_pool_max_vio(Model *model, int, int, int, const int *, void *out) {
    return pool_get_double(model, "MaxVio", &SolutionCheck::max_vio, out);
}

int attr_get_pool_bound_vio(Model *model, int, int, int, const int *, void *out) {
    return pool_get_double(model, "BoundVio", &SolutionCheck::bound_vio, out);
}

int attr_get_pool_bound_vio_index(Model *model, int, int, int, const int *, void *out) {
    return pool_get_int(model, "BoundVioIndex", &SolutionCheck::bound_vio_index, out);
}

int attr_get_pool_bound_vio_sum(Model *model, int, int, int, const int *, void *out) {
    return pool_get_double(model, "BoundVioSum", &SolutionCheck::bound_vio_sum, out);
}

int attr_get_pool_constr_vio(Model *model, int, int, int, const int *, void *out) {
    return pool_get_double(model, "ConstrVio", &SolutionCheck::constr_vio, out);
}

int attr_get_pool_constr_vio_index(Model *model, int, int, int, const int *, void *out) {
    return pool_get_int(model, "ConstrVioIndex", &SolutionCheck::constr_vio_index, out);
}

int attr_get_pool_constr_vio_sum(Model *model, int, int, int, const int *, void *out) {
    return pool_get_double(model, "ConstrVioSum", &SolutionCheck::constr_vio_sum, out);
}

int attr_get_pool_int_vio(Model *model, int, int, int, const int *, void *out) {
    return pool_get_double(model, "IntVio", &SolutionCheck::int_vio, out);
}

int attr_get_pool_int_vio_index(Model *model, int, int, int, const int *, void *out) {
    return pool_get_int(model, "IntVioIndex", &SolutionCheck::int_vio_index, out);
}

int attr_get_pool_int_vio_sum(Model *model, int, int, int, const int *, void *out) {
    return pool_get_double(model, "IntVioSum", &SolutionCheck::int_vio_sum, out);
}
