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
// The improvement mode to run among m (upper confidence bound).
int32_t select_improvement_arm(int32_t m, const double *successes, const double *calls);
