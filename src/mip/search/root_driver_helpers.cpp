// The helpers of the root node driver: the per-round callbacks, the gates
// of the background feasibility job and of the helper threads, symmetry
// detection, branching rounds, the rounded relaxation point, the restart
// and branching-variable tests and the set-partitioning test.
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/helper_handover.h"
#include "mip/search/helper_searches.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_symmetry.h"
#include "mip/symmetry/root_symmetry.h"
#include "mip/symmetry/symmetry_fixing_passes.h"
#include "mip/symmetry/symmetry_install.h"
#include "mip/symmetry/symmetry_records.h"
#include "mip/search/mip_termination.h"
#include "mip/search/root_driver.h"
#include "mip/search/root_pending.h"
#include "mip/search/root_resolve.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Null entries of the list are skipped, so this counts the jobs that exist, not the length of the
// list; mip_free_helper_threads takes one thread off for each.
int32_t background_job_count(const MipSearch *search) {
    int32_t jobs = 0;
    for (const MipBackgroundJob *job : search->parts.background_jobs)
        if (job != nullptr) jobs++;
    return jobs;
}

}  // namespace

// The MIP callback runs first, then the MIPNODE callback if asked for, then the progress log. An
// error code from either callback returns at once, so no progress line follows it. root_resolve
// calls this before its solves and passes with_node_callback only for rounds after 0.
int root_progress_callbacks(MipSearch *search, int with_node_callback, WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    Env *env = search->header.env;
    // Counted before the callbacks, so that they and the log already see the new figures. Both
    // counters go up by the same amount, and each call adds one more, so an extra call here
    // changes the statistics.
    if (root->restarts.tree_restarts > 0 && root->restarts.forced_restart == 0) {
        root->restarts.restart_open_nodes += 1.0;
        root->nodes.explored_nodes += 1.0;
    }
    MipNode *node = search->root.root_node;
    KSM_TRY(invoke_user_callback(env, search, CB_WHERE_MIP, node, work));
    if (with_node_callback != 0 && env->context.sub_solve_level == 0)
        KSM_TRY(invoke_user_callback(env, search, CB_WHERE_MIPNODE, node, work));
    root_log_progress(search, work);
    return 0;
}

// Passes through a chain of gates and starts the job only when all of them let it. A closed gate
// returns 0 with *stop at 0, meaning no job and the root goes on; *stop becomes 1 only when the
// status test ends the search.
int root_start_feasibility_helper(MipSearch *search, NodeRelaxation *relaxation, int *stop,
                                  WorkCounter *work) {
    *stop = 0;
    const Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    const MipSearch *root = mip_root_search(search);
    const int32_t helper = env->pv.KEST_PAR_FEASHELPER;
    if (search->settings.strategy.dual_reductions == 0 || helper_link_of_search(search) != nullptr)
        return 0;
    // Inside a sub-solve only the parameter value 2 lets the job through; 1 and the automatic
    // negative values do not.
    if (env->context.sub_solve_level != 0 && helper != 2) return 0;
    if (search->objective.objective_step < 0.0 && root->restarts.tree_restarts > 0) return 0;
    if (data->num_qconstrs > 0 || data->num_nl_constrs > 0 || data->num_sos > 0) return 0;
    if (search->header.thread_count < 2 || helper == 0) return 0;
    // The job starts only while the search has neither a solution nor a cutoff: a best objective
    // of 1200, say, is far below 5e99 and closes the gate.
    if (mip_pool_best_obj(search) <= 5e99 || mip_target_gap_cutoff(search) <= 5e99) return 0;
    // A negative parameter is the automatic choice and has to meet stricter tests than a positive
    // one, which needs just two threads. Cut passes of 0 to 4 close the gate, while -1 and 5 leave
    // it open. With 10 rows, 1000 columns close it and 999 do not.
    if (helper < 0 &&
        (search->header.thread_count < 4 || model_is_qp(search->header.model) != 0 ||
         search->settings.heuristic.heuristics < 0.025 || env->pv.Cuts == 0 ||
         (search->settings.cuts.cut_passes >= 0 && search->settings.cuts.cut_passes < 5) ||
         static_cast<double>(data->num_vars) >= 100.0 * data->num_constrs))
        return 0;
    // Tested after the gates, so a search that one of them turned away reports *stop 0 even if its
    // status has already ended; callers still need their own status test.
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    (void)relaxation;  // its model is the job's; the job does not exist yet
    return background_feasibility_start(search, nullptr, work);
}

// One thread stays with the root itself, and each helper search and background job takes another.
// With 8 threads, 2 helpers and 1 job, 8 - 1 - 2 - 1 leaves 4.
int mip_free_helper_threads(const MipSearch *search, const NodeRelaxation *relaxation) {
    int32_t free_threads =
        search->header.thread_count - 1 - search->parts.helper_count - background_job_count(search);
    const int32_t method = root_relaxation_root_method(relaxation);
    // 2000000000 marks that no root solve has been counted yet; add_solve_counters replaces it
    // after the first one. Until then a root method of 3 to 5 keeps one more thread back, so the 4
    // above become 3. Without a relaxation the method is -1 and nothing is held back.
    if (search->root.root_first_fractional == 2000000000 && method >= 3 && method <= 5)
        free_threads--;
    // More helpers and jobs than threads would give a negative number; callers use the result as a
    // count, so it stops at 0.
    return free_threads > 0 ? free_threads : 0;
}

namespace {

// The detection of the root's symmetry and its installation, then the
// symmetry fixing of the root.
int root_symmetry_steps(Env *env, MipSearch *search, MipNode **node, int *done,
                        WorkCounter *work) {
    const ModelData *data = search->header.model->data;
    MipSearch *root = mip_root_search(search);
    // 99 percent of the columns, leaving out as many as there are scenarios: 1000 columns and no
    // scenarios give 990.
    const double limit = 0.99 * (data->num_vars - search->scenarios.scenario_count);
    *done = 0;
    // The null test after the detection reads the record as the result of this run, so an older
    // record must be gone first.
    mip_symmetry_drop(search);
    int32_t generators = 0;
    int32_t orbit_columns = 0;
    // The orbit bound propagation runs in the installation below.
    SymmetryDetectRequest request;
    request.node = *node;
    request.install = 1;
    SymmetryDetectOutputs outputs;
    // The outputs point at the two locals, so the second detection below writes to the same places
    // and the second installation reads the new orbit_columns.
    outputs.generators = &generators;
    outputs.orbit_columns = &orbit_columns;
    KSM_TRY(mip_detect_symmetry(search, &request, &outputs, work));
    const int found = search->symmetry.symmetry != nullptr;
    if (found == 0) {
        *done = 1;
        // Only a flag of 1 turns into -1; other values stay. The flag is kept on the root search,
        // whichever search ran the detection.
        if (root->symmetry.symmetry_test_flag == 1 && search->symmetry.symmetry == nullptr)
            root->symmetry.symmetry_test_flag = -1;
    }
    // Nearly all columns lie in orbits made by one to five generators. This counts only before the
    // first tree restart and while Cuts is at its automatic -1.
    if (orbit_columns >= limit && generators >= 1 && generators <= 5 &&
        root->restarts.tree_restarts == 0 && env->pv.Cuts == -1) {
        search->symmetry.symmetry_restart_flag = 1;
        // The flag above is set in any case, but a restart is requested only when the cut manager
        // holds active cuts.
        const CutManager *manager = search->parts.cut_manager;
        if (manager != nullptr && manager->active.list.count > 0)
            mip_request_restart(search, 1);
    }
    if (root_status_test(search, 0, work) != 1) root_print_node_line(*node, work);
    KSM_TRY(mip_symmetry_root_install(search, *node, orbit_columns, work));
    // The root symmetry fixing: the objective-orbit fixing first, the
    // row passes only when it left the record.  Either one uses the
    // record up when it fixes; the symmetry of the fixed model is
    // detected once more, and neither runs again.
    if (search->symmetry.symmetry != nullptr && env->pv.KEST_PAR_SYMMFIXPASSES != 0) {
        if (search->objective.objective_step > 0.0) symmetry_fix_objective_orbit(*node, work);
        if (search->symmetry.symmetry != nullptr)
            KSM_TRY(symmetry_fixing_passes(*node, &request, work));
        if (search->symmetry.symmetry == nullptr) {
            KSM_TRY(mip_detect_symmetry(search, &request, &outputs, work));
            KSM_TRY(mip_symmetry_root_install(search, *node, orbit_columns, work));
        }
    }
    return 0;
}

}  // namespace

// Runs the steps above under the symmetry Timer. *done tells that no symmetry was found, not that
// the steps finished, and their error code is passed on unchanged.
int root_detect_symmetry(Env *env, MipSearch *search, MipNode **node, int allow, int *done,
                         WorkCounter *work) {
    (void)allow;
    Timer *t = mip_timer_at(search, MIP_TIMER_SYMMETRY);
    timer_start(t, work);
    // The symmetry Timer stops also after a failed step.
    const int rc = root_symmetry_steps(env, search, node, done, work);
    timer_stop(t, work);
    return rc;
}

// Each turn selects a branching, solves the root again with its changes and offers the callbacks'
// solutions. It ends when the node is no longer fractional, the branching changed nothing, the
// status leaves 1, the budget is spent or the round limit is reached. Round and budget are copies,
// so the caller does not see how far they got.
int root_repeat_branching(MipNode **node, MipWorker *worker, NodeRelaxation *relaxation,
                          int32_t drop_allowance, int32_t round, int32_t limit, double budget,
                          WorkCounter *work) {
    if (round >= limit) return 0;
    while (*node != nullptr && (*node)->record != nullptr &&
           (*node)->record->state == NODE_FRACTIONAL) {
        // Read before the branching call, which may replace *node; the Timer and the status test
        // below still need the search.
        MipSearch *search = (*node)->record->search;
        const double before = work->work;
        Timer *t = mip_timer_at(search, MIP_TIMER_BRANCHING);
        timer_start(t, work);
        const int rc = root_pending_calls()->branch_node(node, worker, relaxation, budget, work);
        timer_stop(t, work);
        // The code is looked at only after the Timer has stopped, so a failed branching does not
        // leave it running.
        KSM_TRY(rc);
        const MipNode *n = *node;
        if (root_status_test(search, 0, work) != 1) break;
        // The handle carries no change, so another solve would face the same LP. When there are
        // changes, root_resolve moves them into the search domain and sets these counts back to 0.
        if (n->change_count + n->zero_count + n->one_count <= 0) break;
        KSM_TRY(root_resolve(node, relaxation, 0, round, 0, 0, drop_allowance, work));
        KSM_TRY(root_apply_callback_solutions(*node, work));
        if (root_status_test(search, 0, work) != 1) break;
        // A budget of 1e100 or more is unlimited. The cost covers the whole turn, re-solve and
        // callbacks included, and is tested afterwards, so the last turn may overrun: with 50 and
        // turns of 30, 20 is left after the first and the second still runs.
        if (budget < 1e100) {
            budget -= work->work - before;
            if (budget <= 0.0) break;
        }
        if (++round >= limit) break;
    }
    return 0;
}

// Keeps one rounded relaxation point for a search without an incumbent, replaced only by a point
// with fewer violations. The point is not tested against the rows, so it may break them.
int mip_store_rounded_lp_point(Env *env, MipNode *node, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    if (mip_has_incumbent(search) != 0) return 0;
    if (rec->state != NODE_INTEGRAL && rec->state != NODE_FRACTIONAL) return 0;
    const NodeLpData *lp = rec->lp_data;
    if (lp == nullptr || lp->x == nullptr) return 0;
    Model *model = search->header.model;
    const ModelData *data = model->data;
    const int32_t n = data->num_vars;
    // The integrality violations the relaxation counted, unknown ones as 0.
    const int32_t counts[4] = {lp->fractional_count, lp->sos_candidate_count,
                               lp->bilinear_candidate_count, lp->nlfunc_candidate_count};
    // Negative counts are left out of the sum: 7, -1, 2 and 0 give a rank of 9.
    int32_t rank = 0;
    for (int32_t c : counts) rank += c > 0 ? c : 0;
    MipNearFeasible &slot = search->near_feasible;
    // An equal rank keeps the older point: with 9 stored, a new 9 is dropped and an 8 replaces it.
    if (slot.near_feasible_point.data() != nullptr && slot.near_feasible_rank <= rank) return 0;
    KSM_TRY(slot.near_feasible_point.reserve(env, n));
    double *point = slot.near_feasible_point.data();
    for (int32_t j = 0; j < n; j++)
        point[j] = data->lin.vtype[j] != 'C' ? std::floor(lp->x[j] + 0.5) : lp->x[j];
    work_counter_charge(work, 2.0 * n);
    double objective = 0.0;
    // Computed from the rounded point, since the LP objective belongs to the unrounded one.
    KSM_TRY(solution_objective_value(model, point, &objective));
    slot.near_feasible_objective = objective;
    slot.near_feasible_rank = rank;
    return 0;
}

int mip_new_substitution_count(const MipSearch *search) {
    const int32_t own = search->substitutions.substitution_count;
    const MipSearch *parent = search->links.parent;
    if (parent == nullptr ||
        parent->substitutions.substitutions_at_presolve >= parent->substitutions.substitution_count)
        return own;
    // Takes off what the parent gained after its presolve. With 13 of its own and a parent that
    // went from 6 to 10, 13 - 10 + 6 gives 9 new ones.
    const int32_t count = own - parent->substitutions.substitution_count +
                          parent->substitutions.substitutions_at_presolve;
    return count > 0 ? count : 0;
}

bool mip_fixings_warrant_restart(const Env *env, MipSearch *search) {
    const Model *model = search->header.model;
    const ImplicationTable *table = search->parts.implications;
    if (model == nullptr || model->data == nullptr || table == nullptr || table->domain == nullptr)
        return false;
    const int64_t at_start = search->analysis.fixed_at_start;
    int64_t count =
        domain_fixed_count(table->domain) - at_start + mip_new_substitution_count(search);
    // With aggregation on, the reductions the symmetry data allows count
    // as well: a restart's presolve can carry them out.
    const MipSymmetry *symmetry = search->symmetry.symmetry;
    if (env->pv.Aggregate != 0 && symmetry != nullptr)
        count += int64_t{symmetry->kind3_moved_columns} + symmetry->kind4_moved_columns +
                 symmetry->kind5_moved_columns;
    // Columns fixed at the start count neither as progress nor as size. With 1000 columns and 100
    // fixed at the start the limit is 900 / 5 + 10 = 190, so 191 reductions are needed.
    return count > (model->data->num_vars - at_start) / 5 + 10;
}

int root_miqcp_form_check(const double *lp_point, double lp_obj, MipSearch *search,
                          WorkCounter *work) {
    (void)lp_point;
    (void)lp_obj;
    (void)work;
    const ModelData *data = search->header.model->data;
    const int32_t form = search->header.env->pv.PreMIQCPForm;
    if (data->num_qnzs <= 0 || search->root.miqcp_form_state != -1 || (form != 2 && form != -1))
        return 0;
    // Presolve has no test yet of whether a point asks for another form of
    // the quadratic objective: the answer is no, and nothing changes.
    return 0;
}

// How far bound lies above the bound reached without cuts, or 0 where the comparison is not made:
// with bilinear terms or nonlinear constraints, or too early in the root.
double root_no_cut_lead(const MipSearch *search, double bound, int32_t round, double work_now) {
    const Model *model = search->header.model;
    if (model->data->num_bilinear > 0 || model_has_nl_constraints(model) != 0) return 0.0;
    const double solved = search->root.root_lp_solved_work;
    const double since_root_lp = solved >= 0.0 ? work_now - solved : 0.0;
    // Up to round 3 the comparison waits for 1e9 units of work since the root LP; from round 4 on
    // it is made at once. A negative solved mark counts as no work.
    if (round <= 3 && since_root_lp < 1e9) return 0.0;
    const NodeQueue *queue = mip_root_search(search)->parts.node_queue;
    // Without a node queue the lead comes out near 1e100, so a caller that compares it with a
    // limit sees a very large lead.
    const double no_cut_bound = queue != nullptr ? queue->driver_bounds[0] : -1e100;
    return bound - no_cut_bound;
}

void root_choose_var_branch(const Model *model, MipSearch *search, const double *reduced_costs) {
    if (search->settings.strategy.var_branch != -1 || reduced_costs == nullptr ||
        mip_root_search(search)->restarts.restart_count != 0)
        return;
    const ModelData *data = model->data;
    if (model_is_qp(model) != 0) return;
    const bool mixed = data->num_bin_vars > 0 && data->num_bin_vars < data->num_vars;
    // A model with some but not only binary columns keeps the automatic choice in the main search;
    // helper searches and sub-solves go on to the test below.
    if (mixed && helper_link_of_search(search) == nullptr &&
        search->header.env->context.sub_solve_level == 0)
        return;
    const double tol = 10.0 * search->header.env->pv.OptimalityTol;
    int64_t k = 0;
    for (int32_t j = 0; j < data->num_vars; j++)
        if (std::fabs(reduced_costs[j]) > tol) k++;
    // Few nonzero reduced costs select rule 1: with 300 rows and 700 columns, up to 200 of them
    // do.
    if (5 * k <= static_cast<int64_t>(data->num_constrs) + data->num_vars)
        search->settings.strategy.var_branch = 1;
}

bool mip_is_set_partitioning(const MipSearch *search) {
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return false;
    const ModelData *data = model->data;
    if (data->num_constrs <= 0 || data->num_sos > 0 || data->num_qconstrs > 0 ||
        data->num_nl_constrs > 0 || data->num_gen_constrs > 0)
        return false;
    const double step = search->objective.objective_step;
    // A step of -1e100 skips the objective test. Otherwise the step must be positive and the best
    // solution exactly one step above the root bound: with bound 40 and step 1, 41 passes and 42
    // does not.
    if (step != -1e100) {
        if (!(step > 0.0)) return false;
        if (std::fabs(mip_pool_best_obj(search) - (search->root.root_bound + step)) > 1e-6)
            return false;
    }
    for (int32_t j = 0; j < data->num_vars; j++)
        if (data->lin.vtype[j] != 'B') return false;
    for (int32_t r = 0; r < data->num_constrs; r++)
        if (data->lin.sense[r] != '=' || std::fabs(data->lin.rhs[r] - 1.0) > 1e-10) return false;
    const LinearMatrix &a = data->matrix;
    // The scan of the matrix comes last because it costs the most. A column without entries
    // passes.
    for (int32_t j = 0; j < data->num_vars; j++)
        for (int64_t k = a.col_beg[j]; k < a.col_beg[j] + a.col_len[j]; k++)
            if (std::fabs(a.coef[k] - 1.0) > 1e-10) return false;
    return true;
}
