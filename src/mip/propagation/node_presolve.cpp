// Node presolve: the node's bounds, intersected with the global bounds,
// are propagated by the traced engine, and the bounds it tightens go back
// to the node.
#include "mip/propagation/node_presolve.h"

#include <algorithm>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/node_propagation.h"
#include "mip/propagation/propagation_work.h"
#include "mip/propagation/quadratic_propagation.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

// Node bounds crossing the global ones by more than this make the node
// infeasible before any propagation; differences below it are not
// announced.
constexpr double PRESOLVE_CROSS_TOL = 1e-6;
// Columns narrower than this count as fixed.
constexpr double PRESOLVE_FIXED_WIDTH = 1e-10;

// The per-call memory: working bounds, queues and the kernels' scratch.
struct PresolveCall {
    // The environment comes from the model and must be set before presolve runs, because each
    // queue and array is allocated through it and call_free needs it as well.
    Env *env = nullptr;
    EnvArray<double> lb;
    EnvArray<double> ub;
    // A queue that the call does not need stays null. That null also acts as a switch further on:
    // without nonlinear_rows the target gets no scratch.
    IndexSet *rows = nullptr;
    IndexSet *worker_rows = nullptr;
    IndexSet *search_rows = nullptr;
    IndexSet *nonlinear_rows = nullptr;
    QuadRowScratch scratch;
};

// Runs after presolve whatever its result, so it also meets the state left when make_queues stops
// half way, with the later queues still null.
void call_free(PresolveCall *call) {
    index_set_free(call->env, &call->rows);
    index_set_free(call->env, &call->worker_rows);
    index_set_free(call->env, &call->search_rows);
    index_set_free(call->env, &call->nonlinear_rows);
}

// Creates the queues this call can use, sized from the model and the learned-row stores. The range
// of the row queue starts at -m, so negative entries are allowed for linear rows; with 3 linear
// constraints, 1 SOS and 2 function constraints the two limits passed are -3 and 7.
int make_queues(const NodePresolveInput *in, bool learned, PresolveCall *call, WorkCounter *work) {
    const ModelData *d = in->model->data;
    const int32_t m = d->num_constrs;
    Env *env = call->env;
    KSM_TRY(index_set_create(env, -m, m + d->num_sos + d->num_nlfunc + 1, &call->rows, work));
    // The worker's store is read without a null test, which holds because learned is true only
    // when the call has a worker context.
    if (learned)
        KSM_TRY(index_set_create(env, 0, learned_rows_count(in->worker_context->store) + 1,
                                 &call->worker_rows, work));
    const LearnedRowStore *search_store =
        in->search != nullptr ? in->search->parts.learned_rows[0] : nullptr;
    if (in->use_search_rows != 0 && learned_rows_count(search_store) > 0)
        KSM_TRY(index_set_create(env, 0, learned_rows_count(search_store) + 1,
                                 &call->search_rows, work));
    // Quadratic constraints and bilinear terms share one queue, and the scratch is reserved under
    // the same condition, so the two are present or absent together.
    if (d->num_qconstrs + d->num_bilinear > 0) {
        KSM_TRY(index_set_create(env, 0, d->num_qconstrs + d->num_bilinear + 1,
                                 &call->nonlinear_rows, work));
        KSM_TRY(propagation_scratch_reserve(env, &call->scratch, in->model));
    }
    return 0;
}

// The cursor cache covers every linear row; it carries over from a call
// at the same node and from the parent to its child, and starts empty
// otherwise.
int prepare_cache(Env *env, NodePresolveCache *cache, const NodePresolveInput *in, bool afresh,
                  int32_t m) {
    if (cache == nullptr) return 0;
    // Only a first call at a node compares numbers. With cursors left by node 7, a first call at
    // node 12 keeps them if its parent is 7 and clears them if its parent is 5.
    bool clear = afresh && cache->node_number != in->parent_number;
    if (cache->row_cursors.empty() || cache->row_count < m) {
        // Two cursors per row, with at least one row's worth, so that a model without linear rows
        // gets a nonempty array and does not resize on every call. The product is taken in 64 bits
        // because 2 * m can overflow 32.
        KSM_TRY(cache->row_cursors.resize(env, 2 * static_cast<int64_t>(std::max(m, 1))));
        cache->row_count = m;
        clear = true;
    }
    // Clears up to row_count rather than m, since an array sized for an earlier, larger row count
    // is kept and its tail must not hold old cursors.
    if (clear)
        for (int64_t k = 0; k < 2 * static_cast<int64_t>(cache->row_count); k++)
            cache->row_cursors[k] = 0;
    cache->node_number = in->node_number;
    return 0;
}

// Announces one bound: in forced mode, without a reason and without the
// trail, so that the constraints of the column are queued even when the
// working bound already holds the value.
int announce(PropagationTarget *target, int32_t col, char sense, double value, int *infeasible,
             WorkCounter *work) {
    // The trail is detached for this one bound and put back before the result is returned, so an
    // error or an infeasible bound still leaves the target with its trail.
    PropagationWork *trail = target->trail;
    target->trail = nullptr;
    const int rc = propagation_apply_bound(target, col, sense, value, -1, 1.0, APPLY_FORCED, 0,
                                           infeasible, work);
    target->trail = trail;
    return rc;
}

// The node's changes from the progress counters on, and the branching
// column when none of them bounds it on the branching side.  Each is
// announced with the column's bound at the node on that side (the node's
// bound intersected with the global one), which holds the change's value
// and may be tighter: a column that was put back to its global bounds
// gets all of the node's bound again.
int announce_changes(PropagationTarget *target, const NodePresolveInput *in,
                     const NodePresolveProgress *from, int *infeasible, WorkCounter *work) {
    const NodePresolveChanges *ch = &in->changes;
    const auto upper = [&](int32_t j) { return std::min(in->node_ub[j], in->global_ub[j]); };
    const auto lower = [&](int32_t j) { return std::max(in->node_lb[j], in->global_lb[j]); };
    bool branch_done = ch->branch_column < 0;
    const auto note = [&](int32_t col, char sense) {
        // An '=' change sets both sides and so covers either branching direction. For branching
        // column 4 with '<', a change (4, '=') or (4, '<') counts, while (4, '>') does not.
        if (col == ch->branch_column && (sense == ch->branch_sense || sense == '='))
            branch_done = true;
    };
    // A negative count means that nothing was announced yet, so it starts at entry 0.
    for (int32_t k = std::max(from->changes_done, 0); k < ch->change_count; k++) {
        const NodeBoundChange &c = ch->changes[k];
        work_counter_charge(work, 3.0);
        // An '=' change passes both tests and is announced twice, upper side first. Infeasibility
        // ends the function with 0, since it is a result and not an error; the caller reads the
        // flag.
        if (c.sense != '>') {
            KSM_TRY(announce(target, c.column, '<', upper(c.column), infeasible, work));
            if (*infeasible) return 0;
        }
        if (c.sense != '<') {
            KSM_TRY(announce(target, c.column, '>', lower(c.column), infeasible, work));
            if (*infeasible) return 0;
        }
        note(c.column, c.sense);
    }
    // A column set to 0 is announced through its upper bound alone and a column set to 1 through
    // its lower bound alone. The value comes from the bound arrays, not from the literal 0 or 1.
    for (int32_t k = from->zeros_done; k < ch->zero_count; k++) {
        work_counter_charge(work, 2.0);
        KSM_TRY(announce(target, ch->zero_columns[k], '<', upper(ch->zero_columns[k]), infeasible,
                         work));
        if (*infeasible) return 0;
        note(ch->zero_columns[k], '<');
    }
    for (int32_t k = from->ones_done; k < ch->one_count; k++) {
        work_counter_charge(work, 2.0);
        KSM_TRY(announce(target, ch->one_columns[k], '>', lower(ch->one_columns[k]), infeasible,
                         work));
        if (*infeasible) return 0;
        note(ch->one_columns[k], '>');
    }
    // Only entries visited in this call can set branch_done, so a repeated call whose new entries
    // do not bound the branching column announces its branching bound again.
    if (!branch_done && (ch->branch_sense == '<' || ch->branch_sense == '>')) {
        const int32_t j = ch->branch_column;
        const double v = ch->branch_sense == '<' ? upper(j) : lower(j);
        KSM_TRY(announce(target, j, ch->branch_sense, v, infeasible, work));
    }
    return 0;
}

// Puts the columns the node's own changes touched back to their global
// bounds, latest change first.
void restore_touched(const NodePresolveChanges *ch, const double *glb, const double *gub,
                     double *lb, double *ub, WorkCounter *work) {
    for (int32_t k = ch->change_count - 1; k >= 0; k--) {
        const NodeBoundChange &c = ch->changes[k];
        // Only the side that the change set is widened. If the parent had upper bound 5, the
        // global one is 10 and the node's change is '<' 3, the bound goes to 10, not 5. The result
        // contains the node's own region, which is why deductions made there stay valid at the
        // node.
        if (c.sense != '<') lb[c.column] = glb[c.column];
        if (c.sense != '>') ub[c.column] = gub[c.column];
    }
    for (int32_t k = 0; k < ch->zero_count; k++) ub[ch->zero_columns[k]] = gub[ch->zero_columns[k]];
    for (int32_t k = 0; k < ch->one_count; k++) lb[ch->one_columns[k]] = glb[ch->one_columns[k]];
    work_counter_charge(work, 6.0 * ch->change_count + 3.0 * (ch->zero_count + ch->one_count));
}

// Appends one entry, growing the three parallel arrays together: 16 entries at first, then 32, 64
// and so on. Only the capacity of columns is tested, so the arrays must be resized as a group. The
// count rises last, after all three values are stored.
int add_tightening(Env *env, NodePresolveOutcome *out, int32_t col, char sense, double value) {
    if (out->count >= out->columns.capacity() || out->columns.empty()) {
        const int64_t need = std::max<int64_t>(16, 2 * static_cast<int64_t>(out->count));
        KSM_TRY(out->columns.resize(env, need));
        KSM_TRY(out->senses.resize(env, need));
        KSM_TRY(out->values.resize(env, need));
    }
    out->columns[out->count] = col;
    out->senses[out->count] = sense;
    out->values[out->count] = value;
    out->count++;
    return 0;
}

// Every working bound tighter than both the node's and the global bound
// by more than IntFeasTol, and the number of fixed columns.
int collect_tightenings(Env *env, const NodePresolveInput *in, const double *lb,
                        const double *ub, NodePresolveOutcome *out, WorkCounter *work) {
    const int32_t n = in->model->data->num_vars;
    const double tol = in->model->env->pv.IntFeasTol;
    for (int32_t j = 0; j < n; j++) {
        // Counts columns that were already fixed before propagation too. A column whose bounds
        // cross slightly has a negative width and also counts.
        if (ub[j] - lb[j] < PRESOLVE_FIXED_WIDTH) out->fixed_count++;
        // Comparing with the tighter of the two starting bounds keeps out what the global bounds
        // already gave. With node bound 0, global bound 2 and tolerance 1e-5, a working bound of 2
        // is not listed but 3 is. One column can give two entries, the lower bound first.
        if (lb[j] > std::max(in->node_lb[j], in->global_lb[j]) + tol)
            KSM_TRY(add_tightening(env, out, j, '>', lb[j]));
        if (ub[j] < std::min(in->node_ub[j], in->global_ub[j]) - tol)
            KSM_TRY(add_tightening(env, out, j, '<', ub[j]));
    }
    work_counter_charge(work, 6.0 * n);
    return 0;
}

// Does the work in fixed stages: trail and learned-row context, working bounds, queues,
// announcements, propagation, collection. Infeasibility returns 0 with out->infeasible set, and a
// nonzero return means an error. Whatever was allocated in call is left for the caller to release.
int presolve(const NodePresolveInput *in, NodePresolveProgress *progress,
             NodePresolveCache *cache, NodePresolveOutcome *out, PresolveCall *call,
             WorkCounter *work) {
    const ModelData *d = in->model->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    Env *env = call->env;
    const NodePresolveChanges *ch = &in->changes;
    const bool never = progress->changes_done < 0;

    PropagationWork *trail = nullptr;
    // The slot is read only after the reset, which may have created the record. Above 1000000000
    // columns the trail stays null, and that also turns learned off below.
    if (in->trail_slot != nullptr && n <= 1000000000) {
        KSM_TRY(propagation_work_reset(env, in->trail_slot, in->search, work));
        trail = *in->trail_slot;
    }
    LearnedRowContext *ctx = in->trail_slot != nullptr ? in->worker_context : nullptr;
    // Following the search comes first, so that aging acts on the rows of this search, and both
    // precede make_queues, which takes the size of the worker queue from the store.
    if (ctx != nullptr) {
        learned_row_context_follow(env, ctx, in->search);
        learned_row_context_age(ctx, work);
    }
    const bool learned = trail != nullptr && ctx != nullptr;

    KSM_TRY(call->lb.reserve(env, std::max(n, 1)));
    KSM_TRY(call->ub.reserve(env, std::max(n, 1)));
    KSM_TRY(make_queues(in, learned, call, work));
    double *lb = call->lb.data();
    double *ub = call->ub.data();

    work_counter_charge(work, 6.0 * n);
    for (int32_t j = 0; j < n; j++) {
        lb[j] = std::max(in->node_lb[j], in->global_lb[j]);
        ub[j] = std::min(in->node_ub[j], in->global_ub[j]);
        // A small crossing is let through: 1.0000005 against an upper bound of 1 goes on to
        // propagation, while 1.00001 ends the call with no conflict row.
        if (lb[j] > ub[j] + PRESOLVE_CROSS_TOL) {
            out->infeasible = 1;
            return 0;
        }
    }

    if (learned && never) {
        const int32_t rows = learned_rows_count(ctx->store);
        const bool stamped = in->stamp_floor >= 0.0;
        // The comparison is strict: with a floor of 40, a row stamped 40 is left out and one
        // stamped 41 is queued. Repeated calls skip this seeding.
        for (int32_t i = 0; i < rows; i++)
            if (!stamped || ctx->stamp[i] > in->stamp_floor) index_set_add(call->worker_rows, i);
        work_counter_charge(work, (stamped ? 3.0 : 2.0) * rows);
    }

    // The target points at the working arrays of this call, so bounds applied through it are what
    // collect_tightenings reads at the end. The field worker_rows is the row store, while
    // queues.worker_rows is the set of rows waiting; both are null unless learned holds.
    PropagationTarget target;
    target.model = in->model;
    target.search = in->search;
    target.node = in->node;
    target.worker_context = learned ? ctx : nullptr;
    target.worker_rows = learned ? ctx->store : nullptr;
    target.trail = trail;
    target.lb = lb;
    target.ub = ub;
    target.queues.rows = call->rows;
    target.queues.worker_rows = call->worker_rows;
    target.queues.nonlinear_rows = call->nonlinear_rows;
    target.queues.search_rows = call->search_rows;
    target.scratch = call->nonlinear_rows != nullptr ? &call->scratch : nullptr;

    ConflictGlobals globals;
    globals.env = env;
    globals.lb = in->global_lb;
    globals.ub = in->global_ub;
    globals.types = propagation_column_types(in->search, in->model);

    // Bounds inherited from a presolved parent need no new announcement, so the change lists are
    // enough. Without such a parent, a first call must find the differences by comparing every
    // column with its global bounds.
    const bool incremental = !never || in->parent_presolved != 0;
    KSM_TRY(prepare_cache(env, cache, in, never, m));
    // Taken after prepare_cache, because a resize there can move the cursors.
    int32_t *row_cache = cache != nullptr ? cache->row_cursors.data() : nullptr;
    int infeasible = 0;
    int conflict = 0;

    if (incremental) {
        NodePresolveProgress from = *progress;
        // Works on a copy: the caller's counters are advanced by node_presolve_bounds only after
        // this function returns.
        if (never) from = NodePresolveProgress{0, 0, 0};
        if (never && learned && index_set_size(call->worker_rows) > 0) {
            // The learned rows first see the bounds the node started from
            // (its own changes taken back); what they derive there holds
            // at the node too.
            restore_touched(ch, in->global_lb, in->global_ub, lb, ub, work);
            KSM_TRY(propagation_run(&target, &globals, row_cache, &infeasible, &conflict, work));
            // Infeasible even with the touched columns widened to their global bounds, so the
            // tighter node is infeasible too and its changes need not be announced.
            if (infeasible) {
                out->infeasible = 1;
                out->conflict_row = conflict;
                return 0;
            }
        }
        // Also puts the node's own bounds back after restore_touched, since the announced values
        // are read from the node's arrays and not from the widened working ones.
        KSM_TRY(announce_changes(&target, in, &from, &infeasible, work));
    } else {
        const double *glb = in->global_lb;
        const double *gub = in->global_ub;
        for (int32_t j = 0; j < n && !infeasible; j++) {
            work_counter_charge(work, 4.0);
            // A node bound of 3 over a global bound of 0 is announced, while 0.0000005 over 0 is
            // not, although the working bound already holds it.
            if (in->node_lb[j] > glb[j] + PRESOLVE_CROSS_TOL)
                KSM_TRY(announce(&target, j, '>', lb[j], &infeasible, work));
            if (!infeasible && in->node_ub[j] < gub[j] - PRESOLVE_CROSS_TOL)
                KSM_TRY(announce(&target, j, '<', ub[j], &infeasible, work));
        }
    }
    // Announcements run without the trail, so no conflict row is reported for infeasibility found
    // here.
    if (infeasible) {
        out->infeasible = 1;
        return 0;
    }

    KSM_TRY(propagation_run(&target, &globals, row_cache, &infeasible, &conflict, work));
    if (infeasible) {
        out->infeasible = 1;
        out->conflict_row = conflict;
        return 0;
    }
    return collect_tightenings(env, in, lb, ub, out, work);
}

}  // namespace

int node_presolve_bounds(const NodePresolveInput *input, NodePresolveProgress *progress,
                         NodePresolveCache *cache, NodePresolveOutcome *outcome,
                         WorkCounter *work) {
    // A failed test returns before the outcome or the counters are touched. The cache is not
    // tested because it is optional.
    if (input == nullptr || progress == nullptr || outcome == nullptr || input->model == nullptr ||
        input->model->data == nullptr || input->node_lb == nullptr || input->node_ub == nullptr ||
        input->global_lb == nullptr || input->global_ub == nullptr)
        return ERR_NULL_ARGUMENT;
    // The outcome record can be reused from call to call: the results are reset here, and the
    // arrays keep their capacity.
    outcome->infeasible = 0;
    outcome->conflict_row = 0;
    outcome->fixed_count = 0;
    outcome->count = 0;
    PresolveCall call;
    call.env = input->model->env;
    const int rc = presolve(input, progress, cache, outcome, &call, work);
    call_free(&call);
    // An error may come after some entries were added, so the partial list is dropped.
    if (rc != 0) outcome->count = 0;
    // The counters advance after an error or an infeasible result as well. Even with empty lists
    // changes_done becomes 0, so the next call no longer counts as the first.
    progress->changes_done = input->changes.change_count;
    progress->zeros_done = input->changes.zero_count;
    progress->ones_done = input->changes.one_count;
    return rc;
}

// Fills the node part of input, runs node_presolve_bounds and records the tightenings. The input
// keeps pointers into the node's own arrays and lists, so it has to be filled again whenever those
// may have changed, as happens on every call here.
int node_presolve(MipNode *node, NodeRelaxation *relaxation, NodePresolveInput *input,
                  NodePresolveProgress *progress, NodePresolveCache *cache,
                  int *found_conflict, WorkCounter *work) {
    if (found_conflict != nullptr) *found_conflict = 0;
    if (node == nullptr || input == nullptr || node->record == nullptr ||
        node->record->lower == nullptr || node->record->upper == nullptr)
        return ERR_NULL_ARGUMENT;
    MipNodeRecord *record = node->record;
    input->node_lb = record->lower;
    input->node_ub = record->upper;
    NodePresolveChanges &ch = input->changes;
    ch.changes = node->changes.data();
    ch.change_count = node->change_count;
    ch.zero_columns = mip_node_zero_columns(node);
    ch.zero_count = node->zero_count;
    ch.one_columns = mip_node_one_columns(node);
    ch.one_count = node->one_count;
    ch.branch_column = record->branch_column;
    ch.branch_sense = record->branch_sense;
    input->node = node;
    input->node_number = node->number;
    const MipNode *parent = node->parent;
    input->parent_number = parent != nullptr ? parent->number : -1.0;
    // No flag says that the parent was presolved; a parent that still has its record with both
    // bound arrays is taken as such.
    input->parent_presolved = parent != nullptr && parent->record != nullptr &&
                              parent->record->lower != nullptr &&
                              parent->record->upper != nullptr;

    NodePresolveOutcome outcome;
    KSM_TRY(node_presolve_bounds(input, progress, cache, &outcome, work));
    // Set before the infeasibility test, because an infeasible node is a case in which a conflict
    // row can be left.
    if (found_conflict != nullptr) *found_conflict = outcome.conflict_row;
    if (outcome.infeasible) {
        mip_node_set_state(node, NODE_INFEASIBLE);
        return 0;
    }
    record->fixed_count = outcome.fixed_count;
    // With nothing to record the lists do not grow, and the counters set by node_presolve_bounds
    // are already right.
    if (outcome.count == 0) return 0;
    // Starts null because a failed add jumps to cleanup, where the list is released on success and
    // failure alike.
    BoundChangeList *list = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(bound_change_list_add(node, &list, outcome.count, outcome.columns.data(),
                                       outcome.values.data(), outcome.senses.data(), 0, work));
    KSM_TRY_GOTO(bound_change_list_apply(node, relaxation, list, work));
cleanup:
    bound_change_list_free(input->model->env, &list);
    // The node's lists now hold the recorded changes, which are already
    // propagated: the next call starts beyond them.
    progress->changes_done = node->change_count;
    // If recording grows a list from 2 entries to 5, the next call starts at entry 5 and does not
    // announce the three deduced bounds again.
    progress->zeros_done = node->zero_count;
    progress->ones_done = node->one_count;
    return rc;
}

// Without a search the answer is 0, and without the timer it is 1, as there is then no spending to
// hold back.
int search_learned_rows_in_budget(MipSearch *search) {
    if (search == nullptr) return 0;
    const Timer *budget = mip_timer_at(search, MIP_TIMER_INFPROOF);
    if (budget == nullptr) return 1;
    // The total the driver keeps for the search and its concurrent
    // searches: the same on every worker, whatever each has done so far.
    const double total = mip_timer_sum(search, -1, nullptr);
    // The constant lets the rows take part early on, when 1% of the total is still tiny: at a
    // total of 0 the limit is 1e7, and at 5e9 it is 6e7.
    return budget->value <= 0.01 * total + 1e7 ? 1 : 0;
}

// The limits are tested after the callback has run, so the answer reflects the state it leaves.
// Without a search nothing is polled and the result is 0.
int mip_poll_and_check_limits(MipSearch *search, MipWorker *worker, WorkCounter *work) {
    if (search == nullptr) return 0;
    Env *env = mip_root_search(search)->header.env;
    poll_user_callback(env, worker);
    return check_limits(env, work) != 0 ? 1 : 0;
}
