// The table of heuristic rows: a new heuristic is its own file and one row
// here.  Each row names its solution source (the Timer and statistics
// slots the dispatcher charges), the dispatcher's call points it is asked
// at, its priority, its schedule over the explored node count and its own
// test of the model and the search.
#include "heuristics/heuristic_rows.h"

#include <cmath>

#include "heuristics/binary_fixing_orders.h"
#include "heuristics/card_two_opt.h"
#include "heuristics/dispatch_context.h"
#include "heuristics/fix_and_dive.h"
#include "heuristics/greedy_fixing.h"
#include "heuristics/heuristic_services.h"
#include "heuristics/late_schedule.h"
#include "heuristics/local_improvement.h"
#include "heuristics/lp_fixing.h"
#include "heuristics/pdhgmip_heuristic.h"
#include "heuristics/qubo_search.h"
#include "heuristics/relaxobj.h"
#include "heuristics/relaxation_repair.h"
#include "heuristics/rins_dive.h"
#include "heuristics/row_fixing.h"
#include "heuristics/shift_search.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/relaxation_helpers.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"

// Turns a heuristic's return code into the pair every plugin must deliver: the code goes back
// unchanged and the outcome comes from call->best. A best of 42.0 gives PLUGIN_FOUND_SOLUTION,
// while 1e100, anything larger, a NaN or a null pointer gives PLUGIN_FOUND_NOTHING. The test looks
// at the value as it stands after the run, so "found" speaks for this run only if the slot held
// 1e100 or more beforehand. A nonzero rc does not change the outcome, so callers have to look at
// both.
int heuristic_row_ran(int rc, const HeuristicCall *call, PluginOutcome *outcome) {
    *outcome = call->best != nullptr && *call->best < 1e100 ? PLUGIN_FOUND_SOLUTION
                                                             : PLUGIN_FOUND_NOTHING;
    return rc;
}

namespace {

// The nodes below the first thousand, and those after.
constexpr double kSmall = 1000.0;

// A term is a range of node counts, then a period and an offset inside that range. The lower end
// is minus infinity, so a count of 0 is covered as well. A schedule holding only this term, such
// as round and repair's small_nodes(91, 0), has nothing that matches once the search is past
// kSmall nodes.
constexpr HeuristicNodeTerm small_nodes(uint32_t period, uint32_t offset) {
    return {-INFINITY, kSmall, period, offset};
}
// Takes up where small_nodes ends. Both use kSmall as their common end, so a new value there moves
// the two ranges together and leaves no gap between them.
constexpr HeuristicNodeTerm large_nodes(uint32_t period, uint32_t offset) {
    return {kSmall, INFINITY, period, offset};
}
// Like small_nodes with a free upper end, for schedules that are denser at the very start. The
// range begins at minus infinity, so it overlaps a small_nodes, all_nodes or longer first_nodes
// term in the same schedule. The RINS dive's first hundred nodes, for example, lie in both its
// first and its second term.
constexpr HeuristicNodeTerm first_nodes(double upto, uint32_t period, uint32_t offset) {
    return {-INFINITY, upto, period, offset};
}
// Has no end on either side, so the period alone thins the nodes out. A period of 1 with offset 0
// matches each count, which is how kEveryCall and kNodesOnly are built.
constexpr HeuristicNodeTerm all_nodes(uint32_t period, uint32_t offset) {
    return {-INFINITY, INFINITY, period, offset};
}

// At every root call and every node: the dispatcher's own gates decide.
constexpr PluginSchedule kEveryNode = {0, 1, 0, -1};

// The node schedule of the rows that run at every root call and at the
// nodes whose count meets small_period or large_period at offset.
constexpr HeuristicNodeSchedule root_and(uint32_t small_period, uint32_t large_period,
                                         uint32_t offset) {
    // The number before the braces is how many of the three term slots are in use, so it must be 2
    // here and the third slot stays empty. Adding a term without raising the number would leave
    // the two out of step. One offset serves both periods and should be smaller than either. The
    // rows on periods 11 and 97 take the offsets 4, 5 and 7, so no two of them fall on the same
    // node count within one term.
    return {HEUR_ROOT_ALWAYS, 1, 2, {small_nodes(small_period, offset),
                                     large_nodes(large_period, offset), {}}};
}

// The fix-and-dive schedule of dive k (0, 1, 2): the root's last call,
// then staggered over the node count.
constexpr HeuristicNodeSchedule fix_dive_nodes(uint32_t k) {
    // The offsets for k of 0, 1 and 2 are 0, 3 and 6. All three are below 8, the smallest period,
    // so within one term the dives never share a node count. A k of 3 would give 9 and no longer
    // fit under that period. The ranges overlap on purpose of their ends: the first hundred nodes
    // are also covered by the terms with periods 94 and 997.
    return {HEUR_ROOT_LAST_CALL, 0, 3,
            {first_nodes(100.0, 8, 3 * k), small_nodes(94, 3 * k), all_nodes(997, 3 * k)}};
}

// Gives the exec functions of the dispatcher's rows their context and sets the outcome to
// PLUGIN_DID_NOT_RUN on the way. Because of that order, an exec that gets a null context can
// simply return 0: the outcome already says that nothing was tried. An exec that does run has to
// overwrite the outcome, through heuristic_row_ran or by hand.
DispatchCall *dispatch_of(const HeuristicCall *call, PluginOutcome *outcome) {
    *outcome = PLUGIN_DID_NOT_RUN;
    return call->dispatch;
}

// The fixing fraction of the rounding rows: less at the root.
double rounding_fraction(const DispatchCall *c) { return c->root ? 0.9 : 0.95; }

// Departs from its neighbours by not going through heuristic_row_ran. With no objective to look
// at, the outcome is fixed at PLUGIN_FOUND_NOTHING before the run, so that value does not mean the
// repair failed to find a point. Code that counts successes by outcome will not see this row's.
int shift_repair_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    // A node record without LP data does not skip the run: the repair is then called with a null
    // point. The node and its record themselves are read without a test and must exist.
    const NodeLpData *lp = c->node->record->lp_data;
    const double *x = lp != nullptr ? lp->x : nullptr;
    // The repair submits what it finds itself and reports no objective.
    *outcome = PLUGIN_FOUND_NOTHING;
    // The return code goes straight back to the caller. The work limit is the call's own, while
    // the 100 is fixed here and does not follow the node or the budget.
    return run_shift_repair_heuristic(c->node, c->worker, c->rng, x, nullptr, 100,
                                      call->work_limit, work);
}

// Runs the LP rounding with a fixing fraction of 0.9 at the root and 0.95 at the nodes below it,
// both from rounding_fraction. The uniform binary fixing takes its fraction from the same helper,
// so a change there moves both rows.
int lp_rounding_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                     WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    // The heuristic is called inside the argument list. It has therefore finished, and has had its
    // chance to write through call->best, before the body of heuristic_row_ran reads that slot.
    // The other arguments are plain pointers, so the order in which the arguments are evaluated
    // does not matter. The exec functions below rely on the same nesting.
    return heuristic_row_ran(run_lp_rounding_fixing(c->node, c->worker, rounding_fraction(c),
                                                    call->work_limit, call->best, work),
                             call, outcome);
}

// Serves two rows of the table: the cost-ordered "greedy fixing", thinned out by root_and(11, 97,
// 7), and the late "greedy fixing, by its period", which is open at every call and held back by
// greedy_late_applies. Both carry SOL_SRC_GREEDY_FIXING, so they are charged to the same source,
// and a change here reaches both.
int greedy_fixing_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                       WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(
        run_greedy_fixing(c->node, c->worker, 0, call->work_limit, call->best, work), call,
        outcome);
}

// Shares heur_round_and_repair with round_only_exec but passes 1 instead of 0 and keeps to the
// call's work limit. Both rows are charged to SOL_SRC_ROUND_REPAIR, so work done by the early row
// also counts as spent when this one waits for its turn among the cost-ordered rows.
int round_repair_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(
        heur_round_and_repair(c->node, c->worker, 1, call->work_limit, call->best, work), call,
        outcome);
}

// The RINS dive needs a point to dive around and its switch on.
int rins_dive_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    // The context is read here without a null test, unlike in the exec functions. A row that uses
    // this test therefore belongs at a call point where the dispatcher fills call->dispatch. The
    // same holds for the other tests that begin with this line.
    const DispatchCall *c = call->dispatch;
    return c->env->pv.KEST_PAR_RINSDIVE != 0 && dispatch_has_point(c);
}

// Runs only after rins_dive_applies has found a point and the switch on. Its schedule takes the
// root's last call, then periods of 9, 101 and 1002 as the node count grows, so the dive becomes
// rare in a long search.
int rins_dive_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                   WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    // The limit is half of c->t and not call->work_limit, so changing how the dispatcher sets the
    // call's limit does not reach this dive.
    return heuristic_row_ran(run_rins_dive(c->node, c->worker, 0.5 * c->t, call->best, work),
                             call, outcome);
}

// The three fix-and-dive rows differ only in their source.
int fix_and_dive_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    // The three rows share this function and can be told apart only by self, which is why the
    // plugin parameter has a name here. Their table entries also set beyond_budget, which no other
    // row does.
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    // self->source does double duty: it is the slot the row is charged to and the argument that
    // tells run_fix_and_dive which of the three dives to make. Giving a row another source would
    // change its search and not just its statistics.
    return heuristic_row_ran(run_fix_and_dive(c->node, c->worker, c->relaxation, c->counters,
                                              self->source, call->work_limit, call->best, work),
                             call, outcome);
}

// No work limit is handed on, neither the call's nor one of its own. How often the row runs is
// governed by its schedule: the root's last call, then the periods 97 and 983, both at offset 9.
int lp_range_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                  WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_lp_range_fixing(c->node, c->worker, call->best, work), call,
                             outcome);
}

// The two-opt search works around an incumbent, under its switch.
int card_two_opt_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    // The switch counts as on for any nonzero value, while the row at the root,
    // root_two_opt_applies, asks for at least 1. A value of -1 therefore lets this row run but not
    // the one at the root. The incumbent test comes second and is skipped when the switch is 0.
    return c->env->pv.KEST_PAR_CARDTWOOPT != 0 && dispatch_has_incumbent(c);
}

int card_two_opt_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    // Besides the node and worker, the search gets the dispatcher's heuristic timers and counters,
    // as the local repair does. The objective still comes back through call->best, so the outcome
    // is derived in the usual way.
    return heuristic_row_ran(run_card_two_opt_heuristic(c->node, c->worker, c->heuristic_timers,
                                                        c->counters, call->work_limit,
                                                        call->best, work),
                             call, outcome);
}

// The uniform binary fixing looks for a first incumbent in the top search
// of models whose rows are mostly switched by binaries: the rows the
// search's row classification counted as switching rows.
int uniform_binary_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    const MipModelAnalysis &an = c->search->analysis;
    // The first count is converted to double before the second is added, so the sum is formed in
    // floating point and cannot overflow an integer type.
    const double switched_rows =
        static_cast<double>(an.row_class_counts[ROW_COUNT_SWITCHING_INEQ]) +
        an.row_class_counts[ROW_COUNT_SWITCHING_EQ];
    // One tenth of the rows is enough, and the comparison is strict: with 200 rows, 20 switching
    // rows do not qualify and 21 do. A model without rows fails too, since 0 is not greater than
    // 0. Once an incumbent exists the row stays quiet, whoever found it.
    return c->level == 0 && switched_rows > 0.1 * c->data->num_constrs &&
           !dispatch_has_incumbent(c);
}

// Combines the two fixing helpers of this table: the root-dependent fraction of the LP rounding
// and a flag that changes from one run to the next.
int uniform_binary_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                        WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    // An even c->n passes 1 and an odd one 0. The row's periods, 11 and 97, are both odd, so node
    // counts one period apart, such as 5 and 16, differ in parity and successive runs try both
    // settings. An even period in the row's schedule would keep the flag at one value.
    const int32_t parity = c->n % 2 == 0;
    return heuristic_row_ran(run_uniform_binary_fixing(c->node, c->worker, rounding_fraction(c),
                                                       parity, call->work_limit, call->best,
                                                       work),
                             call, outcome);
}

// The early rows.

// At every call.
constexpr HeuristicNodeSchedule kEveryCall = {HEUR_ROOT_BY_TERMS, 1, 1, {all_nodes(1, 0), {}, {}}};

// The row is open at every early call, so the starting point is varied here instead of in the
// schedule. At the root rounded is 1 on each call; below it, c->n of 13, 150 or 287 gives 1 and
// the values between them give 0.
int level_repair_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    // The repair starts from the rounded point at the root and at one node
    // count in 137.
    const int32_t rounded = c->root ? 1 : (c->n % 137 == 13);
    // call->work_limit is not passed on, so a tighter limit for the call does not shorten this
    // repair.
    return heuristic_row_ran(heur_level_repair(c->node, c->worker, call->best, rounded, work),
                             call, outcome);
}

// The early, frequent form of round and repair, first in line after the level repair with priority
// 260 against 270. It has no test of its own and no thinning by node count, so its cost is paid at
// every call that reaches the early rows.
int round_only_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                    WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    // The 0 sets this run apart from round_repair_exec, which passes 1. The limit of 1e100 means
    // none in practice, so call->work_limit has no effect on this row.
    return heuristic_row_ran(heur_round_and_repair(c->node, c->worker, 0, 1e100, call->best, work),
                             call, outcome);
}

// Its schedule has no node terms, which leaves the calls at the root. The 0.95 is passed outright;
// rounding_fraction would give 0.9 there, so swapping in the helper would change what the
// heuristic does.
int lower_bound_fixing_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                            WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_lower_bound_fixing(c->node, c->worker, 0.95, call->best, work),
                             call, outcome);
}

// The rank-2 QUBO heuristic: on QUBO models when its switch asks for it,
// outside helper searches.
int qubo_rank2_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    // The switch has to be 2 or more, so a value of 1 does not bring this row in. The model test
    // comes first and spares other models the remaining checks. The schedule then leaves only the
    // root's last call.
    const DispatchCall *c = call->dispatch;
    return model_is_qubo(c->search->header.model) && c->env->pv.KEST_PAR_QUBORANK2HEUR >= 2 &&
           !relaxation_in_helper_search(c->search);
}

int qubo_rank2_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                    WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    // Any positive number of restarts becomes 1, so the heuristic can tell a restarted search from
    // a first pass but not one restart from two. The count is read from root_search and not from
    // the search at hand.
    const int32_t restarted = c->root_search->restarts.restart_count > 0;
    return heuristic_row_ran(
        run_qubo_rank2_heuristic(c->node, c->worker, c->rng, call->best, restarted, work), call,
        outcome);
}

// The QUBO search around the incumbent, while its share of the search's
// work stays small for the nodes explored.
int qubo_tabu_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    // Checked afresh at every early call, so the row can fall silent when it has used up its share
    // and come back when the search's total work has grown. A missing incumbent ends the test
    // before any timer is read.
    const DispatchCall *c = call->dispatch;
    if (!model_is_qubo(c->search->header.model) || !dispatch_has_incumbent(c)) return 0;
    const double T = c->search->timing.timer_total;
    const double spent = dispatch_spent(c, self->source);
    // The allowed share shrinks in steps as nodes are explored. With a total T of 1000, the row
    // may have spent less than 100 below 1000 nodes, less than 50 below 10000 and less than 20
    // below 100000. From 100000 nodes on it no longer runs. The ranges are nested, but the
    // earliest one that fits also has the largest share, so it decides. While T is still 0 nothing
    // is below the bound and the row waits.
    return (c->nodes < 1000.0 && spent < 0.1 * T) || (c->nodes < 10000.0 && spent < 0.05 * T) ||
           (c->nodes < 100000.0 && spent < 0.02 * T);
}

// Takes no limit. The share of work is checked by qubo_tabu_applies before the run and not during
// it, so one long run can carry the total past the share and then keeps the row out until the
// search catches up.
int qubo_tabu_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                   WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(
        run_qubo_incumbent_search(c->node, c->worker, c->rng, call->best, work), call, outcome);
}

// The local repair around the incumbent, by the main worker, within a
// fifth of the call's base budget.
int local_repair_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    // Shared by four rows: the early local repair, the one after the cost-ordered step, the late
    // one and the last but one. They all carry the same source, and the spent work is looked up by
    // source, so the fifth of c->B is one common allowance and not one for each row.
    const DispatchCall *c = call->dispatch;
    // With c->B at 50 the repair stays open while less than 10 has been spent on its source. An
    // incumbent is required because the repair works around it, and a worker other than the main
    // one is turned away even when budget is left.
    return dispatch_has_incumbent(c) && dispatch_spent(c, self->source) < 0.2 * c->B &&
           dispatch_main_worker(c);
}

// Used by five rows, the four under local_repair_applies and the last one under its own test. It
// receives no work limit, so the budget is enforced only between runs, by those tests.
int local_repair_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_local_repair_heuristic(c->node, c->worker, c->heuristic_timers,
                                                        c->counters, call->best, work),
                             call, outcome);
}

// The last local repair of a call, while the no-incumbent Timer is within
// the call's base budget.
int last_local_repair_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    // Looks at the whole no-incumbent Timer against all of c->B instead of at the repair's own
    // work against a fifth of it. The last repair of a call can therefore still run after the
    // other four rows have used up their common allowance, provided the heuristics together have
    // left room.
    const DispatchCall *c = call->dispatch;
    return dispatch_has_incumbent(c) && dispatch_main_worker(c) &&
           dispatch_search_timer(c, MIP_TIMER_NO_INCUMBENT_HEUR) < c->B;
}

// The row fixing on models of many more columns than rows, within a
// thousandth of the search's work.
int row_fixing_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    // Both comparisons are strict. A model with 100 rows needs at least 1001 columns, and one
    // without rows passes the first test as soon as it has a column. The second test keeps the row
    // out while c->t is 0, so it does not run before some work has been recorded.
    const DispatchCall *c = call->dispatch;
    return c->data->num_vars > 10.0 * c->data->num_constrs &&
           dispatch_spent(c, self->source) < 0.001 * c->t;
}

// Has no limit to pass on, so the thousandth part checked in row_fixing_applies decides only
// whether a run may start, not how long it takes.
int row_fixing_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                    WorkCounter *work) {
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_row_fixing_heuristic(c->node, c->worker, call->best, work), call,
                             outcome);
}

// The rows the search core asks at the root's own points.

// RelaxObj after the root's probing: on a linear model with continuous
// columns whose root LP is optimal, while no incumbent is known, in the
// top search only.
int relaxobj_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    // The rows at the root's own points take what they need from call->site and call->node and
    // leave call->dispatch alone. They are asked by the search core and not by the dispatcher, so
    // the dispatch helpers used above do not fit here.
    const MipSearch *search = call->site.search;
    const ParamValues &pv = search->header.env->pv;
    const ModelData *data = search->header.model->data;
    // The LP status is read through the node, its record and its LP data without null tests, so
    // this row belongs at a point where the root LP has been solved. Lazy constraints, quadratic
    // rows and general nonlinear rows each rule the heuristic out, and a model whose columns are
    // all integer fails the comparison of the two column counts.
    return pv.KEST_PAR_RELAXHEUR != 0 && pv.LazyConstraints == 0 && !mip_has_incumbent(search) &&
           pv.KEST_PAR_FEASHELPER != -2 && data->num_qconstrs == 0 &&
           data->num_nl_constrs == 0 && call->node->record->lp_data->status == KSM_OPTIMAL &&
           data->num_int_vars < data->num_vars &&
           search->header.env->context.sub_solve_level == 0;
}

int relaxobj_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                  WorkCounter *work) {
    *outcome = PLUGIN_DID_NOT_RUN;
    if (call->node == nullptr) return 0;
    MipSearch *search = call->site.search;
    // The limit grows with the root search's total work and with the heuristics setting. A setting
    // of 0.05 and a total of 200 give 25 * 0.05 * 200 = 250. A setting of 0 gives a limit of 0,
    // not an unlimited run.
    const double limit = 25.0 * search->settings.heuristic.heuristics *
                         mip_root_search(search)->timing.timer_total;
    *outcome = PLUGIN_FOUND_NOTHING;
    // The outcome was set to PLUGIN_FOUND_NOTHING just before, whatever this run achieves, so only
    // the return code carries news back to the caller.
    return run_relaxobj_heuristic(call->node, limit, work);
}

// The PDHG heuristic before the root's first LP, once, when one of its
// limits asks for it, before any restart and in the top search only.
int pdhgmip_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    // The history is read from the root search, not from the one at hand: explored nodes, both
    // restart counts and the done mark all live there. The heuristic thus stays a one-time step
    // even if the search passed in is a different one.
    const MipSearch *search = call->site.search;
    const ParamValues &pv = search->header.env->pv;
    const MipSearch *root = mip_root_search(search);
    // Any one of the three limits is enough to ask for the heuristic. The time and work limits
    // count when they differ from zero, the solution limit only when it is positive. The separate
    // switch can still veto all three.
    return (pv.PDHGMIPHeurTime != 0.0 || pv.PDHGMIPHeurWork != 0.0 ||
            pv.PDHGMIPHeurSolutions > 0) &&
           pv.KEST_PAR_PDHGMIPHEUR != 0 && root->nodes.explored_nodes == 0.0 &&
           root->restarts.tree_restarts == 0 && root->restarts.root_restart_count == 0 &&
           root->heuristics.pdhgmip_done == 0 && search->header.env->context.sub_solve_level == 0;
}

// Under the Timer of its source.
int pdhgmip_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                 WorkCounter *work) {
    *outcome = PLUGIN_DID_NOT_RUN;
    if (call->node == nullptr) return 0;
    MipSearch *search = call->site.search;
    // Marked before the run, so a run that fails or finds nothing is not repeated, since
    // pdhgmip_applies tests this mark. The return for a null node comes earlier and leaves the
    // mark unset, so such a call does not use up the single attempt.
    mip_root_search(search)->heuristics.pdhgmip_done = 1;
    // The Timer is picked from the row's source and the run is timed right here. The Timer has to
    // be stopped before the return code is passed on, otherwise a failed run would leave it
    // running.
    Timer *t = mip_timer_at(search, mip_timer_of_source(self->source));
    timer_start(t, work);
    const int rc = run_pdhgmip_heuristic(call->node, call->site.worker, work);
    timer_stop(t, work);
    *outcome = PLUGIN_FOUND_NOTHING;
    return rc;
}

// The two-opt search of cardinality rows around the root's incumbent
// before its first LP, when asked for, under the no-incumbent Timer and
// its source's.
int root_two_opt_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    // Needs an incumbent as well as the switch, because the exchange starts from a known solution.
    // On a search that has none yet, the row is passed over without touching any Timer.
    const MipSearch *search = call->site.search;
    return search->header.env->pv.KEST_PAR_CARDTWOOPT >= 1 && mip_has_incumbent(search);
}

int root_two_opt_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    *outcome = PLUGIN_DID_NOT_RUN;
    if (call->node == nullptr) return 0;
    MipSearch *search = call->site.search;
    // The refreshed total is stored before either Timer starts, so the copy holds the search's
    // work as it stood ahead of this heuristic. Moving the line below the run would mix the
    // heuristic's own work into it.
    search->root.total_work_copy = mip_timer_refresh_total(search);
    Timer *no_incumbent = mip_timer_at(search, MIP_TIMER_NO_INCUMBENT_HEUR);
    Timer *own = mip_timer_at(search, mip_timer_of_source(self->source));
    // The run is charged twice, to the common no-incumbent Timer and to the one of its source. The
    // source's Timer is nested inside: it starts second and stops first. Both are stopped before
    // rc is returned, so an error does not leave either of them open.
    timer_start(no_incumbent, work);
    timer_start(own, work);
    // The limit of 1e100 leaves the exchange unbounded by work here, unlike the dispatcher's
    // two-opt row, which passes call->work_limit.
    const int rc = root_card_two_opt(call->node, call->site.worker, 1e100, work);
    timer_stop(own, work);
    timer_stop(no_incumbent, work);
    *outcome = PLUGIN_FOUND_NOTHING;
    return rc;
}

// With MIPFocus 4 the improvement heuristic alone runs at the nodes that
// have a point to improve, outside helper searches; the dispatcher's call
// ends once it ran.
int improvement_only_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    // Besides the focus and the improvement switch, the test needs a point, a node below the root
    // and level 0. The root is excluded twice, here and by the kNodesOnly schedule, so opening the
    // row to the root means changing both.
    const DispatchCall *c = call->dispatch;
    const ParamValues &pv = c->env->pv;
    return pv.MIPFocus == 4 && pv.KEST_PAR_IMPROVEMETHOD != 0 && dispatch_has_point(c) &&
           !c->root && c->level == 0;
}

// Charged by its arm's choice within the root's work, under no main Timer
// of its own; the stop test follows a run that did not fail.
int improvement_only_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                          WorkCounter *) {
    // The work counter parameter has no name because nothing here uses it. The row sets
    // charges_itself in the table, and its work is accounted for on the improvement run's own
    // path.
    DispatchCall *c = dispatch_of(call, outcome);
    if (c == nullptr) return 0;
    *outcome = PLUGIN_FOUND_NOTHING;
    // A nonzero result ends the function at once with the code kept in c->rc, so the stop test is
    // made only after a run that returned 0. The answer of that stop test is dropped, since the
    // row's HEUR_AFTER_END ends the dispatcher's call in either case.
    if (dispatch_improvement_run(c, c->search->root.root_timer_sum, -1)) return c->rc;
    (void)dispatch_stop(c);
    return 0;
}

// The call points are bits of an unsigned mask, so a row can serve several points by joining them
// with |, as the no-incumbent row does with three. In this group the work already spent decides
// the order. The priorities from 110 down to 10 only settle ties, for instance when no row has
// spent anything yet and the shift repair goes first.
constexpr uint32_t kCostOrdered = HEUR_POINT_COST_ORDERED;
// The early group uses the priorities 270 down to 210. Priorities matter only among rows of the
// same call point: the early local repair and the late "zero objective, first" both have 220
// without competing with each other.
constexpr uint32_t kEarly = HEUR_POINT_EARLY;
// The late rows run from 220 down to 10 and end with a local repair that can work on an incumbent
// found by the rows before it. Two pairs share a source here: the pump and the slam, and the two
// hint rows. Each pair is therefore charged to one slot, and work by one counts as work of the
// other.
constexpr uint32_t kLate = HEUR_POINT_LATE;
// Each row of this group names a search_timer, sets charges_itself, or does both, and a new row
// here should do the same. The RINS rows by event, by stamps and by period share one source and
// one Timer, so they draw on a common account although they sit at priorities 80, 70 and 30.
constexpr uint32_t kOwnTimers = HEUR_POINT_LATE_OWN_TIMERS;
// The closing group, from 70 down to 10. The upward relax and fix comes before the downward one
// under the same source. The final local repair has the lowest priority, so it comes after the
// partition and bound fixings and can start from what they found.
constexpr uint32_t kLast = HEUR_POINT_LAST;

// Every call at the root, never at the nodes below it.
constexpr HeuristicNodeSchedule kRootOnly = {HEUR_ROOT_ALWAYS, 0, 0, {}};
// The root processing's last call only.
constexpr HeuristicNodeSchedule kRootLastCall = {HEUR_ROOT_LAST_CALL, 0, 0, {}};
// Every node below the root.
constexpr HeuristicNodeSchedule kNodesOnly = {HEUR_ROOT_BY_TERMS, 0, 1, {all_nodes(1, 0), {}, {}}};
// The fixed-charge network heuristic below the root: every second node
// count up to 600 nodes, every 29th up to 5000, every 1231st beyond.
constexpr HeuristicNodeSchedule kFixedChargeNodes = {
    HEUR_ROOT_BY_TERMS, 0, 3,
    {first_nodes(600.0, 2, 0), first_nodes(5000.0, 29, 0), {5000.0, INFINITY, 1231, 0}}};

// The early rows run in the order of their priorities; the cost-ordered
// rows take their turn by the work they spent, equal work in the order of
// their priorities; the rows of the three late call points run in the
// order of their priorities again.
const HeuristicPlugin ROWS[] = {
    {.name = "level repair",
     .schedule = {270, 1, 0, -1},
     .exec = level_repair_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_LEVEL_REPAIR,
     .call_points = kEarly,
     .node_schedule = kEveryCall,
     .after = HEUR_AFTER_STATUS},
    {.name = "round and repair, first",
     .schedule = {260, 1, 0, -1},
     .exec = round_only_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_ROUND_REPAIR,
     .call_points = kEarly,
     .node_schedule = kEveryCall,
     .after = HEUR_AFTER_STATUS},
    {.name = "lower bound fixing",
     .schedule = {250, 1, 0, -1},
     .exec = lower_bound_fixing_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_LOWER_BOUND_FIXING,
     .call_points = kEarly,
     .node_schedule = {HEUR_ROOT_ALWAYS, 0, 0, {}},
     .after = HEUR_AFTER_STATUS},
    {.name = "QUBO rank 2",
     .schedule = {240, 1, 0, -1},
     .exec = qubo_rank2_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_QUBO_RANK2,
     .call_points = kEarly,
     .node_schedule = {HEUR_ROOT_LAST_CALL, 0, 0, {}},
     .applies = qubo_rank2_applies,
     .after = HEUR_AFTER_STATUS},
    {.name = "QUBO tabu search",
     .schedule = {230, 1, 0, -1},
     .exec = qubo_tabu_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_QUBO_TABU,
     .call_points = kEarly,
     .node_schedule = kEveryCall,
     .applies = qubo_tabu_applies,
     .after = HEUR_AFTER_STATUS},
    {.name = "local repair",
     .schedule = {220, 1, 0, -1},
     .exec = local_repair_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_LOCAL_REPAIR,
     .call_points = kEarly,
     .node_schedule = kEveryCall,
     .applies = local_repair_applies,
     .stop_before = 1,
     .after = HEUR_AFTER_STOP},
    {.name = "row fixing",
     .schedule = {210, 1, 0, -1},
     .exec = row_fixing_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_ROW_FIXING,
     .call_points = kEarly,
     .node_schedule = kEveryCall,
     .applies = row_fixing_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "shift repair",
     .schedule = {110, 1, 0, -1},
     .exec = shift_repair_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_SHIFT_REPAIR,
     .call_points = kCostOrdered,
     .node_schedule = {HEUR_ROOT_BY_TERMS, 1, 1, {all_nodes(97, 0), {}, {}}}},
    {.name = "LP rounding fixing",
     .schedule = {100, 1, 0, -1},
     .exec = lp_rounding_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_LP_ROUND_FIX,
     .call_points = kCostOrdered,
     .node_schedule = root_and(11, 97, 4)},
    {.name = "greedy fixing",
     .schedule = {90, 1, 0, -1},
     .exec = greedy_fixing_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_GREEDY_FIXING,
     .call_points = kCostOrdered,
     .node_schedule = root_and(11, 97, 7)},
    {.name = "round and repair",
     .schedule = {80, 1, 0, -1},
     .exec = round_repair_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_ROUND_REPAIR,
     .call_points = kCostOrdered,
     .node_schedule = {HEUR_ROOT_BY_TERMS, 1, 1, {small_nodes(91, 0), {}, {}}}},
    {.name = "RINS dive",
     .schedule = {70, 1, 0, -1},
     .exec = rins_dive_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_RINS_DIVE,
     .call_points = kCostOrdered,
     .node_schedule = {HEUR_ROOT_LAST_CALL, 0, 3,
                       {first_nodes(100.0, 9, 0), small_nodes(101, 0), large_nodes(1002, 0)}},
     .applies = rins_dive_applies},
    {.name = "fix and dive by switching",
     .schedule = {60, 1, 0, -1},
     .exec = fix_and_dive_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_FIX_DIVE_SWITCHING,
     .call_points = kCostOrdered,
     .node_schedule = fix_dive_nodes(0),
     .beyond_budget = 1},
    {.name = "fix and dive by reduced costs",
     .schedule = {50, 1, 0, -1},
     .exec = fix_and_dive_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_FIX_DIVE_REDCOST,
     .call_points = kCostOrdered,
     .node_schedule = fix_dive_nodes(1),
     .beyond_budget = 1},
    {.name = "fix and dive by integrality",
     .schedule = {40, 1, 0, -1},
     .exec = fix_and_dive_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_FIX_DIVE_INTEGRAL,
     .call_points = kCostOrdered,
     .node_schedule = fix_dive_nodes(2),
     .beyond_budget = 1},
    {.name = "LP range fixing",
     .schedule = {30, 1, 0, -1},
     .exec = lp_range_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_LP_RANGE_FIX,
     .call_points = kCostOrdered,
     .node_schedule = {HEUR_ROOT_LAST_CALL, 1, 2, {small_nodes(97, 9), large_nodes(983, 9), {}}}},
    {.name = "cardinality two-opt",
     .schedule = {20, 1, 0, -1},
     .exec = card_two_opt_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_CARD_TWO_OPT,
     .call_points = kCostOrdered,
     .node_schedule = root_and(93, 979, 3),
     .applies = card_two_opt_applies},
    {.name = "uniform binary fixing",
     .schedule = {10, 1, 0, -1},
     .exec = uniform_binary_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_UNIFORM_BINARY_FIX,
     .call_points = kCostOrdered,
     .node_schedule = root_and(11, 97, 5),
     .applies = uniform_binary_applies},
    {.name = "local repair, after the cost-ordered step",
     .schedule = {10, 1, 0, -1},
     .exec = local_repair_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_LOCAL_REPAIR,
     .call_points = HEUR_POINT_AFTER_COST_ORDERED,
     .node_schedule = kEveryCall,
     .applies = local_repair_applies,
     .after = HEUR_AFTER_STOP_ALWAYS},
    {.name = "improvement only",
     .schedule = {10, 1, 0, -1},
     .exec = improvement_only_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_IMPROVEMENT,
     .call_points = HEUR_POINT_IMPROVE_ONLY,
     .node_schedule = kNodesOnly,
     .applies = improvement_only_applies,
     .after = HEUR_AFTER_END,
     .charges_itself = 1},
    {.name = "zero objective, first",
     .schedule = {220, 1, 0, -1},
     .exec = zero_obj_first_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_ZERO_OBJ,
     .call_points = kLate,
     .node_schedule = kRootOnly,
     .applies = zero_obj_first_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "forced heuristics",
     .schedule = {210, 1, 0, -1},
     .exec = forced_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = -1,
     .call_points = kLate,
     .node_schedule = kRootOnly,
     .applies = forced_applies,
     .stop_before = 1,
     .after = HEUR_AFTER_STOP,
     .charges_itself = 1},
    {.name = "binary local search",
     .schedule = {200, 1, 0, -1},
     .exec = bin_local_search_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_BIN_LOCAL_SEARCH,
     .call_points = kLate,
     .node_schedule = kEveryCall,
     .applies = bin_local_search_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "estimate rounding fixing",
     .schedule = {190, 1, 0, -1},
     .exec = estimate_fix_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_ESTIMATE_FIX,
     .call_points = kLate,
     .node_schedule = kRootLastCall,
     .after = HEUR_AFTER_STOP},
    {.name = "greedy fixing, by its period",
     .schedule = {180, 1, 0, -1},
     .exec = greedy_fixing_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_GREEDY_FIXING,
     .call_points = kLate,
     .node_schedule = kEveryCall,
     .applies = greedy_late_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "root hint dive",
     .schedule = {170, 1, 0, -1},
     .exec = hint_dive_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_HINT_FIXING,
     .call_points = kLate,
     .node_schedule = kEveryCall,
     .applies = hint_dive_applies},
    {.name = "hint fixing",
     .schedule = {160, 1, 0, -1},
     .exec = hint_fixing_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_HINT_FIXING,
     .call_points = kLate,
     .node_schedule = {HEUR_ROOT_ALWAYS, 0, 1, {all_nodes(89, 0), {}, {}}},
     .applies = hint_fixing_applies},
    {.name = "fixed charge network",
     .schedule = {150, 1, 0, -1},
     .exec = fixed_charge_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_FIXED_CHARGE,
     .call_points = kLate,
     .node_schedule = kFixedChargeNodes,
     .applies = fixed_charge_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "hail mary",
     .schedule = {140, 1, 0, -1},
     .exec = hailmary_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_HAILMARY,
     .call_points = kLate,
     .node_schedule = kRootLastCall,
     .applies = hailmary_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "LP integral fixing",
     .schedule = {130, 1, 0, -1},
     .exec = lp_integral_fix_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_LP_INTEGRAL_FIX,
     .call_points = kLate,
     .node_schedule = kRootLastCall,
     .applies = lp_integral_fix_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "integer to binary",
     .schedule = {120, 1, 0, -1},
     .exec = int2bin_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_INT2BIN,
     .call_points = kLate,
     .node_schedule = kRootLastCall,
     .applies = int2bin_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "lurking bound",
     .schedule = {110, 1, 0, -1},
     .exec = lurking_bound_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_LURKING_BOUND,
     .call_points = kLate,
     .node_schedule = kRootLastCall,
     .applies = lurking_bound_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "feasibility jump",
     .schedule = {100, 1, 0, -1},
     .exec = feas_jump_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_FEAS_JUMP,
     .call_points = kLate,
     .node_schedule = kRootLastCall,
     .applies = feas_jump_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "zero objective",
     .schedule = {90, 1, 0, -1},
     .exec = zero_obj_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_ZERO_OBJ,
     .call_points = kLate,
     .node_schedule = kRootLastCall,
     .applies = zero_obj_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "feasibility pump",
     .schedule = {80, 1, 0, -1},
     .exec = pump_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_PUMP,
     .call_points = kLate,
     .node_schedule = kRootLastCall,
     .applies = pump_applies},
    {.name = "slam",
     .schedule = {70, 1, 0, -1},
     .exec = slam_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_PUMP,
     .call_points = kLate,
     .node_schedule = kRootLastCall,
     .applies = slam_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "MinRel",
     .schedule = {60, 1, 0, -1},
     .exec = minrel_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_MINREL,
     .call_points = kLate,
     .node_schedule = kEveryCall,
     .applies = minrel_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "root bound sub-MIP",
     .schedule = {50, 1, 0, -1},
     .exec = root_bound_submip_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_ROOT_BOUND_SUBMIP,
     .call_points = kLate,
     .node_schedule = kRootLastCall,
     .applies = root_bound_submip_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "infeasible point improvement",
     .schedule = {40, 1, 0, -1},
     .exec = inf_improve_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_SUBMIP_HEUR,
     .call_points = kLate,
     .node_schedule = kNodesOnly,
     .applies = inf_improve_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "set partition search",
     .schedule = {30, 1, 0, -1},
     .exec = set_partition_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_SET_PARTITION,
     .call_points = kLate,
     .node_schedule = kEveryCall,
     .applies = set_partition_applies,
     .after = HEUR_AFTER_STOP,
     .work_limit = set_partition_limit},
    {.name = "nonlinear cover",
     .schedule = {20, 1, 0, -1},
     .exec = nonlinear_cover_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_NONLINEAR_COVER,
     .call_points = kLate,
     .node_schedule = kRootLastCall,
     .applies = nonlinear_cover_applies,
     .after = HEUR_AFTER_STOP,
     .work_limit = nonlinear_cover_limit},
    {.name = "local repair, late",
     .schedule = {10, 1, 0, -1},
     .exec = local_repair_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_LOCAL_REPAIR,
     .call_points = kLate,
     .node_schedule = kEveryCall,
     .applies = local_repair_applies,
     .after = HEUR_AFTER_STOP_ALWAYS},
    {.name = "LP point fixing",
     .schedule = {100, 1, 0, -1},
     .exec = lp_point_fixing_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = -1,
     .call_points = kOwnTimers,
     .node_schedule = kEveryCall,
     .charges_itself = 1},
    {.name = "restricted nonlinear run",
     .schedule = {90, 1, 0, -1},
     .exec = restricted_nl_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_NL_RESTRICTION,
     .call_points = kOwnTimers,
     .node_schedule = kRootOnly,
     .applies = restricted_nl_applies,
     .charges_itself = 1},
    {.name = "RINS by its event",
     .schedule = {80, 1, 0, -1},
     .exec = rins_event_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_RINS,
     .call_points = kOwnTimers,
     .node_schedule = kEveryCall,
     .applies = rins_event_applies,
     .stop_before = 1,
     .after = HEUR_AFTER_STOP,
     .search_timer = MIP_TIMER_RINS,
     .work_limit = rins_limit},
    {.name = "RINS by its stamps",
     .schedule = {70, 1, 0, -1},
     .exec = rins_stamp_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_RINS,
     .call_points = kOwnTimers,
     .node_schedule = kEveryCall,
     .applies = rins_stamp_applies,
     .after = HEUR_AFTER_STOP,
     .search_timer = MIP_TIMER_RINS,
     .charges_itself = 1,
     .work_limit = rins_limit},
    {.name = "agreement fixing",
     .schedule = {60, 1, 0, -1},
     .exec = agreement_fix_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_AGREEMENT_FIX,
     .call_points = kOwnTimers,
     .node_schedule = kNodesOnly,
     .applies = agreement_fix_applies,
     .after = HEUR_AFTER_STOP,
     .search_timer = MIP_TIMER_AGREEMENT_FIX,
     .work_limit = rins_limit},
    {.name = "RINS around a perturbed point",
     .schedule = {50, 1, 0, -1},
     .exec = rins_perturbed_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_RINS_PERTURBED,
     .call_points = kOwnTimers,
     .node_schedule = kNodesOnly,
     .applies = rins_perturbed_applies,
     .after = HEUR_AFTER_STOP,
     .search_timer = MIP_TIMER_RINS_PERTURBED,
     .work_limit = rins_limit},
    {.name = "pool average fixing",
     .schedule = {40, 1, 0, -1},
     .exec = pool_average_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_POOL_AVERAGE_FIX,
     .call_points = kOwnTimers,
     .node_schedule = kNodesOnly,
     .applies = pool_average_applies,
     .after = HEUR_AFTER_STOP,
     .search_timer = MIP_TIMER_POOL_AVERAGE_FIX},
    {.name = "RINS by its period",
     .schedule = {30, 1, 0, -1},
     .exec = rins_period_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_RINS,
     .call_points = kOwnTimers,
     .node_schedule = {HEUR_ROOT_LAST_CALL, 0, 1, {all_nodes(1, 0), {}, {}}},
     .applies = rins_period_applies,
     .after = HEUR_AFTER_STOP,
     .search_timer = MIP_TIMER_RINS,
     .work_limit = rins_period_limit},
    {.name = "improvement",
     .schedule = {20, 1, 0, -1},
     .exec = improvement_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_IMPROVEMENT,
     .call_points = kOwnTimers,
     .node_schedule = kEveryCall,
     .applies = improvement_applies,
     .after = HEUR_AFTER_STOP,
     .search_timer = MIP_TIMER_IMPROVEMENT,
     .charges_itself = 1,
     .work_limit = rins_limit},
    {.name = "NoRel at the root",
     .schedule = {10, 1, 0, -1},
     .exec = root_norel_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_NOREL,
     .call_points = kOwnTimers,
     .node_schedule = kRootOnly,
     .applies = root_norel_applies,
     .charges_itself = 1},
    {.name = "local repair, last but one",
     .schedule = {70, 1, 0, -1},
     .exec = local_repair_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_LOCAL_REPAIR,
     .call_points = kLast,
     .node_schedule = kEveryCall,
     .applies = local_repair_applies,
     .after = HEUR_AFTER_STOP_ALWAYS},
    {.name = "partition fixing",
     .schedule = {60, 1, 0, -1},
     .exec = partition_fixing_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_PARTITION,
     .call_points = kLast,
     .node_schedule = kNodesOnly,
     .applies = partition_fixing_applies,
     .after = HEUR_AFTER_STOP,
     .work_limit = partition_fixing_limit},
    {.name = "relax and fix, upward",
     .schedule = {50, 1, 0, -1},
     .exec = relax_and_fix_up_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_RELAX_AND_FIX,
     .call_points = kLast,
     .node_schedule = kRootOnly,
     .applies = relax_and_fix_up_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "relax and fix, downward",
     .schedule = {40, 1, 0, -1},
     .exec = relax_and_fix_down_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_RELAX_AND_FIX,
     .call_points = kLast,
     .node_schedule = kRootOnly,
     .applies = relax_and_fix_down_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "LP bound fixing",
     .schedule = {30, 1, 0, -1},
     .exec = lp_bound_fix_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_LP_INTEGRAL_FIX,
     .call_points = kLast,
     .node_schedule = kEveryCall,
     .applies = lp_bound_fix_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "partition heuristic",
     .schedule = {20, 1, 0, -1},
     .exec = partition_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_PARTITION,
     .call_points = kLast,
     .node_schedule = kRootOnly,
     .applies = partition_applies,
     .after = HEUR_AFTER_STOP},
    {.name = "local repair, last",
     .schedule = {10, 1, 0, -1},
     .exec = local_repair_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_LOCAL_REPAIR,
     .call_points = kLast,
     .node_schedule = kEveryCall,
     .applies = last_local_repair_applies},
    {.name = "RelaxObj",
     .schedule = {10, 0, 0, -1},
     .exec = relaxobj_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_RELAXOBJ,
     .call_points = HEUR_POINT_ROOT_PROBED,
     .applies = relaxobj_applies},
    {.name = "PDHG heuristic",
     .schedule = {10, 0, 0, -1},
     .exec = pdhgmip_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_PDHGMIP,
     .call_points = HEUR_POINT_ROOT_BEFORE_LP,
     .applies = pdhgmip_applies},
    {.name = "cardinality two-opt at the root",
     .schedule = {10, 0, 0, -1},
     .exec = root_two_opt_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_CARD_TWO_OPT,
     .call_points = HEUR_POINT_ROOT_IMPROVE,
     .applies = root_two_opt_applies},
    // The rows of the search core's other call points: the core keeps the
    // gates of each point, the row runs whenever its point is asked.
    {.name = "no-incumbent heuristics",
     .schedule = kEveryNode,
     .exec = core_no_incumbent_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = -1,
     .call_points = HEUR_POINT_BEFORE_ROOT | HEUR_POINT_ROOT_FIRST | HEUR_POINT_ROOT_ROUNDS,
     .charges_itself = 1},
    {.name = "partition heuristic at the root and after the search",
     .schedule = kEveryNode,
     .exec = core_partition_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_PARTITION,
     .call_points = HEUR_POINT_ROOT_PARTITION | HEUR_POINT_AFTER_SEARCH,
     .charges_itself = 1},
    {.name = "NoRel at the root's stages",
     .schedule = kEveryNode,
     .exec = core_root_norel_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_NOREL,
     .call_points = HEUR_POINT_ROOT_NOREL_BEFORE_LP | HEUR_POINT_ROOT_NOREL_AFTER_ROUNDS,
     .charges_itself = 1},
    {.name = "LP point fixing at the root",
     .schedule = kEveryNode,
     .exec = core_lp_point_fixing_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_LP_POINT_ROOT,
     .call_points = HEUR_POINT_ROOT_LP_POINT,
     .charges_itself = 1},
    // The dispatcher asks the rows of its own points above.
    {.name = "heuristic dispatcher",
     .schedule = kEveryNode,
     .exec = core_node_heuristics_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = -1,
     .call_points = HEUR_POINT_NODE,
     .charges_itself = 1},
    {.name = "heuristic frequencies",
     .schedule = kEveryNode,
     .exec = core_frequency_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = -1,
     .call_points = HEUR_POINT_FREQUENCY,
     .charges_itself = 1},
    {.name = "NoRel in the tree",
     .schedule = kEveryNode,
     .exec = core_tree_norel_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_NOREL_TREE,
     .call_points = HEUR_POINT_BETWEEN_NODES,
     .charges_itself = 1},
    {.name = "fixing after a restart",
     .schedule = kEveryNode,
     .exec = core_restart_fixing_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = SOL_SRC_RINS,
     .call_points = HEUR_POINT_RESTART,
     .charges_itself = 1},
    {.name = "point repair",
     .schedule = kEveryNode,
     .exec = core_repair_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = -1,
     .call_points = HEUR_POINT_REPAIR,
     .charges_itself = 1},
    {.name = "random shift walk",
     .schedule = kEveryNode,
     .exec = core_shift_walk_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = -1,
     .call_points = HEUR_POINT_SHIFT_WALK,
     .charges_itself = 1},
    {.name = "fixing list of the start retry",
     .schedule = kEveryNode,
     .exec = core_fix_list_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = -1,
     .call_points = HEUR_POINT_START_RETRY,
     .charges_itself = 1},
};

}  // namespace

// The only way out of the unnamed namespace for the table. The count is derived from the array's
// size, so a new row needs no second change here. The count pointer is written without a test and
// must not be null.
const HeuristicPlugin *heuristic_rows(int32_t *count) {
    *count = static_cast<int32_t>(sizeof(ROWS) / sizeof(ROWS[0]));
    // The table is constant and lives as long as the program, so the caller neither frees it nor
    // needs a copy. Its rows have null data and null free_data, which means that no row carries
    // state of its own from call to call. What must persist, such as the PDHG heuristic's done
    // mark, is kept in the search.
    return ROWS;
}
