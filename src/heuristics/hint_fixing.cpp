// The hint fixing heuristics: the node heuristic hands the hint order to
// fix-and-propagate; the root dive fixes it in five growing batches on a
// private node, re-solving that node's LP after each batch, and ends with
// a sub-MIP over what is left.
#include "heuristics/hint_fixing.h"

#include <algorithm>
#include <cmath>

#include "heuristics/fix_and_propagate.h"
#include "heuristics/heuristic_domain.h"
#include "heuristics/heuristic_lp_run.h"
#include "heuristics/heuristic_standins.h"
#include "heuristics/submip.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Entry of the hint array that means the column has no hint. It differs from 1e100, which stands
// for no objective found.
constexpr double kNoHint = 1e101;
// A column counts as open only when its upper bound exceeds its lower bound by more than this;
// narrower ones are left out of the order.
constexpr double kOpenTol = 1e-6;
// The gap in sort keys between two neighbouring priorities. It must stay well above the distance
// term, which is at most 100 for a hint and an LP value within the bounds, so that distance only
// decides within one priority.
constexpr double kPriorityStep = 1e6;
constexpr int32_t kBatches = 5;

double round_nearest(double v) { return std::floor(v + 0.5); }

// The heuristics' budget: 1e4 per row and column beyond the root search's
// total work.
double hint_budget(MipSearch *search, int32_t n, int32_t m, const WorkCounter *work) {
    // The result is an absolute total, not an allowance: with 2000 columns and 500 rows it is the
    // work already counted at the root search plus 25 million. Callers may therefore hand the same
    // number to several steps, which then draw on one budget.
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    return 1e4 * (double(m) + n) + mip_timer_sum(root, -1, work);
}

// What the root dive owns; freed by dive_release on every path.
struct HintDive {
    Env *env = nullptr;
    MipSearch *search = nullptr;
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    int32_t n = 0;
    int32_t m = 0;
    NodeRelaxation *relaxation = nullptr;
    MipNode *priv = nullptr;
    // The private node's record points into this array, so it must not be reallocated or freed
    // while that node lives.
    EnvArray<double> block;  // lower bounds (n + m), then upper bounds (n + m)
    NodeDomain *domain = nullptr;
    EnvArray<int32_t> columns;
    // The first n entries hold the sort keys, the next n the values to fix to, both as
    // order_hint_fixings writes them.
    EnvArray<double> keys_values;
};

void dive_release(HintDive *d) {
    node_relaxation_free(d->env, &d->relaxation);
    // The node is discarded here, while the block its bounds point into still exists; the block
    // goes only when the HintDive itself is destroyed.
    if (d->priv != nullptr) {
        (void)mip_node_set_lifecycle(d->env, d->priv, nullptr, NODE_LEVEL_DISCARDED);
        d->priv = nullptr;
    }
    domain_free(d->env, &d->domain);
}

// Loads the private node's bounds into the relaxation and solves its LP;
// *state is the private node's state afterwards.
int solve_private(HintDive *d, int32_t *state, WorkCounter *work) {
    KSM_TRY(mip_load_node_lp(d->priv, d->relaxation, work));
    // The solve gets the address of the private node's pointer and may leave it null, which is
    // then read as a postponed node. Code that runs after a solve has to test priv again.
    const NodeLpSolve node_lp{
        .node_ref = &d->priv, .worker = d->worker, .relaxation = d->relaxation};
    KSM_TRY(mip_solve_relaxation(&node_lp, work));
    *state = d->priv != nullptr ? d->priv->record->state : NODE_POSTPONED;
    return 0;
}

// Gives the private node's LP data only when it has a point, and null in every other case. Ask
// again after each solve instead of keeping the pointer.
const NodeLpData *private_lp(const HintDive *d) {
    if (d->priv == nullptr || d->priv->record == nullptr) return nullptr;
    const NodeLpData *lp = d->priv->record->lp_data;
    return lp != nullptr && lp->x != nullptr ? lp : nullptr;
}

// One batch: the order from the private LP point fixed up to target, the
// domain's bounds copied to the private node and its LP solved again.
// *stop is 1 when the dive ends with nothing more to do (limit reached).
int dive_batch(HintDive *d, int32_t target, uint64_t *rng, int32_t *state, bool *stop,
               WorkCounter *work) {
    *stop = false;
    const NodeLpData *lp = private_lp(d);
    // Without an LP point there is nothing to order by. The postponed state ends the batch loop,
    // and dive_end does nothing for it.
    if (lp == nullptr) {
        *state = NODE_POSTPONED;
        return 0;
    }
    double *dl = domain_lower_bounds(d->domain);
    double *du = domain_upper_bounds(d->domain);
    int32_t count = 0;
    // The order is built anew for each batch from the latest LP point and the domain's present
    // bounds, so columns closed by earlier batches drop out of the list.
    order_hint_fixings(d->search, lp->x, lp->reduced_costs, rng, dl, du, &count,
                       d->columns.data(), d->keys_values.data(), work);
    int32_t code = 0;
    probe_fix_in_order(d->domain, target, count, d->columns.data(),
                       d->keys_values.data() + d->n, &code, work);
    // The LP is not solved again once the domain has hit its limit; stop also makes the caller
    // skip the closing sub-MIP.
    if (domain_limit_reached(d->domain)) {
        *stop = true;
        return 0;
    }
    const int32_t all = d->n + d->m;
    double *lower = d->block.data();
    double *upper = d->block.data() + all;
    // The private node's bounds point into this block, so writing here is all that the next LP
    // load needs. Row entries are copied along with the columns, n + m in total.
    for (int32_t i = 0; i < all; i++) {
        lower[i] = dl[i];
        upper[i] = du[i];
    }
    work_counter_charge(work, 4.0 * all);
    return solve_private(d, state, work);
}

// The set-up and the batches; *state is the private node's last state.
// *stop is 1 when the dive ends without its end step.
int dive_body(HintDive *d, uint64_t *rng, double budget, int32_t *state, int32_t *f0,
              bool *stop, WorkCounter *work) {
    *stop = true;
    // From here until the first LP is solved, stop stays true, so a failure or an infeasible
    // domain leaves without the end step.
    KSM_TRY(node_relaxation_create(d->search, 1, &d->relaxation, 1, work));
    mip_lp_lower_cutoff(d->relaxation, current_cutoff(d->worker, d->search));
    mip_lp_lower_cutoff(d->relaxation, mip_target_gap_cutoff(d->search));
    env_set_work_deadline(d->relaxation->lp_model->env, budget, work);
    heuristic_lp_iteration_limit(d->relaxation->lp_model->env, d->n, d->m);

    KSM_TRY(mip_node_create(nullptr, d->search, &d->priv));
    d->priv->record->main_thread_mark = d->node->record->main_thread_mark;
    const int64_t all = int64_t(d->n) + d->m;
    KSM_TRY(d->block.reserve(d->env, 2 * all + 1));
    fill_heuristic_bound_block(d->search, heur_view_lb(d->node), heur_view_ub(d->node),
                               d->block.data(), d->block.data() + all);
    // The record borrows these pointers; dive_batch later changes the node's bounds by overwriting
    // the block in place.
    d->priv->record->lower = d->block.data();
    d->priv->record->upper = d->block.data() + all;
    work_counter_charge(work, 4.0 * double(all));
    KSM_TRY(d->columns.reserve(d->env, d->n > 0 ? d->n : 1));
    KSM_TRY(d->keys_values.reserve(d->env, 2 * int64_t(d->n) + 1));

    NodeDomainOptions options;
    options.work_limit = budget;
    options.keep_trail = 1;
    options.level = 2;
    options.with_cut_rows = 1;
    KSM_TRY(domain_create(d->env, d->search, d->block.data(), d->block.data() + all, &options,
                          &d->domain, work));
    if (d->domain == nullptr) return ERR_OUT_OF_MEMORY;
    // A domain that is infeasible or out of work at the start is no error: the dive returns 0 and
    // reports nothing found.
    if (domain_is_infeasible(d->domain) || domain_limit_reached(d->domain)) return 0;

    KSM_TRY(mip_load_node_lp(d->priv, d->relaxation, work));
    const MipNodeRecord *from = d->node->record;
    // The calling node's basis, if it has one in either form, is copied so that the first LP can
    // start from it and not from scratch. This has to come before the solve.
    if (!from->basis.empty() || !from->packed_basis.empty()) {
        KSM_TRY(mip_node_copy_basis(d->priv, -1, d->node));
        KSM_TRY(mip_node_pack_basis(d->priv));
    }
    const NodeLpSolve node_lp{
        .node_ref = &d->priv, .worker = d->worker, .relaxation = d->relaxation};
    KSM_TRY(mip_solve_relaxation(&node_lp, work));
    *state = d->priv != nullptr ? d->priv->record->state : NODE_POSTPONED;
    *stop = false;
    // Here stop is already false, so an LP that is integral at once goes to dive_end and its point
    // is submitted.
    if (*state != NODE_FRACTIONAL) return 0;

    *f0 = domain_fixed_count(d->domain);
    // The columns still free after the set-up. The batch goals are shares of these, not of all n
    // columns.
    const double r = double(d->n) - *f0;
    for (int32_t b = 1; b <= kBatches; b++) {
        double goal = *f0 + 0.2 * b * r;
        // Goals count all fixed columns. With n = 1100, f0 = 100 and m = 2, r is 1000 and the
        // goals are 300, 500, 700, 900 and then max(1050, 1080) = 1080: with few rows the last
        // batch leaves only about ten free columns per row.
        if (b == kBatches) goal = std::max(*f0 + 0.95 * r, double(d->n) - 10.0 * d->m);
        poll_user_callback(d->env, d->worker);
        bool limit = false;
        KSM_TRY(dive_batch(d, static_cast<int32_t>(goal), rng, state, &limit, work));
        if (limit) {
            *stop = true;
            return 0;
        }
        if (*state != NODE_FRACTIONAL) return 0;
        // Once a dive that began with at least 101 free columns has fewer than 50 left, further
        // batches are skipped. The state is still fractional and stop false, so dive_end passes
        // the rest to the sub-MIP.
        if (r >= 101 && d->n - domain_fixed_count(d->domain) < 50) return 0;
        const NodeLpData *lp = private_lp(d);
        if (lp != nullptr) {
            double repaired = 1e100;
            KSM_TRY(run_function_constraint_repair(d->priv, d->worker, lp->x, &repaired, work));
        }
        // Running into a limit skips the end step, but run_root_hint_dive still hands over the
        // points queued so far.
        if (check_limits(d->env, work) != 0) {
            *stop = true;
            return 0;
        }
    }
    return 0;
}

// The end of the dive from the private node's state.
int dive_end(HintDive *d, int32_t state, int32_t f0, double budget, double *best,
             WorkCounter *work) {
    if (state == NODE_FRACTIONAL) {
        // The sub-MIP runs only if the batches fixed more columns than the f0 that were fixed
        // before them; otherwise it would be no smaller than the problem the dive began with.
        if (d->domain == nullptr || domain_is_infeasible(d->domain) ||
            domain_fixed_count(d->domain) <= f0)
            return 0;
        double found = 1e100;
        SubmipBox box;
        box.source = SOL_SRC_HINT_FIXING;
        box.node = d->priv;
        box.worker = d->worker;
        // The box takes the domain's bounds, not the block's, so the domain must live until
        // solve_submip returns.
        box.lower = domain_lower_bounds(d->domain);
        box.upper = domain_upper_bounds(d->domain);
        box.budget = budget;
        KSM_TRY(solve_submip(&box, &found, nullptr, nullptr, nullptr, work));
        *best = std::min(*best, found);
        return 0;
    }
    const NodeLpData *lp = private_lp(d);
    if (state == NODE_INTEGRAL && lp != nullptr) {
        double found = 1e100;
        // The point comes from the private node's LP but is submitted on the calling node, since
        // the private one is about to be discarded.
        KSM_TRY(submit_heuristic_solution(d->node, d->worker, lp->x, d->priv->record->lp_objective,
                                          SOL_SRC_HINT_FIXING, &found, work));
        *best = std::min(*best, found);
    }
    return 0;
}

// The points queued on the private node go to the calling node, each
// queue entry cleared; the first failure is kept.
int hand_over_queued(HintDive *d, double *best, WorkCounter *work) {
    return submit_queued_points(d->env, d->priv, d->node, d->worker, SOL_SRC_HINT_FIXING, best, work);
}

}  // namespace

// Lists the open columns in fixing order, hinted ones first, and the value for each. The caller
// provides n entries in columns and 2n in keys_values; on return the first count entries of
// columns match those from keys_values + n. The bounds passed in decide which columns are open and
// clamp the values.
void order_hint_fixings(MipSearch *search, const double *x, const double *rc, uint64_t *rng,
                        const double *lb, const double *ub, int32_t *count, int32_t *columns,
                        double *keys_values, WorkCounter *work) {
    *count = 0;
    const int32_t n = search->header.model->data->num_vars;
    const char *types = mip_column_types(search);
    const bool hinted = !search->takeovers.hint_values.empty();
    const double *hint = hinted ? search->takeovers.hint_values.data() : nullptr;
    const int32_t *pri = search->takeovers.hint_priorities.empty()
                             ? nullptr
                             : search->takeovers.hint_priorities.data();
    double *keys = keys_values;
    double *values = keys_values + n;
    auto has_hint = [&](int32_t j) { return hint != nullptr && hint[j] != kNoHint; };
    auto reduced = [&](int32_t j) { return rc != nullptr && std::fabs(rc[j]) > 1e-6 ? 1.0 : 0.0; };
    // Kept in 64 bits so that the difference of two far-apart priorities cannot overflow. With no
    // hinted column the start value stays and is not used.
    int64_t pmin = 2000000000;
    for (int32_t j = 0; j < n; j++)
        if (has_hint(j)) pmin = std::min<int64_t>(pmin, pri != nullptr ? pri[j] : 0);
    int32_t c = 0;
    for (int32_t j = 0; j < n; j++) {
        if (!has_hint(j) || !(ub[j] > lb[j] + kOpenTol)) continue;
        const double p = double((pri != nullptr ? pri[j] : 0) - pmin + 1);
        const double width = ub[j] - lb[j];
        // The distance is a percentage of the column's width. From a width of 1e6 on, infinite
        // bounds included, it is set to 100, which avoids dividing by infinity.
        const double distance = width < 1e6 ? std::fabs(x[j] - hint[j]) * 100.0 / width : 100.0;
        // Keys sort ascending, so high priorities come first. With lowest priority 1, a column of
        // priority 3 on [0, 10] with LP value 4 and hint 6 gets -3000000 + 20. A nonzero reduced
        // cost moves it ahead by 1, and the small random term breaks ties.
        keys[c] = -p * kPriorityStep + distance - reduced(j) + random_double(rng) * 1e-4;
        columns[c++] = j;
    }
    work_counter_charge(work, 3.0 * n);
    for (int32_t j = 0; j < n; j++) {
        // Continuous columns without a hint are never listed.
        if (has_hint(j) || types[j] == 'C' || !(ub[j] > lb[j] + kOpenTol)) continue;
        const double f = x[j] - std::floor(x[j]);
        // The positive offset puts these behind the hinted columns, the nearly integral ones
        // first: an LP value of 0.3 gives 1000030, one of 0.02 gives 1000002.
        keys[c] = kPriorityStep + 100.0 * std::min(f, 1.0 - f) - reduced(j) +
                  random_double(rng) * 1e-4;
        columns[c++] = j;
    }
    work_counter_charge(work, 4.0 * n);
    // Keys and columns move together in the sort, which is why the values are filled in only
    // afterwards, from the sorted columns.
    sort_dbl_asc_int(c, keys, columns);
    for (int32_t i = 0; i < c; i++) {
        const int32_t j = columns[i];
        double v = 0.0;
        if (has_hint(j))
            v = types[j] == 'C' ? hint[j] : round_nearest(hint[j]);
        else
            v = round_nearest(x[j]);
        // A hint outside the bounds is pulled to the nearer one: a hint of 7 on [0, 5] becomes 5.
        values[i] = std::max(lb[j], std::min(ub[j], v));
    }
    work_counter_charge(work, 16.0 * c);
    *count = c;
}

// Fixes the listed columns in turn until the domain has target fixed columns, counting those fixed
// before the call. The walk also ends at the domain's limit or at the first nonzero code, which is
// left in *code.
void probe_fix_in_order(NodeDomain *domain, int32_t target, int32_t count,
                        const int32_t *columns, const double *values, int32_t *code,
                        WorkCounter *work) {
    *code = 0;
    const char *types = domain->view.types;
    for (int32_t i = 0; i < count; i++) {
        if (domain_fixed_count(domain) >= target) return;
        const int32_t j = columns[i];
        // Bounds are read afresh for each entry, so a column closed meanwhile is passed over and
        // the value is clamped to the box as it now stands.
        const double *lo = domain_lower_bounds(domain);
        const double *up = domain_upper_bounds(domain);
        // Hinted continuous columns are in the list too, but the dive leaves them to the LP and
        // the sub-MIP.
        if ((types != nullptr && types[j] == 'C') || lo[j] >= up[j]) continue;
        const double v = std::max(lo[j], std::min(up[j], values[i]));
        *code = domain_probe_fix(domain, j, v, work);
        if (domain_limit_reached(domain) || *code != 0) return;
    }
}

// Needs the node's LP point: without one it returns 0 with *out at 1e100, while a missing node,
// record, search or rng is an error.
int run_hint_fixing_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, int32_t flag,
                              double *out, WorkCounter *work) {
    if (out != nullptr) *out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr ||
        rng == nullptr)
        return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    const NodeLpData *lp = node->record->lp_data;
    const Model *model = search->header.model;
    if (lp == nullptr || lp->x == nullptr || model == nullptr || model->data == nullptr ||
        mip_column_types(search) == nullptr || heur_view_lb(node) == nullptr ||
        heur_view_ub(node) == nullptr)
        return 0;
    Env *env = search->header.env;
    const int32_t n = model->data->num_vars;
    const double budget = hint_budget(search, n, model->data->num_constrs, work);
    EnvArray<int32_t> columns;
    EnvArray<double> keys_values;
    KSM_TRY(columns.reserve(env, n > 0 ? n : 1));
    KSM_TRY(keys_values.reserve(env, 2 * int64_t(n) + 1));
    int32_t count = 0;
    order_hint_fixings(search, lp->x, lp->reduced_costs, rng, heur_view_lb(node),
                       heur_view_ub(node), &count, columns.data(), keys_values.data(), work);
    FixingPlan plan;
    plan.source = SOL_SRC_HINT_FIXING;
    plan.count = count;
    plan.columns = columns.data();
    plan.values = keys_values.data() + n;
    // A nonzero flag asks for the smaller fraction, 0.8 in place of 0.9, and keeps no prefix.
    plan.fraction = flag != 0 ? 0.8 : 0.9;
    plan.keep_prefix = flag == 0 ? 1 : 0;
    plan.work_limit = budget;
    // The plan only points into the two local arrays, which live until this call has returned.
    return fix_and_propagate(node, worker, &plan, out, nullptr, nullptr, work);
}

// Unlike the node heuristic, this does not need an LP point on the calling node, because dive_body
// solves its own on the private node.
int run_root_hint_dive(MipNode *node, MipWorker *worker, uint64_t *rng, double *out,
                       WorkCounter *work) {
    if (out != nullptr) *out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr ||
        rng == nullptr)
        return ERR_NULL_ARGUMENT;
    HintDive d;
    d.search = node->record->search;
    d.env = d.search->header.env;
    d.node = node;
    d.worker = worker;
    const Model *model = d.search->header.model;
    if (model == nullptr || model->data == nullptr || mip_column_types(d.search) == nullptr ||
        heur_view_lb(node) == nullptr || heur_view_ub(node) == nullptr)
        return 0;
    d.n = model->data->num_vars;
    d.m = model->data->num_constrs;
    const double budget = hint_budget(d.search, d.n, d.m, work);
    double best = 1e100;
    int32_t state = NODE_POSTPONED;
    int32_t f0 = 0;
    bool stop = true;
    int rc = dive_body(&d, rng, budget, &state, &f0, &stop, work);
    if (rc == 0 && !stop) rc = dive_end(&d, state, f0, budget, &best, work);
    // The queued points are handed over also after a failure; the first code stays.
    rc = first_error(rc, hand_over_queued(&d, &best, work));
    // This must follow the handover, because the queued points sit on the private node that is
    // discarded here.
    dive_release(&d);
    // The best objective is written even when a code is returned, since points may have been
    // submitted before the failure.
    if (out != nullptr) *out = best;
    return rc;
}
