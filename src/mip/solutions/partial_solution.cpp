// Completing a point of a search's model: every given value is tested
// against its variable's type and bounds and fixed; a point with every
// value fixed is checked against the model and, within the tolerances
// and below the objective limit, is its own completion.  Values left free
// (not given, or given out of place) would be chosen by a sub-MIP over
// them, which the search does not run yet: such a point is not completed.
#include "mip/solutions/partial_solution.h"

#include <cmath>

#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

constexpr double kNoValue = 1e101;
// Kinds whose values beyond this magnitude are left free rather than
// fixed: the previous solve's start and the points mapped inside the
// search (kinds -2, -4 and below).
constexpr double kLargeValue = 1e8;

bool leaves_large_values_free(int32_t kind) { return kind == -2 || kind < -3; }

}  // namespace

int complete_partial_solution(MipSearch *search, double *point, double objective_limit,
                              int32_t kind, double *objective, WorkCounter *work) {
    (void)work;
    *objective = kNoValue;
    if (search == nullptr || point == nullptr) return ERR_NULL_ARGUMENT;
    Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const ModelData *d = model->data;
    const Env *env = search->header.env;
    const double feas_tol = env->pv.FeasibilityTol;
    const double int_tol = env->pv.IntFeasTol;
    const int32_t n = d->num_vars;
    // The candidate: the fixed values, and the value of each variable whose
    // bounds leave it no choice.
    EnvArray<double> x;
    KSM_TRY(x.reserve(search->header.env, n > 0 ? n : 1));
    int32_t free_count = 0;
    int32_t given = 0;
    for (int32_t j = 0; j < n; j++) {
        const double v = point[j];
        const double lb = d->lin.lb[j], ub = d->lin.ub[j];
        bool fixed = false;
        if (v != kNoValue) {
            given++;
            const char t = d->lin.vtype != nullptr ? d->lin.vtype[j] : 'C';
            fixed = start_value_fits(t, v, lb, ub, feas_tol, int_tol) &&
                    !(leaves_large_values_free(kind) && std::fabs(v) > kLargeValue);
        }
        x[j] = v;
        if (!fixed) {
            if (ub - lb > 1e-13)
                free_count++;
            else
                x[j] = lb;
        }
    }
    if (given == 0 || free_count > 0) return 0;
    // Every value fixed: the point stands for itself.
    double constr_vio = 0.0;
    double var_vio = 0.0;
    KSM_TRY(solution_constr_violation(model, x.data(), 1, &constr_vio, SOLUTION_NO_CAP, 0));
    if (d->num_sos > 0) KSM_TRY(solution_var_violation_max(model, x.data(), &var_vio));
    double z = 0.0;
    KSM_TRY(solution_objective_value(model, x.data(), &z));
    if (!(z < objective_limit && constr_vio < 2.0 * feas_tol && var_vio < int_tol)) return 0;
    for (int32_t j = 0; j < n; j++) point[j] = x[j];
    *objective = z;
    return 0;
}

bool start_value_fits(char t, double v, double lb, double ub, double feas_tol, double int_tol) {
    if (t == 'B' || t == 'I' || t == 'N') {
        const double frac = v - std::floor(v);
        if (frac > int_tol && frac < 1.0 - int_tol) return false;
    }
    if (t == 'S' || t == 'N') {
        if (ub > 1e-10 && v > ub + int_tol) return false;
        if (lb < -1e-10 && v < lb - int_tol) return false;
        if (lb > 1e-10 && ((v > int_tol && v < lb - int_tol) || v < -int_tol)) return false;
        if (ub < -1e-10 && !(v <= int_tol && (v >= -int_tol || v <= ub + int_tol))) return false;
        return true;
    }
    return v >= lb - feas_tol && v <= ub + feas_tol;
}
