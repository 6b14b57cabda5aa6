// The zero-objective heuristic (zero_objective.h).
//
// Without an objective the copy's search stops at its first solution, so
// a node limit buys a feasibility search of the whole box.  The copy keeps
// the search's columns first: its points read as points of the search's
// model.
#include "heuristics/zero_objective.h"

#include <cmath>

#include "heuristics/heuristic_dispatch.h"
#include "heuristics/pending_subproblems.h"
#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/search/near_feasible.h"
#include "mip/solutions/candidate_check.h"
#include "model/callback_query.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "presolve/driver/presolve_main.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

constexpr int kProgressMask = (1 << CB_WHERE_POLLING) | (1 << CB_WHERE_MIP);
// Slack of the tolerance tests of the copy's point.
constexpr double kToleranceSlack = 1.000001;
constexpr double kUndefined = 1e101;

double elapsed_seconds(const WorkCounter *work) {
    if (work == nullptr || work->start_time < 0.0) return 0.0;
    return wall_clock() - work->start_time;
}

int env_has_user_callback(const Env *env) {
    return env->callbacks.callback != nullptr || env->callbacks.captured_callback != nullptr;
}

// Parts of a model the copy does not carry; the search holds none of them
// in this build.
bool has_uncopied_parts(const ModelData *d) {
    return d->num_bilinear > 0 || d->num_func_constrs > 0 ||
           d->num_nlfunc > 0 || d->num_gen_constrs > 0 || d->num_nl_constrs > 0 ||
           d->num_cones > 0 || d->num_scenarios > 0 || d->scen.sel_count > 0;
}

// The settings a call chooses from the search's state.
struct ZeroObjSettings {
    double node_limit = 0.0;
    double budget = 1e100;
    int32_t set_threads = 0;
    int32_t show = 0;
    int32_t size_test = 0;
    int32_t keep = 0;
};

ZeroObjSettings choose_settings(const MipSearch *search, const MipWorker *worker,
                                double limit) {
    const Env *env = search->header.env;
    const ParamValues &pv = env->pv;
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const int32_t level = env->context.sub_solve_level;
    const double root_nodes = root->nodes.explored_nodes;
    const int32_t restarted = root->restarts.restart_count > 0 ? 1 : 0;
    const int32_t N = pv.ZeroObjNodes;
    const double D = static_cast<double>(pv.SubMIPNodes) * (restarted ? 10.0 : 1.0);
    ZeroObjSettings s;
    if (level == 0 && N >= 1 && root_nodes == 0.0) {
        s.node_limit = N;
        s.budget = 1e100;
        s.set_threads = 1;
        s.show = 1;
    } else if (pv.MIPFocus == 1) {
        s.node_limit = D;
        s.budget = 8.0 * limit;
        s.set_threads = 1;
    } else if (model_is_qp(search->header.model)) {
        s.node_limit = D;
        s.budget = 4.0 * limit;
        s.set_threads = restarted;
    } else {
        s.node_limit = D;
        s.budget = limit;
        s.set_threads = restarted;
        s.size_test = search->settings.heuristic.heuristics < 0.1 ? 1 : 0;
    }
    s.keep = level == 0 && pv.KEST_PAR_PREEMPTSUBMIP < 1e100 && search->header.thread_count >= 2 &&
             N < 0 && worker != nullptr && root_nodes == 0.0;
    return s;
}

// The quadratic constraints of d, as they stand, added to copy (whose
// columns are d's); no update is applied.
int add_quadratic_rows(const ModelData *d, Model *copy) {
    const QuadraticParts &q = d->quad;
    for (int32_t r = 0; r < d->num_qconstrs; r++) {
        const int32_t lb = q.qc_lbeg[r], qb = q.qc_qbeg[r];
        KSM_TRY(KSMaddqconstr(copy, q.qc_lbeg[r + 1] - lb, q.qc_lind + lb, q.qc_lval + lb,
                              q.qc_qbeg[r + 1] - qb, q.qc_qrow + qb, q.qc_qcol + qb,
                              q.qc_qval + qb, q.qc_sense[r], q.qc_rhs[r], nullptr));
    }
    return 0;
}

// The copy: the search's columns with their types under the node's
// heuristic bounds, its linear rows as '<' or '=' rows, its SOS and its
// quadratic constraints as they stand, objective empty;
// in the variant the inequality rows become equations with a slack column
// each, and the node LP's reduced costs and duals form the objective.
// The node LP's values follow d = c - yA in the model's own sense; the
// copy minimizes, so they are turned into the minimization's, and each
// slack costs its own reduced cost, minus the dual of its row's '<' form
// (nonnegative where the row binds).  The copy's objective is then the
// model's, less the constant y b.
int build_copy(MipNode *node, int32_t variant, Model **out) {
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const double *lb = heur_view_lb(node);
    const double *ub = heur_view_ub(node);
    const NodeLpData *lp = node->record->lp_data;
    if (lb == nullptr || ub == nullptr) return 0;
    if (variant != 0 && (lp == nullptr || lp->reduced_costs == nullptr || lp->duals == nullptr))
        return 0;

    EnvArray<double> obj, lower, upper;
    LeFormRows rows;
    KSM_TRY(obj.reserve_zeroed(env, n > 0 ? n : 1));
    KSM_TRY(lower.reserve(env, n > 0 ? n : 1));
    KSM_TRY(upper.reserve(env, n > 0 ? n : 1));
    // A '>' row held as given is read negated: every row is '<' or '=';
    // with reduced costs every row is an equality.
    KSM_TRY(copy_rows_le_form(env, d, &rows));
    const double ms = d->model_sense < 0 ? -1.0 : 1.0;
    if (variant != 0)
        for (int32_t i = 0; i < m; i++) rows.sense[i] = '=';
    for (int32_t j = 0; j < n; j++) {
        lower[j] = lb[j];
        upper[j] = ub[j];
        if (variant != 0) obj[j] = ms * lp->reduced_costs[j];
    }
    KSM_TRY(model_load_forward(env, out, 1, 1, nullptr, n, m, 1, 0.0, obj.data(),
                               rows.sense.data(), rows.rhs.data(), rows.beg.data(),
                               rows.len.data(), rows.ind.data(), rows.vals.data(), lower.data(),
                               upper.data(), d->lin.vtype, 0, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0));
    Model *copy = *out;
    if (variant != 0) {
        for (int32_t i = 0; i < m; i++) {
            if (d->lin.sense[i] == '=') continue;
            int row = i;
            const double one = 1.0;
            // The dual belongs to the row as given; a '>' row's '<' form
            // is its negation.
            const double le_dual = (d->lin.sense[i] == '>' ? -1.0 : 1.0) * ms * lp->duals[i];
            const double cost = -le_dual;
            KSM_TRY(KSMaddvar(copy, 1, &row, &one, cost, 0.0, 1e100, 'C', nullptr));
        }
    }
    KSM_TRY(submip_add_all_sos(env, d, copy));
    KSM_TRY(add_quadratic_rows(d, copy));
    return model_update_apply(copy);
}

// The copy's settings in its own environment: what setup_submip_env
// makes of it, then the heuristic's own choices.
int apply_settings(Model *copy, const MipSearch *search, const ZeroObjSettings &s,
                   int32_t variant, WorkCounter *work) {
    const Env *env = search->header.env;
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    Env *senv = copy->env;
    ParamValues &pv = senv->pv;
    KSM_TRY(setup_submip_env(senv, env, 0, s.node_limit, s.budget, 1e100, work));
    RunSettings run = run_settings_keep();
    if (s.set_threads != 0) {
        const int32_t t = search->header.thread_count - active_search_threads(search);
        run.job.threads = t > 0 ? t : 1;
    }
    if (variant == 0) {
        run.limit.solution_limit = 1;
    } else {
        if (pv.Method > 1) run.lp.method = -1;
        if (pv.NodeMethod > 1) run.sub.node_method = -1;
    }
    // No cutoff: an infeasible copy must mean an empty box.
    run.limit.cutoff = 1e100;
    run.mip.var_branch = 0;
    run.mip.degen_moves = 0;
    run.mip.cut_passes = 2;
    run.pre.pre_probe = 1;
    if (env->context.sub_solve_level == 0 && root->nodes.explored_nodes == 0.0 &&
        (env->pv.ZeroObjNodes > 0 || env->pv.MIPFocus == 1))
        run.mip.feas_helper = 2;
    run_settings_apply(senv, &run, nullptr);
    senv->context.lp_cutoff = 1e100;
    return 0;
}

// Whether an infeasible copy proves the model infeasible: the copy held
// the global bounds of the search's root, and nothing in them or in the
// copy came from a solution (no incumbent, no cutoff).  A box of a node
// below the root, or one that an incumbent's objective has reduced, only
// shows that the box holds nothing.
int infeasibility_sound(MipNode *node, const MipSearch *search, const MipWorker *worker) {
    return node == search->root.root_node && node->record->own_bounds == 0 &&
           node->record->depth == 0 && heuristic_infeasibility_sound(search, worker);
}

// What the whole call keeps between its steps.
struct ZeroObjCall {
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    MipSearch *search = nullptr;
    Env *env = nullptr;
    Model *model = nullptr;
    Model *copy = nullptr;
    int32_t handed_over = 0;
    ZeroObjSettings s;
    double limit = 0.0;
    int32_t variant = 0;
    WorkCounter *work = nullptr;
};

// A solution of the copy: submitted when it is within the tolerances,
// else repaired with its integer columns fixed, else kept as the search's
// near-feasible point.
int take_solution(ZeroObjCall &c, double *best_out) {
    const ModelData *d = c.model->data;
    const int32_t n = d->num_vars;
    const ParamValues &pv = c.env->pv;
    EnvArray<double> x;
    KSM_TRY(x.reserve(c.env, n > 0 ? n : 1));
    if (n > 0) KSM_TRY(KSMgetdblattrarray(c.copy, "X", 0, n, x.data()));
    double nodes = 0.0;
    KSM_TRY(KSMgetdblattr(c.copy, "NodeCount", &nodes));
    double obj = 0.0;
    KSM_TRY(solution_objective_value(c.model, x.data(), &obj));
    if (obj >= current_cutoff(c.worker, c.search)) return 0;
    double cv = 0.0, iv = 0.0;
    KSM_TRY(solution_violations(c.model, x.data(), 1, &cv, &iv, 0));
    if (iv <= pv.IntFeasTol * kToleranceSlack && cv <= pv.FeasibilityTol * kToleranceSlack) {
        double accepted = 1e100;
        const int rc = submit_heuristic_solution(c.node, c.worker, x.data(), obj, SOL_SRC_ZERO_OBJ,
                                                 &accepted, c.work);
        if (best_out != nullptr) *best_out = accepted;
        if (c.s.show != 0 && rc == 0)
            log_printf(c.env, "Feasible solution found by zero objective heuristic at node %.0f\n",
                       nodes);
        return rc;
    }
    double b = 1e100;
    if (d->num_int_vars > 0.25 * n) {
        const double *view_lb = heur_view_lb(c.node);
        const double *view_ub = heur_view_ub(c.node);
        EnvArray<double> box;
        KSM_TRY(box.reserve(c.env, n > 0 ? 2 * static_cast<int64_t>(n) : 2));
        double *lo = box.data();
        double *up = box.data() + n;
        for (int32_t j = 0; j < n; j++) {
            if (model_type_integral(d->lin.vtype[j])) {
                lo[j] = up[j] = std::floor(x[j] + 0.5);
            } else {
                lo[j] = view_lb[j];
                up[j] = view_ub[j];
            }
        }
        SubmipBox sub;
        sub.source = SOL_SRC_ZERO_OBJ;
        sub.node = c.node;
        sub.worker = c.worker;
        sub.lower = lo;
        sub.upper = up;
        sub.cuts_flag = 1;
        sub.budget = c.s.budget;
        KSM_TRY(solve_submip(&sub, &b, nullptr, nullptr, nullptr, c.work));
        if (b < 1e100) {
            if (best_out != nullptr) *best_out = b;
            return 0;
        }
    }
    if (c.env->pv.ZeroObjNodes != -1)
        log_printf(c.env, "Solution found by zero-objective heuristic did not satisfy tolerances\n");
    KSM_TRY(mip_store_near_feasible_point(c.env, c.search, c.worker, x.data(), obj, 0));
    if (best_out != nullptr) *best_out = b;
    return 0;
}

// The copy found nothing: its search's near-feasible point may serve the
// search, and a copy worth continuing is parked in the worker.
int take_nothing(ZeroObjCall &c, int32_t presolved, double rows_p, double nz_p) {
    if (c.s.show != 0) log_printf(c.env, "No solution found by zero objective heuristic\n");
    if (mip_has_near_feasible_point(c.copy)) {
        const int32_t rank = mip_near_feasible_rank(c.copy);
        const double *kept = nullptr;
        int32_t kept_rank = MIP_NEAR_FEASIBLE_NONE;
        mip_near_feasible_slot(c.search, c.worker, &kept, nullptr, &kept_rank);
        if (kept == nullptr || kept_rank > rank) {
            const int32_t n_copy = c.copy->data->num_vars;
            EnvArray<double> point;
            KSM_TRY(point.reserve(c.env, n_copy > 0 ? n_copy : 1));
            int found = 0;
            KSM_TRY(mip_get_near_feasible_point(c.env, c.copy, point.data(), &found));
            if (found != 0)
                KSM_TRY(mip_store_near_feasible_point(c.env, c.search, c.worker, point.data(),
                                                      kUndefined, rank));
        }
    }
    double rows_m = 0.0, nz_m = 0.0;
    model_size_measures(c.model->data, &rows_m, &nz_m);
    if (c.s.keep == 0 || presolved == 0 || !(nz_p + 5.0 * rows_p <= 0.6 * (nz_m + 5.0 * rows_m)))
        return 0;
    Env *senv = c.copy->env;
    KSM_TRY(install_callback(senv, c.copy, nullptr, nullptr, nullptr, 0, 0));
    // setup_submip_env keeps the copy's own work deadline: the parked copy
    // starts without one.
    RunSettings run = run_settings_keep();
    run.limit.vtime_limit = 1e100;
    run_settings_apply(senv, &run, nullptr);
    KSM_TRY(setup_submip_env(senv, c.env, 0, 10000, 1e100, 1e100, c.work));
    discard_pending_submip(c.env, c.worker);
    PendingSubMip &p = c.worker->parts.pending_submip;
    p.model = c.copy;
    p.column_map.reset();
    p.fixed.reset();
    p.source = SOL_SRC_ZERO_OBJ;
    p.restricted = 0;
    p.best_known = 1e100;
    p.work_at_park = c.work != nullptr ? c.work->work : 0.0;
    p.resume = 0;
    c.handed_over = 1;
    return 0;
}

int zero_obj_body(ZeroObjCall &c, int32_t *infeasible, double *best_out) {
    KSM_TRY(build_copy(c.node, c.variant, &c.copy));
    if (c.copy == nullptr) return 0;
    c.s = choose_settings(c.search, c.worker, c.limit);
    KSM_TRY(apply_settings(c.copy, c.search, c.s, c.variant, c.work));

    int pstatus = 0;
    KSM_TRY(presolve_run(c.copy, 1, nullptr, c.work, &pstatus));
    // Presolve settled the copy without a solution to take: nothing found.
    if (pstatus != 0 && pstatus != KSM_OPTIMAL) return 0;
    const Model *pre = c.copy->presolve_link.presolved;
    const int32_t presolved = pre != nullptr && pre->data != nullptr ? 1 : 0;
    double rows_p = 0.0, nz_p = 0.0;
    if (presolved != 0) model_size_measures(pre->data, &rows_p, &nz_p);
    if (c.s.size_test != 0 && presolved != 0) {
        const MipSearch *root = c.search->links.root != nullptr ? c.search->links.root : c.search;
        const double t = root->restarts.restart_count > 0 ? 0.75 : 0.5;
        double rows_m = 0.0, nz_m = 0.0;
        model_size_measures(c.model->data, &rows_m, &nz_m);
        if (rows_p >= t * rows_m && nz_p >= t * nz_m) return 0;
    }

    ZeroObjProgress progress;
    const int32_t poll = c.node->record->main_thread_mark != 0 ? 1 : 0;
    int32_t with_progress = 0;
    if (c.s.show != 0) {
        log_printf(c.env, "Exploring %d nodes in zero objective heuristic\n",
                   c.env->pv.ZeroObjNodes);
        if (c.env->pv.OutputFlag > 0 ||
            (c.env->pv.OutputFlag == 0 && env_has_user_callback(c.env))) {
            progress.work = c.work;
            progress.parent = c.env;
            progress.last = elapsed_seconds(c.work);
            progress.variant = c.variant;
            progress.poll = poll;
            KSM_TRY(install_callback(c.copy->env, c.copy, zero_obj_progress_callback, nullptr,
                                     &progress, 1, kProgressMask));
            with_progress = 1;
        }
    }
    // The progress callback polls the parent itself.
    if (poll != 0 && with_progress == 0) KSM_TRY(callback_forward_polling(c.model, c.copy));

    KSM_TRY(model_hooks()->driver.optimize_internal(c.copy, c.work));
    if (with_progress != 0)
        KSM_TRY(install_callback(c.copy->env, c.copy, nullptr, nullptr, nullptr, 1, 0));
    int status = 0, solutions = 0;
    KSM_TRY(KSMgetintattr(c.copy, "Status", &status));
    KSM_TRY(KSMgetintattr(c.copy, "SolCount", &solutions));
    if (solutions >= 1) return take_solution(c, best_out);
    if (status == KSM_INFEASIBLE) {
        if (c.env->pv.NumericFocus != 0) return 0;
        if (infeasibility_sound(c.node, c.search, c.worker)) {
            *infeasible = 1;
            log_printf(c.env, "Model proven infeasible by zero objective heuristic\n");
            return 0;
        }
        // The box was empty, which says nothing of the model.
        if (c.s.show != 0) log_printf(c.env, "No solution found by zero objective heuristic\n");
        return 0;
    }
    return take_nothing(c, presolved, rows_p, nz_p);
}

}  // namespace

void model_size_measures(const ModelData *d, double *rows, double *nonzeros) {
    double r = d->num_constrs;
    double z = static_cast<double>(d->num_nzs);
    if (d->num_qconstrs > 0) {
        r += 10.0 * d->num_qconstrs;
        z += 10.0 * d->num_qcnzs;
    }
    double bilinear_terms = 0.0;
    if (d->num_bilinear > 0 && d->quad.bl_beg != nullptr)
        bilinear_terms = d->quad.bl_beg[d->num_bilinear] - d->quad.bl_beg[0];
    r += 10.0 * d->num_bilinear + 10.0 * d->num_func_constrs;
    z += 10.0 * (d->num_bilinear + bilinear_terms) + 20.0 * d->num_func_constrs;
    *rows = r;
    *nonzeros = z;
}

int zero_obj_progress_callback(Model *, void *cbdata, int where, void *usrdata) {
    auto *p = static_cast<ZeroObjProgress *>(usrdata);
    auto *ctx = static_cast<CallbackContext *>(cbdata);
    const double elapsed = elapsed_seconds(p->work);
    if (where == CB_WHERE_MIP) KSM_TRY(callback_get_info(ctx, CB_MIP_NODES, &p->nodes));
    if (p->poll != 0) poll_user_callback(p->parent, nullptr);
    const double rate = 1.0 / p->parent->pv.DisplayInterval;
    if (std::floor(elapsed * rate) > std::floor(p->last * rate)) {
        if (p->variant != 0)
            log_printf(p->parent, "ZeroQObj: %.0f nodes explored, total elapsed time %.0fs\n",
                       p->nodes, elapsed);
        else
            log_printf(p->parent, "ZeroObj: %.0f nodes explored, total elapsed time %.0fs\n",
                       p->nodes, elapsed);
        p->last = elapsed;
    }
    return 0;
}

int run_zero_obj_heuristic(MipNode *node, MipWorker *worker, int32_t *infeasible, double limit,
                           double *best_out, int32_t variant, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (infeasible != nullptr) *infeasible = 0;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    if (env->pv.ZeroObjNodes == 0) return 0;
    if (has_uncopied_parts(search->header.model->data)) return 0;
    ZeroObjCall c;
    c.node = node;
    c.worker = worker;
    c.search = search;
    c.env = env;
    c.model = search->header.model;
    c.limit = limit;
    c.variant = variant;
    c.work = work;
    int32_t proven = 0;
    const int rc = zero_obj_body(c, &proven, best_out);
    if (c.handed_over == 0) model_destroy(&c.copy);
    if (rc == 0 && infeasible != nullptr) *infeasible = proven;
    return rc;
}
