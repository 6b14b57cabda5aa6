// The main loop's bookkeeping around the workers.
#include "mip/search/mip_codes.h"
#include "mip/search/mip_loop_support.h"

#include <algorithm>

#include "kestrum_c.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/node_select.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Without an active search the answer is the search passed in, not its root.
MipSearch *active_of(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    return root->links.active != nullptr ? root->links.active : search;
}

// The gain over the snapshot is what gets added; adding the whole copy would count the snapshot's
// share twice. A copy at 5.5 over a snapshot of 3.0 adds 2.5, one at 2.8 adds 0.
void merge_timer(Timer *into, const Timer *copy, const Timer *snapshot) {
    into->value += std::max(copy->value - snapshot->value, 0.0);
    into->seconds += std::max(copy->seconds - snapshot->seconds, 0.0);
}

void merge_group(Timer *into, const Timer *copy, const Timer *snapshot, int32_t count) {
    for (int32_t k = 0; k < count; k++) merge_timer(&into[k], &copy[k], &snapshot[k]);
}

}  // namespace

double mip_worker_timer_delta(MipWorker *worker, WorkCounter *work) {
    // Inside a phase the base is the snapshot of the phase start, which no
    // thread changes during the phase; the search's own Timers may be
    // charged meanwhile.
    MipSearch *active = active_of(worker->thread.search);
    const Timer *base = worker->work.phase_start != nullptr ? worker->work.phase_start->phase
                                                            : active->timing.timers.phase;
    // timer_elapsed is read on both sides with the same counter. The differences are summed with
    // their signs, without the floor at 0 that merge_timer applies.
    double delta = 0.0;
    for (int32_t k = 0; k < MIP_PHASE_TIMERS; k++)
        delta += timer_elapsed(&worker->work.timers.phase[k], work) -
                 timer_elapsed(&base[k], work);
    return delta;
}

void mip_merge_worker_stats(MipSearch *search, MipWorker *worker,
                            const MipSearchTimerGroup *timer_snapshot,
                            const double *stats_snapshot) {
    MipSearchTimerGroup &into = search->timing.timers;
    const MipSearchTimerGroup &copy = worker->work.timers;
    merge_group(into.phase, copy.phase, timer_snapshot->phase, MIP_PHASE_TIMERS);
    merge_group(into.activity, copy.activity, timer_snapshot->activity, MIP_ACTIVITY_TIMERS);
    merge_group(into.heuristic, copy.heuristic, timer_snapshot->heuristic, MIP_HEURISTIC_TIMERS);
    merge_group(into.cut, copy.cut, timer_snapshot->cut, MIP_CUT_TYPE_SLOTS);
    // A worker without a statistics block, or a call without a snapshot, merges Timers alone.
    if (worker->phase.stats.empty() || stats_snapshot == nullptr) return;
    const double *w = worker->phase.stats.data();
    double *s = search->stats;
    // Minima and maxima can take the worker's value directly, since merging the same value twice
    // changes nothing. The sums from slot 6 on need the snapshot: with search and snapshot at 10,
    // workers at 14 and 13 bring the search to 14 and then 17.
    for (int32_t k = 0; k < 2; k++) s[k] = std::min(s[k], w[k]);
    for (int32_t k = 2; k < 6; k++) s[k] = std::max(s[k], w[k]);
    for (int32_t k = 6; k < MIP_STAT_SLOTS; k++) s[k] += w[k] - stats_snapshot[k];
}

int worker_relaxation_for_node(MipNode *node, int32_t index, NodeRelaxation **slot,
                               WorkCounter *work) {
    MipSearch *search = node->record->search;
    (void)index;  // every worker's relaxation is made alike
    // A relaxation that already belongs to this search is kept as it is, without a warm start from
    // the node's basis.
    if (*slot != nullptr && (*slot)->search == search) return 0;
    node_relaxation_free(search->header.env, slot);
    KSM_TRY(node_relaxation_create(search, 0, slot, 1, work));
    node_relaxation_worker_settings(*slot);
    // A node that carries a basis in neither form leaves the new relaxation cold.
    if (node->record->basis.empty() && node->record->packed_basis.empty()) return 0;
    return node_relaxation_warm_start(*slot, node, work);
}

int mip_update_infproof_level(MipSearch *search, WorkCounter *work) {
    const int32_t previous = search->header.infproof_level;
    const int32_t fixed = search->header.env->pv.KEST_PAR_INFPROOF;
    // A fixed parameter skips all the measuring below. The return value tells whether the old
    // level was 0, not whether the level changed: going from 1 to 2 returns 0, staying at 0
    // returns 1.
    if (fixed != -1) {
        search->header.infproof_level = fixed;
        return previous == 0 ? 1 : 0;
    }
    // Once proofs are on, the doubled factor makes every test below easier to pass, so the level
    // does not flip back and forth around a threshold.
    const double g = previous == 0 ? 1.0 : 2.0;
    auto work_of = [&](int32_t slot) {
        const Timer *t = mip_timer_at(search, slot);
        return t != nullptr ? timer_elapsed(t, work) : 0.0;
    };
    // The large constant keeps the share small early on: proof work of 1e6 in a total of 1e9 gives
    // about 0.0005, under the first threshold.
    const double r1 = work_of(MIP_TIMER_INFPROOF) / (search->timing.timer_total + 1000000001.0);
    const double r2 = work_of(MIP_TIMER_INFPROOF_PROPAGATION) / (work_of(MIP_TIMER_NODE_PROPAGATION) + 1.0);
    // With no proof tried yet this ratio is 1, which counts as full success. The added ones here
    // and in the neighbouring ratios also keep a zero count or zero work out of the divisor.
    const double r3 = (search->stats[MIP_STAT_PROOF_FOUND] + 1.0) / (search->stats[MIP_STAT_PROOFS] + 1.0);
    const double r4 = work_of(MIP_TIMER_INFPROOF_PROBING) / (work_of(MIP_TIMER_NODE_PROBING) + 1.0);
    int32_t level = 0;
    // With g = 1, r1 = 0.02 and r2 = 0.05, the first test fails (0.005 against 0.02), but the
    // second pair holds (0.05 > 0.02 and 0.1 > 0.05), so the level becomes 1.
    if (0.005 * g > r1 || (0.05 * g > r1 && 0.1 * g > r2) || g * r3 > 0.1 * r1 + 0.02 * r2)
        level = 1;
    // Level 2 is reached only through level 1, by the same kind of test on the probing share.
    if (level == 1 && (0.1 * g > r4 || g * r3 > 0.1 * r4)) level = 2;
    search->header.infproof_level = level;
    return previous == 0 ? 1 : 0;
}

int mip_leave_outer_approximation(Env *env, MipSearch *search, WorkCounter *) {
    MipSearch *root = mip_root_search(search);
    NodeQueue *queue = root->parts.node_queue;
    if (queue == nullptr) return 0;
    // b becomes the smallest bound over the queue and the nodes the workers have in hand.
    double b = std::min(queue->heap_top_bound, queue->batch_top_bound);
    for (int64_t k = 0; k < root->header.workers.count(); k++) {
        const MipWorker &w = root->header.workers[k];
        b = std::min(b, std::min(w.nodes.best_bound, w.nodes.held_bound));
    }
    const double t = mip_cutoff_objective(root, 0);
    // A finite b counts as open work even when the heap and the file are empty, because a worker
    // may still hold the node it belongs to.
    const bool open_left = queue->main_heap.count > 0 || queue->file_node_count > 0 || b < 1e100;
    if (!mip_gap_reached(env, t, b) && open_left) return 0;
    // Nodes are set aside only while quadratic rows are relaxed by outer
    // approximation, which needs quadratic constraints; a search without
    // them cannot go back to the exact rows, and its bound over the
    // set-aside nodes stays unproven.
    root->header.status = KSM_SUBOPTIMAL;
    return 0;
}

int mip_submit_node_lp_point(MipNode *node, MipWorker *worker, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    if (rec->lp_data == nullptr || rec->lp_data->x == nullptr) return 0;
    return submit_node_lp_solution(node, worker, rec->lp_data->x, rec->lp_objective, work);
}

void mip_worker_give_back(MipWorker *worker, MipNode *node) {
    if (node == nullptr) return;
    if (mip_node_live_children(node) > 0)
        worker_defer_finished_node(worker, node);
    else
        worker_add_to_dive(worker->thread.search->header.env, worker, node);
}

int mip_branch_node_timed(MipNode **node, MipWorker *worker, Timer *timer, WorkCounter *counter,
                          MipNode *children[2]) {
    // The Timer is stopped before the result is checked, so an error return does not leave it
    // running, and offering the point below is not charged to branching.
    timer_start(timer, counter);
    const int rc =
        branch_node(node, worker, worker->parts.relaxation, children, 1, 1e100, counter);
    timer_stop(timer, counter);
    KSM_TRY(rc);
    // branch_node gets the address of the node pointer and may clear it, hence the tests before
    // the state is read.
    if (*node != nullptr && (*node)->record != nullptr && (*node)->record->state == NODE_INTEGRAL)
        KSM_TRY(mip_submit_node_lp_point(*node, worker, counter));
    return 0;
}
