// The slam heuristic.
//
// Each dive rounds the integer columns of the node's LP point at random
// (up with probability equal to the fractional part), nearest-to-integral
// columns first with a light shuffle, and fixes them one after the other
// with propagation.  Once a dive's domain is infeasible the remaining
// roundings are still written into it, so that every dive ends with a
// value for every integer column.  No LP is solved: the dives only
// propagate.
#include "heuristics/slam.h"

#include <algorithm>
#include <cmath>

#include "heuristics/fix_and_propagate.h"
#include "heuristics/heuristic_domain.h"
#include "heuristics/submip.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr int32_t kDives = 20;
constexpr uint64_t kSeedOffset = 120;
constexpr double kIntegralTol = 1e-5;

// The search domain's bounds over columns and row slacks (the row slacks
// from the rows' senses while the search has no domain); false without
// column bounds.
bool load_bounds(MipSearch *search, double *lower, double *upper) {
    const double *col_lo = mip_node_domain_lb(search);
    const double *col_up = mip_node_domain_ub(search);
    if (col_lo == nullptr || col_up == nullptr) return false;
    fill_heuristic_bound_block(search, col_lo, col_up, lower, upper);
    return true;
}

// Sets column j to v in a dive's domain: by probe-fixing while the domain
// is feasible, else (or when the probe fails) by bounding it at v on both
// sides with the force flag raised.
void dive_fix(NodeDomain *domain, int32_t j, double v, WorkCounter *work) {
    if (!domain_is_infeasible(domain) && domain_probe_fix(domain, j, v, work) == 0) return;
    const double *lo = domain_lower_bounds(domain);
    const double *up = domain_upper_bounds(domain);
    domain->setup.keep_going = 1;
    if (v > lo[j]) (void)domain_change_bound(domain, j, '>', v, work);
    if (v < up[j]) (void)domain_change_bound(domain, j, '<', v, work);
    domain->setup.keep_going = 0;
    domain_commit(domain);
}

}  // namespace

double slam_reference_value(double x, double lb, double ub) {
    if (lb == ub) return lb;
    const double r = std::floor(x + 0.5);
    if (x - std::floor(x) <= kIntegralTol && r > lb) return r - 1.0;
    return r;
}

int slam_dives(MipNode *node, int32_t *agree_low, int32_t *agree_high, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = model->data->num_vars;
    const int32_t m = model->data->num_constrs;
    const char *types = mip_column_types(search);
    const NodeLpData *lp = node->record->lp_data;
    if (types == nullptr || lp == nullptr || lp->x == nullptr) return 0;

    const int64_t width = static_cast<int64_t>(n) + m;
    EnvArray<double> bounds, x, last, keys, reference;
    EnvArray<int32_t> count_low, count_high, list;
    KSM_TRY(bounds.reserve(env, 2 * width + 1));
    KSM_TRY(x.reserve(env, n + 1));
    KSM_TRY(last.reserve(env, n + 1));
    KSM_TRY(keys.reserve(env, n + 1));
    KSM_TRY(reference.reserve(env, n + 1));
    KSM_TRY(count_low.reserve(env, n + 1));
    KSM_TRY(count_high.reserve(env, n + 1));
    KSM_TRY(list.reserve(env, n + 1));
    double *lower = bounds.data();
    double *upper = bounds.data() + width;
    if (!load_bounds(search, lower, upper)) return 0;
    for (int32_t j = 0; j < n; j++) {
        x[j] = lp->x[j];
        last[j] = 0.0;
        count_low[j] = 0;
        count_high[j] = 0;
        reference[j] = slam_reference_value(x[j], lower[j], upper[j]);
    }

    uint64_t rng = static_cast<uint64_t>(static_cast<int64_t>(env->pv.Seed)) + kSeedOffset;
    NodeDomainOptions options;
    options.work_limit = 1e100;
    options.keep_trail = 1;
    options.level = 2;
    options.with_cut_rows = node->record->own_bounds != 0 ? 0 : 1;
    for (int32_t k = 0; k < kDives; k++) {
        NodeDomain *domain = nullptr;
        const int rc = domain_create(env, search, lower, upper, &options, &domain, work);
        if (rc != 0) return rc;
        if (domain == nullptr) return ERR_OUT_OF_MEMORY;
        if (domain_is_infeasible(domain)) {
            // The dives all start from these bounds: none can end
            // anywhere, and the box itself holds no solution.
            domain_free(env, &domain);
            return 0;
        }
        int32_t count = 0;
        for (int32_t j = 0; j < n; j++) {
            if (types[j] == 'C') continue;
            const double f = x[j] - std::floor(x[j]);
            keys[count] = std::min(f, 1.0 - f);
            list[count] = j;
            count++;
        }
        sort_dbl_asc_int(count, keys.data(), list.data());
        for (int32_t p = 0; p < count; p++) {
            if (random_int(&rng) % 10 != 3) continue;
            const int32_t q = random_int(&rng) % count;
            std::swap(list[p], list[q]);
        }
        for (int32_t p = 0; p < count; p++) {
            const int32_t j = list[p];
            const double u = random_double(&rng);
            const double f = x[j] - std::floor(x[j]);
            double v = u <= f ? std::ceil(x[j]) : std::floor(x[j]);
            const double *lo = domain_lower_bounds(domain);
            const double *up = domain_upper_bounds(domain);
            v = std::max(lo[j], std::min(up[j], v));
            dive_fix(domain, j, v, work);
        }
        const double *lo = domain_lower_bounds(domain);
        for (int32_t j = 0; j < n; j++) last[j] = lo[j];
        domain_free(env, &domain);
        for (int32_t j = 0; j < n; j++) {
            if (types[j] == 'C') continue;
            if (last[j] == reference[j]) count_low[j]++;
            if (last[j] == reference[j] + 1.0) count_high[j]++;
        }
    }
    if (agree_low != nullptr)
        for (int32_t j = 0; j < n; j++) agree_low[j] = count_low[j];
    if (agree_high != nullptr)
        for (int32_t j = 0; j < n; j++) agree_high[j] = count_high[j];

    // The box of the sub-MIP: the columns all dives agree on fixed there.
    for (int32_t j = 0; j < n; j++) {
        if (types[j] == 'C') continue;
        if (count_low[j] == kDives) lower[j] = upper[j] = reference[j];
        else if (count_high[j] == kDives) lower[j] = upper[j] = reference[j] + 1.0;
    }
    SubmipBox box;
    box.source = SOL_SRC_PUMP;
    box.node = node;
    box.lower = lower;
    box.upper = upper;
    box.cuts_flag = 1;
    return solve_submip(&box, nullptr, nullptr, nullptr, nullptr, work);
}

int run_slam_heuristic(MipNode *node, WorkCounter *work) {
    return slam_dives(node, nullptr, nullptr, work);
}
