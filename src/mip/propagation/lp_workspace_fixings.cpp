// The fixings of the simplex workspace carried to the node, and the cost
// of violating a row by the reduced costs.
#include "mip/propagation/lp_workspace_fixings.h"

#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double FIXED_TOL = 1e-10;
// The largest double below 1e-4.
constexpr double ROUND_TOL = 9.999999999999999e-05;
constexpr int32_t CHEAPEST = 5;

// Whether the model stores column j negated (its only finite bound is
// the upper one).
bool column_negated(const ModelData *data, int32_t j) {
    return data != nullptr && data->cols_flipped == 1 && data->lin.inf_flags != nullptr &&
           data->lin.inf_flags[j] == INF_FLAG_LOWER;
}

// One penalized column of the row: what raising the activity by one unit
// through it costs, and how far it can go.
struct CostEntry {
    double cost;   // |reduced cost|
    double coef;   // |coefficient|
    double range;  // ub - lb
};

// Inserts e by ratio cost / coef, behind the entries of equal ratio, into
// the list of at most CHEAPEST entries.
void insert_by_ratio(CostEntry *list, int32_t *count, const CostEntry &e) {
    const double ratio = e.cost / e.coef;
    int32_t at = *count;
    while (at > 0 && list[at - 1].cost / list[at - 1].coef > ratio) at--;
    if (at >= CHEAPEST) return;
    const int32_t last = *count < CHEAPEST ? *count : CHEAPEST - 1;
    for (int32_t k = last; k > at; k--) list[k] = list[k - 1];
    list[at] = e;
    if (*count < CHEAPEST) (*count)++;
}

}  // namespace

int node_take_lp_fixings(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || relaxation == nullptr) return 0;
    Model *lp = relaxation->lp_model;
    SimplexWork *sw = lp != nullptr ? lp->simplex : nullptr;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    if (sw == nullptr || search == nullptr || rec->lower == nullptr || rec->upper == nullptr)
        return 0;
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    int32_t cols = sw->lp.num_cols;
    if (cols > model->data->num_vars) cols = model->data->num_vars;
    const Model *owner = sw->model != nullptr ? sw->model : lp;
    const ModelData *data = owner->data;
    const bool scaled = data != nullptr && data->scaling.col_scale != nullptr;
    const bool at_root = search->root.root_node == node;
    double *lbN = rec->lower;
    double *ubN = rec->upper;
    BoundChangeList *list = nullptr;
    Env *env = search->header.env;
    int rc = 0;
    int32_t fixed = 0;
    // The types the simplex fixed by: those the search lent for the solve,
    // else the workspace's own.
    const char *types = sw->run.rc_col_type != nullptr ? sw->run.rc_col_type : sw->lp.col_type;
    for (int32_t j = 0; j < cols; j++) {
        if (types == nullptr || types[j] == 'C') continue;
        if (sw->lp.lb[j] != sw->lp.ub[j] || !(ubN[j] - lbN[j] > FIXED_TOL)) continue;
        const double scale = sw->lp.col_scale != nullptr ? sw->lp.col_scale[j] : 1.0;
        const double v = sw->lp.lb[j] * scale;
        char sense;
        double value;
        if (std::fabs(lbN[j] - v) <= FIXED_TOL) {
            sense = '<';
            value = lbN[j];
        } else if (std::fabs(ubN[j] - v) <= FIXED_TOL ||
                   (lbN[j] <= -1e30 && scaled && column_negated(data, j) &&
                    std::fabs(v + ubN[j]) <= FIXED_TOL)) {
            sense = '>';
            value = ubN[j];
        } else {
            continue;
        }
        fixed++;
        if (at_root) {
            if (sense == '<')
                ubN[j] = value;
            else
                lbN[j] = value;
            KSM_TRY_GOTO(submit_global_bound_change(node, j, sense, value));
        } else {
            KSM_TRY_GOTO(bound_change_list_add(node, &list, 1, &j, &value, &sense, 1, work));
        }
    }
    work_counter_charge(work, 5.0 * (cols + fixed));
    sw->run.rc_fixed_count = 0;
    if (!at_root && fixed > 0 && list != nullptr) {
        // The relaxation already holds these bounds in its workspace: the
        // list goes onto the node without being pushed into the LP again.
        const double loaded = relaxation->loaded_marks[0];
        relaxation->loaded_marks[0] = -1.0;
        KSM_TRY_GOTO(bound_change_list_apply(node, relaxation, list, work));
        relaxation->loaded_marks[0] = loaded;
    }
cleanup:
    bound_change_list_free(env, &list);
    return rc;
}

bool row_violation_cost_exceeds_gap(int32_t length, const int32_t *columns,
                                    const double *coefficients, double rhs, const char *types,
                                    const double *lb, const double *ub,
                                    const double *reduced_costs, double gap, WorkCounter *work) {
    double activity = 0.0;
    bool integral = true;
    CostEntry list[CHEAPEST];
    int32_t count = 0;
    work_counter_charge(work, 14.0 * length);
    for (int32_t k = 0; k < length; k++) {
        const int32_t j = columns[k];
        const double a = coefficients[k];
        if (ub[j] - lb[j] <= FIXED_TOL) {
            activity += a * (lb[j] + ub[j]) / 2.0;
            continue;
        }
        if (types[j] == 'C' || a - std::floor(a + FIXED_TOL) > FIXED_TOL) integral = false;
        if (std::fabs(a) <= 1e-6) return false;
        const double d = reduced_costs[j];
        // Raising the activity through a column that costs nothing.
        if ((a > 0.0 && d <= FIXED_TOL) || (a < 0.0 && d >= -FIXED_TOL)) {
            activity += a > 0.0 ? a * ub[j] : a * lb[j];
            continue;
        }
        if ((a > 0.0 && lb[j] <= -1e30) || (a < 0.0 && ub[j] >= 1e30)) return false;
        activity += a > 0.0 ? a * lb[j] : a * ub[j];
        insert_by_ratio(list, &count, CostEntry{std::fabs(d), std::fabs(a), ub[j] - lb[j]});
    }
    const double target = integral ? std::floor(rhs + ROUND_TOL) + 1.0 : rhs;
    if (!(activity < target - 1e-6)) return false;
    double cost = 0.0;
    int32_t walked = 0;
    for (int32_t i = 0; i < count; i++) {
        double move = (target - activity) / list[i].coef;
        if (i + 1 < count && move > list[i].range) move = list[i].range;
        activity += list[i].coef * move;
        cost += list[i].cost * move;
        if (activity >= target - 1e-6) break;
        walked++;
    }
    work_counter_charge(work, 4.0 * walked);
    return gap < cost;
}
