// The first user MIP start tried once more at the root, guided by the
// root LP: a start that did not load before presolve (infeasible in a few
// values, or partial) is fixed column by column with propagation, the
// values that agree with the LP first, and the rest is solved as a
// sub-MIP by the heuristics layer.
#include "mip/solutions/mip_start_retry.h"

#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/plugin_tables.h"
#include "mip/solutions/model_solution_store.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

constexpr double kNoValue = 1e101;
// A start value this close to the root LP value agrees with the LP.
constexpr double kAgreeTol = 1e-5;

// Whether the mapped value of column j can be fixed: given, and not an
// infinite bound that an undefined value of the start was clipped to.
bool listable(const char *types, const double *mapped, int32_t j) {
    return types[j] != 'C' && mapped[j] != CRUSH_UNKNOWN && std::fabs(mapped[j]) < MODEL_INF_BOUND;
}

bool has_undefined(const double *start, int32_t n) {
    for (int32_t j = 0; j < n; j++)
        if (start[j] == kNoValue) return true;
    return false;
}

// Whether the start is to be tried, and with which fraction of the free
// columns fixed: with solutions held, only a complete start clearly
// better than the best of them, all columns; otherwise half of them.
int retry_applies(Model *user, const double *start, int *applies, double *fraction) {
    *applies = 0;
    *fraction = 0.5;
    if (user->mip_result == nullptr || model_solution_store_count(user) == 0) {
        *applies = 1;
        return 0;
    }
    const int32_t n = user->data->num_vars;
    if (has_undefined(start, n)) return 0;
    double z = 0.0;
    KSM_TRY(solution_objective_value(user, start, &z));
    const double best = model_solution_store_objective(user, 0);
    if (z < best - (1e-6 * std::fabs(z) + 1e-6)) {
        *applies = 1;
        *fraction = 1.0;
    }
    return 0;
}

}  // namespace

int retry_mip_start_at_root(MipNode *node, NodeRelaxation *, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return 0;
    MipSearch *search = node->record->search;
    if (search->links.parent != nullptr) return 0;
    const NodeLpData *lp = node->record->lp_data;
    Model *model = search->header.model;
    if (lp == nullptr || lp->x == nullptr || model == nullptr || model->data == nullptr)
        return 0;
    Model *user = model->links.original;
    if (user == nullptr || user->data == nullptr || user->mip_starts.count <= 0 ||
        user->mip_starts.x == nullptr || user->mip_starts.x[0] == nullptr)
        return 0;
    Env *env = search->header.env;
    const double *start = user->mip_starts.x[0];
    const ModelData *ud = user->data;
    const int32_t un = ud->num_vars;
    const int32_t n = model->data->num_vars;
    const char *types = mip_column_types(search);
    if (un <= 0 || n <= 0 || types == nullptr) return 0;

    int applies = 0;
    double fraction = 0.5;
    KSM_TRY(retry_applies(user, start, &applies, &fraction));
    if (!applies) return 0;

    // The start within the user model's bounds, then in the search's columns.
    EnvArray<double> clipped;
    KSM_TRY(clipped.reserve(env, un));
    for (int32_t j = 0; j < un; j++) {
        const double lb = ud->lin.lb[j], ub = ud->lin.ub[j];
        const double v = start[j];
        clipped[j] = v == kNoValue ? lb : std::min(std::max(v, lb), ub);
    }
    work_counter_charge(work, 2.0 * un);
    // The crush writes every presolved column of the log, which may be
    // more than the search's model holds.
    const ReductionLog *log = search->header.presolve_link;
    const int64_t width = std::max<int64_t>(n, log != nullptr ? log->presolved_num_cols : 0);
    EnvArray<double> mapped;
    KSM_TRY(mapped.reserve(env, width));
    for (int64_t j = 0; j < width; j++) mapped[j] = CRUSH_UNKNOWN;
    int incomplete = 0;
    const int rc = mip_crush_from_root(search, clipped.data(), nullptr, mapped.data(),
                                       &incomplete, work);
    if (rc == CRUSH_REFUSED) return 0;
    KSM_TRY(rc);

    // The fixing list: the rounded values that agree with the LP in column
    // order, then the others nearest the LP first (ties in column order).
    EnvArray<int32_t> columns;
    EnvArray<double> values, distance;
    KSM_TRY(columns.reserve(env, n));
    KSM_TRY(values.reserve(env, n));
    KSM_TRY(distance.reserve(env, n));
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (!listable(types, mapped.data(), j)) continue;
        const double v = std::floor(mapped[j] + 0.5);
        const double d = std::fabs(v - lp->x[j]);
        if (d <= kAgreeTol) {
            columns[count] = j;
            values[count] = v;
            count++;
        }
        distance[j] = d;
    }
    const int32_t agreeing = count;
    for (int32_t j = 0; j < n; j++) {
        if (!listable(types, mapped.data(), j)) continue;
        if (distance[j] <= kAgreeTol) continue;
        columns[count++] = j;
    }
    const double *dist = distance.data();
    std::sort(columns.data() + agreeing, columns.data() + count, [dist](int32_t a, int32_t b) {
        return dist[a] != dist[b] ? dist[a] < dist[b] : a < b;
    });
    for (int32_t k = agreeing; k < count; k++)
        values[k] = std::floor(mapped[columns[k]] + 0.5);
    work_counter_charge(work, 4.0 * n);

    log_printf(env, "Another try with MIP start\n");
    HeurFixListArgs list;
    list.source = SOL_SRC_MIP_START_RETRY;
    list.count = count;
    list.columns = columns.data();
    list.values = values.data();
    list.stop_start = agreeing;
    list.fraction = fraction;
    HeuristicCall call = heuristic_call_at(search, nullptr, node, HEUR_POINT_START_RETRY);
    call.fix_list = &list;
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    return mip_run_heuristics(&search->plugins, &call, &outcome, work);
}
