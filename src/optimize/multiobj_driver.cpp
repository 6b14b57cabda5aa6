// The optimize of a model with several objectives: refusals, the working
// copy the passes run on, the pass record and the callback relay, the pass
// loop by model kind, the final objective value and slacks, and the closing
// log.  The user's model and environment are never changed by the passes:
// every setting of the run is written on the working copy's own
// environment.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "mip/solutions/model_solution_store.h"
#include "model/attr_bind.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/multiobj_level.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "model/update.h"
#include "optimize/multiobj_passes.h"
#include "optimize/optimize.h"
#include "optimize/solver_entries.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/row_store.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

// Checks that the model's objectives can be handled, makes a private copy of the model, hands it
// to one of two pass loops, and turns what they leave into the final objective value, slacks and
// closing log. multiobj_optimize holds that sequence; a MultiObjLevel record ties the user's
// model, the copy and the callback relay together while it runs. The functions outside the unnamed
// namespace serve the pass loops: they pick the next priority level, install its objective, solve
// under a stop flag and swap pass environments. An environment swapped in stays on the pass model
// until the next enter or a leave takes it out.
const char *const MULTIOBJ_DASHES =
    "---------------------------------------------------------------------------";

namespace {

// Its negative stands for "no level found" in multiobj_level_objective, so a priority has to be
// greater than -2000000001 to be picked.
constexpr int32_t PRIORITY_ABOVE_ALL = 2000000001;

int refuse(Model *model, const char *line, const char *message) {
    log_printf(model->env, "%s", line);
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "%s", message);
    return ERR_NOT_SUPPORTED;
}

// A pass objective is a vector of linear coefficients plus a constant, so these three kinds of
// terms have no place in it. The test runs before anything is created, and a refusal leaves
// nothing to undo.
int check_refusals(Model *model) {
    const ModelData *d = model->data;
    if (d->num_qnzs > 0)
        return refuse(model, "Multi-objectives with quadratic terms are not supported\n",
                      "Multi-objectives with quadratic terms");
    if (d->num_pwl_obj_vars > 0)
        return refuse(model, "Multi-objectives with piecewise-linear terms are not supported\n",
                      "Multi-objectives with piecewise-linear terms");
    if (model_has_nl_objective(model))
        return refuse(model, "Multi-objectives with nonlinear objective terms are not supported\n",
                      "Multi-objectives with nonlinear objective terms");
    return 0;
}

// The working copy: the model with its ordinary objective only, on an
// environment of its own that writes no log (its lines reach the user's
// log through the relay).  NumObj of the model data is 0 while the copy is
// made and back right after, also when the copy fails.
int make_working_copy(Model *model, Model **out) {
    ModelData *d = model->data;
    const int32_t num_obj = d->num_obj;
    d->num_obj = 0;
    Model *copy = nullptr;
    const int rc = copy_model_own_env(model, &copy);
    d->num_obj = num_obj;
    // Tested only after num_obj is back: KSM_TRY leaves the function on an error, and the user's
    // model would otherwise keep a count of 0.
    KSM_TRY(rc);
    copy->remote_id = model->remote_id;
    // The copy's own environment reads the first start, writes no log and
    // keeps one pool of the best solutions.
    RunSettings own = run_settings_keep();
    own.pass.start_number = 0;
    own.job.output_flag = 0;
    own.pass.pool_search_mode = 0;
    Env *ce = copy->env;
    run_settings_apply(ce, &own, nullptr);
    int set = set_str_param(ce, "LogFile", "", 1, 0);
    if (set == 0) set = set_str_param(ce, "SolFiles", "", 1, 0);
    // The caller does not know the copy yet, so a failure here has to destroy it; *out is written
    // only on success.
    if (set != 0) {
        model_destroy(&copy);
        return set;
    }
    *out = copy;
    return 0;
}

// ObjVal at X and the slacks of the linear rows, in the user's sense.
int final_objective_and_slacks(Model *model) {
    MipResult *r = model->mip_result;
    // Without a result, or without a point for a model that has variables, there is nothing to
    // evaluate, and that is no error. A model with no variables goes on, since its objective is
    // still its constant.
    if (r == nullptr || (r->x == nullptr && model->data->num_vars > 0)) return 0;
    double value = 0.0;
    KSM_TRY(solution_objective_value(model, r->x, &value));
    // The evaluated value is in minimization form: for a maximization model a value of -7 becomes
    // an ObjVal of 7.
    r->obj_val = model->data->model_sense == -1 ? -value : value;
    const int32_t m = model->data->num_constrs;
    // The old slacks go before the test on m, so that a model without linear rows does not keep an
    // array from an earlier run.
    env_free_clear(model->env, r->slack);
    if (m <= 0) return 0;
    r->slack = static_cast<double *>(env_malloc(model->env, sizeof(double) * size_t(m)));
    if (r->slack == nullptr) return ERR_OUT_OF_MEMORY;
    return solution_row_slacks(model, r->x, r->slack, 1);
}

// Works without a result (the model's own status is used, and no solution count is printed) and
// without a counter (time and work print as 0).
void closing_log(Model *model, const WorkCounter *counter) {
    Env *env = model->env;
    const MipResult *r = model->mip_result;
    const int status = r != nullptr ? r->status : model->status;
    const double seconds =
        counter != nullptr && counter->start_time >= 0.0 ? wall_clock() - counter->start_time : 0.0;
    const double work = counter != nullptr ? counter->work / 1e9 : 0.0;
    log_printf(env, "\n");
    log_printf(env, "%s\n", MULTIOBJ_DASHES);
    // The line is left open here; the solution count or a bare newline below ends it. Only an
    // optimal or infeasible outcome counts as solved, so a suboptimal run prints "stopped".
    log_printf(env, "Multi-objectives: %s in %.2f seconds (%.2f work units)",
               status == KSM_OPTIMAL || status == KSM_INFEASIBLE ? "solved" : "stopped", seconds,
               work);
    const int count = r != nullptr ? r->sol_count : 0;
    if (count >= 1)
        log_printf(env, ", solution count %d\n", count);
    else
        log_printf(env, "\n");
    const char *line = nullptr;
    switch (status) {
        case KSM_INFEASIBLE: line = "Model is infeasible\n"; break;
        case KSM_INF_OR_UNBD: line = "Model is infeasible or unbounded for some objective\n"; break;
        case KSM_UNBOUNDED: line = "Model is unbounded for some objective\n"; break;
        case KSM_TIME_LIMIT: line = "Time limit reached\n"; break;
        case KSM_INTERRUPTED: line = "Solve interrupted\n"; break;
        case KSM_NUMERIC: line = "Numeric termination for some objective\n"; break;
        case KSM_SUBOPTIMAL:
            line = "Sub-optimal termination for some objective, not solved to optimality\n";
            break;
        case KSM_WORK_LIMIT: line = "Work limit reached\n"; break;
        case KSM_MEM_LIMIT: line = "Memory limit reached\n"; break;
        default: break;
    }
    if (line != nullptr) log_printf(env, "%s", line);
    log_printf(env, "\n");
}

}  // namespace

// ---- Shared by the pass loops ----

void multiobj_level_objective(const ModelData *d, MultiObjLevel *level, int32_t pass,
                              int32_t *priority, double *dense, double *constant,
                              char label[MULTIOBJ_LABEL_SIZE + 1]) {
    int32_t best = -PRIORITY_ABOVE_ALL;
    // Finds the largest priority strictly below *priority. With priorities 5, 3, 5 the first call
    // picks 5 (objectives 0 and 2), the second 3, and a third finds none and returns before
    // writing anything. The strict comparison keeps a level from being picked twice.
    for (int32_t j = 0; j < d->num_obj; j++)
        if (d->objn.priority[j] < *priority && d->objn.priority[j] > best)
            best = d->objn.priority[j];
    if (best == -PRIORITY_ABOVE_ALL) return;
    const int32_t n = d->num_vars;
    for (int32_t i = 0; i < n; i++) dense[i] = 0.0;
    *constant = 0.0;
    int32_t members = 0, first = -1;
    for (int32_t j = 0; j < d->num_obj; j++) {
        if (d->objn.priority[j] != best) continue;
        // Records which pass handles the objective; restrict_level later finds the members of a
        // level, and their tolerances, through this entry.
        level->objective_pass[j] = pass;
        if (first < 0) first = j;
        members++;
        const double w = d->objn.weight[j];
        const RowStore *rows = d->objn.rows;
        // An objective without a row in the store has no linear terms, yet its constant still
        // counts below. Weights 2 and 1 on objectives x + 4 and 3x + 1 give the coefficient 5 and
        // the constant 9.
        if (rows != nullptr && j < rows->row_count) {
            for (int32_t e = 0; e < rows->lengths[j]; e++) {
                const int32_t i = rows->row_index[j][e];
                if (i < n) dense[i] += w * rows->row_value[j][e];
            }
        }
        *constant += w * d->objn.con[j];
    }
    label[0] = '\0';
    if (members > 1) {
        std::snprintf(label, MULTIOBJ_LABEL_SIZE + 1, "(weighted)");
    } else if (d->objn.name != nullptr && d->objn.name[first] != nullptr &&
               d->objn.name[first][0] != '\0') {
        // At most 18 characters of the name plus two parentheses make 20, which is
        // MULTIOBJ_LABEL_SIZE; the array has one more place for the terminating zero.
        std::snprintf(label, MULTIOBJ_LABEL_SIZE + 1, "(%.18s)", d->objn.name[first]);
    }
    *priority = best;
}

// A model without variables skips the coefficients but still gets the constant. The closing update
// makes both changes take effect before the pass is solved.
int multiobj_set_pass_objective(Model *pass_model, const double *dense, double constant) {
    const int n = pass_model->data->num_vars;
    if (n > 0) KSM_TRY(KSMsetdblattrarray(pass_model, "Obj", 0, n, dense));
    KSM_TRY(KSMsetdblattr(pass_model, "ObjCon", constant));
    return KSMupdatemodel(pass_model);
}

void multiobj_print_start(Env *env, const ModelData *d, int32_t levels) {
    log_printf(env, "\n");
    log_printf(env, "%s\n", MULTIOBJ_DASHES);
    log_printf(env, "Multi-objectives: starting optimization (%s) with ",
               d->model_sense == 1 ? "min" : "max");
    // Equal numbers mean that each objective has a level of its own. Three objectives on two
    // levels print "3 objectives (2 combined)...".
    if (levels == d->num_obj)
        log_printf(env, "%d objectives... \n", d->num_obj);
    else
        log_printf(env, "%d objectives (%d combined)...\n", d->num_obj, levels);
}

// Passes are counted from 0 inside the code and from 1 in the log, so k = 0 prints "optimize
// objective 1".
void multiobj_print_pass(Env *env, int32_t k, const char *label) {
    log_printf(env, "%s\n", MULTIOBJ_DASHES);
    log_printf(env, "\n");
    log_printf(env, "Multi-objectives: optimize objective %d %s ...\n", k + 1, label);
    log_printf(env, "%s\n", MULTIOBJ_DASHES);
    log_printf(env, "\n");
}

int multiobj_solve_pass(Model *pass_model, MultiObjLevel *level, WorkCounter *counter) {
    Env *env = pass_model->env;
    // Read before the solve and written back after it, whatever the solve returns, so that a
    // change to these limits during one pass does not carry over into the next.
    const double cutoff = env->pv.Cutoff, time_limit = env->pv.TimeLimit;
    const double work_limit = env->pv.WorkLimit, vtime = env->pv.KEST_PAR_VTIMELIMIT;
    TerminateFlagNode node{};
    // A stop request left from an earlier pass would end this one at once, hence the clearing on
    // both sides of the solve.
    multiobj_stop_request_set(level, 0);
    // The node is a local variable linked into the environment, so it has to be popped before the
    // function returns. For that reason rc is kept and no early return stands between push and
    // pop.
    env_push_terminate_flag(env, &node, &level->stop_request);
    const int rc = optimize_internal(pass_model, counter);
    env_pop_terminate_flag(env);
    multiobj_stop_request_set(level, 0);
    // The start setting is how the next pass takes this pass's points: the
    // pass environment's own value, put back after every solve.
    RunSettings limits = run_settings_keep();
    limits.pass.force_start = level->start_setting;
    limits.limit.cutoff = cutoff;
    limits.limit.time_limit = time_limit;
    limits.limit.work_limit = work_limit;
    limits.limit.vtime_limit = vtime;
    run_settings_apply(env, &limits, nullptr);
    return rc;
}

// A failed query resets its output to 0, so callers can subtract two readings without testing for
// errors.
void multiobj_time_and_work(Model *model, double *runtime, double *work) {
    *runtime = 0.0;
    *work = 0.0;
    if (KSMgetdblattr(model, "Runtime", runtime) != 0) *runtime = 0.0;
    if (KSMgetdblattr(model, "Work", work) != 0) *work = 0.0;
}

// The user's model must have a MipResult already, as it is written without a test. A bound of
// 1e101 marks "no bound". The status is corrected before it goes to the result and the model, so
// both hold the same one.
void multiobj_result_close(Model *user, int32_t status, int stored) {
    MipResult *r = user->mip_result;
    if (stored) {
        r->sol_count = model_solution_store_count(user);
        r->obj_bound = r->obj_bound_c = 1e101;
        if (status == KSM_INF_OR_UNBD) status = KSM_UNBOUNDED;
        if (status == KSM_INFEASIBLE) status = KSM_NUMERIC;
    }
    r->status = status;
    model_set_result_status(user, status);
}

void multiobj_pass_clear(MultiObjLevel *lv, int32_t k, double sense) {
    constexpr double INF = 1e100;
    lv->iter_count[k] = lv->open_node_count[k] = lv->node_count[k] = 0.0;
    lv->runtime[k] = lv->work[k] = 0.0;
    // For minimization the value starts at 1e100 and the bound at -1e100; for maximization the
    // signs swap. Either way the starting value is worse than any finite one.
    lv->obj_bound[k] = -sense * INF;
    lv->obj_val[k] = sense * INF;
    lv->mip_gap[k] = 1e101;
    lv->status[k] = KSM_LOADED;
}

// ---- Pass environments ----

int multiobj_pass_env_enter(Model *user, Model *p, int32_t k, MultiObjPassEnv *st, double runtime,
                            double work, const WorkCounter *counter, int improve_limits,
                            int *custom) {
    *custom = 0;
    Env *child = k < user->child_envs.num_multiobj ? user->child_envs.multiobj[k] : nullptr;
    if (child == nullptr) {
        // An earlier pass may have left its environment installed; a pass without one has to run
        // on the model's own again.
        multiobj_pass_env_leave(p, st);
        return 0;
    }
    // Always builds on the model's own environment, not on the one the previous pass installed, so
    // that settings of one pass do not pile up in the next.
    Env *own = st->own != nullptr ? st->own : p->env;
    Env *sub = nullptr;
    KSM_TRY(env_for_submodel(own, child, &sub));
    const int rc = callback_copy_settings(sub, own);
    if (rc != 0) {
        env_release(&sub);
        return rc;
    }
    // Reached only once the new environment is complete, so an error above leaves the pass model
    // as it was. The first replacement remembers the own environment and who owns it; later ones
    // release the environment of the previous pass instead.
    if (st->own == nullptr) {
        st->own = p->env;
        st->own_owned = p->owns_env;
    } else {
        env_release(&p->env);
    }
    p->env = sub;
    p->owns_env = 1;
    const Env *ue = user->env;
    env_set_terminate_target(sub, env_terminate_target(const_cast<Env *>(ue)));
    RunSettings s = run_settings_keep();
    s.job.dump = 0;
    // A negative OutputFlag of the user is passed on as it is; any other value becomes 0, so the
    // pass writes no log of its own.
    s.job.output_flag = ue->pv.OutputFlag < 0 ? ue->pv.OutputFlag : 0;
    // The pass's limit is meant to count from its start, so the time already on the pass model is
    // added. With 25 seconds used and a pass TimeLimit of 10 the limit becomes 35, but never more
    // than the user's own TimeLimit. The work limit follows the same rule.
    s.limit.time_limit = std::min(ue->pv.TimeLimit, sub->pv.TimeLimit + runtime);
    s.limit.work_limit = std::min(ue->pv.WorkLimit, sub->pv.WorkLimit + work);
    run_settings_apply(sub, &s, nullptr);
    if (improve_limits) {
        const double seconds =
            counter != nullptr && counter->start_time >= 0.0 ? wall_clock() - counter->start_time
                                                             : 0.0;
        const double done = counter != nullptr ? counter->work / 1e9 : 0.0;
        RunSettings improve = run_settings_keep();
        // These two thresholds are shifted by the time and work of the whole run, taken from the
        // counter, and not by the pass model's figures used for the limits above.
        improve.pass.improve_start_time =
            std::min(ue->pv.ImproveStartTime, sub->pv.ImproveStartTime + seconds);
        improve.pass.improve_start_work =
            std::min(ue->pv.ImproveStartWork, sub->pv.ImproveStartWork + done);
        run_settings_apply(sub, &improve, nullptr);
    }
    *custom = 1;
    return 0;
}

// Does nothing when no replacement is installed, so it can be called on every way out and more
// than once.
void multiobj_pass_env_leave(Model *p, MultiObjPassEnv *st) {
    if (st->own == nullptr) return;
    env_release(&p->env);
    p->env = st->own;
    p->owns_env = st->own_owned;
    st->own = nullptr;
}

// Passes look up environments by level index, so those at or beyond the number of levels are not
// used. Five environments for three levels print "the last 2 of 5".
void multiobj_warn_surplus_envs(Model *user, int32_t levels, int dashes) {
    const int32_t count = user->child_envs.num_multiobj;
    if (count <= levels) return;
    if (dashes) log_printf(user->env, "%s\n", MULTIOBJ_DASHES);
    log_printf(user->env, "Warning: Ignoring the last %d of %d multiobjective environments.\n",
               count - levels, count);
}

// ---- The driver ----

int multiobj_optimize(Model *model, WorkCounter *counter) {
    Env *env = model->env;
    int rc = check_refusals(model);
    if (rc != 0) return rc;
    if (env->pv.PoolSearchMode != 0) {
        // The passes run with PoolSearchMode 0 on the working copy's own
        // environment; the user's value stays as it is.
        log_printf(env, "Warning: PoolSearchMode != 0 is not supported for multi-objective "
                        "optimization.\n");
        log_printf(env, "         Reset PoolSearchMode to zero.\n");
    }
    CallbackContext *user_ctx = env->callbacks.callback_context;
    MultiObjLevel *level = nullptr;
    Model *copy = nullptr;
    model_destroy(&model->multiobj_run.working_copy);
    KSM_TRY_GOTO(make_working_copy(model, &copy));
    // Recorded on the model at once, because the cleanup destroys the copy through this field and
    // a later failure would otherwise leave it behind.
    model->multiobj_run.working_copy = copy;
    // -1 matches no pass index. When the field equals the index of an interrupted pass,
    // general_pass takes the interruption as the end of that objective only and goes on.
    model->multiobj_run.stopped_objective = -1;
    KSM_TRY_GOTO(multiobj_level_create(env, &level, model->data->num_obj,
                                       multiobj_count_priority_levels(model)));
    level->user_model = model;
    level->working_copy = copy;
    level->start_setting = copy->env->pv.KEST_PAR_FORCESTART;
    {
        const int user_mask =
            env->callbacks.active_callback != nullptr && user_ctx != nullptr ? user_ctx->where_mask
                                                                             : 0;
        // The relay gets the events the user's callback asked for, and always the message event,
        // since the copy writes no log itself and its lines arrive that way.
        KSM_TRY_GOTO(install_callback(copy->env, copy, multiobj_callback_relay, nullptr, level, 0,
                                      user_mask | (1 << CB_WHERE_MESSAGE)));
    }
    // Set only for the time the record lives; the cleanup takes it back before the record is
    // freed.
    if (user_ctx != nullptr) user_ctx->multiobj = level;
    if (model_is_mip_like(copy) || model_is_pure_qcp(copy))
        KSM_TRY_GOTO(multiobj_passes_general(model, level, counter));
    else
        KSM_TRY_GOTO(multiobj_passes_lp(model, level, counter));
    // The passes solved other objectives and perhaps another model, so value and slacks are
    // computed afresh from the final X on the user's model, before the attributes are bound and
    // the log reads the result.
    KSM_TRY_GOTO(final_objective_and_slacks(model));
    attr_bind_mip_result(model);
    closing_log(model, counter);

cleanup:
    if (user_ctx != nullptr && user_ctx->multiobj == level) user_ctx->multiobj = nullptr;
    if (model->multiobj_run.working_copy != nullptr) {
        // The relay holds a pointer to the level record, so it is removed before the copy is
        // destroyed and the record freed.
        install_callback(copy->env, copy, nullptr, nullptr, nullptr, 0, 0);
        model_destroy(&model->multiobj_run.working_copy);
    }
    multiobj_level_free(env, &level);
    model->multiobj_run.stopped_objective = -1;
    return rc;
}
