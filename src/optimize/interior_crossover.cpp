// Crossover after an interior or first-order solve (interior_crossover.h).
//
// The crossover start works in the space of the LP data as stored: scaled
// when the model data carry factors, '>' rows negated so that they read as
// '<' rows, and columns with only a finite upper bound negated.  The start
// model is loaded from those arrays as they are, so its own user space is
// that stored space, and the vertex it returns can be copied over the
// scaled interior point directly.
#include "optimize/interior_crossover.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_scaling.h"
#include "model/solution.h"
#include "optimize/concurrent.h"
#include "optimize/continuous_services.h"
#include "optimize/optimize.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/run_settings.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/crossover.h"
#include "simplex/lp_solution.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// Columns and rows the start decides at a bound: a distance to the bound
// at or below this, or a dual that makes the distance costly.
constexpr double START_AT_BOUND = 1e-6;
constexpr double START_DUAL_MIN = 1e-4;
constexpr double START_COMPL_MIN = 1e-8;
// The automatic decision: snap tolerance, accepted row violation, and the
// smallest model considered.
constexpr double AUTO_SNAP_TOL = 1e-6;
constexpr double AUTO_MAX_VIOLATION = 1e-6;
constexpr int32_t AUTO_MIN_COLS = 10000;
constexpr double AUTO_MAX_GAP_REL = 0.1;
constexpr double AUTO_MAX_GAP_ABS = 0.1;
// Accepted violation of the start's vertex (automatic mode): at least this,
// else ten times the violation of the interior point.
constexpr double START_MAX_VIOLATION = 1e-6;
constexpr double START_VIOLATION_FACTOR = 10.0;
// Offset of the random objective's generator from Seed.
constexpr int START_SEED_OFFSET = 23;

// The LP data the solution vectors belong to (the alternate model data
// when present, as for the scaling of the vectors).
ModelData *start_lp_data(Model *model) {
    return model->dual_data != nullptr ? model->dual_data : model->data;
}

// Distance of a row's slack from violation: the slack for '<' and '='
// rows, its negation for a '>' row.
double slack_distance(char sense, double slack) { return sense == '>' ? -slack : slack; }

// Violation of a row with the given sense and slack.
double row_violation(char sense, double slack) {
    if (sense == '=') return std::fabs(slack);
    const double d = slack_distance(sense, slack);
    return d < 0.0 ? -d : 0.0;
}

// Slacks rhs - A x of the stored rows for x in the stored space.
void stored_row_slacks(const ModelData *d, const double *rhs, const double *x, double *slack) {
    const int32_t m = d->num_constrs;
    for (int32_t i = 0; i < m; i++) slack[i] = rhs[i];
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double xj = x[j];
        if (xj == 0.0) continue;
        const int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t p = d->matrix.col_beg[j]; p < end; p++)
            slack[d->matrix.row_ind[p]] -= d->matrix.coef[p] * xj;
    }
}

// The automatic decision on the crossover start for a large model whose
// interior solution has a small gap: whether enough columns and rows are
// strictly inside their bounds at a point snapped to the bounds.
// 0 or 10001; *use receives the decision.
int start_auto_decision(Model *model, const SolutionVectors *sv, int *use) {
    *use = 0;
    Env *env = model->env;
    const ModelData *d = start_lp_data(model);
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    if (n < AUTO_MIN_COLS || 3.0 * m > double(n)) return 0;
    const double p = sv->obj_val;
    const double q = sv->dual_obj_val;
    if (!(std::fabs(p - q) <= AUTO_MAX_GAP_REL * std::fabs(p) + AUTO_MAX_GAP_ABS)) return 0;

    double *snapped = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(n + 1)));
    double *slack = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(m + 1)));
    if (snapped == nullptr || slack == nullptr) {
        env_free(env, snapped);
        env_free(env, slack);
        return ERR_OUT_OF_MEMORY;
    }
    double t = AUTO_SNAP_TOL;
    for (int round = 0; round < 2; round++, t *= 0.1) {
        int64_t interior = 0;
        for (int32_t j = 0; j < n; j++) {
            const double x = sv->x[j];
            if (x - d->lin.lb[j] < t) {
                snapped[j] = d->lin.lb[j];
            } else if (d->lin.ub[j] - x < t) {
                snapped[j] = d->lin.ub[j];
            } else {
                snapped[j] = x;
                interior++;
            }
        }
        stored_row_slacks(d, d->lin.rhs, snapped, slack);
        double violation = 0.0;
        for (int32_t i = 0; i < m; i++) {
            const char sense = model_row_stored_sense(d, i);
            const double v = row_violation(sense, slack[i]);
            if (v > violation) violation = v;
            if (sense != '=' && slack_distance(sense, slack[i]) > t) interior++;
        }
        if (violation < AUTO_MAX_VIOLATION) {
            const int64_t extra = interior - m > 0 ? interior - m : 0;
            *use = 2 * extra > n ? 1 : 0;
            break;
        }
    }
    env_free(env, snapped);
    env_free(env, slack);
    return 0;
}

// The data of the crossover-start LP, built from copies of the stored
// bounds, senses and right-hand sides.
struct StartData {
    int32_t n;
    int32_t m;
    double *lb;
    double *ub;
    double *rhs;
    char *sense;
    double *obj;
    double *slack;    // slacks of the interior point, then of the start's vertex
    double *x;        // the start's vertex
    double violation;  // largest row violation of the interior point (c)
};

void start_data_free(Env *env, StartData *s) {
    env_free(env, s->lb);
    env_free(env, s->ub);
    env_free(env, s->rhs);
    env_free(env, s->sense);
    env_free(env, s->obj);
    env_free(env, s->slack);
    env_free(env, s->x);
    *s = StartData{};
}

// Fixes what the interior point decides and draws the random objective.
// 0 or 10001.
int start_data_build(Model *model, const SolutionVectors *sv, StartData *s) {
    Env *env = model->env;
    const ModelData *d = start_lp_data(model);
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    s->n = n;
    s->m = m;
    const size_t nn = size_t(n) + 1;
    const size_t mm = size_t(m) + 1;
    s->lb = static_cast<double *>(env_malloc(env, sizeof(double) * nn));
    s->ub = static_cast<double *>(env_malloc(env, sizeof(double) * nn));
    s->obj = static_cast<double *>(env_malloc(env, sizeof(double) * nn));
    s->x = static_cast<double *>(env_malloc(env, sizeof(double) * nn));
    s->rhs = static_cast<double *>(env_malloc(env, sizeof(double) * mm));
    s->slack = static_cast<double *>(env_malloc(env, sizeof(double) * mm));
    s->sense = static_cast<char *>(env_malloc(env, mm));
    if (s->lb == nullptr || s->ub == nullptr || s->obj == nullptr || s->x == nullptr ||
        s->rhs == nullptr || s->slack == nullptr || s->sense == nullptr)
        return ERR_OUT_OF_MEMORY;
    std::memcpy(s->lb, d->lin.lb, sizeof(double) * size_t(n));
    std::memcpy(s->ub, d->lin.ub, sizeof(double) * size_t(n));
    std::memcpy(s->rhs, d->lin.rhs, sizeof(double) * size_t(m));
    for (int32_t i = 0; i < m; i++) s->sense[i] = model_row_stored_sense(d, i);

    const double *x = sv->x;
    stored_row_slacks(d, d->lin.rhs, x, s->slack);

    // Columns at a bound, or between bounds at a cost.
    for (int32_t j = 0; j < n; j++) {
        const double l = s->lb[j];
        const double u = s->ub[j];
        const double dist = x[j] <= 0.5 * (l + u) ? x[j] - l : u - x[j];
        const double rc = sv->rc != nullptr ? std::fabs(sv->rc[j]) : 0.0;
        if ((rc >= START_DUAL_MIN && rc * dist >= START_COMPL_MIN) || dist <= START_AT_BOUND) {
            s->lb[j] = x[j];
            s->ub[j] = x[j];
        }
    }
    // Rows at their activity, likewise; c is the interior point's largest
    // row violation.
    s->violation = 0.0;
    for (int32_t i = 0; i < m; i++) {
        const char sense = s->sense[i];
        const double slack = s->slack[i];
        const double dist = slack_distance(sense, slack);
        const double dual = sv->pi != nullptr ? std::fabs(sv->pi[i]) : 0.0;
        if ((dual >= START_DUAL_MIN && dual * dist >= START_COMPL_MIN) || dist <= START_AT_BOUND) {
            s->rhs[i] -= slack;
            s->sense[i] = '=';
        }
        const double v = row_violation(sense, slack);
        if (v > s->violation) s->violation = v;
    }
    // A random objective that pulls every column with a finite bound
    // towards the bound nearer to zero.
    const double inf = env->pv.KEST_PAR_INFBOUND;
    uint64_t state = uint64_t(env->pv.Seed) + START_SEED_OFFSET;
    for (int32_t j = 0; j < n; j++) {
        const double l = s->lb[j];
        const double u = s->ub[j];
        if (l <= -inf && u >= inf) {
            s->obj[j] = 0.0;
            continue;
        }
        const double r = random_double(&state);
        s->obj[j] = std::fabs(l) < std::fabs(u) ? r : -r;
    }
    return 0;
}

// The start's sub-solve runs on the start model's own copy of the
// environment, so that the caller's environment (which other threads may
// read meanwhile) is never written: no crossover inside the sub-solve, no
// dual form forced, no cutoff, and no log lines but the sub-solve's
// "Building initial crossover basis" progress, printed at the caller's
// OutputFlag.
void start_settings_apply(Env *start_env, int caller_output_flag) {
    RunSettings run = run_settings_keep();
    run.lp.crossover = 0;
    if (start_env->pv.PreDual == 1) run.pre.pre_dual = 0;
    run.limit.cutoff = 1e100;
    run.job.output_flag = -1;
    run_settings_apply(start_env, &run, nullptr);
    start_env->context.xbasis_subsolve = 1;
    start_env->context.xbasis_output_flag = caller_output_flag;
}

// Reads the vertex of a solved start model into s->x and s->slack.  1
// when the start ended optimal with primal values and slacks, 0 when not;
// an error code of the status query is returned in *rc.
int start_vertex(Model *start, StartData *s, int *rc) {
    int status = 0;
    *rc = KSMgetintattr(start, "Status", &status);
    if (*rc != 0 || status != KSM_OPTIMAL) return 0;
    if (s->n > 0 && KSMgetdblattrarray(start, "X", 0, s->n, s->x) != 0) return 0;
    if (s->m > 0 && KSMgetdblattrarray(start, "Slack", 0, s->m, s->slack) != 0) return 0;
    return 1;
}

// Steps of the crossover start on the scaled solution: build, solve and,
// when accepted, copy the vertex over the interior point (*accepted set).
int crossover_start_run(Model *model, SolutionVectors *sv, WorkCounter *counter,
                        bool *accepted) {
    *accepted = false;
    Env *env = model->env;
    const ModelData *d = start_lp_data(model);
    StartData s{};
    Model *start = nullptr;
    int query = 0;
    bool accept = false;
    int rc = 0;
    KSM_TRY_GOTO(start_data_build(model, sv, &s));
    KSM_TRY_GOTO(model_load_forward(env, &start, 1, 0, "crossover_start", s.n, s.m, 1,
                                    d->lin.obj_con, s.obj, s.sense, s.rhs, d->matrix.col_beg,
                                    d->matrix.col_len, d->matrix.row_ind, d->matrix.coef, s.lb,
                                    s.ub, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    0));
    // The caller's log and callback reach the sub-solve's own environment.
    KSM_TRY_GOTO(callback_copy_settings(start->env, env));
    start_settings_apply(start->env, env->pv.OutputFlag);
    KSM_TRY_GOTO(optimize_internal(start, counter));
    accept = start_vertex(start, &s, &query) != 0;
    KSM_TRY_GOTO(query);
    if (accept && env->pv.CrossoverBasis == -1) {
        // The vertex's slacks against the start's own rows, measured
        // as the model's rows would be.
        stored_row_slacks(d, s.rhs, s.x, s.slack);
        double violation = 0.0;
        for (int32_t i = 0; i < s.m; i++) {
            const double v = row_violation(model_row_stored_sense(d, i), s.slack[i]);
            if (v > violation) violation = v;
        }
        const double limit = START_VIOLATION_FACTOR * s.violation;
        accept = violation <= (limit > START_MAX_VIOLATION ? limit : START_MAX_VIOLATION);
    }
    *accepted = accept;
    if (accept) {
        std::memcpy(sv->x, s.x, sizeof(double) * size_t(s.n));
        if (sv->slack != nullptr)
            for (int32_t i = 0; i < s.m; i++)
                sv->slack[i] = s.slack[i] + (d->lin.rhs[i] - s.rhs[i]);
    }

cleanup:
    model_destroy(&start);
    start_data_free(env, &s);
    return rc;
}

// The interior solution kept for the barrier solution attributes: primal
// values then slacks, reduced costs then duals.  0 or 10001.
int keep_interior_solution(Model *model) {
    SolutionInfo *info = model->solution_info;
    const SolutionVectors *sv = model->solution_vectors;
    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    const int32_t m = model->data->num_constrs;
    const size_t total = size_t(n) + size_t(m);
    env_free_clear(env, info->bar_primal);
    env_free_clear(env, info->bar_dual);
    info->bar_primal = static_cast<double *>(env_calloc(env, total + 1, sizeof(double)));
    if (info->bar_primal == nullptr) return ERR_OUT_OF_MEMORY;
    std::memcpy(info->bar_primal, sv->x, sizeof(double) * size_t(n));
    if (sv->slack != nullptr)
        std::memcpy(info->bar_primal + n, sv->slack, sizeof(double) * size_t(m));
    if (sv->rc != nullptr && sv->pi != nullptr) {
        info->bar_dual = static_cast<double *>(env_malloc(env, sizeof(double) * (total + 1)));
        if (info->bar_dual == nullptr) return ERR_OUT_OF_MEMORY;
        std::memcpy(info->bar_dual, sv->rc, sizeof(double) * size_t(n));
        std::memcpy(info->bar_dual + n, sv->pi, sizeof(double) * size_t(m));
    }
    info->bar_status = sv->status;
    return 0;
}

}  // namespace

int crossover_will_run(const Model *model) { return model_crossover_follows(model); }

int crossover_start_point(Model *model, WorkCounter *counter, int *outcome) {
    if (outcome != nullptr) *outcome = CROSSOVER_START_NONE;
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    SolutionVectors *sv = model->solution_vectors;
    if (sv == nullptr || sv->x == nullptr || env->pv.Method == METHOD_PDHG) return 0;
    // The vectors belong to the model's own rows and columns; LP data of
    // another shape (a dual form) cannot take them.
    const ModelData *d = start_lp_data(model);
    if (d->num_vars != model->data->num_vars || d->num_constrs != model->data->num_constrs)
        return 0;
    model_solution_scale(model);
    int rc = 0;
    int use = env->pv.CrossoverBasis == 1 ? 1 : 0;
    if (env->pv.CrossoverBasis == -1) rc = start_auto_decision(model, sv, &use);
    if (rc == 0 && use) {
        bool accepted = false;
        rc = crossover_start_run(model, sv, counter, &accepted);
        if (outcome != nullptr)
            *outcome = accepted ? CROSSOVER_START_USED : CROSSOVER_START_REJECTED;
    }
    model_solution_unscale(model);
    return rc;
}

namespace {

// The simplex from scratch on the model (the dual simplex, or the primal
// one when Method asks for it); an optimum gets its solution record, an
// infeasible or unbounded ending none, as after crossover.
int solve_from_scratch(Model *model, WorkCounter *counter) {
    WorkCounter local;
    counter = work_counter_or_local(counter, &local);
    const int method = model->env->pv.Method == 0 ? 0 : 1;
    solution_vectors_free(model);
    simplex_work_free(&model->simplex);
    model->status = KSM_LOADED;
    KSM_TRY(simplex_solve(model, method, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          counter, nullptr));
    if (model->simplex != nullptr && model->status == KSM_OPTIMAL)
        return solution_vectors_from_simplex(model);
    return 0;
}

}  // namespace

int crossover_optimize(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    const int s0 = model->status;

    // The barrier solution attributes read the interior solution itself,
    // so it is kept before a crossover start may replace it.
    const SolutionVectors *sv = model->solution_vectors;
    if (model->solution_info != nullptr && sv != nullptr && sv->x != nullptr) {
        KSM_TRY(keep_interior_solution(model));
    }
    int outcome = CROSSOVER_START_NONE;
    KSM_TRY(crossover_start_point(model, counter, &outcome));

    int rc = crossover_entry(model, get_thread_count(env), counter);

    if (model->status != s0 && model->status != SIMPLEX_STATUS_CROSSOVER_GAVE_UP)
        log_printf(env, "Crossover changed status from %s to %s\n", status_name(s0, nullptr),
                   status_name(model->status, nullptr));
    // A simplex that ends infeasible or unbounded from the basis of an
    // interior point that was optimal or nearly so contradicts that point;
    // on an ill-conditioned basis it may be wrong.  The simplex from
    // scratch on the model decides.
    const int s = model->status;
    if (rc == 0 && (s0 == KSM_OPTIMAL || s0 == KSM_SUBOPTIMAL) &&
        (s == KSM_INFEASIBLE || s == KSM_INF_OR_UNBD || s == KSM_UNBOUNDED) &&
        model->data->num_qnzs == 0 && model->data->num_qconstrs == 0 &&
        model->dual_data == nullptr) {
        log_printf(env, "Solving the model again from scratch\n");
        rc = solve_from_scratch(model, counter);
    }
    return rc;
}

void crossover_take_copy_result(Model *model, Model *copy) {
    concurrent_take_results(model, copy,
                            CONCURRENT_TAKE_SIMPLEX | CONCURRENT_TAKE_DATA | CONCURRENT_TAKE_INFO);
}
