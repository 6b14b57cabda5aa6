// Making, numbering, releasing and settling search nodes, and walking
// their lifecycle levels up the tree.
#include "mip/branching/mip_node.h"

#include "kestrum_c.h"
#include "mip/branching/node_basis.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/node_select.h"
#include "mip/search/mip_scenarios.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

namespace {

// The worker whose phase runs on this thread, while it runs.
thread_local MipWorker *phase_worker = nullptr;

// The next node number of the root search.  Inside a phase a worker of
// the search's root takes the next number of its own range (its index
// plus multiples of the phase's worker count above the counter at the
// phase start), so a node's number never depends on which worker reaches
// the counter first; else the root's counter gives it, under its node
// lock.
double take_node_number(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    MipWorker *worker = phase_worker;
    // Both tests matter: a worker pointer left set between phases goes unused, and a worker of
    // another root's tree never spends its range here.
    if (worker != nullptr && root->header.in_parallel_phase != 0 &&
        mip_root_search(worker->thread.search) == root) {
        const double number = worker->phase.number_next;
        // No lock is taken, because the range is this worker's own. With number_next at 102 and
        // number_step at 4, the calls return 102, 106, 110.
        worker->phase.number_next = number + worker->phase.number_step;
        return number;
    }
    Mutex *lock = root->parts.node_lock;
    mutex_lock(lock);
    const double number = root->nodes.node_counter;
    root->nodes.node_counter = number + 1.0;
    mutex_unlock(lock);
    return number;
}

// A missing search, model or model data gives 0 by 0, so the memory count still works and leaves
// out the terms that depend on size.
void model_size(const MipSearch *search, int64_t *cols, int64_t *rows) {
    const Model *model = search != nullptr ? search->header.model : nullptr;
    const bool has = model != nullptr && model->data != nullptr;
    *cols = has ? model->data->num_vars : 0;
    *rows = has ? model->data->num_constrs : 0;
}

// The root is recognised by the search's pointer, not by depth or a null parent. A node already
// reduced to its handle has no record and so never counts as a root.
bool is_search_root(const MipNode *node) {
    const MipNodeRecord *record = node->record;
    return record != nullptr && record->search != nullptr &&
           record->search->root.root_node == node;
}

// Rewrites just bits 16-30, leaving the worker bits and the dropped-change mark alone. The field
// holds 0 to 32767; a count of 2 is stored as 0x00020000.
void set_live_children(MipNode *node, int32_t count) {
    node->flags = (node->flags & ~NODE_FLAG_CHILD_MASK) |
                  ((static_cast<uint32_t>(count) << NODE_FLAG_CHILD_SHIFT) & NODE_FLAG_CHILD_MASK);
}

// Makes the relaxation results of a node at their initial values.
int lp_data_create(Env *env, MipNodeRecord *record) {
    // Results that exist are kept as they are, so repeating the call neither leaks nor resets
    // them.
    if (record->lp_data != nullptr) return 0;
    record->lp_data = env_new<NodeLpData>(env);
    return record->lp_data == nullptr ? ERR_OUT_OF_MEMORY : 0;
}

}  // namespace

void mip_node_numbers_from_worker(MipWorker *worker) { phase_worker = worker; }

int mip_node_create(MipNode *parent, MipSearch *search, MipNode **out) {
    *out = nullptr;
    // A parent must still have its record, since everything a child inherits is read from there;
    // one reduced to its handle can't take new children.
    if (search == nullptr || (parent != nullptr && parent->record == nullptr))
        return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    MipNode *node = env_new<MipNode>(env);
    if (node == nullptr) return ERR_OUT_OF_MEMORY;
    node->record = env_new<MipNodeRecord>(env);
    if (node->record == nullptr) {
        env_delete(env, node);
        return ERR_OUT_OF_MEMORY;
    }
    MipNodeRecord *record = node->record;
    record->search = search;
    node->flags = NODE_FLAG_WORKER_MASK;
    if (parent == nullptr) {
        record->orbital_mode = 1;
    } else {
        const MipNodeRecord *from = parent->record;
        record->depth = from->depth + 1;
        record->inherited_tag = from->inherited_tag;
        record->lower_bound = from->lower_bound;
        record->estimate = from->estimate;
        record->orbital_mode = from->orbital_mode;
        record->inherited_word = from->inherited_word;
        record->dive_start_depth = from->dive_start_depth;
        record->heuristic_depth_mark = from->heuristic_depth_mark;
        // This is the parent's relaxation objective, which can differ from the lower_bound
        // inherited above.
        record->parent_objective = from->lp_objective;
        node->flags |= parent->flags & NODE_FLAG_DROPPED_CHANGE;
        // The basis is copied before the parent's counters change and before node->parent is set.
        // A failure therefore needs only the plain release of this one node, with nothing to undo
        // on the parent.
        const int rc = mip_node_copy_basis(node, -1, parent);
        if (rc != 0) {
            mip_node_release(env, node, NODE_LEVEL_DISCARDED);
            return rc;
        }
        set_live_children(parent, mip_node_live_children(parent) + 1);
        // The two counters fall at different times: live_children when a child is discarded,
        // pending_children as soon as it drops below level 5. The first keeps the parent's handle,
        // the second its record.
        parent->record->pending_children++;
        node->parent = parent;
    }
    // The number is taken last, so a creation that fails uses none up.
    node->number = take_node_number(search);
    *out = node;
    return 0;
}

void mip_node_release(Env *env, MipNode *node, int32_t level) {
    if (node == nullptr) return;
    if (level < 0) level = 0;
    MipNodeRecord *record = node->record;
    // The root test and the owner must be read before the record is deleted below, because both
    // come from it.
    const bool root = is_search_root(node);
    if (root && level > 0) return;
    MipSearch *owner = root ? record->search : nullptr;
    // Levels 5, 4 and 3 release the same things here, the relaxation results and the deferred
    // buffer; the record itself stays until level 2 or below.
    if (record != nullptr && level <= NODE_LEVEL_CREATED) {
        env_delete(env, record->lp_data);
        node_deferred_buffer_free(env, &record->deferred);
    }
    if (record != nullptr && level <= 2) {
        env_delete(env, node->record);
    }
    if (level == 0) {
        // Without this the search would keep a pointer to the freed root handle.
        if (owner != nullptr) owner->root.root_node = nullptr;
        env_delete(env, node);
    }
}

int mip_node_set_lifecycle(Env *env, MipNode *node, NodeQueue *queue, int32_t level) {
    if (node == nullptr) return 0;
    if (level < 0) level = 0;
    // A ready request only makes what processing needs. It returns before the walk, so the stored
    // lifecycle and the ancestors' counters don't change.
    if (level >= NODE_LEVEL_READY) {
        MipNodeRecord *record = node->record;
        if (record == nullptr) return ERR_NULL_ARGUMENT;
        if (record->lp_data == nullptr) {
            KSM_TRY(lp_data_create(env, record));
            KSM_TRY(node_deferred_buffer_create(node));
        }
        return 0;
    }
    MipNode *q = node;
    int32_t b = level;
    for (;;) {
        // Read before the release, which may free the record. A bare handle counts as level 1, so
        // it can't lower its parent's pending_children a second time.
        const int32_t old_level = q->record != nullptr ? q->record->lifecycle : 1;
        if (q->record != nullptr) q->record->lifecycle = b;
        // The queue's inner totals are adjusted for ancestors reached by the walk, never for the
        // starting node, whose accounting is left to the caller.
        const bool counted = queue != nullptr && q != node;
        // The old size is taken off before the release and the new one added after it, so
        // inner_memory changes by exactly what the release saved.
        if (counted) queue->inner_memory -= static_cast<double>(mip_node_memory_size(q));
        // Fetched now because a release at level 0 frees q.
        MipNode *parent = q->parent;
        mip_node_release(env, q, b);
        if (counted) {
            if (b > 0)
                queue->inner_memory += static_cast<double>(mip_node_memory_size(q));
            else if (queue->inner_node_count > 0)
                queue->inner_node_count--;
        }
        if (parent == nullptr) return 0;
        if (b == 0) set_live_children(parent, mip_node_live_children(parent) - 1);
        // The last child is gone, so the parent's handle is no longer needed as part of a path.
        // The walk repeats with the parent at level 0 and may climb to the top of the tree.
        if (mip_node_live_children(parent) == 0) {
            q = parent;
            b = 0;
            continue;
        }
        MipNodeRecord *up = parent->record;
        // Counts a child once, on its first move from level 5 to 4 or lower. With two children,
        // requeuing the first takes pending_children from 2 to 1; the second takes it to 0, and
        // the parent's record is released while its handle stays for the live children.
        if (up != nullptr && b <= NODE_LEVEL_REQUEUED && old_level >= NODE_LEVEL_CREATED) {
            up->pending_children--;
            // The lifecycle test stops a parent already lowered to its handle level from being
            // walked again. A search's root can be in that position with its record still there,
            // since its release above level 0 does nothing.
            if (up->pending_children == 0 && up->lifecycle > 2) {
                q = parent;
                b = NODE_LEVEL_HANDLE;
                continue;
            }
        }
        return 0;
    }
}

// A size by formula, not the exact allocation: arrays such as dual_norms and the proof values are
// left out. A bare handle with 3 general changes, 2 zero columns and 1 one column counts 48 + 12 +
// 64 = 124 bytes.
uint64_t mip_node_memory_size(const MipNode *node) {
    uint64_t size = 16 * static_cast<uint64_t>(node->change_count) +
                    4 * static_cast<uint64_t>(node->zero_count + node->one_count);
    const MipNodeRecord *record = node->record;
    if (record == nullptr) return size + 64;
    int64_t cols = 0;
    int64_t rows = 0;
    model_size(record->search, &cols, &rows);
    const uint64_t c = static_cast<uint64_t>(cols);
    const uint64_t r = static_cast<uint64_t>(rows);
    size += 256;
    if (!record->basis.empty()) size += 4 * (c + r);
    // Two bits a column and one a row, rounded up to whole 32-bit words: 1000 columns and 500 rows
    // need 2500 bits, hence 79 words or 316 bytes, against 6000 for the unpacked form.
    if (!record->packed_basis.empty()) size += 4 * ((2 * c + r + 31) / 32);
    if (record->lower != nullptr) size += 16 * c;
    if (record->lp_data != nullptr) size += 208 + 16 * (c + r);
    return size;
}

namespace {

// Goes through the full lifecycle walk rather than a plain release, so discarding a queued node
// also frees ancestors that were kept just for it.
void queue_release_node(void *context, MipNode *node) {
    MipSearch *search = static_cast<MipSearch *>(context);
    mip_node_set_lifecycle(search->header.env, node, mip_root_search(search)->parts.node_queue,
                           NODE_LEVEL_DISCARDED);
}

uint64_t queue_node_memory(void *, const MipNode *node) { return mip_node_memory_size(node); }

}  // namespace

void mip_node_queue_ops(MipSearch *search, NodeQueueNodeOps *out) {
    // The context is the search itself, held by plain pointer, so the search must outlive the
    // queue's use of these callbacks.
    out->release = queue_release_node;
    out->memory_size = queue_node_memory;
    out->context = search;
}

namespace {

// The settlement of the root search by its active search's root node.
void settle_root(MipNode *node) {
    MipSearch *search = node->record->search;
    if (search == nullptr || search->root.root_node != node) return;
    // Where the chain names another search as active, this root node doesn't speak for the whole
    // problem and leaves the status alone.
    if (search->links.active != nullptr && search->links.active != search) return;
    MipSearch *root = mip_root_search(search);
    const double best = mip_pool_best_obj(root);
    // A pool objective of 1e100 or more is read as no incumbent, so an exhausted tree then means
    // infeasible.
    root->header.status = best < 1e100 ? KSM_OPTIMAL : KSM_INFEASIBLE;
    if (best < 1e100) mip_raise_best_bound(root, best);
}

}  // namespace

void mip_node_set_state(MipNode *node, int32_t state) {
    MipNodeRecord *record = node->record;
    record->state = state;
    if (state != NODE_INFEASIBLE && state != NODE_CUTOFF) return;
    MipSearch *search = record->search;
    if (search == nullptr || search->root.root_node != node) return;
    // Inside a phase no shared state is written: the retirement settles.
    if (mip_in_parallel_phase(search)) {
        record->root_settle_deferred = 1;
        return;
    }
    settle_root(node);
}

void mip_node_apply_deferred_root(MipNode *node) {
    MipNodeRecord *record = node->record;
    if (record == nullptr) return;
    if (record->root_bound_deferred > -1e100 && record->search != nullptr)
        mip_raise_best_bound(record->search, record->root_bound_deferred);
    // Both deferred fields are reset as they are handled, so a second call does nothing.
    record->root_bound_deferred = -1e100;
    if (record->root_settle_deferred != 0) {
        record->root_settle_deferred = 0;
        // The state is checked again because a later mip_node_set_state with another state leaves
        // the deferred mark set.
        if (record->state == NODE_INFEASIBLE || record->state == NODE_CUTOFF) settle_root(node);
    }
}

bool mip_node_goes_back(const MipNode *node) {
    if (node == nullptr || node->record == nullptr) return false;
    const int32_t state = node->record->state;
    return state == NODE_INTERRUPTED || state == NODE_LIMIT_HIT ||
           state == NODE_INTEGRAL_REJECTED || state == NODE_HELD;
}

int mip_node_finish(MipNode **handle, MipSearch *search, MipWorker *worker) {
    MipNode *node = *handle;
    if (!mip_node_goes_back(node)) return 0;
    MipNodeRecord *record = node->record;
    const int32_t state = record->state;
    const bool parallel = mip_in_parallel_phase(search) != 0;
    // Checked before anything is written, so this error leaves state, number and flags as they
    // were.
    if (worker == nullptr && (state == NODE_HELD || parallel)) return ERR_NULL_ARGUMENT;
    if (state == NODE_LIMIT_HIT && worker != nullptr) worker->phase.preempted += 1.0;
    // The node will be processed afresh; a held node keeps its state, by which it is told apart
    // later.
    if (state != NODE_HELD) record->state = NODE_PENDING;
    node->number = take_node_number(search);
    node->stamp = 0.0;
    node->flags |= NODE_FLAG_WORKER_MASK;
    Env *env = search->header.env;
    NodeQueue *queue = mip_root_search(search)->parts.node_queue;
    // A node that found no place (an error below) stays with the caller.
    if (state == NODE_HELD) {
        KSM_TRY(worker_defer_open_node(worker, node));
    } else if (parallel) {
        // Inside a phase the node goes to the worker and the shared queue isn't touched.
        KSM_TRY(worker_requeue_node(env, worker, node));
    } else if (queue != nullptr && mip_incumbent_obj(search) > record->lower_bound) {
        // Lowering to level 4 frees the relaxation results and may release the parent's record; a
        // node already there skips the walk.
        if (record->lifecycle != NODE_LEVEL_REQUEUED)
            KSM_TRY(mip_node_set_lifecycle(env, node, queue, NODE_LEVEL_REQUEUED));
        KSM_TRY(node_queue_push(queue, node));
    } else {
        *handle = nullptr;
        return mip_node_set_lifecycle(env, node, queue, NODE_LEVEL_DISCARDED);
    }
    *handle = nullptr;
    return 0;
}

MipNode *mip_node_ancestor(MipNode *node, int32_t depth) {
    if (node == nullptr || node->record == nullptr || depth < 0) return nullptr;
    int32_t at = node->record->depth;
    if (depth > at) return nullptr;
    // Steps are counted down instead of reading each ancestor's depth, since ancestors may have
    // lost their records. From depth 7 to depth 4 is three steps up.
    while (node != nullptr && at > depth) {
        node = node->parent;
        at--;
    }
    return node;
}

int mip_node_needs_branching(const MipNode *node) {
    const MipNodeRecord *record = node->record;
    if (record->state == NODE_FRACTIONAL || record->state == NODE_POSTPONED) return 1;
    if (record->state != NODE_INTEGRAL) return 0;
    // An integral node stays open while the pool search completes or while
    // its scenario is undecided: other scenarios may do better below it.
    if ((mip_completion_mode(record->search) & 1) != 0) return 1;
    return scenario_branch_needed(node);
}

// Each fractional column is charged its cheaper direction, as if the columns were independent.
// Objective 10 with down/up pairs (2, 5) and (1, 0.5) gives 10 + 2 + 0.5 = 12.5.
double mip_node_estimate(MipNode *node) {
    MipNodeRecord *record = node->record;
    double estimate = record->lp_objective;
    const NodeLpData *lp = record->lp_data;
    if (lp != nullptr && lp->estimates_ready && lp->cand_down_est != nullptr) {
        // Covers the fractional columns at the front of the candidate list, not the SOS, bilinear
        // or function ones after them; a count of -1 runs no pass.
        for (int32_t i = 0; i < lp->fractional_count; i++) {
            const double down = lp->cand_down_est[i];
            const double up = lp->cand_up_est[i];
            estimate += down < up ? down : up;
        }
    }
    record->estimate = estimate;
    return estimate;
}

const double *mip_node_domain_lb(const MipSearch *search) {
    if (search == nullptr) return nullptr;
    if (const double *lb = mip_domain_lb(const_cast<MipSearch *>(search))) return lb;
    const Model *model = search->header.model;
    return model != nullptr && model->data != nullptr ? model->data->lin.lb : nullptr;
}

const double *mip_node_domain_ub(const MipSearch *search) {
    if (search == nullptr) return nullptr;
    if (const double *ub = mip_domain_ub(const_cast<MipSearch *>(search))) return ub;
    const Model *model = search->header.model;
    return model != nullptr && model->data != nullptr ? model->data->lin.ub : nullptr;
}

const double *heur_view_lb(const MipNode *node) {
    const MipNodeRecord *record = node->record;
    return record->own_bounds && record->lower != nullptr ? record->lower
                                                          : mip_node_domain_lb(record->search);
}

const double *heur_view_ub(const MipNode *node) {
    const MipNodeRecord *record = node->record;
    return record->own_bounds && record->upper != nullptr ? record->upper
                                                          : mip_node_domain_ub(record->search);
}

void mip_node_parent_bounds(const MipNode *node, const double **lower, const double **upper) {
    const MipNode *parent = node->parent;
    // Testing lower is enough, as both halves share one block. The pointers are borrowed and stay
    // valid only while the parent's record keeps its bounds.
    if (parent != nullptr && parent->record != nullptr && parent->record->lower != nullptr) {
        *lower = parent->record->lower;
        *upper = parent->record->upper;
        return;
    }
    *lower = mip_node_domain_lb(node->record->search);
    *upper = mip_node_domain_ub(node->record->search);
}

// Bounds only ever move inward. A node at [0, 3] under a domain of [1, 4] becomes [1, 3] and
// counts 1; a column tightened on both sides counts 2. Without tracked bounds the count is 0.
void mip_node_tighten_from_domain(MipNode *node, int32_t *count) {
    int32_t moved = 0;
    MipNodeRecord *record = node->record;
    const double *lb = mip_node_domain_lb(record->search);
    const double *ub = mip_node_domain_ub(record->search);
    if (record->lower != nullptr && lb != nullptr && ub != nullptr) {
        const int32_t n = record->search->header.model->data->num_vars;
        for (int32_t j = 0; j < n; j++) {
            if (lb[j] > record->lower[j]) {
                record->lower[j] = lb[j];
                moved++;
            }
            if (ub[j] < record->upper[j]) {
                record->upper[j] = ub[j];
                moved++;
            }
        }
    }
    if (count != nullptr) *count = moved;
}
