// The heuristic dispatcher: the work budgets of a call, the statistics
// protocol, the stop test, the pending work of the worker, and the loops
// over the rows of its call points (early, cost-ordered, the repair after
// it, the improvement-only mode).  The late schedule follows in
// late_schedule.cpp.
#include "heuristics/heuristic_dispatch.h"

#include <cmath>

#include "heuristics/binary_fixing_orders.h"
#include "heuristics/dispatch_context.h"
#include "heuristics/heuristic_standins.h"
#include "heuristics/improvement.h"
#include "heuristics/local_improvement.h"
#include "heuristics/lp_fixing.h"
#include "heuristics/pending_subproblems.h"
#include "heuristics/qubo_search.h"
#include "heuristics/relaxation_repair.h"
#include "heuristics/row_fixing.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_helpers.h"
#include "mip/search/heuristic_sources.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_loop_support.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/search/plugin_tables.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"

// Truncates a node count held as a double into an unsigned integer; dispatch_call_init stores the
// result for the node schedules of the rows.
uint64_t dispatch_node_count(double nodes) {
    // Written as a negated comparison so that NaN gives 0 too, along with zero and negative
    // counts.
    if (!(nodes > 0.0)) return 0;
    const double two63 = 9223372036854775808.0;
    // From 2^64 on the value has no uint64_t counterpart and the conversion would be undefined, so
    // the count saturates.
    if (nodes >= 2.0 * two63) return UINT64_MAX;
    if (nodes >= two63) return static_cast<uint64_t>(nodes - two63);
    return static_cast<uint64_t>(nodes);
}

// What one source has been charged so far. cost_ordered_loop takes it both as its sort key and as
// the basis of a row's mean cost per call.
double dispatch_spent(const DispatchCall *c, int32_t source) {
    return timer_elapsed(&c->heuristic_timers[source], c->work);
}

double dispatch_search_timer(const DispatchCall *c, int32_t index) {
    return timer_elapsed(&c->search_timers[index], c->work);
}

// Adds one call to the source's statistics, and one success if the run reported an objective. A
// best of 1e100 means that no solution came out of it.
void dispatch_count(double *counters, int32_t source, double best) {
    counters[mip_stat_heur_calls(source)] += 1.0;
    if (best < 1e100) counters[mip_stat_heur_successes(source)] += 1.0;
}

int dispatch_has_point(const DispatchCall *c) { return mip_has_any_point(c->search); }

int dispatch_has_incumbent(const DispatchCall *c) { return mip_has_incumbent(c->search); }

double dispatch_cutoff(const DispatchCall *c) { return current_cutoff(c->worker, c->search); }

// A call without a worker counts as the main worker's.
int dispatch_main_worker(const DispatchCall *c) {
    return c->worker == nullptr || c->worker->thread.index == 0;
}

int dispatch_stop(DispatchCall *c) { return heuristic_stop_test(c->search, c->worker, c->work); }

// Looks at the search status alone; dispatch_stop also ends a call whose worker has overrun its
// work budget.
int dispatch_status_ends(DispatchCall *c) {
    return mip_check_status(c->search, c->work) != KSM_LOADED;
}

// Lets through the two codes that must end the search. Every other failure becomes 0, so a
// heuristic that broke down looks to the caller like one that found nothing.
int heuristic_result_filter(int code) {
    return code == KSM_ERROR_OUT_OF_MEMORY || code == KSM_ERROR_CALLBACK ? code : 0;
}

// An infeasible sub-problem proves the model infeasible only while nothing restricts it by
// objective. With an incumbent or a finite cutoff, infeasible may merely mean that no better point
// exists.
int heuristic_infeasibility_sound(const MipSearch *search, const MipWorker *worker) {
    return !mip_has_incumbent(search) && current_cutoff(worker, search) >= 1e100;
}

int heuristic_stop_test(MipSearch *search, MipWorker *worker, WorkCounter *work) {
    // The budget binds only a worker that has one (below 1e100) and only during the parallel
    // phase. The slack of 1e7 lets a small overrun pass: with a budget of 5e7 the stop comes once
    // the delta exceeds 6e7.
    if (worker != nullptr && worker->phase.work_budget < 1e100 && mip_in_parallel_phase(search) &&
        mip_worker_timer_delta(worker, work) > worker->phase.work_budget + 1e7)
        return 1;
    return mip_check_status(search, work) != KSM_LOADED;
}

// Picks an arm by success rate plus an exploration bonus that shrinks as the arm is used (the UCB1
// rule). With calls {4, 4, 2} and successes {2, 1, 0} the total is 10 and the scores are about
// 1.57, 1.32 and 1.52, so arm 0 wins, with the unsuccessful but little-tried arm 2 close behind.
int32_t select_improvement_arm(int32_t m, const double *successes, const double *calls) {
    double total = 0.0;
    for (int32_t i = 0; i < m; i++) {
        // An untried arm goes first, lowest index first. This also guarantees that the divisions
        // by calls[i] below never see a zero.
        if (calls[i] == 0.0) return i;
        total += calls[i];
    }
    // Stays -1 when m is 0 or no score is above zero, as with a single arm called once without
    // success, where log(1) is 0. Callers must test for it.
    int32_t chosen = -1;
    double best = 0.0;
    for (int32_t i = 0; i < m; i++) {
        const double score = successes[i] / calls[i] + std::sqrt(2.0 * std::log(total) / calls[i]);
        if (score > best) {
            best = score;
            chosen = i;
        }
    }
    return chosen;
}

// Takes the factor of the nearest of six reference sizes, by squared distance in columns and rows.
// A model with 20000 columns and 10000 rows lies nearest to (22500, 10700) and gets 2.
double heuristic_root_size_factor(double num_vars, double num_constrs) {
    static const double kVars[6] = {783, 3910, 22500, 68900, 245000, 230000};
    static const double kRows[6] = {796, 1810, 10700, 35800, 103000, 192000};
    static const double kFactor[6] = {1, 1, 2, 3, 3, 3};
    int32_t chosen = 0;
    double nearest = 0.0;
    for (int32_t p = 0; p < 6; p++) {
        const double dv = num_vars - kVars[p], dr = num_constrs - kRows[p];
        double d = dv * dv + dr * dr;
        if (p == 0) {
            nearest = std::fmin(d, 1e101);
            continue;
        }
        // On equal distance the later entry wins.
        if (d <= nearest) {
            nearest = d;
            chosen = p;
        }
    }
    return kFactor[chosen];
}

// Derives two shares of the search's work, low and high, and turns them into the budgets B and E.
// B caps the cost-ordered loop. The shares depend on whether the node is the root, on the
// heuristics setting H and on how far the node's bound has moved.
void heuristic_work_budgets(const HeuristicBudgetInputs *in, double *low_out, double *high_out,
                            double *B_out, double *E_out) {
    const double H = in->heuristics;
    double low = 0.0, high = 0.0;
    if (in->root) {
        low = high = heuristic_root_size_factor(in->num_vars, in->num_constrs) *
                     in->root_multiplier * H;
    } else if (H >= 0.25) {
        low = 0.5 * H;
        // heur / t is the share of work the heuristics have already used, and high is what remains
        // of H, but at least half of it. With H = 0.4 and a used share of 0.1, high is 0.3; with a
        // used share of 0.3 it stops at 0.2.
        high = std::fmax(H - (in->t > 0.0 ? in->heur / in->t : 0.0), 0.5 * H);
    } else {
        const double span = in->cutoff - in->root_bound;
        // The node's position between the root bound (0) and the cutoff (1): root bound 100,
        // cutoff 200 and bound 103 give 0.03, hence high = 2H. A cutoff of 1e100 makes r
        // practically 0 for ordinary bounds and so selects the largest share. A span that is not
        // positive counts as 1, the smallest.
        const double r = span > 0.0 ? (in->bound - in->root_bound) / span : 1.0;
        if (r < 0.01) {
            low = H;
            high = 4.0 * H;
        } else if (r < 0.05) {
            low = H;
            high = 2.0 * H;
        } else if (r < 0.1) {
            low = high = H;
        } else {
            low = 0.5 * H;
            // The bonus after a recent solution fades as the tree grows: it is whole up to 10000
            // nodes and a quarter at 40000, where high becomes 0.5 * H + 0.0125. It needs a
            // solution found within the last 10000 nodes.
            const double recent = std::fmin(1.0, in->nodes > 0.0 ? 10000.0 / in->nodes : 1.0);
            high = in->since <= 10000.0 ? 0.5 * H + 0.05 * recent : 0.5 * H;
        }
    }
    double B = 0.0, E = 0.0;
    // An exact comparison: only H equal to 0.05 together with the quick dive flag leaves both
    // budgets at zero.
    if (!(H == 0.05 && in->quick_dive != 0)) {
        // The constant lets heuristics start while t is still near zero, and it is smaller inside
        // sub-problems. At level 0, t = 1e9 and low = 0.025 give B = 2.5e7 + 1e7 = 3.5e7. A zero
        // share gets no constant, so its budget stays zero.
        const double C = in->level == 0 ? 1e7 : 1e5;
        B = in->t * low + (low > 0.0 ? C : 0.0);
        E = in->t * high + (high > 0.0 ? C : 0.0);
    }
    // With integer columns below one percent, E alone is cut: to zero until two nodes per worker
    // have been dealt (8 for 4 workers), then to a tenth. B is unaffected.
    if (in->num_int_vars < 0.01 * in->num_vars)
        E = in->nodes_dealt >= 2.0 * in->workers ? 0.1 * E : 0.0;
    if (low_out != nullptr) *low_out = low;
    if (high_out != nullptr) *high_out = high;
    if (B_out != nullptr) *B_out = B;
    if (E_out != nullptr) *E_out = E;
}

namespace {

// The main Timer a resumed sub-problem of source runs under: its family's.
int32_t family_timer(int32_t source) {
    // A source without a row in the table is charged to the no-incumbent heuristics timer.
    const HeuristicSourceRow *row = mip_heuristic_source(source);
    return row != nullptr ? row->family_timer : MIP_TIMER_NO_INCUMBENT_HEUR;
}

// Runs one resumption under main Timer index; its code.
template <typename Call>
int under_timer(DispatchCall *c, int32_t index, Call call) {
    // The code is held back until the timer has stopped, so a failed resumption is charged like
    // any other.
    timer_start(&c->search_timers[index], c->work);
    const int rc = call();
    timer_stop(&c->search_timers[index], c->work);
    return rc;
}

// Whether a row of the cost-ordered step is due at the call: its depth
// schedule, its node schedule, then its own test.
int row_due(const HeuristicPlugin *row, const DispatchCall *c, const HeuristicCall *call) {
    if (!plugin_schedule_due(&row->schedule, call->site.depth)) return 0;
    if (!heuristic_node_schedule_due(&row->node_schedule, c->n, c->nodes, c->root,
                                     c->root_final))
        return 0;
    // A row without a test of its own is due as soon as both schedules agree.
    return row->applies == nullptr || row->applies(row, call);
}

// The search's rows of one call point in priority order, into *rows
// (*count of them).  1 when the list could not be made (c->rc set).
int rows_of_point(DispatchCall *c, uint32_t point, EnvArray<int32_t> *rows, int32_t *count) {
    PluginTable<HeuristicPlugin> *table = &c->search->plugins.heuristics;
    *count = 0;
    // Reserved for the whole table, so the filter below can write without checking the size.
    if (rows->reserve(c->env, table->count) != 0) {
        c->rc = ERR_OUT_OF_MEMORY;
        return 1;
    }
    for (int32_t k = 0; k < table->count; k++) {
        const HeuristicPlugin &row = table->rows[table->order[k]];
        // Rows without an exec function are dropped here, which is why run_row calls exec
        // unchecked.
        if ((row.call_points & point) == 0 || row.exec == nullptr) continue;
        (*rows)[(*count)++] = table->order[k];
    }
    return 0;
}

// The call record the rows of the dispatcher get.
HeuristicCall dispatcher_call(DispatchCall *c) {
    // The record is built once per loop and reused for its rows. work_limit and best start zeroed
    // and must be set before each run: the loops set the limit, run_row sets best. x is null when
    // the node has no LP data.
    const NodeLpData *lp = c->node->record->lp_data;
    HeuristicCall call{};
    call.site.search = c->search;
    call.site.worker = c->worker;
    call.site.x = lp != nullptr ? lp->x : nullptr;
    call.site.depth = c->node->record->depth;
    call.final_root_call = c->final_root_call;
    call.dispatch = c;
    return call;
}

// One run of a due row: charged to its source (and its main Timer)
// unless it charges itself; *outcome what the row reported.  1 when it
// failed (c->rc set).
int run_row(DispatchCall *c, HeuristicPlugin *row, HeuristicCall *call, PluginOutcome *outcome) {
    *outcome = PLUGIN_DID_NOT_RUN;
    // Such a row keeps its own accounts, so it gets no place to report a best objective and must
    // cope with a null pointer.
    if (row->charges_itself) {
        call->best = nullptr;
        const int rc = row->exec(row, call, outcome, c->work);
        if (rc == 0) return 0;
        c->rc = rc;
        return 1;
    }
    return dispatch_charged(c, row->source, row->search_timer, [&](double *best) {
        call->best = best;
        return row->exec(row, call, outcome, c->work);
    });
}

}  // namespace

// Walks the due rows of one call point in priority order. A return of 1 ends the whole dispatcher
// call, whether through an error, a cutoff or an ordinary stop; only c->rc tells these apart.
int dispatch_fixed_order(DispatchCall *c, uint32_t point) {
    EnvArray<int32_t> rows;
    int32_t count = 0;
    if (rows_of_point(c, point, &rows, &count)) return 1;
    HeuristicCall call = dispatcher_call(c);
    PluginTable<HeuristicPlugin> *table = &c->search->plugins.heuristics;
    for (int32_t i = 0; i < count; i++) {
        HeuristicPlugin *row = &table->rows[rows[i]];
        // Tested before the schedule, so a row that is not due can still end the call.
        if (row->stop_before && dispatch_stop(c)) return 1;
        PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
        if (row_due(row, c, &call)) {
            // 1e100 stands for no limit.
            call.work_limit = row->work_limit != nullptr ? row->work_limit(row, &call) : 1e100;
            if (run_row(c, row, &call, &outcome)) return 1;
            if (outcome == PLUGIN_CUTOFF) return 1;
        }
        // Covers both a row that was not due and one that was called but declined. Just the
        // STOP_ALWAYS rows make the stop test in this case; the other after-rules apply to rows
        // that ran.
        if (outcome == PLUGIN_DID_NOT_RUN) {
            if (row->after == HEUR_AFTER_STOP_ALWAYS && dispatch_stop(c)) return 1;
            continue;
        }
        if (row->after == HEUR_AFTER_END) return 1;
        if (row->after == HEUR_AFTER_STATUS && dispatch_status_ends(c)) return 1;
        if ((row->after == HEUR_AFTER_STOP || row->after == HEUR_AFTER_STOP_ALWAYS) &&
            dispatch_stop(c))
            return 1;
    }
    return 0;
}

namespace {

// Step 18: the rows of the cost-ordered call point, least spent work
// first.  1 when the call ends.
int cost_ordered_loop(DispatchCall *c) {
    PluginTable<HeuristicPlugin> *table = &c->search->plugins.heuristics;
    EnvArray<int32_t> rows;
    EnvArray<double> keys;
    int32_t count = 0;
    if (rows_of_point(c, HEUR_POINT_COST_ORDERED, &rows, &count)) return 1;
    if (keys.reserve(c->env, count) != 0) {
        c->rc = ERR_OUT_OF_MEMORY;
        return 1;
    }
    // The keys are a snapshot from before the loop. The sort moves the row indices along with
    // them, so keys[i] remains the spent work of rows[i] afterwards.
    for (int32_t i = 0; i < count; i++) keys[i] = dispatch_spent(c, table->rows[rows[i]].source);
    sort_dbl_asc_int(count, keys.data(), rows.data());
    HeuristicCall call = dispatcher_call(c);
    for (int32_t i = 0; i < count; i++) {
        HeuristicPlugin *row = &table->rows[rows[i]];
        // run_node_heuristics starts this timer before the loop, so the work of the rows run here
        // counts against B as well. Past the budget, only the final root call goes on, and only
        // while there is no cutoff below 5e99.
        if (dispatch_search_timer(c, MIP_TIMER_NO_INCUMBENT_HEUR) >= c->B) {
            if (!c->root_final) break;
            if (dispatch_cutoff(c) < 5e99) break;
            // Skips rather than breaks, since a costlier row further down may be allowed beyond
            // the budget.
            if (!row->beyond_budget) continue;
        }
        const double spent = keys[i];
        // The slack of 1e10 usually outweighs B, so it is mainly a source's own past cost that
        // lowers its limit.
        const double limit = c->B - spent + 1e10;
        const double calls = c->counters[mip_stat_heur_calls(row->source)];
        // A row is passed over when twice its mean cost would exceed the limit. With B = 3.5e7 and
        // 8e9 spent, the limit is 2.035e9: after 2 calls twice the mean is 8e9 and the row is
        // skipped, after 8 calls it is 2e9 and the row may run. A row never called is exempt.
        if (calls > 0.0 && 2.0 * spent / calls > limit) continue;
        call.work_limit = limit;
        PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
        // The outcome is not examined here, unlike in dispatch_fixed_order; apart from a failure,
        // only the stop test below ends the call.
        if (row_due(row, c, &call) && run_row(c, row, &call, &outcome)) return 1;
        if (dispatch_stop(c)) return 1;
    }
    return 0;
}

// The improvement mode's arm count: six with quadratic or nonlinear
// constraints or SOS constraints, else three.
int32_t improvement_arms(const DispatchCall *c) {
    // The conditional applies to the whole disjunction: either property alone gives six arms.
    return model_has_q_or_nl_constraints(c->search->header.model) || c->data->num_sos > 0 ? 6 : 3;
}

}  // namespace

// One run of the improvement heuristic with a chosen arm, charged to
// source 39 and to the arm's counters; search_timer -1 none.  1 when it
// failed.
int dispatch_improvement_run(DispatchCall *c, double limit, int32_t search_timer) {
    // The arm count must match the model on every call, because select_improvement_arm reads that
    // many consecutive counters from the two arm blocks.
    const int32_t m = improvement_arms(c);
    const int32_t arm = select_improvement_arm(m, c->counters + MIP_STAT_ARM_SUCCESSES,
                                               c->counters + MIP_STAT_ARM_CALLS);
    // No arm to run is not a failure, so the call goes on.
    if (arm < 0) return 0;
    if (dispatch_charged(c, SOL_SRC_IMPROVEMENT, search_timer, [&](double *best) {
            return run_improvement_heuristic(c->node, c->worker, c->rng, arm, limit,
                                             c->improve_runs, c->improve_log_sum, best, c->work);
        }))
        return 1;
    // Reached only after a run without failure, so a failed run leaves the arm's statistics, and
    // with them the next choice, as they were.
    c->counters[MIP_STAT_ARM_CALLS + arm] += 1.0;
    if (c->last_best < 1e100) c->counters[MIP_STAT_ARM_SUCCESSES + arm] += 1.0;
    return 0;
}

// Fills the derived fields of a call whose inputs (node, worker, relaxation, timers, work) are
// already set. It is meant to run once per record: t is accumulated, so a second pass would count
// the phase timers twice.
void dispatch_call_init(DispatchCall *c) {
    MipNode *node = c->node;
    NodeRelaxation *relaxation = c->relaxation;
    const double nodes = c->nodes;
    Timer *search_timers = c->search_timers;
    WorkCounter *work = c->work;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    c->search = search;
    c->root_search = search->links.root != nullptr ? search->links.root : search;
    c->env = env;
    c->data = search->header.model->data;
    // Adding 1 keeps a Seed of 0 from cancelling the multiplier, and the node number gives
    // different nodes different states.
    c->own_rng = 0x9e3779b97f4a7c15ULL * (static_cast<uint64_t>(env->pv.Seed) + 1) +
                 static_cast<uint64_t>(node->number);
    // The relaxation's state carries on from call to call, while the fallback restarts from Seed
    // and node number. The pointer may refer into the record itself, so a copied record would
    // still draw from the original's state.
    c->rng = relaxation != nullptr ? &relaxation->random_state : &c->own_rng;
    c->H = search->settings.heuristic.heuristics;
    c->heur = timer_elapsed(&search_timers[MIP_TIMER_NO_INCUMBENT_HEUR], work);
    for (int32_t i = 0; i < MIP_PHASE_TIMERS; i++) c->t += timer_elapsed(&search_timers[i], work);
    // Without a solution the distance is 1e100, which rules out the bonus for recent solutions in
    // heuristic_work_budgets.
    c->since = mip_solution_count(search) > 0 ? nodes - mip_best_solution_node(search) : 1e100;
    c->root = node == search->root.root_node;
    c->root_final = c->root && c->final_root_call != 0;
    c->n = dispatch_node_count(nodes);
    c->level = env->context.sub_solve_level;

    HeuristicBudgetInputs in;
    in.heuristics = c->H;
    in.t = c->t;
    in.heur = c->heur;
    in.root = c->root;
    in.nodes = nodes;
    in.since = c->since;
    in.bound = mip_objective_bound(search, 2);
    in.root_bound = search->root.root_bound;
    // Reads c->search, so it has to come after the assignment above.
    in.cutoff = dispatch_cutoff(c);
    in.root_multiplier = env->pv.KEST_PAR_ROOTHEURMULT;
    in.quick_dive = search->heuristics.quick_dive;
    in.level = c->level;
    in.num_vars = c->data->num_vars;
    in.num_int_vars = c->data->num_int_vars;
    in.num_constrs = c->data->num_constrs;
    in.nodes_dealt = c->root_search->nodes.nodes_dealt;
    // At least one worker, so that the test of two dealt nodes per worker never becomes trivially
    // true.
    in.workers = c->root_search->header.worker_slots > 0 ? c->root_search->header.worker_slots : 1;
    heuristic_work_budgets(&in, &c->low, &c->high, &c->B, &c->E);
}

// Resumes what the worker has parked, then runs the call points in a fixed sequence until one of
// them ends the call. Errors collect in c->rc and pass through heuristic_result_filter on the way
// out.
int run_node_heuristics(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                        double nodes, double iterations, int32_t final_root_call,
                        int32_t *rins_adjust, const int32_t *heur_enable, int32_t *improve_runs,
                        double *improve_log_sum, Timer *search_timers, Timer *heuristic_timers,
                        double *counters, WorkCounter *work) {
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    // A setting of exactly 0 also leaves the worker's parked work untouched.
    if (search->settings.heuristic.heuristics == 0.0) return 0;
    if (mip_check_status(search, work) != KSM_LOADED) return 0;
    DispatchCall call{.node = node,
                      .worker = worker,
                      .relaxation = relaxation,
                      .nodes = nodes,
                      .iterations = iterations,
                      .final_root_call = final_root_call,
                      .rins_adjust = rins_adjust,
                      .heur_enable = heur_enable,
                      .improve_runs = improve_runs,
                      .improve_log_sum = improve_log_sum,
                      .search_timers = search_timers,
                      .heuristic_timers = heuristic_timers,
                      .counters = counters,
                      .work = work};
    DispatchCall *c = &call;
    dispatch_call_init(c);

    // The worker's parked work.
    if (worker != nullptr) {
        // The dive comes first, then the LP, then the sub-MIP. Each resumption starts and stops
        // its own timer, so this block must stay ahead of the timer_start below, which covers the
        // schedules.
        int rc = under_timer(c, MIP_TIMER_NO_INCUMBENT_HEUR,
                             [&] { return resume_pending_dive(env, node, worker, work); });
        if (rc == 0 && worker->parts.pending_lp.relaxation != nullptr)
            rc = under_timer(c, family_timer(worker->parts.pending_lp.source),
                             [&] { return resume_pending_lp(env, node, worker, work); });
        if (rc != 0) return heuristic_result_filter(rc);
        // The dive or the LP may have ended the search, in which case the parked sub-MIP is not
        // resumed.
        if (mip_check_status(search, work) != KSM_LOADED) return 0;
        if (worker->parts.pending_submip.model != nullptr)
            rc = under_timer(c, family_timer(worker->parts.pending_submip.source),
                             [&] { return resume_pending_submip(env, node, worker, work); });
        if (rc != 0) return heuristic_result_filter(rc);
    }
    if (mip_check_status(search, work) != KSM_LOADED) return 0;

    Timer *timer4 = &search_timers[MIP_TIMER_NO_INCUMBENT_HEUR];
    timer_start(timer4, work);
    // These shares are fixed before the first row runs, from t as read at initialization, and do
    // not grow with the work of the call.
    c->T10 = 0.1 * c->t;
    c->E3 = c->E / 3.0;
    c->E23 = 0.6666666666666667 * c->E;
    int ended = dispatch_fixed_order(c, HEUR_POINT_EARLY);
    if (!ended) ended = cost_ordered_loop(c);
    if (!ended) ended = dispatch_fixed_order(c, HEUR_POINT_AFTER_COST_ORDERED);
    if (!ended) ended = dispatch_fixed_order(c, HEUR_POINT_IMPROVE_ONLY);
    // The result can be dropped because no step follows; a failure is still in c->rc.
    if (!ended) (void)run_late_schedule(c);
    // Every path through the schedules arrives here, including the ones that ended early, so the
    // timer is not left running. The test avoids stopping one that has already been stopped.
    if (timer4->running) timer_stop(timer4, work);
    return heuristic_result_filter(c->rc);
}
