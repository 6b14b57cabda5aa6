// The hand-over of a helper search's bound changes, cuts and objective
// bounds.  Each buffer has one writer, the helper's thread, which fills an
// entry, raises the count with release order and then publishes its work
// (never below the entry's stamp), and one reader, the owner, which waits
// until the helper's published work has passed its horizon, reads the
// count with acquire order and takes only the entries stamped at or below
// the horizon.  What the owner takes at a collection is therefore fixed by
// the two work counts, whatever the timing of the threads.
#include "mip/search/helper_handover.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/helper_searches.h"
#include "mip/search/helper_shared.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The stamp of an entry found now: the helper's work at this point, which
// the publication after the entry does not fall below.
double entry_stamp(const HelperSearch *h, const WorkCounter *work) {
    double stamp = h->published_work;  // only the helper's thread writes it
    if (work != nullptr && work->work > stamp) stamp = work->work;
    return stamp;
}

// 1 when no record of the log makes a column of the presolved model stand
// for other values than the column of the same number before presolve
// (a shift, negation or scaling, a merge with or rewriting through other
// columns, symmetric columns averaged), and the log holds no dual
// reduction: the records that only tighten bounds, rewrite or drop rows,
// or remove columns.  A column in its place may still be such an image,
// and a bound or cut over the image is none over the column.
bool columns_keep_their_values(const ReductionLog *log) {
    if (log->replaced_model != 0) return false;
    for (const ReductionRecord *r = log->records; r != nullptr; r = r->next) {
        switch (r->type) {
            case REDREC_FIX_COL:
            case REDREC_SUBST_COL:
            case REDREC_COL_FROM_ROWS:
            case REDREC_PARALLEL_ROW_EQ:
            case REDREC_AGG_BOUND:
            case REDREC_BOUND_CHANGE:
            case REDREC_FORCING_ROW:
            case REDREC_FIX_COL_Q:
            case REDREC_RANGED_ROW:
            case REDREC_AGG_DOUBLE:
            case REDREC_SPARSIFY:
            case REDREC_CRUSH: break;
            default: return false;
        }
    }
    return true;
}

}  // namespace

HelperSearch *helper_link_of_search(const MipSearch *search) {
    if (search == nullptr) return nullptr;
    const Model *model = search->header.model;
    if (model == nullptr) return nullptr;
    const Model *copy = model->links.helper_search != nullptr ? model : model->links.original;
    if (copy == nullptr || copy->links.helper_search == nullptr) return nullptr;
    auto *h = static_cast<HelperSearch *>(copy->links.helper_search);
    return h->model == copy ? h : nullptr;
}

HelperSearch *helper_of_search(const MipSearch *search) {
    HelperSearch *h = helper_link_of_search(search);
    if (h == nullptr) return nullptr;
    const Model *model = search->header.model;
    const Model *copy = h->model;
    if (model->data == nullptr) return nullptr;
    if (model == copy) return h;
    // The search runs on the copy's presolved model: its bounds and cuts
    // hold for the copy, and so for the owner, only when presolve kept
    // every column in its place (a removed, substituted or aggregated
    // column leaves rows over other columns than the copy's) and each
    // column still stands for its own values.
    if (copy->presolve_link.presolved != model || model->data->num_vars != h->num_vars)
        return nullptr;
    const ReductionLog *log = copy->presolve_link.log;
    if (log != nullptr) {
        if (log->orig_num_vars != h->num_vars || log->col_map == nullptr) return nullptr;
        for (int32_t j = 0; j < h->num_vars; j++)
            if (log->col_map[j] != j) return nullptr;
        if (!columns_keep_their_values(log)) return nullptr;
    }
    return h;
}

double helper_publish_work(HelperSearch *h, const WorkCounter *counter) {
    double w = h->work.work;
    if (counter != nullptr && counter->work > w) w = counter->work;
    return raise_f64(h->published_work, w);
}

void helper_record_solution(HelperSearch *h, double obj, double *x, const WorkCounter *work) {
    const int32_t count = h->solution_count;  // only this thread writes it
    if (x == nullptr || count >= HELPER_MAX_SOLUTIONS) {
        if (x != nullptr) env_free(h->model->env, x);
        h->unrecorded_incumbent = 1;
        return;
    }
    // The stamp is published with the entry: a later published work is
    // never below it, so the owner sees every solution stamped at or
    // below a work it waited for.
    h->solutions[count] = x;
    h->solution_stamps[count] = entry_stamp(h, work);
    h->best_obj = obj;
    store_i32(h->solution_count, count + 1);
}

void helper_forward_bound(MipSearch *search, int32_t column, char sense, double value,
                          const WorkCounter *work) {
    HelperSearch *h = helper_of_search(search);
    if (h == nullptr) return;
    // A helper that fixed columns by hint or scenario, and the local and
    // feasibility-jump helpers, find bounds of their restricted model only.
    if (h->kind == 8 || h->kind == 9 || h->kind == 11 || h->kind == 12) return;
    if (h->unrecorded_incumbent != 0) return;
    if (column < 0 || column >= h->num_vars || (sense != '<' && sense != '>')) return;
    if (!std::isfinite(value)) return;
    HelperBoundBuffer &b = h->bounds;
    const int32_t count = b.count;  // only this thread writes it
    if (count >= b.capacity) return;
    b.cols[count] = sense == '>' ? column : ~column;
    b.values[count] = value;
    b.stamps[count] = entry_stamp(h, work);
    store_i32(b.count, count + 1);
    helper_publish_work(h, work);
}

void helper_forward_cut(MipSearch *search, const PoolCut *cut, const WorkCounter *work) {
    HelperSearch *h = helper_of_search(search);
    if (h == nullptr || cut == nullptr) return;
    // Kind 3 takes its cuts from the owner; the restricted helpers' cuts
    // hold for their restriction only.
    if (h->kind == 3 || h->kind == 8 || h->kind == 9 || h->kind == 11 || h->kind == 12) return;
    if (h->unrecorded_incumbent != 0) return;
    if (cut->valid_node >= 0.0 || cut->lazy != 0) return;
    // The rows the helper took from its owner at its start are the
    // owner's own cuts.
    if (cut->type == CUT_IMPORTED) return;
    HelperCutBuffer &c = h->cuts;
    const int32_t count = c.count;  // only this thread writes it
    if (count >= c.capacity) return;
    for (int32_t k = 0; k < cut->len; k++)
        if (cut->ind[k] < 0 || cut->ind[k] >= h->num_vars) return;
    PoolCut *copy = nullptr;
    if (pool_cut_copy(h->model->env, cut, &copy) != 0 || copy == nullptr) return;
    c.cuts[count] = copy;
    c.stamps[count] = entry_stamp(h, work);
    store_i32(c.count, count + 1);
    helper_publish_work(h, work);
}

void record_bound_history(HelperSearch *h, double bound, double best, const WorkCounter *work) {
    if (h == nullptr || h->report_bounds == 0) return;
    HelperReportBuffer &r = h->reports;
    const int32_t count = r.count;  // only this thread writes it
    if (count >= HELPER_MAX_REPORTS) return;
    const double x = std::min(bound, best);
    if (!(x > -1e100)) return;
    if (count > 0 && r.scenarios[count - 1] == h->fixed_scenario &&
        !(x > r.values[count - 1] + 1e-10))
        return;
    r.values[count] = x;
    r.stamps[count] = entry_stamp(h, work);
    r.scenarios[count] = h->fixed_scenario;
    store_i32(r.count, count + 1);
    helper_publish_work(h, work);
}

int helper_buffers_create(Env *env, HelperSearch *h, int32_t rows) {
    HelperBoundBuffer &b = h->bounds;
    b.capacity = h->num_vars + 1000;
    b.cols = env_calloc_n<int32_t>(env, b.capacity);
    b.values = env_calloc_n<double>(env, b.capacity);
    b.stamps = env_calloc_n<double>(env, b.capacity);
    HelperCutBuffer &c = h->cuts;
    c.capacity = 3 * std::max(rows, 0) + 1000;
    c.cuts = env_calloc_n<PoolCut *>(env, c.capacity);
    c.stamps = env_calloc_n<double>(env, c.capacity);
    HelperReportBuffer &r = h->reports;
    r.values = env_calloc_n<double>(env, HELPER_MAX_REPORTS);
    r.stamps = env_calloc_n<double>(env, HELPER_MAX_REPORTS);
    r.scenarios = env_calloc_n<int32_t>(env, HELPER_MAX_REPORTS);
    if (b.cols == nullptr || b.values == nullptr || b.stamps == nullptr || c.cuts == nullptr ||
        c.stamps == nullptr || r.values == nullptr || r.stamps == nullptr ||
        r.scenarios == nullptr)
        return ERR_OUT_OF_MEMORY;
    return 0;
}

void helper_buffers_free(Env *env, HelperSearch *h) {
    HelperCutBuffer &c = h->cuts;
    if (c.cuts != nullptr && h->model != nullptr)
        for (int32_t k = c.taken; k < c.count; k++) pool_cut_free(h->model->env, &c.cuts[k]);
    env_free(env, c.cuts);
    env_free(env, c.stamps);
    c = HelperCutBuffer{};
    HelperBoundBuffer &b = h->bounds;
    env_free(env, b.cols);
    env_free(env, b.values);
    env_free(env, b.stamps);
    b = HelperBoundBuffer{};
    HelperReportBuffer &r = h->reports;
    env_free(env, r.values);
    env_free(env, r.stamps);
    env_free(env, r.scenarios);
    r = HelperReportBuffer{};
}

int helper_take_bounds_and_cuts(MipSearch *search, HelperSearch *h, double t, WorkCounter *work) {
    const int32_t nb = load_i32(h->bounds.count);
    const int32_t nc = load_i32(h->cuts.count);
    if (h->bounds.taken >= nb && h->cuts.taken >= nc) return 0;
    // A search that keeps a pool of points (PoolSearchMode 1 or 2)
    // needs every point better than the pool's last, while a helper's
    // bounds and cuts may rest on the helper's own incumbent: none are
    // taken.
    if (search->settings.strategy.pool_search_mode != 0) {
        h->bounds.taken = nb;
        for (; h->cuts.taken < nc; h->cuts.taken++)
            pool_cut_free(h->model->env, &h->cuts.cuts[h->cuts.taken]);
        return 0;
    }
    // A bound or cut found after a solution the owner did not make its
    // incumbent may rest on that solution's objective (a cutoff the owner
    // does not have): only what came before it is taken.
    double u = t;
    const double incumbent = mip_pool_best_obj(search);
    for (int32_t k = h->solutions_taken - 1; k >= 0; k--) {
        if (!(h->solution_objs[k] < incumbent)) break;
        u = std::min(u, h->solution_stamps[k] - 0.5);
    }
    const Model *model = search->header.model;
    const int32_t n = model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
    const char *types = mip_column_types(search);
    const double tol = search->header.env->pv.IntFeasTol;
    HelperBoundBuffer &b = h->bounds;
    bool changed = false;
    while (b.taken < nb && b.stamps[b.taken] <= u) {
        const int32_t k = b.taken++;
        const bool lower = b.cols[k] >= 0;
        const int32_t j = lower ? b.cols[k] : ~b.cols[k];
        if (j >= n) continue;
        double v = b.values[k];
        if (types != nullptr && types[j] != 'C') v = lower ? std::ceil(v - tol) : std::floor(v + tol);
        KSM_TRY(change_node_bound(search, j, lower ? '>' : '<', v, work));
        changed = true;
    }
    if (changed) KSM_TRY(flush_node_bound_changes(search, work));
    HelperCutBuffer &c = h->cuts;
    MipNode *node = search->root.root_node;
    const int32_t miqcp = search->settings.relaxation.miqcp_method;
    while (c.taken < nc && c.stamps[c.taken] <= u) {
        PoolCut *cut = c.cuts[c.taken];
        c.cuts[c.taken++] = nullptr;
        int rc = 0;
        bool columns_ok = true;
        for (int32_t k = 0; k < cut->len && columns_ok; k++) columns_ok = cut->ind[k] < n;
        if (node != nullptr && columns_ok && !(cut->type == CUT_OA && miqcp == 0))
            rc = add_cut_to_pool(node, cut->len, cut->ind.data(), cut->val.data(), cut->sense,
                                 cut->rhs, cut->type, work);
        pool_cut_free(h->model->env, &cut);
        KSM_TRY(rc);
    }
    return 0;
}

void helper_take_reports(MipSearch *search, HelperSearch *h, double t) {
    HelperReportBuffer &r = h->reports;
    const int32_t nr = load_i32(r.count);
    NodeQueue *queue = mip_root_search(search)->parts.node_queue;
    while (r.taken < nr && r.stamps[r.taken] <= t) {
        const int32_t k = r.taken++;
        const double v = r.values[k];
        if (r.scenarios[k] >= 0) {
            mip_raise_scenario_bound(search, r.scenarios[k], v);
            continue;
        }
        mip_raise_best_bound(search, v);
        // The driver reads the bound without cuts (kind 2) and the
        // bound of the linearised objective (kind 8).
        if (queue != nullptr && h->kind == 2) queue->driver_bounds[0] = v;
        if (queue != nullptr && h->kind == 8) queue->driver_bounds[1] = v;
    }
}
