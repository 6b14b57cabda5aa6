// Mapping what the model or the parent knows about its columns into the
// columns of a new search.
#include "mip/search/mip_takeovers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/model_solution_store.h"
#include "mip/solutions/original_point.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/solution.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Search column k stands for column map[k] one level up (the parent's
// model, or the model the root search was made from); without a
// reduction log the columns are the same and *map stays null.
int upper_column_map(MipSearch *search, const int32_t **map, int32_t *mapped) {
    *map = nullptr;
    *mapped = search->header.model->data->num_vars;
    if (search->header.presolve_link == nullptr) return 0;
    return reduction_log_inverse_col_map(search->header.env, search->header.presolve_link, map,
                                         mapped);
}

// The column count one level up: the parent's model's, or the model's.
int32_t upper_column_count(const MipSearch *search, const Model *model) {
    const MipSearch *parent = search->links.parent;
    const Model *upper = parent != nullptr ? parent->header.model : model;
    return upper != nullptr && upper->data != nullptr ? upper->data->num_vars : 0;
}

// The column one level up of search column k, or -1 when there is none
// among the source's columns.
int32_t upper_of(const int32_t *map, int32_t mapped, int32_t k, int32_t source_count) {
    if (k >= mapped) return -1;
    const int32_t upper = map != nullptr ? map[k] : k;
    return upper >= 0 && upper < source_count ? upper : -1;
}

}  // namespace

int mip_inherit_branch_priorities(Model *model, MipSearch *search) {
    const MipSearch *parent = search->links.parent;
    const int32_t *source = nullptr;
    if (parent != nullptr)
        source = parent->takeovers.branch_priority.data();
    else if (model != nullptr && model->data != nullptr)
        source = model->elem_attrs.branch_priority;
    if (source == nullptr) return 0;
    const int32_t source_count = upper_column_count(search, model);
    Env *env = search->header.env;
    const int32_t n = search->header.model->data->num_vars;
    const int32_t *map = nullptr;
    int32_t mapped = n;
    KSM_TRY(upper_column_map(search, &map, &mapped));
    EnvArray<int32_t> &priority = search->takeovers.branch_priority;
    if (n > 0) KSM_TRY(priority.reserve_zeroed(env, n));
    for (int32_t k = 0; k < n; k++) {
        const int32_t upper = upper_of(map, mapped, k, source_count);
        if (upper >= 0) priority[k] = source[upper];
    }
    return 0;
}

int mip_inherit_hints(Model *model, MipSearch *search) {
    const MipSearch *parent = search->links.parent;
    const double *values = nullptr;
    const int32_t *priorities = nullptr;
    if (parent != nullptr) {
        values = parent->takeovers.hint_values.data();
        priorities = parent->takeovers.hint_priorities.data();
    } else if (model != nullptr && model->data != nullptr) {
        values = model->elem_attrs.var_hint_val;
        priorities = model->elem_attrs.var_hint_pri;
    }
    MipTakeovers &t = search->takeovers;
    t.hint_values.reset();
    t.hint_priorities.reset();
    if (values == nullptr) return 0;
    const int32_t source_count = upper_column_count(search, model);
    Env *env = search->header.env;
    const int32_t n = search->header.model->data->num_vars;
    if (n <= 0) return 0;
    const int32_t *map = nullptr;
    int32_t mapped = n;
    KSM_TRY(upper_column_map(search, &map, &mapped));
    int rc = 0;
    int32_t hinted = 0;
    ReductionLog *log = search->header.presolve_link;
    // Presolve may have complemented or shifted a column: the values are
    // crushed as a point (a value that cannot be determined stays 1e101);
    // the priorities follow the kept columns.
    EnvArray<double> crushed;
    if (log != nullptr) {
        const int64_t width = std::max<int64_t>({log->presolved_num_cols, n, 1});
        KSM_TRY_GOTO(crushed.reserve(env, width));
        for (int64_t q = 0; q < width; q++) crushed[q] = CRUSH_UNKNOWN;
        KSM_TRY_GOTO(crush_primal(env, log, nullptr, search->header.model, values,
                                  crushed.data(), nullptr, 0, nullptr));
    }
    KSM_TRY_GOTO(t.hint_values.reserve(env, n));
    KSM_TRY_GOTO(t.hint_priorities.reserve_zeroed(env, n));
    for (int32_t k = 0; k < n; k++) {
        const int32_t upper = upper_of(map, mapped, k, source_count);
        double v = 1e101;
        if (log != nullptr)
            v = crushed[k];
        else if (upper >= 0)
            v = values[upper];
        t.hint_values[k] = v;
        if (v == 1e101) continue;
        if (priorities != nullptr && upper >= 0) t.hint_priorities[k] = priorities[upper];
        hinted++;
    }
    if (hinted > 0) return 0;
cleanup:
    // Without a hint the search has no hint arrays.
    t.hint_values.reset();
    t.hint_priorities.reset();
    return rc;
}

int mip_inherit_partition(Model *model, MipSearch *search) {
    const MipSearch *parent = search->links.parent;
    const int32_t *source = nullptr;
    if (parent != nullptr)
        source = parent->takeovers.partition.data();
    else if (model != nullptr && model->data != nullptr &&
             search->header.env->pv.KEST_PAR_IGNOREPRIORITIES == 0)
        source = model->elem_attrs.partition;
    EnvArray<int32_t> &partition = search->takeovers.partition;
    partition.reset();
    if (source == nullptr) return 0;
    const int32_t source_count = upper_column_count(search, model);
    Env *env = search->header.env;
    const int32_t n = search->header.model->data->num_vars;
    if (n <= 0) return 0;
    const int32_t *map = nullptr;
    int32_t mapped = n;
    KSM_TRY(upper_column_map(search, &map, &mapped));
    KSM_TRY(partition.reserve(env, n));
    int32_t taken = 0;
    for (int32_t k = 0; k < n; k++) {
        partition[k] = -1;
        const int32_t upper = upper_of(map, mapped, k, source_count);
        if (upper < 0) continue;
        partition[k] = source[upper];
        taken++;
    }
    if (taken == 0) partition.reset();
    return 0;
}

int mip_inherit_obbt_marks(MipSearch *search) {
    const MipSearch *parent = search->links.parent;
    if (parent == nullptr || parent->ranges.obbt_lower_marks.empty()) return 0;
    const int32_t source_count = upper_column_count(search, nullptr);
    Env *env = search->header.env;
    const int32_t n = search->header.model->data->num_vars;
    if (n <= 0) return 0;
    const int32_t *map = nullptr;
    int32_t mapped = n;
    KSM_TRY(upper_column_map(search, &map, &mapped));
    MipRelaxationRanges &r = search->ranges;
    KSM_TRY(r.obbt_lower_marks.reserve_zeroed(env, n));
    KSM_TRY(r.obbt_upper_marks.reserve_zeroed(env, n));
    const int32_t *lower = parent->ranges.obbt_lower_marks.data();
    const int32_t *upper_marks = parent->ranges.obbt_upper_marks.data();
    for (int32_t k = 0; k < n; k++) {
        const int32_t upper = upper_of(map, mapped, k, source_count);
        if (upper < 0) continue;
        r.obbt_lower_marks[k] = lower[upper];
        if (upper_marks != nullptr) r.obbt_upper_marks[k] = upper_marks[upper];
    }
    return 0;
}

namespace {

// The scratch of mapping rows one level down.
struct RowMapScratch {
    CrushRowWorkspace workspace;
    EnvArray<int32_t> in_ind;
    EnvArray<double> in_val;
    EnvArray<int32_t> out_ind;
    EnvArray<double> out_val;
};

// The cut as it was added (its scale multiplied back) rewritten over the
// search's columns into scratch's out arrays: *len entries, sense and
// *rhs.  A '>' row is mapped as its negation, which is a '<' row; small
// coefficients of a '<' row are dropped over the search model's bounds,
// an equation keeps every entry.  0, CRUSH_REFUSED for a row that cannot
// be stated over the search's columns, or another error.
int map_cut(MipSearch *search, const PoolCut *cut, RowMapScratch *scratch, int32_t *len,
            double *rhs) {
    Env *env = search->header.env;
    ReductionLog *log = search->header.presolve_link;
    const ModelData *d = search->header.model->data;
    const double sign = cut->sense == '>' ? -1.0 : 1.0;
    const int32_t n = cut->len;
    KSM_TRY(scratch->in_ind.grow(env, std::max(n, 1)));
    KSM_TRY(scratch->in_val.grow(env, std::max(n, 1)));
    for (int32_t k = 0; k < n; k++) {
        scratch->in_ind[k] = cut->ind[k];
        scratch->in_val[k] = sign * cut->val[k] * cut->scale;
    }
    KSM_TRY(crush_row_workspace_reserve(env, &scratch->workspace, std::max(log->num_cols, 1)));
    KSM_TRY(scratch->out_ind.grow(env, std::max(d->num_vars, 1)));
    KSM_TRY(scratch->out_val.grow(env, std::max(d->num_vars, 1)));
    const double *lb = cut->sense != '=' ? d->lin.lb : nullptr;
    const double *ub = cut->sense != '=' ? d->lin.ub : nullptr;
    int count = 0;
    double mapped_rhs = sign * cut->rhs * cut->scale;
    KSM_TRY(crush_sparse_row_rhs(env, log, n, scratch->in_ind.data(), scratch->in_val.data(),
                                 &count, &mapped_rhs, scratch->out_ind.data(),
                                 scratch->out_val.data(), scratch->workspace.dense.data(), lb,
                                 ub));
    for (int k = 0; k < count; k++) scratch->out_val[k] *= sign;
    *len = count;
    *rhs = sign * mapped_rhs;
    return 0;
}

}  // namespace

namespace {

// Every cut of pool that holds in the whole tree of the search one level
// up, mapped over the search's columns and offered to
// add_cut_with_strengthening.
int inherit_pool_cuts(MipSearch *search, const CutPool &pool, WorkCounter *work) {
    RowMapScratch scratch;
    for (int32_t p = 0; p < pool.list.count; p++) {
        const PoolCut *cut = pool.list.cuts[p];
        // A cut valid only below some node of the parent says nothing
        // about the new search's tree.
        if (cut == nullptr || cut->valid_node >= 0.0) continue;
        int32_t len = 0;
        double rhs = 0.0;
        const int rc = map_cut(search, cut, &scratch, &len, &rhs);
        if (rc == CRUSH_REFUSED) continue;
        KSM_TRY(rc);
        // A row presolve settled leaves nothing to state.
        if (len == 0) continue;
        CutOffer offer = cut_offer_of(cut);
        offer.len = len;
        offer.ind = scratch.out_ind.data();
        offer.val = scratch.out_val.data();
        offer.rhs = rhs;
        KSM_TRY(add_cut_with_strengthening(search, &offer, nullptr, work));
    }
    return 0;
}

}  // namespace

int mip_inherit_cuts(MipSearch *search, const CutManager *source, WorkCounter *work) {
    if (search->header.presolve_link == nullptr) return 0;
    if (source != nullptr) KSM_TRY(inherit_pool_cuts(search, source->active, work));
    // With the parent's own cuts come those it adopted from a sub-model's
    // search (over the same columns); they are taken once.
    MipSearch *parent = search->links.parent;
    if (parent == nullptr || source != parent->parts.cut_manager) return 0;
    CutPool &adopted = parent->restarts.submodel.adopted_cut_manager;
    const int rc = inherit_pool_cuts(search, adopted, work);
    mip_drop_adopted_cuts(parent->header.env, parent);
    return rc;
}

int mip_adopt_cuts(MipSearch *search, const CutPool *source) {
    Env *env = search->header.env;
    mip_drop_adopted_cuts(env, search);
    if (source == nullptr) return 0;
    CutPool &adopted = search->restarts.submodel.adopted_cut_manager;
    const int32_t n = search->header.model->data->num_vars;
    for (int32_t p = 0; p < source->list.count; p++) {
        const PoolCut *cut = source->list.cuts[p];
        // Local cuts hold below a node of the other search only.
        if (cut == nullptr || cut->valid_node >= 0.0) continue;
        bool inside = true;
        for (int32_t k = 0; k < cut->len && inside; k++)
            inside = cut->ind[k] >= 0 && cut->ind[k] < n;
        if (!inside) continue;
        PoolCut *copy = nullptr;
        int rc = pool_cut_copy(env, cut, &copy);
        if (rc == 0) {
            copy->lp_row = -1;
            copy->select_count = 0;
            int dup = 0;
            rc = cut_pool_add(env, &adopted, copy, 0, &dup);
            if (rc != 0) pool_cut_free(env, &copy);
        }
        if (rc != 0) {
            mip_drop_adopted_cuts(env, search);
            return rc;
        }
    }
    return 0;
}

void mip_drop_adopted_cuts(Env *env, MipSearch *search) {
    CutPool &adopted = search->restarts.submodel.adopted_cut_manager;
    cut_pool_clear(env, &adopted);
    cut_pool_free_arrays(env, &adopted);
}

namespace {

// How presolve restated column i one level up: x_i = a x'_p + b over the
// search's column p, which stands for i (presolve kept it, perhaps
// complemented or shifted).  *p is -1 when i has no such column: presolve
// fixed, aggregated or substituted it.
int affine_image(MipSearch *search, CrushRowWorkspace *workspace, EnvArray<int32_t> *ind,
                 EnvArray<double> *val, int32_t i, int32_t *p, double *a, double *b) {
    *p = -1;
    ReductionLog *log = search->header.presolve_link;
    const int32_t n = search->header.model->data->num_vars;
    if (log->col_map == nullptr || i >= log->num_cols) return 0;
    const int32_t kept = log->col_map[i];
    if (kept < 0 || kept >= n) return 0;
    const int one = i;
    const double unit = 1.0;
    int count = 0;
    double constant = 0.0;
    const int rc = crush_sparse_row(search->header.env, log, 1, &one, &unit, &count, &constant,
                                    ind->data(), val->data(), workspace->dense.data());
    if (rc == CRUSH_REFUSED) return 0;
    KSM_TRY(rc);
    // Anything but the column's own single entry ties it to other columns.
    if (count != 1 || (*ind)[0] != kept || !((*val)[0] != 0.0)) return 0;
    *p = kept;
    *a = (*val)[0];
    *b = constant;
    return 0;
}

}  // namespace

int mip_inherit_objective_bounds(MipSearch *search, const char *upper_types,
                                 const ImplicationTable *parent) {
    ReductionLog *log = search->header.presolve_link;
    if (log == nullptr || parent == nullptr || parent->store == nullptr || upper_types == nullptr)
        return 0;
    ImplicationTable *own = search->parts.implications;
    if (own == nullptr || own->store == nullptr) return 0;
    const ImplicationStore *from = parent->store;
    ImplicationStore *to = own->store;
    Env *env = search->header.env;
    const int32_t n = search->header.model->data->num_vars;
    const char *types = mip_column_types(search);
    if (n <= 0 || types == nullptr) return 0;
    const int32_t upper_count = std::min(from->ncols, log->orig_num_vars);
    CrushRowWorkspace workspace;
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    KSM_TRY(crush_row_workspace_reserve(env, &workspace, std::max(log->num_cols, 1)));
    KSM_TRY(ind.reserve(env, n));
    KSM_TRY(val.reserve(env, n));
    for (int32_t i = 0; i < upper_count; i++) {
        const double bound = from->cond_bound[i];
        if (!(bound > -1e97)) continue;
        if (upper_types[i] != 'I' && upper_types[i] != 'B') continue;
        int32_t p = -1;
        double a = 1.0, b = 0.0;
        KSM_TRY(affine_image(search, &workspace, &ind, &val, i, &p, &a, &b));
        if (p < 0 || types[p] == 'C') continue;
        // x_i <= v is a x'_p + b <= v: x'_p <= (v - b) / a for a > 0, the
        // other way round for a < 0; x'_p is integer, so a fractional value
        // moves inward.
        char sense = from->cond_sense[i];
        if (a < 0.0) sense = sense == '<' ? '>' : '<';
        const double w = (from->cond_value[i] - b) / a;
        const double slack = 1e-9 * std::max(1.0, std::fabs(w));
        const double value = sense == '<' ? std::floor(w + slack) : std::ceil(w - slack);
        record_branch_objective_bound(to, bound, p, sense, value, nullptr);
    }
    return 0;
}

int mip_inherit_points(Model *model, MipSearch *search, WorkCounter *work) {
    SolutionPool *pool = search->parts.solution_pool;
    if (pool == nullptr) return 0;
    MipSearch *parent = search->links.parent;
    if (parent == nullptr) {
        if (model == nullptr || model->data == nullptr) return 0;
        const int32_t count = model_solution_store_count(model);
        for (int32_t k = 0; k < count; k++) {
            const double *point = model_solution_store_point(model, k);
            if (point == nullptr) break;
            KSM_TRY(mip_check_original_point(model, search, point, 1, 1, 0, nullptr, work));
        }
        const MipResult *result = model->mip_result;
        if (count == 0 || result == nullptr || result->store_scenario_points == nullptr) return 0;
        for (int32_t s = 0; s < result->store_scenarios; s++) {
            const double *point = result->store_scenario_points[s];
            if (point != nullptr)
                KSM_TRY(mip_check_original_point(model, search, point, 1, 0, 0, nullptr, work));
        }
        return 0;
    }
    // Without a reduction log no point of the search can be stated in the
    // root's columns, which the candidate check needs.
    if (search->header.presolve_link == nullptr) return 0;
    const SolutionPool *from = parent->parts.solution_pool;
    const int32_t pn = parent->header.model->data->num_vars;
    if (from != nullptr && from->count > 0) {
        EnvArray<double> point;
        KSM_TRY(point.reserve(search->header.env, std::max(pn, 1)));
        for (int32_t k = 0; k < from->count && pool->count < pool->capacity; k++) {
            int found = 0;
            solution_pool_get_x(from, pn, k, point.data(), &found);
            if (found == 0) continue;
            KSM_TRY(mip_check_original_point(nullptr, search, point.data(), 0, 1, 0, nullptr,
                                             work));
        }
    }
    const MipNearFeasible &near = parent->near_feasible;
    if (!near.near_feasible_point.empty() && near.near_feasible_rank == 0 &&
        mip_has_incumbent(search) == 0)
        KSM_TRY(mip_check_original_point(nullptr, search, near.near_feasible_point.data(), 0, 1,
                                         0, nullptr, work));
    return 0;
}

int mip_inherit_start_point(Model *model, MipSearch *search) {
    const ModelData *d = search->header.model->data;
    EnvArray<double> &start_point = search->takeovers.start_point;
    start_point.reset();
    if (d->num_qconstrs <= 0 && d->num_nl_constrs <= 0) return 0;
    const MipSearch *parent = search->links.parent;
    const double *start = nullptr;
    int32_t upper_count = 0;
    if (parent != nullptr) {
        start = parent->takeovers.start_point.data();
        upper_count = parent->header.model->data->num_vars;
    } else if (model != nullptr && model->data != nullptr && basis_record_has_start(model)) {
        start = model->basis->start;
        upper_count = model->data->num_vars;
    }
    if (start == nullptr) return 0;
    Env *env = search->header.env;
    const int32_t n = d->num_vars;
    if (n <= 0) return 0;
    ReductionLog *log = search->header.presolve_link;
    KSM_TRY(start_point.reserve(env, n));
    if (log == nullptr) {
        for (int32_t k = 0; k < n; k++) start_point[k] = k < upper_count ? start[k] : CRUSH_UNKNOWN;
        return 0;
    }
    // The crush writes every presolved column of the log.
    EnvArray<double> wide;
    const int64_t width = std::max<int64_t>({log->presolved_num_cols, n, 1});
    int rc = 0;
    KSM_TRY_GOTO(wide.reserve(env, width));
    KSM_TRY_GOTO(crush_primal_start(env, log, start, wide.data()));
    std::memcpy(start_point.data(), wide.data(), sizeof(double) * size_t(n));
    return 0;
cleanup:
    start_point.reset();
    return rc;
}

int mip_log_keeps_columns(Env *env, ReductionLog *log, int32_t n, int *kept) {
    *kept = 0;
    if (log == nullptr) {
        *kept = 1;
        return 0;
    }
    if (log->orig_num_vars != n || log->col_map == nullptr || log->num_cols < n) return 0;
    for (int32_t j = 0; j < n; j++)
        if (log->col_map[j] != j) return 0;
    CrushRowWorkspace workspace;
    KSM_TRY(crush_row_workspace_reserve(env, &workspace, std::max(log->num_cols, 1)));
    int out_column = -1;
    double out_value = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const int one = j;
        const double unit = 1.0;
        int count = 0;
        double constant = 0.0;
        const int rc = crush_sparse_row(env, log, 1, &one, &unit, &count, &constant, &out_column,
                                        &out_value, workspace.dense.data());
        if (rc == CRUSH_REFUSED) return 0;
        KSM_TRY(rc);
        if (count != 1 || out_column != j || out_value != 1.0 || constant != 0.0) return 0;
    }
    *kept = 1;
    return 0;
}

int mip_inherit_root_start(Model *model, MipSearch *search) {
    MipTakeovers &t = search->takeovers;
    t.root_start_primal.reset();
    t.root_start_dual.reset();
    t.root_start_cols = 0;
    t.root_start_rows = 0;
    if (search->links.parent != nullptr || model == nullptr) return 0;
    const RootStartVectors &start = model->root_start;
    const ModelData *d = search->header.model->data;
    if (start.primal == nullptr || start.dual == nullptr || start.cols != d->num_vars ||
        start.rows != d->num_constrs || start.cols <= 0)
        return 0;
    Env *env = search->header.env;
    KSM_TRY(t.root_start_primal.reserve(env, start.cols));
    KSM_TRY(t.root_start_dual.reserve(env, std::max(start.rows, 1)));
    std::copy(start.primal, start.primal + start.cols, t.root_start_primal.data());
    std::copy(start.dual, start.dual + start.rows, t.root_start_dual.data());
    t.root_start_cols = start.cols;
    t.root_start_rows = start.rows;
    return 0;
}
