// Bound changes of search nodes: change lists, the filtered runs that drop
// huge changes, recording changes on a node's handle, and a node's own
// bound arrays.
#include "mip/branching/mip_node.h"

#include <cmath>

#include "mip/propagation/global_bounds.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double SNAP_TOL = 1e-10;      // a value this close to 0 or 1 is that value
constexpr double TRACK_SLACK = 1e-6;    // tracked bounds move only by more than this
constexpr double HUGE_VALUE = 1e8;      // changes beyond this are huge
constexpr double INFINITE_BOUND = 1e30;  // tracked bounds at or beyond this are infinite
constexpr int32_t LIST_FIRST_CAPACITY = 128;

Env *node_env(const MipNode *node) { return node->record->search->header.env; }

int32_t node_columns(const MipNode *node) {
    const MipSearch *search = node->record != nullptr ? node->record->search : nullptr;
    const Model *model = search != nullptr ? search->header.model : nullptr;
    return model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
}

// The tracked-bound update of one batch.  Work 6 per change.
void track_bounds(MipNodeRecord *record, int32_t n, const int32_t *columns, const double *values,
                  const char *senses, WorkCounter *work) {
    if (record == nullptr || record->lower == nullptr) return;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = columns[k];
        const double v = values[k];
        if (senses[k] != '<' && v > record->lower[j] + TRACK_SLACK) record->lower[j] = v;
        if (senses[k] != '>' && v < record->upper[j] - TRACK_SLACK) record->upper[j] = v;
    }
    work_counter_charge(work, 6.0 * n);
}

// Whether a change may pass a filtered run: not huge, or replacing a
// finite tracked bound that is large itself.
bool change_passes(const MipNodeRecord *record, int32_t column, double value, char sense) {
    if (std::fabs(value) <= HUGE_VALUE) return true;
    if (record == nullptr || record->lower == nullptr) return false;
    const double bound = sense == '>' ? record->lower[column] : record->upper[column];
    const double size = std::fabs(bound);
    return size > HUGE_VALUE && size < INFINITE_BOUND;
}

// Appends a batch to the list, growing its arrays to
// max(128, 2 * capacity, count + n) when they are too small.
int list_append(Env *env, BoundChangeList *list, int32_t n, const int32_t *columns,
                const double *values, const char *senses) {
    const int64_t needed = static_cast<int64_t>(list->count) + n;
    if (needed > INT32_MAX) return ERR_OUT_OF_MEMORY;
    if (needed > list->capacity) {
        int64_t capacity = 2 * static_cast<int64_t>(list->capacity);
        if (capacity < needed) capacity = needed;
        if (capacity < LIST_FIRST_CAPACITY) capacity = LIST_FIRST_CAPACITY;
        if (capacity > INT32_MAX) capacity = INT32_MAX;
        KSM_TRY(list->columns.resize(env, capacity));
        KSM_TRY(list->values.resize(env, capacity));
        KSM_TRY(list->senses.resize(env, capacity));
        list->capacity = static_cast<int32_t>(capacity);
    }
    for (int32_t k = 0; k < n; k++) {
        list->columns[list->count + k] = columns[k];
        list->values[list->count + k] = values[k];
        list->senses[list->count + k] = senses[k];
    }
    list->count += n;
    return 0;
}

// What one batch of changes does: appended to a list, or recorded on the
// node.
struct BatchTarget {
    BoundChangeList *list;
    NodeRelaxation *relaxation;
};

int take_batch(MipNode *node, const BatchTarget &target, int32_t n, const int32_t *columns,
               const double *values, const char *senses, WorkCounter *work) {
    if (n == 0) return 0;
    track_bounds(node->record, n, columns, values, senses, work);
    if (target.list != nullptr)
        return list_append(node_env(node), target.list, n, columns, values, senses);
    return mip_node_record_bound_changes(node, target.relaxation, n, columns, values, senses,
                                         work);
}

// The changes run by run: in filtered mode a huge change that may not
// replace its bound ends a run and is dropped.
int take_changes(MipNode *node, const BatchTarget &target, int32_t n, const int32_t *columns,
                 const double *values, const char *senses, int unfiltered, WorkCounter *work) {
    if (n < 0) return ERR_OUT_OF_MEMORY;
    if (unfiltered) return take_batch(node, target, n, columns, values, senses, work);
    int32_t k = 0;
    while (k < n) {
        while (k < n && !change_passes(node->record, columns[k], values[k], senses[k])) k++;
        int32_t end = k;
        while (end < n && change_passes(node->record, columns[end], values[end], senses[end]))
            end++;
        KSM_TRY(take_batch(node, target, end - k, columns + k, values + k, senses + k, work));
        k = end;
    }
    return 0;
}

// The changes that set the node's tracked bounds, pushed into the
// relaxation when it holds the node; '=' changes are left to the next
// load.  Work 4 per change.
int push_into_relaxation(MipNode *node, NodeRelaxation *relaxation, int32_t n,
                         const int32_t *columns, const double *values, const char *senses,
                         WorkCounter *work) {
    const MipNodeRecord *record = node->record;
    if (relaxation == nullptr || relaxation->lp_model == nullptr ||
        relaxation->loaded_marks[0] != node->number || record->lower == nullptr)
        return 0;
    work_counter_charge(work, 4.0 * n);
    EnvArray<int32_t> cols;
    EnvArray<char> sides;
    EnvArray<double> vals;
    Env *env = node_env(node);
    KSM_TRY(cols.reserve(env, n));
    KSM_TRY(sides.reserve(env, n));
    KSM_TRY(vals.reserve(env, n));
    int32_t count = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = columns[k];
        const bool tracked = (senses[k] == '>' && values[k] == record->lower[j]) ||
                             (senses[k] == '<' && values[k] == record->upper[j]);
        if (!tracked) continue;
        cols[count] = j;
        sides[count] = senses[k];
        vals[count] = values[k];
        count++;
    }
    return mip_lp_change_bounds(node, relaxation, count, cols.data(), sides.data(), vals.data(),
                                work);
}

// At a search's root node every change that tightens the search domain
// becomes a global one: applied to the domain at once, with one flush of
// the domain's propagation after the batch, or in a parallel phase queued
// in the node's deferred buffer for the merge.  '=' changes are left to
// the node.
int root_changes_global(MipNode *node, int32_t n, const int32_t *columns, const double *values,
                        const char *senses, WorkCounter *work) {
    MipSearch *search = node->record->search;
    if (search == nullptr || search->root.root_node != node) return 0;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (lb == nullptr || ub == nullptr) return 0;
    const bool deferred = mip_in_parallel_phase(search) != 0;
    int32_t applied = 0;
    for (int32_t k = 0; k < n; k++) {
        double v = values[k];
        if (std::fabs(v) < SNAP_TOL) v = 0.0;
        else if (std::fabs(v - 1.0) < SNAP_TOL) v = 1.0;
        const int32_t j = columns[k];
        const char sense = senses[k];
        const bool tightens = (sense == '>' && v > lb[j] + SNAP_TOL) ||
                              (sense == '<' && v < ub[j] - SNAP_TOL);
        if (!tightens) continue;
        if (deferred) {
            KSM_TRY(submit_global_bound_change(node, j, sense, v));
        } else {
            KSM_TRY(change_node_bound(search, j, sense, v, work));
            applied++;
        }
    }
    work_counter_charge(work, 4.0 * n);
    if (applied > 0) KSM_TRY(flush_node_bound_changes(search, work));
    return 0;
}

}  // namespace

void mip_node_apply_branch_bounds(const MipNode *node, double *lower, double *upper,
                                  WorkCounter *work) {
    for (int32_t k = 0; k < node->change_count; k++) {
        const NodeBoundChange &c = node->changes[k];
        if (c.sense != '>' && c.value < upper[c.column]) upper[c.column] = c.value;
        if (c.sense != '<' && c.value > lower[c.column]) lower[c.column] = c.value;
    }
    const int32_t *zeros = mip_node_zero_columns(node);
    for (int32_t k = 0; k < node->zero_count; k++)
        if (upper[zeros[k]] > 0.0) upper[zeros[k]] = 0.0;
    const int32_t *ones = mip_node_one_columns(node);
    for (int32_t k = 0; k < node->one_count; k++)
        if (lower[ones[k]] < 1.0) lower[ones[k]] = 1.0;
    work_counter_charge(work, 5.0 * node->change_count + 2.0 * (node->zero_count + node->one_count));
}

int bound_change_list_add(MipNode *node, BoundChangeList **list, int32_t n, const int32_t *columns,
                          const double *values, const char *senses, int unfiltered,
                          WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || list == nullptr) return ERR_NULL_ARGUMENT;
    if (*list == nullptr) {
        *list = env_new<BoundChangeList>(node_env(node));
        if (*list == nullptr) return ERR_OUT_OF_MEMORY;
    }
    const BatchTarget target{*list, nullptr};
    return take_changes(node, target, n, columns, values, senses, unfiltered, work);
}

int bound_change_list_apply(MipNode *node, NodeRelaxation *relaxation, BoundChangeList *list,
                            WorkCounter *work) {
    if (list == nullptr) return 0;
    KSM_TRY(mip_node_record_bound_changes(node, relaxation, list->count, list->columns.data(),
                                          list->values.data(), list->senses.data(), work));
    list->count = 0;
    return 0;
}

void bound_change_list_free(Env *env, BoundChangeList **list) {
    if (list == nullptr) return;
    env_delete(env, *list);
}

int mip_node_apply_bound_changes(MipNode *node, NodeRelaxation *relaxation, int32_t n,
                                 const int32_t *columns, const double *values, const char *senses,
                                 int unfiltered, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr) return ERR_NULL_ARGUMENT;
    const BatchTarget target{nullptr, relaxation};
    return take_changes(node, target, n, columns, values, senses, unfiltered, work);
}

int mip_node_record_bound_changes(MipNode *node, NodeRelaxation *relaxation, int32_t n,
                                  const int32_t *columns, const double *values,
                                  const char *senses, WorkCounter *work) {
    if (n < 0) return ERR_OUT_OF_MEMORY;
    if (n == 0) return 0;
    // Classify: columns to 0, columns to 1, general changes.
    int32_t zeros = 0;
    int32_t ones = 0;
    for (int32_t k = 0; k < n; k++) {
        if (senses[k] == '<' && std::fabs(values[k]) < SNAP_TOL) zeros++;
        else if (senses[k] == '>' && std::fabs(values[k] - 1.0) < SNAP_TOL) ones++;
    }
    const int32_t general = n - zeros - ones;
    work_counter_charge(work, 2.0 * n);
    // New lists sized to fit exactly; the handle keeps its old lists until
    // both are made.
    Env *env = node_env(node);
    const int64_t change_total = static_cast<int64_t>(node->change_count) + general;
    const int64_t zero_total = static_cast<int64_t>(node->zero_count) + zeros;
    const int64_t one_total = static_cast<int64_t>(node->one_count) + ones;
    if (change_total > INT32_MAX || zero_total + one_total > INT32_MAX) return ERR_OUT_OF_MEMORY;
    EnvArray<NodeBoundChange> changes;
    EnvArray<int32_t> fixed;
    if (change_total > 0) KSM_TRY(changes.reserve(env, change_total));
    if (zero_total + one_total > 0) KSM_TRY(fixed.reserve(env, zero_total + one_total));
    for (int32_t k = 0; k < node->change_count; k++) changes[k] = node->changes[k];
    const int32_t *old_zeros = mip_node_zero_columns(node);
    const int32_t *old_ones = mip_node_one_columns(node);
    for (int32_t k = 0; k < node->zero_count; k++) fixed[k] = old_zeros[k];
    for (int32_t k = 0; k < node->one_count; k++) fixed[zero_total + k] = old_ones[k];
    int64_t at_change = node->change_count;
    int64_t at_zero = node->zero_count;
    int64_t at_one = zero_total + node->one_count;
    for (int32_t k = 0; k < n; k++) {
        const double v = values[k];
        if (senses[k] == '<' && std::fabs(v) < SNAP_TOL) {
            fixed[at_zero++] = columns[k];
        } else if (senses[k] == '>' && std::fabs(v - 1.0) < SNAP_TOL) {
            fixed[at_one++] = columns[k];
        } else {
            double snapped = v;
            if (std::fabs(v) < SNAP_TOL) snapped = 0.0;
            else if (std::fabs(v - 1.0) < SNAP_TOL) snapped = 1.0;
            changes[at_change++] = NodeBoundChange{snapped, columns[k], senses[k]};
        }
    }
    work_counter_charge(work, 2.0 * (node->zero_count + node->one_count) + 3.0 * n);
    node->changes = static_cast<EnvArray<NodeBoundChange> &&>(changes);
    node->fixed_columns = static_cast<EnvArray<int32_t> &&>(fixed);
    node->change_count = static_cast<int32_t>(change_total);
    node->zero_count = static_cast<int32_t>(zero_total);
    node->one_count = static_cast<int32_t>(one_total);
    KSM_TRY(push_into_relaxation(node, relaxation, n, columns, values, senses, work));
    return root_changes_global(node, n, columns, values, senses, work);
}

int mip_node_take_bounds(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work) {
    (void)relaxation;
    MipNodeRecord *record = node->record;
    if (record == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = node_columns(node);
    if (record->lower == nullptr) {
        KSM_TRY(record->bound_block.reserve(node_env(node), 2 * static_cast<int64_t>(n)));
        record->lower = record->bound_block.data();
        record->upper = record->bound_block.data() + n;
    }
    // The nearest ancestor that has its own bounds (or the search domain)
    // gives the start; the changes of every handle below it, down to this
    // node, are applied from the top.
    MipNode *top = node->parent;
    while (top != nullptr && (top->record == nullptr || top->record->lower == nullptr))
        top = top->parent;
    const double *lb = nullptr;
    const double *ub = nullptr;
    if (top != nullptr) {
        lb = top->record->lower;
        ub = top->record->upper;
    } else {
        lb = mip_node_domain_lb(record->search);
        ub = mip_node_domain_ub(record->search);
    }
    for (int32_t j = 0; j < n; j++) {
        record->lower[j] = lb != nullptr ? lb[j] : -1e100;
        record->upper[j] = ub != nullptr ? ub[j] : 1e100;
    }
    work_counter_charge(work, 2.0 * n);
    // The handles from the node up to (not including) top, applied from
    // the top down.
    int64_t steps = 0;
    for (MipNode *q = node; q != top; q = q->parent) steps++;
    EnvArray<MipNode *> path;
    KSM_TRY(path.reserve(node_env(node), steps));
    int64_t at = 0;
    for (MipNode *q = node; q != top; q = q->parent) path[at++] = q;
    for (int64_t s = steps - 1; s >= 0; s--)
        mip_node_apply_branch_bounds(path[s], record->lower, record->upper, work);
    return 0;
}
