// The sub-MIP solve of the heuristics: the one entry through which a
// heuristic asks for the best solution of the search's model within a box
// of column bounds, the solve of a prepared sub-model, its solution
// callback and the submission of the points it finds.
#include "heuristics/submip.h"

#include <algorithm>
#include <cmath>

#include "heuristics/heuristic_lp_run.h"
#include "heuristics/pending_subproblems.h"
#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/search/near_feasible.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/deferred_buffer.h"
#include "mip/solutions/candidate_repair.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

constexpr double FREE_GAP = 1e-10;
constexpr double INF_BOUND = 1e30;
constexpr double OBJ_TINY = 1e-10;
constexpr int32_t MAX_SUBMIP_DEPTH = 24;
constexpr int32_t ROOT_COUNT_UNSET = 2000000000;
constexpr double UNDEFINED = 1e101;
constexpr int32_t WHERE_POLLING = 0;
constexpr int32_t WHERE_MIPSOL = 4;
constexpr int32_t SOLUTION_MASK = (1 << WHERE_POLLING) | (1 << WHERE_MIPSOL);
constexpr int32_t SOURCE_ZERO_OBJECTIVE = 29;

// Source ids of the local nonlinear sub-model path.
bool local_nl_source(int32_t source) { return source >= SOL_SRC_LP_POINT_ROOT && source <= SOL_SRC_LP_POINT_DEEP; }

// Only these errors end the caller; every other failure of a sub-model
// means that the heuristic found nothing.
int passed_on(int rc) {
    return rc == ERR_OUT_OF_MEMORY || rc == ERR_CALLBACK ? rc : 0;
}

// The user data of the solution callback.
struct SubmipCallbackData {
    WorkCounter *work = nullptr;
    Env *poll_env = nullptr;  // polled when the callback runs on its main thread; else null
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    const double *fixed = nullptr;
    const int32_t *column_map = nullptr;
    double *sub_point = nullptr;
    double *point = nullptr;
    int32_t n = 0;
    int32_t source = 0;
    int32_t restricted = 0;
    double best = 1e100;
    int32_t stop = 0;
};

// The point of the search's columns from a point of the sub-model's.
void map_point(int32_t n, const int32_t *column_map, const double *fixed, const double *sub,
               double *out) {
    for (int32_t j = 0; j < n; j++) out[j] = column_map[j] < 0 ? fixed[j] : sub[column_map[j]];
}

// The sub-model's solution callback: polls the parent's user callback and
// submits every new solution below the cutoff; once the search's own
// termination test says stop, it ends the sub-MIP.
int submip_solution_callback(Model *sub, void *cbdata, int where, void *usrdata) {
    auto *data = static_cast<SubmipCallbackData *>(usrdata);
    if (data->poll_env != nullptr) poll_user_callback(data->poll_env, data->worker);
    if (where != WHERE_MIPSOL) return 0;
    MipSearch *search = data->node->record->search;
    double obj = 1e100;
    KSM_TRY(KSMcbget(cbdata, where, CB_MIPSOL_OBJ, &obj));
    if (obj > current_cutoff(data->worker, search)) return 0;
    KSM_TRY(KSMcbget(cbdata, where, CB_MIPSOL_SOL, data->sub_point));
    map_point(data->n, data->column_map, data->fixed, data->sub_point, data->point);
    double best = 1e100;
    KSM_TRY(submit_or_repair_point(data->source, data->node, data->worker, data->restricted,
                                   data->point, &best, 0, data->work));
    data->best = std::min(data->best, best);
    if (mip_check_status(search, data->work) != 1) {
        data->stop = 1;
        RunSettings end = run_settings_keep();
        end.limit.work_limit = 0.0;
        run_settings_apply(sub->env, &end, nullptr);
    }
    return 0;
}

// The outputs of solve_submip.
struct SubmipOutcome {
    double best = 1e100;
    int32_t status = 0;
    double nodes = -1.0;
    double bound = -1e100;
};

void write_outcome(const SubmipOutcome &o, double *best_out, int32_t *status_out,
                   double *nodes_out, double *bound_out) {
    if (best_out != nullptr) *best_out = o.best;
    if (status_out != nullptr) *status_out = o.status;
    if (nodes_out != nullptr) *nodes_out = o.nodes;
    if (bound_out != nullptr) {
        double bound = o.bound;
        if (o.status == KSM_INFEASIBLE || o.status == KSM_CUTOFF) bound = 1e100;
        if (o.status == KSM_OPTIMAL && o.best < 1e100) bound = o.best;
        *bound_out = bound;
    }
}

// Whether the sub-model has the same size figures and fingerprint as the
// model whose optimization the search serves, so that solving it repeats
// that optimization.
int repeats_optimized_model(const MipSearch *search, Model *sub, int *repeats) {
    *repeats = 0;
    Model *origin = search->header.model->links.original;
    if (origin == nullptr || origin->data == nullptr) return 0;
    const ModelData *a = origin->data;
    const ModelData *b = sub->data;
    if (a->num_constrs != b->num_constrs || a->num_vars != b->num_vars ||
        a->num_int_vars != b->num_int_vars || a->num_bin_vars != b->num_bin_vars ||
        a->num_nzs != b->num_nzs || a->num_qnzs != b->num_qnzs || a->num_sos != b->num_sos ||
        a->num_qconstrs != b->num_qconstrs || a->num_qcnzs != b->num_qcnzs ||
        a->num_bilinear != b->num_bilinear || a->num_func_constrs != b->num_func_constrs ||
        a->num_gen_constrs != b->num_gen_constrs)
        return 0;
    const int32_t busy = origin->run.busy;
    origin->run.busy = 0;
    int fa = 0, fb = 0;
    int rc = KSMgetintattr(origin, "Fingerprint", &fa);
    origin->run.busy = busy;
    KSM_TRY(rc);
    KSM_TRY(KSMgetintattr(sub, "Fingerprint", &fb));
    *repeats = fa == fb ? 1 : 0;
    return 0;
}

// The default of the cuts flag: copy the cuts while the root's latest
// count is unset or close to its first, else on every fifth pass.
int32_t default_cuts_flag(const MipSearch *search) {
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const int32_t latest = root->root.root_fractional;
    const int32_t first = root->root.root_first_fractional;
    if (latest == ROOT_COUNT_UNSET || latest <= 1.2 * first + 10.0) return 1;
    const auto passes =
        static_cast<uint32_t>(search->root.root_round + root->restarts.restart_count);
    return passes % 5u == 0u ? 1 : 0;
}

// One pass of the sub-MIP over the box a (node limit and cuts flag
// settled), which leaves free_columns columns free: copy, prepare, solve,
// submit, and park or destroy the sub-model.
int submip_pass(const SubmipBox &a, int32_t free_columns, SubmipOutcome *out,
                WorkCounter *work) {
    MipSearch *search = a.node->record->search;
    Env *env = search->header.env;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    MipNodeRecord *rec = a.node->record;

    const double best_known = node_best_known_obj(a.node);
    const double gap_cutoff = mip_target_gap_cutoff(search);
    // The row slacks' upper bounds come from the search domain, which
    // covers columns and rows; a node's own bounds and the model's bounds
    // cover the columns only.  Without a domain the rows keep their sense.
    const double *domain_ub = mip_domain_ub(search);
    const double *slack_ub = domain_ub != nullptr ? domain_ub + n : nullptr;

    // A worker that holds a parked sub-MIP parks no other: a big box waits.
    if (a.worker != nullptr && a.worker->parts.pending_submip.model != nullptr &&
        free_columns > 0.2 * n + 100.0)
        return 0;
    // The local nonlinear path needs a companion model this build does not
    // keep: such sources solve nothing here.
    if (local_nl_source(a.source)) return 0;

    const char *types = mip_column_types(search);
    if (types == nullptr) return 0;
    const CutManager *cuts =
        a.cuts_flag == 1 && rec->own_bounds == 0 ? search->parts.cut_manager : nullptr;
    EnvArray<int32_t> column_map;
    KSM_TRY(column_map.reserve(env, n > 0 ? n : 1));
    Model *sub = nullptr;
    const SubmipSource from{.model = model,
                            .col_types = types,
                            .lower = a.lower,
                            .upper = a.upper,
                            .slack_ub = slack_ub,
                            .cuts = cuts};
    KSM_TRY(copy_model_to_submip(env, &from, &sub, column_map.data(), work));
    if (sub == nullptr) return 0;

    bool parked = false;
    SubmipCallbackData cb;
    EnvArray<double> sub_point, point;
    auto body = [&]() -> int {
        const int32_t n_sub = sub->data->num_vars;
        // Nothing was fixed: the sub-MIP would be the search itself.
        if (n_sub >= n && d->num_bilinear == 0 && d->num_func_constrs == 0) return 0;
        int repeats = 0;
        KSM_TRY(repeats_optimized_model(search, sub, &repeats));
        if (repeats != 0) return 0;

        Env *senv = sub->env;
        setup_submip_env(senv, env, a.restricted, a.node_limit, a.budget,
                         std::min(best_known + 1e-6, gap_cutoff), work);
        RunSettings run = run_settings_keep();
        if (a.cuts_flag == 0) run.mip.cuts = 0;
        if (a.restricted == 0) {
            run.limit.mip_gap = 0.0;
            run.limit.mip_gap_abs = 1e-10;
        }
        run_settings_apply(senv, &run, nullptr);
        if (env->stop.work_deadline_ptr != nullptr)
            senv->stop.work_deadline_ptr = env->stop.work_deadline_ptr;

        KSM_TRY(sub_point.reserve(env, n_sub > 0 ? n_sub : 1));
        KSM_TRY(point.reserve(env, n > 0 ? n : 1));
        // The incumbent as the sub-MIP's start, where the box has its
        // columns.
        const double *start = rec->own_bounds == 0 ? mip_incumbent_x(search) : nullptr;
        if (start != nullptr && n_sub > 0) {
            for (int32_t k = 0; k < n_sub; k++) sub_point[k] = UNDEFINED;
            for (int32_t j = 0; j < n; j++)
                if (column_map[j] >= 0) sub_point[column_map[j]] = start[j];
            KSM_TRY(KSMsetdblattrarray(sub, "Start", 0, n_sub, sub_point.data()));
        }

        cb.work = work;
        cb.poll_env = rec->main_thread_mark != 0 ? env : nullptr;
        cb.node = a.node;
        cb.worker = a.worker;
        cb.fixed = a.lower;
        cb.column_map = column_map.data();
        cb.sub_point = sub_point.data();
        cb.point = point.data();
        cb.n = n;
        cb.source = a.source;
        cb.restricted = a.restricted;
        if (env->context.sub_solve_level == 0 && !mip_in_parallel_phase(search))
            KSM_TRY(install_callback(senv, sub, submip_solution_callback, nullptr, &cb, 0,
                                     SOLUTION_MASK));
        if (a.node == search->root.root_node && !mip_in_parallel_phase(search)) {
            const int32_t threads = get_thread_count(env) - (1 + active_search_threads(search));
            RunSettings shared = run_settings_keep();
            shared.job.threads = threads > 1 ? threads : 1;
            run_settings_apply(senv, &shared, nullptr);
        }

        const bool may_park =
            a.worker != nullptr && a.worker->parts.pending_submip.model == nullptr;
        int32_t park = 0;
        int32_t status = 0;
        double best = 1e100;
        double nodes = out->nodes < 0.0 ? 0.0 : out->nodes;
        SubmipModelCall call;
        call.source = a.source;
        call.search = search;
        call.worker = a.worker;
        call.restricted = a.restricted;
        call.sub = sub;
        call.column_map = column_map.data();
        call.fixed = a.lower;
        call.node = a.node;
        KSM_TRY(run_submip_model(&call, &best, &status, &nodes, &out->bound,
                                 may_park ? &park : nullptr, work));
        out->status = status;
        out->nodes = nodes;
        out->best = std::min(out->best, best);
        if (park != 0) {
            // The worker takes the sub-model over with its map and a copy
            // of the fixed values; the callback data dies with this pass.
            KSM_TRY(install_callback(senv, sub, nullptr, nullptr, nullptr, 0, 0));
            PendingSubMip &p = a.worker->parts.pending_submip;
            EnvArray<double> fixed;
            KSM_TRY(fixed.reserve(env, n > 0 ? n : 1));
            for (int32_t j = 0; j < n; j++) fixed[j] = a.lower[j];
            p.column_map = std::move(column_map);
            p.fixed = std::move(fixed);
            p.model = sub;
            p.source = a.source;
            p.restricted = a.restricted;
            p.best_known = best_known;
            p.work_at_park = work != nullptr ? work->work : 0.0;
            p.resume = 0;
            parked = true;
        }
        return 0;
    };
    const int rc = body();
    out->best = std::min(out->best, cb.best);
    if (!parked) model_destroy(&sub);
    return rc;
}

// While the search has no incumbent, the point that came closest in the
// sub-model's search is kept by the search when it ranks no worse than
// the one it keeps.
int take_near_feasible_point(MipSearch *search, MipWorker *worker, Model *sub,
                             const int32_t *column_map, const double *fixed) {
    if (mip_has_incumbent(search) != 0 || !mip_has_near_feasible_point(sub)) return 0;
    const int32_t rank = mip_near_feasible_rank(sub);
    const double *kept = nullptr;
    int32_t kept_rank = MIP_NEAR_FEASIBLE_NONE;
    mip_near_feasible_slot(search, worker, &kept, nullptr, &kept_rank);
    if (kept != nullptr && kept_rank < rank) return 0;
    Env *env = search->header.env;
    const int32_t n = search->header.model->data->num_vars;
    const int32_t n_sub = sub->data->num_vars;
    EnvArray<double> values, point;
    KSM_TRY(values.reserve(env, n_sub > 0 ? n_sub : 1));
    KSM_TRY(point.reserve(env, n > 0 ? n : 1));
    int found = 0;
    KSM_TRY(mip_get_near_feasible_point(env, sub, values.data(), &found));
    if (found == 0) return 0;
    if (column_map != nullptr) {
        map_point(n, column_map, fixed, values.data(), point.data());
    } else {
        for (int32_t j = 0; j < n; j++) point[j] = values[j];
    }
    return mip_store_near_feasible_point(env, search, worker, point.data(), UNDEFINED, rank);
}

}  // namespace

int submit_or_repair_point(int32_t source, MipNode *node, MipWorker *worker,
                           int32_t restricted, const double *point, double *best_out,
                           int32_t lp_repair, WorkCounter *work) {
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const Env *env = search->header.env;
    double obj = 0.0;
    KSM_TRY(solution_objective_value(model, point, &obj));
    if (obj > current_cutoff(worker, search)) return 0;
    double constr_vio = 0.0, var_vio = 0.0;
    int var_index = -1;
    KSM_TRY(solution_constr_violation(model, point, 1, &constr_vio, SOLUTION_NO_CAP, 0));
    KSM_TRY(solution_var_violation(model, point, &var_vio, &var_index, SOLUTION_NO_CAP));
    if (constr_vio <= env->pv.FeasibilityTol && var_vio <= env->pv.IntFeasTol) {
        double accepted = 1e100;
        KSM_TRY(submit_heuristic_solution(node, worker, point, obj, source, &accepted, work));
        if (best_out != nullptr && accepted < *best_out) *best_out = accepted;
        return 0;
    }
    if (lp_repair == 0 || d->num_sos > 0 || d->num_bilinear > 0 || d->num_func_constrs > 0)
        return 0;
    SubmipBox lp;
    lp.source = source;
    lp.node = node;
    lp.worker = worker;
    lp.restricted = restricted;
    if (n == 0) return solve_lp_subproblem(&lp, 0, best_out, nullptr, work);
    // The integer columns at their rounded values, the continuous ones
    // free within the node's view: an LP finds the best completion.
    const char *types = mip_column_types(search);
    const double *view_lb = heur_view_lb(node);
    const double *view_ub = heur_view_ub(node);
    if (types == nullptr || view_lb == nullptr || view_ub == nullptr) return 0;
    EnvArray<double> box;
    KSM_TRY(box.reserve(search->header.env, 2 * static_cast<int64_t>(n)));
    double *lo = box.data();
    double *up = box.data() + n;
    for (int32_t j = 0; j < n; j++) {
        if (model_type_integral(types[j])) {
            lo[j] = up[j] = std::floor(point[j] + 0.5);
        } else {
            lo[j] = view_lb[j];
            up[j] = view_ub[j];
        }
    }
    lp.lower = lo;
    lp.upper = up;
    double best = 1e100;
    KSM_TRY(solve_lp_subproblem(&lp, 0, &best, nullptr, work));
    if (best_out != nullptr && best < *best_out) *best_out = best;
    return 0;
}

int run_submip_model(const SubmipModelCall *call, double *best_out, int32_t *status_out,
                     double *nodes_inout, double *bound_out, int32_t *park_out,
                     WorkCounter *work) {
    const int32_t source = call->source;
    MipSearch *search = call->search;
    MipWorker *worker = call->worker;
    const int32_t restricted = call->restricted;
    Model *sub = call->sub;
    const int32_t *column_map = call->column_map;
    const double *fixed = call->fixed;
    MipNode *node = call->node;
    double best = 1e100;
    Env *senv = sub->env;
    double soft = 1e100;
    if (park_out != nullptr) {
        *park_out = 0;
        soft = submip_soft_deadline(search, worker, node, source == SOURCE_ZERO_OBJECTIVE ? 1 : 0,
                                    senv->pv.KEST_PAR_VTIMELIMIT, work);
        heuristic_soft_deadline(senv, soft);
    }
    auto body = [&]() -> int {
        if (node != nullptr && node->record->main_thread_mark != 0 && search->header.model != nullptr)
            KSM_TRY(callback_forward_polling(search->header.model, sub));
        KSM_TRY(model_hooks()->driver.optimize_internal(sub, work));
        int status = 0;
        KSM_TRY(KSMgetintattr(sub, "Status", &status));
        // Under a cutoff, a sub-model without a solution only shows that
        // the box holds nothing better: no infeasibility of the box.
        if (status == KSM_INFEASIBLE && senv->pv.Cutoff < 1e100) status = KSM_CUTOFF;
        if (status_out != nullptr) *status_out = status;
        double count = 0.0;
        if (KSMgetdblattr(sub, "NodeCount", &count) == 0 && nodes_inout != nullptr)
            *nodes_inout += count;
        double bound = -1e100;
        if (KSMgetdblattr(sub, "ObjBound", &bound) == 0 && bound_out != nullptr) *bound_out = bound;

        KSM_TRY(take_near_feasible_point(search, worker, sub, column_map, fixed));

        int solutions = 0;
        KSM_TRY(KSMgetintattr(sub, "SolCount", &solutions));
        double obj = 1e100;
        if (solutions > 0) KSM_TRY(KSMgetdblattr(sub, "ObjVal", &obj));
        if (solutions > 0 && obj < current_cutoff(worker, search)) {
            const int32_t n = search->header.model->data->num_vars;
            const int32_t n_sub = sub->data->num_vars;
            Env *env = search->header.env;
            EnvArray<double> values, point;
            KSM_TRY(values.reserve(env, n_sub > 0 ? n_sub : 1));
            KSM_TRY(point.reserve(env, n > 0 ? n : 1));
            if (n_sub > 0) KSM_TRY(KSMgetdblattrarray(sub, "X", 0, n_sub, values.data()));
            if (column_map != nullptr) {
                map_point(n, column_map, fixed, values.data(), point.data());
            } else {
                for (int32_t j = 0; j < n; j++) point[j] = values[j];
            }
            KSM_TRY(submit_or_repair_point(source, node, worker, restricted, point.data(), &best,
                                           1, work));
        } else if (soft < 1e100 && park_out != nullptr && status == KSM_TIME_LIMIT &&
                   work != nullptr && work->work >= soft &&
                   work->work < senv->pv.KEST_PAR_VTIMELIMIT) {
            *park_out = 1;
            if (status_out != nullptr) *status_out = 1;
        }
        return 0;
    };
    const int rc = body();
    heuristic_soft_deadline(senv, 1e100);
    if (best_out != nullptr) *best_out = best;
    return rc;
}

int solve_submip(const SubmipBox *box, double *best_out, int32_t *status_out, double *nodes_out,
                 double *bound_out, WorkCounter *work) {
    SubmipOutcome o;
    auto finish = [&](int rc) {
        write_outcome(o, best_out, status_out, nodes_out, bound_out);
        return passed_on(rc);
    };
    MipNode *node = box->node;
    const double *lower = box->lower;
    const double *upper = box->upper;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr ||
        lower == nullptr || upper == nullptr)
        return finish(0);
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    Model *model = search->header.model;
    if (env == nullptr || model == nullptr || model->data == nullptr) return finish(0);
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int32_t source = box->source;
    MipWorker *worker = box->worker;
    // The box as the passes solve it.
    SubmipBox b = *box;
    if (b.node_limit == SUBMIP_SEARCH_NODES) b.node_limit = double(env->pv.SubMIPNodes);
    if (env->context.sub_solve_level >= 2) b.restricted = 1;
    const int32_t restricted = b.restricted;

    if (cut_pool_min_activity_violated(search, lower, upper, work) != 0) {
        o.status = KSM_INFEASIBLE;
        return finish(0);
    }
    if (b.cuts_flag == -1) b.cuts_flag = default_cuts_flag(search);

    const char *types = mip_column_types(search);
    if (types == nullptr) return finish(0);
    const bool plain = d->num_sos == 0 && d->num_bilinear == 0 && d->num_func_constrs == 0;
    const double *incumbent = mip_incumbent_x(search);
    if (incumbent != nullptr && plain) {
        bool same = true;
        for (int32_t j = 0; j < n && same; j++) {
            if (!model_type_integral(types[j])) continue;
            same = std::fabs(upper[j] - lower[j]) <= FREE_GAP &&
                   std::fabs(upper[j] - incumbent[j]) <= FREE_GAP;
        }
        work_counter_charge(work, n);
        if (same) {
            o.status = KSM_CUTOFF;
            return finish(0);
        }
    }

    // The box's linear objective bound and what it leaves free.
    double obj_bound = d->lin.obj_con;
    int32_t free_int = 0, free_cont = 0, open_sos = 0;
    for (int32_t j = 0; j < n; j++) {
        const double c = d->lin.obj[j];
        if (obj_bound > -1e100) {
            if (c > OBJ_TINY) {
                obj_bound = lower[j] <= -INF_BOUND ? -1e100 : obj_bound + c * lower[j];
            } else if (c < -OBJ_TINY) {
                obj_bound = upper[j] >= INF_BOUND ? -1e100 : obj_bound + c * upper[j];
            }
        }
        if (upper[j] - lower[j] > FREE_GAP) {
            if (model_type_integral(types[j])) {
                free_int++;
            } else {
                free_cont++;
            }
        }
    }
    for (int32_t k = 0; k < d->num_sos; k++)
        if (!sos_satisfied_by_bounds(d, k, lower, upper, env->pv.IntFeasTol)) open_sos++;
    work_counter_charge(work, 3.0 * n);
    if (obj_bound > current_cutoff(worker, search)) {
        o.status = KSM_CUTOFF;
        return finish(0);
    }
    if (free_int + free_cont == 0) {
        const int rc = submit_or_repair_point(source, node, worker, restricted, lower, &o.best, 1,
                                              work);
        // The box's only point settles it when the search took it; a point
        // it refused leaves the box undecided.
        if (o.best < 1e100) o.status = KSM_OPTIMAL;
        return finish(rc);
    }
    const bool pure_lp = free_int == 0 && open_sos == 0 && d->num_bilinear == 0 &&
                         d->num_func_constrs == 0;
    if (pure_lp && free_cont > n / 4 + 10000 && node->record->basis.empty()) {
        o.status = KSM_NODE_LIMIT;
        return finish(0);
    }

    o.nodes = 0.0;
    // The memory of boxes tried: a box is known by the columns it fixes.
    double fingerprint = 0.0;
    if (source == SOL_SRC_LP_POINT_INTEGRAL) {
        if (point_signature_is_new(node, search, lower, upper, 2, &fingerprint) == 0) {
            o.nodes = -2.0;
            return finish(0);
        }
    } else if (!local_nl_source(source)) {
        int is_new = 1;
        const int rc = point_signature_check_and_record(node, search, lower, upper, 0, &is_new);
        if (rc != 0 || is_new == 0) return finish(rc);
    }
    {
        const Model *origin = model->links.original != nullptr ? model->links.original : model;
        if (origin->submip_depth > MAX_SUBMIP_DEPTH) return finish(0);
    }

    const int32_t passes = std::max<int32_t>(5, static_cast<int32_t>(100.0 * search->settings.heuristic.heuristics));
    const CutManager *manager = search->parts.cut_manager;
    for (int32_t pass = 0; pass < passes; pass++) {
        const int32_t cuts_before = manager != nullptr ? manager->lazy.list.count : 0;
        o.status = 0;
        int rc = 0;
        if (pure_lp) {
            int32_t status = 0;
            double best = 1e100;
            rc = solve_lp_subproblem(&b, 0, &best, &status, work);
            if (rc == 0 && status == KSM_NUMERIC && env->pv.Method != 2)
                rc = solve_lp_subproblem(&b, 1, &best, &status, work);
            o.status = status;
            o.best = std::min(o.best, best);
        } else {
            rc = submip_pass(b, free_int + free_cont, &o, work);
        }
        if (rc != 0) return finish(rc);
        if (pass == 0 && source == SOL_SRC_LP_POINT_INTEGRAL) {
            rc = point_signature_record(node, search, fingerprint, 2);
            if (rc != 0) return finish(rc);
        }
        // At the root of a search of its own, a sub-MIP that added cuts is
        // worth another pass once they are in the relaxation.
        const bool again = search->links.parent == nullptr && node == search->root.root_node &&
                           manager != nullptr && manager->lazy.list.count > cuts_before &&
                           node->record->state == NODE_FRACTIONAL;
        if (!again) break;
        mip_raise_best_bound(search, node->record->lower_bound);
        mip_log_progress_if_due(node, work);
        rc = cut_manager_merge_new_cuts(search, nullptr, work);
        if (rc != 0) return finish(rc);
    }
    return finish(0);
}
