// The multi-rule fix-and-dive heuristic: rounds of rule-driven fixings on
// a private domain with a private node's LP re-solved between them, and a
// sub-MIP over what is left.
//
// Everything the dive changes is its own: the node it solves is made
// without a parent and takes the current node's bounds as its bound
// arrays, the relaxation is a fresh copy of the search's, and the domain
// is made over the node's bounds.  Points found on the private node (by
// the repair heuristics and the sub-MIP) that the search queued on it are
// handed on to the current node at the end, before the private objects are
// freed, on every path.
#include "heuristics/fix_and_dive.h"

#include <algorithm>
#include <cmath>

#include "heuristics/dive_rules.h"
#include "heuristics/heuristic_domain.h"
#include "heuristics/heuristic_lp_run.h"
#include "heuristics/nonlinear_cover.h"
#include "heuristics/relaxation_repair.h"
#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_results.h"
#include "mip/relaxation/relaxation_search_view.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/solutions/solution_pool.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

constexpr double kTol = 1e-10;
// One unit in the last place above 0.95.
constexpr double kFinalShare = 0.9500000000000001;

// The rules of the variants, in their order.
enum DiveRuleId : int32_t {
    RULE_END = -1,
    RULE_SWITCHING_ROWS,
    RULE_NEAR_INTEGRAL,
    RULE_ROW_REDUNDANCY,
    RULE_SOS,
    RULE_TIGHT_ROWS,
    RULE_REDUCED_COST,
    RULE_ZERO_REDUCED_COST,
    RULE_INTEGRAL_COLUMNS,
};

constexpr int32_t kVariantRules[3][9] = {
    // 19: switching rows first.
    {RULE_SWITCHING_ROWS, RULE_NEAR_INTEGRAL, RULE_ROW_REDUNDANCY, RULE_SOS, RULE_TIGHT_ROWS,
     RULE_REDUCED_COST, RULE_ZERO_REDUCED_COST, RULE_INTEGRAL_COLUMNS, RULE_END},
    // 20: reduced costs first.
    {RULE_REDUCED_COST, RULE_NEAR_INTEGRAL, RULE_ROW_REDUNDANCY, RULE_ZERO_REDUCED_COST,
     RULE_SOS, RULE_TIGHT_ROWS, RULE_INTEGRAL_COLUMNS, RULE_END, RULE_END},
    // 21: integral columns first.
    {RULE_INTEGRAL_COLUMNS, RULE_NEAR_INTEGRAL, RULE_ROW_REDUNDANCY, RULE_REDUCED_COST,
     RULE_ZERO_REDUCED_COST, RULE_SOS, RULE_TIGHT_ROWS, RULE_END, RULE_END},
};

// The distance of the near-integral rule inside the sequence.
constexpr double kNearDistance = 0.05;

// One call of the heuristic.
struct DiveRun {
    MipSearch *search = nullptr;
    Env *env = nullptr;
    const ModelData *data = nullptr;
    MipNode *node = nullptr;  // the caller's node
    MipWorker *worker = nullptr;
    double *stats = nullptr;
    int32_t source = 0;
    int32_t n = 0;
    int32_t m = 0;
    double limit = 1e100;  // W: the domain's, the LP's and the sub-MIP's work limit
    uint64_t *rng = nullptr;
    // Owned for the call.
    NodeRelaxation *relaxation = nullptr;
    MipNode *dive_node = nullptr;
    NodeDomain *domain = nullptr;
    double best = 1e100;
};

bool has_nonlinear_rows(const ModelData *d) {
    return d->num_qconstrs > 0 || d->num_bilinear > 0 || d->num_nlfunc > 0;
}

bool domain_stopped(const NodeDomain *domain) {
    return domain_is_infeasible(domain) || domain_limit_reached(domain);
}

int32_t node_state(const DiveRun *run) { return run->dive_node->record->state; }

// The bound block of the private node, columns then row slacks, lower then
// upper: the caller's node's column bounds and the search domain's slack
// bounds (the rows' own slack ranges while the search has no domain).
int fill_bound_block(DiveRun *run) {
    MipNodeRecord *rec = run->dive_node->record;
    const int64_t len = static_cast<int64_t>(run->n) + run->m;
    KSM_TRY(rec->bound_block.reserve(run->env, len > 0 ? 2 * len : 2));
    rec->lower = rec->bound_block.data();
    rec->upper = rec->bound_block.data() + len;
    const double *col_lo = heur_view_lb(run->node);
    const double *col_up = heur_view_ub(run->node);
    if (col_lo == nullptr || col_up == nullptr) {
        col_lo = mip_node_domain_lb(run->search);
        col_up = mip_node_domain_ub(run->search);
    }
    if (col_lo == nullptr || col_up == nullptr) return ERR_NULL_ARGUMENT;
    fill_heuristic_bound_block(run->search, col_lo, col_up, rec->lower, rec->upper);
    return 0;
}

// Set-up up to the domain: relaxation, private node with its bounds, the
// domain.  *go is 0 when the domain leaves nothing to dive on.
int dive_setup(DiveRun *run, WorkCounter *work, int *go) {
    *go = 0;
    double budget = (static_cast<double>(run->m) + run->n) * 1e4 +
                    mip_timer_sum(mip_root_search(run->search), -1, work);
    if (run->data->num_nlfunc > 0 || run->data->num_bilinear > 0) budget += 5e8;
    run->limit = std::min(run->limit, budget);

    KSM_TRY(node_relaxation_create(run->search, 1, &run->relaxation, 1, work));
    Model *lp = run->relaxation->lp_model;
    const MipNodeRecord *given = run->node->record;
    if (given->main_thread_mark != 0)
        KSM_TRY(callback_forward_polling(run->search->header.model, lp));
    mip_lp_lower_cutoff(run->relaxation, current_cutoff(run->worker, run->search));
    mip_lp_lower_cutoff(run->relaxation, mip_target_gap_cutoff(run->search));
    env_set_work_deadline(lp->env, run->limit, work);
    heuristic_lp_iteration_limit(lp->env, run->n, run->m);
    if (run->rng == nullptr) run->rng = &run->relaxation->random_state;

    KSM_TRY(mip_node_create(nullptr, run->search, &run->dive_node));
    MipNodeRecord *rec = run->dive_node->record;
    rec->main_thread_mark = given->main_thread_mark;
    // The private node's box lies inside the node's: the node's bound holds.
    rec->lower_bound = given->lower_bound;
    KSM_TRY(fill_bound_block(run));

    NodeDomainOptions options;
    options.work_limit = run->limit;
    options.keep_trail = 1;
    options.level = 2;
    options.with_cut_rows = run->search->parts.cut_manager != nullptr ? 1 : 0;
    KSM_TRY(domain_create(run->env, run->search, rec->lower, rec->upper, &options, &run->domain,
                          work));
    if (run->domain == nullptr) return ERR_OUT_OF_MEMORY;
    if (domain_stopped(run->domain)) return 0;

    KSM_TRY(mip_load_node_lp(run->dive_node, run->relaxation, work));
    if (!given->basis.empty() || !given->packed_basis.empty()) {
        KSM_TRY(mip_node_copy_basis(run->dive_node, -1, run->node));
        KSM_TRY(mip_node_pack_basis(run->dive_node));
    }
    *go = 1;
    return 0;
}

// The first LP point of the private node; *rounds is 0 when there is none
// to dive from, else the number of rounds.
int dive_start_point(DiveRun *run, NodeRelaxation *caller, WorkCounter *work,
                     int32_t *rounds) {
    *rounds = 0;
    Model *lp = run->relaxation->lp_model;
    if (model_is_pure_qcp(lp) || run->env->pv.NodeMethod == 6) {
        // The caller's relaxation was solved by another method: its result
        // is taken over instead of a first solve.
        if (caller == nullptr || caller->lp_model == nullptr) return 0;
        int status = 0;
        KSM_TRY(KSMgetintattr(caller->lp_model, "Status", &status));
        if (status != KSM_OPTIMAL) return 0;
        int evaluated = 0;
        KSM_TRY(mip_node_evaluate_solved_lp(run->dive_node, caller, &evaluated, work));
        if (evaluated == 0) return 0;
        // Taking over the caller's first-order result ends the warm starts
        // of node re-solves that the first-order heuristics switched on
        // with NodeMethod 6: the dive's re-solves start afresh.
        if (run->env->pv.NodeMethod == 6)
            relaxation_search_env(run->search)->context.pdhg_node_warm_start = 0;
        *rounds = 3;
    } else {
        const NodeLpSolve node_lp{
            .node_ref = &run->dive_node, .worker = run->worker, .relaxation = run->relaxation};
        KSM_TRY(mip_solve_relaxation(&node_lp, work));
        *rounds = 5;
    }
    if (run->dive_node == nullptr || node_state(run) != NODE_FRACTIONAL) *rounds = 0;
    return 0;
}

// The rule input over the private node's current LP solution.
DiveRuleInput rule_input(DiveRun *run, int32_t target) {
    const NodeLpData *lp = run->dive_node->record->lp_data;
    DiveRuleInput in;
    in.search = run->search;
    in.domain = run->domain;
    in.x = lp->x;
    in.slack = lp->slack;
    in.rc = lp->reduced_costs;
    in.duals = lp->duals;
    in.rng = run->rng;
    in.target = target;
    return in;
}

int apply_rule(const DiveRuleInput *in, int32_t rule, WorkCounter *work) {
    switch (rule) {
        case RULE_SWITCHING_ROWS: return dive_rule_switching_rows(in, work);
        case RULE_NEAR_INTEGRAL: return dive_rule_near_integral(in, kNearDistance, work);
        case RULE_ROW_REDUNDANCY: return dive_rule_row_redundancy(in, work);
        case RULE_SOS: return dive_rule_sos(in, work);
        case RULE_TIGHT_ROWS: return dive_rule_tight_rows(in, work);
        case RULE_REDUCED_COST: return dive_rule_reduced_cost(in, work);
        case RULE_ZERO_REDUCED_COST: return dive_rule_zero_reduced_cost(in, work);
        case RULE_INTEGRAL_COLUMNS: return dive_rule_integral_columns(in, work);
        default: return 0;
    }
}

// The variant's rules, then every fractional column.  *stop is set when
// the domain became infeasible or stopped at its limit.
int apply_variant(DiveRun *run, int32_t target, int *stop, WorkCounter *work) {
    const DiveRuleInput in = rule_input(run, target);
    const int32_t variant = run->source - SOL_SRC_FIX_DIVE_SWITCHING;
    // Another id runs no rules at all.
    if (variant < 0 || variant >= 3) return 0;
    for (int32_t k = 0; kVariantRules[variant][k] != RULE_END; k++) {
        KSM_TRY(apply_rule(&in, kVariantRules[variant][k], work));
        if (domain_stopped(run->domain)) {
            *stop = 1;
            return 0;
        }
    }
    KSM_TRY(dive_rule_near_integral(&in, 1e100, work));
    if (domain_stopped(run->domain)) *stop = 1;
    return 0;
}

// The private node takes the domain's bounds and its LP is solved again.
int resolve_node(DiveRun *run, WorkCounter *work) {
    MipNodeRecord *rec = run->dive_node->record;
    const double *lo = domain_lower_bounds(run->domain);
    const double *up = domain_upper_bounds(run->domain);
    const int32_t len = run->n + run->m;
    for (int32_t k = 0; k < len; k++) {
        rec->lower[k] = lo[k];
        rec->upper[k] = up[k];
    }
    work_counter_charge(work, 2.0 * len);
    KSM_TRY(mip_load_node_lp(run->dive_node, run->relaxation, work));
    const NodeLpSolve node_lp{
        .node_ref = &run->dive_node, .worker = run->worker, .relaxation = run->relaxation};
    return mip_solve_relaxation(&node_lp, work);
}

// The rounds.  *finish is set when the dive stops without the final step.
int dive_rounds(DiveRun *run, int32_t rounds, int32_t f0, int *finish, WorkCounter *work) {
    *finish = 0;
    const int32_t n = run->n;
    const double d = static_cast<double>(n - f0);
    double calls = 0.0, *limited = nullptr;
    if (run->stats != nullptr) {
        for (int32_t id = SOL_SRC_FIX_DIVE_SWITCHING; id <= SOL_SRC_FIX_DIVE_INTEGRAL; id++)
            calls += run->stats[mip_stat_heur_calls(id)];
        limited = &run->stats[MIP_STAT_FIX_DIVE_LIMITED];
    }
    const double h = 0.5 * calls;
    for (int32_t i = 1; i <= rounds; i++) {
        int stop = 0;
        KSM_TRY(dive_reduced_cost_fixing(run->dive_node, run->worker, run->domain, work));
        if (domain_stopped(run->domain)) break;
        const int32_t t = dive_round_target(i, rounds, f0, n, run->m);
        KSM_TRY(apply_variant(run, t, &stop, work));
        if (stop) break;
        int32_t count = 0;
        if (i <= rounds - 2 && h >= (limited != nullptr ? *limited : 0.0))
            KSM_TRY(dive_halve_nonlinear_domains(run->dive_node, run->domain, run->rng, t, &count,
                                                 work));
        else
            KSM_TRY(dive_cover_nonlinear_terms(run->dive_node, run->domain, run->rng, t, &count,
                                               work));
        if (domain_stopped(run->domain)) break;

        KSM_TRY(resolve_node(run, work));
        if (run->dive_node == nullptr) break;
        const int32_t state = node_state(run);
        if (i == 1 && (state == NODE_INTERRUPTED || state == NODE_LIMIT_HIT) && limited != nullptr)
            *limited += 1.0;
        if (state != NODE_FRACTIONAL) return 0;
        if (d > 100.0 && n - domain_fixed_count(run->domain) < 50) return 0;

        double repaired = 1e100;
        KSM_TRY(heur_level_repair(run->dive_node, run->worker, &repaired, 1, work));
        run->best = std::min(run->best, repaired);
        repaired = 1e100;
        KSM_TRY(heur_round_and_repair(run->dive_node, run->worker, 1, 1e100, &repaired, work));
        run->best = std::min(run->best, repaired);

        poll_user_callback(run->env, run->worker);
        if (check_limits(run->env, work) != 0) break;
        if (i == rounds) return 0;
    }
    *finish = 1;
    return 0;
}

// After the rounds: an integral LP point is submitted, a fractional one
// with new fixings goes to the sub-MIP.
int dive_final_step(DiveRun *run, int32_t f0, WorkCounter *work) {
    if (run->dive_node == nullptr) return 0;
    const MipNodeRecord *rec = run->dive_node->record;
    const int32_t state = rec->state;
    if (state == NODE_INTEGRAL) {
        if (rec->lp_data == nullptr || rec->lp_data->x == nullptr) return 0;
        double submitted = 1e100;
        KSM_TRY(submit_heuristic_solution(run->node, run->worker, rec->lp_data->x,
                                          rec->lp_objective, run->source, &submitted, work));
        run->best = std::min(run->best, submitted);
        return 0;
    }
    if (state != NODE_FRACTIONAL) return 0;
    if (domain_fixed_count(run->domain) <= f0 || domain_is_infeasible(run->domain)) return 0;
    double found = 1e100;
    SubmipBox box;
    box.source = run->source;
    box.node = run->dive_node;
    box.worker = run->worker;
    box.lower = domain_lower_bounds(run->domain);
    box.upper = domain_upper_bounds(run->domain);
    box.budget = run->limit;
    const int rc = solve_submip(&box, &found, nullptr, nullptr, nullptr, work);
    run->best = std::min(run->best, found);
    return rc;
}

// Hands the points queued on the private node to the caller's node, in
// list order, and empties the list.
int forward_queued_points(DiveRun *run, WorkCounter *work) {
    return submit_queued_points(run->env, run->dive_node, run->node, run->worker, run->source,
                                &run->best, work);
}

void release_run(DiveRun *run) {
    node_relaxation_free(run->env, &run->relaxation);
    if (run->dive_node != nullptr) {
        (void)mip_node_set_lifecycle(run->env, run->dive_node, nullptr, NODE_LEVEL_DISCARDED);
        run->dive_node = nullptr;
    }
    domain_free(run->env, &run->domain);
}

// The bounds of column j equal the saved ones within 1e-10.
bool bounds_unchanged(const double *lb, const double *ub, const double *saved_lb,
                      const double *saved_ub, int32_t j) {
    return std::fabs(lb[j] - saved_lb[j]) <= kTol && std::fabs(ub[j] - saved_ub[j]) <= kTol;
}

// Whether column p is the resultant of a function constraint.
bool is_function_resultant(const ModelData *d, int32_t p) {
    const int32_t *beg = d->nl.nlfunc_res_beg;
    return d->num_nlfunc > 0 && beg != nullptr && beg[p + 1] > beg[p];
}

// Whether column p has a product partner (in a product-term row or in a
// product term of a quadratic constraint) whose bounds are still the saved
// ones.
bool has_unchanged_partner(const ModelData *d, int32_t p, const double *lb, const double *ub,
                           const double *saved_lb, const double *saved_ub, WorkCounter *work) {
    const QuadraticParts &q = d->quad;
    if (q.bl_factor != nullptr) {
        for (int32_t r = 0; r < d->num_bilinear; r++) {
            const int32_t a = q.bl_factor[2 * r], b = q.bl_factor[2 * r + 1];
            const int32_t other = a == p ? b : (b == p ? a : -1);
            if (other >= 0 && other != p && bounds_unchanged(lb, ub, saved_lb, saved_ub, other))
                return true;
        }
        work_counter_charge(work, d->num_bilinear);
    }
    if (q.qc_qbeg != nullptr && q.qc_qrow != nullptr && q.qc_qcol != nullptr) {
        const int32_t terms = q.qc_qbeg[d->num_qconstrs];
        for (int32_t k = 0; k < terms; k++) {
            const int32_t a = q.qc_qrow[k], b = q.qc_qcol[k];
            const int32_t other = a == p ? b : (b == p ? a : -1);
            if (other >= 0 && other != p && bounds_unchanged(lb, ub, saved_lb, saved_ub, other))
                return true;
        }
        work_counter_charge(work, terms);
    }
    return false;
}

// One bound change of the halving, committed before and after; true when
// it left the domain feasible.
bool halve_side(NodeDomain *domain, int32_t p, char sense, double value, WorkCounter *work) {
    domain_commit(domain);
    const int infeasible = domain_change_bound(domain, p, sense, value, work);
    if (infeasible == 0) domain_commit(domain);
    return infeasible == 0;
}

// What the two nonlinear steps read of the node.
struct NonlinearStepView {
    MipSearch *search = nullptr;
    Model *model = nullptr;
    const NodeLpData *lp = nullptr;
};

// False when a nonlinear step has nothing to do: no node, an infeasible
// domain, a model without quadratic, product-term or function
// constraints, or no LP point.
bool nonlinear_step_view(MipNode *node, const NodeDomain *domain, NonlinearStepView *view) {
    if (node == nullptr || node->record == nullptr || domain == nullptr) return false;
    view->search = node->record->search;
    view->model = view->search->header.model;
    view->lp = node->record->lp_data;
    return !domain_is_infeasible(domain) && has_nonlinear_rows(view->model->data) &&
           view->lp != nullptr && view->lp->x != nullptr;
}

}  // namespace

int run_fix_and_dive(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                     double *stats, int32_t source, double work_limit, double *best_out,
                     WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    const NodeLpData *lp = node->record->lp_data;
    if (lp == nullptr || lp->x == nullptr) return 0;
    DiveRun run;
    run.search = node->record->search;
    run.env = run.search->header.env;
    if (run.search->header.model == nullptr || run.search->header.model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    run.data = run.search->header.model->data;
    run.node = node;
    run.worker = worker;
    run.stats = stats;
    run.source = source;
    run.n = run.data->num_vars;
    run.m = run.data->num_constrs;
    run.limit = work_limit;
    run.rng = relaxation != nullptr ? &relaxation->random_state : nullptr;

    int go = 0;
    int32_t rounds = 0;
    int rc = 0;
    KSM_TRY_GOTO(dive_setup(&run, work, &go));
    if (go) KSM_TRY_GOTO(dive_start_point(&run, relaxation, work, &rounds));
    if (rounds > 0) {
        const int32_t f0 = domain_fixed_count(run.domain);
        int finish = 0;
        KSM_TRY_GOTO(dive_rounds(&run, rounds, f0, &finish, work));
        if (!finish) KSM_TRY_GOTO(dive_final_step(&run, f0, work));
    }
    KSM_TRY_GOTO(forward_queued_points(&run, work));
cleanup:
    release_run(&run);
    if (best_out != nullptr) *best_out = run.best;
    return rc;
}

int32_t dive_round_target(int32_t i, int32_t rounds, int32_t f0, int32_t n, int32_t m) {
    const double d = static_cast<double>(n - f0);
    const double t = i >= rounds ? std::max(f0 + kFinalShare * d, static_cast<double>(n) - 10.0 * m)
                                 : f0 + i * d / rounds;
    return t >= 2e9 ? 2000000000 : static_cast<int32_t>(t);
}

int dive_reduced_cost_fixing(MipNode *node, MipWorker *worker, NodeDomain *domain,
                             WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || domain == nullptr) return 0;
    MipSearch *search = node->record->search;
    const NodeLpData *lp = node->record->lp_data;
    const double cutoff = current_cutoff(worker, search);
    if (cutoff > 1e100 || lp == nullptr || lp->reduced_costs == nullptr || lp->x == nullptr)
        return 0;
    const double gap = cutoff + 1e-6 - node->record->lower_bound;
    const ModelData *d = search->header.model->data;
    const char *types = mip_column_types(search);
    const double *lb = domain_lower_bounds(domain);
    const double *ub = domain_upper_bounds(domain);
    for (int32_t j = 0; j < d->num_vars && !domain_is_infeasible(domain); j++) {
        if (j % 100 == 0 && mip_check_status(search, work) != 1) break;
        if (types[j] == 'C' || !(lb[j] < ub[j])) continue;
        if (!(std::fabs(lp->reduced_costs[j]) > gap)) continue;
        const double x = lp->x[j];
        if (ub[j] - x > x - lb[j]) (void)domain_queue_bound_change(domain, j, '<', lb[j], work);
        else (void)domain_queue_bound_change(domain, j, '>', ub[j], work);
    }
    work_counter_charge(work, d->num_vars);
    (void)domain_propagate(domain, work);
    return 0;
}

int dive_halve_nonlinear_domains(MipNode *node, NodeDomain *domain, uint64_t *rng,
                                 int32_t target, int32_t *changed, WorkCounter *work) {
    *changed = 0;
    NonlinearStepView view;
    if (!nonlinear_step_view(node, domain, &view)) return 0;
    MipSearch *search = view.search;
    Model *model = view.model;
    const ModelData *d = model->data;
    const NodeLpData *lp = view.lp;
    Env *env = search->header.env;
    const int32_t n = d->num_vars;
    EnvArray<int32_t> cover;
    EnvArray<double> saved;
    KSM_TRY(cover.reserve(env, n > 0 ? n : 1));
    KSM_TRY(saved.reserve(env, n > 0 ? 2 * static_cast<int64_t>(n) : 2));
    int32_t count = 0;
    KSM_TRY(collect_cover_columns(model, domain, rng, &count, cover.data(), work));
    const double *lb = domain_lower_bounds(domain);
    const double *ub = domain_upper_bounds(domain);
    double *saved_lb = saved.data();
    double *saved_ub = saved.data() + n;
    for (int32_t j = 0; j < n; j++) {
        saved_lb[j] = lb[j];
        saved_ub[j] = ub[j];
    }
    const char *types = mip_column_types(search);
    const int32_t start = domain_fixed_count(domain);
    int32_t halved = 0;
    for (int32_t i = 0; i < count && start + halved < target; i++) {
        const int32_t p = cover[i];
        if (!bounds_unchanged(lb, ub, saved_lb, saved_ub, p)) continue;
        if (!is_function_resultant(d, p) &&
            !has_unchanged_partner(d, p, lb, ub, saved_lb, saved_ub, work))
            continue;
        const double g = 0.5 * (lb[p] + ub[p]);
        const bool integer = types[p] != 'C';
        const double new_ub = integer ? std::floor(g + 0.25) : g;
        const double new_lb = integer ? std::ceil(g - 0.25) : g;
        const bool down_first = g >= lp->x[p];
        bool ok = halve_side(domain, p, down_first ? '<' : '>', down_first ? new_ub : new_lb,
                             work);
        if (!ok) {
            domain_undo(domain, work);
            ok = halve_side(domain, p, down_first ? '>' : '<', down_first ? new_lb : new_ub,
                            work);
        }
        if (!ok) break;
        halved++;
    }
    *changed = halved;
    return 0;
}

int dive_cover_nonlinear_terms(MipNode *node, NodeDomain *domain, uint64_t *rng,
                               int32_t target, int32_t *fixed, WorkCounter *work) {
    *fixed = 0;
    if (node == nullptr || domain == nullptr) return 0;
    const int32_t before = domain_fixed_count(domain);
    NonlinearStepView view;
    if (before >= target || !nonlinear_step_view(node, domain, &view)) return 0;
    MipSearch *search = view.search;
    Model *model = view.model;
    const NodeLpData *lp = view.lp;
    const int32_t n = model->data->num_vars;
    EnvArray<int32_t> cover;
    KSM_TRY(cover.reserve(search->header.env, n > 0 ? n : 1));
    int32_t count = 0;
    KSM_TRY(collect_cover_columns(model, domain, rng, &count, cover.data(), work));
    if (count > 0)
        (void)fix_cover_columns(model, mip_column_types(search), lp->x, domain, count,
                                cover.data(), target, work);
    *fixed = domain_fixed_count(domain) - before;
    return 0;
}
