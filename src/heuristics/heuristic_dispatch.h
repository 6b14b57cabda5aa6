// The heuristic dispatcher of the MIP search: its work budgets, the
// statistics protocol, the cost-ordered loop, the late schedule, the
// forced list and the NoRel runs.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct NodeRelaxation;
struct Timer;
struct WorkCounter;

int run_node_heuristics(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                        double nodes, double iterations, int32_t final_root_call,
                        int32_t *rins_adjust, const int32_t *heur_enable, int32_t *improve_runs,
                        double *improve_log_sum, Timer *search_timers, Timer *heuristic_timers,
                        double *counters, WorkCounter *work);
// 1 when the dispatcher must stop.
int heuristic_stop_test(MipSearch *search, MipWorker *worker, WorkCounter *work);
// The improvement mode to run among m (upper confidence bound): the first
// never called, else the largest score (the first on ties); -1 when no
// score exceeds 0.
int32_t select_improvement_arm(int32_t m, const double *successes, const double *calls);

// What the dispatcher passes up of a heuristic's failure: out of memory
// (10001) and a callback's error (10011); every other code becomes 0.
int heuristic_result_filter(int code);

// 1 when a heuristic's proof of infeasibility may end the search as
// infeasible: the search has no incumbent and the caller's cutoff is
// none, so that the heuristic's sub-model carried no bound taken from a
// solution.
int heuristic_infeasibility_sound(const MipSearch *search, const MipWorker *worker);

// The budget factor of the root calls: that of the size prototype nearest
// to (num_vars, num_constrs), the later one on equal distance.
double heuristic_root_size_factor(double num_vars, double num_constrs);

// What the two work budgets of a dispatcher call depend on.
struct HeuristicBudgetInputs {
    double heuristics = 0.0;     // Heuristics
    double t = 0.0;              // the 23 main Timers' sum
    double heur = 0.0;           // main Timer 4
    int32_t root = 0;            // the node is the search's root
    double nodes = 0.0;          // explored nodes
    double since = 1e100;        // nodes since the best pool solution (1e100 none)
    double bound = -1e100;       // the search's objective bound
    double root_bound = -1e100;  // latest root relaxation objective
    double cutoff = 1e100;       // current cutoff
    double root_multiplier = 1.0;  // KEST_PAR_ROOTHEURMULT
    int32_t quick_dive = 0;
    int32_t level = 0;  // sub-MIP level
    double num_vars = 0.0, num_int_vars = 0.0, num_constrs = 0.0;
    double nodes_dealt = 0.0;  // nodes handed to workers
    double workers = 1.0;
};
// The base budget *B and the extended budget *E, and the factors behind
// them (outputs may be null).
void heuristic_work_budgets(const HeuristicBudgetInputs *in, double *low, double *high, double *B,
                            double *E);

// The forced heuristics at the root: selector -1 the whole list, a listed
// source id that entry alone, 38 the lurking-bound step only; *best_out
// the smallest objective reported.  The first nonzero code, unfiltered.
int run_forced_heuristics(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                          int32_t selector, Timer *heuristic_timers, double *counters,
                          double *best_out, WorkCounter *work);

// The NoRel heuristic once, charged to source 27 (effort below 3) or 56;
// best_out may be null.  The heuristic's code.
int run_norel_timed(MipSearch *search, Model *model, Timer *heuristic_timers, double *counters,
                    int32_t effort, double limit, int32_t start, double *best_out,
                    WorkCounter *work);
// The restricted nonlinear heuristic once, charged to source 58.
int run_restricted_nl_timed(MipNode *node, MipWorker *worker, Model *unpresolved,
                            Timer *heuristic_timers, double *counters, double limit,
                            double *best_out, WorkCounter *work);
// NoRel in the tree under the root search's share of the work; flag set:
// limit 0.  The heuristic's code or 0.
int run_norel_node_heuristic(Env *env, MipSearch *search, int32_t flag, WorkCounter *work);

// What the share rule of run_norel_node_heuristic reads: the run's best
// o, the pool best before (previous) and now (best), avail, the success
// and failure shares a and b and the target c, the work W, the work at
// the last change and the average work per solution.
struct NoRelShareFigures {
    double o = 1e100;
    double previous = 1e100;
    double best = 1e100;
    double avail = 0.0;
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    double W = 0.0;
    double work_at_change = 0.0;
    double work_per_solution = 0.0;
};

// The share rule: the new share *s and *changed (the work at the last
// share change becomes W).
void norel_share_update(const NoRelShareFigures *f, double *s, int32_t *changed);
