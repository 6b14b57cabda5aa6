// Node probing on the LP candidates of a fractional node: both sides of a
// tentative split of each candidate are propagated on probe slots of
// their own, and the bounds that hold on every feasible side go back to
// the node.  At a node with symmetry, a second phase fixes whole orbits of
// binary candidates to the value orbital fixing moves towards: when that
// is infeasible, some member takes the other value in every solution of
// the node, and by symmetry the candidate may be that member.
#include "mip/propagation/node_lp_probing.h"

#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_presolve.h"
#include "mip/propagation/node_propagation.h"
#include "mip/propagation/propagation_work.h"
#include "mip/propagation/quadratic_propagation.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/search/node_processing.h"
#include "mip/symmetry/orbital_fixing.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

// A bound of the hull replaces the base bound only when it is tighter by
// more than this.
constexpr double HULL_MIN_MOVE = 1e-6;
// Candidates whose LP value is larger in magnitude are not probed.
constexpr double PROBE_MAX_VALUE = 1e10;

// One probe side's bounds: the working bounds over the columns, and the
// columns whose bounds the side's propagation touched, so that restoring
// the slot resets only those.
struct ProbeSlot {
    EnvArray<double> lb;
    EnvArray<double> ub;
    EnvArray<int32_t> list;
    EnvArray<int32_t> mark;
    int32_t count = 0;
};

// The per-call memory.
struct ProbeCall {
    Env *env = nullptr;
    const NodeProbeInput *in = nullptr;
    int32_t n = 0;
    EnvArray<double> base_lb;
    EnvArray<double> base_ub;
    ProbeSlot slots[2];
    EnvArray<int32_t> done;
    IndexSet *rows = nullptr;
    IndexSet *worker_rows = nullptr;
    IndexSet *search_rows = nullptr;
    IndexSet *nonlinear_rows = nullptr;
    QuadRowScratch scratch;
    PropagationWork *trail = nullptr;
    LearnedRowContext *ctx = nullptr;  // the worker's rows take part
    PropagationTarget target;
    ConflictGlobals globals;
};

void call_free(ProbeCall *call) {
    index_set_free(call->env, &call->rows);
    index_set_free(call->env, &call->worker_rows);
    index_set_free(call->env, &call->search_rows);
    index_set_free(call->env, &call->nonlinear_rows);
}

int make_queues(ProbeCall *call, WorkCounter *work) {
    const NodeProbeInput *in = call->in;
    const ModelData *d = in->model->data;
    const int32_t m = d->num_constrs;
    Env *env = call->env;
    KSM_TRY(index_set_create(env, -m, m + d->num_sos + d->num_nlfunc + 1, &call->rows, work));
    if (call->ctx != nullptr)
        KSM_TRY(index_set_create(env, 0, LEARNED_ROWS_NODE_LIMIT + 1, &call->worker_rows, work));
    const LearnedRowStore *search_store =
        in->search != nullptr ? in->search->parts.learned_rows[0] : nullptr;
    if (in->use_search_rows != 0 && learned_rows_count(search_store) > 0)
        KSM_TRY(index_set_create(env, 0, learned_rows_count(search_store) + 1,
                                 &call->search_rows, work));
    if (d->num_qconstrs + d->num_bilinear > 0) {
        KSM_TRY(index_set_create(env, 0, d->num_qconstrs + d->num_bilinear + 1,
                                 &call->nonlinear_rows, work));
        KSM_TRY(propagation_scratch_reserve(env, &call->scratch, in->model));
    }
    return 0;
}

void clear_queues(ProbeCall *call, WorkCounter *work) {
    IndexSet *sets[4] = {call->rows, call->worker_rows, call->search_rows, call->nonlinear_rows};
    for (IndexSet *set : sets)
        if (set != nullptr) index_set_clear(set, work);
}

int make_slot(Env *env, ProbeSlot *slot, const double *lb, const double *ub, int32_t n) {
    const int64_t size = std::max(n, 1);
    KSM_TRY(slot->lb.resize(env, size));
    KSM_TRY(slot->ub.resize(env, size));
    KSM_TRY(slot->list.resize(env, size));
    KSM_TRY(slot->mark.reserve_zeroed(env, size));
    for (int32_t j = 0; j < n; j++) {
        slot->lb[j] = lb[j];
        slot->ub[j] = ub[j];
    }
    slot->count = 0;
    return 0;
}

// Resets the listed columns of the slot to the base bounds.
void restore_slot(ProbeSlot *slot, const double *base_lb, const double *base_ub,
                  WorkCounter *work) {
    for (int32_t k = 0; k < slot->count; k++) {
        const int32_t j = slot->list[k];
        slot->lb[j] = base_lb[j];
        slot->ub[j] = base_ub[j];
        slot->mark[j] = 0;
    }
    work_counter_charge(work, 6.0 * slot->count);
    slot->count = 0;
}

// Points the target at slot k, with its changed-column record.
void aim_target(ProbeCall *call, int32_t k) {
    ProbeSlot *slot = &call->slots[k];
    PropagationTarget &t = call->target;
    t.lb = slot->lb.data();
    t.ub = slot->ub.data();
    t.changed.mark = slot->mark.data();
    t.changed.list = slot->list.data();
    t.changed.count = &slot->count;
}

int32_t worker_row_count(const ProbeCall *call) {
    return call->ctx != nullptr ? learned_rows_count(call->ctx->store) : 0;
}

// Propagates one side (col sense value) of a probe on slot k.  newest_row
// (-1 none) is a worker row learned on the other side, which is
// propagated first.  *infeasible 1 when the side has no feasible point;
// *learned 1 when conflict analysis added a worker row.
int probe_side(ProbeCall *call, int32_t k, int32_t col, char sense, double value,
               int32_t newest_row, int *infeasible, int *learned, WorkCounter *work) {
    *infeasible = 0;
    *learned = 0;
    clear_queues(call, work);
    if (call->trail != nullptr) {
        KSM_TRY(propagation_work_reset(call->env, call->in->trail_slot, call->in->search, work));
        call->trail = *call->in->trail_slot;
        call->target.trail = call->trail;
    }
    aim_target(call, k);
    // Conflict analysis on an earlier side may have made the store.
    call->target.worker_rows = call->ctx != nullptr ? call->ctx->store : nullptr;
    const int32_t rows_before = worker_row_count(call);
    const LearnedRowStore *store_before = call->ctx != nullptr ? call->ctx->store : nullptr;
    int conflict = 0;
    if (newest_row >= 0 && call->worker_rows != nullptr) {
        index_set_add(call->worker_rows, newest_row);
        KSM_TRY(propagation_run(&call->target, &call->globals, nullptr, infeasible, &conflict,
                                work));
    }
    if (*infeasible == 0) {
        KSM_TRY(propagation_apply_bound(&call->target, col, sense, value, -1, 1.0, APPLY_QUEUE, 0,
                                        infeasible, work));
        if (*infeasible == 0)
            KSM_TRY(propagation_run(&call->target, &call->globals, nullptr, infeasible, &conflict,
                                    work));
    }
    if (call->ctx != nullptr)
        *learned = call->ctx->store != store_before || worker_row_count(call) != rows_before;
    return 0;
}

int add_tightening(Env *env, NodeProbeOutcome *out, int32_t col, char sense, double value) {
    const int64_t need = static_cast<int64_t>(out->count) + 1;
    KSM_TRY(out->columns.grow(env, need));
    KSM_TRY(out->senses.grow(env, need));
    KSM_TRY(out->values.grow(env, need));
    out->columns[out->count] = col;
    out->senses[out->count] = sense;
    out->values[out->count] = value;
    out->count++;
    return 0;
}

int start_call(ProbeCall *call, WorkCounter *work) {
    const NodeProbeInput *in = call->in;
    const int32_t n = call->n;
    Env *env = call->env;
    if (in->trail_slot != nullptr && n <= 1000000000) {
        KSM_TRY(propagation_work_reset(env, in->trail_slot, in->search, work));
        call->trail = *in->trail_slot;
    }
    LearnedRowContext *ctx = in->worker_context;
    if (call->trail != nullptr && ctx != nullptr && ctx->owner == in->search) call->ctx = ctx;
    KSM_TRY(make_queues(call, work));

    KSM_TRY(call->base_lb.resize(env, std::max(n, 1)));
    KSM_TRY(call->base_ub.resize(env, std::max(n, 1)));
    KSM_TRY(call->done.reserve_zeroed(env, std::max(n, 1)));
    for (int32_t j = 0; j < n; j++) {
        double lo = in->node_lb[j];
        double hi = in->node_ub[j];
        if (in->domain_lb != nullptr) lo = std::max(lo, in->domain_lb[j]);
        if (in->domain_ub != nullptr) hi = std::min(hi, in->domain_ub[j]);
        call->base_lb[j] = lo;
        call->base_ub[j] = hi;
    }
    work_counter_charge(work, 6.0 * n);
    for (ProbeSlot &slot : call->slots)
        KSM_TRY(make_slot(env, &slot, call->base_lb.data(), call->base_ub.data(), n));

    PropagationTarget &t = call->target;
    t.model = in->model;
    t.search = in->search;
    t.node = in->node;
    t.worker_context = call->ctx;
    t.worker_rows = call->ctx != nullptr ? call->ctx->store : nullptr;
    t.trail = call->trail;
    t.queues.rows = call->rows;
    t.queues.worker_rows = call->worker_rows;
    t.queues.nonlinear_rows = call->nonlinear_rows;
    t.queues.search_rows = call->search_rows;
    t.scratch = call->nonlinear_rows != nullptr ? &call->scratch : nullptr;
    // Learning a conflict row may tighten the global bounds: both slots
    // and the base follow them.
    t.global_pairs.lower[0] = call->slots[0].lb.data();
    t.global_pairs.upper[0] = call->slots[0].ub.data();
    t.global_pairs.lower[1] = call->slots[1].lb.data();
    t.global_pairs.upper[1] = call->slots[1].ub.data();

    call->globals.env = env;
    call->globals.lb = in->global_lb != nullptr ? in->global_lb
                       : in->domain_lb != nullptr ? in->domain_lb
                                                  : in->node_lb;
    call->globals.ub = in->global_ub != nullptr ? in->global_ub
                       : in->domain_ub != nullptr ? in->domain_ub
                                                  : in->node_ub;
    call->globals.types = propagation_column_types(in->search, in->model);
    return 0;
}

// Probes column j.  *stop 1 when the probing ends here (the node is
// infeasible, or a limit was reached).
int probe_column(ProbeCall *call, int32_t j, NodeProbeOutcome *out, int *stop,
                 WorkCounter *work) {
    *stop = 0;
    const NodeProbeInput *in = call->in;
    double *blb = call->base_lb.data();
    double *bub = call->base_ub.data();
    const double x = in->x[j];
    if (call->done[j] != 0 || blb[j] == bub[j] || std::fabs(x) > PROBE_MAX_VALUE) return 0;
    const double s = std::min(std::trunc(std::max(std::floor(x), blb[j])), bub[j] - 1.0);

    int32_t feasible = 0;
    int32_t newest = -1;
    for (int side = 0; side < 2; side++) {
        const int32_t k = feasible;
        int infeasible = 0;
        int learned = 0;
        const char sense = side == 0 ? '<' : '>';
        const double value = side == 0 ? s : s + 1.0;
        KSM_TRY(probe_side(call, k, j, sense, value, side == 1 ? newest : -1, &infeasible,
                           &learned, work));
        if (side == 0 && learned) newest = worker_row_count(call) - 1;
        if (infeasible)
            restore_slot(&call->slots[k], blb, bub, work);
        else
            feasible++;
    }
    work_counter_charge(work, 10.0);
    out->probed++;
    if (feasible == 0) {
        out->code = NODE_PROBE_INFEASIBLE;
        *stop = 1;
        return 0;
    }
    const double *lbs[2] = {call->slots[0].lb.data(), call->slots[1].lb.data()};
    const double *ubs[2] = {call->slots[0].ub.data(), call->slots[1].ub.data()};
    const int32_t *lists[2] = {call->slots[0].list.data(), call->slots[1].list.data()};
    const int32_t counts[2] = {call->slots[0].count, call->slots[1].count};
    const double tol = in->model->env->pv.IntFeasTol;
    // Columns at opposite ends of their bounds on the two sides follow
    // from the side taken: probing them again would repeat this probe.
    // Marked before the hull moves the base.
    if (feasible == 2) {
        const int32_t shorter = counts[0] <= counts[1] ? 0 : 1;
        const int32_t other = 1 - shorter;
        for (int32_t p = 0; p < counts[shorter]; p++) {
            const int32_t c = lists[shorter][p];
            const bool low_high = ubs[shorter][c] <= blb[c] + 0.5 && lbs[other][c] >= bub[c] - 0.5;
            const bool high_low = lbs[shorter][c] >= bub[c] - 0.5 && ubs[other][c] <= blb[c] + 0.5;
            if (low_high || high_low) call->done[c] = 1;
        }
        work_counter_charge(work, 8.0 * counts[shorter]);
    }
    const ProbeSlotBounds slots{lbs, ubs, feasible, lists, counts};
    KSM_TRY(probe_hull_apply(call->env, blb, bub, &slots, in->x, tol, out, work));
    for (int32_t k = 0; k < feasible; k++) restore_slot(&call->slots[k], blb, bub, work);
    work_counter_charge(work, 5.0 * feasible);
    const int stopped = in->search != nullptr
                            ? mip_poll_and_check_limits(in->search, in->worker, work)
                            : check_limits(in->model->env, work) != 0;
    if (stopped != 0) {
        out->stopped = 1;
        *stop = 1;
    }
    return 0;
}

int probe(ProbeCall *call, NodeProbeOutcome *out, WorkCounter *work) {
    KSM_TRY(start_call(call, work));
    const NodeProbeInput *in = call->in;
    int stop = 0;
    int32_t handled = 0;
    if (in->all_integers != 0) {
        const char *types = propagation_column_types(in->search, in->model);
        for (int32_t j = 0; j < call->n && !stop; j++) {
            if (types[j] == 'C') continue;
            handled++;
            KSM_TRY(probe_column(call, j, out, &stop, work));
        }
    } else {
        for (int32_t k = 0; k < in->candidate_count && !stop; k++) {
            const int32_t j = in->candidates[k];
            if (j < 0 || j >= call->n) continue;
            handled++;
            KSM_TRY(probe_column(call, j, out, &stop, work));
        }
    }
    if (!stop) work_counter_charge(work, 8.0 * handled);
    return 0;
}

// Phase 1 on a fresh call over input.
int probe_fresh(ProbeCall *call, const NodeProbeInput *input, NodeProbeOutcome *outcome,
                WorkCounter *work) {
    outcome->code = NODE_PROBE_NOTHING;
    outcome->probed = 0;
    outcome->stopped = 0;
    outcome->count = 0;
    call->env = input->model->env;
    call->in = input;
    call->n = input->model->data->num_vars;
    return probe(call, outcome, work);
}

}  // namespace

int probe_hull_apply(Env *env, double *base_lb, double *base_ub, const ProbeSlotBounds *slots,
                     const double *x, double int_tol, NodeProbeOutcome *outcome,
                     WorkCounter *work) {
    const double *const *slot_lbs = slots->lbs;
    const double *const *slot_ubs = slots->ubs;
    const int32_t nslots = slots->count;
    const int32_t *const *slot_lists = slots->lists;
    const int32_t *slot_counts = slots->counts;
    if (nslots < 1 || nslots > 2) return 0;
    // A column missing from one slot's list keeps the base bounds there,
    // so only the columns of the shorter list can move.
    int32_t shortest = 0;
    if (nslots == 2 && slot_counts[1] < slot_counts[0]) shortest = 1;
    const int32_t *list = slot_lists[shortest];
    const int32_t count = slot_counts[shortest];
    for (int32_t p = 0; p < count; p++) {
        const int32_t c = list[p];
        double l = slot_lbs[0][c];
        double u = slot_ubs[0][c];
        for (int32_t k = 1; k < nslots; k++) {
            l = std::min(l, slot_lbs[k][c]);
            u = std::max(u, slot_ubs[k][c]);
        }
        if (l > base_lb[c] + HULL_MIN_MOVE) {
            KSM_TRY(add_tightening(env, outcome, c, '>', l));
            base_lb[c] = l;
            if (x != nullptr && x[c] < l - int_tol)
                outcome->code = std::max(outcome->code, static_cast<int32_t>(NODE_PROBE_CUTS_LP));
        }
        if (u < base_ub[c] - HULL_MIN_MOVE) {
            KSM_TRY(add_tightening(env, outcome, c, '<', u));
            base_ub[c] = u;
            if (x != nullptr && x[c] > u + int_tol)
                outcome->code = std::max(outcome->code, static_cast<int32_t>(NODE_PROBE_CUTS_LP));
        }
    }
    work_counter_charge(work, (4.0 * nslots + 6.0) * count);
    return 0;
}

int node_probe_bounds(const NodeProbeInput *input, NodeProbeOutcome *outcome, WorkCounter *work) {
    if (input == nullptr || outcome == nullptr || input->model == nullptr ||
        input->model->data == nullptr || input->node_lb == nullptr ||
        input->node_ub == nullptr || input->x == nullptr ||
        (input->all_integers == 0 && input->candidate_count > 0 && input->candidates == nullptr))
        return ERR_NULL_ARGUMENT;
    ProbeCall call;
    const int rc = probe_fresh(&call, input, outcome, work);
    call_free(&call);
    if (rc != 0) {
        outcome->count = 0;
        outcome->code = NODE_PROBE_NOTHING;
    }
    return rc;
}

namespace {

// The bounds valid in the whole tree: the implication store's global pair
// when it covers the model's columns, else the search domain's bounds.
void global_bounds(MipSearch *search, int32_t n, const double **lb, const double **ub) {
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

// The Timer of index `index` (as mip_timer_at numbers them) among the
// phase and activity Timers of a group; null past them.
Timer *group_timer(MipSearchTimerGroup *group, int32_t index) {
    if (index < 0) return nullptr;
    if (index < MIP_PHASE_TIMERS) return &group->phase[index];
    index -= MIP_PHASE_TIMERS;
    return index < MIP_ACTIVITY_TIMERS ? &group->activity[index] : nullptr;
}

// The base bounds and slot 0 again from the node's bounds within the
// domain, after orbital fixing changed the node.
void rebuild_base(ProbeCall *call, WorkCounter *work) {
    const NodeProbeInput *in = call->in;
    ProbeSlot *slot = &call->slots[0];
    for (int32_t j = 0; j < call->n; j++) {
        double lo = in->node_lb[j];
        double hi = in->node_ub[j];
        if (in->domain_lb != nullptr) lo = std::max(lo, in->domain_lb[j]);
        if (in->domain_ub != nullptr) hi = std::min(hi, in->domain_ub[j]);
        call->base_lb[j] = slot->lb[j] = lo;
        call->base_ub[j] = slot->ub[j] = hi;
        slot->mark[j] = 0;
    }
    slot->count = 0;
    work_counter_charge(work, 6.0 * call->n);
}

bool node_binary_free(const MipNodeRecord *rec, int32_t j) {
    return rec->lower[j] == 0.0 && rec->upper[j] == 1.0;
}

// The orbit phase, after the bounds of phase 1 reached the node.  Each
// binary candidate whose orbit (the node's orbital-fixing labels) has two
// columns or more gets its whole orbit fixed, on slot 0 and without
// trail, to 0, or to 1 when orbital fixing raises lower bounds; when that
// propagates to infeasibility the candidate itself is fixed in the node to
// the other value and the phase ends.  Orbital fixing runs once more
// first: *orbit_status takes its result, and a negative one ends the
// phase.  *stop is set when a limit ends the call.
int probe_orbits(ProbeCall *call, MipNode *node, NodeRelaxation *relaxation,
                 int32_t *orbit_status, int32_t *outcome_code, int32_t *changes, int *stop,
                 WorkCounter *work) {
    *stop = 0;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const MipSymmetry *symmetry = search->symmetry.symmetry;
    const int32_t n = call->n;
    if (*orbit_status < 0 || symmetry == nullptr || rec->orbit_fixings.data() == nullptr ||
        rec->orbit_fixings.capacity() < n || n <= 0)
        return 0;
    const NodeProbeInput *in = call->in;
    Env *env = call->env;
    int32_t *orbits = rec->orbit_fixings.data();

    // The candidates of phase 1, in its order.
    EnvArray<int32_t> candidates;
    int32_t count = 0;
    if (in->all_integers != 0) {
        const char *types = propagation_column_types(search, in->model);
        KSM_TRY(candidates.resize(env, n));
        for (int32_t j = 0; j < n; j++)
            if (types == nullptr || types[j] != 'C') candidates[count++] = j;
    } else {
        KSM_TRY(candidates.resize(env, std::max(in->candidate_count, 1)));
        for (int32_t k = 0; k < in->candidate_count; k++) {
            const int32_t j = in->candidates[k];
            if (j >= 0 && j < n) candidates[count++] = j;
        }
    }

    // 1. Orbit sizes and the eligible candidates.
    EnvArray<int32_t> size;
    EnvArray<int32_t> excluded;
    KSM_TRY(size.reserve_zeroed(env, n));
    KSM_TRY(excluded.reserve_zeroed(env, n));
    for (int32_t j = 0; j < n; j++)
        if (orbits[j] >= 0 && orbits[j] < n) size[orbits[j]]++;
    work_counter_charge(work, 2.0 * n);
    int32_t eligible = 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = candidates[k];
        const int32_t label = orbits[j];
        if (label >= 0 && label < n && size[label] >= 2 && node_binary_free(rec, j)) eligible++;
        else excluded[j] = 1;
    }
    work_counter_charge(work, 5.0 * count);
    if (eligible == 0) return 0;

    // 2. Orbital fixing on the node as it stands now.
    int32_t fixed = -1;
    KSM_TRY(orbital_fixing(node, relaxation, orbits, &fixed, work));
    *orbit_status = fixed;
    if (fixed < 0) return 0;
    if (fixed > 0) {
        rebuild_base(call, work);
        for (int32_t j = 0; j < n; j++)
            if (!node_binary_free(rec, j)) excluded[j] = 1;
        work_counter_charge(work, 6.0 * n);
    }
    if (mip_poll_and_check_limits(search, in->worker, work) != 0) {
        *stop = 1;
        return 0;
    }

    // 3. Each orbit fixed as a whole.
    const bool up = symmetry->lower_bound_fixing != 0;
    const char sense = up ? '>' : '<';
    const double value = up ? 1.0 : 0.0;
    const double tol = in->model->env->pv.IntFeasTol;
    PropagationWork *trail = call->target.trail;
    call->target.trail = nullptr;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = candidates[k];
        if (excluded[j] != 0) continue;
        clear_queues(call, work);
        aim_target(call, 0);
        const int32_t label = orbits[j];
        int infeasible = 0;
        int32_t applied = 0;
        for (int32_t c = 0; c < n && infeasible == 0; c++) {
            if (orbits[c] != label) continue;
            excluded[c] = 1;
            KSM_TRY(propagation_apply_bound(&call->target, c, sense, value, -1, 1.0, APPLY_QUEUE,
                                            0, &infeasible, work));
            applied++;
        }
        work_counter_charge(work, 5.0 * n);
        if (applied >= 2 && infeasible == 0) {
            int conflict = 0;
            KSM_TRY(propagation_run(&call->target, &call->globals, nullptr, &infeasible,
                                    &conflict, work));
        }
        restore_slot(&call->slots[0], call->base_lb.data(), call->base_ub.data(), work);
        if (infeasible != 0) {
            call->target.trail = trail;
            const char other_sense = up ? '<' : '>';
            const double other = up ? 0.0 : 1.0;
            KSM_TRY(mip_node_apply_bound_changes(node, relaxation, 1, &j, &other, &other_sense, 0,
                                                 work));
            *changes += 1;
            const double x = in->x[j];
            if (up ? x > tol : x < 1.0 - tol)
                *outcome_code = std::max(*outcome_code, static_cast<int32_t>(NODE_PROBE_CUTS_LP));
            return 0;
        }
        if (mip_poll_and_check_limits(search, in->worker, work) != 0) {
            call->target.trail = trail;
            *stop = 1;
            return 0;
        }
    }
    call->target.trail = trail;
    // 4.
    work_counter_charge(work, 8.0 * count);
    return 0;
}

}  // namespace

int node_probe_candidates(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                          int32_t *outcome_out, int32_t *changes_out,
                          int32_t *orbit_status_inout, int all_integers, WorkCounter *work) {
    if (outcome_out != nullptr) *outcome_out = NODE_PROBE_NOTHING;
    if (changes_out != nullptr) *changes_out = 0;
    if (node == nullptr || node->record == nullptr || node->record->lower == nullptr ||
        node->record->upper == nullptr || node->record->lp_data == nullptr ||
        node->record->lp_data->x == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = model->data->num_vars;
    const NodeLpData *lp = rec->lp_data;

    NodeProbeInput in;
    in.model = model;
    in.search = search;
    in.worker = worker;
    in.node = node;
    in.node_lb = rec->lower;
    in.node_ub = rec->upper;
    in.domain_lb = mip_domain_lb(search);
    in.domain_ub = mip_domain_ub(search);
    global_bounds(search, n, &in.global_lb, &in.global_ub);
    in.x = lp->x;
    in.candidates = lp->candidates.data();
    in.candidate_count = std::max(lp->fractional_count, 0);
    in.all_integers = all_integers;
    LearnedRowContext *ctx = nullptr;
    if (worker != nullptr && search->header.infproof_level == 2) {
        in.trail_slot = &worker->parts.propagation_work;
        ctx = &worker->parts.learned_rows;
        in.worker_context = ctx;
        in.use_search_rows = search_learned_rows_in_budget(search);
    }
    // The learned-row figures of this call alone join the statistics: the
    // context keeps those of the node presolve before it.
    const bool learned = ctx != nullptr && ctx->owner == search;
    const double spent_before =
        learned ? (work != nullptr ? timer_elapsed(&ctx->timer, work) : ctx->timer.value) : 0.0;
    const int64_t uses_before = learned ? ctx->uses : 0;
    const int64_t successes_before = learned ? ctx->successes : 0;

    NodeProbeOutcome outcome;
    ProbeCall call;
    int32_t code = NODE_PROBE_NOTHING;
    int32_t changes = 0;
    BoundChangeList *list = nullptr;
    int rc = probe_fresh(&call, &in, &outcome, work);
    if (rc != 0) goto cleanup;
    code = outcome.code;
    if (outcome.code != NODE_PROBE_INFEASIBLE && outcome.count > 0) {
        KSM_TRY_GOTO(bound_change_list_add(node, &list, outcome.count, outcome.columns.data(),
                                           outcome.values.data(), outcome.senses.data(), 0,
                                           work));
        KSM_TRY_GOTO(bound_change_list_apply(node, relaxation, list, work));
        changes = outcome.count;
    }
    if (outcome.code != NODE_PROBE_INFEASIBLE && outcome.stopped == 0 &&
        orbit_status_inout != nullptr) {
        int stop = 0;
        KSM_TRY_GOTO(probe_orbits(&call, node, relaxation, orbit_status_inout, &code, &changes,
                                  &stop, work));
    }
    if (outcome_out != nullptr) *outcome_out = code;
    if (changes_out != nullptr) *changes_out = changes;

    if (learned && worker != nullptr) {
        MipSearchTimerGroup *timers =
            mip_in_parallel_phase(search) ? &worker->work.timers : &search->timing.timers;
        const double spent =
            (work != nullptr ? timer_elapsed(&ctx->timer, work) : ctx->timer.value) -
            spent_before;
        Timer *all = group_timer(timers, MIP_TIMER_INFPROOF);
        Timer *probing = group_timer(timers, MIP_TIMER_INFPROOF_PROBING);
        if (all != nullptr) all->value += spent;
        if (probing != nullptr) probing->value += spent;
        double *stats = mip_node_stats_block(worker);
        stats[MIP_STAT_PROOFS] += static_cast<double>(ctx->uses - uses_before);
        stats[MIP_STAT_PROOF_FOUND] += static_cast<double>(ctx->successes - successes_before);
    }
cleanup:
    bound_change_list_free(model->env, &list);
    call_free(&call);
    return rc;
}
