// Reduced-cost fixing at a fractional node: with z the node LP objective
// and U the incumbent objective, a column at its lower bound with reduced
// cost d > 0 cannot rise above lb + (U - z) / d in any solution better than
// the incumbent (and symmetrically at its upper bound).  Integer columns
// whose first unit already costs more than the gap are fixed; other
// columns get the rounded bound; binaries whose implications would push a
// column past its bound are fixed the other way; a second pass repeats the
// rules with the improved reduced costs of the single-row dual ratio tests.
#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/reduced_cost_fixing.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_timers.h"
#include "mip/search/mip_worker.h"
#include "mip/search/node_processing.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The least room a new bound leaves a continuous column.
constexpr double kMinContinuousRoom = 1e-4;

// The column types of the fixing rules: the network-implied types when
// the search holds them, else the working types.
const char *fixing_types(const MipSearch *search) {
    if (!search->copies.network_implied_types.empty())
        return search->copies.network_implied_types.data();
    if (!search->copies.var_types_override.empty()) return search->copies.var_types_override.data();
    if (!search->copies.var_types.empty()) return search->copies.var_types.data();
    if (!search->copies.col_types.empty()) return search->copies.col_types.data();
    return nullptr;
}

// What the passes share.
struct FixingPass {
    MipNode *node = nullptr;
    MipSearch *search = nullptr;
    Env *env = nullptr;
    BoundChangeList *list = nullptr;
    const char *types = nullptr;
    const double *x = nullptr;
    double *lbN = nullptr;
    double *ubN = nullptr;
    const double *lbP = nullptr;
    const double *ubP = nullptr;
    double gap = 0.0;
    double int_tol = 1e-5;
    double inf_bound = 1e30;
    double threshold = 0.5;
    int32_t *changes = nullptr;
    int *cutoff = nullptr;
};

bool is_continuous(const FixingPass &p, int32_t j) {
    return p.types == nullptr || p.types[j] == 'C';
}
bool is_binary(const FixingPass &p, int32_t j) { return p.types != nullptr && p.types[j] == 'B'; }

// Appends (j, value, sense) to the node's list; the list tracks the
// node's bounds at once.
int record(FixingPass &p, int32_t j, double value, char sense, WorkCounter *work) {
    KSM_TRY(bound_change_list_add(p.node, &p.list, 1, &j, &value, &sense, 0, work));
    ++*p.changes;
    return 0;
}

// The acceptance test of a bound that is not a fixing: it binds at the LP
// point, or it leaves at most the threshold's share of the parent range.
// No product-term map exists in the search, and no column takes part in
// nonlinear terms of a linear relaxation.
bool accept(const FixingPass &p, int32_t j, char sense, double value) {
    return local_change_worth_keeping(nullptr, p.lbP, p.ubP, p.x, j, sense, value, p.threshold,
                                      false);
}

// Step c of the passes: the rounded bound of a column whose reduced cost
// (d, first or improved) prices its move off a bound, recorded when it
// tightens the node's bound and passes the acceptance test.  cutoff_test
// marks a bound that excludes the LP value (second pass).  A continuous
// column is not left with less than kMinContinuousRoom between its bounds:
// nearly fixed continuous columns made node LPs end without an optimal
// basis, and leaving a bound out never loses a solution.
int general_bound(FixingPass &p, int32_t j, double d, bool cutoff_test, WorkCounter *work) {
    if (!(std::fabs(d) > 1e-6)) return 0;
    const double w = p.gap / (std::fabs(d) - 1e-6);
    const double t = p.x[j];
    const bool continuous = is_continuous(p, j);
    if (t - p.lbN[j] <= 1e-10 && d > 0.0) {
        double u = p.lbN[j] + w;
        if (!continuous) u = std::floor(u + p.int_tol);
        if (!(u < 1e6 || p.ubN[j] < p.inf_bound)) return 0;
        // Only a bound that tightens the node's is a change.
        if (!(u < p.ubN[j] - 1e-6)) return 0;
        if (continuous && u - p.lbN[j] < kMinContinuousRoom) return 0;
        if (cutoff_test && u + p.int_tol < t) *p.cutoff = 1;
        if (accept(p, j, '<', u)) KSM_TRY(record(p, j, u, '<', work));
    } else if (t - p.ubN[j] >= -1e-10 && d < 0.0) {
        double u = p.ubN[j] - w;
        if (!continuous) u = std::ceil(u - p.int_tol);
        if (!(u > -1e6 || p.lbN[j] > -p.inf_bound)) return 0;
        if (!(u > p.lbN[j] + 1e-6)) return 0;
        if (continuous && p.ubN[j] - u < kMinContinuousRoom) return 0;
        if (cutoff_test && u - p.int_tol > t) *p.cutoff = 1;
        if (accept(p, j, '>', u)) KSM_TRY(record(p, j, u, '>', work));
    }
    return 0;
}

// The first pass over the LP reduced costs d.  The LP workspace keeps no
// per-column objective records at nodes (its reduced-cost fixing arrays
// are not made while the node solve runs with KEST_PAR_RCFIX at most 1),
// so only the reduced costs decide.  Work 8 per column.
int first_pass(FixingPass &p, const double *d, const double *lbD, const double *ubD, int32_t n,
               double g, WorkCounter *work) {
    for (int32_t j = 0; j < n; j++) {
        if (p.ubN[j] - p.lbN[j] <= 1e-10 || ubD[j] - lbD[j] <= 1e-10) continue;
        const double t = p.x[j];
        if (!is_continuous(p, j)) {
            const bool integral = t - std::floor(t + 1e-10) <= 1e-10;
            if (integral && std::fabs(d[j]) > g) {
                const double r = std::floor(t + 0.5);
                if (r == p.lbN[j] && d[j] > 0.0)
                    KSM_TRY(record(p, j, r, '<', work));
                else if (r == p.ubN[j] && d[j] < 0.0)
                    KSM_TRY(record(p, j, r, '>', work));
                continue;
            }
            if (is_binary(p, j)) continue;
        }
        KSM_TRY(general_bound(p, j, d[j], false, work));
    }
    work_counter_charge(work, 8.0 * n);
    return 0;
}

// The implication pass: a non-binary column i whose reduced cost keeps it
// below t (at its lower bound) in every better solution cannot take an
// implied lower bound above t, so the binary literal that implies it is
// fixed the other way (symmetrically at the upper bound).  The sorted bound
// chains are walked; pending entries are not seen.  Work 6 per entry, 5
// per column.
int implication_pass(FixingPass &p, const double *d, int32_t n, WorkCounter *work) {
    const ImplicationTable *table = p.search->parts.implications;
    const ImplicationStore *store = table != nullptr ? table->store : nullptr;
    if (store == nullptr || store->count == 0 || store->head_ge.empty()) return 0;
    int64_t walked = 0;
    for (int32_t i = 0; i < n; i++) {
        if (is_binary(p, i)) continue;
        const double di = d[i];
        const double width = p.ubN[i] - p.lbN[i];
        if (!(std::fabs(di) > 1e-6) || !(width > 1e-10) || !(p.gap < std::fabs(width * di)))
            continue;
        double t;
        int32_t head;
        bool lower_side;
        if (p.x[i] - p.lbN[i] <= 1e-10 && di > 0.0) {
            t = p.gap / (di - 1e-6) + p.lbN[i];
            head = store->head_ge[i];
            lower_side = true;
        } else if (p.x[i] - p.ubN[i] >= -1e-10 && di < 0.0) {
            t = p.gap / (di + 1e-6) + p.ubN[i];
            head = store->head_le[i];
            lower_side = false;
        } else {
            continue;
        }
        for (int32_t e = head; e >= 0; e = store->entries[e].chain_next) {
            const ImplicationEntry &entry = store->entries[e];
            walked++;
            const int32_t k = entry.binary;
            if (k < 0 || k >= n || entry.column != i) continue;
            if (p.lbN[k] == p.ubN[k]) continue;
            const bool applies = lower_side ? t < entry.bound : entry.bound < t;
            if (!applies) continue;
            if (entry.complemented == 1) {
                KSM_TRY(record(p, k, 0.0, '<', work));
                if (p.x[k] > p.int_tol) *p.cutoff = 1;
            } else {
                KSM_TRY(record(p, k, 1.0, '>', work));
                if (p.x[k] < 1.0 - p.int_tol) *p.cutoff = 1;
            }
        }
    }
    work_counter_charge(work, 6.0 * static_cast<double>(walked) + 5.0 * n);
    return 0;
}

// The second pass over the improved reduced costs D (flags: the slack-row
// marks); *recorded when it recorded anything.  Work 5 per column.
int second_pass(FixingPass &p, const double *d, const double *D, const int32_t *flags,
                int32_t n, double g, int *recorded, WorkCounter *work) {
    const int32_t before = *p.changes;
    for (int32_t j = 0; j < n; j++) {
        if (!(p.ubN[j] - p.lbN[j] > 1e-10)) continue;
        const double t = p.x[j];
        const bool integral = t - std::floor(t + 1e-10) <= 1e-10;
        if (!is_continuous(p, j) && std::fabs(D[j]) > g && integral) {
            if (t - p.lbN[j] <= 1e-10 && D[j] > 0.0) {
                const double v = p.lbN[j];
                if (v + p.int_tol < t) *p.cutoff = 1;
                KSM_TRY(record(p, j, v, '<', work));
                continue;
            }
            if (t - p.ubN[j] >= -1e-10 && D[j] < 0.0) {
                const double v = p.ubN[j];
                if (v - p.int_tol > t) *p.cutoff = 1;
                KSM_TRY(record(p, j, v, '>', work));
                continue;
            }
        }
        if (is_binary(p, j)) continue;
        if (flags != nullptr && flags[j] != 0) continue;
        if (!(std::fabs(D[j]) > std::fabs(d[j]) + 1e-6)) continue;
        KSM_TRY(general_bound(p, j, D[j], true, work));
    }
    work_counter_charge(work, 5.0 * n);
    *recorded = *p.changes > before ? 1 : 0;
    return 0;
}

// Whether the second pass may run: its work so far is at most the share
// its past successes earn of the search's total work, the relaxation is
// linear, the root LP was not badly conditioned and KEST_PAR_PIPUSH is on.
bool second_pass_allowed(MipSearch *search, MipWorker *worker, NodeRelaxation *relaxation,
                         WorkCounter *work) {
    const Env *env = search->header.env;
    if (env->pv.KEST_PAR_PIPUSH == 0) return false;
    if (relaxation != nullptr && relaxation->lp_model != nullptr &&
        model_is_nonlinear(relaxation->lp_model) != 0)
        return false;
    if (search->settings.relaxation.markowitz_tol > 5.0 * env->pv.MarkowitzTol) return false;
    const double calls = worker != nullptr ? worker->progress.rc_second_calls : 0.0;
    const double successes = worker != nullptr ? worker->progress.rc_second_successes : 0.0;
    const double r = std::max(0.01, (0.2 * successes + 0.2) / (calls + 1.0));
    double total = 0.0;
    for (int32_t k = 0; k < MIP_PHASE_TIMERS; k++) total += mip_timer_sum(search, k, work);
    return mip_timer_sum(search, MIP_TIMER_RC_FIXING, work) <= r * total;
}

// The first pass, the implications and the singleton rows, applied to the
// node.
int first_passes(FixingPass &p, NodeRelaxation *relaxation, const double *d, const double *lbD,
                 const double *ubD, int32_t n, double g, WorkCounter *work) {
    KSM_TRY(first_pass(p, d, lbD, ubD, n, g, work));
    KSM_TRY(implication_pass(p, d, n, work));
    if (p.search->parts.singleton_rows != nullptr) {
        int32_t count = 0;
        const int rc =
            tighten_from_singleton_rows(p.search, p.node, &p.list, relaxation, &count, work);
        *p.changes += count;
        KSM_TRY(rc);
    }
    return bound_change_list_apply(p.node, relaxation, p.list, work);
}

// The second pass on the improved reduced costs of the node's LP, applied
// to the node (*recorded: the fixings it recorded).
int second_passes(FixingPass &p, NodeRelaxation *relaxation, const double *d, int32_t n,
                  double g, int *recorded, WorkCounter *work) {
    const int32_t m = reduced_cost_lp_rows(p.node);
    EnvArray<double> D;
    EnvArray<int32_t> flags;
    KSM_TRY(D.reserve(p.env, std::max<int64_t>(static_cast<int64_t>(n) + m, 1)));
    if (n > 0) KSM_TRY(flags.reserve(p.env, n));
    KSM_TRY(node_improved_reduced_costs(p.node, relaxation, D.data(), flags.data(), work));
    KSM_TRY(second_pass(p, d, D.data(), flags.data(), n, g, recorded, work));
    return bound_change_list_apply(p.node, relaxation, p.list, work);
}

}  // namespace

int node_reduced_cost_fixing(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                             int *cutoff, int32_t *changes, WorkCounter *work) {
    *cutoff = 0;
    *changes = 0;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    Env *env = search->header.env;
    const NodeLpData *lp = rec->lp_data;
    if (lp == nullptr || lp->reduced_costs == nullptr || lp->x == nullptr ||
        env->pv.KEST_PAR_RCFIX == 0 || rec->lower == nullptr)
        return 0;
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    const double *lbD = mip_node_domain_lb(search);
    const double *ubD = mip_node_domain_ub(search);
    if (lbD == nullptr || ubD == nullptr) return 0;

    FixingPass p;
    p.node = node;
    p.search = search;
    p.env = env;
    p.types = fixing_types(search);
    p.x = lp->x;
    p.lbN = rec->lower;
    p.ubN = rec->upper;
    mip_node_parent_bounds(node, &p.lbP, &p.ubP);
    if (p.lbP == nullptr || p.ubP == nullptr) return 0;
    p.gap = mip_incumbent_obj(search) - rec->lp_objective;
    p.int_tol = env->pv.IntFeasTol;
    p.inf_bound = env->pv.KEST_PAR_INFBOUND;
    p.threshold = env->pv.KEST_PAR_LOCALBDTHR;
    p.changes = changes;
    p.cutoff = cutoff;
    const double g = std::max(p.gap, 1e-6);

    // The reduced costs of the minimization.
    EnvArray<double> d;
    KSM_TRY(d.reserve(env, std::max(n, 1)));
    const double ms = data->model_sense < 0 ? -1.0 : 1.0;
    for (int32_t j = 0; j < n; j++) d[j] = ms * lp->reduced_costs[j];

    int rc = first_passes(p, relaxation, d.data(), lbD, ubD, n, g, work);
    if (rc != 0 || !second_pass_allowed(search, worker, relaxation, work)) {
        bound_change_list_free(env, &p.list);
        return rc;
    }

    int recorded = 0;
    rc = second_passes(p, relaxation, d.data(), n, g, &recorded, work);
    if (rc == 0 && worker != nullptr) {
        worker->progress.rc_second_calls += 1.0;
        if (recorded > 0) worker->progress.rc_second_successes += 1.0;
    }
    bound_change_list_free(env, &p.list);
    return rc;
}
