// The root re-solve: the pass loop around the relaxation solve, the
// reactions by LP status and node state, and what the root keeps of the
// solves (bound, value ranges, the aggregated equality row).
#include "mip/search/root_resolve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/propagation/derived_rows.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/lp_settled_components.h"
#include "mip/propagation/lp_tightening.h"
#include "mip/propagation/reduced_cost_fixing.h"
#include "mip/propagation/node_probing.h"
#include "mip/propagation/root_dual_penalties.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/search/dual_degenerate_moves.h"
#include "mip/search/helper_searches.h"
#include "mip/search/helper_warm_start.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_scenarios.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_upper_services.h"
#include "mip/search/root_driver.h"
#include "mip/search/root_pending.h"
#include "mip/solutions/mip_start_retry.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

// The search goes on after a solve while its status is 1, and also at 5,
// which the unbounded reaction below may turn back into 1.
bool goes_on(int status) { return status == 1 || status == KSM_UNBOUNDED; }

MipWorker *worker_zero(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    if (root->header.worker_slots <= 0 || root->header.workers.count() <= 0) return nullptr;
    return &root->header.workers[0];
}

int32_t node_state(const MipNode *node) { return node->record->state; }

int32_t active_cut_count(const MipSearch *search) {
    const CutManager *manager = search->parts.cut_manager;
    return manager != nullptr ? manager->active.list.count : 0;
}

// The cuts added to the search's manager so far, ordinary and lazy.
int32_t new_cut_count(const MipSearch *search) {
    const CutManager *manager = search->parts.cut_manager;
    return manager != nullptr ? manager->stored.list.count + manager->lazy.list.count : 0;
}

// Whether lazy cuts wait in the lazy pool for the next merge into the
// relaxation.
bool lazy_cuts_unmerged(const MipSearch *search) {
    const CutManager *manager = search->parts.cut_manager;
    return manager != nullptr && manager->lazy.list.first_unmerged < manager->lazy.list.count;
}

void record_counters(const NodeLpData *lp, double out[3]) {
    out[0] = lp->simplex_iterations;
    out[1] = lp->barrier_iterations;
    out[2] = lp->pdhg_iterations;
}

bool counters_equal(const NodeLpData *lp, const double seen[3]) {
    return lp->simplex_iterations == seen[0] && lp->barrier_iterations == seen[1] &&
           lp->pdhg_iterations == seen[2];
}

// A solve leaves its own counts in the node's record: they go into the
// root totals, and the record becomes the remembered counts plus them, the
// sum over the solves of the call.
void add_solve_counters(MipSearch *search, NodeLpData *lp, const double remembered[3]) {
    MipRootFigures &r = search->root;
    double solve[3];
    record_counters(lp, solve);
    for (int k = 0; k < 3; k++) r.root_lp_totals[k] += solve[k];
    lp->simplex_iterations = remembered[0] + solve[0];
    lp->barrier_iterations = remembered[1] + solve[1];
    lp->pdhg_iterations = remembered[2] + solve[2];
    r.root_lp_iterations_total = r.root_lp_totals[0];
    r.root_fractional = lp->fractional_count;
    if (r.root_first_fractional == 2000000000) r.root_first_fractional = lp->fractional_count;
}

// Tightens the node's bounds from the domain and, when some moved,
// reloads the node into the relaxation.  *moved is the count.
int tighten_and_reload(MipNode *node, NodeRelaxation *relaxation, int32_t *moved,
                       WorkCounter *work) {
    mip_node_tighten_from_domain(node, moved);
    if (*moved > 0) KSM_TRY(root_load_node_lp(node, relaxation, work));
    return 0;
}

// Whether some column's relaxation value lies more than 10 FeasibilityTol
// outside the node's bounds.
bool point_outside_bounds(const MipNode *node, int32_t n, double tol) {
    const MipNodeRecord *rec = node->record;
    const double *x = rec->lp_data->x;
    if (x == nullptr || rec->lower == nullptr || rec->upper == nullptr) return false;
    for (int32_t j = 0; j < n; j++)
        if (x[j] < rec->lower[j] - 10.0 * tol || x[j] > rec->upper[j] + 10.0 * tol) return true;
    return false;
}

// The root's changes recorded on its handle hold everywhere: they go into
// the search domain, and the handle keeps none.
void apply_handle_changes(MipSearch *search, MipNode *node, WorkCounter *work) {
    if (node->change_count + node->zero_count + node->one_count <= 0) return;
    double *lower = mip_domain_lb(search);
    double *upper = mip_domain_ub(search);
    if (lower != nullptr && upper != nullptr)
        mip_node_apply_branch_bounds(node, lower, upper, work);
    node->change_count = 0;
    node->zero_count = 0;
    node->one_count = 0;
}

// The ranges of the root relaxation values (columns, model rows), made at
// first use.
int record_root_ranges(MipSearch *search, const MipNode *node) {
    const Model *model = search->header.model;
    const NodeLpData *lp = node->record->lp_data;
    if (model == nullptr || model->data == nullptr || lp->x == nullptr) return 0;
    const ModelData *data = model->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    Env *env = search->header.env;
    MipRelaxationRanges &g = search->ranges;
    // All three are made together: a failure part way leaves them to be
    // made again next time.
    if (g.root_x_min.data() == nullptr || g.root_x_max.data() == nullptr ||
        g.root_row_min.data() == nullptr) {
        KSM_TRY(g.root_x_min.reserve(env, n));
        KSM_TRY(g.root_x_max.reserve(env, n));
        KSM_TRY(g.root_row_min.reserve(env, m));
        for (int32_t j = 0; j < n; j++) {
            g.root_x_min[j] = 1e100;
            g.root_x_max[j] = -1e100;
        }
        for (int32_t r = 0; r < m; r++) g.root_row_min[r] = 1e100;
    }
    for (int32_t j = 0; j < n; j++) {
        g.root_x_min[j] = std::fmin(g.root_x_min[j], lp->x[j]);
        g.root_x_max[j] = std::fmax(g.root_x_max[j], lp->x[j]);
    }
    if (lp->slack != nullptr)
        for (int32_t r = 0; r < m; r++)
            g.root_row_min[r] = std::fmin(g.root_row_min[r], data->lin.rhs[r] - lp->slack[r]);
    return 0;
}

// The count of degenerate moves of one solve.  The first solve of round 0
// takes it from DegenMoves (0 and 1 as they are, anything else 1) and
// marks the call's own count as spent; a pending count goes to the solve
// that follows the first one without changes.
int32_t solve_moves(const Env *env, const MipSearch *search, int32_t round, int32_t pass,
                    int final, int32_t *dm, int *dm_pending) {
    if (*dm_pending != 0) {
        const int32_t moves = *dm;
        *dm = 0;
        return moves;
    }
    if (round == 0 && pass == 0 && final == 0 && mip_root_search(const_cast<MipSearch *>(search))
                                                         ->restarts.restart_level == 0) {
        const int32_t d = env->pv.DegenMoves;
        *dm_pending = 1;
        *dm = 0;
        return d == 0 || d == 1 ? d : 1;
    }
    return 0;
}

// The helper searches started after the first solve, when their gates pass.
int start_root_helpers(MipSearch *search, NodeRelaxation *relaxation, int32_t helper_kind,
                       int32_t round, int32_t pass, WorkCounter *work) {
    const Env *env = search->header.env;
    MipSearch *root = mip_root_search(search);
    if (helper_kind == 0 || root->restarts.restart_level != 0 || search->header.thread_count < 4 ||
        env->pv.KEST_PAR_DISTRIBUTED == 2 || env->context.sub_solve_level != 0)
        return 0;
    if (round == 0 && pass == 0) {
        KSM_TRY(background_presolve_take(search, env->pv.KEST_PAR_PARPRE < 2 ? 1 : 0, work));
        if (root->restarts.restart_level != 0) return 0;
    }
    const int32_t n = mip_free_helper_threads(search, relaxation);
    const int32_t h = search->parts.helper_count;
    int32_t k = std::min(n, 4 - h);
    if (root->restarts.tree_restarts > 0)
        k = search->scenarios.open_scenarios >= 2 ? n : std::min(n, 5 - h);
    if (k <= 0) return 0;
    // With the GPU feasibility jump, its helper (kind 12) comes first.
    if (root->restarts.tree_restarts == 0 && env->pv.KEST_PAR_FEASJUMPGPU == 1 &&
        root->restarts.restart_count == root->restarts.root_restart_count) {
        KSM_TRY(start_helper_searches(search, nullptr, 12, 1, work));
        k--;
    }
    if (k > 0) KSM_TRY(start_helper_searches(search, nullptr, helper_kind, k, work));
    return 0;
}

// Whether the root relaxation leaves outer approximation for the
// quadratic rows.  Only a relaxation that lacks them (miqcp_method 1) of a
// model that has them can switch, and only once: after the switch the
// relaxation holds the rows, and a second switch would build the same
// model again.  The switch belongs to the automatic choice (MIQCPMethod
// -1); a method the user set stays.  An unbounded LP switches once four
// passes of cuts at its rays have not bounded it (and no restart is
// asked for); a numerically troubled one at once.
bool oa_switch_due(const MipSearch *search, int32_t pass, bool unbounded) {
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    if (search->header.model->data->num_qconstrs <= 0 ||
        search->settings.relaxation.miqcp_method < 1 || search->root.oa_switched != 0 ||
        search->header.env->pv.MIQCPMethod != -1)
        return false;
    if (!unbounded) return true;
    return root->restarts.restart_level == 0 && pass >= 4;
}

// The restart's reduced-cost fixing of the root node; *fixed when it
// tightened some bound of the node.
int node_bounds_fixed_by_restart(MipNode *node, bool *fixed, WorkCounter *work) {
    *fixed = false;
    MipNodeRecord *rec = node->record;
    const int32_t n = rec->search->header.model->data->num_vars;
    if (rec->lower == nullptr || rec->upper == nullptr || n <= 0)
        return node_reduced_cost_fixing_restart(node, work);
    EnvArray<double> before;
    KSM_TRY(before.reserve(rec->search->header.env, 2 * static_cast<int64_t>(n)));
    std::memcpy(before.data(), rec->lower, sizeof(double) * n);
    std::memcpy(before.data() + n, rec->upper, sizeof(double) * n);
    work_counter_charge(work, 2.0 * n);
    KSM_TRY(node_reduced_cost_fixing_restart(node, work));
    for (int32_t j = 0; j < n && !*fixed; j++)
        *fixed = rec->lower[j] > before[j] || rec->upper[j] < before[n + j];
    work_counter_charge(work, 2.0 * n);
    return 0;
}

// The reactions to a fractional root: the tightenings from the LP, and,
// for the first ten passes, probing or dual degenerate moves and the dual
// reductions; *changed when the bounds moved.
int react_fractional(MipNode *node, NodeRelaxation *relaxation, int32_t pass, int final,
                     int *point_moved, int *changed, WorkCounter *work) {
    MipSearch *search = node->record->search;
    MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    const int submip = env->context.sub_solve_level;
    const bool restart = root->restarts.restart_level != 0;
    KSM_TRY(root_reduced_cost_records(node, relaxation, nullptr, work));
    // The restart's fixing tightens the node and the domain together, so
    // that the domain shows no difference from the node afterwards: a bound
    // it moved is a change of the node by itself.
    bool fixed = false;
    if (root->restarts.tree_restarts > 0) {
        KSM_TRY(node_bounds_fixed_by_restart(node, &fixed, work));
        KSM_TRY(root_reduced_cost_cliques(node, work));
    }
    if (final != 0 && env->pv.KEST_PAR_DRIEBEEKBDS == 1) {
        Timer *t = mip_timer_at(search, MIP_TIMER_DRIEBEEK);
        timer_start(t, work);
        const int rc = root_dual_penalty_bounds(node, relaxation, nullptr, work);
        timer_stop(t, work);
        KSM_TRY(rc);
    }
    if (pass > 9) return 0;
    if (!restart && *point_moved != 0) {
        if (final != 0 && env->pv.KEST_PAR_DUALDEGENMOVES != 0) {
            KSM_TRY(dual_degenerate_moves(node, relaxation, env->pv.KEST_PAR_DUALDEGENMOVES, work));
        } else if (final == 0 && env->pv.KEST_PAR_ROOTPROBE != 0) {
            const bool general =
                (env->pv.KEST_PAR_ROOTPROBE > 1 || root->restarts.tree_restarts > 0) && submip == 0;
            KSM_TRY(root_probing_run(node, nullptr, general, work));
        }
    }
    const NodeLpData *lp = node->record->lp_data;
    // Without cuts in the relaxation its duals are those of the model's
    // rows; with cuts the relaxation model goes along, after a tree restart.
    if (env->pv.Disconnected != 0 && !restart && submip == 0 && final == 0 && lp->x != nullptr &&
        lp->reduced_costs != nullptr) {
        Model *rows = relaxation->lp_model;
        const bool cuts = rows != nullptr && rows->data != nullptr &&
                          rows->data->num_constrs > search->header.model->data->num_constrs;
        if (!cuts)
            KSM_TRY(node_dual_reductions(node, nullptr, lp->x, lp->reduced_costs, work));
        else if (root->restarts.tree_restarts > 0)
            KSM_TRY(node_dual_reductions(node, rows, lp->x, lp->reduced_costs, work));
    }
    int32_t moved = 0;
    mip_node_tighten_from_domain(node, &moved);
    if (moved > 0 || fixed) {
        const int32_t n = search->header.model->data->num_vars;
        *point_moved = point_outside_bounds(node, n, env->pv.FeasibilityTol) ? 1 : 0;
        KSM_TRY(root_load_node_lp(node, relaxation, work));
        *changed = 1;
    } else {
        *point_moved = 0;
    }
    return 0;
}

// The reactions to an integral root: its point offered as a solution.
// *stop when the root search's status was settled.
int react_integral(MipNode *node, NodeRelaxation *relaxation, int *changed, int *stop,
                   WorkCounter *work) {
    MipSearch *search = node->record->search;
    const NodeLpData *lp = node->record->lp_data;
    // The direct solve of a quadratically constrained relaxation that stays
    // integral over many passes is not built: the point is submitted.
    KSM_TRY(root_pending_calls()->submit_heuristic_solution(node, worker_zero(search), lp->x,
                                                            node->record->lp_objective,
                                                            SOL_SRC_LP, work));
    const int32_t state = node_state(node);
    if (state == NODE_INTEGRAL_REJECTED) {
        int32_t merged = 0;
        KSM_TRY(cut_manager_merge_new_cuts(search, &merged, work));
        int32_t moved = 0;
        KSM_TRY(tighten_and_reload(node, relaxation, &moved, work));
        if (moved > 0 || merged > 0) *changed = 1;
    } else if (state == NODE_HELD) {
        mip_node_set_state(node, NODE_INTEGRAL_REJECTED);
        // A point held under outer approximation is tried again on the
        // quadratic rows when the method was the automatic choice;
        // otherwise the root settles as suboptimal.
        const Env *env = search->header.env;
        if (search->settings.relaxation.miqcp_method == 1 && env->pv.MIQCPMethod == -1 &&
            search->root.oa_switched == 0 && search->header.model->data->num_qconstrs > 0) {
            KSM_TRY(root_switch_to_oa(search, relaxation, work));
            *changed = 1;
        } else {
            mip_root_search(search)->header.status = KSM_SUBOPTIMAL;
            *stop = 1;
        }
    }
    return 0;
}

// Steps 7 and 8 of a re-solve: what the root keeps of the solves.
int after_passes(MipNode *node, NodeRelaxation *relaxation, int32_t round, int32_t drop_allowance,
                 const double seen[3], WorkCounter *work) {
    MipSearch *search = node->record->search;
    MipSearch *root = mip_root_search(search);
    Env *env = search->header.env;
    int bound_changed = 0;
    root_update_bounds(node, round, &bound_changed);
    KSM_TRY(domain_propagate_objective(search, work));
    KSM_TRY(scenario_close_solved(search, nullptr, work));
    KSM_TRY(invoke_user_callback(env, search, CB_WHERE_MIP, node, work));
    KSM_TRY(root_apply_callback_solutions(node, work));
    const int32_t state = node_state(node);
    if (state == NODE_INTEGRAL || !counters_equal(node->record->lp_data, seen))
        root_print_node_line(node, work);
    if (root_status_test(search, 0, work) == 1) {
        mip_announce_completion(root);
        // After the first round, with the driver's allowance and a new
        // bound, the cut rows that are basic and slack leave the LP and it
        // is solved again without them.
        if (round > 0 && drop_allowance != 0 && bound_changed != 0) {
            // The solve without the dropped rows counts like the others:
            // into the root totals and the record's sum of this call.
            double before[3];
            record_counters(node->record->lp_data, before);
            const int32_t active = active_cut_count(search);
            Timer *t = mip_timer_at(search, MIP_TIMER_NODE_LP);
            timer_start(t, work);
            const int rc = cut_manager_purge_basic_cuts(node, relaxation, work);
            timer_stop(t, work);
            KSM_TRY(rc);
            if (active_cut_count(search) < active)
                add_solve_counters(search, node->record->lp_data, before);
        }
        const int32_t solved = node_state(node);
        if (solved == NODE_INTEGRAL || solved == NODE_FRACTIONAL) {
            KSM_TRY(record_root_ranges(search, node));
            // No product-term rows: no relaxation violation to keep.
            KSM_TRY(mip_reduced_cost_fixing(search, relaxation, work));
        }
    }
    if (root_status_test(search, 0, work) == 1) {
        poll_user_callback(env, nullptr);
        KSM_TRY(root_gcd_aggregate_row(search, work));
        const ImplicationTable *table = search->parts.implications;
        if (table != nullptr && table->domain != nullptr && domain_is_infeasible(table->domain))
            mip_node_set_state(node, NODE_INFEASIBLE);
    }
    return 0;
}

}  // namespace

void root_update_bounds(MipNode *node, int32_t round, int *changed) {
    if (changed != nullptr) *changed = 0;
    if (node == nullptr || node->record == nullptr) return;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const int32_t s = rec->state;
    if (s != NODE_PENDING && s != NODE_POSTPONED && s != NODE_INTERRUPTED && s != NODE_LIMIT_HIT) {
        const double a = rec->lp_objective;
        MipRootFigures &r = search->root;
        if (round == 0) r.root_lp_obj = a;
        r.root_bound = a;
        r.root_bound_copy = a;
        mip_raise_best_bound(search, r.root_lp_obj);
        mip_raise_best_bound(search, r.root_bound);
        if (changed != nullptr) *changed = 1;
    }
    // Inside a helper search the raised bound reaches the owner through
    // the helper's bound reports, taken at its callback polls.
    mip_raise_best_bound(mip_root_search(search), rec->lower_bound);
}

namespace {

// Step 3 of a pass, the reactions to the relaxation's status: the switch
// to outer approximation when it is due on an unbounded or numerically
// troubled relaxation; else, on an unbounded one, cuts at the ray (under
// outer approximation the relaxation lacks the quadratic rows, and cuts
// where the ray leaves them make it bounded), the callback at the node,
// its cuts merged, and the bounds tightened.  *changed is set when the
// pass must be solved again; cuts_before_solve counts the new cuts before
// the pass's solve.
int react_status(MipNode *node, NodeRelaxation *relaxation, int32_t pass,
                 int32_t cuts_before_solve, int *changed, WorkCounter *work) {
    MipSearch *search = node->record->search;
    MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    const NodeLpData *lp = node->record->lp_data;
    if (lp->status == KSM_UNBOUNDED && oa_switch_due(search, pass, true)) {
        KSM_TRY(root_switch_to_oa(search, relaxation, work));
        *changed = 1;
        return 0;
    }
    if (lp->status == KSM_NUMERIC && oa_switch_due(search, pass, false)) {
        KSM_TRY(root_switch_to_oa(search, relaxation, work));
        *changed = 1;
        return 0;
    }
    if (lp->status != KSM_UNBOUNDED) return 0;
    if (search->settings.relaxation.miqcp_method >= 1 &&
        search->header.model->data->num_qconstrs > 0 && lp->x != nullptr) {
        int32_t added = 0;
        KSM_TRY(mip_upper_services()->oa_candidate_cuts(search, lp->x, 3, 0.0,
                                                        env->pv.FeasibilityTol, &added, work));
        if (added > 0) {
            KSM_TRY(cut_manager_merge_new_cuts(search, nullptr, work));
            root->header.status = 1;
            search->root.root_lp_status = -1;
            *changed = 1;
        }
    }
    KSM_TRY(invoke_user_callback(search->header.env, search, CB_WHERE_MIPNODE, node, work));
    if (new_cut_count(search) > cuts_before_solve || lazy_cuts_unmerged(search)) {
        KSM_TRY(cut_manager_merge_new_cuts(search, nullptr, work));
        root->header.status = 1;
        search->root.root_lp_status = -1;
        *changed = 1;
    }
    int32_t moved = 0;
    KSM_TRY(tighten_and_reload(node, relaxation, &moved, work));
    if (moved > 0) {
        root->header.status = 1;
        search->root.root_lp_status = -1;
        *changed = 1;
    }
    return 0;
}

// Step 4 of a pass: the MIP start tried against the root LP; cuts it
// activated are shown on the node line and ask for another pass
// (*changed).
int retry_mip_start(MipNode *node, NodeRelaxation *relaxation, int *changed, WorkCounter *work) {
    MipSearch *search = node->record->search;
    const int32_t active = active_cut_count(search);
    KSM_TRY(retry_mip_start_at_root(node, relaxation, work));
    if (active_cut_count(search) != active) {
        root_print_node_line(node, work);
        *changed = 1;
    }
    return 0;
}

}  // namespace

int root_resolve(MipNode **handle, NodeRelaxation *relaxation, int32_t degenerate_moves,
                 int32_t round, int final, int32_t helper_kind, int32_t drop_allowance,
                 WorkCounter *work) {
    MipNode *node = *handle;
    if (node == nullptr || node->record == nullptr || node->record->lp_data == nullptr) return 0;
    MipSearch *search = node->record->search;
    MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    const RootPendingCalls *calls = root_pending_calls();

    // 1. The node's bounds, its changes made global, the relaxation loaded.
    KSM_TRY(mip_node_take_bounds(node, relaxation, work));
    apply_handle_changes(search, node, work);
    KSM_TRY(flush_node_bound_changes(search, work));
    KSM_TRY(root_progress_callbacks(search, round > 0 ? 1 : 0, work));
    mip_node_tighten_from_domain(node, nullptr);
    KSM_TRY(root_load_node_lp(node, relaxation, work));
    double seen[3];
    record_counters(node->record->lp_data, seen);
    double remembered[3];
    record_counters(node->record->lp_data, remembered);
    if (!goes_on(root_status_test(search, 0, work))) return 0;

    // 2. The pass loop.
    int32_t dm = root->restarts.restart_level != 0 ? 0 : degenerate_moves;
    int dm_pending = 0;
    int point_moved = 1;
    int mip_start_tried = 0;
    for (int32_t pass = 0;;) {
        // Inside a helper search the root starts from its owner's root
        // basis.
        double owner_iterations = -1.0;
        int helper_ended = 0;
        KSM_TRY(helper_root_setup(search, node, relaxation, &owner_iterations, &helper_ended));
        if (helper_ended != 0) {
            search->header.status = KSM_INTERRUPTED;
            break;
        }
        if (round == 0 && pass == 0 && relaxation != nullptr)
            KSM_TRY(background_presolve_yield_threads(search, relaxation->lp_model,
                                                      relaxation->root_method,
                                                      relaxation->root_concurrent_method, work));
        const int32_t moves = solve_moves(env, search, round, pass, final, &dm, &dm_pending);
        // The first root solve of the search is the one that reports the
        // root relaxation; a pass 0 repeated on tighter bounds is not.
        const int first =
            round == 0 && pass == 0 && search->root.root_lp_iterations < 0.0 ? 1 : 0;
        // That solve starts from the root start vectors the model carried,
        // when they fit the relaxation and the node has no basis of its
        // own; every other solve uses no start vectors.
        int32_t saved_start_use = -1;
        int started = 0;
        if (first != 0) KSM_TRY(root_relaxation_set_start(search, node, relaxation, &started));
        root_relaxation_start_use(relaxation, started != 0 ? -1 : 0, &saved_start_use);
        // Cuts and lazy constraints added from here on make an unbounded
        // relaxation worth solving again, those the solve itself took in
        // too: lazy rows its ray leaves, and those that rejected a point
        // found for the MIP's verdict.  Lazy cuts not merged yet, which
        // the ray may leave as well, are merged and solved with too.
        const int32_t cuts_before_solve = new_cut_count(search);
        const int rc = calls->solve_relaxation(handle, relaxation, first, round, moves, work);
        if (saved_start_use >= 0) {
            int32_t ignored = 0;
            root_relaxation_start_use(relaxation, saved_start_use, &ignored);
        }
        if (started != 0) root_relaxation_drop_start(relaxation);
        KSM_TRY(rc);
        // A helper started from its owner's root counts the owner's root
        // iterations as its own first solve's.
        node = *handle;
        if (owner_iterations >= 0.0)
            helper_root_solved(search, owner_iterations, node->record->lp_data->simplex_iterations);
        add_solve_counters(search, node->record->lp_data, remembered);
        root_update_bounds(node, round, nullptr);
        // A status that ends the search ends the loop, not the call: the
        // steps after the loop still report the solves to the callback.
        if (!goes_on(root_status_test(search, 0, work))) break;
        if (pass == 0) {
            KSM_TRY(collect_helper_results(search, work));
            if (env->pv.KEST_PAR_FEASJUMPGPU == 1 && round == 0 &&
                env->context.sub_solve_level == 0)
                KSM_TRY(helper_searches_free_kind(search, 12));
            if (!goes_on(root_status_test(search, 0, work))) break;
            int32_t moved = 0;
            KSM_TRY(tighten_and_reload(node, relaxation, &moved, work));
            if (moved > 0) continue;  // pass 0 again on the tighter bounds
        }
        search->scenarios.open_scenarios = scenario_count_open(search);
        KSM_TRY(start_root_helpers(search, relaxation, helper_kind, round, pass, work));

        // 3. Reactions.
        int changed = 0;
        KSM_TRY(react_status(node, relaxation, pass, cuts_before_solve, &changed, work));
        const int32_t state = node_state(node);
        if (state == NODE_INF_OR_UNBD) {
            // Without quadratic constraints: infeasible or unbounded, never
            // unbounded on the relaxation's word alone.
            root->header.status = KSM_INF_OR_UNBD;
            return 0;
        }
        if (state == NODE_FRACTIONAL) {
            KSM_TRY(react_fractional(node, relaxation, pass, final, &point_moved, &changed, work));
        } else if (state == NODE_INTEGRAL) {
            int stop = 0;
            KSM_TRY(react_integral(node, relaxation, &changed, &stop, work));
            if (stop != 0) return 0;
        }

        // 4. The MIP start tried once against the root LP.
        if (changed == 0 && round == 0 && mip_start_tried == 0 &&
            root->restarts.restart_level == 0 && env->context.sub_solve_level == 0 &&
            node_state(node) == NODE_FRACTIONAL) {
            KSM_TRY(retry_mip_start(node, relaxation, &changed, work));
            mip_start_tried = 1;
        }
        // 5. A solve with the degenerate moves still asked for.
        if (changed == 0 && dm != 0 && dm_pending == 0) {
            dm_pending = 1;
            changed = 1;
        }
        if (changed == 0) break;
        // 6. Before the next pass.
        record_counters(node->record->lp_data, seen);
        root_update_bounds(node, round, nullptr);
        root_print_node_line(node, work);
        pass++;
        record_counters(node->record->lp_data, remembered);
        if (!goes_on(root_status_test(search, 0, work))) break;
    }
    return after_passes(node, relaxation, round, drop_allowance, seen, work);
}

int root_switch_to_oa(MipSearch *search, NodeRelaxation *relaxation, WorkCounter *work) {
    if (search == nullptr || relaxation == nullptr) return ERR_NULL_ARGUMENT;
    search->settings.relaxation.miqcp_method = 0;
    mip_root_search(search)->header.status = 1;
    search->root.oa_switched = 1;
    KSM_TRY(cut_manager_drop_oa_cuts(search, work));
    node_relaxation_free_model(relaxation);
    // The search's own relaxation, as it was made: the log callback
    // forwarded and the active cuts appended.
    KSM_TRY(mip_build_relaxation_model(search, 1, 1, &relaxation->lp_model));
    Env *lenv = relaxation->lp_model->env;
    RunSettings run = run_settings_keep();
    if (lenv->pv.AggFill == -1) run.pre.agg_fill = 0;
    run.job.dump = 0;
    run_settings_apply(lenv, &run, nullptr);
    relaxation->loaded_marks[0] = -1.0;
    relaxation->loaded_marks[1] = -1.0;
    relaxation->cut_rows_manager = nullptr;
    relaxation->cut_rows_compactions = -1;
    relaxation->root_method = 2;
    relaxation->node_method = 2;
    return 0;
}

int root_gcd_aggregate_build(MipSearch *search, RootAggregatedRow *row, int *made,
                             WorkCounter *work) {
    *made = 0;
    row->count = 0;
    row->rhs = 0.0;
    const Model *model = search->header.model;
    const double *lower = mip_domain_lb(search);
    const double *upper = mip_domain_ub(search);
    if (model == nullptr || model->data == nullptr || lower == nullptr || upper == nullptr)
        return 0;
    const ModelData *data = model->data;
    const LinearMatrix &a = data->matrix;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    Env *env = search->header.env;
    auto unfixed = [&](int32_t j) { return upper[j] - lower[j] > 1e-10; };
    // Per equality row: the entries on unfixed columns, and whether they
    // are all on integer columns.  Rows of other kinds get -1.
    EnvArray<int64_t> begin;
    EnvArray<double> values;
    EnvArray<double> divisor;
    KSM_TRY(begin.grow(env, m + 1));
    KSM_TRY(divisor.grow(env, m));
    for (int32_t r = 0; r <= m; r++) begin[r] = 0;
    for (int32_t r = 0; r < m; r++) divisor[r] = data->lin.sense[r] == '=' ? 0.0 : -1.0;
    double charged = 0.0;
    for (int32_t j = 0; j < n; j++) {
        if (!unfixed(j)) continue;
        const bool integer = data->lin.vtype[j] != 'C';
        for (int64_t k = a.col_beg[j]; k < a.col_beg[j] + a.col_len[j]; k++) {
            const int32_t r = a.row_ind[k];
            if (divisor[r] < 0.0) continue;
            if (!integer) divisor[r] = -1.0;
            begin[r + 1]++;
        }
        charged += a.col_len[j];
    }
    for (int32_t r = 0; r < m; r++) begin[r + 1] += begin[r];
    KSM_TRY(values.grow(env, begin[m] > 0 ? begin[m] : 1));
    EnvArray<int64_t> fill;
    KSM_TRY(fill.grow(env, m > 0 ? m : 1));
    for (int32_t r = 0; r < m; r++) fill[r] = begin[r];
    for (int32_t j = 0; j < n; j++) {
        if (!unfixed(j) || data->lin.vtype[j] == 'C') continue;
        for (int64_t k = a.col_beg[j]; k < a.col_beg[j] + a.col_len[j]; k++) {
            const int32_t r = a.row_ind[k];
            if (divisor[r] >= 0.0) values[fill[r]++] = a.coef[k];
        }
    }
    // The divisor of each used row: the gcd of its coefficients, 1 when it
    // is too small to be one.
    double rhs = 0.0;
    for (int32_t r = 0; r < m; r++) {
        if (divisor[r] < 0.0) continue;
        const int64_t len = begin[r + 1] - begin[r];
        if (len < 2) {
            divisor[r] = -1.0;
            continue;
        }
        double g = dbl_vector_gcd(static_cast<int>(len), values.data() + begin[r]);
        if (g < 0.001) g = 1.0;
        divisor[r] = g;
        rhs += data->lin.rhs[r] / g;
    }
    // Each column's coefficient in the sum of the divided rows.
    KSM_TRY(row->cols.grow(env, n > 0 ? n : 1));
    KSM_TRY(row->coefs.grow(env, n > 0 ? n : 1));
    int32_t joined = 0;
    for (int32_t j = 0; j < n; j++) {
        double c = 0.0;
        for (int64_t k = a.col_beg[j]; k < a.col_beg[j] + a.col_len[j]; k++) {
            const int32_t r = a.row_ind[k];
            if (divisor[r] > 0.0) c += a.coef[k] / divisor[r];
        }
        charged += a.col_len[j];
        if (upper[j] - lower[j] < 1e-10) {
            rhs -= lower[j] * c;
        } else if (std::fabs(c) >= 1e-10) {
            if (data->lin.vtype[j] == 'C') {
                work_counter_charge(work, charged);
                return 0;
            }
            row->cols[joined] = j;
            row->coefs[joined] = c;
            joined++;
        }
    }
    work_counter_charge(work, charged);
    row->count = joined;
    row->rhs = rhs;
    *made = joined > 2 ? 1 : 0;
    return 0;
}

int root_gcd_aggregate_row(MipSearch *search, WorkCounter *work) {
    RootAggregatedRow row;
    int made = 0;
    KSM_TRY(root_gcd_aggregate_build(search, &row, &made, work));
    if (made == 0) return 0;
    return strengthen_integer_row(search, row.count, row.cols.data(), row.coefs.data(), row.rhs,
                                  work);
}
