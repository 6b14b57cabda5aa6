// Partition fixing: fix-and-propagate whose neighbourhood follows the
// user's partitions.  Partition 0 and a sequence of positive partitions
// (in random order, or by distance from a random one) are chosen until
// they cover about the adaptive fixing fraction of the columns; their
// columns are fixed at the reference point in random order and the rest is
// solved as a sub-MIP.
#include <algorithm>
#include <cmath>

#include "heuristics/fix_and_propagate.h"
#include "heuristics/partition_heuristics.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Models with fewer columns are left to the other heuristics.
constexpr int32_t kMinColumns = 30;

// The incumbent, else the near-feasible point; null with neither.
const double *reference_point(const MipSearch *search) {
    const double *x = mip_incumbent_x(search);
    if (x != nullptr) return x;
    return search->near_feasible.near_feasible_point.empty()
               ? nullptr
               : search->near_feasible.near_feasible_point.data();
}

// Entries 1..P of order: 1..P shuffled, or, one draw in ten, by growing
// distance from a drawn partition c (c, c+1, c-1, c+2, c-2, ...).
void partition_order(int32_t P, uint64_t *rng, int32_t *order) {
    order[0] = 0;
    const int32_t v = random_int(rng);
    if (v % 10 != 0) {
        for (int32_t k = 1; k <= P; k++) order[k] = k;
        for (int32_t i = P; i >= 1; i--) {
            const int32_t j = random_int(rng) % i;
            std::swap(order[i], order[j + 1]);
        }
        return;
    }
    const int32_t c = random_int(rng) % P + 1;
    int32_t k = 1;
    order[k++] = c;
    for (int32_t d = 1; k <= P; d++) {
        if (c + d <= P) order[k++] = c + d;
        if (c - d >= 1 && k <= P) order[k++] = c - d;
    }
}

}  // namespace

void partition_fixing_list(const int32_t *part, int32_t n, int32_t P, double f,
                           const int32_t *sizes, uint64_t *rng, int32_t *order,
                           int32_t *chosen, int32_t *columns, int32_t *count) {
    *count = 0;
    for (int32_t k = 0; k <= P; k++) chosen[k] = 0;
    partition_order(P, rng, order);
    const double goal = f * n;
    if (P >= 3 && goal > 0.0) {
        double t = 0.0;
        for (int32_t i = 0; i <= P; i++) {
            chosen[order[i]] = 1;
            if (i + 1 >= P - 2) break;
            t += sizes[order[i]];
            if (!(t < goal)) break;
        }
    }
    int32_t c = 0;
    for (int32_t j = 0; j < n; j++)
        if (part[j] >= 0 && chosen[part[j]] != 0) columns[c++] = j;
    for (int32_t i = c; i >= 1; i--) {
        const int32_t j = random_int(rng) % i;
        std::swap(columns[i - 1], columns[j]);
    }
    *count = c;
}

int run_partition_fixing_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng,
                                   double limit, double *out, WorkCounter *work) {
    if (out != nullptr) *out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr ||
        rng == nullptr)
        return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr || search->takeovers.partition.empty())
        return 0;
    const int32_t n = model->data->num_vars;
    const double *reference = reference_point(search);
    const char *types = mip_column_types(search);
    const double *dlb = mip_domain_lb(search);
    const double *dub = mip_domain_ub(search);
    if (n < kMinColumns || reference == nullptr || types == nullptr || dlb == nullptr ||
        dub == nullptr)
        return 0;
    const int32_t *part = search->takeovers.partition.data();
    int32_t P = 0;
    for (int32_t j = 0; j < n; j++) P = std::max(P, part[j]);
    if (P == 0) return 0;
    Env *env = search->header.env;
    const double f = search->heuristics.heuristic_frequency[0];
    EnvArray<int32_t> sizes, order, chosen, columns;
    EnvArray<double> values;
    KSM_TRY(sizes.reserve_zeroed(env, int64_t(P) + 1));
    for (int32_t j = 0; j < n; j++)
        if (part[j] >= 0) sizes[part[j]]++;
    work_counter_charge(work, n);
    if (sizes[0] >= f * n) return 0;
    KSM_TRY(order.reserve(env, int64_t(P) + 1));
    KSM_TRY(chosen.reserve(env, int64_t(P) + 1));
    KSM_TRY(columns.reserve(env, n));
    KSM_TRY(values.reserve(env, n));
    int32_t count = 0;
    partition_fixing_list(part, n, P, f, sizes.data(), rng, order.data(), chosen.data(),
                          columns.data(), &count);
    for (int32_t i = 0; i < count; i++) {
        const int32_t j = columns[i];
        double v = reference[j];
        if (types[j] != 'C') v = std::floor(v + 0.5);
        values[i] = std::max(dlb[j], std::min(dub[j], v));
    }
    work_counter_charge(work, 2.0 * n + count);
    int32_t status = 0;
    double nodes = -1.0;
    FixingPlan plan;
    plan.source = SOL_SRC_PARTITION;
    plan.count = count;
    plan.columns = columns.data();
    plan.values = values.data();
    plan.fraction = f;
    plan.work_limit = limit;
    return fix_and_propagate(node, worker, &plan, out, &status, &nodes, work);
}
