// What one call of the heuristic dispatcher computes at entry and hands
// from its first half (budgets, early steps, cost-ordered loop) to its
// late schedule, and the charging helpers both halves share.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct ModelData;
struct NodeRelaxation;

struct DispatchCall {
    // The caller's arguments.
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    NodeRelaxation *relaxation = nullptr;
    double nodes = 0.0;
    double iterations = 0.0;
    int32_t final_root_call = 0;
    int32_t *rins_adjust = nullptr;
    const int32_t *heur_enable = nullptr;
    int32_t *improve_runs = nullptr;
    double *improve_log_sum = nullptr;
    Timer *search_timers = nullptr;     // 23 main Timers
    Timer *heuristic_timers = nullptr;  // one per source id
    double *counters = nullptr;         // the statistics block
    WorkCounter *work = nullptr;
    // Derived at entry.
    MipSearch *search = nullptr;
    MipSearch *root_search = nullptr;  // outermost search of the chain
    Env *env = nullptr;
    const ModelData *data = nullptr;  // of the search's model
    uint64_t *rng = nullptr;          // the relaxation's random stream, or own_rng
    // The stream of a call without a relaxation: seeded from the
    // environment's Seed and the node's number, so that equal calls draw
    // equal numbers.
    uint64_t own_rng = 0;
    double H = 0.0;                   // Heuristics
    double t = 0.0;                   // the 23 main Timers' sum at entry
    double heur = 0.0;                // Timer 4 at entry
    double since = 1e100;             // nodes since the best pool solution
    double low = 0.0, high = 0.0;     // budget factors
    double B = 0.0, E = 0.0;          // base and extended budgets
    double T10 = 0.0, E3 = 0.0, E23 = 0.0;
    int32_t root = 0, root_final = 0;
    uint64_t n = 0;     // nodes as an unsigned count
    int32_t level = 0;  // sub-MIP level of the environment
    double cutoff_at_late = 1e100;  // the cutoff in force when the late steps began
    double last_best = 1e100;  // objective reported by the last charged run
    int32_t rc = 0;            // code of the heuristic that ended the call
};

// The explored node count as the schedules test it: converted to an
// unsigned 64-bit count, values of 2^63 and above through subtraction of
// 2^63; negative and non-numbers give 0.
uint64_t dispatch_node_count(double nodes);

// spent(k): heuristic Timer k including running work.
double dispatch_spent(const DispatchCall *c, int32_t source);
// Elapsed value of main Timer index including running work.
double dispatch_search_timer(const DispatchCall *c, int32_t index);

// Counts one call of source (and a success when best < 1e100) in the
// statistics block.
void dispatch_count(double *counters, int32_t source, double best);

// 1 when the search has an incumbent or a stored near-feasible point.
int dispatch_has_point(const DispatchCall *c);
// 1 when the search has an incumbent.
int dispatch_has_incumbent(const DispatchCall *c);
// The cutoff in force for the caller (1e100 none).
double dispatch_cutoff(const DispatchCall *c);

// 1 without a worker or for the main worker (index 0).
int dispatch_main_worker(const DispatchCall *c);

// The stop test between the steps: 1 when the call ends.
int dispatch_stop(DispatchCall *c);
// The status test: 1 when the search no longer runs.
int dispatch_status_ends(DispatchCall *c);

// Runs call(&best) under the statistics protocol of source, with main
// Timer search_timer (-1: none) around the heuristic Timer; c->last_best
// receives the objective reported.  1 when the heuristic failed (c->rc
// holds its code) and the call must end, else 0.
template <typename Call>
int dispatch_charged(DispatchCall *c, int32_t source, int32_t search_timer, Call call) {
    Timer *outer = search_timer >= 0 ? &c->search_timers[search_timer] : nullptr;
    if (outer != nullptr) timer_start(outer, c->work);
    timer_start(&c->heuristic_timers[source], c->work);
    double best = 1e100;
    const int rc = call(&best);
    timer_stop(&c->heuristic_timers[source], c->work);
    if (outer != nullptr) timer_stop(outer, c->work);
    dispatch_count(c->counters, source, best);
    c->last_best = best;
    if (rc != 0) {
        c->rc = rc;
        return 1;
    }
    return 0;
}

// One run of the improvement heuristic on the arm select_improvement_arm
// chooses, charged to source 39 (with main Timer search_timer, -1 none)
// and to the arm's call and success counters.  1 when it failed.
int dispatch_improvement_run(DispatchCall *c, double limit, int32_t search_timer);

// Asks the search's rows of a fixed-order call point (HeuristicCallPoint)
// in priority order: the stop test before a row that asks for it, then
// its run when it is due, then the test after it.  1 when the call ends
// (c->rc set when a heuristic failed).
int dispatch_fixed_order(DispatchCall *c, uint32_t point);

// The late steps, after the cost-ordered loop: the rows of the three late
// call points, the no-incumbent Timer stopped around the middle one; the
// Timer runs at entry.  0 when the call goes on to its end, 1 when it
// ended (c->rc set when a heuristic failed).
int run_late_schedule(DispatchCall *c);

// Fills the rest of the record of one dispatcher call whose caller's
// arguments are set: the values computed at entry and the two work
// budgets.
void dispatch_call_init(DispatchCall *c);
// The LP-point fixing step of the late schedule, outside Timer 4.  1 when
// the heuristic failed.
int lp_point_fixing_step(DispatchCall *c);
