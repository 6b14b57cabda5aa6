// Bound propagation at the nodes of a MIP search: node presolve over the
// worker's traced propagation, between the node's bounds and the global
// bounds of the search.
#include "mip/propagation/node_propagation.h"

#include "mip/branching/mip_node.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_presolve.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/search/node_processing.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The bounds valid in the whole tree: the implication store's global pair
// when it covers the model's columns, else the search domain's bounds.
void global_bounds(MipSearch *search, int32_t n, const double **lb, const double **ub) {
    *lb = nullptr;
    *ub = nullptr;
    ImplicationTable *table = search->parts.implications;
    if (table != nullptr && table->store != nullptr && table->store->ncols == n &&
        table->store->global_lower.data() != nullptr &&
        table->store->global_upper.data() != nullptr) {
        *lb = table->store->global_lower.data();
        *ub = table->store->global_upper.data();
        return;
    }
    *lb = mip_domain_lb(search);
    *ub = mip_domain_ub(search);
}

// The watermarks not yet set take the node's change counts.
void mark_taken(const MipNode *node, int32_t *general_mark, int32_t *zero_mark,
                int32_t *one_mark) {
    if (general_mark != nullptr && *general_mark < 0) *general_mark = node->change_count;
    if (zero_mark != nullptr && *zero_mark < 0) *zero_mark = node->zero_count;
    if (one_mark != nullptr && *one_mark < 0) *one_mark = node->one_count;
}

// The first column whose domain bounds cross by more than tol makes the
// node infeasible.  Work 2 per column tested.
void domain_crossing_test(MipNode *node, NodeDomain *domain, double tol,
                          WorkCounter *work) {
    const double *lower = domain_lower_bounds(domain);
    const double *upper = domain_upper_bounds(domain);
    const int32_t n = domain->counts.num_cols;
    int32_t tested = 0;
    for (int32_t j = 0; j < n; j++) {
        tested++;
        if (upper[j] - lower[j] < -tol) {
            mip_node_set_state(node, NODE_INFEASIBLE);
            break;
        }
    }
    work_counter_charge(work, 2.0 * tested);
}

// The Timer of index `index` (as mip_timer_at numbers them) among the
// phase and activity Timers of a group; null past them.
Timer *group_timer(MipSearchTimerGroup *group, int32_t index) {
    if (index < 0) return nullptr;
    if (index < MIP_PHASE_TIMERS) return &group->phase[index];
    index -= MIP_PHASE_TIMERS;
    return index < MIP_ACTIVITY_TIMERS ? &group->activity[index] : nullptr;
}

void add_timer(Timer *into, double value) {
    if (into != nullptr) into->value += value;
}

// The end of a node presolve with learned rows: the work of its conflict
// analyses goes to the proof Timers, its learned-row counts to the
// statistics, of the worker's copies inside a parallel phase and of the
// search outside one.
void report_learned_rows(MipSearch *search, MipWorker *worker, WorkCounter *work) {
    LearnedRowContext &ctx = worker->parts.learned_rows;
    MipSearchTimerGroup *timers =
        mip_in_parallel_phase(search) ? &worker->work.timers : &search->timing.timers;
    const double spent = work != nullptr ? timer_elapsed(&ctx.timer, work) : ctx.timer.value;
    add_timer(group_timer(timers, MIP_TIMER_INFPROOF), spent);
    add_timer(group_timer(timers, MIP_TIMER_INFPROOF_PROPAGATION), spent);
    double *stats = mip_node_stats_block(worker);
    stats[MIP_STAT_PROOFS] += static_cast<double>(ctx.uses);
    stats[MIP_STAT_PROOF_FOUND] += static_cast<double>(ctx.successes);
}

}  // namespace

int node_propagate(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                   int32_t *general_mark, int32_t *zero_mark, int32_t *one_mark,
                   WorkCounter *work) {
    if (node == nullptr || node->record == nullptr) return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    // The domain refuses a change that would make bounds cross and marks
    // itself infeasible instead: no node below it is feasible.
    ImplicationTable *table = search->parts.implications;
    if (table != nullptr && table->domain != nullptr && domain_is_infeasible(table->domain)) {
        mark_taken(node, general_mark, zero_mark, one_mark);
        mip_node_set_state(node, NODE_INFEASIBLE);
        return 0;
    }
    // A node without bound arrays of its own, or without a worker, has
    // nothing to presolve: its bounds are the domain's, which are tested.
    if (worker == nullptr || node->record->lower == nullptr || node->record->upper == nullptr) {
        mark_taken(node, general_mark, zero_mark, one_mark);
        if (table != nullptr && table->domain != nullptr)
            domain_crossing_test(node, table->domain, search->header.env->pv.FeasibilityTol, work);
        return 0;
    }
    Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const int32_t n = model->data->num_vars;

    NodePresolveInput in;
    in.model = model;
    in.search = search;
    global_bounds(search, n, &in.global_lb, &in.global_ub);
    if (in.global_lb == nullptr || in.global_ub == nullptr) return 0;
    const bool proofs = search->header.infproof_level != 0;
    in.trail_slot = proofs ? &worker->parts.propagation_work : nullptr;
    in.worker_context = proofs ? &worker->parts.learned_rows : nullptr;
    // A child of a node this worker processed has seen the rows the worker
    // held then; only the rows learned since are new to it.
    const MipNode *parent = node->parent;
    if (parent != nullptr && mip_node_worker(parent) == worker->thread.index)
        in.stamp_floor = parent->stamp;
    in.use_search_rows = search_learned_rows_in_budget(search);

    NodePresolveProgress progress;
    progress.changes_done = general_mark != nullptr ? *general_mark : -1;
    progress.zeros_done = zero_mark != nullptr && *zero_mark > 0 ? *zero_mark : 0;
    progress.ones_done = one_mark != nullptr && *one_mark > 0 ? *one_mark : 0;
    if (progress.changes_done < 0) progress = NodePresolveProgress{};

    int conflict = 0;
    const int rc = node_presolve(node, relaxation, &in, &progress, &worker->parts.presolve_cache,
                                 &conflict, work);
    if (general_mark != nullptr) *general_mark = progress.changes_done;
    if (zero_mark != nullptr) *zero_mark = progress.zeros_done;
    if (one_mark != nullptr) *one_mark = progress.ones_done;
    if (rc == 0 && in.worker_context != nullptr) report_learned_rows(search, worker, work);
    return rc;
}
