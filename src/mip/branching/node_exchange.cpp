// The model-level exchange of a distributed run: open nodes in and out of
// a kept search, its statistics, and copies of its reduction logs.
#include "mip/branching/node_exchange.h"

#include <cstring>

#include "mip/branching/mip_node.h"
#include "mip/branching/node_distribution.h"
#include "mip/branching/node_pack.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/model_solution_store.h"
#include "model/model.h"
#include "model/solution.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_log_flat.h"
#include "remote/remote_distributed.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// A node without a record counts as bound -1e100, lower than an ordinary cutoff, so the import
// below pushes it instead of dropping it.
double node_bound(const MipNode *node) {
    return node->record != nullptr ? node->record->lower_bound : -1e100;
}

// The search kept on the model, else on its presolved model.
MipSearch *kept_search(Model *model) {
    // The model's own search wins over the presolved model's. Null means neither holds one, and
    // each caller decides whether that is an error or simply nothing to do.
    if (model->mip_search != nullptr) return model->mip_search;
    Model *pre = model->presolve_link.presolved;
    return pre != nullptr ? pre->mip_search : nullptr;
}

// The root's active link names the search deepest in the chain. When it is unset, the fallback is
// the search passed in, not its root.
MipSearch *innermost(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    return root->links.active != nullptr ? root->links.active : search;
}

// The open nodes live in the root search's queue whichever search of the chain is at hand. The
// result can be null, so callers test it.
NodeQueue *queue_of(MipSearch *search) { return mip_root_search(search)->parts.node_queue; }

// Nodes are given up through the queue's own release callback and its context, so the queue must
// exist and the node must no longer be in it.
void release_node(NodeQueue *queue, MipNode *node) { queue->ops.release(queue->ops.context, node); }

// OpenNodeCount and TOpen of the model's result move by delta (never
// below 0).
void add_open_counts(Model *model, double delta) {
    // A model without a result has no counts to move. The two counts are clamped separately: with
    // counts 8 and 3, a delta of -5 leaves 3 and 0.
    MipResult *r = model->mip_result;
    if (r == nullptr) return;
    r->open_node_count += delta;
    r->t_open += delta;
    if (r->open_node_count < 0.0) r->open_node_count = 0.0;
    if (r->t_open < 0.0) r->t_open = 0.0;
}

}  // namespace

int node_queue_collect_worker_nodes(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    // Heaps go first, through the routine that also books the workers' taken nodes and refreshes
    // their bounds; the second pass then requeues what the workers still hold. An error ends the
    // call at once, leaving later workers' nodes where they are.
    KSM_TRY(worker_heaps_return(root));
    MipSearchHeader &h = root->header;
    for (int64_t w = 0; w < h.workers.count(); w++) KSM_TRY(worker_requeue_all_nodes(&h.workers[w]));
    return 0;
}

int node_queue_export_nodes(Model *model, int32_t *count, uint64_t *bytes, uint8_t **buffer,
                            double *best) {
    // The count is both input and output, so the request is saved before the outputs are reset.
    // Every early error return then reports zero nodes and no buffer, while the remote branch puts
    // the request back before passing it on.
    const int32_t wanted = *count;
    *count = 0;
    *bytes = 0;
    *buffer = nullptr;
    *best = -1e100;
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (model->remote_id > 0) {
        *count = wanted;
        return remote_worker_take_nodes(model, count, bytes, buffer, best);
    }
    MipSearch *search = kept_search(model);
    if (search == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    EnvArray<MipNode *> taken;
    // Room for the node pointers is reserved before any node moves, so running out of memory here
    // leaves the workers and the queue as they were.
    if (wanted > 0) KSM_TRY(taken.reserve(env, wanted));
    KSM_TRY(node_queue_collect_worker_nodes(search));
    NodeQueue *queue = queue_of(search);
    // This test comes after the collection on purpose: a call with a wanted count of 0 still
    // brings the workers' nodes home.
    if (wanted <= 0 || queue == nullptr) return 0;

    int32_t n = 0;
    uint64_t total = 0;
    int rc = 0;
    WorkCounter scratch{};
    while (n < wanted) {
        MipNode *node = nullptr;
        // The argument 1 removes the top node, where 0 would only look at it. A null node means
        // the queue has run dry, and fewer nodes than wanted is a normal result.
        KSM_TRY_GOTO(node_queue_take(queue, nullptr, 1, &node));
        if (node == nullptr) break;
        // The node is recorded before it is prepared, so a failing preparation still finds it in
        // the array and the cleanup puts it back.
        taken[n++] = node;
        KSM_TRY_GOTO(node_prepare_for_file(node, &scratch));
        // The size is added only after the preparation, so it describes the node in the form that
        // gets packed. The second loop must meet the same sizes, or the offsets would leave the
        // buffer.
        total += packed_node_size(node);
    }
    if (n > 0) {
        EnvArray<uint8_t> out;
        if (total > 0) KSM_TRY_GOTO(out.reserve_zeroed(env, static_cast<int64_t>(total)));
        uint64_t at = 0;
        // Records lie back to back without gaps: sizes 120 and 200 give offsets 0 and 120 and a
        // total of 320 bytes.
        for (int32_t i = 0; i < n; i++) {
            KSM_TRY_GOTO(node_pack(taken[i], out.data() + at));
            at += packed_node_size(taken[i]);
        }
        *best = node_bound(taken[0]);
        // Nodes are released only once all of them are packed. Until then a failure can still
        // return each one to the queue, and after this point nothing can fail.
        for (int32_t i = 0; i < n; i++) release_node(queue, taken[i]);
        *buffer = out.release();
        *bytes = total;
        *count = n;
        add_open_counts(model, -static_cast<double>(n));
    }
    return 0;
// Reached with the outputs still at their empty values and the open counts untouched. A node the
// queue refuses is released so that it does not leak, and the caller gets the error that led here,
// not the one from the push.
cleanup:
    // The nodes taken so far go back to the queue as they are.
    for (int32_t i = 0; i < n; i++)
        if (node_queue_push(queue, taken[i]) != 0) release_node(queue, taken[i]);
    return rc;
}

int node_queue_import_nodes(Model *model, uint64_t bytes, const uint8_t *buffer) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (model->remote_id > 0) return remote_worker_give_nodes(model, bytes, buffer);
    MipSearch *search = kept_search(model);
    if (search == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // An empty buffer is a valid request that adds nothing, so it is accepted before the null
    // check; a null pointer with 0 bytes therefore succeeds.
    if (bytes == 0) return 0;
    if (buffer == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    MipSearch *root = mip_root_search(search);
    NodeQueue *queue = queue_of(search);
    if (queue == nullptr) return ERR_DATA_NOT_AVAILABLE;

    // Every record is rebuilt (and so checked) before any node enters the
    // queue: a damaged buffer adds nothing.
    EnvArray<MipNode *> nodes;
    int32_t n = 0;
    int rc = 0;
    uint64_t at = 0;
    // The offset stays below the byte count inside the loop, so the unsigned difference of bytes
    // left cannot wrap. For records of 120 and 200 bytes it runs 0, 120, 320 and stops.
    while (at < bytes) {
        if (n >= nodes.capacity()) KSM_TRY_GOTO(nodes.grow(env, n + 1));
        MipNode *node = nullptr;
        uint64_t used = 0;
        rc = node_unpack(root, buffer + at, bytes - at, 1, &node, &used);
        // The size a record states must be the size its counts give: the
        // walk advances by it.
        uint64_t stated = 0;
        // The leading size is copied out with memcpy because a record may start at an unaligned
        // offset. It is read only after the unpacking succeeded.
        if (rc == 0) std::memcpy(&stated, buffer + at, sizeof stated);
        // A zero size would keep the walk on the same spot forever, and one beyond the bytes left
        // would overrun the buffer. A stated 128 against a used 120 is refused too. These cases
        // and a node-file error become one network error, while others such as lack of memory keep
        // their own code.
        if (rc == ERR_NODEFILE || (rc == 0 && (used == 0 || used > bytes - at || stated != used))) {
            // This node is not in the array yet, so the cleanup would miss it.
            if (node != nullptr) release_node(queue, node);
            rc = ERR_NETWORK;
        }
        if (rc != 0) goto cleanup;
        nodes[n++] = node;
        at += used;
    }
    {
        // The extra braces give these initialised variables their own scope: C++ forbids the
        // earlier jumps to cleanup from passing over their initialisation.
        const double cutoff = mip_incumbent_obj(root);
        int32_t pushed = 0;
        // From here each node is either pushed or released exactly once, so the block returns
        // directly and never reaches the cleanup, which would release nodes a second time.
        for (int32_t i = 0; i < n; i++) {
            MipNode *node = nodes[i];
            nodes[i] = nullptr;
            const double b = node_bound(node);
            // Written as a negation so that a NaN bound, which compares false with everything, is
            // released rather than queued. A bound equal to the cutoff is released as well.
            if (!(b < cutoff)) {
                release_node(queue, node);
                continue;
            }
            const int prc = node_queue_push(queue, node);
            if (prc != 0) {
                release_node(queue, node);
                // The first failure is the one reported; the rest of the
                // nodes are still released.
                rc = rc != 0 ? rc : prc;
                continue;
            }
            // The queue's best bound may only go down here. After a clear it stands at 1e100, so
            // the first pushed node with an ordinary bound sets it.
            if (b < queue->best_bound) queue->best_bound = b;
            pushed++;
        }
        // Only nodes that entered the queue count: of 5 records with 2 at or above the cutoff and
        // 1 failed push, the counts grow by 2, and the push error is still returned.
        add_open_counts(model, static_cast<double>(pushed));
        return rc;
    }
cleanup:
    for (int32_t i = 0; i < n; i++) release_node(queue, nodes[i]);
    return rc;
}

int node_queue_clear(Model *model) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (model->remote_id > 0) return remote_worker_drop_nodes(model);
    MipSearch *search = kept_search(model);
    if (search == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // Worker nodes must reach the queue first, since the loop below empties nothing but the queue.
    KSM_TRY(node_queue_collect_worker_nodes(search));
    NodeQueue *queue = queue_of(search);
    if (queue != nullptr) {
        for (;;) {
            MipNode *node = nullptr;
            KSM_TRY(node_queue_take(queue, nullptr, 1, &node));
            if (node == nullptr) break;
            release_node(queue, node);
        }
        // Held nodes and what is left of the batches go as well.
        node_queue_prune(queue, -1e100);
        queue->best_bound = 1e100;
    }
    // The counts are set to 0 outright instead of being lowered per node, so any earlier drift
    // between them and the queue ends here.
    if (model->mip_result != nullptr) {
        model->mip_result->open_node_count = 0.0;
        model->mip_result->t_open = 0.0;
    }
    return 0;
}

int mip_get_search_stats(Model *model, int32_t *columns, double *obj_val, double *obj_bound,
                         double *obj_bound_c, double *global_bound, double *node_count,
                         double *t_open, int32_t *cut_count, double *restart_nodes,
                         double *iter_count, double *iter_count0, int32_t *var_branch,
                         double *granularity, double *obj_constant, double *timers) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (model->remote_id > 0)
        return remote_worker_stats(model, columns, obj_val, obj_bound, obj_bound_c, global_bound,
                                   node_count, t_open, cut_count, restart_nodes, iter_count,
                                   iter_count0, var_branch, granularity, obj_constant, timers);
    const MipResult *r = model->mip_result;
    // Without a result the call fails before writing any output, so the caller's variables keep
    // their values.
    if (r == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (obj_val != nullptr) *obj_val = r->obj_val;
    if (obj_bound != nullptr) *obj_bound = r->obj_bound;
    if (obj_bound_c != nullptr) *obj_bound_c = r->obj_bound_c;
    if (node_count != nullptr) *node_count = r->node_count;
    if (t_open != nullptr) *t_open = r->t_open;
    if (iter_count != nullptr) *iter_count = r->iter_count;
    if (iter_count0 != nullptr) *iter_count0 = r->iter_count0;
    MipSearch *search = kept_search(model);
    if (search == nullptr) {
        if (columns != nullptr) *columns = -1;
        // With no queue to ask, the result's own bound stands in for the global one.
        if (global_bound != nullptr) *global_bound = r->obj_bound_c;
        if (cut_count != nullptr) *cut_count = 0;
        if (restart_nodes != nullptr) *restart_nodes = -1.0;
        if (var_branch != nullptr) *var_branch = -1;
        if (granularity != nullptr) *granularity = 0.0;
        if (obj_constant != nullptr) *obj_constant = 0.0;
        if (timers != nullptr)
            for (int32_t k = 0; k < SEARCH_STAT_TIMERS; k++) timers[k] = 0.0;
        return 0;
    }
    // Tree-wide figures (global bound, resume nodes, step, timers) come from the root, while
    // columns, cuts, branching rule and constant come from the innermost search, whose model may
    // have different dimensions.
    MipSearch *root = mip_root_search(search);
    MipSearch *inner = innermost(search);
    const Model *m = inner->header.model;
    if (columns != nullptr) *columns = m != nullptr ? m->data->num_vars : -1;
    if (global_bound != nullptr) {
        // The workers are passed along with the queue because open nodes may sit with them too.
        // 1e100 is the value for no queue.
        const NodeQueue *q = root->parts.node_queue;
        *global_bound = q != nullptr ? node_queue_global_bound(
                                           q, root->header.workers.data(),
                                           static_cast<int32_t>(root->header.workers.count()))
                                     : 1e100;
    }
    if (cut_count != nullptr) {
        const CutManager *cm = inner->parts.cut_manager;
        *cut_count = cm != nullptr ? cm->active.list.count : 0;
    }
    if (restart_nodes != nullptr) *restart_nodes = root->nodes.resume_nodes;
    if (var_branch != nullptr) *var_branch = inner->settings.strategy.var_branch;
    if (granularity != nullptr) *granularity = root->objective.objective_step;
    if (obj_constant != nullptr) *obj_constant = m != nullptr ? m->data->lin.obj_con : 0.0;
    if (timers != nullptr)
        for (int32_t k = 0; k < SEARCH_STAT_TIMERS; k++)
            timers[k] = root->timing.timers.phase[k].value;
    return 0;
}

int mip_set_search_stats(Model *model, double explored, double restart_nodes, double iterations,
                         const double *timers) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (model->remote_id > 0)
        return remote_worker_set_stats(model, explored, restart_nodes, iterations, timers);
    MipSearch *search = kept_search(model);
    if (search == nullptr) return 0;
    MipSearch *root = mip_root_search(search);
    root->nodes.explored_nodes = explored;
    root->nodes.resume_nodes = restart_nodes;
    // The simplex total is the root's node count plus what the root
    // processing and the nested searches solved: the root's share takes
    // the difference.
    root->nodes.node_lp_iterations[0] += iterations - mip_total_iterations(root);
    if (timers != nullptr) {
        for (int32_t k = 0; k < SEARCH_STAT_TIMERS; k++) root->timing.timers.phase[k].value = timers[k];
        // The total is derived from the phases, so it is refreshed after they are overwritten.
        mip_timer_refresh_total(root);
    }
    return 0;
}

void mip_free_reduction_logs(Model *model, int32_t count, ReductionLog **logs) {
    // The null test comes before the model is touched. The count must cover only finished logs,
    // which is why the failure paths pass the number made so far.
    if (logs == nullptr) return;
    for (int32_t i = 0; i < count; i++) reduction_log_release(model->env, logs[i]);
    env_free(model->env, logs);
}

namespace {

// The k flat forms a worker sends, rebuilt into a new array.
int import_remote_logs(Model *model, int32_t *count, ReductionLog ***logs) {
    Env *env = model->env;
    int32_t k = 0;
    uint8_t **flat = nullptr;
    uint64_t *sizes = nullptr;
    KSM_TRY(remote_worker_get_flat_logs(model, &k, &flat, &sizes));
    int rc = 0;
    int32_t made = 0;
    ReductionLog **out = nullptr;
    if (k > 0) {
        out = env_calloc_n<ReductionLog *>(env, k);
        if (out == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
        // The counter advances only after a log is rebuilt, so on a jump to cleanup it equals the
        // number of finished logs to release.
        for (; made < k; made++) KSM_TRY_GOTO(reduction_log_unflatten(env, flat[made], sizes[made], &out[made]));
    }
    *logs = out;
    *count = k;
    remote_worker_free_flat_logs(env, k, flat, sizes);
    return 0;
cleanup:
    mip_free_reduction_logs(model, made, out);
    remote_worker_free_flat_logs(env, k, flat, sizes);
    *count = made;
    return rc;
}

}  // namespace

int mip_export_reduction_logs(Model *model, int32_t *count, ReductionLog ***logs) {
    *count = 0;
    *logs = nullptr;
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (model->remote_id > 0) return import_remote_logs(model, count, logs);
    MipSearch *search = kept_search(model);
    if (search == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    int32_t n = 0;
    // The chain is counted with the same walk that fills the array below, so the array has one
    // slot per search from the innermost to the outermost.
    for (MipSearch *s = innermost(search); s != nullptr; s = s->links.parent) n++;
    ReductionLog **out = env_calloc_n<ReductionLog *>(env, n > 0 ? n : 1);
    if (out == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    int32_t made = 0;
    uint8_t *flat = nullptr;
    for (MipSearch *s = innermost(search); s != nullptr; s = s->links.parent) {
        const ReductionLog *log = s->header.presolve_link;
        const uint64_t L = reduction_log_flat_size(log);
        // At least one byte is requested because an allocation of size 0 may return null, which
        // would be mistaken for lack of memory.
        flat = static_cast<uint8_t *>(env_malloc(env, L > 0 ? L : 1));
        if (flat == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
        if (log != nullptr) {
            KSM_TRY_GOTO(reduction_log_flatten(log, flat));
            KSM_TRY_GOTO(reduction_log_unflatten(env, flat, L, &out[made]));
        } else {
            // A search without a log still gets a fresh one, so positions in the array keep
            // matching levels of the chain.
            KSM_TRY_GOTO(reduction_log_create(env, &out[made]));
        }
        env_free(env, flat);
        // Cleared after the free so that a failure in a later round does not free the same buffer
        // again.
        flat = nullptr;
        made++;
    }
    *logs = out;
    *count = made;
    return 0;
cleanup:
    env_free(env, flat);
    mip_free_reduction_logs(model, made, out);
    *count = made;
    return rc;
}

int pseudocost_get_all(Model *model, int32_t num_cols, int32_t *reliability, int32_t *mode,
                       double *iterations, int32_t *counts, double *sums) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (model->remote_id > 0)
        return remote_worker_get_var_stats(model, num_cols, reliability, mode, iterations, counts,
                                           sums);
    MipSearch *search = kept_search(model);
    if (search == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const Model *m = innermost(search)->header.model;
    // The export call is given no length, so the caller's arrays, sized by num_cols, must be
    // matched to the innermost model's columns here.
    if (m == nullptr || m->data->num_vars != num_cols) return ERR_DATA_NOT_AVAILABLE;
    return pseudocost_export(model, reliability, mode, iterations, counts, sums);
}

int pseudocost_set_all(Model *model, int32_t num_cols, int32_t reliability, int32_t mode,
                       double iterations, const int32_t *counts, const double *sums) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (model->remote_id > 0)
        return remote_worker_set_var_stats(model, num_cols, reliability, mode, iterations, counts,
                                           sums);
    return pseudocost_import(model, num_cols, reliability, mode, iterations, counts, sums);
}

int mip_search_offer_solution(Model *model, int32_t n, const double *x) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (model->remote_id > 0) return remote_worker_send_solution(model, n, x);
    MipSearch *search = kept_search(model);
    // With no search to receive it, the solution is dropped and the call still succeeds.
    if (search == nullptr) return 0;
    const Model *m = search->header.model;
    // The length must match the kept search's own model, not the innermost one, because x is
    // handed on without its length.
    if (m == nullptr || m->data == nullptr || m->data->num_vars != n) return ERR_INVALID_ARGUMENT;
    return retained_search_add_solution(model, x);
}
