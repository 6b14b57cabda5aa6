// Making, resetting and freeing a node domain; its commit, undo and copy;
// the entry points of bound changes and propagation.
#include "mip/propagation/node_domain.h"

#include <cmath>

#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/node_domain_sums.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/work.h"

namespace {

// Sizes everything from counts the caller has already stored in the record. With 10 columns, 4
// linear, 1 quadratic and 1 product row there are 6 rows and 16 positions. A failure returns at
// once with some arrays in place, and node_domain_alloc then frees the whole record.
int domain_arrays_alloc(Env *env, NodeDomain *d, WorkCounter *work) {
    NodeDomainCounts &c = d->counts;
    const int32_t rows = c.num_linear_rows + c.num_quad_rows + c.num_product_rows;
    const int64_t positions = static_cast<int64_t>(c.num_cols) + rows;
    NodeDomainBounds &b = d->bounds;
    KSM_TRY(b.lower.reserve(env, positions));
    KSM_TRY(b.upper.reserve(env, positions));
    KSM_TRY(b.saved_lower.reserve(env, positions));
    KSM_TRY(b.saved_upper.reserve(env, positions));
    NodeDomainTrail &t = d->trail;
    KSM_TRY(t.changed_lower.reserve(env, positions));
    KSM_TRY(t.changed_upper.reserve(env, positions));
    // One array per side, lower first. The -1 entries must stand before the first bound change,
    // since they mark a position as not yet on the trail.
    for (EnvArray<int32_t> &pos : t.change_pos) {
        KSM_TRY(pos.reserve(env, positions));
        for (int64_t p = 0; p < positions; p++) pos[p] = -1;
    }
    NodeDomainActivities &a = d->activity;
    KSM_TRY(a.min_activity.reserve(env, rows));
    KSM_TRY(a.max_activity.reserve(env, rows));
    KSM_TRY(a.min_inf.reserve(env, rows));
    KSM_TRY(a.max_inf.reserve(env, rows));
    KSM_TRY(a.row_range.reserve(env, rows));
    for (EnvArray<int32_t> &cursor : a.binary_cursor)
        KSM_TRY(cursor.reserve_zeroed(env, c.num_linear_rows));
    // The range starts at -rows because the second side of row r is queued as ~r, which is -r - 1.
    // With 6 rows those entries run from -1 down to -6, so the two sides of a row never share an
    // entry.
    KSM_TRY(index_set_create(env, -rows, rows + c.num_nlfunc + c.num_sos, &d->queue, work));
    if (c.num_quad_rows + c.num_product_rows > 0)
        KSM_TRY(quad_row_scratch_reserve(env, &d->quad_scratch, c.num_cols, c.num_cols));
    c.cap_all = static_cast<int32_t>(positions);
    c.cap_rows = rows;
    c.cap_linear_rows = c.num_linear_rows;
    return 0;
}

// The cuts of the pool that are rows of a domain: those its column index
// covers.
int32_t pool_cut_rows(const CutPool *pool) {
    // Cuts that joined the list after the index was last built are not rows yet. With 12 cuts in
    // the list and 9 indexed, the domain gets 9 cut rows. Without a pool there are none.
    if (pool == nullptr) return 0;
    return pool->index.indexed_count < pool->list.count ? pool->index.indexed_count
                                                         : pool->list.count;
}

// Bounds of the slack of a row of sense.
void sense_slack(char sense, double *lower, double *upper) {
    *lower = sense == '>' ? -1e100 : 0.0;
    *upper = sense == '<' ? 1e100 : 0.0;
}

// The search's working types and row senses, which a cleanup of the
// active pool may move when it extends them to the new cuts.
void search_row_arrays(MipSearch *search, const char **types, const char **senses) {
    const MipModelCopies &copies = search->copies;
    *types = copies.var_types_override.data() != nullptr ? copies.var_types_override.data()
                                                         : copies.var_types.data();
    *senses = copies.row_senses.data();
}

// Room for needed entries; an array that has to grow takes 16 more, so
// that a few more cuts need no new block.
template <typename T>
int grow_to(Env *env, EnvArray<T> &array, int64_t needed, bool zeroed) {
    // The null test matters when needed is 0: an array that has no block yet still gets one of 16
    // entries. Otherwise growth is by request plus 16, so needing 100 entries with room for 90
    // asks for 116.
    if (array.capacity() >= needed && array.data() != nullptr) return 0;
    return zeroed ? array.reserve_zeroed(env, needed + 16) : array.reserve(env, needed + 16);
}

}  // namespace

// The version serves as a stamp to compare for equality. A domain without a pool reads 0 each
// time, so its stamp always matches and domain_follow_pool returns at once.
int32_t domain_pool_rebuilds(const CutPool *pool) {
    return pool != nullptr ? pool->index.index_version : 0;
}

// Resizes the row part of the domain after the pool's index was rebuilt, and does nothing while
// the stamp still matches. It resets slacks, cursors and trail marks but does not recompute any
// activity, so the caller has to rebuild the rows afterwards, as domain_reset_bounds does.
int domain_follow_pool(Env *env, NodeDomain *domain, WorkCounter *work) {
    NodeDomain *d = domain;
    const CutPool *pool = d->view.cut_pool;
    const int32_t rebuilds = domain_pool_rebuilds(pool);
    if (rebuilds == d->setup.pool_stamp) return 0;
    NodeDomainCounts &c = d->counts;
    if (d->setup.search != nullptr) {
        const char *types = nullptr, *senses = nullptr;
        search_row_arrays(d->setup.search, &types, &senses);
        if (types != nullptr) d->view.types = types;
        if (senses != nullptr) d->view.row_senses = senses;
    }
    const int32_t n = c.num_cols;
    const int32_t nonlinear = c.num_quad_rows + c.num_product_rows;
    // Taken from the old row capacity before the counts change. Positions from here on have no
    // valid trail mark yet and get one further down.
    const int32_t old_positions = n + c.cap_rows;
    const int32_t linear = c.num_model_rows + (d->setup.with_cut_rows ? pool_cut_rows(pool) : 0);
    const int32_t rows = linear + nonlinear;
    const int64_t positions = static_cast<int64_t>(n) + rows;
    NodeDomainBounds &b = d->bounds;
    KSM_TRY(grow_to(env, b.lower, positions, false));
    KSM_TRY(grow_to(env, b.upper, positions, false));
    KSM_TRY(grow_to(env, b.saved_lower, positions, false));
    KSM_TRY(grow_to(env, b.saved_upper, positions, false));
    NodeDomainTrail &t = d->trail;
    KSM_TRY(grow_to(env, t.changed_lower, positions, false));
    KSM_TRY(grow_to(env, t.changed_upper, positions, false));
    for (EnvArray<int32_t> &pos : t.change_pos) KSM_TRY(grow_to(env, pos, positions, false));
    NodeDomainActivities &a = d->activity;
    KSM_TRY(grow_to(env, a.min_activity, rows, false));
    KSM_TRY(grow_to(env, a.max_activity, rows, false));
    KSM_TRY(grow_to(env, a.min_inf, rows, false));
    KSM_TRY(grow_to(env, a.max_inf, rows, false));
    KSM_TRY(grow_to(env, a.row_range, rows, false));
    for (EnvArray<int32_t> &cursor : a.binary_cursor) KSM_TRY(grow_to(env, cursor, linear, true));
    // The new queue is created before the old one is freed, so a failed allocation leaves the
    // domain with a usable queue. Pending entries are not carried over, because their row numbers
    // belong to the old layout.
    IndexSet *queue = nullptr;
    KSM_TRY(index_set_create(env, -rows, rows + c.num_nlfunc + c.num_sos, &queue, work));
    index_set_free(env, &d->queue);
    d->queue = queue;

    // The cut rows are new or renumbered, and the nonlinear rows follow
    // them: their slacks start over, current and saved.
    for (int32_t r = c.num_model_rows; r < linear; r++) {
        const int32_t p = n + r;
        // A '<' row gets the slack range [0, 1e100], a '>' row [-1e100, 0], and any other sense
        // [0, 0], as slack is right-hand side minus activity. Cut k of the pool is row
        // num_model_rows + k.
        sense_slack(pool->list.cuts[r - c.num_model_rows]->sense, &b.lower[p], &b.upper[p]);
        b.saved_lower[p] = b.lower[p];
        b.saved_upper[p] = b.upper[p];
    }
    work_counter_charge(work, 4.0 * (linear - c.num_model_rows));
    for (int32_t k = 0; k < nonlinear; k++) {
        // Nonlinear rows move whenever the number of cuts changes. With 10 columns and 3 model
        // rows, the first one has its slack at position 15 under 2 cuts and at 18 under 5.
        const int32_t p = n + linear + k;
        sense_slack(domain_nonlinear_sense(d, k), &b.lower[p], &b.upper[p]);
        b.saved_lower[p] = b.lower[p];
        b.saved_upper[p] = b.upper[p];
    }
    for (int64_t p = old_positions; p < positions; p++) {
        t.change_pos[0][p] = -1;
        t.change_pos[1][p] = -1;
    }
    if (positions > old_positions) work_counter_charge(work, 2.0 * (positions - old_positions));
    // A cursor counts entries already passed in one particular cut. The same row number may now
    // name a different cut, so the count has to start again from 0.
    for (int32_t r = c.num_model_rows; r < linear; r++) {
        a.binary_cursor[0][r] = 0;
        a.binary_cursor[1][r] = 0;
    }
    // The reduced-cost row's slack terms refer to the old numbering.
    d->objective.rc_constant = -1e100;
    // Counts and stamp are written only after every allocation has succeeded. An early error
    // return therefore keeps the old counts and the old stamp, and the next call tries the resize
    // again.
    c.num_linear_rows = linear;
    c.cap_linear_rows = linear;
    c.cap_rows = rows;
    c.cap_all = static_cast<int32_t>(positions);
    d->setup.pool_stamp = rebuilds;
    return 0;
}

int node_domain_alloc(Env *env, const NodeDomainCounts *counts, NodeDomain **out,
                      WorkCounter *work) {
    *out = nullptr;
    NodeDomain *domain = env_new<NodeDomain>(env);
    if (domain == nullptr) return ERR_OUT_OF_MEMORY;
    domain->counts = *counts;
    const int rc = domain_arrays_alloc(env, domain, work);
    if (rc != 0) {
        domain_free(env, &domain);
        return rc;
    }
    *out = domain;
    return 0;
}

// The queue is released separately because the record holds it as a plain pointer. What the view
// and the reduced-cost pointers refer to is borrowed and stays untouched.
void domain_free(Env *env, NodeDomain **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    index_set_free(env, &(*handle)->queue);
    env_delete(env, *handle);
}

int domain_construct(Env *env, MipSearch *search, const NodeDomainView *view,
                     const NodeDomain *source, const double *lower, const double *upper,
                     const NodeDomainOptions *options, NodeDomain **out, WorkCounter *work) {
    *out = nullptr;
    if (view == nullptr || view->model == nullptr || view->model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Model *model = view->model;
    const ModelData *data = model->data;
    // The row-wise matrix is built on demand, which changes the model itself. It has to exist
    // before the reset below sums the rows.
    if (data->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    NodeDomainCounts counts;
    counts.num_cols = data->num_vars;
    counts.num_model_rows = data->num_constrs;
    counts.num_linear_rows =
        data->num_constrs + (options->with_cut_rows ? pool_cut_rows(view->cut_pool) : 0);
    counts.num_quad_rows = data->num_qconstrs;
    counts.num_product_rows = data->num_bilinear;
    // Function constraints take no part yet: their propagator is not there.
    counts.num_nlfunc = 0;
    // As the function count is 0 here, SOS constraint k sits in the queue directly behind the
    // rows, at entry R + k.
    counts.num_sos = data->num_sos;
    NodeDomain *d = nullptr;
    KSM_TRY(node_domain_alloc(env, &counts, &d, work));
    // Setup and view must be complete before domain_reset_bounds runs, because that call already
    // reads the stamp, the cut pool and the senses.
    d->setup.search = search;
    d->setup.work_limit = options->work_limit;
    d->setup.keep_trail = options->keep_trail;
    d->setup.level = options->level;
    d->setup.with_cut_rows = options->with_cut_rows;
    d->setup.is_search_domain = options->is_search_domain;
    // Below level 2 the cap is the square root of the column count, cut to an integer, plus 10:
    // 1000 columns give 31 + 10 = 41. From level 2 on it is practically unlimited.
    d->setup.size_cap = options->level < 2
                            ? static_cast<int32_t>(std::sqrt(static_cast<double>(counts.num_cols))) + 10
                            : 2000000000;
    d->setup.int_tol = env->pv.IntFeasTol;
    d->setup.submip_level = env->context.sub_solve_level;
    // Recorded from the same pool that gave the row counts above, so the first reset finds the
    // stamp current and does not resize the arrays just allocated.
    d->setup.pool_stamp = domain_pool_rebuilds(view->cut_pool);
    d->view = *view;
    // A caller may leave these two null in its view, and the model's own arrays then stand in.
    if (d->view.rhs == nullptr) d->view.rhs = data->lin.rhs;
    if (d->view.row_senses == nullptr) d->view.row_senses = data->lin.sense;
    d->objective.objective_constant = data->lin.obj_con;
    const int rc = domain_reset_bounds(env, d, source, lower, upper, work);
    if (rc != 0) {
        domain_free(env, &d);
        return rc;
    }
    *out = d;
    return 0;
}

int domain_create(Env *env, MipSearch *search, const double *lower, const double *upper,
                  const NodeDomainOptions *options, NodeDomain **out, WorkCounter *work) {
    *out = nullptr;
    if (search == nullptr || search->header.model == nullptr) return ERR_NULL_ARGUMENT;
    NodeDomainView view;
    view.model = search->header.model;
    search_row_arrays(search, &view.types, &view.row_senses);
    view.nonlinear_senses = search->copies.nl_row_senses;
    view.rhs = view.model->data != nullptr ? view.model->data->lin.rhs : nullptr;
    // The objective is propagated unless it is quadratic or zero, or
    // reduced-cost fixing or the cutoff by solutions is switched off.
    const Env *model_env = view.model->env;
    if (view.model->data != nullptr && !model_has_q_objective(view.model) &&
        search->objective.objective_step > -1e100 && model_env != nullptr &&
        model_env->pv.KEST_PAR_RCFIX != 0 && model_env->pv.KEST_PAR_NOSOLCUTOFF == 0)
        view.objective = view.model->data->lin.obj;
    // Without a cut manager the pool pointer stays null, and the domain has no cut rows even if
    // the options ask for them.
    if (search->parts.cut_manager != nullptr)
        view.cut_pool = &search->parts.cut_manager->active;
    return domain_construct(env, search, &view, nullptr, lower, upper, options, out, work);
}

int domain_reset_bounds(Env *env, NodeDomain *domain, const NodeDomain *source,
                        const double *lower, const double *upper, WorkCounter *work) {
    NodeDomain *d = domain;
    const NodeDomainCounts &c = d->counts;
    // Rows sized for an older pool would name cuts that moved.
    KSM_TRY(domain_follow_pool(env, d, work));
    // Cleared before the column check below, so that the flag afterwards speaks only of the new
    // bounds.
    d->state.infeasible = 0;
    double *lo = d->bounds.lower.data();
    double *up = d->bounds.upper.data();
    // A reset starts a new trail: whatever was changed is forgotten.
    for (int side = 0; side < 2; side++) {
        // Walking the lists clears just the marks that were set, so the cost follows the number of
        // changes and not the size of the domain.
        const int32_t *list = side == 0 ? d->trail.changed_lower.data() : d->trail.changed_upper.data();
        for (int32_t k = 0; k < d->trail.change_count[side]; k++) d->trail.change_pos[side][list[k]] = -1;
        d->trail.change_count[side] = 0;
    }
    // The caller's arrays end with the model-row slacks: with 10 columns and 3 model rows, index
    // 12 is the last one read. Slacks of cuts and nonlinear rows are not passed in and start from
    // their senses.
    const int32_t nm = c.num_cols + c.num_model_rows;
    for (int32_t p = 0; p < nm; p++) {
        lo[p] = lower[p];
        up[p] = upper[p];
    }
    for (int32_t r = c.num_model_rows; r < c.num_linear_rows; r++) {
        // The pool cannot be null inside this loop, since there are more linear rows than model
        // rows only when pool_cut_rows found cuts.
        const PoolCut *cut = d->view.cut_pool->list.cuts[r - c.num_model_rows];
        sense_slack(cut->sense, &lo[c.num_cols + r], &up[c.num_cols + r]);
    }
    for (int32_t k = 0; k < c.num_quad_rows + c.num_product_rows; k++) {
        const int32_t p = c.num_cols + c.num_linear_rows + k;
        sense_slack(domain_nonlinear_sense(d, k), &lo[p], &up[p]);
    }
    // Must come after domain_follow_pool, which drops the reduced-cost row when the numbering
    // changed; this call takes it up again if it fits the current numbering.
    domain_take_rc_row(d);
    // Bounds may cross by up to 1e-6 without counting as infeasible: [1, 0.9999995] passes and [1,
    // 0.99] does not. The function goes on either way, so the activities are filled even for an
    // infeasible domain.
    for (int32_t j = 0; j < c.num_cols; j++)
        if (up[j] - lo[j] < -1e-6) d->state.infeasible = 1;
    KSM_TRY(domain_rebuild_rows(env, d, source, work));
    // The rebuild may have tightened bounds further, so every position is saved, not just those
    // given. A later undo returns to this propagated state, not to the caller's raw input.
    for (int32_t p = 0; p < c.num_cols + c.cap_rows; p++) {
        d->bounds.saved_lower[p] = lo[p];
        d->bounds.saved_upper[p] = up[p];
    }
    return 0;
}

// Touches only positions on the trail; all others already have equal current and saved bounds. A
// position changed on both sides stands in both lists and is handled once for each.
void domain_commit(NodeDomain *domain) {
    NodeDomainTrail &t = domain->trail;
    for (int32_t k = 0; k < t.change_count[0]; k++) {
        const int32_t p = t.changed_lower[k];
        domain->bounds.saved_lower[p] = domain->bounds.lower[p];
        t.change_pos[0][p] = -1;
    }
    for (int32_t k = 0; k < t.change_count[1]; k++) {
        const int32_t p = t.changed_upper[k];
        domain->bounds.saved_upper[p] = domain->bounds.upper[p];
        t.change_pos[1][p] = -1;
    }
    t.change_count[0] = 0;
    t.change_count[1] = 0;
}

void domain_undo(NodeDomain *domain, WorkCounter *work) {
    NodeDomainTrail &t = domain->trail;
    double *lo = domain->bounds.lower.data();
    double *up = domain->bounds.upper.data();
    const int32_t n = domain->counts.num_cols;
    for (int side = 0; side < 2; side++) {
        const int32_t *list = side == 0 ? t.changed_lower.data() : t.changed_upper.data();
        double *current = side == 0 ? lo : up;
        const double *saved = side == 0 ? domain->bounds.saved_lower.data()
                                        : domain->bounds.saved_upper.data();
        // Level 0 limits the update to the activities, so no new slack bounds are derived and the
        // list being walked does not grow.
        for (int32_t k = 0; k < t.change_count[side]; k++) {
            const int32_t p = list[k];
            // Tested before and after the restore so that a column leaves the count once. Going
            // from [3, 3] back to [0, 5], restoring the lower bound gives [0, 3] and lowers the
            // count; at the upper bound the column is no longer fixed and nothing is subtracted.
            const bool was_fixed = p < n && up[p] - lo[p] == 0.0;
            // The update runs from the value the change stored back to the
            // saved one, so that it exactly reverses the change's update.
            domain_update_activities(domain, p, side == 0 ? '>' : '<', current[p], saved[p], 0,
                                     work);
            // Overwritten only after the update, which needs the changed value as its starting
            // point.
            current[p] = saved[p];
            t.change_pos[side][p] = -1;
            if (was_fixed && up[p] - lo[p] != 0.0) domain->state.fixed_count--;
        }
        t.change_count[side] = 0;
    }
    // Only the infeasible flag goes back; limit_reached keeps its value through an undo.
    domain->state.infeasible = 0;
}

// Counts, setup and view are not copied, so both domains must already have the same layout.
// Pending queue entries are not transferred either.
void domain_copy(NodeDomain *destination, const NodeDomain *source, WorkCounter *work) {
    NodeDomain *d = destination;
    const int32_t positions = source->counts.num_cols + source->counts.cap_rows;
    const int32_t rows = source->counts.cap_rows;
    for (int32_t p = 0; p < positions; p++) {
        // The source's current bounds also become the destination's saved ones. Changes the source
        // has not committed thus count as committed in the copy, and an undo there returns to
        // them, not to the source's saved bounds.
        d->bounds.lower[p] = d->bounds.saved_lower[p] = source->bounds.lower[p];
        d->bounds.upper[p] = d->bounds.saved_upper[p] = source->bounds.upper[p];
    }
    for (int side = 0; side < 2; side++) {
        const int32_t *list = side == 0 ? d->trail.changed_lower.data() : d->trail.changed_upper.data();
        for (int32_t k = 0; k < d->trail.change_count[side]; k++) d->trail.change_pos[side][list[k]] = -1;
        d->trail.change_count[side] = 0;
    }
    for (int32_t r = 0; r < rows; r++) {
        d->activity.min_activity[r] = source->activity.min_activity[r];
        d->activity.max_activity[r] = source->activity.max_activity[r];
        d->activity.min_inf[r] = source->activity.min_inf[r];
        d->activity.max_inf[r] = source->activity.max_inf[r];
        d->activity.row_range[r] = source->activity.row_range[r];
    }
    for (int side = 0; side < 2; side++)
        for (int32_t r = 0; r < source->counts.num_linear_rows; r++)
            d->activity.binary_cursor[side][r] = source->activity.binary_cursor[side][r];
    d->state.fixed_count = source->state.fixed_count;
    d->state.infeasible = source->state.infeasible;
    NodeDomainObjective &o = d->objective;
    const NodeDomainObjective &so = source->objective;
    // The row and its order are copied as pointers, so both domains borrow the same arrays. The
    // objective limits are left out; with a search, domain_refresh_objective_limits sets them
    // again before the next change.
    o.rc_constant = so.rc_constant;
    o.rc_row = so.rc_row;
    o.rc_order = so.rc_order;
    o.rc_order_count = so.rc_order_count;
    o.rc_rows = so.rc_rows;
    o.rc_min_activity = so.rc_min_activity;
    o.rc_min_inf = so.rc_min_inf;
    o.obj_min_activity = so.obj_min_activity;
    o.obj_max_activity = so.obj_max_activity;
    o.obj_min_inf = so.obj_min_inf;
    o.obj_max_inf = so.obj_max_inf;
    // Charged by size, whatever the trail held: 100 rows and 50 columns cost 1000 + 300 = 1300
    // units.
    work_counter_charge(work, 10.0 * rows + 6.0 * source->counts.num_cols);
}

int domain_limit_reached(const NodeDomain *domain) { return domain->state.limit_reached; }
void domain_set_min_change_factor(NodeDomain *domain, double value) {
    domain->setup.min_change_factor = value;
}
void domain_set_work_limit(NodeDomain *domain, double value) { domain->setup.work_limit = value; }

namespace {

// With keep_going set this is false even for an infeasible domain, which is how callers get
// further changes applied after infeasibility is proven.
bool stopped(const NodeDomain *d) { return d->state.infeasible && !d->setup.keep_going; }

}  // namespace

// The consequences stay in the queue, so several changes can be collected before one
// domain_propagate. On a stopped domain the change is not applied at all and 1 is returned.
int domain_queue_bound_change(NodeDomain *domain, int32_t position, char sense, double value,
                              WorkCounter *work) {
    if (stopped(domain)) return 1;
    domain_refresh_objective_limits(domain);
    if (domain_apply_bound(domain, position, sense, value, 2, 0, work) != 0) {
        domain->state.infeasible = 1;
        return 1;
    }
    // The flag is returned instead of 0 because with keep_going it may still be set from an
    // earlier change, although this one succeeded.
    return domain->state.infeasible;
}

int domain_change_bound(NodeDomain *domain, int32_t position, char sense, double value,
                        WorkCounter *work) {
    if (!stopped(domain)) {
        domain_refresh_objective_limits(domain);
        if (domain_apply_bound(domain, position, sense, value, 2, 0, work) != 0)
            domain->state.infeasible = 1;
    }
    // Called even when the domain is stopped or the change has just failed: it then skips the run
    // but still empties the queue and returns the flag.
    return domain_propagate(domain, work);
}

int domain_propagate(NodeDomain *domain, WorkCounter *work) {
    if (!stopped(domain)) {
        domain_refresh_objective_limits(domain);
        domain_run_queue(domain, work);
        // An infeasible run is never committed, so that it can be undone.
        if (!domain->state.infeasible && !domain->setup.keep_trail) domain_commit(domain);
    }
    // Emptied on every path, including a stopped domain. Entries left behind would otherwise be
    // worked off by a later run, after an undo had taken back the changes that queued them.
    index_set_clear(domain->queue, work);
    return domain->state.infeasible;
}
