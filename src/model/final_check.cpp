// Final solution checks and incumbent rounding (see final_check.h).
#include "model/final_check.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/genconstr_violation.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

constexpr double INF_BOUND = MODEL_INF_BOUND;
// Tested against a double, while the int twin below fills a %d in the message. 2000000000 still
// fits a 32-bit int, whose limit is 2147483647. Change both together.
constexpr double LARGE_INTEGER_VALUE = 2e9;
constexpr int LARGE_INTEGER_SHOWN = 2000000000;

// The running maxima of one check.
struct CheckMaxima {
    // The SOS and general maxima are merged in by check_general and the nonlinear one by
    // check_nonlinear, so the value is complete only after both have run.
    double constr;      // of every kind of constraint
    double qside;       // of the quadratic and bilinear constraints
    double bound;
    double integrality;
    double sos;
    double constr_sum;  // of the linear constraints
    double bound_sum;
    double int_sum;
    double general;     // of the general constraints
    double nonlinear;   // of the function and nonlinear constraints
    double max_int_value;  // largest |x| of a non-continuous variable
    // One numbering runs over all kinds: linear rows, quadratic, bilinear, SOS, general,
    // nonlinear. With 3 linear, 2 quadratic and 1 bilinear constraints, SOS 0 has index 6. The
    // index stays -1 when nothing is violated.
    int32_t constr_index;
    int32_t bound_index;
    int32_t int_index;
    int32_t sos_index;
    double advice_factor;  // 100 with quadratic or bilinear constraints
    // The worst general constraint is a grossly violated function constraint.
    bool function_flag;
};

// A '<' row is broken by a negative slack, an '=' row by any nonzero one, and every other sense by
// a positive one. A slack of -0.5 gives 0.5 for '<' and '=' but 0 for '>'.
double row_violation(char sense, double slack) {
    if (sense == '<') return slack < 0.0 ? -slack : 0.0;
    if (sense == '=') return std::fabs(slack);
    return std::max(slack, 0.0);
}

// A model without a type array is wholly continuous, so the null test must come before the lookup.
bool is_discrete(const ModelData *d, int32_t j) {
    if (d->lin.vtype == nullptr) return false;
    return model_type_integral(d->lin.vtype[j]);
}

// Must run first: it writes constr_index as a plain row number, and the later checks replace it
// only when they find a larger violation.
int check_linear_rows(Model *model, const double *x, CheckMaxima *c) {
    const ModelData *d = model->data;
    const int32_t m = d->num_constrs;
    if (m <= 0) return 0;
    EnvArray<double> slack;
    KSM_TRY(slack.reserve(model->env, m));
    double *s = slack.data();
    solution_row_slacks(model, x, s, 1);
    for (int32_t i = 0; i < m; i++) {
        const double v = row_violation(d->lin.sense[i], s[i]);
        // The strict comparison keeps the first of several equally bad rows and leaves the index
        // at -1 when every violation is 0.
        if (v > c->constr) c->constr = v, c->constr_index = i;
        c->constr_sum += v;
    }
    return 0;
}

// Both helpers return a position within their own kind, so it is shifted by the number of
// constraints numbered before it. Since constr is at least 0, a position is used only together
// with a positive violation.
void check_quadratic(Model *model, const double *x, CheckMaxima *c) {
    const ModelData *d = model->data;
    const int32_t m = d->num_constrs, q = d->num_qconstrs;
    if (q > 0) {
        double v = 0.0;
        int at = -1;
        solution_max_qconstr_violation(model, x, &v, &at);
        c->qside = v;
        if (v > c->constr) c->constr = v, c->constr_index = m + at;
        c->advice_factor = 100.0;
    }
    if (d->num_bilinear > 0) {
        double v = 0.0;
        int at = -1;
        solution_max_bilinear_violation(model, x, &v, &at);
        // qside already holds the quadratic maximum, so it is widened here, not overwritten.
        c->qside = std::max(c->qside, v);
        if (v > c->constr) c->constr = v, c->constr_index = m + q + at;
        c->advice_factor = 100.0;
    }
}

void check_variables(const Model *model, const double *x, CheckMaxima *c) {
    const ModelData *d = model->data;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double xj = x[j], lb = d->lin.lb[j], ub = d->lin.ub[j];
        double h = 0.0;
        // An infinite bound is skipped and h stays 0 on that side. The upper test then takes the
        // larger of the two distances, which also covers crossed bounds.
        if (lb > -INF_BOUND) h = std::max(lb - xj, 0.0);
        if (ub < INF_BOUND) h = std::max(xj - ub, h);
        // The type is needed for the zero alternative below. With bounds 2 and 10 and x = 0.3, the
        // lower bound is missed by 1.7 but 0 only by 0.3, so the violation is 0.3.
        const char t = d->lin.vtype != nullptr ? d->lin.vtype[j] : 'C';
        // A semi-continuous or semi-integer variable may also sit at 0.
        if (t == 'S' || t == 'N') h = std::min(h, std::fabs(xj));
        if (h > c->bound) c->bound = h, c->bound_index = j;
        c->bound_sum += h;
        // Bounds count for every variable; what follows is for the non-continuous ones only.
        if (!is_discrete(d, j)) continue;
        c->max_int_value = std::max(c->max_int_value, std::fabs(xj));
        // Distance to the nearest integer: 2.7 gives floor(3.2) = 3 and f = 0.3. The result never
        // exceeds about 0.5.
        const double f = std::fabs(xj - std::floor(xj + 0.5));
        if (f > c->integrality) c->integrality = f, c->int_index = j;
        c->int_sum += f;
    }
}

// The SOS maximum is kept apart from constr because it is tested against its own tolerance. It has
// to be known before check_general, which compares it with the general maximum.
void check_sos(Model *model, const double *x, CheckMaxima *c) {
    const ModelData *d = model->data;
    for (int32_t s = 0; s < d->num_sos; s++) {
        const double v = solution_sos_violation(model, x, nullptr, nullptr, s);
        if (v > c->sos) c->sos = v, c->sos_index = s;
    }
}

// The general constraints; the largest of them, the SOS and the other
// constraints becomes the constraint maximum.
int check_general(Model *model, const double *x, CheckMaxima *c) {
    const ModelData *d = model->data;
    const int32_t before = d->num_constrs + d->num_qconstrs + d->num_bilinear;
    int at = -1;
    KSM_TRY(genconstr_max_violation(model, x, &c->general, &at));
    // The general maximum must beat both others to be recorded, so a tie with the SOS maximum goes
    // to the SOS branch.
    if (c->general > c->constr && c->general > c->sos) {
        c->constr = c->general;
        c->constr_index = before + d->num_sos + at;
        // With FeasibilityTol 1e-6 the type is looked up only for a violation above 1e-3. The flag
        // therefore stays false for a small violation, or when another kind of constraint is
        // worse.
        if (c->general > 1000.0 * model->env->pv.FeasibilityTol) {
            int type = -1;
            KSM_TRY(genconstr_get_types(model, at, 1, nullptr, &type));
            c->function_flag = genconstr_is_function(type);
        }
    } else if (c->sos > c->constr) {
        // Also reached when the general maximum exceeds constr but not the SOS one: with constr
        // 0.1, general 0.2 and SOS 0.3, the 0.3 is recorded.
        c->constr = c->sos;
        c->constr_index = before + c->sos_index;
    }
    return 0;
}

// The nonlinear constraints of the expression store (function constraints
// of the internal list never reach the check: it refuses such models).
int check_nonlinear(Model *model, const double *x, CheckMaxima *c) {
    const ModelData *d = model->data;
    if (d->num_nl_constrs <= 0) return 0;
    int at = -1;
    double v = 0.0;
    KSM_TRY(nlconstrs_max_violation(model, x, &v, &at));
    c->nonlinear = std::max(c->nonlinear, v);
    if (v > c->constr) {
        c->constr = v;
        // Nonlinear constraints come last in the common numbering, after the general ones.
        c->constr_index = d->num_constrs + d->num_qconstrs + d->num_bilinear + d->num_sos +
                          d->num_gen_constrs + at;
    }
    return 0;
}

// The warnings of every exceeded tolerance, then one advice line when a
// violation is gross.  The busy flag is cleared for the attribute reads;
// the caller restores it.
int report_warnings(Model *model, const CheckMaxima &c) {
    Env *env = model->env;
    const double feas = env->pv.FeasibilityTol, intfeas = env->pv.IntFeasTol;
    if (c.max_int_value > LARGE_INTEGER_VALUE)
        log_printf(env, "Warning: max integer variable value (%.4e) is larger than %d\n",
                   c.max_int_value, LARGE_INTEGER_SHOWN);
    if (c.constr > feas)
        log_printf(env, "Warning: max constraint violation (%.4e) exceeds tolerance\n", c.constr);
    if (c.bound > feas)
        log_printf(env, "Warning: max bound violation (%.4e) exceeds tolerance\n", c.bound);
    if (c.integrality > intfeas)
        log_printf(env, "Warning: max integrality violation (%.4e) exceeds tolerance\n",
                   c.integrality);
    // SOS violations are held to IntFeasTol, like integrality, and not to FeasibilityTol.
    if (c.sos > intfeas)
        log_printf(env, "Warning: max SOS violation (%.4e) exceeds tolerance\n", c.sos);
    if (c.general > feas) {
        log_printf(env, "Warning: max general constraint violation (%.4e) exceeds tolerance\n",
                   c.general);
        // This advice takes the place of the general advice line, which is skipped below when the
        // flag is set.
        if (c.function_flag) {
            log_printf(env,
                       "  Piecewise linearization of function constraints often causes big "
                       "violation.\n");
            if (env->pv.Presolve != 0)
                log_printf(env, "  Try to adjust the settings of the related parameters, such "
                                "as FuncPieces.\n");
            else
                log_printf(env, "  Try turning presolve on to tighten the bounds of the "
                                "functional variables.\n");
        }
    }
    if (c.nonlinear > feas)
        log_printf(env, "Warning: max nonlinear constraint violation (%.4e) exceeds tolerance\n",
                   c.nonlinear);

    // The advice may end by suggesting that presolve be turned off, which is pointless when it is
    // off already. An asynchronous run also stops here, before the busy flag is touched.
    if (model->optimize.async_state != 0 || env->pv.Presolve == 0 || c.function_flag) return 0;
    // Gross means a thousand times the tolerance. With FeasibilityTol 1e-6 that is 1e-3, but
    // constr must exceed 0.1 when quadratic or bilinear constraints raise the factor to 100.
    const bool gross = c.constr > c.advice_factor * 1000.0 * feas || c.bound > 1000.0 * feas ||
                       c.integrality > 1000.0 * intfeas || c.sos > 1000.0 * intfeas ||
                       c.general > 1000.0 * feas || c.nonlinear > 1000.0 * feas;
    if (!gross) return 0;
    // Any failing read below returns with the flag still 0, so this function must be called only
    // through final_solution_check, which puts the flag back.
    model->run.busy = 0;
    double max_coeff = 0, min_coeff = 0, max_bound = 0, max_obj = 0, max_rhs = 0;
    KSM_TRY(KSMgetdblattr(model, "MaxCoeff", &max_coeff));
    KSM_TRY(KSMgetdblattr(model, "MinCoeff", &min_coeff));
    KSM_TRY(KSMgetdblattr(model, "MaxBound", &max_bound));
    KSM_TRY(KSMgetdblattr(model, "MaxObjCoeff", &max_obj));
    KSM_TRY(KSMgetdblattr(model, "MaxRHS", &max_rhs));
    // Only the first matching cause is printed, so the order of the tests is the order of
    // preference. The 1e-10 keeps the ratio defined when the smallest coefficient is 0; a largest
    // of 1e5 with a smallest of 1e-6 gives about 1e11 and counts as a large range.
    if (max_coeff > 1e7)
        log_printf(env, "         (possibly due to large matrix coefficients)\n");
    else if (max_coeff / (min_coeff + 1e-10) > 1e9)
        log_printf(env, "         (possibly due to large matrix coefficient range)\n");
    else if (max_bound > 1e7)
        log_printf(env, "         (possibly due to large variable bounds)\n");
    else if (max_rhs > 1e7)
        log_printf(env, "         (possibly due to large right hand sides)\n");
    else
        log_printf(env,
                   "         (model may be infeasible or unbounded - try turning presolve off)\n");
    return 0;
}

void report_summary(Model *model, const CheckMaxima &c) {
    const ModelData *d = model->data;
    // Both formats below always take three strings, so a kind the model lacks must leave an empty
    // one.
    char sos[48] = "", general[48] = "", nonlinear[48] = "";
    if (d->num_sos > 0) std::snprintf(sos, sizeof sos, ", sos %.4e", c.sos);
    if (d->num_gen_constrs > 0)
        std::snprintf(general, sizeof general, ", genconstr %.4e", c.general);
    if (d->num_nlfunc > 0 || d->num_nl_constrs > 0)
        std::snprintf(nonlinear, sizeof nonlinear, ", nlconstr %.4e", c.nonlinear);
    if (d->num_qconstrs > 0 || d->num_bilinear > 0)
        log_printf(model->env,
                   "Violations: const %.4e (qconstr = %.4e), bound %.4e, int %.4e%s%s%s\n",
                   c.constr, c.qside, c.bound, c.integrality, sos, general, nonlinear);
    else
        log_printf(model->env, "Violations: const %.4e, bound %.4e, int %.4e%s%s%s\n", c.constr,
                   c.bound, c.integrality, sos, general, nonlinear);
}

int run_check(Model *model, const double *x, SolutionCheck *check, int report) {
    // The braces zero every maximum and sum, which the strict comparisons rely on. Only the
    // indices and the factor need another start value.
    CheckMaxima c{};
    c.constr_index = c.bound_index = c.int_index = c.sos_index = -1;
    c.advice_factor = 1.0;
    KSM_TRY(check_linear_rows(model, x, &c));
    check_quadratic(model, x, &c);
    check_variables(model, x, &c);
    check_sos(model, x, &c);
    // Comes after the linear, quadratic and SOS checks because it merges their maxima; the
    // nonlinear check then compares with the merged value.
    KSM_TRY(check_general(model, x, &c));
    KSM_TRY(check_nonlinear(model, x, &c));
    if (report)
        KSM_TRY(report_warnings(model, c));
    else
        report_summary(model, c);
    // The record is filled only after all checks and the log output succeeded, so an error leaves
    // it as it was.
    if (check == nullptr) return 0;
    // SOS, general and nonlinear violations take part through constr.
    check->max_vio = std::max({c.bound, c.constr, c.integrality});
    check->bound_vio = c.bound;
    check->constr_vio = c.constr;
    check->int_vio = c.integrality;
    check->bound_vio_sum = c.bound_sum;
    check->constr_vio_sum = c.constr_sum;
    check->int_vio_sum = c.int_sum;
    check->bound_vio_index = c.bound_index;
    check->constr_vio_index = c.constr_index;
    check->int_vio_index = c.int_index;
    return 0;
}

}  // namespace

bool final_solution_check_supported(const Model *model) {
    const ModelData *d = model->data;
    return d != nullptr && d->num_nlfunc == 0;
}

int final_solution_check(Model *model, const double *x, SolutionCheck *check, int report) {
    // Tested here because final_solution_check_supported also answers false for missing data,
    // which would otherwise be reported as an unsupported model.
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (!final_solution_check_supported(model)) {
        // Reporting no violation for constraints that were never measured
        // would pass a point that may break them.
        set_model_error(model, ERR_NOT_SUPPORTED, 0,
                        "Solution check of nonlinear function constraints is not available");
        return ERR_NOT_SUPPORTED;
    }
    // The busy mark is polled by the host's thread during an asynchronous
    // run: it is read and put back as an atomic.
    std::atomic_ref<int32_t> busy(model->run.busy);
    const int32_t saved_busy = busy.load(std::memory_order_acquire);
    // The return code is held so that the flag is put back on failure as well as on success.
    const int rc = run_check(model, x, check, report);
    busy.store(saved_busy, std::memory_order_release);
    return rc;
}

// Works on a copy and writes to the result only after the objective and all constraints have been
// accepted, so every early return leaves the incumbent unchanged.
int mip_result_round_incumbent(Model *model) {
    MipResult *r = model->mip_result;
    const ModelData *d = model->data;
    if (r == nullptr || r->x == nullptr || d == nullptr || d->num_vars == 0 ||
        d->lin.vtype == nullptr)
        return 0;
    // Constraints that cannot be measured could break unseen: keep the point.
    if (!final_solution_check_supported(model)) return 0;
    const int32_t n = d->num_vars;
    const double *x = r->x;
    int32_t first = -1;
    // The test is exact: a value off by 1e-12 still counts as unrounded. The loop stops at the
    // first such variable.
    for (int32_t j = 0; j < n && first < 0; j++)
        if (is_discrete(d, j) && std::fabs(x[j] - std::floor(x[j] + 0.5)) > 0.0) first = j;
    // All values are integers already, so the copy and the constraint checks are saved.
    if (first < 0) return 0;

    EnvArray<double> copy;
    KSM_TRY(copy.reserve(model->env, n));
    double *xr = copy.data();
    std::memcpy(xr, x, size_t(n) * sizeof(double));
    // Discrete variables before first are integers already, so rounding can start there.
    for (int32_t j = first; j < n; j++)
        if (is_discrete(d, j)) xr[j] = std::floor(x[j] + 0.5);

    // Both sums start from the same constant and run over the same terms in the same order, so
    // their difference reflects the rounding.
    double o = d->lin.obj_con, rounded = d->lin.obj_con;
    for (int32_t j = 0; j < n; j++) {
        o += d->lin.obj[j] * x[j];
        rounded += d->lin.obj[j] * xr[j];
    }
    // The sums are in minimisation form, so a rise is a loss and any fall is accepted. The margin
    // absorbs summation error: for o = 1000 it is about 1e-7.
    if (rounded - o > 1e-10 * std::fabs(o) + 1e-10) return 0;

    const double feas = model->env->pv.FeasibilityTol;
    double vio = 0.0;
    int at = -1;
    // Measured on the rounded copy, since moving an integer variable can break a row that held
    // before.
    KSM_TRY(solution_constr_violation_indexed(model, xr, 1, &vio, &at, feas, 0));
    if (vio > feas) return 0;
    // The rounded point must also keep the general and nonlinear
    // constraints (an indicator's binary, say, may have moved).
    KSM_TRY(genconstr_max_violation(model, xr, &vio, &at));
    if (vio > feas) return 0;
    KSM_TRY(nlconstrs_max_violation(model, xr, &vio, &at));
    if (vio > feas) return 0;

    std::memcpy(r->x, xr, size_t(n) * sizeof(double));
    // ObjVal is kept in the user's sense: the change of the minimisation
    // form turned back by the model's sense.
    r->obj_val += d->model_sense * (rounded - o);
    return 0;
}
