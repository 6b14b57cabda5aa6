/*
 * Decides whether a MIP search goes on and, if not, with which status. In the status checks the
 * value 1 means go on, and any other value is the reason to stop or the signal to begin the
 * improvement phase. Functions such as mip_check_status gather the incumbent, bound and cutoff
 * from the search and its root, then hand them to a deciding function that works on these figures.
 * A root status other than 1 overrides what the limits would say. The remaining functions derive
 * cutoffs from the gap settings, count the open nodes the gap does not yet close, and adjust
 * threads or LP tolerances.
 */
#include "mip/search/mip_termination.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_queries.h"
#include "mip/solutions/solution_pool.h"
#include "runtime/child_env.h"
#include "runtime/limits.h"
#include "runtime/env.h"
#include "model/coef_stats.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

}  // namespace

// Takes a as the incumbent's objective and b as the lower bound. Either gap is enough, and a gap
// setting of 0 switches its test off. With MIPGap 1e-4, a = 100 and b = 99.995 the relative gap is
// 5e-5, so the result is 1.
int mip_gap_reached(const Env *env, double a, double b) {
    const double gap_abs = env->pv.MIPGapAbs;
    const double gap_rel = env->pv.MIPGap;
    if (gap_abs > 0.0 && a - b < gap_abs) return 1;
    // The floor of 1e-6 keeps the division defined when the objective is 0.
    if (gap_rel > 0.0 && a < 1e100 && (a - b) / std::max(std::fabs(a), 1e-6) < gap_rel) return 1;
    return 0;
}

// Turns the gap settings into an objective value below x that a node must beat to matter. With x =
// 100, MIPGap 0.01 and MIPGapAbs 0, y is 99 and the result about 99.0001. With both gaps 0, or no
// finite x, the result is 1e100, meaning no cutoff.
double mip_gap_cutoff_from(const Env *env, double x) {
    if (!(x < 1e100)) return 1e100;
    const double gap_abs = env->pv.MIPGapAbs;
    const double gap_rel = env->pv.MIPGap;
    const double shifted = x - gap_abs;
    // The slack of 1e-10 plus a millionth of the value puts the cutoff slightly above the exact
    // gap, so rounding does not cut off a value lying right on it.
    const double abs_cut = shifted + 1e-10 + 1e-6 * std::fabs(shifted);
    double y = x - gap_rel * std::max(std::fabs(x), 1e-6);
    y = y + 1e-10 + 1e-6 * std::fabs(y);
    const double rel_cut = (gap_rel > 0.0 && !(y > 1e100)) ? y : 1e100;
    // With both gaps set the smaller, stricter cutoff wins: x = 100, MIPGap 0.01 and MIPGapAbs 2
    // give about 98.0001 rather than 99.0001.
    return gap_abs > 0.0 ? std::min(rel_cut, abs_cut) : rel_cut;
}

// The first test that applies decides, so the order sets the precedence: proofs of optimality or
// infeasibility come before the objective stops, those before the node, iteration and solution
// limits, and the improvement start comes last.
int mip_status_decide(const MipSearch *search, const MipStatusFigures *figures) {
    const MipSearch *root = mip_root_search(search);
    const MipSearch *active = root->links.active != nullptr ? root->links.active : search;
    const Env *env = search->header.env;
    const double best = figures->best;
    const double d = figures->bound;
    if (root->header.status != 1) return root->header.status;
    // An infeasible domain means nothing is left to search, so an existing incumbent is thereby
    // proved optimal.
    if (figures->domain_infeasible) return best < 1e100 ? KSM_OPTIMAL : KSM_INFEASIBLE;
    if (d >= 1e100) return KSM_INFEASIBLE;
    if (d >= figures->cutoff) return KSM_OPTIMAL;
    if (best < 1e100 && mip_gap_reached(env, figures->cutoff_objective, d)) return KSM_OPTIMAL;
    // The slack of 1e-10 lets a value exactly equal to the stop setting count as having reached
    // it.
    if (best < env->pv.BestObjStop + 1e-10 || d > env->pv.BestBdStop - 1e-10)
        return KSM_USER_OBJ_LIMIT;
    const double node_limit = env->pv.NodeLimit;
    const double explored = root->nodes.explored_nodes;
    // A node limit of 0 still lets the root relaxation finish: the search stops here once the
    // active search has a root LP status. The max with 1 in the next test keeps that test from
    // firing before a node is explored.
    if (node_limit == 0.0 && active->root.root_lp_status >= 0) return KSM_NODE_LIMIT;
    if (explored >= std::max(1.0, node_limit)) return KSM_NODE_LIMIT;
    if (mip_total_iterations(root) >= env->pv.IterationLimit) return KSM_ITERATION_LIMIT;
    if (figures->solutions_found >= static_cast<double>(env->pv.SolutionLimit))
        return KSM_SOLUTION_LIMIT;
    // A search in its improvement phase is past the improvement start.
    if (root->header.mode == 2) return 1;
    // With ImproveStartGap 0.1, an incumbent of 100 and a bound of 95, the gap is 0.05 and the
    // improvement phase starts. The 5e99 test excludes the 1e100 that stands for no incumbent.
    const double improve_gap = env->pv.ImproveStartGap;
    if (improve_gap > 0.0 && std::fabs(best) < 5e99 &&
        improve_gap > std::fabs(best - d) / std::max(std::fabs(best), 1e-6))
        return MIP_IMPROVE_START;
    if (env->pv.ImproveStartNodes < 1e100 && std::fabs(best) < 5e99 &&
        root->nodes.explored_nodes > env->pv.ImproveStartNodes)
        return MIP_IMPROVE_START;
    return 1;
}

// Prints only while the root is still running and the incumbent meets the bound within 1e-10,
// although more solutions or scenarios are wanted. The mode, 1 to 3 at that point, indexes the
// text.
void mip_announce_completion_at(MipSearch *search, double best, double bound) {
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const int mode = mip_completion_mode(root);
    if (mode == 0 || root->log.completing != 0 || root->header.status != 1) return;
    if (!(best - bound <= 1e-10)) return;
    static const char *const what[] = {"", "solution pool", "multiple scenarios",
                                       "solution pool and multiple scenarios"};
    log_printf(root->header.env, "\n");
    log_printf(root->header.env, "Optimal solution found at node %g - now completing %s...\n",
               root->nodes.explored_nodes, what[mode]);
    // This flag makes later calls return early, so the message appears once per root search.
    root->log.completing = 1;
    root->log.header_printed = 0;
    root->log.last_log_time = -1.0;
    root->log.force_next_line = 0;
}

// Covers the time and work triggers of the improvement phase; the gap and node triggers are in
// mip_status_decide. Without an incumbent, or once the phase has begun, the answer is to go on.
int mip_check_improve_start_at(MipSearch *search, double best, const WorkCounter *counter) {
    const MipSearch *root = mip_root_search(search);
    if (root->header.status != 1) return root->header.status;
    const Env *env = search->header.env;
    const bool incumbent = std::fabs(best) < 1e99;
    if (!incumbent || root->header.mode == 2) return 1;
    if (env->pv.ImproveStartTime < 1e100 &&
        work_counter_elapsed_seconds(counter) > env->pv.ImproveStartTime)
        return MIP_IMPROVE_START;
    // The setting is in units of 1e9 of the counter's work: a value of 2 triggers above 2e9. A
    // null counter skips this test.
    if (env->pv.ImproveStartWork < 1e100 && counter != nullptr &&
        counter->work > env->pv.ImproveStartWork * 1e9)
        return MIP_IMPROVE_START;
    return 1;
}

// Ends the ramp-up of a distributed run by reporting a node limit. Sub-solves, models with
// quadratic or nonlinear constraints and runs that are not distributed go on.
int mip_check_rampup_stop(MipSearch *search) {
    const MipSearch *root = mip_root_search(search);
    const int status = root->header.status;
    if (status != 1) return status;
    const Env *env = search->header.env;
    if (env->context.sub_solve_level != 0) return 1;
    const Model *model = search->header.model;
    const bool nonlinear = model != nullptr && model->data != nullptr &&
                           (model->data->num_qconstrs > 0 || model->data->num_nl_constrs > 0 ||
                            model->data->num_nl_genconstrs > 0);
    if (nonlinear || env->pv.KEST_PAR_DISTRIBUTED != 1) return status;
    const int32_t rampup = env->pv.KEST_PAR_RAMPUPNODES;
    const double explored = root->nodes.explored_nodes;
    // With -1 the stop waits for a tree restart and then for more than 2000 further nodes: a
    // restart at node 500 stops at node 2501. A positive setting of 100 stops at node 101, and 0
    // never stops.
    if (rampup == -1) {
        if (root->restarts.tree_restarts > 0 && explored - root->restarts.nodes_at_restart > 2000.0)
            return KSM_NODE_LIMIT;
    } else if (rampup > 0 && explored > rampup) {
        return KSM_NODE_LIMIT;
    }
    return 1;
}

// Gives sub the threads that background jobs and helpers leave over: 8 threads with 2 jobs and 1
// helper leave 5. A result below 2 becomes 1. For a nested solve or a single-threaded search sub
// is left untouched.
void mip_remaining_threads(Env *sub, MipSearch *search) {
    if (search->header.env->context.sub_solve_level != 0) return;
    int threads = search->header.thread_count;
    if (threads <= 0) threads = get_thread_count(search->header.env);
    if (threads < 2) return;
    int n = threads;
    for (MipBackgroundJob *job : search->parts.background_jobs)
        if (job != nullptr) n--;
    if (search->parts.helper_count > 0) n -= search->parts.helper_count;
    RunSettings run = run_settings_keep();
    run.job.threads = n >= 2 ? n : 1;
    run_settings_apply(sub, &run, nullptr);
}

// A bound of 99 and a target gap of 0.01 give (99 + 1) * 0.01 + 99 = 100. Adding 1 keeps the
// margin positive when the bound is 0. Without a target or a finite bound the result is 1e100, no
// cutoff.
double mip_target_gap_cutoff_from(const Env *env, double bound) {
    const double g = env->pv.KEST_PAR_TARGETMIPGAP;
    if (g >= 1e100) return 1e100;
    if (bound <= -1e100) return 1e100;
    return (std::fabs(bound) + 1.0) * g + bound;
}

// Looks at the held heap alone and returns whether there is an incumbent; the number goes to
// *count. Without an incumbent every held node counts, and without a queue the count is 0.
int mip_count_open_outside_gap_at(const MipSearch *search, double incumbent,
                                  double cutoff_objective, int64_t *count) {
    *count = 0;
    const int has_incumbent = incumbent < 1e100 ? 1 : 0;
    const NodeQueue *queue = mip_root_search(search)->parts.node_queue;
    if (queue == nullptr) return has_incumbent;
    const Env *env = search->header.env;
    int64_t outside = 0;
    for (int32_t k = 0; k < queue->held_heap.count; k++) {
        const MipNode *node = queue->held_heap.nodes[k];
        // A node without its record has no bound to compare: it stays outside.
        const double bound = node->record != nullptr ? node->record->lower_bound : -1e100;
        if (!has_incumbent || !mip_gap_reached(env, cutoff_objective, bound)) outside++;
    }
    *count = outside;
    return has_incumbent;
}

// Counts over the queue's two heaps, the nodes kept in files and the workers' own heaps, measuring
// the gap from the pool's best objective. The return value is always 0.
int mip_count_unpruned_open_nodes(const MipSearch *search, int64_t *count) {
    *count = 0;
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const Env *env = search->header.env;
    const double a = mip_pool_best_obj(root);
    const bool incumbent = a < 1e100;
    auto outside = [&](double bound) { return !incumbent || !mip_gap_reached(env, a, bound); };
    // A node without its record has no bound to compare: it stays outside.
    auto node_bound = [](const MipNode *node) {
        return node != nullptr && node->record != nullptr ? node->record->lower_bound : -1e100;
    };
    int64_t n = 0;
    if (const NodeQueue *queue = root->parts.node_queue) {
        for (int32_t k = 0; k < queue->main_heap.count; k++)
            if (outside(node_bound(queue->main_heap.nodes[k]))) n++;
        for (int32_t k = 0; k < queue->held_heap.count; k++)
            if (outside(node_bound(queue->held_heap.nodes[k]))) n++;
        // Nodes in files are not examined one by one: batch_top_bound stands for them, so they
        // count all together or not at all.
        if (queue->file_node_count > 0 && outside(queue->batch_top_bound))
            n += static_cast<int64_t>(queue->file_node_count);
    }
    for (int64_t w = 0; w < root->header.workers.count(); w++) {
        const MipNodeList &heap = root->header.workers[w].nodes.node_heap;
        for (int32_t k = 0; k < heap.count; k++)
            if (outside(node_bound(heap.nodes[k]))) n++;
    }
    *count = n;
    return 0;
}

// Both limits report KSM_TIME_LIMIT, and a setting of 1e99 or more is off. The work limit is
// compared with the counter directly, without the 1e9 factor of ImproveStartWork.
int mip_check_soft_limits(MipSearch *search, const WorkCounter *counter) {
    const MipSearch *root = mip_root_search(search);
    if (root->header.status != 1) return root->header.status;
    const Env *env = search->header.env;
    const double work_limit = env->pv.KEST_PAR_VTIMESOFTLIMIT;
    if (work_limit < 1e99 && counter != nullptr && counter->work > work_limit) return KSM_TIME_LIMIT;
    const double time_limit = env->pv.KEST_PAR_TIMESOFTLIMIT;
    if (time_limit < 1e99 && work_counter_elapsed_seconds(counter) > time_limit)
        return KSM_TIME_LIMIT;
    return 1;
}

// The modes add up like bits: 1 for a pool search, 2 for more than one scenario, 3 for both.
// mip_announce_completion_at uses the sum as an array index, so the values must stay in step with
// its texts.
int mip_completion_mode(const MipSearch *search) {
    int mode = 0;
    if (search->settings.strategy.pool_search_mode > 0) mode += 1;
    if (search->scenarios.scenario_count > 1) mode += 2;
    return mode;
}

int mip_has_special_rows(const MipSearch *search) {
    static const int32_t special[] = {0, 2, 3, 6, 8, 9, 11, 12, 13, 14};
    for (int32_t k : special)
        if (search->analysis.row_class_counts[k] > 0) return 1;
    return 0;
}

// Sets bit 1 of *flags when no product term shares a column with the linear part or an earlier
// term. marks must be 0 at all these columns on entry and is 0 there again on return.
void products_disjoint(int32_t linear_count, const int32_t *linear_cols, int32_t term_count,
                       const int32_t *first_cols, const int32_t *second_cols, int32_t *marks,
                       int32_t *flags, WorkCounter *counter) {
    *flags = 0;
    for (int32_t k = 0; k < linear_count; k++) marks[linear_cols[k]] = 1;
    work_counter_charge(counter, 2.0 * linear_count);
    int32_t passed = 0;
    for (; passed < term_count; passed++) {
        const int32_t i = first_cols[passed];
        const int32_t j = second_cols[passed];
        // Both columns are tested before either is marked, so a square (i equal to j) passes. With
        // linear columns 0 and 1 and terms (2,3) and (3,4), the second term stops the walk at the
        // marked column 3.
        if (marks[i] != 0 || marks[j] != 0) break;
        marks[i] = 1;
        marks[j] = 1;
    }
    // The term that stopped the walk was looked at too.
    const int32_t looked = passed < term_count ? passed + 1 : passed;
    work_counter_charge(counter, 3.0 * looked);
    if (passed == term_count) *flags |= 1;
    for (int32_t k = 0; k < linear_count; k++) marks[linear_cols[k]] = 0;
    // Only the terms that passed have set marks; the one that stopped the walk set none, so
    // clearing ends before it.
    for (int32_t t = 0; t < passed; t++) {
        marks[first_cols[t]] = 0;
        marks[second_cols[t]] = 0;
    }
    work_counter_charge(counter, 2.0 * linear_count + 3.0 * looked);
}

namespace {

}  // namespace

int mip_check_status(MipSearch *search, WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    const SolutionPool *pool = root->parts.solution_pool;
    MipStatusFigures figures;
    figures.best = mip_pool_best_obj(search);
    figures.cutoff_objective = mip_cutoff_objective(search, 1);
    figures.bound = mip_objective_bound(search, 2);
    figures.cutoff = pool != nullptr ? pool->cutoff : 1e100;
    figures.solutions_found = pool != nullptr ? pool->insert_count : 0.0;
    Env *env = search->header.env;
    // The callback is polled only outside the parallel phase. The root status is read after it, so
    // a status set during the poll is returned before any limit is tested.
    if (root->header.in_parallel_phase == 0) poll_user_callback(env, nullptr);
    if (root->header.status != 1) return root->header.status;
    const int limit = check_limits(env, work);
    if (limit != 0) return limit;
    // An instance of a concurrent MIP run takes in the best objective and
    // bound the instances share (none for any other search).
    if (env->pv.KEST_PAR_CONCURRENTMODE == 1) {
        // These starting values are neutral: if the hook leaves them alone, the min and max below
        // change nothing.
        double shared_objective = 1e100;
        double shared_bound = -1e100;
        model_hooks()->driver.concurrent_shared_bounds(search, &shared_objective, &shared_bound);
        figures.best = std::min(figures.best, shared_objective);
        figures.bound = std::max(figures.bound, shared_bound);
    }
    const MipSearch *active = root->links.active != nullptr ? root->links.active : search;
    const ImplicationTable *table = active->parts.implications;
    // A missing implication table or domain counts as not infeasible.
    figures.domain_infeasible =
        table != nullptr && table->domain != nullptr && domain_is_infeasible(table->domain) ? 1
                                                                                           : 0;
    return mip_status_decide(search, &figures);
}

// An empty or missing root pool gives 1e100, which the check treats as no incumbent.
int mip_check_improve_start(MipSearch *search, const WorkCounter *work) {
    const SolutionPool *pool = mip_root_search(search)->parts.solution_pool;
    const double best = pool != nullptr && pool->count > 0 ? solution_pool_best_obj(pool) : 1e100;
    return mip_check_improve_start_at(search, best, work);
}

void mip_announce_completion(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    mip_announce_completion_at(search, mip_pool_best_obj(root), mip_objective_bound(root, 2));
}

double mip_target_gap_cutoff(const MipSearch *search) {
    return mip_target_gap_cutoff_from(search->header.env, mip_objective_bound(search, 2));
}

// The gap is measured from the cutoff objective, while the pool's best objective only tells
// whether an incumbent exists.
int mip_count_open_outside_gap(const MipSearch *search, int64_t *count) {
    return mip_count_open_outside_gap_at(search, mip_pool_best_obj(search),
                                         mip_cutoff_objective(search, 0), count);
}

// Acts when tol exceeds a permitted MIP gap and is at least as large as the gap still open, so
// that LP inaccuracy of that size could blur the remaining gap. With tol 1e-6, MIPGapAbs 1e-10 and
// an open gap of 5e-7, the absolute test holds.
void mip_tighten_node_lp_tolerance(const Env *env, MipSearch *search, double tol) {
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const double a = mip_pool_best_obj(root);
    if (!(a < 1e100) || !(tol > 1e-9)) return;
    const NodeQueue *queue = root->parts.node_queue;
    const double b =
        std::min(queue != nullptr ? queue->best_bound : -1e100, mip_cutoff_objective(root, 0));
    const bool relative = tol > env->pv.MIPGap && tol >= mip_gap(1, b, a);
    const bool absolute = tol > env->pv.MIPGapAbs && tol >= a - b;
    if (!relative && !absolute) return;
    RunSettings tight = run_settings_keep();
    tight.limit.optimality_tol = 1e-9;
    MipSearchHeader &header = root->header;
    // Only active workers that already have an LP model with an environment receive the tighter
    // tolerance; the others are passed over.
    for (int32_t i = 0; i < header.worker_slots && i < header.workers.count(); i++) {
        MipWorker &worker = header.workers[i];
        NodeRelaxation *relaxation = worker.parts.relaxation;
        if (worker.thread.active == 0 || relaxation == nullptr || relaxation->lp_model == nullptr ||
            relaxation->lp_model->env == nullptr)
            continue;
        run_settings_apply(relaxation->lp_model->env, &tight, nullptr);
    }
}
