// The routines of the node deferred buffer: queueing on a node and the
// merge of a node's buffer into the shared search state.
//
// Lists grow geometrically (EnvArray::grow); a list being grown keeps its
// contents when memory runs out.
#include "mip/solutions/deferred_buffer.h"

#include <cmath>
#include <cstring>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cliques.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/implications.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/propagation/substitutions.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/model_solution_store.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/solutions/original_point.h"
#include "mip/solutions/partial_solution.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// From this many queued substitutions on, duplicates are found through a
// per-column mark instead of a walk over the list.
constexpr int32_t kSubstitutionMarkFrom = 100;

// A non-null result also proves that node and node->record are non-null. Callers rely on this when
// they read node->record->deferred after testing just the search.
MipSearch *search_of(MipNode *node) {
    return node != nullptr && node->record != nullptr ? node->record->search : nullptr;
}

// The node's buffer, made on first use.
int buffer_of(MipNode *node, NodeDeferredBuffer **out) {
    *out = nullptr;
    if (node == nullptr || node->record == nullptr) return ERR_NULL_ARGUMENT;
    // The create call is expected to hang the new buffer on the record, so the pointer is read
    // again afterwards; a call that reports success but leaves it null still becomes an error.
    if (node->record->deferred == nullptr) KSM_TRY(node_deferred_buffer_create(node));
    if (node->record->deferred == nullptr) return ERR_NULL_ARGUMENT;
    *out = node->record->deferred;
    return 0;
}

// Whether a lazy cut of the search (only those outside the LP when asked)
// is violated by x beyond tol: every accepted solution satisfies them.
bool new_cut_violated(MipSearch *search, const double *x, bool outside_lp_only, double tol) {
    const CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return false;
    const CutPoolList &list = manager->lazy.list;
    for (int32_t i = 0; i < list.count; i++) {
        const PoolCut *cut = list.cuts[i];
        // A cut with lp_row >= 0 sits in the LP, whose own solution was solved against it, so
        // merge_solutions asks for the others alone when the point came from the LP. Points from
        // elsewhere are tested against both.
        if (outside_lp_only && cut->lp_row >= 0) continue;
        if (cut->valid_node >= 0.0) continue;  // binds its subtree only
        double activity = 0.0;
        for (int32_t k = 0; k < cut->len; k++) activity += cut->val[k] * x[cut->ind[k]];
        // Entries and rhs are stored before scaling, so both sides take the factor and tol applies
        // to the scaled row. With scale 0.5, the row 2x <= 4 at x = 3 gives 6 * 0.5 - 4 * 0.5 = 1,
        // not 2.
        activity *= cut->scale;
        const double rhs = cut->rhs * cut->scale;
        // A sense other than '<' and '>' is read as an equality, where a deviation to either side
        // counts.
        const double v = cut->sense == '<'   ? activity - rhs
                         : cut->sense == '>' ? rhs - activity
                                             : std::fabs(activity - rhs);
        if (v > tol) return true;
    }
    return false;
}

// Step 1 of the merge.
int merge_solutions(MipNode *node, NodeDeferredBuffer *buffer, MipSearch *search,
                    WorkCounter *work) {
    // Takes the queued points in order and removes each from the buffer once dealt with, whether
    // it was accepted, rejected or passed over. After a failure the buffer holds exactly the
    // entries behind the failing one.
    Env *env = search->header.env;
    const double tol = env->pv.FeasibilityTol;
    int rc = 0;
    for (int32_t i = 0; i < buffer->sol_count; i++) {
        PoolEntry *entry = &buffer->sols[i];
        const PoolSolution *sol = entry->solution;
        int status = 0;
        // The incumbent is read anew for each entry, so a point accepted earlier in this loop can
        // make a later one not worth checking. An equal objective is passed over too.
        if (rc == 0 && sol != nullptr && entry->obj < mip_incumbent_obj(search)) {
            if (sol->x != nullptr) {
                // A point that breaks a lazy cut is rejected here and never reaches the full
                // check.
                if (new_cut_violated(search, sol->x, sol->source == SOL_SRC_LP, tol)) {
                    status = CANDIDATE_REJECTED;
                } else {
                    // Rows the check adds to the stored pool would be made
                    // active here; the check adds none yet.
                    rc = check_candidate_solution(search, node, sol->x, sol->force, sol->source, 1,
                                                  &status, work);
                }
            } else if (sol->x_orig != nullptr) {
                // A point given over the original columns is checked against the active search
                // when one is linked, and the original model is taken from that same search's
                // views so that the two match.
                MipSearch *active =
                    search->links.active != nullptr ? search->links.active : search;
                SearchPoolViews views;
                solution_pool_views_for_search(active, &views);
                int32_t checked = 0;
                rc = mip_check_original_point(views.original, active, sol->x_orig, 0, 1,
                                              sol->source, &checked, work);
                status = checked;
            }
            // An integral node whose own LP point was turned down gets a state of its own, but
            // only while it has no live children; with children the state stays as it is.
            if (rc == 0 && node->record->state == NODE_INTEGRAL && sol->source == SOL_SRC_LP &&
                status == CANDIDATE_REJECTED && mip_node_live_children(node) == 0)
                mip_node_set_state(node, NODE_INTEGRAL_REJECTED);
            // The node whose own relaxation point became the incumbent, as
            // when the point is submitted outside a phase: its log line is
            // the incumbent line.
            if (rc == 0 && sol->source == SOL_SRC_LP && status == CANDIDATE_ACCEPTED) {
                // The node number is noted in the root search's pool, not in that of the search at
                // hand, unless that search has no root link and stands for the root itself.
                MipSearch *root = search->links.root != nullptr ? search->links.root : search;
                if (root->parts.solution_pool != nullptr)
                    root->parts.solution_pool->lp_solution_node = node->number;
            }
        }
        if (rc != 0) {
            // Entries not reached stay queued; the ones applied are gone.
            // This one is cleared before the others move into its slot.
            solution_pool_entry_clear(env, entry);
            // With 5 entries and a failure at i = 2, left is 2: entries 3 and 4 move to slots 0
            // and 1, slots 2 to 4 are reset, and the count becomes 2.
            const int32_t left = buffer->sol_count - (i + 1);
            for (int32_t k = 0; k < left; k++) buffer->sols[k] = buffer->sols[i + 1 + k];
            // The moved entries' old slots still hold the same solution pointers. Resetting them
            // leaves one owner for each solution, so a later clear cannot free it twice.
            for (int32_t k = left; k < buffer->sol_count; k++)
                buffer->sols[k] = PoolEntry{1e100, 0.0, 0.0, nullptr};
            buffer->sol_count = left;
            return rc;
        }
        solution_pool_entry_clear(env, entry);
    }
    buffer->sol_count = 0;
    return 0;
}

// The cuts the search's manager keeps in its stored and lazy pools.
int64_t kept_cut_count(const MipSearch *search) {
    // merge_cuts takes the difference of this sum before and after its loop. The sum is formed in
    // 64 bits since two 32-bit counts are added.
    const CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    return int64_t(manager->stored.list.count) +
           manager->lazy.list.count;
}

// Step 3: the buffered cuts to the cut manager, which copies what it
// keeps; *cuts_added counts the ones it kept.  Then the pool emptied.
int merge_cuts(MipNode *node, NodeDeferredBuffer *buffer, MipSearch *search, int32_t *cuts_added,
               WorkCounter *work) {
    Env *env = search->header.env;
    CutPoolList &list = buffer->cuts.list;
    int rc = 0;
    // add_buffered_cut returns just an error code, so the number of cuts kept has to be read off
    // the growth of the manager's pools.
    const int64_t kept_before = kept_cut_count(search);
    for (int32_t i = 0; i < list.count && rc == 0; i++) {
        PoolCut *cut = list.cuts[i];
        // An empty row with rhs 0 says nothing and is skipped. An empty row with another rhs is
        // still handed over, since it may state that the model is infeasible.
        if (cut == nullptr || (cut->len == 0 && cut->rhs == 0.0)) continue;
        // The pending scale goes into the entries before the hand-over.
        pool_cut_apply_scale(cut);
        rc = add_buffered_cut(search, node, cut, work);
    }
    *cuts_added += int32_t(kept_cut_count(search) - kept_before);
    // The pool is emptied after an error as well, so cuts the loop did not reach are dropped. This
    // differs from merge_solutions, which keeps its unreached entries.
    cut_pool_clear(env, &buffer->cuts);
    return rc;
}

// Step 10: the node's signatures into the search's lists.
int merge_signatures(NodeDeferredBuffer *buffer, MipSearch *search) {
    const Model *model = search->header.model;
    // A search's list holds at most one signature per column of its model. Without a model the cap
    // is 0 and nothing is copied.
    const int32_t cap = model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
    for (int kind = 0; kind < NODE_SIGNATURE_KINDS && kind < MIP_SIGNATURE_KINDS; kind++) {
        int32_t &count = search->repair.sig_count[kind];
        EnvArray<double> &list = search->repair.sigs[kind];
        // New values are compared with those held before this merge, not with ones appended in the
        // loop. Values queued through point_signature_check_and_record were already tested against
        // the node's own list.
        const int32_t before = count;
        for (int32_t i = 0; i < buffer->sig_count[kind] && count < cap; i++) {
            const double v = buffer->sigs[kind][i];
            bool held = false;
            // Equality is exact, which works because the same pair of points gives the same sum
            // bit for bit.
            for (int32_t k = 0; k < before && !held; k++) held = list[k] == v;
            if (held) continue;
            KSM_TRY(list.grow(search->header.env, count + 1));
            list[count++] = v;
        }
        // Reset even when the cap stopped the loop early. With a cap of 10, 8 held and 5 new
        // values queued, two are appended and three are dropped.
        buffer->sig_count[kind] = 0;
    }
    return 0;
}

// Whether a worker of the root search holds the node in its dive list.
bool in_a_dive_list(const MipNode *node, MipSearch *search) {
    // The dive lists belong to the root's workers, so the walk starts from the root search even
    // when the node lies in a search below it. The cost is linear in the total length of the
    // lists.
    MipSearch *root = mip_root_search(search);
    for (int64_t w = 0; w < root->header.workers.count(); w++) {
        const MipNodeList &dive = root->header.workers[w].nodes.dive_list;
        for (int32_t i = 0; i < dive.count; i++)
            if (dive.nodes[i] == node) return true;
    }
    return false;
}

}  // namespace

// Lets a node see its own queued point before the merge has made it known to the shared pool.
// Without a search the pool's part is 1e100.
double node_best_known_obj(MipNode *node) {
    MipSearch *search = search_of(node);
    double best = search != nullptr ? mip_pool_best_obj(search) : 1e100;
    const NodeDeferredBuffer *buffer = node != nullptr && node->record != nullptr
                                           ? node->record->deferred
                                           : nullptr;
    if (buffer != nullptr && buffer->sol_count > 0) {
        // Just the entry queued last is looked at, and it counts when strictly better than the
        // pool's value.
        const double queued = buffer->sols[buffer->sol_count - 1].obj;
        if (queued < best) best = queued;
    }
    return best;
}

// While the flag is non-zero, apply_node_deferred_buffer leaves the node's cuts queued and
// activates none. A node without a buffer is left without one, and the flag is not remembered.
void node_deferred_buffer_hold_cuts(MipNode *node, int flag) {
    if (node != nullptr && node->record != nullptr && node->record->deferred != nullptr)
        node->record->deferred->cuts_held = flag;
}

// Completes a partial point given over the columns of model and queues it for
// apply_callback_solutions. A return of 0 with *objective_out still 1e101 means that no improving
// completion was found and nothing was queued.
int submit_callback_solution(MipNode *node, Model *model, const double *partial,
                             double *objective_out, WorkCounter *work) {
    *objective_out = 1e101;
    MipSearch *search = search_of(node);
    if (search == nullptr || model == nullptr || model->data == nullptr || partial == nullptr ||
        search->header.model == nullptr || search->header.model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const int32_t n = model->data->num_vars;
    const int32_t ns = search->header.model->data->num_vars;
    const bool own_model = model == search->header.model;
    // The partial point in the search's model (missing values stay
    // missing), completed there, and the completion mapped back.
    EnvArray<double> crushed;
    // Sized by the search's model, whose column count can differ from that of model. At least one
    // element is reserved so that the pointer is usable for a model without columns.
    KSM_TRY(crushed.reserve(env, ns > 0 ? ns : 1));
    if (own_model) {
        if (n > 0) std::memcpy(crushed.data(), partial, sizeof(double) * size_t(n));
    } else {
        // The flag is not used further: missing values are expected here, and the completion below
        // fills them.
        int incomplete = 0;
        KSM_TRY(mip_crush_from_root(search, partial, nullptr, crushed.data(), &incomplete, work));
    }
    const double cutoff = mip_incumbent_obj(search);
    double objective = 1e101;
    // Input and output are the same array, so the completed point replaces the partial one.
    KSM_TRY(complete_partial_solution(search->header.model, cutoff, crushed.data(),
                                      crushed.data(), 0, &objective, nullptr,
                                      START_INDEX_CALLBACK, work));
    // Written as a negated comparison so that a NaN objective is refused as well. 1e101 is the
    // value set before the call and so stands for no completion.
    if (!(objective < cutoff) || objective == 1e101) return 0;
    double *point = env_calloc_n<double>(env, n > 0 ? n : 1);
    if (point == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    // Declared before the first jump to cleanup, since C++ does not let a goto skip an initialised
    // variable in the same scope.
    NodeDeferredBuffer *buffer = nullptr;
    if (own_model) {
        if (n > 0) std::memcpy(point, crushed.data(), sizeof(double) * size_t(n));
    } else {
        KSM_TRY_GOTO(mip_uncrush_to_original(search, crushed.data(), point));
    }
    KSM_TRY_GOTO(buffer_of(node, &buffer));
    KSM_TRY_GOTO(buffer->cb_points.grow(env, buffer->cb_count + 1));
    // From here the buffer owns the point, and apply_callback_solutions frees it. The objective is
    // returned in the model's own sense: a minimised value of -7 is reported as 7 when model_sense
    // is -1.
    buffer->cb_points[buffer->cb_count++] = point;
    *objective_out = (model->data->model_sense == -1 ? -1.0 : 1.0) * objective;
    return 0;
// Reached on failure alone, when the buffer has not yet taken the point.
cleanup:
    env_free(env, point);
    return rc;
}

int add_cut_to_pool(MipNode *node, int32_t len, const int32_t *ind, const double *val,
                    char sense, double rhs, int32_t type, WorkCounter *work) {
    // Rank 0 and no owner: the cut is offered as valid in the whole tree, and whether the pool
    // kept it is not reported.
    const CutOffer offer{.len = len, .ind = ind, .val = val, .sense = sense, .rhs = rhs,
                         .type = type, .rank = 0};
    return add_ranked_cut_to_pool(node, nullptr, &offer, nullptr, work);
}

int add_local_cut_to_pool(MipNode *node, MipNode *owner, int32_t len, const int32_t *ind,
                          const double *val, char sense, double rhs, int32_t type,
                          WorkCounter *work) {
    const CutOffer offer{.len = len, .ind = ind, .val = val, .sense = sense, .rhs = rhs,
                         .type = type, .rank = 0};
    return add_ranked_cut_to_pool(node, owner, &offer, nullptr, work);
}

// The cut waits in the node's buffer until merge_cuts. A return of 0 with *added 0 means the pool
// did not keep it, which is not an error.
int add_ranked_cut_to_pool(MipNode *node, MipNode *owner, const CutOffer *offer, int *added,
                           WorkCounter *work) {
    (void)work;
    if (added != nullptr) *added = 0;
    MipSearch *search = search_of(node);
    // The buffer is not made on demand here, so it must exist before a cut is offered.
    if (search == nullptr || node->record->deferred == nullptr || offer == nullptr)
        return ERR_NULL_ARGUMENT;
    const int32_t type = offer->type;
    // At the search's root a row holds in the whole tree.
    if (owner == search->root.root_node) owner = nullptr;
    if (owner != nullptr) {
        // A lazy row is a constraint of the whole tree; it is never local.
        if (type == CUT_LAZY || type == CUT_MODEL_LAZY) return ERR_INVALID_ARGUMENT;
        // The owner must be the node itself or one of its ancestors. For a node 9 with parent 4
        // and grandparent 1, the owners 9, 4 and 1 are accepted and a sibling is refused.
        const MipNode *at = node;
        while (at != nullptr && at != owner) at = at->parent;
        if (at == nullptr) return ERR_INVALID_ARGUMENT;
    }
    Env *env = search->header.env;
    PoolCut *cut = nullptr;
    KSM_TRY(pool_cut_build(env, offer->len, offer->ind, offer->val, offer->sense, offer->rhs,
                           type, &cut));
    cut->rank = offer->rank;
    // A valid_node of 0 or more marks the cut as local, and new_cut_violated then leaves it out
    // when it judges points from the whole tree.
    if (owner != nullptr) cut->valid_node = owner->number;
    int kept = 0;
    KSM_TRY(cut_pool_take(env, &node->record->deferred->cuts, cut, &kept));
    if (added != nullptr) *added = kept;
    return 0;
}

int submit_global_bound_change(MipNode *node, int32_t column, char sense, double value) {
    MipSearch *search = search_of(node);
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    // Outside a parallel phase the shared state can be changed at once. Inside one the change
    // waits in the node's buffer until apply_node_deferred_buffer runs.
    if (!mip_in_parallel_phase(search))
        return apply_global_bound_change(search, column, sense, value, nullptr);
    NodeDeferredBuffer *b = nullptr;
    KSM_TRY(buffer_of(node, &b));
    Env *env = search->header.env;
    // All three arrays are grown before any is written and the count rises last, so running out of
    // memory leaves the queue as it was.
    const int32_t need = b->bnd_count + 1;
    KSM_TRY(b->bnd_cols.grow(env, need));
    KSM_TRY(b->bnd_senses.grow(env, need));
    KSM_TRY(b->bnd_values.grow(env, need));
    b->bnd_cols[b->bnd_count] = column;
    b->bnd_senses[b->bnd_count] = sense;
    b->bnd_values[b->bnd_count] = value;
    b->bnd_count++;
    return 0;
}

int submit_implication(MipNode *node, int32_t binary_column, char value, int32_t bounded_column,
                       char sense, double bound) {
    MipSearch *search = search_of(node);
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    const Model *model = search->header.model;
    // The column has to be checked before the bounds are read, as it indexes the arrays directly.
    if (model == nullptr || model->data == nullptr || bounded_column < 0 ||
        bounded_column >= model->data->num_vars)
        return ERR_INDEX_OUT_OF_RANGE;
    // The current bounds: the search domain's, else the model's.
    double lower = model->data->lin.lb[bounded_column];
    double upper = model->data->lin.ub[bounded_column];
    ImplicationTable *table = search->parts.implications;
    // The domain's bounds can be tighter than the model's, so an implication that looks useful
    // against the model may add nothing here.
    if (table != nullptr && table->domain != nullptr) {
        lower = domain_lower_bounds(table->domain)[bounded_column];
        upper = domain_upper_bounds(table->domain)[bounded_column];
    }
    // Tested before queueing too, which keeps useless entries out of the buffer.
    if (!implied_bound_tightens(lower, upper, sense, bound)) return 0;
    if (!mip_in_parallel_phase(search))
        return add_implication(search, binary_column, value, bounded_column, sense, bound);
    NodeDeferredBuffer *b = nullptr;
    KSM_TRY(buffer_of(node, &b));
    KSM_TRY(b->impls.grow(search->header.env, b->impl_count + 1));
    // The fields are filled by position and their order differs from the parameters': bound first,
    // then the two columns, then value and sense.
    b->impls[b->impl_count++] = DeferredImplication{bound, binary_column, bounded_column, value, sense};
    return 0;
}

int submit_clique(MipNode *node, MipSearch *search, int32_t size, const int32_t *literals) {
    if (search == nullptr || size < 0 || (size > 0 && literals == nullptr)) return ERR_NULL_ARGUMENT;
    if (!mip_in_parallel_phase(search)) return add_clique(search, size, literals);
    // During a parallel phase a clique without a node has nowhere to wait, so it is dropped and 0
    // is returned. A node that has a record but no buffer is an error instead.
    if (node == nullptr || node->record == nullptr) return 0;
    NodeDeferredBuffer *b = node->record->deferred;
    if (b == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    // The queue keeps its own copy, since literals belongs to the caller and the merge happens
    // later. One element is allocated for size 0 so that null can only mean out of memory.
    int32_t *copy = env_calloc_n<int32_t>(env, size > 0 ? size : 1);
    if (copy == nullptr) return ERR_OUT_OF_MEMORY;
    if (size > 0) std::memcpy(copy, literals, sizeof(int32_t) * size_t(size));
    int rc = 0;
    KSM_TRY_GOTO(b->clq_sizes.grow(env, b->clq_count + 1));
    KSM_TRY_GOTO(b->clq_members.grow(env, b->clq_count + 1));
    b->clq_sizes[b->clq_count] = size;
    b->clq_members[b->clq_count] = copy;
    b->clq_count++;
    return 0;
cleanup:
    env_free(env, copy);
    return rc;
}

int submit_substitution(MipNode *node, int32_t column, int32_t target, double scale,
                        double offset, int *recorded) {
    *recorded = 0;
    MipSearch *search = search_of(node);
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const double limit = env->pv.KEST_PAR_AGGMULTLIMIT;
    const double magnitude = std::fabs(scale);
    // Bounds the factor in both directions: with a limit of 1000, magnitudes from 0.001 to 1000
    // pass, while 0 and NaN do not. A refused scale returns 0 with *recorded 0.
    if (!(magnitude >= 1.0 / limit && magnitude <= limit)) return 0;
    if (!mip_in_parallel_phase(search))
        return record_column_substitution(search, column, target, scale, offset, recorded);
    NodeDeferredBuffer *b = node->record->deferred;
    if (b == nullptr) return ERR_NULL_ARGUMENT;
    const Model *model = search->header.model;
    const int32_t n = model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
    if (target < 0 || target >= n) return ERR_INDEX_OUT_OF_RANGE;
    // The marks are built when a new target arrives with 100 entries already queued, and entered
    // for all of those. Once made they are used for shorter lists too, so they have to match the
    // queue at every moment.
    if (b->subst_count >= kSubstitutionMarkFrom && b->subst_queued.empty()) {
        KSM_TRY(b->subst_queued.reserve_zeroed(env, n));
        for (int32_t i = 0; i < b->subst_count; i++) b->subst_queued[b->subst_targets[i]] = 1;
    }
    if (!b->subst_queued.empty()) {
        // The first substitution queued for a target wins; a later one is ignored without an
        // error.
        if (b->subst_queued[target]) return 0;
    } else {
        for (int32_t i = 0; i < b->subst_count; i++)
            if (b->subst_targets[i] == target) return 0;
    }
    const int32_t need = b->subst_count + 1;
    KSM_TRY(b->subst_cols.grow(env, need));
    KSM_TRY(b->subst_targets.grow(env, need));
    KSM_TRY(b->subst_scales.grow(env, need));
    KSM_TRY(b->subst_offsets.grow(env, need));
    b->subst_cols[b->subst_count] = column;
    b->subst_targets[b->subst_count] = target;
    b->subst_scales[b->subst_count] = scale;
    b->subst_offsets[b->subst_count] = offset;
    b->subst_count++;
    // Set after the entry is complete, so a failed grow above leaves no mark without an entry,
    // which would block that target.
    if (!b->subst_queued.empty()) b->subst_queued[target] = 1;
    *recorded = 1;
    return 0;
}

int apply_callback_solutions(MipNode *node, WorkCounter *work) {
    MipSearch *search = search_of(node);
    NodeDeferredBuffer *b = node != nullptr && node->record != nullptr ? node->record->deferred : nullptr;
    if (search == nullptr || b == nullptr) return 0;
    Env *env = search->header.env;
    SearchPoolViews views;
    solution_pool_views_for_search(search, &views);
    MipSearch *root = mip_root_search(search);
    int rc = 0;
    int32_t i = 0;
    for (; i < b->cb_count && rc == 0; i++) {
        double *point = b->cb_points[i];
        double obj = 1e100;
        if (views.original != nullptr) rc = solution_objective_value(views.original, point, &obj);
        // After an error this continue also ends the loop, because the loop condition tests rc. A
        // point that no longer beats the incumbent is skipped before the user's callback is asked.
        if (rc != 0 || !(obj < mip_incumbent_obj(search))) continue;
        int accepted = 0;
        rc = mipsol_callback_accepts(views.original, search, point, &accepted, work);
        if (rc != 0 || !accepted) continue;
        int added = 0;
        // A point the store does not add goes no further: it is neither offered to the root's pool
        // nor checked.
        rc = model_solution_store_add(views.original, point, &added);
        if (rc != 0 || !added) continue;
        const int32_t source = SOL_SRC_SUBMODEL | SOL_SRC_AROUND_SOLUTION;
        // A search below the root also offers the point to the root's pool, with the root's own
        // views, so that the root learns of it without waiting for this search.
        if (root != search && root->parts.solution_pool != nullptr) {
            SearchPoolViews root_views;
            solution_pool_views_for_search(root, &root_views);
            const PoolOffer offer{.x_orig = point,
                                  .obj = obj,
                                  .orig_cols = views.orig.col_count,
                                  .source = source,
                                  .nodes = mip_explored_nodes(search)};
            rc = solution_pool_insert(env, root->parts.solution_pool, &root_views.model,
                                      &root_views.orig, &offer, nullptr, work);
            if (rc != 0) continue;
        }
        rc = mip_check_original_point(views.original, search, point, 1, 1, source, nullptr,
                                      work);
        if (rc != 0) continue;
        mip_report_heuristic_solution(search, work);
    }
    // Every point is freed, also those after an error.
    for (int32_t k = 0; k < b->cb_count; k++) env_free_clear(env, b->cb_points[k]);
    b->cb_count = 0;
    return rc;
}

int apply_node_deferred_buffer(MipNode *node, int32_t *activated, int32_t *cuts_added,
                               int32_t activation, WorkCounter *work) {
    (void)activation;
    *activated = 0;
    *cuts_added = 0;
    MipSearch *search = search_of(node);
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    // The record needs no test here, as search_of returned a search through it. The buffer may be
    // null; then activation is all that can happen.
    NodeDeferredBuffer *b = node->record->deferred;
    // An error in any step returns at once, and the lists of the later steps stay queued in the
    // buffer.
    if (b != nullptr) KSM_TRY(merge_solutions(node, b, search, work));
    if (b != nullptr && b->cuts_held == 0) KSM_TRY(merge_cuts(node, b, search, cuts_added, work));
    // Activation of stored cuts at a node of a worker's dive.  (Also at the
    // node where a user callback last added a cut, once callbacks can add
    // cuts.)
    if ((b == nullptr || b->cuts_held == 0) && in_a_dive_list(node, search))
        KSM_TRY(cut_manager_activate_violated(node, b != nullptr ? b->activate_count : 0,
                                              b != nullptr ? b->activate_list.data() : nullptr,
                                              activated, nullptr, work));
    if (b == nullptr) return 0;
    KSM_TRY(apply_callback_solutions(node, work));

    Env *env = search->header.env;
    int rc = 0;
    for (int32_t i = 0; i < b->bnd_count && rc == 0; i++)
        rc = change_node_bound(search, b->bnd_cols[i], b->bnd_senses[i], b->bnd_values[i], work);
    // The count is reset before rc is tested, so a failed change is not applied again by a later
    // merge; the changes behind it are dropped with it.
    b->bnd_count = 0;
    KSM_TRY(rc);
    // Called once after the whole list rather than per change, and before the implications are
    // added.
    KSM_TRY(flush_node_bound_changes(search, work));

    for (int32_t i = 0; i < b->impl_count && rc == 0; i++) {
        const DeferredImplication &d = b->impls[i];
        rc = add_implication(search, d.binary_column, d.binary_value, d.bounded_column, d.sense,
                             d.bound);
    }
    b->impl_count = 0;
    KSM_TRY(rc);

    // Declared outside the loop because the release loop below goes on from where this one
    // stopped.
    int32_t i = 0;
    for (; i < b->clq_count && rc == 0; i++) {
        rc = add_clique(search, b->clq_sizes[i], b->clq_members[i]);
        // Freed right after the call whether or not it succeeded; the release loop below then
        // starts at the next clique.
        env_free_clear(env, b->clq_members[i]);
    }
    // Every held clique is released, also after a failure; the first code wins.
    for (; i < b->clq_count; i++) env_free_clear(env, b->clq_members[i]);
    b->clq_count = 0;
    KSM_TRY(rc);

    // Every queued mark is cleared, also after a failure; the first code wins.
    for (int32_t i = 0; i < b->subst_count; i++) {
        int recorded = 0;
        if (rc == 0)
            rc = record_column_substitution(search, b->subst_cols[i], b->subst_targets[i],
                                            b->subst_scales[i], b->subst_offsets[i], &recorded);
        // Clearing just the queued targets leaves the array all zero without a pass over every
        // column. It must happen before the count is reset, as the targets are read from the list.
        if (!b->subst_queued.empty()) b->subst_queued[b->subst_targets[i]] = 0;
    }
    b->subst_count = 0;
    KSM_TRY(rc);

    // Reached once every earlier step has succeeded; otherwise the signatures remain in the node's
    // buffer.
    return merge_signatures(b, search);
}
