// The lurking-bound heuristic (see the header).
#include "heuristics/lurking_bound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "heuristics/heuristic_domain.h"
#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/relaxation_helpers.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

constexpr double FIXED_GAP = 1e-10;
constexpr double POLL_STEP = 1e7;  // timer growth between two polls of the walk
constexpr int WALK_INFEASIBLE = 3;

struct Candidate {
    int32_t column;
    double bound;
};

// The walk over the count sorted candidates on the domain, under the
// heuristic's Timer, and where it ended: d the bound of the last
// candidate it imposed, changes the bound changes made, status 3 when a
// side made the domain infeasible, stop 1 when the heuristic must end
// without a bound.
struct SideWalk {
    MipNode *node = nullptr;
    NodeDomain *domain = nullptr;
    const ImplicationStore *store = nullptr;
    const Candidate *cands = nullptr;
    int32_t count = 0;
    int32_t target = 0;  // the walk ends once more columns than this are fixed
    Timer *timer = nullptr;
    double d = 1e100;
    int32_t changes = 0;
    int status = 1;
    int stop = 0;
};

// Imposes the candidates' sides until more than the target columns are
// fixed.
int impose_sides(SideWalk *walk, WorkCounter *work) {
    NodeDomain *domain = walk->domain;
    const ImplicationStore *store = walk->store;
    const Candidate *cands = walk->cands;
    Timer *timer = walk->timer;
    MipSearch *search = walk->node->record->search;
    Env *env = search->header.env;
    const double *lb = domain_lower_bounds(domain);
    const double *ub = domain_upper_bounds(domain);
    double last_poll = timer_elapsed(timer, work);
    for (int32_t k = 0; k < walk->count; k++) {
        const int32_t j = cands[k].column;
        work_counter_charge(work, 3.0);
        if (ub[j] - lb[j] <= FIXED_GAP) continue;
        walk->d = cands[k].bound;
        const double v = store->cond_value[j];
        const char s = store->cond_sense[j];
        int infeasible = 0;
        if (s != '>' && ub[j] - FIXED_GAP > v) {
            infeasible = domain_change_bound(domain, j, '<', std::max(v, lb[j]), work);
            walk->changes++;
        }
        if (infeasible == 0 && s != '<' && v > lb[j] + FIXED_GAP) {
            infeasible = domain_change_bound(domain, j, '>', std::min(v, ub[j]), work);
            walk->changes++;
        }
        if (infeasible != 0) {
            walk->status = WALK_INFEASIBLE;
            return 0;
        }
        if (domain_limit_reached(domain)) {
            walk->stop = 1;
            return 0;
        }
        if (domain_fixed_count(domain) > walk->target) return 0;
        const double now = timer_elapsed(timer, work);
        if (now - last_poll > POLL_STEP) {
            last_poll = now;
            poll_user_callback(env, nullptr);
            if (timer_limit_reached(timer, work) || check_limits(env, work) != 0) {
                walk->stop = 1;
                return 0;
            }
        }
    }
    return 0;
}

}  // namespace

double lurking_bound_proved(int status, double d, double submip_bound, double incumbent) {
    double bound = -1e100;
    switch (status) {
        case KSM_OPTIMAL:
            // Solutions outside the imposed sides are no better than d; the
            // sub-MIP's optimum inside them is an incumbent candidate, so
            // the incumbent caps the bound, and the sub-MIP's own bound
            // covers what its gap leaves open.
            bound = std::min({d, incumbent, submip_bound > -1e100 ? submip_bound : d});
            break;
        case WALK_INFEASIBLE:
            bound = d;
            break;
        case KSM_NODE_LIMIT:
        case KSM_TIME_LIMIT:
        case KSM_WORK_LIMIT:
            bound = std::min(d, submip_bound);
            break;
        default:
            return -1e100;
    }
    // Under a cutoff the sub-MIP and the domain prove only that nothing
    // better than the incumbent lies inside: the bound never passes it.
    return std::min(bound, incumbent);
}

int run_lurking_bound_heuristic(MipNode *node, double *best_out, WorkCounter *work) {
    *best_out = 1e100;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const int32_t mode = env->pv.KEST_PAR_LURKBDHEUR;
    if (mode == 0) return 0;
    if (mode == -1 && relaxation_in_helper_search(search)) return 0;
    const int32_t n = search->header.model->data->num_vars;
    if (n == 0) return 0;
    const ImplicationTable *table = search->parts.implications;
    if (table == nullptr || table->store == nullptr) return 0;
    const ImplicationStore *store = table->store;
    const double *view_lb = heur_view_lb(node);
    const double *view_ub = heur_view_ub(node);
    if (view_lb == nullptr || view_ub == nullptr) return 0;

    // The candidates: unfixed columns whose conditional bound reaches the
    // search's bound.
    const double B = mip_objective_bound(search, 2);
    EnvArray<Candidate> cands;
    KSM_TRY(cands.reserve(env, n));
    int32_t count = 0, fixed = 0;
    for (int32_t j = 0; j < n; j++) {
        if (view_ub[j] - view_lb[j] <= FIXED_GAP) {
            fixed++;
            continue;
        }
        const double c = store->cond_bound[j];
        // -1e100: no side recorded for the column.
        if (c > -1e100 && c >= B - 1e-10) cands[count++] = {j, c};
    }
    work_counter_charge(work, 3.0 * n);
    if (count == 0) return 0;
    // Largest bound first; equal bounds by column, so that runs repeat.
    std::sort(cands.data(), cands.data() + count, [](const Candidate &a, const Candidate &b) {
        return a.bound != b.bound ? a.bound > b.bound : a.column < b.column;
    });
    work_counter_charge(work, 2.0 * count * std::log2(double(count) + 1.0));
    const int32_t half = n / 2;
    const int32_t tenth_rest = static_cast<int32_t>(0.9 * (n - fixed));
    const int32_t target =
        std::max(half, std::min(std::max(fixed + 5, n - 10), fixed + tenth_rest));

    // The node's domain, within the heuristic's work limit.
    const double L = 0.05 * mip_timer_sum(search, -1, work) + 1e6;
    Timer timer;
    timer_init(&timer, 0);
    timer_set_limit(&timer, L);
    NodeDomain *domain = nullptr;
    KSM_TRY(create_node_heuristic_domain(node, L, &timer, &domain, work));
    int rc = 0;
    if (domain != nullptr && !domain_is_infeasible(domain) && !domain_limit_reached(domain)) {
        SideWalk walk;
        walk.node = node;
        walk.domain = domain;
        walk.store = store;
        walk.cands = cands.data();
        walk.count = count;
        walk.target = target;
        walk.timer = &timer;
        timer_start(&timer, work);
        rc = impose_sides(&walk, work);
        timer_stop(&timer, work);
        int status = walk.status;
        // The sub-MIP over what the sides leave.
        double submip_bound = -1e100;
        if (rc == 0 && walk.stop == 0 && status != WALK_INFEASIBLE) {
            if (walk.changes > 0 && domain_fixed_count(domain) >= half &&
                !timer_limit_reached(&timer, work)) {
                int32_t sub_status = 1;
                SubmipBox box;
                box.source = SOL_SRC_LURKING_BOUND;
                box.node = node;
                box.lower = domain_lower_bounds(domain);
                box.upper = domain_upper_bounds(domain);
                box.restricted = 0;
                box.budget = L;
                rc = solve_submip(&box, best_out, &sub_status, nullptr, &submip_bound, work);
                status = sub_status;
                if (status == KSM_OPTIMAL && *best_out >= 1e100) status = 1;
            } else {
                status = 1;
            }
        }
        // The bound the run proves.
        if (rc == 0 && walk.stop == 0) {
            const double bound =
                lurking_bound_proved(status, walk.d, submip_bound, mip_incumbent_obj(search));
            if (bound > -1e100) mip_raise_best_bound(search, bound);
        }
    }
    domain_free(env, &domain);
    return rc;
}
