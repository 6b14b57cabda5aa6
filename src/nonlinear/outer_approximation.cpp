// Outer approximation of cone models by passes of LP solves.
//
// The LP copy holds the model's linear part in the user's form, one
// auxiliary column t_k per cone list position k (column n + k) and, per
// cone with head h, the row -x_h + sum t_k <= 0 over its members; rows
// from index c on are cuts.  Lifted cuts approximate the rotated cones
// t_k * x_h >= x_k^2 (so that the row above gives x_h^2 >= sum x_k^2),
// direct cuts are tangent planes of the cone itself.  The copy and its
// private environment live for one call; the model's own data is never
// changed, only its status and SolutionVectors.
#include "nonlinear/outer_approximation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/model_queries.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/method_values.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"
#include "simplex/lp_access.h"

namespace {

constexpr double OA_INFINITY = 1e100;
// Cuts older than this many passes are dropped; after a numerically
// troubled LP, those not active in the last two passes.
constexpr int OA_AGE_LIMIT = 10000;
constexpr int OA_AGE_LIMIT_NUMERIC = 2;
// Length an unbounded ray is scaled to before it is cut off.
constexpr double OA_RAY_LENGTH = 1e5;

// The state of one outer-approximation run.
struct OaRun {
    Model *model;
    Env *env;
    Model *copy;
    int32_t n;       // variables of the model
    int32_t m;       // linear rows of the model
    int32_t total;   // total length of the cone lists, heads included
    int32_t ncols;   // n + total
    int32_t c;       // rows of the copy before the first cut
    int32_t mode;    // KEST_PAR_SOCPOUTER
    double tol;      // FeasibilityTol
    // The model's linear rows in the user's form, column-wise (slacks of
    // the final point).
    int64_t *vbeg;
    int32_t *vlen;
    int32_t *vind;
    double *vval;
    double *rhs;
    // The LP point or scaled ray (ncols), and the last LP objective.
    double *x;
    double objective;
    int feasible;
    // Per row of the copy: the pass in which the row was last nonbasic.
    int32_t *age;
    int32_t age_cap;  // rows the age, cbasis and drop arrays hold
    // Row buffers of one cut, of the basis statuses and of the rows to drop.
    int32_t *cut_ind;
    double *cut_val;
    int32_t *cbasis;
    int32_t *drop;
    // The cut rows deleted by the last drop (all '<' with right-hand side
    // 0), kept until the re-solve showed whether they are needed back:
    // row r holds entries dropped_beg[r] .. dropped_beg[r + 1] - 1.
    int32_t dropped_count;
    int32_t *dropped_beg;
    int32_t *dropped_ind;
    double *dropped_val;
    int32_t *dropped_age;
    char *dropped_sense;
    double *dropped_rhs;
    // Cuts older than this many passes are dropped (numeric: after a
    // numerically troubled LP).
    int32_t age_limit;
    int32_t age_limit_numeric;
    // Largest absolute and relative cone violation of the current point.
    double w;
    double v;
};

void oa_free(OaRun *run) {
    Env *env = run->env;
    model_destroy(&run->copy);
    env_free(env, run->vbeg);
    env_free(env, run->vlen);
    env_free(env, run->vind);
    env_free(env, run->vval);
    env_free(env, run->rhs);
    env_free(env, run->x);
    env_free(env, run->age);
    env_free(env, run->cut_ind);
    env_free(env, run->cut_val);
    env_free(env, run->cbasis);
    env_free(env, run->drop);
    env_free(env, run->dropped_beg);
    env_free(env, run->dropped_ind);
    env_free(env, run->dropped_val);
    env_free(env, run->dropped_age);
    env_free(env, run->dropped_sense);
    env_free(env, run->dropped_rhs);
}

double oa_dot(int n, const double *a, const double *b) {
    double s = 0.0;
    for (int i = 0; i < n; i++) s += a[i] * b[i];
    return s;
}

int32_t oa_rows(Model *copy) {
    int rows = 0;
    (void)KSMgetintattr(copy, "NumConstrs", &rows);
    return rows;
}

// Loads the LP copy: the model's variables and linear rows in the user's
// form, in a model with a private copy of the environment set up for
// silent dual simplex solves that tell infeasible from unbounded.
int oa_build_copy(OaRun *run, double *obj, double *lb, double *ub) {
    Model *model = run->model;
    Env *env = run->env;
    const ModelData *d = model->data;
    const int32_t n = run->n, m = run->m;
    model_user_obj(model, 0, n, nullptr, obj);
    model_user_lb(model, 0, n, nullptr, lb);
    model_user_ub(model, 0, n, nullptr, ub);
    model_user_rhs(model, 0, m, nullptr, run->rhs);
    int64_t nz = 0;
    for (int32_t j = 0; j < n; j++) {
        run->vbeg[j] = nz;
        const int64_t beg = d->matrix.col_beg[j];
        for (int32_t k = 0; k < d->matrix.col_len[j]; k++) {
            const int32_t row = d->matrix.row_ind[beg + k];
            run->vind[nz] = row;
            run->vval[nz] = query_user_coef(d, row, j, d->matrix.coef[beg + k]);
            nz++;
        }
        run->vlen[j] = static_cast<int32_t>(nz - run->vbeg[j]);
    }
    run->vbeg[n] = nz;
    const int sense = d->model_sense == -1 ? -1 : 1;
    const double objcon = d->lin.obj_con * sense;
    KSM_TRY(model_load_forward(env, &run->copy, 1, 0, "outer_approximation", n, m, sense, objcon,
                               obj, d->lin.sense, run->rhs, run->vbeg, run->vlen, run->vind,
                               run->vval, lb, ub, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0));
    Env *cenv = run->copy->env;
    // The dual simplex, with the proof of infeasibility or unboundedness
    // and no dual reductions, silent.
    RunSettings lp = run_settings_keep();
    lp.lp.method = 1;
    lp.lp.inf_unbd_info = 1;
    lp.pre.dual_reductions = 0;
    lp.job.output_flag = -1;
    run_settings_apply(cenv, &lp, nullptr);
    cenv->callbacks.callback = nullptr;
    cenv->callbacks.active_callback = nullptr;
    cenv->context.sub_solve_level = std::min(env->context.sub_solve_level + 1, 2);
    return 0;
}

// The auxiliary columns and the cone rows.
int oa_add_cone_rows(OaRun *run) {
    const ModelData *d = run->model->data;
    Model *copy = run->copy;
    KSM_TRY(KSMaddvars(copy, run->total, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr));
    KSM_TRY(KSMupdatemodel(copy));
    for (int32_t q = 0; q < d->num_cones; q++) {
        const int32_t beg = d->quad.cone_beg[q], end = d->quad.cone_beg[q + 1];
        int len = 0;
        run->cut_ind[len] = d->quad.cone_ind[beg];
        run->cut_val[len++] = -1.0;
        for (int32_t p = beg + 1; p < end; p++) {
            run->cut_ind[len] = run->n + p;
            run->cut_val[len++] = 1.0;
        }
        KSM_TRY(KSMaddconstr(copy, len, run->cut_ind, run->cut_val, '<', 0.0, nullptr));
    }
    KSM_TRY(KSMupdatemodel(copy));
    run->c = oa_rows(copy);
    return 0;
}

// Adds the cut sum val * x <= 0 over len entries of the run's buffers.
int oa_add_cut(OaRun *run, int len) {
    return KSMaddconstr(run->copy, len, run->cut_ind, run->cut_val, '<', 0.0, nullptr);
}

// Two-term cut -sigma * x_h + sigma * s * x_k <= 0.
int oa_two_term_cut(OaRun *run, int32_t head, int32_t member, double s, double sigma) {
    run->cut_ind[0] = head;
    run->cut_val[0] = -sigma;
    run->cut_ind[1] = member;
    run->cut_val[1] = sigma * s;
    return oa_add_cut(run, 2);
}

// The violation of cone q at the point: S - x_h^2 with S the sum of the
// members' squares; folded into w and v.
double oa_cone_violation(OaRun *run, int32_t q, double *sum_squares) {
    const ModelData *d = run->model->data;
    const int32_t beg = d->quad.cone_beg[q], end = d->quad.cone_beg[q + 1];
    const double xh = run->x[d->quad.cone_ind[beg]];
    double s = 0.0;
    for (int32_t p = beg + 1; p < end; p++) {
        const double xi = run->x[d->quad.cone_ind[p]];
        s += xi * xi;
    }
    const double violation = s - xh * xh;
    const double scale = std::max(s, xh * xh);
    const double relative = scale >= 1.0 ? violation / scale : violation;
    run->w = std::max(run->w, violation);
    run->v = std::max(run->v, relative);
    *sum_squares = s;
    return violation;
}

// Lifted cuts (modes 1 and 3).
int oa_lifted_cuts(OaRun *run) {
    const ModelData *d = run->model->data;
    const double tol = run->tol;
    run->w = 0.0;
    run->v = 0.0;
    for (int32_t q = 0; q < d->num_cones; q++) {
        const int32_t beg = d->quad.cone_beg[q], end = d->quad.cone_beg[q + 1];
        double s_sum = 0.0;
        const double violation = oa_cone_violation(run, q, &s_sum);
        if (!(violation > tol) || end - beg < 2) continue;
        const double tau = tol / double(end - beg);
        const int32_t head = d->quad.cone_ind[beg];
        const double a = run->x[head];
        for (int32_t p = beg + 1; p < end; p++) {
            const int32_t member = d->quad.cone_ind[p];
            const double b = run->x[member];
            const double t = run->x[run->n + p];
            const double s = b > 0.0 ? 1.0 : -1.0;
            if (run->mode == 1 && std::fabs(b) > a + tau) {
                const double gap = s * b - a;
                if (gap > 1e-8)
                    KSM_TRY(oa_two_term_cut(run, head, member, s, std::max(1.0, 1e-4 / gap)));
                continue;
            }
            if (!(b * b > t * a + tau)) continue;
            // Tangent plane of t * a >= b^2 at the point moved onto the
            // surface when a or t is too small to give a usable gradient.
            double a1 = a, t1 = t;
            if (a < 1e-6 || t < 1e-6) {
                const double delta =
                    (std::sqrt(4.0 * (b * b - t * a) + (t + a) * (t + a)) - (t + a)) / 2.0;
                a1 = a + delta;
                t1 = t + delta;
            }
            const double q2 = 2.0 * s * std::sqrt(a1 * t1);
            const double beta = std::pow(a1 * a1 + t1 * t1 + q2 * q2, -0.25);
            double ck = beta * q2, ch = -beta * t1, ct = -beta * a1;
            const double value = ck * b + ch * a + ct * t;
            if (!(value > 1e-10)) continue;
            const double factor = std::max(1.0, 1e-4 / value);
            run->cut_ind[0] = member;
            run->cut_val[0] = ck * factor;
            run->cut_ind[1] = head;
            run->cut_val[1] = ch * factor;
            run->cut_ind[2] = run->n + p;
            run->cut_val[2] = ct * factor;
            KSM_TRY(oa_add_cut(run, 3));
        }
    }
    return KSMupdatemodel(run->copy);
}

// Direct cuts (modes 2 and 3).
int oa_direct_cuts(OaRun *run) {
    const ModelData *d = run->model->data;
    const double tol = run->tol;
    run->w = 0.0;
    run->v = 0.0;
    for (int32_t q = 0; q < d->num_cones; q++) {
        const int32_t beg = d->quad.cone_beg[q], end = d->quad.cone_beg[q + 1];
        double s_sum = 0.0;
        const double violation = oa_cone_violation(run, q, &s_sum);
        const int32_t head = d->quad.cone_ind[beg];
        const double xh = run->x[head];
        for (int32_t p = beg + 1; p < end; p++) {
            const int32_t member = d->quad.cone_ind[p];
            const double xk = run->x[member];
            if (!(std::fabs(xk) > xh + tol)) continue;
            const double s = xk > 0.0 ? 1.0 : -1.0;
            const double gap = s * xk - xh;
            if (gap > 0.01 * tol)
                KSM_TRY(oa_two_term_cut(run, head, member, s, std::max(1.0, 100.0 * tol / gap)));
        }
        if (!(violation > tol)) continue;
        // Gradient cut -||x_members|| x_h + sum x_i x_i' <= 0.
        const double norm = std::sqrt(s_sum);
        int len = 0;
        run->cut_ind[len] = head;
        run->cut_val[len++] = -norm;
        double value = -norm * xh;
        for (int32_t p = beg + 1; p < end; p++) {
            const int32_t member = d->quad.cone_ind[p];
            const double xi = run->x[member];
            const double mi = std::fabs(xi) <= 1e-10 ? 0.0 : xi;
            if (mi == 0.0) continue;
            run->cut_ind[len] = member;
            run->cut_val[len++] = mi;
            value += mi * xi;
        }
        if (value > 0.0 && value < tol) {
            const double factor = 100.0 * tol / value;
            for (int i = 0; i < len; i++) run->cut_val[i] *= factor;
        }
        KSM_TRY(oa_add_cut(run, len));
    }
    return KSMupdatemodel(run->copy);
}

// Makes room for the age marks of rows rows.
int oa_grow_rows(OaRun *run, int32_t rows) {
    if (rows <= run->age_cap) return 0;
    const int32_t cap = std::max(rows, 2 * run->age_cap);
    Env *env = run->env;
    // Each array is kept by the run as soon as it is grown, so that a
    // failure leaves nothing unreleased.
    KSM_TRY(env_array_resize(env, run->age, cap));
    KSM_TRY(env_array_resize(env, run->cbasis, cap));
    KSM_TRY(env_array_resize(env, run->drop, cap));
    run->age_cap = cap;
    return 0;
}

// Keeps the cut rows about to be dropped (their entries and age marks),
// so that oa_restore_dropped can put them back.
int oa_keep_dropped(OaRun *run, int count) {
    Env *env = run->env;
    Model *copy = run->copy;
    int64_t room = 0;
    for (int k = 0; k < count; k++) {
        int len = 0;
        KSM_TRY(KSMgetconstrs(copy, &len, nullptr, nullptr, nullptr, run->drop[k], 1));
        room += len;
    }
    KSM_TRY(env_array_resize(env, run->dropped_beg, int64_t(count) + 1));
    KSM_TRY(env_array_resize(env, run->dropped_age, int64_t(count) + 1));
    KSM_TRY(env_array_resize(env, run->dropped_sense, int64_t(count) + 1));
    KSM_TRY(env_array_resize(env, run->dropped_rhs, int64_t(count) + 1));
    KSM_TRY(env_array_resize(env, run->dropped_ind, room + 1));
    KSM_TRY(env_array_resize(env, run->dropped_val, room + 1));
    int32_t at = 0;
    for (int k = 0; k < count; k++) {
        int len = 0, beg = 0;
        KSM_TRY(KSMgetconstrs(copy, &len, &beg, run->dropped_ind + at, run->dropped_val + at,
                              run->drop[k], 1));
        run->dropped_beg[k] = at;
        run->dropped_age[k] = run->age[run->drop[k]];
        run->dropped_sense[k] = '<';
        run->dropped_rhs[k] = 0.0;
        at += len;
    }
    run->dropped_beg[count] = at;
    run->dropped_count = count;
    return 0;
}

// Puts the cut rows of the last drop back at the end of the copy, with
// their age marks.
int oa_restore_dropped(OaRun *run) {
    Model *copy = run->copy;
    const int32_t count = run->dropped_count;
    if (count == 0) return 0;
    const int32_t rows = oa_rows(copy);
    KSM_TRY(oa_grow_rows(run, rows + count));
    KSM_TRY(KSMaddconstrs(copy, count, run->dropped_beg[count], run->dropped_beg,
                          run->dropped_ind, run->dropped_val, run->dropped_sense,
                          run->dropped_rhs, nullptr));
    KSM_TRY(KSMupdatemodel(copy));
    for (int32_t k = 0; k < count; k++) run->age[rows + k] = run->dropped_age[k];
    run->dropped_count = 0;
    return 0;
}

// Updates the age marks from the basis and drops the cuts older than the
// limit; *dropped receives the number of rows deleted.
int oa_age_and_drop(OaRun *run, int pass, int numeric, int *dropped) {
    *dropped = 0;
    run->dropped_count = 0;
    Model *copy = run->copy;
    const int32_t rows = oa_rows(copy);
    // When the copy has no basis to read, nothing is aged or dropped; that
    // is no error of the pass.
    if (KSMgetintattrarray(copy, "CBasis", 0, rows, run->cbasis) != 0) return 0;
    for (int32_t i = run->c; i < rows; i++)
        if (run->cbasis[i] != 0) run->age[i] = pass;
    const int limit = pass - (numeric ? run->age_limit_numeric : run->age_limit);
    int count = 0;
    for (int32_t i = run->c; i < rows; i++)
        if (run->age[i] < limit) run->drop[count++] = i;
    if (count == 0) return 0;
    KSM_TRY(oa_keep_dropped(run, count));
    int32_t kept = run->c;
    for (int32_t i = run->c; i < rows; i++)
        if (run->age[i] >= limit) run->age[kept++] = run->age[i];
    KSM_TRY(KSMdelconstrs(copy, count, run->drop));
    KSM_TRY(KSMupdatemodel(copy));
    *dropped = count;
    return 0;
}

// Reads the point of an optimal LP (X and ObjVal) or the unbounded ray
// scaled to length OA_RAY_LENGTH.
int oa_read_point(OaRun *run, int optimal) {
    Model *copy = run->copy;
    if (optimal) {
        KSM_TRY(KSMgetdblattrarray(copy, "X", 0, run->ncols, run->x));
        return KSMgetdblattr(copy, "ObjVal", &run->objective);
    }
    KSM_TRY(KSMgetdblattrarray(copy, "UnbdRay", 0, run->ncols, run->x));
    const double length = std::sqrt(oa_dot(run->ncols, run->x, run->x));
    if (length > 0.0)
        for (int32_t j = 0; j < run->ncols; j++) run->x[j] *= OA_RAY_LENGTH / length;
    run->objective = -OA_INFINITY;
    return 0;
}

// Optimizes the copy and reads its status and iteration count.
int oa_solve_copy(OaRun *run, WorkCounter *counter, int *status, double *iterations) {
    KSM_TRY(model_hooks()->driver.optimize_internal(run->copy, counter));
    KSM_TRY(KSMgetintattr(run->copy, "Status", status));
    if (iterations != nullptr) KSM_TRY(KSMgetdblattr(run->copy, "IterCount", iterations));
    return 0;
}

// Stores the result in the model's SolutionVectors and prints the closing
// lines.
int oa_finish(OaRun *run, int result, int passes, double start, WorkCounter *counter) {
    Model *model = run->model;
    Env *env = run->env;
    SolutionVectors *sv = model->solution_vectors;
    log_printf(env, "\n");
    const double seconds = wall_clock() - start;
    const double work = counter->work / WORK_UNITS_PER_REPORTED;
    if (result == KSM_OPTIMAL)
        log_printf(env,
                   "Outer approximation solved model in %d passes and %.2f seconds (%.2f work "
                   "units)\n",
                   passes, seconds, work);
    else
        log_printf(env,
                   "Outer approximation performed %d passes in %.2f seconds (%.2f work units)\n",
                   passes, seconds, work);
    if (run->feasible) {
        EnvArray<double> x_block;
        EnvArray<double> slack_block;
        KSM_TRY(x_block.reserve(env, run->n));
        KSM_TRY(slack_block.reserve(env, run->m));
        double *x = x_block.data();
        double *slack = slack_block.data();
        std::memcpy(x, run->x, sizeof(double) * size_t(run->n));
        for (int32_t i = 0; i < run->m; i++) slack[i] = run->rhs[i];
        for (int32_t j = 0; j < run->n; j++)
            for (int64_t k = run->vbeg[j]; k < run->vbeg[j + 1]; k++)
                slack[run->vind[k]] -= run->vval[k] * x[j];
        env_free(env, sv->x);
        env_free(env, sv->slack);
        sv->x = x_block.release();
        sv->slack = slack_block.release();
        sv->bar_iter_count = passes;
        sv->obj_val = run->objective;
        sv->obj_bound = run->objective;
        sv->kind = METHOD_BARRIER;
    }
    sv->status = result;
    model->status = result;
    switch (result) {
    case KSM_OPTIMAL: log_printf(env, "Optimal objective %.8e\n", run->objective); break;
    case KSM_INFEASIBLE: log_printf(env, "Model is infeasible\n"); break;
    case KSM_CUTOFF: log_printf(env, "Objective cutoff exceeded\n"); break;
    case KSM_TIME_LIMIT: log_printf(env, "Time limit reached\n"); break;
    case KSM_INTERRUPTED: log_printf(env, "Optimization interrupted\n"); break;
    case KSM_NUMERIC: log_printf(env, "Numerical trouble encountered\n"); break;
    case KSM_SUBOPTIMAL:
        log_printf(env, "Sub-optimal termination - objective %.8e\n", run->objective);
        break;
    case KSM_WORK_LIMIT: log_printf(env, "Work limit reached\n"); break;
    case KSM_MEM_LIMIT: log_printf(env, "Memory limit reached\n"); break;
    default: log_printf(env, "Unknown status\n"); break;
    }
    return 0;
}

// The passes.  *passes counts the completed ones; *result is the status.
int oa_passes(OaRun *run, WorkCounter *counter, int *result, int *passes) {
    Model *model = run->model;
    Env *env = run->env;
    const double sense = model->data->model_sense == -1 ? -1.0 : 1.0;
    double last_time = 0.0;
    *result = KSM_LOADED;
    for (int f = 0; *result == KSM_LOADED; f++) {
        int status = 0;
        double iterations = 0.0;
        KSM_TRY(oa_solve_copy(run, counter, &status, &iterations));
        int32_t rows = oa_rows(run->copy);
        // Once a pass was bounded, its cuts (valid for the model) bound every
        // later LP: an unbounded one is numerical trouble, not a result.
        if (status == KSM_UNBOUNDED && run->feasible) status = KSM_NUMERIC;
        if (status == KSM_OPTIMAL) {
            run->feasible = 1;
        } else if (status == KSM_UNBOUNDED) {
            // Cut along the ray.
        } else if (status == KSM_NUMERIC) {
            *result = KSM_NUMERIC;
            log_printf(env, "Numerical failure!!\n");
        } else if (status == KSM_INFEASIBLE) {
            *result = KSM_INFEASIBLE;
            oa_log_pass(model, 1, f, rows - run->c, OA_INFINITY, 0.0, &last_time, counter);
            return 0;
        } else {
            *result = status;
            return 0;
        }

        KSM_TRY(oa_grow_rows(run, rows));
        int dropped = 0;
        KSM_TRY(oa_age_and_drop(run, f, *result == KSM_NUMERIC, &dropped));
        if (dropped > 0) {
            // Solve again without the dropped cuts; the pass goes on with
            // the point of that solve.
            KSM_TRY(oa_solve_copy(run, counter, &status, &iterations));
            if (status == KSM_UNBOUNDED && run->feasible) {
                // The dropped cuts were what kept a bounded LP bounded: they
                // go back.  After numerical trouble nothing was dropped
                // then, which ends the run; otherwise the LP of this pass is
                // solved again as it was.
                KSM_TRY(oa_restore_dropped(run));
                dropped = 0;
                if (*result == KSM_NUMERIC) return 0;
                KSM_TRY(oa_solve_copy(run, counter, &status, &iterations));
                if (status == KSM_UNBOUNDED) {
                    *result = KSM_NUMERIC;
                    log_printf(env, "Numerical failure!!\n");
                    return 0;
                }
            }
            if (status == KSM_OPTIMAL) {
                run->feasible = 1;
            } else if (status != KSM_UNBOUNDED) {
                *result = status;
                if (status == KSM_INFEASIBLE)
                    oa_log_pass(model, 1, f, oa_rows(run->copy) - run->c, OA_INFINITY, 0.0,
                                &last_time, counter);
                return 0;
            }
        }
        if (*result == KSM_NUMERIC) {
            if (dropped == 0) return 0;
            *result = KSM_LOADED;
        }

        KSM_TRY(oa_read_point(run, status == KSM_OPTIMAL));
        rows = oa_rows(run->copy);
        const int cuts = rows - run->c;
        if (run->mode == 1 || run->mode == 3) {
            KSM_TRY(oa_lifted_cuts(run));
        }
        if (run->mode == 2 || run->mode == 3) {
            KSM_TRY(oa_direct_cuts(run));
        }
        const int32_t new_rows = oa_rows(run->copy);
        KSM_TRY(oa_grow_rows(run, new_rows));
        for (int32_t i = rows; i < new_rows; i++) run->age[i] = f;

        int limit = 0;
        if (run->w < run->tol || run->v < run->tol * run->tol) {
            *result = KSM_OPTIMAL;
        } else if (run->feasible && iterations == 0.0 && f > 0) {
            *result = KSM_SUBOPTIMAL;
        } else if ((limit = check_limits(env, counter)) != 0) {
            *result = limit;
        }
        const int forced = *result != KSM_LOADED || limit != 0 || f == 0;
        oa_log_pass(model, forced, f, cuts, sense * run->objective, run->w, &last_time, counter);
        (*passes)++;
    }
    return 0;
}

// The run's arrays and the LP copy of the model (the linear rows, without
// the cones yet); 0 or an error code, what was allocated left to oa_free.
int oa_load(OaRun *run) {
    const ModelData *d = run->model->data;
    Env *env = run->env;
    int32_t longest = 3;
    for (int32_t q = 0; q < d->num_cones; q++)
        longest = std::max(longest, d->quad.cone_beg[q + 1] - d->quad.cone_beg[q]);

    int64_t nz = 0;
    for (int32_t j = 0; j < run->n; j++) nz += d->matrix.col_len[j];
    const int64_t n1 = int64_t(run->n) + 1, m1 = int64_t(run->m) + 1;
    KSM_TRY(env_array_resize(env, run->vbeg, n1));
    KSM_TRY(env_array_resize(env, run->vlen, n1));
    KSM_TRY(env_array_resize(env, run->vind, nz + 1));
    KSM_TRY(env_array_resize(env, run->vval, nz + 1));
    KSM_TRY(env_array_resize(env, run->rhs, m1));
    KSM_TRY(env_array_resize_zeroed(env, run->x, 0, int64_t(run->ncols) + 1));
    KSM_TRY(env_array_resize(env, run->cut_ind, longest));
    KSM_TRY(env_array_resize(env, run->cut_val, longest));
    // The costs and bounds of the columns in the user's form, read by the
    // copy's load.
    EnvArray<double> obj;
    EnvArray<double> lb;
    EnvArray<double> ub;
    KSM_TRY(obj.reserve(env, n1));
    KSM_TRY(lb.reserve(env, n1));
    KSM_TRY(ub.reserve(env, n1));
    return oa_build_copy(run, obj.data(), lb.data(), ub.data());
}

// The approximation on the run set up by oa_solve: the LP copy with its
// cone rows, the passes and the results.  0 or an error code.
int oa_run(OaRun *run, WorkCounter *counter) {
    Env *env = run->env;
    KSM_TRY(oa_load(run));
    KSM_TRY(oa_add_cone_rows(run));
    KSM_TRY(oa_grow_rows(run, run->c));
    log_printf(env, "\n");
    log_printf(env, "    Pass    Dual Objective  Primal Inf.  OA Cuts   Time\n");
    const double start = wall_clock();
    int result = KSM_LOADED, passes = 0;
    KSM_TRY(oa_passes(run, counter, &result, &passes));
    return oa_finish(run, result, passes, start, counter);
}

}  // namespace

void oa_log_pass(Model *model, int forced, int pass, int cuts, double objective,
                 double primal_inf, double *last_time, const WorkCounter *counter) {
    Env *env = model->env;
    const double d = counter != nullptr && counter->start_time >= 0.0
                         ? wall_clock() - counter->start_time
                         : 0.0;
    const double interval = env->pv.DisplayInterval > 0 ? double(env->pv.DisplayInterval) : 1.0;
    if (!forced && std::floor(d / interval) == std::floor(*last_time / interval)) return;
    if (std::fabs(objective) < OA_INFINITY) {
        double sigma = model->data != nullptr && model->data->model_sense == -1 ? -1.0 : 1.0;
        if (env->context.root_relaxation_sense == -1) sigma = -sigma;
        log_printf(env, "%8d  %16.8e   %10.3e %8d %5.0fs\n", pass, sigma * objective, primal_inf,
                   cuts, d);
    } else if (objective == OA_INFINITY) {
        log_printf(env, "%8d        infeasible              %8d %5.0fs\n", pass, cuts, d);
    } else {
        log_printf(env, "%8d         unbounded              %8d %5.0fs\n", pass, cuts, d);
    }
    *last_time = d;
}

int oa_solve(Model *model, WorkCounter *counter) {
    const OaAgeLimits limits{OA_AGE_LIMIT, OA_AGE_LIMIT_NUMERIC};
    return oa_solve_with_age_limits(model, counter, &limits);
}

int oa_solve_with_age_limits(Model *model, WorkCounter *counter, const OaAgeLimits *limits) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    const ModelData *d = model->data;
    WorkCounter local{};
    counter = work_counter_or_local(counter, &local);
    // The copy carries the linear rows and the cones only.
    if (d->num_qnzs > 0 || d->num_qconstrs > 0 || d->num_bilinear > 0 || d->num_sos > 0 ||
        d->num_gen_constrs > 0 || d->num_int_vars > 0 || model_has_nl_constraints(model) ||
        d->nl.obj_size > 0 || d->num_pwl_obj_vars > 0) {
        set_model_error(model, ERR_NOT_SUPPORTED, 0,
                        "Outer approximation handles linear models with cone constraints only");
        return ERR_NOT_SUPPORTED;
    }

    if (model->solution_vectors == nullptr) {
        auto *sv = solution_vectors_new(env);
        if (sv == nullptr) return ERR_OUT_OF_MEMORY;
        model->solution_vectors = sv;
    }
    model->solution_vectors->status = KSM_LOADED;
    model->status = KSM_LOADED;

    OaRun run{};
    run.model = model;
    run.env = env;
    run.n = d->num_vars;
    run.m = d->num_constrs;
    run.total = d->num_cones > 0 ? d->quad.cone_beg[d->num_cones] - d->quad.cone_beg[0] : 0;
    run.ncols = run.n + run.total;
    run.mode = env->pv.KEST_PAR_SOCPOUTER;
    run.tol = env->pv.FeasibilityTol;
    run.objective = -OA_INFINITY;
    run.age_limit = limits->age_limit;
    run.age_limit_numeric = limits->age_limit_numeric;

    // An error of the LP copy keeps its message on the model; the run's
    // arrays and the copy go in any case.
    const int rc = oa_run(&run, counter);
    if (rc != 0 && run.copy != nullptr)
        set_model_error(model, rc, 0, "%s", KSMgeterrormsg(run.copy->env));
    oa_free(&run);
    return rc;
}
