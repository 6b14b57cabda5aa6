// Helper searches: copies of the search's model solved as MIPs of their own
// on pooled threads while the root is processed.  A helper records the
// solutions it finds, each stamped with its own work count, and publishes
// its work as it goes; the owner takes a solution only once the helper's
// published work has passed the owner's own work (or the helper is done),
// and only solutions stamped at or below that work.  The helper's bound
// changes, cuts and objective bounds travel the same way
// (helper_handover.cpp).  Since the helper counts on a copy of the owner's
// counter and runs single-threaded, what the owner takes at a given point
// of its work is the same on every run.
#include "mip/search/helper_searches.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "kestrum_c.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/lazy_constraints.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/search/cut_classes.h"
#include "mip/search/helper_handover.h"
#include "mip/search/helper_shared.h"
#include "mip/search/helper_warm_start.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/threads.h"
#include "simplex/basis_products.h"

namespace {

constexpr int32_t HELPER_MAX_SLOTS = 10;
// Codes of a helper's solve that are no error for the owner: an
// interrupted solve and a refused remote peer.
constexpr int32_t HELPER_INTERRUPTED = 11;
constexpr int32_t HELPER_NO_PEER = 10020;

MipSearch *root_search(MipSearch *search) {
    return search->links.root != nullptr ? search->links.root : search;
}

// The callback of the helper's solve: publishes its work at every call and
// records each better solution with that work as its stamp.
int helper_callback(Model *, void *cbdata, int where, void *usrdata) {
    auto *h = static_cast<HelperSearch *>(usrdata);
    auto *ctx = static_cast<CallbackContext *>(cbdata);
    if (where == CB_WHERE_MIP) {
        // The search's proven bound and best objective, in the user's
        // sense; reported in the minimising one.  A query the point of
        // the call does not answer reports nothing.
        double bound = -1e100, best = 1e100;
        if (KSMcbget(cbdata, where, CB_MIP_BEST_BOUND, &bound) == 0 &&
            KSMcbget(cbdata, where, CB_MIP_BEST_OBJ, &best) == 0) {
            const double sense = h->model->data->model_sense < 0 ? -1.0 : 1.0;
            record_bound_history(h, sense * bound, sense * best, ctx->work);
        }
    }
    if (where != CB_WHERE_MIPSOL) {
        helper_publish_work(h, ctx->work);
        return 0;
    }
    double user_obj = 1e100;
    KSM_TRY(KSMcbget(cbdata, where, CB_MIPSOL_OBJ, &user_obj));
    // The callback reports the objective in the user's sense; best_obj and
    // the owner's search minimise, so a maximised model's objective is
    // negated before the comparison (else only its first point counts).
    const double obj = h->model->data->model_sense < 0 ? -user_obj : user_obj;
    if (obj < h->best_obj && h->num_vars > 0) {
        double *x = nullptr;
        if (h->solution_count < HELPER_MAX_SOLUTIONS) {  // only this thread writes the count
            x = env_calloc_n<double>(h->model->env, h->num_vars);
            if (x == nullptr) return ERR_OUT_OF_MEMORY;
            const int rc = KSMcbget(cbdata, where, CB_MIPSOL_SOL, x);
            if (rc != 0) {
                env_free(h->model->env, x);
                return rc;
            }
        }
        helper_record_solution(h, obj, x, ctx->work);
    }
    helper_publish_work(h, ctx->work);
    return 0;
}

int helper_model(HelperSearch *h, MipSearch *search, const WorkCounter *work);

// The thread body: the helper's copy is made and set up, then solved with
// the owner's stop requests and the helper's terminate flag watched.  The
// owner waits meanwhile (start_helper_searches), so the set-up reads its
// search undisturbed; a set-up failure ends the helper as done with its
// code in result.
void helper_thread(void *arg) {
    auto *h = static_cast<HelperSearch *>(arg);
    const int setup = helper_model(h, h->owner, &h->work);
    if (setup != 0) {
        h->result = setup;
        store_i32(h->done, 1);
        return;
    }
    Env *env = h->model->env;
    TerminateFlagNode stop_node{};
    env_push_terminate_flag(env, &stop_node, &h->terminate);
    store_i32(h->started, 1);
    const int rc = model_hooks()->driver.optimize_internal(h->model, &h->work);
    env_pop_terminate_flag(env);
    if (rc == 0) {
        // The bound the solve ended with (an optimal end proves its
        // objective), stamped with the final work.
        const double sense = h->model->data->model_sense < 0 ? -1.0 : 1.0;
        double bound = -1e100, best = 1e100;
        if (KSMgetdblattr(h->model, "ObjBound", &bound) == 0) {
            // Without a solution the best objective is none (1e100 when
            // minimising).
            if (KSMgetdblattr(h->model, "ObjVal", &best) != 0) best = sense * 1e100;
            record_bound_history(h, sense * bound, sense * best, &h->work);
        }
    }
    helper_publish_work(h, nullptr);
    h->result = rc;
    store_i32(h->done, 1);
}

// Sets the terminate flag, waits for the end of the thread, joins it and
// frees everything the record holds, the record included.
void helper_free(Env *env, HelperSearch **slot) {
    HelperSearch *h = *slot;
    if (h == nullptr) return;
    if (h->thread != nullptr) {
        store_i32(h->terminate, 1);
        int64_t passes = 0;
        while (load_i32(h->done) == 0) helper_wait_step(env, &passes);
        thread_join(env, h->thread);
        h->thread = nullptr;
    }
    helper_buffers_free(env, h);
    if (h->model != nullptr) {
        for (int32_t k = 0; k < h->solution_count; k++) env_free(h->model->env, h->solutions[k]);
        helper_warm_start_free(h);
        h->model->links.helper_search = nullptr;
        model_destroy(&h->model);
    }
    env_free(env, h);
    *slot = nullptr;
}

// Fixes the columns of the hinted helper's copy whose hint has priority 2
// or more at their hint value, when the value lies within the column's
// bounds (1e-6 apart at most).  A copy with fixed columns is a restriction
// of the owner's model: its objective bounds are not the owner's, so it
// reports none.
int fix_hinted_columns(HelperSearch *h, const MipSearch *search) {
    const EnvArray<double> &values = search->takeovers.hint_values;
    const EnvArray<int32_t> &priorities = search->takeovers.hint_priorities;
    if (values.empty() || priorities.empty()) return 0;
    Model *copy = h->model;
    const double *lb = copy->data->lin.lb;
    const double *ub = copy->data->lin.ub;
    int32_t fixed = 0;
    for (int32_t j = 0; j < h->num_vars; j++) {
        const double v = values[j];
        if (priorities[j] < 2 || v >= 1e100 || v < lb[j] - 1e-6 || v > ub[j] + 1e-6) continue;
        KSM_TRY(KSMsetdblattrelement(copy, "LB", j, v));
        KSM_TRY(KSMsetdblattrelement(copy, "UB", j, v));
        fixed++;
    }
    if (fixed > 0) {
        h->report_bounds = 0;
        KSM_TRY(KSMupdatemodel(copy));
    }
    return 0;
}

// The cut classes a user switches one by one: a helper keeps the user's
// choice (the sub-search set-up resets them), so a class the user turned
// off finds no cut in a helper either, whose cuts reach the owner.  The
// cut-free helpers (kinds 2 and 3) then turn every class but outer
// approximation off.
void helper_cut_classes(HelperSearch *h, const Env *user) {
    // The helper's copy has an environment of its own; its cut classes are
    // written slot by slot from the class table, which names each class's
    // parameter (no settings record lists the classes).
    ParamValues &pv = h->model->env->pv;
    const ParamValues &up = user->pv;
    const bool cut_free = h->kind == 2 || h->kind == 3;
    int32_t count = 0;
    const CutClassRow *rows = mip_cut_classes(&count);
    for (int32_t k = 0; k < count; k++)
        if ((rows[k].copies & CUT_COPY_HELPER) != 0)
            pv.*rows[k].param = cut_free ? 0 : up.*rows[k].param;
    // The row aggregation passes of the classes that aggregate rows follow
    // the same rule: 0 in a cut-free helper, else the user's.
    RunSettings run = run_settings_keep();
    run.mip.cut_agg_passes = cut_free ? 0 : up.CutAggPasses;
    run.sub.oa_cuts = up.OACuts;
    run_settings_apply(h->model->env, &run, nullptr);
}

// The seed of a helper's search: the owner's Seed shifted by the helper's
// slot (its place in its batch for the hinted helper, kind 8) and, for the
// other kinds, by the owner's restarts.
int32_t helper_seed(const HelperSearch *h, const Env *user, const MipSearch *root) {
    const int64_t seed =
        h->kind == 8 ? int64_t(user->pv.Seed) + 782562LL * (h->slot - h->batch_first) + 23742LL
                     : int64_t(user->pv.Seed) + 19750807LL * h->slot +
                           14163LL * root->restarts.restart_count + 1912LL;
    return int32_t(seed % 2000000000LL);
}

// The settings of a helper's own kind, beyond those of its environment's
// kind: the seed, and the dual reductions, presolve, cuts, heuristics and
// aspiration of the kinds that differ.  The hinted helper (kind 8) keeps
// the owner's presolve and cuts.
RunSettings helper_run_settings(const HelperSearch *h, const Env *user, const MipSearch *root) {
    RunSettings run = run_settings_keep();
    run.job.seed = helper_seed(h, user, root);
    // A search that lost lazy rows hands its helpers a model without
    // them: no helper argues by dual reductions over it either.
    if (root->settings.strategy.dual_reductions == 0) run.pre.dual_reductions = 0;
    if (h->kind == 8) return run;
    if ((h->slot - h->batch_first) % 2 == 0) run.mip.aspire = 1e-4;
    const bool cuts_on = user->pv.Cuts != 0;
    switch (h->kind) {
        case 2:
        case 3:
            run.mip.cuts = 0;
            run.mip.cut_passes = 0;
            break;
        case 7:
            if (cuts_on) run.mip.cuts = 2;
            run.mip.heuristics = 0.0;
            run.mip.aspire = 0.01;
            break;
        case 10:
            run.pre.presolve = 2;
            run.pre.dual_reductions = 0;
            if (user->pv.KEST_PAR_AGEQ != 0) run.pre.ageq = 1;
            run.mip.cuts = 1;
            break;
        default:  // 1, 4, 5, 6
            if (cuts_on) run.mip.cuts = 1;
            if (h->kind == 5 && cuts_on) run.mip.cut_passes = 3;
            if (h->kind == 6 && cuts_on) run.mip.cut_passes = 10;
            break;
    }
    return run;
}

// The parameters of a helper's environment for its kind: the user's cut
// classes, the environment of a helper search (of the hinted helper for
// kind 8), then the settings of the helper's own kind.  user: the owner's
// environment, whose parameters are the user's.
int helper_settings(HelperSearch *h, const Env *user, const MipSearch *root) {
    helper_cut_classes(h, user);
    Env *e = h->model->env;
    KSM_TRY(aux_env_make(e, h->kind == 8 ? AUX_ENV_HINTED_HELPER : AUX_ENV_HELPER_SEARCH));
    const RunSettings run = helper_run_settings(h, user, root);
    run_settings_apply(e, &run, nullptr);
    return 0;
}

// The helper's copy: the owner's model with the search's present global
// bounds and the incumbent as its start, on an environment of its own.
// Runs on the helper's thread and only reads the owner's search.
int helper_model(HelperSearch *h, MipSearch *search, const WorkCounter *work) {
    Env *env = search->header.env;
    Model *source = search->header.model;
    KSM_TRY(copy_model_detached(source, &h->model));
    Model *copy = h->model;
    const int32_t n = copy->data->num_vars;  // h->num_vars, set at the launch
    KSM_TRY(setup_submip_env(copy->env, env, 0, 1e100, 1e100, 1e100, work));
    KSM_TRY(helper_settings(h, env, root_search(search)));
    // The copy watches the owner's terminate requests and its own flag
    // only: no work deadline of the owner reaches it.
    copy->env->stop.work_deadline_ptr = nullptr;
    copy->env->stop.work_deadline = 1e100;
    // Long presolve passes, which make no callback, publish through it.
    copy->env->stop.work_watch = &h->published_work;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (n > 0 && lb != nullptr && ub != nullptr) {
        KSM_TRY(KSMsetdblattrarray(copy, "LB", 0, n, const_cast<double *>(lb)));
        KSM_TRY(KSMsetdblattrarray(copy, "UB", 0, n, const_cast<double *>(ub)));
    }
    const double *incumbent = mip_incumbent_x(search);
    if (n > 0 && incumbent != nullptr)
        KSM_TRY(KSMsetdblattrarray(copy, "Start", 0, n, const_cast<double *>(incumbent)));
    KSM_TRY(KSMupdatemodel(copy));
    // The lazy rows the owner's model no longer holds, as lazy rows of the
    // copy: its solutions must satisfy them too.
    KSM_TRY(lazy_pool_to_model(copy, n, copy->env, search->parts.cut_manager));
    if (h->kind == 8) KSM_TRY(fix_hinted_columns(h, search));
    KSM_TRY(helper_warm_start_prepare(h, search));
    // The routines inside the helper's search tell by this link that they
    // run in a helper.
    copy->links.helper_search = h;
    return install_callback(copy->env, copy, helper_callback, nullptr, h, 1,
                            HELPER_JOB_CALLBACK_MASK);
}

// Creates one helper in slot and starts its thread, which makes and sets
// up its copy before the solve (helper_thread).  A record or thread that
// cannot be made is freed and the slot left empty.
int helper_launch(MipSearch *search, int32_t kind, int32_t slot, int32_t first, int32_t end,
                  WorkCounter *work) {
    Env *env = search->header.env;
    auto *h = env_calloc_n<HelperSearch>(env, 1);
    if (h == nullptr) return ERR_OUT_OF_MEMORY;
    h->owner = search;
    h->kind = kind;
    h->slot = slot;
    h->batch_first = first;
    h->batch_end = end;
    h->best_obj = 1e100;
    h->report_bounds = 1;
    h->fixed_scenario = -1;
    helper_set_shared_bound(h, search);
    work_counter_copy(&h->work, work);
    h->start_work = work->work;
    h->published_work = work->work;
    h->num_vars = search->header.model->data->num_vars;
    int rc = helper_buffers_create(env, h, search->header.model->data->num_constrs);
    if (rc == 0) {
        h->thread = thread_create(env, helper_thread, h);
        if (h->thread == nullptr) rc = ERR_OUT_OF_MEMORY;
    }
    if (rc != 0) {
        helper_free(env, &h);
        return rc;
    }
    search->parts.helpers[slot] = h;
    return 0;
}

// Waits until the helpers of slots first .. end - 1 have begun their
// solves or ended.  A helper whose set-up failed stays in its slot, done,
// and the next collection returns its code, like that of a failed solve.
void helper_await_starts(MipSearch *search, int32_t first, int32_t end) {
    for (int32_t slot = first; slot < end; slot++) {
        const HelperSearch *h = search->parts.helpers[slot];
        if (h == nullptr) continue;
        int64_t passes = 0;
        while (load_i32(h->started) == 0 && load_i32(h->done) == 0) spin_backoff(&passes, 1);
    }
}

// Moves the helpers left in the slots to the front; helper_count becomes
// their number.
void compact_helpers(MipSearch *search) {
    int32_t kept = 0;
    for (int32_t i = 0; i < MIP_MAX_HELPERS; i++) {
        HelperSearch *h = search->parts.helpers[i];
        if (h == nullptr) continue;
        search->parts.helpers[i] = nullptr;
        search->parts.helpers[kept++] = h;
    }
    search->parts.helper_count = kept;
}

// Takes over what helper h found up to the owner's present work; *free_after
// when the helper is done at or below that work.
int collect_one(MipSearch *search, HelperSearch *h, int *free_after, WorkCounter *work) {
    Env *env = search->header.env;
    double t = work->work;
    // With quadratic or nonlinear rows the owner reads a little behind
    // its own work, so that it waits less for helpers whose work grows in
    // larger steps.
    if (model_has_q_or_nl_constraints(search->header.model) != 0)
        t = t - 1e7 - 0.1 * (t - h->start_work);
    int64_t passes = 0;
    while (load_i32(h->done) == 0 && load_f64(h->published_work) <= t) helper_wait_step(env, &passes);
    const int32_t count = load_i32(h->solution_count);
    *free_after = load_i32(h->done) != 0 && load_f64(h->published_work) <= t ? 1 : 0;
    Model *model = search->header.model;
    while (h->solutions_taken < count && h->solution_stamps[h->solutions_taken] <= t) {
        const int32_t k = h->solutions_taken++;
        double *x = h->solutions[k];
        h->solutions[k] = nullptr;
        double obj = 0.0;
        int rc = solution_objective_value(model, x, &obj);
        h->solution_objs[k] = rc == 0 ? obj : -1e100;
        if (rc == 0) {
            const int32_t source = SOL_SRC_SUBMODEL | SOL_SRC_FROM_HELPER;
            MipNode *node = search->root.root_node;
            if (node != nullptr) {
                double accepted = 1e100;
                rc = submit_heuristic_solution(node, nullptr, x, obj, source, &accepted, work);
            } else {
                int status = 0;
                rc = check_candidate_solution(search, nullptr, x, 0, source, 1, &status, work);
            }
        }
        env_free(h->model->env, x);
        KSM_TRY(rc);
    }
    KSM_TRY(helper_take_bounds_and_cuts(search, h, t, work));
    helper_take_reports(search, h, t);
    if (*free_after != 0 && h->result != 0 && h->result != HELPER_INTERRUPTED &&
        h->result != HELPER_NO_PEER)
        return h->result;
    return 0;
}

}  // namespace

int32_t helper_automatic_kind(int32_t k, int32_t open_scenarios, int tree_restart,
                              int root_restarts_and_cuts, int big_model) {
    if (open_scenarios >= 2 && k < open_scenarios) return 9;
    if (tree_restart != 0) {
        switch (k) {
            case 0: return 10;
            case 1: return 1;
            case 2: return 7;
            case 4: return root_restarts_and_cuts != 0 ? 3 : 6;
            default: return 4;
        }
    }
    if (big_model != 0) return 0;
    static const int32_t first[5] = {2, 10, 5, 1, 7};
    return k < 5 ? first[k] : 4;
}

void helper_set_shared_bound(HelperSearch *h, const MipSearch *owner) {
    const MipSearch *root = owner->links.root != nullptr ? owner->links.root : owner;
    h->after_tree_restart = owner->links.parent != nullptr && root->restarts.tree_restarts > 0;
    h->shared_bound = h->after_tree_restart != 0 ? mip_objective_bound(root, 0) : -1e100;
}

int start_helper_searches(MipSearch *search, Model *relaxation_model, int32_t kind,
                          int32_t count, WorkCounter *work) {
    Env *env = search->header.env;
    if (env->pv.LazyConstraints != 0 || count <= 0) return 0;
    // A helper searches the whole model for its best point: the bounds and
    // the cutoff it derives from that point would cut the other scenarios'
    // optima, and the scenario helpers are not part of this library.
    if (search->scenarios.scenario_count > 0) return 0;
    MipSearch *root = root_search(search);
    const int32_t h = search->parts.helper_count;
    const int32_t end = std::min(HELPER_MAX_SLOTS, std::min(MIP_MAX_HELPERS, h + count));
    const int tree_restart = root->restarts.tree_restarts > 0 ? 1 : 0;
    const CutManager *cuts = search->parts.cut_manager;
    const int restarts_and_cuts =
        root->restarts.root_restart_count > 0 && cuts != nullptr && cuts->stored.list.count > 0
            ? 1
            : 0;
    double bytes = 0.0;
    double base = 0.0;
    lp_memory_estimate(search->header.model, &bytes, &base);
    const int big = bytes > 1e8 ? 1 : 0;
    // Every helper's thread is started first and makes its copy itself, so
    // that the copies are made side by side; the search waits for all of
    // them before it goes on.
    int rc = 0;
    for (int32_t slot = h; slot < end && rc == 0; slot++) {
        search->parts.helper_count = slot + 1;
        int32_t k = kind;
        if (kind == -1)
            k = helper_automatic_kind(slot - h, search->scenarios.open_scenarios, tree_restart,
                                      restarts_and_cuts, big);
        // The scenario, local and feasibility-jump helpers need what the
        // library does not have (scenario selectors, a local nonlinear
        // solve, the GPU feasibility jump): their slots stay empty.
        if (k < 1 || k > 10 || k == 9) continue;
        rc = helper_launch(search, k, slot, h, end, work);
        if (rc == 0) root->restarts.root_helpers_started = 1;
    }
    // The wait comes first even after a failed launch: the helpers running
    // read the search until their set-up is done.
    helper_await_starts(search, h, end);
    KSM_TRY(rc);
    if (relaxation_model != nullptr) KSM_TRY(mip_sub_threads(search, relaxation_model));
    return 0;
}

int collect_helper_results(MipSearch *search, WorkCounter *work) {
    Env *env = search->header.env;
    int rc = 0;
    for (int32_t i = 0; i < MIP_MAX_HELPERS && rc == 0; i++) {
        HelperSearch *h = search->parts.helpers[i];
        if (h == nullptr) continue;
        int free_after = 0;
        rc = collect_one(search, h, &free_after, work);
        if (free_after != 0) helper_free(env, &search->parts.helpers[i]);
    }
    return rc;
}

int helper_searches_free_kind(MipSearch *search, int32_t kind) {
    Env *env = search->header.env;
    bool any = false;
    for (int32_t i = 0; i < MIP_MAX_HELPERS; i++) {
        HelperSearch *h = search->parts.helpers[i];
        if (h == nullptr || h->kind != kind) continue;
        store_i32(h->terminate, 1);
        any = true;
    }
    if (!any) return 0;
    for (int32_t i = 0; i < MIP_MAX_HELPERS; i++) {
        HelperSearch *h = search->parts.helpers[i];
        if (h != nullptr && h->kind == kind) helper_free(env, &search->parts.helpers[i]);
    }
    compact_helpers(search);
    return 0;
}

int stop_helper_searches(MipSearch *search, Model *relaxation_model, int32_t level) {
    Env *env = search->header.env;
    for (int32_t i = 0; i < MIP_MAX_HELPERS; i++) {
        HelperSearch *h = search->parts.helpers[i];
        if (h != nullptr && h->stop_level <= level) store_i32(h->terminate, 1);
    }
    for (int32_t i = 0; i < MIP_MAX_HELPERS; i++) {
        HelperSearch *h = search->parts.helpers[i];
        if (h != nullptr && h->stop_level <= level) helper_free(env, &search->parts.helpers[i]);
    }
    compact_helpers(search);
    if (relaxation_model != nullptr) KSM_TRY(mip_sub_threads(search, relaxation_model));
    return 0;
}

void helper_wait_step(Env *env, int64_t *passes) {
    spin_backoff(passes, 1);
    if (spin_wait_poll_due(*passes)) poll_user_callback(env, nullptr);
}
