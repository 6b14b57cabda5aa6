// The queued propagation of the traced engine: the queues are worked off
// as stacks, linear rows first, then the worker's learned rows, then the
// search's learned rows; an infeasibility with a reason is analysed into
// a conflict row.
#include <algorithm>
#include <cmath>

#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_propagation.h"
#include "mip/propagation/propagation_work.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

const char *working_types(const PropagationTarget *t) {
    const MipSearch *search = t->search;
    return search != nullptr && !search->copies.var_types.empty() ? search->copies.var_types.data()
                                                                   : t->model->data->lin.vtype;
}

int propagate_model_row(PropagationTarget *t, int32_t item, int32_t *row_cache, int *infeasible,
                        WorkCounter *work) {
    const ModelData *data = t->model->data;
    const int32_t m = data->num_constrs;
    const LinearMatrix &mat = data->matrix;
    if (mat.row_beg == nullptr) return 0;
    const bool second = item < 0;
    const int32_t r = second ? item + m : item;
    const double d = (second ? -1.0 : 1.0) * model_row_le_sign(data, r);
    const int64_t beg = mat.row_beg[r];
    const int32_t len = static_cast<int32_t>(mat.row_end[r] - beg);
    const int32_t binary_start =
        mat.row_bin_beg != nullptr ? static_cast<int32_t>(mat.row_bin_beg[r] - beg) : -1;
    int32_t *cursor = row_cache != nullptr ? row_cache + 2 * r + (second ? 1 : 0) : nullptr;
    const LinearRowSide side{working_types(t), data->lin.rhs[r], len, binary_start, cursor,
                             mat.row_col + beg, mat.row_coef + beg, r,       d};
    return propagate_linear_row(t, &side, infeasible, nullptr, work);
}

int propagate_sos(PropagationTarget *t, int32_t s, int *infeasible, WorkCounter *work) {
    const ModelData *data = t->model->data;
    const double tol = t->model->env->pv.IntFeasTol;
    const int32_t beg = data->sos.beg[s];
    const int32_t end = data->sos.beg[s + 1];
    const int32_t *ind = data->sos.ind;
    const int32_t type = data->sos.type[s];
    work_counter_charge(work, 3.0);
    auto nonzero = [&](int32_t p) { return t->lb[ind[p]] > tol || t->ub[ind[p]] < -tol; };
    int32_t f = beg;
    while (f < end && !nonzero(f)) f++;
    work_counter_charge(work, 3.0 * (f - beg + 1));
    if (f == end) return 0;
    int32_t l = end - 1;
    while (l > f && !nonzero(l)) l--;
    work_counter_charge(work, 3.0 * (end - l));
    int32_t lo = f;
    int32_t hi = f;
    if (type == 2) {
        if (l > f + 1) {
            *infeasible = 1;
            return 0;
        }
        if (l == f + 1) {
            hi = f + 1;
        } else {
            lo = f - 1;
            hi = f + 1;
        }
    } else if (type == 1) {
        if (l > f) {
            *infeasible = 1;
            return 0;
        }
    } else {
        return 0;
    }
    for (int32_t p = beg; p < end; p++) {
        if (p >= lo && p <= hi) continue;
        work_counter_charge(work, 3.0);
        const int32_t j = ind[p];
        if (t->ub[j] > 0.0) {
            KSM_TRY(propagation_apply_bound(t, j, '<', 0.0, -1, 1.0, APPLY_QUEUE, 0, infeasible,
                                            work));
            if (*infeasible) return 0;
        }
        if (t->lb[j] < 0.0) {
            KSM_TRY(propagation_apply_bound(t, j, '>', 0.0, -1, 1.0, APPLY_QUEUE, 0, infeasible,
                                            work));
            if (*infeasible) return 0;
        }
    }
    return 0;
}

// A row of the worker's store as a linear row; a row that tightened
// something (or proved infeasibility) earns increment * 10 / (length + 10).
int propagate_worker_learned(PropagationTarget *t, int32_t row, int32_t reason, int *infeasible,
                             WorkCounter *work) {
    double rhs = 0.0;
    int32_t len = 0;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
    if (learned_row_get(t->worker_rows, row, &rhs, &len, &ind, &val, nullptr, nullptr) != 0)
        return 0;
    int changed = 0;
    const LinearRowSide side{working_types(t), rhs, len, -1, nullptr, ind, val, reason, 1.0};
    KSM_TRY(propagate_linear_row(t, &side, infeasible, &changed, work));
    LearnedRowContext *ctx = t->worker_context;
    if (ctx != nullptr) {
        ctx->uses++;
        if (changed) {
            ctx->successes++;
            if (ctx->store == t->worker_rows && row < learned_rows_count(ctx->store))
                ctx->score[row] += ctx->score_increment * 10.0 / (len + 10.0);
        }
    }
    return 0;
}

// The search's implication store when its entries can hold back forcing
// literals for the search's learned rows, else null.
const ImplicationStore *forcing_store(const PropagationTarget *t) {
    const ImplicationStore *store = propagation_implication_store(t->search);
    return store != nullptr && store->ncols == t->model->data->num_vars ? store : nullptr;
}

// A row of the search's store bounds only its id column t: the row's
// slack over the working bounds limits t's move from the bound that gives
// the minimum activity.  A free binary whose implication would hold t at
// its global bound on that side is a forcing literal: the row's minimum
// is taken with every forcing literal at its other value, which is sound
// because a literal that does force t leaves t at that global bound,
// within any bound derived here.  A bound that rests on forcing literals
// is not the row's alone, so it carries no reason.  forcing holds room
// for one binary per column.
int propagate_search_learned(PropagationTarget *t, const LearnedRowStore *store, int32_t row,
                             int32_t reason, EnvArray<int32_t> *forcing, int *infeasible,
                             WorkCounter *work) {
    double rhs = 0.0;
    int32_t len = 0;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
    int32_t id = -1;
    if (learned_row_get(store, row, &rhs, &len, &ind, &val, nullptr, &id) != 0 || id < 0)
        return 0;
    double *lb = t->lb;
    double *ub = t->ub;
    if (ub[id] - lb[id] <= 1e-10) return 0;
    int32_t pos = 0;
    while (pos < len && ind[pos] != id) pos++;
    work_counter_charge(work, pos);
    if (pos == len) return 0;
    const double a = val[pos];
    if (std::fabs(a) <= 1e-6) return 0;
    const int32_t sign = a > 1e-6 ? -1 : 1;
    double min_act = 0.0;
    int32_t forcing_count = 0;
    const ImplicationStore *implications = forcing_store(t);
    if (implications != nullptr) {
        const int32_t n = t->model->data->num_vars;
        if (forcing->capacity() < n) KSM_TRY(forcing->reserve(t->model->env, n));
        const ForcingRow row{len, ind, val, id, sign, n};
        min_activity_avoiding_forcing_literals(implications, lb, ub, &row, forcing->data(),
                                               &min_act, &forcing_count, work);
    } else {
        min_act = row_min_activity(len, ind, val, lb, ub, 1.0, work);
    }
    const double slack = rhs - min_act;
    const double l = lb[id];
    const double u = ub[id];
    if (slack < -PROPAGATION_CROSS_TOL) {
        if (forcing_count == 0) {
            *infeasible = 1;
            return 0;
        }
        // Only a forcing literal can hold the row: t sits at its global
        // bound, at or beyond its working bound on that side.
        const double w = u - l;
        const int32_t mode = w > 0.01 * w + 1e-8 ||
                                     w > std::max(std::min(std::fabs(l), std::fabs(u)), 1e-4)
                                 ? APPLY_QUEUE
                                 : APPLY_TRAIL_ONLY;
        if (a > 0.0 && l < u - 1e-6)
            KSM_TRY(propagation_apply_bound(t, id, '<', l, -1, 1.0, mode, 0, infeasible, work));
        else if (a < 0.0 && u > l + 1e-6)
            KSM_TRY(propagation_apply_bound(t, id, '>', u, -1, 1.0, mode, 0, infeasible, work));
        return 0;
    }
    if (slack >= 1e12) return 0;
    const double s = std::max(slack, 0.0);
    if (!(s < (u - l - 1e-6) * std::fabs(a))) return 0;
    const int32_t why = forcing_count != 0 ? -1 : reason;
    const bool integral = working_types(t)[id] != 'C';
    const double int_tol = t->model->env->pv.IntFeasTol;
    if (a > 0.0) {
        double v = l + s / a;
        if (integral) v = std::floor(v + int_tol);
        if (v < u - 1e-6)
            KSM_TRY(propagation_apply_bound(
                t, id, '<', v, why, 1.0,
                propagation_change_significant(u, v, l, u) ? APPLY_QUEUE : APPLY_TRAIL_ONLY, 0,
                infeasible, work));
    } else {
        double v = u + s / a;
        if (integral) v = std::ceil(v - int_tol);
        if (v > l + 1e-6)
            KSM_TRY(propagation_apply_bound(
                t, id, '>', v, why, 1.0,
                propagation_change_significant(l, v, l, u) ? APPLY_QUEUE : APPLY_TRAIL_ONLY, 0,
                infeasible, work));
    }
    return 0;
}

}  // namespace

int propagation_run(PropagationTarget *t, const ConflictGlobals *globals, int32_t *row_cache,
                    int *infeasible, int *conflict_row, WorkCounter *work) {
    *infeasible = 0;
    // Without the caller's counter the budget is kept on a counter of its own.
    WorkCounter own;
    if (work == nullptr) {
        work_counter_init(&own, 0);
        work = &own;
    }
    const ModelData *data = t->model->data;
    const int32_t m = data->num_constrs;
    const int32_t nsos = data->num_sos;
    const ReasonRanges ranges = propagation_reason_ranges(t->search, t->worker_rows);
    const int32_t search_base = ranges.rows + ranges.implications + ranges.cliques;
    const int32_t worker_base = search_base + ranges.search_learned;
    const LearnedRowStore *search_rows =
        t->search != nullptr ? t->search->parts.learned_rows[0] : nullptr;
    const double sos_members = nsos > 0 ? data->sos.beg[nsos] - data->sos.beg[0] : 0.0;
    const double start = work->work;
    const double rate = work->rate;
    const QuadraticParts &quad = data->quad;
    const double nl_members = quad.qc_var_beg != nullptr && data->num_vars > 0
                                  ? quad.qc_var_beg[data->num_vars] - quad.qc_var_beg[0]
                                  : 0.0;
    const double budget = start + rate * (1e5 + 100.0 * static_cast<double>(data->num_nzs) +
                                          100.0 * sos_members + 1000.0 * nl_members);
    int64_t steps = 0;
    // Room for the forcing literals of the search's learned rows, made on
    // first use.
    EnvArray<int32_t> forcing;
    while (work->work < budget) {
        int32_t item = INDEX_NONE;
        int kind = 0;
        if (index_set_size(t->queues.rows) > 0) {
            item = index_set_pop(t->queues.rows);
            kind = 1;
        } else if (t->queues.worker_rows != nullptr && index_set_size(t->queues.worker_rows) > 0) {
            item = index_set_pop(t->queues.worker_rows);
            kind = 2;
        } else if (t->queues.nonlinear_rows != nullptr &&
                   index_set_size(t->queues.nonlinear_rows) > 0) {
            item = index_set_pop(t->queues.nonlinear_rows);
            kind = 4;
        } else if (t->queues.search_rows != nullptr && index_set_size(t->queues.search_rows) > 0) {
            item = index_set_pop(t->queues.search_rows);
            kind = 3;
        } else {
            break;
        }
        steps++;
        if (kind == 1 && item < m)
            KSM_TRY(propagate_model_row(t, item, row_cache, infeasible, work));
        else if (kind == 1 && item < m + nsos)
            KSM_TRY(propagate_sos(t, item - m, infeasible, work));
        else if (kind == 2)
            KSM_TRY(propagate_worker_learned(t, item, worker_base + item, infeasible, work));
        else if (kind == 3)
            KSM_TRY(propagate_search_learned(t, search_rows, item, search_base + item, &forcing,
                                             infeasible, work));
        else if (kind == 4)
            KSM_TRY(propagate_traced_nonlinear_row(t, item, infeasible, work));
        // Function constraints have no propagator in this engine yet: their
        // items are taken without deriving anything.
        if (*infeasible) break;
    }
    work_counter_charge(work, 2.0 * static_cast<double>(steps));
    if (*infeasible && t->trail != nullptr && t->trail->conflict_reason != -1 &&
        globals != nullptr) {
        int found = 0;
        KSM_TRY(conflict_analyze(t, globals, &found, work));
        if (conflict_row != nullptr) *conflict_row = found;
    }
    return 0;
}
