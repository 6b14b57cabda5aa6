/*
 * Answers questions about a MIP search and its nested searches: bounds, cutoffs, timers, node
 * counts, incumbents, and points carried up to the root's columns. The answers lean on shared
 * state held by the root search, above all its node queue with the best bound and its solution
 * pool with the cutoff, so a nested search first goes through mip_root_search. Objectives are
 * compared as in minimization: 1e100 stands for no solution or no cutoff, -1e100 for no bound yet.
 * A new solution takes effect through mip_apply_pool_cutoff, which derives a cutoff from the pool,
 * prunes the open nodes and tightens the active search. The best bound and the scenario bounds are
 * only ever raised here, the pool's cutoffs only lowered.
 */
#include "mip/search/mip_queries.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/solution.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

// Calls visit on the root, each nested search of its list and search
// itself when it is neither, each once.
template <typename S, typename Visit>
void for_each_in_group(S *search, Visit visit) {
    // S may be const or not, so the reading sums and the timer lookups share this one walk.
    S *root = mip_root_search(search);
    bool asked_seen = (root == search);
    visit(root);
    for (int32_t k = 0; k < root->links.nested_count; k++) {
        S *nested = root->links.nested[k];
        // Null list entries are skipped, and a root that is listed as its own nested search must
        // not be visited again, or every sum over the group would count it twice.
        if (nested == nullptr || nested == root) continue;
        if (nested == search) asked_seen = true;
        visit(nested);
    }
    if (!asked_seen) visit(search);
}

// The kind picks one of three counters: 0 for the plain iteration total, 1 for barrier, 2 for
// PDHG. The sum is formed from the root and its list, so every search of the group reports the
// same total.
double iterations_of(const MipSearch *search, int kind) {
    const MipSearch *root = mip_root_search(search);
    // The root's processing solves its relaxation before the node loop
    // takes the root up; those solves are in the root totals alone (the
    // loop starts the root node's own counts from zero).
    double total = root->nodes.node_lp_iterations[kind] + root->root.root_lp_totals[kind];
    for (int32_t k = 0; k < root->links.nested_count; k++) {
        const MipSearch *nested = root->links.nested[k];
        if (nested != nullptr && nested != root) total += nested->nodes.node_lp_iterations[kind];
    }
    return total;
}

}  // namespace

// The flag lives in the root's header alone, so a nested search gives the same answer as its root.
int mip_in_parallel_phase(const MipSearch *search) {
    return mip_root_search(search)->header.in_parallel_phase;
}

double mip_explored_nodes(const MipSearch *search) {
    if (search == nullptr) return 0.0;
    return mip_root_search(search)->nodes.explored_nodes;
}

double mip_total_iterations(const MipSearch *search) { return iterations_of(search, 0); }
double mip_total_barrier_iterations(const MipSearch *search) { return iterations_of(search, 1); }
double mip_total_pdhg_iterations(const MipSearch *search) { return iterations_of(search, 2); }

// The slack for treating a value as already on its grid point: the largest of a relative term, the
// integrality tolerance scaled by the step, and the optimality tolerance. With IntFeasTol 1e-5,
// OptimalityTol 1e-6, value 1000 and step 1, the relative term wins with 1.001e-3.
double mip_tolerance(const Env *env, double value, double step) {
    return std::max({1e-6 + 1e-6 * std::fabs(value), env->pv.IntFeasTol * step,
                     env->pv.OptimalityTol});
}

// Rounds a lower bound up to the next objective value base + k * step. With base 0.5 and step 2,
// the value 3.1 becomes 4.5. The tolerance is subtracted before the ceiling, so 10.000001 with
// step 1 and base 0 goes to 10 and not to 11; the outer max then returns 10.000001, so the result
// never drops below the input. A step that is zero, negative or NaN returns the value unchanged.
double mip_round_to_step(const Env *env, double value, double step, double base) {
    if (!(step > 0.0)) return value;
    const double t = mip_tolerance(env, value - base, step);
    return std::max(value, base + step * std::ceil((value - base - t) / step));
}

// Strengthens the raw bound v in stages chosen by level: 0 or less only caps it, 1 also applies
// the quadratic lower bounds, and higher levels also round to the objective step. Each stage ends
// with the cap b, because rounding can jump past the incumbent: v 10.3 with step 1 and base 0
// rounds to 11, and a pool objective of 10.5 brings it back to 10.5.
double mip_objective_bound_from(const MipSearch *search, int32_t level, double v,
                                double pool_objective) {
    const MipSearch *root = mip_root_search(search);
    const NodeQueue *queue = root->parts.node_queue;
    // The gap an interior solve left at a node closed by its own point
    // stays below the bound.
    const double b = std::min(pool_objective, queue != nullptr ? queue->closed_bound : 1e100);
    double result = std::min(v, b);
    if (level <= 0) return result;
    const MipSearch *active = root->links.active != nullptr ? root->links.active : search;
    // A magnitude of 1e100 or more means that there is no finite bound. Such a value passes
    // through untouched, since neither the lower bounds nor the rounding apply to it.
    if (std::fabs(result) < 1e100) {
        result = std::min(std::max({result, root->quad.objective_lower_bound,
                                    active->quad.objective_lower_bound}),
                          b);
    }
    // While components are active the step rounding is left out, whatever the level.
    if (level == 1 || search->parts.components_active != 0 || std::fabs(result) >= 1e100)
        return result;
    const auto constant_of = [](const MipSearch *s) {
        const Model *m = s->header.model;
        return m != nullptr && m->data != nullptr ? m->data->lin.obj_con : 0.0;
    };
    const double e = search->objective.objective_step;
    // The reachable objective values are the model's constant plus multiples of the step, so the
    // constant is the base of the grid.
    const double base = constant_of(search);
    if (e > 0.0) result = mip_round_to_step(search->header.env, result, e, base);
    const double f = active->objective.objective_step;
    const double active_base = constant_of(active);
    // The active search may have another step or another constant, which gives a second grid to
    // round on. When both agree the rounding would only repeat the first one.
    if (f > 0.0 && (f != e || active_base != base))
        result = mip_round_to_step(active->header.env, result, f, active_base);
    return std::min(result, b);
}

namespace {

// The outermost model's index of scenario of search (the root queue's
// numbering); -1 when out of range.
int32_t mapped_scenario(const MipSearch *search, int32_t scenario) {
    // A negative scenario stays -1 and is never used as an index. Without a map, or past its end,
    // the number is taken to be the outermost one already.
    if (scenario < 0) return -1;
    const MipScenarioState &sc = search->scenarios;
    if (sc.scenario_map.data() != nullptr && scenario < sc.scenario_count)
        return sc.scenario_map[scenario];
    return scenario;
}

// The outermost model's index of the root pool's scenario entry k.
int32_t root_entry_scenario(const MipSearch *root, int32_t k) {
    const MipScenarioState &sc = root->scenarios;
    if (sc.scenario_map.data() != nullptr && k >= 0 && k < sc.scenario_count)
        return sc.scenario_map[k];
    return k;
}

// Finds the entry of the root queue that holds a scenario's bound. Null means there is no queue,
// no such scenario or no bounds array, and callers then treat the scenario as having no bound of
// its own.
double *scenario_bound_slot(const MipSearch *search, int32_t scenario) {
    NodeQueue *queue = mip_root_search(search)->parts.node_queue;
    const int32_t k = mapped_scenario(search, scenario);
    if (queue == nullptr || k < 0 || static_cast<uint32_t>(k) >= queue->num_scenarios ||
        queue->scenario_bounds.data() == nullptr)
        return nullptr;
    return &queue->scenario_bounds[k];
}

}  // namespace

// Raises the root queue's best bound and never lowers it, so calls may come in any order and with
// weaker values. With a bound of 8 and an incumbent of 10, the value 12 stores 10 and a later 9
// changes nothing.
void mip_raise_best_bound(MipSearch *search, double value) {
    NodeQueue *queue = mip_root_search(search)->parts.node_queue;
    if (queue == nullptr) return;
    // A bound derived from rows that hold only for improving points (rows
    // strengthened with reduced costs) can pass the incumbent; the bound
    // never goes above the incumbent's objective.  A pool search still
    // explores nodes worse than its best solution: there the cap is the
    // objective its gap is measured against.
    const double cap = search->settings.strategy.pool_search_mode > 0
                           ? mip_cutoff_objective(search, 0)
                           : mip_pool_best_obj(search);
    value = std::min(value, cap);
    if (value > queue->best_bound) queue->best_bound = value;
}

// Raises one scenario's bound and never lowers it; without a slot the call does nothing.
void mip_raise_scenario_bound(MipSearch *search, int32_t scenario, double value) {
    double *slot = scenario_bound_slot(search, scenario);
    if (slot != nullptr && value > *slot) *slot = value;
}

// The queue's best bound holds for every scenario, so the larger of it and the scenario's own
// bound is used. Either one counts as -1e100 when it is missing.
double mip_scenario_bound_from(const MipSearch *search, int32_t scenario, int32_t level,
                               double pool_objective) {
    const NodeQueue *queue = mip_root_search(search)->parts.node_queue;
    const double best = queue != nullptr ? queue->best_bound : -1e100;
    const double *slot = scenario_bound_slot(search, scenario);
    const double own = slot != nullptr ? *slot : -1e100;
    return mip_objective_bound_from(search, level, std::max(own, best), pool_objective);
}

// Treats the four timer groups as one list in the order phase, activity, heuristic, cut type. Each
// group size is subtracted before the next test, so the index is relative to the group being
// tested. The functions below build their offsets from this order, so reordering the groups means
// changing them too.
Timer *mip_timer_at(MipSearch *search, int32_t index) {
    MipSearchTimerGroup &g = search->timing.timers;
    if (index < 0) return nullptr;
    if (index < MIP_PHASE_TIMERS) return &g.phase[index];
    index -= MIP_PHASE_TIMERS;
    if (index < MIP_ACTIVITY_TIMERS) return &g.activity[index];
    index -= MIP_ACTIVITY_TIMERS;
    if (index < MIP_HEURISTIC_TIMERS) return &g.heuristic[index];
    index -= MIP_HEURISTIC_TIMERS;
    if (index < MIP_CUT_TYPE_SLOTS) return &g.cut[index];
    return nullptr;
}

// Index -1 sums the ready-made timer_total field and does not touch the counter, so a null counter
// will do there. An index that names no timer adds nothing.
double mip_timer_sum(MipSearch *search, int32_t index, const WorkCounter *counter) {
    double total = 0.0;
    for_each_in_group(search, [&](MipSearch *s) {
        if (index == -1) {
            total += s->timing.timer_total;
        } else if (const Timer *t = mip_timer_at(s, index)) {
            total += timer_elapsed(t, counter);
        }
    });
    return total;
}

double mip_phase_time(const MipSearch *search, int32_t phase) {
    if (phase < 0 || phase >= MIP_PHASE_TIMERS) return 0.0;
    double total = 0.0;
    for_each_in_group(search, [&](const MipSearch *s) {
        const Timer &t = s->timing.timers.phase[phase];
        // A running stopwatch stores its seconds less the clock at its start, so adding the clock
        // gives the elapsed time: 5 seconds on it and a start at 100 store -95, which reads as 8
        // when the clock shows 103.
        total += t.seconds + (t.running && t.with_clock ? wall_clock() : 0.0);
    });
    return total;
}

double mip_group2_timer_sum(MipSearch *search, int32_t index, const WorkCounter *counter) {
    // The range test has to come before the offset is added, because a larger index would run on
    // into the heuristic timers.
    if (index < 0 || index >= MIP_ACTIVITY_TIMERS) return 0.0;
    return mip_timer_sum(search, MIP_PHASE_TIMERS + index, counter);
}

double mip_separator_work_sum(MipSearch *search, int32_t index, const WorkCounter *counter) {
    if (index < 0 || index >= MIP_CUT_TYPE_SLOTS) return 0.0;
    // The offset is counted back from the end, which relies on the cut timers being the last group
    // in mip_timer_at.
    return mip_timer_sum(search, MIP_TIMER_COUNT - MIP_CUT_TYPE_SLOTS + index, counter);
}

namespace {

// Counts the nodes still to be explored wherever they are: in the queue's heap, in node files, in
// the workers' heaps and in the workers' hands. The phases deal nodes from the queue to the
// workers, so counting the queue alone would miss those.
uint64_t open_node_count(const MipSearch *root) {
    uint64_t n = 0;
    if (const NodeQueue *queue = root->parts.node_queue) {
        n += static_cast<uint64_t>(queue->main_heap.count) + queue->file_node_count;
    }
    for (int64_t k = 0; k < root->header.workers.count(); k++) {
        const MipWorker &w = root->header.workers[k];
        n += static_cast<uint64_t>(w.nodes.node_heap.count) + static_cast<uint64_t>(w.nodes.held_count);
    }
    return n;
}

}  // namespace

double mip_open_nodes(const MipSearch *search) {
    return static_cast<double>(open_node_count(mip_root_search(search)));
}

// The count for the log: the open nodes, those in the workers' own open_nodes lists, and an
// allowance that fades out after a restart.
double mip_log_open_nodes(const MipSearch *search) {
    const MipSearch *root = mip_root_search(search);
    uint64_t n = open_node_count(root);
    for (int64_t k = 0; k < root->header.workers.count(); k++)
        n += static_cast<uint64_t>(root->header.workers[k].nodes.open_nodes.count);
    const double c = root->log.open_node_allowance;
    const double e = root->restarts.nodes_at_restart;
    const double t = root->restarts.nodes_at_requested_restart;
    const double d = root->nodes.explored_nodes;
    // The allowance shrinks by one for every three nodes explored since the restart. With an
    // allowance of 90, 60 nodes since the restart and 10 open nodes, the result is 90 + 10 - 20 =
    // 80. The last test stops it once it is used up, which also keeps the decay at or below the
    // allowance, so the unsigned subtraction cannot wrap.
    if (c > 0.0 && d > t && d >= e && 3.0 * c > d - e) {
        const uint64_t decay = static_cast<uint64_t>(static_cast<int64_t>(d - e) / 3);
        return static_cast<double>(static_cast<uint64_t>(c) + n - decay);
    }
    return static_cast<double>(n);
}

int mip_col_to_original(MipSearch *search, int32_t column, int32_t *out) {
    *out = column;
    // Climbs until there is no parent, so the topmost search's own reduction log is applied as
    // well, whereas the uncrush functions below stop at the root's columns. A search without a log
    // has the numbering of the level above. The climb ends early once the column has no
    // counterpart.
    for (MipSearch *s = search; s != nullptr && column >= 0; s = s->links.parent) {
        ReductionLog *link = s->header.presolve_link;
        if (link == nullptr) continue;
        const int32_t *map = nullptr;
        int32_t count = 0;
        KSM_TRY(reduction_log_inverse_col_map(s->header.env, link, &map, &count));
        column = column < count ? map[column] : -1;
        *out = column;
    }
    // Any negative column, including one passed in, is reported as exactly -1.
    if (column < 0) *out = -1;
    return 0;
}

namespace {

// Returns -1 for a missing model, which callers must tell apart from a model with 0 columns.
int32_t model_columns(const MipSearch *s) {
    const Model *m = s->header.model;
    return m != nullptr && m->data != nullptr ? m->data->num_vars : -1;
}

// The longest vector a point needs on its way from search up to root:
// every model's columns and every reduction log's own index space.
int chain_longest_vector(const MipSearch *search, const MipSearch *root, int64_t *longest) {
    for (const MipSearch *s = search; s != nullptr; s = s->links.parent) {
        const int32_t n = model_columns(s);
        if (n < 0) return KSM_ERROR_NULL_ARGUMENT;
        *longest = std::max<int64_t>(*longest, n);
        // The log's index space can be larger than the models on either side of it, so sizing the
        // scratch by the models alone could be too small.
        if (s->header.presolve_link != nullptr)
            *longest = std::max<int64_t>(*longest, s->header.presolve_link->num_cols);
        if (s == root) break;
    }
    return 0;
}

}  // namespace

// Carries a point from the search's columns to the root's by undoing one presolve level after
// another, using two scratch vectors that swap roles. The caller's out must hold the root's column
// count; it is written only at the end, so an error on the way leaves it untouched.
int mip_uncrush_to_root(MipSearch *search, const double *point, double *out) {
    const MipSearch *root = mip_root_search(search);
    const int32_t root_cols = model_columns(root);
    if (root_cols < 0) return KSM_ERROR_NULL_ARGUMENT;
    if (search == root) {
        if (root_cols > 0) std::memcpy(out, point, sizeof(double) * size_t(root_cols));
        return 0;
    }
    // Starting at 1 keeps the scratch from being empty when all the models have no columns.
    int64_t longest = 1;
    KSM_TRY(chain_longest_vector(search, root, &longest));
    Env *env = search->header.env;
    EnvArray<double> a;
    EnvArray<double> b;
    KSM_TRY(a.reserve(env, longest));
    KSM_TRY(b.reserve(env, longest));
    double *in = a.data();
    double *next = b.data();
    const int32_t own = model_columns(search);
    if (own > 0) std::memcpy(in, point, sizeof(double) * size_t(own));
    for (const MipSearch *s = search; s != root; s = s->links.parent) {
        const MipSearch *upper = s->links.parent != nullptr ? s->links.parent : root;
        const int32_t n = model_columns(upper);
        // Columns no reduction sets come back 0, not as the scratch held.
        std::fill(next, next + longest, 0.0);
        KSM_TRY(uncrush_primal(env, s->header.presolve_link, in, next, n));
        // After the swap, in holds the point in the upper search's columns, ready for the next
        // level or for the final copy.
        std::swap(in, next);
    }
    if (root_cols > 0) std::memcpy(out, in, sizeof(double) * size_t(root_cols));
    return 0;
}

// Works like mip_uncrush_to_root, but carries a lower and an upper vector together and fits them
// to the model's bounds at each level.
int mip_uncrush_bounds_to_root(MipSearch *search, const double *lower, const double *upper,
                               double *out_lower, double *out_upper) {
    const MipSearch *root = mip_root_search(search);
    const int32_t root_cols = model_columns(root);
    if (root_cols < 0) return KSM_ERROR_NULL_ARGUMENT;
    if (search == root) {
        if (root_cols > 0) {
            std::memcpy(out_lower, lower, sizeof(double) * size_t(root_cols));
            std::memcpy(out_upper, upper, sizeof(double) * size_t(root_cols));
        }
        return 0;
    }
    int64_t longest = 1;
    KSM_TRY(chain_longest_vector(search, root, &longest));
    Env *env = search->header.env;
    EnvArray<double> scratch[4];
    for (EnvArray<double> &v : scratch) KSM_TRY(v.reserve(env, longest));
    double *in_lo = scratch[0].data();
    double *in_up = scratch[1].data();
    double *next_lo = scratch[2].data();
    double *next_up = scratch[3].data();
    const int32_t own = model_columns(search);
    if (own > 0) {
        std::memcpy(in_lo, lower, sizeof(double) * size_t(own));
        std::memcpy(in_up, upper, sizeof(double) * size_t(own));
    }
    for (const MipSearch *s = search; s != root; s = s->links.parent) {
        const MipSearch *up_search = s->links.parent != nullptr ? s->links.parent : root;
        const int32_t n = model_columns(up_search);
        std::fill(next_lo, next_lo + longest, 0.0);
        std::fill(next_up, next_up + longest, 0.0);
        KSM_TRY(uncrush_vector_pair(env, s->header.presolve_link, in_lo, in_up, next_lo, next_up,
                                    n));
        const LinearPart &lin = up_search->header.model->data->lin;
        for (int32_t j = 0; j < n; j++) {
            // Keeps the mapped interval within the column's bounds and never lets its ends cross.
            // For bounds 0 and 10, the pair -3 and 12 becomes 0 and 10, and the pair 4 and 2
            // becomes 4 and 4. The lower end must be settled first, as the upper one is compared
            // with it.
            next_lo[j] = std::max(next_lo[j], lin.lb[j]);
            next_up[j] = std::max(std::min(next_up[j], lin.ub[j]), next_lo[j]);
        }
        std::swap(in_lo, next_lo);
        std::swap(in_up, next_up);
    }
    if (root_cols > 0) {
        std::memcpy(out_lower, in_lo, sizeof(double) * size_t(root_cols));
        std::memcpy(out_upper, in_up, sizeof(double) * size_t(root_cols));
    }
    return 0;
}

double mip_statistic_sum(const MipSearch *search, int32_t slot) {
    if (slot < 0 || slot >= MIP_STAT_SLOTS) return 0.0;
    double total = 0.0;
    for_each_in_group(search, [&](const MipSearch *s) { total += s->stats[slot]; });
    return total;
}

// Repairs a point in place and counts the entries it changed. Columns are moved into their bounds
// first and rounded to integers second. Small deviations within the tolerance are left as they are
// and not counted.
int mip_round_point(const MipSearch *search, double *point, const double *lower,
                    const double *upper, int32_t *changed) {
    *changed = 0;
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return KSM_ERROR_NULL_ARGUMENT;
    const int32_t n = model->data->num_vars;
    const char *types = model->data->lin.vtype;
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        double x = point[j];
        const double lo = lower[j];
        const double up = upper[j];
        const bool continuous = types == nullptr || types[j] == 'C';
        // The value 1e101 marks an entry that was never set. It becomes 0 when the bounds allow
        // that, otherwise the bound nearest to 0: bounds 2 and 5 give 2, bounds -5 and -2 give -2.
        if (x == 1e101) {
            point[j] = (lo <= 0.0 && 0.0 <= up) ? 0.0 : (lo >= 0.0 ? lo : up);
            count++;
            continue;
        }
        const double tol = continuous ? 1e-6 : 1e-5;
        bool moved = false;
        if (x < lo - tol) {
            x = lo;
            moved = true;
        } else if (x > up + tol) {
            x = up;
            moved = true;
        }
        // Adding 1e-5 before the floor accepts values close to an integer from either side:
        // 2.999995 has floor 3 and stays, while 2.4 lies 0.4 above its floor and becomes 2. Halves
        // go up, so 2.5 becomes 3.
        if (!continuous && x - std::floor(x + 1e-5) > 1e-5) {
            x = std::floor(x + 0.5);
            moved = true;
        }
        if (moved) {
            point[j] = x;
            count++;
        }
    }
    *changed = count;
    return 0;
}

namespace {

const SolutionPool *root_pool(const MipSearch *search) {
    return mip_root_search(search)->parts.solution_pool;
}

}  // namespace

double mip_pool_best_obj(const MipSearch *search) {
    const SolutionPool *pool = root_pool(search);
    return pool != nullptr ? solution_pool_best_obj(pool) : 1e100;
}

// The objective a new solution has to beat, without the improvement margin that mip_pool_cutoff
// applies. With scenarios it is the worst scenario's objective, because the tree must stay open
// for every scenario that can still improve.
double mip_cutoff_objective(const MipSearch *search, int use_queue_bounds) {
    const SolutionPool *pool = root_pool(search);
    const Env *env = search->header.env;
    if (pool == nullptr || env->pv.KEST_PAR_NOSOLCUTOFF != 0) return 1e100;
    double b = pool->best_cutoff;
    if (search->settings.strategy.pool_search_mode > 0) {
        const int32_t wanted = env->pv.PoolSolutions;
        // A pool search keeps looking until it has the wanted number of solutions, so the last
        // wanted one sets the limit. With PoolSolutions 3 and objectives 5, 7 and 9 it is 9; with
        // only two solutions there is no limit yet.
        b = pool->count < wanted ? 1e100 : pool->entries[wanted - 1].obj;
    }
    if (!(b < 1e100) || pool->scenario_count <= 0 || pool->scenario_entries == nullptr) return b;
    const NodeQueue *queue = mip_root_search(search)->parts.node_queue;
    const bool filter = use_queue_bounds != 0 && queue != nullptr;
    const MipSearch *root = mip_root_search(search);
    for (int32_t s = 0; s < pool->scenario_count; s++) {
        const double obj = pool->scenario_entries[s].obj;
        const int32_t q = root_entry_scenario(root, s);
        // With the filter on, a scenario whose objective has met its own bound is finished and no
        // longer holds the limit up. For a start of 10 and scenarios at 12 (bound 11) and 15
        // (bound 15), the result is 12; without the filter it is 15.
        if (filter && q >= 0 && q < static_cast<int32_t>(queue->num_scenarios) &&
            !(obj > queue->scenario_bounds[q] + 1e-10))
            continue;
        b = std::max(b, obj);
    }
    return b;
}

// Goes by way of the outermost numbering: the search's scenario is mapped outward, then looked up
// in the root's index table. The result is -1 for a scenario the root does not carry.
int32_t mip_scenario_root_entry(const MipSearch *search, int32_t scenario) {
    const int32_t outer = mapped_scenario(search, scenario);
    const MipScenarioState &rs = mip_root_search(search)->scenarios;
    if (outer < 0) return -1;
    if (rs.scenario_index.data() == nullptr) return outer;
    return outer < rs.original_count ? rs.scenario_index[outer] : -1;
}

// The search's own pool is indexed by its own scenario number and the root's pool by the mapped
// one, so the two indices must not be mixed up.
double mip_scenario_incumbent_obj(const MipSearch *search, int32_t scenario) {
    double own = 1e100;
    const SolutionPool *pool = search->parts.solution_pool;
    if (pool != nullptr && scenario >= 0 && scenario < pool->scenario_count &&
        pool->scenario_entries != nullptr)
        own = pool->scenario_entries[scenario].obj;
    double at_root = 1e100;
    const SolutionPool *rp = root_pool(search);
    const int32_t k = mip_scenario_root_entry(search, scenario);
    if (rp != nullptr && k >= 0 && k < rp->scenario_count && rp->scenario_entries != nullptr)
        at_root = rp->scenario_entries[k].obj;
    return std::min(own, at_root);
}

// Asks a live search first, the model's own and then that of its presolved model, and falls back
// on the stored result only when there is neither.
double model_cutoff_objective(const Model *model) {
    if (model == nullptr) return 1e100;
    const Model *pre = model->presolve_link.presolved;
    const MipSearch *search = model->mip_search;
    if (search == nullptr && pre != nullptr) search = pre->mip_search;
    if (search != nullptr) return mip_cutoff_objective(search, 0);
    const MipResult *r = model->mip_result;
    const Env *env = model->env;
    // A stored result with a different number of scenarios than the model has now does not
    // describe this model, so it gives no cutoff.
    if (r == nullptr || env == nullptr || r->store_scenarios != (model->data != nullptr ? model->data->num_scenarios : 0)) return 1e100;
    const double sense = model->data != nullptr && model->data->model_sense == -1 ? -1.0 : 1.0;
    double b;
    if (env->pv.PoolSearchMode <= 0) {
        // The factor turns a maximization objective into the minimization sense, 42 into -42. The
        // stored solution and scenario objectives below are used without it.
        b = sense * r->obj_val;
    } else {
        const int32_t wanted = env->pv.PoolSolutions;
        b = wanted >= 1 && r->store_count >= wanted && r->store_objs != nullptr
                ? r->store_objs[wanted - 1]
                : 1e100;
    }
    for (int32_t s = 0; s < r->store_scenarios && r->store_scenario_objs != nullptr; s++)
        b = std::max(b, r->store_scenario_objs[s]);
    return b;
}

int mip_max_cut_violation(const MipSearch *search, const double *point, double *out) {
    *out = 0.0;
    const CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    const CutPoolList &list = manager->lazy.list;
    // Starting at 0 means that a point satisfying all the cuts reports 0 and not a negative slack.
    double worst = 0.0;
    for (int32_t k = 0; k < list.count; k++) {
        const PoolCut *cut = list.cuts[k];
        // A cut local to a subtree binds no point found elsewhere.
        if (cut != nullptr && cut->valid_node < 0.0)
            worst = std::max(worst, pool_cut_violation(cut, point));
    }
    *out = worst;
    return 0;
}

namespace {

// A scenario's solution may still be improved while its own best is above
// the cutoff a: every scenario keeps its best objective reachable, the best
// of the root pool's entry and of the search's own pool (a nested search
// numbers its scenarios apart, in the same order).
double scenario_raised_cutoff(const MipSearch *search, double a) {
    const SolutionPool *pool = root_pool(search);
    if (!(a < 1e100) || pool == nullptr || pool->scenario_count <= 0 ||
        pool->scenario_entries == nullptr)
        return a;
    const SolutionPool *own = search->parts.solution_pool;
    const bool own_entries = own != nullptr && own != pool && own->scenario_count > 0 &&
                             own->scenario_entries != nullptr;
    // k walks the search's own scenarios alongside s and never goes back, which works because both
    // run in the same order. Own scenarios without a root entry map to -1 and are stepped over.
    int32_t k = 0;
    for (int32_t s = 0; s < pool->scenario_count && a < 1e100; s++) {
        // With a cutoff of 10, root objectives 12 and 20, and an own objective of 15 for the
        // second scenario, the result is the maximum of 10, 12 and 15, so 15.
        double obj = pool->scenario_entries[s].obj;
        if (own_entries) {
            while (k < own->scenario_count && mip_scenario_root_entry(search, k) < s) k++;
            if (k < own->scenario_count && mip_scenario_root_entry(search, k) == s)
                obj = std::min(obj, own->scenario_entries[k].obj);
        }
        a = std::max(a, obj);
    }
    return a;
}

}  // namespace

double mip_pool_cutoff(const MipSearch *search) {
    const SolutionPool *pool = root_pool(search);
    const Env *env = search->header.env;
    if (pool == nullptr || env->pv.KEST_PAR_NOSOLCUTOFF != 0 || pool->count == 0) return 1e100;
    double cutoff;
    if (search->settings.strategy.pool_search_mode != 0) {
        // A pool search cuts off only when its pool is full, and then against the last entry, the
        // one a new solution would push out.
        cutoff = pool->count == env->pv.PoolSolutions
                     ? cutoff_from_objective(&pool->settings, pool->entries[pool->count - 1].obj)
                     : 1e100;
    } else {
        cutoff = cutoff_from_objective(&pool->settings, pool->entries[0].obj);
    }
    if (env->pv.PoolGap < 1e100 || env->pv.PoolGapAbs < 1e100)
        cutoff = std::min(cutoff, pool_gap_limit(pool));
    // The scenarios come last, since they may raise the cutoff again. Taking the pool gap limit
    // after them could cut off a scenario that can still improve.
    return scenario_raised_cutoff(search, cutoff);
}

int mip_lower_best_objective(MipSearch *search, double value) {
    SolutionPool *pool = mip_root_search(search)->parts.solution_pool;
    if (pool != nullptr && value < pool->best_cutoff) pool->best_cutoff = value;
    return 0;
}

void mip_lower_best_cutoff(MipSearch *search, double value) {
    mip_lower_best_objective(search, value);
}

int mip_update_cutoff(MipSearch *search, WorkCounter *work) {
    return mip_apply_pool_cutoff(search, work);
}

// Brings a better cutoff from the pool into the search. Nothing happens unless the new cutoff is
// strictly lower than the stored one, so repeated calls without a new solution are cheap.
int mip_apply_pool_cutoff(MipSearch *search, WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    MipSearch *active = root->links.active != nullptr ? root->links.active : search;
    SolutionPool *pool = root->parts.solution_pool;
    if (pool == nullptr) return 0;
    const double a = mip_pool_cutoff(active);
    if (!(a < pool->cutoff)) return 0;
    // The cutoff is stored and the root's open nodes are pruned first, then the active search's
    // domain gets the same limit before its fixings and propagation run.
    pool->cutoff = a;
    KSM_TRY(prune_open_nodes(root, a));
    ImplicationTable *table = active->parts.implications;
    if (table != nullptr && table->domain != nullptr) table->domain->objective.obj_upper_limit = a;
    KSM_TRY(apply_objective_bound_fixings(active, work));
    KSM_TRY(objective_cutoff_propagate(active, work));
    KSM_TRY(domain_objective_cutoff_apply(active, work));
    return 0;
}

double mip_objective_bound_at(const MipSearch *search, int32_t level, double value) {
    return mip_objective_bound_from(search, level, value, mip_cutoff_objective(search, 0));
}

double mip_objective_bound(const MipSearch *search, int32_t level) {
    const NodeQueue *queue = mip_root_search(search)->parts.node_queue;
    return mip_objective_bound_at(search, level, queue != nullptr ? queue->best_bound : -1e100);
}

namespace {

// Looks in the search's own pool, not the root's, so a nested search without a point of its own
// has no incumbent here even when the root has one. A negative first_model_point means there is
// none.
const PoolEntry *own_incumbent(const MipSearch *search) {
    const SolutionPool *pool = search->parts.solution_pool;
    if (pool == nullptr || pool->first_model_point < 0) return nullptr;
    return &pool->entries[pool->first_model_point];
}

}  // namespace

// A near-feasible point counts too, so a 1 does not promise that mip_incumbent_x returns a vector.
int mip_has_any_point(const MipSearch *search) {
    if (own_incumbent(search) != nullptr) return 1;
    return search->near_feasible.near_feasible_point.empty() ? 0 : 1;
}

const double *mip_incumbent_x(const MipSearch *search) {
    const PoolEntry *entry = own_incumbent(search);
    return entry != nullptr && entry->solution != nullptr ? entry->solution->x : nullptr;
}

int32_t mip_incumbent_source(const MipSearch *search) {
    const PoolEntry *entry = own_incumbent(search);
    return entry != nullptr && entry->solution != nullptr ? entry->solution->source : -1;
}

double mip_incumbent_entry_obj(const MipSearch *search) {
    const PoolEntry *entry = own_incumbent(search);
    // No incumbent gives 1e101 here, not the 1e100 that mip_pool_best_obj returns.
    return entry != nullptr ? entry->obj : 1e101;
}

// Reads the pool's first entry, which need not be the one own_incumbent picks. The result is -1
// when there is no solution; mip_best_solution_node_safe turns that into 1e100, so that no
// solution compares as later than any node.
double mip_best_solution_node(const MipSearch *search) {
    const SolutionPool *pool = search->parts.solution_pool;
    if (pool == nullptr || pool->count == 0 || pool->entries[0].solution == nullptr) return -1.0;
    return pool->entries[0].solution->nodes;
}

double mip_best_solution_node_safe(const MipSearch *search) {
    if (search == nullptr) return 1e100;
    const double nodes = mip_best_solution_node(search);
    return nodes < 0.0 ? 1e100 : nodes;
}

double mip_solutions_found(const MipSearch *search) {
    if (search == nullptr || search->parts.solution_pool == nullptr) return 0.0;
    return search->parts.solution_pool->insert_count;
}

double mip_first_solution_node(const MipSearch *search) {
    if (search == nullptr || search->parts.solution_pool == nullptr) return 1e100;
    return search->parts.solution_pool->first_solution_nodes;
}

// Books the worker slots not in use as if they had been claimed from the start, for models with
// fewer than 20000 nonzeros. With 4 slots, 1 in use and 10 seconds of run time, the claim timer
// gains 30 seconds, and its value gains three times the group's timer total.
void mip_claim_idle_workers(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    MipSearch *active = root->links.active != nullptr ? root->links.active : search;
    const Model *model = active->header.model;
    if (model == nullptr || model->data == nullptr || model->data->num_nzs > 19999) return;
    MipSearchHeader &header = search->header;
    const int32_t idle = header.worker_slots - header.workers_in_use;
    if (idle <= 0) return;
    Timer *claim = mip_timer_at(search, MIP_TIMER_CLAIMED_WORKERS);
    // The run time so far: a running stopwatch holds its seconds less the
    // clock at its start.
    const Timer &run = search->timing.run_timer;
    const double seconds = run.running && run.with_clock ? run.seconds + wall_clock() : run.seconds;
    claim->seconds += idle * seconds;
    claim->value += idle * mip_timer_sum(search, -1, nullptr);
    // Marking all slots as in use makes the idle count 0 on the next call, so the same slots are
    // not booked twice.
    header.workers_in_use = header.worker_slots;
    active->header.thread_count += idle;
}
