// The MIP starts a host gives with a model, processed before presolve:
// each start is cleaned, completed where its bounds leave no choice,
// checked against the model within its tolerances and stored as a
// solution, with a log line that says what became of it.  A start with
// variables still free would be completed by a sub-MIP over them, which
// is not run yet: such a start does not become a solution.
#include "mip/solutions/mip_starts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mip/solutions/candidate_check.h"
#include "mip/solutions/model_solution_store.h"
#include "mip/solutions/partial_solution.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

constexpr double kNoValue = 1e101;

bool non_continuous(char t) { return t != 'C'; }

// The start's name for the messages: "user MIP start %d" among several
// starts, "user MIP start" for the only one; capital first letter when
// the message begins with it.
void start_name(char *out, size_t size, int32_t index, bool capital) {
    if (index >= 0)
        std::snprintf(out, size, "user MIP start %d", int(index));
    else
        std::snprintf(out, size, "user MIP start");
    if (capital && std::islower(static_cast<unsigned char>(out[0])))
        out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
}

// Completes start into x where the bounds leave no choice and checks the
// full point: *objective is its objective (minimization form) when every
// variable got a value and the point meets the model within FeasibilityTol
// and IntFeasTol below the cutoff, 1e101 otherwise.
int complete_start(Model *model, const double *start, double cutoff, double *x,
                   double *objective) {
    *objective = kNoValue;
    const ModelData *d = model->data;
    const Env *env = model->env;
    const double feas_tol = env->pv.FeasibilityTol;
    const double int_tol = env->pv.IntFeasTol;
    const int32_t n = d->num_vars;
    int32_t free_count = 0, free_discrete = 0, discrete = 0, given = 0;
    for (int32_t j = 0; j < n; j++) {
        const char t = d->lin.vtype != nullptr ? d->lin.vtype[j] : 'C';
        const double lb = d->lin.lb[j], ub = d->lin.ub[j];
        const double v = start[j];
        if (non_continuous(t)) discrete++;
        bool fixed = false;
        if (v != kNoValue) {
            given++;
            fixed = start_value_fits(t, v, lb, ub, feas_tol, int_tol);
        }
        x[j] = v;
        if (!fixed) {
            if (ub - lb > 1e-13) {
                free_count++;
                if (non_continuous(t)) free_discrete++;
            } else {
                x[j] = lb;
            }
        }
    }
    if (given == 0) return 0;
    if (free_discrete > 100 && double(free_discrete) > 0.9 * double(discrete) &&
        env->pv.StartNodeLimit != -2) {
        log_printf(model->env,
                   "Warning: Completing partial solution with %d unfixed non-continuous "
                   "variables out of %d\n",
                   int(free_discrete), int(discrete));
    }
    if (free_count > 0) return 0;
    // The store's own check: every row, bound, integrality and side
    // constraint of the model within the tolerances.
    int feasible = 0;
    KSM_TRY(solution_is_feasible(model, x, &feasible));
    if (!feasible) return 0;
    double z = 0.0;
    KSM_TRY(solution_objective_value(model, x, &z));
    if (z < cutoff) *objective = z;
    return 0;
}

// Reports the first row the start cannot meet whatever values its
// undefined entries take within their bounds.
void report_violated_row(Model *model, const double *values, const char *name) {
    const ModelData *d = model->data;
    const int32_t m = d->num_constrs;
    const double tol = 10.0 * model->env->pv.FeasibilityTol;
    EnvArray<double> lo, hi;
    if (lo.reserve(model->env, std::max(m, 1)) != 0) return;
    if (hi.reserve(model->env, std::max(m, 1)) != 0) return;
    for (int32_t i = 0; i < m; i++) lo[i] = hi[i] = 0.0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double v = values[j];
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
    for (int32_t i = 0; i < m; i++) {
        const char s = model_row_stored_sense(d, i);
        const double rhs = d->lin.rhs[i];
        double amount = 0.0;
        if ((s == '<' || s == '=') && lo[i] - rhs > tol) amount = lo[i] - rhs;
        if (amount == 0.0 && (s == '>' || s == '=') && rhs - hi[i] > tol) amount = rhs - hi[i];
        if (amount == 0.0) continue;
        char fallback[32];
        const char *row_name = d->names.constr_name != nullptr ? d->names.constr_name[i] : nullptr;
        if (row_name == nullptr) {
            std::snprintf(fallback, sizeof(fallback), "R%d", int(i));
            row_name = fallback;
        }
        log_printf(model->env, "%s violates constraint %s by %.9f\n", name, row_name, amount);
        return;
    }
}

bool same_value(double a, double b) { return a == b; }

int process_one_mip_start(Model *model, const double *given, int32_t index) {
    const ModelData *d = model->data;
    Env *env = model->env;
    const int32_t n = d->num_vars;
    EnvArray<double> cleaned, x;
    KSM_TRY(cleaned.reserve(env, n));
    KSM_TRY(x.reserve(env, n));
    std::memcpy(cleaned.data(), given, sizeof(double) * size_t(n));
    mip_start_normalize(cleaned.data(), d->lin.lb, d->lin.ub, d->lin.vtype, n, 0, nullptr);
    const double sense = d->model_sense == -1 ? -1.0 : 1.0;
    double cutoff = sense * env->pv.Cutoff;
    if (model->mip_result != nullptr && model_solution_store_count(model) > 0)
        cutoff = std::min(cutoff, model_solution_store_objective(model, 0));
    double z = kNoValue;
    KSM_TRY(complete_start(model, cleaned.data(), cutoff, x.data(), &z));
    if (z == kNoValue) {
        bool differs = false;
        for (int32_t j = 0; j < n && !differs; j++)
            differs = !same_value(cleaned[j], given[j]);
        if (differs) KSM_TRY(complete_start(model, given, cutoff, x.data(), &z));
    }
    bool loaded = false;
    if (z != kNoValue) {
        int accepted = 1;
        KSM_TRY(mipsol_callback_accepts(model, nullptr, x.data(), &accepted, nullptr));
        if (accepted) {
            int added = 0;
            KSM_TRY(model_solution_store_add(model, x.data(), &added));
            loaded = true;
        }
    }
    char name[48];
    if (loaded) {
        start_name(name, sizeof(name), index, false);
        if (model->mip_result != nullptr && model_solution_store_count(model) > 0)
            log_printf(env, "Loaded %s with objective %g\n", name,
                       sense * model_solution_store_objective(model, 0));
        return 0;
    }
    start_name(name, sizeof(name), index, true);
    log_printf(env, "%s did not produce a new incumbent solution\n", name);
    report_violated_row(model, cleaned.data(), name);
    return 0;
}

bool every_value_undefined(const double *v, int32_t n) {
    for (int32_t j = 0; j < n; j++)
        if (v[j] != kNoValue) return false;
    return true;
}

}  // namespace

int process_mip_starts(Model *model, int force) {
    (void)force;
    if (model == nullptr || model->data == nullptr || model->env == nullptr) return 0;
    const int32_t count = model->mip_starts.count;
    if (count <= 0 || model->mip_starts.x == nullptr) return 0;
    Env *env = model->env;
    if (env->pv.StartNodeLimit == -3) {
        log_printf(env, "Skipped MIP start processing due to StartNodeLimit parameter\n");
        log_printf(env, "\n");
        return 0;
    }
    // The checks read the data unscaled and with every column as given.
    UnscaledView view;
    model_unscaled_enter(model, &view);
    int rc = 0;
    const int32_t n = model->data->num_vars;
    for (int32_t k = 0; k < count && rc == 0; k++) {
        const double *start = model->mip_starts.x[k];
        if (n == 0 || start == nullptr || every_value_undefined(start, n)) {
            log_printf(env, "No start values specified in MIP start\n");
            continue;
        }
        rc = process_one_mip_start(model, start, count == 1 ? -1 : k);
    }
    const int leave = model_unscaled_leave(model, &view);
    if (rc != 0) return rc;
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
        if (t == 'B' || t == 'I' || t == 'N') v = std::floor(v + 0.5);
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
