// Dual tightening of the fractional columns of a node's relaxation.
//
// For a column j with cost c > 0, any solution with x_j above P can lower
// x_j to P without leaving a row (rows in which j has a positive
// coefficient only gain room; each row with a negative one holds at
// x_j >= P whatever the other columns do) and without raising the
// objective; so an optimal solution with x_j <= P exists below the node.
// c < 0 is the mirror image.
#include "mip/propagation/node_dual_tightening.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

constexpr double COST_ZERO = 1e-10;
constexpr double UNBOUNDED_ROW = -1e10;
constexpr double ROUND_SLACK = 1e-5;

void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

// The factor that turns the stored row i into its '<' form (-1 for a '>'
// row held as given).
double le_factor(const ModelData *d, int32_t i) { return model_row_le_sign(d, i); }

bool lazy_rows_present(const MipSearch *search) {
    const Env *env = search->header.env;
    if (env->pv.LazyConstraints != 0) return true;
    const CutManager *cm = search->parts.cut_manager;
    return cm != nullptr && (cm->lazy.list.count > 0 || cm->model_lazy.list.count > 0);
}

}  // namespace

int node_dual_tighten_fractional(MipNode *node, NodeRelaxation *relaxation, int *changed_out,
                                 WorkCounter *work) {
    *changed_out = 0;
    if (node == nullptr || node->record == nullptr) return ERR_NULL_ARGUMENT;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    NodeLpData *lp = rec->lp_data;
    if (search == nullptr || lp == nullptr || lp->x == nullptr || lp->fractional_count <= 0 ||
        rec->lower == nullptr || rec->upper == nullptr)
        return 0;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    // Rows and objectives beyond the linear ones are not looked at.
    if (d->num_sos > 0 || model_is_qp(model) || model_has_q_or_nl_constraints(model) ||
        model_has_nl_objective(model) || model_has_genconstrs(model))
        return 0;
    if (d->scaling.col_scale != nullptr || d->cols_flipped == 1) return 0;
    if (d->matrix.row_beg == nullptr || d->matrix.row_end == nullptr) return 0;
    // Rows the model does not hold (lazy constraints) could be what keeps
    // a column away from its cheaper side.
    if (lazy_rows_present(search)) return 0;
    Env *env = search->header.env;
    const double feastol = env->pv.FeasibilityTol;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const double *lb = rec->lower;
    const double *ub = rec->upper;
    const double *x = lp->x;

    // The list may change with the bounds: a copy.
    const int32_t count = lp->fractional_count;
    EnvArray<int32_t> list;
    KSM_TRY(list.reserve(env, count));
    for (int32_t k = 0; k < count; k++) list[k] = lp->candidates[k];
    charge(work, 2.0 * count);

    // The rows' slacks in their '<' form at the relaxation point, made on
    // first need.
    EnvArray<double> slack;
    auto ensure_slacks = [&]() -> int {
        if (!slack.empty()) return 0;
        KSM_TRY(slack.reserve(env, static_cast<int64_t>(m) + 1));
        for (int32_t r = 0; r < m; r++) {
            double act = 0.0;
            for (int64_t p = d->matrix.row_beg[r]; p < d->matrix.row_end[r]; p++)
                act += d->matrix.row_coef[p] * x[d->matrix.row_col[p]];
            slack[r] = le_factor(d, r) * (d->lin.rhs[r] - act);
        }
        charge(work, 2.0 * static_cast<double>(d->num_nzs) + m);
        return 0;
    };

    for (int32_t k = 0; k < count; k++) {
        const int32_t j = list[k];
        if (j < 0 || j >= n) continue;
        const double c = d->lin.obj[j];
        if (std::fabs(c) < COST_ZERO) continue;
        // A semi-continuous or semi-integer column's bounds mean more than
        // its range.
        const char type = d->lin.vtype != nullptr ? d->lin.vtype[j] : 'C';
        if (type == 'S' || type == 'N') continue;
        const double xj = x[j];
        const double frac = xj - std::floor(xj);
        const int64_t begin = d->matrix.col_beg[j];
        const int64_t end = begin + d->matrix.col_len[j];
        double target = c > 0.0 ? lb[j] : ub[j];
        if (end > begin) {
            // Rounding towards the cheaper side at the relaxation point.
            KSM_TRY(ensure_slacks());
            bool ok = true;
            for (int64_t p = begin; p < end && ok; p++) {
                charge(work, 6.0);
                const int32_t i = d->matrix.row_ind[p];
                if (d->lin.sense[i] == '=') {
                    ok = false;
                    break;
                }
                const double a = le_factor(d, i) * d->matrix.coef[p];
                if (a * c > 0.0) continue;
                if (a > 0.0 && slack[i] - a * (1.0 - frac) < -feastol) ok = false;
                if (a < 0.0 && slack[i] + a * frac < -feastol) ok = false;
            }
            if (!ok) continue;
            // The rows that limit the move.
            for (int64_t p = begin; p < end; p++) {
                const int32_t i = d->matrix.row_ind[p];
                const double f = le_factor(d, i);
                const double a = f * d->matrix.coef[p];
                if (a * c > 0.0 || a == 0.0) continue;
                const int64_t rb = d->matrix.row_beg[i];
                const int32_t len = static_cast<int32_t>(d->matrix.row_end[i] - rb);
                const double low = row_min_activity(len, d->matrix.row_col + rb,
                                                    d->matrix.row_coef + rb, lb, ub, -f, work);
                if (low < UNBOUNDED_ROW) {
                    target = c > 0.0 ? ub[j] : lb[j];
                    break;
                }
                const double bound_j = a > 0.0 ? ub[j] : lb[j];
                const double t = (bound_j * a + low + f * d->lin.rhs[i]) / a;
                charge(work, 12.0);
                if (c > 0.0) {
                    target = std::max(target, std::ceil(t - ROUND_SLACK));
                    if (target >= ub[j]) {
                        target = ub[j];
                        break;
                    }
                } else {
                    target = std::min(target, std::floor(t + ROUND_SLACK));
                    if (target <= lb[j]) {
                        target = lb[j];
                        break;
                    }
                }
            }
        }
        // The change, when it cuts off the relaxation value.
        char sense = 0;
        if (c > 0.0 && xj > target) sense = '<';
        if (c < 0.0 && target > xj) sense = '>';
        if (sense == 0) continue;
        KSM_TRY(mip_node_apply_bound_changes(node, relaxation, 1, &j, &target, &sense, 0, work));
        *changed_out = 1;
    }
    return 0;
}
