// The clean-up of the final solution of a MIP optimization.  The stages
// polish the incumbent of the user's model in place (snapping to the grid
// of 1/1260, re-solving the continuous values on the fixed model, moving
// large values of zero-objective variables against row slacks or by a
// re-solve, repairing bounds, integrality and rows) and keep a change only
// when it makes the point no worse.  The re-solves run on copies with
// environments of their own.  Rows are read in '<' form: the stored
// coefficients and right-hand side times model_row_le_sign, so that a '>'
// row held as given reads like every other row.
#include "optimize/solution_cleanup.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/solutions/model_solution_store.h"
#include "mip/solutions/solution_pool.h"
#include "model/callbacks.h"
#include "model/coef_stats.h"
#include "model/derived_models.h"
#include "model/fixed_model.h"
#include "model/genconstr_violation.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "optimize/optimize.h"
#include "optimize/solver_entries.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"
#include "simplex/lp_solution.h"

namespace {

constexpr double GRID = 1260.0;
constexpr double GRID_INV = 0.0007936507936507937;

double round_half_up(double v) { return std::floor(v + 0.5); }
double grid_value(double v) { return std::floor(v * GRID + 0.5) * GRID_INV; }
double sense_of(const ModelData *d) { return d->model_sense < 0 ? -1.0 : 1.0; }

// The state of the clean-up's passes: the saved point (the last accepted
// one), the reference violation (-1 until computed), the flags, the pass
// number (0 a first pass without the fix-and-resolve, 1 a first pass with
// it, 2 the second pass) and the model copy of a re-solve stage.
struct CleanupPass {
    Model *model;
    WorkCounter *counter;
    double *x;
    EnvArray<double> saved;
    double ref_violation;
    int ref_within;  // the saved point lies within the tolerances
    int improved;
    int changed;
    int pass_no;
    Model *copy;
};

// The violation of x in the model: the largest row, bound, integrality,
// semi-continuity or SOS violation, and that of the nonlinear parts (a
// snap of x = 6e-8 onto 0 must not take x^0.25 / x^0.25 to 0/0); *within
// (may be null) is 1 when the rows, bounds and nonlinear parts hold within
// FeasibilityTol and the rest within IntFeasTol.  The one figure mixes the
// two tolerances, so that a point within them may read as more violated
// than one outside them: the acceptance tests read both.
int violation_of(Model *model, const double *x, double *value, int *within = nullptr) {
    double cv = 0.0, vv = 0.0, nv = 0.0;
    int32_t measured = 0;
    KSM_TRY(solution_violations(model, x, 1, &cv, &vv, 0));
    KSM_TRY(model_nonlinear_violation(model, x, &nv, &measured));
    cv = std::fmax(cv, nv);
    *value = cv > vv ? cv : vv;
    if (within != nullptr)
        *within = cv <= model->env->pv.FeasibilityTol && vv <= model->env->pv.IntFeasTol ? 1 : 0;
    return 0;
}

int reference_violation(CleanupPass *p, double *value) {
    if (p->ref_violation < 0.0)
        KSM_TRY(violation_of(p->model, p->saved.data(), &p->ref_violation, &p->ref_within));
    *value = p->ref_violation;
    return 0;
}

// Whether the candidate x may replace the saved point by its violation: a
// candidate within the tolerances always may; one outside them only when
// the saved point is outside them too and the candidate is no more
// violated.  *v and *within receive the candidate's figures.
int violation_allows(CleanupPass *p, const double *x, double *v, int *within, int *ok) {
    double ref = 0.0;
    KSM_TRY(reference_violation(p, &ref));
    KSM_TRY(violation_of(p->model, x, v, within));
    *ok = *within || (*v <= ref && !p->ref_within) ? 1 : 0;
    return 0;
}

void restore_saved(CleanupPass *p, int32_t n) {
    if (n > 0) std::memcpy(p->x, p->saved.data(), size_t(n) * sizeof(double));
}

void accept_current(CleanupPass *p, int32_t n, double violation, int within) {
    if (n > 0) std::memcpy(p->saved.data(), p->x, size_t(n) * sizeof(double));
    p->ref_violation = violation;
    p->ref_within = within;
    p->improved = 1;
}

// Row slacks in '<' form: rhs - activity, both times the row's le sign.
void le_row_slacks(const ModelData *d, const double *x, double *slack) {
    const int32_t m = d->num_constrs;
    for (int32_t i = 0; i < m; i++) slack[i] = d->lin.rhs[i];
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double v = x[j];
        if (v == 0.0) continue;
        const int64_t b = d->matrix.col_beg[j];
        const int64_t e = b + d->matrix.col_len[j];
        for (int64_t k = b; k < e; k++) slack[d->matrix.row_ind[k]] -= d->matrix.coef[k] * v;
    }
    for (int32_t i = 0; i < m; i++) slack[i] *= model_row_le_sign(d, i);
}

double le_coef(const ModelData *d, int64_t k) {
    return d->matrix.coef[k] * model_row_le_sign(d, d->matrix.row_ind[k]);
}

double max_zero_obj_value(const ModelData *d, const double *x, double none) {
    double g = none;
    for (int32_t j = 0; j < d->num_vars; j++)
        if (d->lin.obj[j] == 0.0 && std::fabs(x[j]) > g) g = std::fabs(x[j]);
    return g;
}

// Stage 1: snap values within 1e-6 of a multiple of 1/1260 onto it.
int snap_to_grid(Model *model, double *x, int *improved) {
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    double maxd = 0.0, mind = 1e100;
    for (int32_t j = 0; j < n; j++) {
        const double dist = std::fabs(grid_value(x[j]) - x[j]);
        if (dist < 1e-6 && dist > maxd) maxd = dist;
        if (dist > 0.0 && dist < mind) mind = dist;
    }
    if (maxd == 0.0) return 0;
    double obj0 = 0.0, viol0 = 0.0;
    int within0 = 0;
    KSM_TRY(solution_objective_value(model, x, &obj0));
    KSM_TRY(violation_of(model, x, &viol0, &within0));
    double best_obj = obj0, best_viol = viol0;
    int best_within = within0;
    EnvArray<double> y;
    KSM_TRY(y.reserve(model->env, n));
    std::memcpy(y.data(), x, size_t(n) * sizeof(double));
    static const double tols[] = {1e-10, 1e-9, 1e-8, 1e-7, 1e-6};
    for (double tol : tols) {
        if (mind <= tol) {
            int32_t count = 0;
            for (int32_t j = 0; j < n; j++) {
                if (!(std::fabs(y[j]) < 1e10)) continue;
                const double g = grid_value(y[j]);
                if (g != y[j] && std::fabs(g - y[j]) <= tol) {
                    y[j] = g;
                    count++;
                }
            }
            if (count > 0) {
                double obj = 0.0, viol = 0.0;
                int within = 0;
                KSM_TRY(solution_objective_value(model, y.data(), &obj));
                KSM_TRY(violation_of(model, y.data(), &viol, &within));
                const double vlimit = std::fmax(1.000001 * best_viol, 1e-10);
                // A snap never takes a point out of the tolerances.
                if (viol <= vlimit && (within || !best_within) &&
                    obj <= std::fabs(best_obj) * 1e-10 + 1e-10 + obj0) {
                    std::memcpy(x, y.data(), size_t(n) * sizeof(double));
                    model->mip_result->obj_val = sense_of(d) * obj;
                    *improved = 1;
                    best_obj = obj;
                    best_viol = viol;
                    best_within = within;
                }
            }
        }
        if (tol > maxd) break;
    }
    return 0;
}

// Stage 3: moves large values of zero-objective variables towards zero
// where the rows and their single-entry buffer columns leave room.
int reduce_by_shifting(CleanupPass *p) {
    Model *model = p->model;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    double *x = p->x;
    double g = max_zero_obj_value(d, x, -1.0);
    if (g <= 100000.0) return 0;
    EnvArray<double> slack, rise, fall;
    EnvArray<int32_t> owner;
    KSM_TRY(slack.reserve(model->env, m));
    KSM_TRY(rise.reserve(model->env, m));
    KSM_TRY(fall.reserve(model->env, m));
    KSM_TRY(owner.reserve(model->env, n));
    le_row_slacks(d, x, slack.data());
    for (int32_t i = 0; i < m; i++) {
        rise[i] = 0.0;
        fall[i] = d->lin.sense[i] == '=' ? 0.0 : 1e100;
    }
    for (int32_t j = 0; j < n; j++) owner[j] = -1;
    const double *lb = d->lin.lb, *ub = d->lin.ub;
    for (int32_t j = 0; j < n; j++) {
        if (d->lin.vtype[j] != 'C' || d->lin.obj[j] != 0.0 || d->matrix.col_len[j] != 1 ||
            x[j] == 0.0)
            continue;
        const int64_t k = d->matrix.col_beg[j];
        const int32_t i = d->matrix.row_ind[k];
        const double a = le_coef(d, k);
        if (x[j] > 0.0 && x[j] > lb[j]) {
            const double s = std::fmin(x[j], x[j] - lb[j]) * a;
            if (a > 0.0) rise[i] -= s;
            else if (fall[i] < 1e100) fall[i] -= s;
            owner[j] = i;
        } else if (x[j] < 0.0 && x[j] < ub[j]) {
            const double s = std::fmin(-x[j], ub[j] - x[j]) * a;
            if (a < 0.0) rise[i] += s;
            else if (fall[i] < 1e100) fall[i] += s;
            owner[j] = i;
        }
    }
    bool moved = false;
    for (int32_t j = 0; j < n; j++) {
        const char t = d->lin.vtype[j];
        if (d->lin.obj[j] != 0.0 || owner[j] != -1 || !(std::fabs(x[j]) > 1000.0) || t == 'N' ||
            t == 'S')
            continue;
        double step;
        if (x[j] > 0.0 && x[j] > lb[j]) step = -std::fmin(x[j], x[j] - lb[j]);
        else if (x[j] <= 0.0 && x[j] < ub[j]) step = std::fmin(-x[j], ub[j] - x[j]);
        else continue;
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        for (int64_t k = b; k < e && step != 0.0; k++) {
            const int32_t i = d->matrix.row_ind[k];
            const double a = le_coef(d, k);
            if (a == 0.0) continue;
            double limit;
            if (a * step > 0.0) {
                const double room = slack[i] - rise[i];
                if (room <= 0.0) {
                    step = 0.0;
                    break;
                }
                limit = room / a;
            } else {
                if (fall[i] >= 1e100) continue;
                if (!(slack[i] < fall[i])) {
                    step = 0.0;
                    break;
                }
                limit = (slack[i] - fall[i]) / a;
            }
            step = step > 0.0 ? std::fmin(step, limit) : std::fmax(step, limit);
        }
        if (step == 0.0 || !(std::fabs(x[j] + step) < 0.5 * std::fabs(x[j]))) continue;
        if (model_type_integral(t)) {
            if (!(std::fabs(x[j] + step) <= 2e9)) continue;
            const double v = step > 0.0 ? std::floor(x[j] + step) : std::ceil(x[j] + step);
            step = v - x[j];
            if (step == 0.0) continue;
        }
        for (int64_t k = b; k < e; k++) slack[d->matrix.row_ind[k]] -= le_coef(d, k) * step;
        x[j] += step;
        moved = true;
    }
    if (moved) {
        for (int32_t j = 0; j < n; j++) {
            if (owner[j] < 0) continue;
            const int32_t i = owner[j];
            const int64_t k = d->matrix.col_beg[j];
            const double a = le_coef(d, k);
            const double v = x[j];
            double amount;
            if (v > 0.0) amount = std::fmin(v, v - lb[j]);
            else amount = ub[j] > 0.0 ? v : v - ub[j];
            if (v * a <= 0.0) {
                if (slack[i] < -1e-10) {
                    if (slack[i] > amount * a) {
                        x[j] += slack[i] / a;
                        slack[i] = 0.0;
                    } else {
                        slack[i] -= amount * a;
                        x[j] += amount;
                    }
                }
            } else if (d->lin.sense[i] == '=' && slack[i] > 1e-10) {
                if (slack[i] < amount * a) {
                    x[j] += slack[i] / a;
                    slack[i] = 0.0;
                } else {
                    slack[i] -= amount * a;
                    x[j] += amount;
                }
            }
        }
    }
    const double f = max_zero_obj_value(d, x, 0.0);
    double v = 0.0;
    int within = 0, ok = 0;
    KSM_TRY(violation_allows(p, x, &v, &within, &ok));
    if (ok && f < 0.99 * g) {
        log_printf(model->env, "Max x value for zero objective variables reduced from %g to %g\n",
                   g, f);
        double obj = 0.0;
        KSM_TRY(solution_objective_value(model, x, &obj));
        model->mip_result->obj_val = sense_of(d) * obj;
        accept_current(p, n, v, within);
    } else {
        restore_saved(p, n);
    }
    return 0;
}

// Whether this build can make the fixed copy of the model: copy_model_fixed
// refuses quadratic, product-term, piecewise-linear and nonlinear parts
// (with an error message on the model), and copies of remote models.  The
// re-solve stages leave such models alone instead of failing the run.
bool fixed_copy_possible(const Model *model) {
    const ModelData *d = model->data;
    return model->remote_id <= 0 && d->num_qconstrs == 0 && d->num_bilinear == 0 &&
           d->num_pwl_obj_vars == 0 && d->num_nlfunc == 0 && d->num_nl_genconstrs == 0 &&
           model_has_nl_objective(model) == 0 && model_has_nl_constraints(model) == 0;
}

void round_discrete(const ModelData *d, double *x) {
    for (int32_t j = 0; j < d->num_vars; j++)
        if (model_type_integral(d->lin.vtype[j])) x[j] = round_half_up(x[j]);
}

// Rounds the discrete values of x and builds the fixed copy of the model
// at them (every quadratic term fixed), with the model's busy flag cleared
// while the copy is made.  p->copy stays null when no copy results.
int make_fixed_copy(CleanupPass *p) {
    Model *model = p->model;
    model_destroy(&p->copy);
    round_discrete(model->data, p->x);
    std::atomic_ref<int32_t> busy(model->run.busy);
    const int32_t was_busy = busy.load(std::memory_order_acquire);
    busy.store(0, std::memory_order_release);
    const int rc = copy_model_fixed(model, p->x, 1, 0, 0, &p->copy);
    busy.store(was_busy, std::memory_order_release);
    return rc;
}

// The settings of a copy's own environment for an LP re-solve, written
// into its slots: OutputFlag -1 (silent, outside the public range), one
// thread, the dual simplex unless the primal one is chosen, and the copy
// counted one sub-solve level below the model.
void settle_copy_env(Env *cenv, const Env *env) {
    RunSettings run = run_settings_keep();
    run.job.output_flag = -1;
    run.job.threads = 1;
    if (cenv->pv.Method != 0) run.lp.method = 1;
    run_settings_apply(cenv, &run, nullptr);
    const int32_t level = env->context.sub_solve_level;
    cenv->context.sub_solve_level = level < 2 ? level + 1 : 2;
}

// The work the fix-and-resolve may spend beyond the work done so far.
double fix_resolve_budget(const Env *env, const ModelData *d, double work) {
    const int mode = env->pv.KEST_PAR_MIPCLEANUP;
    const bool large = mode == 2 || (mode == -1 && env->pv.IntegralityFocus != 0);
    const double m = double(d->num_constrs), n = double(d->num_vars);
    const double base = large ? 1e6 * m + 1e5 * n : 1e4 * m + 1e3 * n;
    const double factor = large ? 10.0 : 0.1;
    const double extra = large ? 1e9 : 1e7;
    return std::fmin(base, work * factor) + extra;
}

// Solves the LP copy; *optimal when it ended optimal with the model's
// columns, its primal values then in x.  A failing solve is no error of
// the clean-up: *solved is 0 then.  A copy that ends optimal without a
// point to read (10005: every column fixed, nothing left for the simplex)
// counts as a solve that ended otherwise, so the stage goes on with the
// rounded point; other errors of the reading are returned.
int solve_lp_copy(CleanupPass *p, int32_t n, int *solved, int *optimal) {
    *solved = 0;
    *optimal = 0;
    Model *copy = p->copy;
    if (lp_optimize(copy, p->counter) != 0) return 0;
    *solved = 1;
    if (copy->status != KSM_OPTIMAL || copy->data == nullptr || copy->data->num_vars != n) return 0;
    const int rc = lp_solution_primal(copy, p->x, nullptr);
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(rc);
    *optimal = 1;
    return 0;
}

// Stage 2a: the discrete values rounded and fixed, the continuous ones
// re-solved by an LP.  The candidate (the LP's point, or the rounded point
// when the LP ended otherwise) is kept only when violation_allows and
// cleanup_accept_candidate take it; a solve that fails abandons the stage.
// *end is set when the clean-up is to end here.
int fix_and_resolve(CleanupPass *p, int *end) {
    *end = 0;
    Model *model = p->model;
    const ModelData *d = model->data;
    Env *env = model->env;
    const int32_t n = d->num_vars;
    KSM_TRY(make_fixed_copy(p));
    if (p->copy == nullptr) {
        restore_saved(p, n);
        *end = 1;
        return 0;
    }
    settle_copy_env(p->copy->env, env);
    if (p->counter != nullptr)
        env_set_work_deadline(p->copy->env, fix_resolve_budget(env, d, p->counter->work),
                              p->counter);
    int solved = 0, optimal = 0;
    const int rc = solve_lp_copy(p, n, &solved, &optimal);
    model_destroy(&p->copy);
    KSM_TRY(rc);
    if (!solved) {
        restore_saved(p, n);
        return 0;
    }
    double v = 0.0;
    int within = 0, ok = 0;
    KSM_TRY(violation_allows(p, p->x, &v, &within, &ok));
    if (ok) {
        double obj = 0.0;
        KSM_TRY(solution_objective_value(model, p->x, &obj));
        if (cleanup_accept_candidate(model, obj, p->ref_violation, v)) {
            model->mip_result->obj_val = sense_of(d) * obj;
            accept_current(p, n, v, within);
            return 0;
        }
    }
    restore_saved(p, n);
    if (p->pass_no == 2) *end = 1;
    return 0;
}

// The copy of stage 3b with the variables of non-zero objective fixed at x
// and the large zero-objective ones pushed towards 0 by a small cost of
// their own (in the minimization form of the copy's sense).
int prepare_reduce_copy(CleanupPass *p) {
    Model *model = p->model;
    const ModelData *d = model->data;
    Model *copy = p->copy;
    const double sense = sense_of(d);
    const double *x = p->x;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double lb = d->lin.lb[j], ub = d->lin.ub[j];
        if (d->lin.obj[j] != 0.0) {
            KSM_TRY(KSMsetdblattrelement(copy, "LB", j, x[j]));
            KSM_TRY(KSMsetdblattrelement(copy, "UB", j, x[j]));
        } else if (lb > -100000.0 && ub < 100000.0) {
            continue;
        } else if (x[j] >= 0.0) {
            KSM_TRY(KSMsetdblattrelement(copy, "LB", j, std::fmax(0.0, lb)));
            KSM_TRY(KSMsetdblattrelement(copy, "Obj", j, sense * (1.0 + 1.0 / (double(j) + 10.0))));
        } else {
            KSM_TRY(KSMsetdblattrelement(copy, "UB", j, std::fmin(0.0, ub)));
            KSM_TRY(KSMsetdblattrelement(copy, "Obj", j, -sense * (1.0 + 1.0 / (double(j) + 10.0))));
        }
    }
    return KSMupdatemodel(copy);
}

// Stage 3b: large values of zero-objective variables reduced by a
// re-solve of a copy (the fixed copy with KEST_PAR_REDUCEX 2, a plain copy
// without objective constant above).  The result is kept under the rules
// of stage 2a and only when it brings the largest such value down.
int reduce_by_resolve(CleanupPass *p) {
    Model *model = p->model;
    const ModelData *d = model->data;
    Env *env = model->env;
    const int32_t n = d->num_vars;
    const double g = max_zero_obj_value(d, p->x, -1.0);
    if (g <= 100000.0) return 0;
    if (env->pv.KEST_PAR_REDUCEX == 2) {
        KSM_TRY(make_fixed_copy(p));
    } else {
        model_destroy(&p->copy);
        KSM_TRY(copy_model_simple(model, nullptr, &p->copy));
        if (p->copy != nullptr) KSM_TRY(KSMsetdblattr(p->copy, "ObjCon", 0.0));
    }
    if (p->copy == nullptr) {
        restore_saved(p, n);
        return 0;
    }
    KSM_TRY(prepare_reduce_copy(p));
    Model *copy = p->copy;
    Env *cenv = copy->env;
    const int32_t level = env->context.sub_solve_level;
    cenv->context.sub_solve_level = level < 2 ? level + 1 : 2;
    if (p->counter != nullptr) env_set_work_deadline(cenv, p->counter->work, p->counter);
    log_printf(env, "\n");
    log_printf(env, "Solving model by fixing variables with nonzero objective to reduce X\n");
    int solved = 0, optimal = 0;
    int rc = 0;
    if (model_is_mip_like(copy)) {
        if (optimize_internal(copy, p->counter) == 0 && copy->mip_result != nullptr &&
            copy->mip_result->status == KSM_OPTIMAL) {
            optimal = 1;
            rc = KSMgetdblattrarray(copy, "X", 0, n, p->x);
        }
    } else {
        settle_copy_env(cenv, env);
        rc = solve_lp_copy(p, n, &solved, &optimal);
    }
    model_destroy(&p->copy);
    KSM_TRY(rc);
    if (!optimal) {
        restore_saved(p, n);
        return 0;
    }
    const double f = max_zero_obj_value(d, p->x, 0.0);
    double v = 0.0;
    int within = 0, ok = 0;
    KSM_TRY(violation_allows(p, p->x, &v, &within, &ok));
    if (f < 0.99 * g && ok) {
        double obj = 0.0;
        KSM_TRY(solution_objective_value(model, p->x, &obj));
        if (cleanup_accept_candidate(model, obj, p->ref_violation, v)) {
            model->mip_result->obj_val = sense_of(d) * obj;
            accept_current(p, n, v, within);
            log_printf(env, "Max x value for zero objective variables reduced from %g to %g\n",
                       g, f);
            return 0;
        }
    }
    restore_saved(p, n);
    return 0;
}

// Stage 4: moves variables back within their bounds and onto integers, and
// continuous ones towards their cheaper bound, as far as the rows allow.
int repair_bounds(CleanupPass *p) {
    Model *model = p->model;
    const ModelData *d = model->data;
    const Env *env = model->env;
    const int32_t n = d->num_vars, m = d->num_constrs;
    double *x = p->x;
    EnvArray<double> slack;
    EnvArray<int32_t> row_len;
    EnvArray<uint8_t> sos_mark;
    KSM_TRY(slack.reserve(model->env, m));
    KSM_TRY(row_len.reserve_zeroed(model->env, m));
    le_row_slacks(d, x, slack.data());
    if (d->num_sos > 0) {
        KSM_TRY(sos_mark.reserve_zeroed(model->env, n));
        for (int32_t s = 0; s < d->num_sos; s++)
            for (int32_t k = d->sos.beg[s]; k < d->sos.beg[s + 1]; k++) sos_mark[d->sos.ind[k]] = 1;
    }
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        for (int64_t k = b; k < e; k++) row_len[d->matrix.row_ind[k]]++;
    }
    const double *lb = d->lin.lb, *ub = d->lin.ub, *c = d->lin.obj;
    int64_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (x[j] < lb[j] || x[j] > ub[j]) count++;
        else if (model_type_integral(d->lin.vtype[j]) && std::fabs(x[j]) < 2e9 &&
                 x[j] != round_half_up(x[j]))
            count++;
    }
    double obj = 0.0;
    KSM_TRY(solution_objective_value(model, x, &obj));
    const double share = (std::fabs(obj) * 1e-10 + 1e-10) / double(count + 1);
    const double tol = env->pv.FeasibilityTol;
    for (int32_t j = 0; j < n; j++) {
        const char t = d->lin.vtype[j];
        const double v = x[j];
        double allowance = 0.01 * tol;
        double move = 0.0;
        if ((t == 'S' || t == 'N') &&
            ((lb[j] > 0.0 && v < 0.5 * lb[j]) || (ub[j] < 0.0 && v > 0.5 * ub[j])))
            move = -v;
        else if (v < lb[j]) move = lb[j] - v;
        else if (v > ub[j]) move = ub[j] - v;
        else if (model_type_integral(t)) move = std::fabs(v) < 2e9 ? round_half_up(v) - v : 0.0;
        else if (v > lb[j] && c[j] > 1e-10) {
            move = lb[j] - v;
            allowance = 0.0;
        } else if (v < ub[j] && c[j] < -1e-10) {
            move = ub[j] - v;
            allowance = 0.0;
        }
        if (move == 0.0) continue;
        double lo = -1e100, hi = 1e100;
        if (d->num_sos > 0 && sos_mark[j] && std::fabs(v) <= env->pv.IntFeasTol) {
            if (v > 0.0) {
                lo = -v;
                hi = 0.0;
            } else {
                lo = 0.0;
                hi = v;
            }
        }
        if (c[j] > 0.0) hi = std::fmin(hi, share / c[j]);
        else if (c[j] < 0.0) lo = std::fmax(lo, share / c[j]);
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        for (int64_t k = b; k < e; k++) {
            const int32_t i = d->matrix.row_ind[k];
            const double a = le_coef(d, k);
            const double s = slack[i];
            const double room = allowance / double(row_len[i]);
            const bool eq = d->lin.sense[i] == '=';
            if (a > 0.0) {
                hi = std::fmin(hi, (room + s) / a);
                if (eq) lo = std::fmax(lo, (s - room) / a);
            } else if (a < 0.0) {
                lo = std::fmax(lo, (room + s) / a);
                if (eq) hi = std::fmin(hi, (s - room) / a);
            }
        }
        const double step = std::fmin(std::fmax(move, std::fmin(lo, 0.0)), std::fmax(hi, 0.0));
        if (step != 0.0 && std::fabs(step) < 1e30) {
            cleanup_shift_variable(d, x, j, step, slack.data());
            p->changed = 1;
        }
    }
    return 0;
}

// Stage 5: repairs violated rows with row values summed in extended
// precision, by moving a variable that is the only help of one violated
// row and harms none of its other rows.
int repair_rows_extended(CleanupPass *p) {
    Model *model = p->model;
    const ModelData *d = model->data;
    const Env *env = model->env;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (m == 0 || n == 0) return 0;
    const double tol = env->pv.FeasibilityTol;
    const double itol = env->pv.IntFeasTol;
    EnvArray<double> y;
    EnvArray<long double> value;
    KSM_TRY(y.reserve(model->env, n));
    KSM_TRY(value.reserve(model->env, m));
    std::memcpy(y.data(), p->x, size_t(n) * sizeof(double));
    for (int32_t i = 0; i < m; i++) value[i] = 0.0L;
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        for (int64_t k = b; k < e; k++) value[d->matrix.row_ind[k]] += (long double)(le_coef(d, k) * y[j]);
    }
    for (int32_t i = 0; i < m; i++) value[i] -= (long double)(d->lin.rhs[i] * model_row_le_sign(d, i));
    int64_t violated = 0;
    for (int32_t i = 0; i < m; i++) {
        const bool eq = d->lin.sense[i] == '=';
        if (eq && std::fabs((double)value[i]) > tol) return 0;
        if (!eq && value[i] > tol) violated++;
    }
    if (violated == 0) return 0;
    const int64_t before = violated;
    const double objtol = std::fabs(model->mip_result->obj_val) * 1e-9 + 1e-9;
    for (int round = 0; round < 2 && violated > 0; round++) {
        for (int32_t j = 0; j < n && violated > 0; j++) {
            const bool cont = d->lin.vtype[j] == 'C';
            if (cont != (round == 0)) continue;
            const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
            int64_t hit = -1;
            int hits = 0;
            for (int64_t k = b; k < e; k++)
                if (value[d->matrix.row_ind[k]] > tol) {
                    hit = k;
                    hits++;
                }
            if (hits != 1) continue;
            const double a = le_coef(d, hit);
            if (a == 0.0) continue;
            const double step = (double)(-value[d->matrix.row_ind[hit]] / (long double)a);
            const double nv = y[j] + step;
            if (!(nv > d->lin.lb[j] - tol && nv < d->lin.ub[j] + tol)) continue;
            const double cj = d->lin.obj[j];
            if (cont) {
                if (!(std::fabs(cj * step) < objtol)) continue;
            } else {
                if (!(std::fabs(cj * nv) < objtol)) continue;
                if (!(nv - std::floor(nv + itol) <= itol)) continue;
            }
            const double real_step = nv - y[j];
            bool ok = true;
            for (int64_t k = b; k < e && ok; k++) {
                const int32_t i = d->matrix.row_ind[k];
                const long double nvv = value[i] + (long double)(le_coef(d, k) * real_step);
                if (nvv > tol || (d->lin.sense[i] == '=' && nvv < -tol)) ok = false;
            }
            if (!ok) continue;
            for (int64_t k = b; k < e; k++)
                value[d->matrix.row_ind[k]] += (long double)(le_coef(d, k) * real_step);
            y[j] = nv;
            violated--;
        }
    }
    if (violated < before) {
        std::memcpy(p->x, y.data(), size_t(n) * sizeof(double));
        p->changed = 1;
    }
    return 0;
}

// Stage 6: keeps or drops the changes of stages 4 and 5, recomputes the
// objective and reports a better one.
int conclude_pass(CleanupPass *p, double entry_obj, double entry_bound) {
    Model *model = p->model;
    const ModelData *d = model->data;
    Env *env = model->env;
    MipResult *r = model->mip_result;
    const double sense = sense_of(d);
    const int32_t n = d->num_vars;
    double obj = 0.0;
    if (p->changed) {
        KSM_TRY(solution_objective_value(model, p->x, &obj));
        if (env->pv.KEST_PAR_MIPCLEANUP == -1 &&
            obj > std::fabs(obj) * 1e-6 + 1e-7 + sense * r->obj_val) {
            restore_saved(p, n);
        } else {
            // A repair that leaves the point more violated than the
            // accepted one is no improvement: keep the accepted point.
            double v = 0.0;
            int within = 0, ok = 0;
            KSM_TRY(violation_allows(p, p->x, &v, &within, &ok));
            if (ok) accept_current(p, n, v, within);
            else restore_saved(p, n);
        }
    }
    const double previous = sense * r->obj_val;
    KSM_TRY(solution_objective_value(model, p->x, &obj));
    r->obj_val = sense * obj;
    if (previous - obj > 1.0000000000000002e-6 + 1e-5 * std::fabs(previous)) {
        log_printf(env, "\n");
        if (obj + 1e-10 + 1e-10 * std::fabs(previous) < entry_bound)
            log_printf(env, "Warning: cleanup yields a better solution due to numeric instability\n");
        else
            log_printf(env, "Cleanup yields a better solution\n");
        p->improved = 1;
    }
    if (entry_bound - entry_obj == 0.0 || obj < entry_bound) r->obj_bound = sense * obj;
    return 0;
}

}  // namespace

void cleanup_shift_variable(const ModelData *data, double *x, int32_t var, double step,
                            double *slack) {
    x[var] += step;
    const int64_t b = data->matrix.col_beg[var], e = b + data->matrix.col_len[var];
    for (int64_t k = b; k < e; k++) slack[data->matrix.row_ind[k]] -= le_coef(data, k) * step;
}

int cleanup_accept_candidate(Model *model, double objective, double old_violation,
                             double new_violation) {
    const Env *env = model->env;
    const double sense = sense_of(model->data);
    const double d = std::fabs(objective) * 1e-7 + 1e-8;
    const double diff = objective - sense * model->mip_result->obj_val;
    if (diff <= d) return 1;
    const int mode = env->pv.KEST_PAR_MIPCLEANUP;
    if (mode == 2) return 1;
    if (mode == -1 && env->pv.IntegralityFocus != 0) {
        if (old_violation > env->pv.FeasibilityTol) return 1;
        if (old_violation > 1e-10 && new_violation <= 1e-13) return 1;
        if (diff <= d * old_violation / std::fmax(new_violation, 1e-13)) return 1;
    }
    return 0;
}

namespace {

// The publication into the search kept on the presolved model: the MIPSOL
// callback with the search, the point (over the model's own columns) into
// the search's pool as an original-space entry, the presolved result's
// objective and bounds from the pool and the search, the solution counts of
// both results from the pool, and a suboptimal status made optimal when no
// open node can still hold a better solution.
int publish_to_search(Model *model, MipSearch *search, WorkCounter *work) {
    MipResult *r = model->mip_result;
    const double sense = sense_of(model->data);
    const int32_t n = model->data->num_vars;
    KSM_TRY(invoke_mipsol_callback(model->env, search, nullptr, r->x, 0, work));
    SearchPoolViews views;
    solution_pool_views_for_search(search, &views);
    WorkCounter local{};
    WorkCounter *w = work != nullptr ? work : &local;
    SolutionPool *pool = search->parts.solution_pool;
    const PoolOffer offer{.x_orig = r->x,
                          .obj = sense * r->obj_val,
                          .orig_cols = n,
                          .source = SOL_SRC_SUBMODEL | SOL_SRC_AROUND_SOLUTION,
                          .nodes = mip_explored_nodes(search)};
    KSM_TRY(solution_pool_insert(search->header.env, pool, &views.model, &views.orig, &offer,
                                 nullptr, w));
    const double a = mip_pool_best_obj(search);
    const double b = mip_objective_bound(search, 2);
    const double c = mip_objective_bound(search, 0);
    Model *pre = model->presolve_link.presolved;
    if (pre->mip_result != nullptr) {
        MipResult *pr = pre->mip_result;
        pr->obj_val = sense * a;
        pr->obj_bound = sense * std::fmin(b, a);
        pr->obj_bound_c = sense * std::fmin(c, a);
        pr->sol_count = pool->count;
    }
    r->sol_count = pool->count;
    if (r->status == KSM_SUBOPTIMAL && mip_open_nodes(search) > 0.0) {
        int64_t open = 0;
        KSM_TRY(mip_count_unpruned_open_nodes(search, &open));
        if (open == 0) r->status = KSM_OPTIMAL;
    }
    return 0;
}

// Stages 2a to 6 of one pass; *end when stage 2a ended the clean-up.
int run_pass(CleanupPass *p, bool with_fix, double entry_obj, double entry_bound, int *end) {
    Model *model = p->model;
    const ModelData *d = model->data;
    Env *env = model->env;
    const int32_t n = d->num_vars;
    *end = 0;
    p->changed = 0;
    if (with_fix) {
        KSM_TRY(fix_and_resolve(p, end));
        if (*end) return 0;
    }
    const bool qnl = model_has_q_or_nl_constraints(model) != 0;
    const int level = env->context.sub_solve_level;
    if (env->pv.KEST_PAR_REDUCEX >= 1 && level <= 1 && env->pv.KEST_PAR_FEASHELPER >= -1 &&
        !qnl && n > 0)
        KSM_TRY(reduce_by_shifting(p));
    if (env->pv.KEST_PAR_REDUCEX >= 2 && level <= 1 && env->pv.KEST_PAR_FEASHELPER >= -1 &&
        n > 0 && fixed_copy_possible(model))
        KSM_TRY(reduce_by_resolve(p));
    if (!qnl && d->num_gen_constrs == 0) {
        KSM_TRY(repair_bounds(p));
        if (d->num_sos == 0 && level <= 1 && model->coef_stats != nullptr &&
            (model->coef_stats->max_rhs > 1e10 || model->coef_stats->max_coef > 1e10))
            KSM_TRY(repair_rows_extended(p));
    }
    return conclude_pass(p, entry_obj, entry_bound);
}

// Whether a discrete value lies beyond what rounding handles.
bool has_huge_discrete(const ModelData *d, const double *x) {
    for (int32_t j = 0; j < d->num_vars; j++)
        if (model_type_integral(d->lin.vtype[j]) && !(std::fabs(x[j]) < 2e9)) return true;
    return false;
}

// Whether the first pass starts with the fix-and-resolve.
bool first_pass_fixes(CleanupPass *p, bool qnl) {
    Model *model = p->model;
    const Env *env = model->env;
    if (env->context.sub_solve_level > 1 || !fixed_copy_possible(model) ||
        has_huge_discrete(model->data, p->x))
        return false;
    if (env->pv.KEST_PAR_MIPCLEANUP == 2) return true;
    if (qnl && p->ref_violation > 10.0 * env->pv.FeasibilityTol) return true;
    return !(model->mip_result->node_count <= 30600.0 && env->pv.IntegralityFocus <= 0);
}

// Everything after the early exits; the copy of a re-solve stage is freed
// by the caller.
int cleanup_passes(CleanupPass *p, double entry_obj, double entry_bound) {
    Model *model = p->model;
    const ModelData *d = model->data;
    Env *env = model->env;
    const int32_t n = d->num_vars;
    KSM_TRY(p->saved.reserve(env, n));
    if (n > 0) std::memcpy(p->saved.data(), p->x, size_t(n) * sizeof(double));
    const bool qnl = model_has_q_or_nl_constraints(model) != 0;
    if (qnl) KSM_TRY(violation_of(model, p->x, &p->ref_violation, &p->ref_within));
    const bool fix_first = first_pass_fixes(p, qnl);
    p->pass_no = fix_first ? 1 : 0;
    int end = 0;
    KSM_TRY(run_pass(p, fix_first, entry_obj, entry_bound, &end));
    if (end || fix_first) return 0;
    if (env->pv.KEST_PAR_MIPCLEANUP != -1 || env->context.sub_solve_level > 1 || qnl ||
        !fixed_copy_possible(model))
        return 0;
    for (int32_t j = 0; j < n; j++)
        if (!(std::fabs(p->x[j]) < 2e9)) return 0;
    double v = 0.0;
    int within = 0;
    KSM_TRY(violation_of(model, p->x, &v, &within));
    if (v < 10.0 * env->pv.FeasibilityTol) return 0;
    std::memcpy(p->saved.data(), p->x, size_t(n) * sizeof(double));
    p->ref_violation = v;
    p->ref_within = within;
    p->pass_no = 2;
    return run_pass(p, true, entry_obj, entry_bound, &end);
}

}  // namespace

int cleanup_publish_solution(Model *model, WorkCounter *work) {
    MipResult *r = model->mip_result;
    const Model *pre = model->presolve_link.presolved;
    MipSearch *search = pre != nullptr ? pre->mip_search : nullptr;
    if (search != nullptr && search->parts.solution_pool != nullptr)
        return publish_to_search(model, search, work);
    KSM_TRY(invoke_mipsol_callback(model->env, nullptr, nullptr, r->x, 0, work));
    int added = 0;
    return model_solution_store_add(model, r->x, &added);
}

int cleanup_mip_solution(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr || model->mip_result == nullptr ||
        model->mip_result->x == nullptr)
        return 0;
    const ModelData *d = model->data;
    Env *env = model->env;
    MipResult *r = model->mip_result;
    const double sense = sense_of(d);
    const int32_t n = d->num_vars;
    // An x array without a solution in it (no solution counted, or
    // entries without a value) is nothing to polish.
    if (r->sol_count < 1) return 0;
    for (int32_t j = 0; j < n; j++)
        if (r->x[j] == MODEL_UNDEFINED) return 0;
    const double entry_obj = sense * r->obj_val;
    const double entry_bound = sense * r->obj_bound;

    int improved = 0;
    if (n > 0) KSM_TRY(snap_to_grid(model, r->x, &improved));
    if (env->pv.KEST_PAR_MIPCLEANUP == 0 || env->pv.DualReductions == 0) {
        if (improved && env->pv.LazyConstraints == 0)
            return cleanup_publish_solution(model, counter);
        return 0;
    }
    if (env->pv.LazyConstraints != 0) return 0;
    if (model_has_q_objective(model)) {
        const QuadraticParts &q = d->quad;
        for (int32_t k = 0; k < d->num_qnzs; k++) {
            if (!model_type_integral(d->lin.vtype[q.q_row[k]]) && !model_type_integral(d->lin.vtype[q.q_col[k]]))
                return improved ? cleanup_publish_solution(model, counter) : 0;
        }
    }

    CleanupPass pass{};
    pass.model = model;
    pass.counter = counter;
    pass.x = r->x;
    pass.ref_violation = -1.0;
    pass.improved = improved;
    const int rc = cleanup_passes(&pass, entry_obj, entry_bound);
    model_destroy(&pass.copy);
    // A stage that failed midway (a rounded point, a repair not yet
    // judged) leaves the last accepted point, whose objective the result
    // holds.
    if (rc != 0 && pass.saved.data() != nullptr) restore_saved(&pass, n);
    KSM_TRY(rc);
    if (pass.improved) return cleanup_publish_solution(model, counter);
    return 0;
}

